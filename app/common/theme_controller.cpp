#include "common/theme_controller.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantAnimation>
#include <QWidget>

#include "runtime/task.h"

// The sheet's pictures are compiled into the library.
static void initThemeAssets() { Q_INIT_RESOURCE(assets); }

namespace kestrune {

namespace {

// A marker child of the root through which widgets find their window's controller.
class ThemeMark : public QObject {
 public:
  ThemeMark(ThemeController* c, QObject* parent) : QObject(parent), controller(c) {
    setObjectName(QStringLiteral("kestrune.theme"));
  }
  QPointer<ThemeController> controller;
};

// The window's own style: Fusion, with the theme's tooltip delay.
class WindowStyle : public QProxyStyle {
 public:
  WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return theme_size::kTooltipDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QPalette paletteFor(const ThemeValues& v) {
  QPalette p;
  const QColor text = v.isDark ? QColor(Qt::white) : QColor(0, 0, 0, 222);
  p.setColor(QPalette::Window, v.scaffold);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, v.isDark ? v.card : QColor(Qt::white));
  p.setColor(QPalette::AlternateBase, v.card);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, v.card);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, v.secondary);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, v.isDark ? v.card : QColor(0x61, 0x61, 0x61, 0xE6));
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::PlaceholderText, v.hint.isValid() ? v.hint : QColor(text.red(), text.green(), text.blue(), 150));
  p.setColor(QPalette::Link, v.secondary);
  p.setColor(QPalette::Disabled, QPalette::Text, v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97));
  p.setColor(QPalette::Disabled, QPalette::WindowText, v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97));
  return p;
}

// Under the window's sheet every child without a rule of its own is given the toolkit's
// light default palette, not the root's; in light mode that matches, in dark it leaves
// white boxes with black text. So the stock widgets get their colours here. Only colours
// and backgrounds: the style keeps drawing their frames and shapes.
QString darkStockRules(const ThemeValues& v) {
  const QString text = css(v.text);
  const QString muted = css(QColor(255, 255, 255, 97));
  const QString accent = css(v.secondary);
  QString s;
  s += QStringLiteral(
           "QPushButton, QToolButton[autoRaise=\"false\"] { background: %1; color: %2; }\n"
           "QToolButton { color: %2; }\n"
           "QPushButton:disabled, QToolButton:disabled { color: %3; }\n")
           .arg(css(v.card), text, muted);
  s += QStringLiteral(
           "QAbstractItemView { background: %1; alternate-background-color: %2; color: %3;"
           " selection-background-color: %4; selection-color: white; }\n"
           "QAbstractItemView:disabled { color: %5; }\n"
           "QHeaderView, QHeaderView::section { background: %2; color: %3; }\n")
           .arg(css(v.card), css(v.hover), text, accent, muted);
  s += QStringLiteral("QGroupBox { color: %1; }\n").arg(text);
  s += QStringLiteral(
           "QAbstractSpinBox { background: %1; color: %2; selection-background-color: %3; }\n"
           "QAbstractSpinBox:disabled { color: %4; }\n")
           .arg(css(v.textFieldFill), text, accent, muted);
  s += QStringLiteral(
           "QComboBox { background: %1; color: %2; selection-background-color: %3; }\n"
           "QComboBox:disabled { color: %4; }\n")
           .arg(css(v.card), text, accent, muted);
  // A scroll area's viewport and the page it holds (which fills itself).
  s += QStringLiteral(
           "QScrollArea { background: %1; }\n"
           "QScrollArea > QWidget > QWidget { background: %1; }\n")
           .arg(css(v.scaffold));
  // The toolkit's own tab bars (the shell draws its tabs itself): their tabs in the
  // window's colours.
  s += QStringLiteral("QTabWidget { color: %1; }\n*::tab { color: %1; background: transparent; }\n").arg(text);
  s += QStringLiteral("QProgressBar { color: %1; }\n").arg(text);
  return s;
}

