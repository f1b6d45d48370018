// Decoding and encoding of typical IPC messages, beside nlohmann's parse and dump of the
// same texts. Arg: 0 Options (50 keys), 1 SyncConfig, 2 Login, 3 ChatMessage.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bench_run.h"
#include "ipc_wire/data.h"

namespace {

using namespace ipc_wire;

// The position in the returned vector is the benchmark's Arg, so the order must stay that of
// kNames. All values are fixed, which keeps the texts equal from run to run.
std::vector<Data> make_messages() {
  TextMap options;
  // Multiples of three get the longer value: 17 of the 50 keys (0, 3, ... 48), while the other 33
  // hold "Y".
  for (int i = 0; i < 50; ++i)
    options["option-key-" + std::to_string(i)] = i % 3 ? "Y" : "some longer value " + std::to_string(i);

  SyncConfigPair pair;
  pair.config.id = "123456789";
  pair.config.enc_id = "00" + std::string(40, 'e');
  pair.config.password = "permanent-password";
  pair.config.salt = "abc123";
  // Constant bytes in place of a generated key pair, so the encoded text doesn't change between
  // runs.
  pair.config.key_pair.first.assign(64, 200);
  pair.config.key_pair.second.assign(32, 17);
  pair.config.key_confirmed = true;
  pair.config.keys_confirmed = {{"rs.example.com", true}, {"rs2.example.com", false}};
  pair.config2.rendezvous_server = "rs.example.com:21116";
  pair.config2.nat_type = 1;
  pair.config2.serial = 4;
  pair.config2.unlock_pin = "1234";
  pair.config2.trusted_devices = "00" + std::string(120, 't');
  pair.config2.socks = Socks5Server{"socks5://127.0.0.1:1080", "user", "secret"};
  for (int i = 0; i < 10; ++i) pair.config2.options["stored-" + std::to_string(i)] = "value";

  // Filled by position. Many neighbours are plain bools, so a field added or moved in the struct
  // could shift values without a compile error.
  data::Login login{42,   false, false, false, "987654321", "Some Peer", "", true, "",
                    true, true,  true,  true,  true,         false,       true, false, false};
  // pair is moved into the Box and must not be used afterwards. The chat line has quotes, which
  // JSON must escape, and a two-byte UTF-8 character.
  return {data::Options{options}, data::SyncConfig{Box<SyncConfigPair>(std::move(pair))}, login,
          data::ChatMessage{"Hello there, this is a chat line with \"quotes\" and \xc3\xa9."}};
}

// Built on first use and never deleted, so references into it hold until the process ends.
const std::vector<Data>& messages() {
  static const auto* m = new std::vector<Data>(make_messages());
  return *m;
}
// Entry i is the encoding of messages()[i]. The decoders and the nlohmann dump start from these
// texts, so our encoder shapes the input of both sides.
const std::vector<std::string>& texts() {
  static const auto* t = [] {
    auto* v = new std::vector<std::string>;
    for (const auto& d : messages()) v->push_back(encode_data(d));
    return v;
  }();
  return *t;
}

// Indexed by Arg, in the order of make_messages.
const char* const kNames[] = {"Options50", "SyncConfig", "Login", "ChatMessage"};

// The same JSON value in one canonical text (members sorted), whoever wrote it.
std::string canonical(const std::string& text) { return nlohmann::json::parse(text).dump(); }

// Called after the loop, because iterations() is still zero before it starts. The encoders count
// the size of the same text as the decoders, which keeps bytes per second comparable.
void label(benchmark::State& state) {
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(texts()[state.range(0)].size()));
}

void BM_OursDecode(benchmark::State& state) {
  const std::string& text = texts()[state.range(0)];
  std::optional<Data> d;
  for (auto _ : state) {
    // Replacing the last message frees it within the timed loop; the baseline pays for its old
    // value in the same way.
    d = decode_data(text);
    benchmark::DoNotOptimize(d);
  }
  label(state);
  krbench::outcome(std::string(kNames[state.range(0)]) + " read", krbench::Side::ours,
                   d ? canonical(encode_data(*d)) : "undecodable");
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = texts()[state.range(0)];
  nlohmann::json j;
  for (auto _ : state) {
    j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  label(state);
  // nlohmann::json keeps object members sorted, so this dump already has the form that canonical()
  // gives.
  krbench::outcome(std::string(kNames[state.range(0)]) + " read", krbench::Side::baseline, j.dump());
}

void BM_OursEncode(benchmark::State& state) {
  const Data& d = messages()[state.range(0)];
  std::string s;
  for (auto _ : state) {
    s = encode_data(d);
    benchmark::DoNotOptimize(s);
  }
  label(state);
  krbench::outcome(std::string(kNames[state.range(0)]) + " written", krbench::Side::ours, canonical(s));
}

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed before timing, so the loop measures the dump alone.
  const auto j = nlohmann::json::parse(texts()[state.range(0)]);
  std::string s;
  for (auto _ : state) {
    s = j.dump();
    benchmark::DoNotOptimize(s);
  }
  label(state);
  krbench::outcome(std::string(kNames[state.range(0)]) + " written", krbench::Side::baseline, canonical(s));
}

// DenseRange includes both ends: 0, 1, 2 and 3, one for each message.
BENCHMARK(BM_OursDecode)->DenseRange(0, 3);
BENCHMARK(BM_NlohmannParse)->DenseRange(0, 3);
BENCHMARK(BM_OursEncode)->DenseRange(0, 3);
BENCHMARK(BM_NlohmannDump)->DenseRange(0, 3);

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  // The bound has to match the ranges registered above and the length of kNames. For i = 1 the
  // names are BM_OursDecode/1 and BM_NlohmannParse/1, under the title "SyncConfig decode /
  // nlohmann parse".
  for (int i = 0; i < 4; ++i) {
    const std::string arg = "/" + std::to_string(i), name = kNames[i];
    reporter.ratio(name + " decode / nlohmann parse", "BM_OursDecode" + arg, "BM_NlohmannParse" + arg, 1.5);
    reporter.ratio(name + " encode / nlohmann dump", "BM_OursEncode" + arg, "BM_NlohmannDump" + arg, 1.5);
  }
  return krbench::finish(reporter);
}
