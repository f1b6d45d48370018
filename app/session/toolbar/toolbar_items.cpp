#include "session/toolbar/toolbar_items.h"
#include "common/plain_text.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWidgetAction>

namespace kestrune::toolbar {

namespace {
// Our own drawings on a 24 x 24 grid; "C" is replaced by the tint.
const QMap<QString, QString>& svgs() {
  static const QMap<QString, QString> m = {
      {"pinned", R"(<path d="M9 3h6l-1 6 3 3v2h-4v6l-1 1-1-1v-6H7v-2l3-3z" fill="C"/>)"},
      {"unpinned",
       R"(<path d="M9 3h6l-1 6 3 3v2h-4v6l-1 1-1-1v-6H7v-2l3-3z" fill="none" stroke="C" stroke-width="1.6"/>)"},
      {"actions", R"(<path d="M13 2L5 14h6l-1 8 8-12h-6z" fill="C"/>)"},
      {"actions_mobile", R"(<rect x="7" y="2" width="10" height="20" rx="2" fill="none" stroke="C" stroke-width="2"/>)"
                         R"(<circle cx="12" cy="18" r="1.3" fill="C"/>)"},
      {"chat", R"(<path d="M4 4h16v12H8l-4 4z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"},
      {"call_wait", R"(<path d="M6 3l3 4-2 2a11 11 0 0 0 8 8l2-2 4 3-2 3C10 21 3 14 3 5z" fill="C"/>)"
                    R"(<circle cx="17" cy="6" r="1.2" fill="C"/><circle cx="20" cy="6" r="1.2" fill="C"/>)"},
      {"voice_call", R"(<path d="M6 3l3 4-2 2a11 11 0 0 0 8 8l2-2 4 3-2 3C10 21 3 14 3 5z" fill="C"/>)"},
      {"rec", R"(<circle cx="12" cy="12" r="8" fill="none" stroke="C" stroke-width="2"/><circle cx="12" cy="12" r="4" fill="C"/>)"},
      {"close", R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="2.4" stroke-linecap="round"/>)"},
      // Filled: the display number is written over it in the button's colour.
      {"screen", R"(<rect x="2" y="3" width="20" height="14" rx="1.5" fill="C"/>)"
                 R"(<path d="M8 21h8M12 17v4" stroke="C" stroke-width="1.6"/>)"},
      {"display", R"(<rect x="2" y="4" width="20" height="13" rx="1.5" fill="C"/><path d="M8 21h8" stroke="C" stroke-width="2"/>)"},
      {"keyboard", R"(<rect x="2" y="6" width="20" height="12" rx="2" fill="none" stroke="C" stroke-width="1.6"/>)"
                   R"(<path d="M6 14h12" stroke="C" stroke-width="1.6"/>)"},
      {"fullscreen", R"(<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" fill="none" stroke="C" stroke-width="2"/>)"},
      {"fullscreen_exit", R"(<path d="M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5" fill="none" stroke="C" stroke-width="2"/>)"},
      {"chevron_up", R"(<path d="M6 15l6-6 6 6" fill="none" stroke="C" stroke-width="2.4"/>)"},
      {"chevron_down", R"(<path d="M6 9l6 6 6-6" fill="none" stroke="C" stroke-width="2.4"/>)"},
      {"drag", R"(<g fill="C"><circle cx="6" cy="9" r="1.6"/><circle cx="12" cy="9" r="1.6"/><circle cx="18" cy="9" r="1.6"/>)"
               R"(<circle cx="6" cy="15" r="1.6"/><circle cx="12" cy="15" r="1.6"/><circle cx="18" cy="15" r="1.6"/></g>)"},
      {"minus", R"(<path d="M5 12h14" stroke="C" stroke-width="2.4"/>)"},
      {"plus", R"(<path d="M5 12h14M12 5v14" stroke="C" stroke-width="2.4"/>)"},
      {"edit", R"(<path d="M4 20l1-5L15 5l4 4L9 19z" fill="none" stroke="C" stroke-width="1.8"/>)"},
  };
  return m;
}

QString baseName(const QString& asset) {
  QString n = asset.section('/', -1);
  if (n.endsWith(".svg")) n.chop(4);
  return n;
}
}  // namespace

QString toolbarSvg(const QString& assetName) {
  const auto it = svgs().find(baseName(assetName));
  if (it == svgs().end()) return {};
  return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">%1</svg>)").arg(*it);
}

QIcon toolbarIcon(const QString& assetName, QColor tint, int size) {
  QString svg = toolbarSvg(assetName);
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  if (!svg.isEmpty()) {
    svg.replace("\"C\"", "\"" + tint.name(QColor::HexRgb) + "\"");
    QSvgRenderer r(svg.toUtf8());
    QPainter p(&pm);
    r.render(&p);
  }
  return QIcon(pm);
}

namespace {
class PointerTracker : public QObject {
 public:
  PointerTracker(QMenu* menu, ToolbarSession* s) : QObject(menu), session_(s) {
    menu->setAttribute(Qt::WA_Hover);
    menu->setMouseTracking(true);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::HoverMove || e->type() == QEvent::MouseMove) {
      auto* w = qobject_cast<QWidget*>(o);
      QPointF pos = e->type() == QEvent::HoverMove ? static_cast<QHoverEvent*>(e)->position()
                                                   : static_cast<QMouseEvent*>(e)->position();
      // In the coordinates of the window the menu was opened from (a popup is its own window).
      if (w && session_) {
        QWidget* top = w->window();
        while (top->parentWidget()) top = top->parentWidget()->window();
        session_->setLastMousePos(top->mapFromGlobal(w->mapToGlobal(pos.toPoint())));
      }
    }
    return false;
  }

