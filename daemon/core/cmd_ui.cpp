/*
 * Keeps the operator's own data for the clients: desktop layout, logbook, beacons, friends, recent
 * forms and map objects. Each is saved whole as one text under a setting key made from the owner's
 * name, and four of them are also mirrored into row tables. kContents ties every get and set
 * command to its key, reply words, event and mirror, so two handlers serve all six texts. A list
 * the station cannot keep whole is refused before anything is stored. The list commands read the
 * row tables and fill an empty one from the saved text, and the upsert and delete commands change
 * single rows.
 */
#include "daemon/core/cmd_ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/list_limits.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/core/cmd_body.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/cmd_json.h"
#include "daemon/core/cmd_overlay.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/operator_lists.h"
#include "daemon/stationdb/station_settings.h"

namespace {

constexpr const char *kNotSaved = "The station could not save that.";
// The limit of one list_qsos page. The parameter table repeats the figure 200 in its text, so both
// have to change together.
constexpr int kQsoPageMax = 200;

// ---- owner and events ----

std::string owner_of(zevrad_daemon *d) {
    // Settings and rows are filed under this name. A station without a real callsign uses
    // "default", and what it saved there is not found under a callsign set later, because the key
    // is then a different one.
    const std::string cs = cmd_ui_station_callsign(d);
    return cs.empty() ? "default" : cs;
}

// Tells the clients that the owner's list on that stream changed.
void publish_list_changed(zevrad_daemon *d, const char *stream) {
    // Without a control server there is nobody to tell, and the event is dropped.
    udp_server *s = control_plane_server(control_plane_of(d));
    if (!s) return;
    // The escaped text is an allocation the caller must free. cmd_format has copied it into event
    // by then, so freeing it before the publish is fine. If the result is null, the event carries
    // an empty callsign.
    char *cs = json_escape_string(cmd_ui_station_callsign(d).c_str());
    const std::string event =
        cmd_format("{\"type\":\"event\",\"stream\":\"%s\",\"callsign\":\"%s\"}", stream, cs ? cs : "");
    std::free(cs);
    udp_server_publish(s, stream, event.c_str());
}

// ---- the four lists: how many the station keeps and how a refusal names them ----

struct list_kind {
    operator_list list;
    // Checked in two places: read_items holds the items of a whole saved text against it, and
    // room_for the rows already in the table.
    int max;
    const char *holder;  // "the logbook"
    const char *many;    // "contacts"
    const char *one;     // "contact"
};

const list_kind kQsoList = {.list = OPERATOR_QSOS,
                            .max = LIST_QSOS_MAX,
                            .holder = "the logbook",
                            .many = "contacts",
                            .one = "contact"};
const list_kind kBeaconList = {.list = OPERATOR_BEACONS,
                               .max = LIST_BEACONS_MAX,
                               .holder = "the beacon list",
                               .many = "beacons",
                               .one = "beacon"};
const list_kind kFriendList = {.list = OPERATOR_FRIENDS,
                               .max = LIST_FRIENDS_MAX,
                               .holder = "the friends list",
                               .many = "friends",
                               .one = "friend"};
const list_kind kMapList = {.list = OPERATOR_MAP_OBJECTS,
                            .max = LIST_MAP_OBJECTS_MAX,
                            .holder = "the map",
                            .many = "objects",
                            .one = "object"};

// "the logbook holds 2500 contacts; the station keeps at most 2000"
std::string too_many_text(const list_kind &k, int64_t held) {
    // The cast is there for %lld, because int64_t is plain long on some platforms. The word after
    // the number follows the count, so 1 takes the singular.
    return cmd_format("%s holds %lld %s; the station keeps at most %d", k.holder,
                      static_cast<long long>(held), held == 1 ? k.one : k.many, k.max);
}

// The refusal of a save or an edit the station cannot keep whole, why as a sentence; nothing of
// it is stored.
void send_refusal(zevrad_daemon *d, const char *code, std::string why) {
    // The reasons start with lower-case words such as "the logbook" or "the comment", so the first
    // letter is raised here and the full stop added below. The test for empty protects why[0].
    // toupper needs the unsigned char cast, since a negative char is undefined there.
    if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    command_send_error_code(d, nullptr, code, (why + ".").c_str());
}

// ---- reading the items of a content text ----

// Copies one list item's string members into fixed fields, noting the first that does not fit.
struct item_reader {
    const cmd_json_object &it;
    const char *too_long = nullptr;  // the first member longer than its field, null when all fit
    size_t kept = 0;                 // the bytes that field keeps

