/*
 * Checks how a CursorModel decodes cursor images, keys them by scale, tracks the peer's pointer
 * and maps the view onto a display. Env supplies a clock, a display and a view that tests can
 * change, and logs the mouse moves and deletions the model asks for. Cursor events are built by
 * cursorEvent() and land under the model's current id, so a test sets m.id before it passes one
 * in. Most tests need no canvas and pass a null one; displayOriginAndPan joins a real CanvasModel
 * to the cursor.
 */
#include <QSignalSpy>
#include <QtTest>

#include "models/canvas_model.h"
#include "models/cursor_model.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// The numbers travel as strings, and the colours as a string holding a JSON array. values is
// separate from w and h so that a test can make the count disagree with the size. Red is sent as
// 456, which modulo 256 is 200.
json cursorEvent(const QString& id, int w, int h, int values, int hot = 3) {
  json colors = json::array();
  for (int i = 0; i < values; ++i) colors.push_back(i % 4 == 3 ? 255 : (i % 4 == 0 ? 200 + 256 : 10));
  return json{{"id", id.toStdString()},         {"hotx", std::to_string(hot)},  {"hoty", std::to_string(hot)},
              {"width", std::to_string(w)},     {"height", std::to_string(h)}, {"colors", colors.dump()}};
}

struct Env {
  // Time moves only when a test changes this field, so limits can be checked to the millisecond.
  QDateTime clock = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
  QList<QPointF> moves;
  QStringList deleted;
  std::optional<QRectF> display = QRectF(0, 0, 1920, 1080);
  QSizeF view{1000, 600};
  CursorEnv env() {
    CursorEnv e;
    e.now = [this] { return clock; };
    e.moveMouse = [this](double x, double y) {
      moves.append({x, y});
      return Future<void>::ready();
    };
    e.deleteCursor = [this](const QString& k) { deleted.append(k); };
    e.displayRect = [this] { return display; };
    e.viewSize = [this] { return view; };
    return e;
  }
};

}  // namespace

class CursorTest : public QObject {
  Q_OBJECT
 private slots:
  void cursorRegistersUnderItsKey();
  void mismatchedColoursAreRefused_data();
  void mismatchedColoursAreRefused();
  void smallScaledCursorIsRaisedToTheMinimum();
  void unknownCursorIdTellsNobody();
  void peerControlTiming();
  void displayOriginAndPan();
  void clearDeletesRegisteredCursors();
  void builtInCursors();
};

void CursorTest::cursorRegistersUnderItsKey() {
  Env e;
  CursorModel m(e.env(), nullptr);
  m.peerId = "123456789";
  m.id = "7";  // the dispatcher makes the event's id current first
  QSignalSpy changed(&m, &CursorModel::changed);
  auto t = m.updateCursorData(cursorEvent("7", 32, 32, 32 * 32 * 4));
  QVERIFY(t.isReady() && !t.future().hasError());
  QCOMPARE(changed.count(), 1);
  QVERIFY(m.cache());
  QCOMPARE(m.image().size(), QSize(32, 32));
  QCOMPARE(m.hotx(), 3.0);
  // Bytes are red, green, blue, alpha; values are taken modulo 256.
  QCOMPARE(m.image().pixelColor(5, 5), QColor(200, 10, 10, 255));
  CursorData data = *m.cache();
  // The key is peer id, cursor id, then the scaled width and height times 10,000,000: 32 gives
  // 320000000. Size is part of it, so each scale of one cursor gets a key of its own.
  QCOMPARE(data.updateGetKey(1.0), QString("123456789_7_320000000_320000000"));
  QCOMPARE(QImage::fromData(data.data, "PNG").size(), QSize(32, 32));
  m.addKey(data.updateGetKey(1.0));
  QVERIFY(m.cacheKeys().contains("123456789_7_320000000_320000000"));
}

void CursorTest::mismatchedColoursAreRefused_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("values");
  QTest::newRow("short") << 32 << 32 << 100;
  QTest::newRow("long") << 4 << 4 << 4 * 4 * 4 + 4;
  // The count agrees with the size in this row and the next, as 0 x 4 x 4 = 0 and -4 x -4 x 4 =
  // 64. Comparing counts alone would let both through; the size itself must be positive.
  QTest::newRow("zero width") << 0 << 4 << 0;
  QTest::newRow("negative") << -4 << -4 << 64;
}

