/*
 * Paints and runs the widget for one peer, with free helpers for its dots, button, texts and
 * connecting. The view type is read once at construction and picks the size, the geometry and the
 * painter, paintGrid or paintRow. Painting, mouse handling and tooltips share the rectangle
 * methods, so what is drawn and what reacts stay in step. A left press on the button leads to
 * openMenu on release, a left press elsewhere goes to the tab model's select, and a double click
 * outside multi-selection runs connectTask. Selection lives in the tab model and is read again at
 * each paint.
 */
#include "home/peer_card.h"

#include <QDebug>
#include <QFontMetricsF>
#include <cmath>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include "bridge/kestrune_impl.h"
#include "common/helpers.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "home/peer_env.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/peer_tab_model.h"
#include "runtime/task.h"

namespace kestrune {

using models::PeerTabIndex;

namespace {

// kListH and kTileH are also the width of the coloured block at the left of a row, so changing one
// moves the texts of that row as well as its height.
constexpr int kGridW = 220, kGridH = 140, kTileH = 42, kListH = 45;
constexpr int kGridFooter = 32;
// Stacked from top to bottom in the big tile: picture, gap, one line for the subtitle and one more
// for a note. gridBlockTop and subtitleRect must use the same stack.
constexpr int kGridPicture = 60, kGridGap = 4, kGridLine = 17;
// Room kept for a note beside a whole subtitle in a list row.
constexpr int kMinNoteWidth = 16;
// Side of the square that holds the menu button or, in multi-selection, the check box.
constexpr int kMoreSize = 24;
constexpr int kMaxTags = 25;

// Sizes are in pixels to match the fixed pixel geometry of the cards. Leaving out bold switches it
// off even when the base font is bold.
QFont pixelFont(const QFont& base, int px, bool bold = false) {
  QFont f = base;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// Measures with the painter's current font, so the font has to be set before the call.
void drawElided(QPainter& p, const QRect& r, const QString& text, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  p.drawText(r, flags, p.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
}

// The parameters are taken by value because the coroutine can outlive its caller's arguments while
// it waits; the shared pointer keeps the environment alive until then. Outside the address-book
// tab nothing is awaited and the request goes out with an empty password. An exception on the way
// ends the task before connect is called.
Task<void> connectTask(std::shared_ptr<PeerEnv> env, Peer peer, int tab, ConnectKind kind) {
  QString password;
  bool shared = false;
  if (tab == int(PeerTabIndex::ab) && env->ffi) {
    if (!peer.alias.isEmpty()) {
      // An alias the user gave locally stays.
      const QString local = co_await env->bridge->mainGetPeerOption(peer.id, QStringLiteral("alias"));
      if (local.isEmpty()) co_await env->bridge->mainSetPeerAlias(peer.id, peer.alias);
    }
    // In a book that is not personal, the peer's own password wins over the book's default one.
    // With neither, and in a personal book, the password stays empty and isSharedPassword false.
    if (!env->ab().current()->isPersonal()) {
      if (!peer.password.isEmpty()) {
        password = peer.password;
        shared = true;
      } else if (auto d = env->ab().getdefaultSharedPassword()) {
        password = *d;
        shared = true;
      }
    }
  }
  ConnectRequest r;
  r.id = peer.id;
  r.password = password;
  r.isSharedPassword = shared;
  r.isFileTransfer = kind.isFileTransfer;
  r.isTcpTunneling = kind.isTcpTunneling;
  r.isTerminal = kind.isTerminal;
  r.isViewCamera = kind.isViewCamera;
  if (env->connect) env->connect(r);
}

}  // namespace

void paintTagDots(QPainter& p, QPointF anchor, const QList<QColor>& colors, double r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Centres are r + 1 apart, less than a diameter, so neighbours overlap. With r = 4 and the
  // anchor at x = 214 they lie at 209, 204, 199 and so on.
  const int n = int(colors.size());
  // Painted from the last tag (rightmost) to the first (leftmost, whole).
  for (int i = 0; i < n; ++i) {
    const QColor& c = colors[n - 1 - i];
    const QPointF centre(anchor.x() - (i + 1) * (r + 1), anchor.y() + r);
    QPainterPath dot;
    dot.addEllipse(centre, r, r);
    // The cut is centred r to the left while the neighbour sits r + 1 to the left, which leaves a
    // gap of one pixel between the two shapes. The last round draws the first tag, which has no
    // left neighbour and is not cut.
    if (i != n - 1) {
      QPainterPath cut;
      cut.addEllipse(centre - QPointF(r, 0), r, r);
      dot = dot.subtracted(cut);
    }
    p.setBrush(c);
    p.drawPath(dot);
  }
  p.restore();
}

void paintOnlineDot(QPainter& p, QPointF centre, bool online) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(online ? kOnlineColor : kOfflineColor));
  p.drawEllipse(centre, 3, 3);
  p.restore();
}

void paintMoreButton(QPainter& p, const QRectF& rect, bool hovered, const QColor& background, const QColor& surface,
                     const QColor& text) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hovered ? background : surface);
  p.drawEllipse(rect);
  QColor dots = text;
  if (!hovered) dots.setAlphaF(0.5);
  // The icon takes three quarters of the circle: 18 pixels for a width of 24.
  const int s = int(rect.width() * 0.75);
  p.drawPixmap(QRectF(rect.center().x() - s / 2.0, rect.center().y() - s / 2.0, s, s).toRect(),
               assetPixmap(QStringLiteral("assets/more_vert.svg"), s, dots));
  p.restore();
}

