/*
 * Lets the operators of one station mark mails they are answering and chat among themselves.
 * Claims go into the shared seat state under the caller's client id. A chat line is checked,
 * stamped with sender, origin and time, added to the scrollback here, and only then passed to the
 * cluster. Reads return the claims or the latest lines as JSON. The command table at the end is
 * handed to the registry by cmd_seats_register.
 */
#include "daemon/core/cmd_seats.h"

#include "daemon/cluster/cluster.h"

#include <cstdio>
#include <string>

#include "common/platform.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/seats.h"

namespace {

// The caller's client id (the dispatcher has checked the session), 0 when absent.
uint32_t caller_id(const command_request *req) {
    // The upper bound is tested before the cast because 4294967297 would otherwise shrink to 1 and
    // pass for another client's id. Values out of range become 0, which counts as no client.
    const int64_t cid = req->client_id;
    return (cid > 0 && cid <= 0xffffffffLL) ? static_cast<uint32_t>(cid) : 0;
}

// Sets or releases a claim. Leaving out active means a claim, since it defaults to true; false
// releases. A missing mail_id reads as 0 and is refused with the same error as a missing client or
// seat state.
void cmd_claim_compose(zevrad_daemon *d, const command_request *req, arena *) {
    const int64_t mail_id = command_arg_int(req, "mail_id", 0);
    const uint32_t id = caller_id(req);
    const bool active = command_arg_bool(req, "active", true);
    seat_state *st = zevrad_seats(d);
    if (!st || mail_id <= 0 || id == 0) {
        command_send_error(d, "claim_compose: mail_id and client_id required");
        return;
    }
    udp_server *s = control_plane_server(control_plane_of(d));
    if (seat_state_claim(st, s, mail_id, id, active, platform_wall_ms()) < 0) {
        command_send_error(d, "Too many mails are being composed at once.");
        return;
    }
    ReplyObject r;
    r.str("type", "claim_ok").num("mail_id", mail_id).flag("active", active);
    command_send_response(d, r.text());
}

void cmd_get_compose_claims(zevrad_daemon *d, const command_request *, arena *a) {
    ReplyObject r;
    // The claims arrive as finished JSON, so raw inserts them as they are; str would turn them
    // into one quoted string.
    r.str("type", "compose_claims").raw("claims", seat_claims_json(d, a));
    command_send_response(d, r.text());
}

// Nothing is stored or sent until the text and the seat state have been checked, and the cluster
// hears of a line only after the local scrollback has taken it.
void cmd_send_station_chat(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *sent = command_arg_string(req, "text");
    if (!sent || sent->empty()) {
        command_send_error(d, "send_station_chat: missing/empty 'text'");
        return;
    }
    const std::string &text = *sent;
    // Counts bytes, not characters: a text of two-byte UTF-8 letters reaches the limit of 256
    // after 128 of them.
    if (text.size() > SEAT_CHAT_TEXT_MAX) {
        command_send_error(d, "That message is too long (256 bytes at most).");
        return;
    }
    seat_state *st = zevrad_seats(d);
    if (!st) {
        command_send_error(d, "The station is not ready yet. Try again in a moment.");
        return;
    }
    const uint32_t id = caller_id(req);
    seat_chat_line line;
    line.client_id = id;
    // A seat without an operator name still gets a label: client 7 becomes "op-7".
    if (!seat_operator_name(d, id, line.from))
        std::snprintf(line.from, sizeof line.from, "op-%d", static_cast<int>(id));
    // Must run before the next line, which looks at the filled buffer. With no member id the
    // sequence number stays 0 and none is drawn from the seat state.
    cluster_our_member_id(d, line.origin_member, sizeof line.origin_member);
    line.origin_seq = line.origin_member[0] ? seat_state_chat_next_seq(st) : 0;
    line.ms = platform_wall_ms();
    // The "%s" format keeps percent signs in the operator's text from being read as format codes.
    // A text that starts with a NUL byte passes the first empty check but becomes an empty line
    // here.
    std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
    // A text with a NUL byte in it would be cut here; what is held is what was checked.
    if (!seat_chat_append(d, id, line.from, line.text, line.ms, line.origin_member, line.origin_seq, true)) {
        command_send_error(d, "send_station_chat: missing/empty 'text'");
        return;
    }
    // Sends the fields of the held line rather than the raw argument, so other members receive the
    // same text, time and origin that this daemon keeps.
    cluster_chat_fanout(d, line.from, line.text, line.ms, line.origin_member, uint32_t(line.origin_seq));
    command_send_success(d, "station_chat_sent", "line delivered to all seats");
}

void cmd_get_station_chat(zevrad_daemon *d, const command_request *req, arena *) {
    int64_t limit = command_arg_int(req, "limit", SEAT_CHAT_LINES);
    // Limits of 0, -5 or 500 all become SEAT_CHAT_LINES, while 20 stays 20. This also keeps the
    // request within the fixed array below and makes the cast to int lossless.
    if (limit <= 0 || limit > SEAT_CHAT_LINES) limit = SEAT_CHAT_LINES;
    seat_chat_line lines[SEAT_CHAT_LINES];
    const int n = seat_chat_recent(d, lines, static_cast<int>(limit));
    // Each line is rendered to its own object text and added to the array, which is then nested
    // whole under "rows".
    ReplyArray rows;
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        o.str("from", lines[i].from)
            .num("client_id", lines[i].client_id)
            .str("text", lines[i].text)
            .num("ms", lines[i].ms);
        rows.element(o.text());
    }
    ReplyObject r;
    r.str("type", "station_chat").num("count", n).raw("rows", rows.text());
    command_send_response(d, r.text());
}

