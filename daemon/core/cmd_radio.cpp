#include "daemon/core/cmd_radio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/zevra_constants.h"
#include "daemon/core/cmd_body.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/control_reply.h"
#include "daemon/core/roles.h"
#include "daemon/core/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"

namespace {

constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
constexpr const char *kGone = "That message is not in the queue any more. It may already be on the air.";
constexpr size_t kMaxDecoded = 1048576;

void cmd_log(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_CMD, event, kv, n); }

// The answer to a send the station could not queue, saying why (the submit's cause).
const char *not_queued_text(const char *why) {
    static const struct {
        const char *why;
        const char *text;
    } kTexts[] = {
        {.why = "loop_queue_full",
         .text = "The station could not queue that: it is busy with other work right now. Try again in a "
                 "moment."},
        {.why = "no_station_database",
         .text = "The station could not queue that: its station database is not open. Restart the station, "
                 "then try again."},
        {.why = "outbox_insert_failed",
         .text = "The station could not queue that: its station database did not take the message (see the "
                 "station's log). Check the disk, then try again."},
        {.why = "out_of_memory",
         .text = "The station could not queue that: it ran short of memory. Try again."},
    };
    for (const auto &t : kTexts)
        if (why && std::strcmp(why, t.why) == 0) return t.text;
    return "The station could not queue that: it is not ready to send yet. Try again in a moment.";
}

// Station identity and encryption checks of every sending command; false after answering.
bool sender_checks(zevrad_daemon *d, const command_request *req, const char *command) {
    const char *cs = d->config.callsign;
    const bool placeholder = callsign_is_placeholder(cs);
    if (placeholder || !callsign_is_valid(cs)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Cannot transmit: station callsign '%s' is %s. Set a valid amateur callsign (Settings, or "
                      "the set_callsign command) before sending.",
                      cs, placeholder ? "the unset placeholder" : "invalid");
        command_send_error(d, text);
        return false;
    }
    const std::string *encrypt = command_arg_string(req, "encrypt");
    if (encrypt && !encrypt->empty() && *encrypt != "clear") {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s: encrypted sends are not available; send it in the clear or not at all", command);
        command_send_error_code(d, nullptr, "encryption_unavailable", text);
        return false;
    }
    return true;
}

// A destination that must be a callsign (or a reserved address); false after answering.
bool destination_ok(zevrad_daemon *d, const char *command, const std::string &dst) {
    if (callsign_addressee_ok(dst.c_str())) return true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s: '%.40s' is not a callsign. To send to every station use " CALLSIGN_BROADCAST
                  " (with the leading zero) or leave dst out.",
                  command, dst.c_str());
    command_send_error(d, text);
    return false;
}

// The account of the requesting session (at most 24 characters), empty when none.
std::string account_of(zevrad_daemon *d, const command_request *req) {
    char name[25] = "";
    udp_server *s = control_plane_server(control_plane_of(d));
    if (s && req->client_id > 0 && req->client_id <= 0xffffffffLL)
        udp_server_session_account(s, static_cast<uint32_t>(req->client_id), name, sizeof name, nullptr);
    return name;
}

void cmd_send(zevrad_daemon *d, const command_request *req, arena *) {
    if (!sender_checks(d, req, "send")) return;
    const std::string *text = command_arg_string(req, "message");
    if (!text) text = command_arg_string(req, "data");
    if (!text || text->empty()) {
        command_send_error(d, "send: missing 'message' (or 'data') field");
        return;
    }
    const std::string *given = command_arg_string(req, "dst");
    const std::string dst = given && !given->empty() ? *given : CALLSIGN_BROADCAST;
    if (!destination_ok(d, "send", dst)) return;
    int64_t outbox_id = -1;
    const auto *body = reinterpret_cast<const uint8_t *>(text->data());
    const char *why = nullptr;
    if (zevrad_send_data_tx(d, dst.c_str(), body, text->size(), PAYLOAD_KIND_TEXT, &outbox_id, &why) != 0) {
        command_send_error(d, not_queued_text(why));
        return;
    }
    if (d->store && outbox_id > 0) {
        const std::string author = account_of(d, req);
        if (station_manager_record_own_line(d->store, d->config.callsign, dst.c_str(), body,
                                            static_cast<int64_t>(text->size()), PAYLOAD_KIND_TEXT, outbox_id,
                                            author.c_str()) < 0) {
            const log_kv kv[] = {log_kv_i64("tx_id", outbox_id)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "own_line_not_recorded", kv, 1);
        }
    }
    command_send_success(d, "send", "Message queued for transmission");
}

