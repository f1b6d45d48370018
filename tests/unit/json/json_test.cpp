// The JSON pull reader, tree reader, tree and writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"
#include "qzx_common/json/writer.h"

namespace {

namespace j = qzx::json;

// Parses and writes back; "" when refused.
std::string round(std::string_view text) {
  try {
    return j::to_string(j::parse(text));
  } catch (const j::Error&) {
    // An accepted value writes at least one character, so the empty string can only mean refusal.
    // An exception other than j::Error escapes and fails the test.
    return "";
  }
}

TEST(JsonTree, ParseAndWrite) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"( {"a" : [1, -2, 3.5, true, false, null, "x"]} )", R"({"a":[1,-2,3.5,true,false,null,"x"]})"},
      {R"({"k":1,"k":2,"a":{}})", R"({"k":1,"k":2,"a":{}})"},  // order and duplicates kept
      {R"([1e2,1E-2,-0.0,18446744073709551616])", R"([100.0,0.01,-0.0,18446744073709551616.0])"},
      {R"("\u00e9\ud83d\ude00\"\\\/")", "\"\xc3\xa9\xf0\x9f\x98\x80\\\"\\\\/\""},
      {R"([])", "[]"},
      {R"({})", "{}"},
      {"1 2", ""},
      {"[1,]", ""},
      {"{\"a\":1,}", ""},
      {"{\"a\" 1}", ""},
      {"{1:1}", ""},
      {"[01]", ""},
      {"[1.]", ""},
      {"[.5]", ""},
      {"[1e]", ""},
      {"[tru]", ""},
      {"[nulll]", ""},
      {"[NaN]", ""},
      {"[Infinity]", ""},
      {"[1e400]", ""},
      {"\"\\ud800\"", ""},
      {"\"\\udc00\"", ""},
      {"\"\t\"", ""},
      {"'a'", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(round(c.in), c.out) << c.in;
}

TEST(JsonTree, NumberKinds) {
  struct Case {
    std::string text;
    j::Number::Kind kind;
  };
  // The spelling and the range pick the kind together. Whole numbers without a sign are U64,
  // negative ones I64, and one step past either range gives Real. A fraction or exponent gives
  // Real even for a whole value such as 1e0.
  const std::vector<Case> cases = {
      {"0", j::Number::Kind::U64},
      {"18446744073709551615", j::Number::Kind::U64},
      {"18446744073709551616", j::Number::Kind::Real},
      {"-1", j::Number::Kind::I64},
      {"-9223372036854775808", j::Number::Kind::I64},
      {"-9223372036854775809", j::Number::Kind::Real},
      {"1.0", j::Number::Kind::Real},
      {"1e0", j::Number::Kind::Real},
  };
  for (const auto& c : cases) {
    j::Value v = j::parse(c.text);
    EXPECT_EQ(v.as_number().kind, c.kind) << c.text;
  }
  EXPECT_EQ(j::parse("-9223372036854775808").as_number().i, INT64_MIN);
  EXPECT_EQ(j::parse("1e-400").as_number().d, 0.0);  // underflow is zero, not an error
}

TEST(JsonTree, DepthLimit) {
  // nest(3) gives "[[[]]]". The depth must stay below the limit: with a limit of 10, nine levels
  // pass and ten throw.
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_NO_THROW(j::parse(nest(127)));
  EXPECT_THROW(j::parse(nest(128)), j::Error);
  EXPECT_NO_THROW(j::parse(nest(9), 10));
  EXPECT_THROW(j::parse(nest(10), 10), j::Error);
}

// One decoder over both readers sees the same values.
template <class R>
std::string walk(R& r) {
  std::string out;
  r.begin_object();
  std::string_view key;
  // Each pass must consume exactly one value after its key, or the next next_key would start in
  // the wrong place.
  while (r.next_key(key)) {
    out += std::string(key) + "=";
    if (key == "list") {
      r.begin_array();
      while (r.next_element()) out += std::to_string(j::read_i32(r)) + ",";
    } else if (key == "s") {
      out += r.read_string();
    } else if (key == "b") {
      out += r.read_bool() ? "T" : "F";
    } else {
      // Skipping takes the whole nested value, here {"deep":[[{}]]}, so the following key is "b".
      r.skip();
      out += "skipped";
    }
    out += ";";
  }
  r.finish();
  return out;
}

TEST(JsonReaders, TextAndTreeAgree) {
  const std::string text = R"({"list":[1,-2,3],"s":"a\nb","x":{"deep":[[{}]]},"b":true,"s":"again"})";
  j::Reader text_reader(text);
  j::Value tree = j::parse(text);
  j::TreeReader tree_reader(tree);
  // Both readers hand out the repeated key "s" twice, in document order, and the \n escape arrives
  // as a real line break.
  std::string expected = "list=1,-2,3,;s=a\nb;x=skipped;b=T;s=again;";
  EXPECT_EQ(walk(text_reader), expected);
  EXPECT_EQ(walk(tree_reader), expected);
}

TEST(JsonReaders, TypedReadErrors) {
  struct Case {
    std::string text;
    j::ErrorKind kind;
  };
  // 256 and -1 are integers outside the range of u8, hence InvalidValue. 1.0 is a real and so has
  // the wrong type despite its whole value. 1e999 doesn't fit a double and fails as a number
  // before its type matters.
  const std::vector<Case> cases = {
      {"256", j::ErrorKind::InvalidValue},
      {"-1", j::ErrorKind::InvalidValue},
      {"1.0", j::ErrorKind::InvalidType},
      {"\"1\"", j::ErrorKind::InvalidType},
      {"null", j::ErrorKind::InvalidType},
      {"1e999", j::ErrorKind::Malformed},
  };
  for (const auto& c : cases) {
    j::Reader r(c.text);
    try {
      j::read_u8(r);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const j::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
    }
  }
}

TEST(JsonWriter, EscapesAreMinimal) {
  std::string all;
  // Covers every ASCII character except NUL, from 1 to 0x7f.
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\xc3\xa9";
  std::string out;
  j::write_string(out, all);
  // Only the quote, the backslash and control characters are escaped.
  EXPECT_EQ(out.find("\\/"), std::string::npos);
  EXPECT_NE(out.find("\\u0001"), std::string::npos);
  EXPECT_NE(out.find("\\u001f"), std::string::npos);
  EXPECT_NE(out.find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos);
  EXPECT_NE(out.find('\x7f'), std::string::npos);
  // Another parser reads it back to the same text.
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), all);
  std::string fields;
  // The flag says whether the field is the first; with false a comma goes in front.
  j::write_u64_field(fields, true, "a", 18446744073709551615u);
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value can't be
  // spelled as one int literal.
  j::write_i32_field(fields, false, "b", -2147483647 - 1);
  EXPECT_EQ(fields, R"("a":18446744073709551615,"b":-2147483648)");
}

}  // namespace
