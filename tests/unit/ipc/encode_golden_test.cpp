// Written form of every variant: golden texts, and each golden reads back to its value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ipc_wire/data.h"

namespace {

using namespace ipc_wire;

// Pins the wire text of IPC messages by pairing a value with the exact frame expected for it. The
// tests below list such rows and hand them to check_goldens, which takes each one in both
// directions: encode and compare texts, then decode and compare values. Cases that do not survive
// the return trip, a file block that carries data and a cursor with a NaN coordinate, are checked
// outside the tables.
struct Golden {
  Data value;
  // Compared byte for byte, so member order, spacing and number format are all part of what a row
  // fixes.
  std::string text;
};

// ASSERT_TRUE returns from the function it stands in, so a golden that does not decode skips the
// remaining rows of this table, while the calling test carries on after the call. A wrong text is
// only recorded, and its row still goes on to the decoding step.
void check_goldens(const std::vector<Golden>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(encode_data(row.value), row.text);
    // Decodes the expected text rather than the encoder's output, so a mistake shared by encoder
    // and decoder cannot cancel itself out.
    auto back = decode_data(row.text);
    ASSERT_TRUE(back.has_value()) << row.text;
    // The assertion above guarantees that back holds a value here. The message encodes the value
    // that was read, so a mismatch shows up as two texts to compare.
    EXPECT_TRUE(*back == row.value) << row.text << " read back as " << encode_data(*back);
  }
}

// Fills the fields with values that differ from a default Config, so a field lost in either
// direction changes the text or breaks the equality check.
qzx::config::Config sample_config() {
  qzx::config::Config c;
  c.id = "123456789";
  c.enc_id = "00abc";
  // The quote inside the value forces escaping: the four characters pw"1 must appear as pw\"1 in
  // the frame.
  c.password = "pw\"1";
  c.salt = "salt01";
  // The two halves differ in length and content, so [[1,2,3],[4,5]] would not match if they were
  // swapped.
  c.key_pair = {{1, 2, 3}, {4, 5}};
  c.key_confirmed = true;
  c.keys_confirmed = {{"a", true}, {"b", false}};
  return c;
}

// Counterpart of sample_config for the second half of the SyncConfig pair; SyncConfig below uses
// it once with its proxy and once without.
qzx::config::Config2 sample_config2() {
  qzx::config::Config2 c;
  c.rendezvous_server = "rs.example:21116";
  c.nat_type = 1;
  // A negative value shows that serial is written and read as a signed number.
  c.serial = -3;
  c.unlock_pin = "1234";
  c.trusted_devices = "00xyz";
  c.socks = Socks5Server{"socks5://h:1", "u", "p"};
  // k2 has an empty value and must stay in the map as "k2":"", not vanish as if it were unset.
  c.options = {{"k1", "v1"}, {"k2", ""}};
  return c;
}

