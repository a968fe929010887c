// The repository mail channel, asking side: commands mailed and open requests kept.
#include "client/forms/zvd_mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/core/client_cmd.h"
#include "client/core/zevra_client.h"
#include "common/text.h"
#include "common/version.h"

const char ZVD_ANSWER_SENDER[] = "DEDIVIVED";

namespace {

const char NOT_QUEUED[] = "the mail could not be queued";

// Gives mutable access to the state behind a const kind and sets the back pointer on the way.
// on_sent is handed only the kind and finds the state again through here. kind->state must not be
// null, since it is written to at once.
zv_dist_state *mail_state_of(const zv_dist_kind *kind) {
    zv_dist_state *st = kind->state;
    st->kind = kind;
    return st;
}

// Runs when the send_mail call made by send_command finishes; user is the kind given there, so the
// kind has to outlive the call. A null err leaves the "Asked ..." text standing, while an error
// replaces it and raises inet.changes.
void on_sent(const char *answer, const char *err, void *user) {
    (void)answer;
    if (!err) return;
    zv_dist_state *st = mail_state_of(static_cast<const zv_dist_kind *>(user));
    snprintf(st->status, sizeof st->status, "The mail to %s was not sent: %s", st->kind->robot, err);
    st->inet.changes++;
}

// Mails body to the kind's mailbox; true when queued. asked: the status text's tail, or null.
bool send_command(const zv_dist_kind *kind, zevra_client *link, const char *body, const char *asked) {
    // The link is stored before it is tested, so a call with null also clears the link kept in the
    // state.
    zv_dist_state *st = mail_state_of(kind);
    st->link = link;
    if (!link) return false;
    dstr a;
    dstr_append(&a, "{\"dst\":\"0CQCQCQ\",\"to\":[");
    // Mailbox and body go through the JSON string writer because they may hold quotes or line
    // breaks; the pieces around them are fixed JSON.
    dstr_append_json_str(&a, kind->mailbox);
    dstr_append(&a, "],\"subject\":\"\",\"body\":");
    dstr_append_json_str(&a, body);
    if (st->mail_by_inet) dstr_append(&a, ",\"transport\":\"inet\"");
    if (!dstr_append(&a, "}")) return false;
    if (zevra_client_call(link, "send_mail", a.s.c_str(), on_sent, const_cast<zv_dist_kind *>(kind)) != 0) return false;
    // The status changes only once the mail is queued. With asked null the old text stays, which
    // zvd_mail_ask_get uses.
    if (asked) snprintf(st->status, sizeof st->status, "Asked %s %s", kind->robot, asked);
    return true;
}

// Forgets the follow-up offered by an earlier answer. Without it, zvd_mail_ask_next could mail a
// page command that belongs to the previous list or search.
void clear_paging(zv_dist_state *st) {
    st->next_kind = 0;
    st->next_text[0] = '\0';
    st->last_kind = 0;
    st->last_page = 0;
}

// Plain ASCII ranges, independent of the locale; a byte of a UTF-8 letter such as an accented e
// fails.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Records an open request of that name (the oldest slot goes when all are taken).
void record_ask(zv_dist_state *st, const char *name, int64_t now, bool details) {
    zvd_mail_ask *slot = nullptr;
    for (zvd_mail_ask &a : st->asks)
        if (a.asked_unix && a.details == details && strcmp(a.name, name) == 0) slot = &a;
    for (zvd_mail_ask &a : st->asks)
        if (!slot && !a.asked_unix) slot = &a;
    for (zvd_mail_ask &a : st->asks)
        if (!slot || (slot->asked_unix && a.asked_unix < slot->asked_unix)) slot = &a;
    text_copy(slot->name, sizeof slot->name, name);
    // A zero asked_unix marks a free slot, so a caller passing 0 for now gets the clock's time;
    // otherwise the new entry would count as unused.
    slot->asked_unix = now ? now : static_cast<int64_t>(time(nullptr));
    slot->details = details;
}

// Gives the time of an open request, or 0 when there is none or name is null. Details and download
// requests for one name are kept apart by the details flag.
int64_t asked_at(const zv_dist_kind *kind, const char *name, bool details) {
    const zv_dist_state *st = mail_state_of(kind);
    for (const zvd_mail_ask &a : st->asks)
        if (a.asked_unix && a.details == details && name && strcmp(a.name, name) == 0) return a.asked_unix;
    return 0;
}

// Mails the check batch starting at check next.
bool send_check_batch(const zv_dist_kind *kind, zevra_client *link, bool first) {
    zv_dist_state *st = mail_state_of(kind);
    char body[1456] = "check";
    int len = 5, end = st->check_next;
    while (end < st->check_count && end - st->check_next < ZVD_CHECK_BATCH) {
        char item[48];
        const int n = snprintf(item, sizeof item, " %s %d", st->check[end].name, st->check[end].version);
        // n leaves out the terminator, so len + n may reach at most 1455 in the 1456-byte body. An
        // entry that does not fit ends the batch and stays for the next one.
        if (len + n >= static_cast<int>(sizeof body)) break;
        // Copies the terminator too, so body is a complete string after each entry: "check" (5)
        // plus " abc 12" (7) gives len 12.
        memcpy(body + len, item, static_cast<size_t>(n) + 1);
        len += n;
        end++;
    }
    // Nothing left to ask about, which includes an empty check list: no mail goes out.
    if (end == st->check_next) return false;
    char asked[160];
    snprintf(asked, sizeof asked, "about %syour installed %s. The answer arrives as mail.", first ? "" : "the rest of ",
             kind->plural_again);
    if (!send_command(kind, link, body, asked)) return false;
    // check_next is not moved here. Until something else advances it, a further call starts again
    // at the same entry; check_end tells how far this mail reached.
    st->check_end = end;
    st->next_kind = 0;
    return true;
}

}  // namespace

