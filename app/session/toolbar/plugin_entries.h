// The controls plugins placed at the end of the remote toolbar's display menu: a button a
// plain entry, a checkbox a toggle entry showing the option value of the session's peer.
#pragma once
#include <QList>
#include <QString>

#include "models/plugin_models.h"
#include "session/toolbar/toolbar_items.h"

namespace kestrune::toolbar {

// The entries of every plugin at "client|remote|toolbar|display", in the location's order;
// none while the location holds nothing. A checkbox without a value is left out.
QList<TMenuEntry> pluginMenuEntries(plugin::PluginUi& plugins, const QString& peerId);

}  // namespace kestrune::toolbar
