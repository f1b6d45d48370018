// File transfer in the stand-in core: listings and scans of both sides, the job engine, and
// the acts on single files and folders (create, rename, remove). Local paths are this
// computer's; a peer's paths stay inside its tree under the store folder.
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "engine.h"
#include "engine_instance.h"
#include "file_tree.h"
#include "job_engine.h"
#include "streams.h"
#include "transfer_instance.h"

namespace standin {

namespace {

using transfer::fs::path;
namespace tf = transfer;

// One entry per connected session, keyed by session id in g_sessions. transfer_session_connected
// writes it, transfer_session_closed erases it and the reset hook clears them all.
struct TransferSession {
  std::string peer_id;
  std::map<std::string, std::string> raw_entries;  // scenario: listing path -> JSON list
};

// The mutex guards g_sessions, which the worker thread's acts read too. Both objects are allocated
// once and never deleted, so no destructor runs at exit under a thread that still uses them.
std::mutex& g_mu = *new std::mutex;
std::map<std::string, TransferSession>& g_sessions = *new std::map<std::string, TransferSession>;

// An unset HOME and an empty one both give "/".
std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/";
}

void post(const std::string& sid, const Json& event) { post_session_event(sid, dump(event)); }

// Numbers travel as text in these events, so id 7 goes out as "7". The acts reported here copy no
// bytes, hence the constant speed.
void post_done(const std::string& sid, int64_t id, int64_t file_num) {
  post(sid, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}, {"speed", "0"}});
}

