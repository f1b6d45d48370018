// The Plugin tab: a card per plugin with its install and enable buttons and, while it is
// installed and enabled, the controls it describes for the settings.
#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "instance/app_instance.h"
#include "instance/global_models.h"
#include "instance/platform_ffi.h"
#include "settings/plugin_views.h"
#include "settings/settings_pages.h"
#include "windows/instance_windows.h"
#include "windows/window_helpers.h"

namespace kestrune::settings {

namespace {

// Draws the plugins the manager lists and passes the user's clicks on to the core. The page builds
// one PluginCard for each plugin, and a card whose plugin is installed and enabled holds a
// PluginItem with the controls that plugin describes. Clicks do not change the drawn state
// themselves: they send a request, and the observed models announce changes that make the page,
// card or item draw itself again from scratch. All of them share the one PluginUi of the global
// models; while there are no global models, the page draws no cards.
plugin::PluginUi* pluginsOf(AppInstance& app) { return app.globalModels ? &app.globalModels->plugins : nullptr; }

}  // namespace

// The item shares ownership of its model but holds the PluginUi by reference, so that one must
// outlive it. The id, peer and location together address the options and the messages sent for
// them.
PluginItem::PluginItem(AppInstance& app, plugin::PluginUi& plugins, QString id, QString peer, QString location,
                       std::shared_ptr<plugin::PluginModel> model, QWidget* parent)
    : QWidget(parent),
      app_(app),
      plugins_(plugins),
      id_(std::move(id)),
      peer_(std::move(peer)),
      location_(std::move(location)),
      model_(std::move(model)) {
  setObjectName(QStringLiteral("pluginItem:") + id_);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  connect(model_.get(), &ObservableBase::changed, this, [this] { redraw(); });
  redraw();
}

// Throws away every control and makes new ones from the model's list. It runs again on each change
// of the model or of a watched option, so nothing kept in the old widgets survives.
void PluginItem::redraw() {
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // Deleted later, not at once: a redraw can be set off from within a signal of one of these
    // widgets, which must still exist when its handler returns.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const plugin::UiType& ui : model_->uiList()) {
    const plugin::ControlUse use{location_, id_, peer_, ui.key, QString()};
    plugin::PluginUi* p = &plugins_;
    if (ui.kind == plugin::UiType::Kind::Button) {
      // The plugin's own label, as given.
      auto* b = new QPushButton(ui.text);
      b->setObjectName(QStringLiteral("pluginButton:") + ui.key);
      b->setProperty("krButton", "outline");
      b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      // The lambda holds its own copy of the use, since the loop's variable is gone by the time of
      // the click.
      connect(b, &QPushButton::clicked, b, [p, use](bool) { (void)p->sendUse(use); });
      layout()->addWidget(b);
      continue;
    }
    plugin::OptionModel& option = plugins_.getOptionModel(location_, id_, peer_, ui.key);
    // Drawn again when the core sends the option's value.
    if (!watched_.contains(&option)) {
      // Each option is connected once per item. Without the set every redraw would connect again,
      // and as each connection redraws, their number would double with every change: 1, 2, 4, 8.
      watched_.insert(&option);
      connect(&option, &ObservableBase::changed, this, [this] { redraw(); });
    }
    const std::optional<QString> value = plugins_.optionValue(location_, id_, peer_, ui.key);
    // An option without a value gets no row yet. It is already watched at this point, so the
    // value's arrival draws the row.
    if (!value) continue;
    const bool on = plugin::isTrue(*value);
    auto* row = new ClickableRow();
    row->setObjectName(QStringLiteral("pluginCheckbox:") + ui.key);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(6);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("pluginBox:") + ui.key);
    box->setChecked(on);
    h->addWidget(box);
    h->addWidget(rowLabel(trKey(app_, ui.text), kRowText, true, row), 1);
    row->setCursor(Qt::PointingHandCursor);
    // The box shows what the plugin answers, not the click.
    auto send = [p, use, on] {
      plugin::ControlUse u = use;
      // Asks for the opposite of the value drawn: a checked box sends "0", an unchecked one "1".
      // The value is fixed when the row is made, so two clicks before a redraw send the same
      // request twice.
      u.value = on ? QStringLiteral("0") : QStringLiteral("1");
      (void)p->sendUse(u);
    };
    connect(box, &QCheckBox::clicked, row, [box, on, send](bool) {
      // Qt has already flipped the box when clicked arrives, so the drawn state is put back before
      // sending. setChecked does not emit clicked, so this cannot call itself.
      box->setChecked(on);
      send();
    });
    // A click on the row outside the box leaves the box as it was, so here sending is enough.
    row->setOnClick(send);
    layout()->addWidget(row);
  }
}

