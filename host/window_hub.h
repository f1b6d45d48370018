// The windows of the host process by id: frameless top-level shells that the instances fill.
#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>

#include "kestrune/host_services.h"

namespace kestrune {

// One top-level window. It reports its state changes to the hub and keeps the flags that
// a frameless window has to handle itself (movable by its background, close prevention).
class WindowShell : public QWidget {
  Q_OBJECT
 public:
  explicit WindowShell(int id);
  int id() const { return id_; }

  // Moves (no edges) or resizes (by those edges) the window with the pointer until its
  // button is released: the window system's own move when it offers one, else by hand.
  void startMoveResize(Qt::Edges edges);
  // The resize band along the edges (0: none); no band while not resizable.
  void setResizeEdge(int width);
  int resizeEdge() const { return resizeEdge_; }

  bool preventClose = false;
  bool movable = true;
  bool resizable = true;
  bool skipTaskbar = false;
  double opacity = 1.0;
  // Closing for real (the hub's close) passes even when close is prevented.
  bool closingForReal = false;

 signals:
  void windowEvent(kestrune::WindowEvent event);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void placeGrips();

  int id_;
  Qt::WindowStates lastStates_;
  int resizeEdge_ = 0;
  QList<QWidget*> grips_;
  // A move or resize done by hand: the edges (none: a move), where it started.
  bool tracking_ = false;
  Qt::Edges trackEdges_;
  QPoint trackStart_;
  QRect trackGeometry_;
};

class WindowHubImpl : public QObject, public WindowHub {
  Q_OBJECT
 public:
  // Starts an instance with the given argv (argv[0] the program name); gives its result.
  using InstanceStarter = std::function<int(const QStringList& argv)>;

  explicit WindowHubImpl(QObject* parent = nullptr);
  ~WindowHubImpl() override;

  void setInstanceStarter(InstanceStarter starter) { starter_ = std::move(starter); }
  // The shell of the first window of the process, under the given id (0, or the id a
  // sub-window was launched with directly).
  WindowShell* createFirstWindow(int id);

  int createWindow(const QString& argsText) const override;
  QWidget* shell(int windowId) const override;
  int windowIdOf(const QWidget* shell) const override;
  QList<int> subWindowIds() const override;

  void setMethodHandler(int windowId, WindowMethodHandler handler) const override;
  void invoke(int targetWindowId, const QString& method, const QVariant& arg, int fromWindowId,
              HostReply reply) const override;
  void onWindowEvent(int windowId, QObject* context, std::function<void(WindowEvent)> fn) const override;

  void show(int windowId) const override;
  void hide(int windowId) const override;
  void focus(int windowId) const override;
  void close(int windowId) const override;
  bool isVisible(int windowId) const override;
  QRectF frame(int windowId) const override;
  void setFrame(int windowId, const QRectF& frame) const override;
  void setSize(int windowId, const QSizeF& size) const override;
  void center(int windowId) const override;
  void setTitle(int windowId, const QString& title) const override;
  QString title(int windowId) const override;
  void setFullscreen(int windowId, bool on) const override;
  bool isFullscreen(int windowId) const override;
  void setMaximized(int windowId, bool on) const override;
  bool isMaximized(int windowId) const override;
  void minimize(int windowId) const override;
  void restore(int windowId) const override;
  bool isMinimized(int windowId) const override;
  void setOpacity(int windowId, double opacity) const override;
  double opacity(int windowId) const override;
  void setAlwaysOnTop(int windowId, bool on) const override;
  bool isAlwaysOnTop(int windowId) const override;
  void setPreventClose(int windowId, bool on) const override;
  void setMovable(int windowId, bool on) const override;
  void startDragging(int windowId) const override;
  void setResizeEdge(int windowId, int width) const override;
  void setResizable(int windowId, bool on) const override;
  bool isResizable(int windowId) const override;
  void setSkipTaskbar(int windowId, bool on) const override;

  // Every window, in id order.
  QList<WindowShell*> shells() const;

 private:
  WindowShell* find(int id) const;
  WindowShell* makeShell(int id) const;

  InstanceStarter starter_;
  mutable std::map<int, QPointer<WindowShell>> shells_;
  mutable QHash<int, WindowMethodHandler> handlers_;
  mutable int nextId_ = 1;
};

}  // namespace kestrune
