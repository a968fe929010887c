// The three kinds of package the station fetches for the client: applets and shared forms, which
// the repository serves, and map packs. Their constant kind records for the fetch engine (and,
// for the first two, the mail channel), the install contexts that tie a download or a mailed
// package to the applet store, the shared forms store or the map packs store, the installed
// versions asked about by mail, and the sentences the Applets window shows about the repository.
// Callers pass the kind record to the engine's functions directly. UI thread only, but the map
// packs' install, which runs on the engine's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/zvd_fetch.h"

struct applet_repo;
struct client_state;
struct fsh_repo;
struct map_packs;
struct zevra_client;

const zv_dist_kind *dist_kind_applets();
const zv_dist_kind *dist_kind_forms();
const zv_dist_kind *dist_kind_map_packs();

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
struct map_pack_install_ctx {
    map_packs *store;
};

bool install_applet(zvd_install *in);
bool install_shared_form(zvd_install *in);
// On the engine's worker thread: the pack checked against the station's checksum and its own
// reader, and written into the store's folder (which does not change); the store is not touched.
bool install_map_pack(zvd_install *in);
// On the UI thread after it: the store takes the new file in.
void adopt_map_pack(const zvd_install *in);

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
