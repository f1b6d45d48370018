// The option controls every settings page is built of: a checkbox row bound to one option,
// a radio row (both drawn as one widget each), a titled card, buttons, an indented labelled row, the lock card of the
// Security and Network pages and the unlock flow behind it.
#pragma once
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/future.h"

class QVBoxLayout;

namespace kestrune {

class AppInstance;
struct LaidText;

namespace settings {

// Text sizes of the rows and titles.
inline constexpr int kRowText = 14, kRadioText = 15, kCardTitle = 20, kCardMaxWidth = 540;

QString trKey(AppInstance& app, const QString& key);
// A label at a pixel size; greyed in the disabled text colour when not enabled.
QLabel* rowLabel(const QString& text, int pixelSize, bool enabled = true, QWidget* parent = nullptr);
void setTextEnabled(QLabel* label, bool enabled);
// A compiled-in icon ("shield", "server", ...) in one colour.
QPixmap settingsIcon(const QString& name, const QColor& color, int size, qreal dpr = 1.0);
inline const QColor kAccentColor{0xFF0071FF};

// A row a click anywhere on toggles or chooses (the control's own click included).
class ClickableRow : public QWidget {
  Q_OBJECT
 public:
  explicit ClickableRow(QWidget* parent = nullptr);
  void setOnClick(std::function<void()> fn) { onClick_ = std::move(fn); }
  bool takesClicks() const { return bool(onClick_); }
  // A copy runs: the action may give the row its next one.
  void click() {
    if (auto fn = onClick_) fn();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void()> onClick_;
};

// A check box or radio row drawn as one widget: the indicator, an optional badge, then the
// text wrapped to the row's width. A click anywhere on the row, or Space when it has the
// keyboard, runs its action; it shows what it is told, not the click.
class IndicatorRow : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { check, radio };
  IndicatorRow(Kind kind, const QString& text, int pixelSize, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }
  bool isChecked() const { return checked_; }
  void setChecked(bool on);
  // No action: the indicator in its disabled look, no pointing hand, no keyboard focus.
  void setOnClick(std::function<void()> fn);
  bool takesClicks() const { return bool(onClick_); }
  // A copy runs: the action may give the row its next one.
  void click() {
    if (auto fn = onClick_) fn();
  }
  // The indicator's look, when it differs from whether the row takes clicks.
  void setIndicatorEnabled(bool on);
  // Greyed text (the light theme's disabled text colour).
  void setTextEnabled(bool on);
  bool textGreyed() const;
  void setBadge(const QPixmap& badge);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int textX() const;
  int verticalMargin() const { return kind_ == Kind::check ? 2 : 1; }
  int textHeight(int textWidth) const;
  // The text on as few lines as its line breaks allow.
  const LaidText& natural() const;
  Kind kind_;
  QString text_;
  QPixmap badge_;
  bool checked_ = false;
  bool indicatorEnabled_ = false;
  bool textEnabled_ = true;
  std::function<void()> onClick_;
  mutable std::shared_ptr<const LaidText> natural_;
  mutable std::vector<std::pair<int, int>> heights_;  // text width, text height
};

struct OptionCheckBoxArgs {
  OptionCheckBoxArgs(QString label, QString key) : label(std::move(label)), key(std::move(key)) {}
  QString label;  // translation key
  QString key;    // option key
  bool reverse = false;
  bool enabled = true;
  bool isServer = true;
  // Called after every store with the value read back (not negated).
  std::function<void(bool)> update;
  std::function<bool()> optGetter;
  std::function<Future<void>(const QString& key, bool value)> optSetter;
  std::optional<bool> fakeValue;
};

// A checkbox row bound to one option: after a store it shows what the core reads back.
class OptionCheckBox : public IndicatorRow {
  Q_OBJECT
 public:
  OptionCheckBox(AppInstance& app, OptionCheckBoxArgs args, QWidget* parent = nullptr);
  bool shown() const { return isChecked(); }
  bool takesInput() const { return enabled_ && !fixed_; }
  const QString& key() const { return args_.key; }
  bool isServer() const { return args_.isServer; }
  // Stores the shown value v (what a click on an off box asks for is true).
  Future<void> change(bool v);

 private:
  bool read();
  AppInstance& app_;
  OptionCheckBoxArgs args_;
  bool enabled_ = true;
  bool fixed_ = false;
};

// One radio row: selected when the group value equals the value; without an action it is
// disabled and greyed.
class SettingRadio : public IndicatorRow {
  Q_OBJECT
 public:
  SettingRadio(AppInstance& app, const QString& value, const QString& groupValue, const QString& label,
               std::function<void(const QString&)> onChanged, bool translateLabel = true, QWidget* parent = nullptr);
  const QString& value() const { return value_; }

 private:
  QString value_;
};

// The column of a card: each item at the card's width, or at its own width from an indent
// ("leading"), with an extra gap after it when asked. A box layout measured every row again
// for each of its passes; this one adds up heights once per width.
class CardLayout : public QLayout {
 public:
  explicit CardLayout(QWidget* parent = nullptr) : QLayout(parent) {}
  ~CardLayout() override;
  void insertWidget(int index, QWidget* w, bool leading, int indent = 0, int gapAfter = 0);
  // A row of its own layout, at the card's width.
  void addRow(QLayout* row);
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  void setGeometry(const QRect& r) override;
  void invalidate() override;

