/*
 * Sends map objects to other stations, reads and saves the logbook, and imports ADIF files, all
 * through asynchronous station calls. A map send occupies a slot in g_batches until its answer
 * arrives; if the answer is lost, act_map_sends_settle looks for the send among the outbox rows.
 * The logbook is read in pages, each asked for from the previous answer, and a generation number
 * drops pages of a read that a newer one has replaced. An import likewise sends one contact per
 * answer and ends by reading the logbook again.
 */
#include "client/actions/act_logbook.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/logbook_model.h"
#include "client/models/map_objects_air.h"
#include "client/models/map_objects_model.h"
#include "client/models/model_answers.h"
#include "client/models/outbox_model.h"
#include "common/base64.h"
#include "common/payloads/payload_overlay.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// A slot older than this may be taken over even if its answer never came; the generation check
// then discards that answer should it still arrive.
constexpr int64_t SLOT_REUSE_S = 300;
// How long after sending a lost answer is still looked for in the outbox.
constexpr int64_t SLOT_UNKNOWN_GIVE_UP_S = 120;
const char *const BROADCAST = "0CQCQCQ";

// ---- map sends ----

struct map_send_batch {
    int state = 0;  // 0 free, 1 waiting for the answer, 2 answer lost: outcome unknown
    // Tells this use of the slot from earlier ones; travels in the callback's user pointer.
    uint32_t generation = 0;
    client_state *owner = nullptr;
    bool withdraw = false;
    char dst[16] = {};
    int count = 0;
    // Object ids, not list indexes, since the list may change before the answer arrives.
    int64_t ids[MAP_SEND_MAX] = {};
    // Two clocks on purpose: sent_s is link time and measures the slot's age, while sent_wall_ms
    // is wall time, to be compared with the created_ms of outbox rows.
    int64_t sent_s = 0;
    int64_t sent_wall_ms = 0;
};
map_send_batch g_batches[MAP_SEND_SLOTS];
uint32_t g_generation = 0;

int64_t now_s() { return zevra_link_now_ms() / 1000; }

const char *dst_words(const char *dst) { return std::strcmp(dst, BROADCAST) == 0 ? "everyone" : dst; }

// Shared by the normal answer and by the settling of a lost one, so both mark the objects with the
// transmission id in the same way.
void mark_batch(client_state *cs, const map_send_batch &b, int64_t tx_id) {
    map_objects_model_mark_sent(cs->map_objects, b.ids, b.count, b.dst, tx_id, b.withdraw, platform_wall_ms(),
                                zevra_link_now_ms());
}

void on_send_overlay_resp(const char *answer, const char *err, void *user) {
    // The pointer is a packed number, not an address: slot + 256 * generation. Slot 2 with
    // generation 5 travels as 1282, and 1282 % 256 gives 2 while 1282 / 256 gives 5.
    const uintptr_t v = reinterpret_cast<uintptr_t>(user);
    const size_t slot = v % 256;
    const uint32_t gen = uint32_t(v / 256);
    if (slot >= MAP_SEND_SLOTS) return;
    map_send_batch &b = g_batches[slot];
    // A slot cleared by act_map_sends_reset has state 0 and also stops here, before its owner is
    // used.
    if (b.state != 1 || b.generation != gen) return;  // an answer for an older use of the slot
    client_state *cs = b.owner;
    char text[240];
    if (!err && answer) {
        b.state = 0;
        mark_batch(cs, b, json_get_int64(answer, "tx_id", 0));
        const int bytes = json_get_int(answer, "bytes", 0);
        if (b.withdraw)
            std::snprintf(text, sizeof text, "Withdrawal queued: a kill for %d object%s goes to %s (%d bytes).", b.count,
                          b.count == 1 ? "" : "s", dst_words(b.dst), bytes);
        else
            std::snprintf(text, sizeof text,
                          "Queued %d map object%s for %s (%d bytes). The Objects list shows when it has gone out.",
                          b.count, b.count == 1 ? "" : "s", dst_words(b.dst), bytes);
        cs_toast(cs, TOAST_SUCCESS, "map:objects", text);
        return;
    }
    if (zevra_client_err_fate_unknown(err)) {
        // The slot stays taken, so that act_map_sends_settle can match it to an outbox row.
        // Marking the outbox stale flags that its rows no longer tell the whole story.
        b.state = 2;
        cs->outbox->stale = true;
        cs_toast(cs, TOAST_WARNING, "station:queue",
                 "No answer from the station: the map objects may or may not be queued. Check Waiting to send before "
                 "sending them again.");
        return;
    }
    b.state = 0;
    std::snprintf(text, sizeof text, "Not sent to %s: %s", dst_words(b.dst), err ? err : "the station did not answer.");
    cs_toast(cs, TOAST_ERROR, "map:objects", text);
}

