/*
 * Turns the station's JSON answers into fixed arrays of mail rows and open mails, and keeps the
 * selections valid as those arrays change. An event leads to mail_model_ask_list, whose answer
 * comes back through k_rows to mail_model_apply_list; list_asked_ms and list_again, shared by the
 * two, fold a burst of events into one further request. Confirmed marks, moves and deletions edit
 * the held rows directly. For a cluster member, mail_model_remote_view must name the member first,
 * since answers are matched against that name.
 */
#include "client/models/mail_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_clock.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/friends_model.h"
#include "client/models/model_answers.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "common/base64.h"
#include "common/text.h"

namespace {

void read_row(const json_value &el, cs_mail_row &r) {
    // The reads below pick fields by position, f[0] for id up to f[13] for position, so a new name
    // belongs at the end or every later index shifts.
    model_field f[] = {{"id", {}},          {"received_ms", {}}, {"written_ms", {}}, {"body_len", {}},
                       {"attachment_count", {}}, {"read", {}},   {"crc16", {}},      {"in_reply_to_crc16", {}},
                       {"from", {}},        {"addressee", {}},   {"subject", {}},    {"folder", {}},
                       {"author", {}},      {"position", {}}};
    model_read_fields(el, f);
    // The row may still hold a mail of the previous answer; without this reset its old values
    // could show through where a field is absent.
    r = cs_mail_row{};
    r.id = model_value_in(f[0].value, 0, INT64_MIN, INT64_MAX);
    r.received_ms = model_value_in(f[1].value, 0, INT64_MIN, INT64_MAX);
    r.written_ms = model_value_in(f[2].value, 0, INT64_MIN, INT64_MAX);
    r.body_len = int(model_value_in(f[3].value, 0, INT32_MIN, INT32_MAX));
    r.attachment_count = int(model_value_in(f[4].value, 0, INT32_MIN, INT32_MAX));
    r.read = model_value_bool(f[5].value, false);
    // The fallback is -1 because 0 is a possible CRC-16 value.
    r.crc16 = int(model_value_in(f[6].value, -1, INT32_MIN, INT32_MAX));
    r.in_reply_to_crc16 = int(model_value_in(f[7].value, -1, INT32_MIN, INT32_MAX));
    model_value_copy(f[8].value, r.from, sizeof r.from);
    model_value_copy(f[9].value, r.addressee, sizeof r.addressee);
    model_value_copy(f[10].value, r.subject, sizeof r.subject);
    model_value_copy(f[11].value, r.folder, sizeof r.folder);
    // An empty folder is never kept in a row; mail_model_set_folder holds to the same rule by
    // ignoring an empty name.
    if (!r.folder[0]) text_copy(r.folder, sizeof r.folder, "inbox");
    model_value_copy(f[12].value, r.author, sizeof r.author);
    model_value_copy(f[13].value, r.position, sizeof r.position);
}

// Fills rows from the front and returns how many were filled. Elements that are not objects take
// no slot, so an array of object, number, object gives 2. Rows past the returned count keep their
// old contents, so readers must stop at the count. An answer whose "rows" cannot be opened as an
// array gives 0.
int read_rows(const char *answer, cs_mail_row *rows, int max) {
    int n = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, model_array(answer, "rows", nullptr))) return 0;
    while (n < max && json_array_next(&w, &el))
        if (el.kind == JSON_KIND_OBJECT) read_row(el, rows[n++]);
    return n;
}

int read_names(const json_value &array, char (*names)[16], int max) {
    int n = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, array)) return 0;
    while (n < max && json_array_next(&w, &el))
        if (el.kind == JSON_KIND_STRING) model_value_copy(el, names[n++], 16);
    return n;
}

}  // namespace

// The two open mails inside hold a body of 1 MiB each, so the model takes more than 2 MiB of heap.
// A failed allocation gives null, which the functions taking a client_state check for before they
// touch the model.
cs_mail *mail_model_create() { return new (std::nothrow) cs_mail; }

void mail_model_destroy(cs_mail *m) { delete m; }

