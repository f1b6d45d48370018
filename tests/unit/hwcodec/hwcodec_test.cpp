/*
 * Covers three layers of the hardware codec configuration: its JSON text, the copy kept in memory
 * and in a file, and the child process started to check it. The JSON tests are pure calls, while
 * the others go through process-wide settings, the log observer and the real file system. For the
 * check, a generated shell script takes the place of the executable and records each start, and
 * the waitpid and kill defined here count polls before passing the call to the kernel. Log lines
 * gathered by Logs show how each run ended.
 */
#include "tessik/hwcodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "test_support.h"

// This program's own waitpid and kill stand in for the C library's, so that a test can
// count the check's polls up to the moment it kills its child.
namespace {
std::atomic<int> polls_seen{0};
// Stays -1 until a SIGKILL is sent, which lets a test tell "no kill" from "killed before any
// poll".
std::atomic<int> polls_at_kill{-1};
}  // namespace

// A definition in the program takes precedence over the C library's at link time. The raw wait4
// call with no usage buffer acts as waitpid does and sets errno the same way. Blocking waits lack
// WNOHANG and are not counted.
extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  if (options & WNOHANG) ++polls_seen;
  return static_cast<pid_t>(::syscall(SYS_wait4, pid, status, options, nullptr));
}

// The poll count is copied before the signal goes out, so polls made afterwards to reap the child
// do not change it. noexcept matches the declaration in glibc's header.
extern "C" int kill(pid_t pid, int sig) noexcept {
  if (sig == SIGKILL) polls_at_kill = polls_seen.load();
  return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

namespace {
using namespace std::chrono_literals;
using qzx::log::Level;
using tessik::CodecFormat;
using tessik::CodecInfo;
using tessik::HwCodecConfig;
using tessik::HwDeviceType;
constexpr const char* kTarget = "tessik::common::hwcodec";

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Collects log lines under a lock, because check_hwcodec logs from a thread of its own while the
// test reads. The observer points at this object, so it has to stay in place until the destructor
// unregisters it.
class Logs {
 public:
  Logs() {
    qzx::log::set_observer([this](Level l, std::string_view t, std::string_view m) {
      std::lock_guard lock(mu_);
      records_.push_back({l, std::string(t), std::string(m)});
      cv_.notify_all();
    });
  }
  ~Logs() { qzx::log::set_observer(nullptr); }
  void clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }
  // Returns a copy, so callers can loop over it without holding the lock while new lines arrive.
  std::vector<Record> all() {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<std::string> of(const std::string& target) {
    std::vector<std::string> out;
    for (auto& r : all()) {
      if (r.target == target) out.push_back(r.message);
    }
    return out;
  }
  // Waits until some message starts with prefix, or limit runs out. Lines that arrived before the
  // call count too, since the condition is tested before sleeping. The condition runs with the
  // lock held and must read records_ directly: calling all() there would lock the same mutex
  // twice.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& r : records_) {
        // With start position 0, rfind can match only at the beginning, so this is a plain "starts
        // with" test.
        if (r.message.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
};

// One encoder and two decoders, with values that strain a writer: a negative priority, the largest
// 32-bit priority, and a name holding quotes, a backslash and a line break.
HwCodecConfig sample() {
  return HwCodecConfig{
      7,
      {{"enc", CodecFormat::H265, 1, HwDeviceType::AV_HWDEVICE_TYPE_VIDEOTOOLBOX}},
      {{"h264_vt", CodecFormat::H264, -5, HwDeviceType::AV_HWDEVICE_TYPE_NONE},
       {"av1 \"x\"\\\n", CodecFormat::AV1, 2147483647, HwDeviceType::AV_HWDEVICE_TYPE_VULKAN}}};
}

// The compact text of sample() once its decoders are cleared.
const std::string kSpecCompact =
    R"({"signature":7,"ram_encode":[{"name":"enc","format":"H265","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})";

TEST(HwCodecJson, CompactForm) {
  HwCodecConfig c = sample();
  c.ram_decode.clear();
  EXPECT_EQ(tessik::encode_hwcodec_config(c), kSpecCompact);
  EXPECT_EQ(tessik::encode_hwcodec_config({}), R"({"signature":0,"ram_encode":[],"ram_decode":[]})");
  EXPECT_EQ(tessik::encode_hwcodec_config(HwCodecConfig{UINT64_MAX, {}, {{"a\"\\\n\x01", CodecFormat::VP8, INT32_MIN, HwDeviceType::AV_HWDEVICE_TYPE_DRM}}}),
            R"({"signature":18446744073709551615,"ram_encode":[],"ram_decode":[{"name":"a\"\\\n\u0001","format":"VP8","priority":-2147483648,"hwdevice":"AV_HWDEVICE_TYPE_DRM"}]})");
}

