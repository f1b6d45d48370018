// The remote-desktop and camera pages as the host opens them (real host services, the main
// window and a session window in this process, the stand-in core): one row per way the
// page connects its models to the window, the session and the user, each checked by what
// reaches the core or what the page shows. A row fails when its hook is left unset.
#include <QtTest>

#include <QLineEdit>
#include <QMenu>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
#include "host_services_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "session/image_view.h"
#include "session/relative_mouse_model.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/toolbar_items.h"
#include "session/toolbar/toolbar_menus.h"
#include "session/toolbar/toolbar_session.h"
#include "session_fixture.h"
#include "standin_control.h"
#include "startup/startup.h"
#include "windows/instance_windows.h"
#include "windows/multi_window_manager.h"
#include "windows/tab_window.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// How long anything may take to show; shorter for quick runs that expect failures.
const int kWait = qEnvironmentVariableIntValue("KR_PAGE_HOOKS_WAIT_MS") > 0
                      ? qEnvironmentVariableIntValue("KR_PAGE_HOOKS_WAIT_MS")
                      : 60000;

// One open page and what the test reads of it.
struct Rig {
  AppInstance* main = nullptr;
  AppInstance* window = nullptr;
  RemotePage* page = nullptr;
  QString peer, sid;
  test::Journal* journal = nullptr;

  FFI& ffi() const { return page->ffi(); }
  ImageView* view() const { return page->imageView(); }
  CanvasModel* canvas() const { return page->sessionView()->canvas; }
  CursorModel* cursor() const { return page->sessionView()->cursor; }
  InputModel* input() const { return page->inputModel(); }
  toolbar::RemoteToolbar* bar() const { return page->findChild<toolbar::RemoteToolbar*>("remoteToolbar"); }
  Registry& registry() const { return window->registry(); }

  // The core's calls of this session by name, the argument at `arg` (texts as they are).
  std::vector<std::string> sent(const std::string& name, size_t arg = 1) const {
    std::vector<std::string> out;
    for (const auto& c : journal->of(sid, name))
      if (c["args"].size() > arg)
        out.push_back(c["args"][arg].is_string() ? c["args"][arg].get<std::string>() : c["args"][arg].dump());
    return out;
  }
  // The pointer moves sent so far ({"buttons":"","type":"",...} and the cursor model's {"x","y"}).
  std::vector<json> moves() const {
    std::vector<json> out;
    for (const auto& t : sent("session_send_mouse")) {
      auto j = json::parse(t);
      if (!j.contains("type") || j["type"] == "") out.push_back(j);
    }
    return out;
  }
  void peerSends(const json& event) const {
    QCOMPARE(standin_emit_session(sid.toUtf8().constData(), event.dump().c_str()), 1);
  }
  // A plain hover of the mouse over the picture, in the view's own pixels.
  void hover(QPointF at) const { QTest::mouseMove(view(), at.toPoint()); }
  // Settles what the core has been told: a call of our own behind everything before it.
  void settle() const { (void)ffi().bridge().mainGetOptionSync("page-hooks-marker"); }
};

// Near the right edge of the picture but clear of the window's 5-pixel resize grip.
constexpr int kInsideGrip = 8;

using RowFn = std::function<bool(Rig&)>;
struct Row {
  const char* hook;
  const char* peer;
  bool camera;
  RowFn run;
};

bool waitFor(const std::function<bool()>& fn) { return QTest::qWaitFor(fn, kWait); }

// The view's middle and a point near one of its edges.
QPointF middle(const Rig& r) { return QRectF(r.view()->rect()).center(); }

// Sets the session's view style and applies it as the display menu does.
bool applyViewStyle(Rig& r, const QString& style) {
  const QUuid sid = r.ffi().sessionId;
  auto set = r.ffi().bridge().sessionSetViewStyle(sid, style);
  if (!waitFor([&] { return set.isReady(); })) return false;
  auto done = r.canvas()->updateViewStyle();
  return waitFor([&] { return done.isReady() && r.canvas()->viewStyle().style == style; });
}

