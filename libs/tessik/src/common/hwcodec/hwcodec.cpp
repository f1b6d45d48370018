/*
 * Converts the codec configuration between JSON and structs, keeps the current one for the whole
 * process, and runs a child process that checks the hardware codecs. A new configuration is
 * decoded, written to its record file, cached and only then marked as set; readers test the mark
 * before they take the cache. The check is started at most once, on a detached thread that spawns
 * the executable, polls it, kills it when the polls run out and logs how it ended. That thread
 * does not store a configuration itself: here only set_hwcodec_config does.
 */
#include "tessik/hwcodec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/macos/trace.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/record_file.h"
#include "qzx_common/config/toml_writer.h"
#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"
#include "qzx_common/json/writer.h"
#include "qzx_common/log.h"
#include "qzx_common/config/option_keys.h"

// POSIX leaves it to the program to declare this; the spawned child gets the same environment
// through it.
extern char** environ;

namespace tessik {
namespace {
constexpr const char* kTarget = "tessik::common::hwcodec";
namespace json = qzx::json;

// The position is the enum's numeric value in both directions: reading casts the index found here,
// and to_string indexes by the enum. "VP9" is at index 3, as is CodecFormat::VP9. A name out of
// order would silently map to another format.
constexpr std::array<const char*, 5> kFormatNames = {"H264", "H265", "VP8", "VP9", "AV1"};
// Follows the order of HwDeviceType under the same rule as kFormatNames.
constexpr std::array<const char*, 12> kDeviceNames = {
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",   "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",   "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA", "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN",
};

// ---- reading

// A unit variant: its name as a string, or an object whose only member is the name with
// null as its value.
template <size_t N>
size_t read_variant(json::Reader& r, const std::array<const char*, N>& names) {
  // No return follows json::fail, so this relies on it leaving by an exception, which
  // decode_hwcodec_config catches.
  auto lookup = [&](std::string_view name) -> size_t {
    for (size_t i = 0; i < N; ++i) {
      if (name == names[i]) return i;
    }
    json::fail(json::ErrorKind::UnknownVariant, "unknown variant `" + std::string(name) + "`");
  };
  switch (r.peek()) {
    case json::Type::String:
      return lookup(r.read_string_view());
    case json::Type::Object: {
      r.begin_object();
      std::string_view key;
      if (!r.next_key(key)) json::fail(json::ErrorKind::InvalidType, "expected a variant name");
      // The name is turned into an index before the next next_key call reuses the view. With
      // kFormatNames, {"H264": null} gives 0, while a second member fails below.
      size_t index = lookup(key);
      if (r.peek() != json::Type::Null) json::fail(json::ErrorKind::InvalidType, "expected unit variant");
      r.read_null();
      if (r.next_key(key)) json::fail(json::ErrorKind::InvalidLength, "expected one member");
      return index;
    }
    default:
      json::fail(json::ErrorKind::InvalidType, "expected a variant");
  }
}

// The field number is both the position in kFields of read_codec_info and the position in the
// array form, so one switch serves both. The casts stay in range because read_variant returns an
// index below the table's size.
void read_codec_field(json::Reader& r, CodecInfo& c, int field) {
  switch (field) {
    case 0:
      if (r.peek() != json::Type::String) json::fail(json::ErrorKind::InvalidType, "expected a string");
      c.name = r.read_string();
      break;
    case 1: c.format = static_cast<CodecFormat>(read_variant(r, kFormatNames)); break;
    case 2: c.priority = json::read_i32(r); break;
    case 3: c.hwdevice = static_cast<HwDeviceType>(read_variant(r, kDeviceNames)); break;
  }
}

// Reads an object's known fields through `read_field` (unknown keys are skipped, a key seen
// twice fails) and gives the mask of the fields it saw.
template <size_t N, class ReadField>
unsigned read_object_fields(json::Reader& r, const std::array<std::string_view, N>& fields,
                            ReadField&& read_field) {
  r.begin_object();
  unsigned seen = 0;
  std::string_view key;
  while (r.next_key(key)) {
    int field = -1;
    for (int i = 0; i < int(N); ++i) {
      if (key == fields[i]) field = i;
    }
    // The value of an unknown key still has to be consumed before the next key can be read.
    if (field < 0) {
      r.skip();
      continue;
    }
    // Tested before the value is read, so a repeated key never overwrites the first value. Fields
    // 0 and 2 together give the mask 1 | 4 = 5.
    if (seen & (1u << field)) json::fail(json::ErrorKind::DuplicateField, "duplicate field `" + std::string(fields[field]) + "`");
    seen |= 1u << field;
    read_field(field);
  }
  return seen;
}

// Accepts an object with its keys in any order or an array in field order, and in both forms all
// four fields are required. An object with only name and priority has the mask 5, so the loop
// fails at bit 1 with a missing `format`.
CodecInfo read_codec_info(json::Reader& r) {
  static constexpr std::array<std::string_view, 4> kFields = {"name", "format", "priority", "hwdevice"};
  CodecInfo c;
  switch (r.peek()) {
    case json::Type::Object: {
      unsigned seen = read_object_fields(r, kFields, [&](int field) { read_codec_field(r, c, field); });
      for (int i = 0; i < 4; ++i) {
        if (!(seen & (1u << i))) json::fail(json::ErrorKind::MissingField, "missing field `" + std::string(kFields[i]) + "`");
      }
      return c;
    }
    case json::Type::Array: {
      r.begin_array();
      for (int i = 0; i < 4; ++i) {
        if (!r.next_element()) json::fail(json::ErrorKind::InvalidLength, "expected 4 elements");
        read_codec_field(r, c, i);
      }
      // This fifth call must report the end of the array; a further element is an error.
      if (r.next_element()) json::fail(json::ErrorKind::InvalidLength, "expected 4 elements");
      return c;
    }
    default:
      json::fail(json::ErrorKind::InvalidType, "expected struct CodecInfo");
  }
}

// One bad entry fails the whole decode by exception; no partial list is returned.
std::vector<CodecInfo> read_codec_list(json::Reader& r) {
  std::vector<CodecInfo> list;
  r.begin_array();
  while (r.next_element()) list.push_back(read_codec_info(r));
  return list;
}

void read_config_field(json::Reader& r, HwCodecConfig& c, int field) {
  switch (field) {
    case 0: c.signature = json::read_uint_in(r, UINT64_MAX); break;
    case 1: c.ram_encode = read_codec_list(r); break;
    case 2: c.ram_decode = read_codec_list(r); break;
  }
}

HwCodecConfig read_config(json::Reader& r) {
  static constexpr std::array<std::string_view, 3> kFields = {"signature", "ram_encode", "ram_decode"};
  HwCodecConfig c;
  switch (r.peek()) {
    case json::Type::Object: {
      // The mask is ignored on purpose of leniency: an absent field keeps its default, unlike in
      // read_codec_info. An empty object gives signature 0 and two empty lists.
      read_object_fields(r, kFields, [&](int field) { read_config_field(r, c, field); });
      return c;
    }
    case json::Type::Array: {
      r.begin_array();
      int i = 0;
      while (r.next_element()) {
        // Fewer than three elements are accepted, so [7] gives signature 7 and empty lists; a
        // fourth element fails.
        if (i == 3) json::fail(json::ErrorKind::InvalidLength, "expected at most 3 elements");
        read_config_field(r, c, i++);
      }
      return c;
    }
    default:
      json::fail(json::ErrorKind::InvalidType, "expected struct HwCodecConfig");
  }
}

// ---- writing

void write_codec_info(std::string& out, const CodecInfo& c) {
  json::ObjectWriter o(out);
  o.field_string("name", c.name);
  o.field_string("format", to_string(c.format));
  o.field_i32("priority", c.priority);
  o.field_string("hwdevice", to_string(c.hwdevice));
  o.end();
}

// The indentation is fixed for a list that is a direct member of the top-level object: entries at
// four spaces, their fields at six, the closing bracket at two. The caller adds whatever follows
// the bracket.
void pretty_list(std::string& out, const std::vector<CodecInfo>& list) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    out += "    {\n      \"name\": ";
    json::write_string(out, c.name);
    out += ",\n      \"format\": ";
    json::write_string(out, to_string(c.format));
    out += ",\n      \"priority\": ";
    json::write_i64(out, c.priority);
    out += ",\n      \"hwdevice\": ";
    json::write_string(out, to_string(c.hwdevice));
    out += i + 1 < list.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]";
}