const command_param kClaimParams[] = {
    {.name = "mail_id",
     .type = "int",
     .description = "The mail row being replied to / worked",
     .required = true},
    {.name = "active",
     .type = "bool",
     .description = "true = I am composing a reply to this mail; false = released (sent, canceled)",
     .default_value = "true"},
};

// The 256 here and in the handler's error text are written out by hand; change them along with
// SEAT_CHAT_TEXT_MAX.
const command_param kChatParams[] = {
    {.name = "text",
     .type = "string",
     .description = "Chat line, <=256 bytes. Station-local only -- never transmitted on the air",
     .required = true},
};

// The limit of 100 is likewise plain text here, while the handler uses SEAT_CHAT_LINES.
const command_param kChatHistoryParams[] = {
    {.name = "limit",
     .type = "int",
     .description =
         "How many of the most recent lines to return (default 100, at most 100; 0 or less means 100)",
     .default_value = "100"},
};

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Must keep static storage, because registration hands out pointers to these entries rather than
// to local copies.
const command_descriptor kSeatCommands[] = {
    {.name = "claim_compose",
     .help = "Multi-operator stations: mark a mail as being replied to by this seat so other operators see "
             "it and don't double-answer. Claims clear on release, logout, or session timeout. Publishes "
             "full state on the 'seats' stream",
     .category = "session",
     .handler = cmd_claim_compose,
     .params = kClaimParams,
     .param_count = COUNT(kClaimParams)},
    {.name = "get_compose_claims",
     .help = "Current compose claims (which seat is replying to which mail). Same shape as the 'seats' "
             "stream's compose_claims event",
     .category = "session",
     .handler = cmd_get_compose_claims},
    {.name = "send_station_chat",
     .help = "Station-local operator chat: deliver a line to every seat on every daemon in this station's "
             "cluster (RF never involved). For coordinating operator positions",
     .category = "session",
     .handler = cmd_send_station_chat,
     .params = kChatParams,
     .param_count = COUNT(kChatParams)},
    {.name = "get_station_chat",
     .help = "Seat chat scrollback held in memory by this daemon: the most recent lines (100 at most) sent "
             "with send_station_chat by the seats of this station, including those a cluster member passed "
             "on, oldest first. Lost when the daemon restarts. Each row: from, client_id, text, ms. Reply: "
             "{type:\"station_chat\", count, rows}",
     .category = "session",
     .handler = cmd_get_station_chat,
     .params = kChatHistoryParams,
     .param_count = COUNT(kChatHistoryParams)},
};

}  // namespace

// Goes through the whole table even if one add fails, and the starting value of -1 would be
// returned only for an empty table or when the last add returns it.
int cmd_seats_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kSeatCommands) rc = command_registry_add(r, &desc);
    return rc;
}
