/*
 * Holds one table of environment variables, with the kind, range, default and target member of
 * each, and reads them into a single record that lives as long as the process. The first call that
 * needs the record fills it; after that a changed variable has no effect until env_settings_reload
 * runs. Both ways go through apply, row by row, so they follow the same rules for unset, empty and
 * invalid values. Readers take the values from the shared record, and env_settings_describe_hooks
 * lists the set variables of some groups as text. A new setting needs a row, a matching
 * ENV_SETTING_COUNT and, if its value is to be stored, a member to point at.
 */
#include "common/env_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Upper limits for the rows below. In milliseconds I32MAX is a little under 25 days; the rows that
// may need longer periods or Unix times use I64MAX.
constexpr int64_t I32MAX = 2147483647LL;
constexpr int64_t I64MAX = 9223372036854775807LL;

using S = env_settings;

// A period: a number from lo to hi milliseconds (or seconds) with its default.
constexpr env_setting_row period(const char *name, const char *meaning, int64_t fallback, int64_t lo = 1,
                                 int64_t hi = I32MAX, uint64_t S::*field = nullptr) {
    // A row without a field still gets its set mark and raw text in the record, but apply stores
    // no number for it.
    return {.name = name,
            .meaning = meaning,
            .kind = ENV_NUMBER,
            .group = ENV_PERIOD,
            .lo = lo,
            .hi = hi,
            .fallback = fallback,
            .number = field};
}

// The bridge's waits: a value may only shorten the default.
constexpr env_setting_row bridge_wait(const char *name, const char *meaning, int64_t fallback,
                                      uint64_t S::*field) {
    // The upper limit is the default itself, so a longer wait is out of range and ends as the
    // default: for ZEVRA_WS_PING_MS, 500 gives 500 and 40000 gives 30000.
    return {.name = name,
            .meaning = meaning,
            .kind = ENV_NUMBER,
            .group = ENV_BRIDGE,
            .lo = 1,
            .hi = fallback,
            .fallback = fallback,
            .number = field};
}

}  // namespace

