// The remote toolbar over a recording session: entries and buttons, the custom scale row,
// the shell (drag, pin, collapse, auto-collapse, hide) and the menus of the row.
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "loaded_waits.h"
#include "fake_session.h"
#include "session/toolbar/custom_scale.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/toolbar_menus.h"

using namespace kestrune;
using namespace kestrune::toolbar;

namespace {
// Drives the toolbar's menus, buttons, scale controls and shell against a fake session, and checks
// both what is shown and what the session is asked to do. A test sets fields of its fake, builds a
// widget or a list of entries from them, acts by click, trigger or direct call, and then compares
// the fake's journal, a list of call strings in the order they came. Tests of the shell go through
// Page, which puts the bar in a shown window and waits for its state. No fake is shared between
// tests, so none depends on what an earlier one left behind.
QStringList labels(const QList<TTextMenu>& v) {
  QStringList out;
  for (const auto& t : v) out << (t.divider ? "-" : t.child);
  return out;
}

// Matches the whole text and returns the first hit, or nullptr if there is none. Several callers
// use the result without a check, so they rely on the exact label being in the menu.
QAction* actionNamed(QMenu* m, const QString& text) {
  for (auto* a : m->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// Delivers the event straight to the widget, bypassing the window system, so it arrives even while
// the widget is hidden, as the handle is during a drag. The held buttons are left for press and
// move and none for release, the way Qt reports a real release.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

QString shotDir() {
  const QString d = QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots";
  // mkpath also creates missing parents and succeeds if the directory exists, so this can run
  // again for each picture.
  QDir().mkpath(d);
  return d;
}

// Members are destroyed in reverse order, so the session, declared first, outlives the window and
// the state that use it. The bar is a child of the window, which deletes it; the pointer here does
// not own it.
struct Page {
  FakeSession s;
  QWidget window;
  std::unique_ptr<ToolbarState> state;
  RemoteToolbar* bar = nullptr;
  void open() {
    window.resize(800, 200);
    QPalette pal = window.palette();
    // The screenshot test compares pixels with this exact colour to tell that nothing is drawn at
    // a point, so a change here has to be made there too.
    pal.setColor(QPalette::Window, QColor(0x10, 0x14, 0x18));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    state = std::make_unique<ToolbarState>(&s);
    bar = new RemoteToolbar(&s, state.get(), {}, &window);
    bar->setGeometry(0, 0, 800, 120);
    window.show();
    bar->start();
    // The state becomes ready some time after start(), so this waits with the event loop running.
    // It also holds for a session stored as hidden: show() turns true there while the row and the
    // handle stay invisible.
    QTRY_VERIFY(state->show());
  }
};
}  // namespace

// QTest runs the private slots in the order declared. A slot ending in _data supplies the table
// for the slot of the same name without that ending, which then runs once per row.
class ToolbarTest : public QObject {
  Q_OBJECT
 private slots:
  void menuEntries();
  void keepOpenRadio();
  void entryWithEditIsOneRow();
  void pointerTrackedOverMenu();
  void iconButtons();
  void scaleMapping();
  void scaleControls();
  void scaleDebounce();
  void pinDecoding_data();
  void pinDecoding();
  void dragStoresPeerOption();
  void dragLimits();
  void autoCollapse();
  void hideAndCollapseFromState();
  void buttonOrder();
  void screenshots();
  void monitorMenu();
  void monitorMiniature();
  void controlVisibility_data();
  void controlVisibility();
  void screenshotEntry();
  void chatVoiceRecordClose();
};

void ToolbarTest::menuEntries() {
  FakeSession s;
  QMenu menu;
  int pressed = 0;
  QString chosen;
  // Six entries cover the cases: one without an action, a divider that also has a text and an
  // action, a plain one, a toggle and two radios. A radio is checked when its first value equals
  // its second, so "a" against "b" is off and "b" against "b" is on.
  fillMenu(&menu,
           {TTextMenu{"Disabled"}, TTextMenu{"ignored", [&] { ++pressed; }, {}, true},
            TTextMenu{"Plain", [&] { ++pressed; }}, TToggleMenu{"Check", true, [&](std::optional<bool> v) {
                                                     chosen = v && *v ? "on" : "off";
                                                   }},
            TRadioMenu{"Stay", "a", "b", [&](std::optional<QString> v) { chosen = *v; }, false},
            TRadioMenu{"Close", "b", "b", [&](std::optional<QString> v) { chosen = *v; }}},
           &s);
  const auto acts = menu.actions();
  QCOMPARE(acts.size(), 6);
  QVERIFY(!acts[0]->isEnabled());
  // Triggering a disabled action does nothing, so the empty journal shows that not even the
  // pointer was sent.
  acts[0]->trigger();
  QVERIFY(s.journal.isEmpty());
  // The divider flag wins over the text and the action given with it: the entry becomes a
  // separator, and its callback does not add to the count checked below.
  QVERIFY(acts[1]->isSeparator());
  acts[2]->trigger();
  QCOMPARE(pressed, 1);
  // The pointer goes to the peer before the action runs.
  QCOMPARE(s.journal, QStringList{"refresh_mouse"});
  QVERIFY(acts[3]->isChecked());
  acts[3]->trigger();  // unchecks
  QCOMPARE(chosen, QString("off"));
  QVERIFY(!acts[4]->isChecked());
  QVERIFY(acts[5]->isChecked());
  // The toggle ran after the last look at the journal, so the list is emptied to leave room for
  // what the radios alone add.
  s.journal.clear();
  acts[4]->trigger();
  QCOMPARE(chosen, QString("a"));
  QVERIFY(s.journal.isEmpty());  // a radio that keeps the menu open does not move the pointer
  acts[5]->trigger();
  QCOMPARE(s.journal, QStringList{"refresh_mouse"});
}

void ToolbarTest::keepOpenRadio() {
  FakeSession s;
  ToolbarMenu menu;
  QStringList chosen;
  // The last argument of the first radio is false, which keeps the menu open after a choice; the
  // second leaves it at its default, which closes the menu.
  fillMenu(&menu,
           {TRadioMenu{"Stay", "a", "b", [&](std::optional<QString> v) { chosen << *v; }, false},
            TRadioMenu{"Close", "b", "b", [&](std::optional<QString> v) { chosen << *v; }}},
           &s);
  menu.popup(QPoint(10, 10));
  QVERIFY(QTest::qWaitForWindowExposed(&menu));
  // A real click is needed here, because trigger() runs an action without the mouse handling that
  // closes a menu.
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.actions()[0]).center());
  QCOMPARE(chosen, QStringList{"a"});
  QVERIFY(menu.isVisible());
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.actions()[1]).center());
  QCOMPARE(chosen, (QStringList{"a", "b"}));
  QTRY_VERIFY(!menu.isVisible());
}

