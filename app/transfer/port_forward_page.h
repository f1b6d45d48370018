// One tab of a port-forward window: the port-forwarding session with one peer and the table
// of its rules (a local port to a host and port reached from the peer), read from the peer's
// stored configuration; rules are added and removed through the session. In RDP mode the
// table holds the one forward to the peer's own RDP service and a "New RDP" button.
#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/client_close.h"
#include "common/dialog_manager.h"
#include "models/ffi.h"
#include "runtime/future.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrune {

class Registry;
class SessionDialogs;

struct PortForwardPageParams {
  QString id;
  std::optional<QString> password;
  bool isRDP = false;
  std::optional<bool> isSharedPassword;
  bool forceRelay = false;
  std::optional<QString> connToken;
};

struct PortForwardPageEnv {
  SessionServices services;  // ui is the page's own
  DialogEnv dialogs;
  std::optional<AuditEnv> audit;  // the end-of-connection note
  Registry* registry = nullptr;
  // The tab controller's selection callback, called with the peer id after the first frame.
  std::function<void(const QString& peerId)> onSelected;
};

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  struct Rule {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const Rule&) const = default;
  };

  PortForwardPage(PortForwardPageParams params, PortForwardPageEnv env, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  FFI& ffi() { return *ffi_; }
  SessionDialogs& dialogs() { return *dialogs_; }
  const QList<Rule>& rules() const { return rules_; }
  bool bannerShown() const;
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* remoteHostField() const { return remoteHost_; }
  QLineEdit* remotePortField() const { return remotePort_; }

  // Reads the stored rules again; a configuration without a readable "port_forwards" keeps
  // the rules shown (logged).
  void refreshTunnelConfig();
  // The "Add" button and a rule's close button.
  Future<void> add();
  Future<void> remove(int localPort);
  // "New RDP".
  void newRdp();
  // The tab goes away: the session ends, its dialogs go.
  void closeSession();

  // Whole decimal numbers 0 to 65535 without leading zeros.
  static bool isPortText(const QString& text);

 signals:
  void rulesChanged();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  QWidget* buildRuleTable();
  QWidget* buildRdpTable();
  QWidget* row(int height, const QList<QWidget*>& cells, bool shaded = false);
  void rebuildRules();
  QString tr(const QString& key) const { return env_.dialogs.tr(key); }

  PortForwardPageParams params_;
  PortForwardPageEnv env_;
  SessionDialogs* dialogs_ = nullptr;
  std::unique_ptr<FFI> ffi_;
  QList<Rule> rules_;
  QWidget* banner_ = nullptr;
  QVBoxLayout* ruleRows_ = nullptr;
  QList<QWidget*> shownRules_;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  bool closed_ = false;
};

}  // namespace kestrune
