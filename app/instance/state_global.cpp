/*
 * Keeps one window's fullscreen and maximised state in step with the sizes derived from it, and
 * caches the core's input source. A fullscreen change sets the flag first, because
 * procFullscreenNative and refreshResizeEdgeSize compute the border and the resize edge from it.
 * The bridge must be bound before the input source is fetched or set.
 */
#include "instance/state_global.h"

#include <QDebug>

#include "runtime/task.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

StateGlobal::StateGlobal(AppInstance& app, QObject* parent) : QObject(parent), app_(app) {}

void StateGlobal::setFullscreen(bool on, bool procWnd) {
  if (on == fullscreen.get()) return;
  fullscreen.set(on);
  showTabBar.set(!on);
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  refreshResizeEdgeSize();
  qInfo().noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                           .arg(fullscreen.get() ? "true" : "false")
                           .arg(resizeEdgeSize.get(), 0, 'f', 1);
  windowBorderWidth.set(fullscreen.get() ? 0 : kWindowBorderWidth);
  if (procWnd) app_.host().windowHub().setFullscreen(windowId, fullscreen.get());
}

void StateGlobal::setMaximized(bool on) {
  // isMaximized keeps its value from before fullscreen, so leaving fullscreen gives an edge of 0
  // to a window that was maximised and 5 to one that was not.
  if (fullscreen.get()) return;
  if (on != isMaximized.get()) {
    isMaximized.set(on);
    refreshResizeEdgeSize();
  }
}

double StateGlobal::refreshResizeEdgeSize() {
  resizeEdgeSize.set(fullscreen.get() || isMaximized.get() ? 0.0 : 5.0);
  return resizeEdgeSize.get();
}

QString StateGlobal::getInputSource(bool force) {
  if (!force && !inputSource.isEmpty()) return inputSource;
  inputSource = app_.platformFFI().bind().mainGetInputSource();
  return inputSource;
}

Future<void> StateGlobal::setInputSource(const QUuid& sessionId, const QString& name) {
  return [](StateGlobal* self, QUuid sid, QString n) -> Task<void> {
    co_await self->app_.platformFFI().bind().mainSetInputSource(sid, n);
    // Read back instead of storing n, so the cache holds what the core reports.
    self->inputSource = self->app_.platformFFI().bind().mainGetInputSource();
  }(this, sessionId, name);
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display,
                                              std::optional<QString> value) {
  lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto peer = lastResolutionGroupValues.constFind(peerId);
  // An unknown peer, an unknown display and a stored empty choice all read as nullopt.
  if (peer == lastResolutionGroupValues.constEnd()) return std::nullopt;
  return peer->value(display, std::nullopt);
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) {
  lastResolutionGroupValues[peerId] = {};
}

}  // namespace kestrune
