/*
 * Keeps the client's copy of the station's outbox and ties the operator's own chat lines to its
 * rows. A list answer rebuilds the rows; a status event changes one row, or makes a bare one and
 * marks the table stale so that a full list is asked for. Both get their row from
 * outbox_model_upsert, which keeps ids unique and the table within 64 rows, and both end in
 * bind_and_sort, since a new row may be the one a chat line waits for. Pointers and indexes into
 * the rows hold only until the next list or upsert.
 */
#include "client/models/outbox_model.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/messages_model.h"
#include "client/models/model_answers.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

cs_outbox *outbox_model_create() { return new (std::nothrow) cs_outbox; }

void outbox_model_destroy(cs_outbox *m) { delete m; }

void outbox_model_open_view(cs_outbox *m, int64_t id) {
    if (!m) return;
    // A fresh view drops the earlier item's text, error and loaded flag; the id set next is what
    // outbox_model_apply_view compares an answer with.
    m->view = cs_outbox_view{};
    m->view.id = id;
}

void outbox_model_apply_view(cs_outbox *m, const char *answer, const char *err, size_t body_max) {
    if (!m) return;
    cs_outbox_view &v = m->view;
    if (err || !answer) {
        text_copy(v.error, sizeof v.error, err ? err : "no answer from the station");
        v.loaded = true;
        return;
    }
    // The row comes as the answer's "item".
    const std::string row = model_object_text(answer, "item");
    // From here answer points into row, so row must stay alive and unchanged until the last field
    // is read.
    answer = row.c_str();
    // An answer that arrives after the operator opened another item carries the earlier id and is
    // dropped; a missing id reads as 0.
    if (json_get_int64(answer, "id", 0) != v.id) return;
    if (strcasecmp(model_text(answer, "kind_name").c_str(), "mail") == 0) {
        text_copy(v.dst, sizeof v.dst, model_text(answer, "dst").c_str());
        text_copy(v.to, sizeof v.to, model_text(answer, "to").c_str());
        text_copy(v.cc, sizeof v.cc, model_text(answer, "cc").c_str());
        text_copy(v.subject, sizeof v.subject, model_text(answer, "subject").c_str());
        v.text = model_text(answer, "mail_body").substr(0, body_max);
        v.attachment_count = json_get_int(answer, "attachment_count", 0);
    } else {
        const std::string b64 = model_text(answer, "body_b64");
        // Base64 makes three bytes out of four characters, so the encoded length is always room
        // enough: 8 characters decode to at most 6 bytes. The resize below cuts the spare end, and
        // a failed decode leaves an empty text.
        std::string bytes(b64.size(), '\0');
        const int64_t n = b64.empty() ? 0 : base64_decode(b64.data(), b64.size(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? size_t(n) : 0);
        v.text = bytes;
        v.attachment_count = 0;
    }
    v.loaded = true;
}

int outbox_model_upsert(cs_outbox *m, int64_t id) {
    for (size_t i = 0; i < m->rows.size(); i++)
        if (m->rows[i].id == id) return int(i);
    int at;
    if (m->rows.size() < size_t(CS_OUTBOX_ROWS)) {
        m->rows.emplace_back();
        at = int(m->rows.size()) - 1;
    } else {
        // The row changed longest ago gives its place to the last row; the new row is last.
        size_t oldest = 0;
        // The strict comparison keeps the first of several equally old rows. A row whose
        // updated_ms is still 0 goes before any row with a real time.
        for (size_t i = 1; i < m->rows.size(); i++)
            if (m->rows[i].updated_ms < m->rows[oldest].updated_ms) oldest = i;
        // With the oldest at index 10 of 64, row 63 is copied to 10 and the new row takes 63. The
        // moved row has a new index afterwards, so indexes kept from before an upsert may name
        // another row.
        if (oldest != m->rows.size() - 1) m->rows[oldest] = m->rows.back();
        at = int(m->rows.size()) - 1;
    }
    // After an eviction this slot still holds the evicted row or the one just moved, so it is
    // cleared before it gets its id.
    m->rows[at] = cs_outbox_row{};
    m->rows[at].id = id;
    m->count = int(m->rows.size());
    return at;
}

int64_t outbox_model_max_id(const cs_outbox *m) {
    // Held ids are positive, so 0 can stand for an empty table or a null model.
    int64_t top = 0;
    if (m)
        for (const cs_outbox_row &r : m->rows) top = r.id > top ? r.id : top;
    return top;
}

namespace {

void bind_and_sort(client_state *cs) {
    // Binding answers true only after it changed a line's time, so the messages exist here and are
    // sorted only when their order may have changed.
    if (outbox_model_bind_chat(cs)) messages_model_resort(cs->messages);
}

}  // namespace

void outbox_model_apply_list(client_state *cs, const char *answer, const char *err) {
    cs_outbox *m = cs ? cs->outbox : nullptr;
    if (!m || err || !answer) return;
    m->rows.clear();
    m->count = 0;
    json_walk w;
    json_value el;
    if (json_array_open(&w, model_array(answer, "outbox", "items"))) {
        // The size is tested before the next element is taken, so the upsert below never has to
        // evict a row of this same answer. An id that comes twice fills the same row again, and
        // the later element wins.
        while (m->rows.size() < size_t(CS_OUTBOX_ROWS) && json_array_next(&w, &el)) {
            // The numbers in f[...] below are positions in this list, so a name added or moved
            // here shifts them.
            model_field f[] = {{"id", {}},         {"tx_id", {}},      {"state_name", {}}, {"state", {}},
                               {"dst", {}},        {"error", {}},      {"kind_name", {}},  {"cap_rate", {}},
                               {"attempts", {}},   {"bytes", {}},      {"created_ms", {}}, {"updated_ms", {}},
                               {"what", {}},       {"via", {}},        {"via_role", {}},   {"wait_why", {}},
                               {"mail_to", {}},    {"delivered", {}},  {"mine", {}},       {"in_reply_to_crc16", {}}};
            model_read_fields(el, f);
            int64_t id = model_value_int(f[0].value, 0);
            // An element may name its id as "id" or "tx_id"; one with neither above 0 is skipped,
            // because rows are found by id.
            if (id <= 0) id = model_value_int(f[1].value, 0);
            if (id <= 0) continue;
            // This reference holds for one pass only: the next upsert may grow the vector and move
            // the rows.
            cs_outbox_row &r = m->rows[size_t(outbox_model_upsert(m, id))];
            model_value_copy(f[2].value.kind != JSON_KIND_ABSENT ? f[2].value : f[3].value, r.state, sizeof r.state);
            model_value_copy(f[4].value, r.dst, sizeof r.dst);
            model_value_copy(f[5].value, r.error, sizeof r.error);
            model_value_copy(f[6].value, r.kind, sizeof r.kind);
            r.cap_rate = int(model_value_in(f[7].value, 0, INT32_MIN, INT32_MAX));
            r.attempts = int(model_value_in(f[8].value, 0, INT32_MIN, INT32_MAX));
            r.bytes = model_value_int(f[9].value, 0);
            r.created_ms = model_value_int(f[10].value, 0);
            r.updated_ms = model_value_int(f[11].value, 0);
            model_value_copy(f[12].value, r.what, sizeof r.what);
            model_value_copy(f[13].value, r.via, sizeof r.via);
            model_value_copy(f[14].value, r.via_role, sizeof r.via_role);
            model_value_copy(f[15].value, r.wait_why, sizeof r.wait_why);
            model_value_copy(f[16].value, r.mail_to, sizeof r.mail_to);
            r.delivered = model_value_bool(f[17].value, false);
            // Without a "mine" field the kind decides, so it has to be copied first: "RELAY_TEXT"
            // is traffic carried for others, "TEXT" is the operator's own.
            r.mine = f[18].value.kind == JSON_KIND_ABSENT ? std::strncmp(r.kind, "RELAY", 5) != 0
                                                          : model_value_bool(f[18].value, false);
            r.in_reply_to_crc16 = int(model_value_in(f[19].value, -1, INT32_MIN, INT32_MAX));
        }
    }
    m->count = int(m->rows.size());
    bind_and_sort(cs);
}

void outbox_model_apply_status(client_state *cs, const char *event) {
    cs_outbox *m = cs ? cs->outbox : nullptr;
    if (!m || !event) return;
    model_field f[] = {{"tx_id", {}}, {"state", {}}, {"error", {}}, {"ms", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, event, std::strlen(event)}, f);
    const int64_t id = model_value_int(f[0].value, 0);
    if (id < 1) return;
    bool existed = false;
    // This has to be known before the upsert, which makes the row and would hide that it is new.
    for (const cs_outbox_row &r : m->rows) existed = existed || r.id == id;
    cs_outbox_row &r = m->rows[size_t(outbox_model_upsert(m, id))];
    if (!existed) m->stale = true;  // the full row comes with the next list
    char error[128];
    model_value_copy(f[2].value, error, sizeof error);
    if (f[1].value.kind != JSON_KIND_ABSENT) {
        char state[16];
        model_value_copy(f[1].value, state, sizeof state);
        // r.state still holds the state before this event, so a second "failed" for the same row
        // is not announced again. A failure of a row not held until now is announced too.
        if (std::strcmp(state, "failed") == 0 && (!existed || std::strcmp(r.state, "failed") != 0)) {
            // A row just made has no dst yet, hence the general words.
            const char *target = r.dst[0] ? r.dst : "the station addressed";
            char text[200];
            if (error[0])
                std::snprintf(text, sizeof text, "Not sent to %s: %s", target, error);
            else
                std::snprintf(text, sizeof text, "Not sent to %s.", target);
            np_toast(NP_SEND_FAILED, 3, text, "station:queue");
            notices_model_alert_sound(cs, NP_SEND_FAILED);
        }
        // The comparison must come before the copies below. Both local buffers are as wide as the
        // row's fields, so a long text cut on both sides still compares equal and does not ask for
        // a reload each time.
        if (existed && (std::strcmp(state, r.state) != 0 || std::strcmp(error, r.error) != 0)) m->stale = true;
        text_copy(r.state, sizeof r.state, state);
    }
    text_copy(r.error, sizeof r.error, error);
    r.updated_ms = model_value_int(f[3].value, 0);
    bind_and_sort(cs);
}

bool outbox_model_bind_chat(client_state *cs) {
    cs_outbox *ob = cs ? cs->outbox : nullptr;
    cs_messages *mm = cs ? cs->messages : nullptr;
    if (!ob || !mm) return false;
    bool changed = false;
    // Going from the last line down serves the oldest first. If two lines to one station both have
    // floor 10 and rows 11 and 12 exist, the older takes 11; the newer then finds 11 taken and
    // gets 12.
    for (int li = mm->count - 1; li >= 0; li--) {
        cs_message_row &line = mm->rows[li];
        if (!line.mine || !line.bind_pending) continue;
        const cs_outbox_row *best = nullptr;
        for (const cs_outbox_row &r : ob->rows) {
            if (std::strcmp(r.kind, "TEXT") != 0 || r.id <= line.bind_floor || std::strcmp(r.dst, line.receiver) != 0)
                continue;
            if (best && r.id >= best->id) continue;
            bool taken = false;
            for (int k = 0; k < mm->count && !taken; k++) {
                const cs_message_row &o = mm->rows[k];
                // A row belongs to one line at most: any other own line already bound to this id
                // rules it out, including lines bound earlier in this loop.
                taken = k != li && o.mine && !o.bind_pending && o.id == r.id;
            }
            if (!taken) best = &r;
        }
        // With no fitting row the line stays pending and is tried again on the next call.
        if (!best) continue;
        line.bind_pending = false;
        line.id = best->id;
        // The station's queue time replaces the client's own, and only this change asks the caller
        // to sort; a newly bound id alone does not.
        if (best->created_ms > 0 && best->created_ms != line.arrived_ms) {
            line.arrived_ms = best->created_ms;
            changed = true;
        }
    }
    return changed;
}

const cs_outbox_row *outbox_model_row_of(const client_state *cs, bool mine, bool bind_pending, int64_t id) {
    // A line still waiting for its row must not be looked up by the id it holds now.
    if (!cs || !cs->outbox || !mine || bind_pending || id <= 0) return nullptr;
    for (const cs_outbox_row &r : cs->outbox->rows)
        if (r.id == id) return &r;
    return nullptr;
}

namespace {

// Drops the middle argument of the event handler, which the status update does not need.
void on_status(client_state *cs, const char *, const char *event) { outbox_model_apply_status(cs, event); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_outbox_on_get_outbox_resp",
     .on_answer = outbox_model_apply_list},
    {.stream = "tx_status", .type = nullptr, .on_event = on_status, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool outbox_model_register() { return cr_register("outbox", k_rows); }
