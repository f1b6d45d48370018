// Finger gestures over the image, played as touch events, to what the core records:
// clicks, right clicks, drags, pinch steps and wheel steps. The recognizers on their own:
// the arena's wins, holds and the timing windows.
#include <QApplication>
#include <QPointingDevice>
#include <QTest>
#include <QWidget>

#include "input_fixture.h"
#include "session/gesture_region.h"
#include "session/gestures.h"
#include "session/relative_mouse_model.h"

using namespace kestrune;

namespace {

QString M(int x, int y) { return QStringLiteral(R"({"x":"%1","y":"%2"})").arg(x).arg(y); }
QString D(const char* b) { return QStringLiteral(R"({"type":"down","buttons":"%1"})").arg(b); }
QString U(const char* b) { return QStringLiteral(R"({"type":"up","buttons":"%1"})").arg(b); }
QString W(int y) { return QStringLiteral(R"({"id":"42","type":"wheel","y":"%1"})").arg(y); }
QString S(int v) { return QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(v); }

}  // namespace

class TestTouchGestures : public QObject {
  Q_OBJECT
  std::unique_ptr<test::InputRig> rig_;
  std::unique_ptr<QWidget> view_;
  std::unique_ptr<InputModel> input_;
  std::unique_ptr<RawTouchGestureDetectorRegion> region_;
  QPointingDevice* touch_ = nullptr;
  QPointF cursor_;  // the remote cursor, peer pixels

  // The remote image covers 0..500 of a 600 x 600 view at half scale.
  void make(bool android, bool camera) {
    region_.reset();
    input_.reset();
    InputEnv ie;
    ie.bridge = rig_->bridge.get();
    ie.sessionId = QUuid::createUuid();
    ie.peerId = [] { return QStringLiteral("42"); };
    ie.isViewCamera = [camera] { return camera; };
    ie.peerPlatform = [android] { return QString(android ? "Android" : "Windows"); };
    ie.peerVersion = [] { return QStringLiteral("1.4.6"); };
    input_ = std::make_unique<InputModel>(ie);
    RawTouchGestureDetectorRegion::Env env;
    env.isInRemoteRect = [](QPointF p) { return p.x() >= 0 && p.y() >= 0 && p.x() < 500 && p.y() < 500; };
    env.moveCursor = [this, inRect = env.isInRemoteRect](QPointF p) {
      if (!inRect(p)) return false;
      cursor_ = p * 2;
      input_->moveMouse(cursor_.x(), cursor_.y());
      return true;
    };
    // A pan step moves the remote cursor by the finger's way, at the view's half scale.
    env.updatePan = [this](QPointF delta, QPointF) {
      cursor_ += delta * 2;
      input_->moveMouse(cursor_.x(), cursor_.y());
    };
    env.isPeerAndroid = [android] { return android; };
    env.isCamera = camera;
    region_ = std::make_unique<RawTouchGestureDetectorRegion>(input_.get(), env);
    region_->watch(view_.get());
    rig_->clear();
  }
  QStringList sent(const char* call) {
    QStringList out;
    for (const auto& c : rig_->settle(call)) out << QString::fromStdString(c["args"][1]);
    return out;
  }

