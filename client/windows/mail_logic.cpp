/*
 * Turns the client's records into the rows, counts and texts the Mail window draws, leaving those
 * records unchanged. Threads and outbox projections are handed back as indexes into the mail or
 * outbox rows, so they hold just until those rows change. The cell functions then take one row and
 * write one text into the caller's buffer, asking the lookups for favourites, claims and answers
 * as they go. The cs pointer and the records behind it are read without a null check and must be
 * set. Thread building and the overlay summary use static work arrays, so neither may run on two
 * threads at once.
 */
#include "client/windows/mail_logic.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/client_state.h"
#include "client/models/cluster_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "client/models/mail_model.h"
#include "client/models/mail_view_prefs.h"
#include "client/models/mailserver_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "client/models/seats_model.h"
#include "client/toolkit/vui_time.h"
#include "common/payloads/payload_overlay.h"
#include "common/text.h"

namespace {

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A row's folder as listed ("inbox" when not given).
const char *row_folder(const cs_mail_row &r) { return r.folder[0] ? r.folder : "inbox"; }

// The state shared by the recursion of one mail_thread_build call. A visited row is either placed
// already or belongs to another folder, and must not be placed again. count must not exceed
// CS_MAIL_ROWS, the size of visited.
struct thread_walk {
    const cs_mail_row *rows;
    int count;
    bool visited[CS_MAIL_ROWS];
    mail_thread *out;
};

// Rows beyond CS_MAIL_ROWS are dropped silently. mail_thread has 256 entries in idx and depth, so
// CS_MAIL_ROWS must not grow past that without them.
void append(thread_walk *w, int i, int depth) {
    if (w->out->n >= CS_MAIL_ROWS) return;
    w->out->idx[w->out->n] = i;
    w->out->depth[w->out->n] = depth;
    w->out->n++;
}

// Appends the replies of row i at depth, depth first; stops below the sixth level.
void thread_collect(thread_walk *w, int i, int depth) {
    // A negative check value means the mail has none. Mails that answer nothing carry a negative
    // parent too, so matching on it would hang them all below this row.
    const int crc = w->rows[i].crc16;
    if (crc < 0 || depth > MAIL_THREAD_DEPTH) return;
    for (int j = 0; j < w->count; j++) {
        if (w->visited[j] || w->rows[j].in_reply_to_crc16 != crc) continue;
        // Marked before the recursion, so that the row cannot be placed a second time from within
        // its own replies.
        w->visited[j] = true;
        append(w, j, depth);
        thread_collect(w, j, depth + 1);
    }
}

// Some other listed row (in any folder) carries this check value.
bool crc_listed(const cs_mail_row *rows, int count, int self, int crc) {
    // self is left out so that a mail naming its own check value as parent still starts a thread
    // instead of waiting for itself.
    for (int j = 0; j < count; j++)
        if (j != self && rows[j].crc16 == crc) return true;
    return false;
}

void put(char *buf, size_t size, const char *text) { text_copy(buf, size, text); }

struct why_row {
    const char *error;
    const char *text;
};

// The reasons are compared whole and with letter case; a stored reason that differs by one
// character finds no entry, and its raw text shows.
const why_row k_draft_why[] = {
    {.error = "operator-canceled", .text = "You stopped it"},
    {.error = "interrupted by emergency broadcast", .text = "Cut by your emergency broadcast"},
    {.error = "crashed-during-airing-recovered-to-draft", .text = "Program stopped while sending"},
    {.error = "unaired-on-restart-recovered-to-draft", .text = "Not sent before a restart"},
    {.error = "mailserver-deposit-interrupted-recovered-to-draft", .text = "Mailserver deposit interrupted"},
    {.error = "promote failed: runtime queue full", .text = "Send queue was full"},
};

// The RX column: the written time, else the received time, as a compact age; a dash without a
// received time.
void rx_age(const cs_mail_row &r, int64_t now_ms, char *buf, size_t size) {
    if (r.received_ms <= 0) {
        put(buf, size, "\xe2\x80\x94");
        return;
    }
    const int64_t t = r.written_ms > 0 ? r.written_ms : r.received_ms;
    vui_format_epoch(t / 1000, VUI_T_REL_COARSE, now_ms / 1000, buf, size);
}

// The position in the table is the kind's code, so the order is fixed. A new name goes at the end,
// together with a higher bound in mail_mime_name.
const char *const k_mime_names[] = {"application/octet-stream", "text/plain", "image/jpeg", "image/png",
                                    "audio/wav",                "audio/opus", "video/mp4",  "application/pdf",
                                    "application/json",         "text/html",  "zevra/overlay"};

}  // namespace

