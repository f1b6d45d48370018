// What the connection manager reads of incoming connections: a client's JSON ("add_connection"
// and its removal), and the file-log records of "cm_file_transfer_log" (transfers, removals,
// new folders, renames) for a connection whose log exists. Input: one JSON text, read as a
// client and put in every member of a file-log event.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app_world.h"
#include "kestrune/json_depth.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/server_model.h"

using namespace kestrune;
using fuzz::quietly;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AppWorld& w = fuzz::world();
  const std::string text(reinterpret_cast<const char*>(data), size);
  json j;
  quietly([&] { j = parseJson(text); });
  quietly([&] { (void)Client::fromJson(j); });
  {
    SessionServices services;
    services.bridge = w.bridge.get();
    FFI ffi(services);
    // The logs of connections 0 and 1 exist, as after their tabs were selected.
    for (int id : {0, 1}) ffi.cmFileModel->updateCurrentClientId(id);
    fuzz::settle();
    quietly([&] { ffi.serverModel->addConnection({{"name", "add_connection"}, {"client", text}}); });
    for (const char* member : {"transfer", "remove", "create_dir", "rename"})
      quietly([&] { ffi.cmFileModel->onFileTransferLog({{"name", "cm_file_transfer_log"}, {member, text}}); });
    if (j.is_object()) {
      quietly([&] { ffi.cmFileModel->onFileTransferLog(j); });
      quietly([&] { ffi.serverModel->onClientRemove(j); });
    }
    for (const CmFileLog& line : ffi.cmFileModel->currentLogs()) (void)line.display({});
    fuzz::settle();
  }
  fuzz::settle();
  return 0;
}
