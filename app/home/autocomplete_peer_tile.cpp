/*
 * Finds the peers that match a typed text and shows them in a floating card of painted rows.
 * matchingPeers yields indexes into the peer list, and present hands list and indexes to the
 * model, sizes the card and shows or hides it. The delegate and the highlight methods then reach a
 * peer through the model's peerAt. The peer list is borrowed, not copied, so it must outlive its
 * use here, and present has to be called again when its contents change.
 */
#include "home/autocomplete_peer_tile.h"

#include <algorithm>

#include <QListView>
#include <QPainterPath>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "home/peer_card.h"

namespace kestrune {

namespace {
// Each row is 42 px of tile plus 5 px of gap, 47 px in all.
constexpr int kTileHeight = 42;
constexpr int kGap = 5;
constexpr int kInset = 5;
// Both the shadow's reach in pixels and the number of layers paintEvent draws for it.
constexpr int kShadow = 3;
// The rows' distance from the card's edge: inside the rounded border's corners.
constexpr int kRowsInset = kShadow + 2;
}

// Blanks are dropped only if the rest is a number, so that a grouped ID finds the plain one: "123
// 456 789" searches for "123456789", while "my pc" keeps its blank. Digits too long for a 64-bit
// number also keep theirs. Empty text gives no rows instead of all peers.
QList<int> matchingPeers(const QList<PeerEntry>& peers, const QString& text) {
  QList<int> out;
  if (text.isEmpty()) return out;
  QString query = text;
  QString digits = text;
  digits.remove(QLatin1Char(' '));
  bool isNumber = false;
  (void)digits.toLongLong(&isNumber);
  if (isNumber) query = digits;
  query = query.toLower();
  for (int i = 0; i < peers.size(); ++i)
    if (peers[i].matches(query)) out.append(i);
  return out;
}

// The result is 0 for no rows, then 52, 100, 146 and 193 px for one to four; five would be 250 and
// are cut to 200, from where the list scrolls.
int suggestionListHeight(int n) {
  int h = n == 1 ? 52 : n == 3 ? 146 : n == 4 ? 193 : 50 * n;
  return std::clamp(h, 0, 200);
}

void PeerSuggestionModel::setRows(const QList<PeerEntry>* peers, QList<int> rows) {
  beginResetModel();
  peers_ = peers;
  rows_ = std::move(rows);
  endResetModel();
}

// Checks the row and also the index behind it, as the borrowed list may have become shorter since
// setRows. The pointer leads into that list and is good only until it changes.
const PeerEntry* PeerSuggestionModel::peerAt(int row) const {
  if (!peers_ || row < 0 || row >= rows_.size()) return nullptr;
  const int i = rows_[row];
  return i >= 0 && i < peers_->size() ? &peers_->at(i) : nullptr;
}

int PeerSuggestionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// The tile paints its own text; the display role gives the same title, the alias or else the
// grouped ID.
QVariant PeerSuggestionModel::data(const QModelIndex& index, int role) const {
  const PeerEntry* p = peerAt(index.row());
  if (!p) return {};
  if (role == Qt::DisplayRole) return p->alias.isEmpty() ? formatID(p->id) : p->alias;
  if (role == Qt::ToolTipRole) return plainToolTip(peerTagsTooltip(p->tags, tagsLabel));
  return {};
}

void AutocompletePeerTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const PeerSuggestionModel*>(index.model());
  const PeerEntry* p = model ? model->peerAt(index.row()) : nullptr;
  if (!p) return;
  // Fonts are derived again only when the view's font changes, not for every painted row.
  if (fontsFor_ != option.font) {
    fontsFor_ = option.font;
    title_ = sub_ = option.font;
    title_.setPixelSize(14);
    sub_.setPixelSize(11);
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  const ThemeValues v = ThemeController::values(option.widget);
  const QColor text = v.text.isValid() ? v.text : option.palette.color(QPalette::Text);
  // The row's 42 px, 5 px in from either side; the rest of its height is the gap below.
  const QRect row(option.rect.left() + kInset, option.rect.top(), option.rect.width() - 2 * kInset, kTileHeight);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(row), 5, 5);
  // The clip rounds the outer corners of the colour block and the background together; it is
  // lifted before the icon and text are drawn.
  painter->setClipPath(shape);
  const QRect block(row.left(), row.top(), kTileHeight, kTileHeight);
  painter->fillRect(block, str2color(p->id + p->platform, 127));
  QColor back = v.background.isValid() ? v.background : option.palette.color(QPalette::Base);
  // A row picked with the keyboard looks the same as one under the mouse.
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) back = v.hover.isValid() ? v.hover : back.darker(105);
  // QRect::right() is the last pixel inside, hence the + 1: a block from 5 to 46 is followed by a
  // background starting at 47.
  painter->fillRect(QRect(block.right() + 1, row.top(), row.width() - kTileHeight, kTileHeight), back);
  painter->setClipping(false);
  const QPixmap platform = platformPixmap(p->platform, 30);
  if (!platform.isNull()) painter->drawPixmap(QRect(block.left() + 6, block.top() + 6, 30, 30), platform);
  // First line: dot, the alias or grouped ID, then the raw ID of an aliased peer.
  const int left = block.right() + 1 + 10;
  const int right = row.right() - 10;
  paintOnlineDot(*painter, QPointF(left + 3, row.top() + 12), p->online);
  int x = left + 6 + 8;
  const QString title = p->alias.isEmpty() ? formatID(p->id) : p->alias;
  const QString raw = p->alias.isEmpty() ? QString() : QStringLiteral("(") + p->id + QLatin1Char(')');
  QColor small = text;
  small.setAlphaF(0.6);
  const QFontMetrics tm(title_), sm(sub_);
  const int rawWidth = raw.isEmpty() ? 0 : sm.horizontalAdvance(raw) + 4;
  painter->setFont(title_);
  painter->setPen(text);
  // Room for the raw ID is set aside first, so a long alias is shortened and not the ID. With 200
  // px left and an ID taking 80 with its gap, the alias gets 120.
  const QString shown = tm.elidedText(title, Qt::ElideRight, std::max(0, right - x - rawWidth));
  painter->drawText(QRect(x, row.top() + 2, right - x, 20), Qt::AlignLeft | Qt::AlignVCenter, shown);
  // Advances by the shortened text, which puts the raw ID right behind what is visible.
  x += tm.horizontalAdvance(shown) + 4;
  painter->setFont(sub_);
  painter->setPen(small);
  if (!raw.isEmpty()) painter->drawText(QRect(x, row.top() + 2, right - x, 20), Qt::AlignLeft | Qt::AlignVCenter, raw);
  // Second line: user@host, the "@" only between two names.
  QString sub = p->username;
  if (!p->username.isEmpty() && !p->hostname.isEmpty()) sub += QLatin1Char('@');
  sub += p->hostname;
  painter->drawText(QRect(left, row.top() + 22, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(sub, Qt::ElideRight, right - left));
  // Without a colour function no dots are drawn; setTagColors supplies it.
  if (!p->tags.isEmpty() && tagColor) {
    QList<QColor> colors;
    for (const QString& t : frontTags(p->tags)) colors << tagColor(t);
    paintTagDots(*painter, QPointF(row.right() + 1 - 10, row.top() + 5), colors, 3);
  }
  painter->restore();
}

