/*
 * Decides which log records pass, from a text such as "info,net=debug/regex". parse turns the
 * comma-separated part into directives and the part after the slash into a message pattern,
 * rejecting the whole text on an error. enabled then picks the most specific directive for a
 * target, and matches_message applies the pattern to the finished message.
 */
#include "qzx_common/log_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qzx::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Returns the word's position, from 0 for off to 5 for trace, ignoring case. enabled compares
// these numbers with Level, so the order must agree with that enum.
std::optional<int> level_word(std::string_view w) {
  std::string lower(w);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* words[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i)
    if (lower == words[i]) return i;
  return std::nullopt;
}

bool has_blank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Matches whole path segments: "net" covers "net" and "net::tcp" but not "network". An empty
// directive covers every target.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  std::string_view list = text;
  auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    std::string_view pattern = text.substr(slash + 1);
    // Only one slash is allowed, so a pattern can't contain one itself.
    if (pattern.find('/') != std::string_view::npos) return std::nullopt;
    list = text.substr(0, slash);
    try {
      f.pattern_ = std::make_shared<const std::regex>(std::string(pattern));
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view part = trim(list.substr(start, comma - start));
    start = comma + 1;
    // Empty parts are ignored, so "info,,net=debug," is valid.
    if (part.empty()) continue;
    if (has_blank(part)) return std::nullopt;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A lone level word sets the default for all targets; any other lone word is a target,
      // opened up to trace (5).
      if (auto lvl = level_word(part)) f.directives_.push_back({"", *lvl});
      else f.directives_.push_back({std::string(part), 5});
      continue;
    }
    if (part.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
    auto target = part.substr(0, eq);
    auto lvl = level_word(part.substr(eq + 1));
    // Both sides of the equals sign are required, and the right one must be a level word.
    if (target.empty() || !lvl) return std::nullopt;
    f.directives_.push_back({std::string(target), *lvl});
  }
  // An empty list still lets errors through; targets that no directive names are off.
  if (f.directives_.empty()) f.directives_.push_back({"", 1});
  return f;
}

Filter Filter::default_filter() {
  Filter f;
  // Debug for everything, but only warnings and errors for the listed libraries.
  f.directives_ = {{"", 4}, {"beast", 2}, {"openssl", 2}, {"webrtc", 2}, {"webrtc_sctp", 2}};
  return f;
}

// An unset or invalid variable gives the default filter. One set to an empty string is valid and
// lets only errors through.
Filter Filter::from_environment() {
  if (const char* v = std::getenv(kLogEnvVar)) {
    if (auto f = parse(v)) return *f;
  }
  return default_filter();
}

// The longest covering directive decides, even when it is stricter: with "debug,net=warn" an info
// record from "net::tcp" is dropped. No covering directive means off.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // Later directives of equal length win, so "info,info=..." style repeats behave.
    if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  return best && static_cast<int>(level) <= best->level;
}

bool Filter::matches_message(std::string_view message) const {
  if (!pattern_) return true;
  // The pattern may match anywhere in the message, not just the whole of it.
  return std::regex_search(message.begin(), message.end(), *pattern_);
}

}  // namespace qzx::log
