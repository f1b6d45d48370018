// The peer cards' menus: the entries of each tab by the peer's platform, the login and the
// current book (a table), the facts read from the core and the account server when a menu
// opens, and what the entries do (favourites, rename, delete, forget password, connect).
#include <QLayout>
#include <QLineEdit>
#include <QtTest>

#include "loaded_waits.h"
#include "account_server.h"
#include "home/all_peers_loader.h"
#include "home/peer_card.h"
#include "home/peer_card_menu.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "peer_fixture.h"
#include "home/peer_tab_page.h"
#include "home/peer_tab_widgets.h"

using namespace kestrune;
using namespace kestrune::test;
using E = PeerMenuEntry;

// Lets QTest keep a PeerMenuFacts in a QVariant, which addColumn and QFETCH below need. It has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(PeerMenuFacts)

namespace {

// The entries' texts joined by "|", a divider as "-".
QString texts(const QList<E>& entries, const PeerMenuFacts& f, const Peer& peer) {
  QStringList out;
  // The identity lambda takes the place of the translator, so the expected strings in the table
  // are the untranslated keys.
  for (E e : entries) out << (e == E::divider ? QStringLiteral("-") : peerMenuEntryText(e, f, peer, [](const QString& k) { return k; }));
  return out.join('|');
}

// Sets only tab, platform and login. The flags a row does not set keep the defaults of
// PeerMenuFacts, and the table relies on that: a row names just the facts that change its menu.
PeerMenuFacts facts(int tab, QString platform, bool loggedIn) {
  PeerMenuFacts f;
  f.tab = tab;
  f.platform = std::move(platform);
  f.loggedIn = loggedIn;
  return f;
}

// The entries that open the menu for Linux and Mac OS peers. The table appends each tab's own part
// to this string or to one of the two platform variants below.
const QString kSession = "Connect|Transfer file|View camera|Terminal (beta)|TCP tunneling|Always connect via relay";
// Windows adds the administrator terminal between the plain terminal and TCP tunneling.
const QString kWindows =
    "Connect|Transfer file|View camera|Terminal (beta)|Terminal (Run as administrator) (beta)|TCP tunneling|Always connect via relay";
// Android has neither TCP tunneling nor the administrator terminal.
const QString kAndroid = "Connect|Transfer file|View camera|Terminal (beta)|Always connect via relay";

// Two recent peers, one without and one with an alias. The literal spans two lines, so its users
// parse and dump it again to get the JSON on a single line.
std::string seedPeers() {
  return R"([{"id":"111111111","alias":"","username":"u","hostname":"h","platform":"Linux","tags":[]},
             {"id":"222222222","alias":"Two","username":"","hostname":"","platform":"Windows","tags":[]}])";
}

// Polls f while the event loop keeps running, so toasts and core answers can arrive. It returns
// false when the time is up, hence the QVERIFY around each call.
template <class F>
bool until(F f, int ms = 20000) {
  return QTest::qWaitFor(f, ms);
}

}  // namespace

class PeerMenusTest : public QObject {
  Q_OBJECT
  PeerRig rig;
  // Records the calls that reach the core, by name and with their arguments. Tests empty it with
  // forget() right before the step they count, otherwise calls made during setup would be counted
  // too.
  CoreJournal journal;

  // Runs the entry of that id from a freshly built menu.
  bool run(const Peer& peer, int tab, const QString& id) {
    // The menu is built anew on each call, so it reflects the favourites, alias and password the
    // core holds at that moment, not those of an earlier step.
    const QList<PeerMenuItem> items = waitFor(buildPeerCardMenu(rig.env, peer, tab));
    for (const PeerMenuItem& i : items)
      if (i.id == id && i.action) {
        // Only starts the entry's work. A true result means the entry was there and had an action,
        // not that it has finished, so callers go on to wait for a toast or a dialog.
        i.action();
        return true;
      }
    // A missing entry and one without an action, such as a divider, both end here.
    return false;
  }
  QStringList ids(const QList<PeerMenuItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.id;
    return out;
  }

 private slots:
  // QTest calls this before each test function and each data row, so toasts, dialogs and journal
  // counts start from zero. The journal is emptied after start() to drop what starting the rig
  // wrote to it.
  void init() {
    rig.start();
    journal.forget();
  }