// Watches one widget: on every show it (re)joins the controller of its window.
class ThemeFollower : public QObject {
 public:
  ThemeFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), widget_(widget), apply_(std::move(apply)) {
    widget->installEventFilter(this);
  }

  // Applies only when the widget's colours can differ from the last time (another controller
  // or none, another mode): a restyle on every show makes pages of styled rows slow to build.
  // A change of the controller's colours applies through `link_`.
  void join() {
    ThemeController* c = ThemeController::of(widget_);
    const bool dark = c && c->isDark();
    if (applied_ && c == controller_.data() && dark == appliedDark_) return;
    if (c != controller_.data() || !applied_) {
      QObject::disconnect(link_);
      controller_ = c;
      if (c)
        link_ = connect(c, &ThemeController::colorsChanged, this, [this] {
          appliedDark_ = controller_ && controller_->isDark();
          apply_();
        });
    }
    applied_ = true;
    appliedDark_ = dark;
    apply_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == widget_ && (e->type() == QEvent::Show || e->type() == QEvent::ParentChange)) join();
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> apply_;
  QPointer<ThemeController> controller_;
  QMetaObject::Connection link_;
  bool applied_ = false;
  bool appliedDark_ = false;
};

}  // namespace

IndicatorColors indicatorColors(const ThemeValues& v) {
  const auto over = [&](QColor c) {
    const double a = c.alphaF();
    return QColor::fromRgbF(c.redF() * a + v.scaffold.redF() * (1 - a), c.greenF() * a + v.scaffold.greenF() * (1 - a),
                            c.blueF() * a + v.scaffold.blueF() * (1 - a));
  };
  return {over(v.isDark ? QColor(255, 255, 255, 179) : QColor(0, 0, 0, 138)),
          over(v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97)), v.secondary};
}

void followThemeColors(QWidget* widget, std::function<void()> apply) {
  if (!widget || !apply) return;
  (new ThemeFollower(widget, std::move(apply)))->join();
}

ThemeController::ThemeController(ThemeEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {
  mode_ = getThemeModePreference();
  dark_ = currentThemeMode() == ThemeMode::Dark;
  shownColors_ = ColorThemeExtension::of(dark_);
  shownTabbar_ = TabbarTheme::of(dark_);
  if (env_.onSystemChanged) env_.onSystemChanged(this, [this](bool dark) { onSystemAppearance(dark); });
}

ThemeController::~ThemeController() { delete mark_; }

ThemeController* ThemeController::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* mark = w->findChild<ThemeMark*>(QStringLiteral("kestrune.theme"), Qt::FindDirectChildrenOnly))
      return mark->controller.data();
  return nullptr;
}

ColorThemeExtension ThemeController::color(const QWidget* w) {
  auto* c = of(w);
  return c ? c->colors() : ColorThemeExtension::light();
}
TabbarTheme ThemeController::tabbar(const QWidget* w) {
  auto* c = of(w);
  return c ? c->tabbarColors() : TabbarTheme::light();
}
ThemeValues ThemeController::values(const QWidget* w) { return ThemeValues::of(isDarkAt(w)); }
bool ThemeController::isDarkAt(const QWidget* w) {
  auto* c = of(w);
  return c && c->isDark();
}

void ThemeController::attach(QWidget* root) {
  delete mark_;
  mark_ = nullptr;
  root_ = root;
  if (!root) return;
  mark_ = new ThemeMark(this, root);
  applied_ = false;
  apply(dark_);
}

ThemeMode ThemeController::getThemeModePreference() const {
  return themeModeFromPreference(env_.getLocalOption ? env_.getLocalOption(QStringLiteral("theme")) : QString());
}

ThemeMode ThemeController::currentThemeMode() const {
  const ThemeMode pref = getThemeModePreference();
  if (pref != ThemeMode::System) return pref;
  return env_.systemIsDark && env_.systemIsDark() ? ThemeMode::Dark : ThemeMode::Light;
}

