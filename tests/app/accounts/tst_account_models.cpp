// The account-server client, the user, group and address-book models against the loopback
// account server, through the stand-in core's carrier and the platform's.
#include <QElapsedTimer>
#include <QUrlQuery>
#include <QTest>

#include "account_fixture.h"

using namespace kestrune;
using namespace kestrune::test;
using models::ForcePullAb;

namespace {
// Parsing empty text would throw, so an empty body, including that of the default request value(0)
// gives for an empty list, becomes null JSON.
SJ bodyOf(const LoggedRequest& r) { return r.body.empty() ? SJ() : SJ::parse(r.body); }
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The tests share one rig. A test prepares server state, faults or queued core answers, runs a
// model operation, then compares the models with the server's log, the core's journal and the
// collected toasts. One that needs another seed, the fake clock or a main window calls start()
// again, which replaces the models made by init().
class AccountModelsTest : public QObject {
  Q_OBJECT
  AccountRig rig_;

  // The list, then the current book, whose content may come after the list pull returned.
  // The server's refusal a login ends in; none when it ends otherwise.
  std::optional<RequestException> loginRefusal(const LoginRequest& req) {
    // Waits without await() so that a timeout gives no value instead of an exception. An error of
    // another type is not caught here and reaches the test.
    Future<LoginResponse> f = rig_.user().login(req);
    if (!QTest::qWaitFor([&] { return f.isReady(); }, 20000)) return std::nullopt;
    try {
      f.get();
    } catch (const RequestException& e) {
      return e;
    }
    return std::nullopt;
  }
  void pullBooks() {
    // The returned future can be ready while the book's peers are still being read, so the pulling
    // flag is watched as well. Without that, checks on the book's content would depend on timing.
    await(rig_.ab().pullAb(ForcePullAb::listAndCurrent));
    QVERIFY(QTest::qWaitFor([&] { return !rig_.ab().current()->pulling; }, 20000));
  }

 private slots:
  // Qt Test runs this before each test function and each data row, so rows do not see one
  // another's options, faults or logs.
  void init() { rig_.start(); }

  // ---- the client

