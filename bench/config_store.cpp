// Storing the main record (protect secrets, build TOML, atomic write with fsync) beside
// the same bytes written with plain write + fsync + rename into the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "bench_run.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/password_security.h"

namespace {

namespace cfg = qzx::config;

std::filesystem::path g_home;

cfg::Config sample() {
  cfg::Config c;
  c.id = "36914261";
  c.password = "correct-horse-battery";
  c.salt = "x7k2pq";
  cfg::Bytes pk(32), sk(64);
  if (sodium_init() < 0) abort();
  crypto_sign_keypair(pk.data(), sk.data());
  c.key_pair = {sk, pk};
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs-1", true}};
  return c;
}

// A record file read back: the identity, the opened password and the key pair's sizes.
std::string readBack(const std::filesystem::path& path) {
  cfg::Config c;
  try {
    if (!cfg::parse_config(toml::parse_file(path.string()), c)) return "unreadable";
  } catch (const std::exception& e) {
    return e.what();
  }
  namespace ps = qzx::password_security;
  return ps::decrypt_str_or_original(c.enc_id).text + " " + ps::decrypt_str_or_original(c.password).text + " " +
         std::to_string(c.key_pair.first.size()) + "+" + std::to_string(c.key_pair.second.size());
}

void BM_StoreConfig(benchmark::State& state) {
  auto c = sample();
  for (auto _ : state) cfg::store_config(c);
  krbench::outcome("stored record", krbench::Side::ours, readBack(cfg::config_file_path("")));
}

// The bytes store_config writes for the record.
std::string stored_text(const cfg::Config& c) {
  auto copy = c;
  copy.password = qzx::password_security::encrypt_str_or_original(c.password, 128);
  copy.enc_id = qzx::password_security::encrypt_str_or_original(c.id, 128);
  copy.id.clear();
  return cfg::config_to_toml(copy);
}

bool plain_write(const std::filesystem::path& dir, const std::string& text) {
  auto target = dir / "baseline.toml";
  auto tmp = dir / "baseline.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(tmp.c_str(), target.c_str()) == 0;
}

void BM_WriteFsyncRename(benchmark::State& state) {
  const std::string text = stored_text(sample());
  auto dir = cfg::config_file_path("").parent_path();
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    if (!plain_write(dir, text)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  krbench::outcome("stored record", krbench::Side::baseline, readBack(dir / "baseline.toml"));
}

// Both writes alternately in one loop, so that the disk's other traffic weighs on both
// alike; the counters give each one's mean and their ratio.
void BM_Paired(benchmark::State& state) {
  auto c = sample();
  const std::string text = stored_text(c);
  auto dir = cfg::config_file_path("").parent_path();
  std::filesystem::create_directories(dir);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    cfg::store_config(c);
    auto t1 = std::chrono::steady_clock::now();
    plain_write(dir, text);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    base += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["store_config_us"] = ours / n;
  state.counters["write_fsync_rename_us"] = base / n;
  state.counters["ratio"] = base > 0 ? ours / base : 0;
}


}  // namespace

// fsync time varies with the disk's other traffic: repeat, interleave, compare medians.
BENCHMARK(BM_StoreConfig)->UseRealTime()->MinTime(krbench::minTime(0.5))->Repetitions(krbench::repetitions(6));
BENCHMARK(BM_WriteFsyncRename)->UseRealTime()->MinTime(krbench::minTime(0.5))->Repetitions(krbench::repetitions(6));
BENCHMARK(BM_Paired)->UseRealTime()->MinTime(krbench::minTime(2.0));

int main(int argc, char** argv) {
  // Never touch the real home: the record lives in a throw-away folder on the disk the
  // benchmark runs from, so fsync costs what it costs there.
  char tmpl[] = "kestrune-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_home = std::filesystem::absolute(tmpl);
  setenv("HOME", g_home.c_str(), 1);
  std::ofstream(g_home / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  setenv("KESTRUNE_MACHINE_ID_FILE", (g_home / "machine-id").c_str(), 1);

  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter, {"--benchmark_enable_random_interleaving=true"});
  reporter.ratio("store_config / write, fsync, rename (medians)", "BM_StoreConfig", "BM_WriteFsyncRename", 1.5);
  if (reporter.has("BM_Paired"))
    krbench::printTimeRatio("store_config / write, fsync, rename (paired)", reporter.counter("BM_Paired", "store_config_us"),
                            reporter.counter("BM_Paired", "write_fsync_rename_us"), 1.5, "ours", "baseline", 1e3);
  const int rc = krbench::finish(reporter);
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
  return rc;
}