void CursorTest::mismatchedColoursAreRefused() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, values);
  Env e;
  CursorModel m(e.env(), nullptr);
  m.id = "9";
  QSignalSpy changed(&m, &CursorModel::changed);
  m.updateCursorData(cursorEvent("9", width, height, values));
  QCOMPARE(changed.count(), 0);
  QVERIFY(!m.cache());
  QVERIFY(m.images().isEmpty());
  QVERIFY(m.image().isNull());
  // A malformed number ends the handler with an error, storing nothing.
  json bad = cursorEvent("9", 4, 4, 64);
  bad["hotx"] = "x1";
  auto t = m.updateCursorData(bad);
  QVERIFY(t.future().hasError());
  QVERIFY(m.cacheMap().isEmpty());
}

void CursorTest::smallScaledCursorIsRaisedToTheMinimum() {
  Env e;
  CursorModel m(e.env(), nullptr);
  m.peerId = "p";
  m.id = "1";
  m.updateCursorData(cursorEvent("1", 10, 20, 10 * 20 * 4, 4));
  CursorData d = *m.cache();
  // Half of 10 x 20 would be 5 x 10. The width is raised to 12, so the scale becomes 12 / 10 = 1.2
  // for both sides and the height is 24. The hot spot follows the scale really used, 4 x 1.2 =
  // 4.8, and not the one asked for.
  QCOMPARE(d.updateGetKey(0.5), QString("p_1_120000000_240000000"));
  QCOMPARE(d.scale, 1.2);
  QCOMPARE(d.hotx, 4.8);
  QCOMPARE(QImage::fromData(d.data, "PNG").size(), QSize(12, 24));
  // Asking again for the same scale does not encode again.
  const char* before = d.data.constData();
  QCOMPARE(d.updateGetKey(0.5), QString("p_1_120000000_240000000"));
  QCOMPARE(d.data.constData(), before);
  // At scale 1 no minimum applies.
  QCOMPARE(d.updateGetKey(1.0), QString("p_1_100000000_200000000"));
  QCOMPARE(QImage::fromData(d.data, "PNG").size(), QSize(10, 20));
}

void CursorTest::unknownCursorIdTellsNobody() {
  Env e;
  CursorModel m(e.env(), nullptr);
  m.id = "1";
  m.updateCursorData(cursorEvent("1", 4, 4, 64));
  // Made after the cursor is stored, so the signal from that is not counted.
  QSignalSpy changed(&m, &CursorModel::changed);
  m.id = "2";
  QVERIFY(!m.updateCursorId());
  QCOMPARE(changed.count(), 0);
  QVERIFY(!m.cache());  // follows the map regardless
  m.id = "1";
  QVERIFY(m.updateCursorId());
  QCOMPARE(changed.count(), 1);
}

void CursorTest::peerControlTiming() {
  Env e;
  CursorModel m(e.env(), nullptr);
  QVERIFY(!m.isPeerControlProtected());
  QSignalSpy changed(&m, &CursorModel::changed);
  m.updateCursorPosition(json{{"x", "100"}, {"y", "50.5"}}, "p");
  QCOMPARE(m.x(), 100.0);
  QCOMPARE(m.y(), 50.5);
  QCOMPARE(changed.count(), 1);
  e.clock = e.clock.addMSecs(1900);  // still within two seconds of the first report
  m.updateCursorPosition(json{{"x", "1"}, {"y", "2"}}, "p");
  QVERIFY(m.gotMouseControl);
  QVERIFY(!m.isPeerControlProtected());
  // Now 2100 ms after the first report but only 200 after the second. The two seconds run from the
  // first, and the second did not renew them, so this report takes control back and starts one
  // second of protection.
  e.clock = e.clock.addMSecs(200);
  m.updateCursorPosition(json{{"x", "3"}, {"y", "4"}}, "p");
  QVERIFY(!m.gotMouseControl);
  QVERIFY(m.isPeerControlProtected());
  e.clock = e.clock.addMSecs(999);
  QVERIFY(m.isPeerControlProtected());
  // The end is exclusive: protected at 999 ms, free at exactly 1000.
  e.clock = e.clock.addMSecs(1);
  QVERIFY(!m.isPeerControlProtected());
  // The bad x ends the handler with an error before any position is stored, so x keeps the 3 of
  // the last good report.
  auto t = m.updateCursorPosition(json{{"x", "nan?"}, {"y", "4"}}, "p");
  QVERIFY(t.future().hasError());
  QCOMPARE(m.x(), 3.0);
}

