// Application identity and the folders derived from it. Paths are derived afresh at
// every call so a renamed application is picked up at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "platform/system.h"
#include "qzx_common/config/config.h"

namespace qzx::config {
namespace {

struct Name {
  std::shared_mutex mu;
  std::string value;
  explicit Name(std::string v) : value(std::move(v)) {}
};
Name& org() {
  static auto* n = new Name("com.brivane");
  return *n;
}
Name& app() {
  static auto* n = new Name("Kestrune");
  return *n;
}

std::string dashed(std::string s) {
  for (auto& c : s)
    if (c == ' ') c = '-';
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string app_name() {
  std::shared_lock l(app().mu);
  return app().value;
}

void set_app_name(const std::string& name) {
  std::unique_lock l(app().mu);
  app().value = name;
}

std::string org_name() {
  std::shared_lock l(org().mu);
  return org().value;
}

std::filesystem::path config_dir() {
  auto home = platform::home_dir();
  if (!home) return {};
  std::string folder;
  for (const auto& part : {dashed(org_name()), dashed(app_name())}) {
    if (part.empty()) continue;
    if (!folder.empty()) folder += '.';
    folder += part;
  }
  auto path = *home / "Library/Application Support" / folder;
  std::string text = path.string();
  if (!platform::is_utf8(text)) return path;
  replace_all(text, "Application Support", "Preferences");
  return text;
}

std::filesystem::path config_file_path(const std::string& suffix) {
  auto dir = config_dir();
  if (dir.empty()) return {};
  return dir / (app_name() + suffix + ".toml");
}

std::filesystem::path log_path() {
  if (auto home = platform::home_dir()) return *home / ("Library/Logs/" + app_name());
  // Beside the configuration folder; without a home folder that is the empty path.
  auto dir = config_dir();
  if (dir.empty() || !dir.has_parent_path()) return {};
  return dir.parent_path() / "log";
}

std::string ipc_path(const std::string& postfix) {
  std::string name = app_name();
  std::string folder = "/tmp/" + name;
  if (!name.empty()) {
    ::mkdir(folder.c_str(), 0777);
    // Every local user of the product must reach the endpoint, so the folder is opened
    // up to 0777 even when someone else's umask made it; never through a symbolic link
    // that another user may have planted in /tmp.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      while (::fchmod(fd, 0777) != 0 && errno == EINTR) {
      }
      ::close(fd);
    }
  } else {
    folder = "/tmp";
  }
  std::string path = folder + "/ipc" + postfix;
  return platform::is_utf8(path) ? path : std::string();
}

}  // namespace qzx::config
