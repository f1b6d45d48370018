/*
 * Puts a dialog's view in a full-size mask, inserts that mask into the overlay host and records it
 * by tag. showAny makes one close function that the builder, a click on the mask and the back
 * interceptor all use, while dismissByTag and dismissAll take the record out themselves. These
 * paths meet in completeDialog, which delivers the result first and removes the mask after it.
 * dialogs_ and order_ share the same tags and change together, as do interceptors_ and
 * interceptorOrder_. A layer must be there before showing, else nothing is created.
 */
#include "common/dialog_manager.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/theme_controller.h"

namespace kestrune {

// The full-size mask of one dialog, holding the builder's view in its centre.
class DialogMask : public QWidget {
 public:
  DialogMask(bool clickMaskDismiss, std::function<void()> dismiss)
      : clickMaskDismiss_(clickMaskDismiss), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("krDialogMask"));
    // Mouse events the view ignores travel up to the mask. This attribute ends their way here, so
    // the page below gets none of them.
    setAttribute(Qt::WA_NoMousePropagation);
  }
  void setView(QWidget* view) {
    // A rebuild can start from a button inside the old view, so that view is deleted only once
    // control is back in the event loop.
    if (view_) view_->deleteLater();
    view_ = view;
    if (view_) {
      view_->setParent(this);
      view_->show();
      placeView();
    }
  }
  QWidget* view() const { return view_; }
  std::shared_ptr<std::function<void()>> rebuild;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ThemeController::values(this).dialogMask);
  }
  void resizeEvent(QResizeEvent*) override { placeView(); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Clicks that the view's widgets ignored arrive here too, so the position decides: only a
    // release outside the view's rectangle dismisses.
    const bool inner = view_ && view_->geometry().contains(e->position().toPoint());
    if (!inner && clickMaskDismiss_ && dismiss_) dismiss_();
  }
  bool event(QEvent* e) override {
    // The mask has no layout of its own. A LayoutRequest, such as the one CustomAlertDialog posts
    // to its parent, is its sign to measure the view again.
    if (e->type() == QEvent::LayoutRequest) placeView();
    return QWidget::event(e);
  }

 private:
  void placeView() {
    if (!view_) return;
    // Insets as the toolkit's dialogs keep them from the window's edges.
    const QRect avail = rect().adjusted(40, 24, -40, -24);
    QSize s = view_->sizeHint();
    if (!s.isValid()) s = view_->size();
    s = s.expandedTo(view_->minimumSize()).boundedTo(view_->maximumSize());
    // Wrapped text gets taller as it gets narrower, so the height is asked for at the width the
    // view will really have.
    if (view_->hasHeightForWidth()) s.setHeight(view_->heightForWidth(qMin(s.width(), avail.width())));
    // The minimum hint is itself capped by the free area, so a view that asks for more still keeps
    // the insets.
    s = s.boundedTo(avail.size()).expandedTo(view_->minimumSizeHint().boundedTo(avail.size()));
    // Example: a mask of 800x600 leaves 720x552 from (40, 24). A view of 400x200 lands at x = 40 +
    // 320 / 2 = 200 and y = 24 + 352 / 2 = 200.
    view_->setGeometry(QRect(QPoint(avail.x() + (avail.width() - s.width()) / 2,
                                    avail.y() + (avail.height() - s.height()) / 2),
                             s));
  }
  QPointer<QWidget> view_;
  bool clickMaskDismiss_;
  std::function<void()> dismiss_;
};

OverlayDialogManager::OverlayDialogManager(DialogEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

OverlayDialogManager::~OverlayDialogManager() {
  for (auto& d : dialogs_)
    if (d.entry) d.entry->deleteLater();
}

QStringList OverlayDialogManager::tags() const { return order_; }

void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> holder) {
  // holder_ is never null: a null argument becomes a fresh holder, because overlay() uses it
  // unchecked.
  holder_ = holder ? std::move(holder) : std::make_shared<OverlayKeyState>();
}

OverlayHost* OverlayDialogManager::overlay() const {
  if (OverlayHost* own = holder_->attached()) return own;
  return env_.navigatorOverlay ? env_.navigatorOverlay() : nullptr;
}

