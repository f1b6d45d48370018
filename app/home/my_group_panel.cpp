/*
 * Builds the accessible-devices tab as one of four interchangeable bodies, picked from the login,
 * network error and loading state. Changes to the user and group models reach rebuild, which swaps
 * the body only when the mode differs, and fillList, which refills the left list in place. Clicks
 * and typing write only to the group model and the kept search text; the list and the peers view
 * then follow the model's observables, so the model holds the selection. A small delegate paints
 * the tag on the signed-in user's row.
 */
#include "home/my_group_panel.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "home/peer_env.h"
#include "home/peer_ui_state.h"
#include "home/peers_logic.h"
#include "home/peers_view.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

namespace kestrune {

namespace {

enum Mode { kLogin, kNetworkError, kProgress, kLists };

// A user's initial in a circle of the name's colour.
QPixmap initialBadge(const QString& loginName, const QString& text) {
  // The pixmap is 40 by 40 real pixels with a ratio of 2, so the painter works in 20 by 20 units
  // and the badge stays sharp on dense screens.
  QPixmap pm(QSize(20, 20) * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colour follows the login name while the letter follows the row's text, so two users shown
  // under the same display name can still differ in colour.
  p.setBrush(str2color(loginName, 0xAF));
  p.drawEllipse(QRectF(0, 0, 20, 20));
  p.setPen(Qt::white);
  QFont f;
  f.setPixelSize(11);
  p.setFont(f);
  p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, text.left(1).toUpper());
  return pm;
}

// Rows also use Qt::UserRole for the name and Qt::UserRole + 1 for the "is a device group" flag,
// so a new role must start after this one.
constexpr int kMeRole = Qt::UserRole + 2;

// The rows of the left list; the signed-in user's row carries a small framed "Me" tag after
// its text.
class GroupRowDelegate : public QStyledItemDelegate {
 public:
  GroupRowDelegate(QString me, QObject* parent) : QStyledItemDelegate(parent), me_(std::move(me)) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(kMeRole).toBool()) return QStyledItemDelegate::paint(p, option, index);
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QWidget* w = o.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    // The style says where the text goes, and the text is cut to leave room for the tag. With a
    // text area 130 wide and a tag width of 25, the text gets 130 - 25 - 6 = 99; max keeps a very
    // narrow row from asking for a negative width.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &o, w);
    const QFontMetrics fm(o.font);
    const int tagW = tagWidth(fm);
    const QString text = fm.elidedText(o.text, Qt::ElideRight, std::max(0, textRect.width() - tagW - kGap));
    o.text = text;
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    QFont small = o.font;
    // pixelSize() is -1 for a font set in points, so that case takes 10; a 13 pixel font gives 11,
    // and nothing goes below 9.
    small.setPixelSize(std::max(9, o.font.pixelSize() > 0 ? o.font.pixelSize() - 2 : 10));
    const QFontMetrics sm(small);
    const QRect tag(textRect.left() + fm.horizontalAdvance(text) + kGap, textRect.center().y() - sm.height() / 2 - 1,
                    sm.horizontalAdvance(me_) + 8, sm.height() + 2);
    const QColor c = (o.state & QStyle::State_Selected) ? o.palette.highlightedText().color() : o.palette.text().color();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QColor frame = c;
    frame.setAlphaF(0.6);
    p->setPen(QPen(frame, 1));
    p->setBrush(Qt::NoBrush);
    // The half-unit inset keeps the one-wide pen, which is centred on the path, inside the tag's
    // rectangle.
    p->drawRoundedRect(QRectF(tag).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p->setFont(small);
    p->setPen(c);
    p->drawText(tag, Qt::AlignCenter, me_);
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Adds the same allowance that paint takes away, so a row given its hinted width need not
    // shorten the name.
    if (index.data(kMeRole).toBool()) s.rwidth() += tagWidth(QFontMetrics(option.font)) + kGap;
    return s;
  }

 private:
  static constexpr int kGap = 6;
  // The 8 leaves 4 on either side of the centred tag text.
  int tagWidth(const QFontMetrics& fm) const { return fm.horizontalAdvance(me_) + 8; }
  QString me_;
};

// Case-insensitive substring match on any of the texts: "an" finds "Joanna". An empty search shows
// every row.
bool visibleText(const QString& search, std::initializer_list<QString> texts) {
  if (search.isEmpty()) return true;
  const QString s = search.toLower();
  for (const QString& t : texts)
    if (t.toLower().contains(s)) return true;
  return false;
}

}  // namespace

