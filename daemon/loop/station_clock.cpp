/*
 * Keeps the station's wall time by stepping the computer's clock or moving an offset over it, and
 * judges how long internet and WWV times stay good. Every set goes through station_clock_set,
 * which checks the time, moves the clock, then records source, step and freshness. Internet time
 * ages by elapsed time; WWV time instead lasts while the wall clock keeps pace with the raw
 * monotonic clock. A refused set changes none of this state.
 */
#include "daemon/loop/station_clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"

namespace {

// The system's epoch (2020-04-20 00:00:00 UTC): no time before it can be right.
constexpr int64_t ZEVRA_EPOCH_MS = 1587340800000;
// 2100-01-01 00:00:00 UTC.
constexpr int64_t LATEST_MS = 4102444800000;
// An internet time this uncertain does not count as internet time.
constexpr int64_t INTERNET_UNCERTAINTY_MS = 5000;
constexpr uint64_t INTERNET_FRESH_MS = 900000;
// How far the computer's clock may wander from the WWV anchor before the WWV time stops counting.
constexpr int64_t WWV_DRIFT_MS = 400;

// Replaced only by station_clock_test_reset, so tests can stand in for the real clock.
std::atomic<station_clock_os_setter> g_os_step{platform_os_clock_set};
std::atomic<bool> g_os_step_allowed{false};
std::atomic<int32_t> g_last_source{0};
std::atomic<int64_t> g_last_step_ms{0};
std::atomic<int64_t> g_last_set_ms{0};
std::atomic<bool> g_last_os_stepped{false};
// Steps are summed with their sign, so +500 and -200 leave 300.
std::atomic<int64_t> g_total_step_ms{0};
std::atomic<bool> g_inet_valid{false};
std::atomic<uint64_t> g_inet_at_ms{0};
std::atomic<bool> g_wwv_valid{false};
// Means something only while g_wwv_valid is true.
std::atomic<int64_t> g_wwv_anchor_ms{0};
std::atomic<int32_t> g_confirmed{0};

// The station's wall time against the raw monotonic clock: constant while nothing moves either.
int64_t wall_against_raw() {
    // With wall 1000000, offset 250 and raw 40000 this is 960250, and five seconds later still
    // 960250. A clock moved by 1000 ms shifts it by 1000.
    return platform_os_wall_ms() + platform_wall_offset_ms() - int64_t(platform_raw_ms());
}

// Resets the whole result first, so ok and the times read zero whatever the caller left in it.
void refuse(station_clock_result *out, const char *why, int64_t asked, int32_t source) {
    *out = station_clock_result{};
    std::snprintf(out->message, sizeof out->message, "%s", why);
    const log_kv kv[] = {log_kv_str("reason", why), log_kv_i64("asked_ms", asked),
                         log_kv_str("source", station_clock_source_name(source))};
    log_write_kv(LOG_WARN, LOG_CAT_CMD, "station_clock_refused", kv, 3);
}

}  // namespace

const char *station_clock_source_name(int32_t source) {
    switch (source) {
    case STATION_CLOCK_INTERNET: return "internet";
    case STATION_CLOCK_DEVICE: return "device";
    case STATION_CLOCK_OPERATOR: return "operator";
    case STATION_CLOCK_WWV: return "wwv";
    default: return "none";
    }
}

// The match is exact, case included: "Internet" gives none, which station_clock_set then refuses.
int32_t station_clock_source_from_name(const char *name) {
    if (!name) return STATION_CLOCK_NONE;
    if (std::strcmp(name, "internet") == 0) return STATION_CLOCK_INTERNET;
    if (std::strcmp(name, "device") == 0) return STATION_CLOCK_DEVICE;
    if (std::strcmp(name, "operator") == 0) return STATION_CLOCK_OPERATOR;
    return STATION_CLOCK_NONE;
}

