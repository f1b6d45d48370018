/*
 * Gives the privacy tests a simulated platform, helpers to add displays with known gamma tables,
 * and counters over the log and the call trace. The platform and queue are installed as members
 * are initialised, before the constructor body empties the log and trace, so a test starts
 * counting from nothing.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/macos/main_queue.h"
#include "platform/macos/simulated.h"
#include "platform/macos/system_log.h"
#include "platform/macos/trace.h"
#include "privacy_mode/macos/privacy_mode_native.h"

// A fresh simulated platform and manual main queue; the unit's state is fresh because
// every test case runs in its own process.
class PrivacyTest : public ::testing::Test {
 protected:
  platform::ManualMainQueue& queue = platform::install_manual_main_queue();
  platform::SimulatedPlatform& sim = platform::install_simulated_platform();

  PrivacyTest() {
    platform::system_log_to_stderr(false);
    platform::system_log_clear();
    platform::trace_clear();
  }

  static int log_count(const std::string& text) {
    auto lines = platform::system_log_lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  static int trace_count(const std::string& call) {
    int n = 0;
    // The closing quote is part of the prefix, so "gamma_set" does not count a longer call name
    // that begins the same way.
    for (auto& l : platform::trace_lines())
      if (l.rfind("{\"call\":\"" + call + "\"", 0) == 0) ++n;
    return n;
  }
  // A display whose own tables are a recognisable ramp scaled by `scale`.
  platform::SimDisplay& display(std::uint32_t id, std::optional<std::string> uuid,
                                std::uint32_t capacity = 8, float scale = 0.9f) {
    auto& d = sim.add_display(id, std::move(uuid), capacity);
    std::vector<float> r(capacity), g(capacity), b(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i) {
      // With capacity 8 and scale 0.9 red runs from 0.1125 to 0.9. Green is half and blue a
      // quarter of it, so swapped channels are noticed. Capacity 0 skips the loop and gives empty
      // tables.
      r[i] = scale * static_cast<float>(i + 1) / static_cast<float>(capacity);
      g[i] = r[i] / 2;
      b[i] = r[i] / 4;
    }
    sim.set_own_gamma(id, r, g, b);
    return d;
  }
  std::vector<float> tables(std::uint32_t id) {
    // The id must belong to a present display, as there is no null check.
    auto* d = sim.display(id);
    std::vector<float> all = d->red;
    all.insert(all.end(), d->green.begin(), d->green.end());
    all.insert(all.end(), d->blue.begin(), d->blue.end());
    return all;
  }
};
