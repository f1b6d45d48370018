// The controlled side of the product as one window sees it: the own ID and password, the
// core's connect status, the password options, and the incoming connections (one tab each
// in the connection manager), with when that window shows, hides, minimises and closes.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/task.h"

namespace kestrune {

class FFI;
class KestruneImpl;
class SessionTimer;

enum class ClientType { remote, file, camera, terminal, portForward };

// One incoming connection as the core describes it.
struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and new file-log lines; not part of the JSON. Shared by copies.
  std::shared_ptr<Obs<int>> unreadChatMessageCount = std::make_shared<Obs<int>>(0);

  // Throws TypeError for a missing or wrongly typed member ("is_terminal" and "avatar" may
  // be missing).
  static Client fromJson(const nlohmann::json& j);
  nlohmann::ordered_json toJson() const;
  ClientType type() const;
};

// "LOGIN" and the connection id: the tag of a client's login dialog.
QString getLoginDialogTag(int id);

namespace models {

// The connection manager's tabs as the model drives them: one per client, keyed by its id.
class ClientTabs {
 public:
  virtual ~ClientTabs() = default;
  // Appended unless a tab with that key exists; either way it is then selected.
  virtual void add(const Client& client) = 0;
  // Removes the tab at the index (its removal callback runs); nothing outside the list.
  virtual void remove(int index) = 0;
  // Empties the list directly (no removal callback).
  virtual void clear() = 0;
  // -1 selects nothing.
  virtual void jumpTo(int index) = 0;
  virtual int length() const = 0;
};

// The tabs as keys and labels, until the window gives its own.
class ClientTabList : public ClientTabs {
 public:
  struct Tab {
    QString key, label;
  };
  void add(const Client& client) override;
  void remove(int index) override;
  void clear() override { tabs.clear(); }
  void jumpTo(int index) override {
    if (index >= 0 && index < tabs.size()) selected = index;
  }
  int length() const override { return int(tabs.size()); }
  QList<Tab> tabs;
  int selected = 0;
};

// What the connection-manager process does with its window; empty in every other process.
struct CmWindowHooks {
  std::function<void()> show;      // showCmWindow
  std::function<void()> hide;      // hideCmWindow
  std::function<void()> close;     // the window manager's close
  std::function<void()> toFront;   // windowOnTop without a window id
  std::function<void()> minimize;  // only the window
};

class ServerModel : public QObject {
  Q_OBJECT
 public:
  // The bridge translates the first texts (the parent's services are not set up yet).
  explicit ServerModel(FFI* parent, KestruneImpl* bridge = nullptr);

  bool showElevation = false;
  // Set once by the connection manager's start-up ("hide_cm").
  bool hideCm = false;
  int connectStatus = 0;
  // Raw last reads; the getters below normalise them.
  QString rawVerificationMethod;
  QString rawTemporaryPasswordLength;
  bool allowNumericOneTimePassword = false;
  QString approveMode;
  int zeroClientLengthCounter = 0;
  // The own ID as the core gives it (its field groups it), and the password field's text.
  Obs<QString> serverId;
  Obs<QString> serverPasswd;
  QList<Client> clients;

  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  ClientTabs& tabController() const { return *tabs_; }
  void setTabController(std::shared_ptr<ClientTabs> tabs) { tabs_ = std::move(tabs); }
  // Makes this the connection-manager process's model.
  void setCmWindow(CmWindowHooks hooks);
  bool isCm() const { return isCm_; }

  // One tick on the next turn when the core's options are synchronised, then one every
  // 500 ms for the rest of the process (the window's own session object runs them).
  void startTicking();
  Task<void> tick();

  Future<void> setVerificationMethod(const QString& method);
  Future<void> setTemporaryPasswordLength(const QString& length);
  Future<void> setApproveMode(const QString& mode);
  Future<void> switchAllowNumericOneTimePassword();
  Task<void> updatePasswordModel();
  Task<void> fetchID();
  Task<void> startService();

  // The connection manager.
  Task<void> updateClientState();
  void sendLoginResponse(const Client& client, bool res);
  Task<void> closeAll();
  void jumpTo(int connId);
  void setShowElevation(bool show);

  // Session events.
  void addConnection(const nlohmann::json& event);
  void onClientRemove(const nlohmann::json& event);
  void updateVoiceCallState(const nlohmann::json& event);

  // The pending minimisation after an authorized client's tab came (none: nothing pending).
  std::shared_ptr<SessionTimer> cmHiddenTimer;
  // Pointer activity over the tab area cancels the pending minimisation.
  void cancelCmHiddenTimer();

 signals:
  // Listeners rebuild.
  void changed();

 private:
  void notify() { emit changed(); }
  void addTab(const Client& client);
  void nextTurn(std::function<void()> fn);
  int indexOf(int connId) const;

  QPointer<FFI> parent_;
  std::shared_ptr<ClientTabs> tabs_ = std::make_shared<ClientTabList>();
  bool isCm_ = false;
  // Connection events handled so far (a list read across one is read again).
  int clientEvents_ = 0;
  CmWindowHooks cm_;
  QTimer* timer_ = nullptr;
};

}  // namespace models
}  // namespace kestrune
