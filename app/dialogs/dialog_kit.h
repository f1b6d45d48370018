// What the settings, security and address-book dialogs need of their window, and the small
// parts they share: titles with an icon, the thin progress bar, drawn icons.
#pragma once
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QString>
#include <functional>

#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/env.h"
#include "common/server_config_store.h"

namespace kestrune {

class AppInstance;
class KestruneImpl;

struct DialogsEnv {
  KestruneImpl* core = nullptr;
  // The dialog manager of the window's process-wide session object.
  OverlayDialogManager* dm = nullptr;
  std::function<bool()> isCustomClient;
  std::function<bool(const QString& key)> isOptionFixed;
  // A toast of an already translated text; red for errors.
  std::function<void(const QString& text, bool error)> toast;
  // Storing server settings: the core's tests and options, the signed-in user's logout.
  std::function<ServerConfigBackend()> serverConfigBackend;

  QString tr(const QString& key) const { return dm ? dm->env().tr(key) : key; }
  TranslateFn translate() const { return dm ? dm->env().translate : TranslateFn(); }
  bool customClient() const { return isCustomClient && isCustomClient(); }
  bool fixed(const QString& key) const { return isOptionFixed && isOptionFixed(key); }
  void showToast(const QString& text, bool error = false) const {
    if (toast) toast(text, error);
  }
};

// The window's dialogs over the instance's core.
DialogsEnv dialogsEnvFor(AppInstance& app);

enum class DialogIcon { key, edit, info, warning, remove, addressBook, done, close, lock, folder, openLink, screen, check };
QIcon dialogIcon(DialogIcon which, const QColor& color, int size = 18);
// The grey of icons on outlined buttons, readable on light and dark.
inline const QColor kIconGrey{0x8A, 0x8A, 0x8A};

// A drawn icon as a label: in its own colour when given, else in the text colour of the
// theme it is shown in (drawn again when the palette changes).
class IconLabel : public QLabel {
  Q_OBJECT
 public:
  IconLabel(DialogIcon which, int size, const QColor& color = QColor(), QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void draw();
  DialogIcon which_;
  int size_;
  QColor color_;
};

// The dialog title: the text at 21 px, with an icon before it when given; centred when asked.
QWidget* dialogTitle(const QString& text, std::optional<DialogIcon> icon = std::nullopt,
                     const QColor& iconColor = QColor(), bool centred = false);

// The standard dialog of these parts: Enter runs `submit`, Escape `cancel`.
CustomAlertDialog* alert(QWidget* title, QWidget* content, QList<QWidget*> actions, std::function<void()> submit,
                         std::function<void()> cancel);
// A dialog's content column: no margins, `spacing` between its rows.
QVBoxLayout* column(QWidget* w, int spacing = 8);

// A thin indeterminate bar shown while a dialog waits for an answer.
QProgressBar* linearProgress(QWidget* parent = nullptr);

// The colour of error lines.
inline constexpr const char* kErrorColor = "#F44336";
// The product's blue (ARGB FF0071FF).
inline const QColor kAccentBlue{0x00, 0x71, 0xFF};

}  // namespace kestrune
