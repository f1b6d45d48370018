/* Test control of the stand-in core (libkestrune). The UI never calls these; tests and
 * tools/standin-ctl do (the tool through the control socket, KR_STANDIN_CONTROL=<path>).
 * Texts returned as char* are malloc'd: hand them back with standin_free. */
#ifndef STANDIN_CONTROL_H
#define STANDIN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

#define STANDIN_EXPORT __attribute__((visibility("default")))

/* Forgets the journal, scripted answers, streams, sessions and every store (built-in options
 * are seeded again from KR_STANDIN_BUILDIN). */
STANDIN_EXPORT void standin_reset(void);
/* The calls since the last take, as a JSON array of {"call": name, "args": [...]}: arguments
 * in native order; a session id as its UUID text, lists as arrays, an absent optional as null. */
STANDIN_EXPORT char *standin_journal_take(void);
STANDIN_EXPORT void standin_free(char *text);
/* Scripts the answer of a call: a JSON value (an object is answered as its text), or
 * {"error": [code, message, details]} for a failure (action 1 for async and stream calls,
 * success flag false with the message for sync calls). set = until cleared; queue = used once,
 * in order, before the standing one. 0 = done, -1 = no such call or bad JSON. */
STANDIN_EXPORT int standin_set_answer(const char *call, const char *json);
STANDIN_EXPORT int standin_queue_answer(const char *call, const char *json);
STANDIN_EXPORT int standin_clear_answer(const char *call);
/* Posts a global event (a JSON text) to every stream of an app type, "*" for all; returns
 * how many streams got it. */
STANDIN_EXPORT int standin_emit_global(const char *app_type, const char *json_text);
/* Posts a session event (a JSON text, or "close") on a session's stream; 1 = posted. */
STANDIN_EXPORT int standin_emit_session(const char *uuid, const char *json_text);
/* Ends a session's stream (target = its UUID text) or the global streams of an app type
 * ("*" for all); returns how many were ended. */
STANDIN_EXPORT int standin_end_stream(const char *target);
/* Adds a connection-manager client (a JSON object) and sends "add_connection" to the "cm"
 * streams; 0 = done, -1 = not a JSON object. */
STANDIN_EXPORT int standin_cm_add_client(const char *client_json);
/* Runs one control-socket command line and returns its reply line. */
STANDIN_EXPORT char *standin_command(const char *line);
/* {"lists_live", "sync_returns_live", "journal_dropped", "dir", "global_streams"}; the journal
 * keeps the latest 50000 calls. */
STANDIN_EXPORT char *standin_stats(void);

#ifdef __cplusplus
}
#endif

#endif
