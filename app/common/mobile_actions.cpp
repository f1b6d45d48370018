#include "common/mobile_actions.h"

#include <QDebug>
#include <QEvent>
#include <QLocale>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace kestrune {

void DraggableKeyPosition::update(QPointF pos) {
  pos_ = pos;
  if (store_) store_(pos_);
}

void DraggableKeyPosition::tryAdjust(double width, double height, double scale, QSizeF screen) {
  QPointF p = pos_;
  p.setX(qMin(p.x(), screen.width() - width * scale));
  p.setY(qMin(p.y(), screen.height() - 28 - height * scale));
  p.setX(qMax(p.x(), 0.0));
  p.setY(qMax(p.y(), 0.0));
  if (p != pos_) update(p);
}

QString draggablePositionText(QPointF pos) {
  const auto num = [](double v) {
    QString t = QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
    if (!t.contains(QLatin1Char('.'))) t += QStringLiteral(".0");
    return t;
  };
  return num(pos.x()) + QLatin1Char(',') + num(pos.y());
}

std::optional<QPointF> parseDraggablePosition(const QString& text, QString* error) {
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
    connect(s.timer, &QTimer::timeout, this, [this, i] { this->store(i); });
    s.pos = DraggableKeyPosition([t = s.timer](QPointF) { t->start(); });
  }
}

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
    s.pos.restore(pos.value_or(QPointF(DraggableKeyPosition::kInvalid, DraggableKeyPosition::kInvalid)));
  }
}

void DraggablePositions::flush() {
  for (int i = 0; i < 3; ++i)
    if (slots_[i].timer->isActive()) {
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

class MobileActionsEntry : public QWidget {
 public:
  MobileActionsEntry(std::function<void()> onHide, MobileActions actions) : actions_(std::move(actions)) {
    setObjectName(QStringLiteral("krMobileActions"));
    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("krMobileActionsBar"));
    bar_->installEventFilter(this);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(6, 0, 6, 0);
    const auto add = [&](const QString& glyph, const QString& name, std::function<void()> fn) {
      auto* b = new QToolButton(bar_);
      b->setObjectName(name);
      b->setText(glyph);
      b->setAutoRaise(true);
      b->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
      connect(b, &QToolButton::clicked, b, [fn] {
        if (fn) fn();
      });
      row->addWidget(b);
    };
    add(QStringLiteral("\u25C0"), QStringLiteral("back"), actions_.back);
    add(QStringLiteral("\u25CF"), QStringLiteral("home"), actions_.home);
    add(QStringLiteral("\u25A0"), QStringLiteral("recent"), actions_.recentApps);
    add(QStringLiteral("\u2715"), QStringLiteral("hide"), std::move(onHide));
  }
  QWidget* bar() const { return bar_; }

 protected:
  // Placed once it covers its layer: when shown and on every resize after that.
  void resizeEvent(QResizeEvent*) override {
    if (isVisible()) place();
  }
  void showEvent(QShowEvent*) override { place(); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == bar_) {
      if (e->type() == QEvent::Paint) {
        QPainter p(bar_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 0x9A));
        p.drawRoundedRect(bar_->rect(), bar_->height() / 2.0, bar_->height() / 2.0);
      } else if (e->type() == QEvent::MouseButtonPress) {
        dragFrom_ = static_cast<QMouseEvent*>(e)->globalPosition() - QPointF(bar_->pos());
        dragging_ = true;
        return true;
      } else if (e->type() == QEvent::MouseMove && dragging_ && actions_.position) {
        actions_.position->update(static_cast<QMouseEvent*>(e)->globalPosition() - dragFrom_);
        place();
        return true;
      } else if (e->type() == QEvent::MouseButtonRelease) {
        dragging_ = false;
        return true;
      }
    }
    return QWidget::eventFilter(watched, e);
  }

 private:
  void place() {
    const double s = mobileActionsScale(actions_.canvasScale ? actions_.canvasScale() : 1.0);
    const QSizeF screen = size();
    QPointF at((screen.width() - 200 * s) / 2, screen.height() - 125 * s);
    if (actions_.position) {
      if (actions_.position->isInvalid())
        actions_.position->update(at);
      else
        actions_.position->tryAdjust(200, 45, s, screen);
      at = actions_.position->position();
    }
    bar_->setGeometry(QRect(at.toPoint(), QSize(qRound(200 * s), qRound(45 * s))));
    // Outside the bar, the page under it keeps its pointer.
    setMask(QRegion(bar_->geometry()));
  }

  MobileActions actions_;
  QWidget* bar_;
  QPointF dragFrom_;
  bool dragging_ = false;
};

}  // namespace

QWidget* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActions actions) {
  return new MobileActionsEntry(std::move(onHide), std::move(actions));
}

}  // namespace kestrune
