// A frame that changes a little is painted again only around what changed, and the window
// then shows exactly what a full paint of the new picture shows: unscaled, scaled to fit,
// centred with black around it, and scrolled under scroll bars.
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>
#include <vector>

#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "session/image_view.h"

using namespace kestrune;

namespace {

// Builds an opaque test picture of w by h pixels, four bytes each, with no padding between rows.
// The byte order is blue, green, red, alpha, the same as in fillBlock.
std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> b(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t(y) * w + x) * 4];
      // At w = 480, column 240 gives 240 * 255 / 480 = 127 in the first channel and the last
      // column 254. The third channel jumps from one pixel to the next, so a picture painted one
      // pixel off shows up as a large difference.
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x * 7) ^ y), p[3] = 255;
    }
  return b;
}

// Overwrites one rectangle in the frame's own buffer, so the next frame differs from the one
// before only there. The rectangle must lie inside the picture, since nothing is clipped. QRect's
// right and bottom are the last pixels inside, hence the <= in both loops.
void fillBlock(std::vector<uint8_t>& b, int w, QRect r, QColor c) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      uint8_t* p = &b[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(c.blue()), p[1] = uint8_t(c.green()), p[2] = uint8_t(c.red()), p[3] = 255;
    }
}

// Collects what the view is asked to paint.
class PaintSpy : public QObject {
 public:
  QRegion painted;
  // Adds up the regions of successive paint events, in the coordinates of the watched widget, and
  // returns false so that the view still gets each event and paints.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

// The largest channel difference between what the window shows and a full paint of it.
int worstDifference(ImageView& view, QPoint* where) {
  // The first picture is read back from the screen, where pixels that a partial paint missed are
  // still the old ones. The second comes from grab(), which has the widget paint itself
  // completely.
  const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage full = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // 256 is more than two channels can differ, so a size mismatch fails the callers' limit of 1.
  // The position is left as the caller set it.
  if (shown.size() != full.size()) return 256;
  int worst = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x) {
      const QRgb p = shown.pixel(x, y), q = full.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      if (d > worst) worst = d, *where = QPoint(x, y);
    }
  return worst;
}

// The picture drawn straight at the view's scale and place, black around it.
QImage reference(ImageView& view, const QImage& picture, double s) {
  // This drawing bypasses the view's painting code, so it also catches a mistake that partial and
  // full paints would share.
  QImage ref(view.size(), QImage::Format_RGB32);
  ref.fill(Qt::black);
  QPainter p(&ref);
  // Translating comes before scaling because the origin is in window pixels; the other way round
  // it would be multiplied by the scale.
  p.translate(view.imageOrigin());
  p.scale(s, s);
  p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(s - 1) > 0.001);
  p.drawImage(0, 0, picture);
  return ref;
}

// The largest channel difference inside `area`.
int worstInside(const QImage& a, const QImage& b, const QRect& area, QPoint* where) {
  // The area must lie inside both images. An empty area gives 0 and leaves the position untouched.
  int worst = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      if (d > worst) worst = d, *where = QPoint(x, y);
    }
  return worst;
}

qint64 areaOf(const QRegion& r) {
  // The rectangles of a QRegion don't overlap, so the sum counts each pixel once, even where
  // several paint events covered it.
  qint64 area = 0;
  for (const QRect& x : r) area += qint64(x.width()) * x.height();
  return area;
}

}  // namespace

