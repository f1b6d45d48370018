/*
 * Lays out a text once per font, width and content, then shares the result between measuring and
 * drawing. The cache is static and has no lock, so calls must not run on several threads at once.
 */
#include "common/laid_text.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>
#include <QtMath>
#include <utility>

namespace kestrune {

namespace {

struct TextKey {
  QFont font;
  int width;
  QString text;
  bool operator==(const TextKey&) const = default;
};

// Has to mix only members that operator== compares, or equal keys could land in different buckets.
size_t qHash(const TextKey& k, size_t seed = 0) noexcept { return qHashMulti(seed, k.font, k.width, k.text); }

}  // namespace

std::shared_ptr<const LaidText> laidText(const QString& text, const QFont& font, int width) {
  static QHash<TextKey, std::shared_ptr<const LaidText>> cache;
  TextKey key{font, width, text};
  if (auto it = cache.constFind(key); it != cache.cend()) return *it;
  auto laid = std::make_shared<LaidText>();
  QString shown = text;
  // QTextLayout breaks lines at this separator and not at "\n". The key keeps the original text,
  // so lookups need no replacement.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  laid->layout.setText(shown);
  laid->layout.setFont(font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid->layout.setTextOption(opt);
  laid->layout.setCacheEnabled(true);  // keeps the shaped glyphs for every paint
  qreal y = 0, widest = 0;
  laid->layout.beginLayout();
  for (QTextLine line = laid->layout.createLine(); line.isValid(); line = laid->layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    widest = qMax(widest, line.naturalTextWidth());
  }
  laid->layout.endLayout();
  laid->height = qCeil(y);
  laid->widest = qCeil(widest);
  // Texts come from a closed set; a bound keeps a long-running session from growing.
  if (cache.size() >= 2048) cache.clear();
  cache.insert(std::move(key), laid);
  return laid;
}

int textAdvance(const QFont& font, const QString& text) { return laidText(text, font)->widest; }

void drawTextLine(QPainter& p, const QRect& r, const QString& text, Qt::TextElideMode mode) {
  const std::shared_ptr<const LaidText> laid = laidText(text, p.font());
  if (laid->layout.lineCount() == 1 && laid->widest <= r.width()) {
    laid->layout.draw(&p, QPointF(r.left(), r.top() + qRound((r.height() - laid->layout.lineAt(0).height()) / 2)));
    return;
  }
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, p.fontMetrics().elidedText(text, mode, r.width()));
}

}  // namespace kestrune
