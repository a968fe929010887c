/*
 * Handles distress calls end to end: sending a call, stopping its beacon, sending an all clear,
 * acknowledging another station's call and switching the automatic relay. The send, all clear and
 * acknowledge handlers first walk a decision table, which pulls facts from the request, the loop
 * and the settings through a callback, then branch on the number of the deciding row. After that
 * they hand the work to the emergency modules on the loop and answer with a JSON reply. The
 * settings "emerg_beacon", "emerg_last_incident" and "emerg_last_seq" carry state from one command
 * to the next, so a handler that reports the earlier state reads it before it acts.
 */
#include "daemon/core/cmd_emergency.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/cmd_config.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/emergency/el_emergency_ack_tx.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/el_sos_clear.h"
#include "daemon/emergency/emergency_assembler.h"
#include "daemon/frames/emergency_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Sent when a call into the loop returns nonzero, and by cancel when there is no loop at all.
constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
// Used twice, as the parameter's error_text and as the handler's own refusal, so a client reads
// the same words whichever check turns the request down.
constexpr const char *kSendKindText =
    "Emergency NOT sent: the request does not say whether this is a real emergency or a drill (call_kind must be "
    "\"real\" or \"drill\"). Nothing was transmitted.";
constexpr const char *kAckKindText =
    "Acknowledgment NOT sent: the request does not say whether the call is real, a drill or unconfirmed (call_kind "
    "must be \"real\", \"drill\" or \"conflict\"). Nothing was transmitted.";
constexpr int kHfTextMax = EMERG_MAX_SYMBOLS;
// Shorter text limit for the FM profile. The send reply also reports it as text_max, so a client
// can tell how much text fits.
constexpr int kFmTextMax = 26;
// Milliseconds counted per frame in the HF time estimate of the send reply; nothing is timed by it
// here.
constexpr int kHfFrameMs = 9920;

// One of the loop's emergency records kept in the settings: a call (seq, crc16, call kind).
struct stored_call {
    // The other fields mean something only when this is true; they are filled with masked values
    // even when the record fails its checks.
    bool known = false;
    uint8_t seq = 0;
    uint16_t crc16 = 0;
    uint8_t call_kind = EMERG_KIND_UNSET;
};

// Returns a record that is not known when there is no store, the setting is missing or empty, the
// kind is neither real nor drill, or a number is out of range. An empty string is how a cleared
// record looks, so callers need no separate test for it.
stored_call read_stored_call(zevrad_daemon *d, const char *key) {
    stored_call c;
    char v[600] = "";
    if (!d->store || !station_manager_setting_get(d->store, key, v, sizeof v) || !v[0]) return c;
    const int seq = json_get_int(v, "seq", -1);
    const int crc = json_get_int(v, "crc16", -1);
    char *kind = json_get_string(v, "call_kind");
    const std::string k = kind ? kind : "";
    std::free(kind);
    c.call_kind = k == "real" ? EMERG_KIND_REAL : k == "drill" ? EMERG_KIND_DRILL : EMERG_KIND_UNSET;
    c.known = c.call_kind != EMERG_KIND_UNSET && seq >= 0 && seq <= 127 && crc >= 0 && crc <= 65535;
    // The mask also runs on rejected values: a missing seq is -1 and becomes 127 here, and a
    // missing crc16 becomes 65535. This is why callers must look at known first.
    c.seq = static_cast<uint8_t>(seq & 0x7f);
    c.crc16 = static_cast<uint16_t>(crc & 0xffff);
    return c;
}

// The request's "call_kind" read as a member (at most 15 characters): 1 real, 2 drill, 3
// conflict, 0 anything else.
uint8_t request_call_kind(const command_request *req) {
    const json_value v = command_request_member(req, "call_kind");
    std::string k = v.kind == JSON_KIND_STRING ? json_string_text(v) : std::string();
    if (k.size() > 15) k.resize(15);
    return k == "real" ? EMERG_KIND_REAL : k == "drill" ? EMERG_KIND_DRILL : k == "conflict" ? EMERG_KIND_CONFLICT : 0;
}

