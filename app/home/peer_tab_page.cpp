/*
 * Draws the page that holds the peer tabs: a strip on top with either the tab header or the
 * multi-selection bar, and below it the view of the current tab. The models own the state; their
 * change signals lead to update_(), which swaps the content when needed and then refreshes both
 * bars. Clicks go the other way, into the tab model, the view state and the stored options, and
 * come back as signals. Bulk actions run as coroutines or through the peer dialogs and work on the
 * shown selection. Without a session object the page builds its widgets but update_() does
 * nothing.
 */
#include "home/peer_tab_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "windows/popup_menu.h"
#include "bridge/kestrune_impl.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "home/address_book_panel.h"
#include "home/my_group_panel.h"
#include "home/peer_env.h"
#include "home/peer_menu.h"
#include "home/peer_tab_widgets.h"
#include "home/peer_ui_state.h"
#include "home/peers_view.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "runtime/task.h"
#include "windows/popup_menu.h"

namespace kestrune {

using models::PeerTabIndex;

namespace {

constexpr int kAb = int(PeerTabIndex::ab), kGroup = int(PeerTabIndex::group);

// Lays out a strip without margins, so its buttons use the full height of the row.
QHBoxLayout* row(QWidget* w, int spacing = 2) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// The empty content: a secondary click still opens the tab menu.
class EmptyContent : public QWidget {
 public:
  explicit EmptyContent(std::function<void(QPoint)> onSecondary) : onSecondary_(std::move(onSecondary)) {
    setObjectName(QStringLiteral("peerTabsEmpty"));
  }

 protected:
  // The press is not handed to the base class, so it stays accepted here and does not reach the
  // page, which could open the menu a second time.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton && onSecondary_) onSecondary_(e->globalPosition().toPoint());
  }

 private:
  std::function<void(QPoint)> onSecondary_;
};

// Deletes the selected peers in the way the current tab stores them. The environment is taken by
// value so that the coroutine frame keeps it alive across the awaits. The group tab has no branch
// here; updateMultiBar() hides the delete button there.
Task<void> deleteSelectionTask(std::shared_ptr<PeerEnv> env) {
  models::PeerTabModel& tm = env->tabModel();
  KestruneImpl& b = *env->bridge;
  // The tab and the IDs are read before the first await, so a tab change or a new selection during
  // the deletion does not alter what is deleted.
  const int tab = tm.currentTab();
  QStringList ids;
  for (const Peer& p : tm.shownSelection()) ids << p.id;
  // Nothing to delete: the mode still ends, but no success text is shown.
  if (ids.isEmpty()) {
    tm.setMultiSelectionMode(false);
    co_return;
  }
  if (tab == int(PeerTabIndex::recent)) {
    for (const QString& id : ids) co_await b.mainRemovePeer(id);
    // The reload is started but not awaited, so the selection mode ends without waiting for the
    // fresh list.
    startLogged("mainLoadRecentPeers", b.mainLoadRecentPeers());
  } else if (tab == int(PeerTabIndex::fav)) {
    // Favourites are stored as one list, so it is read, reduced and written back whole: with a, b,
    // c stored and b selected, a and c are written.
    QStringList favs = co_await b.mainGetFav();
    for (const QString& id : ids) favs.removeAll(id);
    co_await b.mainStoreFav(favs);
    startLogged("mainLoadFavPeers", b.mainLoadFavPeers());
  } else if (tab == int(PeerTabIndex::lan)) {
    for (const QString& id : ids) co_await b.mainRemoveDiscovered(id);
    startLogged("mainLoadLanPeers", b.mainLoadLanPeers());
  } else if (tab == kAb) {
    co_await env->ab().deletePeers(ids);
  }
  tm.setMultiSelectionMode(false);
  if (tab != kAb) env->showToast(env->tr(QStringLiteral("Successful")));
}

// Adds the selected peers to the stored favourites. IDs that are already there are skipped, so
// their order stays and no duplicate is added: with a, b stored and b, c selected, the list
// becomes a, b, c.
Task<void> addSelectionToFavTask(std::shared_ptr<PeerEnv> env) {
  models::PeerTabModel& tm = env->tabModel();
  // Taken as a copy before the await, so later changes of the selection do not matter.
  const QList<Peer> selected = tm.shownSelection();
  if (selected.isEmpty()) {
    tm.setMultiSelectionMode(false);
    co_return;
  }
  QStringList favs = co_await env->bridge->mainGetFav();
  for (const Peer& p : selected)
    if (!favs.contains(p.id)) favs << p.id;
  co_await env->bridge->mainStoreFav(favs);
  tm.setMultiSelectionMode(false);
  env->showToast(env->tr(QStringLiteral("Successful")));
}

}  // namespace

