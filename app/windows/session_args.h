// Members of a session window's JSON arguments ("id", "password", "forceRelay", ...): each
// none when missing or of another type.
#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrune {

inline std::optional<QString> textArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}
inline std::optional<bool> boolArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
inline std::optional<int> intArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

}  // namespace kestrune
