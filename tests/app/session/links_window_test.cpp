// Links handed over by later starts, into the App running as the host runs it (the
// stand-in core in this process): a link to a peer whose tab is open selects that tab
// and makes no second session, a closed session gives its memory back, and an ID no
// peer can have opens nothing.
#include <malloc.h>

#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "app_in_process.h"
#include "link_forwarder.h"
#include "models/ffi.h"
#include "models/image_model.h"
#include "session/remote_page.h"
#include "standin_control.h"
#include "standin_services.h"
#include "windows/tab_window.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// The host's link source, fed by the test instead of later starts.
class TestLinks : public LinkForwarder {
 public:
  bool taken() const {
    return isSignalConnected(QMetaMethod::fromSignal(&LinkForwarder::linkArrived));
  }
  void handOver(const QStringList& args) { emit linkArrived(args); }
};

}  // namespace

class LinksWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;
  std::unique_ptr<TestLinks> links_;

  AppInstance* start(const QStringList& launchArgs) {
    return test::startInstance(*host_, launchArgs);
  }
  static AppInstance* remoteWindow() { return test::firstInstanceOf(WindowType::RemoteDesktop); }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    standin_reset();
    host_ = std::make_unique<HostServicesImpl>();
    links_ = std::make_unique<TestLinks>();
    host_->setLinkSource(links_.get());
    test::startNewWindowsInProcess(*host_);
  }

  // As a user clicking links again and again.
  void handedOverLinksStayBounded() {
    QVERIFY(start({}));
    // The main window takes links once it has started.
    QVERIFY(QTest::qWaitFor([&] { return links_->taken(); }, 60000));
    auto handOver = [&](const QStringList& args) { links_->handOver(args); };
    auto tabsOf = [&]() -> TabWindow* {
      AppInstance* app = remoteWindow();
      return app && app->shell() ? app->shell()->findChild<TabWindow*>() : nullptr;
    };
    auto pageOf = [&](const QString& peer) -> RemotePage* {
      TabWindow* tabs = tabsOf();
      if (tabs)
        for (const auto& t : tabs->tabs())
          if (t.peerId == peer) return qobject_cast<RemotePage*>(t.page.data());
      return nullptr;
    };
    auto opened = [&](const QString& peer) {
      return QTest::qWaitFor(
          [&] {
            RemotePage* p = pageOf(peer);
            return p && p->ffi().imageModel->framesShown() >= 2;
          },
          60000);
    };
    auto adds = [](const QString& peer) {
      int n = 0;
      for (const auto& c : test::standinJournal())
        n += c["call"] == "session_add_sync" && c["args"][1] == peer.toStdString();
      return n;
    };

    handOver({"--connect", "771000000", "--password", "pw"});
    QVERIFY(opened("771000000"));
    for (int i = 0; i < 20; ++i) handOver({"--connect", "771000000", "--password", "pw"});
    QTest::qWait(300);
    QCOMPARE(tabsOf()->tabs().size(), 1);
    QCOMPARE(adds("771000000"), 1);

    // The core's journal taken and dropped as it goes, so that only the App's memory counts.
    bool closeSeen = false;
    auto drain = [&](const QString& sid) {
      char* text = standin_journal_take();
      for (const auto& e : json::parse(text))
        closeSeen =
            closeSeen || (e["call"] == "session_close" && e["args"][0] == sid.toStdString());
      standin_free(text);
      return closeSeen;
    };
    auto heap = [&] {
      drain({});
      malloc_trim(0);
      const auto m = mallinfo2();
      return int64_t(m.uordblks + m.hblkhd);
    };
    auto openAndClose = [&](int i) {
      const QString peer = QString::number(772000000 + i);
      handOver({"--connect", peer});
      QVERIFY(opened(peer));
      const QString sid = pageOf(peer)->ffi().sessionId.toString(QUuid::WithoutBraces);
      closeSeen = false;
      tabsOf()->closeBy(peer);
      QVERIFY(QTest::qWaitFor([&] { return drain(sid); }, 60000));
      QTest::qWait(700);  // the page goes 500 ms after its tab
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    openAndClose(0);
    const int64_t before = heap();
    for (int i = 1; i <= 8; ++i) openAndClose(i);
    const int64_t grown = heap() - before;
    qInfo() << "heap grew by" << grown << "bytes over 8 closed sessions";
    QVERIFY2(grown < 4 * 1024 * 1024,
             qPrintable(QString("%1 bytes kept by 8 closed sessions").arg(grown)));

    const int windows = int(host_->hub().shells().size());
    handOver({"--file-transfer", QString(3000, '7')});
    QTest::qWait(300);
    QCOMPARE(int(host_->hub().shells().size()), windows);
  }
};

QTEST_MAIN(LinksWindowTest)
#include "links_window_test.moc"
