// The bridge bound to the stand-in core linked into the test, and its call journal.
#pragma once
#include <QTest>
#include <memory>
#include <string>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "models/raw_frames.h"
#include "standin_control.h"

namespace kestrune::test {

// The stand-in's answer to one line of its control commands.
inline std::string command(const std::string& line) {
  char* r = standin_command(line.c_str());
  std::string out = r;
  standin_free(r);
  return out;
}

class Journal {
 public:
  // Takes what the core recorded since the last pull.
  void pull() {
    char* text = standin_journal_take();
    auto j = nlohmann::json::parse(text);
    standin_free(text);
    for (auto& e : j) entries.push_back(e);
  }
  // Calls whose first argument (or second, for switch_display) is the session id.
  std::vector<nlohmann::json> of(const QString& uuid) {
    pull();
    std::vector<nlohmann::json> out;
    const std::string id = uuid.toStdString();
    for (const auto& e : entries) {
      const auto& args = e["args"];
      bool mine = false;
      for (size_t i = 0; i < args.size() && i < 2; ++i) mine = mine || (args[i].is_string() && args[i] == id);
      if (mine) out.push_back(e);
    }
    return out;
  }
  // Those of them named `name`.
  std::vector<nlohmann::json> of(const QString& uuid, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& c : of(uuid))
      if (c["call"] == name) out.push_back(std::move(c));
    return out;
  }
  // Every call named `name` since the entries were last cleared.
  std::vector<nlohmann::json> named(const std::string& name) {
    pull();
    std::vector<nlohmann::json> out;
    for (const auto& e : entries)
      if (e["call"] == name) out.push_back(e);
    return out;
  }
  // The arguments of the calls named `name` since the last take; what was kept before goes.
  std::vector<nlohmann::json> takeArgs(const std::string& name) {
    entries.clear();
    pull();
    std::vector<nlohmann::json> out;
    for (const auto& e : entries)
      if (e["call"] == name) out.push_back(e["args"]);
    return out;
  }
  static int count(const std::vector<nlohmann::json>& calls, const std::string& name) {
    int n = 0;
    for (const auto& c : calls) n += c["call"] == name;
    return n;
  }
  std::vector<nlohmann::json> entries;
};

}  // namespace kestrune::test
