// Record payloads of connections, chat, permissions and file-read results.
#include <gtest/gtest.h>

#include "rows.h"

namespace {

using ipc_rows::check_content_rows;
using ipc_rows::check_rows;

// The written form of Login, and so the order in which the encoder must emit its fields. Adding,
// removing or moving a field in that output means changing this text.
const std::string kLoginOut =
    R"({"id":1,"is_file_transfer":true,"is_view_camera":false,"is_terminal":false,"peer_id":"p","name":"n","avatar":"a","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":false,"file":true,"file_transfer_enabled":false,"restart":true,"recording":false,"block_input":true,"from_switch":false})";
// The same names and values from last to first. Decoding it to kLoginOut shows that fields are
// found by name and that the input order does not leak into the output.
const std::string kLoginReversed =
    R"({"from_switch":false,"block_input":true,"recording":false,"restart":true,"file_transfer_enabled":false,"file":true,"audio":false,"clipboard":true,"keyboard":true,"port_forward":"","authorized":true,"avatar":"a","name":"n","peer_id":"p","is_terminal":false,"is_view_camera":false,"is_file_transfer":true,"id":1})";

// These records must be objects: null, bare strings and arrays of values are dropped, whichever
// side of the outer tag they stand on.
TEST(IpcStructPayloads, Records) {
  // The third row cuts the closing brace off kLoginReversed and appends an unknown "x" with a
  // nested array and object, so the reader has to skip a whole value and not just one token. The
  // array row holds the right values in written order and is still refused.
  check_content_rows("Login", {
      {kLoginOut, kLoginOut},
      {kLoginReversed, kLoginOut},
      {kLoginReversed.substr(0, kLoginReversed.size() - 1) + R"(,"x":[1,{"y":null}]})", kLoginOut},
      {R"([1,true,false,false,"p","n","a",true,"",true,true,false,true,false,true,false,true,false])", ""},
      {R"({"id":1})", ""},
      {R"(null)", ""},
  });
  // Two equal "text" members are dropped as a duplicate; the values are not compared. An empty
  // object lacks the field, and null does not count as a string.
  check_content_rows("ChatMessage", {
      {R"({"text":"hi"})", R"({"text":"hi"})"},
      {R"({"text":"hi","text":"hi"})", ""},
      {R"({"text":null})", ""},
      {R"({})", ""},
      {R"(["hi"])", ""},
      {R"("hi")", ""},
  });
  // The name is written before enabled whatever the input order. Booleans are strict, so 1 and
  // null are both refused.
  check_content_rows("SwitchPermission", {
      {R"({"enabled":true,"name":"audio"})", R"({"name":"audio","enabled":true})"},
      {R"({"name":"audio","enabled":1})", ""},
      {R"({"name":"audio","enabled":null})", ""},
      {R"({"name":"audio"})", ""},
  });
}

// Results tied to a conn_id, which is required wherever a row here leaves it out.
TEST(IpcStructPayloads, FileReadResults) {
  // The data member does not come back in the re-encoding and its form is not checked: an array of
  // numbers and a plain string give the same output. The other fields stay strict, so leaving out
  // compressed drops the frame.
  check_content_rows("FileBlockFromCM", {
      {R"({"id":3,"file_num":1,"data":[1,2,3],"compressed":false,"conn_id":12})",
       R"({"id":3,"file_num":1,"compressed":false,"conn_id":12})"},
      {R"({"id":3,"file_num":1,"data":"not even bytes","compressed":false,"conn_id":12})",
       R"({"id":3,"file_num":1,"compressed":false,"conn_id":12})"},
      {R"({"id":3,"file_num":1,"data":[1,2,3],"conn_id":12})", ""},
  });
  // The id covers the signed 32-bit range: -2147483648 passes and 2147483648 is dropped. Neither
  // 1.0 nor "1" is converted to an integer.
  check_content_rows("FileReadDone", {
      {R"({"conn_id":12,"file_num":0,"id":3})", R"({"id":3,"file_num":0,"conn_id":12})"},
      {R"({"id":3,"file_num":0})", ""},
      {R"({"file_num":0})", ""},
      {R"({"id":3,"id":3,"file_num":0,"conn_id":12})", ""},
      {R"({"id":2147483648,"file_num":0,"conn_id":12})", ""},
      {R"({"id":-2147483648,"file_num":0,"conn_id":12})", R"({"id":-2147483648,"file_num":0,"conn_id":12})"},
      {R"({"id":1.0,"file_num":0,"conn_id":12})", ""},
      {R"({"id":"1","file_num":0,"conn_id":12})", ""},
  });
  // Accepts err as a string and does not turn the number 5 into one.
  check_content_rows("FileReadError", {
      {R"({"id":1,"file_num":2,"err":"x","conn_id":3})", R"({"id":1,"file_num":2,"err":"x","conn_id":3})"},
      {R"({"id":1,"file_num":2,"err":5,"conn_id":3})", ""},
  });
  // 18446744073709551615 has to come back digit for digit, which a trip through a double would not
  // manage. One more than that, or -1, is out of range and drops the frame.
  check_content_rows("FileDigestFromCM", {
      {R"({"id":1,"file_num":2,"last_modified":0,"file_size":18446744073709551615,"is_resume":true,"conn_id":3})",
       R"({"id":1,"file_num":2,"last_modified":0,"file_size":18446744073709551615,"is_resume":true,"conn_id":3})"},
      {R"({"id":1,"file_num":2,"last_modified":0,"file_size":-1,"is_resume":true,"conn_id":3})", ""},
      {R"({"id":1,"file_num":2,"last_modified":0,"file_size":18446744073709551616,"is_resume":true,"conn_id":3})", ""},
  });
  // Left open after "result": so that each row supplies the value and the closing brace. The other
  // fields are already in written order, which lets accepted rows expect their own input back.
  const std::string head = R"({"id":7,"file_num":0,"include_hidden":true,"conn_id":12,"result":)";
  // The result is an object with exactly one key, Ok or Err, matched by case; none, both, a bare
  // name or an array is refused. Ok holds an array of bytes from 0 to 255, and unlike WriteBlock
  // data it does not take a string.
  check_content_rows("ReadJobInitResult", {
      {head + R"({"Ok":[]}})", head + R"({"Ok":[]}})"},
      {head + R"({"Ok":[0,255]}})", head + R"({"Ok":[0,255]}})"},
      {head + R"({"Err":"x"}})", head + R"({"Err":"x"}})"},
      {head + R"({"Ok":[256]}})", ""},
      {head + R"({"Ok":"ab"}})", ""},
      {head + R"({"Err":1}})", ""},
      {head + R"("Ok"})", ""},
      {head + R"("Err"})", ""},
      {head + R"({}})", ""},
      {head + R"({"Ok":[],"Err":"x"}})", ""},
      {head + R"({"ok":[]}})", ""},
      {head + R"(null})", ""},
      {head + R"(["Ok",[]]})", ""},
  });
  // The input puts path and result first, and the output returns to id, conn_id, path, result. An
  // Err is an ordinary payload here, so the frame is kept, while a missing result drops it.
  check_content_rows("AllFilesResult", {
      {R"({"path":"/tmp","result":{"Err":"not found"},"conn_id":12,"id":7})",
       R"({"id":7,"conn_id":12,"path":"/tmp","result":{"Err":"not found"}})"},
      {R"({"id":7,"conn_id":12,"path":"/tmp"})", ""},
  });
}

}  // namespace
