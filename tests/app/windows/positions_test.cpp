// Stored frames: the text form, reading it back, and the restore rules against screens.
#include <QtTest>

#include "windows/window_position.h"

using namespace kestrune;

// Checks the stored window frames as plain values, with no window opened. Records come from rec()
// or from JSON text, pass through the load, restore, save or per-peer functions, and the results
// are compared whole. Screens are rectangles handed in as arguments, so the outcome does not
// depend on the machine's own displays. The reading and restore tests take their rows from the
// matching _data slots, and the optional point type is declared as a metatype so that a row can
// carry "no position". The tests share only constant data and can run in any order.
Q_DECLARE_METATYPE(std::optional<QPointF>)

namespace {

// Offsets left out stay absent, as do the two state flags, and an absent flag differs from false
// when records are compared. The arguments x and y land in offsetWidth and offsetHeight.
LastWindowPosition rec(std::optional<double> w, std::optional<double> h,
                       std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
                       std::optional<bool> max = std::nullopt, std::optional<bool> full = std::nullopt) {
  LastWindowPosition r;
  r.width = w;
  r.height = h;
  r.offsetWidth = x;
  r.offsetHeight = y;
  r.isMaximized = max;
  r.isFullscreen = full;
  return r;
}

// The screens stand side by side, x 0 to 1920 and 1920 to 3200, with different heights, so a y
// that is still on the first can be below the second.
const QList<QRectF> kTwoScreens = {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data is not a test itself but fills
// the rows for the slot it is named after.
class PositionsTest : public QObject {
  Q_OBJECT
 private slots:
  void textForm();
  void reading_data();
  void reading();
  void keys();
  void restoreTable_data();
  void restoreTable();
  void saveRecord();
  void peerRecords();
  void moveToScreen();
};

void PositionsTest::textForm() {
  // The comparison is on exact text: member order counts, and whole numbers carry ".0".
  QCOMPARE(rec(1280, 720, 10, 20, false, false).toString(),
           QStringLiteral("{\"width\":1280.0,\"height\":720.0,\"offsetWidth\":10.0,"
                          "\"offsetHeight\":20.0,\"isMaximized\":false,\"isFullscreen\":false}"));
  QCOMPARE(LastWindowPosition{}.toString(),
           QStringLiteral("{\"width\":null,\"height\":null,\"offsetWidth\":null,"
                          "\"offsetHeight\":null,\"isMaximized\":null,\"isFullscreen\":null}"));
  // A fraction, a negative offset and a true flag must all survive writing and reading back.
  const auto r = rec(1300.5, 740, -5, 3, true, false);
  QCOMPARE(LastWindowPosition::loadFromString(r.toString()), std::optional(r));
}

void PositionsTest::reading_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("some");
  QTest::addColumn<double>("width");
  QTest::addColumn<bool>("logged");
  QTest::newRow("empty") << "" << false << 0.0 << false;
  QTest::newRow("null") << "null" << false << 0.0 << false;
  QTest::newRow("not json") << "{width" << false << 0.0 << true;
  QTest::newRow("not an object") << "[1,2]" << false << 0.0 << true;
  QTest::newRow("string member") << "{\"width\":\"wide\"}" << false << 0.0 << true;
  // The writer puts 1280.0, but text without the decimal point must load too.
  QTest::newRow("integer members are read") << "{\"width\":1280,\"height\":720}" << true << 1280.0
                                            << false;
  // An empty object gives a record whose members are absent, unlike "null", which gives no record.
  // The -1 is what value_or(-1) yields for the absent width.
  QTest::newRow("missing members are absent") << "{}" << true << -1.0 << false;
}

void PositionsTest::reading() {
  QFETCH(QString, text);
  QFETCH(bool, some);
  QFETCH(double, width);
  QFETCH(bool, logged);
  // The expected message has to be announced before the load, and the test fails if it does not
  // come. The text is escaped because braces and brackets mean something in a regular expression.
  if (logged)
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^Failed to load LastWindowPosition \"" +
                                            QRegularExpression::escape(text) + "\" .+"));
  const auto r = LastWindowPosition::loadFromString(text);
  QCOMPARE(r.has_value(), some);
  if (some) QCOMPARE(r->width.value_or(-1), width);
}

void PositionsTest::keys() {
  QCOMPARE(windowFrameKey(WindowType::Main, false, false), QStringLiteral("wm_Main"));
  QCOMPARE(windowFrameKey(WindowType::RemoteDesktop, false, false),
           QStringLiteral("wm_RemoteDesktop"));
  // With both flags set the first one decides, so the key says incoming.
  QCOMPARE(windowFrameKey(WindowType::Terminal, true, true), QStringLiteral("wm_incoming_Terminal"));
  QCOMPARE(windowFrameKey(WindowType::ViewCamera, false, true),
           QStringLiteral("wm_outgoing_ViewCamera"));
}

