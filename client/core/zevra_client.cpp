/*
 * Runs the command link to the daemon: sign-in, one command in flight at a time, event
 * subscriptions, and resuming the session on a new transport when the old one goes dead. The
 * reader thread enters through on_proto_frame, which judges each text and puts it in rx;
 * zevra_client_tick empties rx, expires the command in flight, checks liveness and sends the next
 * queued command. rx_mu guards the received texts and cmd_mu the queue and the flight. Command
 * callbacks run with cmd_mu released, because they may queue further commands and the mutex is not
 * recursive.
 */
#include "client/core/zevra_client.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/core/zevra_proto.h"
#include "common/env_settings.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// Bounds both directions differently: a full rx drops its oldest text, while a full command queue
// refuses the new command.
constexpr size_t RING_CAP = 511;  // a 512-entry ring holds at most 511
constexpr int SUB_SLOTS = 64;
constexpr int64_t ANSWER_LIMIT_MS = 5000;
// The STREAM_ limits apply when zevra_proto_stream reports a stream transport, which is given
// longer before it counts as late or silent.
constexpr int64_t STREAM_ANSWER_LIMIT_MS = 20000;
constexpr int64_t SILENCE_LIMIT_MS = 12000;
constexpr int64_t STREAM_SILENCE_LIMIT_MS = 30000;
constexpr int64_t KEEPALIVE_IDLE_MS = 4000;
// Measured from the start of the resume, over all its transports together; after it the session is
// abandoned and a full sign-in is needed.
constexpr int64_t RESUME_GIVE_UP_MS = 60000;

const char *const TEXT_TOO_MUCH_WAITING = "Not sent: too much was waiting while the link to the station was down.";
const char *const TEXT_EMERGENCY_DROPPED =
    "The link to the station dropped while this was on its way. The emergency window shows what the station is "
    "doing now.";
// This text and the emergency one are also recognised by their content in
// zevra_client_err_fate_unknown, so callers can tell an unknown outcome from a refusal.
const char *const TEXT_MAY_HAVE_REACHED =
    "The link to the station dropped while this was on its way, so it may or may not have reached the station. "
    "Check before doing it again.";
const char *const TEXT_DAMAGED_ANSWER =
    "The station's answer came damaged, so it may or may not have done this. Check before doing it again.";

// One command from its queueing to its end. req_id stays 0 while it waits and is set when it goes
// out; cb may be null, and then the command ends silently.
struct pending_cmd {
    std::string name;
    std::string args;
    zevra_client_cb cb = nullptr;
    void *user = nullptr;
    int64_t req_id = 0;
};

// A received text on its way from the reader thread to the tick. The text is heap memory owned by
// the entry: whoever removes the entry from rx must free it.
struct rx_msg {
    uint8_t type;
    char *text;
    bool frame = true;     // a frame must follow it
    bool damaged = false;  // not one whole JSON object (cut, followed by more, a zero byte in it)
};

// id 0 marks a free slot. The stream name is kept cut to 31 characters, and it is this kept name
// that slots are compared by.
struct sub_slot {
    uint32_t id = 0;
    char stream[32] = {};
    zevra_event_cb cb = nullptr;
    void *user = nullptr;
};

}  // namespace

// The whole link. The session facts and the subscription slots have no lock because on_proto_frame
// does not touch them; anything it comes to read needs a mutex or an atomic, as the flight, rx and
// pace have.
struct zevra_client {
    zevra_proto *proto = nullptr;
    int state = ZC_DISCONNECTED;

    uint32_t client_id = 0;
    char role[16] = {}, posture[16] = {}, account[25] = {}, position[32] = {};
    bool guest = false;
    char auth_code[40] = {}, auth_message[200] = {};
    bool lost_session = false;

    char host[64] = {}, client_name[32] = {}, password[64] = {};
    uint16_t port = 0;

    std::mutex rx_mu;
    std::deque<rx_msg> rx;

    std::mutex cmd_mu;
    std::deque<pending_cmd> queue;
    // Holds a command only while in_flight is true; the two are changed together under cmd_mu, and
    // whoever takes the command out must clear both.
    pending_cmd flight;
    bool in_flight = false;

    // first_unanswered_ms is the time of the first send since the last received text, not of the
    // latest send; it feeds the liveness decision.
    int64_t sent_ms = 0, transport_ms = 0, last_rx_ms = 0, last_keepalive_ms = 0, first_unanswered_ms = 0;

    // While resuming is true the queue is held back. need_transport asks resume_tick for a new
    // transport, probe_out says its test command is unanswered, and resumed stays set until
    // zevra_client_take_resumed reads it.
    bool resuming = false, probe_out = false, need_transport = false, resumed = false;
    int attempts = 0;
    int64_t resume_start_ms = 0, next_attempt_ms = 0;

    int64_t req_counter = 0;
    sub_slot subs[SUB_SLOTS];
    uint32_t next_sub_id = 1;
    int damaged_told = 0;  // damaged texts told on standard error so far (the first few)

    zevra_wake_cb wake = nullptr;
    // Atomic because zevra_client_set_pace stores it while the reader thread loads it for each
    // answer it weighs.
    std::atomic<double> pace{0};
    zevra_answer_memo *answers = nullptr;  // the reader's
    zevra_refusal_text_cb refusal_cb = nullptr;
    void *refusal_user = nullptr;
};

// ---- tables ------------------------------------------------------------------------------------