QStringList userRowTexts(const QList<UserPayload>& users) {
  QStringList out;
  for (const UserPayload& u : users) {
    const QString label = u.displayNameOrName();
    // The count includes the user itself, so 2 already means a shared label. Two users displayed
    // as "Ann" with logins ann1 and ann2 become "Ann (@ann1)" and "Ann (@ann2)"; one without a
    // display name keeps the plain label.
    const auto same = std::count_if(users.begin(), users.end(), [&](const UserPayload& o) { return o.displayNameOrName() == label; });
    if (same >= 2 && !u.display_name.trimmed().isEmpty())
      out << u.display_name + QStringLiteral(" (@") + u.name + QStringLiteral(")");
    else
      out << label;
  }
  return out;
}

MyGroup::MyGroup(std::shared_ptr<PeerEnv> env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("MyGroup"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  models::GroupModel& g = env_->group();
  models::UserModel& u = env_->user();
  for (ObservableBase* o : std::initializer_list<ObservableBase*>{&u.userName, &u.networkError, &g.groupLoading,
                                                                  &g.deviceGroups, &g.users, &g.peers})
    connect(o, &ObservableBase::changed, this, &MyGroup::rebuild);
  // The device groups and users are connected twice on purpose: rebuild returns early while the
  // mode stays the same, so this second connection is what refreshes the rows.
  for (ObservableBase* o : std::initializer_list<ObservableBase*>{&g.deviceGroups, &g.users, &g.selectedAccessibleItemName,
                                                                  &g.isSelectedDeviceGroup, &g.searchAccessibleItemNameText})
    connect(o, &ObservableBase::changed, this, &MyGroup::fillList);
  rebuild();
}

void MyGroup::rebuild() {
  models::GroupModel& g = env_->group();
  models::UserModel& u = env_->user();
  // The order of the tests is the precedence: login first, then a network error, then loading.
  // Progress shows only while nothing has been loaded, so a reload leaves the existing lists on
  // screen.
  Mode mode = kLists;
  if (!u.isLogin())
    mode = kLogin;
  else if (!u.networkError.get().isEmpty())
    mode = kNetworkError;
  else if (g.groupLoading.get() && g.deviceGroups.isEmpty() && g.users.isEmpty() && g.peers.isEmpty())
    mode = kProgress;
  // Keeping the body preserves the search field and its focus across model updates. mode_ starts
  // at -1, so the constructor's call builds one.
  if (mode == mode_ && body_) return;
  mode_ = mode;
  if (body_) {
    retirePeersViews(body_);
    // Deletion is deferred because the change that led here may have started in a widget inside
    // this body, such as the error view's retry.
    body_->deleteLater();
  }
  // The old widgets live on until the event loop deletes them, so the QPointers would not be null
  // yet; fillList and the check after the switch rely on these being cleared.
  peersView_ = nullptr;
  list_ = nullptr;
  QWidget* body = nullptr;
  switch (mode) {
    case kLogin: {
      body = loginPrompt(env_, this, QStringLiteral("groupLogin"));
      break;
    }
    case kNetworkError: {
      models::UserModel* user = &u;
      body = netWorkErrorView(env_->translate, u.networkError, [user] { (void)user->refreshCurrentUser(); });
      break;
    }
    case kProgress: {
      body = new QWidget(this);
      auto* l = new QVBoxLayout(body);
      l->addWidget(new BusyIndicator(body), 0, Qt::AlignCenter);
      break;
    }
    case kLists: {
      body = new QWidget(this);
      auto* col = new QVBoxLayout(body);
      col->setContentsMargins(0, 0, 0, 0);
      models::GroupModel* gp = &g;
      col->addWidget(buildErrorBanner([gp] { gp->groupLoadError.set(QString()); }, g.groupLoadError, g.groupLoading,
                                      env_->translate));
      auto* row = new QWidget(body);
      auto* rl = new QHBoxLayout(row);
      rl->setContentsMargins(0, 0, 0, 0);
      rl->setSpacing(8);
      auto* left = new QFrame(row);
      left->setObjectName(QStringLiteral("groupSide"));
      left->setFrameShape(QFrame::StyledPanel);
      left->setFixedWidth(150);
      auto* ll = new QVBoxLayout(left);
      ll->setContentsMargins(4, 4, 4, 4);
      // The text comes from the kept UI state, so it survives a rebuild, and it is set before the
      // connection below, so restoring it does not clear the selection.
      search_ = new QLineEdit(env_->ui->searchUserText, left);
      search_->setObjectName(QStringLiteral("groupSearch"));
      search_->setPlaceholderText(env_->tr(QStringLiteral("Search")));
      search_->addAction(QIcon(assetPixmap(QStringLiteral("assets/search.svg"), 16, QColor(0x80, 0x80, 0x80))),
                         QLineEdit::LeadingPosition);
      PeerUiState* ui = env_->ui;
      connect(search_, &QLineEdit::textChanged, this, [gp, ui](const QString& t) {
        ui->searchUserText = t;
        gp->searchAccessibleItemNameText.set(t);
        // Any edit drops the selection, otherwise a row the search has hidden could go on
        // narrowing the devices.
        gp->selectedAccessibleItemName.set(QString());
      });
      ll->addWidget(search_);
      list_ = new QListWidget(left);
      list_->setObjectName(QStringLiteral("groupList"));
      list_->setFrameShape(QFrame::NoFrame);
      list_->setItemDelegate(new GroupRowDelegate(env_->tr(QStringLiteral("Me")), list_));
      connect(list_, &QListWidget::itemClicked, this, [gp](QListWidgetItem* item) {
        // Both values are copied before the model is touched, because a change there can run
        // fillList, whose clear() deletes the item.
        const bool isGroup = item->data(Qt::UserRole + 1).toBool();
        const QString name = item->data(Qt::UserRole).toString();
        gp->isSelectedDeviceGroup.set(isGroup);
        // Clicking the selected name again clears the selection, which lifts the narrowing.
        gp->selectedAccessibleItemName.set(gp->selectedAccessibleItemName.get() == name ? QString() : name);
      });
      ll->addWidget(list_, 1);
      rl->addWidget(left);
      peersView_ = new PeersView(env_, int(models::PeerTabIndex::group), g.peersModel,
                                 [gp](const Peer& p) { return groupFilter(GroupFilterState::of(*gp), p); }, {}, row);
      // The filter reads the model's state on each call, so every observable it depends on has to
      // be watched here as well.
      peersView_->watch(g.searchAccessibleItemNameText);
      peersView_->watch(g.selectedAccessibleItemName);
      peersView_->watch(g.isSelectedDeviceGroup);
      peersView_->watch(g.users);
      peersView_->watch(g.deviceGroups);
      rl->addWidget(peersView_, 1);
      col->addWidget(row, 1);
      break;
    }
  }
  body_ = body;
  layout_->addWidget(body);
  // The modes without a peers view empty the tab's cached peers, so none from an earlier list
  // remain.
  if (!peersView_) env_->tabModel().setCurrentTabCachedPeers({});
  fillList();
}

void MyGroup::fillList() {
  // Only the lists mode has a list; in the others a model change ends here.
  if (!list_) return;
  models::GroupModel& g = env_->group();
  const QString search = g.searchAccessibleItemNameText.get();
  const QString selected = g.selectedAccessibleItemName.get();
  const bool groupSel = g.isSelectedDeviceGroup.get();
  list_->clear();
  const QColor blue = QColor::fromRgba(0xFF0071FF);
  // On the selection's blue the group's sign is drawn white, or it would vanish.
  QIcon groupIcon(assetPixmap(QStringLiteral("assets/device_group.svg"), 16, blue));
  groupIcon.addPixmap(assetPixmap(QStringLiteral("assets/device_group.svg"), 16, Qt::white), QIcon::Selected);
  for (const DeviceGroupPayload& dg : g.deviceGroups.items()) {
    if (!visibleText(search, {dg.name})) continue;
    // Passing list_ appends the row at once, which setSelected below needs: an item outside a list
    // has no selection to change.
    auto* item = new QListWidgetItem(groupIcon, dg.name, list_);
    item->setData(Qt::UserRole, dg.name);
    item->setData(Qt::UserRole + 1, true);
    // The flag is compared along with the name, so a user named like the selected group is not
    // highlighted too.
    item->setSelected(groupSel && selected == dg.name);
  }
  QList<UserPayload> users;
  for (const UserPayload& u : g.users.items())
    if (visibleText(search, {u.name, u.displayNameOrName()})) users << u;
  // Texts are worked out from the visible users only, so a login name is added just when both
  // namesakes are on screen. The result runs parallel to users, and the loop below indexes both
  // with i.
  const QStringList texts = userRowTexts(users);
  const QString me = env_->user().userName.get();
  for (int i = 0; i < users.size(); ++i) {
    const UserPayload& u = users[i];
    auto* item = new QListWidgetItem(QIcon(initialBadge(u.name, texts[i])), texts[i], list_);
    item->setData(Qt::UserRole, u.name);
    item->setData(kMeRole, !me.isEmpty() && u.name == me);
    item->setData(Qt::UserRole + 1, false);
    item->setSelected(!groupSel && selected == u.name);
  }
}

}  // namespace kestrune
