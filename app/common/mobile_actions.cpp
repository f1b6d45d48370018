/*
 * Remembers where floating panels were left and shows the movable bar of navigation buttons that
 * uses such a position. An update of a stored position starts its slot's timer, and the timeout
 * writes it as text, which load later parses back. The bar's widget covers its whole layer but
 * masks itself to the bar. Showing or resizing it runs relayout, which settles the position before
 * setBarGeometry places the buttons, while drags arrive through the event filter on the bar.
 */
#include "common/mobile_actions.h"

#include <QDebug>
#include <QEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "common/theme_controller.h"

namespace kestrune {

void DraggableKeyPosition::update(QPointF pos) {
  // Assigned before the callback runs, so a callback that reads the position sees the new one.
  // Without a callback the position lives in memory only.
  pos_ = pos;
  if (store_) store_(pos_);
}

void DraggableKeyPosition::tryAdjust(double width, double height, double scale, QSizeF screen) {
  QPointF p = pos_;
  // The far limits come first and 0 last, so on a screen smaller than the panel the top left
  // corner stays in view. On a 1000 x 700 screen a 200 x 45 panel at (900, 690) moves to (800,
  // 627), since 700 - 28 - 45 = 627.
  p.setX(qMin(p.x(), screen.width() - width * scale));
  p.setY(qMin(p.y(), screen.height() - 28 - height * scale));
  p.setX(qMax(p.x(), 0.0));
  p.setY(qMax(p.y(), 0.0));
  // An unchanged position is not sent on, so repeated layouts cause no writes.
  if (p != pos_) update(p);
}

QString draggablePositionText(QPointF pos) {
  const auto num = [](double v) {
    // The C locale keeps the decimal point a "." whatever the user's language; a decimal comma
    // would clash with the separator between x and y. The fixed format avoids exponents, so adding
    // ".0" to a whole number stays valid.
    QString t = QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
    if (!t.contains(QLatin1Char('.'))) t += QStringLiteral(".0");
    return t;
  };
  return num(pos.x()) + QLatin1Char(',') + num(pos.y());
}

std::optional<QPointF> parseDraggablePosition(const QString& text, QString* error) {
  // Empty text means that nothing was stored: the error stays untouched, and load gives no warning
  // for it.
  if (text.isEmpty()) return std::nullopt;
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) {
    if (error) *error = QStringLiteral("not two parts");
    return std::nullopt;
  }
  bool okX = false, okY = false;
  const double x = QLocale::c().toDouble(parts[0].trimmed(), &okX);
  const double y = QLocale::c().toDouble(parts[1].trimmed(), &okY);
  // A panel placed at infinity would never be seen again.
  if (!okX || !okY || !qIsFinite(x) || !qIsFinite(y)) {
    if (error) *error = QStringLiteral("not a pair of numbers");
    return std::nullopt;
  }
  return QPointF(x, y);
}

DraggablePositions::DraggablePositions(DraggableStore store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  const QString keys[3] = {kChatKey, kMobileKey, kIosKey};
  for (int i = 0; i < 3; ++i) {
    Slot& s = slots_[i];
    s.key = keys[i];
    s.timer = new QTimer(this);
    s.timer->setSingleShot(true);
    s.timer->setInterval(kStoreDelayMs);
    // The qualifier is needed because the constructor's parameter of the same name hides the
    // method.
    connect(s.timer, &QTimer::timeout, this, [this, i] { this->store(i); });
    // Each update restarts the single-shot timer, so a long drag is written once, kStoreDelayMs
    // after its last movement.
    s.pos = DraggableKeyPosition([t = s.timer](QPointF) { t->start(); });
  }
}

// The pointer leads into this object's own slots, so it must not outlive the object. An unknown
// key gives null.
DraggableKeyPosition* DraggablePositions::byKey(const QString& key) {
  for (Slot& s : slots_)
    if (s.key == key) return &s.pos;
  return nullptr;
}

void DraggablePositions::load() {
  for (Slot& s : slots_) {
    const QString text = store_.get ? store_.get(s.key) : QString();
    QString error;
    const std::optional<QPointF> pos = parseDraggablePosition(text, &error);
    if (!pos && !text.isEmpty())
      qWarning().noquote() << QStringLiteral("Ignoring the stored position %1 \"%2\": %3").arg(s.key, text, error);
    // Missing or unreadable text sets both coordinates to kInvalid.
    s.pos.restore(pos.value_or(QPointF(DraggableKeyPosition::kInvalid, DraggableKeyPosition::kInvalid)));
  }
}

