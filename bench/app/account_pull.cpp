// A 10,000-peer address book pulled and decoded by the address-book model through the
// platform carrier (100 pages and the tags, each reply read into peer records), beside the
// same 100 page requests sent by a bare QNetworkAccessManager loop and parsed with nlohmann.
// Both against the loopback account server in this process.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>

#include "account_server.h"
#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_platform.h"
#include "bridge/kestrune_wire.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/http_service.h"
#include "models/user_model.h"
#include "standin_control.h"

using namespace kestrune;
using J = nlohmann::ordered_json;

namespace {

// The bare loop fetches kPeers / 100 pages, so this has to stay a multiple of 100: 10000 gives 100
// pages and 1000 gives 10, while 1050 would also give 10 and leave 50 peers unread.
const int kPeers = krbench::scaled(10000, 1000);

// Blocks the caller but keeps its event loop turning, so that replies arriving on this thread can
// still complete the future. The early return matters: a quit() that comes before exec() does not
// end the later exec(), so a future that is already ready must not reach the loop.
template <class T>
void wait(const Future<T>& f) {
  if (f.isReady()) return;
  QEventLoop loop;
  f.then([&loop](const Future<T>&) { loop.quit(); });
  loop.exec();
}

// Member order carries the lifetimes: singletons is built before the bridge that takes it, and
// ffi, which holds a pointer to bridge, is declared after it and so destroyed before it.
struct World {
  BridgeSingletons singletons;
  KestruneImpl bridge{processSymbols(), singletons};
  test::AccountServer server;
  std::unique_ptr<FFI> ffi;
  double ours = 0, bare = 0;  // seconds per pull

  World() {
    standin_reset();
    J peers = J::array();
    for (int i = 0; i < kPeers; ++i)
      peers.push_back({{"id", std::to_string(100000000 + i)}, {"alias", "peer " + std::to_string(i)},
                       {"username", "user"}, {"hostname", "host-" + std::to_string(i)}, {"platform", "Linux"},
                       {"tags", J::array({"work"})}, {"hash", "h"}});
    // The names here are repeated elsewhere and must agree: tok-alice is the access_token set
    // below and the bare loop's bearer token, and g-personal is the book its query asks for.
    J seed = {{"users", J::array({J{{"name", "alice"}}})}, {"tokens", {{"tok-alice", "alice"}}},
              {"books", J::array({J{{"guid", "g-personal"}, {"name", "My address book"}, {"owner", "alice"},
                                    {"personal", true}, {"peers", peers},
                                    {"tags", J::array({J{{"name", "work"}, {"color", 4294198070u}}})}}})}};
    server.seed(seed);
    server.listen();
    wait(bridge.mainSetOption("api-server", server.url()));
    wait(bridge.mainSetLocalOption("access_token", "tok-alice"));
    wait(bridge.mainSetLocalOption(kHttpThroughCoreOption, "N"));  // the platform carrier
    SessionServices s;
    s.bridge = &bridge;
    ffi = std::make_unique<FFI>(s);
    ffi->userModel->userName.set("alice");
    // One full pull runs here, before timing starts. The ready future is not taken as the end of
    // the current book's own pull, so the pulling flag is polled as well, with events processed in
    // between.
    wait(ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    while (ffi->abModel->current()->pulling) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

// Built on first use, which falls inside main once the QCoreApplication exists; the event loops in
// the constructor need it. Both benchmarks share the one seeded server.
World& world() {
  static World w;
  return w;
}

void BM_AddressBookPull(benchmark::State& state) {
  World& w = world();
  models::BaseAb* book = w.ffi->abModel->current();
  size_t peers = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Done in both timed loops, so its cost falls on both sides alike.
    w.server.clearLog();
    wait(book->pullAb(true));
    peers = size_t(book->peers.size());
  }
  // Measured by hand because main needs plain seconds for its ratio: 10 pulls in 5 s store 0.5.
  w.ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  if (!book->initialized) state.SkipWithError("the book was not read");
  state.counters["peers"] = double(peers);
  krbench::outcome("peers read", krbench::Side::ours, peers);
}
// Real time is used because much of a pull is spent waiting in an event loop, which CPU time would
// leave out.
BENCHMARK(BM_AddressBookPull)->Unit(benchmark::kMillisecond)->Iterations(krbench::iterations(10))->UseRealTime();

// Pages are requested strictly one after another: each reply is read and parsed before the next
// request is sent.
void BM_BareNetworkLoop(benchmark::State& state) {
  World& w = world();
  QNetworkAccessManager nam;
  size_t items = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    w.server.clearLog();
    // Reset for each pull, so the reported count is that of the last pull and not a sum over
    // iterations.
    items = 0;
    for (int page = 1; page <= kPeers / 100; ++page) {
      QUrl url(w.server.url() + "/api/ab/peers");
      url.setQuery(QStringLiteral("current=%1&pageSize=100&ab=g-personal").arg(page));
      QNetworkRequest req(url);
      req.setRawHeader("Authorization", "Bearer tok-alice");
      req.setRawHeader("Content-Type", "application/json");
      QNetworkReply* reply = nam.post(req, QByteArray());
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      loop.exec();
      const J j = J::parse(reply->readAll().toStdString());
      items += j["data"].size();
      reply->deleteLater();
    }
  }
  w.bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  state.counters["peers"] = double(items);
  krbench::outcome("peers read", krbench::Side::baseline, items);
  krbench::outcome("peers read", krbench::Side::baseline, kPeers);  // every peer the server holds
}
BENCHMARK(BM_BareNetworkLoop)->Unit(benchmark::kMillisecond)->Iterations(krbench::iterations(10))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_MESSAGE_PATTERN", "");
  QCoreApplication app(argc, argv);
  // Drops Qt's log output, so that writing it does not enter the timings.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  World& w = world();
  // Each figure stays 0 until its benchmark has run, so a run filtered to one of them prints no
  // ratio.
  if (w.ours > 0 && w.bare > 0) krbench::printTimeRatio("address-book pull", w.ours, w.bare, 1.5, "ours", "bare loop");
  return krbench::finish(reporter);
}