  // Steps separated by ';': "d<id> x y" press, "m<id> x y" move, "u<id>" lift, joined by
  // '+' into one touch event; "w<ms>" waits (a finger held that long); "click x y" is a
  // mouse click.
  void play(const QString& script) {
    QHash<int, QPoint> at;
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
      const QString s = step.trimmed();
      if (s.startsWith('w')) {
        QTest::qWait(s.mid(1).toInt());
        continue;
      }
      if (s.startsWith("click")) {
        const auto p = s.split(' ', Qt::SkipEmptyParts);
        QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(p[1].toInt(), p[2].toInt()));
        continue;
      }
      auto seq = QTest::touchEvent(view_.get(), touch_);
      QSet<int> named;
      for (const QString& op : s.split('+')) {
        const auto p = op.trimmed().split(' ', Qt::SkipEmptyParts);
        const int id = p[0].mid(1).toInt();
        const QChar k = p[0][0];
        named.insert(id);
        if (k == 'u') {
          seq.release(id, at.take(id), view_.get());
          continue;
        }
        const QPoint pt(p[1].toInt(), p[2].toInt());
        at[id] = pt;
        if (k == 'd')
          seq.press(id, pt, view_.get());
        else
          seq.move(id, pt, view_.get());
      }
      // Every finger still down is in the event, as a platform sends it.
      for (auto it = at.begin(); it != at.end(); ++it)
        if (!named.contains(it.key())) seq.stationary(it.key());
      seq.commit();
    }
    QTRY_VERIFY_WITH_TIMEOUT(region_->idle(), 60000);
  }

 private slots:
  void initTestCase() {
    touch_ = QTest::createTouchDevice();
    view_ = std::make_unique<QWidget>();
    view_->resize(600, 600);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
  }
  void init() { rig_ = std::make_unique<test::InputRig>(); }
  void cleanup() {
    region_.reset();
    input_.reset();
    rig_.reset();
  }

  void gesturesToMessages_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("android");
    QTest::addColumn<bool>("camera");
    QTest::addColumn<QStringList>("mouse");
    QTest::addColumn<QStringList>("pointer");
    // A lone tap is a click once the double-tap window has passed.
    QTest::newRow("tap") << "d1 100 50; u1" << false << false << QStringList{M(200, 100), D("left"), U("left")}
                         << QStringList{};
    QTest::newRow("tap outside the image") << "d1 550 50; u1" << false << false << QStringList{} << QStringList{};
    QTest::newRow("double tap") << "d1 100 50; u1; w60; d2 104 52; u2" << false << false
                                << QStringList{M(208, 104), D("left"), U("left"), D("left"), U("left")}
                                << QStringList{};
    QTest::newRow("long press") << "d1 100 50; w700; u1" << false << false
                                << QStringList{M(200, 100), D("right"), U("right"), U("left")} << QStringList{};
    // An Android peer holds the left button from the touch on and follows the finger.
    QTest::newRow("long press, Android") << "d1 100 50; w700; m1 140 60; u1" << true << false
                                         << QStringList{M(200, 100), D("left"), M(280, 120), U("left")}
                                         << QStringList{};
    QTest::newRow("two-finger tap") << "d1 100 50; d2 140 50; u1; u2" << false << false
                                    << QStringList{D("right"), U("right")} << QStringList{};
    // The pan starts past its slop, pressing where the finger first touched; then the
    // cursor moves by the finger's way (the update that started the pan included).
    QTest::newRow("one-finger pan") << "d1 100 50; m1 130 50; m1 150 60; m1 160 60; u1" << false << false
                                    << QStringList{M(200, 100), D("left"), M(300, 120), M(340, 140), M(360, 140),
                                                   U("left")}
                                    << QStringList{};
    // The first tap is part of the drag (no click); it drags from where the second press went down.
    QTest::newRow("hold, tap, move") << "d1 100 50; u1; w60; d2 102 52; m2 140 52; m2 160 52; u2" << false << false
                                     << QStringList{M(204, 104), M(204, 104), D("left"), M(280, 104), M(320, 104),
                                                    U("left")}
                                     << QStringList{};
    // Spread 50 to 75 is 1.5; the next pinch starts from there: 25 of 50 is 0.5.
    QTest::newRow("pinch twice") << "d1 100 100; d2 200 100; m2 250 100; u1; u2; w250; d3 100 100; d4 200 100; "
                                    "m4 150 100; u3; u4"
                                 << false << false << QStringList{U("left"), U("left")}
                                 << QStringList{S(500), S(0), S(-1000), S(0)};
    QTest::newRow("pinch, camera") << "d1 100 100; d2 200 100; m2 250 100; u1; u2" << false << true << QStringList{}
                                   << QStringList{};
    // The first finger's 40 down spreads the fingers past 5 %: each finger's move of that
    // event carries 13.3 of focal movement, a step each; then every 2 adds half a step.
    QTest::newRow("three-finger drag")
        << "d1 100 100 + d2 200 100 + d3 300 100; m1 100 140 + m2 200 140 + m3 300 140; "
           "m1 100 146 + m2 200 146 + m3 300 146; m1 100 152 + m2 200 152 + m3 300 152; u1 + u2 + u3"
        << false << false << QStringList{W(1), W(1), W(1), W(1), W(1)} << QStringList{};
    // No wheel; the left button the first touch pressed is let go at the end.
    QTest::newRow("three-finger drag, Android")
        << "d1 100 100 + d2 200 100 + d3 300 100; m1 100 140 + m2 200 140 + m3 300 140; u1 + u2 + u3" << true
        << false << QStringList{M(200, 200), D("left"), U("left")} << QStringList{};
    QTest::newRow("pinch, Android") << "d1 100 100; d2 200 100; m2 250 100; u1; u2" << true << false
                                    << QStringList{M(200, 200), D("left"), U("left")} << QStringList{S(500), S(0)};
    // A mouse click is the pointer region's: here it only counts as the last device.
    QTest::newRow("mouse click") << "click 100 50" << false << false << QStringList{} << QStringList{};
  }

  void gesturesToMessages() {
    QFETCH(QString, script);
    QFETCH(bool, android);
    QFETCH(bool, camera);
    QFETCH(QStringList, mouse);
    QFETCH(QStringList, pointer);
    make(android, camera);
    play(script);
    QCOMPARE(sent("session_send_mouse"), mouse);
    QCOMPARE(sent("session_send_pointer"), pointer);
  }

  // In the pointer-lock mode a pan moves the peer's pointer by its deltas, with no button.
  void panInRelativeMode() {
    make(false, false);
    RelativeMouseWindowState window;
    RelativeMouseEnv re;
    re.window = &window;
    RelativeMouseModel rel(input_.get(), re);
    input_->relativeMouseMode.set(true);
    play("d1 100 50; m1 130 50; m1 150 60; m1 160 60; u1");
    QCOMPARE(sent("session_send_mouse"),
             (QStringList{M(200, 100), M(300, 120), R"({"type":"move_relative","x":"20","y":"10"})",
                          R"({"type":"move_relative","x":"10","y":"0"})"}));
    input_->relativeMouseMode.set(false);
  }

  void mouseThenTouch() {
    make(false, false);
    play("click 100 50");
    QCOMPARE(region_->lastDeviceKind, std::optional(PointerDeviceKind::mouse));
    QVERIFY(region_->isNotTouchBasedDevice());
    play("d1 100 50; u1");
    QCOMPARE(region_->lastDeviceKind, std::optional(PointerDeviceKind::touch));
    QCOMPARE(sent("session_send_mouse"), (QStringList{M(200, 100), D("left"), U("left")}));
  }
};

