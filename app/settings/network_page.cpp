// The Network tab (server and proxy entries, the transport switches) and the proxy dialog.
#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "runtime/task.h"
#include "settings/core_ask.h"
#include "settings/settings_pages.h"
#include "windows/instance_env.h"

namespace kestrune::settings {

namespace {

// Draws the server, proxy and transport rows and runs the proxy dialog. The page starts locked
// when the app is installed; unlocking clears the flag and rebuilds, and the rows take their click
// handlers only while unlocked. build() leaves out what the built-in options hide and adds the
// fallback and UDP switches later, once the core answers that no public server is in use. Switches
// write to the core and then rebuild. The dialog loads three proxy values, tests a non-empty
// address and stores them; on success it closes, otherwise it stays open with the error.
QFrame* divider() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setObjectName(QStringLiteral("networkDivider"));
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: rgba(128,128,128,60); border: none;"));
  return line;
}

// An icon in the accent colour, the title, an optional help icon and a trailing control.
ClickableRow* listRow(AppInstance& app, const QString& icon, const QString& title, const QString& help, bool enabled,
                      QWidget* trailing = nullptr) {
  auto* row = new ClickableRow();
  row->setObjectName(QStringLiteral("row:") + title);
  row->setMinimumHeight(40);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(4, 2, 4, 2);
  h->setSpacing(10);
  auto* iconLabel = plainLabel(row);
  iconLabel->setPixmap(settingsIcon(icon, kAccentColor, 20, 2.0));
  h->addWidget(iconLabel);
  auto* text = rowLabel(trKey(app, title), kRadioText, enabled, row);
  text->setWordWrap(false);
  h->addWidget(text);
  if (!help.isEmpty()) {
    auto* helpIcon = plainLabel(row);
    helpIcon->setPixmap(settingsIcon(QStringLiteral("help"), QColor(0xFF8A8A8A), 14, 2.0));
    helpIcon->setToolTip(plainToolTip(help));
    text->setToolTip(plainToolTip(help));
    h->addWidget(helpIcon);
  }
  h->addStretch(1);
  if (trailing) h->addWidget(trailing);
  // enabled sets only the look here: text and cursor. The caller decides whether to attach a click
  // handler.
  if (enabled) row->setCursor(Qt::PointingHandCursor);
  return row;
}

// The switch of a row: a check box drawn as the trailing control.
QCheckBox* trailingSwitch(bool on, bool editable, const QString& key) {
  auto* sw = new QCheckBox();
  sw->setObjectName(QStringLiteral("switch:") + key);
  sw->setChecked(on);
  sw->setEnabled(editable);
  return sw;
}

}  // namespace

QString proxyTestTarget(const QString& address) {
  const qsizetype at = address.indexOf(QStringLiteral("://"));
  if (at < 0) return address;
  const QString rest = address.mid(at + 3);
  const qsizetype second = rest.indexOf(QStringLiteral("://"));
  return second < 0 ? rest : rest.left(second);
}

NetworkPage::NetworkPage(AppInstance& app, QWidget* parent) : ScrolledTabPage(app, parent) {
  // Read once per page object, not in build(), so an unlocked page stays unlocked through later
  // rebuilds.
  locked_ = ask([&] { return bridge().mainIsInstalled(); }, false);
}

void NetworkPage::unlock() {
  locked_ = false;
  rebuild();
}

