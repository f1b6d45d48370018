/*
 * Builds what dialogs are made of: the framed alert dialog with scrolling body, shadow and key
 * handling, and the buttons, icons, spinner and labels put into it. CustomAlertDialog stacks
 * title, content and actions, and its content scrolls when the parent gives too little height.
 * Growth travels outwards as LayoutRequest events, from the scroll area to the dialog and on to
 * its parent, which then places it again. The shadow is a sibling beneath the dialog, so the
 * dialog itself has to move, hide and delete it. Buttons made without an action are disabled.
 */
#include "common/dialog_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "common/theme_colors.h"
#include "common/plain_text.h"

namespace kestrune {

namespace {

// A scroll area as large as its content (up to what its parent allows).
class FittingScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The toolkit's own hint is capped at a size derived from the font, which would make long
  // content scroll in a window with room to spare.
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    return widget()->sizeHint();
  }
  // A wrapped text or a row of chips is taller in a narrower dialog: measured at the width
  // the dialog gives.
  bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
  // Content that grew (an error line shown under a field) makes the dialog measure itself
  // again: it grows before a scroll bar is needed.
  bool eventFilter(QObject* o, QEvent* e) override {
    // QScrollArea installs itself as a filter on the widget it is given, so the content's events
    // pass through here without further setup.
    if (o == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(o, e);
  }
  // With no content, -1 is the toolkit's answer for "height does not depend on width".
  int heightForWidth(int w) const override { return widget() ? widget()->heightForWidth(w) : -1; }
  QSize minimumSizeHint() const override {
    if (!widget()) return QScrollArea::minimumSizeHint();
    QSize s = widget()->minimumSizeHint();
    // The height asked for at least is 80 at most: content that needs 300 reports 80 and scrolls,
    // content that needs 50 reports 50.
    return {s.width(), qMin(s.height(), 80)};
  }

 protected:
  // A scroll bar shown while the content grew, before the dialog did, would stay: the toolkit
  // measures the content at the width left beside the bar, where it wraps once more. The bar
  // is kept only where the content does not fit at the whole width.
  void resizeEvent(QResizeEvent* e) override {
    if (widget() && widget()->hasHeightForWidth()) {
      // maximumViewportSize() is the room as if no scroll bar were shown, so a bar already there
      // cannot influence the test. With 100 of height, content of 90 turns the bar off and content
      // of 130 allows it.
      const QSize room = maximumViewportSize();
      const bool fits = widget()->heightForWidth(room.width()) <= room.height();
      // Set before the base class handles the resize, so that its layout already follows the new
      // policy.
      setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    QScrollArea::resizeEvent(e);
  }
};

// The blur reaches 30 on each side and is shifted down by 6, so the shadow extends 30 left and
// right, 24 above and 36 below the frame.
constexpr int kShadowBlur = 30;
constexpr int kShadowDy = 6;

// The frame's rounded shape blurred once per size; it ignores the pointer.
class DialogShadow : public QWidget {
 public:
  explicit DialogShadow(QWidget* parent) : QWidget(parent) {
    // The margin around the frame is part of this widget. Clicks there go to what lies below, so a
    // dialog's mask still sees them as outside.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  // Around a frame of `frame` size, by the blur's reach on each side.
  static QMargins reach() { return {kShadowBlur, kShadowBlur - kShadowDy, kShadowBlur, kShadowBlur + kShadowDy}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Undoes the margins placeShadow added: a frame of 400x200 has a shadow widget of 460x260, and
    // this gives 400x200 back.
    const QSize frame = size().shrunkBy(reach());
    if (frame.isEmpty()) return;
    // Blurring is costly, so the picture is kept and made again only when the frame's size
    // changes.
    if (image_.isNull() || frameSize_ != frame) {
      frameSize_ = frame;
      image_ = render(frame);
    }
    QPainter(this).drawImage(0, 0, image_);
  }

 private:
  QImage render(const QSize& frame) const {
    // Graphics effects work on scene items, so the shape is drawn through a scene that lives only
    // for this call. The scene owns the shape and the shape owns the effect.
    QGraphicsScene scene;
    auto* shape = new QGraphicsPathItem;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), frame), theme_size::kDialogRadius, theme_size::kDialogRadius);
    shape->setPath(path);
    shape->setPen(Qt::NoPen);
    shape->setBrush(Qt::black);
    auto* blur = new QGraphicsDropShadowEffect;
    blur->setBlurRadius(kShadowBlur);
    blur->setOffset(0, kShadowDy);
    blur->setColor(QColor(0, 0, 0, 70));
    shape->setGraphicsEffect(blur);
    scene.addItem(shape);
    const QMargins m = reach();
    // The frame's corner is the scene's origin, so the scene starts at (-30, -24). Its size equals
    // the widget's, and the picture is rendered without scaling.
    scene.setSceneRect(-m.left(), -m.top(), frame.width() + m.left() + m.right(), frame.height() + m.top() + m.bottom());
    QImage out(size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    scene.render(&p, QRectF(QPointF(0, 0), QSizeF(size())), scene.sceneRect());
    p.end();
    // Only the part outside the frame shows; the frame paints over the rest.
    QPainter cut(&out);
    // Clear erases whatever the path covers, whatever the fill colour. The path is moved by (30,
    // 24) to lie where the frame is in the picture.
    cut.setCompositionMode(QPainter::CompositionMode_Clear);
    cut.setRenderHint(QPainter::Antialiasing);
    cut.fillPath(path.translated(m.left(), m.top()), Qt::transparent);
    return out;
  }
  QSize frameSize_;
  QImage image_;
};

QHBoxLayout* paddedRow(QWidget* w, const QMargins& m) {
  // The layout has no parent yet; the caller's addLayout() takes it over, and the widget with it.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(m);
  row->addWidget(w);
  return row;
}

}  // namespace

