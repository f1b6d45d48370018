// The one place that wires a window: every hook, registry entry and dialog that the pages of
// a window kind look up is installed here by start-up, and listed with the kinds that reach
// it, so that a test over the real start-up can check that nothing is missing.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune {

class AppInstance;
class DesktopTabController;
class FFI;
struct TabAuditHook;
namespace settings {
struct SettingsDialogs;
}

namespace startup {

// The window kinds start-up runs.
enum class WiredKind { main, remote, camera, fileTransfer, portForward, terminal, cm, install };
WiredKind wiredKindOf(const AppInstance& app);
QString wiredKindName(WiredKind kind);
QList<WiredKind> allWiredKinds();

// Installs what the instance's window kind looks up; start-up runs it once the core is bound
// (or found missing), before the window's root is built.
void installWiring(AppInstance& app);

// One thing a window looks up: what it is, the kinds whose pages reach it, and whether an
// instance has it once its start-up ran.
struct WiringEntry {
  QString name;
  QList<WiredKind> kinds;
  std::function<bool(AppInstance&)> installed;
};
std::vector<WiringEntry> wiringEntries();

// The Security and Network dialogs as the main window's settings open them. Each refuses,
// with a log line, in a window that has no place for it (no window, no dialog layer, or not
// the main window) and where the build does not show the page it belongs to.
std::shared_ptr<settings::SettingsDialogs> makeSettingsDialogs(AppInstance& app);

// The end-of-connection note of a session tab, for the kinds whose tabs hold a session.
std::shared_ptr<TabAuditHook> makeTabAuditHook();

// The session object a tab's page owns or shares; null for a page without one.
FFI* sessionOfPage(QWidget* page);

// Whether the main window's session object shows its messages and takes the handed-over
// links through the main window (start-up sets it once the window is up).
bool hasMainSessionUi(AppInstance& app);

}  // namespace startup
}  // namespace kestrune