TEST(HwCodecJson, PrettyFormForTheFile) {
  // Two spaces per level, empty lists kept as [] on one line, and no line break at the end.
  EXPECT_EQ(tessik::encode_hwcodec_config_pretty(sample()),
            "{\n"
            "  \"signature\": 7,\n"
            "  \"ram_encode\": [\n"
            "    {\n"
            "      \"name\": \"enc\",\n"
            "      \"format\": \"H265\",\n"
            "      \"priority\": 1,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
            "    }\n"
            "  ],\n"
            "  \"ram_decode\": [\n"
            "    {\n"
            "      \"name\": \"h264_vt\",\n"
            "      \"format\": \"H264\",\n"
            "      \"priority\": -5,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_NONE\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"av1 \\\"x\\\"\\\\\\n\",\n"
            "      \"format\": \"AV1\",\n"
            "      \"priority\": 2147483647,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VULKAN\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(tessik::encode_hwcodec_config_pretty({}),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");
}

// nlohmann's own layouts of the same tree, as an independent check of ours.
TEST(HwCodecJson, LayoutsMatchAnIndependentWriter) {
  HwCodecConfig big = sample();
  // Adds a two-byte UTF-8 letter, which is written as it is, a control byte and a tab, which are
  // escaped, and a slash, which is not.
  big.ram_encode.push_back({"\xc3\xa9\x1f/\t", CodecFormat::VP9, INT32_MIN, HwDeviceType::AV_HWDEVICE_TYPE_OPENCL});
  for (const auto& c : {HwCodecConfig{}, sample(), big}) {
    // ordered_json keeps the members in the order read; the plain type would sort them and put
    // ram_decode first. As the tree is parsed from the compact text, this compares layout and
    // escaping, not whether the values are right.
    auto tree = nlohmann::ordered_json::parse(tessik::encode_hwcodec_config(c));
    EXPECT_EQ(tessik::encode_hwcodec_config(c), tree.dump());
    EXPECT_EQ(tessik::encode_hwcodec_config_pretty(c), tree.dump(2));
  }
}