 private:
  ToolbarSession* session_;
};
}  // namespace

namespace {

// An entry with its edit button at the end, as one row: a press on the text runs the entry,
// one on the pencil its edit; either closes the menus.
class TrailingEntry : public QWidget {
 public:
  TrailingEntry(const QString& text, std::function<void()> onText, std::function<void()> onEdit, QWidget* parent)
      : QWidget(parent), text_(text), onText_(std::move(onText)), onEdit_(std::move(onEdit)) {
    setObjectName(QStringLiteral("krTrailingEntry"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
  }
  QString text() const { return text_; }
  QSize sizeHint() const override {
    return {kPad + fontMetrics().horizontalAdvance(text_) + kGap + kEdit + kPad, kHeight};
  }
  QRect editRect() const { return {width() - kPad - kEdit, (height() - kEdit) / 2, kEdit, kEdit}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool over = underMouse();
    const QRect row = rect().adjusted(0, 0, 0, 0);
    if (over && onText_) {
      QPainterPath path;
      path.addRoundedRect(QRectF(row), 3, 3);
      p.fillPath(path, pal.color(QPalette::Highlight));
    }
    if (over && onEdit_ && editRect().contains(mapFromGlobal(QCursor::pos()))) {
      QPainterPath path;
      path.addRoundedRect(QRectF(editRect()), 4, 4);
      QColor shade = pal.color(QPalette::HighlightedText);
      shade.setAlpha(60);
      p.fillPath(path, shade);
    }
    const QColor ink = over && onText_ ? pal.color(QPalette::HighlightedText)
                                       : pal.color(onText_ ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    p.setPen(ink);
    p.drawText(QRect(kPad, 0, width() - 2 * kPad - kEdit - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text_, Qt::ElideRight, width() - 2 * kPad - kEdit - kGap));
    if (onEdit_) toolbarIcon("assets/edit.svg", ink, 16).paint(&p, editRect().adjusted(2, 2, -2, -2));
  }
  void mouseMoveEvent(QMouseEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    const bool edit = onEdit_ && editRect().contains(e->position().toPoint());
    const std::function<void()> run = edit ? onEdit_ : onText_;
    if (!run) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
    run();
  }

 private:
  static constexpr int kPad = 12, kGap = 10, kEdit = 20, kHeight = 32;
  QString text_;
  std::function<void()> onText_, onEdit_;
};

}  // namespace

void ToolbarMenu::mouseReleaseEvent(QMouseEvent* e) {
  QAction* a = actionAt(e->position().toPoint());
  if (a && a->isEnabled() && a->property("krKeepOpen").toBool()) {
    a->trigger();
    return;
  }
  QMenu::mouseReleaseEvent(e);
}

void trackPointer(QMenu* menu, ToolbarSession* session) {
  if (menu->property("krTracked").toBool()) return;
  menu->setProperty("krTracked", true);
  menu->installEventFilter(new PointerTracker(menu, session));
}

void styleMenu(QMenu* menu) {
  menu->setStyleSheet(QStringLiteral("QMenu{border:1px solid %1;border-radius:%2px;padding:14px 6px;}"
                                     "QMenu::item{min-width:64px;min-height:32px;padding:0 12px;border-radius:3px;}"
                                     "QMenu::separator{height:1px;background:%3;margin:6px 0;}")
                          .arg(theme::borderColor.name())
                          .arg(theme::menuBorderRadius)
                          .arg(theme::dividerColor.name()));
}

void refitOpenMenu(QMenu* menu) {
  if (!menu || !menu->isVisible()) return;
  // A menu lays its entries out again (and takes its new size) on a style change.
  QEvent changed(QEvent::StyleChange);
  QCoreApplication::sendEvent(menu, &changed);
}

void fillMenu(QMenu* menu, const QList<TMenuEntry>& entries, ToolbarSession* session) {
  menu->clear();
  trackPointer(menu, session);
  styleMenu(menu);
  QActionGroup* group = nullptr;
  for (const auto& entry : entries) {
    // Radio entries in a row form one group; anything between starts another.
    if (!std::holds_alternative<TRadioMenu>(entry)) group = nullptr;
    if (const auto* t = std::get_if<TTextMenu>(&entry)) {
      if (t->divider) {
        menu->addSeparator();
        continue;
      }
      auto wrap = [session](std::function<void()> fn) -> std::function<void()> {
        if (!fn) return {};
        return [session, fn] {
          menuDismissCallback(session);
          fn();
        };
      };
      QAction* a;
      if (t->trailingIcon) {
        // One row: the entry, and its edit button (a pencil) at the row's end.
        auto* wa = new QWidgetAction(menu);
        wa->setText(t->child);
        wa->setDefaultWidget(new TrailingEntry(t->child, wrap(t->onPressed), wrap(t->trailingIcon), menu));
        menu->addAction(wa);
        a = wa;
      } else {
        a = menu->addAction(t->child);
      }
      a->setEnabled(bool(t->onPressed));
      if (t->onPressed) QObject::connect(a, &QAction::triggered, menu, wrap(t->onPressed));
    } else if (const auto* c = std::get_if<TToggleMenu>(&entry)) {
      QAction* a = menu->addAction(c->child);
      a->setCheckable(true);
      a->setChecked(c->value.value_or(false));
      a->setEnabled(bool(c->onChanged));
      if (c->onChanged)
        QObject::connect(a, &QAction::triggered, menu, [session, fn = c->onChanged](bool on) {
          menuDismissCallback(session);
          fn(on);
        });
    } else if (const auto* r = std::get_if<TRadioMenu>(&entry)) {
      if (!group) group = new QActionGroup(menu);
      QAction* a = menu->addAction(r->child);
      a->setCheckable(true);
      a->setActionGroup(group);
      a->setChecked(r->value == r->groupValue);
      a->setEnabled(bool(r->onChanged));
      if (r->onChanged) {
        if (!r->closeOnActivate) a->setProperty("krKeepOpen", true);
        QObject::connect(a, &QAction::triggered, menu, [session, rec = *r] {
          if (rec.closeOnActivate) menuDismissCallback(session);
          rec.onChanged(rec.value);
        });
      }
    } else if (const auto* w = std::get_if<TWidgetMenu>(&entry)) {
      if (QWidget* widget = w->make ? w->make(menu) : nullptr) {
        auto* wa = new QWidgetAction(menu);
        wa->setDefaultWidget(widget);
        menu->addAction(wa);
      }
    } else if (const auto* s = std::get_if<std::shared_ptr<TSubmenu>>(&entry)) {
      auto* sub = new ToolbarMenu((*s)->child, menu);
      menu->addMenu(sub);
      fillMenu(sub, (*s)->children, session);
    }
  }
  refitOpenMenu(menu);
}

IconMenuButton::IconMenuButton(Config config, QWidget* parent) : QToolButton(parent), config_(std::move(config)) {
  setToolTip(plainToolTip(config_.tooltip));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  if (config_.icon.isNull()) config_.icon = toolbarIcon(config_.assetName);
  if (config_.onPressed) connect(this, &QToolButton::clicked, this, [this] { config_.onPressed(); });
  setFixedSize(sizeHint());
}

QSize IconMenuButton::sizeHint() const {
  return QSize(config_.width + 2 * config_.hMargin, 32 + 2 * config_.vMargin);
}

void IconMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(config_.hMargin, config_.vMargin, config_.width, 32);
  QPainterPath path;
  path.addRoundedRect(r, 8, 8);
  p.fillPath(path, hover_ ? config_.hoverColor : config_.color);
  const QSize iconSize = config_.icon.actualSize(QSize(config_.width, 32));
  const QRect ir(QPoint(int(r.center().x() - iconSize.width() / 2.0), int(r.center().y() - iconSize.height() / 2.0)),
                 iconSize);
  config_.icon.paint(&p, ir.adjusted(3, 3, -3, -3));
  if (!config_.text.isEmpty()) {
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(config_.color == theme::activeColor || config_.color == theme::activeHoverColor ? theme::activeColor
                                                                                             : theme::inactiveColor);
    p.drawText(r.adjusted(0, -2, 0, -2), Qt::AlignCenter, config_.text);
  }
}

void IconMenuButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QToolButton::enterEvent(e);
}

void IconMenuButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QToolButton::leaveEvent(e);
}

IconSubmenuButton::IconSubmenuButton(ToolbarSession* session, QString svg, QString tooltip, Getter getter,
                                     QWidget* parent, QIcon icon, int width)
    : IconMenuButton(Config{.assetName = std::move(svg), .icon = std::move(icon), .tooltip = std::move(tooltip),
                            .width = width},
                     parent),
      session_(session),
      getter_(std::move(getter)),
      menu_(new ToolbarMenu(this)) {
  // QToolButton's own popup runs the menu in a nested event loop; popup() keeps the one loop.
  connect(this, &QToolButton::clicked, this, [this] {
    if (!menu_->isVisible()) menu_->popup(mapToGlobal(QPoint(0, height())));
  });
  connect(menu_, &QMenu::aboutToShow, this, &IconSubmenuButton::rebuild);
  rebuild();
}

void IconSubmenuButton::rebuild() { fillMenu(menu_, getter_ ? getter_() : QList<TMenuEntry>{}, session_); }

}  // namespace kestrune::toolbar
