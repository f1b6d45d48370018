#include <QToolButton>
#include <QtTest>

#include "loaded_waits.h"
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

  void storedPositionsLoad() {
    struct Case {
      const char* stored;
      std::optional<QPointF> pos;  // none: unplaced
      bool logged;
    };
    const Case cases[] = {
        {"", std::nullopt, false},
        {"20.0,80.0", QPointF(20, 80), false},
        {"20.5, -3", QPointF(20.5, -3), false},
        {"1e2,7", QPointF(100, 7), false},
        {"12", std::nullopt, true},
        {"1,2,3", std::nullopt, true},
        {",", std::nullopt, true},
        {"abc,5", std::nullopt, true},
        {"5,12px", std::nullopt, true},
        {"inf,5", std::nullopt, true},
        {"nan,nan", std::nullopt, true},
    };
    for (const Case& c : cases) {
      QMap<QString, QString> ui{{"draggablePositionChat", c.stored}, {"draggablePositionIOS", "1.0,2.0"}};
      QStringList writes;
      DraggablePositions positions({[&](const QString& k) { return ui.value(k); },
                                    [&](const QString& k, const QString& v) {
                                      ui[k] = v;
                                      writes << k;
                                    }});
      // Placed earlier in this window: loading replaces it with what is stored.
      positions.chat().restore({3, 4});
      if (c.logged)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Ignoring the stored position draggablePositionChat .*" +
                                                QRegularExpression::escape(c.stored)));
      positions.load();
      QCOMPARE(positions.chat().isInvalid(), !c.pos.has_value());
      if (c.pos) QCOMPARE(positions.chat().position(), *c.pos);
      // The other keys load regardless; an unset one stays unplaced.
      QCOMPARE(positions.ios().position(), QPointF(1, 2));
      QVERIFY(positions.mobileActions().isInvalid());
      // Loading writes nothing: an unreadable value is still there to look at.
      QVERIFY(!positions.hasPendingStore());
      positions.flush();
      QVERIFY2(writes.isEmpty(), c.stored);
      QCOMPARE(ui.value("draggablePositionChat"), QString::fromLatin1(c.stored));
    }
  }

  void storedPositionsStoreOnceADragRests() {
    QMap<QString, QString> ui;
    QStringList writes;
    DraggablePositions positions(
        {[&](const QString& k) { return ui.value(k); }, [&](const QString& k, const QString& v) {
           ui[k] = v;
           writes << k + "=" + v;
         }});
    positions.load();
    QCOMPARE(positions.byKey("draggablePositionMobile"), &positions.mobileActions());
    QCOMPARE(positions.byKey("draggablePositionOther"), nullptr);
    auto& mobile = positions.mobileActions();
    mobile.update({10, 10});
    mobile.update({20, 80});  // a drag: only where it ends is written
    QVERIFY(writes.isEmpty());
    QTRY_COMPARE(writes, QStringList{"draggablePositionMobile=20.0,80.0"});
    // Kept to within a pixel fraction; pulled onto a smaller screen, stored again.
    positions.chat().update({20.25, -0.5});
    positions.chat().tryAdjust(250, 350, 1, QSizeF(800, 600));
    positions.flush();
    QCOMPARE(writes.last(), QStringLiteral("draggablePositionChat=20.25,0.0"));
    // What was written reads back the same in the next window.
    DraggablePositions next({[&](const QString& k) { return ui.value(k); }, {}});
    next.load();
    QCOMPARE(next.mobileActions().position(), QPointF(20, 80));
    QCOMPARE(next.chat().position(), QPointF(20.25, 0));
    QVERIFY(next.ios().isInvalid());
    QCOMPARE(draggablePositionText({1234567, -2}), QStringLiteral("1234567.0,-2.0"));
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