// Fixes the outer envelope: "t" names the variant and "c" holds its content. A variant without a
// payload, such as Close, has no "c" at all, while an optional payload that is unset is written as
// "c":null.
TEST(IpcEncode, PlainPayloads) {
  // The fields are set by position. From keyboard to from_switch the flags alternate between true
  // and false, so exchanging two neighbours in the struct, the writer or the reader would show up
  // in the text.
  data::Login login{7, true, false, true, "peer", "name", "av", true, "pf", true, false,
                    true, false, true, false, true, false, true};
  check_goldens({
      {login,
       R"({"t":"Login","c":{"id":7,"is_file_transfer":true,"is_view_camera":false,"is_terminal":true,"peer_id":"peer","name":"name","avatar":"av","authorized":true,"port_forward":"pf","keyboard":true,"clipboard":false,"audio":true,"file":false,"file_transfer_enabled":true,"restart":false,"recording":true,"block_input":false,"from_switch":true}})"},
      {data::ChatMessage{"q\"b\\n\nc\x01 \xc3\xa9"},
       "{\"t\":\"ChatMessage\",\"c\":{\"text\":\"q\\\"b\\\\n\\nc\\u0001 \xc3\xa9\"}}"},
      {data::SwitchPermission{"keyboard", false},
       R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":false}})"},
      {data::SystemInfo{"log"}, R"({"t":"SystemInfo","c":"log"})"},
      {data::SystemInfo{}, R"({"t":"SystemInfo","c":null})"},
      {data::ClickTime{-5}, R"({"t":"ClickTime","c":-5})"},
      {data::MouseMoveTime{INT64_MAX}, R"({"t":"MouseMoveTime","c":9223372036854775807})"},
      {data::Authorize{}, R"({"t":"Authorize"})"},
      {data::Close{}, R"({"t":"Close"})"},
      {data::UserSid{4294967295u}, R"({"t":"UserSid","c":4294967295})"},
      {data::UserSid{}, R"({"t":"UserSid","c":null})"},
      {data::OnlineStatus{std::pair<int64_t, bool>{1, true}}, R"({"t":"OnlineStatus","c":[1,true]})"},
      {data::OnlineStatus{}, R"({"t":"OnlineStatus","c":null})"},
      {data::Config{"id", std::nullopt}, R"({"t":"Config","c":["id",null]})"},
      {data::Config{"permanent-password", "x"}, R"({"t":"Config","c":["permanent-password","x"]})"},
      {data::Options{}, R"({"t":"Options","c":null})"},
      {data::Options{TextMap{}}, R"({"t":"Options","c":{}})"},
      {data::Options{TextMap{{"a", "1"}, {"b\"", "2"}}}, R"({"t":"Options","c":{"a":"1","b\"":"2"}})"},
      {data::NatType{2}, R"({"t":"NatType","c":2})"},
      {data::NatType{}, R"({"t":"NatType","c":null})"},
      {data::ConfirmedKey{std::pair<Bytes, Bytes>{{1, 255}, {}}}, R"({"t":"ConfirmedKey","c":[[1,255],[]]})"},
      {data::ConfirmedKey{}, R"({"t":"ConfirmedKey","c":null})"},
      {data::RawMessage{{0, 17, 255}}, R"({"t":"RawMessage","c":[0,17,255]})"},
      {data::RawMessage{}, R"({"t":"RawMessage","c":[]})"},
      {data::Socks{}, R"({"t":"Socks","c":null})"},
      {data::Socks{Socks5Server{"h:1", "u", "p"}},
       R"({"t":"Socks","c":{"proxy":"h:1","username":"u","password":"p"}})"},
      {data::Test{}, R"({"t":"Test"})"},
      {data::SyncConfig{}, R"({"t":"SyncConfig","c":null})"},
      {data::ClipboardFileEnabled{true}, R"({"t":"ClipboardFileEnabled","c":true})"},
      {data::PrivacyModeState{3, PrivacyModeState::OffSucceeded, "x"},
       R"({"t":"PrivacyModeState","c":[3,{"t":"OffSucceeded"},"x"]})"},
      {data::PrivacyModeState{-1, PrivacyModeState::OffUnknown, ""},
       R"({"t":"PrivacyModeState","c":[-1,{"t":"OffUnknown"},""]})"},
      {data::TestRendezvousServer{}, R"({"t":"TestRendezvousServer"})"},
      {data::Theme{"dark"}, R"({"t":"Theme","c":"dark"})"},
      {data::Language{"de"}, R"({"t":"Language","c":"de"})"},
      {data::Empty{}, R"({"t":"Empty"})"},
      {data::Disconnected{}, R"({"t":"Disconnected"})"},
      {data::SwitchSidesRequest{"id"}, R"({"t":"SwitchSidesRequest","c":"id"})"},
      {data::SwitchSidesBack{}, R"({"t":"SwitchSidesBack"})"},
      {data::UrlLink{"x://y"}, R"({"t":"UrlLink","c":"x://y"})"},
      {data::VoiceCallIncoming{}, R"({"t":"VoiceCallIncoming"})"},
      {data::StartVoiceCall{}, R"({"t":"StartVoiceCall"})"},
      {data::VoiceCallResponse{false}, R"({"t":"VoiceCallResponse","c":false})"},
      {data::CloseVoiceCall{"bye"}, R"({"t":"CloseVoiceCall","c":"bye"})"},
      {data::FileTransferLog{"a", "b"}, R"({"t":"FileTransferLog","c":["a","b"]})"},
      {data::CmErr{"e"}, R"({"t":"CmErr","c":"e"})"},
      {data::CheckHwcodec{}, R"({"t":"CheckHwcodec"})"},
      {data::VideoConnCount{3u}, R"({"t":"VideoConnCount","c":3})"},
      {data::VideoConnCount{}, R"({"t":"VideoConnCount","c":null})"},
      {data::WaylandScreencastRestoreToken{"get", ""},
       R"({"t":"WaylandScreencastRestoreToken","c":["get",""]})"},
      {data::HwCodecConfig{"{}"}, R"({"t":"HwCodecConfig","c":"{}"})"},
      {data::HwCodecConfig{}, R"({"t":"HwCodecConfig","c":null})"},
      {data::RemoveTrustedDevices{{{1, 2}, {}}}, R"({"t":"RemoveTrustedDevices","c":[[1,2],[]]})"},
      {data::ClearTrustedDevices{}, R"({"t":"ClearTrustedDevices"})"},
      {data::InstallOption{std::pair<std::string, std::string>{"a", "b"}},
       R"({"t":"InstallOption","c":["a","b"]})"},
      {data::InstallOption{}, R"({"t":"InstallOption","c":null})"},
      {data::ControllingSessionCount{3}, R"({"t":"ControllingSessionCount","c":3})"},
      {data::SocksWs{}, R"({"t":"SocksWs","c":null})"},
      {data::SocksWs{Box<SocksWsPair>(SocksWsPair{std::nullopt, "Y"})}, R"({"t":"SocksWs","c":[null,"Y"]})"},
      {data::SocksWs{Box<SocksWsPair>(SocksWsPair{Socks5Server{"h", "", ""}, "N"})},
       R"({"t":"SocksWs","c":[{"proxy":"h","username":"","password":""},"N"]})"},
      {data::ControlPermissionsRemoteModify{true}, R"({"t":"ControlPermissionsRemoteModify","c":true})"},
      {data::ControlPermissionsRemoteModify{}, R"({"t":"ControlPermissionsRemoteModify","c":null})"},
  });
}

