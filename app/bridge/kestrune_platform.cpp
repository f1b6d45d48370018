/*
 * Connects a bridge to the core and copies Qt values into argument lists that the core allocates.
 * The constructor claims the bridge type, then passes the core the function it posts replies with.
 * Each converter checks the length, has the core allocate a list of that length and fills it.
 */
#include "bridge/kestrune_platform.h"

#include <cstring>
#include <limits>

namespace kestrune {

namespace {
const char kPlatformType[] = "KestrunePlatform";

// Native lengths are 32-bit, so this must run before a size is cast to int32_t.
void checkCount(qsizetype n) {
  if (n > std::numeric_limits<int32_t>::max()) throw std::length_error("Argument too long for the core");
}
}  // namespace

KestrunePlatform::KestrunePlatform(SymbolLookup lookup, BridgeSingletons& singletons)
    : wire_(std::move(lookup)) {
  // Claimed before the first lookup, so a refused second bridge never replaces the post function.
  if (!singletons.add(kPlatformType)) throw SingletonError(kPlatformType);
  try {
    wire_.resolve(wire_.store_post_message_fn)(&PortRegistry::postMessage);
  } catch (...) {
    // The core is not there: this bridge never existed, so a later one may try again.
    singletons.remove(kPlatformType);
    throw;
  }
}

wire_uint_8_list* KestrunePlatform::bytes(const char* data, qsizetype size) {
  checkCount(size);
  auto* list = wire_.resolve(wire_.new_uint_8_list_0)(static_cast<int32_t>(size));
  // An empty list may have a null ptr; the copy is skipped for it.
  if (!list || (size > 0 && !list->ptr)) throw std::runtime_error("new_uint_8_list_0 gave no list");
  if (size) std::memcpy(list->ptr, data, static_cast<size_t>(size));
  return list;
}

wire_uint_8_list* KestrunePlatform::api2wire_String(const QString& s) {
  // The length counts UTF-8 bytes, not QString units: "é" is one unit but two bytes.
  QByteArray utf8 = s.toUtf8();
  return bytes(utf8.constData(), utf8.size());
}

// No string becomes a null pointer, while an empty string becomes a list of length 0.
wire_uint_8_list* KestrunePlatform::api2wire_opt_String(const std::optional<QString>& s) {
  return s ? api2wire_String(*s) : nullptr;
}

wire_uint_8_list* KestrunePlatform::api2wire_Uuid(const QUuid& id) {
  QByteArray raw = id.toRfc4122();
  return bytes(raw.constData(), raw.size());
}

wire_uint_8_list* KestrunePlatform::api2wire_uint_8_list(const QByteArray& b) {
  return bytes(b.constData(), b.size());
}

wire_int_32_list* KestrunePlatform::api2wire_int_32_list(const QList<int32_t>& values) {
  checkCount(values.size());
  auto* list = wire_.resolve(wire_.new_int_32_list_0)(static_cast<int32_t>(values.size()));
  if (!list || (!values.isEmpty() && !list->ptr)) throw std::runtime_error("new_int_32_list_0 gave no list");
  // The list length counts elements, the copy counts bytes: 3 values are 12 bytes.
  if (!values.isEmpty()) std::memcpy(list->ptr, values.constData(), static_cast<size_t>(values.size()) * 4);
  return list;
}

wire_StringList* KestrunePlatform::api2wire_StringList(const QStringList& strings) {
  checkCount(strings.size());
  auto* list = wire_.resolve(wire_.new_StringList_0)(static_cast<int32_t>(strings.size()));
  if (!list || (!strings.isEmpty() && !list->ptr)) throw std::runtime_error("new_StringList_0 gave no list");
  for (qsizetype i = 0; i < strings.size(); ++i) list->ptr[i] = api2wire_String(strings[i]);
  return list;
}

}  // namespace kestrune
