// The frame of every desktop window: a title bar with the window buttons (the 78-px blank
// at its left), the scrolling tab strip and the right-hand panel (the drop-down list of
// hidden tabs and the window's tail), over the page of the selected tab. It draws what a
// DesktopTabController holds, keeps the window's StateGlobal in step with the native
// window, saves its frame and runs the close sequence.
#pragma once
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/task.h"
#include "windows/desktop_tab_controller.h"
#include "windows/menu_entries.h"

class QStackedWidget;
class QHBoxLayout;

namespace kestrune {

class AppInstance;
class KestruneMultiWindowManager;
class TabStrip;
class WindowsCore;
class WindowActionPanel;

// The glyphs the bar's buttons draw.
enum class BarGlyph { none, dropDown, add, close, settings };

// A square icon button: a hover background (red for a close button), the icon grey and
// inert without onTap, a tooltip of the translated message after the pointer rests 1 s.
class ActionIcon : public QWidget {
  Q_OBJECT
 public:
  ActionIcon(QString message, BarGlyph glyph, std::function<void()> onTap, bool isClose = false, double iconSize = 12,
             double boxSize = 27, QWidget* parent = nullptr);
  // Runs with the pointer's global position on every press.
  std::function<void(QPoint global)> onTapDown;
  Obs<bool>& hover() { return hover_; }
  QString tooltipText() const { return tooltip_; }
  // The message through the window's translation (set by whoever builds the icon).
  void setTooltipText(QString text) { tooltip_ = std::move(text); }
  QSize sizeHint() const override { return {int(box_), int(box_)}; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QString message_, tooltip_;
  BarGlyph glyph_;
  std::function<void()> onTap_;
  bool isClose_;
  double iconSize_, box_;
  Obs<bool> hover_{false};
  bool pressed_ = false;
  QTimer tooltipTimer_;
};

// What a tab shows besides its icon and label: a picture after the icon with a tooltip of its
// own, and an unread count after the label.
struct TabDecoration {
  QIcon picture;  // 18 x 18; none: no picture
  QString pictureTooltip;
  int unread = 0;  // a red badge while above 0
};

struct DesktopTabOptions {
  // A tab's label (or, in the drop-down list, a key) to the text shown.
  std::function<QString(const QString&)> labelGetter;
  double maxLabelWidth = 200;
  // Asked before a sub-window closes: false keeps it.
  std::function<Future<std::optional<bool>>()> onWindowCloseButton;
  std::function<QWidget*(QWidget* pageView)> pageViewBuilder;
  std::optional<QColor> selectedBorderColor;
  bool showMaximize = true;
  // The context menu of a tab (its key), opened by a right click; `cancel` closes it.
  std::function<QWidget*(const QString& key, std::function<void()> cancel)> tabMenuBuilder;
  // A tab's decorations by its key; none: the plain icon and label. Asked whenever the strip
  // lays its tabs out (refreshTabs after a change).
  std::function<std::optional<TabDecoration>(const QString& key)> tabDecoration;
  QWidget* tail = nullptr;
  // A tab's tooltip by its key (unset: its label).
  std::function<QString(const QString& key)> tabTooltip;
  // A live unread count for a tab's badge (null: none); drawn as the decoration's count is.
  std::function<Obs<int>*(const QString& key)> tabBadge;
};

class DesktopTab : public QWidget {
  Q_OBJECT
 public:
  DesktopTab(AppInstance& app, KestruneMultiWindowManager& windows, std::shared_ptr<DesktopTabController> controller,
             DesktopTabOptions options = {}, QWidget* parent = nullptr);
  ~DesktopTab() override;

  // The label of a peer's tab: its alias or ID, with "@host" from its stored record.
  static QString tablabelGetter(KestruneMultiWindowManager& windows, const QString& peerId);

  DesktopTabController& controller() const { return *controller_; }
  const std::shared_ptr<DesktopTabController>& controllerPtr() const { return controller_; }
  const DesktopTabOptions& options() const { return options_; }
  bool isMainWindow() const { return isMainWindowType(controller_->tabType()); }
  // Keys of tabs less than 75 % visible in the strip.
  ObsList<QString>& invisibleTabKeys() { return invisibleTabKeys_; }
  TabStrip* strip() const { return strip_; }
  QWidget* bar() const { return barArea_; }
  WindowActionPanel* actionPanel() const { return panel_; }
  QStackedWidget* pageView() const { return pages_; }
  // The window's own close, minimise and zoom buttons, in the bar's left blank.
  QWidget* windowButtons() const { return buttons_; }
  int windowId() const;

