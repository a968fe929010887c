// The distribution fetch engine, the client's one download of packages through the station:
// package lists and packages of every kind (applets, shared forms, map packs). The client asks
// the station for the kind's list, asks it to download a package from its internet source, polls
// once a second while it does, then copies the package over the daemon link in base64 pieces of
// 45000 bytes, one request at a time, hashing them as they come, and hands the whole package to
// the kind's install function. One engine serves every kind: the caller passes a constant kind
// record naming the commands, texts, limits and install function, whose state record the engine
// keeps. Two kinds of list rows exist: catalogue rows (applets, shared forms: a name and a
// version, the copy checked against the list's checksum, installed at once) and map pack offers
// (a pack id, the copy checked against the checksum the station gives with it, then checked and
// written by the store on a thread of its own, which the kind's adopt step ends on the UI thread).
// UI thread only but the threaded install; answers arrive through the link's completion functions
// on the same thread. The state owns its copy buffer; nothing here writes to disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/applet_cat.h"

struct zevra_client;
struct zv_dist_state;
struct install_job;
struct crypto_sha256_run;

constexpr int ZVD_QUEUE_MAX = 16;
constexpr int ZVD_PACK_QUEUE_MAX = 64;
constexpr int ZVD_CONTEXT_MAX = 32;
constexpr int ZVD_PIECE_BYTES = 45000;
constexpr size_t ZVD_INSTALL_MSG = 300;
constexpr int ZVD_PACKS_MAX = 256;
constexpr int ZVD_KEPT_MAX = 128;

// What an install is handed and leaves. A threaded install (a kind with an adopt step) runs on a
// worker thread and may read only the context, the bytes and what is written here; adopt then
// runs on the UI thread with the same record.
struct zvd_install {
    const void *context;         // the item's context, as the start was given it
    const uint8_t *bytes;
    size_t len;
    const applet_cat_row *row;   // catalogue kinds: the list's row; null for map packs
    char digest[65];             // SHA-256 of the bytes, lower-case hexadecimal
    char checksum[65];           // the checksum the station gave for the copy ("" for catalogue kinds)
    char msg[ZVD_INSTALL_MSG];   // one sentence either way
    alignas(std::max_align_t) uint8_t kept[ZVD_KEPT_MAX];  // what a threaded install leaves for adopt
};

// Installs a complete package: true on success; msg receives one sentence either way.
typedef bool (*zvd_install_fn)(zvd_install *in);
// The UI thread's end of a threaded install that succeeded.
typedef void (*zvd_adopt_fn)(const zvd_install *in);
// Told when a download ends: the package's name (or pack id), its title and the sentence.
typedef void (*zvd_done_fn)(bool ok, const char *name, const char *title, const char *status);

// A kind of package; constant, made by the kind's owner.
struct zv_dist_kind {
    zv_dist_state *state;
    bool forms;
    const char *noun;          // "applet"
    const char *robot;         // the repository mailbox as shown in sentences
    const char *title;         // "Applets", in list error sentences
    const char *plural;        // "applets", in source sentences
    const char *plural_again;  // the same, in check sentences
    const char *array_key;     // "applets", "forms" or "packs"
    const char *source_id;     // the station's internet source, "zevra_applets"
    const char *list_command;  // "list_applets"
    const char *fetch_command; // "fetch_applet"
    const char *get_command;   // "get_applet"
    const char *mailbox;
    const char *answer_sender;
    const char *subject;
    const char *extension;  // ".zvapp"
    int64_t max_bytes;
    zvd_install_fn install;
    bool packs = false;            // the list's rows are map pack offers (see above), else catalogue rows
    zvd_adopt_fn adopt = nullptr;  // packs: the UI thread's end of the threaded install
};

// A map pack the station's list offers.
struct zvd_pack_offer {
    char pack_id[64];
    char pack_title[128];
    char pack_group[64];
    char pack_sha256[65];
    char source_date[40];
    char pack_author[16];
    char download_state[16];
    char download_error[200];
    int64_t pack_bytes;
    bool has_box;
    double box[4];  // south, west, north, east, degrees
};