// An entry with an edit button ("OS Password") is one row of the menu: its text runs the
// entry, the pencil at its end the edit; both close the menu.
void ToolbarTest::entryWithEditIsOneRow() {
  FakeSession s;
  QStringList ran;
  // One pass clicks the text and the other the pencil. Either click closes the menu, so each pass
  // builds a new one.
  for (const bool pencil : {false, true}) {
    ToolbarMenu menu;
    fillMenu(&menu,
             {TTextMenu{"OS Password", [&] { ran << "login"; }, [&] { ran << "edit"; }}, TTextMenu{"Refresh", [] {}}},
             &s);
    QStringList texts;
    for (QAction* a : menu.actions()) texts << a->text();
    // The edit button must not show up as an action of its own: two entries go in and two actions
    // come out.
    QCOMPARE(texts, (QStringList{"OS Password", "Refresh"}));
    menu.popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QWidget* row = menu.findChild<QWidget*>("krTrailingEntry");
    QVERIFY(row && row->isVisible());
    // If the menu gave the row less than its size hint, the text and the pencil would be squeezed
    // and the points clicked below could miss them.
    QVERIFY(row->width() >= row->sizeHint().width());
    // Both points lie 20 pixels in from an end of the row, at half its height: the left one hits
    // the text, the right one the pencil.
    const QPoint at = pencil ? QPoint(row->width() - 20, row->height() / 2) : QPoint(20, row->height() / 2);
    QTest::mouseClick(row, Qt::LeftButton, {}, at);
    QCOMPARE(ran.last(), QString(pencil ? "edit" : "login"));
    QTRY_VERIFY(!menu.isVisible());
  }
  // Two clicks and two callbacks: neither part of the row also set off the other.
  QCOMPARE(ran.size(), 2);
}

void ToolbarTest::pointerTrackedOverMenu() {
  FakeSession s;
  ToolbarMenu menu;
  bool ran = false;
  fillMenu(&menu, {TTextMenu{"Refresh", [&] { ran = true; }}}, &s);
  menu.popup(QPoint(30, 40));
  QVERIFY(QTest::qWaitForWindowExposed(&menu));
  const QPoint at = menu.actionGeometry(menu.actions()[0]).center();
  QTest::mouseMove(&menu, at);
  // Hovering alone has to update the last position, before any click. The position is expected in
  // the coordinates of the menu's own window.
  QTRY_COMPARE(s.lastPos, menu.mapTo(menu.window(), at));
  QTest::mouseClick(&menu, Qt::LeftButton, {}, at);
  QVERIFY(ran);
  // The first thing the peer gets is the pointer where it rested over the menu.
  QCOMPARE(s.journal.value(0), QString("refresh_mouse"));
  QCOMPARE(s.sentPos.value(0), menu.mapTo(menu.window(), at));
}

