// The two kinds of package the repository serves, applets and shared forms: their constant kind
// records for the fetch engine and the mail channel, the install contexts that tie a download or
// a mailed package to the applet store or the shared forms store, the installed versions asked
// about by mail, and the sentences the Applets window shows about the repository. Callers pass
// the kind record to the engine's functions directly. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/zvd_fetch.h"

struct applet_repo;
struct client_state;
struct fsh_repo;
struct zevra_client;

const zv_dist_kind *dist_kind_applets();
const zv_dist_kind *dist_kind_forms();

// What a download or a mailed package of each kind is installed with (the engine keeps a copy).
struct applet_install_ctx {
    applet_repo *repo;
    uint8_t force, shipped, shipped_update, source;
    int32_t api_level;
    bool (*untouched)(const char *name);
};
struct fsh_install_ctx {
    fsh_repo *repo;
    uint8_t replace;
};

bool install_applet(const void *context, const uint8_t *bytes, size_t len, const applet_cat_row *row, char *msg,
                    size_t msg_size);
bool install_shared_form(const void *context, const uint8_t *bytes, size_t len, const applet_cat_row *row, char *msg,
                         size_t msg_size);

// Mails the installed versions of the store (in name order, in batches of 40); false without a store.
bool applet_mail_ask_check(zevra_client *link, const applet_repo *repo);
bool fsh_mail_ask_check(zevra_client *link, const fsh_repo *repo);

// Hands the first 256 rows of the client's mail list to the kind's mailbox scan, when the list is
// loaded and the client has a daemon link.
void dist_mail_scan(const zv_dist_kind *kind, client_state *cs);

void applet_check_hint(bool by_internet, bool has_list_date, char *out, size_t size);
void applet_submit_text(const char *name, bool by_internet, int64_t bytes, char *out, size_t size);
bool applet_submit_allowed(bool from_catalogue, const char *author, const char *callsign);
// What the empty Available list says: source 1 the station's list (state its text), 2 the mail
// catalogue, 0 none.
const char *applet_avail_empty_text(int source, const char *state, bool has_list_date);