TEST(IpcEncode, FileReadResults) {
  // The three data bytes are there to show that they stay out of the text.
  data::FileBlockFromCM block{3, 1, Bytes{1, 2, 3}, true, 12};
  // Checked by encoding alone: the JSON names id, file_num, compressed and conn_id but not the
  // bytes, so a decoded block could not equal this one. The table below can include the variant
  // because its row has empty data.
  EXPECT_EQ(encode_data(block),
            R"({"t":"FileBlockFromCM","c":{"id":3,"file_num":1,"compressed":true,"conn_id":12}})");
  // A ByteListResult is written as an object with one member, "Ok" with a byte array or "Err" with
  // a message. {8, 1, 18, 0} therefore becomes {"Ok":[8,1,18,0]}, and the member name tells the
  // reader which side to restore.
  check_goldens({
      {data::ReadJobInitResult{7, 0, true, 12, ByteListResult::success({8, 1, 18, 0})},
       R"({"t":"ReadJobInitResult","c":{"id":7,"file_num":0,"include_hidden":true,"conn_id":12,"result":{"Ok":[8,1,18,0]}}})"},
      {data::FileBlockFromCM{3, 1, {}, false, 12},
       R"({"t":"FileBlockFromCM","c":{"id":3,"file_num":1,"compressed":false,"conn_id":12}})"},
      {data::FileReadDone{3, 0, 12}, R"({"t":"FileReadDone","c":{"id":3,"file_num":0,"conn_id":12}})"},
      {data::FileReadError{3, 0, "gone", 12},
       R"({"t":"FileReadError","c":{"id":3,"file_num":0,"err":"gone","conn_id":12}})"},
      {data::FileDigestFromCM{3, 1, 999, 512, false, 12},
       R"({"t":"FileDigestFromCM","c":{"id":3,"file_num":1,"last_modified":999,"file_size":512,"is_resume":false,"conn_id":12}})"},
      {data::AllFilesResult{7, 12, "/tmp", ByteListResult::failure("not found")},
       R"({"t":"AllFilesResult","c":{"id":7,"conn_id":12,"path":"/tmp","result":{"Err":"not found"}}})"},
  });
}

