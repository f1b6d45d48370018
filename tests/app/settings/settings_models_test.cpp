// The plugin models on their own (list records, install progress and order, controls by
// location, option values, the message a control sends, message boxes) and the pure parts
// of the settings: the tab list over the build flags, the proxy check's target, the port
// field, the Display page's off texts and the native UI requests.
#include <QtTest>

#include "log_capture.h"
#include "common/native_ui_handler.h"
#include "common/plugin_ui_manager.h"
#include "models/plugin_models.h"
#include "runtime/outside_text.h"
#include "runtime/registry.h"
#include "settings/desktop_setting_page.h"
#include "settings/settings_pages.h"

using namespace kestrune;
using namespace kestrune::plugin;
using nlohmann::json;
using test::g_log;
using test::logged;

// Checks the plugin models and the pure settings rules with hand-built JSON messages and without a
// window. A test feeds a message to a model, then compares the model's state, the change notices
// it sent and, for bad input, the captured log. The helpers in the unnamed namespace build the
// messages and flatten the models into string lists, so order and content are compared together.
// Tests create their own models or registry, so only the captured log is shared, and it is cleared
// before each run. The metatype declaration lets the tab lists travel through the test data
// tables.
Q_DECLARE_METATYPE(QList<kestrune::SettingsTabKey>)

namespace {

// Builds one list entry. A false flag leaves the key out altogether, which differs from an empty
// value: installed_version "" means not installed, while a missing installed_version makes the
// entry unreadable.
json record(const char* id, const char* installed, bool withMeta = true, bool withInstalled = true) {
  json r = {{"source", {{"name", "store"}}}};
  if (withMeta) r["meta"] = {{"id", id}, {"name", std::string("Name ") + id}, {"version", "1.0"}, {"author", "A"}};
  if (withInstalled) r["installed_version"] = installed;
  return r;
}

// Keeps the manager's own order, so comparing the result also checks the sorting.
QStringList ids(const PluginManager& m) {
  QStringList out;
  for (const auto& p : m.plugins()) out << p->meta.id;
  return out;
}

// The "ui" member is JSON dumped to text, since the receiver decodes it in a second step. This
// helper therefore can't produce malformed text; a test that needs it builds the message by hand.
json reload(const char* id, const char* location, const json& ui) {
  return {{"name", "plugin_reload"}, {"id", id}, {"location", location}, {"ui", ui.dump()}};
}

// Gives "B:key:text" for a button and "C:key:text" for any other kind. A missing location, a
// missing plugin and a plugin without controls all give an empty list, so an empty result doesn't
// tell them apart.
QStringList controls(const PluginUi& ui, const char* location, const char* id) {
  QStringList out;
  auto loc = ui.getLocationModel(QString::fromLatin1(location));
  auto m = loc ? loc->plugin(QString::fromLatin1(id)) : nullptr;
  if (m)
    for (const auto& c : m->uiList())
      out << QStringLiteral("%1:%2:%3").arg(c.kind == UiType::Kind::Button ? "B" : "C", c.key, c.text);
  return out;
}

}  // namespace

class SettingsModelsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { test::captureLog(); }
  // QtTest runs this before every data row as well, so a log check can't be satisfied by a line
  // from an earlier row.
  void init() { g_log.clear(); }

  // A record without "source" or "meta" is skipped; one that cannot be read stops the list
  // where it is; installed plugins come first, each group in received order.
  void pluginList_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("failure");
    QTest::newRow("second without meta") << QString::fromStdString(json{record("a", ""), record("b", "", false), record("c", "")}.dump())
                                         << QStringList{"a", "c"} << false;
    // The entry "a" was read before the failure and stays; "c" is fine by itself but comes after
    // the unreadable "b", so it is never reached.
    QTest::newRow("second without installed_version")
        << QString::fromStdString(json{record("a", ""), record("b", "", true, false), record("c", "")}.dump())
        << QStringList{"a"} << true;
    // "b" and "d" are installed and move to the front; within the two groups the received order
    // holds, giving b, d, a, c.
    QTest::newRow("installed first, order kept")
        << QString::fromStdString(json{record("a", ""), record("b", "1.0"), record("c", ""), record("d", "0.9")}.dump())
        << QStringList{"b", "d", "a", "c"} << false;
    json wrongType = record("b", "");
    // The key is present but holds a number where text is expected, so this row covers the type
    // check, not the check for a missing key.
    wrongType["meta"]["author"] = 3;
    QTest::newRow("a key of another type") << QString::fromStdString(json{record("a", ""), wrongType}.dump())
                                           << QStringList{"a"} << true;
    // Valid JSON, but an object instead of an array: decoding fails before any entry is taken.
    QTest::newRow("not a list") << QStringLiteral("{\"a\":1}") << QStringList{} << true;
  }
  void pluginList() {
    QFETCH(QString, list);
    QFETCH(QStringList, shown);
    QFETCH(bool, failure);
    PluginManager m;
    int notices = 0;
    connect(&m, &ObservableBase::changed, this, [&] { ++notices; });
    m.handleEvent({{"name", "plugin_manager"}, {"plugin_list", list.toStdString()}});
    QCOMPARE(ids(m), shown);
    // One notice for the whole message, however many entries it holds, and also when decoding
    // fails part way.
    QCOMPARE(notices, 1);
    QCOMPARE(logged("Failed to decode "), failure);
    // The log repeats the received list as logQuote renders it, so the expected text must go
    // through the same function.
    if (failure) QVERIFY(logged(",  plugin list '" + logQuote(list.toStdString()) + "'"));
  }

  // Install and uninstall messages: only completions change the plugin; each sorts.
  void installProgress_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("installedOfB");
    QTest::newRow("finished") << "plugin_install" << "finished" << QStringList{"b", "a"} << "2.0";
    // An empty install message counts as completed, just like "finished".
    QTest::newRow("empty install") << "plugin_install" << "" << QStringList{"b", "a"} << "2.0";
    // Progress text leaves the installed version empty, so "b" also keeps its place behind "a".
    QTest::newRow("progress") << "plugin_install" << "downloading 50%" << QStringList{"a", "b"} << "";
    QTest::newRow("uninstall error") << "plugin_uninstall" << "failed" << QStringList{"a", "b"} << "";
  }
  void installProgress() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QStringList, order);
    QFETCH(QString, installedOfB);
    PluginManager m;
    json b = record("b", "");
    // "b" offers 2.0 while "a" offers 1.0, so an installed version of 2.0 can only come from the
    // metadata of "b" itself.
    b["meta"]["version"] = "2.0";
    // There is no "name" here: the manager goes by which member is present, such as "plugin_list"
    // or "plugin_install".
    m.handleEvent({{"plugin_list", json{record("a", ""), b}.dump()}});
    // Fetched before the event and read after it, so the update has to change this same object and
    // not put a new one in the list.
    auto info = m.getPlugin("b");
    int own = 0;
    connect(info.get(), &ObservableBase::changed, this, [&] { ++own; });
    m.handleEvent({{"name", "plugin_manager"}, {kind.toStdString(), message.toStdString()}, {"id", "b"}});
    QCOMPARE(ids(m), order);
    QCOMPARE(info->installedVersion, installedOfB);
    // The plugin's own notice is sent for progress and errors too, not only when its state
    // changes.
    QCOMPARE(own, 1);
    QVERIFY(logged("Plugin 'b' " + QString(kind == "plugin_install" ? "install" : "uninstall") + " msg " + message));
    // An unknown id changes nothing; a map with neither member is logged.
    m.handleEvent({{"plugin_install", "finished"}, {"id", "zz"}});
    QCOMPARE(ids(m), order);
    m.handleEvent({{"name", "plugin_manager"}});
    QVERIFY(logged("Failed to handle manager event: "));
  }

  void needUpdate_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("update");
    QTest::newRow("same") << "1.0" << false;
    // "1.0.0" differs from the offered "1.0" and so counts as an update; trailing zeros are not
    // evened out.
    QTest::newRow("trailing zero") << "1.0.0" << true;
    QTest::newRow("older") << "0.9" << true;
    // An empty installed version means not installed, and then there is nothing to update although
    // the two texts differ.
    QTest::newRow("not installed") << "" << false;
  }
  void needUpdate() {
    QFETCH(QString, installed);
    QFETCH(bool, update);
    PluginInfo p(Meta{"id", "n", "1.0", "", "a"}, installed);
    QCOMPARE(p.needUpdate(), update);
  }

  // Controls by location: unknown kinds skipped, same keys replaced in place, new ones
  // appended, plugins in the order they first came, a bad description adds nothing.
  void reloading() {
    PluginUi ui;
    ui.handleReloading(reload("p", kLocationSettings,
                              json::array({{{"t", "Button"}, {"c", {{"key", "b1"}, {"text", "Go"}}}},
                                           {{"t", "Slider"}, {"c", {{"key", "s"}}}},
                                           {{"t", "Checkbox"}, {"c", {{"key", "c1"}, {"text", "On"}}}}})));
    // The slider is dropped without affecting its neighbours; had it been kept, the helper would
    // list it as "C:s:".
    QCOMPARE(controls(ui, kLocationSettings, "p"), (QStringList{"B:b1:Go", "C:c1:On"}));
    ui.handleReloading(reload("p", kLocationSettings,
                              json::array({{{"t", "Checkbox"}, {"c", {{"key", "c1"}, {"text", "On2"}}}},
                                           {{"t", "Button"}, {"c", {{"key", "b1"}, {"text", "Go2"}}}},
                                           {{"t", "Button"}, {"c", {{"key", "b2"}, {"text", "New"}}}}})));
    // The second message named c1 before b1, yet b1 stays first: a control keeps the position of
    // its first arrival and only its content is replaced. b2 is new and goes to the end.
    QCOMPARE(controls(ui, kLocationSettings, "p"), (QStringList{"B:b1:Go2", "C:c1:On2", "B:b2:New"}));
    ui.handleReloading(reload("q", kLocationSettings, json::array({{{"t", "Button"}, {"c", json::object()}}})));
    auto loc = ui.getLocationModel(kLocationSettings);
    QCOMPARE(loc->plugins().size(), 2);
    QCOMPARE(loc->plugins()[0].first, QStringLiteral("p"));
    // An empty "c" object is accepted with an empty key and text. Missing members are therefore
    // allowed, while members of the wrong type are refused below.
    QCOMPARE(controls(ui, kLocationSettings, "q"), QStringList{"B::"});
    // Not JSON, "c" not an object, a key of the wrong type: logged, nothing changes.
    for (const json& bad : {json{{"name", "plugin_reload"}, {"id", "p"}, {"location", kLocationSettings}, {"ui", "[{"}},
                            reload("p", kLocationSettings, json::array({{{"t", "Button"}, {"c", 3}}})),
                            reload("p", kLocationSettings, json::array({{{"t", "Button"}, {"c", {{"text", 5}}}}}))}) {
      // Cleared for each bad message, so that each one has to log its own failure.
      g_log.clear();
      ui.handleReloading(bad);
      QVERIFY(logged("Failed handleReloading, json decode of ui, "));
      QCOMPARE(controls(ui, kLocationSettings, "p"), (QStringList{"B:b1:Go2", "C:c1:On2", "B:b2:New"}));
    }
    // Disabling removes the plugin everywhere.
    ui.handleReloading(reload("p", kLocationRemoteDisplay, json::array({{{"t", "Checkbox"}, {"c", {{"key", "m"}}}}})));
    ui.clearPlugin("p");
    QVERIFY(controls(ui, kLocationSettings, "p").isEmpty());
    QVERIFY(controls(ui, kLocationRemoteDisplay, "p").isEmpty());
    // Clearing goes by plugin id: "p" is gone from both locations while "q" is untouched.
    QVERIFY(ui.getPluginModel("q"));
  }

  // A value for a checkbox never asked for is dropped; one asked for is kept and told.
  void options() {
    PluginUi ui;
    const json opt = {{"name", "plugin_option"}, {"location", kLocationSettings}, {"id", "p"}, {"key", "k"}, {"value", "1"}};
    ui.handleOption(opt);
    // Asking for the model creates it, still without a value because the earlier message was
    // dropped. The same message sent again now finds it and sets the value.
    OptionModel& m = ui.getOptionModel(kLocationSettings, "p", "", "k");
    QVERIFY(!m.value);
    int told = 0;
    connect(&m, &ObservableBase::changed, this, [&] { ++told; });
    ui.handleOption(opt);
    QCOMPARE(m.value, std::optional<QString>("1"));
    QCOMPARE(told, 1);
    // The parts are joined with "|" after the location; the empty third argument still takes its
    // place, hence the double bar in "p||k".
    QCOMPARE(OptionModel::key(kLocationSettings, "p", "", "k"), QStringLiteral("host|main|settings|plugin|p||k"));
    // Of the values tried, only "1" counts as on; "true" and "Y" do not.
    for (const char* v : {"true", "Y", "0", ""}) QVERIFY(!isTrue(QString::fromLatin1(v)));
    QVERIFY(isTrue("1"));
  }

  // The message: compact JSON with its keys in order; names outside ASCII go as UTF-8.
  void message() {
    PluginUi ui;
    ui.manager.handleEvent({{"plugin_list", json::array({{{"source", {{"name", "s"}}},
                                                          {"meta", {{"id", "kr.p"}, {"name", "Prüfer"}, {"version", "1"}, {"author", "a"}}},
                                                          {"installed_version", "1"}}}).dump()}});
    // The caller passes only the plugin id; the name is looked up in the manager's list, which
    // therefore has to be loaded first.
    MsgFromUi m = ui.message({kLocationSettings, "kr.p", "", "k", "1"});
    QCOMPARE(QString::fromStdString(m.toJson()),
             QStringLiteral(R"({"id":"kr.p","name":"Prüfer","location":"host|main|settings|plugin","key":"k","value":"1","action":""})"));
    QCOMPARE(m.bytes(), QStringLiteral(R"({"id":"kr.p","name":"Prüfer","location":"host|main|settings|plugin","key":"k","value":"1","action":""})").toUtf8());
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "fe" of "fer" would become part of the escape.
    QVERIFY(m.bytes().contains("Pr\xc3\xbc" "fer"));
    // A plugin that is not in the list gives an empty name, and the message is still built.
    QCOMPARE(ui.message({kLocationSettings, "unknown", "", "k", ""}).name, QString());
  }

  // A plugin's "MsgBox" goes to the session's box; other kinds and undecodable texts do not.
  void pluginEvents() {
    PluginUi ui;
    QList<json> boxes;
    auto show = [&](const json& c) { boxes.append(c); };
    // "content" is JSON held as text; the callback receives only its "c" object, not the
    // surrounding "t".
    ui.handlePluginEvent({{"content", R"({"t":"MsgBox","c":{"type":"info","title":"T","text":"x","link":""}})"}}, show);
    ui.handlePluginEvent({{"content", R"({"t":"Other","c":{}})"}}, show);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]["title"], "T");
    // Three ways to fail: text that is not JSON, JSON that is not an object, and content that is
    // not text at all.
    for (const json& bad : {json{{"content", "not json"}}, json{{"content", "[1]"}}, json{{"content", 3}}}) {
      g_log.clear();
      ui.handlePluginEvent(bad, show);
      QVERIFY(logged("Json decode plugin event content failed: "));
    }
    QCOMPARE(boxes.size(), 1);
  }

  // The shown tabs over the build.
  void tabKeys_data() {
    using K = SettingsTabKey;
    QTest::addColumn<int>("flag");
    QTest::addColumn<QList<SettingsTabKey>>("keys");
    // This is the expected display order as well as the full set; the rows below only remove
    // entries from it.
    const QList<K> all{K::general, K::safety, K::network, K::display, K::plugin, K::account, K::about};
    auto without = [&](std::initializer_list<K> gone) {
      QList<K> out = all;
      for (K k : gone) out.removeAll(k);
      return out;
    };
    // Flag 0 matches no case in the test's switch, so only the plugin feature is on.
    QTest::newRow("everything") << 0 << all;
    QTest::newRow("outgoing only") << 1 << without({K::safety});
    QTest::newRow("incoming only") << 2 << without({K::display, K::plugin});
    QTest::newRow("no settings") << 3 << without({K::safety, K::network});
    QTest::newRow("security hidden") << 4 << without({K::safety});
    QTest::newRow("network hidden") << 5 << without({K::network});
    QTest::newRow("no account") << 6 << without({K::account});
    QTest::newRow("plugins off") << 7 << without({K::plugin});
  }
  void tabKeys() {
    QFETCH(int, flag);
    QFETCH(QList<SettingsTabKey>, keys);
    SettingsTabFlags f;
    // The plugin tab depends on this flag, so it is on by default and row 7 turns it off.
    f.pluginFeature = true;
    switch (flag) {
      case 1: f.outgoingOnly = true; break;
      case 2: f.incomingOnly = true; break;
      case 3: f.disableSettings = true; break;
      case 4: f.hideSecurity = true; break;
      case 5: f.hideNetwork = true; break;
      case 6: f.disableAccount = true; break;
      case 7: f.pluginFeature = false; break;
    }
    auto names = [](const QList<SettingsTabKey>& ks) {
      QStringList out;
      for (auto k : ks) out << tabName(k);
      return out;
    };
    QCOMPARE(names(computeTabKeys(f)), names(keys));
    QVERIFY(!computeTabKeys(f).contains(SettingsTabKey::printer));
  }

  void smallRules() {
    using namespace kestrune::settings;
    QCOMPARE(proxyTestTarget("socks5://h:1080"), QStringLiteral("h:1080"));
    QCOMPARE(proxyTestTarget("h:1080"), QStringLiteral("h:1080"));
    QCOMPARE(proxyTestTarget("a://b://c"), QStringLiteral("b"));
    for (const char* ok : {"0", "8", "65535", "21118", "10"}) QVERIFY2(numberFieldAccepts(ok), ok);
    // 65536 is the first value past the range; "08" fails for its leading zero although "0" and
    // "8" are both accepted.
    for (const char* bad : {"70000", "08", "65536", "-1", "1a", ""}) QVERIFY2(!numberFieldAccepts(bad), bad);
    QCOMPARE(displayOffValue("enable-file-copy-paste", false), QStringLiteral("N"));
    // For this key the second argument decides: false gives an empty text, true gives "N".
    QCOMPARE(displayOffValue("disable_audio", false), QString());
    QCOMPARE(displayOffValue("disable_audio", true), QStringLiteral("N"));
    QCOMPARE(toString(SettingsTabKey::network), QStringLiteral("SettingsTabKey.network"));
  }

  // Native requests: a peer selection is taken and calls nothing; an entry is registered.
  void nativeUi() {
    Registry registry;
    // The handler and the entry manager are both reached through this registry, so what the
    // handler registers can be read back from the manager.
    auto handler = NativeUiHandler::of(registry);
    QVERIFY(handler->onEvent({{"name", "native_ui"}, {"action", "select_peers"}, {"cb", 1234}, {"user_data", 7}}));
    QCOMPARE(handler->lastSelectPeers()->cb, uint64_t(1234));
    QVERIFY(PluginUiManager::of(registry)->isEmpty());
    QVERIFY(handler->onEvent({{"name", "native_ui"}, {"action", "register_ui_entry"}, {"on_tap_cb", 99}, {"title", "Entry"}}));
    QVERIFY(handler->onEvent({{"name", "native_ui"}, {"action", "register_ui_entry"}, {"on_tap_cb", 98}, {"title", "Entry"}}));
    // Entries are keyed by title: the second "Entry" replaces the first, leaving one entry whose
    // callback is 98 instead of 99.
    QCOMPARE(PluginUiManager::of(registry)->entries().size(), 1);
    QCOMPARE(handler->entry("Entry").onTapCb, uint64_t(98));
    QVERIFY(!handler->onEvent({{"name", "native_ui"}, {"action", "other"}}));
    // A known action is still refused when the event's name is not "native_ui"; the false result
    // reports the event as not handled.
    QVERIFY(!handler->onEvent({{"name", "other"}, {"action", "select_peers"}}));
  }
};

// Supplies main and runs the private slots. The moc include after it is needed because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(SettingsModelsTest)
#include "settings_models_test.moc"
