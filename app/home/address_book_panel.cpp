/*
 * Builds the address book page: a side column with book selector, tag chips and permission marks
 * beside the grid of peers, plus the dialogs and menus that edit the current book. The widget
 * holds no book data itself; it watches observables of the user and address book models and
 * redraws when they change. A change of login, error, book or mode replaces the whole body, while
 * tag and profile changes refill only their own part. Edits run the other way: a menu or dialog
 * calls the model, and the model's change signal brings the result back to the screen.
 */
#include "home/address_book_panel.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/address_book_tag.h"
#include "home/peer_card.h"
#include "home/peer_dialogs.h"
#include "home/peer_env.h"
#include "home/peer_menu.h"
#include "home/peer_ui_state.h"
#include "home/peers_logic.h"
#include "home/peers_view.h"
#include "home/wrap_grid.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

namespace kestrune {

using models::AbModel;
using models::BaseAb;

namespace {

const QString kPersonal = QString::fromLatin1(models::kPersonalAbName);

// The theme's text colour may be unset (an invalid QColor), in which case the palette's window
// text colour stands in, so icons are still painted in a readable tone.
QColor textColorOf(const QWidget* w) {
  const ThemeValues v = ThemeController::values(w);
  return v.text.isValid() ? v.text : w->palette().windowText().color();
}

// The circular "more" button of the tag header (inverted colours).
class MoreButton : public QWidget {
 public:
  explicit MoreButton(std::function<void(QPoint)> open, QWidget* parent = nullptr)
      : QWidget(parent), open_(std::move(open)) {
    setFixedSize(24, 24);
    setObjectName(QStringLiteral("abMenuButton"));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ThemeValues v = ThemeController::values(this);
    const QColor surface = v.isDark ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xee, 0xee, 0xee);
    paintMoreButton(p, QRectF(rect()), hover_, surface, v.background, textColorOf(this));
  }
  void enterEvent(QEnterEvent*) override {
    hover_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hover_ = false;
    update();
  }
  // The press position is kept in screen coordinates and handed to `open_` on the left button's
  // release, so the menu appears where the press began even if the pointer moved a little.
  void mousePressEvent(QMouseEvent* e) override { anchor_ = e->globalPosition().toPoint(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && open_) open_(anchor_);
  }

 private:
  std::function<void(QPoint)> open_;
  bool hover_ = false;
  QPoint anchor_;
};

QLabel* ruleIcon(const QString& icon, const QString& tip, const QColor& color) {
  auto* l = plainLabel();
  l->setPixmap(assetPixmap(QStringLiteral("assets/%1.svg").arg(icon), 12, color));
  l->setToolTip(plainToolTip(tip));
  // The object name is built from the icon, for example "rule:edit", so a particular mark can be
  // found among its siblings.
  l->setObjectName(QStringLiteral("rule:") + icon);
  return l;
}

bool bookWritable(BaseAb* b) { return b && b->canWrite(); }

// The label goes through rich text to allow the red star, so the caller's text is HTML-escaped
// first; without that a translation containing "<" would be read as markup. The layout reparents
// `field` into the returned widget, which then owns it.
QWidget* labelled(const QString& label, QWidget* field, bool required = false) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  auto* text =
      markupLabel(label.toHtmlEscaped() + (required ? QStringLiteral(" <span style='color:#F95151'>*</span>") : QString()));
  text->setMinimumWidth(100);
  // Top alignment keeps the label level with the first line when the field is taller than one
  // line, such as the note editor or the password field.
  l->addWidget(text, 0, Qt::AlignTop);
  field->setMinimumWidth(200);
  l->addWidget(field, 1);
  return w;
}

}  // namespace

QString shareRuleDesc(int rule, const std::function<QString(const QString&)>& tr) {
  switch (rule) {
    case 1: return tr(QStringLiteral("Read-only"));
    case 2: return tr(QStringLiteral("Read/Write"));
    case 3: return tr(QStringLiteral("Full Control"));
    // A rule outside 1 to 3 is shown as its bare number, so a value of 7 reads "7" and no text is
    // invented for it.
    default: return QString::number(rule);
  }
}

