/*
 * Ties one session's lifetime to one tab widget. The constructor builds the dialog layer and the
 * dialogs first, because the session takes them as its UI, then creates the session, hangs both
 * panes and the job list on its file model, and starts it. The first paint of the content triggers
 * the connecting notice and the selection callback. Closing stores the folders, closes the
 * session, and then releases dialogs, wakelock and registry entry; a shared flag tells the
 * destructor whether that chain has finished. installFileTransferPages plugs such pages into a tab
 * window.
 */
#include "transfer/file_manager_page.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "common/overlay.h"
#include "common/theme_controller.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/file_jobs.h"
#include "platform/wakelock_manager.h"
#include "runtime/registry.h"
#include "session/remote_screen.h"
#include "transfer/file_manager_view.h"
#include "transfer/job_list.h"
#include "transfer/transfer_dialogs.h"
#include "windows/tab_window.h"

namespace kestrune {

namespace {

// The constructor registers the session under this tag and closePage removes it by the same one:
// id 123 gives ft_123.
QString ftTag(const QString& id) { return QStringLiteral("ft_") + id; }

// A pane that takes files dropped from the system.
class DropArea : public QWidget {
 public:
  DropArea(QWidget* child, std::function<void(const QStringList&)> onDrop, QWidget* parent)
      : QWidget(parent), onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    // Accepting the enter event is what makes Qt send the moves and the drop that follow; a drag
    // without URLs, such as plain text, stays refused.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    QStringList paths;
    // URLs that are not local files, such as web links, are left out, so the callback can get an
    // empty list.
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths << u.toLocalFile();
    e->acceptProposedAction();
    if (onDrop_) onDrop_(paths);
  }

 private:
  std::function<void(const QStringList&)> onDrop_;
};

// Fills only the callbacks the caller left empty, so a window can bring its own. The close
// callback holds the page weakly, because it can be called after the page is gone; bridge and
// ownLayer are captured as plain pointers and must outlive the use of the result.
DialogEnv completeEnv(DialogEnv env, KestruneImpl* bridge, QPointer<QWidget> page, OverlayHost* ownLayer) {
  if (!env.translate) env.translate = [bridge](const QString& key) { return translatedKey(*bridge, key); };
  if (!env.navigatorOverlay) env.navigatorOverlay = [ownLayer] { return ownLayer; };
  if (!env.closeConnection)
    env.closeConnection = [page] {
      if (page) closeConnection(page.data());
    };
  return env;
}

}  // namespace

