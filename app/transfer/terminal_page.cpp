/*
 * Connects one shell's model and view to a session shared through the connection manager. The
 * constructor takes a share of the session, registers the model and builds the view; once the
 * event loop runs, afterFirstFrame() either opens the shell or shows that the session is still
 * connecting. Size reports from the view come back through the model and set padding and focus.
 * dispose() gives back what the constructor took and does so once, whether quitting or destruction
 * comes first.
 */
#include "transfer/terminal_page.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "common/plain_text.h"
#include "common/theme_controller.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"
#include "models/terminal_model.h"
#include "transfer/terminal_connection_manager.h"
#include "transfer/terminal_view.h"

namespace kestrune {

TerminalPage::TerminalPage(TerminalPageParams params, TerminalPageEnv env, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), env_(std::move(env)) {
  setObjectName(QStringLiteral("terminalPage"));
  // The window's manager must still exist when a page is made; later uses of the weak pointer test
  // it first.
  auto connections = env_.connections.lock();
  // Counts this page as a user of the session. The matching release is in dispose().
  ffi_ = connections->getConnection(params_.id, params_.password, params_.isSharedPassword, params_.forceRelay,
                                         params_.connToken);
  model_ = new TerminalModel(ffi_.get(), params_.terminalId, this);
  model_->windowId = env_.windowId;
  qDebug().noquote() << "[TerminalPage] Terminal model created for terminal " + QString::number(params_.terminalId);
  // Set before the view exists so that its first size report is not missed. onViewResized()
  // touches view_ only from a timer, so an early call does no harm.
  model_->onViewResized = [this](int c, int r, int w, int h) { onViewResized(c, r, w, h); };
  ffi_->registerTerminalModel(params_.terminalId, model_);

  view_ = new TerminalView(model_->terminal, &model_->terminalController, this);
  // Less than full opacity lets the background painted by paintEvent() show through.
  view_->setBackgroundOpacity(0.7);
  connect(view_, &TerminalView::rightClicked, this, &TerminalPage::onRightClick);
  if (model_->terminal->failed()) {
    // An error in the tab instead of a terminal that cannot draw.
    auto* error = plainLabel(QString::fromLatin1(TerminalModel::kNoEmulatorText), view_);
    error->setObjectName(QStringLiteral("terminalError"));
    error->setStyleSheet(QStringLiteral("color: #E03E3E; background: transparent;"));
    error->move(12, 12);
    error->adjustSize();
  }
  relayout();
  QPointer<TerminalPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->afterFirstFrame();
  });
  // Quitting lets go while the window's sessions still stand.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { dispose(); });
}

TerminalPage::~TerminalPage() { dispose(); }

void TerminalPage::dispose() {
  if (disposed_) return;
  // The guard protects the count: a second release would give up the share of another tab of the
  // same peer and could close its session.
  disposed_ = true;
  if (ffi_) ffi_->unregisterTerminalModel(params_.terminalId);
  // The model is unregistered and disposed before the share is released, because that release may
  // be the last one and close the session.
  if (model_) model_->dispose();
  if (auto connections = env_.connections.lock()) connections->releaseConnection(params_.id);
}

void TerminalPage::afterFirstFrame() {
  if (disposed_) return;
  if (env_.onSelected) env_.onSelected(params_.id);
  // Another tab already runs the session (or its peer information is in): the shell opens now.
  auto connections = env_.connections.lock();
  if (!connections) return;
  // This page is already counted, so 1 means it is alone and 2 or more that another tab shares the
  // session. A lone page still counts as running when the peer information has arrived. A closed
  // session does not.
  const bool running = connections->hasConnection(params_.id) &&
                       (connections->getTerminalCount(params_.id) > 1 || ffi_->ffiModel->pi.isSet);
  if (running) {
    (void)model_->openTerminal();
    return;
  }
  // An early error box stays in sight: "Connecting..." would only hide it.
  if (SessionUi* ui = ffi_->ui(); ui && !ui->msgBoxShown()) {
    QPointer<TerminalPage> self(this);
    const QString key = params_.tabKey;
    auto close = env_.closeConnection;
    // Holds copies of the callback and the key, so cancelling does not depend on this page's
    // members.
    ui->showLoading(QStringLiteral("Connecting..."), [close, key] {
      if (close) close(key);
    });
  }
}

// Splits the height left over by whole rows evenly above and below. A height of 605 with cells of
// 20 holds 30 rows and leaves 5, so 2.5 goes on each side.
QMarginsF TerminalPage::calculatePadding(qreal availableHeight, std::optional<int> cellHeight) {
  if (!cellHeight || *cellHeight <= 0) return QMarginsF(5, 2, 5, 2);
  const int rows = int(std::floor(availableHeight / *cellHeight));
  const qreal vertical = (availableHeight - rows * *cellHeight) / 2;
  return QMarginsF(5, vertical, 5, vertical);
}

void TerminalPage::relayout() {
  view_->setGeometry(rect());
  view_->setPadding(calculatePadding(height()));
}

void TerminalPage::resizeEvent(QResizeEvent*) { relayout(); }

// Remembers the cell height and, at the first real size, allows focus requests from then on. The
// new padding waits for the event loop, so the view is not laid out again in the middle of its own
// size report.
void TerminalPage::onViewResized(int columns, int rows, int, int cellHeight) {
  cellHeight_ = cellHeight;
  if (!focusEnabled_ && columns > 0 && rows > 0) {
    focusEnabled_ = true;
    requestFocusIfSelected();
  }
  // The padding follows the new cell height.
  QPointer<TerminalPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->relayout();
  });
}

// Has no effect before the first real size; onViewResized() makes the request itself at that
// point.
void TerminalPage::showEvent(QShowEvent*) { requestFocusIfSelected(); }

// The window shows only the selected tab's page.
void TerminalPage::requestFocusIfSelected() {
  if (!focusEnabled_) return;
  QPointer<TerminalPage> self(this);
  QTimer::singleShot(0, this, [self] {
    // Tested when the timer fires, not when it was set, since the user may have changed tabs in
    // between.
    if (self && self->focusEnabled_ && self->isVisible() && !self->view_->hasFocus())
      self->view_->setFocus(Qt::OtherFocusReason);
  });
}

// One click does one thing: with a selection it copies and clears it, and without one it pastes. A
// second click then pastes what the first one copied.
void TerminalPage::onRightClick() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  TerminalController& selection = model_->terminalController;
  if (selection.hasSelection()) {
    clipboard->setText(selection.selectedText(*model_->terminal));
    selection.clear();
    view_->update();
    return;
  }
  const QString text = clipboard->text();
  // A clipboard that holds no text, such as an image, gives an empty string and sends nothing.
  if (!text.isEmpty()) model_->terminal->paste(text);
}

void TerminalPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeController::values(this).background);
}

}  // namespace kestrune
