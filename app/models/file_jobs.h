// The jobs of a file-transfer session: the job table and its status texts, act ids, the
// core's job events, the wait for one removal's result, and the queue of overwrite questions.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/event_loop.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FileModel;
class FileTransferDialogs;
class KestruneImpl;
struct Entry;

enum class JobType { transfer, deleteFile, deleteDir };
enum class JobState { none, inProgress, done, error, paused };
// The translation key of a state ("" for paused).
QString jobStateKey(JobState s);

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool progressReported = false;
  int id = 0;
  int fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int entryCount = 0;
  bool isRemote = false;
  QString jobName;
  QString errorText;

  QString percentText() const;
  double fraction() const { return totalSize < 1 ? 0 : double(finishedSize) / double(totalSize); }
  // The key of what the card shows first ("Skipped", "Cancel" or the state's).
  QString displayKey() const;
  // The card's status line; tr translates keys.
  QString getStatus(const std::function<QString(const QString&)>& tr) const;
  bool operator==(const JobProgress&) const = default;
};

// The job table; readers listen to `changed`.
class JobTable : public ObservableBase {
  Q_OBJECT
 public:
  QList<JobProgress> rows;
  void markChanged() { refresh(); }
};

// Act ids: the core's, else a counter of the window's.
class JobID {
 public:
  int next(KestruneImpl* bridge);

 private:
  int fallback_ = 0;
};

// The one pending wait of a delete for its removal's result (5 s at most). Only an event
// of the act id waited for completes it.
class JobResultListener : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 5000;
  Future<nlohmann::json> start(int actId);
  void complete(const nlohmann::json& e);
  bool pending() const { return promise_ != nullptr; }

 private:
  std::shared_ptr<Promise<nlohmann::json>> promise_;
  int actId_ = 0;
  QTimer* timer_ = nullptr;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  JobController(std::function<QUuid()> getSessionID, std::function<KestruneImpl*()> bridge,
                std::function<FileTransferDialogs*()> dialogs, std::function<void(const QString&)> tipBox,
                QObject* parent = nullptr);

  JobTable jobTable;
  JobResultListener jobResultListener;
  int64_t lastTipTime;
  // The window's act-id counter (one per UI instance; a plain one when none is given).
  JobID* jobID = nullptr;

  QUuid sessionId() const { return getSessionID_(); }
  int nextId();
  int getJob(int id) const;
  int addTransferJob(const Entry& entry, bool isRemote);
  int addDeleteFileJob(const Entry& entry, bool isRemote);
  int addDeleteDirJob(const Entry& entry, bool isRemote, int entryCount);
  void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
  Future<void> cancelJob(int id);
  void resumeJob(int id);
  // The user declined to overwrite: the job ended without its files ("Cancelled").
  void markCancelled(int id);
  // Removes the row at that position (the card's Delete), then cancels its job in the core.
  void removeJobAt(int index);
  // The job ends in error with that text, and the core stops it (a failure is only logged).
  void failJob(int id, const QString& error);

  void tryUpdateJobProgress(const nlohmann::json& e);
  Future<bool> jobDone(const nlohmann::json& e);
  void jobError(const nlohmann::json& e);
  Future<void> loadLastJob(const nlohmann::json& e);
  void updateFolderFiles(const nlohmann::json& e);

 private:
  int addJob(JobType type, const Entry& entry, bool isRemote, JobState state, int entryCount);
  // Cancels the job in the core without waiting; a failure goes to the log.
  void cancelLogged(int id);
  KestruneImpl* bridge() const { return bridge_(); }
  std::function<QUuid()> getSessionID_;
  std::function<KestruneImpl*()> bridge_;
  std::function<FileTransferDialogs*()> dialogs_;
  std::function<void(const QString&)> tipBox_;
  JobID ownJobID_;
};

// A queued overwrite question.
struct FileDialogData {
  nlohmann::json event;
  QPointer<FileModel> model;
  std::optional<bool> rememberedDecision;  // yes = true, no = false, none
  bool skipAll = false;
};
enum class FileDialogType { overwrite };

class FileDialogEvent : public BaseEvent<FileDialogType, std::shared_ptr<FileDialogData>> {
 public:
  using BaseEvent::BaseEvent;
  Callback findCallback(const FileDialogType& type) override;
};

// Asks the overwrite questions one at a time; a decision taken "for all conflicts" answers
// the questions queued behind it until the queue runs empty.
class FileDialogEventLoop : public BaseEventLoop<FileDialogType, std::shared_ptr<FileDialogData>> {
 public:
  std::optional<bool> rememberedDecision;
  bool skipAll = false;

 protected:
  Future<void> onPreConsume(const Event& e) override;
  Future<void> onEventsClear() override;
};

}  // namespace kestrune
