// The hardware-codec configuration the product's processes hand to the service, its JSON
// form, its file, and the once-per-process check that runs our own executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik {

enum class CodecFormat { H264, H265, VP8, VP9, AV1 };

// FFmpeg's hardware device types, in FFmpeg's order.
enum class HwDeviceType {
  AV_HWDEVICE_TYPE_NONE,
  AV_HWDEVICE_TYPE_VDPAU,
  AV_HWDEVICE_TYPE_CUDA,
  AV_HWDEVICE_TYPE_VAAPI,
  AV_HWDEVICE_TYPE_DXVA2,
  AV_HWDEVICE_TYPE_QSV,
  AV_HWDEVICE_TYPE_VIDEOTOOLBOX,
  AV_HWDEVICE_TYPE_D3D11VA,
  AV_HWDEVICE_TYPE_DRM,
  AV_HWDEVICE_TYPE_OPENCL,
  AV_HWDEVICE_TYPE_MEDIACODEC,
  AV_HWDEVICE_TYPE_VULKAN,
};

const char* to_string(CodecFormat format);
const char* to_string(HwDeviceType type);

struct CodecInfo {
  std::string name;
  CodecFormat format = CodecFormat::H264;
  int32_t priority = 0;
  HwDeviceType hwdevice = HwDeviceType::AV_HWDEVICE_TYPE_NONE;
  bool operator==(const CodecInfo&) const = default;
};

struct HwCodecConfig {
  uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
  bool operator==(const HwCodecConfig&) const = default;
};

// Compact JSON, as sent in IPC replies.
std::string encode_hwcodec_config(const HwCodecConfig& config);
void encode_codec_info_list(std::string& out, const std::vector<CodecInfo>& list);
// Two-space indented JSON, as stored in the file.
std::string encode_hwcodec_config_pretty(const HwCodecConfig& config);
// A readable form for debug logs.
std::string debug_string(const HwCodecConfig& config);

// The configuration, or none with the reason in `error` when given.
std::optional<HwCodecConfig> decode_hwcodec_config(std::string_view text, std::string* error = nullptr);

void set_hwcodec_config(const std::string& text);
std::optional<HwCodecConfig> get_hwcodec_config();
bool hwcodec_config_is_set();

// What a call of check_hwcodec did; only `Started` means a check thread now runs.
enum class HwcodecCheckStart { Started, Disabled, ConfigurationSet, StartedBefore, NoThread };
// Starts the check thread at most once per process, unless "enable-hwcodec" is "N" or a
// configuration was set already.
HwcodecCheckStart check_hwcodec();
// The check thread's body.
void run_hwcodec_check();

// How the check runs; tests substitute the child and shorten the polling.
struct HwcodecCheckSettings {
  std::optional<std::filesystem::path> executable;  // none: our own executable
  int polls = 30;
  std::chrono::milliseconds poll_interval{1000};
  std::chrono::milliseconds after_kill{30};
};
void set_hwcodec_check_settings(HwcodecCheckSettings settings);

}  // namespace tessik