    // size includes the closing zero, so a text of exactly size bytes is already too long: 128
    // bytes do not fit a 128-byte field, and kept is then 127. Only the first long member is
    // noted, in the order the caller asks for them. The shortened copy is still made, so a caller
    // that accepts a list which is not whole gets a usable row.
    void text(const char *key, char *out, size_t size) {
        const std::string v = it.text(key);
        if (v.size() >= size && !too_long) {
            too_long = key;
            kept = size - 1;
        }
        text_copy(out, size, v.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
    }
};

// "the comment is longer than the station keeps (127 bytes)"
std::string too_long_text(const std::string &what, size_t kept) {
    return cmd_format("the %s is longer than the station keeps (%zu bytes)", what.c_str(), kept);
}

// A list read from a content text (Base64 of the client's JSON document): its rows in order, at
// most the list's figure, and why the station cannot keep the list whole (empty when it can: no
// more items than it keeps and every text within its field). A text that does not decode or
// parse gives no rows. The walk stops at the first element that is not an object.
template <typename Entry>
struct list_read {
    std::vector<Entry> rows;
    std::string refused;
};

// read gets the item, the index its row would have and a zeroed entry, and returns false to leave
// the item out. Such items count neither toward the maximum nor in the item numbers: when a friend
// without a callsign stands first in the array, the item after it is "friend 1" in a refusal.
template <typename Entry, typename Read>
list_read<Entry> read_items(const std::string &b64, const char *key, const list_kind &k, Read read) {
    list_read<Entry> out;
    std::vector<uint8_t> raw;
    if (b64.empty() || !cmd_body_from_base64(b64, &raw)) return out;
    // json_member takes a C string, so the decoded bytes are copied into a string, which supplies
    // the closing zero.
    const std::string doc(raw.begin(), raw.end());
    const json_value list = json_member(doc.c_str(), key);
    json_walk w;
    if (list.kind != JSON_KIND_ARRAY || !json_array_open(&w, list)) return out;
    json_value e;
    int64_t held = 0;
    while (json_array_next(&w, &e) && e.kind == JSON_KIND_OBJECT) {
        Entry entry{};
        // The braces matter: item_reader holds a reference, and brace initialisation of an
        // aggregate extends the life of the temporary cmd_json_object to that of r. Initialised
        // with parentheses, r would refer to an object that is already gone.
        item_reader r{cmd_json_object(e)};
        if (!read(r, static_cast<int>(out.rows.size()), &entry)) continue;
        // Items past the maximum are still counted, so that the refusal can give the real figure:
        // 2500 contacts against a maximum of 2000 leave 2000 rows and held at 2500. Their long
        // texts are not noted, because the loop goes on before that test.
        if (++held > k.max) continue;
        out.rows.push_back(entry);
        if (r.too_long && out.refused.empty())
            out.refused = too_long_text(
                cmd_format("%s of %s %lld", r.too_long, k.one, static_cast<long long>(held)), r.kept);
    }
    // Comes after the loop and replaces a reason about a long text, so a list with both problems
    // is refused for its number of items.
    if (held > k.max) out.refused = too_many_text(k, held);
    return out;
}

// Accepts every object, even one without any of the three members; that one becomes an empty
// beacon and takes up a place in the list.
list_read<beacon_entry> beacon_items(const std::string &text) {
    return read_items<beacon_entry>(text, "beacons", kBeaconList, [](item_reader &r, int, beacon_entry *b) {
        r.text("label", b->label, sizeof b->label);
        r.text("dst", b->dst, sizeof b->dst);
        r.text("body", b->body, sizeof b->body);
        return true;
    });
}

list_read<friend_entry> friend_items(const std::string &text) {
    return read_items<friend_entry>(text, "friends", kFriendList, [](item_reader &r, int, friend_entry *f) {
        r.text("callsign", f->callsign, sizeof f->callsign);
        r.text("note", f->note, sizeof f->note);
        // A friend without this member gets level 1, the same default friend_upsert uses. The
        // saved text calls it alert, while the row commands call it alert_level.
        f->alert_level = static_cast<int32_t>(r.it.whole("alert", 1));
        // The callsign is the row key of a friend, so an item without one is left out rather than
        // stored.
        return f->callsign[0] != '\0';
    });
}

list_read<qso_entry> qso_items(const std::string &text) {
    return read_items<qso_entry>(text, "qsos", kQsoList, [](item_reader &r, int index, qso_entry *q) {
        // An item without an id gets its place in the list, counted from 1: index 0 gives id 1.
        // Starting at 0 would clash with qso_upsert, where id 0 stands for a new contact.
        q->qso_id = r.it.whole("id", index + 1);
        q->qso_ms = r.it.whole("qso_ms", 0);
        r.text("callsign", q->callsign, sizeof q->callsign);
        r.text("grid", q->grid, sizeof q->grid);
        q->freq_mhz = r.it.real("freq_mhz", 0);
        r.text("mode", q->mode, sizeof q->mode);
        // The saved text uses the short names rst_s and rst_r; list_qsos answers the same fields
        // as rst_sent and rst_rcvd.
        r.text("rst_s", q->rst_sent, sizeof q->rst_sent);
        r.text("rst_r", q->rst_rcvd, sizeof q->rst_rcvd);
        r.text("comment", q->comment, sizeof q->comment);
        q->created_ms = r.it.whole("created_ms", 0);
        q->updated_ms = r.it.whole("updated_ms", 0);
        return true;
    });
}

list_read<map_object_entry> map_object_items(const std::string &text) {
    return read_items<map_object_entry>(text, "objects", kMapList,
                                        [](item_reader &r, int index, map_object_entry *m) {
                                            // The same rule as for contacts: a missing id becomes
                                            // the place counted from 1. The other numbers default
                                            // to 0, and the order of the array is the order of the
                                            // rows.
                                            m->obj_id = r.it.whole("id", index + 1);
                                            m->kind = static_cast<int32_t>(r.it.whole("kind", 0));
                                            m->lat = r.it.real("lat", 0);
                                            m->lon = r.it.real("lon", 0);
                                            r.text("label", m->label, sizeof m->label);
                                            r.text("notes", m->notes, sizeof m->notes);
                                            r.text("group", m->grp, sizeof m->grp);
                                            // This owner is a member of the item itself and is
                                            // kept in placed_by. It is separate from the owner
                                            // argument under which the rows are filed.
                                            r.text("owner", m->placed_by, sizeof m->placed_by);
                                            r.text("symbol", m->symbol, sizeof m->symbol);
                                            m->color = static_cast<int32_t>(r.it.whole("color", 0));
                                            m->created_ms = r.it.whole("created_ms", 0);
                                            m->updated_ms = r.it.whole("updated_ms", 0);
                                            m->expiry_ms = r.it.whole("expiry_ms", 0);
                                            m->radius_m = r.it.real("radius_m", 0);
                                            return true;
                                        });
}

// Each mirror replaces the owner's rows by the items of the text and gives their number; with a
// null manager it only reads them. *refused (when given) says why the list cannot be kept whole.
template <typename Entry>
int mirror_rows(station_manager *sm, const char *owner, const list_read<Entry> &v, std::string *refused,
                bool (*replace)(station_manager *, const char *, const Entry *, int)) {
    if (refused) *refused = v.refused;
    // The rows are handed over even when v.refused is set, shortened to what fits. Saving avoids
    // that by stopping at the refusal beforehand, while filling from an older text relies on it.
    if (sm) replace(sm, owner, v.rows.data(), static_cast<int>(v.rows.size()));
    return static_cast<int>(v.rows.size());
}
// The four wrappers bind a reader to its replace function and give the result one common
// signature, which is what lets kContents hold them as plain function pointers.
int mirror_beacons(station_manager *sm, const char *owner, const std::string &text, std::string *refused) {
    return mirror_rows(sm, owner, beacon_items(text), refused, station_manager_beacons_replace);
}
int mirror_friends(station_manager *sm, const char *owner, const std::string &text, std::string *refused) {
    return mirror_rows(sm, owner, friend_items(text), refused, station_manager_friends_replace);
}
int mirror_qsos(station_manager *sm, const char *owner, const std::string &text, std::string *refused) {
    return mirror_rows(sm, owner, qso_items(text), refused, station_manager_qsos_replace);
}
int mirror_map_objects(station_manager *sm, const char *owner, const std::string &text,
                       std::string *refused) {
    return mirror_rows(sm, owner, map_object_items(text), refused, station_manager_map_objects_replace);
}

// ---- the six content texts ----

struct content_kind {
    // The two command names are what a request is matched by; the other members supply everything
    // in which the six texts differ, so the handlers need no case of their own for any of them.
    const char *get_command = nullptr;
    const char *set_command = nullptr;
    // A printf format with exactly one %s: "ui_layout_%s" and the owner "default" give
    // "ui_layout_default". If a format changes, texts saved under the old key are no longer found.
    const char *key_format = nullptr;  // setting key with the owner
    const char *member = nullptr;      // the text's member in requests and answers
    const char *get_type = nullptr;
    const char *set_type = nullptr;
    const char *stream = nullptr;  // the list-changed event of a set; null for none
    // Mirrors the text into its table (null: not mirrored); see mirror_rows.
    int (*mirror)(station_manager *sm, const char *owner, const std::string &text,
                  std::string *refused) = nullptr;
};

// The layout and the recent forms are only stored. Map objects are mirrored but publish no event,
// and the logbook, beacons and friends do both. A member left out keeps its null default, which
// the handlers test before use.
const content_kind kContents[] = {
    {.get_command = "get_ui_layout",
     .set_command = "set_ui_layout",
     .key_format = "ui_layout_%s",
     .member = "layout",
     .get_type = "ui_layout",
     .set_type = "ui_layout_set"},
    {.get_command = "get_qso_log",
     .set_command = "set_qso_log",
     .key_format = "qso_log_%s",
     .member = "qsos",
     .get_type = "qso_log",
     .set_type = "qso_log_set",
     .stream = "qso_log",
     .mirror = mirror_qsos},
    {.get_command = "get_beacons",
     .set_command = "set_beacons",
     .key_format = "beacons_%s",
     .member = "beacons",
     .get_type = "beacons",
     .set_type = "beacons_set",
     .stream = "beacons",
     .mirror = mirror_beacons},
    {.get_command = "get_friends",
     .set_command = "set_friends",
     .key_format = "friends_%s",
     .member = "friends",
     .get_type = "friends",
     .set_type = "friends_set",
     .stream = "friends",
     .mirror = mirror_friends},
    {.get_command = "get_recent_forms",
     .set_command = "set_recent_forms",
     .key_format = "recent_forms_%s",
     .member = "forms",
     .get_type = "recent_forms",
     .set_type = "recent_forms_set"},
    {.get_command = "get_map_objects",
     .set_command = "set_map_objects",
     .key_format = "map_objects_%s",
     .member = "objects",
     .get_type = "map_objects",
     .set_type = "map_objects_set",
     .mirror = mirror_map_objects},
};

// The comparison is exact, and a name that is not in the table gives null, which the handlers
// answer with an error.
const content_kind *content_named(const char *command) {
    for (const content_kind &k : kContents)
        if (std::strcmp(command, k.get_command) == 0 || std::strcmp(command, k.set_command) == 0) return &k;
    return nullptr;
}

std::string setting_key(const content_kind &k, const std::string &owner) {
    return cmd_format(k.key_format, owner.c_str());
}

// The owner's stored text, whole; empty when there is none or no database.
std::string stored_text(zevrad_daemon *d, const content_kind &k) {
    std::string text;
    // The result of the call is not needed: text starts out empty and stays so unless a value was
    // read.
    station_manager_setting_get_text(d->store, setting_key(k, owner_of(d)).c_str(), &text);
    return text;
}

// Registered under six names; the request's own name selects the record. An owner who has saved
// nothing gets an empty text in the answer, not an error.
void cmd_get_content(zevrad_daemon *d, const command_request *req, arena *) {
    const content_kind *k = content_named(req->name);
    if (!k) return command_send_error(d, "Unknown content.");
    const std::string text = stored_text(d, *k);
    ReplyObject r;
    // The callsign in the answer is empty for a station without a real one, although its text was
    // looked up under "default".
    r.str("type", k->get_type)
        .str("callsign", cmd_ui_station_callsign(d).c_str())
        .str(k->member, text.c_str());
    command_send_response(d, r.text());
}

// The text of a mirrored list is parsed twice: first with a null manager, only to find a reason
// for refusing, and again after the save to replace the rows. A refusal or a failed save therefore
// leaves the saved text and the table rows as they were. Contents without a mirror skip both
// passes and are stored as received.
void cmd_set_content(zevrad_daemon *d, const command_request *req, arena *) {
    const content_kind *k = content_named(req->name);
    if (!k) return command_send_error(d, "Unknown content.");
    const std::string *text = command_arg_string(req, k->member);
    if (!text) {
        command_send_error(d, cmd_format("%s: '%s' required", k->set_command, k->member).c_str());
        return;
    }
    const std::string owner = owner_of(d);
    // A list the station cannot keep whole is not stored at all: the saver keeps its own.
    std::string refused;
    if (k->mirror) k->mirror(nullptr, owner.c_str(), *text, &refused);
    if (!refused.empty()) return send_refusal(d, "not_kept", refused);
    // A missing database and a failed write get the same answer, so the client learns in both
    // cases that nothing was kept.
    if (!d->store || !station_manager_setting_set(d->store, setting_key(*k, owner).c_str(), text->c_str())) {
        command_send_error(d, kNotSaved);
        return;
    }
    if (k->stream) publish_list_changed(d, k->stream);
    // No place for a reason is passed, since the same text has already gone through the check
    // above.
    if (k->mirror) k->mirror(d->store, owner.c_str(), *text, nullptr);
    ReplyObject r;
    // bytes is the length of the text as received, not of the document inside it: a document of
    // 300 bytes arrives as 400 Base64 characters, and the answer says 400.
    r.str("type", k->set_type)
        .str("callsign", cmd_ui_station_callsign(d).c_str())
        .num("bytes", static_cast<int64_t>(text->size()));
    command_send_response(d, r.text());
}

// ---- lists, filled from the content text the first time ----

// The owner's table filled once from its stored text; the number of rows written. A text stored
// before the station refused what it cannot keep whole fills what it can, and the log says what
// was left out.
int fill_from_text(zevrad_daemon *d, const char *set_command) {
    // k and its mirror are used without a null test, so set_command has to be one of the four
    // names that have a mirror in kContents. The callers pass fixed names. They also test for a
    // database first, because with a null manager the mirror would count rows without writing
    // them.
    const content_kind *k = content_named(set_command);
    const std::string owner = owner_of(d);
    std::string refused;
    const int n = k->mirror(d->store, owner.c_str(), stored_text(d, *k), &refused);
    if (!refused.empty()) {
        const log_kv kv[] = {log_kv_str("list", k->member), log_kv_str("why", refused.c_str()),
                             log_kv_i32("rows", n)};
        // Being short is logged as a warning and not treated as a failure, since the rows that fit
        // are still useful: a saved text with 2500 contacts gives 2000 rows and this entry.
        log_write_kv(LOG_WARN, LOG_CAT_CMD, "ui_list_fill_not_whole", kv, std::size(kv));
    }
    return n;
}

// The owner's rows; when there are none, the content text is mirrored once and read again.
template <typename Entry>
int rows_or_fill(zevrad_daemon *d, const char *set_command, std::vector<Entry> *rows,
                 int (*list)(station_manager *, const char *, Entry *, int)) {
    if (!d->store) return 0;
    const std::string owner = owner_of(d);
    // The size of the vector is the room offered to the manager, so the caller must size it before
    // the call; an empty vector would offer none. The number returned tells how many elements at
    // the front are valid.
    int n = list(d->store, owner.c_str(), rows->data(), static_cast<int>(rows->size()));
    if (n > 0) return n;
    if (fill_from_text(d, set_command) == 0) return 0;
    // Reads the table again instead of using the parsed items, so that a first answer comes from
    // the same source as all later ones.
    return list(d->store, owner.c_str(), rows->data(), static_cast<int>(rows->size()));
}

// A list answer: type, callsign, count and one object per row, written by write.
template <typename Row, typename Write>
void answer_list(zevrad_daemon *d, const char *type, const char *member, const std::vector<Row> &rows, int n,
                 Write write) {
    // n is passed on separately because the vector keeps its full size; going by rows.size() would
    // send the unused elements as empty entries.
    ReplyObject r;
    r.str("type", type)
        .str("callsign", cmd_ui_station_callsign(d).c_str())
        .num("count", n)
        .objects(member, rows.data(), n, write);
    command_send_response(d, r.text());
}

void cmd_list_beacons(zevrad_daemon *d, const command_request *, arena *) {
    // Sized by the same figure that saves and upserts are held to, so the whole list fits and the
    // command needs no paging. The same goes for friends and map objects.
    std::vector<beacon_entry> rows(LIST_BEACONS_MAX);
    const int n = rows_or_fill(d, "set_beacons", &rows, station_manager_beacons_list);
    answer_list(d, "beacons_list", "beacons", rows, n, [](ReplyObject &o, const beacon_entry &b) {
        o.str("label", b.label).str("dst", b.dst).str("body", b.body);
    });
}

void cmd_list_friends(zevrad_daemon *d, const command_request *, arena *) {
    std::vector<friend_entry> rows(LIST_FRIENDS_MAX);
    const int n = rows_or_fill(d, "set_friends", &rows, station_manager_friends_list);
    answer_list(d, "friends_list", "friends", rows, n, [](ReplyObject &o, const friend_entry &f) {
        o.str("callsign", f.callsign).str("note", f.note).num("alert_level", f.alert_level);
    });
}

void cmd_list_map_objects(zevrad_daemon *d, const command_request *, arena *) {
    std::vector<map_object_entry> rows(LIST_MAP_OBJECTS_MAX);
    const int n = rows_or_fill(d, "set_map_objects", &rows, station_manager_map_objects_list);
    answer_list(d, "map_objects_list", "objects", rows, n, [](ReplyObject &o, const map_object_entry &m) {
        // Six decimals of a degree of latitude are about 0.1 m, fine enough for a marker on a map.
        // A saved text uses the same names for these members, so the answer can be compared with
        // it directly.
        o.num("id", m.obj_id)
            .num("kind", m.kind)
            .real("lat", m.lat, 6)
            .real("lon", m.lon, 6)
            .str("label", m.label)
            .str("notes", m.notes)
            .str("group", m.grp)
            .str("owner", m.placed_by)
            .str("symbol", m.symbol)
            .num("color", m.color)
            .num("created_ms", m.created_ms)
            .num("updated_ms", m.updated_ms)
            .num("expiry_ms", m.expiry_ms)
            .real("radius_m", m.radius_m, 1);
    });
}

// Reads one page of the logbook. The answer repeats the limit and offset that were really used and
// gives total besides count, so a client can step through the pages from the answer alone: with
// 450 matching rows, offsets 0, 200 and 400 give 200, 200 and 50.
void cmd_list_qsos(zevrad_daemon *d, const command_request *req, arena *) {
    const int64_t since_ms = command_arg_int(req, "since_ms", 0);
    int64_t limit = command_arg_int(req, "limit", kQsoPageMax);
    // Values outside the range go to 200 from both sides: a limit of 0 asks for a full page just
    // as 500 does, not for a single row.
    if (limit < 1 || limit > kQsoPageMax) limit = kQsoPageMax;
    // Held within the range of int before it is narrowed: an offset of 5000000000 becomes
    // 2147483647 instead of wrapping to some other page, and a negative one becomes 0.
    const int64_t offset = std::clamp<int64_t>(command_arg_int(req, "offset", 0), 0, INT32_MAX);
    std::vector<qso_entry> rows(static_cast<size_t>(limit));
    int n = 0, total = 0;
    const std::string owner = owner_of(d);
    // Captures by reference, so a second call replaces n, total and the rows of the first. It
    // passes d->store on, so it is called only behind the test below.
    auto read = [&] {
        n = station_manager_qsos_list(d->store, owner.c_str(), since_ms, int(limit), int(offset), rows.data(),
                                      int(limit), &total);
    };
    // Without a database n and total stay 0 and the client gets an empty page, not an error. A
    // read with since_ms does not start the fill, because a total of 0 may then only mean that
    // nothing has changed since.
    if (d->store) {
        read();
        // A first full read of an empty log takes the stored logbook text once.
        if (total == 0 && offset == 0 && since_ms <= 0 && fill_from_text(d, "set_qso_log") > 0) read();
    }
    ReplyObject r;
    r.str("type", "qso_log_list")
        .str("callsign", cmd_ui_station_callsign(d).c_str())
        .num("since_ms", since_ms)
        .num("limit", limit)
        .num("offset", offset)
        .num("count", n)
        .num("total", total)
        .objects("qsos", rows.data(), n, [](ReplyObject &o, const qso_entry &q) {
            o.num("id", q.qso_id)
                .num("qso_ms", q.qso_ms)
                .str("callsign", q.callsign)
                .str("grid", q.grid)
                .real("freq_mhz", q.freq_mhz, 6)
                .str("mode", q.mode)
                .str("rst_sent", q.rst_sent)
                .str("rst_rcvd", q.rst_rcvd)
                .str("comment", q.comment)
                .num("created_ms", q.created_ms)
                .num("updated_ms", q.updated_ms);
        });
    command_send_response(d, r.text());
}

// ---- row commands ----

// A string parameter into a fixed field; false after answering when it is longer than the field.
bool arg_text(zevrad_daemon *d, const command_request *req, const char *name, char *out, size_t size) {
    // Refuses a long text instead of shortening it, so a row command stores what was sent or
    // nothing. A missing parameter leaves the field empty and counts as success; a handler that
    // needs the value has to test for that afterwards.
    const std::string *v = command_arg_string(req, name);
    if (v && v->size() >= size) {
        send_refusal(d, "too_long", too_long_text(name, size - 1));
        return false;
    }
    text_copy(out, size, v ? v->c_str() : "");
    return true;
}

// False after answering when the row is a new one and the owner's list is full.
bool room_for(zevrad_daemon *d, const list_kind &k, bool is_new, const char *key_text, int64_t key) {
    // Without a database the callers write nothing, so there is no list that could overflow.
    if (!d->store) return true;
    const std::string owner = owner_of(d);
    // Changing a row that exists adds none, so it is allowed on a full list. A key that is not in
    // the list counts as a new row: with 2000 contacts held out of 2000, qso_id 7 passes when it
    // is in the log and is refused when it is not.
    if (!is_new && station_manager_list_has(d->store, k.list, owner.c_str(), key_text, key)) return true;
    const int held = station_manager_list_count(d->store, k.list, owner.c_str());
    if (held < k.max) return true;
    send_refusal(d, "list_full",
                 cmd_format("%s already holds %d %s, as many as the station keeps", k.holder, held, k.many));
    return false;
}

void cmd_beacon_upsert(zevrad_daemon *d, const command_request *req, arena *) {
    beacon_entry b{};
    // arg_text has already answered when it returns false, and || stops at the first failure, so
    // exactly one refusal goes out and the handler only has to return.
    if (!arg_text(d, req, "label", b.label, sizeof b.label) ||
        !arg_text(d, req, "dst", b.dst, sizeof b.dst) || !arg_text(d, req, "body", b.body, sizeof b.body))
        return;
    // An empty destination is treated like a missing one and becomes the broadcast callsign, so a
    // stored beacon from this command has a destination.
    if (!b.dst[0]) text_copy(b.dst, sizeof b.dst, CALLSIGN_BROADCAST);
    const int64_t asked = command_arg_int(req, "seq", -1);
    // Every negative seq becomes -1, which stands for appending. A large one is capped before
    // narrowing: 5000000000 becomes 2147483647 rather than the number of some lower slot.
    const int seq = asked < 0 ? -1 : static_cast<int>(std::min<int64_t>(asked, INT32_MAX));
    if (!room_for(d, kBeaconList, seq < 0, nullptr, seq)) return;
    // The answer gives the seq the manager returned and not the one asked for, because an appended
    // beacon gets its slot there. Without a database it is -1.
    const int written = d->store ? station_manager_beacon_upsert(d->store, owner_of(d).c_str(), seq, &b) : -1;
    publish_list_changed(d, "beacons");
    ReplyObject r;
    r.str("type", "beacon_upserted").num("seq", written);
    command_send_response(d, r.text());
}

void cmd_beacon_delete(zevrad_daemon *d, const command_request *req, arena *) {
    const int64_t seq = command_arg_int(req, "seq", -1);
    // The upper bound protects the narrowing to int below: 4294967296 would turn into 0 and remove
    // the first slot.
    if (seq < 0 || seq > INT32_MAX) {
        command_send_error(d, "beacon_delete: 'seq' is required");
        return;
    }
    const int removed = d->store ? station_manager_beacon_delete(d->store, owner_of(d).c_str(), int(seq)) : 0;
    // Deleting a slot that does not exist is not an error: the answer says removed 0, and no event
    // goes out because the list is unchanged.
    if (removed > 0) publish_list_changed(d, "beacons");
    ReplyObject r;
    r.str("type", "beacon_deleted").num("seq", seq).num("removed", removed);
    command_send_response(d, r.text());
}

void cmd_friend_upsert(zevrad_daemon *d, const command_request *req, arena *) {
    friend_entry f{};
    if (!arg_text(d, req, "callsign", f.callsign, sizeof f.callsign)) return;
    // arg_text accepts a missing parameter, so the required callsign is tested here, before the
    // note is read.
    if (!f.callsign[0]) {
        command_send_error(d, "friend_upsert: 'callsign' is required");
        return;
    }
    if (!arg_text(d, req, "note", f.note, sizeof f.note)) return;
    f.alert_level = static_cast<int32_t>(command_arg_int(req, "alert_level", 1));
    // A request does not say whether the friend is new. Passing false makes room_for look the
    // callsign up, so a known friend can be edited even when the list is full.
    if (!room_for(d, kFriendList, false, f.callsign, 0)) return;
    if (d->store) station_manager_friend_upsert(d->store, owner_of(d).c_str(), &f);
    publish_list_changed(d, "friends");
    ReplyObject r;
    r.str("type", "friend_upserted").str("callsign", f.callsign);
    command_send_response(d, r.text());
}

void cmd_friend_delete(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *cs = command_arg_string(req, "callsign");
    if (!cs || cs->empty()) {
        command_send_error(d, "friend_delete: 'callsign' is required");
        return;
    }
    const int removed =
        d->store ? station_manager_friend_delete(d->store, owner_of(d).c_str(), cs->c_str()) : 0;
    // As with beacons, only a real removal is announced, and an unknown callsign is answered with
    // removed 0.
    if (removed > 0) publish_list_changed(d, "friends");
    ReplyObject r;
    r.str("type", "friend_deleted").str("callsign", cs->c_str()).num("removed", removed);
    command_send_response(d, r.text());
}

void cmd_qso_upsert(zevrad_daemon *d, const command_request *req, arena *) {
    qso_entry q{};
    // Read first because it is required and because created_ms falls back to it further down.
    q.qso_ms = command_arg_int(req, "qso_ms", 0);
    if (q.qso_ms <= 0) {
        command_send_error(d, "qso_upsert: 'qso_ms' is required");
        return;
    }
    // A negative id is taken as 0, which means a new contact; room_for below then counts it as an
    // added row without looking it up.
    q.qso_id = std::max<int64_t>(0, command_arg_int(req, "qso_id", 0));
    if (!arg_text(d, req, "callsign", q.callsign, sizeof q.callsign) ||
        !arg_text(d, req, "grid", q.grid, sizeof q.grid) ||
        !arg_text(d, req, "mode", q.mode, sizeof q.mode) ||
        !arg_text(d, req, "rst_sent", q.rst_sent, sizeof q.rst_sent) ||
        !arg_text(d, req, "rst_rcvd", q.rst_rcvd, sizeof q.rst_rcvd) ||
        !arg_text(d, req, "comment", q.comment, sizeof q.comment))
        return;
    q.freq_mhz = command_arg_float(req, "freq_mhz", 0);
    q.created_ms = command_arg_int(req, "created_ms", 0);
    // The two times fall back differently. A contact made at 1700000000000 and entered days later
    // gets that as created_ms, while updated_ms becomes the present time. Clients that read with
    // since_ms go by updated_ms, so the late entry still reaches them.
    if (q.created_ms <= 0) q.created_ms = q.qso_ms;
    q.updated_ms = command_arg_int(req, "updated_ms", 0);
    if (q.updated_ms <= 0) q.updated_ms = platform_wall_ms();
    if (!room_for(d, kQsoList, q.qso_id <= 0, nullptr, q.qso_id)) return;
    // Gives the id of the row, which a client needs to edit or delete a contact it has just added.
    // Without a database the answer carries 0.
    const int64_t written = d->store ? station_manager_qso_upsert(d->store, owner_of(d).c_str(), &q) : 0;
    publish_list_changed(d, "qso_log");
    ReplyObject r;
    r.str("type", "qso_upserted").num("qso_id", written);
    command_send_response(d, r.text());
}

void cmd_qso_delete(zevrad_daemon *d, const command_request *req, arena *) {
    // Contact ids stay 64 bits wide down to the manager, so this needs no upper bound as the
    // beacon slot does. Ids start at 1, which makes 0 usable for "not given".
    const int64_t id = command_arg_int(req, "qso_id", 0);
    if (id <= 0) {
        command_send_error(d, "qso_delete: 'qso_id' is required");
        return;
    }
    const int removed = d->store ? station_manager_qso_delete(d->store, owner_of(d).c_str(), id) : 0;
    if (removed > 0) publish_list_changed(d, "qso_log");
    ReplyObject r;
    r.str("type", "qso_deleted").num("qso_id", id).num("removed", removed);
    command_send_response(d, r.text());
}

// ---- descriptors ----

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kLayoutParam[] = {
    {.name = "layout",
     .type = "string",
     .description =
         "Opaque base64 blob (the client's serialized desktop state). Stored verbatim; size capped at "
         "~16 KiB.",
     .required = true},
};
const command_param kObjectsParam[] = {
    {.name = "objects",
     .type = "string",
     .description = "Opaque base64 blob (the client's serialized POIs). Stored verbatim; more than 256 "
                    "objects, or a text "
                    "longer than its column, is refused whole.",
     .required = true},
};
const command_param kQsosParam[] = {
    {.name = "qsos",
     .type = "string",
     .description = "Opaque base64 blob (the client's serialized QSO log). Stored verbatim; more than 2000 "
                    "contacts, or a "
                    "text longer than its column, is refused whole.",
     .required = true},
};
const command_param kBeaconsParam[] = {
    {.name = "beacons",
     .type = "string",
     .description = "Opaque base64 blob (the client's serialized beacons).",
     .required = true},
};
const command_param kFriendsParam[] = {
    {.name = "friends",
     .type = "string",
     .description = "Opaque base64 blob (the client's serialized friends).",
     .required = true},
};
const command_param kFormsParam[] = {
    {.name = "forms",
     .type = "string",
     .description = "Opaque base64 blob (the client's recent-forms list).",
     .required = true},
};
// This page size is what cmd_list_qsos enforces through kQsoPageMax; the texts here only describe
// it.
const command_param kListQsosParams[] = {
    {.name = "since_ms",
     .type = "int",
     .description =
         "Delta cursor: return only QSOs with updated_ms greater than this (0 / absent = full fetch). "
         "Pass the largest updated_ms you've seen to fetch just new/edited rows.",
     .default_value = "0"},
    {.name = "limit",
     .type = "int",
     .description = "Max rows in this page (1..200; clamped to 200 so a page always fits one datagram).",
     .default_value = "200"},
    {.name = "offset",
     .type = "int",
     .description =
         "Row offset for paging. Page a large log with offset 0,200,400,... until count < limit; `total` "
         "in the response is the full matching-row count.",
     .default_value = "0"},
};
const command_param kFriendUpsertParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Callsign to add or update (the row key).",
     .required = true},
    {.name = "note", .type = "string", .description = "Freeform note."},
    {.name = "alert_level", .type = "int", .description = "0=mute, 1=notify, 2=sound.", .default_value = "1"},
};
const command_param kFriendDeleteParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Callsign of the friend to remove.",
     .required = true},
};
// The handler does not read its defaults from this table: a missing seq is -1 in the code, and an
// empty dst is replaced by CALLSIGN_BROADCAST. A change there needs the same change here.
const command_param kBeaconUpsertParams[] = {
    {.name = "seq",
     .type = "int",
     .description = "Slot to update; -1 / absent appends a new beacon.",
     .default_value = "-1"},
    {.name = "label", .type = "string", .description = "Display label."},
    {.name = "dst",
     .type = "string",
     .description = "Destination (default 0CQCQCQ).",
     .default_value = "0CQCQCQ"},
    {.name = "body", .type = "string", .description = "Beacon text (supports %CALLSIGN%)."},
};
const command_param kBeaconDeleteParams[] = {
    {.name = "seq", .type = "int", .description = "Slot index to remove.", .required = true},
};
const command_param kQsoUpsertParams[] = {
    {.name = "qso_id",
     .type = "int",
     .description =
         "Row to update; 0 / absent inserts a new QSO and the daemon assigns the next id (returned as "
         "qso_id).",
     .default_value = "0"},
    {.name = "qso_ms", .type = "int", .description = "Contact time, Unix ms (required).", .required = true},
    {.name = "callsign", .type = "string", .description = "Worked station."},
    {.name = "grid", .type = "string", .description = "Their grid."},
    {.name = "freq_mhz", .type = "float", .description = "Frequency in MHz.", .default_value = "0"},
    {.name = "mode", .type = "string", .description = "Mode (ZEVRA/SSB/CW/...)."},
    {.name = "rst_sent", .type = "string", .description = "RST sent."},
    {.name = "rst_rcvd", .type = "string", .description = "RST received."},
    {.name = "comment", .type = "string", .description = "Freeform notes."},
    {.name = "created_ms",
     .type = "int",
     .description = "Creation time (defaults to qso_ms).",
     .default_value = "0"},
    {.name = "updated_ms",
     .type = "int",
     .description = "Edit time for the since_ms cursor (defaults to now).",
     .default_value = "0"},
};
const command_param kQsoDeleteParams[] = {
    {.name = "qso_id", .type = "int", .description = "Id of the QSO to remove.", .required = true},
};