// send_data and send_applet.
void send_bytes(zevrad_daemon *d, const command_request *req, uint32_t kind, const char *command) {
    if (!sender_checks(d, req, command)) return;
    const std::string *dst = command_arg_string(req, "dst");
    const std::string *data = command_arg_string(req, "data");
    if (!dst || !data) {
        command_send_error(d, "Missing required parameters: dst and data");
        return;
    }
    if (!dst->empty() && !destination_ok(d, command, *dst)) return;
    if (data->size() * 3 / 4 + 4 > kMaxDecoded) {
        char text[96];
        std::snprintf(text, sizeof text, "data field too large (max %u decoded bytes)",
                      static_cast<unsigned>(kMaxDecoded));
        command_send_error(d, text);
        return;
    }
    std::vector<uint8_t> bytes;
    if (!cmd_body_from_base64(*data, &bytes)) {
        command_send_error(d, "Invalid base64 in data field");
        return;
    }
    if (bytes.empty()) {
        command_send_error(d, "data field decodes to zero bytes");
        return;
    }
    if (kind == PAYLOAD_KIND_APPLET) {
        // The applet codec is not in this build: nothing could check or read such a message.
        command_send_error(d, "send_applet: applets are not available on this daemon yet");
        return;
    }
    const log_kv kv[] = {log_kv_str("to", dst->c_str()), log_kv_u64("len", bytes.size()),
                         log_kv_u64("b64_len", data->size())};
    cmd_log("cmd_send_data", kv, 3);
    const char *why = nullptr;
    if (zevrad_send_data_tx(d, dst->c_str(), bytes.data(), bytes.size(), kind, nullptr, &why) != 0) {
        command_send_error(d, not_queued_text(why));
        return;
    }
    ReplyObject r;
    r.str("type", "data_queued")
        .str("message", "Data queued for transmission")
        .num("bytes", static_cast<int64_t>(bytes.size()))
        .num("estimated_time_ms", 2500);
    command_send_response(d, r.text());
}

void cmd_send_data(zevrad_daemon *d, const command_request *req, arena *) {
    send_bytes(d, req, PAYLOAD_KIND_OPAQUE, "send_data");
}

void cmd_send_applet(zevrad_daemon *d, const command_request *req, arena *) {
    send_bytes(d, req, PAYLOAD_KIND_APPLET, "send_applet");
}

// Commands of this file whose subsystem is not in this build.
void cmd_not_available(zevrad_daemon *d, const command_request *req, arena *) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: not available on this daemon yet", req->name);
    command_send_error(d, text);
}

void visit_entry(void *user, uint32_t id, const char *dst, uint64_t age_ms, const uint8_t *payload, uint32_t len) {
    auto *out = static_cast<std::pair<ReplyArray *, int> *>(user);
    out->second++;
    const std::string b64 = cmd_body_base64(payload, len);
    if (b64.empty() && len > 0) return;  // counted, left out
    ReplyObject e;
    e.num("id", id).str("dst", dst).num("bytes", len).num("age_ms", static_cast<int64_t>(age_ms)).str("body_b64",
                                                                                                         b64.c_str());
    out->first->element(e.text());
}

void cmd_get_send_queue(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    ReplyArray queue;
    std::pair<ReplyArray *, int> visit{&queue, 0};
    event_loop_send_queue_foreach(d->loop, visit_entry, &visit);
    ReplyObject r;
    r.str("type", "send_queue").num("depth", visit.second).raw("queue", queue.text());
    command_send_response(d, r.text());
}

