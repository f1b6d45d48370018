// Configuration records inside SyncConfig (strict member types) and the proxy record.
#include <gtest/gtest.h>

#include "qzx_common/config/socks_json.h"
#include "rows.h"

namespace {

using ipc_rows::check_content_rows;

// What a record with all defaults looks like when written. There is no "id" member: an empty id is
// left out, while the other empty members are kept.
const std::string kEmptyConfig =
    R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})";
// Here every member is written even when unset, and a missing proxy appears as null.
const std::string kEmptyConfig2 =
    R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}})";
const std::string kEmptyPair = "[" + kEmptyConfig + "," + kEmptyConfig2 + "]";

// Puts the id in front by dropping the opening brace of the empty record and writing a new one:
// "123" gives {"id":"123","enc_id":"", and so on. The id is not escaped, so it must not contain
// quotes or backslashes.
std::string with_id(const std::string& id) {
  return R"({"id":")" + id + R"(",)" + kEmptyConfig.substr(1);
}
TEST(IpcConfigRecords, PayloadShape) {
  // Each row pairs an input with the text expected after reading and writing it again; an empty
  // string means that the input must be refused. The payload is null or exactly two records, and a
  // record may be an object or an array, so [[],[]] gives two default records. A null in place of
  // a record is refused.
  check_content_rows("SyncConfig", {
      {"null", "null"},
      {"[{},{}]", kEmptyPair},
      {"[[],[]]", kEmptyPair},
      {"[]", ""},
      {"[{}]", ""},
      {"[{},{},{}]", ""},
      {"[{},{},]", ""},
      {"[{},]", ""},
      {"{}", ""},
      {"\"x\"", ""},
      {"[null,{}]", ""},
      {"[1,{}]", ""},
  });
}

TEST(IpcConfigRecords, ConfigMembers) {
  // Varies the first record only; the second is always {} and has to come back with its defaults.
  auto pair = [](const std::string& config) { return "[" + config + ",{}]"; };
  auto out = [](const std::string& config) { return "[" + config + "," + kEmptyConfig2 + "]"; };
  const std::string full =
      R"({"id":"1","enc_id":"e","password":"p","salt":"s","key_pair":[[1,2],[3]],"key_confirmed":true,"keys_confirmed":{"k":true}})";
  // In array form values are taken by position and may stop early, as in ["123"], but an eighth is
  // refused even if it is null. Unknown names are skipped with all they contain. A repeated member
  // is an error even with equal values, while a repeated key inside keys_confirmed keeps the last
  // one. The key pair needs exactly two lists, of any length, with numbers that fit a byte, so 256
  // is refused.
  check_content_rows("SyncConfig", {
      {pair(full), out(full)},
      {pair(R"({"keys_confirmed":{"k":true},"key_confirmed":true,"key_pair":[[1,2],[3]],"salt":"s","password":"p","enc_id":"e","id":"1"})"), out(full)},
      {pair(R"(["1","e","p","s",[[1,2],[3]],true,{"k":true}])"), out(full)},
      {pair(R"(["1","e","p","s",[[1,2],[3]],true,{"k":true},null])"), ""},
      {pair(R"(["123"])"), out(with_id("123"))},
      {pair(R"({"id":"123","x":[[{"y":[1,{}]}]]})"), out(with_id("123"))},
      {pair(R"({"id":"1","id":"2"})"), ""},
      {pair(R"({"id":"1","id":"1"})"), ""},
      {pair(R"({"id":5})"), ""},
      {pair(R"({"id":null})"), ""},
      {pair(R"({"id":[]})"), ""},
      {pair(R"({"key_pair":[[1,2,3]]})"), ""},
      {pair(R"({"key_pair":[[],[],[]]})"), ""},
      {pair(R"({"key_pair":[[256],[]]})"), ""},
      {pair(R"({"key_pair":["ab",[]]})"), ""},
      {pair(R"({"key_pair":[[],[]]})"), out(kEmptyConfig)},
      {pair(R"({"key_confirmed":"true"})"), ""},
      {pair(R"({"key_confirmed":1})"), ""},
      {pair(R"({"keys_confirmed":{"k":true,"k":false}})"),
       out(R"({"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{"k":false}})")},
      {pair(R"({"keys_confirmed":{"k":1}})"), ""},
      {pair(R"({"keys_confirmed":[]})"), ""},
  });
}

