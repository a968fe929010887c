/*
 * Builds the constant records that tell the fetch engine and the mail channel how a kind of
 * package is named, limited and installed, and connects both to the stores. A record is built on
 * the first call of its function and shared afterwards; it points at one static state and an
 * install callback. The callback casts the opaque context of the install back to the kind's own
 * struct and hands bytes, row and message buffer to the store. Map packs need two steps in order:
 * the install leaves a record in the kept buffer, and the adopt step reads it.
 */
#include "client/repository/dist_kinds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "client/core/client_state.h"
#include "client/repository/applet_repo.h"
#include "client/repository/fsh_repo.h"
#include "client/repository/map_packs.h"
#include "client/repository/zvd_mail.h"
#include "client/models/mail_model.h"
#include "common/text.h"

namespace {

// Function-local statics start zeroed and live until the program ends, so the pointer stored in
// the constant kind record stays valid. Each kind has its own state, so work on one does not
// disturb another.
zv_dist_state *applets_state() {
    static zv_dist_state s {};
    return &s;
}
zv_dist_state *forms_state() {
    static zv_dist_state s {};
    return &s;
}
zv_dist_state *map_packs_state() {
    static zv_dist_state s {};
    return &s;
}

// Takes the vector by value so that it can sort it in place. The order is strcmp's byte order,
// where capitals come before small letters. An empty store still asks, with a count of 0.
bool check(zevra_client *link, const zv_dist_kind *kind, std::vector<zvd_check_entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const zvd_check_entry &a, const zvd_check_entry &b) { return std::strcmp(a.name, b.name) < 0; });
    return zvd_mail_ask_check(kind, link, entries.data(), int(entries.size()));
}

// The part of a callsign or author before its first "-".
size_t base_len(const char *s) { return std::strcspn(s, "-"); }

}  // namespace

// The record keeps a pointer to the mailbox text, so the buffer must be static too. It is filled
// inside the initializer, which runs once, before a caller can see the record.
const zv_dist_kind *dist_kind_applets() {
    static char mailbox[160];
    static const zv_dist_kind k = [] {
        zvd_mail_default_mailbox(false, mailbox, sizeof mailbox);
        // The values are matched to the fields of zv_dist_kind by position, so a field added or
        // moved in that struct must be followed here and in the forms record. The size limit is 48
        // * 1024 = 49152 bytes.
        return zv_dist_kind {applets_state(), false, "applet", "APPLETS", "Applets", "applets",
                             "applets", "applets", "zevra_applets", "list_applets", "fetch_applet", "get_applet",
                             mailbox, ZVD_ANSWER_SENDER, "Zevra applets", ".zvapp", 49152, install_applet};
    }();
    return &k;
}

const zv_dist_kind *dist_kind_forms() {
    static char mailbox[160];
    static const zv_dist_kind k = [] {
        zvd_mail_default_mailbox(true, mailbox, sizeof mailbox);
        return zv_dist_kind {forms_state(), true, "form", "FORMS", "Shared forms", "shared forms",
                             "shared forms", "forms", "zevra_forms", "list_shared_forms", "fetch_shared_form",
                             "get_shared_form", mailbox, ZVD_ANSWER_SENDER, "Zevra forms", ".zvform", 16384,
                             install_shared_form};
    }();
    return &k;
}

// Starts from a zeroed record and sets fields by name. The mailbox stays null, since map packs do
// not use the mail channel. The size limit is 512 * 1024 * 1024 = 536870912 bytes.
const zv_dist_kind *dist_kind_map_packs() {
    static const zv_dist_kind k = [] {
        zv_dist_kind m {};
        m.state = map_packs_state();
        m.noun = "map pack";
        m.title = "Map packs";
        m.plural = m.plural_again = "map packs";
        m.array_key = "packs";
        m.source_id = "zevra_mappacks";
        m.list_command = "list_map_packs";
        m.fetch_command = "fetch_map_pack";
        m.get_command = "get_map_pack";
        m.extension = ".zvpk";
        m.max_bytes = 536870912;
        m.install = install_map_pack;
        m.packs = true;
        m.adopt = adopt_map_pack;
        return m;
    }();
    return &k;
}

// The options live on the stack for this one call. Without a context or a store it returns false
// and leaves the message as it was.
bool install_applet(zvd_install *in) {
    const auto *c = static_cast<const applet_install_ctx *>(in->context);
    if (!c || !c->repo) return false;
    const applet_install_opts opts {c->force != 0, c->shipped != 0, c->shipped_update != 0, c->api_level, c->untouched,
                                    c->source};
    return applet_repo_install(c->repo, in->bytes, in->len, in->row, &opts, in->msg, sizeof in->msg);
}

bool install_shared_form(zvd_install *in) {
    const auto *c = static_cast<const fsh_install_ctx *>(in->context);
    return c && c->repo &&
           fsh_repo_install(c->repo, in->bytes, in->len, in->row, c->replace != 0, in->msg, sizeof in->msg);
}

// The kept buffer is raw storage of fixed size. If the record outgrows it the build stops here,
// where the placement new below would otherwise write past its end.
static_assert(sizeof(map_packs_written) <= ZVD_KEPT_MAX, "the written pack's record is kept for the adopt step");

