/*
 * Reads typed values out of a parsed TOML table, one key at a time. A missing key and a value of
 * the wrong type give the same empty result, so callers cannot tell them apart, and no value is
 * converted from another type. Lists and maps are all or nothing: one bad element discards the
 * whole value. Results are copies, except the pointer from table, which refers into the caller's
 * table and must not outlive it.
 */
#include "qzx_common/config/toml_fields.h"

#include <limits>

namespace qzx::config::toml_fields {
namespace {

std::optional<Bytes> bytes_of(const toml::node& node) {
  const auto* arr = node.as_array();
  if (!arr) return std::nullopt;
  Bytes out;
  out.reserve(arr->size());
  for (const auto& el : *arr) {
    const auto* i = el.as_integer();
    if (!i) return std::nullopt;
    int64_t v = i->get();
    // Checked before the cast, which would turn 256 into 0. An empty array still gives an empty
    // Bytes, not nullopt.
    if (v < 0 || v > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace

std::optional<std::string> text(const toml::table& t, std::string_view key) {
  if (const auto* v = t.get(key); v && v->is_string()) return v->as_string()->get();
  return std::nullopt;
}

std::optional<bool> boolean(const toml::table& t, std::string_view key) {
  if (const auto* v = t.get(key); v && v->is_boolean()) return v->as_boolean()->get();
  return std::nullopt;
}

std::optional<int64_t> i64(const toml::table& t, std::string_view key) {
  if (const auto* v = t.get(key); v && v->is_integer()) return v->as_integer()->get();
  return std::nullopt;
}

// The range is checked in 64 bits: 2147483648 gives nullopt instead of wrapping to a negative
// number.
std::optional<int32_t> i32(const toml::table& t, std::string_view key) {
  auto v = i64(t, key);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<Bytes> byte_list(const toml::table& t, std::string_view key) {
  const auto* v = t.get(key);
  if (!v) return std::nullopt;
  return bytes_of(*v);
}

std::optional<std::pair<Bytes, Bytes>> byte_list_pair(const toml::table& t, std::string_view key) {
  const auto* v = t.get(key);
  if (!v || !v->is_array()) return std::nullopt;
  const auto& arr = *v->as_array();
  // Guards the two index accesses below. [[1, 2], []] passes with an empty second half, while [[1,
  // 2]] is refused.
  if (arr.size() != 2) return std::nullopt;
  auto first = bytes_of(arr[0]);
  auto second = bytes_of(arr[1]);
  if (!first || !second) return std::nullopt;
  return std::make_pair(std::move(*first), std::move(*second));
}

// An empty array gives an empty vector, which stays distinct from the nullopt of an absent key.
std::optional<std::vector<std::string>> text_list(const toml::table& t, std::string_view key) {
  const auto* v = t.get(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& el : *v->as_array()) {
    if (!el.is_string()) return std::nullopt;
    out.push_back(el.as_string()->get());
  }
  return out;
}

std::optional<std::vector<int32_t>> i32_list(const toml::table& t, std::string_view key) {
  const auto* v = t.get(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<int32_t> out;
  for (const auto& el : *v->as_array()) {
    // as_integer is null for a float, so even 1.0 rejects the list.
    const auto* i = el.as_integer();
    if (!i || i->get() < std::numeric_limits<int32_t>::min() ||
        i->get() > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    out.push_back(static_cast<int32_t>(i->get()));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> text_map(const toml::table& t, std::string_view key) {
  const auto* sub = table(t, key);
  if (!sub) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : *sub) {
    if (!v.is_string()) return std::nullopt;
    // The key is copied because k.str() is only a view into the table.
    out.emplace(std::string(k.str()), v.as_string()->get());
  }
  return out;
}

std::optional<std::map<std::string, bool>> bool_map(const toml::table& t, std::string_view key) {
  const auto* sub = table(t, key);
  if (!sub) return std::nullopt;
  std::map<std::string, bool> out;
  for (const auto& [k, v] : *sub) {
    // The text "true" is not a boolean and rejects the whole map.
    if (!v.is_boolean()) return std::nullopt;
    out.emplace(std::string(k.str()), v.as_boolean()->get());
  }
  return out;
}

const toml::table* table(const toml::table& t, std::string_view key) {
  const auto* v = t.get(key);
  return v ? v->as_table() : nullptr;
}

}  // namespace qzx::config::toml_fields
