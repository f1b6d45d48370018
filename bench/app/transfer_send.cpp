// A 1 GiB file sent from this computer into a simulated peer's tree through the stand-in
// core's job engine (chunked copy into "<target>.part", renamed at the end), beside cp of the
// same file on the same file system; the source is in the page cache for both.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "bench_run.h"
#include "file_tree.h"
#include "job_engine.h"

namespace fs = std::filesystem;
using namespace standin::transfer;

// Handed to posix_spawnp, so that cp runs with this process's environment.
extern char** environ;

namespace {

const uint64_t kSize = krbench::scaled(uint64_t(1) << 30, uint64_t(64) << 20);

struct Files {
  fs::path dir, src, peer;
  Files() {
    // The process id keeps two runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("kr-bench-send-" + std::to_string(::getpid()));
    fs::create_directories(dir / "peer");
    src = dir / "big.bin";
    peer = dir / "peer";
    std::ofstream out(src, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
    // Only whole blocks of 1 MiB are written: 1024 of them for the full size, 64 in a smoke run.
    // kSize must stay a multiple of the block, or the file would be larger than the size reported.
    for (uint64_t done = 0; done < kSize; done += block.size()) out.write(block.data(), std::streamsize(block.size()));
    out.close();
    // Warm: read once, so that both copies read from memory.
    std::ifstream in(src, std::ios::binary);
    while (in.read(block.data(), std::streamsize(block.size()))) {
    }
  }
  ~Files() {
    // With an error code remove_all does not throw for a file it cannot delete, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The source is written on first use and shared by both benchmarks; the folder is removed when the
// program exits normally.
Files& files() {
  static Files f;
  return f;
}

// A copy's size and 64 blocks of 4 KiB spread over it, as a text: what both copies must match.
std::string sample(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return "missing";
  std::ifstream in(path, std::ios::binary);
  uint64_t sum = 0;
  std::vector<char> block(4096);
  for (int i = 0; i < 64; ++i) {
    // The blocks lie size / 64 apart: for 1 GiB every 16 MiB, the last at 1008 MiB.
    in.seekg(std::streamoff(size / 64 * uint64_t(i)));
    in.read(block.data(), std::streamsize(block.size()));
    // The sum depends on the order of the bytes and wraps at 64 bits. Only the bytes really read
    // are counted, so a short read changes it.
    for (std::streamsize k = 0; k < in.gcount(); ++k) sum = sum * 31 + uint8_t(block[size_t(k)]);
  }
  return std::to_string(size) + " bytes, sum " + std::to_string(sum);
}

std::map<std::string, double>& seconds() {
  static std::map<std::string, double> m;
  return m;
}

void BM_JobEngineSend1GiB(benchmark::State& state) {
  Files& f = files();
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  std::string last;
  // The callback uses the lock, the counter and the text above by reference. They are declared
  // before the engine so that they outlive it.
  JobEngine engine([&](const std::string&, const std::string& json) {
    if (json.find("\"job_done\"") == std::string::npos && json.find("\"job_error\"") == std::string::npos) return;
    std::lock_guard lock(m);
    // A failed job counts as finished too, or the wait below would never end; `last` then tells
    // the two apart.
    ++finished;
    last = json;
    cv.notify_all();
  });
  engine.open_session("s", {std::make_shared<LocalSide>(f.dir.string()), std::make_shared<PeerTree>(f.peer, false, "demo"), {}});
  int id = 0;
  double total = 0;
  std::string copy;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    engine.send("s", ++id, f.src.string(), "/out.bin", 0, false, false);
    {
      std::unique_lock lock(m);
      // Jobs run one at a time with ids 1, 2, 3, so the count equals the id once this job has
      // ended. The condition is tested before sleeping, so an end that came before the wait is not
      // lost.
      cv.wait(lock, [&] { return finished == id; });
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (last.find("job_done") == std::string::npos) state.SkipWithError(last.c_str());
    copy = sample(f.peer / "out.bin");
    // The copy is removed outside the timed part, so each send starts without a target.
    fs::remove(f.peer / "out.bin");
    state.ResumeTiming();
  }
  seconds()["engine"] = total / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  krbench::outcome("the copy", krbench::Side::ours, copy);
}
BENCHMARK(BM_JobEngineSend1GiB)->Unit(benchmark::kMillisecond)->Iterations(krbench::iterations(3))->UseRealTime();

void BM_Cp1GiB(benchmark::State& state) {
  Files& f = files();
  const std::string src = f.src.string(), dst = (f.peer / "cp.bin").string();
  double total = 0;
  std::string copy;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const char* argv[] = {"cp", src.c_str(), dst.c_str(), nullptr};
    pid_t pid = 0;
    // Starting the process is part of the baseline's time, as is its end, which waitpid waits for.
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) state.SkipWithError("cp");
    int status = 0;
    waitpid(pid, &status, 0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    copy = sample(dst);
    fs::remove(dst);
    state.ResumeTiming();
  }
  seconds()["cp"] = total / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  krbench::outcome("the copy", krbench::Side::baseline, copy);
  // The source's own sample joins the comparison, so both copies must match the source and not
  // merely each other.
  krbench::outcome("the copy", krbench::Side::baseline, sample(f.src));
}
BENCHMARK(BM_Cp1GiB)->Unit(benchmark::kMillisecond)->Iterations(krbench::iterations(3))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  auto& s = seconds();
  if (s.count("engine") && s.count("cp")) krbench::printTimeRatio("job engine / cp", s["engine"], s["cp"], 1.5, "engine", "cp");
  return krbench::finish(reporter);
}
