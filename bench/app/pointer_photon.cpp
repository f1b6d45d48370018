// Pointer-to-photon of the remote picture, end to end: kestrune-host with the stand-in core
// on an X server of its own (Xvfb), connected to the stand-in's default peer. The pointer
// is moved with XTest to a random point over the picture and a small screen region there
// is read back until the peer's own mouse dot (drawn by the peer into its frames) appears.
//
// Beside it, in the same run, its floor: the same move and read-back against a bare viewer
// (bench_pointer_bare) that copies one frame and paints it for each move, plus half a frame
// interval, the average wait for a peer that paints the pointer's latest position on its
// next tick. Goals: the median within 1.3x of the floor, the 90th percentile under one
// frame interval plus 3 ms, at 30 and 60 fps. Ends with 1 when a goal is missed, except in a
// smoke run (KR_BENCH_SMOKE=1: a few moves), which only needs the dot seen on both.
//
//   bench_pointer_photon [--moves N] [--keep] [--no-pause]
//     --keep      leaves the logs of the hosts and the X server
//     --no-pause  moves 2 ms after the last dot showed, so just after a frame tick each
//                 time: every move then waits nearly a whole interval for the next tick
//   KR_CORE_LIB and KR_STANDIN_TEXTURE_RENDER, when set, are handed to the hosts.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenW = 1600, kScreenH = 1000;
constexpr int kPeerW = 1280, kPeerH = 720;  // the default peer's display

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A child process, ended (TERM, then KILL) when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        int passFd = -1) {
    std::vector<char*> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end && ::waitpid(pid_, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The X server's screen as the benchmark reads it, and its pointer.
class XScreen {
 public:
  explicit XScreen(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
    if (dpy_) root_ = DefaultRootWindow(dpy_);
  }
  ~XScreen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const {
    int ev, err, major, minor;
    return dpy_ && XTestQueryExtension(dpy_, &ev, &err, &major, &minor);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
    XFlush(dpy_);
  }
  // BGRX pixels of the area, row by row; empty when it cannot be read.
  std::vector<uint32_t> read(const Rect& r) {
    std::vector<uint32_t> px;
    XImage* img = XGetImage(dpy_, root_, r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
    if (!img) return px;
    if (img->bits_per_pixel == 32) {
      px.resize(size_t(r.w) * r.h);
      for (int y = 0; y < r.h; ++y) std::memcpy(&px[size_t(y) * r.w], img->data + y * img->bytes_per_line, size_t(r.w) * 4);
    }
    XDestroyImage(img);
    return px;
  }

 private:
  Display* dpy_ = nullptr;
  Window root_ = 0;
};

int red(uint32_t p) { return int((p >> 16) & 0xff); }
int green(uint32_t p) { return int((p >> 8) & 0xff); }
int blue(uint32_t p) { return int(p & 0xff); }
// The peer's mouse dot is (255, 220, 0); its middle survives the view's smoothing.
bool dotColour(uint32_t p) { return red(p) >= 200 && green(p) >= 160 && green(p) <= 245 && blue(p) <= 90; }
bool black(uint32_t p) { return red(p) < 12 && green(p) < 12 && blue(p) < 12; }

// Where the peer's picture is on the screen: its top-left is the peer's pure red block, its
// edges the page's black around it.
std::optional<Rect> locatePicture(XScreen& screen) {
  const Rect all{0, 0, kScreenW, kScreenH};
  const auto px = screen.read(all);
  if (px.empty()) return std::nullopt;
  auto at = [&](int x, int y) { return px[size_t(y) * kScreenW + x]; };
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) {
      const uint32_t p = at(x, y);
      if (red(p) < 250 || green(p) > 5 || blue(p) > 5) continue;
      int bottom = y;
      while (bottom + 1 < kScreenH && !black(at(x + 2, bottom + 1))) ++bottom;
      const int mid = (y + bottom) / 2;
      int right = x;
      while (right + 1 < kScreenW && !black(at(right + 1, mid))) ++right;
      Rect r{x, y, right - x + 1, bottom - y + 1};
      if (r.w < 200 || r.h < 120) return std::nullopt;
      return r;
    }
  return std::nullopt;
}

struct Figures {
  std::vector<double> ms;  // sorted
  int misses = 0;
  double median() const { return ms.empty() ? NAN : ms[ms.size() / 2]; }
  double p90() const { return ms.empty() ? NAN : ms[std::min(ms.size() - 1, size_t(std::ceil(0.9 * ms.size())) - 1)]; }
  double min() const { return ms.empty() ? NAN : ms.front(); }
  double max() const { return ms.empty() ? NAN : ms.back(); }
};

// Moves the pointer to `moves` random points of the area and times each from the move to
// the dot on the screen. A move made as soon as the last dot showed comes just after a frame
// tick every time and waits a whole interval for the next one. With the peer's frame
// interval given, the moves go out on a clock of their own instead, 1.618 intervals (the
// golden ratio) apart: their places between two ticks are spread evenly, as a user's fall.
// A move whose time came while the last one's dot was awaited takes the next free time.
// Without an interval each move follows the last dot after 2 ms.
Figures measure(XScreen& screen, const Rect& area, int moves, std::chrono::microseconds interval, std::mt19937& rng) {
  std::uniform_int_distribution<int> xs(area.x + area.w * 15 / 100, area.x + area.w * 85 / 100);
  std::uniform_int_distribution<int> ys(area.y + area.h * 25 / 100, area.y + area.h * 85 / 100);
  Figures f;
  int px = -1000, py = -1000;
  constexpr int kWarmup = 3;  // the first moves enter the picture
  const auto step = std::chrono::duration_cast<Clock::duration>(interval * 1.6180339887498949);
  auto slot = Clock::now();
  for (int i = 0; i < moves + kWarmup; ++i) {
    int x, y;
    do {
      x = xs(rng), y = ys(rng);
    } while (std::abs(x - px) < 40 && std::abs(y - py) < 40);
    px = x, py = y;
    if (step == Clock::duration::zero()) {
      std::this_thread::sleep_for(2ms);
    } else {
      do slot += step;
      while (slot < Clock::now() + 1ms);
      std::this_thread::sleep_until(slot);
    }
    const Rect probe{x - 2, y - 2, 5, 5};
    const auto t0 = Clock::now();
    screen.move(x, y);
    bool seen = false;
    while (msSince(t0) < 1000) {
      const auto pxs = screen.read(probe);
      if (std::any_of(pxs.begin(), pxs.end(), dotColour)) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    const double ms = msSince(t0);
    if (i < kWarmup) continue;
    if (seen)
      f.ms.push_back(ms);
    else
      ++f.misses;
  }
  std::sort(f.ms.begin(), f.ms.end());
  return f;
}

struct Run {
  std::string dir;
  std::string display;
};

std::vector<std::string> hostEnv(const Run& run, const std::string& fps, const std::string& tag) {
  const std::string home = run.dir + "/" + tag;
  std::filesystem::create_directories(home + "/run");
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  std::vector<std::string> env{"DISPLAY=" + run.display, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                               "XDG_RUNTIME_DIR=" + home + "/run", "KR_STANDIN_DIR=" + home + "/core",
                               "KR_STANDIN_FPS=" + fps, "KR_LINK_SOCKET=" + home + "/run/links",
                               "KR_STANDIN_URL_SOCKET=" + home + "/run/core-links",
                               "QT_MESSAGE_PATTERN=%{message}", "PATH=/usr/bin:/bin"};
  // Another core, or the texture road, to compare with.
  for (const char* name : {"KR_CORE_LIB", "KR_STANDIN_TEXTURE_RENDER"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

template <class F>
auto waitFor(std::chrono::milliseconds limit, F f) -> decltype(f()) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (auto r = f()) return r;
    if (Clock::now() >= end) return {};
    std::this_thread::sleep_for(50ms);
  }
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s %8.2f %8.2f %8.2f %8.2f  %3zu moves", name, f.median(), f.p90(), f.min(), f.max(), f.ms.size());
  if (f.misses) std::printf(", %d without a dot in 1 s", f.misses);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int moves = krbench::scaled(200, 8);
  bool keep = false, noPause = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--moves") == 0 && i + 1 < argc) moves = std::max(5, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    if (std::strcmp(argv[i], "--no-pause") == 0) noPause = true;
  }

  char tmpl[] = "/tmp/kr-bench-photon-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  Run run{tmpl, ""};
  const std::string log = run.dir + "/log.txt";
  // An X server of its own; one that lost its display number to a server starting beside
  // it at the same moment is started again.
  std::unique_ptr<Child> xvfb;
  std::unique_ptr<XScreen> xscreen;
  for (int attempt = 0; attempt < 5 && !xscreen; ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    xvfb = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                                            std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                                                            "-nolisten", "tcp"},
                                   std::vector<std::string>{"PATH=/usr/bin:/bin"}, log, fds[1]);
    ::close(fds[1]);
    char number[32] = {};
    const ssize_t got = ::read(fds[0], number, sizeof number - 1);
    ::close(fds[0]);
    if (got <= 0) continue;
    run.display = ":" + std::string(number, std::strcspn(number, "\n"));
    xscreen = std::make_unique<XScreen>(run.display);
    if (!xscreen->ok()) xscreen.reset();
  }
  if (!xscreen) {
    std::fprintf(stderr, "no X server with XTest could be started (see %s)\n", log.c_str());
    return 1;
  }
  XScreen& screen = *xscreen;
  std::mt19937 rng(20240611);

  struct HostFigures {
    int fps;
    Figures f;
  };
  std::vector<HostFigures> hosts;
  Rect picture;
  for (int fps : {30, 60}) {
    Child host({KESTRUNE_HOST, "--connect", "123456789"}, hostEnv(run, std::to_string(fps), "host" + std::to_string(fps)),
               log);
    // The picture is found once frames flow, then the window settles (dialogs close).
    auto found = waitFor(30s, [&] { return host.running() ? locatePicture(screen) : std::nullopt; });
    if (!found) {
      std::fprintf(stderr, "no remote picture on the screen at %d fps (see %s)\n", fps, log.c_str());
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    picture = locatePicture(screen).value_or(*found);
    const auto interval = noPause ? std::chrono::microseconds(0) : std::chrono::microseconds(1000000 / fps);
    hosts.push_back({fps, measure(screen, picture, moves, interval, rng)});
  }

  // The bare viewer where the host's picture was, at the same size.
  Figures bare;
  {
    Child viewer({KESTRUNE_POINTER_BARE, std::to_string(picture.x), std::to_string(picture.y), std::to_string(picture.w),
                  std::to_string(picture.h)},
                 {"DISPLAY=" + run.display, "QT_QPA_PLATFORM=xcb", "HOME=" + run.dir, "PATH=/usr/bin:/bin"}, log);
    const Rect inner{picture.x + 2, picture.y + 2, picture.w - 4, picture.h - 4};
    const bool up = waitFor(30s, [&] { return viewer.running() && locatePicture(screen).has_value(); });
    if (!up) {
      std::fprintf(stderr, "the bare viewer did not show (see %s)\n", log.c_str());
      return 1;
    }
    std::this_thread::sleep_for(300ms);
    bare = measure(screen, inner, moves, 0us, rng);
  }

  std::printf("Pointer to photon: XTest move -> the peer's dot read back from the screen%s\n",
              noPause ? " (moves right after the last dot)" : "");
  std::printf("picture %dx%d at (%d, %d), scale %.3f of the peer's %dx%d\n\n", picture.w, picture.h, picture.x,
              picture.y, double(picture.w) / kPeerW, kPeerW, kPeerH);
  std::printf("%-28s %8s %8s %8s %8s  (ms)\n", "", "median", "p90", "min", "max");
  print("bare viewer (copy + paint)", bare);
  bool ok = !bare.ms.empty();
  for (const auto& h : hosts) {
    char name[64];
    std::snprintf(name, sizeof name, "host at %d fps", h.fps);
    print(name, h.f);
  }
  std::printf("\n%-14s %8s %8s %8s %10s %12s\n", "", "median", "floor", "ratio", "p90", "p90 limit");
  for (const auto& h : hosts) {
    const double period = 1000.0 / h.fps;
    const double floor = period / 2 + bare.median();
    const double ratio = h.f.median() / floor;
    const double limit = period + 3;
    const bool good = ratio <= 1.3 && h.f.p90() < limit && h.f.misses == 0;
    if (!krbench::smoke()) ok = ok && good;
    std::printf("%2d fps         %8.2f %8.2f %7.2fx %10.2f %12.2f  %s\n", h.fps, h.f.median(), floor, ratio, h.f.p90(),
                limit, good ? "within the goals" : "MISSES the goals (median <= 1.3x floor, p90 < limit)");
  }
  std::printf("\n");
  for (const auto& h : hosts) {
    char what[64], detail[96];
    std::snprintf(what, sizeof what, "pointer to photon at %d fps / its floor", h.fps);
    std::snprintf(detail, sizeof detail, "median %.2f ms, floor %.2f ms", h.f.median(), 500.0 / h.fps + bare.median());
    krbench::printRatio(what, h.f.median() / (500.0 / h.fps + bare.median()), 1.3, detail);
    krbench::outcome("the peer's dot on the screen", krbench::Side::ours, h.f.ms.empty() ? "never seen" : "seen");
  }
  krbench::outcome("the peer's dot on the screen", krbench::Side::baseline, bare.ms.empty() ? "never seen" : "seen");
  if (krbench::verdict() != 0) ok = false;
  std::error_code ec;
  if (ok && !keep) std::filesystem::remove_all(run.dir, ec);
  else std::printf("\nlogs: %s\n", log.c_str());
  return ok ? 0 : 1;
}
