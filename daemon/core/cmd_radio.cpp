/*
 * Answers the commands that put messages on the air and manage those still waiting. A sending
 * handler runs its checks in turn, each of which sends the error itself and returns false, so the
 * handler just returns; what passes goes to the send queue or the loop, and the reply says it was
 * queued, not that it was sent. One id names a message in the send queue, in its outbox row and in
 * the status events, which is how the list, drop, edit and cancel commands find its author and
 * keep queue and store in step. The store may be absent, so its updates are conditional. The table
 * near the end binds names to handlers, and cmd_radio_register adds it to the registry.
 */
#include "daemon/core/cmd_radio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/zevra_constants.h"
#include "daemon/core/cmd_body.h"
#include "daemon/core/cmd_dest.h"
#include "daemon/core/cmd_emergency.h"
#include "daemon/core/cmd_keep.h"
#include "daemon/core/cmd_mail.h"
#include "daemon/core/cmd_position.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/row_owner.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_address.h"
#include "common/payloads/payload_applet.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"

namespace {

constexpr const char *kNotReady = "The station is not ready yet. Try again in a moment.";
constexpr const char *kGone = "That message is not in the queue any more. It may already be on the air.";
// Limit in bytes (1 MiB) for a decoded base64 body, tested in send_bytes on an estimate before any
// decoding is done.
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
    // A null cause, or one that is not in the table, matches nothing and gets the general answer
    // below, so a new cause still yields a usable text.
    for (const auto &t : kTexts)
        if (why && std::strcmp(why, t.why) == 0) return t.text;
    return "The station could not queue that: it is not ready to send yet. Try again in a moment.";
}

// The station identity every sending command needs; false after answering.
bool identity_ok(zevrad_daemon *d) {
    const char *cs = d->config.callsign;
    // The placeholder is tested apart from validity so that the text can tell an operator who has
    // not set a callsign from one who has mistyped it. Either way nothing is sent.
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
    return true;
}

// Station identity and encryption checks of the commands that send the operator's message; false
// after answering.
bool sender_checks(zevrad_daemon *d, const command_request *req, const char *command) {
    if (!identity_ok(d)) return false;
    const std::string *encrypt = command_arg_string(req, "encrypt");
    // Missing, empty and "clear" all mean a plain send. Any other value is refused instead of
    // being ignored, because otherwise a message its sender wanted encrypted would go out
    // readable. The comparison is exact, so "Clear" is refused too.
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
    // Callers pass the destination after cmd_dest_normal, so the test sees the same spelling that
    // will be queued. The error text quotes at most 40 characters of it, which leaves room in the
    // buffer for the advice that follows.
    if (callsign_addressee_ok(dst.c_str())) return true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s: '%.40s' is not a callsign. To send to every station use " CALLSIGN_BROADCAST
                  " (with the leading zero) or leave dst out.",
                  command, dst.c_str());
    command_send_error(d, text);
    return false;
}

// A destination that is not this station; false after answering.
bool not_ourselves(zevrad_daemon *d, const char *command, const std::string &dst) {
    // The comparison ignores case but covers the whole string, so our callsign typed in lower case
    // is caught as well.
    if (strcasecmp(dst.c_str(), d->config.callsign) != 0) return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s: '%s' is this station's own callsign.", command, dst.c_str());
    command_send_error(d, text);
    return false;
}

// The answer to a send the queue had no place for.
void send_queue_full(zevrad_daemon *d) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The send queue is full: %zu messages are waiting. Send it again once one has gone out.",
                  SEND_QUEUE_CAP);
    // This answer carries its own code, unlike the plain errors of queue_send, so a client can
    // tell a full queue, which empties with time, from a refused message.
    command_send_error_code(d, nullptr, "send_queue_full", text);
}

// Hands a send to the queue and names its author on the row; false after answering.
bool queue_send(zevrad_daemon *d, const command_request *req, const std::string &dst, const uint8_t *body,
                size_t len, uint32_t kind, int64_t *outbox_id) {
    // Filled by the submit when it fails; if it stays null, not_queued_text falls back to its
    // general answer.
    const char *why = nullptr;
    const int rc = zevrad_send_data_tx(d, dst.c_str(), body, len, kind, outbox_id, &why);
    if (rc == SEND_QUEUE_FULL) {
        send_queue_full(d);
        return false;
    }
    if (rc != 0) {
        command_send_error(d, not_queued_text(why));
        return false;
    }
    // The author can be set only now, because the row id comes from the queueing itself.
    // row_owner_author is asked for it later when someone lists, drops or edits the message.
    // Without a store, a row id or a caller account, the send still counts as queued and the row
    // just names nobody.
    const std::string author = command_caller_account(d, req);
    if (d->store && *outbox_id > 0 && !author.empty()) station_manager_outbox_set_author(d->store, *outbox_id, author.c_str());
    return true;
}