QWidget* OverlayDialogManager::entryOf(const QString& tag) const {
  auto it = dialogs_.find(tag);
  return it == dialogs_.end() ? nullptr : it->entry.data();
}

void OverlayDialogManager::completeDialog(Dialog& d, std::any result) {
  // Whatever the complete function throws is logged and goes no further, so the mask is removed in
  // that case too.
  try {
    if (d.complete) d.complete(std::move(result));
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("Dialog complete catch error: ") + QString::fromUtf8(e.what());
  } catch (...) {
    qInfo().noquote() << QStringLiteral("Dialog complete catch error: unknown");
  }
  if (d.entry) {
    QWidget* entry = d.entry.data();
    // Cleared before the removal, so a call coming back with the same record finds nothing left to
    // remove.
    d.entry = nullptr;
    auto* host = qobject_cast<OverlayHost*>(entry->property("krOverlayHost").value<QObject*>());
    if (host && host->contains(entry)) {
      host->remove(entry);
    } else {
      entry->hide();
      entry->deleteLater();
    }
  }
}

QString OverlayDialogManager::showAny(AnyBuilder builder, const ShowOptions& opts,
                                      std::function<void(std::any)> complete) {
  OverlayHost* host = overlay();
  if (!host || !host->area()) return QString();
  // Tags without a name count up from "0", in one series with showLoading; a given tag does not
  // use up a number.
  const QString tag = opts.tag ? *opts.tag : QString::number(tagCounter_++);

  // Completing twice changes nothing.
  auto done = std::make_shared<bool>(false);
  Dialog dialog;
  dialog.complete = [complete, done](std::any r) {
    if (*done) return;
    *done = true;
    // The flag is already set here, so closing again from inside complete, or after it threw,
    // delivers no second result.
    complete(std::move(r));
  };
  // The close of this very dialog: a later dialog under the same tag is not touched.
  QPointer<OverlayDialogManager> self(this);
  // The mask's constructor takes the close function, so that function exists first and reads the
  // mask from this shared cell, filled a little later. Comparing the cell with the map's entry
  // tells this dialog from a later one.
  auto serial = std::make_shared<QPointer<QWidget>>();
  auto close = [self, tag, serial, complete = dialog.complete](std::any result) {
    if (!self) return;
    auto it = self->dialogs_.find(tag);
    if (it != self->dialogs_.end() && it->entry == *serial) {
      self->dialogs_.erase(it);
      self->order_.removeAll(tag);
    }
    // A dialog replaced under its tag still closes itself.
    Dialog d{complete, *serial};
    completeDialog(d, std::move(result));
    self->removeInterceptor(tag);
  };

  auto* mask = new DialogMask(opts.clickMaskDismiss, [close] { close(std::any()); });
  mask->setProperty("krOverlayHost", QVariant::fromValue<QObject*>(host));
  mask->setProperty("krDialogTag", tag);
  *serial = mask;
  QPointer<DialogMask> maskGuard(mask);
  // The mask keeps its rebuild function; the function reaches itself only weakly.
  auto rebuild = std::make_shared<std::function<void()>>();
  // A strong pointer captured by the function itself would keep it alive for good. With a weak one
  // it goes when the mask drops it, and a late setState does nothing.
  std::weak_ptr<std::function<void()>> weakRebuild = rebuild;
  *rebuild = [maskGuard, builder, close, weakRebuild] {
    if (!maskGuard) return;
    maskGuard->setView(builder(
        [weakRebuild] {
          if (auto r = weakRebuild.lock()) (*r)();
        },
        close, maskGuard.data()));
  };
  mask->rebuild = rebuild;
  // The record is stored before the builder first runs, so existing() and entryOf() already know
  // the tag from inside it.
  dialog.entry = mask;
  if (dialogs_.contains(tag)) order_.removeAll(tag);
  dialogs_.insert(tag, dialog);
  order_.append(tag);
  host->insert(mask);
  (*rebuild)();

  // Installed without backDismiss too: such a dialog stays open but still returns true.
  interceptors_.insert(tag, [close, backDismiss = opts.backDismiss] {
    if (backDismiss) close(std::any());
    return true;  // the back action goes no further
  });
  interceptorOrder_.removeAll(tag);
  interceptorOrder_.append(tag);
  return tag;
}

