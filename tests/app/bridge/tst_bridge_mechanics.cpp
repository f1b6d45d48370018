// The bridge's call mechanics against a scripted core: argument forms, one-shot ports,
// the reply rule, sync returns and their release, streams, and the single-instance check.
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "loaded_waits.h"
#include "bridge/kestrune_impl.h"
#include "msg_builder.h"
#include "scripted_core.h"

using namespace kestrune;

namespace {

ScriptedCore& core() { return ScriptedCore::get(); }

// Posts like a core thread would.
bool postFromThread(kr_port_t port, kr_msg* msg) {
  // Joining before the return makes ok readable without a lock. It also keeps the calling thread
  // busy during the post, so a message for that thread can only be queued when this returns, not
  // yet handled.
  bool ok = false;
  std::thread t([&] { ok = core().post(port, msg); });
  t.join();
  return ok;
}

// Counts how often external typed data was given back. init sets it to zero, so each test sees
// only its own releases.
std::atomic<int> releases{0};
void countRelease(int64_t, void*) { ++releases; }

// Gives a future without an error a text of its own, so a comparison with an expected error fails
// readably instead of asking for an error that is not there.
template <class T>
std::string failureOf(const Future<T>& f) {
  return f.hasError() ? f.errorText() : std::string("<no error>");
}

// Fakes and recorded calls use the bare function name, while the lookup side, missing and
// lookupsOf, uses the exported symbol, such as wire_main_get_option. store_post_message_fn is the
// same on both sides.
void registerFakes() {
  SCRIPTED_FAKE(main_get_option);
  SCRIPTED_FAKE(main_get_option_sync);
  SCRIPTED_FAKE(main_http_request);
  SCRIPTED_FAKE(session_get_option);
  SCRIPTED_FAKE(session_add_sync);
  SCRIPTED_FAKE(main_store_fav);
  SCRIPTED_FAKE(plugin_event);
  SCRIPTED_FAKE(session_get_rgba_size);
  SCRIPTED_FAKE(session_switch_display);
  SCRIPTED_FAKE(cm_get_click_time);
  SCRIPTED_FAKE(get_double_click_time);
  SCRIPTED_FAKE(version_to_number);
  SCRIPTED_FAKE(session_get_custom_image_quality);
  SCRIPTED_FAKE(session_get_toggle_option);
  SCRIPTED_FAKE(main_get_socks);
  SCRIPTED_FAKE(session_start);
  SCRIPTED_FAKE(start_global_event_stream);
  SCRIPTED_FAKE(main_max_encrypt_len);
}

const QUuid kSession = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"));

}  // namespace

class TestBridgeMechanics : public QObject {
  Q_OBJECT

  std::unique_ptr<BridgeSingletons> singletons_;
  // Must come after the singletons: members are destroyed in reverse order, and the bridge has to
  // go first.
  std::unique_ptr<KestruneImpl> bridge_;
  // Owns the messages it builds and frees them when it is replaced or destroyed, so a message
  // stays usable until the next init.
  MsgBuilder m_;

  KestruneImpl& bridge() { return *bridge_; }
  // Refers to the newest entry, so a test must read the port or arguments before it makes another
  // call. It may be used from the start, because building the bridge has already recorded one
  // call.
  const RecordedCall& lastCall() { return core().calls.back(); }

 private slots:
  // The reset comes first and the fakes follow, so they are in place before the bridge gets its
  // lookup function.
  void init() {
    core().reset();
    registerFakes();
    releases = 0;
    singletons_ = std::make_unique<BridgeSingletons>();
    bridge_ = std::make_unique<KestruneImpl>(core().lookup(), *singletons_);
    m_ = MsgBuilder();
  }
  // Many tests leave calls unanswered and streams open. Dropping the bridge has to close all those
  // ports, and the count checks that after every test.
  void cleanup() {
    bridge_.reset();
    QCOMPARE(PortRegistry::instance().openCount(), size_t(0));
  }

  // Building the bridge looks up one symbol and calls it. The other functions are looked up at
  // their first use, which the missing symbol test relies on.
  void constructionBindsOnlyThePostFunction() {
    QCOMPARE(core().calls.size(), size_t(1));
    QCOMPARE(lastCall().name, std::string("store_post_message_fn"));
    QVERIFY(core().post != nullptr);
    QCOMPARE(core().lookups.size(), size_t(1));
  }

