/*
 * Runs the WWV checks from the loop's sweep: each pass first collects what a check or a recovery
 * has left (a heard time, a failed or resumed return), settles a check that has just ended, and
 * then decides on the offer, the check at start and the hourly check. State between passes is kept
 * in wwv_glue, the decisions come from the wwv_plan functions, and wwv_check does the radio work.
 * wwv_run_init has to come before the first sweep, because it clears that state and gives the
 * check its loop calls. An ended check is settled before the hourly step, which relies on the due
 * time set there.
 */
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/calibration/wwv_run.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "daemon/air/air_record.h"
#include "common/log.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/send_holds.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/loop/station_clock.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_plan.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/nets/net_view.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint64_t HOUR_MS = 3600000;
constexpr int NOTICE = 1, WARNING = 2;

// The loop's inhibit calls the check makes from its own thread.
const wwv_check_loop_ops CHECK_LOOP_OPS = {
    .post_inhibit = event_loop_post_tx_inhibit,
    .inhibit_phase = event_loop_tx_inhibit_phase,
    .quiet_release = air_quiet_release,
};

// Any tune state other than "off" counts as busy, not just the ones in which the tuner is working.
bool tune_or_selftest_busy(calibration_parts *c, const tune_status &tune) {
    return selftest_run_busy(c) || std::strcmp(tune.state, "off") != 0;
}

// Why an emergency keeps the radio on its frequency (null: none does), from the tune machine's
// published block.
const char *emergency_hold(const tune_status &tune) {
    if (std::strcmp(tune.block_name, "emergency_ours") == 0)
        return "This station's emergency is open: the radio stays on its frequency.";
    if (std::strcmp(tune.block_name, "emergency_heard") == 0)
        return "An emergency was heard and is not acknowledged: the radio stays on its frequency.";
    return nullptr;
}

bool cat_profile_running(rig_thread *rig) {
    if (!rig) return false;
    auto h = std::make_unique<rig_profile_header>();
    rig_thread_profile_view(rig, h.get());
    return h->profile_state == 1 || h->profile_state == 2;
}

// Only the exact text "1" is on; a missing key, any other value or no station manager reads as
// off.
bool setting_is_one(calibration_parts *c, const char *key) {
    event_loop *loop = calibration_loop(c);
    char v[8] = "";
    return event_loop_get_station_manager(loop) &&
           station_manager_setting_get(event_loop_get_station_manager(loop), key, v, sizeof v) &&
           std::strcmp(v, "1") == 0;
}

void setting_put(calibration_parts *c, const char *key, const char *value) {
    event_loop *loop = calibration_loop(c);
    if (event_loop_get_station_manager(loop))
        station_manager_setting_set(event_loop_get_station_manager(loop), key, value);
}

