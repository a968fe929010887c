// The rig state object and the operator's hands on the radio: get_rig and rig_status, the CAT
// writes of the rig control panel (frequency, mode, power), the rig file's controls, and the radio
// self test and key test. Writes are queued to the rig thread, which judges them again when it
// carries them out; the keyed operations belong to the loop's tune machine.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "common/arena.h"
#include "common/json.h"
#include "common/log.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/selftest_verdict.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rig/band_table.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_wire.h"
#include "daemon/setup/cmd_cat_profile.h"
#include "daemon/setup/cmd_rig.h"
#include "daemon/setup/cmd_rig_internal.h"
#include "daemon/setup/selftest_payload.h"
#include "daemon/setup/setup_json.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// What the loop's tune machine publishes of itself: the running kind, its state, the three
// refusals (each a name, "none" when clear, and a text: the block now, what a key test would meet,
// what the radio's own tune would meet), the end text and whether messages go out.
struct tune_view {
    // The copied status supplies the state word, the running kind, the refusal names and texts and
    // the outbox counts, so one handler makes its checks against one view instead of asking the
    // machine again for each.
    tune_status st;
    bool selftest_busy = false;
    // Either sign is enough: messages still queued, or one going out now with the queue already
    // empty.
    bool sending() const { return st.outbox_queued > 0 || st.outbox_sending; }
};

// Takes a fresh view at each call. Nothing holds the machine still afterwards, so an idle answer
// describes the moment of the call and not the moment a posted operation starts.
tune_view tune_now(zevrad_daemon *d) {
    return tune_view{tune_run_status(calibration_of(d->loop)), selftest_run_busy(calibration_of(d->loop))};
}

void send_not_queued(zevrad_daemon *d) { command_send_error(d, "The station could not queue that. Try again."); }

// Idle is the single state word "off". Any other word counts as a run in progress, including one
// added later.
bool tune_idle(const tune_view &v) { return std::strcmp(v.st.state, "off") == 0; }

// An absent setting and a stored 0 both give 0, as does text that does not begin with a number, so
// callers cannot tell these apart. The leading number is taken and the rest ignored: "4800x" gives
// 4800.
int64_t setting_int(zevrad_daemon *d, const char *key) {
    const std::string v = rig_stored_setting(d, key);
    return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

// "auto", "low" or "high" from a stored line override: the first letter in either case and the
// rest as written; anything else auto.
const char *line_override_word(const std::string &v) {
    // This test has to come first: with an empty string the pointer taken below would lie past the
    // terminator. Traced: "Low" has first letter L and rest "ow", so it gives "low"; "LOW" has
    // rest "OW", which does not match, and gives "auto".
    if (v.empty()) return "auto";
    const char *rest = v.c_str() + 1;
    if ((v[0] == 'l' || v[0] == 'L') && std::strcmp(rest, "ow") == 0) return "low";
    if ((v[0] == 'h' || v[0] == 'H') && std::strcmp(rest, "igh") == 0) return "high";
    return "auto";
}

// The view is allocated on the heap and owned by the caller. It is null when memory runs out, so
// callers test the pointer before reading a member.
std::unique_ptr<rig_settings_view> settings_view(rig_thread *t) {
    std::unique_ptr<rig_settings_view> v(new (std::nothrow) rig_settings_view);
    if (v) rig_thread_settings_view(t, v.get());
    return v;
}

// These members come from the station database and not from the open radio, so they can differ
// from the live members of the same object, for instance after a failed open.
void add_stored_members(json_builder *b, zevrad_daemon *d) {
    const std::string kind = rig_stored_setting(d, "rig_kind");
    const std::string ini = rig_stored_setting(d, "rig_ini");
    // The stored word is parsed and named again, so the client gets one of the names rig_kind_name
    // gives and not the raw stored text.
    json_builder_add_string(b, "rig_kind", rig_kind_name(rig_kind_parse(kind.c_str())));
    json_builder_add_string(b, "rig_device", rig_stored_setting(d, "rig_device").c_str());
    json_builder_add_string(b, "rig_ini", ini.c_str());
    char path[640] = "";
    // The path goes out empty both when no rig file is chosen and when the chosen one cannot be
    // resolved. Clearing the buffer keeps whatever a failed resolve left in it out of the reply.
    if (!ini.empty() && !rig_files_resolve(ini.c_str(), path, sizeof path)) path[0] = '\0';
    json_builder_add_string(b, "rig_ini_path", path);
    json_builder_add_int64(b, "rig_baud", setting_int(d, "rig_baud"));
    json_builder_add_int64(b, "rig_ptt_line", setting_int(d, "rig_ptt_line"));
    json_builder_add_bool(b, "rig_ptt_invert", setting_int(d, "rig_ptt_invert") != 0);
    json_builder_add_string(b, "rig_ptt_device", rig_stored_setting(d, "rig_ptt_device").c_str());
    json_builder_add_string(b, "rig_serial_dtr", line_override_word(rig_stored_setting(d, "rig_serial_dtr")));
    json_builder_add_string(b, "rig_serial_rts", line_override_word(rig_stored_setting(d, "rig_serial_rts")));
}

// A negative side is an unknown one and gives an empty word; 1 gives "b", and 0 or any other
// positive number gives "a".
const char *side_word(int side) { return side < 0 ? "" : side == 1 ? "b" : "a"; }

// The refusal facts every operator write shares.
void common_facts(zevrad_daemon *d, rig_refusal_facts *f) {
    // Fills just the facts that do not depend on the command. The caller sets what is being
    // changed and whether the radio can do it, and this function leaves those fields as they are.
    rig_snapshot snap;
    rig_thread_snapshot(d->rig, &snap);
    const tune_view tv = tune_now(d);
    f->port_lost = snap.device_lost != 0;
    // Two sources are joined because they can disagree for a moment: the snapshot tells what was
    // last seen of the radio, while station_key_wanted tells that the station is asking for the
    // key. Either one counts as transmitting.
    f->transmitting = snap.keyed != 0 || station_key_wanted(d->rig);
    f->tx_hold = rig_snapshot_tx_hold(&snap);
    f->tune_or_selftest = tv.selftest_busy || !tune_idle(tv);
    f->profile_running = cmd_cat_profile_running(d);
    const auto view = settings_view(d->rig);
    f->read_only = view && view->cat_read_only;
    // Coverage, settings being applied and the self test's lowered power are judged by the rig
    // thread when it carries the write out.
    f->freq_covered = true;
}

// The refusal of an operator CAT write, or null when it may be queued.
const char *operator_set_refusal(zevrad_daemon *d, bool freq, bool power, uint32_t need) {
    // Tested before anything else because the capability and snapshot calls below need a rig
    // thread. A null return from this function therefore also tells the handlers that d->rig
    // exists.
    if (!d->rig) return RIG_NO_CONTROL;
    rig_refusal_facts f{};
    f.freq_change = freq;
    f.power_change = power;
    // Every needed bit must be there, not just one. The power command asks for RIG_CAP_POWER and
    // RIG_CAP_POWER_WATTS together, so a radio with one of the two fails this test.
    f.can_do = (rig_thread_caps(d->rig) & need) == need;
    common_facts(d, &f);
    return rig_operator_set_refusal(&f);
}

void send_refused(zevrad_daemon *d, arena *a, const char *text) { command_send_error_code(d, a, "refused", text); }

}  // namespace

