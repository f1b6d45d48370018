// Typed reads of record fields from a parsed TOML table. Each gives none when the key is
// absent or its value has another type, so the caller keeps the field's default.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qzx_common/config/records.h"

namespace qzx::config::toml_fields {

std::optional<std::string> text(const toml::table& t, std::string_view key);
std::optional<bool> boolean(const toml::table& t, std::string_view key);
std::optional<int64_t> i64(const toml::table& t, std::string_view key);
// An integer within the signed 32-bit range.
std::optional<int32_t> i32(const toml::table& t, std::string_view key);
// An array of integers 0..255.
std::optional<Bytes> byte_list(const toml::table& t, std::string_view key);
// An array of exactly two byte lists.
std::optional<std::pair<Bytes, Bytes>> byte_list_pair(const toml::table& t, std::string_view key);
// An array whose elements are all strings.
std::optional<std::vector<std::string>> text_list(const toml::table& t, std::string_view key);
// An array whose elements are all signed 32-bit integers.
std::optional<std::vector<int32_t>> i32_list(const toml::table& t, std::string_view key);
// A table whose values are all strings (one other value rejects the whole table).
std::optional<std::map<std::string, std::string>> text_map(const toml::table& t, std::string_view key);
// A table whose values are all booleans (one other value rejects the whole table).
std::optional<std::map<std::string, bool>> bool_map(const toml::table& t, std::string_view key);
// The sub-table under `key`, when the value is a table.
const toml::table* table(const toml::table& t, std::string_view key);

// Assigns the value to `field` when present.
template <class T, class U>
void assign(T& field, std::optional<U>&& value) {
  if (value) field = std::move(*value);
}

}  // namespace qzx::config::toml_fields