void ToolbarTest::iconButtons() {
  // An explicit icon wins over the asset.
  QPixmap red(32, 32);
  red.fill(Qt::red);
  IconMenuButton b({.assetName = "assets/close.svg", .icon = QIcon(red), .tooltip = "Close"});
  // The size fixes the sample point below: (18, 22) is the middle of a 36 by 44 button, where the
  // red icon is drawn.
  QCOMPARE(b.size(), QSize(36, 44));
  const QImage img = b.grab().toImage();
  QCOMPARE(QColor(img.pixel(18, 22)), QColor(Qt::red));
  QVERIFY(!toolbarIcon("assets/pinned.svg").isNull());
  QVERIFY(!toolbarSvg("assets/rec.svg").isEmpty());
  FakeSession s;
  IconSubmenuButton sub(&s, "assets/actions.svg", "Control Actions", [] { return QList<TMenuEntry>{}; });
  QVERIFY(sub.popup()->actions().isEmpty());
  // The submenu button's background is the active colour.
  QCOMPARE(QColor(sub.grab().toImage().pixel(3, 20)), theme::activeColor);

  // A click opens the menu below the button and returns at once: no nested event loop holds it.
  IconSubmenuButton opener(&s, "assets/actions.svg", "Control Actions",
                           [] { return QList<TMenuEntry>{TTextMenu{"Plain", [] {}}}; });
  opener.show();
  QVERIFY(QTest::qWaitForWindowExposed(&opener));
  QTest::mouseClick(&opener, Qt::LeftButton);
  QVERIFY(opener.popup()->isVisible());
  QCOMPARE(opener.popup()->actions().size(), 1);
  // The top of the menu is compared with the bottom edge of the button, both in global
  // coordinates.
  QCOMPARE(opener.popup()->pos().y(), opener.mapToGlobal(QPoint(0, opener.height())).y());
  opener.popup()->hide();
}

void ToolbarTest::scaleMapping() {
  struct Row {
    double pos;
    int percent;
  };
  // The rows fit two straight pieces that meet at a third of the way: 5 to 100 % below it and 100
  // to 1000 % above. So 0.25 gives 5 + 0.75 * 95 = 76.25, rounded to 76, and 0.5 gives 100 + 0.25
  // * 900 = 325. Positions outside 0 to 1 end at the limits.
  for (Row r : {Row{0, 5}, {-1, 5}, {1.0 / 3, 100}, {0.25, 76}, {0.5, 325}, {1, 1000}, {2, 1000}})
    QCOMPARE(mapPosToPercent(r.pos), r.percent);
  // Every whole percent must survive the way to a position and back, or a stored scale would shift
  // by one when the slider shows it.
  for (int p = 5; p <= 1000; ++p) QCOMPARE(mapPosToPercent(mapPercentToPos(p)), p);
  QCOMPARE(mapPercentToPos(5), 0.0);
  QCOMPARE(mapPercentToPos(1000), 1.0);
  QCOMPARE(mapPercentToPos(2000), 1.0);
  // Near the 100 % mark the position snaps to it. Without that, 0.0059 above would read about 108
  // %. At 0.007 the snap no longer holds, and the result is about 109 %.
  QCOMPARE(mapPosToPercent(snapNormalizedPos(1.0 / 3 + 0.0059)), 100);
  QCOMPARE(mapPosToPercent(snapNormalizedPos(1.0 / 3 - 0.0059)), 100);
  QVERIFY(mapPosToPercent(snapNormalizedPos(1.0 / 3 + 0.007)) > 100);
  QCOMPARE(snapNormalizedPos(1.5), 1.0);
  // A missing or unreadable text falls back to 100, while a readable number outside the range is
  // moved to the nearer limit, 5 or 1000.
  QCOMPARE(parseCustomScalePercent(std::nullopt), 100);
  QCOMPARE(parseCustomScalePercent(QString("abc")), 100);
  QCOMPARE(parseCustomScalePercent(QString("2000")), 1000);
  QCOMPARE(parseCustomScalePercent(QString("1")), 5);
  RectValueThumbShape edge{.min = 20, .max = 150, .unit = "px"};
  // The label interpolates between the limits: 20 + 0.5 * (150 - 20) = 85, followed by the unit.
  QCOMPARE(edge.label(0.5), QString("85px"));
}

void ToolbarTest::scaleControls() {
  FakeSession s;
  s.ui["custom_scale_percent"] = "5";
  CustomScaleControls c(&s);
  // Before the stored value is read: 100 shown in words, the slider at its left end.
  QCOMPARE(c.scaleValue(), 100);
  QCOMPARE(c.slider()->thumb.label(c.slider()->normalized()), QString("5%"));
  // The stored value arrives later through the event loop, so the checks above have to come before
  // this wait and the button presses after it.
  QTRY_COMPARE(c.scaleValue(), 5);
  QCOMPARE(c.sliderPos(), 0.0);
  QList<int> seen;
  c.onScaleChanged = [&](int v) { seen << v; };
  c.minusButton()->click();  // at 5 %: unchanged, the callback still hears it
  QCOMPARE(c.scaleValue(), 5);
  QCOMPARE(seen, QList<int>{5});
  c.plusButton()->click();
  QCOMPARE(c.scaleValue(), 6);
  // Called directly with a position, as if the slider had been moved; half way is 325 %, the value
  // from the mapping test.
  c.onSliderChanged(0.5);
  QCOMPARE(c.scaleValue(), 325);
  QCOMPARE(c.slider()->accessibleDescription(), QString("325%"));
  // A step far beyond the range stops at 1000, and one more press of plus leaves it there.
  c.nudgeScale(10000);
  QCOMPARE(c.scaleValue(), 1000);
  c.plusButton()->click();
  QCOMPARE(c.scaleValue(), 1000);
}

