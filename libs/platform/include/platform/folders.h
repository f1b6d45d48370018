// Folders and entries whose modes and owners matter: what the creation mask must not
// open up, what another local user may have planted, and removal that follows no link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

// Creates `path` and every missing folder above it with exactly `mode`, whatever the
// process's creation mask. A folder that exists keeps its mode, except `path` itself when
// it is ours: it loses the bits `mode` does not grant (a 0777 folder left by an earlier run
// under umask 000 becomes 0700 or 0755 again).
std::error_code make_folders(const std::filesystem::path& path, mode_t mode);

// A folder opened without following a link, and what it was when opened.
struct OpenedFolder {
  int fd = -1;
  struct stat st {};
  OpenedFolder() = default;
  OpenedFolder(OpenedFolder&& o) noexcept : fd(o.fd), st(o.st) { o.fd = -1; }
  OpenedFolder& operator=(OpenedFolder&&) = delete;
  ~OpenedFolder();
  // Whether `path` still names this folder (it was not swapped while being checked).
  bool still_at(const std::string& path) const;
};

// Opens the folder at `path` without following a link; on failure `why` says what stands
// there instead ("it is a symbolic link", "it is not a folder", or the system's error).
std::optional<OpenedFolder> open_folder(const std::string& path, std::string* why);

// A folder only this user may enter, for what other users must neither read nor plant
// (made 0700 when missing; our own folder loses its group and other bits). Gives the
// reason when it must not be used: a link, not a folder, another user's, or swapped.
std::optional<std::string> prepare_private_folder(const std::string& path);

// Whether `path` is a folder of this user's that nobody else may enter (a runtime
// folder handed over by the environment is used only then; it is never changed).
bool is_private_folder(const std::string& path);

// What stands at `path` as a log line names it: "a folder of nobody (uid 65534)".
std::string describe_entry(const struct stat& st);

// Removes the entry at `path` (a folder with everything in it) without following any
// link, at most `max_depth` folders deep.
std::error_code remove_entry(const std::string& path, int max_depth = 32);

}  // namespace platform
