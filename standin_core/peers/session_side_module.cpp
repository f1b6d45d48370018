// Session calls about a simulated peer's keyboard (which modes its version supports, the
// mode chosen per session) and this machine's printers.
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "engine.h"
#include "engine_instance.h"

namespace standin {
namespace {

// Legacy always; map from 1.2.0; translate from 1.2.5.
bool mode_supported(const std::string& session_id, const std::string& mode) {
  const auto scenario = peer_engine().session_scenario(session_id);
  if (mode == "legacy") return true;
  if (!scenario) return false;
  const int64_t v = version_number(scenario->version);
  if (mode == "map") return v >= version_number("1.2.0");
  if (mode == "translate") return v >= version_number("1.2.5");
  return false;
}

std::mutex g_mutex;
std::map<std::string, std::string>& modes() {
  static auto& m = *new std::map<std::string, std::string>;
  return m;
}

// KR_STANDIN_PRINTERS="A,B" (default two printers and the product's own virtual one).
std::string printer_names() {
  const char* env = std::getenv("KR_STANDIN_PRINTERS");
  const std::string list = env ? env : "Office Laser,Kestrune Printer,Label Writer";
  Json names = Json::array();
  std::istringstream in(list);
  std::string name;
  while (std::getline(in, name, ','))
    if (!name.empty()) names.push_back(name);
  return dump(names);
}

void install() {
  handle("session_is_keyboard_mode_supported",
         [](const Call& c) { return Answer::of(mode_supported(c.text(0), c.text(1))); });
  handle("session_get_keyboard_mode", [](const Call& c) {
    std::lock_guard lock(g_mutex);
    auto it = modes().find(c.text(0));
    return Answer::of(it == modes().end() ? Json(nullptr) : Json(it->second));
  });
  handle("session_set_keyboard_mode", [](const Call& c) {
    std::lock_guard lock(g_mutex);
    modes()[c.text(0)] = c.text(1);
    return Answer::of(nullptr);
  });
  handle("main_get_printer_names", [](const Call&) { return Answer::of(printer_names()); });
  on_reset([] {
    std::lock_guard lock(g_mutex);
    modes().clear();
  });
}

const ModuleRegistration registration("session-side", install, 210);

}  // namespace
}  // namespace standin
