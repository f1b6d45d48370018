#include "models/peer_info.h"

namespace kestrune {

namespace {

std::optional<double> number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<int> integer(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_integer()) return static_cast<int>(it->get<int64_t>());
  // Stored or received numbers may come as whole floats.
  if (it->is_number_float() && it->get<double>() == static_cast<int>(it->get<double>()))
    return static_cast<int>(it->get<double>());
  return std::nullopt;
}

}  // namespace

std::optional<Display> displayFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Display d;
  auto x = number(j, "x"), y = number(j, "y");
  auto w = integer(j, "width"), h = integer(j, "height");
  if (!x || !y || !w || !h || *w < 0 || *h < 0) return std::nullopt;
  d.x = *x;
  d.y = *y;
  d.width = *w;
  d.height = *h;
  d.cursorEmbedded = integer(j, "cursor_embedded").value_or(0) == 1;
  d.originalWidth = integer(j, "original_width").value_or(-2);
  d.originalHeight = integer(j, "original_height").value_or(-2);
  return d;
}

}  // namespace kestrune
