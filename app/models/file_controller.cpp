/*
 * Drives one side of a file-transfer session: it lists folders, steps through history, and sends,
 * creates, renames and removes entries through the session bridge. Navigation ends in
 * openDirectory, which fetches a listing, formats it and publishes it in the directory observable,
 * using the platform and hidden-file setting held in options. Longer operations are coroutines
 * that hold a QPointer to the controller, which turns null if the controller is destroyed while
 * they wait. onReady restores the folder and hidden-file setting that close stores before it
 * clears the state. Transfers and removals are tied to job entries by an id from the job
 * controller.
 */
#include "models/file_controller.h"

#include "bridge/user_message.h"

#include <QDebug>
#include <algorithm>

#include "bridge/kestrune_impl.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/file_jobs.h"
#include "models/session_ui.h"
#include "runtime/errors.h"
#include "runtime/outside_text.h"
#include "runtime/task.h"

namespace kestrune {

using json = nlohmann::json;

namespace {

void logLine(const QString& s) { qDebug().noquote() << s; }

QString failureText(const std::exception_ptr& e) { return QString::fromStdString(errorText(e)); }

// Whether `item` is `path` or lies below it, by whole components.
bool atOrBelow(const QString& item, const QString& path, bool win) {
  if (item == path) return true;
  // An empty path has no last character to look at, so it must be ruled out before back() is
  // called.
  if (path.isEmpty()) return false;
  const QChar last = path.back();
  const bool endsWithSep = last == u'/' || (win && last == u'\\');
  // A root such as "/" already ends with its separator; adding another would make "//" and match
  // none of its children.
  if (endsWithSep) return item.startsWith(path);
  // The separator is part of the prefix so that "/a/bc" does not count as below "/a/b", while
  // "/a/b/c" does. On Windows either slash may separate the components.
  return item.startsWith(path + u'/') || (win && item.startsWith(path + u'\\'));
}

}  // namespace

void SelectedItems::add(const EntryPtr& e) {
  if (!e || e->isDrive() || contains(e)) return;
  items.append(e);
}

bool SelectedItems::valid() const {
  // selectAll stores its list unfiltered, so drives can be in here even though add turns them
  // away. An empty selection gives false.
  return std::any_of(items.items().begin(), items.items().end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

FileController::FileController(bool isLocal, std::function<QUuid()> getSessionID, FileFetcher* fileFetcher,
                               JobController* jobController, FFI* parent,
                               std::function<DirectoryData()> getOtherSideDirectoryData, QObject* owner)
    : QObject(owner),
      isLocal(isLocal),
      getSessionID(std::move(getSessionID)),
      fileFetcher(fileFetcher),
      jobController(jobController),
      parent(parent),
      getOtherSideDirectoryData(std::move(getOtherSideDirectoryData)),
      selected_(isLocal, this) {}

KestruneImpl* FileController::bridge() const {
  // parent is a QPointer and turns null when the FFI object is destroyed. Throwing lets callers
  // treat a lost session like any other failed bridge call.
  if (!parent) throw std::runtime_error("the session is gone");
  return &parent->bridge();
}

SessionUi* FileController::ui() const { return parent ? parent->ui() : nullptr; }

FileTransferDialogs* FileController::dialogManager() const { return ui() ? ui()->fileTransferDialogs() : nullptr; }

// Without a session there is no translation to consult, so the key itself serves as the text.
QString FileController::trKey(const QString& key) const { return parent ? translatedKey(parent->bridge(), key) : key; }

void FileController::setHomePath(const QString& home) {
  options.update([&](DirectoryOptions& o) { o.home = home; });
}

Future<void> FileController::onReady() {
  // The lambda captures nothing and takes the controller as a parameter: parameters are kept in
  // the coroutine's own frame, whereas captures would live in the lambda object, which is gone
  // once onReady returns.
  auto run = [](QPointer<FileController> self) -> Task<void> {
    KestruneImpl* b = self->bridge();
    const QUuid sid = self->sessionId();
    const bool local = self->isLocal;
    DirectoryOptions o = self->options.get();
    if (local) o.home = co_await b->mainGetHomeDir();
    // The controller may have been destroyed during the wait, so self is tested again after each
    // co_await before it is used.
    if (!self) co_return;
    const QString hidden = co_await b->sessionGetPeerOption(sid, local ? "local_show_hidden" : "remote_show_hidden");
    if (!self) co_return;
    // Any non-empty value means on; close writes "Y" for on and an empty string for off.
    o.showHidden = !hidden.isEmpty();
    // This computer runs the macOS branch; the peer says what it is.
    o.isWindows = local ? false : (self->parent && self->parent->ffiModel->pi.platform == QLatin1String("Windows"));
    self->options.set(o);
    co_await delay(kFirstOpenDelayMs, self);
    if (!self) co_return;
    QString dir = co_await b->sessionGetPeerOption(sid, local ? "local_dir" : "remote_dir");
    if (!self) co_return;
    // The home is read from options again, not from the copy in o, because initDirAndHome may have
    // filled it in during the delay.
    if (dir.isEmpty()) dir = self->options.get().home;
    (void)self->openDirectory(dir);
    co_await delay(kHomeRetryDelayMs, self);
    if (!self) co_return;
    // A second chance for a side that still shows nothing after the longer delay: by now the home
    // may be known.
    if (self->directory.get().path.isEmpty()) (void)self->openDirectory(self->options.get().home);
  };
  return run(this);
}

Future<void> FileController::close() {
  auto run = [](QPointer<FileController> self) -> Task<void> {
    KestruneImpl* b = self->bridge();
    const QUuid sid = self->sessionId();
    const bool local = self->isLocal;
    // Both settings are written before the clearing below, which wipes the path and the flag they
    // are taken from.
    co_await b->sessionPeerOption(sid, local ? "local_dir" : "remote_dir", self->directory.get().path);
    if (!self) co_return;
    co_await b->sessionPeerOption(sid, local ? "local_show_hidden" : "remote_show_hidden",
                                  self->options.get().showHidden ? QStringLiteral("Y") : QString());
    if (!self) co_return;
    self->directory.update([](FileDirectory& d) { d.clear(); });
    self->options.update([](DirectoryOptions& o) { o.clear(); });
  };
  return run(this);
}

void FileController::initDirAndHome(const json& e) {
  try {
    // A missing value or text that cannot be parsed ends in the catch below and is only logged, so
    // a bad event does not reach the caller as an exception.
    const auto value = eventText(e, "value");
    if (!value) throw std::runtime_error("no \"value\"");
    initDirAndHome(FileDirectory::fromJsonText(*value));
  } catch (const std::exception& ex) {
    logLine("initDirAndHome err=" + whatText(ex));
  }
}

void FileController::initDirAndHome(FileDirectory dir) {
  {
    // The job's listing is only counted; a listing that may become the home is formatted.
    if (dir.id < 1 && options.get().home.isEmpty()) dir.format(options.get().isWindows, sortBy.get());
    // A positive id ties the listing to a job and only updates that job's totals. Any other
    // listing matters only while no home is set: the first one becomes both home and current
    // folder, and later ones are ignored.
    if (dir.id > 0) {
      const int i = jobController->getJob(dir.id);
      // A negative index means the job is not in the table, and the totals are dropped.
      if (i >= 0) {
        int64_t total = 0;
        // Each size is at most 2^53: the sum saturates there instead of overflowing.
        for (const auto& entry : dir.entries) total = std::min(total + entry->size, event::kMaxByteCount);
        jobController->jobTable.rows[i].totalSize = total;
        jobController->jobTable.rows[i].entryCount = int(dir.entries.size());
        // The row was edited in place, so the table has to be told that its contents changed.
        jobController->jobTable.markChanged();
      }
      logLine("update receive details: " + dir.path);
    } else if (options.get().home.isEmpty()) {
      setHomePath(dir.path);
      directory.set(dir);
      logLine("init remote home: " + dir.path);
    }
  }
}

// Opens a folder and publishes its listing. The returned future resolves on failure too, so a
// caller that awaits it must not take completion as success: errors are reported through the toast
// and openFailed, and the old listing stays. isBack keeps a step back from being recorded as a new
// step forward.
Future<void> FileController::openDirectory(const QString& path, bool isBack) {
  if (path == QLatin1String(".")) return refresh();
  if (path == QLatin1String("..")) return goToParentDirectory();
  const qsizetype historyBefore = history.size();
  if (!isBack) pushHistory();
  // pushHistory adds nothing when the current path is already last, so the size is compared to
  // know whether a failed open has an entry to take back.
  const bool pushed = history.size() > historyBefore;
  QString p = path;
  const bool win = options.get().isWindows;
  // Turns a drive written with a leading slash into a Windows path: "/C:" becomes "C:\". A lone
  // "/" has length 1 and passes through unchanged, which goToParentDirectory relies on.
  if (win && p.size() > 1 && p.startsWith(u'/')) {
    p = p.mid(1);
    if (!p.endsWith(u'\\')) p += u'\\';
  }
  Promise<void> done;
  QPointer<FileController> self(this);
  fileFetcher->fetchDirectory(p, isLocal, options.get().showHidden).then(this, [self, p, done, pushed](const Future<FileDirectory>& f) {
    if (f.hasError()) {
      const QString reason = userMessage(f.error());
      logLine("Failed to openDirectory " + p + ": " + failureText(f.error()));
      if (self) {
        // Nothing was opened: Back stays where it was, and the user hears why.
        if (pushed && !self->history.isEmpty()) self->history.removeAt(self->history.size() - 1);
        if (self->ui()) self->ui()->showTimedToast(self->trKey("Cannot open") + " " + p + ": " + self->trKey(reason), 3000, true);
        emit self->openFailed(p, reason);
      }
    } else if (self) {
      FileDirectory d = f.get();
      // Formatting comes before set, so observers receive the listing already arranged.
      d.format(self->options.get().isWindows, self->sortBy.get());
      self->directory.set(d);
    }
    done.resolve();
  });
  return done.future();
}

// Records the folder being left. Before the first listing arrives that path is empty, and the
// empty entry later marks the bottom of the history for goBack.
void FileController::pushHistory() {
  const QString current = directory.get().path;
  if (!history.isEmpty() && history.items().last() == current) return;
  history.append(current);
}

Future<void> FileController::goBack() {
  // Entries are popped until one differs from the folder on show. Refreshing "/b" pushes "/b"
  // itself, so with history "", "/a", "/b" the first step back skips "/b" and opens "/a". The next
  // one meets the empty entry and stops without opening anything.
  while (!history.isEmpty()) {
    const QString last = history.items().last();
    history.removeAt(history.size() - 1);
    if (last.isEmpty()) break;
    if (last == directory.get().path) continue;
    return openDirectory(last, true);
  }
  return Future<void>::ready();
}

Future<void> FileController::goToParentDirectory() {
  const bool win = options.get().isWindows;
  const QString path = directory.get().path;
  const QString parentDir = PathUtil::dirname(path, win);
  // At the top of a drive dirname returns the path unchanged, so the step up goes to "/" instead
  // of reopening the same folder.
  if (win && parentDir == path) return openDirectory(QStringLiteral("/"));
  return openDirectory(parentDir);
}

Future<void> FileController::goToHomeDirectory() {
  if (isLocal) return openDirectory(homePath());
  // The peer answers the empty path with its home, which becomes the home again.
  setHomePath(QString());
  return openDirectory(QString());
}

Future<void> FileController::toggleShowHidden() {
  // The flag must change first, because the refresh passes it along with its fetch.
  options.update([](DirectoryOptions& o) { o.showHidden = !o.showHidden; });
  return refresh();
}

void FileController::changeSortStyle(SortBy sort, bool ascending) {
  sortBy.set(sort);
  sortAscending = ascending;
  // Rearranges the listing already held; nothing is fetched again.
  directory.update([&](FileDirectory& d) { d.changeSortStyle(sort, ascending); });
}

// Sends the selected entries to the folder shown on the other side, then recreates the empty
// folders found inside them. A selection that belongs to the other side is ignored.
Future<void> FileController::sendFiles(SelectedItems& items, const DirectoryData& target) {
  if (items.isLocal != isLocal) return Future<void>::ready();
  // The entries and the target are taken by value, so later changes to the selection or to the
  // other side's folder do not affect a send in progress.
  auto run = [](QPointer<FileController> self, QList<EntryPtr> entries, DirectoryData target) -> Task<void> {
    const bool toWin = target.options.isWindows, win = self->options.get().isWindows;
    const QString toDir = target.directory.path;
    QStringList refused;
    QList<EntryPtr> sent;
    for (const auto& entry : entries) {
      // A name from the other side becomes part of a path here: it must stay one name.
      if (!PathUtil::safeName(entry->name, toWin)) {
        refused << entry->name;
        continue;
      }
      const int id = self->jobController->addTransferJob(*entry, !self->isLocal);
      const QString to = PathUtil::join(toDir, entry->name, toWin);
      // A request that throws is logged and the loop goes on, so one bad entry does not hold back
      // the others.
      try {
        (void)self->bridge()->sessionSendFiles(self->sessionId(), id, entry->path, to, target.options.showHidden,
                                               !self->isLocal, entry->isDirectory());
      } catch (const std::exception& e) {
        logLine("Failed to send " + entry->path + ": " + whatText(e));
      }
      logLine("path: " + entry->path + ", toPath: " + toDir + ", to: " + to);
      sent << entry;
    }
    // Called at both normal ends of the coroutine, and not earlier, because the empty-folder pass
    // can still add to refused. Listeners get the raw names; the toast shows them through
    // visibleName.
    auto report = [&] {
      if (refused.isEmpty() || !self) return;
      self->namesRefused(refused);
      QStringList shown;
      for (const QString& name : refused) shown << visibleName(name);
      if (self->ui()) self->ui()->showTimedToast(self->trKey("Invalid file name") + ": " + shown.join(", "), 3000, true);
    };
    if (!self->isLocal && self->parent) {
      KestruneImpl* b = self->bridge();
      // When the files come from a peer older than 1.3.3, the empty-folder pass is skipped, after
      // reporting any refused names.
      if (b->versionToNumber(self->parent->ffiModel->pi.version) < b->versionToNumber("1.3.3")) {
        report();
        co_return;
      }
    }
    // Copied once before the waits below, so moving to another folder meanwhile does not change
    // the base for the relative paths.
    const QString thisDir = self->directory.get().path;
    for (const auto& entry : sent) {
      if (!entry->isDirectory()) continue;
      QList<FileDirectory> empty;
      try {
        empty = co_await self->fileFetcher->readEmptyDirs(entry->path, self->isLocal, target.options.showHidden);
      } catch (const std::exception& e) {
        logLine("Failed to read empty dirs of " + entry->path + ": " + whatText(e));
        continue;
      }
      if (!self) co_return;
      for (const auto& d : empty) {
        // With thisDir "/home/u", the folder "/home/u/a/b" gives the parts "a" and "b", which are
        // joined one by one onto toDir. No parts, or one that is not a plain name on the target,
        // gets the folder refused, so nothing is created outside toDir.
        const QStringList parts = PathUtil::relativeParts(d.path, thisDir, win);
        const bool inside = !parts.isEmpty() && std::all_of(parts.begin(), parts.end(), [&](const QString& part) {
          return PathUtil::safeName(part, toWin);
        });
        if (!inside) {
          refused << d.path;
          continue;
        }
        QString mapped = toDir;
        for (const auto& part : parts) mapped = PathUtil::join(mapped, part, toWin);
        // The new folder belongs on the opposite side: sending from the local side means creating
        // remotely, so isLocal serves directly as isRemote.
        self->createDirWithRemote(mapped, self->isLocal);
      }
    }
    report();
  };
  return run(this, items.items.items(), target);
}

Future<void> FileController::createDir(const QString& path) {
  // The folder is made on this controller's own side. The returned future is ready at once and
  // says nothing about the outcome.
  createDirWithRemote(path, !isLocal);
  return Future<void>::ready();
}

// isRemote chooses the side, independent of the side this controller stands for, which lets
// sendFiles create folders on the receiver. Each request takes a fresh job id.
void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  try {
    (void)bridge()->sessionCreateDir(sessionId(), jobController->nextId(), path, isRemote);
  } catch (const std::exception& e) {
    logLine("Failed to create " + path + ": " + whatText(e));
  }
}

void FileController::renameAction(const EntryPtr& entry, bool local) {
  FileTransferDialogs* d = dialogManager();
  if (!d || !entry) return;
  QPointer<FileController> self(this);
  // Returns the message for a name that cannot be used, or an empty string when there is nothing
  // to report. An empty or unchanged name gives no message, and submit then does nothing with it.
  // Duplicates are looked for only in the listing on show, by exact comparison.
  auto validate = [self, entry](const QString& name) -> QString {
    if (!self || name.isEmpty() || name == entry->name) return {};
    for (const auto& e : self->directory.get().entries)
      if (e->name == name) return QStringLiteral("Already exists");
    if (!PathUtil::safeName(name, self->options.get().isWindows))
      return entry->kind > 2 ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name");
    return {};
  };
  auto submit = [self, entry, local](const QString& name) -> Future<void> {
    if (!self || name.isEmpty() || name == entry->name) return Future<void>::ready();
    // A bridge call that throws is turned into a failed future, so the dialog receives errors
    // through one channel.
    try {
      return self->bridge()->sessionRenameFile(self->sessionId(), self->jobController->nextId(), entry->path, name,
                                               !local);
    } catch (...) {
      return Future<void>::failed(std::current_exception());
    }
  };
  d->showRename(trKey("Rename") + u' ' + entry->name, entry->name, validate, submit);
}

Future<std::optional<bool>> FileController::showRemoveDialog(const QString& title, const QString& content,
                                                             bool showCheckbox) {
  FileTransferDialogs* d = dialogManager();
  // No dialog means no answer; removeAction reads nullopt as a refusal, so nothing is deleted
  // unasked.
  if (!d) return Future<std::optional<bool>>::ready(std::nullopt);
  QPointer<FileController> self(this);
  // The checkbox writes straight into applyToAllDeletes, which removeAction reads after the answer
  // arrives.
  return d->confirmRemove(title, content, showCheckbox, [self](bool on) {
    if (self) self->applyToAllDeletes = on;
  });
}

// Only sends the request. fileNum is the file's index within job actId, and removeAction waits for
// the matching result through jobResultListener.
void FileController::sendRemoveFile(const QString& path, int fileNum, int actId) {
  try {
    (void)bridge()->sessionRemoveFile(sessionId(), actId, path, fileNum, !isLocal);
  } catch (const std::exception& e) {
    logLine("Failed to remove " + path + ": " + whatText(e));
  }
}

Future<void> FileController::sendRemoveEmptyDir(const QString& path, int actId) {
  const bool win = options.get().isWindows;
  QList<QString> kept;
  // History entries at or below the folder are dropped so that goBack does not lead into it. This
  // happens before the request is sent and does not depend on its result.
  for (const auto& item : history.items())
    if (!atOrBelow(item, path, win)) kept.append(item);
  history.set(kept);
  try {
    return bridge()->sessionRemoveAllEmptyDirs(sessionId(), actId, path, !isLocal);
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

Future<void> FileController::removeAction(SelectedItems& items) {
  // A tick left from an earlier removal must not decide this one.
  applyToAllDeletes = false;
  if (items.isLocal != isLocal) {
    logLine("Failed to removeFile, wrong files");
    return Future<void>::ready();
  }
  // Works on a copy of the selection, one entry at a time, asking before each deletion unless an
  // answer was applied to the rest of a folder.
  auto run = [](QPointer<FileController> self, QList<EntryPtr> entries) -> Task<void> {
    for (const auto& entry : entries) {
      if (!self) co_return;
      if (entry->isDrive()) continue;
      const bool isDir = entry->isDirectory();
      QList<EntryPtr> files;
      QString title;
      if (!isDir) {
        title = self->trKey("Are you sure you want to delete this file?");
        files = {entry};
      } else {
        title = self->trKey("Not an empty directory");
        if (self->ui()) self->ui()->showLoading(QStringLiteral("Waiting"), {});
        // The error is kept rather than handled in the catch, so that the loading dialog is
        // dismissed on success and failure alike. Dismissal must come before the error box, since
        // it closes all dialogs.
        std::exception_ptr failure;
        FileDirectory dir;
        try {
          dir = co_await self->fileFetcher->fetchDirectoryRecursiveToRemove(self->jobController->nextId(),
                                                                            entry->path, self->isLocal);
        } catch (...) {
          failure = std::current_exception();
        }
        if (!self) co_return;
        if (self->ui()) self->ui()->dismissAllDialogs();
        if (failure) {
          if (self->ui()) {
            MsgBoxRequest r;
            r.sessionId = self->sessionId();
            r.type = QStringLiteral("custom-error-nook-nocancel-hasclose");
            r.title = QStringLiteral("Error");
            r.text = failureText(failure);
            self->ui()->msgBox(r);
          } else {
            logLine("removeAction error msgbox failed: " + failureText(failure));
          }
          // A folder that could not be read is skipped; the remaining entries are still processed.
          continue;
        }
        if (dir.path.isEmpty()) dir.path = entry->path;
        dir.format(self->options.get().isWindows);
        files = dir.entries;
      }
      const bool fromRemote = !self->isLocal;
      JobController* jobs = self->jobController;
      // With no files to go through, the folder takes a single question without a checkbox. Its
      // job is registered before asking, so a refusal has to mark it done.
      if (isDir && files.isEmpty()) {
        const int id = jobs->addDeleteDirJob(*entry, fromRemote, 0);
        const auto ok =
            co_await self->showRemoveDialog(self->trKey("Are you sure you want to delete this empty directory?"), entry->name, false);
        if (!self) co_return;
        if (ok.value_or(false))
          co_await self->sendRemoveEmptyDir(entry->path, id);
        else
          jobs->updateJobStatus(id, std::nullopt, JobState::done);
        continue;
      }
      const int n = int(files.size());
      const int id = isDir ? jobs->addDeleteDirJob(*entry, fromRemote, n) : jobs->addDeleteFileJob(*entry, fromRemote);
      // Removes file j and waits for its result; the last one of a folder takes the folder too.
      auto removeOne = [self, files, id, isDir, n, entry](int j) -> Task<void> {
        self->sendRemoveFile(files[j]->path, j, id);
        const json result = co_await self->jobController->jobResultListener.start(id);
        // The folder goes once the result for the last index comes back: with n = 3 that is
        // file_num "2". If the user declines that file, removeOne does not run for it and no
        // request for the folder follows.
        if (self && isDir && eventText(result, "file_num").value_or(QString()) == QString::number(n - 1))
          co_await self->sendRemoveEmptyDir(entry->path, id);
      };
      for (int i = 0; i < n; ++i) {
        QString content = isDir ? self->trKey("Are you sure you want to delete the file of this directory?") + u'\n'
                                : QString();
        // For a single file the first part is empty, and trimming removes the blank lines in
        // front, leaving just the path.
        content = (content + "\n\n" + files[i]->path).trimmed();
        const QString t =
            n > 1 ? title + " (" + QString::number(i + 1) + "/" + QString::number(n) + ")" : title;
        // The checkbox is offered only for a folder's files, where one answer can cover the rest.
        const auto ok = co_await self->showRemoveDialog(t, content, isDir);
        if (!self) co_return;
        try {
          if (ok.value_or(false))
            co_await removeOne(i);
          else
            jobs->updateJobStatus(id, i);
          // With the box ticked, this answer settles the rest. A yes at the second of four files
          // removes the third and fourth without asking; a no marks the whole job done. Either way
          // the questions for this folder end here.
          if (self && self->applyToAllDeletes) {
            if (ok.value_or(false)) {
              for (int j = i + 1; j < n && self; ++j) {
                // Caught per file, so one failed removal does not stop those after it.
                try {
                  co_await removeOne(j);
                } catch (const std::exception& e) {
                  logLine("remove error: " + whatText(e));
                }
              }
            } else {
              jobs->updateJobStatus(id, n, JobState::done);
            }
            break;
          }
        } catch (const std::exception& e) {
          logLine("remove error: " + whatText(e));
        }
      }
    }
    // Runs after the last entry even if everything was declined, so the listing reflects what is
    // really left.
    if (self) co_await self->refresh();
  };
  return run(this, items.items.items());
}

}  // namespace kestrune
