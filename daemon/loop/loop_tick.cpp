/*
 * Does the periodic work of the loop's timer tick: it watches for late ticks, runs housekeeping
 * about once a second, sweeps for a stuck receive state and drives the gateways. The once-a-second
 * pass turns what the rig thread and the station settings say into the FZevra profile, the VOX
 * leader, the squelch setting and the blocking notices. Memory between ticks is kept in
 * loop->rx.tick, and the notices compare with the last known value so that clients hear of a
 * change once and not every second.
 */
#include "daemon/loop/loop_tick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/attention_file.h"
#include "common/cpu_meter.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rig/band_table.h"
#include "daemon/rig/fm_auto_inputs.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_playback.h"

namespace {

// Both gaps are tested with "greater than", so a tick 300 ms after the last one is late and 299 is
// not, and a second is due from 1000 ms on.
constexpr uint64_t k_late_gap_ms = 299;
constexpr uint64_t k_second_ms = 999;
constexpr uint64_t k_cpu_report_ms = 60000;

void blocking(event_loop *loop, bool raise, const char *code, const char *text) {
    if (loop->control_ops.blocking) loop->control_ops.blocking(loop->control_ops.ctx, raise, code, text);
}

bool any_session_active(event_loop *loop) {
    return loop->rx.sessions_open;
}

void heard_dial(event_loop *loop) {
    station_manager *sm = loop->station_manager_h;
    // The radio's dial when the rig thread has read it and its port is there; else unknown (0).
    rig_snapshot snap{};
    rig_thread_snapshot(loop->rig_h, &snap);
    // A dial counts only if the snapshot is valid, the port is present and a frequency was read;
    // the zeroed snapshot above fails this test by itself.
    const int64_t dial = snap.valid && !snap.device_lost && snap.freq_known ? int64_t(snap.freq_hz) : 0;
    uint32_t group = 0;
    int64_t dial_now = 0;
    if (station_manager_heard_dial(sm, dial, snap.retune_total_hz, &group, &dial_now)) {
        log_kv kv[] = {log_kv_str("why", "dial"), log_kv_u32("group", group), log_kv_i64("dial_hz", dial_now)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "heard_group_opened", kv, std::size(kv));
    }
    // Runs whether or not a new group was opened, so the link context follows the profile and the
    // dial every second; an unknown dial is passed on as 0.
    station_manager_set_link_context(sm, el_on_fzevra() ? "FZEVRA" : "FDM", dial);
}

void vox_check(event_loop *loop) {
    // The finding is the transmitter's to act on (it refuses bursts); without one there is no
    // keying to judge.
    if (!loop->transmitter_h) return;
    el_tick_state &t = loop->rx.tick;
    // Keying from the audio interface needs the sound-device lookup.
    const int32_t key_tier = rig_thread_key_tier(loop->rig_h);
    // VOX is judged unsupported when audio goes to a radio, no better key tier than 0 exists, the
    // profile is not FZevra and no audio-keyed interface was noted by el_key_audio_note.
    const bool vox = loop->radio_audio.load() && key_tier == 0 && !el_on_fzevra() && !t.keyed_from_audio;
    // The exchange stores the new finding and returns the old one, so only a change goes further:
    // false to true raises the notice once, and the next second, true against true, stops here.
    if (loop->vox_unsupported.exchange(vox) == vox) return;
    log_kv kv[] = {log_kv_bool("on", vox), log_kv_str("key_tier", loop->rig_h ? rig_key_tier_name(key_tier) : "none")};
    log_write_kv(vox ? LOG_WARN : LOG_INFO, LOG_CAT_GENERAL, "keying_vox_unsupported", kv, std::size(kv));
    if (vox)
        blocking(loop, true, "vox_unsupported",
                 "VOX keying is not supported on HF: set up CAT control or a keying line in Settings > Radio");
    else
        blocking(loop, false, "vox_unsupported",
                 t.keyed_from_audio ? "keyed from the audio by its interface" : "keyed by CAT or a keying line");
}

// The rig thread's means to key the radio, handed to the transmitter (which refuses bursts
// without it) and shown as the blocking notice "rig_keying_lost".
void keying_lost_check(event_loop *loop) {
    if (!loop->rig_h) return;
    el_tick_state &t = loop->rx.tick;
    const bool lost = rig_thread_keying_lost(loop->rig_h);
    // The transmitter is told on every pass, before the change test; only the log line and the
    // notice wait for a change.
    transmitter_set_keying_lost(loop->transmitter_h, lost);
    if (lost == t.keying_lost) return;
    t.keying_lost = lost;
    log_kv kv[] = {log_kv_bool("on", lost)};
    log_write_kv(lost ? LOG_WARN : LOG_INFO, LOG_CAT_GENERAL, "keying_lost", kv, std::size(kv));
    if (lost)
        blocking(loop, true, "rig_keying_lost",
                 "The radio is not connected (its link was lost): Zevra will not transmit until it is back");
    else
        blocking(loop, false, "rig_keying_lost", "the radio is back");
}

void once_a_second(event_loop *loop, uint64_t now) {
    el_tick_state &t = loop->rx.tick;
    log_write_kv(LOG_DEBUG, LOG_CAT_GENERAL, "timer_tick", nullptr, 0);
    if (loop->housekeep_hook) loop->housekeep_hook(loop, loop->housekeep_hook_user);
    station_manager *sm = loop->station_manager_h;
    if (int removed = station_manager_cleanup_old(sm); removed > 0) {
        log_kv kv[] = {log_kv_i32("removed", removed)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "stations_cleanup", kv, std::size(kv));
    }
    int total = 0, with_pos = 0, emergency = 0;
    station_manager_get_stats(sm, &total, &with_pos, &emergency);
    if (total > 0) {
        log_kv kv[] = {log_kv_i32("total", total), log_kv_i32("with_pos", with_pos), log_kv_i32("emergency", emergency)};
        log_write_kv(LOG_DEBUG, LOG_CAT_GENERAL, "stations_stats", kv, std::size(kv));
    }
    // The heard group and link context belong to the station manager, so without one the dial is
    // not looked at.
    if (sm) heard_dial(loop);
    char setting[8] = "";
    t.fm_ofdm_capable = station_manager_setting_get(sm, "fm_ofdm_capable", setting, sizeof setting) && setting[0] == '1';
    el_fm_rig_class_refresh(loop);
    // Runs before vox_check because it can switch the profile, and that check depends on whether
    // FZevra is on.
    el_rig_derive_tick(loop);
    vox_check(loop);
    keying_lost_check(loop);
    (void)now;
}

}  // namespace

