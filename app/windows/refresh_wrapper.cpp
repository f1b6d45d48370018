/*
 * Builds a window's content through a stored builder and can later renew it in place. A rebuild
 * loads the toolkit's translations first, then either notifies the kept content or swaps in a
 * newly built one, and renews the theme last. reloadCurrentWindow reaches the wrapper from a
 * widget of the window.
 */
#include "windows/refresh_wrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QLayout>
#include <QVBoxLayout>

#include "common/theme_controller.h"
#include "common/translate.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"

namespace kestrune {

namespace {
constexpr const char* kWrapperName = "RefreshWrapper";
}  // namespace

RefreshWrapper::RefreshWrapper(AppInstance& app, Builder builder, bool keepContent, QWidget* parent)
    : QWidget(parent), app_(app), builder_(std::move(builder)), keepContent_(keepContent) {
  setObjectName(QString::fromLatin1(kWrapperName));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without a builder an empty widget stands in, so the layout still has an item for rebuild to
  // replace.
  content_ = builder_ ? builder_(this) : new QWidget(this);
  layout->addWidget(content_);
}

RefreshWrapper* RefreshWrapper::of(const QWidget* widget) {
  if (!widget) return nullptr;
  // The wrapper has to sit below the top-level widget: findChild searches descendants, not the
  // window itself.
  return widget->window()->findChild<RefreshWrapper*>(QString::fromLatin1(kWrapperName));
}

void RefreshWrapper::rebuild() {
  const int id = app_.stateGlobal().windowId;
  qInfo().noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                           .arg(id < 0 ? QStringLiteral("main") : QString::number(id));
  loadToolkitTranslations(app_);
  if (keepContent_ && content_) {
    // Every view of the content takes up its texts again, as on a change of translation.
    QList<QWidget*> views = content_->findChildren<QWidget*>();
    views.prepend(content_);
    // Held as QPointers because handling one event may delete widgets later in the list; those are
    // skipped.
    for (const QPointer<QWidget>& w : QList<QPointer<QWidget>>(views.begin(), views.end())) {
      if (!w) continue;
      QEvent change(QEvent::LanguageChange);
      QCoreApplication::sendEvent(w, &change);
    }
  } else {
    // Taken while the old content still exists; the action it returns runs once that content is
    // deleted.
    const std::function<void()> restore = carry_ ? carry_() : std::function<void()>();
    QWidget* old = content_;
    content_ = builder_ ? builder_(this) : new QWidget(this);
    layout()->replaceWidget(old, content_);
    delete old;
    if (restore) restore();
  }
  if (app_.theme) {
    if (QWidget* shell = app_.shell()) app_.theme->attach(shell);
    (void)app_.theme->updateSystemWindowTheme();
  }
}

void reloadCurrentWindow(const QWidget* inWindow) {
  RefreshWrapper* root = RefreshWrapper::of(inWindow);
  if (!root) {
    qInfo().noquote() << "reloadCurrentWindow: the window has no root view";
    return;
  }
  root->rebuild();
}

}  // namespace kestrune