// The first listed row of a folder sets its place in out. The tree adds that place to
// MAIL_F_CUSTOM, so the same code can mean another folder once the mail list changes.
int mail_custom_folders(const client_state *cs, char out[][24], int max) {
    int n = 0;
    const cs_mail *m = cs->mail;
    for (int i = 0; i < m->list_count && n < max; i++) {
        const char *f = row_folder(m->list[i]);
        if (is(f, "inbox")) continue;
        bool seen = false;
        for (int k = 0; k < n && !seen; k++) seen = is(out[k], f);
        if (!seen) text_copy(out[n++], 24, f);
    }
    return n;
}

int mail_phone_folders(const client_state *cs, const char *current, char out[][24]) {
    text_copy(out[0], 24, "inbox");
    const int n = 1 + mail_custom_folders(cs, out + 1, MAIL_PHONE_FOLDERS - 1);
    if (!current || !current[0]) return n;
    for (int k = 0; k < n; k++)
        if (is(out[k], current)) return n;
    // With three names and current missing, it goes into slot 3 and the count is 4; with nine, it
    // replaces slot 8 and the count stays 9. Either way the folder being shown can be found among
    // the choices.
    const int at = n < MAIL_PHONE_FOLDERS ? n : MAIL_PHONE_FOLDERS - 1;
    text_copy(out[at], 24, current);
    return at + 1;
}

int mail_inbox_unread(const client_state *cs) {
    int n = 0;
    for (int i = 0; i < cs->mail->list_count; i++)
        if (is(row_folder(cs->mail->list[i]), "inbox") && !cs->mail->list[i].read) n++;
    return n;
}

// With eight custom folders the tree has 2 + 8 + 6 = 16 rows, which is MAIL_TREE_MAX; with a
// smaller max the last rows are left out.
int mail_folder_tree(const client_state *cs, const mail_outbox_proj *proj, int emergencies_open, mail_tree_row *out,
                     int max) {
    int n = 0;
    // One row; the counted label when count is above 0, else the bare one.
    auto add = [&](int depth, int code, const char *bare, const char *fmt, int count) {
        if (n >= max) return;
        mail_tree_row &r = out[n++];
        if (count > 0)
            std::snprintf(r.label, sizeof r.label, fmt, count);
        else
            text_copy(r.label, sizeof r.label, bare);
        r.depth = depth;
        r.code = code;
    };
    const char *station = cs->station_callsign[0] ? cs->station_callsign : "This station";
    // A name is passed as the format too, but with count 0 the label is copied, not formatted, so
    // a percent sign in a callsign or folder name is not read as a conversion. Such rows must keep
    // the count at 0.
    add(0, -1, station, station, 0);
    add(1, MAIL_F_INBOX, "Inbox", "Inbox (%d)", mail_inbox_unread(cs));
    char custom[MAIL_CUSTOM_MAX][24];
    const int nc = mail_custom_folders(cs, custom, MAIL_CUSTOM_MAX);
    for (int k = 0; k < nc; k++) add(1, MAIL_F_CUSTOM + k, custom[k], custom[k], 0);
    add(1, MAIL_F_CARRIED, "Carried for others", "Carried for others (%d)", cs->mail->carried_count);
    // proj may be null; Waiting and Drafts then show without a number.
    add(1, MAIL_F_WAITING, "Waiting to send", "Waiting to send (%d)", proj ? proj->wait_n : 0);
    add(1, MAIL_F_SENT, "Sent", "Sent", 0);
    add(1, MAIL_F_DRAFTS, "Drafts", "Drafts (%d)", proj ? proj->draft_n : 0);
    add(1, MAIL_F_MAILBOX, "Mailbox (net)", "Mailbox (net)", 0);
    add(1, MAIL_F_EMERGENCIES, "Emergencies", "Emergencies (%d!)", emergencies_open);
    return n;
}