void ThemeController::apply(bool dark) {
  const bool changed = dark != dark_;
  dark_ = dark;
  if (root_ && (changed || !applied_)) {
    applied_ = true;
    // Fusion draws the same everywhere, so windows look alike offscreen and under X.
    if (!root_->findChild<WindowStyle*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* style = new WindowStyle;
      style->setParent(root_);
      root_->setStyle(style);
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(theme_size::kBody);
    root_->setFont(font);
    // The style sheet keeps the palette it first saw: drop it before the palette changes.
    root_->setStyleSheet(QString());
    root_->setPalette(paletteFor(ThemeValues::of(dark)));
    root_->setAutoFillBackground(true);
    root_->setProperty("krThemeRoot", true);
    root_->setStyleSheet(styleSheet(dark));
  }
  if (changed) transitionTo(dark);
  if (changed) emit darkChanged(dark);
}

bool ThemeController::isTransitioning() const {
  return transition_ && transition_->state() == QAbstractAnimation::Running;
}

void ThemeController::transitionTo(bool dark) {
  const ColorThemeExtension to = ColorThemeExtension::of(dark);
  const TabbarTheme toTabbar = TabbarTheme::of(dark);
  if (transition_) transition_->stop();
  // Nobody sees a hidden window change: it takes the new colours at once.
  if (transitionMs_ <= 0 || !root_ || !root_->isVisible()) {
    showColors(to, toTabbar);
    return;
  }
  if (!transition_) {
    transition_ = new QVariantAnimation(this);
    transition_->setStartValue(0.0);
    transition_->setEndValue(1.0);
    transition_->setEasingCurve(QEasingCurve::Linear);
  }
  transition_->disconnect(this);
  transition_->setDuration(transitionMs_);
  // A change during a change starts from the colours on screen, so nothing jumps.
  const ColorThemeExtension from = shownColors_;
  const TabbarTheme fromTabbar = shownTabbar_;
  connect(transition_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& v) {
    const double t = v.toDouble();
    showColors(from.lerp(to, t), fromTabbar.lerp(toTabbar, t));
  });
  connect(transition_, &QVariantAnimation::finished, this, [=, this] { showColors(to, toTabbar); });
  transition_->start();
}

void ThemeController::showColors(const ColorThemeExtension& colors, const TabbarTheme& tabbar) {
  if (colors == shownColors_ && tabbar == shownTabbar_) return;
  shownColors_ = colors;
  shownTabbar_ = tabbar;
  if (root_) root_->update();
  emit colorsChanged();
}

