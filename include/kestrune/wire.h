/* The C interface between the user interface and the native core (libkestrune).
 *
 * The UI binds every symbol below by name from its own process; it never links the core.
 * Ownership:
 *  - Argument lists are allocated with the core's allocators, filled by the UI and belong to
 *    the core from the moment they are passed to a call (the core frees them, a string list
 *    together with its element lists). The UI never touches a list after the call.
 *  - Messages posted through the post function belong to the core; the UI copies them during
 *    the post (external typed data excepted: the UI keeps it until it calls its release
 *    function), so the core may free a message as soon as the post returns.
 *  - A WireSyncReturn belongs to the core; the UI hands it back with free_WireSyncReturn
 *    exactly once, after decoding it.
 */
#ifndef KESTRUNE_WIRE_H
#define KESTRUNE_WIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KR_WIRE_EXPORT
#define KR_WIRE_EXPORT __attribute__((visibility("default")))
#endif

/* A receive port of the UI runtime (64-bit signed id). */
typedef int64_t kr_port_t;

/* Argument lists. Only the first field is read by the UI; `len` is the count the allocator got. */
typedef struct wire_uint_8_list {
  uint8_t *ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
  int32_t *ptr; /* 4-byte aligned */
  int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
  wire_uint_8_list **ptr; /* each element a list of UTF-8 bytes, allocated by the UI */
  int32_t len;
} wire_StringList;

/* Kinds of a posted message. */
enum {
  KR_NULL = 0,
  KR_BOOL = 1,
  KR_INT32 = 2,
  KR_INT64 = 3,
  KR_DOUBLE = 4,
  KR_STRING = 5,
  KR_ARRAY = 6,
  KR_TYPED_DATA = 7,
  KR_EXTERNAL_TYPED_DATA = 8
};

/* Element kind of typed data: 32-bit signed integers, the only one any decoder accepts. */
enum { KR_TYPED_INT32 = 6 };

/* Item 0 of every reply array posted for an async or stream call. */
enum { KR_ACTION_VALUE = 0, KR_ACTION_ERROR = 1, KR_ACTION_END = 2 };

/* Releases external typed data; the UI calls it once with the element count and the peer. */
typedef void (*kr_release_fn)(int64_t length, void *peer);

typedef struct kr_msg {
  int32_t kind;
  union {
    uint8_t as_bool; /* non-zero is true */
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char *as_string; /* NUL-terminated UTF-8 */
    struct {
      int64_t length;
      struct kr_msg **values;
    } as_array;
    struct {
      int32_t type;
      int64_t length; /* element count */
      uint8_t *values;
    } as_typed_data;
    struct {
      int32_t type;
      int64_t length; /* element count */
      uint8_t *data;
      void *peer;
      kr_release_fn release;
    } as_external_typed_data;
  } value;
} kr_msg;

/* Returned by every sync call, never NULL: an array of two, [payload, success flag (bool)]. */
typedef kr_msg *WireSyncReturn;

/* The UI's post function; callable from any thread. true = queued for the port,
 * false = no such port (never opened, or closed). */
typedef bool (*kr_post_fn)(kr_port_t port, kr_msg *msg);

KR_WIRE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len);
KR_WIRE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len);
KR_WIRE_EXPORT wire_StringList *new_StringList_0(int32_t len);
KR_WIRE_EXPORT void free_WireSyncReturn(WireSyncReturn ret);
KR_WIRE_EXPORT void store_post_message_fn(kr_post_fn post);

/* The display's current frame (BGRA, width * height * 4 bytes, size from
 * session_get_rgba_size) of the session whose UUID text is given, or NULL. The bytes belong
 * to the core and stay valid until the UI calls session_next_rgba for that display. */
KR_WIRE_EXPORT const uint8_t *session_get_rgba(const char *session_uuid_text, int32_t display);

/* The object behind the native pointer passed to session_register_pixelbuffer_texture.
 * The UI creates it and keeps it alive until it withdraws the pointer (passes 0). The core
 * calls on_frame from its own threads with a BGRA picture; the UI copies it during the call. */
typedef struct kr_pixelbuffer_texture {
  void *self;
  void (*on_frame)(void *self, const uint8_t *bgra, int32_t width, int32_t height, int32_t stride);
} kr_pixelbuffer_texture;

#ifdef __cplusplus
}
#endif

#include "kestrune/wire_calls.h"

#endif /* KESTRUNE_WIRE_H */