bool el_fm_rig_class_refresh(event_loop *loop) {
    if (!loop) return false;
    el_tick_state &t = loop->rx.tick;
    char name[161] = "";
    station_manager_setting_get(loop->station_manager_h, "rig_ini", name, sizeof name);
    // The rig file is resolved and read only when its name differs from the last one; rig_ini_seen
    // lets the first pass through even when the name is empty, so that "no_rig_file" is logged
    // once.
    if (!t.rig_ini_seen || std::strcmp(name, t.rig_ini) != 0) {
        t.rig_ini_seen = true;
        // Copies the whole field, so name must be at least as large as t.rig_ini.
        std::memcpy(t.rig_ini, name, sizeof t.rig_ini);
        // Only a rig file of the rig-file folders is read.
        char path[640], why[200] = "", ungated_why[200] = "";
        const bool found = name[0] && rig_files_resolve(name, path, sizeof path);
        t.fm_slow_hear = found && rig_files_fm_slow_hear(path, why, sizeof why);
        t.fm_squelch_ungated = found && rig_files_fm_squelch_ungated(path, ungated_why, sizeof ungated_why);
        // Without a file the two readers above were skipped and left the reasons empty, so they
        // are filled in here for the log.
        if (!found) {
            const char *none = name[0] ? "rig_file_not_found" : "no_rig_file";
            std::snprintf(why, sizeof why, "%s", none);
            std::snprintf(ungated_why, sizeof ungated_why, "%s", none);
        }
        log_kv kv[] = {log_kv_str("rig_ini", name), log_kv_bool("slow_hear", t.fm_slow_hear), log_kv_str("why", why),
                       log_kv_bool("squelch_ungated", t.fm_squelch_ungated), log_kv_str("ungated_why", ungated_why)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "fm_rig_class", kv, std::size(kv));
    }
    // Applied on every call from the remembered value, even if the file was not read again.
    receiver_fm_squelch_set_ungated(loop->receiver_h, t.fm_squelch_ungated);
    // The rig's slow hearing matters only on FZevra, so it is worked out anew on each call as the
    // profile may have changed since.
    t.slow_hear_in_force = t.fm_slow_hear && el_on_fzevra();
    return t.slow_hear_in_force;
}