// The personal book goes first and the others follow without regard to case: "Work", "alpha" and
// the personal name come out as personal, "alpha", "Work". The sort is stable, so names that
// differ only in case keep their incoming order.
QStringList orderedBookNames(const QStringList& names) {
  QStringList rest = names;
  // removeAll gives the number of entries taken out, so this both tests for the personal name and
  // collapses repeats of it into the single one put back in front.
  const bool hasPersonal = rest.removeAll(kPersonal) > 0;
  std::stable_sort(rest.begin(), rest.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  if (hasPersonal) rest.prepend(kPersonal);
  return rest;
}

// A run of separators counts as one and empty parts are dropped, so "red, blue;;green" gives red,
// blue, green. Since whitespace separates too, a tag typed here cannot contain a space.
QStringList splitTags(const QString& text) {
  static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
  return text.split(sep, Qt::SkipEmptyParts);
}

// The connections differ in reach: the first five replace the whole body, the later ones touch
// only the marks, the chips or the side column's visibility. Each uses `this` as receiver, so they
// end with the widget although the models live on. The closing rebuild() gives the first view
// without waiting for a signal.
AddressBook::AddressBook(std::shared_ptr<PeerEnv> env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("AddressBook"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  AbModel& ab = env_->ab();
  connect(&env_->user().userName, &ObservableBase::changed, this, &AddressBook::rebuild);
  connect(&env_->user().networkError, &ObservableBase::changed, this, &AddressBook::rebuild);
  connect(&ab.currentName, &ObservableBase::changed, this, &AddressBook::rebuild);
  connect(&ab.addressbooksChanged, &ObservableBase::changed, this, &AddressBook::rebuild);
  connect(&ab.legacyMode, &ObservableBase::changed, this, &AddressBook::rebuild);
  connect(&ab.profilesChanged, &ObservableBase::changed, this, &AddressBook::onProfilesChanged);
  connect(&ab.sortTags, &ObservableBase::changed, this, &AddressBook::rebuildTags);
  connect(&env_->ui->hideAbTagsPanel, &ObservableBase::changed, this, [this] {
    if (side_) side_->setVisible(!env_->ui->hideAbTagsPanel.get());
  });
  rebuild();
}

// Picks one of three bodies in order of precedence: the login prompt, then the network error with
// its retry, then the book itself. buildBody() reads the current book's state, so it is reached
// only once the user is logged in and no error is set.
void AddressBook::rebuild() {
  // These connections come from the book, which can outlive the body. Those that have this widget
  // as receiver would survive the old body and pile up with each rebuild, so they are cut by hand
  // here.
  for (const auto& c : bookWatch_) disconnect(c);
  bookWatch_.clear();
  if (body_) {
    retirePeersViews(body_);
    body_->deleteLater();
  }
  // Cleared before the new body is made, because only buildBody() sets it again; the check at the
  // end relies on null meaning that no peers are shown.
  peersView_ = nullptr;
  QWidget* body = nullptr;
  models::UserModel& user = env_->user();
  if (!user.isLogin()) {
    body = loginPrompt(env_, this, QStringLiteral("abLogin"));
  } else if (!user.networkError.get().isEmpty()) {
    models::UserModel* u = &user;
    body = netWorkErrorView(env_->translate, user.networkError, [u] { startLogged("refreshCurrentUser", u->refreshCurrentUser()); });
  } else {
    body = buildBody();
  }
  body_ = body;
  layout_->addWidget(body);
  // A login prompt or an error shows no peers, whatever the view before it showed.
  if (!peersView_) env_->tabModel().setCurrentTabCachedPeers({});
}

QWidget* AddressBook::buildBody() {
  AbModel& ab = env_->ab();
  BaseAb* book = ab.current();
  book_ = book;
  auto* body = new QWidget(this);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto* progress = new QProgressBar(body);
  // An equal minimum and maximum of 0 puts the bar in Qt's busy mode, which runs without a
  // percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedHeight(3);
  // The bar shows only while the book loads and has nothing to display yet; a refresh over peers
  // already listed leaves it hidden. With `progress` as the receiver below, the connection also
  // ends when the bar is destroyed.
  const auto showProgress = [progress, this] {
    BaseAb* b = env_->ab().current();
    progress->setVisible(b->abLoading.get() && env_->ab().currentAbEmpty());
  };
  showProgress();
  bookWatch_ << connect(&book->abLoading, &ObservableBase::changed, progress, showProgress);
  col->addWidget(progress);
  // The banner callbacks may fire after the model has dropped this book, so they hold a guarded
  // pointer and do nothing once it is gone.
  QPointer<BaseAb> bp(book);
  col->addWidget(buildErrorBanner([bp] {
    if (bp) bp->pullError.set(QString());
  }, book->pullError, book->abLoading, env_->translate));
  // The banner takes a loading flag, and for push errors this constant false one is passed. It is
  // parented to the body so that it lives as long as the banner that refers to it.
  auto* neverLoading = new Obs<bool>(false, body);
  col->addWidget(buildErrorBanner([bp] {
    if (bp) bp->pushError.set(QString());
  }, book->pushError, *neverLoading, env_->translate));

  auto* rowW = new QWidget(body);
  auto* rowL = new QHBoxLayout(rowW);
  rowL->setContentsMargins(0, 0, 0, 0);
  rowL->setSpacing(8);
  side_ = new QFrame(rowW);
  side_->setObjectName(QStringLiteral("abTagsSide"));
  side_->setFixedWidth(200);
  auto* sl = new QVBoxLayout(side_);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(4);
  // There is no selector in legacy mode or while the current name is missing from the list, and
  // the column then starts with the Tags header.
  if (QWidget* sel = bookSelector()) sl->addWidget(sel);
  auto* header = new QWidget(side_);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(4, 0, 4, 0);
  hl->addWidget(plainLabel(env_->tr(QStringLiteral("Tags")), header));
  hl->addStretch(1);
  hl->addWidget(new MoreButton([this](QPoint at) { openPanelMenu(at); }, header));
  sl->addWidget(header);
  tags_ = new DynamicGridView(side_);
  tags_->setObjectName(QStringLiteral("abTagGrid"));
  tags_->setDelegate({0, 0});
  sl->addWidget(tags_, 1);
  // A fixed container for the permission marks lets fillRules() swap the row inside it when
  // profiles change, without rebuilding the body. It needs its layout before fillRules() runs.
  rulesSlot_ = new QWidget(side_);
  auto* rulesLayout = new QVBoxLayout(rulesSlot_);
  rulesLayout->setContentsMargins(0, 0, 0, 0);
  sl->addWidget(rulesSlot_);
  fillRules();
  side_->setVisible(!env_->ui->hideAbTagsPanel.get());
  rowL->addWidget(side_);
  rebuildTags();
  bookWatch_ << connect(&book->tags, &ObservableBase::changed, this, &AddressBook::rebuildTags);
  bookWatch_ << connect(&book->tagColors, &ObservableBase::changed, this, [this] {
    // The chips and the cards' dots show the new colours at once.
    if (tags_)
      for (QWidget* w : tags_->builtChildren()) w->update();
    if (peersView_)
      for (QWidget* w : peersView_->grid()->builtChildren()) w->update();
  });

  AbModel* abp = &ab;
  // The filter looks up the current book, its selected tags and the intersection flag anew for
  // each call, so it holds no stale copy of them. The two watch() calls below name the observables
  // whose changes alter its answer; a switch to another book goes through rebuild(), which watches
  // the new book's tags instead.
  peersView_ = new PeersView(env_, int(models::PeerTabIndex::ab), ab.peersModel, [abp](const Peer& p) {
    return hitTag(abp->current()->selectedTags.items(), p.tags, abp->filterByIntersection.get());
  }, {}, rowW);
  peersView_->watch(book->selectedTags);
  peersView_->watch(ab.filterByIntersection);
  rowL->addWidget(peersView_, 1);
  col->addWidget(rowW, 1);
  return body;
}

QWidget* AddressBook::bookSelector() {
  AbModel& ab = env_->ab();
  const QStringList names = ab.addressBookNames();
  if (ab.legacyMode.get() || !names.contains(ab.currentName.get())) return nullptr;
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("abSelector"));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString shown = ab.translatedName(ab.currentName.get());
  // The text is cut to 170 pixels so that the name and the arrow fit the 200-pixel column; the
  // tooltip carries the full name.
  button->setText(button->fontMetrics().elidedText(shown, Qt::ElideRight, 170) + QStringLiteral("  \u25BE"));
  button->setToolTip(plainToolTip(shown));
  bool fixed = false;
  // An option fixed by configuration disables the button. If the bridge throws on the query, the
  // option counts as not fixed and the choice stays open.
  try {
    fixed = env_->bridge && env_->bridge->mainIsOptionFixed(QStringLiteral("current-ab-name"));
  } catch (const std::exception&) {
  }
  button->setEnabled(!fixed);
  // The handlers hold the environment weakly and lock it on use, so an open button or menu neither
  // keeps it alive nor touches it once it is gone.
  std::weak_ptr<PeerEnv> w = env_;
  connect(button, &QToolButton::clicked, button, [w, button] {
    auto e = w.lock();
    if (!e) return;
    // The menu is built afresh on each click, so it lists the books as they are at that moment,
    // and WA_DeleteOnClose disposes of it afterwards.
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("abSelectorMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* search = new QLineEdit(menu);
    search->setObjectName(QStringLiteral("abSelectorSearch"));
    search->setPlaceholderText(e->tr(QStringLiteral("Search")));
    auto* sa = new QWidgetAction(menu);
    sa->setDefaultWidget(search);
    menu->addAction(sa);
    const QStringList ordered = orderedBookNames(e->ab().addressBookNames());
    QList<QAction*> entries;
    for (int i = 0; i < ordered.size(); ++i) {
      const QString name = ordered[i];
      QAction* a = menu->addAction(e->ab().translatedName(name));
      a->setObjectName(QStringLiteral("book:") + name);
      a->setCheckable(true);
      a->setChecked(name == e->ab().currentName.get());
      // The action shows the translated name but carries the raw one as data; the model, the
      // stored option and the search below work with the raw name.
      a->setData(name);
      entries << a;
      connect(a, &QAction::triggered, menu, [w, name] {
        auto e2 = w.lock();
        if (!e2) return;
        // The switch in the model and the stored choice are started separately, neither waiting
        // for the other. The change of currentName is what rebuilds the page.
        startLogged("setCurrentName", e2->ab().setCurrentName(name));
        if (e2->bridge) startLogged("store current-ab-name", e2->bridge->setLocalUiOption(QStringLiteral("current-ab-name"), name));
      });
      // The separator sets the personal book apart, so it is added only when that book comes first
      // and at least one other follows.
      if (i == 0 && name == kPersonal && ordered.size() >= 2) menu->addSeparator()->setObjectName(QStringLiteral("abSeparator"));
    }
    // Entries are hidden, not removed, so shortening the search text brings them back, and an
    // empty text matches every entry.
    connect(search, &QLineEdit::textChanged, menu, [entries](const QString& t) {
      for (QAction* a : entries) a->setVisible(a->data().toString().toLower().contains(t.toLower()));
    });
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    search->setFocus();
  });
  return button;
}

// Only direct children are removed, as each takes its own children with it. In legacy mode
// permissionRow() returns null and the slot stays empty.
void AddressBook::fillRules() {
  if (!rulesSlot_) return;
  for (QWidget* w : rulesSlot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->deleteLater();
  if (QWidget* rules = permissionRow()) rulesSlot_->layout()->addWidget(rules);
}

void AddressBook::onProfilesChanged() {
  // What the user may do here came with a pull: the marks and the chips' menus follow it.
  fillRules();
  rebuildTags();
}

// Returns null in legacy mode, a row without marks for a book that is not an `Ab`, the "Personal"
// mark alone for the personal book, and otherwise the share rule and the owner. Rule 2, for
// example, gives the "edit" icon with the tip "Read/Write"; a rule outside 1 to 3 gets no icon.
QWidget* AddressBook::permissionRow() {
  AbModel& ab = env_->ab();
  if (ab.legacyMode.get()) return nullptr;
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("abPermissions"));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(4, 2, 4, 2);
  l->setSpacing(6);
  l->addStretch(1);
  const QColor c = textColorOf(this);
  auto* book = qobject_cast<models::Ab*>(ab.current());
  if (!book) return row;
  if (book->personal()) {
    l->addWidget(ruleIcon(QStringLiteral("cloud_off"), env_->tr(QStringLiteral("Personal")), c));
    return row;
  }
  const int rule = book->profile().rule;
  const char* icon = rule == 1 ? "visibility" : rule == 2 ? "edit" : rule == 3 ? "shield" : nullptr;
  if (icon) l->addWidget(ruleIcon(QString::fromLatin1(icon), shareRuleDesc(rule, env_->translate), c));
  if (!book->profile().owner.isEmpty())
    l->addWidget(ruleIcon(QStringLiteral("person"),
                          env_->tr(env_->tr(QStringLiteral("Owner")) + QStringLiteral(": ") + book->profile().owner), c));
  return row;
}

void AddressBook::rebuildTags() {
  if (!tags_) return;
  AbModel& ab = env_->ab();
  BaseAb* book = ab.current();
  QStringList list = book->tags.items();
  // QString's operator< compares by code unit, so capitals sort before lower-case letters: "Zoo"
  // precedes "alpha". The list is a local copy, which leaves the order kept in the model
  // untouched.
  if (ab.sortTags.get()) std::sort(list.begin(), list.end());
  // Added after the sort so that the entry for untagged peers stays first whatever the other tags
  // are called.
  list.prepend(kUntaggedTag);
  const bool writable = bookWritable(book);
  QPointer<BaseAb> bp(book);
  std::weak_ptr<PeerEnv> w = env_;
  // The grid asks for chips by index, possibly after this function has returned, so the builder
  // captures its own copy of the list and a guarded book pointer, and yields null when the book is
  // gone. `writable` is fixed per rebuild; onProfilesChanged() calls this again when permissions
  // arrive.
  tags_->reset(int(list.size()), [this, list, bp, writable, w](int i) -> QWidget* {
    if (!bp || i >= list.size()) return nullptr;
    const QString tag = list[i];
    auto* chip = new AddressBookTag(tag, bp->selectedTags, [bp, tag] {
      if (bp) toggleTag(bp->selectedTags, tag);
    }, writable, [w](const QString& t) {
      auto e = w.lock();
      return e ? e->ab().getCurrentAbTagColor(t) : QColor();
    }, env_->translate);
    chip->openMenu = [this](const QString& t, QPoint at) { openTagMenu(t, at); };
    return chip;
  });
}

void AddressBook::openTagMenu(const QString& tag, QPoint at) {
  std::weak_ptr<PeerEnv> w = env_;
  QList<PeerMenuItem> items;
  items << PeerMenuItem::button(QStringLiteral("renameTag"), env_->tr(QStringLiteral("Rename")), [w, tag] {
    auto e = w.lock();
    if (!e || !e->peerDialogs.rename) return;
    // A nullopt means the name is acceptable. The text is judged trimmed: renaming "work" to "
    // home " is refused if "home" exists, while "work" itself passes, because the tag must not
    // clash with its own name.
    auto validator = [w, tag](const QString& text) -> std::optional<QString> {
      auto e2 = w.lock();
      if (!e2) return std::nullopt;
      const QString t = text.trimmed();
      if (t.isEmpty()) return e2->tr(QStringLiteral("Can not be empty"));
      if (t != tag && e2->ab().currentAbTags().contains(t)) return e2->tr(QStringLiteral("Already exists"));
      return std::nullopt;
    };
    e->peerDialogs.rename(tag, validator).then([w, tag](const Future<std::optional<QString>>& f) {
      auto e2 = w.lock();
      // A cancelled dialog, a failed one and an unchanged name all end here without a call to the
      // model.
      if (e2 && f.hasValue() && f.get() && *f.get() != tag) startLogged("renameTag", e2->ab().renameTag(tag, *f.get()));
    });
  });
  items << PeerMenuItem::button(QStringLiteral("changeColor"), env_->tr(QStringLiteral("Change Color")), [w, tag] {
    auto e = w.lock();
    if (!e) return;
    // The colour is read before the picker opens and kept for the comparison afterwards, so
    // confirming the same colour sends nothing.
    const QColor initial = e->ab().getCurrentAbTagColor(tag);
    colorPickerDialog(e, initial).then([w, tag, initial](const Future<std::optional<QColor>>& f) {
      auto e2 = w.lock();
      if (e2 && f.hasValue() && f.get() && *f.get() != initial) startLogged("setTagColor", e2->ab().setTagColor(tag, *f.get()));
    });
  });
  items << PeerMenuItem::button(QStringLiteral("deleteTag"), env_->tr(QStringLiteral("Delete")), [w, tag] {
    if (auto e = w.lock()) startLogged("deleteTag", e->ab().deleteTag(tag));
  });
  (void)showPeerMenu(this, items, at);
}

void AddressBook::openPanelMenu(QPoint at) {
  AbModel& ab = env_->ab();
  const bool writable = bookWritable(ab.current());
  std::weak_ptr<PeerEnv> w = env_;
  const auto fixed = [this](const char* key) {
    try {
      return env_->bridge && env_->bridge->mainIsOptionFixed(QString::fromLatin1(key));
    } catch (const std::exception&) {
      return false;
    }
  };
  // Makes a getter that reads the stored option each time it is called; only "Y" counts as on.
  // Here and in storeFlag the closure keeps the bare `key` pointer beyond this function, so keys
  // must be string literals.
  const auto localFlag = [w](const char* key) {
    return [w, key]() -> Future<bool> {
      auto e = w.lock();
      return Future<bool>::ready(e && e->bridge &&
                                 e->bridge->mainGetLocalOption(QString::fromLatin1(key)) == QLatin1String("Y"));
    };
  };
  // Makes a setter that stores the option first and then updates the model flag named by the
  // member pointer. Setting that flag is what refreshes the page: sortTags triggers rebuildTags(),
  // and filterByIntersection is watched by the peers view.
  const auto storeFlag = [w](const char* key, Obs<bool> AbModel::*flag) {
    return [w, key, flag](bool on) -> Future<void> {
      auto e = w.lock();
      if (!e || !e->bridge) return Future<void>::ready();
      // On is stored as "Y". Off is stored as "N" for a custom client and as an empty value
      // otherwise.
      const QString v = on ? QStringLiteral("Y") : e->customClient() ? QStringLiteral("N") : QString();
      Promise<void> p;
      e->bridge->mainSetLocalOption(QString::fromLatin1(key), v).then([w, flag, on, p](const Future<void>&) {
        if (auto e2 = w.lock()) (e2->ab().*flag).set(on);
        // Resolved even when the environment is gone, so whoever waits on the returned future is
        // not left hanging.
        p.resolve();
      });
      return p.future();
    };
  };
  QList<PeerMenuItem> items;
  // The menu's actions can run after this widget was destroyed by a change of page, so they go
  // through a guarded pointer.
  QPointer<AddressBook> self(this);
  if (writable) {
    items << PeerMenuItem::button(QStringLiteral("addId"), env_->tr(QStringLiteral("Add ID")), [self] {
      if (self) self->addIdDialog();
    });
    items << PeerMenuItem::button(QStringLiteral("addTag"), env_->tr(QStringLiteral("Add Tag")), [self] {
      if (self) self->addTagDialog();
    });
  }
  items << PeerMenuItem::button(QStringLiteral("unselectTags"), env_->tr(QStringLiteral("Unselect all tags")), [w] {
    if (auto e = w.lock()) e->ab().unsetSelectedTags();
  });
  // Fills in what the toggles share and leaves the setter to the caller, because they store their
  // value in different ways. A fixed option is still listed, but disabled.
  const auto check = [&](const char* id, const char* text, const char* key) {
    PeerMenuItem i;
    i.kind = PeerMenuItem::Kind::check;
    i.id = QString::fromLatin1(id);
    i.text = env_->tr(QString::fromLatin1(text));
    i.enabled = !fixed(key);
    i.getter = localFlag(key);
    return i;
  };
  if (ab.legacyMode.get()) {
    PeerMenuItem i = check("sortTags", "Sort tags", "sync-ab-tags");
    i.setter = storeFlag("sync-ab-tags", &AbModel::sortTags);
    items << i;
  }
  if (writable) {
    PeerMenuItem i = check("syncRecent", "Sync with recent sessions", "sync-ab-with-recent-sessions");
    // This toggle is written through the model's setShouldAsync() instead of storeFlag, while its
    // state is still read from the local option.
    i.setter = [w](bool on) {
      auto e = w.lock();
      return e ? e->ab().setShouldAsync(on) : Future<void>::ready();
    };
    items << i;
  }
  PeerMenuItem inter = check("filterIntersection", "Filter by intersection", "filter-ab-by-intersection");
  inter.setter = storeFlag("filter-ab-by-intersection", &AbModel::filterByIntersection);
  items << inter;
  if (!ab.legacyMode.get() && writable) {
    items << PeerMenuItem::divider();
    items << PeerMenuItem::button(QStringLiteral("webConsole"), env_->tr(QStringLiteral("ab_web_console_tip")), [w] {
      auto e = w.lock();
      if (!e || !e->bridge) return;
      // The console's address is the API server's, which is only known asynchronously, so the page
      // opens in the continuation and not at all if the query fails.
      e->bridge->mainGetApiServer().then([w](const Future<QString>& f) {
        auto e2 = w.lock();
        if (e2 && f.hasValue() && e2->openUrl) e2->openUrl(QUrl(f.get()));
      });
    });
  }
  (void)showPeerMenu(this, items, at);
}

// Does nothing when the current book is full. The dialog holds the environment by shared pointer,
// so it stays valid for as long as the form is open.
void AddressBook::addIdDialog() {
  if (env_->ab().isCurrentAbFull()) return;
  std::shared_ptr<PeerEnv> env = env_;
  (void)env->dialogs->show<bool>([env](const DialogContext<bool>& ctx) -> QWidget* {
    AbModel& ab = env->ab();
    const bool personal = ab.current()->isPersonal();
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    DialogTextFieldSpec spec;
    auto* id = new DialogTextField(spec);
    id->setObjectName(QStringLiteral("addIdField"));
    auto* idEdit = id->edit();
    // Grouped as it is typed.
    QObject::connect(idEdit, &QLineEdit::textEdited, idEdit, [idEdit](const QString& t) {
      const QString f = formatID(t);
      if (f != t) idEdit->setText(f);
    });
    col->addWidget(labelled(env->tr(QStringLiteral("ID")), id, true));
    auto* alias = new QLineEdit;
    alias->setObjectName(QStringLiteral("addIdAlias"));
    col->addWidget(labelled(env->tr(QStringLiteral("Alias")), alias));
    // Stays null for the personal book, which gets no password field; submit tests it and then
    // passes an empty password.
    PasswordWidget* password = nullptr;
    if (!personal) {
      password = new PasswordWidget(env->translate, false, nullptr, QString(), QString());
      password->setObjectName(QStringLiteral("addIdPassword"));
      col->addWidget(labelled(env->tr(QStringLiteral("Password")), password));
    }
    auto* note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("addIdNote"));
    note->setFixedHeight(60);
    // setPlainText() fires textChanged again, but the second pass ends at once: a note of 305
    // characters is cut to 300, which is no longer over the limit.
    QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
      if (note->toPlainText().size() > 300) note->setPlainText(note->toPlainText().left(300));
    });
    col->addWidget(labelled(env->tr(QStringLiteral("Note")), note));
    // The selection belongs to `content`, so it lives as long as the form; the chips toggle it and
    // submit reads it.
    auto* selected = new ObsList<QString>({}, content);
    if (!ab.currentAbTags().isEmpty()) {
      col->addWidget(plainLabel(env->tr(QStringLiteral("Tags"))));
      auto* chips = new QWidget;
      auto* cl = new QHBoxLayout(chips);
      cl->setContentsMargins(0, 0, 0, 0);
      cl->setSpacing(0);
      for (const QString& tag : ab.currentAbTags())
        cl->addWidget(new AddressBookTag(tag, *selected, [selected, tag] { toggleTag(*selected, tag); }, false,
                                         [env](const QString& t) { return env->ab().getCurrentAbTagColor(t); },
                                         env->translate));
      cl->addStretch(1);
      col->addWidget(chips);
    }
    if (!personal) {
      auto* tip = new QWidget;
      auto* tl = new QHBoxLayout(tip);
      tl->setContentsMargins(0, 0, 0, 0);
      auto* icon = plainLabel();
      icon->setPixmap(assetPixmap(QStringLiteral("assets/info.svg"), 16, QColor(0xFF, 0xC1, 0x07)));
      tl->addWidget(icon, 0, Qt::AlignTop);
      auto* text = textLabel(env->tr(QStringLiteral("share_warning_tip")), 12);
      text->setWordWrap(true);
      tl->addWidget(text, 1);
      col->addWidget(tip);
    }
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    bar->hide();
    col->addWidget(bar);
    auto close = ctx.close;
    // submit is copied into both the OK button and onSubmit. The shared flag makes the copies see
    // the same state, so a click followed by Enter sends one request.
    auto busy = std::make_shared<bool>(false);
    auto submit = [env, close, id, alias, password, note, selected, bar, busy] {
      if (*busy) return;
      *busy = true;
      bar->show();
      id->setErrorText(std::nullopt);
      const QString peerId = trimID(id->text());
      // An empty ID closes the dialog as if confirmed, with nothing added.
      if (peerId.isEmpty()) return close(true);
      // Puts the form back into an editable state: the flag is released, the bar hidden, and the
      // message shown at the ID field. The dialog is laid out anew because the error text changes
      // the field's height.
      const auto fail = [id, bar, busy](const QString& text) {
        *busy = false;
        bar->hide();
        id->setErrorText(text);
        relayoutDialogOf(id);
      };
      // Checked on the trimmed ID before anything is sent, so a duplicate in the current book is
      // reported without a request.
      if (env->ab().idContainByCurrent(peerId)) return fail(env->tr(QStringLiteral("ID already exists")));
      env->ab()
          .addIdToCurrent(peerId, alias->text().trimmed(), password ? password->edit()->text() : QString(),
                          selected->items(), note->toPlainText())
          .then([close, fail](const Future<std::optional<QString>>& f) {
            // There are three outcomes: a value holding no text is success and closes the dialog,
            // a value with text is an error message to show, and a failed future shows its own
            // error text.
            if (f.hasValue() && !f.get()) return close(true);
            fail(f.hasValue() ? *f.get() : QString::fromStdString(f.errorText()));
          });
    };
    AlertSpec a;
    auto* title = textLabel(env->tr(QStringLiteral("Add ID")), 19);
    a.title = title;
    a.content = content;
    a.contentMaxWidth = 500;
    a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, env->translate, true),
                 dialogButton(QStringLiteral("OK"), submit, env->translate)};
    a.actions.last()->setObjectName(QStringLiteral("okButton"));
    a.onSubmit = submit;
    a.onCancel = [close] { close(std::nullopt); };
    idEdit->setFocus();
    return new CustomAlertDialog(a);
  });
}