void NetworkPage::build() {
  QPointer<NetworkPage> self(this);
  addCard(lockCard(app_, locked_, QStringLiteral("Unlock Network Settings"), [self] {
    if (self) self->unlock();
  }));
  KestruneImpl& b = bridge();
  // Only Y hides a part; an empty or other answer leaves it visible.
  auto buildin = [&](const char* key) { return ask([&] { return b.mainGetBuildinOption(key); }, QString()) == "Y"; };
  const bool hideServer = buildin("hide-server-settings"), hideProxy = buildin("hide-proxy-settings"),
             hideWs = buildin("hide-websocket-settings");
  if (hideServer && hideProxy && hideWs) return;
  const bool locked = locked_;
  auto* card = new SettingCard(app_, QStringLiteral("Network"));
  AppInstance* a = &app_;
  if (!hideServer) {
    ClickableRow* row = listRow(app_, QStringLiteral("server"), QStringLiteral("ID/Relay Server"), {}, !locked);
    if (!locked)
      row->setOnClick([a, self] {
        // The callback reports through its result whether a dialog could be shown: false when no
        // showServerSettings function is set.
        openDialog(*a, "showServerSettings", [self](const SettingsDialogs& d) {
          if (!d.showServerSettings) return false;
          d.showServerSettings([self] {
            if (self) self->rebuild();
          });
          return true;
        });
      });
    card->add(row);
  }
  // Drawn only between two visible rows, so a hidden one leaves no stray line.
  if (!hideServer && !hideProxy) card->add(divider());
  if (!hideProxy) {
    ClickableRow* row = listRow(app_, QStringLiteral("network_proxy"), QStringLiteral("Socks5/Http(s) Proxy"), {}, !locked);
    if (!locked) row->setOnClick([a] { (void)changeSocks5Proxy(*a); });
    card->add(row);
  }
  // A switch stores without waiting and the page shows what the core says at once.
  auto switchRow = [this, a, self, locked](const QString& icon, const QString& title, const QString& help,
                                           const QString& key) {
    // A fixed option disables the switch and both click paths, while the row keeps its enabled
    // look, which depends on the lock alone.
    const bool editable = !locked && !isOptionFixed(app_, key);
    QCheckBox* sw = trailingSwitch(ask([&] { return mainGetBoolOptionSync(app_, key); }, false), editable, key);
    ClickableRow* row = listRow(app_, icon, title, help, !locked, sw);
    auto change = [a, self, key](bool on) {
      (void)mainSetBoolOption(*a, key, on);
      // Deferred so that the page is not rebuilt while the click handler of its row or switch is
      // still running.
      if (self) QTimer::singleShot(0, self.data(), [self] { self->rebuild(); });
    };
    if (editable) {
      // clicked passes the state after the toggle. A click on the row leaves the switch as it is,
      // so its handler asks for the opposite: an unchecked switch gives change(true), and the
      // rebuild draws the result.
      QObject::connect(sw, &QCheckBox::clicked, row, [change](bool on) { change(on); });
      row->setOnClick([sw, change] { change(!sw->isChecked()); });
    }
    return row;
  };
  if (!hideWs) {
    if (!hideServer || !hideProxy) card->add(divider());
    card->add(switchRow(QStringLiteral("network_proxy"), QStringLiteral("Use WebSocket"),
                        trKey(app_, QStringLiteral("websocket_tip")) + QStringLiteral("\n\n") +
                            trKey(app_, QStringLiteral("server-oss-not-support-tip")),
                        QStringLiteral("allow-websocket")));
  }
  // Off the public server: the fallback and UDP switches.
  QWidget* publicPart = new QWidget();
  publicPart->setObjectName(QStringLiteral("privateServerPart"));
  auto* pv = new QVBoxLayout(publicPart);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(4);
  // Added now to hold its place but kept hidden; it stays so on the public server or if the
  // request fails.
  publicPart->hide();
  card->add(publicPart);
  QPointer<QWidget> guard(publicPart);
  const bool outgoingOnly = ask([&] { return b.isOutgoingOnly(); }, false);
  // switchRow is copied in and holds its own captures by value, so it can be called after build()
  // is over. It still uses this, which is why self is tested first.
  b.mainIsUsingPublicServer().then(publicPart, [this, a, guard, switchRow, locked, outgoingOnly, self](const Future<bool>& f) {
    if (!guard || !self || !f.hasValue() || f.get()) return;
    auto* v = static_cast<QVBoxLayout*>(guard->layout());
    v->addWidget(divider());
    v->addWidget(switchRow(QStringLiteral("shield"), QStringLiteral("Allow insecure TLS fallback"),
                           trKey(*a, QStringLiteral("allow-insecure-tls-fallback-tip")),
                           QStringLiteral("allow-insecure-tls-fallback")));
    if (!outgoingOnly) {
      v->addWidget(divider());
      const QString key = QStringLiteral("disable-udp");
      const bool editable = !locked && !isOptionFixed(*a, key);
      // Read as text and written as Y or N, without the boolean helpers switchRow uses; an unset
      // option shows as off.
      const bool on = ask([&] { return a->platformFFI().bind().mainGetOptionSync(key); }, QString()) == "Y";
      QCheckBox* sw = trailingSwitch(on, editable, key);
      ClickableRow* row = listRow(*a, QStringLiteral("network_proxy"), QStringLiteral("Disable UDP"),
                                  trKey(*a, QStringLiteral("disable-udp-tip")) + QStringLiteral("\n\n") +
                                      trKey(*a, QStringLiteral("server-oss-not-support-tip")),
                                  !locked, sw);
      auto change = [a, self, key](bool v) {
        // Unlike switchRow, this waits for the store to finish before it rebuilds.
        a->platformFFI().bind().mainSetOption(key, v ? QStringLiteral("Y") : QStringLiteral("N")).then(
            self.data(), [self](const Future<void>&) {
              if (self) self->rebuild();
            });
      };
      if (editable) {
        QObject::connect(sw, &QCheckBox::clicked, row, [change](bool v) { change(v); });
        row->setOnClick([sw, change] { change(!sw->isChecked()); });
      }
      v->addWidget(row);
    }
    guard->show();
  });
  addCard(card);
}