std::string rig_stored_setting(zevrad_daemon *d, const char *key) {
    // An empty result stands for no daemon, no database, no such setting or a setting stored
    // empty. The text is returned as its own string, so it outlives this buffer.
    char buf[1024];
    if (!d || !d->store || !station_manager_setting_get(d->store, key, buf, sizeof buf)) return {};
    return buf;
}


// Serves the get_rig and rig_status answers on the control server thread and the published event
// on the rig thread, so it must suit both. It opens and closes no object itself; the caller does,
// and adds "type" first. Without a daemon the rig thread and loop pointers are null and the stored
// settings read as empty.
void build_rig_state(json_builder *b, zevrad_daemon *d) {
    rig_thread *t = d ? d->rig : nullptr;
    rig_snapshot snap;
    rig_thread_snapshot(t, &snap);
    const uint32_t caps = rig_thread_caps(t);
    const int tier = rig_thread_key_tier(t);
    char backend[32] = "";
    rig_thread_backend_name(t, backend, sizeof backend);
    json_builder_add_string(b, "backend", backend);
    json_builder_add_string(b, "key_tier", rig_key_tier_name(tier));
    event_loop *loop = d ? d->loop : nullptr;
    // Any one of the four conditions is enough. Keying is reported unsupported when all of them
    // fail together: the tier is VOX, the channel plan profile is not 1, event_loop_radio_audio is
    // true and event_loop_key_audio is false. The note below goes out in just that case.
    const bool keying_supported = tier != RIG_TIER_VOX || channel_plan_profile() == 1 ||
                                  !event_loop_radio_audio(loop) || event_loop_key_audio(loop);
    json_builder_add_bool(b, "keying_supported", keying_supported);
    if (!keying_supported)
        json_builder_add_string(b, "keying_note",
                                "VOX keying is not supported on HF: set up CAT control or a keying line in Settings > Radio");
    char note[420] = "";
    rig_thread_ports_note(t, note, sizeof note);
    json_builder_add_string(b, "ports_note", note);
    json_builder_add_bool(b, "ptt_read", rig_thread_has_ptt_read(t));
    json_builder_add_bool(b, "keyed", snap.keyed != 0);
    // A capability is shown when all of its bits are present. That matters for can_set_power,
    // which names two: a radio with RIG_CAP_POWER_WATTS alone shows can_read_power true and
    // can_set_power false.
    auto cap = [&](const char *key, uint32_t bits) { json_builder_add_bool(b, key, (caps & bits) == bits); };
    cap("can_set_freq", RIG_CAP_SET_FREQ);
    cap("can_set_mode", RIG_CAP_SET_MODE);
    cap("can_set_power", RIG_CAP_POWER | RIG_CAP_POWER_WATTS);
    cap("can_rit", RIG_CAP_RIT);
    cap("has_controls", RIG_CAP_CONTROLS);
    cap("can_read_freq", RIG_CAP_GET_FREQ);
    cap("can_read_mode", RIG_CAP_GET_MODE);
    cap("can_read_power", RIG_CAP_POWER_WATTS);
    cap("can_read_swr", RIG_CAP_SWR);
    cap("can_read_alc", RIG_CAP_ALC);
    cap("can_read_po", RIG_CAP_PO);
    const auto view = settings_view(t);
    json_builder_add_bool(b, "cat_read_only", view && view->cat_read_only);
    json_builder_add_int64(b, "rig_writes", snap.result_count);
    json_builder_add_string(b, "rig_write_note", snap.result_text);

    // The stated pair is the frequency kept in the settings with the time it was stated, for
    // radios whose dial cannot be read. Zero in either one means that nothing was stated.
    const int64_t stated_hz = setting_int(d, "rig_stated_hz");
    const int64_t stated_unix = setting_int(d, "rig_stated_unix");
    json_builder_add_int64(b, "stated_hz", stated_hz);
    json_builder_add_int64(b, "stated_unix", stated_unix);
    json_builder_add_int64(b, "tx_inhibit_lifted_unix", setting_int(d, "tx_inhibit_lifted_unix"));
    const int64_t start_ms = d ? d->start_time_ms : 0;
    // The stamp is in seconds and the start time in milliseconds, hence the factor of 1000. The
    // test for zero is needed on its own: without a daemon start_ms is 0, and a missing stamp
    // would otherwise pass as stated in this run.
    json_builder_add_bool(b, "stated_this_run", stated_unix != 0 && stated_unix * 1000 >= start_ms);
    // A negative stored number becomes 0 before the cast, since as an unsigned value it would turn
    // into an enormous frequency. The band lookup below takes the same care.
    const int32_t stated = stated_freq_state(uint64_t(stated_hz < 0 ? 0 : stated_hz), stated_unix,
                                             cmd_rig_run_start_unix(d), int64_t(std::time(nullptr)));
    json_builder_add_string(b, "stated_state", stated_state_name(stated));
    json_builder_add_int64(b, "stated_fresh_s", STATED_FRESH_S);
    // A radio that can report its frequency does not fall back to the stated one. With
    // RIG_CAP_GET_FREQ, no reading yet and 14074000 stored, dial_source is empty and the band is
    // looked up for 0; without the capability the source is "stated" and the band is looked up for
    // 14074000.
    const bool reads_freq = (caps & RIG_CAP_GET_FREQ) != 0;
    const uint64_t radio_hz = snap.freq_known ? snap.freq_hz : 0;
    const char *dial_source = reads_freq ? (radio_hz ? "radio" : "") : (stated_hz ? "stated" : "");
    json_builder_add_string(b, "dial_source", dial_source);
    const band_row *band = band_table_find(reads_freq ? radio_hz : uint64_t(stated_hz < 0 ? 0 : stated_hz));
    json_builder_add_string(b, "band", band ? band->name : "");
    json_builder_add_string(b, "band_mode", band ? band_mode_name(band->mode_class) : "");
    // Either meter will do, the same test by which handle_radio_self_test chooses its metered
    // variant. The two must stay alike, or the client would offer a variant the test does not use.
    json_builder_add_bool(b, "self_test_meter", (caps & (RIG_CAP_ALC | RIG_CAP_PO)) != 0);
    json_builder_add_bool(b, "self_test_power", (caps & RIG_CAP_POWER) != 0);
    // freq_hz and mode are left out when they are unknown, while dial_hz further down goes out as
    // 0 instead. Clients have to read absence here as not known.
    if (snap.freq_known) json_builder_add_int64(b, "freq_hz", int64_t(snap.freq_hz));
    if (snap.mode_known) json_builder_add_string(b, "mode", rig_mode_name(snap.mode));
    // Without RIG_CAP_SIDES the side and split members are still sent, but as empty words and 0,
    // whatever the snapshot holds. With it, a negative split is unknown and also gives an empty
    // word, so "off" means that the split was really determined.
    const bool sides = (caps & RIG_CAP_SIDES) != 0;
    json_builder_add_string(b, "tx_side", sides ? side_word(snap.tx_side) : "");
    json_builder_add_string(b, "rx_side", sides ? side_word(snap.rx_side) : "");
    json_builder_add_string(b, "split", sides && snap.split >= 0 ? (snap.split ? "on" : "off") : "");
    json_builder_add_int64(b, "split_rx_dial_hz", sides ? int64_t(snap.split_rx_dial_hz) : 0);
    json_builder_add_int64(b, "dial_hz", int64_t(radio_hz));
    // The record is zeroed before it is filled, and its figures are sent as zeros while cal.on is
    // clear, so a client does not take the numbers of a switched-off calibration for ones in
    // force.
    freq_cal cal{};
    rig_thread_freq_cal(t, &cal);
    json_builder_add_bool(b, "freq_cal_on", cal.on != 0);
    json_builder_add_double(b, "freq_cal_ppm", cal.on ? cal.ppm : 0.0);
    json_builder_add_double(b, "freq_cal_const_hz", cal.on ? cal.const_hz : 0.0);
    json_builder_add_int64(b, "freq_cal_at_ms", cal.on ? cal.at : 0);
    json_builder_add_int64(b, "freq_cal_points", cal.on ? cal.points : 0);
    // The dial that belongs to the frequency under the calibration is worked out when a frequency
    // was read. An unknown one stays 0 instead of being turned into a corrected value near zero.
    json_builder_add_int64(b, "radio_dial_hz", radio_hz ? int64_t(freq_cal_dial_for(&cal, radio_hz)) : 0);
    // An unknown ratio goes out as 0, which no real standing wave ratio can be, since the smallest
    // possible is 1.
    json_builder_add_double(b, "swr_ratio", snap.swr_known ? snap.swr_ratio : 0.0);
    json_builder_add_bool(b, "swr_high", rig_snapshot_swr_high(&snap));
    // A power never read is not shown as 0 W.
    if (snap.power_known)
        json_builder_add_double(b, "tx_power_w", snap.tx_power_w);
    else
        json_builder_add_raw(b, "tx_power_w", "null");
    // With position 0 the search looks at the first character alone, so this asks whether the text
    // begins with 1. "1" and "10" count as on; "0", "true" and an absent setting count as off.
    json_builder_add_bool(b, "rig_auto_retune", rig_stored_setting(d, "rig_auto_retune").rfind('1', 0) == 0);
    const char *source = "default";
    int file_ms = 0, operator_ms = 0;
    // One call gives the interval in force together with where it came from, the rig file's value
    // and the operator's value, so the four members describe the same choice.
    const int in_force = rig_thread_poll_ms(t, &source, &file_ms, &operator_ms);
    const char *else_source = nullptr;
    json_builder_add_int(b, "rig_poll_ms", operator_ms);
    json_builder_add_int(b, "rig_poll_file_ms", file_ms);
    // The interval that would apply if the operator's own value were 0, worked out from the rig
    // file's value. A client can so show what clearing the setting leads to. The source of that
    // answer is not sent.
    json_builder_add_int(b, "rig_poll_else_ms", rig_poll_effective(0, file_ms, &else_source));
    json_builder_add_int(b, "rig_poll_in_force_ms", in_force);
    json_builder_add_string(b, "rig_poll_source", source ? source : "default");
    json_builder_add_bool(b, "rig_cat_wire_log", rig_wire_on());
    rig_wire_counts wire{};
    rig_wire_health(&wire);
    json_builder_add_int64(b, "rig_cat_exchanges", int64_t(wire.exchanges));
    json_builder_add_int64(b, "rig_cat_valid", int64_t(wire.valid));
    // Three counters are added up for the client: with 2 invalid answers, 1 echo and 3 failed
    // writes this sends 6. Timeouts and dropped bytes keep members of their own and are not part
    // of the sum.
    json_builder_add_int64(b, "rig_cat_invalid", int64_t(wire.invalid + wire.echoes + wire.write_failed));
    json_builder_add_int64(b, "rig_cat_timeouts", int64_t(wire.timeouts));
    json_builder_add_int64(b, "rig_cat_dropped_bytes", int64_t(wire.dropped));
    json_builder_add_string(b, "firmware_state", rig_firmware_state_name(snap.firmware_state));
    json_builder_add_string(b, "firmware_text", snap.firmware_state == 2 ? snap.firmware_text : "");
    json_builder_add_int(b, "rit_hz", snap.rit_hz);
    json_builder_add_int(b, "stuck_recoveries", snap.stuck_recoveries);
    json_builder_add_bool(b, "stuck_now", snap.stuck_now != 0);
    json_builder_add_bool(b, "device_lost", snap.device_lost != 0);
    json_builder_add_int(b, "device_reopens", snap.device_reopens);
    json_builder_add_bool(b, "rig_waiting", rig_thread_awaiting_rig(t));
    char wait_note[256] = "";
    rig_thread_wait_note(t, wait_note, sizeof wait_note);
    json_builder_add_string(b, "rig_wait_note", wait_note);
    json_builder_add_int(b, "secs_since_decode", snap.secs_since_decode);
    // These two members appear together and just while the condition holds; there is no false
    // value, so a client reads their absence as all clear. The cat_silent pair below works the
    // same way.
    if (snap.rx_went_deaf) {
        json_builder_add_bool(b, "rx_went_deaf", true);
        json_builder_add_string(b, "rx_note",
                                "was decoding, now quiet -- if the band isn't truly dead, check the antenna, VFO/band, "
                                "and RF gain");
    }
    if (const int baud = rig_thread_cat_baud(t); baud > 0) json_builder_add_int(b, "cat_baud", baud);
    if (rig_thread_cat_silent(t)) {
        json_builder_add_bool(b, "cat_silent", true);
        json_builder_add_string(b, "cat_note",
                                "CAT not answering at any baud -- keying works, but check the rig model/power/CAT-rate; "
                                "confirm running without rig data is OK");
    }
    // The error members are left out when the last open had no error. The sentence is built with
    // the stored device setting, which may have been changed since that open was tried.
    if (const int err = rig_thread_last_open_error(t); err != 0) {
        json_builder_add_string(b, "error_reason", rig_open_error_name(err));
        json_builder_add_string(b, "error", rig_open_error_str(err, rig_stored_setting(d, "rig_device").c_str()));
    }
    add_stored_members(b, d);
}

