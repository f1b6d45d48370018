/*
 * Builds and keeps up to date the page of one client: a header that redraws itself as the
 * connected time counts, a board of permission tiles and a panel of buttons. The card holds only
 * the client's id and looks the client up in the server model whenever it needs it. A change of
 * the model leads to rebuild, which refreshes the header and then replaces the board and panel if
 * the values they were built from differ. Clicks go the other way: through the click guard, then
 * to the core's bridge, the server model or the chat model. Because the guard waits, actions must
 * expect the client to be gone when they run.
 */
#include "cm/connection_card.h"

#include <QDebug>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/audio_input.h"
#include "common/helpers.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/session_ui.h"

namespace kestrune {

namespace {

const QColor kBlue(0x00, 0x71, 0xFF), kRed(0xE0, 0x3E, 0x3E), kGreen(0x2E, 0x9D, 0x4F), kPurple(0x8E, 0x4F, 0xD8),
    kTileOff(0x56, 0x56, 0x56);

QLabel* whiteLabel(const QString& text, int px, bool bold, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setBold(bold);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  return l;
}

// The initial of a client without a picture: its first character on the name's colour.
QWidget* initialAvatar(const QString& name, QWidget* parent) {
  // "anna" gives "A"; an empty name gives "?".
  auto* l = plainLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(), parent);
  l->setObjectName(QStringLiteral("krInitialAvatar"));
  l->setFixedSize(70, 70);
  l->setAlignment(Qt::AlignCenter);
  QFont f = l->font();
  f.setPixelSize(40);
  f.setBold(true);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 15px; }")
                       .arg(str2color(name).name()));
  return l;
}

// A tile or button that passes its taps through the click guard.
void onGuardedTap(QToolButton* b, std::shared_ptr<CmContext> cx, int id, std::function<void()> action) {
  // The button is the context of its own connection, so the connection ends with it, and the
  // captured pointer keeps the context alive until then. The guard may still be waiting when the
  // button is deleted, so an action must not rely on the button.
  QObject::connect(b, &QToolButton::clicked, b, [cx, id, action] { (void)checkClickTime(*cx, id, action); });
}

}  // namespace

QList<PermissionTile> permissionTiles(ClientType type) {
  static const QList<PermissionTile> all = {
      {"keyboard", "Enable keyboard/mouse", "keyboard"}, {"clipboard", "Enable clipboard", "clipboard"},
      {"audio", "Enable audio", "speaker"},              {"file", "Enable file copy and paste", "upload"},
      {"restart", "Enable remote restart", "restart"},   {"recording", "Enable recording session", "videocam"},
  };
  switch (type) {
    // Picked by position: 2 is audio and 5 is recording. Inserting or moving an entry in the list
    // above changes what a camera client gets.
    case ClientType::camera: return {all[2], all[5]};
    case ClientType::file:
    case ClientType::portForward:
    case ClientType::terminal: return {};
    // A remote client leaves the switch and gets the full list of six.
    case ClientType::remote: break;
  }
  return all;
}

namespace {

// Ties a tile's name to the client's flag. Callers dereference the result without a test, so a
// name added to permissionTiles needs a branch here too.
bool* permissionField(Client& c, const QString& name) {
  if (name == QLatin1String("keyboard")) return &c.keyboard;
  if (name == QLatin1String("clipboard")) return &c.clipboard;
  if (name == QLatin1String("audio")) return &c.audio;
  if (name == QLatin1String("file")) return &c.file;
  if (name == QLatin1String("restart")) return &c.restart;
  if (name == QLatin1String("recording")) return &c.recording;
  return nullptr;
}

}  // namespace

