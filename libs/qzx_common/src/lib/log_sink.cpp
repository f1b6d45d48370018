/*
 * Writes log records to one current file per base name and moves that file aside when the local
 * day changes. sink_it_ drives everything: it compares the day of the record with the day in
 * created_, lets rotate rename the old file and prune the surplus, reopens through open_current,
 * then writes the formatted line. The members share fd_, where a negative value means no open
 * file, and created_, where the epoch means that the open file is new and has taken no record yet.
 * A failed open or write drops the record without reporting it, and the next record tries again.
 */
#include "qzx_common/log_sink.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "platform/folders.h"

namespace qzx::log {
namespace {

std::tm local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t truncates toward zero; keep whole seconds below the instant.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Critical records share the word ERROR with errors. Values without a case of their own, trace
// among them, come out as TRACE.
const char* level_word(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
  }
}

// Both times must already be local, so that the day turns at local midnight. The year is compared
// too, because tm_yday repeats every year.
bool same_day(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// "<base>_rYYYY-MM-DD_HH-MM-SS[-n].log"
bool is_rotated_name(const std::string& name, const std::string& base) {
  std::string prefix = base + "_r";
  // 19 is the length of the stamp and 4 that of ".log". This length test keeps the indexing of
  // stamp below in bounds, and it also rules out the "_rCURRENT.log" name, which is too short to
  // hold a stamp, so prune does not count the live file.
  if (name.size() < prefix.size() + 19 + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - 4, 4, ".log") != 0) return false;
  std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const char* shape = "dddd-dd-dd_dd-dd-dd";
  for (size_t i = 0; i < 19; ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
    if (shape[i] == 'd' ? !digit : stamp[i] != shape[i]) return false;
  }
  if (stamp.size() == 19) return true;
  // A bare trailing dash is refused here, because all_of on an empty range would return true.
  if (stamp[19] != '-' || stamp.size() == 20) return false;
  return std::all_of(stamp.begin() + 20, stamp.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

DailyFileSink::DailyFileSink(std::filesystem::path dir, std::string base)
    : dir_(std::move(dir)), base_(std::move(base)) {
  // A failure here is not fatal: fd_ stays negative and sink_it_ tries to open the file again with
  // each record.
  open_current();
}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path DailyFileSink::current_path() const { return dir_ / (base_ + "_rCURRENT.log"); }

std::string DailyFileSink::format_line(std::chrono::system_clock::time_point when,
                                       spdlog::level::level_enum level, const char* file, int line,
                                       std::string_view message) {
  std::tm tm = local(when);
  auto since = when.time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1'000'000;
  // Before the epoch the remainder is negative. An instant 0.25 s before it gives -250000, which
  // becomes 750000 and matches the second that local() has already moved down.
  if (micros < 0) micros += 1'000'000;
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first so that the divisions work on a positive number: -12600 seconds
  // prints as "-03:30", from 12600 / 3600 = 3 and 12600 / 60 % 60 = 30.
  if (off < 0) off = -off;
  std::string out = fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}] {} [{}:{}] ",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, micros, sign, off / 3600, off / 60 % 60, level_word(level),
                                file && *file ? file : "<unnamed>", line > 0 ? line : 0);
  out += message;
  out += '\n';
  return out;
}

bool DailyFileSink::open_current() {
  // Readable by all, writable by us alone, whatever the creation mask.
  if (!dir_.empty()) platform::make_folders(dir_, 0755);
  auto path = current_path();
  struct stat st;
  // Checked before the open, because O_CREAT would hide whether the file was there, and st keeps
  // the modification time from before this run writes to it.
  bool existed = ::lstat(path.c_str(), &st) == 0;
  // O_APPEND puts each write at the end of the file even if another process writes to it too.
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return false;
  // Permissions are narrowed and not widened: mode 0666 becomes 0644, while 0600 has no bits
  // outside 0644 and is left alone.
  struct stat now;
  // A file an earlier run left writable by others is closed to them again.
  if (::fstat(fd_, &now) == 0 && now.st_uid == ::geteuid() && (now.st_mode & 07777 & ~0644) != 0)
    ::fchmod(fd_, now.st_mode & 0644);
  if (existed) {
    // A file left by an earlier run is continued; its age is its last change, so a file
    // from an earlier day is rotated by the first record of today.
    created_ = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  } else {
    // The epoch marks a file without records; sink_it_ replaces it with the time of the first
    // record.
    created_ = {};
  }
  return true;
}

// Needs an open fd_ and a created_ that holds a real time, since the old file is named after
// created_ and not after the moment of rotation. It leaves fd_ at -1, which makes sink_it_ open a
// new current file.
void DailyFileSink::rotate() {
  ::close(fd_);
  fd_ = -1;
  std::tm tm = local(created_);
  std::string stamp = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  auto target = dir_ / (base_ + "_r" + stamp + ".log");
  // rename would replace an existing target, so a taken name gets "-1", then "-2" and so on until
  // a free one is found.
  for (int n = 1; std::filesystem::exists(target); ++n)
    target = dir_ / (base_ + "_r" + stamp + "-" + std::to_string(n) + ".log");
  std::error_code ec;
  // If the rename fails, the old file keeps its current name and sink_it_ goes on appending to it.
  // It then sets created_ to the record's time, so the rotation is not tried again for every
  // record of that day.
  std::filesystem::rename(current_path(), target, ec);
  prune();
}

void DailyFileSink::prune() {
  std::vector<std::string> rotated;
  std::error_code ec;
  // An empty path cannot be listed, so the working directory is named explicitly.
  std::filesystem::path dir = dir_.empty() ? std::filesystem::path(".") : dir_;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_rotated_name(name, base_)) rotated.push_back(name);
  }
  if (rotated.size() <= kKeptLogFiles) return;
  // The stamp has fixed width with the largest unit first, so sorting by name puts older stamps in
  // front.
  std::sort(rotated.begin(), rotated.end());
  // Removes the surplus from the front: with 5 files and a limit of 3, i takes 0 and 1. Adding to
  // i, instead of subtracting from the size, avoids unsigned wraparound. A failed removal is
  // ignored.
  for (size_t i = 0; i + kKeptLogFiles < rotated.size(); ++i) std::filesystem::remove(dir / rotated[i], ec);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Must come before the day check; otherwise the epoch in a new file would count as another day
  // and the empty file would be rotated at once.
  if (fd_ >= 0 && created_ == std::chrono::system_clock::time_point{}) created_ = msg.time;
  if (fd_ >= 0 && !same_day(local(created_), local(msg.time))) {
    rotate();
  }
  if (fd_ < 0) {
    if (!open_current()) return;
    created_ = msg.time;
  }
  std::string line = format_line(msg.time, msg.level, msg.source.filename, msg.source.line,
                                 std::string_view(msg.payload.data(), msg.payload.size()));
  const char* p = line.data();
  size_t left = line.size();
  // write may take just part of the line, so the loop continues from where it stopped. An
  // interrupted call is repeated; any other failure gives up the rest of this record.
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void DailyFileSink::flush_() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

}  // namespace qzx::log