void DraggablePositions::flush() {
  for (int i = 0; i < 3; ++i)
    if (slots_[i].timer->isActive()) {
      // Stopped first, so the same change is not written a second time by the timeout. Slots
      // without a running timer have nothing waiting and are skipped.
      slots_[i].timer->stop();
      store(i);
    }
}

bool DraggablePositions::hasPendingStore() const {
  for (const Slot& s : slots_)
    if (s.timer->isActive()) return true;
  return false;
}

void DraggablePositions::store(int index) {
  const Slot& s = slots_[index];
  if (store_.set) store_.set(s.key, draggablePositionText(s.pos.position()));
}

namespace {

// A white navigation glyph drawn in a 24 x 24 box scaled to the icon size, with a round
// highlight under the pointer.
class NavButton : public QToolButton {
 public:
  // The order is also the index into the character table in the MobileActionsEntry constructor; a
  // new glyph needs its character at the same place there.
  enum class Glyph { back, home, recent, hide };
  NavButton(Glyph glyph, QWidget* parent) : QToolButton(parent), glyph_(glyph) {
    // Makes Qt repaint when the pointer enters or leaves, which the highlight depends on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  void setGlyphSize(double px) {
    icon_ = px;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    if (underMouse() || isDown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, isDown() ? 0x55 : 0x30));
      const double r = qMin(20.0, qMin(width(), height()) / 2.0);
      p.drawEllipse(c, r, r);
    }
    // Moving the origin before scaling lets the glyphs below use fixed coordinates from 0 to 24.
    // With an icon size of 36 around centre 30, the origin is at 12 and the scale 1.5, so 24 lands
    // on 48; the pen grows by the same factor.
    p.translate(c.x() - icon_ / 2, c.y() - icon_ / 2);
    p.scale(icon_ / 24, icon_ / 24);
    QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph_) {
      case Glyph::back:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        break;
      case Glyph::home:
        p.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(12, 4), QPointF(21, 12)}));
        p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(6, 20), QPointF(18, 20), QPointF(18, 10)}));
        p.drawPolyline(QPolygonF({QPointF(10, 20), QPointF(10, 14), QPointF(14, 14), QPointF(14, 20)}));
        break;
      case Glyph::recent:
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (double x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 2.2, 2.2);
        break;
      case Glyph::hide:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        break;
    }
  }

 private:
  Glyph glyph_;
  double icon_ = 24;
};

}  // namespace

MobileActionsEntry::MobileActionsEntry(std::function<void()> onHide, MobileActions actions)
    : actions_(std::move(actions)) {
  setObjectName(QStringLiteral("krMobileActions"));
  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("krMobileActionsBar"));
  bar_->installEventFilter(this);
  const auto add = [&](NavButton::Glyph glyph, const QString& name, std::function<void()> fn) {
    auto* b = new NavButton(glyph, bar_);
    b->setObjectName(name);
    // What the glyph shows, as a character (it is painted, not drawn from the text).
    static const QString chars[] = {QStringLiteral("\u2190"), QStringLiteral("\u2302"), QStringLiteral("\u22EF"),
                                    QStringLiteral("\u2304")};
    b->setText(chars[int(glyph)]);
    connect(b, &QToolButton::clicked, b, [fn] {
      if (fn) fn();
    });
    buttons_ << b;
  };
  // setBarGeometry hands out places in the order of these calls.
  add(NavButton::Glyph::back, QStringLiteral("back"), actions_.back);
  add(NavButton::Glyph::home, QStringLiteral("home"), actions_.home);
  add(NavButton::Glyph::recent, QStringLiteral("recent"), actions_.recentApps);
  divider_ = new QWidget(bar_);
  divider_->setObjectName(QStringLiteral("krMobileActionsDivider"));
  // Presses on the divider reach the bar beneath it, so a drag can start there too. The divider
  // paints nothing itself; the bar's paint step fills its rectangle.
  divider_->setAttribute(Qt::WA_TransparentForMouseEvents);
  add(NavButton::Glyph::hide, QStringLiteral("hide"), std::move(onHide));
}

double MobileActionsEntry::scale() const {
  return mobileActionsScale(actions_.canvasScale ? actions_.canvasScale() : 1.0);
}

