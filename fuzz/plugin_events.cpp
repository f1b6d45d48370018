// The plugin catalogue's events and records as the App reads them: "plugin_manager" lists,
// installs and removals, "plugin_reload" controls, "plugin_option" values, a plugin's
// "plugin_event" message box, and each plugin record of a list. Input: one JSON text, sent as
// each event in turn (and as the list text of "plugin_manager").
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app_world.h"
#include "kestrune/json_depth.h"
#include "models/plugin_models.h"

using namespace kestrune;
using fuzz::quietly;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::world();
  const std::string text(reinterpret_cast<const char*>(data), size);
  plugin::PluginUi ui;
  json event;
  quietly([&] { event = parseJson(text); });
  auto box = [](const json&) {};
  if (event.is_object()) {
    for (const char* name : {"plugin_manager", "plugin_reload", "plugin_option", "plugin_event"})
      quietly([&] { ui.handle(QString::fromLatin1(name), event, box); });
    if (auto it = event.find("plugin_list"); it != event.end() && it->is_array())
      for (const auto& record : *it) quietly([&] { (void)plugin::decodePluginRecord(record); });
  } else if (event.is_array()) {
    for (const auto& record : event) quietly([&] { (void)plugin::decodePluginRecord(record); });
  }
  // The text as the list the core sends.
  quietly([&] { ui.handle(QStringLiteral("plugin_manager"), json{{"plugin_list", text}}, box); });
  for (const auto& p : ui.manager.plugins()) {
    (void)p->needUpdate();
    (void)ui.getPluginModel(p->meta.id);
  }
  fuzz::settle();
  return 0;
}