void append_num(std::string *s, const char *fmt, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    *s += buf;
}

// One element of "objects", from the object's overlay record (what goes on the air); false when
// it would pass the buffer's limit.
bool object_json(const cs_map_object &m, bool withdraw, std::string *out, size_t limit) {
    overlay_object o;
    mo_to_overlay_record(m, withdraw, &o);
    // The symbol is a single character; the terminator makes it a string that can go through the
    // same escaping as the other texts.
    const char sym[2] = {o.symbol, 0};
    std::string e = "{\"obj_id\":" + std::to_string(o.obj_id) + ",\"shape\":" + std::to_string(o.shape);
    append_num(&e, ",\"lat\":%.6f", o.lat);
    append_num(&e, ",\"lon\":%.6f", o.lon);
    e += ",\"label\":\"" + jesc_text(o.label, sizeof o.label) + "\",\"comment\":\"" +
         jesc_text(o.comment, sizeof o.comment) + "\",\"group\":\"" + jesc_text(o.group, sizeof o.group) +
         "\",\"symbol\":\"" + jesc_text(sym, sizeof sym) + "\",\"color\":" + std::to_string(o.color);
    append_num(&e, ",\"radius_m\":%.1f", o.radius_m);
    append_num(&e, ",\"brg\":%.1f", o.brg);
    append_num(&e, ",\"rng\":%.2f", o.rng);
    e += ",\"fill\":" + std::to_string(o.fill) + ",\"motion\":" + std::to_string(o.motion) +
         ",\"crs\":" + std::to_string(o.crs) + ",\"spd\":" + std::to_string(o.spd) +
         ",\"rings\":" + std::to_string(o.rings) + ",\"tombstone\":" + (o.tombstone ? "1" : "0");
    if (o.npts > 0) {
        e += ",\"pts\":[";
        for (int i = 0; i < o.npts; i++) {
            char p[64];
            std::snprintf(p, sizeof p, "%s[%.6f,%.6f]", i ? "," : "", o.pts[i].lat, o.pts[i].lon);
            e += p;
        }
        e += "]";
    }
    e += "}";
    // Checked before appending, so on false the caller's text is unchanged. The extra 1 keeps the
    // total strictly below limit.
    if (out->size() + e.size() + 1 > limit) return false;
    *out += e;
    return true;
}

// ---- logbook ----

// A contact as qso_upsert takes it: its texts escaped whole (a quote or a backslash in a comment
// from another logger is kept).
std::string qso_object(const cs_qso &q) {
    std::string s = "{\"qso_id\":" + std::to_string(q.id) + ",\"qso_ms\":" + std::to_string(q.qso_ms) +
                    ",\"callsign\":\"" + jesc_whole(q.callsign) + "\",\"grid\":\"" + jesc_whole(q.grid) +
                    "\"";
    append_num(&s, ",\"freq_mhz\":%.6f", q.freq_mhz);
    s += ",\"mode\":\"" + jesc_whole(q.mode) + "\",\"rst_sent\":\"" + jesc_whole(q.rst_sent) +
         "\",\"rst_rcvd\":\"" + jesc_whole(q.rst_rcvd) + "\",\"comment\":\"" + jesc_whole(q.comment) +
         "\",\"created_ms\":" + std::to_string(q.created_ms) +
         ",\"updated_ms\":" + std::to_string(q.updated_ms) + "}";
    return s;
}

