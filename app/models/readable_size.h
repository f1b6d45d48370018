// A byte count as people read it: two decimals and " B", " KB", " MB" or " GB".
#pragma once
#include <QString>

namespace kestrune {
QString readableFileSize(double bytes);
}  // namespace kestrune
