/*
 * Builds TOML text by appending to one string, out_, with calls that return the writer so they can
 * be chained. Order matters: whatever follows a table header belongs to that table, so top-level
 * keys must be written before the first table, text_map or bool_map. Keys are not checked for
 * duplicates. Keys and strings each pick the simplest quoting that can hold them, and the list
 * writers share the layout in elements.
 */
#include "qzx_common/config/toml_writer.h"

namespace qzx::config {
namespace {

// A key with any other character needs quotes: bare a.b would be read as b inside a. An empty key
// needs them too.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Single-quoted TOML strings have no escapes, so a quote or a control character other than tab
// cannot be written in one.
bool literal_ok(std::string_view s) {
  for (char ch : s) {
    // Unsigned, or UTF-8 bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\'' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

std::string basic(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string TomlWriter::key(std::string_view k) { return bare_key(k) ? std::string(k) : basic(k); }

// C:\dir stays as it is between single quotes; it's contains one, so it goes to basic and gets
// double quotes.
std::string TomlWriter::string(std::string_view v) {
  if (literal_ok(v)) {
    std::string out;
    out.reserve(v.size() + 2);
    out += '\'';
    out += v;
    out += '\'';
    return out;
  }
  return basic(v);
}

void TomlWriter::value(const TomlItem& item, int indent) {
  if (auto* s = std::get_if<std::string>(&item.value)) {
    out_ += string(*s);
  } else if (auto* i = std::get_if<int64_t>(&item.value)) {
    out_ += std::to_string(*i);
  } else if (auto* b = std::get_if<bool>(&item.value)) {
    out_ += *b ? "true" : "false";
  } else {
    array_value(std::get<TomlArray>(item.value), indent);
  }
}

// None gives [], one stays on the line as [1], and more go one per line: 1 and 2 at indent 0
// become "[", "    1,", "    2,", "]". The closing bracket returns to the caller's indent, and
// TOML allows the last comma.
template <class Seq, class Emit>
void TomlWriter::elements(const Seq& seq, int indent, Emit emit) {
  if (seq.empty()) {
    out_ += "[]";
  } else if (seq.size() == 1) {
    out_ += '[';
    emit(*seq.begin(), indent);
    out_ += ']';
  } else {
    out_ += "[\n";
    std::string pad(static_cast<size_t>(indent + 1) * 4, ' ');
    for (const auto& el : seq) {
      out_ += pad;
      emit(el, indent + 1);
      out_ += ",\n";
    }
    out_.append(static_cast<size_t>(indent) * 4, ' ');
    out_ += ']';
  }
}

void TomlWriter::array_value(const TomlArray& arr, int indent) {
  elements(arr.items, indent, [this](const TomlItem& el, int in) { value(el, in); });
}

// Gives the same text as array_value on to_toml_array's result, without building an item for each
// byte.
void TomlWriter::bytes_value(const Bytes& bytes, int indent) {
  elements(bytes, indent, [this](uint8_t b, int) {
    char buf[4];
    int n = 0;
    if (b >= 100) buf[n++] = static_cast<char>('0' + b / 100);
    // Tests b, not the digit, so the middle zero of 205 is kept while 7 has no leading zeros.
    if (b >= 10) buf[n++] = static_cast<char>('0' + b / 10 % 10);
    buf[n++] = static_cast<char>('0' + b % 10);
    out_.append(buf, static_cast<size_t>(n));
  });
}

TomlWriter& TomlWriter::text(std::string_view k, std::string_view v) {
  out_ += key(k);
  out_ += " = ";
  out_ += string(v);
  out_ += '\n';
  return *this;
}

TomlWriter& TomlWriter::integer(std::string_view k, int64_t v) {
  out_ += key(k) + " = " + std::to_string(v) + "\n";
  return *this;
}

TomlWriter& TomlWriter::boolean(std::string_view k, bool v) {
  out_ += key(k) + (v ? " = true\n" : " = false\n");
  return *this;
}

TomlWriter& TomlWriter::array(std::string_view k, const TomlArray& v) {
  out_ += key(k);
  out_ += " = ";
  array_value(v, 0);
  out_ += '\n';
  return *this;
}

TomlArray to_toml_array(const Bytes& bytes) {
  TomlArray a;
  a.items.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) a.items[i].value.emplace<int64_t>(bytes[i]);
  return a;
}

TomlWriter& TomlWriter::byte_list(std::string_view k, const Bytes& v) {
  out_ += key(k);
  out_ += " = ";
  bytes_value(v, 0);
  out_ += '\n';
  return *this;
}

// Laid out by hand as elements would do for two items; indent 1 matches the four spaces. The pair
// {1} and {} gives the lines "[1]," and "[],".
TomlWriter& TomlWriter::byte_list_pair(std::string_view k, const std::pair<Bytes, Bytes>& v) {
  out_ += key(k);
  out_ += " = [\n    ";
  bytes_value(v.first, 1);
  out_ += ",\n    ";
  bytes_value(v.second, 1);
  out_ += ",\n]\n";
  return *this;
}

TomlWriter& TomlWriter::text_list(std::string_view k, const std::vector<std::string>& v) {
  out_ += key(k);
  out_ += " = ";
  elements(v, 0, [this](const std::string& s, int) { out_ += string(s); });
  out_ += '\n';
  return *this;
}

TomlWriter& TomlWriter::i32_list(std::string_view k, const std::vector<int32_t>& v) {
  out_ += key(k);
  out_ += " = ";
  elements(v, 0, [this](int32_t i, int) { out_ += std::to_string(i); });
  out_ += '\n';
  return *this;
}

TomlWriter& TomlWriter::table(std::string_view name) {
  // A blank line separates tables, but none is put at the very start.
  if (!out_.empty()) out_ += '\n';
  out_ += '[' + key(name) + "]\n";
  return *this;
}

// The header is written even for an empty map. std::map iterates in key order, so equal maps give
// equal text.
TomlWriter& TomlWriter::text_map(std::string_view name, const std::map<std::string, std::string>& map) {
  table(name);
  for (const auto& [k, v] : map) text(k, v);
  return *this;
}

TomlWriter& TomlWriter::bool_map(std::string_view name, const std::map<std::string, bool>& map) {
  table(name);
  for (const auto& [k, v] : map) boolean(k, v);
  return *this;
}

}  // namespace qzx::config