TEST(HwCodecJson, EveryNameRoundTrips) {
  HwCodecConfig c;
  // Pairs all 5 formats with all 12 device types, 60 entries named c0 to c59, with priorities from
  // -11 to 4. The casts take the enumerators to be numbered from 0 without gaps, so a new one is
  // covered only when its bound is raised.
  for (int f = 0; f < 5; ++f) {
    for (int d = 0; d < 12; ++d) {
      c.ram_encode.push_back({"c" + std::to_string(f * 12 + d), static_cast<CodecFormat>(f), f - d,
                              static_cast<HwDeviceType>(d)});
    }
  }
  c.ram_decode = sample().ram_decode;
  for (const auto& text : {tessik::encode_hwcodec_config(c), tessik::encode_hwcodec_config_pretty(c)}) {
    auto back = tessik::decode_hwcodec_config(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
  }
}

TEST(HwCodecJson, AcceptedForms) {
  const CodecInfo enc{"enc", CodecFormat::H265, 1, HwDeviceType::AV_HWDEVICE_TYPE_VIDEOTOOLBOX};
  const std::string enc_obj = R"({"name":"enc","format":"H265","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"})";
  struct Case {
    std::string text;
    HwCodecConfig expected;
  };
  // The configuration and its codecs may be objects or arrays by position, and a format or device
  // may be a plain name or an object with that name and null. Parts missing from the configuration
  // take their defaults, so "[9]" has a signature and two empty lists. Unknown members are skipped
  // at both levels.
  std::vector<Case> cases = {
      {R"({"signature":5})", {5, {}, {}}},
      {"{}", {}},
      {"[]", {}},
      {" \n\t{ } \r\n", {}},
      {"[9]", {9, {}, {}}},
      {"[9,[" + enc_obj + "]]", {9, {enc}, {}}},
      {"[9,[],[" + enc_obj + "]]", {9, {}, {enc}}},
      {R"({"ram_decode":[)" + enc_obj + R"(],"signature":3})", {3, {}, {enc}}},
      {R"({"signature":1,"extra":{"a":[1,2]}})", {1, {}, {}}},
      {R"({"signature":18446744073709551615})", {UINT64_MAX, {}, {}}},
      {R"({"ram_encode":[["enc","H265",1,"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"]]})", {0, {enc}, {}}},
      {R"({"ram_encode":[{"hwdevice":{"AV_HWDEVICE_TYPE_VIDEOTOOLBOX":null},"x":[{}],"priority":1,"format":{"H265":null},"name":"enc"}]})",
       {0, {enc}, {}}},
      {R"({"ram_encode":[{"name":"n","format":"VP9","priority":-5,"hwdevice":"AV_HWDEVICE_TYPE_CUDA"}]})",
       {0, {{"n", CodecFormat::VP9, -5, HwDeviceType::AV_HWDEVICE_TYPE_CUDA}}, {}}},
      {R"({"ram_encode":[{"name":"\u00e9\n","format":"VP8","priority":0,"hwdevice":"AV_HWDEVICE_TYPE_QSV"}]})",
       {0, {{"\xc3\xa9\n", CodecFormat::VP8, 0, HwDeviceType::AV_HWDEVICE_TYPE_QSV}}, {}}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = tessik::decode_hwcodec_config(c.text, &error);
    // Stops the test on a failed decode, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.text << ": " << error;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
  // A skipped member is gone when written back.
  EXPECT_EQ(tessik::encode_hwcodec_config(*tessik::decode_hwcodec_config(R"({"signature":1,"extra":{"a":[1,2]}})")),
            R"({"signature":1,"ram_encode":[],"ram_decode":[]})");
}

TEST(HwCodecJson, RejectedForms) {
  auto info = [](const std::string& members) { return R"({"ram_encode":[{)" + members + "}]}"; };
  // Valid as it stands, so the case that appends a second name can fail only because of the
  // duplicate.
  const std::string full = R"("name":"n","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")";
  // Unlike the configuration's own members, all four members of a codec are required. Numbers just
  // past a range fail: 2147483648 and -2147483649 for a priority, 18446744073709551616 for a
  // signature. So do 1.0 and 1e2, though both are whole in value. By position a codec takes
  // exactly four elements and the configuration at most three.
  std::vector<std::string> cases = {
      "",
      "null",
      "5",
      R"("text")",
      R"({"signature":1,"signature":2})",
      R"({"ram_encode":[],"ram_encode":[]})",
      info(R"("name":"n","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE")"),  // no priority
      info(R"("name":"n","format":"H264","priority":1)"),
      info(full + R"(,"name":"m")"),
      info(R"("name":"n","format":"h264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_FOO")"),
      info(R"("name":"n","format":"H264","priority":2147483648,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":"H264","priority":-2147483649,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":"H264","priority":1.5,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":"H264","priority":"1","hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":7,"format":"H264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":{"H264":1},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":{"H264":null,"H265":null},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":{},"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      info(R"("name":"n","format":0,"priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE")"),
      R"({"ram_encode":[["n","H264",1]]})",
      R"({"ram_encode":[["n","H264",1,"AV_HWDEVICE_TYPE_NONE",5]]})",
      R"({"ram_encode":{}})",
      R"({"ram_encode":[null]})",
      R"({"signature":-1})",
      R"({"signature":1.0})",
      R"({"signature":1e2})",
      R"({"signature":18446744073709551616})",
      R"({"signature":"1"})",
      "[1,[],[],4]",
      "{} x",
      "{}{}",
      R"({"signature":1,})",
      R"({"signature":1)",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(tessik::decode_hwcodec_config(text)) << text;
  }
}

// Storage and the in-memory copy.
class HwCodecStore : public ::testing::Test {
 protected:
  // The process id in the name keeps runs going on side by side from using the same application
  // name.
  void SetUp() override { qzx::config::set_app_name("HwcTest" + std::to_string(getpid())); }
  std::filesystem::path file() { return qzx::config::config_file_path("_hwcodec"); }
  testing_support::ScopedHome home;
  // Declared last and so destroyed first: the observer is gone before home is torn down.
  Logs logs;
};

TEST_F(HwCodecStore, NothingUntilSetInThisProcess) {
  std::filesystem::create_directories(file().parent_path());
  // A file that would decode well is put in place, yet the getter must not read it. This holds
  // only while nothing earlier in the same process has called set_hwcodec_config.
  testing_support::write_file(file(), "config = '{\"signature\":3}'\n");
  EXPECT_FALSE(tessik::get_hwcodec_config());
  EXPECT_FALSE(tessik::hwcodec_config_is_set());
}

TEST_F(HwCodecStore, SetKeepsAndStoresTheConfiguration) {
  tessik::set_hwcodec_config(tessik::encode_hwcodec_config(sample()));
  ASSERT_TRUE(tessik::hwcodec_config_is_set());
  auto got = tessik::get_hwcodec_config();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, sample());

  // The file is TOML with a single key, whose value is the whole pretty JSON text as one string.
  auto table = toml::parse_file(file().string());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table["config"].value<std::string>(), tessik::encode_hwcodec_config_pretty(sample()));
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto msgs = logs.of(kTarget);
  // Exactly two lines are expected in this order: the notice, then the configuration as it was
  // decoded.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "set hwcodec config");
  EXPECT_EQ(msgs[1],
            "HwCodecConfig { signature: 7, ram_encode: [CodecInfo { name: \"enc\", format: H265, "
            "priority: 1, hwdevice: AV_HWDEVICE_TYPE_VIDEOTOOLBOX }], ram_decode: [CodecInfo { "
            "name: \"h264_vt\", format: H264, priority: -5, hwdevice: AV_HWDEVICE_TYPE_NONE }, "
            "CodecInfo { name: \"av1 \\\"x\\\"\\\\\\n\", format: AV1, priority: 2147483647, "
            "hwdevice: AV_HWDEVICE_TYPE_VULKAN }] }");

  // A later set replaces it; the copy handed out is independent.
  got->signature = 99;
  tessik::set_hwcodec_config(R"({"signature":4})");
  auto later = tessik::get_hwcodec_config();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->signature, 4u);
  EXPECT_EQ(toml::parse_file(file().string())["config"].value<std::string>(),
            tessik::encode_hwcodec_config_pretty({4, {}, {}}));
}

TEST_F(HwCodecStore, UndecodableTextHoldsTheEmptyConfiguration) {
  // A real configuration goes in first, so that the empty one below is seen to replace it. One
  // codec without a priority makes the whole text undecodable, not just that entry.
  tessik::set_hwcodec_config(tessik::encode_hwcodec_config(sample()));
  tessik::set_hwcodec_config(R"({"ram_encode":[{"name":"n","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})");
  ASSERT_TRUE(tessik::get_hwcodec_config());
  EXPECT_EQ(*tessik::get_hwcodec_config(), HwCodecConfig{});
  EXPECT_EQ(toml::parse_file(file().string())["config"].value<std::string>(),
            "{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}");
  // Undecodable text may be logged, but not at error level.
  for (auto& r : logs.all()) EXPECT_NE(r.level, Level::Error) << r.message;
}

