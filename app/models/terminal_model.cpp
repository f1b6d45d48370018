/*
 * Carries one shell between its peer and its emulator. Opening is a bridge call, but the shell
 * counts as open only when handleTerminalResponse gets a successful "opened" event; "data",
 * "closed" and "error" come in the same way. Keys and the parser's own answers leave the emulator
 * through handleInput, which sends them or holds them in inputBuffer. Output goes to the emulator
 * once the view has a size and until then to outputBuffer. Bridge calls are awaited in coroutines,
 * so code that touches the model after a co_await first checks through a QPointer that it still
 * exists.
 */
#include "models/terminal_model.h"

#include <QByteArray>
#include <QDebug>
#include <limits>
#include <stdexcept>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/session_env.h"
#include "models/session_ui.h"
#include "runtime/errors.h"

namespace kestrune {

using nlohmann::json;

namespace {

void log(const QString& line) { qDebug().noquote() << line; }
QString num(qint64 n) { return QString::number(n); }

// A type of its own lets openTerminalAsync tell a timeout, which it shows in the terminal, from
// other failures, which it just logs.
struct TimeoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The call's future, failed with `message` when it has not completed after `ms`.
Future<void> withTimeout(const Future<void>& call, SessionClock& clock, int ms, const char* message) {
  Promise<void> p;
  // Settles p if the call has not done so by then. A timeout does not stop the bridge call, and an
  // "opened" event that arrives later is still handled as usual.
  auto timer = clock.singleShot(ms, [p, message] { p.rejectWith(TimeoutError(message)); });
  call.then([p, timer](const Future<void>& r) {
    timer->cancel();
    if (r.hasError())
      p.reject(r.error());
    else
      p.resolve();
  });
  return p.future();
}

// A bridge call that may also fail before it returns its future.
template <class Fn>
Future<void> guarded(Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return Future<void>::failed(std::current_exception());
  }
}

QString jsonText(const json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Standard padded base64, the whole text or nothing.
std::optional<QByteArray> strictBase64(const std::string& text) {
  // Padded base64 comes in groups of four, so "YQ==" gives "a" while "YQ" or "hello" gives nothing
  // and handleData takes it as plain text.
  if (text.size() % 4 != 0) return std::nullopt;
  auto r = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                          QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
  return r.decoded;
}

}  // namespace

TerminalModel::TerminalModel(FFI* p, int id, QObject* owner, TerminalEmulator::Maker make)
    : QObject(owner),
      parent(p),
      terminalId(id),
      terminal(new TerminalEmulator(TerminalEmulator::kScrollbackLines, this, make)) {
  terminal->onOutput = [this](const QString& text) { handleInput(text); };
  terminal->onResize = [this](int c, int r, int w, int h) { handleResize(c, r, w, h); };
}

TerminalModel::~TerminalModel() = default;

void TerminalModel::notify() {
  if (!isDisposed) emit changed();
}

int TerminalModel::getTerminalIdFromEvt(const json& e) {
  auto it = e.find("terminal_id");
  if (it == e.end()) {
    log("[TerminalModel] terminal_id missing in event, using 0");
    return 0;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    // Checked before narrowing: 4294967297 cast to int would read as 1, another terminal's id. Out
    // of range, it falls through to the log line and 0.
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return int(v);
  } else if (it->is_string()) {
    bool ok = false;
    const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok);
    if (ok) return v;
  }
  log("[TerminalModel] Invalid terminal_id " + jsonText(*it) + ", using 0");
  return 0;
}

bool TerminalModel::getSuccessFromEvt(const json& e) {
  auto it = e.find("success");
  if (it != e.end() && it->is_boolean()) return it->get<bool>();
  // "TRUE" is true; other text is false without a log line. The number 1 is neither a boolean nor
  // text, so it is logged and gives false.
  if (it != e.end() && it->is_string()) return QString::fromStdString(it->get<std::string>()).toLower() == "true";
  log(it == e.end() ? QStringLiteral("[TerminalModel] success missing in event, using false")
                    : "[TerminalModel] Invalid success " + jsonText(*it) + ", using false");
  return false;
}

void TerminalModel::onReady() {
  if (FFI* f = parent; f && f->ui()) f->ui()->dismissAllDialogs();
  openTerminal().then(this, [](const Future<void>& r) {
    if (r.hasError()) log("[TerminalModel] Error opening terminal: " + QString::fromStdString(r.errorText()));
  });
}

