/*
 * Builds the keyboard menu of the session toolbar and carries out its choices. The button made by
 * build asks for its entries on each opening, and entries joins them from small groups that read
 * the session's present state. The keyboard mode comes from the core asynchronously, so the first
 * opening lacks the mode group until the answer rebuilds the menu. View mode and the cursor are
 * toggled in the core first and then read back, and the models take over what the core reports.
 */
#include "session/toolbar/keyboard_menu.h"

#include <QDebug>
#include <nlohmann/json.hpp>

#include "runtime/task.h"
#include "kestrune/json_depth.h"

namespace kestrune::toolbar {

namespace {

// Returned where the toolbar expects a widget but there is no menu: it takes no room, stays hidden
// and carries the krEmpty property as its mark.
QWidget* emptyPlaceholder(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedSize(0, 0);
  w->setProperty("krEmpty", true);
  w->setVisible(false);
  return w;
}

TTextMenu divider() { return TTextMenu{QString(), {}, {}, true}; }

// A toggle read back from the core; the value just chosen when the core answers none.
Future<bool> readBack(ToolbarSession* s, const QString& key, bool chosen) {
  Promise<bool> p;
  s->getToggleOption(key).then([p, chosen](const Future<std::optional<bool>>& f) {
    // A failed call and an answer without a value are treated alike. A real answer wins over the
    // press: with true chosen and false read back, the result is false.
    p.resolve(f.hasValue() && f.get() ? *f.get() : chosen);
  });
  return p.future();
}

}  // namespace

// The list is built once, on first use, and its order is the order in the menu. The first text is
// the key the core knows, the second the text to translate.
const QList<InputModeMenu>& inputModeMenus() {
  static const QList<InputModeMenu> modes = {
      {"legacy", "Legacy mode"},
      {"map", "Map mode"},
      {"translate", "Translate mode"},
  };
  return modes;
}

// The handlers capture s and k as plain pointers, so both must outlive the returned entries. In a
// view-only session the toggles here keep their tick but get no handler, except relative mouse
// mode, which is left out.
QList<TToggleMenu> toolbarKeyboardToggles(ToolbarSession* s, KeyboardSession* k) {
  QList<TToggleMenu> v;
  const PeerInfo& pi = s->peerInfo();
  // A permission the peer has not reported counts as granted.
  const bool keyboard = s->permissions().value("keyboard", true);
  const bool viewOnly = s->viewOnly();
  auto tr = [k](const QString& key) { return k->translate(key); };

  if (keyboard && pi.platform != "Mac OS") {
    TToggleMenu t{tr("Swap control-command key"), k->toggleOptionSync("allow_swap_key"), {}};
    if (!viewOnly)
      t.onChanged = [s](std::optional<bool> value) {
        // toggleOption takes no value and flips what the core holds, so the new value is tested
        // only for being there.
        if (value) s->toggleOption("allow_swap_key");
      };
    v.append(t);
  }
  if (s->connType() == ConnType::defaultConn && keyboard && !viewOnly && k->relativeMouseSupported()) {
    v.append({tr("Relative mouse mode"), k->relativeMouseMode(), [k](std::optional<bool> value) {
                if (!value) return;
                // Needed to undo a failed switch. With false before and true asked for, a failure
                // that leaves the mode reading true sets it back to false; if it still reads
                // false, nothing more is done.
                const bool before = k->relativeMouseMode();
                // The model shows its own message when it cannot switch; the tick goes back.
                if (!k->setRelativeMouseMode(*value) && k->relativeMouseMode() != before)
                  k->setRelativeMouseMode(before);
              }});
  }
  if (keyboard) {
    std::optional<QString> reverse = k->reverseMouseWheel();
    // The session's own value comes first; when it is missing or empty, the user's default
    // applies. Only "Y" sets the tick.
    if (!reverse || reverse->isEmpty()) reverse = s->userDefaultOption("reverse_mouse_wheel");
    TToggleMenu t{tr("Reverse mouse wheel"), *reverse == "Y", {}};
    if (!viewOnly)
      t.onChanged = [k](std::optional<bool> value) {
        if (value) k->setReverseMouseWheel(*value ? "Y" : "N");
      };
    v.append(t);

    TToggleMenu swap{tr("swap-left-right-mouse"), k->toggleOptionSync("swap-left-right-mouse"), {}};
    if (!viewOnly)
      swap.onChanged = [s](std::optional<bool> value) {
        if (value) s->toggleOption("swap-left-right-mouse");
      };
    v.append(swap);
  }
  return v;
}

// Entries capture the keyboard session as a plain pointer, so it must stay alive as long as a menu
// made here can be pressed.
KeyboardMenu::KeyboardMenu(ToolbarSession* s, KeyboardSession* k, QObject* parent)
    : QObject(parent), session_(s), keyboard_(k) {}

QWidget* KeyboardMenu::build(QWidget* parent) {
  if (!keyboardPerm()) return emptyPlaceholder(parent);
  QPointer<KeyboardMenu> self(this);
  button_ = new IconSubmenuButton(
      session_, "assets/keyboard_mouse.svg", text("Keyboard Settings"),
      [self]() -> QList<TMenuEntry> {
        // The button may still ask for entries after this object is gone.
        if (!self) return {};
        // Each opening asks the core for the mode again; its answer rebuilds the menu.
        if (!self->rebuildingAfterFetch_) self->fetchKeyboardMode();
        return self->entries();
      },
      parent, toolbarIcon("assets/keyboard.svg"));
  return button_;
}

Future<void> KeyboardMenu::fetchKeyboardMode() {
  QPointer<KeyboardMenu> self(this);
  Promise<void> done;
  fetching_ = true;
  keyboard_->keyboardMode().then(this, [self, done](const Future<std::optional<QString>>& f) {
    self->fetching_ = false;
    // A failed call or no answer falls back to "legacy", so the mode group can appear after the
    // first reply in either case.
    self->currentMode_ = f.hasValue() && f.get() ? *f.get() : QString("legacy");
    if (self->button_) {
      // The rebuild runs the button's entry maker, which would otherwise fetch the mode again, and
      // that answer would rebuild again without end. The flag marks just this one rebuild.
      self->rebuildingAfterFetch_ = true;
      self->button_->rebuild();
      self->rebuildingAfterFetch_ = false;
    }
    // Sent after the rebuild, so listeners find both the mode and the menu up to date.
    emit self->modeKnown();
    done.resolve();
  });
  return done.future();
}

// The local keyboard type and input source groups bring their own leading divider, so they can be
// empty without leaving a stray line.
QList<TMenuEntry> KeyboardMenu::entries() {
  QList<TMenuEntry> v;
  v << keyboardMode() << localKeyboardType() << inputSource();
  v << divider();
  v << viewMode() << showMyCursor();
  v << divider();
  // Kept in a variable, because each call reads the options from the core again. The divider after
  // the group is added only when there are toggles, or two would meet.
  const auto toggles = toolbarToggles();
  v << toggles;
  if (!toggles.isEmpty()) v << divider();
  v << mouseSpeed() << mobileActions();
  return v;
}

QList<TMenuEntry> KeyboardMenu::keyboardMode() {
  // The core has not answered yet, so there is no mode to mark as chosen.
  if (!currentMode_) return {};
  const PeerInfo& pi = session_->peerInfo();
  QList<InputModeMenu> candidates = inputModeMenus();
  // This source offers a single mode: map if it is supported, otherwise legacy. If neither is, the
  // full list stays and the loop below filters it.
  if (keyboard_->inputSource() == "Input source 2") {
    auto only = [&](const QString& key) {
      for (const auto& m : inputModeMenus())
        if (m.key == key) return QList<InputModeMenu>{m};
      return QList<InputModeMenu>{};
    };
    if (keyboard_->isKeyboardModeSupported("map"))
      candidates = only("map");
    else if (keyboard_->isKeyboardModeSupported("legacy"))
      candidates = only("legacy");
  }
  // Each test guards the next: reading a missing key of a constant JSON object is undefined, and
  // get<bool> throws on another type. Anything but a true boolean counts as not Wayland.
  const bool wayland = pi.platformAdditions.is_object() && pi.platformAdditions.contains("is_wayland") &&
                       pi.platformAdditions["is_wayland"].is_boolean() && pi.platformAdditions["is_wayland"].get<bool>();
  QList<TMenuEntry> v;
  const bool viewOnly = session_->viewOnly();
  const QString group = *currentMode_;
  for (const auto& m : candidates) {
    if (!keyboard_->isKeyboardModeSupported(m.key)) continue;
    // A Wayland peer is not offered legacy, and translate only from version 1.4.6 on: 1.4.5 skips
    // it, 1.4.6 keeps it.
    if (wayland) {
      if (m.key == "legacy") continue;
      if (m.key == "translate" &&
          keyboard_->versionToNumber(pi.version) < keyboard_->versionToNumber("1.4.6"))
        continue;
    }
    TRadioMenu r{text(m.menu) + (m.key == "translate" ? " beta" : ""), m.key, group, {}, true};
    if (!viewOnly) {
      QPointer<KeyboardMenu> self(this);
      KeyboardSession* k = keyboard_;
      r.onChanged = [self, k](std::optional<QString> value) {
        if (!value) return;
        // Remembered before the core is told, so a menu built in the meantime already marks the
        // new mode.
        if (self) self->currentMode_ = *value;
        k->setKeyboardMode(*value);
      };
    }
    v.append(r);
  }
  return v;
}

QList<TMenuEntry> KeyboardMenu::localKeyboardType() {
  const QString local = keyboard_->localPlatformForKBLayoutType(session_->peerInfo().platform);
  // An empty name means no keyboard layout type is needed for this peer, and the whole group is
  // left out.
  if (local.isEmpty()) return {};
  TTextMenu t{text("Local keyboard type") + ": " + keyboard_->kbLayoutType(), {}, {}, false};
  if (!session_->viewOnly() && keyboard_->canChooseKBLayoutType()) {
    KeyboardSession* k = keyboard_;
    t.onPressed = [k, local] { k->showKBLayoutTypeChooser(local); };
    // Pressing the icon at the end of the row does the same as pressing the row.
    t.trailingIcon = t.onPressed;
  }
  return {divider(), t};
}

// The core describes the sources as a JSON list of pairs, key first and text second, such as
// [["a", "First"], ["b", "Second"]].
QList<TMenuEntry> KeyboardMenu::inputSource() {
  const QString sources = keyboard_->supportedInputSource();
  if (sources.isEmpty()) return {};
  QList<QPair<QString, QString>> pairs;
  try {
    const auto list = parseJson(sources.toStdString());
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const auto& p : list) {
      // One malformed entry drops the whole group, not just itself. Texts beyond the second are
      // ignored.
      if (!p.is_array() || p.size() < 2 || !p[0].is_string() || !p[1].is_string())
        throw std::runtime_error("not a pair of texts");
      pairs.append({QString::fromStdString(p[0].get<std::string>()), QString::fromStdString(p[1].get<std::string>())});
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to decode " + sources + ", " + QString::fromUtf8(e.what());
    return {};
  }
  // With one source there is nothing to choose.
  if (pairs.size() <= 1) return {};
  QList<TMenuEntry> v{divider()};
  const QString group = keyboard_->inputSource();
  const bool viewOnly = session_->viewOnly();
  for (const auto& [key, label] : pairs) {
    TRadioMenu r{text(label), key, group, {}, true};
    if (!viewOnly) {
      KeyboardSession* k = keyboard_;
      r.onChanged = [k](std::optional<QString> value) {
        if (value) k->setInputSource(*value);
      };
    }
    v.append(r);
  }
  return v;
}

// The entry is shown for each peer, but only a peer of version 1.2.0 or later with the keyboard
// permission gets a handler. It does not depend on view only, since this is also the way out of
// that mode.
QList<TMenuEntry> KeyboardMenu::viewMode() {
  const PeerInfo& pi = session_->peerInfo();
  TToggleMenu t{text("View Mode"), session_->viewOnly(), {}};
  if (session_->versionCmp(pi.version, "1.2.0") >= 0 && keyboardPerm()) {
    QPointer<KeyboardMenu> self(this);
    t.onChanged = [self](std::optional<bool> value) {
      if (!value || !self) return;
      self->session_->toggleOption("view-only");
      // The guarded pointer and the value are passed as arguments, not captured. A coroutine
      // copies its arguments into its own frame, while captures live in the lambda object, which
      // is gone after the first wait.
      [](QPointer<KeyboardMenu> self, bool chosen) -> Task<void> {
        const bool viewOnly = co_await readBack(self->session_, "view-only", chosen);
        // The menu may have been destroyed during the wait, so the pointer is tested again after
        // each one.
        if (!self) co_return;
        self->keyboard_->setViewOnly(viewOnly);
        const bool cursor = co_await readBack(self->session_, "show-my-cursor", chosen);
        if (!self) co_return;
        self->keyboard_->setShowMyCursor(cursor);
      }(self, *value);
    };
  }
  return {t};
}

QList<TMenuEntry> KeyboardMenu::showMyCursor() {
  // Other peers, such as Android, get no cursor entry.
  const QString& platform = session_->peerInfo().platform;
  if (platform != "Windows" && platform != "Mac OS" && platform != "Linux") return {};
  QPointer<KeyboardMenu> self(this);
  TToggleMenu t{"      " + text("Show my cursor"), keyboard_->showMyCursor(), [self](std::optional<bool> value) {
                  if (!value || !self) return;
                  self->session_->toggleOption("show-my-cursor");
                  [](QPointer<KeyboardMenu> self, bool chosen) -> Task<void> {
                    const bool cursor = co_await readBack(self->session_, "show-my-cursor", chosen);
                    if (!self) co_return;
                    self->keyboard_->setShowMyCursor(cursor);
                    // Showing the local cursor always means viewing only.
                    if (cursor && !self->session_->viewOnly()) {
                      // Reached only when view only is off, because toggleOption flips: with view
                      // only already on, it would switch it off. Hiding the cursor again leaves
                      // view only as it is.
                      self->session_->toggleOption("view-only");
                      // The fallback is true, as the option has just been flipped from off.
                      const bool viewOnly = co_await readBack(self->session_, "view-only", true);
                      if (!self) co_return;
                      self->keyboard_->setViewOnly(viewOnly);
                    }
                  }(self, *value);
                }};
  return {t};
}

QList<TMenuEntry> KeyboardMenu::toolbarToggles() {
  QList<TMenuEntry> v;
  for (const auto& t : toolbarKeyboardToggles(session_, keyboard_)) v.append(t);
  return v;
}

QList<TMenuEntry> KeyboardMenu::mouseSpeed() {
  if (!keyboardPerm()) return {};
  // The row stays as a plain label when the session is view only or no speed dialog is available.
  TTextMenu t{"      " + text("Trackpad speed"), {}, {}, false};
  if (!session_->viewOnly() && keyboard_->canOpenTrackpadSpeed()) {
    KeyboardSession* k = keyboard_;
    t.onPressed = [k] { k->trackpadSpeedDialog(); };
  }
  return {t};
}

QList<TMenuEntry> KeyboardMenu::mobileActions() {
  const PeerInfo& pi = session_->peerInfo();
  // Only Android peers from version 1.2.7 on get these actions.
  if (pi.platform != "Android" || session_->versionCmp(pi.version, "1.2.7") < 0) return {};
  // The first text is translated for the label and the second is sent as the action, so "Volume
  // up" sends "volume_up".
  static const QList<QPair<const char*, const char*>> keys = {
      {"Back", "back"},           {"Home", "home"},
      {"Apps", "apps"},           {"Volume up", "volume_up"},
      {"Volume down", "volume_down"}, {"Power", "power"},
  };
  QList<TMenuEntry> v{divider()};
  KeyboardSession* k = keyboard_;
  for (const auto& [label, action] : keys) {
    const QString name = action;
    v.append(TTextMenu{text(label), [k, name] { k->mobileAction(name); }, {}, false});
  }
  return v;
}

}  // namespace kestrune::toolbar
