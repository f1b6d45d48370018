/*
 * Builds the Home tab: a left pane with this computer's ID, one-time password, help cards and
 * plugin entries, and beside it, unless the build is incoming-only, the connection page. A task
 * polled once a second fetches the ID, the core's error text, the stop flag and awaited
 * permissions, and rebuilds the cards when one of these calls for it. The server model feeds the
 * ID and password fields through bindings. The stop flag is shared through the registry, so it
 * must be there before the pane is built. In an incoming-only build a change of the cards or the
 * status line also refits the window to the left column's height.
 */
#include "home/desktop_home_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "common/desktop_controls.h"
#include "common/plugin_ui_manager.h"
#include "common/setting_controls.h"
#include "common/settings_pages.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "home/connection_page.h"
#include "home/online_status_widget.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "models/ffi.h"
#include "platform/periodic.h"
#include "runtime/registry.h"
#include "windows/instance_windows.h"
#include "windows/main_window_handler.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"

namespace kestrune {

namespace {

// Names the shared flag in the registry, both when the page puts it there and when it takes it
// out. The option that poll reads has the same text.
const QString kStopServiceTag = QStringLiteral("stop-service");

QLabel* label(const QString& text, int pixelSize, bool bold, QWidget* parent, const char* name = nullptr) {
  auto* l = plainLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// Focus comes by click and not by Tab, so the text can be selected with the mouse while keyboard
// users pass over the field.
QLineEdit* readOnlyField(int pixelSize, const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setFrame(false);
  e->setFocusPolicy(Qt::ClickFocus);
  QFont f = e->font();
  f.setPixelSize(pixelSize);
  e->setFont(f);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  return e;
}

QToolButton* iconButton(const QString& glyph, const QString& tooltip, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(glyph);
  b->setToolTip(plainToolTip(tooltip));
  b->setAutoRaise(true);
  b->setFixedSize(24, 24);
  b->setCursor(Qt::PointingHandCursor);
  QFont f = b->font();
  f.setPixelSize(15);
  b->setFont(f);
  return b;
}

// Runs fn and gives back the fallback if it throws. The fallback is worked out before fn runs and
// must convert to fn's own return type. For a call that returns a Future this covers just the call
// itself: an error that the Future carries later is not caught here.
template <class F>
auto guardedCall(const char* what, F&& fn, decltype(fn()) fallback) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    return fallback;
  }
}

}  // namespace

DesktopHomePage::DesktopHomePage(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("DesktopHomePage"));
  // The kind and the server model are set before buildLeftPane, which reads both. Without a
  // session object server_ is not set from it, and the boards then get no bindings.
  kind_ = BuildKind::of(app);
  if (app.globalFFI) server_ = app.globalFFI->serverModel;
  // The status line finds the stop flag here.
  app.registry().put<Obs<bool>>(kStopServiceTag, stopService_);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildLeftPane());
  // An incoming-only build ends after the left pane: no dividing line and no connection page, and
  // the status line moves into the left column.
  if (!kind_.incomingOnly) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    row->addWidget(line);
    connection_ = new ConnectionPage(app, this);
    row->addWidget(connection_, 1);
  }
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(row, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The whole page is blocked while a remote controller moves the mouse.
  AppInstance* a = &app;
  layout->addWidget(buildRemoteBlock(app, blockHome_, inner, true, [a] { return canBeBlocked(*a); }));

  // The main window answers the other windows from here on.
  KestruneMultiWindowManager& windows = windowManagerOf(app);
  if (auto hooks = app.registry().wired<MainWindowHooks>(QStringLiteral("MainWindowHooks")))
    installMainWindowHandler(windows, *hooks);
  else
    installMainWindowHandler(windows);

  QPointer<DesktopHomePage> self(this);
  pollTimer_ = periodicImmediate(
      std::chrono::milliseconds(1000),
      [self]() -> Future<void> {
        // A tick that comes after the page is gone gets a finished future instead of touching the
        // page.
        if (!self) return Future<void>::ready();
        return self->poll();
      },
      this);
  // Whether the page is to be blocked is asked again when the application becomes active, as the
  // answer may have changed while it was in the background.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState s) {
    if (self && s == Qt::ApplicationActive) (void)shouldBeBlocked(self->app_, self->blockHome_, [a = &self->app_] {
      return canBeBlocked(*a);
    });
  });
  // Measured from the event loop, when this constructor has finished and the whole column is in
  // its layouts.
  if (kind_.incomingOnly) QTimer::singleShot(0, this, [self] {
      if (self) self->updateWindowSize();
    });
}

