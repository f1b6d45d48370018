// A remote page's side events wired to its window: links through the window manager,
// "close" closing every window, the main window brought forward, the account's headers.
#pragma once

namespace kestrune {

class AppInstance;
class RemotePage;

void wireSideEvents(AppInstance& app, RemotePage& page);

}  // namespace kestrune
