// The bar of mobile navigation buttons shown over a remote mobile device, and the stored
// position of a floating panel it is dragged to.
#pragma once
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrune {

// One stored panel position; (-999999, -999999) until the panel was first placed.
class DraggableKeyPosition {
 public:
  static constexpr double kInvalid = -999999;
  explicit DraggableKeyPosition(std::function<void(QPointF)> store = {}) : store_(std::move(store)) {}
  QPointF position() const { return pos_; }
  // Takes a position read back from where it was stored, without storing it again.
  void restore(QPointF pos) { pos_ = pos; }
  bool isInvalid() const { return pos_.x() == kInvalid && pos_.y() == kInvalid; }
  // Takes the new position and stores it.
  void update(QPointF pos);
  // Moves the position, when needed, so a box of width x scale by height x scale fits the
  // screen (28 kept free at the bottom); stores only a change.
  void tryAdjust(double width, double height, double scale, QSizeF screen);

 private:
  QPointF pos_{kInvalid, kInvalid};
  std::function<void(QPointF)> store_;
};

// The stored form: x and y as decimals, an integral value with one fractional digit
// ("20.0,80.0").
QString draggablePositionText(QPointF pos);
// Reads the stored form back; nothing for the empty text, a text that is not two parts and
// parts that are not finite numbers (`error` then says why, except for the empty text).
std::optional<QPointF> parseDraggablePosition(const QString& text, QString* error = nullptr);

// Where a window's stored positions live: its local UI options.
struct DraggableStore {
  std::function<QString(const QString& key)> get;
  std::function<void(const QString& key, const QString& value)> set;  // not waited for
};

// The instance's floating-panel positions, each kept under its own local UI option. A
// change is written once it has rested for half a second, so a drag writes once.
class DraggablePositions : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStoreDelayMs = 500;
  static inline const QString kChatKey = QStringLiteral("draggablePositionChat");
  static inline const QString kMobileKey = QStringLiteral("draggablePositionMobile");
  static inline const QString kIosKey = QStringLiteral("draggablePositionIOS");

  explicit DraggablePositions(DraggableStore store, QObject* parent = nullptr);

  DraggableKeyPosition& chat() { return slots_[0].pos; }
  DraggableKeyPosition& mobileActions() { return slots_[1].pos; }
  DraggableKeyPosition& ios() { return slots_[2].pos; }
  // By its option key; null for another key.
  DraggableKeyPosition* byKey(const QString& key);

  // Reads the three stored positions; one that cannot be read stays unplaced and is logged,
  // and its stored text is left as it is.
  void load();
  // Writes every change still waiting (tests, or before the window goes).
  void flush();
  bool hasPendingStore() const;

 private:
  struct Slot {
    QString key;
    DraggableKeyPosition pos;
    QTimer* timer = nullptr;
  };
  void store(int index);

  DraggableStore store_;
  Slot slots_[3];
};

struct MobileActions {
  std::function<void()> back, home, recentApps;
  // The session canvas's scale; the bar uses twice that, at least 0.85.
  std::function<double()> canvasScale;
  DraggableKeyPosition* position = nullptr;
};

inline double mobileActionsScale(double canvasScale) { return qMax(2 * canvasScale, 0.85); }

// Covers its layer; only the 200 x 45 bar (scaled) in it is drawn and takes the pointer, so
// outside the bar the page stays usable. The whole bar is its drag handle.
class MobileActionsEntry : public QWidget {
 public:
  MobileActionsEntry(std::function<void()> onHide, MobileActions actions);
  QWidget* bar() const { return bar_; }
  double scale() const;
  // Places the bar again: its first place centred near the bottom, later the stored one
  // pulled back onto the layer; the canvas scale is read anew.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setBarGeometry(QPointF at);

  MobileActions actions_;
  QWidget* bar_;
  QList<QWidget*> buttons_;
  QWidget* divider_ = nullptr;
  QPointF lastDrag_;
  bool dragging_ = false;
};

MobileActionsEntry* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActions actions);

}  // namespace kestrune