// The rows before the overlay commands, and the rows after them.
const command_descriptor kUiCommandsBefore[] = {
    {.name = "get_ui_layout",
     .help =
         "Fetch this operator's persisted virtual-desktop layout (opaque base64 blob the operator-console "
         "client "
         "knows how to interpret). Keyed by the daemon's current callsign so a shared DB can serve multiple "
         "operators.",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_ui_layout",
     .help = "Persist this operator's virtual-desktop layout.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kLayoutParam,
     .param_count = COUNT(kLayoutParam)},
    {.name = "get_map_objects",
     .help =
         "Fetch this operator's persisted map markers / POIs (opaque base64 blob the operator-console client "
         "owns). Same lifecycle / scoping as get_ui_layout. Eventually the daemon will parse this for "
         "OTA-frame "
         "design; for now it just stores what the client gives it.",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_map_objects",
     .help = "Persist this operator's map markers / POIs.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kObjectsParam,
     .param_count = COUNT(kObjectsParam)},
};

// Rows that use cmd_get_content or cmd_set_content work only if their name also stands in
// kContents, letter for letter, since those handlers find their content by the request's name. A
// new saved text therefore needs an entry there and two rows here.
const command_descriptor kUiCommandsAfter[] = {
    {.name = "get_qso_log",
     .help =
         "Fetch this operator's persisted QSO log (opaque base64 blob; the client knows the schema). Same "
         "lifecycle / scoping as get_ui_layout.",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_qso_log",
     .help = "Persist this operator's QSO log.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kQsosParam,
     .param_count = COUNT(kQsosParam)},
    {.name = "get_beacons",
     .help =
         "Fetch this operator's canned-message beacons (opaque base64 blob; the client knows the schema).",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_beacons",
     .help = "Persist this operator's canned-message beacons.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kBeaconsParam,
     .param_count = COUNT(kBeaconsParam)},
    {.name = "get_friends",
     .help = "Fetch this operator's friends list (opaque base64 blob; the client knows the schema).",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_friends",
     .help = "Persist this operator's friends list.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kFriendsParam,
     .param_count = COUNT(kFriendsParam)},
    {.name = "list_friends",
     .help = "List this operator's friends as structured rows (callsign, note, alert_level) from the friends "
             "table. "
             "The set_friends blob is mirrored here on every save.",
     .category = "ui",
     .handler = cmd_list_friends},
    {.name = "list_beacons",
     .help =
         "List this operator's canned-message beacons as structured rows (label, dst, body) from the beacons "
         "table.",
     .category = "ui",
     .handler = cmd_list_beacons},
    {.name = "list_qsos",
     .help = "List this operator's QSO log as structured rows (id, qso_ms, callsign, grid, freq_mhz, mode, "
             "rst_sent/rcvd, comment, timestamps) from the qso_log table, newest first. Supports a since_ms "
             "delta "
             "cursor + limit/offset paging (response carries count + total).",
     .category = "ui",
     .handler = cmd_list_qsos,
     .params = kListQsosParams,
     .param_count = COUNT(kListQsosParams)},
    {.name = "list_map_objects",
     .help = "List this operator's map markers as structured rows (id, kind, lat, lon, label, notes, owner, "
             "symbol, "
             "color, timestamps, expiry_ms, radius_m) from the map_objects table, for other clients + map "
             "overlays.",
     .category = "ui",
     .handler = cmd_list_map_objects},
    {.name = "get_recent_forms",
     .help = "Fetch this operator's recently-opened Winlink forms (opaque base64 blob; the client knows the "
             "schema). Same lifecycle / scoping as get_ui_layout.",
     .category = "ui",
     .handler = cmd_get_content},
    {.name = "set_recent_forms",
     .help = "Persist this operator's recently-opened Winlink forms.",
     .category = "ui",
     .handler = cmd_set_content,
     .params = kFormsParam,
     .param_count = COUNT(kFormsParam)},
    {.name = "friend_upsert",
     .help = "Add or update one friend (keyed by callsign) in the structured friends table. Per-row "
             "alternative to "
             "the whole-blob set_friends; publishes the friends stream.",
     .category = "ui",
     .handler = cmd_friend_upsert,
     .params = kFriendUpsertParams,
     .param_count = COUNT(kFriendUpsertParams)},
    {.name = "friend_delete",
     .help = "Remove one friend by callsign from the structured table.",
     .category = "ui",
     .handler = cmd_friend_delete,
     .params = kFriendDeleteParams,
     .param_count = COUNT(kFriendDeleteParams)},
    {.name = "beacon_upsert",
     .help = "Add or update one beacon slot in the structured table. Returns the seq written; publishes the "
             "beacons "
             "stream.",
     .category = "ui",
     .handler = cmd_beacon_upsert,
     .params = kBeaconUpsertParams,
     .param_count = COUNT(kBeaconUpsertParams)},
    {.name = "beacon_delete",
     .help = "Remove one beacon slot by seq from the structured table.",
     .category = "ui",
     .handler = cmd_beacon_delete,
     .params = kBeaconDeleteParams,
     .param_count = COUNT(kBeaconDeleteParams)},
    {.name = "qso_upsert",
     .help = "Add or update one QSO in the structured log. New rows (qso_id 0) get an assigned id; supports "
             "external "
             "import (e.g. ADIF). Publishes the qso_log stream.",
     .category = "ui",
     .handler = cmd_qso_upsert,
     .params = kQsoUpsertParams,
     .param_count = COUNT(kQsoUpsertParams)},
    {.name = "qso_delete",
     .help = "Remove one QSO by id from the structured log.",
     .category = "ui",
     .handler = cmd_qso_delete,
     .params = kQsoDeleteParams,
     .param_count = COUNT(kQsoDeleteParams)},
};

}  // namespace

std::string cmd_ui_station_callsign(zevrad_daemon *d) {
    const char *cs = d->config.callsign;
    // An empty result means that no real callsign is set. Answers and events send it as it is, and
    // owner_of turns it into "default". The text is returned as a string of its own, so it stays
    // usable if the configuration changes.
    return callsign_is_placeholder(cs) ? "" : cs;
}

int cmd_ui_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kUiCommandsBefore) rc = command_registry_add(r, &desc);
    // Called between the two loops so that the overlay commands enter the registry at this place
    // in the order.
    rc = cmd_overlay_register(r);
    // The last row added here, qso_delete, decides what the function returns.
    for (const auto &desc : kUiCommandsAfter) rc = command_registry_add(r, &desc);
    return rc;
}
