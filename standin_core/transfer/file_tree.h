// The two sides of a simulated file transfer: this computer's file system as it is, and a
// peer's own folder tree (<store>/peers/<id>/fs/), which is the peer's "/" (a Windows peer's
// drives C: and D: are fs/C and fs/D). Listings come out in the core's listing JSON.
//
// Every path a peer side is given is resolved inside its tree: ".." and links that lead out
// are refused. Nothing here keeps state beyond the root, so one side may serve any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin::transfer {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Kinds of listing entries: below 3 folders, 3 a drive, 4 and above files.
enum EntryKind { kDir = 1, kDirLink = 2, kDrive = 3, kFile = 4, kFileLink = 5 };

// A refused or failed path; what() is the text the UI shows.
struct PathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file of a job: its path below the job's source (empty for a single-file job) and size.
struct JobFile {
  std::string rel;  // '/' separated
  uint64_t size = 0;
  int64_t modified = 0;
};

class Side {
 public:
  virtual ~Side() = default;
  virtual bool windows() const = 0;
  // The side's real location of a path; throws PathError.
  virtual fs::path resolve(const std::string& path) const = 0;
  // The side's home folder in its own path form.
  virtual std::string home() const = 0;
  // The path written back in listings for a path the UI asked for ("" is the home).
  std::string normalized(const std::string& path) const;
  // `dir` joined with a '/' separated relative path, in the side's form.
  std::string join(const std::string& dir, const std::string& rel) const;

  // The listing of a folder (the drive list at "/" on Windows); "" lists the home.
  Json list(const std::string& path, bool show_hidden, int id = 0) const;
  // Every folder without entries at or below `path`, each as a listing without entries.
  Json empty_dirs(const std::string& path, bool include_hidden) const;
  // Every file below `path` (the path itself when it is a file), names relative to it.
  Json files_below(const std::string& path, bool include_hidden, int id) const;
  std::vector<JobFile> job_files(const std::string& path, bool include_hidden) const;
};

// This computer: paths are real POSIX paths.
class LocalSide : public Side {
 public:
  explicit LocalSide(std::string home) : home_(std::move(home)) {}
  bool windows() const override { return false; }
  fs::path resolve(const std::string& path) const override;
  std::string home() const override { return home_; }

 private:
  std::string home_;
};

// A peer's tree. `user` names its home folder ("/home/<user>", or "C:\Users\<user>").
class PeerTree : public Side {
 public:
  PeerTree(fs::path root, bool windows, std::string user);
  bool windows() const override { return windows_; }
  fs::path resolve(const std::string& path) const override;
  std::string home() const override;
  const fs::path& root() const { return root_; }
  // Makes the tree with a home folder and a few files when it does not exist yet.
  void seed() const;
  // The drives of a Windows peer, in order.
  static const std::vector<std::string>& drives();

 private:
  fs::path root_;
  bool windows_;
  std::string user_;
};

// A peer id that can name a folder: digits, letters, '-' and '_' only.
bool valid_peer_folder(const std::string& id);

// The OS error text of an errno value.
std::string os_error(int err);

}  // namespace standin::transfer
