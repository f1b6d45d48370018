/*
 * Reports a missing part in one log line, which is fatal when KR_STRICT_WIRING holds anything but
 * "0", even an empty value.
 */
#include "runtime/wiring.h"

#include <QDebug>
#include <QtGlobal>

namespace kestrune {

bool strictWiring() {
  return qEnvironmentVariableIsSet("KR_STRICT_WIRING") && qEnvironmentVariable("KR_STRICT_WIRING") != QLatin1String("0");
}

void missingWiring(const QString& what) {
  const QString line = what + QStringLiteral(" is not available");
  if (strictWiring()) qFatal("%s", qPrintable(line));
  qWarning().noquote() << line;
}

}  // namespace kestrune
