// Application identity and the folders derived from it. Paths are derived afresh at
// every call so a renamed application is picked up at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/folders.h"
#include "platform/local_peer.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace qzx::config {
namespace {

constexpr const char* kTarget = "qzx_common::config";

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

// Every local user of the product reaches its endpoints in this folder, so it is open to
// all (0777) but sticky: nobody renames or removes what another user put there. Anyone
// may create "/tmp/<app>" first, as a link or as a folder of their own, so the folder is
// only used once it is known to be a real folder owned by root or by us; a root process
// takes over a folder another user made (the sockets inside stay). Gives the reason when
// the folder must not be used.
std::optional<std::string> prepare_ipc_folder(const std::string& folder) {
  ::mkdir(folder.c_str(), 01777);
  std::string why;
  auto opened = platform::open_folder(folder, &why);
  if (!opened) return why;
  struct stat& st = opened->st;
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    if (me != 0) return "it is owned by " + platform::describe_user(st.st_uid);
    if (::fchown(opened->fd, 0, 0) != 0)
      return "it is owned by " + platform::describe_user(st.st_uid) + " and cannot be taken over: " +
             std::strerror(errno);
    st.st_uid = 0;
  }
  // Reapplied at every call so that a creation mask or an earlier chmod has no effect.
  // A folder of root's is left as root made it when we are not root.
  if (st.st_uid == me) {
    while (::fchmod(opened->fd, 01777) != 0 && errno == EINTR) {
    }
  }
  // The endpoints are reached by path: the path must still name the folder checked here.
  if (!opened->still_at(folder)) return std::string("it was replaced while being checked");
  return std::nullopt;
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

std::string ipc_path(const std::string& postfix, std::string* refusal) {
  std::string name = app_name();
  std::string folder = name.empty() ? std::string("/tmp") : "/tmp/" + name;
  if (!name.empty()) {
    if (auto why = prepare_ipc_folder(folder)) {
      LOG_ERROR(kTarget, "Refused IPC folder {}: {}", folder, *why);
      if (refusal) *refusal = "refused IPC folder " + folder + ": " + *why;
      return {};
    }
  }
  std::string path = folder + "/ipc" + postfix;
  return platform::is_utf8(path) ? path : std::string();
}

}  // namespace qzx::config
