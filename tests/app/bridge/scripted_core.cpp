/*
 * Provides the list allocators, the release of sync returns and the store for the post function,
 * and enters them in the symbol table on reset(). They are plain functions, so they reach their
 * shared state through ScriptedCore::get().
 */
#include "scripted_core.h"

namespace {

wire_uint_8_list* newBytes(int32_t len) {
  auto* l = new wire_uint_8_list;
  // At least one element is allocated, so an empty list still has a pointer that delete[] accepts;
  // len keeps the requested number.
  l->ptr = new uint8_t[static_cast<size_t>(len > 0 ? len : 1)];
  l->len = len;
  return l;
}
wire_int_32_list* newInts(int32_t len) {
  auto* l = new wire_int_32_list;
  l->ptr = new int32_t[static_cast<size_t>(len > 0 ? len : 1)];
  l->len = len;
  return l;
}
wire_StringList* newStrings(int32_t len) {
  auto* l = new wire_StringList;
  l->ptr = new wire_uint_8_list*[static_cast<size_t>(len > 0 ? len : 1)];
  l->len = len;
  return l;
}
// Only noted, not freed, so a test can check which returns were released.
void freeSync(WireSyncReturn r) { ScriptedCore::get().released.push_back(r); }
void storePost(kr_post_fn fn) {
  ScriptedCore::get().calls.push_back({"store_post_message_fn", 0, {}});
  ScriptedCore::get().post = fn;
}

}  // namespace

// Drops registered fakes too, so SCRIPTED_FAKE has to come after it.
void ScriptedCore::reset() {
  symbols.clear();
  missing.clear();
  lookups.clear();
  calls.clear();
  post = nullptr;
  syncReturn = nullptr;
  nullSyncReturn = false;
  released.clear();
  duringAsyncCall = nullptr;
  symbols["new_uint_8_list_0"] = reinterpret_cast<void*>(&newBytes);
  symbols["new_int_32_list_0"] = reinterpret_cast<void*>(&newInts);
  symbols["new_StringList_0"] = reinterpret_cast<void*>(&newStrings);
  symbols["free_WireSyncReturn"] = reinterpret_cast<void*>(&freeSync);
  symbols["store_post_message_fn"] = reinterpret_cast<void*>(&storePost);
}