void ToolbarTest::scaleDebounce() {
  FakeSession s;
  s.style = "adaptive";
  CustomScaleControls c(&s);
  QCOMPARE(c.debouncer().timer().interval(), 300);
  // Lets a timer that is still running from the start-up run out first, so that what the journal
  // gets later comes from the changes made here.
  QTRY_VERIFY(!c.debouncer().timer().isActive());
  // A change straight to 100 while the debounced value holds 100 is shown, not applied.
  c.onSliderChanged(0.5);
  c.onSliderChanged(1.0 / 3);
  // From 100, two steps of one give 102. Both fall within the 300 ms, so a single write with the
  // last value is expected, and neither 325, 100 nor 101 appears.
  c.nudgeScale(1);
  c.nudgeScale(1);
  // No event loop has run since the first change, so the timer cannot have fired yet, however slow
  // the machine is.
  QVERIFY(s.journal.isEmpty());
  QTRY_VERIFY(!s.journal.isEmpty());
  QCOMPARE(s.journal, (QStringList{"ui custom_scale_percent=102", "view_style custom"}));
  // A value equal to the pending one restarts nothing.
  c.debouncer().setValue(102);
  QVERIFY(!c.debouncer().timer().isActive());
  c.nudgeScale(1);
  c.debouncer().cancel();
  QVERIFY(!c.debouncer().timer().isActive());
}

void ToolbarTest::pinDecoding_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<bool>("pin");
  QTest::addColumn<bool>("message");
  QTest::newRow("empty") << "" << false << false;
  QTest::newRow("pinned") << R"({"pin":true})" << true << false;
  QTest::newRow("null") << "null" << false << false;
  // A number is not accepted as a boolean: the pin stays off and a message is logged, as for a
  // list or broken text. Empty text and null count as nothing stored and log no message.
  QTest::newRow("number") << R"({"pin":1})" << false << true;
  QTest::newRow("list") << "[1]" << false << true;
  QTest::newRow("garbage") << "{pin" << false << true;
}

void ToolbarTest::pinDecoding() {
  QFETCH(QString, stored);
  QFETCH(bool, pin);
  QFETCH(bool, message);
  FakeSession s;
  s.localUi["remoteMenubarState"] = stored;
  // Must be set before the state is built, because decoding happens in its constructor. QTest
  // fails the test if an announced message never comes, so this also checks that it is logged.
  if (message) QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to decode toolbar state "));
  ToolbarState st(&s);
  QCOMPARE(st.pin(), pin);
  st.switchPin();
  // Switching writes the opposite of what was decoded, so unreadable text is replaced by a valid
  // object with the pin on.
  QCOMPARE(s.localUi["remoteMenubarState"], pin ? QString(R"({"pin":false})") : QString(R"({"pin":true})"));
}

void ToolbarTest::dragStoresPeerOption() {
  Page p;
  p.open();
  QCOMPARE(p.bar->fractionX(), 0.5);
  DraggableShowHide* h = p.bar->handle();
  const int left0 = h->mapTo(&p.window, QPoint(0, 0)).x();
  // The handle can travel the window's width less its own. The fraction is a share of this
  // distance, not of the whole width.
  const int span = p.window.width() - h->width();
  QLabel* grip = h->grip();
  sendMouse(grip, QEvent::MouseButtonPress, QPoint(5, 5));
  QVERIFY(p.bar->dragging());
  QVERIFY(!h->isVisible());
  sendMouse(grip, QEvent::MouseMove, QPoint(105, 5));
  // The press was at x = 5, so the handle moves by span / 4. The earlier move to 105 leaves no
  // trace in the result: the place of release decides.
  sendMouse(grip, QEvent::MouseButtonRelease, QPoint(5 + span / 4, 5));
  QVERIFY(!p.bar->dragging());
  // The inner division is between integers, to match the whole pixels moved. With a span of 702,
  // say, that is 175 pixels and 0.5 + 175 / 702, slightly less than 0.75.
  const double expected = 0.5 + double(span / 4) / span;
  QCOMPARE(p.bar->fractionX(), expected);
  QCOMPARE(p.s.peerOptions["remote-menubar-drag-x"], decimalText(expected));
  QVERIFY(h->mapTo(&p.window, QPoint(0, 0)).x() > left0);
  // The row went along: centred over its handle (as far as the window lets it).
  QWidget* area = p.bar->rowArea();
  const int rowCentre = area->mapTo(&p.window, QPoint(area->width() / 2, 0)).x();
  const int handleCentre = h->mapTo(&p.window, QPoint(h->width() / 2, 0)).x();
  // If the row reaches the window's right edge it cannot be centred over the handle, and the
  // comparison of the two centres is skipped. One pixel of difference is allowed for rounding.
  const bool fits = area->mapTo(&p.window, QPoint(area->width(), 0)).x() < p.window.width();
  QVERIFY(area->isVisible() && area->width() < p.window.width());
  QVERIFY2(!fits || qAbs(rowCentre - handleCentre) <= 1, qPrintable(QString("%1 vs %2").arg(rowCentre).arg(handleCentre)));
  QVERIFY(rowCentre > p.window.width() / 2);
  // Reopening the session puts the handle back there.
  Page again;
  again.s.peerOptions = p.s.peerOptions;
  again.open();
  QTRY_COMPARE(again.bar->fractionX(), expected);
  QCOMPARE(decimalText(0.5), QString("0.5"));
  QCOMPARE(decimalText(1), QString("1.0"));
}

