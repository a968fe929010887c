// The station clock: the computer's clock plus the platform's wall offset, set from internet,
// device, operator or WWV time within sane limits. A set steps the computer's clock when stepping
// is allowed and works, else it moves the offset. It remembers where the last time came from and
// whether the internet and WWV times are still good. State is process-wide atomics: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum station_clock_source : int32_t {
    STATION_CLOCK_NONE = 0,
    STATION_CLOCK_INTERNET = 1,
    STATION_CLOCK_DEVICE = 2,
    STATION_CLOCK_OPERATOR = 3,
    STATION_CLOCK_WWV = 4,
};

// The answer of a set: ok, or the refusal text with zero times.
struct station_clock_result {
    uint8_t ok = 0;
    char message[160] = {};
    int64_t old_ms = 0, new_ms = 0, step_ms = 0;
    uint8_t os_clock_stepped = 0;
    uint8_t counts_as_internet = 0;
};

struct station_clock_summary {
    int64_t wall_ms = 0;
    int64_t offset_ms = 0;
    int32_t last_source = 0;
    int64_t last_step_ms = 0;
    int64_t last_set_ms = 0;
    bool os_stepped = false;
    bool internet_fresh = false;
    bool wwv_fresh = false;
};

// Sets the computer's clock; true when it did.
using station_clock_os_setter = bool (*)(int64_t unix_ms);

// "none", "internet", "device", "operator", "wwv"; any other value "none".
const char *station_clock_source_name(int32_t source);
// The sources a client may name: "internet", "device", "operator"; anything else (also "wwv"
// and null) is none.
int32_t station_clock_source_from_name(const char *name);

// Sets the station time from a source; refuses none, times before this build (or the system's
// epoch) and after 2100. Logs "station_clock_set" or "station_clock_refused".
void station_clock_set(station_clock_result *out, int64_t unix_ms, int64_t uncertainty_ms, int32_t source);
void station_clock_set_wwv(station_clock_result *out, int64_t unix_ms, int64_t uncertainty_ms);

// Stepping the computer's clock is off unless the station allows it (setting "os_clock_step").
void station_clock_allow_os_step(bool allowed);

void station_clock_note_confirmed();
int32_t station_clock_confirmed_count();
// Sum of every step applied since start (ms).
int64_t station_clock_total_step_ms();
// The WWV time stays good until the computer's clock is moved by something else (then logged
// once as "station_clock_change_seen").
bool station_clock_wwv_fresh();
// An internet time within 5 s set less than 15 minutes ago.
bool station_clock_internet_fresh();
void station_clock_info(station_clock_summary *out);

// For tests: installs the setter (the platform's when null; stepping is then allowed only with a
// setter given), clears every state and the offset; returns the previous WWV anchor.
int64_t station_clock_test_reset(station_clock_os_setter setter);
