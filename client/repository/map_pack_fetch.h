// Map packs downloaded through the station: the client never reaches the internet itself. The
// station keeps the list of packs its map-pack source offers, downloads a chosen pack and hands it
// over in base64 chunks; this side asks for the list and keeps it, downloads one pack at a time
// (others wait), checks size and SHA-256 against the list and installs into a store. Stepped by
// map_pack_fetch_tick once per frame; answers arrive on the UI thread. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct zevra_client;
struct map_packs;

constexpr int MAP_PACK_OFFERS_MAX = 256;
constexpr int MAP_PACK_QUEUE_MAX = 64;
constexpr int MAP_PACK_CHUNK_BYTES = 45000;
constexpr int64_t MAP_PACK_MAX_BYTES = 536870912;

struct map_pack_offer {
    char pack_id[64] = {};
    char pack_title[128] = {};
    char pack_group[64] = {};
    char pack_sha256[65] = {};
    char source_date[40] = {};
    char pack_author[16] = {};
    char download_state[16] = {};
    char download_error[200] = {};
    int64_t pack_bytes = 0;
    bool has_box = false;
    double box[4] = {};  // south, west, north, east, degrees
};

// The station's list as last received.
struct map_pack_catalog {
    bool arrived = false;
    bool source_enabled = false;
    char manifest_state[16] = {};
    char manifest_error[200] = {};
    char manifest_url[256] = {};
    int64_t manifest_unix = 0;
    char manifest_generated[40] = {};
    bool bundled = false;
    map_pack_offer offers[MAP_PACK_OFFERS_MAX];
    int32_t offer_count = 0;
    uint32_t changes = 0;  // grows whenever a list is taken or the status line changes
};

// Called when a download ends: outcome, pack id, title (or id) and the result sentence.
typedef void (*map_pack_done_fn)(bool ok, const char *pack_id, const char *title, const char *message);

// Asks for the station's list ("refresh" when the operator asked). One request at a time: asks
// meanwhile become one more request afterwards, a refresh when any of them was.
void map_pack_fetch_list(zevra_client *link, bool refresh);
// Downloads a pack into the store: at once when idle, else it waits (at most 64 waiting).
void map_pack_fetch_start(zevra_client *link, const char *pack_id, map_packs *store);
// Switches the station's map-pack source on or off, then asks for the list again.
void map_pack_fetch_set_source(zevra_client *link, bool on);
void map_pack_fetch_tick(zevra_client *link, double now);
void map_pack_fetch_set_done_hook(map_pack_done_fn hook);
const map_pack_catalog *map_pack_fetch_catalog();
// The offer with that pack id in the list, or null.
const map_pack_offer *map_pack_fetch_offer(const char *pack_id);
const char *map_pack_fetch_current();  // "" when idle
int map_pack_fetch_queued();
bool map_pack_fetch_is_queued(const char *pack_id);
const char *map_pack_fetch_status();
// The reason of the last failure when it was this pack's, else null.
const char *map_pack_fetch_failure(const char *pack_id);
// Progress words for one pack; false when it is neither being fetched nor waiting.
bool map_pack_fetch_row_words(const char *pack_id, int64_t list_size, char *buf, size_t size);
// Stage 0 waiting, 1 downloading, 2 copying, 3 verifying.
void map_pack_words(int stage, int64_t done, int64_t total, char *buf, size_t size);
// Frees the buffer and clears the download state and the list.
// Installs the pack file at path into the store on a thread of its own, so that no frame waits
// for its read and checks; the tick ends it. Its words: "Installing <file name>..." while it runs,
// then the install's result. False with nothing started while another file install runs.
bool map_pack_fetch_install_file(map_packs *store, const char *path);
bool map_pack_fetch_file_busy();
const char *map_pack_fetch_file_words();
void map_pack_fetch_reset();
