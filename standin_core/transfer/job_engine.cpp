/*
 * Copies files between two sides on one worker thread, which shares its time among the jobs chunk
 * by chunk. send() queues a job, run() picks the next running one, and step() prepares it, opens
 * its current file or copies a chunk, until finish() reports the end and drops it. m_ guards the
 * job list, the sessions and the job states; busy_ marks a step under way, during which the worker
 * uses the other job fields without the lock. cancel(), close_session() and reset() therefore wait
 * for busy_ to clear. post_ runs on the worker during a step, so a callback must not call those
 * three.
 */
#include "job_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace standin::transfer {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSourceChanged = "The file changed size while it was sent";

std::string text(uint64_t v) { return std::to_string(v); }

// Same length and the same bytes.
bool identical(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A failed file_size gives the same huge value for both files, so two failures would look equal
  // without the check of ec.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    // The counts are compared first, so memcmp looks only at bytes that both reads delivered.
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
  }
  // Ending anywhere but at the end of both files, as after a failed open or read, counts as
  // different.
  return fa.eof() && fb.eof();
}

// Serialises the reading and rewriting of the record files across sessions. It is never destroyed,
// so it stays usable while the process shuts down.
std::mutex& records_mutex() {
  static auto& m = *new std::mutex;
  return m;
}

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
  // Read once and kept, so a later change of the umask is not seen. The value is octal: a mask of
  // 027 turns the 0644 used in copy_chunk() into 0640.
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
    // The usual mask stands in when the line is not found.
    return mode_t(022);
  }();
  return mask;
}

// A partial file another user could have planted or swapped is never written or renamed:
// only a plain file of this user's with one name.
std::string foreign_reason(const struct stat& st) {
  // An empty result means the file is acceptable. The caller passes the data of an open
  // descriptor, so the verdict is about the file really held and not about whatever the name leads
  // to later.
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if (st.st_nlink != 1) return "has other names";
  return {};
}

// The 14 extra characters are the dot, 8 digits and ".part": for "a.txt" only names of 19
// characters such as "a.txt.0123abcd.part" match.
bool partial_name_of(const std::string& name, const std::string& target) {
  // "<target>.<8 hex>.part"
  if (name.size() != target.size() + 14 || name.compare(0, target.size(), target) != 0) return false;
  if (name[target.size()] != '.' || name.compare(name.size() - 5, 5, ".part") != 0) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(target.size()) + 1, name.end() - 5,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A new partial file beside the target, made exclusively and never through a link.
int create_partial(const fs::path& dest, fs::path& part) {
  // One generator per thread needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", unsigned(rng()));
    part = dest.string() + "." + tag + ".part";
    // Mode 0600 keeps the unfinished content private; copy_chunk() widens it once the file is
    // complete.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try. Other errors go back at once, with errno
    // still set for the caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The partial file a resumed job left beside the target (the newest of this user's), opened
// for writing; anything else that looks like one is left alone.
int open_own_partial(const fs::path& dest, uint64_t at_most, fs::path& part, uint64_t& have) {
  std::error_code ec;
  const std::string target = dest.filename().string();
  // Holds the descriptor of the best candidate so far. The caller owns the one returned; with -1,
  // part and have are left unchanged.
  int best = -1;
  struct timespec newest{};
  for (const auto& e : fs::directory_iterator(dest.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (!partial_name_of(name, target)) continue;
    // O_NONBLOCK keeps the open from hanging on a pipe that nobody reads, and O_NOFOLLOW refuses a
    // link.
    const int fd = ::open(e.path().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      std::fprintf(stderr, "[core] not resuming from %s: %s\n", e.path().c_str(), std::strerror(errno));
      continue;
    }
    if (const std::string why = foreign_reason(st); !why.empty()) {
      ::close(fd);
      std::fprintf(stderr, "[core] not resuming from %s: %s\n", e.path().c_str(), why.c_str());
      continue;
    }
    // A partial file longer than the source cannot be its beginning. Among the others the newest
    // wins, and on equal times the first one found stays.
    if (uint64_t(st.st_size) > at_most ||
        (best >= 0 && std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) <= std::tie(newest.tv_sec, newest.tv_nsec))) {
      ::close(fd);
      continue;
    }
    if (best >= 0) ::close(best);
    best = fd;
    newest = st.st_mtim;
    part = e.path();
    have = uint64_t(st.st_size);
  }
  // Clears O_NONBLOCK, which was needed only for the open.
  if (best >= 0) ::fcntl(best, F_SETFL, 0);
  return best;
}

}  // namespace

// One transfer and where it stands. A paused job runs after resume(), a running one waits when a
// target file exists, and confirm_override() sets it running again. Once a job is queued, state
// changes under m_; the rest belongs to the step under way, or to whoever took the job off the
// list while no step was running.
struct JobEngine::Job {
  enum class State { paused, running, waiting, finished };
  std::string sid;
  int id = 0;
  std::string source, target;
  bool is_remote = false, include_hidden = false;
  State state = State::running;
  bool prepared = false, resuming = false;
  // Shared ownership keeps the sides alive for a job even when its session is closed or replaced.
  std::shared_ptr<const Side> src, dst;
  fs::path last_jobs;
  std::vector<JobFile> files;
  size_t file_num = 0;
  // offset is the position in the current file. finished counts bytes of the whole job, including
  // files skipped or sent earlier, so that it can be set against total.
  uint64_t offset = 0, finished = 0, total = 0;
  // remembered settles all later files, while answer is used up by one.
  std::optional<bool> remembered, answer;
  size_t skipped = 0;
  int in = -1, out = -1;
  fs::path part, dest;
  // Device and inode of the partial file as opened, compared again before it is renamed.
  dev_t part_dev = 0;
  ino_t part_ino = 0;
  Clock::time_point started = Clock::now(), last_post;

  void close_files() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    in = out = -1;
  }
  ~Job() { close_files(); }
};

