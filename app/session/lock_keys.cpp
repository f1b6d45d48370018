// Kept apart: the X11 headers define names (None, Bool, Status) that clash with Qt's.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "session/session_input.h"

#ifdef KR_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace kestrune {

int localLockModes() {
#ifdef KR_HAVE_X11
  // Only under the xcb platform (not offscreen or Wayland) is there a display to ask.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* dpy = x11 ? x11->display() : nullptr;
  if (!dpy) return -1;
  struct Lock {
    const char* name;
    int bit;
  };
  static constexpr Lock locks[] = {{"Caps Lock", 2}, {"Num Lock", 4}, {"Scroll Lock", 8}};
  int modes = 0;
  for (const Lock& l : locks) {
    Bool on = False;
    const Atom a = XInternAtom(dpy, l.name, True);
    if (a != None && XkbGetNamedIndicator(dpy, a, nullptr, &on, nullptr, nullptr) && on) modes |= l.bit;
  }
  return modes;
#else
  return -1;
#endif
}

}  // namespace kestrune