void log_spacing(int every_h, double moved_ppm, const char *kind) {
    const log_kv kv[] = {log_kv_i32("every_h", every_h), log_kv_f6("moved_ppm", moved_ppm), log_kv_str("kind", kind)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_hourly_spacing", kv, std::size(kv));
}

int hours_of(int step) { return int(wwv_plan_step_interval_ms(step) / HOUR_MS); }

// Sets the station clock from a time the check has decoded and tells the check how it went. A
// refused set is reported to the check with a step of 0, while the log gets the step as returned
// and the reason.
void heard_time() {
    int64_t wall = 0, unc = 0;
    if (!wwv_check_take_time(&wall, &unc)) return;
    station_clock_result r;
    station_clock_set_wwv(&r, wall, unc);
    wwv_check_note_time_set(r.ok, r.ok ? r.step_ms : 0);
    if (r.ok) station_clock_note_confirmed();
    const log_kv kv[] = {log_kv_bool("ok", r.ok), log_kv_i64("step_ms", r.step_ms),
                         log_kv_str("reason", r.ok ? "" : r.message)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_time_set", kv, std::size(kv));
}

// The stored setting and the flag change together: the flag takes effect at once, and the stored
// "0" keeps the next settings read from turning the check on again.
void hourly_off(calibration_parts *c) {
    setting_put(c, "wwv_hourly", "0");
    c->wwv.hourly_on = 0;
}

// Gives at most one notice per check. A change since the last check comes first and is told each
// time it occurs; the lasting conditions are told only when their set of flags differs from the
// one last noted.
void warn_calibration(calibration_parts *c, const wwv_check_summary &s) {
    event_loop *loop = calibration_loop(c);
    wwv_glue &g = c->wwv;
    char text[400];
    if (s.warn & FREQ_CAL_WARN_CHANGED) {
        // The other flags are noted although this text does not mention them. After CHANGED with
        // PPM, a next check that has PPM alone matches last_warn and stays silent.
        g.last_warn = s.warn & ~FREQ_CAL_WARN_CHANGED;
        std::snprintf(text, sizeof text,
                      "The radio's frequency error changed from %.2f to %.2f ppm since the last WWV check. Keep in mind "
                      "if your PPM changes wildly or has a constant offset, your radio may need to be repaired or "
                      "aligned.",
                      s.prev_ppm, s.new_ppm);
        event_loop_notify(loop, WARNING, "radio_freq_correction_check", text);
        return;
    }
    // A lasting condition is told once. When it clears, last_warn becomes 0, so its return is told
    // again.
    if (s.warn == g.last_warn) return;
    g.last_warn = s.warn;
    if (s.warn & (FREQ_CAL_WARN_CONST | FREQ_CAL_WARN_RESID))
        std::snprintf(text, sizeof text,
                      "The radio's frequency error has a part that does not grow with the frequency (%.1f Hz) or does "
                      "not follow a straight line across the WWV bands. Keep in mind if your PPM changes wildly or has "
                      "a constant offset, your radio may need to be repaired or aligned.",
                      s.new_const_hz);
    else if (s.warn & FREQ_CAL_WARN_PPM)
        std::snprintf(text, sizeof text,
                      "The radio is %.2f ppm off, more than Zevra's recommended 1.5 ppm. Zevra corrects its dial, but "
                      "a radio this far off drifts too: it may need to be aligned.",
                      s.new_ppm);
    else
        return;
    event_loop_notify(loop, WARNING, "radio_freq_correction_check", text);
}

// Runs once on the loop after each check the sweep saw running, whatever its kind, so a manual
// check or the one at start also moves the hourly spacing and due time.
void check_ended(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    wwv_glue &g = c->wwv;
    wwv_check_summary s;
    wwv_check_last(&s);
    const int old = g.step.load();
    wwv_step_facts f;
    f.hourly = s.kind == WWV_KIND_HOURLY;
    f.has_points = s.point_count > 0;
    f.cal_saved = s.cal_saved;
    f.prev_on = s.prev_on;
    f.points = s.point_count;
    f.moved_ppm = s.moved_ppm;
    const int step = wwv_plan_step(old, f);
    // Everything but a fall from a wider step back to 0 goes this way. Old 1 and new 2 is stored
    // and logged; old 0 and new 0 is stored without a log line; old 2 and new 0 takes the other
    // branch.
    if (step != 0 || old < 1) {
        g.step.store(step);
        if (step > old) log_spacing(hours_of(step), s.moved_ppm, wwv_kind_name(s.kind));
    } else {
        g.step.store(0);
        // The due time may have been set for the wider spacing, so it is pulled in as well. A due
        // time of 0 means none and must stay 0.
        if (g.hourly_due) g.hourly_due = wwv_plan_pull_in(g.hourly_due, now);
        log_spacing(1, 0.0, "reset");
    }
    // A check that measured no carrier is followed at the one-hour spacing, however wide the step
    // is.
    const uint64_t spacing = s.point_count ? wwv_plan_step_interval_ms(g.step.load()) : HOUR_MS;
    // With no due time yet, one is made from the callsign's stagger even when the hourly check is
    // off; hourly_step clears it again later in the same sweep.
    g.hourly_due = g.hourly_due ? wwv_plan_next_due(g.hourly_due, now, spacing)
                                : wwv_plan_first_due(now, wwv_plan_stagger_ms(event_loop_callsign(loop)));
    g.overdue_since = 0;
    if (s.cal_saved) warn_calibration(c, s);
    if (s.kind == WWV_KIND_START) {
        // One retry only: start_retried stays set, so a second "not_heard" leaves start_done as it
        // is.
        if (std::strcmp(s.end, "not_heard") == 0 && !g.start_retried) {
            g.start_done = 0;
            g.start_retried = 1;
            g.start_next_try = now + 1800000;
            // The retry is allowed 1,800,000 ms from now and start_ref lies 1,710,000 ms ahead, so
            // the first try sees 90,000 ms since start. Without this, wwv_plan_start would be
            // given the whole time since the station started.
            g.start_ref = now + 1710000;  // the retry counts as 90 s after start
        }
        if (s.time_needs_year)
            event_loop_notify(loop, WARNING, "wwv_start_check_year",
                              "The WWV check at start heard the time, but not the year, and the station's own clock "
                              "gives another one: its clock was not set. Check the year in the Time window and set "
                              "the clock there.");
    }
    // Set when a scheduled check failed to put the radio back. The good news waits for the check's
    // end and is told once.
    if (g.back_notice) {
        g.back_notice = 0;
        event_loop_notify(loop, NOTICE, "wwv_check_radio_back", "The radio is back from the WWV check.");
    }
}

// A lane holds the channel until its time has passed; one that ends exactly at now no longer
// counts.
bool channel_reserved(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    for (const nav_lane &lane : air_record_of(loop)->nav.lanes)
        if (lane.busy_until > now || lane.anon_until > now) return true;
    return false;
}

// Nothing on the air, received, owed or about to be sent, no net running, no emergency open, and
// no other station heard for 90 s: taking the radio away breaks nothing.
bool quiet(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return false;
    transmitter *tx = event_loop_get_transmitter(loop);
    // The keyed test is an optional operation of the transmitter, so it is looked for before it is
    // called.
    if (tx && el_transmitter_ops_of(loop).is_keyed && el_transmitter_ops_of(loop).is_keyed(tx)) return false;
    if (event_loop_transmitting(loop)) return false;  // the transmitter's pending requests
    if (event_loop_get_receiver(loop) && receiver_data_pending(event_loop_get_receiver(loop))) return false;
    if (event_loop_rx_inflight(loop)) return false;
    if (channel_reserved(c, now)) return false;
    // The own exchange (a relay carry among them), a segmented send, the relay hand-off and the
    // client send queue.
    if (tune_run_outbox_sending(c, nullptr, nullptr)) return false;
    if (air_granted(loop)) return false;
    if (air_distress_heard_open(loop)) return false;
    if (air_result_listen_hold(loop, now)) return false;
    if (net_member_cycle_running(nets_state(nets_of(loop)), now)) return false;
    // 0 means that no other station has been heard yet. A frame 89,999 ms old still blocks the
    // check; at 90,000 ms the channel counts as quiet.
    const uint64_t heard = el_rx_route_of(loop)->last_peer_frame_ms;
    return heard == 0 || now - heard > 89999;
}

// The same grounds as wwv_run_refusal, and also a radio that is still away. A new ground for
// refusing belongs in both, or the sweep and a check asked for by hand will disagree.
bool refused_now(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    const tune_status tune = tune_run_status(c);
    return wwv_check_running() || wwv_check_away() || tune_or_selftest_busy(c, tune) ||
           emergency_hold(tune) || cat_profile_running(event_loop_get_rig(loop));
}

void start_check_step(calibration_parts *c, uint64_t now, bool cat_ok, bool refused) {
    event_loop *loop = calibration_loop(c);
    wwv_glue &g = c->wwv;
    // start_done settles the matter: after it is set only the retry in check_ended clears it, so
    // turning the setting on later does not bring a check at start.
    if (g.start_done || now < g.start_next_try) return;
    // Held at 0 when the reference lies ahead of now, as the unsigned subtraction would wrap to a
    // huge time.
    const uint64_t since = g.start_ref < now ? now - g.start_ref : 0;
    switch (wwv_plan_start(g.start_wanted, wwv_run_reliable_time(), cat_ok, refused, since)) {
        case WWV_START_NOW: {
            const char *why = wwv_check_start(loop, event_loop_get_rig(loop), WWV_KIND_START, 0);
            const log_kv kv[] = {log_kv_str("refused", why ? why : ""),
                                 log_kv_bool("retry", g.start_retried)};
            log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_start_check", kv, std::size(kv));
            // A refused start is tried again after a minute. start_ref stays, so the time since
            // start keeps growing across these tries.
            if (why)
                g.start_next_try = now + 60000;
            else
                g.start_done = 1;
            break;
        }
        case WWV_START_DONE:
            g.start_done = 1;
            break;
        case WWV_START_GIVE_UP:
            g.start_done = 1;
            // The retry can end here too; the flag keeps the operator from getting the same notice
            // twice.
            if (!g.no_cat_noticed) {
                g.no_cat_noticed = 1;
                event_loop_notify(
                    loop, WARNING, "wwv_start_check_no_cat",
                    "This station has no reliable time source, and Zevra could not tune the radio by CAT to "
                    "check the time from WWV. Set the station's clock in the Time window.");
            }
            break;
        default:
            break;
    }
}

// Keeps hourly_due and overdue_since, the two times wwv_plan_hourly decides from. A decision to
// wait leaves both as they are; a start or a skip uses up the slot.
void hourly_step(calibration_parts *c, uint64_t now, bool cat_ok, bool refused) {
    event_loop *loop = calibration_loop(c);
    wwv_glue &g = c->wwv;
    // The due time is dropped so that turning the check on later begins with a fresh first due
    // time, not with an old one already in the past.
    if (!g.hourly_on) {
        g.hourly_due = 0;
        g.overdue_since = 0;
        return;
    }
    if (!g.hourly_due) {
        g.hourly_due = wwv_plan_first_due(now, wwv_plan_stagger_ms(event_loop_callsign(loop)));
        g.overdue_since = 0;
    }
    // The station's traffic is looked at only when nothing refuses the check, so a refusal makes
    // calm false without meaning a busy channel.
    const bool calm = !refused && quiet(c, now);
    // Marks the first sweep at which the check was due but the station was not quiet. A refusal
    // alone does not start this time, and once started it runs until a start, a skip or a new due
    // time.
    if (!refused && !calm && now >= g.hourly_due && g.overdue_since == 0) g.overdue_since = now;
    const int d = wwv_plan_hourly(g.hourly_on, cat_ok, refused, calm, now, g.hourly_due, g.overdue_since);
    if (d == WWV_HOURLY_START) {
        const char *why =
            wwv_check_start(loop, event_loop_get_rig(loop), WWV_KIND_HOURLY, wwv_check_best_carrier_hz());
        const log_kv kv[] = {log_kv_str("refused", why ? why : ""), log_kv_i32("every_h", hours_of(g.step.load()))};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_hourly_start", kv, std::size(kv));
    } else if (d == WWV_HOURLY_SKIP) {
        // A skip with CAT working can only mean that the station stayed busy too long.
        const log_kv kv[] = {log_kv_str("why", cat_ok ? "never_quiet" : "no_cat")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_hourly_skipped", kv, std::size(kv));
    } else {
        return;
    }
    // Moves on even when wwv_check_start refused, so a refusal costs this slot instead of being
    // repeated at every sweep. The hour is provisional: check_ended applies the spacing of the
    // step when the check finishes.
    g.hourly_due = wwv_plan_next_due(g.hourly_due, now, HOUR_MS);
    g.overdue_since = 0;
}

}  // namespace

void wwv_run_init(wwv_glue *g) {
    // The zeros carry meaning: no due time, CAT not yet seen, and a start_ref that the first sweep
    // fills in.
    g->cat_ok_since = g->hourly_due = g->overdue_since = g->start_next_try = g->start_ref = 0;
    // 0 makes the first sweep read the settings at once.
    g->settings_read_at.store(0);
    g->hourly_on = g->start_wanted = g->start_done = g->start_retried = g->no_cat_noticed = 0;
    g->was_running = g->back_notice = 0;
    g->last_warn = 0;
    g->offer_made.store(false);
    g->offer_open.store(false);
    g->step.store(0);
    wwv_check_set_loop_ops(&CHECK_LOOP_OPS);
}

// WWV and internet time count only while fresh, whereas a clock last set from a device counts
// without an age test.
bool wwv_run_reliable_time() {
    station_clock_summary s;
    station_clock_info(&s);
    return s.wwv_fresh || s.internet_fresh || s.last_source == STATION_CLOCK_DEVICE;
}

// Each text returned is a string constant, so the caller may keep the pointer. Whether CAT is
// ready is not tested here.
const char *wwv_run_refusal(calibration_parts *c, rig_thread *rig) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return "The station is not ready yet. Try again in a moment.";
    if (wwv_check_running()) return "A WWV check is already running.";
    const tune_status tune = tune_run_status(c);
    if (tune_or_selftest_busy(c, tune))
        return "Tune or the radio self test is running. Try again when it has finished.";
    if (const char *why = emergency_hold(tune)) return why;
    if (cat_profile_running(rig)) return "The CAT profile is running. Try again when it has finished.";
    return nullptr;
}

// Only marks the settings as unread; the next sweep reads them on the loop, without the usual wait
// of 5 s.
void wwv_run_settings_changed(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (loop) c->wwv.settings_read_at.store(0);
}

// Closes the offer but leaves offer_made set, so an answered offer is not made again.
void wwv_run_offer_answered(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (loop) c->wwv.offer_open.exchange(false);
}

bool wwv_run_offer_open(calibration_parts *c) {
    event_loop *loop = c->loop;
    return loop && c->wwv.offer_open.load();
}

// Without a loop the answer is 1, the spacing every station starts from.
int wwv_run_hourly_every_h(calibration_parts *c) {
    event_loop *loop = c->loop;
    return loop ? hours_of(c->wwv.step.load()) : 1;
}

void wwv_run_sweep(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    wwv_glue &g = c->wwv;
    heard_time();
    // The hourly check is turned off so that no further scheduled check takes the radio, and
    // back_notice asks check_ended to tell the operator when the radio is back.
    if (int kind = 0; wwv_check_take_return_failed(&kind)) {
        hourly_off(c);
        g.back_notice = 1;
        event_loop_notify(loop, WARNING, "wwv_check_radio_not_back",
                          "Zevra could not put the radio back after a scheduled WWV check. It keeps trying by CAT; or "
                          "tune it back by hand and press \"The radio is back\" in the Time window. Transmit Inhibit "
                          "stays on until then. The hourly WWV check is off.");
    }
    bool again = false;
    int64_t elapsed = 0;
    if (wwv_check_take_resumed(&again, &elapsed)) {
        // A second stop in a row turns the hourly check off, which breaks a loop of check, stop
        // and restart. A single stop leaves the setting alone.
        if (again) {
            hourly_off(c);
            event_loop_notify(loop, WARNING, "wwv_check_resumed_again",
                              "The station stopped during a WWV check again, the second time in a row. Zevra put the "
                              "radio back by CAT, and turned the hourly WWV check off: turn it on again in the Time "
                              "window.");
        } else {
            char text[240];
            std::snprintf(text, sizeof text,
                          "The station stopped during a WWV check and started again about %lld s later. The radio "
                          "was still on WWV, so Zevra put it back by CAT.",
                          (long long)(elapsed / 1000));
            event_loop_notify(loop, NOTICE, "wwv_check_resumed", text);
        }
    }
    // Time since start counts from the loop's creation when that is known, else from this first
    // sweep.
    if (g.start_ref == 0) g.start_ref = event_loop_created_ms(loop) ? event_loop_created_ms(loop) : now;
    const uint64_t read_at = g.settings_read_at.load();
    // A read at 10,000 ms is repeated at 15,000 ms, not at 14,999 ms.
    if (read_at == 0 || now - read_at > 4999) {
        // Stored before the settings are read: a change that arrives during the read puts 0 back
        // and is picked up by the next sweep. Stored afterwards, it would overwrite that 0 and
        // hide the change for up to 5 s.
        g.settings_read_at.store(now);
        const bool was_on = g.hourly_on;
        g.hourly_on = setting_is_one(c, "wwv_hourly");
        // A check that has just been turned on starts at the one-hour spacing, not at a wider one
        // earned before it was turned off.
        if (g.hourly_on && !was_on) g.step.store(0);
        g.start_wanted = setting_is_one(c, "wwv_start_check");
    }
    // Acts on the change from running to not running, so was_running must be renewed only after
    // this test. A check started further down is first seen by the next sweep.
    if (g.was_running && !wwv_check_running()) check_ended(c, now);
    g.was_running = wwv_check_running();

    const bool cat_ok = event_loop_get_rig(loop) && wwv_radio_cat_ready(event_loop_get_rig(loop));
    if (cat_ok) {
        if (!g.cat_ok_since) g.cat_ok_since = now;
    } else {
        // cat_ok_since is still set only on the first sweep after CAT is lost, so the reset
        // happens once per loss. Agreement between checks from before the loss no longer counts
        // towards a wider spacing.
        if (g.cat_ok_since && g.step.exchange(0) != 0) {
            if (g.hourly_due) g.hourly_due = wwv_plan_pull_in(g.hourly_due, now);
            log_spacing(1, 0.0, "reset");
        }
        g.cat_ok_since = 0;
    }
    const bool refused = refused_now(c);
    // Zeroed first, so that without a rig the calibration reads as off.
    freq_cal cal{};
    if (event_loop_get_rig(loop)) rig_thread_freq_cal(event_loop_get_rig(loop), &cal);
    // The time CAT has been ready is passed as 0 while it is not, and it starts again from 0 after
    // each loss.
    if (wwv_plan_offer(cat_ok, cal.on, g.hourly_on, g.offer_made.load(), g.cat_ok_since ? now - g.cat_ok_since : 0)) {
        // offer_made stays set until wwv_run_init, which allows one offer per run; offer_open is
        // cleared by the operator's answer.
        g.offer_made.store(true);
        g.offer_open.store(true);
        event_loop_notify(loop, NOTICE, "wwv_check_offer",
                          "The radio has been on for 10 minutes and is warm. Check its frequency and the time from WWV "
                          "(Time window, WWV by radio)? It takes about two minutes and never transmits.");
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_offered", nullptr, 0);
    }
    start_check_step(c, now, cat_ok, refused);
    hourly_step(c, now, cat_ok, refused);
}