Future<void> TerminalModel::openTerminal() { return openTerminalAsync(); }

Task<void> TerminalModel::openTerminalAsync() {
  FFI* f = parent;
  if (isOpened || !f) co_return;
  if (terminal->failed()) {
    // Nothing could show the shell: none is started.
    log(QStringLiteral("[TerminalModel] ") + QString::fromLatin1(kNoEmulatorText));
    co_return;
  }
  // Both are 0 until the view reported a size. The shell then starts at 80 by 24, the emulator's
  // own first size; a size reported after it opened is sent by handleResize.
  int rows = terminal->viewHeight(), columns = terminal->viewWidth();
  if (rows < 1) rows = 24;
  if (columns < 1) columns = 80;
  log("[TerminalModel] Opening terminal " + num(terminalId) + ", sessionId: " +
      f->sessionId.toString(QUuid::WithoutBraces) + ", size: " + num(columns) + "x" + num(rows));
  // The model or the session can be deleted while the call is awaited, so the ids are copied now
  // and self is tested before it is used again.
  QPointer<TerminalModel> self(this);
  const QUuid sid = f->sessionId;
  const int id = terminalId;
  try {
    co_await withTimeout(guarded([&] { return f->bridge().sessionOpenTerminal(sid, id, uint32_t(rows), uint32_t(columns)); }),
                         f->clock(), kOpenTimeoutMs, "sessionOpenTerminal timed out after 5 seconds");
  } catch (const TimeoutError& e) {
    log("[TerminalModel] Error calling sessionOpenTerminal: " + QString::fromUtf8(e.what()));
    if (self) self->writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  } catch (const std::exception& e) {
    log("[TerminalModel] Error calling sessionOpenTerminal: " + QString::fromUtf8(e.what()));
  }
}

Future<void> TerminalModel::closeTerminal() { return closeTerminalAsync(); }

Task<void> TerminalModel::closeTerminalAsync() {
  FFI* f = parent;
  if (!isOpened || !f) co_return;
  QPointer<TerminalModel> self(this);
  const QUuid sid = f->sessionId;
  const int id = terminalId;
  try {
    co_await withTimeout(guarded([&] { return f->bridge().sessionCloseTerminal(sid, id); }), f->clock(),
                         kCloseTimeoutMs, "sessionCloseTerminal timed out after 3 seconds");
    log(QStringLiteral("[TerminalModel] sessionCloseTerminal called successfully"));
  } catch (const std::exception& e) {
    log("[TerminalModel] Error calling sessionCloseTerminal: " + QString::fromUtf8(e.what()));
  }
  // A failed or timed-out close gets here too, so the model counts as closed either way.
  // handleClosed clears the same flag when the peer reports the end of the shell.
  if (!self) co_return;
  self->isOpened = false;
  self->notify();
}

// Input is held when the shell is not open, the session is gone or earlier held input is still
// being sent. It leaves the buffer through processBufferedInputAsync, which handleOpened starts.
void TerminalModel::handleInput(const QString& text) {
  FFI* f = parent;
  // While held input is still going out, new input waits behind it: the shell gets it all in
  // typing order.
  if (!isOpened || !f || flushing_) {
    if (!isOpened) log(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input"));
    inputBuffer.append(text);
    return;
  }
  guarded([&] { return f->bridge().sessionSendTerminalInput(f->sessionId, terminalId, text); })
      .then([](const Future<void>& r) {
        if (r.hasError()) log("[TerminalModel] Error sending terminal input: " + QString::fromStdString(r.errorText()));
      });
}

void TerminalModel::handleResize(int columns, int rows, int cellWidth, int cellHeight) {
  const QString dims = num(columns) + "x" + num(rows) + " (pixel: " + num(cellWidth) + "x" + num(cellHeight) + ")";
  if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    log("[TerminalModel] Invalid terminal dimensions: " + dims);
    return;
  }
  log("[TerminalModel] Terminal resized to " + dims);
  if (onViewResized) onViewResized(columns, rows, cellWidth, cellHeight);
  if (!isViewReady) markViewReady();
  if (isOpened) resizeAsync(rows, columns);
}

Task<void> TerminalModel::resizeAsync(int rows, int columns) {
  FFI* f = parent;
  if (!f) co_return;
  const QUuid sid = f->sessionId;
  const int id = terminalId;
  try {
    co_await guarded([&] { return f->bridge().sessionResizeTerminal(sid, id, uint32_t(rows), uint32_t(columns)); });
  } catch (const std::exception& e) {
    log("[TerminalModel] Error resizing terminal: " + QString::fromUtf8(e.what()));
  }
}