PeerTabPage::PeerTabPage(AppInstance& app, QWidget* parent) : PeerTabPage(peerEnvFor(app), parent) {}

PeerTabPage::PeerTabPage(std::shared_ptr<PeerEnv> env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("PeerTabPage"));
  build();
}

PeerTabPage::~PeerTabPage() = default;

// Finds a header or selection-bar button by its short name. The two refresh buttons come straight
// from their fields; for the others the prefix is added, so "sort" looks for "peerTab_sort". An
// unknown name gives null.
QWidget* PeerTabPage::button(const QString& name) const {
  if (name == QLatin1String("refreshAb")) return refreshAb_;
  if (name == QLatin1String("refreshGroup")) return refreshGroup_;
  return findChild<QWidget*>(QStringLiteral("peerTab_") + name);
}

// Runs once, from the constructor. Stored settings are read into the shared view state first, then
// the widgets are made, then the signals are connected, and the first update_() comes last because
// it touches nearly every widget made here.
void PeerTabPage::build() {
  try {
    visibilityLocked_ = env_->bridge && env_->bridge->mainIsOptionFixed(QStringLiteral("peer-tab-visible"));
  } catch (const std::exception&) {
    // When the core cannot answer, the tabs count as not locked.
    visibilityLocked_ = false;
  }
  PeerUiState& ui = *env_->ui;
  if (env_->bridge) {
    try {
      const QString stored = env_->bridge->getLocalUiOption(QStringLiteral("peer-card-ui-type"));
      // An empty setting keeps the present view. "0" means grid, "1" tile and other numbers list;
      // a text that is no number converts to 0 and so also gives grid.
      if (!stored.isEmpty()) {
        const int n = stored.toInt();
        ui.peerCardUiType.set(n == 0 ? PeerUiType::grid : n == 1 ? PeerUiType::tile : PeerUiType::list);
      }
      ui.hideAbTagsPanel.set(env_->bridge->mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == QLatin1String("Y"));
    } catch (const std::exception& e) {
      // A failure is just logged, and a value that was set before it stays in place.
      qDebug().noquote() << QStringLiteral("peer tab settings: ") + QString::fromUtf8(e.what());
    }
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = new QWidget(this);
  // mousePressEvent() tests for the same height of 32; change both together, or the secondary
  // click no longer matches the strip.
  top->setFixedHeight(32);
  auto* topLayout = row(top, 0);
  layout->addWidget(top);

  // Tabs and header actions.
  header_ = new QWidget(top);
  header_->setObjectName(QStringLiteral("peerTabHeader"));
  auto* hl = row(header_);
  tabBar_ = new PeerTabBar(env_, header_);
  tabBar_->onClick = [this](int index) { clickTab(index); };
  tabBar_->onSecondaryDown = [this](QPoint at) { openVisibilityMenu(at); };
  hl->addWidget(tabBar_);
  hl->addStretch(1);
  search_ = new PeerSearchBar(env_, header_);
  hl->addWidget(search_);
  const auto named = [](HeaderButton* b, const char* name) {
    b->setObjectName(QStringLiteral("peerTab_") + QString::fromLatin1(name));
    return b;
  };
  // Passing false asks loadTab() for a forced pull. The loading state is null here because it
  // belongs to one address book; updateHeader() attaches that of the current book.
  refreshAb_ = new RefreshWidget([this] { startLogged("pull address book", loadTab(kAb, false)); }, QStringLiteral("refresh"),
                                 nullptr, header_);
  refreshAb_->setToolTip(plainToolTip(env_->tr(QStringLiteral("Refresh"))));
  refreshAb_->setObjectName(QStringLiteral("peerTab_refreshAb"));
  hl->addWidget(refreshAb_);
  // The group has a single loading state, so it can be attached once, here.
  refreshGroup_ = new RefreshWidget([this] { startLogged("pull group", loadTab(kGroup, false)); }, QStringLiteral("refresh"),
                                    env_->ffi ? &env_->group().groupLoading : nullptr, header_);
  refreshGroup_->setToolTip(plainToolTip(env_->tr(QStringLiteral("Refresh"))));
  refreshGroup_->setObjectName(QStringLiteral("peerTab_refreshGroup"));
  hl->addWidget(refreshGroup_);
  select_ = named(new HeaderButton(QStringLiteral("checkbox-outline"), env_->tr(QStringLiteral("Select")),
                                   [this] { env_->tabModel().setMultiSelectionMode(true); }, header_),
                  "select");
  hl->addWidget(select_);
  // The click action is empty: the menu needs the position of the press, which onTapDown delivers.
  // The sort button works the same way.
  view_ = named(new HeaderButton(QStringLiteral("grid_view"), env_->tr(QStringLiteral("Change view")), {}, header_), "view");
  view_->onTapDown = [this](QPoint at) { openViewMenu(at); };
  hl->addWidget(view_);
  sort_ = named(new HeaderButton(QStringLiteral("sort"), env_->tr(QStringLiteral("Sort by")), {}, header_), "sort");
  sort_->onTapDown = [this](QPoint at) { openSortMenu(at); };
  hl->addWidget(sort_);
  toggleTags_ = named(new HeaderButton(QStringLiteral("tag"), env_->tr(QStringLiteral("Toggle Tags")), [this] { toggleTags(); },
                                       header_),
                      "toggleTags");
  // Highlighted while the tag panel is shown.
  toggleTags_->setHoverableWhenFalse(&ui.hideAbTagsPanel);
  hl->addWidget(toggleTags_);
  topLayout->addWidget(header_);

  // The multi-selection bar.
  multiBar_ = new QWidget(top);
  multiBar_->setObjectName(QStringLiteral("multiSelectionBar"));
  auto* ml = row(multiBar_, 4);
  // Holds the actions that need a selection, so updateMultiBar() can hide them together while
  // nothing is selected.
  leftGroup_ = new QWidget(multiBar_);
  auto* ll = row(leftGroup_, 4);
  // The deletion is handed to the confirmation dialog as its submit function, so it starts after
  // OK, and the returned future tells the dialog when it is done.
  delete_ = named(new HeaderButton(QStringLiteral("delete"), env_->tr(QStringLiteral("Delete")), [this] {
    if (env_->peerDialogs.deleteConfirm)
      env_->peerDialogs.deleteConfirm(env_->tr(QStringLiteral("Delete")), [this] { return deleteSelection(); });
  }, leftGroup_), "delete");
  delete_->setIconColor(QColor(0xF9, 0x51, 0x51));
  ll->addWidget(delete_);
  addFav_ = named(new HeaderButton(QStringLiteral("star"), env_->tr(QStringLiteral("Add to Favorites")),
                                   [this] { startLogged("add to favourites", addSelectionToFav()); }, leftGroup_),
                  "addFav");
  ll->addWidget(addFav_);
  addAb_ = named(new HeaderButton(QStringLiteral("address_book"), env_->tr(QStringLiteral("Add to address book")),
                                  [this] { addSelectionToAb(); }, leftGroup_),
                 "addAb");
  ll->addWidget(addAb_);
  editTag_ = named(new HeaderButton(QStringLiteral("tag"), env_->tr(QStringLiteral("Edit Tag")),
                                    [this] { editSelectionTags(); }, leftGroup_),
                   "editTag");
  ll->addWidget(editTag_);
  ml->addWidget(leftGroup_);
  ml->addStretch(1);
  count_ = plainLabel(multiBar_);
  count_->setObjectName(QStringLiteral("selectionCount"));
  ml->addWidget(count_);
  selectAll_ = named(new HeaderButton(QStringLiteral("select_all"), env_->tr(QStringLiteral("Select All")),
                                      [this] { env_->tabModel().selectAll(); }, multiBar_),
                     "selectAll");
  ml->addWidget(selectAll_);
  close_ = named(new HeaderButton(QStringLiteral("close"), env_->tr(QStringLiteral("Close")),
                                  [this] { env_->tabModel().setMultiSelectionMode(false); }, multiBar_),
                 "close");
  ml->addWidget(close_);
  topLayout->addWidget(multiBar_);

  contentHolder_ = new QWidget(this);
  contentLayout_ = new QVBoxLayout(contentHolder_);
  contentLayout_->setContentsMargins(0, 12, 0, 12);
  layout->addWidget(contentHolder_, 1);

  // The page is the context of each connection, so they end when it is destroyed.
  if (env_->ffi) {
    connect(env_->ffi->peerTabModel, &models::PeerTabModel::changed, this, [this] { update_(); });
    connect(&env_->ab().currentName, &ObservableBase::changed, this, [this] { update_(); });
    connect(&env_->ab().addressbooksChanged, &ObservableBase::changed, this, [this] { update_(); });
    connect(&env_->ab().profilesChanged, &ObservableBase::changed, this, [this] { update_(); });
    connect(&env_->user().userName, &ObservableBase::changed, this, [this] { update_(); });
  }
  // A new card type changes just the icon of the view button, so the content is not touched.
  connect(&ui.peerCardUiType, &ObservableBase::changed, this, [this] { updateHeader(); });
  update_();
}

// The content goes first: with no tab to show it clears the model's shown peers, and the two bars
// should read the model after that.
void PeerTabPage::update_() {
  if (!env_->ffi) return;
  showContent();
  updateHeader();
  updateMultiBar();
}

// Makes the content widget match the current tab. It replaces the widget just when the tab or the
// empty state differs from what is on screen.
void PeerTabPage::showContent() {
  models::PeerTabModel& tm = env_->tabModel();
  const QList<int> shown = tm.visibleEnabledOrderedIndexs();
  int want = tm.currentTab();
  bool empty = shown.isEmpty();
  // The current tab can be hidden or disabled. With tabs 2 and 3 shown and 1 current, the recent
  // view is used for the moment and tab 2 becomes current on the next turn of the event loop.
  if (!empty && !shown.contains(want)) {
    qDebug().noquote() << QStringLiteral("should not happen! currentTab not in visibleIndexs");
    const int first = shown.first();
    QPointer<PeerTabPage> self(this);
    // Deferred because this code often runs inside the model's own change signal, where setting
    // the tab would re-enter it.
    QTimer::singleShot(0, this, [self, first] {
      if (self) self->env_->tabModel().setCurrentTab(first);
    });
    want = 0;
  }
  // Model changes such as a new selection also come through here; without this check each of them
  // would rebuild the view.
  if (content_ && contentTab_ == want && contentIsEmpty_ == empty) return;
  if (content_) {
    // The old view is retired at once, since deleteLater() leaves it alive until control returns
    // to the event loop.
    retirePeersViews(content_);
    content_->deleteLater();
  }
  // Stored before the new view is made, so an update_() that starts from the steps below stops at
  // the check above instead of building a second view.
  contentTab_ = want;
  contentIsEmpty_ = empty;
  QWidget* c = nullptr;
  if (empty) {
    c = new EmptyContent([this](QPoint at) { openVisibilityMenu(at); });
  } else {
    // The case numbers are tab indexes, the same ones that handleTabSelection() sets.
    switch (want) {
      case 0: c = recentPeersView(env_); break;
      case 1: c = favoritePeersView(env_); break;
      case 2: c = discoveredPeersView(env_); break;
      case 3: c = new AddressBook(env_); break;
      case 4: c = new MyGroup(env_); break;
      default: c = new QWidget; break;
    }
  }
  content_ = c;
  contentLayout_->addWidget(c);
  // Nothing on screen: nothing to select or act on.
  if (empty) tm.clearShown();
}

// Sets which buttons fit the current tab and the selection mode. It reads everything afresh, so it
// may be called at any time after build() has made the widgets.
void PeerTabPage::updateHeader() {
  models::PeerTabModel& tm = env_->tabModel();
  const bool multi = tm.multiSelectionMode();
  header_->setVisible(!multi);
  multiBar_->setVisible(multi);
  const int tab = tm.currentTab();
  refreshAb_->setVisible(tab == kAb);
  // Attached again on each update because another book may have become current; null on the other
  // tabs detaches the button from the book.
  refreshAb_->setLoading(tab == kAb ? &env_->ab().current()->abLoading : nullptr);
  refreshGroup_->setVisible(tab == kGroup);
  // With no peers in the tab there is nothing to select, so the button goes away.
  select_->setVisible(!tm.currentTabCachedPeers().isEmpty());
  sort_->setVisible(tab != int(PeerTabIndex::recent));
  toggleTags_->setVisible(tab == kAb);
  switch (env_->ui->peerCardUiType.get()) {
    case PeerUiType::grid: view_->setIcon(QStringLiteral("grid_view")); break;
    case PeerUiType::tile: view_->setIcon(QStringLiteral("view_agenda")); break;
    case PeerUiType::list: view_->setIcon(QStringLiteral("view_list")); break;
  }
  // The set of visible tabs may have changed, so the bar needs a new size as well as a repaint.
  tabBar_->updateGeometry();
  tabBar_->update();
}

// Shows the bulk actions that make sense for the tab, the login state and the selection. It also
// runs while the bar is hidden, so the bar is right when it appears.
void PeerTabPage::updateMultiBar() {
  models::PeerTabModel& tm = env_->tabModel();
  const int tab = tm.currentTab();
  const int selected = int(tm.selectedPeers().size());
  leftGroup_->setVisible(selected > 0);
  delete_->setVisible(tab != kGroup);
  addFav_->setVisible(tab == int(PeerTabIndex::recent));
  // Adding needs a writable book other than the one on screen. In the address-book tab with A and
  // B writable and A current, B remains and the button shows; with A alone the list is empty and
  // the button hides.
  QStringList books = env_->ab().addressBooksCanWrite();
  if (tab == kAb) books.removeAll(env_->ab().currentName.get());
  addAb_->setVisible(env_->loggedIn() && !books.isEmpty());
  editTag_->setVisible(env_->loggedIn() && tab == kAb && !env_->ab().currentAbTags().isEmpty());
  count_->setText(QString::number(selected) + QStringLiteral(" ") + env_->tr(QStringLiteral("Selected")));
  // Hidden once the selection covers the tab: at 5 of 5 peers there is nothing left to add.
  selectAll_->setVisible(selected < tm.currentTabCachedPeers().size());
}

// Pulls the data of an account tab. With `hint` set, as on a tab change, the model gets no force
// request; without it, as from the refresh buttons, the list and the current book, or the group,
// are pulled by force. The other tabs return a finished future.
Future<void> PeerTabPage::loadTab(int index, bool hint) {
  if (!env_->ffi) return Future<void>::ready();
  if (index == kAb)
    return env_->ab().pullAb(hint ? std::nullopt : std::optional(models::ForcePullAb::listAndCurrent));
  if (index == kGroup) return env_->group().pull(!hint);
  return Future<void>::ready();
}

// Makes a tab current and starts loading it. An index outside the known tabs is ignored. The
// returned future is already finished, so a caller that chains on it does not wait for the load.
Future<void> PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= models::kPeerTabCount || !env_->ffi) return Future<void>::ready();
  models::PeerTabModel& tm = env_->tabModel();
  // Emptied before the switch, so that listeners to the new tab do not meet the old tab's peers.
  // Choosing the current tab again keeps its list.
  if (index != tm.currentTab()) tm.setCurrentTabCachedPeers({});
  tm.setCurrentTab(index);
  // Started, not awaited.
  startLogged("load tab", loadTab(index, true));
  return Future<void>::ready();
}

