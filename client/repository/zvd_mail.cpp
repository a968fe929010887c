// The repository mail channel: commands mailed, open requests kept, answers, replies and package
// mails read and applied.
#include "client/repository/zvd_mail.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>

#include "client/core/client_cmd.h"
#include "client/core/client_platform.h"
#include "client/repository/applet_answer.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"
#include "common/version.h"

// Runs a request-and-answer protocol over mail for a repository kind. The ask functions mail a
// text command and record an open request in the state behind the kind. zvd_mail_scan later picks
// matching mails out of the inbox and fetches their bodies, and on_mail hands each body on as an
// answer, a reply or a package. Answers and packages count only when they match an open request;
// accepted answers update a catalogue that is cached on disk with the open requests. Installing
// fetches the attachment of a held package mail and checks its SHA-256 against that catalogue
// before the kind's install hook runs.
const char ZVD_ANSWER_SENDER[] = "DEDIVIVED";

namespace {

const char NOT_QUEUED[] = "the mail could not be queued";

// Refreshes the back pointer from state to kind on each access, because helpers that receive just
// the state (take_answer, end_install and others) reach the kind through st->kind.
zv_dist_state *mail_state_of(const zv_dist_kind *kind) {
    zv_dist_state *st = kind->state;
    st->kind = kind;
    return st;
}

void on_sent(const char *answer, const char *err, void *user) {
    (void)answer;
    // Success needs no action: send_command has already put its "Asked ..." text in the status,
    // and a failure here overwrites it.
    if (!err) return;
    zv_dist_state *st = mail_state_of(static_cast<const zv_dist_kind *>(user));
    snprintf(st->status, sizeof st->status, "The mail to %s was not sent: %s", st->kind->robot, err);
    st->inet.changes++;
}

// A package carried by a mail.
struct mail_package {
    const char *file_name;
    const uint8_t *bytes;
    size_t len;
};

// Mails body to the kind's mailbox; true when queued. asked: the status text's tail, or null;
// package: the mail's one attachment, or null.
bool send_command(const zv_dist_kind *kind, zevra_client *link, const char *body, const char *asked,
                  const mail_package *package = nullptr) {
    // The link is stored even when it is null, so the state reflects the connection of the latest
    // call.
    zv_dist_state *st = mail_state_of(kind);
    st->link = link;
    if (!link) return false;
    dstr a;
    dstr_append(&a, "{\"dst\":\"0CQCQCQ\",\"to\":[");
    dstr_append_json_str(&a, kind->mailbox);
    dstr_append(&a, "],\"subject\":\"\",\"body\":");
    dstr_append_json_str(&a, body);
    if (package) {
        dstr_append(&a, ",\"attachments\":[");
        dstr_append_attachment(&a, package->file_name, "application/octet-stream", package->bytes, package->len);
        dstr_append(&a, "]");
    }
    if (st->mail_by_inet) dstr_append(&a, ",\"transport\":\"inet\"");
    if (!dstr_append(&a, "}")) return false;
    // The kind, not the state, travels as user data; on_sent gets back to the state through it.
    // The status line is written after this call accepts the mail, so a refused mail leaves the
    // old text standing.
    if (zevra_client_call(link, "send_mail", a.s.c_str(), on_sent, const_cast<zv_dist_kind *>(kind)) != 0) return false;
    if (asked) snprintf(st->status, sizeof st->status, "Asked %s %s", kind->robot, asked);
    return true;
}

// Forgets which page comes next and which was seen last. next_kind is 0 for nothing to continue, 1
// for a further page whose command is in next_text, and 2 for a check with entries left.
// last_words may stay, since it is compared only when last_kind matches.
void clear_paging(zv_dist_state *st) {
    st->next_kind = 0;
    st->next_text[0] = '\0';
    st->last_kind = 0;
    st->last_page = 0;
}

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Records an open request (the oldest slot goes when all are taken) and keeps it in the cache,
// so an answer that comes after a restart still finds it.
void record_ask(const zv_dist_kind *kind, uint8_t what, const char *name, int64_t now) {
    zv_dist_state *st = kind->state;
    zvd_mail_ask *slot = nullptr;
    // Asking the same thing again reuses its slot and renews the time, so one request does not
    // fill several slots. A free slot (asked_unix 0) comes second, and the oldest request is given
    // up last.
    for (zvd_mail_ask &a : st->asks)
        if (a.asked_unix && a.what == what && strcmp(a.name, name) == 0) slot = &a;
    for (zvd_mail_ask &a : st->asks)
        if (!slot && !a.asked_unix) slot = &a;
    if (!slot)
        for (zvd_mail_ask &a : st->asks)
            if (!slot || a.asked_unix < slot->asked_unix) slot = &a;
    text_copy(slot->name, sizeof slot->name, name);
    // A now of 0 means the clock is read here, which also keeps the stored time from being 0, the
    // mark of a free slot.
    slot->asked_unix = now ? now : static_cast<int64_t>(time(nullptr));
    slot->what = what;
    zvd_mail_save_cache(kind);
}

// Gives the time at which this request was made, or 0 when none is open. A null name matches
// nothing, while "" matches requests recorded without a name, such as a check.
int64_t asked_at(const zv_dist_kind *kind, const char *name, uint8_t what) {
    const zv_dist_state *st = mail_state_of(kind);
    for (const zvd_mail_ask &a : st->asks)
        if (a.asked_unix && a.what == what && name && strcmp(a.name, name) == 0) return a.asked_unix;
    return 0;
}

// Whether a mail of time_ms answers an open request of that kind (and name); a details or package
// request must have been asked before the mail and is closed by it.
bool answers_ask(zv_dist_state *st, uint8_t what, const char *name, int64_t time_ms) {
    const bool one_shot = what == ZVD_ASK_INFO || what == ZVD_ASK_GET;
    for (zvd_mail_ask &a : st->asks) {
        if (!a.asked_unix || a.what != what || strcmp(a.name, name) != 0) continue;
        // Mail times are cut to whole seconds before comparing, so a mail stamped 1700000000500 ms
        // still answers a request made at second 1700000000. Without the cut-off, an old details
        // or package mail would close a newer request.
        if (one_shot && time_ms / 1000 < a.asked_unix) continue;
        // Freeing the slot makes the request good for one mail. List, find, since and check
        // requests stay open, so several answers can match them. The caller has to save the cache
        // for the closing to outlast a restart.
        if (one_shot) a.asked_unix = 0;
        return true;
    }
    return false;
}

bool any_ask(const zv_dist_state *st) {
    for (const zvd_mail_ask &a : st->asks)
        if (a.asked_unix) return true;
    return false;
}

// Mails the check batch starting at check next.
bool send_check_batch(const zv_dist_kind *kind, zevra_client *link, bool first) {
    zv_dist_state *st = mail_state_of(kind);
    char body[1456] = "check";
    int len = 5, end = st->check_next;
    while (end < st->check_count && end - st->check_next < ZVD_CHECK_BATCH) {
        char item[48];
        const int n = snprintf(item, sizeof item, " %s %d", st->check[end].name, st->check[end].version);
        // An entry goes in whole or not at all; the >= keeps one byte for the terminating null.
        // What does not fit waits for the next batch.
        if (len + n >= static_cast<int>(sizeof body)) break;
        memcpy(body + len, item, static_cast<size_t>(n) + 1);
        len += n;
        end++;
    }
    // Nothing was added, because no entries are left or none were installed, so no bare "check" is
    // mailed.
    if (end == st->check_next) return false;
    char asked[160];
    snprintf(asked, sizeof asked, "about %syour installed %s. The answer arrives as mail.", first ? "" : "the rest of ",
             kind->plural_again);
    if (!send_command(kind, link, body, asked)) return false;
    // The batch's end is set after the mail is queued. A refused mail therefore leaves check_end
    // and next_kind as they were, and the same batch can be asked again.
    st->check_end = end;
    st->next_kind = 0;
    record_ask(kind, ZVD_ASK_CHECK, "", 0);
    return true;
}

enum mail_use { READ_ANSWER, READ_REPLY, READ_PACKAGE };

// One mail read in flight.
struct mail_read {
    const zv_dist_kind *kind;
    int64_t id;
    int64_t time_ms;
    mail_use use;
    std::string subject;  // trimmed
};

// The subject without a final " [N]".
std::string trimmed_subject(const char *subject) {
    std::string s(subject);
    // The cut comes before the search, so a counter beyond 127 bytes is lost with the rest of the
    // tail.
    if (s.size() > 127) s.resize(127);
    const size_t open = s.rfind(" [");
    if (open == std::string::npos || s.empty() || s.back() != ']' || s.size() - open < 4) return s;
    for (size_t i = open + 2; i + 1 < s.size(); i++)
        if (s[i] < '0' || s[i] > '9') return s;
    return s.substr(0, open);
}

bool asked_before(const zv_dist_state *st, int64_t id) {
    for (int i = 0; i < st->asked_count; i++)
        if (st->asked_mails[i] == id) return true;
    return false;
}

// Keeps the most recently requested mail ids, oldest first. When the list is full everything moves
// down one place and the oldest id is forgotten.
void remember_asked(zv_dist_state *st, int64_t id) {
    if (st->asked_count == ZVD_ASKED_RING) {
        memmove(&st->asked_mails[0], &st->asked_mails[1], sizeof st->asked_mails[0] * (ZVD_ASKED_RING - 1));
        st->asked_count--;
    }
    st->asked_mails[st->asked_count++] = id;
}

// The answer record is shared: answers are handled one at a time on the UI thread.
applet_answer *shared_answer() {
    static std::unique_ptr<applet_answer> a = std::make_unique<applet_answer>();
    return a.get();
}

// Applies one answer body in a fixed order: parse, match to an open request, merge into the
// catalogue, then update paging. A body that fails one of the first three steps leaves the paging
// and newest_ms untouched.
void take_answer(zv_dist_state *st, const char *body, int64_t time_ms) {
    applet_answer *a = shared_answer();
    char err[200], msg[200];
    st->mail_cat.forms = st->kind->forms;
    if (!applet_answer_parse(body, a, err, sizeof err)) {
        log_write(LOG_DEBUG, LOG_CAT_MAIL, "[%s] answer mail left: %s", st->kind->plural, err);
        return;
    }
    // Translates the kind of answer into the kind of request it would settle; whatever is not a
    // page, find, since or check answer counts as details.
    const uint8_t what = a->kind == APPLET_ANSWER_PAGE    ? ZVD_ASK_LIST
                         : a->kind == APPLET_ANSWER_FIND  ? ZVD_ASK_FIND
                         : a->kind == APPLET_ANSWER_SINCE ? ZVD_ASK_SINCE
                         : a->kind == APPLET_ANSWER_CHECK ? ZVD_ASK_CHECK
                                                          : ZVD_ASK_INFO;
    // The name under which the request was recorded: the search words for a find, and for details
    // the first row's name or, with no rows, the name reported as not listed. The other requests
    // were recorded with "".
    const char *about = what == ZVD_ASK_FIND   ? a->words
                        : what == ZVD_ASK_INFO ? (a->row_count ? a->rows[0].name : a->not_listed)
                                               : "";
    if (!answers_ask(st, what, about, time_ms)) {
        log_write(LOG_WARN, LOG_CAT_MAIL,
                  "[%s] an answer mail that answers none of this client's requests was left out",
                  st->kind->plural);
        return;
    }
    if (!applet_cat_apply(&st->mail_cat, a, msg, sizeof msg)) {
        text_copy(st->notice, sizeof st->notice, msg);
        return;
    }
    st->present = true;
    text_copy(st->notice, sizeof st->notice, msg);
    // Takes the maximum because mails may be read out of order; an older answer must not move the
    // time backwards.
    if (time_ms > st->newest_ms) st->newest_ms = time_ms;
    if (a->kind == APPLET_ANSWER_PAGE || a->kind == APPLET_ANSWER_FIND) {
        // Decides whether this page belongs to the listing being paged through. Two find answers
        // do only if their words are the same.
        const bool same = a->kind == st->last_kind && (a->kind == APPLET_ANSWER_PAGE || strcmp(a->words, st->last_words) == 0);
        // A late, lower page of the same listing leaves paging alone. With page 3 seen, page 2
        // arriving afterwards would otherwise send "Next page" back to page 3. Its rows have
        // already been merged above.
        if (!(same && a->page < st->last_page)) {
            st->last_kind = a->kind;
            text_copy(st->last_words, sizeof st->last_words, a->words);
            st->last_page = a->page;
            if (a->more[0]) {
                st->next_kind = 1;
                text_copy(st->next_text, sizeof st->next_text, a->more);
            } else if (st->next_kind == 1) {
                st->next_kind = 0;
                st->next_text[0] = '\0';
            }
        }
    } else if (a->kind == APPLET_ANSWER_SINCE) {
        st->too_many = a->too_many;
    } else if (a->kind == APPLET_ANSWER_CHECK && st->check_next < st->check_end) {
        if (a->more[0]) {
            // The answer was cut short, so the last entry it names, as a row or as removed, shows
            // how far it got. If the batch covers entries 0 to 39 and the last one named is 24,
            // check_end becomes 25 and the next batch starts there. If it names none, the whole
            // batch counts as answered.
            int last = -1;
            for (int i = st->check_next; i < st->check_end; i++) {
                bool named = false;
                for (int r = 0; r < a->row_count && !named; r++) named = strcmp(a->rows[r].name, st->check[i].name) == 0;
                for (int r = 0; r < a->removed_count && !named; r++) named = strcmp(a->removed[r], st->check[i].name) == 0;
                if (named) last = i;
            }
            if (last >= 0) st->check_end = last + 1;
        }
        st->check_next = st->check_end;
        // Entries left over are offered to the user as "Check the rest"; zvd_mail_ask_next sends
        // them when asked.
        if (st->check_next < st->check_count) st->next_kind = 2;
        else if (st->next_kind == 2)
            st->next_kind = 0;
    }
    zvd_mail_save_cache(st->kind);
}

// Turns a package mail into an offer that can be installed later. The attachment itself is not
// fetched here, just the row in the body is kept with the mail's id.
void take_package(zv_dist_state *st, const char *body, int64_t mail_id, int64_t time_ms) {
    applet_cat_row row;
    if (!applet_cat_parse_get_mail_for(body, st->kind->forms, &row)) return;
    if (!answers_ask(st, ZVD_ASK_GET, row.name, time_ms)) {
        log_write(LOG_WARN, LOG_CAT_MAIL,
                  "[%s] a package mail of %s that this client did not ask for was left out", st->kind->plural,
                  row.name);
        return;
    }
    // Saved at once because answers_ask has just closed the request; without this a restart would
    // bring it back as open.
    zvd_mail_save_cache(st->kind);
    zv_dist_offer *held = nullptr;
    for (int i = 0; i < st->offer_count; i++)
        if (strcmp(st->offers[i].row.name, row.name) == 0) held = &st->offers[i];
    // One offer is held per name. With the list full, a package of a new name is dropped, while
    // one of a name already held can still replace its entry.
    if (!held && st->offer_count < ZVD_OFFERS_MAX) {
        held = &st->offers[st->offer_count++];
        memset(held, 0, sizeof *held);
    }
    // A new slot has mail_id 0 and is filled unconditionally. A held offer gives way to a mail of
    // the same time or later, so reading an older mail late does not undo a newer one.
    if (held && (!held->mail_id || held->time_ms <= time_ms)) *held = zv_dist_offer{mail_id, row, time_ms};
    // The row stays out of the mail catalogue: a package mail's own line names nothing the
    // repository's answers have not, so it cannot vouch for the package it carries.
}

// The subject starts with the kind's subject and ':' (ignoring case).
bool reply_subject(const zv_dist_kind *kind, const std::string &subject) {
    // The size test comes first so that subject[n] is a real character; a subject equal to the
    // kind's own, which marks an answer, is not a reply.
    const size_t n = strlen(kind->subject);
    return subject.size() > n && strncasecmp(subject.c_str(), kind->subject, n) == 0 && subject[n] == ':';
}

void take_reply(zv_dist_state *st, const char *body, const mail_read &r) {
    // A reply is a word about a request of this client's: none open, none counts.
    if (!any_ask(st)) return;
    zvd_mail_reply reply{};
    reply.mail_id = r.id;
    reply.time_ms = r.time_ms;
    text_copy(reply.subject, sizeof reply.subject, r.subject.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
    std::string text = r.subject;
    // The first line of the body is enough, cut at 199 bytes; the subject goes in front of it.
    const std::string line(body, std::min<size_t>(strcspn(body, "\r\n"), 199));
    if (!line.empty()) text += ": " + line;
    text_copy(reply.text, sizeof reply.text, text.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
    // Newest first; with the list full the oldest falls out.
    int at = 0;
    while (at < st->reply_count && st->replies[at].time_ms >= reply.time_ms) at++;
    // A reply older than a full list's last entry gets no place. Replies of equal time keep their
    // order of arrival, because the search above passes over equal times.
    if (at < ZVD_REPLIES_MAX) {
        if (st->reply_count < ZVD_REPLIES_MAX) st->reply_count++;
        // The count is raised first, so it already includes the new entry. With two replies held
        // and at = 1, the count becomes 3 and 3 - 1 - 1 = 1 reply moves down. With the list full
        // the count stays, and the last reply is overwritten.
        memmove(&st->replies[at + 1], &st->replies[at],
                sizeof st->replies[0] * static_cast<size_t>(st->reply_count - 1 - at));
        st->replies[at] = reply;
    }
    // A reply to a check gives up the batch asked last.
    if (reply_subject(st->kind, r.subject) && asked_at(st->kind, "", ZVD_ASK_CHECK)) {
        // An empty batch range makes take_answer ignore a later check answer for paging, so the
        // list position does not jump ahead.
        st->check_end = st->check_next;
        text_copy(st->status, sizeof st->status, reply.text);
    }
    st->inet.changes++;
}

void on_mail(const char *answer, const char *err, void *user) {
    // Takes ownership before anything else, so each early return below frees the request.
    std::unique_ptr<mail_read> r(static_cast<mail_read *>(user));
    zv_dist_state *st = mail_state_of(r->kind);
    // The guard matters because zvd_mail_reset sets the count to 0 while reads may still be under
    // way; their late callbacks must not push it below zero.
    if (st->reads_in_flight > 0) st->reads_in_flight--;
    if (err || !answer) return;
    const json_value v = json_member(answer, "body_b64");
    if (v.kind != JSON_KIND_STRING) return;
    // Base64 text is longer than what it decodes to, so its own length plus one is room enough.
    // The handlers get a C string and so read up to the first null byte.
    std::string body(v.len + 1, '\0');
    const int64_t n = base64_decode(v.begin, v.len, body.data(), body.size());
    if (n < 0) return;
    body.resize(static_cast<size_t>(n));
    if (r->use == READ_PACKAGE) take_package(st, body.c_str(), r->id, r->time_ms);
    else if (r->use == READ_REPLY) take_reply(st, body.c_str(), *r);
    else take_answer(st, body.c_str(), r->time_ms);
}

void read_mail(zv_dist_state *st, zevra_client *link, const zv_dist_mail &m, mail_use use) {
    // Remembered before the call, so the scan passes over this mail from now on even if the client
    // refuses the read.
    remember_asked(st, m.id);
    mail_read *r = new mail_read{st->kind, m.id, m.time_ms, use, trimmed_subject(m.subject)};
    char args[48];
    snprintf(args, sizeof args, "{\"id\":%lld}", static_cast<long long>(m.id));
    if (zevra_client_call(link, "get_mail", args, on_mail, r) != 0) {
        delete r;
        return;
    }
    st->reads_in_flight++;
}

}  // namespace

const char *zvd_mail_default_mailbox(bool forms, char *out, size_t size) {
    char host[128];
    zevra_build_web_host(host, sizeof host);
    snprintf(out, size, "%s@%s", forms ? "forms" : "applets", host);
    return out;
}

void zvd_mail_set_internet(const zv_dist_kind *kind, bool on) { mail_state_of(kind)->mail_by_inet = on; }

// Checks and normalises search words: the words are lowered and joined by single spaces, so "  Foo
// BAR" gives "foo bar". On failure out is empty and err holds the reason. Only ASCII letters,
// digits and '-' pass, and a null text counts as no words.
bool applet_find_words_ok(const char *text, char *out, size_t room, char *err, size_t err_cap) {
    size_t len = 0;
    int words = 0;
    const char *why = nullptr;
    if (room) out[0] = '\0';
    for (const char *p = text ? text : ""; *p && !why;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        const char *start = p;
        while (*p && *p != ' ') {
            if (!word_char(*p)) why = "Search words can hold only letters, digits and '-'.";
            p++;
        }
        const size_t n = static_cast<size_t>(p - start);
        if (why) break;
        if (n > 20) why = "Each search word can be at most 20 characters.";
        else if (++words > 5) why = "Search for at most 5 words.";
        else if (len + (words > 1) + n + 1 > room) why = "The search is too long.";
        else {
            if (words > 1) out[len++] = ' ';
            for (size_t i = 0; i < n; i++)
                out[len++] = (start[i] >= 'A' && start[i] <= 'Z') ? static_cast<char>(start[i] - 'A' + 'a') : start[i];
            out[len] = '\0';
        }
    }
    if (!why && words == 0) why = "Type one to five words to search for.";
    if (why) {
        if (room) out[0] = '\0';
        if (err && err_cap) text_copy(err, err_cap, why);
        return false;
    }
    return true;
}

bool zvd_mail_ask_list(const zv_dist_kind *kind, zevra_client *link) {
    if (!send_command(kind, link, "list", "for the list by mail. The answer arrives as mail.")) return false;
    // Paging is cleared after the mail is queued, so a failed request leaves the "Next page" of
    // the earlier listing usable.
    clear_paging(mail_state_of(kind));
    record_ask(kind, ZVD_ASK_LIST, "", 0);
    return true;
}

// Asks for changes since the catalogue's own date, for example "since 1700000000". Without a dated
// catalogue there is nothing to compare with, so the whole list is requested instead.
bool zvd_mail_ask_update(const zv_dist_kind *kind, zevra_client *link) {
    const int64_t date = mail_state_of(kind)->mail_cat.generated_unix;
    if (date <= 0) return zvd_mail_ask_list(kind, link);
    char body[32];
    snprintf(body, sizeof body, "since %lld", static_cast<long long>(date));
    if (!send_command(kind, link, body, "what changed since your list. The answer arrives as mail.")) return false;
    clear_paging(mail_state_of(kind));
    record_ask(kind, ZVD_ASK_SINCE, "", 0);
    return true;
}

bool zvd_mail_submit(const zv_dist_kind *kind, zevra_client *link, const char *name, const char *note,
                     const uint8_t *bytes, size_t len, char *err, size_t err_cap) {
    if (!link) {
        if (err && err_cap) text_copy(err, err_cap, "not connected to a station");
        return false;
    }
    // The note is one line of at most 207 characters.
    const char *n = note ? note : "";
    std::string body = "submit\n" + std::string(n, std::min<size_t>(strcspn(n, "\r\n"), 207));
    // Kept in a named string because package stores just the pointer; it has to live until
    // send_command has built the mail.
    const std::string file_name = std::string(name ? name : "") + kind->extension;
    const mail_package package = {file_name.c_str(), bytes, len};
    if (!send_command(kind, link, body.c_str(), nullptr, &package)) {
        if (err && err_cap) text_copy(err, err_cap, NOT_QUEUED);
        return false;
    }
    return true;
}

// Continues whatever take_answer left unfinished, a check or a listing, and returns false when
// there is nothing to continue. The stored command is mailed word for word.
bool zvd_mail_ask_next(const zv_dist_kind *kind, zevra_client *link) {
    zv_dist_state *st = mail_state_of(kind);
    if (st->next_kind == 2) return send_check_batch(kind, link, false);
    if (st->next_kind != 1 || !st->next_text[0]) return false;
    if (!send_command(kind, link, st->next_text, "for the next page. The answer arrives as mail.")) return false;
    // Withdraws the offer of a next page until the answer brings a new one, so the same page is
    // not asked for twice.
    st->next_kind = 0;
    // Renews the request under the same words as the first page, so the next page's answer finds
    // it even if its slot was reused meanwhile.
    if (st->last_kind == APPLET_ANSWER_FIND)
        record_ask(kind, ZVD_ASK_FIND, st->last_words, 0);
    else
        record_ask(kind, ZVD_ASK_LIST, "", 0);
    return true;
}

// The words are checked before the link, so a typing mistake is reported even while offline. Five
// words of 20 characters with four spaces need 105 bytes with the null, well within the buffer.
bool zvd_mail_ask_find(const zv_dist_kind *kind, zevra_client *link, const char *text, char *err, size_t err_cap) {
    char words[160], body[168];
    if (!applet_find_words_ok(text, words, sizeof words, err, err_cap)) return false;
    if (!link) {
        if (err && err_cap) text_copy(err, err_cap, "not connected to a station");
        return false;
    }
    snprintf(body, sizeof body, "find %s", words);
    if (!send_command(kind, link, body, "to search. The answer arrives as mail.")) {
        if (err && err_cap) text_copy(err, err_cap, NOT_QUEUED);
        return false;
    }
    clear_paging(mail_state_of(kind));
    record_ask(kind, ZVD_ASK_FIND, words, 0);
    return true;
}

// The request is recorded after the mail is queued, and the first details mail not older than it
// closes it. The caller may pass its own time, or 0 for the clock.
bool zvd_mail_ask_info(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now) {
    char body[40];
    if (!name || !name[0]) return false;
    snprintf(body, sizeof body, "info %.27s", name);
    if (!send_command(kind, link, body, "for the details. The answer arrives as mail.")) return false;
    record_ask(kind, ZVD_ASK_INFO, name, now);
    return true;
}

// Works like the details request but leaves the status line alone, since no text is passed.
// take_package accepts a package mail just while this request is open.
bool zvd_mail_ask_get(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now) {
    char body[40];
    if (!name || !name[0]) return false;
    snprintf(body, sizeof body, "get %.27s", name);
    if (!send_command(kind, link, body, nullptr)) return false;
    record_ask(kind, ZVD_ASK_GET, name, now);
    return true;
}

// Replaces the earlier check list with a sorted copy, so entries need not outlive the call.
// Entries beyond ZVD_CHECK_MAX are left out, and a null or empty list ends in false because the
// batch is empty.
bool zvd_mail_ask_check(const zv_dist_kind *kind, zevra_client *link, const zvd_check_entry *entries, int count) {
    zv_dist_state *st = mail_state_of(kind);
    st->check_count = 0;
    for (int i = 0; entries && i < count && st->check_count < ZVD_CHECK_MAX; i++) {
        // Insertion keeps the list sorted by name.
        int at = st->check_count;
        // Shifts larger names up by one until the new one fits; equal names stay in the order
        // given.
        while (at > 0 && strcmp(st->check[at - 1].name, entries[i].name) > 0) {
            st->check[at] = st->check[at - 1];
            at--;
        }
        text_copy(st->check[at].name, sizeof st->check[at].name, entries[i].name);
        st->check[at].version = entries[i].version;
        st->check_count++;
    }
    clear_paging(st);
    st->too_many = false;
    st->check_next = st->check_end = 0;
    return send_check_batch(kind, link, true);
}

int64_t zvd_mail_asked(const zv_dist_kind *kind, const char *name) {
    return asked_at(kind, name, ZVD_ASK_GET);
}

int64_t zvd_mail_info_asked(const zv_dist_kind *kind, const char *name) {
    return asked_at(kind, name, ZVD_ASK_INFO);
}

// The label of the button that leads to zvd_mail_ask_next; empty means there is nothing to
// continue.
const char *zvd_mail_next_label(const zv_dist_kind *kind) {
    const int k = mail_state_of(kind)->next_kind;
    return k == 1 ? "Next page" : k == 2 ? "Check the rest" : "";
}

void zvd_mail_set_cache(const zv_dist_kind *kind, const char *path) {
    text_copy(mail_state_of(kind)->cache_path, sizeof mail_state_of(kind)->cache_path, path);
}

// Starts from an empty catalogue, so a missing, oversized or unreadable file leaves none present.
// The open requests and times are replaced only after the file parses; the cache path must be set
// before.
void zvd_mail_load_cache(const zv_dist_kind *kind) {
    zv_dist_state *st = mail_state_of(kind);
    memset(&st->mail_cat, 0, sizeof st->mail_cat);
    st->mail_cat.forms = kind->forms;
    st->present = false;
    FILE *f = st->cache_path[0] ? fopen(st->cache_path, "rb") : nullptr;
    if (!f) return;
    // Reading stops once the text passes the limit, so a huge file costs at most one buffer more
    // than APPLET_CAT_FILE_MAX before it is refused.
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= APPLET_CAT_FILE_MAX) text.append(buf, n);
    fclose(f);
    char err[128];
    if (text.size() > APPLET_CAT_FILE_MAX ||
        !applet_cat_parse_manifest_for(text.c_str(), kind->forms, &st->mail_cat, err, sizeof err)) {
        log_write(LOG_WARN, LOG_CAT_MAIL, "[%s] mail catalogue %s not read", kind->plural, st->cache_path);
        // Cleared again because a failed parse may have filled part of the catalogue.
        memset(&st->mail_cat, 0, sizeof st->mail_cat);
        st->mail_cat.forms = kind->forms;
        return;
    }
    // scan_mark_ms is fixed here while newest_ms moves on with each answer. Answers up to the mark
    // are skipped by the scan, yet one older than the newest but later than the mark is still read
    // in this session.
    st->newest_ms = st->scan_mark_ms = json_get_int64(text.c_str(), "mail_ms", 0);
    st->present = st->mail_cat.generated_unix > 0 || st->mail_cat.count > 0;
    memset(st->asks, 0, sizeof st->asks);
    // The callback has no captures, so the state comes in through ctx. Each valid item takes the
    // first free slot; items with an unknown request kind or no time are skipped, and those beyond
    // the last slot are dropped.
    json_foreach_array_object(
        text.c_str(), "mail_asks",
        [](const char *item, void *ctx) {
            auto *state = static_cast<zv_dist_state *>(ctx);
            const int64_t what = json_get_int64(item, "what", 0), asked = json_get_int64(item, "asked", 0);
            if (what < ZVD_ASK_LIST || what > ZVD_ASK_GET || asked <= 0) return;
            for (zvd_mail_ask &a : state->asks) {
                if (a.asked_unix) continue;
                char *name = json_get_string(item, "name");
                text_copy(a.name, sizeof a.name, name ? name : "");
                // The string belongs to the caller and is released with free, like the manifest in
                // zvd_mail_save_cache.
                std::free(name);
                a.asked_unix = asked;
                a.what = static_cast<uint8_t>(what);
                return;
            }
        },
        st);
}

// Writes the catalogue together with newest_ms and the open requests as one JSON object that
// zvd_mail_load_cache reads back. Returns false without a cache path, without memory or when the
// write fails; the state in memory is unaffected.
bool zvd_mail_save_cache(const zv_dist_kind *kind) {
    zv_dist_state *st = mail_state_of(kind);
    if (!st->cache_path[0]) return false;
    char *manifest = applet_cat_to_json(&st->mail_cat);
    if (!manifest) {
        log_write(LOG_WARN, LOG_CAT_MAIL, "[%s] no memory to write the mail catalogue", kind->plural);
        return false;
    }
    char head[48];
    snprintf(head, sizeof head, "{\"mail_ms\": %lld, ", static_cast<long long>(st->newest_ms));
    // The open requests, so an answer that comes after a restart still counts.
    dstr asks;
    dstr_append(&asks, "\"mail_asks\": [");
    bool first = true;
    for (const zvd_mail_ask &a : st->asks) {
        if (!a.asked_unix) continue;
        char item[64];
        snprintf(item, sizeof item, "%s{\"what\": %d, \"asked\": %lld, \"name\": ", first ? "" : ", ", a.what,
                 static_cast<long long>(a.asked_unix));
        dstr_append(&asks, item);
        dstr_append_json_str(&asks, a.name);
        dstr_append(&asks, "}");
        first = false;
    }
    dstr_append(&asks, "], ");
    // head already opens the object, so the manifest's own '{' is skipped. A manifest {"a": 1}
    // becomes {"mail_ms": 5, "mail_asks": [], "a": 1}. This needs the manifest to start with '{'
    // and to hold at least one member, because of the comma before it.
    const std::string text = head + asks.s + std::string(manifest + 1);
    free(manifest);
    const std::string tmp = std::string(st->cache_path) + ".tmp";
    const int rc = client_write_atomic(st->cache_path, tmp.c_str(), text.data(), text.size(), 0644);
    if (rc != 0) log_write(LOG_WARN, LOG_CAT_MAIL, "[%s] mail catalogue %s not written: %s", kind->plural, st->cache_path, strerror(rc));
    return rc == 0;
}

// Starts reads for mails not handled yet, up to ZVD_READS_MAX at a time; what does not fit waits
// for a later call. Answers get the free reads first, then replies and packages.
void zvd_mail_scan(const zv_dist_kind *kind, zevra_client *link, const zv_dist_mail *mails, int count) {
    zv_dist_state *st = mail_state_of(kind);
    st->link = link;
    if (!link || !mails) return;
    while (st->reads_in_flight < ZVD_READS_MAX) {
        // The oldest unread answer is picked on each turn, so reads are requested in time order
        // and a newer answer is merged over an older one rather than the other way round.
        const zv_dist_mail *oldest = nullptr;
        for (int i = 0; i < count; i++) {
            const zv_dist_mail &m = mails[i];
            // Senders and subjects compare without regard to case. The subject must equal the
            // kind's exactly once its counter is trimmed.
            if (strcasecmp(m.sender, kind->answer_sender) != 0 || m.time_ms <= st->scan_mark_ms || asked_before(st, m.id))
                continue;
            if (strcasecmp(trimmed_subject(m.subject).c_str(), kind->subject) != 0) continue;
            if (!oldest || m.time_ms < oldest->time_ms) oldest = &m;
        }
        if (!oldest) break;
        const int before = st->reads_in_flight;
        read_mail(st, link, *oldest, READ_ANSWER);
        if (st->reads_in_flight == before) continue;  // refused: it stays in the ring, the next one is tried
    }
    // Replies ("<subject>: ..." or "<noun> ...: ...") and package mails ("<noun> ..." with an
    // attachment).
    const size_t noun_len = strlen(kind->noun);
    for (int i = 0; i < count && st->reads_in_flight < ZVD_READS_MAX; i++) {
        const zv_dist_mail &m = mails[i];
        // No time mark is applied here: whether an old reply or package still counts is decided
        // after reading, by the open requests.
        if (strcasecmp(m.sender, kind->answer_sender) != 0 || asked_before(st, m.id)) continue;
        const std::string subject = trimmed_subject(m.subject);
        if (reply_subject(kind, subject)) {
            read_mail(st, link, m, READ_REPLY);
            continue;
        }
        // The space after the noun keeps longer words out, so with the noun "form" the subject
        // "formal x" does not match. If the subject is the noun alone, the index gives the
        // string's null character and the mail is skipped.
        if (strncasecmp(subject.c_str(), kind->noun, noun_len) != 0 || subject[noun_len] != ' ') continue;
        // A colon decides first, so a mail with both a colon and an attachment is read as a reply.
        if (subject.find(':') != std::string::npos) read_mail(st, link, m, READ_REPLY);
        else if (m.attachments > 0) read_mail(st, link, m, READ_PACKAGE);
    }
}

// Finds the first line of the form "name version bytes sha256 author title | summary" that also
// passes the row check; other lines, such as greetings, are skipped. row is overwritten by each
// candidate, so its content means something only when true is returned.
bool applet_cat_parse_get_mail_for(const char *body, bool forms, applet_cat_row *row) {
    const char *p = body ? body : "";
    while (*p) {
        const char *end = p + strcspn(p, "\r\n");
        std::string line(p, static_cast<size_t>(end - p));
        p = *end ? end + 1 : end;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line.size() > 499) continue;
        std::string f[5];
        size_t at = 0;
        bool six = true;
        for (int i = 0; i < 5 && six; i++) {
            const size_t sp = line.find(' ', at);
            if (sp == std::string::npos) six = false;
            else f[i] = line.substr(at, sp - at), at = sp + 1;
        }
        // Five fields ended by a space must be followed by some text, the title; at is then where
        // that text starts.
        if (!six || at >= line.size()) continue;
        if (f[0].size() > 27 || f[3].size() > 64 || f[4].size() > 15) continue;
        // Digits only, so signs are refused, and at most 6 of them, so atoi cannot overflow. The
        // size field below has the same check with up to 9 digits. Two spaces in a row give an
        // empty field, which fails here.
        if (f[1].empty() || f[1].size() > 6 || f[1].find_first_not_of("0123456789") != std::string::npos) continue;
        if (f[2].empty() || f[2].size() > 9 || f[2].find_first_not_of("0123456789") != std::string::npos) continue;
        memset(row, 0, sizeof *row);
        text_copy(row->name, sizeof row->name, f[0].c_str());
        row->version = atoi(f[1].c_str());
        row->bytes = atoll(f[2].c_str());
        text_copy(row->sha256, sizeof row->sha256, f[3].c_str());
        text_copy(row->author, sizeof row->author, f[4].c_str());
        std::string rest = line.substr(at), title = rest, summary;
        // The first " | " divides title and summary, so further bars stay in the summary: "A | b |
        // c" gives "A" and "b | c".
        const size_t bar = rest.find(" | ");
        if (bar != std::string::npos) {
            title = rest.substr(0, bar);
            summary = rest.substr(bar + 3);
        } else if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, " |") == 0) {
            // An empty summary: trailing blanks were cut from the line earlier, so "Title | "
            // arrives as "Title |" and the full separator is not found.
            title = rest.substr(0, rest.size() - 2);
        }
        // A line without a title before the bar shows the package's name instead.
        text_copy(row->title, sizeof row->title, title.empty() ? row->name : title.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
        text_copy(row->summary, sizeof row->summary, summary.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
        if (applet_cat_row_check(row, forms)) return true;
    }
    return false;
}