// Names are written as quoted JSON strings, while the format and device names stay bare.
void debug_list(std::string& out, const std::vector<CodecInfo>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    if (i) out += ", ";
    out += "CodecInfo { name: ";
    json::write_string(out, c.name);
    out += ", format: ";
    out += to_string(c.format);
    out += ", priority: " + std::to_string(c.priority) + ", hwdevice: ";
    out += to_string(c.hwdevice);
    out += " }";
  }
  out += ']';
}

// ---- process-wide state; the two locks are never held together

struct State {
  std::mutex cache_mu;
  std::optional<HwCodecConfig> cache;
  std::mutex set_mu;
  bool set = false;
  std::once_flag check_once;
  std::mutex settings_mu;
  HwcodecCheckSettings settings;
};
State& state() {
  // Allocated once and never destroyed, so the detached check thread can still use it while the
  // process's static objects are torn down.
  static auto* s = new State;
  return *s;
}

// Returns a copy, so the lock is not held during the long check and later changes do not affect a
// check already running.
HwcodecCheckSettings check_settings() {
  std::lock_guard lock(state().settings_mu);
  return state().settings;
}

// The text forms of a wait status, as a user reads them.
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // The abbreviation comes without its SIG prefix and is null for an unknown signal. A child
    // ended by SIGKILL gives "signal: 9 (SIGKILL)".
    const char* abbrev = sigabbrev_np(sig);
    std::string s = "signal: " + std::to_string(sig);
    if (abbrev) s += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(status)) s += " (core dumped)";
    return s;
  }
  return "unrecognised wait status: " + std::to_string(status);
}

}  // namespace

