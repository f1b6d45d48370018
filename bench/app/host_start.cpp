// Start-up of kestrune-host to the first paint of its main window, beside a bare
// QApplication that shows one empty widget, both offscreen. Each iteration starts the
// program, which says "first paint" on its output once its first frame is painted and then
// ends. Two figures: to that line alone ("first_paint_ms"), and to the program's end (the
// time of the benchmark), which also counts taking the windows down.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"

extern char** environ;

namespace {

std::string g_home;

struct Run {
  double firstPaint = -1, end = -1;  // seconds from the start; negative when not reached cleanly
};

Run runOnce(const char* exe) {
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "KR_EXIT_AFTER_FIRST_PAINT=1", "HOME=" + g_home,
                               "XDG_RUNTIME_DIR=" + g_home + "/run", "KR_STANDIN_DIR=" + g_home + "/store",
                               "KR_LINK_SOCKET=kr-bench-" + std::to_string(::getpid()),
                               // The core's own link socket too: no window of another run is asked.
                               "KR_STANDIN_URL_SOCKET=" + g_home + "/run/core-links", "QT_MESSAGE_PATTERN=%{message}",
                               "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {};
  }
  // Until the line, or the end of the output.
  std::string said;
  char buf[256];
  while (said.find("first paint\n") == std::string::npos) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, size_t(n));
  }
  const auto painted = std::chrono::steady_clock::now();
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto ended = std::chrono::steady_clock::now();
  if (said.find("first paint\n") == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {std::chrono::duration<double>(painted - start).count(), std::chrono::duration<double>(ended - start).count()};
}

void BM_StartToFirstPaint(benchmark::State& state, const char* exe) {
  std::vector<double> firstPaint;
  for (auto _ : state) {
    const Run r = runOnce(exe);
    if (r.end < 0) {
      state.SkipWithError("the program did not paint, or did not end cleanly after its first paint");
      break;
    }
    state.SetIterationTime(r.end);
    firstPaint.push_back(r.firstPaint);
  }
  if (firstPaint.empty()) return;
  std::sort(firstPaint.begin(), firstPaint.end());
  state.counters["first_paint_ms"] = firstPaint[firstPaint.size() / 2] * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(BM_StartToFirstPaint, bare_qapplication, KESTRUNE_BARE_WINDOW)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(krbench::minTime(3.0));
BENCHMARK_CAPTURE(BM_StartToFirstPaint, kestrune_host, KESTRUNE_HOST)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(krbench::minTime(3.0));

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kr-bench-host-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_home = tmpl;
  std::filesystem::create_directories(g_home + "/run");
  std::filesystem::permissions(g_home + "/run", std::filesystem::perms::owner_all);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  const char* ours = "BM_StartToFirstPaint/kestrune_host";
  const char* bare = "BM_StartToFirstPaint/bare_qapplication";
  reporter.ratio("start to the end at first paint / bare QApplication", ours, bare, 2);
  if (reporter.has(ours) && reporter.has(bare))
    krbench::printTimeRatio("start to first paint / bare QApplication", reporter.counter(ours, "first_paint_ms"),
                            reporter.counter(bare, "first_paint_ms"), 2, "ours", "baseline", 1e6);
  const int rc = krbench::finish(reporter);
  std::filesystem::remove_all(g_home);
  return rc;
}
