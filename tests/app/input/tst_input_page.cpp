// The remote page's image view with the stand-in peer: the pointer and keys over the
// picture reach the core as the peer's coordinates and key events.
#include <QTest>

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "bridge/kestrune_impl.h"
#include "models/input_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "platform/texture_targets.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "host_services_impl.h"
#include "standin_control.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

class TestInputPage : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  json calls_ = json::array();

  std::vector<std::string> sent(const QString& sid, const std::string& name, int arg = 1) {
    char* text = standin_journal_take();
    for (auto& e : json::parse(text)) calls_.push_back(e);
    standin_free(text);
    std::vector<std::string> out;
    for (const auto& e : calls_)
      if (e["call"] == name && e["args"][0] == sid.toStdString()) out.push_back(e["args"][arg].is_string() ? e["args"][arg].get<std::string>() : e["args"][arg].dump());
    return out;
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  void pointerAndKeysOverThePicture() {
    standin_set_answer("session_get_view_style", "\"original\"");
    standin_set_answer("session_get_scroll_style", "\"scrollbar\"");
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    RemotePage page(s, "123456789", {});
    page.resize(1000, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= 3; }, 60000));
    QVERIFY(page.inputModel());
    const QString sid = page.ffi().sessionId.toString(QUuid::WithoutBraces);
    ImageView* view = page.imageView();
    QVERIFY(QTest::qWaitFor([&] { return view->scrollBarLayout(); }, 60000));
    // The first picture re-sent the pointer's last place with its view style, then put the
    // peer's pointer on the display's corner; what follows is ours.
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000));
    QCOMPARE(sent(sid, "session_send_mouse").back(), std::string(R"({"x":"0","y":"0"})"));
    const size_t first = sent(sid, "session_send_mouse").size();
    QMouseEvent hover(QEvent::MouseMove, QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &hover);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    auto m = sent(sid, "session_send_mouse");
    QVERIFY(m.size() >= first + 3);
    QCOMPARE(m[first], std::string("{\"buttons\":\"\",\"type\":\"\",\"x\":\"100\",\"y\":\"50\"}"));
    QCOMPARE(m[first + 1], std::string("{\"buttons\":\"left\",\"type\":\"down\",\"x\":\"0\",\"y\":\"0\"}"));
    QCOMPARE(m[first + 2], std::string("{\"buttons\":\"left\",\"type\":\"up\",\"x\":\"0\",\"y\":\"0\"}"));
    // The peer draws its dot where our pointer went.
    QMouseEvent there(QEvent::MouseMove, QPointF(400, 300), view->mapToGlobal(QPointF(400, 300)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &there);
    QImage shot;
    QVERIFY(QTest::qWaitFor([&] {
      shot = page.grab().toImage();
      const QColor c = shot.pixelColor(400, 300);
      return c.green() == 220 && c.red() + c.blue() == 255 && shot.pixelColor(410, 300).green() != 220;
    }, 60000));
    shot.save(QStringLiteral(KESTRUNE_BINARY_DIR) + "/input_page_dot.png");
    QTest::keyClick(view, Qt::Key_A, Qt::NoModifier);
    const auto k = sent(sid, "session_handle_ui_key_event", 2);
    QCOMPARE(k.size(), size_t(2));
    QCOMPARE(k[0], std::string("4"));
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The keyboard menu's switch in a live page: the window's capture grabs the pointer,
  // movements reach the peer as relative moves, buttons as plain presses, and Super+G,
  // the session's "exit_relative_mouse_mode" and a withdrawn keyboard permission end it.
  void relativeMouseThroughTheWindowsCapture() {
    standin_set_answer("session_get_trackpad_speed", "250");
    standin_set_answer("session_get_keyboard_mode", "\"map\"");
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    RemotePage page(s, "555000001", {});  // a Windows peer (test scenario)
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= 1; }, 60000));
    InputModel* input = page.inputModel();
    // Session start and peer information reached the model through the session's hooks.
    QTRY_COMPARE_WITH_TIMEOUT(input->trackpadSpeed, 250, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(input->keyboardMode, QStringLiteral("map"), 60000);
    const QString sid = page.ffi().sessionId.toString(QUuid::WithoutBraces);
    ImageView* view = page.imageView();
    const QPoint centre = view->mapToGlobal(view->rect().center());
    auto relative = [&] {
      std::vector<std::string> out;
      for (const auto& m : sent(sid, "session_send_mouse"))
        if (m.find("relative") != std::string::npos || m.find("\"type\":\"down\"") != std::string::npos ||
            m.find("\"type\":\"up\"") != std::string::npos)
          out.push_back(m);
      return out;
    };
    auto switchOn = [&] {
      calls_ = json::array();
      sent(sid, "");
      calls_ = json::array();
      // The capture counts from where the pointer is.
      QCursor::setPos(centre);
      QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, 60000);
      input->setRelativeMouseMode(true);
      QTRY_VERIFY_WITH_TIMEOUT(input->relativeMouseMode.get(), 60000);
      QCOMPARE(QWidget::mouseGrabber(), static_cast<QWidget*>(view));
      QVERIFY(QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor);
    };
    switchOn();
    QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(1), 60000);
    QCOMPARE(relative()[0], std::string(R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"));
    // Moves are reported as they come; a pointer a quarter of the view (125) off the
    // centre is put back there, and that warp is no movement.
    QCursor::setPos(centre + QPoint(7, -3));
    QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(2), 60000);
    QCOMPARE(relative()[1], std::string(R"({"type":"move_relative","x":"7","y":"-3"})"));
    QCOMPARE(QCursor::pos(), centre + QPoint(7, -3));
    QCursor::setPos(centre + QPoint(150, 3));
    QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(3), 60000);
    QCOMPARE(relative()[2], std::string(R"({"type":"move_relative","x":"143","y":"6"})"));
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, 60000);
    // Moves queued before the first is seen add up to the way the pointer went, not more.
    QCursor::setPos(centre + QPoint(100, 0));
    QCursor::setPos(centre + QPoint(140, 0));
    auto sumX = [&] {
      int x = 0;
      const auto r = relative();
      for (size_t i = 3; i < r.size(); ++i) x += std::stoi(json::parse(r[i])["x"].get<std::string>());
      return x;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sumX(), 140, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, 60000);
    QCOMPARE(sumX(), 140);
    QCursor::setPos(centre);  // no movement: nothing is sent
    int seen = static_cast<int>(relative().size());
    if (QGuiApplication::platformName() == "xcb" && !QStandardPaths::findExecutable("xdotool").isEmpty()) {
      // A movement of the real pointer device (XTest) under the X server's grab.
      QProcess::execute("xdotool", {"mousemove_relative", "--", "5", "4"});
      QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(seen + 1), 60000);
      QCOMPARE(relative()[seen], std::string(R"({"type":"move_relative","x":"5","y":"4"})"));
      QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre + QPoint(5, 4), 60000);
      seen += 1;
      qInfo("pointer moved through XTest under the grab");
    }
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(seen + 2), 60000);
    QCOMPARE(relative()[seen], std::string(R"({"type":"down","buttons":"left"})"));
    QCOMPARE(relative()[seen + 1], std::string(R"({"type":"up","buttons":"left"})"));
    // Super+G.
    QTest::keyClick(view, Qt::Key_G, Qt::MetaModifier);
    QVERIFY(!input->relativeMouseMode.get());
    QTRY_COMPARE_WITH_TIMEOUT(relative().size(), size_t(seen + 3), 60000);
    // Super is still held when the marker goes, and every mouse message carries it.
    QCOMPARE(relative()[seen + 2], std::string(R"({"relative_mouse_mode":"0","command":"true"})"));
    QVERIFY(!QWidget::mouseGrabber());
    QVERIFY(!QGuiApplication::overrideCursor());
    // The press of G stayed here; its release goes on, as every key-up does.
    const auto usages = sent(sid, "session_handle_ui_key_event", 2), downs = sent(sid, "session_handle_ui_key_event", 4);
    std::vector<std::string> g;
    for (size_t i = 0; i < usages.size(); ++i)
      if (usages[i] == "10") g.push_back(downs[i]);
    QCOMPARE(g, std::vector<std::string>{"false"});

    // The session's event ends it with the modifiers released on the peer.
    switchOn();
    standin_emit_session(sid.toUtf8().constData(), R"({"name":"exit_relative_mouse_mode"})");
    QTRY_VERIFY_WITH_TIMEOUT(!input->relativeMouseMode.get(), 60000);
    QVERIFY(!QWidget::mouseGrabber());
    std::vector<std::string> released;
    for (const auto& k : sent(sid, "session_input_key")) released.push_back(k);
    QCOMPARE(released, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                                 "Meta_L", "Meta_R"}));

    // A withdrawn keyboard permission ends it too.
    switchOn();
    standin_emit_session(sid.toUtf8().constData(), R"({"name":"permission","keyboard":"false"})");
    QTRY_VERIFY_WITH_TIMEOUT(!input->relativeMouseMode.get(), 60000);
    QVERIFY(!QWidget::mouseGrabber());
    standin_emit_session(sid.toUtf8().constData(), R"({"name":"permission","keyboard":"true"})");
    QTRY_VERIFY_WITH_TIMEOUT(page.ffi().ffiModel->keyboard(), 60000);

    // A hidden page (its tab left) cannot hold the pointer: the mode ends.
    switchOn();
    page.hide();
    QTRY_VERIFY_WITH_TIMEOUT(!input->relativeMouseMode.get(), 60000);
    QVERIFY(!QWidget::mouseGrabber());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // Closing the page in the mode lets the pointer go.
    switchOn();
    auto done = page.closeSession();
    QVERIFY(!input->relativeMouseMode.get());
    QVERIFY(!QWidget::mouseGrabber());
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    standin_clear_answer("session_get_trackpad_speed");
    standin_clear_answer("session_get_keyboard_mode");
  }

  // A page inside a window: the window's input source decides who sends the keys, and the
  // window's per-peer map follows the pointer-lock mode until the session closes.
  void pageInAWindow() {
    standin_clear_answer("main_get_input_source");
    HostServicesImpl host;
    QWidget* shell = host.hub().createFirstWindow(0);
    AppInstance app(host, {});
    app.setSymbolLookup(processSymbols());
    auto bound = app.platformFFI().init("remote");
    QTRY_VERIFY_WITH_TIMEOUT(bound.isReady() && app.platformFFI().isBound(), 60000);
    app.attachWindow(0);
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    auto* page = new RemotePage(s, "555000001", {}, std::nullopt, shell);
    page->setGeometry(0, 0, 800, 500);
    shell->resize(800, 500);
    shell->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell));
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().imageModel->framesShown() >= 1; }, 60000));
    const QString sid = page->ffi().sessionId.toString(QUuid::WithoutBraces);
    ImageView* view = page->imageView();
    // A fresh start takes the keys in the window (source 2): typing reaches the peer.
    QCOMPARE(page->dialogs().inputSource(false), QStringLiteral("Input source 2"));
    QTest::keyClick(view, Qt::Key_A);
    QTRY_COMPARE_WITH_TIMEOUT(sent(sid, "session_handle_ui_key_event", 2), (std::vector<std::string>{"4", "4"}),
                              60000);
    auto ups = [&] {
      size_t n = 0;
      for (const auto& m : sent(sid, "session_send_mouse"))
        if (m.find("\"up\"") != std::string::npos) ++n;
      return n;
    };
    // Source 1, as the keyboard menu sets it: the core is told of the pointer over the
    // picture and takes the keys itself (the stand-in has no capture: they reach nobody).
    auto set = app.stateGlobal().setInputSource(page->ffi().sessionId, "Input source 1");
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);
    QCOMPARE(page->dialogs().inputSource(false), QStringLiteral("Input source 1"));
    QEnterEvent enter(QPointF(100, 50), QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)));
    QCoreApplication::sendEvent(view, &enter);
    QTRY_VERIFY_WITH_TIMEOUT(!sent(sid, "session_enter_or_leave").empty(), 60000);
    QCOMPARE(sent(sid, "session_enter_or_leave").front(), std::string("true"));
    QTest::keyClick(view, Qt::Key_A);
    QMouseEvent hover(QEvent::MouseMove, QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &hover);
    const size_t before = ups();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    QTRY_VERIFY_WITH_TIMEOUT(ups() > before, 60000);  // the click after the key arrived
    QCOMPARE(sent(sid, "session_handle_ui_key_event").size(), size_t(2));

    // The per-peer map of the pointer-lock mode.
    auto& map = app.stateGlobal().relativeMouseModeState;
    page->inputModel()->setRelativeMouseMode(true);
    QTRY_VERIFY_WITH_TIMEOUT(map.value("555000001", false), 60000);
    page->inputModel()->setRelativeMouseMode(false);
    QVERIFY(map.contains("555000001") && !map.value("555000001", true));
    page->inputModel()->setRelativeMouseMode(true);
    QTRY_VERIFY_WITH_TIMEOUT(map.value("555000001", false), 60000);
    auto done = page->closeSession();
    QVERIFY(!map.contains("555000001"));
    QVERIFY(!QWidget::mouseGrabber());
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    auto back = app.stateGlobal().setInputSource(QUuid(), "Input source 2");
    QTRY_VERIFY_WITH_TIMEOUT(back.isReady(), 60000);
    delete page;
  }
};

QTEST_MAIN(TestInputPage)
#include "tst_input_page.moc"
