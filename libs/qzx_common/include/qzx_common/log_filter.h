// The log filter: per-target levels and an optional message pattern, read from the
// KESTRUNE_LOG environment variable.
#pragma once

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "qzx_common/log.h"

namespace qzx::log {

constexpr const char* kLogEnvVar = "KESTRUNE_LOG";

class Filter {
 public:
  // Parses "part,part,.../regex". A part is a level word (off error warn info debug
  // trace, any case), "target=level", or a bare target (every level). Empty parts are
  // skipped. Any invalid part, a second "/" or a bad pattern rejects the whole text.
  static std::optional<Filter> parse(std::string_view text);
  // debug everywhere; the HTTP, TLS and WebRTC libraries at warn.
  static Filter default_filter();
  // The variable's filter when it is set and valid, else the default.
  static Filter from_environment();

  // A target matches a directive naming it or any target below it ("a" covers "a" and
  // "a::b", not "ab"); the longest matching directive decides.
  bool enabled(Level level, std::string_view target) const;
  bool matches_message(std::string_view message) const;
  bool has_pattern() const { return pattern_ != nullptr; }

 private:
  struct Directive {
    std::string target;  // empty: every target
    int level;           // 0 off .. 5 trace
  };
  std::vector<Directive> directives_;
  std::shared_ptr<const std::regex> pattern_;
};

}  // namespace qzx::log
