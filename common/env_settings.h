// The environment settings of every program: the ZEVRA_* variables that tune, trace or place the
// daemon and the bridge, and the MULTI_LOOPBACK_* variables of the simulated air. One table
// (ENV_SETTING_ROWS) names each variable with its meaning, default and range; the first reader
// fills one record from the environment and every later reader shares it. An absent, malformed or
// out-of-range value keeps the default. Any thread reads the record. env_settings_reload re-reads
// the environment: only at start-up (after the command line set a variable) and in tests, while no
// other thread reads the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum env_kind : int32_t {
    ENV_FLAG,     // on when the value begins with '1'
    ENV_PRESENT,  // on when the variable is set at all, even empty
    ENV_NUMBER,   // a base-10 integer from lo to hi
    ENV_TEXT,     // any non-empty text
};

// The groups of "test_hooks_active" (clock, mode, period, trace) and the rest, never listed there.
enum env_group : int32_t {
    ENV_CLOCK,
    ENV_MODE,
    ENV_PERIOD,
    ENV_TRACE,
    ENV_PLACE,   // where files are
    ENV_AIR,     // the simulated air's hub
    ENV_SECRET,  // never logged
    ENV_BRIDGE,  // zevrad-ws-bridge
};

constexpr size_t ENV_SETTING_COUNT = 65;

// The values in force. Numbers are milliseconds unless their name says otherwise.
struct env_settings {
    bool sample_clock;
    uint64_t sample_clock_offset_ms;
    uint64_t sample_clock_base_ms;    // 0: the computer's monotonic clock is the anchor
    uint64_t sample_clock_wall_ms;    // 0: the computer's clock
    uint64_t sample_clock_seed;       // 0: the address entropy of the platform
    uint64_t sample_clock_render_ms;  // 0: rendering takes no sample-clock time
    bool bulk_free_search;
    uint64_t ncv_cycle_s;  // 0: no override
    uint64_t net_slot_ms;
    uint64_t net_silence_s;
    uint64_t msg_lifetime_ms;
    bool msg_lifetime_given;  // set and not empty, even when not valid
    uint64_t relay_result_wait_ms;
    bool relay_result_wait_given;
    uint64_t relay_handoff_wait_ms;
    uint64_t relay_select_stash_ms;
    uint64_t relay_seek_cooldown_ms;
    uint64_t mail_pickup_retry_base_ms;
    uint64_t tx_pace_base_ms;
    uint64_t tx_pace_max_ms;
    uint64_t tx_pace_idle_decay_ms;
    uint64_t airing_watchdog_ms;
    uint64_t rig_read_ms;             // a CAT read's wait for the radio's answer
    uint64_t rig_status_every_polls;  // polls from one status turn to the next
    uint64_t rig_reopen_ms;           // between reopen attempts of a lost radio
    uint64_t rig_profile_listen_ms;   // the CAT profile listens this long for bytes sent unasked
    uint64_t rig_mark_retry_ms;       // a key mark that could not be written is tried again after this long
    uint64_t wwv_settle_ms;           // 0: each of the WWV check's settling waits keeps its own length
    uint64_t gps_fix_every_ms;        // a fix where the last one was is applied again after this long
    uint64_t gps_backoff_ms;          // the first wait before gpsd is tried again (doubling to a minute)
    uint64_t mc_answer_ms;            // a MeshCore companion's answer is waited for this long
    uint64_t mc_reboot_pause_ms;      // a rebooted MeshCore companion is reconnected after this long
    uint64_t audio_decide_ms;         // the sound checks' verdicts are decided again after this long
    bool ann_detect_trace;
    bool emerg_detect_trace;
    bool bulk_detect_trace;
    std::string data_dir;  // empty: $XDG_DATA_HOME/zevra, else ~/.local/share/zevra
    std::string alsa_conf;
    std::string resources_dir;     // empty: the folders beside the program
    std::string form_library_url;  // empty: the build's address
    std::string default_password;  // empty: the build's default
    std::string loopback_addr;     // empty: no hub
    uint64_t loopback_node;
    std::string loopback_air;  // empty: audio
    uint64_t ws_idle_ms;
    uint64_t ws_ping_ms;
    uint64_t ws_pong_ms;
    uint64_t ws_reassembly_ms;
    uint64_t ws_head_ms;
    uint64_t ws_signin_ms;
    // Each row's variable as found: whether it was set, and its text.
    bool set[ENV_SETTING_COUNT];
    std::string raw[ENV_SETTING_COUNT];
};

// One variable. A row without a field is listed for "test_hooks_active" only: its part reads the
// variable itself (env_period or its own reader).
struct env_setting_row {
    const char *name;
    const char *meaning;
    env_kind kind;
    env_group group;
    int64_t lo = 0, hi = 0;             // numbers only
    int64_t fallback = 0;               // numbers: the default
    const char *fallback_text = "off";  // other kinds: the default in words
    bool env_settings::*flag = nullptr;
    uint64_t env_settings::*number = nullptr;
    std::string env_settings::*text = nullptr;
    bool env_settings::*given = nullptr;  // set and not empty
};

extern const env_setting_row ENV_SETTING_ROWS[ENV_SETTING_COUNT];

// The record, read from the environment on the first call.
const env_settings &env_settings_get();
// The station password while none was ever stored or given: ZEVRA_DEFAULT_PASSWORD, else the
// build's (ZEVRA_BUILD_DEFAULT_PASSWORD). The daemon and the client share it so both meet on defaults.
const char *env_default_password();
// The build's own default alone (the one the README prints), whatever the environment says.
const char *env_build_default_password();
void env_settings_reload();

// A base-10 integer that is the whole of text (leading blanks and a sign allowed) within lo..hi.
bool env_number_parse(const char *text, int64_t lo, int64_t hi, int64_t *out);

// The "test_hooks_active" text: "NAME=value" for each set variable of the clock, mode, period and
// trace groups, one blank apart, each value cut at 40 characters, at most 1023 characters in all;
// one that no longer fits is counted but left out. Returns the count.
int env_settings_describe_hooks(char *out, size_t size);
