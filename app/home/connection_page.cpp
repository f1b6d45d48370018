/*
 * Builds the connect panel and wires its ID field to three helpers: a loader that holds the known
 * peers, a floating list of matches, and a controller that writes IDs into the field. Typing runs
 * updateSuggestions, which matches the text against the loader's peers; focus and keys arrive
 * through the event filter before the field sees them. Connect, Return and the menu of other kinds
 * end in onConnect, which reads the ID back from the field. Callbacks that may come late hold a
 * QPointer to the page and do nothing once it is gone. The field and its controller are also lent
 * to the registry until the page is destroyed.
 */
#include "home/connection_page.h"

#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "common/view_helpers.h"
#include "home/autocomplete_peer_tile.h"
#include "home/build_kind.h"
#include "home/online_status_widget.h"
#include "home/peer_tab_page.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "runtime/registry.h"
#include "windows/connect.h"
#include "windows/instance_windows.h"
#include "windows/menu_entries.h"
#include "windows/popup_menu.h"

namespace kestrune {

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  return line;
}

// A round "?" whose tooltip opens after the pointer rested on it 300 ms.
class HelpIcon : public QLabel {
 public:
  HelpIcon(QString tip, QWidget* parent) : QLabel(parent), tip_(std::move(tip)) {
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("?"));
    setObjectName(QStringLiteral("idInputTip"));
    setAlignment(Qt::AlignCenter);
    setFixedSize(16, 16);
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    setFont(f);
    setStyleSheet(QStringLiteral("border: 1px solid palette(mid); border-radius: 8px; color: palette(mid);"));
    // One shot per visit: entering starts the 300 ms, and leaving earlier stops them, so a pointer
    // that just passes over opens nothing.
    timer_.setSingleShot(true);
    timer_.setInterval(300);
    QObject::connect(&timer_, &QTimer::timeout, this,
                     [this] { QToolTip::showText(mapToGlobal(QPoint(0, height())), plainToolTip(tip_), this); });
  }
  QString tip() const { return tip_; }

 protected:
  void enterEvent(QEnterEvent*) override { timer_.start(); }
  void leaveEvent(QEvent*) override {
    timer_.stop();
    QToolTip::hideText();
  }

 private:
  QString tip_;
  QTimer timer_;
};

}  // namespace