  void carriers_data() {
    QTest::addColumn<QString>("sw");     // the switch; "-" for none
    QTest::addColumn<QString>("proxy");  // "proxy-url"
    QTest::addColumn<bool>("core");
    QTest::addColumn<bool>("askedProxy");
    QTest::newRow("absent") << "-" << "" << true << false;
    QTest::newRow("Y") << "Y" << "" << true << false;
    // Switching the core off is not enough when a proxy is set: the requests still go through it.
    // Only the next row, without a proxy, uses the platform's carrier.
    QTest::newRow("N with a proxy") << "N" << "socks5://127.0.0.1:1080" << true << true;
    QTest::newRow("N without a proxy") << "N" << "" << false << true;
  }
  void carriers() {
    QFETCH(QString, sw);
    QFETCH(QString, proxy);
    QFETCH(bool, core);
    // "-" leaves the option unset, which is a different case from storing an empty value.
    if (sw != "-") rig_.setLocal(kHttpThroughCoreOption, sw);
    await(rig_.bridge.mainSetOption("proxy-url", proxy));
    // Setting the options made core calls too; from here on the journal holds what the requests
    // cause.
    forgetCoreCalls();
    const QString url = rig_.server.url() + "/api/login-options";
    const HttpResponse plain = await(rig_.http().get(url));
    // Headers given by the caller replace the default set: the plain request is sent with a JSON
    // content type, and this one with its Authorization alone, as the log checks below show.
    const HttpResponse authOnly = await(rig_.http().get(url, HttpHeaderMap{{"Authorization", "Bearer t"}}));
    QCOMPARE(plain.statusCode, 200);
    QVERIFY(SJ::parse(plain.body.toStdString()) == accountSeed()["login_options"]);
    QCOMPARE(authOnly.body, plain.body);
    // One core call for each of the two requests, or none at all on the platform's carrier.
    QCOMPARE(int(coreCalls("main_http_request").size()), core ? 2 : 0);
    // The proxy is looked up only when the switch says N, so the "absent" and "Y" rows must show
    // no such call.
    QTEST(!coreCalls("main_get_proxy_status").empty(), "askedProxy");
    const auto log = rig_.server.requestsTo("/api/login-options");
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0].headers.value("content-type", ""), std::string("application/json"));
    QVERIFY(!log[0].headers.contains("authorization"));
    QCOMPARE(log[1].authorization(), std::string("Bearer t"));
    QVERIFY(!log[1].headers.contains("content-type"));
    // A DELETE carries its body on either carrier.
    (void)await(rig_.http().del(rig_.server.url() + "/api/ab/peer/g-x", HttpHeaderMap{{"Authorization", "Bearer t"}},
                                QByteArray(R"(["1","2"])")));
    // Only the request is checked, not its reply, so the book "g-x" need not exist on the server.
    QCOMPARE(rig_.server.requestsTo("/api/ab/peer/g-x", "DELETE").value(0).body, std::string(R"(["1","2"])"));
  }

  void pendingRepliesArePolled() {
    // A status of one space means that the reply is still pending. The queued text is a JSON
    // string, hence the inner quotes.
    for (int i = 0; i < 3; ++i) standin_queue_answer("main_get_http_status", "\" \"");
    QElapsedTimer t;
    t.start();
    const HttpResponse r = await(rig_.http().get(rig_.server.url() + "/api/login-options"));
    // Three pending answers have to cost at least 300 ms, so polling rests about 100 ms between
    // tries instead of spinning.
    QVERIFY(t.elapsed() >= 300);
    QCOMPARE(r.statusCode, 200);
    // The three queued blanks and the real reply make four polls.
    QCOMPARE(int(coreCalls("main_get_http_status").size()), 4);
  }

  void carrierFailures() {
    // No result: the request failed; a reply of the wrong shape: it cannot be parsed.
    standin_queue_answer("main_get_http_status", "null");
    Future<HttpResponse> failed = rig_.http().get(rig_.server.url() + "/x");
    QVERIFY(QTest::qWaitFor([&] { return failed.isReady(); }, 20000));
    QCOMPARE(QString::fromStdString(failed.errorText()), QString("The HTTP request failed"));
    // The core's answer is a JSON string that itself holds JSON, so the object is dumped twice.
    // Its status code is the text "200" where a number is expected, which makes the reply
    // unreadable.
    standin_queue_answer("main_get_http_status",
                         SJ(SJ{{"body", ""}, {"headers", SJ::object()}, {"status_code", "200"}}.dump()).dump().c_str());
    Future<HttpResponse> odd = rig_.http().get(rig_.server.url() + "/y");
    QVERIFY(QTest::qWaitFor([&] { return odd.isReady(); }, 20000));
    // The raw reply follows the message on a new line, so the text continues with its opening
    // brace.
    QVERIFY(QString::fromStdString(odd.errorText()).startsWith("Failed to parse response.\n{"));
    // A server that is not there fails on the platform carrier too.
    rig_.setLocal(kHttpThroughCoreOption, "N");
    // Nothing is expected to listen on port 1. Only the presence of an error is checked, as its
    // wording comes from the platform.
    Future<HttpResponse> refused = rig_.http().get("http://127.0.0.1:1/api/x");
    QVERIFY(QTest::qWaitFor([&] { return refused.isReady(); }, 20000));
    QVERIFY(refused.hasError());
  }

  // The core keeps results by URL: a second request to one URL waits for the first.
  void oneRequestPerUrlAtATime() {
    // The 400 ms delay keeps the first request open while the second is made. The empty method
    // lets the fault hit whichever comes first, and it applies once.
    rig_.server.addFault(fault("", "/api/login-options", std::nullopt, std::nullopt, 400, false, 1));
    const QString url = rig_.server.url() + "/api/login-options";
    Future<HttpResponse> first = rig_.http().get(url);
    Future<HttpResponse> second = rig_.http().post(url);
    QVERIFY(QTest::qWaitFor([&] { return first.isReady(); }, 20000));
    // The second may already be done when this line is reached, but then the server must have
    // logged two requests; otherwise it was handed the first one's result.
    QVERIFY(!second.isReady() || rig_.server.requestsTo("/api/login-options").size() == 2);
    QVERIFY(QTest::qWaitFor([&] { return second.isReady(); }, 20000));
    QCOMPARE(first.get().statusCode, 200);
    QCOMPARE(second.get().statusCode, 401);  // the POST is not the open GET: each got its own reply
    QCOMPARE(rig_.server.requestsTo("/api/login-options").size(), 2);
  }

  // ---- paging

  void paging_data() {
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("dropTotal");
    QTest::addColumn<QStringList>("pages");
    // Pages hold 100 entries: 250 devices need three, and exactly 100 need one, with no extra
    // request for an empty page. Without a total the pull stops after the first page.
    QTest::newRow("250") << 250 << false << QStringList{"1", "2", "3"};
    QTest::newRow("100") << 100 << false << QStringList{"1"};
    QTest::newRow("no total") << 250 << true << QStringList{"1"};
  }
  void paging() {
    QFETCH(int, devices);
    QFETCH(bool, dropTotal);
    SJ seed = accountSeed();
    seed["devices"] = SJ::array();
    // Distinct ids, so that the final size of the list equals the number of devices.
    for (int i = 0; i < devices; ++i) seed["devices"].push_back({{"id", std::to_string(100000000 + i)}});
    // The seed differs by row, so the state made by init() is replaced before the login.
    rig_.start(false, false, seed);
    rig_.loggedInAs("alice");
    if (dropTotal) rig_.server.addFault(fault("GET", "/api/peers", std::nullopt, std::nullopt, 0, true, -1));
    await(rig_.group().pull());
    QStringList pages;
    for (const auto& r : rig_.server.requestsTo("/api/peers")) {
      const QUrlQuery query(r.query);
      pages << query.queryItemValue("current");
      QCOMPARE(query.queryItemValue("pageSize"), QString("100"));
      QCOMPARE(query.queryItemValue("status"), QString("1"));
      QVERIFY(query.hasQueryItem("accessible"));
      QCOMPARE(r.authorization(), std::string("Bearer tok-alice"));
    }
    // The order counts too: the pages are asked for one after another, starting at 1.
    QTEST(pages, "pages");
    // A reply without a total counts for nothing: its page was fetched, but none of its devices is
    // kept.
    QCOMPARE(rig_.group().peers.size(), dropTotal ? 0 : devices);
  }

  // The expected errors contain translation keys because the rig's translate hook returns the key.
  // Two different server texts, the admin one and the missing column, lead to the same upgrade
  // tip. Only "User disabled" empties the lists; the other errors leave the earlier ones.
  void listFailures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("keptLists");
    QTest::newRow("502 text") << "/api/peers" << 502 << "Bad Gateway" << "pull_group_failed_tip: HTTP 502, Bad Gateway" << true;
    QTest::newRow("admin required") << "/api/users" << 200 << R"({"error":"Admin required!"})"
                                    << "pull_group_failed_tip: upgrade_kestrune_dravenor_to_{1.1.10}_tip" << true;
    QTest::newRow("old server column") << "/api/users" << 200 << R"({"error":"ambiguous column name: status"})"
                                       << "pull_group_failed_tip: upgrade_kestrune_dravenor_to_{1.1.10}_tip" << true;
    QTest::newRow("200 with error") << "/api/peers" << 200 << R"({"error":"nope"})" << "pull_group_failed_tip: nope" << true;
    QTest::newRow("disabled") << "/api/users" << 200 << R"({"error":"User disabled"})"
                              << "pull_group_failed_tip: User disabled" << false;
  }
  void listFailures() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, body);
    rig_.ffi->accountEnv().ui.translate = [](const QString& k) { return k; };
    rig_.loggedInAs("alice");
    // A good pull first, so that the failing one has something to keep or lose: two devices and
    // three users.
    await(rig_.group().pull());
    QCOMPARE(rig_.group().peers.size(), 2);
    // The fault stays in force, so a repeated request would not hide it.
    rig_.server.addFault(fault("GET", path, status, body.toStdString(), 0, false, -1));
    await(rig_.group().pull());
    QTEST(rig_.group().groupLoadError.get(), "error");
    QFETCH(bool, keptLists);
    QCOMPARE(rig_.group().peers.size(), keptLists ? 2 : 0);
    QCOMPARE(rig_.group().users.size(), keptLists ? 3 : 0);
  }

  void groupPull() {
    SJ seed = accountSeed();
    // With the three seeded users and the second bob below this makes 104, so the last four are on
    // page 2.
    for (int i = 0; i < 100; ++i) seed["users"].push_back({{"name", "u" + std::to_string(i)}});
    seed["users"].push_back({{"name", "bob"}, {"display_name", "Bob later"}});  // on page 2
    rig_.start(false, false, seed);
    rig_.loggedInAs("carol");
    // A device group listing that fails on page 2 keeps page 1.
    rig_.server.state()["groups"] = SJ::array();
    // 150 groups and "lab" make 151, or two pages of 100 and 51. The fault matches page 2 only,
    // which leaves 100 after the first pull.
    for (int i = 0; i < 150; ++i) rig_.server.state()["groups"].push_back({{"name", "g" + std::to_string(1000 + i)}});
    rig_.server.state()["groups"].push_back({{"name", "lab"}});
    rig_.server.addFault(fault("GET", "/api/device-group/accessible", 500, std::string("down"), 0, false, -1, "current=2"));
    QList<int> listened;
    rig_.group().addPeerUpdateListener([&] { listened << 1; });
    await(rig_.group().pull());
    QCOMPARE(rig_.group().deviceGroups.size(), 100);
    rig_.server.clearFaults();
    // "lab" is the last entry of page 2, so the selection survives only if that page is read as
    // well; hence the fault is lifted first.
    rig_.group().selectedAccessibleItemName.set("lab");
    await(rig_.group().pull());
    QCOMPARE(rig_.group().deviceGroups.size(), 151);
    QCOMPARE(rig_.group().deviceGroups.at(0).name, QString("g1000"));
    QCOMPARE(rig_.group().selectedAccessibleItemName.get(), QString("lab"));
    // The logged-in user first; bob once, at his first place, with the later record.
    QCOMPARE(rig_.group().users.at(0).name, QString("carol"));
    int bobs = 0;
    for (const auto& u : rig_.group().users.items()) bobs += u.name == "bob";
    QCOMPARE(bobs, 1);
    // carol, who is logged in, moves to the front; alice follows at 1 and bob at 2, although his
    // later record came from page 2.
    QCOMPARE(rig_.group().users.at(2).name, QString("bob"));
    QCOMPARE(rig_.group().users.at(2).display_name, QString("Bob later"));
    // One notice per pull, also for the pull whose device groups broke off.
    QCOMPARE(listened.size(), 2);
    // A device online before a pull is online right after it; a selected user that is gone
    // clears the selection.
    rig_.group().peersModel->handleOnlines({{"onlines", "111111111"}, {"offlines", ""}});
    rig_.group().selectedAccessibleItemName.set("nobody");
    await(rig_.group().pull());
    QVERIFY(rig_.group().peers.at(0).online);
    QVERIFY(rig_.group().peersModel->peers().at(0).online);
    QCOMPARE(rig_.group().selectedAccessibleItemName.get(), QString());
    // Not forced after a pull: nothing sent; while a network error stands: nothing sent.
    rig_.server.clearLog();
    // The argument says whether to force the pull. Unforced, the lists already read are enough;
    // the forced pull below is held back by the network error alone.
    await(rig_.group().pull(false));
    rig_.user().networkError.set("down");
    await(rig_.group().pull());
    QVERIFY(rig_.server.requests().isEmpty());
  }

  void groupCache() {
    rig_.loggedInAs("alice");
    await(rig_.group().pull());
    // The cache is written after the pull has returned, so the test polls for it.
    QVERIFY(QTest::qWaitFor([&] { return !await(rig_.bridge.mainLoadGroup()).isEmpty(); }, 10000));
    const SJ cache = SJ::parse(await(rig_.bridge.mainLoadGroup()).toStdString());
    // The token is stored with the lists; loadCache compares it with the current one before it
    // takes anything over.
    QVERIFY(cache["access_token"] == SJ("tok-alice"));
    QVERIFY(cache["peers"][0]["login_name"] == SJ("alice"));
    // A new start under the same token restores it, login names included.
    rig_.ffi = rig_.freshFfi();
    await(rig_.ffi->groupModel->loadCache());
    QCOMPARE(rig_.ffi->groupModel->peers.size(), 2);
    QCOMPARE(rig_.ffi->groupModel->peers.at(0).loginName, QString("alice"));
    QCOMPARE(rig_.ffi->groupModel->deviceGroups.size(), 2);
    // Under another token it is ignored.
    rig_.setLocal("access_token", "tok-other");
    rig_.ffi = rig_.freshFfi();
    await(rig_.ffi->groupModel->loadCache());
    QVERIFY(rig_.ffi->groupModel->peers.isEmpty());
  }

  // ---- the user

  void passwordLogin() {
    LoginRequest req;
    req.username = "alice";
    req.password = "pw";
    req.type = "account";
    // Fields left out of the request are filled in by the model: the server sees autoLogin and the
    // device info, checked below, though the test sets neither.
    const LoginResponse r = await(rig_.user().login(req));
    QCOMPARE(r.access_token, std::optional<QString>("tok-alice"));
    QCOMPARE(rig_.user().userName.get(), QString("alice"));
    QCOMPARE(rig_.user().displayName.get(), QString("Alice"));
    // The stored user is written after the login has finished, so it is polled for.
    QVERIFY(QTest::qWaitFor([&] { return rig_.local("user_info").contains("alice"); }, 5000));
    const auto sent = bodyOf(rig_.server.requestsTo("/api/login").value(0));
    QVERIFY(sent["autoLogin"] == SJ(true));
    QVERIFY(sent["deviceInfo"]["type"] == SJ("client"));
    // A login must not carry an old token.
    QVERIFY(!rig_.server.requestsTo("/api/login").value(0).headers.contains("authorization"));
    // A wrong password is the server's error, with status 0 for a 200 reply.
    req.password = "wrong";
    const auto bad = loginRefusal(req);
    QVERIFY(bad);
    QCOMPARE(bad->statusCode, 0);
    QCOMPARE(bad->error, QString("Wrong credentials"));
    // The same error text under a real 401 has to keep its status, so callers can tell it from the
    // refusal inside a 200 reply.
    rig_.server.addFault(fault("POST", "/api/login", 401, std::string(R"({"error":"Wrong credentials"})"), 0, false, 1));
    const auto unauthorized = loginRefusal(req);
    QVERIFY(unauthorized);
    QCOMPARE(unauthorized->statusCode, 401);
    // A body that is not JSON cannot name an error, so the status is shown instead. The toast list
    // must hold this entry alone, which also shows that the two refusals before it raised no
    // toast.
    rig_.server.addFault(fault("POST", "/api/login", 500, std::string("<html>"), 0, false, 1));
    Future<LoginResponse> html = rig_.user().login(req);
    QVERIFY(QTest::qWaitFor([&] { return html.isReady(); }, 20000));
    QVERIFY(html.hasError());
    QCOMPARE(rig_.toasts, QStringList{"red:HTTP 500"});
  }

  void codeLogin() {
    LoginRequest req;
    req.username = "bob";
    req.password = "pw2";
    req.type = "account";
    const LoginResponse first = await(rig_.user().login(req));
    // The server asks for a code with the type "email_check" for the two-factor user as well;
    // tfa_type tells the two apart.
    QCOMPARE(first.type, std::optional<QString>("email_check"));
    QCOMPARE(first.tfa_type, std::optional<QString>("tfa_check"));
    QVERIFY(first.secret && !first.secret->isEmpty());
    QVERIFY(rig_.user().userName.get().isEmpty());  // no token yet
    LoginRequest code;
    code.username = "bob";
    code.type = "email_code";
    code.verificationCode = code.tfaCode = "654321";
    // The secret ties the code to the first request and has to be sent back unchanged.
    code.secret = first.secret;
    const LoginResponse second = await(rig_.user().login(code));
    QCOMPARE(second.access_token, std::optional<QString>("tok-bob"));
    QCOMPARE(rig_.user().userName.get(), QString("bob"));
  }

  void loginOptions() {
    // The seed also lists "other", which has no "oidc/" prefix and is left out. The names keep
    // their case.
    QCOMPARE(await(rig_.user().queryOidcLoginOptions()),
             (QList<models::LoginOption>{{"github", std::nullopt}, {"Okta", std::nullopt}}));
    // "common-oidc/" is followed by a JSON array as text, with names and icons. Where it is
    // present it wins: the plain "oidc/x" beside it is not returned.
    rig_.server.state()["login_options"] =
        SJ::array({"oidc/x", "common-oidc/" + SJ::array({SJ{{"name", "A"}, {"icon", "<svg/>"}}}).dump()});
    QCOMPARE(await(rig_.user().queryOidcLoginOptions()), (QList<models::LoginOption>{{"A", QString("<svg/>")}}));
    rig_.server.state()["login_options"] = SJ::array();
    QVERIFY(await(rig_.user().queryOidcLoginOptions()).isEmpty());
    // An entry that is not text gives an empty list instead of an error.
    rig_.server.state()["login_options"] = SJ::array({1});
    QVERIFY(await(rig_.user().queryOidcLoginOptions()).isEmpty());
    // An address of blanks counts as no address, so the query ends without a request.
    await(rig_.bridge.mainSetOption("api-server", "  "));
    rig_.server.clearLog();
    QVERIFY(await(rig_.user().queryOidcLoginOptions()).isEmpty());
    QVERIFY(rig_.server.requests().isEmpty());
  }

  void refreshOutcomes_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("loginKept");
    QTest::addColumn<bool>("booksKept");
    // The statuses differ in how much they drop: 401 ends the login and empties the books and
    // groups, while 400 ends the login and keeps the lists.
    QTest::newRow("200") << 200 << true << true;
    QTest::newRow("401") << 401 << false << false;
    QTest::newRow("400") << 400 << false << true;
  }
  void refreshOutcomes() {
    QFETCH(int, status);
    QFETCH(bool, loginKept);
    QFETCH(bool, booksKept);
    rig_.loggedInAs("alice");
    // Refreshing the user also pulls the books and the groups. This first, good refresh gives the
    // second one something to keep or drop.
    await(rig_.user().refreshCurrentUser());
    QCOMPARE(rig_.ab().addressBookNames(), QStringList({"My address book", "Team", "Ops"}));
    QCOMPARE(rig_.group().peers.size(), 2);
    if (status != 200) rig_.server.addFault(fault("POST", "/api/currentUser", status, std::string("{}"), 0, false, -1));
    await(rig_.user().refreshCurrentUser());
    QCOMPARE(!rig_.local("access_token").isEmpty(), loginKept);
    QCOMPARE(!rig_.local("user_info").isEmpty(), loginKept);
    QCOMPARE(rig_.user().isLogin(), loginKept);
    QCOMPARE(!rig_.ab().addressBookNames().isEmpty(), booksKept);
    // The group model is expected to follow the same rule as the books, so one column serves both.
    QCOMPARE(rig_.group().peers.size(), booksKept ? 2 : 0);
    if (status == 200)
      QCOMPARE(rig_.server.requestsTo("/api/currentUser").value(0).authorization(), std::string("Bearer tok-alice"));
  }

  void refreshRules() {
    // No token: nothing sent, the other models asked anyway (and do nothing logged out).
    await(rig_.user().refreshCurrentUser());
    QVERIFY(rig_.server.requests().isEmpty());
    // Two refreshes together send one request.
    rig_.loggedInAs("alice");
    // The second call comes while the first request is open and must share it; both futures still
    // have to finish.
    Future<void> a = rig_.user().refreshCurrentUser();
    Future<void> b = rig_.user().refreshCurrentUser();
    await(a);
    await(b);
    QCOMPARE(rig_.server.requestsTo("/api/currentUser").size(), 1);
    // An unreachable server keeps the stored user and sets the network error, which a change
    // of user name clears.
    await(rig_.bridge.mainSetOption("api-server", "http://127.0.0.1:1"));
    await(rig_.user().refreshCurrentUser());
    QCOMPARE(rig_.user().userName.get(), QString("alice"));
    QCOMPARE(rig_.user().networkError.get(), QString("The HTTP request failed"));
    // The new name need not come from a login; the change of the value alone clears the error.
    rig_.user().userName.set("someone");
    QVERIFY(rig_.user().networkError.get().isEmpty());
  }

  void logoutWithTheServerSilent() {
    rig_.loggedInAs("alice");
    // The server holds its reply for 10 seconds. The logout has to finish in under 4, so it cannot
    // be waiting for that reply before it signs out locally.
    rig_.server.addFault(fault("POST", "/api/logout", std::nullopt, std::nullopt, 10000, false, 1));
    QElapsedTimer t;
    t.start();
    await(rig_.user().logOut());
    QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(rig_.local("access_token").isEmpty());
    QVERIFY(!rig_.user().isLogin());
    // The request still carried the token, although the local copy is gone by now.
    QCOMPARE(rig_.server.requestsTo("/api/logout").value(0).authorization(), std::string("Bearer tok-alice"));
  }

  // ---- address books

  void bookDiscovery() {
    rig_.loggedInAs("alice");
    pullBooks();
    QCOMPARE(rig_.ab().addressBookNames(), QStringList({"My address book", "Team", "Ops"}));
    QCOMPARE(rig_.ab().currentName.get(), QString("My address book"));
    QVERIFY(!rig_.ab().legacyMode.get());
    // value(0) gives an empty peer if the list is empty, so the comparison fails instead of the
    // test crashing.
    QCOMPARE(rig_.ab().currentAbPeers().value(0).alias, QString("Office"));
    QCOMPARE(rig_.ab().currentAbTags(), QStringList({"work"}));
    // Ops is missing because its rule is 1; the personal book and Team, with rules 3 and 2, can be
    // written to.
    QCOMPARE(rig_.ab().addressBooksCanWrite(), QStringList({"My address book", "Team"}));
    QCOMPARE(rig_.ab().peersModel->peers().size(), 1);
    QCOMPARE(QUrlQuery(rig_.server.requestsTo("/api/ab/peers").value(0).query).queryItemValue("ab"), QString("g-personal"));
    // Nothing missing: no request.
    rig_.server.clearLog();
    await(rig_.ab().pullAb());
    QVERIFY(rig_.server.requests().isEmpty());
    // The current book alone.
    await(rig_.ab().setCurrentName("Team"));
    // The password comes from the book's own info in the list, "teampw" in the seed.
    QCOMPARE(rig_.ab().getdefaultSharedPassword(), std::optional<QString>("teampw"));
    rig_.server.clearLog();
    // Only the peers of Team are read again; the look-up of the personal book belongs to the list
    // pull and must not be repeated.
    await(rig_.ab().pullAb(ForcePullAb::current));
    QCOMPARE(rig_.server.requestsTo("/api/ab/peers").size(), 1);
    QVERIFY(rig_.server.requestsTo("/api/ab/personal").isEmpty());
    // A second pull while one runs sends nothing more.
    rig_.server.clearLog();
    Future<void> one = rig_.ab().pullAb(ForcePullAb::listAndCurrent);
    Future<void> two = rig_.ab().pullAb(ForcePullAb::listAndCurrent);
    // The second call returns a finished future at once and does not join the first, unlike
    // refreshCurrentUser. Its caller cannot take the books as read; one has to be awaited for
    // that.
    QVERIFY(two.isReady());
    await(one);
    QCOMPARE(rig_.server.requestsTo("/api/ab/personal").size(), 1);
    // A legacy server.
    rig_.server.state()["legacy"] = true;
    // The legacy book keeps its tag colours as JSON text. They are empty here, yet the last check
    // wants a colour for "a", so tags without one get one while the book is read.
    rig_.server.state()["legacy_book"] = SJ{{"tags", {"a"}}, {"peers", SJ::array({SJ{{"id", "5"}}})}, {"tag_colors", "{}"}};
    pullBooks();
    QVERIFY(rig_.ab().legacyMode.get());
    QCOMPARE(rig_.ab().addressBookNames(), QStringList({"Legacy address book"}));
    QCOMPARE(rig_.ab().currentName.get(), QString("Legacy address book"));
    QCOMPARE(rig_.ab().currentAbPeers().value(0).id, QString("5"));
    QVERIFY(rig_.ab().current()->tagColors.contains("a"));
  }

  void lastBookAndFallbacks() {
    rig_.loggedInAs("alice");
    // The stored name decides which book becomes current once the list has arrived.
    await(rig_.bridge.setLocalUiOption("current-ab-name", "Team"));
    pullBooks();
    QCOMPARE(rig_.ab().currentName.get(), QString("Team"));
    // The personal book is pulled too when the current one is shared.
    QCOMPARE(rig_.server.requestsTo("/api/ab/peers").size(), 2);
    // A name that matches no book falls back to the personal one.
    await(rig_.ab().setCurrentName("Gone"));
    QCOMPARE(rig_.ab().currentName.get(), QString("My address book"));
    await(rig_.ab().reset());
    // After a reset current() still returns a book, an empty placeholder, so callers need no null
    // check. The expected text is the placeholder's exact name, spelling included.
    QCOMPARE(rig_.ab().current()->name(), QString("dummpy"));
    QVERIFY(rig_.ab().currentAbEmpty());
  }

  void bookPeersPaging() {
    SJ seed = accountSeed();
    SJ& peers = seed["books"][0]["peers"];
    peers = SJ::array();
    // 101 peers and a repeated id make 102 entries, so there are two pages but 101 different ids.
    // The repeat has to update the peer at index 0 instead of adding one.
    for (int i = 0; i < 101; ++i) peers.push_back({{"id", std::to_string(500000000 + i)}});
    peers.push_back({{"id", "500000000"}, {"alias", "later"}});  // the same id on page 2
    rig_.start(false, false, seed);
    rig_.loggedInAs("alice");
    pullBooks();
    QCOMPARE(rig_.server.requestsTo("/api/ab/peers").size(), 2);
    QCOMPARE(rig_.ab().currentAbPeers().size(), 101);
    QCOMPARE(rig_.ab().currentAbPeers().at(0).alias, QString("later"));
    // A tag without a colour: the visible pull fails.
    rig_.server.state()["books"][0]["tags"] = SJ::array({SJ{{"name", "x"}}});
    // Forcing the current book makes this a visible pull, whose failure is kept in pullError.
    await(rig_.ab().pullAb(ForcePullAb::current));
    QVERIFY(rig_.ab().current()->pullError.get().startsWith("pull_ab_failed_tip: ") ||
            !rig_.ab().current()->pullError.get().isEmpty());
    // The earlier good pull does not count any more: after the failure the book is marked as not
    // read.
    QVERIFY(!rig_.ab().current()->initialized);
  }

  void abCacheOfAnotherToken() {
    rig_.loggedInAs("alice");
    pullBooks();
    // The cache is written after the pull, so it is polled for as in groupCache.
    QVERIFY(QTest::qWaitFor([&] { return !await(rig_.bridge.mainLoadAb()).isEmpty(); }, 10000));
    const SJ cache = SJ::parse(await(rig_.bridge.mainLoadAb()).toStdString());
    QVERIFY(cache["ab_entries"][0]["name"] == SJ("My address book"));
    QVERIFY(cache["ab_entries"][0]["peers"][0].contains("hash"));
    // The colours are stored as JSON text inside the JSON, so a reader has to parse them
    // separately.
    QVERIFY(cache["ab_entries"][0]["tag_colors"].is_string());
    rig_.ffi = rig_.freshFfi();
    await(rig_.ffi->abModel->loadCache());
    // Three books were discovered, but only the personal one comes back from the cache.
    QCOMPARE(rig_.ffi->abModel->addressBookNames(), QStringList({"My address book"}));
    QCOMPARE(rig_.ffi->abModel->current()->peers.at(0).alias, QString("Office"));
    rig_.ffi = rig_.freshFfi();
    // The cache is written back unchanged, so that an empty result below can only come from the
    // different token and not from a missing cache.
    await(rig_.bridge.mainSaveAb(QString::fromStdString(cache.dump())));
    rig_.setLocal("access_token", "tok-else");
    await(rig_.ffi->abModel->loadCache());
    QVERIFY(rig_.ffi->abModel->addressBookNames().isEmpty());
  }

  // Each change is the exact request in the server's log.
  void changeOperations_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::newRow("addTags") << "addTags" << "POST" << "/api/ab/tag/add/g-personal" << R"({"name":"a","color":4283215696})";
    QTest::newRow("renameTag") << "renameTag" << "PUT" << "/api/ab/tag/rename/g-personal" << R"({"old":"work","new":"job"})";
    // Colours are sent as unsigned decimal ARGB: 4278190335 is 0xFF0000FF, the opaque blue that
    // the test sets.
    QTest::newRow("setTagColor") << "setTagColor" << "PUT" << "/api/ab/tag/update/g-personal" << R"({"name":"work","color":4278190335})";
    QTest::newRow("deleteTag") << "deleteTag" << "DELETE" << "/api/ab/tag/g-personal" << R"(["work"])";
    QTest::newRow("changeTagForPeers") << "changeTagForPeers" << "PUT" << "/api/ab/peer/update/g-personal"
                                       << R"({"id":"123456789","tags":["work"]})";
    QTest::newRow("changeAlias") << "changeAlias" << "PUT" << "/api/ab/peer/update/g-personal" << R"({"id":"123456789","alias":"Home"})";
    QTest::newRow("changeNote") << "changeNote" << "PUT" << "/api/ab/peer/update/g-personal" << R"({"id":"123456789","note":"n"})";
    QTest::newRow("hash") << "changePersonalHashPassword" << "PUT" << "/api/ab/peer/update/g-personal"
                          << R"({"id":"123456789","hash":"h2"})";
    // This change goes to Team's guid although the personal book is the current one, because the
    // call names its book.
    QTest::newRow("sharedPassword") << "changeSharedPassword" << "PUT" << "/api/ab/peer/update/g-team"
                                    << R"({"id":"987654321","password":"p"})";
    // The call passes the tags "work" and "nope"; the book does not know "nope", so it is not
    // sent. The empty password leaves no field in the body either.
    QTest::newRow("addId") << "addIdToCurrent" << "POST" << "/api/ab/peer/add/g-personal"
                           << R"({"id":"555555555","alias":"New","note":"x","tags":["work"]})";
    QTest::newRow("deletePeers") << "deletePeers" << "DELETE" << "/api/ab/peer/g-personal" << R"(["123456789"])";
  }
  void changeOperations() {
    QFETCH(QString, op);
    rig_.loggedInAs("alice");
    pullBooks();
    // Cleared after the pull, so the log holds the change and the re-read that follows it.
    rig_.server.clearLog();
    models::AbModel& ab = rig_.ab();
    bool ok = true;
    // "Untagged" is reserved and must not be sent as a tag, so the body names "a" alone.
    if (op == "addTags") ok = await(ab.addTags({"Untagged", "a"}));
    if (op == "renameTag") ok = await(ab.renameTag("work", "job"));
    if (op == "setTagColor") ok = await(ab.setTagColor("work", QColor::fromRgba(0xFF0000FF)));
    if (op == "deleteTag") ok = await(ab.deleteTag("work"));
    if (op == "changeTagForPeers") ok = await(ab.changeTagForPeers({"123456789"}, {"work"}));
    if (op == "changeAlias") ok = await(ab.changeAlias("Home", "123456789"));
    if (op == "changeNote") ok = await(ab.changeNote("123456789", "n"));
    if (op == "changePersonalHashPassword") ok = await(ab.changePersonalHashPassword("123456789", "h2"));
    if (op == "changeSharedPassword") ok = await(ab.changeSharedPassword("Team", "987654321", "p"));
    // This call returns an error text or nothing, so having no value means success, unlike the
    // bool of the others.
    if (op == "addIdToCurrent") ok = !await(ab.addIdToCurrent("555555555", "New", "", {"work", "nope"}, "x")).has_value();
    if (op == "deletePeers") ok = await(ab.deletePeers({"123456789"}));
    QVERIFY(ok);
    QFETCH(QString, method);
    QFETCH(QString, path);
    const auto sent = rig_.server.requestsTo(path, method);
    // Exactly one request: a change must be neither repeated nor split.
    QCOMPARE(sent.size(), 1);
    QFETCH(QString, body);
    // Both sides are parsed and dumped again, so spacing does not matter and a mismatch is printed
    // as readable text.
    QCOMPARE(q(bodyOf(sent[0]).dump()), q(SJ::parse(body.toStdString()).dump()));
    QCOMPARE(sent[0].authorization(), std::string("Bearer tok-alice"));
    QCOMPARE(sent[0].headers.value("content-type", ""), std::string("application/json"));
    // Then the book is read again, quietly.
    QVERIFY(!rig_.server.requestsTo("/api/ab/peers").isEmpty() || op == "changeSharedPassword");
  }

  void refusedLocally() {
    rig_.loggedInAs("alice");
    pullBooks();
    rig_.server.clearLog();
    // The new name is checked against the existing tags before anything is sent, and the refusal
    // appears as a toast.
    QVERIFY(!await(rig_.ab().renameTag("x", "work")));
    QCOMPARE(rig_.toasts.value(0), QString("red:Tag work already exists"));
    // An id already in the book is refused with a returned text, not a toast, so the caller
    // decides how to show it.
    QCOMPARE(await(rig_.ab().addIdToCurrent("123456789", "", "", {}, "")),
             std::optional<QString>("123456789 already exists in address book My address book"));
    QCOMPARE(await(rig_.ab().addPeersTo({SJ{{"id", "1"}}}, "Nope")), std::optional<QString>("no such addressbook: Nope"));
    // A personal book has no shared passwords, so the change fails before a request is made.
    QVERIFY(!await(rig_.ab().changeSharedPassword("My address book", "123456789", "p")));
    // Only the quiet re-read went out.
    for (const auto& r : rig_.server.requests())
      QVERIFY2(r.path == "/api/ab/peers" || r.path.startsWith("/api/ab/tags/"), qPrintable(r.path));
    QCOMPARE(rig_.ab().getCurrentAbTagColor("Untagged").rgba(), 0xFF0071FFu);
    // A full book refuses new peers.
    rig_.ab().maxPeerOneAb = 1;
    QVERIFY(rig_.ab().isCurrentAbFull());
    QCOMPARE(await(rig_.ab().addIdToCurrent("444444444", "", "", {}, "")), std::optional<QString>("exceed_max_devices"));
    QVERIFY(rig_.server.requestsTo("/api/ab/peer/add/g-personal").isEmpty());
  }

  void actionReplyFailures() {
    rig_.loggedInAs("alice");
    pullBooks();
    // A refusal with an empty body has no text to show, so the toast gives the status.
    rig_.server.addFault(fault("PUT", "/api/ab/peer/update/g-personal", 403, std::string(), 0, false, 1));
    QVERIFY(!await(rig_.ab().changeAlias("x", "123456789")));
    // A change succeeds only with an empty body. Here the status is 200, but the body "{}" makes
    // it a failure, and the toast shows the body itself.
    rig_.server.addFault(fault("PUT", "/api/ab/peer/update/g-personal", 200, std::string("{}"), 0, false, 1));
    QVERIFY(!await(rig_.ab().changeAlias("x", "123456789")));
    QCOMPARE(rig_.toasts, QStringList({"red:HTTP 403", "red:{}"}));
    // A visible pull answered 401 signs out; a quiet one with no error shown does not.
    rig_.server.addFault(fault("POST", "/api/ab/peers", 401, std::string(R"({"error":"Invalid token"})"), 0, false, 1));
    // The argument asks for a quiet pull. The same 401 comes back both times, so the difference in
    // the login is due to the flag alone.
    await(rig_.ab().current()->pullAb(true));
    QVERIFY(rig_.user().isLogin());
    rig_.server.addFault(fault("POST", "/api/ab/peers", 401, std::string(R"({"error":"Invalid token"})"), 0, false, 1));
    await(rig_.ab().current()->pullAb(false));
    // The sign-out goes on after the pull has returned, so it is polled for.
    QVERIFY(QTest::qWaitFor([&] { return !rig_.user().isLogin(); }, 10000));
  }

  // ---- the legacy book

  void legacyBook() {
    rig_.server.state()["legacy"] = true;
    rig_.loggedInAs("alice");
    // "NULL": an empty book, not an error; a pushed change then carries the whole book.
    rig_.server.addFault(fault("GET", "/api/ab", 200, std::string("NULL"), 0, false, 1));
    pullBooks();
    models::BaseAb* book = rig_.ab().current();
    QCOMPARE(book->name(), QString("Legacy address book"));
    // The book stays unmarked as read, but without an error, which separates this case from a
    // failed pull.
    QVERIFY(!book->initialized);
    QVERIFY(book->pullError.get().isEmpty());
    QVERIFY(!await(rig_.ab().addIdToCurrent("333333333", "A", "secret", {}, "")).has_value());
    const auto pushed = rig_.server.requestsTo("/api/ab", "POST");
    QCOMPARE(pushed.size(), 1);
    // The body has a single key, "data", whose value is the whole book as JSON text; hence the
    // second parse below.
    const SJ sent = bodyOf(pushed[0]);
    QCOMPARE(sent.size(), size_t(1));
    const SJ whole = SJ::parse(sent["data"].get<std::string>());
    // A new peer is pushed with its fields present even when they are empty, as a legacy push
    // replaces the whole book and is not a change to one entry.
    QCOMPARE(q(whole["peers"][0].dump()),
             q(R"({"id":"333333333","username":"","hostname":"","platform":"","alias":"A","tags":[],"hash":""})"));
    QVERIFY(whole["tag_colors"].is_string());
    // The password given with the new peer must not appear anywhere in the pushed text.
    QVERIFY(!QString::fromStdString(pushed[0].body).contains("secret"));
    // Adding a known id keeps a stored alias, takes one where there was none.
    QVERIFY(!await(rig_.ab().addPeersTo({SJ{{"id", "333333333"}, {"alias", "B"}, {"username", "u"}}}, "Legacy address book")).has_value());
    QCOMPARE(rig_.ab().current()->peers.at(0).alias, QString("A"));
    QCOMPARE(rig_.ab().current()->peers.at(0).username, QString("u"));
  }

  void legacyNeverPushedUnread() {
    rig_.server.state()["legacy"] = true;
    rig_.server.state()["legacy_book"] = SJ{{"tags", SJ::array()}, {"peers", SJ::array({SJ{{"id", "7"}}})}};
    rig_.loggedInAs("alice");
    // Only reading fails; a POST would go through. So the missing push checked below is the
    // model's own decision.
    rig_.server.addFault(fault("GET", "/api/ab", 500, std::string("down"), 0, false, -1));
    pullBooks();
    QVERIFY(!rig_.ab().current()->pullError.get().isEmpty());
    // A legacy push sends the whole book. Pushed from an unread one, it would replace the server's
    // peer 7 with the new peer alone.
    const auto result = await(rig_.ab().addIdToCurrent("333333333", "", "", {}, ""));
    QCOMPARE(result, std::optional<QString>("Failed to push to server"));
    QVERIFY(rig_.server.requestsTo("/api/ab", "POST").isEmpty());
    QVERIFY(rig_.ab().current()->pushError.get().startsWith("push_ab_failed_tip: "));
    // Once the server answers, the change re-reads the book first and keeps what it holds.
    rig_.server.clearFaults();
    QVERIFY(!await(rig_.ab().addIdToCurrent("333333333", "", "", {}, "")).has_value());
    const SJ whole = SJ::parse(bodyOf(rig_.server.requestsTo("/api/ab", "POST").value(0))["data"].get<std::string>());
    // Peer 7 from the server and the one just added.
    QCOMPARE(whole["peers"].size(), size_t(2));
  }

  // ---- sync with recent sessions

  void syncTicks() {
    // The sync needs the main window flag, and the fake clock lets the test step its timer by
    // hand.
    rig_.start(true, true);
    rig_.loggedInAs("alice");
    rig_.setLocal("sync-ab-with-recent-sessions", "Y");
    pullBooks();
    // The recent peer has the id of the seeded one but other values, so the sync has something to
    // change: the user name goes from "old" to "new" and the hash from "h1" to "h9".
    char* r = standin_command(R"(peers recent [{"id":"123456789","username":"new","hostname":"host","platform":"Linux","hash":"h9"}])");
    standin_free(r);
    // The login and the pull above also called the core; the count starts here.
    forgetCoreCalls();
    QList<int> ran;
    // Each sync asks the core for recent peers: all of them, or the newly stored ones.
    auto asked = [] { return coreCalls("main_load_recent_peers_for_ab").size() + coreCalls("main_get_new_stored_peers").size(); };
    for (int tick = 1; tick <= 13; ++tick) {
      const size_t before = asked();
      rig_.fakeClock->advance(500);
      // Ticks 1, 7 and 13 leave a remainder of 1 when divided by 6, so a sync is expected there
      // and gets up to 5 seconds. On the other ticks 50 ms are enough to notice an unwanted one.
      if (QTest::qWaitFor([&] { return asked() > before; }, tick % 6 == 1 ? 5000 : 50)) ran << tick;
      // A sync still running would hold back the next, so it has to end before the clock moves on.
      QVERIFY(QTest::qWaitFor([&] { return !rig_.ab().syncFromRecentLock; }, 10000));
    }
    // One sync in six ticks of 500 ms is one every 3 seconds, starting with the first tick.
    QCOMPARE(ran, QList<int>({1, 7, 13}));
    const auto sync = rig_.server.requestsTo("/api/ab/peer/update/g-personal", "PUT");
    QVERIFY(!sync.isEmpty());
    // The alias and tags are not sent, so the sync cannot overwrite what the user entered in the
    // book.
    QCOMPARE(q(bodyOf(sync[0]).dump()), q(R"({"id":"123456789","username":"new","hostname":"host","platform":"Linux","hash":"h9"})"));
  }

  void legacySyncAppends() {
    rig_.start(true, true);
    rig_.server.state()["legacy"] = true;
    rig_.server.state()["legacy_book"] = SJ{{"tags", SJ::array()}, {"peers", SJ::array({SJ{{"id", "7"}}})}};
    rig_.loggedInAs("alice");
    rig_.setLocal("sync-ab-with-recent-sessions", "Y");
    pullBooks();
    char* r = standin_command(R"(peers recent [{"id":"8","hostname":"h8"}])");
    standin_free(r);
    // One step is enough, as the first tick already syncs.
    rig_.fakeClock->advance(500);
    QVERIFY(QTest::qWaitFor([&] { return !rig_.server.requestsTo("/api/ab", "POST").isEmpty(); }, 10000));
    const SJ whole = SJ::parse(bodyOf(rig_.server.requestsTo("/api/ab", "POST")[0])["data"].get<std::string>());
    // Peer 7 has to keep its place, with the recent one added after it; the push replaces the
    // whole book, so both must be in it.
    QVERIFY(whole["peers"][1]["id"] == SJ("8"));
    QVERIFY(rig_.toasts.isEmpty());  // no toasts for a background push
  }
};

// The test class is declared in a .cpp file, so its generated moc code has to be included below
// the class for the slots to be found.
QTEST_MAIN(AccountModelsTest)
#include "tst_account_models.moc"