// Both tests work on the models and the view directly, without a session. They let the first
// paints finish, install the spy, make one small change, then check which area was painted and
// what the screen shows.
class PartialPaintTest : public QObject {
  Q_OBJECT
 private slots:
  void changedAreaIsPaintedAlone_data() {
    QTest::addColumn<QSize>("display");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("scrollBy");
    QTest::newRow("original, same size") << QSize(480, 320) << QSize(480, 320) << "original" << 0;
    // 400/600 and 240/360 are both 2/3, so the fitted picture fills the window without borders.
    // The next row does the same at 2.5.
    QTest::newRow("fitted at 2/3") << QSize(600, 360) << QSize(400, 240) << "adaptive" << 0;
    QTest::newRow("magnified") << QSize(200, 120) << QSize(500, 300) << "adaptive" << 0;
    // The borders are (480 - 300) / 2 = 90 pixels at the sides and (320 - 200) / 2 = 60 above and
    // below.
    QTest::newRow("centred in black") << QSize(300, 200) << QSize(480, 320) << "original" << 0;
    QTest::newRow("scrolled") << QSize(900, 600) << QSize(400, 300) << "original" << 170;
  }
  void changedAreaIsPaintedAlone() {
    QFETCH(QSize, display);
    QFETCH(QSize, window);
    QFETCH(QString, style);
    QFETCH(int, scrollBy);
    ImageModel images;
    CanvasEnv env;
    env.getViewStyle = [style] { return Future<std::optional<QString>>::ready(std::optional<QString>(style)); };
    env.getScrollStyle = [] { return Future<std::optional<QString>>::ready(std::optional<QString>("scrollbar")); };
    env.displayRect = [display] { return std::optional<QRect>(QRect(QPoint(0, 0), display)); };
    std::unique_ptr<ImageView> view;
    // The canvas is built before the view, which needs it, so the size is looked up at each call
    // and is empty until the view exists.
    env.viewArea = [&view] { return view ? QSizeF(view->size()) : QSizeF(); };
    CanvasModel canvas(env);
    CursorModel cursor({}, &canvas);
    view = std::make_unique<ImageView>(&canvas, &cursor, [&](QPainter& p) { p.drawImage(0, 0, images.image(0)); });
    view->resize(window);
    canvas.updateScrollStyle();
    canvas.updateViewStyle(false);
    auto frame = gradient(display.width(), display.height());
    QVERIFY(images.onRgba(0, frame.data(), frame.size(), display.width(), display.height()));
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    if (scrollBy) {
      QVERIFY(view->scrollBarLayout());
      // Scrolls by 170 across and 85 down.
      view->horizontalBar()->setValue(scrollBy);
      view->verticalBar()->setValue(scrollBy / 2);
    }
    // Delivers the pending repaint now, so that it isn't merged with that of the next frame.
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);