// The mark is looked up by a key of sender, check value and id, not by place in the list, so it
// stays with the mail when rows move.
bool mail_row_fav(const mail_view_prefs *p, const cs_mail_row &r) {
    if (!p) return false;
    char key[40];
    mv_key(key, r.from, r.crc16, r.id);
    return mv_is_fav(p, key);
}

void mail_thread_build(const client_state *cs, const char *folder, const mail_view_prefs *p, mail_thread *out) {
    const cs_mail *m = cs->mail;
    thread_walk w{.rows = m->list, .count = m->list_count, .visited = {}, .out = out};
    out->n = 0;
    const char *want = folder && folder[0] ? folder : "inbox";
    // Rows of other folders start as visited, which keeps them out of the walk, although
    // crc_listed still sees them as parents.
    for (int i = 0; i < w.count; i++) w.visited[i] = !is(row_folder(m->list[i]), want);
    // With C answering B and B answering A, listed as C, B, A, the first two are passed over, then
    // A is placed at depth 0 and thread_collect adds B at 1 and C at 2.
    for (int i = 0; i < w.count; i++) {
        if (w.visited[i]) continue;
        const int parent = m->list[i].in_reply_to_crc16;
        if (parent >= 0 && crc_listed(m->list, w.count, i, parent)) continue;  // a reply: under its mail
        w.visited[i] = true;
        append(&w, i, 0);
        thread_collect(&w, i, 1);
    }
    // Replies to mail of another folder, below the sixth level, or in a loop.
    for (int i = 0; i < w.count; i++)
        if (!w.visited[i]) append(&w, i, 0);

    // Sort 0 without the favourites filter is the thread order itself, so nothing is left to do.
    if (!p || (p->sort == 0 && !p->favourites_only)) return;
    static mv_row rows[CS_MAIL_ROWS];
    static int order[CS_MAIL_ROWS];
    for (int k = 0; k < out->n; k++) {
        const cs_mail_row &r = m->list[out->idx[k]];
        rows[k] = mv_row{.sender = r.from, .received_ms = r.received_ms, .favourite = mail_row_fav(p, r)};
    }
    const int shown = mv_order(rows, out->n, p->sort, p->favourites_only, order);
    int idx[CS_MAIL_ROWS];
    // order holds positions in rows, not mail indexes: with out->idx 4, 2, 7 and order 2, 0 the
    // result is 7, 4. It is built in a separate array because writing straight into out->idx would
    // overwrite entries still to be read.
    for (int k = 0; k < shown; k++) idx[k] = out->idx[order[k]];
    for (int k = 0; k < shown; k++) {
        out->idx[k] = idx[k];
        // Once sorted or filtered, a reply need not stand below its mail, so the indent is
        // dropped.
        out->depth[k] = 0;
    }
    out->n = shown;
}

// Scans the outbox from the front and returns the first match. The pointer goes into the outbox
// rows and must not be kept past a change of them.
const cs_outbox_row *mail_own_answer_to(const client_state *cs, int crc16, const char *sender) {
    if (crc16 < 0 || !sender || !sender[0]) return nullptr;
    for (const cs_outbox_row &r : cs->outbox->rows) {
        if (!r.mine || !is(r.kind, "MAIL") || is(r.state, "draft")) continue;
        if (r.in_reply_to_crc16 != crc16) continue;
        if (strcasecmp(r.dst, sender) == 0 || strcasecmp(r.mail_to, sender) == 0) return &r;
    }
    return nullptr;
}

