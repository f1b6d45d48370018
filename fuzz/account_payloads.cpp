// The account server's payloads as the App reads them: the current user, peers and device
// groups, a login response, an address book's profile, paged lists, the core's carrier reply
// around them, and the failure texts of action replies. Input: one JSON text, read as each
// payload in turn and as the body of a reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app_world.h"
#include "kestrune/json_depth.h"
#include "models/address_books.h"
#include "models/http_service.h"
#include "models/peer_model.h"

using namespace kestrune;
using fuzz::quietly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::world();
  const std::string text(reinterpret_cast<const char*>(data), size);
  OJson j;
  quietly([&] { j = parseJson<OJson>(text); });
  quietly([&] { (void)UserPayload::fromJson(j); });
  quietly([&] { (void)PeerPayload::fromJson(j); });
  quietly([&] { (void)LoginResponse::fromJson(j); });
  quietly([&] { (void)Peer::fromJson(j); });
  quietly([&] { (void)models::AbProfile::fromJson(j); });
  // Each item of a list, as the paged readers hand them on.
  if (j.is_object())
    if (auto it = j.find("data"); it != j.end() && it->is_array())
      for (const auto& item : *it) {
        quietly([&] { (void)PeerPayload::fromJson(item); });
        quietly([&] { (void)models::AbProfile::fromJson(item); });
      }
  // The same text as the core's carrier reply, and as a reply's body.
  const QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
  quietly([&] {
    const HttpResponse r = decodeNativeReply(qtext);
    quietly([&] { (void)jsonDecodeRespMap(r); });
    quietly([&] { (void)jsonDecodeActionResp(r); });
  });
  for (int status : {200, 401, 500}) {
    HttpResponse r;
    r.statusCode = status;
    r.body = QByteArray::fromStdString(text);
    quietly([&] { (void)jsonDecodeRespMap(r); });
    quietly([&] { (void)jsonDecodeRespList(r); });
    quietly([&] { (void)jsonDecodeActionResp(r); });
  }
  fuzz::settle();
  return 0;
}