// Commands that may be sent again after a link loss; sorted by byte value for the binary search.
static const char *const k_repeatable[] = {
    "account_list", "chat_fetch", "cluster_status", "estimate_mail", "get_applet", "get_aprs_track",
    "get_audio_backends", "get_audio_devices", "get_audio_health", "get_audio_hw_levels", "get_audio_levels",
    "get_band_table", "get_beacons", "get_capture", "get_captures", "get_commands", "get_compose_claims",
    "get_config", "get_crypto_status", "get_diagnostics", "get_emergency_codes", "get_emergency_stations",
    "get_field_telemetry_status", "get_form_library", "get_friends", "get_fzevra_config", "get_inet_source_data",
    "get_keying_config", "get_links", "get_log", "get_mail", "get_mail_attachment", "get_mailserver_status",
    "get_map_objects", "get_map_pack", "get_markers", "get_message", "get_message_thread", "get_messages",
    "get_net", "get_note", "get_notes", "get_outbox", "get_outbox_item", "get_pois", "get_prerelease_notice",
    "get_protocol_stats", "get_qso_log", "get_radio_self_test", "get_recent_forms", "get_recent_stations",
    "get_relay_candidates", "get_relay_pending", "get_relay_policy", "get_relay_routes", "get_relays",
    "get_release_status", "get_rig", "get_rig_cat_profile", "get_rig_file", "get_rig_settings",
    "get_send_queue", "get_shared_form", "get_snr_history", "get_station_chat", "get_station_detail",
    "get_stations", "get_statistics", "get_status", "get_ui_layout", "help", "list_applets", "list_beacons",
    "list_friends", "list_inet_queries", "list_inet_sources", "list_mail", "list_map_objects", "list_map_packs",
    "list_overlay", "list_qsos", "list_rig_updates", "list_rigs", "list_serial_ports", "list_sessions",
    "list_shared_forms", "list_subscriptions", "mail_topics", "net_status", "subscribe", "unsubscribe",
};
// These are not in the repeatable list either, so after a link loss they are reported and not sent
// again.
static const char *const k_emergency[] = {"acknowledge_emergency", "cancel_emergency", "send_all_clear",
                                          "send_emergency"};

