/*
 * Turns numbers, durations, connection flags and printer lists into the texts, colours and yes/no
 * answers that screens show. The functions keep no state and do not call each other, so each can
 * be changed alone.
 */
#include "common/helpers.h"

#include <charconv>

#include <QDebug>
#include <nlohmann/json.hpp>
#include "kestrune/json_depth.h"

namespace kestrune {

QString decimalText(double v) {
  char buf[64];
  // Without a precision argument, to_chars gives the shortest text that reads back exactly and
  // ignores the locale. It writes 50 as "50", which then gets ".0"; 1e+30 has an exponent and
  // stays as it is.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  QString s = QString::fromLatin1(buf, int(r.ptr - buf));
  if (!s.contains('.') && !s.contains('e') && !s.contains("inf") && !s.contains("nan")) s += ".0";
  return s;
}

QColor str2color(const QString& text, int alpha) {
  uint64_t h = 0;
  // For "ab" this gives 97, then 98 + 31 * 97 = 3105, or 0x000C21 as a colour. Only the low 24
  // bits are used, so wrapping on long texts does no harm.
  for (QChar c : text) h = uint64_t(c.unicode()) + 31 * h;
  const quint32 rgb = quint32(h & 0xFF7FFF);
  return QColor::fromRgba((quint32(alpha & 0xFF) << 24) | rgb);
}

QString formatDurationToTime(qint64 s) {
  const qint64 seconds = s % 60;
  // 3725 seconds give 5 seconds, 3720 / 60 = 62 and so 2 minutes, and 1 hour: "01:02:05". Hours
  // are not wrapped at a day, and two digits are only the minimum width.
  const qint64 minutes = ((s - seconds) / 60) % 60;
  const qint64 hours = s / 3600;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return two(hours) + ':' + two(minutes) + ':' + two(seconds);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString getConnectionText(bool secure, bool direct, const QString& streamType, const TranslateFn& tr) {
  const char* key = secure ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
                           : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
  const QString text = tr(QString::fromLatin1(key));
  const QString type = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
  if (type.isEmpty()) return text;
  return text + QStringLiteral(" (") + type + ')';
}

QStringList parsePrinterNames(const QString& text, const QString& appName) {
  if (text.isEmpty()) return {};
  QStringList names;
  try {
    const auto j = parseJson(text.toStdString());
    // Thrown into the catch below, so valid JSON of the wrong shape is logged and answered with an
    // empty list just like a syntax error.
    if (!j.is_array()) throw std::runtime_error("not a JSON list");
    const QString own = appName + QStringLiteral(" Printer");
    for (const auto& item : j) {
      // An item that is not a string is kept as its JSON text, so 5 becomes "5".
      const QString name = QString::fromStdString(item.is_string() ? item.get<std::string>() : item.dump());
      if (name != own) names << name;
    }
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("failed to parse printer names, err: ") + QString::fromUtf8(e.what());
    return {};
  }
  return names;
}

bool matchPeer(const QString& search, const PeerSearchFields& p, bool searchNote) {
  if (search.isEmpty()) return true;
  // Only the field is lowered here, so a capital letter in the search text would never match.
  const auto has = [&](const QString& field) { return field.toLower().contains(search); };
  if (has(p.id) || has(p.hostname) || has(p.username) || has(p.alias)) return true;
  return searchNote && has(p.note);
}

bool isPointInRect(const QPointF& p, const QRectF& r) {
  return r.left() <= p.x() && p.x() <= r.right() && r.top() <= p.y() && p.y() <= r.bottom();
}

QString platformImageAsset(const QString& platform) {
  if (platform.isEmpty()) return QString();
  // Any other non-empty platform name keeps this default.
  QString name = QStringLiteral("win");
  if (platform == QLatin1String("Mac OS")) name = QStringLiteral("mac");
  else if (platform == QLatin1String("Linux")) name = QStringLiteral("linux");
  else if (platform == QLatin1String("Android")) name = QStringLiteral("android");
  return QStringLiteral("assets/") + name + QStringLiteral(".svg");
}

}  // namespace kestrune