  void entries_data() {
    // The values streamed into a row must follow the order and the types of these three columns.
    QTest::addColumn<PeerMenuFacts>("f");
    QTest::addColumn<bool>("alias");
    QTest::addColumn<QString>("shown");
    // The tab numbers that buildPeerCardMenu and connectInPeerTab take. The other tests pass them
    // as plain digits.
    const int recent = 0, fav = 1, lan = 2, ab = 3, group = 4;
    // One variable serves all rows: streaming it into a row stores a copy, so changing it
    // afterwards leaves earlier rows alone.
    PeerMenuFacts f = facts(recent, "Windows", false);
    // With an alias the first entry also shows the ID. mid(8) cuts the 8 characters of "Connect|"
    // off kWindows, so the text starts "Connect 123456789|Transfer file|View camera" and goes on
    // as usual.
    QTest::newRow("recent, Windows, an alias") << f << true << "Connect 123456789|" + kWindows.mid(8) + "|-|Rename|Add to Favorites|-|Delete";
    f = facts(recent, "Linux", true);
    // hasPassword brings "Forget Password", inFavs turns "Add to Favorites" into "Remove from
    // Favorites", and the login brings "Add to address book".
    f.hasPassword = f.inFavs = true;
    QTest::newRow("recent, remembered, favourite") << f << false
        << kSession + "|-|Rename|Forget Password|Remove from Favorites|Add to address book|-|Delete";
    f = facts(recent, "Android", false);
    QTest::newRow("recent, Android") << f << false << kAndroid + "|-|Rename|Add to Favorites|-|Delete";
    // inFavs stays unset here, yet removal is offered: on the favourites tab the tab alone decides
    // that.
    f = facts(fav, "Mac OS", false);
    QTest::newRow("favourites") << f << false << kSession + "|-|Rename|Remove from Favorites|-|Delete";
    f = facts(fav, "Linux", true);
    f.hasPassword = true;
    QTest::newRow("favourites, remembered") << f << false
        << kSession + "|-|Rename|Forget Password|Remove from Favorites|Add to address book|-|Delete";
    // A discovered peer gets WOL directly after the session entries, with no divider between them,
    // and cannot be renamed.
    f = facts(lan, "Linux", true);
    f.inFavs = true;
    QTest::newRow("discovered, favourite") << f << false << kSession + "|WOL|Remove from Favorites|Add to address book|-|Delete";
    f = facts(lan, "Windows", false);
    QTest::newRow("discovered, Windows") << f << false << kWindows + "|WOL|Add to Favorites|-|Delete";
    f = facts(ab, "Linux", true);
    // Each flag has its own entry: peerHasHash gives "Forget Password", bookHasTags "Edit Tag" and
    // otherWritableBook "Add to address book". The next row leaves these three out and loses
    // exactly those entries.
    f.bookWritable = f.bookPersonal = f.bookHasTags = f.peerHasHash = f.otherWritableBook = true;
    QTest::newRow("personal book, hash, tags") << f << false
        << kSession + "|-|Rename|Forget Password|Edit Tag|Edit note|Add to address book|Exist in|-|Delete";
    f = facts(ab, "Linux", true);
    f.bookWritable = f.bookPersonal = true;
    QTest::newRow("personal book, no hash, no tags") << f << false << kSession + "|-|Rename|Edit note|Exist in|-|Delete";
    f = facts(ab, "Linux", true);
    // Without bookPersonal the password entry concerns the shared password: "Set shared password"
    // while the peer has none, "Change Password" once it has one.
    f.bookWritable = f.bookHasTags = f.otherWritableBook = true;
    QTest::newRow("shared read/write, no password") << f << false
        << kSession + "|-|Rename|Set shared password|Edit Tag|Edit note|Add to address book|Exist in|-|Delete";
    // Builds on the facts of the row above. The hash is set as well, to show that it brings no
    // "Forget Password" in a shared book.
    f.peerHasPassword = true;
    f.peerHasHash = true;
    QTest::newRow("shared full control, a password") << f << false
        << kSession + "|-|Rename|Change Password|Edit Tag|Edit note|Add to address book|Exist in|-|Delete";
    f = facts(ab, "Linux", true);
    // bookWritable stays false, so the rename, password, tag, note and delete entries all go, even
    // though the book has tags and the peer a hash. Copying to another book needs only that other
    // book to be writable.
    f.bookHasTags = f.otherWritableBook = f.peerHasHash = true;
    QTest::newRow("shared read-only, another book") << f << false << kSession + "|Add to address book|Exist in";
    f.otherWritableBook = false;
    QTest::newRow("shared read-only, no other book") << f << false << kSession + "|Exist in";
    f = facts(group, "Windows", true);
    QTest::newRow("accessible devices") << f << false << kWindows + "|Add to address book";
    // Logged out, this tab has nothing of its own to add, so the platform's session entries are
    // the whole menu.
    f = facts(group, "Android", false);
    QTest::newRow("accessible devices, logged out") << f << false << kAndroid;
  }
  void entries() {
    QFETCH(PeerMenuFacts, f);
    QFETCH(bool, alias);
    QFETCH(QString, shown);
    Peer p;
    p.id = "123456789";
    if (alias) p.alias = "Office";
    // The alias reaches the code in two places, the peer record and this flag, and both must agree
    // with the row's column.
    f.hasAlias = alias;
    QCOMPARE(texts(peerMenuEntries(f), f, p), shown);
  }