// A row's position is also its index in the record's set and raw arrays, and the order in which
// env_settings_describe_hooks lists it. Defaults are not checked against lo and hi:
// ZEVRA_NCV_CYCLE_S accepts 1 to 2550 but falls back to 0, which means no override. fallback_text
// is not read by apply: an unset text is stored empty, and whoever uses the member supplies the
// default, as env_default_password does.
constexpr env_setting_row ENV_SETTING_ROWS[ENV_SETTING_COUNT] = {
    // The sample clock of the simulated air.
    {.name = "ZEVRA_SAMPLE_CLOCK",
     .meaning = "virtual clock driven by the audio sample count (simulated air)",
     .kind = ENV_FLAG,
     .group = ENV_CLOCK,
     .flag = &S::sample_clock},
    {.name = "ZEVRA_SAMPLE_CLOCK_OFFSET_MS",
     .meaning = "per-node offset added to the sample clock's anchor",
     .kind = ENV_NUMBER,
     .group = ENV_CLOCK,
     .lo = 0,
     .hi = I64MAX,
     .number = &S::sample_clock_offset_ms},
    {.name = "ZEVRA_SAMPLE_CLOCK_BASE_MS",
     .meaning = "fixed station clock base for seeded runs; 0 = wall time",
     .kind = ENV_NUMBER,
     .group = ENV_CLOCK,
     .lo = 0,
     .hi = I64MAX,
     .number = &S::sample_clock_base_ms},
    {.name = "ZEVRA_SAMPLE_CLOCK_WALL_MS",
     .meaning = "wall-clock anchor (Unix ms) handed to a restarted daemon; 0 = the computer's clock",
     .kind = ENV_NUMBER,
     .group = ENV_CLOCK,
     .lo = 1,
     .hi = I64MAX,
     .number = &S::sample_clock_wall_ms},
    {.name = "ZEVRA_SAMPLE_CLOCK_SEED",
     .meaning = "per-station entropy seed under the sample clock; 0 = system entropy",
     .kind = ENV_NUMBER,
     .group = ENV_CLOCK,
     .lo = 0,
     .hi = I64MAX,
     .number = &S::sample_clock_seed},
    {.name = "ZEVRA_SAMPLE_CLOCK_RENDER_MS",
     .meaning = "ms of sample clock that each rendered frame takes; 0 = none",
     .kind = ENV_NUMBER,
     .group = ENV_CLOCK,
     .lo = 1,
     .hi = 5000,
     .number = &S::sample_clock_render_ms},
    // Modes.
    {.name = "ZEVRA_BULK_FREE_SEARCH",
     .meaning = "bulk detector scans freely instead of arming on an opener",
     .kind = ENV_FLAG,
     .group = ENV_MODE,
     .flag = &S::bulk_free_search},
    // Read by the null sound backend itself (the file's name is looked up on each check).
    {.name = "ZEVRA_AUDIO_GONE_FILE",
     .meaning = "the null sound device is gone while the named file exists (tests)",
     .kind = ENV_PRESENT,
     .group = ENV_MODE},
    // Periods.
    period("ZEVRA_NCV_CYCLE_S", "net-control cycle in seconds; 0 = no override", 0, 1, 2550, &S::ncv_cycle_s),
    period("ZEVRA_NET_SLOT_MS", "net roll-call slot length", 1200, 800, 10000, &S::net_slot_ms),
    period("ZEVRA_NET_SILENCE_S", "seconds of silence before a roster entry is dropped", 7200, 1, 86400,
           &S::net_silence_s),
    {.name = "ZEVRA_MSG_LIFETIME_MS",
     .meaning = "routine message lifetime; when given (even invalid) a deferred message has no horizon floor",
     .kind = ENV_NUMBER,
     .group = ENV_PERIOD,
     .lo = 1,
     .hi = I32MAX,
     .fallback = 900000,
     .number = &S::msg_lifetime_ms,
     .given = &S::msg_lifetime_given},
    {.name = "ZEVRA_RELAY_RESULT_WAIT_MS",
     .meaning = "wait for a relay result; when given (even invalid) it replaces the opener wait's estimate",
     .kind = ENV_NUMBER,
     .group = ENV_PERIOD,
     .lo = 1,
     .hi = I32MAX,
     .fallback = 60000,
     .number = &S::relay_result_wait_ms,
     .given = &S::relay_result_wait_given},
    period("ZEVRA_RELAY_HANDOFF_WAIT_MS", "relay forwarder hand-off wait", 90000, 1, I32MAX,
           &S::relay_handoff_wait_ms),
    period("ZEVRA_RELAY_SELECT_STASH_MS", "lifetime of a stashed relay select", 20000, 1, I32MAX,
           &S::relay_select_stash_ms),
    period("ZEVRA_RELAY_SEEK_COOLDOWN_MS", "relay seek retry cool-down", 60000, 1, I32MAX,
           &S::relay_seek_cooldown_ms),
    period("ZEVRA_MSC_REPROBE_MS", "mail-server contact re-probe delay", 60000),
    period("ZEVRA_MAIL_QRY_MIN_INTERVAL_MS", "minimum interval of mail queries", 60000),
    period("ZEVRA_MAIL_VOLUNTEER_WINDOW_MS", "per-destination throttle of volunteered availability", 900000),
    period("ZEVRA_MAIL_GET_RECYCLE_MS", "base of the mail-get re-cycle back-off", 120000),
    period("ZEVRA_MAIL_PICKUP_WINDOW_MS", "mail pickup window", 600000),
    period("ZEVRA_MAIL_PICKUP_RETRY_BASE_MS", "base of the mail pickup retry", 60000, 1, I32MAX,
           &S::mail_pickup_retry_base_ms),
    period("ZEVRA_MAIL_COURIER_ATTEMPT_MS", "courier attempt budget", 180000),
    period("ZEVRA_MAIL_COURIER_RETRY_MS", "courier retry delay", 60000),
    period("ZEVRA_CLUSTER_DEPART_MS", "time after which a cluster member counts as departed", 180000),
    period("ZEVRA_CLUSTER_PING_MS", "cluster ping interval", 10000),
    period("ZEVRA_CLUSTER_JOIN_POLL_MS", "cluster join poll interval", 2000),
    period("ZEVRA_CLUSTER_LEASE_MS", "cluster lease horizon", 604800000, 1, I64MAX),
    period("ZEVRA_SOS_REPEAT_MIN_MS", "floor of the SOS beacon repeat", 75000, 1, I64MAX),
    period("ZEVRA_TX_PACE_BASE_MS", "transmit pacing base", 15000, 1, I32MAX, &S::tx_pace_base_ms),
    period("ZEVRA_TX_PACE_MAX_MS", "transmit pacing cap", 600000, 1, I32MAX, &S::tx_pace_max_ms),
    period("ZEVRA_TX_PACE_IDLE_DECAY_MS", "transmit pacing idle decay", 60000, 1, I32MAX,
           &S::tx_pace_idle_decay_ms),
    period("ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS", "delay of a courier's first attempt", 24000),
    period("ZEVRA_EMERG_RERELAY_MS", "floor of emergency re-relay", 300000, 1, I64MAX),
    period("ZEVRA_EMERG_ACK_CH0_MIN_MS", "floor of re-answering an FM distress call", 60000, 1, I64MAX),
    period("ZEVRA_AIRING_WATCHDOG_MS", "relay airing watchdog", 300000, 1, I32MAX, &S::airing_watchdog_ms),
    period("ZEVRA_SOS_AGE_STEP_MS", "step of the SOS age buckets", 900000, 1, I64MAX),
    period("ZEVRA_RIG_READ_MS", "how long a CAT read waits for the radio's answer", 500, 1, 10000, &S::rig_read_ms),
    period("ZEVRA_RIG_STATUS_EVERY_POLLS", "transmit-state polls from one status turn (dial, mode, power, sides) to the next",
           10, 2, 100, &S::rig_status_every_polls),
    period("ZEVRA_RIG_REOPEN_MS", "between attempts to reopen a lost radio", 5000, 1, 600000, &S::rig_reopen_ms),
    period("ZEVRA_RIG_PROFILE_LISTEN_MS", "how long the CAT profile listens for bytes the radio sends unasked (whole 100 ms)",
           1200, 100, 60000, &S::rig_profile_listen_ms),
    period("ZEVRA_RIG_MARK_RETRY_MS", "a key mark that could not be written is tried again after this long", 2000, 1,
           600000, &S::rig_mark_retry_ms),
    period("ZEVRA_WWV_SETTLE_MS",
           "every settling wait of the WWV check on a new dial (before the mode is read, before it listens); "
           "0 = their own lengths (1.5 s, 2 s on a time-code band, 1.2 s on a carrier)",
           0, 1, 10000, &S::wwv_settle_ms),
    period("ZEVRA_GPS_FIX_EVERY_MS", "a GPS fix within 25 m of the last applied one is applied again after this long",
           10000, 1, 600000, &S::gps_fix_every_ms),
    period("ZEVRA_GPS_BACKOFF_MS", "the first wait before gpsd is tried again; each further wait doubles, up to a minute",
           5000, 1, 60000, &S::gps_backoff_ms),
    period("ZEVRA_MC_ANSWER_MS", "how long the MeshCore link waits for the companion's answer", 1500, 1, 60000,
           &S::mc_answer_ms),
    period("ZEVRA_MC_REBOOT_PAUSE_MS", "from a MeshCore companion's reboot to the link's reconnect", 6000, 1, 600000,
           &S::mc_reboot_pause_ms),
    period("ZEVRA_AUDIO_DECIDE_MS", "the sound checks' verdicts are decided again once more than this has passed",
           4999, 1, 600000, &S::audio_decide_ms),
    // Traces.
    {.name = "ZEVRA_ANN_DETECT_TRACE",
     .meaning = "log every announce-detector decision",
     .kind = ENV_FLAG,
     .group = ENV_TRACE,
     .flag = &S::ann_detect_trace},
    {.name = "ZEVRA_EMERG_DETECT_TRACE",
     .meaning = "log every emergency-detector decision",
     .kind = ENV_PRESENT,
     .group = ENV_TRACE,
     .flag = &S::emerg_detect_trace},
    {.name = "ZEVRA_BULK_DETECT_TRACE",
     .meaning = "log every bulk-detector decision",
     .kind = ENV_PRESENT,
     .group = ENV_TRACE,
     .flag = &S::bulk_detect_trace},
    // Places and the secret default.
    {.name = "ZEVRA_DATA_DIR",
     .meaning = "the daemon's data folder (database, lock file, run log)",
     .kind = ENV_TEXT,
     .group = ENV_PLACE,
     .fallback_text = "$XDG_DATA_HOME/zevra, else ~/.local/share/zevra",
     .text = &S::data_dir},
    {.name = "ZEVRA_ALSA_CONF",
     .meaning = "an ALSA configuration file whose PCMs are added to the sound devices (tests)",
     .kind = ENV_TEXT,
     .group = ENV_PLACE,
     .fallback_text = "none",
     .text = &S::alsa_conf},
    {.name = "ZEVRA_RESOURCES_DIR",
     .meaning = "a folder whose catalog/ holds the package lists that ship with the program (tests)",
     .kind = ENV_TEXT,
     .group = ENV_PLACE,
     .fallback_text = "resources/ beside the program",
     .text = &S::resources_dir},
    {.name = "ZEVRA_FORM_LIBRARY_URL",
     .meaning = "where the standard forms archive is downloaded from",
     .kind = ENV_TEXT,
     .group = ENV_PLACE,
     .fallback_text = "the build's address (ZEVRA_FORM_LIBRARY_DEFAULT_URL)",
     .text = &S::form_library_url},
    {.name = "ZEVRA_DEFAULT_PASSWORD",
     .meaning = "the station password while none was ever stored or given",
     .kind = ENV_TEXT,
     .group = ENV_SECRET,
     .fallback_text = "the build's default",
     .text = &S::default_password},
    // The simulated air (zevrad --loopback and --node set the first two).
    {.name = "MULTI_LOOPBACK_ADDR",
     .meaning = "the air hub's address, host[:port]",
     .kind = ENV_TEXT,
     .group = ENV_AIR,
     .fallback_text = "none: no hub",
     .text = &S::loopback_addr},
    {.name = "MULTI_LOOPBACK_NODE",
     .meaning = "this station's node number on the hub",
     .kind = ENV_NUMBER,
     .group = ENV_AIR,
     .lo = 0,
     .hi = 4294967295LL,
     .number = &S::loopback_node},
    {.name = "MULTI_LOOPBACK_AIR",
     .meaning = "what the hub carries: audio or frames",
     .kind = ENV_TEXT,
     .group = ENV_AIR,
     .fallback_text = "audio",
     .text = &S::loopback_air},
    // zevrad-ws-bridge.
    bridge_wait("ZEVRA_WS_IDLE_MS", "a connection not open (yet) since its accept is closed", 30000,
                &S::ws_idle_ms),
    bridge_wait("ZEVRA_WS_PING_MS", "time between Pings", 30000, &S::ws_ping_ms),
    bridge_wait("ZEVRA_WS_PONG_MS", "a connection without a Pong this long is closed", 60000, &S::ws_pong_ms),
    bridge_wait("ZEVRA_WS_REASSEMBLY_MS", "a fragmented answer or event without a new fragment is dropped",
                5000, &S::ws_reassembly_ms),
    bridge_wait("ZEVRA_WS_HEAD_MS", "a request head not yet whole is dropped", 5000, &S::ws_head_ms),
    bridge_wait("ZEVRA_WS_SIGNIN_MS", "a WebSocket not signed in is closed", 10000, &S::ws_signin_ms),
};
// Too many rows would not compile, but too few would leave nameless rows at the end, and apply
// would hand their null name to getenv. Checking the last row is enough, since rows are filled
// from the front.
static_assert(ENV_SETTING_ROWS[ENV_SETTING_COUNT - 1].name != nullptr, "ENV_SETTING_COUNT counts every row");

