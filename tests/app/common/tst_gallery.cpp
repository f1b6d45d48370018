// Every dialog of the gallery: every visible text went through translation (the
// pseudo-locale wraps each as "[[...]]"), and the connection-error box at two moments of
// its reconnect count-down, saved as pictures.
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QtTest>

#include "common/dialog_widgets.h"
#include "gallery_cases.h"
#include "text_sweep.h"
#include "wrap_translate.h"

using namespace kestrune;

namespace {

QString shotDir() {
  const QString dir = QStringLiteral(KESTRUNE_BINARY_DIR "/tests/app/common/shots");
  QDir().mkpath(dir);
  return dir;
}

}  // namespace

class TestGallery : public QObject {
  Q_OBJECT
 private slots:
  void pseudoLocaleSweep_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    for (const QString& n : gallery::caseNames()) {
      QTest::newRow(qPrintable(n)) << n << false;
      QTest::newRow(qPrintable(n + "/dark")) << n << true;
    }
  }
  void pseudoLocaleSweep() {
    QFETCH(QString, name);
    QFETCH(bool, dark);
    gallery::Window w(dark, wrapTranslate());
    w.root->show();
    QVERIFY(gallery::showCase(w, name));
    QCoreApplication::processEvents();
    const auto texts = visibleTexts(w.root.get());
    QVERIFY(texts.size() >= 2);  // the page and at least one text of the case
    int translated = 0;
    for (const auto& [where, text] : texts) {
      QString left;
      QVERIFY2(!untranslatedLeft(text, &left),
               qPrintable(QString("%1: \"%2\" leaves \"%3\"").arg(where, text, left)));
      if (text.contains(QLatin1String("[["))) ++translated;
    }
    if (name != QLatin1String("mobile-actions")) QVERIFY(translated >= 1);  // the bar has glyphs only
  }

  void connectionErrorAtTwoMoments() {
    gallery::Window w(false, [](const QString& k) { return k; });
    w.root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.root.get()));
    QVERIFY(gallery::showCase(w, "connection-error"));
    QWidget* entry = w.manager->entryOf(w.manager->tags().value(0));
    auto* cd = entry->findChild<CountDownButton*>();
    QVERIFY(cd);
    cd->timer().stop();  // the seconds are stepped by the test
    const QImage first = w.root->grab().toImage();
    QVERIFY(first.save(shotDir() + "/connection-error-4s.png"));
    QCOMPARE(cd->text(), QStringLiteral("Reconnect (4s)"));
    for (int i = 0; i < 4; ++i) cd->tick();
    QCoreApplication::processEvents();
    const QImage second = w.root->grab().toImage();
    QVERIFY(second.save(shotDir() + "/connection-error-0s.png"));
    QCOMPARE(cd->text(), QStringLiteral("Reconnect (0s)"));

    // Only the count-down button changed between the two pictures.
    const QRect button(cd->mapTo(w.root.get(), QPoint(0, 0)), cd->size());
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < first.height(); ++y)
      for (int x = 0; x < first.width(); ++x)
        if (first.pixel(x, y) != second.pixel(x, y)) (button.contains(x, y) ? changedInside : changedOutside)++;
    QVERIFY(changedInside > 20);
    QCOMPARE(changedOutside, 0);
    // OK is filled blue, to the right of Reconnect; the error icon is red.
    auto* ok = qobject_cast<QPushButton*>(cd->parentWidget()->findChildren<QPushButton*>().last());
    QVERIFY(ok && ok != cd);
    const QPoint okAt = ok->mapTo(w.root.get(), QPoint(4, ok->height() / 2));
    QVERIFY(okAt.x() > button.right());
    QCOMPARE(first.pixel(okAt), 0xFF0071FFu);
    auto* icon = entry->findChild<MsgBoxIconView*>();
    const QPoint iconAt = icon->mapTo(w.root.get(), QPoint(10, 25));
    QCOMPARE(first.pixel(iconAt), 0xFFE04F5Fu);
  }
};

QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"
