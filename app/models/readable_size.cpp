/*
 * Picks the unit by powers of 1024, each limit belonging to the larger unit: 1023 gives "1023.00
 * B", 1024 gives "1.00 KB".
 */
#include "models/readable_size.h"

namespace kestrune {

QString readableFileSize(double size) {
  const auto fixed = [](double v, const char* unit) { return QString::number(v, 'f', 2) + QLatin1String(unit); };
  if (size < 1024) return fixed(size, " B");
  if (size < 1048576) return fixed(size / 1024, " KB");
  if (size < 1073741824) return fixed(size / 1048576, " MB");
  return fixed(size / 1073741824, " GB");
}

}  // namespace kestrune
