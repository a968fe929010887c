/*
 * Serves two control commands by calling the WWV check, the WWV run logic and the rig thread, and
 * answers from one shared status builder. handle_wwv_check picks a branch by the action text;
 * start and the two settings have functions of their own, the other actions are one or two calls
 * made in place. An accepted action is logged and then answered through send_status, which is also
 * the whole of get_wwv_check, so a client reads the same members from either command. A refusal
 * leaves through refused or an error answer instead, and no status follows it. The shared state
 * sits behind d: the rig and the station database, each tested for null before use here, and the
 * loop's calibration state.
 */
#include "daemon/core/cmd_wwv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "common/log.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/calibration/wwv_run.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr char OUT_OF_MEMORY[] = "The station ran out of memory.";
// Answers both a station without a database and a write that failed.
constexpr char NOT_KEPT[] = "The setting could not be kept.";

// Empties buf first, so the caller can read it as a string even when there is no database to fill
// it. size must be at least 1.
bool setting_text(zevrad_daemon *d, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return d->store && station_manager_setting_get(d->store, key, buf, size);
}

// {"type":"wwv_check", the station's WWV members, the check's members}.
void send_status(zevrad_daemon *d) {
    // The text is a run of JSON members without braces, owned here and released with delete[].
    // Null means it could not be built; an empty string is a valid result and is handled where the
    // answer is joined.
    std::unique_ptr<char[]> check(wwv_check_status_json());
    if (!check) return command_send_error(d, OUT_OF_MEMORY);
    // Starts zeroed, so without a radio cal.on is false and the answer reports no correction.
    freq_cal cal{};
    if (d->rig) rig_thread_freq_cal(d->rig, &cal);
    char hourly[8], start[8];
    // Nothing but the stored text "1" counts as on: no database, no stored value and "0" all read
    // as off.
    const bool hourly_on = setting_text(d, "wwv_hourly", hourly, sizeof hourly) && std::strcmp(hourly, "1") == 0;
    // Three states, because a question never answered must differ from a refusal: no readable or
    // an empty value gives not_asked, "1" gives yes, any other text gives no.
    const char *start_check = !setting_text(d, "wwv_start_check", start, sizeof start) || !start[0] ? "not_asked"
                              : std::strcmp(start, "1") == 0                                         ? "yes"
                                                                                                      : "no";
    char station[640];
    // With the correction off its numbers go out as zeros, whatever cal still holds. The ppm has
    // four decimals: 1.23456 is sent as 1.2346.
    std::snprintf(
        station, sizeof station,
        "\"correction_on\":%s,\"correction_ppm\":%.4f,\"correction_const_hz\":%.2f,\"correction_at_ms\":%lld,"
        "\"correction_points\":%d,\"hourly_on\":%s,\"start_check\":\"%s\",\"reliable_time\":%s,"
        "\"offer_open\":%s,\"hourly_every_h\":%d,\"fm\":%s",
        cal.on ? "true" : "false", cal.on ? cal.ppm : 0.0, cal.on ? cal.const_hz : 0.0,
        (long long)(cal.on ? cal.at : 0), cal.on ? int(cal.points) : 0, hourly_on ? "true" : "false",
        start_check, wwv_run_reliable_time() ? "true" : "false",
        wwv_run_offer_open(calibration_of(d->loop)) ? "true" : "false",
        wwv_run_hourly_every_h(calibration_of(d->loop)), channel_plan_profile() == 1 ? "true" : "false");
    // Joining the strings can throw when memory runs out; catching it here turns that into an
    // error answer instead of an exception leaving the handler. The comma is added only when the
    // check has members, since a trailing one would break the JSON.
    std::string answer;
    try {
        answer = std::string("{\"type\":\"wwv_check\",") + station + (check[0] ? "," : "") + check.get() + "}";
    } catch (...) {
        return command_send_error(d, OUT_OF_MEMORY);
    }
    command_send_response(d, answer.c_str());
}

