/*
 * Connects an instance to the core: it creates the binding, runs the core's start-up calls in
 * order and spreads the core's global events to handlers. Each event text is parsed, offered to
 * the handlers registered under its name and, when there are none, to the event callback. Calls
 * that go through bind() throw until init has created the binding. Translation goes through the
 * same binding, with a cache for the object's own thread.
 */
#include "instance/platform_ffi.h"

#include <QDebug>
#include <QThread>
#include <stdexcept>

#include "instance/app_instance.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

PlatformFFI::PlatformFFI(AppInstance& app, SymbolLookup lookup, QObject* parent)
    : QObject(parent), app_(app), lookup_(std::move(lookup)) {}

// The stream's listener captures `this`, so it is cancelled before the members go.
PlatformFFI::~PlatformFFI() { globalEvents_.cancel(); }

KestruneImpl& PlatformFFI::bind() {
  if (!ffiBind_) throw std::logic_error("The native core is not bound");
  return *ffiBind_;
}

Future<void> PlatformFFI::init(const QString& appType) { return runInit(appType); }

// The type is taken by value because the coroutine can outlive the caller's string. Exceptions are
// logged and not passed on, so completion doesn't prove success: a failure after the binding is
// created leaves bind() usable with the remaining steps skipped.
Task<void> PlatformFFI::runInit(QString appType) {
  appType_ = appType;
  qInfo().noquote() << QStringLiteral("initializing FFI ") + appType;
  try {
    void* rgba = lookup_ ? lookup_("session_get_rgba") : nullptr;
    if (!rgba) throw SymbolLookupError("session_get_rgba");
    rawFrameAccessor_ = reinterpret_cast<RawFrameAccessor>(rgba);

    // Has its own try, so a failure here costs only the directory and the binding is still
    // created.
    try {
      documentsDir_ = app_.host().documentsDir();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("Failed to get documents directory: ") + what(e);
    }

    ffiBind_ = std::make_unique<KestruneImpl>(lookup_, singletons_);
    if (isMain()) (void)ffiBind_->mainStartIpcUrlServer();
    // Listening starts before the first co_await, so the subscription is in place while the
    // start-up calls below run.
    listenGlobalEvents();

    const DeviceInfo& device = app_.host().deviceInfo();
    QString name = device.computerName();
    QString guid = device.systemGuid();
    qInfo().noquote() << QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                             .arg(appType, guid, name, documentsDir_);

    if (app_.desktopRole == DesktopType::cm) co_await ffiBind_->cmInit();
    co_await ffiBind_->mainDeviceId(guid);
    co_await ffiBind_->mainDeviceName(name);
    co_await ffiBind_->mainSetHomeDir();
    co_await ffiBind_->mainInit(documentsDir_);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("initialize failed: ") + what(e);
  } catch (...) {
    qWarning().noquote() << QStringLiteral("initialize failed: unknown error");
  }
}

QString PlatformFFI::streamAppType() const {
  // With launch window id 3 the result is "remote,3", and without an id "remote,-1"; other types
  // are passed unchanged.
  if (appType_ == QLatin1String("remote"))
    return appType_ + QLatin1Char(',') + QString::number(app_.kLaunchWindowId.value_or(-1));
  return appType_;
}

void PlatformFFI::listenGlobalEvents() {
  // Lives as long as the instance; each text is handled by a task of its own.
  globalEvents_ = ffiBind_->startGlobalEventStream(streamAppType())
                      .listen(
                          this, [this](const QString& text) { (void)handleEventText(text); },
                          [](std::exception_ptr error) {
                            qWarning().noquote() << QStringLiteral("global event stream failed: ") +
                                                        QString::fromStdString(errorText(error));
                          });
}

// A handler that suspends doesn't hold back the next text, so the handling of two events can
// overlap. A text that isn't a JSON object is logged and dropped.
Task<void> PlatformFFI::handleEventText(QString text) {
  try {
    QByteArray bytes = text.toUtf8();
    GlobalEvent event =
        parseJson<GlobalEvent>(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!event.is_object()) throw TypeError(std::string("a global event must be a JSON object, not ") + event.type_name());
    bool handled = co_await tryHandle(event);
    if (!handled && eventCallback_) co_await eventCallback_(event);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("json.decode fail(): ") + what(e);
  } catch (...) {
    qWarning().noquote() << QStringLiteral("json.decode fail(): unknown error");
  }
}

