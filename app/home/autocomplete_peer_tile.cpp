#include "home/autocomplete_peer_tile.h"

#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/translate.h"

namespace kestrune {

namespace {
constexpr int kRowHeight = 50;
constexpr int kShadow = 3;
}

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

const PeerEntry* PeerSuggestionModel::peerAt(int row) const {
  if (!peers_ || row < 0 || row >= rows_.size()) return nullptr;
  const int i = rows_[row];
  return i >= 0 && i < peers_->size() ? &peers_->at(i) : nullptr;
}

int PeerSuggestionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PeerSuggestionModel::data(const QModelIndex& index, int role) const {
  const PeerEntry* p = peerAt(index.row());
  if (!p) return {};
  if (role == Qt::DisplayRole) return p->alias.isEmpty() ? formatID(p->id) : p->alias;
  if (role == Qt::ToolTipRole) return p->id;
  return {};
}

void AutocompletePeerTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const PeerSuggestionModel*>(index.model());
  const PeerEntry* p = model ? model->peerAt(index.row()) : nullptr;
  if (!p) return;
  if (fontsFor_ != option.font) {
    // Made once per font: the fonts and their metrics of the three texts.
    fontsFor_ = option.font;
    initial_ = title_ = sub_ = option.font;
    initial_.setPixelSize(14);
    initial_.setBold(true);
    title_.setPixelSize(14);
    sub_.setPixelSize(12);
  }
  painter->save();
  const QRect r = option.rect;
  const QPalette& pal = option.palette;
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
    painter->fillRect(r, pal.color(QPalette::Highlight).lighter(option.state & QStyle::State_Selected ? 100 : 160));
  // The initial of the name shown, on the peer's colour.
  const QString title = p->alias.isEmpty() ? formatID(p->id) : p->alias;
  const QRect circle(r.left() + 10, r.top() + (r.height() - 30) / 2, 30, 30);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(str2color(p->id, 255));
  painter->drawEllipse(circle);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setFont(initial_);
  painter->setPen(Qt::white);
  painter->drawText(circle, Qt::AlignCenter, title.left(1).toUpper());
  const int textLeft = circle.right() + 10;
  const QRect top(textLeft, r.top() + 6, r.right() - textLeft - 6, 20);
  const QRect bottom(textLeft, r.top() + 26, top.width(), 18);
  painter->setFont(title_);
  painter->setPen(pal.color(QPalette::Text));
  painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
  QString sub = p->username;
  if (!p->hostname.isEmpty()) sub += QLatin1Char('@') + p->hostname;
  if (!p->alias.isEmpty()) sub = formatID(p->id) + (sub.isEmpty() ? QString() : QStringLiteral("  ") + sub);
  painter->setFont(sub_);
  painter->setPen(pal.color(QPalette::PlaceholderText));
  painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sub);
  painter->restore();
}

QSize AutocompletePeerTile::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {300, kRowHeight}; }

SuggestionList::SuggestionList(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("suggestionList"));
  setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  // Room for the painted shadow and the rounded border around the rows.
  layout->setContentsMargins(kShadow, kShadow, kShadow, kShadow + 1);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("suggestionView"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setUniformItemSizes(true);
  view_->setMouseTracking(true);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new PeerSuggestionModel(this);
  view_->setModel(model_);
  view_->setItemDelegate(new AutocompletePeerTile(view_));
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

QSize SuggestionList::rowsSize() const { return view_->size(); }

void SuggestionList::paintEvent(QPaintEvent*) {
  // A soft shadow painted once around the rows (a blur effect would redo the whole list on
  // every scroll step), then the rounded card.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = kShadow; i > 0; --i) {
    p.setBrush(QColor(0, 0, 0, 14 * (kShadow - i + 1)));
    p.drawRoundedRect(QRectF(rect()).adjusted(kShadow - i, kShadow - i + 1, i - kShadow, i - kShadow), 6 + i, 6 + i);
  }
  p.setBrush(palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRoundedRect(QRectF(rect()).adjusted(kShadow - 0.5, kShadow - 0.5, 0.5 - kShadow, -0.5 - kShadow), 6, 6);
}

void SuggestionList::present(const QList<PeerEntry>* peers, const QList<int>& rows, bool busy, QPoint topLeft,
                             int width) {
  busy_ = busy;
  model_->setRows(peers, busy ? QList<int>{} : rows);
  const int n = busy ? 1 : int(rows.size());
  if (n == 0) {
    hide();
    return;
  }
  view_->setVisible(!busy);
  busyRow_->setVisible(busy);
  // The rows get the list's height; the shadow lies around them.
  setGeometry(QRect(topLeft - QPoint(kShadow, kShadow),
                    QSize(std::min(width, 319) + 2 * kShadow, suggestionListHeight(n) + 2 * kShadow + 1)));
  view_->verticalScrollBar()->setValue(0);
  if (!isVisible()) {
    raise();
    QFrame::show();
  }
}

}  // namespace kestrune