void TerminalModel::writeToTerminal(const QString& text) {
  if (isViewReady) {
    terminal->write(text);
    return;
  }
  if (text.size() >= kOutputBufferLimit) {
    outputBuffer = QStringList{text.right(kOutputBufferLimit)};
    outputBufferLength = kOutputBufferLimit;
    return;
  }
  outputBuffer.append(text);
  outputBufferLength += int(text.size());
  // Drops whole chunks, oldest first: 5000, 3000 and 1000 make 9000, over 8192, so the 5000 go and
  // 4000 stay. The newest chunk is below the limit by the test above, so the loop can stop at one.
  while (outputBufferLength > kOutputBufferLimit && outputBuffer.size() >= 2)
    outputBufferLength -= int(outputBuffer.takeFirst().size());
}

void TerminalModel::markViewReady() {
  if (isViewReady) return;
  isViewReady = true;
  flushOutputBuffer();
}

void TerminalModel::flushOutputBuffer() {
  if (outputBuffer.isEmpty()) return;
  log("[TerminalModel] Flushing " + num(outputBufferLength) + " buffered chars (" + num(outputBuffer.size()) +
      " chunks)");
  // Emptied before writing, because a write can call back into this model: queries in the held
  // text are answered through handleInput.
  const QStringList held = std::exchange(outputBuffer, QStringList());
  outputBufferLength = 0;
  for (const QString& t : held) terminal->write(t);
}

void TerminalModel::handleTerminalResponse(const json& e) {
  const int id = getTerminalIdFromEvt(e);
  if (id != terminalId) {
    log("[TerminalModel] Ignoring event for terminal " + num(id) + " (not mine)");
    return;
  }
  auto type = e.find("type");
  if (type == e.end() || !type->is_string()) return;
  const std::string t = type->get<std::string>();
  if (t == "opened")
    handleOpened(e);
  else if (t == "data")
    handleData(e);
  else if (t == "closed")
    handleClosed(e);
  else if (t == "error")
    handleError(e);
}

void TerminalModel::handleOpened(const json& e) {
  const bool success = getSuccessFromEvt(e);
  auto m = e.find("message");
  const QString message = m != e.end() && m->is_string() ? QString::fromStdString(m->get<std::string>()) : QString();
  auto sid = e.find("service_id");
  log("[TerminalModel] Terminal opened response: success=" + QString(success ? "true" : "false") +
      ", message=" + message + ", service_id=" + (sid == e.end() ? QStringLiteral("null") : jsonText(*sid)));
  if (!success) {
    writeToTerminal("Failed to open terminal: " + message + "\r\n");
    return;
  }
  isOpened = true;
  // A view can have a size and not be ready: setViewSize stores the columns and rows before it
  // calls onResize, and handleResize turns away a cell size below 1.
  if (!isViewReady && terminal->viewWidth() > 0 && terminal->viewHeight() > 0) markViewReady();
  QPointer<TerminalModel> self(this);
  processBufferedInputAsync().future().then([self](const Future<void>& r) {
    if (r.hasError()) log("[TerminalModel] Error processing buffered input: " + QString::fromStdString(r.errorText()));
    if (self) self->notify();
  });

  FFI* f = parent;
  // Kept shells come with a session's first opening only, each once, and only so many: a
  // peer's repeated or padded list must not open shells without end.
  if (!f || f->keptTerminalsOffered) return;
  QList<int> kept;
  if (auto p = e.find("persistent_sessions"); p != e.end() && p->is_array())
    for (const auto& v : *p)
      if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= INT32_MAX && !kept.contains(v.get<int>())) {
        // Tested before adding, so a list of exactly 16 passes without the log line and the 17th
        // new id ends the loop. The condition above has already left out non-integers, negatives,
        // ids beyond int and repeats: [3, 3, -1, 7] leaves 3 and 7.
        if (kept.size() == kMaxKeptTerminals) {
          log(QStringLiteral("[TerminalModel] The peer keeps more than %1 terminals; the others are not reopened")
                  .arg(kMaxKeptTerminals));
          break;
        }
        kept.append(v.get<int>());
      }
  // Set even when the list was empty or absent, so later openings in this session do not look at
  // theirs. A failed opening has returned above and leaves it unset.
  f->keptTerminalsOffered = true;
  if (windowId && !kept.isEmpty() && f->services().invokeWindow) {
    json arg = json::object();
    arg["persistent_sessions"] = json::array();
    for (int k : kept) arg["persistent_sessions"].push_back(k);
    f->services().invokeWindow(*windowId, QStringLiteral("restore_terminal_sessions"), QString::fromStdString(arg.dump()));
  }
}

