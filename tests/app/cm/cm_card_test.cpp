// The connection card over the stand-in core in this process: the click guard, what a
// card shows for each kind and state of client, its buttons' calls, a permission switch the
// core refuses, and the file log page.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "loaded_waits.h"
#include "bridge/kestrune_impl.h"
#include "cm/cm_context.h"
#include "cm/connection_card.h"
#include "cm/file_log_page.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/raw_frames.h"
#include "models/server_model.h"
#include "session_fixture.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// An inline picture, so the avatar test's image row needs no download.
const char* kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// The six permissions switched on here are the six tiles that cardTable expects. The state flags
// keep the defaults of Client, and each test sets the ones it needs.
Client makeClient(int id) {
  Client c;
  c.id = id;
  c.name = "alice";
  c.peerId = "123456789";
  c.keyboard = c.clipboard = c.audio = c.file = c.restart = c.recording = true;
  return c;
}

}  // namespace

// The bridge, the models and the card context are built once and shared by the tests, so init()
// has to put back what a test may have changed. A typical test writes a client into the server
// model, builds a card for its id, clicks, and then compares the model and the calls the core
// recorded. A card finds its client by id, so the model must be filled before the card is built.
class CmCardTest : public QObject {
  Q_OBJECT

  BridgeSingletons singletons_;
  // Members are destroyed in reverse order, and the ones below hold raw pointers to those above:
  // the context points to global_, whose services point to the bridge. Keep this order.
  std::unique_ptr<KestruneImpl> bridge_;
  test::Journal journal_;
  std::unique_ptr<FFI> global_;
  std::shared_ptr<CmContext> cx_;
  // The context reads this through a lambda, so a test can change it after the context is built.
  // When true, clicks act at once; otherwise they go through the delayed check.
  bool allowRemote_ = false;
  int minimized_ = 0, closed_ = 0;
  int64_t now_ = 0;

  // Returns the arguments of the calls with this name recorded since the last look. Calls with
  // other names are pulled and dropped as well, so asking for one name also uses up the others:
  // check them in separate steps, with the action in between.
  std::vector<json> calls(const std::string& name) {
    journal_.entries.clear();
    journal_.pull();
    std::vector<json> out;
    for (const auto& e : journal_.entries)
      if (e["call"] == name) out.push_back(e["args"]);
    return out;
  }
  // Clicks a card's button by its label key.
  static QToolButton* buttonOf(ConnectionCard& card, const QString& key) {
    // Matches the "key" property, not the shown text, and gives null when the panel has no such
    // button. Look a button up again after a change, since the card may have built its panel anew.
    for (auto* b : card.panel()->findChildren<QToolButton*>("cmButton"))
      if (b->property("key").toString() == key) return b;
    return nullptr;
  }

 private slots:
  void initTestCase() {
    // The bridge comes first because the services and the models made from them take its raw
    // pointer.
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
    SessionServices services;
    services.bridge = bridge_.get();
    services.getRgba = rawFrameReader(processSymbols());
    global_ = std::make_unique<FFI>(services);
    cx_ = std::make_shared<CmContext>();
    cx_->global = global_.get();
    cx_->allowRemoteCMModification = [this] { return allowRemote_; };
    cx_->minimizeWindow = [this] { ++minimized_; };
    cx_->closeWindow = [this] { ++closed_; };
  }
  void init() {
    standin_reset();
    // No call has an empty name; this look just empties the journal, so a test does not see calls
    // made before it.
    calls("");
    allowRemote_ = false;
    minimized_ = closed_ = 0;
    // clickGuard leaves a clock here that stands still at its click time; later tests must not
    // inherit it.
    cx_->nowMs = nullptr;
    global_->serverModel->clients.clear();
    global_->serverModel->approveMode.clear();
    global_->serverModel->showElevation = false;
  }

