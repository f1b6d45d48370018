// What a session gets in tests that link the stand-in core: the bridge over this process's
// core, the raw frames read from it and the window's texture targets; and the calls the core
// took.
#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_wire.h"
#include "models/ffi.h"
#include "models/raw_frames.h"
#include "standin_control.h"

namespace kestrune::test {

inline SessionServices standinServices(KestruneImpl* bridge, TextureTargets* textures) {
  SessionServices s;
  s.bridge = bridge;
  s.getRgba = rawFrameReader(processSymbols());
  s.textures = textures;
  return s;
}

// Every call the stand-in core took so far in this process, in order (taking the core's
// journal empties it, so it is kept here).
inline const nlohmann::json& standinJournal() {
  static nlohmann::json all = nlohmann::json::array();
  char* text = standin_journal_take();
  for (auto& e : nlohmann::json::parse(text)) all.push_back(e);
  standin_free(text);
  return all;
}

// The calls named `name` whose first argument is the session id, in order.
inline std::vector<nlohmann::json> sessionCalls(const QString& sid, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : standinJournal())
    if (e["call"] == name && !e["args"].empty() && e["args"][0] == sid.toStdString()) out.push_back(e);
  return out;
}

}  // namespace kestrune::test