// Chunks are at least 4096 bytes. The thread starts in the body, after the initialisers have set
// what it reads.
JobEngine::JobEngine(Post post, size_t chunk_bytes, std::chrono::milliseconds pause)
    : post_(std::move(post)), chunk_(std::max<size_t>(chunk_bytes, 4096)), pause_(pause) {
  thread_ = std::thread([this] { run(); });
}

JobEngine::~JobEngine() {
  {
    std::lock_guard lock(m_);
    // Set under the lock so that the worker cannot miss it between its check and its wait.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JobEngine::open_session(const std::string& sid, Sides sides) {
  std::lock_guard lock(m_);
  // Jobs already queued keep the sides they were given.
  sessions_[sid] = std::move(sides);
}

bool JobEngine::has_session(const std::string& sid) {
  std::lock_guard lock(m_);
  return sessions_.count(sid) != 0;
}

std::shared_ptr<const Side> JobEngine::side(const std::string& sid, bool peer) {
  std::lock_guard lock(m_);
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return nullptr;
  return peer ? it->second.peer : it->second.local;
}

void JobEngine::close_session(const std::string& sid) {
  std::vector<std::shared_ptr<Job>> cut;
  {
    std::unique_lock lock(m_);
    // A chunk under way finishes first, so the record says where the job really stands.
    idle_cv_.wait(lock, [&] { return !busy_; });
    sessions_.erase(sid);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->sid == sid) {
        cut.push_back(*it);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Done without m_, since these jobs are off the list and file work would hold up other callers.
  // The partial files stay on disk so that a resumed job can pick them up; cancel() removes them.
  for (auto& j : cut) {
    j->close_files();
    record_cut(*j);
  }
}

void JobEngine::record_cut(const Job& j) {
  // A session without a record file leaves no trace of its cut jobs.
  if (j.last_jobs.empty()) return;
  // Paths in the form the UI sent them: the peer's and this computer's.
  const std::string& remote = j.is_remote ? j.source : j.target;
  const std::string& local = j.is_remote ? j.target : j.source;
  Json rec{{"id", j.id}, {"remote", remote}, {"to", local}, {"show_hidden", j.include_hidden},
           {"file_num", int(j.file_num)}, {"is_remote", j.is_remote}, {"auto_start", false}};
  std::lock_guard lock(records_mutex());
  Json all = Json::array();
  std::error_code ec;
  // Records already there are kept and the new one is added at the end. A file that cannot be
  // parsed, or is no array, is replaced by a fresh list.
  if (std::ifstream in(j.last_jobs); in) {
    try {
      all = Json::parse(in);
      if (!all.is_array()) all = Json::array();
    } catch (const std::exception&) {
      all = Json::array();
    }
  }
  all.push_back(rec);
  fs::create_directories(j.last_jobs.parent_path(), ec);
  // Written beside the file and renamed over it, so a reader never meets a half-written list.
  const fs::path tmp = j.last_jobs.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << all.dump();
  }
  fs::rename(tmp, j.last_jobs, ec);
}

std::vector<Json> JobEngine::take_last_jobs(const fs::path& file) {
  // Reading and removing happen under one lock; otherwise a record added in between would be
  // deleted unread.
  std::lock_guard lock(records_mutex());
  std::vector<Json> out;
  std::ifstream in(file);
  if (!in) return out;
  try {
    Json all = Json::parse(in);
    if (all.is_array())
      for (auto& r : all) out.push_back(r);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  // Removed even when it could not be parsed, so the records are handed out once.
  fs::remove(file, ec);
  return out;
}

void JobEngine::send(const std::string& sid, int id, const std::string& path, const std::string& to, int file_num,
                     bool include_hidden, bool is_remote, bool paused) {
  auto job = std::make_shared<Job>();
  job->sid = sid;
  job->id = id;
  job->source = path;
  job->target = to;
  job->is_remote = is_remote;
  job->include_hidden = include_hidden;
  // A negative number starts at the first file.
  job->file_num = size_t(std::max(file_num, 0));
  job->state = paused ? Job::State::paused : Job::State::running;
  {
    std::lock_guard lock(m_);
    auto it = sessions_.find(sid);
    // Without a session the sides stay null, and the job's first step reports that as its error.
    if (it != sessions_.end()) {
      job->src = is_remote ? it->second.peer : it->second.local;
      job->dst = is_remote ? it->second.local : it->second.peer;
      job->last_jobs = it->second.last_jobs;
    }
    // A new job under an act id the session uses already replaces the old one.
    std::erase_if(jobs_, [&](const std::shared_ptr<Job>& j) { return j->sid == sid && j->id == id && j.get() != job.get(); });
    jobs_.push_back(job);
  }
  cv_.notify_all();
}

void JobEngine::resume(const std::string& sid, int id) {
  {
    std::lock_guard lock(m_);
    for (auto& j : jobs_)
      if (j->sid == sid && j->id == id && j->state == Job::State::paused) {
        j->state = Job::State::running;
        // Makes the next file opened look for a partial file left earlier. A job that was never
        // paused starts its files afresh.
        j->resuming = true;
        // Time spent paused would otherwise lower the reported speed.
        j->started = Clock::now();
      }
  }
  cv_.notify_all();
}

void JobEngine::cancel(const std::string& sid, int id) {
  std::shared_ptr<Job> gone;
  {
    std::unique_lock lock(m_);
    idle_cv_.wait(lock, [&] { return !busy_; });
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](auto& j) { return j->sid == sid && j->id == id; });
    if (it == jobs_.end()) return;
    gone = *it;
    jobs_.erase(it);
  }
  gone->close_files();
  std::error_code ec;
  // Nothing will continue a cancelled job, so its partial file goes as well. The target itself is
  // not touched.
  if (!gone->part.empty()) fs::remove(gone->part, ec);
  // Removing the last running job can be what wait_idle() is waiting for.
  idle_cv_.notify_all();
}

