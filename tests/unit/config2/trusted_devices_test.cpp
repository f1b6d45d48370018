// Trusted devices: JSON form, expiry at the boundary, size limit, cache and removal.
#include <gtest/gtest.h>

#include "platform/system.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/config/trusted_devices.h"
#include "qzx_common/password_security.h"
#include "store_fixture.h"

using namespace qzx::config;
using qzx::password_security::decrypt_str_or_original;
using qzx::password_security::encrypt_str_or_original;

namespace {

// Follows a trusted device list from its JSON text through expiry, the size limit, the cache and
// removal, with the clock held at this moment. Storing a list drops expired entries, writes the
// rest as JSON, protects that text and places it in the second record; reading goes the other way
// and keeps the result in a cache. Cases check both ends: get_trusted_devices() for the cached
// view and stored_list() for the file. Helpers that replace the whole record leave the cache
// alone, which shows when it is filled.
constexpr int64_t kNow = 1'766'000'000'000;  // ms

class TrustedDevicesTest : public config2_test::StoreTest {
 protected:
  // The clock takes nanoseconds, so kNow is multiplied by a million. The product, 1.766e18, still
  // fits a signed 64-bit number, whose limit is about 9.22e18.
  TrustedDevicesTest() { platform::override_clock_ns(kNow * 1'000'000); }
  ~TrustedDevicesTest() override { platform::override_clock_ns(std::nullopt); }
  static TrustedDevice dev(Bytes hwid, int64_t time, std::string id = "100") {
    return TrustedDevice{std::move(hwid), time, std::move(id), "n", "p"};
  }
  // The list as the file holds it, read back the way the next start would.
  std::vector<TrustedDevice> stored_list() {
    auto opened = decrypt_str_or_original(load_config2().trusted_devices);
    EXPECT_TRUE(opened.opened);
    // Text that does not parse becomes an empty list, so a case that expects an empty list cannot
    // tell the two apart from this result.
    return parse_trusted_devices_json(opened.text).value_or(std::vector<TrustedDevice>{});
  }
  void store_raw(const std::string& text) {
    Config2 c = get_config2();
    // Goes round set_trusted_devices() on purpose: the text is put into the record as given, with
    // no pruning, size check or change to the cached list.
    c.trusted_devices = text;
    set_config2(c);
  }
};

}  // namespace

TEST(TrustedDeviceJson, WrittenCompactInFieldOrder) {
  EXPECT_EQ(trusted_devices_to_json({}), "[]");
  // Shows the edges of the format: bytes written as numbers up to 255, an empty identifier, a
  // negative time, escapes for quote, backslash and line break, and "é" left as it is.
  EXPECT_EQ(trusted_devices_to_json({{{1, 2, 255}, 1000, "100", "n", "p"}, {{}, -5, "a\"\\\n", "é", ""}}),
            "[{\"hwid\":[1,2,255],\"time\":1000,\"id\":\"100\",\"name\":\"n\",\"platform\":\"p\"},"
            "{\"hwid\":[],\"time\":-5,\"id\":\"a\\\"\\\\\\n\",\"name\":\"é\",\"platform\":\"\"}]");
}

