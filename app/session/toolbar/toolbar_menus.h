// The menus of the toolbar row: monitors, control actions, mobile actions, chat, voice
// call, recording and close. Each reads the session afresh whenever it is built.
#pragma once
#include <QWidget>

#include "session/toolbar/toolbar_items.h"

namespace kestrune::toolbar {

// Control actions in menu order, only those the session allows.
QList<TTextMenu> toolbarControls(ToolbarSession* s);
QWidget* controlMenu(ToolbarSession* s, QWidget* parent);
// A button only for Android peers; `visible`/`setVisible` are the navigation bar's flag.
QWidget* mobileActionMenu(ToolbarSession* s, std::function<bool()> visible, std::function<void(bool)> setVisible,
                          QWidget* parent);

// The miniature of the displays' layout, 32 high; width 0 when there is no layout.
QPixmap globalMonitorsIcon(ToolbarSession* s, QColor selected, int* width);

class MonitorMenu : public QWidget {
  Q_OBJECT
 public:
  MonitorMenu(ToolbarSession* s, QWidget* parent = nullptr);
  bool showMonitorsToolbar() const { return session_->userDefaultOption("show_monitors_toolbar") == "Y"; }
  bool supportIndividualWindows() const { return session_->peerInfo().isSupportMultiUiSession; }
  void onPressed(int index, bool isMulti);
  // The form follows "show_monitors_toolbar" each time it is built.
  void rebuild();
  QList<IconMenuButton*> buttons() const { return buttons_; }
  IconSubmenuButton* submenuButton() const { return submenu_; }

 private:
  QList<IconMenuButton*> buildMonitorList(bool isMulti, QWidget* parent);
  ToolbarSession* session_;
  QList<IconMenuButton*> buttons_;
  IconSubmenuButton* submenu_ = nullptr;
};

QWidget* chatMenu(ToolbarSession* s, std::function<void(QPoint)> toggleChat, QWidget* parent);
// Nothing while no call is waiting or connected.
QWidget* voiceCallMenu(ToolbarSession* s, QStringList inputDevices, QString current,
                       std::function<void(QString)> setDevice, QWidget* parent);
// Nothing when the peer forbids recording and no recording runs.
QWidget* recordMenu(ToolbarSession* s, QWidget* parent);
QWidget* closeMenu(ToolbarSession* s, QWidget* parent);

}  // namespace kestrune::toolbar
