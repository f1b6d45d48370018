/*
 * Drives a CanvasModel through its view styles, pointer scrolling, scroll bars and edge scrolling,
 * with no real window or mouse. A test fills a Setup, builds the model from the callbacks that
 * Setup::env() makes, then changes Setup fields and calls the model again, so both sides share
 * that one object. FakeScroll plays the part of a scroll view in the same way. The callbacks
 * answer with futures that are already finished, and the tests rely on this by checking results
 * straight after a call.
 */
#include <QSignalSpy>
#include <QtTest>

#include "models/canvas_model.h"

using namespace kestrune;

namespace {

// The defaults give a view of 1000 x 600, since 1002 - 2 = 1000 and 630 - 30 = 600, over a 1920 x
// 1080 display. Declare it before the model, so that it is destroyed after it: the model's
// callbacks point into it.
struct Setup {
  QString style = "adaptive";
  std::optional<QString> customPercent;
  QSizeF window{1002, 630};
  bool fullScreen = false;
  double dpr = 1.0;
  std::optional<QRect> display = QRect(0, 0, 1920, 1080);
  QList<QPair<int, int>> bumps;
  bool bumpAnswer = true;
  QString storedKey, storedValue;
  std::optional<QString> scrollStyle;

  // Each lambda captures this and reads its field when called, so a change made after the model is
  // built is seen by the next update. Callbacks made here keep pointing to this object even if the
  // Setup is copied.
  CanvasEnv env() {
    CanvasEnv e;
    e.getViewStyle = [this] { return Future<std::optional<QString>>::ready(std::optional<QString>(style)); };
    e.getCustomScalePercent = [this] { return Future<std::optional<QString>>::ready(customPercent); };
    e.getScrollStyle = [this] { return Future<std::optional<QString>>::ready(scrollStyle); };
    e.windowSize = [this] { return window; };
    e.fullScreen = [this] { return fullScreen; };
    e.devicePixelRatio = [this] { return dpr; };
    e.displayRect = [this] { return display; };
    // Each request is logged before it is answered, so bumps also counts the refused ones.
    e.bumpMouse = [this](int dx, int dy) {
      bumps.append({dx, dy});
      return Future<bool>::ready(bumpAnswer);
    };
    e.setUiOption = [this](const QString& k, const QString& v) {
      storedKey = k;
      storedValue = v;
      return Future<void>::ready();
    };
    return e;
  }
};

// One scroll view: pixels scrolled, the largest scroll and the visible length.
struct FakeScroll {
  // The lambdas are bound to this object, so it has to stay in place while attached. The setter
  // stores any value unclamped: where a test sees pixels stop at max, the code under test has
  // limited it.
  double pixels = 0, max = 0, viewport = 0;
  ScrollController::Position position() {
    return {[this] { return pixels; }, [this] { return max; }, [this] { return viewport; },
            [this](double v) { pixels = v; }};
  }
};

}  // namespace

class CanvasTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test fills the table from the slot with the _data suffix, then runs the slot of the same
  // name once for each row.
  void viewStyleTable_data();
  void viewStyleTable();
  void equalViewStyleChangesNothing();
  void chromeAroundTheView();
  void scrollAutoFollowsThePointer();
  void scrollStyleNames();
  void scrollBarsKeepFractions();
  void edgeScrollBumpsAndScrolls();
  void edgeScrollFallsBackToTicker();
  void canvasConfigRecord();
};