// The peer moves its own pointer until the cursor model holds local control for it (the
// moves of the connection's first two seconds never do).
bool peerTakesThePointer(Rig& r) {
  int n = 0;
  return waitFor([&] {
    if (r.cursor()->lastPeerMouse().msecsTo(QDateTime::currentDateTimeUtc()) < 1000) return true;
    const double before = r.cursor()->x();
    const QString x = QString::number(200 + (++n % 2) * 10);
    r.peerSends({{"name", "cursor_position"}, {"x", x.toStdString()}, {"y", "200"}});
    (void)QTest::qWaitFor([&] { return r.cursor()->x() != before; }, kWait);
    return false;
  });
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Canvas model: the local pointer takes the picture back after the peer moved its own.
      {"canvas setRemoteCursorMoved", "883000001", false,
       [](Rig& r) {
         auto moved = RemoteCursorMovedState::find(r.registry(), r.peer);
         r.peerSends({{"name", "cursor_position"}, {"x", "300"}, {"y", "300"}});
         if (!waitFor([&] { return moved->get(); })) return false;
         r.hover(middle(r));
         r.hover(middle(r) + QPointF(40, 20));
         return waitFor([&] { return !moved->get(); }) && r.view()->pointerShape() &&
                r.view()->pointerShape()->shape() != Qt::BlankCursor;
       }},
      // Canvas model: a new view style sends the pointer's last place again.
      {"canvas refreshMousePos", "883000002", false,
       [](Rig& r) {
         r.hover(QPointF(120, 90));
         if (!waitFor([&] { return !r.moves().empty(); })) return false;
         const size_t before = r.moves().size();
         if (!applyViewStyle(r, "original")) return false;
         r.settle();
         return waitFor([&] { return r.moves().size() > before; });
       }},
      // Canvas model: edge scroll has the main window push the system pointer back.
      {"canvas bumpMouse", "883000003", false,
       [](Rig& r) {
         r.window->shell()->resize(700, 460);
         auto set = r.ffi().bridge().sessionSetScrollStyle(r.ffi().sessionId, "scrolledge");
         if (!waitFor([&] { return set.isReady(); }) || !applyViewStyle(r, "original")) return false;
         auto scroll = r.canvas()->updateScrollStyle();
         if (!waitFor([&] { return scroll.isReady() && r.view()->scrollBarLayout(); })) return false;
         QScrollBar* bar = r.view()->horizontalBar();
         QTest::mouseMove(r.window->shell(), QPoint(5, 5));
         r.hover(middle(r));
         const bool scrolled = waitFor([&] {
           r.hover(QPointF(r.view()->width() - 30, r.view()->height() / 2.0));
           return bar->value() > 0;
         });
         return scrolled && r.canvas()->bumpMouseIsWorking() && !r.canvas()->edgeScrollFallback()->isRunning();
       }},
      // Image view: a peer that draws its cursor into the video gets no second one.
      {"image view setCursorEmbedded", "882000002", false,
       [](Rig& r) {
         ShowRemoteCursorState::find(r.registry(), r.peer)->set(true);
         r.hover(middle(r));
         if (!waitFor([&] { return r.view()->cursorOverImage(); })) return false;
         r.peerSends({{"name", "cursor_position"}, {"x", "300"}, {"y", "300"}});
         if (!waitFor([&] { return RemoteCursorMovedState::find(r.registry(), r.peer)->get(); })) return false;
         return r.view()->pointerShape() && r.view()->pointerShape()->shape() == Qt::BlankCursor &&
                !r.view()->cursorOrigin();
       }},
      // The picture takes the keyboard when the pointer enters it: keys go to the peer.
      {"focus to the picture on pointer enter", "883000004", false,
       [](Rig& r) {
         QWidget* tabs = r.window->shell()->findChild<TabWindow*>();
         tabs->setFocus();
         QTest::mouseMove(r.window->shell(), QPoint(5, 5));
         if (r.view()->hasFocus()) return false;
         r.hover(middle(r));
         if (!waitFor([&] { return r.view()->hasFocus(); })) return false;
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
         r.settle();
         return waitFor([&] {
           const auto keys = r.sent("session_handle_ui_key_event", 2);
           return !keys.empty() && keys.front() == "4";
         });
       }},
      // The remote pointer goes to the edge where the local one left the picture.
      {"tryMoveEdgeOnExit", "883000005", false,
       [](Rig& r) {
         if (!applyViewStyle(r, "adaptive")) return false;
         r.hover(middle(r));
         r.hover(QPointF(r.view()->width() - kInsideGrip, r.view()->height() / 2.0));
         if (!waitFor([&] { return !r.moves().empty(); })) return false;
         // Out over the tab bar, as a quick pointer leaves.
         QTest::mouseMove(r.window->shell(), QPoint(r.window->shell()->width() / 2, 2));
         r.settle();
         return waitFor([&] {
           const auto m = r.moves();
           return !m.empty() && m.back().value("x", "") == "1279";
         });
       }},
      // No toolbar while the pointer is locked to the picture.
      {"toolbar hidden in relative mouse mode", "882000001", false,
       [](Rig& r) {
         auto* bar = r.bar();
         if (!bar || !waitFor([&] { return bar->handle()->isVisible(); })) return false;
         r.input()->setRelativeMouseMode(true);
         if (!waitFor([&] { return r.input()->relativeMouseMode.get(); })) return false;
         const bool hidden = !bar->handle()->isVisible() && !bar->rowArea()->isVisible();
         r.input()->setRelativeMouseMode(false);
         return hidden && waitFor([&] { return bar->handle()->isVisible(); });
       }},
      // Peer control: held one second from the peer's own move, then until a jump of 12.
      {"peer-control protection from the peer's move time", "883000006", false,
       [](Rig& r) {
         r.hover(middle(r));
         if (!waitFor([&] { return !r.moves().empty(); }) || !peerTakesThePointer(r)) return false;
         const QDateTime peerMoved = r.cursor()->lastPeerMouse();
         r.settle();
         const size_t before = r.moves().size();
         r.hover(middle(r) + QPointF(60, 0));  // within the second: dropped
         r.hover(middle(r) + QPointF(120, 0));
         r.settle();
         if (r.moves().size() != before) return false;
         // A second after the peer's move (not after ours): a step of 5 is still held, a jump is not.
         if (!waitFor([&] { return peerMoved.msecsTo(QDateTime::currentDateTimeUtc()) > 1000; })) return false;
         r.hover(middle(r) + QPointF(125, 0));
         r.settle();
         if (r.moves().size() != before) return false;
         r.hover(middle(r) + QPointF(200, 0));
         r.settle();
         return waitFor([&] { return r.moves().size() == before + 1; });
       }},
      // Camera: the picture follows the pointer in scroll-auto; nothing is sent.
      {"camera scroll-auto follows the pointer", "883000007", true,
       [](Rig& r) {
         r.window->shell()->resize(700, 460);
         if (!applyViewStyle(r, "original")) return false;
         if (!waitFor([&] { return r.canvas()->imageOverflow.get(); })) return false;
         const double x0 = r.canvas()->x();
         r.hover(middle(r));
         const bool followed = waitFor([&] {
           r.hover(QPointF(r.view()->width() - kInsideGrip, middle(r).y()));
           return r.canvas()->x() < x0 - 100;
         });
         r.settle();
         if (!followed) qWarning() << "camera" << x0 << r.canvas()->x() << int(r.canvas()->scrollStyle()) << r.view()->size();
         return followed && r.sent("session_send_mouse").empty();
       }},
      // The canvas and cursor models know their peer (the cursor keys name it).
      {"peer id to canvas and cursor", "883000008", false,
       [](Rig& r) { return r.canvas()->id == r.peer && r.cursor()->peerId == r.peer; }},
      // One finger drags by the way it moves (the cursor model's touch pan).
      {"one-finger pan updatePan", "883000009", false,
       [](Rig& r) {
         static QPointingDevice* touch = QTest::createTouchDevice();
         const QPoint at = middle(r).toPoint();
         QTest::touchEvent(r.view(), touch).press(1, at, r.view());
         for (int i = 1; i <= 6; ++i) QTest::touchEvent(r.view(), touch).move(1, at + QPoint(10 * i, 0), r.view());
         const double x = r.cursor()->x();
         for (int i = 7; i <= 10; ++i) QTest::touchEvent(r.view(), touch).move(1, at + QPoint(10 * i, 0), r.view());
         QTest::touchEvent(r.view(), touch).release(1, at + QPoint(100, 0), r.view());
         r.settle();
         bool down = false, movedAfterDown = false;
         return waitFor([&] {
           for (const auto& t : r.sent("session_send_mouse")) {
             const auto j = json::parse(t);
             if (j.value("type", "") == "down") down = true;
             if (down && !j.contains("type") && std::stod(j.value("x", "0")) > x) movedAfterDown = true;
           }
           return movedAfterDown;
         }) && r.cursor()->x() > x;
       }},
      // A drag asks the main window for the other remote windows and notes this picture's place.
      {"fetchRemoteWindows", "883000010", false,
       [](Rig& r) {
         const QPoint at = middle(r).toPoint();
         QTest::mousePress(r.view(), Qt::LeftButton, {}, at);
         QMouseEvent drag(QEvent::MouseMove, at + QPoint(30, 0), r.view()->mapToGlobal(at + QPoint(30, 0)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(r.view(), &drag);
         const bool fetched = waitFor([&] { return r.input()->currentWindowFrame.has_value(); });
         QTest::mouseRelease(r.view(), Qt::LeftButton, {}, at + QPoint(30, 0));
         return fetched && *r.input()->currentWindowFrame == *r.page->pictureScreenRect();
       }},
      // The window answers "remote_window_coords" with its picture's geometry.
      {"remote_window_coords answered", "883000011", false,
       [](Rig& r) {
         auto answers = windowManagerOf(*r.main).getOtherRemoteWindowCoords(-1);
         if (!waitFor([&] { return answers.isReady(); }) || answers.future().get().size() != 1) return false;
         const auto c = RemoteWindowCoords::fromJson(json::parse(answers.future().get()[0].toStdString()));
         return c.remoteRect == QRectF(0, 0, 1280, 720) && c.windowRect == *r.page->pictureScreenRect() &&
                c.canvas.scale == r.canvas()->scale();
       }},
      // The monitor menu's switch: the session model's display, cursor origin and canvas follow.
      {"display switch through switchToNewDisplay", "882000003", false,
       [](Rig& r) {
         if (!waitFor([&] { return r.bar() && r.bar()->session(); })) return false;
         r.bar()->session()->switchDisplay({1}, true);
         auto current = CurrentDisplayState::find(r.registry(), r.peer);
         return waitFor([&] {
           return current->get() == 1 && r.cursor()->displayOriginX() == 1280 &&
                  r.canvas()->getDisplayWidth() == 1024;
         });
       }},
      // Frame targets follow a display change the peer makes.
      {"texture targets follow the peer's display", "882000006", false,
       [](Rig& r) {
         r.peerSends({{"name", "follow_current_display"}, {"display_idx", "1"}});
         r.settle();
         return waitFor([&] {
           bool added = false, withdrawn = false;
           for (const auto& c : r.journal->of(r.sid, "session_register_pixelbuffer_texture")) {
             if (c["args"][1] == 1 && c["args"][2] != 0) added = true;
             if (c["args"][1] == 0 && c["args"][2] == 0) withdrawn = true;
           }
           return added && withdrawn;
         });
       }},
      // A screenshot while all displays are shown: the message box, not a toast.
      {"all-displays screenshot message box", "882000007", false,
       [](Rig& r) {
         standin_set_answer("session_get_common_sync", "\"true\"");
         if (!waitFor([&] { return r.bar() && r.bar()->session(); })) return false;
         r.bar()->session()->switchDisplay({0, 1}, true);
         if (!waitFor([&] { return r.ffi().ffiModel->pi.currentDisplay == -1; })) return false;
         r.page->dialogs().dialogManager().dismissAll();
         bool pressed = false;
         for (const auto& c : toolbar::toolbarControls(r.bar()->session()))
           if (c.child == r.bar()->session()->translate("Take screenshot") && c.onPressed) {
             c.onPressed();
             pressed = true;
           }
         return pressed && waitFor([&] { return r.page->dialogTags().size() == 1; }) &&
                !r.page->dialogs().lastToast() && r.sent("session_take_screenshot").empty();
       }},
      // After a toolbar menu closes, the picture under the pointer has the keyboard again.
      {"keyboard back to the picture after a menu", "883000012", false,
       [](Rig& r) {
         auto* control = r.bar()->row()->findChild<toolbar::IconSubmenuButton*>("control");
         if (!control) return false;
         r.window->shell()->findChild<TabWindow*>()->setFocus();
         QCursor::setPos(r.view()->mapToGlobal(middle(r).toPoint()));
         QMenu* menu = control->popup();
         menu->popup(control->mapToGlobal(QPoint(0, control->height())));
         if (!waitFor([&] { return menu->isVisible(); })) return false;
         menu->close();
         // The window's keyboard goes to the picture (the window itself may be inactive
         // here, with no system focus to give).
         if (!waitFor([&] { return r.window->shell()->focusWidget() == r.view(); })) return false;
         r.window->shell()->activateWindow();
         if (!waitFor([&] { return r.view()->hasFocus(); })) return false;
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
         r.settle();
         return waitFor([&] { return !r.sent("session_handle_ui_key_event", 2).empty(); });
       }},
      // A dialog's text field takes the keys as the dialog opens (here the OS password's).
      {"dialog field takes the keyboard", "883000013", false,
       [](Rig& r) {
         r.hover(middle(r));
         if (!waitFor([&] { return r.window->shell()->focusWidget() == r.view(); })) return false;
         // No stored password: the OS password box opens empty (nothing fills it later).
         r.bar()->session()->command("os_password");
         // The window's keyboard (whichever window the system has active) goes to the field.
         QLineEdit* field = nullptr;
         if (!waitFor([&] { return (field = qobject_cast<QLineEdit*>(r.window->shell()->focusWidget())) != nullptr; }))
           return false;
         QTest::keyClicks(field, "pw");
         return r.page->dialogLayer()->isAncestorOf(field) && field->text() == "pw" &&
                r.sent("session_handle_ui_key_event").empty();
       }},
      // Version gates compare as the core does ("1.4.5-rc1" is 1.4.5 there).
      {"version gates through the core", "882000004", false,
       [](Rig& r) {
         return waitFor([&] { return r.ffi().ffiModel->pi.version == "1.4.5-rc1"; }) &&
                r.input()->relativeMouse() && r.input()->relativeMouse()->isSupported() &&
                r.bar() && r.bar()->session()->versionCmp("1.4.5-rc1", "1.4.5") == 0;
       }},
  };
  return table;
}

}  // namespace

