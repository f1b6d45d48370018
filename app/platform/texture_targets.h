// The window's two texture plugins as the session's texture model sees them.
#pragma once
#include <QObject>
#include <memory>

#include "models/texture_model.h"
#include "platform/gpu_texture_renderer.h"
#include "platform/pixelbuffer_texture.h"

namespace kestrune {

class PlatformTextureTargets : public TextureTargets {
 public:
  explicit PlatformTextureTargets(std::shared_ptr<MethodChannel> gpuChannel = nullptr) : gpu_(std::move(gpuChannel)) {}

  // Answers on the next turn, as a plugin reached through a channel would.
  Future<qint64> createPixelbuffer(const QString& key) override;
  uintptr_t pixelbufferPointer(qint64 id) override { return pixelbuffers_.nativePointer(id); }
  void closePixelbuffer(qint64 id) override { pixelbuffers_.close(id); }
  Future<std::optional<qint64>> registerGpuTexture() override { return gpu_.registerTexture(); }
  Future<std::optional<qint64>> gpuTextureOutput(qint64 id) override { return gpu_.output(id); }
  void unregisterGpuTexture(qint64 id) override { gpu_.unregisterTexture(id); }

  PixelbufferTextureRenderer& pixelbuffers() { return pixelbuffers_; }

 private:
  PixelbufferTextureRenderer pixelbuffers_;
  GpuTextureRenderer gpu_;
  QObject context_;
};

}  // namespace kestrune
