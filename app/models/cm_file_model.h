// The connection manager's log of what each incoming connection does to this computer's
// files: transfers with progress and speed, deletions, new folders and renames. Lines come
// from the core's "cm_file_transfer_log" events; new lines raise the connection's unread
// count while its log is not on screen.
#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/file_jobs.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;

// A transfer job as the core reports it.
struct TransferJobData {
  int connId = 0;
  int id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;
  // A missing member reads as 0, "" or false; a member of another type throws.
  static TransferJobData fromJson(const nlohmann::json& j);
};

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  int id = 0;
  int64_t speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString path;
  QString err;
  int64_t lastTransferred = 0;
  // The status label's key ("Skipped", or the state's); tr translates it.
  QString display(const std::function<QString(const QString&)>& tr = {}) const;
  bool isTransfer() const { return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote; }
};

// One connection's log; readers listen to `changed`.
class CmFileLogList : public ObservableBase {
  Q_OBJECT
 public:
  QList<CmFileLog> lines;
};

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  explicit CmFileModel(FFI* parent);

  void onFileTransferLog(const nlohmann::json& event);
  // Makes that connection's log the current one (on the next turn of the event loop).
  void updateCurrentClientId(int connId);
  // The log the page shows (empty before a tab was selected).
  const QList<CmFileLog>& currentLogs() const;
  const CmFileLogList* log(int connId) const { return logs_.value(connId).get(); }
  // Milliseconds of a monotonic clock (tests give their own).
  void setClock(std::function<int64_t()> now) { now_ = std::move(now); }

 signals:
  // The current log changed, or another one became current.
  void currentLogsChanged();

 private:
  std::shared_ptr<CmFileLogList> logOf(int connId);
  void onFileTransfer(const std::string& text);
  void dealOneJob(const nlohmann::json& job, bool sampleDue);
  void onFileRemove(const std::string& text);
  void onDirCreate(const std::string& text);
  void onRename(const std::string& text);
  // The connection's log is on screen: the side page shows its tab.
  bool onScreen(int connId) const;
  void addUnread(int connId);
  int unread(int connId) const;
  void setUnread(int connId, int count);

  QPointer<FFI> parent_;
  QMap<int, std::shared_ptr<CmFileLogList>> logs_;
  std::shared_ptr<CmFileLogList> current_;
  std::function<int64_t()> now_;
  bool stopwatchRunning_ = false;
  int64_t stopwatchStart_ = 0;
  int64_t lastElapsed_ = 0;
};

}  // namespace kestrune
