// Small interfaces through which the shared dialogs and helpers reach the instance, so
// they can be built and tested without a running core.
#pragma once
#include <QString>
#include <functional>

namespace kestrune {

// The user-visible text of a key, through the native core.
using TranslateFn = std::function<QString(const QString&)>;

}  // namespace kestrune
