/* The interface header is C: it must compile as C11, and the message layout is the one the
 * core and the UI both rely on (kind first, then the value). */
#include <stddef.h>

#include "kestrune/wire.h"

_Static_assert(offsetof(kr_msg, kind) == 0, "kind comes first");
_Static_assert(offsetof(kr_msg, value) == 8, "value follows the kind");
_Static_assert(sizeof(kr_port_t) == 8, "ports are 64-bit");
_Static_assert(offsetof(wire_uint_8_list, ptr) == 0, "a list starts with its elements");
_Static_assert(offsetof(wire_int_32_list, ptr) == 0, "a list starts with its elements");
_Static_assert(offsetof(wire_StringList, ptr) == 0, "a list starts with its elements");
_Static_assert(KR_WIRE_CALL_COUNT == 299, "every call of the table");
_Static_assert(sizeof(uintptr_t) == 8, "usize arguments are 64-bit");

/* Every prototype is usable from C. */
void (*const kr_check_async)(kr_port_t, wire_uint_8_list *) = wire_main_get_option;
WireSyncReturn (*const kr_check_sync)(wire_uint_8_list *) = wire_main_get_option_sync;
