// The remote-desktop page of one tab: owns the session object, paints the shown
// display's picture, and shows the session's message boxes and waiting dialog.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "models/ffi.h"
#include "models/session_ui.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrune {

class PlatformTextureTargets;
class PixelbufferTexture;
class InputModel;
class SessionSideEvents;
class ImageView;
class SessionView;
class WakelockManager;

class RemotePage : public QWidget, public SessionUi {
  Q_OBJECT
 public:
  // `services.ui` is set to the page; `textures` may be null (no frame targets).
  RemotePage(SessionServices services, const QString& peerId, StartOptions options,
             std::optional<QUuid> sessionId = std::nullopt, QWidget* parent = nullptr);
  // The camera page's session: shown without input, no painted cursor.
  enum class Kind { remote, camera };
  RemotePage(Kind kind, SessionServices services, const QString& peerId, StartOptions options,
             std::optional<QUuid> sessionId = std::nullopt, QWidget* parent = nullptr);
  ~RemotePage() override;

  FFI& ffi() { return *ffi_; }
  Kind kind() const { return kind_; }
  ImageView* imageView() const { return imageView_; }
  InputModel* inputModel() const { return input_; }
  SessionView* sessionView() const { return sessionView_; }
  // The window's wake lock, held while the page is open and its window not minimised.
  void setWakelock(WakelockManager* wakelock);
  // Window events of the page's window.
  void onWindowMinimize();
  void onWindowRestore();
  // Closes the page's session: the session ends with it unless it moved to another window.
  Future<void> closeSession(bool sessionClosesWithPage = true);
  bool isClosed() const { return closed_; }

  // SessionUi
  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                  bool hasRetry) override;
  void showWaitingForImage(const QString& tag) override;
  void dismissDialog(const QString& tag) override;
  void dismissAllDialogs() override;
  void onScreenshot(const QString& msg) override;
  void showToast(const QString& text) override;
  QString inputSource(bool force) override;
  void queryAuditGuid(const QString& peerId) override;
  void onUrlSchemeReceived(const nlohmann::json& e) override;
  void handlePrinterRequest(const nlohmann::json& e, const QUuid& sessionId) override;
  // The screenshot, print-job, link and audit handling of the page's session.
  SessionSideEvents* sideEvents() const { return sideEvents_; }

  // The dialog on screen (its tag), empty when none.
  QString dialogTag() const { return dialogTag_; }
  QString dialogTitle() const;
  QString dialogText() const;

 signals:
  void dialogChanged();

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  QString tr_(const QString& key) const;
  void buildDialog(const QString& tag, const QString& title, const QString& text);
  void addButton(const QString& label, std::function<void()> fn);
  void drawFrames(QPainter& p);
  void showFrameChange(int display);
  void showTextureChange(int display, PixelbufferTexture* tex);
  void placeDialog();

  std::unique_ptr<FFI> ffi_;
  InputModel* input_ = nullptr;
  ImageView* imageView_ = nullptr;
  SessionView* sessionView_ = nullptr;
  SessionSideEvents* sideEvents_ = nullptr;
  WakelockManager* wakelock_ = nullptr;
  QString wakelockKey_;
  TextureTargets* textures_;
  Kind kind_ = Kind::remote;
  bool closed_ = false;
  QPointer<QFrame> dialog_;
  QString dialogTag_;
  QLabel* dialogTitle_ = nullptr;
  QLabel* dialogText_ = nullptr;
  QLineEdit* dialogInput_ = nullptr;
  QWidget* dialogButtons_ = nullptr;
  QPointer<QLabel> toast_;
};

}  // namespace kestrune
