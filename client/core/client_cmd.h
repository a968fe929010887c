// The command layer's scheme: every daemon command the client causes goes through one act_
// function that builds the argument object as text (every text value escaped), queues it on the
// link with an answer handler and returns at once. Here: the argument-text helpers, the shared
// answer handlers, the refusal toast, tracked settings commands, the per-command role cache, the
// refresh after every sign-in and the optional stream toggles. UI thread only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

struct client_state;

// Escapes src into dst (always terminated; a null src or size <= 7 gives ""). Takes a further
// source byte only while the output so far plus 7 is below size, so an escape never overflows;
// a multi-byte UTF-8 character is taken whole or not at all.
char *jesc(char *dst, size_t size, const char *src);
// jesc into a std::string through an N-byte buffer: the "text (N)" value form.
std::string jesc_text(const char *src, size_t n);
// The whole text escaped (a null src gives ""): for values the station checks itself, never cut here.
std::string jesc_whole(const char *src);

// Growable text; on a failed append it is freed and emptied, and false returned.
struct dstr {
    std::string s;
    bool failed = false;
};
bool dstr_append(dstr *d, const char *text);
bool dstr_append_json_str(dstr *d, const char *text);
// One mail attachment object of "send_mail": {"name","mime_name","data_b64"}, the bytes in
// standard base64.
bool dstr_append_attachment(dstr *d, const char *name, const char *mime, const void *bytes, size_t len);
// Formats at len (negative counts as 0); the new length, capacity - 1 when it did not fit, the
// old length on a format error.
int body_append(char *buf, size_t cap, int len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Formats; true only when the whole text fitted.
bool str_fmt(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Shared answer handlers (user: the client state). Each writes "[action] error: <err>" on failure.
void log_error_handler(const char *answer, const char *err, void *user);
void toast_error_handler(const char *answer, const char *err, void *user);
void toast_result_handler(const char *answer, const char *err, void *user);
void cluster_op_done(const char *answer, const char *err, void *user);
// The refusal toast: tag "organization:people" for an "insufficient_role" refusal on a
// solo_split station, else "notifications"; kind null for a plain error toast.
void toast_refusal_kind(const char *answer, const char *err, client_state *cs, const char *kind);

// Queues a command with the client state as user pointer; 0 queued, -1 refused.
int act_call(client_state *cs, const char *name, const char *args, void (*cb)(const char *, const char *, void *));
// Queues a command whose answer goes to the model handler named; 0 or -1.
int act_call_model(client_state *cs, const char *name, const char *args, const char *handler);
// A tracked settings command: the ticket, or 0 when it could not be queued (recorded as refused).
uint32_t act_call_tracked(client_state *cs, const char *name, const char *args, bool say);

// The role a command needs (1..3), or 0 while unknown (asks the daemon once per session).
int act_command_role(client_state *cs, const char *command);
// The 22 commands that rebuild the client's picture of the station; the last call's result.
int act_refresh_all(client_state *cs);
// (Re)installs the 27 event-stream subscriptions.
void act_install_event_subs(client_state *cs);
// Optional streams on demand.
void act_subscribe_audio_rx(client_state *cs, bool on);
void act_subscribe_audio_tx(client_state *cs, bool on);
void act_subscribe_spectrum(client_state *cs, bool on);
void act_subscribe_audio_devices(client_state *cs, bool on);
void act_subscribe_audio_levels(client_state *cs, bool on);
// Forgets the five optional subscriptions without unsubscribing (the session that held them ended).
void act_audio_subs_reset(client_state *cs);
