/*
 * Turns numbers into names by position in fixed tables of string literals. A data variant index
 * and a key kind go through range-checked look-ups that give an empty view when the number is
 * outside the table, while a button value indexes its table directly. The views point at literals,
 * so a returned name stays valid for the whole run and nobody frees it.
 */
#include "ipc_wire/names.h"

namespace ipc_wire {

// The position is the meaning: index 0 gives "Login", 16 gives "FS" and 56, the last, gives
// "ControlPermissionsRemoteModify". Inserting a name in the middle shifts every later one. The
// size is spelled out, so a name too many does not compile, but a name too few does and leaves an
// empty view at the end.
const std::array<std::string_view, 57> kDataNames = {
    "Login", "ChatMessage", "SwitchPermission", "SystemInfo", "ClickTime", "MouseMoveTime",
    "Authorize", "Close", "UserSid", "OnlineStatus", "Config", "Options", "NatType",
    "ConfirmedKey", "RawMessage", "Socks", "FS", "Test", "SyncConfig", "ClipboardFileEnabled",
    "PrivacyModeState", "TestRendezvousServer", "Keyboard", "KeyboardResponse", "Mouse",
    "Control", "Theme", "Language", "Empty", "Disconnected", "DataPortableService",
    "SwitchSidesRequest", "SwitchSidesBack", "UrlLink", "VoiceCallIncoming", "StartVoiceCall",
    "VoiceCallResponse", "CloseVoiceCall", "FileTransferLog", "CmErr", "ReadJobInitResult",
    "FileBlockFromCM", "FileReadDone", "FileReadError", "FileDigestFromCM", "AllFilesResult",
    "CheckHwcodec", "VideoConnCount", "WaylandScreencastRestoreToken", "HwCodecConfig",
    "RemoveTrustedDevices", "ClearTrustedDevices", "InstallOption", "ControllingSessionCount",
    "SocksWs", "Whiteboard", "ControlPermissionsRemoteModify"};

const std::array<std::string_view, 18> kFsNames = {
    "ReadEmptyDirs", "ReadDir",     "RemoveDir",   "RemoveFile", "CreateDir",
    "NewWrite",      "CancelWrite", "WriteBlock",  "WriteDone",  "WriteError",
    "WriteOffset",   "CheckDigest", "SendConfirm", "Rename",     "ReadFile",
    "CancelRead",    "SendConfirmForRead", "ReadAllFiles"};

// The function keys are in text order, not numeric order: "F1" is 9, "F10" to "F12" are 10 to 12,
// and "F2" is 13. A function key's index can therefore not be computed from its number.
const std::array<std::string_view, 82> kInputKeyNames = {
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End",
    "Escape", "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow",
    "Shift", "Space", "Super", "Tab", "UpArrow", "Windows", "Numpad0", "Numpad1", "Numpad2",
    "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "Cancel",
    "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert",
    "Select", "Print", "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator",
    "VolumeUp", "VolumeDown", "Mute", "Scroll", "NumLock", "RWin", "Apps", "Multiply", "Add",
    "Subtract", "Decimal", "Divide", "Equals", "NumpadEnter", "RightShift", "RightControl",
    "RightAlt", "Layout", "Raw"};

const std::array<std::string_view, 9> kInputButtonNames = {
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft",
    "ScrollRight"};

const std::array<std::string_view, 5> kKeyboardNames = {"Sequence", "KeyDown", "KeyUp",
                                                        "KeyClick", "GetKeyState"};
const std::array<std::string_view, 1> kKeyboardResponseNames = {"GetKeyState"};
const std::array<std::string_view, 8> kMouseNames = {"MoveTo", "MoveRelative", "Down",
                                                     "Up",     "Click",        "ScrollX",
                                                     "ScrollY", "Refresh"};
const std::array<std::string_view, 1> kControlNames = {"Resolution"};
// "Mouse" is index 3 here but 24 in kDataNames, so an index means something only together with its
// table.
const std::array<std::string_view, 9> kPortableNames = {
    "Ping", "Pong", "ConnCount", "Mouse", "Pointer", "Key", "RequestStart", "WillClose",
    "CmShowElevation"};
const std::array<std::string_view, 3> kCustomEventNames = {"Cursor", "Clear", "Exit"};
const std::array<std::string_view, 3> kPrivacyModeStateNames = {"OffSucceeded", "OffByPeer",
                                                                "OffUnknown"};

std::string_view data_variant_name(std::size_t index) {
  return index < kDataNames.size() ? kDataNames[index] : std::string_view();
}

// The kind is signed, so negatives are refused before indexing: -1 and 82 both give an empty view,
// 81 gives "Raw".
std::string_view InputKey::name_of(int kind) {
  return kind >= 0 && kind < static_cast<int>(kInputKeyNames.size()) ? kInputKeyNames[kind]
                                                                      : std::string_view();
}
std::string_view InputKey::name() const { return name_of(kind_); }

// Has no range check, unlike the key look-up: the value must be 0 to 8.
std::string_view name_of(InputButton b) { return kInputButtonNames[static_cast<int>(b)]; }

}  // namespace ipc_wire
