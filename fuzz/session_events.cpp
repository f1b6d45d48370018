// Random session events through a session object's dispatcher and the readers of peer
// information, displays, resolutions and cached session data. No core answers: every
// native call fails as it does without one. Any outcome but a crash, a leak or undefined
// behaviour is fine; a malformed event fails its own handling only. Events nested deeper
// than the parse limit never reach a handler (the seeds hold some at and beyond it).
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app_world.h"
#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"
#include "kestrune/wire.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"

namespace {

using namespace kestrune;
using fuzz::quietly;
using nlohmann::json;

void readPeerInfo(FfiModel& m, const json& e) {
  quietly([&] {
    auto it = e.find("displays");
    if (it == e.end() || !it->is_string()) return;
    const json list = parseJson(it->get<std::string>());
    if (!list.is_array()) return;
    QList<kestrune::Display> displays;
    for (const auto& d : list) quietly([&] { displays.append(evtToDisplay(d)); });
    m.pi.displays = displays;
    (void)boundingRect(displays, true);
    (void)boundingRect(displays, false);
  });
  quietly([&] {
    auto it = e.find("resolutions");
    if (it != e.end() && it->is_string()) m.handleResolutions(it->get<std::string>());
  });
  quietly([&] {
    auto it = e.find("current_display");
    if (it != e.end() && it->is_number_integer()) m.pi.currentDisplay = static_cast<int>(it->get<int64_t>() % 8);
  });
  const PeerInfo& pi = m.pi;
  (void)pi.tryGetDisplay();
  (void)pi.getCurDisplays();
  (void)pi.tryGetDisplayIfNotAllDisplay();
  (void)pi.getDisplayRect(pi.currentDisplay);
  (void)pi.scaleOfDisplay(pi.currentDisplay);
  (void)pi.isHeadless();
  (void)pi.KestruneVirtualDisplays();
  (void)pi.amyuniVirtualDisplayCount();
  (void)m.displaysRectOpt();
  (void)m.globalDisplaysRect();
  (void)m.isOriginalResolution();
  (void)m.isVirtualDisplayResolution();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AppWorld& w = fuzz::world();
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    SessionServices services;
    services.bridge = w.bridge.get();
    FFI ffi(services);
    FfiModel& m = *ffi.ffiModel;
    if (auto cached = CachedPeerData::fromString(QString::fromStdString(text)))
      quietly([&] { (void)m.handleCachedPeerData(*cached, "fuzz"); });
    // As the session reads its events: nothing nested deeper than the limit gets through.
    json event;
    quietly([&] { event = parseJson(text); });
    if (event.is_object()) {
      readPeerInfo(m, event);
      quietly([&] { (void)m.handleEvent(event); });
      // The same event under the names whose handlers read the most.
      for (const char* name : {"switch_display", "sync_peer_info", "sync_platform_additions", "update_quality_status",
                               "permission", "msgbox", "toast", "follow_current_display", "peer_info"}) {
        json renamed = event;
        renamed["name"] = name;
        quietly([&] { (void)m.handleEvent(renamed); });
      }
    }
    QCoreApplication::processEvents();
  }
  fuzz::settle();
  return 0;
}
