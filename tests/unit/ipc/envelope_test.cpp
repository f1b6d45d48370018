// The Data envelope: object and array forms, tag forms, content presence, scalar ranges,
// trailing text and nesting depth. Each row: frame in, canonical re-encoding out (or drop).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc_wire/data.h"
#include "qzx_common/json/reader.h"

namespace {

using ipc_wire::decode_data;
using ipc_wire::encode_data;

// Gives a frame and the text expected after decoding and encoding it again. Input that differs
// only in member order, spacing, escapes or skipped members thus ends in the same canonical text,
// and check_rows applies the rule to each table below.
struct Row {
  std::string in;
  std::string out;  // empty: the frame is dropped
};

// A row that is wrongly dropped ends its table through ASSERT_TRUE, while a wrongly accepted one
// is recorded and the loop goes on.
void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    auto d = decode_data(row.in);
    if (row.out.empty()) {
      // The streamed message is evaluated only when the expectation fails, which means that d
      // holds a value, so the dereference is valid.
      EXPECT_FALSE(d.has_value()) << "accepted: " << row.in << " -> " << encode_data(*d);
    } else {
      ASSERT_TRUE(d.has_value()) << "dropped: " << row.in;
      EXPECT_EQ(encode_data(*d), row.out) << "for " << row.in;
    }
  }
}

// An object may omit "c" when the content is empty or optional, but the array form needs exactly
// two elements, so ["Close"] and ["Options"] are both dropped. Unknown members are skipped yet
// must still be valid JSON: nul in one drops the frame. A repeated "t" or "c" is refused. A tag
// may also be an object with one entry, {"Close":null}, but only as the member "t", not as the
// first array element.
TEST(IpcEnvelope, ObjectAndArrayForms) {
  check_rows({
      {R"({"t":"Close"})", R"({"t":"Close"})"},
      {R"({"t":"Close","c":null})", R"({"t":"Close"})"},
      {R"({"c":null,"t":"Close"})", R"({"t":"Close"})"},
      {R"(["Close",null])", R"({"t":"Close"})"},
      {R"(["Close"])", ""},
      {R"([])", ""},
      {R"(["Close",null,null])", ""},
      {R"(["Close",null,])", ""},
      {R"(["Close",null)", ""},
      {R"({"t":"Close","c":{}})", ""},
      {R"({"t":"Close","c":0})", ""},
      {R"({"t":"Options"})", R"({"t":"Options","c":null})"},
      {R"({"t":"Options","c":null})", R"({"t":"Options","c":null})"},
      {R"({"c":null,"t":"Options"})", R"({"t":"Options","c":null})"},
      {R"(["Options"])", ""},
      {R"({"t":"Options","c":{}})", R"({"t":"Options","c":{}})"},
      {R"({"t":"Theme"})", ""},
      {R"({"c":"dark"})", ""},
      {R"({})", ""},
      {R"({"t":"Theme","c":"dark","x":[1,{"y":null}]})", R"({"t":"Theme","c":"dark"})"},
      {R"({"x":[1,{"y":null}],"c":"dark","t":"Theme"})", R"({"t":"Theme","c":"dark"})"},
      {R"({"t":"Theme","c":"dark","x":[1,{"y":nul}]})", ""},
      {R"({"t":"Close","t":"Close"})", ""},
      {R"({"t":"Theme","c":"a","c":"b"})", ""},
      {R"({"c":"a","t":"Theme","c":"b"})", ""},
      {R"({"t":"close"})", ""},
      {R"({"t":{"Close":null}})", R"({"t":"Close"})"},
      {R"({"t":{"Close":null,"Test":null}})", ""},
      {R"({"t":{"Close":{}}})", ""},
      {R"({"t":{}})", ""},
      {R"({"t":7})", ""},
      {R"({"t":null})", ""},
      {R"([{"Close":null},null])", ""},
      {R"([7,null])", ""},
      {R"("Close")", ""},
      {R"(null)", ""},
      {R"({"t":"Close",})", ""},
      {R"({"t":"Close" "c":null})", ""},
      {R"({"t" "Close"})", ""},
      {R"({t:"Close"})", ""},
  });
}

