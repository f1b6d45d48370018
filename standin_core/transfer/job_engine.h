// The file-transfer job engine of the stand-in core: one thread that copies the jobs of every
// session in chunks, taking turns, in both directions between this computer and a peer's
// tree. A job reports "update_folder_files" (or, from the peer, a "file_dir" with its act
// id), "job_progress", "override_file_confirm" for a file that exists (and waits for the
// answer), then "job_done" or "job_error". Data goes to a partial file of the job's own,
// "<target>.<8 hex digits>.part", made exclusively and never through a link (a shared folder's
// other users cannot plant or read it), and renamed over the target once every announced byte
// arrived; a job cut off by its session's close keeps its partial file and is recorded so the
// next session with that peer is offered it ("load_last_job").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_tree.h"

namespace standin::transfer {

class JobEngine {
 public:
  // Posts a session event (a JSON text) on the session's stream; called from the engine's thread.
  using Post = std::function<void(const std::string& sid, const std::string& json)>;
  // pause: a rest after every chunk (a slow line, for tests that cut a copy off midway).
  explicit JobEngine(Post post, size_t chunk_bytes = size_t(8) << 20,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  ~JobEngine();
  JobEngine(const JobEngine&) = delete;
  JobEngine& operator=(const JobEngine&) = delete;

  struct Sides {
    std::shared_ptr<const Side> local, peer;
    fs::path last_jobs;  // where the session's cut-off jobs are recorded
  };
  void open_session(const std::string& sid, Sides sides);
  // Cuts off the session's unfinished jobs (their ".part" files stay) and records them.
  void close_session(const std::string& sid);
  bool has_session(const std::string& sid);
  std::shared_ptr<const Side> side(const std::string& sid, bool peer);
  // The recorded cut-off jobs of a file, taken: each is offered once.
  static std::vector<Json> take_last_jobs(const fs::path& file);

  // is_remote: the source is the peer's. paused: waits for resume (session_add_job).
  void send(const std::string& sid, int id, const std::string& path, const std::string& to, int file_num,
            bool include_hidden, bool is_remote, bool paused = false);
  void resume(const std::string& sid, int id);
  void cancel(const std::string& sid, int id);
  void confirm_override(const std::string& sid, int id, int file_num, bool need_override, bool remember);

  // True once no job is left to run (all done, failed, paused or waiting for an answer).
  bool wait_idle(std::chrono::milliseconds limit);
  // Stops every job without recording anything.
  void reset();

 private:
  struct Job;
  void run();
  void step(Job& job);
  void open_file(Job& job);
  void copy_chunk(Job& job);
  void finish(Job& job, const std::string& error = {});
  void progress(Job& job, bool force);
  std::shared_ptr<Job> next_runnable();
  static void record_cut(const Job& job);

  Post post_;
  size_t chunk_;
  std::chrono::milliseconds pause_;
  std::mutex m_;
  std::condition_variable cv_, idle_cv_;
  std::map<std::string, Sides> sessions_;
  std::vector<std::shared_ptr<Job>> jobs_;
  size_t turn_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace standin::transfer
