/*
 * Builds hooks that reach the app's windows and account, and gives them to the page's side events
 * in place of the earlier set. The app is held by plain pointer and must outlive them; the page is
 * guarded.
 */
#include "session/side_events_app.h"

#include <QPointer>

#include "common/view_helpers.h"
#include "runtime/task.h"
#include "session/remote_page.h"
#include "session/side_events.h"
#include "instance/app_instance.h"
#include "windows/connect.h"
#include "windows/instance_windows.h"
#include "windows/links.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"

namespace kestrune {

void wireSideEvents(AppInstance& app, RemotePage& page) {
  AppInstance* a = &app;
  QPointer<RemotePage> p(&page);
  SideEventHooks h;
  h.handleUriLink = [a, p](const QString& link) {
    return p && handleUriLinkString(link, linkActions(windowManagerOf(*a)), p);
  };
  h.closeAllWindows = [a] {
    // The app is a parameter because the coroutine can outlast the lambda's captures. The hub's
    // close waits for the sub-windows.
    [](AppInstance* a) -> Task<void> {
      co_await windowManagerOf(*a).closeAllSubWindows();
      a->host().windowHub().close(0);
    }(a);
  };
  h.mainWindowOnTop = [a] { windowOnTop(windowManagerOf(*a)); };
  h.httpHeaders = [a] { return getHttpHeaders(*a); };
  page.sideEvents()->setHooks(std::move(h));
}

}  // namespace kestrune
