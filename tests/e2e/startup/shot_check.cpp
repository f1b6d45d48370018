// Looks at a window screenshot: whether a text (drawn as the windows draw it) appears in
// it, or the colour of one pixel. Exit status 0 when found, 1 when not, 2 on bad use.
//   shot_check text <png> <text> <pixel size> <bold 0|1>
//   shot_check pixel <png> <x> <y>        prints #rrggbb (negative: from the far edge)
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Ink: pixels more than half-way from the background's grey to the ink's.
std::vector<uint8_t> inkMask(const QImage& img, int bg, int threshold) {
  std::vector<uint8_t> mask(size_t(img.width()) * img.height());
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      mask[size_t(y) * img.width() + x] = std::abs(qGray(line[x]) - bg) > threshold;
  }
  return mask;
}

int findText(const QImage& shot, const QString& text, int pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  QFontMetrics fm(font);
  QRect box = fm.boundingRect(text).adjusted(-2, -2, 2, 2);
  // The text is drawn in the picture's own ink (the pixel farthest from its background)
  // on that background, so anti-aliased edges compare alike.
  QRgb background = shot.pixel(0, shot.height() - 1);
  int bg = qGray(background);
  // The ink is the commonest of the far colours (the windows' text colour), not merely the
  // farthest one, which a few pixels of a control can be.
  int far = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) far = std::max(far, std::abs(qGray(shot.pixel(x, y)) - bg));
  std::map<QRgb, int> counts;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (std::abs(qGray(shot.pixel(x, y)) - bg) * 2 > far) ++counts[shot.pixel(x, y)];
  QRgb inkColour = background;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, inkColour = colour;
  int threshold = std::abs(qGray(inkColour) - bg) / 2;
  QImage tmpl(box.size(), QImage::Format_ARGB32);
  tmpl.fill(background);
  {
    QPainter p(&tmpl);
    p.setFont(font);
    p.setPen(QColor(inkColour));
    p.drawText(-box.left(), -box.top(), text);
  }
  // Crop the template to its ink.
  std::vector<uint8_t> t = inkMask(tmpl, bg, threshold);
  int x0 = tmpl.width(), y0 = tmpl.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < tmpl.height(); ++y)
    for (int x = 0; x < tmpl.width(); ++x)
      if (t[size_t(y) * tmpl.width() + x]) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) return 2;
  int tw = x1 - x0 + 1, th = y1 - y0 + 1;
  int ink = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) ink += t[size_t(y) * tmpl.width() + x];

  std::vector<uint8_t> s = inkMask(shot, bg, threshold);
  int limit = std::max(2, ink / 25);  // a few pixels of difference in anti-aliasing
  for (int oy = 0; oy + th <= shot.height(); ++oy)
    for (int ox = 0; ox + tw <= shot.width(); ++ox) {
      int bad = 0;
      for (int y = 0; y < th && bad <= limit; ++y)
        for (int x = 0; x < tw && bad <= limit; ++x)
          bad += t[size_t(y0 + y) * tmpl.width() + x0 + x] != s[size_t(oy + y) * shot.width() + ox + x];
      if (bad <= limit) {
        std::printf("found at %d,%d\n", ox, oy);
        return 0;
      }
    }
  std::printf("not found\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) return 2;
  QImage shot(QString::fromLocal8Bit(argv[2]));
  if (shot.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  shot = shot.convertToFormat(QImage::Format_ARGB32);
  QByteArray cmd(argv[1]);
  if (cmd == "text" && argc == 6)
    return findText(shot, QString::fromUtf8(argv[3]), QByteArray(argv[4]).toInt(), QByteArray(argv[5]) == "1");
  if (cmd == "pixel" && argc == 5) {
    // Negative coordinates count from the right and bottom edges.
    int x = QByteArray(argv[3]).toInt(), y = QByteArray(argv[4]).toInt();
    if (x < 0) x += shot.width();
    if (y < 0) y += shot.height();
    QColor c = shot.pixelColor(x, y);
    std::printf("%s\n", c.name().toLatin1().constData());
    return 0;
  }
  return 2;
}
