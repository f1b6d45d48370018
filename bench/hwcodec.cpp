// The hardware-codec configuration's JSON: our reader and writers beside nlohmann's parse
// and dump of the same text (which do less: no member rules, no enum names).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tessik/hwcodec.h"

namespace {

tessik::HwCodecConfig sample(int n) {
  tessik::HwCodecConfig c;
  c.signature = 1234567890123ULL;
  for (int i = 0; i < n; ++i) {
    c.ram_encode.push_back({"h264_videotoolbox_" + std::to_string(i), tessik::CodecFormat::H264, i - 3,
                            tessik::HwDeviceType::AV_HWDEVICE_TYPE_VIDEOTOOLBOX});
    c.ram_decode.push_back({"hevc_" + std::to_string(i), tessik::CodecFormat::H265, i,
                            tessik::HwDeviceType::AV_HWDEVICE_TYPE_VULKAN});
  }
  return c;
}

void BM_DecodeOurs(benchmark::State& state) {
  std::string text = tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tessik::decode_hwcodec_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeNlohmann(benchmark::State& state) {
  std::string text = tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeOurs(benchmark::State& state) {
  auto c = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tessik::encode_hwcodec_config(c));
}

void BM_EncodeNlohmann(benchmark::State& state) {
  auto j = nlohmann::ordered_json::parse(tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(j.dump());
}

void BM_PrettyOurs(benchmark::State& state) {
  auto c = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tessik::encode_hwcodec_config_pretty(c));
}

void BM_PrettyNlohmann(benchmark::State& state) {
  auto j = nlohmann::ordered_json::parse(tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(j.dump(2));
}

BENCHMARK(BM_DecodeOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_DecodeNlohmann)->Arg(4)->Arg(64);
BENCHMARK(BM_EncodeOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_EncodeNlohmann)->Arg(4)->Arg(64);
BENCHMARK(BM_PrettyOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_PrettyNlohmann)->Arg(4)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