// Space, tab, carriage return and line feed are accepted around tokens; form feed and vertical tab
// are not. After the value only such white space may follow, so two frames in one text are dropped
// as a whole. Malformed UTF-8 drops the frame instead of being replaced.
TEST(IpcEnvelope, WhiteSpaceAndTrailingText) {
  check_rows({
      {" \t\r\n{\"t\":\"Close\"} \n\t\r", R"({"t":"Close"})"},
      {"{ \"t\" : \"Theme\" , \"c\" : \"x\" }", R"({"t":"Theme","c":"x"})"},
      {R"({"t":"Close"}{"t":"Close"})", ""},
      {R"({"t":"Close"}x)", ""},
      {"{\"t\":\"Close\"}\f", ""},
      {"{\"t\":\"Close\"}\v", ""},
      {"", ""},
      {"   ", ""},
      {"\xff", ""},
      {"{\"t\":\"Theme\",\"c\":\"\xc3\"}", ""},
      {"{\"t\":\"Theme\",\"c\":\"\xed\xa0\x80\"}", ""},  // encoded surrogate
      {"{\"t\":\"Theme\",\"c\":\"\xe0\x80\xaf\"}", ""},  // overlong
      {"{\"t\":\"Theme\",\"c\":\"\xf4\x90\x80\x80\"}", ""},  // beyond U+10FFFF
      {"{\"t\":\"Theme\",\"c\":\"\xc3\xa9\xf0\x9f\x98\x80\"}",
       "{\"t\":\"Theme\",\"c\":\"\xc3\xa9\xf0\x9f\x98\x80\"}"},
      {std::string("{\"t\":\"Theme\",\"c\":\"a\0b\"}", 21), ""},  // raw NUL
  });
}

TEST(IpcEnvelope, StringEscapes) {
  check_rows({
      {R"({"t":"Theme","c":"\ud83d\ude00"})", "{\"t\":\"Theme\",\"c\":\"\xf0\x9f\x98\x80\"}"},
      {R"({"t":"Theme","c":"\udc00"})", ""},
      {R"({"t":"Theme","c":"\ud800"})", ""},
      {R"({"t":"Theme","c":"\ud800\u0041"})", ""},
      {R"({"t":"Theme","c":"\u00e9\/\"\\\b\f\n\r\t\u0001\u001f\u007f"})",
       "{\"t\":\"Theme\",\"c\":\"\xc3\xa9/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}"},
      {R"({"t":"Theme","c":"\u0000"})", R"({"t":"Theme","c":"\u0000"})"},
      {R"({"t":"Theme","c":"\x"})", ""},
      {R"({"t":"Theme","c":"\u12"})", ""},
      {R"({"t":"Theme","c":"\u12g4"})", ""},
      {"{\"t\":\"Theme\",\"c\":\"a\tb\"}", ""},  // raw control character
      {R"({"\u0074":"Close"})", R"({"t":"Close"})"},  // escaped member name
      {R"({"t":"\u0043lose"})", R"({"t":"Close"})"},
  });
}

// Rows sit on both sides of each limit: 4294967295 is a valid UserSid and 4294967296 is not. A
// number with a fraction or exponent is refused for an integer even if its value is whole, as with
// 1.0 and 1e3. Minus zero is accepted and comes out as 0.
TEST(IpcEnvelope, IntegerRanges) {
  check_rows({
      {R"({"t":"ClickTime","c":9223372036854775807})", R"({"t":"ClickTime","c":9223372036854775807})"},
      {R"({"t":"ClickTime","c":-9223372036854775808})", R"({"t":"ClickTime","c":-9223372036854775808})"},
      {R"({"t":"ClickTime","c":9223372036854775808})", ""},
      {R"({"t":"ClickTime","c":-9223372036854775809})", ""},
      {R"({"t":"ClickTime","c":1.0})", ""},
      {R"({"t":"ClickTime","c":1e3})", ""},
      {R"({"t":"ClickTime","c":"5"})", ""},
      {R"({"t":"ClickTime","c":01})", ""},
      {R"({"t":"ClickTime","c":+1})", ""},
      {R"({"t":"ClickTime","c":-})", ""},
      {R"({"t":"ClickTime","c":1.})", ""},
      {R"({"t":"ClickTime","c":-0})", R"({"t":"ClickTime","c":0})"},
      {R"({"t":"UserSid","c":4294967295})", R"({"t":"UserSid","c":4294967295})"},
      {R"({"t":"UserSid","c":4294967296})", ""},
      {R"({"t":"UserSid","c":-1})", ""},
      {R"({"t":"UserSid"})", R"({"t":"UserSid","c":null})"},
      {R"({"t":"NatType","c":-2147483648})", R"({"t":"NatType","c":-2147483648})"},
      {R"({"t":"NatType","c":2147483648})", ""},
      {R"({"t":"ControllingSessionCount","c":18446744073709551615})",
       R"({"t":"ControllingSessionCount","c":18446744073709551615})"},
      {R"({"t":"ControllingSessionCount","c":18446744073709551616})", ""},
      {R"({"t":"ControllingSessionCount","c":1e400})", ""},
      {R"({"t":"VideoConnCount","c":3})", R"({"t":"VideoConnCount","c":3})"},
      {R"({"t":"RawMessage","c":[0,255]})", R"({"t":"RawMessage","c":[0,255]})"},
      {R"({"t":"RawMessage","c":[]})", R"({"t":"RawMessage","c":[]})"},
      {R"({"t":"RawMessage","c":[256]})", ""},
      {R"({"t":"RawMessage","c":[-1]})", ""},
      {R"({"t":"RawMessage","c":"ab"})", ""},
      {R"({"t":"RawMessage","c":[1,]})", ""},
      {R"({"t":"RawMessage","c":[,1]})", ""},
      {R"({"t":"RawMessage","c":[1 2]})", ""},
  });
}

