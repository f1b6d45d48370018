/*
 * Turns menu entries into popup rows and carries clicks on those rows back to the entries. Button
 * and switch rows hold their entry by shared pointer, so it lives at least as long as they do, and
 * building them needs an entry that is itself owned by a shared_ptr. State reaches the rows
 * through observables they bind to. A click first closes the menu if the entry asks for that, then
 * runs the action or stores the option. A switch shows the new option only after the setter has
 * finished.
 */
#include "windows/menu_entries.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "runtime/task.h"
#include "windows/popup_menu.h"

namespace kestrune {

QString toString(SwitchType) { return QStringLiteral("SwitchType.scheckbox"); }

// Only size and weight are replaced; the family and the rest come from the base font.
QFont MenuTextStyle::font(const QFont& base) const {
  QFont f = base;
  f.setPixelSize(pixelSize);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// The colour is set in the palette and in the style sheet, there as #AARRGGBB so that its alpha is
// kept: black with alpha 0xDD becomes #dd000000.
void MenuTextStyle::applyTo(QWidget* w) const {
  w->setFont(font(w->font()));
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  w->setPalette(p);
  // A label's own style-sheet colour would win over the palette.
  w->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

MenuTextStyle enabledStyle(const QWidget* context) {
  MenuTextStyle s;
  const ThemeValues v = ThemeController::values(context);
  // Without a valid theme colour the text is white on a dark theme and, on a light one, black at
  // alpha 0xDD, which is 221 of 255.
  s.color = v.text.isValid() ? v.text : (v.isDark ? QColor(Qt::white) : QColor(0, 0, 0, 0xDD));
  return s;
}

MenuTextStyle disabledStyle() {
  MenuTextStyle s;
  // A fixed grey that does not follow the theme, so no context widget is needed.
  s.color = QColor(0xFF9E9E9E);
  return s;
}

MenuEntryBase::~MenuEntryBase() = default;

// Made on first use, so an entry that waits for no answer carries no extra object. It is destroyed
// together with the entry.
QObject* MenuEntryBase::life() {
  if (!life_) life_ = std::make_unique<QObject>();
  return life_.get();
}

// Null entries are skipped. No parent is set on the rows here, so the caller has to take them
// over.
QList<QWidget*> buildMenuItems(const MenuEntries& entries, QWidget* context, const MenuConfig& conf) {
  QList<QWidget*> rows;
  for (const auto& e : entries)
    if (e) rows.append(e->build(context, conf));
  return rows;
}

namespace {

// A flat text button: a hover highlight, and the press runs its action.
class FlatButton : public QWidget {
 public:
  // onPress may be empty: the subclasses below pass none and act in their own release handlers.
  FlatButton(std::function<void()> onPress, QWidget* parent = nullptr) : QWidget(parent), onPress_(std::move(onPress)) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // An inactive button gets no hover fill and starts no press.
  void setActive(bool on) {
    active_ = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  bool active() const { return active_; }

 protected:
  void enterEvent(QEnterEvent* e) override {
    hover_ = true;
    update();
    QWidget::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    // Leaving also drops a press in progress, so a later release does not count as a tap.
    hover_ = pressed_ = false;
    update();
    QWidget::leaveEvent(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && active_) pressed_ = true;
    // Accepted even when inactive, which keeps the click from travelling on to the parent widget.
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A tap needs a left press that began on this button and a release inside its area.
    const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    // The state is settled before the action runs, and nothing here touches the widget afterwards.
    if (tap && onPress_) onPress_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!active_ || !hover_) return;
    QPainter p(this);
    p.fillRect(rect(), ThemeController::values(this).hover);
  }

 private:
  std::function<void()> onPress_;
  bool active_ = true, hover_ = false, pressed_ = false;
};

// The button row's content: rebuilt from the entry's builder whenever `enabled` changes.
class ButtonContent : public FlatButton {
 public:
  ButtonContent(std::shared_ptr<MenuEntryButton> entry, MenuEntryButton::ChildBuilder builder,
                std::shared_ptr<Obs<bool>> enabled, QMargins padding, std::optional<double> boxWidth, double height,
                QWidget* context)
      : FlatButton({}), entry_(std::move(entry)), builder_(std::move(builder)), enabled_(std::move(enabled)),
        context_(context) {
    setObjectName(QStringLiteral("menuEntryButton"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(padding);
    l->setSpacing(0);
    // The padding is added to the content height: height 20 with 4 above and 4 below gives a row
    // of 28.
    setFixedHeight(int(height) + padding.top() + padding.bottom());
    if (boxWidth) setFixedWidth(int(*boxWidth));
    bind(*enabled_, this, [this] { rebuild(); });
  }
  void rebuild() {
    const bool on = enabled_->get();
    setActive(on);
    // deleteLater leaves the old child alive until control is back in the event loop, so it is not
    // destroyed in the middle of the change.
    if (child_) child_->deleteLater();
    // The builder gets the style for the current state, so it must return a new widget on each
    // call. Without a builder an empty widget takes the place, and the lines below still have a
    // child to work on.
    child_ = builder_ ? builder_(on ? enabledStyle(context_) : disabledStyle()) : new QWidget;
    child_->setParent(this);
    // Lets clicks on the content fall through to this row, which is where they are handled.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QHBoxLayout*>(layout())->addWidget(child_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    child_->show();
  }
  QWidget* content() const { return child_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool tap = active() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    // The base handler has no action to run here and just resets the press. The entry is pressed
    // last, because that can close the menu holding this row.
    FlatButton::mouseReleaseEvent(e);
    if (tap) entry_->press(this);
  }

 private:
  std::shared_ptr<MenuEntryButton> entry_;
  MenuEntryButton::ChildBuilder builder_;
  std::shared_ptr<Obs<bool>> enabled_;
  // The context widget is not owned and may be destroyed before the row, hence a pointer that
  // turns null.
  QPointer<QWidget> context_;
  QPointer<QWidget> child_;
};

}  // namespace

// ---- button ----

MenuEntryButton::MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proc, std::optional<QMargins> padding,
                                 bool dismissOnClicked_, std::function<void()> dismissCallback_,
                                 std::shared_ptr<Obs<bool>> enabled_)
    : childBuilder_(std::move(childBuilder)), proc_(std::move(proc)), padding_(padding) {
  // These fields belong to the base class, so they cannot go in the initializer list and are
  // assigned here.
  dismissOnClicked = dismissOnClicked_;
  dismissCallback = std::move(dismissCallback_);
  enabled = std::move(enabled_);
}

std::shared_ptr<MenuEntryButton> MenuEntryButton::text(const QString& text, std::function<void()> proc,
                                                       std::optional<QMargins> padding, bool dismissOnClicked,
                                                       std::function<void()> dismissCallback) {
  // The builder makes the label for callers of buildChild, while build uses text_ and draws the
  // same text without a label.
  auto entry = std::make_shared<MenuEntryButton>(
      [text](const MenuTextStyle& style) -> QWidget* {
        auto* l = plainLabel(text);
        style.applyTo(l);
        return l;
      },
      std::move(proc), padding, dismissOnClicked, std::move(dismissCallback));
  entry->text_ = text;
  return entry;
}

QWidget* MenuEntryButton::buildChild(QWidget* context, const MenuConfig& conf) {
  // One observable true per entry, kept as long as the entry.
  if (!enabled) enabled = std::make_shared<Obs<bool>>(true);
  // shared_from_this throws if no shared_ptr owns the entry, so entries must not live on the stack
  // or in a unique_ptr.
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  // The content height is fixed at 20; conf.height applies to the popup item that build puts
  // around it.
  return new ButtonContent(self, childBuilder_, enabled, padding_.value_or(QMargins()), conf.boxWidth, 20, context);
}

namespace {

// A button row whose content is a plain label: one control that draws the text itself, so
// that long menus open at once.
// Every row keeps some room at both ends, whatever padding its entry asks for: a menu is
// never as narrow as its widest text.
constexpr int kRowInset = 12;
// Raises left and right to at least 12 and leaves top and bottom alone: left 4 and right 20 become
// 12 and 20.
QMargins withInset(QMargins m) {
  m.setLeft(std::max(m.left(), kRowInset));
  m.setRight(std::max(m.right(), kRowInset));
  return m;
}

// The base class gets an empty callback, since clicks go to the entry's press, which also handles
// closing the menu.
class TextEntryRow : public PopupMenuItem {
 public:
  TextEntryRow(std::shared_ptr<MenuEntryButton> entry, QString text, std::shared_ptr<Obs<bool>> enabled,
               QMargins padding, std::optional<double> boxWidth, QWidget* context)
      : PopupMenuItem(std::function<void()>{}, 20 + padding.top() + padding.bottom()), entry_(std::move(entry)),
        text_(std::move(text)), enabled_(std::move(enabled)), padding_(withInset(padding)), context_(context) {
    setObjectName(QStringLiteral("menuEntryButton"));
    // The text is painted and no label holds it, so the property makes it readable from outside.
    setProperty("menuText", text_);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // Measured with the font set above, which is also the one used for painting. padding_ already
    // includes the inset: a text 80 wide with no padding asked for gives 80 + 12 + 12 = 104.
    width_ = boxWidth ? int(*boxWidth) : QFontMetrics(f).horizontalAdvance(text_) + padding_.left() + padding_.right();
    bind(*enabled_, this, [this] { setRowEnabled(enabled_->get()); });
  }
  QSize sizeHint() const override { return QSize(width_, minimumHeight()); }
  // A second way to press the entry besides the mouse, with the same check for a disabled row.
  void activate() override {
    if (enabled()) entry_->press(this);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool tap = enabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    // The base release handler is not called; this row presses the entry itself.
    e->accept();
    update();
    if (tap) entry_->press(this);
  }
  void paintEvent(QPaintEvent* e) override {
    // The base class paints first, so the text lies on top of whatever it draws.
    PopupMenuItem::paintEvent(e);
    QPainter p(this);
    p.setPen((enabled() ? enabledStyle(context_) : disabledStyle()).color);
    p.drawText(rect().marginsRemoved(padding_), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  std::shared_ptr<MenuEntryButton> entry_;
  QString text_;
  std::shared_ptr<Obs<bool>> enabled_;
  QMargins padding_;
  QPointer<QWidget> context_;
  int width_ = 0;
};

}  // namespace

QList<QWidget*> MenuEntryButton::build(QWidget* context, const MenuConfig& conf) {
  if (text_) {
    // Created once and then reused, so later builds of the same entry share one observable.
    if (!enabled) enabled = std::make_shared<Obs<bool>>(true);
    auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
    return {new TextEntryRow(self, *text_, enabled, padding_.value_or(QMargins()), conf.boxWidth, context)};
  }
  // The popup item gets no callback and no margins, because the content handles its own clicks and
  // padding.
  return {new PopupMenuItem(buildChild(context, conf), {}, conf.height, QMargins())};
}

void MenuEntryButton::press(QWidget* context) {
  // Closing the menu can destroy the row and with it the last other reference to this entry. The
  // local copy keeps the entry alive until proc_ has returned.
  auto keep = shared_from_this();
  // dismissCallback runs only when a menu was really closed, and before proc_. proc_ runs in
  // either case.
  if (dismissOnClicked && canPopMenu(context)) {
    popTopMenu(context);
    if (dismissCallback) dismissCallback();
  }
  if (proc_) proc_();
}

// ---- switches ----

void MenuEntrySwitchBase::tryPop(QWidget* context) {
  // The closing half of a click on a switch. Callers must hold their own reference to the entry,
  // as the row may be gone afterwards.
  if (dismissOnClicked && canPopMenu(context)) {
    popTopMenu(context);
    if (dismissCallback) dismissCallback();
  }
}

namespace {

// A click can arrive in two ways, on the box or elsewhere on the row. Both close the menu if asked
// and then call setOption.
class SwitchRow : public FlatButton {
 public:
  SwitchRow(std::shared_ptr<MenuEntrySwitchBase> entry, QMargins padding, std::optional<double> boxWidth)
      : FlatButton({}), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("menuEntrySwitch"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(withInset(padding));
    l->setSpacing(8);
    setFixedHeight(20 + padding.top() + padding.bottom());
    if (boxWidth) setFixedWidth(int(*boxWidth));
    label_ = plainLabel(entry_->text, this);
    // Clicks on the label reach the row, while the box keeps its own.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(label_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    l->addStretch(1);
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("menuEntryCheck"));
    // A slightly reduced box.
    box_->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 14px; height: 14px; border-radius: 4px; }"));
    box_->setFocusPolicy(Qt::NoFocus);
    l->addWidget(box_, 0, Qt::AlignRight | Qt::AlignVCenter);
    setActive(entry_->isEnabled());
    box_->setEnabled(entry_->isEnabled());
    bind(*entry_->textStyle, this, [this] { entry_->textStyle->get().applyTo(label_); });
    bind(entry_->curOption(), this, [this] {
      // Copying the option into the box must not send out signals as if the user had changed it.
      const QSignalBlocker block(box_);
      box_->setChecked(entry_->curOption().get());
    });
    // clicked is not emitted by setChecked, so updates from the binding do not come back here.
    // With the option false, a click passes true: the mark returns to false, setOption(true)
    // starts, and the binding sets the mark once the option changes.
    QObject::connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
      // The mark shows the option, not the click, until the option says otherwise.
      {
        const QSignalBlocker block(box_);
        box_->setChecked(entry_->curOption().get());
      }
      // tryPop may destroy this row and the captured pointer with it, so the entry is held locally
      // for the call that follows.
      auto e = entry_;
      QPointer<SwitchRow> self(this);
      e->tryPop(this);
      (void)e->setOption(checked);
    });
  }
  QCheckBox* box() const { return box_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool tap = active() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    FlatButton::mouseReleaseEvent(e);
    if (!tap) return;
    // Held locally for the same reason as in the box's handler. A click on the row brings no new
    // state, so the opposite of the current option is stored, and the result is not awaited.
    auto entry = entry_;
    entry->tryPop(this);
    (void)entry->setOption(!entry->curOption().get());
  }

 private:
  std::shared_ptr<MenuEntrySwitchBase> entry_;
  QLabel* label_;
  QCheckBox* box_;
};

}  // namespace

QList<QWidget*> MenuEntrySwitchBase::build(QWidget* context, const MenuConfig& conf) {
  // Made at the first build if the caller has set none, then shared by later builds.
  if (!textStyle) textStyle = std::make_shared<Obs<MenuTextStyle>>(enabledStyle(context));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  auto* row = new SwitchRow(self, padding.value_or(QMargins()), conf.boxWidth);
  // As with buttons, the wrapper has no callback and no margins; SwitchRow handles both.
  auto* item = new PopupMenuItem(row, {}, conf.height, QMargins());
  // The row takes the menu's width, so the boxes of a menu's switches line up at its right.
  if (!conf.boxWidth) item->layout()->setAlignment(row, Qt::AlignVCenter);
  return {item};
}

MenuEntrySwitch::MenuEntrySwitch(SwitchType type, QString text_, std::function<Future<bool>()> getter,
                                 std::function<Future<void>(bool)> setter, std::optional<QMargins> padding_,
                                 bool dismissOnClicked_, std::shared_ptr<Obs<bool>> enabled_)
    : getter_(std::move(getter)), setter_(std::move(setter)) {
  switchType = type;
  text = std::move(text_);
  padding = padding_;
  dismissOnClicked = dismissOnClicked_;
  enabled = std::move(enabled_);
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::make(SwitchType type, QString text,
                                                       std::function<Future<bool>()> getter,
                                                       std::function<Future<void>(bool)> setter,
                                                       std::optional<QMargins> padding, bool dismissOnClicked,
                                                       std::shared_ptr<Obs<bool>> enabled) {
  auto e = std::make_shared<MenuEntrySwitch>(type, std::move(text), std::move(getter), std::move(setter), padding,
                                             dismissOnClicked, std::move(enabled));
  // This cannot move into the constructor: weak_from_this is empty until a shared_ptr owns the
  // entry.
  e->readOption();
  return e;
}

void MenuEntrySwitch::readOption() {
  if (!getter_) return;
  std::weak_ptr<MenuEntryBase> weak = weak_from_this();
  // The weak pointer keeps a slow getter from prolonging the entry's life. A getter that fails
  // leaves the shown value as it was.
  getter_().then(life(), [weak](const Future<bool>& f) {
    auto self = std::static_pointer_cast<MenuEntrySwitch>(weak.lock());
    if (self && f.hasValue()) self->cur_.set(f.get());
  });
}

Future<void> MenuEntrySwitch::setOption(std::optional<bool> v) {
  // No value means nothing to store, so neither setter nor getter is called.
  if (!v) return Future<void>::ready();
  auto self = std::static_pointer_cast<MenuEntrySwitch>(shared_from_this());
  // The lambda captures nothing on purpose. Parameters are copied into the coroutine's frame,
  // whereas captures would live in the temporary lambda, which is gone after this statement while
  // the coroutine may still be waiting.
  return [](std::shared_ptr<MenuEntrySwitch> self, bool v) -> Task<void> {
    // The setter must finish before the getter runs, or the old value could be read back.
    if (self->setter_) co_await self->setter_(v);
    if (!self->getter_) co_return;
    const bool now = co_await self->getter_();
    // The value read back wins over the one asked for: if true was requested but the getter still
    // says false, the switch stays off.
    if (now != self->cur_.get()) self->cur_.set(now);
  }(self, *v);
}

// The starting value comes from the caller and nothing has to be read, so no factory step is
// needed after construction.
MenuEntrySwitchSync::MenuEntrySwitchSync(SwitchType type, QString text_, bool currentValue,
                                         std::function<Future<void>(bool)> setter, bool dismissOnClicked_,
                                         std::shared_ptr<Obs<bool>> enabled_)
    : setter_(std::move(setter)), cur_(currentValue) {
  switchType = type;
  text = std::move(text_);
  dismissOnClicked = dismissOnClicked_;
  enabled = std::move(enabled_);
}

Future<void> MenuEntrySwitchSync::setOption(std::optional<bool> v) {
  if (!v) return Future<void>::ready();
  auto self = std::static_pointer_cast<MenuEntrySwitchSync>(shared_from_this());
  // Parameters instead of captures, for the same lifetime reason as in MenuEntrySwitch::setOption.
  return [](std::shared_ptr<MenuEntrySwitchSync> self, bool v) -> Task<void> {
    if (self->setter_) co_await self->setter_(v);
    // There is no getter to ask, so v itself becomes the shown value once the setter is done, or
    // straight away without a setter.
    if (v != self->cur_.get()) self->cur_.set(v);
  }(self, *v);
}

// Takes its height from dividerHeight, not from the row height, and needs no context.
QList<QWidget*> MenuEntryDivider::build(QWidget*, const MenuConfig& conf) {
  return {new PopupMenuDivider(conf.dividerHeight)};
}

}  // namespace kestrune
