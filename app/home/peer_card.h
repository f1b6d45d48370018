// One remote device in a peer tab: big tile, small tile or list row, as the window's view
// type says. It shows the alias or grouped ID, user@host, the platform, the online dot, the
// address-book tags and note, and the menu button (a check box in multi-selection). A
// double click connects; a click selects in multi-selection.
#pragma once
#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <memory>

#include "home/peer_ui_state.h"
#include "models/peer_model.h"

class QPainter;

namespace kestrune {

struct PeerEnv;

inline constexpr QRgb kMenuCommonColor = 0xFF0071FF;
inline constexpr QRgb kOfflineColor = 0xFFF5853B;
inline constexpr QRgb kOnlineColor = 0xFF4CAF50;

// The tag dots: the first tag leftmost and whole, each later one a crescent cut by its left
// neighbour; `anchor` is the top-right corner and the dots run leftwards from it.
void paintTagDots(QPainter& p, QPointF anchor, const QList<QColor>& colors, double radius);
// The online dot, 6 across, centred at `centre`.
void paintOnlineDot(QPainter& p, QPointF centre, bool online);
// The circular "more" button in `rect`; hovered: the background colour and the full text
// colour, else swapped and the dots at half opacity.
void paintMoreButton(QPainter& p, const QRectF& rect, bool hovered, const QColor& background, const QColor& surface,
                     const QColor& text);
// A list or tile row with a note: the width the subtitle gets of `room` (pixels), with the
// note `indent` after it.
int noteRowSubtitleWidth(int subtitle, int note, int room, int indent);
// At most the first 25 tags.
QStringList frontTags(const QStringList& tags);
// "Tags: a, b" for a tagged peer, else empty.
QString peerTagsTooltip(const QStringList& tags, const QString& tagsLabel);
// The line under the title: user@host (the host alone when user names are hidden).
QString peerSubtitle(const Peer& peer, bool hideUsername);
// The alias, or the grouped ID.
QString peerTitle(const Peer& peer);

class PeerCard : public QWidget {
  Q_OBJECT
 public:
  PeerCard(std::shared_ptr<PeerEnv> env, Peer peer, int tab, QWidget* parent = nullptr);
  const Peer& peer() const { return peer_; }
  int tab() const { return tab_; }
  PeerUiType uiType() const { return type_; }
  QSize sizeHint() const override;
  // Where the menu button sits (empty in multi-selection).
  QRect moreRect() const;
  bool hovered() const { return hover_; }
  bool showsKey() const;
  QList<QColor> tagColors() const;

  // The menu opens at a global point (set by the tab's card kind).
  std::function<void(PeerCard* card, QPoint globalPos)> openMenu;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  bool event(QEvent* e) override;

 private:
  void paintGrid(QPainter& p);
  void paintRow(QPainter& p);
  void paintTrailing(QPainter& p, const QRect& r);
  QRect subtitleRect() const;
  int gridBlockTop() const;
  QRect onlineDotRect() const;
  bool showsNote() const;

  std::shared_ptr<PeerEnv> env_;
  Peer peer_;
  int tab_;
  PeerUiType type_;
  bool hover_ = false;
  bool moreHover_ = false;
  bool pressOnMore_ = false;
  QPoint anchor_;
};

// Connects to the card's peer as its tab decides: in the address book the book's alias is
// kept locally and a shared book's password goes along.
struct ConnectKind {
  bool isFileTransfer = false, isTcpTunneling = false, isTerminal = false, isViewCamera = false;
};
void connectInPeerTab(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab, ConnectKind kind = {});

}  // namespace kestrune
