// The display menu over sessions of the stand-in core: what reaches the core, what the
// models read back, and what the entries show afterwards.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "common/shared_state.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "platform/texture_targets.h"
#include "runtime/registry.h"
#include "session/camera_page.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "session/toolbar/custom_quality_dialog.h"
#include "session/toolbar/display_menu.h"
#include "session/toolbar/display_toggles.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session/toolbar/resolutions.h"
#include "common/setting_controls.h"
#include "menu_actions.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using namespace kestrune::toolbar;
using nlohmann::json;
using test::action;

namespace {

// Writes one menu level as strings for whole-list comparison: a separator becomes "-", a submenu
// its title with ">" added, and an entry without text, such as an embedded widget, is left out. A
// menu with a Codec submenu, a separator and Mute gives "Codec>", "-", "Mute".
QStringList texts(QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions()) {
    if (a->isSeparator())
      out << "-";
    else if (a->menu())
      out << a->text() + ">";
    else if (!a->text().isEmpty())
      out << a->text();
  }
  return out;
}

// Looks only at the menu's direct entries, unlike action(), which descends into submenus. An entry
// with that text but no submenu does not count, so null also tells a plain entry from a submenu.
QMenu* submenu(QMenu* m, const QString& title) {
  for (QAction* a : m->actions())
    if (a->menu() && a->text() == title) return a->menu();
  return nullptr;
}

// A screen of 1920 by 1080 whose top 25 pixels are not usable. As x, y, width and height the
// visible part is {0, 25, 1920, 1055}, the area the window-fitting checks below work with.
const char* kScreen =
    R"({"frame":{"l":0,"t":0,"r":1920,"b":1080},"visibleFrame":{"l":0,"t":25,"r":1920,"b":1080},"scaleFactor":1.0})";

}  // namespace