// Called once the action has been carried out, so a refused request does not appear under this
// event.
void log_action(const char *action) {
    const log_kv kv[] = {log_kv_str("action", action)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_wwv_check", kv, std::size(kv));
}

// The same words go to the log and to the client, so why must be a sentence an operator can act
// on. It does not stop the caller, which has to return after it.
void refused(zevrad_daemon *d, arena *a, const char *why) {
    const log_kv kv[] = {log_kv_str("reason", why)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "wwv_check_refused", kv, std::size(kv));
    command_send_error_code(d, a, "wwv_check_refused", why);
}

void start(zevrad_daemon *d, arena *a) {
    // Two gates share one result, null for yes. The check is started only when the first gate
    // gives no reason; a non-null answer from wwv_check_start means that it did not start.
    const char *why = wwv_run_refusal(calibration_of(d->loop), d->rig);
    if (!why) why = wwv_check_start(d->loop, d->rig, WWV_KIND_CHECK, 0);
    if (why) return refused(d, a, why);
    // Comes after the successful start: a refused start does not mark the warm-up offer as
    // answered.
    wwv_run_offer_answered(calibration_of(d->loop));
    log_action("start");
    send_status(d);
}

// "hourly" and "start_check": the operator's two settings.
void keep_setting(zevrad_daemon *d, const command_request *req, arena *a, const std::string &action) {
    // A missing or non-boolean on reads differently under the two defaults.
    const bool on = command_arg_bool(req, "on", false);
    if (on != command_arg_bool(req, "on", true))
        return (void)command_send_error_code(d, a, "missing_required", "on: true or false");
    const bool hourly = action == "hourly";
    // The radio is required only for turning the hourly correction on. Turning it off, or setting
    // start_check either way, works with no radio attached.
    if (hourly && on && !(d->rig && (rig_thread_caps(d->rig) & RIG_CAP_SET_FREQ)))
        return refused(d, a, "The hourly correction needs a radio Zevra can tune by CAT.");
    if (!d->store || !station_manager_setting_set(d->store, hourly ? "wwv_hourly" : "wwv_start_check", on ? "1" : "0"))
        return command_send_error(d, NOT_KEPT);
    // Told after the value is stored; a failed write has already returned, so the run logic hears
    // of no change that was not kept.
    wwv_run_settings_changed(calibration_of(d->loop));
    log_action(action.c_str());
    send_status(d);
}

void handle_wwv_check(zevrad_daemon *d, const command_request *req, arena *a) {
    const std::string *given = command_arg_string(req, "action");
    // A missing action and an empty one both mean start, so a bare wwv_check begins a check.
    const std::string action = given && !given->empty() ? *given : "start";
    if (action == "start") return start(d, a);
    if (action == "hourly" || action == "start_check") return keep_setting(d, req, a, action);
    if (action == "not_now") {
        wwv_run_offer_answered(calibration_of(d->loop));
    } else if (action == "clear_correction") {
        // A check can save a correction of its own (cal_saved in its status), so clearing waits
        // until none is running.
        if (wwv_check_running())
            return refused(d, a, "A WWV check is running. Try again when it has ended.");
        // A zeroed freq_cal has on false. The correction is held twice, in the rig thread and as
        // text in the database, and both are cleared; either may be absent.
        const freq_cal none{};
        if (d->rig) rig_thread_set_freq_cal(d->rig, &none);
        if (d->store) station_manager_setting_set(d->store, "freq_cal", "");
        log_write_kv(LOG_INFO, LOG_CAT_CMD, "freq_cal_cleared", nullptr, 0);
    } else if (action == "set_year") {
        // A missing year is passed as 0, and wwv_check_set_time_year decides whether it is
        // accepted: null for yes, else the reason.
        if (const char *why = wwv_check_set_time_year(command_arg_int(req, "year", 0))) return refused(d, a, why);
    } else if (action == "cancel") {
        // cancel, tuned and back return nothing, so the client learns their effect from the state
        // in the status that follows.
        wwv_check_cancel();
    } else if (action == "tuned") {
        wwv_check_tuned();
    } else if (action == "back") {
        wwv_check_back();
    } else {
        return (void)command_send_error_code(
            d, a, "bad_enum_value",
            "action: start, cancel, tuned, back, not_now, hourly, start_check, clear_correction or set_year");
    }
    // Reached by the actions handled in place; start and keep_setting have returned earlier and
    // write their own log line.
    log_action(action.c_str());
    send_status(d);
}

void handle_get_wwv_check(zevrad_daemon *d, const command_request *, arena *) { send_status(d); }

// The names under values repeat those handle_wwv_check compares with, and so does the text of its
// bad_enum_value answer: a new action needs all three. The same goes for the default, which the
// handler applies itself.
const command_param kWwvParams[] = {
    {.name = "action",
     .type = "string",
     .description = "start (the default): begin a check; cancel: stop it (the radio goes back); tuned: the operator "
                    "has tuned the radio to WWV by hand; back: the operator has tuned it back",
     .default_value = "start",
     .values = "start|cancel|tuned|back|not_now|hourly|start_check|clear_correction|set_year"},
    {.name = "on",
     .type = "bool",
     .description = "hourly: the hourly frequency correction on or off (CAT only); start_check: run the check by "
                    "itself at start when the station has no reliable time source"},
    {.name = "year",
     .type = "int",
     .description = "set_year: the year of the time heard, when it was taken from the build date; the station's "
                    "clock is then set"},
};

// Kept in static storage because the registry is handed pointers to these rows. They are
// registered by index, so a row added here also needs its own command_registry_add in
// cmd_wwv_register.
const command_descriptor kWwvCommands[] = {
    {.name = "wwv_check",
     .help = "The WWV check, receive only: Transmit Inhibit on, the radio to WWV at 10 MHz in USB with the dial 1 kHz "
             "below the carrier (5 MHz if 10 is not heard), listen for about a minute, read the time from the 100 Hz "
             "time code and the radio's frequency error from the carrier, then the carriers on 5, 10 and 15 MHz, the "
             "radio back and the inhibit lifted if the check set it. With CAT that can set and read the dial Zevra "
             "tunes and keeps the frequency correction (every dial it writes is corrected); otherwise the operator "
             "tunes and answers tuned / back. A confirmed time sets the station's clock (it then counts as GPS "
             "quality) unless the year needs the operator (set_year). not_now answers the warm-up offer; hourly and "
             "start_check are the operator's settings; clear_correction takes the correction off. Answers with the "
             "state, as get_wwv_check.",
     .category = "radio",
     .handler = handle_wwv_check,
     .params = kWwvParams,
     .param_count = int(std::size(kWwvParams)),
     .role = ROLE_OPERATOR},
    {.name = "get_wwv_check",
     .help = "The WWV check now or the last one: state (idle, waiting_air, tuning, tune_by_hand, settling, listening, "
             "returning, return_by_hand, done), message (in words), cat, carrier_hz, dial_hz, back_hz, back_mode, "
             "listen_s, band_max_s, station (WWV or WWVH), ticks, code, tick_quality, bits_seen of bits_total; once "
             "the time is confirmed: confirmed, year_from_build, margin, wwv_minus_station_ms (the signal's time "
             "minus the station's clock, as heard), utc_now_ms, year, doy, hour, minute; the carrier: carrier, "
             "err_hz, ppm, carrier_snr_db, ppm_limit, ppm_ok; when ended: end (done, not_heard, canceled, busy, "
             "radio, audio, dial_moved, inhibit), bands, ended_ms; kind (check, hourly, start), points [{carrier_hz, "
             "high_hz, snr_db}], cal_saved, cal_ppm, cal_const_hz, cal_resid_hz, cal_points, cal_prev_on, "
             "cal_prev_ppm, cal_high_at_back_hz, cal_warn_ppm/const/changed/line, time_needs_year, time_set_tried, "
             "time_set_ok, time_step_ms; the station: correction_on, correction_ppm, correction_const_hz, "
             "correction_at_ms, correction_points, hourly_on, start_check (yes, no, not_asked), reliable_time, "
             "offer_open, fm (no WWV on FM).",
     .category = "radio",
     .handler = handle_get_wwv_check,
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_wwv_register(command_registry *r) {
    command_registry_add(r, &kWwvCommands[0]);
    return command_registry_add(r, &kWwvCommands[1]);
}