// The gap belongs to the row's height, so a click in it still counts for the row above.
QSize AutocompletePeerTile::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {300, kTileHeight + kGap};
}

SuggestionList::SuggestionList(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("suggestionList"));
  setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  // Room for the painted shadow and the rounded border around the rows. The rows sit inside
  // the border's corners and fill their own background, so that a scroll step (the rows and
  // the scroll bar) does not repaint the card and its shadow under them.
  layout->setContentsMargins(kRowsInset, kRowsInset, kRowsInset, kRowsInset + 1);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("suggestionView"));
  view_->setFrameShape(QFrame::NoFrame);
  // Holds because sizeHint gives every row the same size; the view need not measure each one.
  view_->setUniformItemSizes(true);
  view_->setMouseTracking(true);
  // A click on a row must not take the keyboard focus from the field being typed in.
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setAutoFillBackground(true);
  view_->viewport()->setAutoFillBackground(true);
  model_ = new PeerSuggestionModel(this);
  view_->setModel(model_);
  // The view does not own its delegate, so the parent given here is what deletes it.
  tile_ = new AutocompletePeerTile(view_);
  view_->setItemDelegate(tile_);
  layout->addWidget(view_);
  busyRow_ = new BusyIndicator(this);
  busyRow_->setObjectName(QStringLiteral("suggestionBusy"));
  layout->addWidget(busyRow_, 0, Qt::AlignCenter);
  busyRow_->hide();
  connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (const PeerEntry* p = model_->peerAt(index.row()); p && onSelect) onSelect(*p);
  });
  hide();
}

