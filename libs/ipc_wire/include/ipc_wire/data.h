// Data: the one message exchanged on the service's IPC endpoint, written as compact JSON
// {"t":"<variant>","c":<content>}. std::variant index() is the variant's number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc_wire/bytes.h"
#include "ipc_wire/fs.h"
#include "ipc_wire/input.h"
#include "ipc_wire/portable_service.h"
#include "ipc_wire/whiteboard.h"
#include "qzx_common/config/records.h"
#include "qzx_common/json/value.h"

namespace ipc_wire {

using Socks5Server = qzx::config::Socks5Server;
using TextMap = std::map<std::string, std::string>;

// An owning pointer that copies deeply and compares by value; large, rarely present
// payloads live behind it so that Data stays small.
template <class T>
class Box {
 public:
  // A default Box holds null, so data::SyncConfig and data::SocksWs start with no payload and
  // has_value() false.
  Box() = default;
  // Takes the value by copy or move and moves it onto the heap, so passing a temporary makes no
  // second copy of the payload. Explicit, so a plain T never turns into a heap allocation
  // unnoticed.
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  // Copies the payload, not the pointer: two boxes never share one object, and changing a copied
  // Data leaves the source alone. Without this the unique_ptr would make Box, and with it Data,
  // impossible to copy.
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  // A move hands over the pointer and leaves the source empty, so has_value() turns false there.
  Box(Box&&) noexcept = default;
  // The new copy is built before the old payload is released; if the allocation or T's copy
  // throws, this box keeps its value. Assigning from an empty box empties this one.
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  // Constness does not reach the payload: a const Box still gives a mutable T. Dereferencing an
  // empty box is undefined behaviour, so test has_value() first.
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }

  // Two empty boxes are equal, an empty and a filled one are not, and two filled ones compare
  // their payloads. The first test returns before either null pointer could be dereferenced.
  bool operator==(const Box& o) const {
    if (!p_ || !o.p_) return !p_ && !o.p_;
    return *p_ == *o.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// Values run 0, 1, 2 in this order, which the three entries of kPrivacyModeStateNames follow;
// reorder both together.
enum class PrivacyModeState : uint8_t { OffSucceeded, OffByPeer, OffUnknown };

// Result of a file-read job: bytes on success, a text on failure.
struct ByteListResult {
  // Decides which of the two fields below counts. A default-constructed result is a success with
  // no bytes, so a failure has to be set explicitly. Equality compares the unused field too, which
  // is why the factories leave it empty.
  bool ok = true;
  Bytes bytes;      // when ok
  std::string err;  // when !ok
  // Both factories fill the aggregate by position (ok, bytes, err), so reordering the fields means
  // changing them as well.
  static ByteListResult success(Bytes b) { return {true, std::move(b), {}}; }
  static ByteListResult failure(std::string e) { return {false, {}, std::move(e)}; }
  bool operator==(const ByteListResult&) const = default;
};

// Sits behind the Box in data::SyncConfig, so both records together cost a Data object just one
// pointer.
struct SyncConfigPair {
  qzx::config::Config config;
  qzx::config::Config2 config2;
  bool operator==(const SyncConfigPair&) const = default;
};

// Payload of data::SocksWs, boxed there. An absent proxy still leaves allow_websocket in the pair,
// so the two are independent.
struct SocksWsPair {
  std::optional<Socks5Server> socks;
  std::string allow_websocket;  // value of the option "allow-websocket"
  bool operator==(const SocksWsPair&) const = default;
};

namespace data {

// Defines a variant that has no content. Each use makes a distinct type, so std::variant can tell
// them apart by type alone, and two values of the same one are always equal. The closing semicolon
// comes from the place of use.
#define KESTRUNE_IPC_UNIT(Name) \
  struct Name {                 \
    bool operator==(const Name&) const = default; \
  }

// Every flag starts false and id starts at 0, so whatever the sender does not set reads as off.
// The many neighbouring bools make positional initialisation easy to shift by one without a
// compile error; assign them by name.
struct Login {
  int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool from_switch = false;
  bool operator==(const Login&) const = default;
};
struct ChatMessage {
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};
struct SwitchPermission {
  std::string name;
  bool enabled = false;
  bool operator==(const SwitchPermission&) const = default;
};
// An absent value and an empty string are different states and compare unequal.
struct SystemInfo {
  std::optional<std::string> value;
  bool operator==(const SystemInfo&) const = default;
};
// Same shape as MouseMoveTime; only the type, and so the variant index (4 against 5), tells the
// two apart.
struct ClickTime {
  int64_t value = 0;
  bool operator==(const ClickTime&) const = default;
};
struct MouseMoveTime {
  int64_t value = 0;
  bool operator==(const MouseMoveTime&) const = default;
};
KESTRUNE_IPC_UNIT(Authorize);
KESTRUNE_IPC_UNIT(Close);
struct UserSid {
  std::optional<uint32_t> value;
  bool operator==(const UserSid&) const = default;
};
// One optional around the pair: the number and the flag are present together or not at all.
struct OnlineStatus {
  std::optional<std::pair<int64_t, bool>> value;
  bool operator==(const OnlineStatus&) const = default;
};
// Within namespace data, Config means this name and value pair; the full configuration record is
// qzx::config::Config, carried by SyncConfig.
struct Config {
  std::string name;
  std::optional<std::string> value;  // none asks for the item
  bool operator==(const Config&) const = default;
};
// No map and an empty map are different messages. TextMap is ordered by key, so iterating it gives
// the same order for equal contents.
struct Options {
  std::optional<TextMap> value;
  bool operator==(const Options&) const = default;
};
struct NatType {
  std::optional<int32_t> value;
  bool operator==(const NatType&) const = default;
};
// The optional wraps the pair, so one key can't be present without the other, though either may be
// an empty byte string.
struct ConfirmedKey {
  std::optional<std::pair<Bytes, Bytes>> value;  // secret key, public key
  bool operator==(const ConfirmedKey&) const = default;
};
struct RawMessage {
  Bytes value;
  bool operator==(const RawMessage&) const = default;
};
struct Socks {
  std::optional<Socks5Server> value;
  bool operator==(const Socks&) const = default;
};
struct FS {
  // The qualifier is needed: inside this struct a bare FS names the struct itself, not the variant
  // of requests.
  ipc_wire::FS value;
  bool operator==(const FS&) const = default;
};
KESTRUNE_IPC_UNIT(Test);
struct SyncConfig {
  // Empty when the message carries no configuration; check it before reaching through to config or
  // config2.
  Box<SyncConfigPair> value;
  bool operator==(const SyncConfig&) const = default;
};
struct ClipboardFileEnabled {
  bool value = false;
  bool operator==(const ClipboardFileEnabled&) const = default;
};
struct PrivacyModeState {
  int32_t conn_id = 0;
  // Qualified because the struct has the enum's name. The default is OffSucceeded, value 0, so a
  // sender reporting anything else must set it.
  ipc_wire::PrivacyModeState state = ipc_wire::PrivacyModeState::OffSucceeded;
  std::string text;
  bool operator==(const PrivacyModeState&) const = default;
};
KESTRUNE_IPC_UNIT(TestRendezvousServer);
// Wraps a variant of its own, so handling takes two steps: first the index of Data, then that of
// value. A default one holds the first alternative, a Sequence with empty text.
struct Keyboard {
  DataKeyboard value;
  bool operator==(const Keyboard&) const = default;
};
struct KeyboardResponse {
  DataKeyboardResponse value;
  bool operator==(const KeyboardResponse&) const = default;
};
struct Mouse {
  DataMouse value;
  bool operator==(const Mouse&) const = default;
};
struct Control {
  DataControl value;
  bool operator==(const Control&) const = default;
};
struct Theme {
  std::string value;
  bool operator==(const Theme&) const = default;
};
struct Language {
  std::string value;
  bool operator==(const Language&) const = default;
};
KESTRUNE_IPC_UNIT(Empty);
KESTRUNE_IPC_UNIT(Disconnected);
struct DataPortableService {
  ipc_wire::DataPortableService value;
  bool operator==(const DataPortableService&) const = default;
};
struct SwitchSidesRequest {
  std::string value;
  bool operator==(const SwitchSidesRequest&) const = default;
};
KESTRUNE_IPC_UNIT(SwitchSidesBack);
struct UrlLink {
  std::string value;
  bool operator==(const UrlLink&) const = default;
};
KESTRUNE_IPC_UNIT(VoiceCallIncoming);
KESTRUNE_IPC_UNIT(StartVoiceCall);
struct VoiceCallResponse {
  bool value = false;
  bool operator==(const VoiceCallResponse&) const = default;
};
struct CloseVoiceCall {
  std::string value;
  bool operator==(const CloseVoiceCall&) const = default;
};
struct FileTransferLog {
  std::string first;
  std::string second;
  bool operator==(const FileTransferLog&) const = default;
};
struct CmErr {
  std::string value;
  bool operator==(const CmErr&) const = default;
};
// The ids and file_num are carried for a failure as well as a success; only result.ok tells which
// it is, and it defaults to success.
struct ReadJobInitResult {
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  ByteListResult result;
  bool operator==(const ReadJobInitResult&) const = default;
};
// Sent through the socket, this arrives with its ids and compressed flag but without the block's
// contents, so the bytes have to reach another process by other means.
struct FileBlockFromCM {
  int32_t id = 0;
  int32_t file_num = 0;
  SharedBytes data;  // in-process only: never written, empty after reading
  bool compressed = false;
  int32_t conn_id = 0;
  bool operator==(const FileBlockFromCM&) const = default;
};
struct FileReadDone {
  int32_t id = 0;
  int32_t file_num = 0;
  int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};
struct FileReadError {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};
// last_modified comes before file_size here, the reverse of fs::CheckDigest. Both are uint64_t, so
// copying one into the other by position compiles and swaps them; copy by name.
struct FileDigestFromCM {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t last_modified = 0;
  uint64_t file_size = 0;
  bool is_resume = false;
  int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};
struct AllFilesResult {
  int32_t id = 0;
  int32_t conn_id = 0;
  std::string path;
  ByteListResult result;
  bool operator==(const AllFilesResult&) const = default;
};
KESTRUNE_IPC_UNIT(CheckHwcodec);
// None is distinct from a count of 0, unlike ControllingSessionCount, which always carries a
// number.
struct VideoConnCount {
  std::optional<uint64_t> value;
  bool operator==(const VideoConnCount&) const = default;
};
struct WaylandScreencastRestoreToken {
  std::string first;  // "clear", "get", ...
  std::string second;
  bool operator==(const WaylandScreencastRestoreToken&) const = default;
};
struct HwCodecConfig {
  std::optional<std::string> value;
  bool operator==(const HwCodecConfig&) const = default;
};
// An empty list is a valid value and still a different message from ClearTrustedDevices.
struct RemoveTrustedDevices {
  std::vector<Bytes> ids;
  bool operator==(const RemoveTrustedDevices&) const = default;
};
KESTRUNE_IPC_UNIT(ClearTrustedDevices);
struct InstallOption {
  std::optional<std::pair<std::string, std::string>> value;
  bool operator==(const InstallOption&) const = default;
};
struct ControllingSessionCount {
  uint64_t value = 0;
  bool operator==(const ControllingSessionCount&) const = default;
};
// Boxed, whereas data::Socks keeps its optional proxy inline; an empty box here means the whole
// pair is absent.
struct SocksWs {
  Box<SocksWsPair> value;
  bool operator==(const SocksWs&) const = default;
};
struct Whiteboard {
  std::string name;
  CustomEvent event;
  bool operator==(const Whiteboard&) const = default;
};
// Three states: none, false and true. Testing value in a condition only asks whether it is
// present; read *value for the answer itself.
struct ControlPermissionsRemoteModify {
  std::optional<bool> value;
  bool operator==(const ControlPermissionsRemoteModify&) const = default;
};

#undef KESTRUNE_IPC_UNIT

}  // namespace data

// The 57 variants in declaration order.
using Data = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
    data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus,
    data::Config, data::Options, data::NatType, data::ConfirmedKey, data::RawMessage,
    data::Socks, data::FS, data::Test, data::SyncConfig, data::ClipboardFileEnabled,
    data::PrivacyModeState, data::TestRendezvousServer, data::Keyboard, data::KeyboardResponse,
    data::Mouse, data::Control, data::Theme, data::Language, data::Empty, data::Disconnected,
    data::DataPortableService, data::SwitchSidesRequest, data::SwitchSidesBack, data::UrlLink,
    data::VoiceCallIncoming, data::StartVoiceCall, data::VoiceCallResponse,
    data::CloseVoiceCall, data::FileTransferLog, data::CmErr, data::ReadJobInitResult,
    data::FileBlockFromCM, data::FileReadDone, data::FileReadError, data::FileDigestFromCM,
    data::AllFilesResult, data::CheckHwcodec, data::VideoConnCount,
    data::WaylandScreencastRestoreToken, data::HwCodecConfig, data::RemoveTrustedDevices,
    data::ClearTrustedDevices, data::InstallOption, data::ControllingSessionCount,
    data::SocksWs, data::Whiteboard, data::ControlPermissionsRemoteModify>;
// Stops the build when a variant is added or removed, as a reminder that the names in kDataNames
// are matched by position and must change at the same place in the list.
static_assert(std::variant_size_v<Data> == 57);

// The same 57 as in the assertion above, as a signed int; index() is unsigned, so comparisons
// between them mix signedness.
inline constexpr int kDataVariantCount = 57;
// The wire name of variant `index` (0..56).
std::string_view data_variant_name(std::size_t index);
// For example a data::Config has index 10 and gets the name at position 10. The argument must hold
// a value: a variant left valueless by an exception has index variant_npos, far outside 0..56.
inline std::string_view variant_name(const Data& d) { return data_variant_name(d.index()); }

// Reads one frame's text; nullopt when it is not a valid message (the caller drops the
// frame silently). Never throws.
std::optional<Data> decode_data(std::string_view frame_text);
// The content ("c") of variant `variant`, already parsed into a tree: the same rules as
// for content that comes before its tag in a frame. nullopt when it does not decode.
std::optional<Data> decode_data_content(std::size_t variant, qzx::json::Value content);
// Writes the compact JSON form; never fails.
std::string encode_data(const Data& d);
// Text already in out stays in front of the message. A caller that reuses a buffer clears it
// first, as IpcConnection::send_message does with its text_buf_.
void encode_data(const Data& d, std::string& out);  // appends

}  // namespace ipc_wire