void rig_state_publish(zevrad_daemon *d) {
    udp_server *s = control_plane_server(control_plane_of(d));
    // Built only for a listener: the status hook runs on the rig thread between radio exchanges.
    if (!s || !udp_server_has_subscribers(s, "rig")) return;
    json_builder b;
    // This builder has its own memory and not an arena, because the status hook runs outside any
    // request. From here on the function must reach json_builder_free at its end, so no early
    // return belongs between the two.
    if (!json_builder_create(&b, 4096)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "rig");
    build_rig_state(&b, d);
    json_builder_object_end(&b);
    // An event that could not be finished is dropped without a word, since nobody is waiting for
    // an answer to it, and the builder is still freed.
    if (const char *text = json_builder_finish(&b)) udp_server_publish(s, "rig", text);
    json_builder_free(&b);
}

// The hook does nothing without a rig thread, unlike rig_state_publish itself, which other
// commands may call to show a station that has no radio.
void cmd_rig_status_publish(zevrad_daemon *d) {
    if (d && d->rig) rig_state_publish(d);
}

namespace {

void answer_state(zevrad_daemon *d, arena *a, const char *type) {
    json_builder b;
    // The arena belongs to the request, so there is nothing to free on either path. When the
    // builder cannot be made, the null passed on leaves it to the reply function to answer.
    if (!json_builder_create_arena(&b, a, 4096)) return command_send_response(d, nullptr);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", type);
    build_rig_state(&b, d);
    json_builder_object_end(&b);
    command_send_response(d, command_reply_checked(json_builder_finish(&b), type));
}

void log_cmd(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_CMD, event, kv, n); }

}  // namespace