bool mail_claimed_by_other(const client_state *cs, int64_t mail_id, char *op, size_t op_size) {
    const cs_seats *s = cs->seats;
    // No more than 16 claims are looked at, even if the count is higher. This client's own claim
    // is passed over, so writing an answer here does not mark the mail as taken by another.
    for (int i = 0; i < s->claims && i < 16; i++) {
        const cs_compose_claim &c = s->rows[i];
        if (c.mail_id != mail_id || c.client_id == int64_t(cs->session_id)) continue;
        // op may be null when just the answer matters, as in mail_inbox_cell; it is left untouched
        // when the result is false.
        if (op) text_copy(op, op_size, c.operator_name);
        return true;
    }
    return false;
}

void mail_inbox_cell(const client_state *cs, const mail_view_prefs *p, const cs_mail_row &r, int depth, int column,
                     int64_t now_ms, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    switch (column) {
        case 0:
            put(buf, size, mail_row_fav(p, r) ? "*" : "");
            break;
        case 1:
            std::snprintf(buf, size, "%s%s", mail_claimed_by_other(cs, r.id, nullptr, 0) ? "\xe2\x9c\x8e " : "",
                          r.from[0] ? r.from : "?");
            break;
        case 2: {
            char indent[24] = {};
            // Held to 0..6, so the indent of two spaces a level takes at most 12 of the 24 bytes
            // that strcat appends into.
            int d = depth < 0 ? 0 : depth > MAIL_THREAD_DEPTH ? MAIL_THREAD_DEPTH : depth;
            for (int k = 0; k < d; k++) std::strcat(indent, "  ");
            std::snprintf(buf, size, "%s%s%s%s", indent, d > 0 ? "> " : "", r.subject[0] ? r.subject : "(no subject)",
                          mail_own_answer_to(cs, r.crc16, r.from) ? "  (answered)" : "");
            break;
        }
        case 3:
            rx_age(r, now_ms, buf, size);
            break;
        case 4:
            std::snprintf(buf, size, "%d", r.attachment_count);
            break;
        default:
            break;
    }
}

void mail_carried_cell(const mail_view_prefs *p, const cs_mail_row &r, int column, int64_t now_ms, char *buf,
                       size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    switch (column) {
        case 0:
            std::snprintf(buf, size, "%s%s", mail_row_fav(p, r) ? "* " : "", r.from[0] ? r.from : "?");
            break;
        case 1:
            put(buf, size, r.addressee[0] ? r.addressee : "?");
            break;
        case 2:
            put(buf, size, r.subject[0] ? r.subject : "(no subject)");
            break;
        case 3:
            rx_age(r, now_ms, buf, size);
            break;
        default:
            break;
    }
}

// A row goes to the first list that fits: drafts, whoever made them, then waiting states, then the
// rest. Past 64 entries a list takes no more; for Waiting that limit applies in outbox order,
// before the sort.
void mail_outbox_project(const client_state *cs, bool all, mail_outbox_proj *out) {
    out->draft_n = out->wait_n = out->sent_n = 0;
    const auto &rows = cs->outbox->rows;
    for (int i = 0; i < int(rows.size()); i++) {
        const cs_outbox_row &r = rows[size_t(i)];
        if (is(r.state, "draft")) {
            if (out->draft_n < 64) out->draft[out->draft_n++] = i;
        } else if (csq_state_waiting(r.state)) {
            if (out->wait_n < 64) out->wait[out->wait_n++] = i;
        } else if (all || csq_own_mail_or_chat(r)) {
            if (out->sent_n < 64) out->sent[out->sent_n++] = i;
        }
    }
    // Waiting reads in the order the messages were queued (stable insertion by id).
    for (int k = 1; k < out->wait_n; k++) {
        const int v = out->wait[k];
        int j = k;
        // With ids 12, 9, 10 at indexes 0, 1, 2, wait becomes 1, 0, 2 after the first pass and 1,
        // 2, 0 after the second. The strict comparison keeps equal ids in place.
        while (j > 0 && rows[size_t(out->wait[j - 1])].id > rows[size_t(v)].id) {
            out->wait[j] = out->wait[j - 1];
            j--;
        }
        out->wait[j] = v;
    }
}