  // Opening a recent card's menu asks the core for a remembered password and the favourites.
  void recentMenuAsksTheCore() {
    // Makes the peer a favourite and, with the next line, gives it a remembered password, so both
    // facts must come from the core: the Peer built below carries neither.
    waitFor(rig.core.bridge.mainStoreFav({"111111111"}));
    standinCommand("peer-password 111111111 Y");
    journal.forget();
    Peer p;
    p.id = "111111111";
    p.platform = "Linux";
    const QList<PeerMenuItem> items = waitFor(buildPeerCardMenu(rig.env, p, 0));
    QVERIFY(ids(items).contains("forgetPassword"));
    QVERIFY(ids(items).contains("removeFav"));
    // No login was made in this test, so the address book entry has to be missing.
    QVERIFY(!ids(items).contains("addToAb"));
    QCOMPARE(journal.named("main_peer_has_password").size(), size_t(1));
    QCOMPARE(journal.named("main_get_fav").size(), size_t(1));
    p.id = "222222222";
    // A second peer without a remembered password, so the first result cannot come from an entry
    // that is shown regardless.
    QVERIFY(!ids(waitFor(buildPeerCardMenu(rig.env, p, 0))).contains("forgetPassword"));
    // The discovered tab asks only for the favourites.
    journal.forget();
    waitFor(buildPeerCardMenu(rig.env, p, 2));
    QCOMPARE(journal.named("main_peer_has_password").size(), size_t(0));
    QCOMPARE(journal.named("main_get_fav").size(), size_t(1));
  }

  void addToFavourites() {
    standinCommand("peers recent " + nlohmann::json::parse(seedPeers()).dump());
    waitFor(rig.core.bridge.mainStoreFav({"222222222"}));
    journal.forget();
    Peer p;
    p.id = "111111111";
    QVERIFY(run(p, 0, "addFav"));
    // Compares the whole list, so a second toast or a different text would fail as well.
    QVERIFY(until([&] { return rig.toasts == QStringList{"Successful"}; }));
    const auto stored = journal.named("main_store_fav");
    QCOMPARE(stored.size(), size_t(1));
    // The new favourite goes to the end and the stored order is kept: 222222222 was there,
    // 111111111 is added after it.
    QCOMPARE(stored[0]["args"][0], nlohmann::json::parse(R"(["222222222","111111111"])"));
    // The favourites list now holds the recent record.
    QCOMPARE(waitFor(rig.core.bridge.mainGetFav()), (QStringList{"222222222", "111111111"}));
    // Already a favourite: nothing stored, still "Successful".
    PeerMenuFacts f;
    f.tab = 0;
    journal.forget();
    // (The built menu of a favourite offers removal; the entry itself stores nothing twice.)
    const QList<PeerMenuItem> items = waitFor(buildPeerCardMenu(rig.env, p, 0));
    QVERIFY(ids(items).contains("removeFav"));
    // Run from the favourites tab, so the removal must also reload that tab's list, which the last
    // check of this test waits for.
    QVERIFY(run(p, 1, "removeFav"));
    // Toasts pile up during a test: the first came from adding, the second from removing.
    QVERIFY(until([&] { return rig.toasts.size() == 2; }));
    QCOMPARE(waitFor(rig.core.bridge.mainGetFav()), QStringList{"222222222"});
    QVERIFY(until([&] { return journal.named("main_load_fav_peers").size() == 1; }));
  }

