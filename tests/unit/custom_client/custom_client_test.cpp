/*
 * Wraps JSON in base64, hands it to parse_custom_client directly or through a file, and compares
 * what lands in the option maps, the app name and the log. all_entries flattens the maps into
 * ordered text lines, so one comparison finds a missing entry as well as one in a wrong map. Maps,
 * app name and log observer are shared by the whole process, and no fixture here resets them. The
 * expectations therefore need each test to start with empty maps and the default app name.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/custom_client.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "test_support.h"

using qzx::config::OptionMap;
using service::load_custom_client_file;
using service::parse_custom_client;

namespace {

// Standard alphabet with padding, the form the accepted cases rely on: "{}" becomes "e30=".
std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero byte. For "{}" it is 5, and dropping one leaves
  // the four characters of "e30=".
  out.resize(out.size() - 1);
  return out;
}

// The order here is the order of the lines in each expected list. A map left out would escape
// every comparison made through all_entries.
const std::vector<OptionMap> kAllMaps = {
    OptionMap::Override, OptionMap::Default, OptionMap::LocalOverride, OptionMap::LocalDefault,
    OptionMap::DisplayOverride, OptionMap::DisplayDefault, OptionMap::Preset, OptionMap::Builtin};

const char* map_name(OptionMap m) {
  switch (m) {
    case OptionMap::Override: return "Override";
    case OptionMap::Default: return "Default";
    case OptionMap::LocalOverride: return "LocalOverride";
    case OptionMap::LocalDefault: return "LocalDefault";
    case OptionMap::DisplayOverride: return "DisplayOverride";
    case OptionMap::DisplayDefault: return "DisplayDefault";
    case OptionMap::Preset: return "Preset";
    case OptionMap::Builtin: return "Builtin";
  }
  // Reached only by a value outside the cases above; it keeps the function returning a valid
  // string.
  return "?";
}

// Every (map, key) pair holding a value, as "Map:key=value" lines.
std::vector<std::string> all_entries() {
  std::vector<std::string> out;
  // Within a map the lines follow the map's own iteration, which the expected lists take to be
  // sorted by key: '-' sorts before '_', so view-only precedes view_only.
  for (OptionMap m : kAllMaps)
    for (auto& [k, v] : qzx::config::get_option_map(m))
      out.push_back(std::string(map_name(m)) + ":" + k + "=" + v);
  return out;
}

// The observer holds a pointer to this object, so it must not be moved or copied while registered.
// The destructor unregisters before lines is destroyed. Two captures alive at once would disturb
// each other, since the first to end clears the observer.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view target, std::string_view m) {
      lines.push_back(std::string(target) + " " + std::string(m));
    });
  }
  ~LogCapture() { qzx::log::set_observer(nullptr); }
};

}  // namespace

struct ApplyCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique.
  const char* name;
  std::string json;
  std::vector<std::string> entries;  // sorted by map order then key, as all_entries gives
};

// Keeps test listings readable: the case's name instead of its bytes.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class CustomClientApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(CustomClientApply, FillsTheRightMaps) {
  const auto& c = GetParam();
  parse_custom_client(b64(c.json));
  EXPECT_EQ(all_entries(), c.entries);
}

// A recognised name goes to the one map of its group. An unrecognised one goes to all four maps of
// its side, under both spellings if it has a dash or underscore: "view_only" gives 4 x 2 = 8
// lines, "zzz" gives 4. A settings group that is not an object, like the text "x", adds nothing,
// not even a preset.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomClientApply,
    ::testing::Values(
        ApplyCase{"DisplayNameInDashForm", R"({"default-settings":{"view-only":"Y"}})",
                  {"DisplayDefault:view_only=Y"}},
        ApplyCase{"UnderscoreNameIsNotRecognised", R"({"override-settings":{"view_only":"Y"}})",
                  {"Override:view-only=Y", "Override:view_only=Y", "LocalOverride:view-only=Y",
                   "LocalOverride:view_only=Y", "DisplayOverride:view-only=Y",
                   "DisplayOverride:view_only=Y", "Builtin:view-only=Y", "Builtin:view_only=Y"}},
        ApplyCase{"BuiltinFromDefaults", R"({"default-settings":{"hide-tray":"Y"}})",
                  {"Builtin:hide-tray=Y"}},
        ApplyCase{"BuiltinFromOverrides", R"({"override-settings":{"disable-change-id":"Y"}})",
                  {"Builtin:disable-change-id=Y"}},
        ApplyCase{"TouchModeIsDisplay", R"({"default-settings":{"touch-mode":"Y"}})",
                  {"DisplayDefault:touch-mode=Y"}},
        ApplyCase{"LocalAndSettingsGroups",
                  R"({"default-settings":{"theme":"dark"},"override-settings":{"proxy-url":"socks5://h:1"}})",
                  {"Override:proxy-url=socks5://h:1", "LocalDefault:theme=dark"}},
        ApplyCase{"UnknownPlainKeyGoesToFourMaps", R"({"default-settings":{"zzz":"1"}})",
                  {"Default:zzz=1", "LocalDefault:zzz=1", "DisplayDefault:zzz=1", "Builtin:zzz=1"}},
        ApplyCase{"NonTextValuesSkipped",
                  R"({"default-settings":{"view-only":1,"theme":null,"lang":"fr"},"override-settings":"x"})",
                  {"LocalDefault:lang=fr"}},
        ApplyCase{"TopLevelTextGoesToPresets", R"({"password":"p","n":5,"b":true})",
                  {"Preset:password=p"}},
        ApplyCase{"CaseSensitiveKeys", R"({"default-settings":{"View-Only":"Y"}})",
                  {"Default:View-Only=Y", "Default:View_Only=Y", "LocalDefault:View-Only=Y",
                   "LocalDefault:View_Only=Y", "DisplayDefault:View-Only=Y",
                   "DisplayDefault:View_Only=Y", "Builtin:View-Only=Y", "Builtin:View_Only=Y"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that is not text leaves the default name in place; the second call then shows that a
// text value replaces it.
TEST(CustomClient, AppName) {
  parse_custom_client(b64(R"({"app-name":7})"));
  EXPECT_EQ(qzx::config::app_name(), "Kestrune");
  EXPECT_TRUE(all_entries().empty()) << "app-name must not become a preset";
  parse_custom_client(b64(R"({"app-name":"Acme"})"));
  EXPECT_EQ(qzx::config::app_name(), "Acme");
}

TEST(CustomClient, NameTableHas150NamesIn4Groups) {
  // The groups add up to 29 + 39 + 54 + 28 = 150, so adding or moving a name means changing the
  // counts here.
  auto l = service::build_custom_key_lookups();
  EXPECT_EQ(l.display.size(), 29u);
  EXPECT_EQ(l.local.size(), 39u);
  EXPECT_EQ(l.settings.size(), 54u);
  EXPECT_EQ(l.builtin.size(), 28u);
  EXPECT_EQ(l.display.at("view-only"), "view_only");
}

struct BadCase {
  const char* name;
  std::string content;
  std::string log;
};

TEST(CustomClient, BadContentAppliesNothingAndSaysWhy) {
  // Text that is not strict base64 gives the decode message; text that decodes but is not a JSON
  // object gives the parse message. Empty content decodes to nothing and so counts as a parse
  // failure. In "QUJ=" the J stands for 001001, whose last two bits should be zero for two bytes.
  const std::vector<BadCase> cases = {
      {"array", b64("[1,2]"), "Failed to parse custom client config"},
      {"not json", b64("{oops"), "Failed to parse custom client config"},
      {"trailing", b64("{} x"), "Failed to parse custom client config"},
      {"empty", "", "Failed to parse custom client config"},
      {"inner break", "eyJwYXNz\nd29yZCI6InAifQ==", "Failed to decode custom client config"},
      {"no padding", "QUI", "Failed to decode custom client config"},
      {"trailing bits", "QUJ=", "Failed to decode custom client config"},
      {"url alphabet", "-_8=", "Failed to decode custom client config"},
      {"garbage after", b64("{}") + "!", "Failed to decode custom client config"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the count of one line below belongs to that case alone.
    LogCapture log;
    parse_custom_client(c.content);
    EXPECT_EQ(all_entries(), std::vector<std::string>{}) << c.name;
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    EXPECT_EQ(log.lines[0], std::string("libkestrune::common ") + c.log) << c.name;
  }
  EXPECT_EQ(qzx::config::app_name(), "Kestrune");
}

TEST(CustomClient, FileIsTrimmedButMustBeUtf8) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "custom_.txt";
  {
    LogCapture log;
    // The spaces and line ends around the text would make strict decoding fail, so the name is set
    // only if the file is trimmed first.
    testing_support::write_file(file, "  " + b64(R"({"app-name":"Trim"})") + "\r\n\n");
    load_custom_client_file(file);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(qzx::config::app_name(), "Trim");
  }
  {
    LogCapture log;
    // Neither byte can occur in UTF-8, so the failure is reported as one of reading, before any
    // decoding.
    testing_support::write_file(file, "\xff\xfe");
    load_custom_client_file(file);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "libkestrune::common Failed to read custom client config");
  }
  {
    LogCapture log;
    // A missing file and a folder are both passed over without a log line, unlike a file with bad
    // content.
    load_custom_client_file(dir.path() / "absent.txt");
    load_custom_client_file(dir.path());  // a folder
    EXPECT_TRUE(log.lines.empty());
  }
  EXPECT_EQ(qzx::config::app_name(), "Trim");
}
