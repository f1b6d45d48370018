// The instance's binding to the native core: the bridge object through which every call
// goes, the core's start-up calls, and the global event stream whose JSON events are
// routed by their "name" to registered handlers (the rest to one fall-back receiver).
#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class AppInstance;

// A global event: a JSON object with its name under "name".
using GlobalEvent = nlohmann::json;
// Completes when the handler is done; a failure is logged by the stream's reader.
using GlobalEventHandler = std::function<Future<void>(const GlobalEvent& event)>;

class PlatformFFI : public QObject {
  Q_OBJECT
 public:
  // `lookup` finds the core's symbols (the process's own by default).
  explicit PlatformFFI(AppInstance& app, SymbolLookup lookup = processSymbols(), QObject* parent = nullptr);
  ~PlatformFFI() override;

  // Binds the core, tells it who and where we are and opens the global event stream.
  // Never fails: an error is logged ("initialize failed: ") and ends the sequence there.
  Future<void> init(const QString& appType);

  // Adds a handler (a new name goes last) or, with `replace`, puts it in the place of the
  // one of that name. A second handler of one name without `replace` is refused (false).
  bool registerEventHandler(const QString& eventName, const QString& handlerName, GlobalEventHandler handler,
                            bool replace = false);
  // Runs the handlers of the event's "name" one after another; false when there are none.
  Future<bool> tryHandle(const GlobalEvent& event);
  // The receiver of events that no handler took; the last one set wins.
  void setEventCallback(GlobalEventHandler callback);
  bool hasEventCallback() const { return bool(eventCallback_); }
  // Handler names of an event in their order (for diagnostics and tests).
  QStringList handlerNames(const QString& eventName) const;

  // The core's text of a key in a locale. Texts are kept for the language choice they were
  // given under; the choice ("lang") is read again once per turn of the event loop, so a
  // window rebuilt after a change reads the new texts.
  QString translate(const QString& name, const QString& locale);

  // A view of the display's current frame, without copying, valid until nextRgba for the
  // same session and display; nothing before init or when the core has no frame.
  std::optional<std::span<const uint8_t>> getRgba(const QUuid& sessionId, int display, int64_t length);
  uint64_t getRgbaSize(const QUuid& sessionId, int display);
  void nextRgba(const QUuid& sessionId, int display);
  void registerPixelbufferTexture(const QUuid& sessionId, int display, uint64_t ptr);
  void registerGpuTexture(const QUuid& sessionId, int display, uint64_t ptr);
  // Exists only on mobile platforms; here it does nothing and answers false.
  Future<bool> invokeMethod(const QString& method, const QVariant& arguments = {});

  // The app type given to init; "main" also for the installer window.
  const QString& appType() const { return appType_; }
  bool isMain() const { return appType_ == QLatin1String("main"); }
  // The app type the global stream is opened with ("remote," + window id for remote windows).
  QString streamAppType() const;

  const QString& documentsDir() const { return documentsDir_; }
  const QString& homeDir() const { return homeDir_; }

  bool isBound() const { return bool(ffiBind_); }
  // The bridge object; throws std::logic_error before init bound it.
  KestruneImpl& bind();

 private:
  Task<void> runInit(QString appType);
  void listenGlobalEvents();
  Task<void> handleEventText(QString text);

  AppInstance& app_;
  SymbolLookup lookup_;
  BridgeSingletons singletons_;
  QString appType_;
  QString documentsDir_;
  QString homeDir_;  // nothing sets it on this platform
  std::unique_ptr<KestruneImpl> ffiBind_;
  std::vector<std::pair<QString, std::vector<std::pair<QString, GlobalEventHandler>>>> eventHandlers_;
  GlobalEventHandler eventCallback_;
  using RawFrameAccessor = const uint8_t* (*)(const char*, int32_t);
  RawFrameAccessor rawFrameAccessor_ = nullptr;
  Subscription globalEvents_;
  QHash<QString, QString> texts_;  // locale, NUL, key -> text
  QString textsLang_;
  bool textsChecked_ = false;
};

}  // namespace kestrune