void CanvasTest::viewStyleTable_data() {
  // Column names and types must match the QFETCH calls in viewStyleTable. The offsets are half of
  // the view less the scaled image: at scale 1000 / 1920 the width fills 1000 and x = 0, while the
  // height becomes 562.5 and y = (600 - 562.5) / 2 = 18.75. Overflow is true where the scaled
  // image is larger than the view.
  QTest::addColumn<QSizeF>("window");
  QTest::addColumn<bool>("fullScreen");
  QTest::addColumn<QRect>("display");
  QTest::addColumn<QString>("style");
  QTest::addColumn<QString>("percent");
  QTest::addColumn<double>("dpr");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::addColumn<double>("scale");
  QTest::addColumn<bool>("overflow");
  const QRect hd(0, 0, 1920, 1080);
  // The window less 2 in width and 30 in height is the view; full screen it is all of it.
  QTest::newRow("adaptive fits") << QSizeF(1002, 630) << false << hd << "adaptive" << "" << 1.0 << 0.0 << 18.75
                                 << 1000.0 / 1920 << false;
  QTest::newRow("adaptive full screen") << QSizeF(1000, 600) << true << hd << "adaptive" << "" << 1.0 << 0.0
                                        << 18.75 << 1000.0 / 1920 << false;
  // Scale 0.5 with both offsets 0 is what a 1080 x 720 image gives in a 540 x 360 view.
  QTest::newRow("adaptive no display") << QSizeF(540, 360) << true << QRect() << "adaptive" << "" << 1.0 << 0.0
                                       << 0.0 << 0.5 << false;
  // The chrome uses up the whole window. The scale is 1 here and not 0, so x = (0 - 1920) / 2 =
  // -960.
  QTest::newRow("adaptive zero view") << QSizeF(2, 30) << false << hd << "adaptive" << "" << 1.0 << -960.0
                                      << -540.0 << 1.0 << true;
  QTest::newRow("original larger") << QSizeF(1200, 800) << true << QRect(0, 0, 3000, 2000) << "original" << ""
                                   << 1.0 << -900.0 << -600.0 << 1.0 << true;
  // The scale is 1 / 2, so the width is 1920 x 0.5 = 960 and x = (1000 - 960) / 2 = 20.
  QTest::newRow("original ratio 2") << QSizeF(1000, 600) << true << hd << "original" << "" << 2.0 << 20.0 << 30.0
                                    << 0.5 << false;
  // The percent is divided by the pixel ratio too: 1.5 / 2 = 0.75, the image is 1440 x 810 and x =
  // (1000 - 1440) / 2 = -220.
  QTest::newRow("custom 150 ratio 2") << QSizeF(1000, 600) << true << hd << "custom" << "150" << 2.0 << -220.0
                                      << -105.0 << 0.75 << true;
  // A percent that cannot be read counts as 100.
  QTest::newRow("custom not a number") << QSizeF(1000, 600) << true << QRect(0, 0, 800, 600) << "custom"
                                       << "abc" << 1.0 << 100.0 << 0.0 << 1.0 << false;
  // Raised to 5 percent: 1000 x 0.05 = 50, so x = (1000 - 50) / 2 = 475.
  QTest::newRow("custom below 5") << QSizeF(1000, 600) << true << QRect(0, 0, 1000, 1000) << "custom" << "3"
                                  << 1.0 << 475.0 << 275.0 << 0.05 << false;
  // Held at 1000 percent: the image is 1000 x 1000, which fills the width and is 400 too high,
  // half of it above the view.
  QTest::newRow("custom above 1000") << QSizeF(1000, 600) << true << QRect(0, 0, 100, 100) << "custom" << "5000"
                                     << 1.0 << 0.0 << -200.0 << 10.0 << true;
  QTest::newRow("unknown style") << QSizeF(1000, 600) << true << QRect(0, 0, 800, 400) << "zoom" << "" << 1.0
                                 << 100.0 << 100.0 << 1.0 << false;
}

void CanvasTest::viewStyleTable() {
  QFETCH(QSizeF, window);
  QFETCH(bool, fullScreen);
  QFETCH(QRect, display);
  QFETCH(QString, style);
  QFETCH(QString, percent);
  QFETCH(double, dpr);
  Setup s;
  s.window = window;
  s.fullScreen = fullScreen;
  // A null QRect in the table means that there is no display; an empty percent likewise leaves
  // customPercent unset.
  s.display = display.isNull() ? std::nullopt : std::optional<QRect>(display);
  s.style = style;
  if (!percent.isEmpty()) s.customPercent = percent;
  s.dpr = dpr;
  QFETCH(double, x);
  QFETCH(double, y);
  QFETCH(double, scale);
  QFETCH(bool, overflow);
  CanvasModel c(s.env());
  QSignalSpy changed(&c, &CanvasModel::changed);
  auto t = c.updateViewStyle(false);
  QVERIFY(t.isReady() && !t.future().hasError());
  // The tolerance is absolute, so it also works in the rows that expect an offset of 0, where a
  // relative one would allow no error.
  QVERIFY2(qAbs(c.scale() - scale) < 1e-9, qPrintable(QString::number(c.scale())));
  QVERIFY2(qAbs(c.x() - x) < 1e-9, qPrintable(QString::number(c.x())));
  QVERIFY2(qAbs(c.y() - y) < 1e-9, qPrintable(QString::number(c.y())));
  QCOMPARE(c.imageOverflow.get(), overflow);
  QVERIFY(changed.count() >= 1);
}

void CanvasTest::equalViewStyleChangesNothing() {
  Setup s;
  s.fullScreen = true;
  s.window = QSizeF(1000.004, 600);
  CanvasModel c(s.env());
  c.updateViewStyle(false);
  // The spy starts after the first update, whose signal would otherwise be counted.
  QSignalSpy changed(&c, &CanvasModel::changed);
  s.window = QSizeF(1000.001, 600);  // equal in hundredths
  c.updateViewStyle(false);
  QCOMPARE(changed.count(), 0);
  s.window = QSizeF(1200, 600);
  c.updateViewStyle(false);
  QCOMPARE(changed.count(), 1);
  // Custom is computed again each time: the percent may have changed meanwhile.
  s.style = "custom";
  s.customPercent = "100";
  c.updateViewStyle(false);
  s.customPercent = "200";
  c.updateViewStyle(false);
  QCOMPARE(c.scale(), 2.0);
  // One signal came from the resize and one from each of the two custom updates.
  QCOMPARE(changed.count(), 3);
}

