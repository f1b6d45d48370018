// Pointer-lock mode: switching through the host channel, relative moves with fractions
// carried and bounds, buttons, the exit shortcut and the loss of keyboard permission.
#include <QTest>

#include "input_fixture.h"
#include "platform/method_channel.h"
#include "session/relative_mouse_model.h"

using namespace kestrune;

namespace {

class HostChannel : public MethodChannel {
 public:
  QString name() const override { return "org.kestrune.kestrune/host"; }
  // The future is already complete, so the outcome of a switch can be checked on the next line
  // without running the event loop.
  Future<QVariant> invokeMethod(const QString& method, const QVariant&) override {
    calls << method;
    return Future<QVariant>::ready(QVariant(answer));
  }
  QStringList calls;
  bool answer = true;
};

}  // namespace

class TestRelativeMouse : public QObject {
  Q_OBJECT
  std::unique_ptr<test::InputRig> rig_;
  HostChannel channel_;
  // The model holds this object's address, so a test can drop the host channel after init() and
  // the model sees it.
  RelativeMouseWindowState window_;
  QString platform_ = "Windows", version_ = "1.4.5";
  bool keyboard_ = true;
  std::unique_ptr<InputModel> input_;
  std::unique_ptr<RelativeMouseModel> rel_;
  QStringList sent_, toasts_;
  // Counts attempts, failed ones included, since the callback increments before it returns
  // cursorSetWorks_.
  int cursorSets_ = 0;
  bool cursorSetWorks_ = true;

 private slots:
  void init() {
    rig_ = std::make_unique<test::InputRig>();
    channel_.calls.clear();
    channel_.answer = true;
    window_ = RelativeMouseWindowState{&channel_, nullptr};
    platform_ = "Windows";
    version_ = "1.4.5";
    keyboard_ = true;
    sent_.clear();
    toasts_.clear();
    cursorSets_ = 0;
    cursorSetWorks_ = true;
    InputEnv ie;
    ie.bridge = rig_->bridge.get();
    ie.sessionId = QUuid::createUuid();
    // The callbacks read the members at call time, so a test may change the permission, platform
    // or version after the models are built.
    ie.keyboardPerm = [this] { return keyboard_; };
    ie.peerPlatform = [this] { return platform_; };
    ie.peerVersion = [this] { return version_; };
    input_ = std::make_unique<InputModel>(ie);
    RelativeMouseEnv re;
    re.window = &window_;
    re.sendMouse = [this](const QString& t) { sent_ << t; };
    re.toast = [this](const QString& k) { toasts_ << k; };
    re.windowFrame = [] { return std::optional<QRectF>(QRectF(100, 100, 800, 600)); };
    re.setCursorPos = [this](int, int) {
      ++cursorSets_;
      return cursorSetWorks_;
    };
    rel_ = std::make_unique<RelativeMouseModel>(input_.get(), re);
  }
  // rel_ was given a raw pointer to input_, and input_ one to the rig's bridge, so they go in the
  // reverse order of creation.
  void cleanup() {
    rel_.reset();
    input_.reset();
    rig_.reset();
  }