// Allocated for each page request. Once the call is queued it belongs to on_list_qsos_resp, which
// deletes it. The generation is the one current when the page was asked for.
struct page_call {
    client_state *cs;
    uint32_t generation;
    int offset;
};

void request_qso_page(client_state *cs, int offset);

void on_list_qsos_resp(const char *answer, const char *err, void *user) {
    page_call *p = static_cast<page_call *>(user);
    client_state *cs = p->cs;
    const uint32_t gen = p->generation;
    const int offset = p->offset;
    delete p;
    // A newer read has begun since, so this page must neither be applied nor continue the old
    // chain.
    if (gen != cs->logbook->generation) return;
    if (err || !answer) {
        // An import's contacts are with the station already: its reload hold ends, and nothing
        // local is to be saved over them. A log read in part is not saved until it is read whole.
        if (cs->logbook->importing) cs->logbook->unsaved = cs->logbook->importing = false;
        return;
    }
    // Only the page at offset 0 replaces the list; later pages add to it.
    act_apply_qsos(cs, answer, offset == 0);
    const int count = json_get_int(answer, "count", 0);
    const int total = json_get_int(answer, "total", 0);
    // The next page from the station's rows read so far (contacts kept over the first page are
    // not the station's).
    const int held = int(cs->logbook->qsos.size()), read = offset + count;
    // Only a full page of 200 can have a successor. With a total of 450, the pages end at 200, 400
    // and 450: the first two ask for more, and the third, with 50 rows, ends the read. A model
    // already holding LOGBOOK_MAX contacts ends it early.
    cs->logbook->reading = count > 199 && held < LOGBOOK_MAX && read < total;
    if (cs->logbook->reading) request_qso_page(cs, read);
}

// The station kept the saved log, or refused it whole: then the contacts stay here and the
// Logbook tab says why.
void on_qso_log_saved(const char *answer, const char *err, void *user) {
    log_error_handler(answer, err, user);
    client_state *cs = static_cast<client_state *>(user);
    // Without an answer the save may or may not have been kept: the timed save sends it again.
    if (zevra_client_err_fate_unknown(err))
        cs->logbook->unsaved = true;
    else
        logbook_saved(cs->logbook, err);
}

void request_qso_page(client_state *cs, int offset) {
    page_call *p = new (std::nothrow) page_call{cs, cs->logbook->generation, offset};
    if (!p) return;
    const std::string args = "{\"offset\":" + std::to_string(offset) + ",\"limit\":200}";
    // When the call is not queued no callback will run, so the page record is freed here.
    if (zevra_client_call(cs->link, "list_qsos", args.c_str(), on_list_qsos_resp, p) != 0) delete p;
}


// ---- ADIF import: one contact at a time, the next sent from the previous answer ----

struct adif_import {
    client_state *cs;
    std::vector<cs_qso> rows;
    logbook_adif_losses losses;
    // Index of the row after the one in flight, since import_next advances it before sending.
    size_t next = 0;
    int stored = 0;
    int no_date = 0;      // contacts without a readable date: the station keeps none without a time
    int past_limit = 0;   // contacts left when the station's logbook was full
    int refused = 0;      // contacts the station refused for another reason
    std::string refusal;  // the first of those reasons
};

void import_next(adif_import *imp);

