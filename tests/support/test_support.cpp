/*
 * Gives tests throwaway folders and environment changes that destructors undo, plus whole-file
 * reading and writing. A machine-id file is made during static initialisation and its path put in
 * the environment unless one is set already, so child processes inherit it. The environment
 * belongs to the whole process, so scoped objects for the same variable must be dropped in reverse
 * order of creation.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp rewrites the six X characters in place, so the path is copied only after the call has
  // succeeded.
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overload reports file-system errors through ec instead of throwing, which would
  // end the process from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome() {
  if (const char* h = std::getenv("HOME")) {
    old_ = h;
    had_old_ = true;
  }
  setenv("HOME", dir_.path().c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (had_old_) setenv("HOME", old_.c_str(), 1);
  else unsetenv("HOME");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* v = std::getenv(name)) {
    old_ = v;
    had_old_ = true;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

namespace {
// Made before any test runs; removed by the process that made it (forked children that
// exit leave it to their parent).
struct MachineIdFile {
  pid_t owner = ::getpid();
  // Must stay declared before file, whose initialiser uses dir.path().
  TempDir dir;
  std::filesystem::path file = dir.path() / "machine-id";
  MachineIdFile() {
    write_file(file, "5b0d7c9e2a4f4e61b8c3d2e1f0a9b8c7\n");
    // Services started as other users read it too.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    if (!std::getenv("KESTRUNE_MACHINE_ID_FILE")) setenv("KESTRUNE_MACHINE_ID_FILE", file.c_str(), 1);
  }
  ~MachineIdFile() {
    // The destructor of dir runs after this body, and a cleared path makes it leave the folder
    // alone.
    if (::getpid() != owner) dir.release();
  }
};

MachineIdFile& machine_id_file() {
  static MachineIdFile f;
  return f;
}

// Every test process reads this file from its first test on.
[[maybe_unused]] const bool machine_id_ready = (machine_id_file(), true);
}  // namespace

const std::filesystem::path& test_machine_id_file() { return machine_id_file().file; }

std::string machine_id_env() { return "KESTRUNE_MACHINE_ID_FILE=" + test_machine_id_file().string(); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testing_support