namespace {

// The groups that env_settings_describe_hooks may list. ENV_SECRET is not among them, so the
// station password does not get into that text; places, the simulated air and the bridge's waits
// stay out too.
bool hook_group(env_group g) { return g == ENV_CLOCK || g == ENV_MODE || g == ENV_PERIOD || g == ENV_TRACE; }

// The comparison is by content, also between a std::string and a C string. Leaving an equal string
// alone also keeps pointers from its c_str() valid across a reload.
template <typename T, typename V>
void put(T &field, const V &value) {
    if (field != value) field = value;
}

// Reads one row's variable into the record, writing only what changed: a reload that finds the
// environment as it was touches nothing another thread may be reading.
void apply(env_settings *s, size_t index) {
    const env_setting_row &row = ENV_SETTING_ROWS[index];
    const char *v = std::getenv(row.name);
    // A variable set to an empty string is set but not given: numbers and texts then take their
    // default, while an ENV_PRESENT row counts it as on.
    const bool given = v && v[0];
    put(s->set[index], v != nullptr);
    put(s->raw[index], v ? v : "");
    // Recorded before the value is parsed, so ZEVRA_MSG_LIFETIME_MS=abc sets msg_lifetime_given
    // although msg_lifetime_ms becomes the default 900000.
    if (row.given) put(s->*row.given, given);
    switch (row.kind) {
        case ENV_FLAG:
            // Only the first character counts: "1" and "10" switch the flag on, "true" and "yes"
            // do not.
            if (row.flag) put(s->*row.flag, v && v[0] == '1');
            break;
        case ENV_PRESENT:
            // Being in the environment is enough, so even "0" or an empty value switches this on;
            // the variable has to be removed to switch it off.
            if (row.flag) put(s->*row.flag, v != nullptr);
            break;
        case ENV_NUMBER: {
            int64_t n = row.fallback;
            // A value out of range is not moved to the nearest limit but replaced by the default:
            // ZEVRA_NET_SLOT_MS=700 gives 1200, not 800.
            if (given && !env_number_parse(v, row.lo, row.hi, &n)) n = row.fallback;
            // Each number row has a lo of 0 or more, so a parsed value is never negative here. A
            // row with a negative lo would wrap to a huge number in this cast.
            if (row.number) put(s->*row.number, uint64_t(n));
            break;
        }
        case ENV_TEXT:
            if (row.text) put(s->*row.text, given ? v : "");
            break;
    }
}

env_settings &record() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the others wait until the lambda has read all rows. As the table is a compile-time constant,
    // this also works for callers that run during static initialisation.
    static env_settings s = [] {
        env_settings fresh{};
        for (size_t i = 0; i < ENV_SETTING_COUNT; i++) apply(&fresh, i);
        return fresh;
    }();
    return s;
}

}  // namespace

