// A file-transfer page's session against the stand-in core in this process: real folders on
// both sides (a temporary home here, the peer's tree under the core's store folder), the
// core's job engine copying between them, and the page's own dialogs.
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_platform.h"
#include "bridge/kestrune_wire.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/file_jobs.h"
#include "session_fixture.h"
#include "standin_services.h"
#include "text_sweep.h"
#include "transfer/file_manager_page.h"
#include "transfer/file_manager_view.h"
#include "transfer/job_list.h"
#include "transfer/transfer_dialogs.h"

using namespace kestrune;
using nlohmann::json;

namespace {

constexpr int kWait = 60000;

void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

EntryPtr find(FileController& c, const QString& name) {
  for (const auto& e : c.directory.get().entries)
    if (e->name == name) return e;
  return nullptr;
}

QByteArray pattern(int size, char seed) {
  QByteArray b(size, 0);
  for (int i = 0; i < size; ++i) b[i] = char(seed + i * 31 + (i >> 9));
  return b;
}

}  // namespace

class TransferPageTest : public QObject {
  Q_OBJECT

  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  QTemporaryDir home_;
  test::Journal journal_;

  // Pages kept for the rows of a table, one per peer.
  std::map<QString, std::unique_ptr<FileManagerPage>> kept_;
  int folders_ = 0;

  // home: the local side is brought to the test's home folder (each side opens where the
  // last session with the peer left it).
  std::unique_ptr<FileManagerPage> open(const QString& peer, bool home = true) {
    FileManagerPage::Params p;
    p.id = peer;
    p.key = peer;
    auto page = std::make_unique<FileManagerPage>(test::standinServices(bridge_.get(), nullptr), p);
    page->resize(1300, 700);
    page->show();
    FileModel* m = page->ffi().fileModel;
    bool ready = QTest::qWaitFor([&] {
      return !m->localController->directory.get().path.isEmpty() &&
             !m->remoteController->directory.get().path.isEmpty();
    }, kWait);
    if (ready && home && m->localController->directory.get().path != home_.path()) {
      (void)m->localController->openDirectory(home_.path());
      ready = QTest::qWaitFor([&] { return m->localController->directory.get().path == home_.path(); }, kWait);
    }
    if (!ready) qWarning("the page did not list both sides");
    return page;
  }

