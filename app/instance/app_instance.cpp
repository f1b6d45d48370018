#include "instance/app_instance.h"

#include <QLocale>
#include <QWidget>

#include "instance/platform_ffi.h"
#include "instance/state_global.h"

namespace kestrune {

namespace {
// The process-wide instance list: one of the two pieces of mutable state App keeps
// outside its instances (the other is the port registry).
QList<AppInstance*>& instanceList() {
  static QList<AppInstance*> list;
  return list;
}
constexpr const char* kInstanceProperty = "kestrune.instance";
}  // namespace

AppInstance::AppInstance(const HostServices& host, QStringList bootArgs, QObject* parent)
    : QObject(parent), kBootArgs(std::move(bootArgs)), host_(&host) {
  instanceList().append(this);
}

AppInstance::~AppInstance() {
  instanceList().removeAll(this);
  // The host may be gone already (instances end with the application).
  if (markedShell_) markedShell_->setProperty(kInstanceProperty, QVariant());
}

QList<AppInstance*> AppInstance::all() { return instanceList(); }

AppInstance* AppInstance::of(const QWidget* widget) {
  if (!widget) return nullptr;
  const QWidget* root = widget->window();
  auto* found = static_cast<AppInstance*>(root->property(kInstanceProperty).value<void*>());
  // The mark is checked against the list, so a stale one never gives a dead instance.
  return instanceList().contains(found) ? found : nullptr;
}

QWidget* AppInstance::shell() const {
  return windowId_ < 0 ? nullptr : host_->windowHub().shell(windowId_);
}

void AppInstance::attachWindow(int id) {
  windowId_ = id;
  if (markedShell_) markedShell_->setProperty(kInstanceProperty, QVariant());
  markedShell_ = shell();
  if (markedShell_) markedShell_->setProperty(kInstanceProperty, QVariant::fromValue<void*>(this));
}

StateGlobal& AppInstance::stateGlobal() {
  if (!stateGlobal_) stateGlobal_ = std::make_shared<StateGlobal>(*this);
  return *stateGlobal_;
}

PlatformFFI& AppInstance::platformFFI() {
  if (!platformFFI_) platformFFI_ = std::make_shared<PlatformFFI>(*this);
  return *platformFFI_;
}

void AppInstance::setSymbolLookup(std::function<void*(const char*)> lookup) {
  platformFFI_ = std::make_shared<PlatformFFI>(*this, std::move(lookup));
}

QString AppInstance::appName() {
  if (appName_.isEmpty() && platformFFI().isBound()) {
    try {
      appName_ = platformFFI().bind().mainGetAppNameSync();
    } catch (const std::exception&) {
    }
  }
  return appName_;
}

bool AppInstance::isCustomClient() {
  if (!isCustomClient_ && platformFFI().isBound()) {
    try {
      isCustomClient_ = platformFFI().bind().isCustomClient();
    } catch (const std::exception&) {
      return false;
    }
  }
  return isCustomClient_.value_or(false);
}

QString AppInstance::localeName() {
  if (!localeName_) localeName_ = QLocale::system().name();
  return *localeName_;
}

}  // namespace kestrune