TEST(TrustedDeviceJson, ReadingRules) {
  const std::string one = R"({"hwid":[1,2],"time":1000,"id":"100","name":"n","platform":"p"})";
  const TrustedDevice expected{{1, 2}, 1000, "100", "n", "p"};
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::vector<TrustedDevice> devices;
  };
  // A device may be an object, with its members in any order, or an array of exactly five values
  // in field order. An object may carry extra members, but a missing or repeated one is refused.
  std::vector<Case> cases = {
      {"object", "[" + one + "]", true, {expected}},
      {"white space", " [ " + one + " ,\n" + one + " ] \n", true, {expected, expected}},
      {"members in another order, extra skipped",
       R"([{"platform":"p","x":{"y":[1]},"name":"n","id":"100","time":1000,"hwid":[1,2]}])", true, {expected}},
      {"array form", R"([[[1,2],1000,"100","n","p"]])", true, {expected}},
      {"hwid as a string", R"([["ab",1000,"100","n","p"]])", true, {{{0x61, 0x62}, 1000, "100", "n", "p"}}},
      {"empty", "[]", true, {}},
      {"time at the 64-bit limits", R"([[[],9223372036854775807,"","",""],[[],-9223372036854775808,"","",""]])",
       true, {{{}, INT64_MAX, "", "", ""}, {{}, INT64_MIN, "", "", ""}}},
      {"missing platform", R"([{"hwid":[1],"time":1,"id":"","name":""}])", false, {}},
      {"member twice", R"([{"hwid":[1],"hwid":[1],"time":1,"id":"","name":"","platform":""}])", false, {}},
      {"array of four", R"([[[1],1,"",""]])", false, {}},
      {"array of six", R"([[[1],1,"","","",""]])", false, {}},
      {"hwid byte 256", R"([[[256],1,"","",""]])", false, {}},
      {"hwid byte -1", R"([[[-1],1,"","",""]])", false, {}},
      {"time beyond 64 bits", R"([[[1],9223372036854775808,"","",""]])", false, {}},
      {"time as a real", R"([[[1],1.0,"","",""]])", false, {}},
      {"name as a number", R"([[[1],1,"",5,""]])", false, {}},
      {"text after the list", "[]x", false, {}},
      {"not a list", one, false, {}},
      {"one bad element spoils the list", "[" + one + ",1]", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parse_trusted_devices_json(c.text);
    // Stops the case on a mismatch, so the list below is only read when there is one.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.devices);
    }
  }
}

TEST(TrustedDeviceExpiry, BoundaryWithoutOverflow) {
  // The lifetime is 90 days, or 7,776,000,000 ms. A device expires when its age is greater than
  // this, not when it is equal.
  const int64_t life = kTrustedDeviceLifetimeMs;
  struct Case {
    int64_t time, now;
    bool expired;
  };
  std::vector<Case> cases = {
      {kNow - life, kNow, false},       // exactly 90 days old stays
      {kNow - life - 1, kNow, true},    // a millisecond older goes
      {kNow + 1, kNow, false},          // future
      {INT64_MAX, kNow, false},         // would overflow time + 90 days
      {INT64_MIN, kNow, true},
      {INT64_MIN, 0, true},
      {-life, 0, false},
      {-life - 1, 0, true},
  };
  // The extreme times rule out simple arithmetic: INT64_MAX plus the lifetime overflows, and so
  // does kNow minus INT64_MIN. The answer must be right at both ends without forming either value.
  for (const auto& c : cases) {
    EXPECT_EQ(trusted_device_expired(c.time, c.now), c.expired) << c.time << " at " << c.now;
  }
}

TEST_F(TrustedDevicesTest, StoreDropsExpiredAndKeepsOrder) {
  const int64_t life = kTrustedDeviceLifetimeMs;
  // The third device is one millisecond too old and is the only one dropped. The two with
  // identifier {3} both stay, since storing does not merge duplicates, and the others keep their
  // order.
  set_trusted_devices({dev({3}, kNow + 5), dev({1}, kNow - life), dev({2}, kNow - life - 1), dev({3}, INT64_MAX)});
  std::vector<TrustedDevice> expected = {dev({3}, kNow + 5), dev({1}, kNow - life), dev({3}, INT64_MAX)};
  EXPECT_EQ(get_trusted_devices(), expected);
  EXPECT_EQ(stored_list(), expected);
  EXPECT_EQ(get_trusted_devices_json(), trusted_devices_to_json(expected));
  // The record holds the list protected, in memory as in the file.
  std::string held = get_config2().trusted_devices;
  EXPECT_EQ(held.substr(0, 2), "00");
  EXPECT_NE(read(file2()).find("trusted_devices = '" + held + "'"), std::string::npos);
}

TEST_F(TrustedDevicesTest, LoadedListIsPrunedAndStoredAgain) {
  const int64_t life = kTrustedDeviceLifetimeMs;
  std::vector<TrustedDevice> list = {dev({1}, kNow), dev({2}, kNow - life - 1)};
  // Protects a list that still holds an expired device. set_trusted_devices() would have removed
  // that entry before it reached the file.
  store_raw(encrypt_str_or_original(trusted_devices_to_json(list), kTrustedDevicesMaxBytes));
  ino_t before = inode(file2());
  EXPECT_EQ(get_trusted_devices(), std::vector<TrustedDevice>{dev({1}, kNow)});
  // A getter that prunes also stores, so a mere read replaces the file here.
  EXPECT_NE(inode(file2()), before);
  EXPECT_EQ(stored_list(), std::vector<TrustedDevice>{dev({1}, kNow)});
}

