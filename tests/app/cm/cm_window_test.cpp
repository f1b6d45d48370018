// The connection-manager window started in this process as "kestrune-host --cm" starts it,
// over the stand-in core: "Waiting" with its title bar, a tab per client with its card, the
// selection handler, the unread badge and the side page, and the panel widths.
#include <QtTest>

#include <QLabel>
#include <QPlainTextEdit>
#include <nlohmann/json.hpp>

#include "loaded_waits.h"
#include "app_in_process.h"
#include "cm/connection_card.h"
#include "cm/connection_manager.h"
#include "cm/file_log_page.h"
#include "common/chat_page.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "session_fixture.h"
#include "standin_control.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"

using namespace kestrune;
using nlohmann::json;
using test::command;

namespace {

json client(int id, const std::string& name, bool authorized, bool file = false) {
  return {{"id", id}, {"authorized", authorized}, {"is_file_transfer", file}, {"is_view_camera", false},
          {"is_terminal", false}, {"port_forward", ""}, {"name", name}, {"avatar", ""},
          {"peer_id", std::to_string(100000000 + id)}, {"keyboard", true}, {"clipboard", true}, {"audio", true},
          {"file", true}, {"restart", true}, {"recording", false}, {"block_input", false}, {"disconnected", false},
          {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
}

}  // namespace

class CmWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;
  AppInstance* app_ = nullptr;
  test::Journal journal_;

  DesktopServerPage* page() const {
    return app_->shell() ? app_->shell()->findChild<DesktopServerPage*>() : nullptr;
  }
  ConnectionManager* body() const { return page() ? page()->body() : nullptr; }
  DesktopTabController& tabs() const { return *app_->registry().find<DesktopTabController>(); }
  QWidget* shell() const { return host_->hub().shell(app_->windowId()); }
  Client* clientOf(int id) const {
    for (Client& c : app_->globalFFI->serverModel->clients)
      if (c.id == id) return &c;
    return nullptr;
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    host_ = std::make_unique<HostServicesImpl>();
    app_ = test::startInstance(*host_, {"--cm"});
    QVERIFY(app_);
    QVERIFY(QTest::qWaitFor([&] { return body() && host_->hub().isVisible(app_->windowId()); }, 60000));
  }

  // Nobody connected: the 28 px title bar over the centred "Waiting".
  void waiting() {
    auto* text = body()->findChild<QLabel*>("cmWaitingText");
    QVERIFY(text);
    QCOMPARE(text->text(), QString("Waiting"));
    auto* bar = body()->findChild<QWidget*>("cmTitleBar");
    QVERIFY(bar);
    QCOMPARE(bar->height(), 28);
    QVERIFY(body()->findChild<QWidget*>("cmCloseButton"));
    QCOMPARE(shell()->size(), QSize(300, 490));
  }

  // The client panel and the side page for the window's width.
  void widths_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("side");
    QTest::newRow("no side page") << 300 << 300 << 0;
    QTest::newRow("with side page") << 700 << 300 << 400;
    QTest::newRow("wider than 700") << 720 << 300 << 420;
    QTest::newRow("10 short of 700") << 690 << 290 << 400;
    QTest::newRow("50 short of 700") << 650 << 250 << 400;
    QTest::newRow("60 short of 700") << 640 << 300 << 340;
    QTest::newRow("20 short of 300") << 280 << 280 << 0;
    QTest::newRow("60 short of 300") << 240 << 300 << 0;
  }
  void widths() {
    QFETCH(int, window);
    QFETCH(int, client);
    QFETCH(int, side);
    const auto [c, s] = ConnectionManager::panelWidths(window);
    QCOMPARE(c, client);
    QCOMPARE(s, side);
  }