DesktopHomePage::~DesktopHomePage() {
  // Removed only while the tag still leads to this page's flag; a page built later may have put
  // its own in its place.
  if (app_.registry().tryFind<Obs<bool>>(kStopServiceTag) == stopService_) app_.registry().remove<Obs<bool>>(kStopServiceTag);
}

// From the outside in: a pane of fixed width, a scroll area, a holder, and the column with the
// content. The stretch below the column in the holder takes up spare height, so the column keeps
// its natural one, which updateWindowSize measures.
QWidget* DesktopHomePage::buildLeftPane() {
  left_ = new QWidget(this);
  left_->setObjectName(QStringLiteral("homeLeftPane"));
  left_->setFixedWidth(kind_.incomingOnly ? 280 : 200);
  auto* outer = new QVBoxLayout(left_);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(left_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("homeLeftHolder"));
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  leftColumn_ = new QWidget(holder);
  leftColumn_->setObjectName(QStringLiteral("homeLeftColumn"));
  auto* col = new QVBoxLayout(leftColumn_);
  // Incoming-only, the status line (dot, a 226-wide text, 8 free) fills the 280 less these.
  col->setContentsMargins(kind_.incomingOnly ? 16 : 12, 12, kind_.incomingOnly ? 10 : 12, 12);
  col->setSpacing(6);
  holderLayout->addWidget(leftColumn_);
  holderLayout->addStretch(1);
  scroll->setWidget(holder);
  outer->addWidget(scroll);

  AppInstance* a = &app_;
  auto tr = [a](const QString& k) { return translate(*a, k); };
  // A question that throws gives an empty string, which the builders below receive like an option
  // that is not set.
  auto builtin = [a](const QString& k) {
    return guardedCall("main_get_buildin_option", [&] { return a->platformFFI().bind().mainGetBuildinOption(k); },
                       QString());
  };
  // An outgoing-only build has neither this warning nor the ID and password boards further down.
  if (!kind_.outgoingOnly && app_.platformFFI().isBound())
    col->addWidget(buildPresetPasswordWarning(
        guardedCall("is_preset_password", [&] { return a->platformFFI().bind().isPresetPassword(); },
                    Future<bool>::ready(false)),
        builtin, tr));
  if (kind_.customClient)
    col->addWidget(loadPowered(builtin, tr, [](const QUrl& url) {
      // Links with another scheme are dropped, because openUrl would hand them to whatever program
      // the system has registered for it.
      if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
    }));
  if (QWidget* logo = loadLogo()) {
    // As wide as the pane allows, no wider.
    const int room = left_->width() - col->contentsMargins().left() - col->contentsMargins().right();
    if (logo->layout()) logo->layout()->setContentsMargins(0, 4, 0, 4);
    if (auto* image = logo->findChild<QLabel*>(QStringLiteral("krLogo")); image && image->pixmap().width() > room)
      image->setPixmap(image->pixmap().scaledToWidth(room, Qt::SmoothTransformation));
    col->addWidget(logo, 0, Qt::AlignLeft);
  }

  // The tip block.
  if (!kind_.outgoingOnly) col->addWidget(label(tr(QStringLiteral("Your Desktop")), 19, false, leftColumn_, "yourDesktop"));
  auto* tip = label(tr(kind_.outgoingOnly ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")), 12,
                    false, leftColumn_, "deskTip");
  tip->setWordWrap(true);
  col->addWidget(tip);
  col->addSpacing(8);

  if (!kind_.outgoingOnly) {
    col->addWidget(buildIdBoard());
    col->addWidget(buildPasswordBoard());
  }
  cards_ = new QWidget(leftColumn_);
  cards_->setObjectName(QStringLiteral("helpCards"));
  new QVBoxLayout(cards_);
  cards_->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(cards_);
  plugins_ = new QWidget(leftColumn_);
  plugins_->setObjectName(QStringLiteral("pluginEntries"));
  new QVBoxLayout(plugins_);
  plugins_->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(plugins_);
  auto plugins = PluginUiManager::of(app_.registry());
  // The signal reports later changes; entries that exist already are picked up by the direct call
  // that follows.
  connect(plugins.get(), &PluginUiManager::changed, this, &DesktopHomePage::rebuildPluginEntries);
  rebuildPluginEntries();
  if (kind_.incomingOnly) {
    auto* line = new QFrame(leftColumn_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    col->addWidget(line);
    QPointer<DesktopHomePage> self(this);
    // Without a connection page the status line has its place here. Its callback leads to
    // scheduleWindowFit, since a change in the line can alter the column's height.
    status_ = new OnlineStatusWidget(app_, [self] {
      if (self) self->scheduleWindowFit();
    }, leftColumn_);
    col->addWidget(status_);
  }
  // Comes after cards_ has been made, which buildHelpCards fills and shows or hides.
  buildHelpCards();

  if (kind_.outgoingOnly) {
    // The settings gear over the pane's lower left corner.
    auto* gear = iconButton(QStringLiteral("\u2699"), tr(QStringLiteral("Settings")), "homeSettingsGear", left_);
    connect(gear, &QToolButton::clicked, this, [a] {
      // Goes to the first settings tab this build offers and does nothing if there is none.
      const QList<SettingsTabKey> keys = settingsTabKeys(a->registry());
      if (!keys.isEmpty()) switch2page(a->registry(), keys.first());
    });
    // The gear is in no layout but lies over the scroll area, so placeGear has to move it whenever
    // the pane's size changes.
    gear_ = gear;
    // The pane gets its height from the page's layout after the page's own resize.
    left_->installEventFilter(this);
    placeGear();
  }
  return left_;
}

void DesktopHomePage::placeGear() {
  if (!gear_) return;
  // 12 from the left and 6 above the bottom: in a pane 500 high the 24-pixel gear lands at y =
  // 470.
  gear_->move(12, left_->height() - 6 - gear_->height());
  // The scroll area is a sibling that fills the pane; raising keeps the gear drawn above it and
  // able to take clicks.
  gear_->raise();
}

void DesktopHomePage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeGear();
}

QWidget* DesktopHomePage::buildIdBoard() {
  auto* board = new QWidget(leftColumn_);
  board->setObjectName(QStringLiteral("idBoard"));
  auto* col = new QVBoxLayout(board);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->addWidget(label(translate(app_, QStringLiteral("ID")), 14, false, board, "idLabel"));
  top->addStretch(1);
  auto* settings = iconButton(QStringLiteral("\u22EE"), translate(app_, QStringLiteral("Settings")), "idSettings", board);
  AppInstance* a = &app_;
  // The settings tab is looked up at the click and not when the board is built, so it may be
  // registered after this page, and a missing one just means nothing happens.
  connect(settings, &QToolButton::clicked, this, [a] {
    if (auto tab = a->registry().wired<MainSettingsTab>(QStringLiteral("MainSettingsTab")))
      tab->onAddSetting(SettingsTabKey::general);
  });
  top->addWidget(settings);
  col->addLayout(top);
  idField_ = readOnlyField(22, "idText", board);
  // The filter turns a double click on the field into a copy.
  idField_->installEventFilter(this);
  col->addWidget(idField_);
  if (server_)
    bind(server_->serverId, idField_, [this] { idField_->setText(formatID(server_->serverId.get())); });
  return board;
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  auto* board = new QWidget(leftColumn_);
  board->setObjectName(QStringLiteral("passwordBoard"));
  auto* col = new QVBoxLayout(board);
  col->setContentsMargins(0, 8, 0, 0);
  col->setSpacing(0);
  auto* title = label(translate(app_, QStringLiteral("One-time Password")), 14, false, board, "passwordLabel");
  col->addWidget(title);
  auto* row = new QHBoxLayout;
  passwordField_ = readOnlyField(20, "passwordText", board);
  passwordField_->installEventFilter(this);
  row->addWidget(passwordField_, 1);
  // The refresh glyph turns once per press, then a new one-time password is asked for.
  auto* glyph = plainLabel(QStringLiteral("\u21BB"));
  QFont gf = glyph->font();
  gf.setPixelSize(15);
  glyph->setFont(gf);
  glyph->setAlignment(Qt::AlignCenter);
  glyph->setFixedSize(20, 20);
  AppInstance* a = &app_;
  // The press just asks the core for a new password and does not wait for it. The field changes
  // when serverPasswd does, through the binding below.
  refresh_ = new AnimatedRotationWidget(
      [a] {
        guardedCall("main_update_temporary_password",
                    [&] { return a->platformFFI().bind().mainUpdateTemporaryPassword(); }, Future<void>::ready());
      },
      [glyph](bool hover) { glyph->setStyleSheet(hover ? QStringLiteral("color: palette(highlight);") : QString()); },
      glyph, board);
  refresh_->setObjectName(QStringLiteral("refreshPassword"));
  refresh_->setToolTip(plainToolTip(translate(app_, QStringLiteral("Refresh Password"))));
  row->addWidget(refresh_);
  // With settings disabled there is no button to change the password, because it leads to the
  // safety tab of the settings.
  if (!kind_.disableSettings) {
    editPassword_ = iconButton(QStringLiteral("\u270E"), translate(app_, QStringLiteral("Change Password")), "editPassword", board);
    connect(editPassword_, &QToolButton::clicked, this, [a] { switch2page(a->registry(), SettingsTabKey::safety); });
    row->addWidget(editPassword_);
  }
  col->addLayout(row);
  // Two sources lead to the same update: the model's signal covers the approve mode and
  // verification method, the binding covers the password itself. Both the field and the refresh
  // control must exist by now, because updatePasswordBoard uses the two.
  if (server_) {
    connect(server_, &models::ServerModel::changed, this, &DesktopHomePage::updatePasswordBoard);
    bind(server_->serverPasswd, passwordField_, [this] { updatePasswordBoard(); });
  }
  // Also needed without a server model, where no binding runs: it hides the refresh control.
  updatePasswordBoard();
  return board;
}

namespace {
// Tells whether the field shows a one-time password. It does not when there is no server model,
// when connections are approved by click, or when just the permanent password is accepted;
// refreshing and copying are then off.
bool showOneTime(const models::ServerModel* s) {
  return s && s->approveMode != QLatin1String("click") && s->verificationMethod() != QLatin1String("use-permanent-password");
}
}  // namespace

void DesktopHomePage::updatePasswordBoard() {
  // A build without the password board has no field to update.
  if (!passwordField_) return;
  if (server_) passwordField_->setText(server_->serverPasswd.get());
  refresh_->setVisible(showOneTime(server_));
}

bool DesktopHomePage::eventFilter(QObject* watched, QEvent* event) {
  // A resize is acted on and still passed on to the pane; a double click on one of the two fields
  // is swallowed, so the field does not select a word with it.
  if (watched == left_ && event->type() == QEvent::Resize) placeGear();
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == idField_) {
      copy(idField_);
      return true;
    }
    if (watched == passwordField_) {
      // Only a one-time password is there to copy.
      if (showOneTime(server_)) copy(passwordField_);
      // Taken even when nothing was copied, so the field behaves the same in either case.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopHomePage::copy(QLineEdit* field) {
  // Copies the text as shown, so the ID goes to the clipboard in the form formatID gave it.
  QApplication::clipboard()->setText(field->text());
  showToast(app_.overlay.get(), translate(app_, QStringLiteral("Copied")));
}

// Makes one card from translation keys; an empty title, content or button text leaves that part
// out. The result is null when cards are switched off, so the caller has to check it. Otherwise it
// has no parent yet and belongs to the caller until it is added to a layout.
QWidget* DesktopHomePage::buildInstallCard(const QString& title, const QString& content, const QString& buttonText,
                                           std::function<void()> action, bool help) {
  const QString hide = guardedCall(
      "main_get_buildin_option",
      [&] { return app_.platformFFI().bind().mainGetBuildinOption(QStringLiteral("hide-help-cards")); }, QString());
  // The option hides the cards with one exception: the daemon tip is shown regardless, and it is
  // recognised by its content key, so renaming that key would hide it too.
  if (hide == QLatin1String("Y") && content != QLatin1String("install_daemon_tip")) return nullptr;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("helpCard"));
  card->setStyleSheet(QStringLiteral("QFrame#helpCard { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                     "stop:0 #4A89F3, stop:1 #1B5CC8); border-radius: 8px; } "
                                     "QFrame#helpCard QLabel { color: white; background: transparent; }"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(8);
  if (!title.isEmpty()) {
    auto* t = label(translate(app_, title), 14, true, card, "cardTitle");
    t->setWordWrap(true);
    col->addWidget(t);
  }
  if (!content.isEmpty()) {
    auto* c = label(translate(app_, content), 13, false, card, "cardContent");
    c->setWordWrap(true);
    c->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(c);
  }
  if (!buttonText.isEmpty()) {
    AppInstance* a = &app_;
    auto* b = new FixedWidthButton(std::move(action), buttonText, [a](const QString& k) { return translate(*a, k); }, card);
    b->setObjectName(QStringLiteral("cardButton"));
    col->addWidget(b, 0, Qt::AlignLeft);
  }
  if (help) {
    auto* link = label(QString(), 13, false, card, "cardHelp");
    link->setTextFormat(Qt::RichText);  // the App's own link over an escaped text
    link->setText(QStringLiteral("<a href=\"help\" style=\"color:white;\">%1</a>")
                      .arg(translate(app_, QStringLiteral("Help")).toHtmlEscaped()));
    AppInstance* a = &app_;
    // The address is itself a translated text and can differ by language, so it is looked up at
    // the click and checked before it is opened.
    connect(link, &QLabel::linkActivated, this, [a] {
      const QUrl url(translate(*a, QStringLiteral("doc_mac_permission")));
      // Only a web address goes to the browser.
      if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        QDesktopServices::openUrl(url);
    });
    col->addWidget(link);
  }
  auto* box = new QWidget;
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(0, 20, 0, kind_.incomingOnly ? 20 : 0);
  boxLayout->addWidget(card);
  return box;
}

// Shows at most one card: the first condition in the chain that holds wins. The order is thus a
// ranking, with the core's error first, then the permissions, then the daemon, and the Quit button
// last. Once one matter is settled, the next rebuild brings up the next.
void DesktopHomePage::buildHelpCards() {
  if (!cards_) return;
  QLayout* layout = cards_->layout();
  // Taking an item out of a layout does not delete its widget, so both are deleted here; otherwise
  // the old card would stay visible under the new one.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* card = nullptr;
  const bool bound = app_.platformFFI().isBound();
  // True means there is nothing to ask of the user. Without a core, or when the question throws,
  // the answer is true as well, so a failed check shows no card. The checks here and in poll pass
  // false to the core; true is passed just from a click on a card's button.
  auto ask = [this, bound](const char* what, auto fn) {
    return bound ? guardedCall(what, [&] { return fn(app_.platformFFI().bind()); }, true) : true;
  };
  QPointer<DesktopHomePage> self(this);
  AppInstance* a = &app_;
  if (!systemError_.isEmpty()) {
    card = buildInstallCard(QString(), systemError_, QString(), {}, false);
  } else if (!kind_.outgoingOnly &&
             !ask("main_is_can_screen_recording", [](KestruneImpl& b) { return b.mainIsCanScreenRecording(false); })) {
    card = buildInstallCard(QStringLiteral("Permissions"), QStringLiteral("config_screen"), QStringLiteral("Configure"), [self, a] {
      guardedCall("main_is_can_screen_recording", [&] { return a->platformFFI().bind().mainIsCanScreenRecording(true); }, false);
      // Just noted here, with no rebuild: the card whose button is being clicked stays alive. From
      // now on poll watches for the permission and rebuilds the cards once it is granted.
      if (self) self->screenRecordingPending = true;
    }, true);
  } else if (!kind_.outgoingOnly &&
             !ask("main_is_process_trusted", [](KestruneImpl& b) { return b.mainIsProcessTrusted(false); })) {
    card = buildInstallCard(QStringLiteral("Permissions"), QStringLiteral("config_acc"), QStringLiteral("Configure"), [self, a] {
      guardedCall("main_is_process_trusted", [&] { return a->platformFFI().bind().mainIsProcessTrusted(true); }, false);
      if (self) self->accessibilityPending = true;
    }, true);
  } else if (!ask("main_is_can_input_monitoring", [](KestruneImpl& b) { return b.mainIsCanInputMonitoring(false); })) {
    // Unlike the two permissions above, this one is not tied to the kind of build, so an
    // outgoing-only build asks for it too.
    card = buildInstallCard(QStringLiteral("Permissions"), QStringLiteral("config_input"), QStringLiteral("Configure"), [self, a] {
      guardedCall("main_is_can_input_monitoring", [&] { return a->platformFFI().bind().mainIsCanInputMonitoring(true); }, false);
      if (self) self->inputMonitoringPending = true;
    }, true);
  } else if (!kind_.outgoingOnly && !stopService_->get() && bound &&
             !ask("main_is_installed", [](KestruneImpl& b) { return !b.mainIsInstalled(); }) &&
             !ask("main_is_installed_daemon", [](KestruneImpl& b) { return b.mainIsInstalledDaemon(false); })) {
    // Needs an installed app without its daemon and a service that is not stopped. The first check
    // is negated inside the lambda on purpose: for an installed app it yields false and the outer
    // negation makes that true, while a throw yields ask's true and so no card. Without the double
    // negation a failed check would count as installed.
    card = buildInstallCard(QString(), QStringLiteral("install_daemon_tip"), QStringLiteral("Install"), [a] {
      guardedCall("main_is_installed_daemon", [&] { return a->platformFFI().bind().mainIsInstalledDaemon(true); }, false);
    }, false);
  } else if (kind_.incomingOnly) {
    // The lowest rank: an incoming-only build shows Quit when no error, permission or daemon card
    // is due.
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 20, 0, 20);
    rowLayout->addStretch(1);
    auto* quit = new QPushButton(translate(app_, QStringLiteral("Quit")), row);
    quit->setObjectName(QStringLiteral("quitButton"));
    connect(quit, &QPushButton::clicked, this, [a] {
      a->host().hostChannel().invoke(QStringLiteral("terminate"), QVariant(), nullptr);
    });
    rowLayout->addWidget(quit);
    card = row;
  }
  if (card) layout->addWidget(card);
  // Hidden when empty, so that the column does not keep its spacing for an empty row.
  cards_->setVisible(card != nullptr);
  // The card may have changed the column's height; in builds other than incoming-only this call
  // returns at once.
  scheduleWindowFit();
}

void DesktopHomePage::rebuildPluginEntries() {
  QLayout* layout = plugins_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto plugins = PluginUiManager::of(app_.registry());
  // An entry without a builder function, or one whose builder returns null, is passed over. The
  // builder gets plugins_ as the parent for its view.
  for (const auto& entry : plugins->entries())
    if (entry.second)
      if (QWidget* view = entry.second(plugins_)) layout->addWidget(view);
  plugins_->setVisible(!plugins->isEmpty());
}

// One round of polling. The page can be destroyed during each co_await, so self is checked after
// each of them before a member is touched; a new co_await here needs the same check.
Task<void> DesktopHomePage::poll() {
  QPointer<DesktopHomePage> self(this);
  if (!app_.platformFFI().isBound()) co_return;
  KestruneImpl& b = app_.platformFFI().bind();
  if (server_) co_await server_->fetchID();
  if (!self) co_return;
  const QString error = co_await b.mainGetError();
  if (!self) co_return;
  // The cards are rebuilt on a change and not on every round, so a card is not replaced each
  // second while the user reads it or is about to click its button.
  if (error != systemError_) {
    systemError_ = error;
    buildHelpCards();
  }
  const bool stopped = co_await mainGetBoolOption(app_, QStringLiteral("stop-service"));
  if (!self) co_return;
  // The daemon card depends on this flag, so the cards follow when set() reports true.
  if (stopService_->set(stopped)) buildHelpCards();
  bool granted = false;
  // The pending flag is tested first, so the core is asked about a permission once a second only
  // after its Configure button was clicked, and no longer once it is granted.
  if (screenRecordingPending && b.mainIsCanScreenRecording(false)) {
    screenRecordingPending = false;
    granted = true;
  }
  if (accessibilityPending && b.mainIsProcessTrusted(false)) {
    accessibilityPending = false;
    granted = true;
  }
  if (inputMonitoringPending && b.mainIsCanInputMonitoring(false)) {
    inputMonitoringPending = false;
    granted = true;
  }
  // One rebuild covers several permissions granted in the same round, and it brings up the card
  // for the next one missing, if there is one.
  if (granted) buildHelpCards();
}

void DesktopHomePage::scheduleWindowFit() {
  if (!kind_.incomingOnly) return;
  QPointer<DesktopHomePage> self(this);
  // The 300 ms give the layouts time to take in the change before the column is measured. Calls in
  // quick succession start a timer each, but the later ones find the size unchanged and stop
  // there.
  QTimer::singleShot(300, this, [self] {
    if (self) self->updateWindowSize();
  });
}

void DesktopHomePage::updateWindowSize() {
  // Only in an incoming-only build, and only while the Home tab is the one shown.
  if (!kind_.incomingOnly || !leftColumn_ || !isInHomePage(app_)) return;
  // Measured, not resized: the column keeps the width its pane's layout gives it.
  const int h = leftColumn_->hasHeightForWidth() ? leftColumn_->heightForWidth(280) : leftColumn_->sizeHint().height();
  // This 280 is the incoming-only pane width set in buildLeftPane; if one is changed, the other
  // has to follow, or the height is worked out for a wrong width.
  const QSize measured(280, h);
  QSize& stored = imcomingOnlyHomeSize(app_);
  // An unchanged height ends here, so the window is not resized again and a resize cannot set off
  // a chain of further ones.
  if (stored == measured) return;
  // Writes through the reference into the size kept for the app. This comes before
  // getIncomingOnlyHomeSize is asked for the window's size, so that the new height is already in
  // place.
  stored = measured;
  app_.host().windowHub().setSize(app_.windowId(), QSizeF(getIncomingOnlyHomeSize(app_)));
}

}  // namespace kestrune