int noteRowSubtitleWidth(int subtitle, int note, int room, int indent) {
  // The subtitle stays whole while a little of the note still fits beside it; only a
  // subtitle too long for that gives way, and never below half the row.
  const int whole = room - indent - std::min(note, kMinNoteWidth);
  // With room 127, indent 24 and a long note, whole is 127 - 24 - 16 = 87: a subtitle of 80 keeps
  // its 80, one of 200 gets 87. With room 60, whole is 20, so half the room, 30, is the limit
  // instead.
  return std::min(subtitle, std::max(room / 2, whole));
}

// Limits the dots on the card; the tooltip is built from the full tag list.
QStringList frontTags(const QStringList& tags) { return tags.size() > kMaxTags ? tags.mid(0, kMaxTags) : tags; }

QString peerTagsTooltip(const QStringList& tags, const QString& tagsLabel) {
  return tags.isEmpty() ? QString() : tagsLabel + QStringLiteral(": ") + tags.join(QStringLiteral(", "));
}

QString peerSubtitle(const Peer& peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  // The @ needs a name on both sides; with one of them empty the other stands alone.
  const QString at = !peer.username.isEmpty() && !peer.hostname.isEmpty() ? QStringLiteral("@") : QString();
  return peer.username + at + peer.hostname;
}

QString peerTitle(const Peer& peer) { return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias; }

void connectInPeerTab(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab, ConnectKind kind) {
  // Nothing is reported back to the caller: a failed task ends as a line in the debug log.
  connectTask(std::move(env), peer, tab, kind).future().then([](const Future<void>& f) {
    if (f.hasError()) qDebug().noquote() << QStringLiteral("connect failed: ") + QString::fromStdString(f.errorText());
  });
}

// type_ is read through env_, since the env parameter has been moved from by then. This relies on
// env_ being declared before type_ in the class.
PeerCard::PeerCard(std::shared_ptr<PeerEnv> env, Peer peer, int tab, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), peer_(std::move(peer)), tab_(tab), type_(env_->ui->peerCardUiType.get()) {
  setObjectName(QStringLiteral("peerCard"));
  // Without tracking, move events arrive only while a button is held, and the menu button could
  // not light up under a passing pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  // Built with the window's type; a change of type builds new cards.
}

QSize PeerCard::sizeHint() const {
  switch (type_) {
    case PeerUiType::grid: return {kGridW, kGridH};
    case PeerUiType::tile: return {kGridW, kTileH};
    case PeerUiType::list: break;
  }
  return {kGridW, kListH};
}

bool PeerCard::showsNote() const {
  return (tab_ == int(PeerTabIndex::ab) || tab_ == int(PeerTabIndex::group)) && !peer_.note.isEmpty();
}

