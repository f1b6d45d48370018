#!/usr/bin/env bash
# libApp.so never links the core and exports only its entry.
set -euo pipefail
lib=$1
fail=0
if readelf -dW "$lib" | grep NEEDED | grep -i kestrune; then
  echo "libApp.so depends on the core"; fail=1
fi
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [[ "$defined" != "kr_app_main" ]]; then
  echo "libApp.so exports more than kr_app_main:"; echo "$defined" | head -20; fail=1
fi
if nm -D --undefined-only "$lib" | grep -E ' (wire_|new_.*_list_0|free_WireSyncReturn|store_post_message_fn|session_get_rgba)'; then
  echo "libApp.so refers to the core's symbols at link time"; fail=1
fi
[[ $fail == 0 ]] && echo "libApp.so: no core dependency, only kr_app_main exported"
exit $fail
