// Engine internals shared by the control API and the stores; modules use engine.h and stores.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine.h"

namespace standin {

void ensure_started();
void set_post_fn(kr_post_fn fn);
Json take_journal();
// Entries the journal let go of since the last reset (it keeps the latest 50000).
uint64_t journal_dropped();
// A scripted answer: a value, or {"error": [code, message, details]} for a failure. `once`
// answers are used up in order before the standing one.
bool script_answer(std::string_view call, const Json& answer, bool once);
bool clear_answer(std::string_view call);
void reset_engine();
int64_t live_lists();
int64_t live_sync_returns();

// One control command line and its reply (control.cpp).
std::string run_command(const std::string& line);

// A connection-manager client (a JSON object): kept (replacing a known id), and
// "add_connection" sent to the "cm" streams (connection_manager.cpp).
bool cm_add_client(const std::string& client_json);
// The other cm-* control commands (`cmd` and the rest of its line); the reply line.
std::string cm_command(const std::string& cmd, std::string rest);

// The home page's answers (home.cpp): the peer of the last session added, and the control
// commands connect-status, system-error and permission ("" for any other command).
void note_remote_id(const std::string& peer_id);
std::string home_command(const std::string& cmd, const std::string& arg1, const std::string& rest);

// The peer lists' commands (peer_lists.cpp): "seed-peers", "online <id> <Y|N>",
// "peer-password <id> <Y|N>", "public-server <Y|N>"; empty for another command.
std::string peer_lists_command(const std::string& cmd, std::string rest);
// A session the user opened puts its peer first in the recent list (peer_lists.cpp).
void note_recent_session(const std::string& id);
// Stores (stores.cpp).
void load_state();
void reset_state();

}  // namespace standin