void mail_model_apply_list(client_state *cs, const char *answer, const char *err) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m) return;
    // Cleared before anything else, on errors too: otherwise the request at the end would look
    // like one still unanswered and mail_model_ask_list would only set list_again.
    m->list_asked_ms = -1;
    if (!err && answer) {
        m->list_count = read_rows(answer, m->list, CS_MAIL_ROWS);
        m->list_loaded = true;
        // Keeps the index inside the new list: with row 7 selected and 5 rows received it becomes
        // 4, and with none received it becomes -1.
        if (m->selected >= m->list_count) m->selected = m->list_count - 1;
    }
    if (m->list_again) {
        m->list_again = false;
        mail_model_ask_list(cs);
    }
}

int mail_model_ask_list(client_state *cs) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m) return -1;
    const int64_t now = zevra_link_now_ms();
    // With a request sent at 1000 ms, events at 2000 and 4000 only set list_again, and its answer
    // then triggers a single new request. At 11000 ms the difference is 10000, no longer below the
    // limit, so a new request goes out at once.
    if (m->list_asked_ms >= 0 && now - m->list_asked_ms < 10000) {
        m->list_again = true;
        return 0;
    }
    // The request about to be sent covers whatever was noted while the last one was open.
    m->list_again = false;
    // The limit of 200 stays under the 256 rows of CS_MAIL_ROWS. The answer's name must match its
    // entry in k_rows, or mail_model_apply_list is not reached.
    if (act_call_model(cs, "list_mail", "{\"limit\":200,\"addressee_filter\":\"ours\"}", "cs_mail_on_list_resp") != 0) {
        m->list_asked_ms = -1;
        return -1;
    }
    m->list_asked_ms = now;
    return 0;
}

namespace {

// The index of the held own row with this id, -1 when none.
int own_row(const cs_mail *m, int64_t id) {
    for (int i = 0; i < m->list_count; i++)
        if (m->list[i].id == id) return i;
    return -1;
}

// Takes row i out of a list of n rows; the selection stays on the row it was on, or goes with it.
void drop_row(cs_mail_row *rows, int *n, int i, int *selected) {
    // The copy runs forward onto an overlapping range, which std::copy allows when the destination
    // starts before the source. With 5 rows, i = 1 and row 3 selected, rows 2 to 4 move to 1 to 3,
    // the count becomes 4 and the selection 2.
    std::copy(rows + i + 1, rows + *n, rows + i);
    (*n)--;
    if (!selected) return;
    if (*selected == i) *selected = -1;
    else if (*selected > i) (*selected)--;
}

}  // namespace

void mail_model_set_read(client_state *cs, int64_t id, bool read) {
    cs_mail *m = cs ? cs->mail : nullptr;
    // Rows whose answer gave no id hold 0, so an id of 0 must not reach the search, where it would
    // match one of them.
    if (!m || id <= 0) return;
    if (const int i = own_row(m, id); i >= 0) m->list[i].read = read;
}

void mail_model_set_folder(client_state *cs, int64_t id, const char *folder) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || id <= 0 || !folder || !folder[0]) return;
    if (const int i = own_row(m, id); i >= 0) text_copy(m->list[i].folder, sizeof m->list[i].folder, folder);
}

void mail_model_remove(client_state *cs, int64_t id) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || id <= 0) return;
    if (const int i = own_row(m, id); i >= 0) drop_row(m->list, &m->list_count, i, &m->selected);
    // The own and the carried list are both searched, as the id may be held in either. The carried
    // list has no selection here to move along, hence the null.
    for (int i = 0; i < m->carried_count; i++)
        if (m->carried[i].id == id) {
            drop_row(m->carried, &m->carried_count, i, nullptr);
            break;
        }
}

void mail_model_select(client_state *cs, int row) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (m) m->selected = row >= 0 && row < m->list_count ? row : -1;
}

// Empties the view even when the same member is opened again. The old rows and body stay in memory
// but are hidden by count 0 and loaded false. Nothing is sent from here: pending only records that
// the caller's request is awaited, and the member's name is what its answer will be checked
// against.
void mail_model_remote_view(client_state *cs, const char *member) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m) return;
    cs_mail_remote &r = m->remote;
    r.member[0] = '\0';
    r.pending = false;
    r.error[0] = '\0';
    r.count = 0;
    r.selected = -1;
    r.open.loaded = false;
    r.open.id = 0;
    r.open_pending = false;
    r.open_error[0] = '\0';
    if (!member || !member[0]) return;
    text_copy(r.member, sizeof r.member, member);
    r.pending = true;
}