// Creates the widgets with empty texts; the refresh at the end fills them from the client. The
// name, id, kinds and status stand in one column, with room for the avatar to their left and the
// side page button at the top right.
CmHeader::CmHeader(std::shared_ptr<CmContext> cx, int clientId, QWidget* parent)
    : QWidget(parent), cx_(std::move(cx)), id_(clientId) {
  setObjectName(QStringLiteral("cmHeader"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 10, 14);
  row->setSpacing(12);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  name_ = whiteLabel(QString(), 20, true, this);
  name_->setObjectName(QStringLiteral("cmName"));
  peerId_ = whiteLabel(QString(), 13, false, this);
  peerId_->setObjectName(QStringLiteral("cmPeerId"));
  kinds_ = new QVBoxLayout;
  kinds_->setSpacing(0);
  status_ = whiteLabel(QString(), 13, false, this);
  status_->setObjectName(QStringLiteral("cmStatus"));
  status_->setWordWrap(true);
  column->addWidget(name_);
  column->addWidget(peerId_);
  column->addLayout(kinds_);
  column->addWidget(status_);
  column->addStretch(1);
  row->addSpacing(70);  // the avatar's place (made in refresh)
  row->addLayout(column, 1);
  side_ = new QToolButton(this);
  side_->setObjectName(QStringLiteral("cmSidePageButton"));
  side_->setAutoRaise(true);
  side_->setIconSize(QSize(22, 22));
  side_->setFixedSize(34, 34);
  side_->setCursor(Qt::PointingHandCursor);
  side_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                      " QToolButton:hover { background: rgba(255,255,255,40); border-radius: 6px; }"));
  row->addWidget(side_, 0, Qt::AlignTop);
  // The click handler belongs to a widget that itself holds the context, so it takes a weak
  // pointer and does not prolong the context's life.
  std::weak_ptr<CmContext> weak = cx_;
  const int id = id_;
  connect(side_, &QToolButton::clicked, this, [weak, id] {
    auto cx = weak.lock();
    if (!cx) return;
    (void)checkClickTime(*cx, id, [weak, id] {
      // Looked up again because the guard has waited since the click: the context or the client
      // may have gone, and then nothing is opened.
      auto cx = weak.lock();
      Client* c = cx ? cx->client(id) : nullptr;
      if (!c) return;
      ChatModel* chat = cx->global->chatModel;
      // A file client has a file page as its side page; the others open the chat, addressed by
      // peer id and connection id together.
      if (c->type() == ClientType::file)
        (void)chat->toggleCMFilePage();
      else
        (void)chat->toggleCMChatPage(MessageKey{c->peerId, c->id});
    });
  });
  // The connected time counts while the card lives and the client is connected.
  timer_.setInterval(1000);
  // Counts ticks instead of comparing times. It starts at 0 with the card, pauses while the client
  // waits for approval and stops on disconnection, so the status then keeps the last total.
  connect(&timer_, &QTimer::timeout, this, [this] {
    const Client* c = cx_->client(id_);
    if (c && c->authorized && !c->disconnected) seconds.set(seconds.get() + 1);
  });
  // Each counted second changes `seconds`, and this runs refresh to show it; the timer itself
  // never touches the labels.
  connect(&seconds, &ObservableBase::changed, this, &CmHeader::refresh);
  timer_.start();
  refresh();
}

