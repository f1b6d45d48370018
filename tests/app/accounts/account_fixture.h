// The account models against the stand-in core in this process and the loopback account
// server: the seed, waiting on futures, and the session object that owns the models.
#pragma once
#include <QTest>
#include <memory>

#include "account_server.h"
#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_platform.h"
#include "bridge/kestrune_wire.h"
#include "fake_clock.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/group_model.h"
#include "models/http_service.h"
#include "models/user_model.h"
#include "standin_control.h"

namespace kestrune::test {

using SJ = ServerJson;

// alice logs in with a password; bob answers a two-factor code, carol an e-mail code.
inline SJ accountSeed() {
  // Parsed anew on each call, so a test can change its copy. The tests count on these contents:
  // three users, two devices, and three books of which Ops, with rule 1, is the one that cannot be
  // written to. The colour is a decimal ARGB value, 4294198070 being 0xFFF44336.
  return SJ::parse(R"({
    "users": [
      {"name": "alice", "password": "pw", "display_name": "Alice", "email": "alice@example.com", "is_admin": true},
      {"name": "bob", "password": "pw2", "tfa": "tfa_check", "code": "654321", "email": "bob@example.com"},
      {"name": "carol", "password": "pw3", "tfa": "email_check", "code": "abc123", "email": "carol@example.com"}
    ],
    "devices": [
      {"id": "111111111", "info": {"username": "u1", "os": "Linux", "device_name": "box1"}, "user_name": "alice", "device_group_name": "lab"},
      {"id": "222222222", "info": {"username": "u2", "os": "Windows / 11", "device_name": "box2"}, "user_name": "bob", "device_group_name": ""}
    ],
    "groups": [{"name": "zeta"}, {"name": "lab"}],
    "books": [
      {"guid": "g-personal", "name": "My address book", "owner": "alice", "personal": true, "rule": 3,
       "peers": [{"id": "123456789", "alias": "Office", "tags": ["work"], "hash": "h1", "username": "old", "hostname": "", "platform": ""}],
       "tags": [{"name": "work", "color": 4294198070}]},
      {"guid": "g-team", "name": "Team", "owner": "bob", "rule": 2, "info": {"password": "teampw"},
       "peers": [{"id": "987654321"}], "tags": []},
      {"guid": "g-ops", "name": "Ops", "owner": "bob", "rule": 1, "peers": [], "tags": []}
    ],
    "login_options": ["oidc/github", "oidc/Okta", "other"],
    "legacy_book": null
  })");
}

// The tests pass times 1 to hit a single request and -1 for a fault that stays until clearFaults.
// queryHas narrows it to some requests, such as "current=2" for the second page.
inline ServerFault fault(QString method, QString path, std::optional<int> status, std::optional<std::string> body,
                         int delayMs = 0, bool dropTotal = false, int times = -1, QString queryHas = {}) {
  ServerFault f;
  f.method = std::move(method);
  f.path = std::move(path);
  f.status = status;
  f.body = std::move(body);
  f.delayMs = delayMs;
  f.dropTotal = dropTotal;
  f.times = times;
  f.queryHas = std::move(queryHas);
  return f;
}

// Waits by running the event loop, since the replies need it; a plain blocking wait on this thread
// would hold them up. A timeout throws, and get() rethrows the error of a failed future into the
// test.
template <class T>
T await(const Future<T>& f, int ms = 20000) {
  if (!QTest::qWaitFor([&] { return f.isReady(); }, ms)) throw std::runtime_error("timed out");
  if constexpr (std::is_void_v<T>)
    f.get();
  else
    return f.get();
}

// The calls named `name` the core took since forgetCoreCalls.
inline std::vector<nlohmann::json>& coreJournal() {
  // Each look takes the core's new entries and appends them to this list, so asking for one call
  // name does not lose the others. The text belongs to the core and goes back through
  // standin_free.
  static std::vector<nlohmann::json> all;
  char* text = standin_journal_take();
  for (auto& e : nlohmann::json::parse(text)) all.push_back(e);
  standin_free(text);
  return all;
}
inline std::vector<nlohmann::json> coreCalls(const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : coreJournal())
    if (e["call"] == name) out.push_back(e);
  return out;
}
// Reading the journal first also fetches calls not yet looked at, so they are dropped along with
// the known ones.
inline void forgetCoreCalls() { coreJournal().clear(); }

// Member order matters: singletons is built before the bridge that takes it, and ffi is declared
// after the bridge, server and clock, so the models are destroyed before what they use. Call
// start() before the model accessors, as ffi is null until then.
class AccountRig {
 public:
  AccountRig() : bridge(processSymbols(), singletons) {}
  BridgeSingletons singletons;
  KestruneImpl bridge;
  AccountServer server;
  std::shared_ptr<FakeClock> fakeClock = std::make_shared<FakeClock>();
  std::unique_ptr<FFI> ffi;
  QStringList toasts;

  // A fresh core and server state; a session object whose models reach the server.
  void start(bool fake = false, bool mainWindow = false, SJ seed = accountSeed()) {
    // The old models go first, because they point at the bridge to the core that is reset next.
    ffi.reset();
    standin_reset();
    server.clearFaults();
    server.seed(seed);
    // The server listens once and keeps its port over later starts.
    if (!server.port()) QVERIFY(server.listen());
    // Stored before the models are built, so they find the address from the beginning.
    await(bridge.mainSetOption("api-server", server.url()));
    SessionServices s;
    s.bridge = &bridge;
    if (fake) s.clock = fakeClock;
    s.mainWindow = mainWindow;
    s.accountUi.translate = [](const QString& key) { return key; };  // the keys are what is checked
    s.accountUi.toast = [this](const QString& text, bool error) { toasts << (error ? "red:" : "") + text; };
    ffi = std::make_unique<FFI>(s);
    // Cleared last, so that what the setup itself caused does not show up in a test's counts.
    toasts.clear();
    server.clearLog();
    forgetCoreCalls();
  }
  // Another session object over the same core (a new start of the window).
  std::unique_ptr<FFI> freshFfi() {
    // Built without the fake clock, the main window flag or the toast hook, so toasts of this
    // object do not reach the list. What it knows of earlier work comes from the core's stored
    // options and caches.
    SessionServices s;
    s.bridge = &bridge;
    return std::make_unique<FFI>(s);
  }
  models::UserModel& user() { return *ffi->userModel; }
  models::GroupModel& group() { return *ffi->groupModel; }
  models::AbModel& ab() { return *ffi->abModel; }
  HttpClient& http() { return *ffi->httpClient; }
  void setLocal(const QString& k, const QString& v) { await(bridge.mainSetLocalOption(k, v)); }
  QString local(const QString& k) { return bridge.mainGetLocalOption(k); }
  // Logged in as the user without a login request.
  void loggedInAs(const std::string& name) {
    // The token has to be known on both sides: the server accepts it in the Authorization header,
    // and the models read it from the local option. The user name is then set directly, as no
    // login reply sets it.
    server.state()["tokens"][AccountServer::tokenFor(name)] = name;
    setLocal("access_token", QString::fromStdString(AccountServer::tokenFor(name)));
    setLocal("user_info", QString::fromStdString(SJ{{"name", name}, {"display_name", ""}, {"avatar", ""}, {"status", 1}}.dump()));
    ffi->userModel->userName.set(QString::fromStdString(name));
  }
  QStringList paths(const QString& path, const QString& method = {}) const {
    QStringList out;
    for (const auto& r : server.requestsTo(path, method)) out << r.query;
    return out;
  }
};

}  // namespace kestrune::test