// Switches the tab on a click and remembers it, unless the option is fixed. A failed query leaves
// `fixed` false, so the click then works as usual.
void PeerTabPage::clickTab(int index) {
  if (!env_->bridge) return;
  bool fixed = false;
  try {
    fixed = env_->bridge->mainIsOptionFixed(QStringLiteral("peer-tab-index"));
  } catch (const std::exception&) {
  }
  if (fixed) return;
  // The callback holds its own reference to the environment, because storing the index needs the
  // bridge.
  std::shared_ptr<PeerEnv> env = env_;
  handleTabSelection(index).then(this, [env, index](const Future<void>&) {
    startLogged("store peer-tab-index", env->bridge->setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(index)));
  });
}

// Offers a check entry for each enabled tab, in the user's tab order. The clicks write to the tab
// model, whose change signal then updates the page.
void PeerTabPage::openVisibilityMenu(QPoint at) {
  if (!env_->ffi) return;
  models::PeerTabModel& tm = env_->tabModel();
  QList<PeerMenuItem> items;
  std::weak_ptr<PeerEnv> w = env_;
  for (int index : tm.tabOrder()) {
    if (!tm.tabEnabled()[index]) continue;
    PeerMenuItem i;
    i.kind = PeerMenuItem::Kind::check;
    i.id = QStringLiteral("tab%1").arg(index);
    i.text = tm.tabTooltip(index);
    // A locked setting still shows the entries, but they cannot be clicked.
    i.enabled = !visibilityLocked_;
    i.keepOpen = true;
    // Asks the model each time instead of capturing a value, so the check mark is right when it is
    // read again after a click.
    i.getter = [w, index] {
      auto e = w.lock();
      return Future<bool>::ready(e && e->tabModel().isVisibleEnabled()[index]);
    };
    i.setter = [w, index](bool on) {
      if (auto e = w.lock()) e->tabModel().setTabVisible(index, on);
      return Future<void>::ready();
    };
    items << i;
  }
  // Attached at the pointer; its rows leave it open.
  QPointer<PeerTabPage> self(this);
  // The rows are built inside the callback, which may run later; the guarded pointer gives no
  // panel if the page is gone by then.
  showRightMenu(
      this, [self, items](std::function<void()>) -> QWidget* { return self ? new PopupMenu(peerMenuRows(self, items)) : nullptr; },
      at);
}