// Called on model changes and for each counted second, so it has to be cheap and repeatable. When
// the client is gone, the texts last shown stay.
void CmHeader::refresh() {
  const Client* c = cx_->client(id_);
  if (!c) return;
  // The picture is made only when there is none yet or its source text has changed, not on each of
  // the frequent refreshes.
  if (!avatar_ || avatarText_ != c->avatar) {
    delete avatar_;
    avatarText_ = c->avatar;
    const QString name = c->name;
    avatar_ = buildAvatarView(c->avatar, 70, 15, [name] { return initialAvatar(name, nullptr); });
    avatar_->setParent(this);
    auto* row = static_cast<QHBoxLayout*>(layout());
    delete row->takeAt(0);
    row->insertWidget(0, avatar_, 0, Qt::AlignTop);
  }
  // The label holds the shortened name, at most 160 pixels wide, so lines() also returns the
  // shortened form.
  name_->setText(QFontMetrics(name_->font()).elidedText(c->name, Qt::ElideRight, 160));
  peerId_->setText(QStringLiteral("(") + c->peerId + QStringLiteral(")"));
  // takeAt hands over the item but does not delete its label, so both are deleted here. Without
  // this loop each refresh would add the same kinds again.
  while (QLayoutItem* item = kinds_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QStringList kinds;
  const ClientType type = c->type();
  if (type == ClientType::terminal) kinds << cx_->t(QStringLiteral("Terminal"));
  if (type == ClientType::file) kinds << cx_->t(QStringLiteral("File Transfer"));
  if (type == ClientType::camera) kinds << cx_->t(QStringLiteral("View Camera"));
  // Depends on the forward text and not on the client type, unlike the three lines before it.
  if (!c->portForward.isEmpty()) kinds << QStringLiteral("Port Forward: ") + c->portForward;
  for (const QString& k : kinds) {
    QLabel* l = whiteLabel(k, 11, false, this);
    l->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180); background: transparent;"));
    kinds_->addWidget(l);
  }
  // An authorized client shows its state and the counted time, also after it has disconnected; one
  // still waiting shows the request text without a time.
  QString status;
  if (c->authorized)
    status = cx_->t(c->disconnected ? QStringLiteral("Disconnected") : QStringLiteral("Connected")) +
             QStringLiteral("  ") + formatDurationToTime(seconds.get());
  else
    status = cx_->t(QStringLiteral("Request access to your device")) + QStringLiteral("...");
  status_->setText(status);
  // Disconnection is not part of the test: an authorized client's chat or file page stays within
  // reach after the connection has ended.
  const bool sidePage = c->authorized && (type == ClientType::remote || type == ClientType::file ||
                                          type == ClientType::camera);
  side_->setVisible(sidePage);
  if (sidePage) side_->setIcon(cmIcon(type == ClientType::file ? "file_transfer" : "chat2", Qt::white, 22));
}

// Reads the texts back from the labels in the order they are shown: name, id in brackets, the
// kinds if there are some, then status.
QStringList CmHeader::lines() const {
  QStringList out{name_->text(), peerId_->text()};
  for (int i = 0; i < kinds_->count(); ++i)
    if (auto* l = qobject_cast<QLabel*>(kinds_->itemAt(i)->widget())) out << l->text();
  out << status_->text();
  return out;
}

// The gradient is laid out from the present size, so it runs from corner to corner however wide
// the window is.
void CmHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomRight());
  g.setColorAt(0, QColor(0x2E, 0x7C, 0xF6));
  g.setColorAt(1, QColor(0x0B, 0x4C, 0xC2));
  p.fillRect(rect(), g);
}

void CmHeader::showEvent(QShowEvent*) {
  // Qt sends a show event each time the page becomes visible again, as on a tab change; only the
  // first one reports the selection.
  if (shown_) return;
  shown_ = true;
  // After the first frame the window's title, conversation and file log follow this card.
  std::weak_ptr<CmContext> weak = cx_;
  const int id = id_;
  // With the header as context, the call is dropped if the header is deleted before the event loop
  // gets to it.
  QTimer::singleShot(0, this, [weak, id] {
    if (auto cx = weak.lock(); cx && cx->onSelected) cx->onSelected(QString::number(id));
  });
}

