// The keyboard menu over a recording session: which sections and entries a peer gets,
// which are disabled, and what a change asks of the session.
#include <QDir>
#include <QTest>

#include "loaded_waits.h"
#include "fake_session.h"
#include "session/toolbar/keyboard_menu.h"

using namespace kestrune;
using namespace kestrune::toolbar;

namespace {

// Checks the keyboard menu without a core or a remote page. Peer joins a FakeSession with the
// recording keyboard below, and a KeyboardMenu or toolbarKeyboardToggles() runs over the pair. A
// test sets plain fields to describe the peer, compares a section as short strings from
// describe(), then runs an entry's callback and reads the two journals: option toggles land in the
// session's, the other requests in this class's. Entries show the state at the time they were
// made, so a section is fetched again to see a change.
class FakeKeyboard : public KeyboardSession {
 public:
  // Map is on unless a test says otherwise, which is why most expected lists have the star there.
  // An empty optional means the core gives no mode.
  std::optional<QString> mode = QString("map");
  QStringList supported{"legacy", "map", "translate"};
  // JSON text holding a list of pairs, kept as text so that a test can also supply malformed
  // lists.
  QString sources = R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])";
  QString source = "Input source 1";
  bool cursor = false;
  QMap<QString, bool> syncToggles;
  // Both none and an empty string leave the wheel to the user default; "N" overrides a default of
  // "Y".
  std::optional<QString> reverse;
  bool relative = false;
  bool relativeOk = true;
  bool relativeSupported = true;
  QString kbPlatform;
  QStringList journal;
  // Not owned. Peer points it at its own FakeSession; while it is null, setViewOnly() just records
  // the request.
  FakeSession* session = nullptr;

  // The brackets mark text that went through translation. "[Translate mode] beta" thus shows that
  // "beta" is added after the name is translated.
  QString translate(const QString& key) override { return "[" + key + "]"; }
  // Gives the second and third parts three decimal digits each, so that versions compare as plain
  // numbers: "1.4.6" becomes 1004006 and "1.2.7" becomes 1002007. A missing part, or one that is
  // not a number, counts as 0, so "1.4" is 1004000. The order holds as long as those parts stay
  // below 1000.
  int64_t versionToNumber(const QString& v) override {
    const auto p = v.split('.');
    auto n = [&](int i) { return i < p.size() ? p[i].toLongLong() : 0; };
    return n(0) * 1000000 + n(1) * 1000 + n(2);
  }
  Future<std::optional<QString>> keyboardMode() override { return Future<std::optional<QString>>::ready(mode); }
  bool isKeyboardModeSupported(const QString& m) override { return supported.contains(m); }
  // The mode is stored as well as recorded, so the next fetch returns it and the tick moves.
  Future<void> setKeyboardMode(const QString& m) override {
    journal << "mode " + m;
    mode = m;
    return Future<void>::ready();
  }
  QString supportedInputSource() override { return sources; }
  QString inputSource() override { return source; }
  Future<void> setInputSource(const QString& k) override {
    journal << "source " + k;
    source = k;
    return Future<void>::ready();
  }
  bool showMyCursor() const override { return cursor; }
  // No value is recorded as "none" and changes nothing. A real value is also written to the
  // FakeSession, because that is where the menu looks to see whether the session is view-only.
  void setViewOnly(std::optional<bool> on) override {
    journal << QString("view_only %1").arg(on ? (*on ? "true" : "false") : "none");
    if (on && session) session->isViewOnly = *on;
  }
  void setShowMyCursor(bool on) override {
    // A bool given to arg() is written as a number, so the journal reads "show_my_cursor 1" or
    // "show_my_cursor 0", unlike the words setViewOnly() writes.
    journal << QString("show_my_cursor %1").arg(on);
    cursor = on;
  }
  // A key that was never set reads as false.
  bool toggleOptionSync(const QString& k) override { return syncToggles.value(k); }
  std::optional<QString> reverseMouseWheel() override { return reverse; }
  // Records without storing, so reverse stays as the test set it. A test that wants another value
  // read back assigns the field itself.
  void setReverseMouseWheel(const QString& v) override { journal << "reverse " + v; }
  bool relativeMouseMode() const override { return relative; }
  bool relativeMouseSupported() const override { return relativeSupported; }
  // The request is recorded before its outcome is decided: a refused switch still leaves "relative
  // 1" in the journal, while relative keeps its old value and the caller gets false.
  bool setRelativeMouseMode(bool on) override {
    journal << QString("relative %1").arg(on);
    if (relativeOk) relative = on;
    return relativeOk;
  }
  // Ignores the layout type it is asked about. The default empty platform means that no local
  // keyboard type is wanted, and the menu then leaves that section out.
  QString localPlatformForKBLayoutType(const QString&) override { return kbPlatform; }
  QString kbLayoutType() override { return "ISO"; }
  void showKBLayoutTypeChooser(const QString& p) override { journal << "kb_chooser " + p; }
  void trackpadSpeedDialog() override { journal << "trackpad_speed"; }
  void mobileAction(const QString& n) override { journal << "mobile " + n; }
};

