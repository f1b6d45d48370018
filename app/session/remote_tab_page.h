// The tab pages of the remote-desktop and camera windows: one tab per peer, each showing the
// session's page, with the connection's security picture, the whole fingerprint and the
// unread-chat badge on its label, the tab menu, the hand-over of a session to another window,
// and the answers to the calls other windows make of the window.
#pragma once
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>

#include "windows/tab_window.h"

class QLabel;

namespace kestrune {

class RemoteTabPage : public TabWindow {
  Q_OBJECT
 public:
  // kind: RemoteDesktop or ViewCamera. params: the window's launch parameters (with "windowId").
  RemoteTabPage(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, nlohmann::json params,
                QWidget* parent = nullptr);

  bool isCamera() const { return kind_ == WindowType::ViewCamera; }
  const nlohmann::json& params() const { return params_; }

  // The label's decorations once the peer's connection type is known.
  std::optional<TabDecoration> decoration(const QString& key) const;
  // The picture's tooltip: the connection text, then "Fingerprint:" and the fingerprint.
  QString securityTooltip(const QString& peerId) const;

 protected:
  void onRemoveId(int index, const QString& key) override;
  void tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel) override;

 private:
  void handleCall(const QString& method, const QVariant& arg, int from, HostReply reply);
  // A session tab from launch parameters or a "new_*" call; the error when they are refused.
  std::optional<QString> addSessionTab(const nlohmann::json& args);
  void newSession(const QVariant& arg, HostReply reply);
  void onTabSelected(const QString& key);
  void updateRemoteCount();
  void watchPeer(const QString& peerId);
  void closeTab(const QString& key, std::function<void()> afterClose = {});
  QString logPrefix() const;

  nlohmann::json params_;
  bool hasScreenRect_ = false;
  std::optional<int> launchDisplay_;
};

// The fingerprint as its tooltip shows it: "N/A" when empty; longer than 40 characters, on two
// lines broken after the 40th.
QString fingerprintText(const QString& fingerprint);

// The two windows' pages by their names.
class ConnectionTabPage : public RemoteTabPage {
  Q_OBJECT
 public:
  ConnectionTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                    QWidget* parent = nullptr)
      : RemoteTabPage(app, manager, WindowType::RemoteDesktop, std::move(params), parent) {}
};
class ViewCameraTabPage : public RemoteTabPage {
  Q_OBJECT
 public:
  ViewCameraTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                    QWidget* parent = nullptr)
      : RemoteTabPage(app, manager, WindowType::ViewCamera, std::move(params), parent) {}
};

// The tab-bar hint of a remote window while the selected session's pointer is locked to the
// picture: how to leave relative mouse mode. It takes no space otherwise.
class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  RelativeMouseModeHint(AppInstance& app, TabWindow& tabs, QWidget* parent = nullptr);
  void refresh();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  AppInstance& app_;
  QPointer<TabWindow> tabs_;
  QLabel* text_;
};

}  // namespace kestrune
