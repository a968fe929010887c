/*
 * Answers the control commands that list possible relay stations, ask for a relay and show the
 * relay state. A handler reads its arguments, takes rows from the station database or flags from
 * the event loop, and sends one JSON reply or one error. Of these handlers only cmd_request_relay
 * hands work to the loop; the others read the store and return without a reply of their own when
 * command_store gives null. The command table ties names to handlers, and cmd_relay_register
 * passes its entries to the registry.
 */
#include "daemon/core/cmd_relay.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_status.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr const char *kNotQueued = "The station could not queue that. Try again.";
// Sizes the row buffer and is also the limit passed to the list call, so the two cannot drift
// apart.
constexpr int kCandidatesMax = 64;
// Must stay at least kRecentRows, or get_relays could not fill its recent list.
constexpr int kOverviewRows = 64;
constexpr int kRecentRows = 10;
constexpr int kListRows = 256;
// With 3 held a fourth is taken; with 4 held the test 4 > 3 refuses. The refusal texts say "four",
// so change them together with this number.
constexpr int kHeldMax = 3;  // requests the loop may already hold when one more is taken

// Lists stations heard since a cutoff at or above a signal level. The fallback values -9.0 and 600
// are repeated as text in kCandidateParams, which is what clients are told, so change both places.
void cmd_get_relay_candidates(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const double min_snr = command_arg_float(req, "min_snr", -9.0);
    const int64_t within = command_arg_int(req, "within_seconds", 600);
    // The age is checked before it is subtracted: a hostile value near the int64 limits must not
    // wrap. A negative age asks for nothing older than now; one beyond now reaches the epoch.
    const int64_t now_s = int64_t(platform_wall_ms() / 1000);
    // With now at 1700000000, 600 gives 1699999400, 0 or -5 gives now itself, and 1700000000 or
    // more gives 0.
    const int64_t since = within <= 0 ? now_s : within >= now_s ? 0 : now_s - within;
    // The braces initialise the whole filter, so fields not set below never hold leftover stack
    // values.
    heard_filter f{};
    f.min_snr_on = true;
    f.min_snr_db = min_snr;
    f.any_group = true;
    std::vector<station_record> rows(kCandidatesMax);
    const int n = station_manager_heard_here_list(sm, since, &f, rows.data(), kCandidatesMax);
    ReplyObject r;
    // The threshold and age used are echoed, so a client that left them out sees the defaults. The
    // age is echoed as asked, even when the cutoff was clamped.
    r.str("type", "relay_candidates")
        .num("count", n)
        .real("min_snr_db", min_snr, 2)
        .num("within_seconds", within)
        .objects("candidates", rows.data(), n, [](ReplyObject &o, const station_record &s) {
            o.str("callsign", s.callsign)
                .str("grid", s.grid)
                .real("last_snr_db", s.snr_last, 1)
                .num("last_heard", s.last_heard);
        });
    command_send_response(d, r.text());
}

// Posts the request to the loop and answers; a held one carries its note.
void post_relay_request(zevrad_daemon *d, const std::string &target, uint16_t crc16, const char *held_note) {
    // Any nonzero result means the loop did not take the request, and the client gets the error in
    // place of a relay_requested reply.
    if (event_loop_request_relay(d->loop, target.c_str(), crc16) != 0) {
        command_send_error(d, kNotQueued);
        return;
    }
    ReplyObject r;
    r.str("type", "relay_requested")
        .str("target", target.c_str())
        .num("crc16", crc16)
        .flag("held", held_note != nullptr);
    if (held_note) r.str("note", held_note);
    command_send_response(d, r.text());
}