TEST_F(TrustedDevicesTest, SizeLimitIsExactlyOneMebibyte) {
  auto sized = [](size_t bytes) {
    TrustedDevice d = dev({}, kNow, "");
    d.name.clear();
    // Measures the JSON with an empty name. Each 'a' then adds exactly one byte, so a name of
    // bytes - base characters gives text of exactly the wanted size.
    size_t base = trusted_devices_to_json({d}).size();
    d.name.assign(bytes - base, 'a');
    return std::vector<TrustedDevice>{d};
  };
  auto ok = sized(kTrustedDevicesMaxBytes);
  ASSERT_EQ(trusted_devices_to_json(ok).size(), 1048576u);
  set_trusted_devices(ok);
  EXPECT_EQ(get_trusted_devices(), ok);
  EXPECT_EQ(stored_list(), ok);

  // Kept to show that the refused list, one byte over 1048576, changes neither the file nor the
  // cached list.
  std::string file_before = read(file2());
  log.take();
  auto big = sized(kTrustedDevicesMaxBytes + 1);
  set_trusted_devices(big);
  EXPECT_TRUE(log.contains("Trusted devices too large: 1048577"));
  EXPECT_EQ(read(file2()), file_before);
  EXPECT_EQ(get_trusted_devices(), ok);
}

TEST_F(TrustedDevicesTest, UnopenableTextIsReadAgainEachTime) {
  // This text cannot be opened as protected text, which is a different failure from text that
  // opens but holds bad JSON, as in the next case.
  store_raw("not protected");
  EXPECT_TRUE(get_trusted_devices().empty());
  // Not cached: a list that arrives with a whole-record replacement is seen next.
  std::vector<TrustedDevice> list = {dev({9}, kNow)};
  store_raw(encrypt_str_or_original(trusted_devices_to_json(list), kTrustedDevicesMaxBytes));
  EXPECT_EQ(get_trusted_devices(), list);
}

TEST_F(TrustedDevicesTest, OpenedButInvalidTextIsCachedAsEmpty) {
  // The text opens, but its device lacks four members, so the list is invalid. The empty result
  // counts as loaded, and a later replacement of the record is not looked at.
  store_raw(encrypt_str_or_original(R"([{"hwid":[1]}])", kTrustedDevicesMaxBytes));
  EXPECT_TRUE(get_trusted_devices().empty());
  store_raw(encrypt_str_or_original(trusted_devices_to_json({dev({9}, kNow)}), kTrustedDevicesMaxBytes));
  EXPECT_TRUE(get_trusted_devices().empty());  // the cache is loaded and left alone
}

TEST_F(TrustedDevicesTest, RemovalByHardwareIdentifier) {
  set_trusted_devices({dev({1, 2}, kNow, "a"), dev({3}, kNow, "b"), dev({1, 2}, kNow, "c"), dev({4}, kNow, "d")});
  // Identifiers match as a whole: {1, 2} removes both of its entries, while {1} matches nothing
  // although it begins the same way.
  remove_trusted_devices({{1, 2}, {4}, {1}});
  EXPECT_EQ(get_trusted_devices(), std::vector<TrustedDevice>{dev({3}, kNow, "b")});
  EXPECT_EQ(stored_list(), std::vector<TrustedDevice>{dev({3}, kNow, "b")});

  // Nothing matches: still stored, and entries that expired meanwhile go.
  platform::override_clock_ns((kNow + kTrustedDeviceLifetimeMs + 1) * 1'000'000);
  // The clock has moved to one millisecond past the lifetime of the remaining device, which was
  // stamped kNow, so the removal that matches nothing still has an entry to drop.
  ino_t before = inode(file2());
  remove_trusted_devices({{7}});
  EXPECT_NE(inode(file2()), before);
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_TRUE(stored_list().empty());
  EXPECT_EQ(get_trusted_devices_json(), "[]");
}
