// The hardware-codec configuration's JSON: our reader and writers beside nlohmann's parse
// and dump of the same text (which do less: no member rules, no enum names).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_run.h"
#include "tessik/hwcodec.h"

namespace {

using krbench::Side;

// Gives n encoders and n decoders, so a size of 4 means eight entries. The content depends on n
// alone, which lets both sides of a pair work on equal data.
tessik::HwCodecConfig sample(int n) {
  tessik::HwCodecConfig c;
  // Larger than 32 bits can hold, so the number has to pass through as a 64-bit value.
  c.signature = 1234567890123ULL;
  for (int i = 0; i < n; ++i) {
    // The third value starts below zero: with n = 4 it runs -3, -2, -1, 0, so negative numbers are
    // read and written as well.
    c.ram_encode.push_back({"h264_videotoolbox_" + std::to_string(i), tessik::CodecFormat::H264, i - 3,
                            tessik::HwDeviceType::AV_HWDEVICE_TYPE_VIDEOTOOLBOX});
    c.ram_decode.push_back({"hevc_" + std::to_string(i), tessik::CodecFormat::H265, i,
                            tessik::HwDeviceType::AV_HWDEVICE_TYPE_VULKAN});
  }
  return c;
}

// The JSON value of a text in one form (members sorted), whoever wrote it.
std::string canonical(const std::string& text) { return nlohmann::json::parse(text).dump(); }
// Both sides of a pair pass the same step and size, so their outcomes carry the same name, such as
// "read of 4 codecs".
std::string what(const char* step, benchmark::State& state) {
  return std::string(step) + " of " + std::to_string(state.range(0)) + " codecs";
}

void BM_DecodeOurs(benchmark::State& state) {
  // The input is made before the loop, and BM_DecodeNlohmann makes the same text.
  std::string text = tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0))));
  std::optional<tessik::HwCodecConfig> read;
  // Assigning to the one variable also frees the previous result inside the timed loop, as the
  // baseline does.
  for (auto _ : state) benchmark::DoNotOptimize(read = tessik::decode_hwcodec_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The struct is encoded again so that it can be compared with the baseline as JSON. A failed
  // decode reports "none".
  krbench::outcome(what("read", state), Side::ours, read ? canonical(tessik::encode_hwcodec_config(*read)) : "none");
}

void BM_DecodeNlohmann(benchmark::State& state) {
  std::string text = tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0))));
  // ordered_json keeps the members in the order of the text instead of sorting them; canonical()
  // sorts them afterwards for the comparison.
  nlohmann::ordered_json j;
  for (auto _ : state) benchmark::DoNotOptimize(j = nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  krbench::outcome(what("read", state), Side::baseline, canonical(j.dump()));
}

void BM_EncodeOurs(benchmark::State& state) {
  auto c = sample(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(text = tessik::encode_hwcodec_config(c));
  krbench::outcome(what("written", state), Side::ours, canonical(text));
}

void BM_EncodeNlohmann(benchmark::State& state) {
  // The value is parsed from our own encoder's text before timing, so both writers put out the
  // same content.
  auto j = nlohmann::ordered_json::parse(tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0)))));
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(text = j.dump());
  krbench::outcome(what("written", state), Side::baseline, canonical(text));
}

void BM_PrettyOurs(benchmark::State& state) {
  auto c = sample(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(text = tessik::encode_hwcodec_config_pretty(c));
  krbench::outcome(what("written indented", state), Side::ours, canonical(text));
}

void BM_PrettyNlohmann(benchmark::State& state) {
  auto j = nlohmann::ordered_json::parse(tessik::encode_hwcodec_config(sample(static_cast<int>(state.range(0)))));
  std::string text;
  // Indents by two spaces. canonical() drops whitespace, so the outcomes compare the values and
  // not the layout.
  for (auto _ : state) benchmark::DoNotOptimize(text = j.dump(2));
  krbench::outcome(what("written indented", state), Side::baseline, canonical(text));
}

// Each Arg becomes a suffix of the benchmark's name, such as BM_DecodeOurs/4. main builds its
// names from the same two sizes, so a new size has to be added there too.
BENCHMARK(BM_DecodeOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_DecodeNlohmann)->Arg(4)->Arg(64);
BENCHMARK(BM_EncodeOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_EncodeNlohmann)->Arg(4)->Arg(64);
BENCHMARK(BM_PrettyOurs)->Arg(4)->Arg(64);
BENCHMARK(BM_PrettyNlohmann)->Arg(4)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  for (const char* n : {"4", "64"}) {
    // For "4" this gives "/4" for the lookup and " of 4 codecs" for the printed title.
    const std::string arg = std::string("/") + n, codecs = std::string(" of ") + n + " codecs";
    reporter.ratio("read" + codecs, "BM_DecodeOurs" + arg, "BM_DecodeNlohmann" + arg, 2);
    reporter.ratio("written" + codecs, "BM_EncodeOurs" + arg, "BM_EncodeNlohmann" + arg, 2);
    reporter.ratio("written indented" + codecs, "BM_PrettyOurs" + arg, "BM_PrettyNlohmann" + arg, 2);
  }
  return krbench::finish(reporter);
}