int mail_outbox_buttons(const cs_outbox_row &r) {
    // Leaving expired chats aside, a pending row gives 1 + 2 + 8 = 11 and an airing one 1 + 8 = 9:
    // what is being sent can be aborted but not deleted.
    int b = MAIL_B_VIEW;
    if (!is(r.state, "airing")) b |= MAIL_B_DELETE;
    if (csq_expired_chat(&r)) b |= MAIL_B_SEND_AS_MAIL;
    if (is(r.state, "pending") || is(r.state, "airing") || is(r.state, "deferred")) b |= MAIL_B_ABORT;
    return b;
}

// One byte of CS_MAIL_BODY is set aside for the terminator, so a body of CS_MAIL_BODY - 1 bytes
// still counts as whole.
bool mail_body_truncated(int64_t body_len) { return body_len > int64_t(CS_MAIL_BODY) - 1; }

// An unlisted reason comes back as the caller's own pointer, so the result must not outlive error.
const char *mail_draft_why(const char *error) {
    if (!error || !error[0]) return "Saved by you";
    for (const why_row &w : k_draft_why)
        if (is(error, w.error)) return w.text;
    return error;
}

void mail_draft_cell(const cs_outbox_row &r, int column, int64_t now_ms, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    switch (column) {
        case 0:
            std::snprintf(buf, size, "%" PRId64, r.id);
            break;
        case 1:
            put(buf, size, r.kind[0] ? r.kind : "\xe2\x80\x94");
            break;
        case 2:
            put(buf, size, r.dst[0] ? r.dst : "\xe2\x80\x94");
            break;
        case 3:
            std::snprintf(buf, size, "%" PRId64, r.bytes);
            break;
        case 4:
            // Without this test a missing time would be shown as an age counted from 1970.
            if (r.updated_ms <= 0)
                put(buf, size, "\xe2\x80\x94");
            else
                vui_format_epoch(r.updated_ms / 1000, VUI_T_REL_EXACT, now_ms / 1000, buf, size);
            break;
        case 5:
            put(buf, size, mail_draft_why(r.error));
            break;
        default:
            break;
    }
}

void mail_viewer_chat_intro(const char *dst, char *buf, size_t size) {
    // A missing destination is treated like the call to everyone, which also keeps a null dst away
    // from the %s.
    const bool everyone = !dst || !dst[0] || is(dst, "0CQCQCQ");
    std::snprintf(buf, size, "Chat message to %s", everyone ? "everyone (0CQCQCQ)" : dst);
}

// The codes are those of k_mime_names: an overlay may have up to 65536 bytes, plain text, JSON and
// HTML up to 8192, JPEG and PNG up to 1048576, each limit included. A negative length or another
// kind gets no preview.
bool mail_preview_allowed(int mime_code, int64_t data_len) {
    if (data_len < 0) return false;
    switch (mime_code) {
        case 10: return data_len <= 65536;
        case 1:
        case 8:
        case 9: return data_len < 8193;
        case 2:
        case 3: return data_len < 1048577;
        default: return false;
    }
}

const char *mail_mime_name(int mime_code) {
    return mime_code >= 1 && mime_code <= 10 ? k_mime_names[mime_code] : k_mime_names[0];
}