PluginCard::PluginCard(AppInstance& app, plugin::PluginUi& plugins, std::shared_ptr<plugin::PluginInfo> info,
                       QWidget* parent)
    : QWidget(parent), app_(app), plugins_(plugins), info_(std::move(info)) {
  setObjectName(QStringLiteral("pluginCard:") + info_->meta.id);
  setMaximumWidth(kCardMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  connect(info_.get(), &ObservableBase::changed, this, [this] { redraw(); });
  // A change in the plugins' locations also redraws the card, since the option section is filled
  // from the model found there.
  connect(&plugins_.locationsChanged, &ObservableBase::changed, this, [this] { redraw(); });
  redraw();
}

// Builds the whole card anew from the plugin's info and the core's enabled flag. Only expanded_
// carries over from the previous drawing.
void PluginCard::redraw() {
  while (QLayoutItem* item = layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const QString id = info_->meta.id;
  bool enabled = false;
  try {
    // If the core throws, the flag stays false: an installed plugin then offers Enable and shows
    // no options.
    enabled = app_.platformFFI().bind().pluginIsEnabled(id);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("plugin_is_enabled failed: ") + e.what();
  }
  auto* card = new SettingCard(app_, QString());
  card->layout()->setContentsMargins(16, 12, 16, 14);
  auto* header = new QWidget();
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  auto* name = rowLabel(info_->meta.name, 20);
  name->setObjectName(QStringLiteral("pluginName"));
  name->setWordWrap(false);
  auto* version = rowLabel(info_->meta.version, 12);
  version->setObjectName(QStringLiteral("pluginVersion"));
  version->setWordWrap(false);
  h->addWidget(name);
  h->addWidget(version, 0, Qt::AlignBottom);
  h->addStretch(1);
  AppInstance* a = &app_;
  plugin::PluginUi* p = &plugins_;
  // Captures the instance and the id, not the card, so the action does not depend on the card that
  // made it. The flag is true for install and update, false for uninstall.
  auto install = [a, id](bool b) {
    try {
      (void)a->platformFFI().bind().pluginInstall(id, b);
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("plugin_install failed: ") + e.what();
    }
  };
  if (!info_->installed()) {
    h->addWidget(settingButton(app_, QStringLiteral("Install"), [install] { install(true); }));
  } else {
    // The core takes an install over an installed plugin as its update to the offered version.
    if (info_->needUpdate()) h->addWidget(settingButton(app_, QStringLiteral("Update"), [install] { install(true); }));
    h->addWidget(settingButton(app_, QStringLiteral("Uninstall"), [install] { install(false); }));
    QPointer<PluginCard> self(this);
    // The flag captured is the one the button was labelled from, so Disable on an enabled plugin
    // calls pluginEnable(id, false).
    h->addWidget(settingButton(app_, enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"), [a, p, id, enabled, self] {
      // Its controls go from every location of every window before the core answers.
      if (enabled) {
        p->clearPlugin(id);
        invokeAllSubWindows(windowManagerOf(*a), QString::fromLatin1(kClearPluginMethod), id);
      }
      try {
        a->platformFFI().bind().pluginEnable(id, !enabled);
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("plugin_enable failed: ") + e.what();
      }
      // The redraw waits for the event loop because it discards the very button whose click is
      // being handled. The guard covers a card that went away during the calls above, and the
      // timer's context object drops the redraw if the card goes before it fires.
      if (self) QTimer::singleShot(0, self.data(), [self] { self->redraw(); });
    }));
  }
  card->add(header);
  auto* author = rowLabel(info_->meta.author, kRowText);
  author->setObjectName(QStringLiteral("pluginAuthor"));
  card->add(author);
  auto* description = rowLabel(info_->meta.description, kRowText);
  description->setObjectName(QStringLiteral("pluginDescription"));
  card->add(description);
  if (info_->installed() && enabled) {
    auto* toggle = new QToolButton();
    toggle->setObjectName(QStringLiteral("pluginOptions"));
    toggle->setText(QStringLiteral("Options"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
    toggle->setAutoRaise(true);
    toggle->setCheckable(true);
    toggle->setChecked(expanded_);
    card->add(toggle);
    auto* section = new QWidget();
    section->setObjectName(QStringLiteral("pluginOptionsSection"));
    auto* sv = new QVBoxLayout(section);
    sv->setContentsMargins(20, 0, 0, 0);
    // Without a model for this plugin the section stays empty under its toggle. The peer is left
    // empty for the settings location.
    if (auto model = plugins_.getPluginModel(id))
      sv->addWidget(new PluginItem(app_, plugins_, id, QString(), QString::fromLatin1(plugin::kLocationSettings), model));
    section->setVisible(expanded_);
    card->add(section);
    QPointer<PluginCard> self(this);
    connect(toggle, &QToolButton::toggled, section, [self, toggle, section](bool on) {
      // Remembered in the card, as the toggle and section are replaced by the next redraw, which
      // opens the new section again if this one was open.
      if (self) self->expanded_ = on;
      toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
      section->setVisible(on);
    });
  }
  layout()->addWidget(card);
}

PluginPage::PluginPage(AppInstance& app, QWidget* parent) : ScrolledTabPage(app, parent) {
  if (plugin::PluginUi* p = pluginsOf(app)) connect(&p->manager, &ObservableBase::changed, this, [this] { showCards(); });
}

// Asks the core to reload the list, then draws what the manager already holds without waiting for
// news. A later change of the manager draws the cards again, and a failed reload still leaves the
// known plugins on show.
void PluginPage::rebuild() {
  try {
    (void)bridge().pluginListReload();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("plugin_list_reload failed: ") + e.what();
  }
  showCards();
}

// The rebuild here replaces the base's cycle and does not call build, so the two do not loop.
void PluginPage::build() { rebuild(); }

void PluginPage::showCards() {
  plugin::PluginUi* p = pluginsOf(app_);
  // Leaves before clearing, so without the global models the column stays as it was.
  if (!p) return;
  clear();
  for (const auto& info : p->manager.plugins()) addCard(new PluginCard(app_, *p, info));
  finish();
}

}  // namespace kestrune::settings
