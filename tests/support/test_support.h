// Small helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder when dropped (another process still owns it).
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Points HOME at a fresh temporary folder for the life of the object; tests never
// touch the real home (CI runs as root).
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_old_ = false;
};

// Sets an environment variable (removes it for nullptr) for the life of the object and
// puts back what was there before, on every way out of the test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// An application name of this process's own for the life of the object, so the IPC
// folder is /tmp/<name> and never that of a product running on this machine; the folder
// is removed and the previous name restored at the end.
class ScopedAppName {
 public:
  explicit ScopedAppName(const std::string& stem = "KestruneTest");
  ~ScopedAppName();
  ScopedAppName(const ScopedAppName&) = delete;
  ScopedAppName& operator=(const ScopedAppName&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string old_;
};

// The machine-identifier file every test process reads instead of /etc/machine-id (set
// at start-up; a fixture may point KESTRUNE_MACHINE_ID_FILE elsewhere for its own life).
const std::filesystem::path& test_machine_id_file();
// "KESTRUNE_MACHINE_ID_FILE=<that file>" for the environment of a started service.
std::string machine_id_env();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace testing_support
