/*
 * Decodes the core's plugin events into the models that widgets read, and sends control uses back
 * to the plugins. PluginUi::handle picks a handler by event name: the manager rebuilds or updates
 * its list, a reload fills the location tables, an option event updates a value already asked for,
 * and a plugin event may open a message box. Decoding errors are thrown by the small readers at
 * the top and caught and logged in the event handlers. Changes are announced by refresh() on the
 * model that changed, so readers follow only what they show.
 */
#include "models/plugin_models.h"

#include <QDebug>
#include <algorithm>
#include <stdexcept>

#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"
#include "runtime/outside_text.h"

namespace kestrune::plugin {

using nlohmann::json;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A text member: none when absent and not required; throws for another type.
std::optional<QString> textMember(const json& o, const char* key, bool required) {
  // A null member counts as another type here, so it throws even when the key is optional.
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw std::runtime_error(std::string("missing field `") + key + "`");
    return std::nullopt;
  }
  if (!it->is_string()) throw std::runtime_error(std::string("invalid type of `") + key + "`: " + it->type_name());
  return qs(it->get<std::string>());
}

const json& objectMember(const json& o, const char* key) {
  const json& v = o.at(key);
  if (!v.is_object()) throw std::runtime_error(std::string("invalid type of `") + key + "`: " + v.type_name());
  return v;
}

// Lenient counterpart of textMember: a missing key, another type or an event that is not an object
// all give an empty text.
QString eventText(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

}  // namespace

void PluginInfo::setInstall(const QString& msg) {
  // Any other message is progress: the version stays and only the readers are told. On completion
  // the offered version is copied, so needUpdate() turns false.
  if (msg.isEmpty() || msg == QLatin1String("finished")) installedVersion = meta.version;
  refresh();
}

void PluginInfo::setUninstall(const QString& msg) {
  if (msg.isEmpty()) installedVersion.clear();
  refresh();
}

std::optional<std::pair<Meta, QString>> decodePluginRecord(const json& r) {
  if (!r.is_object()) throw std::runtime_error(std::string("invalid type: ") + r.type_name() + ", expected a map");
  // This skip comes before any type check, so such a record does not fail the whole list, while a
  // wrong type further down throws and ends the decoding.
  if (!r.contains("source") || !r.contains("meta")) return std::nullopt;
  const json& source = objectMember(r, "source");
  // The results are dropped; the calls are there to reject a record whose source lacks a name or
  // has a text of the wrong type.
  textMember(source, "name", true);
  textMember(source, "url", false);
  textMember(source, "description", false);
  const json& m = objectMember(r, "meta");
  Meta meta;
  meta.id = *textMember(m, "id", true);
  meta.name = *textMember(m, "name", true);
  meta.version = *textMember(m, "version", true);
  meta.description = textMember(m, "description", false).value_or(QString());
  meta.author = *textMember(m, "author", true);
  for (const char* k : {"home", "license", "source"}) textMember(m, k, false);
  // Read and not kept; dates that do not read count as the epoch.
  if (m.contains("publish_info")) objectMember(m, "publish_info");
  QString installed = *textMember(r, "installed_version", true);
  textMember(r, "invalid_reason", false);
  return std::make_pair(std::move(meta), std::move(installed));
}

std::shared_ptr<PluginInfo> PluginManager::getPlugin(const QString& id) const {
  for (const auto& p : plugins_)
    if (p->meta.id == id) return p;
  return nullptr;
}

// The list is tried first, then install, then uninstall, and the first text member found decides;
// the others in the same event are ignored. A progress member without a text "id" falls through to
// the log line.
void PluginManager::handleEvent(const json& e) {
  if (auto it = e.find("plugin_list"); it != e.end() && it->is_string()) {
    handleListEvent(it->get<std::string>());
    return;
  }
  auto id = e.find("id");
  const bool hasId = id != e.end() && id->is_string();
  for (bool install : {true, false}) {
    auto it = e.find(install ? "plugin_install" : "plugin_uninstall");
    if (it != e.end() && it->is_string() && hasId) {
      handleProgress(qs(id->get<std::string>()), qs(it->get<std::string>()), install);
      return;
    }
  }
  qDebug().noquote() << QStringLiteral("Failed to handle manager event: ") + logQuote(e.dump());
}

void PluginManager::handleListEvent(const std::string& text) {
  // Cleared before decoding, so text that does not parse leaves an empty list. Records are
  // appended one by one, so with a bad third record the first two stay. New PluginInfo objects
  // replace the old ones; a reader still holding an old one gets no further progress.
  plugins_.clear();
  try {
    json list = parseJson(text);
    if (!list.is_array()) throw std::runtime_error(std::string("invalid type: ") + list.type_name() + ", expected a list");
    for (const json& r : list)
      if (auto rec = decodePluginRecord(r))
        plugins_.append(std::make_shared<PluginInfo>(std::move(rec->first), std::move(rec->second)));
  } catch (const std::exception& ex) {
    qDebug().noquote() << QStringLiteral("Failed to decode %1,  plugin list '%2'").arg(qs(ex.what()), logQuote(text));
  }
  sortPlugins();
  refresh();
}

