// What a window's launch arguments ask for: the decision start-up takes before anything
// else runs, kept free of side effects so it can be checked on its own.
#pragma once
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "instance/app_instance.h"
#include "windows/window_type.h"

namespace kestrune {

enum class LaunchKind {
  Main,               // the main window
  ConnectionManager,  // first argument "--cm"
  Install,            // "--install" anywhere
  SubWindow,          // "multi_window", id, window arguments of a kind 1-5
  NoWindow,           // "multi_window" of kind 0 or an unknown kind: nothing starts
  Error,              // start-up ends with an error, no window
};

struct LaunchDecision {
  LaunchKind kind = LaunchKind::Main;
  std::optional<int> windowId;
  std::optional<WindowType> windowType;
  std::optional<DesktopType> desktopRole;
  // The app type given to the platform binding ("main", "cm", "remote", ...).
  QString appType;
  // The window-arguments object with "windowId" added (sub-windows only).
  nlohmann::ordered_json windowArgs = nlohmann::ordered_json::object();
  QString error;
};

LaunchDecision decideLaunch(const QStringList& launchArgs);

// The app type of a sub-window kind: "remote", "file transfer", "view camera",
// "port forward" or "terminal"; empty for the others.
QString appTypeOfWindow(WindowType type);

}  // namespace kestrune