// The header is item 0 of the layout and stays for the card's life; rebuild clears and refills
// what follows it. The first rebuild is called here, as no change signal need come for a client
// already in the list.
ConnectionCard::ConnectionCard(std::shared_ptr<CmContext> cx, int clientId, QWidget* parent)
    : QWidget(parent), cx_(std::move(cx)), id_(clientId) {
  setObjectName(QStringLiteral("connectionCard"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  header_ = new CmHeader(cx_, id_, this);
  layout_->addWidget(header_);
  connect(&cx_->server(), &models::ServerModel::changed, this, &ConnectionCard::rebuild);
  rebuild();
}

// The values must follow the member order of Shown. Whatever the board or the panel starts to
// depend on has to be added here as well, or a change of it will leave the old widgets standing.
ConnectionCard::Shown ConnectionCard::shownOf(const Client& c) const {
  return {c.authorized, c.disconnected, c.fromSwitch, c.inVoiceCall, c.incomingVoiceCall, int(c.type()),
          c.keyboard, c.clipboard, c.audio, c.file, c.restart, c.recording, canElevate(c),
          cx_->server().approveMode == QLatin1String("password")};
}

// True only when the core can elevate, the model still offers it and the client is a remote one.
// The elevate action clears the model's flag, so the next rebuild drops the button. If the core
// call throws, the answer is false and no elevation is offered.
bool ConnectionCard::canElevate(const Client& c) const {
  try {
    return cx_->bridge().cmCanElevate() && cx_->server().showElevation && c.type() == ClientType::remote;
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to ask for elevation: " << e.what();
  }
  return false;
}

void ConnectionCard::rebuild() {
  Client* c = cx_->client(id_);
  if (!c) return;
  // Comes before the comparison because the header shows things that Shown leaves out, such as the
  // name and the picture.
  header_->refresh();
  const Shown shown = shownOf(*c);
  // `shown_` is empty at first and an empty optional equals no value, so the first call gets past
  // this line.
  if (shown_ == shown) return;
  shown_ = shown;
  // A click may rebuild the card (a tile, or Accept when the peer may use the card), and the
  // button still runs its release handler after that: the old board and panel go once the
  // event is done.
  for (QWidget** old : {&board_, &panel_}) {
    if (!*old) continue;
    (*old)->hide();
    (*old)->deleteLater();
    *old = nullptr;
  }
  while (layout_->count() > 1) delete layout_->takeAt(1);
  // The stretch and the panel follow directly when there is no board: for a client that has
  // disconnected, and for types without tiles, such as a terminal.
  if (!c->disconnected && !permissionTiles(c->type()).isEmpty()) {
    board_ = buildBoard(*c);
    layout_->addWidget(board_);
  }
  // Takes up the free height and so keeps the panel at the bottom edge of the card.
  layout_->addStretch(1);
  // Uses the answer already stored in `shown_` instead of asking the core again, so the panel
  // matches the recorded state.
  panel_ = buildPanel(*c, shown.canElevate);
  layout_->addWidget(panel_);
}

// Makes one tile for each permission of the client's type. A tile's colour and tooltip are fixed
// when it is made; a new state is shown by building a new board.
QWidget* ConnectionCard::buildBoard(const Client& c) {
  auto* board = new QWidget(this);
  board->setObjectName(QStringLiteral("cmPermissions"));
  board->setFixedHeight(160);
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(12, 10, 12, 6);
  auto* title = plainLabel(cx_->t(QStringLiteral("Permissions")), board);
  QFont f = title->font();
  f.setBold(true);
  f.setPixelSize(14);
  title->setFont(f);
  column->addWidget(title);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  int i = 0;
  for (const PermissionTile& t : permissionTiles(c.type())) {
    const QString name = QString::fromLatin1(t.name);
    // permissionField wants a client it may write to, so the flag is read from a copy.
    Client copy = c;
    const bool on = *permissionField(copy, name);
    auto* tile = new QToolButton(board);
    tile->setObjectName(QStringLiteral("permission_") + name);
    tile->setFixedSize(52, 52);
    tile->setIconSize(QSize(26, 26));
    tile->setIcon(cmIcon(QString::fromLatin1(t.icon), Qt::white, 26));
    tile->setCheckable(false);
    tile->setProperty("on", on);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 8px; }")
                            .arg((on ? kBlue : kTileOff).name()));
    const QString tip = cx_->t(QString::fromLatin1(t.label)) + QStringLiteral(": ") +
                        (on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    tile->setToolTip(plainToolTip(tip));
    tile->setAccessibleName(tip);
    std::weak_ptr<CmContext> weak = cx_;
    QPointer<ConnectionCard> self(this);
    const int id = id_;
    // The action carries the state drawn on the tile. A tap therefore asks for the opposite of
    // what the user saw, even if the model changed during the guard's wait.
    onGuardedTap(tile, cx_, id_, [weak, self, id, name, on] {
      auto cx = weak.lock();
      Client* client = cx ? cx->client(id) : nullptr;
      if (!client) return;
      const bool v = !on;
      try {
        // A switch the core refuses shows the state read back from it.
        cx->bridge().cmSwitchPermission(id, name, v).then(&cx->server(), [weak, self, name](const Future<void>& f) {
          // This handler is bound to the server model and not to the card, so a refusal that
          // arrives after the card has closed still gets logged.
          if (!f.hasError()) return;
          qWarning().noquote() << "Failed to switch the permission " + name + ": " +
                                      QString::fromStdString(f.errorText());
          auto cx = weak.lock();
          if (!cx) return;
          cx->server().updateClientState().future().then(self, [self](const Future<void>&) {
            if (self) self->rebuild();
          });
        });
      } catch (const std::exception& e) {
        qWarning().noquote() << "Failed to switch the permission " + name + ": " + e.what();
      }
      *permissionField(*client, name) = v;
      // Runs without waiting for the core's answer: the client's field was just set, so the
      // comparison in rebuild sees the new value and the tile changes colour at once.
      if (self) self->rebuild();
    });
    // Four tiles to a row: "restart" has index 4 and goes to row 1, column 0; "recording" with
    // index 5 stands next to it.
    grid->addWidget(tile, i / 4, i % 4, Qt::AlignLeft);
    ++i;
  }
  column->addLayout(grid);
  column->addStretch(1);
  return board;
}

// Makes a panel button without a parent; addRow in buildPanel gives it one. With `onTapDown` the
// button reacts to the press and `action` is not used; otherwise a full click runs `action`. Both
// ways pass the guard.
QWidget* ConnectionCard::button(const QString& label, const QString& icon, const QColor& color,
                                std::function<void()> action, const QString& tooltip, bool outlined,
                                std::function<void(QPoint)> onTapDown) {
  auto* b = new QToolButton;
  b->setObjectName(QStringLiteral("cmButton"));
  b->setText(cx_->t(label));
  // Keeps the untranslated label, which buttonLabels reads back.
  b->setProperty("key", label);
  b->setFixedHeight(28);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolButtonStyle(icon.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
  if (!icon.isEmpty()) {
    b->setIcon(cmIcon(icon, Qt::white, 14));
    b->setIconSize(QSize(14, 14));
  }
  if (!tooltip.isEmpty()) b->setToolTip(plainToolTip(cx_->t(tooltip)));
  // An outlined button ignores `color`, which is why Cancel can pass an empty one.
  if (outlined)
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: 1px solid #8A8A8A;"
                                    " border-radius: 4px; }"));
  else
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border: none; border-radius: 4px; }"
                                    " QToolButton:hover { background: %2; }")
                         .arg(color.name(), color.lighter(115).name()));
  const int id = id_;
  if (onTapDown) {
    std::weak_ptr<CmContext> weak = cx_;
    auto* filter = new QObject(b);
    (void)filter;
    QObject::connect(b, &QToolButton::pressed, b, [weak, id, onTapDown] {
      // The pointer's place is read at the press, because it may have moved by the time the guard
      // lets the call through.
      const QPoint at = QCursor::pos();
      if (auto cx = weak.lock()) (void)checkClickTime(*cx, id, [onTapDown, at] { onTapDown(at); });
    });
  } else {
    onGuardedTap(b, cx_, id, std::move(action));
  }
  return b;
}