bool PeerCard::showsKey() const {
  // The ffi test comes first so that the address book is not asked without it.
  return env_->ffi && env_->tabModel().currentTab() == int(PeerTabIndex::ab) && !env_->ab().current()->isPersonal() &&
         !peer_.password.isEmpty();
}

QList<QColor> PeerCard::tagColors() const {
  QList<QColor> out;
  if (!env_->ffi) return out;
  for (const QString& t : frontTags(peer_.tags)) out << env_->ab().getCurrentAbTagColor(t);
  return out;
}

// Serves drawing, hit tests and the width left for the title. In a 220 by 140 tile it starts at x
// = 188, y = 112, centred in the footer; in a row it is centred over the full height.
QRect PeerCard::moreRect() const {
  if (type_ == PeerUiType::grid)
    return QRect(width() - 8 - kMoreSize, height() - kGridFooter + (kGridFooter - kMoreSize) / 2, kMoreSize, kMoreSize);
  return QRect(width() - 8 - kMoreSize, (height() - kMoreSize) / 2, kMoreSize, kMoreSize);
}

// The tooltip area of the online dot, at 14 pixels wider than the 6 pixel dot so that it is easier
// to hit. Rows also take the left edge of their title from it.
QRect PeerCard::onlineDotRect() const {
  if (type_ == PeerUiType::grid) return QRect(8, height() - kGridFooter, 14, kGridFooter);
  const int left = (type_ == PeerUiType::list ? kListH : kTileH) + 8;
  return QRect(left, 4, 14, height() / 2 - 2);
}

// The big tile's upper part: the picture, the subtitle and, when shown, the note, centred
// as one block inside it.
int PeerCard::gridBlockTop() const {
  // In a card 140 high the upper part is 108. Without a note the block is 60 + 4 + 17 = 81 and
  // starts at 13; with one it is 98 and starts at 5. A card too low for the block starts it at 0.
  const int block = kGridPicture + kGridGap + kGridLine + (showsNote() ? kGridLine : 0);
  return std::max(0, (height() - kGridFooter - block) / 2);
}

QRect PeerCard::subtitleRect() const {
  if (type_ == PeerUiType::grid)
    return QRect(8, gridBlockTop() + kGridPicture + kGridGap, width() - 16, kGridLine);
  const int left = (type_ == PeerUiType::list ? kListH : kTileH) + 8;
  // The lower half of a row, ending 8 pixels before the menu button; a note, when shown, shares
  // this width.
  return QRect(left, height() / 2, width() - left - kMoreSize - 16, height() / 2 - 4);
}

void PeerCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (type_ == PeerUiType::grid)
    paintGrid(p);
  else
    paintRow(p);
  // The hover frame lies over the content.
  if (hover_) {
    p.setPen(QPen(ThemeController::values(this).primary, 2));
    p.setBrush(Qt::NoBrush);
    // Moved in by one pixel, half the pen width, so that the widget's edge does not cut the frame.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  }
}

// Draws the menu button or, in multi-selection, the check box in the same rectangle, so neither
// row nor tile has to know the mode.
void PeerCard::paintTrailing(QPainter& p, const QRect& r) {
  const ThemeValues v = ThemeController::values(this);
  const auto& tm = env_->tabModel();
  if (!tm.multiSelectionMode()) {
    paintMoreButton(p, r, moreHover_, v.background, v.isDark ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xee, 0xee, 0xee),
                    v.text.isValid() ? v.text : palette().windowText().color());
    return;
  }
  const QRectF box = QRectF(r).adjusted(4, 4, -4, -4);
  const bool selected = tm.isPeerSelected(peer_.id);
  p.save();
  // While Shift is down, the card whose ID the model holds as lastId gets an extra outline around
  // its box.
  if (tm.isShiftDown() && tm.lastId() == peer_.id) {
    p.setPen(QPen(QColor::fromRgba(kMenuCommonColor), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 4, 4);
  }
  p.setPen(QPen(selected ? QColor::fromRgba(kMenuCommonColor) : palette().mid().color(), 1.5));
  p.setBrush(selected ? QColor::fromRgba(kMenuCommonColor) : QColor(Qt::transparent));
  p.drawRoundedRect(box, 3, 3);
  if (selected) {
    // The tick's corners are fractions of the box, so it scales with kMoreSize.
    QPen pen(Qt::white, 2);
    p.setPen(pen);
    const QPointF a(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52),
        b(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72),
        c(box.left() + box.width() * 0.78, box.top() + box.height() * 0.3);
    p.drawPolyline(QPolygonF{a, b, c});
  }
  p.restore();
}

