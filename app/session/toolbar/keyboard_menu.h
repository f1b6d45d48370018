// The toolbar's keyboard menu: keyboard mode, local keyboard type, input source, view-only,
// showing the local cursor, the keyboard and mouse toggles, trackpad speed and the keys of
// an Android peer. Every section reads the session afresh each time the menu opens.
#pragma once
#include <QPointer>
#include <QWidget>
#include <optional>

#include "session/toolbar/toolbar_items.h"

namespace kestrune::toolbar {

// What the keyboard menu needs of its session beyond the toolbar's view of it.
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;

  // The user-visible text of a key, through the core.
  virtual QString translate(const QString& key) = 0;
  virtual int64_t versionToNumber(const QString& version) = 0;

  // Keyboard mode ("legacy", "map", "translate"); none when the core does not say.
  virtual Future<std::optional<QString>> keyboardMode() = 0;
  virtual bool isKeyboardModeSupported(const QString& mode) = 0;
  // Sets the mode, then lets the input model follow it.
  virtual Future<void> setKeyboardMode(const QString& mode) = 0;

  // Input sources: the JSON text of [[key, label], ...], the application's choice, and the
  // change (followed by the session's keyboard-mode check and the input model's update).
  virtual QString supportedInputSource() = 0;
  virtual QString inputSource() = 0;
  virtual Future<void> setInputSource(const QString& key) = 0;

  virtual bool showMyCursor() const = 0;
  virtual void setViewOnly(std::optional<bool> on) = 0;
  virtual void setShowMyCursor(bool on) = 0;
  virtual bool toggleOptionSync(const QString& key) = 0;
  virtual std::optional<QString> reverseMouseWheel() = 0;
  virtual void setReverseMouseWheel(const QString& value) = 0;

  // Relative mouse mode; the switch reports false when it could not be made.
  virtual bool relativeMouseMode() const = 0;
  virtual bool relativeMouseSupported() const = 0;
  virtual bool setRelativeMouseMode(bool on) = 0;

  // The local platform that needs a keyboard layout type chosen (empty: none does), the
  // current type and its chooser.
  virtual QString localPlatformForKBLayoutType(const QString& peerPlatform) = 0;
  virtual QString kbLayoutType() = 0;
  virtual bool canChooseKBLayoutType() const { return true; }
  virtual void showKBLayoutTypeChooser(const QString& localPlatform) = 0;

  // The trackpad speed dialog; false: there is none to open.
  virtual bool canOpenTrackpadSpeed() const { return true; }
  virtual void trackpadSpeedDialog() = 0;

  // The keys of an Android peer: "back", "home", "apps", "volume_up", "volume_down", "power".
  virtual void mobileAction(const QString& name) = 0;
};

// The keyboard modes in menu order: key and untranslated label.
struct InputModeMenu {
  QString key;
  QString menu;
};
const QList<InputModeMenu>& inputModeMenus();

// The checkbox entries of the keyboard and mouse toggles, in menu order.
QList<TToggleMenu> toolbarKeyboardToggles(ToolbarSession* s, KeyboardSession* k);

class KeyboardMenu : public QObject {
  Q_OBJECT
 public:
  KeyboardMenu(ToolbarSession* s, KeyboardSession* k, QObject* parent = nullptr);

  // The toolbar control: an empty placeholder without keyboard permission, else the button.
  QWidget* build(QWidget* parent);
  IconSubmenuButton* button() const { return button_; }

  // The whole menu and its sections.
  QList<TMenuEntry> entries();
  QList<TMenuEntry> keyboardMode();
  QList<TMenuEntry> localKeyboardType();
  QList<TMenuEntry> inputSource();
  QList<TMenuEntry> viewMode();
  QList<TMenuEntry> showMyCursor();
  QList<TMenuEntry> toolbarToggles();
  QList<TMenuEntry> mouseSpeed();
  QList<TMenuEntry> mobileActions();

  // Asks the core for the current mode; the menu is rebuilt when it answers.
  Future<void> fetchKeyboardMode();
  std::optional<QString> currentMode() const { return currentMode_; }

 signals:
  void modeKnown();

 private:
  // Through the core (not Qt's own translation).
  QString text(const QString& key) const { return keyboard_->translate(key); }
  bool keyboardPerm() const { return session_->permissions().value("keyboard", true); }

  ToolbarSession* session_;
  KeyboardSession* keyboard_;
  QPointer<IconSubmenuButton> button_;
  std::optional<QString> currentMode_;
  bool fetching_ = false;
  bool rebuildingAfterFetch_ = false;
};

}  // namespace kestrune::toolbar