// Fixed-size arrays must have the exact length, and an optional second element must be given as
// null, not left out. A repeated key in a map keeps the last value, unlike a repeated "t" or "c".
// An entry of RemoveTrustedDevices may be a string, read as its bytes, so "ab" becomes [97,98];
// ConfirmedKey refuses the same shorthand. Numbers do not stand in for booleans.
TEST(IpcEnvelope, PairsMapsAndLists) {
  check_rows({
      {R"({"t":"Config","c":["id"]})", ""},
      {R"({"t":"Config","c":["id",null]})", R"({"t":"Config","c":["id",null]})"},
      {R"({"t":"Config","c":["id","v"]})", R"({"t":"Config","c":["id","v"]})"},
      {R"({"t":"Config","c":["id","v",1]})", ""},
      {R"({"t":"Config","c":null})", ""},
      {R"({"t":"RemoveTrustedDevices","c":[[1,2],"ab"]})",
       R"({"t":"RemoveTrustedDevices","c":[[1,2],[97,98]]})"},
      {R"({"t":"RemoveTrustedDevices","c":[]})", R"({"t":"RemoveTrustedDevices","c":[]})"},
      {R"({"t":"RemoveTrustedDevices","c":[1]})", ""},
      {R"({"t":"Options","c":{"a":"1","a":"2"}})", R"({"t":"Options","c":{"a":"2"}})"},
      {R"({"c":{"a":"1","a":"2"},"t":"Options"})", R"({"t":"Options","c":{"a":"2"}})"},
      {R"({"t":"Options","c":{"a":1}})", ""},
      {R"({"t":"Options","c":{"a":null}})", ""},
      {R"({"t":"Options","c":["a"]})", ""},
      {R"({"t":"OnlineStatus","c":[1,true]})", R"({"t":"OnlineStatus","c":[1,true]})"},
      {R"({"t":"OnlineStatus","c":[1]})", ""},
      {R"({"t":"OnlineStatus","c":[1,1]})", ""},
      {R"({"t":"ConfirmedKey","c":[[1],[2,3]]})", R"({"t":"ConfirmedKey","c":[[1],[2,3]]})"},
      {R"({"t":"ConfirmedKey","c":["a",[2]]})", ""},
      {R"({"t":"ConfirmedKey","c":[[1]]})", ""},
      {R"({"t":"FileTransferLog","c":["a","b"]})", R"({"t":"FileTransferLog","c":["a","b"]})"},
      {R"({"t":"FileTransferLog","c":["a"]})", ""},
      {R"({"t":"WaylandScreencastRestoreToken","c":["get",""]})",
       R"({"t":"WaylandScreencastRestoreToken","c":["get",""]})"},
      {R"({"t":"InstallOption","c":["a","b"]})", R"({"t":"InstallOption","c":["a","b"]})"},
      {R"({"t":"InstallOption"})", R"({"t":"InstallOption","c":null})"},
      {R"({"t":"ControlPermissionsRemoteModify","c":false})",
       R"({"t":"ControlPermissionsRemoteModify","c":false})"},
      {R"({"t":"ControlPermissionsRemoteModify","c":0})", ""},
      {R"({"t":"VoiceCallResponse","c":true})", R"({"t":"VoiceCallResponse","c":true})"},
      {R"({"t":"VoiceCallResponse","c":"true"})", ""},
      {R"({"t":"SystemInfo","c":"x"})", R"({"t":"SystemInfo","c":"x"})"},
      {R"({"t":"HwCodecConfig","c":1})", ""},
  });
}