void mail_text_preview(const char *text, size_t len, int width, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (!text) return;
    // With a width of at least 1 each pass consumes at least one byte, so the loop moves on.
    if (width < 1) width = 1;
    if (width > 255) width = 255;
    size_t at = 0, used = 0;
    auto emit = [&](const char *s, size_t n) {
        // Two bytes are held back, so the terminator written after the copy stays inside buf. A
        // piece that is too long is cut, and once the room is used up nothing more is copied.
        if (used + n + 2 > size) n = size > used + 2 ? size - used - 2 : 0;
        std::memcpy(buf + used, s, n);
        used += n;
        buf[used] = '\0';
    };
    for (int line = 0; line < 8 && at < len; line++) {
        const size_t rest = len - at;
        size_t cut = 0, skip = 0;
        const size_t lim = rest < size_t(width) ? rest : size_t(width);
        const void *nl = std::memchr(text + at, '\n', lim);
        if (nl) {
            cut = size_t(static_cast<const char *>(nl) - (text + at));
            skip = 1;
        } else if (rest <= size_t(width)) {
            cut = rest;
        } else if (text[at + size_t(width)] == '\n' || text[at + size_t(width)] == ' ') {
            // rest is greater than width here, so the byte behind the line exists. It is skipped,
            // or the next line would begin with the break itself.
            cut = size_t(width);
            skip = 1;
        } else {
            // sp ends one past the last space. For "hello brave world" at width 10 it stops at 6,
            // so the line is "hello" and the next starts at "brave". With no space in reach, sp
            // gets to 0 and the word is cut at the width.
            size_t sp = lim;
            while (sp > 0 && text[at + sp - 1] != ' ') sp--;
            if (sp > 0) {
                cut = sp - 1;
                skip = 1;
            } else {
                cut = lim;
            }
        }
        if (line > 0) emit("\n", 1);
        emit(text + at, cut);
        at += cut + skip;
    }
    if (at < len) emit("\n...", 4);
}

bool mail_offers_form_install(const char *name) {
    static const char k_end[] = ".zvform";
    const size_t n = name ? std::strlen(name) : 0, e = sizeof k_end - 1;
    // The strict comparison turns down a name that is nothing but the ending, and it is tested
    // first so that name + n - e cannot point before the start.
    return n > e && strcasecmp(name + n - e, k_end) == 0;
}

bool mail_offers_form_view(const char *name) { return name && strcasecmp(name, "form.zvfd") == 0; }

void mail_status_text(const client_state *cs, char *buf, size_t size) {
    if (!buf || !size) return;
    int waiting = 0, airing = 0;
    for (const cs_outbox_row &r : cs->outbox->rows) {
        if (!csq_state_waiting(r.state)) continue;
        waiting++;
        // Counted among the waiting rows, so the second number in the status line is a part of the
        // first, not an addition to it.
        if (is(r.state, "airing")) airing++;
    }
    // The order of the tests below is the order of importance: while anything waits to be sent,
    // neither loading nor the mail server's state is shown.
    const cs_mailserver *ms = cs->mailserver;
    if (waiting > 0)
        std::snprintf(buf, size, "%d message%s waiting to send, %d being sent", waiting, waiting == 1 ? "" : "s",
                      airing);
    else if (!cs->mail->list_loaded)
        put(buf, size, "Loading mail\xe2\x80\xa6");
    else if (!ms->status_loaded)
        put(buf, size, "Mail server: loading");
    else if (!ms->url[0])
        put(buf, size, "Mail server: not set up");
    else if (ms->registered)
        put(buf, size, "Mail server: this station is registered");
    else
        put(buf, size, "Mail server: this station is not registered");
}