// The keyboard holds a pointer to the session beside it, so a Peer has to stay where it was built:
// the keyboard in a copy would still write to the first one's session.
struct Peer {
  FakeSession s;
  FakeKeyboard k;
  Peer(const QString& platform, const QString& version) {
    s.pi.platform = platform;
    s.pi.version = version;
    k.session = &s;
  }
};

// "text" for enabled entries, "(text)" for disabled ones, "*" after checked ones, "-" for a
// divider; submenus are not used here.
QStringList describe(const QList<TMenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) {
    QString text;
    bool enabled = false, checked = false;
    if (const auto* t = std::get_if<TTextMenu>(&e)) {
      if (t->divider) {
        out << "-";
        continue;
      }
      // An entry has no flag for being enabled. It counts as disabled when its callback is empty,
      // and the same goes for toggles and radio entries below.
      text = t->child, enabled = bool(t->onPressed);
    } else if (const auto* c = std::get_if<TToggleMenu>(&e)) {
      // A toggle without a value reads as not ticked.
      text = c->child, enabled = bool(c->onChanged), checked = c->value.value_or(false);
    } else if (const auto* r = std::get_if<TRadioMenu>(&e)) {
      // A radio entry is ticked when its own value equals the one its group holds.
      text = r->child, enabled = bool(r->onChanged), checked = r->value == r->groupValue;
    }
    text = text.trimmed();
    // The star goes outside the parentheses, so a disabled entry that is still ticked reads "([Map
    // mode])*".
    out << (enabled ? text : "(" + text + ")") + (checked ? "*" : "");
  }
  return out;
}

// The fetch must come first, since the section is empty until a mode is known. The fake's future
// is ready at once, so the entries can be read without running events.
QStringList modes(KeyboardMenu& m) {
  m.fetchKeyboardMode();
  return describe(m.keyboardMode());
}

template <class T>
T* entry(QList<TMenuEntry>& v, const QString& text) {
  // Returns a pointer into v, so the list must stay alive and unchanged while it is used. Entries
  // of another kind are passed over even when their text matches. The callers use the result
  // directly, so they must ask for a text that is there.
  for (auto& e : v)
    if (auto* x = std::get_if<T>(&e); x && x->child.trimmed() == text) return x;
  return nullptr;
}

}  // namespace

class KeyboardMenuTest : public QObject {
  Q_OBJECT
 private slots:
  void keyboardModes_data();
  void keyboardModes();
  void modeChoiceAndViewOnly();
  void sections_data();
  void sections();
  void toggles();
  void viewModeAndShowMyCursor();
  void inputSources();
  void noKeyboardPermission();
  void menuWidgetAndScreenshot();
};