void on_import_upsert(const char *answer, const char *err, void *user) {
    adif_import *imp = static_cast<adif_import *>(user);
    if (!err && answer) {
        imp->stored++;
    } else if (answer && model_text(answer, "code") == "list_full") {
        // The station's logbook is full: this contact and every one after it stay out.
        imp->past_limit += int(imp->rows.size() - imp->next) + 1;
        // Moving next to the end makes import_next finish at once. With 10 rows and the seventh
        // refused, next is 7, so 10 - 7 + 1 = 4 contacts are counted: the seventh and the three
        // after it.
        imp->next = imp->rows.size();
    } else {
        imp->refused++;
        if (imp->refusal.empty()) imp->refusal = err ? err : "no answer";
    }
    import_next(imp);
}

std::string count_of(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the import did, as the toast and the Logbook tab tell it.
std::string import_summary(const adif_import &imp) {
    std::string s = "The station stored " + std::to_string(imp.stored) + " of " +
                    std::to_string(imp.rows.size()) + " contacts from the ADIF file.";
    std::vector<std::string> out;
    if (imp.past_limit)
        out.push_back(count_of(imp.past_limit, "contact", "contacts") + " past the logbook's limit of " +
                      std::to_string(LOGBOOK_MAX) + " contacts");
    if (imp.no_date) out.push_back(count_of(imp.no_date, "contact", "contacts") + " without a readable date");
    if (imp.refused)
        out.push_back(count_of(imp.refused, "contact", "contacts") + " refused by the station (" +
                      imp.refusal + ")");
    // These records never became rows, so they are not part of the total in the first sentence.
    if (imp.losses.no_call)
        out.push_back(count_of(imp.losses.no_call, "record", "records") + " without a callsign");
    // Joins the reasons into one sentence: one gives "Not taken: A", three give "Not taken: A, B
    // and C". The first position is tested before the last, so a single reason gets no "and".
    for (size_t i = 0; i < out.size(); i++)
        s += (i == 0 ? " Not taken: " : i + 1 == out.size() ? " and " : ", ") + out[i];
    if (!out.empty()) s += ".";
    if (imp.losses.unreadable)
        s += " " + count_of(imp.losses.unreadable, "field", "fields") + " could not be read and " +
             (imp.losses.unreadable == 1 ? "was left out of its contact."
                                         : "were left out of their contacts.");
    if (imp.losses.cut)
        s += " " + count_of(imp.losses.cut, "field was", "fields were") +
             " longer than the logbook keeps and cut.";
    return s;
}

// Runs until one contact is queued, then returns and leaves imp to on_import_upsert, which calls
// back here. Contacts that cannot be sent are counted and passed over in the loop. With no rows
// left it reports, starts the reload and deletes imp, so callers must not touch imp afterwards.
void import_next(adif_import *imp) {
    client_state *cs = imp->cs;
    while (imp->next < imp->rows.size()) {
        cs_qso q = imp->rows[imp->next++];
        q.id = 0;  // every imported contact is a new one
        // Skipped without a request, so the loop goes straight on to the next row.
        if (q.qso_ms <= 0) {
            imp->no_date++;
            continue;
        }
        // The next one goes from this one's answer, so the link's queue never fills.
        if (zevra_client_call(cs->link, "qso_upsert", qso_object(q).c_str(), on_import_upsert, imp) == 0)
            return;
        // Not queued means no answer will come to continue the import, so the loop itself moves on
        // and counts the contact as refused.
        imp->refused++;
        if (imp->refusal.empty()) imp->refusal = "the link to the station was busy";
    }
    const std::string text = import_summary(*imp);
    // Success needs every row stored and nothing lost in parsing. 40 of 40 stored with one field
    // cut still gives the warning, and its text stays as the logbook's notice.
    const bool whole = imp->stored == int(imp->rows.size()) && !imp->losses.no_call &&
                       !imp->losses.unreadable && !imp->losses.cut;
    cs_toast(cs, whole ? TOAST_SUCCESS : TOAST_WARNING, "stations:qso", text.c_str());
    cs->logbook->notice = whole ? "" : text;
    // Pages still under way from an earlier read lack the imported contacts; the new generation
    // drops them.
    cs->logbook->generation++;
    request_qso_page(cs, 0);
    delete imp;
}

void collect_row(const cs_qso &q, void *user) { static_cast<std::vector<cs_qso> *>(user)->push_back(q); }

}  // namespace