void PluginManager::handleProgress(const QString& id, const QString& msg, bool install) {
  qDebug().noquote() << QStringLiteral("Plugin '%1' %2 msg %3").arg(id, install ? "install" : "uninstall", msg);
  auto p = getPlugin(id);
  if (!p) return;
  if (install)
    p->setInstall(msg);
  else
    p->setUninstall(msg);
  sortPlugins();
  refresh();
}

void PluginManager::sortPlugins() {
  // Stability keeps the order within both groups: from A installed, B and C not, installing C
  // gives A, C, B.
  std::stable_sort(plugins_.begin(), plugins_.end(),
                   [](const auto& a, const auto& b) { return a->installed() && !b->installed(); });
}

void PluginModel::add(const QList<UiType>& controls) {
  for (const UiType& c : controls) {
    // Controls without a key share the empty key, so of several in one call only the last one
    // stays.
    bool found = false;
    for (UiType& have : uiList_)
      if (have.key == c.key) {
        have = c;
        found = true;
      }
    if (!found) uiList_.append(c);
  }
  refresh();
}

std::shared_ptr<PluginModel> LocationModel::plugin(const QString& id) const {
  for (const auto& [pid, m] : plugins_)
    if (pid == id) return m;
  return nullptr;
}

void LocationModel::add(const QString& id, std::shared_ptr<PluginModel> model) {
  plugins_.append({id, std::move(model)});
  refresh();
}

bool LocationModel::remove(const QString& id) {
  const auto n = plugins_.removeIf([&](const auto& p) { return p.first == id; });
  if (n) refresh();
  return n != 0;
}

QString OptionModel::key(const QString& location, const QString& id, const QString& peer, const QString& key) {
  // The parts keep this order and an empty peer keeps its place: "host|main|settings|plugin",
  // "p1", "" and "k" give "host|main|settings|plugin|p1||k".
  return location + '|' + id + '|' + peer + '|' + key;
}

// ordered_json keeps the insertion order, where plain json would sort the keys. Every key is
// written, even with an empty value; message() leaves action empty, so it goes out as "".
std::string MsgFromUi::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id.toStdString();
  j["name"] = name.toStdString();
  j["location"] = location.toStdString();
  j["key"] = key.toStdString();
  j["value"] = value.toStdString();
  j["action"] = action.toStdString();
  return j.dump();
}

QByteArray MsgFromUi::bytes() const { return QByteArray::fromStdString(toJson()); }

void PluginUi::handle(const QString& name, const json& e, const std::function<void(const json&)>& showBox) {
  if (name == QLatin1String("plugin_manager"))
    manager.handleEvent(e);
  else if (name == QLatin1String("plugin_reload"))
    handleReloading(e);
  else if (name == QLatin1String("plugin_option"))
    handleOption(e);
  else if (name == QLatin1String("plugin_event"))
    handlePluginEvent(e, showBox);
}

void PluginUi::handleReloading(const json& e) {
  if (!e.contains("id") || !e.contains("location")) return;
  try {
    const json& id = e.at("id");
    const json& location = e.at("location");
    if (!id.is_string() || !location.is_string()) throw std::runtime_error("\"id\" or \"location\" is not a text");
    const json& uiText = e.at("ui");
    if (!uiText.is_string()) throw std::runtime_error("\"ui\" is not a text");
    json list = parseJson(uiText.get<std::string>());
    if (!list.is_array()) throw std::runtime_error(std::string("invalid type: ") + list.type_name() + ", expected a list");
    // Collected first and handed over after the loop, so one malformed element discards the whole
    // event and no model is half updated.
    QList<UiType> controls;
    for (const json& el : list) {
      if (!el.is_object()) throw std::runtime_error(std::string("invalid type: ") + el.type_name() + ", expected a map");
      const QString t = textMember(el, "t", true).value_or(QString());
      // An element of another kind is skipped before its "c" is read, so it cannot fail the rest.
      UiType::Kind kind;
      if (t == QLatin1String("Button"))
        kind = UiType::Kind::Button;
      else if (t == QLatin1String("Checkbox"))
        kind = UiType::Kind::Checkbox;
      else
        continue;
      const json& c = objectMember(el, "c");
      UiType ui;
      ui.kind = kind;
      ui.key = textMember(c, "key", false).value_or(QString());
      ui.text = textMember(c, "text", false).value_or(QString());
      for (const char* k : {"tooltip", "action", "icon"}) textMember(c, k, false);
      controls.append(ui);
    }
    if (!controls.isEmpty()) addLocationUi(qs(location.get<std::string>()), qs(id.get<std::string>()), controls);
  } catch (const std::exception& ex) {
    qDebug().noquote() << QStringLiteral("Failed handleReloading, json decode of ui, %1 ").arg(qs(ex.what()));
  }
}