FileManagerPage::FileManagerPage(SessionServices services, Params params, PageEnv env, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), env_(std::move(env)) {
  setObjectName("fileManagerPage");
  // A page without a window registry gets a private one, so registry_ is non-null from here on and
  // the code below uses it without a check.
  if (!env_.registry) ownRegistry_ = std::make_unique<Registry>();
  registry_ = env_.registry ? env_.registry : ownRegistry_.get();

  // The page's own layer: its dialogs cover this tab only.
  dialogLayer_ = new QWidget(this);
  dialogLayer_->setObjectName("sessionDialogLayer");
  // The layer lies over the whole page, so while it is empty it must let the mouse through to the
  // panes. The handler below switches this off while a dialog is in it.
  dialogLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dialogHost_ = std::make_unique<OverlayHost>(dialogLayer_);
  connect(dialogHost_.get(), &OverlayHost::entriesChanged, this, [this] {
    dialogLayer_->setAttribute(Qt::WA_TransparentForMouseEvents, dialogHost_->entries().isEmpty());
    dialogLayer_->raise();
  });
  overlayState_ = std::make_shared<OverlayKeyState>();
  overlayState_->attach(dialogHost_.get());
  QPointer<QWidget> self(this);
  dialogs_ = new TransferDialogs(completeEnv(env_.dialogs, services.bridge, self, dialogHost_.get()), this);
  dialogs_->setWindowKind(SessionWindowKind::other);
  if (env_.registry) dialogs_->connectLoginDialogs(*env_.registry);
  if (env_.globalFFI) dialogs_->setGlobalFFI(env_.globalFFI);
  if (env_.audit) dialogs_->setAuditEnv(*env_.audit);
  dialogs_->setCloseConnection([self](const std::optional<QString>& id) {
    if (self) closeConnection(self.data(), id);
  });
  // Has to come before services is moved into the session below.
  services.ui = dialogs_;

  // The session lives until its close has finished, even when the page goes first.
  ffi_ = std::make_shared<FFI>(std::move(services));
  // The dialogs had to exist before the session, so their pointer back to it is filled in
  // afterwards.
  dialogs_->setFfi(ffi_.get());
  // One act-id counter for the window's sessions.
  auto jobIds = registry_->tryFind<JobID>();
  // The first page of a window creates the counter and later pages find it, so that jobs of two
  // sessions do not get the same id.
  if (!jobIds) jobIds = registry_->put(std::make_shared<JobID>(), true);
  ffi_->fileModel->jobController->jobID = jobIds.get();
  // A fresh key for each page, so that closing one tab does not release the wakelock another tab
  // still holds.
  wakelockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Connected before start, so that early peer info is not missed; runPostFrameTasks reads the
  // flag.
  connect(ffi_->ffiModel, &FfiModel::peerInfoChanged, this, [this] { peerInfoSeen_ = true; });

  content_ = new QWidget(this);
  content_->setObjectName("fileManagerContent");
  content_->setAutoFillBackground(true);
  content_->installEventFilter(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  FileModel* model = ffi_->fileModel;
  local_ = new FileManagerView(*model->localController, *ffi_, dialogs_);
  remote_ = new FileManagerView(*model->remoteController, *ffi_, dialogs_);
  QPointer<FileManagerPage> page(this);
  // With the stretches 3, 3 and 2, a page 1600 pixels wide gives about 600 to each pane and 400 to
  // the jobs.
  row->addWidget(dropArea(local_, false), 3);
  row->addWidget(dropArea(remote_, true), 3);
  FFI* f = ffi_.get();
  jobs_ = new JobListView(*model->jobController, [f](const QString& k) { return translatedKey(f->bridge(), k); },
                          content_);
  row->addWidget(jobs_, 2);
  // content_ was created after the layer and so lies above it; without this the dialogs would open
  // behind the panes.
  dialogLayer_->raise();

  // The start sequence.
  StartOptions o;
  o.isFileTransfer = true;
  o.password = params_.password;
  o.isSharedPassword = params_.isSharedPassword;
  o.forceRelay = params_.forceRelay;
  o.connToken = params_.connToken;
  ffi_->start(params_.id, o);
  // The empty deleter means the registry does not own the session. The entry must therefore go
  // before the last real owner does, which is why closePage removes it while still holding the
  // session.
  registry_->put<FFI>(ftTag(params_.id), std::shared_ptr<FFI>(ffi_.get(), [](FFI*) {}));
  if (env_.wakelock) env_.wakelock->enable(wakelockKey_);
  qDebug().noquote() << "File manager page init success with id " + params_.id;
  dialogs_->dialogManager().setOverlayState(overlayState_);
  // Back in front: the job list is drawn again.
  lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [page](Qt::ApplicationState s) {
    if (page && s == Qt::ApplicationActive) page->ffi_->fileModel->jobController->jobTable.markChanged();
  });
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [page] {
    if (!page || page->closing_) return;
    // Set before the calls, so that the destructor does not start a second close.
    page->closing_ = true;
    // The process ends: the session is closed now, without waiting for answers.
    (void)page->ffi_->fileModel->close();
    (void)page->ffi_->close(true, false);
  });
}

FileManagerPage::~FileManagerPage() {
  // A page deleted without a close starts one here; the chain works on its own copies and does not
  // need the page.
  if (!closing_ && QCoreApplication::instance() && !QCoreApplication::closingDown()) (void)closePage();
  // The dialogs go with the page; a close still under way goes on without them.
  if (!*closed_ && ffi_) ffi_->setUi(nullptr);
}

QWidget* FileManagerPage::dropArea(QWidget* child, bool remote) {
  QPointer<FileManagerPage> self(this);
  return new DropArea(child, [self, remote](const QStringList& paths) {
    if (self) self->handleDragDone(paths, remote);
  }, content_);
}

bool FileManagerPage::wakelockHeld() const {
  return env_.wakelock && env_.wakelock->holders().contains(wakelockKey_);
}

void FileManagerPage::resizeEvent(QResizeEvent* e) {
  // Content and layer overlap and are in no layout, so nothing else would size them.
  content_->setGeometry(rect());
  dialogLayer_->setGeometry(rect());
  dialogLayer_->raise();
  QWidget::resizeEvent(e);
}

bool FileManagerPage::eventFilter(QObject* o, QEvent* e) {
  if (o == content_ && e->type() == QEvent::Paint && !postFrameDone_) {
    // Set before the task is posted, so that later paints do not post it again. The task waits for
    // the next turn of the event loop because it opens a dialog, which should not happen inside a
    // paint.
    postFrameDone_ = true;
    QPointer<FileManagerPage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->runPostFrameTasks();
    });
  }
  if (o == content_ && e->type() == QEvent::Paint) {
    QPalette p = content_->palette();
    p.setColor(QPalette::Window, ThemeController::values(this).background);
    // Set only when it differs: a new palette asks for another paint, which would come back here
    // without end.
    if (p != content_->palette() && ThemeController::values(this).background.isValid()) content_->setPalette(p);
  }
  return QWidget::eventFilter(o, e);
}