void CanvasTest::chromeAroundTheView() {
  Setup s;
  s.window = QSizeF(800, 600);
  CanvasModel c(s.env());
  QCOMPARE(c.getSize(), QSizeF(798, 570));
  s.fullScreen = true;
  QCOMPARE(c.getSize(), QSizeF(800, 600));
  // Smaller than the chrome: 1 - 2 and 10 - 30 are negative, and the size is held at 0.
  s.window = QSizeF(1, 10);
  s.fullScreen = false;
  QCOMPARE(c.getSize(), QSizeF(0, 0));
  QCOMPARE(WindowChrome::topToEdge(false), 29.0);
}

void CanvasTest::scrollAutoFollowsThePointer() {
  Setup s;
  s.fullScreen = true;
  s.window = QSizeF(1000, 600);
  s.display = QRect(0, 0, 800, 1200);  // fits across, not down
  s.style = "original";
  CanvasModel c(s.env());
  // At scale 1 the image is 800 wide in a view of 1000, so x stays centred at 100 wherever the
  // pointer goes. The height overflows, so y can run from 0 to 600 - 1200 = -600.
  c.updateViewStyle(false);
  QCOMPARE(c.x(), 100.0);
  QCOMPARE(c.y(), -300.0);
  QSignalSpy changed(&c, &CanvasModel::changed);
  c.moveDesktopMouse(500, 0);  // top edge shows the image's top
  QCOMPARE(c.x(), 100.0);
  QCOMPARE(c.y(), 0.0);
  c.moveDesktopMouse(10, 600);  // bottom edge shows its bottom
  QCOMPARE(c.x(), 100.0);
  QCOMPARE(c.y(), -600.0);
  QCOMPARE(changed.count(), 2);
  c.moveDesktopMouse(10, 600);
  QCOMPARE(changed.count(), 2);  // nothing moved, nobody told
}

void CanvasTest::scrollStyleNames() {
  QCOMPARE(scrollStyleFromString("scrolledge"), ScrollStyle::scrolledge);
  QCOMPARE(scrollStyleName(ScrollStyle::scrollbar), QString("scrollbar"));
  try {
    scrollStyleFromString("sideways");
    QFAIL("no error");
  } catch (const std::invalid_argument& e) {
    QCOMPARE(QString(e.what()), QString("Unknown ScrollStyle string value: 'sideways'"));
  }
  Setup s;
  s.scrollStyle = "scrollbar";
  CanvasModel c(s.env());
  c.updateScrollStyle();
  QCOMPARE(c.scrollStyle(), ScrollStyle::scrollbar);
  s.scrollStyle = "bogus";
  // A bad name ends the future with an error and leaves the earlier style in force, while a
  // missing one goes back to scrollauto.
  auto t = c.updateScrollStyle();
  QVERIFY(t.future().hasError());
  QCOMPARE(c.scrollStyle(), ScrollStyle::scrollbar);
  s.scrollStyle.reset();
  c.updateScrollStyle();
  QCOMPARE(c.scrollStyle(), ScrollStyle::scrollauto);
}

void CanvasTest::scrollBarsKeepFractions() {
  Setup s;
  CanvasModel c(s.env());
  c.updateScrollPercent();
  QCOMPARE(c.scrollX(), 0.0);  // nothing attached
  // The fraction is pixels / (max + viewport), the length of the whole content: 900 / (1800 +
  // 1200) = 0.3. It therefore stays below 1 even at the end of the scroll.
  FakeScroll h{900, 1800, 1200}, v{0, 1200, 800};
  c.horizontal.attach(h.position());
  c.vertical.attach(v.position());
  c.updateScrollPercent();
  QCOMPARE(c.scrollX(), 0.3);
  QCOMPARE(c.scrollY(), 0.0);
  // Neither value is a usable fraction, and both are stored as 0.
  c.setScrollPercent(std::nan(""), INFINITY);
  QCOMPARE(c.scrollX(), 0.0);
  QCOMPARE(c.scrollY(), 0.0);
  // A scroll step keeps the same 0..1 fraction the view computes.
  c.performEdgeScroll(QPointF(2000, 300));
  // 900 + 2000 passes the end and stops at 1800, which is 1800 / 3000 = 0.6. The vertical step
  // fits: 300 / (1200 + 800) = 0.15.
  QCOMPARE(h.pixels, 1800.0);
  QCOMPARE(v.pixels, 300.0);
  QCOMPARE(c.scrollX(), 0.6);
  QCOMPARE(c.scrollY(), 0.15);
  c.updateScrollPercent();
  QCOMPARE(c.scrollX(), 0.6);
  QCOMPARE(c.scrollY(), 0.15);
}