// The pair is written as a two-element array, Config first, and neither half carries a tag, so
// position alone tells them apart.
TEST(IpcEncode, SyncConfig) {
  qzx::config::Config no_id = sample_config();
  // An empty id is left out of the text altogether, so the object then starts with enc_id. Other
  // empty strings are kept, as the default-built pair shows with "enc_id":"".
  no_id.id.clear();
  qzx::config::Config2 no_socks = sample_config2();
  // Unlike an empty id, an unset proxy keeps its member and is written as "socks":null.
  no_socks.socks.reset();
  // The last row encodes two default-built halves and so fixes the default of each member: zero
  // numbers, false, empty strings and empty containers. Reading it back must give an equal pair
  // even though id is absent from the text.
  check_goldens({
      {data::SyncConfig{Box<SyncConfigPair>({sample_config(), sample_config2()})},
       R"({"t":"SyncConfig","c":[{"id":"123456789","enc_id":"00abc","password":"pw\"1","salt":"salt01","key_pair":[[1,2,3],[4,5]],"key_confirmed":true,"keys_confirmed":{"a":true,"b":false}},{"rendezvous_server":"rs.example:21116","nat_type":1,"serial":-3,"unlock_pin":"1234","trusted_devices":"00xyz","socks":{"proxy":"socks5://h:1","username":"u","password":"p"},"options":{"k1":"v1","k2":""}}]})"},
      {data::SyncConfig{Box<SyncConfigPair>({no_id, no_socks})},
       R"({"t":"SyncConfig","c":[{"enc_id":"00abc","password":"pw\"1","salt":"salt01","key_pair":[[1,2,3],[4,5]],"key_confirmed":true,"keys_confirmed":{"a":true,"b":false}},{"rendezvous_server":"rs.example:21116","nat_type":1,"serial":-3,"unlock_pin":"1234","trusted_devices":"00xyz","socks":null,"options":{"k1":"v1","k2":""}}]})"},
      {data::SyncConfig{Box<SyncConfigPair>(SyncConfigPair{})},
       R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})"},
  });
}

// FS content is itself a tagged value, so every frame has two "t" members: the outer one is FS and
// the inner one names the request.
TEST(IpcEncode, FileSystemRequests) {
  // Most requests write their fields as named members, even a single one: CancelWrite gives
  // {"id":1}. SendConfirm is different, as its bytes are the content itself. NewWrite lists files
  // as [name,size] pairs, and WriteBlock does write its data, unlike FileBlockFromCM. The rows
  // with 4294967295 and 18446744073709551615 would fail if offset_blk or file_size passed through
  // a narrower or signed type.
  check_goldens({
      {data::FS{fs::ReadEmptyDirs{"/a", true}},
       R"({"t":"FS","c":{"t":"ReadEmptyDirs","c":{"dir":"/a","include_hidden":true}}})"},
      {data::FS{fs::ReadDir{"/tmp/", false}},
       R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/tmp/","include_hidden":false}}})"},
      {data::FS{fs::RemoveDir{"/d", 1, true}},
       R"({"t":"FS","c":{"t":"RemoveDir","c":{"path":"/d","id":1,"recursive":true}}})"},
      {data::FS{fs::RemoveFile{"/f", 2, 3}},
       R"({"t":"FS","c":{"t":"RemoveFile","c":{"path":"/f","id":2,"file_num":3}}})"},
      {data::FS{fs::CreateDir{"/n", -4}}, R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"/n","id":-4}}})"},
      {data::FS{fs::NewWrite{"/tmp/", 7, 0, {{"a", 512}, {"b", 0}}, true, 512, 2}},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/tmp/","id":7,"file_num":0,"files":[["a",512],["b",0]],"overwrite_detection":true,"total_size":512,"conn_id":2}}})"},
      {data::FS{fs::NewWrite{"/", 1, 1, {}, false, 0, 0}},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/","id":1,"file_num":1,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":0}}})"},
      {data::FS{fs::CancelWrite{1}}, R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":1}}})"},
      {data::FS{fs::WriteBlock{1, 2, Bytes{65, 66}, true}},
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[65,66],"compressed":true}}})"},
      {data::FS{fs::WriteDone{3, 0}}, R"({"t":"FS","c":{"t":"WriteDone","c":{"id":3,"file_num":0}}})"},
      {data::FS{fs::WriteError{3, 0, "e"}},
       R"({"t":"FS","c":{"t":"WriteError","c":{"id":3,"file_num":0,"err":"e"}}})"},
      {data::FS{fs::WriteOffset{3, 0, 4294967295u}},
       R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":3,"file_num":0,"offset_blk":4294967295}}})"},
      {data::FS{fs::CheckDigest{1, 2, UINT64_MAX, 5, true, false}},
       R"({"t":"FS","c":{"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":18446744073709551615,"last_modified":5,"is_upload":true,"is_resume":false}}})"},
      {data::FS{fs::SendConfirm{{8, 1, 16, 2}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[8,1,16,2]}})"},
      {data::FS{fs::Rename{1, "/a", "b"}},
       R"({"t":"FS","c":{"t":"Rename","c":{"id":1,"path":"/a","new_name":"b"}}})"},
      {data::FS{fs::ReadFile{"/r", 1, 2, true, 3, false}},
       R"({"t":"FS","c":{"t":"ReadFile","c":{"path":"/r","id":1,"file_num":2,"include_hidden":true,"conn_id":3,"overwrite_detection":false}}})"},
      {data::FS{fs::CancelRead{1, 3}}, R"({"t":"FS","c":{"t":"CancelRead","c":{"id":1,"conn_id":3}}})"},
      {data::FS{fs::SendConfirmForRead{1, 2, true, 9, 3}},
       R"({"t":"FS","c":{"t":"SendConfirmForRead","c":{"id":1,"file_num":2,"skip":true,"offset_blk":9,"conn_id":3}}})"},
      {data::FS{fs::ReadAllFiles{"/p", 1, false, 3}},
       R"({"t":"FS","c":{"t":"ReadAllFiles","c":{"path":"/p","id":1,"include_hidden":false,"conn_id":3}}})"},
  });
}