// Returns how many objects went into the queued request, or 0 when nothing was queued. An empty
// dst means the broadcast address.
int act_send_map_objects(client_state *cs, const int *indexes, int count, const char *dst, bool withdraw) {
    if (!cs || !indexes || count <= 0) return 0;
    const char *to = dst && dst[0] ? dst : BROADCAST;
    int slot = -1;
    // Takes the first slot that is free or past its reuse age; nothing is written to it until the
    // whole request has been built.
    for (int i = 0; i < MAP_SEND_SLOTS && slot < 0; i++)
        if (g_batches[i].state == 0 || now_s() - g_batches[i].sent_s > SLOT_REUSE_S) slot = i;
    if (slot < 0) {
        cs_toast(cs, TOAST_ERROR, "map:objects",
                 "Earlier sends are still waiting for the station's answer. Try again in a moment.");
        return 0;
    }
    if (count > MAP_SEND_MAX) count = MAP_SEND_MAX;
    // The limit on the objects' text grows with the count: three objects allow 800 * 3 + 96 = 2496
    // characters together.
    const size_t limit = size_t(800) * size_t(count) + 96;
    std::string objects;
    map_send_batch b;
    for (int i = 0; i < count; i++) {
        const int k = indexes[i];
        // Indexes outside the list are skipped, so b.count may end below count. That is why the
        // comma depends on b.count and not on i.
        if (k < 0 || k >= cs->map_objects->count) continue;
        const cs_map_object &o = cs->map_objects->objects[k];
        if (b.count) objects += ",";
        // One object that does not fit cancels the whole send; no slot has been taken yet, so
        // there is nothing to undo.
        if (!object_json(o, withdraw, &objects, limit)) return 0;
        b.ids[b.count++] = o.id;
    }
    if (b.count == 0) return 0;
    const std::string args = "{\"dst\":\"" + jesc_text(to, 40) + "\",\"objects\":[" + objects + "]}";
    b.state = 1;
    // Kept to 24 bits so that 256 * generation + slot fits a 32-bit pointer: the largest value,
    // 0xFFFFFF * 256 + 255, is 0xFFFFFFFF.
    b.generation = ++g_generation & 0xFFFFFF;
    b.owner = cs;
    b.withdraw = withdraw;
    text_copy(b.dst, sizeof b.dst, to);
    b.sent_s = now_s();
    b.sent_wall_ms = platform_wall_ms();
    // The slot is filled before the call, because the callback finds its batch only through
    // g_batches.
    g_batches[slot] = b;
    void *user = reinterpret_cast<void *>(uintptr_t(slot) + 256 * uintptr_t(b.generation));
    if (zevra_client_call(cs->link, "send_overlay", args.c_str(), on_send_overlay_resp, user) != 0) {
        g_batches[slot] = map_send_batch{};
        cs_toast(cs, TOAST_ERROR, "map:objects", "Not sent: the connection to the station is busy. Try again.");
        return 0;
    }
    return b.count;
}

