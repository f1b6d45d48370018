// set_option (save rule, compare, whole Config2 written atomically) beside a raw
// write + fsync + rename of the same text; get_option from 8 threads beside a plain map
// lookup under one shared mutex.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_run.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/second_record.h"

namespace {

using namespace qzx::config;

// Records live in a throw-away home for the whole run.
struct Home {
  // The unique folder that mkdtemp makes; the destructor removes it with all it holds.
  std::filesystem::path dir;
  Home() {
    // mkdtemp replaces the X's in place, so the template has to be a writable string of our own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    // HOME must point at the new folder before the first config call below, or the records would
    // go to the real home.
    setenv("HOME", dir.c_str(), 1);
    set_option_map_value(OptionMap::Default, "d", "Y");
    set_option_map_value(OptionMap::Override, "o", "1");
    StringMap opts;
    // The same thirty pairs as in plain(), so that option-17 gives value-17 on both sides.
    for (int i = 0; i < 30; ++i) opts["option-" + std::to_string(i)] = "value-" + std::to_string(i);
    set_options(opts);
  }
  ~Home() {
    // With an error_code a failed removal is ignored; the throwing overload would end the program
    // from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
// Built on the first call. A local static is initialised once even when the eight threads of
// BM_GetOption arrive together, and it is destroyed at normal exit.
Home& home() {
  static Home h;
  return h;
}

// A file that can't be opened gives an empty string.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_SetOption(benchmark::State& state) {
  home();
  bool flip = false;
  for (auto _ : state) {
    // The value changes on each pass (b, a, b, ...), so the compare step never finds the option
    // already set within the loop.
    set_option("bench-key", flip ? "a" : "b");
    flip = !flip;
  }
  // The record on disk as the baseline writes it.
  set_option("bench-key", "a");
  // After an odd number of passes the last value is "b", so the extra call above makes the
  // reported text independent of the iteration count.
  krbench::outcome("Config2 file", krbench::Side::ours, fileText(config_file_path("2")));
}
BENCHMARK(BM_SetOption)->UseRealTime();

// The temporary file sits beside the target, so the rename stays within one file system and
// replaces the old record in one step.
void raw_store(const std::filesystem::path& path, const std::string& text) {
  auto tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  // A short write counts as a failure too, since the baseline must store the whole text.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::abort();
}

void BM_RawWriteFsyncRename(benchmark::State& state) {
  home();
  auto path = config_file_path("2");
  set_option("bench-key", "a");
  // Serialised once, outside the loop: only the file operations are timed.
  std::string text = config2_to_toml(get_config2());
  for (auto _ : state) raw_store(path, text);
  krbench::outcome("Config2 file", krbench::Side::baseline, fileText(path));
}
BENCHMARK(BM_RawWriteFsyncRename)->UseRealTime();

void BM_GetOption(benchmark::State& state) {
  home();
  const std::string key = "option-17";
  for (auto _ : state) benchmark::DoNotOptimize(get_option(key));
  if (state.thread_index() == 0) krbench::outcome("option-17", krbench::Side::ours, get_option(key));
}
BENCHMARK(BM_GetOption)->Threads(8)->UseRealTime();

struct PlainMap {
  std::shared_mutex mu;
  std::map<std::string, std::string> map;
};
// The map is filled before any thread can see it, so filling takes no lock. It is never deleted
// and stays valid until the process ends.
PlainMap& plain() {
  static auto* p = [] {
    auto* m = new PlainMap;
    for (int i = 0; i < 30; ++i) m->map["option-" + std::to_string(i)] = "value-" + std::to_string(i);
    return m;
  }();
  return *p;
}

// The result is copied before the shared lock is released, so the caller holds no reference into
// the map. A missing key gives an empty string.
std::string plain_lookup(const std::string& key) {
  auto& p = plain();
  std::shared_lock l(p.mu);
  auto it = p.map.find(key);
  return it == p.map.end() ? std::string() : it->second;
}

void BM_PlainSharedMapLookup(benchmark::State& state) {
  // Builds the map before the timed loop.
  plain();
  const std::string key = "option-17";
  for (auto _ : state) benchmark::DoNotOptimize(plain_lookup(key));
  if (state.thread_index() == 0) krbench::outcome("option-17", krbench::Side::baseline, plain_lookup(key));
}
BENCHMARK(BM_PlainSharedMapLookup)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("set_option / write, fsync, rename", "BM_SetOption", "BM_RawWriteFsyncRename", 1.5);
  reporter.ratio("get_option / shared map lookup, 8 threads", "BM_GetOption/threads:8", "BM_PlainSharedMapLookup/threads:8",
                 3);
  return krbench::finish(reporter);
}
