// The page of one file-transfer tab: owns the session with its peer, shows the two browsers
// side by side and the session's jobs beside them, takes files dropped from the system,
// and shows the session's dialogs in a layer of its own.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "models/ffi.h"
#include "session/remote_page.h"

namespace kestrune {

class AppInstance;
class FileManagerView;
class JobListView;
class OverlayHost;
class OverlayKeyState;
class Registry;
class TransferDialogs;
class TabWindow;

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString id;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    bool forceRelay = false;
    std::optional<QString> connToken;
    QString key;
  };
  FileManagerPage(SessionServices services, Params params, PageEnv env = {}, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  FFI& ffi() const { return *ffi_; }
  const QString& peerId() const { return params_.id; }
  TransferDialogs& dialogs() const { return *dialogs_; }
  FileManagerView* localView() const { return local_; }
  FileManagerView* remoteView() const { return remote_; }
  JobListView* jobList() const { return jobs_; }
  QWidget* dialogLayer() const { return dialogLayer_; }
  bool wakelockHeld() const;

  // Dropped paths of this computer: sent into the remote pane's folder; a drop on the local
  // pane does nothing.
  void handleDragDone(const QStringList& paths, bool onRemotePane);
  // Stores the sides' folders, then ends the session; completes once it has ended.
  Future<void> closePage();
  // Done once the page's close has stored its folders and closed the session (ready while the
  // page is not closing).
  Future<void> closed() const { return closedFuture_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void runPostFrameTasks();
  QWidget* dropArea(QWidget* child, bool remote);

  Params params_;
  PageEnv env_;
  std::unique_ptr<Registry> ownRegistry_;
  Registry* registry_ = nullptr;
  QWidget* dialogLayer_ = nullptr;
  std::unique_ptr<OverlayHost> dialogHost_;
  std::shared_ptr<OverlayKeyState> overlayState_;
  TransferDialogs* dialogs_ = nullptr;
  std::shared_ptr<FFI> ffi_;
  QWidget* content_ = nullptr;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  JobListView* jobs_ = nullptr;
  QString wakelockKey_;
  bool postFrameDone_ = false;
  bool peerInfoSeen_ = false;
  bool closing_ = false;
  Future<void> closedFuture_ = Future<void>::ready();
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  QMetaObject::Connection lifecycle_;
};

// Gives every tab of a file-transfer window its page.
void installFileTransferPages(AppInstance& app, TabWindow& tabs);

}  // namespace kestrune