// The station's list of a kind.
struct zv_dist_inet {
    bool have;  // a list answer arrived
    bool source_on;
    char list_state[16];  // "none", "fetching", "ready", "failed", "off"
    char list_error[200];
    char list_url[256];
    int64_t fetched_unix;  // 0 never
    char generated[40];    // the list's own date as the station gives it ("" none)
    bool station_copy;     // the copy shipped with the station
    bool automatic;        // the current list came from the station's automatic refresh
    int64_t next_auto_unix;
    // Catalogue kinds: the rows with the station's download state of each.
    applet_cat cat;
    char row_state[APPLET_CAT_MAX_ROWS][16];
    char row_error[APPLET_CAT_MAX_ROWS][200];
    // Map packs: the offers (those without a pack id are not kept).
    zvd_pack_offer packs[ZVD_PACKS_MAX];
    int32_t pack_count;
    int32_t changes;  // raised by each list, failed list ask or switch, and each download's step and end
};

struct zv_dist_item {
    char id[64];         // what the commands name: the row's name, or a pack id
    char title[128];     // in sentences; the id when the list gives none
    applet_cat_row row;  // catalogue kinds: the list's row
    // Handed to the install function unread; aligned for the record it holds (pointers among it).
    alignas(std::max_align_t) uint8_t context[ZVD_CONTEXT_MAX];
};

// A download's stage (zvd_fetch_words takes the stages as the windows show them).
enum {
    ZVD_IDLE = 0,
    ZVD_FETCH_ASKED = 1,
    ZVD_WAITING = 2,
    ZVD_COPYING = 3,
    ZVD_VERIFYING = 4,  // a threaded install runs
};

constexpr int ZVD_CHECK_MAX = 128;
constexpr int ZVD_CHECK_BATCH = 40;
constexpr int ZVD_ASKS_MAX = 24;
constexpr int ZVD_ASKED_RING = 160;
constexpr int ZVD_READS_MAX = 3;

struct zvd_check_entry {
    char name[28];
    int32_t version;
};

// What an open request mailed to the repository asked for. Over the air a sender is only
// claimed: an answer, a package or a reply counts only when it answers one of these.
enum : uint8_t { ZVD_ASK_LIST = 1, ZVD_ASK_SINCE, ZVD_ASK_FIND, ZVD_ASK_CHECK, ZVD_ASK_INFO, ZVD_ASK_GET };
struct zvd_mail_ask {
    char name[128];      // the package asked about (details, package) or the search words
    int64_t asked_unix;  // 0: free
    uint8_t what;        // ZVD_ASK_*
};

constexpr int ZVD_OFFERS_MAX = 32;
constexpr int ZVD_REPLIES_MAX = 8;

// A package offered by a package mail.
struct zv_dist_offer {
    int64_t mail_id;
    applet_cat_row row;
    int64_t time_ms;
};

// A free-text reply of the answering service.
struct zvd_mail_reply {
    int64_t mail_id;
    char text[200];    // the trimmed subject, then ": " and the body's first line when it has one
    char subject[96];
    int64_t time_ms;
};