  void renameAndDelete() {
    standinCommand("peers recent " + nlohmann::json::parse(seedPeers()).dump());
    waitFor(rig.core.bridge.mainSetPeerAlias("222222222", "Two"));
    journal.forget();
    Peer p;
    p.id = "222222222";
    p.alias = "Two";
    // The same alias again: nothing.
    rig.renameAnswer = [](const QString& old) { return old; };
    QVERIFY(run(p, 0, "rename"));
    QVERIFY(until([&] { return rig.dialogs.contains("rename"); }));
    // That nothing happens cannot be polled for, so a late toast or store call gets 50 ms to show
    // up before the checks.
    QTest::qWait(50);
    QVERIFY(rig.toasts.isEmpty());
    QCOMPARE(journal.named("main_set_peer_alias").size(), size_t(0));
    rig.renameAnswer = [](const QString&) { return QStringLiteral("Deux"); };
    QVERIFY(run(p, 0, "rename"));
    QVERIFY(until([&] { return rig.toasts == QStringList{"Successful"}; }));
    // Compares the complete argument list, ID first and then the new alias.
    QCOMPARE(journal.named("main_set_peer_alias")[0]["args"], nlohmann::json::parse(R"(["222222222","Deux"])"));
    QVERIFY(until([&] { return !journal.named("main_load_recent_peers").empty(); }));
    // Delete asks first, with the alias in the title; OK removes and reloads.
    rig.onDelete = [](const QString&, std::function<Future<void>()> submit) { (void)submit(); };
    // The rename changed the core's alias, not this local record, and the title is made from the
    // record.
    p.alias = "Deux";
    journal.forget();
    QVERIFY(run(p, 0, "delete"));
    // Checked without waiting: the dialog must be asked for by the time the action returns.
    QCOMPARE(rig.dialogs.last(), QStringLiteral("delete:Delete \"Deux\"?"));
    // The rename that changed nothing gave no toast, so the two are from the real rename and the
    // removal.
    QVERIFY(until([&] { return rig.toasts.size() == 2; }));
    QCOMPARE(journal.named("main_remove_peer").size(), size_t(1));
    QVERIFY(until([&] { return !journal.named("main_load_recent_peers").empty(); }));
    // An alias-less peer is named by its grouped ID.
    Peer q;
    q.id = "111111111";
    QVERIFY(run(q, 2, "delete"));
    QCOMPARE(rig.dialogs.last(), QStringLiteral("delete:Delete \"111 111 111\"?"));
    // The removal's own toast, before the next case starts.
    QVERIFY(until([&] { return rig.toasts.size() == 3; }));
  }

  // The search icon opens a field in its place that filters as one types; closing it clears.
  void searchBar() {
    QWidget window;
    window.resize(900, 500);
    // The window owns the page as its parent and deletes it when the test ends.
    auto* page = new PeerTabPage(rig.env, &window);
    page->resize(900, 500);
    window.show();
    // isVisible() is true only when all parents are shown too, so the window has to be up before
    // the icon and the box are checked.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PeerSearchBar* bar = page->searchBar();
    auto* icon = bar->findChild<QWidget*>("searchButton");
    auto* box = bar->findChild<QWidget*>("searchBox");
    QVERIFY(icon->isVisible() && !box->isVisible());
    QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
    QTRY_VERIFY(box->isVisible());
    // The width is retried because the box may need some turns of the event loop to reach its 140
    // pixels. In the 900 pixel window its left edge may then lie at 760 at most.
    QTRY_COMPARE(box->width(), 140);
    // It is laid out inside the page, not pushed past its edge.
    QTRY_VERIFY2(box->mapTo(&window, QPoint(0, 0)).x() + 140 <= window.width(),
                 qPrintable(QStringLiteral("box at %1, bar %2 wide").arg(box->mapTo(&window, QPoint(0, 0)).x()).arg(bar->width())));
    // No Enter is sent: each typed character must reach the shared search text by itself.
    QTest::keyClicks(bar->field(), "lab");
    QCOMPARE(rig.ui->peerSearchText.get(), QStringLiteral("lab"));
    // Checked at once, without retries: the field has to be hidden and the search text emptied
    // before collapse() returns. Otherwise the cards would stay filtered by text that no one can
    // see.
    bar->collapse();
    QVERIFY(icon->isVisible() && !box->isVisible());
    QCOMPARE(rig.ui->peerSearchText.get(), QString());
  }

