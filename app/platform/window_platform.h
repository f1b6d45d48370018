// The platform pieces of one window, kept in its instance: the host channel
// (`_windowUtil`), the wake lock holders and the custom-scale option of a session.
#pragma once
#include <QUuid>
#include <memory>

#include "kestrune/host_services.h"
#include "platform/kr_platform_channel.h"
#include "platform/wakelock_manager.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;
class KestruneImpl;

// The host's channel as a method channel: a reply without value is null; a call nobody
// answers fails with the host's reason.
class HostMethodChannel : public MethodChannel {
 public:
  explicit HostMethodChannel(const HostChannel& host) : host_(host) {}
  QString name() const override { return HostChannel::kName; }
  Future<QVariant> invokeMethod(const QString& method, const QVariant& argument) override;

 private:
  const HostChannel& host_;
};

// Made on first use, one per window.
KrPlatformChannel& windowUtil(AppInstance& app);
WakelockManager& wakelockManager(AppInstance& app);

// The session's user-interface option "custom_scale_percent", parsed and limited.
Future<int> getSessionCustomScalePercent(KestruneImpl& bridge, const QUuid& sessionId);
Future<double> getSessionCustomScale(KestruneImpl& bridge, const QUuid& sessionId);

}  // namespace kestrune
