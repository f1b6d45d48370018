// Reading the members of a session event: texts, with "true"/"false" for booleans. A
// member of the wrong type throws, which fails that event's handler only.
#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kestrune::event {

inline std::optional<QString> member(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

inline QString text(const nlohmann::json& e, const char* key, const QString& fallback = {}) {
  return member(e, key).value_or(fallback);
}

inline bool isTrue(const nlohmann::json& e, const char* key) { return text(e, key) == "true"; }

// A member whose text is an integer; throws when it is missing or is not one.
inline int integer(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) throw std::runtime_error(std::string("no \"") + key + "\"");
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } else if (it->is_string()) {
    bool ok = false;
    const int v = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
    if (ok) return v;
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
}

// Any member as text (a JSON value other than a text in its JSON form).
inline QString anyText(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return {};
  return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

}  // namespace kestrune::event