void ToolbarTest::dragLimits() {
  struct Row {
    QString left, right;
    int moveBy;
    double expected;
  };
  // The moves of 5000 pixels go far past the window, so the limits decide: 1.0 without stored
  // ones, else 0.8 or 0.2. In the last row the limits are crossed and nothing moves, and the right
  // one wins, giving 0.1.
  for (const Row& r : {Row{"", "", 5000, 1.0}, Row{"0.2", "0.8", 5000, 0.8}, Row{"0.2", "0.8", -5000, 0.2},
                       Row{"0.9", "0.1", 0, 0.1}}) {
    Page p;
    p.s.local["remote-menubar-drag-left"] = r.left;
    p.s.local["remote-menubar-drag-right"] = r.right;
    p.open();
    // Empty limits are filled in and stored as the full range when the toolbar opens.
    if (r.left.isEmpty()) {
      QCOMPARE(p.s.local["remote-menubar-drag-left"], QString("0.0"));
      QCOMPARE(p.s.local["remote-menubar-drag-right"], QString("1.0"));
    }
    auto* h = p.bar->handle();
    h->dragStart();
    // dragEnd takes the handle's new left edge in window coordinates, so the start position is
    // added to the distance.
    h->dragEnd(h->mapTo(&p.window, QPoint(0, 0)).x() + r.moveBy);
    QCOMPARE(p.bar->fractionX(), r.expected);
  }
}

void ToolbarTest::autoCollapse() {
  Page p;
  p.open();
  QCOMPARE(p.bar->hideTimer().interval(), 5000);
  // Shortened so that the test need not wait five seconds; the default has been checked just
  // before.
  p.bar->hideTimer().setInterval(50);
  QSignalSpy fired(&p.bar->hideTimer(), &QTimer::timeout);
  // Entering and leaving the image before the timer: no collapse.
  p.bar->onEnterOrLeaveImage(true);
  p.bar->onEnterOrLeaveImage(false);
  // Waits for the timeout itself. Checking the state earlier would pass merely because the timer
  // had not fired yet.
  QTRY_VERIFY(fired.count() >= 1);
  QVERIFY(!p.state->collapse());
  p.bar->onEnterOrLeaveImage(true);
  QTRY_VERIFY(p.state->collapse());
  // Not stored: the session opens expanded again.
  QVERIFY(!p.s.journal.contains("toggle collapse_toolbar"));
  // Expanding it again stores what is shown: expanded, as stored already (no flip).
  p.state->switchCollapse(&p.s);
  QVERIFY(!p.state->collapse());
  QVERIFY(!p.s.journal.contains("toggle collapse_toolbar"));
  QVERIFY(!p.s.toggles.value("collapse_toolbar").value_or(false));
  // Pinned: never by itself, but the collapse button still works.
  p.state->switchPin();
  // Drops the timeouts counted so far, or the wait below would end at once on an old one.
  fired.clear();
  p.bar->onEnterOrLeaveImage(true);
  QTRY_VERIFY(fired.count() >= 1);
  QVERIFY(!p.state->collapse());
  p.bar->handle()->collapseButton()->click();
  QVERIFY(p.state->collapse());
  // The user's own collapse is stored.
  QCOMPARE(p.s.journal.count("toggle collapse_toolbar"), 1);
  QVERIFY(p.s.toggles.value("collapse_toolbar").value_or(false));
}

void ToolbarTest::hideAndCollapseFromState() {
  Page p;
  p.s.toggles["hide-toolbar"] = true;
  p.open();
  QVERIFY(!p.bar->row()->isVisible());
  QVERIFY(!p.bar->handle()->isVisible());
  p.state->switchHide(&p.s);  // the tab's menu
  QCOMPARE(p.s.journal.last(), QString("toggle hide-toolbar"));
  QVERIFY(p.bar->row()->isVisible());
  QVERIFY(p.bar->handle()->isVisible());
  p.bar->handle()->fullscreenButton()->click();
  QVERIFY(p.s.journal.contains("fullscreen 1"));
  QCOMPARE(p.bar->handle()->fullscreenButton()->toolTip(), QString("Exit Fullscreen"));
  p.bar->handle()->collapseButton()->click();
  QCOMPARE(p.s.journal.last(), QString("toggle collapse_toolbar"));
  QVERIFY(!p.bar->row()->isVisible());
  QCOMPARE(p.bar->handle()->collapseButton()->toolTip(), QString("Show Toolbar"));
}

