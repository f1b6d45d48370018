/*
 * Builds the settings page from a list of tab keys that follows from the core's flags. A key, its
 * widget in the stack and its entry in pages_ share one index, and much of the code relies on
 * that. A click or a jump from elsewhere goes through the controller, whose pageChanged signal
 * marks the tab and then makes or rebuilds its page. Separately, a one-second poll and the number
 * of video connections decide whether a mask covers everything. The registry holds the tab list
 * and the open page's controller and selected tab, for code that has no pointer to the page.
 */
#include "settings/desktop_setting_page.h"

#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/laid_text.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "settings/option_controls.h"

// The tab and row icons are compiled into the library.
static void initSettingsAssets() { Q_INIT_RESOURCE(settings_assets); }

namespace kestrune {

// Q_INIT_RESOURCE does not work inside a namespace, so this forwards to the helper at file level.
void ensureSettingsAssets() { initSettingsAssets(); }

namespace {

const QColor kAccent{0xFF0071FF};

struct TabInfo {
  SettingsTabKey key;
  const char* name;
  const char* icon;
};

constexpr TabInfo kTabs[] = {
    {SettingsTabKey::general, "general", "settings_general"},
    {SettingsTabKey::safety, "safety", "settings_safety"},
    {SettingsTabKey::network, "network", "settings_network"},
    {SettingsTabKey::display, "display", "settings_display"},
    {SettingsTabKey::plugin, "plugin", "settings_plugin"},
    {SettingsTabKey::account, "account", "settings_account"},
    {SettingsTabKey::printer, "printer", "settings_printer"},
    {SettingsTabKey::about, "about", "settings_about"},
};

// Indexes by the enum's number, with no search or range check. The rows of kTabs must therefore
// stand in the enum's order, and a new key needs its row at the same place.
const TabInfo& info(SettingsTabKey key) { return kTabs[int(key)]; }

// The icon in a colour: the filled variant for the selected tab, the outlined one otherwise.
QPixmap tabIcon(SettingsTabKey key, bool selected, const QColor& color, qreal dpr) {
  const QString path = QStringLiteral(":/assets/%1%2.svg").arg(info(key).icon, selected ? "_filled" : "");
  QSvgRenderer r(path);
  // The pixmap is sized in device pixels while the drawing below uses 20 by 20 logical ones. At a
  // ratio of 1.5 it has 30 by 30 pixels, so the icon stays sharp.
  QPixmap pm(QSize(20, 20) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    r.render(&p, QRectF(0, 0, 20, 20));
    // SourceIn keeps the alpha of the icon just drawn and replaces its colour, so one SVG serves
    // every text colour. The inner block ends the painter before the pixmap is returned.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, 20, 20), color);
  }
  return pm;
}

// One 42-high row of the tab list.
class TabRow : public QWidget {
 public:
  // A change of selection or theme only asks for a repaint; paintEvent reads the current values
  // itself. The label is translated once, here.
  TabRow(AppInstance& app, SettingsTabKey key, Obs<SettingsTabKey>& selected, std::function<void()> onClick)
      : key_(key), selected_(selected), onClick_(std::move(onClick)) {
    setObjectName(QStringLiteral("tab:") + info(key).name);
    setFixedHeight(42);
    setCursor(Qt::PointingHandCursor);
    label_ = translate(app, settingsTabLabel(key));
    bind(selected, this, [this] { update(); });
    followThemeColors(this, [this] { update(); });
  }
  const QString& text() const { return label_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release and only inside the row, so pressing and then dragging off cancels the
    // click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onClick_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool sel = selected_.get() == key_;
    const ThemeValues v = ThemeController::values(this);
    const QColor text = sel ? kAccent : (v.text.isValid() ? v.text : palette().color(QPalette::WindowText));
    if (sel) p.fillRect(QRect(0, 0, 4, height()), kAccent);
    // In the 42-high row the icon starts at y 11 and covers x 20 to 40. The text starts at 52 and
    // stops 4 before the right edge, so a row 200 wide leaves it 144.
    p.drawPixmap(20, (height() - 20) / 2, tabIcon(key_, sel, text, devicePixelRatioF()));
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(text);
    drawTextLine(p, QRect(52, 0, width() - 56, height()), label_);
  }

 private:
  SettingsTabKey key_;
  Obs<SettingsTabKey>& selected_;
  std::function<void()> onClick_;
  QString label_;
};

// Turns a std::exception from one core call into the fallback, so a failing query costs one flag
// and not the whole tab list.
template <class F>
auto guardedSync(F&& fn, decltype(fn()) fallback) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("settings: a core call failed: ") + e.what();
    return fallback;
  }
}

}  // namespace