void JobEngine::confirm_override(const std::string& sid, int id, int file_num, bool need_override, bool remember) {
  {
    std::lock_guard lock(m_);
    for (auto& j : jobs_)
      if (j->sid == sid && j->id == id && j->state == Job::State::waiting && int(j->file_num) == file_num) {
        j->answer = need_override;
        if (remember) j->remembered = need_override;
        j->state = Job::State::running;
      }
  }
  cv_.notify_all();
}

// Paused and waiting jobs count as idle, since they need a call from outside to move on. Returns
// false when the limit passes first.
bool JobEngine::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return idle_cv_.wait_for(lock, limit, [&] {
    return !busy_ && std::none_of(jobs_.begin(), jobs_.end(), [](auto& j) { return j->state == Job::State::running; });
  });
}

void JobEngine::reset() {
  std::vector<std::shared_ptr<Job>> gone;
  {
    std::unique_lock lock(m_);
    idle_cv_.wait(lock, [&] { return !busy_; });
    // The jobs are destroyed when this list goes out of scope, which closes their files. Unlike
    // close_session() this writes no records.
    gone.swap(jobs_);
    sessions_.clear();
  }
  idle_cv_.notify_all();
}

std::shared_ptr<JobEngine::Job> JobEngine::next_runnable() {
  std::unique_lock lock(m_);
  for (;;) {
    // Coming back here means the last step is over, which is what the waiting callers need to
    // know.
    busy_ = false;
    idle_cv_.notify_all();
    if (stop_) return nullptr;
    const size_t n = jobs_.size();
    for (size_t k = 0; k < n; ++k) {
      // Starts after the job served last so that all get their turn: with 3 jobs and turn_ at 1,
      // job 1 runs and turn_ becomes 2. The modulo also copes with a turn_ left too large by
      // removed jobs.
      auto& j = jobs_[(turn_ + k) % n];
      if (j->state == Job::State::running) {
        turn_ = (turn_ + k + 1) % n;
        busy_ = true;
        // The returned copy keeps the job alive through its step even if send() replaces it
        // meanwhile.
        return j;
      }
    }
    // A wakeup promises nothing, so the loop looks at everything again.
    cv_.wait(lock);
  }
}