// Offers the three card types as icon rows. A fixed option disables the rows, while the menu
// itself still opens and shows the current type.
void PeerTabPage::openViewMenu(QPoint at) {
  bool fixed = false;
  try {
    fixed = env_->bridge && env_->bridge->mainIsOptionFixed(QStringLiteral("peer-card-ui-type"));
  } catch (const std::exception&) {
  }
  QList<PeerMenuItem> items;
  PeerMenuItem head;
  head.kind = PeerMenuItem::Kind::header;
  head.id = QStringLiteral("viewHeader");
  head.text = env_->tr(QStringLiteral("Change view"));
  items << head;
  std::weak_ptr<PeerEnv> w = env_;
  // The value has the same form as the row IDs below; the match between the two is what marks a
  // row as chosen.
  auto choice = std::make_shared<Obs<QString>>(QStringLiteral("view%1").arg(int(env_->ui->peerCardUiType.get())));
  for (PeerUiType t : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    PeerMenuItem i;
    i.choice = choice;
    i.kind = PeerMenuItem::Kind::radio;
    i.id = QStringLiteral("view%1").arg(int(t));
    i.text = env_->tr(peerUiTypeLabelKey(t));
    i.icon = t == PeerUiType::grid ? QStringLiteral("grid_view") : t == PeerUiType::tile ? QStringLiteral("view_agenda")
                                                                                        : QStringLiteral("view_list");
    i.checked = env_->ui->peerCardUiType.get() == t;
    i.enabled = !fixed;
    i.action = [w, t] {
      auto e = w.lock();
      if (!e) return;
      // The view state changes first, so the cards follow at once and do not wait for the option
      // to be stored.
      e->ui->peerCardUiType.set(t);
      if (e->bridge)
        startLogged("store peer-card-ui-type",
                    e->bridge->setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::number(int(t))));
    };
    items << i;
  }
  (void)showPeerMenu(this, items, at);
}

