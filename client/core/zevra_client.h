// The client's link to one daemon: signs in, keeps the session, sends commands strictly one at a
// time and matches each answer to its command by "req_id", hands stream events to subscribers,
// notices a dead link and resumes the same session on a new transport, and signs out.
// Owned by the client state record; driven by zevra_client_tick on the UI thread. Only
// zevra_client_call may be used from another thread. Every queued command ends in exactly one
// callback (answer, refusal, "timeout", "disconnected" or a link-loss text), run by the tick or
// by disconnect on the UI thread with no lock held. A text that is not one whole JSON object
// (cut, followed by more, holding a zero byte) is never handed on: a damaged event is dropped,
// and a damaged answer ends its command with a null answer and an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zevra_client;

enum zevra_link_state {
    ZC_DISCONNECTED = 0,
    ZC_CONNECTING = 1,  // named for callers; the link itself never enters it
    ZC_AUTHENTICATING = 2,
    ZC_CONNECTED = 3,
    ZC_AUTH_FAILED = 4,
    ZC_TIMED_OUT = 5,
};

// Completion of one command: on success err is null; a refusal gives both texts; no answer at all
// (time-out, sign-out, link loss, a damaged answer) gives a null answer.
typedef void (*zevra_client_cb)(const char *answer, const char *err, void *user);
typedef void (*zevra_event_cb)(const char *stream, const char *event, void *user);
// Offered every refusal; true when it wrote a replacement text for the operator into buf.
typedef bool (*zevra_refusal_text_cb)(const char *answer, const char *err, char *buf, size_t cap, void *user);
// Asks the UI thread for a frame soon; runs on the transport's reader thread.
typedef void (*zevra_wake_cb)();

// The text every waiting command ends with when this client signs out or disconnects by itself:
// the client's own choice, not a fault, so handlers write no error line for it.
extern const char ZEVRA_CLIENT_SIGNED_OUT[];
bool zevra_client_err_is_sign_out(const char *err);
// Whether a command's failure leaves its fate unknown: the link timed out, dropped or signed out
// while it was on its way, so it may or may not have reached the station.
bool zevra_client_err_fate_unknown(const char *err);

// The default connect password: ZEVRA_DEFAULT_PASSWORD, else the build's (the daemon's too).
const char *zevra_default_password();

zevra_client *zevra_client_create();
void zevra_client_destroy(zevra_client *c);
// 0 when the sign-in went out; -1 when no transport could be made or something was pending.
// Null or empty arguments: "127.0.0.1", 8488, the default password, "zevra-client".
int zevra_client_connect(zevra_client *c, const char *host, uint16_t port, const char *password,
                         const char *client_name);
void zevra_client_disconnect(zevra_client *c);
// 0 when queued; -1 for a null link or name, or a full queue (511 waiting; logged, no callback).
int zevra_client_call(zevra_client *c, const char *name, const char *args_json, zevra_client_cb cb, void *user);
// The subscription id, or 0 (null link, empty name, null callback, all 64 slots taken).
uint32_t zevra_client_subscribe(zevra_client *c, const char *stream, zevra_event_cb cb, void *user);
void zevra_client_unsubscribe(zevra_client *c, uint32_t id);
bool zevra_client_is_subscribed(zevra_client *c, const char *stream);
void zevra_client_tick(zevra_client *c);

int zevra_client_state(const zevra_client *c);
uint32_t zevra_client_session_id(const zevra_client *c);
const char *zevra_client_role(const zevra_client *c);
const char *zevra_client_posture(const zevra_client *c);
const char *zevra_client_account(const zevra_client *c);
const char *zevra_client_account_position(const zevra_client *c);
const char *zevra_client_auth_code(const zevra_client *c);
const char *zevra_client_auth_message(const zevra_client *c);
bool zevra_client_guest(const zevra_client *c);
bool zevra_client_auth_lost_session(const zevra_client *c);
bool zevra_client_resuming(const zevra_client *c, int64_t *elapsed_ms);
bool zevra_client_take_resumed(zevra_client *c);
bool zevra_client_work_pending(zevra_client *c);
// Commands queued or one waiting for its answer.
bool zevra_client_commands_waiting(zevra_client *c);
// The argument texts of the commands of that name queued and not yet sent, oldest first (none for
// a null link or name).
std::vector<std::string> zevra_client_queued_args(zevra_client *c, const char *name);
// Something received needs a frame: an event, or an answer that changed what it answers.
bool zevra_client_frame_owed(zevra_client *c);
// The UI's wait rate, frames a second (0: it waits for an event). At 4 or more it draws at its
// own pace: an answer equal to the last one to the same question then needs no frame of its own.
// At 1 or more a frame comes within the second anyway (a clock's on the screen). Any thread.
void zevra_client_set_pace(zevra_client *c, double frames_per_s);
int64_t zevra_client_wake_in_ms(const zevra_client *c);
// The transport's local port (0 without one), for logs and tests.
uint16_t zevra_client_local_port(const zevra_client *c);

void zevra_client_set_clock(int64_t (*clock)());
void zevra_client_set_wake_cb(zevra_client *c, zevra_wake_cb cb);
void zevra_client_set_refusal_text_cb(zevra_client *c, zevra_refusal_text_cb cb, void *user);

// Whether an answer needs a frame at the UI's wait rate: always unless the UI is paced; then only
// when it differs from the last answer to the same reading command (its request number aside; the
// audio levels less their counters and peaks, their averages within 2 dB). A status that differs
// from the last in the station's time alone needs none while a frame comes within the second. The
// memo keeps the last answers.
struct zevra_answer_memo;
zevra_answer_memo *zevra_answer_memo_create();
void zevra_answer_memo_destroy(zevra_answer_memo *m);
bool zevra_answer_needs_frame(zevra_answer_memo *m, const char *command, const char *answer, double pace);

// The tick's own decisions, offered on their own.
enum { ZL_NOTHING = 0, ZL_KEEPALIVE = 1, ZL_DEAD = 2 };
int zevra_liveness_decide(int64_t now, int64_t last_rx, int64_t last_keepalive, int64_t first_unanswered,
                          bool in_flight, bool stream);
int64_t zevra_resume_delay_ms(int attempt, uint32_t seed);
bool zevra_cmd_safe_to_repeat(const char *name);
bool zevra_cmd_is_emergency(const char *name);
const char *const *zevra_cmd_repeatable_list(size_t *count);