void JobEngine::run() {
  while (auto job = next_runnable()) {
    step(*job);
    if (pause_.count() > 0) {
      std::unique_lock lock(m_);
      // Clearing busy_ for the pause lets cancel(), close_session() and reset() get in between two
      // chunks.
      busy_ = false;
      idle_cv_.notify_all();
      // Only stopping ends the pause early; a new job waits until it is over.
      cv_.wait_for(lock, pause_, [&] { return stop_; });
    }
  }
}

void JobEngine::step(Job& j) {
  try {
    if (!j.src || !j.dst) throw PathError("No such session");
    // The tree is walked here on the worker, so send() returns without waiting for it.
    if (!j.prepared) {
      j.files = j.src->job_files(j.source, j.include_hidden);
      // For a single file the target is the file's own path, so no folder may be made under that
      // name.
      const bool single = j.files.size() == 1 && j.files[0].rel.empty();
      (void)j.dst->resolve(j.target);
      if (!single) {
        std::error_code ec;
        fs::create_directories(j.dst->resolve(j.target), ec);
        if (ec) throw PathError(j.target + ": " + os_error(ec.value()));
      }
      j.total = 0;
      for (size_t i = 0; i < j.files.size(); ++i) {
        j.total += j.files[i].size;
        // A job continued at a later file counts the earlier ones as done: with sizes 10, 20 and
        // 30 and file_num 2, finished starts at 30 of 60.
        if (i < j.file_num) j.finished += j.files[i].size;
      }
      j.prepared = true;
      // The job's size: from the peer as the listing of its files, from here as counts.
      if (j.is_remote) {
        post_(j.sid, Json{{"name", "file_dir"}, {"value", j.src->files_below(j.source, j.include_hidden, j.id).dump()},
                          {"is_local", "false"}}.dump());
      } else {
        post_(j.sid, Json{{"name", "update_folder_files"},
                          {"info", Json{{"id", j.id}, {"num_entries", j.files.size()}, {"total_size", double(j.total)}}.dump()}}
                         .dump());
      }
    }
    // Also ends a job on an empty folder, which has no files and is reported as done.
    if (j.file_num >= j.files.size()) return finish(j);
    if (j.in < 0) {
      open_file(j);
      if (j.in < 0) return;  // waiting for an answer, or the file was skipped
    }
    copy_chunk(j);
  } catch (const PathError& e) {
    finish(j, e.what());
  } catch (const fs::filesystem_error& e) {
    // The library calls made without an error code throw this; it ends the job, not the worker
    // thread.
    finish(j, e.code().message());
  }
}