// at() throws std::out_of_range for a value outside the enum instead of reading past the table.
const char* to_string(CodecFormat format) { return kFormatNames.at(static_cast<size_t>(format)); }
const char* to_string(HwDeviceType type) { return kDeviceNames.at(static_cast<size_t>(type)); }

void encode_codec_info_list(std::string& out, const std::vector<CodecInfo>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_codec_info(out, list[i]);
  }
  out += ']';
}

std::string encode_hwcodec_config(const HwCodecConfig& config) {
  std::string out = "{";
  json::write_u64_field(out, true, "signature", config.signature);
  out += ",\"ram_encode\":";
  encode_codec_info_list(out, config.ram_encode);
  out += ",\"ram_decode\":";
  encode_codec_info_list(out, config.ram_decode);
  out += '}';
  return out;
}

std::string encode_hwcodec_config_pretty(const HwCodecConfig& config) {
  std::string out = "{\n  \"signature\": ";
  json::write_u64(out, config.signature);
  out += ",\n  \"ram_encode\": ";
  pretty_list(out, config.ram_encode);
  out += ",\n  \"ram_decode\": ";
  pretty_list(out, config.ram_decode);
  out += "\n}";
  return out;
}

std::string debug_string(const HwCodecConfig& config) {
  std::string out = "HwCodecConfig { signature: " + std::to_string(config.signature) + ", ram_encode: ";
  debug_list(out, config.ram_encode);
  out += ", ram_decode: ";
  debug_list(out, config.ram_decode);
  out += " }";
  return out;
}