// The queue id named by "id"; 0 after answering "<command>: missing/invalid 'id'".
uint32_t queue_id(zevrad_daemon *d, const command_request *req, const char *command) {
    const int64_t id = command_arg_int(req, "id", 0);
    if (id > 0 && id <= 0xffffffffLL) return static_cast<uint32_t>(id);
    char text[96];
    std::snprintf(text, sizeof text, "%s: missing/invalid 'id'", command);
    command_send_error(d, text);
    return 0;
}

void cmd_drop_send(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    const uint32_t id = queue_id(d, req, "drop_send");
    if (!id) return;
    if (event_loop_send_queue_drop(d->loop, id) != 1) {
        command_send_error(d, kGone);
        return;
    }
    if (d->store) station_manager_outbox_delete(d->store, id);
    ReplyObject r;
    r.str("type", "send_dropped").num("id", id);
    command_send_response(d, r.text());
}

void cmd_edit_send(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    const uint32_t id = queue_id(d, req, "edit_send");
    if (!id) return;
    std::vector<uint8_t> body;
    const std::string *message = command_arg_string(req, "message");
    const std::string *data = command_arg_string(req, "data");
    if (message && !message->empty()) {
        body.assign(message->begin(), message->end());
    } else if (data && !cmd_body_from_base64(*data, &body)) {
        command_send_error(d, "edit_send: malformed base64 'data'");
        return;
    }
    if (body.empty()) {
        command_send_error(d, "edit_send: missing 'message' or 'data'");
        return;
    }
    const std::string *given = command_arg_string(req, "dst");
    const char *dst = given && !given->empty() ? given->c_str() : nullptr;
    if (dst && !destination_ok(d, "edit_send", *given)) return;
    if (!event_loop_send_queue_edit(d->loop, id, dst, body.data(), body.size())) {
        command_send_error(d, kGone);
        return;
    }
    if (d->store) station_manager_outbox_edit(d->store, id, dst, body.data(), body.size());
    ReplyObject r;
    r.str("type", "send_edited").num("id", id).num("bytes", static_cast<int64_t>(body.size()));
    command_send_response(d, r.text());
}

void cmd_clear_send_queue(zevrad_daemon *d, const command_request *, arena *) {
    cmd_log("cmd_clear_send_queue", nullptr, 0);
    if (d->loop) {
        const loop_message m{.type = LOOP_MSG_TX_CANCEL, .payload = nullptr, .arg = 0, .time_ms = platform_time_ms()};
        event_loop_post(d->loop, &m);
    }
    command_send_success(d, "send_queue_cleared",
                         "All queued sends dropped (airing transmission, if any, is unaffected)");
}

// Un-sends one of our messages (id 0 or less: whatever of ours is on the air). A queued one leaves
// the queue for Drafts here; anything further on is stopped by the loop's cancel handler (loop
// message 14). A daemon without that handler refuses rather than answer for a stop that would
// not happen.
void cancel_outbox_row(zevrad_daemon *d, int64_t id, bool graceful) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    const log_kv kv[] = {log_kv_i64("id", id), log_kv_str("mode", graceful ? "graceful" : "hard")};
    cmd_log("cmd_cancel_transmission", kv, 2);
    if (id > 0 && id <= 0xffffffffLL && event_loop_send_queue_drop(d->loop, static_cast<uint32_t>(id)) == 1) {
        if (d->store) station_manager_outbox_set_state(d->store, id, OUTBOX_DRAFT, "operator-canceled");
        udp_server_publish_tx_status(control_plane_server(control_plane_of(d)), static_cast<uint64_t>(id), "draft",
                                     "operator-canceled");
        ReplyObject r;
        r.str("type", "send_canceled")
            .num("id", id)
            .str("where", "queued")
            .str("note", "Removed from the send queue and moved to Drafts");
        command_send_response(d, r.text());
        return;
    }
    if (!event_loop_has_handler(d->loop, LOOP_MSG_TX_ABORT)) {
        command_send_error(d, "cancel_transmission: stopping a message already on the air is not available on "
                              "this daemon yet");
        return;
    }
    // A request the loop refuses is dropped (freed) and not retried; the answer stays the same.
    if (event_loop_request_tx_abort(d->loop, id, graceful) == -2) {
        command_send_error(d, "The station ran out of memory.");
        return;
    }
    ReplyObject r;
    r.str("type", graceful ? "transmission_aborting_graceful" : "transmission_aborting_hard");
    if (id > 0) r.num("id", id);
    r.str("where", "in_flight")
        .str("note", "Stopping the message wherever it is (on the air, waiting for a relay, set aside); it moves to "
                     "Drafts");
    command_send_response(d, r.text());
}