  static QString sid(FileManagerPage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces); }

  static QString tree(const QString& peer) {
    char* stats = standin_stats();
    const json j = json::parse(stats);
    standin_free(stats);
    return QString::fromStdString(j["dir"].get<std::string>()) + "/peers/" + peer + "/fs";
  }

  static QWidget* topDialog(FileManagerPage& page) {
    const QStringList tags = page.dialogs().dialogManager().tags();
    return tags.isEmpty() ? nullptr : page.dialogs().dialogManager().entryOf(tags.last());
  }
  static QWidget* waitDialog(FileManagerPage& page, const char* name) {
    QWidget* found = nullptr;
    (void)QTest::qWaitFor([&] {
      QWidget* d = topDialog(page);
      found = d && d->findChild<QWidget*>(name) ? d : nullptr;
      return found != nullptr;
    }, kWait);
    return found;
  }
  static QString titleOf(QWidget* dialog) {
    auto* l = dialog ? dialog->findChild<QLabel*>("dialogTitle") : nullptr;
    return l ? l->text() : QString();
  }
  static void press(QWidget* dialog, const char* button) {
    auto* b = dialog ? dialog->findChild<QPushButton*>(button) : nullptr;
    QVERIFY2(b, button);
    b->click();
  }

  // Waits until the side lists an entry of that name.
  static EntryPtr waitEntry(FileController& c, const QString& name) {
    EntryPtr e;
    QElapsedTimer t;
    t.start();
    qint64 asked = -1000;
    (void)QTest::qWaitFor([&] {
      e = find(c, name);
      // The side is read again now and then until the entry shows up.
      if (!e && t.elapsed() - asked > 500) {
        asked = t.elapsed();
        (void)c.refresh();
      }
      return e != nullptr;
    }, kWait);
    return e;
  }

  std::vector<json> calls(FileManagerPage& page, const std::string& name) { return journal_.of(sid(page), name); }

  // The core answers in order: once a later call is answered, the answers before it and
  // what they started have been handled.
  void drain() {
    for (int i = 0; i < 2; ++i) {
      auto f = bridge_->mainGetOption("drain");
      (void)QTest::qWaitFor([&] { return f.isReady(); }, kWait);
      QCoreApplication::processEvents();
    }
  }

  FileManagerPage& kept(const QString& peer) {
    auto& page = kept_[peer];
    if (!page) page = open(peer);
    return *page;
  }

  // A folder of its own for one row of a table, listed on that side: a.txt, B.txt and dir.
  QString freshFolder(FileManagerPage& page, bool remote, QString* onDisk) {
    FileController& c = remote ? *page.ffi().fileModel->remoteController : *page.ffi().fileModel->localController;
    const QString name = QString("row%1").arg(++folders_);
    const QString path = remote ? "/home/demo/" + name : home_.path() + "/" + name;
    *onDisk = remote ? tree(page.peerId()) + path : path;
    writeFile(*onDisk + "/a.txt", "a");
    writeFile(*onDisk + "/B.txt", "b");
    QDir().mkpath(*onDisk + "/dir");
    (void)c.openDirectory(path);
    if (!QTest::qWaitFor([&] { return c.directory.get().path == path && c.directory.get().entries.size() == 3; }, kWait))
      qWarning("the row's folder is not listed");
    return path;
  }

  // The positions in the shown list of the side's selected entries, in order.
  static QList<int> selectedPositions(FileManagerView* v) {
    QList<int> out;
    const QList<EntryPtr> shown = v->shownEntries();
    for (const auto& e : v->controller().selectedItems().items.items()) out << int(shown.indexOf(e));
    std::sort(out.begin(), out.end());
    return out;
  }

  // A left click on the row at that position of the list, with the keys held.
  static void clickRow(FileManagerView* v, int position, Qt::KeyboardModifiers mods = {}) {
    const QRect r = v->list()->visualRect(v->model()->index(position));
    QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, mods, r.center());
  }

  static bool allDone(FileManagerPage& page, int n) {
    const auto& rows = page.ffi().fileModel->jobController->jobTable.rows;
    if (rows.size() < n) return false;
    for (const auto& r : rows)
      if (r.state != JobState::done && r.state != JobState::error) return false;
    return true;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KR_STANDIN_SCENARIO_DIR"))
      qputenv("KR_STANDIN_SCENARIO_DIR", KESTRUNE_SOURCE_DIR "/tests/app/transfer/scenarios");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }
  void init() {
    journal_.pull();
    journal_.entries.clear();
  }
  void cleanupTestCase() {
    for (auto& [_, page] : kept_) {
      auto closed = page->closePage();
      (void)QTest::qWaitFor([&] { return closed.isReady(); }, kWait);
    }
    kept_.clear();
  }

  // Listing reads: a second read of a path fails at once, an unanswered one after 2 s, and a
  // listing with an entry short of a key is no answer at all.
  void pendingReads() {
    auto page = open("123456789");
    FileFetcher* f = page->ffi().fileModel->fileFetcher;
    auto first = f->fetchDirectory("/no/such/folder", false, false);
    QVERIFY(QTest::qWaitFor([&] { return f->isPending("/no/such/folder"); }, kWait));
    auto second = f->registerReadTask("/no/such/folder");
    QVERIFY(second.hasError());
    QCOMPARE(QString::fromStdString(second.errorText()), QString("Failed to registerReadTask, already have same read job"));
    QVERIFY(QTest::qWaitFor([&] { return first.isReady(); }, kWait));
    QCOMPARE(QString::fromStdString(first.errorText()), QString("Failed to read dir, timeout"));

    auto third = f->registerReadTask("/odd");
    const std::string bad = json{{"name", "file_dir"}, {"is_local", "false"},
                                 {"value", R"({"id":0,"path":"/odd","entries":[{"entry_type":4,"modified_time":0,"name":"x"}]})"}}
                                .dump();
    QCOMPARE(standin_emit_session(sid(*page).toUtf8().constData(), bad.c_str()), 1);
    QVERIFY(QTest::qWaitFor([&] { return third.isReady(); }, kWait));
    QCOMPARE(QString::fromStdString(third.errorText()), QString("Failed to read dir, timeout"));
  }

  // An error that comes before the page's first frame stays in sight: no "Connecting..."
  // goes over it.
  void earlyErrorStaysInSight() {
    FileManagerPage::Params p;
    p.id = "999999999";  // offline: the core answers with "Connection Error"
    p.key = p.id;
    auto page = std::make_unique<FileManagerPage>(test::standinServices(bridge_.get(), nullptr), p);
    page->resize(1300, 700);
    OverlayDialogManager& dm = page->dialogs().dialogManager();
    QVERIFY(QTest::qWaitFor([&] { return page->dialogs().msgBoxShown(); }, kWait));
    const QStringList before = dm.tags();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QTest::qWait(100);  // the first frame's tasks
    QCOMPARE(dm.tags(), before);
    QVERIFY(dm.entryOf(before.last())->isVisible());
    QVERIFY(before.last().contains("Connection Error"));
  }

  // A Windows peer: "/" is its drive list, "/C:" reads C:\, and the parent of C:\ is the list.
  void windowsNavigation() {
    auto page = open("555555555");
    FileController& r = *page->ffi().fileModel->remoteController;
    QVERIFY(QTest::qWaitFor([&] { return r.options.get().isWindows; }, kWait));
    QCOMPARE(r.history.items().value(0), QString());  // the first navigation records an empty item
    (void)r.openDirectory("/");
    QVERIFY(QTest::qWaitFor([&] { return r.directory.get().path == "/"; }, kWait));
    QStringList drives;
    for (const auto& e : r.directory.get().entries) drives << e->name + (e->isDrive() ? "*" : "");
    QCOMPARE(drives, QStringList({"C:*", "D:*"}));
    // The breadcrumb shows only "This PC" there.
    QCOMPARE(page->remoteView()->breadCrumbItems().size(), 1);
    QCOMPARE(page->remoteView()->breadCrumbItems()[0].second, QString("/"));
    (void)r.openDirectory("/C:");
    QVERIFY(QTest::qWaitFor([&] { return r.directory.get().path == "C:\\"; }, kWait));
    QVERIFY(find(r, "Users"));
    (void)r.goToParentDirectory();
    QVERIFY(QTest::qWaitFor([&] { return r.directory.get().path == "/"; }, kWait));
    // Back over what navigation recorded: C:\, then the drive list, then the empty first item.
    while (!r.history.isEmpty()) (void)r.goBack();
    QVERIFY(r.history.isEmpty());
  }

  // Deleting a folder of three files asks once per file with a counter; ticking the box
  // removes the rest without asking.
  void deleteAsksPerFile() {
    const QString t = tree("123456789");
    for (const char* dir : {"del1", "del2"})
      for (int i = 0; i < 3; ++i) writeFile(QString("%1/home/demo/%2/f%3.txt").arg(t, dir).arg(i), "x");
    auto page = open("123456789");
    FileController& r = *page->ffi().fileModel->remoteController;
    for (const char* dir : {"del1", "del2"}) {
      const bool all = QByteArray(dir) == "del2";
      EntryPtr e = waitEntry(r, dir);
      QVERIFY(e);
      r.selectedItems().clear();
      r.selectedItems().add(e);
      auto done = r.removeAction(r.selectedItems());
      QStringList titles;
      for (int i = 0; i < (all ? 1 : 3); ++i) {
        QWidget* d = waitDialog(*page, "removeDialog");
        QVERIFY(d);
        titles << titleOf(d);
        if (all) d->findChild<QCheckBox*>("applyToAll")->setChecked(true);
        press(d, "OK");
        QVERIFY(QTest::qWaitFor([&] { return topDialog(*page) != d; }, kWait));
      }
      QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, kWait));
      QVERIFY2(!QFileInfo::exists(t + "/home/demo/" + dir), dir);
      if (all) {
        QCOMPARE(titles, QStringList({"Not an empty directory (1/3)"}));
      } else {
        QCOMPARE(titles, QStringList({"Not an empty directory (1/3)", "Not an empty directory (2/3)",
                                      "Not an empty directory (3/3)"}));
      }
    }
    QCOMPARE(int(calls(*page, "session_remove_file").size()), 6);
  }

  // Three questions at once: OK with the box ticked answers all; Cancel with it cancels all.
  void overwriteQueue() {
    const QString t = tree("123456789");
    for (int i = 0; i < 3; ++i) {
      writeFile(QString("%1/ow/f%2.txt").arg(home_.path()).arg(i), "new " + QByteArray::number(i));
      writeFile(QString("%1/home/demo/f%2.txt").arg(t).arg(i), "old");
      writeFile(QString("%1/cx/g%2.txt").arg(home_.path()).arg(i), "local");
      writeFile(QString("%1/home/demo/g%2.txt").arg(t).arg(i), "peer");
    }
    auto page = open("123456789");
    FileController& l = *page->ffi().fileModel->localController;
    for (const char* dir : {"ow", "cx"}) {
      const bool ok = QByteArray(dir) == "ow";
      (void)l.openDirectory(home_.path() + "/" + dir);
      QVERIFY(QTest::qWaitFor([&] { return l.directory.get().entries.size() == 3; }, kWait));
      l.selectedItems().selectAll(l.directory.get().entries);
      const int before = int(page->ffi().fileModel->jobController->jobTable.rows.size());
      (void)l.sendFiles(l.selectedItems(), page->ffi().fileModel->remoteController->directoryData());
      QWidget* d = waitDialog(*page, "overwriteDialog");
      QVERIFY(d);
      // "Apply to all" answers the questions queued behind the open one: the queue forgets it
      // once it runs empty, so the answer waits for the other two to come in.
      QVERIFY(QTest::qWaitFor([&] { return page->ffi().fileModel->evtLoop->pending() == 2; }, kWait));
      d->findChild<QCheckBox*>("applyToAll")->setChecked(true);
      press(d, ok ? "OK" : "Cancel");
      QVERIFY(QTest::qWaitFor([&] { return allDone(*page, before + 3); }, kWait));
      // No second question was asked.
      QVERIFY(!topDialog(*page) || !topDialog(*page)->findChild<QWidget*>("overwriteDialog"));
      for (int i = 0; i < 3; ++i) {
        if (ok)
          QCOMPARE(readFile(QString("%1/home/demo/f%2.txt").arg(t).arg(i)), "new " + QByteArray::number(i));
        else
          QCOMPARE(readFile(QString("%1/home/demo/g%2.txt").arg(t).arg(i)), QByteArray("peer"));
      }
    }
    QCOMPARE(int(calls(*page, "session_cancel_job").size()), 3);
    QCOMPARE(int(calls(*page, "session_set_confirm_override_file").size()), 3);
  }

  // An overwrite answer the core refuses ends that job with the refusal and stops it in the
  // core; the next conflict is asked again and its job ends too.
  void refusedOverwriteAnswer() {
    const QString t = tree("123456789");
    for (int i = 0; i < 2; ++i) {
      writeFile(QString("%1/rf/r%2.txt").arg(home_.path()).arg(i), "new");
      writeFile(QString("%1/home/demo/r%2.txt").arg(t).arg(i), "old");
    }
    auto page = open("123456789");
    FileModel* m = page->ffi().fileModel;
    FileController& l = *m->localController;
    (void)l.openDirectory(home_.path() + "/rf");
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().entries.size() == 2; }, kWait));
    const auto& rows = m->jobController->jobTable.rows;
    const int before = int(rows.size());
    QCOMPARE(standin_queue_answer("session_set_confirm_override_file", R"({"error":[1,"the peer refused","none"]})"), 0);
    for (int i = 0; i < 2; ++i) {
      l.selectedItems().clear();
      l.selectedItems().add(find(l, QString("r%1.txt").arg(i)));
      (void)l.sendFiles(l.selectedItems(), m->remoteController->directoryData());
      QWidget* d = waitDialog(*page, "overwriteDialog");
      QVERIFY2(d, qPrintable(QString("question %1, job %2 in state %3: %4").arg(i + 1).arg(rows.last().id)
                                 .arg(int(rows.last().state)).arg(rows.last().errorText)));
      press(d, "OK");
      QVERIFY(QTest::qWaitFor([&] { return topDialog(*page) != d; }, kWait));
      if (i == 0) {
        QVERIFY(QTest::qWaitFor([&] { return rows.size() > before && rows[before].state == JobState::error; }, kWait));
        QVERIFY2(rows[before].errorText.contains("the peer refused"), qPrintable(rows[before].errorText));
      }
    }
    QVERIFY(QTest::qWaitFor([&] { return allDone(*page, before + 2); }, kWait));
    QCOMPARE(rows[before].state, JobState::error);
    QCOMPARE(rows[before + 1].state, JobState::done);
    QCOMPARE(readFile(t + "/home/demo/r0.txt"), QByteArray("old"));
    QCOMPARE(readFile(t + "/home/demo/r1.txt"), QByteArray("new"));
    // The refused job was stopped in the core: it leaves no part file behind.
    bool cancelled = false;
    for (const auto& c : calls(*page, "session_cancel_job")) cancelled |= c["args"][1].get<int>() == rows[before].id;
    QVERIFY(cancelled);
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(t + "/home/demo/r0.txt.part"); }, kWait));
  }

  // Names that would not stay one name in the target folder are never sent.
  void badNamesAreRefused() {
    writeFile(home_.path() + "/bad/C:x", "colon");
    writeFile(home_.path() + "/bad/fine.txt", "fine");
    auto page = open("666666666");
    FileModel* m = page->ffi().fileModel;
    FileController& r = *m->remoteController;
    QStringList refused;
    connect(&r, &FileController::namesRefused, this, [&](const QStringList& n) { refused << n; });
    for (const QString& name : {QString(".."), QString("a/b"), QString("a") + QChar(0) + "b", QString(".")}) {
      EntryPtr e = waitEntry(r, name);
      QVERIFY2(e, qPrintable(name));
      r.selectedItems().clear();
      r.selectedItems().add(e);
      (void)r.sendFiles(r.selectedItems(), m->localController->directoryData());
    }
    QCOMPARE(refused.size(), 4);
    QVERIFY(calls(*page, "session_send_files").empty());
    page->closePage();
    page.reset();

    // To a Windows peer "C:x" is no name; beside it a good one goes on.
    auto win = open("555555555");
    FileController& l = *win->ffi().fileModel->localController;
    connect(&l, &FileController::namesRefused, this, [&](const QStringList& n) { refused << n; });
    (void)l.openDirectory(home_.path() + "/bad");
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().entries.size() == 2; }, kWait));
    l.selectedItems().selectAll(l.directory.get().entries);
    (void)l.sendFiles(l.selectedItems(), win->ffi().fileModel->remoteController->directoryData());
    QVERIFY(refused.contains("C:x"));
    std::vector<json> sent;
    QVERIFY(QTest::qWaitFor([&] { return !(sent = calls(*win, "session_send_files")).empty(); }, kWait));
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(sent[0]["args"][2].get<std::string>(), (home_.path() + "/bad/fine.txt").toStdString());

    // An empty folder whose path leads out of the sent folder is not made on the other side.
    QDir(home_.path()).mkpath("tree/sub");
    (void)l.openDirectory(home_.path() + "/tree");
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().entries.size() == 1; }, kWait));
    const json scripted = json::array({json{{"id", 0}, {"path", (home_.path() + "/tree/sub/../../x").toStdString()},
                                            {"entries", json::array()}},
                                       json{{"id", 0}, {"path", (home_.path() + "/tree/sub").toStdString()},
                                            {"entries", json::array()}}});
    standin_queue_answer("session_read_local_empty_dirs_recursive_sync", json(scripted.dump()).dump().c_str());
    l.selectedItems().selectAll(l.directory.get().entries);
    auto sending = l.sendFiles(l.selectedItems(), win->ffi().fileModel->remoteController->directoryData());
    QVERIFY(QTest::qWaitFor([&] { return sending.isReady(); }, kWait));
    std::vector<std::string> made;
    for (const auto& c : calls(*win, "session_create_dir")) made.push_back(c["args"][2]);
    QCOMPARE(int(made.size()), 1);
    QVERIFY2(QString::fromStdString(made[0]).endsWith("\\demo\\sub"), made[0].c_str());
    QVERIFY(refused.contains(home_.path() + "/tree/sub/../../x"));
  }

  // The magnifier of either pane opens the search field, typing filters the list as one
  // types, and the same button, now Clear, empties the filter: the page lives through it.
  void searchAndClear() {
    writeFile(home_.path() + "/report-here.txt", "r");
    writeFile(home_.path() + "/other-here.txt", "o");
    writeFile(tree("123456789") + "/home/demo/report-there.txt", "r");
    writeFile(tree("123456789") + "/home/demo/other-there.txt", "o");
    auto page = open("123456789");
    for (FileManagerView* v : {page->localView(), page->remoteView()}) {
      QVERIFY(waitEntry(v->controller(), v->isLocal() ? "report-here.txt" : "report-there.txt"));
      const int all = int(v->controller().directory.get().entries.size());
      QVERIFY(all > 1);
      auto* button = v->findChild<SmallIconButton*>("searchButton");
      QVERIFY(button);
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(v->locationStatus.get(), LocationStatus::fileSearchBar);
      QVERIFY(v->locationField()->isVisible());
      QCOMPARE(button->toolTip(), QString("Clear"));
      QTest::keyClicks(v->locationField(), "report");
      QCOMPARE(v->searchText.get(), QString("report"));
      QStringList shown;
      for (const auto& e : v->model()->rows()) shown << e->name;
      QCOMPARE(shown, QStringList({v->isLocal() ? "report-here.txt" : "report-there.txt"}));
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(v->locationStatus.get(), LocationStatus::bread);
      QCOMPARE(v->searchText.get(), QString());
      QCOMPARE(int(v->model()->rows().size()), all);
      QCOMPARE(button->toolTip(), QString("Search"));
    }
  }

  // Files dropped from the system on the remote pane are sent into its folder; on the local
  // pane they are not.
  void osDrop() {
    writeFile(home_.path() + "/drop/d1.txt", "dropped");
    QDir(home_.path()).mkpath("drop/folder");
    auto page = open("123456789");
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(home_.path() + "/drop/d1.txt"), QUrl::fromLocalFile(home_.path() + "/drop/folder")});
    for (FileManagerView* pane : {page->localView(), page->remoteView()}) {
      QWidget* area = pane->parentWidget();
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(area, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(area, &drop);
    }
    std::vector<json> sent;
    QVERIFY(QTest::qWaitFor([&] { return (sent = calls(*page, "session_send_files")).size() >= 2; }, kWait));
    QCOMPARE(int(sent.size()), 2);
    QCOMPARE(sent[0]["args"][3].get<std::string>(), std::string("/home/demo/d1.txt"));
    QCOMPARE(sent[0]["args"][6].get<bool>(), false);  // from here to the peer
    // A dropped folder goes as one entry of kind 4, size 0.
    const auto& rows = page->ffi().fileModel->jobController->jobTable.rows;
    QCOMPARE(rows.last().totalSize, int64_t(0));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(tree("123456789") + "/home/demo/d1.txt"); }, kWait));
  }

  // A session closed midway leaves no file under the target's name; the next session with the
  // peer offers the job again and Resume completes it byte for byte.
  void cutOffAndResume() {
    const QByteArray data = pattern(8 << 20, 7);
    writeFile(home_.path() + "/big/blob.bin", data);
    const QString target = tree("123456789") + "/home/demo/blob.bin";
    QFile::remove(target);
    auto page = open("123456789");
    FileController& l = *page->ffi().fileModel->localController;
    (void)l.openDirectory(home_.path() + "/big");
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().entries.size() == 1; }, kWait));
    l.selectedItems().selectAll(l.directory.get().entries);
    (void)l.sendFiles(l.selectedItems(), page->ffi().fileModel->remoteController->directoryData());
    auto& rows = page->ffi().fileModel->jobController->jobTable.rows;
    QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty() && rows.last().finishedSize > 0; }, kWait));
    auto closed = page->closePage();
    QVERIFY(QTest::qWaitFor([&] { return closed.isReady(); }, kWait));
    page.reset();
    if (QFileInfo::exists(target)) QSKIP("the copy finished before the session closed");
    // The partial file is the job's own: "<name>.<8 hex digits>.part" beside the target.
    const QDir folder = QFileInfo(target).dir();
    const auto partials = [&] { return folder.entryList({"blob.bin.????????.part"}, QDir::Files | QDir::Hidden); };
    QCOMPARE(partials().size(), 1);

    auto again = open("123456789");
    auto& table = again->ffi().fileModel->jobController->jobTable.rows;
    QVERIFY(QTest::qWaitFor([&] { return !table.isEmpty() && table.last().state == JobState::paused; }, kWait));
    // The card offers Resume.
    QVERIFY(QTest::qWaitFor([&] { return again->jobList()->findChild<QWidget*>("resumeButton") != nullptr; }, kWait));
    again->jobList()->findChild<QToolButton*>("resumeButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return table.last().state == JobState::done; }, kWait));
    QCOMPARE(readFile(target), data);
    QVERIFY(partials().isEmpty());
    QCOMPARE(int(calls(*again, "session_resume_job").size()), 1);
  }

  // A source that cannot be read ends its job with an error card; a link out of the peer's
  // tree is refused the same way.
  void unreadableSources() {
    QDir(home_.path()).mkpath("loop");
    const QString loop = home_.path() + "/loop/self";
    QFile::remove(loop);
    QVERIFY(::symlink(loop.toUtf8().constData(), loop.toUtf8().constData()) == 0);
    const QString t = tree("123456789");
    QFile::remove(t + "/home/demo/out");
    QVERIFY(::symlink("/etc/hostname", (t + "/home/demo/out").toUtf8().constData()) == 0);
    auto page = open("123456789");
    FileModel* m = page->ffi().fileModel;
    SelectedItems local(true), remote(false);
    auto e = std::make_shared<Entry>();
    e->name = "self";
    e->path = loop;
    local.add(e);
    (void)m->localController->sendFiles(local, m->remoteController->directoryData());
    EntryPtr out = waitEntry(*m->remoteController, "out");
    QVERIFY(out);
    remote.add(out);
    (void)m->remoteController->sendFiles(remote, m->localController->directoryData());
    auto& rows = m->jobController->jobTable.rows;
    QVERIFY(QTest::qWaitFor([&] { return allDone(*page, 2); }, kWait));
    QCOMPARE(rows[rows.size() - 2].state, JobState::error);
    QCOMPARE(rows.last().state, JobState::error);
    QVERIFY(rows.last().errorText.contains("outside"));
    QVERIFY(!QFileInfo::exists(m->localController->directory.get().path + "/out"));
    QVERIFY(QTest::qWaitFor([&] {
      for (auto* l : page->jobList()->findChildren<QLabel*>("jobStatus"))
        if (l->text().startsWith("Error")) return true;
      return false;
    }, kWait));
  }

  // The names the rename and new-folder dialogs take, as a user types them into the real
  // dialogs over real folders on both sides: refused names keep the dialog with their error,
  // nothing is asked of the core for them; accepted ones are made.
  void nameRules_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("what");   // "file" or "dir": renamed through the entry's menu; "new": Create Folder
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");  // shown under the field; empty: none
    QTest::addColumn<bool>("stays");     // the dialog is still open after OK
    QTest::addColumn<QString>("made");   // the name that then exists in the folder; empty: nothing changes
    const QString peer = "123456789", win = "555555555";
    QTest::newRow("rename to a name the folder has") << peer << true << "file" << "B.txt" << "Already exists" << true << "";
    QTest::newRow("rename to it in other letter case") << peer << true << "file" << "b.txt" << "" << false << "b.txt";
    QTest::newRow("rename to its own name") << peer << true << "file" << "a.txt" << "" << false << "";
    QTest::newRow("rename to nothing") << peer << true << "file" << "" << "" << false << "";
    QTest::newRow("rename a file to a path") << peer << true << "file" << "x/y" << "Invalid file name" << true << "";
    QTest::newRow("rename a folder to ..") << peer << true << "dir" << ".." << "Invalid folder name" << true << "";
    QTest::newRow("rename a local file") << peer << false << "file" << "c.txt" << "" << false << "c.txt";
    QTest::newRow("rename a local file to a name it has") << peer << false << "file" << "dir" << "Already exists" << true << "";
    QTest::newRow("new folder ..") << peer << true << "new" << ".." << "Invalid folder name" << true << "";
    QTest::newRow("new folder .") << peer << true << "new" << "." << "Invalid folder name" << true << "";
    QTest::newRow("new folder x/y") << peer << true << "new" << "x/y" << "Invalid folder name" << true << "";
    QTest::newRow("new folder without a name") << peer << true << "new" << "" << "" << true << "";
    QTest::newRow("new folder") << peer << true << "new" << "fresh" << "" << false << "fresh";
    QTest::newRow("new local folder x/y") << peer << false << "new" << "x/y" << "Invalid folder name" << true << "";
    QTest::newRow("new local folder") << peer << false << "new" << "fresh" << "" << false << "fresh";
    QTest::newRow("new folder a:b on a Windows peer") << win << true << "new" << "a:b" << "Invalid folder name" << true << "";
  }
  void nameRules() {
    QFETCH(QString, peer);
    QFETCH(bool, remote);
    QFETCH(QString, what);
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(bool, stays);
    QFETCH(QString, made);
    FileManagerPage& page = kept(peer);
    FileManagerView* v = remote ? page.remoteView() : page.localView();
    FileController& c = v->controller();
    QString onDisk;
    if (peer == "555555555")
      QVERIFY(QTest::qWaitFor([&] { return !c.directory.get().entries.isEmpty(); }, kWait));
    else
      freshFolder(page, remote, &onDisk);
    journal_.pull();
    journal_.entries.clear();
    if (what == "new") {
      auto* button = v->findChild<SmallIconButton*>("newFolderButton");
      QVERIFY(button);
      QTest::mouseClick(button, Qt::LeftButton);
    } else {
      EntryPtr e = find(c, what == "dir" ? "dir" : "a.txt");
      QVERIFY(e);
      v->openContextMenu(e, v->mapToGlobal(QPoint(40, 200)));
      QMenu* menu = v->lastMenu();
      QVERIFY(menu);
      QCOMPARE(menu->actions().size(), 1);
      QCOMPARE(menu->actions()[0]->text(), QString("Rename"));
      menu->actions()[0]->trigger();
      menu->close();
    }
    QPointer<QWidget> d = waitDialog(page, "fieldDialog");
    QVERIFY(d);
    auto* field = d->findChild<QLineEdit*>("nameField");
    auto* err = d->findChild<QLabel*>("fieldError");
    QVERIFY(field && err);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, typed);
    press(d, "OK");
    QTest::qWait(50);
    if (stays) {
      QVERIFY(d);
      QCOMPARE(topDialog(page), d);
      QCOMPARE(err->isVisible(), !error.isEmpty());
      if (!error.isEmpty()) QCOMPARE(err->text(), error);
      // Typing again takes the error away.
      QTest::keyClick(field, Qt::Key_End);
      QTest::keyClicks(field, "z");
      QVERIFY(!err->isVisible());
      press(d, "Cancel");
    }
    QVERIFY(QTest::qWaitFor([&] { return !d || !d->isVisible() || topDialog(page) != d.data(); }, kWait));
    if (!made.isEmpty()) {
      QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(onDisk + "/" + made); }, kWait), qPrintable(onDisk + "/" + made));
      if (what != "new") QVERIFY(!QFileInfo::exists(onDisk + "/a.txt"));
      // The listing follows the core's answer.
      QVERIFY(waitEntry(c, made));
    } else {
      drain();
      QVERIFY(calls(page, "session_rename_file").empty());
      QVERIFY(calls(page, "session_create_dir").empty());
      if (!onDisk.isEmpty()) QCOMPARE(QDir(onDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
    }
  }

  // The entry's menu offers Rename only for a peer of 1.3.0 or later, and never for a drive.
  void renameMenuGate() {
    auto old = open("129000129");
    FileManagerView* v = old->remoteView();
    QVERIFY(QTest::qWaitFor([&] { return !v->controller().directory.get().entries.isEmpty(); }, kWait));
    QMenu* before = v->lastMenu();
    v->openContextMenu(v->controller().directory.get().entries.first(), QPoint(10, 10));
    QCOMPARE(v->lastMenu(), before);
    auto win = open("555555555");
    FileController& r = *win->ffi().fileModel->remoteController;
    (void)r.openDirectory("/");
    QVERIFY(QTest::qWaitFor([&] { return r.directory.get().path == "/" && !r.directory.get().entries.isEmpty(); }, kWait));
    before = win->remoteView()->lastMenu();
    win->remoteView()->openContextMenu(r.directory.get().entries.first(), QPoint(10, 10));
    QCOMPARE(win->remoteView()->lastMenu(), before);
  }

  // Clicks on the list as the hand makes them: a plain click selects one entry, Ctrl adds or
  // takes one away, Shift spans from the selected entries to the clicked one, and Ctrl wins
  // over Shift.
  void listClicks_data() {
    QTest::addColumn<QString>("clicks");  // positions; "c" after one: Ctrl held, "s": Shift
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("a click selects one") << "2" << QList<int>{2};
    QTest::newRow("another click selects that one alone") << "2 5" << QList<int>{5};
    QTest::newRow("Ctrl adds") << "2 5c" << QList<int>{2, 5};
    QTest::newRow("Ctrl on a selected one takes it away") << "2 5c 2c" << QList<int>{5};
    QTest::newRow("Shift with nothing selected") << "4s" << QList<int>{4};
    QTest::newRow("Shift spans the selected and the clicked") << "2 7c 4s" << QList<int>{2, 3, 4, 5, 6, 7};
    QTest::newRow("Shift upwards") << "6 1s" << QList<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("Shift after Shift starts from the selection") << "3 5s 8s" << QList<int>{3, 4, 5, 6, 7, 8};
    QTest::newRow("Ctrl wins over Shift") << "2 6cs" << QList<int>{2, 6};
  }
  void listClicks() {
    QFETCH(QString, clicks);
    QFETCH(QList<int>, selected);
    for (int i = 0; i < 10; ++i) writeFile(QString("%1/clicks/f%2.txt").arg(home_.path()).arg(i), "c");
    FileManagerPage& page = kept("123456789");
    FileManagerView* v = page.localView();
    FileController& c = v->controller();
    if (c.directory.get().path != home_.path() + "/clicks") {
      (void)c.openDirectory(home_.path() + "/clicks");
      QVERIFY(QTest::qWaitFor([&] { return c.directory.get().entries.size() == 10; }, kWait));
    }
    c.selectedItems().clear();
    // Clicks on one entry never pair into a double click here.
    QCOMPARE(standin_set_answer("get_double_click_time", "0"), 0);
    for (const QString& click : clicks.split(' ')) {
      Qt::KeyboardModifiers mods;
      if (click.contains('c')) mods |= Qt::ControlModifier;
      if (click.contains('s')) mods |= Qt::ShiftModifier;
      clickRow(v, QString(click).remove('c').remove('s').toInt(), mods);
    }
    standin_clear_answer("get_double_click_time");
    QCOMPARE(selectedPositions(v), selected);
    QCOMPARE(c.directory.get().path, home_.path() + "/clicks");
  }

  // Two clicks on a folder within the double-click time open it; on two entries they select
  // the second; the Delete and Send buttons follow whether the selection holds a file.
  void doubleClickAndTools() {
    writeFile(home_.path() + "/dbl/inner/x.txt", "x");
    writeFile(home_.path() + "/dbl/y.txt", "y");
    FileManagerPage& page = kept("123456789");
    FileManagerView* v = page.localView();
    FileController& c = v->controller();
    (void)c.openDirectory(home_.path() + "/dbl");
    QVERIFY(QTest::qWaitFor([&] { return c.directory.get().entries.size() == 2; }, kWait));
    c.selectedItems().clear();
    QTest::qWait(600);  // no click of an earlier test pairs with the first one here
    QVERIFY(!v->deleteButton()->isEnabled() && !v->sendButton()->isEnabled());
    clickRow(v, 0);
    clickRow(v, 1);
    QCOMPARE(selectedPositions(v), QList<int>{1});
    QVERIFY(v->deleteButton()->isEnabled() && v->sendButton()->isEnabled());
    clickRow(v, 0);
    clickRow(v, 0);
    QVERIFY(QTest::qWaitFor([&] { return c.directory.get().path == home_.path() + "/dbl/inner"; }, kWait));
    QVERIFY(c.selectedItems().items.isEmpty());
    QVERIFY(!v->deleteButton()->isEnabled());
  }

  // The More menu: Show Hidden Files lists the hidden entries (and hides them again),
  // Select All selects every entry, Unselect All none.
  void moreMenu() {
    writeFile(home_.path() + "/more/.hidden", "h");
    writeFile(home_.path() + "/more/shown.txt", "s");
    writeFile(home_.path() + "/more/other.txt", "o");
    FileManagerPage& page = kept("123456789");
    FileManagerView* v = page.localView();
    FileController& c = v->controller();
    (void)c.openDirectory(home_.path() + "/more");
    QVERIFY(QTest::qWaitFor([&] { return c.directory.get().path == home_.path() + "/more"; }, kWait));
    auto menuAction = [&](const QString& text) -> QAction* {
      auto* more = v->findChild<SmallIconButton*>("moreButton");
      if (!more) return nullptr;
      QTest::mouseClick(more, Qt::LeftButton);
      QMenu* m = v->lastMenu();
      if (!m || m->objectName() != "moreMenu") return nullptr;
      for (QAction* a : m->actions())
        if (a->text() == text) return a;
      return nullptr;
    };
    const bool hiddenAtStart = c.options.get().showHidden;
    for (bool show : {!hiddenAtStart, hiddenAtStart}) {
      QAction* hidden = menuAction("Show Hidden Files");
      QVERIFY(hidden && hidden->isCheckable());
      QCOMPARE(hidden->isChecked(), !show);
      hidden->trigger();
      QVERIFY(QTest::qWaitFor([&] { return bool(find(c, ".hidden")) == show; }, kWait));
      QCOMPARE(c.options.get().showHidden, show);
    }
    QAction* all = menuAction("Select All");
    QVERIFY(all);
    all->trigger();
    QCOMPARE(int(c.selectedItems().items.size()), int(c.directory.get().entries.size()));
    QAction* none = menuAction("Unselect All");
    QVERIFY(none);
    none->trigger();
    QVERIFY(c.selectedItems().items.isEmpty());
  }

  // The drop-down of a Windows side's location bar offers "This PC" and the peer's drives,
  // and opens what is chosen; a POSIX side's offers "/" alone.
  void driveDropDown() {
    auto page = open("555555555");
    FileManagerView* v = page->remoteView();
    QVERIFY(QTest::qWaitFor([&] { return v->controller().options.get().isWindows; }, kWait));
    auto* drop = v->findChild<SmallIconButton*>("breadDropDown");
    QVERIFY(drop);
    QMenu* before = v->lastMenu();
    QTest::mouseClick(drop, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return v->lastMenu() != before && v->lastMenu()->objectName() == "breadMenu"; }, kWait));
    QStringList items;
    QAction* d = nullptr;
    for (QAction* a : v->lastMenu()->actions()) {
      items << (a->isSeparator() ? "-" : a->text());
      if (a->text() == "D:") d = a;
    }
    QCOMPARE(items, QStringList({"This PC", "-", "C:", "D:", "-"}));
    // The "Waiting" box of the remote read is gone again.
    QVERIFY(QTest::qWaitFor([&] { return page->dialogs().dialogManager().tags().isEmpty(); }, kWait));
    d->trigger();
    QVERIFY(QTest::qWaitFor([&] { return v->controller().directory.get().path == "D:\\"; }, kWait));
    // The local (POSIX) side: "/" and its divider.
    FileManagerView* l = page->localView();
    before = l->lastMenu();
    QTest::mouseClick(l->findChild<SmallIconButton*>("breadDropDown"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return l->lastMenu() != before; }, kWait));
    items.clear();
    for (QAction* a : l->lastMenu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(items, QStringList({"/", "-"}));
    l->lastMenu()->close();
  }

  // The folders and the hidden-items switch a session ends with are stored as the peer's
  // options and are where the next window of the peer opens.
  void lastFoldersReadBack() {
    const QString peer = "132000132";
    QDir().mkpath(home_.path() + "/last/here");
    QDir().mkpath(tree(peer) + "/home/demo/last/there");
    {
      auto page = open(peer);
      FileController& l = *page->ffi().fileModel->localController;
      FileController& r = *page->ffi().fileModel->remoteController;
      (void)l.openDirectory(home_.path() + "/last/here");
      (void)r.openDirectory("/home/demo/last/there");
      QVERIFY(QTest::qWaitFor([&] { return l.directory.get().path == home_.path() + "/last/here" &&
                                           r.directory.get().path == "/home/demo/last/there"; }, kWait));
      const bool hidden = r.options.get().showHidden;
      (void)r.toggleShowHidden();
      QVERIFY(QTest::qWaitFor([&] { return r.options.get().showHidden != hidden; }, kWait));
      if (!r.options.get().showHidden) {
        (void)r.toggleShowHidden();
        QVERIFY(QTest::qWaitFor([&] { return r.options.get().showHidden; }, kWait));
      }
      if (l.options.get().showHidden) (void)l.toggleShowHidden();
      auto closed = page->closePage();
      QVERIFY(QTest::qWaitFor([&] { return closed.isReady(); }, kWait));
    }
    const struct {
      const char* key;
      QString value;
    } stored[] = {{"local_dir", home_.path() + "/last/here"}, {"remote_dir", "/home/demo/last/there"},
                  {"local_show_hidden", ""}, {"remote_show_hidden", "Y"}};
    for (const auto& [key, value] : stored) {
      auto f = bridge_->mainGetPeerOption(peer, key);
      QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
      QCOMPARE(f.get(), value);
    }
    auto again = open(peer, false);
    FileController& l = *again->ffi().fileModel->localController;
    FileController& r = *again->ffi().fileModel->remoteController;
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().path == home_.path() + "/last/here" &&
                                         r.directory.get().path == "/home/demo/last/there"; }, kWait));
    QVERIFY(r.options.get().showHidden);
    QVERIFY(!l.options.get().showHidden);
  }

  // A job card's Delete takes its card away and cancels the job in the core, whatever the
  // job's state; only a running transfer shows a progress bar, and none offers Resume.
  void jobCardDelete_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("running") << "running";
    QTest::newRow("finished") << "finished";
    QTest::newRow("failed") << "failed";
  }
  void jobCardDelete() {
    QFETCH(QString, state);
    const QString dir = home_.path() + "/card-" + state;
    QDir().mkpath(dir);
    if (state == "running") writeFile(dir + "/big.bin", pattern(8 << 20, 3));
    if (state == "finished") writeFile(dir + "/small.txt", "small");
    if (state == "failed") {
      QFile::remove(dir + "/loop");
      QVERIFY(::symlink((dir + "/loop").toUtf8().constData(), (dir + "/loop").toUtf8().constData()) == 0);
    }
    FileManagerPage& page = kept("123456789");
    FileModel* m = page.ffi().fileModel;
    FileController& l = *m->localController;
    (void)l.openDirectory(dir);
    QVERIFY(QTest::qWaitFor([&] { return l.directory.get().path == dir && l.directory.get().entries.size() == 1; }, kWait));
    l.selectedItems().selectAll(l.directory.get().entries);
    (void)l.sendFiles(l.selectedItems(), m->remoteController->directoryData());
    const auto& rows = m->jobController->jobTable.rows;
    const int id = rows.last().id;
    QVERIFY(QTest::qWaitFor([&] {
      const JobProgress& j = rows.last();
      if (state == "running") return j.state == JobState::inProgress && j.finishedSize > 0;
      return j.state == (state == "finished" ? JobState::done : JobState::error);
    }, kWait));
    QWidget* card = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      card = page.jobList()->findChild<QWidget*>(QString("jobCard%1").arg(id));
      // The list is drawn again a turn after the job's state changed.
      return card && bool(card->findChild<QWidget*>("jobProgress")) == (state == "running");
    }, kWait));
    QCOMPARE(bool(card->findChild<QWidget*>("jobProgress")), state == "running");
    QVERIFY(!card->findChild<QWidget*>("resumeButton"));
    const int before = int(rows.size());
    auto* del = card->findChild<SmallIconButton*>("deleteJobButton");
    QVERIFY(del);
    QTest::mouseClick(del, Qt::LeftButton);
    QCOMPARE(int(rows.size()), before - 1);
    QVERIFY(m->jobController->getJob(id) < 0);
    QVERIFY(QTest::qWaitFor([&] { return !page.jobList()->findChild<QWidget*>(QString("jobCard%1").arg(id)); }, kWait));
    std::vector<json> cancels;
    QVERIFY(QTest::qWaitFor([&] { return !(cancels = calls(page, "session_cancel_job")).empty(); }, kWait));
    QCOMPARE(cancels.back()["args"][1].get<int>(), id);
    if (state == "running") {
      // Stopped: neither the file nor its part stays on the peer.
      const QString target = tree("123456789") + "/home/demo/big.bin";
      QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(target + ".part"); }, kWait));
      QVERIFY(!QFileInfo::exists(target));
    }
  }

  // A delete job's card says where it stands: "Finished" for a removed file, "Cancel" for
  // one kept, and for a removed folder "Finished" with its count of files.
  void deleteCardState_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");  // the card's status line begins with it
    QTest::newRow("file removed") << "file" << "OK" << "Finished";
    QTest::newRow("file kept") << "file" << "Cancel" << "Cancel";
    QTest::newRow("folder removed") << "dir" << "OK" << "Finished 2/2 files";
  }
  void deleteCardState() {
    QFETCH(QString, what);
    QFETCH(QString, answer);
    QFETCH(QString, status);
    FileManagerPage& page = kept("123456789");
    FileModel* m = page.ffi().fileModel;
    FileController& r = *m->remoteController;
    QString onDisk;
    freshFolder(page, true, &onDisk);
    writeFile(onDisk + "/dir/one.txt", "1");
    writeFile(onDisk + "/dir/two.txt", "2");
    EntryPtr e = find(r, what == "dir" ? "dir" : "a.txt");
    QVERIFY(e);
    r.selectedItems().clear();
    r.selectedItems().add(e);
    auto done = r.removeAction(r.selectedItems());
    for (int i = 0; i < (what == "dir" && answer == "OK" ? 2 : 1); ++i) {
      QWidget* d = waitDialog(page, "removeDialog");
      QVERIFY(d);
      press(d, qPrintable(answer));
      QVERIFY(QTest::qWaitFor([&] { return topDialog(page) != d; }, kWait));
    }
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, kWait));
    const int id = m->jobController->jobTable.rows.last().id;
    QString shown = "no card";
    const bool says = QTest::qWaitFor([&] {
      QWidget* card = page.jobList()->findChild<QWidget*>(QString("jobCard%1").arg(id));
      auto* line = card ? card->findChild<QLabel*>("jobStatus") : nullptr;
      if (line) shown = line->text();
      return line && shown.startsWith(status);
    }, kWait);
    QVERIFY2(says, qPrintable("the card says: " + shown));
    QCOMPARE(QFileInfo::exists(onDisk + (what == "dir" ? "/dir" : "/a.txt")), answer != "OK");
  }

  // Empty folders below a folder received from the peer are made here only for a peer of
  // 1.3.3 or later.
  void emptyFoldersByPeerVersion_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("made");
    QTest::newRow("1.3.2") << "132000132" << false;
    QTest::newRow("1.3.3") << "133000133" << true;
  }
  void emptyFoldersByPeerVersion() {
    QFETCH(QString, peer);
    QFETCH(bool, made);
    const QString name = "withempty-" + peer;
    writeFile(tree(peer) + "/home/demo/" + name + "/full/x.txt", "x");
    QDir().mkpath(tree(peer) + "/home/demo/" + name + "/void");
    auto page = open(peer);
    FileModel* m = page->ffi().fileModel;
    FileController& r = *m->remoteController;
    // The side opens where the last session left it, a moment after the page: until it is
    // at the peer's home, it is asked there again.
    EntryPtr e;
    QElapsedTimer t;
    t.start();
    qint64 lastAsk = -1000;
    QVERIFY(QTest::qWaitFor([&] {
      if (t.elapsed() - lastAsk > 500) {
        lastAsk = t.elapsed();
        (void)r.openDirectory("/home/demo");
      }
      return r.directory.get().path == "/home/demo" && (e = find(r, name));
    }, kWait));
    r.selectedItems().clear();
    r.selectedItems().add(e);
    auto sent = r.sendFiles(r.selectedItems(), m->localController->directoryData());
    QVERIFY(QTest::qWaitFor([&] { return sent.isReady() && allDone(*page, 1); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(home_.path() + "/" + name + "/full/x.txt"); }, kWait));
    drain();
    bool asked = false;
    for (const auto& c : calls(*page, "session_create_dir"))
      asked |= QString::fromStdString(c["args"][2].get<std::string>()) == home_.path() + "/" + name + "/void";
    QCOMPARE(asked, made);
    if (made) QVERIFY(QTest::qWaitFor([&] { return QFileInfo(home_.path() + "/" + name + "/void").isDir(); }, kWait));
  }

  // Under the pseudo-locale every text of the page went through translation.
  void textsTranslated() {
    auto set = bridge_->mainSetLocalOption("lang", "xx");
    QVERIFY(QTest::qWaitFor([&] { return set.isReady(); }, kWait));
    QVERIFY2(!set.hasError(), set.errorText().c_str());
    QCOMPARE(translatedKey(*bridge_, "Send"), QString("[[Send]]"));
    auto page = open("555555555");
    page->localView()->showNewFolderDialog();
    QVERIFY(waitDialog(*page, "fieldDialog"));
    // File names, paths, sizes, dates and the peer id are data, not texts.
    QStringList data;
    FileModel* m = page->ffi().fileModel;
    for (FileController* c : {m->localController, m->remoteController}) {
      for (const auto& e : c->directory.get().entries) data << e->name;
      for (const QString& part : PathUtil::split(c->directory.get().path, c->options.get().isWindows)) data << part;
    }
    QStringList left;
    for (const auto& [where, text] : visibleTexts(page.get())) {
      QString t = text;
      t.remove(QRegularExpression(R"(\d+(\.\d+)? (B|KB|MB|GB))"));
      for (const QString& d : data) t.replace(d, QString());
      // A path the pane shortens cuts a name ("…sfer_page-OogLYP/…"): the piece beside the
      // ellipsis is data when it is part of a name.
      static const QRegularExpression cut(QStringLiteral("[^/\\\\\\s…]+(?=…)|(?<=…)[^/\\\\\\s…]+"));
      QStringList pieces;
      for (const auto& piece : cut.globalMatch(t)) pieces << piece.captured();
      for (const QString& piece : pieces)
        if (std::any_of(data.begin(), data.end(), [&](const QString& d) { return d.contains(piece); }))
          t.replace(piece, QString());
      QString rest;
      if (untranslatedLeft(t, &rest)) left << where + ": " + text;
    }
    auto back = bridge_->mainSetLocalOption("lang", "");
    QVERIFY(QTest::qWaitFor([&] { return back.isReady(); }, kWait));
    QVERIFY2(left.isEmpty(), qPrintable(left.join("\n")));
  }
};

QTEST_MAIN(TransferPageTest)
#include "transfer_page_test.moc"