class PageHooksTest : public QObject {
  Q_OBJECT
  std::vector<std::unique_ptr<HostServicesImpl>> hosts_;
  test::Journal journal_;

  HostServicesImpl& newHost() {
    hosts_.push_back(std::make_unique<HostServicesImpl>());
    HostServicesImpl* h = hosts_.back().get();
    h->hub().setInstanceStarter([this, h](const QStringList& argv) {
      start(*h, argv.mid(1));
      return 0;
    });
    return *h;
  }

  AppInstance* start(HostServicesImpl& host, const QStringList& launchArgs) {
    int firstId = 0;
    if (launchArgs.size() > 1 && launchArgs[0] == "multi_window") firstId = launchArgs[1].toInt();
    if (!host.hub().shell(firstId)) host.hub().createFirstWindow(firstId);
    std::vector<QByteArray> bytes{QByteArray("kestrune-host")};
    for (const QString& a : launchArgs) bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    kr_app_main(static_cast<const HostServices*>(&host), int(argv.size()), argv.data());
    return nullptr;
  }

  static AppInstance* instanceOf(const HostServicesImpl& host, WindowType kind) {
    for (AppInstance* a : AppInstance::all())
      if (&a->host() == static_cast<const HostServices*>(&host) && a->kLaunchWindowType == kind) return a;
    return nullptr;
  }