// The error text is written only on failure and otherwise left untouched. Only json::Error becomes
// an empty result; other exceptions, such as a failed allocation, pass through.
std::optional<HwCodecConfig> decode_hwcodec_config(std::string_view text, std::string* error) {
  try {
    json::Reader r(text);
    HwCodecConfig c = read_config(r);
    r.finish();
    return c;
  } catch (const json::Error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

void set_hwcodec_config(const std::string& text) {
  // Text that does not decode becomes the default configuration, which is still stored and marked
  // as set. Afterwards get_hwcodec_config returns empty lists rather than none, and check_hwcodec
  // answers ConfigurationSet.
  HwCodecConfig config = decode_hwcodec_config(text).value_or(HwCodecConfig{});
  LOG_INFO(kTarget, "set hwcodec config");
  LOG_DEBUG(kTarget, "{}", debug_string(config));

  qzx::config::TomlWriter toml;
  // The indented JSON is stored as a single text value under the key "config" of the TOML record.
  toml.text("config", encode_hwcodec_config_pretty(config));
  qzx::config::write_record_file("_hwcodec", toml.str());  // logs its own failure

  {
    // The cache is filled before the mark is set, so a reader that sees the mark also finds a
    // configuration.
    std::lock_guard lock(state().cache_mu);
    state().cache = config;
  }
  std::lock_guard lock(state().set_mu);
  state().set = true;
}

// The locks are taken one after the other, so a set_hwcodec_config call in between may replace the
// cache, and the newer value is returned. The cache is never emptied, so it holds a value once the
// mark is seen.
std::optional<HwCodecConfig> get_hwcodec_config() {
  {
    std::lock_guard lock(state().set_mu);
    if (!state().set) return std::nullopt;
  }
  std::lock_guard lock(state().cache_mu);
  return state().cache;
}

bool hwcodec_config_is_set() {
  std::lock_guard lock(state().set_mu);
  return state().set;
}

HwcodecCheckStart check_hwcodec() {
  // This return and the next one leave check_once unused, so a later call can still start the
  // check once the option has changed.
  if (qzx::config::get_option(qzx::config::keys::kEnableHwcodec) == "N")
    return HwcodecCheckStart::Disabled;
  if (hwcodec_config_is_set()) return HwcodecCheckStart::ConfigurationSet;
  // This value remains when call_once skips the lambda. Callers arriving during the first call
  // wait until it finishes.
  auto outcome = HwcodecCheckStart::StartedBefore;
  std::call_once(state().check_once, [&] {
    // The exception is caught inside the lambda because one that escaped would leave check_once
    // unused, and the next call would try again. As it is, a failed start also counts as the one
    // attempt.
    try {
      std::thread(run_hwcodec_check).detach();
      outcome = HwcodecCheckStart::Started;
    } catch (const std::system_error&) {
      // No thread, no check: the configuration stays unset and the product goes on.
      outcome = HwcodecCheckStart::NoThread;
    }
    platform::trace_record(platform::TraceEntry("thread_start")
                               .str("name", "hwcodec check")
                               .flag("ok", outcome == HwcodecCheckStart::Started));
  });
  return outcome;
}

void set_hwcodec_check_settings(HwcodecCheckSettings settings) {
  std::lock_guard lock(state().settings_mu);
  state().settings = std::move(settings);
}

// Blocks its thread: with the default settings up to 30 polls of 1000 ms, then 30 ms after the
// kill, and longer if the child still has to be waited for.
void run_hwcodec_check() {
  const auto settings = check_settings();
  auto exe = settings.executable ? std::optional<std::filesystem::path>(*settings.executable)
                                 : platform::executable_path();
  if (!exe) return;

  // argv needs writable, null-terminated strings that outlive the spawn call, hence the named
  // locals.
  std::string path = exe->string();
  std::string arg = "--check-hwcodec-config";
  char* argv[] = {path.data(), arg.data(), nullptr};
  // Standard streams are shared with the child; nothing else of ours (the IPC listener,
  // client connections) may stay open in it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid;
  // posix_spawn returns an error number instead of setting errno, and pid is meaningful only when
  // that number is 0.
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  platform::trace_record(platform::TraceEntry("process_spawn")
                             .str("program", path)
                             .strs("args", {arg})
                             .flag("ok", rc == 0));
  if (rc != 0) return;

  // Filled only when the child has been reaped. From then on its pid may belong to another
  // process, so it must be neither killed nor waited for again.
  std::optional<int> status;
  for (int i = 0; i < settings.polls; ++i) {
    // The sleep comes first, so even a child that ends at once is noticed only after a full
    // interval. With polls at 0 the child is killed right away.
    std::this_thread::sleep_for(settings.poll_interval);
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {  // a failing question counts as still running
      status = st;
      break;
    }
  }
  if (!status && kill(pid, SIGKILL) != 0) {
    LOG_DEBUG(kTarget, "Failed to kill hwcodec check child: {}, {}:{}", std::strerror(errno), __FILE__, __LINE__);
  }
  // Gives a killed child time to end, so that the non-blocking wait below can usually collect it.
  std::this_thread::sleep_for(settings.after_kill);

  if (status) {
    LOG_INFO(kTarget, "Check hwcodec config, exit with: {}", status_text(*status));
    return;
  }
  int st = 0;
  // Negative means the wait failed, pid means the child was reaped now, and 0 means it has not
  // ended yet.
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r < 0) {
    LOG_ERROR(kTarget, "Check hwcodec config, error attempting to wait: {}", std::strerror(errno));
  } else if (r == pid) {
    LOG_INFO(kTarget, "Check hwcodec config, exit with: {}", status_text(st));
  } else {
    LOG_INFO(kTarget, "Check hwcodec config, status not ready yet, let's really wait");
    pid_t w;
    // Blocks until the child is reaped, so it does not remain as a zombie. A signal that
    // interrupts the wait only repeats it; any other error ends the loop.
    do {
      w = waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    if (w == pid) {
      LOG_INFO(kTarget, "Check hwcodec config, wait result: Ok({})", status_text(st));
    } else {
      LOG_INFO(kTarget, "Check hwcodec config, wait result: Err({})", std::strerror(errno));
    }
  }
}

}  // namespace tessik
