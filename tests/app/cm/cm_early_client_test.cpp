// A client that reaches the connection manager while its window is still starting, as on a
// loaded machine: its tab and card come, the window can be moved and resized (each storing
// its frame), and it shows.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "app_in_process.h"
#include "cm/connection_manager.h"
#include "session_fixture.h"
#include "standin_control.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"

using namespace kestrune;
using nlohmann::json;

class CmEarlyClientTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;

 private slots:
  void clientDuringStartUp() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    host_ = std::make_unique<HostServicesImpl>();
    HostServicesImpl& host = *host_;
    AppInstance* app = test::startInstance(host, {"--cm"});
    QVERIFY(app);
    // At once, before the start-up's first answer from the core is read.
    const json alice = {{"id", 1}, {"authorized", false}, {"is_file_transfer", false}, {"is_view_camera", false},
                        {"is_terminal", false}, {"port_forward", ""}, {"name", "alice"}, {"avatar", ""},
                        {"peer_id", "100000001"}, {"keyboard", true}, {"clipboard", true}, {"audio", true},
                        {"file", true}, {"restart", true}, {"recording", false}, {"block_input", false},
                        {"disconnected", false}, {"from_switch", false}, {"in_voice_call", false},
                        {"incoming_voice_call", false}};
    char* reply = standin_command(("cm-add " + alice.dump()).c_str());
    QCOMPARE(QString(reply), QString("ok"));
    standin_free(reply);

    auto body = [&]() -> ConnectionManager* {
      auto* page = app->shell() ? app->shell()->findChild<DesktopServerPage*>() : nullptr;
      return page ? page->body() : nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(body() && body()->tabShell(), 20000);
    QWidget* window = host.hub().shell(app->windowId());
    QVERIFY(window);
    window->move(window->pos() + QPoint(5, 5));
    window->resize(window->size() + QSize(10, 0));
    QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(app->windowId()), 20000);
    QCOMPARE(app->registry().find<DesktopTabController>()->length(), 1);
  }
};

QTEST_MAIN(CmEarlyClientTest)
#include "cm_early_client_test.moc"
