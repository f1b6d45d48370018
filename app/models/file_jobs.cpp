/*
 * Tracks file transfers and deletes as rows of a job table and turns each row into a status line.
 * A job gets its id when its row is added; later events carry that id, getJob finds the row, the
 * handler edits it in place and markChanged tells the readers. JobResultListener lets a delete
 * wait for its own result, fed by jobDone and jobError. Overwrite questions pass through
 * FileDialogEventLoop, which hands a decision made for all conflicts on to the next question. A
 * missing bridge is an expected state: ids then come from a local counter and cancelling returns a
 * failed future.
 */
#include "models/file_jobs.h"

#include <QDateTime>
#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"
#include "models/file_model.h"
#include "models/readable_size.h"
#include "runtime/errors.h"
#include "runtime/task.h"

namespace kestrune {

using json = nlohmann::json;

namespace {

void logLine(const QString& s) { qDebug().noquote() << s; }

QString dumped(const json& e) { return QString::fromStdString(e.dump()); }

// Goes through text, so the number 7 and the string "7" both give 7. A missing member and text
// that does not parse give the same empty result.
std::optional<int64_t> intText(const json& e, const char* key) {
  const auto t = eventText(e, key);
  if (!t) return std::nullopt;
  bool ok = false;
  const qlonglong v = t->toLongLong(&ok);
  return ok ? std::optional<int64_t>(v) : std::nullopt;
}

std::optional<double> numberText(const json& e, const char* key) {
  const auto t = eventText(e, key);
  if (!t) return std::nullopt;
  bool ok = false;
  const double v = t->toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A JSON text member holding an object.
json objectIn(const json& e, const char* key) {
  // The member is JSON inside a JSON string, hence the second parse. A member that is already an
  // object has no text form in eventText and is reported as missing.
  const auto t = eventText(e, key);
  if (!t) throw std::runtime_error(std::string("missing \"") + key + "\"");
  json j = parseJson(t->toStdString());
  if (!j.is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
  return j;
}

}  // namespace

QString jobStateKey(JobState s) {
  switch (s) {
    case JobState::none: return QStringLiteral("Waiting");
    case JobState::inProgress: return QStringLiteral("Transfer file");
    case JobState::done: return QStringLiteral("Finished");
    case JobState::error: return QStringLiteral("Error");
    // Empty on purpose: displayKey names a paused transfer before it gets here, and getStatus does
    // not translate an empty key.
    case JobState::paused: return QString();
  }
  return {};
}

// ---------------------------------------------------------------- JobProgress

QString JobProgress::percentText() const { return QString::number(fraction() * 100, 'f', 0) + u'%'; }

// errorText doubles as an outcome mark, so "skipped" and "cancel" must be tested before the plain
// state. The delete-file test ignores the state because updateJobStatus leaves such a row in error
// unless told otherwise.
QString JobProgress::displayKey() const {
  if (type == JobType::transfer && state == JobState::done && errorText == QLatin1String("skipped"))
    return QStringLiteral("Skipped");
  if (type == JobType::deleteFile && errorText == QLatin1String("cancel")) return QStringLiteral("Cancel");
  if (type == JobType::transfer && state == JobState::done && errorText == QLatin1String("cancel"))
    return QStringLiteral("Cancelled");
  // A job of an earlier connection, waiting for Resume.
  if (type == JobType::transfer && state == JobState::paused) return QStringLiteral("Paused");
  return jobStateKey(state);
}

// fileNum is a zero-based index, so once progress was reported the file being worked on counts
// too: fileNum 2 of 5 entries reads "3/5 files". Before the first report the index is shown as it
// is, which gives 0 for a new job.
QString JobProgress::getStatus(const std::function<QString(const QString&)>& tr) const {
  int64_t finished = finishedSize;
  int count = progressReported ? fileNum + 1 : fileNum;
  const bool cancelled = type == JobType::transfer && errorText == QLatin1String("cancel");
  // A cancelled transfer is also in state done. Without this exclusion its line would claim that
  // all files and bytes were handled.
  if (state == JobState::done && !cancelled) {
    finished = totalSize;
    count = entryCount;
  } else {
    // entryCount stays 0 until updateFolderFiles fills it in, so the cap shows "0/0 files" rather
    // than "1/0 files".
    count = std::min(count, entryCount);
  }
  const QString countText = QString::number(count) + u'/' + QString::number(entryCount) + u' ' + tr("files");
  const QString sizeText = totalSize < 1 ? QString() : readableFileSize(double(totalSize));
  const QString progressText = totalSize < 1 || finished < 1
                                   ? QString()
                                   : readableFileSize(double(finished)) + " / " + readableFileSize(double(totalSize));
  const QString display = displayKey().isEmpty() ? QString() : tr(displayKey());
  QStringList parts;
  switch (type) {
    case JobType::deleteFile: return display;
    case JobType::deleteDir: {
      // While the folder is being removed the line starts with the count; the state's word is put
      // in front once it ended, as in "Finished 3/3 files".
      QString head = state == JobState::done || state == JobState::error ? display : QString();
      head = head.isEmpty() ? countText : head + u' ' + countText;
      return sizeText.isEmpty() ? head : head + ", " + sizeText;
    }
    case JobType::transfer:
      if (state != JobState::inProgress && state != JobState::none) parts << display;
      // A paused job knows its files only once it runs again.
      if (state != JobState::paused || entryCount > 0) parts << countText;
      if (state != JobState::inProgress) parts << sizeText;
      if (state == JobState::inProgress) parts << progressText;
      // Texts that are still unknown are empty here; dropping them keeps stray commas out of the
      // joined line.
      parts.removeAll(QString());
      return parts.join(", ");
  }
  return {};
}

// ---------------------------------------------------------------- JobID

int JobID::next(KestruneImpl* bridge) {
  // Every failure, be it a null bridge, a throwing call or a text that is no number, falls through
  // to the counter, which hands out 1, 2, 3 and so on.
  try {
    if (!bridge) throw std::runtime_error("the session is gone");
    const QString text = bridge->mainGetCommonSync(QStringLiteral("transfer-job-id"));
    bool ok = false;
    const int id = text.toInt(&ok);
    if (!ok) throw std::runtime_error("not a number: " + text.toStdString());
    return id;
  } catch (const std::exception& e) {
    logLine("Failed to get transfer job id: " + whatText(e));
    return ++fallback_;
  }
}

// ---------------------------------------------------------------- JobResultListener

Future<json> JobResultListener::start(int actId) {
  // One wait at a time: a second start fails at once and leaves the running wait and its timer
  // alone.
  if (promise_) return Future<json>::failed(std::make_exception_ptr(std::runtime_error("Already start listen")));
  promise_ = std::make_shared<Promise<json>>();
  actId_ = actId;
  // The timeout keeps its own reference and compares it with promise_, so it clears the members
  // only if they still belong to this wait and not to a later one.
  auto p = promise_;
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this, p] {
    if (promise_ == p) {
      promise_.reset();
      timer_->deleteLater();
      timer_ = nullptr;
    }
    p->rejectWith(std::runtime_error("Time out"));
  });
  timer_->start(kTimeoutMs);
  return p->future();
}

void JobResultListener::complete(const json& e) {
  // Called for results nobody waits for as well; those end here.
  if (!promise_) return;
  // Another act's result (a transfer finishing meanwhile) is not this removal's.
  if (auto id = intText(e, "id"); id && *id != actId_) return;
  // The slot is emptied and the timer stopped before the promise resolves, so a continuation that
  // runs at once may call start again.
  auto p = std::exchange(promise_, nullptr);
  if (timer_) {
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
  }
  p->resolve(e);
}

// ---------------------------------------------------------------- JobController

JobController::JobController(std::function<QUuid()> getSessionID, std::function<KestruneImpl*()> bridge,
                             std::function<FileTransferDialogs*()> dialogs, std::function<void(const QString&)> tipBox,
                             QObject* parent)
    : QObject(parent),
      lastTipTime(nowMs()),
      getSessionID_(std::move(getSessionID)),
      bridge_(std::move(bridge)),
      dialogs_(std::move(dialogs)),
      tipBox_(std::move(tipBox)) {}

// With jobID set, controllers that share it also share its fallback counter, which keeps their
// local ids apart.
int JobController::nextId() { return (jobID ? jobID : &ownJobID_)->next(bridge()); }

int JobController::getJob(int id) const {
  for (int i = 0; i < jobTable.rows.size(); ++i)
    if (jobTable.rows[i].id == id) return i;
  return -1;
}

// The id is taken before the row is appended and is returned as the handle for every later call.
// Transfers enter as inProgress with 0 entries until the folder figures arrive; deletes enter as
// none, shown as "Waiting".
int JobController::addJob(JobType type, const Entry& entry, bool isRemote, JobState state, int entryCount) {
  JobProgress j;
  j.type = type;
  j.jobName = entry.path;
  j.totalSize = entry.size;
  j.entryCount = entryCount;
  j.state = state;
  j.id = nextId();
  j.isRemote = isRemote;
  jobTable.rows.append(j);
  jobTable.markChanged();
  return j.id;
}

int JobController::addTransferJob(const Entry& entry, bool isRemote) {
  return addJob(JobType::transfer, entry, isRemote, JobState::inProgress, 0);
}

int JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return addJob(JobType::deleteFile, entry, isRemote, JobState::none, 0);
}

int JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int entryCount) {
  return addJob(JobType::deleteDir, entry, isRemote, JobState::none, entryCount);
}

// The error text becomes "cancel" whatever state is passed, and the state falls back to error.
// With no fileNum the row keeps its last index.
void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
  const int i = getJob(id);
  if (i < 0) return;
  JobProgress& j = jobTable.rows[i];
  j.progressReported = true;
  if (fileNum) j.fileNum = *fileNum;
  j.errorText = QStringLiteral("cancel");
  j.state = state.value_or(JobState::error);
  jobTable.markChanged();
}

// Anything thrown before the call gets going, also by the session id getter, is turned into a
// failed future, so callers have one place to look for errors.
Future<void> JobController::cancelJob(int id) {
  try {
    if (!bridge()) throw std::runtime_error("the session is gone");
    return bridge()->sessionCancelJob(sessionId(), id);
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

void JobController::markCancelled(int id) {
  const int i = getJob(id);
  if (i < 0) return;
  JobProgress& j = jobTable.rows[i];
  j.state = JobState::done;
  j.errorText = QStringLiteral("cancel");
  jobTable.markChanged();
}

void JobController::resumeJob(int id) {
  const int i = getJob(id);
  if (i < 0) {
    logLine("jobId " + QString::number(id) + " is not exists");
    return;
  }
  JobProgress& j = jobTable.rows[i];
  try {
    // The returned future is dropped: only an exception thrown by the call itself reaches the log
    // below, and the row is shown as running without waiting for an answer.
    if (bridge()) (void)bridge()->sessionResumeJob(sessionId(), j.id, j.isRemote);
  } catch (const std::exception& e) {
    logLine("Failed to resume job " + QString::number(id) + ": " + whatText(e));
  }
  j.state = JobState::inProgress;
  jobTable.markChanged();
}

void JobController::removeJobAt(int index) {
  if (index < 0 || index >= jobTable.rows.size()) return;
  // The id is copied first because the row is gone after removeAt. With the row removed before the
  // cancel, late events for this id find nothing to update.
  const int id = jobTable.rows[index].id;
  jobTable.rows.removeAt(index);
  jobTable.markChanged();
  cancelLogged(id);
}

void JobController::failJob(int id, const QString& error) {
  if (const int i = getJob(id); i >= 0) {
    JobProgress& j = jobTable.rows[i];
    j.state = JobState::error;
    j.errorText = error;
    j.progressReported = true;
    jobTable.markChanged();
  }
  // Runs even without a row, so a job that is no longer listed is still stopped in the core.
  cancelLogged(id);
}

void JobController::cancelLogged(int id) {
  cancelJob(id).then(this, [id](const Future<void>& f) {
    if (f.hasError()) logLine("Failed to cancel job " + QString::number(id) + ": " + QString::fromStdString(f.errorText()));
  });
}

void JobController::tryUpdateJobProgress(const json& e) {
  const auto id = intText(e, "id");
  const auto fileNum = intText(e, "file_num");
  const auto speed = numberText(e, "speed");
  const auto finished = intText(e, "finished_size");
  // All four values are needed; if one is missing or unreadable the row keeps its old figures
  // instead of mixing old and new. The state is left alone here.
  if (!id || !fileNum || !speed || !finished) {
    logLine("Failed to tryUpdateJobProgress, evt: " + dumped(e));
    return;
  }
  const int i = getJob(int(*id));
  if (i < 0) return;
  JobProgress& j = jobTable.rows[i];
  j.fileNum = int(*fileNum);
  j.speed = *speed;
  j.finishedSize = *finished;
  j.progressReported = true;
  jobTable.markChanged();
}

// The future holds false in one case: a folder delete that has entries left. An unknown id gives
// true, as there is nothing to wait for.
Future<bool> JobController::jobDone(const json& e) {
  // Comes before the row lookup so that a waiting delete gets its result even when its row was
  // already removed.
  jobResultListener.complete(e);
  const int id = int(intText(e, "id").value_or(-1));
  const int i = getJob(id);
  if (i < 0) return Future<bool>::ready(true);
  JobProgress& j = jobTable.rows[i];
  j.progressReported = true;
  switch (j.type) {
    case JobType::deleteFile: j.state = JobState::done; break;
    case JobType::deleteDir: {
      int n = 0;
      if (const auto t = eventText(e, "file_num")) {
        bool ok = false;
        n = t->toInt(&ok);
        // Leaves the switch with index and state unchanged, because a failed toInt has set n to 0.
        // A missing file_num, in contrast, counts as entry 0.
        if (!ok) break;
      }
      // A late report leaves the row as it is.
      if (n < j.fileNum) return Future<bool>::ready(true);
      j.fileNum = n;
      // Indexes start at 0: with 3 entries, 0 and 1 leave the job open and 2 finishes it. With 0
      // or 1 entries the first report is enough.
      if (n >= j.entryCount - 1) j.state = JobState::done;
      break;
    }
    case JobType::transfer: {
      if (const auto t = eventText(e, "file_num")) {
        bool ok = false;
        const int n = t->toInt(&ok);
        if (ok) j.fileNum = n;
      } else {
        j.fileNum = 0;
      }
      j.speed = numberText(e, "speed").value_or(0);
      // errorText is kept, so a transfer marked by markCancelled still reads "Cancelled" when its
      // done event arrives later.
      j.state = JobState::done;
      break;
    }
  }
  const bool result = j.type != JobType::deleteDir || j.state == JobState::done;
  jobTable.markChanged();
  return Future<bool>::ready(result);
}

void JobController::jobError(const json& e) {
  const QString err = eventText(e, "err").value_or(QString());
  const auto id = intText(e, "id");
  // Without an id nothing is updated, and neither the tip nor the log line below is reached.
  if (!id) return;
  const int i = getJob(int(*id));
  if (i >= 0) {
    JobProgress& j = jobTable.rows[i];
    j.state = JobState::error;
    j.errorText = err;
    j.progressReported = true;
    const auto fileNum = intText(e, "file_num");
    switch (j.type) {
      case JobType::transfer:
        if (fileNum) j.fileNum = int(*fileNum);
        // A skipped transfer is a normal end, not a failure: the state set above is overridden,
        // and the finished size is raised to the total so that the fraction becomes 1 for a
        // non-empty job.
        if (err == QLatin1String("skipped")) {
          j.state = JobState::done;
          j.finishedSize = j.totalSize;
        }
        break;
      case JobType::deleteDir:
        // Hands the error to the waiting delete, which otherwise would sit until its timeout.
        jobResultListener.complete(e);
        if (fileNum) j.fileNum = int(*fileNum);
        break;
      case JobType::deleteFile: jobResultListener.complete(e); break;
    }
    jobTable.markChanged();
  }
  // At most one tip in 3 seconds, since a folder can raise this error many times. lastTipTime
  // starts at construction, so the first 3 seconds show none.
  if (err == QLatin1String("one-way-file-transfer-tip") && nowMs() - lastTipTime > 3000 && dialogs_ && tipBox_) {
    lastTipTime = nowMs();
    tipBox_(QStringLiteral("one-way-file-transfer-tip"));
  }
  logLine("jobError " + dumped(e));
}

Future<void> JobController::loadLastJob(const json& e) {
  logLine("load last job: " + dumped(e));
  // The lambda captures nothing and takes its data by value: parameters are copied into the
  // coroutine, whereas captures would die with the lambda when loadLastJob returns.
  auto run = [](QPointer<JobController> self, json e) -> Task<void> {
    json v;
    try {
      v = objectIn(e, "value");
      // Kinds are checked up front so that the typed reads below cannot throw outside the try
      // block.
      for (const char* k : {"remote", "to"})
        if (!v.contains(k) || !v[k].is_string()) throw std::runtime_error(std::string("\"") + k + "\" is not a text");
      for (const char* k : {"show_hidden", "is_remote", "auto_start"})
        if (!v.contains(k) || !v[k].is_boolean()) throw std::runtime_error(std::string("\"") + k + "\" is not a bool");
      if (!v.contains("file_num") || !v["file_num"].is_number_integer())
        throw std::runtime_error("\"file_num\" is not an integer");
    } catch (const std::exception& ex) {
      logLine("Failed to load last job: " + whatText(ex));
      co_return;
    }
    const QString remote = QString::fromStdString(v["remote"].get<std::string>());
    const QString to = QString::fromStdString(v["to"].get<std::string>());
    const bool isRemote = v["is_remote"].get<bool>(), autoStart = v["auto_start"].get<bool>();
    const bool hidden = v["show_hidden"].get<bool>();
    const int fileNum = v["file_num"].get<int>();
    int id = 0;
    // An auto-started job that brings its id keeps it and gets no new row. Any other one gets a
    // fresh id and a paused row that waits for Resume.
    if (autoStart && v.contains("id") && v["id"].is_number_integer()) {
      id = v["id"].get<int>();
    } else {
      id = self->nextId();
      JobProgress j;
      j.type = JobType::transfer;
      j.jobName = isRemote ? remote : to;
      j.id = id;
      j.isRemote = isRemote;
      j.fileNum = fileNum;
      j.state = JobState::paused;
      self->jobTable.rows.append(j);
      self->jobTable.markChanged();
    }
    KestruneImpl* b = self->bridge();
    if (!b) co_return;
    // Read before the first await, because the controller may be gone afterwards while the id is
    // still needed for the resume.
    const QUuid sid = self->sessionId();
    // The path used as the job's name goes first and its counterpart second, so the two swap with
    // the direction. The resume has to follow, as the job must be known before it can run.
    co_await b->sessionAddJob(sid, id, isRemote ? remote : to, isRemote ? to : remote, fileNum, hidden, isRemote);
    if (self && autoStart) co_await b->sessionResumeJob(sid, id, isRemote);
  };
  return run(this, e);
}

void JobController::updateFolderFiles(const json& e) {
  try {
    const json info = objectIn(e, "info");
    if (!info.contains("id") || !info["id"].is_number_integer() || !info.contains("num_entries") ||
        !info["num_entries"].is_number_integer() || !info.contains("total_size") || !info["total_size"].is_number())
      throw std::runtime_error("not a folder-files record");
    const int i = getJob(info["id"].get<int>());
    // These two figures are what getStatus counts against. A record for an unknown job is logged
    // and changes nothing.
    if (i >= 0) {
      jobTable.rows[i].entryCount = info["num_entries"].get<int>();
      jobTable.rows[i].totalSize = int64_t(info["total_size"].get<double>());
      jobTable.markChanged();
    }
    logLine("update folder files: " + dumped(info));
  } catch (const std::exception& ex) {
    logLine("Failed to update folder files: " + whatText(ex));
  }
}

// ---------------------------------------------------------------- FileDialogEventLoop

FileDialogEvent::Callback FileDialogEvent::findCallback(const FileDialogType& type) {
  if (type != FileDialogType::overwrite) return {};
  return [](const std::shared_ptr<FileDialogData>& d) -> Future<void> {
    // With the model gone the question counts as handled, which lets the queue move on.
    if (!d->model) return Future<void>::ready();
    return d->model->overrideFileConfirm(d->event, d->rememberedDecision, d->skipAll);
  };
}

Future<void> FileDialogEventLoop::onPreConsume(const Event& e) {
  // Copied just before the question is handled, not when it is queued: the decision may have been
  // made by a question that stood in front of it.
  e.data->rememberedDecision = rememberedDecision;
  e.data->skipAll = skipAll;
  const QString decision =
      !rememberedDecision ? QStringLiteral("null") : *rememberedDecision ? QStringLiteral("true") : QStringLiteral("false");
  logLine("FileDialogEventLoop: consuming<jobId: " + eventText(e.data->event, "id").value_or(QString()) +
          " overrideConfirm: " + decision + ", skip: " + (skipAll ? "true" : "false") + ">");
  return Future<void>::ready();
}

Future<void> FileDialogEventLoop::onEventsClear() {
  // A decision holds for one run of the queue; the next conflict after it ran empty is asked anew.
  rememberedDecision.reset();
  skipAll = false;
  return Future<void>::ready();
}

}  // namespace kestrune