void mail_model_remote_opening(client_state *cs, int row) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || row < 0 || row >= m->remote.count) return;
    cs_mail_remote &r = m->remote;
    r.selected = row;
    r.open_pending = true;
    // Hides the mail shown before, so that it does not stand beside the newly selected row while
    // the answer is awaited.
    r.open.loaded = false;
    r.open_error[0] = '\0';
}

void mail_model_apply_carried(client_state *cs, const char *answer, const char *err) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || err || !answer) return;
    m->carried_count = read_rows(answer, m->carried, CS_MAIL_CARRIED_ROWS);
    m->carried_loaded = true;
}

namespace {

void read_open(cs_mail_open &o, const char *answer) {
    model_field f[] = {{"id", {}},           {"crc16", {}},       {"received_ms", {}}, {"written_ms", {}},
                       {"profile", {}},      {"dial_hz", {}},     {"body_len", {}},    {"read", {}},
                       {"in_reply_to_crc16", {}}, {"from", {}},   {"addressee", {}},   {"from_display", {}},
                       {"author", {}},       {"position", {}},    {"subject", {}},     {"to", {}},
                       {"cc", {}},           {"attachments", {}}, {"body_b64", {}}};
    // The whole answer is wrapped as one object value; its length is taken with strlen, so callers
    // must have ruled out a null answer.
    model_read_fields(json_value{JSON_KIND_OBJECT, answer, std::strlen(answer)}, f);
    o = cs_mail_open{};
    o.id = model_value_in(f[0].value, 0, INT64_MIN, INT64_MAX);
    o.crc16 = int(model_value_in(f[1].value, 0, INT32_MIN, INT32_MAX));
    o.received_ms = model_value_in(f[2].value, 0, INT64_MIN, INT64_MAX);
    o.written_ms = model_value_in(f[3].value, 0, INT64_MIN, INT64_MAX);
    model_value_copy(f[4].value, o.profile, sizeof o.profile);
    o.dial_hz = model_value_in(f[5].value, 0, INT64_MIN, INT64_MAX);
    o.body_len = int(model_value_in(f[6].value, 0, INT32_MIN, INT32_MAX));
    o.read = model_value_bool(f[7].value, false);
    // The flag tells a mail that answers none from one answering a mail whose CRC is 0.
    o.has_in_reply_to = f[8].value.kind != JSON_KIND_ABSENT;
    if (o.has_in_reply_to) o.in_reply_to_crc16 = int(model_value_in(f[8].value, 0, INT32_MIN, INT32_MAX));
    model_value_copy(f[9].value, o.from, sizeof o.from);
    model_value_copy(f[10].value, o.addressee, sizeof o.addressee);
    model_value_copy(f[11].value, o.from_display, sizeof o.from_display);
    model_value_copy(f[12].value, o.author, sizeof o.author);
    model_value_copy(f[13].value, o.position, sizeof o.position);
    model_value_copy(f[14].value, o.subject, sizeof o.subject);
    o.to_count = read_names(f[15].value, o.to, CS_MAIL_NAMES);
    o.cc_count = read_names(f[16].value, o.cc, CS_MAIL_NAMES);
    json_walk w;
    json_value el;
    if (json_array_open(&w, f[17].value)) {
        // 16 is the size of the attachments array. Elements that are not objects are skipped
        // without using up a slot.
        while (o.attachment_count < 16 && json_array_next(&w, &el)) {
            if (el.kind != JSON_KIND_OBJECT) continue;
            model_field a[] = {{"idx", {}}, {"mime_code", {}}, {"data_len", {}}, {"name", {}}, {"mime_name", {}}};
            model_read_fields(el, a);
            cs_mail_attachment &at = o.attachments[o.attachment_count];
            // Without an idx the attachment gets its place among those taken: the second one gets
            // 1.
            at.idx = int(model_value_in(a[0].value, o.attachment_count, INT32_MIN, INT32_MAX));
            at.mime_code = int(model_value_in(a[1].value, 0, INT32_MIN, INT32_MAX));
            at.data_len = int(model_value_in(a[2].value, 0, INT32_MIN, INT32_MAX));
            model_value_copy(a[3].value, at.name, sizeof at.name);
            model_value_copy(a[4].value, at.mime_name, sizeof at.mime_name);
            o.attachment_count++;
        }
    }
    if (f[18].value.kind == JSON_KIND_STRING) {
        const std::string text = json_string_text(f[18].value);
        // Base64 makes at most 3 bytes out of 4 characters, so a buffer as long as the text is
        // large enough.
        std::string bytes(text.size(), '\0');
        const int64_t n = text.empty() ? 0 : base64_decode(text.data(), text.size(), bytes.data(), bytes.size());
        // A failed or empty decode leaves an empty body. A longer one is cut to 1048575 bytes,
        // which leaves room for the closing zero byte; body_len keeps the figure from the answer,
        // not this length.
        const size_t k = n > 0 ? std::min(size_t(n), CS_MAIL_BODY - 1) : 0;
        std::memcpy(o.body, bytes.data(), k);
        o.body[k] = '\0';
    }
    o.loaded = true;
}

// "<code>: <error>" when the answer names a code, else the error alone.
void remote_error(const char *answer, const char *err, char *buf, size_t size) {
    const std::string code = model_text(answer, "code");
    const char *text = err ? err : "(no error message)";
    if (!code.empty())
        std::snprintf(buf, size, "%s: %s", code.c_str(), text);
    else
        text_copy(buf, size, text);
}

}  // namespace

