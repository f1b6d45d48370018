// Checking and storing a server configuration, and importing one from its text.
#pragma once
#include <QLineEdit>
#include <QPointer>
#include <functional>
#include <optional>

#include "common/env.h"
#include "common/server_config.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AppInstance;

// What storing needs of the core, the signed-in user and the window.
struct ServerConfigBackend {
  // The empty text when the server passes, else the error key.
  std::function<Future<QString>(const QString& server, bool testWithProxy)> testIfValidServer;
  std::function<Future<QString>()> getApiServer;
  std::function<Future<void>(const QString& key, const QString& value)> setOption;
  std::function<bool()> userLoggedIn;
  std::function<void(const QString& apiServer)> logOut;
  TranslateFn translate;
  std::function<void(const QString& text)> toast;
};

// The four fields of the server dialog, in the order ID, relay, API, key (any may be null).
struct ServerConfigFields {
  QPointer<QLineEdit> idServer, relayServer, apiServer, key;
};

// The dialog's error texts for the ID, relay and API server.
struct ServerConfigErrors {
  Obs<QString>* idServer = nullptr;
  Obs<QString>* relayServer = nullptr;
  Obs<QString>* apiServer = nullptr;
};

// Checks the servers and stores the four options; true when stored. The config gets the
// trimmed texts (one trailing "/" dropped from the servers).
Future<bool> setServerConfig(const ServerConfigBackend& backend, const std::optional<ServerConfigFields>& fields,
                             const ServerConfigErrors& errors, ServerConfig config);

// Decodes the text and, when it names an ID server, starts storing it; toasts tell how it
// went. Nothing for an empty or undecodable text.
std::optional<ServerConfig> importConfig(const ServerConfigBackend& backend,
                                         const std::optional<ServerConfigFields>& fields,
                                         const ServerConfigErrors& errors, const std::optional<QString>& text);

// The core's side of it for an instance (toasts in its window); the user part is the
// caller's to fill in.
ServerConfigBackend serverConfigBackendFor(AppInstance& app);

}  // namespace kestrune