// get_rig and rig_status carry the same members and differ in the "type" word alone, which matches
// the command that was asked.
void handle_get_rig(zevrad_daemon *d, const command_request *, arena *a) { answer_state(d, a, "rig"); }
void handle_rig_status(zevrad_daemon *d, const command_request *, arena *a) { answer_state(d, a, "rig_status"); }

void handle_set_rig_freq(zevrad_daemon *d, const command_request *req, arena *a) {
    // A missing hz reads as 0 and so fails the range test, which gives it the same answer as a
    // value out of range. The test also makes the unsigned casts below sound, since hz is at least
    // 1000 from there on.
    const int64_t hz = command_arg_int(req, "hz", 0);
    if (hz < 1000 || hz > 300000000000LL)
        return (void)command_send_error_code(d, a, "out_of_range", "hz: the frequency in hertz, 1 kHz to 300 GHz");
    if (const char *no = operator_set_refusal(d, true, false, RIG_CAP_SET_FREQ)) return send_refused(d, a, no);
    // Refused here rather than dropped by the rig thread, so the answer does not claim it was sent.
    char covers[120], text[200];
    // The refusal check above set freq_covered to true without looking, so the coverage of the rig
    // file is tested here. When no coverage text comes back, the sentence falls back to "other
    // frequencies".
    if (!rig_thread_freq_covered(d->rig, uint64_t(hz), covers, sizeof covers)) {
        std::snprintf(text, sizeof text, "Not changed: this rig file covers only %s, so nothing was sent.",
                      covers[0] ? covers : "other frequencies");
        return send_refused(d, a, text);
    }
    // A nonzero result means that the write was not queued. The log line and the success answer
    // come after this point, so both stand for a queued write and not for one the radio has
    // carried out.
    if (rig_thread_post_set_freq(d->rig, uint64_t(hz)) != 0)
        return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    const log_kv kv[] = {log_kv_i64("hz", hz)};
    log_cmd("cmd_set_rig_freq", kv, std::size(kv));
    command_send_success(d, "set_rig_freq", "Sent to the radio; the dial read back shows where it is.");
}