CustomAlertDialog::CustomAlertDialog(AlertSpec spec, QWidget* parent)
    : QFrame(parent), onSubmit_(std::move(spec.onSubmit)), onCancel_(std::move(spec.onCancel)),
      content_(spec.content), actions_(spec.actions) {
  setObjectName(QStringLiteral("krDialog"));
  setFocusPolicy(Qt::StrongFocus);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (spec.title) col->addLayout(paddedRow(spec.title, spec.titlePadding.value_or(dialogTitlePadding())));
  // Content is padded differently when a row of buttons follows, so this is settled before the box
  // is made.
  const bool hasActions = !spec.actions.isEmpty();
  if (content_) {
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(dialogContentPadding(hasActions));
    boxLayout->addWidget(content_);
    // The box holds the padding as well, so both sides are added to the limit. With 20 on each
    // side, a content limit of 240 makes a box of 280, and the content can still use its full 240.
    box->setMaximumWidth(spec.contentMaxWidth + dialogContentPadding(hasActions).left() +
                         dialogContentPadding(hasActions).right());
    auto* scroll = new FittingScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The box takes the viewport's width, so text wraps instead of running out sideways, where
    // there is no scroll bar to reach it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(box);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                         "QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Only the content stretches: title and buttons keep their height and stay in view while the
    // content scrolls.
    col->addWidget(scroll, 1);
  }
  if (hasActions) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(dialogActionsPadding());
    row->setSpacing(0);
    // The stretch before the buttons takes the spare width and pushes them to the row's end.
    row->addStretch(1);
    for (QWidget* a : spec.actions) {
      auto* pad = new QHBoxLayout;
      pad->setContentsMargins(dialogButtonPadding());
      pad->addWidget(a);
      row->addLayout(pad);
    }
    col->addLayout(row);
  }
}

