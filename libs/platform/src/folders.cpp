/*
 * Creates, checks and deletes folders through open descriptors, so that a check and the change
 * that follows it concern the same folder. open_folder refuses a link in the last path component
 * and hands back an OpenedFolder holding the descriptor and its status; prepare_private_folder and
 * the last step of make_folders build on it. remove_entry opens the parent and lets remove_at work
 * downwards by name. Results come back as error codes or as a readable reason.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/local_peer.h"

namespace platform {
namespace {

std::error_code os_error(int e) { return std::error_code(e, std::generic_category()); }

void set_mode(int fd, mode_t mode) {
  while (::fchmod(fd, mode) != 0 && errno == EINTR) {
  }
}

// `name` in the folder `dirfd` and everything below it; links are removed, never entered.
int remove_at(int dirfd, const char* name, int depth) {
  if (::unlinkat(dirfd, name, 0) == 0) return 0;
  const int first = errno;
  // A folder refuses a plain unlink with EISDIR on Linux or EPERM under POSIX. EPERM can also
  // concern a file, so when the open below says ENOTDIR the first error is returned.
  if (first != EISDIR && first != EPERM) return first;
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? first : errno;
  if (depth <= 0) {
    ::close(fd);
    // The depth limit counts folders entered: with max_depth 1 the named folder and its files go,
    // while a subfolder gives ENOTEMPTY even if it is empty.
    return ENOTEMPTY;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  int failed = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    if (int e = remove_at(::dirfd(dir), entry->d_name, depth - 1); e && !failed) failed = e;
  }
  ::closedir(dir);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return 0;
  return failed ? failed : errno;
}

}  // namespace

OpenedFolder::~OpenedFolder() {
  if (fd >= 0) ::close(fd);
}

// While fd is open its inode number cannot be reused, so equal device and inode mean the same
// folder.
bool OpenedFolder::still_at(const std::string& path) const {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

std::optional<OpenedFolder> open_folder(const std::string& path, std::string* why) {
  OpenedFolder out;
  out.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (out.fd < 0) {
    // Saved first, since the lstat calls below may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      *why = "it is a symbolic link";
    else if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      *why = "it is not a folder";
    else
      *why = std::strerror(error);
    return std::nullopt;
  }
  if (::fstat(out.fd, &out.st) != 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  return out;
}

std::error_code make_folders(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    // "/a/b/" splits into "/", "a", "b" and an empty part; the root and the empty part need no
    // mkdir.
    if (part.empty() || part == path.root_path()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir applies the creation mask: the mode is set again on what was just made.
      int fd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return os_error(errno);
      set_mode(fd, mode);
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) return os_error(errno);
    // Levels above may be links to folders (a home folder often is one).
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  }
  // A leaf that was there already and belongs to this user loses the bits outside mode and gains
  // none: 0755 with mode 0700 becomes 0700, 0500 stays 0500. A link as leaf makes open_folder fail
  // and is left alone.
  std::string ignored;
  if (auto leaf = open_folder(path.string(), &ignored);
      leaf && leaf->st.st_uid == ::geteuid() && (leaf->st.st_mode & 07777 & ~mode) != 0)
    set_mode(leaf->fd, leaf->st.st_mode & 07777 & mode);
  return {};
}

std::optional<std::string> prepare_private_folder(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  std::string why;
  auto folder = open_folder(path, &why);
  if (!folder) return why;
  if (folder->st.st_uid != ::geteuid()) return "it is owned by " + describe_user(folder->st.st_uid);
  if ((folder->st.st_mode & 077) != 0) set_mode(folder->fd, 0700);
  // Compared last, so a swap of the path during the checks is noticed.
  if (!folder->still_at(path)) return std::string("it was replaced while being checked");
  return std::nullopt;
}

bool is_private_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string describe_entry(const struct stat& st) {
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISREG(st.st_mode)  ? "a file"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                                            : "a device";
  return std::string(kind) + " of " + describe_user(st.st_uid);
}

// The path must not end in a slash: the name would then be empty and unlinkat fails with ENOENT.
std::error_code remove_entry(const std::string& path, int max_depth) {
  const std::filesystem::path p(path);
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return os_error(errno);
  const int e = remove_at(dirfd, p.filename().c_str(), max_depth);
  ::close(dirfd);
  return e ? os_error(e) : std::error_code();
}

}  // namespace platform
