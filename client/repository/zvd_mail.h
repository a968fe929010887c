// The repository mail channel: short commands mailed to the kind's repository mailbox with
// "send_mail" (list, changes since the list's date, next page, search, details, package, check
// of installed versions, a package submitted), the answers, replies and package mails read from
// the station's mail, the search words checked and normalised, and the two mailboxes' defaults
// kept in one place with the answering service's sender name. The state lives in the kind's
// zv_dist_state (client/repository/zvd_fetch.h). UI thread only; error buffers receive one sentence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/zvd_fetch.h"

struct zevra_client;

// The sender name of the repository's answers.
extern const char ZVD_ANSWER_SENDER[];
// The kind's default repository mailbox: "applets@" or "forms@" and the project's web host.
const char *zvd_mail_default_mailbox(bool forms, char *out, size_t size);

void zvd_mail_set_internet(const zv_dist_kind *kind, bool on);
// Checks search words and writes them lower-cased, joined by one blank; false with the reason.
bool applet_find_words_ok(const char *text, char *out, size_t room, char *err, size_t err_cap);

// Each ask mails one command and sets the kind's status text; false when nothing was queued.
bool zvd_mail_ask_list(const zv_dist_kind *kind, zevra_client *link);
// "since <list date>" when the mail catalogue has a list date, else "list".
bool zvd_mail_ask_update(const zv_dist_kind *kind, zevra_client *link);
bool zvd_mail_ask_next(const zv_dist_kind *kind, zevra_client *link);
bool zvd_mail_ask_find(const zv_dist_kind *kind, zevra_client *link, const char *text, char *err, size_t err_cap);
// Details and package requests are recorded as open (now: Unix seconds, 0 for the clock's).
bool zvd_mail_ask_info(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now);
bool zvd_mail_ask_get(const zv_dist_kind *kind, zevra_client *link, const char *name, int64_t now);
// Keeps up to 128 entries sorted by name and mails the first batch of at most 40.
bool zvd_mail_ask_check(const zv_dist_kind *kind, zevra_client *link, const zvd_check_entry *entries, int count);
// Mails the package (len bytes) as "<name><extension>" with "submit" and the note's first line
// (at most 207 characters); false with the reason.
bool zvd_mail_submit(const zv_dist_kind *kind, zevra_client *link, const char *name, const char *note,
                     const uint8_t *bytes, size_t len, char *err, size_t err_cap);
// The time a package (or details) request for that name was mailed while it is open, else 0.
int64_t zvd_mail_asked(const zv_dist_kind *kind, const char *name);
int64_t zvd_mail_info_asked(const zv_dist_kind *kind, const char *name);
// A mail as the caller hands it to the scan, built from the mail model's list.
struct zv_dist_mail {
    int64_t id;
    int64_t time_ms;
    char sender[16];
    char subject[96];
    int32_t attachments;
};

// The cache file of the mail catalogue ("applets_catalog.json", "shared_forms_catalog.json").
void zvd_mail_set_cache(const zv_dist_kind *kind, const char *path);
// Reads the cache file: its catalogue, and its "mail_ms" as the newest answer and the scan mark.
void zvd_mail_load_cache(const zv_dist_kind *kind);
// Writes the cache file: the catalogue's manifest with "mail_ms" first; false on failure (logged).
bool zvd_mail_save_cache(const zv_dist_kind *kind);
// Offers a catalogue with a list date (the shipped file, the station's list): it becomes the mail
// catalogue when that has none or an older one.
void zvd_mail_adopt(const zv_dist_kind *kind, const applet_cat *cat);
// Finds new answer mails of the kind among mails and asks the station for them (at most 3 reads
// in flight); each answer read is applied to the mail catalogue.
void zvd_mail_scan(const zv_dist_kind *kind, zevra_client *link, const zv_dist_mail *mails, int count);
// The mail catalogue when present, else null; its list date in *date when asked.
const applet_cat *zvd_mail_catalog(const zv_dist_kind *kind, int64_t *date);
// Up to room texts of the replies, newest first; their number. A reply to a check gives up the
// check's batch asked last and becomes the status text.
int zvd_mail_replies(const zv_dist_kind *kind, const char **texts, int room);
const char *zvd_mail_notice(const zv_dist_kind *kind);
bool zvd_mail_too_many(const zv_dist_kind *kind);
// Clears the mail channel but its cache path.
void zvd_mail_reset(const zv_dist_kind *kind);
// The package line of a package mail (name version bytes sha256 author title | summary): the
// first line that passes the row check; false when none does.
bool applet_cat_parse_get_mail_for(const char *body, bool forms, applet_cat_row *row);
bool applet_cat_parse_get_mail(const char *body, applet_cat_row *row);
// False when the catalogue names the package at the same version with another checksum.
bool applet_cat_offer_agrees(const applet_cat *cat, const applet_cat_row *offered);
// The offer of that name, or the one at index; null when none.
const zv_dist_offer *zvd_mail_offer(const zv_dist_kind *kind, const char *name);
const zv_dist_offer *zvd_mail_offer_at(const zv_dist_kind *kind, int index);
// Installs the offered package of that name from its mail's attachment. It is installed only
// when the mail catalogue names that name and version with the attachment's checksum: over the
// air a sender is only claimed. The end is told through the status text and the done hook.
void zvd_mail_install(const zv_dist_kind *kind, zevra_client *link, const char *name, const void *context,
                      size_t context_len);
// "Next page", "Check the rest" or "".
const char *zvd_mail_next_label(const zv_dist_kind *kind);