// The band is 100 wide along the edges. rearmEdgeScroll() takes the state from inactive to armed,
// and reaching the inner area makes it active; before that, a pointer in the band scrolls nothing.
void CanvasTest::edgeScrollBumpsAndScrolls() {
  Setup s;
  s.fullScreen = true;
  s.window = QSizeF(1000, 600);
  CanvasModel c(s.env());
  c.updateViewStyle(false);
  FakeScroll h{500, 1000, 1000}, v{350, 400, 600};
  c.horizontal.attach(h.position());
  c.vertical.attach(v.position());
  c.edgeScrollMouse(5, 300);
  QVERIFY(s.bumps.isEmpty());  // inactive until the pointer enters
  c.rearmEdgeScroll();
  c.edgeScrollMouse(5, 300);  // entered across the band: not yet
  QVERIFY(s.bumps.isEmpty());
  QCOMPARE(c.edgeScrollState(), EdgeScrollState::armed);
  c.edgeScrollMouse(500, 300);
  QCOMPARE(c.edgeScrollState(), EdgeScrollState::active);
  QVERIFY(s.bumps.isEmpty());  // inner area: zero delta
  c.edgeScrollMouse(97, 300);  // 3 into the band
  // The view scrolls by -3 and the pointer is bumped the other way by one more, which puts it at
  // 97 + 4 = 101, just outside the band.
  QCOMPARE(s.bumps, (QList<QPair<int, int>>{{4, 0}}));
  QCOMPARE(h.pixels, 497.0);
  c.edgeScrollMouse(900, 599.8);  // right edge exactly at size - t gives 0; bottom band
  // The pointer is 99.8 deep, but only 400 - 350 = 50 remains, so the step is cut to 50 before the
  // bump is worked out from it.
  QCOMPARE(s.bumps.last(), (QPair<int, int>(0, -51)));  // 50 left to scroll
  QCOMPARE(v.pixels, 400.0);
  c.disableEdgeScroll();
  QCOMPARE(c.edgeScrollState(), EdgeScrollState::inactive);
}

void CanvasTest::edgeScrollFallsBackToTicker() {
  Setup s;
  s.fullScreen = true;
  s.window = QSizeF(1000, 600);
  s.bumpAnswer = false;
  CanvasModel c(s.env());
  c.updateViewStyle(false);
  FakeScroll h{500, 1000, 1000}, v{0, 0, 600};
  c.horizontal.attach(h.position());
  c.vertical.attach(v.position());
  c.rearmEdgeScroll();
  c.edgeScrollMouse(500, 300);
  c.edgeScrollMouse(950, 300);  // 50 into the right band
  // A single refused bump marks bumping as not working, and the model turns to a ticker whose
  // velocity is the depth in the band.
  QVERIFY(!c.bumpMouseIsWorking());
  auto* f = c.edgeScrollFallback();
  QVERIFY(f && f->isRunning());
  QCOMPARE(f->velocity, QPointF(50, 0));
  f->stop();
  // Driven by hand: the first tick only starts the clock, a 33 ms frame scrolls 0.198 x velocity.
  f->start();
  // Stopping at once ends the real ticks, so only those emitted by hand move the view.
  f->stop();
  f->emitTick(1000);
  QCOMPARE(h.pixels, 500.0);
  // Ticks are in microseconds: 34000 - 1000 is 33 ms, and 50 x 0.198 = 9.9 brings the view to
  // 509.9.
  f->emitTick(34000);
  QVERIFY(qAbs(h.pixels - (500 + 50 * 0.198)) < 1e-6);
  s.bumpAnswer = true;
  c.edgeScrollMouse(950, 300);
  QCOMPARE(s.bumps.size(), 1);  // never asked again
  c.disableEdgeScroll();
  QVERIFY(!f->isRunning());
}

void CanvasTest::canvasConfigRecord() {
  Setup s;
  CanvasEnv env = s.env();
  setCanvasConfig(env, 1, 10, 20.5, -30, 0, 0.5);
  QCOMPARE(s.storedKey, QString("canvas"));
  // The text is compared exactly, so the order of the fields counts, and so does the form of the
  // numbers: whole doubles keep their ".0" and the display is an integer.
  QCOMPARE(s.storedValue,
           QString(R"({"xCursor":10.0,"yCursor":20.5,"xCanvas":-30.0,"yCanvas":0.0,"scale":0.5,"currentDisplay":1})"));
}

QTEST_MAIN(CanvasTest)
#include "canvas_test.moc"