void KeyboardMenuTest::keyboardModes_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<bool>("wayland");
  QTest::addColumn<QString>("source");
  QTest::addColumn<QStringList>("supported");
  QTest::addColumn<QStringList>("expected");
  const QStringList all{"legacy", "map", "translate"};
  QTest::newRow("all supported") << "1.4.6" << false << "Input source 1" << all
                                 << QStringList{"[Legacy mode]", "[Map mode]*", "[Translate mode] beta"};
  QTest::newRow("unsupported left out") << "1.2.0" << false << "Input source 1" << QStringList{"legacy", "map"}
                                        << QStringList{"[Legacy mode]", "[Map mode]*"};
  // All three modes are supported, yet the second input source narrows the list to map.
  QTest::newRow("input source 2 with map") << "1.4.6" << false << "Input source 2" << all
                                           << QStringList{"[Map mode]*"};
  // Without map the second source falls back to legacy. There is no star because the current mode
  // is still "map", which does not match the entry.
  QTest::newRow("input source 2 legacy only") << "1.1.9" << false << "Input source 2" << QStringList{"legacy"}
                                              << QStringList{"[Legacy mode]"};
  QTest::newRow("input source 2, nothing supported") << "1.1.9" << false << "Input source 2" << QStringList{}
                                                     << QStringList{};
  // Wayland loses legacy although the peer supports it, and translate needs 1.4.6, so 1.4.5 is
  // left with map alone.
  QTest::newRow("wayland before 1.4.6") << "1.4.5" << true << "Input source 1" << all << QStringList{"[Map mode]*"};
  QTest::newRow("wayland from 1.4.6") << "1.4.6" << true << "Input source 1" << all
                                      << QStringList{"[Map mode]*", "[Translate mode] beta"};
}

void KeyboardMenuTest::keyboardModes() {
  QFETCH(QString, version);
  QFETCH(bool, wayland);
  QFETCH(QString, source);
  QFETCH(QStringList, supported);
  QFETCH(QStringList, expected);
  Peer p("Linux", version);
  if (wayland) p.s.pi.platformAdditions = {{"is_wayland", true}};
  p.k.source = source;
  p.k.supported = supported;
  KeyboardMenu m(&p.s, &p.k);
  // Nothing until the core said which mode is on.
  QVERIFY(m.keyboardMode().isEmpty());
  QCOMPARE(modes(m), expected);
}

void KeyboardMenuTest::modeChoiceAndViewOnly() {
  Peer p("Windows", "1.4.6");
  p.k.mode.reset();  // the core does not say: legacy
  KeyboardMenu m(&p.s, &p.k);
  QCOMPARE(modes(m), (QStringList{"[Legacy mode]*", "[Map mode]", "[Translate mode] beta"}));
  auto v = m.keyboardMode();
  // The callback gets the value to switch to, just as a click on that entry would pass it.
  entry<TRadioMenu>(v, "[Map mode]")->onChanged(QString("map"));
  QCOMPARE(p.k.journal, QStringList{"mode map"});
  QCOMPARE(modes(m), (QStringList{"[Legacy mode]", "[Map mode]*", "[Translate mode] beta"}));

  // A view-only session shows the modes but changes none, and drops relative mouse mode.
  p.s.isViewOnly = true;
  QCOMPARE(modes(m), (QStringList{"([Legacy mode])", "([Map mode])*", "([Translate mode] beta)"}));
  QCOMPARE(describe(m.toolbarToggles()),
           (QStringList{"([Swap control-command key])", "([Reverse mouse wheel])", "([swap-left-right-mouse])"}));
  QCOMPARE(describe(m.mouseSpeed()), QStringList{"([Trackpad speed])"});
  // View Mode keeps its callback while the other sections are disabled; without it there would be
  // no way back out of view-only from this menu.
  QCOMPARE(describe(m.viewMode()), QStringList{"[View Mode]*"});
}

