// A synchronous core read for a settings row: a failed call is logged and the row shows the
// fallback, so one broken answer never takes the page down.
#pragma once
#include <QDebug>
#include <exception>

namespace kestrune::settings {

template <class T, class F>
T ask(F&& fn, T fallback) {
  try {
    return fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("settings: a core call failed: ") + e.what();
    return fallback;
  }
}

}  // namespace kestrune::settings
