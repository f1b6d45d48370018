// The test control API: exported standin_* functions, and the same commands as lines over an
// optional local socket (KR_STANDIN_CONTROL=<path>) for poking a running host from outside.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "standin_control.h"
#include "internal.h"
#include "stores.h"
#include "streams.h"
#include "kestrune/json_depth.h"

namespace standin {

namespace {

// Splits off the first word of `rest`.
std::string next_word(std::string& rest) {
  // Leading spaces are skipped and one space after the word is removed with it. "once  f 1" gives
  // "once" and leaves " f 1"; the next call then gives "f" and leaves "1".
  size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos) {
    rest.clear();
    return "";
  }
  size_t e = rest.find(' ', b);
  std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
  rest = e == std::string::npos ? "" : rest.substr(e + 1);
  return w;
}

// Strips spaces and line ends from the back but only spaces from the front; the '\r' of a client
// that ends lines with "\r\n" goes here.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

// Serves both the "stats" command and standin_stats, so the two give the same members.
std::string stats() {
  Json j = Json::object();
  j["lists_live"] = live_lists();
  j["sync_returns_live"] = live_sync_returns();
  j["journal_dropped"] = journal_dropped();
  j["dir"] = data_dir();
  Json streams = Json::array();
  for (const auto& t : global_stream_types()) streams.push_back(t);
  j["global_streams"] = streams;
  return dump(j);
}

}  // namespace

// Also the tail of the unknown-command reply. Keep it free of newlines, since on the socket a
// newline ends a reply, and extend it by hand when a command is added.
const char* kControlHelp =
    "commands: reset | journal | answer <call> <json> | once <call> <json> | clear <call> | "
    "emit-global <appType|*> <json> | emit-session <uuid> <json> | end-stream <appType|*|uuid> | "
    "cm-add <client json> | cm-auth <id> | cm-remove <id> [close] | cm-chat <id> <text> | "
    "cm-voice <id> incoming|started|closed | cm-file-log <json> | cm-click <ms> | peers <recent|fav|lan> <json list> | "
    "seed-peers | online <id> <Y|N> | peer-password <id> <Y|N> | public-server <Y|N> | "
    "connect-status <n|auto> [video connections] | system-error [text] | "
    "permission <screen|accessibility|input|daemon|installed> <Y|N|ask> | stats | help";

// The first branch that knows the command returns its reply; a line no branch takes falls through
// to the error at the end. Bad JSON or a bad id throws inside the try and comes back as "error:
// ...", so it does not end the thread that serves the socket.
std::string run_command(const std::string& line) {
  ensure_started();
  std::string rest = line;
  const std::string cmd = next_word(rest);
  try {
    if (cmd == "reset") {
      reset_engine();
      return "ok";
    }
    if (cmd == "journal") return dump(take_journal());
    if (cmd == "answer" || cmd == "once") {
      const std::string call = next_word(rest);
      // Parsed before the call is touched, so malformed JSON leaves the scripted answers as they
      // were.
      const Json value = kestrune::parseJson<Json>(trim(rest));
      if (!script_answer(call, value, cmd == "once")) return "error: no call named " + call;
      return "ok";
    }
    if (cmd == "clear") {
      const std::string call = next_word(rest);
      return clear_answer(call) ? "ok" : "error: no call named " + call;
    }
    if (cmd == "emit-global") {
      const std::string type = next_word(rest);
      const std::string text = trim(rest);
      if (type.empty() || text.empty()) return "error: emit-global <appType|*> <json>";
      // The text is passed on as typed, without being parsed here; only an empty one is refused.
      return "ok " + std::to_string(emit_global(type, text));
    }
    if (cmd == "emit-session") {
      const std::string uuid = next_word(rest);
      const std::string text = trim(rest);
      if (uuid.empty() || text.empty()) return "error: emit-session <uuid> <json>";
      return post_session_event(uuid, text) ? "ok 1" : "ok 0";
    }
    if (cmd == "end-stream") {
      const std::string target = next_word(rest);
      if (target.empty()) return "error: end-stream <appType|*|uuid>";
      // A known session wins: only a target that is no session is taken as an app type or "*".
      // standin_end_stream decides in the same order.
      if (session_known(target)) return end_session_stream(target) ? "ok 1" : "ok 0";
      return "ok " + std::to_string(end_global_streams(target));
    }
    if (cmd.starts_with("cm-")) return cm_command(cmd, trim(rest));
    if (cmd == "peers") {
      const std::string list = next_word(rest);
      if (list != "recent" && list != "fav" && list != "lan") return "error: peers <recent|fav|lan> <json list>";
      const Json peers = kestrune::parseJson<Json>(trim(rest));
      if (!peers.is_array()) return "error: peers <recent|fav|lan> <json list>";
      // The list is kept as JSON text in the store, where the account calls read "recent" on each
      // use. After peers recent [{"id":"7"}], main_peer_exists finds "7".
      store_set("peer_lists", list, dump(peers));
      return "ok";
    }
    // An empty reply means the command is not one of its own and the search goes on, so a command
    // it does handle must answer with some text.
    if (std::string r = peer_lists_command(cmd, rest); !r.empty()) return r;
    if (cmd == "connect-status" || cmd == "system-error" || cmd == "permission") {
      // Taken in a statement of its own because next_word shortens rest: as two arguments of one
      // call, the word and the trimmed remainder could be evaluated in either order.
      const std::string arg1 = next_word(rest);
      return home_command(cmd, arg1, trim(rest));
    }
    if (cmd == "stats") return stats();
    if (cmd == "help") return kControlHelp;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "error: unknown command '" + cmd + "'; " + kControlHelp;
}

namespace {

// Owns the descriptor and closes it on both ways out. Commands of one connection run one after the
// other, with the replies in the same order.
void serve_client(int fd) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    // A read may bring part of a line or several lines, so the unfinished end waits here.
    // "stats\nhe" runs "stats" and keeps "he" for the next read; what has no newline when the peer
    // closes is not run.
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      std::string reply = run_command(trim(line)) + "\n";
      const char* p = reply.data();
      size_t left = reply.size();
      while (left) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL makes a peer that has
        // gone an error return; otherwise SIGPIPE would by default end the whole host process.
        ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
        if (w <= 0) {
          ::close(fd);
          return;
        }
        p += w;
        left -= static_cast<size_t>(w);
      }
    }
  }
  ::close(fd);
}