// The kind's mutable record; read through the functions below.
struct zv_dist_state {
    const zv_dist_kind *kind;
    zevra_client *link;  // the latest link passed in; answers use it for follow-ups
    zv_dist_inet inet;
    int fetch_state;  // ZVD_*
    bool busy;        // a fetch or get of the current download is in flight
    bool list_busy;
    int list_wanted;  // 0 none, 1 another list, 2 another with refresh
    double next_poll;  // 0: not set
    double next_list_poll;
    zv_dist_item current;
    int64_t total;
    int64_t received;
    int64_t station_got;    // what the station said it had downloaded
    bool station_reported;  // it said so
    char copy_sha[65];      // map packs: the checksum the station gave for the copy
    uint8_t *buffer;        // total bytes, owned
    crypto_sha256_run *hash;  // of the bytes copied so far, owned
    install_job *job;       // the threaded install under way, owned
    zv_dist_item queue[ZVD_PACK_QUEUE_MAX];
    int queued;
    char status[300];
    char failed_id[64];       // the package whose download failed last
    char failed_reason[300];  // and why
    zvd_done_fn done;
    bool source_wish;
    // The repository mail channel's asking side.
    bool mail_by_inet;
    int next_kind;  // 0 nothing, 1 a next page can be asked, 2 the rest of a check
    char next_text[200];
    int last_kind;  // 1 list, 2 search
    int32_t last_page;
    bool too_many;
    zvd_check_entry check[ZVD_CHECK_MAX];
    int check_count, check_next, check_end;
    zvd_mail_ask asks[ZVD_ASKS_MAX];
    // The repository mail channel's reading side.
    applet_cat mail_cat;  // assembled from answers
    bool present;         // the mail catalogue holds a list date or rows
    int64_t scan_mark_ms;  // answers at or before this time are not read
    int64_t newest_ms;     // the newest answer applied
    int64_t asked_mails[ZVD_ASKED_RING];
    int asked_count;
    int reads_in_flight;
    char notice[200];
    char last_words[128];
    char cache_path[1024];
    zv_dist_offer offers[ZVD_OFFERS_MAX];
    int offer_count;
    zvd_mail_reply replies[ZVD_REPLIES_MAX];  // newest first
    int reply_count;
    alignas(std::max_align_t) uint8_t install_context[ZVD_CONTEXT_MAX];  // as the item's context
    zv_dist_offer installing_offer;
    bool installing;  // an attachment is being fetched
};

// The kind's station list ("have" is false until a list arrived).
const zv_dist_inet *zvd_fetch_inet(const zv_dist_kind *kind);
// The offer with that pack id in a map pack kind's list, or null.
const zvd_pack_offer *zvd_fetch_offer(const zv_dist_kind *kind, const char *pack_id);
// Asks the station for the list; a second ask while one is in flight is remembered, once.
void zvd_fetch_list(const zv_dist_kind *kind, zevra_client *link, bool refresh);
// Asks for the list with the station's automatic refresh, when none is in flight.
void zvd_fetch_list_auto(const zv_dist_kind *kind, zevra_client *link);
// Switches the station's internet source of the kind, then asks for the list.
void zvd_fetch_set_source(const zv_dist_kind *kind, zevra_client *link, bool enabled);
// Starts or queues a download of the row (context: up to 32 bytes for the install function).
// At most 16 wait (64 map packs); one more is dropped, as is one already queued.
void zvd_fetch_start(const zv_dist_kind *kind, zevra_client *link, const applet_cat_row *row, const void *context,
                     size_t context_len);
// The same for a map pack named by its id (its title is the list's when the download begins).
void zvd_fetch_start_pack(const zv_dist_kind *kind, zevra_client *link, const char *pack_id, const void *context,
                          size_t context_len);
// The per-frame step; now is the caller's clock in seconds.
void zvd_fetch_tick(const zv_dist_kind *kind, zevra_client *link, double now);
// The name being downloaded, or "" when idle.
const char *zvd_fetch_current(const zv_dist_kind *kind);
int zvd_fetch_queued(const zv_dist_kind *kind);
bool zvd_fetch_is_queued(const zv_dist_kind *kind, const char *name);
const char *zvd_fetch_status(const zv_dist_kind *kind);
// The reason of the last failure when it was this package's, else null.
const char *zvd_fetch_failure(const zv_dist_kind *kind, const char *name);
// Progress words for one package; false when it is neither being fetched nor waiting. list_size
// is the list's size of it, for the station's own download.
bool zvd_fetch_row_words(const zv_dist_kind *kind, const char *name, int64_t list_size, char *buf, size_t size);
// Stage 0 waiting, 1 downloading, 2 copying, 3 verifying.
void zvd_fetch_words(int stage, int64_t done, int64_t total, char *buf, size_t size);
void zvd_fetch_set_done_hook(const zv_dist_kind *kind, zvd_done_fn done);
// Frees the buffer (a threaded install joined first) and clears the list, the download, the
// queue, the status, the last failure and the hook.
void zvd_fetch_reset(const zv_dist_kind *kind);
