// The server model over the stand-in core in this process: the own ID, the password field
// and its options, the client JSON, the connection manager's client list and its window.
#include <QtTest>

#include <memory>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/session_env.h"
#include "session_fixture.h"
#include "standin_control.h"

using namespace kestrune;
using nlohmann::json;
using test::g_log;

namespace {

// Counts the captured lines that begin with the prefix; a match adds 1 because the bool converts
// to int. init() empties g_log, so the result covers the current test or data row.
int logCount(const QString& prefix) {
  int n = 0;
  for (const QString& l : g_log) n += l.startsWith(prefix);
  return n;
}

// Time moved by hand: the pending minimisation of the connection manager.
class ManualClock : public SessionClock {
 public:
  // cancel() just clears the flag: the entry stays in the clock's list and advance() passes over
  // it.
  struct Timer : SessionTimer {
    QDateTime due;
    std::function<void()> fn;
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
  };
  QDateTime now() const override { return now_; }
  // The due time comes from the hand-moved now_, so a 3000 ms timer waits until advance() has
  // added 3000 in total. The clock keeps its own shared pointer, so a caller that drops its handle
  // does not cancel the timer; that takes cancel().
  std::shared_ptr<SessionTimer> singleShot(int ms, std::function<void()> fn) override {
    auto t = std::make_shared<Timer>();
    t->due = now_.addMSecs(ms);
    t->fn = std::move(fn);
    timers.push_back(t);
    return t;
  }
  // Moves the time first and then runs what has come due, in the order the timers were made and
  // not by due time. A timer due exactly now fires.
  void advance(int ms) {
    now_ = now_.addMSecs(ms);
    for (auto& t : timers)
      if (t->active && t->due <= now_) {
        // Cleared before the callback runs, so that code called from fn already sees the timer as
        // inactive and a later advance() cannot fire it again.
        t->active = false;
        t->fn();
      }
  }
  std::vector<std::shared_ptr<Timer>> timers;

 private:
  // A fixed start instead of the real time keeps the due times the same in every run.
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1700000000);
};

// A complete client with 20 members, from which tests remove or change some. The default peer
// matters: two clients made without a peer argument belong to the same peer even when their ids
// differ, and clientEvents relies on that.
json client(int id, bool authorized, const std::string& peer = "123456789") {
  return {{"id", id}, {"authorized", authorized}, {"is_file_transfer", false}, {"is_view_camera", false},
          {"is_terminal", false}, {"port_forward", ""}, {"name", "alice"}, {"avatar", ""}, {"peer_id", peer},
          {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", true},
          {"recording", false}, {"block_input", false}, {"disconnected", false}, {"from_switch", false},
          {"in_voice_call", false}, {"incoming_voice_call", false}};
}

// The "client" member is a string that holds JSON text, not a nested object, hence the dump().
json addEvent(const json& c) { return {{"name", "add_connection"}, {"client", c.dump()}}; }

// Waits up to 20 s with the event loop running, so results delivered through that loop can arrive.
// False means either a timeout or a future that ended in an error; hasError() is asked only once
// the future is ready.
template <class T>
bool done(const Future<T>& f) {
  return QTest::qWaitFor([&] { return f.isReady(); }, 20000) && !f.hasError();
}

}  // namespace

class ServerModelTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  // Declared after singletons_, from which it is built, so it is destroyed first.
  std::unique_ptr<KestruneImpl> bridge_;
  test::Journal journal_;
  std::shared_ptr<ManualClock> clock_;

  // Gives a test a model with fresh state over the shared bridge. Every call also makes a new
  // clock, so clock_ belongs to the FFI made last. The services hold a plain pointer to the
  // bridge, which has to outlive the FFI.
  std::unique_ptr<FFI> makeFfi() {
    SessionServices s;
    s.bridge = bridge_.get();
    clock_ = std::make_shared<ManualClock>();
    s.clock = clock_;
    return std::make_unique<FFI>(s);
  }
  // QVERIFY returns from this helper alone: a failed write marks the test as failed, but the
  // calling test runs on.
  void option(const QString& key, const QString& value) {
    QVERIFY(done(bridge_->mainSetOption(key, value)));
  }
  // Pulls before counting, so that calls made since the last pull are included.
  int calls(const std::string& name) {
    journal_.pull();
    int n = 0;
    for (const auto& e : journal_.entries) n += e["call"] == name;
    return n;
  }

 private slots:
  // Runs once for the whole class. The bridge is then shared by all tests, and init() does the
  // clean-up between them.
  void initTestCase() {
    test::captureLog();
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }
  // Runs before each test function and each data row. The journal is pulled before it is cleared
  // so that entries still waiting from earlier work do not turn up in a later calls().
  void init() {
    standin_reset();
    journal_.pull();
    journal_.entries.clear();
    g_log.clear();
  }

  void normalisedOptions_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("shownMethod");
    QTest::addColumn<QString>("shownLength");
    QTest::newRow("empty") << "" << "" << "use-both-passwords" << "6";
    // An unknown method falls back to both passwords and the length 7 falls back to 6, while 8 and
    // 10 below are kept.
    QTest::newRow("unknown") << "foo" << "7" << "use-both-passwords" << "6";
    QTest::newRow("temporary") << "use-temporary-password" << "8" << "use-temporary-password" << "8";
    QTest::newRow("permanent") << "use-permanent-password" << "10" << "use-permanent-password" << "10";
    QTest::newRow("both") << "use-both-passwords" << "6" << "use-both-passwords" << "6";
  }
  void normalisedOptions() {
    QFETCH(QString, method);
    QFETCH(QString, length);
    auto ffi = makeFfi();
    option("verification-method", method);
    option("temporary-password-length", length);
    models::ServerModel& m = *ffi->serverModel;
    QVERIFY(done(m.updatePasswordModel().future()));
    QTEST(m.verificationMethod(), "shownMethod");
    QTEST(m.temporaryPasswordLength(), "shownLength");
    // The raw field keeps the option as stored: with "foo" it stays "foo" although
    // verificationMethod() reports "use-both-passwords".
    QCOMPARE(m.rawVerificationMethod, method);
  }

  // What the password field shows for the stop flag, the method and the approve mode.
  void passwordField_data() {
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("approve");
    QTest::addColumn<bool>("dash");
    QTest::newRow("running") << "" << "" << "" << false;
    // The method here would show a one-time password, so the dash can come only from the stop
    // flag.
    QTest::newRow("stopped") << "Y" << "use-temporary-password" << "" << true;
    QTest::newRow("stop N is running") << "N" << "" << "" << false;
    QTest::newRow("permanent only") << "" << "use-permanent-password" << "" << true;
    QTest::newRow("click approval") << "" << "" << "click" << true;
    QTest::newRow("password approval") << "" << "" << "password" << false;
  }
  void passwordField() {
    QFETCH(QString, stop);
    QFETCH(QString, method);
    QFETCH(QString, approve);
    QFETCH(bool, dash);
    auto ffi = makeFfi();
    option("stop-service", stop);
    option("verification-method", method);
    option("approve-mode", approve);
    // The expected text is asked from the core itself, after the options are set. The comparison
    // needs the core to give the model the same password again.
    auto pw = bridge_->mainGetTemporaryPassword();
    QVERIFY(done(pw));
    models::ServerModel& m = *ffi->serverModel;
    int changes = 0;
    connect(&m, &models::ServerModel::changed, &m, [&] { ++changes; });
    QVERIFY(done(m.updatePasswordModel().future()));
    QCOMPARE(m.serverPasswd.get(), dash ? QStringLiteral("-") : pw.get());
    // One read gives one notification, even where it updates several values.
    QCOMPARE(changes, 1);
    // Nothing new: no notification.
    QVERIFY(done(m.updatePasswordModel().future()));
    QCOMPARE(changes, 1);
  }

  void emptyOneTimePasswordLeavesTheField() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    QVERIFY(done(m.updatePasswordModel().future()));
    const QString shown = m.serverPasswd.get();
    // The field must hold a real password first; otherwise the later comparison could not show
    // that it was kept.
    QVERIFY(!shown.isEmpty() && shown != "-");
    // The answer is JSON text, so the inner quotes are part of it.
    QCOMPARE(standin_set_answer("main_get_temporary_password", "\"\""), 0);
    QVERIFY(done(m.updatePasswordModel().future()));
    QCOMPARE(m.serverPasswd.get(), shown);
    standin_clear_answer("main_get_temporary_password");
  }

  // The first read takes the length; a later change asks for a new password, once.
  void lengthChangeRenewsOnce() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    option("temporary-password-length", "6");
    QVERIFY(done(m.updatePasswordModel().future()));
    // Going from no known length to 6 counts as learning the value, not as a change, so no new
    // password is requested.
    QCOMPARE(calls("main_update_temporary_password"), 0);
    option("temporary-password-length", "8");
    QVERIFY(done(m.updatePasswordModel().future()));
    // By this second read the model has already stored 8, so it finds no difference and the count
    // stays at 1.
    QVERIFY(done(m.updatePasswordModel().future()));
    QCOMPARE(calls("main_update_temporary_password"), 1);
    QCOMPARE(m.rawTemporaryPasswordLength, QStringLiteral("8"));
  }

  void ownIdFollowsTheCore() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    QCOMPARE(m.serverId.get(), QStringLiteral("Generating ..."));
    int changes = 0;
    connect(&m, &models::ServerModel::changed, &m, [&] { ++changes; });
    QVERIFY(done(m.fetchID().future()));
    auto id = bridge_->mainGetMyId();
    QVERIFY(done(id));
    QCOMPARE(m.serverId.get(), id.get());
    // The second fetch brings the same ID, so the count below stays at 1.
    QVERIFY(done(m.fetchID().future()));
    QCOMPARE(changes, 1);
  }

  // A connect status that is not an object with an integer "status_num" ends the tick.
  void connectStatusTicks_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("passwordRead");
    // Each answer is the JSON text of the core's reply text.
    auto text = [](const json& reply) { return QString::fromStdString(json(reply.dump()).dump()); };
    QTest::newRow("ready") << text({{"status_num", 1}}) << 1 << true;
    // A negative status is still a valid integer: it is stored and the tick goes on to read the
    // password.
    QTest::newRow("not ready") << text({{"status_num", -1}, {"video_conn_count", 2}}) << -1 << true;
    // Valid JSON on the outside, a string, whose content does not parse as JSON.
    QTest::newRow("not json") << QString::fromStdString(json("status?").dump()) << 0 << false;
    QTest::newRow("a list") << text(json::array({1})) << 0 << false;
    QTest::newRow("text status") << text({{"status_num", "1"}}) << 0 << false;
  }
  void connectStatusTicks() {
    QFETCH(QString, answer);
    auto ffi = makeFfi();
    QCOMPARE(standin_set_answer("main_get_connect_status", answer.toUtf8().constData()), 0);
    QVERIFY(done(ffi->serverModel->tick().future()));
    QTEST(ffi->serverModel->connectStatus, "status");
    // The password read serves as proof that the tick went past the status check. For the rejected
    // answers the status stays 0, the value it has in the new model.
    QTEST(calls("main_get_temporary_password") == 1, "passwordRead");
    standin_clear_answer("main_get_connect_status");
  }

  void clientJson_data() {
    QTest::addColumn<QString>("change");  // member removed ("-x") or set ("x=json")
    QTest::addColumn<bool>("decodes");
    QTest::newRow("complete") << "" << true;
    QTest::newRow("no is_terminal") << "-is_terminal" << true;
    QTest::newRow("no avatar") << "-avatar" << true;
    // Null is accepted for avatar just like a missing member. is_terminal may be missing too, but
    // when present it has to be a bool, as the last row shows.
    QTest::newRow("null avatar") << "avatar=null" << true;
    QTest::newRow("no port_forward") << "-port_forward" << false;
    QTest::newRow("no id") << "-id" << false;
    QTest::newRow("id as text") << "id=\"1\"" << false;
    QTest::newRow("authorized as text") << "authorized=\"true\"" << false;
    QTest::newRow("no incoming_voice_call") << "-incoming_voice_call" << false;
    QTest::newRow("is_terminal as number") << "is_terminal=1" << false;
  }
  void clientJson() {
    QFETCH(QString, change);
    QFETCH(bool, decodes);
    json c = client(7, true);
    // Splits at the first "=" and parses the rest as JSON, so id="1" with its quotes sets a text,
    // where id=1 would set a number. A row with no change passes through both branches untouched.
    if (change.startsWith('-')) c.erase(change.mid(1).toStdString());
    else if (change.contains('=')) c[change.section('=', 0, 0).toStdString()] = json::parse(change.section('=', 1).toStdString());
    bool ok = true;
    // fromJson reports a bad client by throwing, so reaching the end of the block means that it
    // decoded.
    try {
      Client decoded = Client::fromJson(c);
      // Written back: the same 20 members in the table's order.
      const auto back = decoded.toJson();
      // Also holds for the rows that removed is_terminal or avatar: the missing member is written
      // back.
      QCOMPARE(back.size(), size_t(20));
      QCOMPARE(back.begin().key(), std::string("id"));
      QCOMPARE((--back.end()).key(), std::string("incoming_voice_call"));
      // Parsing the text again gives a plain json value, so this compares content; the order is
      // covered by the two checks above.
      if (change.isEmpty()) QCOMPARE(json::parse(back.dump()), client(7, true));
    } catch (const std::exception&) {
      ok = false;
    }
    QCOMPARE(ok, decodes);
  }

  // The flags are added and never taken back, so each step also shows which one wins: file
  // transfer over camera, camera over terminal, terminal over port forward, and remote when none
  // is set.
  void clientTypes() {
    json c = client(1, true);
    QCOMPARE(Client::fromJson(c).type(), ClientType::remote);
    c["port_forward"] = "localhost:22";
    QCOMPARE(Client::fromJson(c).type(), ClientType::portForward);
    c["is_terminal"] = true;
    QCOMPARE(Client::fromJson(c).type(), ClientType::terminal);
    c["is_view_camera"] = true;
    QCOMPARE(Client::fromJson(c).type(), ClientType::camera);
    c["is_file_transfer"] = true;
    QCOMPARE(Client::fromJson(c).type(), ClientType::file);
    QCOMPARE(getLoginDialogTag(42), QStringLiteral("LOGIN42"));
  }

  // In the connection manager with no client, ticks 1 to 12 hide the window and tick 13
  // closes it; a client at tick 5 starts the count again.
  void cmTicksCloseTheWindow() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    int hides = 0, shows = 0, closes = 0;
    // The callbacks are positional: show, hide and close come first and minimise is the fifth, as
    // clientEvents uses it.
    m.setCmWindow({[&] { ++shows; }, [&] { ++hides; }, [&] { ++closes; }, {}, {}});
    for (int tick = 1; tick <= 12; ++tick) {
      QVERIFY(done(m.tick().future()));
      QCOMPARE(closes, 0);
    }
    // Hiding is repeated on every empty tick, not just on the first.
    QCOMPARE(hides, 12);
    QVERIFY(done(m.tick().future()));
    QCOMPARE(closes, 1);
    QVERIFY(done(m.tick().future()));
    QCOMPARE(closes, 1);  // once

    // A second model starts with its own count at zero.
    auto again = makeFfi();
    models::ServerModel& n = *again->serverModel;
    // The callbacks of both windows count into the same variables, so the close seen above has to
    // be taken out.
    closes = 0;
    n.setCmWindow({[&] { ++shows; }, [&] { ++hides; }, [&] { ++closes; }, {}, {}});
    for (int tick = 1; tick <= 4; ++tick) QVERIFY(done(n.tick().future()));
    // A client arrives in the core and in the model at tick 5.
    QVERIFY(standin_cm_add_client(client(3, false).dump().c_str()) == 0);
    // The client goes into both places because a tick compares the core's count with the model's
    // list; with one side alone the tick would see a mismatch.
    n.addConnection(addEvent(client(3, false)));
    // Drops any show caused by addConnection, so that the next check sees the tick's own.
    shows = 0;
    QVERIFY(done(n.tick().future()));
    QCOMPARE(n.zeroClientLengthCounter, 0);
    QCOMPARE(shows, 1);
    // It goes: twelve more empty ticks hide, the thirteenth closes.
    n.onClientRemove({{"name", "on_client_remove"}, {"id", "3"}, {"close", "true"}});
    // Empties the core as well, to match the removal from the model. The count was 0 after the
    // tick with the client, so twelve ticks are again not enough to close.
    standin_reset();
    for (int tick = 1; tick <= 12; ++tick) QVERIFY(done(n.tick().future()));
    QCOMPARE(closes, 0);
    QVERIFY(done(n.tick().future()));
    QCOMPARE(closes, 1);
  }

  // The core holds two clients and the model none, which makes the tick fetch the list. The entry
  // without port_forward is logged and skipped, and it does not stop the good one from being
  // taken.
  void cmCountMismatchReadsTheClients() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    m.setCmWindow({[] {}, [] {}, [] {}, {}, {}});
    json bad = client(9, true);
    bad.erase("port_forward");
    QVERIFY(standin_cm_add_client(client(8, true).dump().c_str()) == 0);
    QVERIFY(standin_cm_add_client(bad.dump().c_str()) == 0);
    QVERIFY(done(m.tick().future()));
    // Waits for the list itself, so the test does not depend on the tick's future covering the
    // read of the clients.
    QVERIFY(QTest::qWaitFor([&] { return m.clients.size() == 1; }, 20000));
    QCOMPARE(logCount("clients not match!"), 1);
    QCOMPARE(logCount("Failed to decode clientJson '"), 1);
    QCOMPARE(m.clients[0].id, 8);
    QCOMPARE(m.tabController().length(), 1);
  }

  void clientEvents() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    int minimised = 0;
    m.setCmWindow({[] {}, [] {}, [] {}, [] {}, [&] { ++minimised; }});
    // The cast is unchecked and needs the controller to be a ClientTabList; it gives access to the
    // tabs and the selected index.
    auto& tabs = static_cast<models::ClientTabList&>(m.tabController());
    // The same unauthorized id twice: one client, one tab.
    m.addConnection(addEvent(client(1, false)));
    m.addConnection(addEvent(client(1, false)));
    QCOMPARE(m.clients.size(), 1);
    QCOMPARE(tabs.tabs.size(), 1);
    QCOMPARE(tabs.tabs[0].key, QStringLiteral("1"));
    QCOMPARE(tabs.tabs[0].label, QStringLiteral("alice"));
    // A client still waiting for approval must not start the minimising.
    QVERIFY(!m.cmHiddenTimer);
    // Accepted: the entry flips and the window minimises 3 s later.
    m.addConnection(addEvent(client(1, true)));
    QCOMPARE(m.clients.size(), 1);
    QVERIFY(m.clients[0].authorized);
    QVERIFY(m.cmHiddenTimer);
    // Stops 1 ms short of the 3000 ms delay, and the next advance reaches it exactly.
    clock_->advance(2999);
    QCOMPARE(minimised, 0);
    clock_->advance(1);
    QCOMPARE(minimised, 1);
    // The model lets go of the timer once it has fired, so a set cmHiddenTimer means that one is
    // pending.
    QVERIFY(!m.cmHiddenTimer);
    // Pointer activity cancels a pending one.
    m.addConnection(addEvent(client(2, true, "555")));
    m.cancelCmHiddenTimer();
    clock_->advance(5000);
    QCOMPARE(minimised, 1);

    // Ended but kept: the tab stays in the disconnected state.
    m.onClientRemove({{"name", "on_client_remove"}, {"id", "1"}, {"close", "false"}});
    QCOMPARE(m.clients.size(), 2);
    QVERIFY(m.clients[0].disconnected);
    // A new connection of that peer replaces the ended entry and its tab.
    m.addConnection(addEvent(client(4, false)));
    // Client 4 has the default peer, the same as ended client 1, while client 2 has "555" and is
    // left alone. The list goes from 1, 2 to 2, 4, with the new entry at the end.
    QCOMPARE(m.clients.size(), 2);
    QCOMPARE(m.clients[0].id, 2);
    QCOMPARE(m.clients[1].id, 4);
    QCOMPARE(tabs.tabs.size(), 2);
    QCOMPARE(tabs.tabs[1].key, QStringLiteral("4"));
    // jumpTo takes a client id, not an index: id 2 sits in the first tab, so index 0 is selected.
    // The unknown id 99 leaves the selection as it was.
    m.jumpTo(2);
    QCOMPARE(tabs.selected, 0);
    m.jumpTo(99);
    QCOMPARE(tabs.selected, 0);
    // Closed: the tab goes.
    m.onClientRemove({{"name", "on_client_remove"}, {"id", "2"}, {"close", "true"}});
    QCOMPARE(m.clients.size(), 1);
    QCOMPARE(tabs.tabs.size(), 1);
    // Bad events are logged and change nothing.
    m.onClientRemove({{"name", "on_client_remove"}, {"id", "x"}, {"close", "true"}});
    // The id "x" is not a number, so the event is dropped before any client is touched.
    QCOMPARE(logCount("onClientRemove failed,error:"), 1);
    // A lone brace is incomplete JSON, so the inner parse fails.
    m.addConnection({{"name", "add_connection"}, {"client", "{"}});
    QCOMPARE(logCount("Failed to call loginRequest,error:"), 1);
    QCOMPARE(m.clients.size(), 1);
    // A voice call of a known client; an unknown one changes nothing.
    json call = client(4, false);
    call["incoming_voice_call"] = true;
    m.updateVoiceCallState({{"name", "update_voice_call_state"}, {"client", call.dump()}});
    QVERIFY(m.clients[0].incomingVoiceCall);
    // An update for id 77 must not add a client, unlike addConnection.
    call["id"] = 77;
    m.updateVoiceCallState({{"name", "update_voice_call_state"}, {"client", call.dump()}});
    QCOMPARE(m.clients.size(), 1);
    // Refused: the client and its tab go, and the core hears it.
    m.sendLoginResponse(m.clients[0], false);
    QVERIFY(m.clients.isEmpty());
    QCOMPARE(tabs.tabs.size(), 0);
    // The list and the tabs change at once, but the call may reach the core later, so the journal
    // is polled.
    QVERIFY(QTest::qWaitFor([&] { return calls("cm_login_res") == 1; }, 20000));
  }

  // Starts from false: the first call changes the value, the repeated true is silent and the false
  // changes it back, which makes two notifications.
  void showElevationNotifiesOnChange() {
    auto ffi = makeFfi();
    models::ServerModel& m = *ffi->serverModel;
    int changes = 0;
    connect(&m, &models::ServerModel::changed, &m, [&] { ++changes; });
    m.setShowElevation(true);
    m.setShowElevation(true);
    m.setShowElevation(false);
    QCOMPARE(changes, 2);
  }
};

// Supplies main() with the application object whose event loop the waits run. The class is defined
// in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(ServerModelTest)
#include "server_model_test.moc"