void ToolbarTest::buttonOrder() {
  FakeSession s;
  s.pi.platform = "Android";
  s.pi.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
  s.voice = int(VoiceCallStatus::connected);
  ToolbarState st(&s);
  ToolbarHooks hooks;
  // Plain widgets stand in for the display and keyboard menus; this test looks at the names and
  // their order.
  hooks.displayMenu = [](QWidget* p) { return new QWidget(p); };
  hooks.keyboardMenu = [](QWidget* p) { return new QWidget(p); };
  RemoteToolbar bar(&s, &st, hooks);
  QCOMPARE(bar.controlNames(), (QStringList{"pin", "mobile", "monitor", "control", "display", "keyboard", "chat", "voice",
                                            "record", "close"}));
  s.pi.platform = "Windows";
  s.privacy = true;
  s.voice = 0;
  s.kind = ConnType::viewCamera;
  s.perms["recording"] = false;
  // Changes to the session do not reach a row already built, so it is built again. Mobile,
  // monitor, keyboard, voice and record are then gone, and the rest keep their order.
  bar.rebuildRow();
  QCOMPARE(bar.controlNames(), (QStringList{"pin", "control", "display", "chat", "close"}));
}

void ToolbarTest::screenshots() {
  Page p;
  p.s.pi.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
  p.open();
  auto shot = [&](const QString& name) {
    QApplication::processEvents();
    const QImage img = p.window.grab().toImage();
    const bool saved = img.save(shotDir() + "/" + name + ".png");
    // A failed save is merely reported, because the checks read the image in memory and not the
    // file.
    if (!saved) qWarning() << "screenshot not saved" << name;
    return img;
  };
  // Taken once while the row is visible and used for later pictures too. The point lies just
  // inside the button's top left corner, where its background shows rather than the icon.
  const QPoint pinCentre = p.bar->row()->mapTo(&p.window, p.bar->row()->findChild<QWidget*>("pin")->geometry().topLeft()) +
                           QPoint(6, 10);
  QImage expanded = shot("expanded");
  QCOMPARE(QColor(expanded.pixel(pinCentre)), theme::inactiveColor);
  // A window narrower than the row scrolls it sideways.
  p.bar->setGeometry(0, 0, 150, 120);
  QVERIFY(p.bar->rowArea()->width() <= 150);
  QVERIFY(p.bar->rowArea()->horizontalScrollBar()->maximum() > 0);
  shot("narrow");
  // Restores the width before the next picture, since the sample point was measured with the row
  // laid out in 800 pixels.
  p.bar->setGeometry(0, 0, 800, 120);
  QCOMPARE(p.bar->rowArea()->horizontalScrollBar()->maximum(), 0);
  p.state->switchPin();
  QImage pinned = shot("pinned");
  QCOMPARE(QColor(pinned.pixel(pinCentre)), theme::activeColor);
  p.state->switchCollapse(&p.s);
  QImage collapsed = shot("collapsed");
  QCOMPARE(QColor(collapsed.pixel(pinCentre)), QColor(0x10, 0x14, 0x18));
  QVERIFY(p.bar->handle()->isVisible());
  p.state->switchHide(&p.s);
  QImage hidden = shot("hidden");
  // A hidden widget keeps its geometry, so the same point can be read in both pictures: background
  // when hidden, something else when collapsed.
  const QPoint handleCentre = p.bar->handle()->geometry().center();
  QCOMPARE(QColor(hidden.pixel(handleCentre)), QColor(0x10, 0x14, 0x18));
  QVERIFY(QColor(collapsed.pixel(handleCentre)) != QColor(0x10, 0x14, 0x18));
}

void ToolbarTest::monitorMenu() {
  FakeSession s;
  s.pi.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
  s.userDefault["show_monitors_toolbar"] = "Y";
  {
    MonitorMenu m(&s);
    QCOMPARE(m.buttons().size(), 2);  // no multi-UI support: no "all monitors"
    QCOMPARE(m.buttons()[1]->toolTip(), QString());
    m.buttons()[0]->click();  // the shown display: nothing
    QVERIFY(s.journal.isEmpty());
    m.buttons()[1]->click();
    QCOMPARE(s.journal, QStringList{"switch [1] cursor=0"});
  }
  s.journal.clear();
  s.pi.isSupportMultiUiSession = true;
  s.userDefault.clear();
  {
    // With the option cleared, the monitors move into a submenu. The session now supports several
    // displays at once, so a third button for all of them follows the two, and the tips count from
    // 1.
    MonitorMenu m(&s);
    QVERIFY(m.submenuButton());
    QCOMPARE(m.submenuButton()->toolTip(), QString("Select Monitor"));
    QCOMPARE(m.buttons().size(), 3);
    QCOMPARE(m.buttons()[1]->toolTip(), QString("#2 monitor"));
    QCOMPARE(m.buttons()[2]->toolTip(), QString("all monitors"));
    QMenu* menu = m.submenuButton()->popup();
    QAction* individual = actionNamed(menu, "Show displays as individual windows");
    QVERIFY(individual && !individual->isChecked());
    m.buttons()[2]->click();
    QCOMPARE(s.journal, (QStringList{"refresh_mouse", "switch [0,1] cursor=1"}));
    s.journal.clear();
    individual->trigger();
    QCOMPARE(s.journal, (QStringList{"refresh_mouse", "individual Y"}));
    s.journal.clear();
    // After the entry for individual windows has been triggered, pressing the second display opens
    // it with open_monitor instead of switching to it.
    m.onPressed(1, false);
    QCOMPARE(s.journal, (QStringList{"refresh_mouse", "open_monitor 1"}));
  }
}