// Hands out the live record, not a copy, so a value read through the reference can differ after a
// reload.
const env_settings &env_settings_get() { return record(); }

// Changed values are written in place and no lock is taken, so a reload that changes something
// must not run while another thread reads those members. A pointer taken earlier from a text
// member, such as the one env_default_password returns, may dangle once that text has changed. If
// this is the first use of the record, the rows are simply read twice.
void env_settings_reload() {
    env_settings &s = record();
    for (size_t i = 0; i < ENV_SETTING_COUNT; i++) apply(&s, i);
}

// Accepts a whole decimal number only. strtoll skips leading blanks and takes a sign, but anything
// after the digits fails: " 42" passes, while "42 ", "42ms" and "0x10" do not.
bool env_number_parse(const char *text, int64_t lo, int64_t hi, int64_t *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    // On overflow strtoll returns the nearest limit and reports it only through errno. Without the
    // errno test such a value would pass in rows whose hi is I64MAX, and without clearing it first
    // an older error would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return false;
    // Written only on success, so the caller's value survives a failure; a null out just checks
    // the text.
    if (out) *out = v;
    return true;
}

// Returns how many variables of the hook groups are set, including any whose text did not fit, so
// the result can be higher than the number of items in out. A null out or zero size gives 0
// without counting.
int env_settings_describe_hooks(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    const env_settings &s = record();
    // The list is held to 1023 characters even in a larger buffer. size is at least 1 here, so
    // size - 1 cannot wrap.
    const size_t cap = size - 1 < 1023 ? size - 1 : 1023;
    size_t used = 0;
    int count = 0;
    for (size_t i = 0; i < ENV_SETTING_COUNT; i++) {
        if (!hook_group(ENV_SETTING_ROWS[i].group) || !s.set[i]) continue;
        count++;
        // Must hold a blank, the longest name, the equals sign and 40 bytes of value: with a
        // 35-character name that makes 77. The copy below takes n + 1 bytes from it, so a much
        // longer name would need a larger array.
        char item[128];
        const int n = std::snprintf(item, sizeof item, "%s%s=%.40s", used ? " " : "",
                                    ENV_SETTING_ROWS[i].name, s.raw[i].c_str());
        // An item that does not fit is left out whole rather than cut, and a shorter one later in
        // the table may still go in.
        if (n < 0 || used + size_t(n) > cap) continue;
        // The extra byte is the terminator, so out is a complete string after each item; cap
        // leaves room for it.
        std::memcpy(out + used, item, size_t(n) + 1);
        used += size_t(n);
    }
    return count;
}

// The build may replace the default station password; the environment takes precedence.
#ifndef ZEVRA_BUILD_DEFAULT_PASSWORD
#define ZEVRA_BUILD_DEFAULT_PASSWORD "zevra"
#endif

// An empty variable counts as none, as apply stores both as an empty text. A password from the
// environment points into the shared record, the build's one is a literal.
const char *env_default_password() {
    const std::string &env = env_settings_get().default_password;
    return env.empty() ? ZEVRA_BUILD_DEFAULT_PASSWORD : env.c_str();
}

// Ignores the environment, so it can differ from env_default_password.
const char *env_build_default_password() { return ZEVRA_BUILD_DEFAULT_PASSWORD; }