// Carries the request into the table walk and the values read on the way back out. The handlers
// later use call_kind, seq and crc16 from here instead of parsing the request again, so those keep
// their defaults unless the walk asked for the matching fact.
struct gather_ctx {
    zevrad_daemon *d;
    const command_request *req;
    uint8_t call_kind = 0;
    int64_t seq = -1, crc16 = -1;
};

// Answers one fact at a time as the walk asks for it. Two of the answers also store what they read
// in the context, so the order in which facts are asked matters.
uint8_t emr_gather(void *context, int fact) {
    auto *c = static_cast<gather_ctx *>(context);
    switch (fact) {
        case EMR_F_KIND_KNOWN:
            // The conflict and drill facts below compare this stored value and do not read the
            // request themselves, so this fact has to be asked before them; otherwise they see 0
            // and answer no.
            c->call_kind = request_call_kind(c->req);
            return c->call_kind == EMERG_KIND_REAL || c->call_kind == EMERG_KIND_DRILL;
        case EMR_F_KIND_CONFLICT:
            return c->call_kind == EMERG_KIND_CONFLICT;
        case EMR_F_INHIBITED:
            return c->d->loop && event_loop_tx_inhibited(c->d->loop);
        case EMR_F_OWN_INCIDENT:
            return c->d->loop && read_stored_call(c->d, "emerg_last_incident").known;
        case EMR_F_ACK_IDS_OK:
            // A missing number becomes -1 and fails the range test. The values are kept as 64-bit
            // so that an oversized one, such as 300 for the sequence, is refused and not wrapped
            // to a valid number.
            c->seq = command_arg_int(c->req, "incident_seq", -1);
            c->crc16 = command_arg_int(c->req, "crc16", -1);
            return c->seq >= 0 && c->seq <= 127 && c->crc16 >= 0 && c->crc16 <= 65535;
        case EMR_F_KIND_DRILL:
            return c->call_kind == EMERG_KIND_DRILL;
        case EMR_F_REAL_ARMED: {
            // Judged by the saved beacon record, not by asking the loop. It therefore depends on
            // the send handler writing that record before arming and emptying it when arming
            // fails. A repeating drill does not count.
            const stored_call armed = read_stored_call(c->d, "emerg_beacon");
            return armed.known && armed.call_kind == EMERG_KIND_REAL;
        }
        default:
            return 0;
    }
}

// Walks the table for the command and logs the decision; the deciding row.
uint8_t admit(gather_ctx *c, uint8_t cmd, const char *name) {
    emr_facts facts;
    emr_facts_init(&facts, cmd);
    // Set by hand before the walk because emr_gather has no case for this fact and would answer 0.
    emr_fact_set(&facts, EMR_F_ENVELOPE_OK, 1);
    const uint8_t row = emr_walk(&facts, emr_gather, c);
    cmd_emergency_decision_log(c->d, &facts, row, name);
    return row;
}

// Shared by the three commands that transmit. The what text goes only into the log; clients can
// match on the error code emergency_refused_inhibit.
void refuse_inhibit(zevrad_daemon *d, const char *what) {
    const log_kv kv[] = {log_kv_str("reason", "transmit inhibit holds the own emergency transmission"),
                         log_kv_str("what", what)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "emergency_refused_inhibit", kv, std::size(kv));
    command_send_error_code(d, nullptr, "emergency_refused_inhibit",
                            "Distress call not sent: the station is inhibited from transmitting. Lift the inhibit and "
                            "send again.");
}

void log_refused_kind(uint8_t kind) {
    const log_kv kv[] = {log_kv_str("kind", emergency_call_kind_name(kind))};
    log_write_kv(LOG_ERROR, LOG_CAT_MAC, "emergency_refused_call_kind", kv, 1);
}

// The next incident number: after "emerg_last_seq", kept there; in memory without a database.
uint8_t next_incident_seq(zevrad_daemon *d) {
    // Stands in for the setting only while there is no store, so this count starts over when the
    // daemon restarts.
    static int32_t s_last = -1;
    uint32_t salt = 0;
    if (platform_random_bytes(&salt, sizeof salt) != 0)
        salt = static_cast<uint32_t>(platform_time_ms()) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&s_last));
    int32_t last = s_last;
    char v[16] = "";
    // With a store, the saved value wins and s_last is ignored. A missing or empty setting gives
    // -1, meaning no earlier number, while a saved "12" gives 12.
    if (d->store) last = station_manager_setting_get(d->store, "emerg_last_seq", v, sizeof v) && v[0] ? std::atoi(v) : -1;
    const uint8_t seq = emergency_next_seq(last, salt);
    // Saved before the burst is built, so a send that fails later has still used up its number and
    // the next call moves on from it.
    if (d->store)
        station_manager_setting_set(d->store, "emerg_last_seq", std::to_string(seq).c_str());
    else
        s_last = seq;
    return seq;
}

