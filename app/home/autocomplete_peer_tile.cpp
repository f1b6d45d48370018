#include "home/autocomplete_peer_tile.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "common/helpers.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "home/peer_card.h"

namespace kestrune {

AutocompletePeerTile::AutocompletePeerTile(PeerAt peerAt, TagColor tagColor,
                                           std::function<QString(const QString&)> translate, QObject* parent)
    : QStyledItemDelegate(parent), peerAt_(std::move(peerAt)), tagColor_(std::move(tagColor)), tr_(std::move(translate)) {}

void AutocompletePeerTile::paintPeer(QPainter* p, const QRect& row, const Peer& peer, const QList<QColor>& tagColors,
                                     const QColor& background, const QColor& text) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect r = row.adjusted(5, 0, -5, -5);
  const QRect left(r.left(), r.top(), kAutocompleteRowHeight, r.height());
  QPainterPath lp;
  lp.addRoundedRect(QRectF(left).adjusted(0, 0, 5, 0), 5, 5);
  QPainterPath rp;
  rp.addRoundedRect(QRectF(left.right() + 1 - 5, r.top(), r.right() - left.right() + 5, r.height()), 5, 5);
  p->setPen(Qt::NoPen);
  p->setClipRect(left);
  p->fillPath(lp, str2color(peer.id + peer.platform, 127));
  p->setClipRect(QRect(left.right() + 1, r.top(), r.right() - left.right(), r.height()));
  p->fillPath(rp, background);
  p->setClipping(false);
  const QPixmap pm = platformPixmap(peer.platform, 30);
  if (!pm.isNull()) p->drawPixmap(QRect(left.left() + 6, left.top() + (left.height() - 30) / 2, 30, 30), pm);
  const int x = left.right() + 1 + 10;
  const int w = r.right() - x - 4;
  const int lineH = r.height() / 2;
  paintOnlineDot(*p, QPointF(x + 4, r.top() + lineH / 2.0 + 2), peer.online);
  QFont f = p->font();
  f.setPixelSize(14);
  p->setFont(f);
  p->setPen(text);
  const QString title = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
  QString idPart = peer.alias.isEmpty() ? QString() : QStringLiteral("(") + peer.id + QStringLiteral(")");
  QFont small = f;
  small.setPixelSize(11);
  const int idW = idPart.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(idPart) + 6;
  const QRect titleRect(x + 12, r.top() + 2, std::max(0, w - 12 - idW), lineH);
  const QString elided = p->fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width());
  p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
  QColor dim = text;
  dim.setAlphaF(0.6);
  p->setFont(small);
  p->setPen(dim);
  if (!idPart.isEmpty()) {
    const int tx = titleRect.left() + QFontMetrics(f).horizontalAdvance(elided) + 6;
    p->drawText(QRect(tx, titleRect.top(), idW, lineH), Qt::AlignLeft | Qt::AlignVCenter, idPart);
  }
  const QRect sub(x, r.top() + lineH, w, r.height() - lineH - 2);
  p->drawText(sub, Qt::AlignLeft | Qt::AlignVCenter,
              p->fontMetrics().elidedText(peerSubtitle(peer, false), Qt::ElideRight, sub.width()));
  if (!tagColors.isEmpty()) paintTagDots(*p, QPointF(r.right() - 10, r.top() + 5), tagColors, 3);
  p->restore();
}

QString AutocompletePeerTile::tooltipFor(const Peer& peer) const {
  return peerTagsTooltip(peer.tags, tr_ ? tr_(QStringLiteral("Tags")) : QStringLiteral("Tags"));
}

void AutocompletePeerTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Peer* peer = peerAt_ ? peerAt_(index) : nullptr;
  if (!peer) return;
  QList<QColor> colors;
  if (tagColor_)
    for (const QString& t : frontTags(peer->tags)) colors << tagColor_(t);
  const ThemeValues v = ThemeController::values(option.widget);
  QColor bg = v.background;
  if (option.state & QStyle::State_MouseOver) bg = v.hover;
  paintPeer(painter, option.rect, *peer, colors, bg, v.text.isValid() ? v.text : option.palette.text().color());
}

QSize AutocompletePeerTile::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kAutocompleteRowHeight + 5};
}

bool AutocompletePeerTile::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const Peer* peer = peerAt_ ? peerAt_(index) : nullptr;
  const QString tip = peer ? tooltipFor(*peer) : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip, view, option.rect);
  return true;
}

}  // namespace kestrune