void OverlayDialogManager::removeInterceptor(const QString& tag) {
  interceptors_.remove(tag);
  interceptorOrder_.removeAll(tag);
}

bool OverlayDialogManager::handleBack() {
  if (interceptorOrder_.isEmpty()) return false;
  const QString tag = interceptorOrder_.last();
  // value() copies the function. Running it can erase it from the map through close, and the copy
  // outlives that.
  auto fn = interceptors_.value(tag);
  return fn ? fn() : false;
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  auto it = dialogs_.find(tag);
  if (it != dialogs_.end()) {
    // Copied and erased before completing, so a complete function that calls back into the manager
    // finds the tag already gone.
    Dialog d = *it;
    dialogs_.erase(it);
    order_.removeAll(tag);
    completeDialog(d, std::any());
  }
  removeInterceptor(tag);
}

void OverlayDialogManager::dismissAll() {
  // Works on copies, oldest dialog first. A dialog that one of the completions opens is not in
  // them and stays open.
  const QStringList tags = order_;
  auto dialogs = dialogs_;
  dialogs_.clear();
  order_.clear();
  for (const QString& tag : tags) {
    completeDialog(dialogs[tag], std::any());
    removeInterceptor(tag);
  }
}

QString OverlayDialogManager::showLoading(const QString& text, std::function<void()> onCancel) {
  // The tag is drawn here because show() hands back only a future, and the caller needs the tag
  // for dismissByTag.
  const QString tag = QString::number(tagCounter_++);
  QPointer<OverlayDialogManager> self(this);
  auto cancel = [self, onCancel] {
    if (!self) return;
    // The dialogs are closed before onCancel runs, so whatever it shows is not closed along with
    // them.
    self->dismissAll();
    if (onCancel) onCancel();
  };
  ShowOptions opts;
  opts.tag = tag;
  auto f = show<bool>(
      [self, text, cancel](const DialogContext<bool>&) -> QWidget* {
        auto* content = new QWidget;
        content->setMaximumWidth(240);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addSpacing(30);
        col->addWidget(new BusyIndicator, 0, Qt::AlignHCenter);
        col->addSpacing(20);
        auto* label = textLabel(self ? self->env().tr(text) : text, 15);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        col->addWidget(label);
        col->addSpacing(20);
        auto* button = dialogButton(QStringLiteral("Cancel"), cancel, self ? self->env().translate : TranslateFn());
        col->addWidget(button, 0, Qt::AlignHCenter);
        AlertSpec spec;
        spec.content = content;
        spec.contentMaxWidth = 240;
        // Escape takes the same path as the Cancel button.
        spec.onCancel = cancel;
        auto* dialog = new CustomAlertDialog(spec);
        dialog->setMaximumWidth(500);
        return dialog;
      },
      opts);
  // Without a layer the error is only logged. The tag is still returned, and dismissing it then
  // finds no dialog to close.
  if (f.hasError()) qInfo().noquote() << QString::fromStdString(f.errorText());
  return tag;
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store && env_.setLocalUiOption)
    env_.setLocalUiOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"));
  mobileActionsOverlayVisible_.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  const QString v = env_.getLocalUiOption ? env_.getLocalUiOption(QStringLiteral("showMobileActions")) : QString();
  // Only a stored "N" hides the bar; "Y", an empty value or no reader at all gives true.
  mobileActionsOverlayVisible_.set(v != QLatin1String("N"));
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  if (mobileActionsEntry_) {
    QWidget* entry = mobileActionsEntry_.data();
    mobileActionsEntry_ = nullptr;
    // An entry without the krOverlayHost property gives a null host here and is simply deleted
    // later.
    auto* host = qobject_cast<OverlayHost*>(entry->property("krOverlayHost").value<QObject*>());
    if (host && host->contains(entry))
      host->remove(entry);
    else
      entry->deleteLater();
  }
  // Runs without an entry as well, so observers and the stored option follow in either case.
  setMobileActionsOverlayVisible(false, store);
}

// Only remembers the widget, by a guarded pointer that turns null when it is destroyed; inserting
// it into a layer is left to the caller.
void OverlayDialogManager::setMobileActionsEntry(QWidget* entry) { mobileActionsEntry_ = entry; }

}  // namespace kestrune
