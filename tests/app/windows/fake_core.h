// An in-memory core for the window code: option stores, peer records, and a count of
// the frame writes.
#pragma once
#include <QHash>
#include <QPair>
#include <QString>
#include <optional>

#include "windows/windows_core.h"

namespace kestrune::test {

// Answers the window code's core calls from plain maps and flags that a test fills and reads
// directly. Setters write into the maps at once and return futures that are already done, so a
// value can be read back as soon as the call returns. A lookup without an entry gives an empty
// string. The harness hands one instance to the main window and its sub-windows, so what one
// stores the others read.
class FakeCore : public WindowsCore {
 public:
  QHash<QString, QString> localOptions, localUi, peerAliases, peerRecords, env;
  // Keyed by peer ID first, then option name.
  QHash<QPair<QString, QString>, QString> peerUi;
  std::optional<QString> relayAnswer;  // when set, handleRelayId answers it (also an empty text)
  // Counts calls of setLocalUiOption only; a test that assigns to localUi itself, or a per-peer
  // write, leaves it alone.
  int localUiWrites = 0;
  bool incomingOnly = false, outgoingOnly = false, wayland = false;
  QString displaysText;
  QStringList urlSchemes;
  int terminalAdminSets = 0;

  QString appName() override { return QStringLiteral("Kestrune"); }
  QString uriPrefix() override { return QStringLiteral("kestrune://"); }
  QString localOption(const QString& key) override { return localOptions.value(key); }
  Future<void> setLocalOption(const QString& key, const QString& value) override {
    localOptions[key] = value;
    return Future<void>::ready();
  }
  QString localUiOption(const QString& key) override { return localUi.value(key); }
  Future<void> setLocalUiOption(const QString& key, const QString& value) override {
    ++localUiWrites;
    localUi[key] = value;
    return Future<void>::ready();
  }
  QString peerUiOption(const QString& id, const QString& key) override { return peerUi.value({id, key}); }
  void setPeerUiOption(const QString& id, const QString& key, const QString& value) override {
    peerUi[{id, key}] = value;
  }
  QString peerAlias(const QString& id) override { return peerAliases.value(id); }
  QString peerRecord(const QString& id) override { return peerRecords.value(id); }
  // Reads the test's env map, not the environment of the process.
  QString restoreWindowPositionEnv() override {
    return env.value(QStringLiteral("DISABLE_KESTRUNE_RESTORE_WINDOW_POSITION"));
  }
  void setEnvTerminalAdmin() override {
    ++terminalAdminSets;
    env[QStringLiteral("IS_TERMINAL_ADMIN")] = QStringLiteral("Y");
  }
  bool isIncomingOnly() override { return incomingOnly; }
  bool isOutgoingOnly() override { return outgoingOnly; }
  // An unset relayAnswer gives the ID back, "123" for "123"; one set to an empty text answers with
  // that empty text.
  Future<QString> handleRelayId(const QString& id) override {
    return Future<QString>::ready(relayAnswer.value_or(id));
  }
  QString displays() override { return displaysText; }
  bool currentIsWayland() override { return wayland; }
  int doubleClickTime() override { return 500; }
  Future<void> sendUrlScheme(const QString& url) override {
    urlSchemes << url;
    return Future<void>::ready();
  }
};

}  // namespace kestrune::test