// Keeps the low eight bits: a missing argument gives 0, 258 gives 2 and -1 gives 255. The alert
// still goes through emergency_alert_normalize before frames are built from it.
uint8_t byte_arg(const command_request *req, const char *name) {
    return static_cast<uint8_t>(command_arg_int(req, name, 0) & 0xff);
}

}  // namespace

void cmd_emergency_decision_log(zevrad_daemon *d, const emr_facts *facts, uint8_t row, const char *command) {
    const emr_row *r = emr_row_info(row);
    // Holds 16 characters of packed facts and the terminator. The same text goes to the log and,
    // when no row is found, to the rule-miss counter.
    char packed[17] = "";
    emr_facts_pack(facts, packed, sizeof packed);
    const log_kv kv[] = {log_kv_str("row", r ? r->name : ""), log_kv_str("command", command),
                         log_kv_str("outcome", r && !r->admit ? "refused" : "admitted"),
                         log_kv_str("reason", r ? r->reason : "?"), log_kv_str("facts", packed)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "emergency_decision", kv, std::size(kv));
    // A row number without a table entry is logged with an empty name and the reason "?", then
    // counted as a rule miss. The store is optional here, and so is d.
    if (!r) el_rule_no_row_counted(d ? d->store : nullptr, "emr", "-", command, "admit", packed, 0);
}

