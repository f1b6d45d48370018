#include <QToolButton>
#include <QtTest>

#include "common/dialog_manager.h"
#include "common/mobile_actions.h"

using namespace kestrune;

class TestMobileActions : public QObject {
  Q_OBJECT
 private slots:
  void positionRules() {
    QList<QPointF> stored;
    DraggableKeyPosition p([&](QPointF v) { stored << v; });
    QVERIFY(p.isInvalid());
    p.update({900, 700});
    QCOMPARE(stored.size(), 1);
    // A 200 x 45 box at scale 2 on an 800 x 600 screen: x <= 400, y <= 600 - 28 - 90.
    p.tryAdjust(200, 45, 2, QSizeF(800, 600));
    QCOMPARE(p.position(), QPointF(400, 482));
    QCOMPARE(stored.size(), 2);
    p.tryAdjust(200, 45, 2, QSizeF(800, 600));  // fits: nothing stored
    QCOMPARE(stored.size(), 2);
    p.update({-5, -9});
    p.tryAdjust(200, 45, 1, QSizeF(800, 600));
    QCOMPARE(p.position(), QPointF(0, 0));
    // A screen smaller than the box: never negative.
    p.update({50, 50});
    p.tryAdjust(200, 45, 1, QSizeF(100, 40));
    QCOMPARE(p.position(), QPointF(0, 0));
    QCOMPARE(mobileActionsScale(0.2), 0.85);
    QCOMPARE(mobileActionsScale(1.0), 2.0);
  }

  void barPlacementAndButtons() {
    QWidget root;
    root.resize(1000, 800);
    OverlayHost layer(&root);
    DraggableKeyPosition pos;
    QStringList pressed;
    bool hidden = false;
    MobileActions a;
    a.back = [&] { pressed << "back"; };
    a.home = [&] { pressed << "home"; };
    a.recentApps = [&] { pressed << "recent"; };
    a.canvasScale = [] { return 0.5; };  // s = 1
    a.position = &pos;
    QWidget* entry = makeMobileActionsOverlayEntry([&] { hidden = true; }, a);
    layer.insert(entry);
    root.show();
    auto* bar = entry->findChild<QWidget*>("krMobileActionsBar");
    // First placement: centred, 125 x s above the bottom.
    QCOMPARE(bar->geometry(), QRect(400, 675, 200, 45));
    QCOMPARE(pos.position(), QPointF(400, 675));
    QVERIFY(!entry->mask().contains(QPoint(5, 5)));  // the page keeps the pointer there
    for (const char* name : {"back", "home", "recent"}) entry->findChild<QToolButton*>(name)->click();
    QCOMPARE(pressed, (QStringList{"back", "home", "recent"}));
    entry->findChild<QToolButton*>("hide")->click();
    QVERIFY(hidden);
    // A stored position off the smaller window is pulled back inside.
    root.resize(500, 400);
    QCOMPARE(pos.position(), QPointF(300, 327));
  }

  void managerHidesItsBar() {
    QWidget root;
    OverlayHost layer(&root);
    QMap<QString, QString> ui;
    DialogEnv env;
    env.navigatorOverlay = [&] { return &layer; };
    env.setLocalUiOption = [&](const QString& k, const QString& v) { ui[k] = v; };
    OverlayDialogManager dm(env);
    QWidget* entry = makeMobileActionsOverlayEntry({}, {});
    entry->setProperty("krOverlayHost", QVariant::fromValue<QObject*>(&layer));
    layer.insert(entry);
    dm.setMobileActionsEntry(entry);
    dm.hideMobileActionsOverlay(false);
    QVERIFY(!layer.contains(entry));
    QVERIFY(!dm.mobileActionsOverlayVisible().get());
    QVERIFY(ui.isEmpty());  // not stored
  }
};

QTEST_MAIN(TestMobileActions)
#include "tst_mobile_actions.moc"