// Covers the three written shapes of a key: a named key is a bare string such as "Shift", a layout
// key is {"Layout":"a"} and a raw code is {"Raw":65535}.
TEST(IpcEncode, InputAndControl) {
  // A layout character is written as a JSON string, so the quote is escaped and U+1F600 goes out
  // as the four UTF-8 bytes f0 9f 98 80. The lowest int is spelled -2147483647 - 1 because the
  // literal 2147483648 does not fit in an int. MoveTo and MoveRelative write positional arrays,
  // whereas Resolution writes named members.
  check_goldens({
      {data::Keyboard{keyboard::Sequence{"ab"}}, R"({"t":"Keyboard","c":{"t":"Sequence","c":"ab"}})"},
      {data::Keyboard{keyboard::KeyDown{InputKey::Shift}}, R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {data::Keyboard{keyboard::KeyUp{InputKey::F10}}, R"({"t":"Keyboard","c":{"t":"KeyUp","c":"F10"}})"},
      {data::Keyboard{keyboard::KeyClick{InputKey::layout(U'a')}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a"}}})"},
      {data::Keyboard{keyboard::KeyClick{InputKey::layout(U'"')}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"\""}}})"},
      {data::Keyboard{keyboard::KeyClick{InputKey::layout(U'\x1F600')}},
       "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"\xf0\x9f\x98\x80\"}}}"},
      {data::Keyboard{keyboard::GetKeyState{InputKey::raw(65535)}},
       R"({"t":"Keyboard","c":{"t":"GetKeyState","c":{"Raw":65535}}})"},
      {data::KeyboardResponse{keyboard_response::GetKeyState{true}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
      {data::Mouse{mouse::MoveTo{-2147483647 - 1, 2147483647}},
       R"({"t":"Mouse","c":{"t":"MoveTo","c":[-2147483648,2147483647]}})"},
      {data::Mouse{mouse::MoveRelative{1, -1}}, R"({"t":"Mouse","c":{"t":"MoveRelative","c":[1,-1]}})"},
      {data::Mouse{mouse::Down{InputButton::Left}}, R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})"},
      {data::Mouse{mouse::Up{InputButton::ScrollRight}}, R"({"t":"Mouse","c":{"t":"Up","c":"ScrollRight"}})"},
      {data::Mouse{mouse::Click{InputButton::Middle}}, R"({"t":"Mouse","c":{"t":"Click","c":"Middle"}})"},
      {data::Mouse{mouse::ScrollX{-3}}, R"({"t":"Mouse","c":{"t":"ScrollX","c":-3}})"},
      {data::Mouse{mouse::ScrollY{4}}, R"({"t":"Mouse","c":{"t":"ScrollY","c":4}})"},
      {data::Mouse{mouse::Refresh{}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {data::Control{control::Resolution{1, 2, 3, 4}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})"},
  });
}

// Both families nest a tagged value, but Whiteboard puts it second in an array, after a string.
TEST(IpcEncode, PortableServiceAndWhiteboard) {
  // A portable Mouse is a positional array of six values, so reordering its fields changes the
  // format. Cursor carries its tag twice, once around its content and once inside it. Coordinates
  // are written in the shortest form that suits a float: 12.5 stays 12.5, 3 becomes 3.0, and 1e20f
  // gives 1e20 rather than the longer digits of its exact value. The -0.0 row fixes the sign in
  // the text, which a float comparison alone would miss.
  check_goldens({
      {data::DataPortableService{portable::Ping{}}, R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {data::DataPortableService{portable::Pong{}}, R"({"t":"DataPortableService","c":{"t":"Pong"}})"},
      {data::DataPortableService{portable::ConnCount{}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {data::DataPortableService{portable::ConnCount{2}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":2}})"},
      {data::DataPortableService{portable::Mouse{{1, 2, 3}, -1, "abc", 7, true, false}},
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2,3],-1,"abc",7,true,false]}})"},
      {data::DataPortableService{portable::Pointer{{4, 5}, 3}},
       R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[4,5],3]}})"},
      {data::DataPortableService{portable::Key{{9}}}, R"({"t":"DataPortableService","c":{"t":"Key","c":[9]}})"},
      {data::DataPortableService{portable::RequestStart{}},
       R"({"t":"DataPortableService","c":{"t":"RequestStart"}})"},
      {data::DataPortableService{portable::WillClose{}}, R"({"t":"DataPortableService","c":{"t":"WillClose"}})"},
      {data::DataPortableService{portable::CmShowElevation{true}},
       R"({"t":"DataPortableService","c":{"t":"CmShowElevation","c":true}})"},
      {data::Whiteboard{"a", whiteboard::Cursor{12.5f, 3.0f, 255, 1, "a"}},
       R"({"t":"Whiteboard","c":["a",{"t":"Cursor","c":{"t":"Cursor","x":12.5,"y":3.0,"argb":255,"btns":1,"text":"a"}}]})"},
      {data::Whiteboard{"a", whiteboard::Cursor{-0.0f, 1e20f, 4294967295u, -2, ""}},
       R"({"t":"Whiteboard","c":["a",{"t":"Cursor","c":{"t":"Cursor","x":-0.0,"y":1e20,"argb":4294967295,"btns":-2,"text":""}}]})"},
      {data::Whiteboard{"a", whiteboard::Clear{}}, R"({"t":"Whiteboard","c":["a",{"t":"Clear"}]})"},
      {data::Whiteboard{"b", whiteboard::Exit{}}, R"({"t":"Whiteboard","c":["b",{"t":"Exit"}]})"},
  });
  // A coordinate that is not finite is written as null (and does not read back).
  data::Whiteboard nan{"a", whiteboard::Cursor{std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, ""}};
  // Kept out of the table because check_goldens requires each text to decode, and a NaN would not
  // compare equal to itself anyway.
  std::string text = encode_data(nan);
  EXPECT_EQ(text, R"({"t":"Whiteboard","c":["a",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":1.0,"argb":0,"btns":0,"text":""}}]})");
  // The null written for x is not accepted as a coordinate, so the whole frame is dropped rather
  // than read with a substitute value.
  EXPECT_FALSE(decode_data(text).has_value());
}

