/*
 * Checks how a server configuration is stored and imported, with a fake core in place of the real
 * one. FakeCore builds a backend of lambdas that log each request and answer with futures that are
 * already complete, so a whole store runs inside the call and its result can be read at once.
 * Errors holds old texts beforehand, which shows whether a check cleared a message, replaced it or
 * never ran. Storing has to finish its checks before the first option is set, while importing
 * decodes a text, stores it and reports through toasts.
 */
#include <QLineEdit>
#include <QtTest>

#include "common/server_config_store.h"
#include "wrap_translate.h"

using namespace kestrune;

namespace {

// The core's answers and what it was asked, in order.
struct FakeCore {
  // An empty answer means the server is valid, so a server missing from this map passes.
  QMap<QString, QString> invalid;  // server -> error key
  QMap<QString, QString> options;
  QStringList calls;
  QStringList toasts;
  QStringList logOuts;
  bool loggedIn = true;
  QString derivedApi = "https://derived";  // what the core answers for an empty api-server

  // The lambdas keep a pointer to this object, so it must outlive the backend and any store still
  // running on it.
  ServerConfigBackend backend() {
    ServerConfigBackend b;
    b.testIfValidServer = [this](const QString& s, bool proxy) {
      calls << "test " + s + (proxy ? " proxy" : "");
      return Future<QString>::ready(invalid.value(s));
    };
    // Looks the option up at the time of the call, so asking before and after a store gives the
    // old and the new address.
    b.getApiServer = [this] {
      calls << "get api";
      const QString v = options.value("api-server");
      return Future<QString>::ready(v.isEmpty() ? derivedApi : v);
    };
    b.setOption = [this](const QString& k, const QString& v) {
      calls << "set " + k + "=" + v;
      options[k] = v;
      return Future<void>::ready();
    };
    b.userLoggedIn = [this] { return loggedIn; };
    b.logOut = [this](const QString& api) { logOuts << api; };
    b.translate = wrapTranslate();
    b.toast = [this](const QString& t) { toasts << t; };
    return b;
  }
  QStringList sets() const { return calls.filter(QRegularExpression("^set ")); }
};

struct Errors {
  // The starting texts are markers: an unchanged one proves that the check for that field did not
  // run.
  Obs<QString> id{"old id error"}, relay{"old relay error"}, api{"old api error"};
  ServerConfigErrors ptrs() { return {&id, &relay, &api}; }
};

// Checks isReady before get, so false means either that the store was refused or that it did not
// finish within the call.
bool run(FakeCore& core, Errors& e, const ServerConfig& c, std::optional<ServerConfigFields> fields = {}) {
  auto f = setServerConfig(core.backend(), fields, e.ptrs(), c);
  return f.isReady() && f.get();
}

}  // namespace

class TestServerConfigStore : public QObject {
  Q_OBJECT
 private slots:
  void storesTrimmedValuesInOrder() {
    FakeCore core;
    Errors e;
    QLineEdit id, relay, api, key;
    QVERIFY(run(core, e, ServerConfig(" id.example/ ", "relay.example//", " https://api.example/ ", " k "),
                ServerConfigFields{&id, &relay, &api, &key}));
    // Both servers are tested before anything is set. The first "get api" reads the address in
    // effect before the store, the last one the address after it. "relay.example//" loses one
    // slash, not both, and the cleaned values also go back into the fields.
    QCOMPARE(core.calls, (QStringList{"test id.example proxy", "test relay.example/ proxy", "get api",
                                      "set custom-rendezvous-server=id.example", "set relay-server=relay.example/",
                                      "set api-server=https://api.example", "set key=k", "get api"}));
    QCOMPARE(id.text(), QStringLiteral("id.example"));
    QCOMPARE(relay.text(), QStringLiteral("relay.example/"));
    QCOMPARE(key.text(), QStringLiteral("k"));
    QCOMPARE(e.id.get(), QString());
    QCOMPARE(e.relay.get(), QString());
    QCOMPARE(e.api.get(), QString());
  }

  void failingIdCheckStopsBeforeTheRelay() {
    FakeCore core;
    core.invalid["bad"] = "Invalid server";
    Errors e;
    QVERIFY(!run(core, e, ServerConfig("bad", "relay", "", "")));
    QCOMPARE(e.id.get(), QStringLiteral("[[Invalid server]]"));
    QCOMPARE(e.relay.get(), QStringLiteral("old relay error"));  // not checked
    QCOMPARE(core.calls, QStringList{"test bad proxy"});
    QVERIFY(core.sets().isEmpty());
  }

  void failingRelayCheck() {
    FakeCore core;
    core.invalid["relay"] = "Invalid relay";
    Errors e;
    QVERIFY(!run(core, e, ServerConfig("id", "relay", "", "")));
    // The ID check passed and cleared its message, although nothing is stored in the end.
    QCOMPARE(e.id.get(), QString());
    QCOMPARE(e.relay.get(), QStringLiteral("[[Invalid relay]]"));
    QVERIFY(core.sets().isEmpty());
  }

