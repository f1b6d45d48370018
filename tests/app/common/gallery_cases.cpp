/*
 * Builds a themed window with an overlay layer and a dialog manager, and puts one dialog, toast or
 * page of controls into it by case name. The window's callbacks write what a dialog asks for, such
 * as opened links and close requests, into plain members that a caller can read afterwards. A name
 * is looked up first in a table of simple message boxes, then in a chain of cases that need
 * options, callbacks or widgets of their own. A new case in that chain also has to be added by
 * hand to the list of names.
 */
#include "gallery_cases.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/mobile_actions.h"
#include "common/msgbox.h"
#include "common/view_helpers.h"

using namespace kestrune;

namespace gallery {

// Fixed, so that text recorded with the id is the same on every run.
QUuid sessionId() { return QUuid(QStringLiteral("{8d3c1f2a-5b6e-4c7d-9e0f-1a2b3c4d5e6f}")); }

// The callbacks capture this, so a Window must stay where it was built: don't copy or move it into
// place. root comes first because the theme and the layer are built on it, and as the first member
// it is also destroyed last.
Window::Window(bool dark, TranslateFn tr) {
  root = std::make_unique<QWidget>();
  root->resize(900, 600);
  root->setWindowTitle(QStringLiteral("dialog gallery"));
  ThemeEnv te;
  // The key is ignored: each option the theme asks for gets darkOption, read at the time of the
  // call, so a later change to the member is seen.
  te.getLocalOption = [this](const QString&) { return darkOption; };
  te.systemIsDark = [dark] { return dark; };
  theme = std::make_unique<ThemeController>(te);
  theme->attach(root.get());
  // Something to see under the mask.
  auto* col = new QVBoxLayout(root.get());
  auto* page = new QLabel(QStringLiteral("123 456 789"), root.get());
  QFont f = page->font();
  f.setPixelSize(40);
  page->setFont(f);
  page->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  col->addWidget(page);
  layer = std::make_unique<OverlayHost>(root.get());
  DialogEnv env;
  env.translate = std::move(tr);
  // Hands out a plain pointer; the window keeps ownership of the layer.
  env.navigatorOverlay = [this] { return layer.get(); };
  env.openUrl = [this](const QUrl& u) { opened << u.toString(); };
  env.closeConnection = [this] { ++closedConnections; };
  env.isPortForwardWindow = [] { return false; };
  manager = std::make_unique<OverlayDialogManager>(env);
}

namespace {

// The fields after name go to msgBox in this order. A box without a link holds an empty string,
// not null.
struct Box {
  const char* name;
  const char* type;
  const char* title;
  const char* text;
  const char* link;
};

// The name may differ from the type: "link" shows a box of type "info". Names must be unique, as
// showCase stops at the first match.
const Box kBoxes[] = {
    {"connecting", "connecting", "Connecting...", "Connecting to the remote desktop...", ""},
    {"success", "success", "Successful", "Connected, waiting for image...", ""},
    {"error", "error", "Error", "Failed to connect: Connection refused", ""},
    {"custom-error", "custom-error", "Error", "Wrong Password", ""},
    {"nook-nocancel-hasclose", "custom-nook-nocancel-hasclose", "Prompt", "Please wait for confirmation of UAC...",
     ""},
    {"restarting", "restarting", "Restarting remote device", "restarting_tip", ""},
    {"link", "info", "Prompt", "Read https://kestrune.example/help. Then retry", "https://kestrune.example/help"},
    {"wait-uac", "wait-uac", "Prompt", "wait_accept_uac_tip", ""},
    {"on-uac", "on-uac", "Prompt", "elevated_foreground_window_tip", ""},
    {"re-input-password", "re-input-password", "Password Error", "Wrong Password", ""},
    {"tip", "custom-nocancel-info", "Prompt", "id_change_tip Only a-z, A-Z, 0-9 and _ are allowed", ""},
};

}  // namespace

QStringList caseNames() {
  QStringList names;
  for (const auto& b : kBoxes) names << QString::fromLatin1(b.name);
  names << QStringLiteral("connection-error") << QStringLiteral("loading") << QStringLiteral("toast")
        << QStringLiteral("common") << QStringLiteral("loading-over-box") << QStringLiteral("mobile-actions")
        << QStringLiteral("controls");
  return names;
}

// Returns once the case has been handed over, without waiting for the dialog to end. Nothing shown
// earlier is dismissed first. The window must outlive what it shows, since the reconnect callback
// keeps a reference to it.
bool showCase(Window& w, const QString& name) {
  auto& dm = *w.manager;
  for (const auto& b : kBoxes)
    if (name == QLatin1String(b.name)) {
      msgBox(sessionId(), b.type, b.title, b.text, b.link, dm);
      return true;
    }
  if (name == QLatin1String("connection-error")) {
    MsgBoxOptions o;
    // Adds one entry per request, since + binds tighter than <<: the id without braces, a blank,
    // then true or false, as in "8d3c1f2a-5b6e-4c7d-9e0f-1a2b3c4d5e6f true".
    o.reconnect = [&w](OverlayDialogManager&, const QUuid& id, bool forceRelay) {
      w.reconnects << id.toString(QUuid::WithoutBraces) + (forceRelay ? " true" : " false");
    };
    o.reconnectTimeout = 4;
    msgBox(sessionId(), "error", "Connection Error", "Failed to connect via relay server: Connection reset", "", dm,
           o);
    return true;
  }
  if (name == QLatin1String("loading")) {
    dm.showLoading(QStringLiteral("Connecting..."));
    return true;
  }
  // The password box has to be shown first, so that the loading dialog comes on top of it.
  if (name == QLatin1String("loading-over-box")) {
    msgBox(sessionId(), "input-password", "Password Required", "Please enter your password", "", dm);
    dm.showLoading(QStringLiteral("Logging in..."));
    return true;
  }
  if (name == QLatin1String("mobile-actions")) {
    MobileActions a;
    a.canvasScale = [] { return 0.6; };
    w.layer->insert(makeMobileActionsOverlayEntry([] {}, a));
    return true;
  }
  if (name == QLatin1String("controls")) {
    // Shared controls built before they have a window, then placed in it.
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("krGalleryControls"));
    // The banner uses these observables after this function has returned, so they live on the heap
    // and go with entry. A QWidget deletes its children before destroyed is emitted, so the banner
    // is gone by the time they are freed.
    auto* state = new std::pair<Obs<QString>, Obs<bool>>();
    QObject::connect(entry, &QObject::destroyed, [state] { delete state; });
    auto* col = new QVBoxLayout(entry);
    col->setContentsMargins(24, 90, 24, 24);
    const TranslateFn tr = dm.env().translate;
    col->addWidget(new ComboBox({"light", "dark", "system"},
                                {dm.env().tr("Light"), dm.env().tr("Dark"), dm.env().tr("Follow System")}, "dark",
                                {}));
    col->addWidget(new ComboBox({"a"}, {dm.env().tr("Default")}, "a", {}, false));
    col->addWidget(buildErrorBanner({}, state->first, state->second, tr));
    // Check boxes and radio buttons: unchecked, checked, and checked but disabled.
    auto* toggles = new QGridLayout;
    for (int row = 0; row < 3; ++row) {
      auto* c = new QCheckBox(dm.env().tr(QStringLiteral("Remember me")), entry);
      c->setChecked(row >= 1);
      c->setEnabled(row < 2);
      toggles->addWidget(c, row, 0);
      // Radio buttons with the same parent exclude each other. Without a parent of its own for
      // each, checking the one in row 2 would uncheck the one in row 1.
      auto* r = new QRadioButton(dm.env().tr(QStringLiteral("Follow System")), new QWidget(entry));
      r->setChecked(row >= 1);
      r->setEnabled(row < 2);
      toggles->addWidget(r->parentWidget(), row, 1);
      (new QHBoxLayout(r->parentWidget()))->addWidget(r);
    }
    col->addLayout(toggles);
    col->addStretch(1);
    // Set after the banner was built with an empty text, so the message has to reach it as a
    // change of the observable.
    state->first.set(QStringLiteral("Network error"));
    w.layer->insert(entry);
    return true;
  }
  if (name == QLatin1String("toast")) {
    showToast(dm.env(), dm.env().tr(QStringLiteral("Copied")));
    return true;
  }
  if (name == QLatin1String("common")) {
    // The button handlers run long after this call. The QPointer turns null when the manager is
    // destroyed, and dismiss then does nothing.
    QPointer<OverlayDialogManager> mgr(&dm);
    msgBoxCommon(
        dm, QStringLiteral("Change ID"),
        [mgr] {
          auto* c = new QWidget;
          auto* col = new QVBoxLayout(c);
          col->setContentsMargins(0, 0, 0, 0);
          col->addWidget(new QLabel(mgr->env().tr(QStringLiteral("id_change_tip"))));
          auto* edit = new QLineEdit;
          edit->setPlaceholderText(mgr->env().tr(QStringLiteral("New ID")));
          col->addWidget(edit);
          return c;
        },
        [mgr] {
          // Both buttons close every open dialog of the manager, not just this one.
          auto dismiss = [mgr] {
            if (mgr) mgr->dismissAll();
          };
          return QList<QWidget*>{dialogButton(QStringLiteral("Cancel"), dismiss, mgr->env().translate, true),
                                 dialogButton(QStringLiteral("OK"), dismiss, mgr->env().translate)};
        });
    return true;
  }
  // An empty name ends here too, as no case has one.
  return false;
}

}  // namespace gallery