// Sends a text to one station or to everyone and records it as one of our own chat lines. The
// checks run before anything is queued, so a refused send leaves no row and no chat line behind.
void cmd_send(zevrad_daemon *d, const command_request *req, arena *) {
    if (!sender_checks(d, req, "send")) return;
    const std::string *text = command_arg_string(req, "message");
    // The older field is read only when 'message' is absent. A 'message' that is present but empty
    // is not replaced by 'data' and ends in the error below, which differs from edit_send, where
    // an empty 'message' does give way to 'data'.
    if (!text) text = command_arg_string(req, "data");
    if (!text || text->empty()) {
        command_send_error(d, "send: missing 'message' (or 'data') field");
        return;
    }
    if (!cmd_keep_fits_the_air(d, "send", text->size())) return;
    const std::string *given = command_arg_string(req, "dst");
    // A missing or empty dst means broadcast. A given one is normalized first, and from here on
    // the checks, the queue and the chat line all use that one form.
    const std::string dst = given && !given->empty() ? cmd_dest_normal(*given) : CALLSIGN_BROADCAST;
    if (!destination_ok(d, "send", dst) || !not_ourselves(d, "send", dst)) return;
    int64_t outbox_id = -1;
    // The body is a view of the request's own string, passed with its length, so no terminating
    // zero is counted or sent.
    const auto *body = reinterpret_cast<const uint8_t *>(text->data());
    if (!queue_send(d, req, dst, body, text->size(), PAYLOAD_KIND_TEXT, &outbox_id)) return;
    // The chat line is tied to its message by the outbox id, which the line needs in order to be
    // stopped later, so it is recorded only when there is a row to point to.
    if (d->store && outbox_id > 0) {
        const std::string author = command_caller_account(d, req);
        if (station_manager_record_own_line(d->store, d->config.callsign, dst.c_str(), body,
                                            static_cast<int64_t>(text->size()), PAYLOAD_KIND_TEXT, outbox_id,
                                            author.c_str()) < 0) {
            // The message is already queued at this point, so a chat line that cannot be recorded
            // is only logged. Answering with an error would invite the operator to send the same
            // text twice.
            const log_kv kv[] = {log_kv_i64("tx_id", outbox_id)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "own_line_not_recorded", kv, 1);
        }
    }
    command_send_success(d, "send", cmd_radio_queued_text(d, "Message").c_str());
}

