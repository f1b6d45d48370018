// The frame targets of a session: at most one pixel-buffer and one GPU texture per
// display, made for the shown displays and withdrawn from the others.
#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>

#include "runtime/future.h"

namespace kestrune {

class KestruneImpl;

// The two texture plugins of the window (the platform layer serves them).
class TextureTargets {
 public:
  virtual ~TextureTargets() = default;
  // Pixel-buffer plugin: a texture under the key (id, or -1), its native pointer, closing.
  virtual Future<qint64> createPixelbuffer(const QString& key) = 0;
  virtual uintptr_t pixelbufferPointer(qint64 id) = 0;
  virtual void closePixelbuffer(qint64 id) = 0;
  // GPU plugin.
  virtual Future<std::optional<qint64>> registerGpuTexture() = 0;
  virtual Future<std::optional<qint64>> gpuTextureOutput(qint64 id) = 0;
  virtual void unregisterGpuTexture(qint64 id) = 0;
};

class TextureModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWithdrawPauseMs = 100;

  TextureModel(KestruneImpl& bridge, TextureTargets* targets, QUuid sessionId, QObject* parent = nullptr);

  // Makes the targets of the shown display (each display for -1 out of `displayCount`)
  // and withdraws every other display's.
  void updateCurrentDisplay(int display, int displayCount);
  // A texture notice: the display is drawn from its GPU (true) or pixel-buffer texture.
  void setTextureType(int display, bool gpuTexture);
  bool isTextureDrawn(int display) const { return drawnFrom_.contains(display); }
  // The display is drawn from its GPU texture (else from its pixel buffer).
  bool drawsGpuTexture(int display) const { return drawnFrom_.value(display, false); }
  // The display's pixel-buffer texture id, or -1.
  qint64 pixelbufferId(int display) const;
  TextureTargets* targets() const { return targets_; }

  // Withdraws and closes every target, pixel buffers first, one at a time with their
  // pauses; tellCore false skips the withdrawal calls. Does not wait for the end.
  Future<void> onRemotePageDispose(bool tellCore);

  bool hasGpuTextureRender() const { return hasGpu_; }

 signals:
  void textureChanged(int display);

 private:
  struct Slot {
    qint64 pixelbuffer = -1;
    qint64 gpu = -1;
    bool pixelbufferPending = false;
    bool gpuPending = false;
  };
  void create(int display);
  Future<void> destroy(int display, bool tellCore);
  Future<void> destroyPixelbuffer(int display, bool tellCore);
  Future<void> destroyGpu(int display, bool tellCore);
  // Closes texture id: at once without telling the core, else once the core was told to stop
  // drawing into it (withdrawCall) and had a moment to see that.
  Future<void> withdraw(qint64 id, bool tellCore, void (TextureTargets::*closeCall)(qint64),
                        const std::function<void()>& withdrawCall, const char* what);

  KestruneImpl& bridge_;
  TextureTargets* targets_;
  QUuid sessionId_;
  bool hasGpu_ = false;
  bool disposed_ = false;
  QHash<int, Slot> slots_;
  QList<int> shown_;
  QHash<int, bool> drawnFrom_;
};

}  // namespace kestrune