// Checks run from the loop, through the arguments, to the station state. The loop comes first
// because the state questions and the post all need it.
void cmd_request_relay(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) {
        command_send_error(d, "The station is not ready yet. Try again in a moment.");
        return;
    }
    const std::string *target = command_arg_string(req, "target");
    if (!target || target->empty()) {
        command_send_error(d, "request_relay: 'target' (destination callsign) required");
        return;
    }
    // The default of -1 lies outside the accepted range, so a missing crc16 gets the same refusal
    // as a bad one. Zero is refused too. The range also makes the later cast to uint16_t lossless.
    const int64_t crc16 = command_arg_int(req, "crc16", -1);
    if (crc16 < 1 || crc16 > 65535) {
        command_send_error(d, "request_relay: 'crc16' (1..65535, the stored message id) required");
        return;
    }
    // In listen-only mode neither branch below is taken, so the request is posted with no note and
    // without the limit on held requests.
    const bool listen_only = event_loop_listen_only(d->loop);
    const char *refusal = nullptr;
    const char *note = nullptr;
    // The missing sound device is tested first, so when transmit is inhibited as well the client
    // reads about the device. Each branch sets both texts: refusal for a full queue, note for a
    // request that is accepted but must wait.
    if (event_loop_audio_gone(d->loop) && !listen_only) {
        refusal =
            "No sound device is open and four relay requests are already waiting for it to come back. Plug "
            "it back "
            "in or choose one in Settings: Sound devices, or ask again later.";
        note = "held: no sound device is open; the relay request goes when the sound device is back";
    } else if (event_loop_tx_inhibited(d->loop) && !listen_only) {
        refusal =
            "Transmit is inhibited and four relay requests are already waiting for it to be lifted. Lift "
            "Inhibit, "
            "or ask again later.";
        note = "held: transmit is inhibited; the relay request goes when Inhibit is lifted";
    }
    // A null refusal means nothing blocks transmission, and then the held count is not even asked
    // for.
    if (refusal && air_relay_requests_held(d->loop) > kHeldMax) {
        command_send_error(d, refusal);
        return;
    }
    post_relay_request(d, *target, static_cast<uint16_t>(crc16), note);
}

// The role comes from a stored row, so a value outside the three known roles still gets a name.
const char *role_name(int32_t role) {
    switch (role) {
        case RELAY_DEFERRED:
            return "deferred";
        case RELAY_HELD:
            return "held";
        case RELAY_SEEKING:
            return "seeking";
        default:
            return "unknown";
    }
}

// A seeking row has two stages told apart by its peer: an empty peer_cs means no relay is named
// yet, a filled one means the wait is for the addressee.
const char *waiting_text(const relay_pending_row &row) {
    switch (row.role) {
        case RELAY_DEFERRED:
            return "waiting for the relay's result";
        case RELAY_HELD:
            return "owes the requester a result";
        case RELAY_SEEKING:
            return row.peer_cs[0] ? "waiting to hear the addressee" : "seeking a relay";
        default:
            return "";
    }
}

// A relay queue row as clients read it.
void pending_object(ReplyObject &o, const relay_pending_row &row) {
    o.num("id", row.id)
        .num("role", row.role)
        .str("role_name", role_name(row.role))
        .str("waiting", waiting_text(row))
        .num("crc16", row.crc16)
        .str("peer", row.peer_cs);
    // Left out when empty, so clients must not expect dest in every row.
    if (row.dest_cs[0]) o.str("dest", row.dest_cs);
    // The remaining members depend on the role: tx_id appears only on deferred rows, status and
    // status_name only on held ones. A status of 2 is sent as the number 2 with the name
    // "unknown".
    if (row.role == RELAY_DEFERRED) o.num("tx_id", row.tx_id);
    if (row.role == RELAY_HELD)
        o.num("status", row.status)
            .str("status_name", row.status == 0   ? "delivered"
                                : row.status == 1 ? "failed"
                                                  : "unknown");
    o.num("deadline_ms", row.deadline_ms);
}

// Passed to answer_rows as its write function, so its parameters must keep matching that
// function's signature.
void route_object(ReplyObject &o, const relay_route_record &route) {
    o.str("dest", route.dest_cs)
        .str("via", route.via_cs)
        .num("uses", static_cast<int64_t>(route.uses))
        .num("first_used_ms", static_cast<int64_t>(route.first_used_ms))
        .num("last_used_ms", static_cast<int64_t>(route.last_used_ms));
}

// Combines counts, counters and a short list in one reply. A list call that fails with a negative
// result counts as zero rows here, so the counters are still answered; answer_rows reports such a
// failure as an error.
void cmd_get_relays(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::vector<relay_pending_row> rows(kOverviewRows);
    const int pending = std::max(0, station_manager_list_relay_pending(sm, rows.data(), kOverviewRows));
    // These rows are read only for their number; the route contents are left to get_relay_routes.
    std::vector<relay_route_record> routes(kOverviewRows);
    const int route_count = std::max(0, station_manager_list_relay_routes(sm, routes.data(), kOverviewRows));
    // Built as an object of its own first, because raw below nests its finished text under
    // "counters".
    ReplyObject counters;
    counters.num("requests_received", station_manager_counter_get(sm, "relay_requests_received"))
        .num("volunteers_sent", station_manager_counter_get(sm, "relay_volunteers_sent"))
        .num("accepts_received", station_manager_counter_get(sm, "relay_accepts_received"))
        .num("frames_relayed", station_manager_counter_get(sm, "relay_frames_relayed"));
    ReplyObject r;
    // With 25 pending rows the reply says pending_count 25 and shows the first 10; with 4 it shows
    // all 4. The order is the one the database call returns.
    r.str("type", "relays")
        .num("pending_count", pending)
        .num("route_count", route_count)
        .raw("counters", counters.text())
        .objects("recent", rows.data(), std::min(pending, kRecentRows), pending_object);
    command_send_response(d, r.text());
}