void PeerCard::paintGrid(QPainter& p) {
  const ThemeValues v = ThemeController::values(this);
  const QColor textColor = v.text.isValid() ? v.text : palette().windowText().color();
  const QRectF all(rect());
  QPainterPath clip;
  clip.addRoundedRect(all, 5, 5);
  // Clipping rounds the corners of the two fills; the restore lifts it again, so the texts and
  // icons that follow are not clipped.
  p.save();
  p.setClipPath(clip);
  p.fillRect(QRectF(0, 0, width(), height() - kGridFooter), str2color(peer_.id + peer_.platform, 0x7F));
  p.fillRect(QRectF(0, height() - kGridFooter, width(), kGridFooter), v.background);
  p.restore();
  // Platform picture, subtitle and note, centred in the upper part.
  const QPixmap pm = platformPixmap(peer_.platform, kGridPicture);
  if (!pm.isNull()) p.drawPixmap(QRect((width() - kGridPicture) / 2, gridBlockTop(), kGridPicture, kGridPicture), pm);
  p.setFont(pixelFont(font(), 12));
  QColor sub = Qt::white;
  sub.setAlphaF(0.7);
  p.setPen(sub);
  drawElided(p, subtitleRect(), peerSubtitle(peer_, env_->ui->hideUsernameOnCard()), Qt::AlignCenter);
  if (showsNote()) {
    QColor note = Qt::white;
    note.setAlphaF(0.38);
    p.setPen(note);
    drawElided(p, subtitleRect().translated(0, kGridLine), peer_.note, Qt::AlignCenter);
  }
  // Footer: dot, title, menu button.
  paintOnlineDot(p, QPointF(14, height() - kGridFooter / 2.0), peer_.online);
  p.setPen(textColor);
  p.setFont(pixelFont(font(), 14));
  const QRect more = moreRect();
  // Starts right of the dot and ends 4 pixels before the menu button: with the button at 188, from
  // 24 to 184.
  drawElided(p, QRect(24, height() - kGridFooter, more.left() - 28, kGridFooter), peerTitle(peer_));
  paintTrailing(p, more);
  if (showsKey()) p.drawPixmap(QRect(6, 6, 16, 16), assetPixmap(QStringLiteral("assets/key.svg"), 16, QColor(Qt::white)));
  // Key and tag dots come last because they lie on top of the coloured part.
  const QList<QColor> colors = tagColors();
  if (!colors.isEmpty()) paintTagDots(p, QPointF(width() - 6, 6), colors, 4);
}

