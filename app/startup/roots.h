// The window roots start-up builds, and placeholder first screens of every window kind.
// The pages' inner working belongs to the home, window-shell and session code; what is
// here shows that start-up ran and what it was given.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/theme_colors.h"
#include "windows/refresh_wrapper.h"

namespace kestrune {

class AppInstance;

// The main window's root: its tab page (Home and Settings), with the Shift key listener.
class App : public QWidget {
  Q_OBJECT
 public:
  App(AppInstance& app, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppInstance& app_;
};

// Puts `home` (made by the builder) under a RefreshWrapper into the instance's window,
// painted in the given mode; gives the wrapper. keepContent: see RefreshWrapper.
RefreshWrapper* runApp(AppInstance& app, const QString& title, RefreshWrapper::Builder home, ThemeMode mode,
                       bool keepContent = false);

// A window's stand-in first screen: its kind and arguments.
class PlaceholderScreen : public QWidget {
  Q_OBJECT
 public:
  PlaceholderScreen(AppInstance& app, const QString& kindName, const nlohmann::ordered_json& args,
                    QWidget* parent = nullptr);
};

}  // namespace kestrune