void PluginUi::addLocationUi(const QString& location, const QString& id, const QList<UiType>& controls) {
  // For a new location operator[] puts a null entry in the table, which has to be noted in placed
  // before the model is made. The reference stays valid because map nodes do not move.
  auto& loc = locations_[location];
  bool placed = !loc;
  if (!loc) loc = std::make_shared<LocationModel>();
  // A plugin already here merges its controls and only its own model refreshes; locationsChanged
  // is kept for new locations and newly placed plugins.
  if (auto existing = loc->plugin(id)) {
    existing->add(controls);
  } else {
    auto model = std::make_shared<PluginModel>();
    model->add(controls);
    loc->add(id, model);
    placed = true;
  }
  // A card drawn before the plugin had controls there shows them now.
  if (placed) locationsChanged.refresh();
}

void PluginUi::handleOption(const json& e) {
  const QString peer = eventText(e, "peer");
  updateOption(eventText(e, "location"), eventText(e, "id"), peer, eventText(e, "key"), eventText(e, "value"));
}

void PluginUi::updateOption(const QString& location, const QString& id, const QString& peer, const QString& key,
                            const QString& value) {
  // Only an option that getOptionModel has already made is updated. A value nobody asked for is
  // dropped, and a later optionValue asks the core for it.
  auto it = options_.find(OptionModel::key(location, id, peer, key));
  if (it == options_.end()) return;
  it->second->value = value;
  it->second->refresh();
}

void PluginUi::handlePluginEvent(const json& e, const std::function<void(const json&)>& showBox) {
  auto it = e.find("content");
  const std::string content = it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  json m;
  try {
    if (it == e.end() || !it->is_string()) throw std::runtime_error("\"content\" is not a text");
    m = parseJson(content);
    if (!m.is_object()) throw std::runtime_error(std::string("invalid type: ") + m.type_name() + ", expected a map");
  } catch (const std::exception& ex) {
    qDebug().noquote() << QStringLiteral("Json decode plugin event content failed: %1, %2")
                              .arg(qs(ex.what()), it != e.end() ? qs(it->is_string() ? content : it->dump()) : QString());
    return;
  }
  auto t = m.find("t");
  if (t == m.end() || *t != "MsgBox") return;
  auto c = m.find("c");
  if (c != m.end() && c->is_object() && showBox) showBox(*c);
}

std::shared_ptr<LocationModel> PluginUi::getLocationModel(const QString& location) const {
  auto it = locations_.find(location);
  return it == locations_.end() ? nullptr : it->second;
}

std::shared_ptr<PluginModel> PluginUi::getPluginModel(const QString& id) const {
  auto loc = getLocationModel(QString::fromLatin1(kLocationSettings));
  return loc ? loc->plugin(id) : nullptr;
}

OptionModel& PluginUi::getOptionModel(const QString& location, const QString& id, const QString& peer,
                                      const QString& key) {
  // Entries are not erased, so the returned reference lasts as long as this PluginUi.
  auto& m = options_[OptionModel::key(location, id, peer, key)];
  if (!m) m = std::make_shared<OptionModel>();
  return *m;
}

void PluginUi::clearPlugin(const QString& id) {
  // Emptied locations and the option values stay in their tables. Locations that held the plugin
  // refresh, but locationsChanged does not.
  for (auto& [_, loc] : locations_) loc->remove(id);
}

std::optional<QString> PluginUi::optionValue(const QString& location, const QString& id, const QString& peer,
                                             const QString& key) {
  // Makes the entry even when no value is known, so that a later option event finds it in
  // updateOption. The core's answer is not stored: until such an event, each call asks again.
  OptionModel& m = getOptionModel(location, id, peer, key);
  if (m.value) return m.value;
  KestruneImpl* b = bridge_ ? bridge_() : nullptr;
  if (!b) return std::nullopt;
  try {
    return peer.isEmpty() ? b->pluginGetSharedOption(id, key) : b->pluginGetSessionOption(id, peer, key);
  } catch (const std::exception& ex) {
    qDebug().noquote() << QStringLiteral("Failed to get option \"%1\", %2").arg(key, qs(ex.what()));
    return std::nullopt;
  }
}

MsgFromUi PluginUi::message(const ControlUse& use) const {
  MsgFromUi m;
  m.id = use.id;
  auto p = manager.getPlugin(use.id);
  m.name = p ? p->meta.name : QString();
  m.location = use.location;
  m.key = use.key;
  m.value = use.value;
  return m;
}

Future<void> PluginUi::sendUse(const ControlUse& use) {
  KestruneImpl* b = bridge_ ? bridge_() : nullptr;
  if (!b) return Future<void>::ready();
  Future<void> sent = Future<void>::ready();
  try {
    sent = b->pluginEvent(use.id, use.peer, message(use).bytes());
  } catch (const std::exception&) {
    // An exception thrown by the call itself becomes a failed future, so the handler below logs it
    // just like a failure that arrives later.
    sent = Future<void>::failed(std::current_exception());
  }
  // Nobody waits for it: a failure is logged here.
  sent.then([](const Future<void>& f) {
    if (f.hasError()) qDebug().noquote() << QStringLiteral("plugin_event failed: ") + qs(f.errorText());
  });
  return sent;
}

}  // namespace kestrune::plugin
