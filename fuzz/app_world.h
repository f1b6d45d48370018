// What the App's fuzz targets share: a Qt application without a screen, the bridge with no
// core behind it (every native call fails as it does without one), and a way to run a reader
// that may throw. Any outcome but a crash, a leak or undefined behaviour is fine.
#pragma once
#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>
#include <string>

#include "bridge/kestrune_impl.h"
#include "kestrune/wire.h"

namespace fuzz {

inline void storePost(kr_post_fn) {}

struct AppWorld {
  AppWorld() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_app";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    bridge = std::make_unique<kestrune::KestruneImpl>(
        [](const char* symbol) -> void* {
          if (std::string(symbol) == "store_post_message_fn") return reinterpret_cast<void*>(&storePost);
          return nullptr;
        },
        singletons);
  }
  std::unique_ptr<QGuiApplication> app;
  kestrune::BridgeSingletons singletons;
  std::unique_ptr<kestrune::KestruneImpl> bridge;
};

inline AppWorld& world() {
  static AppWorld w;
  return w;
}

template <class Fn>
void quietly(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
    // Expected for malformed input.
  }
}

// Runs what the readers queued, and deletes what they let go.
inline void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace fuzz
