/*
 * Builds the page for one peer's port forwards and ties its widgets to a session that the page
 * starts and owns. The constructor links dialogs and session to each other, starts the session and
 * then builds either the rule table or the RDP table. Rule changes go one way: add() and remove()
 * ask the session, and refreshTunnelConfig() then reads the peer's stored configuration back, so
 * the table is redrawn from what was stored and not from what was typed. closeSession() ends the
 * session and must run before ffi_ is freed, because the registry holds a pointer that does not
 * own it.
 */
#include "transfer/port_forward_page.h"

#include "bridge/user_message.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "runtime/registry.h"
#include "runtime/task.h"
#include "session/session_dialogs.h"

namespace kestrune {

namespace {

constexpr int kGap = 30;
constexpr int kActionWidth = 100;

// A row of the table; the rule rows at even positions are shaded by the theme.
class TableRow : public QWidget {
 public:
  TableRow(bool shaded, QWidget* parent = nullptr) : QWidget(parent), shaded_(shaded) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!shaded_) return;
    QPainter p(this);
    p.fillRect(rect(), ThemeController::isDarkAt(this) ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xEE, 0xEE, 0xEE));
  }

 private:
  bool shaded_;
};

// The page's frame in the theme's background colour.
class Ground : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ThemeController::values(this).background);
  }
};

// The table's 1-pixel light grey border.
class Bordered : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QColor(0xD3, 0xD3, 0xD3));
    // An outline drawn with a 1-pixel pen reaches one pixel past the rectangle's width and height.
    // At 100 pixels wide, the shortened rectangle puts the right edge on column 99, the last one
    // inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

QLabel* cellLabel(const QString& text, int pixelSize, QWidget* parent = nullptr) {
  auto* l = plainLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QLabel* arrow() {
  auto* l = cellLabel(QStringLiteral("\u2192"), 20);
  l->setFixedWidth(kGap);
  return l;
}

// An empty cell as wide as arrow(), so that rows without an arrow keep their columns under those
// of the row that has one.
QLabel* gap() {
  auto* l = plainLabel();
  l->setFixedWidth(kGap);
  return l;
}

}  // namespace