namespace {

// The FZevra profile from the rig's mode, its dial or the stated frequency, when the choice
// follows the rig; never while the radio or the transmitter is busy.
void el_fm_from_rig(event_loop *loop) {
    if (!loop->fm_auto_from_rig || !fm_auto_follows_rig(loop->station_manager_h)) return;
    fm_auto_in in;
    fm_auto_gather(loop->rig_h, loop->station_manager_h, loop->fm_auto_run_start_unix, &in);
    const char *reason = "";
    const int decision = fm_auto_decide(&in, &reason);
    if (decision == FM_AUTO_NONE) return;
    const bool fzevra = decision == FM_AUTO_FZEVRA;
    // Already on the decided profile: no switch, log line or event.
    if (fzevra == el_on_fzevra()) return;
    rig_snapshot snap;
    rig_thread_snapshot(loop->rig_h, &snap);
    // A busy radio or transmitter only postpones the switch: nothing is remembered, so the next
    // pass decides again from fresh inputs.
    if (snap.keyed || station_key_wanted(loop->rig_h)) return;
    transmitter *tx = loop->transmitter_h;
    // An empty transmitter entry counts as not busy.
    if (tx && ((loop->tx_ops.is_keyed && loop->tx_ops.is_keyed(tx)) || (loop->tx_ops.tx_pending && loop->tx_ops.tx_pending(tx))))
        return;
    channel_plan_select(fzevra ? 1 : 0);
    // Any reason other than "mode" or "stated" is reported as the rig's frequency.
    const char *source = std::strcmp(reason, "mode") == 0     ? "rig"
                         : std::strcmp(reason, "stated") == 0 ? "stated_frequency"
                                                              : "rig_frequency";
    tx_render_log_channel_access_profile(fzevra, source);
    char json[120];
    std::snprintf(json, sizeof json, "{\"type\":\"event\",\"stream\":\"fzevra\",\"enabled\":%s,\"from_rig\":true}",
                  fzevra ? "true" : "false");
    event_loop_publish(loop, "fzevra", json);
}

}  // namespace