bool applet_cat_parse_get_mail(const char *body, applet_cat_row *row) {
    return applet_cat_parse_get_mail_for(body, false, row);
}

// False only when the catalogue holds the same name and version with a different checksum. An
// unknown name, another version or a row without a checksum is no contradiction; listed_package is
// the strict test that installing uses.
bool applet_cat_offer_agrees(const applet_cat *cat, const applet_cat_row *offered) {
    const applet_cat_row *held = applet_cat_find(cat, offered->name);
    if (!held || held->version != offered->version) return true;
    if (held->sha256[0]) return strcasecmp(held->sha256, offered->sha256) == 0;
    // A row may carry just the first 8 hex digits of the checksum; then only those are compared.
    if (held->hash8[0]) return strncasecmp(held->hash8, offered->sha256, 8) == 0;
    return true;
}

// The pointer leads into the state's own list, so a later package mail of that name or a reset
// changes what it shows. Copy the offer to keep it, as zvd_mail_install does.
const zv_dist_offer *zvd_mail_offer(const zv_dist_kind *kind, const char *name) {
    const zv_dist_state *st = mail_state_of(kind);
    for (int i = 0; name && i < st->offer_count; i++)
        if (strcmp(st->offers[i].row.name, name) == 0) return &st->offers[i];
    return nullptr;
}

