// The page of one incoming connection's tab: who connects, how and for how long; the
// permission tiles; and the buttons for approving, running or closing the connection.
// Every click passes the click guard, so clicks the peer makes on this computer are ignored.
#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "cm/cm_context.h"
#include "runtime/observable.h"

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace kestrune {

struct Client;
enum class ClientType;

// The six permissions: the name sent to the core, the label's key and the icon.
struct PermissionTile {
  const char* name;
  const char* label;
  const char* icon;
};
// The tiles a client of that type gets (none for file, port-forward and terminal clients).
QList<PermissionTile> permissionTiles(ClientType type);

class CmHeader : public QWidget {
  Q_OBJECT
 public:
  CmHeader(std::shared_ptr<CmContext> cx, int clientId, QWidget* parent = nullptr);
  // Seconds the card has been shown while the client was connected.
  Obs<int> seconds{0};
  void refresh();
  QToolButton* sidePageButton() const { return side_; }
  QWidget* avatar() const { return avatar_; }
  QStringList lines() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  std::shared_ptr<CmContext> cx_;
  int id_;
  QWidget* avatar_ = nullptr;
  QString avatarText_;
  QLabel* name_;
  QLabel* peerId_;
  QVBoxLayout* kinds_;
  QLabel* status_;
  QToolButton* side_;
  QTimer timer_;
  bool shown_ = false;
};

class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(std::shared_ptr<CmContext> cx, int clientId, QWidget* parent = nullptr);
  int clientId() const { return id_; }
  CmHeader* header() const { return header_; }
  // The permission board (null when the client gets none) and the button panel.
  QWidget* board() const { return board_; }
  QWidget* panel() const { return panel_; }
  // The labels of the panel's buttons, top to bottom, left to right.
  QStringList buttonLabels() const;
  // Reads the client again and rebuilds the board and the panel, unless what they show is
  // the same: the server model changes for many other reasons (a new one-time password, the
  // connection status), and a button made again under the pointer loses a click that is
  // half done.
  void rebuild();

 private:
  // What the board and the panel are built from.
  struct Shown {
    bool authorized, disconnected, fromSwitch, inVoiceCall, incomingVoiceCall;
    int type;
    bool keyboard, clipboard, audio, file, restart, recording;
    bool canElevate, passwordApproval;
    bool operator==(const Shown&) const = default;
  };
  Shown shownOf(const Client& c) const;
  bool canElevate(const Client& c) const;
  QWidget* buildBoard(const Client& c);
  QWidget* buildPanel(const Client& c, bool canElevate);
  QWidget* button(const QString& label, const QString& icon, const QColor& color, std::function<void()> action,
                  const QString& tooltip = {}, bool outlined = false, std::function<void(QPoint)> onTapDown = {});
  void showAudioInputMenu(QPoint global);

  std::shared_ptr<CmContext> cx_;
  int id_;
  QVBoxLayout* layout_;
  CmHeader* header_;
  QWidget* board_ = nullptr;
  QWidget* panel_ = nullptr;
  std::optional<Shown> shown_;
};

// The tab page of a client.
QWidget* buildConnectionCard(std::shared_ptr<CmContext> cx, const Client& client);

}  // namespace kestrune
