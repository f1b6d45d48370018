/*
 * Turns typed window requests into named calls on channel_ and maps each QVariant reply back to a
 * typed future. Calls whose reply carries no meaning pass through ignoreValue, while bumpMouse
 * judges its reply with bumpMouseMoved. On both paths a failed call stays a failure.
 */
#include "platform/kr_platform_channel.h"

#include <QVariantMap>

namespace kestrune {

QString systemWindowThemeName(SystemWindowTheme theme) {
  return theme == SystemWindowTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

KrPlatformChannel::KrPlatformChannel(std::shared_ptr<MethodChannel> channel)
    : channel_(channel ? std::move(channel) : std::make_shared<NullMethodChannel>(kChannelName)) {}

// The type is tested first because toBool() would also turn a nonzero number or a text such as
// "yes" into true; an int 1 gives false here.
bool bumpMouseMoved(const QVariant& reply) { return reply.typeId() == QMetaType::Bool && reply.toBool(); }

namespace {

Future<void> ignoreValue(Future<QVariant> f) {
  Promise<void> p;
  f.then([p](const Future<QVariant>& r) {
    if (r.hasError())
      p.reject(r.error());
    else
      p.resolve();
  });
  return p.future();
}

}  // namespace

Future<void> KrPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
  return ignoreValue(channel_->invokeMethod(
      "setWindowTheme", QVariantMap{{"themeName", systemWindowThemeName(theme)}}));
}

Future<bool> KrPlatformChannel::bumpMouse(int dx, int dy) {
  Promise<bool> p;
  channel_->invokeMethod("bumpMouse", QVariantMap{{"dx", dx}, {"dy", dy}})
      .then([p](const Future<QVariant>& r) {
        if (r.hasError()) return void(p.reject(r.error()));
        p.resolve(bumpMouseMoved(r.get()));
      });
  return p.future();
}

Future<void> KrPlatformChannel::terminate() { return ignoreValue(channel_->invokeMethod("terminate", QVariant())); }

}  // namespace kestrune
