// One remote shell inside a terminal session: opens it on the peer at the view's size, sends
// what the user types, writes what the peer sends into the emulator, follows size changes and
// closes it. Input typed before the shell opened and output that came before the view had a
// size are held until they can go.
#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/terminal_emulator.h"
#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class FFI;

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kOutputBufferLimit = 8192;
  static constexpr int kOpenTimeoutMs = 5000;
  static constexpr int kCloseTimeoutMs = 3000;
  // The most kept shells a session's first opening reopens.
  static constexpr int kMaxKeptTerminals = 16;

  TerminalModel(FFI* parent, int terminalId, QObject* owner = nullptr, TerminalEmulator::Maker make = nullptr);
  // What the tab shows when the terminal could not be made (no shell is opened then).
  static constexpr const char* kNoEmulatorText = "Failed to open terminal: the terminal could not be made";
  ~TerminalModel() override;

  QPointer<FFI> parent;
  const int terminalId;
  TerminalEmulator* const terminal;
  TerminalController terminalController;
  bool isOpened = false;
  bool isDisposed = false;
  QStringList inputBuffer;
  QStringList outputBuffer;
  int outputBufferLength = 0;
  bool isViewReady = false;
  std::function<void(int columns, int rows, int cellWidth, int cellHeight)> onViewResized;
  // The window that shows the shell, for reopening the shells the peer kept.
  std::optional<int> windowId;

  // The session's peer information arrived: its dialogs go and the shell opens.
  void onReady();
  Future<void> openTerminal();
  Future<void> closeTerminal();
  void handleTerminalResponse(const nlohmann::json& e);
  void dispose();

  // "terminal_id" of an event: an integer, or a text holding one; 0 (logged) otherwise.
  static int getTerminalIdFromEvt(const nlohmann::json& e);
  // "success": a boolean, or a text that reads "true" in any case; false (logged) otherwise.
  static bool getSuccessFromEvt(const nlohmann::json& e);

 signals:
  // The shell opened or closed.
  void changed();

 private:
  void handleInput(const QString& text);
  void handleResize(int columns, int rows, int cellWidth, int cellHeight);
  void writeToTerminal(const QString& text);
  void markViewReady();
  void flushOutputBuffer();
  Task<void> openTerminalAsync();
  Task<void> closeTerminalAsync();
  Task<void> resizeAsync(int rows, int columns);
  Task<void> processBufferedInputAsync();
  void handleOpened(const nlohmann::json& e);
  void handleData(const nlohmann::json& e);
  void handleClosed(const nlohmann::json& e);
  void handleError(const nlohmann::json& e);
  void notify();

  bool flushing_ = false;  // held input is being sent
};

}  // namespace kestrune