void handle_set_rig_mode(zevrad_daemon *d, const command_request *req, arena *a) {
    const std::string *text = command_arg_string(req, "mode");
    // A missing mode and a word that rig_mode_parse does not know both end as RIG_MODE_UNKNOWN, so
    // both get the answer that lists the accepted words.
    const uint32_t mode = text ? rig_mode_parse(text->c_str()) : RIG_MODE_UNKNOWN;
    if (mode == RIG_MODE_UNKNOWN)
        return (void)command_send_error_code(d, a, "bad_enum_value",
                                             "mode: usb, lsb, data-usb, data-lsb, fm, data-fm, am, cw or cwr");
    if (const char *no = operator_set_refusal(d, false, false, RIG_CAP_SET_MODE)) return send_refused(d, a, no);
    if (rig_thread_post_set_mode(d->rig, mode, 0) != 0) return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    const log_kv kv[] = {log_kv_str("mode", rig_mode_name(mode))};
    log_cmd("cmd_set_rig_mode", kv, std::size(kv));
    command_send_success(d, "set_rig_mode", "Sent to the radio; the mode read back shows what it is in.");
}

namespace {

// A power write waiting for the rig thread, with the client's answer ticket.
struct power_answer {
    zevrad_daemon *d = nullptr;
    // Identifies the request to answer after its handler has returned, since the reply is sent
    // later and from another thread.
    reply_ticket ticket{};
    double watts = 0.0;
};

// The rig thread served the write: the client hears whether the radio was sent it (rig thread).
void power_told(void *user, bool sent, const char *note, double read_back_w) {
    // Takes over the job that the handler released, so it is freed on every way out of this
    // function. It must therefore be called once for each queued write.
    std::unique_ptr<power_answer> j(static_cast<power_answer *>(user));
    // The order of the cases decides the sentence. Unsent comes first; then a negative read-back,
    // which means none was obtained and wins over a note; then the note; then the figure. Sent
    // with 25.0 read back and no note gives "Sent to the radio: it reads 25 W."
    char text[224];
    if (!sent)
        std::snprintf(text, sizeof text, "%s", note && note[0] ? note : "Not changed: nothing was sent.");
    else if (read_back_w < 0.0)
        std::snprintf(text, sizeof text, "Sent to the radio; its power could not be read back.");
    else if (note && note[0])
        std::snprintf(text, sizeof text, "Sent to the radio. %s", note);
    else
        std::snprintf(text, sizeof text, "Sent to the radio: it reads %g W.", read_back_w);
    ReplyObject r;
    r.str("type", "set_rig_power").flag("sent", sent).str("message", text);
    // The figure is sent when the power was sent and could be read back, so a client tells an
    // unread power by the missing member and not by a negative number.
    if (sent && read_back_w >= 0.0) r.real("read_back_w", read_back_w, 1);
    udp_server *s = control_plane_server(control_plane_of(j->d));
    // The ticket is answered even when the reply text could not be built, with the fixed internal
    // error text, so that the client is not left waiting. Without a control server there is nobody
    // to answer.
    if (s) udp_server_send_response_ticket(s, &j->ticket, r.text() ? r.text() : CONTROL_INTERNAL_ERROR_REPLY);
}

}  // namespace

void handle_set_rig_power(zevrad_daemon *d, const command_request *req, arena *a) {
    const double watts = command_arg_float(req, "watts", 0);
    // Written as a negated range because every comparison with NaN is false: this form refuses
    // NaN, while testing for below 0.1 or above 1000 would let it through. A missing argument
    // reads as 0 and is refused too.
    if (!(watts >= 0.1 && watts <= 1000))
        return (void)command_send_error_code(d, a, "out_of_range", "watts: the transmit power in watts, 0.1 to 1000");
    if (const char *no = operator_set_refusal(d, false, true, RIG_CAP_POWER | RIG_CAP_POWER_WATTS))
        return send_refused(d, a, no);
    // Whether the rig file's power command can carry the value is known only when the rig thread
    // builds it: the answer goes once it has, and says whether the radio was sent the power.
    udp_server *s = control_plane_server(control_plane_of(d));
    auto job = std::make_unique<power_answer>();
    job->d = d;
    job->watts = watts;
    // The ticket must be captured before the write is posted, because the rig thread may serve the
    // write and answer through the ticket before this function goes on.
    if (!s || !udp_server_capture_reply_ticket(s, &job->ticket))
        return command_send_error(d, STATION_NOT_READY);
    // The job is lent with get() and not released yet, so when the post fails the unique_ptr still
    // frees it, and the busy answer is the one reply the client gets.
    if (rig_thread_post_set_power_told(d->rig, watts, power_told, job.get()) != 0)
        return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    // Once the post has succeeded the job belongs to power_told, which may already have freed it.
    // Releasing just drops the pointer; nothing after this may read the job, which is why the log
    // line uses the local watts. No answer is sent from here.
    job.release();
    const log_kv kv[] = {log_kv_f3("watts", watts)};
    log_cmd("cmd_set_rig_power", kv, std::size(kv));
}