    // First a frame that changes every pixel (scaled straight to the screen), then small
    // changes (scaled once into the view's copy, then copied).
    for (auto& byte : frame) byte = uint8_t(byte ^ 0x3c);
    // The XOR changed the alpha bytes too, 255 to 195; this makes the picture opaque again.
    for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    QVERIFY(images.onRgba(0, frame.data(), frame.size(), display.width(), display.height()));
    view->updateRemoteArea(images.changedRegion(0));
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);
    fillBlock(frame, display.width(), QRect(1, 1, 3, 3), Qt::cyan);
    QVERIFY(images.onRgba(0, frame.data(), frame.size(), display.width(), display.height()));
    view->updateRemoteArea(images.changedRegion(0));
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);

    // Installed only after the earlier repaints were delivered, so it records the paints of the
    // next frame alone.
    PaintSpy spy;
    view->installEventFilter(&spy);
    // Two small blocks change, far apart, one of them where the picture is shown.
    const QRect a(display.width() / 2 + 3, display.height() / 2 + 5, 9, 7);
    // On the 900-wide display this block starts at x = 880, outside the part scrolled into view.
    const QRect b(display.width() - 20, 2, 12, 4);
    fillBlock(frame, display.width(), a, Qt::magenta);
    fillBlock(frame, display.width(), b, Qt::yellow);
    QVERIFY(images.onRgba(0, frame.data(), frame.size(), display.width(), display.height()));
    view->updateRemoteArea(images.changedRegion(0));
    // The paint has to arrive through the event loop by itself, which shows that the view
    // scheduled it.
    QVERIFY(QTest::qWaitFor([&] { return !spy.painted.isEmpty(); }, 10000));
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);

    // Around the changes only: the block's place in the window, and under half of it.
    const double s = canvas.scale();
    const QPointF o = view->imageOrigin();
    // Maps the block from display to window pixels, rounded outwards. Scrolled, block a at
    // (453,305) lands at (283,220) with the origin at (-170,-85).
    const QRect shownA = QRectF(o + QPointF(a.topLeft()) * s, QSizeF(a.size()) * s).toAlignedRect();
    // QRegion's contains() with a rectangle is true on any overlap, so it is the pixel comparisons
    // below that show the whole block was updated.
    QVERIFY2(spy.painted.contains(shownA.intersected(view->rect())), "the changed block was not painted");
    const qint64 area = areaOf(spy.painted);
    QVERIFY2(area * 2 < qint64(window.width()) * window.height(),
             qPrintable(QString("painted %1 of %2 pixels").arg(area).arg(window.width() * window.height())));

    // What the window shows is what a full paint of the new picture shows.
    QPoint where;
    const int worst = worstDifference(*view, &where);
    // A difference of one step is allowed for rounding when scaling.
    QVERIFY2(worst <= 1, qPrintable(QString("pixel (%1,%2) differs by %3").arg(where.x()).arg(where.y()).arg(worst)));
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // And what drawing the new picture straight at that scale shows (beside the scroll bars).
    QRect within = view->rect();
    // The reference has no scroll bars, so a 12-pixel strip at the right and bottom is left out.
    if (view->scrollBarLayout()) within.adjust(0, 0, -12, -12);
    const int off = worstInside(shown, reference(*view, images.image(0), s), within, &where);
    QVERIFY2(off <= 1, qPrintable(QString("pixel (%1,%2) is %3 off the picture").arg(where.x()).arg(where.y()).arg(off)));
    if (shownA.intersects(view->rect())) {
      // The centre is clear of the block's edges, where smoothing mixes in neighbouring colours.
      const QPoint mid = shownA.center();
      QCOMPARE(shown.pixelColor(mid), QColor(Qt::magenta));
    }
  }

  // The peer's cursor moving over the picture: its old place and its new one are painted,
  // nothing else, and no trail is left.
  void movingCursorPaintsWhereItWasAndIs_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("original") << "original";
    QTest::newRow("fitted") << "adaptive";
  }
  void movingCursorPaintsWhereItWasAndIs() {
    QFETCH(QString, style);
    const QSize display(600, 360), window(400, 240);
    QImage picture(display, QImage::Format_RGB32);
    // On a flat colour, anything left of the old cursor stands out.
    picture.fill(QColor(0, 0, 255));
    CanvasEnv env;
    env.getViewStyle = [style] { return Future<std::optional<QString>>::ready(std::optional<QString>(style)); };
    env.getScrollStyle = [] { return Future<std::optional<QString>>::ready(std::optional<QString>("scrollauto")); };
    env.displayRect = [display] { return std::optional<QRect>(QRect(QPoint(0, 0), display)); };
    std::unique_ptr<ImageView> view;
    env.viewArea = [&view] { return view ? QSizeF(view->size()) : QSizeF(); };
    CanvasModel canvas(env);
    CursorEnv cenv;
    cenv.displayRect = [display] { return std::optional<QRectF>(QRect(QPoint(0, 0), display)); };
    CursorModel cursor(cenv, &canvas);
    view = std::make_unique<ImageView>(&canvas, &cursor, [&](QPainter& p) { p.drawImage(0, 0, picture); });
    view->resize(window);
    canvas.updateScrollStyle();
    canvas.updateViewStyle(false);
    // An 8x8 yellow cursor with its hot spot at its corner.
    nlohmann::json colors = nlohmann::json::array();
    // 64 pixels of four values each, red, green, blue and alpha, sent as JSON text inside the
    // JSON.
    for (int i = 0; i < 64; ++i) colors.insert(colors.end(), {255, 255, 0, 255});
    cursor.id = "5";
    cursor.updateCursorData(nlohmann::json{{"id", "5"}, {"hotx", "0"}, {"hoty", "0"}, {"width", "8"},
                                           {"height", "8"}, {"colors", colors.dump()}});
    cursor.updateCursorPosition(nlohmann::json{{"x", "250"}, {"y", "150"}}, "p");
    view->setShowRemoteCursor(true);
    view->setRemoteCursorMoved(true);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);
    const QPointF before = *view->cursorOrigin();
    // The old place must be inside the window, or the checks on it below would mean nothing.
    QVERIFY(view->rect().contains(QRect(before.toPoint(), QSize(4, 4))));

    PaintSpy spy;
    view->installEventFilter(&spy);
    // Only the cursor model is told, so the repaint must follow from its change. The move of 100
    // by 70 is about 67 by 47 at 2/3, so the old and new places stay apart.
    cursor.updateCursorPosition(nlohmann::json{{"x", "350"}, {"y", "220"}}, "p");
    QVERIFY(QTest::qWaitFor([&] { return !spy.painted.isEmpty(); }, 10000));
    QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);
    const QPointF after = *view->cursorOrigin();
    QVERIFY(spy.painted.contains(QRect(before.toPoint(), QSize(4, 4))));
    QVERIFY(spy.painted.contains(QRect(after.toPoint(), QSize(4, 4))));
    // The limit is a tenth of 400 * 240, or 9600 pixels, while two 8x8 cursors cover 128.
    QVERIFY2(areaOf(spy.painted) * 10 < qint64(window.width()) * window.height(), "more than the cursor was painted");
    QPoint where;
    const int worst = worstDifference(*view, &where);
    QVERIFY2(worst <= 1, qPrintable(QString("pixel (%1,%2) differs by %3").arg(where.x()).arg(where.y()).arg(worst)));
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    // Two pixels in from the hot spot is inside the cursor; the same point at the old place must
    // be the picture's blue again.
    QCOMPARE(shown.pixelColor((after + QPointF(2, 2)).toPoint()), QColor(Qt::yellow));
    QCOMPARE(shown.pixelColor((before + QPointF(2, 2)).toPoint()), QColor(0, 0, 255));
  }
};

// Runs the private slots as tests, once for each row of the matching _data slot.
QTEST_MAIN(PartialPaintTest)
#include "partial_paint_test.moc"