void KeyboardMenuTest::sections_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QStringList>("expected");
  const QStringList modesAll{"[Legacy mode]", "[Map mode]*", "[Translate mode] beta"};
  // The divider belongs to the section: inputSource() returns it along with its entries, so it
  // disappears with them.
  const QStringList sources{"-", "[Input source 1]*", "[Input source 2]"};
  // The last name is the bare option key in brackets, since the fake has no text for it. Over the
  // core the same toggle reads "Swap left-right mouse button".
  const QStringList toggles{"[Swap control-command key]", "[Relative mouse mode]", "[Reverse mouse wheel]",
                            "[swap-left-right-mouse]"};
  QTest::newRow("linux") << "Linux" << "1.4.6"
                         << modesAll + sources + QStringList{"-", "[View Mode]", "[Show my cursor]", "-"} + toggles +
                                QStringList{"-", "[Trackpad speed]"};
  // mid(1) drops the first toggle, the swap of control and command, and keeps the other three in
  // order.
  QTest::newRow("mac: no swap of control and command")
      << "Mac OS" << "1.4.6"
      << modesAll + sources + QStringList{"-", "[View Mode]", "[Show my cursor]", "-"} +
             toggles.mid(1) + QStringList{"-", "[Trackpad speed]"};
  QTest::newRow("old peer: view mode disabled")
      << "Windows" << "1.1.9"
      << modesAll + sources + QStringList{"-", "([View Mode])", "[Show my cursor]", "-"} + toggles +
             QStringList{"-", "[Trackpad speed]"};
  // Android has no "Show my cursor" in either row. The keys appear between 1.2.6 and 1.2.7, which
  // the fake turns into 1002006 and 1002007.
  QTest::newRow("android before 1.2.7: no keys")
      << "Android" << "1.2.6" << modesAll + sources + QStringList{"-", "[View Mode]", "-"} + toggles +
                                     QStringList{"-", "[Trackpad speed]"};
  QTest::newRow("android keys")
      << "Android" << "1.2.7"
      << modesAll + sources + QStringList{"-", "[View Mode]", "-"} + toggles +
             QStringList{"-", "[Trackpad speed]", "-", "[Back]", "[Home]", "[Apps]", "[Volume up]", "[Volume down]",
                         "[Power]"};
}

void KeyboardMenuTest::sections() {
  QFETCH(QString, platform);
  QFETCH(QString, version);
  QFETCH(QStringList, expected);
  Peer p(platform, version);
  KeyboardMenu m(&p.s, &p.k);
  // entries() includes the mode section, which would be missing without this fetch.
  m.fetchKeyboardMode();
  QCOMPARE(describe(m.entries()), expected);
  if (platform == "Android" && version == "1.2.7") {
    // Pressing the keys in turn shows how labels map to action names: "Volume up" is sent as
    // "volume_up".
    auto v = m.mobileActions();
    for (const char* key : {"Back", "Home", "Apps", "Volume up", "Volume down", "Power"})
      entry<TTextMenu>(v, QString("[%1]").arg(key))->onPressed();
    QCOMPARE(p.k.journal, (QStringList{"mobile back", "mobile home", "mobile apps", "mobile volume_up",
                                       "mobile volume_down", "mobile power"}));
  }
}

void KeyboardMenuTest::toggles() {
  {
    // The wheel follows the user default while the session has no setting of its own.
    Peer p("Linux", "1.4.6");
    p.s.userDefault["reverse_mouse_wheel"] = "Y";
    p.k.syncToggles["swap-left-right-mouse"] = true;
    auto v = toolbarKeyboardToggles(&p.s, &p.k);
    // The order is control-command swap, relative mouse mode, wheel, left-right swap, and the
    // indices below rely on it. Where relative mouse mode is not offered there are three, and the
    // last two move up by one.
    QCOMPARE(v.size(), 4);
    QCOMPARE(v[2].value, std::optional<bool>(true));
    QCOMPARE(v[3].value, std::optional<bool>(true));
    p.k.reverse = "N";
    // An entry's value is fixed when it is made, so the list is built again after each change of
    // the setting.
    v = toolbarKeyboardToggles(&p.s, &p.k);
    QCOMPARE(v[2].value, std::optional<bool>(false));
    // An empty string counts as no setting, so the default "Y" applies again.
    p.k.reverse = "";
    v = toolbarKeyboardToggles(&p.s, &p.k);
    QCOMPARE(v[2].value, std::optional<bool>(true));

    v[0].onChanged(true);
    v[2].onChanged(false);
    v[3].onChanged(std::nullopt);  // a cleared box does nothing
    v[3].onChanged(false);
    // The two swaps toggle an option by name, so the journal looks the same whether the click was
    // true or false. The wheel is sent as a value instead, with false becoming "N".
    QCOMPARE(p.s.journal, (QStringList{"toggle allow_swap_key", "toggle swap-left-right-mouse"}));
    QCOMPARE(p.k.journal, QStringList{"reverse N"});
  }
  {
    // A relative mode that cannot be switched on leaves the tick where it was.
    Peer p("Windows", "1.4.6");
    p.k.relativeOk = false;
    auto v = toolbarKeyboardToggles(&p.s, &p.k);
    QCOMPARE(v[1].child, QString("[Relative mouse mode]"));
    v[1].onChanged(true);
    QCOMPARE(p.k.journal, QStringList{"relative 1"});
    QVERIFY(!p.k.relativeMouseMode());
    p.k.relativeOk = true;
    // The same entry as before is used: whether the switch succeeds is decided at the click, not
    // when the list was built.
    v[1].onChanged(true);
    QVERIFY(p.k.relativeMouseMode());
  }
  {
    // Not offered where unsupported, nor for other kinds of connection.
    Peer p("Linux", "1.4.6");
    p.k.relativeSupported = false;
    QCOMPARE(toolbarKeyboardToggles(&p.s, &p.k).size(), 3);
    // Set back first, so that the missing fourth entry below is due to the kind of connection
    // alone.
    p.k.relativeSupported = true;
    p.s.kind = ConnType::viewCamera;
    QCOMPARE(toolbarKeyboardToggles(&p.s, &p.k).size(), 3);
  }
}