// Drives the display menu against live sessions. A test opens a page with open(), waits in
// firstFrame(), builds a DisplayMenuEnv with env() and triggers entries; the results are read from
// the calls the core took, from the models and from a menu built again. The bridge, registry and
// journal are shared by all tests, so init() resets what the next test relies on, and close() ends
// the session and removes the peer's shared states. The core answers asynchronously, so results
// are waited for before they are compared.
class DisplayMenuTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  // Built in initTestCase() with a reference to singletons_, which is declared earlier and so is
  // destroyed later.
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;
  Registry registry_;
  // Holds on to registry_, so it has to be declared after it.
  RegistryPeerStates peerStates_{registry_};
  // What env() answers to "get_window_info". Tests change it and build the menu again to put the
  // window on another screen.
  QString screenText_ = kScreen;
  // The frame reported for the window. With the page at 800 by 560 the window has 40 pixels of
  // height beyond the view and no extra width.
  QRectF frame_{100, 100, 800, 600};
  // Frames the menu asked for, in order. They are recorded and not applied, so frame_ stays the
  // same after a fit.
  QList<QRectF> framesSet_;
  QStringList boxes_;
  QDateTime now_ = QDateTime(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);
  // Keyed by peer id and display number, as in "520000004/0". init() does not clear it, so an
  // entry lasts into later tests that open the same peer.
  QMap<QString, std::optional<QString>> lastResolution_;

  // The peer's shared states are registered before the page is made, and close() takes them out
  // again. The peer id selects the remote machine a test gets: its displays, platform and
  // privacy-mode implementations differ from id to id.
  std::unique_ptr<RemotePage> open(const QString& peer) {
    initSharedStates(registry_, peer);
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    s.peerStates = &peerStates_;
    auto page = std::make_unique<RemotePage>(s, peer, StartOptions{});
    page->resize(800, 560);
    page->show();
    return page;
  }

  // The first picture, and the peer information read in full (its handler may still be
  // waiting on the core when the first picture arrives).
  bool firstFrame(RemotePage& page) {
    return QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= 1 && page.ffi().ffiModel->pi.isSet; },
                           60000);
  }

  // Removing the shared states needs the id held by the page, so it comes before the reset. A
  // QVERIFY in this helper returns only from the helper: on a timeout the test is marked failed,
  // but the caller goes on with its next line.
  void close(std::unique_ptr<RemotePage>& page) {
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    removeSharedStates(registry_, page->ffi().id);
    page.reset();
  }

  // Connects the menu to this fixture in place of a real window: questions about screen, frame and
  // time are answered from members, and frames and message boxes are written into lists. The
  // returned lambdas capture the fixture, and `ffi` and `canvas` point into the page.
  DisplayMenuEnv env(RemotePage& page, ToolbarSession* ts) {
    DisplayMenuEnv e;
    e.ffi = &page.ffi();
    e.session = ts;
    e.canvas = page.sessionView()->canvas;
    e.registry = &registry_;
    // Every window method other than "get_window_info" gets an empty answer at once.
    e.invokeWindow = [this](int, const QString& method, const QVariant&) {
      return Future<QVariant>::ready(method == "get_window_info" ? QVariant(screenText_) : QVariant());
    };
    e.windowId = 7;
    e.windowFrame = [this](int) -> std::optional<QRectF> { return frame_; };
    e.setWindowFrame = [this](int, const QRectF& f) { framesSet_.append(f); };
    // In many tests the menu is a local that outlives the page, which close() resets first. The
    // guarded pointer turns null then, and the size asked for becomes an empty one.
    QPointer<RemotePage> pg(&page);
    e.viewSize = [pg] { return pg ? QSizeF(pg->size()) : QSizeF(); };
    e.isFullscreen = [] { return false; };
    e.screenRects = [] { return QList<QRect>{QRect(0, 0, 1920, 1080)}; };
    e.msgBox = [this](const QString& type, const QString& title, const QString& text, const QString&) {
      boxes_ << type + "|" + title + "|" + text;
    };
    e.lastResolution = [this](const QString& p, int d) { return lastResolution_.value(p + "/" + QString::number(d)); };
    e.setLastResolution = [this](const QString& p, int d, std::optional<QString> v) {
      lastResolution_[p + "/" + QString::number(d)] = v;
    };
    e.now = [this] { return now_; };
    return e;
  }

  // Builds again and waits until the new entries are in.
  static bool rebuilt(DisplayMenu& menu) {
    // The count is read before build() so that a build that finishes at once is seen as well as
    // one that waits for the core. Callers look their entries up again afterwards and do not keep
    // pointers from the build before.
    const int before = menu.builds();
    menu.build();
    return QTest::qWaitFor([&] { return menu.builds() > before; }, 60000);
  }

  // The session id as the core's calls carry it.
  static std::string idOf(RemotePage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  std::vector<json> calls(RemotePage& page, const std::string& name) {
    return journal_.of(page.ffi().sessionId.toString(QUuid::WithoutBraces), name);
  }
  // The core holds the view style, and has answered.
  bool viewStyleSet(RemotePage& page, const QString& style) {
    // Writes to the core directly, past the menu and the canvas. A test that needs the canvas at
    // the new style calls updateViewStyle() on it afterwards.
    auto set = bridge_->sessionSetViewStyle(page.ffi().sessionId, style);
    return QTest::qWaitFor([&] { return set.isReady(); }, 60000);
  }
  // What the menu opened at `at` of the page shows once `shown` holds; kept as a picture of the
  // toolbar shots.
  static QImage openedShot(QMenu* menu, RemotePage& page, QPoint at, const std::function<bool()>& shown,
                           const QString& name) {
    menu->popup(page.mapToGlobal(at));
    // A timeout gives a null image, and so does a failed save below, so one isNull() check in the
    // caller covers both.
    if (!QTest::qWaitFor(shown, 60000)) return {};
    // Runs the event loop a little longer, so that pending layout and paint events are handled
    // before the picture is taken.
    QTest::qWait(50);
    const QImage shot = menu->grab().toImage();
    if (!shot.save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/" + name)) return {};
    return shot;
  }

  // Compares the whole argument list, so a missing argument or a number sent as text does not
  // match. Any kept call counts, also one made before the step under test; where the same call may
  // have been made already, clear the journal first.
  bool called(RemotePage& page, const std::string& name, const json& args) {
    return QTest::qWaitFor([&] {
      for (const auto& c : calls(page, name))
        if (c["args"] == args) return true;
      return false;
    }, 60000);
  }

 private slots:
  // Runs once, before the first init(). The picture folder has to exist because QImage::save()
  // does not create one, and the remote count has to be registered before init() looks it up.
  void initTestCase() {
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
    RemoteCountState::init(registry_);
  }

  // Runs before each test.
  void init() {
    // Pulling before clearing drops calls from the previous test that had not been fetched yet;
    // clearing alone would let them turn up in this one.
    journal_.pull();
    journal_.entries.clear();
    boxes_.clear();
    framesSet_.clear();
    // "Adjust Window" is offered for a single remote tab, and screenAdjustorTable() changes this
    // count, so each test starts again from one.
    RemoteCountState::find(registry_)->set(1);
    screenText_ = kScreen;
  }

  // Picking a view style writes it to the core and the canvas takes it from there; the
  // radio marks what the core holds at the next build.
  void viewStyleGoesThroughTheCore() {
    auto page = open("520000001");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    CanvasModel* canvas = page->sessionView()->canvas;
    QCOMPARE(canvas->viewStyle().style, QString("adaptive"));
    QAction* original = action(menu.popup(), "Scale original");
    QVERIFY(original);
    QVERIFY(!original->isChecked());
    QVERIFY(action(menu.popup(), "Scale adaptive")->isChecked());
    QVERIFY(!action(menu.popup(), "Adjust Window"));  // only for the original style
    // trigger() takes the same path as a click on the entry. The test then follows the value in
    // its order of travel: the call in the core, the style in the canvas, the mark in the next
    // build.
    original->trigger();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_set_view_style", json::array({sid, "original"})));
    QVERIFY(QTest::qWaitFor([&] { return canvas->viewStyle().style == "original"; }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(menu.popup(), "Scale original")->isChecked());
    // The scroll styles appear for the original style; a picture smaller than the view
    // leaves them disabled.
    QVERIFY(action(menu.popup(), "ScrollAuto"));
    // Compared with the canvas's own overflow state instead of a fixed value, so the check holds
    // whatever size the picture and the view have.
    QCOMPARE(action(menu.popup(), "ScrollAuto")->isEnabled(), canvas->imageOverflow.get());
    QVERIFY(action(menu.popup(), "Adjust Window"));
    // The entry is missing at the original style, whereas toggleEntriesTable() finds it in
    // sessions whose style was left as it came.
    QVERIFY(!action(menu.popup(), "Zoom cursor"));
    close(page);
  }

  // A checkbox shows what the core reads back after the flip: a flip the core ignores
  // leaves the entry as it was, although it was clicked.
  void checkboxesFollowTheReadBack() {
    auto page = open("520000002");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    const std::string sid = idOf(*page);

    // One click and its outcome. `coreFlips` says whether the core carries the toggle out,
    // `checkedAfter` what the entry shows once the menu is built again.
    struct Case {
      const char* label;
      const char* key;
      bool coreFlips;
      bool checkedAfter;
    };
    // The rows run in one session and build on each other: the first Mute turns the option on, so
    // the last one, with the same call, turns it off. The lock row is clicked too, but its flip is
    // swallowed and it stays unticked.
    const Case cases[] = {
        {"Mute", "disable-audio", true, true},
        {"Lock after session end", "lock-after-session-end", false, false},
        {"Disable clipboard", "disable-clipboard", true, true},
        {"Mute", "disable-audio", true, false},
    };
    for (const Case& c : cases) {
      QAction* a = action(menu.popup(), c.label);
      QVERIFY2(a, c.label);
      QVERIFY(a->isEnabled());
      // Queued before the click, so that the toggle call meets this prepared answer and the option
      // is left as it was.
      if (!c.coreFlips) standin_queue_answer("session_toggle_option", "null");
      // Both Mute rows send identical arguments. Without this the second would be satisfied by the
      // call of the first, before its own had arrived.
      journal_.entries.clear();
      a->trigger();  // the click ticks the box at once
      QVERIFY(called(*page, "session_toggle_option", json::array({sid, c.key})));
      QVERIFY(rebuilt(menu));
      QCOMPARE(action(menu.popup(), c.label)->isChecked(), c.checkedAfter);
    }

    // The shared show-remote-cursor state takes the value read back.
    auto shown = registry_.find<Obs<bool>>(ShowRemoteCursorState::tag(page->ffi().id));
    // The state has to start off, or the wait after the click would end at once and prove nothing.
    QVERIFY(!shown->get());
    action(menu.popup(), "Show remote cursor")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return shown->get(); }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(menu.popup(), "Show remote cursor")->isChecked());
    close(page);
  }

  // Following the remote cursor turns the cursor on and locks its entry until following
  // goes off again.
  void followingLocksTheCursor() {
    auto page = open("510000001");  // two displays, version 1.4.6
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    auto shown = registry_.find<Obs<bool>>(ShowRemoteCursorState::tag(page->ffi().id));
    QAction* follow = action(menu.popup(), "Follow remote cursor");
    QVERIFY(follow);
    QVERIFY(!follow->isChecked());
    follow->trigger();
    // The remote cursor was never clicked here: the shared state turns on as a consequence of
    // following.
    QVERIFY(QTest::qWaitFor([&] { return shown->get(); }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(menu.popup(), "Follow remote cursor")->isChecked());
    QVERIFY(action(menu.popup(), "Show remote cursor")->isChecked());
    QVERIFY(!action(menu.popup(), "Show remote cursor")->isEnabled());
    action(menu.popup(), "Follow remote cursor")->trigger();
    auto lock = registry_.find<Obs<bool>>(ShowRemoteCursorLockState::tag(page->ffi().id));
    // The lock is released asynchronously, so it is waited for before the build that should show
    // the cursor entry enabled again.
    QVERIFY(QTest::qWaitFor([&] { return !lock->get(); }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(menu.popup(), "Show remote cursor")->isEnabled());
    QVERIFY(action(menu.popup(), "Show remote cursor")->isChecked());  // the cursor was on at that build
    close(page);
  }

  // The window frame for "Adjust Window": the view grows to the display at the canvas scale
  // plus the window's edges, centred, pushed into the visible frame.
  void screenAdjustorTable() {
    // One call of adjustedWindowFrame(). Rectangles are x, y, width and height, so the area {0,
    // 25, 1920, 1055} ends at 1080.
    struct Case {
      const char* name;
      QRectF window;
      // The window minus the view is what surrounds the view. In the first row 800 - 798 leaves 2
      // and 600 - 570 leaves 30; with the display and the edges that makes 2 + 1280 + 2 = 1284 by
      // 30 + 720 + 30 = 780.
      QSizeF view, display;
      // The canvas scale acts on the display alone: at 0.5 the width is 2 + 640 + 2 = 644. The
      // screen scale acts on view, display and edges: at 2 it is 1600 - 1596 + 1280 + 4 = 1288.
      double canvasScale, screenScale;
      // Left and top are pushed in first, then right and bottom, so the latter win. In the row
      // with a 3004 wide result the left edge goes from -1002 to 0, and then to 1920 - 3004 =
      // -1084.
      QRectF area;
      // The new frame keeps the old centre where it can. In the first row the centre is (800,
      // 500), so the corner is 800 - 642 = 158 and 500 - 390 = 110.
      QRectF expected;
    };
    // Edges outside full screen: 1 left, right and bottom, 29 at the top.
    const Case cases[] = {
        {"grows around its centre", {400, 200, 800, 600}, {798, 570}, {1280, 720}, 1.0, 1.0, {0, 25, 1920, 1055},
         {158, 110, 1284, 780}},
        {"clamped to the left and top", {0, 30, 400, 300}, {398, 270}, {1280, 720}, 1.0, 1.0, {0, 25, 1920, 1055},
         {0, 25, 1284, 780}},
        {"right and bottom edges win", {1500, 700, 400, 300}, {398, 270}, {1280, 720}, 1.0, 1.0,
         {0, 25, 1920, 1055}, {636, 300, 1284, 780}},
        {"wider than the area: right edge on its right edge", {100, 100, 800, 600}, {798, 570}, {3000, 720}, 1.0,
         1.0, {0, 25, 1920, 1055}, {-1084, 25, 3004, 780}},
        {"screen scale 2", {100, 100, 1600, 1200}, {798, 570}, {640, 360}, 1.0, 2.0, {0, 0, 4000, 3000},
         {256, 280, 1288, 840}},
        {"canvas scale applies to the display only", {100, 100, 800, 600}, {798, 570}, {1280, 720}, 0.5, 1.0,
         {0, 25, 1920, 1055}, {178, 190, 644, 420}},
    };
    // The arithmetic is checked here without a session; the part below checks that the menu feeds
    // it the right values.
    for (const Case& c : cases) {
      const QRectF got = adjustedWindowFrame(c.window, c.view, c.display, c.canvasScale, c.screenScale, c.area, false);
      QVERIFY2(got == c.expected, qPrintable(QString("%1: got %2,%3 %4x%5")
                                                 .arg(c.name)
                                                 .arg(got.x())
                                                 .arg(got.y())
                                                 .arg(got.width())
                                                 .arg(got.height())));
    }

    // Offered only for the original style, one remote tab and a display that fits.
    auto page = open("520000003");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    QVERIFY(viewStyleSet(*page, "original"));
    // viewStyleSet() reached only the core. This makes the canvas read the style, which the offer
    // of "Adjust Window" depends on.
    page->sessionView()->canvas->updateViewStyle();
    DisplayMenu menu(env(*page, &ts));
    struct Offer {
      const char* name;
      int tabs;
      const char* screen;
      bool offered;
    };
    // With its edges the 1280 by 720 display takes 1282 by 750. The two small screens lie around
    // that limit: 1281 by 749 is one pixel short each way, 1283 by 751 one pixel over.
    const Offer offers[] = {
        {"one tab", 1, kScreen, true},
        {"two tabs", 2, kScreen, false},
        {"no screen info", 1, "", false},
        {"display does not fit", 1,
         R"({"frame":{"l":0,"t":0,"r":1280,"b":740},"visibleFrame":{"l":0,"t":0,"r":1281,"b":749},"scaleFactor":1})",
         false},
        {"just fits", 1,
         R"({"frame":{"l":0,"t":0,"r":1283,"b":751},"visibleFrame":{"l":0,"t":0,"r":1283,"b":751},"scaleFactor":1})",
         true},
    };
    for (const Offer& o : offers) {
      // Tab count and screen are set before the build, because the offer is decided while the
      // entries are made.
      RemoteCountState::find(registry_)->set(o.tabs);
      screenText_ = o.screen;
      QVERIFY(rebuilt(menu));
      QVERIFY2(bool(action(menu.popup(), "Adjust Window")) == o.offered, o.name);
    }
    RemoteCountState::find(registry_)->set(1);
    screenText_ = kScreen;
    QVERIFY(rebuilt(menu));
    framesSet_.clear();
    action(menu.popup(), "Adjust Window")->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !framesSet_.isEmpty(); }, 60000));
    const double c = page->sessionView()->canvas->scale();
    const QSizeF view(page->size());
    // The expected frame comes from the function the table has already checked, fed with the
    // fixture's window and the page's size. A difference here therefore points at the values the
    // menu passed, not at the formula.
    QCOMPARE(framesSet_.last(), adjustedWindowFrame(frame_, view, {1280, 720}, c, 1.0, {0, 25, 1920, 1055}, false));
    close(page);
  }

  // A peer with two privacy-mode implementations: one entry each, the toggle with the
  // chosen key, and the state the peer's answer brings.
  void privacyModeWithTwoImplementations() {
    auto page = open("510000001");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    QMenu* privacy = submenu(menu.popup(), "Privacy mode");
    QVERIFY(privacy);
    QCOMPARE(texts(privacy), (QStringList{"privacy_mode_impl_mag_tip", "privacy_mode_impl_virtual_display_tip"}));
    for (QAction* a : privacy->actions()) {
      QVERIFY(a->isCheckable());
      QVERIFY(!a->isChecked());
    }
    // Before the first click the recorded toggle time lies more than 3000 seconds back. The click
    // sets it to exactly now_, which can be compared because env() hands out a fixed time.
    QVERIFY(togglePrivacyModeTime(registry_, now_) < now_.addSecs(-3000));
    // The entries stand in the order of the names above, so index 1 is the virtual display
    // implementation, and its key has to appear in the call.
    privacy->actions().at(1)->trigger();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_toggle_privacy_mode", json::array({sid, "privacy_mode_impl_virtual_display", true})));
    QCOMPARE(togglePrivacyModeTime(registry_, now_), now_);
    auto state = registry_.find<Obs<QString>>(SessionPrivacyModeState::tag(page->ffi().id));
    // The state carries the key of the active implementation and not just on or off; that is how
    // the next build knows which of the two entries to tick. It is empty again once the mode is
    // off.
    QVERIFY(QTest::qWaitFor([&] { return state->get() == "privacy_mode_impl_virtual_display"; }, 60000));
    QVERIFY(rebuilt(menu));
    privacy = submenu(menu.popup(), "Privacy mode");
    QVERIFY(!privacy->actions().at(0)->isChecked());
    QVERIFY(privacy->actions().at(1)->isChecked());
    privacy->actions().at(1)->trigger();
    QVERIFY(called(*page, "session_toggle_privacy_mode",
                   json::array({sid, "privacy_mode_impl_virtual_display", false})));
    QVERIFY(QTest::qWaitFor([&] { return state->get().isEmpty(); }, 60000));

    // The records by what the peer reports; the default record wants the first display.
    DisplayMenuEnv e = env(*page, &ts);
    // A reference into the live model, so the edits below act on the session itself; `saved` is
    // put back before the page closes.
    PeerInfo& pi = page->ffi().ffiModel->pi;
    const json saved = pi.platformAdditions;
    // A peer that sends no list (`impls` unset) still gets one plain entry, while an empty list
    // gives none. One implementation gives the plain entry too, and two give the submenu seen
    // above.
    struct Case {
      const char* name;
      std::optional<json> impls;
      QStringList labels;
    };
    const Case cases[] = {
        {"missing", std::nullopt, {"Privacy mode"}},
        {"empty", json::array(), {}},
        {"one", json::parse(R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"]])"), {"Privacy mode"}},
    };
    for (const Case& c : cases) {
      pi.platformAdditions = saved;
      if (c.impls)
        pi.platformAdditions["supported_privacy_mode_impl"] = *c.impls;
      else
        pi.platformAdditions.erase("supported_privacy_mode_impl");
      QStringList labels;
      for (const auto& t : toolbarPrivacyMode("", e)) labels << t.child;
      QVERIFY2(labels == c.labels, c.name);
    }
    // With the second display current, switching on is answered with a message box. The additions
    // are still those of the last row, so first() is the single entry of privacy_mode_impl_mag.
    pi.currentDisplay = 1;
    journal_.entries.clear();
    toolbarPrivacyMode("", e).first().onChanged(true);
    QCOMPARE(boxes_, QStringList{"custom-nook-nocancel-hasclose|info|Please switch to Display 1 first"});
    pi.currentDisplay = 0;
    // The same entry asked for again with the first display current: now the call reaches the
    // core.
    toolbarPrivacyMode("", e).first().onChanged(true);
    QVERIFY(called(*page, "session_toggle_privacy_mode", json::array({sid, "privacy_mode_impl_mag", true})));
    QVERIFY(QTest::qWaitFor([&] { return state->get() == "privacy_mode_impl_mag"; }, 60000));
    pi.platformAdditions = saved;
    close(page);
  }

  // The resolution submenu by what the peer lists and the local main display.
  void resolutionEntriesTable() {
    auto page = open("520000004");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    auto e = std::make_shared<DisplayMenuEnv>(env(*page, &ts));
    FfiModel& fm = *page->ffi().ffiModel;
    const kestrune::Display savedDisplay = fm.pi.displays[0];
    // A peer and screen as the submenu sees them. An original size of 0 by 0 stands for a virtual
    // display in these rows, and display -1 for all displays at once.
    struct Case {
      const char* name;
      int originalW, originalH;
      QList<Resolution> list;
      QSize current;
      // The size of the local screen. It is offered as a "fit local" entry when it differs from
      // the current size and the peer lists it; a virtual display needs no listing. So 1600x900 is
      // offered from the three sizes, and 2560x1440 is not.
      std::optional<Resolution> local;
      int display;
      // "resolution_original_tip" leads the list when the current size differs from the original
      // one, as with 1280x720 on a 1920x1080 display.
      std::optional<QStringList> entries;  // none: no submenu
    };
    const QList<Resolution> three{{1920, 1080}, {1600, 900}, {1280, 720}};
    const Case cases[] = {
        {"one resolution", 1920, 1080, {{1920, 1080}}, {1280, 720}, Resolution{1280, 720}, 0, std::nullopt},
        {"all displays", 1920, 1080, three, {1280, 720}, Resolution{1280, 720}, -1, std::nullopt},
        {"at the original size, fits local", 1920, 1080, three, {1920, 1080}, Resolution{1920, 1080}, 0,
         QStringList{"1920x1080", "1600x900", "1280x720"}},
        {"not at the original size", 1920, 1080, three, {1280, 720}, Resolution{1280, 720}, 0,
         QStringList{"resolution_original_tip 1920x1080", "-", "1920x1080", "1600x900", "1280x720"}},
        {"local size listed", 1920, 1080, three, {1920, 1080}, Resolution{1600, 900}, 0,
         QStringList{"resolution_fit_local_tip 1600x900", "-", "1920x1080", "1600x900", "1280x720"}},
        {"local size not listed", 1920, 1080, three, {1920, 1080}, Resolution{2560, 1440}, 0,
         QStringList{"1920x1080", "1600x900", "1280x720"}},
        {"virtual display, nothing listed", 0, 0, {}, {1280, 720}, Resolution{1920, 1080}, 0,
         QStringList{"resolution_fit_local_tip 1920x1080", "[custom]", "-"}},
        {"virtual display at the local size", 0, 0, {}, {1920, 1080}, Resolution{1920, 1080}, 0,
         QStringList{"[custom]", "-"}},
    };
    for (const Case& c : cases) {
      kestrune::Display d = savedDisplay;
      d.originalWidth = c.originalW;
      d.originalHeight = c.originalH;
      d.width = c.current.width();
      d.height = c.current.height();
      fm.pi.displays[0] = d;
      fm.pi.resolutions = c.list;
      fm.pi.currentDisplay = c.display;
      // The rectangle has to agree with the size in the display record, since the model holds the
      // current size in both places.
      fm.rect = QRect(0, 0, c.current.width(), c.current.height());
      auto state = std::make_shared<ResolutionsMenuState>(e, std::make_shared<ScreenAdjustor>(e));
      // Set by hand in place of asking the screen, so each row chooses its own local size.
      // setGroupValue() comes after it and after the model edits, before the entries are read.
      state->localResolution = c.local;
      state->setGroupValue();
      const auto got = state->entries();
      // Compares only whether there is a submenu at all; the labels are compared further down,
      // when there is one.
      QVERIFY2(bool(got) == bool(c.entries), c.name);
      if (!got) continue;
      QStringList labels;
      for (const auto& entry : *got) {
        if (auto* t = std::get_if<TTextMenu>(&entry))
          labels << (t->divider ? QString("-") : t->child);
        else if (auto* r = std::get_if<TRadioMenu>(&entry))
          labels << r->child;
        else if (std::holds_alternative<TWidgetMenu>(entry))
          labels << "[custom]";
      }
      QVERIFY2(labels == *c.entries, qPrintable(QString(c.name) + ": " + labels.join(", ")));
    }
    fm.pi.displays[0] = savedDisplay;
    fm.pi.resolutions = {};
    fm.pi.currentDisplay = 0;

    // Choosing: the current size does nothing but is remembered; a bad value changes nothing.
    auto state = std::make_shared<ResolutionsMenuState>(e, std::make_shared<ScreenAdjustor>(e));
    fm.rect = QRect(0, 0, 1280, 720);
    journal_.entries.clear();
    state->onChanged(QString("1280x720"));
    state->onChanged(QString("1280x720x1"));
    // An empty width makes "custom" unusable, so nothing is sent, yet the choice itself is
    // remembered, as the next check shows.
    state->customWidth = "";
    state->onChanged(QString("custom"));
    QCOMPARE(lastResolution_.value(page->ffi().id + "/0"), std::optional<QString>("custom"));
    state->onChanged(QString("1600x900"));
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_change_resolution", json::array({sid, 0, 1600, 900})));
    // The three earlier choices would have been recorded before the 1600x900 call that was just
    // waited for, so a count of one shows that none of them sent anything.
    QCOMPARE(calls(*page, "session_change_resolution").size(), size_t(1));
    close(page);
  }

  // A virtual display takes a typed size: digits only, four at most; the peer then runs at
  // that size.
  void customSizeOnAVirtualDisplay() {
    auto page = open("510000002");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    QMenu* res = submenu(menu.popup(), "Resolution");
    QVERIFY(res);
    auto* row = res->findChild<QWidget*>("customResolution");
    QVERIFY(row);
    auto* w = row->findChild<QLineEdit*>("customWidth");
    auto* h = row->findChild<QLineEdit*>("customHeight");
    // The fields start with the size the display runs at.
    QCOMPARE(w->text(), QString("1280"));
    QCOMPARE(h->text(), QString("720"));
    w->clear();
    // The letters are refused and the digits taken until there are four: 1, 9, 2, 0 stay, and the
    // three fives no longer fit.
    QTest::keyClicks(w, "19a2x0555");
    QCOMPARE(w->text(), QString("1920"));
    h->clear();
    QTest::keyClicks(h, "1080");
    // Typing alone sends nothing to wait for; picking the radio button next to the fields applies
    // the typed size.
    row->findChild<QRadioButton*>()->click();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_change_resolution", json::array({sid, 0, 1920, 1080})));
    QVERIFY(QTest::qWaitFor([&] {
      // The rectangle is optional and may be unset, so it is tested before its size is read.
      const auto& r = page->ffi().ffiModel->rect;
      return r && r->size() == QSize(1920, 1080);
    }, 60000));
    QCOMPARE(lastResolution_.value(page->ffi().id + "/0"), std::optional<QString>("custom"));
    QVERIFY(rebuilt(menu));
    res = submenu(menu.popup(), "Resolution");
    QVERIFY(res->findChild<QRadioButton*>()->isChecked());
    QCOMPARE(res->findChild<QLineEdit*>("customWidth")->text(), QString("1920"));  // kept as typed
    // Typing the current size changes nothing.
    journal_.entries.clear();
    res->findChild<QRadioButton*>()->click();
    // There is no call to wait for when nothing should be sent. Building the menu again waits for
    // the event loop and gives the handler time to act before the journal is read.
    QVERIFY(rebuilt(menu));
    QVERIFY(calls(*page, "session_change_resolution").empty());
    close(page);
  }

  // After a resolution change the window is fitted to the new size once the peer runs at
  // it (original style, one tab, the size fits the screen).
  void resolutionChangeFitsTheWindow() {
    auto page = open("510000005");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    QVERIFY(viewStyleSet(*page, "original"));
    page->sessionView()->canvas->updateViewStyle();
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    // Frames set while the session was starting must not be taken for the fit after the change.
    framesSet_.clear();
    // The size is written to the menu's state directly; customSizeOnAVirtualDisplay() covers
    // typing it.
    menu.resolutions().customWidth = "1600";
    menu.resolutions().customHeight = "900";
    menu.resolutions().onChanged(QString("custom"));
    QVERIFY(QTest::qWaitFor([&] {
      const auto& r = page->ffi().ffiModel->rect;
      return r && r->size() == QSize(1600, 900);
    }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return !framesSet_.isEmpty(); }, 30000));
    // The surroundings of the view plus the new size plus the edges, as in screenAdjustorTable().
    // With the page at 800 by 560 this is 0 + 1600 + 2 = 1602 by 40 + 900 + 30 = 970.
    QCOMPARE(framesSet_.last().size(), QSizeF(800 - page->width() + 1600 + 2, 600 - page->height() + 900 + 30));
    close(page);
  }

  // Plugging virtual displays: the entries show what the peer reports, and privacy mode
  // disables them while it is on.
  void virtualDisplays() {
    auto page = open("510000002");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    QMenu* vd = submenu(menu.popup(), "Virtual display");
    QVERIFY(vd);
    QCOMPARE(texts(vd), (QStringList{"Virtual display 1", "Virtual display 2", "Virtual display 3",
                                     "Virtual display 4", "-", "Plug out all"}));
    // The peer starts with its first virtual display plugged in, so the click on the second should
    // end with both, {1, 2}.
    QVERIFY(vd->actions().at(0)->isChecked());
    QVERIFY(!vd->actions().at(1)->isChecked());
    vd->actions().at(1)->trigger();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_toggle_virtual_display", json::array({sid, 2, true})));
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.KestruneVirtualDisplays() == QList<int>{1, 2}; },
                            60000));
    QVERIFY(rebuilt(menu));
    vd = submenu(menu.popup(), "Virtual display");
    QVERIFY(vd->actions().at(1)->isChecked());
    auto privacy = registry_.find<Obs<QString>>(SessionPrivacyModeState::tag(page->ffi().id));
    // Set in the registry without a toggle by the peer. The entries of the menu already built
    // follow at once, with no rebuild between this line and the checks.
    privacy->set("privacy_mode_impl_mag");
    for (QAction* a : vd->actions())
      if (!a->isSeparator()) QVERIFY(!a->isEnabled());
    privacy->set("");
    for (QAction* a : vd->actions())
      if (!a->isSeparator()) QVERIFY(a->isEnabled());
    vd->actions().last()->trigger();
    // Plugging out everything goes as index -1 with false, and a single display as its number
    // counted from 1.
    QVERIFY(called(*page, "session_toggle_virtual_display", json::array({sid, -1, false})));
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.KestruneVirtualDisplays().isEmpty(); }, 60000));
    close(page);
  }

  // The other driver counts its displays: add is disabled at four, remove and plug-out at none.
  void amyuniCount() {
    auto page = open("510000003");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    // Finds the three controls anew at each call, because after a rebuild those of the earlier
    // build are not to be used.
    auto buttons = [&] {
      QMenu* vd = submenu(menu.popup(), "Virtual display");
      return std::tuple{vd->findChild<QToolButton*>("removeVirtualDisplay"),
                        vd->findChild<QToolButton*>("addVirtualDisplay"), vd->actions().last()};
    };
    auto [remove, add, plugOut] = buttons();
    QVERIFY(remove->isEnabled() && add->isEnabled() && plugOut->isEnabled());
    const std::string sid = idOf(*page);
    // The peer begins with one display, so the first click should give 2 and the third 4, where
    // adding ends.
    for (int n = 2; n <= 4; ++n) {
      std::get<1>(buttons())->click();
      QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.amyuniVirtualDisplayCount() == n; }, 60000));
      QVERIFY(rebuilt(menu));
    }
    // This driver is given no display number: adding goes out as index 0 with true.
    QVERIFY(called(*page, "session_toggle_virtual_display", json::array({sid, 0, true})));
    QVERIFY(!std::get<1>(buttons())->isEnabled());
    std::get<2>(buttons())->trigger();
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.amyuniVirtualDisplayCount() == 0; }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(!std::get<0>(buttons())->isEnabled());
    QVERIFY(!std::get<2>(buttons())->isEnabled());
    QVERIFY(std::get<1>(buttons())->isEnabled());
    close(page);
  }

  // Checks the list made from the core's JSON without a session. "auto" and "vp9" appear though
  // the JSON does not name them, as soon as one listed codec is true; with all of them false the
  // list is empty and no error is set. The order is fixed and does not follow the JSON.
  void codecRecordsTable() {
    struct Case {
      const char* name;
      const char* alternatives;
      QStringList values;
      bool error;
    };
    const Case cases[] = {
        {"all four", R"({"vp8":true,"av1":true,"h264":true,"h265":true})",
         {"auto", "vp8", "vp9", "av1", "h264", "h265"}, false},
        {"only h265", R"({"h265":true})", {"auto", "vp9", "h265"}, false},
        {"none offered", R"({"vp8":false,"av1":false,"h264":false,"h265":false})", {}, false},
        {"not JSON", "vp8", {}, true},
        {"not an object", "[true]", {}, true},
    };
    for (const Case& c : cases) {
      // Made anew for each row, so an error from one row cannot show up in the next.
      QString error;
      QStringList values;
      for (const auto& r : codecRecords(c.alternatives, "vp9", "Auto", &error)) {
        values << r.value;
        // Each record carries the current choice as its group value, so that the entry whose own
        // value equals it is the ticked one.
        QCOMPARE(r.groupValue, QString("vp9"));
      }
      QVERIFY2(values == c.values, c.name);
      QVERIFY2(error.isEmpty() != c.error, c.name);
    }
  }

  // Codec and image quality reach the core; the peer reports the codec it switched to.
  void codecAndQuality() {
    auto page = open("520000005");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenuEnv e = env(*page, &ts);
    int dialogs = 0;
    // Replaces the real dialog with a counter, and has to be set before the menu is made from `e`.
    e.customImageQualityDialog = [&] { ++dialogs; };
    DisplayMenu menu(e);
    QVERIFY(rebuilt(menu));
    QMenu* codec = submenu(menu.popup(), "Codec");
    QVERIFY(codec);
    QCOMPARE(texts(codec), (QStringList{"Auto", "VP8", "VP9", "AV1"}));
    action(codec, "AV1")->trigger();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_change_prefer_codec", json::array({sid})));
    // The format comes from the quality monitor's data, so this sees the codec the stream really
    // runs with and not merely the choice sent.
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().qualityMonitorModel->data.codecFormat == QString("AV1"); }, 60000));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(submenu(menu.popup(), "Codec"), "AV1")->isChecked());
    // 4:4:4 is offered for AV1 and VP9.
    QVERIFY(action(menu.popup(), "True color (4:4:4)"));
    QMenu* quality = submenu(menu.popup(), "Image Quality");
    QCOMPARE(texts(quality), (QStringList{"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
    QVERIFY(action(quality, "Balanced")->isChecked());
    action(quality, "Custom")->trigger();
    QVERIFY(called(*page, "session_set_image_quality", json::array({sid, "custom"})));
    // Picking "Custom" does both: it stores the quality mode and opens the dialog, once.
    QCOMPARE(dialogs, 1);
    QVERIFY(rebuilt(menu));
    QVERIFY(action(submenu(menu.popup(), "Image Quality"), "Custom")->isChecked());
    close(page);
  }

  // What the custom quality dialog offers and where its sliders start: a public server over a
  // route not reported as direct, or an old peer, hides the frame rate and the higher range.
  void customQualityLimitsAndStart() {
    // The inputs of customQualityLimits() and the two parts of the dialog it may hide.
    struct Case {
      const char* name;
      bool publicServer;
      // How the connection runs, if reported. Unset means that it is not known, which on a public
      // server limits the dialog just as a relay does.
      std::optional<QString> direct;
      // Answers whether the peer is older than the version asked about. Saying yes for 1.2.2 alone
      // hides the higher range and keeps the frame rate; saying yes to everything hides both.
      std::function<bool(const QString&)> peerOlder;
      bool fps, more;
    } cases[] = {
        {"own server, relayed", false, QStringLiteral("_relay"), [](const QString&) { return false; }, true, true},
        {"public server, relayed", true, QStringLiteral("_relay"), [](const QString&) { return false; }, false, false},
        {"public server, route unknown", true, std::nullopt, [](const QString&) { return false; }, false, false},
        {"public server, direct", true, QString(), [](const QString&) { return false; }, true, true},
        {"peer of 1.2.1", false, QString(), [](const QString& v) { return v == "1.2.2"; }, true, false},
        {"peer older than 1.2.0", false, QString(), [](const QString&) { return true; }, false, false},
    };
    for (const auto& c : cases) {
      const auto l = customQualityLimits(c.publicServer, c.direct, c.peerOlder);
      QVERIFY2(l.showFps == c.fps && l.showMoreQuality == c.more, c.name);
    }
    // The same stored 1500 starts at 50 without the higher range and at 1500 with it. A missing
    // value, an empty list and 9, which lies under the slider's start of 10, also fall back to 50.
    QCOMPARE(initialCustomQuality(QList<int32_t>{1500}, false), 50.0);
    QCOMPARE(initialCustomQuality(QList<int32_t>{1500}, true), 1500.0);
    QCOMPARE(initialCustomQuality(QList<int32_t>{}, true), 50.0);
    QCOMPARE(initialCustomQuality(std::nullopt, true), 50.0);
    QCOMPARE(initialCustomQuality(QList<int32_t>{9}, true), 50.0);
    // A frame rate out of range, one that is not a number and a missing one all start at 30; a
    // usable one, 60, is kept.
    QCOMPARE(initialCustomFps(QStringLiteral("200")), 30.0);
    QCOMPARE(initialCustomFps(QStringLiteral("abc")), 30.0);
    QCOMPARE(initialCustomFps(std::nullopt), 30.0);
    QCOMPARE(initialCustomFps(QStringLiteral("60")), 60.0);
  }

  // The dialog on the session's dialogs starts at the stored values; a moved slider is sent a
  // second later with the frame rate that was never sent; Close then sends nothing more;
  // Escape of a second opening sends nothing at all.
  void customImageQualityDialog() {
    auto page = open("520000009");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenuEnv e = env(*page, &ts);
    // Opens the real dialog on the page's own dialog manager, so its widgets can be found below
    // the page.
    e.customImageQualityDialog = [&] {
      (void)kestrune::customImageQualityDialog(page->ffi(), &registry_, page->dialogs().dialogManager());
    };
    DisplayMenu menu(e);
    QVERIFY(rebuilt(menu));
    auto stored = bridge_->sessionSetCustomImageQuality(page->ffi().sessionId, 72);
    // The stored quality has to be in the core before the dialog opens, since the dialog reads its
    // start from there.
    QVERIFY(QTest::qWaitFor([&] { return stored.isReady(); }, 60000));
    action(submenu(menu.popup(), "Image Quality"), "Custom")->trigger();
    CustomImageQualityWidget* sliders = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (sliders = page->findChild<CustomImageQualityWidget*>()) != nullptr; }, 60000));
    QVERIFY(sliders->isVisible());
    QCOMPARE(sliders->quality(), 72.0);
    QCOMPARE(sliders->fps(), 30.0);  // none stored
    const std::string sid = idOf(*page);
    journal_.entries.clear();
    sliders->qualitySlider()->setValue(6);  // 10 + 6 steps of 5
    QCOMPARE(sliders->quality(), 40.0);
    QVERIFY(called(*page, "session_set_custom_image_quality", json::array({sid, 40})));
    // Moving the quality alone also sends the frame rate, because none was stored yet for this
    // session.
    QVERIFY(called(*page, "session_set_custom_fps", json::array({sid, 30})));
    // The button is found by its object name in the window that holds the sliders.
    auto* dialog = sliders->window()->findChild<QPushButton*>("Close");
    QVERIFY(dialog);
    (void)bridge_->mainGetOptionSync("marker");
    journal_.entries.clear();
    dialog->click();
    QVERIFY(QTest::qWaitFor([&] { return !page->findChild<CustomImageQualityWidget*>(); }, 60000));
    (void)bridge_->mainGetOptionSync("marker");
    // Sending nothing cannot be waited for, so the check comes after the dialog has gone and one
    // more synchronous call to the core has returned.
    QCOMPARE(calls(*page, "session_set_custom_image_quality").size(), size_t(0));
    QCOMPARE(calls(*page, "session_set_custom_fps").size(), size_t(0));
    // Escape closes without sending.
    e.customImageQualityDialog();
    QVERIFY(QTest::qWaitFor([&] { return (sliders = page->findChild<CustomImageQualityWidget*>()) != nullptr; }, 60000));
    // Opened again, the dialog starts at 40, the value sent from the first opening, and no longer
    // at 72.
    QCOMPARE(sliders->quality(), 40.0);
    QTest::keyClick(sliders, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !page->findChild<CustomImageQualityWidget*>(); }, 60000));
    (void)bridge_->mainGetOptionSync("marker");
    QCOMPARE(calls(*page, "session_set_custom_image_quality").size(), size_t(0));
    close(page);
  }

  // Scroll styles and the edge thickness; the slider writes whole pixels.
  void scrollStyleAndEdgeThickness() {
    auto page = open("520000006");
    QVERIFY(firstFrame(*page));
    page->resize(400, 300);  // the 1280 x 720 picture overflows at the original size
    FfiToolbarSession ts(page->ffi());
    QVERIFY(viewStyleSet(*page, "original"));
    CanvasModel* canvas = page->sessionView()->canvas;
    canvas->updateViewStyle();
    QVERIFY(QTest::qWaitFor([&] { return canvas->imageOverflow.get(); }, 60000));
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    QVERIFY(action(menu.popup(), "ScrollEdge")->isEnabled());
    // The thickness slider belongs to the edge style and must not be there before that style is
    // chosen.
    QVERIFY(!menu.popup()->findChild<EdgeThicknessControl*>());
    action(menu.popup(), "ScrollEdge")->trigger();
    const std::string sid = idOf(*page);
    QVERIFY(called(*page, "session_set_scroll_style", json::array({sid, "scrolledge"})));
    QVERIFY(QTest::qWaitFor([&] { return canvas->scrollStyle() == ScrollStyle::scrolledge; }, 60000));
    // The handler rebuilds the menu itself: the slider appears.
    QVERIFY(QTest::qWaitFor([&] { return menu.popup()->findChild<EdgeThicknessControl*>() != nullptr; }, 60000));
    auto* slider = menu.popup()->findChild<EdgeThicknessControl*>();
    QCOMPARE(slider->minimum(), 20);
    QCOMPARE(slider->maximum(), 150);
    // Rounded to the nearest whole pixel for display, so 42.6 reads 43px.
    QCOMPARE(EdgeThicknessControl::valueText(42.6), QString("43px"));
    slider->setValue(64);
    QVERIFY(called(*page, "session_set_edge_scroll_edge_thickness", json::array({sid, 64})));
    // The thickness also has to arrive in the canvas, which uses it while scrolling, and not only
    // in the core.
    QVERIFY(QTest::qWaitFor([&] { return canvas->edgeScrollEdgeThickness() == 64; }, 60000));
    // While edge scrolling is on, the other styles keep the menu open; choosing one hides the slider.
    QAction* scrollAuto = action(menu.popup(), "ScrollAuto");
    QVERIFY(scrollAuto->property("krKeepOpen").toBool());
    scrollAuto->trigger();
    QVERIFY(QTest::qWaitFor([&] { return canvas->scrollStyle() == ScrollStyle::scrollauto; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return !menu.popup()->findChild<EdgeThicknessControl*>(); }, 60000));
    // The entry is looked up again because the handler has rebuilt the menu and `scrollAuto`
    // belongs to the build before.
    QVERIFY(!action(menu.popup(), "ScrollAuto")->property("krKeepOpen").toBool());
    close(page);
  }

  // Several sizes before the loop turns give one update, with the last size.
  void viewStyleUpdaterCoalesces() {
    auto page = open("520000007");
    QVERIFY(firstFrame(*page));
    QWidget view;
    ViewStyleUpdater updater(&view, page->sessionView()->canvas, page->inputModel());
    updater.onConstraints({300, 200});
    updater.onConstraints({310, 200});
    updater.onConstraints({320, 240});
    // An infinite width is no usable size and is dropped: it neither schedules an update nor
    // replaces 320 by 240.
    updater.onConstraints({qInf(), 240});
    // The event loop has not run since the first size, so the update is still pending.
    QCOMPARE(updater.updates(), 0);
    QVERIFY(QTest::qWaitFor([&] { return updater.updates() == 1; }, 60000));
    updater.onConstraints({320, 240});  // the same size again: nothing is scheduled
    QCoreApplication::processEvents();
    QCOMPARE(updater.updates(), 1);
    // No onConstraints() call this time: the updater notices the new size of the view by itself,
    // and resizing and showing together count as one update.
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitFor([&] { return updater.updates() == 2; }, 60000));
    close(page);
  }

  // Which toggles a session gets, and which of them it may switch, by peer and permissions.
  void toggleEntriesTable() {
    auto page = open("510000004");  // two displays, Windows 1.4.6, two privacy-mode implementations
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenuEnv e = env(*page, &ts);
    FfiModel& fm = *page->ffi().ffiModel;
    // Copies and not references, because the loop overwrites the live model in each row.
    const PeerInfo saved = fm.pi;
    const auto savedPerms = fm.permissions;
    struct Case {
      const char* name;
      QString platform, version;
      bool viewOnly;
      // Permissions the peer has set. One that is absent counts as granted, which is why the first
      // row can leave the map empty.
      QMap<QString, bool> perms;
      int displays;
      // label, then "" enabled or "off" disabled, then "+" ticked
      QStringList expected;
    };
    // A withheld permission or an unsuitable peer removes an entry, while view-only mostly keeps
    // it and disables it. "Disable clipboard off+" is one the user cannot switch but which shows
    // as ticked.
    const Case cases[] = {
        {"controlling", "Windows", "1.4.6", false, {}, 2,
         {"Show remote cursor", "Follow remote cursor", "Follow remote window focus", "Zoom cursor",
          "Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"}},
        {"view only", "Windows", "1.4.6", true, {}, 2,
         {"Show remote cursor off", "Follow remote cursor", "Follow remote window focus", "Zoom cursor",
          "Show quality monitor", "Mute", "Disable clipboard off+", "Lock after session end off"}},
        {"old peer", "Windows", "1.2.3", false, {}, 2,
         {"Show remote cursor", "Zoom cursor", "Show quality monitor", "Mute", "Disable clipboard",
          "Lock after session end"}},
        {"one display", "Windows", "1.4.6", false, {}, 1,
         {"Show remote cursor", "Zoom cursor", "Show quality monitor", "Mute", "Disable clipboard",
          "Lock after session end"}},
        {"Android", "Android", "1.4.6", false, {}, 2, {"Show quality monitor", "Mute", "Disable clipboard"}},
        {"clipboard and audio withheld", "Windows", "1.4.6", false, {{"clipboard", false}, {"audio", false}}, 1,
         {"Show remote cursor", "Zoom cursor", "Show quality monitor", "Lock after session end"}},
        {"keyboard withheld", "Windows", "1.4.6", false, {{"keyboard", false}}, 1,
         {"Show remote cursor", "Zoom cursor", "Show quality monitor", "Mute"}},
    };
    for (const Case& c : cases) {
      // Each row starts from the saved peer, since the row before may have removed displays.
      fm.pi = saved;
      fm.pi.platform = c.platform;
      fm.pi.version = c.version;
      while (fm.pi.displays.size() > c.displays) fm.pi.displays.removeLast();
      fm.viewOnly = c.viewOnly;
      fm.permissions = c.perms;
      auto cursor = toolbarCursor(e);
      auto toggles = toolbarDisplayToggle(e);
      // Both lists are read asynchronously from the core, and get() is called only when the two
      // are ready.
      QVERIFY(QTest::qWaitFor([&] { return cursor.isReady() && toggles.isReady(); }, 60000));
      QStringList got;
      for (const auto& t : cursor.get() + toggles.get())
        got << t.child + (t.onChanged ? "" : " off") + (t.value.value_or(false) ? "+" : "");
      QVERIFY2(got == c.expected, qPrintable(QString(c.name) + ": " + got.join(", ")));
    }
    fm.pi = saved;
    fm.viewOnly = false;
    fm.permissions = savedPerms;
    // The view-only session keeps its per-implementation privacy entries.
    fm.pi.platformAdditions["supported_privacy_mode_impl"] =
        json::parse(R"([["privacy_mode_impl_mag","a"],["privacy_mode_impl_virtual_display","b"]])");
    fm.viewOnly = true;
    // Two implementations give one toggle each, and a handler being set is what makes a toggle
    // usable.
    QCOMPARE(toolbarPrivacyMode("", e).size(), qsizetype(2));
    for (const auto& t : toolbarPrivacyMode("", e)) QVERIFY(bool(t.onChanged));
    fm.viewOnly = false;

    // Zoom cursor takes the value read back into the shared per-peer switch.
    auto zoom = registry_.find<Obs<bool>>(PeerBoolOption::tag(page->ffi().id, "zoom-cursor"));
    QVERIFY(!zoom->get());
    auto cursor = toolbarCursor(e);
    QVERIFY(QTest::qWaitFor([&] { return cursor.isReady(); }, 60000));
    for (const auto& t : cursor.get())
      if (t.child == "Zoom cursor") t.onChanged(true);
    QVERIFY(QTest::qWaitFor([&] { return zoom->get(); }, 60000));
    close(page);
  }

  // A camera tab: no resolutions, virtual displays, cursor entries, privacy mode or plugins.
  void cameraMenu() {
    // open() makes a plain RemotePage, so its steps are repeated here for the camera page, with
    // the shared states again registered first.
    initSharedStates(registry_, "510000002");
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    s.peerStates = &peerStates_;
    std::unique_ptr<RemotePage> page = std::make_unique<ViewCameraPage>(s, "510000002", StartOptions{});
    page->resize(800, 560);
    page->show();
    QVERIFY(firstFrame(*page));
    QCOMPARE(page->ffi().connType, ConnType::viewCamera);
    FfiToolbarSession ts(page->ffi());
    DisplayMenuEnv e = env(*page, &ts);
    int plugins = 0;
    // Counts how often the menu asks for plugin entries. The zero at the end shows that it does
    // not ask at all for a camera, rather than asking and dropping the answer.
    e.pluginEntries = [&] {
      ++plugins;
      return QList<TMenuEntry>{TTextMenu{"plugin entry", [] {}}};
    };
    DisplayMenu menu(e);
    QVERIFY(rebuilt(menu));
    const QStringList got = texts(menu.popup());
    // Privacy mode is listed in both of its forms, as a submenu and as a single entry.
    for (const char* absent : {"Resolution>", "Virtual display>", "Show remote cursor", "Privacy mode>", "Privacy mode",
                               "plugin entry", "Mute"})
      QVERIFY2(!got.contains(absent), qPrintable(got.join(", ")));
    QVERIFY(got.contains("Image Quality>"));
    QVERIFY(got.contains("Show quality monitor"));
    QCOMPARE(plugins, 0);
    close(page);
  }

  // Choosing the custom style keeps the menu open and shows the scale controls in place.
  void customStyleStaysOpen() {
    auto page = open("520000008");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    // The page is the parent, so the menu is deleted with it in close(), while `ts` is still
    // alive.
    DisplayMenu* menu = new DisplayMenu(env(*page, &ts), page.get());
    menu->show();
    QVERIFY(rebuilt(*menu));
    QVERIFY(!menu->popup()->findChild<QWidget*>("customScale"));
    const int dividers = int(texts(menu->popup()).count("-"));
    menu->popup()->popup(page->mapToGlobal(QPoint(100, 40)));
    QVERIFY(QTest::qWaitFor([&] { return menu->popup()->isVisible(); }, 60000));
    const int before = menu->builds();
    QAction* custom = action(menu->popup(), "Scale custom");
    // A mouse click at the entry's place, because trigger() would bypass the popup's own handling
    // that normally closes it.
    QTest::mouseClick(menu->popup(), Qt::LeftButton, {}, menu->popup()->actionGeometry(custom).center());
    QVERIFY(QTest::qWaitFor([&] { return menu->builds() > before && menu->popup()->findChild<QWidget*>("customScale"); },
                            60000));
    QVERIFY(menu->popup()->isVisible());
    QVERIFY(action(menu->popup(), "Scale custom")->isChecked());
    // The styles keep their divider (under the scale controls); the scroll styles come with their own.
    QCOMPARE(int(texts(menu->popup()).count("-")), dividers + 1);
    QVERIFY(action(menu->popup(), "ScrollAuto"));
    // The open menu grew: the whole slider row lies inside it, once its 220 ms grow-in is over.
    QWidget* scale = menu->popup()->findChild<QWidget*>("customScale");
    // Waits for the final geometry: the row has its full height and its rectangle, mapped into the
    // popup, lies wholly inside it.
    QVERIFY(QTest::qWaitFor([&] {
      const QRect at(scale->mapTo(menu->popup(), QPoint(0, 0)), scale->size());
      return scale->isVisible() && scale->height() >= scale->sizeHint().height() &&
             menu->popup()->rect().contains(at);
    }, 60000));
    menu->popup()->close();
    close(page);
  }

  // The resolution submenu of a virtual display as the user sees it.
  void screenshotOfTheResolutionMenu() {
    auto page = open("510000002");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    DisplayMenu menu(env(*page, &ts));
    QVERIFY(rebuilt(menu));
    QMenu* res = submenu(menu.popup(), "Resolution");
    QVERIFY(res);
    // The submenu is opened on its own as a popup, without its parent menu. A null picture means
    // that it never showed or that the file could not be written.
    QVERIFY(!openedShot(res, *page, {100, 60}, [&] { return res->isVisible(); }, "resolution_menu.png").isNull());
    res->close();
    close(page);
  }

  // The open menu as the user sees it.
  void screenshotOfTheOpenMenu() {
    auto page = open("510000001");
    QVERIFY(firstFrame(*page));
    FfiToolbarSession ts(page->ffi());
    QVERIFY(viewStyleSet(*page, "original"));
    DisplayMenu* menu = new DisplayMenu(env(*page, &ts), page.get());
    menu->move(300, 10);
    menu->show();
    QVERIFY(rebuilt(*menu));
    // rebuilt() accounts for at least one build, so asking for two as well as for visibility keeps
    // an early, incomplete menu out of the picture.
    const QImage shot = openedShot(
        menu->popup(), *page, {300, 60}, [&] { return menu->popup()->isVisible() && menu->builds() >= 2; },
        "display_menu.png");
    QVERIFY(!shot.isNull());
    // A menu with its entries is taller than this; a nearly empty popup would fail here although a
    // picture was saved.
    QVERIFY(shot.height() > 300);
    menu->popup()->close();
    close(page);
  }
};

// Makes the main() that creates the application and runs the private slots. The include after it
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DisplayMenuTest)
#include "display_menu_test.moc"
