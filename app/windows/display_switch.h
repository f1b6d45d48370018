// The display menu's session helpers: showing one display (or all) in the same tab, and
// asking the peer to refresh its video.
#pragma once
#include <QList>
#include <functional>

#include "runtime/task.h"

namespace kestrune {

// All indexes 0 .. count-1 for -1, else the one display.
QList<int> displaysToShow(int display, int displayCount);

struct SameTabSwitch {
  std::function<void()> dropCurrentImage;                          // the session's picture
  std::function<Future<void>(const QList<int>& displays)> switchDisplay;  // session_switch_display
  std::function<void(int display, bool updateCursorPos)> switchToNewDisplay;  // the session model
};

// currentDisplay: what the peer shows now (-1: all displays in one view).
Task<void> openMonitorInTheSameTab(int display, int displayCount, int currentDisplay, SameTabSwitch s,
                                   bool updateCursorPos = true);

// Every display in turn when all are shown, else the current one; each refresh awaited.
Task<void> sessionRefreshVideo(int currentDisplay, int displayCount,
                               std::function<Future<void>(int display)> refresh);

}  // namespace kestrune
