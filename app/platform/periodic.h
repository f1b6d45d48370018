// Small helpers for timed and awaited work on the GUI thread.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "runtime/future.h"

namespace kestrune {

// Calls the callback on the next turn of the event loop, then on every tick of a periodic
// timer, which it gives back (owned by `parent`). Stopping the timer stops the ticks; the
// first call still happens.
QTimer* periodicImmediate(std::chrono::milliseconds interval, std::function<Future<void>()> callback,
                          QObject* parent);

// A view that shows an empty box until the result is there and not null, then the
// builder's view for it; a failure is logged and leaves the empty box.
template <class T>
QWidget* futureBuilder(Future<std::optional<T>> result, std::function<QWidget*(const T&)> builder,
                       QWidget* parent = nullptr) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<QWidget> guard(box);
  result.then(box, [guard, builder](const Future<std::optional<T>>& f) {
    if (!guard) return;
    if (f.hasError()) {
      qDebug().noquote() << QString::fromStdString(f.errorText());
      return;
    }
    const auto& v = f.get();
    if (!v) return;
    if (QWidget* w = builder(*v)) guard->layout()->addWidget(w);
  });
  return box;
}

}  // namespace kestrune
