// The file-transfer models on their own: listing sorts, path rules, and job events as the
// job cards show them.
#include <QTest>

#include "models/file_jobs.h"
#include "models/file_model.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// Kinds in these tests: 1 is a folder, 3 a drive and 4 a file. Size and time default to zero, so a
// row that leaves them out ties on both.
EntryPtr entry(const QString& name, int kind, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->kind = kind;
  e->size = size;
  e->modifiedSeconds = modified;
  return e;
}

// Joins the names in their current order, so one string comparison checks a whole sort.
QString namesOf(const FileDirectory& d) {
  QStringList out;
  for (const auto& e : d.entries) out << e->name;
  return out.join(',');
}

// The translation the cards would get: the key itself.
QString same(const QString& k) { return k; }

}  // namespace

// QTest stores column values by meta-type, so the enum must be known to Qt before addColumn and
// QFETCH can carry it. The macro has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(SortBy)

class TransferModelsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each listing item is one entry with its fields split by colons, and items are split by commas,
  // so a test name can hold neither, apart from the colon of a drive.
  void sortOrders_data() {
    QTest::addColumn<QString>("listing");  // name:kind:size:modified, ...
    QTest::addColumn<SortBy>("sort");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("expected");
    const QString drives = "D::3:0:0,C::3:0:0,E::3:0:0";
    // The drives tie on size, time and kind, so the expected order can only come from their names,
    // whichever of the three keys is chosen. Descending turns that order round.
    for (SortBy s : {SortBy::name, SortBy::type, SortBy::size}) {
      QTest::addRow("drives by %s ascending", qPrintable(sortByText(s))) << drives << s << true << "C:,D:,E:";
      QTest::addRow("drives by %s descending", qPrintable(sortByText(s))) << drives << s << false << "E:,D:,C:";
    }
    // Two folders of size 0 and three files whose sizes (900, 50, 10) and times (1, 7, 3) rank
    // them differently, so a sort by the wrong key gives another order.
    const QString mixed = "b:1:0:5,A:1:0:9,big.bin:4:900:1,small.txt:4:10:3,mid.dat:4:50:7";
    // Ascending by size means 900, 50, 10 for the files. The folders have no size to compare and
    // fall back to name order, A before b.
    QTest::addRow("size ascending: folders, then largest first")
        << mixed << SortBy::size << true << "A,b,big.bin,mid.dat,small.txt";
    QTest::addRow("size descending: folders reversed, then smallest first")
        << mixed << SortBy::size << false << "b,A,small.txt,mid.dat,big.bin";
    QTest::addRow("name descending keeps folders first")
        << mixed << SortBy::name << false << "b,A,small.txt,mid.dat,big.bin";
    // The times run 9, 7, 5, 3, 1, which puts the file mid.dat between the folders A and b.
    // Ascending means newest first here, just as it means largest first for sizes.
    QTest::addRow("modified mixes folders and files, newest first")
        << mixed << SortBy::modified << true << "A,mid.dat,b,small.txt,big.bin";
    // The keys compared are gz, jpg, readme and txt. Without lower-casing, JPG and README would
    // sort ahead of gz, since capitals come first by character code.
    QTest::addRow("type by the last dot, lower-cased; no dot: the whole name")
        << "archive.TAR.gz:4:1:0,README:4:1:0,notes.txt:4:1:0,photo.JPG:4:1:0" << SortBy::type << true
        << "archive.TAR.gz,photo.JPG,README,notes.txt";
  }
  void sortOrders() {
    QFETCH(QString, listing);
    QFETCH(SortBy, sort);
    QFETCH(bool, ascending);
    QFETCH(QString, expected);
    FileDirectory d;
    for (const QString& item : listing.split(',')) {
      // "D::3:0:0" splits into five fields, D, an empty one, 3, 0 and 0, while "b:1:0:5" gives
      // four. The field count alone tells a drive from the rest, and the later fields of a drive
      // sit one place further on.
      const QStringList f = item.split(':');
      // "D::3" is the drive "D:" (its colon is part of the name).
      const bool drive = f.size() == 5;
      d.entries << entry(drive ? f[0] + ":" : f[0], f[drive ? 2 : 1].toInt(), f[drive ? 3 : 2].toLongLong(),
                         f[drive ? 4 : 3].toLongLong());
    }
    // Sorts the entries of the directory in place; namesOf then reads the result.
    d.changeSortStyle(sort, ascending);
    QCOMPARE(namesOf(d), expected);
  }

  // The meaning of args depends on op: join takes folder and name, dirname and split take one
  // path, other takes the near folder, the path in it and the far folder, and relative takes the
  // path and then its base. Results that are lists are compared joined by a bar.
  void pathRules_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("expected");
    QTest::addRow("posix join") << "join" << QStringList{"/home/a", "x"} << false << "/home/a/x";
    QTest::addRow("posix join after a slash") << "join" << QStringList{"/", "x"} << false << "/x";
    QTest::addRow("windows join writes a backslash") << "join" << QStringList{"D:\\in", "x"} << true << "D:\\in\\x";
    QTest::addRow("windows join at a drive root") << "join" << QStringList{"C:\\", "x"} << true << "C:\\x";
    QTest::addRow("posix dirname") << "dirname" << QStringList{"/a/b/"} << false << "/a";
    QTest::addRow("posix dirname of a top folder") << "dirname" << QStringList{"/a"} << false << "/";
    QTest::addRow("windows dirname") << "dirname" << QStringList{"C:\\a\\b"} << true << "C:\\a";
    QTest::addRow("windows parent of a drive root is the root") << "dirname" << QStringList{"C:\\"} << true << "C:\\";
    QTest::addRow("posix split") << "split" << QStringList{"/a/b/c"} << false << "/|a|b|c";
    QTest::addRow("windows split, both separators") << "split" << QStringList{"C:\\a/b"} << true << "C:\\|a|b";
    // The part of the path below /home/a is x and y; these are joined again below D:\in with the
    // far side's separator.
    QTest::addRow("posix to windows") << "other" << QStringList{"/home/a", "/home/a/x/y", "D:\\in"} << false
                                      << "D:\\in\\x\\y";
    QTest::addRow("windows to posix") << "other" << QStringList{"C:\\src", "C:\\src\\x\\y", "/in"} << true
                                      << "/in/x/y";
    // The path first collapses to /x. From /a/b that is two steps up and then x, so a result may
    // begin with parts that lead out of the base folder.
    QTest::addRow("outside the folder maps upwards") << "relative" << QStringList{"/a/b/../../x", "/a/b"} << false
                                                     << "..|..|x";
  }
  void pathRules() {
    QFETCH(QString, op);
    QFETCH(QStringList, args);
    QFETCH(bool, windows);
    QFETCH(QString, expected);
    QString got;
    // An op that matches none of these leaves got empty, so a mistyped op fails against a
    // non-empty expectation.
    if (op == "join") got = PathUtil::join(args[0], args[1], windows);
    if (op == "dirname") got = PathUtil::dirname(args[0], windows);
    if (op == "split") got = PathUtil::split(args[0], windows).join('|');
    // The far side is taken to be the opposite system, so these rows cover only transfers between
    // Windows and POSIX paths.
    if (op == "other") got = PathUtil::getOtherSidePath(args[0], args[1], windows, args[2], !windows);
    if (op == "relative") got = PathUtil::relativeParts(args[0], args[1], windows).join('|');
    QCOMPARE(got, expected);
  }

  // validName asks whether one system accepts the name; safeAnywhere needs safeName to hold under
  // both systems' rules. A name can thus be valid on its own side and still be refused, as a
  // backslash is on POSIX.
  void names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("windowsValid");
    QTest::addColumn<bool>("posixValid");
    QTest::addColumn<bool>("safeAnywhere");
    QTest::addRow("a:b") << "a:b" << false << true << false;
    QTest::addRow("empty") << "" << false << false << false;
    QTest::addRow("plain") << "notes.txt" << true << true << true;
    QTest::addRow("slash") << "a/b" << false << false << false;
    QTest::addRow("backslash") << "a\\b" << false << true << false;
    // Built from pieces because a plain literal would end at the null character and leave just
    // "a".
    QTest::addRow("nul") << QString("a") + QChar(0) + "b" << true << false << false;
    // Both validName checks accept the dot names; only safeName turns them down, so callers cannot
    // use one in place of the other.
    QTest::addRow("dot dot") << ".." << true << true << false;
    QTest::addRow("dot") << "." << true << true << false;
  }
  void names() {
    QFETCH(QString, name);
    QFETCH(bool, windowsValid);
    QFETCH(bool, posixValid);
    QFETCH(bool, safeAnywhere);
    QCOMPARE(PathUtil::validName(name, true), windowsValid);
    QCOMPARE(PathUtil::validName(name, false), posixValid);
    QCOMPARE(PathUtil::safeName(name, true) && PathUtil::safeName(name, false), safeAnywhere);
  }

  void listingJson() {
    const QString good = R"({"id":0,"path":"/p","entries":[{"entry_type":4,"modified_time":1,"name":"f","size":2}]})";
    FileDirectory d = FileDirectory::fromJsonText(good);
    d.format(false);
    QCOMPARE(d.entries.size(), 1);
    QCOMPARE(d.entries[0]->path, QString("/p/f"));
    // A missing key or one of another type rejects the whole listing.
    for (const QString& bad :
         {QString(R"({"id":0,"path":"/p","entries":[{"entry_type":4,"modified_time":1,"name":"f"}]})"),
          QString(R"({"id":"0","path":"/p","entries":[]})"), QString(R"({"id":0,"entries":[]})")})
      QVERIFY_THROWS_EXCEPTION(std::exception, FileDirectory::fromJsonText(bad));
  }

  // Job events as the cards show them.
  // Events as "kind:args" steps: folder:<entries>:<bytes>, progress:<file_num>:<finished>,
  // done:<file_num>, error:<text>, badprogress.
  void cardTexts_data() {
    // The counts follow from zero-based file numbers: progress:2 shows as 3 and done:9 as 10 of
    // 10. Sizes use steps of 1024, so 3145728 bytes read 3.00 MB.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("state");
    QTest::addRow("in progress: the next file counts, with the bytes")
        << "folder:10:10485760;progress:2:3145728" << "3/10 files, 3.00 MB / 10.00 MB" << int(JobState::inProgress);
    QTest::addRow("done: Finished, every file, the size")
        << "folder:10:10485760;done:9" << "Finished, 10/10 files, 10.00 MB" << int(JobState::done);
    // The error text "skipped" is a special case: the job ends in the done state, not in error.
    QTest::addRow("skipped: done with the whole size")
        << "folder:1:2048;error:skipped" << "Skipped, 1/1 files, 2.00 KB" << int(JobState::done);
    QTest::addRow("error: the state's text")
        << "folder:1:5;error:Permission denied" << "Error, 1/1 files, 5.00 B" << int(JobState::error);
    QTest::addRow("a malformed progress is dropped") << "badprogress" << "0/0 files" << int(JobState::inProgress);
    QTest::addRow("overwrite declined: cancelled, not finished")
        << "folder:1:2048;cancel" << "Cancelled, 0/1 files, 2.00 KB" << int(JobState::done);
    // File number 1 is the second file, hence 2/3. The size shown is the total of 3072 bytes, not
    // the 1024 finished so far.
    QTest::addRow("cancelled during its second file")
        << "folder:3:3072;progress:1:1024;cancel" << "Cancelled, 2/3 files, 3.00 KB" << int(JobState::done);
  }
  void cardTexts() {
    QFETCH(QString, events);
    QFETCH(QString, status);
    QFETCH(int, state);
    // The callbacks hand back a null UUID and null pointers, so the events are applied to the job
    // table with no session behind them.
    JobController jobs([] { return QUuid(); }, [] { return nullptr; }, [] { return nullptr; }, {});
    Entry e;
    e.path = "/src/f";
    e.size = 1024;
    const int id = jobs.addTransferJob(e, false);
    // The steps below write the id as the literal "1", so they would miss the job if numbering
    // began elsewhere.
    QCOMPARE(id, 1);
    for (const QString& step : events.split(';')) {
      // Fields are cut at each colon, so an error text in a row must not contain one.
      const QStringList f = step.split(':');
      const std::string k = f[0].toStdString();
      if (k == "folder")
        jobs.updateFolderFiles({{"name", "update_folder_files"},
                                {"info", json{{"id", id}, {"num_entries", f[1].toInt()}, {"total_size", f[2].toDouble()}}.dump()}});
      // Progress values travel as text, even the numbers, whereas the folder event carries a JSON
      // document of its own as a string.
      if (k == "progress")
        jobs.tryUpdateJobProgress({{"id", "1"}, {"file_num", f[1].toStdString()}, {"speed", "1024.5"},
                                   {"finished_size", f[2].toStdString()}});
      if (k == "badprogress") jobs.tryUpdateJobProgress({{"id", "1"}, {"file_num", "x"}, {"speed", "1"}, {"finished_size", "3"}});
      if (k == "done") (void)jobs.jobDone({{"id", "1"}, {"file_num", f[1].toStdString()}, {"speed", "1"}});
      if (k == "error") jobs.jobError({{"id", "1"}, {"err", f[1].toStdString()}, {"file_num", "0"}});
      if (k == "cancel") jobs.markCancelled(1);
    }
    QCOMPARE(jobs.jobTable.rows[0].getStatus(same), status);
    QCOMPARE(int(jobs.jobTable.rows[0].state), state);
  }

  // A job of an earlier connection waits for Resume: its card says so, without a count of
  // files it does not know yet; once the core counted them they show.
  void pausedCard() {
    JobController jobs([] { return QUuid(); }, [] { return nullptr; }, [] { return nullptr; }, {});
    const json last{{"remote", "/peer/a"}, {"to", "/local/a"}, {"show_hidden", false}, {"file_num", 2},
                    {"is_remote", true}, {"auto_start", false}};
    (void)jobs.loadLastJob({{"name", "load_last_job"}, {"value", last.dump()}});
    // The row may appear only after the call has returned, so the test waits for it before reading
    // rows[0].
    QTRY_COMPARE(jobs.jobTable.rows.size(), qsizetype(1));
    QCOMPARE(int(jobs.jobTable.rows[0].state), int(JobState::paused));
    QCOMPARE(jobs.jobTable.rows[0].getStatus(same), QString("Paused"));
    const int id = jobs.jobTable.rows[0].id;
    jobs.updateFolderFiles({{"name", "update_folder_files"},
                            {"info", json{{"id", id}, {"num_entries", 4}, {"total_size", 4096.0}}.dump()}});
    // The stored file number 2 shows as 2 while paused; a job in progress would show the same
    // number as 3.
    QCOMPARE(jobs.jobTable.rows[0].getStatus(same), QString("Paused, 2/4 files, 4.00 KB"));
  }

  // A folder delete with 5 files ends only with its last file; late reports change nothing.
  void deleteDirDone() {
    JobController jobs([] { return QUuid(); }, [] { return nullptr; }, [] { return nullptr; }, {});
    Entry e;
    const int id = jobs.addDeleteDirJob(e, false, 5);
    // Gives back what jobDone resolves to: false while files remain, true once the job has ended.
    auto done = [&](int n) {
      return jobs.jobDone({{"id", std::to_string(id)}, {"file_num", std::to_string(n)}}).get();
    };
    QCOMPARE(done(2), false);
    // With 5 files the last number is 4, so this report ends the job, although numbers 0, 1 and 3
    // were not reported.
    QCOMPARE(done(4), true);
    QCOMPARE(jobs.jobTable.rows[0].state, JobState::done);
    // A late report still answers true, but the row keeps file number 4 and does not fall back to
    // 3.
    QCOMPARE(done(3), true);
    QCOMPARE(jobs.jobTable.rows[0].fileNum, 4);
    // An act that has no row (a create, a rename) re-reads the listings.
    QCOMPARE(jobs.jobDone({{"id", "99"}}).get(), true);
  }

  // A removal's wait takes only its own act's result.
  void resultWaitMatchesActId() {
    JobResultListener l;
    auto f = l.start(7);
    // One wait at a time: a second start fails at once and leaves the wait for act 7 in place.
    QVERIFY(l.start(8).hasError());
    // The result of act 3 must not end the wait; otherwise a removal could take another act's
    // outcome for its own.
    l.complete({{"name", "job_done"}, {"id", "3"}});
    QVERIFY(!f.isReady());
    l.complete({{"name", "job_done"}, {"id", "7"}, {"file_num", "0"}});
    QVERIFY(f.hasValue());
    QCOMPARE(f.get()["id"].get<std::string>(), std::string("7"));
  }
};

// Runs with a core application and no GUI, which still gives the event loop that the waiting
// checks need.
QTEST_GUILESS_MAIN(TransferModelsTest)
#include "transfer_models_test.moc"
