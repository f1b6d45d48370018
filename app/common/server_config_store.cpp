/*
 * Trims, checks and stores the server settings, and imports them from encoded text. importConfig
 * decodes the text and hands the result to setServerConfig, which starts the coroutine store. That
 * one writes the trimmed texts back to the dialog, then checks the ID, relay and API servers in
 * that order, stopping at the first failure, and sets options only when all checks have passed.
 * The outcome travels back as a Future<bool>, which importConfig turns into a toast.
 */
#include "common/server_config_store.h"

#include <QDebug>

#include "runtime/task.h"

namespace kestrune {

namespace {

QString tr(const ServerConfigBackend& b, const QString& key) { return b.translate ? b.translate(key) : key; }

void setError(Obs<QString>* error, const QString& text) {
  if (error) error->set(text);
}

Task<bool> store(ServerConfigBackend b, std::optional<ServerConfigFields> fields, ServerConfigErrors errors,
                 ServerConfig c) {
  // The parameters are copies because they must live in the coroutine across each co_await, after
  // the caller's objects may be gone. The Obs pointers are copied only as pointers, so their
  // targets must outlive the checks.
  c.idServer = trimServerAddress(c.idServer);
  c.relayServer = trimServerAddress(c.relayServer);
  c.apiServer = trimServerAddress(c.apiServer);
  c.key = c.key.trimmed();
  if (fields) {
    if (fields->idServer) fields->idServer->setText(c.idServer);
    if (fields->relayServer) fields->relayServer->setText(c.relayServer);
    if (fields->apiServer) fields->apiServer->setText(c.apiServer);
    if (fields->key) fields->key->setText(c.key);
  }
  // An empty server skips its check and is stored as empty.
  if (!c.idServer.isEmpty()) {
    const QString err = co_await b.testIfValidServer(c.idServer, true);
    setError(errors.idServer, err.isEmpty() ? QString() : tr(b, err));
    if (!err.isEmpty()) co_return false;
  }
  if (!c.relayServer.isEmpty()) {
    const QString err = co_await b.testIfValidServer(c.relayServer, true);
    setError(errors.relayServer, err.isEmpty() ? QString() : tr(b, err));
    if (!err.isEmpty()) co_return false;
  }
  if (!c.apiServer.isEmpty()) {
    const bool web = c.apiServer.startsWith(QLatin1String("http://")) || c.apiServer.startsWith(QLatin1String("https://"));
    if (!web) {
      setError(errors.apiServer, tr(b, QStringLiteral("API Server")) + QStringLiteral(": ") +
                                     tr(b, QStringLiteral("invalid_http")));
      co_return false;
    }
    setError(errors.apiServer, QString());
  }
  // Read before the options change; afterwards the old address could no longer be compared or
  // passed to logOut.
  const QString oldApiServer = co_await b.getApiServer();
  co_await b.setOption(QString::fromLatin1(server_option::kIdServer), c.idServer);
  co_await b.setOption(QString::fromLatin1(server_option::kRelayServer), c.relayServer);
  co_await b.setOption(QString::fromLatin1(server_option::kApiServer), c.apiServer);
  co_await b.setOption(QString::fromLatin1(server_option::kKey), c.key);
  const QString newApiServer = co_await b.getApiServer();
  if (!oldApiServer.isEmpty() && oldApiServer != newApiServer && b.userLoggedIn && b.userLoggedIn() && b.logOut)
    b.logOut(oldApiServer);
  co_return true;
}

}  // namespace

Future<bool> setServerConfig(const ServerConfigBackend& backend, const std::optional<ServerConfigFields>& fields,
                             const ServerConfigErrors& errors, ServerConfig config) {
  return store(backend, fields, errors, std::move(config));
}

std::optional<ServerConfig> importConfig(const ServerConfigBackend& b, const std::optional<ServerConfigFields>& fields,
                                         const ServerConfigErrors& errors, const std::optional<QString>& text) {
  const auto toast = [&b](const QString& key) {
    if (b.toast) b.toast(tr(b, key));
  };
  const QString trimmed = text ? text->trimmed() : QString();
  if (trimmed.isEmpty()) {
    toast(QStringLiteral("Clipboard is empty"));
    return std::nullopt;
  }
  ServerConfig config;
  try {
    config = ServerConfig::decode(trimmed);
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("Invalid server config: ") + QString::fromUtf8(e.what());
    toast(QStringLiteral("Invalid server configuration"));
    return std::nullopt;
  }
  // The decoded config is still returned here, though nothing is stored.
  if (config.idServer.isEmpty()) {
    toast(QStringLiteral("Invalid server configuration"));
    return config;
  }
  auto done = setServerConfig(b, fields, errors, config);
  // Captures b by value, since the checks may finish after this function has returned and the
  // reference is gone.
  done.then([b](const Future<bool>& f) {
    // A refused server and a failed future both give false and the same toast; only the failure is
    // logged as well.
    const bool ok = f.hasValue() && f.get();
    if (f.hasError()) qWarning().noquote() << QStringLiteral("Storing the server configuration failed: ") +
                                                  QString::fromStdString(f.errorText());
    if (b.toast) b.toast(tr(b, ok ? QStringLiteral("Import server configuration successfully")
                                  : QStringLiteral("Invalid server configuration")));
  });
  return config;
}

}  // namespace kestrune