void station_clock_set(station_clock_result *out, int64_t unix_ms, int64_t uncertainty_ms, int32_t source) {
    // Read before anything moves, as the step is measured from it.
    const int64_t old_ms = platform_wall_ms();
    // WWV passes this range check because station_clock_set_wwv comes through here too.
    if (source <= STATION_CLOCK_NONE || source > STATION_CLOCK_WWV) {
        refuse(out, "The time source must be internet, device or operator.", unix_ms, source);
        return;
    }
    const int64_t build_ms = zevra_build_epoch_s() * 1000;
    // The later of the two floors applies, so a build time of 0 still leaves the epoch as the
    // limit.
    if (unix_ms < (build_ms > ZEVRA_EPOCH_MS ? build_ms : ZEVRA_EPOCH_MS)) {
        refuse(out, "That time is before this version of Zevra was made, so it cannot be right.", unix_ms, source);
        return;
    }
    if (unix_ms > LATEST_MS) {
        refuse(out, "That time is too far in the future.", unix_ms, source);
        return;
    }

    bool stepped = false;
    const station_clock_os_setter setter = g_os_step.load();
    // The setter is called last, so the computer's clock is touched only with the sample clock off
    // and stepping allowed. A setter that fails falls through to the offset.
    if (!platform_sample_clock_enabled() && g_os_step_allowed.load() && setter && setter(unix_ms)) {
        // The computer's clock now holds the right time itself; an old offset of 300 would leave
        // the station 300 ms ahead.
        platform_wall_offset_set(0);
        stepped = true;
    } else {
        // Taking the old offset out of the current wall time leaves the bare clock. With clock
        // 1000, offset 50 and 1200 asked, the new offset is 1200 + 50 - 1050 = 200.
        platform_wall_offset_set(unix_ms + platform_wall_offset_ms() - platform_wall_ms());
    }
    // Read back rather than taken from unix_ms, so the step reports what the clock really did.
    const int64_t new_ms = platform_wall_ms();
    const int64_t step_ms = new_ms - old_ms;

    bool internet = false;
    // An uncertainty of exactly 5000 still counts. At 5001 the last branch runs: the time is set
    // and WWV dropped, but the internet stamp is not renewed.
    if (source == STATION_CLOCK_INTERNET && uncertainty_ms <= INTERNET_UNCERTAINTY_MS) {
        g_inet_at_ms.store(platform_time_ms());
        g_inet_valid.store(true);
        g_wwv_valid.store(false);
        internet = true;
    } else if (source == STATION_CLOCK_WWV) {
        // The anchor must be taken after the clock has moved, or this set's own step would look
        // like drift. It is stored before the flag so that a reader seeing the flag finds the new
        // anchor.
        g_wwv_anchor_ms.store(wall_against_raw());
        g_wwv_valid.store(true);
    } else {
        g_wwv_valid.store(false);
    }
    g_last_source.store(source);
    g_last_step_ms.store(step_ms);
    g_last_set_ms.store(new_ms);
    g_last_os_stepped.store(stepped);
    g_total_step_ms.fetch_add(step_ms);

    const log_kv kv[] = {log_kv_i64("old_ms", old_ms),
                         log_kv_i64("new_ms", new_ms),
                         log_kv_i64("step_ms", step_ms),
                         log_kv_i64("uncertainty_ms", uncertainty_ms > 0 ? uncertainty_ms : 0),
                         log_kv_str("source", station_clock_source_name(source)),
                         log_kv_str("how", stepped ? "os_clock" : "offset"),
                         log_kv_i32("inet_quality", internet ? 1 : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "station_clock_set", kv, 7);

    *out = station_clock_result{};
    out->ok = 1;
    out->old_ms = old_ms;
    out->new_ms = new_ms;
    out->step_ms = step_ms;
    out->os_clock_stepped = stepped;
    out->counts_as_internet = internet;
}

void station_clock_set_wwv(station_clock_result *out, int64_t unix_ms, int64_t uncertainty_ms) {
    station_clock_set(out, unix_ms, uncertainty_ms, STATION_CLOCK_WWV);
}

void station_clock_allow_os_step(bool allowed) { g_os_step_allowed.store(allowed); }

void station_clock_note_confirmed() { g_confirmed.fetch_add(1); }
int32_t station_clock_confirmed_count() { return g_confirmed.load(); }
int64_t station_clock_total_step_ms() { return g_total_step_ms.load(); }

bool station_clock_wwv_fresh() {
    if (!g_wwv_valid.load()) return false;
    // Under the sample clock no drift is measured; the flag alone decides.
    if (platform_sample_clock_enabled()) return true;
    const int64_t drift = wall_against_raw() - g_wwv_anchor_ms.load();
    if (drift >= -WWV_DRIFT_MS && drift <= WWV_DRIFT_MS) return true;
    bool was = true;
    // The exchange lets just one of several concurrent callers log the change. Once cleared, the
    // flag stays so even if the clock moves back; only a new WWV set raises it.
    if (g_wwv_valid.compare_exchange_strong(was, false)) {
        const log_kv kv[] = {log_kv_i64("change_ms", drift),
                             log_kv_str("why", "the computer's clock changed: the WWV time no longer counts")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "station_clock_change_seen", kv, 2);
    }
    return false;
}

bool station_clock_internet_fresh() {
    // An age of 899999 ms is still fresh, 900000 is not.
    return g_inet_valid.load() && platform_time_ms() - g_inet_at_ms.load() < INTERNET_FRESH_MS;
}

// More than a plain read: asking for the WWV state can clear its flag and log the clock change.
void station_clock_info(station_clock_summary *out) {
    out->wall_ms = platform_wall_ms();
    out->offset_ms = platform_wall_offset_ms();
    out->last_source = g_last_source.load();
    out->last_step_ms = g_last_step_ms.load();
    out->last_set_ms = g_last_set_ms.load();
    out->os_stepped = g_last_os_stepped.load();
    out->internet_fresh = station_clock_internet_fresh();
    out->wwv_fresh = station_clock_wwv_fresh();
}

int64_t station_clock_test_reset(station_clock_os_setter setter) {
    g_os_step.store(setter ? setter : platform_os_clock_set);
    // Without a setter stepping is off, so later sets move the offset and leave the computer's
    // clock alone until stepping is allowed again.
    g_os_step_allowed.store(setter != nullptr);
    g_last_source.store(0);
    g_last_step_ms.store(0);
    g_last_set_ms.store(0);
    g_last_os_stepped.store(false);
    g_total_step_ms.store(0);
    g_inet_valid.store(false);
    g_inet_at_ms.store(0);
    g_wwv_valid.store(false);
    g_confirmed.store(0);
    platform_wall_offset_set(0);
    return g_wwv_anchor_ms.exchange(0);
}
