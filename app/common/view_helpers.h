// Small shared views and the helpers around them: platform pictures, avatars, the unread
// badge, the combo box and radio rows, the preset-password warning, the product's logo,
// icon and "powered by" link, and the few helpers that reach the core or the clipboard.
#pragma once
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "common/dialog_manager.h"
#include "common/env.h"
#include "runtime/future.h"
#include "runtime/observable.h"


namespace kestrune {

class AppInstance;

// An SVG asset ("assets/<name>.svg") drawn at size x size, tinted in `tint` when given and
// turned by `rotation` degrees; drawn once per look and kept in the pixmap cache.
QPixmap assetPixmap(const QString& asset, int size, const std::optional<QColor>& tint = std::nullopt,
                    int rotation = 0);
// The platform's picture as a pixmap (null for an empty platform).
QPixmap platformPixmap(const QString& platform, int size);

// The platform's picture at size x size, or an empty box of that size.
QWidget* getPlatformImage(const QString& platform, int size = 50);

// Where an avatar text points: data to decode, an address to load, or nothing.
struct AvatarSource {
  enum Kind { None, Data, Url } kind = None;
  QByteArray data;  // for Data: the decoded bytes (empty when the base64 part is empty or bad)
  QUrl url;
};
AvatarSource avatarSource(const QString& avatar);
// Loads an image from an address and hands it on (a null image on failure).
using ImageLoader = std::function<void(const QUrl&, QObject* context, std::function<void(QImage)>)>;
// The avatar (rounded, radius size/2 by default) or the fallback; nothing when there is
// neither an image nor a fallback.
QWidget* buildAvatarView(const QString& avatar, int size, std::optional<double> borderRadius = std::nullopt,
                         std::function<QWidget*()> fallback = {}, ImageLoader loader = {});

// A red circle with the count, hidden while the count is missing or below 1.
QWidget* unreadMessageCountBuilder(Obs<int>* count, int size = 16, int fontSize = 10);
// The icon with the badge (12, font 8) at its top-right corner.
QWidget* unreadTopRightBuilder(Obs<int>& count, QWidget* icon = nullptr);

// Keys with their shown values; reports the key of a newly chosen value. Drawn by itself and
// its list built only when opened: a settings page holds several, and a toolkit combo box
// builds its whole popup list as soon as it is given a font or a style.
class ComboBox : public QWidget {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey,
           std::function<void(const QString& key)> onChanged, bool enabled = true, QWidget* parent = nullptr);
  QString selectedKey() const;
  QString currentText() const { return values_.value(current_); }
  // The colour the frame is drawn in, the window's.
  QColor borderColor() const;
  // The shown list while it is open, else null.
  QMenu* popup() const { return popup_; }
  void showPopup();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A value the user chose, also the one already shown.
  void activated(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void choose(int index);

  QStringList keys_, values_;
  int current_ = 0;
  std::function<void(const QString&)> onChanged_;
  QPointer<QMenu> popup_;
  mutable QSize hint_;
};

// A compact radio row with the control at the trailing end.
QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense = true);

// While the check runs a busy indicator; "Error: ..." when it failed; the warning when the
// password is the preset one and the built-in option "remove-preset-password-warning" is "N".
QWidget* buildPresetPasswordWarning(Future<bool> isPresetPassword, std::function<QString(const QString&)> builtinOption,
                                    const TranslateFn& tr);

// Runs `fn` once, after `widget` was first painted (on the next turn of the event loop, when
// its window's first picture is out): for what that picture does not show yet. Nothing when
// the widget goes first.
void afterFirstPaint(QWidget* widget, std::function<void()> fn);

QWidget* loadLogo();
QWidget* loadIcon(int size);
// The "powered by" link, or nothing when the built-in option "hide-powered-by-me" is "Y".
QWidget* loadPowered(std::function<QString(const QString&)> builtinOption, const TranslateFn& tr,
                     std::function<void(const QUrl&)> openUrl);
// The maker's page behind the "powered by" link.
QUrl makerPage();

// Nothing when enabled; otherwise the theme's large-title colour at 60 % (nothing when the
// theme leaves that colour to the toolkit).
std::optional<QColor> disabledTextColor(const QWidget* context, bool enabled);
// The picture painted in the colour (source-in); the picture itself without a colour.
QPixmap svgColor(const QPixmap& picture, const std::optional<QColor>& color);

QImage iconHardDrive();
// An SVG asset ("assets/<name>.svg") drawn at size x size (twice that for sharp scaling), as an icon.
QIcon svgIcon(const QString& asset, int size);

// Copies a fingerprint and says so; "no fingerprints" when there is none.
void onCopyFingerprint(const QString& fingerprint, const DialogEnv& env);

// With an instance's core.
int64_t versionCmp(AppInstance& app, const QString& a, const QString& b);
QStringList getPrinterNames(AppInstance& app);
// Asks for the permission, shows the main window again and gives the answer.
Future<bool> callMainCheckSuperUserPermission(AppInstance& app);
// The service switch of the home page and the settings: an installed service first asks
// for the permission (nothing changes when it is refused); then "stop-service" is set to
// the opposite of `start`. Completes once that write has been started.
Future<void> start_service(AppInstance& app, bool start);
QMap<QString, QString> getHttpHeaders(AppInstance& app);

}  // namespace kestrune
