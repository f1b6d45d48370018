/*
 * Builds the widgets of the toolbar row from the state of a ToolbarSession. Each builder reads
 * that state once, so colours, labels and the choice between a button and an empty placeholder
 * hold until the widget is built again, while popup entries are made afresh on opening. Presses go
 * back to the session as named commands or direct calls through a plain pointer, so the session
 * must outlive the widgets. Monitor selection has two forms, a row of buttons or one button with a
 * popup, and both share the same button list and press handler.
 */
#include "session/toolbar/toolbar_menus.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

namespace kestrune::toolbar {

namespace {
// A permission missing from the map counts as granted; only an explicit false denies. With
// {"keyboard": false}, "keyboard" gives false and "restart" gives true.
bool notFalse(const QMap<QString, bool>& perms, const QString& key) { return perms.value(key, true); }

// Lets a builder return a real widget when it has no button to show, so callers can add the result
// without a null check. The zero size takes up no room, and the krEmpty property tells it apart
// from a button.
QWidget* nothing(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedSize(0, 0);
  w->setProperty("krEmpty", true);
  return w;
}
}  // namespace

// The order of the appends is the order in the menu. Permissions are read once at the top, so all
// entries of one build agree with each other.
QList<TTextMenu> toolbarControls(ToolbarSession* s) {
  QList<TTextMenu> v;
  const PeerInfo& pi = s->peerInfo();
  const auto perms = s->permissions();
  const bool def = s->connType() == ConnType::defaultConn;
  const bool keyboard = notFalse(perms, "keyboard");
  const QString& platform = pi.platform;
  // The name is captured by value because the returned action runs long after this function has
  // ended.
  auto cmd = [s](QString name) { return [s, name] { s->command(name); }; };
  if (def) {
    if (keyboard && s->canElevate() && !s->portableRunning())
      v.append({s->translate("Request Elevation"), cmd("request_elevation")});
    // The peer's headless state picks the label and both actions together. A headless peer gets
    // "os_account" from the entry and from its edit button; otherwise the entry sends
    // "os_password" and the edit button "os_password_edit".
    if (keyboard) {
      const bool headless = pi.isHeadless();
      v.append({headless ? s->translate("OS Account") : s->translate("OS Password"),
                cmd(headless ? "os_account" : "os_password"), cmd(headless ? "os_account" : "os_password_edit")});
    }
    if (platform != "Android" && keyboard)
      v.append({s->translate("Send clipboard keystrokes"), [s] {
                  // The clipboard is read at the press, not when the menu is built, so text copied
                  // in between is what gets sent. An empty clipboard sends nothing.
                  const QString text = QGuiApplication::clipboard()->text();
                  if (!text.isEmpty()) s->command("input_string:" + text);
                }});
    v.append({s->translate("Transfer file"), cmd("connect:file_transfer")});
    v.append({s->translate("View camera"), cmd("connect:view_camera")});
    v.append({s->translate("Terminal") + " (beta)", cmd("connect:terminal")});
    v.append({s->translate("TCP tunneling"), cmd("connect:tcp_tunneling")});
    if (!s->disableAccount()) v.append({s->translate("Note"), cmd("note")});
    // A divider entry has no label and no actions; the last field alone marks it.
    v.append({QString(), {}, {}, true});
    if (!s->viewOnly() && keyboard && (platform == "Linux" || pi.sasEnabled))
      v.append({s->translate("Insert Ctrl + Alt + Del"), cmd("ctrl_alt_del")});
    if (notFalse(perms, "restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS"))
      v.append({s->translate("Restart remote device"), cmd("restart_remote_device")});
    if (!s->viewOnly() && keyboard) v.append({s->translate("Insert Lock"), cmd("lock_screen")});
    if (keyboard && notFalse(perms, "block_input") && platform == "Windows") {
      // The state is captured once so that the label and the action match even if the session
      // changes while the menu is open. When blocked is false the press toggles "block-input" and
      // stores true; when it is true the press toggles "unblock-input" and stores false.
      const bool blocked = s->blockInput();
      v.append({s->translate(blocked ? "Unblock user input" : "Block user input"), [s, blocked] {
                  s->toggleOption(QString(blocked ? "un" : "") + "block-input");
                  s->setBlockInput(!blocked);
                }});
    }
    // Needs a peer of at least 1.2.0, that version included, and this must be the only open
    // session of its kind to the peer.
    if (keyboard && platform != "Android" && platform != "Mac OS" && s->versionCmp(pi.version, "1.2.0") >= 0 &&
        s->sessionsCount() == 1)
      v.append({s->translate("Switch Sides"), cmd("switch_sides")});
  }
  // From here on the entries no longer depend on the connection type, so a file transfer or
  // terminal session can get them too.
  if (!pi.version.isEmpty()) v.append({s->translate("Refresh"), cmd("refresh")});
  if (s->screenshotSupported()) {
    // While a screenshot is pending the entry has no action and is therefore disabled, which keeps
    // a second request from being started from here.
    if (s->screenshotPending())
      v.append({s->translate("Taking screenshot") + " ...", {}});
    else
      v.append({s->translate("Take screenshot"), [s] {
                  // All displays at once cannot be taken as one picture.
                  if (s->currentDisplay() == -1)
                    s->command("msgbox:screenshot-merged-screen-not-supported-tip");
                  else
                    s->command("screenshot");
                }});
  }
  return v;
}

QWidget* controlMenu(ToolbarSession* s, QWidget* parent) {
  return new IconSubmenuButton(s, "assets/actions.svg", s->translate("Control Actions"), [s] {
    QList<TMenuEntry> out;
    for (const auto& t : toolbarControls(s)) out.append(t);
    return out;
  }, parent);
}

// The colour comes from the flag at build time, but the press asks `visible` again and passes on
// the opposite, so a change made elsewhere in between is respected. Without a `visible` callback
// the bar counts as hidden and a press asks to show it.
QWidget* mobileActionMenu(ToolbarSession* s, std::function<bool()> visible, std::function<void(bool)> setVisible,
                          QWidget* parent) {
  if (s->peerInfo().platform != "Android") return nothing(parent);
  const bool on = visible ? visible() : false;
  return new IconMenuButton({.assetName = "assets/actions_mobile.svg",
                             .tooltip = s->translate("Mobile Actions"),
                             .color = on ? theme::activeColor : theme::inactiveColor,
                             .hoverColor = on ? theme::activeHoverColor : theme::hoverInactiveColor,
                             .onPressed = [visible, setVisible] {
                               if (setVisible) setVisible(!(visible && visible()));
                             }},
                            parent);
}

// Scales the layout to three quarters of the 32 pixel height and centres it, with the same margin
// on each side. For a 3840 x 1080 layout sc is 0.0222, the drawing is 24 high, m is 4 and w is
// 93.3: the pixmap is 94 wide (rounded up, so nothing is cut off) and widthOut gets 93.
QPixmap globalMonitorsIcon(ToolbarSession* s, QColor selected, int* widthOut) {
  // Set before the early return, so a caller without a layout gets width 0 along with a null
  // pixmap.
  if (widthOut) *widthOut = 0;
  const auto r = s->globalDisplaysRect();
  if (!r || r->height() <= 0) return {};
  const double H = r->height();
  const double sc = 32.0 / H * 0.75;
  const double m = (32 - H * sc) * 0.5;
  const double w = r->width() * sc + 2 * m;
  QPixmap pm(int(std::ceil(w)), 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& displays = s->peerInfo().displays;
  const int cur = s->currentDisplay();
  for (int i = 0; i < displays.size(); ++i) {
    const Display& d = displays[i];
    // The size is divided by the display's scale while its origin is used as it stands: 3840 wide
    // at scale 2 is drawn as 1920. A scale below 1 counts as 1, which also rules out division by
    // zero.
    const double dw = int(d.width / std::max(1.0, d.scale)), dh = int(d.height / std::max(1.0, d.scale));
    const QRectF box((d.x - r->left()) * sc + m, (d.y - r->top()) * sc + m, dw * sc, dh * sc);
    p.setPen(QPen(Qt::gray, 1));
    // When all displays are shown the current index is -1, so no box is highlighted.
    p.setBrush(i == cur ? selected : QColor(Qt::white));
    p.drawRect(box);
    QFont f;
    f.setBold(true);
    f.setPixelSize(std::max(1, int(std::min(box.width(), box.height()) * 0.65)));
    p.setFont(f);
    p.setPen(i == cur ? QColor(Qt::white) : theme::inactiveColor);
    p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
  }
  if (widthOut) *widthOut = int(std::lround(w));
  return pm;
}

// The layout has to exist before rebuild(), which adds its widgets to it.
MonitorMenu::MonitorMenu(ToolbarSession* s, QWidget* parent) : QWidget(parent), session_(s) {
  new QHBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  layout()->setSpacing(0);
  rebuild();
}

// Serves both forms: isMulti is true for buttons placed directly in the toolbar and false for
// those in the popup, which get wider margins and tooltips. Index -1 stands for all displays and
// takes the miniature as its icon; other indexes are shown counting from 1.
QList<IconMenuButton*> MonitorMenu::buildMonitorList(bool isMulti, QWidget* parent) {
  QList<IconMenuButton*> out;
  const auto& pi = session_->peerInfo();
  const int cur = session_->currentDisplay();
  const int n = pi.displays.size();
  auto make = [&](int index) {
    const bool selected = index == cur;
    IconMenuButton::Config c;
    c.color = selected ? theme::activeColor : theme::inactiveColor;
    c.hoverColor = selected ? theme::activeHoverColor : theme::hoverInactiveColor;
    c.topLevel = false;
    if (!isMulti) {
      c.hMargin = 6;
      c.vMargin = 12;
    }
    if (index >= 0) {
      c.assetName = "assets/screen.svg";
      c.text = QString::number(index + 1);
      c.tooltip = isMulti ? QString() : "#" + QString::number(index + 1) + session_->translate(" monitor");
    } else {
      int w = 0;
      c.icon = QIcon(globalMonitorsIcon(session_, theme::activeColor, &w));
      c.width = std::max(w, 1);
      c.tooltip = isMulti ? QString() : session_->translate("all monitors");
    }
    c.onPressed = [this, index, isMulti] { onPressed(index, isMulti); };
    out.append(new IconMenuButton(c, parent));
  };
  for (int i = 0; i < n; ++i) make(i);
  // The button for all displays needs the peer's support and at least two displays.
  if (pi.isSupportMultiUiSession && n > 1) make(-1);
  return out;
}

// A press in the popup refreshes the remote pointer first, even when the chosen display is already
// current and nothing else happens. The popup also asks switchDisplay to update the cursor
// position; the toolbar row does not.
void MonitorMenu::onPressed(int index, bool isMulti) {
  if (!isMulti) menuDismissCallback(session_);
  if (index == session_->currentDisplay()) return;
  if (supportIndividualWindows() && session_->displaysAsIndividualWindows() == "Y") {
    session_->openMonitorInNewTabOrWindow(index);
    return;
  }
  // With three displays, index -1 becomes {0, 1, 2} and index 1 becomes {1}.
  QList<int> displays;
  if (index == -1)
    for (int i = 0; i < session_->peerInfo().displays.size(); ++i) displays.append(i);
  else
    displays.append(index);
  session_->switchDisplay(displays, !isMulti);
}

void MonitorMenu::rebuild() {
  // Deletion is deferred, so an old button whose click led here stays valid until its handler has
  // returned.
  for (auto* b : buttons_) b->deleteLater();
  buttons_.clear();
  if (submenu_) submenu_->deleteLater();
  submenu_ = nullptr;
  if (showMonitorsToolbar()) {
    buttons_ = buildMonitorList(true, this);
    for (auto* b : buttons_) layout()->addWidget(b);
    return;
  }
  int w = 0;
  QColor sel(0, 0, 0);
  sel.setAlphaF(0.38);
  const QPixmap mini = globalMonitorsIcon(session_, sel, &w);
  // The getter is left empty because the popup holds a row of buttons, which `fill` below builds
  // by hand.
  submenu_ = new IconSubmenuButton(session_, "assets/display.svg", session_->translate("Select Monitor"), {}, this,
                                   mini.isNull() ? QIcon() : QIcon(mini), std::max(w, 32));
  layout()->addWidget(submenu_);
  QMenu* menu = submenu_->popup();
  QPointer<MonitorMenu> self(this);
  auto fill = [self, menu] {
    if (!self) return;
    // Clearing deletes the previous widget action together with its holder and buttons, so
    // buttons_ must be replaced in the same pass.
    menu->clear();
    styleMenu(menu);
    trackPointer(menu, self->session_);
    auto* holder = new QWidget(menu);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(6, 0, 6, 0);
    self->buttons_ = self->buildMonitorList(false, holder);
    for (auto* b : self->buttons_) {
      row->addWidget(b);
      // A click on a widget inside a menu does not trigger a menu action, so the popup has to be
      // closed explicitly.
      QObject::connect(b, &QToolButton::clicked, menu, &QMenu::close);
    }
    auto* wa = new QWidgetAction(menu);
    wa->setDefaultWidget(holder);
    menu->addAction(wa);
    if (self->supportIndividualWindows()) {
      menu->addSeparator();
      QAction* a = menu->addAction(self->session_->translate("Show displays as individual windows"));
      a->setCheckable(true);
      a->setChecked(self->session_->displaysAsIndividualWindows() == "Y");
      ToolbarSession* s = self->session_;
      QObject::connect(a, &QAction::triggered, menu, [s](bool on) {
        menuDismissCallback(s);
        s->setDisplaysAsIndividualWindows(on ? "Y" : "N");
      });
    }
  };
  // Removes every earlier receiver of aboutToShow, so that only `fill` decides the content on
  // opening.
  disconnect(menu, &QMenu::aboutToShow, nullptr, nullptr);
  connect(menu, &QMenu::aboutToShow, this, fill);
  // Filling once now makes buttons() usable before the popup is first opened.
  fill();
}

QWidget* chatMenu(ToolbarSession* s, std::function<void(QPoint)> toggleChat, QWidget* parent) {
  auto* b = new IconSubmenuButton(s, "assets/chat.svg", s->translate("Chat"), {}, parent);
  QPointer<IconSubmenuButton> bp(b);
  QMenu* menu = b->popup();
  auto fill = [s, bp, menu, toggleChat] {
    menu->clear();
    styleMenu(menu);
    trackPointer(menu, s);
    QObject::connect(menu->addAction(s->translate("Text chat")), &QAction::triggered, menu, [s, bp, toggleChat] {
      menuDismissCallback(s);
      QPoint pos(-1, -1);
      // Worked out at the click, since the button may have moved: 12 pixels below its top left
      // corner, in window coordinates. If the button is gone, the chat gets (-1, -1).
      if (bp) pos = bp->mapTo(bp->window(), QPoint(0, 12));
      if (toggleChat) toggleChat(pos);
    });
    QObject::connect(menu->addAction(s->translate("Voice call")), &QAction::triggered, menu, [s] {
      menuDismissCallback(s);
      s->command("request_voice_call");
    });
  };
  QObject::connect(menu, &QMenu::aboutToShow, b, fill);
  fill();
  return b;
}

// A waiting call gives a button that cancels it, a connected one gives the device menu, and any
// other state, incoming included, gives the placeholder. The device list and current device are
// copied here, so showing a changed list or choice takes a new widget.
QWidget* voiceCallMenu(ToolbarSession* s, QStringList devices, QString current, std::function<void(QString)> setDevice,
                       QWidget* parent) {
  const auto status = VoiceCallStatus(s->voiceCallStatus());
  if (status == VoiceCallStatus::waitingForResponse)
    return new IconMenuButton({.assetName = "assets/call_wait.svg",
                               .tooltip = s->translate("Waiting"),
                               .color = theme::redAccent,
                               .hoverColor = theme::red,
                               .onPressed = [s] { s->command("close_voice_call"); }},
                              parent);
  if (status != VoiceCallStatus::connected) return nothing(parent);
  return new IconSubmenuButton(s, "assets/voice_call.svg", s->translate("Voice call"), [s, devices, current, setDevice] {
    QList<TMenuEntry> out;
    for (const auto& d : devices) {
      // Only the label is shortened, to 250 pixels; the entry's value keeps the full device name,
      // which is what setDevice receives.
      const QString label = QFontMetrics(QFont()).elidedText(d, Qt::ElideRight, 250);
      out.append(TRadioMenu{label, d, current, [setDevice](std::optional<QString> v) {
                              if (v && setDevice) setDevice(*v);
                            }});
    }
    out.append(TTextMenu{QString(), {}, {}, true});
    out.append(TTextMenu{s->translate("End call"), [s] { s->command("close_voice_call"); }});
    return out;
  }, parent);
}

QWidget* recordMenu(ToolbarSession* s, QWidget* parent) {
  const bool rec = s->recording();
  // A running recording keeps its button even if the permission is withdrawn, so that it can still
  // be stopped.
  if (!rec && !notFalse(s->permissions(), "recording")) return nothing(parent);
  return new IconMenuButton(
      {.assetName = "assets/rec.svg",
       .tooltip = rec ? s->translate("Stop session recording") : s->translate("Start session recording"),
       .color = rec ? theme::redAccent : theme::activeColor,
       .hoverColor = rec ? theme::red : theme::activeHoverColor,
       .onPressed = [s] { s->toggleRecording(); }},
      parent);
}

QWidget* closeMenu(ToolbarSession* s, QWidget* parent) {
  auto* b = new IconMenuButton({.assetName = "assets/close.svg",
                                .tooltip = s->translate("Close"),
                                .color = theme::redAccent,
                                .hoverColor = theme::red},
                               parent);
  // The click is connected after construction because the handler needs the button itself as the
  // context for the asynchronous answer.
  QObject::connect(b, &QToolButton::clicked, b, [s, b] {
    s->connEndAuditCloseCanceled().then(b, [s](const Future<bool>& f) {
      // Only an answer of true keeps the connection open; false or a result without a value closes
      // it. hasValue() is tested first so that get() is called only when there is a value.
      if (f.hasValue() && f.get()) return;
      s->closeConnection();
    });
  });
  return b;
}

}  // namespace kestrune::toolbar