  // Clients bring the tab shell: a tab per client with its card; a chat line opens the side
  // page; a client that writes while the user types to another gets a badge, and its tab
  // clears it and shows its conversation.
  void clientsAndChat() {
    QCOMPARE(command("cm-add " + client(1, "alice", true).dump()), "ok");
    QCOMPARE(command("cm-add " + client(2, "bob", true).dump()), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(tabs().length(), 2, 20000);
    QTRY_VERIFY(body()->tabShell());
    QVERIFY(!body()->findChild<QLabel*>("cmWaitingText"));
    QCOMPARE(tabs().state().tabs[0].key, QString("1"));
    auto* card = qobject_cast<ConnectionCard*>(tabs().state().tabs[1].page.data());
    QVERIFY(card);
    QCOMPARE(card->clientId(), 2);
    QTRY_COMPARE(body()->tabShell()->strip()->items().size(), 2);
    QCOMPARE(body()->tabShell()->strip()->items()[1].tooltip, QString("2"));

    // Keys that are no number, or no client's, change nothing.
    (void)tabs().jumpTo(1);
    QTRY_COMPARE(tabs().state().selected, 1);
    ChatModel* chat = app_->globalFFI->chatModel;
    const MessageKey before = chat->activeKey;
    body()->onSelected("abc");
    body()->onSelected("99");
    QCOMPARE(chat->activeKey.peerId, before.peerId);
    QCOMPARE(chat->activeKey.connId, before.connId);

    // bob writes: his chat opens beside his card.
    QVERIFY(command("cm-chat 2 hi").rfind("ok", 0) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ChatPage*>(body()->sidePage()), 20000);
    auto* side = qobject_cast<ChatPage*>(body()->sidePage());
    QTRY_COMPARE_WITH_TIMEOUT(shell()->width(), 700, 20000);

    // alice writes while the user types to bob: her badge counts it, bob's tab stays.
    shell()->activateWindow();
    side->input()->setFocus();
    QTRY_VERIFY(side->input()->hasFocus());
    QVERIFY(command("cm-chat 1 hello").rfind("ok", 0) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(clientOf(1)->unreadChatMessageCount->get(), 1, 20000);
    QTRY_COMPARE(body()->tabShell()->strip()->items()[0].unread, 1);
    QCOMPARE(tabs().state().selected, 1);

    // Her tab: the badge goes after the frame, the side page shows her conversation.
    (void)tabs().jumpTo(0);
    QTRY_COMPARE(clientOf(1)->unreadChatMessageCount->get(), 0);
    QTRY_COMPARE(body()->tabShell()->strip()->items()[0].unread, 0);
    QTRY_VERIFY(qobject_cast<ChatPage*>(body()->sidePage()));
    QTRY_COMPARE(chat->activeKey.peerId, QString("100000001"));
    QCOMPARE(chat->activeKey.connId, 1);
    QCOMPARE(shell()->width(), 700);
    QCOMPARE(shell()->windowTitle().startsWith("100000001"), true);
  }

  // A file-transfer client's tab shows its file log beside the card.
  void fileClientSidePage() {
    QCOMPARE(command("cm-add " + client(3, "carol", true, true).dump()), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(tabs().length(), 3, 20000);
    (void)tabs().jumpTo(2);
    QTRY_VERIFY(qobject_cast<FileTransferLogPage*>(body()->sidePage()));
    (void)tabs().jumpTo(0);
    QTRY_VERIFY(qobject_cast<ChatPage*>(body()->sidePage()));
  }

  // However a client's tab becomes selected (a click on it, a jump, the client added again
  // when it logs in by password), its conversation and its file log become the current ones,
  // so a reply typed beside the card goes to the client the card shows.
  void everySelectionFollowsTheTab() {
    CmFileModel* files = app_->globalFFI->cmFileModel;
    ChatModel* chat = app_->globalFFI->chatModel;
    auto current = [&](int id) {
      return files->log(id) && &files->currentLogs() == &files->log(id)->lines && chat->activeKey.connId == id;
    };
    QTRY_COMPARE(tabs().length(), 3);
    QTRY_VERIFY(body()->tabShell());
    // A jump.
    (void)tabs().jumpTo(1);
    QTRY_VERIFY(current(2));
    // A click on the first tab.
    TabStrip* strip = body()->tabShell()->strip();
    QTRY_VERIFY(!strip->tabRect(0).isEmpty());
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(0).center());
    QTRY_VERIFY(current(1));
    QCOMPARE(tabs().state().selected, 0);
    // bob logs in again: his tab is selected, and with it his conversation and log.
    QVERIFY(command("cm-auth 2").rfind("ok", 0) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(tabs().state().selected, 1, 20000);
    QTRY_VERIFY(current(2));
  }
};

QTEST_MAIN(CmWindowTest)
#include "cm_window_test.moc"
