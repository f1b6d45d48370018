#include "qzx_common/config/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/folders.h"
#include "platform/local_peer.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace qzx::config {
namespace {
constexpr const char* kTarget = "qzx_common::config";

using Kind = ConfigFileError::Kind;

ConfigFileError os_error(Kind kind) { return {kind, std::strerror(errno)}; }

// Only a successful lookup counts: a name that cannot be looked up at all (too long, a
// folder that cannot be searched) would otherwise be chosen again forever, and the open
// below reports the real failure.
bool exists_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// One store at a time in the process: a crash then leaves at most one temporary file.
std::mutex& store_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Folders whose leftovers this process has already removed (guarded by store_mutex).
std::set<std::string>& swept_folders() {
  static auto* folders = new std::set<std::string>;
  return *folders;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Removes temporary files of writers that died before their rename. Runs under
// store_mutex at this process's first store into the folder, when no temporary file of
// ours can be there: one bearing our own id is left by an earlier process that had it.
void remove_leftovers(const std::filesystem::path& folder) {
  const std::string key = folder.string();
  if (!swept_folders().insert(key).second) return;
  DIR* dir = ::opendir(key.empty() ? "." : key.c_str());
  if (!dir) return;
  const pid_t self = static_cast<pid_t>(platform::process_id());
  while (dirent* entry = ::readdir(dir)) {
    auto pid = temporary_record_owner(entry->d_name);
    if (!pid || (*pid != self && platform::process_alive(*pid))) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::optional<pid_t> temporary_record_owner(std::string_view name) {
  // <name>.<pid>_ThreadId(<n>)_<time or attempt>
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view rest = name.substr(dot + 1);
  const auto first = rest.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, first);
  rest.remove_prefix(first + 1);
  constexpr std::string_view kThread = "ThreadId(";
  if (rest.substr(0, kThread.size()) != kThread) return std::nullopt;
  rest.remove_prefix(kThread.size());
  const auto close = rest.find(")_");
  if (close == std::string_view::npos || !all_digits(rest.substr(0, close)) ||
      !all_digits(rest.substr(close + 2)) || !all_digits(pid) || pid.size() > 9)
    return std::nullopt;
  const long value = std::stol(std::string(pid));
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::string ConfigFileError::text() const {
  switch (kind) {
    case Kind::BadTomlData: return "Bad TOML data";
    case Kind::DirectoryCreationFailed: return "Failed to create directory";
    case Kind::GeneralLoadError: return "Failed to load configuration file";
    case Kind::BadConfigDirectory: return "Bad configuration directory: " + detail;
    case Kind::SerializeTomlError: return "Failed to serialize configuration data into TOML";
    case Kind::WriteConfigurationFileError: return "Failed to write configuration file";
    case Kind::ReadConfigurationFileError: return "Failed to read configuration file";
    case Kind::OpenConfigurationFileError: return "Failed to open configuration file";
    case Kind::SetPermissionsFileError: return "Failed to set configuration file permissions";
  }
  return {};
}

RecordFileContent read_record_table(const std::filesystem::path& path) {
  if (path.empty()) return RecordFileMissing{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return RecordFileMissing{};
    return os_error(Kind::GeneralLoadError);
  }
  std::string text;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = os_error(Kind::ReadConfigurationFileError);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!platform::is_utf8(text)) return ConfigFileError{Kind::ReadConfigurationFileError, "invalid UTF-8"};
  std::string_view view = text;
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  try {
    return toml::parse(view, path.string());
  } catch (const toml::parse_error& e) {
    return ConfigFileError{Kind::BadTomlData, std::string(e.description())};
  }
}

void read_record_file_with(const std::string& suffix,
                           const std::function<bool(const toml::table&)>& parse) {
  auto path = config_file_path(suffix);
  auto content = read_record_table(path);
  std::optional<ConfigFileError> error;
  if (auto* e = std::get_if<ConfigFileError>(&content)) {
    error = *e;
  } else if (auto* t = std::get_if<toml::table>(&content)) {
    if (!parse(*t)) error = ConfigFileError{Kind::BadTomlData, "rejected by the record reader"};
  }
  if (error) LOG_ERROR(kTarget, "Failed to load config '{}': {}", path.string(), error->text());
}

std::filesystem::path temporary_record_path(const std::filesystem::path& path, int64_t stamp) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string tmp = base + "." + std::to_string(platform::process_id()) + "_" +
                    platform::thread_id_text() + "_" + std::to_string(stamp);
  return path.parent_path() / tmp;
}

std::optional<ConfigFileError> write_file_atomically(const std::filesystem::path& path,
                                                     const std::string& text) {
  if (path.empty() || path == path.root_path())
    return ConfigFileError{Kind::BadConfigDirectory, "\"" + path.string() + "\" is a root or prefix"};
  auto parent = path.parent_path();
  if (!parent.empty()) {
    // Only we may enter: in a folder others can write to, anyone could rename a file of
    // their own over a record. Made so whatever the creation mask.
    if (auto ec = platform::make_folders(parent, 0700))
      return ConfigFileError{Kind::DirectoryCreationFailed, ec.message()};
  }

  std::lock_guard lock(store_mutex());
  remove_leftovers(parent);

  std::filesystem::path tmp;
  for (int64_t attempt = 1;; ++attempt) {
    int64_t ns = platform::now_ns();
    tmp = temporary_record_path(path, ns >= 0 ? ns : attempt);
    if (!exists_following_links(tmp)) break;
  }

  // O_NOFOLLOW: a link planted under the temporary name must not redirect the write.
  // Created 0600 so the text is never readable by others, not even before the fchmod
  // below (which covers a file that was there already).
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(Kind::OpenConfigurationFileError);
  auto fail = [&](Kind kind) {
    auto err = os_error(kind);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) return fail(Kind::SetPermissionsFileError);
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return fail(Kind::WriteConfigurationFileError);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The content must be on disk before the name points at it, or a crash can leave an
  // empty record in place of the old one.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(Kind::WriteConfigurationFileError);
  }
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0 && errno != EINTR) return fail(Kind::WriteConfigurationFileError);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(Kind::WriteConfigurationFileError);
  return std::nullopt;
}

bool write_record_file(const std::filesystem::path& path, const std::string& suffix,
                       const std::string& toml_text) {
  auto err = write_file_atomically(path, toml_text);
  if (err) LOG_ERROR(kTarget, "Failed to store {} config: {}", suffix, err->text());
  return !err;
}

bool write_record_file(const std::string& suffix, const std::string& toml_text) {
  return write_record_file(config_file_path(suffix), suffix, toml_text);
}

}  // namespace qzx::config