// The search relies on the table's byte order: a name inserted out of place could be missed, and
// its command would then be failed after a link loss instead of being sent again. An underscore
// sorts before the small letters, so get_mail_attachment stands before get_mailserver_status.
bool zevra_cmd_safe_to_repeat(const char *name) {
    if (!name) return false;
    return std::binary_search(std::begin(k_repeatable), std::end(k_repeatable), name,
                              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
}

bool zevra_cmd_is_emergency(const char *name) {
    if (!name) return false;
    for (const char *e : k_emergency)
        if (std::strcmp(e, name) == 0) return true;
    return false;
}

const char *const *zevra_cmd_repeatable_list(size_t *count) {
    if (count) *count = sizeof k_repeatable / sizeof k_repeatable[0];
    return k_repeatable;
}

const char *zevra_default_password() { return env_default_password(); }

const char ZEVRA_CLIENT_SIGNED_OUT[] = "disconnected";

bool zevra_client_err_is_sign_out(const char *err) {
    return err && std::strcmp(err, ZEVRA_CLIENT_SIGNED_OUT) == 0;
}

// True for ends that leave open whether the daemon carried the command out: no answer in time, a
// sign-out, or a dropped link. Texts are compared by content, so a caller may pass a copy.
bool zevra_client_err_fate_unknown(const char *err) {
    return err &&
           (std::strcmp(err, "timeout") == 0 || zevra_client_err_is_sign_out(err) ||
            std::strcmp(err, TEXT_MAY_HAVE_REACHED) == 0 || std::strcmp(err, TEXT_EMERGENCY_DROPPED) == 0);
}

void zevra_client_set_clock(int64_t (*clock)()) { zevra_link_set_clock(clock); }

static int64_t now_ms() { return zevra_link_now_ms(); }

// ---- decisions ---------------------------------------------------------------------------------

int zevra_liveness_decide(int64_t now, int64_t last_rx, int64_t last_keepalive, int64_t first_unanswered,
                          bool in_flight, bool stream) {
    const int64_t silence_limit = stream ? STREAM_SILENCE_LIMIT_MS : SILENCE_LIMIT_MS;
    const int64_t answer_limit = stream ? STREAM_ANSWER_LIMIT_MS : ANSWER_LIMIT_MS;
    const int64_t silence = now - last_rx;
    // A keepalive is pointless while a command is in flight, as that command's answer proves the
    // same. On a stream transport a second one also waits until something has arrived since the
    // first.
    const bool keepalive_due_base = !in_flight && now - last_keepalive > KEEPALIVE_IDLE_MS &&
                                    !(stream && last_keepalive > last_rx);
    // Within the silence limit the link cannot be dead. With 5000 ms of silence, the last
    // keepalive as old and nothing in flight, a keepalive is due.
    if (silence <= silence_limit) return keepalive_due_base && silence > KEEPALIVE_IDLE_MS ? ZL_KEEPALIVE : ZL_NOTHING;
    // Silence alone proves nothing if nothing was asked, so death needs a question newer than the
    // last text and older than the answer limit. Example without a stream: last_rx 0, last
    // keepalive 9002, now 14003: silence is over 12000 and 5001 ms have passed since asking, so
    // the link is dead.
    const int64_t asked = std::max(last_keepalive, first_unanswered);
    if (asked > last_rx && now - asked > answer_limit) return ZL_DEAD;
    return keepalive_due_base ? ZL_KEEPALIVE : ZL_NOTHING;
}

int64_t zevra_resume_delay_ms(int attempt, uint32_t seed) {
    if (attempt < 1) attempt = 1;
    // From the fourth attempt on the wait is 3000 to 5000 ms, whatever the attempt number; this
    // also keeps the shift below small.
    if (attempt >= 4) return 3000 + seed % 2001;
    // The base doubles, 500, 1000, 2000 ms, and the seed spreads the wait a quarter to either
    // side: attempt 2 gives 750 + seed % 501, so 750 to 1250 ms.
    const int64_t base = 500LL << (attempt - 1);
    return base - base / 4 + seed % (base / 2 + 1);
}

// ---- receiving (reader thread) -----------------------------------------------------------------

// Audio level events wake the UI only on a visible change: their text less the counters and
// peaks, and the two levels within 2 dB.
struct level_memo {
    std::string sig;
    // Far below the -120 used for a missing level, so the first event counts as a change.
    double rx = -999, tx = -999;
};
// The memo for level events is one for the whole process, hence its own mutex; the memo for level
// answers belongs to each client's zevra_answer_memo.
static std::mutex g_level_mu;
static level_memo g_level_events;

// Copies the text without the members that change all the time, so that two signatures differ only
// for other reasons. A skipped member goes from its key to the next comma or closing brace, which
// itself stays.
static std::string level_signature(const char *text) {
    static const char *const skip[] = {"\"req_id\"", "\"rx_seq\"", "\"tx_seq\"", "\"tx_burst_seq\"", "\"rx_peak_dbfs\"",
                                       "\"tx_peak_dbfs\"", "\"tx_burst_peak_dbfs\"", "\"tx_burst_rms_dbfs\"",
                                       "\"tx_left_ms\""};
    std::string sig;
    const char *p = text;
    while (*p && sig.size() < 4094) {
        bool skipped = false;
        if (*p == '"') {
            for (const char *s : skip) {
                const size_t n = std::strlen(s);
                if (std::strncmp(p, s, n) == 0) {
                    p += n;
                    while (*p && *p != ',' && *p != '}') p++;
                    skipped = true;
                    break;
                }
            }
        }
        if (skipped) continue;
        // The remaining rms levels lose their value but keep a trace of their key:
        // "rx_rms_dbfs":-40.2 becomes "rx_ in the signature. Their values are compared apart, with
        // a tolerance, in level_changed.
        if (std::strncmp(p, "_rms_dbfs\"", 10) == 0) {
            sig += '_';
            p += 10;
            if (*p == ':') p++;
            while (*p && *p != ',' && *p != '}') p++;
            continue;
        }
        sig += *p++;
    }
    return sig;
}

// The number after the key; a text without the key counts as -120 dB.
static double level_of(const char *text, const char *key) {
    const char *at = std::strstr(text, key);
    return at ? std::strtod(at + std::strlen(key), nullptr) : -120.0;
}

static bool level_changed(level_memo *m, const char *text) {
    const std::string sig = level_signature(text);
    const double rx = level_of(text, "\"rx_rms_dbfs\":"), tx = level_of(text, "\"tx_rms_dbfs\":");
    // Compared with the last event that counted as a change, not with the last one seen, so a slow
    // drift still shows: after -40, -41 changes nothing and leaves the memo alone, and -42 is 2 dB
    // away and counts.
    const bool changed = sig != m->sig || std::fabs(rx - m->rx) >= 2.0 || std::fabs(tx - m->tx) >= 2.0;
    if (changed) {
        m->sig = sig;
        m->rx = rx;
        m->tx = tx;
    }
    return changed;
}

static bool level_event_wakes(const char *text) {
    std::lock_guard<std::mutex> lock(g_level_mu);
    return level_changed(&g_level_events, text);
}

// ---- answers that change nothing ---------------------------------------------------------------

struct zevra_answer_memo {
    std::unordered_map<std::string, uint64_t> last;  // reading command -> its last answer's hash
    level_memo levels;
};

zevra_answer_memo *zevra_answer_memo_create() { return new (std::nothrow) zevra_answer_memo; }
void zevra_answer_memo_destroy(zevra_answer_memo *m) { delete m; }

// The station's status carries the station's time, new in every answer. The client shows that
// time in whole seconds, run on from the last answer, so a status that differs from the last in its
// time alone needs no frame of its own while one comes within the second anyway: that frame shows
// the time as this one would.
constexpr const char *STATUS_TIME = "\"station_time_ms\"";

// FNV-1a over the answer less its request number, which differs every time, and, with quiet set,
// less the station's time.
static uint64_t answer_hash(const char *text, bool quiet) {
    uint64_t h = 1469598103934665603ull;
    // Either pointer may be null when the member is absent; p is not null inside the loop, so a
    // null one simply does not match.
    const char *skip[2] = {std::strstr(text, "\"req_id\""), quiet ? std::strstr(text, STATUS_TIME) : nullptr};
    for (const char *p = text; *p; p++) {
        // Jumps over key and value up to the comma or brace, which is hashed as usual. A text that
        // ends inside the member ends the hash too.
        if (p == skip[0] || p == skip[1]) {
            while (*p && *p != ',' && *p != '}') p++;
            if (!*p) break;
        }
        h = (h ^ uint8_t(*p)) * 1099511628211ull;
    }
    return h;
}

bool zevra_answer_needs_frame(zevra_answer_memo *m, const char *command, const char *answer, double pace) {
    // Without a memo, as when memory was short at its creation, nothing can be called old news, so
    // the answer gets its frame.
    if (!m || !command || !answer) return true;
    // Only a reading command's answer can be the same news twice; a change always needs its frame.
    const bool reading = zevra_cmd_safe_to_repeat(command) || std::strncmp(command, "get_", 4) == 0 ||
                         std::strncmp(command, "list_", 5) == 0 || std::strcmp(command, "rig_status") == 0;
    if (!reading) return true;
    const bool quiet = std::strcmp(command, "get_status") == 0;
    bool changed;
    if (std::strcmp(command, "get_audio_levels") == 0) {
        changed = level_changed(&m->levels, answer);
    } else {
        const uint64_t h = answer_hash(answer, quiet);
        uint64_t *slot = nullptr;
        try {
            // A command seen for the first time gets a slot holding 0, which its first hash
            // practically always differs from.
            slot = &m->last[command];
        } catch (...) {
            return true;
        }
        changed = *slot != h;
        *slot = h;
    }
    // An unchanged answer still gets a frame when the UI draws slowly. At 2 frames a second an
    // unchanged get_rig answer needs one, as 2 is below 4, but an unchanged get_status does not,
    // as 2 is not below 1.
    return changed || pace < (quiet ? 1.0 : 4.0);
}

static void on_proto_frame(zevra_proto_frame *f, void *user) {
    zevra_client *c = static_cast<zevra_client *>(user);
    // Type 2 is an answer and type 3 an event; a whole text of type 1 reaches no handler in the
    // tick and merely counts as a sign of life. The frame's data belongs to this function, so a
    // type outside the range is freed here.
    if (f->type < 1 || f->type > 3) {
        std::free(f->data);
        return;
    }
    const char *text = f->data;
    // Checked here, beside the frames: a text of nothing but brackets costs one pass.
    const bool damaged = std::strlen(text) != f->len || text[0] != '{' ||
                         !json_text_whole(text, text + f->len, JSON_DEPTH_MAX);
    // Spectrum and audio texts are put in rx like the others but wake nobody; they are handled at
    // the next tick that comes for another reason.
    bool wake = c->wake != nullptr && !std::strstr(text, "\"spectrum\"") && !std::strstr(text, "\"audio_rx\"") &&
                !std::strstr(text, "\"audio_tx\"");
    const bool level = std::strstr(text, "\"stream\":\"audio_levels\"") != nullptr;
    if (wake && level) wake = level_event_wakes(text);
    // An answer the UI has already shown needs no frame, but the UI is woken all the same to let
    // the next queued command go.
    bool frame = wake;
    if (wake && f->type == 2 && !damaged) {
        std::string command;
        {
            // The UI thread changes the flight under this mutex. The name is copied out so that
            // the comparison of the answer runs without the lock.
            std::lock_guard<std::mutex> lock(c->cmd_mu);
            const int64_t rid = json_get_int64(text, "req_id", -1);
            // An answer that matches no command in flight leaves command empty, and it then keeps
            // frame equal to wake.
            if (c->in_flight && (rid < 0 || rid == c->flight.req_id)) command = c->flight.name;
        }
        if (!command.empty())
            frame = zevra_answer_needs_frame(c->answers, command.c_str(), text, c->pace.load());
    }
    {
        std::lock_guard<std::mutex> lock(c->rx_mu);
        // Makes room by giving up the oldest text, freed here because the tick will not see it any
        // more.
        if (c->rx.size() >= RING_CAP) {
            std::free(c->rx.front().text);
            c->rx.pop_front();
        }
        try {
            c->rx.push_back(rx_msg{.type = f->type, .text = f->data, .frame = frame, .damaged = damaged});
        } catch (...) {
            std::free(f->data);
        }
    }
    // Called after the text is in rx and the mutex is free, so a thread it wakes can find the text
    // at once.
    if (wake) c->wake();
}

// ---- texts -------------------------------------------------------------------------------------

static std::string escaped(const char *s) {
    std::string out;
    char *e = json_escape_string(s ? s : "");
    if (e) out = e;
    std::free(e);
    return out;
}

static std::string command_text(const zevra_client *c, const pending_cmd &cmd) {
    std::string t = "{\"command\":\"" + escaped(cmd.name.c_str()) + "\",\"client_id\":" + std::to_string(c->client_id) +
                    ",\"req_id\":" + std::to_string(cmd.req_id);
    const std::string &a = cmd.args;
    if (a.empty()) return t + "}";
    // The opening brace of the arguments is cut off and their closing brace ends the whole text,
    // so the arguments must bring it. With args {"id":5}, client 7 and request 3, name get_note
    // gives {"command":"get_note","client_id":7,"req_id":3,"id":5}. Args of {} add nothing.
    const size_t from = a[0] == '{' ? 1 : 0;
    const std::string rest = a.substr(from);
    if (rest == "}") return t + "}";
    return t + "," + rest;
}

// ---- failing commands --------------------------------------------------------------------------

static std::vector<pending_cmd> take_all_pending(zevra_client *c) {
    std::vector<pending_cmd> taken;
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    try {
        // Reserved in full before anything is moved, so the push_backs below cannot run out of
        // memory halfway and lose commands.
        taken.reserve(c->queue.size() + 1);
    } catch (...) {
        c->queue.clear();
        c->in_flight = false;
        return taken;  // commands freed without callbacks
    }
    for (pending_cmd &p : c->queue) taken.push_back(std::move(p));
    c->queue.clear();
    if (c->in_flight) taken.push_back(std::move(c->flight));
    c->in_flight = false;
    c->flight = pending_cmd{};
    return taken;
}

// Works on commands already taken out of the client, with no lock held: what a callback queues
// goes into the live queue and is not ended by this loop.
static void finish_taken(std::vector<pending_cmd> &taken, const char *err) {
    for (pending_cmd &p : taken)
        if (p.cb) p.cb(nullptr, err, p.user);
    taken.clear();
}

static bool take_flight(zevra_client *c, pending_cmd *out) {
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    if (!c->in_flight) return false;
    *out = std::move(c->flight);
    // Moving leaves the callback and user pointers in place, so the record is reset to keep them
    // from being used twice.
    c->flight = pending_cmd{};
    c->in_flight = false;
    return true;
}

// ---- sending -----------------------------------------------------------------------------------

static int send_flight_locked(zevra_client *c) {
    // The caller holds cmd_mu and has filled flight, including its req_id.
    const int64_t now = now_ms();
    c->sent_ms = now;
    // Set only if something has arrived since it was last set; otherwise the earlier time stands,
    // so that further sends do not hide how long the daemon has been silent.
    if (c->first_unanswered_ms <= c->last_rx_ms) c->first_unanswered_ms = now;
    if (!c->proto) return -1;
    return zevra_proto_send_cmd(c->proto, command_text(c, c->flight).c_str());
}

// Puts the command in the queue; the tick sends it when nothing is in flight and no resume is
// running. 0 means that the link has taken it over. After -1 the callback will not run, so the
// caller still has to dispose of its user record.
int zevra_client_call(zevra_client *c, const char *name, const char *args_json, zevra_client_cb cb, void *user) {
    if (!c || !name) return -1;
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    if (c->queue.size() >= RING_CAP) {
        std::fprintf(stderr, "[zevra] command queue full (%d): refused '%s'\n", static_cast<int>(RING_CAP), name);
        return -1;
    }
    try {
        c->queue.push_back(pending_cmd{.name = name, .args = args_json ? args_json : "", .cb = cb, .user = user});
    } catch (...) {
        return -1;
    }
    return 0;
}

// ---- subscriptions -----------------------------------------------------------------------------

static void sub_resp_cb(const char *, const char *err, void *) {
    // A sign-out is not worth a message: the slot stays filled, and resubscribe asks for the
    // stream again after the next sign-in.
    if (err && !zevra_client_err_is_sign_out(err))
        std::fprintf(stderr, "[zevra] subscribe failed: %s\n", err);
}

// Tells whether another slot holds the stream; except leaves out one slot, and -1 leaves out none.
static bool stream_used_elsewhere(const zevra_client *c, const char *stream, int except) {
    for (int i = 0; i < SUB_SLOTS; i++)
        if (i != except && c->subs[i].id && std::strcmp(c->subs[i].stream, stream) == 0) return true;
    return false;
}

static std::string stream_args(const char *stream) { return "{\"stream\":\"" + escaped(stream) + "\"}"; }

uint32_t zevra_client_subscribe(zevra_client *c, const char *stream, zevra_event_cb cb, void *user) {
    if (!c || !stream || !stream[0] || !cb) return 0;
    for (int i = 0; i < SUB_SLOTS; i++) {
        sub_slot &s = c->subs[i];
        if (s.id) continue;
        s.id = c->next_sub_id++;
        text_copy(s.stream, sizeof s.stream, stream);
        s.cb = cb;
        s.user = user;
        // The daemon is asked once per stream, however many slots share it; dispatch_event spreads
        // each event over the slots.
        if (!stream_used_elsewhere(c, s.stream, i))
            zevra_client_call(c, "subscribe", stream_args(s.stream).c_str(), sub_resp_cb, nullptr);
        return s.id;
    }
    return 0;
}

void zevra_client_unsubscribe(zevra_client *c, uint32_t id) {
    if (!c || id == 0) return;
    for (int i = 0; i < SUB_SLOTS; i++) {
        sub_slot &s = c->subs[i];
        if (s.id != id) continue;
        char stream[32];
        // The name is copied before the slot is cleared, since the unsubscribe command still needs
        // it.
        text_copy(stream, sizeof stream, s.stream);
        s = sub_slot{};
        // The slot is already empty, so every slot may be searched. With two holders of a stream,
        // the first to leave sends nothing and the second sends the unsubscribe.
        if (!stream_used_elsewhere(c, stream, -1))
            zevra_client_call(c, "unsubscribe", stream_args(stream).c_str(), nullptr, nullptr);
        return;
    }
}

bool zevra_client_is_subscribed(zevra_client *c, const char *stream) {
    return c && stream && stream_used_elsewhere(c, stream, -1);
}

// Asks again for every distinct subscribed stream, in slot order, after a sign-in.
static void resubscribe(zevra_client *c) {
    for (int i = 0; i < SUB_SLOTS; i++) {
        const sub_slot &s = c->subs[i];
        if (!s.id) continue;
        bool earlier = false;
        // With slots holding A, B, A, the third finds the first and is passed over, so two
        // commands go out.
        for (int j = 0; j < i && !earlier; j++)
            earlier = c->subs[j].id && std::strcmp(c->subs[j].stream, s.stream) == 0;
        if (!earlier) zevra_client_call(c, "subscribe", stream_args(s.stream).c_str(), sub_resp_cb, nullptr);
    }
}

// ---- answers and events ------------------------------------------------------------------------

static void copy_member(const char *json, const char *key, char *out, size_t cap) {
    // A missing member empties the field, so no value from an earlier session stays behind.
    char *v = json_get_string(json, key);
    text_copy(out, cap, v ? v : "");
    std::free(v);
}

// Refusal codes that end the session itself, not just the command that met them.
static bool is_lost_session_code(const char *code) {
    return std::strcmp(code, "account_revoked") == 0 || std::strcmp(code, "accounts_required") == 0 ||
           std::strcmp(code, "unauthorized") == 0;
}

static void dispatch_response(zevra_client *c, const char *text) {
    pending_cmd cmd;
    {
        std::lock_guard<std::mutex> lock(c->cmd_mu);
        if (!c->in_flight) return;
        const int64_t rid = json_get_int64(text, "req_id", -1);
        // An answer that comes after its command timed out must not end the next one: with request
        // 13 in flight, an answer to 12 is dropped. One without a req_id is taken for the flight.
        if (rid >= 0 && c->flight.req_id > 0 && rid != c->flight.req_id) return;  // a stale answer
        // The flight is emptied before any callback runs, so a command ends once and a callback
        // sees no command in flight.
        cmd = std::move(c->flight);
        c->flight = pending_cmd{};
        c->in_flight = false;
    }
    char *type = json_get_string(text, "type");
    const bool refused = type && std::strcmp(type, "error") == 0;
    std::free(type);
    const bool is_auth = cmd.name == "auth";
    if (!refused) {
        if (is_auth) {
            const int64_t id = json_get_int64(text, "client_id", 0);
            // A sign-in counts as successful only with a positive client_id, because later
            // commands carry it; otherwise it ends as failed.
            if (id > 0) {
                c->client_id = static_cast<uint32_t>(id);
                c->state = ZC_CONNECTED;
                resubscribe(c);
                c->auth_code[0] = c->auth_message[0] = 0;
                c->lost_session = false;
                copy_member(text, "role", c->role, sizeof c->role);
                copy_member(text, "posture", c->posture, sizeof c->posture);
                copy_member(text, "account", c->account, sizeof c->account);
                copy_member(text, "position", c->position, sizeof c->position);
                c->guest = json_get_bool(text, "guest", 0) != 0;
            } else {
                c->state = ZC_AUTH_FAILED;
            }
        }
        if (cmd.cb) cmd.cb(text, nullptr, cmd.user);
        return;
    }
    char *err_raw = json_get_string(text, "error");
    std::string err = err_raw ? err_raw : "(no error message)";
    std::free(err_raw);
    char code[40];
    copy_member(text, "code", code, sizeof code);
    if (is_auth) {
        c->state = ZC_AUTH_FAILED;
        text_copy(c->auth_code, sizeof c->auth_code, code);
        text_copy(c->auth_message, sizeof c->auth_message, err.c_str());
        c->lost_session = false;
        // Unlike copy_member alone, this keeps the posture already held when the refusal names
        // none.
        if (json_field_kind(text, "posture") != JSON_KIND_ABSENT) copy_member(text, "posture", c->posture, sizeof c->posture);
    } else if (c->state == ZC_CONNECTED && is_lost_session_code(code)) {
        text_copy(c->auth_code, sizeof c->auth_code, code);
        text_copy(c->auth_message, sizeof c->auth_message, err.c_str());
        c->lost_session = true;
        // State and client_id change before any callback is called, so handlers of the failed
        // commands already see the session as gone.
        c->state = ZC_AUTH_FAILED;
        c->client_id = 0;
        char why[192];
        std::snprintf(why, sizeof why, "%s: %s", code, err.c_str());
        // Commands still queued would carry the dead session, so they fail at once with the code
        // and text. The refused command itself is not among them; it ends at the bottom with its
        // own error.
        std::vector<pending_cmd> rest;
        {
            std::lock_guard<std::mutex> lock(c->cmd_mu);
            for (pending_cmd &p : c->queue) rest.push_back(std::move(p));
            c->queue.clear();
        }
        finish_taken(rest, why);
    }
    if (c->refusal_cb) {
        char buf[320] = {};
        // The hook may put its own words in place of the daemon's for the callback. auth_message
        // was filled above and keeps the daemon's text.
        if (c->refusal_cb(text, err.c_str(), buf, sizeof buf, c->refusal_user)) {
            std::fprintf(stderr, "[client] %s refused: %s\n", cmd.name.c_str(), err.c_str());
            err = buf;
        }
    }
    if (cmd.cb) cmd.cb(text, err.c_str(), cmd.user);
}

static void dispatch_event(zevra_client *c, const char *text) {
    char *stream = json_get_string(text, "stream");
    if (!stream) return;
    for (int i = 0; i < SUB_SLOTS; i++) {
        const sub_slot s = c->subs[i];  // a handler may unsubscribe
        if (s.id && std::strncmp(s.stream, stream, 32) == 0) s.cb(stream, text, s.user);
    }
    std::free(stream);
}

// A damaged text: an event is dropped; an answer ends the command it answers (the one in flight,
// when its req_id cannot be read) with an error, so no caller waits on what it cannot read.
static void dispatch_damaged(zevra_client *c, uint8_t type, const char *text) {
    // The count is kept per client and stops the messages after eight, so a bad link cannot flood
    // standard error.
    if (c->damaged_told < 8) {
        c->damaged_told++;
        std::fprintf(stderr,
                     "[zevra] the station sent a damaged %s (not one whole JSON object); it is dropped\n",
                     type == 2 ? "answer" : "event");
    }
    if (type != 2) return;
    pending_cmd cmd;
    {
        std::lock_guard<std::mutex> lock(c->cmd_mu);
        if (!c->in_flight) return;
        const int64_t rid = json_get_int64(text, "req_id", -1);
        // A readable number that belongs to another request leaves the flight alone, as for whole
        // answers.
        if (rid >= 0 && c->flight.req_id > 0 && rid != c->flight.req_id) return;
        cmd = std::move(c->flight);
        c->flight = pending_cmd{};
        c->in_flight = false;
    }
    if (cmd.name == "auth") c->state = ZC_TIMED_OUT;  // tried again as an unanswered sign-in is
    if (cmd.cb) cmd.cb(nullptr, TEXT_DAMAGED_ANSWER, cmd.user);
}

// ---- resume ------------------------------------------------------------------------------------

static void resume_probe_cb(const char *, const char *err, void *user);

// Starts a resume and settles the command in flight: a repeatable one goes back in the queue, any
// other is reported as of unknown fate, since sending it twice could do it twice. Queued commands
// stay where they are. The tick calls resume_tick right afterwards.
static void begin_resume(zevra_client *c) {
    const int64_t now = now_ms();
    c->resuming = true;
    c->need_transport = true;
    c->probe_out = false;
    c->attempts = 0;
    c->resume_start_ms = now;
    // Due at once, so the first new transport is tried in the same tick, without a delay.
    c->next_attempt_ms = now;
    pending_cmd cmd;
    if (take_flight(c, &cmd)) {
        const bool repeat = zevra_cmd_safe_to_repeat(cmd.name.c_str());
        // A get_config without a callback is a keepalive; it is let go, as the probe now does its
        // work.
        if (repeat && (cmd.cb || cmd.name != "get_config")) {
            bool put_back = false;
            {
                std::lock_guard<std::mutex> lock(c->cmd_mu);
                if (c->queue.size() < RING_CAP) {
                    cmd.req_id = 0;
                    // Put at the front so that it goes out before the commands queued after it,
                    // under a new request number.
                    c->queue.push_front(cmd);
                    put_back = true;
                }
            }
            // The queue filled up meanwhile; the command is ended with an error so that its caller
            // is not left waiting.
            if (!put_back && cmd.cb) cmd.cb(nullptr, TEXT_TOO_MUCH_WAITING, cmd.user);
        } else if (!repeat && cmd.cb) {
            cmd.cb(nullptr, zevra_cmd_is_emergency(cmd.name.c_str()) ? TEXT_EMERGENCY_DROPPED : TEXT_MAY_HAVE_REACHED,
                   cmd.user);
        }
    }
    std::fprintf(stderr, "[zevra] link to the station dropped; resuming the session\n");
}

// Fills the flight directly, past the queue, because the tick sends nothing from the queue while
// resuming. The probe carries the old client_id, so a good answer shows that the daemon still
// knows the session.
static void send_probe(zevra_client *c) {
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    c->flight = pending_cmd{.name = "get_status", .args = "", .cb = resume_probe_cb, .user = c, .req_id = ++c->req_counter};
    c->in_flight = true;
    c->probe_out = true;
    send_flight_locked(c);
}

static void resume_tick(zevra_client *c) {
    // Something else ended the session, for instance a refusal of the probe, and there is nothing
    // left to resume.
    if (c->state != ZC_CONNECTED) {
        c->resuming = false;
        return;
    }
    const int64_t now = now_ms();
    if (now - c->resume_start_ms > RESUME_GIVE_UP_MS) {
        std::fprintf(stderr, "[zevra] the link stayed down; signing in again\n");
        c->resuming = false;
        c->probe_out = false;
        // Everything is taken out and the state set before the callbacks run, so they see a link
        // that has timed out and may queue anew.
        std::vector<pending_cmd> all = take_all_pending(c);
        c->state = ZC_TIMED_OUT;
        c->client_id = 0;
        finish_taken(all, "timeout");
        return;
    }
    if (zevra_proto_peer_dead(c->proto)) c->need_transport = true;
    if (c->need_transport) {
        // Spaces the attempts: until the time is reached the old transport is left as it is and
        // nothing is sent.
        if (now < c->next_attempt_ms) return;
        if (c->probe_out) {
            pending_cmd dropped;  // the unanswered probe goes without callback
            take_flight(c, &dropped);
            c->probe_out = false;
        }
        zevra_proto_destroy(c->proto);
        c->proto = zevra_proto_create(c->host, c->port, on_proto_frame, c);
        c->attempts++;
        // Set before the outcome is known, so a transport that cannot be created or soon dies is
        // followed by a wait too. The seed varies with the session and the time.
        c->next_attempt_ms = now + zevra_resume_delay_ms(c->attempts, c->client_id ^ static_cast<uint32_t>(now));
        // The silence of the old transport must not count against the new one.
        c->last_keepalive_ms = c->transport_ms = c->last_rx_ms = now;
        c->probe_out = false;
        c->need_transport = false;
        if (!c->proto) {
            c->need_transport = true;
            return;
        }
    }
    if (!c->in_flight && !c->probe_out) send_probe(c);
}

static void resume_probe_cb(const char *, const char *err, void *user) {
    zevra_client *c = static_cast<zevra_client *>(user);
    c->probe_out = false;
    // A late end of the probe, after the resume is over, changes nothing more.
    if (!c->resuming) return;
    if (!err) {
        c->resuming = false;
        c->resumed = true;
        c->last_rx_ms = c->last_keepalive_ms = now_ms();
        std::fprintf(stderr, "[zevra] session resumed after %d new transport(s)\n", c->attempts);
        return;
    }
    // A timeout or another error leaves the session standing, so a new transport is tried. If the
    // refusal cost the session, dispatch_response has already changed the state, and the resume
    // ends.
    if (c->state == ZC_CONNECTED)
        c->need_transport = true;
    else
        c->resuming = false;
}

// ---- the tick ----------------------------------------------------------------------------------

void zevra_client_tick(zevra_client *c) {
    // The step order matters: texts are read before anything is timed out, so an answer that
    // waited in rx during a slow frame still counts, and liveness is judged before a new command
    // is sent.
    if (!c) return;
    // 1. Everything received, in order.
    for (;;) {
        rx_msg m;
        {
            std::lock_guard<std::mutex> lock(c->rx_mu);
            if (c->rx.empty()) break;
            m = c->rx.front();
            // Taken out before it is handled, with the mutex released, so the reader thread can go
            // on adding while the handlers run.
            c->rx.pop_front();
        }
        // The time of handling, not of arrival; a damaged text counts as well, as it shows that
        // the peer is there.
        c->last_rx_ms = now_ms();
        if (m.damaged)
            dispatch_damaged(c, m.type, m.text);
        else if (m.type == 2)
            dispatch_response(c, m.text);
        else if (m.type == 3)
            dispatch_event(c, m.text);
        std::free(m.text);
    }
    // 2. The command in flight timed out, or sign-in met a dead peer.
    const bool stream = zevra_proto_stream(c->proto);
    {
        pending_cmd cmd;
        bool expired = false;
        {
            std::lock_guard<std::mutex> lock(c->cmd_mu);
            if (c->in_flight) {
                const bool late = now_ms() - c->sent_ms > (stream ? STREAM_ANSWER_LIMIT_MS : ANSWER_LIMIT_MS);
                // Liveness below runs only when signed in, so a dead peer during sign-in is caught
                // here without waiting for the answer limit.
                const bool auth_dead = c->flight.name == "auth" && zevra_proto_peer_dead(c->proto);
                if (late || auth_dead) {
                    cmd = std::move(c->flight);
                    c->flight = pending_cmd{};
                    c->in_flight = false;
                    expired = true;
                }
            }
        }
        if (expired) {
            // Set before the callback and also read by the reconnect controller, for which a
            // timed-out sign-in is an attempt that ended.
            if (cmd.name == "auth") c->state = ZC_TIMED_OUT;
            if (cmd.cb) cmd.cb(nullptr, "timeout", cmd.user);
        }
    }
    // 3. Liveness while signed in.
    if (c->state == ZC_CONNECTED) {
        if (!c->resuming) {
            const int64_t now = now_ms();
            int d = zevra_proto_peer_dead(c->proto)
                        ? ZL_DEAD
                        : zevra_liveness_decide(now, c->last_rx_ms, c->last_keepalive_ms, c->first_unanswered_ms,
                                                c->in_flight, stream);
            if (d == ZL_KEEPALIVE) {
                c->last_keepalive_ms = now;
                // Any answer to it renews last_rx_ms, so no callback is needed. It is queued here
                // and can go out in step 4 of this tick.
                zevra_client_call(c, "get_config", nullptr, nullptr, nullptr);
            } else if (d == ZL_DEAD) {
                begin_resume(c);
            }
        }
        // Reached in the same tick in which begin_resume was called, so the first attempt is not
        // put off to the next frame.
        if (c->resuming) resume_tick(c);
    }
    // 4. The next command goes out.
    if (!c->resuming) {
        std::lock_guard<std::mutex> lock(c->cmd_mu);
        if (!c->in_flight && !c->queue.empty()) {
            c->flight = std::move(c->queue.front());
            c->queue.pop_front();
            // The number is given at sending, so a command put back by a resume gets a fresh one
            // and an answer to its first sending is recognised as stale.
            c->flight.req_id = ++c->req_counter;
            c->in_flight = true;
            if (c->proto) {
                send_flight_locked(c);
            }
        }
    }
}

// ---- sign-in and sign-out ----------------------------------------------------------------------

void zevra_client_disconnect(zevra_client *c) {
    if (!c) return;
    // The logout is sent on the spot, without a request number or a place in the flight; no answer
    // is waited for.
    if (c->state == ZC_CONNECTED && c->client_id && c->proto) {
        const std::string bye = "{\"command\":\"logout\",\"client_id\":" + std::to_string(c->client_id) + "}";
        zevra_proto_send_cmd(c->proto, bye.c_str());
    }
    // The transport goes first, because its reader would otherwise keep adding to rx while that is
    // emptied.
    zevra_proto_destroy(c->proto);
    c->proto = nullptr;
    std::vector<pending_cmd> all = take_all_pending(c);
    {
        std::lock_guard<std::mutex> lock(c->rx_mu);
        for (rx_msg &m : c->rx) std::free(m.text);
        c->rx.clear();
    }
    c->state = ZC_DISCONNECTED;
    c->client_id = 0;
    c->resuming = c->probe_out = c->need_transport = false;
    // Last of all, so the callbacks find the link fully closed. Subscription slots are kept and
    // are asked for again after the next sign-in.
    finish_taken(all, ZEVRA_CLIENT_SIGNED_OUT);
}

int zevra_client_connect(zevra_client *c, const char *host, uint16_t port, const char *password,
                         const char *client_name) {
    if (!c) return -1;
    zevra_client_disconnect(c);
    // A new link: every answer is news again (the reader is stopped here).
    zevra_answer_memo_destroy(c->answers);
    c->answers = zevra_answer_memo_create();
    text_copy(c->host, sizeof c->host, host && host[0] ? host : "127.0.0.1");
    c->port = port ? port : 8488;
    text_copy(c->password, sizeof c->password, password && password[0] ? password : zevra_default_password());
    text_copy(c->client_name, sizeof c->client_name, client_name && client_name[0] ? client_name : "zevra-client");
    c->proto = zevra_proto_create(c->host, c->port, on_proto_frame, c);
    if (!c->proto) {
        c->state = ZC_DISCONNECTED;
        return -1;
    }
    const int64_t now = now_ms();
    c->state = ZC_AUTHENTICATING;
    c->client_id = 0;
    c->guest = false;
    c->account[0] = c->posture[0] = c->position[0] = c->auth_code[0] = c->auth_message[0] = 0;
    c->lost_session = false;
    c->resuming = c->probe_out = c->need_transport = c->resumed = false;
    c->last_rx_ms = c->last_keepalive_ms = now;
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    const int64_t rid = ++c->req_counter;
    std::string text = "{\"command\":\"auth\",\"req_id\":" + std::to_string(rid) + ",\"password\":\"" +
                       escaped(c->password) + "\",\"client_name\":\"" + escaped(c->client_name) + "\"}";
    if (text.size() > 511) text.resize(511);
    if (c->in_flight || !c->queue.empty()) return -1;
    // The sign-in goes straight into the flight, ahead of any queue. Its record has no arguments,
    // so the password is not kept there, and its name is what dispatch_response and the tick
    // recognise it by.
    c->flight = pending_cmd{.name = "auth", .args = "", .cb = nullptr, .user = nullptr, .req_id = rid};
    c->in_flight = true;
    // Set by hand because send_flight_locked is not used here; the tick measures the answer limit
    // from it.
    c->sent_ms = c->transport_ms = now;
    const int rc = zevra_proto_send_cmd(c->proto, text.c_str());
    std::fill(text.begin(), text.end(), '\0');  // the password does not linger in freed memory
    return rc;
}

// ---- life and getters --------------------------------------------------------------------------

zevra_client *zevra_client_create() { return new (std::nothrow) zevra_client; }

void zevra_client_destroy(zevra_client *c) {
    if (!c) return;
    zevra_client_disconnect(c);
    // A callback run by the sign-out may queue a follow-up command: it ends the same way, so that
    // every queued command still gets its one callback and its user record back.
    for (int round = 0; round < 8; round++) {
        // Limited to eight rounds, so that callbacks which queue a new command each time cannot
        // keep the client from being destroyed.
        std::vector<pending_cmd> more = take_all_pending(c);
        if (more.empty()) break;
        finish_taken(more, ZEVRA_CLIENT_SIGNED_OUT);
    }
    // Cleared before the memory is given back, once the sign-out no longer needs the record.
    std::memset(c->password, 0, sizeof c->password);
    zevra_answer_memo_destroy(c->answers);
    delete c;
}

int zevra_client_state(const zevra_client *c) { return c ? c->state : ZC_DISCONNECTED; }
uint32_t zevra_client_session_id(const zevra_client *c) { return c ? c->client_id : 0; }
const char *zevra_client_role(const zevra_client *c) { return c ? c->role : ""; }
const char *zevra_client_posture(const zevra_client *c) { return c ? c->posture : ""; }
const char *zevra_client_account(const zevra_client *c) { return c ? c->account : ""; }
const char *zevra_client_account_position(const zevra_client *c) { return c ? c->position : ""; }
const char *zevra_client_auth_code(const zevra_client *c) { return c ? c->auth_code : ""; }
const char *zevra_client_auth_message(const zevra_client *c) { return c ? c->auth_message : ""; }
bool zevra_client_guest(const zevra_client *c) { return c && c->guest; }
bool zevra_client_auth_lost_session(const zevra_client *c) { return c && c->lost_session; }
uint16_t zevra_client_local_port(const zevra_client *c) { return c ? zevra_proto_local_port(c->proto) : 0; }

bool zevra_client_resuming(const zevra_client *c, int64_t *elapsed_ms) {
    if (!c || !c->resuming) return false;
    if (elapsed_ms) *elapsed_ms = now_ms() - c->resume_start_ms;
    return true;
}

bool zevra_client_take_resumed(zevra_client *c) {
    // Reading clears the flag, so one resume is reported to one asker, once.
    if (!c || !c->resumed) return false;
    c->resumed = false;
    return true;
}

bool zevra_client_commands_waiting(zevra_client *c) {
    if (!c) return false;
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    return !c->queue.empty() || c->in_flight;
}

// Returns copies, so the caller needs no lock. The command in flight is not included, only those
// still waiting under that name, in queue order.
std::vector<std::string> zevra_client_queued_args(zevra_client *c, const char *name) {
    std::vector<std::string> args;
    if (!c || !name) return args;
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    for (const pending_cmd &p : c->queue)
        if (p.name == name) args.push_back(p.args);
    return args;
}

// Tells whether a tick would have something to do now: a received text, or a queued command that
// is free to go. A command in flight or a resume holds the queue back, so then the queue does not
// count.
bool zevra_client_work_pending(zevra_client *c) {
    if (!c) return false;
    {
        std::lock_guard<std::mutex> lock(c->rx_mu);
        if (!c->rx.empty()) return true;
    }
    std::lock_guard<std::mutex> lock(c->cmd_mu);
    return !c->queue.empty() && !c->in_flight && !c->resuming;
}

// Unlike zevra_client_work_pending, this looks only for texts that change the picture; an
// unchanged answer needs a tick but no frame.
bool zevra_client_frame_owed(zevra_client *c) {
    if (!c) return false;
    std::lock_guard<std::mutex> lock(c->rx_mu);
    for (const rx_msg &m : c->rx)
        if (m.frame) return true;
    return false;
}

void zevra_client_set_pace(zevra_client *c, double frames_per_s) {
    if (c) c->pace.store(frames_per_s);
}

int64_t zevra_client_wake_in_ms(const zevra_client *c) {
    if (!c || !c->resuming || c->state != ZC_CONNECTED) return -1;
    const int64_t now = now_ms();
    // The extra 1 here and below is there because the checks use "greater than": exactly at the
    // limit nothing would happen yet. The earliest of the deadlines wins.
    int64_t due = c->resume_start_ms + RESUME_GIVE_UP_MS + 1;
    if (c->need_transport) due = std::min(due, c->next_attempt_ms);
    if (c->in_flight) due = std::min(due, c->sent_ms + ANSWER_LIMIT_MS + 1);
    // An overdue deadline gives 0, and a far one is cut to 500, so a next attempt 2000 ms away
    // still wakes the loop after 500. -1 above means that no resume sets a deadline.
    return std::clamp<int64_t>(due - now, 0, 500);
}

void zevra_client_set_wake_cb(zevra_client *c, zevra_wake_cb cb) {
    if (c) c->wake = cb;
}

void zevra_client_set_refusal_text_cb(zevra_client *c, zevra_refusal_text_cb cb, void *user) {
    if (!c) return;
    c->refusal_cb = cb;
    c->refusal_user = user;
}