// get_relay_routes and get_relay_pending: up to 256 rows read by list, each written by write.
template <typename Row>
void answer_rows(zevrad_daemon *d, const char *type, const char *member,
                 int (*list)(station_manager *, Row *, int), void (*write)(ReplyObject &, const Row &)) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::vector<Row> rows(kListRows);
    const int n = list(sm, rows.data(), kListRows);
    // Only a negative result is a failure. Zero rows go on to a normal reply with count 0 and an
    // empty list.
    if (n < 0) {
        command_send_error(d, COMMAND_DB_UNREADABLE);
        return;
    }
    ReplyObject r;
    r.str("type", type).num("count", n).objects(member, rows.data(), n, write);
    command_send_response(d, r.text());
}

void cmd_get_relay_routes(zevrad_daemon *d, const command_request *, arena *) {
    answer_rows<relay_route_record>(d, "relay_routes", "routes", station_manager_list_relay_routes,
                                    route_object);
}

void cmd_get_relay_pending(zevrad_daemon *d, const command_request *, arena *) {
    answer_rows<relay_pending_row>(d, "relay_pending", "pending", station_manager_list_relay_pending,
                                   pending_object);
}

// Works on real arrays only. Given a pointer it would still compile and yield a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kCandidateParams[] = {
    {.name = "min_snr",
     .type = "float",
     .description = "Minimum last_snr_db (default -9 = announce floor @3k)",
     .default_value = "-9.0"},
    {.name = "within_seconds",
     .type = "int",
     .description = "Maximum age in seconds for last_heard",
     .default_value = "600"},
};

// The handler also checks both arguments itself, so its refusals do not depend on these required
// flags.
const command_param kRequestParams[] = {
    {.name = "target",
     .type = "string",
     .description = "Destination callsign the message should reach",
     .required = true},
    {.name = "crc16",
     .type = "int",
     .description = "Message-integrity CRC16 of the stored message to relay (1..65535)",
     .required = true},
};

// Entries without .params, such as get_relays, take no arguments, and their handlers ignore the
// request.
const command_descriptor kRelayCommands[] = {
    {.name = "get_relay_candidates",
     .help = "Stations heard recently with usable link, scored by last_snr; the set an operator could ask to "
             "relay "
             "a message to a hard-to-reach addressee",
     .category = "query",
     .handler = cmd_get_relay_candidates,
     .params = kCandidateParams,
     .param_count = COUNT(kCandidateParams)},
    {.name = "request_relay",
     .help =
         "Ask the net to relay a stored message: broadcast a RELAY/REQUEST for {target, crc16} and run the "
         "relay search (OFFER -> SELECT -> re-originate -> RESULT). Acts from MAC IDLE; watch the "
         "notifications stream + get_relay_pending for progress.",
     .category = "radio",
     .handler = cmd_request_relay,
     .params = kRequestParams,
     .param_count = COUNT(kRequestParams)},
    {.name = "get_relays",
     .help =
         "Relay subsystem overview: pending_count, route_count, handshake counters (requests_received / "
         "volunteers_sent / accepts_received / frames_relayed), and recent[] (the freshest reconcile-queue "
         "rows). Drill down with get_relay_routes (topology) and get_relay_pending (queue).",
     .category = "query",
     .handler = cmd_get_relays},
    {.name = "get_relay_routes",
     .help =
         "Learned relay topology: rows of {dest, via, uses, first_used_ms, last_used_ms} recorded when this "
         "station delivered a relayed message (dest reachable via relay), most-recently-used first.",
     .category = "query",
     .handler = cmd_get_relay_routes},
    {.name = "get_relay_pending",
     .help = "Durable encounter-bound reconcile queue: role=deferred (our origination handed to a relay, "
             "awaiting "
             "a RESULT) and role=held (a RESULT we owe an originator we can't yet hear). Non-consuming peek; "
             "newest "
             "first.",
     .category = "query",
     .handler = cmd_get_relay_pending},
};

}  // namespace

// Passes the address of each table entry, which stays valid because the table has static storage.
// A failed add does not stop the loop, so later commands are still offered to the registry.
int cmd_relay_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kRelayCommands) rc = command_registry_add(r, &desc);
    return rc;
}
