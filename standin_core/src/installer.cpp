// What the installer window asks of the core: the proposed folder and options, and the
// installation itself, which is only journaled here (a test scripts a failure with `once`).
#include <cstdlib>
#include <string>

#include "engine.h"

namespace standin {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void install() {
  handle("install_install_path", [](const Call&) {
    const std::string app = env_or("KR_STANDIN_APP_NAME", "Kestrune");
    return Answer::of(env_or("KR_STANDIN_INSTALL_PATH", ("/Applications/" + app + ".app").c_str()));
  });
  handle("install_install_options", [](const Call&) {
    return Answer::of(
        env_or("KR_STANDIN_INSTALL_OPTIONS", R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"1"})"));
  });
  handle("install_show_run_without_install",
         [](const Call&) { return Answer::of(env_or("KR_STANDIN_RUN_WITHOUT_INSTALL", "") == "hide"); });
}

ModuleRegistration reg("installer", install, 2);

}  // namespace

}  // namespace standin
