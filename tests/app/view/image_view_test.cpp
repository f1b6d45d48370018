/*
 * Lays out and grabs an ImageView without showing it, to check where it puts a remote picture, its
 * scroll bars, the painted cursor and the local pointer. Rig joins a canvas model, a cursor model
 * and the view through callbacks that supply display size, styles and view size. The tests build a
 * Rig for a given layout, change styles, bars or flags, then read geometry from the view and
 * canvas or pixels from the grabbed image.
 */
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "session/image_view.h"

using namespace kestrune;

namespace {

// A display picture: blue, a red 16x16 block at its top-left, green at its bottom-right.
QImage pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(0, 0, 255));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) img.setPixelColor(x, y, Qt::red);
  for (int y = h - 16; y < h; ++y)
    for (int x = w - 16; x < w; ++x) img.setPixelColor(x, y, Qt::green);
  return img;
}

// The callbacks capture this, so a Rig has to stay where it was built. They read style and scroll
// when called, so a test can change a field and then tell the canvas to update.
struct Rig {
  QString style = "original";
  QString scroll = "scrollbar";
  QRect display;
  QImage frame;
  // Members are destroyed in reverse order: the view goes first, then the cursor model, then the
  // canvas whose pointer both were given.
  std::unique_ptr<CanvasModel> canvas;
  std::unique_ptr<CursorModel> cursor;
  std::unique_ptr<ImageView> view;

  Rig(QSize displaySize, QSize viewSize, QString viewStyle, QString scrollStyle)
      : style(std::move(viewStyle)), scroll(std::move(scrollStyle)), display(QPoint(0, 0), displaySize) {
    frame = pattern(displaySize.width(), displaySize.height());
    CanvasEnv env;
    // The futures are ready at once, so a test can check the layout without running an event loop.
    env.getViewStyle = [this] { return Future<std::optional<QString>>::ready(std::optional<QString>(style)); };
    env.getScrollStyle = [this] { return Future<std::optional<QString>>::ready(std::optional<QString>(scroll)); };
    env.displayRect = [this] { return std::optional<QRect>(display); };
    // The view is created after the canvas that uses this callback; until then the size is empty.
    env.viewArea = [this] { return view ? QSizeF(view->size()) : QSizeF(); };
    canvas = std::make_unique<CanvasModel>(env);
    CursorEnv cenv;
    cenv.displayRect = [this] { return std::optional<QRectF>(display); };
    cursor = std::make_unique<CursorModel>(cenv, canvas.get());
    view = std::make_unique<ImageView>(canvas.get(), cursor.get(), [this](QPainter& p) { p.drawImage(0, 0, frame); });
    view->resize(viewSize);
    // The view is resized before these updates so that viewArea already reports the test's size.
    canvas->updateScrollStyle();
    canvas->updateViewStyle(false);
  }
  QImage shot() { return view->grab().toImage(); }
};

}  // namespace

class ImageViewTest : public QObject {
  Q_OBJECT
 private slots:
  void originalLargerThanWindowScrolls();
  void fitLayoutCentresWithoutBars();
  void narrowContentGetsSpacer();
  void remoteCursorIsPainted();
  void pointerShapes();
};

void ImageViewTest::originalLargerThanWindowScrolls() {
  Rig r(QSize(3000, 2000), QSize(1200, 800), "original", "scrollbar");
  QVERIFY(r.canvas->imageOverflow.get());
  QVERIFY(r.view->scrollBarLayout());
  // The view is never shown, so isVisible() would be false for both bars; isVisibleTo() tells
  // whether they would appear with it.
  QVERIFY(r.view->horizontalBar()->isVisibleTo(r.view.get()));
  QVERIFY(r.view->verticalBar()->isVisibleTo(r.view.get()));
  // The range is what does not fit: 3000 - 1200 = 1800 across and 2000 - 800 = 1200 down.
  QCOMPARE(r.view->horizontalBar()->maximum(), 1800);
  QCOMPARE(r.view->verticalBar()->maximum(), 1200);
  QImage s = r.shot();
  QCOMPARE(s.pixelColor(5, 5), QColor(Qt::red));  // the image's corner shows at first
  QCOMPARE(r.view->imageOrigin(), QPointF(0, 0));
  r.view->horizontalBar()->setValue(1800);
  r.view->verticalBar()->setValue(1200);
  QCOMPARE(r.view->imageOrigin(), QPointF(-1800, -1200));
  QCOMPARE(r.canvas->scrollX(), 0.6);  // 1800 of 3000 scrolled off
  QCOMPARE(r.canvas->scrollY(), 0.6);
  s = r.shot();
  // With both bars at their ends, this view pixel shows picture pixel (1805, 1205), which is plain
  // blue.
  QCOMPARE(s.pixelColor(5, 5), QColor(0, 0, 255));
  QCOMPARE(s.pixelColor(1200 - 14, 800 - 14), QColor(Qt::green));  // the far corner, beside the bars
  // Scroll-auto shows the same image without bars, moved by the pointer instead.
  r.scroll = "scrollauto";
  r.canvas->updateScrollStyle();
  QVERIFY(!r.view->scrollBarLayout());
  QVERIFY(!r.view->horizontalBar()->isVisibleTo(r.view.get()));
  // Centred again, whatever the bars were set to: (1200 - 3000) / 2 = -900 and (800 - 2000) / 2 =
  // -600.
  QCOMPARE(r.view->imageOrigin(), QPointF(-900, -600));
}

