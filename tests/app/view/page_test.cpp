// Remote and camera pages against the stand-in core in this process: the view over the
// session's frames, the peer's cursor painted, closing with and without the session.
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "bridge/kestrune_impl.h"
#include "dialogs/connect_dialogs.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "platform/texture_targets.h"
#include "session/camera_page.h"
#include "session/image_view.h"
#include "session/quality_monitor.h"
#include "models/small_models.h"
#include "common/shared_state.h"
#include "models/input_model.h"
#include "platform/wakelock_manager.h"
#include "runtime/registry.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "standin_control.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// The calls of one session, in order.
std::vector<json> callsOf(const QString& sid) {
  std::vector<json> out;
  for (const auto& e : test::standinJournal())
    if (!e["args"].empty() && e["args"][0] == sid.toStdString()) out.push_back(e);
  return out;
}

int countCalls(const QString& sid, const std::string& name) { return int(test::sessionCalls(sid, name).size()); }

// A 16x16 yellow square with a black 2-pixel frame, hot spot at its centre.
std::string cursorEvent(const std::string& id) {
  json colors = json::array();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool edge = x < 2 || y < 2 || x >= 14 || y >= 14;
      colors.insert(colors.end(), {edge ? 0 : 255, edge ? 0 : 255, 0, 255});
    }
  return json{{"name", "cursor_data"}, {"id", id},         {"hotx", "8"},
              {"hoty", "8"},           {"width", "16"},    {"height", "16"},
              {"colors", colors.dump()}}
      .dump();
}

// What is on the screen where the widget is (the window system's picture under Xvfb).
QImage screenOf(QWidget& w) {
  if (QGuiApplication::platformName() == "offscreen") return w.grab().toImage();
  return w.screen()->grabWindow(w.winId()).toImage();
}

// The relative-mouse model as the page reaches it: what it was told.
class CountingRelativeMouse : public RelativeMouseHooks {
 public:
  int recentred = 0, blurred = 0, focused = 0;
  bool setRelativeMouseMode(bool) override { return true; }
  bool handleKeyEvent(const InputKeyEvent&, bool, bool, bool) override { return false; }
  bool handleRelativeMouseMove(QPointF) override { return false; }
  void sendRelativeMouseButton(const nlohmann::json&) override {}
  void updatePointerRegionTopLeftGlobal(const InputPointerEvent&) override {}
  void updateImageViewSize(QSizeF) override {}
  void updatePointerLockCenter() override { ++recentred; }
  void onEnterOrLeaveImage(bool) override {}
  void onWindowBlur() override { ++blurred; }
  void onWindowFocus() override { ++focused; }
  bool isSupported() const override { return true; }
  void dispose() override {}
};

// A window as the page sees it: its events, its focus and fullscreen flags, its wake lock.
struct FakeWindow {
  Registry registry;
  WakelockManager wakelock{[] { return true; }, [](bool) {}};
  // The login dialogs, as the window's start-up installs them.
  FakeWindow() { installConnectDialogs(registry); }
  std::function<void(WindowEvent)> send;
  std::optional<bool> focused, fullscreen;
  PageEnv env() {
    PageEnv e;
    e.registry = &registry;
    e.wakelock = &wakelock;
    e.windowEvents = [this](QObject*, std::function<void(WindowEvent)> fn) { send = std::move(fn); };
    e.setWindowFocused = [this](bool on) { focused = on; };
    e.setFullscreen = [this](bool on) { fullscreen = on; };
    return e;
  }
};

}  // namespace

class PageTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  // Windows outlive their pages' closes, even when a test stops early.
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  FakeWindow& newWindow() { return *windows_.emplace_back(std::make_unique<FakeWindow>()); }

  SessionServices services() {
    return test::standinServices(bridge_.get(), &textures_);
  }
  static bool waitFrames(RemotePage& page, uint64_t n) {
    return QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= n; }, 60000);
  }
  static QString uuid(RemotePage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces); }
  static QString outDir() {
    const QString d = qEnvironmentVariable("KR_VIEW_SHOTS", KESTRUNE_BINARY_DIR);
    QDir().mkpath(d);
    return d;
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }
  void cleanup() {
    standin_clear_answer("session_get_toggle_option_sync");
    standin_clear_answer("session_get_view_style");
    standin_clear_answer("session_get_scroll_style");
  }

  void remoteWindowShowsPatternAndCursor() {
    standin_set_answer("session_get_view_style", R"("original")");
    standin_set_answer("session_get_scroll_style", R"("scrollbar")");
    // The peer's cursor is painted only with its toggle on (read after the first frame).
    standin_set_answer("session_get_toggle_option_sync", "true");
    RemotePage page(services(), "123456789", {});
    page.setWindowTitle("remote");
    page.resize(1000, 600);  // smaller than the 1280x720 display: scroll bars
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(waitFrames(page, 3));
    ImageView* view = page.imageView();
    QVERIFY(QTest::qWaitFor([&] { return view->scrollBarLayout(); }, 60000));
    QVERIFY(!view->horizontalBar()->isHidden() && !view->verticalBar()->isHidden());
    QCOMPARE(view->imageOrigin(), QPointF(0, 0));
    // The first picture put the cursor one pixel inside the display's corner.
    CursorModel* cursor = page.sessionView()->cursor;
    QVERIFY(QTest::qWaitFor([&] { return cursor->x() == 1 && cursor->y() == 1; }, 60000));
    // The stand-in peer's cursor: its picture, then a move of its own.
    const QByteArray sid = uuid(page).toUtf8();
    standin_emit_session(sid.constData(), cursorEvent("42").c_str());
    // A repeated first picture puts the cursor back at the corner: report until it shows.
    QImage shot;
    QVERIFY(QTest::qWaitFor([&] {
      standin_emit_session(sid.constData(), R"({"name":"cursor_position","x":"300","y":"200"})");
      QTest::qWait(100);
      view->setRemoteCursorMoved(true);
      shot = screenOf(page);
      return cursor->x() == 300 && shot.pixelColor(300, 200) == QColor(255, 255, 0);
    }, 60000));
    QVERIFY(cursor->cache());
    QCOMPARE(view->cursorOrigin(), std::optional<QPointF>(QPointF(292, 192)));
    shot.save(outDir() + "/view_remote.png");
    QCOMPARE(shot.pixelColor(10, 10), QColor(255, 0, 0));      // the frame's red block
    QCOMPARE(shot.pixelColor(300, 200), QColor(255, 255, 0));  // the cursor's inside
    QCOMPARE(shot.pixelColor(292, 192), QColor(0, 0, 0));      // its frame
    // Scrolling moves image and cursor together.
    view->horizontalBar()->setValue(200);
    QTest::qWait(50);
    shot = screenOf(page);
    QCOMPARE(view->cursorOrigin()->x(), cursor->x() - 8 - 200);
    QVERIFY(shot.pixelColor(10, 10) != QColor(255, 0, 0));
    // Closing the page closes the session.
    const QString id = uuid(page);
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    QCOMPARE(countCalls(id, "session_close"), 1);
    QVERIFY(cursor->images().isEmpty());
  }

  void movedSessionStaysOpen() {
    auto page = std::make_unique<RemotePage>(services(), "123456789", StartOptions{});
    page->resize(400, 300);
    page->show();
    QVERIFY(waitFrames(*page, 1));
    const QString id = uuid(*page);
    auto done = page->closeSession(false);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    page.reset();  // disposing after that closes nothing more
    QTest::qWait(50);
    QCOMPARE(countCalls(id, "session_close"), 0);
    QCOMPARE(countCalls(id, "session_enter_or_leave"), 0);
    // A page that simply goes closes its session.
    auto second = std::make_unique<RemotePage>(services(), "123456789", StartOptions{});
    second->show();
    QVERIFY(waitFrames(*second, 1));
    const QString id2 = uuid(*second);
    second.reset();
    QVERIFY(QTest::qWaitFor([&] { return countCalls(id2, "session_close") == 1; }, 60000));
  }

  // Each window event and what it changes.
  void windowEvents() {
    FakeWindow& window = newWindow();
    CountingRelativeMouse relative;
    RemotePage page(RemotePage::Kind::remote, services(), "123456789", {}, std::nullopt, nullptr, window.env());
    page.inputModel()->setRelativeMouse(&relative);
    QVERIFY(window.send);
    // Display changes of the starting session re-centre by themselves: let them pass.
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000));
    QVERIFY(page.wakelockHeld());
    struct Row {
      WindowEvent event;
      std::function<bool()> effect;
    };
    const std::vector<Row> rows = {
        {WindowEvent::Focused, [&] { return window.focused == true && relative.focused == 0; }},
        {WindowEvent::Blurred, [&] { return window.focused == false && relative.blurred == 0; }},
        {WindowEvent::Minimized, [&] { return !page.wakelockHeld(); }},
        {WindowEvent::Restored, [&] { return page.wakelockHeld(); }},
        {WindowEvent::Minimized, [&] { return !page.wakelockHeld(); }},
        {WindowEvent::Maximized, [&] { return page.wakelockHeld(); }},
        {WindowEvent::EnteredFullscreen, [&] { return window.fullscreen == true; }},
        {WindowEvent::LeftFullscreen, [&] { return window.fullscreen == false; }},
        {WindowEvent::Resized, [&] { return !page.pointerLockCenterPending(); }},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      window.send(rows[i].event);
      QVERIFY2(rows[i].effect(), qPrintable(QString("row %1").arg(i)));
    }
    // With the pointer locked: focus and blur reach the relative-mouse model, and a burst of
    // resizes and moves re-centres the pointer once, after the last of them.
    page.inputModel()->relativeMouseMode.set(true);
    window.send(WindowEvent::Focused);
    window.send(WindowEvent::Blurred);
    window.send(WindowEvent::Minimized);
    QCOMPARE(relative.focused, 1);
    QCOMPARE(relative.blurred, 2);
    for (int i = 0; i < 5; ++i) window.send(i % 2 ? WindowEvent::Moved : WindowEvent::Resized);
    QVERIFY(page.pointerLockCenterPending());
    const int before = relative.recentred;
    QVERIFY(QTest::qWaitFor([&] { return relative.recentred == before + 1; }, 60000));
    QVERIFY(!page.pointerLockCenterPending());
    // Leaving relative mode while a re-centring waits: it does nothing.
    window.send(WindowEvent::Resized);
    page.inputModel()->relativeMouseMode.set(false);
    QVERIFY(QTest::qWaitFor([&] { return !page.pointerLockCenterPending(); }, 60000));
    QCOMPARE(relative.recentred, before + 1);
    // The input model cancels a pending re-centring through the page.
    page.inputModel()->relativeMouseMode.set(true);
    window.send(WindowEvent::Maximized);
    QVERIFY(page.pointerLockCenterPending());
    page.inputModel()->cancelPointerLockCenterUpdate();
    QVERIFY(!page.pointerLockCenterPending());
    page.inputModel()->relativeMouseMode.set(false);
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    QVERIFY(!page.wakelockHeld());
    QVERIFY(!page.inputModel()->cancelPointerLockCenterUpdate);
    page.inputModel()->setRelativeMouse(nullptr);
  }

  // Before the peer answers the page asks the user to wait; it reads the session's cursor
  // toggles once drawn, and shares the peer's states and its session object in the
  // window until it is closed.
  void firstFrameTasksAndSharedStates() {
    FakeWindow& window = newWindow();
    standin_set_answer("session_get_toggle_option_sync", "true");
    auto page = std::make_unique<RemotePage>(RemotePage::Kind::remote, services(), "123", StartOptions{},
                                             std::nullopt, nullptr, window.env());  // never answers
    QVERIFY(window.registry.tryFind<FFI>("123").get() == &page->ffi());
    QVERIFY(!ShowRemoteCursorState::find(window.registry, "123")->get());
    page->resize(500, 400);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QVERIFY(QTest::qWaitFor([&] { return page->dialogTags().size() == 1; }, 60000));
    QWidget* loading = page->dialogs().dialogManager().entryOf(page->dialogTags()[0]);
    const QString connecting = bridge_->translate("Connecting...", QLocale::system().name());
    bool found = false;
    for (auto* l : loading->findChildren<QLabel*>()) found = found || l->text() == connecting;
    QVERIFY(found);
    QVERIFY(loading->parentWidget() == page->dialogLayer());
    // Without the peer's information the image takes no input.
    QVERIFY(page->inputBlocker()->isVisible());
    // The dialog takes the pointer; without it the layer lets it through to the image.
    QVERIFY(!page->dialogLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(ShowRemoteCursorState::find(window.registry, "123")->get());
    QVERIFY(PeerBoolOption::find(window.registry, "123", "zoom-cursor")->get());
    page->dialogs().dismissAllDialogs();
    QVERIFY(QTest::qWaitFor([&] { return page->dialogLayer()->testAttribute(Qt::WA_TransparentForMouseEvents); }, 60000));
    auto done = page->closeSession();
    page.reset();  // gone before its close ended
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    QVERIFY(!window.registry.tryFind<FFI>("123"));
    QVERIFY(!window.registry.isRegistered<Obs<bool>>(QString("show_remote_cursor_123")));
    QVERIFY(!window.wakelock.isOn());
  }

  // Once the image shows, a change of the peer's displays starts the dialog layer afresh,
  // except shortly after privacy mode was switched from this window.
  void dialogLayerRenewal_data() {
    QTest::addColumn<int>("toggledAgoMs");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("privacy mode switched 2 s ago") << 2000 << false;
    QTest::newRow("privacy mode switched 4 s ago") << 4000 << true;
  }
  void dialogLayerRenewal() {
    QFETCH(int, toggledAgoMs);
    QFETCH(bool, renewed);
    FakeWindow& window = newWindow();
    RemotePage page(RemotePage::Kind::remote, services(), "123456789", {}, std::nullopt, nullptr, window.env());
    page.resize(500, 400);
    page.show();
    QVERIFY(waitFrames(page, 1));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000));
    QVERIFY(!page.inputBlocker()->isVisible());
    PrivacyModeToggleTime::of(window.registry)->at = QDateTime::currentDateTimeUtc().addMSecs(-toggledAgoMs);
    page.dialogs().showLoading("Hold on", {});
    QCOMPARE(page.dialogTags().size(), 1);
    QSignalSpy checked(&page, &RemotePage::dialogLayerChecked);
    const json displays = json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}},
                                       {{"x", 1280}, {"y", 0}, {"width", 800}, {"height", 600}}});
    standin_emit_session(uuid(page).toUtf8().constData(),
                         json{{"name", "sync_peer_info"}, {"displays", displays.dump()}}.dump().c_str());
    QVERIFY(checked.wait(60000));
    QCOMPARE(checked.first().first().toBool(), renewed);
    QCOMPARE(page.dialogTags().isEmpty(), renewed);
    // The window's registry must outlive the end of the close.
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The quality panel in the image's top-right corner, while the session's toggle is on.
  void qualityMonitorShowsTheFigures() {
    standin_set_answer("session_get_toggle_option", "true");
    RemotePage page(services(), "444444444", {});  // reports its quality at once
    page.resize(900, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(waitFrames(page, 1));
    QualityMonitor* panel = page.qualityMonitor();
    QVERIFY(panel);
    QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible() && page.ffi().qualityMonitorModel->data.chroma, 60000);
    QCOMPARE(panel->rowTexts(), (QStringList{"Speed: 1.20 MB/s", "FPS: 30", "Delay: 18 ms", "Target Bitrate: 2400kb",
                                             "Codec: VP9", "Chroma: 4:2:0"}));
    QVERIFY(panel->width() <= QualityMonitor::kMaxWidth);
    QCOMPARE(panel->geometry().top(), 10);
    QCOMPARE(panel->geometry().right(), page.width() - 11);
    // It lets the pointer through to the image.
    QVERIFY(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::qWait(50);
    const QImage shot = screenOf(page);
    shot.save(outDir() + "/view_quality.png");
    const QPoint delay = panel->mapTo(&page, panel->findChild<QLabel*>("qualityRow2")->geometry().center());
    bool green = false;
    for (int dx = -40; dx < 40 && !green; ++dx) {
      const QColor c = shot.pixelColor(delay.x() + dx, delay.y());
      green = c.green() > 120 && c.red() < 120 && c.blue() < 120;
    }
    QVERIFY2(green, "the delay row is drawn in green");

    // Missing figures show "-"; no frames shown means no delay either.
    struct Case {
      const char* name;
      QualityMonitorData data;
      QStringList rows;
    };
    const QList<Case> cases = {
        {"nothing reported",
         {},
         {"Speed: -", "FPS: -", "Delay: 0 ms", "Target Bitrate: -kb", "Codec: -", "Chroma: -"}},
        {"zero frames on two displays",
         {std::nullopt, "0 0", "57", "800", std::nullopt, std::nullopt},
         {"Speed: -", "FPS: 0 0", "Delay: 0 ms", "Target Bitrate: 800kb", "Codec: -", "Chroma: -"}},
        {"frames on one display",
         {"3 kB/s", "0 12", "57", std::nullopt, "H264", "4:4:4"},
         {"Speed: 3 kB/s", "FPS: 0 12", "Delay: 57 ms", "Target Bitrate: -kb", "Codec: H264", "Chroma: 4:4:4"}},
        {"frames and no delay",
         {std::nullopt, "30", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {"Speed: -", "FPS: 30", "Delay: - ms", "Target Bitrate: -kb", "Codec: -", "Chroma: -"}},
        {"a frame rate with a fraction is not zero",
         {std::nullopt, "0.5", "35", std::nullopt, std::nullopt, std::nullopt},
         {"Speed: -", "FPS: 0.5", "Delay: 35 ms", "Target Bitrate: -kb", "Codec: -", "Chroma: -"}},
    };
    QualityMonitorModel* model = page.ffi().qualityMonitorModel;
    for (const auto& c : cases) {
      model->data = c.data;
      emit model->changed();
      QVERIFY2(panel->rowTexts() == c.rows, c.name);
    }
    // The toggle off: nothing.
    model->show = false;
    emit model->changed();
    QVERIFY(!panel->isVisible());
    standin_clear_answer("session_get_toggle_option");
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The tab controller hears of each page once, after its first frame.
  void tabControllerTold_data() {
    QTest::addColumn<bool>("camera");
    QTest::newRow("remote") << false;
    QTest::newRow("camera") << true;
  }
  void tabControllerTold() {
    QFETCH(bool, camera);
    FakeWindow& window = newWindow();
    QStringList selected;
    PageEnv env = window.env();
    env.onSelected = [&selected](const QString& id) { selected << id; };
    std::unique_ptr<RemotePage> page;
    if (camera)
      page = std::make_unique<ViewCameraPage>(services(), "123456789", StartOptions{}, std::nullopt, nullptr, env);
    else
      page = std::make_unique<RemotePage>(RemotePage::Kind::remote, services(), "123456789", StartOptions{},
                                          std::nullopt, nullptr, env);
    QVERIFY(selected.isEmpty());
    page->resize(400, 300);
    page->show();
    QTRY_COMPARE_WITH_TIMEOUT(selected, QStringList{"123456789"}, 60000);
    // Later frames and repaints tell it nothing more.
    const uint64_t shown = page->ffi().imageModel->framesShown();
    QVERIFY(waitFrames(*page, shown + 5));
    page->update();
    QVERIFY(waitFrames(*page, shown + 8));
    QCOMPARE(selected, QStringList{"123456789"});
    auto done = page->closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // Closing the page releases on the peer the keys still held there, before the session ends.
  void closingReleasesHeldModifiers() {
    standin_set_answer("session_get_view_style", R"("original")");
    RemotePage page(services(), "123456789", {});
    page.resize(600, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(waitFrames(page, 1));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000));
    const QString sid = uuid(page);
    ImageView* view = page.imageView();
    QEnterEvent enter(QPointF(100, 50), QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)));
    QCoreApplication::sendEvent(view, &enter);
    QTest::keyPress(view, Qt::Key_Shift);
    auto keyCalls = [&] {
      std::vector<json> out;
      for (const auto& c : callsOf(sid))
        if (c["call"] == "session_handle_ui_key_event" || c["call"] == "session_input_key" || c["call"] == "session_close")
          out.push_back(c);
      return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!keyCalls().empty(), 60000);
    const size_t pressed = keyCalls().size();
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    const auto after = keyCalls();
    QVERIFY2(after.size() >= pressed + 2, json(after).dump().c_str());
    // The last press was the Shift's; its release follows, then the session's close.
    const json down = after[pressed - 1], up = after[after.size() - 2];
    const json shift = {{"session_handle_ui_key_event", 225, true}, {"session_handle_ui_key_event", 225, false}};
    QVERIFY2((json{{down["call"], down["args"][2], down["args"][4]}, {up["call"], up["args"][2], up["args"][4]}}) == shift,
             json(after).dump().c_str());
    QVERIFY(after.back()["call"] == "session_close");
  }

  void cameraWindowShowsFrames() {
    standin_set_answer("session_get_view_style", R"("adaptive")");
    StartOptions o;
    o.connToken = "token-1";
    ViewCameraPage page(services(), "123456789", o);
    page.setWindowTitle("camera");
    page.resize(640, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(waitFrames(page, 3));
    QVERIFY(page.ffi().startOptions().isViewCamera);
    QVERIFY(QTest::qWaitFor([&] { return page.sessionView()->canvas->viewStyle().style == "adaptive"; }, 60000));
    // 1280x720 fitted into 640x400: scale 0.5, 40 pixels above and below.
    QCOMPARE(page.sessionView()->canvas->scale(), 0.5);
    QCOMPARE(page.imageView()->imageOrigin(), QPointF(0, 20));
    // Input over the image goes nowhere: no pointer shape, nothing sent.
    QTest::mouseMove(page.imageView(), QPoint(100, 100));
    QTest::mouseClick(page.imageView(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::keyClick(&page, Qt::Key_A);
    QVERIFY(!page.imageView()->pointerShape());
    QTest::qWait(100);
    const QImage shot = screenOf(page);
    shot.save(outDir() + "/view_camera.png");
    QCOMPARE(shot.pixelColor(3, 23), QColor(255, 0, 0));  // the red block, halved
    QCOMPARE(shot.pixelColor(3, 10), QColor(0, 0, 0));    // black above the picture
    const QString id = uuid(page);
    QCOMPARE(countCalls(id, "session_send_mouse"), 0);
    QCOMPARE(countCalls(id, "session_handle_flutter_key_event"), 0);
    page.closeSession();
  }
};

QTEST_MAIN(PageTest)
#include "page_test.moc"
