// The peer tab page in a window, logged in to the loopback account server: the popup menus of
// the tab bar and the header, and on the address-book tab the panel menu opened from the tag
// header's button, the add-ID and add-tag dialogs on the window's dialog manager, and what
// reaches the server.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "loaded_waits.h"
#include "account_server.h"
#include "common/dialog_manager.h"
#include "common/overlay.h"
#include "dialogs/dialog_fields.h"
#include "home/address_book_panel.h"
#include "home/peer_card_menu.h"
#include "home/peer_dialogs.h"
#include "dialogs/address_book_tag.h"
#include "home/peer_tab_page.h"
#include "home/peer_tab_widgets.h"
#include "home/peer_ui_state.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "peer_fixture.h"
#include "windows/popup_menu.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

template <class T>
T* named(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// A click where a pointer over the row's middle lands: on the row's topmost control there.
void press(QWidget* row) {
  const QPoint c = row->rect().center();
  QWidget* target = row->childAt(c);
  if (!target) target = row;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(row, c));
}

}  // namespace

class AddressBookPageTest : public QObject {
  Q_OBJECT
  PeerRig rig;
  AccountServer server;
  PageWindow ui;

  QList<LoggedRequest> posts(const QString& prefix) const {
    QList<LoggedRequest> out;
    for (const LoggedRequest& r : server.requests())
      if (r.method == "POST" && r.path.startsWith(prefix)) out << r;
    return out;
  }
  QWidget* dialog() const {
    const QStringList tags = ui.dialogs->tags();
    return tags.isEmpty() ? nullptr : ui.dialogs->entryOf(tags.last());
  }
  // Opens the panel menu from the tag header's button and chooses the row of that id.
  bool choose(const QString& id) {
    auto* panel = named<AddressBook>(ui.window.get(), "AddressBook");
    QWidget* more = panel ? named<QWidget>(panel, "abMenuButton") : nullptr;
    if (!more || !QTest::qWaitFor([&] { return more->isVisible(); }, 20000)) return false;
    QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
    const QList<PopupMenu*> menus = openMenus(ui.window.get());
    if (menus.isEmpty()) return false;
    for (QWidget* row : menus.last()->items())
      if (row->property("entryId").toString() == id) {
        press(row);
        return true;
      }
    return false;
  }
  void ok() {
    auto* button = named<QPushButton>(dialog(), "okButton");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  // The shared address-book dialogs name no buttons: OK by its text.
  void clickOk() {
    QPushButton* button = nullptr;
    for (auto* b : dialog()->findChildren<QPushButton*>())
      if (b->text() == "OK") button = b;
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  QList<LoggedRequest> sent(const QString& method, const QString& path) const {
    QList<LoggedRequest> out;
    for (const LoggedRequest& r : server.requests())
      if (r.method == method && r.path == path) out << r;
    return out;
  }
  // Runs the entry of the card menu the page builds for a peer of the current book.
  bool runCardEntry(const QString& peerId, const QString& entry) {
    const std::optional<Peer> peer = rig.ffi->abModel->find(peerId);
    if (!peer) return false;
    for (const PeerMenuItem& i : waitFor(buildPeerCardMenu(rig.env, *peer, 3)))
      if (i.id == entry && i.action) {
        i.action();
        return true;
      }
    return false;
  }

  // The server's state as each test starts.
  void reseed() {
    server.seed(ServerJson::parse(R"({
      "users": [{"name": "alice", "password": "pw", "display_name": "Alice"}],
      "books": [
        {"guid": "g-personal", "name": "My address book", "owner": "alice", "personal": true, "rule": 3,
         "peers": [{"id": "123456789", "alias": "Office", "tags": ["work"], "hash": "", "username": "",
                    "hostname": "", "platform": "Linux"},
                   {"id": "555555555", "alias": "Bare", "tags": [], "hash": "", "username": "", "hostname": "",
                    "platform": "Windows"}],
         "tags": [{"name": "work", "color": 4294198070}]}
      ],
      "legacy_book": null
    })"));
  }

 private slots:
  void initTestCase() {
    reseed();
    QVERIFY(server.listen());
  }

  void init() {
    ui.close();
    rig.start(nullptr, server.url());
    reseed();
    server.state()["tokens"][AccountServer::tokenFor("alice")] = "alice";
    waitFor(rig.core.bridge.mainSetLocalOption("access_token", QString::fromStdString(AccountServer::tokenFor("alice"))));
    rig.ffi->userModel->userName.set("alice");
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    // The sign-in starts a pull of its own; the personal book is read once it ends.
    QTRY_VERIFY_WITH_TIMEOUT(rig.ffi->abModel->current()->name() == "My address book" &&
                                 rig.ffi->abModel->current()->initialized && !rig.ffi->abModel->pulling,
                             20000);
    ui.open(rig);
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));
    waitFor(ui.page->handleTabSelection(3));
    QTRY_VERIFY_WITH_TIMEOUT(named<AddressBook>(ui.window.get(), "AddressBook"), 20000);
  }
  void cleanup() { ui.close(); }

