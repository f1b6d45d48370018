// JSON that comes from the core or a peer is parsed with a nesting limit: nlohmann's
// writer, copies and comparisons recurse once per level, so a text nested 100,000 levels
// deep would end the whole process by stack overflow long after it parsed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr int kJsonDepthLimit = 512;

// Whether the arrays and objects of a JSON text nest at most `limit` levels deep (texts
// inside strings do not count). For a text that is not JSON the answer does not matter:
// the parser refuses it anyway.
inline bool jsonDepthWithin(std::string_view text, int limit = kJsonDepthLimit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// nlohmann's parse with the limit; a deeper text throws the parser's own parse_error, so
// callers catch it like any other malformed text.
template <class Json = nlohmann::json>
Json parseJson(std::string_view text) {
  if (!jsonDepthWithin(text))
    throw Json::parse_error::create(
        101, std::size_t{0}, "JSON nested deeper than " + std::to_string(kJsonDepthLimit) + " levels", nullptr);
  return Json::parse(text);
}

// The same without exceptions: a deeper or malformed text gives a discarded value.
template <class Json = nlohmann::json>
Json parseJsonOrDiscarded(std::string_view text) {
  if (!jsonDepthWithin(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace kestrune
