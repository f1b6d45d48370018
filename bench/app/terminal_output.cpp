// 64 MiB of coloured shell output through the terminal's whole road: each "terminal_response"
// event parsed, routed by the session to its shell's model, base64 and UTF-8 decoded, run
// through libvterm with the scrollback kept, and the view painted once a frame (60 Hz of the
// run's own time); beside vterm_input_write of the same bytes into a bare libvterm screen.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/raw_frames.h"
#include "models/terminal_model.h"
#include "transfer/terminal_view.h"

using namespace kestrune;
using Clock = std::chrono::steady_clock;

namespace {

// The full size is 64 MiB and a smoke run's is 2 MiB. The value is worked out at program start,
// before main, so KR_BENCH_SMOKE has to be in the environment by then.
const size_t kTotal = krbench::scaled(size_t(64) << 20, size_t(2) << 20);
constexpr size_t kChunk = 48 * 1024;  // what the core sends per event

// A colourful listing, with some non-ASCII names.
std::string output() {
  const char* lines[] = {
      "\033[0m\033[01;34mprojects\033[0m  \033[01;32mbuild.sh\033[0m  README.md  \033[01;31marchive.tar.gz\033[0m\r\n",
      "-rw-r--r-- 1 demo demo  4096 Jan  1 12:00 \033[01;35mpicture.png\033[0m \xc3\xa9t\xc3\xa9 \xe2\x9c\x93\r\n",
      "\033[33mwarning:\033[0m unused variable \033[1m'x'\033[0m [-Wunused-variable]\r\n",
      "drwxr-xr-x 2 demo demo  4096 Jan  1 12:00 \033[01;34msrc\033[0m\r\n"};
  std::string out;
  out.reserve(kTotal + 256);
  // Whole lines are added until the size is reached, so the text overshoots by less than one line,
  // which the 256 spare bytes hold without a reallocation. The resize then cuts to exactly kTotal,
  // possibly inside an escape sequence or a character; both sides get the same cut.
  for (size_t i = 0; out.size() < kTotal; ++i) out += lines[i % 4];
  out.resize(kTotal);
  return out;
}

struct Run {
  std::vector<std::string> chunks;  // raw bytes, cut where a character ends
  std::vector<std::string> events;  // the events' JSON texts
};

// Built on the first call and shared by both benchmarks. They call it before their loops, so
// making the input is not timed.
const Run& run() {
  static Run r = [] {
    Run out;
    const std::string all = output();
    for (size_t off = 0; off < all.size();) {
      // The cut moves back while the byte after it is a UTF-8 continuation byte (10xxxxxx). If it
      // falls before the last byte of e2 9c 93, n drops by two and the whole character goes to the
      // next chunk. The last chunk ends with the text and is not moved.
      size_t n = std::min(kChunk, all.size() - off);
      while (off + n < all.size() && (static_cast<unsigned char>(all[off + n]) & 0xC0) == 0x80) --n;
      out.chunks.push_back(all.substr(off, n));
      // Base64 makes the text a third longer: a full chunk of 49152 bytes becomes 65536
      // characters. That growth is part of what our side has to read.
      nlohmann::json e = {{"name", "terminal_response"}, {"terminal_id", 1}, {"type", "data"},
                          {"data", QByteArray::fromStdString(out.chunks.back()).toBase64().toStdString()}};
      out.events.push_back(e.dump());
      off += n;
    }
    return out;
  }();
  return r;
}

// Seconds per iteration of the timed sections, overwritten each time the library calls the
// benchmark again. Zero means that side did not run.
double ours_s = 0, base_s = 0;

// The screen's lines as text, trailing blanks left out.
std::string screenText(const QStringList& lines) {
  std::string out;
  for (QString l : lines) {
    while (l.endsWith(QLatin1Char(' '))) l.chop(1);
    // A blank row still gives its newline, so the number of rows is compared as well as their
    // text.
    out += l.toStdString() + "\n";
  }
  return out;
}

// The view the benchmark paints, and its size in cells.
constexpr int kViewWidth = 800, kViewHeight = 480;
// The size and padding must equal those in BM_TerminalResponsePath. A different grid would wrap
// the lines elsewhere and the two final screens would disagree.
std::pair<int, int> viewCells() {
  TerminalEmulator terminal;
  TerminalController selection;
  TerminalView view(&terminal, &selection);
  view.resize(kViewWidth, kViewHeight);
  view.setPadding(QMarginsF(5, 0, 5, 0));
  return {terminal.rows(), terminal.columns()};
}

// The bridge is built with the singletons, so they are declared first and destroyed last.
struct Session {
  BridgeSingletons singletons;
  std::unique_ptr<KestruneImpl> bridge;
  Session() : bridge(std::make_unique<KestruneImpl>(processSymbols(), singletons)) {}
};

void BM_TerminalResponsePath(benchmark::State& state) {
  static Session session;
  const Run& r = run();
  double seconds = 0;
  int paints = 0;
  std::string screen;
  for (auto _ : state) {
    // Services, model and view are new in each iteration, so no screen or scrollback is carried
    // over. Their making falls in the library's own time but not in `seconds`, from which the
    // ratio comes.
    SessionServices services;
    services.bridge = session.bridge.get();
    FFI ffi(services);
    TerminalModel model(&ffi, 1);
    ffi.registerTerminalModel(1, &model);
    TerminalView view(model.terminal, &model.terminalController);
    view.resize(kViewWidth, kViewHeight);
    view.setPadding(QMarginsF(5, 0, 5, 0));
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    const auto t0 = Clock::now();
    auto lastPaint = t0;
    for (const std::string& text : r.events) {
      ffi.routeTerminalResponse(nlohmann::json::parse(text));
      const auto now = Clock::now();
      // The clock is looked at after each event, so there is at most one paint per event, and none
      // until 16 ms have passed since the last one began.
      if (now - lastPaint >= std::chrono::milliseconds(16)) {
        view.render(&frame);
        ++paints;
        lastPaint = now;
      }
    }
    // The last state is painted even when the run ended within a frame, so each iteration has at
    // least one paint.
    view.render(&frame);
    ++paints;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(frame.constBits());
    screen = screenText(model.terminal->screenLines());
    // The model was registered by its address, so it is taken out before the iteration ends and
    // destroys it.
    ffi.unregisterTerminalModel(1);
  }
  krbench::outcome("the screen at the end", krbench::Side::ours, screen);
  ours_s = seconds / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
  state.counters["paints"] = double(paints) / double(state.iterations());
}

// The same bytes into libvterm's own screen, of the size the view had.
void BM_VtermInputWrite(benchmark::State& state) {
  const Run& r = run();
  double seconds = 0;
  std::string last;
  for (auto _ : state) {
    static const auto [rows, columns] = viewCells();
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    // libvterm's screen needs this hard reset before it takes input.
    vterm_screen_reset(screen, 1);
    const auto t0 = Clock::now();
    for (const std::string& c : r.chunks) vterm_input_write(vt, c.data(), c.size());
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    QStringList lines;
    for (int row = 0; row < rows; ++row) {
      // Eight bytes a cell leave room for a four-byte character and more. The call returns the
      // bytes written, to which the text is then cut. The rectangle's end row and end column are
      // exclusive.
      std::string text(size_t(columns) * 8, '\0');
      const VTermRect rect{row, row + 1, 0, columns};
      text.resize(vterm_screen_get_text(screen, text.data(), text.size(), rect));
      lines << QString::fromStdString(text);
    }
    last = screenText(lines);
    // This frees the screen too, which belongs to the VTerm.
    vterm_free(vt);
  }
  krbench::outcome("the screen at the end", krbench::Side::baseline, last);
  base_s = seconds / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

BENCHMARK(BM_VtermInputWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(2));
BENCHMARK(BM_TerminalResponsePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(2));

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen while QApplication is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  if (ours_s > 0 && base_s > 0) {
    char detail[112];
    std::snprintf(detail, sizeof detail, "terminal_response path %.0f MB/s, vterm_input_write alone %.0f MB/s",
                  kTotal / ours_s / 1e6, kTotal / base_s / 1e6);
    krbench::printRatio("terminal output / bare libvterm", ours_s / base_s, 2, detail);
  }
  return krbench::finish(reporter);
}
