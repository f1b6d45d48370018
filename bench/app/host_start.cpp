// Start-up of kestrune-host to the first paint of its main window, beside a bare
// QApplication that shows one empty widget, both offscreen: each iteration starts the
// program and waits for it to end at its first paint.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"

extern char** environ;

namespace {

std::string g_home;

bool runOnce(const char* exe) {
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "KR_EXIT_AFTER_FIRST_PAINT=1", "HOME=" + g_home,
                               "XDG_RUNTIME_DIR=" + g_home + "/run", "KR_STANDIN_DIR=" + g_home + "/store",
                               "KR_LINK_SOCKET=kr-bench-" + std::to_string(::getpid()), "QT_MESSAGE_PATTERN=%{message}",
                               "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartToFirstPaint(benchmark::State& state, const char* exe) {
  for (auto _ : state)
    if (!runOnce(exe)) {
      state.SkipWithError("the program did not end cleanly at its first paint");
      break;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_StartToFirstPaint, bare_qapplication, KESTRUNE_BARE_WINDOW)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(3.0));
BENCHMARK_CAPTURE(BM_StartToFirstPaint, kestrune_host, KESTRUNE_HOST)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(3.0));

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kr-bench-host-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_home = tmpl;
  std::filesystem::create_directories(g_home + "/run");
  std::filesystem::permissions(g_home + "/run", std::filesystem::perms::owner_all);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("start to first paint / bare QApplication", "BM_StartToFirstPaint/kestrune_host",
                 "BM_StartToFirstPaint/bare_qapplication", 2);
  const int rc = krbench::finish(reporter);
  std::filesystem::remove_all(g_home);
  return rc;
}