  void argumentsReachTheCoreInTheirNativeForm() {
    bridge().mainHttpRequest("u", "GET", std::nullopt, "");
    // The fake writes a null pointer as <null>, which keeps an absent body apart from the empty
    // one in the next call.
    QCOMPARE(lastCall().args, (std::vector<std::string>{"u", "GET", "<null>", ""}));
    bridge().mainHttpRequest("u", "", QString(""), "h");
    QCOMPARE(lastCall().args, (std::vector<std::string>{"u", "", "", "h"}));

    bridge().sessionGetOption(kSession, QStringLiteral("grüß"));
    // The session travels as the 16 raw bytes of the UUID in RFC 4122 order, not as its 36 or 38
    // character text.
    QCOMPARE(lastCall().args[0].size(), size_t(16));
    QCOMPARE(QByteArray::fromStdString(lastCall().args[0]), kSession.toRfc4122());
    QCOMPARE(QByteArray::fromStdString(lastCall().args[1]), QStringLiteral("grüß").toUtf8());
    // Even the null UUID is 16 bytes.
    bridge().sessionGetOption(QUuid(), "k");
    QCOMPARE(lastCall().args[0], std::string(16, '\0'));

    bridge().mainStoreFav({"a", "", "c"});
    QCOMPARE(lastCall().args[0], std::string("[a, , c]"));
    bridge().mainStoreFav({});
    QCOMPARE(lastCall().args[0], std::string("[]"));
    // The explicit length 3 is needed because the data starts with a zero byte; taken as a C
    // string it would be empty.
    bridge().pluginEvent("id", "peer", QByteArray("\0\1\2", 3));
    QCOMPARE(lastCall().args[2], std::string("\0\1\2", 3));
    // The display list is at index 2 because the binding puts a constant in front of the session.
    bridge().sessionSwitchDisplay(kSession, {2, -1});
    QCOMPARE(lastCall().args[2], std::string("[2, -1]"));

    // A sync call decodes its answer before it returns, so the answer has to be set beforehand
    // even where only the arguments are checked.
    core().syncReturn = m_.sync(m_.i64(0), true);
    // The cast gives 18446744073709551615. It has to arrive unsigned and in full, where a signed
    // conversion on the way would show -1.
    bridge().sessionGetRgbaSize(kSession, static_cast<uint64_t>(-1));
    QCOMPARE(lastCall().args[1], std::to_string(UINT64_MAX));
  }

  void asyncReplyArrivesOnTheGuiThreadAfterTheCall() {
    QThread* seenOn = nullptr;
    auto f = bridge().mainGetOption("k");
    f.then([&](const Future<QString>&) { seenOn = QThread::currentThread(); });
    kr_port_t port = lastCall().port;
    QVERIFY(port > 0);
    // The post reports success once the message is accepted, which says nothing about delivery;
    // the future stays pending until this thread's event loop runs.
    QVERIFY(postFromThread(port, m_.value(m_.str("v"))));
    QVERIFY(!f.isReady());  // queued, not handled inside the post
    QTRY_VERIFY(f.isReady());
    QCOMPARE(f.get(), QStringLiteral("v"));
    QCOMPARE(seenOn, QThread::currentThread());
  }

  // The hook runs inside the native call, on this thread and before mainGetOption has returned its
  // future. A reply handled on the spot would resolve a future the caller does not hold yet, so it
  // must be queued even when poster and receiver share a thread.
  void replyPostedInsideTheCallIsHandledAfterIt() {
    core().duringAsyncCall = [this](kr_port_t port) { core().post(port, m_.value(m_.str("early"))); };
    auto f = bridge().mainGetOption("k");
    QVERIFY(!f.isReady());
    QTRY_VERIFY(f.isReady());
    QCOMPARE(f.get(), QStringLiteral("early"));
  }

  void oneShotPortTakesOnlyTheFirstMessage() {
    auto f = bridge().mainGetOption("k");
    kr_port_t port = lastCall().port;
    QVERIFY(postFromThread(port, m_.value(m_.str("first"))));
    // The second post is refused although the first message has not been delivered yet: a one-shot
    // port closes to senders when it accepts a message, not when the message is handled.
    QVERIFY(!postFromThread(port, m_.value(m_.str("second"))));
    // No port with this number has been opened, and a post to it has to be refused like one to a
    // closed port.
    QVERIFY(!core().post(port + 1000, m_.value(m_.str("nobody"))));
    QTRY_VERIFY(f.isReady());
    QCOMPARE(f.get(), QStringLiteral("first"));
    // Ports are never reused.
    bridge().mainGetOption("k");
    QVERIFY(lastCall().port > port);
    PortRegistry::instance().close(lastCall().port);
  }

