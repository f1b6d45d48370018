// The bridge to the stand-in core in this process, its call journal, and a session's models
// over that bridge: what the chat's and the connection manager's model tests start from.
#pragma once
#include <QObject>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/raw_frames.h"
#include "session_fixture.h"

namespace kestrune::test {

class CoreFixture : public QObject {
 protected:
  void startBridge() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }
  // A session's models, their frames read from the core.
  std::unique_ptr<FFI> make() {
    SessionServices services;
    services.bridge = bridge_.get();
    services.getRgba = rawFrameReader(processSymbols());
    return std::make_unique<FFI>(services);
  }
  // The arguments of the calls of `name` since the last pull.
  std::vector<nlohmann::json> calls(const std::string& name) { return journal_.takeArgs(name); }

  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  Journal journal_;
};

}  // namespace kestrune::test
