// Plugins as the window mirrors them: the list the core sends (with install progress), the
// controls each plugin describes at each location, the values of its checkboxes, and the
// message a used control sends back. Everything here is the instance's; widgets read it.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class KestruneImpl;

namespace plugin {

// The plugin's settings controls, in its card of the settings window.
inline constexpr const char* kLocationSettings = "host|main|settings|plugin";
// Controls at the end of the remote toolbar's display menu.
inline constexpr const char* kLocationRemoteDisplay = "client|remote|toolbar|display";

struct Meta {
  QString id, name, version, description, author;
  bool operator==(const Meta&) const = default;
};

// One plugin of the list; tells its own readers when its install state moves.
class PluginInfo : public ObservableBase {
  Q_OBJECT
 public:
  PluginInfo(Meta meta, QString installedVersion) : meta(std::move(meta)), installedVersion(std::move(installedVersion)) {}
  Meta meta;
  QString installedVersion;  // empty: not installed
  bool installed() const { return !installedVersion.isEmpty(); }
  // Any difference of the texts; versions are not ordered.
  bool needUpdate() const { return installed() && installedVersion != meta.version; }
  // "finished" or an empty message completes an install; an empty one a removal.
  void setInstall(const QString& msg);
  void setUninstall(const QString& msg);
};

// Reads one element of "plugin_list": none for a record without "source" or "meta"; throws
// for a required key that is missing or a listed key of another type.
std::optional<std::pair<Meta, QString>> decodePluginRecord(const nlohmann::json& record);

class PluginManager : public ObservableBase {
  Q_OBJECT
 public:
  // The plugins, installed ones first, each group in received order.
  const QList<std::shared_ptr<PluginInfo>>& plugins() const { return plugins_; }
  std::shared_ptr<PluginInfo> getPlugin(const QString& id) const;
  // A "plugin_manager" event: "plugin_list", or "plugin_install"/"plugin_uninstall" with "id".
  void handleEvent(const nlohmann::json& e);

 private:
  void handleListEvent(const std::string& text);
  void handleProgress(const QString& id, const QString& msg, bool install);
  void sortPlugins();
  QList<std::shared_ptr<PluginInfo>> plugins_;
};

struct UiType {
  enum class Kind { Button, Checkbox };
  Kind kind = Kind::Button;
  QString key, text;
  bool operator==(const UiType&) const = default;
};

// One plugin's controls at one location, in order.
class PluginModel : public ObservableBase {
  Q_OBJECT
 public:
  const QList<UiType>& uiList() const { return uiList_; }
  bool isEmpty() const { return uiList_.isEmpty(); }
  // A control replaces every one of the same key; a new key is appended. One notice.
  void add(const QList<UiType>& controls);

 private:
  QList<UiType> uiList_;
};

// The plugins of one location, in the order they first placed controls there.
class LocationModel : public ObservableBase {
  Q_OBJECT
 public:
  const QList<std::pair<QString, std::shared_ptr<PluginModel>>>& plugins() const { return plugins_; }
  std::shared_ptr<PluginModel> plugin(const QString& id) const;
  bool isEmpty() const { return plugins_.isEmpty(); }
  void add(const QString& id, std::shared_ptr<PluginModel> model);
  bool remove(const QString& id);

 private:
  QList<std::pair<QString, std::shared_ptr<PluginModel>>> plugins_;
};

// The last value the core sent for one checkbox; none until then.
class OptionModel : public ObservableBase {
  Q_OBJECT
 public:
  std::optional<QString> value;
  static QString key(const QString& location, const QString& id, const QString& peer, const QString& key);
};

// An option value means on exactly when it is "1".
inline bool isTrue(const QString& v) { return v == QLatin1String("1"); }

// The message a used control sends to its plugin.
struct MsgFromUi {
  QString id, name, location, key, value, action;
  // Compact JSON, keys in this order.
  std::string toJson() const;
  // What goes to the core: the text as UTF-8.
  QByteArray bytes() const;
};

// A control's use: the message the plugin gets (name from the manager's list).
struct ControlUse {
  QString location, id, peer, key, value;
};

// The instance's plugin state: the manager, the location and option tables, the events
// that fill them and the message a control sends.
class PluginUi {
 public:
  explicit PluginUi(std::function<KestruneImpl*()> bridge = {}) : bridge_(std::move(bridge)) {}
  PluginManager manager;

  // "plugin_manager", "plugin_reload", "plugin_option", "plugin_event"; a plugin's message
  // box goes to showBox.
  void handle(const QString& name, const nlohmann::json& e, const std::function<void(const nlohmann::json&)>& showBox);
  void handleReloading(const nlohmann::json& e);
  void handleOption(const nlohmann::json& e);
  void handlePluginEvent(const nlohmann::json& e, const std::function<void(const nlohmann::json&)>& showBox);

  void addLocationUi(const QString& location, const QString& id, const QList<UiType>& controls);
  void updateOption(const QString& location, const QString& id, const QString& peer, const QString& key,
                    const QString& value);
  std::shared_ptr<LocationModel> getLocationModel(const QString& location) const;
  // The plugin's settings controls.
  std::shared_ptr<PluginModel> getPluginModel(const QString& id) const;
  OptionModel& getOptionModel(const QString& location, const QString& id, const QString& peer, const QString& key);
  // Removes the plugin from every location.
  void clearPlugin(const QString& id);
  // Tells the readers of the locations when a location is made or a plugin first places
  // controls at one.
  ObservableBase locationsChanged;

  // A checkbox's value: the last one the core sent, else asked of the core now (shared
  // options without a peer); none when neither has one.
  std::optional<QString> optionValue(const QString& location, const QString& id, const QString& peer,
                                     const QString& key);
  // Sends the use of a control to its plugin; not awaited by the controls (a failure is logged).
  Future<void> sendUse(const ControlUse& use);
  MsgFromUi message(const ControlUse& use) const;

 private:
  std::function<KestruneImpl*()> bridge_;
  std::map<QString, std::shared_ptr<LocationModel>> locations_;
  std::map<QString, std::shared_ptr<OptionModel>> options_;
};

}  // namespace plugin
}  // namespace kestrune
