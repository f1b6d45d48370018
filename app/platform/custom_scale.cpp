/*
 * Turns the option's text into a percentage from 5 to 1000 and that into a factor, such as 150
 * into 1.5.
 */
#include "platform/custom_scale.h"

#include <algorithm>

namespace kestrune {

int clampCustomScalePercent(int percent) {
  return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent);
}

int parseCustomScalePercent(const std::optional<QString>& text) {
  int value = 100;
  if (text) {
    bool ok = false;
    const qlonglong v = text->trimmed().toLongLong(&ok);
    // "5000000000" becomes 2147483647 here, so the cast keeps its value, and then 1000.
    if (ok) value = static_cast<int>(std::clamp<qlonglong>(v, INT32_MIN, INT32_MAX));
  }
  return clampCustomScalePercent(value);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

}  // namespace kestrune