// Offers the sort orders as text rows. An unknown stored order is replaced before the rows are
// made, otherwise none of them would match it and no row would be marked.
void PeerTabPage::openSortMenu(QPoint at) {
  Obs<QString>& sort = env_->ui->peerSort();
  if (!peerSortTypes().contains(sort.get())) {
    sort.set(kSortRemoteId);
    if (env_->bridge) startLogged("store peer-sorting", env_->bridge->setLocalUiOption(QStringLiteral("peer-sorting"), kSortRemoteId));
  }
  QList<PeerMenuItem> items;
  PeerMenuItem head;
  head.kind = PeerMenuItem::Kind::header;
  head.id = QStringLiteral("sortHeader");
  head.text = env_->tr(QStringLiteral("Sort by"));
  items << head;
  std::weak_ptr<PeerEnv> w = env_;
  // Prefix and key together must equal a row's ID, so the prefix here and in the loop has to stay
  // the same.
  auto choice = std::make_shared<Obs<QString>>(QStringLiteral("sort:") + sort.get());
  for (const QString& key : peerSortTypes()) {
    PeerMenuItem i;
    i.choice = choice;
    i.kind = PeerMenuItem::Kind::radio;
    i.id = QStringLiteral("sort:") + key;
    i.text = env_->tr(key);
    i.checked = sort.get() == key;
    i.keepOpen = true;
    // By the time this runs the row has already set the shared choice; here the order is applied
    // to the lists and then stored.
    i.action = [w, key] {
      auto e = w.lock();
      if (!e) return;
      e->ui->peerSort().set(key);
      if (e->bridge) startLogged("store peer-sorting", e->bridge->setLocalUiOption(QStringLiteral("peer-sorting"), key));
    };
    items << i;
  }
  // The menu stays open and shows the new choice at once.
  (void)showPeerMenu(this, items, at);
}