  // Unless remote modification is allowed, a click acts 120 ms later and only when the
  // core's last click of the peer lies more than 120 ms before it.
  void clickGuard_data() {
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("coreClickOffset");  // ms relative to the click
    QTest::addColumn<bool>("runs");
    QTest::newRow("allowed acts at once") << true << 0 << true;
    QTest::newRow("core click 50 ms before") << false << -50 << false;
    QTest::newRow("core click 50 ms after") << false << 50 << false;
    // The boundary row: a gap of exactly 120 ms is not more than 120, so the click is dropped,
    // while the 200 ms row passes.
    QTest::newRow("core click 120 ms before") << false << -120 << false;
    QTest::newRow("core click 200 ms before") << false << -200 << true;
  }
  void clickGuard() {
    QFETCH(bool, allowed);
    QFETCH(int, coreClickOffset);
    QFETCH(bool, runs);
    allowRemote_ = allowed;
    const int64_t click = QDateTime::currentMSecsSinceEpoch();
    // The clock stands still at the click, so the offset to the core's click is exact however
    // slowly the test runs. For a click at 1000000 and an offset of -50 the core is told 999950.
    cx_->nowMs = [click] { return click; };
    char line[64];
    std::snprintf(line, sizeof line, "cm-click %lld", static_cast<long long>(click + coreClickOffset));
    char* reply = standin_command(line);
    QCOMPARE(QString(reply), QString("ok"));
    standin_free(reply);
    QElapsedTimer t;
    t.start();
    // -1 means the action has not run. The future completes whether the click is accepted or
    // dropped, so this value is what tells the two apart.
    qint64 ranAfter = -1;
    auto done = checkClickTime(*cx_, 7, [&] { ranAfter = t.elapsed(); });
    if (allowed) {
      QVERIFY(done.isReady());
      QCOMPARE(ranAfter >= 0, true);
      // With remote modification allowed the action has run before checkClickTime returns, and the
      // core is not asked at all.
      QVERIFY(calls("cm_check_click_time").empty());
      return;
    }
    QVERIFY(!done.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(done.isReady(), 20000);
    QCOMPARE(ranAfter >= 0, runs);
    // The wait is measured with a timer of its own, since the context's clock does not move. It
    // was started before the click, so an accepted action cannot show less than the 120 ms.
    if (runs) QVERIFY2(ranAfter >= 120, qPrintable(QString::number(ranAfter)));
    // The core is asked exactly once, with the id given above, also when the click is then
    // dropped.
    QVERIFY(calls("cm_check_click_time") == std::vector<json>{json::array({7})});
  }

  // What a card shows: its lines, tiles and buttons by the client's kind and state.
  void cardTable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("disconnected");
    QTest::addColumn<QString>("approveMode");
    QTest::addColumn<bool>("elevation");
    // The lines between the peer id and the status; empty for a plain remote session.
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("tiles");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("sideButton");
    // The tiles are compared as a list, so this order is part of what is tested.
    const QStringList six{"keyboard", "clipboard", "audio", "file", "restart", "recording"};
    QTest::newRow("waiting") << "remote" << false << false << "" << false << QStringList{} << six
                             << QStringList{"Accept", "Cancel"} << false;
    // Elevation is on here, yet approval by password leaves no way to accept from the card,
    // elevated or not.
    QTest::newRow("waiting, password approval") << "remote" << false << false << "password" << true << QStringList{}
                                                << six << QStringList{"Cancel"} << false;
    QTest::newRow("waiting, elevation offered") << "remote" << false << false << "both" << true << QStringList{} << six
                                                << QStringList{"Accept and Elevate", "Accept", "Cancel"} << false;
    // A waiting client that has gone loses its tiles but keeps both buttons; compare "ended",
    // where an authorized one is left with Close.
    QTest::newRow("waiting, disconnected") << "remote" << false << true << "" << false << QStringList{}
                                           << QStringList{} << QStringList{"Accept", "Cancel"} << false;
    QTest::newRow("connected") << "remote" << true << false << "" << false << QStringList{} << six
                               << QStringList{"Disconnect"} << true;
    QTest::newRow("connected, elevation") << "remote" << true << false << "" << true << QStringList{} << six
                                          << QStringList{"Elevate", "Disconnect"} << true;
    // Elevation is on in this row too, but a camera session gets no Elevate button and has two of
    // the six tiles.
    QTest::newRow("camera") << "camera" << true << false << "" << true << QStringList{"View Camera"}
                            << QStringList{"audio", "recording"} << QStringList{"Disconnect"} << true;
    QTest::newRow("file transfer") << "file" << true << false << "" << false << QStringList{"File Transfer"}
                                   << QStringList{} << QStringList{"Disconnect"} << true;
    // One client can be of two kinds, and each adds its own line.
    QTest::newRow("terminal with a forward") << "terminal+forward" << true << false << "" << false
                                             << QStringList{"Terminal", "Port Forward: 127.0.0.1:22"} << QStringList{}
                                             << QStringList{"Disconnect"} << false;
    QTest::newRow("port forward") << "forward" << true << false << "" << false
                                  << QStringList{"Port Forward: 127.0.0.1:22"} << QStringList{}
                                  << QStringList{"Disconnect"} << false;
    // Its conversation stays reachable (read-only).
    QTest::newRow("ended") << "remote" << true << true << "" << true << QStringList{} << QStringList{}
                           << QStringList{"Close"} << true;
    QTest::newRow("voice call running") << "remote+call" << true << false << "" << false << QStringList{} << six
                                        << QStringList{"Audio input", "Stop voice call", "Disconnect"} << true;
    QTest::newRow("voice call offered") << "remote+ring" << true << false << "" << false << QStringList{} << six
                                        << QStringList{"Accept", "Dismiss", "Disconnect"} << true;
    QTest::newRow("switched sides") << "remote+switch" << true << false << "" << false << QStringList{} << six
                                    << QStringList{"Switch Sides", "Disconnect"} << true;
  }
  void cardTable() {
    QFETCH(QString, kind);
    QFETCH(bool, authorized);
    QFETCH(bool, disconnected);
    QFETCH(QString, approveMode);
    QFETCH(bool, elevation);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, tiles);
    QFETCH(QStringList, buttons);
    QFETCH(bool, sideButton);
    Client c = makeClient(5);
    c.authorized = authorized;
    c.disconnected = disconnected;
    // The kind is read by its start and its end, so "terminal+forward" sets both the terminal flag
    // and the forward, while "remote+call" sets just the running voice call.
    c.isViewCamera = kind == "camera";
    c.isFileTransfer = kind == "file";
    c.isTerminal = kind.startsWith("terminal");
    if (kind.endsWith("forward")) c.portForward = "127.0.0.1:22";
    c.inVoiceCall = kind.endsWith("call");
    c.incomingVoiceCall = kind.endsWith("ring");
    c.fromSwitch = kind.endsWith("switch");
    global_->serverModel->clients = {c};
    global_->serverModel->approveMode = approveMode;
    global_->serverModel->showElevation = elevation;
    // The core says yes in every row, so differences in the elevate buttons come from the client
    // and the model's settings.
    standin_set_answer("cm_can_elevate", "true");
    ConnectionCard card(cx_, 5);
    QStringList lines = card.header()->lines();
    QCOMPARE(lines.takeFirst(), QString("alice"));
    QCOMPARE(lines.takeFirst(), QString("(123456789)"));
    // With the name and the id taken from the front and the status from the back, what remains are
    // the kind lines.
    const QString status = lines.takeLast();
    QCOMPARE(lines, kinds);
    // The request text depends on authorization alone, so it also stands on the card of a waiting
    // client that has disconnected. The other two read zero because the card was built a moment
    // ago.
    if (!authorized)
      QCOMPARE(status, QString("Request access to your device..."));
    else
      QCOMPARE(status, QString(disconnected ? "Disconnected  00:00:00" : "Connected  00:00:00"));
    QStringList shownTiles;
    // A card without tiles may have no board, which counts as an empty list. The cut of 11
    // characters removes "permission_", so "permission_audio" becomes "audio".
    if (card.board())
      for (auto* t : card.board()->findChildren<QToolButton*>()) shownTiles << t->objectName().mid(11);
    QCOMPARE(shownTiles, tiles);
    QCOMPARE(card.buttonLabels(), buttons);
    // The card is not shown in this test, so isVisible() would be false for each child; isHidden()
    // tells whether the button itself was hidden.
    QCOMPARE(!card.header()->sidePageButton()->isHidden(), sideButton);
    standin_clear_answer("cm_can_elevate");
  }

  // The avatar: a data image or a web address; any other scheme, or none, shows the
  // initial ("?" for an empty name).
  void avatars_data() {
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initial");  // empty: the picture
    QTest::newRow("data image") << kPng << "alice" << "";
    QTest::newRow("none") << "" << "alice" << "A";
    QTest::newRow("empty name") << "" << "" << "?";
    QTest::newRow("file scheme") << "file:///etc/hostname" << "bob" << "B";
    QTest::newRow("ftp scheme") << "ftp://example.invalid/a.png" << "carol" << "C";
    QTest::newRow("javascript") << "javascript:alert(1)" << "dave" << "D";
  }
  void avatars() {
    QFETCH(QString, avatar);
    QFETCH(QString, name);
    QFETCH(QString, initial);
    Client c = makeClient(6);
    c.avatar = avatar;
    c.name = name;
    global_->serverModel->clients = {c};
    ConnectionCard card(cx_, 6);
    QWidget* a = card.header()->avatar();
    // The initial's label can be the avatar widget itself or a child of it, and findChild does not
    // look at the widget it is called on, so both places are searched.
    auto* letter = a->objectName() == "krInitialAvatar" ? qobject_cast<QLabel*>(a)
                                                        : a->findChild<QLabel*>("krInitialAvatar");
    if (initial.isEmpty()) {
      QVERIFY(!letter);
      QVERIFY(a->findChild<QWidget*>("krAvatarImage"));
    } else {
      QVERIFY(letter);
      QCOMPARE(letter->text(), initial);
    }
  }

  // The buttons' calls: Accept answers the request and minimises; Disconnect closes; a
  // tile switches its permission; Close of an ended client closes the window once the
  // core has none left.
  void buttonCalls() {
    // Clicks act at once, which lets the checks below follow them without a wait.
    allowRemote_ = true;
    Client c = makeClient(8);
    global_->serverModel->clients = {c};
    {
      // The scope ends this card before the client is marked as disconnected, so the second card
      // alone deals with that state.
      ConnectionCard card(cx_, 8);
      buttonOf(card, "Accept")->click();
      QVERIFY(calls("cm_login_res") == std::vector<json>{json::array({8, true})});
      QCOMPARE(minimized_, 1);
      QVERIFY(global_->serverModel->clients[0].authorized);
      // The card followed the server model: connected now.
      QCOMPARE(card.buttonLabels(), QStringList{"Disconnect"});
      // Fetched after Accept, because the accepted client's card has a newly built panel.
      auto* tile = card.board()->findChild<QToolButton*>("permission_clipboard");
      tile->click();
      // The permission starts switched on, so the click asks the core for false.
      QVERIFY(calls("cm_switch_permission") == std::vector<json>{json::array({8, "clipboard", false})});
      QVERIFY(!global_->serverModel->clients[0].clipboard);
      // Looked up again: a changed permission rebuilds the panel, and the pointer from before the
      // click may be stale.
      QCOMPARE(card.board()->findChild<QToolButton*>("permission_clipboard")->property("on").toBool(), false);
      buttonOf(card, "Disconnect")->click();
      QVERIFY(calls("cm_close_connection") == std::vector<json>{json::array({8})});
    }
    // Written without a changed signal; the new card reads the state when it is built.
    global_->serverModel->clients[0].disconnected = true;
    ConnectionCard ended(cx_, 8);
    buttonOf(ended, "Close")->click();
    // The window closes after the core has answered that no client is left, so this has to wait.
    QTRY_COMPARE(closed_, 1);
    QVERIFY(calls("cm_remove_disconnected_connection") == std::vector<json>{json::array({8})});
  }

  // The server model changes for much that a card does not show (a new one-time password,
  // the connection status); the buttons stay, so a press held across such a change still
  // clicks. A change the card shows builds the panel again, and the release on the new
  // button clicks nothing.
  void pressHeldAcrossAChange_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("buttons");
    const QStringList both{"Accept", "Cancel"};
    QTest::newRow("one-time password") << "password" << true << both;
    QTest::newRow("connection status") << "status" << true << both;
    QTest::newRow("verification method") << "method" << true << both;
    QTest::newRow("nothing") << "" << true << both;
    QTest::newRow("approval by password") << "approve" << false << QStringList{"Cancel"};
    // The labels come out the same as before, so they cannot show that the panel was rebuilt; the
    // comparison of the button pointers does.
    QTest::newRow("a permission") << "permission" << false << both;
  }
  void pressHeldAcrossAChange() {
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QFETCH(QStringList, buttons);
    allowRemote_ = true;
    models::ServerModel& m = *global_->serverModel;
    m.clients = {makeClient(4)};
    ConnectionCard card(cx_, 4);
    card.resize(300, 420);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // A rebuild may delete the button, and QPointer then turns null where a plain pointer would
    // dangle.
    QPointer<QToolButton> accept = buttonOf(card, "Accept");
    QVERIFY(accept);
    // Kept in the card's coordinates and taken before the press, since the button may be gone by
    // the time of the release.
    const QPoint at = accept->mapTo(&card, accept->rect().center());
    QTest::mousePress(accept, Qt::LeftButton);
    QVERIFY(accept->isDown());
    if (change == "password") m.serverPasswd.set("fresh-one");
    if (change == "status") m.connectStatus = 1;
    if (change == "method") m.rawVerificationMethod = "use-temporary-password";
    if (change == "approve") m.approveMode = "password";
    if (change == "permission") m.clients[0].clipboard = false;
    // Plain fields do not announce their change, so one signal is sent here for whichever was set.
    // In the "nothing" row it is sent with no change behind it.
    emit m.changed();
    QCOMPARE(buttonOf(card, "Accept") == accept.data(), kept);
    QCOMPARE(card.buttonLabels(), buttons);
    // The tile must follow the model in each row, also where the panel was kept; the permission
    // row is the one that switches the clipboard off.
    QCOMPARE(card.board()->findChild<QToolButton*>("permission_clipboard")->property("on").toBool(),
             change != "permission");
    // The pointer's release goes to what is under it once the card is laid out again.
    QCoreApplication::processEvents();
    QWidget* under = card.childAt(at);
    QVERIFY(under);
    QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFrom(&card, at));
    if (kept) {
      QVERIFY(calls("cm_login_res") == std::vector<json>{json::array({4, true})});
      QCOMPARE(minimized_, 1);
      // The accepted client's card is built again inside the click: the button it runs in
      // goes only after its release handler is done.
      QCOMPARE(card.buttonLabels(), QStringList{"Disconnect"});
      QVERIFY(accept);
      // The wait turns the event loop, where the old button is deleted, and the QPointer then
      // reads null.
      QTRY_VERIFY(!accept);
    } else {
      QVERIFY(calls("cm_login_res").empty());
    }
  }

  // A switch the core refuses: the tile shows the state read back from the core.
  void refusedPermissionSwitch() {
    allowRemote_ = true;
    // The client is added to the core and not straight to the model, because the refused switch
    // reads the list back from there. The keyboard permission is on, and that is the state the
    // tile must return to.
    char* r = standin_command(R"(cm-add {"id":9,"authorized":true,"is_file_transfer":false,"is_view_camera":false,)"
                              R"("port_forward":"","name":"erin","peer_id":"555","keyboard":true,"clipboard":true,)"
                              R"("audio":true,"file":true,"restart":true,"recording":true,"block_input":false,)"
                              R"("disconnected":false,"from_switch":false,"in_voice_call":false,)"
                              R"("incoming_voice_call":false})");
    standin_free(r);
    auto read = global_->serverModel->updateClientState();
    QTRY_VERIFY(read.isReady());
    QCOMPARE(global_->serverModel->clients.size(), 1);
    ConnectionCard card(cx_, 9);
    // Arms an error for the next switch call, so it has to come before the click.
    r = standin_command(R"(once cm_switch_permission {"error":[1,"refused",null]})");
    standin_free(r);
    card.board()->findChild<QToolButton*>("permission_keyboard")->click();
    // Switched at once, then the core's state again.
    QCOMPARE(global_->serverModel->clients[0].keyboard, false);
    // The list is replaced when the core's answer arrives, so its size is checked before the first
    // client is read.
    QTRY_VERIFY(global_->serverModel->clients.size() == 1 && global_->serverModel->clients[0].keyboard);
    // The tile is searched for again on each try, since the panel may be rebuilt while waiting.
    QTRY_COMPARE(card.board()->findChild<QToolButton*>("permission_keyboard")->property("on").toBool(), true);
  }

  // The log page: "No transfers in progress", then a card per line with its mark, sizes,
  // speed, status and progress.
  void fileLogPage() {
    Client c = makeClient(3);
    c.isFileTransfer = true;
    global_->serverModel->clients = {c};
    CmFileModel& log = *global_->cmFileModel;
    log.updateCurrentClientId(3);
    FileTransferLogPage page(&log, {});
    // Compares addresses, not contents: the current log has to be client 3's own list, or lines
    // added to it later would not show on this page. The switch may take effect after the call,
    // hence the wait.
    QTRY_VERIFY(&log.currentLogs() == &log.log(3)->lines);
    QTRY_COMPARE(page.cardTexts(), QList<QStringList>{QStringList{"No transfers in progress"}});
    // The event carries its data as JSON text under the name of the action. 512 of 2048 bytes
    // gives 25%, and 2048 bytes is shown as 2.00 KB; isRemote makes it "Send".
    log.onFileTransferLog({{"transfer", json{{"connId", 3}, {"id", 1}, {"dataSource", "/doc.txt"}, {"isRemote", true},
                                              {"totalSize", 2048}, {"finishedSize", 512}}
                                             .dump()}});
    log.onFileTransferLog({{"rename", json{{"connId", 3}, {"path", "/a"}, {"newName", "b"}}.dump()}});
    // Without isRemote the line reads "Receive". The error takes the place of the sizes, speed and
    // progress, and its own text is not among the card's texts.
    log.onFileTransferLog(
        {{"transfer", json{{"connId", 3}, {"id", 2}, {"dataSource", "/big.iso"}, {"error", "disk full"}}.dump()}});
    // Read without a wait, so the page must have added the three cards while the log took the
    // events, in their order of arrival.
    const QList<QStringList> cards = page.cardTexts();
    QCOMPARE(cards.size(), 3);
    QCOMPARE(cards[0], (QStringList{"Send", "/doc.txt", "Total 2.00 KB", "Speed 0.00 B/s", "25%"}));
    QCOMPARE(cards[1], (QStringList{"Rename", "/a -> b"}));
    QCOMPARE(cards[2], (QStringList{"Receive", "/big.iso", "Error"}));
  }
};

// Cards are widgets and need a QApplication, which this main provides.
QTEST_MAIN(CmCardTest)
#include "cm_card_test.moc"
