// The peer tab page over the stand-in core and the loopback account server, before and after
// the first pull: the cached address book and the cached accessible devices are on screen
// while the server sits on its answers; a shared book cached as read-only takes the rule the
// pull brings (and back); a failed peer read still reads the tags; tags added together get
// colours of their own, and a new colour reaches the cards' dots. The cards' note and
// subtitle fit, and the signed-in user's row carries its "Me" tag.
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

#include "loaded_waits.h"
#include "account_server.h"
#include "common/dialog_manager.h"
#include "common/overlay.h"
#include "dialogs/address_book_tag.h"
#include "home/address_book_panel.h"
#include "home/my_group_panel.h"
#include "home/peer_card.h"
#include "home/peer_tab_page.h"
#include "home/peer_ui_state.h"
#include "home/wrap_grid.h"
#include "models/ab_model.h"
#include "models/address_books.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "peer_fixture.h"
#include "windows/popup_menu.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

const char* const kSeed = R"({
  "users": [{"name": "alice", "password": "pw", "display_name": "Alice"}, {"name": "bob", "display_name": "Bob"}],
  "devices": [{"id": "111111111", "info": {"username": "u1", "os": "Linux", "device_name": "lab-1"},
               "user_name": "alice", "device_group_name": "lab"}],
  "groups": [{"name": "lab"}],
  "books": [
    {"guid": "g-personal", "name": "My address book", "owner": "alice", "personal": true, "rule": 3,
     "peers": [{"id": "123456789", "alias": "Office", "tags": ["work"], "hash": "", "username": "", "hostname": "",
                "platform": "Linux"}],
     "tags": [{"name": "work", "color": 4294198070}]},
    {"guid": "g-team", "name": "Team", "owner": "bob", "rule": 2,
     "peers": [{"id": "987654321", "alias": "Team build", "tags": ["ci"], "username": "ci", "hostname": "builder",
                "platform": "Linux"}],
     "tags": [{"name": "ci", "color": 4280391411}]}
  ]
})";

// What an earlier run left on disk: both books and the devices, for this token.
std::string abCache(const std::string& token) {
  nlohmann::json c{{"access_token", token}, {"ab_entries", nlohmann::json::array()}};
  c["ab_entries"].push_back({{"guid", "g-personal"},
                             {"name", "My address book"},
                             {"tags", {"work"}},
                             {"peers", {{{"id", "123456789"}, {"alias", "Cached office"}, {"tags", {"work"}}, {"platform", "Linux"}},
                                        {{"id", "222333444"}, {"alias", "Cached lab"}, {"tags", nlohmann::json::array()}, {"platform", "Windows"}}}},
                             {"tag_colors", R"({"work":4294198070})"}});
  c["ab_entries"].push_back({{"guid", "g-team"},
                             {"name", "Team"},
                             {"tags", {"ci"}},
                             {"peers", {{{"id", "987654321"}, {"alias", "Team build"}, {"tags", {"ci"}}, {"platform", "Linux"}}}},
                             {"tag_colors", R"({"ci":4280391411})"}});
  return c.dump();
}

std::string groupCache(const std::string& token) {
  nlohmann::json c{{"access_token", token},
                   {"device_groups", {{{"name", "lab"}}}},
                   {"users", {{{"name", "alice"}, {"display_name", "Alice"}}}},
                   {"peers", nlohmann::json::array()}};
  for (const char* id : {"111111111", "121212121", "131313131", "141414141"})
    c["peers"].push_back({{"id", id}, {"username", "u"}, {"hostname", std::string("host-") + id}, {"platform", "Linux"},
                          {"login_name", "alice"}, {"device_group_name", "lab"}});
  return c.dump();
}

// Counts the paint events of the widget it watches.
struct PaintCount : QObject {
  int n = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++n;
    return false;
  }
};

QStringList ids(const QList<Peer>& peers) {
  QStringList out;
  for (const Peer& p : peers) out << p.id;
  out.sort();
  return out;
}

}  // namespace

class PeerPanelsTest : public QObject {
  Q_OBJECT
  PeerRig rig;
  AccountServer server;
  PageWindow ui;
  std::string token;