// The recognizers alone, on events made by hand.
class TestRecognizers : public QObject {
  Q_OBJECT
  using T = GesturePointerEvent::Type;
  std::unique_ptr<RawGestureDetector> detector_;
  int next_ = 1;

  GesturePointerEvent ev(T t, int pointer, QPointF at) {
    GesturePointerEvent e;
    e.type = t;
    e.pointer = pointer;
    e.position = e.localPosition = at;
    e.buttons = t == T::up ? 0 : 1;
    return e;
  }
  void tapAt(int pointer, QPointF at) {
    detector_->handle(ev(T::down, pointer, at));
    detector_->handle(ev(T::up, pointer, at));
  }

 private slots:
  void init() { detector_ = std::make_unique<RawGestureDetector>(); }
  void cleanup() { detector_.reset(); }

  void holdTapMoveWindows() {
    auto* r = new HoldTapMoveGestureRecognizer(detector_->binding(), detector_.get());
    detector_->add(r);
    int starts = 0, updates = 0, ends = 0;
    r->onHoldDragStart = [&](const GestureDetails&) { ++starts; };
    r->onHoldDragUpdate = [&](const GestureDetails&) { ++updates; };
    r->onHoldDragEnd = [&](const GestureDetails&) { ++ends; };
    // A second press more than 100 away is ignored; the first tap resets on its own.
    tapAt(1, {100, 100});
    QTest::qWait(60);
    detector_->handle(ev(T::down, 2, {300, 100}));
    detector_->handle(ev(T::move, 2, {340, 100}));
    detector_->handle(ev(T::up, 2, {340, 100}));
    QTRY_VERIFY_WITH_TIMEOUT(detector_->idle(), 60000);
    QCOMPARE(starts, 0);
    // A second press held still resolves after 300 ms; small moves report nothing.
    tapAt(3, {100, 100});
    QTest::qWait(60);
    detector_->handle(ev(T::down, 4, {102, 100}));
    detector_->handle(ev(T::move, 4, {110, 100}));
    QTRY_COMPARE_WITH_TIMEOUT(starts, 1, 60000);
    QCOMPARE(updates, 0);
    detector_->handle(ev(T::move, 4, {130, 100}));
    QCOMPARE(updates, 1);
    detector_->handle(ev(T::up, 4, {130, 100}));
    QCOMPARE(ends, 1);
    // A second press within 40 ms starts a new sequence: it is a first tap itself.
    tapAt(5, {100, 100});
    detector_->handle(ev(T::down, 6, {100, 100}));
    detector_->handle(ev(T::move, 6, {140, 100}));
    QCOMPARE(starts, 1);
  }

