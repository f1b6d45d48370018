// The account server's records and the peer record in every JSON form, the peer lists'
// events, the reply decoders, and the provider icons' references.
#include <QSignalSpy>
#include <QTest>

#include "home/login_dialogs.h"
#include "models/http_service.h"
#include "models/peer_model.h"

using namespace kestrune;
using J = nlohmann::ordered_json;

Q_DECLARE_METATYPE(J)

namespace {
// ordered_json keeps members in the order they were inserted, so comparing this list checks both
// which keys a form writes and their order. A plain nlohmann::json would hand them back sorted by
// name.
QStringList keys(const J& j) {
  QStringList out;
  for (const auto& [k, v] : j.items()) out << QString::fromStdString(k);
  return out;
}
HttpResponse reply(int status, const QByteArray& body) {
  HttpResponse r;
  r.statusCode = status;
  r.body = body;
  return r;
}
// Turns the outcome of a call into text a data row can hold. The marker for "did not throw" keeps
// success apart from an exception whose message is empty. Something thrown that isn't a
// std::exception passes straight through.
QString failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<none>");
}
}  // namespace

// Qt Test runs the private slots as test cases and feeds a slot from the one with the same name
// plus _data, once per row. Each case builds its own objects, so none relies on another having run
// first.
class AccountRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  // On rows where fails is true, the relay, note and id columns are only placeholders:
  // peerFromJson returns before reading them.
  void peerFromJson_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("relay");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "{}" << false << false << "" << "";
    // Only the string "true" switches the relay flag on; a JSON boolean is read as off and raises
    // no error.
    QTest::newRow("relay flag true is not the text") << R"({"forceAlwaysRelay": true})" << false << false << "" << "";
    QTest::newRow("relay text true") << R"({"forceAlwaysRelay": "true"})" << false << true << "" << "";
    QTest::newRow("relay text false") << R"({"forceAlwaysRelay": "false"})" << false << false << "" << "";
    // A note that isn't text is dropped without failing the record, whereas the numeric id two
    // rows below rejects the whole record.
    QTest::newRow("numeric note ignored") << R"({"id": "1", "note": 5})" << false << false << "" << "1";
    QTest::newRow("object note ignored") << R"({"note": {"a": 1}})" << false << false << "" << "";
    QTest::newRow("numeric id fails") << R"({"id": 5})" << true << false << "" << "";
    QTest::newRow("null id is empty") << R"({"id": null, "note": "n"})" << false << false << "n" << "";
    QTest::newRow("tags not a list") << R"({"tags": "a"})" << true << false << "" << "";
    QTest::newRow("same_server text fails") << R"({"same_server": "yes"})" << true << false << "" << "";
  }
  void peerFromJson() {
    QFETCH(QString, json);
    QFETCH(bool, fails);
    // Parsing happens outside the throw check, so a typo in a row's JSON can't pass for the
    // failure that Peer::fromJson is expected to raise.
    const J j = J::parse(json.toStdString());
    if (fails) {
      QVERIFY_THROWS_EXCEPTION(std::exception, Peer::fromJson(j));
      return;
    }
    const Peer p = Peer::fromJson(j);
    QTEST(p.forceAlwaysRelay, "relay");
    QTEST(p.note, "note");
    QTEST(p.id, "id");
    // No row that gets this far supplies these three, so the defaults must show. An absent
    // same_server stays unset, which is different from false.
    QVERIFY(!p.online);
    QVERIFY(p.tags.isEmpty());
    QVERIFY(!p.same_server.has_value());
  }

  void peerForms() {
    Peer p;
    p.id = "123456789";
    p.hash = "h";
    p.password = "pw";
    p.username = "u";
    p.hostname = "host";
    p.platform = "Linux";
    p.alias = "Office";
    p.tags = {"a", "b"};
    p.forceAlwaysRelay = true;
    p.rdpPort = "3389";
    p.rdpUsername = "ru";
    p.loginName = "alice";
    p.device_group_name = "g";
    p.note = "n";
    // False rather than unset, so the round trip below shows that a stored false survives as a
    // value.
    p.same_server = false;
    p.online = true;
    const J general = p.toJson();
    QCOMPARE(keys(general), QStringList({"id", "hash", "password", "username", "hostname", "platform", "alias", "tags",
                                         "forceAlwaysRelay", "rdpPort", "rdpUsername", "loginName",
                                         "device_group_name", "note", "same_server"}));
    // Written as text because fromJson accepts only the text form; a boolean here would come back
    // as off after a round trip.
    QVERIFY(general["forceAlwaysRelay"] == J("true"));
    Peer back = Peer::fromJson(general);
    // online isn't among the keys written above, so the parsed record starts offline. The mark is
    // put back by hand before the two records are compared whole.
    QVERIFY(!back.online);
    back.online = true;
    QCOMPARE(back, p);
    QCOMPARE(keys(p.toCustomJson(false)), QStringList({"id", "username", "hostname", "platform", "alias", "tags"}));
    // The argument decides whether the hash is included, and it goes last. The password is left
    // out in both cases.
    QCOMPARE(keys(p.toCustomJson(true)), QStringList({"id", "username", "hostname", "platform", "alias", "tags", "hash"}));
    QCOMPARE(keys(p.toGroupCacheJson()),
             QStringList({"id", "username", "hostname", "platform", "login_name", "device_group_name"}));
    // This form spells the key login_name, while toJson writes the same field as loginName; a
    // reader of one form won't find the field in the other.
    QVERIFY(p.toGroupCacheJson()["login_name"] == J("alice"));
    // The alias wins over the ID, and an empty alias falls back to it. Clearing the alias has to
    // wait until the round-trip comparison above is done, since it changes p.
    QCOMPARE(p.getId(), QString("Office"));
    p.alias.clear();
    QCOMPARE(p.getId(), QString("123456789"));
    const Peer c = Peer::copy(back);
    // back was marked online above, so this shows that copy drops the mark instead of carrying it
    // over.
    QVERIFY(!c.online);
    QCOMPARE(c.tags, back.tags);
  }

  // An empty platform means the text wasn't recognised. "Debian GNU/Linux" matches through the
  // word Linux, while "Ubuntu / 22.04" holds no known word and gives nothing.
  void osTexts_data() {
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("platform");
    QTest::newRow("windows") << "Windows / 10.0.19045" << "Windows";
    QTest::newRow("macos") << "macOS / 14.1" << "Mac OS";
    QTest::newRow("linux alone") << "Linux" << "Linux";
    QTest::newRow("ubuntu") << "Ubuntu / 22.04" << "";
    QTest::newRow("debian") << "Debian GNU/Linux" << "Linux";
    QTest::newRow("ios") << "iOS" << "";
    QTest::newRow("android") << "android / 13" << "Android";
  }
  void osTexts() {
    QFETCH(QString, os);
    QTEST(platformFromOs(os), "platform");
  }

  // The payload nests machine details under info, and toPeer flattens them: device_name becomes
  // hostname, user_name becomes loginName, and the os text "Windows / 11" is reduced to the
  // platform "Windows".
  void peerPayload() {
    const J j = J::parse(R"({"id":"9","info":{"username":"u","os":"Windows / 11","device_name":"pc"},
      "user_name":"bob","device_group_name":"g","note":"n","status":1,"user":null})");
    const Peer p = PeerPayload::fromJson(j).toPeer();
    QCOMPARE(p.id, QString("9"));
    QCOMPARE(p.loginName, QString("bob"));
    QCOMPARE(p.username, QString("u"));
    QCOMPARE(p.hostname, QString("pc"));
    QCOMPARE(p.platform, QString("Windows"));
    QCOMPARE(p.note, QString("n"));
    QVERIFY_THROWS_EXCEPTION(std::exception, PeerPayload::fromJson(J::parse(R"({"status":"x"})")));
    // An info that isn't an object counts as having no details, so the platform ends up empty,
    // whereas the text status just above fails the record.
    QCOMPARE(PeerPayload::fromJson(J::parse(R"({"id":"1","info":"x"})")).toPeer().platform, QString());
  }

  // Reading and writing aren't symmetric: 0 and -1 keep their number, but 2 or a missing status is
  // read as normal and written back as 1.
  void userPayload_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("status");  // UserStatus
    QTest::addColumn<int>("written");
    QTest::newRow("0 disabled") << R"({"status":0})" << int(UserStatus::kDisabled) << 0;
    QTest::newRow("-1 unverified") << R"({"status":-1})" << int(UserStatus::kUnverified) << -1;
    QTest::newRow("1 normal") << R"({"status":1})" << int(UserStatus::kNormal) << 1;
    QTest::newRow("2 normal") << R"({"status":2})" << int(UserStatus::kNormal) << 1;
    QTest::newRow("missing normal") << R"({})" << int(UserStatus::kNormal) << 1;
  }
  void userPayload() {
    QFETCH(QString, json);
    const UserPayload u = UserPayload::fromJson(J::parse(json.toStdString()));
    QTEST(int(u.status), "status");
    QTEST(u.toJson()["status"].get<int>(), "written");
    // The four keys are written even when the input had none of them, as in the row with an empty
    // object.
    QCOMPARE(keys(u.toJson()), QStringList({"name", "display_name", "avatar", "status"}));
  }
  void userPayloadFields() {
    // A display name of blanks counts as missing, so the account name is shown. is_admin takes
    // only a real boolean, the reverse of the peer's relay flag, and a null verifier is accepted
    // where a number throws.
    UserPayload u = UserPayload::fromJson(J::parse(R"({"name":"alice","display_name":"  ","is_admin":"true","verifier":null})"));
    QCOMPARE(u.displayNameOrName(), QString("alice"));
    QVERIFY(!u.is_admin);
    QVERIFY(UserPayload::fromJson(J::parse(R"({"is_admin":true})")).is_admin);
    QVERIFY_THROWS_EXCEPTION(std::exception, UserPayload::fromJson(J::parse(R"({"verifier":5})")));
    QCOMPARE(keys(u.toGroupCacheJson()), QStringList({"name", "display_name"}));
  }

  void loginRecords() {
    LoginRequest r;
    r.username = "alice";
    r.password = "pw";
    r.id = "1";
    r.uuid = "u";
    r.type = "account";
    r.tfaCode = "123456";
    const J j = r.toJson(R"({"os":"linux"})");
    QCOMPARE(keys(j), QStringList({"username", "password", "id", "uuid", "autoLogin", "type", "tfaCode", "deviceInfo"}));
    // autoLogin was never set above, so this pins its default.
    QVERIFY(j["autoLogin"] == J(true));
    QVERIFY(j["deviceInfo"]["os"] == J("linux"));
    // Device info arrives as JSON text. Text that can't be parsed becomes an empty object, so the
    // login request is still built.
    QVERIFY(r.toJson("not json")["deviceInfo"] == J::object());
    const LoginResponse resp =
        LoginResponse::fromJson(J::parse(R"({"type":"email_check","tfa_type":null,"secret":"s","user":{"name":"a"}})"));
    QCOMPARE(resp.type, std::optional<QString>("email_check"));
    // A null member reads as unset, the same as a missing one, while the wrong type, such as a
    // numeric access_token, throws.
    QVERIFY(!resp.tfa_type);
    QCOMPARE(resp.user->name, QString("a"));
    QVERIFY_THROWS_EXCEPTION(std::exception, LoginResponse::fromJson(J::parse(R"({"access_token":1})")));
    QCOMPARE(QString(RequestException(401, "bad").what()), QString("RequestException, statusCode: 401, error: bad"));
  }

  // The load event replaces the list, keeping online marks; online replies notify only on change.
  void peerEvents() {
    // The empty second argument means there is no source callback, so the records come from the
    // event's "peers" text. groupListTakesItsModelsPeers covers the other case.
    Peers list(nullptr, {}, "load_recent_peers", "recent peer");
    QSignalSpy changed(&list, &Peers::changed);
    list.handleLoad({{"name", "load_recent_peers"}, {"peers", R"([{"id":"123"},{"id":"456"}])"}, {"ids", "123,456,789"}});
    QCOMPARE(list.peers().size(), 2);
    // The IDs are kept apart from the records: 789 has no record in "peers" and still stays in the
    // list.
    QCOMPARE(list.ids(), QStringList({"123", "456", "789"}));
    QCOMPARE(changed.count(), 1);

    list.handleOnlines({{"onlines", "123,999"}, {"offlines", ""}});
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.event(), Peers::UpdateEvent::online);
    // 123 goes online and causes the one new signal; 999 matches no record and is ignored.
    QVERIFY(list.peers()[0].online);
    list.handleOnlines({{"onlines", "123"}, {"offlines", ""}});
    QCOMPARE(changed.count(), 2);  // nothing changed, nobody told

    // Online kept over a reload; a new peer starts offline; no "ids" gives none.
    list.handleLoad({{"peers", R"([{"id":"123"},{"id":"777"}])"}});
    QCOMPARE(list.event(), Peers::UpdateEvent::load);
    QVERIFY(list.peers()[0].online);
    QVERIFY(!list.peers()[1].online);
    QVERIFY(list.ids().isEmpty());

    // An ID in both lists ends offline.
    list.handleOnlines({{"onlines", "777"}, {"offlines", "777,123"}});
    // "onlines" is applied before "offlines": 777 is switched on and then off again, and 123,
    // online since the first reply, goes off too.
    QVERIFY(!list.peers()[0].online);
    QVERIFY(!list.peers()[1].online);

    // One bad record empties the list; a missing "peers" leaves it as it was.
    list.handleLoad({{"peers", R"([{"id":"1"},{"id":2}])"}});
    // The numeric id makes the second record fail, and the good first one is discarded with it.
    QVERIFY(list.peers().isEmpty());
    list.handleLoad({{"peers", R"([{"id":"1"}])"}});
    QVERIFY_THROWS_EXCEPTION(std::exception, list.handleLoad({{"name", "x"}}));
    QCOMPARE(list.peers().size(), 1);
    // A reply without "offlines" keeps the first half's change and tells nobody.
    const int before = changed.count();
    QVERIFY_THROWS_EXCEPTION(std::exception, list.handleOnlines({{"onlines", "1"}}));
    QVERIFY(list.peers()[0].online);
    QCOMPARE(changed.count(), before);
    // Empty text clears the list, unlike a missing "peers" key, which throws and changes nothing.
    list.handleLoad({{"peers", ""}});
    QVERIFY(list.peers().isEmpty());
    // Nested past the limit: refused like any bad text.
    list.handleLoad({{"peers", R"([{"id":"1"}])"}});
    list.handleLoad({{"peers", std::string(600, '[') + std::string(600, ']')}});
    // The 600 nested arrays are well-formed JSON, so it is the depth that gets refused here, not
    // the syntax.
    QVERIFY(list.peers().isEmpty());
  }

  void groupListTakesItsModelsPeers() {
    QList<Peer> source{Peer::fromJson(J::parse(R"({"id":"a"})"))};
    // The callback is asked once during construction, hence one peer before any event, and again
    // on each load. It captures source by reference, so source must outlive the list and later
    // additions show up at the next load.
    Peers list(nullptr, [&source] { return source; }, "load_group_peers", "group peer");
    QCOMPARE(list.peers().size(), 1);
    source.append(Peer::fromJson(J::parse(R"({"id":"b"})")));
    // An event without "peers" is fine here, because the records come from the callback.
    list.handleLoad({{"name", "load_group_peers"}});
    QCOMPARE(list.peers().size(), 2);
    QVERIFY(list.ids().isEmpty());
  }

  // Only a JSON object decodes. A short body that doesn't is used as the message itself, prefixed
  // with the status when that isn't 200: "oops" stays as it is, while "Bad Gateway" becomes "HTTP
  // 502, Bad Gateway".
  void listReplyDecoding_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::newRow("object") << 200 << QByteArray(R"({"total":1})") << "<none>";
    QTest::newRow("502 text") << 502 << QByteArray("Bad Gateway") << "HTTP 502, Bad Gateway";
    QTest::newRow("short 200 text") << 200 << QByteArray("oops") << "oops";
    QTest::newRow("list is not an object") << 200 << QByteArray("[1]") << "[1]";
  }
  void listReplyDecoding() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QTEST(failureOf([&] { (void)jsonDecodeRespMap(reply(status, body)); }), "failure");
  }
  void longUndecodableReplyGivesTheDecoderError() {
    const QString f = failureOf([] { (void)jsonDecodeRespMap(reply(500, QByteArray(200, 'x'))); });
    // Four x in a row would mean the body had been copied into the message; a decoder error
    // quoting a character or so still passes.
    QVERIFY2(f.startsWith("HTTP 500, ") && !f.contains("xxxx"), qPrintable(f));
  }

  // The result is a message, not an exception, and an empty one means success. An object without
  // "error" comes back as its own text, so a 200 reply with {} isn't read as success.
  void actionReplies_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::newRow("200 empty") << 200 << QByteArray() << "";
    QTest::newRow("200 error") << 200 << QByteArray(R"({"error":"no way"})") << "no way";
    QTest::newRow("403 empty") << 403 << QByteArray() << "HTTP 403";
    QTest::newRow("500 text") << 500 << QByteArray("boom") << "HTTP 500, boom";
    QTest::newRow("200 {}") << 200 << QByteArray("{}") << "{}";
  }
  void actionReplies() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QTEST(jsonDecodeActionResp(reply(status, body)), "failure");
  }

  void nativeReplies() {
    const HttpResponse r = decodeNativeReply(R"({"body":"b","headers":{"x":"1"},"status_code":201})");
    QCOMPARE(r.statusCode, 201);
    QCOMPARE(r.body, QByteArray("b"));
    QCOMPARE(r.headers.value("x"), QString("1"));
    // status_code has to be a number; as text it fails the whole reply, and the message then
    // carries the raw reply after its first line.
    const QString bad = R"({"body":"b","headers":{},"status_code":"200"})";
    QCOMPARE(failureOf([&] { (void)decodeNativeReply(bad); }), "Failed to parse response.\n" + bad);
  }

  void providers() {
    // Known providers are matched regardless of case and get their own spelling. Others just have
    // the first letter raised, and their icon falls back to the default asset.
    QCOMPARE(providerDisplayName("github"), QString("GitHub"));
    QCOMPARE(providerDisplayName("GitLab"), QString("GitLab"));
    QCOMPARE(providerDisplayName("keycloak"), QString("Keycloak"));
    QCOMPARE(providerIconAsset("GitHub"), QString("assets/auth-github.svg"));
    QCOMPARE(providerIconAsset("Keycloak"), QString("assets/auth-default.svg"));
  }

  // A server's icon keeps what it draws and loses every reference outside itself.
  void svgWithoutExternalReferences() {
    // The svg delimiter is needed because the markup itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early. The samples vary quoting,
    // spacing and the xlink prefix, so a filter matching one spelling would miss some.
    const QByteArray svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
      <style>@import url(http://evil.example/a.css);</style>
      <image xlink:href="http://evil.example/x.png" width="5" height="5"/>
      <image href='file:///etc/passwd'/>
      <use xlink:href="#dot"/><rect fill="url(#grad)" style="fill:url( 'http://evil.example/p' )"/>
      <image href="data:image/png;base64,AAAA"/></svg>)svg";
    const QString out = QString::fromUtf8(withoutExternalReferences(svg));
    QVERIFY2(!out.contains("evil.example") && !out.contains("/etc/passwd"), qPrintable(out));
    // References that stay inside the document must survive: fragments, url() pointing at a
    // fragment, and embedded data. The namespace declaration looks like a web address but only
    // names the vocabulary, and the file wouldn't be recognised as SVG without it.
    QVERIFY(out.contains("#dot"));
    QVERIFY(out.contains("url(#grad)"));
    QVERIFY(out.contains("data:image/png"));
    QVERIFY(out.contains("xmlns=\"http://www.w3.org/2000/svg\""));
  }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output must be included after it, or the
// meta-object code would be missing at link time.
QTEST_MAIN(AccountRecordsTest)
#include "tst_account_records.moc"
