// Finger gestures over the image to what the core records: clicks, right clicks, drags,
// pinch steps and wheel steps.
#include <QTest>

#include "input_fixture.h"
#include "session/gestures.h"

using namespace kestrune;

class TestTouchGestures : public QObject {
  Q_OBJECT
  std::unique_ptr<test::InputRig> rig_;
  std::unique_ptr<InputModel> input_;
  std::unique_ptr<TouchGestureRegion> region_;
  bool camera_ = false;

  // The remote image covers 0..500 of the view at half scale.
  void make() {
    region_.reset();
    input_.reset();
    InputEnv ie;
    ie.bridge = rig_->bridge.get();
    ie.sessionId = QUuid::createUuid();
    ie.peerId = [] { return QStringLiteral("42"); };
    input_ = std::make_unique<InputModel>(ie);
    TouchGestureRegion::Env env;
    env.isInRemoteRect = [](QPointF p) { return p.x() >= 0 && p.y() >= 0 && p.x() < 500 && p.y() < 500; };
    env.moveCursor = [this, inRect = env.isInRemoteRect](QPointF p) {
      if (!inRect(p)) return false;
      input_->moveMouse(p.x() * 2, p.y() * 2);
      return true;
    };
    env.isCamera = camera_;
    region_ = std::make_unique<TouchGestureRegion>(input_.get(), env);
    rig_->clear();
  }
  QStringList mouse() {
    QStringList out;
    for (const auto& c : rig_->settle("session_send_mouse")) out << QString::fromStdString(c["args"][1]);
    return out;
  }
  QStringList pointer() {
    QStringList out;
    for (const auto& c : rig_->settle("session_send_pointer")) out << QString::fromStdString(c["args"][1]);
    return out;
  }

 private slots:
  void init() {
    rig_ = std::make_unique<test::InputRig>();
    camera_ = false;
    make();
  }
  void cleanup() {
    region_.reset();
    input_.reset();
    rig_.reset();
  }

  void tapClicks() {
    region_->touchDown(1, QPointF(100, 50));
    region_->touchUp(1);
    QTRY_COMPARE_WITH_TIMEOUT(mouse().size(), 3, 20000);
    QCOMPARE(mouse(), QStringList({R"({"x":"200","y":"100"})", R"({"type":"down","buttons":"left"})",
                                   R"({"type":"up","buttons":"left"})"}));
  }

  void tapOutsideSendsNothing() {
    region_->touchDown(1, QPointF(600, 50));
    region_->touchUp(1);
    QVERIFY(mouse().isEmpty());
  }

  void longPressRightClicksThenLiftsLeft() {
    region_->touchDown(1, QPointF(100, 50));
    QTRY_COMPARE_WITH_TIMEOUT(mouse().size(), 3, 20000);
    QCOMPARE(mouse(), QStringList({R"({"x":"200","y":"100"})", R"({"type":"down","buttons":"right"})",
                                   R"({"type":"up","buttons":"right"})"}));
    region_->touchUp(1);
    QCOMPARE(mouse().last(), R"({"type":"up","buttons":"left"})");
    QCOMPARE(mouse().size(), 4);
  }

  void twoFingerTapRightClicks() {
    region_->touchDown(1, QPointF(100, 50));
    region_->touchDown(2, QPointF(140, 50));
    region_->touchUp(1);
    region_->touchUp(2);
    QTRY_COMPARE_WITH_TIMEOUT(mouse().size(), 2, 20000);
    QCOMPARE(mouse(), QStringList({R"({"type":"down","buttons":"right"})", R"({"type":"up","buttons":"right"})"}));
  }

  void onePanDragsWithTheLeftButton() {
    region_->touchDown(1, QPointF(100, 50));
    region_->touchMove(1, QPointF(130, 50));
    region_->touchMove(1, QPointF(150, 60));
    region_->touchUp(1);
    QCOMPARE(mouse(), QStringList({R"({"x":"200","y":"100"})", R"({"type":"down","buttons":"left"})",
                                   R"({"x":"260","y":"100"})", R"({"x":"300","y":"120"})",
                                   R"({"type":"up","buttons":"left"})"}));
  }

  void tapThenPressAndMoveDrags() {
    region_->touchDown(1, QPointF(100, 50));
    region_->touchUp(1);
    region_->touchDown(2, QPointF(102, 52));
    region_->touchMove(2, QPointF(140, 52));
    region_->touchUp(2);
    const QStringList m = mouse();
    QCOMPARE(m, QStringList({R"({"x":"200","y":"100"})", R"({"type":"down","buttons":"left"})",
                             R"({"type":"up","buttons":"left"})", R"({"x":"204","y":"104"})",
                             R"({"type":"down","buttons":"left"})", R"({"x":"280","y":"104"})",
                             R"({"type":"up","buttons":"left"})"}));
  }

  void pinchSendsScaleSteps() {
    region_->touchDown(1, QPointF(100, 100));
    region_->touchDown(2, QPointF(200, 100));
    region_->touchMove(2, QPointF(250, 100));  // spread 50 -> 75: scale 1.5
    region_->touchMove(2, QPointF(250.01, 100));  // below a thousandth: nothing
    region_->touchUp(1);
    region_->touchUp(2);
    QCOMPARE(pointer(), QStringList({R"({"k":"touch","v":{"t":"scale","v":500}})",
                                     R"({"k":"touch","v":{"t":"scale","v":0}})"}));
    QCOMPARE(mouse(), QStringList{R"({"type":"up","buttons":"left"})"});
    // The next pinch starts from the scale this one ended at.
    rig_->clear();
    region_->touchDown(1, QPointF(100, 100));
    region_->touchDown(2, QPointF(200, 100));
    region_->touchMove(2, QPointF(150, 100));  // spread 50 -> 25: half of it
    QCOMPARE(pointer().first(), R"({"k":"touch","v":{"t":"scale","v":-750}})");
  }

  void cameraPinchSendsNothing() {
    camera_ = true;
    make();
    region_->touchDown(1, QPointF(100, 100));
    region_->touchDown(2, QPointF(200, 100));
    region_->touchMove(2, QPointF(250, 100));
    region_->touchUp(1);
    region_->touchUp(2);
    QVERIFY(pointer().isEmpty());
    QVERIFY(mouse().isEmpty());
  }

  void threeFingerDragTurnsTheWheel() {
    for (int i = 1; i <= 3; ++i) region_->touchDown(i, QPointF(100 * i, 100));
    for (int i = 1; i <= 3; ++i) region_->touchMove(i, QPointF(100 * i, 120));  // past the slop
    rig_->clear();
    for (int step = 1; step <= 6; ++step)
      for (int i = 1; i <= 3; ++i) region_->touchMove(i, QPointF(100 * i, 120 + 2 * step));
    QCOMPARE(mouse(), QStringList({R"({"id":"42","type":"wheel","y":"1"})", R"({"id":"42","type":"wheel","y":"1"})"}));
    QCOMPARE(region_->state(), GestureState::threeFingerVerticalDrag);
  }
};

QTEST_MAIN(TestTouchGestures)
#include "tst_touch_gestures.moc"
