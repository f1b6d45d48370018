// Privacy mode on and off with eight displays on the simulated platform, beside the bare
// gamma work it has to do (save, blank and restore every display's tables).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/macos/main_queue.h"
#include "platform/macos/simulated.h"
#include "platform/macos/system_log.h"
#include "platform/macos/trace.h"
#include "privacy_mode/macos/privacy_mode_native.h"

namespace {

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

void BM_PrivacyModeOnOff(benchmark::State& state) {
  eight_displays();
  for (auto _ : state) {
    bool on = service::MacSetPrivacyMode(true);
    bool off = service::MacSetPrivacyMode(false);
    benchmark::DoNotOptimize(on && off);
  }
}
BENCHMARK(BM_PrivacyModeOnOff);

// Baseline: the same platform calls made directly, without the unit's bookkeeping.
void BM_BareGammaSaveBlankRestore(benchmark::State& state) {
  auto& sim = eight_displays();
  platform::Displays& d = sim;
  std::vector<float> r(kCapacity), g(kCapacity), b(kCapacity), zero(kCapacity, 0.0f);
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
    for (std::uint32_t i = 0; i < count; ++i)
      d.set_transfer_by_table(ids[i], kCapacity, saved[i].data(), saved[i].data() + kCapacity,
                              saved[i].data() + 2 * kCapacity);
    d.restore_color_sync_settings();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareGammaSaveBlankRestore);

}  // namespace

BENCHMARK_MAIN();
