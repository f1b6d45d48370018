// One suggestion under the remote-ID field: the platform on the peer's colour at the left,
// then the online dot, the alias or grouped ID (with the ID in brackets for an alias),
// user@host below, and the tag dots at the top right.
#pragma once
#include <QColor>
#include <QList>
#include <QStyledItemDelegate>
#include <functional>

#include "models/peer_model.h"

namespace kestrune {

inline constexpr int kAutocompleteRowHeight = 42;

class AutocompletePeerTile : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using PeerAt = std::function<const Peer*(const QModelIndex&)>;
  using TagColor = std::function<QColor(const QString& tag)>;
  AutocompletePeerTile(PeerAt peerAt, TagColor tagColor, std::function<QString(const QString&)> translate,
                       QObject* parent = nullptr);

  // Draws the row of one peer into `rect` (the 42 px row with its insets).
  static void paintPeer(QPainter* p, const QRect& rect, const Peer& peer, const QList<QColor>& tagColors,
                        const QColor& background, const QColor& text);
  // "Tags: a, b" for a tagged peer, else empty.
  QString tooltipFor(const Peer& peer) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  PeerAt peerAt_;
  TagColor tagColor_;
  std::function<QString(const QString&)> tr_;
};

}  // namespace kestrune