QString tabName(SettingsTabKey key) { return QString::fromLatin1(info(key).name); }
QString toString(SettingsTabKey key) { return QStringLiteral("SettingsTabKey.") + tabName(key); }

// The whole name must match, including case: "display" gives its key, "Display" gives none.
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name) {
  for (const auto& t : kTabs)
    if (name == QLatin1String(t.name)) return t.key;
  return std::nullopt;
}

// The order of the appends is the order of the rows and of the stack. General comes first in every
// list, so the list is never empty. With only incomingOnly set the result is general, safety,
// network, account, about; with only disableSettings set it is general, display, account, about.
QList<SettingsTabKey> computeTabKeys(const SettingsTabFlags& f) {
  QList<SettingsTabKey> keys{SettingsTabKey::general};
  if (!f.outgoingOnly && !f.disableSettings && !f.hideSecurity) keys.append(SettingsTabKey::safety);
  if (!f.disableSettings && !f.hideNetwork) keys.append(SettingsTabKey::network);
  if (!f.incomingOnly) keys.append(SettingsTabKey::display);
  if (!f.incomingOnly && f.pluginFeature) keys.append(SettingsTabKey::plugin);
  if (!f.disableAccount) keys.append(SettingsTabKey::account);
  keys.append(SettingsTabKey::about);
  return keys;
}

// Without a bound bridge, or when a call fails, a flag stays false: that restriction does not
// apply, and for pluginFeature the tab is left out. The two hide options count only when they are
// exactly "Y".
SettingsTabFlags settingsTabFlags(AppInstance& app) {
  SettingsTabFlags f;
  if (!app.platformFFI().isBound()) return f;
  KestruneImpl& b = app.platformFFI().bind();
  f.outgoingOnly = guardedSync([&] { return b.isOutgoingOnly(); }, false);
  f.incomingOnly = guardedSync([&] { return b.isIncomingOnly(); }, false);
  f.disableSettings = guardedSync([&] { return b.isDisableSettings(); }, false);
  f.hideSecurity = guardedSync([&] { return b.mainGetBuildinOption("hide-security-settings"); }, QString()) == "Y";
  f.hideNetwork = guardedSync([&] { return b.mainGetBuildinOption("hide-network-settings"); }, QString()) == "Y";
  f.disableAccount = guardedSync([&] { return b.isDisableAccount(); }, false);
  f.pluginFeature = guardedSync([&] { return b.pluginFeatureIsEnabled(); }, false);
  return f;
}

// A repeated jump to the shown index emits nothing, so the page is not rebuilt for it. The stack
// moves before the signal, so handlers already see the new index in page().
void SettingsPageController::jumpToPage(int index) {
  if (!stack_ || index < 0 || index >= stack_->count() || index == stack_->currentIndex()) return;
  stack_->setCurrentIndex(index);
  emit pageChanged(index);
}

// The first call fixes the list, and flags that change later are not seen. The registry keeps the
// list alive, so the returned reference is good as long as that entry stays.
const QList<SettingsTabKey>& DesktopSettingPage::tabKeys(AppInstance& app) {
  using Keys = QList<SettingsTabKey>;
  auto keys = app.registry().tryFind<Keys>(QStringLiteral("settingsTabKeys"));
  if (!keys) keys = app.registry().put<Keys>(QStringLiteral("settingsTabKeys"),
                                             std::make_shared<Keys>(computeTabKeys(settingsTabFlags(app))), true);
  return *keys;
}

void DesktopSettingPage::switch2page(AppInstance& app, SettingsTabKey key) {
  try {
    // The namespace is needed: a plain switch2page would find this member and not the free
    // function.
    kestrune::switch2page(app.registry(), key);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("switch2page failed: ") + e.what();
  }
}

// An open page: the main window selects its Settings tab, then the page moves to the key.
static bool switchOpenPage(AppInstance& app, SettingsTabKey key) {
  // Returns false only when no page is open. A hidden tab gives true although nothing moves, so
  // the request counts as settled.
  Registry& r = app.registry();
  auto controller = r.tryFind<SettingsPageController>(QString::fromLatin1(kSettingPageControllerTag));
  if (!controller) return false;
  const int index = DesktopSettingPage::tabKeys(app).indexOf(key);
  if (index < 0) return true;
  if (auto tab = r.tryFind<MainSettingsTab>(); tab && tab->onAddSetting) tab->onAddSetting(key);
  // The tab is set here too, because jumpToPage() emits nothing when the stack already stands at
  // that index.
  if (auto selected = r.tryFind<Obs<SettingsTabKey>>(QString::fromLatin1(kSettingPageTabKeyTag))) selected->set(key);
  controller->jumpToPage(index);
  return true;
}