// Looks for sends whose answer was lost among the rows of the outbox. A match proves the station
// did queue the send, so its objects are marked as if the answer had come. Useful only once the
// outbox rows have been read again after the send.
void act_map_sends_settle(client_state *cs) {
    for (map_send_batch &b : g_batches) {
        if (b.state != 2 || b.owner != cs) continue;
        if (now_s() - b.sent_s > SLOT_UNKNOWN_GIVE_UP_S) {
            b = map_send_batch{};
            continue;
        }
        const bool broadcast = std::strcmp(b.dst, BROADCAST) == 0;
        for (const cs_outbox_row &row : cs->outbox->rows) {
            // Rows created up to 5 seconds before the recorded send time still qualify: for a send
            // at 100000 ms, those from 95000 ms on.
            if (std::strcmp(row.kind, "OVERLAY") != 0 || row.created_ms < b.sent_wall_ms - 5000) continue;
            // A broadcast row may have an empty destination or one beginning with the character
            // '0'; any other destination must match exactly.
            const bool to_dst = broadcast ? (row.dst[0] == '\0' || row.dst[0] == '0') : std::strcmp(row.dst, b.dst) == 0;
            if (!to_dst) continue;
            // A row whose id some object already carries belongs to another send. This also keeps
            // two lost sends to the same destination from claiming one row.
            bool known = false;
            for (int k = 0; k < cs->map_objects->count; k++) known = known || cs->map_objects->objects[k].sent_tx == row.id;
            if (known) continue;
            mark_batch(cs, b, row.id);
            // Frees the slot; the loop must end here, because b no longer describes the send being
            // matched.
            b = map_send_batch{};
            break;
        }
    }
}

// Answers still to come find state 0 and are ignored. g_generation keeps counting, so a slot used
// again does not match them either.
void act_map_sends_reset() {
    for (map_send_batch &b : g_batches) b = map_send_batch{};
}

int act_get_qso_log(client_state *cs) {
    if (!cs) return -1;
    // Pages of a read already under way become outdated, so two reads never mix their rows.
    cs->logbook->generation++;
    request_qso_page(cs, 0);
    return 0;
}

void act_apply_qsos(client_state *cs, const char *answer, bool replace) {
    if (cs) logbook_model_apply(cs->logbook, answer, replace);
}

int act_save_qso_log(client_state *cs) {
    // Every contact goes: the daemon replaces its whole logbook with this text.
    const std::string text = logbook_serialize(cs->logbook);
    std::string b64(base64_encoded_size(text.size()), '\0');
    const int64_t len = base64_encode(text.data(), text.size(), b64.data(), b64.size());
    if (len < 0) return -1;
    // Cuts the buffer to the length really written, so no spare zero bytes stand before the
    // closing quote of the JSON text.
    b64.resize(size_t(len));
    if (act_call(cs, "set_qso_log", ("{\"qsos\":\"" + b64 + "\"}").c_str(), on_qso_log_saved) != 0) return -1;
    // Cleared once queued, not once stored: on_qso_log_saved sets it again when the outcome is
    // unknown.
    cs->logbook->unsaved = false;
    return 0;
}

int act_qso_upsert(client_state *cs, const cs_qso *q) {
    if (!cs || !q) return -1;
    return act_call(cs, "qso_upsert", qso_object(*q).c_str(), log_error_handler);
}

// Returns the parser's result: negative when the file could not be parsed, with nothing imported.
// The file is read completely before the first contact is sent.
int act_qso_import_adif(client_state *cs, const char *path) {
    if (!cs) return -1;
    adif_import *imp = new (std::nothrow) adif_import{cs, {}, {}, 0, 0, 0, 0, 0, {}};
    if (!imp) return -1;
    // An edit not yet saved goes first: the reload at the end would otherwise replace it.
    if (cs->logbook->unsaved && cs->logbook->loaded && !cs->logbook->importing) act_save_qso_log(cs);
    // Stream events of the logbook must not reload it half way.
    cs->logbook->unsaved = true;
    cs->logbook->importing = true;
    const int n = logbook_parse_adif(path, collect_row, &imp->rows, &imp->losses);
    // No reload will follow to end the hold, so both flags are lowered here.
    if (n < 0) {
        cs->logbook->unsaved = false;
        cs->logbook->importing = false;
        delete imp;
        return n;
    }
    // May finish and delete imp before returning, for instance when the file held no contacts, so
    // only n is used after it.
    import_next(imp);
    return n;
}