void mail_model_apply_open(client_state *cs, const char *answer, const char *err) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || err || !answer) return;
    read_open(m->open, answer);
}

void mail_model_apply_remote_list(client_state *cs, const char *member, const char *answer, const char *err) {
    cs_mail *m = cs ? cs->mail : nullptr;
    // If the view moved from one member to another while a request was under way, the late answer
    // must neither fill the new view nor end its waiting.
    if (!m || !member || std::strcmp(member, m->remote.member) != 0) return;
    cs_mail_remote &r = m->remote;
    r.pending = false;
    if (err || !answer) {
        remote_error(answer, err, r.error, sizeof r.error);
        // Unlike the own list, which keeps its rows on an error, the member's list is emptied and
        // the error takes its place.
        r.count = 0;
        r.selected = -1;
        return;
    }
    r.error[0] = '\0';
    r.count = read_rows(answer, r.rows, CS_MAIL_ROWS);
    if (r.selected >= r.count) r.selected = r.count - 1;
}

void mail_model_apply_remote_open(client_state *cs, const char *member, const char *answer, const char *err) {
    cs_mail *m = cs ? cs->mail : nullptr;
    if (!m || !member || std::strcmp(member, m->remote.member) != 0) return;
    cs_mail_remote &r = m->remote;
    r.open_pending = false;
    if (err || !answer) {
        remote_error(answer, err, r.open_error, sizeof r.open_error);
        // Only the open mail is given up; the member's list and its selected row stay.
        r.open.loaded = false;
        return;
    }
    read_open(r.open, answer);
    r.open_error[0] = '\0';
}

void mail_model_apply_event(client_state *cs, const char *event) {
    if (!cs || !cs->mail) return;
    // Asked before the type is looked at, so any mail event refreshes the list, while only a
    // received mail can go on to the sound.
    mail_model_ask_list(cs);
    if (!event || model_text(event, "type") != "mail_received") return;
    // Mail from a friend whose alert is Sound rings the mail tone; one set to Mute or Notify rings
    // nothing, as the chat side does.
    const std::string from = model_text(event, "from");
    const int fi = from.empty() ? -1 : cs_friend_find(cs, from.c_str());
    if (fi >= 0 && cs->friends->rows[size_t(fi)].alert == 2) notices_model_alert_sound(cs, NP_MAIL_ARRIVED);
}

namespace {

void on_event(client_state *cs, const char *, const char *event) { mail_model_apply_event(cs, event); }

// A row serves either an answer, by name, or the events of a stream. The mail row names no type
// because mail_model_apply_event tells the types apart itself. The remote answers are not listed:
// their functions also need the member, which on_answer does not pass.
const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_mail_on_list_resp", .on_answer = mail_model_apply_list},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_mail_on_carried_resp",
     .on_answer = mail_model_apply_carried},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_mail_on_get_resp", .on_answer = mail_model_apply_open},
    {.stream = "mail", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool mail_model_register() { return cr_register("mail", k_rows); }