// Shows or hides the tag panel and stores the new state. The text is worked out from the state
// before the change: a shown panel stores "Y", and a hidden one stores "N" in a custom client or
// an empty string elsewhere.
void PeerTabPage::toggleTags() {
  PeerUiState& ui = *env_->ui;
  const QString value = ui.hideAbTagsPanel.get() ? (env_->customClient() ? QStringLiteral("N") : QString())
                                                 : QStringLiteral("Y");
  if (!env_->bridge) return;
  PeerUiState* u = &ui;
  // The panel changes after the option is stored, so a failed write leaves the screen as it was.
  env_->bridge->mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), value).then(this, [u](const Future<void>& f) {
    if (!f.hasError()) u->hideAbTagsPanel.set(!u->hideAbTagsPanel.get());
  });
}

Future<void> PeerTabPage::deleteSelection() { return deleteSelectionTask(env_).future(); }
Future<void> PeerTabPage::addSelectionToFav() { return addSelectionToFavTask(env_).future(); }

// Copies the selection before the mode ends, so the dialog has its own peers. The mode ends at
// once, whether or not the dialog is later confirmed.
void PeerTabPage::addSelectionToAb() {
  QList<Peer> copies;
  for (const Peer& p : env_->tabModel().shownSelection()) copies << Peer::copy(p);
  if (!copies.isEmpty() && env_->peerDialogs.addPeersToAb) env_->peerDialogs.addPeersToAb(copies);
  env_->tabModel().setMultiSelectionMode(false);
}