  // A port that takes many messages (a stream), closed while some are queued for its
  // thread: none of them is delivered, neither those posted before the close nor after.
  void closedPortDeliversNoQueuedMessage() {
    QObject owner;
    QStringList got;
    PortRegistry& r = PortRegistry::instance();
    // The last argument chooses the kind of port: false keeps it open for many messages, true
    // makes it take one. The handler gets the bare message, so the strings posted below need no
    // reply array around them.
    const kr_port_t port = r.open(&owner, [&got](WireValue v) { got << QString::fromStdString(v.isString() ? v.asString() : "?"); }, false);
    QVERIFY(postFromThread(port, m_.str("one")));
    QVERIFY(postFromThread(port, m_.str("two")));
    // Both messages are still in the queue here, since this thread has not run its event loop
    // since they were posted.
    r.close(port);
    QVERIFY(!r.isOpen(port));
    QVERIFY(!postFromThread(port, m_.str("three")));
    // Everything queued has had its turn: a port opened after it delivers its message.
    bool later = false;
    const kr_port_t next = r.open(&owner, [&later](WireValue) { later = true; }, true);
    QVERIFY(postFromThread(next, m_.str("after")));
    QTRY_VERIFY(later);
    QVERIFY2(got.isEmpty(), qPrintable(got.join(", ")));
  }

  // An async call whose symbol is missing throws from the call itself instead of returning a
  // failed future. A failed lookup is not remembered, so the count goes 1, 2, 3 until the symbol
  // is found; after that the binding is kept and the count stays at 3.
  void missingSymbolFailsAtTheCallSiteAndIsLookedUpAgain() {
    core().missing.insert("wire_main_get_option");
    size_t before = core().calls.size();
    QVERIFY_THROWS_EXCEPTION(SymbolLookupError, bridge().mainGetOption("k"));
    // The failed call must not reach the core, so nothing new is recorded.
    QCOMPARE(core().calls.size(), before);
    QCOMPARE(core().lookupsOf("wire_main_get_option"), 1);
    QVERIFY_THROWS_EXCEPTION(SymbolLookupError, bridge().mainGetOption("k"));
    QCOMPARE(core().lookupsOf("wire_main_get_option"), 2);
    core().missing.clear();
    auto f = bridge().mainGetOption("k");
    QCOMPARE(core().lookupsOf("wire_main_get_option"), 3);
    // The first call has to be answered before the second is made, because lastCall then refers to
    // the second.
    core().post(lastCall().port, m_.value(m_.str("x")));
    bridge().mainGetOption("k");  // bound now: no further lookup
    QCOMPARE(core().lookupsOf("wire_main_get_option"), 3);
    // Nothing will answer this call, so its port is closed by hand.
    PortRegistry::instance().close(lastCall().port);
    QTRY_VERIFY(f.isReady());
  }

