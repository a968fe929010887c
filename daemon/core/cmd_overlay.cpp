/*
 * Shares tactical map objects by radio, takes them in from mail attachments and lists the stored
 * ones. Sending turns request JSON into overlay_object records, encodes them as one payload,
 * queues it and then stores the same records locally. Importing goes the other way, from
 * attachment bytes to records to the database, and publishes an event for the records that were
 * applied. Both paths use the same database calls, and events and lists are rendered by one
 * function, so clients see one shape. An object belongs to an origin callsign, the station's own
 * or the mail's sender.
 */
#include "daemon/core/cmd_overlay.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_json.h"
#include "daemon/core/cmd_ui.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_overlay.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/overlays.h"

namespace {

// Capacity of the encoding buffer for one whole batch; the encoder is given this size as its
// limit.
constexpr size_t kPayloadMax = 24576;
constexpr size_t kMembersMax = 1408;  // one stored object's members, as events and lists carry them
// Most rows one list_overlay answer can carry; the command has no paging argument.
constexpr int kListMax = 128;
// The stored type number an attachment must have to be imported; the refusal calls it
// zevra/overlay.
constexpr uint32_t kOverlayMime = 10;

// ---- one request object into a record ----

// Extra vertices from "pts", [[lat, lon], ...]: pairs of two numbers, at most the codec's limit;
// anything else ends the list.
void read_vertices(const cmd_json_object &o, overlay_object *rec) {
    const json_value pts = o.get("pts");
    json_walk w;
    if (pts.kind != JSON_KIND_ARRAY || !json_array_open(&w, pts)) return;
    json_value pair;
    // The count is tested first, so a full record stops before another element is read. Vertices
    // read before a bad element are kept: [[1,2],[3,4,5],[6,7]] leaves only the point 1,2.
    while (rec->npts < OVERLAY_MAX_PTS && json_array_next(&w, &pair) && pair.kind == JSON_KIND_ARRAY) {
        json_walk p;
        json_value lat, lon, extra;
        double y = 0, x = 0;
        // The third json_array_next has to fail, which is how a pair with more than two numbers is
        // turned away. The kinds are checked before the values are converted.
        if (!json_array_open(&p, pair) || !json_array_next(&p, &lat) || !json_array_next(&p, &lon) ||
            json_array_next(&p, &extra) || lat.kind != JSON_KIND_NUMBER || lon.kind != JSON_KIND_NUMBER ||
            !json_value_double(lat, &y) || !json_value_double(lon, &x))
            return;
        rec->pts[rec->npts++] = overlay_point{y, x};
    }
}

// Builds a record without ever refusing one: values out of range are replaced or masked and texts
// are cut to their limits. What still cannot be sent is left for overlay_encode to reject.
overlay_object record_of(const json_value &element) {
    const cmd_json_object o(element);
    overlay_object rec{};
    rec.obj_id = static_cast<uint32_t>(o.whole("obj_id"));
    const int64_t shape = o.whole("shape");
    // The range is tested on the 64-bit value before narrowing. Otherwise 256 would shrink to 0
    // and pass as a valid shape by accident; now any unknown shape becomes a point on purpose.
    rec.shape = static_cast<uint8_t>(
        shape >= OVERLAY_POINT && shape <= OVERLAY_VECTOR ? shape : int64_t{OVERLAY_POINT});
    rec.lat = o.real("lat");
    rec.lon = o.real("lon");
    // Texts are cut at a UTF-8 character boundary, so a long label does not end in half a
    // character.
    text_copy(rec.label, sizeof rec.label, o.text("label").c_str(), OVERLAY_LABEL_MAX, TEXT_CUT_UTF8);
    text_copy(rec.comment, sizeof rec.comment, o.text("comment").c_str(), OVERLAY_COMMENT_MAX, TEXT_CUT_UTF8);
    text_copy(rec.group, sizeof rec.group, o.text("group").c_str(), OVERLAY_GROUP_MAX, TEXT_CUT_UTF8);
    const std::string symbol = o.text("symbol");
    // Only printable ASCII is taken. The first byte of a multi-byte character falls outside 32 to
    // 126 whether char is signed or not, so such a symbol becomes '*'.
    rec.symbol = !symbol.empty() && symbol[0] >= 32 && symbol[0] <= 126 ? symbol[0] : '*';
    // Keeps the low three bits, so the result is 0 to 7: a color of 9 becomes 1. Rings are masked
    // to 0 to 3 in the same way.
    rec.color = static_cast<uint8_t>(o.whole("color") & 0x07);
    rec.radius_m = o.real("radius_m");
    rec.brg = o.real("brg");
    rec.rng = o.real("rng");
    rec.fill = o.whole("fill") != 0;
    rec.motion = o.whole("motion") != 0;
    rec.crs = static_cast<int32_t>(o.whole("crs"));
    rec.spd = static_cast<int32_t>(o.whole("spd"));
    rec.rings = static_cast<uint8_t>(o.whole("rings") & 0x03);
    rec.tombstone = o.whole("tombstone") != 0;
    // A tombstone only removes an object, so its outline is not read and takes no room in the
    // batch.
    if (!rec.tombstone) read_vertices(o, &rec);
    return rec;
}

// The request's "objects": object elements in order, at most one batch; the walk stops at the
// first element that is not an object.
std::vector<overlay_object> records_of(const command_request *req) {
    std::vector<overlay_object> out;
    const json_value list = command_request_member(req, "objects");
    json_walk w;
    if (list.kind != JSON_KIND_ARRAY || !json_array_open(&w, list)) return out;
    json_value e;
    while (json_array_next(&w, &e) && e.kind == JSON_KIND_OBJECT)
        if (out.size() < OVERLAY_MAX_OBJECTS) out.push_back(record_of(e));
    // An absent, malformed or empty list, or one that starts with something other than an object,
    // comes back empty, and cmd_send_overlay refuses that.
    return out;
}

// The stored object's members as one JSON object; empty when they do not fit.
std::string object_json(const overlay_record &rec, bool tombstone, const char *prefix) {
    char fields[kMembersMax];
    // A negative result means the members did not fit; returning an empty string lets callers
    // leave the object out instead of passing on broken JSON.
    if (station_manager_overlay_json_fields(&rec, tombstone, fields, sizeof fields) < 0) return "";
    // The prefix is joined on without a separator, so a non-empty one must end with its own comma.
    return std::string("{") + prefix + fields + "}";
}

// Checks the sender, the destination and the records before anything is queued, then stores the
// batch only after the queue accepted it. The local map therefore never shows objects from a batch
// that was refused.
void cmd_send_overlay(zevrad_daemon *d, const command_request *req, arena *) {
    const char *cs = d->config.callsign;
    // The station's callsign is half of each object's identity, so a placeholder would put objects
    // on other maps under a name that is not its own.
    if (!callsign_is_valid(cs) || callsign_is_placeholder(cs)) {
        command_send_error(
            d, cmd_format("Cannot transmit: station callsign '%s' is not a valid amateur callsign. Set "
                          "one (Settings, or the set_callsign command) before sharing overlay objects.",
                          cs)
                   .c_str());
        return;
    }
    const std::string *given = command_arg_string(req, "dst");
    // A missing and an empty 'dst' both mean everyone who hears.
    const std::string dst = given && !given->empty() ? *given : CALLSIGN_BROADCAST;
    if (!callsign_addressee_ok(dst.c_str())) {
        command_send_error(d,
                           cmd_format("send_overlay: '%.40s' is not a callsign. To send to every station use "
                                      "0CQCQCQ (with the leading zero) or leave dst out.",
                                      dst.c_str())
                               .c_str());
        return;
    }
    const std::vector<overlay_object> records = records_of(req);
    if (records.empty()) {
        command_send_error(
            d, "send_overlay: 'objects' must be a non-empty array of overlay records (max 64 per batch)");
        return;
    }
    std::vector<uint8_t> payload(kPayloadMax);
    const int len =
        overlay_encode(records.data(), static_cast<int>(records.size()), payload.data(), payload.size());
    // Zero is refused along with negative results, because an empty payload has nothing to send.
    if (len <= 0) {
        command_send_error(d, "send_overlay: encode failed (malformed record fields)");
        return;
    }
    // Stays at -1 unless the send call fills it in, and the answer then leaves out 'tx_id' instead
    // of showing a false row number.
    int64_t tx_id = -1;
    if (zevrad_send_data_tx(d, dst.c_str(), payload.data(), size_t(len), PAYLOAD_KIND_OVERLAY, &tx_id) != 0) {
        command_send_error(d, "The station could not queue that. Try again.");
        return;
    }
    // Our own batch joins the picture for reconnecting clients; a record that cannot be stored
    // does not undo the send.
    if (d->store) {
        // One time is taken for the whole batch, so its records do not differ in age among
        // themselves.
        const int64_t now = platform_wall_ms();
        for (const overlay_object &obj : records) {
            overlay_record rec;
            station_manager_overlay_from_record(&obj, cs, nullptr, now, &rec);
            station_manager_overlay_apply(d->store, &rec, obj.tombstone != 0, now);
        }
    }
    ReplyObject r;
    // The count is of records taken from the request, not of elements sent: a list of 70 valid
    // objects with a limit of 64 is reported as 64. Bytes is the encoded length.
    r.str("type", "overlay_sent")
        .num("count", static_cast<int64_t>(records.size()))
        .num("bytes", len)
        .str("dst", dst.c_str());
    if (tx_id > 0) r.num("tx_id", tx_id);
    command_send_response(d, r.text());
}

// Finds the mail, then the attachment, checks its type, decodes it and applies the records one by
// one. Decoding finishes before the first write, so an attachment that is not a valid batch
// changes nothing.
void cmd_import_mail_overlay(zevrad_daemon *d, const command_request *req, arena *a) {
    // Both defaults are -1, which fails the test below, so a missing argument is refused like a
    // bad one. The upper bound on idx guards the later narrowing to 32 bits.
    const int64_t mail_id = command_arg_int(req, "mail_id", -1);
    const int64_t idx = command_arg_int(req, "idx", -1);
    if (mail_id <= 0 || idx < 0 || idx > INT32_MAX) {
        command_send_error(
            d, "import_mail_overlay: 'mail_id' (positive int) and 'idx' (non-negative int) are required");
        return;
    }
    station_manager *sm = command_store(d);
    if (!sm) return;
    mail_record mail{};
    const int found = station_manager_mail_get(sm, mail_id, a, &mail);
    if (found <= 0) {
        command_send_error(d, found < 0 ? COMMAND_DB_UNREADABLE : "import_mail_overlay: no such mail");
        return;
    }
    // Objects need an origin, so mail without a sender is filed under "UNKNOWN". All such mail
    // shares that name, and equal object ids from it refer to the same object.
    const std::string origin = mail.sender_cs && mail.sender_cs[0] ? mail.sender_cs : "UNKNOWN";
    const char *name = nullptr;
    int32_t mime = 0, len = 0;
    const uint8_t *data = nullptr;
    const int got =
        station_manager_mail_get_attachment(sm, mail_id, int32_t(idx), a, &name, &mime, &data, &len);
    if (got <= 0) {
        command_send_error(d, got < 0 ? COMMAND_DB_UNREADABLE : "import_mail_overlay: no such attachment");
        return;
    }
    // The type is checked before decoding, so the client learns that it picked the wrong
    // attachment, not that the batch is damaged.
    if (static_cast<uint32_t>(mime) != kOverlayMime) {
        command_send_error(d, cmd_format("import_mail_overlay: attachment %d is %s, not zevra/overlay",
                                         int(idx), payload_mail_mime_name(static_cast<uint32_t>(mime)))
                                  .c_str());
        return;
    }
    // Sized to the same limit that is passed to the decoder, so a full batch fits.
    std::vector<overlay_object> objects(OVERLAY_MAX_OBJECTS);
    // An attachment without data counts as invalid. A valid batch of zero records is not an error
    // and is answered with a count of 0.
    const int n = data ? overlay_decode(data, size_t(len), objects.data(), OVERLAY_MAX_OBJECTS) : -1;
    if (n < 0) {
        command_send_error(d, "import_mail_overlay: attachment is not a valid overlay batch");
        return;
    }
    const int64_t now = platform_wall_ms();
    udp_server *server = control_plane_server(control_plane_of(d));
    int tombstones = 0, older = 0;
    for (int i = 0; i < n; i++) {
        const bool deletion = objects[size_t(i)].tombstone != 0;
        overlay_record rec;
        station_manager_overlay_from_record(&objects[size_t(i)], origin.c_str(), nullptr, now, &rec);
        // Judged by when the mail arrived, not by when it is imported.
        rec.placed_ms = mail.received_ms > 0 ? mail.received_ms : now;
        // A return of 0 means the station already keeps something newer for this object. Such a
        // record is only counted: no event goes out, so clients do not step back to an older
        // position.
        if (station_manager_overlay_apply(sm, &rec, deletion, now) == 0) {
            older++;
            continue;
        }
        // Adds 1 for a deletion and 0 otherwise, and only for records that got past the age test.
        // A batch of 5 with 2 older ones and 1 deletion among the rest gives count 5, older 2,
        // tombstones 1.
        tombstones += deletion;
        // The event is rendered from the stored form with its type put in front, and is skipped
        // when there is no server or the object does not fit.
        const std::string event = object_json(rec, deletion, "\"type\":\"overlay_object\",");
        if (server && !event.empty()) udp_server_publish(server, "overlay", event.c_str());
    }
    ReplyObject r;
    r.str("type", "overlay_imported")
        .num("mail_id", mail_id)
        .num("idx", idx)
        .str("origin", origin.c_str())
        .num("count", n)
        .num("tombstones", tombstones)
        .num("older", older);
    command_send_response(d, r.text());
}

// Takes no arguments and answers even without a database, with an empty list and the station's
// callsign.
void cmd_list_overlay(zevrad_daemon *d, const command_request *, arena *) {
    std::vector<overlay_record> rows(kListMax);
    const int n = d->store ? station_manager_overlay_list(d->store, rows.data(), kListMax) : 0;
    ReplyArray objects;
    for (int i = 0; i < n; i++) {
        // Rendered by the function the import events use, but without the type prefix, so a client
        // can read both with the same code. Deleted objects are not listed, hence the false.
        const std::string o = object_json(rows[size_t(i)], false, "");
        if (!o.empty()) objects.element(o.c_str());  // counted, left out when it does not fit
    }
    ReplyObject r;
    r.str("type", "overlay")
        .str("callsign", cmd_ui_station_callsign(d).c_str())
        .num("count", n)
        .raw("objects", objects.text());
    command_send_response(d, r.text());
}

// For true arrays only, as the element count comes from the array's own size.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// The default destination and the "1..64" here are plain text for clients. The handler works from
// CALLSIGN_BROADCAST and OVERLAY_MAX_OBJECTS, so a change to either has to be repeated here.
const command_param kSendParams[] = {
    {.name = "dst",
     .type = "string",
     .description = "Destination callsign; default 0CQCQCQ (everyone who hears).",
     .default_value = "0CQCQCQ"},
    {.name = "objects",
     .type = "array",
     .description =
         "1..64 overlay records, each {obj_id, shape (0 point / 1 line / 2 polygon / 3 vector), lat, lon, "
         "label, comment, group (mission/org tag, <=23 chars, '' = ungrouped), symbol, color, radius_m, "
         "brg, rng, fill, motion, crs, spd, tombstone, pts:[[lat,lon],...]}. pts are the EXTRA vertices "
         "beyond the lat/lon anchor. A tombstone:1 record kills (your callsign, obj_id) at every hearer.",
     .required = true},
};

// Both are marked required, and cmd_import_mail_overlay still checks them itself, since it also
// needs their ranges.
const command_param kImportParams[] = {
    {.name = "mail_id",
     .type = "int",
     .description = "Received mail row id (list_mail / get_mail).",
     .required = true},
    {.name = "idx",
     .type = "int",
     .description = "Attachment index within the mail (0-based); must be an zevra/overlay attachment.",
     .required = true},
};

// Registered by address, so the table must outlive the registry's use of it. list_overlay takes no
// arguments and leaves its parameter fields at their defaults.
const command_descriptor kOverlayCommands[] = {
    {.name = "send_overlay",
     .help =
         "Air a batch of tactical map objects (points / lines / polygons / vectors) as one "
         "PAYLOAD_KIND_OVERLAY "
         "message so every hearer's map shows them. Object identity is (your callsign, obj_id): re-sending "
         "an id "
         "replaces it, a tombstone record deletes it. The records are also stored locally so list_overlay "
         "backfills reconnecting clients. The answer {type:overlay_sent, count, bytes, dst, tx_id} names the "
         "outbox row that carries the batch (its progress comes on tx_status).",
     .category = "ui",
     .handler = cmd_send_overlay,
     .params = kSendParams,
     .param_count = COUNT(kSendParams)},
    {.name = "import_mail_overlay",
     .help =
         "Import a mail's zevra/overlay attachment into the shared map picture -- the same ingest as hearing "
         "the "
         "batch via PAYLOAD_KIND_OVERLAY. Objects land under the mail's sender as origin, stream as "
         "\"overlay\" "
         "events, and persist for list_overlay backfill. A record applies only when it is not older (judged "
         "by "
         "when the mail arrived) than what the station keeps of its object, a deletion included; the answer "
         "{type:overlay_imported, count, tombstones, older} counts the records left out as older.",
     .category = "ui",
     .handler = cmd_import_mail_overlay,
     .params = kImportParams,
     .param_count = COUNT(kImportParams)},
    {.name = "list_overlay",
     .help =
         "List every stored tactical overlay object (our own shared ones + every origin heard via "
         "PAYLOAD_KIND_OVERLAY), newest-heard first; a deleted object is not listed. Records carry origin + "
         "heard_ms and use the exact shape of the \"overlay\" stream events -- this is the connect-time "
         "backfill "
         "for the shared map picture.",
     .category = "ui",
     .handler = cmd_list_overlay},
};

}  // namespace

// Starts from -1, so that an empty table would not be reported as a success.
int cmd_overlay_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kOverlayCommands) rc = command_registry_add(r, &desc);
    return rc;
}
