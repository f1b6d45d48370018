// A file-transfer page's session against the stand-in core in this process: real folders on
// both sides (a temporary home here, the peer's tree under the core's store folder), the
// core's job engine copying between them, and the page's own dialogs.
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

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

  std::unique_ptr<FileManagerPage> open(const QString& peer) {
    FileManagerPage::Params p;
    p.id = peer;
    p.key = peer;
    auto page = std::make_unique<FileManagerPage>(test::standinServices(bridge_.get(), nullptr), p);
    page->resize(1300, 700);
    page->show();
    FileModel* m = page->ffi().fileModel;
    // Each side opens where the last session with the peer left it; the tests start at home.
    bool ready = QTest::qWaitFor([&] {
      return !m->localController->directory.get().path.isEmpty() &&
             !m->remoteController->directory.get().path.isEmpty();
    }, kWait);
    if (ready && m->localController->directory.get().path != home_.path()) {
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
    QVERIFY(QFileInfo::exists(target + ".part"));

    auto again = open("123456789");
    auto& table = again->ffi().fileModel->jobController->jobTable.rows;
    QVERIFY(QTest::qWaitFor([&] { return !table.isEmpty() && table.last().state == JobState::paused; }, kWait));
    // The card offers Resume.
    QVERIFY(QTest::qWaitFor([&] { return again->jobList()->findChild<QWidget*>("resumeButton") != nullptr; }, kWait));
    again->jobList()->findChild<QToolButton*>("resumeButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return table.last().state == JobState::done; }, kWait));
    QCOMPARE(readFile(target), data);
    QVERIFY(!QFileInfo::exists(target + ".part"));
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