void start_control_socket() {
  const char* path = std::getenv("KR_STANDIN_CONTROL");
  // The socket is optional: an unset or empty variable opens none.
  if (!path || !*path) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Uses >= to leave room for the closing null byte that strcpy below writes too; the copy depends
  // on this check.
  if (std::strlen(path) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "[core] control socket path too long: %s\n", path);
    return;
  }
  std::strcpy(addr.sun_path, path);
  // Replace a stale socket of an earlier run, never another kind of file.
  struct stat st{};
  // lstat looks at the path itself, so a symbolic link counts as another kind of file and is
  // refused, even one that leads to a socket. A stale socket has to go because bind fails on a
  // name that exists.
  if (::lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "[core] control path exists and is no socket: %s\n", path);
      return;
    }
    ::unlink(path);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // bind creates the socket file under this mask, which leaves group and others no access. The
  // mask belongs to the whole process, so it is put back right after.
  const mode_t old = ::umask(077);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    std::fprintf(stderr, "[core] control socket %s: %s\n", path, std::strerror(errno));
    ::close(fd);
    return;
  }
  // Accepting runs on its own thread so that start-up goes on, and each connection gets another,
  // so an idle client does not hold up the rest. Commands of different connections can therefore
  // run at the same time.
  std::thread([fd] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // These two concern a single attempt, so the loop goes on; after any other error no
        // further connection is accepted.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serve_client, c).detach();
    }
  }).detach();
}

ModuleRegistration reg("control", start_control_socket, 1000);

// Allocated with malloc because the C caller hands the text back through standin_free, which uses
// free.
char* copy_out(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace
}  // namespace standin

using namespace standin;

extern "C" {

void standin_reset(void) { reset_engine(); }

char* standin_journal_take(void) {
  ensure_started();
  return copy_out(dump(take_journal()));
}

// For the texts returned by standin_journal_take, standin_command and standin_stats; null does
// nothing.
void standin_free(char* text) { std::free(text); }

namespace {
// Gives 0 when the answer is set and -1 for a null argument, malformed JSON or a call name that is
// not known. The exception is caught because it must not reach a C caller.
int script(const char* call, const char* json, bool once) {
  if (!call || !json) return -1;
  ensure_started();
  try {
    return script_answer(call, kestrune::parseJson<Json>(json), once) ? 0 : -1;
  } catch (const std::exception&) {
    return -1;
  }
}
}  // namespace

int standin_set_answer(const char* call, const char* json) { return script(call, json, false); }
int standin_queue_answer(const char* call, const char* json) { return script(call, json, true); }

int standin_clear_answer(const char* call) {
  if (!call) return -1;
  ensure_started();
  return clear_answer(call) ? 0 : -1;
}

int standin_emit_global(const char* app_type, const char* json_text) {
  if (!app_type || !json_text) return -1;
  ensure_started();
  // The number from emit_global is returned as it is; the -1 above stands for a null argument.
  return emit_global(app_type, json_text);
}

int standin_emit_session(const char* uuid, const char* json_text) {
  if (!uuid || !json_text) return -1;
  ensure_started();
  // 1 or 0 tells whether the event was posted, matching "ok 1" and "ok 0" of the emit-session
  // command.
  return post_session_event(uuid, json_text) ? 1 : 0;
}

int standin_end_stream(const char* target) {
  if (!target) return -1;
  ensure_started();
  if (session_known(target)) return end_session_stream(target) ? 1 : 0;
  return end_global_streams(target);
}

int standin_cm_add_client(const char* client_json) {
  if (!client_json) return -1;
  ensure_started();
  return cm_add_client(client_json) ? 0 : -1;
}

// A null line runs as an empty one and gets the unknown-command text. The caller frees the reply
// with standin_free.
char* standin_command(const char* line) { return copy_out(run_command(line ? line : "")); }

char* standin_stats(void) {
  ensure_started();
  return copy_out(stats());
}

}  // extern "C"
