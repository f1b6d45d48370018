// A session's custom scale: the user-interface option "custom_scale_percent".
#pragma once
#include <QString>
#include <optional>

namespace kestrune {

constexpr int kMinCustomScalePercent = 5;
constexpr int kMaxCustomScalePercent = 1000;

int clampCustomScalePercent(int percent);
// The integer in the text, 100 when absent or not an integer, then clamped.
int parseCustomScalePercent(const std::optional<QString>& text);
double percentToScale(int percent);

}  // namespace kestrune
