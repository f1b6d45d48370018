// Menus described as entries: buttons, check items bound to an option and dividers. Each
// entry turns itself into popup rows under one MenuConfig when the menu is shown; the rows
// of all entries, in order, go to showMenu or PopupMenu. No row hands a value back.
#pragma once
#include <QColor>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"

class QCheckBox;

namespace kestrune {

struct MenuConfig {
  QColor commonColor;
  double height = 20;
  double dividerHeight = 3;
  std::optional<double> boxWidth;  // none: rows take their natural width
};

enum class SwitchType { scheckbox };
QString toString(SwitchType type);  // "SwitchType.scheckbox"

struct MenuTextStyle {
  int pixelSize = 14;
  int weight = 400;
  QColor color;
  QFont font(const QFont& base) const;
  void applyTo(QWidget* w) const;
  bool operator==(const MenuTextStyle&) const = default;
};
// The theme's large-title colour, 14 px, normal weight; grey when disabled.
MenuTextStyle enabledStyle(const QWidget* context);
MenuTextStyle disabledStyle();

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase();
  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // None: always enabled. The caller's value may change while the menu is open.
  std::shared_ptr<Obs<bool>> enabled;

  // Exactly one popup row.
  virtual QList<QWidget*> build(QWidget* context, const MenuConfig& conf) = 0;

 protected:
  // The lifetime anchor of the entry's pending answers.
  QObject* life();

 private:
  std::unique_ptr<QObject> life_;
};
using MenuEntries = QList<std::shared_ptr<MenuEntryBase>>;

// The rows of all entries in order.
QList<QWidget*> buildMenuItems(const MenuEntries& entries, QWidget* context, const MenuConfig& conf);

class MenuEntryButton : public MenuEntryBase {
 public:
  using ChildBuilder = std::function<QWidget*(const MenuTextStyle& style)>;
  MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proc, std::optional<QMargins> padding = std::nullopt,
                  bool dismissOnClicked = false, std::function<void()> dismissCallback = {},
                  std::shared_ptr<Obs<bool>> enabled = nullptr);
  // A button whose content is the label as given.
  static std::shared_ptr<MenuEntryButton> text(const QString& text, std::function<void()> proc,
                                               std::optional<QMargins> padding = std::nullopt,
                                               bool dismissOnClicked = false,
                                               std::function<void()> dismissCallback = {});

  QList<QWidget*> build(QWidget* context, const MenuConfig& conf) override;
  // The row's content, for callers that wrap it in a PopupMenuItem themselves.
  QWidget* buildChild(QWidget* context, const MenuConfig& conf);
  // A press on the content: closes the menu when asked to, then runs proc.
  void press(QWidget* context);

 private:
  ChildBuilder childBuilder_;
  std::function<void()> proc_;
  std::optional<QMargins> padding_;
  std::optional<QString> text_;  // a plain label, drawn by the row itself
};

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  SwitchType switchType = SwitchType::scheckbox;
  QString text;  // shown as given (callers translate)
  std::optional<QMargins> padding;
  std::shared_ptr<Obs<MenuTextStyle>> textStyle;  // none until the first build

  virtual Obs<bool>& curOption() = 0;
  virtual Future<void> setOption(std::optional<bool> v) = 0;
  bool isEnabled() const { return !enabled || enabled->get(); }
  void tryPop(QWidget* context);

  QList<QWidget*> build(QWidget* context, const MenuConfig& conf) override;
};

class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  MenuEntrySwitch(SwitchType type, QString text, std::function<Future<bool>()> getter,
                  std::function<Future<void>(bool)> setter, std::optional<QMargins> padding = std::nullopt,
                  bool dismissOnClicked = false, std::shared_ptr<Obs<bool>> enabled = nullptr);
  // Starts the getter: the entry shows false until it answers.
  static std::shared_ptr<MenuEntrySwitch> make(SwitchType type, QString text, std::function<Future<bool>()> getter,
                                               std::function<Future<void>(bool)> setter,
                                               std::optional<QMargins> padding = std::nullopt,
                                               bool dismissOnClicked = false,
                                               std::shared_ptr<Obs<bool>> enabled = nullptr);
  Obs<bool>& curOption() override { return cur_; }
  // Stores v, then shows what the option holds afterwards.
  Future<void> setOption(std::optional<bool> v) override;
  void readOption();

 private:
  std::function<Future<bool>()> getter_;
  std::function<Future<void>(bool)> setter_;
  Obs<bool> cur_{false};
};

class MenuEntrySwitchSync : public MenuEntrySwitchBase {
 public:
  MenuEntrySwitchSync(SwitchType type, QString text, bool currentValue, std::function<Future<void>(bool)> setter,
                      bool dismissOnClicked = false, std::shared_ptr<Obs<bool>> enabled = nullptr);
  Obs<bool>& curOption() override { return cur_; }
  Future<void> setOption(std::optional<bool> v) override;

 private:
  std::function<Future<void>(bool)> setter_;
  Obs<bool> cur_;
};

class MenuEntryDivider : public MenuEntryBase {
 public:
  QList<QWidget*> build(QWidget* context, const MenuConfig& conf) override;
};

}  // namespace kestrune