namespace {

// Any kind other than a switch or a choice is called an action.
const char *control_kind_name(int kind) {
    return kind == OMNI_CONTROL_SWITCH ? "switch" : kind == OMNI_CONTROL_CHOICE ? "choice" : "action";
}

// The control a request names with the value it asks for; false after answering.
struct named_control {
    // Owns the copied list of controls. The handlers keep references into it, such as the
    // control's name, so the named_control must live until they are done with them.
    std::unique_ptr<rig_controls_view> view;
    int index = -1;
    int32_t value = -1;
};

bool control_named(zevrad_daemon *d, const command_request *req, arena *a, named_control *out) {
    const std::string *id = command_arg_string(req, "id");
    // A station without a rig thread gets the same answer as a request without an id. Each false
    // return here has already sent its error, so callers just return and must not answer again.
    if (!d->rig || !id || id->empty()) {
        command_send_error_code(d, a, "bad_param", "id: the control's id, from get_rig_controls");
        return false;
    }
    out->view.reset(new (std::nothrow) rig_controls_view);
    if (!out->view) {
        command_send_error(d, STATION_NO_MEMORY);
        return false;
    }
    rig_thread_controls_view(d->rig, out->view.get());
    // The fixed limit of 16 holds the index inside the list whatever count says.
    for (int i = 0; i < out->view->count && i < 16; i++)
        if (*id == out->view->controls[i].name) out->index = i;  // the last of repeated ids wins
    if (out->index < 0) {
        command_send_error_code(d, a, "unknown_control", "This radio's rig file has no control of that id.");
        return false;
    }
    const rig_control_decl &c = out->view->controls[out->index];
    out->value = int32_t(command_arg_int(req, "value", -1));
    // An action with a single code can be pressed without giving a value: with codes {3} a missing
    // value becomes 3. With two codes or more, or for a switch or a choice, it stays negative and
    // is left for control_refusal to compare with the codes.
    if (out->value < 0 && c.kind == OMNI_CONTROL_ACTION && c.value_count == 1) out->value = c.codes[0];
    return true;
}

const char *control_refusal(zevrad_daemon *d, const named_control &nc, bool press) {
    if (!d->rig) return RIG_NO_CONTROL;
    const rig_control_decl &c = nc.view->controls[nc.index];
    const uint32_t caps = rig_thread_caps(d->rig);
    rig_refusal_facts f{};
    f.control_change = true;
    f.can_do = (caps & RIG_CAP_CONTROLS) != 0;
    bool known = false;
    // The value must be one of the codes the rig file declares for this control. For codes 0 and 1
    // a request for 2 leaves known false and sets no_such_control.
    for (int i = 0; i < c.value_count && i < OMNI_CONTROL_VALUES; i++) known = known || c.codes[i] == nc.value;
    f.no_such_control = !known;
    if (press) {
        f.control_transmits = true;
        // A control that keys the radio needs both capabilities, the means to key and the reading
        // of the keyed state. Lacking either one sets cannot_watch.
        f.cannot_watch = (caps & (RIG_CAP_KEY | RIG_CAP_PTT_READ)) != (RIG_CAP_KEY | RIG_CAP_PTT_READ);
        rig_snapshot snap;
        rig_thread_snapshot(d->rig, &snap);
        f.tune_running = snap.control_tx_active != 0;
    }
    // Called last, after the facts of this control are set; it writes other fields and leaves
    // these alone. The rule itself is shared with the frequency, mode and power writes.
    common_facts(d, &f);
    return rig_operator_set_refusal(&f);
}

}  // namespace

void handle_get_rig_controls(zevrad_daemon *d, const command_request *req, arena *a) {
    std::unique_ptr<rig_controls_view> view(new (std::nothrow) rig_controls_view);
    if (!view) return command_send_error(d, STATION_NO_MEMORY);
    // A refresh only queues the reads. The copy taken on the next line can still hold the values
    // from before them, so a client that wants the new ones asks again; reads_posted gives it the
    // result of the post.
    const int posted = command_arg_bool(req, "refresh", false) ? rig_thread_post_controls_refresh(d->rig) : 0;
    rig_thread_controls_view(d->rig, view.get());
    rig_snapshot snap;
    rig_thread_snapshot(d->rig, &snap);
    const tune_view tv = tune_now(d);
    json_builder b;
    if (!json_builder_create_arena(&b, a, 9172)) return command_send_response(d, nullptr);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "rig_controls");
    // Held between 0 and 16, as in control_named: a count of -1 gives an empty list and 20 gives
    // 16 controls. The count member and the loop below use the same number, so they agree.
    const int count = view->count < 0 ? 0 : view->count > 16 ? 16 : view->count;
    json_builder_add_int(&b, "count", count);
    json_builder_add_int(&b, "reads_posted", posted);
    json_builder_add_bool(&b, "tx_active", snap.control_tx_active != 0);
    // The tune members travel with the controls so that a client can follow a press from here: the
    // kind and state while it runs, the end text afterwards, and the text of what would block the
    // next one.
    json_builder_add_string(&b, "tune_kind", tv.st.kind);
    json_builder_add_string(&b, "tune_state", tv.st.state);
    json_builder_add_string(&b, "tune_end", tv.st.end_text);
    json_builder_add_string(&b, "tune_block", tv.st.control_block_text);
    json_builder_add_int64(&b, "rig_writes", snap.result_count);
    json_builder_add_string(&b, "rig_write_note", snap.result_text);
    setup_json_open_array(&b, "controls");
    for (int i = 0; i < count; i++) {
        const rig_control_decl &c = view->controls[i];
        setup_json_open_object(&b, nullptr);
        json_builder_add_string(&b, "id", c.name);
        json_builder_add_string(&b, "kind", control_kind_name(c.kind));
        json_builder_add_string(&b, "label", c.label);
        json_builder_add_string(&b, "about", c.text);
        json_builder_add_bool(&b, "transmits", c.transmits != 0);
        json_builder_add_string(&b, "confidence", c.confidence);
        json_builder_add_bool(&b, "readable", c.readable != 0);
        json_builder_add_bool(&b, "known", view->known[i] != 0);
        // An unread value goes out as -1 beside known false, so that whatever the list holds for
        // it is not taken for a reading.
        json_builder_add_int(&b, "value", view->known[i] ? view->values[i] : -1);
        setup_json_open_array(&b, "values");
        for (int k = 0; k < c.value_count && k < OMNI_CONTROL_VALUES; k++) {
            setup_json_open_object(&b, nullptr);
            json_builder_add_int(&b, "value", c.codes[k]);
            json_builder_add_string(&b, "words", c.labels[k]);
            setup_json_close_object(&b);
        }
        setup_json_close_array(&b);
        setup_json_close_object(&b);
    }
    setup_json_close_array(&b);
    json_builder_object_end(&b);
    command_send_response(d, command_reply_checked(json_builder_finish(&b), "get_rig_controls"));
}

