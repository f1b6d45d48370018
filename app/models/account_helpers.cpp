/*
 * Picks tag colours and shapes the account server's header and body text.
 */
#include "models/account_helpers.h"

namespace kestrune {

QList<quint32> tagColorPalette() {
  // red, green, blue, orange, purple, grey, cyan, lime, teal, pink (200), indigo, brown
  return {0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800,
                                         0xFF9C27B0, 0xFF9E9E9E, 0xFF00BCD4, 0xFFCDDC39,
                                         0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
}

QColor str2color2(const QString& text, const QList<quint32>& inUse) {
  // Runs parallel to tagColorPalette(): an index must mean the same colour in both, and the loop
  // and the modulus count on twelve entries.
  const char* const names[] = {"red",  "green", "blue", "orange", "purple", "grey",
                                      "cyan", "lime",  "teal", "pink",   "indigo", "brown"};
  const QList<quint32> palette = tagColorPalette();
  const QString lower = text.toLower();
  for (int i = 0; i < 12; ++i)
    if (lower == QLatin1String(names[i])) return QColor::fromRgba(palette[i]);
  if (lower == QLatin1String("yellow")) return QColor::fromRgba(0xFFFFEB3B);
  uint64_t sum = 0;
  for (QChar c : text) sum += c.unicode();
  // For "ab" the units 97 and 98 sum to 195, and 195 % 12 = 3 picks orange. If orange is in use,
  // the first free palette entry replaces it; with none free, orange stays.
  quint32 color = palette[int(sum % 12)];
  if (inUse.contains(color)) {
    for (quint32 candidate : palette)
      if (!inUse.contains(candidate)) {
        color = candidate;
        break;
      }
  }
  return QColor::fromRgba(color);
}

QMap<QString, QString> getHttpHeaders(const QString& accessToken) {
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken}};
}

QString decodeHttpResponse(const QByteArray& body) { return QString::fromUtf8(body); }

}  // namespace kestrune