void PositionsTest::restoreTable_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("record");
  QTest::addColumn<bool>("peerRecord");
  QTest::addColumn<int>("windowId");  // -1: none
  QTest::addColumn<int>("display");   // -1: none
  QTest::addColumn<bool>("withScreens");
  QTest::addColumn<QSizeF>("size");
  // No value here means the plan gives a size but no position.
  QTest::addColumn<std::optional<QPointF>>("pos");

  using P = std::optional<QPointF>;
  const int rd = int(WindowType::RemoteDesktop), ft = int(WindowType::FileTransfer),
            vc = int(WindowType::ViewCamera), mainKind = int(WindowType::Main);
  // Width and height are judged separately: 5000 is kept while 0.5 is replaced by 720.
  QTest::newRow("5000 x 0.5") << ft << "{\"width\":5000.0,\"height\":0.5}" << false << 1 << -1
                              << true << QSizeF(5000, 720) << P();
  // A width that is too large and a missing height both fall back, to 1280 and 720.
  QTest::newRow("7000, no height") << ft << "{\"width\":7000.0}" << false << 1 << -1 << true
                                   << QSizeF(1280, 720) << P();
  QTest::newRow("bounds kept") << ft << "{\"width\":1.0,\"height\":6480.0}" << false << 1 << -1
                               << true << QSizeF(1, 6480) << P();
  QTest::newRow("on a screen") << ft
                               << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":100.0,"
                                  "\"offsetHeight\":50.0}"
                               << false << 3 << -1 << true << QSizeF(800, 600) << P(QPointF(100, 50));
  // The right edge is at -791 + 800 = 9, too little on the screen, so the position is dropped and
  // the size stays.
  QTest::newRow("overlap 9 horizontally") << ft
                                          << "{\"width\":800.0,\"height\":600.0,"
                                             "\"offsetWidth\":-791.0,\"offsetHeight\":100.0}"
                                          << false << 1 << -1 << true << QSizeF(800, 600) << P();
  // One pixel further right gives -790 + 800 = 10, which is just enough.
  QTest::newRow("overlap 10 horizontally") << ft
                                           << "{\"width\":800.0,\"height\":600.0,"
                                              "\"offsetWidth\":-790.0,\"offsetHeight\":100.0}"
                                           << false << 1 << -1 << true << QSizeF(800, 600)
                                           << P(QPointF(-790, 100));
  // Only 1024 - 1020 = 4 pixels reach into the second screen. The first goes down to 1080 but ends
  // at x 1920, so the overlap must be found on a single screen.
  QTest::newRow("below the second screen") << ft
                                           << "{\"width\":800.0,\"height\":600.0,"
                                              "\"offsetWidth\":2000.0,\"offsetHeight\":1020.0}"
                                           << false << 1 << -1 << true << QSizeF(800, 600) << P();
  QTest::newRow("one offset missing") << ft << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":5.0}"
                                      << false << 1 << -1 << true << QSizeF(800, 600) << P();
  // Window id 2 shifts a record that is not the peer's own by 2 x 30 in both directions: 100 + 60
  // = 160 and 50 + 60 = 110.
  QTest::newRow("remote id 2 local record")
      << rd << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":100.0,\"offsetHeight\":50.0}"
      << false << 2 << -1 << true << QSizeF(800, 600) << P(QPointF(160, 110));
  // Display 1 adds another 30 to the shift of 60, giving 190 and 140.
  QTest::newRow("remote id 2 display 1")
      << rd << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":100.0,\"offsetHeight\":50.0}"
      << false << 2 << 1 << true << QSizeF(800, 600) << P(QPointF(190, 140));
  QTest::newRow("camera peer record, no cascade")
      << vc << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":100.0,\"offsetHeight\":50.0}"
      << true << 2 << -1 << true << QSizeF(800, 600) << P(QPointF(100, 50));
  QTest::newRow("file transfer never cascades")
      << ft << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":100.0,\"offsetHeight\":50.0}"
      << false << 2 << 1 << true << QSizeF(800, 600) << P(QPointF(100, 50));
  // Without screens the horizontal limit is 3840: 3840 - 3829 leaves 11 pixels, while 3831 in the
  // next row leaves only 9.
  QTest::newRow("no screens, inside 3840")
      << mainKind << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":3829.0,\"offsetHeight\":0.0}"
      << false << -1 << -1 << false << QSizeF(800, 600) << P(QPointF(3829, 0));
  QTest::newRow("no screens, right of 3840")
      << mainKind << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":3831.0,\"offsetHeight\":0.0}"
      << false << -1 << -1 << false << QSizeF(800, 600) << P();
  // Without screens a top edge even one pixel above 0 loses the position, however much of the
  // frame lies below it.
  QTest::newRow("no screens, above 0")
      << mainKind << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":10.0,\"offsetHeight\":-1.0}"
      << false << -1 << -1 << false << QSizeF(800, 600) << P();
  QTest::newRow("no screens, left of 0")
      << mainKind << "{\"width\":800.0,\"height\":600.0,\"offsetWidth\":-791.0,\"offsetHeight\":5.0}"
      << false << -1 << -1 << false << QSizeF(800, 600) << P();
}

