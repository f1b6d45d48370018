// Remote shells of the simulated peers: a real shell on a pseudo-terminal per terminal id of a
// session, its output sent back as "terminal_response" events, input written to it, size
// changes set on the terminal, and a hang-up on close. With the peer option
// "terminal-persistent" the shells of a closing session are kept and offered to the next one.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine.h"
#include "qzx_common/password_security.h"
#include "stores.h"
#include "streams.h"

extern char** environ;

namespace standin {
namespace {

// Raw bytes per "data" event: its base64 text stays within 64 KiB.
constexpr size_t kChunk = 48 * 1024;
// Output a kept shell makes while no session shows it; the oldest goes first.
constexpr size_t kDetachedKeep = 256 * 1024;

struct Shell {
  std::string peer;
  int id = 0;
  pid_t pid = -1;
  int master = -1;
  std::mutex m;   // session, pending, hung_up, exited
  std::mutex wm;  // writes to master and its closing
  std::string session;  // the session that shows it; empty while kept for a later one
  std::string pending;  // output made while kept
  bool hung_up = false;  // closed on request or with its session: no "closed" event
  bool exited = false;

  void set_size(unsigned rows, unsigned cols) {
    if (!rows || !cols || rows > 0xffff || cols > 0xffff) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    std::lock_guard lock(wm);
    if (master >= 0) ::ioctl(master, TIOCSWINSZ, &ws);
  }
  void write(const std::string& bytes) {
    std::lock_guard lock(wm);
    size_t off = 0;
    while (master >= 0 && off < bytes.size()) {
      const ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
};

std::mutex& g_mu = *new std::mutex;
// Live shells by session and terminal id; kept ones by peer and terminal id.
std::map<std::pair<std::string, int>, std::shared_ptr<Shell>>& g_live =
    *new std::map<std::pair<std::string, int>, std::shared_ptr<Shell>>;
std::map<std::pair<std::string, int>, std::shared_ptr<Shell>>& g_kept =
    *new std::map<std::pair<std::string, int>, std::shared_ptr<Shell>>;
// Sessions that were already told which shells were kept for them.
std::map<std::string, bool>& g_told = *new std::map<std::string, bool>;

Json response(int id, const char* type) {
  Json e = Json::object();
  e["name"] = "terminal_response";
  e["type"] = type;
  e["terminal_id"] = id;
  return e;
}

void post(const std::string& session, const Json& e) {
  if (!session.empty()) post_session_event(session, dump(e));
}

void post_data(const std::string& session, int id, const char* bytes, size_t n) {
  Json e = response(id, "data");
  e["data"] = qzx::password_security::base64_encode(qzx::config::Bytes(bytes, bytes + n));
  post(session, e);
}

// A peer id as a folder name: anything but letters, digits, '-' and '_' becomes '_'.
std::string folder_name(const std::string& peer) {
  std::string out = peer.empty() ? "_" : peer;
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return out;
}

std::string shell_path() {
  const std::string env = env_get("KR_STANDIN_SHELL");
  return env.empty() ? "/bin/sh" : env;
}

// The environment of a new shell: ours, with the terminal type and home set, no start-up
// file of the caller's, and none of the App's or the core's control variables (the peer's
// shell must not find the control socket or the store folder through them).
std::vector<std::string> shell_env(const std::string& home) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("TERM=") || v.starts_with("HOME=") || v.starts_with("PWD=") || v.starts_with("ENV=") ||
        v.starts_with("COLUMNS=") || v.starts_with("LINES=") || v.starts_with("KR_"))
      continue;
    out.emplace_back(v);
  }
  out.push_back("TERM=xterm-256color");
  out.push_back("HOME=" + home);
  out.push_back("PWD=" + home);
  return out;
}

// The bytes at the end that begin a UTF-8 sequence the chunk does not finish.
size_t incomplete_tail(const char* p, size_t n) {
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(p[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

void deliver(Shell& shell, const char* bytes, size_t n) {
  std::lock_guard lock(shell.m);
  if (!shell.session.empty()) {
    post_data(shell.session, shell.id, bytes, n);
  } else {
    shell.pending.append(bytes, n);
    if (shell.pending.size() > kDetachedKeep) shell.pending.erase(0, shell.pending.size() - kDetachedKeep);
  }
}

void read_loop(std::shared_ptr<Shell> shell) {
  std::vector<char> buf(kChunk);
  // A character split between two reads goes out whole with the next one.
  size_t carried = 0;
  for (;;) {
    const ssize_t n = ::read(shell->master, buf.data() + carried, buf.size() - carried);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the last holder of the terminal's other end is gone
    const size_t have = carried + static_cast<size_t>(n);
    const size_t tail = incomplete_tail(buf.data(), have);
    if (have > tail) deliver(*shell, buf.data(), have - tail);
    std::memmove(buf.data(), buf.data() + have - tail, tail);
    carried = tail;
  }
  if (carried) deliver(*shell, buf.data(), carried);
  // Wait without reaping, then mark it ended and reap under the lock the delayed kill of a
  // hang-up takes: that kill never reaches a process that got the pid afterwards.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(shell->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(shell->m);
    shell->exited = true;
    while (::waitpid(shell->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
  {
    std::lock_guard lock(g_mu);
    for (auto* map : {&g_live, &g_kept})
      for (auto it = map->begin(); it != map->end();)
        it = it->second == shell ? map->erase(it) : std::next(it);
  }
  {
    std::lock_guard lock(shell->wm);
    ::close(shell->master);
    shell->master = -1;
  }
  std::string session;
  bool hung_up;
  {
    std::lock_guard lock(shell->m);
    session = shell->session;
    hung_up = shell->hung_up;
  }
  if (hung_up && session.empty()) return;
  Json e = response(shell->id, "closed");
  e["exit_code"] = code;
  post(session, e);
}

// Starts the shell; an error text when it could not.
std::string spawn(const std::shared_ptr<Shell>& shell, unsigned rows, unsigned cols) {
  namespace fs = std::filesystem;
  const std::string home = data_dir() + "/peers/" + folder_name(shell->peer) + "/home";
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return "Cannot make the home folder " + home + ": " + ec.message();
  ::chmod(home.c_str(), 0700);

  const std::string path = shell_path();
  std::vector<std::string> env = shell_env(home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = fs::path(path).filename().string();
  char* argv[] = {arg0.data(), nullptr};

  // The child reports a failed exec through this pipe; a successful one closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows ? rows : 24);
  ws.ws_col = static_cast<unsigned short>(cols ? cols : 80);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("forkpty: ") + std::strerror(err);
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::close(report[0]);
    int err = 0;
    if (::chdir(home.c_str()) != 0) err = errno;
    if (!err) {
      ::execve(path.c_str(), argv, envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    ::close(master);
    int status;
    ::waitpid(pid, &status, 0);
    return "Cannot start " + path + ": " + std::strerror(err);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  shell->pid = pid;
  shell->master = master;
  return "";
}

// Hangs up a shell and everything in its foreground: the shell ends and reports its exit.
void hang_up(const std::shared_ptr<Shell>& shell, bool quiet) {
  {
    std::lock_guard lock(shell->m);
    if (quiet) {
      shell->hung_up = true;
      shell->session.clear();
    }
    if (shell->exited) return;
    ::kill(-shell->pid, SIGHUP);
    ::kill(shell->pid, SIGHUP);
  }
  // A shell that ignores the hang-up is ended a moment later.
  std::weak_ptr<Shell> weak = shell;
  run_later(std::chrono::milliseconds(2000), [weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->m);
      if (!s->exited) ::kill(s->pid, SIGKILL);
    }
  });
}

std::shared_ptr<Shell> live(const std::string& session, int id) {
  std::lock_guard lock(g_mu);
  auto it = g_live.find({session, id});
  return it == g_live.end() ? nullptr : it->second;
}

void not_open(const std::string& session, int id) {
  Json e = response(id, "error");
  e["message"] = "Terminal " + std::to_string(id) + " is not open";
  post(session, e);
}

void open_terminal(const std::string& session, int id, unsigned rows, unsigned cols) {
  // No shell for a session that was never added: nobody could see it.
  if (!session_known(session)) return;
  const std::string peer = session_peer(session);
  Json opened = response(id, "opened");
  std::shared_ptr<Shell> shell;
  std::string replay;
  std::vector<int> kept_ids;
  bool fresh = false;
  {
    std::lock_guard lock(g_mu);
    if (auto it = g_live.find({session, id}); it != g_live.end()) {
      shell = it->second;
    } else if (auto k = g_kept.find({peer, id}); k != g_kept.end()) {
      shell = k->second;
      g_kept.erase(k);
      g_live[{session, id}] = shell;
      std::lock_guard sl(shell->m);
      shell->session = session;
      replay = std::exchange(shell->pending, std::string());
    } else {
      fresh = true;
    }
    if (!g_told[session]) {
      g_told[session] = true;
      for (auto& [key, s] : g_kept)
        if (key.first == peer) kept_ids.push_back(key.second);
    }
  }
  if (fresh) {
    shell = std::make_shared<Shell>();
    shell->peer = peer;
    shell->id = id;
    shell->session = session;
    const std::string error = spawn(shell, rows, cols);
    if (!error.empty()) {
      opened["success"] = false;
      opened["message"] = error;
      post(session, opened);
      return;
    }
    {
      std::lock_guard lock(g_mu);
      g_live[{session, id}] = shell;
    }
    std::thread(read_loop, shell).detach();
  } else {
    shell->set_size(rows, cols);
  }
  opened["success"] = true;
  opened["message"] = fresh ? "" : "Reconnected to existing terminal";
  opened["service_id"] = std::to_string(shell->pid);
  if (!kept_ids.empty()) opened["persistent_sessions"] = kept_ids;
  post(session, opened);
  for (size_t off = 0; off < replay.size();) {
    size_t n = std::min(kChunk, replay.size() - off);
    if (off + n < replay.size() && n > incomplete_tail(replay.data() + off, n)) n -= incomplete_tail(replay.data() + off, n);
    post_data(session, id, replay.data() + off, n);
    off += n;
  }
}

void session_closed(const std::string& session) {
  const std::string peer = session_peer(session);
  const bool keep = peer_get("peer", peer, "terminal-persistent") == "Y";
  std::vector<std::shared_ptr<Shell>> ending;
  {
    std::lock_guard lock(g_mu);
    g_told.erase(session);
    for (auto it = g_live.begin(); it != g_live.end();) {
      if (it->first.first != session) {
        ++it;
        continue;
      }
      auto shell = it->second;
      it = g_live.erase(it);
      if (keep) {
        std::lock_guard sl(shell->m);
        shell->session.clear();
        g_kept[{peer, shell->id}] = shell;
      } else {
        ending.push_back(shell);
      }
    }
  }
  for (auto& s : ending) hang_up(s, true);
}

void install() {
  handle("session_open_terminal", [](const Call& c) {
    open_terminal(c.text(0), static_cast<int>(c.number(1)), static_cast<unsigned>(c.number(2)),
                  static_cast<unsigned>(c.number(3)));
    return Answer::of(nullptr);
  });
  handle("session_send_terminal_input", [](const Call& c) {
    const int id = static_cast<int>(c.number(1));
    if (auto shell = live(c.text(0), id))
      shell->write(c.text(2));
    else
      not_open(c.text(0), id);
    return Answer::of(nullptr);
  });
  handle("session_resize_terminal", [](const Call& c) {
    const int id = static_cast<int>(c.number(1));
    if (auto shell = live(c.text(0), id))
      shell->set_size(static_cast<unsigned>(c.number(2)), static_cast<unsigned>(c.number(3)));
    else
      not_open(c.text(0), id);
    return Answer::of(nullptr);
  });
  handle("session_close_terminal", [](const Call& c) {
    if (auto shell = live(c.text(0), static_cast<int>(c.number(1)))) hang_up(shell, false);
    return Answer::of(nullptr);
  });
  on_session_close(session_closed);
  on_reset([] {
    std::vector<std::shared_ptr<Shell>> all;
    {
      std::lock_guard lock(g_mu);
      for (auto* map : {&g_live, &g_kept})
        for (auto& [k, v] : *map) all.push_back(v);
      g_live.clear();
      g_kept.clear();
      g_told.clear();
    }
    for (auto& s : all) hang_up(s, true);
  });
}

const ModuleRegistration registration("terminal", install, 220);

}  // namespace
}  // namespace standin