bool install_map_pack(zvd_install *in) {
    const auto *c = static_cast<const map_pack_install_ctx *>(in->context);
    if (!c || !c->store)
        return text_copy(in->msg, sizeof in->msg, "Not installed: there is no map packs folder."), false;
    // Constructs the record inside the kept buffer, so it travels with the install to the adopt
    // step. Nothing here runs its destructor, so it must not come to own memory.
    map_packs_written *written = new (in->kept) map_packs_written;
    return map_packs_write_checked(c->store->folder, in->bytes, in->len, in->digest, in->checksum, written, in->msg,
                                   sizeof in->msg);
}

// Reads the kept buffer as a finished record, so it may run only after install_map_pack has
// succeeded on the same install.
void adopt_map_pack(const zvd_install *in) {
    const auto *c = static_cast<const map_pack_install_ctx *>(in->context);
    if (c && c->store) map_packs_adopt(c->store, reinterpret_cast<const map_packs_written *>(in->kept));
}

bool applet_mail_ask_check(zevra_client *link, const applet_repo *repo) {
    if (!repo) return false;
    std::vector<zvd_check_entry> e;
    for (int i = 0; i < repo->count && i < APPLET_REPO_MAX; i++) {
        zvd_check_entry x {};
        std::snprintf(x.name, sizeof x.name, "%s", repo->installed[i].name);
        x.version = repo->installed[i].version;
        e.push_back(x);
    }
    return check(link, dist_kind_applets(), std::move(e));
}

bool fsh_mail_ask_check(zevra_client *link, const fsh_repo *repo) {
    if (!repo) return false;
    std::vector<zvd_check_entry> e;
    for (int i = 0; i < repo->count && i < FSH_REPO_MAX; i++) {
        zvd_check_entry x {};
        std::snprintf(x.name, sizeof x.name, "%s", repo->installed[i].name);
        x.version = repo->installed[i].version;
        e.push_back(x);
    }
    return check(link, dist_kind_forms(), std::move(e));
}

// Copies the rows into plain records, so the scan does not depend on the mail model's layout. The
// subject is cut between UTF-8 characters, never inside one.
void dist_mail_scan(const zv_dist_kind *kind, client_state *cs) {
    if (!cs || !cs->link || !cs->mail || !cs->mail->list_loaded) return;
    std::vector<zv_dist_mail> mails;
    for (int i = 0; i < cs->mail->list_count && i < 256; i++) {
        const cs_mail_row &m = cs->mail->list[i];
        zv_dist_mail d {};
        d.id = m.id;
        d.time_ms = m.received_ms;
        text_copy(d.sender, sizeof d.sender, m.from, 15);
        text_copy(d.subject, sizeof d.subject, m.subject, 95, TEXT_CUT_UTF8);
        d.attachments = m.attachment_count;
        mails.push_back(d);
    }
    zvd_mail_scan(kind, cs->link, mails.data(), int(mails.size()));
}

void applet_check_hint(bool by_internet, bool has_list_date, char *out, size_t size) {
    std::snprintf(out, size, "Check for updates sends a mail to APPLETS %s and asks %s. The answer comes back by mail%s.",
                  by_internet ? "over the internet" : "over the radio",
                  has_list_date ? "what changed since your list" : "for the list",
                  by_internet ? ", in a few seconds" : "; over the radio it can take several minutes");
}

// Sizes up to 1023 are shown in bytes and larger ones in KB with one decimal: 1023 gives "1023
// bytes", 1536 gives "1.5 KB".
void applet_submit_text(const char *name, bool by_internet, int64_t bytes, char *out, size_t size) {
    char sz[32];
    if (bytes <= 1023)
        std::snprintf(sz, sizeof sz, "%d bytes", int(bytes));
    else
        std::snprintf(sz, sizeof sz, "%.1f KB", double(bytes) / 1024.0);
    std::snprintf(out, size,
                  "Send %s (%s) to the project's repository. The maintainer looks at every one before it is listed. "
                  "This sends a mail to APPLETS %s%s, and the answer comes back as mail.",
                  name ? name : "", sz, by_internet ? "over the internet" : "over the radio",
                  by_internet ? "" : ", which can take several minutes");
}

// An applet without an author may be sent unless it came from the catalogue. Otherwise the parts
// before the first "-" must match without regard to case: author "n0call-7" and callsign "N0CALL"
// both have a base of 6 characters and match. An author such as "-7" has an empty base and is
// refused.
bool applet_submit_allowed(bool from_catalogue, const char *author, const char *callsign) {
    if (!author || !author[0]) return !from_catalogue;
    if (!callsign || !callsign[0]) return false;
    const size_t a = base_len(author), c = base_len(callsign);
    if (a == 0 || a != c) return false;
    for (size_t i = 0; i < a; i++)
        if (std::tolower(static_cast<unsigned char>(author[i])) != std::tolower(static_cast<unsigned char>(callsign[i])))
            return false;
    return true;
}

// A null or unknown state text falls through to the "No list yet" sentence. The state matters for
// source 1 only and the list date for source 2 only.
const char *applet_avail_empty_text(int source, const char *state, bool has_list_date) {
    if (source == 1) {
        const char *s = state ? state : "";
        if (std::strcmp(s, "failed") == 0) return "The list could not be fetched. Press Refresh to try again.";
        if (std::strcmp(s, "fetching") == 0) return "Fetching the list...";
        if (std::strcmp(s, "ready") == 0) return "The repository has no applets listed yet.";
        return "No list yet. Press Refresh.";
    }
    if (source == 2)
        return has_list_date ? "The repository has no applets listed yet." : "No list yet. Press Check for updates.";
    return "No list yet. Turn on the internet source, or press Check for updates.";
}