// Takes several tags at once, divided by splitTags(), and adds them to the current book in one
// call.
void AddressBook::addTagDialog() {
  std::shared_ptr<PeerEnv> env = env_;
  (void)env->dialogs->show<bool>([env](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto* hint = textLabel(env->tr(QStringLiteral("whitelist_sep")), 13);
    hint->setWordWrap(true);
    col->addWidget(hint);
    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("addTagField"));
    field->setFixedHeight(80);
    col->addWidget(field);
    auto* error = textLabel(QString(), 12);
    error->setStyleSheet(QStringLiteral("color: #F95151;"));
    error->hide();
    col->addWidget(error);
    auto close = ctx.close;
    auto submit = [env, close, field] {
      const QString text = field->toPlainText().trimmed();
      if (text.isEmpty()) return close(true);
      const QStringList tags = splitTags(text);
      // The untagged entry's name is reserved both in its raw form and as translated, since either
      // would be confused with the built-in chip. The check comes before addTags(), so one
      // reserved name holds back the whole input; the dialog stays open with the text intact.
      const QString translated = env->tr(kUntaggedTag);
      for (const QString& reserved : {kUntaggedTag, translated}) {
        if (tags.contains(reserved)) {
          env->showToast(QStringLiteral("Tag name cannot be \"") + reserved + QStringLiteral("\""), true);
          return;
        }
      }
      // The dialog closes without waiting for the result; the new chips appear when the book's
      // `tags` observable changes.
      startLogged("addTags", env->ab().addTags(tags));
      close(true);
    };
    AlertSpec a;
    a.title = textLabel(env->tr(QStringLiteral("Add Tag")), 19);
    a.content = content;
    a.contentMaxWidth = 500;
    a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, env->translate, true),
                 dialogButton(QStringLiteral("OK"), submit, env->translate)};
    a.actions.last()->setObjectName(QStringLiteral("okButton"));
    // Unlike the Add ID dialog, no onSubmit is set here: Enter starts a new line in the multi-line
    // field, and the OK button submits.
    a.onCancel = [close] { close(std::nullopt); };
    field->setFocus();
    return new CustomAlertDialog(a);
  });
}

}  // namespace kestrune