  void alwaysRelaySwitch() {
    Peer p;
    p.id = "333333333";
    const QList<PeerMenuItem> items = waitFor(buildPeerCardMenu(rig.env, p, 2));
    auto it = std::find_if(items.begin(), items.end(), [](const PeerMenuItem& i) { return i.id == "alwaysRelay"; });
    QVERIFY(it != items.end());
    QCOMPARE(it->kind, PeerMenuItem::Kind::check);
    // A peer with no stored option reads as switched off.
    QVERIFY(!waitFor(it->getter()));
    waitFor(it->setter(true));
    QVERIFY(waitFor(it->getter()));
    // The switch is stored as the peer option "Y" when on and as an empty string when off, as the
    // check after setter(false) shows.
    QCOMPARE(waitFor(rig.core.bridge.mainGetPeerOption("333333333", "force-always-relay")), QStringLiteral("Y"));
    waitFor(it->setter(false));
    QCOMPARE(waitFor(rig.core.bridge.mainGetPeerOption("333333333", "force-always-relay")), QString());
    // Each of the two setter calls reports success once, the reads report nothing.
    QCOMPARE(rig.toasts.join("|"), QStringLiteral("Successful|Successful"));
  }
};

// The address-book tab over the loopback account server: what a book lets the menu offer,
// which password a double click takes along, and forgetting a password.
class PeerBookMenusTest : public QObject {
  Q_OBJECT
  PeerRig rig;
  // Seeded once and shared by all tests of this class, while login() starts the rig again for
  // each. What one test changes in a book on the server is still there for the next.
  AccountServer server;
  CoreJournal journal;

  // Logs in without the login dialog. The server must know the token before the first pull, and
  // the core must hold it as its access token, because the pull is what uses it. The final pull
  // fetches the list of books and the current one.
  void login() {
    rig.start(nullptr, server.url());
    server.state()["tokens"][AccountServer::tokenFor("alice")] = "alice";
    waitFor(rig.core.bridge.mainSetLocalOption("access_token", QString::fromStdString(AccountServer::tokenFor("alice"))));
    rig.ffi->userModel->userName.set("alice");
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
  }
  void useBook(const QString& name) {
    waitFor(rig.ffi->abModel->setCurrentName(name));
    // Selecting a book does not mean its peers are there yet. Without waiting for initialized, the
    // find() calls that follow could come back empty.
    QVERIFY(QTest::qWaitFor([&] { return rig.ffi->abModel->current()->name() == name && rig.ffi->abModel->current()->initialized; }, 20000));
    rig.ffi->peerTabModel->setCurrentTab(3);
  }

 private slots:
  void initTestCase() {
    // Three books for three levels of access: the personal one, "Team" with a default password for
    // its peers, and "Ops", which the tests expect to be read-only. Only 123456789 has a hash and
    // only 876543219 a password of its own.
    server.seed(ServerJson::parse(R"({
      "users": [{"name": "alice", "password": "pw", "display_name": "Alice"}],
      "books": [
        {"guid": "g-personal", "name": "My address book", "owner": "alice", "personal": true, "rule": 3,
         "peers": [{"id": "123456789", "alias": "Office", "tags": ["work"], "hash": "h1", "username": "", "hostname": "", "platform": "Linux"},
                   {"id": "555555555", "alias": "", "tags": [], "hash": "", "username": "", "hostname": "", "platform": "Windows"}],
         "tags": [{"name": "work", "color": 4294198070}]},
        {"guid": "g-team", "name": "Team", "owner": "bob", "rule": 2, "info": {"password": "teampw"},
         "peers": [{"id": "987654321", "alias": "Team box"}, {"id": "876543219", "password": "own"}], "tags": []},
        {"guid": "g-ops", "name": "Ops", "owner": "bob", "rule": 1, "peers": [{"id": "765432198"}], "tags": [{"name": "red", "color": 4294198070}]}
      ],
      "legacy_book": null
    })"));
    // Must succeed before a test calls login(), which needs the server's address. When it fails
    // here, QTest runs none of the tests.
    QVERIFY(server.listen());
  }

