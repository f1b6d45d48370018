// The input model over a real widget, through the bridge to the stand-in core: what the
// core records for presses, moves, the wheel and keys in each view and scroll style.
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include "input_fixture.h"
#include "models/input_model.h"
#include "session/input_region.h"

using namespace kestrune;
using Json = nlohmann::json;

Q_DECLARE_METATYPE(kestrune::CanvasCoords)

#define JCMP(a, b) QVERIFY2(Json(a) == Json(b), (Json(a).dump() + " vs " + Json(b).dump()).c_str())

namespace {

const QRectF kDisplay0(0, 0, 1920, 1080);
// Starts at x 1920, exactly where display 0 ends, so a coordinate of 1920 or more shows that the
// display's own offset was added.
const QRectF kDisplay1(1920, 0, 1280, 1024);
// The two displays side by side: 1920 + 1280 = 3200 wide.
const QRectF kBoth(0, 0, 3200, 1080);

// The state behind the InputEnv callbacks. The defaults describe a session that may send
// everything: keyboard allowed, neither view-only nor camera, and display 0 at the canvas
// defaults.
struct Session {
  bool keyboard = true, viewOnly = false, showMyCursor = false, camera = false, inputSourceUi = true;
  QString platform = "Linux";
  CanvasCoords canvas;
  std::optional<QRectF> rect = kDisplay0;
  std::optional<QDateTime> lastPeerMouse;
  // A clock the tests set by hand, so the time since the peer's last move can be stepped without
  // waiting.
  QDateTime now = QDateTime::currentDateTimeUtc();
  // Negative means no lock bits; envFor() turns it into 0.
  int locks = -1;
};

// Each callback that reads the Session captures it by reference, so a change takes effect at the
// model's next query. The Session and the rig must therefore outlive the model built from this
// environment.
InputEnv envFor(test::InputRig& rig, Session& s, const QUuid& id) {
  InputEnv env;
  env.bridge = rig.bridge.get();
  env.sessionId = id;
  env.peerId = [] { return QStringLiteral("123456789"); };
  env.keyboardPerm = [&s] { return s.keyboard; };
  env.isViewOnly = [&s] { return s.viewOnly; };
  env.showMyCursor = [&s] { return s.showMyCursor; };
  env.isViewCamera = [&s] { return s.camera; };
  env.isInputSourceUi = [&s] { return s.inputSourceUi; };
  env.peerPlatform = [&s] { return s.platform; };
  env.canvas = [&s] { return s.canvas; };
  env.displayRect = [&s] { return s.rect; };
  env.lastPeerMouse = [&s] { return s.lastPeerMouse; };
  env.now = [&s] { return s.now; };
  // A reader is installed even when no locks are set. A test that wants the model to track the
  // lock keys itself has to set lockModes to nullptr.
  env.lockModes = [&s] { return s.locks < 0 ? 0 : s.locks; };
  return env;
}

std::vector<std::string> msgs(const std::vector<Json>& calls) {
  std::vector<std::string> out;
  // Argument 0 of these session calls is the session id; the message text is argument 1.
  for (const auto& c : calls) out.push_back(c["args"][1].get<std::string>());
  return out;
}

// A move straight to the widget (QTest drops a move to where the pointer already is).
void move(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton) {
  // The event's own button is NoButton, as Qt has it for moves; the buttons held during the move
  // go in the separate buttons argument.
  QMouseEvent e(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The test class has a slot of the same name that hides this function, so its methods have to call
// it as ::wheel.
void wheel(QWidget* w, QPoint angle, QPointF pos = {50, 50}) {
  // The pixel delta is left empty and the phase is NoScrollPhase, which is how a plain wheel notch
  // looks as opposed to a trackpad.
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

void key(QWidget* w, QEvent::Type type, int k, quint32 scan, const QString& text = {},
         Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Only the scan code is filled in; the native virtual key and native modifiers stay 0, so left
  // and right modifiers can be told apart by scan code alone.
  QKeyEvent e(type, k, mods, scan, 0, 0, text);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

class TestInputModel : public QObject {
  Q_OBJECT
  std::unique_ptr<test::InputRig> rig_;
  // Declared before model_, so it is destroyed after it; the model's callbacks hold references
  // into this object.
  std::unique_ptr<Session> s_;
  std::unique_ptr<InputModel> model_;
  std::unique_ptr<QWidget> view_;
  QUuid id_ = QUuid::createUuid();

  // settle() adds to what the rig has already gathered, so repeated calls return the same messages
  // again plus any new ones, until the rig is cleared.
  std::vector<std::string> mouse() { return msgs(rig_->settle("session_send_mouse")); }

 private slots:
  void init() {
    rig_ = std::make_unique<test::InputRig>();
    s_ = std::make_unique<Session>();
    model_ = std::make_unique<InputModel>(envFor(*rig_, *s_, id_));
    view_ = std::make_unique<QWidget>();
    view_->resize(1000, 700);
    new InputRegion(view_.get(), model_.get());
    view_->show();
    // The exposure wait lets the events of showing the window pass first; the clear() below then
    // drops whatever they made the core record, so tests count from zero.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    rig_->clear();
  }
  // Reverse order of use: the view's input region was given the model's pointer, and the model was
  // given the bridge's, so each goes before what it points to.
  void cleanup() {
    view_.reset();
    model_.reset();
    rig_.reset();
  }

  // ---- keyboard ----

  void keyTable_data() {
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("scan");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<int>("usage");
    QTest::newRow("A") << int(Qt::Key_A) << 38 << false << 0x04;
    QTest::newRow("Z") << int(Qt::Key_Z) << 52 << false << 0x1D;
    QTest::newRow("1") << int(Qt::Key_1) << 10 << false << 0x1E;
    // A shifted digit arrives as its symbol, yet the usage names the physical key: "!" and "1"
    // share 0x1E.
    QTest::newRow("exclam is 1") << int(Qt::Key_Exclam) << 10 << false << 0x1E;
    QTest::newRow("0") << int(Qt::Key_0) << 19 << false << 0x27;
    QTest::newRow("Enter") << int(Qt::Key_Return) << 36 << false << 0x28;
    // The keypad rows have usages of their own: this Enter is 0x58 against 0x28 for the main one,
    // and keypad 7 is 0x5F although its Qt key is the same as that of the main 7.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 104 << true << 0x58;
    QTest::newRow("keypad 7") << int(Qt::Key_7) << 79 << true << 0x5F;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 9 << false << 0x29;
    QTest::newRow("F1") << int(Qt::Key_F1) << 67 << false << 0x3A;
    QTest::newRow("F12") << int(Qt::Key_F12) << 96 << false << 0x45;
    QTest::newRow("Right") << int(Qt::Key_Right) << 114 << false << 0x4F;
    QTest::newRow("Left") << int(Qt::Key_Left) << 113 << false << 0x50;
    QTest::newRow("Down") << int(Qt::Key_Down) << 116 << false << 0x51;
    QTest::newRow("Up") << int(Qt::Key_Up) << 111 << false << 0x52;
    // Qt reports both shift keys as Key_Shift; only the scan code separates them, 50 for left
    // (0xE1) and 62 for right (0xE5). Control, Alt and Meta work the same way.
    QTest::newRow("left shift") << int(Qt::Key_Shift) << 50 << false << 0xE1;
    QTest::newRow("right shift") << int(Qt::Key_Shift) << 62 << false << 0xE5;
    QTest::newRow("left control") << int(Qt::Key_Control) << 37 << false << 0xE0;
    QTest::newRow("right control") << int(Qt::Key_Control) << 105 << false << 0xE4;
    QTest::newRow("left alt") << int(Qt::Key_Alt) << 64 << false << 0xE2;
    QTest::newRow("right alt") << int(Qt::Key_Alt) << 108 << false << 0xE6;
    QTest::newRow("AltGr") << int(Qt::Key_AltGr) << 108 << false << 0xE6;
    QTest::newRow("left meta") << int(Qt::Key_Meta) << 133 << false << 0xE3;
    QTest::newRow("right meta") << int(Qt::Key_Meta) << 134 << false << 0xE7;
    QTest::newRow("unknown key") << int(Qt::Key_Launch0) << 0 << false << 0;
  }
  void keyTable() {
    QFETCH(int, qtKey);
    QFETCH(int, scan);
    QFETCH(bool, keypad);
    QFETCH(int, usage);
    InputKeyEvent e;
    e.qtKey = qtKey;
    e.nativeScanCode = scan;
    e.keypad = keypad;
    // The low 16 bits hold the usage and the bits above them the HID usage page. A known key must
    // be on page 7, the keyboard page, so A is 0x70004; an unknown key has usage 0 and its page is
    // not checked.
    QCOMPARE(usbHidUsage(e) & 0xFFFF, usage);
    if (usage) QCOMPARE(usbHidUsage(e) >> 16, 7);
  }

  void keysGoWithCharacterUsageAndLockBits() {
    // The reader is asked for each event: 2 + 8 = 10 goes with the press and release of A, and
    // after the change below 2 + 4 + 8 = 14 goes with F5.
    s_->locks = 2 | 8;  // caps and scroll lock
    view_->setFocus();
    key(view_.get(), QEvent::KeyPress, Qt::Key_A, 38, "a");
    key(view_.get(), QEvent::KeyRelease, Qt::Key_A, 38, "a");
    s_->locks = 2 | 4 | 8;
    key(view_.get(), QEvent::KeyPress, Qt::Key_F5, 71);
    const auto calls = rig_->settle("session_handle_ui_key_event");
    QCOMPARE(calls.size(), size_t(3));
    const std::string sid = calls[0]["args"][0].get<std::string>();
    // The arguments are session id, character, usage, lock bits and down flag. A is usage 4; F5
    // further down has no character and is usage 62 (0x3E).
    JCMP(calls[0]["args"], Json::parse(R"([")" + sid + R"(", "a", 4, 10, true])"));
    JCMP(calls[1]["args"], Json::parse(R"([")" + sid + R"(", "a", 4, 10, false])"));
    JCMP(calls[2]["args"], Json::parse(R"([")" + sid + R"(", "", 62, 14, true])"));
  }

  void lockBitsTrackedFromKeysWithoutAReader() {
    Session s;
    InputEnv env = envFor(*rig_, s, id_);
    // With no reader the model keeps the lock bits itself, toggling one on each press of a lock
    // key: Caps gives 2, then Num adds 4 to make 6.
    env.lockModes = nullptr;
    InputModel m(env);
    InputKeyEvent caps;
    caps.qtKey = Qt::Key_CapsLock;
    m.handleKeyEvent(caps);
    QCOMPARE(m.buildLockModes(), 2);
    caps.qtKey = Qt::Key_NumLock;
    m.handleKeyEvent(caps);
    QCOMPARE(m.buildLockModes(), 6);
    caps.kind = InputKeyEvent::Kind::up;  // a release toggles nothing
    m.handleKeyEvent(caps);
    QCOMPARE(m.buildLockModes(), 6);
  }

  void heldModifiersReleasedOnLeave() {
    view_->setFocus();
    key(view_.get(), QEvent::KeyPress, Qt::Key_Shift, 50, {}, Qt::ShiftModifier);
    // Scan code 108 makes this the right Alt, so its release has to come back as 0xE6 and not as
    // the left key's 0xE2.
    key(view_.get(), QEvent::KeyPress, Qt::Key_Alt, 108, {}, Qt::AltModifier);
    QVERIFY(model_->shift && model_->alt);
    rig_->clear();
    QEvent leave(QEvent::Leave);
    // Once the pointer is gone the real key-up may never reach this widget, so the model sends the
    // releases itself. Without them the peer would go on holding Shift and Alt.
    QCoreApplication::sendEvent(view_.get(), &leave);
    const auto calls = rig_->settle("session_handle_ui_key_event");
    QCOMPARE(calls.size(), size_t(2));
    JCMP(calls[0]["args"][2], 0xE1);
    JCMP(calls[0]["args"][4], false);
    JCMP(calls[1]["args"][2], 0xE6);
    JCMP(calls[1]["args"][4], false);
    QVERIFY(model_->toReleaseKeys.empty());
    QVERIFY(!model_->shift && !model_->alt);
    // A later mouse message carries no modifier.
    model_->mouseInputActive.set(true);
    rig_->clear();
    move(view_.get(), QPoint(100, 100));
    const auto m = mouse();
    QVERIFY(!m.empty());
    QVERIFY(m.back().find("shift") == std::string::npos);
  }

  void rightAltPressAndReleaseLeavesNoSlot() {
    InputKeyEvent e;
    e.qtKey = Qt::Key_Alt;
    e.nativeScanCode = 108;
    model_->handleKeyEvent(e);
    // The side is remembered with the key: a right Alt fills the rAlt slot, and its release must
    // empty that same slot, or a later leave would release a key that is no longer down.
    QVERIFY(model_->toReleaseKeys.at(ToReleaseKeys::rAlt).has_value());
    e.kind = InputKeyEvent::Kind::up;
    model_->handleKeyEvent(e);
    QVERIFY(model_->toReleaseKeys.empty());
    QVERIFY(!model_->alt);
  }

  void keysNotSentInViewOnlyCameraOrOtherInputSource_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("view-only") << 0;
    QTest::newRow("camera") << 1;
    QTest::newRow("input source 1") << 2;
  }
  void keysNotSentInViewOnlyCameraOrOtherInputSource() {
    QFETCH(int, which);
    s_->viewOnly = which == 0;
    // Showing the own cursor lets the pointer through in view-only mode, but it must not let keys
    // through; the view-only row depends on this being set.
    s_->showMyCursor = true;
    s_->camera = which == 1;
    s_->inputSourceUi = which != 2;
    InputKeyEvent e;
    e.qtKey = Qt::Key_B;
    QVERIFY(model_->handleKeyEvent(e));  // swallowed all the same
    QVERIFY(rig_->settle("session_handle_ui_key_event").empty());
  }

  void enterTellsTheCoreOnlyForTheCoresOwnCapture() {
    s_->inputSourceUi = false;
    model_->enterOrLeave(true);
    model_->enterOrLeave(false);
    QCOMPARE(rig_->settle("session_enter_or_leave").size(), size_t(2));
    // Both calls are counted in the same gathered journal: entering and leaving are each reported,
    // but the current session is set only once for the pair.
    QCOMPARE(rig_->settle("set_cur_session_id").size(), size_t(1));
    rig_->clear();
    s_->inputSourceUi = true;
    model_->enterOrLeave(true);
    QCOMPARE(rig_->settle("session_enter_or_leave").size(), size_t(0));
  }

  void inputKeyCarriesModifiersAndNeedsPermission() {
    model_->ctrl = true;
    model_->inputKey("VK_BACK");
    // Withdrawing the permission has to stop the second key, so one call is expected for two
    // inputKey() calls.
    s_->keyboard = false;
    model_->inputKey("VK_RETURN");
    const auto calls = rig_->settle("session_input_key");
    QCOMPARE(calls.size(), size_t(1));
    const Json& a = calls[0]["args"];
    JCMP(a[1], "VK_BACK");
    // Called with just a name, inputKey() sends a full press: the press flag is true and down
    // stays false.
    JCMP(a[2], false);  // down
    JCMP(a[3], true);   // press
    JCMP(a[5], true);   // ctrl
  }

  void keyboardModeDefaultsToLegacy() {
    // The model's field changes only when the returned future completes, so each update is awaited
    // before keyboardMode is read.
    auto f = model_->updateKeyboardMode();
    QTRY_VERIFY_WITH_TIMEOUT(f.isReady(), 60000);
    QVERIFY(!model_->keyboardMode.isEmpty());
    // Answers are given as JSON text, hence the inner quotes around the string.
    standin_set_answer("session_get_keyboard_mode", "\"map\"");
    auto g = model_->updateKeyboardMode();
    QTRY_VERIFY_WITH_TIMEOUT(g.isReady(), 60000);
    QCOMPARE(model_->keyboardMode, QString("map"));
  }

  // ---- mouse ----

  void mapping_data() {
    QTest::addColumn<CanvasCoords>("canvas");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QString>("expected");  // move message, empty: none
    auto c = [](InputScrollStyle st, double scale, double x, double y, double sx, double sy, QSizeF size) {
      CanvasCoords k;
      k.scrollStyle = st;
      k.scale = scale;
      k.x = x;
      k.y = y;
      k.scrollX = sx;
      k.scrollY = sy;
      k.size = size;
      return k;
    };
    // Matches the size init() gives the widget; the scroll bar rows need it to know how much of
    // the image is visible.
    const QSizeF view(1000, 700);
    const auto autoS = InputScrollStyle::scrollauto, bar = InputScrollStyle::scrollbar,
               edge = InputScrollStyle::scrolledge;
    // Without scroll bars the canvas offset is taken off, the scale divided out and the display's
    // origin added: (110 - 10) / 0.5 = 200 and (220 - 20) / 0.5 = 400. On display 1 the same
    // pointer gives 1920 + 200 = 2120.
    QTest::newRow("fit, offset canvas, display 0")
        << c(autoS, 0.5, 10, 20, 0, 0, view) << kDisplay0 << "Linux" << QPoint(110, 220)
        << R"({"buttons":"","type":"","x":"200","y":"400"})";
    QTest::newRow("fit, display 1 beside it")
        << c(autoS, 0.5, 10, 20, 0, 0, view) << kDisplay1 << "Linux" << QPoint(110, 220)
        << R"({"buttons":"","type":"","x":"2120","y":"400"})";
    QTest::newRow("fit, both displays")
        << c(autoS, 0.25, 0, 100, 0, 0, view) << kBoth << "Linux" << QPoint(600, 200)
        << R"({"buttons":"","type":"","x":"2400","y":"400"})";
    // The scroll position is a fraction of the whole image, not of the scrollable rest: 0.25 x
    // 1920 + 100 = 580 and 0.5 x 1080 + 50 = 590.
    QTest::newRow("original, scroll bars at a quarter and a half")
        << c(bar, 1, 0, 0, 0.25, 0.5, view) << kDisplay0 << "Linux" << QPoint(100, 50)
        << R"({"buttons":"","type":"","x":"580","y":"590"})";
    QTest::newRow("original, scroll bars, display 1")
        << c(bar, 1, 0, 0, 0.5, 0, view) << kDisplay1 << "Linux" << QPoint(100, 50)
        << R"({"buttons":"","type":"","x":"2660","y":"50"})";
    // The result is cut, not rounded: 0.47916 x 1920 + 999 is just under 1919 and is sent as 1918;
    // vertically 0.35185 x 1080 + 699 is just under 1079 and is sent as 1078.
    QTest::newRow("original, edge scroll, scrolled to the end")
        << c(edge, 1, 0, 0, 0.47916, 0.35185, view) << kDisplay0 << "Linux" << QPoint(999, 699)
        << R"({"buttons":"","type":"","x":"1918","y":"1078"})";
    // At half scale display 1 is 640 x 512 in a 1000 x 700 view, leaving margins of 180 and 94.
    // The pointer maps to 1920 + (200 - 180) / 0.5 = 1960 and (100 - 94) / 0.5 = 12.
    QTest::newRow("scroll bars, image smaller than the view is centred")
        << c(bar, 0.5, 0, 0, 0, 0, view) << kDisplay1 << "Linux" << QPoint(200, 100)
        << R"({"buttons":"","type":"","x":"1960","y":"12"})";
    // A pointer slightly outside is pulled onto the display: 97 - 100 is 3 px short of its left
    // edge and gives 1920. At 6 px, in the next row, the move is dropped.
    QTest::newRow("3 px left of display 1 snaps to its edge")
        << c(autoS, 1, 100, 0, 0, 0, view) << kDisplay1 << "Linux" << QPoint(97, 10)
        << R"({"buttons":"","type":"","x":"1920","y":"10"})";
    QTest::newRow("6 px left is outside")
        << c(autoS, 1, 100, 0, 0, 0, view) << kDisplay1 << "Linux" << QPoint(94, 10) << "";
    // 923 + 1000 = 1923 lies 3 px past the end. It is pulled back to 1919, the last pixel, while a
    // Windows peer gets 1920.
    QTest::newRow("right edge, not Windows")
        << c(autoS, 1, -1000, 0, 0, 0, view) << kDisplay0 << "Linux" << QPoint(923, 10)
        << R"({"buttons":"","type":"","x":"1919","y":"10"})";
    QTest::newRow("right edge, Windows")
        << c(autoS, 1, -1000, 0, 0, 0, view) << kDisplay0 << "Windows" << QPoint(923, 10)
        << R"({"buttons":"","type":"","x":"1920","y":"10"})";
    // At scale 0.5 the view's last pixel, 959, divides to 1918, so without a correction near the
    // edge pixel 1919 could never be reached.
    QTest::newRow("scale below 1 keeps the last pixel reachable")
        << c(autoS, 0.5, 0, 0, 0, 0, QSizeF(960, 540)) << kDisplay0 << "Linux" << QPoint(959, 10)
        << R"({"buttons":"","type":"","x":"1919","y":"20"})";
  }
  void mapping() {
    QFETCH(CanvasCoords, canvas);
    QFETCH(QRectF, rect);
    QFETCH(QString, platform);
    QFETCH(QPoint, pointer);
    QFETCH(QString, expected);
    s_->canvas = canvas;
    s_->rect = rect;
    s_->platform = platform;
    move(view_.get(), pointer);
    const auto m = mouse();
    if (expected.isEmpty()) {
      QVERIFY2(m.empty(), m.empty() ? "" : m[0].c_str());
    } else {
      QCOMPARE(m.size(), size_t(1));
      QCOMPARE(QString::fromStdString(m[0]), expected);
    }
  }

  void pressBeforeAnyMoveIsPrecededByAMove() {
    model_->mouseInputActive.set(true);
    QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    const auto m = mouse();
    // Button messages carry 0,0 instead of a position, so the peer knows where the click belongs
    // only from a move sent ahead of it.
    QCOMPARE(m.size(), size_t(3));
    QCOMPARE(m[0], R"({"buttons":"","type":"","x":"30","y":"40"})");
    QCOMPARE(m[1], R"({"buttons":"left","type":"down","x":"0","y":"0"})");
    QCOMPARE(m[2], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
  }

  void buttonsDragAndModifiers() {
    move(view_.get(), QPoint(10, 10));
    QTest::mousePress(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    // The modifiers in a mouse message come from the model's own fields; the events sent here all
    // say NoModifier.
    model_->ctrl = model_->shift = true;
    move(view_.get(), QPoint(20, 30), Qt::RightButton);
    model_->ctrl = model_->shift = false;
    // The right button comes up; the release is reported by a hover without buttons.
    QMouseEvent hover(QEvent::MouseMove, QPointF(25, 30), view_->mapToGlobal(QPointF(25, 30)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &hover);
    const auto m = mouse();
    // The hover at (25, 30) yields only the missing release and no move of its own, which is why
    // there are four messages and not five.
    QCOMPARE(m.size(), size_t(4));
    QCOMPARE(m[0], R"({"buttons":"","type":"","x":"10","y":"10"})");
    QCOMPARE(m[1], R"({"buttons":"right","type":"down","x":"0","y":"0"})");
    QCOMPARE(m[2], R"({"buttons":"right","type":"","x":"20","y":"30","ctrl":"true","shift":"true"})");
    QCOMPARE(m[3], R"({"buttons":"right","type":"up","x":"0","y":"0"})");
  }

  void onlyALeftReleasePassesFromOutside() {
    s_->canvas.x = 100;  // display 0 starts 100 px into the view
    move(view_.get(), QPoint(150, 10));
    QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    rig_->clear();
    move(view_.get(), QPoint(50, 10), Qt::LeftButton);  // outside: dropped
    // Dropping this release would leave the button held on the peer, so it passes although 50 -
    // 100 puts the pointer 50 px outside the display.
    QTest::mouseRelease(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    auto m = mouse();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
    rig_->clear();
    QTest::mousePress(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseRelease(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 10));
    QVERIFY(mouse().empty());
  }

  void wheel_data() {
    QTest::addColumn<QPoint>("qtAngle");
    QTest::addColumn<QString>("expected");
    // Qt's positive angle is away from the user: the opposite sign of a scroll delta.
    QTest::newRow("down") << QPoint(0, -120) << R"({"type": "wheel", "x": "0", "y": "-1"})";
    QTest::newRow("up") << QPoint(0, 120) << R"({"type": "wheel", "x": "0", "y": "1"})";
    // The axis with the larger absolute value wins and only its sign is sent: 3 beats 2, so (3,
    // -2) becomes x 1, y 0.
    QTest::newRow("horizontal wins") << QPoint(3, -2) << R"({"type": "wheel", "x": "1", "y": "0"})";
    QTest::newRow("tie is vertical") << QPoint(5, 5) << R"({"type": "wheel", "x": "0", "y": "1"})";
  }
  void wheel() {
    QFETCH(QPoint, qtAngle);
    QFETCH(QString, expected);
    model_->shift = true;  // the wheel text carries no modifiers
    ::wheel(view_.get(), qtAngle);
    const auto m = mouse();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(QString::fromStdString(m[0]), expected);
  }

  void viewOnlySendsPointerOnlyWithShowMyCursorAndNeverKeysOrWheel_data() {
    QTest::addColumn<bool>("showMyCursor");
    QTest::newRow("without show-my-cursor") << false;
    QTest::newRow("with show-my-cursor") << true;
  }
  void viewOnlySendsPointerOnlyWithShowMyCursorAndNeverKeysOrWheel() {
    QFETCH(bool, showMyCursor);
    s_->viewOnly = true;
    s_->showMyCursor = showMyCursor;
    move(view_.get(), QPoint(10, 10));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ::wheel(view_.get(), QPoint(0, 120));
    key(view_.get(), QEvent::KeyPress, Qt::Key_A, 38, "a");
    const auto m = mouse();
    // The three are the move, the press and the release of the click; the wheel notch adds none.
    QCOMPARE(m.size(), size_t(showMyCursor ? 3 : 0));
    for (const auto& t : m) QVERIFY(t.find("wheel") == std::string::npos);
    QVERIFY(rig_->settle("session_handle_ui_key_event").empty());
  }

  void cameraSessionSendsNothing() {
    s_->camera = true;
    move(view_.get(), QPoint(10, 10));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ::wheel(view_.get(), QPoint(0, 120));
    key(view_.get(), QEvent::KeyPress, Qt::Key_A, 38, "a");
    model_->moveMouse(1, 2);
    model_->tap(MouseButtons::left);
    model_->scroll(1);
    model_->inputKey("VK_A");
    model_->onPointerPanZoomUpdate(QPointF(0, 30), 1.0);
    model_->onPointerPanZoomEnd(QPointF());
    model_->handlePointerEvent("pan_start", QPointF(1, 1));
    // Gathers everything into rig_->calls for the loop below, which looks at all recorded calls at
    // once; the returned list is not needed.
    rig_->settle("");
    for (const auto& c : rig_->calls) {
      const std::string n = c["call"];
      QVERIFY2(n != "session_send_mouse" && n != "session_send_pointer" && n != "session_input_key" &&
                   n != "session_handle_ui_key_event",
               n.c_str());
    }
  }

  void peerControlProtection() {
    model_->mouseInputActive.set(true);
    // The peer's own user moved just now. Local moves are held back for a second after that, and
    // 500 ms later this one is still dropped.
    s_->lastPeerMouse = s_->now;
    s_->now = s_->now.addMSecs(500);
    move(view_.get(), QPoint(100, 100));
    QVERIFY(mouse().empty());
    s_->now = s_->now.addMSecs(600);  // more than a second after the peer's move
    // The time is up at 1100 ms, but a small nudge must not take the pointer away from the peer's
    // user; control returns with the move to 125 below.
    move(view_.get(), QPoint(112, 100));
    QVERIFY(mouse().empty());  // 12 px still dropped
    move(view_.get(), QPoint(125, 100));
    QCOMPARE(mouse().size(), size_t(1));
  }

  void onExitPutsThePointerOnTheNearestEdge() {
    // Of the four edges of display 0 the right one is nearest, 20 px away, so x becomes the last
    // pixel, 1919, and y is kept.
    model_->tryMoveEdgeOnExit(QPointF(1900, 300));
    const auto m = mouse();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0], R"({"buttons":"","type":"","x":"1919","y":"300"})");
  }

  void dragContinuesIntoTheNeighbourWindow() {
    Session s;
    InputEnv env = envFor(*rig_, s, id_);
    env.fetchRemoteWindows = [] {
      RemoteWindowCoords other;
      // The neighbour begins where this window's 1000 px end and shows display 1 unscaled, so a
      // point there is its distance into that window plus 1920.
      other.windowRect = QRectF(1000, 0, 800, 600);
      other.canvas.scale = 1;
      other.canvas.x = 0;
      other.remoteRect = kDisplay1;
      using R = std::optional<std::pair<QRectF, std::vector<RemoteWindowCoords>>>;
      return Future<R>::ready(R(std::make_pair(QRectF(0, 0, 1000, 700), std::vector{other})));
    };
    InputModel m(env);
    QWidget v;
    v.resize(1000, 700);
    new InputRegion(&v, &m);
    move(&v, QPoint(500, 300));
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
    move(&v, QPoint(510, 300), Qt::LeftButton);  // the first move of the press asks for the others
    QTRY_COMPARE_WITH_TIMEOUT(m.remoteWindowCoords.size(), size_t(1), 60000);
    rig_->clear();
    // A held button keeps the moves coming to the first widget even outside it. x 1100 is 100 px
    // into the neighbour, so the peer gets 1920 + 100 = 2020.
    QMouseEvent e(QEvent::MouseMove, QPointF(1100, 50), v.mapToGlobal(QPointF(1100, 50)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &e);
    const auto sent = mouse();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0], R"({"buttons":"left","type":"","x":"2020","y":"50"})");
  }

  void coordsJson() {
    RemoteWindowCoords r;
    r.windowRect = QRectF(10, 20, 300, 200);
    r.canvas.scrollStyle = InputScrollStyle::scrolledge;
    r.remoteRect = kDisplay1;
    const auto j = r.toJson();
    // The comparison is on the text, so it fixes the order of the keys and the decimal form of the
    // numbers as well as the values.
    QCOMPARE(QString::fromStdString(j["canvas"].dump()),
             R"({"x":0.0,"y":0.0,"scale":1.0,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"scrolledge","size":{"w":-1.0,"h":-1.0}})");
    const auto back = RemoteWindowCoords::fromJson(Json::parse(j.dump()));
    QCOMPARE(back.windowRect, r.windowRect);
    QCOMPARE(back.remoteRect, r.remoteRect);
    // An unknown style name falls back to scrollauto and absent numbers are accepted, but an
    // absent scrollStyle throws.
    QCOMPARE(CanvasCoords::fromJson(Json::parse(R"({"scrollStyle":"nope"})")).scrollStyle,
             InputScrollStyle::scrollauto);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, CanvasCoords::fromJson(Json::parse(R"({"x":1})")));
  }

  // ---- trackpad ----

  void trackpad_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("mouseExpected");
    QTest::addColumn<QString>("pointerExpected");
    QTest::newRow("Windows") << "Windows" << R"({"type": "trackpad", "x": "0", "y": "1"})"
                             << R"({"k":"touch","v":{"t":"scale","v":12}}|{"k":"touch","v":{"t":"scale","v":0}})";
    QTest::newRow("Android") << "Android" << ""
                             << R"({"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":100}}}|)"
                                R"({"k":"touch","v":{"t":"pan_update","v":{"x":0,"y":1}}}|)"
                                R"({"k":"touch","v":{"t":"pan_end","v":{"x":100,"y":100}}})";
  }
  void trackpad() {
    QFETCH(QString, platform);
    QFETCH(QString, mouseExpected);
    QFETCH(QString, pointerExpected);
    s_->platform = platform;
    model_->onPointerPanZoomStart(QPointF(100, 100));
    // The scale is counted from the start of the gesture: going from 1.0 to 1.0125 sends 12, and
    // the two updates that repeat 1.0125 send no further scale. The closing 0 comes from the end
    // call.
    model_->onPointerPanZoomUpdate(QPointF(), 1.0125);   // a pinch (not on Android)
    // A movement below one unit still becomes a step of 1 on its stronger axis: (0.05, 0.3) is
    // sent as x 0, y 1.
    model_->onPointerPanZoomUpdate(QPointF(0.05, 0.3), 1.0125);
    model_->onPointerPanZoomUpdate(QPointF(0.05, 0.3), 1.0125);  // Android: the unit step again
    model_->onPointerPanZoomEnd(QPointF(100, 100));
    QStringList p;
    for (const auto& t : msgs(rig_->settle("session_send_pointer"))) p << QString::fromStdString(t);
    QStringList m;
    for (const auto& t : mouse()) m << QString::fromStdString(t);
    if (platform == "Windows") {
      QCOMPARE(m, QStringList({mouseExpected, mouseExpected}));
      QCOMPARE(p.join('|'), pointerExpected);
    } else {
      QVERIFY(m.isEmpty());
      QStringList exp = pointerExpected.split('|');
      // The expected text lists the pan update once; the two equal updates send it twice, so it is
      // doubled here.
      exp.insert(2, exp[1]);
      QCOMPARE(p, exp);
    }
  }

  void trackpadScrollPhasesArePans() {
    s_->platform = "Windows";
    auto phase = [&](Qt::ScrollPhase ph, QPoint px) {
      QWheelEvent e(QPointF(50, 50), view_->mapToGlobal(QPointF(50, 50)), px, px, Qt::NoButton, Qt::NoModifier, ph,
                    false);
      QCoreApplication::sendEvent(view_.get(), &e);
    };
    phase(Qt::ScrollBegin, QPoint());
    phase(Qt::ScrollUpdate, QPoint(0, 4));
    phase(Qt::ScrollMomentum, QPoint(0, 40));
    phase(Qt::ScrollEnd, QPoint());
    const auto m = mouse();
    QVERIFY(!m.empty());
    QCOMPARE(m[0], R"({"type": "trackpad", "x": "0", "y": "10"})");  // 4 x 2.5 for Windows
    QVERIFY(model_->flinging);  // 10 is past the Windows threshold of 5
    QVERIFY(msgs(rig_->settle("session_send_pointer")).size() == 1);  // the closing scale 0
  }

  void linuxTrackpadCarriesFractions() {
    s_->platform = "Linux";
    std::vector<int> at;
    for (int i = 1; i <= 50; ++i) {
      // Clearing for each update shows which one produced a message; the fraction carried over
      // lives in the model and is untouched by it.
      rig_->clear();
      model_->onPointerPanZoomUpdate(QPointF(0, 1.0), 1.0);
      if (!mouse().empty()) at.push_back(i);
    }
    // The gaps of 17, 17 and 16 fit a step of 0.06 per update: 17 x 0.06 = 1.02 sends 1 and keeps
    // 0.02, the next 17 leave 0.04, and then 16 x 0.06 + 0.04 reaches 1 again. Losing the
    // remainder would make all gaps 17.
    QCOMPARE(at, (std::vector<int>{17, 34, 50}));
  }

  void flingDecaysAndStops() {
    s_->platform = "Mac OS";
    model_->onPointerPanZoomUpdate(QPointF(40, 0), 1.0);
    // Drops the message of the update itself, so index 0 is the first step of the fling.
    rig_->clear();
    model_->onPointerPanZoomEnd(QPointF());
    QTRY_VERIFY_WITH_TIMEOUT(!model_->flinging, 30000);
    const auto m = mouse();
    QVERIFY(m.size() > 10);
    // The values fit a decay of 0.97 per step with the fraction cut off when sending: 40 gives
    // 38.8, 37.6 and 36.5, sent as 38, 37 and 36. The last message still moves by 1; no zero step
    // follows.
    QCOMPARE(m[0], R"({"type": "trackpad", "x": "38", "y": "0"})");
    QCOMPARE(m[1], R"({"type": "trackpad", "x": "37", "y": "0"})");
    QCOMPARE(m[2], R"({"type": "trackpad", "x": "36", "y": "0"})");
    QCOMPARE(m.back(), R"({"type": "trackpad", "x": "1", "y": "0"})");
  }

  void smallLastDeltaStartsNoFling() {
    // The last delta before the end decides: 2 is too small for a fling on this Linux peer, 3 is
    // enough.
    model_->onPointerPanZoomUpdate(QPointF(2, 0), 1.0);
    model_->onPointerPanZoomEnd(QPointF());
    QVERIFY(!model_->flinging);
    model_->onPointerPanZoomUpdate(QPointF(3, 0), 1.0);
    model_->onPointerPanZoomEnd(QPointF());
    QVERIFY(model_->flinging);
    model_->enterOrLeave(false);  // leaving the image stops it
    rig_->clear();
    // The fling runs on the event loop, so the wait must keep that loop going for a leftover step
    // to show up.
    QTest::qWait(100);
    QVERIFY(mouse().empty());
  }

  void trackpadSpeedBounds() {
    model_->setTrackpadSpeed(5);
    QCOMPARE(model_->trackpadSpeed, 100);
    model_->setTrackpadSpeed(2000);
    QCOMPARE(model_->trackpadSpeed, 100);
    // The speed is a percentage and the factor is the speed divided by 100. 250 lies within the
    // bounds, unlike the 5 and 2000 above, which both end at 100.
    model_->setTrackpadSpeed(250);
    QCOMPARE(model_->trackpadSpeedFactor, 2.5);
  }

  void mobileKeys() {
    s_->platform = "Android";
    model_->onMobileHome();
    // Press and release do not both have to be there when the call returns, so the count is
    // polled; the polling also runs the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(mouse().size(), size_t(2), 60000);
    QCOMPARE(mouse()[0], R"({"type":"down","buttons":"wheel"})");
    rig_->clear();
    model_->onMobileBack();  // unknown version: the back button
    QTRY_COMPARE_WITH_TIMEOUT(mouse().size(), size_t(2), 60000);
    QCOMPARE(mouse()[1], R"({"type":"up","buttons":"back"})");
    rig_->clear();
    model_->onMobilePower();
    QTRY_COMPARE_WITH_TIMEOUT(rig_->settle("session_handle_ui_key_event").size(), size_t(2), 60000);
    const auto k = rig_->settle("session_handle_ui_key_event");
    // 102 is 0x66, the power key on the HID keyboard page, so this goes out as a key and not as a
    // mouse button like Home and Back.
    JCMP(k[0]["args"][2], 102);
    JCMP(k[0]["args"][4], true);
    JCMP(k[1]["args"][4], false);
  }
};

QTEST_MAIN(TestInputModel)
#include "tst_input_model.moc"
