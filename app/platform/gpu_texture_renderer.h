// The UI side of the GPU-texture plugin ("ui_gpu_texture_renderer"). No such plugin
// exists here, so the default channel answers null to everything and the callers take
// their "no texture" branch; the calls stay as they are for a host that has one.
#pragma once
#include <memory>
#include <optional>

#include "platform/method_channel.h"

namespace kestrune {

class GpuTextureRenderer {
 public:
  static constexpr const char* kChannelName = "ui_gpu_texture_renderer";

  explicit GpuTextureRenderer(std::shared_ptr<MethodChannel> channel = nullptr);

  // The new texture's id, or nothing.
  Future<std::optional<qint64>> registerTexture();
  // The texture's native output pointer, or nothing.
  Future<std::optional<qint64>> output(qint64 id);
  Future<std::optional<qint64>> unregisterTexture(qint64 id);

 private:
  std::shared_ptr<MethodChannel> channel_;
};

}  // namespace kestrune