void post_error(const std::string& sid, int64_t id, const std::string& err, int64_t file_num) {
  post(sid, {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", std::to_string(file_num)}});
}

// The side a call names (isRemote: the peer's); the local side also for an unknown session.
std::shared_ptr<const tf::Side> side_of(const std::string& sid, bool remote) {
  // Callers must check for null: a remote side exists only while the engine knows the session. The
  // shared pointer keeps the side alive for an act that is still running when its session closes.
  if (auto s = job_engine().side(sid, remote)) return s;
  if (remote) return nullptr;
  return std::make_shared<tf::LocalSide>(home_dir());
}

// A scenario's raw entries of a listing (names no real folder can hold).
void add_raw_entries(const std::string& sid, Json& listing) {
  // The lookup uses the path that the listing itself reports, not the one the caller asked for, so
  // it has to run after list().
  std::lock_guard lock(g_mu);
  auto it = g_sessions.find(sid);
  if (it == g_sessions.end()) return;
  auto raw = it->second.raw_entries.find(listing["path"].get<std::string>());
  if (raw == it->second.raw_entries.end()) return;
  // The text is parsed before the first push, so invalid JSON leaves the listing as it was.
  try {
    for (auto& e : Json::parse(raw->second)) listing["entries"].push_back(e);
  } catch (const std::exception&) {
  }
}

// Runs an act on the worker thread after the call's own answer; its failure is the job's error.
template <class Fn>
void act(const std::string& sid, int64_t id, int64_t file_num, Fn fn) {
  // The lambda copies what it captures because it runs after the handler has returned and its Call
  // is gone. post_done comes after fn, so an act that throws one of the two caught errors reports
  // job_error and no job_done.
  run_soon([=] {
    try {
      fn();
      post_done(sid, id, file_num);
    } catch (const tf::PathError& e) {
      post_error(sid, id, e.what(), file_num);
    } catch (const tf::fs::filesystem_error& e) {
      // Only the system's reason is sent; what() could add the full paths to it.
      post_error(sid, id, e.code().message(), file_num);
    }
  });
}

// Removes the folders without files at and below `dir`, deepest first; a file stops it.
void remove_empty_dirs(const path& dir) {
  // Links are not entered, but a link left in a folder makes the remove below throw, as a file
  // does. Nothing is rolled back: with a/b empty and a/c holding a file, a/b may already be gone
  // when a/c fails, because the iteration order is unspecified.
  for (const auto& e : tf::fs::directory_iterator(dir))
    if (!e.is_symlink() && e.is_directory()) remove_empty_dirs(e.path());
  tf::fs::remove(dir);
}

// A read of the peer's (session id, path, hidden): its event is posted after the call's own
// answer; a path the peer refuses is only logged, and the reader's wait runs out.
template <class Make>
void peer_answer(const Call& c, const char* what, Make make) {
  // The arguments are copied out here because the lambda outlives the call.
  const std::string sid = c.text(0), dir = c.text(1);
  const bool hidden = c.flag(2);
  run_soon([=] {
    auto peer = side_of(sid, true);
    if (!peer) return;
    try {
      post(sid, make(sid, *peer, dir, hidden));
    } catch (const tf::PathError& e) {
      std::cerr << "[core] " << what << " " << dir << ": " << e.what() << std::endl;
    }
  });
}

// Accepts a single path component only. A separator or ".." would let the rename target leave the
// source's folder, and a NUL would cut the path short in the system call.
bool bad_name(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
         name.find('\\') != std::string::npos || name.find('\0') != std::string::npos;
}

// Registers the handlers. Argument 0 is the session id in each of them, and the others are read by
// position, so an index must match the order in which the caller passes them.
void install() {
  job_engine();
  peer_engine().set_on_connected([](const std::string& sid) { transfer_session_connected(sid); });

  // Flag 1 asks for the peer's platform, which comes from the session's scenario; without a
  // scenario the answer is an empty string.
  handle("session_get_platform", [](const Call& c) {
    if (!c.flag(1)) return Answer::of("Linux");
    auto s = peer_engine().session_scenario(c.text(0));
    return Answer::of(s ? s->platform : std::string());
  });

  // Local reads answer in the call itself, so a refused path becomes the call's failure and no
  // event is posted.
  handle("session_read_local_dir_sync", [](const Call& c) {
    try {
      return Answer::of(dump(side_of(c.text(0), false)->list(c.text(1), c.flag(2))));
    } catch (const tf::PathError& e) {
      return Answer::fail("read_dir", e.what());
    }
  });
  handle("session_read_local_empty_dirs_recursive_sync", [](const Call& c) {
    try {
      return Answer::of(dump(side_of(c.text(0), false)->empty_dirs(c.text(1), c.flag(2))));
    } catch (const tf::PathError& e) {
      return Answer::fail("read_dir", e.what());
    }
  });
  // The peer answers later, with an event.
  handle("session_read_remote_dir", [](const Call& c) {
    // Raw entries are merged in this plain remote listing only; the recursive reads do not get
    // them. The listing is dumped to text and then placed in the event, so a reader parses twice.
    peer_answer(c, "read_remote_dir", [](const std::string& sid, const tf::Side& peer, const std::string& dir, bool hidden) {
      Json listing = peer.list(dir, hidden);
      add_raw_entries(sid, listing);
      return Json{{"name", "file_dir"}, {"value", dump(listing)}, {"is_local", "false"}};
    });
    return Answer::of(nullptr);
  });
  handle("session_read_remote_empty_dirs_recursive_sync", [](const Call& c) {
    peer_answer(c, "read_remote_empty_dirs", [](const std::string&, const tf::Side& peer, const std::string& dir, bool hidden) {
      // An empty dir stands for the peer's home, and the event names that folder instead of
      // repeating the empty text.
      const Json value{{"path", dir.empty() ? peer.home() : dir}, {"empty_dirs", peer.empty_dirs(dir, hidden)}};
      return Json{{"name", "empty_dirs"}, {"value", dump(value)}, {"is_local", "false"}};
    });
    return Answer::of(nullptr);
  });
  // Both sides answer as a "file_dir" event carrying the act id.
  handle("session_read_dir_to_remove_recursive", [](const Call& c) {
    // Unlike peer_answer, this read has an act id, so an unknown session or a refused path can be
    // reported as that job's error. The missing side is thrown inside the try to share the same
    // catch.
    const std::string sid = c.text(0), dir = c.text(2);
    const int64_t id = c.number(1);
    const bool remote = c.flag(3), hidden = c.flag(4);
    run_soon([=] {
      auto s = side_of(sid, remote);
      try {
        if (!s) throw tf::PathError("No such session");
        post(sid, {{"name", "file_dir"}, {"value", dump(s->files_below(dir, hidden, int(id)))},
                   {"is_local", remote ? "false" : "true"}});
      } catch (const tf::PathError& e) {
        post_error(sid, id, e.what(), 0);
      }
    });
    return Answer::of(nullptr);
  });

  handle("session_send_files", [](const Call& c) {
    job_engine().send(c.text(0), int(c.number(1)), c.text(2), c.text(3), int(c.number(4)), c.flag(5), c.flag(6));
    return Answer::of(nullptr);
  });
  handle("session_add_job", [](const Call& c) {
    // Takes the same arguments as session_send_files, but the final true adds the job paused, to
    // wait for session_resume_job.
    job_engine().send(c.text(0), int(c.number(1)), c.text(2), c.text(3), int(c.number(4)), c.flag(5), c.flag(6), true);
    return Answer::of(nullptr);
  });
  handle("session_resume_job", [](const Call& c) {
    job_engine().resume(c.text(0), int(c.number(1)));
    return Answer::of(nullptr);
  });
  handle("session_cancel_job", [](const Call& c) {
    job_engine().cancel(c.text(0), int(c.number(1)));
    return Answer::of(nullptr);
  });
  handle("session_set_confirm_override_file", [](const Call& c) {
    job_engine().confirm_override(c.text(0), int(c.number(1)), int(c.number(2)), c.flag(3), c.flag(4));
    return Answer::of(nullptr);
  });

  handle("session_create_dir", [](const Call& c) {
    const std::string sid = c.text(0), dir = c.text(2);
    const bool remote = c.flag(3);
    act(sid, c.number(1), 0, [=] {
      auto s = side_of(sid, remote);
      if (!s) throw tf::PathError("No such session");
      // create_directories makes missing parents as well and does not fail on a folder that
      // already exists, so creating the same folder twice ends in job_done both times.
      tf::fs::create_directories(s->resolve(dir));
      (void)s->resolve(dir);  // nothing made through a link that leads out
    });
    return Answer::of(nullptr);
  });
  handle("session_remove_file", [](const Call& c) {
    const std::string sid = c.text(0), file = c.text(2);
    const bool remote = c.flag(4);
    // The caller's file number, argument 3, is echoed in the done or error event; the other acts
    // here send 0.
    act(sid, c.number(1), c.number(3), [=] {
      auto s = side_of(sid, remote);
      if (!s) throw tf::PathError("No such session");
      const path real = s->resolve(file);
      // Needed because remove() below would also delete an empty folder. symlink_status does not
      // follow links, so a link to a folder does not count as a folder.
      if (tf::fs::is_directory(tf::fs::symlink_status(real))) throw tf::PathError("Is a directory: " + file);
      // remove() returns false instead of throwing when nothing is there; this turns a missing
      // file into an error.
      if (!tf::fs::remove(real)) throw tf::PathError(tf::os_error(ENOENT));
    });
    return Answer::of(nullptr);
  });
  handle("session_remove_all_empty_dirs", [](const Call& c) {
    const std::string sid = c.text(0), dir = c.text(2);
    const bool remote = c.flag(3);
    act(sid, c.number(1), 0, [=] {
      auto s = side_of(sid, remote);
      if (!s) throw tf::PathError("No such session");
      remove_empty_dirs(s->resolve(dir));
    });
    return Answer::of(nullptr);
  });
  handle("session_rename_file", [](const Call& c) {
    const std::string sid = c.text(0), from = c.text(2), name = c.text(3);
    const bool remote = c.flag(4);
    act(sid, c.number(1), 0, [=] {
      auto s = side_of(sid, remote);
      if (!s) throw tf::PathError("No such session");
      if (bad_name(name)) throw tf::PathError("Invalid file name: " + name);
      const path real = s->resolve(from);
      // The target is built from the resolved source, so a rename stays in the source's own
      // folder.
      const path to = real.parent_path() / name;
      // A POSIX rename silently replaces an existing file, so an existing target is refused first.
      // A dangling link counts as existing, and so does the old name: renaming "a" to "a" gives
      // EEXIST.
      if (tf::fs::exists(tf::fs::symlink_status(to))) throw tf::PathError(tf::os_error(EEXIST));
      tf::fs::rename(real, to);
    });
    return Answer::of(nullptr);
  });

  // The engine is reset before g_mu is taken, so the lock is not held while its jobs stop.
  on_reset([] {
    job_engine().reset();
    std::lock_guard lock(g_mu);
    g_sessions.clear();
  });
}

const ModuleRegistration registration("transfer", install, 220);

}  // namespace

namespace {
// KR_STANDIN_TRANSFER_CHUNK (bytes) and KR_STANDIN_TRANSFER_PAUSE_MS: a slower line.
int64_t env_number(const char* name, int64_t fallback) {
  // The whole text has to be a number of zero or more: "250" is used, while "8k", "-1" and an
  // empty value give the fallback.
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  return end && *end == '\0' && n >= 0 ? n : fallback;
}
}  // namespace

transfer::JobEngine& job_engine() {
  // Built on the first call and never destroyed, so its thread is not torn down at exit. The
  // environment is read at that moment only; without the variables a chunk is 8 << 20 = 8388608
  // bytes and there is no pause.
  static auto& engine = *new transfer::JobEngine(
      [](const std::string& sid, const std::string& json) { post_session_event(sid, json); },
      size_t(env_number("KR_STANDIN_TRANSFER_CHUNK", int64_t(8) << 20)),
      std::chrono::milliseconds(env_number("KR_STANDIN_TRANSFER_PAUSE_MS", 0)));
  return engine;
}

void transfer_session_connected(const std::string& sid) {
  auto scenario = peer_engine().session_scenario(sid);
  // The id becomes a folder name below "peers", so one that is not valid as such ends here, before
  // any path is built from it. No tree is made and no session opened then.
  if (!scenario || !tf::valid_peer_folder(scenario->peer_id)) return;
  const path peer_dir = path(data_dir()) / "peers" / scenario->peer_id;
  auto tree = std::make_shared<tf::PeerTree>(peer_dir / "fs", scenario->platform == "Windows", scenario->username);
  tree->seed();
  {
    // The block ends the lock before the engine is called.
    std::lock_guard lock(g_mu);
    g_sessions[sid] = {scenario->peer_id, scenario->raw_entries};
  }
  const path last_jobs = peer_dir / "last_jobs.json";
  // The session is opened before the old jobs are offered, so a client that reacts to an offer at
  // once finds it in the engine.
  job_engine().open_session(sid, {std::make_shared<tf::LocalSide>(home_dir()), tree, last_jobs});
  // Jobs an earlier session left unfinished.
  for (const auto& rec : tf::JobEngine::take_last_jobs(last_jobs))
    post(sid, {{"name", "load_last_job"}, {"value", dump(rec)}});
}

// The engine goes first because it records the unfinished jobs; erasing an id that was never
// stored does nothing.
void transfer_session_closed(const std::string& sid) {
  job_engine().close_session(sid);
  std::lock_guard lock(g_mu);
  g_sessions.erase(sid);
}

}  // namespace standin