  void twoFingerTapWindow_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("taps");
    QTest::newRow("two fingers") << "two" << 1;
    QTest::newRow("three fingers") << "three" << 0;
    QTest::newRow("one still down") << "held" << 0;
    QTest::newRow("one moved") << "moved" << 0;
    // The window counts pointers, not fingers.
    QTest::newRow("one finger twice") << "twice" << 1;
  }
  void twoFingerTapWindow() {
    QFETCH(QString, kind);
    QFETCH(int, taps);
    auto* r = new DoubleFinerTapGestureRecognizer(detector_->binding(), detector_.get());
    detector_->add(r);
    int got = 0;
    r->onDoubleFinerTap = [&](const GestureDetails&) { ++got; };
    r->onDoubleFinerTapDown = [](const GestureDetails&) {};
    if (kind == "twice") {
      tapAt(1, {100, 100});
      tapAt(2, {100, 100});
    } else {
      detector_->handle(ev(T::down, 1, {100, 100}));
      detector_->handle(ev(T::down, 2, {140, 100}));
      if (kind == "three") detector_->handle(ev(T::down, 3, {180, 100}));
      if (kind == "moved") detector_->handle(ev(T::move, 2, {170, 100}));
      detector_->handle(ev(T::up, 1, {100, 100}));
      if (kind != "held") detector_->handle(ev(T::up, 2, {140, 100}));
      if (kind == "three") detector_->handle(ev(T::up, 3, {180, 100}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!r->busy(), 60000);
    QCOMPARE(got, taps);
    if (kind == "held") detector_->handle(ev(T::up, 2, {140, 100}));
  }

  // After a three-finger gesture a second finger count switches only after 200 ms at rest;
  // from a pan it switches at once.
  void customTouchDebounce() {
    auto* r = new CustomTouchGestureRecognizer(detector_->binding(), detector_.get());
    detector_->add(r);
    QStringList seen;
    r->onOneFingerPanStart = [&](const GestureDetails&) { seen << "panStart"; };
    r->onOneFingerPanUpdate = [&](const GestureDetails&) { seen << "pan"; };
    r->onOneFingerPanEnd = [&](const GestureDetails&) { seen << "panEnd"; };
    r->onTwoFingerScaleStart = [&](const GestureDetails&) { seen << "scaleStart"; };
    r->onTwoFingerScaleUpdate = [&](const GestureDetails&) { seen << "scale"; };
    r->onThreeFingerVerticalDragUpdate = [&](const GestureDetails&) { seen << "three"; };
    detector_->handle(ev(T::down, 1, {100, 100}));
    detector_->handle(ev(T::move, 1, {100, 150}));
    QCOMPARE(r->state(), GestureState::oneFingerPan);
    detector_->handle(ev(T::down, 2, {200, 150}));
    detector_->handle(ev(T::move, 2, {200, 160}));
    QCOMPARE(r->state(), GestureState::twoFingerScale);
    detector_->handle(ev(T::down, 3, {300, 150}));
    detector_->handle(ev(T::move, 3, {300, 160}));
    QCOMPARE(r->state(), GestureState::threeFingerVerticalDrag);
    detector_->handle(ev(T::up, 3, {300, 160}));
    seen.clear();
    detector_->handle(ev(T::move, 2, {200, 170}));
    QCOMPARE(r->state(), GestureState::threeFingerVerticalDrag);
    QCOMPARE(seen, QStringList{"three"});
    QTRY_COMPARE_WITH_TIMEOUT(r->state(), GestureState::twoFingerScale, 60000);
    QCOMPARE(seen, (QStringList{"three", "scaleStart"}));
    detector_->handle(ev(T::up, 2, {200, 170}));
    detector_->handle(ev(T::up, 1, {100, 150}));
    QTRY_COMPARE_WITH_TIMEOUT(r->state(), GestureState::none, 60000);
    QCOMPARE(gestureStateName(GestureState::threeFingerVerticalDrag), "GestureState.threeFingerVerticalDrag");
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int rc = 0;
  {
    TestTouchGestures t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  {
    TestRecognizers t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  return rc;
}

#include "tst_touch_gestures.moc"
