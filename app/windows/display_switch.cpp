/*
 * Turns a display choice, where -1 stands for all displays, into the steps that switch a session's
 * view or refresh its video.
 */
#include "windows/display_switch.h"

namespace kestrune {

QList<int> displaysToShow(int display, int displayCount) {
  if (display != -1) return {display};
  QList<int> all;
  for (int i = 0; i < displayCount; ++i) all.append(i);
  return all;
}

// s comes by value so that its callbacks live in the coroutine's frame across the await.
Task<void> openMonitorInTheSameTab(int display, int displayCount, int currentDisplay, SameTabSwitch s,
                                   bool updateCursorPos) {
  const QList<int> displays = displaysToShow(display, displayCount);
  // Leaving the merged view: its picture no longer fits one display.
  if (currentDisplay == -1 && display != -1 && s.dropCurrentImage) s.dropCurrentImage();
  // With three displays, -1 becomes 0, 1, 2 here, while the session model below still gets -1.
  if (s.switchDisplay) co_await s.switchDisplay(displays);
  if (s.switchToNewDisplay) s.switchToNewDisplay(display, updateCursorPos);
}

Task<void> sessionRefreshVideo(int currentDisplay, int displayCount,
                               std::function<Future<void>(int display)> refresh) {
  if (currentDisplay == -1) {
    for (int i = 0; i < displayCount; ++i) co_await refresh(i);
  } else {
    co_await refresh(currentDisplay);
  }
}

}  // namespace kestrune