// Picks the rows by the client's state: approval first, then a lone Close for a connection that
// has ended. Both return early, so the rows below them belong to clients that are authorized and
// still connected.
QWidget* ConnectionCard::buildPanel(const Client& c, bool canElevate) {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("cmControlPanel"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(10, 6, 10, 10);
  column->setSpacing(7);
  // The buttons of a row share its width equally. setParent makes the panel their owner, so they
  // are deleted together with it.
  auto addRow = [&](QList<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget* b : buttons) {
      b->setParent(panel);
      row->addWidget(b, 1);
    }
    column->addLayout(row);
  };
  std::weak_ptr<CmContext> weak = cx_;
  const int id = id_;
  const Client client = c;
  // These four actions are shared between several buttons. They hold the id and a weak context,
  // and do nothing if the context has gone.
  auto accept = [weak, id] {
    auto cx = weak.lock();
    if (Client* c = cx ? cx->client(id) : nullptr) cx->server().sendLoginResponse(*c, true);
  };
  auto elevate = [weak, id] {
    auto cx = weak.lock();
    if (!cx) return;
    // Withdraws the offer before asking the core, so that a rebuild from here on does not show the
    // elevate button again.
    cx->server().setShowElevation(false);
    (void)cx->bridge().cmElevatePortable(id);
  };
  auto minimize = [weak] {
    if (auto cx = weak.lock(); cx && cx->minimizeWindow) cx->minimizeWindow();
  };
  auto disconnect = [weak, id] {
    if (auto cx = weak.lock()) (void)cx->bridge().cmCloseConnection(id);
  };
  // In "password" mode a click cannot approve the client: both accept buttons are left out and
  // Cancel stands alone.
  const bool password = cx_->server().approveMode == QLatin1String("password");

  if (!c.authorized) {
    if (canElevate && !password)
      addRow({button(QStringLiteral("Accept and Elevate"), QStringLiteral("shield"), kGreen,
                     [accept, elevate, minimize] {
                       // The client is accepted before elevation is requested, and the window is
                       // minimized last, once both calls have been made.
                       accept();
                       elevate();
                       minimize();
                     },
                     QStringLiteral("accept_and_elevate_btn_tooltip"))});
    QList<QWidget*> row;
    if (!password)
      row << button(QStringLiteral("Accept"), QString(), kBlue, [accept, minimize] {
        accept();
        minimize();
      });
    // Cancel runs the same action as Disconnect: refusing a request means closing its connection.
    row << button(QStringLiteral("Cancel"), QString(), QColor(), disconnect, QString(), true);
    addRow(row);
    return panel;
  }
  if (c.disconnected) {
    addRow({button(QStringLiteral("Close"), QString(), kBlue, [weak, id] {
      auto cx = weak.lock();
      if (!cx) return;
      // The context and id are passed as parameters, not captured: the lambda object is gone after
      // this statement, while a coroutine's parameters are kept in its frame across the waits.
      [](std::weak_ptr<CmContext> weak, int id) -> Task<void> {
        auto cx = weak.lock();
        if (!cx) co_return;
        KestruneImpl& b = cx->bridge();
        try {
          co_await b.cmRemoveDisconnectedConnection(id);
          // Asked after the removal, so this client no longer counts. With two clients, closing
          // one leaves 1 and the window stays; closing the second gives 0 and the window closes.
          const uint64_t left = co_await b.cmGetClientsLength();
          if (left == 0)
            if (auto cx = weak.lock(); cx && cx->closeWindow) cx->closeWindow();
        } catch (const std::exception& e) {
          // If either call fails, the window stays open.
          qDebug().noquote() << "Failed to close the connection: " << e.what();
        }
      }(weak, id);
    })});
    return panel;
  }
  // From here on the tests are independent, so several rows can stand above one another. Audio
  // input has no click action and opens its menu at the point of the press.
  if (c.inVoiceCall)
    addRow({button(QStringLiteral("Audio input"), QStringLiteral("mic"), kBlue, {}, QString(), false,
                   [this](QPoint at) { showAudioInputMenu(at); }),
            button(QStringLiteral("Stop voice call"), QStringLiteral("hang_up"), kRed, [weak, id] {
              if (auto cx = weak.lock()) (void)cx->bridge().cmCloseVoiceCall(id);
            })});
  // Both buttons make the same call to the core; only the last argument, true or false, tells
  // accepting from dismissing.
  if (c.incomingVoiceCall)
    addRow({button(QStringLiteral("Accept"), QStringLiteral("phone"), kBlue,
                   [weak, id] {
                     if (auto cx = weak.lock()) (void)cx->bridge().cmHandleIncomingVoiceCall(id, true);
                   }),
            button(QStringLiteral("Dismiss"), QStringLiteral("phone_off"), kRed, [weak, id] {
              if (auto cx = weak.lock()) (void)cx->bridge().cmHandleIncomingVoiceCall(id, false);
            })});
  if (c.fromSwitch)
    addRow({button(QStringLiteral("Switch Sides"), QStringLiteral("reply"), kPurple, [weak, id] {
      if (auto cx = weak.lock()) (void)cx->bridge().cmSwitchBack(id);
    })});
  if (canElevate)
    addRow({button(QStringLiteral("Elevate"), QStringLiteral("shield"), kBlue, [elevate, minimize] {
      elevate();
      minimize();
    })});
  // Added without a condition, so each live connection can be ended from the lowest row.
  addRow({button(QStringLiteral("Disconnect"), QStringLiteral("link_off"), kRed, disconnect)});
  (void)client;
  return panel;
}