// Member order matters here. With "t" first, the inner state needs a text tag; with "c" first, the
// content is held until the tag is known and read under looser rules. [1,null] then selects
// OffByPeer by index and {"OffUnknown":{}} is accepted, while index 3 is still refused.
TEST(IpcEnvelope, PrivacyModeStateTriple) {
  check_rows({
      {R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})",
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer","c":null},"x"]})",
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[5,["OffByPeer",null],"x"]})",
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[5,"OffByPeer","x"]})", ""},
      {R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"}]})", ""},
      {R"({"t":"PrivacyModeState","c":[5,[1,null],"x"]})", ""},
      {R"({"c":[5,[1,null],"x"],"t":"PrivacyModeState"})",
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})"},
      {R"({"c":[5,[3,null],"x"],"t":"PrivacyModeState"})", ""},
      {R"({"c":[5,{"t":{"OffUnknown":{}}},"x"],"t":"PrivacyModeState"})",
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffUnknown"},"x"]})"},
      {R"({"t":"PrivacyModeState","c":[5,{"t":{"OffUnknown":{}}},"x"]})", ""},
      {R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer","c":0},"x"]})", ""},
      {R"({"t":"PrivacyModeState","c":[5,{"c":null},"x"]})", ""},
  });
}

// Wraps inner in depth pairs of brackets, so nested(2, "1") gives [[1]]. The depth must not be
// negative, since the cast would turn it into a huge length.
std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

// One more array makes 128 levels and drops the frame, even inside a member that would be skipped.
// The last two rows go far past the limit, one of them never closed, and must end in a plain
// refusal instead of using up the stack.
TEST(IpcEnvelope, NestingLimit) {
  // The Data object counts as one level: 126 arrays inside a skipped member give 127 levels.
  check_rows({
      {R"({"t":"Close","x":)" + nested(126, "") + "}", R"({"t":"Close"})"},
      {R"({"t":"Close","x":)" + nested(127, "") + "}", ""},
      {R"({"c":null,"x":)" + nested(126, "1") + R"(,"t":"Close"})", R"({"t":"Close"})"},
      {R"({"x":)" + nested(100000, "") + "}", ""},
      {std::string(200000, '['), ""},
  });
}

// Content already parsed into a tree reads like content that came before its tag.
TEST(IpcEnvelope, ContentFromTree) {
  // The variant is the position of the tag in the Data list, so inserting or moving an alternative
  // there means renumbering these cases.
  struct Case {
    std::size_t variant;
    std::string content;
    std::string out;  // empty: refused
  };
  // Tags may be indices here: [1,"Alt"] reads as KeyDown. An empty object or array fills a config
  // with defaults, so [{},[]] is a full SyncConfig, but [{}] lacks its second half. The repeated
  // "text" can be refused only if the tree keeps both entries; Options then takes the last of its
  // two.
  const std::vector<Case> cases = {
      {22, R"([1,"Alt"])", R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {22, R"({"t":{"KeyUp":{}},"c":{"Tab":{}}})", R"({"t":"Keyboard","c":{"t":"KeyUp","c":"Tab"}})"},
      {22, R"([5,"Alt"])", ""},
      {11, R"({"a":"1","a":"2"})", R"({"t":"Options","c":{"a":"2"}})"},
      {1, R"({"text":"a","text":"b"})", ""},
      {18, "[{},[]]", R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})"},
      {18, "[{}]", ""},
      {7, "null", R"({"t":"Close"})"},
      {7, "{}", ""},
      {57, "null", ""},
  };
  for (const auto& c : cases) {
    auto d = ipc_wire::decode_data_content(c.variant, qzx::json::parse(c.content));
    // Puts the same content before its tag in a complete frame. Both routes must agree, on refusal
    // as well as on the value.
    auto frame = decode_data("{\"c\":" + c.content + ",\"t\":\"" +
                             std::string(ipc_wire::data_variant_name(c.variant)) + "\"}");
    if (c.out.empty()) {
      EXPECT_FALSE(d.has_value()) << c.content;
      EXPECT_FALSE(frame.has_value()) << c.content;
      // Neither result holds a value in a refused case, so the dereferences below must be skipped.
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.content;
    EXPECT_EQ(encode_data(*d), c.out);
    ASSERT_TRUE(frame.has_value()) << c.content;
    EXPECT_TRUE(*d == *frame) << c.content;
  }
}

}  // namespace