void KeyboardMenuTest::viewModeAndShowMyCursor() {
  {
    // View mode toggles the option and applies what the core reads back.
    Peer p("Linux", "1.4.6");
    // With a stored false the cursor is applied as 0, although the click was true: it follows its
    // own option, not the view mode just switched on.
    p.s.toggles["show-my-cursor"] = false;
    KeyboardMenu m(&p.s, &p.k);
    auto v = m.viewMode();
    std::get<TToggleMenu>(v[0]).onChanged(true);
    QCOMPARE(p.s.journal, QStringList{"toggle view-only"});
    QCOMPARE(p.k.journal, (QStringList{"view_only true", "show_my_cursor 0"}));
  }
  {
    // The read-back wins over the click; none falls back to the click.
    Peer p("Linux", "1.4.6");
    KeyboardMenu m(&p.s, &p.k);
    // The click passes true, but the stored value flips from true to false and that is what gets
    // applied. Show-my-cursor has no stored value here, so it takes the click's true and is
    // applied as 1.
    p.s.toggles["view-only"] = true;  // the flip below makes it false
    auto v = m.viewMode();
    std::get<TToggleMenu>(v[0]).onChanged(true);
    QCOMPARE(p.k.journal, (QStringList{"view_only false", "show_my_cursor 1"}));
  }
  {
    // Showing the local cursor puts the session into view-only mode.
    Peer p("Windows", "1.4.6");
    KeyboardMenu m(&p.s, &p.k);
    auto v = m.showMyCursor();
    QCOMPARE(describe(v), QStringList{"[Show my cursor]"});
    std::get<TToggleMenu>(v[0]).onChanged(true);
    QCOMPARE(p.s.journal, (QStringList{"toggle show-my-cursor", "toggle view-only"}));
    QCOMPARE(p.k.journal, (QStringList{"show_my_cursor 1", "view_only true"}));
    // Already view-only: only the cursor changes.
    p.s.journal.clear();
    p.k.journal.clear();
    // The flip turns this false into true, so the cursor is switched on once more. The session is
    // still view-only, because the fake's setViewOnly(true) wrote it there during the first click,
    // so no second "toggle view-only" follows.
    p.s.toggles["show-my-cursor"] = false;
    v = m.showMyCursor();
    std::get<TToggleMenu>(v[0]).onChanged(true);
    QCOMPARE(p.s.journal, QStringList{"toggle show-my-cursor"});
  }
}

