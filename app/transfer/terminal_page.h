// One tab of a terminal window: one shell of one peer over the peer's shared terminal
// session. The emulator's view fills the tab, takes the keyboard when its tab is the selected
// one (once it has a real size), keeps its rows centred, and copies or pastes on the right
// mouse button. Going away, it lets go of its shell's model and of its share of the session.
#pragma once
#include <QMarginsF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class FFI;
class TerminalConnectionManager;
class TerminalModel;
class TerminalView;

struct TerminalPageParams {
  QString id;  // the peer
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  bool forceRelay = false;
  std::optional<QString> connToken;
  int terminalId = 1;
  QString tabKey;  // peer id, "_" and the terminal id
};

struct TerminalPageEnv {
  // The window's shared sessions; they go with the window's instance.
  std::weak_ptr<TerminalConnectionManager> connections;
  // The tab controller's selection callback, called with the peer id after the first frame.
  std::function<void(const QString& peerId)> onSelected;
  // Closes the tab with that key (the cancel action of "Connecting...").
  std::function<void(const QString& tabKey)> closeConnection;
  std::optional<int> windowId;
};

class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  TerminalPage(TerminalPageParams params, TerminalPageEnv env, QWidget* parent = nullptr);
  ~TerminalPage() override;

  const TerminalPageParams& params() const { return params_; }
  FFI* ffi() const { return ffi_.get(); }
  TerminalModel* model() const { return model_; }
  TerminalView* view() const { return view_; }
  std::optional<int> cellHeight() const { return cellHeight_; }
  bool focusRequestsEnabled() const { return focusEnabled_; }

  // Left and right 5; the rows that fit centred in the height (2 above and below before the
  // cell height is known).
  static QMarginsF calculatePadding(qreal availableHeight, std::optional<int> cellHeight);
  QMarginsF calculatePadding(qreal availableHeight) const { return calculatePadding(availableHeight, cellHeight_); }

  // Unregisters and disposes the shell's model and lets go of the session; once.
  void dispose();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void afterFirstFrame();
  void onViewResized(int columns, int rows, int cellWidth, int cellHeight);
  void requestFocusIfSelected();
  void onRightClick();
  void relayout();

  TerminalPageParams params_;
  TerminalPageEnv env_;
  std::shared_ptr<FFI> ffi_;
  TerminalModel* model_ = nullptr;
  TerminalView* view_ = nullptr;
  std::optional<int> cellHeight_;
  bool focusEnabled_ = false;
  bool disposed_ = false;
};

}  // namespace kestrune