TEST(IpcConfigRecords, Config2Members) {
  // The mirror image of the test above: the first record stays at its defaults and the second
  // varies.
  auto pair = [](const std::string& config2) { return "[{}," + config2 + "]"; };
  auto out = [](const std::string& config2) { return "[" + kEmptyConfig + "," + config2 + "]"; };
  // Uses the lowest and highest signed 32-bit values, to show that both ends survive the round
  // trip; 2147483648 in the rows below is the first one too large.
  const std::string full =
      R"({"rendezvous_server":"r","nat_type":-2147483648,"serial":2147483647,"unlock_pin":"1","trusted_devices":"t","socks":{"proxy":"h","username":"u","password":"p"},"options":{"a":"1"}})";
  // An empty object or array for socks gives a proxy record with empty strings, which is kept
  // apart from null, meaning no proxy.
  const std::string empty_socks =
      R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":{"proxy":"","username":"","password":""},"options":{}})";
  // Integers are strict: 1.0 and "3" are refused although their value would fit. As in the first
  // record, a repeated option keeps its last value but a repeated member is refused.
  check_content_rows("SyncConfig", {
      {pair(full), out(full)},
      {pair(R"(["r",-2147483648,2147483647,"1","t",{"proxy":"h","username":"u","password":"p"},{"a":"1"}])"), out(full)},
      {pair(R"({"nat_type":2147483648})"), ""},
      {pair(R"({"nat_type":1.0})"), ""},
      {pair(R"({"serial":"3"})"), ""},
      {pair(R"({"socks":null})"), out(kEmptyConfig2)},
      {pair(R"({"socks":{}})"), out(empty_socks)},
      {pair(R"({"socks":[]})"), out(empty_socks)},
      {pair(R"({"socks":5})"), ""},
      {pair(R"({"socks":"h"})"), ""},
      {pair(R"({"options":{"a":"1","a":"2"}})"),
       out(R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{"a":"2"}})")},
      {pair(R"({"options":{"a":1}})"), ""},
      {pair(R"({"options":5})"), ""},
      {pair(R"({"unknown":{"deep":[1,[2,[3]]]},"serial":4})"),
       out(R"({"rendezvous_server":"","nat_type":0,"serial":4,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}})")},
      {pair(R"({"serial":1,"serial":1})"), ""},
  });
}

TEST(IpcConfigRecords, ProxyRecord) {
  const std::string hup = R"({"proxy":"h","username":"u","password":"p"})";
  const std::string h = R"({"proxy":"h","username":"","password":""})";
  // This reader is more lenient than the one for the configuration records: a number, boolean or
  // null where a string belongs is read as an empty string, so username 5 becomes "". Lists and
  // objects in that place are still refused, and so are repeated members and a fourth array value.
  check_content_rows("Socks", {
      {hup, hup},
      {R"({"password":"p","username":"u","proxy":"h"})", hup},
      {R"({"proxy":"h","username":5})", h},
      {R"({"proxy":"h","username":true,"password":null})", h},
      {R"({"proxy":"h","x":[1,{}]})", h},
      {R"({"proxy":"h","proxy":"h"})", ""},
      {R"({"proxy":"h","username":[]})", ""},
      {R"({"proxy":"h","username":{}})", ""},
      {R"(["h"])", h},
      {R"(["h","u","p"])", hup},
      {R"(["h",1,null])", h},
      {R"(["h","u","p","x"])", ""},
      {R"("h")", ""},
      {R"(5)", ""},
      {"null", "null"},
  });
  // The payload is null or exactly two values, a proxy record or null followed by a string. The
  // leniency does not extend to that string, so [null,1] is refused. A proxy given as an array is
  // written back as an object.
  check_content_rows("SocksWs", {
      {R"([null,"Y"])", R"([null,"Y"])"},
      {R"([["h"],"N"])", R"([)" + h + R"(,"N"])"},
      {R"([null])", ""},
      {R"([null,"Y",1])", ""},
      {R"([null,1])", ""},
      {"null", "null"},
  });
}

TEST(IpcConfigRecords, ProxyRecordOutsideMessages) {
  using qzx::config::parse_socks_json;
  using qzx::config::socks_to_json;
  auto rec = parse_socks_json(R"( {"proxy":"socks5://h:1","username":"u","password":"p\"w"} )");
  // The result is nested: the outer level is empty when the text cannot be parsed, the inner one
  // when the text is a valid null. Both have to be asserted before the record is read.
  ASSERT_TRUE(rec.has_value());
  ASSERT_TRUE(rec->has_value());
  EXPECT_EQ((*rec)->password, "p\"w");
  // The surrounding spaces are gone and the quote in the password is escaped again.
  EXPECT_EQ(socks_to_json(*rec), R"({"proxy":"socks5://h:1","username":"u","password":"p\"w"})");
  auto none = parse_socks_json("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(socks_to_json(std::nullopt), "null");
  // Spaces around the value are accepted, other text after it is not.
  EXPECT_FALSE(parse_socks_json(R"({"proxy":"h"} x)").has_value());
  // Empty text is a parse failure and is not taken as "no proxy".
  EXPECT_FALSE(parse_socks_json("").has_value());
}

}  // namespace
