// The bytes of bursts still arriving, per sending station: the in-flight table (one bulk burst
// or short burst per sender, frame by frame) and the long-burst table (one series of 2 to 4
// short-burst chunks per sender). Keys are the sender's 6-byte packed callsign. Event-loop
// thread only. Tables own their entries; inflight_get/longburst_get lend them until the next
// call that changes the table.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t {
    INFLIGHT_KIND_BULK = 0,
    INFLIGHT_KIND_SHORT = 1,
    INFLIGHT_BULK_SLOT = 1012,  // the largest raw bulk frame
    INFLIGHT_SHORT_SLOT = 10,
    LONGBURST_MAX_TOTAL = 640,
    LONGBURST_MIN_CHUNKS = 2,
    LONGBURST_MAX_CHUNKS = 4,
};

// Results of the feeds.
enum : int {
    BURST_FEED_STORED = 0,
    BURST_FEED_COMPLETE = 1,
    BURST_FEED_REPEAT = 2,  // in-flight only: that frame is already in
    BURST_FEED_NO_ENTRY = -1,
    BURST_FEED_REFUSED = -2,
};

// Ageing limits and long-burst phases the event loop's timer uses.
inline constexpr uint64_t INFLIGHT_IDLE_MS = 600000;
inline constexpr uint64_t LONGBURST_IDLE_MS = 180000;
inline constexpr uint64_t LONGBURST_YOUNG_MS = 60000;

struct inflight_burst {
    int32_t kind;
    uint16_t frame_count;
    int32_t top_rung;   // as the opener announced it; not interpreted here
    uint64_t received;  // bit i: frame i is in
    uint16_t slot_size;
    uint8_t *data;      // frame i at i * slot_size
    uint16_t *lengths;  // bytes stored per frame
    uint64_t opened_ms;
    uint64_t last_frame_ms;
    uint8_t complete;
};

// Frame i's bytes as stored in the entry.
inline const uint8_t *inflight_frame(const inflight_burst *e, uint32_t i) { return e->data + size_t(i) * e->slot_size; }

struct longburst_series {
    uint16_t total;
    uint16_t check;  // integrity value announced for the series
    uint8_t chunk_count;
    uint8_t chunks_in;
    uint16_t chunk_size;  // fixed when the series opens
    uint8_t *data;        // total bytes; chunk i at i * chunk_size
    uint64_t opened_ms;
    uint64_t last_chunk_ms;
    uint64_t last_seen_ms;  // last new or repeated chunk
    uint8_t complete;
};

struct inflight_table;
struct longburst_table;

// Null for a capacity of 0 or less or no memory.
inflight_table *inflight_table_create(int32_t capacity);
void inflight_table_destroy(inflight_table *t);
int32_t inflight_count(const inflight_table *t);
// 1 when a fresh burst is open (replacing the sender's old one, or evicting another sender's
// when full), else 0 (bad kind or count, missing argument, no memory).
int inflight_open(inflight_table *t, const uint8_t *key, int32_t kind, uint32_t frame_count, int32_t top_rung,
                  uint64_t now_ms);
// BURST_FEED_* for one frame of the sender's burst.
int inflight_feed(inflight_table *t, const uint8_t *key, uint32_t index, const uint8_t *bytes, size_t len,
                  uint64_t now_ms);
inflight_burst *inflight_get(inflight_table *t, const uint8_t *key);
uint64_t inflight_missing_mask(const inflight_burst *b);
void inflight_close(inflight_table *t, const uint8_t *key);
// Drops incomplete bursts idle for at least idle_ms.
void inflight_tick(inflight_table *t, uint64_t now_ms, uint64_t idle_ms);

longburst_table *longburst_table_create(int32_t capacity);
void longburst_table_destroy(longburst_table *t);
int32_t longburst_count(const longburst_table *t);
// 1 when a fresh series is open: total above one short burst (shortburst_cap_bytes, read now
// and kept for the series) and at most 640 bytes, chunk_count = ceil(total / chunk size) in 2..4.
int longburst_open(longburst_table *t, const uint8_t *key, uint32_t total, uint16_t check,
                   uint32_t chunk_count, uint64_t now_ms);
// BURST_FEED_STORED (appended, or a repeat of the previous chunk), BURST_FEED_COMPLETE,
// BURST_FEED_NO_ENTRY, or BURST_FEED_REFUSED (missing argument, all chunks in, wrong length).
int longburst_feed_chunk(longburst_table *t, const uint8_t *key, const uint8_t *bytes, size_t len,
                         uint64_t now_ms);
longburst_series *longburst_get(longburst_table *t, const uint8_t *key);
void longburst_close(longburst_table *t, const uint8_t *key);
// 0 young (age below young_ms), 1 waiting, 2 expired (age at or beyond expiry_ms).
int longburst_phase(uint64_t now_ms, uint64_t since_ms, uint64_t young_ms, uint64_t expiry_ms);
void longburst_tick(longburst_table *t, uint64_t now_ms, uint64_t idle_ms);