bool PortForwardPage::isPortText(const QString& text) {
  // Compiled once and kept for later calls. The alternatives go by number of digits and, from
  // 60000 up, by leading digits: 65535 matches the last one, 65536 matches none, and neither does
  // "080" or an empty text.
  static const QRegularExpression re(QStringLiteral(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
  return re.match(text).hasMatch();
}

// The order matters. The dialogs come first because the session gets them as its ui, and they
// learn of the session through setFfi() before start() can need them. On destruction ffi_, a
// member, goes before the child widgets, so the dialogs outlive the session that points at them.
PortForwardPage::PortForwardPage(PortForwardPageParams params, PortForwardPageEnv env, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), env_(std::move(env)) {
  setObjectName(QStringLiteral("portForwardPage"));
  dialogs_ = new SessionDialogs(env_.dialogs, this);
  if (env_.registry) dialogs_->connectLoginDialogs(*env_.registry);
  if (env_.audit) dialogs_->setAuditEnv(*env_.audit);
  SessionServices services = env_.services;
  services.ui = dialogs_;
  ffi_ = std::make_unique<FFI>(std::move(services));
  dialogs_->setFfi(ffi_.get());
  dialogs_->setWindowKind(SessionWindowKind::other);
  StartOptions o;
  o.isPortForward = true;
  o.isRdp = params_.isRDP;
  o.password = params_.password;
  o.isSharedPassword = params_.isSharedPassword;
  o.forceRelay = params_.forceRelay;
  o.connToken = params_.connToken;
  ffi_->start(params_.id, o);
  // The deleter does nothing because ffi_ remains the owner. The registry entry therefore does not
  // keep the session alive, and closeSession() has to take it out before the page frees the
  // session.
  if (env_.registry)
    env_.registry->put<FFI>(QStringLiteral("pf_") + params_.id, std::shared_ptr<FFI>(ffi_.get(), [](FFI*) {}));
  qDebug().noquote() << "Port forward page init success with id " + params_.id;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* ground = new Ground(this);
  outer->addWidget(ground);
  auto* column = new QVBoxLayout(ground);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  banner_ = new QWidget(ground);
  banner_->setObjectName(QStringLiteral("pfBanner"));
  banner_->setFixedHeight(45);
  banner_->setAutoFillBackground(true);
  QPalette bp = banner_->palette();
  bp.setColor(QPalette::Window, QColor(0x2E, 0x9E, 0x5B));
  banner_->setPalette(bp);
  auto* lines = new QVBoxLayout(banner_);
  lines->setContentsMargins(0, 2, 0, 2);
  lines->setSpacing(0);
  auto* listening = cellLabel(tr(QStringLiteral("Listening ...")), 16, banner_);
  listening->setStyleSheet(QStringLiteral("color: white;"));
  auto* tip = cellLabel(tr(QStringLiteral("not_close_tcp_tip")), 10, banner_);
  tip->setStyleSheet(QStringLiteral("color: #D3D3D3;"));
  lines->addWidget(listening);
  lines->addWidget(tip);
  column->addWidget(banner_);

  auto* frame = new Bordered(ground);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  // Just one of the tables is built. In RDP mode ruleRows_ and the three input fields stay null,
  // so add() may be called only on a page with the rule table.
  frameLayout->addWidget(params_.isRDP ? buildRdpTable() : buildRuleTable());
  column->addWidget(frame, 1);

  // Set before the first read, since refreshTunnelConfig() returns early when the stored list is
  // empty like rules_ and would then leave the banner showing without a rule.
  banner_->setVisible(params_.isRDP);
  if (!params_.isRDP) refreshTunnelConfig();
  QPointer<PortForwardPage> self(this);
  // Runs when control is back in the event loop, so the callback meets a fully built page. With
  // the page as context, the timer is dropped if the page goes first.
  QTimer::singleShot(0, this, [self] {
    if (self && self->env_.onSelected) self->env_.onSelected(self->params_.id);
  });
  // Quitting ends the session while the window's registry still stands.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { closeSession(); });
}

// Runs while dialogs_ and ffi_ both still exist; after this body ffi_ is freed. If the session was
// already closed, nothing more happens.
PortForwardPage::~PortForwardPage() { closeSession(); }

// isVisibleTo() answers for the banner within the page, so the result is right even while the page
// itself is hidden behind another tab.
bool PortForwardPage::bannerShown() const { return banner_->isVisibleTo(this); }

// Lays the cells side by side in a row of fixed height. The layout makes the cells children of the
// row; the row itself has no parent until the caller adds it to a layout.
QWidget* PortForwardPage::row(int height, const QList<QWidget*>& cells, bool shaded) {
  auto* r = new TableRow(shaded);
  r->setFixedHeight(height);
  auto* h = new QHBoxLayout(r);
  h->setContentsMargins(8, 0, 8, 0);
  h->setSpacing(6);
  // A cell with a fixed width has a maximum below QWIDGETSIZE_MAX and gets no stretch; the others
  // share the rest equally. In a rule row 800 wide, margins take 16, four spaces 24 and the fixed
  // cells 30 and 100, which leaves about 210 for each of the three open columns.
  for (QWidget* c : cells) h->addWidget(c, c->maximumWidth() < QWIDGETSIZE_MAX ? 0 : 1);
  return r;
}

QWidget* PortForwardPage::buildRuleTable() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("pfRules"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  // The fields stand out from the ground in both themes.
  body->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(mid); border-radius: 8px; padding: 4px 8px; }"));
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* action = cellLabel(tr(QStringLiteral("Action")), 14);
  // The same width as the "Add" button and the cell of a rule's close button, which keeps the
  // columns in line.
  action->setFixedWidth(kActionWidth);
  col->addWidget(row(25, {cellLabel(tr(QStringLiteral("Local Port")), 14), gap(),
                          cellLabel(tr(QStringLiteral("Remote Host")), 14), cellLabel(tr(QStringLiteral("Remote Port")), 14),
                          action}));

  auto portField = [this](const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    // textEdited comes from the user's typing and not from clear() or setText(), so clearing here
    // does not call the handler again. A bad keystroke empties the whole field: "6553" followed by
    // "6" makes 65536, and nothing is left.
    connect(e, &QLineEdit::textEdited, e, [e](const QString& text) {
      if (!isPortText(text)) e->clear();
    });
    return e;
  };
  localPort_ = portField("pfLocalPort");
  remotePort_ = portField("pfRemotePort");
  remoteHost_ = new QLineEdit;
  remoteHost_->setObjectName(QStringLiteral("pfRemoteHost"));
  remoteHost_->setPlaceholderText(QStringLiteral("localhost"));
  auto* addButton = new QPushButton(tr(QStringLiteral("Add")));
  addButton->setObjectName(QStringLiteral("pfAdd"));
  addButton->setFixedWidth(kActionWidth);
  // The future can be dropped because add() logs a failure and shows it to the user itself.
  connect(addButton, &QPushButton::clicked, this, [this] { (void)add(); });
  for (QLineEdit* e : {localPort_, remoteHost_, remotePort_})
    connect(e, &QLineEdit::returnPressed, this, [this] { (void)add(); });
  col->addWidget(row(60, {localPort_, arrow(), remoteHost_, remotePort_, addButton}));

  // Kept as a member so that rebuildRules() can fill it later. The stretch after it holds the rows
  // at the top when there are few.
  ruleRows_ = new QVBoxLayout;
  ruleRows_->setSpacing(0);
  col->addLayout(ruleRows_);
  col->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

QWidget* PortForwardPage::buildRdpTable() {
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(row(25, {cellLabel(tr(QStringLiteral("Local Port")), 14), gap(),
                          cellLabel(tr(QStringLiteral("Remote Host")), 14),
                          cellLabel(tr(QStringLiteral("Remote Port")), 14)}));
  auto* newRdpButton = new QPushButton(tr(QStringLiteral("New RDP")));
  newRdpButton->setObjectName(QStringLiteral("pfNewRdp"));
  newRdpButton->setFixedWidth(120);
  connect(newRdpButton, &QPushButton::clicked, this, [this] { newRdp(); });
  // The holder has no fixed width and so takes a share of the row, with the button centred in it.
  // Put into the row directly, the 120-pixel button would get no stretch and the columns would no
  // longer match the header.
  auto* holder = new QWidget;
  auto* hl = new QHBoxLayout(holder);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->addWidget(newRdpButton, 0, Qt::AlignCenter);
  col->addWidget(row(60, {holder, arrow(), cellLabel(QStringLiteral("localhost"), 20), cellLabel(QStringLiteral("RDP"), 20)}));
  col->addStretch(1);
  return body;
}

// Replaces the shown rows with new ones made from rules_. The old rows go through deleteLater()
// because this can be reached from remove(), which starts in the clicked signal of a button inside
// one of them.
void PortForwardPage::rebuildRules() {
  for (QWidget* w : shownRules_) w->deleteLater();
  shownRules_.clear();
  for (int i = 0; i < rules_.size(); ++i) {
    const Rule r = rules_[i];
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("pfRemove"));
    close->setText(QStringLiteral("\u00D7"));
    close->setAutoRaise(true);
    QFont f = close->font();
    f.setPixelSize(20);
    close->setFont(f);
    auto* action = new QWidget;
    action->setFixedWidth(kActionWidth);
    auto* al = new QHBoxLayout(action);
    al->setContentsMargins(0, 0, 0, 0);
    al->addWidget(close, 0, Qt::AlignCenter);
    // The port is captured by value, so the button still names its own rule after rules_ has been
    // replaced.
    connect(close, &QToolButton::clicked, this, [this, port = r.localPort] { (void)remove(port); });
    QWidget* w = row(60, {cellLabel(QString::number(r.localPort), 20), gap(), cellLabel(r.remoteHost, 20),
                          cellLabel(QString::number(r.remotePort), 20), action},
                     i % 2 == 0);
    w->setObjectName(QStringLiteral("pfRule"));
    ruleRows_->addWidget(w);
    shownRules_.append(w);
  }
}

// Collects the list in a local variable and takes it over only when the whole of it could be read,
// so a bad entry in the middle does not leave half a table. A stored value of [[8080, "db", 80]]
// gives one rule from local port 8080 to port 80 on "db".
void PortForwardPage::refreshTunnelConfig() {
  QList<Rule> rules;
  try {
    const auto peer = nlohmann::json::parse(ffi_->bridge().mainGetPeerSync(params_.id).toStdString());
    const auto& list = peer.at("port_forwards");
    if (!list.is_array()) throw std::runtime_error("port_forwards is not a list");
    for (const auto& item : list) {
      // Checked before the get() calls so that an entry of the wrong shape is reported with a
      // clear text. A number written as 80.0 is not an integer for the JSON library and is refused
      // too.
      if (!item.is_array() || item.size() != 3 || !item[0].is_number_integer() || !item[1].is_string() ||
          !item[2].is_number_integer())
        throw std::runtime_error("a port forward is not [local port, remote host, remote port]");
      rules.append({item[0].get<int>(), QString::fromStdString(item[1].get<std::string>()), item[2].get<int>()});
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to read the port forwards of " + params_.id + ": " + QString::fromUtf8(e.what());
    return;
  }
  // An unchanged list ends here, so showing the page again neither rebuilds the rows nor sends
  // rulesChanged().
  if (rules == rules_) return;
  rules_ = rules;
  if (ruleRows_) rebuildRules();
  banner_->setVisible(params_.isRDP || !rules_.isEmpty());
  // Sent last, so a receiver that asks for rules() or bannerShown() gets the new state.
  emit rulesChanged();
}

// The stored rules may have changed while the page was hidden, so they are read again when it is
// shown.
void PortForwardPage::showEvent(QShowEvent*) {
  if (!params_.isRDP) refreshTunnelConfig();
}

Future<void> PortForwardPage::add() {
  bool localOk = false, remoteOk = false;
  const int local = localPort_->text().toInt(&localOk);
  const int remote = remotePort_->text().toInt(&remoteOk);
  // An empty field is no number for toInt(), so a missing port ends here without a message and
  // without a request.
  if (!localOk || !remoteOk) return Future<void>::ready();
  const QString host = remoteHost_->text();
  // An empty host stands for the placeholder's "localhost", but one of blanks alone is refused. A
  // host typed as " db " is sent as "db".
  if (!host.isEmpty() && host.trimmed().isEmpty()) return Future<void>::ready();
  const QString remoteHost = host.trimmed().isEmpty() ? QStringLiteral("localhost") : host.trimmed();
  QPointer<PortForwardPage> self(this);
  // The lambda captures nothing and gets its values as parameters, because parameters are copied
  // into the coroutine's frame. Captures would live in the temporary lambda, which is gone when
  // the coroutine resumes.
  return [](QPointer<PortForwardPage> self, int local, QString host, int remote) -> Task<void> {
    try {
      co_await self->ffi_->bridge().sessionAddPortForward(self->ffi_->sessionId, local, host, remote);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to add port forward " + QString::number(local) + ": " + QString::fromUtf8(e.what());
      // The fields keep what was typed; the user learns why nothing was added.
      if (self) self->dialogs_->showTimedToast(userMessage(e), 3000, true);
      co_return;
    }
    // The page may have been destroyed during the wait, so self is tested before the fields are
    // touched.
    if (!self) co_return;
    self->localPort_->clear();
    self->remoteHost_->clear();
    self->remotePort_->clear();
    self->refreshTunnelConfig();
  }(self, local, remoteHost, remote);
}

// The local port alone identifies the rule. A failure is only logged, and the row stays because
// the table is not read again.
Future<void> PortForwardPage::remove(int localPort) {
  QPointer<PortForwardPage> self(this);
  return [](QPointer<PortForwardPage> self, int local) -> Task<void> {
    try {
      co_await self->ffi_->bridge().sessionRemovePortForward(self->ffi_->sessionId, local);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to remove port forward " + QString::number(local) + ": " + QString::fromUtf8(e.what());
      co_return;
    }
    if (self) self->refreshTunnelConfig();
  }(self, localPort);
}

// Runs from a button's clicked signal, and an exception must not travel back through Qt's signal
// delivery, so it is caught and logged here.
void PortForwardPage::newRdp() {
  try {
    (void)ffi_->bridge().sessionNewRdp(ffi_->sessionId);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to ask for a new RDP connection: " + QString::fromUtf8(e.what());
  }
}

void PortForwardPage::closeSession() {
  if (closed_) return;
  // Set before the session is closed, so that a second call, as from the destructor after
  // aboutToQuit, returns at once. The FFI object itself lives on until the page is destroyed, and
  // ffi() stays valid that long.
  closed_ = true;
  (void)ffi_->close();
  dialogs_->dismissAllDialogs();
  if (env_.registry) env_.registry->remove<FFI>(QStringLiteral("pf_") + params_.id);
}

}  // namespace kestrune
