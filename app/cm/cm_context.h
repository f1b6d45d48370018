// What the connection manager's pages share: the process's session object and its models,
// the bridge, translations and the window, and the click guard every button passes.
#pragma once
#include <QIcon>
#include <QString>
#include <functional>

#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class AppInstance;
class FFI;
class KestruneImpl;
struct Client;
namespace models {
class ServerModel;
}

struct CmContext {
  AppInstance* app = nullptr;
  FFI* global = nullptr;
  std::function<QString(const QString&)> tr;
  // The local option "allow-remote-cm-modification": no guards at all when on.
  std::function<bool()> allowRemoteCMModification;
  std::function<void()> minimizeWindow;
  std::function<void()> closeWindow;
  // The tab controller's selection callback (a card runs it after its first frame).
  std::function<void(const QString& key)> onSelected;
  // Milliseconds since the epoch (tests give their own).
  std::function<int64_t()> nowMs;

  KestruneImpl& bridge() const;
  models::ServerModel& server() const;
  QString t(const QString& key) const { return tr ? tr(key) : key; }
  // The client with that id in the server model's list; null when gone.
  Client* client(int id) const;
};

// The click guard: unless remote modification is allowed, the action runs 120 ms after the
// click and only when the core's last click of the peer lies more than 120 ms before it.
Task<void> checkClickTime(CmContext cx, int connId, std::function<void()> action);

// Our own drawings of the connection manager's icons (24 x 24, tinted).
QIcon cmIcon(const QString& name, const QColor& tint, int size = 24);

}  // namespace kestrune
