/*
 * Builds the checkbox records for the display menu and wires each to the session's core. A builder
 * reads the peer info, permissions and option values once, decides which entries apply, and puts a
 * handler into those that may be changed. Handlers run long after the build, so they hold the
 * session through a QPointer and test it before use and again after an await. Cursor settings also
 * live in observables shared through the window's registry, which are updated from the value read
 * back after a flip. Privacy mode switches additionally stamp a time in that registry.
 */
#include "session/toolbar/display_toggles.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
#include "models/canvas_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "runtime/registry.h"
#include "session/remote_page.h"
#include "kestrune/json_depth.h"

namespace kestrune::toolbar {

using nlohmann::json;

namespace {

// Null when the window has no registry or no entry under the tag; callers then fall back to the
// core's value or skip the update.
std::shared_ptr<Obs<bool>> boolState(const DisplayMenuEnv& env, const QString& tag) {
  return env.registry ? env.registry->tryFind<Obs<bool>>(tag) : nullptr;
}

std::shared_ptr<Obs<bool>> zoomCursorOption(const DisplayMenuEnv& env) {
  if (!env.registry || !env.ffi) return nullptr;
  return env.registry->tryFind<Obs<bool>>(PeerBoolOption::tag(env.ffi->id, "zoom-cursor"));
}

// Accepts a JSON true or the text "true". A missing key, a number or a text such as "Y" counts as
// false.
bool truthy(const json& additions, const char* key) {
  auto it = additions.find(key);
  if (it == additions.end()) return false;
  return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true");
}

// A permission the peer has not mentioned counts as granted: with an empty map "audio" gives true,
// and only a stored false denies it.
bool notFalse(const QMap<QString, bool>& perms, const QString& key) { return perms.value(key, true); }

// The session's own comparison goes first, then the bridge's. With neither the result is 0, which
// a ">= 0" test takes as new enough.
int versionCmp(const DisplayMenuEnv& env, const QString& a, const QString& b) {
  if (env.session) return env.session->versionCmp(a, b);
  return env.ffi ? coreVersionCmp(env.ffi->bridge(), a, b) : 0;
}

// A failing read is logged and shown as unticked, so one unreadable option does not stop the rest
// of the menu from being built.
bool readToggle(FFI* ffi, const QString& key) {
  try {
    return ffi->bridge().sessionGetToggleOptionSync(ffi->sessionId, key);
  } catch (const std::exception& e) {
    qDebug().noquote() << "toggle " + key + ": " + e.what();
    return false;
  }
}

// Flips the option and reads back what the core now holds.
Task<std::optional<bool>> flip(QPointer<FFI> ffi, QString key) {
  // An empty result means that no new value is known, because the session was gone or the call
  // threw. That differs from false, and setIf relies on the difference.
  if (!ffi) co_return std::nullopt;
  try {
    co_await ffi->bridge().sessionToggleOption(ffi->sessionId, key);
  } catch (const std::exception& e) {
    qDebug().noquote() << "toggle " + key + ": " + e.what();
    co_return std::nullopt;
  }
  // The session may have been destroyed while the call was pending, so the pointer is tested again
  // before the read.
  if (!ffi) co_return std::nullopt;
  co_return readToggle(ffi, key);
}

// The value read back; the one just chosen when the core gave none.
void setIf(const std::shared_ptr<Obs<bool>>& state, std::optional<bool> readBack, std::optional<bool> chosen) {
  // Without a shared state there is nothing to update. When both values are empty the state keeps
  // what it had.
  if (!state) return;
  if (auto v = readBack ? readBack : chosen) state->set(*v);
}

using OnChanged = std::function<void(std::optional<bool>)>;

// Flips `key`; nothing else follows.
OnChanged flipOnly(QPointer<FFI> ffi, const QString& key) {
  // The handler does not wait for the flip. The new value of v is not sent, since the core toggles
  // from whatever it holds.
  return [ffi, key](std::optional<bool> v) {
    if (v) flip(ffi, key);
  };
}

}  // namespace

// The pages read the same entry of the window's registry.
QDateTime togglePrivacyModeTime(Registry& registry, const QDateTime& now) {
  // The first read stores its result, so later reads return the same time instead of one that
  // moves with the clock. A first read at 12:00 stores 11:00, which leaves the pages' 3 s wait
  // already over.
  if (auto t = registry.tryFind<PrivacyModeToggleTime>()) return t->at;
  auto made = std::make_shared<PrivacyModeToggleTime>();
  made->at = now.addSecs(-3600);
  registry.put<PrivacyModeToggleTime>(made, true);
  return made->at;
}

void setTogglePrivacyModeTime(Registry& registry, const QDateTime& now) { PrivacyModeToggleTime::of(registry)->at = now; }

// An empty text stands both for privacy mode being off and for no state being kept; callers treat
// the two alike.
QString privacyModeState(const DisplayMenuEnv& env) {
  if (!env.registry || !env.ffi) return {};
  auto s = env.registry->tryFind<Obs<QString>>(SessionPrivacyModeState::tag(env.ffi->id));
  return s ? s->get() : QString();
}

// Gives the cursor entries for the peer. It waits for the view style, so whatever depends on the
// peer info is copied out before that wait and the session is tested after it.
Future<QList<TToggleMenu>> toolbarCursor(const DisplayMenuEnv& env) {
  if (!env.ffi) return Future<QList<TToggleMenu>>::ready({});
  // The environment is a by-value parameter, not a capture: the coroutine outlives both this
  // temporary lambda and the caller's reference, while a parameter is kept in the coroutine
  // itself.
  return [](DisplayMenuEnv env) -> Task<QList<TToggleMenu>> {
    QPointer<FFI> ffi(env.ffi);
    const PeerInfo& pi = ffi->ffiModel->pi;
    const QString peer = ffi->id;
    const bool android = pi.platform == "Android";
    const bool embedded = env.canvas ? env.canvas->cursorEmbedded() : pi.cursorEmbedded();
    const bool cursorCapable = !android && !embedded && !truthy(pi.platformAdditions, "is_wayland");
    bool multiUi = false;
    try {
      multiUi = ffi->bridge().sessionIsMultiUiSession(ffi->sessionId);
    } catch (const std::exception&) {
    }
    const int current = pi.currentDisplay;
    // Following needs a peer of at least 1.2.4, several displays and one chosen display. Two
    // displays with current 0 qualify; the same peer with current -1, or in a multi-window
    // session, does not.
    const bool followCapable = cursorCapable && versionCmp(env, pi.version, "1.2.4") >= 0 &&
                               pi.displays.size() > 1 && current != -1 && !multiUi;
    const bool viewOnly = ffi->ffiModel->viewOnly;
    auto show = boolState(env, ShowRemoteCursorState::tag(peer));
    auto lock = boolState(env, ShowRemoteCursorLockState::tag(peer));
    QList<TToggleMenu> out;
    QString viewStyle;
    // A failed read leaves the style empty. That is not "original", so the zoom entry below is
    // still offered.
    try {
      viewStyle = (co_await ffi->bridge().sessionGetViewStyle(ffi->sessionId)).value_or(QString());
    } catch (const std::exception& e) {
      qDebug().noquote() << "view style: " << e.what();
    }
    if (!ffi) co_return QList<TToggleMenu>{};

    if (cursorCapable) {
      // Following is not offered in these two cases, so a lock left from an earlier build is
      // released; otherwise "Show remote cursor" would stay without a handler.
      if ((current == -1 || multiUi) && lock) lock->set(false);
      // Following the remote cursor keeps it shown; this build already shows that.
      bool followOn = false, shownAtBuild = false;
      if (followCapable) {
        followOn = readToggle(ffi, "follow-remote-cursor");
        shownAtBuild = readToggle(ffi, "show-remote-cursor");
        if (lock) lock->set(followOn);
        // shownAtBuild deliberately keeps the value from before this flip. The follow handler uses
        // it to tell whether the cursor was shown on its own account or only because of following.
        if (followOn && !shownAtBuild) {
          setIf(show, co_await flip(ffi, "show-remote-cursor"), true);
          if (!ffi) co_return QList<TToggleMenu>{};
        }
      }
      // Read after the updates above, so this build already reflects the current follow setting. A
      // window without a lock state is never locked.
      const bool locked = lock && lock->get();
      // A window that keeps no shared state for the peer shows what the core holds.
      TToggleMenu entry{env.tr("Show remote cursor"), show ? show->get() : readToggle(ffi, "show-remote-cursor")};
      // In view-only mode, or while following holds the cursor shown, the entry still shows its
      // value but gets no handler.
      if (!viewOnly && !locked)
        entry.onChanged = [ffi, show](std::optional<bool> v) {
          if (!v) return;
          [](QPointer<FFI> ffi, std::shared_ptr<Obs<bool>> show, bool chosen) -> Task<void> {
            setIf(show, co_await flip(ffi, "show-remote-cursor"), chosen);
          }(ffi, show, *v);
        };
      out.append(entry);
      if (followCapable) {
        out.append({env.tr("Follow remote cursor"), followOn, [ffi, show, lock, shownAtBuild](std::optional<bool> v) {
                      if (!v) return;
                      [](QPointer<FFI> ffi, std::shared_ptr<Obs<bool>> show, std::shared_ptr<Obs<bool>> lock,
                         bool shownAtBuild, bool chosen) -> Task<void> {
                        // The lock takes the new follow value first, so the show entry of the next
                        // build matches it.
                        setIf(lock, co_await flip(ffi, "follow-remote-cursor"), chosen);
                        // A cursor that was shown before following is left alone. If it was
                        // hidden, it changes along with following: with both off, ticking follow
                        // also shows the cursor, and unticking it in a later build hides the
                        // cursor again.
                        if (!ffi || shownAtBuild) co_return;
                        // Read before the flip, because its opposite is the fallback when the core
                        // gives no value back.
                        const bool cursorOn = show && show->get();
                        setIf(show, co_await flip(ffi, "show-remote-cursor"), !cursorOn);
                      }(ffi, show, lock, shownAtBuild, *v);
                    }});
        out.append({env.tr("Follow remote window focus"), readToggle(ffi, "follow-remote-window"),
                    flipOnly(ffi, "follow-remote-window")});
      }
    }
    // This test stands outside the cursorCapable block, so peers with an embedded cursor or on
    // Wayland get the entry as well.
    if (!android && viewStyle != "original") {
      auto zoom = zoomCursorOption(env);
      out.append({env.tr("Zoom cursor"), zoom ? zoom->get() : readToggle(ffi, "zoom-cursor"),
                  [ffi, zoom](std::optional<bool> v) {
                    if (!v) return;
                    [](QPointer<FFI> ffi, std::shared_ptr<Obs<bool>> zoom, bool chosen) -> Task<void> {
                      setIf(zoom, co_await flip(ffi, "zoom-cursor"), chosen);
                    }(ffi, zoom, *v);
                  }});
    }
    co_return out;
  }(env);
}

// Gives the session switches the peer, its permissions and the local screens allow. Nothing here
// waits, so the future is complete on return and the references to peer info and bridge stay valid
// throughout.
Future<QList<TToggleMenu>> toolbarDisplayToggle(const DisplayMenuEnv& env) {
  if (!env.ffi) return Future<QList<TToggleMenu>>::ready({});
  QPointer<FFI> ffi(env.ffi);
  const PeerInfo& pi = ffi->ffiModel->pi;
  const auto perms = ffi->ffiModel->permissions;
  const bool def = ffi->connType == ConnType::defaultConn;
  // Entries that act on the remote side need an ordinary remote control connection and the
  // keyboard permission, which counts as granted unless the peer has denied it.
  const bool controlling = def && notFalse(perms, "keyboard");
  const bool viewOnly = ffi->ffiModel->viewOnly;
  const bool v124 = versionCmp(env, pi.version, "1.2.4") >= 0;
  auto& b = ffi->bridge();
  const QUuid sid = ffi->sessionId;
  QList<TToggleMenu> out;

  out.append({env.tr("Show quality monitor"), readToggle(ffi, "show-quality-monitor"), [ffi](std::optional<bool> v) {
                if (!v) return;
                [](QPointer<FFI> ffi) -> Task<void> {
                  co_await flip(ffi, "show-quality-monitor");
                  // Runs after the flip has finished, so the model checks the new value and not
                  // the old one.
                  if (ffi) co_await ffi->qualityMonitorModel->checkShowQualityMonitor(ffi->sessionId);
                }(ffi);
              }});
  // The option is the negative one: a tick means that sound is disabled.
  if (def && notFalse(perms, "audio"))
    out.append({env.tr("Mute"), readToggle(ffi, "disable-audio"), flipOnly(ffi, "disable-audio")});
  bool fileClipboard = false;
  try {
    // The cheap tests come first, so the bridge is asked only when they pass, and a throw there
    // hides the entry. For has_file_clipboard the presence of the key is enough; its value is not
    // looked at.
    fileClipboard = controlling && notFalse(perms, "file") && v124 && b.mainHasFileClipboard() &&
                    pi.platformAdditions.contains("has_file_clipboard");
  } catch (const std::exception&) {
  }
  if (fileClipboard)
    out.append({env.tr("Enable file copy and paste"), readToggle(ffi, "enable-file-copy-paste"),
                viewOnly ? OnChanged() : flipOnly(ffi, "enable-file-copy-paste")});
  // In view-only mode the entry is ticked whatever the stored option says, and has no handler.
  if (controlling && notFalse(perms, "clipboard"))
    out.append({env.tr("Disable clipboard"), viewOnly ? true : readToggle(ffi, "disable-clipboard"),
                viewOnly ? OnChanged() : flipOnly(ffi, "disable-clipboard")});
  if (controlling && pi.platform != "Android")
    out.append({env.tr("Lock after session end"), readToggle(ffi, "lock-after-session-end"),
                viewOnly ? OnChanged() : flipOnly(ffi, "lock-after-session-end")});
  QString showMonitors;
  try {
    showMonitors = b.mainGetUserDefaultOption("show_monitors_toolbar");
  } catch (const std::exception&) {
  }
  // Offered only while privacy mode is off, with more than one remote display and the user's
  // default for the monitors toolbar set to "Y". If that default cannot be read, the text stays
  // empty and the entry is left out.
  if (pi.isSupportMultiUiSession && privacyModeState(env).isEmpty() && pi.displays.size() > 1 && showMonitors == "Y") {
    QString v;
    try {
      v = b.sessionGetDisplaysAsIndividualWindows(sid).value_or(QString());
    } catch (const std::exception&) {
    }
    out.append({env.tr("Show displays as individual windows"), v == "Y", [ffi](std::optional<bool> on) {
                  if (on && ffi) ffi->bridge().sessionSetDisplaysAsIndividualWindows(ffi->sessionId, *on ? "Y" : "N");
                }});
  }
  // Without a screen callback the count is 0, which hides the entry below just as a single local
  // screen does.
  const int screens = env.screenRects ? int(env.screenRects().size()) : 0;
  if (pi.isSupportMultiUiSession && screens > 1) {
    QString v;
    try {
      v = b.sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(QString());
    } catch (const std::exception&) {
    }
    out.append({env.tr("Use all my displays for the remote session"), v == "Y", [ffi](std::optional<bool> on) {
                  if (on && ffi)
                    ffi->bridge().sessionSetUseAllMyDisplaysForTheRemoteSession(ffi->sessionId, *on ? "Y" : "N");
                }});
  }
  const QString codec = ffi->qualityMonitorModel->data.codecFormat.value_or(QString());
  // Depends on the codec in use now, as reported by the quality monitor data. Before a codec is
  // reported the text is empty and the entry is absent.
  if (v124 && (codec == "AV1" || codec == "VP9"))
    out.append({env.tr("True color (4:4:4)"), readToggle(ffi, "i444"), [ffi](std::optional<bool> v) {
                  if (!v) return;
                  [](QPointer<FFI> ffi) -> Task<void> {
                    co_await flip(ffi, "i444");
                    // The codec choice is renewed only after the flip, so that it is made with the
                    // new 4:4:4 setting.
                    if (ffi) co_await ffi->bridge().sessionChangePreferCodec(ffi->sessionId);
                  }(ffi);
                }});
  return Future<QList<TToggleMenu>>::ready(out);
}

// What is offered depends on the peer's list: no list gives one plain toggle, an empty list
// nothing, one implementation a single "Privacy mode" entry, and several give one entry each.
QList<TToggleMenu> toolbarPrivacyMode(const QString& state, const DisplayMenuEnv& env) {
  if (!env.ffi) return {};
  QPointer<FFI> ffi(env.ffi);
  const PeerInfo& pi = ffi->ffiModel->pi;
  const bool viewOnly = ffi->ffiModel->viewOnly;
  Registry* registry = env.registry;
  // The clock is copied because handlers outlive the env reference. The registry is kept as a
  // plain pointer and must outlive the menu's handlers.
  auto now = env.now;
  auto stamp = [registry, now] {
    if (registry) setTogglePrivacyModeTime(*registry, now ? now() : QDateTime::currentDateTimeUtc());
  };

  // A list of [implementation key, name key] pairs; a text holding one is read too.
  std::optional<QList<QPair<QString, QString>>> impls;
  if (auto it = pi.platformAdditions.find("supported_privacy_mode_impl"); it != pi.platformAdditions.end()) {
    json list = *it;
    try {
      if (list.is_string()) list = parseJson(list.get<std::string>());
    } catch (const std::exception&) {
      list = json::array();
    }
    // From here the list counts as present, even if it turns out undecodable or holds no valid
    // pair. The result is then no entry at all, not the plain toggle used when the key is missing.
    impls.emplace();
    if (list.is_array())
      for (const auto& pair : list)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          impls->append({QString::fromStdString(pair[0].get<std::string>()),
                         QString::fromStdString(pair[1].get<std::string>())});
  }

  // Captures by reference, which holds because it is called only inside this function; the handler
  // it makes copies what it keeps.
  auto defaultRecord = [&](std::function<void()> action) {
    TToggleMenu t{env.tr("Privacy mode"), !state.isEmpty()};
    if (!viewOnly) {
      auto msgBox = env.msgBox;
      t.onChanged = [ffi, action, stamp, msgBox](std::optional<bool> v) {
        if (!v || !ffi) return;
        const int d = ffi->ffiModel->pi.currentDisplay;
        // Read at the click, since the user may have changed display after the menu was built.
        // Displays 0 and -1 go ahead; 1 or higher gives the message, with neither a switch nor a
        // time stamp.
        if (d != 0 && d != -1) {
          if (msgBox) msgBox("custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "");
          return;
        }
        action();
        stamp();
      };
    }
    return t;
  };

  if (!impls) return {defaultRecord([ffi] {
    if (ffi) ffi->bridge().sessionToggleOption(ffi->sessionId, "privacy-mode");
  })};
  if (impls->isEmpty()) return {};
  if (impls->size() == 1) {
    const QString key = impls->first().first;
    // The direction is fixed at build time from the state: an empty state asks for on, an active
    // one for off. The value of the click is not used.
    const bool on = state.isEmpty();
    return {defaultRecord([ffi, key, on] {
      if (ffi) ffi->bridge().sessionTogglePrivacyMode(ffi->sessionId, key, on);
    })};
  }
  QList<TToggleMenu> out;
  // Each entry is ticked when its key is the active one. With "a" active, clicking "b" sends "b"
  // with true, and clicking "a" sends "a" with false.
  for (const auto& [key, name] : *impls)
    out.append({env.tr(name), state == key, [ffi, key, stamp](std::optional<bool> v) {
                  if (!v || !ffi) return;
                  stamp();
                  ffi->bridge().sessionTogglePrivacyMode(ffi->sessionId, key, *v);
                }});
  return out;
}

}  // namespace kestrune::toolbar
