// The stand-in core's stores, persisted as one JSON file in data_dir(). Every store maps text
// keys to text values; a value never set reads as "". Setting "" removes the key.
#pragma once

#include <string>

#include "engine.h"

namespace standin {

// Flat stores: "options", "local", "user_default", "local_ui", "common", "identity"; and the
// built-in options, "buildin" (from KR_STANDIN_BUILDIN, not persisted).
std::string store_get(const std::string& store, const std::string& key);
void store_set(const std::string& store, const std::string& key, const std::string& value);
// The whole store as an object.
Json store_all(const std::string& store);
// Replaces a whole flat store.
void store_replace(const std::string& store, const Json& object);

// Per-peer stores: "peer" (peer options) and "peer_ui" (peer UI options).
std::string peer_get(const std::string& store, const std::string& peer, const std::string& key);
void peer_set(const std::string& store, const std::string& peer, const std::string& key,
              const std::string& value);

// The process environment (main_get_env / main_set_env).
// A user-default (session default) option; one never set reads as the core's own default.
std::string user_default(const std::string& key);
// A session's option: its peer's, else the user's default for new sessions.
std::string session_value(const std::string& peer, const std::string& key);

std::string env_get(const std::string& key);
void env_set(const std::string& key, const std::string& value);

std::string state_file();

}  // namespace standin