void ImageViewTest::fitLayoutCentresWithoutBars() {
  Rig r(QSize(1920, 1080), QSize(1280, 720), "adaptive", "scrollbar");
  QVERIFY(!r.canvas->imageOverflow.get());
  QVERIFY(!r.view->scrollBarLayout());
  QCOMPARE(r.canvas->scale(), 1280.0 / 1920);
  const QImage s = r.shot();
  QCOMPARE(s.pixelColor(3, 3), QColor(Qt::red));  // 16 remote pixels are 10.7 view pixels
  // At two thirds scale this is about picture pixel (1914, 1074), inside the green block that
  // starts at (1904, 1064).
  QCOMPARE(s.pixelColor(1276, 716), QColor(Qt::green));
  QCOMPARE(s.pixelColor(640, 360), QColor(0, 0, 255));
}

void ImageViewTest::narrowContentGetsSpacer() {
  Rig r(QSize(900, 2000), QSize(1000, 800), "original", "scrollbar");
  QVERIFY(r.view->scrollBarLayout());
  QVERIFY(!r.view->horizontalBar()->isVisibleTo(r.view.get()));
  QVERIFY(r.view->verticalBar()->isVisibleTo(r.view.get()));
  // The 100 spare pixels of width are split evenly, 50 on each side; the height overflows, so it
  // starts at 0.
  QCOMPARE(r.view->imageOrigin(), QPointF(50, 0));
  QCOMPARE(r.shot().pixelColor(25, 5), QColor(Qt::black));
  QCOMPARE(r.shot().pixelColor(55, 5), QColor(Qt::red));
}

void ImageViewTest::remoteCursorIsPainted() {
  Rig r(QSize(800, 600), QSize(800, 600), "original", "scrollauto");
  // A 4x4 yellow cursor with its hot spot at (1, 1), at remote (100, 50).
  nlohmann::json colors = nlohmann::json::array();
  // Four bytes per pixel in red, green, blue, alpha order, unlike the blue-first frames; swapped
  // channels would give cyan.
  for (int i = 0; i < 16; ++i) colors.insert(colors.end(), {255, 255, 0, 255});
  r.cursor->id = "5";
  r.cursor->updateCursorData(nlohmann::json{{"id", "5"}, {"hotx", "1"}, {"hoty", "1"}, {"width", "4"},
                                            {"height", "4"}, {"colors", colors.dump()}});
  r.cursor->updateCursorPosition(nlohmann::json{{"x", "100"}, {"y", "50"}}, "p");
  r.view->setShowRemoteCursor(true);
  r.view->setRemoteCursorMoved(false);
  QVERIFY(!r.view->cursorOrigin());  // the peer's cursor has not moved: not painted
  r.view->setRemoteCursorMoved(true);
  // The position names the hot spot, so the image starts one pixel up and left of it: (100 - 1, 50
  // - 1).
  QCOMPARE(r.view->cursorOrigin(), std::optional<QPointF>(QPointF(99, 49)));
  QImage s = r.shot();
  // The cursor covers 99 to 102 across and 49 to 52 down, so this pixel is inside it and (104, 54)
  // is outside.
  QCOMPARE(s.pixelColor(100, 50), QColor(Qt::yellow));
  QCOMPARE(s.pixelColor(104, 54), QColor(0, 0, 255));
  // The peer drawing its own cursor into the video leaves nothing to paint.
  r.view->setCursorEmbedded(true);
  QVERIFY(!r.view->cursorOrigin());
  r.view->setCursorEmbedded(false);
  // Scrolled under scroll bars the cursor follows the image.
  Rig big(QSize(3000, 2000), QSize(1200, 800), "original", "scrollbar");
  big.cursor->updateCursorPosition(nlohmann::json{{"x", "2000"}, {"y", "1500"}}, "p");
  big.view->setRemoteCursorMoved(true);
  big.view->horizontalBar()->setValue(1500);
  big.view->verticalBar()->setValue(1000);
  // No cursor image was supplied here, so the default one with its hot spot at (16, 16) applies.
  // Position less hot spot less scroll gives (484, 484).
  QCOMPARE(big.view->cursorOrigin(), std::optional<QPointF>(QPointF(2000 - 16 - 1500, 1500 - 16 - 1000)));
}

void ImageViewTest::pointerShapes() {
  Rig r(QSize(800, 600), QSize(800, 600), "adaptive", "scrollauto");
  QVERIFY(!r.view->pointerShape());
  // The event is sent by hand because no real pointer enters a view that is not shown. Before it
  // there is no shape at all.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QCoreApplication::sendEvent(r.view.get(), &enter);
  QVERIFY(r.view->cursorOverImage());
  QCOMPARE(r.view->pointerShape()->shape(), Qt::BitmapCursor);  // the default disc
  QCOMPARE(r.view->pointerShape()->hotSpot(), QPoint(16, 16));
  r.view->setKeyboardEnabled(false);
  QCOMPARE(r.view->pointerShape()->hotSpot(), QPoint(0, 0));  // the forbidden sign
  r.view->setKeyboardEnabled(true);
  r.view->setRemoteCursorMoved(true);
  // Once the peer's cursor has moved, the local pointer over the image is blank. The keyboard was
  // enabled again first, so the forbidden sign plays no part in this result.
  QCOMPARE(r.view->pointerShape()->shape(), Qt::BlankCursor);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(r.view.get(), &leave);
  QVERIFY(!r.view->pointerShape());
}

QTEST_MAIN(ImageViewTest)
#include "image_view_test.moc"