const zv_dist_offer *zvd_mail_offer_at(const zv_dist_kind *kind, int index) {
    const zv_dist_state *st = mail_state_of(kind);
    return index >= 0 && index < st->offer_count ? &st->offers[index] : nullptr;
}

namespace {

// The common end of an install, good or bad: sets the status, logs it and tells the done callback,
// if there is one. It names the package from installing_offer, which must therefore be filled
// before any path leads here.
void end_install(zv_dist_state *st, bool ok, const char *sentence) {
    text_copy(st->status, sizeof st->status, sentence);
    st->inet.changes++;
    log_write(ok ? LOG_INFO : LOG_WARN, LOG_CAT_MAIL, "[%s] %s", st->kind->plural, sentence);
    const applet_cat_row &row = st->installing_offer.row;
    if (st->done) st->done(ok, row.name, row.title[0] ? row.title : row.name, st->status);
}

// The mail catalogue's row of the offer's name and version whose checksum the bytes have; the
// row named by an answer, never the mail's own claim.
bool listed_package(const zv_dist_state *st, const applet_cat_row &offered, const char *sha) {
    if (!st->present) return false;
    const applet_cat_row *held = applet_cat_find(&st->mail_cat, offered.name);
    if (!held || held->version != offered.version) return false;
    if (held->sha256[0]) return strcasecmp(held->sha256, sha) == 0;
    return held->hash8[0] && strncasecmp(held->hash8, sha, 8) == 0;
}

void not_the_listed(zv_dist_state *st, const char *name) {
    char sentence[300];
    snprintf(sentence, sizeof sentence,
             "%s not installed: the mail's package is not the one the list names. Check for updates and ask for the "
             "%s again.",
             name, st->kind->noun);
    end_install(st, false, sentence);
}

void on_attachment(const char *answer, const char *err, void *user) {
    zv_dist_state *st = mail_state_of(static_cast<const zv_dist_kind *>(user));
    // A reset clears installing, so the answer to a download begun before it is dropped here
    // instead of being installed.
    if (!st->installing) return;
    st->installing = false;
    const applet_cat_row &row = st->installing_offer.row;
    char sentence[300];
    if (err || !answer) {
        snprintf(sentence, sizeof sentence, "%s not installed: could not read the mail's attachment (%s).", row.name,
                 err ? err : "no answer");
        return end_install(st, false, sentence);
    }
    const json_value v = json_member(answer, "data_b64");
    // One byte above the limit, so a package of exactly max_bytes fits and anything that decodes
    // longer is refused below.
    const size_t room = static_cast<size_t>(st->kind->max_bytes) + 1;
    std::string bytes(room, '\0');
    const int64_t n = v.kind == JSON_KIND_STRING ? base64_decode(v.begin, v.len, bytes.data(), room) : -1;
    // Covers a missing or non-string member, a failed decode (negative) and an empty attachment as
    // well as one that is too large.
    if (n < 1 || n > st->kind->max_bytes) {
        snprintf(sentence, sizeof sentence, "%s not installed: the attachment is not a package.", row.name);
        return end_install(st, false, sentence);
    }
    char sha[65];
    // The checksum is computed from the bytes received and compared with the catalogue's row, not
    // with the one the mail states. The catalogue may also have changed since the download began,
    // so the earlier check does not replace this one.
    if (map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<size_t>(n), sha) != 0 ||
        !listed_package(st, row, sha))
        return not_the_listed(st, row.name);
    zvd_install in {};
    in.context = st->install_context;
    // bytes points into a local buffer and row into the state, so the install hook may use them
    // just for the length of the call.
    in.bytes = reinterpret_cast<const uint8_t *>(bytes.data());
    in.len = static_cast<size_t>(n);
    in.row = &row;
    text_copy(in.digest, sizeof in.digest, sha);
    const bool ok = st->kind->install && st->kind->install(&in);
    // The hook's own message is preferred; without one, or without a hook, a plain word is
    // reported.
    end_install(st, ok, in.msg[0] ? in.msg : (ok ? "installed" : "not installed"));
}

}  // namespace

