// The connection-manager window: "Waiting" while nobody connects, else one tab per
// incoming connection with its card, and a side page with the selected client's chat or
// file log. Everything it shows comes from the models of the process's session object.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "cm/cm_context.h"
#include "models/chat_model.h"
#include "models/server_model.h"
#include "models/session_ui.h"
#include "runtime/observable.h"

namespace kestrune {

class AppInstance;
class DesktopTab;
class DesktopTabController;
class OverlayDialogManager;

// The window's side of the chat model: its window and the selected tab.
class CmChatHost : public ChatHost {
 public:
  CmChatHost(AppInstance& app, std::shared_ptr<DesktopTabController> tabs) : app_(app), tabs_(std::move(tabs)) {}
  bool isCm() const override { return true; }
  Future<void> showCmWindow() override;
  Future<void> setCmSidePage(bool shown) override;
  QString cmSelectedTabKey() const override;
  void windowOnTop(bool withId) override;
  // The start-up's showCmWindow.
  std::function<void()> showCm;

 private:
  AppInstance& app_;
  std::shared_ptr<DesktopTabController> tabs_;
};

// What the start-up gives the window: showing it, and its close (the window manager's,
// which ends the process).
struct CmWindow {
  std::function<void()> show;
  std::function<void()> close;
};

// What the process's session object asks of this window: its dialogs.
class CmSessionUi : public SessionUi {
 public:
  CmSessionUi(AppInstance& app, FFI& global);
  ~CmSessionUi() override;
  OverlayDialogManager& dialogManager() const { return *dm_; }
  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                  bool hasRetry) override;
  void showWaitingForImage(const QString&) override {}
  void dismissDialog(const QString& tag) override;
  void dismissAllDialogs() override;
  void onScreenshot(const QString&) override {}
  void showToast(const QString& text) override;
  SessionWindowKind windowKind() const override { return SessionWindowKind::cm; }
  FFI* globalFFI() override;

 private:
  AppInstance& app_;
  QPointer<FFI> global_;
  OverlayDialogManager* dm_;
};

class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(AppInstance& app, std::shared_ptr<CmContext> cx, std::shared_ptr<DesktopTabController> tabs,
                    QWidget* parent = nullptr);
  ~ConnectionManager() override;

  // The guards of the client panel and of the side page.
  Obs<bool> mainBlock{false};
  Obs<bool> sideBlock{false};

  // The width of the client panel and of the side page for the window's width.
  static QPair<int, int> panelWidths(int windowWidth);
  // Asked before the window closes with tabs: true closes.
  Future<bool> handleWindowCloseButton();
  // The selection callback of the tab controller.
  void onSelected(const QString& key);
  DesktopTab* tabShell() const;
  QWidget* sidePage() const { return side_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void rebuild();
  QWidget* buildTitleBar();
  QWidget* buildPageArea(QWidget* pageView);
  void rebuildSidePage();

  AppInstance& app_;
  std::shared_ptr<CmContext> cx_;
  std::shared_ptr<DesktopTabController> tabs_;
  QWidget* content_ = nullptr;
  bool shownEmpty_ = false;
  bool built_ = false;
  QPointer<DesktopTab> shell_;
  QPointer<QWidget> sideHolder_;
  QPointer<QWidget> side_;
  std::shared_ptr<QObject> sideKey_;
};

// The root page of the connection-manager process.
class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  DesktopServerPage(AppInstance& app, CmWindow window, QWidget* parent = nullptr);
  ~DesktopServerPage() override;
  ConnectionManager* body() const { return body_; }
  std::shared_ptr<CmContext> context() const { return cx_; }
  // The window's close: every connection asked to close and the session object closed,
  // then the host application ends.
  Task<void> onWindowClose();

 private:
  AppInstance& app_;
  std::shared_ptr<CmContext> cx_;
  std::shared_ptr<DesktopTabController> tabs_;
  std::unique_ptr<CmChatHost> chatHost_;
  std::unique_ptr<CmSessionUi> ui_;
  ConnectionManager* body_;
  bool closing_ = false;
};

}  // namespace kestrune
