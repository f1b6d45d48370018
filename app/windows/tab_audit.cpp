/*
 * Asks the window's registered audit hook whether closing a tab was cancelled; without a hook, or
 * when it throws, the answer is false and the close goes on.
 */
#include "windows/tab_audit.h"

#include <QDebug>

#include "instance/app_instance.h"
#include "runtime/task.h"
#include "windows/desktop_tab_controller.h"

namespace kestrune {

namespace {

void logFailure(const std::string& error) {
  qInfo().noquote() << QStringLiteral("Failed to show audit dialog: ") + QString::fromStdString(error);
}

// Hook and key are taken by value so they live in the coroutine across the wait; the controller is
// a bare pointer and must outlive it.
Task<bool> ask(std::shared_ptr<TabAuditHook> hook, QString key, DesktopTabController* controller) {
  try {
    co_return co_await hook->show(key, *controller);
  } catch (const std::exception& e) {
    logFailure(e.what());
    co_return false;
  }
}

}  // namespace

Future<bool> desktopTryShowTabAuditDialogCloseCancelled(AppInstance& app, const QString& key,
                                                        DesktopTabController& controller) {
  auto hook = app.registry().wired<TabAuditHook>(QStringLiteral("TabAuditHook"));
  if (!hook) return Future<bool>::ready(false);
  return ask(std::move(hook), key, &controller);
}

}  // namespace kestrune