bool PlatformFFI::registerEventHandler(const QString& eventName, const QString& handlerName,
                                       GlobalEventHandler handler, bool replace) {
  qInfo().noquote() << QStringLiteral("registerEventHandler ") + eventName + QLatin1Char(' ') + handlerName;
  for (auto& [name, handlers] : eventHandlers_) {
    if (name != eventName) continue;
    for (auto& [hname, h] : handlers) {
      if (hname != handlerName) continue;
      // A taken pair of names without `replace` keeps the old handler and gives false. Replacing
      // assigns in place, so the handler keeps its turn in the running order.
      if (!replace) return false;
      h = std::move(handler);
      return true;
    }
    handlers.emplace_back(handlerName, std::move(handler));
    return true;
  }
  eventHandlers_.push_back({eventName, {}});
  eventHandlers_.back().second.emplace_back(handlerName, std::move(handler));
  return true;
}

QStringList PlatformFFI::handlerNames(const QString& eventName) const {
  QStringList names;
  for (const auto& [name, handlers] : eventHandlers_)
    if (name == eventName)
      for (const auto& h : handlers) names.append(h.first);
  return names;
}

Future<bool> PlatformFFI::tryHandle(const GlobalEvent& event) {
  auto it = event.is_object() ? event.find("name") : event.end();
  if (it == event.end() || !it->is_string()) return Future<bool>::ready(false);
  QString name = QString::fromStdString(it->get<std::string>());
  // Handlers are copied out first, so one that registers another while running can't invalidate
  // this loop; the newcomer is first called for a later event.
  std::vector<GlobalEventHandler> run;
  for (const auto& [ename, handlers] : eventHandlers_)
    if (ename == name)
      for (const auto& h : handlers) run.push_back(h.second);
  if (run.empty()) return Future<bool>::ready(false);
  // One after another: the next starts when the previous has completed.
  return [](std::vector<GlobalEventHandler> handlers, GlobalEvent ev) -> Task<bool> {
    // Handlers and event are parameters, not captures: parameters live in the coroutine's frame,
    // while the lambda object is gone once the call returns.
    for (auto& h : handlers) co_await h(ev);
    co_return true;
  }(std::move(run), event);
}

void PlatformFFI::setEventCallback(GlobalEventHandler callback) { eventCallback_ = std::move(callback); }

QString PlatformFFI::translate(const QString& name, const QString& locale) {
  KestruneImpl& core = bind();
  // Other threads ask the core directly, because the cache has no lock.
  if (QThread::currentThread() != thread()) return core.translate(name, locale);
  // The language is read once per pass of the event loop: the queued call resets the flag after
  // the current work, so a burst of labels costs one option read. A changed language empties the
  // cache.
  if (!textsChecked_) {
    const QString lang = core.mainGetLocalOption(QStringLiteral("lang"));
    if (lang != textsLang_) texts_.clear();
    textsLang_ = lang;
    textsChecked_ = true;
    QMetaObject::invokeMethod(this, [this] { textsChecked_ = false; }, Qt::QueuedConnection);
  }
  // The NUL keeps the parts apart; without it "e" + "nab" and "en" + "ab" would share a key.
  const QString key = locale + QChar(0) + name;
  if (auto it = texts_.constFind(key); it != texts_.cend()) return *it;
  QString text = core.translate(name, locale);
  // A full cache is emptied whole before the insert, so it never exceeds 4096 texts.
  if (texts_.size() >= 4096) texts_.clear();
  texts_.insert(key, text);
  return text;
}

std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int display, int64_t length) {
  if (!rawFrameAccessor_) return std::nullopt;
  // Cast to size_t, a negative length would become a huge span.
  if (length < 0) throw std::invalid_argument("getRgba: negative length");
  QByteArray uuid = sessionId.toString(QUuid::WithoutBraces).toUtf8();  // NUL-terminated
  const uint8_t* frame = rawFrameAccessor_(uuid.constData(), display);
  if (!frame) return std::nullopt;
  // The span is a view of the memory the accessor returned, not a copy, and its size is the
  // caller's `length`.
  return std::span<const uint8_t>(frame, size_t(length));
}

uint64_t PlatformFFI::getRgbaSize(const QUuid& sessionId, int display) {
  // The sign is kept while widening, so display -1 reaches the core as a value with all 64 bits
  // set.
  return bind().sessionGetRgbaSize(sessionId, uint64_t(int64_t(display)));
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int display) {
  bind().sessionNextRgba(sessionId, uint64_t(int64_t(display)));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int display, uint64_t ptr) {
  bind().sessionRegisterPixelbufferTexture(sessionId, uint64_t(int64_t(display)), ptr);
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int display, uint64_t ptr) {
  bind().sessionRegisterGpuTexture(sessionId, uint64_t(int64_t(display)), ptr);
}

Future<bool> PlatformFFI::invokeMethod(const QString&, const QVariant&) { return Future<bool>::ready(false); }

}  // namespace kestrune