// Order matters: decide, refuse, take a number, build the burst, read it back, save the record,
// arm the beacon, reply. Refusals come before the number is taken, so a refused request does not
// use one up.
void cmd_send_emergency(zevrad_daemon *d, const command_request *req, arena *) {
    const bool fm = channel_plan_profile() == 1;
    gather_ctx c{d, req};
    // The decision is made and logged here, but the refusals are acted on only after the other
    // arguments have been read.
    const uint8_t row = admit(&c, EMR_CMD_SEND, "send_emergency");

    emergency_alert alert{};
    // 999 lies outside both ranges, so leaving out either coordinate fails the test below and the
    // alert carries no position at all. Latitude 48.2 without a longitude is dropped, not sent as
    // half a position.
    const double lat = command_arg_float(req, "lat", 999), lon = command_arg_float(req, "lon", 999);
    if (lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) {
        const int64_t source = command_arg_int(req, "position_source", 2);
        // Source 0 means no position, so the coordinates are dropped even when they are valid.
        // With no source given the default of 2 marks them as entered by hand.
        if ((source & 0xff) != 0) {
            alert.lat = lat;
            alert.lon = lon;
            alert.position_source = static_cast<uint8_t>(source & 0xff);
        }
    }
    alert.position_uncertainty = byte_arg(req, "position_uncertainty");
    alert.environment = byte_arg(req, "environment");
    alert.nature = byte_arg(req, "nature");
    alert.severity = byte_arg(req, "severity");
    alert.pob_class = byte_arg(req, "pob_class");
    alert.mobility = byte_arg(req, "mobility");
    char defaulted[160] = "";
    // The names of the fields that normalizing changed are collected here and returned as
    // fields_defaulted, so the sender learns which values did not go out as given.
    emergency_alert_normalized_names(emergency_alert_normalize(&alert), defaulted, sizeof defaulted);
    const std::string *identity_arg = command_arg_string(req, "identity");
    const std::string *detail_arg = command_arg_string(req, "detail");
    // The older name is looked up only when detail is absent; the two are never joined.
    if (!detail_arg) detail_arg = command_arg_string(req, "data");
    const std::string identity = identity_arg ? *identity_arg : "", detail = detail_arg ? *detail_arg : "";

    if (row == 3) {
        log_refused_kind(c.call_kind);
        command_send_error(d, kSendKindText);
        return;
    }
    // The beacon repeats one call at a time, so arming a drill would end the repeats of a real
    // call. This refusal has its own error code so that a client can tell it from the others.
    if (row == 19) {
        const log_kv kv[] = {log_kv_str("reason", "a drill would replace the real call that is repeating")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "emergency_refused_real_armed", kv, 1);
        command_send_error_code(d, nullptr, "emergency_refused_real_armed",
                                "Drill NOT sent: your real distress call is still repeating, and a drill would "
                                "replace it. End the real call first (All clear, or Stop without telling anyone), "
                                "then send the drill. Nothing was transmitted.");
        return;
    }
    if (row == 4) {
        refuse_inhibit(d, "send");
        return;
    }

    const uint8_t seq = next_incident_seq(d);
    uint8_t frames[EMERG_BURST_BYTES];
    int count = 0;
    const int built = emergency_build_burst_limited(&alert, identity.c_str(), detail.c_str(), seq, c.call_kind,
                                                    fm ? kFmTextMax : kHfTextMax, frames, sizeof frames, &count);
    // A negative result is a failure, while 1 means the burst was built with its text cut short.
    // Cut text does not stop the call; it is reported as detail_truncated.
    if (built < 0 || count < 1) {
        command_send_error(d, "Failed to build emergency burst");
        return;
    }
    const bool truncated = built == 1;
    if (truncated && fm) {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_i32("frames", count)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_fm_text_clipped", kv, std::size(kv));
    }
    emergency_message m{};
    // Reads the finished frames back as a hearer would. This confirms that the real or drill mark
    // survived the build, and a mismatch stops the send before anything is armed.
    const bool parsed = emergency_parse_burst(frames, count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1,
                                              sizeof m.text1, m.text2, sizeof m.text2) == 0;
    if (!parsed || m.call_kind != c.call_kind) {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("had", emergency_call_kind_name(c.call_kind)),
                             log_kv_str("heard", emergency_call_kind_name(m.call_kind)),
                             log_kv_str("where", "send_build"), log_kv_str("via", "direct")};
        log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "emerg_call_kind_conflict", kv, std::size(kv));
        command_send_error(d, "Failed to build emergency burst");
        return;
    }
    // Filled in by hand since the parser is not given this field, and done before the checksum is
    // taken over the message.
    m.frame_count = static_cast<uint8_t>(count);
    // Taken from the message as read back, not from the request, so it reflects text that was cut
    // or left out. Together with the sequence it names the incident, and an acknowledgment has to
    // quote both.
    const uint16_t crc16 = emergency_message_crc16(&m);
    const int not_sent = emergency_text_unsendable(identity.c_str()) + emergency_text_unsendable(detail.c_str());
    const log_kv kv[] = {log_kv_u32("seq", seq),
                         log_kv_hex("crc16", crc16),
                         log_kv_i32("frames", count),
                         log_kv_u32("env", alert.environment),
                         log_kv_u32("nat", alert.nature),
                         log_kv_u32("sev", alert.severity),
                         log_kv_u32("pob_class", alert.pob_class),
                         log_kv_u32("mobility", alert.mobility),
                         log_kv_u32("pos_source", alert.position_source),
                         log_kv_str("drill", emergency_call_kind_drill(c.call_kind)),
                         log_kv_str("defaulted", defaulted),
                         log_kv_bool("truncated", truncated),
                         log_kv_i32("chars_not_sent", not_sent)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_emergency", kv, std::size(kv));
    // The record is written before the arm so that the next command already sees the call.
    emergency_beacon_record_save(d->store, seq, crc16, frames, count, c.call_kind, platform_time_ms());
    if (sos_beacon_arm(d->loop, seq, crc16, frames, count, 0) != 0) {
        // Takes back the record saved just above. Left in place, it would make later commands
        // report an armed beacon and, for a real call, refuse drills although nothing is
        // repeating.
        if (d->store) station_manager_setting_set(d->store, "emerg_beacon", "");
        command_send_error(d, "Emergency beacon unavailable");
        return;
    }
    ReplyObject r;
    r.str("type", "emergency_armed").str("call_kind", emergency_call_kind_name(c.call_kind)).num("frame_count", count);
    r.str("fields_defaulted", defaulted).num("chars_not_sent", not_sent).num("incident_seq", seq).num("crc16", crc16);
    r.flag("detail_truncated", truncated);
    // The repeat times and pass counts in both branches are literals for the client to display.
    // They are not read from the beacon, so a change of its timing has to be made here too.
    if (fm) {
        r.num("estimated_time_ms", 350).flag("repeating", true).flag("fm", true).num("repeat_min_s", 5);
        r.num("repeat_max_s", 10).num("burst_passes", 8).num("text_max", kFmTextMax);
    } else {
        // Time for one pass of the burst: 3 frames give 3 x 9920 = 29760 ms.
        r.num("estimated_time_ms", static_cast<int64_t>(count) * kHfFrameMs).flag("repeating", true).flag("fm", false);
        r.num("repeat_min_s", 75).num("repeat_max_s", 90);
    }
    command_send_response(d, r.text());
}