void handle_set_rig_control(zevrad_daemon *d, const command_request *req, arena *a) {
    named_control nc;
    if (!control_named(d, req, a, &nc)) return;
    const rig_control_decl &c = nc.view->controls[nc.index];
    // A control that transmits is turned away here because this path posts straight to the rig
    // thread. Pressing goes through the loop's tune machine, which waits for clear air and watches
    // the radio.
    if (c.transmits)
        return (void)command_send_error_code(d, a, "transmits", "This control keys the radio: press it with press_rig_control.");
    if (const char *no = control_refusal(d, nc, false)) return send_refused(d, a, no);
    if (rig_thread_post_control(d->rig, c.name, nc.value) != 0)
        return (void)command_send_error_code(d, a, "busy", RIG_BUSY);
    const log_kv kv[] = {log_kv_str("control", c.name), log_kv_i32("value", nc.value)};
    log_cmd("cmd_set_rig_control", kv, std::size(kv));
    command_send_success(d, "set_rig_control", "Sent to the radio; the state read back shows what it took.");
}

void handle_press_rig_control(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    named_control nc;
    if (!control_named(d, req, a, &nc)) return;
    const rig_control_decl &c = nc.view->controls[nc.index];
    if (!c.transmits)
        return (void)command_send_error_code(d, a, "not_transmitting",
                                             "This control does not key the radio: use set_rig_control.");
    if (const char *no = control_refusal(d, nc, true)) return send_refused(d, a, no);
    // The machine is looked at again after the general refusal, to give separate error codes for a
    // run in progress, a block and a busy outbox.
    const tune_view tv = tune_now(d);
    if (!tune_idle(tv))
        return (void)command_send_error_code(d, a, "tune_busy", "A tune or a test is already in progress");
    // This is the block that the radio's own tune would meet. The self test and the key test each
    // look at their own name and text instead, so the three are not interchangeable.
    if (std::strcmp(tv.st.control_block_name, "none") != 0)
        return (void)command_send_error_code(d, a, "tune_refused", (std::string("Not done: ") + tv.st.control_block_text).c_str());
    if (tv.sending())
        return (void)command_send_error_code(d, a, "outbox_busy", "Not done: this station is sending messages");
    // Taken, it starts as soon as the air is clear: not behind radio changes still waiting.
    if (const int waiting = rig_thread_queued(d->rig); waiting > 0) {
        // The count is put into the sentence with its plural: 1 gives "1 change to send" and 3
        // gives "3 changes to send".
        char text[160];
        std::snprintf(
            text, sizeof text,
            "Not done: the radio control still has %d change%s to send to the radio; press again when "
            "they are done.",
            waiting, waiting == 1 ? "" : "s");
        return (void)command_send_error_code(d, a, "busy", text);
    }
    // Posted to the loop and not to the rig thread, unlike handle_set_rig_control. Success means
    // that the loop has the request; the radio has not been told anything yet.
    if (tune_run_post_rig_tune(d->loop, c.name, nc.value) != 0) return send_not_queued(d);
    const log_kv kv[] = {log_kv_str("control", c.name), log_kv_i32("value", nc.value)};
    log_cmd("cmd_press_rig_control", kv, std::size(kv));
    command_send_success(d, "press_rig_control",
                         "Taken: the radio is told to start as soon as the air is clear, and Zevra watches it.");
}

void handle_stop_rig_control(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    const tune_view tv = tune_now(d);
    // Stops a run of kind "tuner" and no other. During a key test or a self test this command
    // leaves the run alone and answers that there is nothing to stop.
    if (std::strcmp(tv.st.kind, "tuner") == 0 && !tune_idle(tv)) {
        if (tune_run_post(d->loop, false, 0, false) != 0) return send_not_queued(d);
        return command_send_success(d, "stop_rig_control", "Stop taken.");
    }
    // Having nothing to stop is a success and not an error, so a client may send stop again, or
    // send it just after the tune ended by itself.
    command_send_success(d, "stop_rig_control", "Nothing to stop.");
}

