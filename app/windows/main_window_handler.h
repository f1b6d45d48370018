// The main window's handler of calls from the other windows.
#pragma once
#include <QString>
#include <QVariant>
#include <functional>

#include "kestrune/host_services.h"

namespace kestrune {

class KestruneMultiWindowManager;

struct MainWindowHooks {
  std::function<void()> refreshCurrentUser;
  std::function<void()> rebuild;  // reloadCurrentWindow
};

// Installs the handler of window 0 on the hub.
void installMainWindowHandler(KestruneMultiWindowManager& manager, MainWindowHooks hooks = {});

// The argument of a call as log lines show it.
QString callArgText(const QVariant& arg);

// {"frame","visibleFrame","scaleFactor"} of a screen.
QString screenText(const ScreenFrame& s);

}  // namespace kestrune