// The shadow belongs to the parent, so it would outlive the dialog. The guarded pointer is null if
// the parent has already deleted it, and deleting null does nothing.
CustomAlertDialog::~CustomAlertDialog() { delete shadow_.data(); }

bool CustomAlertDialog::event(QEvent* e) {
  switch (e->type()) {
    // Nothing ties the sibling shadow to the dialog, so it is placed again on each change of
    // parent, position, size, visibility or stacking.
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      placeShadow();
      break;
    // The request is posted, not sent, so the parent measures the dialog after this event is done.
    // DialogMask answers it in placeView.
    case QEvent::LayoutRequest:
      // Whoever places the dialog sizes it again to what it now asks for.
      if (QWidget* host = parentWidget()) QCoreApplication::postEvent(host, new QEvent(QEvent::LayoutRequest));
      break;
    default:
      break;
  }
  return QFrame::event(e);
}

void CustomAlertDialog::placeShadow() {
  QWidget* host = parentWidget();
  // A dialog without a parent, or one that is a window itself, has no widget to draw a shadow in.
  if (!host || isWindow()) {
    if (shadow_) shadow_->hide();
    return;
  }
  if (!shadow_) shadow_ = new DialogShadow(host);
  // Comes before the rest: setParent() hides the shadow, which is shown again below, and
  // stackUnder() works only between siblings.
  if (shadow_->parentWidget() != host) shadow_->setParent(host);
  shadow_->setGeometry(geometry().marginsAdded(DialogShadow::reach()));
  if (shadow_->isVisible() != isVisibleTo(host)) shadow_->setVisible(isVisibleTo(host));
  shadow_->stackUnder(this);
}

// Falls back to the dialog itself, which accepts focus, so that Escape and Enter reach
// keyPressEvent without any field.
QWidget* CustomAlertDialog::initialFocus() {
  // The first field the user types into (a password, a name) takes the keys at once.
  for (QLineEdit* field : findChildren<QLineEdit*>())
    if (field->isVisibleTo(this) && field->isEnabled() && !field->isReadOnly()) return field;
  return this;
}

void CustomAlertDialog::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  initialFocus()->setFocus(Qt::OtherFocusReason);
  // The second attempt is made on the first show only. The timer is bound to the dialog, so it
  // does not fire once the dialog is deleted.
  if (!refocused_) {
    refocused_ = true;
    // Once more after the first layout, when something else took the focus meanwhile.
    QTimer::singleShot(0, this, [this] {
      if (!isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != this)
        initialFocus()->setFocus(Qt::OtherFocusReason);
    });
  }
}

void CustomAlertDialog::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      if (onCancel_) onCancel_();
      // Accepted even without onCancel, so Escape never reaches the parent.
      e->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // Enter on a focused button presses it; anywhere else (a text field) it submits.
      QWidget* focus = QApplication::focusWidget();
      if (auto* button = qobject_cast<QAbstractButton*>(focus); button && isAncestorOf(button)) {
        if (button->isEnabled() && button->isVisible()) button->click();
        // A disabled button takes the key as well, so Enter on it does not submit by accident.
        e->accept();
        return;
      }
      if (onSubmit_) {
        onSubmit_();
        e->accept();
        return;
      }
      // Without onSubmit the key is left to the base class.
      break;
    }
    default:
      break;
  }
  QFrame::keyPressEvent(e);
}

void CustomAlertDialog::keyReleaseEvent(QKeyEvent* e) {
  const int k = e->key();
  // Releases of the keys dealt with on press also end here; left alone, they would travel on to
  // the parent.
  if (k == Qt::Key_Escape || k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Return || k == Qt::Key_Enter) {
    e->accept();
    return;
  }
  QFrame::keyReleaseEvent(e);
}