// Starts one install at a time from the offer held under that name. It returns without a word when
// there is no such offer, no link, too large a context or an install already running; otherwise
// the outcome arrives through end_install.
void zvd_mail_install(const zv_dist_kind *kind, zevra_client *link, const char *name, const void *context,
                      size_t context_len) {
    zv_dist_state *st = mail_state_of(kind);
    const zv_dist_offer *offer = zvd_mail_offer(kind, name);
    if (!offer || !link || context_len > ZVD_CONTEXT_MAX || st->installing) return;
    st->link = link;
    // A copy, so a package mail that replaces the held offer during the download cannot change
    // what is being installed. It comes before the check below because end_install reads the name
    // from it.
    st->installing_offer = *offer;
    // An offer is installed only when an answer's list names it at that version.
    if (!listed_package(st, offer->row, offer->row.sha256)) return not_the_listed(st, offer->row.name);
    memset(st->install_context, 0, sizeof st->install_context);
    // The caller's context is copied as well, since the install hook runs after this call has
    // returned.
    if (context && context_len) memcpy(st->install_context, context, context_len);
    st->installing = true;
    snprintf(st->status, sizeof st->status, "Installing %s from the mail...", offer->row.name);
    char args[64];
    snprintf(args, sizeof args, "{\"mail_id\":%lld,\"idx\":0}", static_cast<long long>(offer->mail_id));
    if (zevra_client_call(link, "get_mail_attachment", args, on_attachment, const_cast<zv_dist_kind *>(kind)) != 0)
        st->installing = false;
}

