/*
 * Paints and drives the small widgets shared by the desktop screens, and handles typed list
 * searches and the choice of keyboard layout type. The buttons and the divider turn raw mouse
 * events into callbacks and repaint from their own hover and press state. For lists, an event
 * filter feeds typed characters to a timed buffer, whose verdict selects the next or the search
 * callback. The layout type lives in one observable in the app's registry: a pick writes to the
 * core, reads the value back into that observable, and the pictures and radio marks follow it.
 */
#include "common/desktop_controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QToolTip>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "runtime/task.h"

namespace kestrune {

// ---- MenuButton ----

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* child,
                       QString tooltip, QMargins padding, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), color_(color), hoverColor_(hoverColor),
      tooltip_(std::move(tooltip)), padding_(padding) {
  setObjectName(QStringLiteral("menuButton"));
  setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(padding_);
  if (child) {
    // The child lets mouse events through, so presses anywhere on it reach the button itself.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(child);
  }
  // Each entry restarts the 300 ms wait and leaving stops it, so a pointer that only crosses the
  // button shows no tooltip.
  tooltipTimer_.setSingleShot(true);
  tooltipTimer_.setInterval(300);
  connect(&tooltipTimer_, &QTimer::timeout, this, [this] {
    if (hover_ && !tooltip_.isEmpty()) QToolTip::showText(mapToGlobal(rect().bottomLeft()), plainToolTip(tooltip_), this);
  });
}

void MenuButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  tooltipTimer_.start();
  update();
  QWidget::enterEvent(e);
}
void MenuButton::leaveEvent(QEvent* e) {
  hover_ = false;
  tooltipTimer_.stop();
  update();
  QWidget::leaveEvent(e);
}
void MenuButton::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing outside the button abandons the click. The test uses the whole rect, so the
  // unpainted padding is clickable too.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onPressed_) onPressed_();
}
void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hover_ ? hoverColor_ : color_);
  // The background leaves out the same padding that the layout uses as margins, so it ends exactly
  // where the child's area begins.
  p.drawRoundedRect(QRectF(rect()).marginsRemoved(QMarginsF(padding_)), 8, 8);
}

// ---- FixedWidthButton ----

FixedWidthButton::FixedWidthButton(std::function<void()> onTap, const QString& text, const TranslateFn& tr,
                                   QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), text_(tr ? tr(text) : text) {
  setObjectName(QStringLiteral("fixedWidthButton"));
  // The height is 20 for the largest text, 8 above and below, and 12 more: 48 px.
  setFixedSize(150, 20 + 2 * 8 + 12);
  setCursor(Qt::PointingHandCursor);
  // The largest size from 20 down to 12 at which the text fits one line, 12 px kept free
  // on each side.
  const int room = width() - 2 * 8 - 2 * 12;
  // The room for text is 150 - 16 - 24 = 110 px, the same width paintEvent leaves between its side
  // insets.
  QFont f = font();
  // Sizes 20 to 13 are measured and the first that fits ends the loop. If none fits, it runs out
  // at 12, which is used unmeasured.
  for (fontSize_ = 20; fontSize_ > 12; --fontSize_) {
    f.setPixelSize(fontSize_);
    if (QFontMetrics(f).horizontalAdvance(text_) <= room) break;
  }
  // Needed after a loop that ran out: the font still has 13 px while fontSize_ is already 12.
  f.setPixelSize(fontSize_);
  setFont(f);
  // Text that fits comes back unchanged; at 12 px a text wider than 110 px ends in an ellipsis.
  shown_ = QFontMetrics(f).elidedText(text_, Qt::ElideRight, room);
  // The event handlers only set these observables; the repaint follows from their change signal,
  // also when a caller sets them through hover() or pressed().
  connect(&hover_, &ObservableBase::changed, this, [this] { update(); });
  connect(&pressed_, &ObservableBase::changed, this, [this] { update(); });
}

void FixedWidthButton::enterEvent(QEnterEvent* e) {
  hover_.set(true);
  QWidget::enterEvent(e);
}
void FixedWidthButton::leaveEvent(QEvent* e) {
  hover_.set(false);
  // Leaving also drops the press, so a release that comes afterwards is no tap.
  pressed_.set(false);
  QWidget::leaveEvent(e);
}
void FixedWidthButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressed_.set(true);
}
void FixedWidthButton::mouseReleaseEvent(QMouseEvent* e) {
  // The tap is decided before pressed_ is cleared, and the callback runs last, when the button
  // already counts as released.
  const bool tap = pressed_.get() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_.set(false);
  if (tap && onTap_) onTap_();
}
void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side centres the 1 px pen on whole pixels and keeps the border from
  // being cut at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor blue(0xFF0071FF);
  if (pressed_.get()) {
    p.setPen(QPen(blue, 1));
    p.setBrush(blue);
  } else {
    p.setPen(QPen(hover_.get() ? QColor(0xFF999999) : QColor(Qt::white), 1));
    p.setBrush(Qt::NoBrush);
  }
  p.drawRoundedRect(box, 10, 10);
  p.setPen(Qt::white);
  p.drawText(rect().adjusted(8 + 12, 8, -8 - 12, -8), Qt::AlignCenter, shown_);
}

