/*
 * Shows one peer list as a grid of cards, or a tip when the list is empty. Changes of the list and
 * the card type render directly, while the search text, the sort key and watched observables go
 * through scheduleRender, which joins them into one rendering. render fills shown_ through
 * matchPeers and resets the grid, which calls back into buildCard by index for the cards it needs.
 * The grid's visibility reports go the other way, through shown_ to the online poller, which also
 * hears of the window gaining and losing activation.
 */
#include "home/peers_view.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "home/peer_card.h"
#include "home/peer_card_menu.h"
#include "home/peer_env.h"
#include "home/peer_menu.h"
#include "home/peer_ui_state.h"
#include "home/wrap_grid.h"
#include "models/ffi.h"
#include "models/peer_tab_model.h"
#include "models/session_env.h"

namespace kestrune {

using models::PeerTabIndex;

namespace {

QString tipKeyFor(const QString& loadEvent) {
  if (loadEvent == QLatin1String("load_recent_peers")) return QStringLiteral("empty_recent_tip");
  if (loadEvent == QLatin1String("load_fav_peers")) return QStringLiteral("empty_favorite_tip");
  if (loadEvent == QLatin1String("load_lan_peers")) return QStringLiteral("empty_lan_tip");
  if (loadEvent == QLatin1String("load_address_book_peers")) return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

}  // namespace

PeersView::PeersView(std::shared_ptr<PeerEnv> env, int tab, Peers* peers, PeerFilter filter, CardBuilder cards,
                     QWidget* parent)
    : QWidget(parent), env_(std::move(env)), tab_(tab), peers_(peers), filter_(std::move(filter)), cards_(std::move(cards)) {
  setObjectName(QStringLiteral("peersView"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("peersEmpty"));
  auto* el = new QVBoxLayout(empty_);
  el->addStretch(1);
  auto* face = plainLabel(empty_);
  face->setAlignment(Qt::AlignCenter);
  followThemeColors(face, [face] {
    face->setPixmap(assetPixmap(QStringLiteral("assets/sad_face.svg"), 40, ThemeController::values(face).hint.isValid()
                                                                                 ? ThemeController::values(face).hint
                                                                                 : QColor(0x88, 0x88, 0x88)));
  });
  el->addWidget(face);
  emptyTip_ = plainLabel(empty_);
  emptyTip_->setObjectName(QStringLiteral("emptyTip"));
  emptyTip_->setAlignment(Qt::AlignCenter);
  emptyTip_->setWordWrap(true);
  el->addWidget(emptyTip_);
  el->addStretch(2);
  grid_ = new DynamicGridView(this);
  grid_->setObjectName(QStringLiteral("peersGrid"));
  stack_->addWidget(empty_);
  stack_->addWidget(grid_);
  // The grid knows indexes only, and shown_ turns them into ids. The range check is needed because
  // render replaces shown_ before the grid drops its old children: with 10 cards built and 4 peers
  // left, the grid can still report index 9.
  grid_->setVisibilityListener([this](int index, double fraction) {
    if (poller_ && index < shown_.size()) poller_->onVisibilityChanged(shown_[index].id, fraction);
  });
  applyUiType();

  KestruneImpl* bridge = env_->bridge;
  // Without a clock or a bridge there is no poller, so its other uses in this class test the
  // pointer first.
  if (env_->clock && bridge) {
    poller_ = new OnlinePoller(
        *env_->clock, [bridge](const QStringList& ids) { startLogged("queryOnlines", bridge->queryOnlines(ids)); },
        [bridge, self = QPointer<PeersView>(this)](std::function<void(std::optional<bool>)> answer) {
          bridge->mainIsUsingPublicServer().then(self, [answer](const Future<bool>& f) {
            // A failed call becomes nullopt, on which the poller does not start its loop; queries
            // at a load still go out.
            answer(f.hasValue() ? std::optional<bool>(f.get()) : std::nullopt);
          });
        },
        this);
  }
  if (peers_) connect(peers_, &Peers::changed, this, &PeersView::render);
  PeerUiState& ui = *env_->ui;
  connect(&ui.peerSearchText, &ObservableBase::changed, this, &PeersView::scheduleRender);
  connect(&ui.peerSort(), &ObservableBase::changed, this, &PeersView::scheduleRender);
  connect(&ui.peerCardUiType, &ObservableBase::changed, this, [this] {
    applyUiType();
    render();
  });
  if (env_->ffi)
    connect(env_->ffi->peerTabModel, &models::PeerTabModel::changed, this, [this] {
      // A change of the tab model only repaints the built cards; the list and the layout stay as
      // they are.
      for (QWidget* w : grid_->builtChildren()) w->update();
    });
  render();
}

PeersView::~PeersView() {
  if (poller_) poller_->stop();
}

void PeersView::watch(ObservableBase& obs) { connect(&obs, &ObservableBase::changed, this, &PeersView::scheduleRender); }

void PeersView::scheduleRender() {
  // Several inputs often change together (a selection and its search): one rendering.
  if (renderScheduled_) return;
  renderScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    renderScheduled_ = false;
    render();
  });
}

QString PeersView::cardId(const QString& peerId) const { return (peers_ ? peers_->name : QString()) + peerId; }

QString PeersView::peerIdOf(const QString& key) const {
  QString id = key;
  if (peers_ && !peers_->name.isEmpty()) id.remove(peers_->name);
  return id;
}

bool PeersView::showsEmptyTip() const { return stack_->currentWidget() == empty_; }
QString PeersView::emptyTipText() const { return emptyTip_->text(); }

// setMeasure does not lay out by itself, and setDelegate lays out before the new measure is set. A
// render has to follow, as it does in the constructor and in the card type's handler.
void PeersView::applyUiType() {
  const PeerUiType t = env_->ui->peerCardUiType.get();
  if (t == PeerUiType::list) {
    // Full-width rows 45 high, 12 apart (6 above and 6 below), 12 free on the right.
    grid_->setDelegate({0, 6});
    // At a width of 600 a row is 588 wide; a second would end at 1176, past the width, so each
    // card gets its own row. The floor of 1 keeps the width positive in a very narrow view.
    grid_->setMeasure([](QWidget*, int cross) { return QSize(std::max(1, cross - 12), 45); });
  } else {
    grid_->setDelegate({12, 6});
    grid_->setMeasure({});
  }
}

QWidget* PeersView::buildCard(int index) {
  // Null tells the grid that there are no more children, and its pass stops there.
  if (index >= shown_.size()) return nullptr;
  const Peer& peer = shown_[index];
  QWidget* w = nullptr;
  if (cards_) {
    w = cards_(peer);
  } else {
    auto* card = new PeerCard(env_, peer, tab_);
    // The handler holds the environment weakly and does nothing once that is gone. The guard does
    // the same for the card, which may be deleted while its menu is being built.
    std::weak_ptr<PeerEnv> env = env_;
    const int tab = tab_;
    card->openMenu = [env, tab](PeerCard* c, QPoint at) {
      auto e = env.lock();
      if (!e) return;
      QPointer<PeerCard> guard(c);
      buildPeerCardMenu(e, c->peer(), tab).then(c, [guard, at](const Future<QList<PeerMenuItem>>& f) {
        if (guard && f.hasValue()) (void)showPeerMenu(guard, f.get(), at);
      });
    };
    w = card;
  }
  if (w) w->setProperty("cardKey", cardId(peer.id));
  return w;
}

void PeersView::render() {
  renderScheduled_ = false;
  // A retired view must not report its peers, or it would overwrite what its replacement has told
  // the tab model.
  models::PeerTabModel* tm = env_->ffi && !retired_ ? env_->ffi->peerTabModel : nullptr;
  // Only a missing or wholly empty list brings up the tip. When the filter or the search leaves
  // nothing, the view shows the grid without cards.
  if (!peers_ || peers_->peers().isEmpty()) {
    shown_.clear();
    if (tm) tm->setCurrentTabCachedPeers({});
    emptyTip_->setText(env_->tr(tipKeyFor(peers_ ? peers_->loadEvent : QString())));
    grid_->reset(0, {});
    stack_->setCurrentWidget(empty_);
    return;
  }
  PeerUiState& ui = *env_->ui;
  MatchOptions o;
  o.filter = filter_;
  o.keepOrder = peers_->loadEvent == QLatin1String("load_recent_peers");
  o.searchNote = tab_ == int(PeerTabIndex::ab) || tab_ == int(PeerTabIndex::group);
  KestruneImpl* bridge = env_->bridge;
  // This corrects the stored option only; the rendering under way still has the unknown key, which
  // sortPeers treats as "Remote ID".
  o.onUnknownSort = [bridge] {
    if (bridge) startLogged("setLocalUiOption", bridge->setLocalUiOption(QStringLiteral("peer-sorting"), kSortRemoteId));
  };
  // shown_ has to be filled before the grid is reset, since the reset builds cards from it at
  // once.
  shown_ = matchPeers(ui.peerSearchText.get(), ui.peerSort().get(), peers_->peers(), o);
  if (tm) tm->setCurrentTabCachedPeers(shown_);
  if (poller_ && peers_->event() == Peers::UpdateEvent::load) {
    QStringList ids;
    // Taken after the filter, the search and the cut, so a load asks for at most 1000 ids,
    // including cards not built yet.
    for (const Peer& p : shown_) ids << p.id;
    poller_->onLoad(ids);
  }
  stack_->setCurrentWidget(grid_);
  grid_->reset(int(shown_.size()), [this](int i) { return buildCard(i); });
}

void retirePeersViews(QWidget* content) {
  if (!content) return;
  if (auto* v = qobject_cast<PeersView*>(content)) v->retire();
  // findChildren returns descendants only, hence the separate test of the content itself above.
  for (PeersView* v : content->findChildren<PeersView*>()) v->retire();
}

void PeersView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The view can be made before it is placed in its final window, or be moved to another one
  // later. Checking at each show moves the event filter along, so that activation is followed in
  // one window at a time.
  if (window() != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    if (watchedWindow_) watchedWindow_->installEventFilter(this);
  }
}