void FileManagerPage::runPostFrameTasks() {
  if (closing_) return;
  QPointer<FileManagerPage> self(this);
  // An early error box stays in sight: "Connecting..." would only hide it.
  if (!peerInfoSeen_ && !dialogs_->msgBoxShown())
    dialogs_->showLoading(QStringLiteral("Connecting..."), [self] {
      if (self) closeConnection(self.data());
    });
  if (env_.onSelected) env_.onSelected(params_.id);
}

void FileManagerPage::handleDragDone(const QStringList& paths, bool onRemotePane) {
  if (!onRemotePane) return;
  FileModel* model = ffi_->fileModel;
  SelectedItems items(true);
  for (const QString& path : paths) {
    QFileInfo info(path);
    // One missing path ends the whole drop. The send comes after the loop, so nothing is sent, not
    // even the paths already collected.
    if (!info.exists()) {
      qDebug().noquote() << "Cannot retrieve length of file " + path;
      return;
    }
    auto e = std::make_shared<Entry>();
    e->kind = 4;
    e->path = path;
    // /home/a/b.txt gives b.txt. Without a slash lastIndexOf returns -1 and the whole path becomes
    // the name.
    e->name = path.mid(path.lastIndexOf(u'/') + 1);
    e->modifiedSeconds = 0;
    e->size = info.isDir() ? 0 : info.size();
    items.add(e);
  }
  (void)model->localController->sendFiles(items, model->remoteController->directoryData());
}

// The close runs once. A second call gets a finished future even while the first is still at work,
// so a caller that has to wait for the end uses closed().
Future<void> FileManagerPage::closePage() {
  if (closing_) return Future<void>::ready();
  closing_ = true;
  disconnect(lifecycle_);
  // The callbacks below can run after the page is destroyed, so what they need is copied here and
  // captured by value; none of them may touch a member.
  std::shared_ptr<FFI> ffi = ffi_;
  QPointer<TransferDialogs> dialogs(dialogs_);
  WakelockManager* wakelock = env_.wakelock;
  // A private registry dies with the page, so null is passed on and the removal is skipped.
  Registry* registry = ownRegistry_ ? nullptr : registry_;
  const QString key = wakelockKey_, tag = ftTag(params_.id);
  auto closed = closed_;
  Promise<void> done;
  closedFuture_ = done.future();
  // The session stays open while the model writes its folders through it.
  ffi->fileModel->close().then([=](const Future<void>& f) {
    if (f.hasError()) qDebug().noquote() << "Failed to store the folders: " + QString::fromStdString(f.errorText());
    // Reached after a failed store too: the failure is logged and the session is closed all the
    // same.
    ffi->close().then([=](const Future<void>&) {
      if (dialogs) dialogs->dismissAllDialogs();
      if (wakelock) wakelock->disable(key);
      // A newer tab for the same peer may have put its own session under this tag, and that entry
      // must stay.
      if (registry && registry->tryFind<FFI>(tag).get() == ffi.get()) registry->remove<FFI>(tag);
      *closed = true;
      done.resolve();
    });
  });
  return done.future();
}

// The hooks keep plain pointers to the instance and the window, so both have to outlive the use of
// the hooks.
void installFileTransferPages(AppInstance& app, TabWindow& tabs) {
  AppInstance* a = &app;
  TabWindow* controller = &tabs;
  TabWindow::PageHooks hooks;
  hooks.make = [a, controller](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
    const auto id = textArg(tab.args, "id");
    // No page is made for a tab without a peer id or while the core is not bound.
    if (!id || id->isEmpty() || !a->platformFFI().isBound()) return nullptr;
    FileManagerPage::Params p;
    p.id = *id;
    p.password = textArg(tab.args, "password");
    p.isSharedPassword = boolArg(tab.args, "isSharedPassword");
    p.forceRelay = boolArg(tab.args, "forceRelay").value_or(false);
    p.connToken = textArg(tab.args, "connToken");
    p.key = tab.key;
    return new FileManagerPage(windowSessionServices(*a), p, windowPageEnv(*a, controller), parent);
  };
  hooks.close = [](QWidget* page, bool) {
    if (auto* p = qobject_cast<FileManagerPage*>(page)) (void)p->closePage();
  };
  tabs.setPageHooks(std::move(hooks));
}

}  // namespace kestrune