  // A secondary press on the tab bar attaches the tab menu at the pointer; a tab switched off
  // there goes, and the menu stays for the next one.
  void tabVisibilityMenu() {
    PeerTabBar* bar = ui.page->tabBar();
    QTest::mousePress(bar, Qt::RightButton, {}, QPoint(10, bar->height() / 2));
    QTRY_VERIFY(attachedMenu(ui.window.get()));
    auto* panel = attachedMenu(ui.window.get())->findChild<PopupMenu*>();
    QVERIFY(panel);
    QStringList ids;
    QWidget* fav = nullptr;
    for (QWidget* row : panel->items()) {
      ids << row->property("entryId").toString();
      if (ids.last() == "tab1") fav = row;
    }
    QCOMPARE(ids.size(), 5);
    QVERIFY(fav);
    QVERIFY(rig.ffi->peerTabModel->isVisibleEnabled()[1]);
    press(fav);
    QTRY_VERIFY(!rig.ffi->peerTabModel->isVisibleEnabled()[1]);
    QVERIFY(attachedMenu(ui.window.get()));
    press(fav);
    QTRY_VERIFY(rig.ffi->peerTabModel->isVisibleEnabled()[1]);
    QTest::keyClick(ui.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!attachedMenu(ui.window.get()));
  }

  // The sort menu stays open over a choice, which is kept and stored; the view menu closes
  // on one.
  void headerMenus() {
    CoreJournal journal;
    journal.forget();
    QWidget* sort = ui.page->button("sort");
    QVERIFY(sort && sort->isVisible());
    QTest::mouseClick(sort, Qt::LeftButton, {}, sort->rect().center());
    QTRY_COMPARE(openMenus(ui.window.get()).size(), 1);
    QWidget* byUser = nullptr;
    for (QWidget* row : openMenus(ui.window.get()).last()->items())
      if (row->property("entryId").toString() == "sort:Username") byUser = row;
    QVERIFY(byUser);
    press(byUser);
    QCOMPARE(rig.ui->peerSort().get(), QStringLiteral("Username"));
    QCOMPARE(openMenus(ui.window.get()).size(), 1);
    QTRY_VERIFY(!journal.named("set_local_ui_option").empty());
    QCOMPARE(journal.named("set_local_ui_option").back()["args"], nlohmann::json::parse(R"(["peer-sorting","Username"])"));
    QTest::keyClick(ui.window.get(), Qt::Key_Escape);
    QTRY_VERIFY(openMenus(ui.window.get()).isEmpty());
    QWidget* view = ui.page->button("view");
    QVERIFY(view && view->isVisible());
    QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
    QTRY_COMPARE(openMenus(ui.window.get()).size(), 1);
    QWidget* list = nullptr;
    for (QWidget* row : openMenus(ui.window.get()).last()->items())
      if (row->property("entryId").toString() == "view2") list = row;
    QVERIFY(list);
    QCOMPARE(list->toolTip(), QStringLiteral("List"));
    press(list);
    QCOMPARE(rig.ui->peerCardUiType.get(), PeerUiType::list);
    QTRY_VERIFY(openMenus(ui.window.get()).isEmpty());
    rig.ui->peerCardUiType.set(PeerUiType::grid);
  }