void ThemeController::onSystemAppearance(bool dark) {
  // The main window follows the platform while the preference says so and tells the
  // others through the core; they follow its "theme" event and store nothing.
  if (!(env_.isMainWindow && env_.isMainWindow())) return;
  if (getThemeModePreference() != ThemeMode::System) return;
  mode_ = ThemeMode::System;
  apply(dark);
  if (env_.changeTheme) env_.changeTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

Future<void> ThemeController::changeDarkMode(ThemeMode mode) {
  mode_ = mode;
  const bool dark = mode == ThemeMode::System ? (env_.systemIsDark && env_.systemIsDark()) : mode == ThemeMode::Dark;
  apply(dark);
  if (!(env_.isMainWindow && env_.isMainWindow())) return Future<void>::ready();
  QPointer<ThemeController> self(this);
  auto run = [](QPointer<ThemeController> self, ThemeEnv env, ThemeMode mode) -> Task<void> {
    const bool custom = env.isCustomClient && env.isCustomClient();
    if (env.setLocalOption) co_await env.setLocalOption(QStringLiteral("theme"), themePreferenceValue(mode, custom));
    if (env.changeTheme) co_await env.changeTheme(toShortString(mode));
    if (self) self->updateSystemWindowTheme();  // not waited for
  };
  return run(self, env_, mode);
}

Future<void> ThemeController::updateSystemWindowTheme() {
  const ThemeMode pref = getThemeModePreference();
  if (pref == ThemeMode::System || !env_.setWindowTheme) return Future<void>::ready();
  return env_.setWindowTheme(toShortString(pref));
}

Future<void> ThemeController::onThemeEvent(const std::optional<QString>& dark) {
  if (!dark) return Future<void>::ready();
  return changeDarkMode(themeModeFromPreference(*dark));
}

QString ThemeController::styleSheet(bool dark) {
  initThemeAssets();
  const ThemeValues v = ThemeValues::of(dark);
  const ColorThemeExtension c = ColorThemeExtension::of(dark);
  const QString text = css(v.text);
  QString s;
  s += QStringLiteral("*[krThemeRoot=\"true\"] { background: %1; }\n").arg(css(v.scaffold));
  s += QStringLiteral("QToolTip { color: white; background: %1; border: none; padding: 4px; }\n")
           .arg(css(dark ? v.card : QColor(0x61, 0x61, 0x61, 0xE6)));
  s += QStringLiteral("QLabel { color: %1; }\n").arg(text);
  // The common dialog frame.
  s += QStringLiteral("QFrame#krDialog { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
           .arg(css(v.scaffold), css(v.dialogBorder))
           .arg(theme_size::kDialogRadius);
  s += QStringLiteral("QLabel#krDialogTitle { font-size: 21px; }\n");
  // Buttons: filled (raised), outlined and text.
  s += QStringLiteral(
           "QPushButton[krButton=\"filled\"] { background: %1; color: %2; border: none; border-radius: %3px;"
           " padding: 7px 16px; min-height: 20px; }\n"
           "QPushButton[krButton=\"filled\"]:hover { background: %4; }\n"
           "QPushButton[krButton=\"filled\"]:disabled { background: %5; color: %6; }\n")
           .arg(css(v.raisedBackground), css(v.raisedText))
           .arg(theme_size::kButtonRadius)
           .arg(css(v.raisedBackground.lighter(112)), css(v.raisedDisabledBackground), css(v.raisedDisabledText));
  s += QStringLiteral(
           "QPushButton[krButton=\"outline\"] { background: %1; color: %2; border: %3; border-radius: %4px;"
           " padding: 7px 16px; min-height: 20px; }\n"
           "QPushButton[krButton=\"outline\"]:hover { background: %5; }\n"
           "QPushButton[krButton=\"outline\"]:disabled { color: %6; }\n")
           .arg(css(v.outlinedBackground), css(v.outlinedText),
                dark ? QStringLiteral("1px solid ") + css(v.outlinedBorder) : QStringLiteral("none"))
           .arg(theme_size::kButtonRadius)
           .arg(css(v.hover), css(dark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97)));
  s += QStringLiteral(
           "QPushButton[krButton=\"text\"] { background: transparent; color: %1; border: none;"
           " border-radius: %2px; padding: 7px 12px; }\n"
           "QPushButton[krButton=\"text\"]:hover { background: %3; }\n")
           .arg(v.textButtonText.isValid() ? css(v.textButtonText) : css(v.secondary))
           .arg(theme_size::kTextButtonRadius)
           .arg(css(v.hover));
  // Text fields: dense, filled, rounded.
  s += QStringLiteral(
           "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid transparent;"
           " border-radius: %3px; padding: 5px 8px; selection-background-color: %4; }\n"
           "QLineEdit:focus { border: 1px solid %4; }\n")
           .arg(css(v.textFieldFill), text)
           .arg(theme_size::kTextFieldRadius)
           .arg(css(v.secondary));
  s += QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 8px; padding: 4px 15px; }\n")
           .arg(css(c.controlBorder));
  // Menus. The entry under the pointer stands out from the menu (3:1 or more in the dark
  // theme too); a disabled entry reads as one.
  const QColor menuHover = v.isDark ? QColor(0x2C, 0x8C, 0xFF) : v.hover;
  s += QStringLiteral(
           "QMenuBar { background: %1; }\n"
           "QMenu { background: %2; border: 1px solid %3; border-radius: %4px; padding: 4px; }\n"
           "QMenu::item { color: %5; padding: 6px 16px; border-radius: 5px; }\n"
           "QMenu::item:selected { background: %6; }\n"
           "QMenu::item:disabled { color: %7; background: transparent; }\n")
           .arg(css(v.menuBar), css(v.popupBackground), css(v.popupBorder))
           .arg(theme_size::kPopupRadius)
           .arg(text, css(menuHover), css(v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97)));
  // Scroll bars: 6 thick, 4 from the edge.
  for (const char* dir : {"vertical", "horizontal"}) {
    const bool vert = QLatin1String(dir) == QLatin1String("vertical");
    s += QStringLiteral(
             "QScrollBar:%1 { background: transparent; %2: %3px; margin: %4; }\n"
             "QScrollBar::handle:%1 { background: %5; border-radius: 3px; %6: 20px; }\n"
             "QScrollBar::handle:%1:hover { background: %7; }\n"
             "QScrollBar::handle:%1:pressed { background: %8; }\n"
             "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { width: 0; height: 0; }\n"
             "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }\n")
             .arg(QLatin1String(dir), vert ? QStringLiteral("width") : QStringLiteral("height"))
             .arg(theme_size::kScrollbarThickness + theme_size::kScrollbarMargin * 2)
             .arg(QStringLiteral("%1px").arg(theme_size::kScrollbarMargin))
             .arg(css(v.thumb), vert ? QStringLiteral("min-height") : QStringLiteral("min-width"))
             .arg(css(v.thumbHovered), css(v.thumbDragged));
  }
  // Check boxes and radio buttons. A sheet rule on an indicator takes all of its drawing
  // from the sheet, so box, fill and mark are given in full here. Their text gets its
  // colour here as well: under a sheet the root's palette does not reach its children.
  const IndicatorColors ind = indicatorColors(v);
  const QString outline = css(ind.outline), disabled = css(ind.disabled), accent = css(ind.accent);
  s += QStringLiteral(
           "QCheckBox, QRadioButton { color: %1; spacing: 8px; }\n"
           "QCheckBox:disabled, QRadioButton:disabled { color: %2; }\n")
           .arg(text, disabled);
  s += QStringLiteral(
           "QCheckBox::indicator { width: %1px; height: %1px; border: 2px solid %2; border-radius: %3px;"
           " background: transparent; }\n"
           "QCheckBox::indicator:checked, QCheckBox::indicator:indeterminate { background: %4; border-color: %4; }\n"
           "QCheckBox::indicator:checked { image: url(:/assets/check.svg); }\n"
           "QCheckBox::indicator:indeterminate { image: url(:/assets/check_partial.svg); }\n"
           "QCheckBox::indicator:disabled { border-color: %5; }\n"
           "QCheckBox::indicator:checked:disabled, QCheckBox::indicator:indeterminate:disabled"
           " { background: %5; border-color: transparent; }\n")
           .arg(theme_size::kCheckIndicator - 4)
           .arg(outline)
           .arg(theme_size::kCheckRadius)
           .arg(accent, disabled);
  // The radio's dot: the accent inside a clear ring, within the accent circle.
  const auto dot = [](const QString& c) {
    return QStringLiteral("qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
                          " stop:0 %1, stop:0.58 %1, stop:0.64 transparent, stop:1 transparent)")
        .arg(c);
  };
  s += QStringLiteral(
           "QRadioButton::indicator { width: %1px; height: %1px; border: 2px solid %2; border-radius: %3px;"
           " background: transparent; }\n"
           "QRadioButton::indicator:checked { border-color: %4; background: %5; }\n"
           "QRadioButton::indicator:disabled { border-color: %6; }\n"
           "QRadioButton::indicator:checked:disabled { background: %7; }\n")
           .arg(theme_size::kCheckIndicator - 4)
           .arg(outline)
           .arg(theme_size::kCheckIndicator / 2)
           .arg(accent, dot(accent), disabled, dot(disabled));
  if (dark) s += darkStockRules(v);
  return s;
}

}  // namespace kestrune