TEST_F(HwCodecStore, StoreFailureIsLoggedAndTheConfigurationKept) {
  // HOME is pointed at a regular file, so no folder can be created beneath it. Unlike withdrawn
  // permissions, this stops root as well.
  auto blocker = home.path() / "not-a-folder";
  testing_support::write_file(blocker, "x");
  setenv("HOME", blocker.c_str(), 1);
  tessik::set_hwcodec_config(R"({"signature":8})");
  // The copy in memory is set even though writing the file fails.
  EXPECT_EQ(tessik::get_hwcodec_config()->signature, 8u);
  bool logged = false;
  for (auto& r : logs.all()) {
    if (r.level == Level::Error && r.target == "qzx_common::config" &&
        r.message.rfind("Failed to store _hwcodec config: ", 0) == 0)
      logged = true;
  }
  EXPECT_TRUE(logged);
}

// The check, with a script standing in for our own executable.
class HwCodecCheck : public ::testing::Test {
 protected:
  // Writes an executable shell script that first appends its arguments to the "runs" file and then
  // does body. Recording comes first, so a start is counted even if body replaces the shell or is
  // killed.
  std::filesystem::path script(const std::string& body) {
    // The counter gives each script its own file, so a test can create several without overwriting
    // one.
    auto p = dir.path() / ("child" + std::to_string(scripts++) + ".sh");
    testing_support::write_file(p, "#!/bin/sh\necho \"$@\" >> '" + (dir.path() / "runs").string() + "'\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return p;
  }
  // One line for each start of a child. Cases that expect no start rely on read_file giving empty
  // text when the file does not exist.
  std::vector<std::string> runs() {
    std::vector<std::string> lines;
    std::string all = testing_support::read_file(dir.path() / "runs");
    size_t start = 0, nl;
    while ((nl = all.find('\n', start)) != std::string::npos) {
      lines.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
  testing_support::ScopedHome home;
  testing_support::ScopedAppName app{"HwcCheck"};
  testing_support::TempDir dir;
  Logs logs;
  int scripts = 0;
};

// How the check ends by what the child does: its exit reported as it is, a child that
// overstays killed after the polls (reaped at once, or after the blocking wait when the
// system was slow), one that cannot start ending silently. Upper bounds are wide: the
// machine may be busy.
TEST_F(HwCodecCheck, ChildOutcomes) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: the executable is missing
    int polls;
    std::chrono::milliseconds interval, grace;
    std::chrono::milliseconds at_least;
    std::vector<Lines> logs;  // any one of them
    Lines runs;
  };
  // The first child ends after 0.3 s, well within 30 polls of 100 ms. The second outlasts 3 x 100
  // ms = 300 ms and is killed; exec puts sleep in the shell's place, so the signal reaches it and
  // no process is left behind. The last accepts one outcome only, an empty log.
  const Case cases[] = {
      {"ends by itself", "sleep 0.3; exit 3", 30, 100ms, 30ms, 300ms,
       {{"Check hwcodec config, exit with: exit status: 3"}}, {"--check-hwcodec-config"}},
      {"overstays", "exec sleep 30", 3, 100ms, 30ms, 300ms,
       {{"Check hwcodec config, exit with: signal: 9 (SIGKILL)"},
        {"Check hwcodec config, status not ready yet, let's really wait",
         "Check hwcodec config, wait result: Ok(signal: 9 (SIGKILL))"}},
       {"--check-hwcodec-config"}},
      {"cannot start", std::nullopt, 3, 10ms, 10ms, 0ms, {{}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts append to this file, so a line left from the previous case would count as a start in
    // this one.
    std::filesystem::remove(dir.path() / "runs");
    logs.clear();
    tessik::set_hwcodec_check_settings(
        {c.body ? script(*c.body) : dir.path() / "missing", c.polls, c.interval, c.grace});
    auto start = std::chrono::steady_clock::now();
    tessik::run_hwcodec_check();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, 30s);
    auto msgs = logs.of(kTarget);
    EXPECT_TRUE(std::find(c.logs.begin(), c.logs.end(), msgs) != c.logs.end())
        << ::testing::PrintToString(msgs);
    EXPECT_EQ(runs(), c.runs);
  }
}

TEST_F(HwCodecCheck, KillComesAfterExactlyTheConfiguredPolls) {
  struct Case {
    std::string body;
    int polls;
    int polls_at_kill;  // -1: never killed
  };
  // With one poll configured the kill follows the first, with four the fourth. The last case
  // allows up to 200 x 20 ms = 4 s for a child that exits straight away.
  const Case cases[] = {
      {"exec sleep 30", 1, 1},
      {"exec sleep 30", 4, 4},
      {"exit 0", 200, -1},  // ends while polled: no kill
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + std::to_string(c.polls));
    tessik::set_hwcodec_check_settings({script(c.body), c.polls, 20ms, 10ms});
    // The counters belong to the whole process, so they are reset just before the run they
    // measure.
    polls_seen = 0;
    polls_at_kill = -1;
    tessik::run_hwcodec_check();
    EXPECT_EQ(polls_at_kill.load(), c.polls_at_kill);
    if (c.polls_at_kill < 0) {
      // How many polls a quick child needs depends on the machine, so only the upper bound is
      // fixed.
      EXPECT_LE(polls_seen.load(), c.polls);
    }
  }
}

TEST_F(HwCodecCheck, ChildKeepsOnlyTheStandardStreams) {
  // Without O_CLOEXEC this descriptor would pass to the child unless it is closed on the way; a
  // number of 3 or more sets it apart from the standard streams.
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 3);
  // A plain command: the shell opens no pipes of its own while ls looks.
  tessik::set_hwcodec_check_settings({script("ls /proc/$$/fd > '" + (dir.path() / "fds").string() + "'"),
                                      30, 50ms, 10ms});
  tessik::run_hwcodec_check();
  // Closed only after the run, since it has to be open while the child is being started.
  close(fd);
  // The added line break lets each number be matched as a whole line, so 2 is not found inside 12.
  // Finding 2 also proves that the listing was written at all.
  std::string fds = "\n" + testing_support::read_file(dir.path() / "fds");
  EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fds;
}

