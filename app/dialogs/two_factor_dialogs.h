// Two-factor login (turned on with a QR code and a six-digit check, off at once), the
// notification bot's token, the trusted devices that two-factor login keeps, and the plain
// yes/no question these and the Security page share.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "dialogs/dialog_kit.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

// The link as a QR code, black modules on white with a quiet zone, each module a whole
// number of pixels; a null image when the text cannot be encoded.
QImage qrCodeImage(const QString& text, int size);

// The shared secret of a provisioning link: after "secret=", up to the next "&".
std::optional<QString> secretOfLink(const QString& link);

// Toggles two-factor login: off (and every trusted device forgotten) when on, else the
// dialog; `changed` runs once it changed.
Future<void> change2fa(const DialogsEnv& env, std::function<void()> changed);
// The dialog itself, for a link already generated.
Future<std::optional<bool>> show2faDialog(const DialogsEnv& env, const QString& link, std::function<void()> changed);

// Toggles the Telegram bot: removed when set, else the token dialog.
Future<void> changeBot(const DialogsEnv& env, std::function<void()> changed);

// No title; Cancel and OK (Enter); OK closes, then runs `confirm`.
Future<std::optional<bool>> CommonConfirmDialog(OverlayDialogManager& dm, const QString& content,
                                                std::function<void()> confirm);

struct TrustedDevice {
  QByteArray hwid;
  int64_t time = 0;  // ms since the epoch
  QString id, name, platform;
  bool operator==(const TrustedDevice&) const = default;

  static constexpr int64_t kTrustMs = 7776000000;  // 90 days
  // Every member required with its own type; throws otherwise.
  static TrustedDevice fromJson(const nlohmann::json& j);
  // The list as the core has it, newest first; a failure keeps what was read before it.
  static Future<QList<TrustedDevice>> get(KestruneImpl& core);
  // Whole days left of the 90, rounded half up; "0" once they ran out.
  QString daysRemaining(int64_t nowMs) const;
  QString daysRemaining() const;
};

// The devices and the selected hwids of an open trusted-devices dialog.
class TrustedDeviceList : public QObject {
  Q_OBJECT
 public:
  Obs<QList<TrustedDevice>> devices;
  Obs<QList<QByteArray>> selected;
  bool selectAll() const { return !selected.get().isEmpty() && selected.get().size() == devices.get().size(); }
  void setRowSelected(const QByteArray& hwid, bool on);
  void setAllSelected(bool on);
};

// The widest the trusted-devices table is drawn (the dialog's content); a wider one is drawn
// smaller as a whole.
constexpr int kTrustedTableMaxWidth = 500;
// The table: a select-all box, then one row per device (box, platform, ID, user name, days),
// or a line saying there is none.
QWidget* trustedDevicesTable(TrustedDeviceList& list, const TranslateFn& tr);

// Reads the list, then opens the dialog; Delete asks first, then removes the selection.
Future<std::optional<bool>> manageTrustedDeviceDialog(const DialogsEnv& env);
// The deletion after the question: everything at once when all are selected, else the
// selected hwids (as arrays of byte values) in selection order.
Future<void> deleteSelectedTrustedDevices(const DialogsEnv& env, std::shared_ptr<TrustedDeviceList> list);
Future<std::optional<bool>> confrimDeleteTrustedDevicesDialog(const DialogsEnv& env,
                                                              std::shared_ptr<TrustedDeviceList> list);

}  // namespace kestrune