void el_rig_derive_tick(event_loop *loop) {
    if (!loop || !loop->rig_h || !loop->station_manager_h) return;
    // The FZevra choice follows the rig once the band table can decide it; the VOX leader follows
    // the key tier when the operator asked for it.
    el_fm_from_rig(loop);
    char setting[16] = "";
    // Only the VOX leader depends on this setting; the profile choice above has already run, so it
    // works with vox_from_rig off.
    if (!station_manager_setting_get(loop->station_manager_h, "vox_from_rig", setting, sizeof setting) ||
        setting[0] != '1')
        return;
    // 800 ms stands when the setting is missing or empty; text that does not start with a number
    // gives 0.
    int32_t leader = 800;
    if (station_manager_setting_get(loop->station_manager_h, "vox_leader_ms", setting, sizeof setting) && setting[0])
        leader = int32_t(std::strtol(setting, nullptr, 10));
    const bool vox = rig_thread_key_tier(loop->rig_h) == 0;
    // The renderer keeps a leader of 0..2000 ms.
    const int32_t now_leader = vox ? (leader < 0 ? 0 : leader > 2000 ? 2000 : leader) : 0;
    if (int32_t(tx_render_vox_leader_configured_ms()) == now_leader) return;
    tx_render_set_vox_leader_ms(now_leader);
    log_kv kv[] = {log_kv_bool("vox", vox), log_kv_i32("vox_leader_ms", now_leader)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "keying_from_rig", kv, std::size(kv));
    char json[160];
    std::snprintf(json, sizeof json,
                  "{\"type\":\"event\",\"stream\":\"keying\",\"vox\":%s,\"vox_leader_ms\":%d,\"from_rig\":true}",
                  vox ? "true" : "false", now_leader);
    event_loop_publish(loop, "keying", json);
}

void el_key_audio_note(event_loop *loop, const char *name, int32_t lead_in_ms, int32_t hang_ms,
                       const char *confidence) {
    if (!loop) return;
    const bool on = name && name[0];
    // Passed on before the change test, so new times for an interface already in use still reach
    // the transmitter, though without a new log line or notification. An empty name sets both
    // times to 0.
    transmitter_set_key_audio(loop->transmitter_h, on ? lead_in_ms : 0, on ? hang_ms : 0);
    el_tick_state &t = loop->rx.tick;
    if (on == t.keyed_from_audio) return;
    // vox_check reads this on its next pass and withdraws its notice, naming the audio interface
    // as the reason.
    t.keyed_from_audio = on;
    loop->key_audio.store(on);
    const char *conf = confidence ? confidence : "";
    log_kv kv[] = {log_kv_bool("on", on), log_kv_str("interface", on ? name : ""),
                   log_kv_i32("lead_in_ms", on ? lead_in_ms : 0), log_kv_i32("hang_ms", on ? hang_ms : 0),
                   log_kv_str("confidence", on ? conf : "")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "keying_audio_interface", kv, std::size(kv));
    // Clients are told only when audio keying begins; its end is just logged.
    if (!on) return;
    char text[512];
    std::snprintf(
        text, sizeof text,
        "%s keys the radio from the audio Zevra sends: Zevra sends a %d ms tone before each transmission and "
        "expects the radio to stay keyed %d ms after it. Set the interface's own delay control to match.%s",
        name, int(lead_in_ms), int(hang_ms),
        std::strcmp(conf, "inferred") == 0
            ? " These numbers are a guess from the maker's manual and ham reports; not tried on a radio."
            : "");
    event_loop_notify(loop, 1, "key_audio", text);
}