  void readOnlyBook() {
    login();
    useBook("Ops");
    // find() returns an optional that is dereferenced unchecked, so the ID must be in the seed and
    // the book already loaded by useBook().
    Peer p = *rig.ffi->abModel->find("765432198");
    QList<PeerMenuItem> items = waitFor(buildPeerCardMenu(rig.env, p, 3));
    QStringList got;
    for (const auto& i : items) got << i.id;
    // "Ops" has a tag, but being read-only it offers no tag editing. Copying is offered because
    // alice can write to other books.
    QCOMPARE(got, (QStringList{"connect", "transferFile", "viewCamera", "terminal", "tcpTunneling", "alwaysRelay",
                               "addToAb", "existIn"}));
    // The personal book: the peer's hash allows forgetting it.
    useBook("My address book");
    p = *rig.ffi->abModel->find("123456789");
    items = waitFor(buildPeerCardMenu(rig.env, p, 3));
    got.clear();
    for (const auto& i : items) got << i.id;
    QCOMPARE(got, (QStringList{"connect", "transferFile", "viewCamera", "terminal", "tcpTunneling", "alwaysRelay",
                               "divider", "rename", "forgetPassword", "editTag", "editNote", "addToAb", "existIn",
                               "divider", "delete"}));
    journal.forget();
    for (const auto& i : items)
      if (i.id == "forgetPassword") i.action();
    QVERIFY(QTest::qWaitFor([&] { return rig.toasts.contains("Successful"); }, 20000));
    // Forgetting works in two places: the core drops its remembered password, and the hash in the
    // book's record is emptied.
    QCOMPARE(journal.named("main_forget_password").size(), size_t(1));
    QVERIFY(rig.ffi->abModel->find("123456789")->hash.isEmpty());
  }