  // Opens the peer as the host does and waits for the page's picture and toolbar.
  bool open(Rig& r, const char* peer, bool camera) {
    HostServicesImpl& host = newHost();
    start(host, {camera ? "--view-camera" : "--connect", peer});
    const WindowType kind = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
    if (!waitFor([&] { return (r.window = instanceOf(host, kind)) && r.window->shell(); })) return false;
    for (AppInstance* a : AppInstance::all())
      if (&a->host() == static_cast<const HostServices*>(&host) && a->windowId() == 0) r.main = a;
    if (!r.main) return false;
    r.window->shell()->resize(1000, 640);
    r.window->shell()->show();
    if (!QTest::qWaitForWindowExposed(r.window->shell())) return false;
    r.window->shell()->activateWindow();
    if (!waitFor([&] {
          auto* tabs = r.window->shell()->findChild<TabWindow*>();
          if (!tabs || tabs->currentIndex() < 0) return false;
          r.page = qobject_cast<RemotePage*>(tabs->tabs()[tabs->currentIndex()].page.data());
          return r.page && r.page->ffi().imageModel->framesShown() > 0 && r.page->ffi().firstImageSettled() &&
                 r.bar() && r.bar()->handle()->isVisible();
        })) {
      qWarning() << "page" << bool(r.page) << (r.page ? r.page->ffi().imageModel->framesShown() : 0)
                 << (r.page && r.page->ffi().firstImageSettled()) << bool(r.page && r.bar())
                 << (r.page && r.bar() && r.bar()->handle()->isVisible());
      return false;
    }
    r.peer = peer;
    r.sid = r.page->ffi().sessionId.toString(QUuid::WithoutBraces);
    r.journal = &journal_;
    return true;
  }