// Loads the stored values and opens the dialog. The dialog's own result is not awaited, so the
// returned future is done once the dialog has been requested, not when it closes.
Future<void> changeSocks5Proxy(AppInstance& app) {
  return [](AppInstance* a) -> Task<void> {
    KestruneImpl& b = a->platformFFI().bind();
    QStringList socks = co_await b.mainGetSocks();
    // Address, user name and password are expected, in that order. Any other count becomes three
    // empty texts, so socks[0] to socks[2] exist.
    if (socks.size() != 3) socks = {QString(), QString(), QString()};
    const bool fixed = isOptionFixed(*a, QStringLiteral("proxy-url"));
    // Compared in 64 bits before the cast to int: a limit of 200 stays 200, and 100000 becomes
    // 32767.
    const int maxLen = int(std::min<uint64_t>(b.mainMaxEncryptLen(), 32767));
    OverlayDialogManager& dm = windowDialogs(*a);
    (void)dm.show<bool>([a, socks, fixed, maxLen](const DialogContext<bool>& ctx) -> QWidget* {
      auto t = [a](const QString& k) { return translate(*a, k); };
      auto* content = new QWidget();
      content->setObjectName(QStringLiteral("proxyDialog"));
      content->setMinimumWidth(500);
      auto* form = new QGridLayout(content);
      form->setContentsMargins(0, 0, 0, 0);
      form->setHorizontalSpacing(10);
      form->setColumnMinimumWidth(0, 140);
      auto label = [&](const QString& text) {
        auto* l = rowLabel(text, kRowText);
        l->setWordWrap(false);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
      };
      auto* serverLabel = new QWidget();
      auto* sl = new QHBoxLayout(serverLabel);
      sl->setContentsMargins(0, 0, 0, 0);
      sl->addStretch(1);
      sl->addWidget(label(t(QStringLiteral("Server"))));
      auto* help = plainLabel();
      help->setPixmap(settingsIcon(QStringLiteral("help"), QColor(0xFF8A8A8A), 14, 2.0));
      help->setToolTip(plainToolTip(t(QStringLiteral("default_proxy_tip"))));
      sl->addWidget(help);
      auto* address = new QLineEdit(socks[0]);
      address->setObjectName(QStringLiteral("proxyAddress"));
      auto* error = rowLabel(QString(), 12);
      error->setObjectName(QStringLiteral("proxyError"));
      error->setStyleSheet(QStringLiteral("color:#F44336;"));
      error->hide();
      auto* user = new QLineEdit(socks[1]);
      user->setObjectName(QStringLiteral("proxyUsername"));
      auto* password = new QLineEdit(socks[2]);
      password->setObjectName(QStringLiteral("proxyPassword"));
      password->setEchoMode(QLineEdit::Password);
      password->setMaxLength(maxLen);
      auto* eye = new QToolButton();
      eye->setObjectName(QStringLiteral("proxyPasswordEye"));
      eye->setAutoRaise(true);
      eye->setIcon(QIcon(settingsIcon(QStringLiteral("eye_off"), QColor(0xFF8A8A8A), 18, 2.0)));
      // hidden is the mode before the click. The icon then shows the new state: eye for readable
      // text, eye_off for masked text.
      QObject::connect(eye, &QToolButton::clicked, password, [password, eye] {
        const bool hidden = password->echoMode() == QLineEdit::Password;
        password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(QIcon(settingsIcon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"),
                                        QColor(0xFF8A8A8A), 18, 2.0)));
      });
      auto* passwordRow = new QWidget();
      auto* pr = new QHBoxLayout(passwordRow);
      pr->setContentsMargins(0, 0, 0, 0);
      pr->addWidget(password, 1);
      pr->addWidget(eye);
      // Read-only rather than disabled: the text of a fixed proxy can still be selected, and the
      // eye button still works.
      for (QLineEdit* e : {address, user, password}) e->setReadOnly(fixed);
      form->addWidget(serverLabel, 0, 0);
      form->addWidget(address, 0, 1);
      form->addWidget(error, 1, 1);
      form->addWidget(label(t(QStringLiteral("Username")) + QStringLiteral(":")), 2, 0);
      form->addWidget(user, 2, 1);
      form->addWidget(label(t(QStringLiteral("Password")) + QStringLiteral(":")), 3, 0);
      form->addWidget(passwordRow, 3, 1);
      auto* progress = new QProgressBar();
      progress->setObjectName(QStringLiteral("proxyProgress"));
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedHeight(4);
      progress->hide();
      form->addWidget(progress, 4, 0, 1, 2);

      auto close = ctx.close;
      // A request can end after the dialog is gone; these pointers turn null then instead of
      // dangling.
      QPointer<QLineEdit> ag(address), ug(user), pg(password);
      QPointer<QLabel> eg(error);
      QPointer<QProgressBar> prg(progress);
      // Shared by the copies of submit held by the OK button and onSubmit, and by the running
      // coroutine, so one attempt at a time is let through.
      auto busy = std::make_shared<bool>(false);
      // A fixed proxy is the administrator's: submitting it stores nothing.
      auto submit = [a, close, ag, ug, pg, eg, prg, busy, fixed] {
        if (fixed || *busy || !ag) return;
        eg->hide();
        prg->show();
        *busy = true;
        // Read before the first suspension, so edits made during the test do not change what is
        // stored. Spaces at both ends are cut, in the password too.
        const QString proxy = ag->text().trimmed(), username = ug->text().trimmed(), pass = pg->text().trimmed();
        // Everything the coroutine needs comes in as parameters, which live in its frame; captures
        // of this temporary lambda would not last past the first co_await.
        [](AppInstance* a, QString proxy, QString username, QString pass, std::function<void(std::optional<bool>)> close,
           QPointer<QLabel> eg, QPointer<QProgressBar> prg, std::shared_ptr<bool> busy) -> Task<void> {
          KestruneImpl& b = a->platformFFI().bind();
          // The dialog stays with the error under the address, ready for another try.
          auto fail = [&](const QString& error) {
            *busy = false;
            if (eg) {
              eg->setText(error);
              eg->show();
            }
            if (prg) prg->hide();
          };
          // An empty address skips the test, so the proxy can be cleared.
          if (!proxy.isEmpty()) {
            QString answer;
            try {
              answer = co_await b.mainTestIfValidServer(proxyTestTarget(proxy), false);
            } catch (const std::exception& e) {
              answer = QString::fromUtf8(e.what());
            }
            answer = translate(*a, answer);
            // An empty answer means the address passed; any other text, including that of a thrown
            // error, is the reason to show.
            if (!answer.isEmpty()) {
              fail(answer);
              co_return;
            }
          }
          // An optional tells a failure with an empty message from no failure at all.
          std::optional<QString> refused;
          try {
            co_await b.mainSetSocks(proxy, username, pass);
          } catch (const std::exception& e) {
            refused = QString::fromUtf8(e.what());
          }
          if (refused) {
            fail(*refused);
            co_return;
          }
          // busy is left set on success, so no further submit gets in while the dialog closes.
          close(true);
        }(a, proxy, username, pass, close, eg, prg, busy);
      };
      AlertSpec spec;
      auto* title = textLabel(t(QStringLiteral("Socks5/Http(s) Proxy")), 21);
      title->setObjectName(QStringLiteral("krDialogTitle"));
      spec.title = title;
      spec.content = content;
      spec.contentMaxWidth = 500;
      const TranslateFn trf = [a](const QString& k) { return translate(*a, k); };
      spec.actions.append(dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, trf, true));
      if (!fixed) spec.actions.append(dialogButton(QStringLiteral("OK"), submit, trf));
      // Still set for a fixed proxy, which has no OK button; submit then returns at its first
      // line.
      spec.onSubmit = submit;
      spec.onCancel = [close] { close(std::nullopt); };
      auto* dialog = new CustomAlertDialog(spec);
      // Focus waits for the next turn of the event loop, when the field is already part of the
      // returned dialog.
      QTimer::singleShot(0, address, [ag] {
        if (ag) ag->setFocus();
      });
      return dialog;
    });
  }(&app);
}

}  // namespace kestrune::settings