TEST_F(HwCodecCheck, StartsAtMostOnceAndOnlyWhenWanted) {
  using Start = tessik::HwcodecCheckStart;
  // The guard is process-wide, so the cases that start nothing come first. A call that
  // starts no thread starts no child later either.
  tessik::set_hwcodec_check_settings({script("exit 0"), 30, 50ms, 10ms});
  qzx::config::set_option("enable-hwcodec", "N");
  // Being turned off does not use up the single start: the next call still answers Started.
  EXPECT_EQ(tessik::check_hwcodec(), Start::Disabled);

  qzx::config::set_option("enable-hwcodec", "n");  // only "N" turns it off
  EXPECT_EQ(tessik::check_hwcodec(), Start::Started);
  EXPECT_EQ(tessik::check_hwcodec(), Start::StartedBefore);
  // The check runs in the background, so the script's record is read only after the closing log
  // line has arrived.
  ASSERT_TRUE(logs.wait_for("Check hwcodec config, exit with:", 30s));
  EXPECT_EQ(runs(), std::vector<std::string>{"--check-hwcodec-config"});
  // Asked again after the child has ended: a finished check does not allow another.
  EXPECT_EQ(tessik::check_hwcodec(), Start::StartedBefore);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(HwCodecCheck, NotStartedOnceAConfigurationIsSet) {
  tessik::set_hwcodec_check_settings({script("exit 0"), 30, 50ms, 10ms});
  // Even an empty object counts as a configuration being set.
  tessik::set_hwcodec_config("{}");
  EXPECT_EQ(tessik::check_hwcodec(), tessik::HwcodecCheckStart::ConfigurationSet);
  EXPECT_TRUE(runs().empty());
}

}  // namespace
