#include "session/remote_page.h"

#include "models/input_model.h"
#include "session/session_input.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/texture_model.h"
#include "platform/texture_targets.h"
#include "platform/wakelock_manager.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "session/image_view.h"
#include "session/session_view.h"
#include "session/side_events.h"

namespace kestrune {

RemotePage::RemotePage(SessionServices services, const QString& peerId, StartOptions options,
                       std::optional<QUuid> sessionId, QWidget* parent)
    : RemotePage(Kind::remote, std::move(services), peerId, std::move(options), sessionId, parent) {}

RemotePage::RemotePage(Kind kind, SessionServices services, const QString& peerId, StartOptions options,
                       std::optional<QUuid> sessionId, QWidget* parent)
    : QWidget(parent), textures_(services.textures), kind_(kind) {
  setObjectName(kind == Kind::camera ? "viewCameraPage" : "remotePage");
  setMinimumSize(64, 48);
  services.ui = this;
  auto hooks = std::make_shared<SessionInputHooks>();
  if (!services.hooks) services.hooks = hooks;
  ffi_ = std::make_unique<FFI>(std::move(services), sessionId);
  wakelockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // The image view fills the page: the page's size is the view area.
  sessionView_ = new SessionView(*ffi_, this, this);
  hooks->view = sessionView_;
  imageView_ = new ImageView(
      sessionView_->canvas, sessionView_->cursor, [this](QPainter& p) { drawFrames(p); },
      kind == Kind::camera ? ImageView::Kind::camera : ImageView::Kind::remote, this);
  imageView_->lower();
  QPointer<SessionView> sv(sessionView_);
  connect(imageView_, &ImageView::viewAreaChanged, this, [sv] {
    if (sv) sv->canvas->updateViewStyle(false);
  });
  if (kind == Kind::remote) sessionView_->canvas->activateLocalCursor();
  // Pointer, wheel, trackpad and keys of the image go to the peer (a camera session sends none).
  input_ = attachSessionInput(this, *ffi_, *sessionView_, imageView_, hooks.get(), kind == Kind::camera);
  connect(ffi_->imageModel, &ImageModel::imageChanged, imageView_, [this](int display) { showFrameChange(display); });
  connect(ffi_->ffiModel, &FfiModel::peerInfoChanged, imageView_, [this] { imageView_->update(); });
  connect(ffi_->textureModel, &TextureModel::textureChanged, this, [this](int display) {
    auto* platform = dynamic_cast<PlatformTextureTargets*>(textures_);
    if (!platform) return;
    if (auto* tex = platform->pixelbuffers().texture(ffi_->textureModel->pixelbufferId(display))) {
      disconnect(tex, &PixelbufferTexture::frameReady, imageView_, nullptr);
      connect(tex, &PixelbufferTexture::frameReady, imageView_, [this, display, tex] { showTextureChange(display, tex); });
    }
    imageView_->update();
  });
  QPointer<RemotePage> self(this);
  ffi_->imageModel->callbacksOnFirstImage.append([self](const QString&) {
    if (!self) return;
    if (self->kind_ == Kind::remote) self->sessionView_->canvas->activateLocalCursor();
    self->sessionView_->onFirstImage();
    try {
      (void)self->ffi_->bridge().sessionGetIsRecording(self->ffi_->sessionId);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to read the recording state: " << e.what();
    }
  });
  sideEvents_ = new SessionSideEvents(*ffi_, this, {}, nullptr, this);
  ffi_->start(peerId, options);
}

RemotePage::~RemotePage() {
  // At exit the bridge may be gone before the page; quitting closed the session already.
  if (!closed_ && QCoreApplication::instance() && !QCoreApplication::closingDown()) closeSession(true);
}

QString RemotePage::tr_(const QString& key) const {
  try {
    const QString t = ffi_->bridge().translate(key, QLocale::system().name());
    return t.isEmpty() ? key : t;
  } catch (const std::exception&) {
    return key;
  }
}

Future<void> RemotePage::closeSession(bool sessionClosesWithPage) {
  if (closed_) return Future<void>::ready();
  closed_ = true;
  KestruneImpl& b = ffi_->bridge();
  b.hostStopSystemKeyPropagate(true);
  // Started now, not awaited: the close below may reach the core before the last withdrawal.
  ffi_->textureModel->onRemotePageDispose(sessionClosesWithPage);
  if (sessionClosesWithPage) {
    try {
      b.sessionEnterOrLeave(ffi_->sessionId, false);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to leave the session view: " << e.what();
    }
  }
  if (wakelock_) wakelock_->disable(wakelockKey_);
  sessionView_->storeCanvas();
  return ffi_->close(sessionClosesWithPage);
}

void RemotePage::setWakelock(WakelockManager* wakelock) {
  wakelock_ = wakelock;
  if (wakelock_ && !closed_) wakelock_->enable(wakelockKey_);
}

void RemotePage::onWindowMinimize() {
  if (wakelock_) wakelock_->disable(wakelockKey_);
}

void RemotePage::onWindowRestore() {
  if (wakelock_ && !closed_) wakelock_->enable(wakelockKey_);
}

bool RemotePage::event(QEvent* e) {
  // The page's window tells it of minimising and restoring through its state changes.
  if (e->type() == QEvent::WindowStateChange || e->type() == QEvent::Show) {
    if (window()->isMinimized())
      onWindowMinimize();
    else
      onWindowRestore();
  }
  return QWidget::event(e);
}

void RemotePage::drawFrames(QPainter& p) {
  const auto& pi = ffi_->ffiModel->pi;
  const QRect all = ffi_->ffiModel->displaysRect();
  if (all.isEmpty()) return;
  QList<int> shown;
  if (pi.currentDisplay == -1)
    for (int i = 0; i < pi.displays.size(); ++i) shown.append(i);
  else
    shown.append(pi.currentDisplay);
  auto* platform = dynamic_cast<PlatformTextureTargets*>(textures_);
  for (int d : shown) {
    if (!pi.isValidDisplay(d)) continue;
    const QRect r = pi.displays[d].rect();
    const QRectF dst(r.x() - all.x(), r.y() - all.y(), r.width(), r.height());
    PixelbufferTexture* tex = nullptr;
    if (platform && ffi_->textureModel->isTextureDrawn(d))
      tex = platform->pixelbuffers().texture(ffi_->textureModel->pixelbufferId(d));
    if (tex && tex->hasFrame()) {
      tex->paint(p, dst);
      continue;
    }
    const QImage& img = ffi_->imageModel->image(d);
    if (img.isNull()) continue;
    if (dst.size() == QSizeF(img.size()))
      p.drawImage(dst.topLeft(), img);
    else
      p.drawImage(dst, img);
  }
}

void RemotePage::showFrameChange(int display) {
  // Only what the frame changed is painted again, where drawFrames puts that display.
  const auto& pi = ffi_->ffiModel->pi;
  const QImage& img = ffi_->imageModel->image(display);
  if (!pi.isValidDisplay(display) || img.isNull() || img.size() != pi.displays[display].rect().size())
    return imageView_->update();
  if (pi.currentDisplay != -1 && pi.currentDisplay != display) return;
  const QRect r = pi.displays[display].rect();
  const QRect all = ffi_->ffiModel->displaysRect();
  imageView_->updateRemoteArea(ffi_->imageModel->changedRegion(display).translated(r.x() - all.x(), r.y() - all.y()));
}

void RemotePage::showTextureChange(int display, PixelbufferTexture* tex) {
  // As for decoded frames: what the core drew anew, where drawFrames puts that display.
  const QRegion damage = tex->takeDamage();
  const auto& pi = ffi_->ffiModel->pi;
  if (!pi.isValidDisplay(display) || tex->frameSize() != pi.displays[display].rect().size())
    return imageView_->update();
  if (pi.currentDisplay != -1 && pi.currentDisplay != display) return;
  const QRect r = pi.displays[display].rect();
  const QRect all = ffi_->ffiModel->displaysRect();
  imageView_->updateRemoteArea(damage.translated(r.x() - all.x(), r.y() - all.y()));
}

void RemotePage::resizeEvent(QResizeEvent*) {
  imageView_->setGeometry(rect());
  placeDialog();
}

void RemotePage::placeDialog() {
  if (dialog_) {
    dialog_->adjustSize();
    dialog_->move((width() - dialog_->width()) / 2, (height() - dialog_->height()) / 2);
  }
  if (toast_) {
    toast_->adjustSize();
    toast_->move((width() - toast_->width()) / 2, int(height() * 0.8));
  }
}

void RemotePage::buildDialog(const QString& tag, const QString& title, const QString& text) {
  if (dialog_) dialog_->deleteLater();
  dialog_ = new QFrame(this);
  dialog_->setObjectName("sessionDialog");
  dialog_->setFrameShape(QFrame::StyledPanel);
  dialog_->setAutoFillBackground(true);
  dialog_->setMaximumWidth(500);
  auto* layout = new QVBoxLayout(dialog_);
  layout->setContentsMargins(24, 24, 24, 20);
  dialogTitle_ = new QLabel(title, dialog_);
  QFont f = dialogTitle_->font();
  f.setPixelSize(21);
  dialogTitle_->setFont(f);
  dialogText_ = new QLabel(text, dialog_);
  dialogText_->setWordWrap(true);
  layout->addWidget(dialogTitle_);
  layout->addWidget(dialogText_);
  dialogInput_ = nullptr;
  dialogButtons_ = new QWidget(dialog_);
  auto* row = new QHBoxLayout(dialogButtons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  layout->addWidget(dialogButtons_);
  dialogTag_ = tag;
  dialog_->show();
  placeDialog();
  emit dialogChanged();
}

void RemotePage::addButton(const QString& label, std::function<void()> fn) {
  auto* b = new QPushButton(label, dialogButtons_);
  b->setObjectName(label);
  dialogButtons_->layout()->addWidget(b);
  b->show();
  connect(b, &QPushButton::clicked, this, [fn] { fn(); });
  placeDialog();
}

QString RemotePage::dialogTitle() const { return dialog_ ? dialogTitle_->text() : QString(); }
QString RemotePage::dialogText() const { return dialog_ ? dialogText_->text() : QString(); }

void RemotePage::showMsgBox(const QString& type, const QString& title, const QString& text, const QString&,
                            bool hasRetry) {
  const QUuid sid = ffi_->sessionId;
  buildDialog(sid.toString(QUuid::WithoutBraces) + "-" + type, tr_(title), tr_(text));
  QPointer<RemotePage> self(this);
  if (type == "input-password" || type == "re-input-password") {
    dialogInput_ = new QLineEdit(dialog_);
    dialogInput_->setObjectName("password");
    dialogInput_->setEchoMode(QLineEdit::Password);
    static_cast<QVBoxLayout*>(dialog_->layout())->insertWidget(2, dialogInput_);
    dialogInput_->show();
    addButton(tr_("Cancel"), [self] {
      if (self) self->dismissAllDialogs();
    });
    addButton(tr_("OK"), [self] {
      if (!self || !self->dialogInput_) return;
      const QString pw = self->dialogInput_->text().trimmed();
      if (pw.isEmpty()) return;  // nothing is sent without a password
      self->ffi_->bridge().sessionLogin(self->ffi_->sessionId, QString(), QString(), pw, false);
      self->buildDialog(QString(), self->tr_("Connecting..."), self->tr_("Logging in..."));
    });
    return;
  }
  if (title == "Connection Error" || hasRetry) {
    addButton(tr_("Reconnect"), [self] {
      if (!self) return;
      self->ffi_->bridge().sessionReconnect(self->ffi_->sessionId, false);
      self->buildDialog(QString(), self->tr_("Connecting..."), QString());
    });
  }
  if (type != "connecting" && type != "success" && !type.contains("nook"))
    addButton(tr_("OK"), [self] {
      if (self) self->dismissAllDialogs();
    });
}

void RemotePage::showWaitingForImage(const QString& tag) {
  buildDialog(tag, tr_("Successful"), tr_("Connected, waiting for image..."));
}

void RemotePage::dismissDialog(const QString& tag) {
  if (dialog_ && dialogTag_ == tag) dismissAllDialogs();
}

void RemotePage::dismissAllDialogs() {
  if (!dialog_) return;
  dialog_->deleteLater();
  dialog_ = nullptr;
  dialogTag_.clear();
  emit dialogChanged();
}

void RemotePage::onScreenshot(const QString& msg) { sideEvents_->handleScreenshot(msg); }
void RemotePage::queryAuditGuid(const QString& peerId) { sideEvents_->queryAuditGuid(peerId); }
void RemotePage::onUrlSchemeReceived(const nlohmann::json& e) { sideEvents_->onUrlSchemeReceived(e); }
void RemotePage::handlePrinterRequest(const nlohmann::json& e, const QUuid&) { sideEvents_->handlePrinterRequest(e); }

QString RemotePage::inputSource(bool force) { return windowInputSource(this, force); }

void RemotePage::showToast(const QString& text) {
  if (toast_) toast_->deleteLater();
  toast_ = new QLabel(tr_(text), this);
  toast_->setObjectName("toast");
  toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
  toast_->setStyleSheet("background: rgba(0,0,0,153); color: white; padding: 5px 20px; border-radius: 20px;");
  toast_->show();
  placeDialog();
  QPointer<QLabel> t = toast_;
  QTimer::singleShot(3000, this, [t] {
    if (t) t->deleteLater();
  });
}

}  // namespace kestrune
