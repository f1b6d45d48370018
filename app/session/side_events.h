// A session's small side events: the screenshot the user asked for (save, copy, discard),
// a print job the peer sends, a link of the product's scheme, and the audit id of the
// connection. Each is a self-contained piece of work started by its event.
#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/dialog_manager.h"
#include "runtime/future.h"
#include "session/audit_guid_query.h"

class QWidget;

namespace kestrune {

class FFI;
class KestruneImpl;

// The printer names of this computer from the core's JSON list, without the product's own
// virtual printer; empty when there are none or the list cannot be read.
QStringList getPrinterNames(KestruneImpl& bridge);
inline constexpr const char* kOwnVirtualPrinter = "Kestrune Printer";

// The stored choice for incoming print jobs, with the printer names of the moment.
struct PrinterOptions {
  QString action;  // "dismiss", "" (the default printer) or "selected"
  QStringList printerNames;
  QString printerName;
  // Reads the options; a chosen printer that is gone is replaced (and stored) first.
  static PrinterOptions load(KestruneImpl& bridge);
};

struct SideEventHooks {
  // The save-file dialog: title, proposed name, allowed extensions -> the chosen path, or
  // none when cancelled. None given: a non-modal QFileDialog over the page.
  std::function<Future<std::optional<QString>>(const QString& title, const QString& name, const QStringList& exts)>
      saveFile;
  // A link of the product's scheme; true when it was handled.
  std::function<bool(const QString& link)> handleUriLink;
  // Closes every sub-window and then the main window.
  std::function<void()> closeAllWindows;
  // Brings the main window to the front.
  std::function<void()> mainWindowOnTop;
  // The account's request headers (the bearer token); none: from the stored access token.
  std::function<QMap<QString, QString>()> httpHeaders;
  // The audit query's HTTP GET; none: a network access manager of the events' own.
  HttpGet httpGet;
};

class SessionSideEvents : public QObject {
  Q_OBJECT
 public:
  // Dialogs go into a layer over `page` unless a dialog manager is given.
  SessionSideEvents(FFI& ffi, QWidget* page, SideEventHooks hooks = {}, OverlayDialogManager* dm = nullptr,
                    QObject* parent = nullptr);
  ~SessionSideEvents() override;

  OverlayDialogManager& dialogManager() { return *dm_; }
  // The window's part: links, closing, the main window, the save dialog, the account.
  void setHooks(SideEventHooks hooks) { hooks_ = std::move(hooks); }
  static QString screenshotTag() { return "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot"; }

  // "screenshot": msg empty = offer saving, copying or discarding; else the core's error.
  void handleScreenshot(const QString& msg);
  // "printer_request" {"id", "path"}.
  void handlePrinterRequest(const nlohmann::json& e);
  // "on_url_scheme_received" {"url"}.
  void onUrlSchemeReceived(const nlohmann::json& e);
  // Started with each "peer_info"; resolves when the query stopped.
  Future<void> queryAuditGuid(const QString& peerId);

  // The open print-job dialog (for tests and screenshots), null when none.
  QWidget* printerDialog() const { return printerDialog_.data(); }

 private:
  // Through the core (not Qt's own translation).
  QString text(const QString& key) const;
  void dismissAll();
  void saveScreenshot();
  Future<std::optional<QString>> pickSavePath(const QString& title, const QString& name);

  FFI& ffi_;
  QPointer<QWidget> page_;
  SideEventHooks hooks_;
  std::unique_ptr<OverlayDialogManager> ownDm_;
  OverlayDialogManager* dm_;
  QObject* overlayHost_ = nullptr;
  QPointer<QWidget> printerDialog_;
};

}  // namespace kestrune
