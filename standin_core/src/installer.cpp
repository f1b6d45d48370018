// What the installer window asks of the core: the proposed folder and options, and the
// installation itself, which copies nothing here: it is journaled and answered as done after
// a short while (KR_STANDIN_INSTALL_MS, default 2000), so the page never waits for good. A
// test scripts a failure with `once`.
#include <chrono>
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
  handle("install_install_me", [](const Call& call) {
    const char* v = std::getenv("KR_STANDIN_INSTALL_MS");
    long ms = v && *v ? std::strtol(v, nullptr, 10) : 2000;
    ms = ms < 0 ? 0 : ms > 60000 ? 60000 : ms;
    const kr_port_t port = call.port;
    run_later(std::chrono::milliseconds(ms), [port] { post_value(port, nullptr, Result::Nothing); });
    return Answer::deferred();
  });
  handle("install_show_run_without_install",
         [](const Call&) { return Answer::of(env_or("KR_STANDIN_RUN_WITHOUT_INSTALL", "") == "hide"); });
}

ModuleRegistration reg("installer", install, 2);

}  // namespace

}  // namespace standin
