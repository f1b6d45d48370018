/*
 * Turns the core's file events into one list of log lines per connection. onFileTransferLog picks
 * the event's kind and hands its payload text to a handler, which parses it, looks up the log by
 * connId, updates or appends a line and calls the log's refresh(). Logs are made only in
 * updateCurrentClientId, so it has to run for a connection before that connection's events, which
 * are dropped otherwise. New lines also raise the client's unread count unless its tab is on
 * screen.
 */
#include "models/cm_file_model.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include "kestrune/json_depth.h"
#include "models/chat_model.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/server_model.h"

namespace kestrune {

using nlohmann::json;

namespace {

// Members of the core's payloads: a missing or null member reads as the type's empty value;
// one of another type throws.
int64_t number(const json& j, const char* key, int64_t lo, int64_t hi) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return 0;
  return event::clampedNumber(*it, lo, hi, key);
}

// Byte counts, clamped: a peer's 1.1e26 must not reach the arithmetic of sizes and speeds.
int64_t bytes(const json& j, const char* key) { return number(j, key, 0, event::kMaxByteCount); }

// Reads over the full 64-bit range and then checks, so an id too large for an int throws:
// 2147483648 must not be clamped onto some other connection's 2147483647.
int int32(const json& j, const char* key) {
  const int64_t v = number(j, key, INT64_MIN, INT64_MAX);
  if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
  return int(v);
}

QString textOf(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

bool flagOf(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a boolean");
  return it->get<bool>();
}

json objectOf(const std::string& text) {
  json j = parseJson(text);
  if (!j.is_object()) throw std::runtime_error("not a JSON object");
  return j;
}

// `path` lies inside `dir`: it starts with it, is longer, and the rest begins with a separator.
bool inside(const QString& path, const QString& dir) {
  // For dir "/tmp/a", "/tmp/a/b" has '/' at index 6 and counts, while "/tmp/ab" has 'b' there and
  // does not.
  if (path.size() <= dir.size() || !path.startsWith(dir)) return false;
  const QChar c = path.at(dir.size());
  return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

int64_t monotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

const QList<CmFileLog>& noLines() {
  static const QList<CmFileLog> none;
  return none;
}

}  // namespace

TransferJobData TransferJobData::fromJson(const json& j) {
  if (!j.is_object()) throw std::runtime_error("a transfer job is not a JSON object");
  TransferJobData d;
  d.connId = int32(j, "connId");
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    bool ok = false;
    // The id may arrive as 7 or "7", both read as 7; 7.5 or other text fails toInt and becomes 0.
    const int id = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()).toInt(&ok);
    d.id = ok ? id : 0;
  }
  d.dataSource = textOf(j, "dataSource");
  d.isRemote = flagOf(j, "isRemote");
  d.totalSize = bytes(j, "totalSize");
  d.finishedSize = bytes(j, "finishedSize");
  d.transferred = bytes(j, "transferred");
  d.done = flagOf(j, "done");
  d.cancel = flagOf(j, "cancel");
  d.error = textOf(j, "error");
  return d;
}

QString CmFileLog::display(const std::function<QString(const QString&)>& tr) const {
  // A skipped job is stored as done with err "skipped", so the pair has to be tested before the
  // plain state gives the label.
  const QString key = state == JobState::done && err == QLatin1String("skipped") ? QStringLiteral("Skipped")
                                                                                : jobStateKey(state);
  if (key.isEmpty()) return key;
  return tr ? tr(key) : key;
}

CmFileModel::CmFileModel(FFI* parent) : QObject(parent), parent_(parent), now_(monotonicMs) {}

const QList<CmFileLog>& CmFileModel::currentLogs() const { return current_ ? current_->lines : noLines(); }

std::shared_ptr<CmFileLogList> CmFileModel::logOf(int connId) {
  auto log = logs_.value(connId);
  if (!log) qDebug().noquote() << "jobTable should not be null";
  return log;
}

void CmFileModel::onFileTransferLog(const json& event) {
  static const char* const kinds[] = {"transfer", "remove", "create_dir", "rename"};
  for (const char* kind : kinds) {
    auto it = event.find(kind);
    if (it == event.end() || it->is_null()) continue;
    // The payload may be a text holding JSON or a nested value; dumping the latter lets the
    // handlers parse a single form.
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    const QString name = QString::fromLatin1(kind);
    if (name == QLatin1String("transfer")) {
      onFileTransfer(text);
      return;
    }
    try {
      if (name == QLatin1String("remove"))
        onFileRemove(text);
      else if (name == QLatin1String("create_dir"))
        onDirCreate(text);
      else
        onRename(text);
    } catch (const std::exception& e) {
      qDebug().noquote() << QString::fromUtf8(e.what());
    }
    return;
  }
}