void handle_radio_self_test(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    const tune_view tv = tune_now(d);
    if (tv.selftest_busy || !tune_idle(tv))
        return (void)command_send_error_code(d, a, "selftest_busy", "A tune or a self test is already in progress");
    if (std::strcmp(tv.st.block_name, "none") != 0)
        return (void)command_send_error_code(d, a, "selftest_refused", (std::string("Self test refused: ") + tv.st.block_text).c_str());
    if (tv.sending())
        return (void)command_send_error_code(d, a, "selftest_refused", "Self test refused: this station is sending messages");
    rig_selftest_request st{};
    const std::string *list = command_arg_string(req, "tone_list");
    // A missing and an empty tone_list both take this default of nine tones. It goes through the
    // same parser as the operator's own list.
    const char *tones = list && !list->empty() ? list->c_str() : "300 500 1000 1500 2000 2250 2500 2800 3000";
    const int n = rst_parse_tones(tones, st.tones_hz, RIG_SELFTEST_TONES);
    if (n < 0)
        return (void)command_send_error_code(d, a, "bad_tone_list",
                                             "tone_list: 1 to 16 different tones, 50 to 3500 Hz, separated by spaces or commas");
    st.tone_count = uint32_t(n);
    // With either flag missing, the request asks for a test that is not manual and leaves the
    // radio's power as it is.
    st.manual = command_arg_bool(req, "manual_test", false) ? 1 : 0;
    st.lower_power = command_arg_bool(req, "lower_power", false) ? 1 : 0;
    st.pass_fraction = rst_clamp_fraction(command_arg_float(req, "pass_fraction", 0.5));
    if (selftest_run_post_start(d->loop, &st) != 0) return send_not_queued(d);
    const uint32_t caps = rig_thread_caps(d->rig);
    // The variant is worked out here for the answer: metered needs a readable ALC or PO and no
    // request for a manual test. A radio with neither meter is answered as "manual" even when
    // manual_test was false.
    const bool metered = !st.manual && (caps & (RIG_CAP_ALC | RIG_CAP_PO)) != 0;
    // Lowering the power needs both the wish and RIG_CAP_POWER. It is reported apart from the
    // variant: a manual test with lower_power on a capable radio answers "manual" with power_step
    // true, and the message is then the manual one.
    const bool power_step = (caps & RIG_CAP_POWER) != 0 && st.lower_power;
    const char *message =
        !metered     ? "Self test taken: watch the radio's ALC or power meter for each tone; you enter the readings afterwards"
        : power_step ? "Self test taken: the station turns the radio to its lowest power (and puts it back after), "
                       "identifies, plays the tones and reads the radio's meter"
                     : "Self test taken: the radio must be at its lowest power; the station identifies, plays the tones "
                       "and reads the radio's meter";
    ReplyObject r;
    r.str("type", "radio_self_test").str("variant", metered ? "metered" : "manual").flag("power_step", power_step);
    r.num("tones", int64_t(st.tone_count)).str("message", message);
    command_send_response(d, r.text());
}

void handle_radio_self_test_readings(zevrad_daemon *d, const command_request *req, arena *a) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    const std::string *text = command_arg_string(req, "readings");
    rig_selftest_readings r{};
    // The text is parsed before the state is checked, so malformed readings get bad_readings even
    // when no test is waiting. A missing argument is parsed as empty text.
    if (!rig_selftest_parse_readings(text ? text->c_str() : "", &r))
        return (void)command_send_error_code(d, a, "bad_readings", "readings: tone:value pairs, e.g. \"300:80, 500:81\"");
    // Readings are accepted just while a test waits for them, so a late or repeated entry is told
    // so and is not posted.
    if (!selftest_run_awaiting(calibration_of(d->loop)))
        return (void)command_send_error_code(d, a, "no_test_waiting",
                                             "No self test is waiting for readings: the readings are for the manual "
                                             "test, once its tones have aired.");
    if (selftest_run_post_readings(d->loop, &r) != 0) return send_not_queued(d);
    command_send_success(d, "radio_self_test_readings", "Readings taken");
}

void handle_radio_self_test_cancel(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    // The stop is posted without asking whether a self test is running, so the answer confirms
    // that the request was queued and not that a test was ended.
    if (selftest_run_post_stop(d->loop) != 0) return send_not_queued(d);
    command_send_success(d, "radio_self_test_cancel", "Self test cancel taken");
}

void handle_get_radio_self_test(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    // The fields are joined behind a comma and before the closing brace, so selftest_run_fields
    // must give at least one bare member, with no braces and no leading comma, for this to be
    // valid JSON.
    const std::string text =
        "{\"type\":\"radio_self_test_status\"," + selftest_run_fields(calibration_of(d->loop)) + "}";
    command_send_response(d, text.c_str());
}

void handle_key_test(zevrad_daemon *d, const command_request *, arena *a) {
    if (!d->loop) return command_send_error(d, STATION_NOT_READY);
    const tune_view tv = tune_now(d);
    if (tv.selftest_busy || !tune_idle(tv))
        return (void)command_send_error_code(d, a, "key_test_busy", "A tune, a key test or a self test is already in progress");
    // The key test sends no audio, and VOX keys on audio, so at this tier the test could not key
    // the radio. It is refused here with directions for setting up keying.
    if (rig_thread_key_tier(d->rig) == RIG_TIER_VOX)
        return (void)command_send_error_code(d, a, "key_test_refused",
                                             "Key test refused: nothing keys the radio yet: set up its keying (CAT control or "
                                             "a keying line) in Settings > Radio");
    // Uses the block that a key test would meet, which is kept apart from block_name, the one the
    // self test reads.
    if (std::strcmp(tv.st.key_block_name, "none") != 0)
        return (void)command_send_error_code(d, a, "key_test_refused",
                                             (std::string("Key test refused: ") + tv.st.key_block_text).c_str());
    if (tv.sending())
        return (void)command_send_error_code(d, a, "key_test_refused", "Key test refused: this station is sending messages");
    if (tune_run_post_key_test(d->loop) != 0) return send_not_queued(d);
    ReplyObject r;
    // The length is reported to the client from this number alone. It is not passed to
    // tune_run_post_key_test, so changing it here changes the answer and not how long the radio is
    // keyed.
    r.str("type", "key_test").num("key_test_ms", int64_t(1000));
    r.str("message", "Key test taken: the station keys the radio with no audio as soon as the air is clear");
    command_send_response(d, r.text());
}