 private:
  struct Entry {
    QLayoutItem* item;
    bool leading;
    int indent, gapAfter;
  };
  int itemHeight(const Entry& e, int width, int* itemWidth = nullptr) const;
  std::vector<Entry> items_;
  mutable int hfwWidth_ = -1, hfwHeight_ = 0;
  mutable QSize hint_;  // invalid until asked after a change
};

// A titled group, at most 540 wide; every tab page is a scrolling column of them.
class SettingCard : public QWidget {
  Q_OBJECT
 public:
  // An empty title draws no title row and no background.
  SettingCard(AppInstance& app, const QString& title, QWidget* parent = nullptr);
  // At the card's width.
  void add(QWidget* w);
  // At its own width, from an indent; gapAfter more pixels before the next.
  void addLeading(QWidget* w, int indent = 0, int gapAfter = 0);
  // Controls side by side in a layout of their own, without a widget to hold them.
  void addRow(QLayout* row) { column_->addRow(row); }
  // Where an answer that comes later goes: before what is added after this.
  int mark() const { return column_->count(); }
  void insert(int at, QWidget* w, bool leading = false, int indent = 0);
  // As wide as a card may be; the page narrows it when it must.
  QSize sizeHint() const override { return {kCardMaxWidth, QWidget::sizeHint().height()}; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QFont titleFont() const;
  void placeTitle();
  QString title_;
  CardLayout* column_;
};

// A one-line link drawn by itself, underlined in the accent colour and elided in the middle
// when narrow (the whole text is its tooltip); a click, or Enter or Space when it has the
// keyboard, runs the action. A rich-text label with an anchor builds a text document, and a
// label of its own colour needs a sheet of its own: both made a page slow to build.
class LinkLabel : public QWidget {
  Q_OBJECT
 public:
  LinkLabel(const QString& text, int pixelSize, std::function<void()> action, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QString text_;
  std::function<void()> action_;
};

// A raised button in the theme's colours, painted by itself: the toolkit's own painting of a
// button was the largest part of painting a settings page.
class SettingButton : public QPushButton {
  Q_OBJECT
 public:
  explicit SettingButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

 private:
  // The icon and the gap after it; 0 without an icon.
  int iconWidth() const;
};

// A raised button with a translated label (and tooltip); no action when not enabled.
QPushButton* settingButton(AppInstance& app, const QString& label, std::function<void()> action,
                           const QString& tip = {}, bool enabled = true);
// Indented: "<label>: " (greyed when not enabled), a 10-wide gap, then the child.
QWidget* subLabeledWidget(AppInstance& app, const QString& label, QWidget* child, bool enabled);

// The dialogs other parts of the application own, as the settings reach them: the main
// window's start-up registers them in the instance's registry with every member filled.
struct SettingsDialogs {
  std::function<void(std::function<void()> done)> showServerSettings;
  std::function<void(std::function<void()> done)> changeWhiteList;
  std::function<void(const QString& pin, std::function<void()> done)> changeUnlockPinDialog;
  std::function<void(std::function<void()> done)> change2fa;
  std::function<void(std::function<void()> done)> changeBot;
  std::function<void()> manageTrustedDeviceDialog;
  std::function<void()> changeIdDialog;
  // The permanent-password dialog; notEmpty runs once a non-empty password was saved.
  std::function<void(std::function<void()> notEmpty)> setPasswordDialog;
  std::function<void(const QString& text, std::function<void()> onOk)> commonConfirmDialog;
  // The PIN dialog of the lock card: runs onUnlocked when the typed PIN matches.
  std::function<void(const QString& pin, std::function<void()> onUnlocked)> checkUnlockPinDialog;
};
// Runs the named dialog; `open` answers false when its member is empty. A missing table or
// member is a wiring fault (see missingWiring).
void openDialog(AppInstance& app, const char* name,
                const std::function<bool(const SettingsDialogs&)>& open);

// The unlock flow: the PIN dialog when a PIN is set and allowed, else administrator rights.
// The dialog runs onUnlocked itself; rights run it when granted.
void runUnlockFlow(AppInstance& app, std::function<void()> onUnlocked);
// start_service: an installed build asks for administrator rights first (refused: nothing
// changes), then "stop-service" is stored as the negation of `on`.
Future<void> startServiceSwitch(AppInstance& app, bool on);

// The lock card: shown only while locked, a full-width button with a shield.
QWidget* lockCard(AppInstance& app, bool locked, const QString& label, std::function<void()> onUnlocked);

// The theme's page colour, opaque.
QColor scaffoldColor(const QWidget* w);
// An opaque background in the theme's page colour, following the theme.
void fillWithScaffold(QWidget* w);

class PageScroller;

// A page of cards that scrolls: the column moves under the page, and a thin scroller drawn in
// the theme's thumb colours lies over its right margin once the column is taller than the
// page. A scroll area's viewport, containers and styled bars were most of what a page cost
// to build and paint.
class SettingsScrollPage : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsScrollPage(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }
  QWidget* widget() const { return inner_; }
  // Empties the column (a rebuild), keeping the scroll position.
  void clear();
  void addCard(QWidget* card);
  void finish();  // the stretch at the end
  // The page takes the room its window gives: its cards are not measured for a hint.
  QSize sizeHint() const override;
  int scrollOffset() const { return offset_; }
  int scrollMaximum() const { return maximum_; }
  void scrollTo(int offset);
  // Scrolls as little as shows all of w (or its top when it is taller than the page).
  void ensureVisible(QWidget* w);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  QWidget* inner_;
  QVBoxLayout* column_;
  PageScroller* scroller_ = nullptr;
  int offset_ = 0, maximum_ = 0;
  bool placing_ = false;
};

}  // namespace settings
}  // namespace kestrune