// ---- DraggableDivider ----

DraggableDivider::DraggableDivider(Qt::Orientation axis, double thickness, QColor color,
                                   std::function<void(double)> onPointerMove, QMargins padding, QWidget* parent)
    : QWidget(parent), axis_(axis), thickness_(thickness), color_(color), onPointerMove_(std::move(onPointerMove)),
      padding_(padding) {
  setObjectName(QStringLiteral("draggableDivider"));
  setCursor(Qt::SizeHorCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}
QSize DraggableDivider::sizeHint() const {
  // A fractional thickness is rounded up so the line isn't clipped: 1.5 with 3 px of padding on
  // each side gives 2 + 6 = 8. The height is left to the layout through the Expanding policy.
  return QSize(int(std::ceil(thickness_)) + padding_.left() + padding_.right(), 0);
}
// Global coordinates are used because the callback may move the divider itself, which would shift
// local positions in the middle of a drag.
void DraggableDivider::mousePressEvent(QMouseEvent* e) { lastX_ = e->globalPosition().x(); }
void DraggableDivider::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  const double x = e->globalPosition().x();
  const double dx = x - lastX_;
  // Stored before the callback, so each report is the step since the previous move and not the
  // distance from the press: 100, 104, 103 reports 4, then -1. A purely vertical move reports
  // nothing.
  lastX_ = x;
  if (dx != 0 && onPointerMove_) onPointerMove_(dx);
}
void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = QRectF(rect()).marginsRemoved(QMarginsF(padding_));
  if (axis_ == Qt::Vertical)
    p.fillRect(QRectF(r.left(), r.top(), thickness_, r.height()), color_);
  else
    p.fillRect(QRectF(r.left(), r.top(), r.width(), thickness_), color_);
}

// ---- type to search ----

QString toString(ListSearchAction a) {
  return a == ListSearchAction::next ? QStringLiteral("ListSearchAction.next") : QStringLiteral("ListSearchAction.search");
}

// duration_ holds the time of the last key, starting at construction. Its initialiser calls
// clock_, so clock_ must stay declared before it.
TimeoutStringBuffer::TimeoutStringBuffer(Clock clock) : clock_(std::move(clock)), duration_(clock_()) {}

// Traced with keys at 0, 500 and 900 ms: "a" searches for "a", a second "a" answers next and
// leaves the buffer at "a", then "b" makes it "ab" and searches. Input is lower-cased, so Shift
// doesn't matter.
ListSearchAction TimeoutStringBuffer::input(const QString& ch) {
  const QString c = ch.toLower();
  const QDateTime now = clock_();
  ListSearchAction out;
  // A gap of exactly 1500 ms still continues the text. The gap is measured from the last key,
  // whatever its result, so steady typing never times out.
  if (duration_.msecsTo(now) > 1500) {
    buffer_ = c;
    out = ListSearchAction::search;
  } else if (c == buffer_) {
    out = ListSearchAction::next;
  } else {
    buffer_ += c;
    out = ListSearchAction::search;
  }
  duration_ = now;
  return out;
}

// The listener is a child of the widget it watches and is destroyed with it.
ListSearchActionListener::ListSearchActionListener(QWidget* focus, std::shared_ptr<TimeoutStringBuffer> buffer,
                                                   std::function<void(const QString&)> onNext,
                                                   std::function<void(const QString&)> onSearch)
    : QObject(focus), focus_(focus), buffer_(std::move(buffer)), onNext_(std::move(onNext)),
      onSearch_(std::move(onSearch)) {
  focus->setFocusPolicy(Qt::StrongFocus);
  focus->installEventFilter(this);
  // A widget that is already visible sends no Show event for this, so the focus is taken at once.
  // asked_ keeps later shows from taking it again.
  if (focus->isVisible()) {
    asked_ = true;
    focus->setFocus();
  }
}

