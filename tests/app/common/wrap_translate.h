// The translation the tests use: every key wrapped as "[[key]]", like the stand-in core's
// pseudo-locale, so a test sees which texts went through translation.
#pragma once
#include <QString>

#include "common/env.h"

inline QString wrapText(const QString& key) { return QStringLiteral("[[") + key + QStringLiteral("]]"); }
inline kestrune::TranslateFn wrapTranslate() { return [](const QString& k) { return wrapText(k); }; }