namespace {

// Each table function returns its first row and writes the row count through the pointer, so a
// code added to a table appears in the reply with no change here.
void codes_array(ReplyObject &r, const char *key, const emergency_schema_row *(*table)(int *)) {
    int n = 0;
    const emergency_schema_row *rows = table(&n);
    r.objects(key, rows, n, [](ReplyObject &o, const emergency_schema_row &row) {
        o.num("code", row.code).str("key", row.key).str("label", row.label);
    });
}

void cmd_get_emergency_codes(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "emergency_codes");
    codes_array(r, "environment", emergency_environment_table);
    codes_array(r, "nature", emergency_nature_table);
    codes_array(r, "severity", emergency_severity_table);
    codes_array(r, "pob_class", emergency_pob_class_table);
    codes_array(r, "mobility", emergency_mobility_table);
    codes_array(r, "position_source", emergency_pos_source_table);
    codes_array(r, "position_uncertainty", emergency_pos_uncertainty_table);
    // Begins with a space, which is a sendable character. The descriptions of identity and detail
    // list the same set in words and should be kept in step with it.
    r.str("text_charset", " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,-/?:+#");
    command_send_response(d, r.text());
}

void cmd_cancel_emergency(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    // Read before the cancel so that the reply tells what was armed when the command arrived.
    // Canceling with nothing armed still succeeds, with was_armed false and no incident_seq.
    const stored_call armed = read_stored_call(d, "emerg_beacon");
    if (sos_beacon_cancel(d->loop) != 0) {
        command_send_error(d, kNotReady);
        return;
    }
    const log_kv kv[] = {log_kv_bool("was_armed", armed.known)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_cancel_emergency", kv, 1);
    ReplyObject r;
    r.str("type", "emergency_canceled").flag("was_armed", armed.known);
    if (armed.known) r.num("incident_seq", armed.seq);
    command_send_response(d, r.text());
}

void cmd_send_all_clear(zevrad_daemon *d, const command_request *req, arena *) {
    gather_ctx c{d, req};
    const uint8_t row = admit(&c, EMR_CMD_ALL_CLEAR, "send_all_clear");
    // Row 6 is the case where "emerg_last_incident" holds no usable record. It needs only that
    // record and not a running beacon, so a call whose beacon was already stopped can still be
    // cleared.
    if (row == 6) {
        const log_kv kv[] = {log_kv_str("reason", "no distress call of the station's own to clear")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "emergency_refused_no_own_call", kv, 1);
        command_send_error(d, "This station has no distress call of its own to clear.");
        return;
    }
    if (row == 7) {
        refuse_inhibit(d, "all_clear");
        return;
    }
    // Both records are read before the all clear is queued, so the reply describes the state the
    // command found. The first tells whether the beacon was armed, the second which incident is
    // being cleared.
    const bool was_armed = read_stored_call(d, "emerg_beacon").known;
    const stored_call own = read_stored_call(d, "emerg_last_incident");
    if (sos_clear_send(d->loop) != 0) {
        command_send_error(d, kNotReady);
        return;
    }
    const log_kv kv[] = {log_kv_bool("was_armed", was_armed), log_kv_u32("seq", own.seq)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_send_all_clear", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "all_clear_queued").str("call_kind", emergency_call_kind_name(own.call_kind));
    r.flag("was_armed", was_armed).num("incident_seq", own.seq).num("crc16", own.crc16);
    // Tells the client how many times the message airs, 8 on the FM profile and 3 otherwise. The
    // number is not passed to sos_clear_send.
    r.num("passes", channel_plan_profile() == 1 ? 8 : 3);
    command_send_response(d, r.text());
}

// Answers a call heard from another station, named by its sequence and checksum. Unlike a send, it
// may carry the kind conflict, for a call whose kind the operator could not confirm.
void cmd_acknowledge_emergency(zevrad_daemon *d, const command_request *req, arena *) {
    gather_ctx c{d, req};
    const uint8_t row = admit(&c, EMR_CMD_ACKNOWLEDGE, "acknowledge_emergency");
    if (row == 9) {
        const log_kv kv[] = {log_kv_str("reason", "the request does not name the distress call it answers")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "emergency_refused_ack_ids", kv, 1);
        command_send_error(d,
                           "acknowledge_emergency: 'incident_seq' (0-127) and 'crc16' (0-65535) required — both are "
                           "in the emergency_received event and list_messages emergency rows");
        return;
    }
    if (row == 10) {
        log_refused_kind(c.call_kind);
        command_send_error(d, kAckKindText);
        return;
    }
    if (row == 11) {
        refuse_inhibit(d, "acknowledge");
        return;
    }
    const std::string *contact = command_arg_string(req, "contact");
    // The casts lose nothing, because the walk has checked that the sequence is within 0-127 and
    // the checksum within 0-65535. A missing contact is passed as an empty string.
    if (emergency_acknowledge(d->loop, static_cast<uint8_t>(c.seq), static_cast<uint16_t>(c.crc16),
                              contact ? contact->c_str() : "", c.call_kind) != 0) {
        command_send_error(d, kNotReady);
        return;
    }
    const log_kv kv[] = {log_kv_i64("seq", c.seq), log_kv_hex("crc16", static_cast<uint64_t>(c.crc16))};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_acknowledge_emergency", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "emergency_ack_queued").num("incident_seq", c.seq).num("crc16", c.crc16);
    command_send_response(d, r.text());
}

void cmd_set_emergency_autorelay(zevrad_daemon *d, const command_request *req, arena *) {
    // The handler reads a missing argument as on, in line with the default named in the
    // parameter's description.
    const bool on = command_arg_bool(req, "enabled", true);
    // The setting keeps the choice across restarts and the loop call applies it now. Without a
    // store the change lasts only as long as this run.
    if (d->store) station_manager_setting_set(d->store, "emergency_autorelay", on ? "1" : "0");
    event_loop_set_emergency_autorelay(d->loop, on);
    const log_kv kv[] = {log_kv_bool("enabled", on)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_emergency_autorelay", kv, 1);
    cmd_config_publish_rollup(d);
    ReplyObject r;
    r.str("type", "emergency_autorelay_set").flag("enabled", on);
    command_send_response(d, r.text());
}

// Works on a real array only; given a pointer it would compile and return a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// The designated initializers here and in the tables below must follow the order in which the
// struct declares its members, or the file does not compile.
const command_param kAckParams[] = {
    {.name = "incident_seq",
     .type = "int",
     .description = "Incident sequence, 0-127 (from emergency_received / list_messages)",
     .required = true},
    {.name = "crc16", .type = "int", .description = "Incident content crc16 (same sources)", .required = true},
    {.name = "contact", .type = "string", .description = "Point of contact: agency, reference number, phone"},
    {.name = "call_kind",
     .type = "string",
     .description = "What the incident's call_kind said: real, drill, or conflict (shown unconfirmed). Checked "
                    "against the incident's own when this station holds it; otherwise the ACK's kind (conflict is "
                    "then refused)",
     .required = true,
     .values = "real|drill|conflict",
     .error_text = kAckKindText},
};
const command_param kAutorelayParams[] = {
    {.name = "enabled",
     .type = "bool",
     .description = "true (default) = rebroadcast heard emergencies on the announce band",
     .required = true},
};

// The registry is handed the address of each entry, so the table has to have static storage. The
// send_emergency command has no entry here; its handler and parameter list sit outside the unnamed
// namespace so that other code can use them.
const command_descriptor kEmergencyCommands[] = {
    {.name = "get_emergency_codes",
     .help = "Get the emergency taxonomy registry (environment, nature, severity) and the sendable text character set",
     .category = "query",
     .handler = cmd_get_emergency_codes,
     .emergency_ok = true},
    {.name = "cancel_emergency",
     .help = "De-arm the repeating SOS beacon (no-op if not armed)",
     .category = "radio",
     .handler = cmd_cancel_emergency,
     .role = ROLE_OPERATOR,
     .emergency_ok = true},
    {.name = "send_all_clear",
     .help = "Tell every station this station's own emergency is over (stops the SOS beacon, then airs a short ALL "
             "CLEAR three times). Only this station's last own incident can be cleared",
     .category = "radio",
     .handler = cmd_send_all_clear,
     .role = ROLE_OPERATOR,
     .emergency_ok = true},
    {.name = "acknowledge_emergency",
     .help = "Announce that this operator forwarded a heard emergency to emergency services (Authoritative ACK; "
             "de-arms the origin's beacon)",
     .category = "radio",
     .handler = cmd_acknowledge_emergency,
     .params = kAckParams,
     .param_count = COUNT(kAckParams),
     .role = ROLE_OPERATOR,
     .emergency_ok = true},
    {.name = "set_emergency_autorelay",
     .help = "Enable/disable the listener-pool emergency rebroadcast duty",
     .category = "config",
     .handler = cmd_set_emergency_autorelay,
     .params = kAutorelayParams,
     .param_count = COUNT(kAutorelayParams)},
};

}  // namespace

// The array size is a shared constant, so a new parameter means raising it as well: too many
// entries fail to compile, while too few leave blank ones at the end. The "0" defaults match what
// byte_arg gives for a missing argument. The position source names no default_value because its
// default of 2 applies only when a usable position is given.
const command_param CMD_SEND_EMERGENCY_PARAMS[CMD_SEND_EMERGENCY_PARAM_COUNT] = {
    {.name = "lat", .type = "float", .description = "Latitude (decimal deg); omit if unknown"},
    {.name = "lon", .type = "float", .description = "Longitude (decimal deg); omit if unknown"},
    {.name = "environment",
     .type = "int",
     .description = "EmergencyEnvironment code (see get_emergency_codes)",
     .default_value = "0"},
    {.name = "nature", .type = "int", .description = "EmergencyNature code (see get_emergency_codes)", .default_value = "0"},
    {.name = "severity",
     .type = "int",
     .description = "EmergencySeverity code (see get_emergency_codes)",
     .default_value = "0"},
    {.name = "pob_class",
     .type = "int",
     .description = "EmergPobClass code (0=unknown,1=none,2=1,3=2,4=3-4,5=5-9,6=10+)",
     .default_value = "0"},
    {.name = "mobility",
     .type = "int",
     .description = "EmergMobility code (0=unknown,1=ambulatory,2=impaired,3=immobile)",
     .default_value = "0"},
    {.name = "position_source",
     .type = "int",
     .description = "EmergPosSource (0=none,1=gps,2=manual,3=dead-reckoned); a bare lat/lon defaults to manual"},
    {.name = "position_uncertainty",
     .type = "int",
     .description = "EmergPosUncertainty log bucket (0=unknown..7=>10km)",
     .default_value = "0"},
    {.name = "identity",
     .type = "string",
     .description = "Free-text identity (callsign, name); sent as 0-9 A-Z space . , - / ? : + # (lower case sent "
                    "upper; other characters are not sent)"},
    {.name = "detail", .type = "string", .description = "Free-text detail (alias: data); same character set as identity"},
    {.name = "data", .type = "string", .description = "Legacy alias for 'detail'; ignored when 'detail' is present"},
    {.name = "call_kind",
     .type = "string",
     .description = "REQUIRED, no default: real = a real emergency; drill = a practice burst (every frame marked; "
                    "hearers show DRILL DRILL DRILL - NOT A REAL EMERGENCY and never alarm). A drill is refused (code "
                    "emergency_refused_real_armed) while this station's real call repeats, since it would replace it",
     .required = true,
     .values = "real|drill",
     .error_text = kSendKindText},
};

int cmd_emergency_register(command_registry *r) {
    // Overwritten on each pass, so the caller gets the result of the last add only; an earlier
    // failure does not stop the loop and is not reported.
    int rc = -1;
    for (const auto &desc : kEmergencyCommands) rc = command_registry_add(r, &desc);
    return rc;
}
