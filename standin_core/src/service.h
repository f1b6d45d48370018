// The running service over its IPC endpoint ("/tmp/" + app name + "/ipc_service"): main
// options and identity live there when it answers. Used only when KR_STANDIN_SERVICE=1;
// every failure is reported as none, so callers fall back to the local store.
#pragma once

#include <optional>
#include <string>

#include "engine.h"

namespace standin {

bool service_enabled();
std::string service_endpoint();
// The service answered in this process and does not any more: what it holds (the identity,
// the main options) is not taken over by the local store; the service reads as not running.
bool service_lost();

// {"t":"Config","c":[name,null]} -> the value (null counts as "").
std::optional<std::string> service_config_get(const std::string& name);
// {"t":"Config","c":[name,value]}; the service sends no reply.
bool service_config_set(const std::string& name, const std::string& value);
// {"t":"Options","c":null} -> the option map.
std::optional<Json> service_options();
// {"t":"Options","c":{...}} replaces the map; the service confirms with an empty Options.
bool service_options_set(const Json& options);
// {"t":"Socks","c":null} -> the proxy record (null when none is set).
std::optional<Json> service_socks();
// {"t":"Socks","c":{"proxy","username","password"}}; an empty proxy clears it. No reply.
bool service_socks_set(const std::string& proxy, const std::string& username, const std::string& password);

}  // namespace standin