bool ListSearchActionListener::isTypedCharacter(const QKeyEvent* e) {
  const QString text = e->text();
  // Enter, Escape and Backspace carry control characters and fail isPrint, while a space passes.
  // Alt isn't excluded, since it can compose ordinary characters.
  return text.size() == 1 && text[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* e) {
  if (watched != focus_) return false;
  if (e->type() == QEvent::Show && !asked_) {
    asked_ = true;
    focus_->setFocus();
  } else if (e->type() == QEvent::KeyPress && isTypedCharacter(static_cast<QKeyEvent*>(e))) {
    // input() must run before buffer() is read, because the callbacks get the text with this key
    // already applied.
    const ListSearchAction a = buffer_->input(static_cast<QKeyEvent*>(e)->text());
    if (a == ListSearchAction::next) {
      if (onNext_) onNext_(buffer_->buffer());
    } else if (onSearch_) {
      onSearch_(buffer_->buffer());
    }
  }
  // The key is only observed: returning false lets the widget handle it as usual.
  return false;
}

// ---- keyboard layout type ----

KbLayoutBackend kbLayoutBackendFor(AppInstance& app) {
  // Both functions keep this bare pointer, so the app must outlive the backend.
  AppInstance* a = &app;
  KbLayoutBackend b;
  b.get = [a] { return a->platformFFI().bind().getLocalKbLayoutType(); };
  b.set = [a](const QString& t) { return a->platformFFI().bind().setLocalKbLayoutType(t); };
  return b;
}

// The first call creates the observable and later ones find it by its tag, so all callers share
// one value. The reference stays valid only as long as the registry holds the object.
Obs<QString>& kbLayoutType(AppInstance& app) {
  const QString tag = QStringLiteral("KBLayoutType");
  if (auto found = app.registry().tryFind<Obs<QString>>(tag)) return *found;
  return *app.registry().put(tag, std::make_shared<Obs<QString>>(), true);
}

QString getLocalPlatformForKBLayoutType(const QString& peerPlatform) {
  if (peerPlatform != QLatin1String("Mac OS")) return QString();
  // The local platform would need the choice on some systems; a macOS client never does.
  return QString();
}

Future<bool> chooseKbLayoutType(const KbLayoutBackend& backend, Obs<QString>& type, const QString& chosen) {
  // The coroutine takes its data as parameters, which are copied into its frame; captures would
  // die with the temporary lambda at the first suspension. The observable goes by pointer and must
  // live until the write is finished.
  return [](KbLayoutBackend b, Obs<QString>* t, QString chosen) -> Task<bool> {
    co_await b.set(chosen);
    t->set(b.get());
    // If "ISO" was chosen but the core still reads back "Not ISO", the observable holds "Not ISO"
    // and the answer is false.
    co_return chosen == t->get();
  }(backend, &type, chosen);
}

Future<void> showKBLayoutTypeChooserIfNeeded(AppInstance& app, const QString& peerPlatform, OverlayDialogManager& dm) {
  const QString local = getLocalPlatformForKBLayoutType(peerPlatform);
  // Checked before the core is read, so a peer that needs no choice costs no call.
  if (local.isEmpty()) return Future<void>::ready();
  Obs<QString>& type = kbLayoutType(app);
  try {
    // Refreshes the shared observable first, so the test below and the chooser's marks start from
    // the stored value. A failed read is logged and no chooser appears.
    type.set(kbLayoutBackendFor(app).get());
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("get_local_kb_layout_type failed: ") + QString::fromUtf8(e.what());
    return Future<void>::ready();
  }
  // Either known value means the choice was made earlier; anything else, such as an empty text,
  // leads to the question.
  if (type.get() == QLatin1String("ISO") || type.get() == QLatin1String("Not ISO")) return Future<void>::ready();
  showKBLayoutTypeChooser(app, local, dm);
  return Future<void>::ready();
}

namespace {

// One choice's picture in its 4-px border, highlighted while it is the chosen one.
class KbImage : public QWidget {
 public:
  KbImage(QString type, double width, Obs<QString>& chosen, QWidget* parent)
      : QWidget(parent), type_(std::move(type)), chosen_(chosen) {
    // Any other type loads no picture, and the widget then keeps a blank area of 4:3 proportions.
    const QString name = type_ == QLatin1String("ISO")       ? QStringLiteral("kb_layout_iso")
                         : type_ == QLatin1String("Not ISO") ? QStringLiteral("kb_layout_not_iso")
                                                             : QString();
    if (!name.isEmpty()) svg_.load(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
    // The 36 px are the frame's margin of 10 and the picture's inset of 8 on both sides. At a
    // width of 176 the picture is 140 wide; at 4:3 it is 105 high, and the widget 105 + 28 = 133.
    const double pic = std::max(0.0, width - 36);
    const QSizeF def = svg_.isValid() ? QSizeF(svg_.defaultSize()) : QSizeF(4, 3);
    picH_ = def.width() > 0 ? pic * def.height() / def.width() : 0;
    setFixedSize(int(width), int(picH_ + 8 + 8 + 12));
    bind(chosen_, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(10, 6, width() - 20, height() - 12);
    if (chosen_.get() == type_) {
      p.setPen(QPen(QColor(0xFF0071FF), 4));
      p.setBrush(Qt::NoBrush);
      // Half of the 4 px pen falls on each side of its path, so moving in by 2 keeps the border
      // inside the frame.
      p.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 6, 6);
    }
    if (svg_.isValid()) svg_.render(&p, frame.adjusted(8, 8, -8, -8));
  }

 private:
  QString type_;
  Obs<QString>& chosen_;
  QSvgRenderer svg_;
  double picH_ = 0;
};

// Makes a picture clickable: a left release inside it runs onPress_, which must not be empty
// because it is called unchecked.
class PressArea : public QWidget {
 public:
  PressArea(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

}  // namespace

KBLayoutTypeChooser::KBLayoutTypeChooser(Obs<QString>& chosen, double width, double height, double dividerWidth,
                                         std::function<Future<bool>(const QString&)> choose, const TranslateFn& tr,
                                         QWidget* parent)
    : QWidget(parent), chosen_(chosen), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("kbLayoutTypeChooser"));
  setFixedSize(int(width), int(height));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  // With a width of 360 and a divider width of 4, each choice gets (360 - 8) / 2 = 176 px and the
  // gap between them the remaining 8.
  const double each = (width - 2 * dividerWidth) / 2;
  auto choice = [&](const QString& type) {
    auto* col = new QWidget(this);
    col->setObjectName(type == QLatin1String("ISO") ? QStringLiteral("kbChoiceIso") : QStringLiteral("kbChoiceNotIso"));
    col->setFixedWidth(int(each));
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* picture = new PressArea([this, type] { pick(type); }, col);
    auto* pl = new QVBoxLayout(picture);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* image = new KbImage(type, each, chosen_, picture);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    pl->addWidget(image);
    v->addWidget(picture);
    auto* radio = new QRadioButton(tr ? tr(type) : type, col);
    radio->setObjectName(QStringLiteral("kbRadio"));
    // Without auto-exclusion Qt doesn't manage the marks as a group: chosen_ alone decides them,
    // and both stay empty while it holds neither type.
    radio->setAutoExclusive(false);
    bind(chosen_, radio, [this, radio, type] {
      const QSignalBlocker block(radio);
      radio->setChecked(chosen_.get() == type);
    });
    connect(radio, &QRadioButton::clicked, this, [this, radio, type] {
      // The mark follows the stored type, not the click.
      {
        // Qt has already changed the button when clicked arrives, so the mark is put back first.
        // It moves once chosen_ changes, and stays where it was if the core keeps the old type.
        const QSignalBlocker block(radio);
        radio->setChecked(chosen_.get() == type);
      }
      pick(type);
    });
    v->addWidget(radio, 0, Qt::AlignHCenter);
    return col;
  };
  row->addWidget(choice(QStringLiteral("ISO")));
  auto* divider = new QWidget(this);
  divider->setFixedWidth(int(2 * dividerWidth));
  row->addWidget(divider);
  row->addWidget(choice(QStringLiteral("Not ISO")));
  row->addStretch(1);
}

// The future's answer is dropped because the outcome arrives through chosen_.
void KBLayoutTypeChooser::pick(const QString& type) {
  if (!choose_) return;
  // The chosen type is what the core stored (choose re-reads it).
  (void)choose_(type);
}

void showKBLayoutTypeChooser(AppInstance& app, const QString& localPlatform, OverlayDialogManager& dm) {
  AppInstance* a = &app;
  QPointer<OverlayDialogManager> mgr(&dm);
  const QString title = translate(app, QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") +
                        localPlatform + QLatin1Char(')');
  (void)dm.show<bool>([a, mgr, title](const DialogContext<bool>& ctx) -> QWidget* {
    const TranslateFn tr = [a](const QString& k) { return translate(*a, k); };
    Obs<QString>* type = &kbLayoutType(*a);
    const KbLayoutBackend backend = kbLayoutBackendFor(*a);
    // Copies the close function out of ctx, since the button and the cancel handler use it after
    // this builder has returned. Closing passes no value, and picking a type leaves the dialog
    // open.
    auto close = [c = ctx.close] { c(std::nullopt); };
    AlertSpec spec;
    spec.title = textLabel(title, theme_size::kTitleLarge);
    spec.content = new KBLayoutTypeChooser(*type, 360, 200, 4, [backend, type](const QString& t) {
      return chooseKbLayoutType(backend, *type, t);
    }, tr);
    auto* closeButton = dialogButton(QStringLiteral("Close"), close, tr);
    closeButton->setObjectName(QStringLiteral("Close"));
    spec.actions = {closeButton};
    spec.onCancel = close;
    return new CustomAlertDialog(spec);
  });
}

}  // namespace kestrune