// Opens the current file on both sides, or leaves j.in at -1 when the file is skipped or needs an
// answer. After an answer the next step enters here again from the top, with the decision now at
// hand.
void JobEngine::open_file(Job& j) {
  const JobFile& f = j.files[j.file_num];
  const std::string from = j.src->join(j.src->normalized(j.source), f.rel);
  const std::string to = j.dst->join(j.dst->normalized(j.target), f.rel);
  const fs::path src = j.src->resolve(from);
  j.dest = j.dst->resolve(to);
  std::error_code ec;
  uint64_t have = 0;
  int resumed = -1;
  // The exchange limits the search to the first file opened after a resume.
  if (std::exchange(j.resuming, false)) resumed = open_own_partial(j.dest, f.size, j.part, have);
  const bool resume_here = resumed >= 0;
  // A partial file taken up again means that sending had begun, so an existing target raises no
  // question then.
  if (!resume_here && fs::exists(j.dest, ec)) {
    std::optional<bool> decision = j.remembered ? j.remembered : std::exchange(j.answer, std::nullopt);
    if (!decision) {
      const bool same = identical(src, j.dest);
      {
        std::lock_guard lock(m_);
        // Set before the question is posted, because the answer may come at once and
        // confirm_override() accepts it only for a waiting job.
        j.state = Job::State::waiting;
      }
      post_(j.sid, Json{{"name", "override_file_confirm"}, {"id", std::to_string(j.id)},
                        {"file_num", std::to_string(j.file_num)}, {"read_path", to},
                        {"is_upload", j.is_remote ? "false" : "true"}, {"is_identical", same ? "true" : "false"}}
                       .dump());
      return;
    }
    if (!*decision) {
      ++j.skipped;
      // A skipped file counts as finished, otherwise the sum could never reach the total.
      j.finished += f.size;
      ++j.file_num;
      progress(j, true);
      return;
    }
  }
  fs::create_directories(j.dest.parent_path(), ec);
  // The folder made may not lead out of the tree either.
  (void)j.dst->resolve(to);
  j.in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (j.in < 0) {
    // Saved first, since close() may change errno.
    const int err = errno;
    if (resumed >= 0) ::close(resumed);
    throw PathError(os_error(err));
  }
  if (resumed >= 0) {
    // From here the job owns the descriptor, and close_files() closes it.
    j.out = resumed;
  } else {
    j.part.clear();
    // j.part is set only after success. A name that failed to open may be someone else's file, and
    // finish() would remove it.
    fs::path part;
    j.out = create_partial(j.dest, part);
    if (j.out < 0) throw PathError(os_error(errno));
    j.part = part;
  }
  struct stat st{};
  if (::fstat(j.out, &st) != 0) throw PathError(os_error(errno));
  j.part_dev = st.st_dev;
  j.part_ino = st.st_ino;
  j.offset = have;
  // The bytes already in the partial file are not sent again but count as progress.
  j.finished += have;
}

