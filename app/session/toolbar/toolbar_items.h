// The pieces every toolbar menu is made of: entry records, icon buttons that act or open a
// menu, the toolbar's colours, and the pointer tracking that keeps the remote pointer where
// the local one is while menus are open.
#pragma once
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <functional>
#include <optional>
#include <variant>

#include "session/toolbar/toolbar_session.h"

namespace kestrune::toolbar {

namespace theme {
inline const QColor activeColor{0xFF2C8CFF};
inline const QColor activeHoverColor{0xFF0071FF};
inline const QColor inactiveColor{0xFF424242};
inline const QColor hoverInactiveColor{0xFF303030};
inline const QColor redAccent{0xFFFF5252};
inline const QColor red{0xFFF44336};
inline const QColor borderColor{0xFF8A8A8A};
inline const QColor dividerColor{0xFF5A5A5A};
inline const QColor menuBarBackground{0xFF2B2B2B};
constexpr int menuBorderRadius = 7;
constexpr int dividerSpaceToAction = 14;
}  // namespace theme

// Menu entry records; a missing action makes the entry disabled.
struct TTextMenu {
  QString child{};
  std::function<void()> onPressed{};
  std::function<void()> trailingIcon{};  // the small edit button at the entry's end
  bool divider = false;
};
struct TToggleMenu {
  QString child{};
  std::optional<bool> value{};
  std::function<void(std::optional<bool>)> onChanged{};
};
struct TRadioMenu {
  QString child{};
  QString value{};
  QString groupValue{};
  std::function<void(std::optional<QString>)> onChanged{};
  bool closeOnActivate = true;
};
// An entry drawn by its own widget (sliders, typed sizes); the widget may close the menu.
struct TWidgetMenu {
  std::function<QWidget*(QMenu* menu)> make{};
};
struct TSubmenu;
using TMenuEntry = std::variant<TTextMenu, TToggleMenu, TRadioMenu, std::shared_ptr<TSubmenu>, TWidgetMenu>;
struct TSubmenu {
  QString child{};
  QList<TMenuEntry> children{};
};

// An SVG icon of ours by asset name ("assets/pinned.svg"), tinted; a blank icon when unknown.
QIcon toolbarIcon(const QString& assetName, QColor tint = Qt::white, int size = 32);
QString toolbarSvg(const QString& assetName);

// Stores each hover position over the menu as the session's last pointer position.
void trackPointer(QMenu* menu, ToolbarSession* session);
// An open menu whose entries changed (or grew) takes the size they need now.
void refitOpenMenu(QMenu* menu);
// The pointer refresh every menu action does before acting.
inline void menuDismissCallback(ToolbarSession* session) {
  if (session) session->refreshMousePos();
}

// The toolbar's menus: an entry marked to keep the menu open acts without closing it.
class ToolbarMenu : public QMenu {
  Q_OBJECT
 public:
  using QMenu::QMenu;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// Fills a menu with the entries; radio entries that keep the menu open re-fill it.
void fillMenu(QMenu* menu, const QList<TMenuEntry>& entries, ToolbarSession* session);
// The toolbar's menu look (outline, corners, inner spacing).
void styleMenu(QMenu* menu);

// A 32 x 32 rounded button with an action; its colours mark the state of its feature.
class IconMenuButton : public QToolButton {
  Q_OBJECT
 public:
  struct Config {
    QString assetName{};
    QIcon icon{};  // used over assetName when set
    QString tooltip{};
    QColor color = theme::activeColor;
    QColor hoverColor = theme::activeHoverColor;
    std::function<void()> onPressed{};
    int hMargin = 2;
    int vMargin = 6;
    bool topLevel = true;
    int width = 32;
    QString text{};  // drawn over the icon (display numbers)
  };
  explicit IconMenuButton(Config config, QWidget* parent = nullptr);
  const Config& config() const { return config_; }
  bool hovered() const { return hover_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Config config_;
  bool hover_ = false;
};

// A button that opens a cascading menu of entries made afresh each time it opens.
class IconSubmenuButton : public IconMenuButton {
  Q_OBJECT
 public:
  using Getter = std::function<QList<TMenuEntry>()>;
  IconSubmenuButton(ToolbarSession* session, QString svg, QString tooltip, Getter getter, QWidget* parent = nullptr,
                    QIcon icon = {}, int width = 32);
  QMenu* popup() const { return menu_; }
  // Rebuilds the entries (also while the menu is open).
  void rebuild();

 private:
  ToolbarSession* session_;
  Getter getter_;
  QMenu* menu_;
};

}  // namespace kestrune::toolbar