// Every named key and every button goes out under its name and reads back.
TEST(IpcEncode, EveryKeyAndButton) {
  // The cast relies on the named kinds filling the range from 0 to kNamedCount - 1 without gaps; a
  // layout or raw key needs a value as well and is covered in InputAndControl.
  for (int k = 0; k < InputKey::kNamedCount; ++k) {
    Data d = data::Keyboard{keyboard::KeyDown{InputKey(static_cast<InputKey::Kind>(k))}};
    std::string text = encode_data(d);
    // The expected name comes from name_of, so this ties the encoder to that table but does not
    // check the spelling itself. Literal spellings such as Shift and F10 are fixed in
    // InputAndControl.
    EXPECT_EQ(text, std::string(R"({"t":"Keyboard","c":{"t":"KeyDown","c":")") +
                        std::string(InputKey::name_of(k)) + "\"}}");
    auto back = decode_data(text);
    // Here the assertion sits in the test body, so a failure ends the whole test, including the
    // button loop below.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(*back == d) << text;
  }
  // Buttons are checked by round trip alone. That still catches two buttons sharing one name,
  // since the name can read back as only one of them.
  for (int b = 0; b < kInputButtonCount; ++b) {
    Data d = data::Mouse{mouse::Click{static_cast<InputButton>(b)}};
    auto back = decode_data(encode_data(d));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == d);
  }
}

}  // namespace