void installSettingsPages(AppInstance& app) {
  AppInstance* a = &app;
  // The three functions keep a plain pointer to the app, so they must not be called after it is
  // gone.
  auto pages = std::make_shared<SettingsPages>();
  pages->tabKeys = [a] { return DesktopSettingPage::tabKeys(*a); };
  pages->makePage = [a](SettingsTabKey initial, QWidget* parent) -> QWidget* {
    return new DesktopSettingPage(*a, initial, parent);
  };
  pages->switchOpenPage = [a](SettingsTabKey key) { return switchOpenPage(*a, key); };
  app.registry().put<SettingsPages>(pages, true);
}

// The order of the steps matters: the rows made by buildTabList() bind to selectedTab_, so it must
// exist first, and the controller needs the stack. The first page is shown by calling showPage()
// directly, since the controller has not moved and emits nothing.
DesktopSettingPage::DesktopSettingPage(AppInstance& app, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), app_(app), keys_(tabKeys(app)) {
  setObjectName(QStringLiteral("DesktopSettingPage"));
  followThemeColors(this, [this] { update(); });
  ensureSettingsAssets();
  int index = keys_.indexOf(initialPage);
  // A tab that is not in the list falls back to the first one, which computeTabKeys() makes
  // general.
  if (index < 0) index = 0;
  selectedTab_ = std::make_shared<Obs<SettingsTabKey>>(keys_.at(index));

  auto* content = new QWidget();
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildTabList());
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  divider->setObjectName(QStringLiteral("settingsDivider"));
  row->addWidget(divider);
  stack_ = new QStackedWidget();
  stack_->setObjectName(QStringLiteral("settingsPages"));
  // An empty widget stands in for each tab, so the stack's indexes match the keys from the start.
  // A null in pages_ marks a page not made yet.
  for (int i = 0; i < keys_.size(); ++i) {
    stack_->addWidget(new QWidget());
    pages_.append(nullptr);
  }
  row->addWidget(stack_, 1);
  controller_ = std::make_shared<SettingsPageController>(stack_);

  // The whole page: blocked (without a mask) while the pointer may be the remote
  // controller's, and dimmed while blockable with a video connection in.
  auto* whole = new QWidget(this);
  auto* grid = new QGridLayout(whole);
  grid->setContentsMargins(0, 0, 0, 0);
  AppInstance* a = &app;
  grid->addWidget(buildRemoteBlock(app, block_, content, false, [a] { return canBeBlocked(*a); }), 0, 0);
  mask_ = new QWidget(whole);
  mask_->setObjectName(QStringLiteral("settingsBlockMask"));
  mask_->setAutoFillBackground(true);
  QPalette pal = mask_->palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 0, 128));
  mask_->setPalette(pal);
  // The mask shares the grid cell with the content and is added after it, so it lies on top. Its
  // black with alpha 128 darkens the page by about half.
  grid->addWidget(mask_, 0, 0);
  preventMouseKeyBuilder(wholeBlock_, content);
  bind(wholeBlock_, mask_, [this] { mask_->setVisible(wholeBlock_.get()); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(whole);

  app.registry().put<Obs<SettingsTabKey>>(QString::fromLatin1(kSettingPageTabKeyTag), selectedTab_);
  app.registry().put<SettingsPageController>(QString::fromLatin1(kSettingPageControllerTag), controller_);
  connect(controller_.get(), &SettingsPageController::pageChanged, this, [this](int i) {
    if (i >= 0 && i < keys_.size()) selectedTab_->set(keys_.at(i));
    showPage(i);
  });
  showPage(index);
  stack_->setCurrentIndex(index);

  connect(&app.stateGlobal().videoConnCount, &ObservableBase::changed, this, [this] { updateWholeBlock(); });
  connect(&canBeBlocked_, &ObservableBase::changed, this, [this] { updateWholeBlock(); });
  // Whether the page can be blocked is asked again every second, while the connection count
  // reports its own changes. Both lead to updateWholeBlock().
  refresh_.setInterval(1000);
  connect(&refresh_, &QTimer::timeout, this, [this] { refreshCanBeBlocked(); });
  refresh_.start();
  refreshCanBeBlocked();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) checkMouseOrigin();
  });
}