// Opens the tag dialog with no tag preselected, as the peers may have different ones. Unlike
// adding to a book, the selection mode lasts until the change has succeeded.
void PeerTabPage::editSelectionTags() {
  if (!env_->peerDialogs.editAbTag || env_->tabModel().shownSelection().isEmpty()) return;
  std::weak_ptr<PeerEnv> w = env_;
  env_->peerDialogs.editAbTag({}, [w](QStringList tags) -> Future<void> {
    auto e = w.lock();
    if (!e) return Future<void>::ready();
    QStringList ids;
    // The selection is read again on submit, so the tags go to the peers selected at that moment,
    // not to those from when the dialog opened.
    for (const Peer& p : e->tabModel().shownSelection()) ids << p.id;
    if (ids.isEmpty()) return Future<void>::ready();
    Promise<void> p;
    e->ab().changeTagForPeers(ids, tags).then([w, p](const Future<bool>& f) {
      auto e2 = w.lock();
      // A failure leaves the mode and the selection in place and shows no success text, so the
      // user can try again.
      if (e2 && !f.hasError()) {
        e2->tabModel().setMultiSelectionMode(false);
        e2->showToast(e2->tr(QStringLiteral("Successful")));
      }
      // Resolved after a failure too, and also when the environment is gone, so whoever awaits the
      // submit is released.
      p.resolve();
    });
    return p.future();
  });
}

void PeerTabPage::mousePressEvent(QMouseEvent* e) {
  // A secondary press anywhere on the row of tabs (or the bar in its place) opens the tab
  // menu; the press is taken here, or the window would treat it as a press beside the menu.
  if (e->button() == Qt::RightButton && e->position().y() < 32) {
    openVisibilityMenu(e->globalPosition().toPoint());
    e->accept();
    return;
  }
  // Other presses keep the default handling and go on to the parent widget.
  QWidget::mousePressEvent(e);
}

}  // namespace kestrune