void PositionsTest::restoreTable() {
  QFETCH(int, kind);
  QFETCH(QString, record);
  QFETCH(bool, peerRecord);
  QFETCH(int, windowId);
  QFETCH(int, display);
  QFETCH(bool, withScreens);
  QFETCH(QSizeF, size);
  QFETCH(std::optional<QPointF>, pos);
  const auto r = LastWindowPosition::loadFromString(record);
  // Stops the row here if the record did not load, since *r is used next.
  QVERIFY(r);
  const RestorePlan plan =
      planRestore(WindowType(kind), *r, peerRecord,
                  windowId < 0 ? std::nullopt : std::optional(windowId),
                  display < 0 ? std::nullopt : std::optional(display),
                  withScreens ? kTwoScreens : QList<QRectF>{});
  QCOMPARE(plan.size, size);
  QCOMPARE(plan.position, pos);
}

void PositionsTest::saveRecord() {
  // A normal window saves its frame.
  WindowSnapshot normal{false, false, QRectF(10, 20, 1300, 740)};
  QCOMPARE(buildSaveRecord(normal, std::nullopt), std::optional(rec(1300, 740, 10, 20, false, false)));
  // A frame that cannot be read saves nothing.
  QCOMPARE(buildSaveRecord(WindowSnapshot{false, false, std::nullopt}, std::nullopt), std::nullopt);
  // Maximised or fullscreen: the stored normal frame, not the current one.
  const auto pre = rec(800, 600, 5, 6, false, false);
  // The snapshot takes fullscreen first and maximised second, the reverse of rec().
  WindowSnapshot maxed{false, true, QRectF(0, 0, 1920, 1080)};
  QCOMPARE(buildSaveRecord(maxed, pre), std::optional(rec(800, 600, 5, 6, true, false)));
  // The missing frame does not prevent saving here, because a fullscreen window takes its frame
  // from the stored one.
  WindowSnapshot full{true, false, std::nullopt};
  QCOMPARE(buildSaveRecord(full, pre), std::optional(rec(800, 600, 5, 6, false, true)));
  // A half-stored pre-frame gives only its complete parts.
  QCOMPARE(buildSaveRecord(full, rec(800, std::nullopt, 5, 6)),
           std::optional(rec(std::nullopt, std::nullopt, 5, 6, false, true)));
  // With no stored frame there is still a record, holding just the two states.
  QCOMPARE(buildSaveRecord(full, std::nullopt),
           std::optional(rec(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true)));
}

void PositionsTest::peerRecords() {
  const auto normal = rec(1300, 740, 10, 20, false, false);
  // For a normal window the latest record wins whole, and nothing of the peer's stored 1, 2, 3, 4
  // remains.
  QCOMPARE(peerRecordFor(normal, rec(1, 2, 3, 4)), normal);
  // A maximised window keeps the peer's stored normal frame and records the state.
  const auto maxed = rec(800, 600, 5, 6, true, false);
  QCOMPARE(peerRecordFor(maxed, rec(1024, 768, 40, 50, false, false)),
           rec(1024, 768, 40, 50, true, false));
  // Fields the peer has not stored come from the latest record.
  QCOMPARE(peerRecordFor(maxed, rec(1024, std::nullopt, std::nullopt, 50)), rec(1024, 600, 5, 50, true, false));
  // With no peer record the frame comes from the latest one, and its absent maximised flag comes
  // out as false.
  QCOMPARE(peerRecordFor(rec(800, 600, 5, 6, std::nullopt, true), std::nullopt),
           rec(800, 600, 5, 6, false, true));
}

void PositionsTest::moveToScreen() {
  const QRectF screen(1920, 0, 1280, 1024);
  const QRectF target = movedToScreenFrame(screen);
  // The target is 30 in from the screen's top left corner, 1920 + 30 = 1950 and 0 + 30 = 30, with
  // a size of 600 x 400 that does not follow the screen's.
  QCOMPARE(target, QRectF(1950, 30, 600, 400));
  QVERIFY(alreadyOnScreenFullscreen(true, QRectF(1920, 0, 1280, 1024), target));
  QVERIFY(!alreadyOnScreenFullscreen(false, QRectF(1920, 0, 1280, 1024), target));
  QVERIFY(alreadyOnScreenFullscreen(true, QRectF(0, 0, 1920, 1080), target));
  // Only the left edge differs from the first check: 1960 is past the target's 1950.
  QVERIFY(!alreadyOnScreenFullscreen(true, QRectF(1960, 0, 1280, 1024), target));
  // Here only the width differs: 500 is less than the target's 600.
  QVERIFY(!alreadyOnScreenFullscreen(true, QRectF(1920, 0, 500, 1024), target));
  QCOMPARE(newWindowSize(1), QSizeF(1300, 740));
}

QTEST_GUILESS_MAIN(PositionsTest)
#include "positions_test.moc"
