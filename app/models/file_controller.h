// One side of a file-transfer session (this computer or the peer): its options, listing,
// history, sort order and selection, and what the user asks of that side.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>

#include "models/file_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;
class FileFetcher;
class JobController;
class KestruneImpl;
class SessionUi;

class SelectedItems : public QObject {
  Q_OBJECT
 public:
  explicit SelectedItems(bool isLocal, QObject* parent = nullptr) : QObject(parent), isLocal(isLocal) {}
  const bool isLocal;
  ObsList<EntryPtr> items;

  // A drive or an entry already there is not added.
  void add(const EntryPtr& e);
  void remove(const EntryPtr& e) { items.removeOne(e); }
  void clear() { items.clear(); }
  void selectAll(const QList<EntryPtr>& entries) { items.set(entries); }
  bool contains(const EntryPtr& e) const { return items.items().contains(e); }
  // Something that is not a drive.
  bool valid() const;
};

class FileController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFirstOpenDelayMs = 100;
  static constexpr int kHomeRetryDelayMs = 1000;

  FileController(bool isLocal, std::function<QUuid()> getSessionID, FileFetcher* fileFetcher,
                 JobController* jobController, FFI* parent, std::function<DirectoryData()> getOtherSideDirectoryData,
                 QObject* owner = nullptr);

  const bool isLocal;
  std::function<QUuid()> getSessionID;
  FileFetcher* const fileFetcher;
  JobController* const jobController;
  QPointer<FFI> parent;
  std::function<DirectoryData()> getOtherSideDirectoryData;
  Obs<DirectoryOptions> options;
  Obs<FileDirectory> directory;
  ObsList<QString> history;
  Obs<SortBy> sortBy{SortBy::name};
  bool sortAscending = true;
  bool applyToAllDeletes = false;

  SelectedItems& selectedItems() { return selected_; }
  QString homePath() const { return options.get().home; }
  void setHomePath(const QString& home);
  FileTransferDialogs* dialogManager() const;
  QUuid sessionId() const { return getSessionID(); }
  DirectoryData directoryData() const { return {options.get(), directory.get()}; }

  Future<void> onReady();
  Future<void> close();
  void initDirAndHome(const nlohmann::json& e);
  void initDirAndHome(FileDirectory dir);

  Future<void> openDirectory(const QString& path, bool isBack = false);
  Future<void> refresh() { return openDirectory(directory.get().path); }
  void pushHistory();
  Future<void> goBack();
  Future<void> goToParentDirectory();
  Future<void> goToHomeDirectory();
  Future<void> toggleShowHidden();
  void changeSortStyle(SortBy sort, bool ascending);

  Future<void> sendFiles(SelectedItems& items, const DirectoryData& target);
  Future<void> createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  void renameAction(const EntryPtr& entry, bool isLocal);
  Future<void> removeAction(SelectedItems& items);
  Future<std::optional<bool>> showRemoveDialog(const QString& title, const QString& content, bool showCheckbox);
  void sendRemoveFile(const QString& path, int fileNum, int actId);
  Future<void> sendRemoveEmptyDir(const QString& path, int actId);

 signals:
  // A send refused these names (they would not stay inside the target folder).
  void namesRefused(const QStringList& names);
  // A folder asked for could not be read (the listing stays as it was).
  void openFailed(const QString& path, const QString& reason);

 private:
  KestruneImpl* bridge() const;
  SessionUi* ui() const;
  QString trKey(const QString& key) const;
  SelectedItems selected_;
};

}  // namespace kestrune
