// Dialogs drawn in an overlay above the page, each under a text tag. Every session object
// owns one manager (the window's own for window-wide dialogs). Results are futures: no
// dialog ever runs an event loop of its own.
#pragma once
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "common/env.h"
#include "common/overlay.h"
#include "runtime/future.h"
#include "runtime/observable.h"

class QWidget;

namespace kestrune {

// What dialogs need of their window.
struct DialogEnv {
  TranslateFn translate;
  // The window's navigator layer (where dialogs and toasts go without a layer of their own).
  std::function<OverlayHost*()> navigatorOverlay;
  // Hands an http(s) link to the system.
  std::function<void(const QUrl&)> openUrl;
  // Closes the session tab that is selected in the window.
  std::function<void()> closeConnection;
  std::function<bool()> isPortForwardWindow;
  std::function<QString(const QString& key)> getLocalUiOption;
  std::function<void(const QString& key, const QString& value)> setLocalUiOption;

  QString tr(const QString& key) const { return translate ? translate(key) : key; }
};

// The error text of showing without any layer.
inline constexpr const char* kNoOverlayError =
    "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";

class OverlayDialogManager;

// Given to a dialog's builder: rebuild it, close it (with a result or none), and the layer
// it is shown in.
template <class T>
struct DialogContext {
  std::function<void()> setState;
  std::function<void(std::optional<T>)> close;
  QWidget* context = nullptr;
  void closeWith(T value) const { close(std::move(value)); }
  void closeEmpty() const { close(std::nullopt); }
};

struct ShowOptions {
  std::optional<QString> tag;
  bool clickMaskDismiss = false;
  bool backDismiss = false;
};

class DialogMask;

class OverlayDialogManager : public QObject {
  Q_OBJECT
 public:
  explicit OverlayDialogManager(DialogEnv env, QObject* parent = nullptr);
  ~OverlayDialogManager() override;

  const DialogEnv& env() const { return env_; }

  template <class T = bool>
  Future<std::optional<T>> show(std::function<QWidget*(const DialogContext<T>&)> builder, ShowOptions opts = {});

  // The tag of the loading dialog; its Cancel closes every dialog of the manager first.
  QString showLoading(const QString& text, std::function<void()> onCancel = {});
  void dismissByTag(const QString& tag);
  void dismissAll();
  bool existing(const QString& tag) const { return dialogs_.contains(tag); }
  QStringList tags() const;

  // Later dialogs go into that holder's layer.
  void setOverlayState(std::shared_ptr<OverlayKeyState> holder);
  // The layer dialogs go into now: the holder's, else the window's navigator layer.
  OverlayHost* overlay() const;

  // The platform's back action: the newest interceptor takes it. False when none did.
  bool handleBack();
  QStringList backInterceptorTags() const { return interceptorOrder_; }

  // The mobile action bar over a remote mobile device.
  Obs<bool>& mobileActionsOverlayVisible() { return mobileActionsOverlayVisible_; }
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  void hideMobileActionsOverlay(bool store = true);
  // The bar the manager shows itself, if any (an overlay entry).
  void setMobileActionsEntry(QWidget* entry);
  QWidget* mobileActionsEntry() const { return mobileActionsEntry_.data(); }

  // The mask entry of an open dialog (for tests and screenshots).
  QWidget* entryOf(const QString& tag) const;

 private:
  struct Dialog {
    std::function<void(std::any)> complete;  // completes the future once
    QPointer<QWidget> entry;
  };
  using AnyBuilder =
      std::function<QWidget*(std::function<void()> setState, std::function<void(std::any)> close, QWidget* ctx)>;
  // Returns an empty text when there was no layer.
  QString showAny(AnyBuilder builder, const ShowOptions& opts, std::function<void(std::any)> complete);
  static void completeDialog(Dialog& d, std::any result);
  void removeInterceptor(const QString& tag);

  DialogEnv env_;
  QMap<QString, Dialog> dialogs_;
  QStringList order_;  // tags in insertion order
  std::shared_ptr<OverlayKeyState> holder_ = std::make_shared<OverlayKeyState>();
  int tagCounter_ = 0;
  QMap<QString, std::function<bool()>> interceptors_;
  QStringList interceptorOrder_;
  QPointer<QWidget> mobileActionsEntry_;
  Obs<bool> mobileActionsOverlayVisible_{true};
};

template <class T>
Future<std::optional<T>> OverlayDialogManager::show(std::function<QWidget*(const DialogContext<T>&)> builder,
                                                    ShowOptions opts) {
  Promise<std::optional<T>> promise;
  auto complete = [promise](std::any result) {
    if (!result.has_value())
      promise.resolve(std::nullopt);
    else
      promise.resolve(std::optional<T>(std::any_cast<T>(std::move(result))));
  };
  AnyBuilder any = [builder](std::function<void()> setState, std::function<void(std::any)> close, QWidget* ctx) {
    DialogContext<T> c;
    c.setState = std::move(setState);
    c.close = [close](std::optional<T> v) { close(v ? std::any(std::move(*v)) : std::any()); };
    c.context = ctx;
    return builder(c);
  };
  if (showAny(std::move(any), opts, complete).isNull())
    return Future<std::optional<T>>::failed(std::make_exception_ptr(std::runtime_error(kNoOverlayError)));
  return promise.future();
}

}  // namespace kestrune
