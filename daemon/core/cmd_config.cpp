/*
 * Reads, changes and publishes the operator's settings: identity, relay policy, transmit inhibit,
 * FM profile, keying, presence and the own station's row. A setter checks its members, changes the
 * running part and the database, logs, publishes the changed object where it has a stream, and
 * answers. The config, fzevra and keying objects each have one function that fills in the fields,
 * used for both the answer and the stream event, so the two cannot drift apart. Those functions
 * mix stored settings with live state from the event loop, channel plan and renderer, which is why
 * setters finish their changes before publishing.
 */
#include "daemon/core/cmd_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/maidenhead.h"
#include "common/text.h"
#include "daemon/air/presence_token.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/core/cmd_captures.h"
#include "daemon/core/cmd_emergency.h"
#include "daemon/core/cmd_stations.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop.h"
#include "daemon/mac/mac_route.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/meshcore/gps_client.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rig/band_table.h"
#include "daemon/rig/fm_auto_inputs.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/setup/cmd_rig.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/tx_fzevra.h"

namespace {

constexpr const char *kNotReady = "The station's database is not ready. Try again in a moment.";
constexpr const char *kNoCallsign = "Set your callsign first (Settings).";
constexpr const char *kNotQueued = "The station could not queue that. Try again.";
// The two lead defaults apply while nothing is stored. The parameter descriptions below repeat
// 800, 300 and 2000 as text, so they must change together.
constexpr int kVoxLeaderDefaultMs = 800;
constexpr int kRepeaterLeadDefaultMs = 300;
// Shared by the VOX lead and the repeater lead, which treat a larger value differently:
// set_keying_config refuses it, set_fzevra_config cuts it to 2000.
constexpr int kLeadMaxMs = 2000;
// Counted in bytes, not characters, so a status in UTF-8 with accented letters reaches the limit
// sooner.
constexpr size_t kStatusMax = 63;

struct policy_row {
    // The number is what is saved and posted to the event loop, while the token is what clients
    // send. Renumbering a row would change the meaning of policies already saved.
    int number;
    const char *token;
    const char *description;
};

const policy_row kPolicies[] = {
    {.number = 0,
     .token = "listen_only",
     .description = "Never transmit; receive and log only (also suppresses our own non-emergency TX)."},
    {.number = 1,
     .token = "relay_off",
     .description = "Transmit our own traffic, but never carry anyone else's (no relay offers, no mail courier "
                    "duty). For a very weak station only."},
    {.number = 2,
     .token = "announce_only",
     .description = "Relay only small messages (one shortburst, up to 160 bytes); never bulk data or mail. For a "
                    "very weak station only."},
    {.number = 3,
     .token = "allow_bulk",
     .description = "Full relay, including bulk data and mail courier duty (the right setting for almost every "
                    "station)."},
};

// Stands in for a stored number that matches no row. A saved "7" is then reported as relay_policy
// 7 with the name "unknown", because the callers print the stored number and not this -1.
const policy_row kUnknownPolicy = {.number = -1, .token = "unknown", .description = "unknown"};

// Returns a reference to a constant table row, so the result stays valid and never needs a null
// check.
const policy_row &policy_of(int number) {
    for (const policy_row &p : kPolicies)
        if (p.number == number) return p;
    return kUnknownPolicy;
}

// ---- settings ----

std::string setting(zevrad_daemon *d, const char *key) {
    // An empty result covers both no database and no value, so callers treat "" as "not set" and
    // choose their own default.
    char v[512] = "";
    if (d->store) station_manager_setting_get(d->store, key, v, sizeof v);
    return v;
}

// Only the exact text "1" is on; an unset flag reads as off. A setting that should be on by
// default cannot use this helper.
bool flag_setting(zevrad_daemon *d, const char *key) { return setting(d, key) == "1"; }

// Uses d->store without testing it. The setters that call this refuse the request first when the
// database is not open, and a new caller has to do the same.
void write_flag(zevrad_daemon *d, const char *key, bool on) { station_manager_setting_set(d->store, key, on ? "1" : "0"); }

int relay_policy_stored(zevrad_daemon *d) {
    const std::string v = setting(d, "relay_policy");
    // Unset means 3, the full relay policy. Text that is not a number becomes 0 through atoi,
    // which is listen_only.
    return v.empty() ? 3 : std::atoi(v.c_str());
}

// Only a stored 4 gives 4. Unset text converts to 0 and so gives 6, as does any other number.
int presence_grid_chars_stored(zevrad_daemon *d) { return std::atoi(setting(d, "presence_grid_chars").c_str()) == 4 ? 4 : 6; }

struct keying_settings {
    // These initial values are the result when neither the current nor the older keys hold
    // anything.
    bool vox = false;
    int leader_ms = kVoxLeaderDefaultMs;
};

// The VOX choice and lead, from the keys of today or, when those are empty, the older FZevra ones.
keying_settings keying_settings_read(zevrad_daemon *d) {
    // Each value falls back by itself, so the two can come from different generations: with
    // vox_enabled "1", vox_leader_ms empty and fzevra_vox_leader_ms "600", the result is VOX on
    // with 600 ms. Once a current key is written, its older one is no longer read.
    keying_settings k;
    std::string v = setting(d, "vox_enabled");
    if (v.empty()) v = setting(d, "fzevra_vox");
    if (!v.empty()) k.vox = v[0] == '1';
    std::string lead = setting(d, "vox_leader_ms");
    if (lead.empty()) lead = setting(d, "fzevra_vox_leader_ms");
    if (!lead.empty()) k.leader_ms = std::atoi(lead.c_str());
    // The setter already refuses values outside 0..2000, but stored text is not trusted to keep to
    // that: "5000" gives 2000 and "-5" gives 0.
    if (k.leader_ms < 0) k.leader_ms = 0;
    if (k.leader_ms > kLeadMaxMs) k.leader_ms = kLeadMaxMs;
    return k;
}

// The call kind named in a stored emergency record ("real", "drill", "conflict"), else "unset".
std::string stored_call_kind(const std::string &record) {
    // The returned text is heap memory owned here and may be null when the record has no such
    // member, hence the copy into a string before the free.
    char *kind = json_get_string(record.c_str(), "call_kind");
    std::string k = kind ? kind : "";
    std::free(kind);
    // Any other word is folded into "unset", so clients meet only the fixed set of kinds even if a
    // record holds something else.
    return k == "real" || k == "drill" || k == "conflict" ? k : "unset";
}

// ---- request members ----

// A declared member given with its declared kind.
const command_arg *given(const command_request *req, const char *name) {
    // Null covers both an absent member and one of the wrong kind, so the setters treat a wrongly
    // typed member as not sent. The pointer refers into the request and must not outlive it.
    const command_arg *a = command_arg_find(req, name);
    return a && a->typed ? a : nullptr;
}

// ---- the three published objects ----

void config_add_fields(zevrad_daemon *d, ReplyObject &o) {
    const zevrad_identity id = zevrad_identity_get(d);
    // The policy is taken from the database, not from the event loop, so a setter must save before
    // it publishes or clients would be sent the previous policy.
    const int policy = relay_policy_stored(d);
    const policy_row &p = policy_of(policy);
    // Read once, so that the inhibit flag, its pending flag and the beacon's held flags agree with
    // one another within a single object.
    const bool inhibited = event_loop_tx_inhibited(d->loop);
    o.str("callsign", id.callsign).str("grid", id.grid);
    o.num("relay_policy", policy).str("relay_policy_name", p.token).str("relay_policy_description", p.description);
    o.flag("operator_present", d->mac_h && mac_operator_present(d->mac_h) != 0);
    o.flag("clip_recording", cmd_captures_recording_on(d));
    o.num("udp_port", d->config.udp_port);
    o.flag("tx_inhibited", inhibited);
    o.flag("tx_inhibit_pending", d->loop && inhibited && event_loop_tx_inhibit_phase(d->loop) == 1);
    const std::string autorelay = setting(d, "emergency_autorelay");
    // Unset counts as on here, unlike flag_setting; only a stored value that converts to 0 turns
    // it off.
    o.flag("emergency_autorelay", autorelay.empty() || std::atoi(autorelay.c_str()) != 0);
    o.num("presence_grid_chars", presence_grid_chars_stored(d));
    // Unset converts to 0, so clients receive 0 when no interval is stored.
    o.num("aprs_beacon_interval_s", std::atoi(setting(d, "aprs_beacon_s").c_str()));
    char host[64] = "127.0.0.1";
    int port = 2947;
    const bool gps = gps_source_parse(setting(d, "gps_source").c_str(), host, sizeof host, &port);
    // A failed parse may already have written part of its result, so the local gpsd address is put
    // back and clients get usable defaults along with gps_enabled=false.
    if (!gps) {
        std::snprintf(host, sizeof host, "127.0.0.1");
        port = 2947;
    }
    o.flag("gps_enabled", gps).str("gps_host", host).num("gps_port", port);
    {
        // gps_lock guards the GPS thread pointer while it is used; the braces release it straight
        // after this one field, before the rest of the object is built.
        std::lock_guard<std::mutex> hold(d->gps_lock);
        o.flag("gps_fix", gps_thread_has_fix(d->gps));
    }
    // The record itself is the active flag: text means a distress call is armed, empty means none.
    // cmd_config_own_emergency_on_air uses the same test.
    const std::string beacon = setting(d, "emerg_beacon");
    const bool active = !beacon.empty();
    const bool no_audio = event_loop_audio_gone(d->loop);
    o.flag("emergency_beacon_active", active);
    // Held means armed but unable to go out. The two reasons are reported separately and can both
    // be true: with no audio device and no inhibit, held and held_no_audio are true and
    // held_inhibit is false.
    o.flag("emergency_beacon_held", active && (no_audio || inhibited));
    o.flag("emergency_beacon_held_no_audio", active && no_audio);
    o.flag("emergency_beacon_held_inhibit", active && inhibited);
    // The stored beacon record is the armed call's own (written as it is armed, emptied as it ends).
    o.str("emergency_beacon_call_kind", active ? stored_call_kind(beacon).c_str() : "none");
    const std::string last = setting(d, "emerg_last_incident");
    // Three cases are kept apart: "none" when no incident is stored, "unset" when the record names
    // no known kind, otherwise the kind. An all-clear is offered only for "real" and "drill", and
    // only with an event loop to send it.
    const std::string last_kind = last.empty() ? "none" : stored_call_kind(last);
    o.flag("emergency_all_clear_available", d->loop && (last_kind == "real" || last_kind == "drill"));
    o.str("emergency_last_call_kind", last_kind.c_str());
}

void fzevra_add_fields(zevrad_daemon *d, ReplyObject &o) {
    // Zeroed first, so without a radio mode_known is false and rig_mode_available reports false.
    rig_snapshot snap{};
    if (d->rig) rig_thread_snapshot(d->rig, &snap);
    const std::string lead = setting(d, "fm_repeater_lead_ms");
    // This is the profile actually running, not the stored fzevra_enabled choice; the two can
    // differ while the station follows the radio.
    o.flag("enabled", channel_plan_profile() == 1);
    o.flag("from_rig", fm_auto_follows_rig(d->store));
    o.flag("rig_mode_available", d->rig && snap.mode_known);
    // What the automatic choice would go by now: the radio's mode, its dial or a stated frequency.
    const char *basis = "";
    // Only the basis text is wanted. The decision fm_auto_decide returns is dropped, so asking for
    // this object never switches the profile.
    if (d->rig) {
        fm_auto_in in;
        cmd_rig_fm_auto_in(d, &in);
        fm_auto_decide(&in, &basis);
    }
    o.str("auto_basis", basis ? basis : "");
    o.flag("ofdm_capable", flag_setting(d, "fm_ofdm_capable"));
    o.flag("repeater", flag_setting(d, "fm_repeater"));
    o.num("repeater_lead_ms", lead.empty() ? kRepeaterLeadDefaultMs : std::atoi(lead.c_str()));
}

void keying_add_fields(zevrad_daemon *d, ReplyObject &o) {
    // Goes through the same reader as the setter, so clients see the clamped lead and the fallback
    // to the older keys. vox_leader_ms is shown even while VOX is off.
    const keying_settings k = keying_settings_read(d);
    o.flag("vox", k.vox).num("vox_leader_ms", k.leader_ms).flag("from_rig", flag_setting(d, "vox_from_rig"));
    // Both leads are asked of the renderer and not derived from the settings, so they show what is
    // in force now. With VOX off the stored lead above can still be 800.
    o.num("own_leader_ms", tx_render_own_lead_ms()).num("effective_leader_ms", tx_render_effective_lead_ms(false));
    o.flag("rig_available", d->rig != nullptr);
    std::string iface = setting(d, "keying_interface");
    // The setter accepts at most 63 bytes, so this cut matters only for a name that reached the
    // settings another way.
    if (iface.size() > 63) iface.resize(63);
    o.str("keying_interface", iface.c_str()).flag("audio_keyed", event_loop_key_audio(d->loop));
}

// Publishes "type":"event","stream":<stream> and the object's members on that stream.
void publish(zevrad_daemon *d, const char *stream, void (*add)(zevrad_daemon *, ReplyObject &)) {
    udp_server *s = zevrad_get_udp_server(d);
    // Without a control server there is nobody to send to, so the object is not even built.
    if (!s) return;
    ReplyObject o;
    o.str("type", "event").str("stream", stream);
    add(d, o);
    // A null text means the object could not be built; the event is then left out and no broken
    // text is published.
    if (const char *text = o.text()) udp_server_publish(s, stream, text);
}

void answer_object(zevrad_daemon *d, const char *type, void (*add)(zevrad_daemon *, ReplyObject &)) {
    ReplyObject r;
    r.str("type", type);
    add(d, r);
    command_send_response(d, r.text());
}

std::string valid_policies() {
    ReplyArray list;
    for (const policy_row &p : kPolicies) {
        ReplyObject o;
        o.str("token", p.token).str("description", p.description);
        list.element(o.text());
    }
    const char *text = list.text();
    // The result is placed in answers as raw JSON, so a list that could not be built has to become
    // "[]"; an empty string would make the whole answer malformed.
    return text ? text : "[]";
}

// ---- callsign and grid ----

void log_grid_set(const char *grid, const char *source) {
    const log_kv kv[] = {log_kv_str("grid", grid), log_kv_str("source", source)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_grid_set", kv, std::size(kv));
}

// Checks the text, changes the running identity, then saves. If the identity cannot be changed,
// the saved callsign stays as it was, so a restart does not bring up one the operator was told had
// failed.
void cmd_set_callsign(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *given_cs = command_arg_string(req, "callsign");
    if (!given_cs || given_cs->empty()) {
        command_send_error(d, "Missing required parameter: callsign");
        return;
    }
    if (!callsign_is_valid(given_cs->c_str())) {
        command_send_error(d, "That is not a valid callsign. Use 3 to 9 letters and digits, with at least one of each.");
        return;
    }
    char cs[16];
    // The text has already passed callsign_is_valid, which allows 3 to 9 characters, so the limit
    // of 15 cuts nothing and only keeps the copy inside the buffer.
    text_copy(cs, sizeof cs, given_cs->c_str(), 15);
    callsign_format(cs);
    // A null argument leaves that half of the identity alone: here the grid, in set_grid the
    // callsign.
    if (!zevrad_identity_set(d, cs, nullptr)) {
        command_send_error(d, kNotQueued);
        return;
    }
    // With no database the new callsign still applies to the running station, but it is not there
    // after a restart.
    if (d->store) station_manager_setting_set(d->store, "callsign", cs);
    const log_kv kv[] = {log_kv_str("cs", cs)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_callsign_set", kv, 1);
    udp_server *s = zevrad_get_udp_server(d);
    // Both conditions are cleared because the code does not know which one was raised: no
    // callsign, or one that was not valid. A valid callsign ends either.
    udp_server_blocking_clear(s, "callsign_missing", "callsign set");
    udp_server_blocking_clear(s, "callsign_invalid", "callsign set");
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "callsign_updated").str("callsign", cs);
    command_send_response(d, r.text());
}

void cmd_set_grid(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *given_grid = command_arg_string(req, "grid");
    if (!given_grid || given_grid->empty()) {
        command_send_error(d, "Missing required parameter: grid");
        return;
    }
    if (!grid_is_valid(given_grid->c_str())) {
        command_send_error(d, "That is not a valid grid square. Use 2, 4, 6 or 8 characters, for example EM10aa.");
        return;
    }
    // Eight characters, the longest form grid_is_valid accepts, and the terminator.
    char grid[9];
    text_copy(grid, sizeof grid, given_grid->c_str(), 8);
    grid_format(grid);
    // Same order as for the callsign: the running identity first, and the save only if that
    // succeeded.
    if (!zevrad_identity_set(d, nullptr, grid)) {
        command_send_error(d, kNotQueued);
        return;
    }
    if (d->store) station_manager_setting_set(d->store, "grid", grid);
    log_grid_set(grid, "operator");
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "grid_updated").str("grid", grid);
    command_send_response(d, r.text());
}

void cmd_get_config(zevrad_daemon *d, const command_request *, arena *) { answer_object(d, "config", config_add_fields); }

// ---- relay policy ----

void cmd_set_relay_policy(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *token = command_arg_string(req, "policy");
    // Both refusals carry the list of valid tokens, so a client can offer the choice without a
    // second request.
    if (!token) {
        ReplyObject r;
        r.error("Missing 'policy' token (string); policy unchanged").raw("valid_policies", valid_policies().c_str());
        command_send_response(d, r.text());
        return;
    }
    // The comparison is exact, including case, and p stays null when no row matches. The tokens
    // differ from one another, so at most one row is taken.
    const policy_row *p = nullptr;
    for (const policy_row &row : kPolicies)
        if (*token == row.token) p = &row;
    if (!p) {
        ReplyObject r;
        r.error("Unknown relay policy token; policy unchanged").str("given", token->c_str());
        r.raw("valid_policies", valid_policies().c_str());
        command_send_response(d, r.text());
        return;
    }
    // The event loop gets the policy first. If it cannot be queued, nothing is saved, so the
    // database does not hold a policy the station never took up.
    if (event_loop_post_relay_policy(d->loop, p->number) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    if (d->store) station_manager_setting_set(d->store, "relay_policy", std::to_string(p->number).c_str());
    const log_kv kv[] = {log_kv_i32("policy", p->number), log_kv_str("name", p->token)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_relay_policy_set", kv, std::size(kv));
    // Comes after the save, since config_add_fields reads the policy back from the database.
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "relay_policy_updated").num("relay_policy", p->number).str("relay_policy_name", p->token);
    r.str("description", p->description);
    command_send_response(d, r.text());
}

void cmd_get_relay_policy(zevrad_daemon *d, const command_request *, arena *) {
    // Shows the stored number even when no row knows it; the name and description then read
    // "unknown".
    const int policy = relay_policy_stored(d);
    const policy_row &p = policy_of(policy);
    ReplyObject r;
    r.str("type", "relay_policy").num("relay_policy", policy).str("relay_policy_name", p.token);
    r.str("description", p.description).raw("valid_policies", valid_policies().c_str());
    command_send_response(d, r.text());
}

// ---- transmit inhibit ----

struct inhibit_ask {
    zevrad_daemon *d;
    const command_request *req;
};

// Supplies the facts the decision table asks for while emr_walk runs; context is the inhibit_ask
// on the caller's stack. A fact not listed here counts as 0.
uint8_t inhibit_gather(void *context, int fact) {
    const inhibit_ask *a = static_cast<const inhibit_ask *>(context);
    switch (fact) {
        case EMR_F_LOOP_READY:
            return a->d->loop != nullptr;
        case EMR_F_INHIBIT_ON:
            // A missing member means "turn the inhibit on". cmd_set_tx_inhibit reads it again with
            // the same default, and the two must match or the table would judge a different
            // request from the one carried out.
            return command_arg_bool(a->req, "inhibit", true);
        case EMR_F_INHIBITED:
            return event_loop_tx_inhibited(a->d->loop);
        case EMR_F_OWN_ARMED:
            // True for an armed distress call, and also for an acknowledgment or all-clear of our
            // own, since any returned name counts.
            return !cmd_config_own_emergency_on_air(a->d).empty();
        case EMR_F_HOLD_SOS:
            return command_arg_bool(a->req, "hold_sos", false);
        default:
            return 0;
    }
}

// Takes the name from cmd_config_own_emergency_on_air. Whatever is neither "ack" nor "all_clear"
// is worded as a repeating distress call, which covers "sos".
const char *inhibit_confirm_text(const std::string &what) {
    if (what == "ack")
        return "Your acknowledgment of a distress call is armed. Inhibit stops it from going out. Inhibit anyway?";
    if (what == "all_clear") return "Your all-clear is being sent. Inhibit stops it from going out. Inhibit anyway?";
    return "A distress call is repeating. Inhibit stops it from going out. Inhibit anyway?";
}

void answer_inhibit(zevrad_daemon *d, bool inhibited, bool hard) {
    ReplyObject r;
    r.str("type", "tx_inhibit_updated").flag("tx_inhibited", inhibited).flag("hard", hard);
    command_send_response(d, r.text());
}

// Runs the request through the emergency decision table before touching the transmitter. Row 15
// answers that the station is not ready, row 16 asks the operator to confirm, and any other row
// goes on to the change. These numbers are positions in that table, so moving its rows means
// changing them here as well.
void cmd_set_tx_inhibit(zevrad_daemon *d, const command_request *req, arena *) {
    emr_facts facts;
    emr_facts_init(&facts, EMR_CMD_SET_INHIBIT);
    emr_fact_set(&facts, EMR_F_ENVELOPE_OK, 1);
    inhibit_ask ask{d, req};
    const uint8_t row = emr_walk(&facts, inhibit_gather, &ask);
    // Logged before the row is acted on, so refused requests leave a record too.
    cmd_emergency_decision_log(d, &facts, row, "set_tx_inhibit");
    if (row == 15) {
        command_send_error(d, "The station is not ready yet. Try again in a moment.");
        return;
    }
    if (row == 16) {
        std::string what = cmd_config_own_emergency_on_air(d);
        // The emergency is looked up a second time and may have ended since the walk; "sos" then
        // keeps the refusal complete with a name and a question.
        if (what.empty()) what = "sos";
        const log_kv kv[] = {log_kv_str("reason", "an own emergency transmission is going out; inhibit would hold it"),
                             log_kv_str("what", what.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "inhibit_refused_sos_armed", kv, std::size(kv));
        ReplyObject r;
        // The code lets a client recognise this case, put the question to the operator and send
        // the request again with hold_sos=true.
        r.error(inhibit_confirm_text(what), "emergency_inhibit_needs_confirm").str("what", what.c_str());
        command_send_response(d, r.text());
        return;
    }
    const bool on = command_arg_bool(req, "inhibit", true);
    // The WWV check is told of each accepted press. When lifting, it may take over the request:
    // nothing is posted to the event loop then, the inhibit stays on for now, and the answer
    // carries a message in place of the new state.
    if (on) {
        wwv_check_note_inhibit_press();
    } else if (wwv_check_lift_after_return()) {
        // The radio is away for a WWV check: the inhibit lifts once it is back on its frequency.
        cmd_config_publish_rollup(d);
        ReplyObject r;
        r.str("type", "set_tx_inhibit")
            .str("message", "The radio is coming back from the WWV check; Transmit Inhibit lifts as soon as it is back "
                            "on its frequency (by CAT in a few seconds, or once you have tuned it back: the Time "
                            "window says which).");
        command_send_response(d, r.text());
        return;
    }
    // Read from the raw JSON member. A JSON boolean is either "true" with 4 characters or "false"
    // with 5, so the length tells them apart. An absent member or another kind gives false, and
    // hard has no effect when the inhibit is being lifted.
    const json_value hard_member = command_request_member(req, "hard");
    const bool hard = on && hard_member.kind == JSON_KIND_BOOL && hard_member.len == 4;  // "true"
    // Nothing is written to the database here, so the inhibit lasts only as long as this run of
    // the station.
    if (event_loop_post_tx_inhibit(d->loop, on, hard) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    cmd_config_publish_rollup(d);
    // Repeats the state that was asked for and queued, while the event published just before takes
    // its value from the event loop.
    answer_inhibit(d, on, hard);
}

// ---- FZevra and keying ----

void cmd_set_fzevra_config(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->store) {
        command_send_error(d, kNotReady);
        return;
    }
    const command_arg *enabled = given(req, "enabled");
    const command_arg *from_rig = given(req, "from_rig");
    const command_arg *ofdm = given(req, "ofdm_capable");
    const command_arg *repeater = given(req, "repeater");
    const command_arg *lead = given(req, "repeater_lead_ms");
    if (lead && lead->i < 0) lead = nullptr;  // a negative lead counts as not given
    // One usable member is enough; those not sent keep their stored value. A request holding only
    // a negative lead is refused here, because that lead was dropped above.
    if (!enabled && !from_rig && !ofdm && !repeater && !lead) {
        command_send_error(d,
                           "set_fzevra_config: no known field present (enabled | from_rig | ofdm_capable | repeater | "
                           "repeater_lead_ms; vox moved to set_keying_config)");
        return;
    }
    // Only saved at this point. The profile itself is switched near the end, after the other
    // members have been stored.
    if (enabled) write_flag(d, "fzevra_enabled", enabled->b);
    // Example for leaving the radio's choice: the radio had selected FM, so the running profile is
    // 1, and from_rig=false arrives alone; fzevra_enabled is then stored as "1" and FM stays. If
    // enabled is sent as well, its value, stored just above, wins.
    if (from_rig) {
        write_flag(d, "fzevra_from_rig", from_rig->b);
        // Leaving the rig's choice keeps the profile it had chosen as the hand choice.
        if (!from_rig->b && !enabled) write_flag(d, "fzevra_enabled", channel_plan_profile() == 1);
    }
    if (ofdm) {
        write_flag(d, "fm_ofdm_capable", ofdm->b);
        const log_kv kv[] = {log_kv_bool("ofdm_capable", ofdm->b), log_kv_str("source", "operator")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "fm_class", kv, std::size(kv));
    }
    // Takes its values from the renderer, so it has to be called after each setter call to log
    // what is now in force. A request with both repeater and lead logs two lines, the first still
    // showing the old lead.
    auto log_channel = [] {
        const log_kv kv[] = {log_kv_bool("repeater", tx_render_fm_repeater()),
                             log_kv_u32("repeater_lead_ms", tx_render_fm_repeater_lead_ms()),
                             log_kv_str("source", "operator")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "fm_channel", kv, std::size(kv));
    };
    if (repeater) {
        write_flag(d, "fm_repeater", repeater->b);
        tx_render_set_fm_repeater(repeater->b);
        log_channel();
    }
    if (lead) {
        // A lead of 5000 is stored and applied as 2000. The negative case was removed at the top,
        // so the value fits the 32-bit cast below.
        const int64_t ms = lead->i > kLeadMaxMs ? kLeadMaxMs : lead->i;
        station_manager_setting_set(d->store, "fm_repeater_lead_ms", std::to_string(ms).c_str());
        tx_render_set_fm_repeater_lead_ms(static_cast<int32_t>(ms));
        log_channel();
    }
    // Only an explicit enabled switches the running profile; changing from_rig alone does not. The
    // flag is read back from the database, so the profile follows what is stored there.
    if (enabled) {
        const bool fm = flag_setting(d, "fzevra_enabled");
        channel_plan_select(fm ? 1 : 0);
        tx_render_log_channel_access_profile(fm, "operator");
    }
    // Logs the stored choice beside the running profile, which shows when the two differ because
    // the radio decides.
    const log_kv kv[] = {log_kv_bool("enabled", flag_setting(d, "fzevra_enabled")),
                         log_kv_bool("from_rig", fm_auto_follows_rig(d->store)),
                         log_kv_bool("profile_fm", channel_plan_profile() == 1)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_fzevra_config", kv, std::size(kv));
    publish(d, "fzevra", fzevra_add_fields);
    answer_object(d, "fzevra_config_set", fzevra_add_fields);
}

void cmd_get_fzevra_config(zevrad_daemon *d, const command_request *, arena *) {
    answer_object(d, "fzevra_config", fzevra_add_fields);
}

// An interface file name: under 64 characters, no folder in it.
bool interface_name_ok(const std::string &name) {
    // An empty name passes and means no interface. Both kinds of slash are refused on every
    // platform, so a name cannot lead out of its folder.
    return name.size() < 64 && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

void cmd_set_keying_config(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->store) {
        command_send_error(d, kNotReady);
        return;
    }
    const command_arg *vox = given(req, "vox");
    const command_arg *lead = given(req, "vox_leader_ms");
    const command_arg *from_rig = given(req, "from_rig");
    // Looked up as a raw member because an empty string has a meaning here: it clears the stored
    // name, while an absent member leaves it alone.
    const json_value iface_member = command_request_member(req, "keying_interface");
    const bool iface_given = iface_member.kind == JSON_KIND_STRING;
    const std::string iface = iface_given ? json_string_text(iface_member) : std::string();
    // Every member is checked before anything is written.
    if (lead && (lead->i < 0 || lead->i > kLeadMaxMs)) {
        command_send_error(d, "The VOX lead time must be between 0 and 2000 ms.");
        return;
    }
    if (iface_given && !interface_name_ok(iface)) {
        command_send_error(d,
                           "keying_interface is an interface file name (for example \"SignaLink USB\"), not a path, or "
                           "empty for none.");
        return;
    }
    // Comes after the range and name checks, so a bad value is reported as such. Passing all of
    // them means at least one setting will be written.
    if (!vox && !lead && !from_rig && !iface_given) {
        command_send_error(d, "set_keying_config: no known field present (vox | vox_leader_ms | from_rig | keying_interface)");
        return;
    }
    if (vox) write_flag(d, "vox_enabled", vox->b);
    if (lead) station_manager_setting_set(d->store, "vox_leader_ms", std::to_string(lead->i).c_str());
    if (from_rig) write_flag(d, "vox_from_rig", from_rig->b);
    if (iface_given) station_manager_setting_set(d->store, "keying_interface", iface.c_str());
    // Read back as a whole, because a request may carry only one of the two values and the
    // renderer needs both.
    const keying_settings k = keying_settings_read(d);
    // Zero turns the leader tone off without losing the stored lead. With 900 stored, vox=false
    // gives the renderer 0 while the database keeps 900, and a later vox=true brings the 900 back.
    tx_render_set_vox_leader_ms(k.vox ? k.leader_ms : 0);
    const log_kv kv[] = {log_kv_bool("vox", k.vox), log_kv_i32("vox_leader_ms", k.leader_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_keying_config", kv, std::size(kv));
    publish(d, "keying", keying_add_fields);
    answer_object(d, "keying_config_set", keying_add_fields);
}

void cmd_get_keying_config(zevrad_daemon *d, const command_request *, arena *) {
    answer_object(d, "keying_config", keying_add_fields);
}

// ---- presence ----

void cmd_set_presence_grid_chars(zevrad_daemon *d, const command_request *req, arena *) {
    // The default 0 is neither 4 nor 6, so a missing member is refused with the same text as a
    // wrong one.
    const int64_t chars = command_arg_int(req, "chars", 0);
    if (chars != 4 && chars != 6) {
        command_send_error(d,
                           "Send either the 6-character grid (about 5 by 9 km) or the 4-character grid (about 111 by "
                           "222 km).");
        return;
    }
    // Saved before the rollup below, which reads the value from the database; the call after it
    // passes the same number to the running station.
    if (d->store) station_manager_setting_set(d->store, "presence_grid_chars", chars == 4 ? "4" : "6");
    air_set_presence_grid_chars(d->loop, static_cast<int>(chars));
    const log_kv kv[] = {log_kv_str("src", "command"), log_kv_i32("chars", static_cast<int32_t>(chars))};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_presence_grid_chars_set", kv, std::size(kv));
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "presence_grid_chars_set").num("chars", chars);
    command_send_response(d, r.text());
}

void cmd_set_operator_presence(zevrad_daemon *d, const command_request *req, arena *) {
    // A missing member counts as absent operator, the cautious reading.
    const bool present = command_arg_bool(req, "present", false);
    const log_kv kv[] = {log_kv_bool("present", present)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_operator_presence_set", kv, 1);
    // Takes effect before it is saved. A failed save therefore only logs a warning and the answer
    // still reports success: the flag holds for this run but may not survive a restart.
    mac_presence_set(d->loop, present);
    if (!d->store || !station_manager_setting_set(d->store, "operator_present", present ? "1" : "0"))
        log_write_kv(LOG_WARN, LOG_CAT_CMD, "config_operator_presence_not_saved", kv, 1);
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "operator_presence_updated").flag("present", present);
    command_send_response(d, r.text());
}

// ---- the own station's row ----

// The running callsign when the database is open and a callsign is set; else empty after
// answering "Set your callsign first (Settings).".
std::string own_callsign(zevrad_daemon *d, zevrad_identity *id) {
    *id = zevrad_identity_get(d);
    // *id is already filled at this point, so a caller that gets a callsign can also use id.grid
    // for ensure_own. An empty return means the answer has been sent, and the caller must return
    // without sending another.
    if (d->store && !callsign_is_placeholder(id->callsign)) return id->callsign;
    command_send_error(d, kNoCallsign);
    return std::string();
}

// A whole-number member within lo..hi (def when absent); false when given outside.
bool ranged(const command_request *req, const char *name, int64_t lo, int64_t hi, int64_t def, int64_t *out) {
    *out = command_arg_int(req, name, def);
    // The range applies only to a member that was sent, so the default may lie outside it:
    // set_telemetry passes -999 with -128..127, and an absent temperature still passes.
    return !given(req, name) || (*out >= lo && *out <= hi);
}

void cmd_set_position(zevrad_daemon *d, const command_request *req, arena *) {
    zevrad_identity id;
    const std::string cs = own_callsign(d, &id);
    if (cs.empty()) return;
    const command_arg *lat = given(req, "lat");
    const command_arg *lon = given(req, "lon");
    // Both are needed together; one coordinate is never combined with a stored other one.
    if (!lat || !lon) {
        command_send_error(d, "set_position: lat and lon are required (decimal degrees)");
        return;
    }
    if (lat->f < -90 || lat->f > 90 || lon->f < -180 || lon->f > 180) {
        command_send_error(d, "Latitude must be between -90 and 90 and longitude between -180 and 180.");
        return;
    }
    int64_t alt = 0, course = 0, speed = 0;
    // The ranges fit the record's field types: 16 bits signed for altitude, 8 bits unsigned for
    // speed. The casts below therefore lose nothing, and widening a range here means widening the
    // field first.
    if (!ranged(req, "alt_m", -32768, 32767, 0, &alt) || !ranged(req, "course_deg", 0, 359, 0, &course) ||
        !ranged(req, "speed_kph", 0, 255, 0, &speed)) {
        command_send_error(d,
                           "set_position: alt_m must be -32768..32767 m, course_deg 0..359 and speed_kph 0..255.");
        return;
    }
    // Makes sure the own row exists before the update; the grid is passed along for it.
    station_manager_ensure_own(d->store, cs.c_str(), id.grid);
    // A full replacement, not a partial update: a position sent without altitude, course or speed
    // stores 0 for them, whatever the row held before.
    station_position pos{};
    pos.lat = lat->f;
    pos.lon = lon->f;
    pos.alt_m = static_cast<int16_t>(alt);
    pos.course_deg = static_cast<uint16_t>(course);
    pos.speed_kph = static_cast<uint8_t>(speed);
    pos.pos_ts = static_cast<int64_t>(std::time(nullptr));
    pos.pos_source = 2;  // manual
    pos.pos_valid = true;
    station_manager_update_position(d->store, cs.c_str(), &pos);
    const log_kv kv[] = {log_kv_f6("lat", lat->f), log_kv_f6("lon", lon->f), log_kv_i32("alt_m", pos.alt_m)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_position_set", kv, std::size(kv));
    // The row is read back after the update, so the stations stream carries what the database now
    // holds; if it cannot be read, no event is sent.
    if (const station_record *own = station_manager_get(d->store, cs.c_str()))
        stations_stream_publish(zevrad_get_udp_server(d), own);
    ReplyObject r;
    r.str("type", "position_updated").real("lat", lat->f, 6).real("lon", lon->f, 6).num("alt_m", pos.alt_m);
    command_send_response(d, r.text());
}

void cmd_set_status(zevrad_daemon *d, const command_request *req, arena *) {
    zevrad_identity id;
    const std::string cs = own_callsign(d, &id);
    if (cs.empty()) return;
    const std::string *status = command_arg_string(req, "status");
    // Only a missing member is refused. An empty text is accepted, which is how an operator clears
    // the status.
    if (!status) {
        command_send_error(d, "set_status: missing 'status' (free text, up to 63 chars)");
        return;
    }
    // A longer status is refused, not cut: the station keeps the one it had.
    if (status->size() > kStatusMax) {
        command_send_error_code(
            d, nullptr, "too_long",
            "The status is longer than the station keeps (63 bytes); the status is unchanged.");
        return;
    }
    // Room for the 63 bytes allowed above and the terminator, so this copy never shortens the
    // status.
    char text[kStatusMax + 1];
    text_copy(text, sizeof text, status->c_str());
    station_manager_ensure_own(d->store, cs.c_str(), id.grid);
    station_manager_update_status(d->store, cs.c_str(), text);
    const log_kv kv[] = {log_kv_str("status", text)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_status_set", kv, 1);
    ReplyObject r;
    r.str("type", "status_updated").str("status", text);
    command_send_response(d, r.text());
}

void cmd_set_telemetry(zevrad_daemon *d, const command_request *req, arena *) {
    zevrad_identity id;
    const std::string cs = own_callsign(d, &id);
    if (cs.empty()) return;
    int64_t temperature = 0;
    if (!ranged(req, "temperature_c", -128, 127, -999, &temperature)) {
        command_send_error(d, "set_telemetry: temperature_c must be -128..127 (battery_pct 0..100, signal_bars 0..5).");
        return;
    }
    station_manager_ensure_own(d->store, cs.c_str(), id.grid);
    station_telemetry t{};
    // The starting point when nothing was stored. 255 lies outside both valid ranges, 0..100 and
    // 0..5, so it cannot be confused with a reading.
    t.batt_pct = 255;  // unknown
    t.signal_bars = 255;
    // Starting from the stored values is what makes this a partial update: with 80 % and 3 bars
    // stored, sending only temperature_c=12 keeps the 80 and the 3. A row whose telemetry was
    // never valid is not used.
    if (const station_record *own = station_manager_get(d->store, cs.c_str()); own && own->telem_valid) {
        t.batt_pct = own->batt_pct;
        t.temp_c = own->temp_c;
        t.signal_bars = own->signal_bars;
    }
    // -1 marks an absent battery or bars value. Temperature cannot use such a mark, as -1 is a
    // real reading, so its presence is tested separately.
    const int64_t battery = command_arg_int(req, "battery_pct", -1);
    const int64_t bars = command_arg_int(req, "signal_bars", -1);
    const bool temperature_given = given(req, "temperature_c") != nullptr;
    if (battery >= 0 || temperature_given) {
        if (battery >= 0 && battery <= 100) t.batt_pct = static_cast<uint8_t>(battery);
        if (temperature_given) t.temp_c = static_cast<int8_t>(temperature);
    } else if (bars < 0) {
        command_send_error(d, "set_telemetry: provide at least one of battery_pct / temperature_c / signal_bars");
        return;
    }
    if (bars >= 0 && bars <= 5) t.signal_bars = static_cast<uint8_t>(bars);
    t.telem_ts = static_cast<int64_t>(std::time(nullptr));
    t.telem_valid = true;
    // Worked out from the resulting charge, sent or stored: 20 counts as low, 21 does not, and the
    // unknown value 255 does not either.
    t.low_battery = t.batt_pct <= 20;
    station_manager_update_telemetry(d->store, cs.c_str(), &t);
    const log_kv kv[] = {log_kv_u32("battery_pct", t.batt_pct), log_kv_i32("temperature_c", t.temp_c),
                         log_kv_u32("signal_bars", t.signal_bars)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_telemetry_set", kv, std::size(kv));
    command_send_success(d, "telemetry_updated", "Local telemetry recorded");
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kCallsignParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Amateur-radio callsign, for example W1AW or DL1ABC",
     .required = true},
};
const command_param kGridParams[] = {
    {.name = "grid",
     .type = "string",
     .description = "Maidenhead grid locator (2, 4, 6, or 8 chars, e.g. EM10aa)",
     .required = true},
};
// The value list repeats the tokens of kPolicies by hand. A new policy has to be added in both
// places, or clients would not offer it.
const command_param kPolicyParams[] = {
    {.name = "policy",
     .type = "string",
     .description = "Policy level: listen_only, relay_off, announce_only, allow_bulk",
     .required = true,
     .values = "listen_only|relay_off|announce_only|allow_bulk"},
};
// A client that leaves out inhibit despite it being required still gets a defined result, as the
// handler reads the gap as true.
const command_param kInhibitParams[] = {
    {.name = "inhibit",
     .type = "bool",
     .description = "true: listen only; false: the station may transmit at its configured relay policy",
     .required = true},
    {.name = "hold_sos",
     .type = "bool",
     .description = "true: the operator agreed that the inhibit holds the passes of the own distress call that is "
                    "repeating; without it, inhibit true is refused while one repeats",
     .default_value = "false"},
    {.name = "hard",
     .type = "bool",
     .description = "with inhibit true: take effect at once, cutting a burst on the air, instead of between "
                    "exchanges",
     .default_value = "false"},
};
const command_param kFzevraParams[] = {
    {.name = "enabled", .type = "bool", .description = "Run the FZevra FM channel-access profile (applies live)"},
    {.name = "from_rig",
     .type = "bool",
     .description = "Follow the radio: its CAT-reported mode (FM selects the FZevra profile automatically), or, with "
                    "no mode read, the band of its frequency (read, or stated with set_rig_stated_freq; "
                    "get_band_table)"},
    {.name = "repeater",
     .type = "bool",
     .description = "This FM channel is a repeater (default: simplex): every burst carries the repeater lead-in, no "
                    "routine relay offers are made, and no station relays an emergency"},
    {.name = "repeater_lead_ms",
     .type = "int",
     .description = "Lead-in before every burst on a repeater channel, ms (default 300, 0..2000)"},
    {.name = "ofdm_capable", .type = "bool", .description = "This station's audio path carries the OFDM fast tier"},
};
const command_param kKeyingParams[] = {
    {.name = "vox",
     .type = "bool",
     .description = "This station keys by VOX (any profile): renders the leader tone before every burst so the "
                    "radio's VOX attack + the far squelch don't eat the front"},
    {.name = "vox_leader_ms",
     .type = "int",
     .description = "Leader tone ms before every burst when vox is on (0..2000; measured Baofeng-class chain needs "
                    "~550-750, default 800)"},
    {.name = "from_rig",
     .type = "bool",
     .description = "Derive vox from the rig's resolved keying tier (no rig / VOX tier => vox on; CAT or "
                    "serial-line keying => off)"},
    {.name = "keying_interface",
     .type = "string",
     .description = "The keying interface's file name (for example \"SignaLink USB\"), not a path"},
};
const command_param kGridCharsParams[] = {
    {.name = "chars",
     .type = "int",
     .description = "6 = send the six-character grid (about 5 by 9 km; the default). 4 = send only the "
                    "four-character grid (about 111 by 222 km).",
     .required = true},
};
const command_param kPresenceParams[] = {
    {.name = "present", .type = "bool", .description = "Operator is present at station", .required = true},
};
// The listed defaults match the zeros that set_position passes to ranged, so the help tells the
// truth about members left out.
const command_param kPositionParams[] = {
    {.name = "lat", .type = "float", .description = "Latitude (decimal degrees, WGS84)", .required = true},
    {.name = "lon", .type = "float", .description = "Longitude (decimal degrees, WGS84)", .required = true},
    {.name = "alt_m", .type = "int", .description = "Altitude in meters AMSL", .default_value = "0"},
    {.name = "course_deg", .type = "int", .description = "Course over ground, 0-359 deg", .default_value = "0"},
    {.name = "speed_kph", .type = "int", .description = "Ground speed, km/h (0-255)", .default_value = "0"},
};
// No defaults are given on purpose of meaning: a member left out keeps its stored value and does
// not become some fixed number.
const command_param kTelemetryParams[] = {
    {.name = "battery_pct", .type = "int", .description = "Battery percentage 0-100"},
    {.name = "temperature_c", .type = "int", .description = "Temperature in Celsius (-128..127)"},
    {.name = "signal_bars", .type = "int", .description = "Signal bars 0-5 (operator's RX quality)"},
};
const command_param kStatusParams[] = {
    {.name = "status", .type = "string", .description = "Free-text operator status (up to 63 chars)", .required = true},
};

// The registry receives the addresses of these entries, so the table and the parameter arrays it
// points to must stay constants of static lifetime. A command listed without params takes none,
// and one without a role gets the field's default.
const command_descriptor kConfigCommands[] = {
    {.name = "set_callsign",
     .help = "Set the station callsign (validates, updates running config, persists)",
     .category = "config",
     .handler = cmd_set_callsign,
     .params = kCallsignParams,
     .param_count = COUNT(kCallsignParams)},
    {.name = "set_grid",
     .help = "Set the station grid square (validates, updates running config, persists)",
     .category = "config",
     .handler = cmd_set_grid,
     .params = kGridParams,
     .param_count = COUNT(kGridParams)},
    {.name = "get_config",
     .help = "Get current operator config: callsign, grid, relay_policy, operator_present",
     .category = "config",
     .handler = cmd_get_config,
     .role = ROLE_OPERATOR},
    {.name = "set_relay_policy",
     .help = "Set granular relay policy (persists across restart)",
     .category = "config",
     .handler = cmd_set_relay_policy,
     .params = kPolicyParams,
     .param_count = COUNT(kPolicyParams)},
    {.name = "set_tx_inhibit",
     .help = "Set the transmit inhibit (every launch starts inhibited = listen only; not saved)",
     .category = "config",
     .handler = cmd_set_tx_inhibit,
     .params = kInhibitParams,
     .param_count = COUNT(kInhibitParams),
     .role = ROLE_OPERATOR},
    {.name = "get_relay_policy",
     .help = "Get current relay policy",
     .category = "config",
     .handler = cmd_get_relay_policy,
     .role = ROLE_OPERATOR},
    {.name = "set_fzevra_config",
     .help = "Set FZevra (FM mode) config; persists + publishes the fzevra stream",
     .category = "config",
     .handler = cmd_set_fzevra_config,
     .params = kFzevraParams,
     .param_count = COUNT(kFzevraParams)},
    {.name = "get_fzevra_config",
     .help = "Get FZevra (FM mode) config: enabled, from_rig, ofdm_capable, repeater and its lead-in",
     .category = "config",
     .handler = cmd_get_fzevra_config,
     .role = ROLE_OPERATOR},
    {.name = "set_keying_config",
     .help = "Set radio keying (VOX) config; subset of fields; applies live, persists + publishes the keying stream",
     .category = "config",
     .handler = cmd_set_keying_config,
     .params = kKeyingParams,
     .param_count = COUNT(kKeyingParams)},
    {.name = "get_keying_config",
     .help = "Get radio keying (VOX) config",
     .category = "config",
     .handler = cmd_get_keying_config,
     .role = ROLE_OPERATOR},
    {.name = "set_presence_grid_chars",
     .help = "How precise a position this station's presence frames give: 6 grid characters (default) or 4. "
             "Persists across restart. A grid set with fewer characters is sent as it is. A station that has "
             "declared an emergency always sends 6, whatever this says",
     .category = "config",
     .handler = cmd_set_presence_grid_chars,
     .params = kGridCharsParams,
     .param_count = COUNT(kGridCharsParams)},
    {.name = "set_operator_presence",
     .help = "Set operator presence flag (rides the PRESENCE subtype nibble; relay selection does not read it yet)",
     .category = "config",
     .handler = cmd_set_operator_presence,
     .params = kPresenceParams,
     .param_count = COUNT(kPresenceParams)},
    {.name = "set_position",
     .help = "Set THIS station's position (operator-entered, POS_SOURCE_MANUAL). Source for send_emergency lat/lon "
             "defaults",
     .category = "config",
     .handler = cmd_set_position,
     .params = kPositionParams,
     .param_count = COUNT(kPositionParams)},
    {.name = "set_telemetry",
     .help = "Set THIS station's telemetry (partial update: unset fields keep their stored value). Provide at least "
             "one of battery_pct / temperature_c / signal_bars. low_battery is derived from battery_pct on "
             "read-back.",
     .category = "config",
     .handler = cmd_set_telemetry,
     .params = kTelemetryParams,
     .param_count = COUNT(kTelemetryParams)},
    {.name = "set_status",
     .help = "Set THIS station's free-text status message (e.g. 'monitoring 40m', 'standing by for SAR')",
     .category = "config",
     .handler = cmd_set_status,
     .params = kStatusParams,
     .param_count = COUNT(kStatusParams)},
};

}  // namespace

int cmd_config_register(command_registry *r) {
    int rc = -1;
    // The reference matters: a copy in the loop variable would hand the registry an address that
    // is dead after each round. The result of each add replaces the one before.
    for (const auto &desc : kConfigCommands) rc = command_registry_add(r, &desc);
    return rc;
}

void cmd_config_publish_rollup(zevrad_daemon *d) {
    // The null check lets callers publish without testing the daemon first. Call this only after a
    // change is stored, as the object is largely read back from the database.
    if (d) publish(d, "config", config_add_fields);
}

void cmd_config_grid_from_gps(zevrad_daemon *d, const char *locator) {
    // With grid_given set, the configured grid stands and a GPS position never replaces it. A
    // missing or malformed locator is dropped without a message, since no client is waiting for an
    // answer.
    if (!d || !locator || d->config.grid_given || !grid_is_valid(locator)) return;
    char grid[7];
    // Keeps six characters at most: "EM10aa35" becomes "EM10aa", while a shorter locator stays as
    // it is.
    text_copy(grid, sizeof grid, locator, 6);
    grid_format(grid);
    // As in set_grid, a failed change is not saved, logged or published.
    if (!zevrad_identity_set(d, nullptr, grid)) return;
    if (d->store) station_manager_setting_set(d->store, "grid", grid);
    log_grid_set(grid, "gps");
    cmd_config_publish_rollup(d);
}

std::string cmd_config_own_emergency_on_air(zevrad_daemon *d) {
    if (!d) return "";
    // An armed distress call takes precedence: while its record is stored, the answer is "sos" and
    // the event loop is not asked. Otherwise the result names our own answer on the air, or is
    // empty when there is none. set_tx_inhibit relies on empty meaning that nothing would be held
    // back.
    if (!setting(d, "emerg_beacon").empty()) return "sos";
    return emergency_own_answer_on_air(d->loop);
}
