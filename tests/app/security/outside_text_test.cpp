// Outside text is never read as markup. "<b>x</b>" and an "<img src=…>" come from a peer, the
// core, a plugin catalogue and the account server into every field that shows such text: the
// connection manager and the main window started in this process as the host starts them, a
// file-transfer page's session, the installer page and the address-book page over the stand-in
// core and a loopback account server. Each label must hold the text as it came in plain format,
// and each tooltip must read back as the text; a sweep then finds no label of the window that
// shows the markup in any other format.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "account_server.h"
#include "app_in_process.h"
#include "cm/connection_card.h"
#include "cm/connection_manager.h"
#include "cm/file_log_page.h"
#include "common/dialog_manager.h"
#include "common/overlay.h"
#include "common/plain_text.h"
#include "home/address_book_panel.h"
#include "home/peer_card_menu.h"
#include "home/peer_tab_page.h"
#include "install/install_page.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/file_jobs.h"
#include "models/file_model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "peer_fixture.h"
#include "session_fixture.h"
#include "common/settings_pages.h"
#include "settings/desktop_setting_page.h"
#include "settings/plugin_views.h"
#include "standin_control.h"
#include "standin_services.h"
#include "transfer/file_manager_page.h"
#include "transfer/job_list.h"
#include "windows/desktop_tab_controller.h"

using namespace kestrune;
using namespace kestrune::test;
using nlohmann::json;

namespace {

constexpr int kWait = 30000;

// Markup and a picture reference (to no file: a label that rendered it would show a broken
// picture and none of the text).
const QString kBold = QStringLiteral("<b>x</b>");
const QString kImage = QStringLiteral("<img src=\"/nonexistent/kr-probe.png\">");
// File names hold no "/": the same two kinds of markup without one.
const QString kBoldName = QStringLiteral("<b>bold");
const QString kImageName = QStringLiteral("<img src=kr-probe.png>");

std::string coreDir() {
  char* stats = standin_stats();
  const json j = json::parse(stats);
  standin_free(stats);
  return j["dir"].get<std::string>();
}

// Every label of the process with that object name, newest last.
QList<QLabel*> labelsNamed(const QString& name) {
  QList<QLabel*> out;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* l = qobject_cast<QLabel*>(w); l && l->objectName() == name) out << l;
  return out;
}

// The label's text shows `text` as given: whole, or cut with an ellipsis where it ran out of room.
bool shows(const QLabel* l, const QString& text) {
  QString t = l->text();
  if (t.contains(text)) return true;
  if (!t.contains(QChar(0x2026))) return false;
  t.remove(QChar(0x2026));
  return !t.isEmpty() && text.contains(t.trimmed());
}

// What a tooltip reads as: the toolkit guesses its format the way it does here.
QString tipReads(const QString& tip) {
  QString read = Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
  return read.replace(QChar(0x00A0), QLatin1Char(' '));
}

// No label under the root shows a markup text in any format but plain.
QStringList guessedLabels(const QList<QWidget*>& roots) {
  QStringList out;
  for (QWidget* root : roots)
    if (root)
      for (QLabel* l : root->findChildren<QLabel*>())
        if (l->textFormat() != Qt::PlainText && l->textFormat() != Qt::RichText &&
            (l->text().contains(QLatin1String("<b")) || l->text().contains(QLatin1String("<img"))))
          out << l->objectName() + ": " + l->text();
  return out;
}

json cmClient(int id, const QString& text, bool authorized, bool file) {
  const std::string t = text.toStdString();
  return {{"id", id}, {"authorized", authorized}, {"is_file_transfer", file}, {"is_view_camera", false},
          {"is_terminal", false}, {"port_forward", t}, {"name", t}, {"avatar", ""}, {"peer_id", t},
          {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", true},
          {"recording", false}, {"block_input", false}, {"disconnected", false}, {"from_switch", false},
          {"in_voice_call", false}, {"incoming_voice_call", false}};
}

}  // namespace

class OutsideTextTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;
  AppInstance* cm_ = nullptr;
  AppInstance* main_ = nullptr;
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  QTemporaryDir home_;
  int nextClient_ = 10;

  // What a row left on screen: the labels that must show the text, the tooltips that must read
  // as it, and the windows to sweep.
  struct Shown {
    QList<QPointer<QLabel>> labels;
    QStringList tips;
    QList<QPointer<QWidget>> roots;
  };

  ConnectionManager* cmBody() const {
    auto* page = cm_->shell() ? cm_->shell()->findChild<DesktopServerPage*>() : nullptr;
    return page ? page->body() : nullptr;
  }

  // The connection manager's card of a client not yet accepted: name, ID and the "Port
  // Forward" line, before anyone has looked at the peer.
  Shown connectionCard(const QString& text, const QString& field) {
    const int id = ++nextClient_;
    if (command("cm-add " + cmClient(id, text, false, false).dump()) != "ok") qWarning("cm-add refused");
    ConnectionCard* card = nullptr;
    (void)QTest::qWaitFor([&] {
      for (auto* c : cmBody() ? cmBody()->findChildren<ConnectionCard*>() : QList<ConnectionCard*>())
        if (c->clientId() == id) card = c;
      return card != nullptr;
    }, kWait);
    Shown s;
    if (!card) return s;
    s.roots << cm_->shell();
    if (field == "name") s.labels << card->findChild<QLabel*>("cmName");
    if (field == "id") s.labels << card->findChild<QLabel*>("cmPeerId");
    if (field == "port forward")
      for (QLabel* l : card->findChildren<QLabel*>())
        if (l->text().startsWith("Port Forward: ")) s.labels << l;
    return s;
  }

  // The file log of an accepted file-transfer client: the path of a transfer and of a rename,
  // on the log page over the window's own model.
  Shown fileLog(const QString& text) {
    const int id = ++nextClient_;
    (void)command("cm-add " + cmClient(id, "peer", true, true).dump());
    CmFileModel* model = cm_->globalFFI->cmFileModel;
    // A connection's log exists once its tab was selected.
    model->updateCurrentClientId(id);
    (void)QTest::qWaitFor([&] { return model->log(id) != nullptr; }, kWait);
    (void)command("cm-file-log " + json{{"transfer", json{{"connId", id}, {"id", 1}, {"dataSource", text.toStdString()},
                                                          {"isRemote", true}, {"totalSize", 10}, {"finishedSize", 5}}}}
                                      .dump());
    (void)command("cm-file-log " + json{{"rename", json{{"connId", id}, {"path", text.toStdString()},
                                                        {"newName", text.toStdString()}}}}
                                      .dump());
    // Both lines are in, and the log is the one the page shows.
    (void)QTest::qWaitFor([&] {
      return model->log(id) && model->log(id)->lines.size() == 2 && &model->currentLogs() == &model->log(id)->lines;
    }, kWait);
    auto* page = new FileTransferLogPage(model, {});
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(400, 490);
    page->show();
    QList<QLabel*> paths;
    (void)QTest::qWaitFor([&] { return (paths = page->findChildren<QLabel*>("fileLogPath")).size() == 2; }, kWait);
    Shown s;
    s.roots << page;
    for (QLabel* l : paths) s.labels << l;
    return s;
  }

  std::unique_ptr<FileManagerPage> transferPage(const QString& peer) {
    FileManagerPage::Params p;
    p.id = peer;
    p.key = peer;
    auto page = std::make_unique<FileManagerPage>(standinServices(bridge_.get(), nullptr), p);
    page->resize(1300, 700);
    page->show();
    FileModel* m = page->ffi().fileModel;
    (void)QTest::qWaitFor([&] {
      return !m->localController->directory.get().path.isEmpty() && !m->remoteController->directory.get().path.isEmpty();
    }, kWait);
    return page;
  }

  // A session's message box, title and text from the peer.
  Shown sessionMsgBox(FileManagerPage& page, const QString& text) {
    const std::string sid = page.ffi().sessionId.toString(QUuid::WithoutBraces).toStdString();
    const json box{{"name", "msgbox"}, {"type", "custom-nocancel-info"}, {"title", text.toStdString()},
                   {"text", text.toStdString()}, {"link", ""}};
    standin_emit_session(sid.c_str(), box.dump().c_str());
    QLabel *title = nullptr, *body = nullptr;
    (void)QTest::qWaitFor([&] {
      title = page.findChild<QLabel*>("krMsgBoxTitle");
      body = page.findChild<QLabel*>("krDialogText");
      return title && body;
    }, kWait);
    Shown s;
    s.labels << title << body;
    s.roots << &page;
    return s;
  }

  // Sends the entry of that name from one side to the other once the side lists it; false
  // when it never shows up.
  static bool sendNamed(FileManagerPage& page, bool fromLocal, const QString& name) {
    FileModel& m = *page.ffi().fileModel;
    FileController& from = fromLocal ? *m.localController : *m.remoteController;
    EntryPtr entry;
    (void)QTest::qWaitFor([&] {
      for (const auto& e : from.directory.get().entries)
        if (e->name == name) entry = e;
      return entry != nullptr;
    }, kWait);
    if (!entry) return false;
    from.selectedItems().clear();
    from.selectedItems().add(entry);
    (void)from.sendFiles(from.selectedItems(), (fromLocal ? m.remoteController : m.localController)->directoryData());
    return true;
  }

  // The peer's listing holds names that cannot be received: the toast that says so.
  Shown invalidNameToast(FileManagerPage& page, const QString& text) {
    Shown s;
    if (!sendNamed(page, false, text)) return s;
    QLabel* toast = nullptr;
    (void)QTest::qWaitFor([&] {
      for (QLabel* l : labelsNamed("krToastText"))
        if (l->text().contains(text)) toast = l;
      return toast != nullptr;
    }, kWait);
    s.labels << toast;
    s.roots << &page;
    return s;
  }

  // A job card: its name (cut at the start) with the whole name as its tooltip.
  Shown jobCard(FileManagerPage& page, const QString& name) {
    {
      QFile f(home_.path() + "/" + name);
      f.open(QIODevice::WriteOnly);
      f.write("data");
    }
    (void)page.ffi().fileModel->localController->openDirectory(home_.path());
    Shown s;
    if (!sendNamed(page, true, name)) return s;
    QLabel* label = nullptr;
    (void)QTest::qWaitFor([&] {
      for (QLabel* j : page.jobList()->findChildren<QLabel*>("jobName"))
        if (j->toolTip().contains(name.left(4).toHtmlEscaped()) || j->toolTip().contains(name.left(4))) label = j;
      return label != nullptr;
    }, kWait);
    if (!label) return s;
    s.labels << label;
    s.tips << label->toolTip();
    s.roots << &page;
    return s;
  }

  // The installer's error line with the core's reason.
  Shown installerError(const QString& text) {
    const std::string refusal = json{{"error", json::array({"install", text.toStdString(), nullptr})}}.dump();
    standin_queue_answer("install_install_me", refusal.c_str());
    InstallEnv env;
    env.core = bridge_.get();
    env.translate = [](const QString& k) { return k; };
    env.chooseFolder = [](const QString&) { return Future<std::optional<QString>>::ready(std::nullopt); };
    env.requestClose = [] {};
    env.openUrl = [](const QUrl&) {};
    auto* page = new InstallPageBody(env);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(800, 600);
    page->show();
    page->findChild<QPushButton*>("krInstallAccept")->click();
    auto* error = page->findChild<QLabel*>("krInstallError");
    (void)QTest::qWaitFor([&] { return error->isVisible(); }, kWait);
    Shown s;
    s.labels << error;
    s.roots << page;
    return s;
  }

  // The main window's Plugin tab over a catalogue whose texts carry the markup.
  Shown pluginCard(const QString& text) {
    const std::string t = text.toStdString();
    json catalogue{{"plugins", json::array({json{{"id", "kr.hostile"},
                                                 {"name", t},
                                                 {"version", t},
                                                 {"author", t},
                                                 {"description", t},
                                                 {"source", t},
                                                 {"installed_version", ""},
                                                 {"ui", json::object()}}})}};
    std::ofstream(coreDir() + "/plugins.json") << catalogue.dump();
    if (auto tabs = main_->registry().tryFind<DesktopTabController>())
      for (int i = tabs->length() - 1; i > 0; --i) tabs->remove(i);
    QTest::qWait(0);
    main_->registry().find<MainSettingsTab>()->onAddSetting(SettingsTabKey::plugin);
    DesktopSettingPage* settings = nullptr;
    (void)QTest::qWaitFor([&] {
      settings = main_->shell()->findChild<DesktopSettingPage*>();
      return settings && settings->isVisible();
    }, kWait);
    Shown s;
    if (!settings) return s;
    settings->selectTab(SettingsTabKey::plugin);
    settings::PluginCard* card = nullptr;
    (void)QTest::qWaitFor([&] {
      for (auto* c : settings->findChildren<settings::PluginCard*>())
        if (c->info().meta.id == "kr.hostile" && c->info().meta.name == text) card = c;
      return card != nullptr;
    }, kWait);
    if (!card) return s;
    for (QLabel* l : card->findChildren<QLabel*>())
      if (shows(l, text)) s.labels << l;
    if (s.labels.size() < 4) qWarning() << "the card shows" << s.labels.size() << "of its four texts";
    s.roots << main_->shell();
    return s;
  }

  // Books from the account server: the selector's tooltip and the "Exist in" dialog, on the
  // address-book page logged in to a loopback server whose second book is named by the text.
  std::unique_ptr<AccountServer> server_;
  std::unique_ptr<PeerRig> rig_;
  std::unique_ptr<QWidget> bookWindow_;
  std::unique_ptr<OverlayHost> bookLayer_;
  std::unique_ptr<OverlayDialogManager> bookDialogs_;

  Shown books(const QString& text, const QString& field) {
    bookDialogs_.reset();
    bookLayer_.reset();
    bookWindow_.reset();
    rig_.reset();
    server_ = std::make_unique<AccountServer>();
    const std::string name = text.toStdString();
    auto book = [](const std::string& guid, const std::string& n, const std::string& owner, bool personal) {
      return json{{"guid", guid}, {"name", n}, {"owner", owner}, {"personal", personal}, {"rule", personal ? 3 : 2},
                  {"peers", json::array({json{{"id", "123456789"}}})}, {"tags", json::array()}};
    };
    server_->seed(ServerJson::parse(
        json{{"users", json::array({json{{"name", "alice"}, {"password", "pw"}}})},
             {"books", json::array({book("g-personal", "My address book", "alice", true), book("g-hostile", name, "bob", false)})},
             {"legacy_book", nullptr}}
            .dump()));
    Shown s;
    if (!server_->listen()) return s;
    rig_ = std::make_unique<PeerRig>();
    PeerRig& rig = *rig_;
    rig.start(nullptr, server_->url());
    server_->state()["tokens"][AccountServer::tokenFor("alice")] = "alice";
    waitFor(rig.core.bridge.mainSetLocalOption("access_token", QString::fromStdString(AccountServer::tokenFor("alice"))));
    rig.ffi->userModel->userName.set("alice");
    waitFor(rig.ffi->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    (void)QTest::qWaitFor([&] { return rig.ffi->abModel->addressBookNames().contains(text) && !rig.ffi->abModel->pulling; },
                          kWait);
    waitFor(rig.ffi->abModel->setCurrentName(text));
    (void)QTest::qWaitFor(
        [&] { return rig.ffi->abModel->current()->name() == text && rig.ffi->abModel->current()->initialized; }, kWait);
    bookWindow_ = std::make_unique<QWidget>();
    bookWindow_->resize(1000, 640);
    bookLayer_ = std::make_unique<OverlayHost>(bookWindow_.get());
    DialogEnv e;
    PeerRig* r = &rig;
    e.translate = [r](const QString& key) { return r->env->tr(key); };
    OverlayHost* l = bookLayer_.get();
    e.navigatorOverlay = [l] { return l; };
    bookDialogs_ = std::make_unique<OverlayDialogManager>(e);
    rig.env->dialogs = bookDialogs_.get();
    auto* page = new PeerTabPage(rig.env, bookWindow_.get());
    page->resize(bookWindow_->size());
    bookWindow_->show();
    waitFor(page->handleTabSelection(3));
    s.roots << bookWindow_.get();
    if (field == "book selector") {
      QToolButton* selector = nullptr;
      (void)QTest::qWaitFor([&] { return (selector = bookWindow_->findChild<QToolButton*>("abSelector")) != nullptr; },
                            kWait);
      if (selector) s.tips << selector->toolTip();
      return s;
    }
    const std::optional<Peer> peer = rig.ffi->abModel->find("123456789");
    if (peer)
      for (const PeerMenuItem& i : waitFor(buildPeerCardMenu(rig.env, *peer, 3)))
        if (i.id == "existIn" && i.action) i.action();
    QLabel* names = nullptr;
    (void)QTest::qWaitFor([&] { return (names = bookWindow_->findChild<QLabel*>("existInText")) != nullptr; }, kWait);
    s.labels << names;
    return s;
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    QVERIFY(home_.isValid());
    host_ = std::make_unique<HostServicesImpl>();
    host_->hub().setInstanceStarter([](const QStringList&) { return 0; });
    main_ = startInstance(*host_, {});
    QVERIFY(main_);
    QVERIFY(QTest::qWaitFor([&] { return main_->registry().tryFind<MainSettingsTab>() && host_->hub().isVisible(0); }, 60000));
    cm_ = startInstance(*host_, {"--cm"});
    QVERIFY(cm_);
    QVERIFY(QTest::qWaitFor([&] { return cmBody() != nullptr; }, 60000));
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }

  // Every field that shows outside text, with each kind of markup.
  void fieldsShowTextAsGiven_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    const QStringList fields = {"cm card: name", "cm card: id", "cm card: port forward", "cm file log: path",
                                "session msgbox: title and text", "toast: invalid file name", "job card: name and tooltip",
                                "installer: error line", "plugin card", "book selector: tooltip", "exist in: book names"};
    for (const QString& f : fields)
      for (const QString& t : {kBold, kImage}) QTest::newRow(qPrintable(f + " " + t)) << f << t;
  }
  void fieldsShowTextAsGiven() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    Shown s;
    std::unique_ptr<FileManagerPage> page;
    QString expected = text;
    if (field.startsWith("cm card: ")) {
      s = connectionCard(text, field.mid(9));
    } else if (field == "cm file log: path") {
      s = fileLog(text);
    } else if (field == "session msgbox: title and text") {
      page = transferPage("777777777");
      s = sessionMsgBox(*page, text);
    } else if (field == "toast: invalid file name") {
      // Both names are in the peer's listing (scenarios/777777777.json); the bold one has a "/".
      page = transferPage("777777777");
      s = invalidNameToast(*page, text);
    } else if (field == "job card: name and tooltip") {
      expected = text == kBold ? kBoldName : kImageName;
      page = transferPage("777777777");
      s = jobCard(*page, expected);
    } else if (field == "installer: error line") {
      s = installerError(text);
    } else if (field == "plugin card") {
      s = pluginCard(text);
    } else {
      s = books(text, field.startsWith("book selector") ? "book selector" : "exist in");
    }
    QVERIFY2(!s.labels.isEmpty() || !s.tips.isEmpty(), "the field was not found");
    for (const QPointer<QLabel>& l : s.labels) {
      QVERIFY2(l, "a label went away");
      QCOMPARE(l->textFormat(), Qt::PlainText);
      QVERIFY2(shows(l, expected), qPrintable(l->objectName() + ": " + l->text()));
    }
    for (const QString& tip : s.tips) QVERIFY2(tipReads(tip).contains(expected), qPrintable(tip));
    QList<QWidget*> roots;
    for (const auto& r : s.roots) roots << r.data();
    QCOMPARE(guessedLabels(roots), QStringList());
    for (const auto& r : s.roots)
      if (r && r->testAttribute(Qt::WA_DeleteOnClose)) r->close();
    if (page) {
      (void)page->closePage();
      page.reset();
    }
  }

  // Tooltips read as given, and ordinary texts are left exactly as they were.
  void tooltipsReadAsGiven_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("markup") << kBold;
    QTest::newRow("picture") << kImage;
    QTest::newRow("entity") << QStringLiteral("a &amp; b &lt;");
    QTest::newRow("markup after a line break") << QStringLiteral("line\n<b>x</b>");
    QTest::newRow("plain") << QStringLiteral("Refresh");
    QTest::newRow("empty") << QString();
  }
  void tooltipsReadAsGiven() {
    QFETCH(QString, text);
    const QString tip = plainToolTip(text);
    if (!text.contains('<') && !text.contains('&')) QCOMPARE(tip, text);
    QString read = tipReads(tip);
    QCOMPARE(read.replace(QChar::LineSeparator, '\n').replace(QChar::ParagraphSeparator, '\n'), text);
  }

  // Names read as they are: bidirectional controls, line breaks and other controls become
  // visible marks; everything else stays.
  void visibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("right-to-left override") << QString::fromUtf8("report\u202Etxt.exe") << "report[U+202E]txt.exe";
    QTest::newRow("isolates and marks") << QString::fromUtf8("a\u2066b\u2069\u200Fc") << "a[U+2066]b[U+2069][U+200F]c";
    QTest::newRow("line break and tab") << "two\nlines\tx" << QString::fromUtf8("two\u240Alines\u2409x");
    QTest::newRow("carriage return, delete") << "a\rb\x7f" << QString::fromUtf8("a\u240Db\u2421");
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "a[U+2028]b";
    QTest::newRow("C1 control") << QString(QChar(0x85)) << "[U+0085]";
    QTest::newRow("accents, emoji and joiners kept") << QString::fromUtf8("caf\u00e9 \U0001F469\u200D\U0001F4BB")
                                                     << QString::fromUtf8("caf\u00e9 \U0001F469\u200D\U0001F4BB");
    QTest::newRow("markup kept as text") << kBold << kBold;
  }
  void visibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(visibleName(name), shown);
  }

  // A log line quotes a bounded prefix of outside text, made visible.
  void logQuotes() {
    QCOMPARE(logQuote(QStringLiteral("short\nline")), QString::fromUtf8("short\u240Aline"));
    const QString big(200000, QLatin1Char('x'));
    const QString q = logQuote(big);
    QVERIFY(q.size() < 300);
    QVERIFY(q.startsWith(QString(200, QLatin1Char('x'))));
    QVERIFY(q.endsWith(QStringLiteral("(200000 characters in all)")));
    const std::string bytes(500000, 'y');
    QVERIFY(logQuote(bytes).size() < 300);
    QVERIFY(logQuote(bytes).endsWith(QStringLiteral("(500000 bytes in all)")));
  }
};

QTEST_MAIN(OutsideTextTest)
#include "outside_text_test.moc"
