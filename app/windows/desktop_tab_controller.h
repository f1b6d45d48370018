// The tabs of one desktop window: the ordered tab list, the selected index and the two
// controllers that keep the strip's scroll position and the page view in step with it.
// The tab shell (desktop_tab.h) draws it; every window's tab page owns one.
#pragma once
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "runtime/observable.h"
#include "windows/window_type.h"

class QVariantAnimation;

namespace kestrune {

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal };

// "DesktopTabType." followed by the name.
QString toString(DesktopTabType type);
// The tab kind of a window kind; Main (and Unknown) give main.
DesktopTabType desktopTabTypeOf(WindowType kind);
// Main and connection-manager windows control their window as the process's main window.
inline bool isMainWindowType(DesktopTabType t) { return t == DesktopTabType::main || t == DesktopTabType::cm; }

struct TabInfo {
  QString key;    // the tab's identity in its window; the first tab with a key wins
  QString label;  // shown, or the label getter's input
  QIcon selectedIcon, unselectedIcon;  // drawn only when both are set
  bool closable = true;
  std::function<void()> onTabCloseButton;  // none: the close button removes the tab
  std::function<void()> onTap;             // after a click has selected the tab
  QPointer<QWidget> page;                  // owned: it goes when the tab leaves the list
};

// The strip's scroll position. The strip reports its viewport and content widths; the
// controller keeps the item count and scrolls an item into view (300 ms, ease).
class TabScrollController : public QObject {
  Q_OBJECT
 public:
  explicit TabScrollController(QObject* parent = nullptr);

  int itemCount() const { return itemCount_; }
  void setItemCount(int n) { itemCount_ = n; }
  // A strip is attached while it shows the offset.
  bool hasClients() const { return attached_; }
  void setAttached(bool on) { attached_ = on; }
  double offset() const { return offset_; }
  double viewportDimension() const { return viewport_; }
  double maxScrollExtent() const { return maxExtent_; }
  // From the strip, whenever its size or content changes; the offset stays within range.
  void setMetrics(double viewport, double contentWidth);

  void jumpTo(double offset);
  void animateTo(double target, int ms);
  // Tab `index` into view, with the tab width taken as the whole scrollable width over the
  // item count.
  void scrollToItem(int index);
  bool isAnimating() const;

 signals:
  void offsetChanged();

 private:
  int itemCount_ = 0;
  bool attached_ = false;
  double offset_ = 0, viewport_ = 0, maxExtent_ = 0;
  QVariantAnimation* animation_;
};

// The page view's position: which page it shows, once a page view is attached.
class TabPageController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool hasClients() const { return attached_; }
  void setAttached(bool on) { attached_ = on; }
  int page() const { return page_; }
  void jumpToPage(int index);

 signals:
  void pageChanged();

 private:
  bool attached_ = false;
  int page_ = 0;
};

struct DesktopTabState {
  QList<TabInfo> tabs;
  // Not clamped: past the end after the last tab went, after clear, or after a jump there.
  int selected = 0;
  TabScrollController* scrollController = nullptr;
  TabPageController* pageController = nullptr;
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  // selectionAlwaysNotifies: true in an incoming-only or outgoing-only build, where every
  // selection calls onSelected (read at each jump).
  explicit DesktopTabController(DesktopTabType type, std::function<bool()> selectionAlwaysNotifies = {},
                                QObject* parent = nullptr);
  ~DesktopTabController() override;

  // The state's holder: `changed` after every operation that refreshes it.
  ObservableBase& holder() { return holder_; }
  const DesktopTabState& state() const { return state_; }
  DesktopTabType tabType() const { return tabType_; }

  // Set by the owner. onRemoved runs after `remove` (not after clear).
  std::function<void(int index, const QString& key)> onRemoved;
  std::function<void(const QString& key)> onSelected;
  // Takes the page of a tab that left the list; by default it is deleted.
  std::function<void(QWidget* page)> disposePage;
  // The display a tab's session shows, for jumpToByKeyAndDisplay; throws when the page is
  // not of the kind asked for or has no live state.
  std::function<int(QWidget* page, bool isCamera)> currentDisplayOf;

  void add(TabInfo tab);
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  void closeBy(const std::optional<QString>& key = std::nullopt);
  void remove(int index);
  void clear();
  QWidget* widget(const QString& key) const;
  int length() const { return int(state_.tabs.size()); }
  int indexOf(const QString& key) const;

 private:
  void dispose(QWidget* page);

  DesktopTabType tabType_;
  std::function<bool()> alwaysNotifies_;
  ObservableBase holder_;
  DesktopTabState state_;
};

}  // namespace kestrune
