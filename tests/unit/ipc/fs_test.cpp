// File-system requests: envelope forms, strict record members, byte data forms.
#include <gtest/gtest.h>

#include "rows.h"

namespace {

using ipc_rows::check_content_rows;
using ipc_rows::check_rows;

// Each row goes through check_content_rows, so the request is wrapped in an FS message both tag
// first and content first and has to end the same way twice. An object envelope takes its members
// in either order and skips the unknown "x", but a missing or repeated "t" drops the frame.
TEST(IpcFileSystem, Envelope) {
  // Serves as the first input and as the expected text of the other accepted ReadDir rows: tag
  // before content, dir before include_hidden.
  const std::string read_dir = R"({"t":"ReadDir","c":{"dir":"/tmp/","include_hidden":true}})";
  // The tag may be a name or a one-key object holding null, so {"ReadDir":null} works as the value
  // of "t", yet the same object is refused as the first element of an array. The array form needs
  // exactly two elements: one or three drop the frame. Names match by case, so "readdir" fails.
  // CancelWrite has a record to fill, so leaving its content out drops the frame in both envelope
  // forms.
  check_content_rows("FS", {
      {read_dir, read_dir},
      {R"({"c":{"dir":"/tmp/","include_hidden":true},"t":"ReadDir"})", read_dir},
      {R"(["ReadDir",{"dir":"/tmp/","include_hidden":true}])", read_dir},
      {R"({"t":{"ReadDir":null},"c":{"dir":"/tmp/","include_hidden":true}})", read_dir},
      {R"({"t":"ReadDir","x":1,"c":{"dir":"/tmp/","include_hidden":true}})", read_dir},
      {R"([{"ReadDir":null},{"dir":"/tmp/","include_hidden":true}])", ""},
      {R"({"t":"ReadDir"})", ""},
      {R"({"t":"ReadDir","t":"ReadDir","c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({"c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({})", ""},
      {R"({"t":"readdir","c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({"t":5,"c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({"t":null,"c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({"t":{"ReadDir":null,"ReadDir":null},"c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"({"t":{"ReadDir":0},"c":{"dir":"/tmp/","include_hidden":true}})", ""},
      {R"(["ReadDir"])", ""},
      {R"([])", ""},
      {R"(["ReadDir",{"dir":"/tmp/","include_hidden":true},1])", ""},
      {R"("ReadDir")", ""},
      {R"({"t":"CancelWrite"})", ""},
      {R"(["CancelWrite"])", ""},
      {R"({"c":{"id":1},"t":"CancelWrite"})", R"({"t":"CancelWrite","c":{"id":1}})"},
      {R"(["CancelWrite",{"id":1}])", R"({"t":"CancelWrite","c":{"id":1}})"},
      {R"({"t":{"CancelWrite":null},"c":{"id":1}})", R"({"t":"CancelWrite","c":{"id":1}})"},
  });
}

// These rows go to check_rows directly because their outcome depends on the outer member order,
// which check_content_rows assumes makes no difference. Content that comes before "t" cannot be
// decoded until the variant is known, so it is held as a tree, and that route takes more tag
// forms.
TEST(IpcFileSystem, TreeOnlyTagForms) {
  // Both accepted rows come out as this one text, with the variant spelled by name whichever way
  // it was given.
  const std::string out = R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":1}}})";
  // Index 6 selects CancelWrite when the content comes first and is dropped when the tag comes
  // first; 18 and -1 are dropped even content first. An empty object as the tag's value follows
  // the same split, while {"a":null} in that place fails on the tree route too.
  check_rows({
      {R"({"c":[6,{"id":1}],"t":"FS"})", out},
      {R"({"t":"FS","c":[6,{"id":1}]})", ""},
      {R"({"c":[18,{"id":1}],"t":"FS"})", ""},
      {R"({"c":[-1,{"id":1}],"t":"FS"})", ""},
      {R"({"c":{"t":{"CancelWrite":{}},"c":{"id":1}},"t":"FS"})", out},
      {R"({"t":"FS","c":{"t":{"CancelWrite":{}},"c":{"id":1}}})", ""},
      {R"({"c":{"t":{"CancelWrite":{"a":null}},"c":{"id":1}},"t":"FS"})", ""},
  });
}

// Request records are read by name and written in a fixed order: {"file_num":0,"id":3,"note":1}
// comes back as {"id":3,"file_num":0}, the unknown note gone. A missing, null or repeated field
// drops the frame, and so does a ReadDir record given as an array.
TEST(IpcFileSystem, RecordContent) {
  // Builds the request alone; check_content_rows adds the FS wrapper. Both arguments are pasted in
  // unescaped, so the content must already be JSON: CancelWrite with {"id":-5} gives
  // {"t":"CancelWrite","c":{"id":-5}}.
  auto fs = [](const std::string& variant, const std::string& content) {
    return R"({"t":")" + variant + R"(","c":)" + content + "}";
  };
  check_content_rows("FS", {
      {fs("WriteDone", R"({"file_num":0,"id":3,"note":1})"), fs("WriteDone", R"({"id":3,"file_num":0})")},
      {fs("ReadDir", R"(["/tmp/",true])"), ""},
      {fs("ReadDir", R"({"dir":"/tmp/"})"), ""},
      {fs("ReadDir", R"({"dir":"/tmp/","include_hidden":null})"), ""},
      {fs("ReadDir", R"({"dir":"/tmp/","dir":"/tmp/","include_hidden":true})"), ""},
      {fs("ReadDir", R"(null)"), ""},
      {fs("CheckDigest", R"({"id":1})"), ""},
      {fs("CheckDigest", R"({"id":1,"file_num":2,"file_size":18446744073709551615,"last_modified":0,"is_upload":false,"is_resume":true})"),
       fs("CheckDigest", R"({"id":1,"file_num":2,"file_size":18446744073709551615,"last_modified":0,"is_upload":false,"is_resume":true})")},
      {fs("WriteOffset", R"({"id":1,"file_num":2,"offset_blk":-1})"), ""},
      {fs("WriteOffset", R"({"id":1,"file_num":2,"offset_blk":4294967296})"), ""},
      {fs("WriteOffset", R"({"id":2147483648,"file_num":2,"offset_blk":0})"), ""},
      {fs("WriteOffset", R"({"id":1.0,"file_num":2,"offset_blk":0})"), ""},
      {fs("CancelWrite", R"({"id":-5})"), fs("CancelWrite", R"({"id":-5})")},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":"AB","compressed":false})"),
       fs("WriteBlock", R"({"id":1,"file_num":2,"data":[65,66],"compressed":false})")},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":"abc","compressed":false})"),
       fs("WriteBlock", R"({"id":1,"file_num":2,"data":[97,98,99],"compressed":false})")},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":"\u00e9","compressed":false})"),
       fs("WriteBlock", R"({"id":1,"file_num":2,"data":[195,169],"compressed":false})")},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":"","compressed":false})"),
       fs("WriteBlock", R"({"id":1,"file_num":2,"data":[],"compressed":false})")},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":[256],"compressed":false})"), ""},
      {fs("WriteBlock", R"({"id":1,"file_num":2,"data":null,"compressed":false})"), ""},
      {fs("SendConfirm", "[1,2]"), fs("SendConfirm", "[1,2]")},
      {fs("SendConfirm", "[]"), fs("SendConfirm", "[]")},
      {fs("SendConfirm", R"("AB")"), ""},
      {fs("SendConfirm", R"({})"), ""},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[],"overwrite_detection":true,"total_size":0,"conn_id":2})"),
       fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[],"overwrite_detection":true,"total_size":0,"conn_id":2})")},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[["a",1],["b",18446744073709551615]],"overwrite_detection":true,"total_size":0,"conn_id":2})"),
       fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[["a",1],["b",18446744073709551615]],"overwrite_detection":true,"total_size":0,"conn_id":2})")},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[["a"]],"overwrite_detection":true,"total_size":0,"conn_id":2})"), ""},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[["a",1,2]],"overwrite_detection":true,"total_size":0,"conn_id":2})"), ""},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[{"a":1}],"overwrite_detection":true,"total_size":0,"conn_id":2})"), ""},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"files":[[1,"a"]],"overwrite_detection":true,"total_size":0,"conn_id":2})"), ""},
      {fs("NewWrite", R"({"path":"/","id":1,"file_num":0,"overwrite_detection":true,"total_size":0,"conn_id":2})"), ""},
      {fs("Rename", R"({"new_name":"b","path":"/a","id":1})"), fs("Rename", R"({"id":1,"path":"/a","new_name":"b"})")},
      {fs("ReadAllFiles", R"({"path":"/p","id":1,"include_hidden":false})"), ""},
  });
}

}  // namespace