  // The chips start with "Untagged"; choosing it leaves the peers without tags, and a tag
  // beside it adds that tag's peers.
  void untaggedChip() {
    auto* panel = named<AddressBook>(ui.window.get(), "AddressBook");
    QTRY_VERIFY_WITH_TIMEOUT(panel->tagGrid() && panel->tagGrid()->findChildren<AddressBookTag*>().size() == 2, 20000);
    const auto chip = [&](const QString& name) -> AddressBookTag* {
      for (auto* c : panel->tagGrid()->findChildren<AddressBookTag*>())
        if (c->name() == name) return c;
      return nullptr;
    };
    const auto shown = [&] {
      QStringList ids;
      for (const Peer& p : panel->peersView()->shown()) ids << p.id;
      ids.sort();
      return ids;
    };
    QTRY_COMPARE(shown(), (QStringList{"123456789", "555555555"}));
    QTRY_VERIFY(chip("Untagged") && chip("Untagged")->isVisible());
    QTest::mouseClick(chip("Untagged"), Qt::LeftButton, {}, QPoint(10, chip("Untagged")->height() / 2));
    QTRY_COMPARE(shown(), QStringList{"555555555"});
    QTRY_VERIFY(chip("work"));
    QTest::mouseClick(chip("work"), Qt::LeftButton, {}, QPoint(10, chip("work")->height() / 2));
    QTRY_COMPARE(shown(), (QStringList{"123456789", "555555555"}));
    rig.ffi->abModel->unsetSelectedTags();
  }