void ToolbarTest::monitorMiniature() {
  FakeSession s;
  s.pi.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
  // Starts at -1 so that both results, 93 and the 0 for a session without displays, must have been
  // written by the call.
  int w = -1;
  const QPixmap pm = globalMonitorsIcon(&s, theme::activeColor, &w);
  QCOMPARE(w, 93);
  QCOMPARE(pm.height(), 32);
  const QImage img = pm.toImage();
  QCOMPARE(QColor(img.pixel(6, 6)), theme::activeColor);  // display 1 is shown
  QCOMPARE(QColor(img.pixel(70, 16)), QColor(Qt::white));
  FakeSession none;
  globalMonitorsIcon(&none, theme::activeColor, &w);
  QCOMPARE(w, 0);
}

void ToolbarTest::controlVisibility_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("perms");  // name=0|1,...
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("extra");  // sas, viewonly, headless, elevate, second
  QTest::addColumn<QString>("expected");
  // The part common to the remote-desktop rows, with "-" for the divider; the camera rows do
  // without it.
  const QString tail = "Transfer file|View camera|Terminal (beta)|TCP tunneling|Note|-";
  QTest::newRow("windows") << "Windows" << "1.2.0" << "" << 0 << ""
                           << "OS Password|Send clipboard keystrokes|" + tail +
                                  "|Restart remote device|Insert Lock|Block user input|Switch Sides|Refresh|Take screenshot";
  QTest::newRow("windows sas elevate") << "Windows" << "1.2.0" << "" << 0 << "sas,elevate"
                                       << "Request Elevation|OS Password|Send clipboard keystrokes|" + tail +
                                              "|Insert Ctrl + Alt + Del|Restart remote device|Insert Lock|Block user "
                                              "input|Switch Sides|Refresh|Take screenshot";
  QTest::newRow("linux no keyboard") << "Linux" << "1.2.0" << "keyboard=0" << 0 << ""
                                     << tail + "|Restart remote device|Refresh|Take screenshot";
  QTest::newRow("linux view only") << "Linux" << "1.1.9" << "restart=0,block_input=0" << 0 << "viewonly,headless"
                                   << "OS Account|Send clipboard keystrokes|" + tail + "|Refresh|Take screenshot";
  QTest::newRow("mac second session") << "Mac OS" << "1.3.0" << "" << 0 << "second"
                                      << "OS Password|Send clipboard keystrokes|" + tail +
                                             "|Restart remote device|Insert Lock|Refresh|Take screenshot";
  QTest::newRow("android") << "Android" << "1.2.0" << "" << 0 << ""
                           << "OS Password|" + tail + "|Insert Lock|Refresh|Take screenshot";
  QTest::newRow("windows second") << "Windows" << "1.2.0" << "" << 0 << "second"
                                  << "OS Password|Send clipboard keystrokes|" + tail +
                                         "|Restart remote device|Insert Lock|Block user input|Refresh|Take screenshot";
  // A camera session keeps just the last two entries, and without a known version it loses Refresh
  // as well.
  QTest::newRow("camera") << "Windows" << "1.2.0" << "" << int(ConnType::viewCamera) << ""
                          << "Refresh|Take screenshot";
  QTest::newRow("camera no version") << "Windows" << "" << "" << int(ConnType::viewCamera) << "" << "Take screenshot";
}

void ToolbarTest::controlVisibility() {
  QFETCH(QString, platform);
  QFETCH(QString, version);
  QFETCH(QString, perms);
  QFETCH(int, kind);
  QFETCH(QString, extra);
  QFETCH(QString, expected);
  FakeSession s;
  s.pi.platform = platform;
  s.pi.version = version;
  // Skipping empty parts matters: an empty text would otherwise yield one part and set a
  // permission with an empty name. "restart=0,block_input=0" turns two off, and those not named
  // keep the fake's defaults.
  for (const auto& kv : perms.split(',', Qt::SkipEmptyParts)) s.perms[kv.section('=', 0, 0)] = kv.section('=', 1) == "1";
  s.kind = ConnType(kind);
  const QStringList ex = extra.split(',', Qt::SkipEmptyParts);
  s.pi.sasEnabled = ex.contains("sas");
  s.isViewOnly = ex.contains("viewonly");
  s.elevate = ex.contains("elevate");
  if (ex.contains("headless")) s.pi.platformAdditions["headless"] = true;
  if (ex.contains("second")) s.sessions = 2;
  QCOMPARE(labels(toolbarControls(&s)).join("|"), expected);
}