bool PeersView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && poller_) {
    if (event->type() == QEvent::WindowActivate) poller_->onFocus();
    if (event->type() == QEvent::WindowDeactivate) poller_->onBlur();
  }
  return QWidget::eventFilter(watched, event);
}

namespace {
PeersView* listView(std::shared_ptr<PeerEnv> env, int tab, Peers* peers, QWidget* parent,
                    std::function<void(KestruneImpl&)> load) {
  // The view is made first, so it already listens to the list when the load is asked for and
  // cannot miss a quick answer.
  auto* view = new PeersView(env, tab, peers, {}, {}, parent);
  if (env->bridge) load(*env->bridge);
  return view;
}
}  // namespace

PeersView* recentPeersView(std::shared_ptr<PeerEnv> env, QWidget* parent) {
  Peers* list = env->ffi ? env->ffi->recentPeersModel : nullptr;
  return listView(env, int(PeerTabIndex::recent), list, parent,
                  [](KestruneImpl& b) { startLogged("mainLoadRecentPeers", b.mainLoadRecentPeers()); });
}

PeersView* favoritePeersView(std::shared_ptr<PeerEnv> env, QWidget* parent) {
  Peers* list = env->ffi ? env->ffi->favoritePeersModel : nullptr;
  return listView(env, int(PeerTabIndex::fav), list, parent,
                  [](KestruneImpl& b) { startLogged("mainLoadFavPeers", b.mainLoadFavPeers()); });
}

PeersView* discoveredPeersView(std::shared_ptr<PeerEnv> env, QWidget* parent) {
  Peers* list = env->ffi ? env->ffi->lanPeersModel : nullptr;
  // The stored list and a new discovery are both started here; neither waits for the other.
  return listView(env, int(PeerTabIndex::lan), list, parent, [](KestruneImpl& b) {
    startLogged("mainLoadLanPeers", b.mainLoadLanPeers());
    startLogged("mainDiscover", b.mainDiscover());
  });
}

}  // namespace kestrune