  // The remote-ID suggestions: a book record wins over the recent peer of the same ID (its
  // alias and tags, offline), recent peers keep their online state, a bare recent ID is
  // listed; a changed source merges again until the loader is cleared.
  void suggestionsFromTheBooks() {
    login();
    useBook("My address book");
    // The loader takes a plain pointer to the rig's models, so it must not outlive them. As a
    // local it goes before the next login() restarts the rig.
    AllPeersLoader loader(rig.ffi.get());
    int renders = 0;
    loader.init([&] { ++renders; });
    // Empty lists are asked for; their answers merge through the listeners.
    journal.forget();
    waitFor(loader.getAllPeers());
    QVERIFY(loader.isPeersLoaded && !loader.isPeersLoading);
    QCOMPARE(journal.named("main_load_recent_peers").size(), size_t(1));
    QCOMPARE(journal.named("main_load_lan_peers").size(), size_t(1));
    rig.loadRecent(R"([{"id":"123456789","alias":"","username":"r","hostname":"h","platform":"Linux"},
                       {"id":"222222222","alias":"","username":"u","hostname":"","platform":"Windows"}])",
                   "123456789,222222222,333333333");
    // Both IDs are reported online, though one of them also has a book record, which the merge
    // treats differently.
    rig.ffi->recentPeersModel->handleOnlines(nlohmann::json{{"onlines", "123456789,222222222"}, {"offlines", ""}});
    QStringList got;
    for (const PeerEntry& p : loader.peers) got << p.id + ":" + p.alias + ":" + p.tags.join('+') + (p.online ? ":on" : ":off");
    // Book records come first, then recent peers not yet listed. 123456789 keeps the book's alias
    // and tag and stays off although it was just reported online, 222222222 is on, and 333333333,
    // which has an ID but no record, appears with empty fields.
    QCOMPARE(got, (QStringList{"123456789:Office:work:off", "555555555:::off", "222222222:::on", "333333333:::off"}));
    // The colour is a 32-bit ARGB value above the range of a signed int, hence the unsigned
    // literal.
    QCOMPARE(loader.tagColor("work"), QColor::fromRgba(4294198070u));
    // Gathering again asks for nothing.
    journal.forget();
    waitFor(loader.getAllPeers());
    QVERIFY(journal.named("main_load_recent_peers").empty());
    // Another book's peers arrive after the model's pull.
    const int before = renders;
    useBook("Team");
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::current));
    QVERIFY(renders > before);
    QVERIFY(std::any_of(loader.peers.begin(), loader.peers.end(), [](const PeerEntry& p) { return p.id == "987654321"; }));
    // After clear no source merges any more.
    loader.clear();
    const int cleared = renders;
    // Changes a source the loader listened to before. The earlier merge was visible right after
    // loadRecent, so a listener left over would raise the count here at once.
    rig.loadRecent("[]");
    QCOMPARE(renders, cleared);
  }

  // A double click takes the shared book's default password along as shared; a peer's own
  // password wins; the personal book sends none; the book's alias is kept locally unless
  // one is stored already.
  void connectPasswords() {
    login();
    useBook("Team");
    // Kept as a copy, because it is used again at the end, when another book is current.
    const std::optional<Peer> team = rig.ffi->abModel->find("987654321");
    QVERIFY(team);
    connectInPeerTab(rig.env, *team, 3);
    QVERIFY(QTest::qWaitFor([&] { return rig.connects.size() == 1; }, 20000));
    QCOMPARE(rig.connects[0].id, QStringLiteral("987654321"));
    // The "-" tells a missing password from an empty one.
    QCOMPARE(rig.connects[0].password.value_or("-"), QStringLiteral("teampw"));
    QCOMPARE(rig.connects[0].isSharedPassword.value_or(false), true);
    QCOMPARE(waitFor(rig.core.bridge.mainGetPeerOption("987654321", "alias")), QStringLiteral("Team box"));
    // This peer is in "Team" too, so "teampw" would apply if its own password did not go first.
    connectInPeerTab(rig.env, *rig.ffi->abModel->find("876543219"), 3);
    QVERIFY(QTest::qWaitFor([&] { return rig.connects.size() == 2; }, 20000));
    QCOMPARE(rig.connects[1].password.value_or("-"), QStringLiteral("own"));
    // A local alias stays.
    waitFor(rig.core.bridge.mainSetPeerAlias("987654321", "mine"));
    connectInPeerTab(rig.env, *rig.ffi->abModel->find("987654321"), 3);
    QVERIFY(QTest::qWaitFor([&] { return rig.connects.size() == 3; }, 20000));
    QCOMPARE(waitFor(rig.core.bridge.mainGetPeerOption("987654321", "alias")), QStringLiteral("mine"));
    useBook("My address book");
    connectInPeerTab(rig.env, *rig.ffi->abModel->find("123456789"), 3);
    QVERIFY(QTest::qWaitFor([&] { return rig.connects.size() == 4; }, 20000));
    // The password is present but empty: had it been left out, value_or would give "-". The peer's
    // hash is not sent in its place.
    QCOMPARE(rig.connects[3].password.value_or("-"), QString());
    // The fallback is true, so this passes only when the flag was explicitly set to false.
    QCOMPARE(rig.connects[3].isSharedPassword.value_or(true), false);
    // Other tabs never send a password.
    connectInPeerTab(rig.env, *team, 0, {.isFileTransfer = true});
    QVERIFY(QTest::qWaitFor([&] { return rig.connects.size() == 5; }, 20000));
    QCOMPARE(rig.connects[4].password.value_or("-"), QString());
    QVERIFY(rig.connects[4].isFileTransfer);
  }
};

// Written out because one program runs two test classes, and widgets need a QApplication. Each
// object lives in its own block, so the first rig is gone before the second is built. The results
// are joined with |=, so a failure in either class makes the exit code non-zero.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int rc = 0;
  {
    PeerMenusTest t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  {
    PeerBookMenusTest t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  return rc;
}
#include "tst_peer_menus.moc"