const char *zvd_mail_default_mailbox(bool forms, char *out, size_t size) {
    char host[128];
    zevra_build_web_host(host, sizeof host);
    snprintf(out, size, "%s@%s", forms ? "forms" : "applets", host);
    return out;
}

void zvd_mail_set_internet(const zv_dist_kind *kind, bool on) { mail_state_of(kind)->mail_by_inet = on; }

// Rewrites the typed text as lower-case words with one space between them: "  Net  LOG" becomes
// "net log". On failure out is left empty and err, when given, holds the reason.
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
    // Cleared only after the mail is queued, so a failed request leaves the earlier "Next page"
    // offer usable.
    clear_paging(mail_state_of(kind));
    return true;
}

bool zvd_mail_ask_next(const zv_dist_kind *kind, zevra_client *link) {
    zv_dist_state *st = mail_state_of(kind);
    // Kind 2 continues a check that took more than one mail, kind 1 mails the stored command text
    // as it stands, and other values mean there is nothing to continue.
    if (st->next_kind == 2) return send_check_batch(kind, link, false);
    if (st->next_kind != 1 || !st->next_text[0]) return false;
    if (!send_command(kind, link, st->next_text, "for the next page. The answer arrives as mail.")) return false;
    // The offer is used up once queued, so a second press before the next answer sends nothing.
    st->next_kind = 0;
    return true;
}

bool zvd_mail_ask_find(const zv_dist_kind *kind, zevra_client *link, const char *text, char *err, size_t err_cap) {
    char words[160], body[168];
    // The words are tested before the link, so a typing mistake is reported even without a
    // connection. Five words of 20 with four spaces make 104 bytes, which fits both buffers.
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
    return true;
}

bool zvd_mail_ask_info(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now) {
    char body[40];
    if (!name || !name[0]) return false;
    // At most 5 + 27 = 32 bytes, so the 40-byte body is never cut by snprintf.
    snprintf(body, sizeof body, "info %.27s", name);
    if (!send_command(kind, link, body, "for the details. The answer arrives as mail.")) return false;
    record_ask(mail_state_of(kind), name, now, true);
    return true;
}

bool zvd_mail_ask_get(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now) {
    char body[40];
    if (!name || !name[0]) return false;
    snprintf(body, sizeof body, "get %.27s", name);
    if (!send_command(kind, link, body, nullptr)) return false;
    record_ask(mail_state_of(kind), name, now, false);
    return true;
}

bool zvd_mail_ask_check(const zv_dist_kind *kind, zevra_client *link, const zvd_check_entry *entries, int count) {
    zv_dist_state *st = mail_state_of(kind);
    // The entries are copied into the state because later batches are mailed from there, after the
    // caller's array may be gone. Entries beyond ZVD_CHECK_MAX are left out in input order, before
    // sorting; a null array gives an empty list and the call returns false.
    st->check_count = 0;
    for (int i = 0; entries && i < count && st->check_count < ZVD_CHECK_MAX; i++) {
        // Insertion keeps the list sorted by name.
        int at = st->check_count;
        // Larger names move up one place to open the gap. Equal names keep their input order
        // because the comparison is strict.
        while (at > 0 && strcmp(st->check[at - 1].name, entries[i].name) > 0) {
            st->check[at] = st->check[at - 1];
            at--;
        }
        text_copy(st->check[at].name, sizeof st->check[at].name, entries[i].name);
        st->check[at].version = entries[i].version;
        st->check_count++;
    }
    // Unlike a list or search, this clears before sending: the check list has just been replaced,
    // so an old "Check the rest" would refer to entries that are gone.
    clear_paging(st);
    st->too_many = false;
    st->check_next = st->check_end = 0;
    return send_check_batch(kind, link, true);
}

int64_t zvd_mail_asked(const zv_dist_kind *kind, const char *name) { return asked_at(kind, name, false); }

int64_t zvd_mail_info_asked(const zv_dist_kind *kind, const char *name) { return asked_at(kind, name, true); }

// An empty label means zvd_mail_ask_next has nothing to send.
const char *zvd_mail_next_label(const zv_dist_kind *kind) {
    const int k = mail_state_of(kind)->next_kind;
    return k == 1 ? "Next page" : k == 2 ? "Check the rest" : "";
}