void KeyboardMenuTest::inputSources() {
  Peer p("Linux", "1.4.6");
  KeyboardMenu m(&p.s, &p.k);
  auto v = m.inputSource();
  QCOMPARE(describe(v), (QStringList{"-", "[Input source 1]*", "[Input source 2]"}));
  // The divider is entry 0, so the second source is entry 2.
  std::get<TRadioMenu>(v[2]).onChanged(QString("Input source 2"));
  QCOMPARE(p.k.journal, QStringList{"source Input source 2"});
  // One source alone, an empty list, no text, text that is not JSON and a pair with one half
  // missing all leave the section out, divider included: there is nothing to choose between.
  for (const QString& text : {QString(R"([["Input source 1","Input source 1"]])"), QString("[]"), QString(),
                              QString("not json"), QString(R"([["a"]])")}) {
    p.k.sources = text;
    QVERIFY2(m.inputSource().isEmpty(), qPrintable(text));
  }
  // The local keyboard type only where a local platform asks for one.
  QVERIFY(m.localKeyboardType().isEmpty());
  p.k.kbPlatform = "Linux";
  auto kb = m.localKeyboardType();
  QCOMPARE(describe(kb), (QStringList{"-", "[Local keyboard type]: ISO"}));
  // Entry 0 is the divider again. The platform the session returned is handed on to the chooser.
  std::get<TTextMenu>(kb[1]).onPressed();
  QVERIFY(p.k.journal.contains("kb_chooser Linux"));
}

void KeyboardMenuTest::noKeyboardPermission() {
  Peer p("Linux", "1.4.6");
  p.s.perms["keyboard"] = false;
  QWidget parent;
  KeyboardMenu m(&p.s, &p.k);
  QWidget* w = m.build(&parent);
  // build() returns a widget even when there is nothing to show and marks it with krEmpty.
  // button() is null then, so it has to be checked before its popup is used.
  QVERIFY(w->property("krEmpty").toBool());
  QVERIFY(!m.button());
  QVERIFY(toolbarKeyboardToggles(&p.s, &p.k).isEmpty());
  QVERIFY(m.mouseSpeed().isEmpty());
  // View mode is shown, but cannot be changed without the permission.
  QCOMPARE(describe(m.viewMode()), QStringList{"([View Mode])"});
}

void KeyboardMenuTest::menuWidgetAndScreenshot() {
  Peer p("Windows", "1.4.6");
  // Declared after the Peer, so the window and its children are destroyed while both fakes still
  // exist.
  QWidget window;
  window.resize(420, 620);
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor(0x10, 0x14, 0x18));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  auto* m = new KeyboardMenu(&p.s, &p.k, &window);
  QWidget* w = m->build(&window);
  QVERIFY(m->button());
  QCOMPARE(w->toolTip(), QString("[Keyboard Settings]"));
  w->move(10, 10);
  window.show();
  QMenu* menu = m->button()->popup();
  emit menu->aboutToShow();
  // The mode arrives from the session; the open menu is rebuilt with it.
  QTRY_VERIFY(m->currentMode().has_value());
  QStringList texts;
  for (auto* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text().trimmed());
  QCOMPARE(texts.mid(0, 3), (QStringList{"[Legacy mode]", "[Map mode]", "[Translate mode] beta"}));
  // Modes and input sources are separate radio groups: both keep their tick.
  QVERIFY(menu->actions()[1]->isChecked());
  QVERIFY(menu->actions()[4]->isChecked());
  QCOMPARE(menu->actions()[4]->text(), QString("[Input source 1]"));
  // In one shared exclusive group, ticking a source would clear the tick of the mode.
  QVERIFY(menu->actions()[1]->actionGroup() != menu->actions()[4]->actionGroup());
  // Choosing a mode goes to the session.
  menu->actions()[2]->trigger();
  // The choice is the whole journal, so building the menu and fetching the mode must not have
  // asked for any change.
  QCOMPARE(p.k.journal, QStringList{"mode translate"});

  // popup() returns at once, unlike exec(), so the test can go on, wait for the menu to appear and
  // grab it.
  menu->popup(window.mapToGlobal(QPoint(10, 60)));
  QTRY_VERIFY(menu->isVisible());
  const QString dir = QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots";
  QDir().mkpath(dir);
  // The file has to be written for the test to pass, but its content is not compared with
  // anything.
  QVERIFY(menu->grab().save(dir + "/keyboard_menu.png"));
  menu->hide();
}

QTEST_MAIN(KeyboardMenuTest)
#include "keyboard_menu_test.moc"