// Takes over a catalogue obtained elsewhere if it is newer than the mailed one. One of equal date
// is not adopted, and one without a date is ignored. From then on "since" requests count from its
// date.
void zvd_mail_adopt(const zv_dist_kind *kind, const applet_cat *cat) {
    zv_dist_state *st = mail_state_of(kind);
    if (!cat || cat->generated_unix <= 0) return;
    if (st->present && st->mail_cat.generated_unix >= cat->generated_unix) return;
    st->mail_cat = *cat;
    st->mail_cat.forms = kind->forms;
    st->present = true;
    st->too_many = false;
    zvd_mail_save_cache(kind);
}

// The date is written even when null is returned, and is then that of the catalogue not marked as
// present.
const applet_cat *zvd_mail_catalog(const zv_dist_kind *kind, int64_t *date) {
    const zv_dist_state *st = mail_state_of(kind);
    if (date) *date = st->mail_cat.generated_unix;
    return st->present ? &st->mail_cat : nullptr;
}

// Fills texts with up to room pointers, newest reply first, and returns how many. They point into
// the state, so the next reply can change what they show.
int zvd_mail_replies(const zv_dist_kind *kind, const char **texts, int room) {
    const zv_dist_state *st = mail_state_of(kind);
    int n = 0;
    for (; texts && n < room && n < st->reply_count; n++)
        texts[n] = st->replies[n].text[0] ? st->replies[n].text : st->replies[n].subject;
    return n;
}