  // Ends the session and puts the row's windows away, so that the next row's pointer
  // meets only its own.
  void close(Rig& r) {
    if (r.page) {
      auto done = r.page->closeSession(true);
      QVERIFY(waitFor([&] { return done.isReady(); }));
    }
    for (AppInstance* a : AppInstance::all())
      if ((a == r.window || a == r.main) && a->shell()) a->shell()->hide();
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    standin_reset();
    // Multi-UI peers: a display switch of this tab is this session's alone.
    QCOMPARE(standin_set_answer("is_support_multi_ui_session", "true"), 0);
  }

  void hooks_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(rows().size()); ++i) QTest::newRow(rows()[i].hook) << i;
  }

  void hooks() {
    QFETCH(int, row);
    const Row& h = rows()[row];
    Rig r;
    QVERIFY2(open(r, h.peer, h.camera), "the page did not open");
    const bool seen = h.run(r);
    close(r);
    QVERIFY2(seen, h.hook);
  }

  // Peer information synchronised while all displays are shown keeps the merged view.
  void syncPeerInfoWhileAllDisplaysShown() {
    Rig r;
    QVERIFY(open(r, "882000008", false));
    QVERIFY(waitFor([&] { return r.bar() && r.bar()->session(); }));
    r.bar()->session()->switchDisplay({0, 1}, true);
    QVERIFY(waitFor([&] { return r.ffi().ffiModel->pi.currentDisplay == -1; }));
    r.page->dialogs().dialogManager().dismissAll();
    r.settle();
    const size_t switches = r.sent("session_switch_display").size();
    const json displays = json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}},
                                       {{"x", 1280}, {"y", 0}, {"width", 1024}, {"height", 768}}});
    r.peerSends({{"name", "sync_peer_info"}, {"displays", displays.dump()}});
    QVERIFY(waitFor([&] { return r.ffi().ffiModel->cachedPeerData.peerInfo.value("displays", "") == displays.dump(); }));
    r.settle();
    QCOMPARE(r.ffi().ffiModel->pi.currentDisplay, -1);
    QCOMPARE(CurrentDisplayState::find(r.registry(), r.peer)->get(), -1);
    QVERIFY(r.page->dialogTags().isEmpty());
    QCOMPARE(r.sent("session_switch_display").size(), switches);
    close(r);
  }
};

QTEST_MAIN(PageHooksTest)
#include "page_hooks_test.moc"
