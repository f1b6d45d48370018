// Whiteboard events with the float layout, and the portable-service sub-message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "qzx_common/json/writer.h"
#include "rows.h"

namespace {

using ipc_rows::check_content_rows;
using ipc_rows::check_rows;

// Gives the writer an empty string, so the result is the text of this one number. The round trip
// test also uses it to name the value that failed.
std::string f32(float v) {
  std::string out;
  qzx::json::write_f32(out, v);
  return out;
}

// Pins the exact text of floats, since peers and the expected strings in this file depend on the
// layout as well as on the value.
TEST(IpcWhiteboard, FloatLayout) {
  struct Case {
    float v;
    const char* text;
  };
  // Both infinities, like NaN, have no JSON number and are expected as null.
  const float inf = std::numeric_limits<float>::infinity();
  // Whole values keep a ".0". Plain decimals reach down to 0.000001 and up to 1000000000000.0 in
  // these cases, while 1e-7 and 1e13 switch to an exponent. Digits are the shortest that identify
  // the float: 1e12f is really 999999995904, yet it is written as 1000000000000.0. Negative zero
  // keeps its sign. The extremes are here too: the largest float, the smallest normal one and the
  // smallest subnormal one, 1e-45.
  const Case cases[] = {
      {1.0f, "1.0"},          {25.0f, "25.0"},         {12.5f, "12.5"},
      {0.1f, "0.1"},          {0.001234f, "0.001234"}, {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},    {1e-7f, "1e-7"},         {1.5e-7f, "1.5e-7"},
      {1e20f, "1e20"},        {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
      {1.234567e13f, "1.234567e13"}, {1.234568e15f, "1.234568e15"}, {123.25f, "123.25"},
      {0.5f, "0.5"},          {0.0f, "0.0"},           {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},        {-1e-7f, "-1e-7"},       {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},      {16777216.0f, "16777216.0"}, {1.1754944e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {inf, "null"}, {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

// Any finite float written and read back is the same float, bit for bit.
TEST(IpcWhiteboard, FloatRoundTrip) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    // Drawing raw 32-bit patterns, rather than numbers from a range, reaches tiny, huge, subnormal
    // and negative floats alike.
    uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN and infinity are written as null, and a Cursor whose x is null is dropped on reading, so
    // they cannot make the round trip.
    if (!std::isfinite(v)) continue;
    // Uses v for x and -v for y, so both signs of the number pass through the writer and reader; x
    // is the one compared below.
    ipc_wire::Data d =
        ipc_wire::data::Whiteboard{"w", ipc_wire::whiteboard::Cursor{v, -v, 0, 0, ""}};
    auto back = ipc_wire::decode_data(ipc_wire::encode_data(d));
    ASSERT_TRUE(back.has_value()) << f32(v);
    // Unwraps two variants, the message and then its event. std::get throws if either holds
    // another type, which fails the test.
    const auto& c =
        std::get<ipc_wire::whiteboard::Cursor>(std::get<ipc_wire::data::Whiteboard>(*back).event);
    uint32_t got;
    // Compares bit patterns because == treats 0.0 and -0.0 as equal and would hide a lost sign.
    std::memcpy(&got, &c.x, sizeof got);
    ASSERT_EQ(got, bits) << f32(v);
  }
}

// An event is the second element of a two-element array whose first must be a string. Clear and
// Exit follow the rule for variants without content: absent or null in an object, an explicit null
// in an array.
TEST(IpcWhiteboard, Events) {
  // The written Cursor repeats its tag inside the content, and integers given for x and y come out
  // as 1.0 and 2.0.
  const std::string cursor =
      R"(["a",{"t":"Cursor","c":{"t":"Cursor","x":1.0,"y":2.0,"argb":255,"btns":0,"text":"a"}}])";
  // The inner "t" is not needed on reading, and even 7 is accepted there. Cursor content may also
  // be an array of exactly five values in field order. x and y take integers or decimals, but argb
  // must be an integer from 0 to 4294967295, so 1.0 fails. Numbers too small for a float become
  // zero with their sign kept: -1e-400 gives -0.0. 0.30000001192092896 lands on the same float as
  // 0.3 and is written as 0.3.
  check_content_rows("Whiteboard", {
      {R"(["a",{"t":"Clear"}])", R"(["a",{"t":"Clear"}])"},
      {R"(["a",{"t":"Clear","c":null}])", R"(["a",{"t":"Clear"}])"},
      {R"(["a",{"c":null,"t":"Clear"}])", R"(["a",{"t":"Clear"}])"},
      {R"(["a",["Clear",null]])", R"(["a",{"t":"Clear"}])"},
      {R"(["a",["Clear"]])", ""},
      {R"(["a",{"t":"Clear","c":{}}])", ""},
      {R"(["a",{"t":"Exit"}])", R"(["a",{"t":"Exit"}])"},
      {R"(["a",{"t":"exit"}])", ""},
      {R"(["a",{"t":"Cursor"}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"y":2,"argb":255,"btns":0,"text":"a"}}])", cursor},
      {R"(["a",{"t":"Cursor","c":{"t":7,"text":"a","btns":0,"argb":255,"y":2,"x":1}}])", cursor},
      {R"(["a",{"t":"Cursor","c":[1,2.0,255,0,"a"]}])", cursor},
      {R"(["a",{"t":"Cursor","c":[1.5,2,255,0,"a"]}])",
       R"(["a",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":2.0,"argb":255,"btns":0,"text":"a"}}])"},
      {R"(["a",{"t":"Cursor","c":[1.5,2,255,0]}])", ""},
      {R"(["a",{"t":"Cursor","c":[1.5,2,255,0,"a",1]}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"y":2,"argb":-1,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"y":2,"argb":4294967296,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"y":2,"argb":1.0,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":null,"y":2,"argb":1,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":"1","y":2,"argb":1,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"y":2,"argb":1,"btns":0}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1,"x":1,"y":2,"argb":1,"btns":0,"text":"a"}}])", ""},
      {R"(["a",{"t":"Cursor","c":{"x":1e-400,"y":-1e-400,"argb":1,"btns":0,"text":""}}])",
       R"(["a",{"t":"Cursor","c":{"t":"Cursor","x":0.0,"y":-0.0,"argb":1,"btns":0,"text":""}}])"},
      {R"(["a",{"t":"Cursor","c":{"x":3.4028235e38,"y":0.30000001192092896,"argb":1,"btns":0,"text":""}}])",
       R"(["a",{"t":"Cursor","c":{"t":"Cursor","x":3.4028235e38,"y":0.3,"argb":1,"btns":0,"text":""}}])"},
      // Beyond the float range: infinite, written as null.
      {R"(["a",{"t":"Cursor","c":{"x":3.5e38,"y":0,"argb":1,"btns":0,"text":""}}])",
       R"(["a",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":0.0,"argb":1,"btns":0,"text":""}}])"},
      {R"(["a"])", ""},
      {R"(["a",{"t":"Clear"},1])", ""},
      {R"({"t":"Clear"})", ""},
      {R"([1,{"t":"Clear"}])", ""},
  });
  // With the content first, index 0 selects Cursor and works together with the array form of its
  // fields, so [1,2,3,4,"x"] fills x, y, argb, btns and text. Index 3 is refused there, and index
  // 1 is refused once the outer tag comes first.
  check_rows({
      {R"({"c":["a",[0,[1,2,3,4,"x"]]],"t":"Whiteboard"})",
       R"({"t":"Whiteboard","c":["a",{"t":"Cursor","c":{"t":"Cursor","x":1.0,"y":2.0,"argb":3,"btns":4,"text":"x"}}]})"},
      {R"({"c":["a",[3,null]],"t":"Whiteboard"})", ""},
      {R"({"t":"Whiteboard","c":["a",[1,null]]})", ""},
  });
}

