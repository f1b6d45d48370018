// The file-transfer model of one session: directory listings of both sides, the reader that
// pairs listing requests with the core's later "file_dir" / "empty_dirs" events, the sort
// orders of a listing and the path rules of either side.
#pragma once
#include <stdexcept>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;
class FileController;
class FileDialogEventLoop;
class JobController;

// One item of a listing. Entries are compared as objects: the same entry is the same pointer.
struct Entry {
  int kind = 4;  // below 3 folders, 3 a drive, 4 and above files
  int64_t modifiedSeconds = 0;
  QString name;
  QString path;  // set by FileDirectory::format
  int64_t size = 0;

  bool isDrive() const { return kind == 3; }
  bool isDirectory() const { return kind < 3; }
  bool isFile() const { return kind >= 4; }
  // The local date and time of the modification.
  QDateTime lastModified() const;
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, type, modified, size };
QString sortByText(SortBy s);

// A listing holds at most this many entries (and this much text); a larger one is refused
// whole, with a message, before it is built: a peer's million entries took gigabytes.
inline constexpr int kMaxListingEntries = 200000;
inline constexpr qsizetype kMaxListingText = qsizetype(64) << 20;
class ListingTooLarge : public std::runtime_error {
 public:
  ListingTooLarge(int id, QString path, const QString& message)
      : std::runtime_error(message.toStdString()), id(id), path(std::move(path)) {}
  const int id;
  const QString path;
};

struct FileDirectory {
  QList<EntryPtr> entries;
  int id = 0;
  QString path;

  // The listing JSON; every key must be there with its JSON type (throws otherwise).
  static FileDirectory fromJson(const nlohmann::json& j);
  static FileDirectory fromJsonText(const QString& text);
  // Full entry paths under the side's rules, then (with a key) the ascending sort.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sort, bool ascending = true);
  void clear() { *this = FileDirectory(); }
  bool operator==(const FileDirectory&) const = default;
};

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions(); }
  bool operator==(const DirectoryOptions&) const = default;
};

struct DirectoryData {
  DirectoryOptions options;
  FileDirectory directory;
};

// Windows or POSIX path rules. Under Windows rules both separators split and a join writes "\".
namespace PathUtil {
QString join(const QString& a, const QString& b, bool isWindows);
// The components, root first ("/" or "C:\").
QStringList split(const QString& path, bool isWindows);
QString dirname(const QString& path, bool isWindows);
bool validName(const QString& name, bool isWindows);
// A name that may be joined to a folder of that side: valid there, not "." or "..", no
// separator of either kind and no NUL.
bool safeName(const QString& name, bool isWindows);
// The components of `path` relative to `dir` (".." where it lies outside).
QStringList relativeParts(const QString& path, const QString& dir, bool isWindows);
QString getOtherSidePath(const QString& thisDir, const QString& path, bool thisIsWindows, const QString& otherDir,
                         bool otherIsWindows);
}  // namespace PathUtil

// Pending reads of one session: each completes once, by its event or its 2-second time-out.
class FileFetcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 2000;
  FileFetcher(std::function<QUuid()> getSessionID, std::function<FFI*()> parent, QObject* owner = nullptr);

  Future<FileDirectory> fetchDirectory(const QString& path, bool isLocal, bool showHidden);
  Future<QList<FileDirectory>> readEmptyDirs(const QString& path, bool isLocal, bool includeHidden);
  Future<FileDirectory> fetchDirectoryRecursiveToRemove(int actId, const QString& path, bool isLocal);

  Future<FileDirectory> registerReadTask(const QString& path);
  Future<QList<FileDirectory>> registerReadEmptyDirsTask(const QString& path);
  Future<FileDirectory> registerReadRecursiveTask(int actId);

  void tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  // The same for a listing already read.
  void tryComplete(const FileDirectory& dir);
  void tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  void tryCompleteRecursiveTaskWithError(int actId, const QString& error);
  // Ends the read waiting for that listing (a job's by id, else by path) with the error.
  void fail(int id, const QString& path, const QString& error);

  bool isPending(const QString& path) const { return readTasks_.contains(path); }

 private:
  std::function<QUuid()> getSessionID_;
  std::function<FFI*()> parent_;
  QMap<QString, std::shared_ptr<Promise<FileDirectory>>> readTasks_;
  QMap<QString, std::shared_ptr<Promise<QList<FileDirectory>>>> readEmptyDirsTasks_;
  QMap<int, std::shared_ptr<Promise<FileDirectory>>> readRecursiveTasks_;
};

// The overwrite, delete and rename questions of a file-transfer session, in the window that
// shows it. Without it every question counts as not confirmed (Skip for an overwrite).
class FileTransferDialogs {
 public:
  enum class Answer { yes, no, none };  // OK, Cancel, Skip
  virtual ~FileTransferDialogs() = default;
  // applyToAll is called whenever the "Do this for all conflicts" box changes.
  virtual Future<Answer> confirmOverwrite(const QString& title, const QString& content, bool isIdentical,
                                          std::function<void(bool)> applyToAll) = 0;
  // True for OK, false for Cancel, none when dismissed.
  virtual Future<std::optional<bool>> confirmRemove(const QString& title, const QString& content, bool showCheckbox,
                                                    std::function<void(bool)> applyToAll) = 0;
  // The rename dialog: validate returns the error key ("" accepts); submit runs on acceptance.
  virtual void showRename(const QString& title, const QString& name, std::function<QString(const QString&)> validate,
                          std::function<Future<void>(const QString&)> submit) = 0;
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(FFI* parent);
  ~FileModel() override;

  QPointer<FFI> parent;
  std::function<QUuid()> getSessionID;
  std::function<FileTransferDialogs*()> getDialogManager;
  FileFetcher* const fileFetcher;
  JobController* const jobController;
  FileController* const localController;
  FileController* const remoteController;
  std::unique_ptr<FileDialogEventLoop> evtLoop;
  bool applyToAllConflicts = false;

  QUuid sessionId() const { return getSessionID(); }
  Future<void> onReady();
  Future<void> close();
  Future<void> refreshAll();
  void receiveFileDir(const nlohmann::json& e);
  void receiveEmptyDirs(const nlohmann::json& e);
  void handleJobError(const nlohmann::json& e);
  void postOverrideFileConfirm(const nlohmann::json& e);
  // Answers one overwrite question with the decision the queue remembered.
  Future<void> overrideFileConfirm(const nlohmann::json& e, std::optional<bool> rememberedDecision, bool skipAll);
  Future<FileTransferDialogs::Answer> showFileConfirmDialog(const QString& title, const QString& content,
                                                            bool isIdentical);
  // A red toast in the session's window (the bad names of a send).
  void showErrorToast(const QString& text);
  QString trKey(const QString& key) const;
};

// The text of a caught failure.
inline QString whatText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A text member of an event map (numbers taken as their text).
std::optional<QString> eventText(const nlohmann::json& e, const char* key);

}  // namespace kestrune
