// Keyboard, mouse and control sub-messages, keys and buttons.
#include <gtest/gtest.h>

#include "rows.h"

namespace {

using ipc_rows::check_content_rows;
using ipc_rows::check_rows;

// The key is pasted in as raw JSON, so a named key brings its own quotes: "F10" with quotes gives
// {"t":"KeyDown","c":"F10"}, while a bare 5 gives a number that must be refused.
std::string key_down(const std::string& key) { return R"({"t":"KeyDown","c":)" + key + "}"; }

// A plain key may arrive as its name or as a one-key object holding null, and both are written as
// the name. Layout and Raw carry a value, so their bare names are dropped, as is an object with no
// key or with two.
TEST(IpcInput, Keys) {
  check_content_rows("Keyboard", {
      {key_down(R"("F10")"), key_down(R"("F10")")},
      {key_down(R"("f10")"), ""},
      {key_down(R"("Layout")"), ""},
      {key_down(R"("Raw")"), ""},
      {key_down(R"({"Alt":null})"), key_down(R"("Alt")")},
      {key_down(R"({"Alt":0})"), ""},
      {key_down(R"({"Alt":null,"Tab":null})"), ""},
      {key_down(R"({})"), ""},
      {key_down(R"({"Layout":"a"})"), key_down(R"({"Layout":"a"})")},
      {key_down("{\"Layout\":\"\xc3\xa9\"}"), key_down("{\"Layout\":\"\xc3\xa9\"}")},
      {key_down(R"({"Layout":"\u00e9"})"), key_down("{\"Layout\":\"\xc3\xa9\"}")},
      {key_down(R"({"Layout":"e\u0301"})"), ""},
      {key_down(R"({"Layout":""})"), ""},
      {key_down(R"({"Layout":"ab"})"), ""},
      {key_down(R"({"Layout":1})"), ""},
      {key_down(R"({"Layout":"a","Raw":1})"), ""},
      {key_down(R"({"Raw":65535})"), key_down(R"({"Raw":65535})")},
      {key_down(R"({"Raw":0})"), key_down(R"({"Raw":0})")},
      {key_down(R"({"Raw":65536})"), ""},
      {key_down(R"({"Raw":-1})"), ""},
      {key_down(R"({"Raw":1.5})"), ""},
      {key_down(R"({"Nope":null})"), ""},
      {key_down("5"), ""},
      {R"({"t":{"KeyUp":null},"c":"Tab"})", R"({"t":"KeyUp","c":"Tab"})"},
      {R"({"t":"Sequence","c":""})", R"({"t":"Sequence","c":""})"},
      {R"({"t":"Sequence"})", ""},
      {R"({"t":"Sequence","c":null})", ""},
      {R"({"c":"Shift","t":"KeyClick"})", R"({"t":"KeyClick","c":"Shift"})"},
      {R"(["GetKeyState","Tab"])", R"({"t":"GetKeyState","c":"Tab"})"},
  });
  // The same tag carries a key in Keyboard but a boolean here, and 1 does not stand in for true.
  check_content_rows("KeyboardResponse", {
      {R"({"t":"GetKeyState","c":true})", R"({"t":"GetKeyState","c":true})"},
      {R"({"t":"GetKeyState","c":1})", ""},
      {R"({"t":"GetKeyState"})", ""},
  });
}

// The outcome depends on which member comes first, in the outer message or in the sub-message, so
// each order is spelled out as its own row.
TEST(IpcInput, TreeOnlyForms) {
  // With the content first, index 1 means KeyDown and index 7 means Refresh; index 5 is refused
  // for Keyboard in both orders. {"Alt":{}} works as a key on the tree route and fails when both
  // tags come first. Refresh stays strict even there: null is accepted as its content, {} is not.
  check_rows({
      {R"({"c":[1,"Alt"],"t":"Keyboard"})", R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {R"({"t":"Keyboard","c":[1,"Alt"]})", ""},
      {R"({"c":[5,"Alt"],"t":"Keyboard"})", ""},
      {R"({"t":"Keyboard","c":[5,"Alt"]})", ""},
      {R"({"c":{"t":"KeyDown","c":{"Alt":{}}},"t":"Keyboard"})", R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Alt":{}}}})", ""},
      // The sub-message's own content before its own tag is read from a tree as well.
      {R"({"t":"Keyboard","c":{"c":{"Alt":{}},"t":"KeyDown"}})", R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})"},
      {R"({"c":{"t":"Down","c":{"Left":{}}},"t":"Mouse"})", R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {R"({"t":"Mouse","c":{"t":"Down","c":{"Left":{}}}})", ""},
      {R"({"c":[7,null],"t":"Mouse"})", R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {R"({"c":[7,{}],"t":"Mouse"})", ""},
  });
}

// Covers variants with a pair, a button, a single number or no content, then a record with named
// fields.
TEST(IpcInput, MouseAndControl) {
  // MoveTo needs exactly two integers and takes both ends of the signed 32-bit range; 2147483648
  // is one too many. Refresh has no content: in an object "c" may be absent or null, and both are
  // written without it, but the array form must spell out the null.
  check_content_rows("Mouse", {
      {R"({"t":"MoveTo","c":[-2147483648,2147483647]})", R"({"t":"MoveTo","c":[-2147483648,2147483647]})"},
      {R"({"t":"MoveTo","c":[1]})", ""},
      {R"({"t":"MoveTo","c":[1,2,3]})", ""},
      {R"({"t":"MoveTo","c":[1.5,2]})", ""},
      {R"({"t":"MoveTo","c":[2147483648,2]})", ""},
      {R"({"t":"MoveRelative","c":{"x":1,"y":2}})", ""},
      {R"({"t":"Down","c":"Left"})", R"({"t":"Down","c":"Left"})"},
      {R"({"t":"Up","c":{"ScrollDown":null}})", R"({"t":"Up","c":"ScrollDown"})"},
      {R"({"t":"Click","c":"left"})", ""},
      {R"({"t":"Click","c":0})", ""},
      {R"({"t":"ScrollX","c":-1})", R"({"t":"ScrollX","c":-1})"},
      {R"({"t":"ScrollY","c":"1"})", ""},
      {R"({"t":"Refresh"})", R"({"t":"Refresh"})"},
      {R"({"t":"Refresh","c":null})", R"({"t":"Refresh"})"},
      {R"({"t":"Refresh","c":0})", ""},
      {R"({"t":"Refresh","c":{}})", ""},
      {R"(["Refresh",null])", R"({"t":"Refresh"})"},
      {R"(["Refresh"])", ""},
  });
  // Field order here is the written order, minx, maxx, miny, maxy, which the shuffled row below
  // has to be brought back to.
  const std::string res = R"({"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}})";
  // Fields are matched by name, so [1,2,3,4] is dropped although its values would fit by position,
  // and a repeated minx is dropped although both values agree.
  check_content_rows("Control", {
      {res, res},
      {R"({"t":"Resolution","c":{"maxy":4,"minx":1,"miny":3,"maxx":2,"other":[1]}})", res},
      {R"({"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3}})", ""},
      {R"({"t":"Resolution","c":{"minx":1,"minx":1,"maxx":2,"miny":3,"maxy":4}})", ""},
      {R"({"t":"Resolution","c":[1,2,3,4]})", ""},
  });
}

}  // namespace