// send_data and send_applet.
void send_bytes(zevrad_daemon *d, const command_request *req, uint32_t kind, const char *command) {
    // Both commands follow the same path with a base64 body; the kind adds the applet check and
    // picks the log event, and the command name goes into the errors. Unlike cmd_send, dst is
    // required here: no missing value turns into a broadcast, and no chat line is recorded.
    if (!sender_checks(d, req, command)) return;
    const std::string *given = command_arg_string(req, "dst");
    const std::string *data = command_arg_string(req, "data");
    if (!given || !data) {
        command_send_error(d, "Missing required parameters: dst and data");
        return;
    }
    const std::string dst = cmd_dest_normal(*given);
    if (!destination_ok(d, command, dst) || !not_ourselves(d, command, dst)) return;
    // The decoded size is estimated from the text length, so an oversized field is refused before
    // memory is spent on it. Four characters carry three bytes, and 4 is added as a margin:
    // 1398096 characters give 1048572 + 4 = 1048576 and pass, while 1398100 give 1048575 + 4 =
    // 1048579 and are refused.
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
    // Valid base64 can still decode to nothing, for instance an empty field, and that gets an
    // answer of its own instead of being called malformed.
    if (bytes.empty()) {
        command_send_error(d, "data field decodes to zero bytes");
        return;
    }
    applet_msg applet{};
    // The decoded applet serves only as a test of the format. What gets queued is the caller's
    // bytes as they came, not a version encoded again from these fields.
    if (kind == PAYLOAD_KIND_APPLET && payload_applet_decode(bytes.data(), bytes.size(), &applet) != 1) {
        command_send_error(d, "send_applet: data is not an applet message (id, flags, fields)");
        return;
    }
    // The size that counts on the air is that of the decoded bytes, so this check has to come
    // after the decoding. It is separate from the limit above, which only bounds the work of
    // decoding.
    if (!cmd_keep_fits_the_air(d, command, bytes.size())) return;
    // The log gets the addressee and the two lengths, but none of the content.
    const log_kv kv[] = {log_kv_str("to", dst.c_str()), log_kv_u64("len", bytes.size()),
                         log_kv_u64("b64_len", data->size())};
    cmd_log(kind == PAYLOAD_KIND_APPLET ? "cmd_send_applet" : "cmd_send_data", kv, 3);
    int64_t outbox_id = -1;
    if (!queue_send(d, req, dst, bytes.data(), bytes.size(), kind, &outbox_id)) return;
    ReplyObject r;
    // The reply reports the decoded byte count, not the length of the base64 text. The time
    // estimate is the same constant for every size, so a client should not use it to follow
    // progress.
    r.str("type", "data_queued")
        .str("message", cmd_radio_queued_text(d, "Data").c_str())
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

// Used where the failing call returns no cause that not_queued_text could explain.
constexpr const char *kNotQueued = "The station could not queue that. Try again.";

void cmd_send_announce(zevrad_daemon *d, const command_request *, arena *) {
    if (zevrad_send_announce(d) != 0) {
        command_send_error(d, "The announce was not queued: the station is holding it back or refused it.");
        return;
    }
    command_send_response(d, "{\"type\":\"announce_queued\",\"message\":\"Announcement queued for transmission\"}");
}

void cmd_beacon_now(zevrad_daemon *d, const command_request *, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    // The message carries no payload, so there is nothing to free if the post fails. The handler
    // does not wait for the loop, and the answer below confirms only that the request was
    // accepted.
    loop_message m{.type = LOOP_MSG_BEACON_NOW, .payload = nullptr, .arg = 0, .time_ms = platform_time_ms()};
    if (event_loop_post(d->loop, &m) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    command_send_response(d, "{\"type\":\"beacon_now\",\"message\":\"Beacon-now accepted: leaving the cold-start "
                             "listen window if still in it, and sending one PRESENCE as soon as the air allows\"}");
}

// The area of send_geo_broadcast and send_geopoll from "address_type", "lat", "lon", "grid" and
// "radius_km" (clamped to 1..65535); false after answering. The address type is latlon or grid.
bool area_of(zevrad_daemon *d, const command_request *req, const char *command, const std::string &type,
             geo_address *area, int64_t *radius_out) {
    // A missing radius counts as 50 km. Values out of range are clamped, not refused: 0 becomes 1
    // and 70000 becomes 65535. The caller reports the clamped radius, so the operator sees the
    // area that was really used.
    int64_t radius = command_arg_int(req, "radius_km", 50);
    radius = radius < 1 ? 1 : radius > 65535 ? 65535 : radius;
    *radius_out = radius;
    char text[160];
    if (type == "latlon") {
        // The default of 1e9 lies outside both ranges, so a missing coordinate fails the same test
        // as a wrong one and is not taken for 0, which is a real place.
        const double lat = command_arg_float(req, "lat", 1e9), lon = command_arg_float(req, "lon", 1e9);
        // The condition is written as "not inside" instead of "outside" because comparisons with
        // NaN are false: this form refuses a NaN, while testing for lat < -90 and the like would
        // let it through.
        if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) {
            std::snprintf(text, sizeof text, "%s: latlon requires valid 'lat'/'lon'", command);
            command_send_error(d, text);
            return false;
        }
        *area = geo_address_from_latlon(lat, lon, static_cast<uint32_t>(radius));
        return true;
    }
    if (type == "grid") {
        const std::string *grid = command_arg_string(req, "grid");
        // Only the presence and length of the square are tested here; turning its characters into
        // an area is left to geo_address_from_grid.
        if (!grid || grid->size() < 4) {
            std::snprintf(text, sizeof text, "%s: grid type requires a 'grid' square (>=4 chars)", command);
            command_send_error(d, text);
            return false;
        }
        *area = geo_address_from_grid(grid->c_str(), static_cast<uint32_t>(radius));
        return true;
    }
    // The two commands accept different types, so the text depends on the caller.
    // cmd_send_geo_broadcast deals with "broadcast" before it calls area_of, so that word does not
    // reach this point from there, while send_geopoll has no such type and must not offer it.
    std::snprintf(text, sizeof text, "%s: address_type must be %s", command,
                  std::strcmp(command, "send_geopoll") == 0 ? "latlon or grid" : "latlon, grid, or broadcast");
    command_send_error(d, text);
    return false;
}

// Sends a text to the stations in an area, or to everyone when the type is "broadcast". The two
// cases part after the shared checks and use different send calls with different reply types:
// "send_geo_broadcast" for everyone, "geo_broadcast_queued" with the radius for an area.
void cmd_send_geo_broadcast(zevrad_daemon *d, const command_request *req, arena *) {
    if (!sender_checks(d, req, "send_geo_broadcast")) return;
    const std::string *text = command_arg_string(req, "data");
    const std::string *type = command_arg_string(req, "address_type");
    if (!text || text->empty()) {
        command_send_error(d, "send_geo_broadcast: missing 'data'");
        return;
    }
    if (!type || type->empty()) {
        command_send_error(d, "send_geo_broadcast: missing 'address_type'");
        return;
    }
    if (!cmd_keep_fits_the_air(d, "send_geo_broadcast", text->size())) return;
    const auto *body = reinterpret_cast<const uint8_t *>(text->data());
    // This case needs no area, so coordinates, grid and radius are not even read. It goes through
    // queue_send like an ordinary broadcast text and so gets its author recorded on the outbox
    // row, which the area case below does not do.
    if (*type == "broadcast") {
        int64_t outbox_id = -1;
        if (!queue_send(d, req, CALLSIGN_BROADCAST, body, text->size(), PAYLOAD_KIND_TEXT, &outbox_id)) return;
        command_send_response(d, "{\"type\":\"send_geo_broadcast\",\"message\":\"Broadcast queued\"}");
        return;
    }
    geo_address area{};
    int64_t radius = 0;
    if (!area_of(d, req, "send_geo_broadcast", *type, &area, &radius)) return;
    const log_kv kv[] = {log_kv_str("addr_type", type->c_str()), log_kv_i64("radius_km", radius),
                         log_kv_u64("len", text->size())};
    cmd_log("cmd_send_geo_broadcast", kv, 3);
    // The area call gives back a result but no outbox id or cause. A full queue is still
    // recognized by its code, and any other failure can only get the general text.
    const int rc = zevrad_send_geocast(d, &area, body, text->size(), PAYLOAD_KIND_TEXT);
    if (rc == SEND_QUEUE_FULL) {
        send_queue_full(d);
        return;
    }
    if (rc != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    ReplyObject r;
    r.str("type", "geo_broadcast_queued")
        .str("message", "Area broadcast queued for transmission")
        .num("radius_km", radius);
    command_send_response(d, r.text());
}

void cmd_send_geopoll(zevrad_daemon *d, const command_request *req, arena *) {
    // A poll carries no text of the operator, so just the callsign is checked and no 'encrypt'
    // argument is looked at.
    if (!identity_ok(d)) return;
    const std::string *type = command_arg_string(req, "address_type");
    if (!type || type->empty()) {
        command_send_error(d, "send_geopoll: missing 'address_type'");
        return;
    }
    geo_address area{};
    int64_t radius = 0;
    if (!area_of(d, req, "send_geopoll", *type, &area, &radius)) return;
    const log_kv kv[] = {log_kv_str("addr_type", type->c_str()), log_kv_i64("radius_km", radius)};
    cmd_log("cmd_send_geopoll", kv, 2);
    if (zevrad_send_geopoll(d, &area) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    ReplyObject r;
    r.str("type", "geopoll_queued").str("message", "Area poll queued for transmission").num("radius_km", radius);
    command_send_response(d, r.text());
}

void cmd_send_position_report(zevrad_daemon *d, const command_request *req, arena *) {
    if (!identity_ok(d)) return;
    // As in area_of, a missing coordinate defaults to a value outside the range, and the negated
    // test also refuses NaN.
    const double lat = command_arg_float(req, "lat", 1e9), lon = command_arg_float(req, "lon", 1e9);
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) {
        command_send_error(d, "send_position_report: valid 'lat'/'lon' required");
        return;
    }
    const int64_t course = command_arg_int(req, "course_deg", -1), speed = command_arg_int(req, "speed_kph", -1);
    // Course and speed count only together. With course 90 and no speed, moving is false, both are
    // passed on as 0 and the log shows -1 for each. The flag is passed along as well, so that
    // these zeros are not read as heading north at a standstill.
    const bool moving = course >= 0 && speed >= 0;
    const std::string *symbol = command_arg_string(req, "symbol");
    // Just the first byte of the symbol is used, so "car" gives 'c'; a missing or empty symbol
    // gives '*'.
    const char glyph = symbol && !symbol->empty() ? (*symbol)[0] : '*';
    const log_kv kv[] = {log_kv_i64("crs", moving ? course : -1), log_kv_i64("spd", moving ? speed : -1)};
    cmd_log("cmd_send_position_report", kv, 2);
    if (zevrad_send_aprs_pos(d, lat, lon, moving ? double(course) : 0, moving ? double(speed) : 0, glyph, moving) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    command_send_response(d, "{\"type\":\"position_report_queued\",\"message\":\"Position beacon queued for "
                             "transmission\"}");
}

// One waiting message, copied out of the send queue. It owns its strings and bytes, so it stays
// usable after the loop has sent or dropped the original, but for the same reason it may describe
// a message that is already gone.
struct queued_send {
    uint32_t id;
    std::string dst;
    uint64_t age_ms;
    std::vector<uint8_t> body;
};

void collect_entry(void *user, uint32_t id, const char *dst, uint64_t age_ms, const uint8_t *payload,
                   uint32_t len) {
    // Everything is copied here, so the pointers passed in have to be valid only during this call.
    // The user pointer must be the vector that queue_now hands over, since the cast cannot check
    // it.
    auto *out = static_cast<std::vector<queued_send> *>(user);
    // A failed allocation is caught here so that the exception does not unwind through the queue
    // walk that is calling this function.
    try {
        out->push_back({id, dst ? dst : "", age_ms, std::vector<uint8_t>(payload, payload + len)});
    } catch (...) {
        // Out of memory: the entry is left out.
    }
}

// The queue as it stands (the queue's lock is not held while the rows' owners are read).
std::vector<queued_send> queue_now(zevrad_daemon *d) {
    std::vector<queued_send> entries;
    air_send_queue_foreach(d->loop, collect_entry, &entries);
    return entries;
}

void cmd_get_send_queue(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    // The caller's account is looked up once and compared with the author of each entry in the
    // loop.
    const std::string caller = command_caller_account(d, req);
    const std::vector<queued_send> entries = queue_now(d);
    ReplyArray queue;
    for (const queued_send &q : entries) {
        ReplyObject e;
        e.num("id", q.id).str("dst", q.dst.c_str()).num("bytes", int64_t(q.body.size()));
        e.num("age_ms", static_cast<int64_t>(q.age_ms));
        // Another operator's message is listed without its text.
        if (row_owner_view(req, caller, row_owner_author(d, q.id).c_str()) != ROW_OTHERS) {
            const std::string b64 = cmd_body_base64(q.body.data(), q.body.size());
            // An empty text for a body that is not empty means the encoding failed. The entry is
            // then left out, because listing it without a body would look just like another
            // operator's message.
            if (b64.empty() && !q.body.empty()) continue;
            e.str("body_b64", b64.c_str());
        }
        queue.element(e.text());
    }
    ReplyObject r;
    // The depth counts the entries that were copied, including one skipped above, so it can be
    // larger than the length of the list.
    r.str("type", "send_queue").num("depth", int64_t(entries.size())).raw("queue", queue.text());
    command_send_response(d, r.text());
}

// The queue id named by "id" (a whole number); 0 after answering "<command>: missing/invalid 'id'".
uint32_t queue_id(zevrad_daemon *d, const command_request *req, const char *command) {
    int64_t id = 0;
    // A missing id passes command_arg_whole and leaves the 0 set above, so the second test is what
    // catches it. Valid ids start at 1, which leaves 0 free to tell the callers that the error has
    // been sent.
    if (command_arg_whole(req, "id", 1, 0xffffffffLL, &id) && id > 0) return static_cast<uint32_t>(id);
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
    // The author is checked before the queue is touched, so a caller who may not change the
    // message cannot remove it either.
    if (!row_owner_may_change(d, req, "drop_send", id, row_owner_author(d, id).c_str())) return;
    // The loop may take the message at any moment, even between the listing and this call. Only a
    // result of 1 says that the entry was still waiting and is now removed, so the row and the
    // reply wait for it.
    if (air_send_queue_drop(d->loop, id) != 1) {
        command_send_error(d, kGone);
        return;
    }
    // A dropped message loses its outbox row altogether. cmd_clear_send_queue keeps the rows it
    // drops as failed, and cancel_outbox_row keeps its row as a draft.
    if (d->store) station_manager_outbox_delete(d->store, id);
    ReplyObject r;
    r.str("type", "send_dropped").num("id", id);
    command_send_response(d, r.text());
}

// Replaces the body of a waiting message and, if asked, its addressee. The new content passes the
// same size and destination checks as a new send, since otherwise an edit could queue what
// cmd_send refuses.
void cmd_edit_send(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    const uint32_t id = queue_id(d, req, "edit_send");
    if (!id) return;
    if (!row_owner_may_change(d, req, "edit_send", id, row_owner_author(d, id).c_str())) return;
    std::vector<uint8_t> body;
    const std::string *message = command_arg_string(req, "message");
    const std::string *data = command_arg_string(req, "data");
    // A non-empty 'message' wins and 'data' is then not even decoded. With an empty or missing
    // 'message' the base64 body is used.
    if (message && !message->empty()) {
        body.assign(message->begin(), message->end());
    } else if (data && !cmd_body_from_base64(*data, &body)) {
        command_send_error(d, "edit_send: malformed base64 'data'");
        return;
    }
    // One test covers three cases: neither field given, an empty 'message' without 'data', and
    // 'data' that decodes to nothing.
    if (body.empty()) {
        command_send_error(d, "edit_send: missing 'message' or 'data'");
        return;
    }
    if (!cmd_keep_fits_the_air(d, "edit_send", body.size())) return;
    const std::string *given = command_arg_string(req, "dst");
    const std::string new_dst = given ? cmd_dest_normal(*given) : std::string();
    // Null tells both the queue and the store to keep the present addressee, and an empty dst
    // counts as not given. The pointer refers to new_dst, which therefore has to live until the
    // last use below.
    const char *dst = !new_dst.empty() ? new_dst.c_str() : nullptr;
    if (dst && (!destination_ok(d, "edit_send", new_dst) || !not_ourselves(d, "edit_send", new_dst))) return;
    // The queue is changed first because it decides whether the message can still be edited.
    // Updating the row first would leave it with a text that was not sent if the message had just
    // gone on the air.
    if (!air_send_queue_edit(d->loop, id, dst, body.data(), body.size())) {
        command_send_error(d, kGone);
        return;
    }
    if (d->store) station_manager_outbox_edit(d->store, id, dst, body.data(), body.size());
    ReplyObject r;
    r.str("type", "send_edited").num("id", id).num("bytes", static_cast<int64_t>(body.size()));
    command_send_response(d, r.text());
}

// Empties the queue for an administrator and only the caller's own part of it for anyone else. The
// first hands the whole job to the loop in one message; the second works through a copy of the
// queue here, entry by entry.
void cmd_clear_send_queue(zevrad_daemon *d, const command_request *req, arena *) {
    if (command_caller_role(req) >= ROLE_ADMINISTRATOR) {
        cmd_log("cmd_clear_send_queue", nullptr, 0);
        if (d->loop) {
            const loop_message m{
                .type = LOOP_MSG_TX_CANCEL, .payload = nullptr, .arg = 0, .time_ms = platform_time_ms()};
            event_loop_post(d->loop, &m);
        }
        command_send_success(d, "send_queue_cleared",
                             "All queued sends dropped (airing transmission, if any, is unaffected)");
        return;
    }
    // Anyone else clears their own queued sends: each fails as the whole queue's would.
    const std::string caller = command_caller_account(d, req);
    int64_t dropped = 0;
    if (d->loop) {
        // The copy may be out of date by the time an entry is reached. One that has left the queue
        // meanwhile makes the drop return something other than 1 and is skipped, so a message
        // already going out is not marked as failed or counted.
        for (const queued_send &q : queue_now(d)) {
            if (row_owner_view(req, caller, row_owner_author(d, q.id).c_str()) != ROW_OWN) continue;
            if (air_send_queue_drop(d->loop, q.id) != 1) continue;
            dropped++;
            // The row is kept as failed with the reason, and the same id, state and reason are
            // published so that connected clients see the change without asking for the queue
            // again.
            if (d->store) station_manager_outbox_set_state(d->store, q.id, OUTBOX_FAILED, "operator-canceled");
            udp_server_publish_tx_status(control_plane_server(control_plane_of(d)), q.id, "failed",
                                         "operator-canceled");
        }
    }
    // The count goes to the log only; the reply has the same text whether three messages were
    // dropped or none.
    const log_kv kv[] = {log_kv_str("account", caller.c_str()), log_kv_i64("dropped", dropped)};
    cmd_log("cmd_clear_send_queue", kv, 2);
    command_send_success(d, "send_queue_cleared",
                         "Your queued sends dropped (other operators' sends and an airing transmission, if any, "
                         "are unaffected)");
}

// Un-sends one of our messages (id 0 or less: whatever of ours is on the air). A queued one leaves
// the queue for Drafts here; anything further on is stopped by the loop's cancel handler (loop
// message 14). A daemon without that handler refuses rather than answer for a stop that would
// not happen.
void cancel_outbox_row(zevrad_daemon *d, int64_t id, bool graceful) {
    // Does no ownership check of its own, so a caller that names a message must have checked that
    // the session may stop it. Both commands that end here do so first: cmd_cancel_transmission
    // through row_owner_may_change, cmd_stop_chat_line through the store's check of the line.
    if (!d->loop) {
        command_send_error(d, kNotReady);
        return;
    }
    const log_kv kv[] = {log_kv_i64("id", id), log_kv_str("mode", graceful ? "graceful" : "hard")};
    cmd_log("cmd_cancel_transmission", kv, 2);
    // The bounds must be tested before the cast, because queue ids have 32 bits and a larger id
    // would be cut down to a different one: 4294967297 would become 1 and pull someone else's
    // message. An id of 0 or less skips the queue and goes on to the loop.
    if (id > 0 && id <= 0xffffffffLL && air_send_queue_drop(d->loop, static_cast<uint32_t>(id)) == 1) {
        // The row becomes a draft, not failed, so the text is kept for the operator. The published
        // status below has to name the same state, or clients would show something else than the
        // store holds.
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
    // Reached when the message was not waiting in the queue, or when no id was named.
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
    // The id is left out when the caller named none, since at this point it is not known which
    // message the loop will stop.
    if (id > 0) r.num("id", id);
    r.str("where", "in_flight")
        .str("note", "Stopping the message wherever it is (on the air, waiting for a relay, set aside); it moves to "
                     "Drafts");
    command_send_response(d, r.text());
}

void cmd_cancel_transmission(zevrad_daemon *d, const command_request *req, arena *a) {
    const bool graceful = command_arg_bool(req, "graceful", true);
    int64_t id = -1;  // not named: whatever of ours is on the air
    // A missing id passes and keeps the -1 from above, while a given one has to be a whole number
    // from 1 up. An explicit 0 is therefore refused and does not come to mean "whatever is on the
    // air".
    if (!command_arg_whole(req, "id", 1, 0xffffffffLL, &id)) {
        command_send_error(d, "cancel_transmission: 'id' must be the whole number of one of our messages");
        return;
    }
    if (id > 0) {
        outbox_item row{};
        // A named message has to have a row, because both its author and its state are read from
        // there. That is why a missing store gives the same answer as an unknown id.
        if (!d->store || station_manager_outbox_get(d->store, id, a, &row) != 1) {
            command_send_error(d, "That message was not found.");
            return;
        }
        if (!row_owner_may_change(d, req, "cancel_transmission", id, row.author)) return;
        // In these states there is nothing left to stop, and going on would let a finished message
        // be turned into a draft. The state can still change after this read, so cancel_outbox_row
        // does not rely on it and tries the queue and then the loop.
        if (row.state == OUTBOX_SENT || row.state == OUTBOX_FAILED || row.state == OUTBOX_EXPIRED ||
            row.state == OUTBOX_DEPOSITED || row.state == OUTBOX_TRANSFERRED) {
            char text[160];
            std::snprintf(text, sizeof text, "That message is no longer on its way (it is %s).",
                          sm_outbox_state_name(row.state));
            command_send_error(d, text);
            return;
        }
    }
    cancel_outbox_row(d, id, graceful);
}

// Stops one of our chat lines by its message row, only for the line the client showed: ours, to
// that addressee, still on its way, and sent by this session's account when the line names one.
void cmd_stop_chat_line(zevrad_daemon *d, const command_request *req, arena *) {
    // A missing id or addressee is not reported by itself: it becomes 0 or an empty string, and
    // the store's check is left to judge the line.
    const int64_t line = command_arg_int(req, "id", 0);
    const std::string *to = command_arg_string(req, "to");
    int64_t outbox_id = 0;
    // A non-null text means refusal, so starting with one makes the command refuse when there is
    // no store to check against. Only the check below can clear it to null, and it also supplies
    // the outbox id of the line.
    const char *why = "the station is not ready yet";
    if (d->store) {
        const std::string account = command_caller_account(d, req);
        why = station_manager_own_line_stop_check(d->store, line, to ? to->c_str() : "", account.c_str(),
                                                   &outbox_id, command_caller_role(req) >= ROLE_ADMINISTRATOR);
    }
    if (why) {
        // The refusal is logged with its reason and the line's id, because the outbox id may not
        // be known in this case.
        const log_kv kv[] = {log_kv_i64("line", line), log_kv_str("why", why)};
        cmd_log("cmd_stop_chat_line_refused", kv, 2);
        char text[160];
        std::snprintf(text, sizeof text, "Not stopped: %s.", why);
        command_send_error(d, text);
        return;
    }
    const log_kv kv[] = {log_kv_i64("line", line), log_kv_i64("tx_id", outbox_id)};
    cmd_log("cmd_stop_chat_line", kv, 2);
    // Stops gracefully in every case, as this command has no argument to choose otherwise, and
    // cancel_outbox_row sends the reply.
    cancel_outbox_row(d, outbox_id, true);
}

// Neither 'message' nor 'data' is marked as required, because either of them will do; cmd_send
// itself refuses a request that has neither.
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

// Shared by send_data and send_applet, which take the same arguments, so a change here alters both
// commands.
const command_param kDataParams[] = {
    {.name = "dst", .type = "string", .description = "Destination callsign", .required = true},
    {.name = "data", .type = "string", .description = "Base64-encoded data to send", .required = true},
    {.name = "encrypt",
     .type = "string",
     .description = "Only 'clear' (or absent): encrypted sends are not available"},
};

// The area members of send_geo_broadcast and send_geopoll.
#define AREA_PARAMS                                                                              \
    {.name = "lat", .type = "float", .description = "Latitude (for latlon type)"},               \
    {.name = "lon", .type = "float", .description = "Longitude (for latlon type)"},              \
    {.name = "grid", .type = "string", .description = "Grid square (for grid type)"},            \
    {.name = "radius_km", .type = "int", .description = "Radius in kilometers", .default_value = "50"}

// Which of the area members are needed depends on address_type, so none of them is marked as
// required and area_of does the checking. The values listed here have to agree with the types the
// handler accepts.
const command_param kGeoBroadcastParams[] = {
    {.name = "data", .type = "string", .description = "Message content", .required = true},
    {.name = "address_type",
     .type = "string",
     .description = "Address type: latlon, grid, or broadcast",
     .required = true,
     .values = "latlon|grid|broadcast"},
    AREA_PARAMS,
    {.name = "encrypt",
     .type = "string",
     .description = "Only 'clear' (or absent): encrypted sends are not available"},
};

// Has no "broadcast" among its values and no 'encrypt', in line with what cmd_send_geopoll reads.
const command_param kGeopollParams[] = {
    {.name = "address_type",
     .type = "string",
     .description = "Address type: latlon or grid",
     .required = true,
     .values = "latlon|grid"},
    AREA_PARAMS,
};

const command_param kPositionParams[] = {
    {.name = "lat", .type = "float", .description = "Latitude in degrees", .required = true},
    {.name = "lon", .type = "float", .description = "Longitude in degrees", .required = true},
    {.name = "course_deg", .type = "int", .description = "Course over ground 0-359 (omit if stationary)"},
    {.name = "speed_kph", .type = "int", .description = "Ground speed km/h 0-254 (omit if stationary)"},
    {.name = "symbol",
     .type = "string",
     .description = "Single-character display glyph (default '*')",
     .default_value = "*"},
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

// The id is optional on purpose: leaving it out selects whatever is on the air. The default for
// 'graceful' is the same true that the handler falls back to, and the two should be changed
// together.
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

// Works on real arrays only. Given a pointer, it would divide the pointer's size by that of one
// element and give a wrong count without an error.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Binds each command name to its handler, arguments and required role. An entry without a role or
// an argument list gets the descriptor's defaults. The order matters, since commands are
// registered from top to bottom and the mail commands are slotted in after send_applet. The count
// must belong to the same array as .params, which COUNT on that array ensures.
const command_descriptor kRadioCommands[] = {
    {.name = "beacon_now",
     .help = "Operator confirms this is the Zevra channel (frequency & modulation correct): skip the "
             "cold-start listen window and send one PRESENCE as soon as the air allows",
     .category = "radio",
     .handler = cmd_beacon_now,
     .role = ROLE_OPERATOR},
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
     .handler = cmd_send_announce},
    {.name = "send_emergency",
     .help = "Arm the repeating SOS beacon on the NB8FSK channel (all fields optional; repeats until cancel_emergency "
             "or an Authoritative ACK)",
     .category = "transmission",
     .handler = cmd_send_emergency,
     .params = CMD_SEND_EMERGENCY_PARAMS,
     .param_count = CMD_SEND_EMERGENCY_PARAM_COUNT,
     .emergency_ok = true},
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
     .handler = cmd_send_geo_broadcast,
     .params = kGeoBroadcastParams,
     .param_count = COUNT(kGeoBroadcastParams)},
    {.name = "send_geopoll",
     .help =
         "Poll a geographic area (GEO/GEOPOLL frame). Stations inside the circle answer with their presence.",
     .category = "transmission",
     .handler = cmd_send_geopoll,
     .params = kGeopollParams,
     .param_count = COUNT(kGeopollParams)},
    {.name = "send_position_report",
     .help = "Air one APRS/POS position beacon (precise lat/lon track point; receivers accumulate our "
             "trail). Fire-and-forget on the announce band.",
     .category = "transmission",
     .handler = cmd_send_position_report,
     .params = kPositionParams,
     .param_count = COUNT(kPositionParams)},
    {.name = "set_aprs_beacon",
     .help = "Enable/disable the periodic APRS/POS position auto-beacon (daemon-side tracker; persists across "
             "restart; first beacon one full interval after enable)",
     .category = "config",
     .handler = cmd_set_aprs_beacon,
     .params = CMD_APRS_BEACON_PARAMS,
     .param_count = CMD_APRS_BEACON_PARAM_COUNT},
    {.name = "set_gps",
     .help = "Enable/disable GPS position ingest from gpsd: streams TPV fixes into the own-station row (feeds the "
             "APRS auto-beacon and the map; persists across restart)",
     .category = "config",
     .handler = cmd_set_gps,
     .params = CMD_GPS_PARAMS,
     .param_count = CMD_GPS_PARAM_COUNT},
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

// Opens the checks of this file to other command files, so that their senders refuse the same
// callsigns and encryption requests with the same texts. False means that the error has already
// been sent.
bool cmd_radio_sender_checks(zevrad_daemon *d, const command_request *req, const char *command) {
    return sender_checks(d, req, command);
}

// Builds the text for a message that has already been queued. While transmitting is inhibited it
// says that the message is held, so that the operator does not expect it on the air; "Message"
// otherwise gives "Message queued for transmission".
std::string cmd_radio_queued_text(zevrad_daemon *d, const char *what) {
    if (event_loop_tx_inhibited(d->loop))
        return std::string(what) + " " + EL_SEND_HELD_INHIBIT;
    return std::string(what) + " queued for transmission";
}

int cmd_radio_register(command_registry *r) {
    int rc = -1;
    // The loop variable has to be a reference: the registry is given the address of the
    // descriptor, which must be that of the static table entry and not of a copy that ends with
    // each round.
    for (const auto &desc : kRadioCommands) {
        rc = command_registry_add(r, &desc);
        // The mail commands follow the senders of chat lines, data and applet messages.
        if (std::strcmp(desc.name, "send_applet") == 0) rc = cmd_mail_register(r);
    }
    return rc;
}