void cmd_cancel_transmission(zevrad_daemon *d, const command_request *req, arena *) {
    cancel_outbox_row(d, command_arg_int(req, "id", -1), command_arg_bool(req, "graceful", true));
}

// Stops one of our chat lines by its message row, only for the line the client showed: ours, to
// that addressee, still on its way, and sent by this session's account when the line names one.
void cmd_stop_chat_line(zevrad_daemon *d, const command_request *req, arena *) {
    const int64_t line = command_arg_int(req, "id", 0);
    const std::string *to = command_arg_string(req, "to");
    int64_t outbox_id = 0;
    const char *why = "the station is not ready yet";
    if (d->store) {
        const std::string account = account_of(d, req);
        why = station_manager_own_line_stop_check(d->store, line, to ? to->c_str() : "", account.c_str(),
                                                   &outbox_id);
    }
    if (why) {
        const log_kv kv[] = {log_kv_i64("line", line), log_kv_str("why", why)};
        cmd_log("cmd_stop_chat_line_refused", kv, 2);
        char text[160];
        std::snprintf(text, sizeof text, "Not stopped: %s.", why);
        command_send_error(d, text);
        return;
    }
    const log_kv kv[] = {log_kv_i64("line", line), log_kv_i64("tx_id", outbox_id)};
    cmd_log("cmd_stop_chat_line", kv, 2);
    cancel_outbox_row(d, outbox_id, true);
}

const command_param kSendParams[] = {
    {.name = "message", .type = "string", .description = "Text payload (alias: data)"},
    {.name = "dst",
     .type = "string",
     .description = "Destination callsign; omit or " CALLSIGN_BROADCAST " for broadcast",
     .default_value = CALLSIGN_BROADCAST},
    {.name = "data", .type = "string", .description = "Legacy name of 'message'"},
    {.name = "encrypt",
     .type = "string",
     .description = "Only 'clear' (or absent): encrypted sends are not available"},
};

const command_param kDataParams[] = {
    {.name = "dst", .type = "string", .description = "Destination callsign", .required = true},
    {.name = "data", .type = "string", .description = "Base64-encoded data to send", .required = true},
    {.name = "encrypt",
     .type = "string",
     .description = "Only 'clear' (or absent): encrypted sends are not available"},
};

const command_param kIdParam[] = {
    {.name = "id", .type = "int", .description = "queue_id from get_send_queue", .required = true},
};

const command_param kEditParams[] = {
    {.name = "id", .type = "int", .description = "queue_id from get_send_queue", .required = true},
    {.name = "message", .type = "string", .description = "new text body (or use 'data')"},
    {.name = "data", .type = "string", .description = "new base64 body (alternative to 'message')"},
    {.name = "dst", .type = "string", .description = "new addressee; omit to keep current"},
};

const command_param kStopLineParams[] = {
    {.name = "id",
     .type = "int",
     .description = "the messages row id of our chat line (get_messages id)",
     .required = true},
    {.name = "to",
     .type = "string",
     .description = "the addressee the line was shown with (" CALLSIGN_BROADCAST " for everyone)",
     .required = true},
};

