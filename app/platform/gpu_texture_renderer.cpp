/*
 * Forwards three texture calls over a method channel and turns the untyped replies into an
 * optional integer.
 */
#include "platform/gpu_texture_renderer.h"

#include <QVariantMap>

namespace kestrune {

GpuTextureRenderer::GpuTextureRenderer(std::shared_ptr<MethodChannel> channel)
    : channel_(channel ? std::move(channel) : std::make_shared<NullMethodChannel>(kChannelName)) {}

namespace {

// A channel error rejects the result, while a null or non-integer reply resolves it empty, so
// callers can tell a failed call from "no texture".
Future<std::optional<qint64>> asInt(Future<QVariant> f) {
  Promise<std::optional<qint64>> p;
  f.then([p](const Future<QVariant>& r) {
    if (r.hasError()) return void(p.reject(r.error()));
    const QVariant& v = r.get();
    const int t = v.typeId();
    // The type is tested first because toLongLong() would also convert a text or a floating-point
    // value, which must not pass for an id.
    if (t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::UInt || t == QMetaType::ULongLong)
      p.resolve(std::optional<qint64>(v.toLongLong()));
    else
      p.resolve(std::optional<qint64>());
  });
  return p.future();
}

}  // namespace

Future<std::optional<qint64>> GpuTextureRenderer::registerTexture() {
  return asInt(channel_->invokeMethod("registerTexture", QVariant()));
}
Future<std::optional<qint64>> GpuTextureRenderer::output(qint64 id) {
  return asInt(channel_->invokeMethod("output", QVariantMap{{"id", id}}));
}
Future<std::optional<qint64>> GpuTextureRenderer::unregisterTexture(qint64 id) {
  return asInt(channel_->invokeMethod("unregisterTexture", QVariantMap{{"id", id}}));
}

}  // namespace kestrune
