/*
 * Builds the widgets inside an instance's window. runApp puts a RefreshWrapper around the page its
 * builder makes, then sets up the overlay and the theme on the existing shell. App is the main
 * window's page and passes left Shift changes to the peer tab model, while PlaceholderScreen lists
 * a window's kind and arguments as labels.
 */
#include "startup/roots.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "common/translate.h"
#include "home/desktop_tab_page.h"
#include "instance/app_instance.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "common/overlay.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

QLabel* addLabel(QVBoxLayout* layout, const QString& text, int pixelSize, bool bold, const char* name = nullptr) {
  auto* l = plainLabel(text);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (name) l->setObjectName(QString::fromLatin1(name));
  layout->addWidget(l);
  return l;
}

}  // namespace

App::App(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("App"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DesktopTabPage(app, this));
  // Filtering on the application catches Shift whichever child has the focus, but it also brings
  // in events of other windows and objects.
  qApp->installEventFilter(this);
  // Following the platform's appearance is the theme controller's (main window only).
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  // Only the left Shift key of this window, for multi-selection in the peer lists.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    // Null for receivers that are not widgets, such as the native QWindow, which sees a key before
    // the widget does.
    auto* w = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    bool leftShift = key->key() == Qt::Key_Shift && key->nativeScanCode() != 62;  // 62: right Shift on X11
    if (w && w->window() == window() && leftShift && !key->isAutoRepeat() && app_.globalFFI)
      app_.globalFFI->peerTabModel->setShiftDown(event->type() == QEvent::KeyPress);
  }
  // The base filter returns false, so the key still reaches its receiver.
  return QWidget::eventFilter(watched, event);
}

RefreshWrapper* runApp(AppInstance& app, const QString& title, RefreshWrapper::Builder home, ThemeMode mode,
                       bool keepContent) {
  QWidget* shell = app.shell();
  // Without a window nothing is built, so callers must allow for a null wrapper.
  if (!shell) return nullptr;
  if (!title.isEmpty()) shell->setWindowTitle(title);
  // A widget takes only one layout, so an existing one is reused; a second call adds its wrapper
  // below the first.
  if (!shell->layout()) {
    auto* layout = new QVBoxLayout(shell);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  auto* wrapper = new RefreshWrapper(app, std::move(home), keepContent, shell);
  shell->layout()->addWidget(wrapper);
  // Toasts and dialogs without an overlay of their own go to this layer.
  app.overlay = std::make_shared<OverlayHost>(wrapper);
  // The controller already holds the mode in effect (`mode`); attaching paints the window.
  (void)mode;
  if (app.theme) app.theme->attach(shell);
  return wrapper;
}

PlaceholderScreen::PlaceholderScreen(AppInstance& app, const QString& kindName, const nlohmann::ordered_json& args,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(kindName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  addLabel(layout, translate(app, kindName), 18, true, "kindText");
  // An ID that is missing or not text gets no label.
  if (auto it = args.find("id"); it != args.end() && it->is_string())
    addLabel(layout, formatID(QString::fromStdString(it->get<std::string>())), 22, true, "peerIdText");
  // dump() takes any JSON type: the number 3 shows as #3, while the text "3" keeps its quotes.
  if (auto it = args.find("windowId"); it != args.end())
    addLabel(layout, QStringLiteral("#%1").arg(QString::fromStdString(it->dump())), 13, false, "windowIdText");
  layout->addStretch(1);
}

}  // namespace kestrune
