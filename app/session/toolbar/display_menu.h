// The toolbar's display settings: fitting the window to the remote display, view and scroll
// styles, image quality, codec, resolutions, virtual displays, cursor and display toggles,
// privacy mode and plugin entries. Nothing is kept between builds: every value is read from
// the core each time the menu is built, and every change is written back through the core.
#pragma once
#include <QDateTime>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/task.h"
#include "session/toolbar/toolbar_items.h"

namespace kestrune {
class FFI;
class CanvasModel;
class InputModel;
class Registry;
class AppInstance;
class RemotePage;
}  // namespace kestrune

namespace kestrune::toolbar {

class ResolutionsMenuState;

// What the display menu reaches outside the session object. Every member may be left empty;
// an empty one does what a window without that facility would (nothing, or no answer).
struct DisplayMenuEnv {
  FFI* ffi = nullptr;
  ToolbarSession* session = nullptr;  // pointer refresh before each entry acts
  QPointer<CanvasModel> canvas;
  // The window's per-peer shared states (cursor, privacy mode, zoom cursor, tab count).
  Registry* registry = nullptr;
  // Labels in the user's language; the key itself when empty.
  std::function<QString(const QString&)> translate;
  // A named call to another window (0: the main window); "get_window_info" is asked of it.
  std::function<Future<QVariant>(int windowId, const QString& method, const QVariant& arg)> invokeWindow;
  // This window's frame and the view's logical size, in the window platform's coordinates.
  int windowId = -1;
  std::function<std::optional<QRectF>(int windowId)> windowFrame;
  std::function<void(int windowId, const QRectF& frame)> setWindowFrame;
  std::function<QSizeF()> viewSize;
  std::function<bool()> isFullscreen;
  std::function<void(bool)> setFullscreen;
  std::function<void(bool)> setMaximized;
  // The local screens, read at every build.
  std::function<QList<QRect>()> screenRects;
  // The frame of the screen that holds this window (read on Wayland only).
  std::function<std::optional<QRectF>()> currentScreenFrame;
  // The session's message box (type, title, text, link).
  std::function<void(const QString&, const QString&, const QString&, const QString&)> msgBox;
  // The custom image-quality dialog of the session (a wiring fault when empty).
  std::function<void()> customImageQualityDialog;
  // The plugin entries of the location "client|remote|toolbar|display".
  std::function<QList<TMenuEntry>()> pluginEntries;
  // Remembered resolution choices per peer and display (the window's).
  std::function<std::optional<QString>(const QString& peerId, int display)> lastResolution;
  std::function<void(const QString& peerId, int display, std::optional<QString>)> setLastResolution;
  // The time of day (tests give their own).
  std::function<QDateTime()> now;

  QString tr(const QString& key) const { return translate ? translate(key) : key; }
  QDateTime currentTime() const { return now ? now() : QDateTime::currentDateTimeUtc(); }
};

// The environment of a page of this application's window: its session, canvas, registry,
// window frame and screens, shared states and dialogs.
DisplayMenuEnv displayMenuEnv(AppInstance& app, RemotePage& page, ToolbarSession* session);

// The window's frame for "Adjust Window".
struct AdjustScreen {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1.0;
  bool operator==(const AdjustScreen&) const = default;
};

// Reads "l", "t", "r", "b" of "frame" and "visibleFrame" and "scaleFactor"; none for an empty
// or undecodable text.
std::optional<AdjustScreen> parseScreenInfo(const QString& text);

// The window frame that shows the display at the canvas scale with the window's chrome
// around it: the part of the frame outside the view keeps its size, the centre stays, and
// the result is pushed into the area (right and bottom win).
QRectF adjustedWindowFrame(const QRectF& window, QSizeF view, QSizeF display, double canvasScale, double screenScale,
                           const QRectF& area, bool fullscreen);

// Made with make_shared: pending work holds it.
class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
 public:
  explicit ScreenAdjustor(std::shared_ptr<const DisplayMenuEnv> env) : env_(std::move(env)) {}
  const std::optional<AdjustScreen>& screenInfo() const { return info_; }
  void setScreenInfo(std::optional<AdjustScreen> info) { info_ = std::move(info); }
  Future<void> updateScreen();
  // Original view style, one remote tab, screen info present and the display with the
  // window's chrome fitting (strictly) into the available area.
  Future<bool> isWindowCanBeAdjusted();
  bool canBeAdjusted(const QString& viewStyle) const;
  Future<void> doAdjustWindow();

 private:
  std::shared_ptr<const DisplayMenuEnv> env_;
  std::optional<AdjustScreen> info_;
};

// The edge-scroll thickness slider: whole pixels from 20 to 150, its thumb showing "<n>px".
class EdgeThicknessControl : public QSlider {
  Q_OBJECT
 public:
  static constexpr int kMin = 20;
  static constexpr int kMax = 150;
  EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent = nullptr);
  // The value text of a position (also what accessibility reads).
  static QString valueText(double v);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Option records of the menu sections; values are read again at each call.
Future<QList<TRadioMenu>> toolbarViewStyle(const DisplayMenuEnv& env, std::function<void()> rebuild);
Future<QList<TRadioMenu>> toolbarImageQuality(const DisplayMenuEnv& env);
Future<QList<TRadioMenu>> toolbarCodec(const DisplayMenuEnv& env);
// Records of a codec alternatives text and the stored preference; none when the text does
// not decode (the error in *error) or offers nothing beside VP9.
QList<TRadioMenu> codecRecords(const QString& alternatives, const QString& preference, const QString& autoLabel,
                               QString* error = nullptr);

// The "Display Settings" button; its menu is built afresh each time it opens.
class DisplayMenu : public IconSubmenuButton {
  Q_OBJECT
 public:
  DisplayMenu(DisplayMenuEnv env, QWidget* parent = nullptr);
  ~DisplayMenu() override;
  const DisplayMenuEnv& env() const { return *env_; }
  ScreenAdjustor& screenAdjustor() { return *adjustor_; }
  ResolutionsMenuState& resolutions() { return *resolutions_; }
  // Reads every value and fills the menu when they are in; the future completes then.
  Future<void> build();
  // Builds that have completed (tests wait on it).
  int builds() const { return builds_; }

 signals:
  void built();

 private:
  Task<void> buildTask();
  void fill(const QList<TMenuEntry>& entries);
  // Shared with work that outlives a build (a resolution change fits the window 3 s later).
  std::shared_ptr<DisplayMenuEnv> env_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::shared_ptr<ResolutionsMenuState> resolutions_;
  int builds_ = 0;
  int generation_ = 0;
  QString lastStyle_;
};

// Applies the view style again whenever the space for the remote image changes size: several
// changes before the event loop turns give one update with the latest size, which then also
// goes to the input model.
class ViewStyleUpdater : public QObject {
  Q_OBJECT
 public:
  ViewStyleUpdater(QWidget* view, CanvasModel* canvas, InputModel* input, QObject* parent = nullptr);
  // A layout gave the view this size (the resize filter calls it too).
  void onConstraints(QSizeF size);
  int updates() const { return updates_; }
  bool pending() const { return pending_; }
  std::optional<QSizeF> lastSize() const { return last_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QPointer<QWidget> view_;
  QPointer<CanvasModel> canvas_;
  InputModel* input_;
  std::optional<QSizeF> last_;
  bool pending_ = false;
  int updates_ = 0;
};


}  // namespace kestrune::toolbar