// Placed once it covers its layer: when shown and on every resize after that.
void MobileActionsEntry::resizeEvent(QResizeEvent*) {
  if (isVisible()) relayout();
}

void MobileActionsEntry::showEvent(QShowEvent*) { relayout(); }

void MobileActionsEntry::relayout() {
  const double s = scale();
  const QSizeF screen = size();
  // The default place is centred, with 80 * s free below the 45 * s high bar: on a 1000 x 700
  // layer at scale 1 that is (400, 575). Without a position object this default applies at every
  // relayout, so a resize undoes a drag.
  QPointF at((screen.width() - 200 * s) / 2, screen.height() - 125 * s);
  if (actions_.position) {
    if (actions_.position->isInvalid())
      actions_.position->update(at);
    else
      actions_.position->tryAdjust(200, 45, s, screen);
    // Read back because either branch may have changed it.
    at = actions_.position->position();
  }
  setBarGeometry(at);
}

void MobileActionsEntry::setBarGeometry(QPointF at) {
  const double s = scale();
  const QSize barSize(qRound(200 * s), qRound(45 * s));
  bar_->setGeometry(QRect(at.toPoint(), barSize));
  // Spaced evenly: four buttons and the divider before the last one.
  const int side = qMin(barSize.height(), qRound(40 * s));
  // At scale 1 the slots are 40 wide with centres at 20, 60, 100, 140 and 180. The divider takes
  // the one at 140, and k counts buttons alone, so the last slot still gets the fourth button.
  const double slot = barSize.width() / 5.0;
  int k = 0;
  for (int i = 0; i < 5; ++i) {
    const int cx = qRound(slot * (i + 0.5));
    if (i == 3) {
      divider_->setGeometry(cx, qRound(barSize.height() * 0.25), qMax(1, qRound(s)), qRound(barSize.height() * 0.5));
      continue;
    }
    auto* b = static_cast<NavButton*>(buttons_[k++]);
    b->setGlyphSize(24 * s);
    b->setGeometry(cx - side / 2, (barSize.height() - side) / 2, side, side);
  }
  // Outside the bar, the page under it keeps its pointer.
  setMask(QRegion(bar_->geometry()));
  update();
}

bool MobileActionsEntry::eventFilter(QObject* watched, QEvent* e) {
  if (watched == bar_) {
    switch (e->type()) {
      // The filter runs before the bar's own handler, so the bar is painted here and returning
      // true keeps the default painting away.
      case QEvent::Paint: {
        QPainter p(bar_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor accent = ThemeController::values(this).primary;
        // Used when the theme supplies no valid colour.
        if (!accent.isValid()) accent = QColor(0x00, 0x71, 0xFF);
        accent.setAlphaF(0.4);
        p.setBrush(accent);
        const double r = 15 * scale();
        p.drawRoundedRect(QRectF(bar_->rect()), r, r);
        p.fillRect(divider_->geometry(), QColor(255, 255, 255, 0x99));
        return true;
      }
      case QEvent::MouseButtonPress:
        lastDrag_ = static_cast<QMouseEvent*>(e)->globalPosition();
        dragging_ = true;
        return true;
      case QEvent::MouseMove: {
        // Moves without a preceding press are swallowed and change nothing.
        if (!dragging_) return true;
        const QPointF now = static_cast<QMouseEvent*>(e)->globalPosition();
        const QPointF d = now - lastDrag_;
        lastDrag_ = now;
        // Dragged anywhere inside the layer, right to its edges.
        const double w = bar_->width(), h = bar_->height();
        double x = bar_->x() + d.x(), y = bar_->y() + d.y();
        if (x + w > width()) x = width() - w;
        else if (x < 0) x = 0;
        // The 28 pixels that tryAdjust keeps free do not count during a drag: in a layer 1000 high
        // at scale 1 the bar can reach y 955, and the next relayout pulls a stored position back
        // to 927.
        if (y + h > height()) y = height() - h;
        else if (y < 0) y = 0;
        if (actions_.position) actions_.position->update(QPointF(x, y));
        setBarGeometry(QPointF(x, y));
        return true;
      }
      case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// The entry is created without a parent, so the caller has to place it in a layer or delete it.
MobileActionsEntry* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActions actions) {
  return new MobileActionsEntry(std::move(onHide), std::move(actions));
}

}  // namespace kestrune
