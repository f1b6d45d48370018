/*
 * Gives the core native drawing targets for the shown displays and takes them back when a display
 * is hidden or the page goes. updateCurrentDisplay() withdraws what is no longer shown and
 * requests what is missing; ids arrive later in callbacks, which store them in slots_ and register
 * the native pointer with the bridge. Taking back registers pointer 0, pauses, then closes the
 * texture.
 */
#include "models/texture_model.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "runtime/task.h"

namespace kestrune {

TextureModel::TextureModel(KestruneImpl& bridge, TextureTargets* targets, QUuid sessionId, QObject* parent)
    : QObject(parent), bridge_(bridge), targets_(targets), sessionId_(sessionId) {}

qint64 TextureModel::pixelbufferId(int display) const {
  auto it = slots_.find(display);
  return it == slots_.end() ? -1 : it->pixelbuffer;
}

void TextureModel::updateCurrentDisplay(int display, int displayCount) {
  if (!targets_ || disposed_) return;
  QList<int> shown;
  if (display == -1)
    for (int i = 0; i < displayCount; ++i) shown.append(i);
  else
    shown.append(display);
  // Stored before any request goes out, since the pixel-buffer callback in create() reads it to
  // see whether the display is still wanted.
  shown_ = shown;
  // keys() returns a copy, so destroy() may remove entries from slots_ while this loop runs.
  for (int d : slots_.keys())
    if (!shown.contains(d)) destroy(d, true);
  for (int d : shown) create(d);
}

void TextureModel::create(int display) {
  Slot& slot = slots_[display];
  QPointer<TextureModel> self(this);
  // The id stays -1 until the reply, so the pending flag is what stops a repeated call from
  // requesting a second texture.
  if (slot.pixelbuffer < 0 && !slot.pixelbufferPending) {
    slot.pixelbufferPending = true;
    const int key = bridge_.getNextTextureKey();
    targets_->createPixelbuffer(QString::number(key)).then(this, [self, display](const Future<qint64>& f) {
      // Looked up again by display, because a reference into a QHash may not survive inserts made
      // in the meantime.
      Slot& s = self->slots_[display];
      s.pixelbufferPending = false;
      if (!f.hasValue() || f.get() < 0) return;
      // The id is not in the slot yet, so no destroy call could find it; it has to be closed here.
      if (self->disposed_ || !self->shown_.contains(display)) {
        self->targets_->closePixelbuffer(f.get());  // no longer wanted
        return;
      }
      s.pixelbuffer = f.get();
      const uintptr_t ptr = self->targets_->pixelbufferPointer(s.pixelbuffer);
      if (ptr) self->bridge_.sessionRegisterPixelbufferTexture(self->sessionId_, display, ptr);
    });
  }
  hasGpu_ = bridge_.mainHasGpuTextureRender();
  if (hasGpu_ && slot.gpu < 0 && !slot.gpuPending) {
    slot.gpuPending = true;
    targets_->registerGpuTexture().then(this, [self, display](const Future<std::optional<qint64>>& f) {
      Slot& s = self->slots_[display];
      if (f.hasError()) {
        s.gpuPending = false;
        qDebug().noquote() << "Failed to register gpu texture:" << QString::fromStdString(f.errorText());
        return;
      }
      if (!f.get() || self->disposed_) {
        s.gpuPending = false;
        return;
      }
      s.gpu = *f.get();
      self->targets_->gpuTextureOutput(s.gpu).then(self, [self, display](const Future<std::optional<qint64>>& o) {
        Slot& s2 = self->slots_[display];
        s2.gpuPending = false;
        // destroyGpu() may have set the id to -1 while the output was requested; a withdrawn
        // texture must not be registered.
        if (o.hasValue() && o.get() && s2.gpu >= 0)
          self->bridge_.sessionRegisterGpuTexture(self->sessionId_, display, static_cast<uint64_t>(*o.get()));
      });
    });
  }
}

void TextureModel::setTextureType(int display, bool gpuTexture) {
  drawnFrom_[display] = gpuTexture;
  emit textureChanged(display);
}

Future<void> TextureModel::destroyPixelbuffer(int display, bool tellCore) {
  auto it = slots_.find(display);
  if (it == slots_.end() || it->pixelbuffer < 0) return Future<void>::ready();
  // The slot is emptied before anything is waited for, so a second call sees -1 and does not close
  // the same id twice.
  return withdraw(std::exchange(it->pixelbuffer, -1), tellCore, &TextureTargets::closePixelbuffer,
                  [&] { bridge_.sessionRegisterPixelbufferTexture(sessionId_, display, 0); }, "pixel buffer");
}

Future<void> TextureModel::destroyGpu(int display, bool tellCore) {
  auto it = slots_.find(display);
  if (it == slots_.end() || it->gpu < 0) return Future<void>::ready();
  return withdraw(std::exchange(it->gpu, -1), tellCore, &TextureTargets::unregisterGpuTexture,
                  [&] { bridge_.sessionRegisterGpuTexture(sessionId_, display, 0); }, "gpu");
}

Future<void> TextureModel::withdraw(qint64 id, bool tellCore, void (TextureTargets::*closeCall)(qint64),
                                    const std::function<void()>& withdrawCall, const char* what) {
  QPointer<TextureModel> self(this);
  auto close = [self, id, closeCall] {
    if (self && self->targets_) (self->targets_->*closeCall)(id);
  };
  if (!tellCore) {
    close();
    return Future<void>::ready();
  }
  try {
    withdrawCall();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to withdraw %1 texture:").arg(QLatin1String(what)) << e.what();
  }
  Promise<void> done;
  // The core may still be drawing into it until it saw the withdrawal; close a bit later.
  delay(kWithdrawPauseMs).then([close, done](const Future<void>&) {
    close();
    // Resolved even if the model is gone, when close() does nothing, so that whoever waits for it
    // can go on.
    done.resolve();
  });
  return done.future();
}

Future<void> TextureModel::destroy(int display, bool tellCore) {
  Promise<void> done;
  QPointer<TextureModel> self(this);
  destroyPixelbuffer(display, tellCore).then([self, display, tellCore, done](const Future<void>&) {
    if (!self) return void(done.resolve());
    self->destroyGpu(display, tellCore).then([self, display, done](const Future<void>&) {
      if (self) {
        self->slots_.remove(display);
        self->drawnFrom_.remove(display);
      }
      done.resolve();
    });
  });
  return done.future();
}

namespace {

// Parameters are taken by value because the coroutine outlives the call that starts it. Two
// displays with both textures and tellCore mean four pauses in a row, about 400 ms, and the model
// may be deleted during one.
Task<void> disposeAll(QPointer<TextureModel> model, QList<int> displays, bool tellCore,
                      std::function<Future<void>(int, bool)> pixel, std::function<Future<void>(int, bool)> gpu) {
  for (int d : displays) {
    if (!model) co_return;
    co_await pixel(d, tellCore);
  }
  for (int d : displays) {
    if (!model) co_return;
    co_await gpu(d, tellCore);
  }
}

}  // namespace

Future<void> TextureModel::onRemotePageDispose(bool tellCore) {
  // Set first: updateCurrentDisplay() now makes nothing, and a pixel buffer arriving late is
  // closed by its callback.
  disposed_ = true;
  QPointer<TextureModel> self(this);
  auto displays = slots_.keys();
  std::sort(displays.begin(), displays.end());
  return disposeAll(
      self, displays, tellCore,
      [self](int d, bool t) { return self ? self->destroyPixelbuffer(d, t) : Future<void>::ready(); },
      [self](int d, bool t) { return self ? self->destroyGpu(d, t) : Future<void>::ready(); });
}

}  // namespace kestrune