  // An ID already in the book is refused under the field with nothing sent; a new one typed
  // with blanks goes to the book without them; a field of blanks closes and adds nothing.
  void addId_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");  // empty: the dialog closes
    QTest::addColumn<QString>("added");  // the id the server gets, empty for none
    QTest::newRow("already in the book") << "123 456 789" << "ID already exists" << "";
    QTest::newRow("new, with blanks") << " 444 555  666 " << "" << "444555666";
    QTest::newRow("only blanks") << "   " << "" << "";
  }
  void addId() {
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(QString, added);
    server.clearLog();
    QVERIFY(choose("addId"));
    QTRY_VERIFY(dialog() && named<DialogTextField>(dialog(), "addIdField"));
    QPointer<DialogTextField> field = named<DialogTextField>(dialog(), "addIdField");
    field->edit()->setText(typed);
    QTest::keyClicks(named<QLineEdit>(dialog(), "addIdAlias"), "  Lab  ");
    ok();
    if (!error.isEmpty()) {
      QTRY_COMPARE(field ? field->errorText().value_or(QString()) : QStringLiteral("(closed)"), error);
      QVERIFY(dialog());
      QCOMPARE(field->edit()->text(), typed);
      QTest::qWait(100);
      QVERIFY(posts("/api/ab/peer/add/").isEmpty());
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    if (added.isEmpty()) {
      QVERIFY(posts("/api/ab/peer/add/").isEmpty());
      return;
    }
    const QList<LoggedRequest> sent = posts("/api/ab/peer/add/");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].path, QStringLiteral("/api/ab/peer/add/g-personal"));
    const auto body = nlohmann::json::parse(sent[0].body);
    QCOMPARE(body.value("id", ""), added.toStdString());
    QCOMPARE(body.value("alias", ""), std::string("Lab"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.ffi->abModel->find(added).has_value(), 20000);
  }

  // As a user types it: the ID, Tab, the alias, Enter adds the peer; Escape adds nothing.
  void addIdByKeyboard_data() {
    QTest::addColumn<int>("last");  // the last key
    QTest::addColumn<bool>("added");
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
  }
  void addIdByKeyboard() {
    QFETCH(int, last);
    QFETCH(bool, added);
    server.clearLog();
    ui.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(ui.window.get()));
    QVERIFY(choose("addId"));
    QTRY_VERIFY(dialog() && named<DialogTextField>(dialog(), "addIdField"));
    QLineEdit* id = named<DialogTextField>(dialog(), "addIdField")->edit();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(id));
    QTest::keyClicks(id, "777888999");
    QTest::keyClick(id, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(named<QLineEdit>(dialog(), "addIdAlias")));
    QTest::keyClicks(QApplication::focusWidget(), "Desk");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(last));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    if (!added) {
      QTest::qWait(200);
      QVERIFY(posts("/api/ab/peer/add/").isEmpty());
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(posts("/api/ab/peer/add/").size(), 1, 20000);
    const auto body = nlohmann::json::parse(posts("/api/ab/peer/add/")[0].body);
    QCOMPARE(body.value("id", ""), std::string("777888999"));
    QCOMPARE(body.value("alias", ""), std::string("Desk"));
  }

  // "Untagged", or its translation, refuses the whole input with a red toast and leaves the
  // dialog open; blanks, commas and semicolons separate the new tags.
  void addTags_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refused");  // the reserved name, empty when accepted
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("three names") << "a, b;c" << "" << QStringList{"a", "b", "c"};
    QTest::newRow("Untagged among them") << "x, Untagged" << "Untagged" << QStringList{};
    QTest::newRow("its translation") << "y Ohne" << "Ohne" << QStringList{};
    QTest::newRow("only blanks") << "  \n " << "" << QStringList{};
  }
  void addTags() {
    QFETCH(QString, typed);
    QFETCH(QString, refused);
    QFETCH(QStringList, tags);
    rig.env->translate = [](const QString& key) { return key == "Untagged" ? QStringLiteral("Ohne") : key; };
    server.clearLog();
    rig.toasts.clear();
    QVERIFY(choose("addTag"));
    QTRY_VERIFY(dialog() && named<QPlainTextEdit>(dialog(), "addTagField"));
    QPointer<QPlainTextEdit> field = named<QPlainTextEdit>(dialog(), "addTagField");
    field->setPlainText(typed);
    ok();
    if (!refused.isEmpty()) {
      QCOMPARE(rig.toasts, QStringList{"red:Tag name cannot be \"" + refused + "\""});
      QVERIFY(dialog());
      QVERIFY(field);
      QCOMPARE(field->toPlainText(), typed);
      QTest::qWait(100);
      QVERIFY(posts("/api/ab/tag/add/").isEmpty());
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    if (tags.isEmpty()) {
      QVERIFY(posts("/api/ab/tag/add/").isEmpty());
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(posts("/api/ab/tag/add/").size(), tags.size(), 20000);
    QStringList sent;
    for (const LoggedRequest& r : posts("/api/ab/tag/add/")) sent << QString::fromStdString(nlohmann::json::parse(r.body).value("name", ""));
    QCOMPARE(sent, tags);
    QTRY_VERIFY_WITH_TIMEOUT(rig.ffi->abModel->currentAbTags().contains("c"), 20000);
  }

  // The window's own dialogs behind the card menu: the note dialog starts from the book's note
  // and sends the text as typed; the deletion asks with the alias and closes once the book has
  // removed the peer.
  void cardNoteAndDelete() {
    rig.env->peerDialogs = windowPeerDialogs(rig.env);
    server.clearLog();
    QVERIFY(runCardEntry("123456789", "editNote"));
    QTRY_VERIFY(dialog() && named<QPlainTextEdit>(dialog(), "krAbNote"));
    QPointer<QPlainTextEdit> note = named<QPlainTextEdit>(dialog(), "krAbNote");
    QCOMPARE(note->toPlainText(), QString());
    note->setFocus();
    QTest::keyClicks(note, " by the door ");
    clickOk();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    const QList<LoggedRequest> put = sent("PUT", "/api/ab/peer/update/g-personal");
    QCOMPARE(put.size(), 1);
    QCOMPARE(nlohmann::json::parse(put[0].body), nlohmann::json::parse(R"({"id":"123456789","note":" by the door "})"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.ffi->abModel->getPeerNote("123456789"), QStringLiteral(" by the door "), 20000);

    server.clearLog();
    QVERIFY(runCardEntry("555555555", "delete"));
    QTRY_VERIFY(dialog() && named<QLabel>(dialog(), "krDialogTitle"));
    QCOMPARE(named<QLabel>(dialog(), "krDialogTitle")->text(), QStringLiteral("Delete \"Bare\"?"));
    clickOk();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    const QList<LoggedRequest> del = sent("DELETE", "/api/ab/peer/g-personal");
    QCOMPARE(del.size(), 1);
    QCOMPARE(nlohmann::json::parse(del[0].body), nlohmann::json::parse(R"(["555555555"])"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.ffi->abModel->find("555555555").has_value(), 20000);
  }

  // Renaming a tag from its chip's menu: the check runs on OK (an empty name keeps the dialog
  // with its text and sends nothing); a name typed with blanks reaches the server trimmed.
  void renameTagFromChip() {
    rig.env->peerDialogs = windowPeerDialogs(rig.env);
    auto* panel = named<AddressBook>(ui.window.get(), "AddressBook");
    const auto chip = [&](const QString& name) -> AddressBookTag* {
      if (!panel->tagGrid()) return nullptr;
      for (auto* c : panel->tagGrid()->findChildren<AddressBookTag*>())
        if (c->name() == name && c->isVisible()) return c;
      return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(chip("work"), 20000);
    server.clearLog();
    AddressBookTag* work = chip("work");
    QTest::mouseClick(work, Qt::RightButton, {}, QPoint(10, work->height() / 2));
    QTRY_VERIFY(!openMenus(ui.window.get()).isEmpty());
    QWidget* rename = nullptr;
    for (QWidget* row : openMenus(ui.window.get()).last()->items())
      if (row->property("entryId").toString() == "renameTag") rename = row;
    QVERIFY(rename);
    press(rename);
    QTRY_VERIFY(dialog() && named<QLineEdit>(dialog(), "krRenameField"));
    QPointer<QLineEdit> field = named<QLineEdit>(dialog(), "krRenameField");
    QCOMPARE(field->text(), QStringLiteral("work"));
    field->setText("   ");
    clickOk();
    QPointer<DialogTextField> form = dialog()->findChild<DialogTextField*>();
    QVERIFY(form);
    QTRY_COMPARE(form->errorText().value_or(QString()), QStringLiteral("Can not be empty"));
    QVERIFY(dialog());
    field->setText("  job ");
    clickOk();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(sent("PUT", "/api/ab/tag/rename/g-personal").size(), 1, 20000);
    QCOMPARE(nlohmann::json::parse(sent("PUT", "/api/ab/tag/rename/g-personal")[0].body),
             nlohmann::json::parse(R"({"old":"work","new":"job"})"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.ffi->abModel->currentAbTags().contains("job"), 20000);
    // Back to the seeded name for whatever runs next.
    QVERIFY(waitFor(rig.ffi->abModel->renameTag("job", "work")));
  }

  // Bulk actions reach only peers on screen. With the tabs hidden (all of them, or only the
  // current one) there is no "Select", no selection and no bulk action, whether the selection
  // was made before the tabs went or is forced after: nothing reaches the server or the
  // core. With the tabs shown, the selected peers go.
  void selectionActsOnShownPeers_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("tabs");    // "shown", "allHidden", "currentHidden"
    QTest::addColumn<QString>("select");  // "before" or "after" the tabs change
    QTest::addColumn<QString>("action");  // "delete", "editTag", "addFav"
    QTest::addColumn<bool>("reaches");
    for (const char* when : {"before", "after"}) {
      const QString w = QString::fromLatin1(when);
      QTest::addRow("book, shown, select %s, delete", when) << 3 << "shown" << w << "delete" << true;
      QTest::addRow("book, all hidden, select %s, delete", when) << 3 << "allHidden" << w << "delete" << false;
      // Hidden after the selection: the tab that takes its place starts with none.
      if (w == "before")
        QTest::addRow("book, current hidden, select %s, delete", when) << 3 << "currentHidden" << w << "delete" << false;
      QTest::addRow("book, shown, select %s, edit tags", when) << 3 << "shown" << w << "editTag" << true;
      QTest::addRow("book, all hidden, select %s, edit tags", when) << 3 << "allHidden" << w << "editTag" << false;
      QTest::addRow("recent, shown, select %s, favourites", when) << 0 << "shown" << w << "addFav" << true;
      QTest::addRow("recent, all hidden, select %s, favourites", when) << 0 << "allHidden" << w << "addFav" << false;
      QTest::addRow("recent, all hidden, select %s, delete", when) << 0 << "allHidden" << w << "delete" << false;
    }
  }
  void selectionActsOnShownPeers() {
    QFETCH(int, tab);
    QFETCH(QString, tabs);
    QFETCH(QString, select);
    QFETCH(QString, action);
    QFETCH(bool, reaches);
    models::PeerTabModel& tm = *rig.ffi->peerTabModel;
    rig.loadRecent(R"([{"id":"111222333","platform":"Linux"},{"id":"444555666","platform":"Windows"}])");
    if (tab != 3) waitFor(ui.page->handleTabSelection(tab));
    QTRY_COMPARE_WITH_TIMEOUT(tm.currentTabCachedPeers().size(), 2, 20000);
    rig.onDelete = [](const QString&, std::function<Future<void>()> submit) { (void)submit(); };
    rig.env->peerDialogs.editAbTag = [this](const QStringList&, std::function<Future<void>(QStringList)> ok) {
      rig.dialogs << "editAbTag";
      (void)ok({"work"});
    };
    const auto click = [](QWidget* b) { QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center()); };
    const auto selectAll = [&] {
      QWidget* toggle = ui.page->button("select");
      if (tabs == "shown" || select == "before") {
        QTRY_VERIFY(toggle->isVisible());
        click(toggle);
        QTRY_VERIFY(ui.page->button("selectAll")->isVisible());
        click(ui.page->button("selectAll"));
        QTRY_COMPARE(named<QLabel>(ui.page, "selectionCount")->text(), QStringLiteral("2 Selected"));
      } else {
        // Nothing to select from; what a stale button would do is forced.
        QTRY_VERIFY(!toggle->isVisible());
        tm.setMultiSelectionMode(true);
        tm.selectAll();
      }
    };
    const auto changeTabs = [&] {
      if (tabs == "allHidden" && tm.multiSelectionMode()) {
        // As a user does it with the bar shown: its secondary click opens the tab menu.
        QTest::mousePress(ui.page->multiSelectionBar(), Qt::RightButton, {}, QPoint(200, 16));
        QTRY_VERIFY(attachedMenu(ui.window.get()));
        auto* menu = attachedMenu(ui.window.get())->findChild<PopupMenu*>();
        QVERIFY(menu);
        for (QWidget* row : menu->items()) press(row);
        QTRY_VERIFY(tm.visibleEnabledOrderedIndexs().isEmpty());
        QTest::keyClick(ui.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!attachedMenu(ui.window.get()));
      } else if (tabs == "allHidden") {
        for (int i = 0; i < 5; ++i) tm.setTabVisible(i, false);
      } else if (tabs == "currentHidden") {
        tm.setTabVisible(tab, false);
      }
    };
    if (select == "before") {
      selectAll();
      changeTabs();
    } else {
      changeTabs();
      QTest::qWait(50);
      selectAll();
    }
    CoreJournal journal;
    journal.forget();
    server.clearLog();
    rig.dialogs.clear();
    const QString button = action;
    if (tabs == "shown") {
      QTRY_VERIFY(ui.page->button(button)->isVisible());
      click(ui.page->button(button));
    } else {
      QTRY_VERIFY(tm.selectedPeers().isEmpty());
      QVERIFY(!ui.page->button(button)->isVisible());
      QVERIFY(!ui.page->button("selectAll")->isVisible() || tm.currentTabCachedPeers().isEmpty());
      // Even run by hand, the actions find nothing to act on.
      waitFor(ui.page->deleteSelection());
      waitFor(ui.page->addSelectionToFav());
      ui.page->editSelectionTags();
      ui.page->addSelectionToAb();
    }
    const auto reached = [&] {
      if (action == "delete" && tab == 3) return !sent("DELETE", "/api/ab/peer/g-personal").isEmpty();
      if (action == "editTag") return !sent("PUT", "/api/ab/peer/update/g-personal").isEmpty();
      if (action == "addFav") return !journal.named("main_store_fav").empty();
      return !journal.named("main_remove_peer").empty();
    };
    if (reaches) {
      QTRY_VERIFY_WITH_TIMEOUT(reached(), 20000);
      if (action == "delete") {
        const auto body = nlohmann::json::parse(sent("DELETE", "/api/ab/peer/g-personal")[0].body);
        QCOMPARE(body.size(), 2u);
      }
      QTRY_VERIFY(!tm.multiSelectionMode());
      return;
    }
    QTest::qWait(300);
    QVERIFY(!reached());
    QVERIFY2(server.requests().isEmpty(), qPrintable(server.requests().isEmpty() ? QString() : server.requests()[0].path));
    QVERIFY(journal.named("main_store_fav").empty());
    QVERIFY(journal.named("main_remove_peer").empty());
    QVERIFY(!rig.dialogs.contains("editAbTag") && !rig.dialogs.contains("addPeersToAb"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AddressBookPageTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "tst_address_book_page.moc"