// A child's Tab request climbs from parent to parent, so it arrives here. Always returning true,
// even with nothing to focus, keeps the toolkit from searching further. The order is that of
// findChildren.
bool CustomAlertDialog::focusNextPrevChild(bool next) {
  // The focus stays inside the dialog: the page under the mask is not reachable.
  QList<QWidget*> chain;
  for (QWidget* w : findChildren<QWidget*>())
    if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
  if (chain.isEmpty()) return true;
  QWidget* current = QApplication::focusWidget();
  qsizetype i = chain.indexOf(current);
  // Focus outside the chain enters at the first widget going forward and at the last going back.
  // Otherwise the index wraps: with three widgets, back from 0 is (0 + 2) % 3 = 2 and forward from
  // 2 is 3 % 3 = 0.
  i = i < 0 ? (next ? 0 : chain.size() - 1) : (i + (next ? 1 : chain.size() - 1)) % chain.size();
  chain[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

QPushButton* dialogButton(const QString& labelKey, std::function<void()> action, const TranslateFn& tr,
                          bool isOutline, const QIcon& icon, const std::optional<QFont>& style,
                          const QString& buttonStyle) {
  auto* b = new QPushButton(tr ? tr(labelKey) : labelKey);
  if (style) b->setFont(*style);
  // The button's own sheet wins over the window's for what it names and keeps the rest.
  if (!isOutline && !buttonStyle.isEmpty()) b->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(buttonStyle));
  b->setProperty("krButton", isOutline ? "outline" : "filled");
  b->setProperty("krLabelKey", labelKey);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::StrongFocus);
  if (!icon.isNull()) b->setIcon(icon);
  // A button without an action stays visible but disabled, and is connected to nothing.
  b->setEnabled(bool(action));
  if (action) QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
  return b;
}

CountDownButton::CountDownButton(const QString& labelKey, std::function<void()> action, int seconds,
                                 const TranslateFn& tr, QWidget* parent, Mode mode)
    : QPushButton(parent), label_(tr ? tr(labelKey) : labelKey), mode_(mode), seconds_(seconds), secondsLeft_(seconds) {
  setProperty("krButton", "outline");
  setProperty("krLabelKey", labelKey);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CountDownButton::tick);
  connect(this, &QPushButton::clicked, this, [this] {
    if (mode_ == Mode::onPress) {
      press();
      return;
    }
    // A copy: the action may replace itself while it runs.
    if (auto action = action_) action();
  });
  // Goes through setAction so that a missing action disables the button from the start.
  setAction(std::move(action));
  if (mode_ == Mode::onPress)
    setText(label_);
  else
    updateLabel();
}

void CountDownButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  // In onPress mode an action set during the count is stored, but the button waits for tick() to
  // enable it. In the other mode the count does not block the button.
  setEnabled(bool(action_) && !(mode_ == Mode::onPress && timer_.isActive()));
}

void CountDownButton::showEvent(QShowEvent* e) {
  QPushButton::showEvent(e);
  // Counts once, from the first show; hiding and showing the button again does not restart it.
  if (!started_ && mode_ == Mode::fromShown) {
    started_ = true;
    timer_.start();
  }
}

void CountDownButton::press() {
  if (timer_.isActive()) return;
  // The action runs before the count starts, on a copy because it may call setAction(). Only then
  // is the button locked and the count reset.
  if (auto action = action_) action();
  secondsLeft_ = seconds_;
  setEnabled(false);
  updateLabel();
  timer_.start();
}

void CountDownButton::tick() {
  // From 3, three ticks show 2, 1 and 0, and the fourth stops the timer. In onPress mode that tick
  // brings back the label and enables the button if it has an action; otherwise the last text
  // stays and no action is run.
  if (secondsLeft_ > 0) {
    --secondsLeft_;
    updateLabel();
  } else {
    timer_.stop();
    if (mode_ == Mode::onPress) {
      setText(label_);
      setEnabled(bool(action_));
    }
  }
}

void CountDownButton::updateLabel() {
  // In onPress mode the remaining seconds replace the label, so label_ keeps the text for tick()
  // to put back.
  setText(mode_ == Mode::onPress ? QStringLiteral("%1 s").arg(secondsLeft_) : countDownLabel(label_, secondsLeft_));
}

