// Window titles and the labels of peer tabs.
#pragma once
#include <QString>
#include <functional>
#include <optional>

#include "windows/window_type.h"

namespace kestrune {

// The name of a window of the kind (none: a window whose kind is not known yet).
QString windowName(std::optional<WindowType> kind, const QString& appName);

// The label of a peer's tab: the alias, else the ID; "@" + the stored host name unless the
// label already contains it (ignoring case). peerRecord gives the stored peer record as
// JSON text (it may throw; the label is then kept).
QString desktopTabLabel(const QString& peerId, const QString& alias,
                        const std::function<QString(const QString&)>& peerRecord);

// "<tab label> - <window name>", the title of a session window.
inline QString windowNameWithId(const QString& tabLabel, std::optional<WindowType> kind,
                                const QString& appName) {
  return tabLabel + QStringLiteral(" - ") + windowName(kind, appName);
}

}  // namespace kestrune