void PeerCard::paintRow(QPainter& p) {
  const ThemeValues v = ThemeController::values(this);
  const QColor textColor = v.text.isValid() ? v.text : palette().windowText().color();
  // The coloured block at the left is as wide as the row's nominal height, which makes it a square
  // at the size given by sizeHint.
  const int block = type_ == PeerUiType::list ? kListH : kTileH;
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 5, 5);
  p.save();
  p.setClipPath(clip);
  p.fillRect(QRect(0, 0, block, height()), str2color(peer_.id + peer_.platform, 0x7F));
  p.fillRect(QRect(block, 0, width() - block, height()), v.background);
  p.restore();
  const QPixmap pm = platformPixmap(peer_.platform, 30);
  if (!pm.isNull()) p.drawPixmap(QRect((block - 30) / 2, (height() - 30) / 2, 30, 30), pm);
  if (showsKey()) p.drawPixmap(QRect(2, 2, 12, 12), assetPixmap(QStringLiteral("assets/key.svg"), 12, QColor(Qt::white)));
  const QRect dot = onlineDotRect();
  paintOnlineDot(p, QPointF(dot.left() + 3, dot.center().y() + 1), peer_.online);
  const QRect more = moreRect();
  p.setPen(textColor);
  p.setFont(pixelFont(font(), 14));
  drawElided(p, QRect(dot.left() + 12, 4, more.left() - dot.left() - 16, height() / 2 - 2), peerTitle(peer_));
  QColor small = textColor;
  small.setAlphaF(0.6);
  p.setPen(small);
  // Set before the widths below are measured, as the metrics are taken from the painter's font.
  p.setFont(pixelFont(font(), 12));
  QRect sub = subtitleRect();
  const QString subtitle = peerSubtitle(peer_, env_->ui->hideUsernameOnCard());
  if (showsNote()) {
    const int indent = type_ == PeerUiType::list ? 24 : 12;
    const QFontMetricsF fm(p.font());
    // Rounded up, since a fraction cut off here would make a subtitle that fits end in an
    // ellipsis.
    const int subW = noteRowSubtitleWidth(int(std::ceil(fm.horizontalAdvance(subtitle))),
                                          int(std::ceil(fm.horizontalAdvance(peer_.note))), sub.width(), indent);
    drawElided(p, QRect(sub.left(), sub.top(), subW, sub.height()), subtitle);
    const int noteLeft = sub.left() + subW + indent;
    drawElided(p, QRect(noteLeft, sub.top(), sub.right() - noteLeft, sub.height()), peer_.note);
  } else {
    drawElided(p, sub, subtitle);
  }
  paintTrailing(p, more);
  const QList<QColor> colors = tagColors();
  if (!colors.isEmpty()) paintTagDots(p, QPointF(width() - 4, 3), colors, 3);
}

void PeerCard::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void PeerCard::leaveEvent(QEvent*) {
  hover_ = false;
  // No move event follows once the pointer is outside, so the button's highlight has to be cleared
  // here.
  moreHover_ = false;
  update();
}

void PeerCard::mouseMoveEvent(QMouseEvent* e) {
  const bool over = !env_->tabModel().multiSelectionMode() && moreRect().contains(e->position().toPoint());
  // Repaints on a change only, not for each step of the pointer.
  if (over != moreHover_) {
    moreHover_ = over;
    update();
  }
}

void PeerCard::mousePressEvent(QMouseEvent* e) {
  // Cleared first, so that a press elsewhere cannot leave an earlier press on the button in force.
  pressOnMore_ = false;
  if (e->button() != Qt::LeftButton) return;
  if (!env_->tabModel().multiSelectionMode() && moreRect().contains(e->position().toPoint())) {
    pressOnMore_ = true;
    // The menu opens on release but at the point of the press, so a small slip of the pointer does
    // not move it.
    anchor_ = e->globalPosition().toPoint();
    return;
  }
  env_->tabModel().select(peer_);
}

void PeerCard::mouseReleaseEvent(QMouseEvent* e) {
  if (pressOnMore_ && e->button() == Qt::LeftButton) {
    pressOnMore_ = false;
    if (openMenu) openMenu(this, anchor_);
  }
}

// Qt sends this event in place of the second press. pressOnMore_ was cleared by the first release,
// so a double click on the button does not open the menu a second time.
void PeerCard::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || moreRect().contains(e->position().toPoint())) return;
  if (env_->tabModel().multiSelectionMode()) {
    // The second click of a double click selects again, as a click does.
    env_->tabModel().select(peer_);
    return;
  }
  connectInPeerTab(env_, peer_, tab_);
}

bool PeerCard::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const QPoint at = he->pos();
    QString tip;
    // Tested from the most specific area outwards; whatever is neither dot nor subtitle shows the
    // tags. The subtitle's tip gives the full text that the card may have shortened.
    if (onlineDotRect().contains(at))
      tip = env_->tr(peer_.online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    else if (subtitleRect().contains(at))
      tip = peerSubtitle(peer_, env_->ui->hideUsernameOnCard());
    else
      tip = peerTagsTooltip(peer_.tags, env_->tr(QStringLiteral("Tags")));
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(he->globalPos(), plainToolTip(tip), this);
    return true;
  }
  return QWidget::event(e);
}

}  // namespace kestrune
