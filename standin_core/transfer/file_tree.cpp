/*
 * Turns the paths a user sees into real file system paths and walks the folders behind them to
 * build listings and file lists. The shared walking code asks windows(), home() and resolve() for
 * whatever differs between the sides. The shown path goes into the JSON and the error texts, while
 * the real one from resolve() goes to the system calls. Relative names stay '/' separated during a
 * walk and get backslashes for a Windows peer only when they are put out. Nothing is cached, so a
 * result describes the disk only at the moment of the call.
 */
#include "file_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace standin::transfer {

namespace {

struct Parsed {
  std::string drive;  // "C" on Windows, empty on POSIX
  std::vector<std::string> parts;
};

// Exactly two characters count: "C:" passes, "C:x" does not. The cast keeps isalpha defined for
// bytes above 127.
bool is_drive(const std::string& s) {
  return s.size() == 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

// The components of a path under the side's rules; ".." is refused, "." and empty ones dropped.
Parsed parse(const std::string& path, bool windows) {
  Parsed p;
  std::string cur;
  // Ends the component collected so far. Doubled, leading and trailing separators give empty ones,
  // so "/a//./b/" yields just a and b.
  auto flush = [&] {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      throw PathError("Invalid path: " + path);
    } else {
      p.parts.push_back(cur);
    }
    cur.clear();
  };
  for (char c : path) {
    // On POSIX a backslash is an ordinary character and stays in the name.
    if (c == '/' || (windows && c == '\\'))
      flush();
    else
      cur.push_back(c);
  }
  // The last component has no separator after it, so it has to be flushed here.
  flush();
  // A Windows path with components must start with a drive; "/" alone has none and leaves the
  // drive empty, which callers read as the list of drives. The letter is made upper case to match
  // drives() and the folder name: "c:\Users/x" gives drive C with Users and x.
  if (windows && !p.parts.empty()) {
    if (!is_drive(p.parts.front())) throw PathError("Invalid path: " + path);
    p.drive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p.parts.front()[0]))));
    p.parts.erase(p.parts.begin());
  }
  return p;
}

std::string joined(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(sep);
    out += parts[i];
  }
  return out;
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Whole seconds only; the nanoseconds are dropped.
int64_t mtime_of(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec); }

Json entry(int kind, int64_t modified, const std::string& name, uint64_t size) {
  return Json{{"entry_type", kind}, {"modified_time", modified}, {"name", name}, {"size", size}};
}

Json listing(int id, const std::string& path, Json entries) {
  return Json{{"id", id}, {"path", path}, {"entries", std::move(entries)}};
}

[[noreturn]] void fail_os(const std::string& what, int err) { throw PathError(what + ": " + os_error(err)); }

}  // namespace

std::string os_error(int err) { return std::system_category().message(err); }