void mail_overlay_summary(const void *bytes, size_t len, char *buf, size_t size) {
    if (!buf || !size) return;
    static overlay_object objs[OVERLAY_MAX_OBJECTS];
    const int n = overlay_decode(static_cast<const uint8_t *>(bytes), len, objs, OVERLAY_MAX_OBJECTS);
    if (n < 0) {
        put(buf, size, "not a valid overlay batch");
        return;
    }
    static const char *const k_shapes[4] = {"point", "line", "area", "vector"};
    int count[4] = {}, total = 0;
    char groups[64] = {};
    int group_n = 0;
    for (int i = 0; i < n; i++) {
        const overlay_object &o = objs[i];
        // The shape test also keeps the index into count and k_shapes within 0..3.
        if (o.tombstone || o.shape > 3) continue;  // a withdrawal of an earlier object
        count[o.shape]++;
        total++;
        if (!o.group[0]) continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; j++) seen = !objs[j].tombstone && std::strcmp(objs[j].group, o.group) == 0;
        if (seen) continue;
        const size_t at = std::strlen(groups);
        const size_t add = std::strlen(o.group) + (group_n ? 2 : 0);
        // A group name goes in whole or not at all. group_n counts just the names that went in, so
        // the commas and the plural agree with what is shown.
        if (at + add < sizeof groups) {
            std::snprintf(groups + at, sizeof groups - at, "%s%s", group_n ? ", " : "", o.group);
            group_n++;
        }
    }
    std::string s = std::to_string(total) + " object" + (total == 1 ? "" : "s") + ": ";
    bool first = true;
    for (int k = 0; k < 4; k++) {
        if (!count[k]) continue;
        s += std::string(first ? "" : ", ") + std::to_string(count[k]) + " " + k_shapes[k] + (count[k] == 1 ? "" : "s");
        first = false;
    }
    if (group_n) s += std::string(" - group") + (group_n > 1 ? "s" : "") + ": " + groups;
    put(buf, size, s.c_str());
}

void mail_emergencies_sentence(const client_state *cs, char *buf, size_t size, bool *alarm) {
    const cs_emergency *m = cs->emergency;
    const int open = emergency_incidents_open_count(m);
    const bool own = m->own_active;
    // The alarm follows the open count alone; own_active changes the wording but does not raise
    // it.
    if (alarm) *alarm = open > 0;
    if (open == 0 && !own && m->incident_count == 0) {
        put(buf, size,
            "No emergencies. Distress calls heard on the air, and this station's own, are listed in the Emergency "
            "window.");
        return;
    }
    std::snprintf(buf, size,
                  "Every distress call this station holds is listed in one place: the Emergency window. %d %s open%s.",
                  open, open == 1 ? "call is" : "calls are", own ? ", this station's own included" : "");
}

int mail_emergency_rows(const client_state *cs, int64_t now_ms, char (*rows)[160], int *incident, int max) {
    const cs_emergency *m = cs->emergency;
    int order[16];
    const int n = ev_order(m, order);
    int out = 0;
    for (int k = 0; k < n && k < 6 && out < max; k++) {
        const cs_emergency_incident &e = m->incidents[order[k]];
        if (ev_state(e) != 0) continue;  // only open calls are offered
        char caller[80], age[48];
        ev_caller(e, caller, sizeof caller);
        ev_age_text(now_ms - e.last_heard_ms, age, sizeof age);
        // " ago" is added to any age but "just now", so this text must stay the same as the one
        // ev_age_text writes.
        const bool now = std::strcmp(age, "just now") == 0;
        std::snprintf(rows[out], 160, "%s  heard %s%s: open it", caller, age, now ? "" : " ago");
        // The index into m->incidents is stored, not the place in the order, and it moves in step
        // with rows, so incident[i] belongs to rows[i].
        incident[out++] = order[k];
    }
    return out;
}

int mail_mailbox_members(const client_state *cs, char (*ids)[17], char (*labels)[48], int max) {
    int n = 0;
    for (const cs_cluster_member &m : cs->cluster->members) {
        if (n >= max || n >= 16) break;
        if (!m.member_id[0] || !m.live || m.self) continue;
        text_copy(ids[n], 17, m.member_id);
        // The first eight characters of the id help to tell apart members that carry the same
        // label.
        std::snprintf(labels[n], 48, "%s (%.8s)", m.label[0] ? m.label : m.member_id, m.member_id);
        n++;
    }
    return n;
}
