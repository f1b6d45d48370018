// A small TOML emitter that keeps the caller's key order (the record files have a fixed
// key order). Plain keys are written as called; a table header starts a table and every
// later key belongs to it, so callers write plain values first and tables last.
// Texts are literal strings where the text allows it; arrays of more than one element
// are spread one element a line, indented by four blanks, with a trailing comma.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qzx_common/config/records.h"

namespace qzx::config {

struct TomlItem;
struct TomlArray {
  std::vector<TomlItem> items;
};
struct TomlItem {
  std::variant<std::string, int64_t, bool, TomlArray> value;
};

class TomlWriter {
 public:
  TomlWriter& text(std::string_view key, std::string_view value);
  TomlWriter& integer(std::string_view key, int64_t value);
  TomlWriter& boolean(std::string_view key, bool value);
  TomlWriter& array(std::string_view key, const TomlArray& value);
  TomlWriter& byte_list(std::string_view key, const Bytes& value);
  TomlWriter& byte_list_pair(std::string_view key, const std::pair<Bytes, Bytes>& value);
  TomlWriter& text_list(std::string_view key, const std::vector<std::string>& value);
  TomlWriter& i32_list(std::string_view key, const std::vector<int32_t>& value);
  // Starts the table `name`; the keys written next belong to it.
  TomlWriter& table(std::string_view name);
  TomlWriter& text_map(std::string_view name, const std::map<std::string, std::string>& map);
  TomlWriter& bool_map(std::string_view name, const std::map<std::string, bool>& map);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

  // Building blocks, also used by tests.
  static std::string key(std::string_view key);
  static std::string string(std::string_view value);

 private:
  void value(const TomlItem& item, int indent);
  void array_value(const TomlArray& arr, int indent);
  void bytes_value(const Bytes& bytes, int indent);
  template <class Seq, class Emit>
  void elements(const Seq& seq, int indent, Emit emit);
  std::string out_;
};

TomlArray to_toml_array(const Bytes& bytes);

}  // namespace qzx::config