void CmFileModel::onFileTransfer(const std::string& text) {
  try {
    const json j = parseJson(text);
    // One stopwatch serves all connections, started by the first transfer event. With events at 0,
    // 400, 1100, 1900 and 2100 ms, samples are due at 1100 and 2100. The flag is decided once per
    // event so that the jobs of an array are sampled together.
    if (!stopwatchRunning_) {
      stopwatchRunning_ = true;
      stopwatchStart_ = now_();
    }
    const int64_t reading = now_() - stopwatchStart_;
    const bool sampleDue = reading - lastElapsed_ >= 1000;
    if (sampleDue) lastElapsed_ = reading;
    if (j.is_array()) {
      for (const auto& job : j) dealOneJob(job, sampleDue);
    } else {
      dealOneJob(j, sampleDue);
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "onFileTransferLog:" << QString::fromUtf8(e.what());
  }
  // Also reached after a throw, when jobs ahead of the bad one may already have changed their
  // lines.
  emit currentLogsChanged();
}

void CmFileModel::dealOneJob(const json& job, bool sampleDue) {
  // Parsed in full before the log is touched, so a malformed job leaves no half-written line.
  const TransferJobData d = TransferJobData::fromJson(job);
  auto log = logOf(d.connId);
  if (!log) return;
  CmFileLog* line = nullptr;
  for (CmFileLog& l : log->lines)
    if (l.id == d.id) {
      line = &l;
      break;
    }
  if (!line) {
    // The pointer is taken after append, which may move the list's storage. Only a new line counts
    // as unread; progress on a known job does not.
    log->lines.append(CmFileLog{});
    line = &log->lines.last();
    addUnread(d.connId);
  }
  line->id = d.id;
  line->action = d.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  line->path = d.dataSource;
  line->totalSize = d.totalSize;
  // Caps progress at the total, so with a total of 0 the finished size stays 0 and the next line
  // keeps the former state.
  line->finishedSize = qMin(d.finishedSize, d.totalSize);
  if (line->finishedSize > 0) line->state = line->finishedSize < line->totalSize ? JobState::inProgress : JobState::done;
  // The job's flags override the state derived from bytes, done ahead of cancel and cancel ahead
  // of an error.
  if (d.done) {
    line->state = JobState::done;
  } else if (d.cancel || d.error == QLatin1String("skipped")) {
    line->state = JobState::done;
    line->err = QStringLiteral("skipped");
  } else if (!d.error.isEmpty()) {
    line->state = JobState::error;
    line->err = d.error;
  }
  if (sampleDue) {
    // Bytes moved since this line's previous sample: 3000000, then 5000000, gives 2000000. Both
    // values are at most 2^53, so the subtraction cannot overflow.
    line->speed = d.transferred - line->lastTransferred;
    line->lastTransferred = d.transferred;
  }
  log->refresh();
}

void CmFileModel::onFileRemove(const std::string& text) {
  const json j = objectOf(text);
  const int connId = int32(j, "connId");
  const int id = int32(j, "id");
  const QString path = textOf(j, "path");
  const bool dir = flagOf(j, "dir");
  auto log = logOf(connId);
  if (!log) return;
  int deleted = 0;
  if (dir) {
    // The folder's own line replaces those of the deleted items inside it. Going backwards keeps
    // the indexes still to visit valid after removeAt.
    for (int i = int(log->lines.size()) - 1; i >= 0; --i) {
      const CmFileLog& l = log->lines[i];
      if (l.action == CmFileAction::remove && inside(l.path, path)) {
        log->lines.removeAt(i);
        ++deleted;
      }
    }
  }
  CmFileLog line;
  line.id = id;
  line.path = path;
  line.action = CmFileAction::remove;
  line.state = JobState::done;
  log->lines.append(line);
  // Lines folded away no longer count, the folder's line does: 5 unread with 3 removed gives 3. If
  // fewer are unread than were removed, the count stays and grows by one, so 2 becomes 3.
  if (!onScreen(connId) && unread(connId) >= 0) {
    const int n = unread(connId);
    setUnread(connId, (n >= deleted ? n - deleted : n) + 1);
  }
  log->refresh();
}

void CmFileModel::onDirCreate(const std::string& text) {
  const json j = objectOf(text);
  const int connId = int32(j, "connId");
  auto log = logOf(connId);
  if (!log) return;
  CmFileLog line;
  line.id = int32(j, "id");
  line.path = textOf(j, "path");
  line.action = CmFileAction::createDir;
  line.state = JobState::done;
  log->lines.append(line);
  addUnread(connId);
  log->refresh();
}

void CmFileModel::onRename(const std::string& text) {
  const json j = objectOf(text);
  const int connId = int32(j, "connId");
  auto log = logOf(connId);
  if (!log) return;
  CmFileLog line;
  line.path = textOf(j, "path") + QStringLiteral(" -> ") + textOf(j, "newName");
  line.action = CmFileAction::rename;
  line.state = JobState::done;
  log->lines.append(line);
  addUnread(connId);
  log->refresh();
}

bool CmFileModel::onScreen(int connId) const {
  if (!parent_) return false;
  const ChatModel* chat = parent_->chatModel;
  return chat->isShowCMSidePage() && chat->host() && chat->host()->cmSelectedTabKey() == QString::number(connId);
}

// -1 when no client has that id.
int CmFileModel::unread(int connId) const {
  if (!parent_) return -1;
  for (const Client& c : parent_->serverModel->clients)
    if (c.id == connId) return c.unreadChatMessageCount->get();
  return -1;
}

void CmFileModel::setUnread(int connId, int count) {
  if (!parent_) return;
  for (Client& c : parent_->serverModel->clients)
    if (c.id == connId) {
      c.unreadChatMessageCount->set(count);
      return;
    }
}

void CmFileModel::addUnread(int connId) {
  if (onScreen(connId)) return;
  const int n = unread(connId);
  if (n >= 0) setUnread(connId, n + 1);
}

// The log is made at once so that events arriving before the deferred switch are recorded.
void CmFileModel::updateCurrentClientId(int connId) {
  if (!logs_.contains(connId)) logs_.insert(connId, std::make_shared<CmFileLogList>());
  QPointer<CmFileModel> self(this);
  QTimer::singleShot(0, this, [self, connId] {
    if (!self) return;
    auto log = self->logs_.value(connId);
    // Selecting the same log again must not connect it twice, or each change would be signalled
    // twice.
    if (self->current_ == log) return;
    // Without this the former log's changes would keep signalling the page.
    if (self->current_) disconnect(self->current_.get(), nullptr, self, nullptr);
    self->current_ = log;
    connect(log.get(), &ObservableBase::changed, self, &CmFileModel::currentLogsChanged);
    emit self->currentLogsChanged();
  });
}

}  // namespace kestrune