  void otherSchemesAreRefused() {
    FakeCore core;
    Errors e;
    QVERIFY(!run(core, e, ServerConfig("", "", "ftp://files.example", "")));
    QCOMPARE(e.api.get(), QStringLiteral("[[API Server]]: [[invalid_http]]"));
    QCOMPARE(e.id.get(), QStringLiteral("old id error"));  // its check did not run
    QVERIFY(core.sets().isEmpty());
    // Runs again with the same Errors, so the message left by the refused scheme has to be cleared
    // by the accepted one.
    QVERIFY(run(core, e, ServerConfig("", "", "http://plain.example", "")));
    QCOMPARE(e.api.get(), QString());
  }

  // Signing out needs three things: a user who is logged in, an address in effect before the
  // store, and a different one after it. Each block after the first takes one of them away.
  void logOutOnlyWhenTheApiServerChanged() {
    {
      FakeCore core;
      core.options["api-server"] = "https://old";
      Errors e;
      QVERIFY(run(core, e, ServerConfig("", "", "https://new", "")));
      // The sign-out gets the old address, which had to be read before the options were
      // overwritten.
      QCOMPARE(core.logOuts, QStringList{"https://old"});
    }
    {
      FakeCore core;  // only the key changes
      core.options["api-server"] = "https://same";
      Errors e;
      QVERIFY(run(core, e, ServerConfig("", "", "https://same", "new-key")));
      QVERIFY(core.logOuts.isEmpty());
    }
    {
      FakeCore core;  // nobody signed in
      core.loggedIn = false;
      core.options["api-server"] = "https://old";
      Errors e;
      QVERIFY(run(core, e, ServerConfig("", "", "https://new", "")));
      QVERIFY(core.logOuts.isEmpty());
    }
    {
      FakeCore core;  // no API server in effect before
      core.derivedApi = "";
      Errors e;
      QVERIFY(run(core, e, ServerConfig("", "", "https://new", "")));
      QVERIFY(core.logOuts.isEmpty());
    }
  }

  // The return value tells whether the text could be decoded, not whether it was stored:
  // unreadable text gives nullopt, while a configuration that is refused later is still returned.
  // The outcome of the store shows in the toast.
  void importRules() {
    FakeCore core;
    Errors e;
    QCOMPARE(importConfig(core.backend(), {}, e.ptrs(), std::nullopt), std::nullopt);
    QCOMPARE(importConfig(core.backend(), {}, e.ptrs(), QString("  \n")), std::nullopt);
    QCOMPARE(core.toasts, (QStringList{"[[Clipboard is empty]]", "[[Clipboard is empty]]"}));
    core.toasts.clear();

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Invalid server config: "));
    QCOMPARE(importConfig(core.backend(), {}, e.ptrs(), QString("garbage!")), std::nullopt);
    QCOMPARE(core.toasts, QStringList{"[[Invalid server configuration]]"});
    core.toasts.clear();

    // No ID server: nothing stored, even with the other members set.
    const auto noHost = importConfig(core.backend(), {}, e.ptrs(), ServerConfig("", "r", "https://a", "k").encode());
    QVERIFY(noHost);
    QCOMPARE(noHost->relayServer, QStringLiteral("r"));
    // Not even a validity test was sent: a missing ID server ends the import before the core is
    // asked.
    QVERIFY(core.calls.isEmpty());
    QCOMPARE(core.toasts, QStringList{"[[Invalid server configuration]]"});
    core.toasts.clear();

    // The blanks around the text are dropped before decoding. The slash in "h/" survives in the
    // returned configuration and is removed only for the stored option.
    const auto ok = importConfig(core.backend(), {}, e.ptrs(), "  " + ServerConfig("h/", "", "", "k").encode() + "\n");
    QVERIFY(ok);
    QCOMPARE(ok->idServer, QStringLiteral("h/"));  // as decoded
    QCOMPARE(core.options.value("custom-rendezvous-server"), QStringLiteral("h"));
    QCOMPARE(core.toasts, QStringList{"[[Import server configuration successfully]]"});
    core.toasts.clear();

    core.invalid["bad"] = "Invalid server";
    QVERIFY(importConfig(core.backend(), {}, e.ptrs(), QString("{\"host\":\"bad\"}")));
    QCOMPARE(core.toasts, QStringList{"[[Invalid server configuration]]"});
  }

  void importWaitsForTheCore() {
    // The config comes back at once; the toast only once the core has answered.
    FakeCore core;
    Errors e;
    Promise<QString> pending;
    auto b = core.backend();
    // The lambda holds a copy of the promise, so resolving the original below has to reach the
    // future handed out by the copy.
    b.testIfValidServer = [pending](const QString&, bool) { return pending.future(); };
    QVERIFY(importConfig(b, {}, e.ptrs(), QString("{\"host\":\"h\"}")));
    QVERIFY(core.toasts.isEmpty());
    // An empty string means the server is valid. The event loop does not run before the next
    // check, so the rest of the import has to happen inside resolve.
    pending.resolve(QString());
    QCOMPARE(core.toasts, QStringList{"[[Import server configuration successfully]]"});
  }
};

// The line edits need a QApplication, which this macro creates and the guiless one does not.
QTEST_MAIN(TestServerConfigStore)
#include "tst_server_config_store.moc"