// Takes the buffer a batch at a time and looks again after sending, as new input gathers there
// while flushing_ is set. With "a" and "b" held and "c" typed during the sends, the second round
// sends "c".
Task<void> TerminalModel::processBufferedInputAsync() {
  QPointer<TerminalModel> self(this);
  flushing_ = true;
  while (self && !self->inputBuffer.isEmpty()) {
    const QStringList held = std::exchange(self->inputBuffer, QStringList());
    for (const QString& text : held) {
      FFI* f = self ? self->parent.data() : nullptr;
      if (!f) break;
      const QUuid sid = f->sessionId;
      const int id = self->terminalId;
      try {
        // A piece that fails is logged and skipped, and the next ones still go. The reference to
        // text stays valid across the wait because held lives in the coroutine.
        co_await guarded([&] { return f->bridge().sessionSendTerminalInput(sid, id, text); });
      } catch (const std::exception& e) {
        log("[TerminalModel] Error sending buffered input: " + QString::fromUtf8(e.what()));
      }
    }
    if (!self || !self->parent) break;
  }
  // No co_await lies between finding the buffer empty and this line, so input typed on this thread
  // cannot be queued in between and left behind.
  if (self) self->flushing_ = false;
}

void TerminalModel::handleData(const json& e) {
  auto d = e.find("data");
  if (d == e.end()) return;
  try {
    QString text;
    if (d->is_string()) {
      const std::string& raw = d->get_ref<const std::string&>();
      auto bytes = strictBase64(raw);
      // A view that is ready takes the bytes as they are: its parser decodes UTF-8 and
      // replaces malformed sequences itself.
      if (bytes && isViewReady) {
        // The parser keeps its decoding state between writes, so a character split over two events
        // comes out whole.
        terminal->writeUtf8(bytes->constData(), size_t(bytes->size()));
        return;
      }
      text = bytes ? QString::fromUtf8(*bytes) : QString::fromStdString(raw);
    } else if (d->is_array()) {
      QByteArray bytes;
      bytes.reserve(qsizetype(d->size()));
      for (const auto& b : *d) {
        // One bad element drops the whole event; without the range test, 256 would be narrowed to
        // 0. The list [104, 105] becomes "hi".
        if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
          log("[TerminalModel] Unknown data type: list with " + jsonText(b));
          return;
        }
        bytes.append(char(b.get<int>()));
      }
      text = QString::fromUtf8(bytes);
    } else {
      log("[TerminalModel] Unknown data type: " + QString::fromUtf8(d->type_name()));
      return;
    }
    writeToTerminal(text);
  } catch (const std::exception& ex) {
    log("[TerminalModel] Failed to process terminal data: " + QString::fromUtf8(ex.what()));
  }
}

void TerminalModel::handleClosed(const json& e) {
  auto c = e.find("exit_code");
  const qint64 code = c != e.end() && c->is_number_integer() ? c->get<int64_t>() : 0;
  // Goes through writeToTerminal, so it waits in the buffer if the view has no size yet. A missing
  // or non-integer code is shown as 0.
  writeToTerminal("\r\nTerminal closed with exit code: " + num(code) + "\r\n");
  isOpened = false;
  notify();
}

void TerminalModel::handleError(const json& e) {
  auto m = e.find("message");
  const QString message = m != e.end() && m->is_string() ? QString::fromStdString(m->get<std::string>())
                                                         : QStringLiteral("Unknown error");
  // isOpened is left alone: an error event does not by itself end the shell here, and input goes
  // on being sent.
  writeToTerminal("\r\nTerminal error: " + message + "\r\n");
}

void TerminalModel::dispose() {
  if (isDisposed) return;
  // Set first, so notify() stays silent for coroutines that finish later. The shell itself is not
  // closed here; closeTerminal does that.
  isDisposed = true;
  inputBuffer.clear();
  outputBuffer.clear();
  outputBufferLength = 0;
  disconnect(this, &TerminalModel::changed, nullptr, nullptr);
}

}  // namespace kestrune
