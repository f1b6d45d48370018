/*
 * Holds the named text stores as sections of one JSON object in memory and writes the whole object
 * to disk after a change. Readers go through find_section_locked, which never creates a section;
 * writers go through section_locked and then save_locked. The built-in options sit in a separate
 * object filled from the environment. One mutex covers both objects and the file, while the
 * process environment has its own. Nothing loads lazily, so load_state has to run before stored
 * values can be read.
 */
#include "stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/folders.h"
#include "internal.h"
#include "kestrune/json_depth.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

// Never destroyed: the worker and the peer threads may still run while the process exits.
std::mutex& g_mu = *new std::mutex;
Json& g_state = *new Json(Json::object());
Json& g_buildin = *new Json(Json::object());
std::mutex& g_env_mu = *new std::mutex;

// Set only when data_dir makes its own temporary folder. It stays empty for a folder named by
// KR_STANDIN_DIR, so remove_temp_dir leaves that one alone.
std::string& g_temp_dir = *new std::string;

void remove_temp_dir() {
  if (g_temp_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(g_temp_dir, ec);
}

// Parses "name=value" items separated by ';', splitting each at its first '='. "a=1;b=x=y;=z;c"
// gives a → "1" and b → "x=y"; "=z" has no name and "c" has no '=', so both are skipped. A
// repeated name keeps its last value.
Json seed_buildin() {
  Json b = Json::object();
  const char* env = std::getenv("KR_STANDIN_BUILDIN");
  if (!env) return b;
  std::string s = env;
  size_t start = 0;
  // The last item ends at s.size(), which moves start to size + 1 and stops the loop: for "a=1",
  // end is 3 and start becomes 4.
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && eq > 0) b[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  return b;
}

// Caller holds g_mu.
void save_locked() {
  const std::string path = state_file();
  const std::string tmp = path + ".tmp";
  // The replace handler turns invalid UTF-8 into replacement characters; the default one would
  // throw in the middle of a save.
  const std::string text = g_state.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // The identity section holds passwords: this user only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  // write may take only part of the text, so the loop carries on from off. On failure the function
  // returns before the rename, and the previous state file stays as it was.
  for (size_t off = 0; ok && off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) ok = false; else off += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "[core] cannot write %s\n", tmp.c_str());
    return;
  }
  std::error_code ec;
  // Both paths are in the same folder, so the rename swaps the file in one step and a reader sees
  // either the old text or the new, not a mixture.
  fs::rename(tmp, path, ec);
  if (ec) std::fprintf(stderr, "[core] cannot replace %s: %s\n", path.c_str(), ec.message().c_str());
}

// Caller holds g_mu for as long as it uses the reference. A missing section is created, and one
// that is not an object is discarded.
Json& section_locked(const std::string& store) {
  Json& s = g_state[store];
  if (!s.is_object()) s = Json::object();
  return s;
}

const Json& find_section_locked(const std::string& store) {
  static const Json& empty = *new Json(Json::object());
  if (store == "buildin") return g_buildin;
  auto it = g_state.find(store);
  return it == g_state.end() || !it->is_object() ? empty : *it;
}

std::string text_of(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "";
  return dump(j);
}

}  // namespace

const std::string& data_dir() {
  // Worked out once, on the first call; changing KR_STANDIN_DIR afterwards has no effect.
  static const std::string dir = [] {
    if (const char* d = std::getenv("KR_STANDIN_DIR"); d && *d) {
      // Options and identity live here: only this user may enter, whatever the umask.
      platform::make_folders(d, 0700);
      return std::string(d);
    }
    // mkdtemp overwrites the X's in place, so templ holds the real folder name afterwards.
    std::string templ = (fs::temp_directory_path() / "kestrune-standin-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      std::perror("[core] mkdtemp");
      return std::string(".");
    }
    g_temp_dir = templ;
    std::atexit(remove_temp_dir);
    return templ;
  }();
  return dir;
}

std::string state_file() { return (fs::path(data_dir()) / "standin.json").string(); }

void load_state() {
  std::lock_guard lock(g_mu);
  g_buildin = seed_buildin();
  g_state = Json::object();
  std::ifstream in(state_file());
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    Json j = kestrune::parseJson<Json>(ss.str());
    // Valid JSON of another kind, such as an array, is ignored without being renamed; the next
    // save overwrites it.
    if (j.is_object()) g_state = std::move(j);
  } catch (const std::exception& e) {
    // Keep the broken file for a look; start empty.
    std::fprintf(stderr, "[core] ignoring unreadable %s: %s\n", state_file().c_str(), e.what());
    std::error_code ec;
    fs::rename(state_file(), state_file() + ".broken", ec);
  }
}

// Unlike load_state, this also writes the empty state out, so the old values do not return on the
// next load.
void reset_state() {
  std::lock_guard lock(g_mu);
  g_buildin = seed_buildin();
  g_state = Json::object();
  save_locked();
}

std::string store_get(const std::string& store, const std::string& key) {
  std::lock_guard lock(g_mu);
  const Json& s = find_section_locked(store);
  auto it = s.find(key);
  return it == s.end() ? "" : text_of(*it);
}

void store_set(const std::string& store, const std::string& key, const std::string& value) {
  std::lock_guard lock(g_mu);
  if (store == "buildin") {
    // Changes to built-in options stay in memory: this branch returns before the save, and
    // load_state or reset_state brings the seeded values back.
    if (value.empty()) g_buildin.erase(key); else g_buildin[key] = value;
    return;
  }
  Json& s = section_locked(store);
  if (value.empty()) s.erase(key); else s[key] = value;
  save_locked();
}

Json store_all(const std::string& store) {
  std::lock_guard lock(g_mu);
  return find_section_locked(store);
}

// Empty and null values are left out: {"a":"1","b":"","c":null} keeps only a. An argument that is
// not an object empties the store.
void store_replace(const std::string& store, const Json& object) {
  std::lock_guard lock(g_mu);
  Json& s = section_locked(store);
  s = Json::object();
  if (object.is_object())
    for (auto it = object.begin(); it != object.end(); ++it)
      if (!text_of(it.value()).empty()) s[it.key()] = text_of(it.value());
  save_locked();
}

std::string peer_get(const std::string& store, const std::string& peer, const std::string& key) {
  std::lock_guard lock(g_mu);
  const Json& s = find_section_locked(store);
  auto p = s.find(peer);
  if (p == s.end() || !p->is_object()) return "";
  auto it = p->find(key);
  return it == p->end() ? "" : text_of(*it);
}

void peer_set(const std::string& store, const std::string& peer, const std::string& key,
              const std::string& value) {
  std::lock_guard lock(g_mu);
  Json& s = section_locked(store);
  Json& p = s[peer];
  if (!p.is_object()) p = Json::object();
  if (value.empty()) {
    p.erase(key);
    // Drops a peer with no options left. This also undoes the entry s[peer] has just created when
    // a key is cleared for an unknown peer.
    if (p.empty()) s.erase(peer);
  } else {
    p[key] = value;
  }
  save_locked();
}

// The result is copied into a string before the lock is released, because a later setenv may
// invalidate the pointer getenv returned.
std::string env_get(const std::string& key) {
  std::lock_guard lock(g_env_mu);
  const char* v = key.empty() ? nullptr : std::getenv(key.c_str());
  return v ? v : "";
}

void env_set(const std::string& key, const std::string& value) {
  if (key.empty() || key.find('=') != std::string::npos) return;
  std::lock_guard lock(g_env_mu);
  ::setenv(key.c_str(), value.c_str(), 1);
}

}  // namespace standin