// Mixes variants with no content, optional content and required content, which differ in what a
// missing "c" means.
TEST(IpcPortableService, Variants) {
  // Ping may leave "c" out and is written without it. ConnCount may leave it out too, but is
  // written with an explicit null. Key must have it. Mouse is an array of exactly six values,
  // where -1 passes in the second place but -7 fails in the fourth; Pointer needs two. Byte arrays
  // refuse 256.
  check_content_rows("DataPortableService", {
      {R"({"t":"Ping"})", R"({"t":"Ping"})"},
      {R"({"c":null,"t":"Ping"})", R"({"t":"Ping"})"},
      {R"({"t":"Ping","c":null})", R"({"t":"Ping"})"},
      {R"({"t":"Ping","c":0})", ""},
      {R"({"t":"ConnCount"})", R"({"t":"ConnCount","c":null})"},
      {R"({"t":"ConnCount","c":null})", R"({"t":"ConnCount","c":null})"},
      {R"({"t":"ConnCount","c":18446744073709551615})", R"({"t":"ConnCount","c":18446744073709551615})"},
      {R"({"t":"ConnCount","c":-1})", ""},
      {R"({"t":"Key"})", ""},
      {R"({"t":"Key","c":[9]})", R"({"t":"Key","c":[9]})"},
      {R"({"t":{"WillClose":null}})", R"({"t":"WillClose"})"},
      {R"({"t":"willclose"})", ""},
      {R"(["Pong",null])", R"({"t":"Pong"})"},
      {R"(["Pong"])", ""},
      {R"([])", ""},
      {R"({"t":"Mouse","c":[[1,2,3],-1,"abc",7,true,false]})", R"({"t":"Mouse","c":[[1,2,3],-1,"abc",7,true,false]})"},
      {R"({"t":"Mouse","c":[[1,2,3],-1,"abc",7,true]})", ""},
      {R"({"t":"Mouse","c":[[1,2,3],-1,"abc",7,true,false,1]})", ""},
      {R"({"t":"Mouse","c":[[1,2,3],-1,"abc",-7,true,false]})", ""},
      {R"({"t":"Pointer","c":[[4,5],3]})", R"({"t":"Pointer","c":[[4,5],3]})"},
      {R"({"t":"Pointer","c":[[256],0]})", ""},
      {R"({"t":"Pointer","c":[[4,5]]})", ""},
      {R"({"t":"CmShowElevation","c":true})", R"({"t":"CmShowElevation","c":true})"},
      {R"({"t":"CmShowElevation","c":"true"})", ""},
      {R"({"t":"RequestStart"})", R"({"t":"RequestStart"})"},
      {R"({"c":null})", ""},
      {R"("Ping")", ""},
  });
  // Index 0 stands for Ping when the content comes first, 9 is refused, and {"Ping":{}} is
  // likewise accepted in that order alone.
  check_rows({
      {R"({"c":[0,null],"t":"DataPortableService"})", R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {R"({"c":[9,null],"t":"DataPortableService"})", ""},
      {R"({"t":"DataPortableService","c":[0,null]})", ""},
      {R"({"c":{"t":{"Ping":{}}},"t":"DataPortableService"})", R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {R"({"t":"DataPortableService","c":{"t":{"Ping":{}}}})", ""},
  });
}

}  // namespace