MsgBoxIconView::MsgBoxIconView(const QString& type, QWidget* parent)
    : QWidget(parent), icon_(msgBoxIconFor(type)), color_(msgBoxIconColor(type)) {
  // sizeHint() reads icon_, which the initialiser list has already set.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The picture is 50 square, with 16 of empty space to its right; no icon takes no room at all.
QSize MsgBoxIconView::sizeHint() const { return icon_ == MsgBoxIcon::None ? QSize(0, 0) : QSize(50 + 16, 50); }

void MsgBoxIconView::paintEvent(QPaintEvent*) {
  if (icon_ == MsgBoxIcon::None) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // All shapes use fixed coordinates in the 50x50 square, centred on (25, 25). The box leaves 2
  // free at each edge.
  const QRectF box(2, 2, 46, 46);
  QPen pen(color_, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (icon_) {
    case MsgBoxIcon::Error:
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawEllipse(box);
      p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(16, 16), QPointF(34, 34));
      p.drawLine(QPointF(34, 16), QPointF(16, 34));
      break;
    case MsgBoxIcon::Success:
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawEllipse(box);
      p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(14, 26), QPointF(22, 34), QPointF(36, 17)}));
      break;
    // The glass is stroked while no brush is set, so it stays hollow; the brush comes after it,
    // for the sand alone. The neck at y = 25 is 4 wide, from 23 to 27.
    case MsgBoxIcon::Hourglass: {
      p.setPen(pen);
      p.drawLine(QPointF(12, 5), QPointF(38, 5));
      p.drawLine(QPointF(12, 45), QPointF(38, 45));
      QPainterPath glass;
      glass.moveTo(15, 6);
      glass.lineTo(35, 6);
      glass.cubicTo(35, 18, 27, 22, 27, 25);
      glass.cubicTo(27, 28, 35, 32, 35, 44);
      glass.lineTo(15, 44);
      glass.cubicTo(15, 32, 23, 28, 23, 25);
      glass.cubicTo(23, 22, 15, 18, 15, 6);
      p.drawPath(glass);
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawPolygon(QPolygonF({QPointF(18, 43), QPointF(32, 43), QPointF(25, 34)}));
      break;
    }
    case MsgBoxIcon::Shield: {
      // The two halves mirror each other about x = 25, with edges at 25 - 19 = 6 and 25 + 19 = 44.
      // A change to one curve needs the same in the other.
      QPainterPath shield;
      shield.moveTo(25, 3);
      shield.lineTo(44, 10);
      shield.cubicTo(44, 28, 36, 40, 25, 47);
      shield.cubicTo(14, 40, 6, 28, 6, 10);
      shield.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawPath(shield);
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(16, 25), QPointF(23, 32), QPointF(34, 19)}));
      break;
    }
    case MsgBoxIcon::Info:
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawEllipse(box);
      // The pen is still off, so dot and bar are plain white fills, both centred on x = 25.
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(25, 15), 3.2, 3.2);
      p.drawRoundedRect(QRectF(22, 21, 6, 17), 2.5, 2.5);
      break;
    case MsgBoxIcon::None:
      break;
  }
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // 12 degrees every 40 ms makes 30 steps a turn, or 1.2 seconds. The remainder keeps the angle
    // below 360 however long it runs.
    angle_ = (angle_ + 12) % 360;
    update();
  });
  timer_.start();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(0xFF0071FF), 4, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree and count anticlockwise, so the minus sign turns the arc
  // clockwise. It spans 270 degrees and leaves a gap of 90.
  p.drawArc(QRectF(4, 4, 28, 28), -angle_ * 16, 270 * 16);
}

QLabel* textLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  // Starts from the label's own font, so only the size changes.
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  return l;
}

}  // namespace kestrune