// The name becomes a single folder name, so separators and dots, and with them "..", have to fail.
// The length allowed is 1 to 64.
bool valid_peer_folder(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// Rebuilds the path from its parsed parts, so "c:/Users/" becomes "C:\Users" and a bare "C:"
// becomes "C:\". An empty path gives home() without being parsed.
std::string Side::normalized(const std::string& path) const {
  if (path.empty()) return home();
  const Parsed p = parse(path, windows());
  if (!windows()) return "/" + joined(p.parts, '/');
  if (p.drive.empty()) return "/";
  return p.drive + ":\\" + joined(p.parts, '\\');
}

std::string Side::join(const std::string& dir, const std::string& rel) const {
  // A single-file job has an empty relative path, and its path must stay as it is, without a
  // trailing separator.
  if (rel.empty()) return dir;
  const char sep = windows() ? '\\' : '/';
  std::string r = rel;
  if (windows()) std::replace(r.begin(), r.end(), '/', '\\');
  // A root already ends in its separator: "C:\" and "a/b" give "C:\a\b", not a doubled backslash.
  if (!dir.empty() && (dir.back() == sep || dir.back() == '/')) return dir + r;
  return dir + sep + r;
}

// Listings name the folder as it was asked for, so that the asker can pair them.
Json Side::list(const std::string& path, bool show_hidden, int id) const {
  const std::string shown = path.empty() ? home() : path;
  Json entries = Json::array();
  // This has to come before resolve(), which refuses a Windows path without a drive.
  if (windows() && normalized(shown) == "/") {
    for (const auto& d : PeerTree::drives()) entries.push_back(entry(kDrive, 0, d + ":", 0));
    return listing(id, shown, std::move(entries));
  }
  const fs::path real = resolve(shown);
  std::error_code ec;
  if (!fs::is_directory(real, ec)) throw PathError("Not a directory: " + shown);
  fs::directory_iterator it(real, ec), end;
  if (ec) fail_os(shown, ec.value());
  std::vector<Json> items;
  for (; it != end; it.increment(ec)) {
    if (ec) fail_os(shown, ec.value());
    const std::string name = it->path().filename().string();
    if (!show_hidden && hidden(name)) continue;
    struct stat ls{}, st{};
    // An entry that vanished after the folder was read is left out instead of failing the listing.
    if (::lstat(it->path().c_str(), &ls) != 0) continue;
    const bool link = S_ISLNK(ls.st_mode);
    const bool target = ::stat(it->path().c_str(), &st) == 0;
    // Size and time are the target's when a link can be followed. A dangling link falls back to
    // its own data and is listed as kFileLink.
    const struct stat& s = target ? st : ls;
    const bool dir = target && S_ISDIR(st.st_mode);
    const int kind = dir ? (link ? kDirLink : kDir) : (link ? kFileLink : kFile);
    items.push_back(entry(kind, mtime_of(s), name, dir ? 0 : static_cast<uint64_t>(s.st_size)));
  }
  std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  for (auto& e : items) entries.push_back(std::move(e));
  return listing(id, shown, std::move(entries));
}

// Gives the files in a fixed order, because a job is continued by its index into this list.
// Folders get no entry of their own.
std::vector<JobFile> Side::job_files(const std::string& path, bool include_hidden) const {
  const fs::path real = resolve(path);
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0) fail_os(path, errno);
  std::vector<JobFile> out;
  if (!S_ISDIR(st.st_mode)) {
    // The empty relative path tells callers that the source is itself a file.
    out.push_back({"", static_cast<uint64_t>(st.st_size), mtime_of(st)});
    return out;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(real, fs::directory_options::none, ec), end;
  if (ec) fail_os(path, ec.value());
  for (; it != end; it.increment(ec)) {
    if (ec) fail_os(path, ec.value());
    const std::string name = it->path().filename().string();
    if (!include_hidden && hidden(name)) {
      // Without this the walk would go on into the hidden folder and list files whose own names
      // are not hidden.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), real).generic_string();
    // Links are followed only as far as the side allows (a peer's stay in its tree).
    if (it->is_symlink(ec)) {
      const fs::path target = resolve(join(normalized(path), rel));
      // A linked folder gives no entry, and the iterator's options keep it from going in, so links
      // cannot make the walk loop.
      if (fs::is_directory(target, ec)) continue;
    } else if (it->is_directory(ec)) {
      continue;
    }
    struct stat fst{};
    if (::stat(it->path().c_str(), &fst) != 0) fail_os(join(normalized(path), rel), errno);
    out.push_back({rel, static_cast<uint64_t>(fst.st_size), mtime_of(fst)});
  }
  // Directory order is up to the file system; sorting makes a file number mean the same file when
  // an unchanged tree is read again.
  std::sort(out.begin(), out.end(), [](const JobFile& a, const JobFile& b) { return a.rel < b.rel; });
  return out;
}

// Built on job_files(), so an entry's position here is the file number the job uses.
Json Side::files_below(const std::string& path, bool include_hidden, int id) const {
  Json entries = Json::array();
  for (const auto& f : job_files(path, include_hidden)) {
    std::string name = f.rel;
    if (windows()) std::replace(name.begin(), name.end(), '/', '\\');
    entries.push_back(entry(kFile, f.modified, name, f.size));
  }
  return listing(id, path.empty() ? home() : path, std::move(entries));
}

Json Side::empty_dirs(const std::string& path, bool include_hidden) const {
  const std::string shown = path.empty() ? home() : path;
  const fs::path real = resolve(shown);
  Json out = Json::array();
  std::error_code ec;
  if (!fs::is_directory(real, ec)) return out;
  // Hidden entries count only when they are included: a folder holding just ".x" is otherwise
  // reported as empty.
  auto is_empty = [&](const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (include_hidden || !hidden(e.path().filename().string())) return false;
    return true;
  };
  if (is_empty(real)) out.push_back(listing(0, shown, Json::array()));
  fs::recursive_directory_iterator it(real, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A link to a folder is not treated as a folder here, so it is neither reported nor entered.
    const bool dir = !it->is_symlink(ec) && it->is_directory(ec);
    if (!include_hidden && hidden(name)) {
      if (dir) it.disable_recursion_pending();
      continue;
    }
    if (dir && is_empty(it->path()))
      out.push_back(listing(0, join(shown, fs::relative(it->path(), real).generic_string()), Json::array()));
  }
  if (ec) fail_os(shown, ec.value());
  return out;
}

// Unlike a peer's, ".." is folded here and not refused: "/a/../b" gives "/b". This works on the
// text alone, without following links.
fs::path LocalSide::resolve(const std::string& path) const {
  if (path.empty()) return fs::path(home_);
  fs::path p(path);
  if (!p.is_absolute()) throw PathError("Invalid path: " + path);
  return p.lexically_normal();
}

// The user name becomes part of paths in home() and seed(), so one that could not be a plain
// folder name is replaced.
PeerTree::PeerTree(fs::path root, bool windows, std::string user)
    : root_(std::move(root)), windows_(windows), user_(valid_peer_folder(user) ? std::move(user) : "demo") {}

const std::vector<std::string>& PeerTree::drives() {
  static const std::vector<std::string> d{"C", "D"};
  return d;
}

std::string PeerTree::home() const {
  return windows_ ? "C:\\Users\\" + user_ : "/home/" + user_;
}

fs::path PeerTree::resolve(const std::string& path) const {
  const std::string text = path.empty() ? home() : path;
  // parse() drops the leading slash, so "a/b" would otherwise pass for "/a/b".
  if (!windows_ && text.front() != '/') throw PathError("Invalid path: " + path);
  const Parsed p = parse(text, windows_);
  fs::path real = root_;
  if (windows_) {
    if (p.drive.empty()) throw PathError("Invalid path: " + path);
    if (std::find(drives().begin(), drives().end(), p.drive) == drives().end())
      throw PathError("No such drive: " + p.drive + ":");
    real /= p.drive;
  }
  for (const auto& part : p.parts) real /= part;
  // Links are judged by where they lead.
  std::error_code ec;
  // weakly_canonical follows links in the part that exists and keeps the rest as text, so a file
  // still to be created can be judged too.
  const fs::path base = fs::weakly_canonical(root_, ec);
  const fs::path target = fs::weakly_canonical(real, ec);
  if (ec) fail_os(path, ec.value());
  const auto rel = target.lexically_relative(base);
  // The root itself gives "." and passes; a target elsewhere gives a path starting with "..".
  if (rel.empty() || *rel.begin() == "..") throw PathError("Path outside the peer's folder: " + path);
  // The path is returned with its links unresolved, so the verdict holds only while the folders
  // stay as they are. Callers that create folders resolve again afterwards.
  return real;
}

void PeerTree::seed() const {
  std::error_code ec;
  // An existing root is left untouched, so later changes to the tree survive another call.
  if (fs::exists(root_, ec)) return;
  const fs::path home = windows_ ? root_ / "C" / "Users" / user_ : root_ / "home" / user_;
  fs::create_directories(home / "Documents", ec);
  fs::create_directories(home / "Pictures", ec);
  if (windows_) fs::create_directories(root_ / "D" / "Data", ec);
  std::ofstream(home / "readme.txt") << "A simulated peer's home folder.\n";
  std::ofstream(home / "Documents" / "notes.txt") << "Notes kept on the peer.\n";
  ::chmod(root_.c_str(), 0700);
}

}  // namespace standin::transfer
