/*
 * Keeps a window's list of tabs and its selection, and moves the page number and the strip's
 * scroll offset after it. Adding, picking and removing a tab all end in jumpTo, which records the
 * selection at once and passes the index to the page and scroll controllers 100 ms later. The
 * scroll controller works within the extent last given to setMetrics and announces a changed
 * offset with offsetChanged. Pages handed to add belong to the tab controller, which disposes of
 * them on removal, on clear and in its destructor.
 */
#include "windows/desktop_tab_controller.h"

#include <QDebug>
#include <QEasingCurve>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <stdexcept>

namespace kestrune {

QString toString(DesktopTabType type) {
  switch (type) {
    case DesktopTabType::main: return QStringLiteral("DesktopTabType.main");
    case DesktopTabType::cm: return QStringLiteral("DesktopTabType.cm");
    case DesktopTabType::remoteScreen: return QStringLiteral("DesktopTabType.remoteScreen");
    case DesktopTabType::fileTransfer: return QStringLiteral("DesktopTabType.fileTransfer");
    case DesktopTabType::viewCamera: return QStringLiteral("DesktopTabType.viewCamera");
    case DesktopTabType::portForward: return QStringLiteral("DesktopTabType.portForward");
    case DesktopTabType::terminal: return QStringLiteral("DesktopTabType.terminal");
  }
  // Reached only by a value outside the enumerators, giving a null string; without a default label
  // the compiler can warn about an unhandled new enumerator.
  return QString();
}

DesktopTabType desktopTabTypeOf(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return DesktopTabType::remoteScreen;
    case WindowType::FileTransfer: return DesktopTabType::fileTransfer;
    case WindowType::ViewCamera: return DesktopTabType::viewCamera;
    case WindowType::PortForward: return DesktopTabType::portForward;
    case WindowType::Terminal: return DesktopTabType::terminal;
    // Listed by name although both fall back to main, so the switch still covers every kind it
    // knows.
    case WindowType::Main:
    case WindowType::Unknown: break;
  }
  return DesktopTabType::main;
}

// ---- scroll ----

namespace {
// The toolkit's "ease": a cubic from (0.25, 0.1) to (0.25, 1.0).
QEasingCurve easeCurve() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  return c;
}
}  // namespace

TabScrollController::TabScrollController(QObject* parent) : QObject(parent), animation_(new QVariantAnimation(this)) {
  animation_->setEasingCurve(easeCurve());
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // Clamped at each step because setMetrics may shrink the extent while an animation is heading
    // for a target that no longer exists.
    const double o = std::clamp(v.toDouble(), 0.0, maxExtent_);
    if (o == offset_) return;
    offset_ = o;
    emit offsetChanged();
  });
}

void TabScrollController::setMetrics(double viewport, double contentWidth) {
  viewport_ = viewport;
  maxExtent_ = std::max(0.0, contentWidth - viewport);
  // Only an offset past the new end is corrected: content 1000 in a viewport of 400 allows 600,
  // and if the content shrinks to 700, an offset of 500 becomes 300.
  if (offset_ > maxExtent_) {
    animation_->stop();
    offset_ = maxExtent_;
    emit offsetChanged();
  }
}

void TabScrollController::jumpTo(double offset) {
  // Stopped first, or the next step of a running animation would overwrite the offset set here.
  animation_->stop();
  const double o = std::clamp(offset, 0.0, maxExtent_);
  if (o == offset_) return;
  offset_ = o;
  emit offsetChanged();
}

void TabScrollController::animateTo(double target, int ms) {
  animation_->stop();
  target = std::clamp(target, 0.0, maxExtent_);
  if (target == offset_) return;
  animation_->setDuration(ms);
  // Starts from the current offset, so a call that interrupts another animation continues from
  // where that one stopped.
  animation_->setStartValue(offset_);
  animation_->setEndValue(target);
  animation_->start();
}

bool TabScrollController::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

// Treats all tabs as equally wide and scrolls just far enough to show the whole tab. With 10 tabs,
// a viewport of 500 and an extent of 500, each counts as 100: from offset 0, tab 7 gives an end of
// 300 and scrolls there; from 300, tab 2 scrolls back to its start at 200, while tab 4 is in view
// and nothing moves.
void TabScrollController::scrollToItem(int index) {
  const double width = itemCount_ < 1 ? 0 : (viewport_ + maxExtent_) / itemCount_;
  const double start = index * width;
  const double end = (index + 1) * width - viewport_;
  double target;
  if (end > offset_)
    target = end;
  else if (start < offset_)
    target = start;
  else
    return;
  animateTo(std::clamp(target, 0.0, maxExtent_), 300);
}