const command_param kCancelParams[] = {
    {.name = "id",
     .type = "int",
     .description = "outbox id (== get_send_queue queue_id) of the message to un-send, in any state (queued "
                    "or airing). Omit to stop whatever is airing now"},
    {.name = "graceful",
     .type = "bool",
     .description = "true (default): emit a BULK/ABORT announce so listeners recover immediately. false: "
                    "silent hard truncate (panic-stop)",
     .default_value = "true"},
};

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_descriptor kRadioCommands[] = {
    {.name = "beacon_now",
     .help = "Operator confirms this is the Zevra channel (frequency & modulation correct): skip the "
             "cold-start listen window and send one PRESENCE as soon as the air allows",
     .category = "radio",
     .handler = cmd_not_available,
     .role = ROLE_OPERATOR,
     .not_built = true},
    {.name = "send",
     .help = "Queue a plain-text message for OTA transmission ('message' or legacy 'data' must be present)",
     .category = "radio",
     .handler = cmd_send,
     .params = kSendParams,
     .param_count = COUNT(kSendParams),
     .role = ROLE_OPERATOR},
    {.name = "send_data",
     .help = "Send data to a destination callsign",
     .category = "transmission",
     .handler = cmd_send_data,
     .params = kDataParams,
     .param_count = COUNT(kDataParams)},
    {.name = "send_applet",
     .help = "Send a Lua applet's message (applet id, flags, fields, body: payload_applet) to the same "
             "applet at a destination callsign",
     .category = "transmission",
     .handler = cmd_send_applet,
     .params = kDataParams,
     .param_count = COUNT(kDataParams)},
    {.name = "send_announce",
     .help = "Broadcast station announcement",
     .category = "transmission",
     .handler = cmd_not_available,
     .not_built = true},
    {.name = "clear_send_queue",
     .help = "Drop every queued outbound message (operator: stop my queued traffic). Does NOT affect an "
             "already-airing transmission — see cancel_transmission for that",
     .category = "radio",
     .handler = cmd_clear_send_queue,
     .role = ROLE_OPERATOR},
    {.name = "cancel_transmission",
     .help = "Un-send an outbound message in any non-terminal state and move it to Drafts: a queued message "
             "is pulled from the send queue; an airing one is truncated mid-burst. graceful=true emits an "
             "abort announce; graceful=false is a silent hard stop. clear_send_queue / drop_send discard "
             "queued sends (-> failed/gone) instead",
     .category = "transmission",
     .handler = cmd_cancel_transmission,
     .params = kCancelParams,
     .param_count = COUNT(kCancelParams)},
    {.name = "stop_chat_line",
     .help = "Stop one of our chat lines that is still on its way, by the line: it moves to Drafts as "
             "cancel_transmission does. Refused for anything but our own chat line to that addressee, on its "
             "own outbox row and still waiting, on the air or set aside, sent by this session's account when "
             "the line names one",
     .category = "transmission",
     .handler = cmd_stop_chat_line,
     .params = kStopLineParams,
     .param_count = COUNT(kStopLineParams)},
    {.name = "send_geo_broadcast",
     .help =
         "Geographic-scoped broadcast (GEO/AREA frame + 0CQQTH addressee). Hearers in the circle self-alert.",
     .category = "transmission",
     .handler = cmd_not_available,
     .not_built = true},
    {.name = "send_geopoll",
     .help =
         "Poll a geographic area (GEO/GEOPOLL frame). Stations inside the circle answer with their presence.",
     .category = "transmission",
     .handler = cmd_not_available,
     .not_built = true},
    {.name = "send_position_report",
     .help = "Air one APRS/POS position beacon (precise lat/lon track point; receivers accumulate our "
             "trail). Fire-and-forget on the announce band.",
     .category = "transmission",
     .handler = cmd_not_available,
     .not_built = true},
    {.name = "get_send_queue",
     .help = "List outbound messages waiting in the send queue (id, dst, bytes, age_ms, base64 body)",
     .category = "radio",
     .handler = cmd_get_send_queue,
     .role = ROLE_OPERATOR},
    {.name = "drop_send",
     .help = "Remove a queued outbound message by id (before it airs)",
     .category = "radio",
     .handler = cmd_drop_send,
     .params = kIdParam,
     .param_count = COUNT(kIdParam),
     .role = ROLE_OPERATOR},
    {.name = "edit_send",
     .help = "Replace a queued outbound message's body (and optionally dst) by id, before it airs",
     .category = "radio",
     .handler = cmd_edit_send,
     .params = kEditParams,
     .param_count = COUNT(kEditParams),
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_radio_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kRadioCommands) rc = command_registry_add(r, &desc);
    return rc;
}
