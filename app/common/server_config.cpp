/*
 * Converts the server settings between a struct, a text to pass around and the options map. encode
 * writes JSON, turns it into base64 and reverses the characters; decode tries plain JSON first and
 * otherwise undoes those steps in the opposite order. The sources differ in strictness: a member
 * of the wrong type in a passed text throws, while an option value of another type is taken as its
 * JSON text.
 */
#include "common/server_config.h"

#include <QByteArray>
#include <QDebug>
#include <algorithm>
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

QString reversed(const QString& s) {
  QString r = s;
  std::reverse(r.begin(), r.end());
  return r;
}

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool isBase64Char(char16_t u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
         u == '/';
}

// Accepts both alphabets, percent-escaped characters and missing padding; anything else
// outside the alphabet is an error.
QByteArray decodeLenientBase64(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  int padding = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t u = text[i].unicode();
    if (u == '%') {
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
        throw ServerConfigError("Invalid percent escape in base64 text");
      // "%2B" gives 2 * 16 + 11 = 43, which is '+'. The result goes through the same tests below
      // as a plain character, so "%3D" counts as padding.
      u = char16_t(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    // Both alphabets are brought to the standard one, which the final decoding expects.
    if (u == '-') u = '+';
    if (u == '_') u = '/';
    if (u == '=') {
      ++padding;
      out.append('=');
      continue;
    }
    if (!isBase64Char(u)) throw ServerConfigError("Invalid character in base64 text");
    if (padding) throw ServerConfigError("Invalid padding in base64 text");
    out.append(char(u));
  }
  const qsizetype data = out.size() - padding;
  // Padding that is given must be complete: "QQ==" passes, "QQ=" has three characters and fails.
  if (padding > 2 || (padding && out.size() % 4 != 0)) throw ServerConfigError("Invalid base64 padding");
  // One character left over carries 6 bits, too few for a byte, so no padding could complete it.
  if (data % 4 == 1) throw ServerConfigError("Invalid base64 length");
  if (!padding)
    while (out.size() % 4) out.append('=');
  auto result = QByteArray::fromBase64Encoding(out, QByteArray::Base64Encoding |
                                                         QByteArray::AbortOnBase64DecodingErrors);
  if (!result) throw ServerConfigError("Invalid base64 text");
  return *result;
}

QString memberText(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return QString();
  if (!it->is_string())
    throw ServerConfigError(std::string("Member \"") + name + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

ServerConfig fromObject(const json& obj) {
  ServerConfig c;
  c.idServer = memberText(obj, "host");
  c.relayServer = memberText(obj, "relay");
  c.apiServer = memberText(obj, "api");
  c.key = memberText(obj, "key");
  return c;
}

std::optional<json> parseObject(const std::string& text) {
  json j = parseJsonOrDiscarded(text);
  // Broken JSON and valid JSON of another kind, such as a bare 123, give the same empty result, so
  // decode can go on to base64.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

QString optionText(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return QString();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // A number 21 becomes "21" and true becomes "true".
  return QString::fromStdString(it->dump());
}

}  // namespace

ServerConfig::ServerConfig(const QString& id, const QString& relay, const QString& api, const QString& k)
    : idServer(id.trimmed()), relayServer(relay.trimmed()), apiServer(api.trimmed()), key(k.trimmed()) {}

QString ServerConfig::encode() const {
  // The ordered type keeps the members as written; the plain json type would sort them by name.
  ordered_json j;
  j["host"] = idServer.trimmed().toStdString();
  j["relay"] = relayServer.trimmed().toStdString();
  j["api"] = apiServer.trimmed().toStdString();
  j["key"] = key.trimmed().toStdString();
  // UTF-8 throughout, so non-ASCII text survives the round trip.
  const QByteArray bytes = QByteArray::fromStdString(j.dump());
  const QByteArray b64 = bytes.toBase64(QByteArray::Base64UrlEncoding);
  return reversed(QString::fromLatin1(b64));
}

ServerConfig ServerConfig::decode(const QString& text) {
  // The two forms cannot be confused: an object needs '{', which is in neither base64 alphabet.
  if (auto obj = parseObject(text.toStdString())) return fromObject(*obj);
  const QByteArray bytes = decodeLenientBase64(reversed(text));
  const QString jsonText = QString::fromUtf8(bytes);  // malformed sequences become U+FFFD
  auto obj = parseObject(jsonText.toStdString());
  if (!obj) throw ServerConfigError("Configuration text is not a JSON object");
  return fromObject(*obj);
}

ServerConfig ServerConfig::fromOptions(const json& options) {
  ServerConfig c;
  if (!options.is_object()) return c;
  c.idServer = optionText(options, server_option::kIdServer);
  c.relayServer = optionText(options, server_option::kRelayServer);
  c.apiServer = optionText(options, server_option::kApiServer);
  c.key = optionText(options, server_option::kKey);
  return c;
}

ServerConfig ServerConfig::fromOptionsText(const QString& optionsJson) {
  json j = json::object();
  try {
    j = parseJson(optionsJson.toStdString());
    // Thrown into the catch just below, so broken text and a wrong kind of value share one log
    // line and the empty map.
    if (!j.is_object()) throw ServerConfigError("options are not a JSON object");
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("Invalid server config: ") + QString::fromUtf8(e.what());
    j = json::object();
  }
  return fromOptions(j);
}

QString trimServerAddress(const QString& address) {
  QString s = address.trimmed();
  // Trimming comes first, so a slash followed by spaces is still found: "host/ " becomes "host".
  if (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

}  // namespace kestrune