// Returns the keys given to button(), not the translated texts, so the result is the same in every
// language. The list is empty when the card has not yet found its client and so has no panel.
QStringList ConnectionCard::buttonLabels() const {
  QStringList out;
  if (!panel_) return out;
  for (QToolButton* b : panel_->findChildren<QToolButton*>(QStringLiteral("cmButton")))
    out << b->property("key").toString();
  return out;
}

// The device list arrives later, so the menu is built in the callback, at the point remembered
// from the press.
void ConnectionCard::showAudioInputMenu(QPoint at) {
  QPointer<ConnectionCard> self(this);
  std::shared_ptr<CmContext> cx = cx_;
  AudioInput::getDevicesInfo(cx->bridge(), cx->tr, true, true)
      .future()
      .then(this, [self, cx, at](const Future<AudioDevicesInfo>& f) {
        // A failed query ends here without a menu or a message.
        if (!f.hasValue()) return;
        const AudioDevicesInfo& info = f.get();
        // With no devices, a message box explains why no menu appears, provided the session has a
        // UI to show it.
        if (info.devices.isEmpty()) {
          if (SessionUi* ui = cx->global->ui()) {
            MsgBoxRequest r;
            r.sessionId = cx->global->sessionId;
            r.type = QStringLiteral("custom-nocancel-info");
            r.title = QStringLiteral("Prompt");
            r.text = QStringLiteral("no_audio_input_device_tip");
            ui->msgBox(r);
          }
          return;
        }
        auto* menu = new QMenu(self);
        menu->setObjectName(QStringLiteral("cmAudioInputMenu"));
        // Each call makes a new menu; without this they would pile up as children of the card
        // until it is deleted.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 18px; padding: 2px 12px 2px 24px; }"));
        const QFontMetrics fm(menu->font());
        for (const QString& d : info.devices) {
          // Only the shown text is cut to 220 pixels. The check mark and the choice use the full
          // name, as two long names may look alike once shortened.
          QAction* a = menu->addAction(fm.elidedText(d, Qt::ElideRight, 220));
          a->setCheckable(true);
          a->setChecked(d == info.current);
          QObject::connect(a, &QAction::triggered, menu, [cx, d] {
            (void)AudioInput::setDevice(cx->bridge(), cx->tr, d, true, true);
          });
        }
        // popup returns at once, unlike exec, so the callback does not block while the menu is
        // open.
        menu->popup(at);
      });
}

// Takes only the id from the client, so the reference need not outlive the call. The card has no
// parent yet; the caller must place it in a parent or delete it.
QWidget* buildConnectionCard(std::shared_ptr<CmContext> cx, const Client& client) {
  return new ConnectionCard(std::move(cx), client.id);
}

}  // namespace kestrune