  // The tabs are laid out and drawn again (their decorations changed).
  void refreshTabs();

  // Runs when the user asks to close the window (the close event).
  Future<void> onWindowClose();
  // A tap on the bar's drag area: two within the double-click time toggle maximise.
  void onBarTap();
  // The fullscreen poll of the close sequence, while it runs.
  bool isPolling() const { return pollTimer_ != nullptr; }
  int pollCount() const { return pollCount_; }

  // Window control as the bar uses it.
  void startDragging();
  void setMovable();
  Future<bool> toggleMaximize();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void rebuild();
  void syncPages();
  void onWindowEvent(int event);
  void setMaximizedState(bool on);
  Future<void> saveFrame(bool flush = false);
  void macOSWindowClose(std::function<bool()> check, std::function<void()> action);
  Task<void> mainWindowClose();
  Task<void> notMainWindowClose();
  Task<void> closeSequence();

  AppInstance& app_;
  KestruneMultiWindowManager& windows_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTabOptions options_;
  ObsList<QString> invisibleTabKeys_;
  QWidget* barArea_ = nullptr;
  QWidget* buttons_ = nullptr;
  TabStrip* strip_ = nullptr;
  WindowActionPanel* panel_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QList<QPointer<QWidget>> pageCache_;
  QTimer* pollTimer_ = nullptr;
  int pollCount_ = 0;
  bool themeBound_ = false;
};

// The tabs of a bar, drawn in one control: labels, icons, dividers, the selected tab's
// background and line, and the close button of the hovered tab.
class TabStrip : public QWidget {
  Q_OBJECT
 public:
  TabStrip(DesktopTab& shell, AppInstance& app);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, height()}; }

  struct Item {
    QString key, text, tooltip;
    int x = 0, width = 0;  // in content coordinates
    QRect content, close;  // content coordinates; close empty unless shown
    bool closable = false, selected = false, divider = false, hasIcon = false;
    // Decorations, in content coordinates; empty when not shown.
    QIcon picture;
    QRect pictureRect, badgeRect;
    QString pictureTooltip;
    int unread = 0;
  };
  const QList<Item>& items() const { return items_; }
  // The tab at a point of the strip (-1: none).
  int tabAt(const QPoint& pos) const;
  // Tab i's rectangle in strip coordinates, scrolled.
  QRect tabRect(int i) const;
  QRect closeRect(int i) const;
  // Tab i's decoration picture in strip coordinates, scrolled; empty without one.
  QRect pictureRect(int i) const;
  int hovered() const { return hover_; }
  double contentWidth() const { return contentWidth_; }
  // The visible fraction of each tab, as last reported.
  const QHash<QString, double>& visibility() const { return visible_; }
  void relayout();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void reportVisibility();
  void setHover(int index, bool overClose);

  DesktopTab& shell_;
  AppInstance& app_;
  QList<Item> items_;
  double contentWidth_ = 0;
  int hover_ = -1;
  bool hoverClose_ = false;
  int pressed_ = -1;
  bool pressedClose_ = false;
  QHash<QString, double> visible_;
  // Label text to its elided form and width: a selection does not measure texts again.
  QHash<QString, QPair<QString, int>> measured_;
  QTimer scrollDebounce_;
  double pendingWheel_ = 0;
};

// The right part of the bar: the drop-down list of hidden tabs and the window's tail.
class WindowActionPanel : public QWidget {
  Q_OBJECT
 public:
  WindowActionPanel(DesktopTab& shell, AppInstance& app, QWidget* tail);
  ActionIcon* dropDown() const { return dropDown_; }
  // The keys the drop-down offers: those of invisibleTabKeys some tab still has.
  QStringList offeredKeys() const;
  // The drop-down menu: its rows, numbered by position ("3. label").
  Future<void> openDropDown();

 private:
  void refresh();
  DesktopTab& shell_;
  AppInstance& app_;
  ActionIcon* dropDown_;
  QPoint tapDown_;
};

// The tail button of the peer windows: asks the main window to come to the front.
ActionIcon* AddButton(AppInstance& app, KestruneMultiWindowManager& windows);

// "Disconnect all devices?" with the box "Confirm before closing multiple tabs"; true only
// for OK (or Enter), which also stores the box as "enable-confirm-closing-tabs".
// The window's own dialog manager shows it; the core stores the option.
Future<bool> closeConfirmDialog(AppInstance& app, WindowsCore& core);

}  // namespace kestrune
