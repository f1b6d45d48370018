// Texts shaped once and shared. Pages are built again after every change and show the same
// texts, and shaping them was the largest part of sizing and painting their rows.
#pragma once
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <Qt>
#include <memory>

class QPainter;
class QRect;

namespace kestrune {

// A text laid out at one width: its lines, their height and the widest line.
struct LaidText {
  QTextLayout layout;
  int height = 0, widest = 0;
};

inline constexpr int kUnboundedWidth = 1 << 20;

// The text in the font, wrapped at `width` (a "\n" breaks the line), kept by font, width and
// text.
std::shared_ptr<const LaidText> laidText(const QString& text, const QFont& font, int width = kUnboundedWidth);
// The width of the text on one line.
int textAdvance(const QFont& font, const QString& text);
// One line of the text in the painter's font and pen, from the left of `r` and centred in its
// height; elided by `mode` where it does not fit.
void drawTextLine(QPainter& p, const QRect& r, const QString& text, Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace kestrune