void SuggestionList::setTagColors(std::function<QColor(const QString& tag)> tagColor) {
  tile_->tagColor = std::move(tagColor);
}

QSize SuggestionList::rowsSize() const { return view_->size(); }

// A current row counts only if it is selected too; -1 means none.
int SuggestionList::highlighted() const {
  const QModelIndex i = view_->currentIndex();
  return i.isValid() && view_->selectionModel()->isSelected(i) ? i.row() : -1;
}

const PeerEntry* SuggestionList::highlightedPeer() const {
  const int row = highlighted();
  return row < 0 ? nullptr : model_->peerAt(row);
}

// With nothing highlighted, a step down takes the first row and a step up the last. After that it
// stops at the ends without wrapping: in five rows, a step down from row 4 stays at 4 and still
// returns true. False means the list is hidden, busy or empty.
bool SuggestionList::moveHighlight(int step) {
  const int n = model_->rowCount();
  if (!isVisible() || busy_ || n == 0) return false;
  const int now = highlighted();
  const int row = now < 0 ? (step > 0 ? 0 : n - 1) : std::clamp(now + step, 0, n - 1);
  const QModelIndex index = model_->index(row, 0);
  view_->setCurrentIndex(index);
  view_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  view_->scrollTo(index);
  return true;
}

void SuggestionList::paintEvent(QPaintEvent*) {
  // A soft shadow painted once around the rows (a blur effect would redo the whole list on
  // every scroll step), then the rounded card.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // From the outside in, the layers have alpha 14, 28 and 42 and overlap, so the shadow darkens
  // towards the card. Their top edge lies 1 px lower to make it fall downwards.
  for (int i = kShadow; i > 0; --i) {
    p.setBrush(QColor(0, 0, 0, 14 * (kShadow - i + 1)));
    p.drawRoundedRect(QRectF(rect()).adjusted(kShadow - i, kShadow - i + 1, i - kShadow, i - kShadow), 6 + i, 6 + i);
  }
  p.setBrush(palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  // The half pixels centre the 1 px outline on whole pixels, which keeps it sharp.
  p.drawRoundedRect(QRectF(rect()).adjusted(kShadow - 0.5, kShadow - 0.5, 0.5 - kShadow, -0.5 - kShadow), 6, 6);
}

// While busy the rows are withheld and the indicator gets the height of one row. The card starts 5
// px left of and above topLeft, so the rows themselves begin there. Two rows at width 400 give a
// card of 329 by 111: 319 + 10 and 100 + 11.
void SuggestionList::present(const QList<PeerEntry>* peers, const QList<int>& rows, bool busy, QPoint topLeft,
                             int width) {
  busy_ = busy;
  model_->setRows(peers, busy ? QList<int>{} : rows);
  // New rows start without a highlight, since an old row number could now mean another peer.
  view_->selectionModel()->clear();
  const int n = busy ? 1 : int(rows.size());
  if (n == 0) {
    hide();
    return;
  }
  view_->setVisible(!busy);
  busyRow_->setVisible(busy);
  // The rows get the list's height; the shadow lies around them.
  setGeometry(QRect(topLeft - QPoint(kRowsInset, kRowsInset),
                    QSize(std::min(width, 319) + 2 * kRowsInset, suggestionListHeight(n) + 2 * kRowsInset + 1)));
  view_->verticalScrollBar()->setValue(0);
  // A card already on show is only updated; raising is needed just when it appears, to lie above
  // its siblings.
  if (!isVisible()) {
    raise();
    QFrame::show();
  }
}

}  // namespace kestrune
