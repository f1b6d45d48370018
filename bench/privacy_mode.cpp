// Privacy mode on and off with eight displays on the simulated platform, beside the bare
// gamma work it has to do (save, blank and restore every display's tables).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_run.h"
#include "platform/macos/main_queue.h"
#include "platform/macos/simulated.h"
#include "platform/macos/system_log.h"
#include "platform/macos/trace.h"
#include "privacy_mode/macos/privacy_mode_native.h"

namespace {

// Times a full on/off cycle of privacy mode against the same gamma calls made by hand. Both
// benchmarks get their displays from eight_displays(), which sets up the main queue and the
// simulated platform before anything is measured. After its timed loop each one repeats the cycle
// once, untimed, and passes the text from tables() to krbench::outcome under the names "while on"
// and "after off", so each name has one text per side. main then runs both and reports their
// ratio.
constexpr std::uint32_t kDisplays = 8;
constexpr std::uint32_t kCapacity = 256;

platform::SimulatedPlatform& eight_displays() {
  platform::trace_keep_in_memory(false);
  platform::system_log_to_stderr(false);
  platform::install_manual_main_queue();
  auto& sim = platform::install_simulated_platform();
  for (std::uint32_t id = 1; id <= kDisplays; ++id)
    sim.add_display(id, "D" + std::to_string(id) + "-UUID-0000-0000-0000", kCapacity);
  return sim;
}

// Every display's gamma tables summed, as a text.
std::string tables(platform::Displays& d) {
  // The array size and the limit passed to the call are both kDisplays and must change together.
  std::uint32_t ids[kDisplays], count = 0;
  d.online_display_list(kDisplays, ids, &count);
  std::vector<float> r(kCapacity), g(kCapacity), b(kCapacity);
  double sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t n = 0;
    d.get_transfer_by_table(ids[i], kCapacity, r.data(), g.data(), b.data(), &n);
    // The weights keep the channels apart: an entry with r 0.5, g 0.25 and b 0 adds 1.0, while the
    // same values with r and g swapped add 1.25. Blank tables add 0.
    for (std::uint32_t k = 0; k < n; ++k) sum += r[k] + 2 * g[k] + 3 * b[k];
  }
  return std::to_string(count) + " displays, tables " + std::to_string(sum);
}

void BM_PrivacyModeOnOff(benchmark::State& state) {
  auto& sim = eight_displays();
  bool ok = true;
  for (auto _ : state) {
    bool on = service::MacSetPrivacyMode(true);
    bool off = service::MacSetPrivacyMode(false);
    // One failed call in any iteration keeps ok false to the end. Both calls have already run by
    // then, so a failed switch on is still followed by a switch off.
    ok = ok && on && off;
    benchmark::DoNotOptimize(ok);
  }
  if (!ok) state.SkipWithError("privacy mode did not go on and off");
  // Blank while on, as they were when off again.
  service::MacSetPrivacyMode(true);
  krbench::outcome("while on", krbench::Side::ours, tables(sim));
  service::MacSetPrivacyMode(false);
  krbench::outcome("after off", krbench::Side::ours, tables(sim));
}
BENCHMARK(BM_PrivacyModeOnOff);

// Baseline: the same platform calls made directly, without the unit's bookkeeping.
void BM_BareGammaSaveBlankRestore(benchmark::State& state) {
  auto& sim = eight_displays();
  platform::Displays& d = sim;
  std::vector<float> r(kCapacity), g(kCapacity), b(kCapacity), zero(kCapacity, 0.0f);
  // One buffer per display holds its three tables in a row: red from 0, green from 256, blue from
  // 512. It is allocated ahead of the loop, so the timing has no allocation in it.
  std::vector<std::vector<float>> saved(kDisplays, std::vector<float>(3 * kCapacity));
  for (auto _ : state) {
    std::uint32_t ids[kDisplays], count = 0;
    d.online_display_list(kDisplays, ids, &count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t n = 0;
      d.get_transfer_by_table(ids[i], kCapacity, saved[i].data(), saved[i].data() + kCapacity,
                              saved[i].data() + 2 * kCapacity, &n);
      d.set_transfer_by_table(ids[i], kCapacity, zero.data(), zero.data(), zero.data());
    }
    // A second loop, so every listed display is blank before the first one is restored. saved goes
    // by position in ids, not by display id.
    for (std::uint32_t i = 0; i < count; ++i)
      d.set_transfer_by_table(ids[i], kCapacity, saved[i].data(), saved[i].data() + kCapacity,
                              saved[i].data() + 2 * kCapacity);
    d.restore_color_sync_settings();
    benchmark::ClobberMemory();
  }
  std::uint32_t ids[kDisplays], count = 0;
  d.online_display_list(kDisplays, ids, &count);
  for (std::uint32_t i = 0; i < count; ++i)
    d.set_transfer_by_table(ids[i], kCapacity, zero.data(), zero.data(), zero.data());
  krbench::outcome("while on", krbench::Side::baseline, tables(d));
  // Puts back what the last timed iteration saved, which relies on the list giving the displays in
  // the same order as it did then.
  for (std::uint32_t i = 0; i < count; ++i)
    d.set_transfer_by_table(ids[i], kCapacity, saved[i].data(), saved[i].data() + kCapacity,
                            saved[i].data() + 2 * kCapacity);
  krbench::outcome("after off", krbench::Side::baseline, tables(d));
}
BENCHMARK(BM_BareGammaSaveBlankRestore);

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("privacy mode on and off, 8 displays", "BM_PrivacyModeOnOff", "BM_BareGammaSaveBlankRestore", 3);
  return krbench::finish(reporter);
}
