// The outermost view of every window, which can rebuild the window's whole content (after a
// change of language, or when another window asks with "rebuild").
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

namespace kestrune {

class AppInstance;

class RefreshWrapper : public QWidget {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget*(QWidget* parent)>;
  // keepContent: the content holds what must outlive a rebuild (a session window's tabs);
  // it is then told of the rebuild (QEvent::LanguageChange to each of its widgets) instead of
  // being made again.
  RefreshWrapper(AppInstance& app, Builder builder, bool keepContent = false, QWidget* parent = nullptr);
  // The wrapper of the window that holds the widget, or null.
  static RefreshWrapper* of(const QWidget* widget);
  // Logs "=====Global State Rebuild (win-<id or main>)=====", takes up the toolkit's texts
  // of the language now chosen, rebuilds the content and renews the window's theme.
  void rebuild();
  QWidget* content() const { return content_; }
  // What a made-again content takes over from the old one: called before the rebuild, it
  // hands back what restores it once the new content stands (may be empty).
  using Carry = std::function<std::function<void()>()>;
  void setCarry(Carry carry) { carry_ = std::move(carry); }

 private:
  AppInstance& app_;
  Builder builder_;
  bool keepContent_;
  Carry carry_;
  QPointer<QWidget> content_;
};

// Rebuilds the whole window that holds the widget; logs that the window has no root view
// when there is none.
void reloadCurrentWindow(const QWidget* inWindow);

}  // namespace kestrune