  // The row number is an index into the replies array of replyRule, so both lists must be kept in
  // the same order. An expected text starting with = is a value; any other is the error text.
  void replyRule_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("value") << 0 << "=v";
    QTest::newRow("core error") << 1 << "BridgeError(E_CODE, it failed, null)";
    QTest::newRow("core error with details") << 2 << "BridgeError(E, m, [1, 2.5, x])";
    QTest::newRow("error code not a string") << 3 << "Expected a string, got an integer";
    QTest::newRow("end on a one-shot call") << 4 << "End of stream on a call with one answer";
    QTest::newRow("unknown action") << 5 << "Unsupported message, action=7 raw=[7, x, null]";
    QTest::newRow("action not a number") << 6 << "Unsupported message, action=zero raw=[zero, v]";
    QTest::newRow("not an array") << 7 << "Expected a reply array, got a string";
    QTest::newRow("empty array") << 8 << "Expected a reply array with an action, got an empty array";
    QTest::newRow("wrong payload kind") << 9 << "Expected a string, got a bool";
    QTest::newRow("unknown message kind") << 10 << "Can't read invalid data type 42";
    QTest::newRow("unknown typed data kind") << 11 << "Can't read invalid typed data type 3";
    QTest::newRow("null item") << 12 << "Can't read a null message";
  }
  void replyRule() {
    QFETCH(int, row);
    QFETCH(QString, expected);
    // A reply is an array that starts with an action number: 0 is followed by a value, 1 by code,
    // message and details. Some entries are built by hand to break that form, and the last holds a
    // null pointer where the value belongs. All are built for every row and one is posted.
    kr_msg* replies[] = {
        m_.value(m_.str("v")),
        m_.error("E_CODE", "it failed"),
        m_.error("E", "m", m_.arr({m_.i32(1), m_.f64(2.5), m_.str("x")})),
        m_.arr({m_.i32(1), m_.i32(5), m_.str("m"), m_.null()}),
        m_.end(),
        m_.arr({m_.i64(7), m_.str("x"), m_.null()}),
        m_.arr({m_.str("zero"), m_.str("v")}),
        m_.str("reply"),
        m_.arr({}),
        m_.value(m_.boolean(true)),
        m_.value(m_.kind(42)),
        m_.value(m_.typed(3, {1})),
        m_.arr({m_.i32(0), nullptr}),
    };
    auto f = bridge().mainGetOption("k");
    QVERIFY(core().post(lastCall().port, replies[row]));
    QTRY_VERIFY(f.isReady());
    // Strips the mark, so "=v" is compared as "v".
    if (expected.startsWith('=')) {
      QCOMPARE(f.get(), expected.mid(1));
    } else {
      QCOMPARE(QString::fromStdString(failureOf(f)), expected);
    }
    // The text comparison has already shown that there is an error; this checks that get() throws
    // it with its parts still separate.
    if (row == 1) {
      try {
        f.get();
      } catch (const BridgeError& e) {
        QCOMPARE(e.code(), QStringLiteral("E_CODE"));
        QCOMPARE(e.message(), QStringLiteral("it failed"));
        QVERIFY(e.details().isNull());
      }
    }
  }

  void resultDecoders() {
    // f64 refuses integers; integer results take either integer kind.
    auto click = bridge().cmGetClickTime();
    // Answered before the next call, while lastCall still refers to this one.
    core().post(lastCall().port, m_.value(m_.i64(120)));
    auto click2 = bridge().cmGetClickTime();
    core().post(lastCall().port, m_.value(m_.f64(120.5)));
    QTRY_VERIFY(click.isReady() && click2.isReady());
    // The integer 120 is refused rather than widened, so a double result has to be sent as a
    // double, like the 120.5 of the second call.
    QCOMPARE(failureOf(click), std::string("Expected a double, got an integer"));
    QCOMPARE(click2.get(), 120.5);

    // The width of the integer on the wire does not matter as long as the value fits the result.
    QCOMPARE(decode::i32(WireValue::fromNative(m_.i64(-5))), -5);
    QCOMPARE(decode::i32(WireValue::fromNative(m_.i32(7))), 7);
    // 2 to the power of 40 is 1099511627776, far above the 32-bit limit of 2147483647. It has to
    // fail instead of being cut to its low bits, which are all zero.
    QVERIFY_THROWS_EXCEPTION(TypeError, decode::i32(WireValue::fromNative(m_.i64(int64_t(1) << 40))));
    QVERIFY_THROWS_EXCEPTION(TypeError, decode::i64(WireValue::fromNative(m_.f64(1.0))));
    QCOMPARE(decode::i64(WireValue::fromNative(m_.i32(-3))), int64_t(-3));
    // An unsigned size travels as a signed 64-bit integer with the same bits, so -1 reads back as
    // the largest size. This mirrors the argument check with UINT64_MAX.
    QCOMPARE(decode::usize(WireValue::fromNative(m_.i64(-1))), UINT64_MAX);
    QCOMPARE(decode::optI32(WireValue::fromNative(m_.null())), std::optional<int32_t>());
    // False is a value and differs from null, which would give an empty optional; the integer 0
    // below is not taken as false.
    QCOMPARE(decode::optBool(WireValue::fromNative(m_.boolean(false))), std::optional<bool>(false));
    QVERIFY_THROWS_EXCEPTION(TypeError, decode::optBool(WireValue::fromNative(m_.i32(0))));
    QCOMPARE(decode::optString(WireValue::fromNative(m_.null())), std::optional<QString>());
    // An empty string stays a value; only null gives an empty optional.
    QCOMPARE(decode::optString(WireValue::fromNative(m_.str(""))), std::optional<QString>(""));
    QCOMPARE(decode::StringList(WireValue::fromNative(m_.arr({m_.str("a"), m_.str("b")}))),
             (QStringList{"a", "b"}));
    // One item of the wrong kind fails the whole list; it is neither skipped nor converted.
    QVERIFY_THROWS_EXCEPTION(TypeError,
                             decode::StringList(WireValue::fromNative(m_.arr({m_.str("a"), m_.i32(1)}))));

    // Typed data of 32-bit integers, copied or external; external data is released once,
    // when the message is dropped.
    auto q1 = bridge().sessionGetCustomImageQuality(kSession);
    // Each of the four calls is answered right after it is made, while lastCall still holds its
    // port.
    QVERIFY(postFromThread(lastCall().port, m_.value(m_.typed(KR_TYPED_INT32, {50, 60}))));
    auto q2 = bridge().sessionGetCustomImageQuality(kSession);
    QVERIFY(postFromThread(lastCall().port,
                           m_.value(m_.external(KR_TYPED_INT32, {7, 8, 9}, nullptr, &countRelease))));
    auto q3 = bridge().sessionGetCustomImageQuality(kSession);
    QVERIFY(postFromThread(lastCall().port, m_.value(m_.null())));
    auto q4 = bridge().sessionGetCustomImageQuality(kSession);
    QVERIFY(postFromThread(lastCall().port, m_.value(m_.external(9, {1}, nullptr, &countRelease))));
    QTRY_VERIFY(q1.isReady() && q2.isReady() && q3.isReady() && q4.isReady());
    // The result is an optional list, so the star unwraps it; the null answer of the third call
    // gives an empty optional.
    QCOMPARE(*q1.get(), (QList<int32_t>{50, 60}));
    QCOMPARE(*q2.get(), (QList<int32_t>{7, 8, 9}));
    QVERIFY(!q3.get().has_value());
    QCOMPARE(failureOf(q4), std::string("Can't read invalid typed data type 9"));
    // Two external buffers were sent: the readable one of the second call and the one of unknown
    // kind 9. Both have to be released, so a failed decode must not skip the release, and neither
    // may be released twice.
    QCOMPARE(releases.load(), 2);

    auto socks = bridge().mainGetSocks();
    core().post(lastCall().port, m_.value(m_.arr({m_.str("h"), m_.str("u"), m_.str("p")})));
    QTRY_VERIFY(socks.isReady());
    QCOMPARE(socks.get(), (QStringList{"h", "u", "p"}));
  }

  // The row number is an index into the returns array of syncPaths. An empty code means success,
  // and the message column then holds the expected result. EXECUTE_SYNC is a refusal by the core
  // itself; EXECUTE_SYNC_ABORT means the answer could not be decoded.
  void syncPaths_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("value") << 0 << "" << "v";
    QTest::newRow("flag false") << 1 << "EXECUTE_SYNC" << "refused";
    QTest::newRow("payload of the wrong kind") << 2 << "EXECUTE_SYNC_ABORT" << "Expected a string, got an integer";
    QTest::newRow("flag not a bool") << 3 << "EXECUTE_SYNC_ABORT" << "Expected a bool success flag, got an integer";
    QTest::newRow("not an array") << 4 << "EXECUTE_SYNC_ABORT" << "Expected a sync return array, got a string";
    QTest::newRow("one item") << 5 << "EXECUTE_SYNC_ABORT" << "Expected a sync return of two items";
    QTest::newRow("unknown kind") << 6 << "EXECUTE_SYNC_ABORT" << "Can't read invalid data type 99";
    QTest::newRow("flag false, message not text") << 7 << "EXECUTE_SYNC_ABORT" << "Expected a string, got null";
    QTest::newRow("unknown typed kind") << 8 << "EXECUTE_SYNC_ABORT" << "Can't read invalid typed data type 11";
  }
  void syncPaths() {
    QFETCH(int, row);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // A sync return is an array of two items, the payload and then a bool for success. With the
    // flag false the payload is the error message and has to be a string, which is why the null
    // payload with false ends as an abort.
    kr_msg* returns[] = {
        m_.sync(m_.str("v"), true),       m_.sync(m_.str("refused"), false),
        m_.sync(m_.i32(3), true),         m_.arr({m_.str("v"), m_.i32(1)}),
        m_.str("v"),                      m_.arr({m_.str("v")}),
        m_.kind(99),                      m_.sync(m_.null(), false),
        m_.sync(m_.typed(11, {1}), true),
    };
    core().syncReturn = returns[row];
    if (code.isEmpty()) {
      QCOMPARE(bridge().mainGetOptionSync("k"), message);
    } else {
      try {
        bridge().mainGetOptionSync("k");
        QFAIL("no error");
      } catch (const BridgeError& e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(e.message(), message);
        // A refusal by the core has no details, while an answer that could not be decoded carries
        // text there.
        if (code == "EXECUTE_SYNC")
          QVERIFY(e.details().isNull());
        else
          QVERIFY(e.details().isString());
      }
    }
    // Every path, success or failure, must give the returned message back to the core exactly
    // once. Comparing the whole list catches a missing release, a second one and a wrong pointer
    // alike.
    QCOMPARE(core().released, std::vector<kr_msg*>{returns[row]});
    QCOMPARE(lastCall().args, std::vector<std::string>{"k"});
  }

  // Covers the two cases with no message to give back, a missing symbol and a null return, and
  // then one where the message exists but its content is of the wrong kind.
  void syncCallsThatCannotBeMadeReleaseNothing() {
    core().missing.insert("wire_main_get_option_sync");
    try {
      bridge().mainGetOptionSync("k");
      QFAIL("no error");
    } catch (const BridgeError& e) {
      // The sync path wraps the failed lookup in a BridgeError with the symbol in its message,
      // unlike the async path, which lets the SymbolLookupError through.
      QCOMPARE(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
      QVERIFY(e.message().contains("wire_main_get_option_sync"));
    }
    core().missing.clear();
    core().nullSyncReturn = true;
    QVERIFY_THROWS_EXCEPTION(BridgeError, bridge().mainGetOptionSync("k"));
    QVERIFY(core().released.empty());
    // A sync return whose external data cannot be read is still released, and so is the data.
    core().nullSyncReturn = false;
    // Integers where a string is expected make the decode fail. Two counts matter afterwards: the
    // message itself in released, and the external data behind it in releases.
    core().syncReturn = m_.sync(m_.external(KR_TYPED_INT32, {1}, nullptr, &countRelease), true);
    QVERIFY_THROWS_EXCEPTION(BridgeError, bridge().mainGetOptionSync("k"));
    QCOMPARE(core().released.size(), size_t(1));
    QCOMPARE(releases.load(), 1);
    // Integer results take either kind.
    core().syncReturn = m_.sync(m_.i64(500), true);
    // A 64-bit 500 feeds a plain int result here, and below a 32-bit value feeds a 64-bit one.
    QCOMPARE(bridge().getDoubleClickTime(), 500);
    core().syncReturn = m_.sync(m_.i32(1002003), true);
    QCOMPARE(bridge().versionToNumber("1.2.3"), int64_t(1002003));
  }

  // Making the stream does not touch the core; listen opens the port and makes the native call.
  // The test then follows one stream from its first item to its end.
  void streamCallsTheCoreOnlyWhenListened() {
    auto s = bridge().sessionStart(kSession, "123");
    QVERIFY(core().callsOf("session_start").empty());
    QList<EventToUI> items;
    bool done = false;
    QString error;
    auto sub = s.listen(
        nullptr, [&](const EventToUI& e) { items << e; },
        [&](std::exception_ptr e) { error = QString::fromStdString(errorText(e)); }, [&] { done = true; });
    auto calls = core().callsOf("session_start");
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls[0].args[1], std::string("123"));
    kr_port_t port = calls[0].port;
    // An event is an array of a tag and its fields: 0 carries the text, 1 one number, 2 a number
    // and a bool. So [1, 2] becomes EventToUI_Rgba{2}, and the position of each field matters.
    QVERIFY(postFromThread(port, m_.value(m_.arr({m_.i32(0), m_.str("{\"name\":\"x\"}")}))));
    QVERIFY(postFromThread(port, m_.value(m_.arr({m_.i32(1), m_.i64(2)}))));
    QVERIFY(postFromThread(port, m_.value(m_.arr({m_.i32(2), m_.i32(0), m_.boolean(true)}))));
    QVERIFY(postFromThread(port, m_.end()));
    QTRY_VERIFY(done);
    // Once the end message has been handled the port is closed, so the core learns from the
    // refused post that nobody listens.
    QVERIFY(!postFromThread(port, m_.value(m_.arr({m_.i32(1), m_.i64(3)}))));
    QVERIFY(error.isEmpty());
    QCOMPARE(items, (QList<EventToUI>{EventToUI_Event{"{\"name\":\"x\"}"}, EventToUI_Rgba{2},
                                      EventToUI_Texture{0, true}}));
    // The end of the stream deactivates the subscription without a cancel, and the line below
    // checks that the core was not called a second time.
    QVERIFY(!sub.isActive());
    QCOMPARE(core().callsOf("session_start").size(), size_t(1));
  }

  // The row number is an index into the bad array of streamErrors. The rows cover an error sent by
  // the core, two events that cannot be decoded and an action that does not exist.
  void streamErrors_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("core error") << 0 << "BridgeError(E, gone, null)";
    QTest::newRow("unknown tag") << 1 << "unreachable";
    QTest::newRow("wrong field kind") << 2 << "Expected a string, got an integer";
    QTest::newRow("unknown action") << 3 << "Unsupported message, action=9 raw=[9]";
  }
  void streamErrors() {
    QFETCH(int, row);
    QFETCH(QString, expected);
    kr_msg* bad[] = {m_.error("E", "gone"), m_.value(m_.arr({m_.i32(3), m_.i32(0)})),
                     m_.value(m_.arr({m_.i32(0), m_.i32(1)})), m_.arr({m_.i32(9)})};
    QList<EventToUI> items;
    QString error;
    bool done = false;
    // The returned subscription is dropped at once, and the stream still has to deliver its item
    // and its error: letting go of the subscription does not cancel it.
    bridge().sessionStart(kSession, "1").listen(
        nullptr, [&](const EventToUI& e) { items << e; },
        [&](std::exception_ptr e) { error = QString::fromStdString(errorText(e)); }, [&] { done = true; });
    kr_port_t port = lastCall().port;
    // A good item goes first, to show that it is delivered before the error and kept.
    QVERIFY(core().post(port, m_.value(m_.arr({m_.i32(1), m_.i32(0)}))));
    QVERIFY(core().post(port, bad[row]));
    QVERIFY(core().post(port, m_.value(m_.arr({m_.i32(1), m_.i32(1)}))));  // queued before the error is seen
    QTRY_VERIFY(!error.isEmpty());
    QCOMPARE(error, expected);
    QCOMPARE(items.size(), 1);
    // An error ends the stream without the done callback; a listener gets one or the other.
    QVERIFY(!done);
    QVERIFY(!core().post(port, m_.value(m_.arr({m_.i32(1), m_.i32(2)}))));
    // Gives anything still queued a chance to run, so the unchanged count shows that the item
    // posted behind the error was dropped.
    QTest::qWait(0);
    QCOMPARE(items.size(), 1);
  }

  // Unlike a one-shot call, a stream does not throw for a missing symbol. startGlobalEventStream
  // returns normally and the error goes to the error callback while listen runs, which is why it
  // can be checked without running the event loop.
  void streamWithMissingSymbolEndsWithTheError() {
    core().missing.insert("wire_start_global_event_stream");
    auto s = bridge().startGlobalEventStream("main");
    QString error;
    int items = 0;
    auto sub = s.listen(
        nullptr, [&](const QString&) { ++items; },
        [&](std::exception_ptr e) { error = QString::fromStdString(errorText(e)); });
    QCOMPARE(error, QStringLiteral("Failed to lookup symbol 'wire_start_global_event_stream'"));
    QVERIFY(!sub.isActive());
    QCOMPARE(items, 0);
  }

  void streamOrderFromFourCoreThreads() {
    QList<QString> items;
    bool offThread = false;
    auto sub = bridge().startGlobalEventStream("main").listen(nullptr, [&](const QString& s) {
      items << s;
      if (QThread::currentThread() != thread()) offThread = true;
    });
    kr_port_t port = lastCall().port;
    QCOMPARE(lastCall().args, std::vector<std::string>{"main"});
    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> threads;
    // Atomic because all four threads may add to it; the check happens here after the joins, since
    // a failed test macro only works on the test's own thread.
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          MsgBuilder b;  // freed right after the post: the UI copied it
          // Thread and sequence number in one text, such as 2:17, which the check below splits
          // again at the colon.
          std::string text = std::to_string(t) + ":" + std::to_string(i);
          if (!core().post(port, b.value(b.str(text)))) ++refused;
        }
      });
    }
    for (auto& th : threads) th.join();
    QCOMPARE(refused.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(items.size(), kThreads * kEach, 60000);
    QVERIFY(!offThread);
    // The number due next from each thread. With next[2] at 17, the next item from thread 2 must
    // be 2:17; items of other threads may lie in between, but a lost, repeated or swapped item
    // breaks the sequence.
    int next[kThreads] = {};
    for (const auto& s : items) {
      auto parts = s.split(':');
      int t = parts[0].toInt();
      QCOMPARE(parts[1].toInt(), next[t]);
      ++next[t];
    }
    sub.cancel();
    QVERIFY(!core().post(port, m_.value(m_.str("late"))));
    QCOMPARE(items.size(), kThreads * kEach);
  }

  // Cancelling takes effect at once on this thread: the message accepted before it is discarded
  // when its turn comes, and the port refuses later ones.
  void cancelDropsWhatIsAlreadyQueued() {
    QList<QString> items;
    auto sub = bridge().startGlobalEventStream("cm").listen(nullptr, [&](const QString& s) { items << s; });
    kr_port_t port = lastCall().port;
    QVERIFY(postFromThread(port, m_.value(m_.str("queued"))));
    sub.cancel();
    QVERIFY(!core().post(port, m_.value(m_.str("late"))));
    // The event loop has to run here, or the list would be empty merely because nothing had been
    // delivered yet.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(items.isEmpty());
  }

  // Exceptions thrown by listener code are caught around the handling of each message and logged.
  // They neither reach the event loop nor count as errors of the future or stream.
  void failingListenersDoNotTakeDownTheReplies() {
    auto f = bridge().mainGetOption("k");
    f.then([](const Future<QString>&) { throw std::runtime_error("listener bug"); });
    core().post(lastCall().port, m_.value(m_.str("v")));
    QList<QString> items;
    bool failed = false;
    bridge().startGlobalEventStream("main").listen(
        nullptr,
        [&](const QString& s) {
          items << s;
          if (s == "a") throw std::runtime_error("listener bug");
        },
        [&](std::exception_ptr) { failed = true; });
    kr_port_t port = lastCall().port;
    core().post(port, m_.value(m_.str("a")));
    core().post(port, m_.value(m_.str("b")));
    // Two warnings are expected, one from the callback on the future and one from item "a". They
    // are announced before the event loop runs, and QTest fails the test if either does not come.
    QTest::ignoreMessage(QtWarningMsg, "port message handler failed: listener bug");
    QTest::ignoreMessage(QtWarningMsg, "port message handler failed: listener bug");
    // Item "b" arrives although the listener threw on "a", so one failure does not end the stream.
    QTRY_COMPARE(items.size(), 2);
    QCOMPARE(f.get(), QStringLiteral("v"));
    QVERIFY(!failed);
    // The throw leaves the port open; cleanup closes it along with the bridge.
    QVERIFY(PortRegistry::instance().isOpen(port));
  }

  // The claim on the singletons is checked before the core is touched. A second bridge that got
  // further would hand over the post function again, so both the lookups and the recorded calls
  // must stay as they were.
  void secondBridgeInOneInstanceIsRefusedBeforeTheCore() {
    int lookups = core().lookupsOf("store_post_message_fn");
    try {
      KestruneImpl second(core().lookup(), *singletons_);
      QFAIL("second bridge built");
    } catch (const SingletonError& e) {
      QVERIFY(QString(e.what()).contains("singletons"));
      QVERIFY(QString(e.what()).contains("KestrunePlatform"));
    }
    QCOMPARE(core().lookupsOf("store_post_message_fn"), lookups);
    QCOMPARE(core().callsOf("store_post_message_fn").size(), size_t(1));
    // The first keeps working.
    core().syncReturn = m_.sync(m_.str("ok"), true);
    QCOMPARE(bridge().mainGetOptionSync("k"), QStringLiteral("ok"));
    // Another instance builds its own and hands the post function over again.
    BridgeSingletons other;
    // The limit is one bridge per set of singletons, not per process, so this one may exist beside
    // the fixture's bridge.
    KestruneImpl otherBridge(core().lookup(), other);
    QCOMPARE(core().callsOf("store_post_message_fn").size(), size_t(2));
  }

  // A constructor that throws must give up its claim on the singletons; otherwise the second
  // attempt with the same set would be refused with a SingletonError.
  void bridgeWithoutTheCoreFailsAndMayBeBuiltLater() {
    BridgeSingletons fresh;
    core().missing.insert("store_post_message_fn");
    QVERIFY_THROWS_EXCEPTION(SymbolLookupError, KestruneImpl(core().lookup(), fresh));
    core().missing.clear();
    KestruneImpl later(core().lookup(), fresh);
    QVERIFY(core().post != nullptr);
  }

  // Destroying the bridge closes both kinds of port, the one-shot one still waiting for its reply
  // and the stream with an item in its queue.
  void portsCloseWithTheirBridge() {
    auto f = bridge().mainGetOption("k");
    kr_port_t port = lastCall().port;
    int items = 0;
    bridge().startGlobalEventStream("main").listen(nullptr, [&](const QString&) { ++items; });
    kr_port_t streamPort = lastCall().port;
    QVERIFY(core().post(streamPort, m_.value(m_.str("queued"))));
    // The item posted above is accepted but not yet delivered, so the close also has to drop it.
    // cleanup resets the pointer again, which does nothing on a null one.
    bridge_.reset();
    QVERIFY(!core().post(port, m_.value(m_.str("late"))));
    QVERIFY(!core().post(streamPort, m_.value(m_.str("late"))));
    QCoreApplication::processEvents();
    QCOMPARE(items, 0);
    // The future outlives the bridge and stays pending: it gets neither a value nor an error, so
    // code that waits on it must not expect to be woken by the bridge going away.
    QVERIFY(!f.isReady());
  }
};

QTEST_GUILESS_MAIN(TestBridgeMechanics)
#include "tst_bridge_mechanics.moc"