  void switchOnChecks_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("toast");
    QTest::newRow("supported") << "Windows" << "1.4.5" << true << true << "rel-mouse-exit-{Cmd+G}-tip";
    QTest::newRow("no image size") << "Windows" << "1.4.5" << false << false << "rel-mouse-not-ready-tip";
    QTest::newRow("Linux peer") << "Linux" << "1.4.5" << true << false << "rel-mouse-not-supported-peer-tip";
    // Together with the first row this pins the lowest accepted version: 1.4.5 passes and 1.4.4
    // does not.
    QTest::newRow("old peer") << "Windows" << "1.4.4" << true << false << "rel-mouse-not-supported-peer-tip";
    QTest::newRow("no version") << "Windows" << "" << true << false << "rel-mouse-not-supported-peer-tip";
  }
  void switchOnChecks() {
    QFETCH(QString, platform);
    QFETCH(QString, version);
    QFETCH(bool, sized);
    QFETCH(bool, accepted);
    QFETCH(QString, toast);
    platform_ = platform;
    version_ = version;
    // init() builds a new InputModel for each row, so without this call no image size is known and
    // the switch is turned down as not ready.
    if (sized) input_->updateImageViewSize(QSizeF(800, 560));
    QCOMPARE(rel_->setRelativeMouseMode(true), accepted);
    QCOMPARE(input_->relativeMouseMode.get(), accepted);
    QCOMPARE(toasts_, QStringList{toast});
    if (accepted) {
      QCOMPARE(channel_.calls, QStringList{"enableNativeRelativeMouseMode"});
      // The peer learns of the mode from a move of zero that carries the marker, so its pointer
      // stays where it is.
      QCOMPARE(sent_, QStringList{R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"});
      QVERIFY(rel_->holdsNativeMode());
    } else {
      QVERIFY(sent_.isEmpty());
    }
  }

  // The return value only says that the request passed the checks. Here it is true although the
  // host declines, so callers must read relativeMouseMode to learn whether the mode is on.
  void hostRefusesLeavesItOffWithoutToast() {
    channel_.answer = false;
    input_->updateImageViewSize(QSizeF(800, 560));
    QVERIFY(rel_->setRelativeMouseMode(true));
    QVERIFY(!input_->relativeMouseMode.get());
    QVERIFY(toasts_.isEmpty());
  }

  // A missing keyboard permission stops the switch before the host is asked, and unlike the
  // refusals in switchOnChecks it shows no toast.
  void noPermissionOrCameraIsRefusedSilently() {
    keyboard_ = false;
    input_->updateImageViewSize(QSizeF(800, 560));
    QVERIFY(!rel_->setRelativeMouseMode(true));
    QVERIFY(toasts_.isEmpty() && channel_.calls.isEmpty());
  }

  void nativeDeltasAreSentAndBounded() {
    input_->updateImageViewSize(QSizeF(800, 560));
    rel_->setRelativeMouseMode(true);
    sent_.clear();
    RelativeMouseModel::handleHostCall(window_, "onMouseDelta", {{"dx", 5}, {"dy", -3}});
    // Each axis is limited separately to 10000 either way, so 50000 and -50000 arrive as 10000 and
    // -10000.
    RelativeMouseModel::handleHostCall(window_, "onMouseDelta", {{"dx", 50000}, {"dy", -50000}});
    // One value that is not a number discards the whole call, even though dy is valid. The unknown
    // method name after it is ignored too.
    RelativeMouseModel::handleHostCall(window_, "onMouseDelta", {{"dx", "x"}, {"dy", 1}});
    RelativeMouseModel::handleHostCall(window_, "other", {{"dx", 1}, {"dy", 1}});
    QCOMPARE(sent_, QStringList({R"({"type":"move_relative","x":"5","y":"-3"})",
                                 R"({"type":"move_relative","x":"10000","y":"-10000"})"}));
    // The host reports moves itself: the pointer's own moves are consumed unsent.
    QVERIFY(rel_->handleRelativeMouseMove(QPointF(10, 10)));
    QCOMPARE(sent_.size(), 2);
  }

  // Only whole steps become pending; the rest waits in the accumulator. Three moves of 0.4 make
  // 1.2, so 1 is pending and 0.2 stays.
  void fractionsAccumulateAndBatch() {
    input_->relativeMouseMode.set(true);  // the interface's own lock, without the host
    rel_->sendRelativeMouseMove(0.4, 0);
    QCOMPARE(rel_->pendingDx, 0);
    rel_->sendRelativeMouseMove(0.4, 0);
    QCOMPARE(rel_->pendingDx, 0);
    rel_->sendRelativeMouseMove(0.4, 0);
    QCOMPARE(rel_->pendingDx, 1);
    QVERIFY(qAbs(rel_->accumulator().x() - 0.2) < 1e-9);
    // x becomes 0.2 + 2.0 = 2.2, which adds 2 to the pending 1. y is cut toward zero, so -3.5
    // gives -3.
    rel_->sendRelativeMouseMove(2.0, -3.5);
    // Pending steps leave later from the event loop, which is why four calls end in a single
    // message.
    QTRY_COMPARE_WITH_TIMEOUT(sent_.size(), 1, 60000);
    QCOMPARE(sent_[0], R"({"type":"move_relative","x":"3","y":"-3"})");
    rel_->sendRelativeMouseMove(25000.5, 0);
    QTRY_COMPARE_WITH_TIMEOUT(sent_.size(), 2, 60000);
    QCOMPARE(sent_[1], R"({"type":"move_relative","x":"10000","y":"0"})");
  }

  // A message needs a press or release with exactly one known button: 1 is left and 16 is forward.
  // The mask 3 combines two buttons and sends nothing, as does a move.
  void buttons() {
    input_->updateImageViewSize(QSizeF(800, 560));
    input_->relativeMouseMode.set(true);
    rel_->sendRelativeMouseButton({{"type", "mousedown"}, {"buttons", 1}});
    rel_->sendRelativeMouseButton({{"type", "mouseup"}, {"buttons", 3}});
    rel_->sendRelativeMouseButton({{"type", "mousemove"}, {"buttons", 1}});
    rel_->sendRelativeMouseButton({{"type", "mouseup"}, {"buttons", 16}});
    QCOMPARE(sent_, QStringList({R"({"type":"down","buttons":"left"})", R"({"type":"up","buttons":"forward"})"}));
  }

  void superGExits_data() {
    QTest::addColumn<bool>("meta");
    QTest::addColumn<bool>("alsoCtrl");
    QTest::newRow("Super+G") << true << false;
    QTest::newRow("Super+Ctrl+G") << true << true;
    QTest::newRow("G alone") << false << false;
  }
  void superGExits() {
    QFETCH(bool, meta);
    QFETCH(bool, alsoCtrl);
    input_->updateImageViewSize(QSizeF(800, 560));
    rel_->setRelativeMouseMode(true);
    sent_.clear();
    InputKeyEvent k;
    if (meta) {
      k.qtKey = Qt::Key_Meta;
      k.nativeScanCode = 133;
      input_->handleKeyEvent(k);
    }
    if (alsoCtrl) {
      k.qtKey = Qt::Key_Control;
      k.nativeScanCode = 37;
      input_->handleKeyEvent(k);
    }
    // Drops what the modifier presses recorded, so that the count below covers G alone.
    rig_->clear();
    k.qtKey = Qt::Key_G;
    k.nativeScanCode = 42;
    k.text = "g";
    input_->handleKeyEvent(k);
    QCOMPARE(input_->relativeMouseMode.get(), !meta);
    const auto keys = rig_->settle("session_handle_ui_key_event");
    QCOMPARE(keys.size(), size_t(meta ? 0 : 1));  // the shortcut does not reach the peer
    if (meta) {
      // The switch-off message also names the modifiers still held at that moment, so ctrl appears
      // only in the row that pressed it.
      const QString off = alsoCtrl ? R"({"relative_mouse_mode":"0","ctrl":"true","command":"true"})"
                                   : R"({"relative_mouse_mode":"0","command":"true"})";
      QCOMPARE(sent_, QStringList{off});
      QVERIFY(channel_.calls.contains("disableNativeRelativeMouseMode"));
      QVERIFY(!rel_->holdsNativeMode());
    }
  }

  void keyboardPermissionLossEndsIt() {
    input_->updateImageViewSize(QSizeF(800, 560));
    rel_->setRelativeMouseMode(true);
    sent_.clear();
    rig_->clear();
    keyboard_ = false;
    // The eight key calls reach the bridge although keyboard_ is already false; otherwise
    // modifiers could stay pressed on the peer.
    input_->exitRelativeMouseModeWithKeyRelease();
    QVERIFY(!input_->relativeMouseMode.get());
    const auto ups = rig_->settle("session_input_key");
    QCOMPARE(ups.size(), size_t(8));
    QVERIFY(ups[0]["args"][1] == "Control_L" && ups[7]["args"][1] == "Meta_R");
    // The switch-off marker goes even without the permission.
    QCOMPARE(sent_, QStringList{R"({"relative_mouse_mode":"0"})"});
  }

  // The sizes fit a tenth of the shorter side kept within 20 to 100: 60 gives 6, raised to 20;
  // 2000 gives 200, cut to 100; 400 gives 40.
  void edgeThreshold() {
    QCOMPARE(RelativeMouseModel::edgeThreshold(QSizeF(100, 60)), 20);
    QCOMPARE(RelativeMouseModel::edgeThreshold(QSizeF(3000, 2000)), 100);
    QCOMPARE(RelativeMouseModel::edgeThreshold(QSizeF(500, 400)), 40);
  }

  void recentringThatKeepsFailingEndsTheMode() {
    window_.hostChannel = nullptr;  // no native capture: the interface's own lock
    input_->updateImageViewSize(QSizeF(800, 560));
    input_->relativeMouseMode.set(true);
    cursorSetWorks_ = false;
    InputPointerEvent e;
    e.localPosition = QPointF(10, 10);
    // Global minus local position puts the view's top left at (200, 230). Half of the 800 x 560
    // image added to that is the expected centre (600, 510).
    e.globalPosition = QPointF(210, 240);
    rel_->updatePointerRegionTopLeftGlobal(e);
    QVERIFY(rel_->handleRelativeMouseMove(QPointF(10, 10)));
    QCOMPARE(rel_->pointerLockCenterScreen.value(), QPointF(600, 510));
    QTRY_VERIFY_WITH_TIMEOUT(!input_->relativeMouseMode.get(), 60000);
    // Three failed placements in a row end the mode, with one toast.
    QCOMPARE(cursorSets_, 3);
    QCOMPARE(toasts_, QStringList{"rel-mouse-lock-failed-tip"});
  }

  void uiLockSendsPointerDifferences() {
    window_.hostChannel = nullptr;
    input_->updateImageViewSize(QSizeF(800, 560));
    input_->relativeMouseMode.set(true);
    rel_->handleRelativeMouseMove(QPointF(400, 280));  // engages and recentres: the next only resets
    QCOMPARE(cursorSets_, 1);
    rel_->handleRelativeMouseMove(QPointF(400, 280));
    // Measured from the previous position (400, 280), this is 7 right and 5 up.
    rel_->handleRelativeMouseMove(QPointF(407, 275));
    QTRY_COMPARE_WITH_TIMEOUT(sent_.size(), 1, 60000);
    QCOMPARE(sent_[0], R"({"type":"move_relative","x":"7","y":"-5"})");
  }
};

QTEST_MAIN(TestRelativeMouse)
#include "tst_relative_mouse.moc"
