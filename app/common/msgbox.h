// The session message box and the small views around dialogs: its content, linkified
// dialog text, the common titled box, toasts, the error banner and the network-error view.
#pragma once
#include <QColor>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "common/dialog_manager.h"
#include "runtime/observable.h"

class QLabel;
class QWidget;

namespace kestrune {

class CountDownButton;

using ReconnectFn = std::function<void(OverlayDialogManager& dm, const QUuid& sessionId, bool forceRelay)>;

struct MsgBoxOptions {
  std::optional<bool> hasCancel;
  ReconnectFn reconnect;
  std::optional<int> reconnectTimeout;  // seconds
};

// Always the only dialog of its manager. Returns the tag it is shown under.
QString msgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
               const QString& link, OverlayDialogManager& dm, MsgBoxOptions opts = {});

// A titled box with the given content and buttons; Escape closes it. The factories run on
// every rebuild of the dialog.
Future<std::optional<bool>> msgBoxCommon(OverlayDialogManager& dm, const QString& titleKey,
                                         std::function<QWidget*()> content,
                                         std::function<QList<QWidget*>()> buttons);

// Icon, translated title and translated text of a message box.
QWidget* msgboxContent(const QString& type, const QString& title, const QString& text, const DialogEnv& env);
// Selectable text at 15 whose http(s) links open in the browser without trailing punctuation.
QLabel* createDialogContent(const QString& text, const DialogEnv& env);
QWidget* msgboxIcon(const QString& type);

// A toast in the layer for 3 seconds; nothing without a layer. The text is shown as given,
// in `color` when one is given. Alignment: x and y from -1 (left, top) to 1 (right, bottom).
QWidget* showToast(OverlayHost* layer, const QString& text, QPointF alignment = QPointF(0, 0.8),
                   std::optional<QColor> color = std::nullopt);
inline QWidget* showToast(const DialogEnv& env, const QString& text, QPointF alignment = QPointF(0, 0.8),
                          std::optional<QColor> color = std::nullopt) {
  return showToast(env.navigatorOverlay ? env.navigatorOverlay() : nullptr, text, alignment, color);
}

// Hidden while loading or while the error is empty; the close cross runs onClose.
QWidget* buildErrorBanner(std::function<void()> onClose, Obs<QString>& error, Obs<bool>& loading,
                          const TranslateFn& tr);
// The account panels' view of a failed request: tip, Retry, and the error text.
QWidget* netWorkErrorView(const TranslateFn& tr, Obs<QString>& networkError, std::function<void()> retry);

}  // namespace kestrune
