// An input model bound to the stand-in core through the bridge, and what the core recorded.
#pragma once
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "models/input_model.h"
#include "standin_control.h"

namespace kestrune::test {

inline nlohmann::json takeJournal() {
  char* text = standin_journal_take();
  auto j = nlohmann::json::parse(text);
  standin_free(text);
  return j;
}

struct InputRig {
  std::unique_ptr<BridgeSingletons> singletons;
  std::unique_ptr<KestruneImpl> bridge;
  nlohmann::json calls = nlohmann::json::array();

  InputRig() {
    standin_reset();
    singletons = std::make_unique<BridgeSingletons>();
    bridge = std::make_unique<KestruneImpl>(processSymbols(), *singletons);
    takeJournal();
  }
  // Waits until at least n calls named `name` arrived (they reach the core from its own threads).
  std::vector<nlohmann::json> waitCalls(const std::string& name, size_t n, int timeoutMs = 60000) {
    std::vector<nlohmann::json> out;
    QElapsedTimer t;
    t.start();
    for (;;) {
      for (auto& e : takeJournal()) calls.push_back(e);
      out.clear();
      for (auto& e : calls)
        if (e["call"] == name) out.push_back(e);
      if (out.size() >= n || t.elapsed() > timeoutMs) return out;
      QTest::qWait(5);
    }
  }
  // Everything that arrived so far, after a marker call that is surely behind them.
  std::vector<nlohmann::json> settle(const std::string& name) {
    bridge->mainGetOptionSync("input-test-marker");
    for (auto& e : takeJournal()) calls.push_back(e);
    std::vector<nlohmann::json> out;
    for (auto& e : calls)
      if (e["call"] == name) out.push_back(e);
    return out;
  }
  void clear() {
    settle("");
    calls = nlohmann::json::array();
  }
};

}  // namespace kestrune::test