ConnectionPage::ConnectionPage(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("ConnectionPage"));
  const BuildKind kind = BuildKind::of(app);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = new QVBoxLayout;
  top->setContentsMargins(12, 22, 12, 0);
  top->setSpacing(0);

  // The connect panel.
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("connectPanel"));
  panel->setMinimumWidth(360);
  panel->setMaximumWidth(600);
  panel->setStyleSheet(QStringLiteral("QFrame#connectPanel { border: 1px solid palette(mid); border-radius: 13px; }"));
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(22, 18, 22, 14);
  col->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  auto* title = plainLabel(translate(app, QStringLiteral("Control Remote Desktop")), panel);
  title->setObjectName(QStringLiteral("connectTitle"));
  QFont tf = title->font();
  tf.setPixelSize(20);
  title->setFont(tf);
  titleRow->addWidget(title);
  titleRow->addSpacing(4);
  titleRow->addWidget(new HelpIcon(translate(app, QStringLiteral("id_input_tip")), panel));
  titleRow->addStretch(1);
  col->addLayout(titleRow);

  field_ = new QLineEdit(panel);
  field_->setObjectName(QStringLiteral("remoteIdField"));
  QFont ff = field_->font();
  ff.setPixelSize(22);
  field_->setFont(ff);
  field_->setMinimumHeight(40);
  field_->setPlaceholderText(translate(app, QStringLiteral("Enter Remote ID")));
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // The filter gets focus changes and key presses first, which is how the page can take Up, Down
  // and Return away from the field.
  field_->installEventFilter(this);
  col->addWidget(field_);
  idController_ = std::make_shared<IDTextEditingController>(field_);
  // The page owns both; the registry only lends them to the common connect routine.
  registeredField_ = std::shared_ptr<QLineEdit>(field_, [](QLineEdit*) {});
  // This fires for text set from code as well as for typing; updateSuggestions tells the two apart
  // by the field's focus.
  connect(field_, &QLineEdit::textChanged, this, &ConnectionPage::updateSuggestions);
  connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  connect_ = new QPushButton(translate(app, QStringLiteral("Connect")), panel);
  connect_->setObjectName(QStringLiteral("connectButton"));
  connect_->setMinimumHeight(28);
  connect_->setDefault(true);
  connect(connect_, &QPushButton::clicked, this, [this] { onConnect(); });
  buttons->addWidget(connect_);
  more_ = new QToolButton(panel);
  more_->setObjectName(QStringLiteral("connectKindsButton"));
  more_->setFixedSize(28, 28);
  more_->setText(QStringLiteral("\u25BE"));
  // Connected to pressed rather than clicked, so the menu opens as the button goes down. The point
  // handed over is the button's lower left corner in global coordinates.
  connect(more_, &QToolButton::pressed, this, [this] { showKindMenu(more_->mapToGlobal(QPoint(0, more_->height()))); });
  bind(menuOpen_, more_, [this] { more_->setText(menuOpen_.get() ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE")); });
  buttons->addWidget(more_);
  col->addLayout(buttons);
  top->addWidget(panel, 0, Qt::AlignLeft);
  top->addSpacing(12);
  top->addWidget(divider(this));
  layout->addLayout(top);

  // The peer tabs need the process's session object and the core; without them the place
  // stays empty. They are shown right after the window's first picture, which they would
  // take several times as long to style, lay out and paint; their place is kept meanwhile,
  // so that nothing on the first picture moves or the window grows when they come.
  auto* peers = new QHBoxLayout;
  peers->setContentsMargins(12, 8, 12, 0);
  if (app.globalFFI && app.platformFFI().isBound()) {
    peerTabs_ = new PeerTabPage(app, this);
    QSizePolicy policy = peerTabs_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    peerTabs_->setSizePolicy(policy);
    peerTabs_->hide();
    peers->addWidget(peerTabs_);
    // The page or the tabs may be gone before the first paint comes, so the callback holds a
    // QPointer and not the bare pointer.
    QPointer<PeerTabPage> tabs(peerTabs_);
    afterFirstPaint(this, [tabs] {
      if (tabs) tabs->show();
    });
  } else {
    peers->addStretch(1);
  }
  layout->addLayout(peers, 1);
  // An outgoing-only build gets no status line, so statusLine() returns null there and callers
  // must check it.
  if (!kind.outgoingOnly) {
    layout->addWidget(divider(this));
    status_ = new OnlineStatusWidget(app, {}, this);
    layout->addWidget(status_);
  }

  // The list is a child of the page but in no layout: it lies over the panel and the tabs, and
  // present() is given its place.
  suggestions_ = new SuggestionList(this);
  suggestions_->model()->tagsLabel = translate(app, QStringLiteral("Tags"));
  // Writing the ID changes the text, which can bring the list up again through updateSuggestions
  // while the field has focus. Hiding therefore comes after setId.
  suggestions_->onSelect = [this](const PeerEntry& p) {
    idController_->setId(p.id);
    suggestions_->hide();
    field_->clearFocus();
  };

  // Without a bound core the loader is given a null session object, even if the app has one.
  loader_ = new AllPeersLoader(app.platformFFI().isBound() ? app.globalFFI.get() : nullptr, this);
  // The colour function is kept by the list, so it watches the loader through a QPointer and
  // answers with an invalid colour when the loader is gone.
  suggestions_->setTagColors([l = QPointer<AllPeersLoader>(loader_)](const QString& tag) {
    return l ? l->tagColor(tag) : QColor();
  });
  QPointer<ConnectionPage> self(this);
  // When the loader calls back, the suggestions are worked out anew, so the busy row can give way
  // to matches without another keystroke.
  loader_->init([self] {
    if (self) self->updateSuggestions();
  });
  app.registry().put<IDTextEditingController>(idController_);
  app.registry().put<QLineEdit>(registeredField_);

  // The last ID connected fills an empty field.
  QTimer::singleShot(0, this, [self] {
    // Runs from the event loop, after the constructor has returned. The field is checked here and
    // once more when the answer arrives, because the user can type between the two.
    if (!self || !self->field_->text().isEmpty() || !self->app_.platformFFI().isBound()) return;
    try {
      self->app_.platformFFI().bind().mainGetLastRemoteId().then(self, [self](const Future<QString>& f) {
        // Typed meanwhile: what the user typed stays.
        if (!self || !f.hasValue() || f.get().isEmpty() || !self->field_->text().isEmpty()) return;
        if (f.get() != trimID(self->field_->text())) self->idController_->setId(f.get());
      });
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("mainGetLastRemoteId failed: ") + QString::fromUtf8(e.what());
    }
  });

  AppInstance* a = &app;
  app.host().windowHub().onWindowEvent(app.windowId(), this, [a](WindowEvent e) {
    if (e == WindowEvent::CloseRequested) {
      try {
        (void)a->platformFFI().bind().mainOnMainWindowClose();
      } catch (const std::exception&) {
        // Without a core there is nobody to tell.
      }
    } else if (e == WindowEvent::EnteredFullscreen) {
      // A full-screen or maximized window gets a resize edge of 0. Leaving full screen therefore
      // asks whether the window is maximized: if so the edge stays 0, otherwise it becomes 5.
      a->stateGlobal().resizeEdgeSize.set(0);
    } else if (e == WindowEvent::LeftFullscreen) {
      a->stateGlobal().resizeEdgeSize.set(a->host().windowHub().isMaximized(a->windowId()) ? 0 : 5);
    }
  });
}

ConnectionPage::~ConnectionPage() {
  // The loader is a child of the page and still alive here; Qt deletes the children after this
  // body has run.
  loader_->clear();
  Registry& r = app_.registry();
  // An entry is removed only if it is still this page's own. If another page has registered its
  // field and controller since, those stay.
  if (r.tryFind<IDTextEditingController>() == idController_) r.remove<IDTextEditingController>();
  if (r.tryFind<QLineEdit>() == registeredField_) r.remove<QLineEdit>();
}

// With the three flags false this is the plain connection of the Connect button and Return;
// showKindMenu sets exactly one of them. The ID is read from the field, so a caller with another
// ID must write it there first.
void ConnectionPage::onConnect(bool isFileTransfer, bool isViewCamera, bool isTerminal) {
  ConnectRequest r;
  r.id = trimID(field_->text());
  r.isFileTransfer = isFileTransfer;
  r.isViewCamera = isViewCamera;
  r.isTerminal = isTerminal;
  if (r.id.isEmpty()) return;
  suggestions_->hide();
  QPointer<ConnectionPage> self(this);
  // The connect routine may hand back an ID, which then replaces the field's text. A failure is
  // just logged; nothing is shown from here.
  kestrune::connect(windowManagerOf(app_), r, true, [self](const QString& id) {
    if (self) self->idController_->setId(id);
  }).future().then([](const Future<void>& f) {
    if (f.hasError()) qDebug().noquote() << QStringLiteral("connect failed: ") + QString::fromStdString(f.errorText());
  });
  // Losing the focus runs onFocusChanged(false) through the event filter, which puts the
  // placeholder back.
  field_->clearFocus();
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    // Focus events are acted on and then passed on, since the field needs them itself for its
    // cursor and selection.
    if (event->type() == QEvent::FocusIn) onFocusChanged(true);
    if (event->type() == QEvent::FocusOut) onFocusChanged(false);
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Escape is not swallowed: after the list is hidden the key still goes on to the field.
      if (key == Qt::Key_Escape) suggestions_->hide();
      // Up and Down move through the suggestions; Return connects to the one moved to.
      if ((key == Qt::Key_Down || key == Qt::Key_Up) && suggestions_->moveHighlight(key == Qt::Key_Down ? 1 : -1))
        return true;
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (const PeerEntry* p = suggestions_->isVisible() ? suggestions_->highlightedPeer() : nullptr) {
          // The ID has to be in the field before onConnect reads it. Returning true then keeps the
          // key from the field, whose returnPressed would connect a second time. With no row
          // highlighted the key passes through and returnPressed does the connecting.
          idController_->setId(p->id);
          onConnect();
          return true;
        }
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionPage::onFocusChanged(bool focused) {
  idInputFocused_.set(focused);
  // The hint stands only while the field is not being typed in.
  field_->setPlaceholderText(focused ? QString() : translate(app_, QStringLiteral("Enter Remote ID")));
  if (focused) {
    // The peers are first asked for when the field gets focus, and not again while a load is
    // running or once one has finished.
    if (!loader_->isPeersLoading && !loader_->isPeersLoaded) (void)loader_->getAllPeers();
    // Selecting waits for the event loop: on a mouse click the press is handled after the focus
    // change and would place the cursor, undoing a selection made here.
    QTimer::singleShot(0, field_, [f = QPointer<QLineEdit>(field_)] {
      if (f) f->selectAll();
    });
  } else if (!suggestions_->underMouse()) {
    // Skipped while the pointer is over the list: a click there may take the focus from the field,
    // and hiding the list now would lose the click before onSelect runs.
    suggestions_->hide();
  }
}

void ConnectionPage::updateSuggestions() {
  const QString text = field_->text();
  // Without focus no list opens, so the last ID filled in from code at the start does not bring up
  // suggestions.
  if (text.isEmpty() || !field_->hasFocus()) {
    suggestions_->hide();
    return;
  }
  // Busy means no peers yet and no finished load. A finished load that found no peers is not busy
  // and gives zero rows, while peers already held are matched even if the load is not marked
  // finished.
  const bool busy = loader_->peers.isEmpty() && !loader_->isPeersLoaded;
  const QList<int> rows = busy ? QList<int>{} : matchingPeers(loader_->peers, text);
  // In the page's own coordinates, because the list is its child: 2 pixels under the field's lower
  // left corner.
  const QPoint at = field_->mapTo(this, QPoint(0, field_->height() + 2));
  // The rows are positions in loader_->peers, so the two belong together; after a change to the
  // peers, rows worked out earlier no longer fit.
  suggestions_->present(&loader_->peers, rows, busy, at, field_->width());
}

// Builds the three rows afresh each time. The flag is set first and turns the button's arrow up;
// it is cleared when the menu's future completes.
void ConnectionPage::showKindMenu(QPoint at) {
  menuOpen_.set(true);
  QPointer<ConnectionPage> self(this);
  MenuConfig conf;
  conf.height = 20;
  conf.dividerHeight = 3;
  QList<QWidget*> rows;
  auto entry = [&](const QString& text, std::function<void()> action) {
    // Each row closes the menu when clicked, then runs its own action.
    auto e = MenuEntryButton::text(text, std::move(action), std::nullopt, true);
    for (QWidget* w : e->build(this, conf)) rows.append(w);
    // The entries are shared objects, and the page holds on to them while their row widgets are in
    // use. They are let go when the menu is next opened, not when it closes.
    kindEntries_.append(e);
  };
  kindEntries_.clear();
  entry(translate(app_, QStringLiteral("Transfer file")), [self] {
    if (self) self->onConnect(true, false, false);
  });
  entry(translate(app_, QStringLiteral("View camera")), [self] {
    if (self) self->onConnect(false, true, false);
  });
  entry(translate(app_, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), [self] {
    if (self) self->onConnect(false, false, true);
  });
  QWidget* win = window();
  // The menu is placed within the window, so the global point is mapped into it and becomes a
  // rectangle of no size: a position without an anchor area.
  const QPoint p = win->mapFromGlobal(at);
  // Chosen or not, the menu's closing clears the flag.
  showMenu(this, rows, RelativeRect::fromRect(QRectF(p, p), QSizeF(win->size())), 8).then(this, [self](const Future<void>&) {
    if (self) self->menuOpen_.set(false);
  });
}

}  // namespace kestrune
