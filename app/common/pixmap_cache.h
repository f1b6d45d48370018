// Small pictures drawn once and kept: rounded outlines and frames went through the stroker on
// every paint, and a page paints dozens of them in a handful of looks.
#pragma once
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <utility>
#include <vector>

namespace kestrune {

// The picture of `key` (its look: sizes, colours, device pixel ratio; compared with ==),
// `size` at `dpr`, drawn by `draw` on a transparent pixmap the first time. One small list per
// kind of key, emptied when it grows past a few dozen looks.
template <typename Key, typename Draw>
QPixmap cachedPixmap(const Key& key, QSize size, qreal dpr, Draw&& draw) {
  static std::vector<std::pair<Key, QPixmap>> cache;
  for (const auto& [k, pm] : cache)
    if (k == key) return pm;
  QPixmap pm(size * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  if (cache.size() >= 32) cache.clear();
  cache.emplace_back(key, pm);
  return pm;
}

}  // namespace kestrune
