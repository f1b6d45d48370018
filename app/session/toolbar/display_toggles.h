// The checkbox entries of the display menu's lower half: how the remote cursor is shown and
// followed, the session's display switches, and privacy mode in the implementations the peer
// offers. A checkbox shows what the core reads back after a flip, never just the click.
#pragma once
#include <QDateTime>

#include "session/toolbar/display_menu.h"

namespace kestrune::toolbar {

// When privacy mode was last switched from this window (the pages wait 3 s after it before
// they renew their dialogs); an hour before the first read until then.
QDateTime togglePrivacyModeTime(Registry& registry, const QDateTime& now);
void setTogglePrivacyModeTime(Registry& registry, const QDateTime& now);

Future<QList<TToggleMenu>> toolbarCursor(const DisplayMenuEnv& env);
Future<QList<TToggleMenu>> toolbarDisplayToggle(const DisplayMenuEnv& env);
// `privacyState`: the key of the active implementation, empty while privacy mode is off.
QList<TToggleMenu> toolbarPrivacyMode(const QString& privacyState, const DisplayMenuEnv& env);
// The session's privacy state (empty when the window keeps none for the peer).
QString privacyModeState(const DisplayMenuEnv& env);

}  // namespace kestrune::toolbar
