// Shows every shared dialog over the stand-in core, one after another, and writes a picture
// of each: dialogs_gallery --out DIR [--dark] [--pseudo] [--case NAME]
// Exits non-zero when a case shows no dialog.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_wire.h"
#include "common/client_close.h"
#include "common/overlay.h"
#include "common/theme_controller.h"
#include "dialogs/address_book_dialogs.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/session_action_dialogs.h"
#include "dialogs/two_factor_dialogs.h"
#include "models/ffi.h"
#include "models/peer_info.h"
#include "standin_control.h"

using namespace kestrune;

namespace {

// Builds one window area with a theme, an overlay layer and a dialog manager over the core, then
// plays a list of named cases into it. A case is a function that opens a dialog on the shared
// Gallery and may then fill in a field or press a button. main wires the Gallery up, narrows the
// list when a case is named, and steps through it with single-shot timers: dismiss, show, wait,
// save the picture, go on. The steps do not block, so dialogs that wait for the core can finish in
// the event loop. The count of failures becomes the exit code.
const QUuid kSession("{8d3c1f2a-5b6e-4c7d-9e0f-1a2b3c4d5e6f}");

// A fixed address-book model: two writable books and three tags.
class GalleryAb : public AbDialogModel {
 public:
  int bookCount() const override { return 2; }
  // Must be one of the names in addressBooksCanWrite(), whose length in turn matches bookCount().
  QString currentName() const override { return "Team"; }
  bool currentIsPersonal() const override { return false; }
  QStringList currentTags() const override { return {"office", "home", "servers"}; }
  QColor tagColor(const QString& tag) const override {
    // The last colour is the fallback: "servers" gets it, and so would a tag that currentTags()
    // does not list.
    return tag == "office" ? QColor(0x2E, 0x7D, 0x32) : tag == "home" ? QColor(0xEF, 0x6C, 0x00) : QColor(0x6A, 0x1B, 0x9A);
  }
  QStringList addressBooksCanWrite() const override { return {"My address book", "Team"}; }
  QString translatedName(const QString& name) const override { return name; }
  // The writing methods answer with futures that are ready at once and store nothing, so the fixed
  // answers above stay the same from case to case.
  Future<std::optional<QString>> addPeersTo(QList<nlohmann::ordered_json>, QString) override {
    return Future<std::optional<QString>>::ready(std::nullopt);
  }
  QString getPeerNote(const QString&) const override { return "Reception desk, second floor"; }
  Future<bool> changeNote(QString, QString) override { return Future<bool>::ready(true); }
  Future<bool> changeSharedPassword(QString, QString, QString) override { return Future<bool>::ready(true); }
  int peerTabIndex() const override { return 0; }
};

// Member order matters, since destruction runs backwards: the environments with their raw pointers
// go first, then the manager, the layer and the theme, then the area they were built on, and the
// core last.
struct Gallery {
  std::unique_ptr<KestruneImpl> core;
  QWidget area;
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<OverlayHost> layer;
  std::unique_ptr<OverlayDialogManager> dm;
  DialogsEnv env;
  AbDialogsEnv ab;
};

using Case = std::function<void(Gallery&)>;

QList<std::pair<QString, Case>> cases() {
  QList<std::pair<QString, Case>> c;
  auto add = [&c](const char* name, Case fn) { c.append({QString::fromLatin1(name), std::move(fn)}); };
  add("request-elevation", [](Gallery& g) {
    (void)showRequestElevationDialog(*g.core, kSession, *g.dm);
    // The account fields, with both errors shown.
    if (auto* logon = g.area.findChild<QWidget*>("krElevationLogon")) QMetaObject::invokeMethod(logon, "click");
    for (auto* b : g.area.findChildren<QPushButton*>())
      if (b->property("krLabelKey") == "OK") b->click();
  });
  add("wait-uac", [](Gallery& g) { (void)showWaitUacDialog(kSession, *g.dm, "wait-uac"); });
  add("on-block", [](Gallery& g) {
    showOnBlockDialog(*g.core, kSession, "on-uac", "Prompt", "elevated_foreground_window_tip", *g.dm);
  });
  add("elevation-error", [](Gallery& g) {
    showElevationError(*g.core, kSession, "elevation-error", "Elevation Error", "Failed to request elevation", *g.dm);
  });
  add("windows-sessions", [](Gallery& g) {
    (void)showWindowsSessionsDialog(g.env.tr("Multiple Windows sessions found"),
                                    g.env.tr("Please select the session you want to connect to"), *g.dm, *g.core,
                                    kSession, R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP alice"}])", {});
  });
  // The password is passed in here, so the field does not depend on what the core has stored.
  add("os-password", [](Gallery& g) {
    (void)showSetOSPassword(*g.core, kSession, false, *g.dm, QString("secret"), {});
  });
  add("os-account", [](Gallery& g) { (void)showSetOSAccount(*g.core, kSession, *g.dm); });
  add("restart", [](Gallery& g) {
    PeerInfo pi;
    pi.username = "alice";
    pi.hostname = "desk";
    (void)showRestartRemoteDevice(pi, "123456789", *g.core, kSession, *g.dm);
  });
  add("switch-sides", [](Gallery& g) { (void)showConfirmSwitchSidesDialog(*g.core, kSession, "123456789", *g.dm, {}); });
  add("note", [](Gallery& g) { (void)showAuditDialog(*g.core, kSession, *g.dm); });
  add("change-id", [](Gallery& g) {
    (void)changeIdDialog(g.env);
    // The field can only be found once the dialog has been built, so the text is set after the
    // call that shows it.
    if (auto* e = g.area.findChild<QLineEdit*>("krNewId")) e->setText("1abc");
  });
  add("whitelist", [](Gallery& g) { (void)changeWhiteList(g.env, {}); });
  add("set-pin", [](Gallery& g) { (void)changeUnlockPinDialog(g.env, "1234", {}); });
  add("check-pin", [](Gallery& g) { (void)checkUnlockPinDialog(g.env, "1234", {}); });
  add("permanent-password", [](Gallery& g) {
    (void)setPasswordDialog(g.env, {});
    // Fires about 300 ms before the picture: main starts its 400 ms wait as soon as this case
    // returns. A longer delay here has to stay below that.
    QTimer::singleShot(100, &g.area, [&g] {
      if (auto* e = g.area.findChild<QLineEdit*>("krPassword")) e->setText("Kx9#mQ");
    });
  });
  add("two-factor", [](Gallery& g) { (void)change2fa(g.env, {}); });
  add("bot", [](Gallery& g) { (void)changeBot(g.env, {}); });
  add("trusted-devices", [](Gallery& g) { (void)manageTrustedDeviceDialog(g.env); });
  add("confirm", [](Gallery& g) { (void)CommonConfirmDialog(*g.dm, g.env.tr("cancel-2fa-confirm-tip"), {}); });
  add("server-settings", [](Gallery& g) { (void)showServerSettings(g.env, {}); });
  add("edit-tags", [](Gallery& g) {
    (void)editAbTagDialog(g.ab, {"home"}, [](QStringList) { return Future<void>::ready(); });
  });
  add("add-to-ab", [](Gallery& g) { (void)addPeersToAbDialog(g.ab, {AbPeer{"123456789", {}, {{"id", "123456789"}}}}); });
  add("edit-note", [](Gallery& g) { (void)editAbPeerNoteDialog(g.ab, "123456789"); });
  add("shared-password", [](Gallery& g) {
    (void)setSharedAbPasswordDialog(g.ab, "Team", AbPeer{"123456789", "old", {}});
  });
  add("rename", [](Gallery& g) { (void)renameDialog(g.ab, "Office PC", [](QString) {}); });
  add("delete", [](Gallery& g) {
    (void)deleteConfirmDialog(g.ab, [] { return Future<void>::ready(); }, g.env.tr("Delete") + " \"Office PC\"?");
  });
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser p;
  // An option with a third string takes a value; those with only a description are plain switches
  // read with isSet().
  p.addOption({"out", "folder of the pictures", "dir"});
  p.addOption({"dark", "dark theme"});
  p.addOption({"pseudo", "the stand-in's pseudo-locale \"xx\""});
  p.addOption({"case", "only this case", "name"});
  p.process(app);
  const QString out = p.value("out");
  QDir().mkpath(out);
  const bool dark = p.isSet("dark");

  // Declared before the Gallery, so it is destroyed after the core that was built with it.
  BridgeSingletons singletons;
  Gallery g;
  g.core = std::make_unique<KestruneImpl>(processSymbols(), singletons);
  // The results of these calls are dropped: nothing here waits for the core to confirm the values
  // before the first case.
  if (p.isSet("pseudo")) (void)g.core->mainSetLocalOption("lang", "xx");
  (void)g.core->mainSetOption("custom-rendezvous-server", "id.example.net");
  (void)g.core->mainSetOption("whitelist", "10.0.0.1,192.168.1.0/24");
  g.area.resize(900, 680);
  ThemeEnv te;
  te.systemIsDark = [dark] { return dark; };
  g.theme = std::make_unique<ThemeController>(te);
  g.theme->attach(&g.area);
  g.area.show();
  g.layer = std::make_unique<OverlayHost>(&g.area);
  DialogEnv de;
  // The manager asks for the layer through this function, so it holds no layer of its own that
  // could differ from the one in g.
  de.navigatorOverlay = [&g] { return g.layer.get(); };
  KestruneImpl* core = g.core.get();
  de.translate = [core](const QString& k) { return translatedKey(*core, k); };
  g.dm = std::make_unique<OverlayDialogManager>(de);
  g.env.core = core;
  g.env.dm = g.dm.get();
  // Comes after core and dm are filled in, because the assignment hands on what g.env holds at
  // this moment.
  g.ab.dialogs = g.env;
  g.ab.model = std::make_shared<GalleryAb>();

  auto all = cases();
  if (p.isSet("case")) {
    // The name must match exactly: "note" keeps that case alone and leaves "edit-note" out. The
    // list's order is kept.
    auto keep = all;
    all.clear();
    for (auto& c : keep)
      if (c.first == p.value("case")) all.append(c);
  }
  // Counts two kinds of failure, a case without a dialog and a picture that could not be saved.
  // One case can add both.
  int failures = 0;
  int index = 0;
  // Runs one case per call and is called again from the inner timer. The timers hold it and the
  // counters by reference, which works because these locals live until app.exec() returns.
  std::function<void()> next = [&] {
    if (index >= all.size()) {
      QCoreApplication::exit(failures);
      return;
    }
    // The index moves on before the case is shown, so the call from the inner timer finds the next
    // one. Name and function are copied into the timer below, since these bindings end when this
    // call returns.
    auto& [name, show] = all[index++];
    g.dm->dismissAll();
    // The short pause lets the event loop deal with the dismissal before a new dialog opens. With
    // the area as context object, the timer would not fire after the area is gone.
    QTimer::singleShot(50, &g.area, [&, name = name, show = show] {
      show(g);
      // Dialogs that read the core first appear a little later.
      QTimer::singleShot(400, &g.area, [&, name] {
        // An open dialog has a tag with the manager, so an empty list means the case opened none
        // or it has closed again. The picture is saved either way.
        if (g.dm->tags().isEmpty()) {
          std::fprintf(stderr, "case %s showed no dialog\n", qPrintable(name));
          ++failures;
        }
        // With --out shots --dark --pseudo the case "note" gives shots/note-dark-xx.png, so the
        // variants can share a folder.
        const QString file = out + "/" + name + (dark ? "-dark" : "") + (p.isSet("pseudo") ? "-xx" : "") + ".png";
        if (!g.area.grab().save(file)) ++failures;
        std::printf("%s\n", qPrintable(file));
        next();
      });
    });
  };
  // The first step has to wait for the event loop: QCoreApplication::exit() has no effect before
  // exec() runs, and next() calls it straight away when the list is empty.
  QTimer::singleShot(0, &g.area, next);
  return app.exec();
}