  // Signed in from an earlier run: the token, the user record and the caches are stored; the
  // models have read nothing yet.
  void startSignedIn(const QString& lastBook = {}) {
    rig.start(nullptr, server.url());
    server.seed(ServerJson::parse(kSeed));
    token = AccountServer::tokenFor("alice");
    server.state()["tokens"][token] = "alice";
    KestruneImpl& b = rig.core.bridge;
    waitFor(b.mainSetLocalOption("access_token", QString::fromStdString(token)));
    waitFor(b.mainSetLocalOption("user_info", R"({"name":"alice","display_name":"Alice"})"));
    waitFor(b.mainSaveAb(QString::fromStdString(abCache(token))));
    waitFor(b.mainSaveGroup(QString::fromStdString(groupCache(token))));
    if (!lastBook.isEmpty()) waitFor(b.setLocalUiOption("current-ab-name", lastBook));
  }
  void showPage(int tab) {
    ui.open(rig);
    QVERIFY(QTest::qWaitForWindowExposed(ui.window.get()));
    waitFor(ui.page->handleTabSelection(tab));
  }
  // The start-up's order: the caches, then the user's refresh (which pulls).
  void startUp() {
    waitFor(rig.ffi->abModel->loadCache());
    waitFor(rig.ffi->groupModel->loadCache());
    (void)rig.ffi->userModel->refreshCurrentUser();
  }
  AddressBook* book() const { return ui.window->findChild<AddressBook*>("AddressBook"); }
  QStringList ruleIcons() const {
    QStringList out;
    if (auto* b = book())
      for (auto* l : b->findChildren<QLabel*>())
        if (l->objectName().startsWith("rule:") && l->isVisibleTo(b)) out << l->objectName();
    return out;
  }
  QStringList panelMenuEntries() {
    book()->openPanelMenu(ui.window->mapToGlobal(QPoint(100, 100)));
    QStringList out;
    const QList<PopupMenu*> menus = openMenus(ui.window.get());
    if (!menus.isEmpty())
      for (QWidget* row : menus.last()->items()) out << row->property("entryId").toString();
    QTest::keyClick(ui.window.get(), Qt::Key_Escape);
    (void)QTest::qWaitFor([this] { return openMenus(ui.window.get()).isEmpty(); });
    return out;
  }
  // The chips that offer their menu, by name.
  QStringList chipsWithMenu() const {
    QStringList out;
    if (auto* b = book(); b && b->tagGrid())
      for (auto* c : b->tagGrid()->findChildren<AddressBookTag*>())
        if (c->offersMenu()) out << c->name();
    return out;
  }

 private slots:
  void initTestCase() { QVERIFY(server.listen()); }
  void cleanup() {
    ui.close();
    server.clearFaults();
  }