void CursorTest::displayOriginAndPan() {
  Env e;
  // The display starts at 1920, as if to the right of another, so a mapping that forgets the
  // origin gives visibly wrong numbers.
  e.display = QRectF(1920, 0, 1920, 1080);
  CanvasEnv ce;
  ce.windowSize = [] { return QSizeF(1000, 600); };
  ce.fullScreen = [] { return true; };
  ce.displayRect = [] { return std::optional<QRect>(QRect(1920, 0, 1920, 1080)); };
  CanvasModel canvas(ce);
  // There is no style callback here; updateSize() is enough to centre the image at scale 1: (1000
  // - 1920) / 2 = -460.
  canvas.updateSize();
  CursorModel m(e.env(), &canvas);
  m.updateDisplayOrigin(1920, 0);
  // The stored offset is one pixel inside the origin on both axes, while the mouse is sent to the
  // origin itself.
  QCOMPARE(m.offset(), QPointF(1921, 1));
  QCOMPARE(e.moves, (QList<QPointF>{{1920, 0}}));
  // Scale 1, canvas centred at (-460, -240): the view's corner maps into the display.
  QCOMPARE(canvas.x(), -460.0);
  // The view's corner lies 460 and 240 into the image, and the origin is added: 1920 + 460 = 2380.
  QCOMPARE(m.getRemotePosInRect(QPointF(0, 0)), std::optional<QPointF>(QPointF(2380, 240)));
  QVERIFY(!m.isInRemoteRect(QPointF(-1, 0)));
  // A pan past one edge slides along it; past a corner it is dropped.
  m.move(10, 10);
  QCOMPARE(m.offset(), QPointF(2390, 250));
  // 2390 - 1000 is left of the visible part, so x stops at its edge, 2380, while y still moves by
  // 5.
  m.updatePan(QPointF(-1000, 5), {});
  QCOMPARE(m.offset(), QPointF(2380, 255));
  const QPointF before = m.offset();
  m.updatePan(QPointF(-5000, -5000), {});
  QCOMPARE(m.offset(), before);
}

void CursorTest::clearDeletesRegisteredCursors() {
  Env e;
  CursorModel m(e.env(), nullptr);
  m.id = "1";
  m.updateCursorData(cursorEvent("1", 4, 4, 64));
  m.addKey("a");
  m.addKey("b");
  m.clear();
  // Sorted first, so the test does not depend on the order of deletion.
  e.deleted.sort();
  QCOMPARE(e.deleted, QStringList({"a", "b"}));
  QVERIFY(!m.cache() && m.images().isEmpty() && m.cacheMap().isEmpty() && m.image().isNull());
  // The position goes back to a point far outside any view, not to 0, which would be a real place.
  QCOMPARE(m.x(), -10000.0);
}

void CursorTest::builtInCursors() {
  const auto& d = preDefaultCursor();
  QVERIFY(d.cache);
  QCOMPARE(d.id, QString("-1"));
  QCOMPARE(d.image.size(), QSize(32, 32));
  // The hot spot is the middle of the 32 x 32 image; the forbidden cursor below has its own at the
  // top left corner.
  QCOMPARE(d.cache->hotx, 16.0);
  QCOMPARE(d.cache->hoty, 16.0);
  const QColor c = d.image.pixelColor(16, 16);
  QCOMPARE(c.blue(), 255);
  // The centre is partly transparent. A range is used, so small changes in drawing do not break
  // the test.
  QVERIFY(c.alpha() > 80 && c.alpha() < 120);
  QCOMPARE(d.image.pixelColor(1, 1).alpha(), 0);
  const auto& f = preForbiddenCursor();
  QVERIFY(f.cache);
  QCOMPARE(f.cache->hotx, 0.0);
  QCOMPARE(f.image.size(), QSize(32, 32));
}

QTEST_MAIN(CursorTest)
#include "cursor_test.moc"
