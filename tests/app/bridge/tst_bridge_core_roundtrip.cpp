// The bridge against the real stand-in core in this process: calls answered from the
// core's own threads, its journal of what arrived, and its global streams.
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/kestrune_impl.h"
#include "standin_control.h"

using namespace kestrune;
using Json = nlohmann::json;

namespace {

// Takes the journal text from the core and hands the buffer back with standin_free, the core's own
// release function. Parsing copies everything into the Json value, so the buffer can go before the
// return.
Json takeJournal() {
  char* text = standin_journal_take();
  Json j = Json::parse(text);
  standin_free(text);
  return j;
}

}  // namespace

class TestBridgeCoreRoundtrip : public QObject {
  Q_OBJECT
  std::unique_ptr<BridgeSingletons> singletons_;
  // Declared after the singletons so that it is destroyed before them.
  std::unique_ptr<KestruneImpl> bridge_;

 private slots:
  // The core is reset before the bridge is built, so the new bridge registers with a core that has
  // no state left from the previous test.
  void init() {
    standin_reset();
    singletons_ = std::make_unique<BridgeSingletons>();
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), *singletons_);
    // Throws away what building the bridge left in the journal. The tests compare whole journals
    // or index them from 0, so extra entries at the front would break them.
    takeJournal();
  }
  // The bridge goes first; its singletons stay until the next init replaces them, when no bridge
  // uses them any more.
  void cleanup() { bridge_.reset(); }

  void setThenReadBackAsyncAndSync() {
    auto set = bridge_->mainSetOption("bridge-key", "välue");
    // The answer comes from a core thread but is delivered through this thread's event loop. The
    // macro runs that loop while it waits; a plain blocking wait would hold the delivery up.
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);
    set.get();
    QThread* resolvedOn = nullptr;
    auto get = bridge_->mainGetOption("bridge-key");
    // Attached before the event loop runs again, so the future cannot have been resolved yet and
    // the callback records the thread that resolves it.
    get.then([&](const Future<QString>&) { resolvedOn = QThread::currentThread(); });
    QTRY_VERIFY_WITH_TIMEOUT(get.isReady(), 60000);
    QCOMPARE(get.get(), QStringLiteral("välue"));
    QCOMPARE(resolvedOn, QThread::currentThread());
    QCOMPARE(bridge_->mainGetOptionSync("bridge-key"), QStringLiteral("välue"));
    QCOMPARE(bridge_->mainGetOptionSync("never-set"), QString(""));

    Json journal = takeJournal();
    // The order is the order of the calls, and sync and async reads appear under different names.
    // Both sides are dumped to text so that a mismatch prints readable values; the JSON library
    // sorts object keys, so their order in the literal does not matter.
    Json expected = Json::parse(R"([
      {"call": "main_set_option", "args": ["bridge-key", "välue"]},
      {"call": "main_get_option", "args": ["bridge-key"]},
      {"call": "main_get_option_sync", "args": ["bridge-key"]},
      {"call": "main_get_option_sync", "args": ["never-set"]}
    ])");
    QCOMPARE(QString::fromStdString(journal.dump()), QString::fromStdString(expected.dump()));
  }

  // The journal is read right after the three calls without waiting for answers, so this also
  // relies on the core noting a call while it is being made.
  void argumentFormsAsTheCoreDecodesThem() {
    const QUuid session = QUuid::createUuid();
    bridge_->sessionSwitchDisplay(session, {0, 2});
    bridge_->mainHttpRequest("http://127.0.0.1:1/", "GET", std::nullopt, "");
    bridge_->mainStoreFav({"1", "22"});
    Json journal = takeJournal();
    QCOMPARE(journal.size(), size_t(3));
    // The fixed flag comes first, then the session as UUID text without braces, then the displays
    // as a list of numbers.
    QCOMPARE(QString::fromStdString(journal[0]["args"].dump()),
             QString::fromStdString(Json::array({true, session.toString(QUuid::WithoutBraces).toStdString(),
                                                 Json::array({0, 2})})
                                        .dump()));
    // An absent optional has to arrive as null and an empty string as an empty string; the core
    // can tell the two apart.
    QVERIFY(journal[1]["args"][2].is_null());
    QVERIFY(journal[1]["args"][3] == Json(""));
    QVERIFY(journal[2]["args"][0] == Json::array({"1", "22"}));
  }

  void scriptedFailuresReachTheCaller() {
    QCOMPARE(standin_set_answer("main_get_option", R"({"error": ["E_X", "no such store", null]})"), 0);
    auto f = bridge_->mainGetOption("k");
    QTRY_VERIFY_WITH_TIMEOUT(f.isReady(), 60000);
    QCOMPARE(f.errorText(), std::string("BridgeError(E_X, no such store, null)"));
    // The scripted code E_Y does not reach the caller of a sync call. The bridge reports its own
    // code, EXECUTE_SYNC, and keeps only the message, whereas the async error above keeps E_X.
    QCOMPARE(standin_set_answer("main_get_option_sync", R"({"error": ["E_Y", "refused", null]})"), 0);
    try {
      bridge_->mainGetOptionSync("k");
      QFAIL("no error");
    } catch (const BridgeError& e) {
      QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC"));
      QCOMPARE(e.message(), QStringLiteral("refused"));
    }
  }

  // Four threads emit 250 numbered events each. Their interleaving is free, but within one thread
  // the numbers must arrive without a gap or a swap.
  void globalEventsFromFourCoreThreadsKeepEachThreadsOrder() {
    QList<QString> items;
    bool offThread = false;
    auto sub = bridge_->startGlobalEventStream("main").listen(nullptr, [&](const QString& s) {
      // The core sends events of its own on this stream too.
      if (s.contains("\"order\"") || s.contains("warmup")) items << s;
      if (QThread::currentThread() != thread()) offThread = true;
    });
    // The stream is registered once the core has seen the call.
    bool registered = false;
    // The macro evaluates its condition repeatedly, so this emits until one stream takes the
    // event. The flag stops it there: another warmup sent after the list is cleared would upset
    // the count of 1000.
    QTRY_VERIFY_WITH_TIMEOUT(
        registered || (registered = standin_emit_global("main", R"({"name":"warmup"})") == 1), 60000);
    // The warmup has to arrive before the list is cleared, or it would be counted among the
    // ordered events.
    QTRY_VERIFY_WITH_TIMEOUT(items.contains(R"({"name":"warmup"})"), 60000);
    items.clear();
    constexpr int kThreads = 4, kEach = 250;
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          Json ev = {{"name", "order"}, {"t", t}, {"i", i}};
          if (standin_emit_global("main", ev.dump().c_str()) != 1) ++missed;
        }
      });
    // This thread runs no event loop while it joins, so the events wait in its queue until the
    // comparison below starts the loop.
    for (auto& th : threads) th.join();
    QCOMPARE(missed.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(items.size(), kThreads * kEach, 30000);
    QVERIFY(!offThread);
    // Holds the number expected next from each thread. After t=2, i=0 the entry next[2] is 1, so
    // the next event from thread 2 must carry i=1, however many events of other threads lie
    // between.
    int next[kThreads] = {};
    for (const auto& s : items) {
      Json ev = Json::parse(s.toStdString());
      int t = ev["t"];
      QCOMPARE(int(ev["i"]), next[t]);
      ++next[t];
    }
    sub.cancel();
    // The return value is the number of streams reached, which must be 0 as soon as cancel
    // returns, without a turn of the event loop.
    QCOMPARE(standin_emit_global("main", R"({"name":"late"})"), 0);
    QCoreApplication::processEvents();
    QCOMPARE(items.size(), kThreads * kEach);
  }
};

QTEST_GUILESS_MAIN(TestBridgeCoreRoundtrip)
#include "tst_bridge_core_roundtrip.moc"