void ToolbarTest::screenshotEntry() {
  FakeSession s;
  s.pi.platform = "Windows";
  // Builds the list anew on each call, so it follows changes to the session made in between. An
  // entry that is not found comes back empty, without an action.
  auto find = [&](const QString& prefix) {
    for (const auto& t : toolbarControls(&s))
      if (t.child.startsWith(prefix)) return t;
    return TTextMenu{};
  };
  find("Take screenshot").onPressed();
  QCOMPARE(s.journal, QStringList{"screenshot"});
  s.journal.clear();
  // With no single display selected, the entry stays but shows a message instead of taking the
  // picture.
  s.pi.currentDisplay = -1;
  find("Take screenshot").onPressed();
  QCOMPARE(s.journal, QStringList{"msgbox:screenshot-merged-screen-not-supported-tip"});
  s.pending = true;
  const TTextMenu taking = find("Taking screenshot");
  QCOMPARE(taking.child, QString("Taking screenshot ..."));
  // An entry without an action is disabled in the menu, so a second screenshot cannot be asked for
  // while one is pending.
  QVERIFY(!taking.onPressed);
  s.blocked = true;
  find("Unblock user input").onPressed();
  QCOMPARE(s.journal.last(), QString("toggle unblock-input"));
  QVERIFY(!s.blocked);
  QVERIFY(find("Block user input").onPressed);
}

void ToolbarTest::chatVoiceRecordClose() {
  FakeSession s;
  QWidget parent;
  QPoint chatAt(-5, -5);
  auto* chat = static_cast<IconSubmenuButton*>(chatMenu(&s, [&](QPoint p) { chatAt = p; }, &parent));
  chat->move(40, 10);
  actionNamed(chat->popup(), "Text chat")->trigger();
  // The x is the button's own, and the y lies 12 below the top set by move(). The start value of
  // (-5, -5) cannot be mistaken for a result.
  QCOMPARE(chatAt, QPoint(40, 22));
  actionNamed(chat->popup(), "Voice call")->trigger();
  QCOMPARE(s.journal.last(), QString("request_voice_call"));

  // A menu with nothing to offer is still a widget, marked by the property krEmpty. That holds
  // without a call and also for an incoming one.
  QVERIFY(voiceCallMenu(&s, {}, {}, {}, &parent)->property("krEmpty").toBool());
  s.voice = int(VoiceCallStatus::incoming);
  QVERIFY(voiceCallMenu(&s, {}, {}, {}, &parent)->property("krEmpty").toBool());
  s.voice = int(VoiceCallStatus::waitingForResponse);
  auto* waiting = qobject_cast<IconMenuButton*>(voiceCallMenu(&s, {}, {}, {}, &parent));
  QCOMPARE(waiting->toolTip(), QString("Waiting"));
  waiting->click();
  QCOMPARE(s.journal.last(), QString("close_voice_call"));
  s.voice = int(VoiceCallStatus::connected);
  QString device;
  auto* call = qobject_cast<IconSubmenuButton*>(voiceCallMenu(&s, {"Mic A", "Mic B"}, "Mic A",
                                                              [&](QString d) { device = d; }, &parent));
  auto acts = call->popup()->actions();
  QCOMPARE(acts.size(), 4);
  QVERIFY(acts[0]->isChecked());
  acts[1]->trigger();
  QCOMPARE(device, QString("Mic B"));
  actionNamed(call->popup(), "End call")->trigger();
  QCOMPARE(s.journal.last(), QString("close_voice_call"));

  // The record button follows the recording and the permission.
  auto* rec = qobject_cast<IconMenuButton*>(recordMenu(&s, &parent));
  QCOMPARE(rec->toolTip(), QString("Start session recording"));
  QCOMPARE(rec->config().color, theme::activeColor);
  rec->click();
  QCOMPARE(s.journal.last(), QString("toggle_recording"));
  // A running recording can still be stopped after the permission is withdrawn. Once it has
  // stopped, the button is gone.
  s.rec = true;
  s.perms["recording"] = false;
  rec = qobject_cast<IconMenuButton*>(recordMenu(&s, &parent));
  QCOMPARE(rec->toolTip(), QString("Stop session recording"));
  QCOMPARE(rec->config().color, theme::redAccent);
  s.rec = false;
  QVERIFY(recordMenu(&s, &parent)->property("krEmpty").toBool());

  // Closing asks first; a cancelled note keeps the tab.
  s.closeCanceled = true;
  qobject_cast<IconMenuButton*>(closeMenu(&s, &parent))->click();
  QVERIFY(!s.journal.contains("close_connection"));
  s.closeCanceled = false;
  qobject_cast<IconMenuButton*>(closeMenu(&s, &parent))->click();
  QCOMPARE(s.journal.last(), QString("close_connection"));
}

QTEST_MAIN(ToolbarTest)
#include "toolbar_test.moc"