void el_cpu_report(event_loop *loop, const char *why, uint64_t now_ms) {
    if (!loop) return;
    el_tick_state &t = loop->rx.tick;
    uint64_t dispatches = 0, look_agains = 0, look_again_us = 0;
    receiver_take_cpu_counts(event_loop_get_receiver(loop), &dispatches, &look_agains, &look_again_us);
    // Reading and zeroing in one step means a decode finishing meanwhile is counted in this report
    // or the next, not lost or counted twice.
    const uint64_t decodes = loop->decode_cpu_jobs.exchange(0);
    const uint64_t decode_us = loop->decode_cpu_us.exchange(0);
    const uint64_t raw = platform_raw_ms();
    const uint64_t cpu = cpu_meter_process_cpu_us();
    double pct = -1.0;
    // The share covers the time since the previous report and comes in tenths, so 125 is logged as
    // 12.5. It stays -1 on the first report, which has nothing to compare with, and when the raw
    // clock has not advanced, which would leave no interval to divide by.
    if (t.cpu_reported && raw > t.cpu_raw_ms) pct = double(cpu_meter_pct_x10(cpu - t.cpu_us, raw - t.cpu_raw_ms)) / 10.0;
    const int32_t load = cpu_meter_load1_x100();
    // The load average comes in hundredths: 150 is logged as 1.5, and a negative reading as -1.
    log_kv kv[] = {log_kv_str("why", why),
                   log_kv_u64("decodes", decodes),
                   log_kv_u64("decode_cpu_us", decode_us),
                   log_kv_u64("dispatches", dispatches),
                   log_kv_u64("look_agains", look_agains),
                   log_kv_u64("look_again_cpu_us", look_again_us),
                   log_kv_f3("cpu_pct", pct),
                   log_kv_f3("load1", load < 0 ? -1.0 : load / 100.0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_cpu_report", kv, std::size(kv));
    t.cpu_reported = true;
    t.cpu_raw_ms = raw;
    t.cpu_us = cpu;
    // A report made for any reason restarts the minute, so the periodic one follows 60 seconds
    // after the latest.
    t.next_cpu_report_ms = now_ms + k_cpu_report_ms;
}

void event_loop_set_mail(event_loop *loop, mail_gateway *mail) {
    // Only the pointer is kept: a gateway set earlier is not freed, and null turns the mail tick
    // off.
    if (loop) loop->mail = mail;
}

bool el_tick_second(event_loop *loop, uint64_t now) {
    if (!loop) return false;
    bool second = false;
    el_tick_state &t = loop->rx.tick;
    // Zero means no tick yet, so the first one is not called late. The times are unsigned and must
    // not run backwards, or the difference wraps to a huge gap.
    if (t.last_tick_ms != 0 && now - t.last_tick_ms > k_late_gap_ms) {
        t.late_ticks++;
        log_kv kv[] = {log_kv_u64("gap_ms", now - t.last_tick_ms), log_kv_u64("total", t.late_ticks)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "timer_tick_late", kv, std::size(kv));
    }
    t.last_tick_ms = now;
    // Runs at once on the first tick. Later runs are counted from the last actual run, not from a
    // fixed grid: after one at 5000, a tick at 5990 is too early, one at 6010 runs, and the next
    // is due from 7010.
    if (t.last_second_ms == 0 || now - t.last_second_ms > k_second_ms) {
        t.last_second_ms = now;
        // Cycles through 0, 1 and 2, and advances before the housekeeping so that code called
        // there sees the new value.
        t.second_runs = (t.second_runs + 1) % 3;
        once_a_second(loop, now);
        second = true;
    }
    return second;
}

void el_tick_sweeps(event_loop *loop, uint64_t now) {
    if (!loop) return;
    el_tick_state &t = loop->rx.tick;
    attention_tick(loop, now);
    // A receive state with no session open has nothing left to end it, and while it lasts
    // el_force_relay_route refuses relay requests as busy; it is therefore put back to idle here.
    if (event_loop_mac_state(loop) == MAC_STATE_RX_TRANSMISSION && !any_session_active(loop)) {
        log_kv kv[] = {log_kv_str("was", "RX_TRANSMISSION")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rx_wall_orphan_released", kv, std::size(kv));
        el_mac_state_set(loop, MAC_STATE_IDLE, "TICK", "NONE");
    }
    // el_cpu_report sets the next due time itself, so this does not fire again on the following
    // tick.
    if (now >= t.next_cpu_report_ms) el_cpu_report(loop, "periodic", now);
}

void el_tick_gateways(event_loop *loop, uint64_t now, uint64_t next_beacon_ms) {
    if (!loop) return;
    // The mail gateway is optional, while the cluster gateway is ticked on every call.
    if (loop->mail) mailgw_tick(loop->mail, now, next_beacon_ms);
    el_cluster_gateway_tick(loop, now);
}