// Copies at most one chunk, or completes the file when nothing is left. With 10000 bytes and
// chunks of 4096, three turns copy 4096, 4096 and 1808 bytes, and a fourth sets the time, checks
// and renames.
void JobEngine::copy_chunk(Job& j) {
  const JobFile& f = j.files[j.file_num];
  // Once a file ends the job stands still only for its progress notice.
  uint64_t left = f.size > j.offset ? f.size - j.offset : 0;
  while (left > 0) {
    const size_t want = size_t(std::min<uint64_t>(left, chunk_));
    // Explicit offsets leave the descriptors' own positions alone, so j.offset is the only
    // position to keep and the fallback below can carry on from it.
    loff_t in_off = loff_t(j.offset), out_off = loff_t(j.offset);
    ssize_t n = ::copy_file_range(j.in, &in_off, j.out, &out_off, want, 0);
    // These errors mean that the kernel cannot copy directly between these two files, so the chunk
    // goes through a buffer.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      static thread_local std::vector<char> buf;
      buf.resize(want);
      n = ::pread(j.in, buf.data(), want, off_t(j.offset));
      if (n > 0 && ::pwrite(j.out, buf.data(), size_t(n), off_t(j.offset)) != n) n = -1;
    }
    if (n < 0) throw PathError(os_error(errno));
    if (n == 0) throw PathError(kSourceChanged);  // the source got shorter
    // A call may copy less than asked for; the next turn goes on from what was really copied.
    j.offset += uint64_t(n);
    j.finished += uint64_t(n);
    left -= uint64_t(n);
    progress(j, false);
    return;  // one chunk a turn
  }
  struct stat st{};
  if (::fstat(j.in, &st) != 0) throw PathError(os_error(errno));
  // A file that grew while it was sent would be cut short: it fails instead of "finishing".
  if (uint64_t(st.st_size) != f.size) throw PathError(kSourceChanged);
  // Gives the copy the source's modification time and leaves the access time alone. It comes after
  // the last write, which would change the time again.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::futimens(j.out, times);
  // The name still leads to the file written, and that file is still only this user's.
  struct stat written{}, named{};
  if (::fstat(j.out, &written) != 0) throw PathError(os_error(errno));
  if (::lstat(j.part.c_str(), &named) != 0 || named.st_dev != j.part_dev || named.st_ino != j.part_ino ||
      written.st_dev != j.part_dev || written.st_ino != j.part_ino || !foreign_reason(written).empty()) {
    j.part.clear();  // not ours to remove
    throw PathError("Refused to finish " + j.dest.filename().string() + ": its partial file was replaced");
  }
  // What every received file gets: readable by others unless the umask says otherwise.
  ::fchmod(j.out, 0644 & ~current_umask());
  // Closing can still report a failed write, so it comes before the rename puts the file in place.
  if (::close(j.out) != 0) {
    // The descriptor is gone even after a failed close; keeping the number would make
    // close_files() close it twice.
    j.out = -1;
    throw PathError(os_error(errno));
  }
  j.out = -1;
  ::close(j.in);
  j.in = -1;
  std::error_code ec;
  // Both names are in one folder, so the target switches from the old content to the complete new
  // one in a single step.
  fs::rename(j.part, j.dest, ec);
  if (ec) throw PathError(ec.message());
  // The partial name no longer exists, so a later error or cancel() has nothing to remove.
  j.part.clear();
  j.offset = 0;
  ++j.file_num;
  progress(j, true);
}

void JobEngine::progress(Job& j, bool force) {
  const auto now = Clock::now();
  // At most about ten notices a second, except at the end of a file or after a skipped one, which
  // are forced.
  if (!force && now - j.last_post < std::chrono::milliseconds(100)) return;
  j.last_post = now;
  const double secs = std::chrono::duration<double>(now - j.started).count();
  const double speed = secs > 0 ? double(j.finished) / secs : 0;
  // After the last file file_num is one past the end: with 3 files it is 3 and 2 is shown.
  const size_t shown = std::min(j.file_num, j.files.empty() ? 0 : j.files.size() - 1);
  std::ostringstream sp;
  // The stream's default precision of six digits applies, so 1234567.8 is sent as 1.23457e+06.
  sp << speed;
  post_(j.sid, Json{{"name", "job_progress"}, {"id", std::to_string(j.id)}, {"file_num", std::to_string(shown)},
                    {"speed", sp.str()}, {"finished_size", text(j.finished)}}
                   .dump());
}

void JobEngine::finish(Job& j, const std::string& error) {
  j.close_files();
  std::error_code ec;
  // A failed job leaves no partial file behind. After a success the name is already empty.
  if (!error.empty() && !j.part.empty()) fs::remove(j.part, ec);
  const size_t last = j.files.empty() ? 0 : std::min(j.file_num, j.files.size() - 1);
  // A job whose files were all skipped is reported as an error with the text "skipped"; one file
  // sent is enough for a normal end.
  if (!error.empty() || (j.skipped > 0 && j.skipped == j.files.size())) {
    post_(j.sid, Json{{"name", "job_error"}, {"id", std::to_string(j.id)},
                      {"err", error.empty() ? std::string("skipped") : error}, {"file_num", std::to_string(last)}}
                     .dump());
  } else {
    const double secs = std::chrono::duration<double>(Clock::now() - j.started).count();
    std::ostringstream sp;
    sp << (secs > 0 ? double(j.finished) / secs : 0);
    post_(j.sid, Json{{"name", "job_done"}, {"id", std::to_string(j.id)}, {"file_num", std::to_string(last)},
                      {"speed", sp.str()}}
                     .dump());
  }
  std::lock_guard lock(m_);
  j.state = Job::State::finished;
  // Compared by address, since send() may have queued a new job under the same session and id. The
  // worker's own reference keeps j valid until the step returns.
  std::erase_if(jobs_, [&](const std::shared_ptr<Job>& x) { return x.get() == &j; });
}

}  // namespace standin::transfer
