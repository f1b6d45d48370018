// The Close request in a process of its own: what reaches the platform before it exits.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "ipc_test_util.h"
#include "ipc/handler.h"
#include "platform/macos/asio_main_queue.h"
#include "platform/macos/simulated.h"
#include "platform/macos/system_log.h"
#include "platform/macos/trace.h"
#include "privacy_mode/macos/privacy_mode_native.h"
#include "privacy_mode/privacy_mode.h"
#include "qzx_common/config/config.h"
#include "close/key_release.h"
#include "close/process_args.h"
#include "test_support.h"

namespace {

using ipc_test::Pair;
using ipc_test::run;

std::vector<nlohmann::json> read_trace(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> calls(const std::vector<nlohmann::json>& trace, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (auto& j : trace)
    if (j["call"] == name) out.push_back(j);
  return out;
}

// In the child: a held key, privacy mode on, the main queue on the handler's loop, then Close.
[[noreturn]] void close_with_state(const std::vector<std::string>& args, const std::string& trace) {
  service::set_process_args(args);
  platform::system_log_to_stderr(false);
  auto& sim = platform::install_simulated_platform();
  sim.add_display(1, "U1", 8);
  sim.set_keyboard_input_source(platform::InputSource{"us", platform::SimulatedPlatform::us_layout()});
  {
    auto holder = service::current_privacy_mode();
    std::lock_guard lock(holder->mutex);
    if (!holder->mode->turn_on(3).ok()) std::exit(3);
  }
  service::record_pressed_key(service::PressedKey::of_code(1), true);
  platform::trace_set_file(trace);
  Pair pair;
  platform::bind_main_queue(pair.io);
  run(pair.io, service::handle_ipc_request(ipc_wire::Data(ipc_wire::data::Close{}), *pair.conn));
  std::exit(4);  // not reached: Close ends the process
}

// What Close does by the option the process started with: every mode releases the held
// key and exits 255; only the server turns privacy mode off; only the process started
// without an option removes its endpoint and relaunches the application.
struct CloseMode {
  const char* name;
  std::vector<std::string> args;
  bool privacy_off;
  bool relaunch;
};

TEST(CloseSequence, ByStartOption) {
  const CloseMode modes[] = {
      {"server", {"service", "--server"}, true, false},
      {"another option", {"service", "--check-hwcodec-config"}, false, false},
      {"no option", {"service"}, false, true},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    testing_support::ScopedHome home;
    testing_support::ScopedAppName app;  // the endpoint removed is this test's own
    const std::string endpoint = qzx::config::ipc_path("");
    ASSERT_FALSE(endpoint.empty());
    testing_support::write_file(endpoint, "");
    auto trace = home.path() / "trace.jsonl";
    EXPECT_EXIT(close_with_state(m.args, trace.string()), ::testing::ExitedWithCode(255), "");
    auto lines = read_trace(trace);
    auto posts = calls(lines, "event_post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["code"], 0x3A);
    EXPECT_EQ(posts[0]["type"], 11);
    EXPECT_EQ(posts[0]["user_data"], 100);
    EXPECT_EQ(posts[0]["tap"], 0);
    EXPECT_EQ(calls(lines, "event_tap_release").size(), m.privacy_off ? 1u : 0u);
    EXPECT_EQ(calls(lines, "color_sync_restore").size(), m.privacy_off ? 1u : 0u);
    auto restores = calls(lines, "gamma_set");
    if (m.privacy_off) {
      ASSERT_EQ(restores.size(), 1u);
      EXPECT_GT(restores[0]["max"].get<double>(), 0.5);
    } else {
      EXPECT_TRUE(restores.empty());  // privacy mode is left as it was
    }
    EXPECT_EQ(std::filesystem::exists(endpoint), !m.relaunch);
    auto launches = calls(lines, "launch");
    auto terminates = calls(lines, "application_terminate");
    if (!m.relaunch) {
      EXPECT_TRUE(launches.empty());
      EXPECT_TRUE(terminates.empty());
      continue;
    }
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["program"], "open");
    EXPECT_EQ(launches[0]["args"], nlohmann::json({"-n", "/Applications/" + app.name() + ".app"}));
    ASSERT_EQ(terminates.size(), 1u);
    // The launch comes 1.5 s after the key release, the terminate request 0.3 s after it.
    auto post_ms = posts[0]["ms"].get<std::int64_t>();
    auto launch_ms = launches[0]["ms"].get<std::int64_t>();
    auto term_ms = terminates[0]["ms"].get<std::int64_t>();
    EXPECT_GE(launch_ms - post_ms, 1500);
    EXPECT_GE(term_ms - launch_ms, 300);
  }
}

}  // namespace
