// The distribution fetch engine: package lists and packages of one kind (applets, shared forms)
// got through the station. The client asks the station for the kind's list, asks it to download
// a package from its internet source, polls once a second while it does, then copies the package
// over the daemon link in base64 pieces of 45000 bytes, one request at a time, and hands the
// whole package to the kind's install function. One engine serves every kind: the caller passes
// a constant kind record naming the commands, texts, limits and install function, whose state
// record the engine keeps. UI thread only; answers arrive through the link's completion
// functions on the same thread. The state owns its copy buffer; nothing here writes to disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/applet_cat.h"

struct zevra_client;
struct zv_dist_state;

constexpr int ZVD_QUEUE_MAX = 16;
constexpr int ZVD_CONTEXT_MAX = 32;
constexpr int ZVD_PIECE_BYTES = 45000;
constexpr size_t ZVD_INSTALL_MSG = 300;

// Installs a complete package: true on success; msg receives one sentence either way.
typedef bool (*zvd_install_fn)(const void *context, const uint8_t *bytes, size_t len, const applet_cat_row *row,
                               char *msg, size_t msg_cap);
// Told when a download ends.
typedef void (*zvd_done_fn)(bool ok, const char *name, const char *status);

// A kind of package; constant, made by the kind's owner.
struct zv_dist_kind {
    zv_dist_state *state;
    bool forms;
    const char *noun;          // "applet"
    const char *robot;         // the repository mailbox as shown in sentences
    const char *title;         // "Applets", in list error sentences
    const char *plural;        // "applets", in source sentences
    const char *plural_again;  // the same, in check sentences
    const char *array_key;     // "applets" or "forms"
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
};

// The station's list of a kind.
struct zv_dist_inet {
    bool have;  // a list answer arrived
    bool source_on;
    char list_state[16];  // "none", "fetching", "ready", "failed", "off"
    char list_error[200];
    char list_url[256];
    int64_t fetched_unix;  // 0 never
    bool station_copy;     // the copy shipped with the station
    bool automatic;        // the current list came from the station's automatic refresh
    int64_t next_auto_unix;
    applet_cat cat;
    char row_state[APPLET_CAT_MAX_ROWS][16];
    char row_error[APPLET_CAT_MAX_ROWS][200];
    int32_t changes;  // raised by each list, failed list ask or switch, and each download's end
};

struct zv_dist_item {
    applet_cat_row row;
    // Handed to the install function unread; aligned for the record it holds (pointers among it).
    alignas(std::max_align_t) uint8_t context[ZVD_CONTEXT_MAX];
};

enum {
    ZVD_IDLE = 0,
    ZVD_FETCH_ASKED = 1,
    ZVD_WAITING = 2,
    ZVD_COPYING = 3,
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
    uint8_t *buffer;  // total bytes, owned
    zv_dist_item queue[ZVD_QUEUE_MAX];
    int queued;
    char status[300];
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
// Asks the station for the list; a second ask while one is in flight is remembered, once.
void zvd_fetch_list(const zv_dist_kind *kind, zevra_client *link, bool refresh);
// Asks for the list with the station's automatic refresh, when none is in flight.
void zvd_fetch_list_auto(const zv_dist_kind *kind, zevra_client *link);
// Switches the station's internet source of the kind, then asks for the list.
void zvd_fetch_set_source(const zv_dist_kind *kind, zevra_client *link, bool enabled);
// Starts or queues a download of the row (context: up to 32 bytes for the install function).
void zvd_fetch_start(const zv_dist_kind *kind, zevra_client *link, const applet_cat_row *row, const void *context,
                     size_t context_len);
// The per-frame step; now is the caller's clock in seconds.
void zvd_fetch_tick(const zv_dist_kind *kind, zevra_client *link, double now);
// The name being downloaded, or "" when idle.
const char *zvd_fetch_current(const zv_dist_kind *kind);
bool zvd_fetch_is_queued(const zv_dist_kind *kind, const char *name);
const char *zvd_fetch_status(const zv_dist_kind *kind);
void zvd_fetch_set_done_hook(const zv_dist_kind *kind, zvd_done_fn done);
// Frees the buffer and clears the list, the download, the queue, the status and the hook.
void zvd_fetch_reset(const zv_dist_kind *kind);
