// The remote-ID field's suggestions: which known peers match the typed text, and the
// floating list that shows them, one row (AutocompletePeerTile) per peer.
#pragma once
#include <QAbstractListModel>
#include <QFrame>
#include <QStyledItemDelegate>
#include <functional>

#include "home/all_peers_loader.h"

class QListView;

namespace kestrune {

class BusyIndicator;

// Indices of the peers matching the text: the digits alone when the text without blanks is
// an integer, else the text as typed; case never matters. Empty text: none.
QList<int> matchingPeers(const QList<PeerEntry>& peers, const QString& text);

// The list's height for n suggestions: 52, 146 and 193 for one, three and four, else 50 per
// row, never above 200.
int suggestionListHeight(int n);

class PeerSuggestionModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const QList<PeerEntry>* peers, QList<int> rows);
  // "Tags" in the user's language, for the tooltip of a tagged peer.
  QString tagsLabel = QStringLiteral("Tags");
  const PeerEntry* peerAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const QList<PeerEntry>* peers_ = nullptr;
  QList<int> rows_;
};

// One suggestion row: the platform on the peer's colour at the left; the online dot, the
// alias (or grouped ID) and "user@host" on the right; the tag dots at the top right. A click
// runs onSelect.
class AutocompletePeerTile : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  std::function<QColor(const QString& tag)> tagColor;

 private:
  mutable QFont fontsFor_, title_, sub_;
};

// Floats under the field: the rows, or one busy row while the peers are not there yet.
class SuggestionList : public QFrame {
  Q_OBJECT
 public:
  explicit SuggestionList(QWidget* parent = nullptr);
  std::function<void(const PeerEntry&)> onSelect;
  void setTagColors(std::function<QColor(const QString& tag)> tagColor);
  // Busy: the one placeholder row.
  void present(const QList<PeerEntry>* peers, const QList<int>& rows, bool busy, QPoint topLeft, int width);
  int rowCount() const { return model_->rowCount(); }
  bool isBusy() const { return busy_; }
  QListView* view() const { return view_; }
  PeerSuggestionModel* model() const { return model_; }
  // The rows' own size, without the shadow around them.
  QSize rowsSize() const;
  // The row the keyboard moved to (Up and Down in the field), -1 for none; new rows clear it.
  int highlighted() const;
  const PeerEntry* highlightedPeer() const;
  // One row down (step 1) or up (-1), staying within the rows; from none, the first or last.
  // False when the list shows no rows to move through.
  bool moveHighlight(int step);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QListView* view_;
  PeerSuggestionModel* model_;
  AutocompletePeerTile* tile_;
  BusyIndicator* busyRow_;
  bool busy_ = false;
};

}  // namespace kestrune