void TabPageController::jumpToPage(int index) {
  if (index == page_) return;
  page_ = index;
  emit pageChanged();
}

// ---- controller ----

DesktopTabController::DesktopTabController(DesktopTabType type, std::function<bool()> selectionAlwaysNotifies,
                                           QObject* parent)
    : QObject(parent), tabType_(type), alwaysNotifies_(std::move(selectionAlwaysNotifies)) {
  state_.scrollController = new TabScrollController(this);
  state_.pageController = new TabPageController(this);
}

DesktopTabController::~DesktopTabController() {
  for (const TabInfo& t : state_.tabs) dispose(t.page);
}

void DesktopTabController::dispose(QWidget* page) {
  // A tab may have no page, or its page may already have been destroyed elsewhere.
  if (!page) return;
  if (disposePage)
    disposePage(page);
  else
    page->deleteLater();
}

int DesktopTabController::indexOf(const QString& key) const {
  for (int i = 0; i < state_.tabs.size(); ++i)
    if (state_.tabs[i].key == key) return i;
  return -1;
}

void DesktopTabController::add(TabInfo tab) {
  // A key appears once: adding a known key only selects the existing tab.
  int index = indexOf(tab.key);
  if (index < 0) {
    state_.tabs.append(std::move(tab));
    holder_.refresh();
    state_.scrollController->setItemCount(length());
    index = length() - 1;
  } else if (tab.page && tab.page != state_.tabs[index].page) {
    // The tab stays as it was; the new page is not used.
    dispose(tab.page);
  }
  // jumpTo can run the onSelected callback; an exception from it is logged, and the tab stays
  // added.
  try {
    (void)jumpTo(index, false);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to jumpTo: ") + QString::fromUtf8(e.what());
  }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  state_.selected = index;
  holder_.refresh();
  QPointer<DesktopTabController> self(this);
  // Several jumps within 100 ms each run their own action, in order: the last one decides.
  QTimer::singleShot(100, this, [self, index] {
    if (!self) return;
    DesktopTabState& s = self->state_;
    if (s.pageController->hasClients()) s.pageController->jumpToPage(index);
    s.scrollController->setItemCount(self->length());
    // The count is read again when the timer fires, since the tab may have been closed within the
    // 100 ms.
    if (s.scrollController->hasClients() && index < s.scrollController->itemCount())
      s.scrollController->scrollToItem(index);
  });
  if ((alwaysNotifies_ && alwaysNotifies_()) || callOnSelected) {
    // Runs before the delayed page switch; the range check matters after the last tab is removed,
    // when index 0 is selected in an empty list.
    if (index < length() && onSelected) onSelected(state_.tabs[index].key);
  }
  return true;
}

bool DesktopTabController::jumpToByKey(const QString& key) { return jumpTo(indexOf(key), true); }

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < state_.tabs.size(); ++i) {
    const TabInfo& t = state_.tabs[i];
    if (t.key != key) continue;
    // Thrown only once a tab with the key is found; an unknown key just returns false.
    if (!currentDisplayOf) throw std::logic_error("the tabs' pages show no session");
    if (currentDisplayOf(t.page, isCamera) == display) return jumpTo(i, true);
  }
  return false;
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    // With no tabs left, selected still holds 0, so it is compared with the length first.
    if (state_.selected < length()) remove(state_.selected);
    return;
  }
  remove(indexOf(*key));
}

void DesktopTabController::remove(int index) {
  if (index < 0 || index > length() - 1) return;
  // Copied because onRemoved needs the key after the entry has left the list.
  const QString key = state_.tabs[index].key;
  const int s = state_.selected;
  int n;
  if (index == length() - 1)
    n = std::max(0, s - 1);
  else if (index < s)
    n = s - 1;
  else
    n = 0;
  QPointer<QWidget> page = state_.tabs[index].page;
  state_.tabs.removeAt(index);
  // Updated at once, since jumpTo refreshes the count only when its timer fires.
  state_.scrollController->setItemCount(length());
  dispose(page);
  (void)jumpTo(n, true);
  // Comes last, with the index the tab had before removal; by then the new selection is already
  // set.
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::clear() {
  QList<TabInfo> gone;
  // The list is emptied before any page is disposed of, so callbacks see no tabs; neither
  // onSelected nor onRemoved runs here.
  gone.swap(state_.tabs);
  holder_.refresh();
  for (const TabInfo& t : gone) dispose(t.page);
}

QWidget* DesktopTabController::widget(const QString& key) const {
  const int i = indexOf(key);
  return i < 0 ? nullptr : state_.tabs[i].page.data();
}

}  // namespace kestrune