  // The server holds every answer for 9 s: the cached peers of the book and the cached
  // devices are on screen long before any answer comes.
  void cachedListsShownBeforeTheSlowAnswer_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("cached");
    QTest::newRow("address book") << 3 << QStringList{"123456789", "222333444"};
    QTest::newRow("accessible devices") << 4 << QStringList{"111111111", "121212121", "131313131", "141414141"};
  }
  void cachedListsShownBeforeTheSlowAnswer() {
    QFETCH(int, tab);
    QFETCH(QStringList, cached);
    startSignedIn();
    for (const char* path : {"/api/currentUser", "/api/ab/personal", "/api/ab/settings", "/api/ab/shared/profiles",
                             "/api/ab/peers", "/api/users", "/api/peers", "/api/device-group/accessible"}) {
      ServerFault f;
      f.path = QString::fromLatin1(path);
      f.delayMs = 9000;
      server.addFault(f);
    }
    QElapsedTimer clock;
    clock.start();
    showPage(tab);
    startUp();
    const auto shown = [&]() -> QStringList {
      PeersView* v = nullptr;
      if (tab == 3 && book()) v = book()->peersView();
      if (tab == 4)
        if (auto* g = ui.window->findChild<MyGroup*>("MyGroup")) v = g->peersView();
      return v ? ids(v->shown()) : QStringList{};
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), cached, 8000);
    const qint64 ms = clock.elapsed();
    qInfo("cached %s on screen after %lld ms", tab == 3 ? "book" : "devices", ms);
    QVERIFY(ms < 9000);
    // No answer has come yet: the first requests are still held.
    QVERIFY(!rig.ffi->abModel->current()->initialized);
    QVERIFY(!rig.ffi->groupModel->initialized);
    QTRY_COMPARE(ids(rig.ffi->peerTabModel->currentTabCachedPeers()), cached);
    // The header offers the selection over them.
    QTRY_VERIFY(ui.page->button("select")->isVisible());
  }

  // A shared book cached as read-only and pulled as read/write drops the eye mark and offers
  // "Add ID", "Add Tag" and the chips' menus; pulled as read-only again, they go at once.
  void sharedRuleFollowsThePull() {
    startSignedIn("Team");
    showPage(3);
    rig.ffi->userModel->userName.set("alice");
    waitFor(rig.ffi->abModel->loadCache());
    QTRY_VERIFY(book());
    QCOMPARE(rig.ffi->abModel->currentName.get(), QStringLiteral("Team"));
    // A cached shared book is read-only and knows no owner until a pull.
    QTRY_COMPARE(ruleIcons(), QStringList{"rule:visibility"});
    QVERIFY(!panelMenuEntries().contains("addId"));
    QTRY_VERIFY(!book()->tagGrid()->findChildren<AddressBookTag*>().isEmpty());
    QCOMPARE(chipsWithMenu(), QStringList{});

    // The pull brings rule 2.
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    QTRY_COMPARE(ruleIcons(), (QStringList{"rule:edit", "rule:person"}));
    QStringList entries = panelMenuEntries();
    QVERIFY(entries.contains("addId") && entries.contains("addTag") && entries.contains("syncRecent"));
    QTRY_COMPARE(chipsWithMenu(), QStringList{"ci"});

    // And back: the server makes the book read-only.
    for (auto& b : server.state()["books"])
      if (b["guid"] == "g-team") b["rule"] = 1;
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    QTRY_COMPARE(ruleIcons(), (QStringList{"rule:visibility", "rule:person"}));
    entries = panelMenuEntries();
    QVERIFY(!entries.contains("addId") && !entries.contains("addTag") && !entries.contains("syncRecent"));
    QVERIFY(entries.contains("unselectTags") && entries.contains("filterIntersection"));
    QTRY_COMPARE(chipsWithMenu(), QStringList{});
  }

  // A peer listing that fails still reads the tags (the pull reports the failure); tags added
  // together are sent with two colours; a tag's new colour reaches the cards' dots at once.
  void tagsReadAndColoured() {
    startSignedIn();
    rig.ffi->userModel->userName.set("alice");
    ServerFault broken;
    broken.path = "/api/ab/peers";
    broken.status = 500;
    broken.body = "broken";
    broken.times = 1;
    server.addFault(broken);
    models::AbModel& ab = *rig.ffi->abModel;
    waitFor(ab.pullAb(models::ForcePullAb::listAndCurrent));
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsTo("/api/ab/tags/g-personal").isEmpty(), 20000);
    QTRY_COMPARE(ab.currentAbTags(), QStringList{"work"});
    QVERIFY(!ab.current()->initialized);
    QVERIFY(ab.current()->pullError.get().contains("HTTP 500"));

    waitFor(ab.pullAb(models::ForcePullAb::current));
    QTRY_VERIFY(ab.current()->initialized);
    server.clearLog();
    QVERIFY(waitFor(ab.addTags({"alpha", "beta"})));
    const QList<LoggedRequest> adds = server.requestsTo("/api/ab/tag/add/g-personal");
    QCOMPARE(adds.size(), 2);
    const auto colour = [&](int i) { return nlohmann::json::parse(adds[i].body).value("color", int64_t(0)); };
    QVERIFY2(colour(0) != colour(1), qPrintable(QString("%1 %2").arg(colour(0)).arg(colour(1))));

    // The card of the tagged peer paints its dot in the tag's colour; a new colour shows at
    // once, without a hover or a new card.
    rig.ui->peerCardUiType.set(PeerUiType::grid);
    showPage(3);
    QTRY_VERIFY(book() && book()->peersView() && !book()->peersView()->grid()->builtChildren().isEmpty());
    QPointer<PeerCard> card;
    QTRY_VERIFY((card = book()->peersView()->findChild<PeerCard*>()) && card->isVisible());
    const auto dotColour = [&] {
      PeerCard* now = book()->peersView()->findChild<PeerCard*>();
      const QImage img = now->grab().toImage();
      return img.pixelColor(img.width() - 6 - 5, 6 + 4);  // the first (whole) dot's centre
    };
    QTRY_VERIFY(dotColour().red() > 200 && dotColour().blue() < 100);  // the seeded red
    PaintCount paints;
    card->installEventFilter(&paints);
    QTest::qWait(100);
    paints.n = 0;
    QVERIFY(waitFor(ab.setTagColor("work", QColor(0x21, 0x96, 0xF3))));
    QTRY_COMPARE_WITH_TIMEOUT(ab.getCurrentAbTagColor("work"), QColor(0x21, 0x96, 0xF3), 20000);
    // The card on screen is painted again (or replaced by one that is).
    QTRY_VERIFY(!card || paints.n > 0);
    QVERIFY(dotColour().blue() > 200 && dotColour().red() < 100);
  }

  // The big tile's note stays above the footer (the footer is the same with or without it);
  // a small tile keeps "user@host" whole beside a note while it fits.
  void cardNoteAndSubtitleFit_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("big tile") << int(PeerUiType::grid);
    QTest::newRow("small tile") << int(PeerUiType::tile);
  }
  void cardNoteAndSubtitleFit() {
    QFETCH(int, type);
    startSignedIn();
    rig.ui->peerCardUiType.set(PeerUiType(type));
    Peer peer;
    peer.id = "123456789";
    peer.username = "carol";
    peer.hostname = "mbp-2";
    peer.platform = "Linux";
    const auto render = [&](const QString& note) {
      Peer p = peer;
      p.note = note;
      PeerCard card(rig.env, p, int(models::PeerTabIndex::ab));
      card.resize(card.sizeHint());
      return card.grab().toImage();
    };
    const QImage bare = render({}), noted = render("rack 3");
    if (qEnvironmentVariableIsSet("KR_TEST_SHOTS")) {
      bare.save(qEnvironmentVariable("KR_TEST_SHOTS") + QStringLiteral("/card-%1-bare.png").arg(type));
      noted.save(qEnvironmentVariable("KR_TEST_SHOTS") + QStringLiteral("/card-%1-noted.png").arg(type));
    }
    QCOMPARE(bare.size(), noted.size());
    const auto same = [&](const QRect& r) {
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (bare.pixel(x, y) != noted.pixel(x, y)) return false;
      return true;
    };
    if (type == int(PeerUiType::grid)) {
      QVERIFY(!same(QRect(0, 0, bare.width(), bare.height() - 32)));  // the note is drawn
      QVERIFY(same(QRect(0, bare.height() - 32, bare.width(), 32)));  // and not into the footer
      return;
    }
    QFont f = PeerCard(rig.env, peer, 3).font();
    f.setPixelSize(12);
    const int left = 42 + 8, subtitleWidth = QFontMetrics(f).horizontalAdvance("carol@mbp-2");
    // Wider than half the row, narrower than the row less the note's indent and a little of it.
    const int room = bare.width() - left - 24 - 16;
    QVERIFY2(subtitleWidth > room / 2 && subtitleWidth < room - 12 - 16, qPrintable(QString::number(subtitleWidth)));
    QVERIFY(same(QRect(left, bare.height() / 2, subtitleWidth, bare.height() / 2 - 4)));
  }

  // The signed-in user's row reads as its label, with a framed "Me" drawn after it; another
  // user's row has nothing after its text.
  void meTagOnOwnRow() {
    startSignedIn();
    showPage(4);
    startUp();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ffi->groupModel->initialized && !rig.ffi->groupModel->groupLoading.get(), 20000);
    auto* group = ui.window->findChild<MyGroup*>("MyGroup");
    QTRY_VERIFY(group && group->list() && group->list()->count() >= 3);
    QTest::qWait(50);
    QListWidget* list = group->list();
    QListWidgetItem *mine = nullptr, *other = nullptr;
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString() == "alice") mine = list->item(i);
      if (list->item(i)->data(Qt::UserRole).toString() == "bob") other = list->item(i);
    }
    QVERIFY(mine && other);
    QCOMPARE(mine->text(), QStringLiteral("Alice"));
    const QImage img = list->viewport()->grab().toImage();
    const auto inkRightOf = [&](QListWidgetItem* item) {
      const QRect row = list->visualItemRect(item);
      const int from = row.left() + 28 + QFontMetrics(list->font()).horizontalAdvance(item->text()) + 4;
      const QRgb bg = img.pixel(row.right() - 1, row.center().y());
      int ink = 0;
      for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
        for (int x = from; x < std::min(row.right(), from + 60); ++x)
          if (img.pixel(x, y) != bg) ++ink;
      return ink;
    };
    QVERIFY2(inkRightOf(mine) > inkRightOf(other) + 20, qPrintable(QString("%1 %2").arg(inkRightOf(mine)).arg(inkRightOf(other))));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  PeerPanelsTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "tst_peer_panels.moc"