const char *zvd_mail_notice(const zv_dist_kind *kind) { return mail_state_of(kind)->notice; }

bool zvd_mail_too_many(const zv_dist_kind *kind) { return mail_state_of(kind)->too_many; }

// Returns the channel to its starting state in memory but keeps the cache path and the choice of
// transport. The cache file is not touched, so a later zvd_mail_load_cache can bring the saved
// catalogue and requests back.
void zvd_mail_reset(const zv_dist_kind *kind) {
    zv_dist_state *st = mail_state_of(kind);
    char path[sizeof st->cache_path];
    text_copy(path, sizeof path, st->cache_path);
    const bool inet = st->mail_by_inet;
    st->next_kind = st->last_kind = st->last_page = 0;
    st->next_text[0] = st->notice[0] = st->last_words[0] = '\0';
    st->too_many = st->present = false;
    st->check_count = st->check_next = st->check_end = 0;
    memset(st->asks, 0, sizeof st->asks);
    memset(&st->mail_cat, 0, sizeof st->mail_cat);
    st->mail_cat.forms = kind->forms;
    st->scan_mark_ms = st->newest_ms = 0;
    // Calls already sent are not cancelled. on_mail copes with the zeroed count through its guard,
    // and on_attachment stops when it finds installing false.
    st->asked_count = st->reads_in_flight = 0;
    memset(st->offers, 0, sizeof st->offers);
    memset(st->replies, 0, sizeof st->replies);
    st->offer_count = st->reply_count = 0;
    memset(st->install_context, 0, sizeof st->install_context);
    memset(&st->installing_offer, 0, sizeof st->installing_offer);
    st->installing = false;
    st->mail_by_inet = inet;
    text_copy(st->cache_path, sizeof st->cache_path, path);
}
