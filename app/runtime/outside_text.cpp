/*
 * Rewrites outside text so that it stays on one readable line. Both quoting functions cut the text
 * first and pass the remainder through visibleName, so the limit counts input units and the result
 * can be longer.
 */
#include "runtime/outside_text.h"

#include <algorithm>

namespace kestrune {

namespace {

bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString visibleName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size();) {
    char32_t c = name.at(i).unicode();
    qsizetype n = 1;
    // A surrogate pair is judged and copied as one character; a lone surrogate is copied
    // unchanged.
    if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
      n = 2;
    }
    if (c < 0x20)
      out += QChar(char16_t(0x2400 + c));  // the control pictures: U+240A for a line feed
    else if (c == 0x7F)
      out += QChar(char16_t(0x2421));
    else if ((c >= 0x80 && c < 0xA0) || isBidiControl(c) || c == 0x2028 || c == 0x2029)
      out += QStringLiteral("[U+%1]").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    else
      out += name.mid(i, n);
    i += n;
  }
  return out;
}

QString logQuote(const QString& text, int limit) {
  if (text.size() <= limit) return visibleName(text);
  return visibleName(text.left(limit)) + QStringLiteral("... (%1 characters in all)").arg(text.size());
}

QString logQuote(const std::string& text, int limit) {
  // Only a prefix is decoded: a long text is never copied whole.
  const size_t take = std::min(text.size(), size_t(std::max(limit, 0)) * 4);
  const QString head = QString::fromUtf8(text.data(), qsizetype(take));
  if (take == text.size() && head.size() <= limit) return visibleName(head);
  return visibleName(head.left(limit)) + QStringLiteral("... (%1 bytes in all)").arg(text.size());
}

}  // namespace kestrune