DesktopSettingPage::~DesktopSettingPage() {
  // Only what this page registered goes (a newer page may have taken the tags).
  Registry& r = app_.registry();
  if (r.tryFind<SettingsPageController>(QString::fromLatin1(kSettingPageControllerTag)) == controller_)
    r.remove<SettingsPageController>(QString::fromLatin1(kSettingPageControllerTag));
  if (r.tryFind<Obs<SettingsTabKey>>(QString::fromLatin1(kSettingPageTabKeyTag)) == selectedTab_)
    r.remove<Obs<SettingsTabKey>>(QString::fromLatin1(kSettingPageTabKeyTag));
  refresh_.stop();
}

// The title is outside the scroll area and stays in place while the rows scroll. The rows'
// callback needs controller_, which the constructor makes only after this call; that works because
// a click alone reaches it.
QWidget* DesktopSettingPage::buildTabList() {
  auto* col = new QWidget();
  col->setObjectName(QStringLiteral("settingsTabList"));
  col->setFixedWidth(200);
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(0, 16, 0, 0);
  v->setSpacing(0);
  auto* title = plainLabel(translate(app_, QStringLiteral("Settings")));
  title->setObjectName(QStringLiteral("settingsTitle"));
  QFont f = title->font();
  f.setPixelSize(20);
  title->setFont(f);
  title->setStyleSheet(QStringLiteral("color: #0071FF;"));
  title->setContentsMargins(20, 0, 0, 12);
  v->addWidget(title);
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget();
  settings::fillWithScaffold(scroll->viewport());
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  for (SettingsTabKey key : keys_) lv->addWidget(new TabRow(app_, key, *selectedTab_, [this, key] { selectTab(key); }));
  lv->addStretch(1);
  scroll->setWidget(list);
  v->addWidget(scroll, 1);
  return col;
}

// A click on the selected tab does not rebuild its page. For another tab the jump already sets the
// key through pageChanged; the last line also covers a stack that stood at that index before.
void DesktopSettingPage::selectTab(SettingsTabKey key) {
  if (key != selectedTab_->get()) {
    const int index = keys_.indexOf(key);
    if (index < 0) return;
    controller_->jumpToPage(index);
  }
  selectedTab_->set(key);
}

// Makes the page at its first view and has it read its values again at later ones. It moves the
// stack directly and not through the controller, so pageChanged does not fire and call it again.
void DesktopSettingPage::showPage(int index) {
  if (index < 0 || index >= keys_.size()) return;
  if (!pages_[index]) {
    SettingsTabPage* page = makeSettingsTabPage(app_, keys_[index], nullptr);
    // Fetched before the insert, which pushes the placeholder to index + 1. removeWidget() only
    // takes it out of the stack, so it is deleted as well. The count is then as before, and the
    // later tabs keep their indexes.
    QWidget* placeholder = stack_->widget(index);
    // Inserting before the current page moves the stack's index: it is set again after.
    stack_->insertWidget(index, page);
    stack_->removeWidget(placeholder);
    delete placeholder;
    pages_[index] = page;
    stack_->setCurrentIndex(index);
    return;  // built with fresh values
  }
  pages_[index]->rebuild();
}

void DesktopSettingPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeValues v = ThemeController::values(this);
  QColor bg = v.scaffold.isValid() ? v.scaffold : palette().color(QPalette::Window);
  // A theme colour may carry some transparency, so the alpha is forced to full.
  bg.setAlpha(255);
  p.fillRect(rect(), bg);
}

SettingsTabPage* DesktopSettingPage::pageOf(SettingsTabKey key) const {
  const int index = keys_.indexOf(key);
  return index < 0 ? nullptr : pages_[index].data();
}

// A failed answer and a call that throws at once both leave the last known value, so one bad poll
// neither raises nor drops the mask.
void DesktopSettingPage::refreshCanBeBlocked() {
  if (!app_.platformFFI().isBound()) return;
  QPointer<DesktopSettingPage> self(this);
  try {
    canBeBlocked(app_).then(this, [self](const Future<bool>& f) {
      if (f.hasValue()) self->canBeBlocked_.set(f.get());
    });
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("canBeBlocked failed: ") + e.what();
  }
}

// Both must hold: with canBeBlocked_ true and no video connection the result is false and the page
// stays uncovered.
void DesktopSettingPage::updateWholeBlock() {
  wholeBlock_.set(canBeBlocked_.get() && app_.stateGlobal().videoConnCount.get() > 0);
}

void DesktopSettingPage::checkMouseOrigin() {
  // Without a bound bridge there is no core to ask, so the check is left out.
  if (!app_.platformFFI().isBound()) return;
  AppInstance* a = &app_;
  try {
    (void)shouldBeBlocked(app_, block_, [a] { return canBeBlocked(*a); });
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("shouldBeBlocked failed: ") + e.what();
  }
}

}  // namespace kestrune
