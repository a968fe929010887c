#include "daemon/frames/burst_table.h"

#include <stb/stb_ds.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/frames/shortburst_plan.h"

namespace {

struct station_key {
    uint8_t b[6];
};

station_key key_of(const uint8_t *packed) {
    station_key k;
    std::memcpy(k.b, packed, sizeof k.b);
    return k;
}

uint64_t low_bits(uint32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

void free_burst(inflight_burst *b) {
    if (!b) return;
    std::free(b->data);
    std::free(b->lengths);
    std::free(b);
}

void free_series(longburst_series *s) {
    if (!s) return;
    std::free(s->data);
    std::free(s);
}

}  // namespace

// Both tables are stb_ds hash maps of owned records; the map's entry order decides eviction
// ties and the order in which ageing scans.
struct inflight_entry {
    station_key key;
    inflight_burst *value;
};

struct longburst_entry {
    station_key key;
    longburst_series *value;
};

struct inflight_table {
    inflight_entry *map;
    int32_t capacity;
};

struct longburst_table {
    longburst_entry *map;
    int32_t capacity;
};

namespace {

// What eviction (entry_time) and ageing (entry_seen) need to know of an entry of either table.
bool entry_complete(const inflight_entry &e) { return e.value->complete; }
uint64_t entry_time(const inflight_entry &e) { return e.value->last_frame_ms; }
uint64_t entry_seen(const inflight_entry &e) { return e.value->last_frame_ms; }
void entry_free(inflight_entry &e) { free_burst(e.value); }
bool entry_complete(const longburst_entry &e) { return e.value->complete; }
uint64_t entry_time(const longburst_entry &e) { return e.value->last_chunk_ms; }
uint64_t entry_seen(const longburst_entry &e) { return e.value->last_seen_ms; }
void entry_free(longburst_entry &e) { free_series(e.value); }

template <typename Table>
Table *table_create(int32_t capacity) {
    if (capacity <= 0) return nullptr;
    auto *t = static_cast<Table *>(std::calloc(1, sizeof(Table)));
    if (t) t->capacity = capacity;
    return t;
}

template <typename Table>
void table_destroy(Table *t) {
    if (!t) return;
    for (ptrdiff_t i = 0; i < hmlen(t->map); i++) entry_free(t->map[i]);
    hmfree(t->map);
    std::free(t);
}

template <typename Table>
void table_remove(Table *t, station_key k) {  // a copy: k may point into the map
    ptrdiff_t i = hmgeti(t->map, k);
    if (i < 0) return;
    entry_free(t->map[i]);
    (void)hmdel(t->map, k);
}

// Frees the sender's old entry, or makes room when the table is full: the incomplete entry idle
// the longest, or, when all are complete, the one idle the longest of all.
template <typename Table>
void table_make_room(Table *t, const station_key &k) {
    if (hmgeti(t->map, k) >= 0) {
        table_remove(t, k);
        return;
    }
    const ptrdiff_t n = hmlen(t->map);
    if (n < t->capacity) return;
    ptrdiff_t victim = -1;
    for (int pass = 0; pass < 2 && victim < 0; pass++) {
        for (ptrdiff_t i = 0; i < n; i++) {
            if (pass == 0 && entry_complete(t->map[i])) continue;
            if (victim < 0 || entry_time(t->map[i]) < entry_time(t->map[victim])) victim = i;
        }
    }
    if (victim >= 0) table_remove(t, t->map[victim].key);
}

template <typename Table>
void table_tick(Table *t, uint64_t now_ms, uint64_t idle_ms) {
    if (!t) return;
    for (bool removed = true; removed;) {
        removed = false;
        for (ptrdiff_t i = 0; i < hmlen(t->map); i++) {
            const auto &e = t->map[i];
            if (entry_complete(e) || now_ms - entry_seen(e) < idle_ms) continue;
            table_remove(t, e.key);
            removed = true;
            break;
        }
    }
}

template <typename Table>
auto *table_get(Table *t, const uint8_t *key) {
    decltype(t->map[0].value) none = nullptr;
    if (!t || !key) return none;
    const station_key k = key_of(key);
    ptrdiff_t i = hmgeti(t->map, k);
    return i < 0 ? none : t->map[i].value;
}

}  // namespace

inflight_table *inflight_table_create(int32_t capacity) { return table_create<inflight_table>(capacity); }
void inflight_table_destroy(inflight_table *t) { table_destroy(t); }
int32_t inflight_count(const inflight_table *t) { return t ? int32_t(hmlen(t->map)) : 0; }

int inflight_open(inflight_table *t, const uint8_t *key, int32_t kind, uint32_t frame_count, int32_t top_rung,
                  uint64_t now_ms) {
    if (!t || !key) return 0;
    uint32_t max_frames, slot;
    if (kind == INFLIGHT_KIND_BULK) {
        max_frames = 64;
        slot = INFLIGHT_BULK_SLOT;
    } else if (kind == INFLIGHT_KIND_SHORT) {
        max_frames = SHORTBURST_MAX_SEGMENTS;
        slot = INFLIGHT_SHORT_SLOT;
    } else {
        return 0;
    }
    if (frame_count < 1 || frame_count > max_frames) return 0;
    const station_key k = key_of(key);
    table_make_room(t, k);
    auto *b = static_cast<inflight_burst *>(std::calloc(1, sizeof(inflight_burst)));
    if (b) {
        b->data = static_cast<uint8_t *>(std::calloc(frame_count, slot));
        b->lengths = static_cast<uint16_t *>(std::calloc(frame_count, sizeof(uint16_t)));
    }
    if (!b || !b->data || !b->lengths) {
        free_burst(b);
        return 0;
    }
    b->kind = kind;
    b->frame_count = uint16_t(frame_count);
    b->top_rung = top_rung;
    b->slot_size = uint16_t(slot);
    b->opened_ms = b->last_frame_ms = now_ms;
    hmput(t->map, k, b);
    return 1;
}

int inflight_feed(inflight_table *t, const uint8_t *key, uint32_t index, const uint8_t *bytes, size_t len,
                  uint64_t now_ms) {
    if (!t || !key || !bytes) return BURST_FEED_REFUSED;
    inflight_burst *b = table_get(t, key);
    if (!b) return BURST_FEED_NO_ENTRY;
    if (index >= b->frame_count || len == 0 || len > b->slot_size) return BURST_FEED_REFUSED;
    if (b->received >> index & 1) return BURST_FEED_REPEAT;
    std::memcpy(b->data + size_t(index) * b->slot_size, bytes, len);
    b->lengths[index] = uint16_t(len);
    b->received |= uint64_t(1) << index;
    b->last_frame_ms = now_ms;
    if ((b->received & low_bits(b->frame_count)) != low_bits(b->frame_count)) return BURST_FEED_STORED;
    b->complete = 1;
    return BURST_FEED_COMPLETE;
}

inflight_burst *inflight_get(inflight_table *t, const uint8_t *key) { return table_get(t, key); }

uint64_t inflight_missing_mask(const inflight_burst *b) {
    return b ? ~b->received & low_bits(b->frame_count) : 0;
}

void inflight_close(inflight_table *t, const uint8_t *key) {
    if (t && key) table_remove(t, key_of(key));
}

void inflight_tick(inflight_table *t, uint64_t now_ms, uint64_t idle_ms) { table_tick(t, now_ms, idle_ms); }

longburst_table *longburst_table_create(int32_t capacity) { return table_create<longburst_table>(capacity); }
void longburst_table_destroy(longburst_table *t) { table_destroy(t); }
int32_t longburst_count(const longburst_table *t) { return t ? int32_t(hmlen(t->map)) : 0; }

int longburst_open(longburst_table *t, const uint8_t *key, uint32_t total, uint16_t check,
                   uint32_t chunk_count, uint64_t now_ms) {
    if (!t || !key) return 0;
    const uint32_t c = shortburst_cap_bytes();
    if (total > LONGBURST_MAX_TOTAL || total <= c) return 0;
    if (chunk_count < LONGBURST_MIN_CHUNKS || chunk_count > LONGBURST_MAX_CHUNKS) return 0;
    if (chunk_count != (total + c - 1) / c) return 0;
    const station_key k = key_of(key);
    table_make_room(t, k);
    auto *s = static_cast<longburst_series *>(std::calloc(1, sizeof(longburst_series)));
    if (s) s->data = static_cast<uint8_t *>(std::calloc(1, total));
    if (!s || !s->data) {
        free_series(s);
        return 0;
    }
    s->total = uint16_t(total);
    s->check = check;
    s->chunk_count = uint8_t(chunk_count);
    s->chunk_size = uint16_t(c);
    s->opened_ms = s->last_chunk_ms = s->last_seen_ms = now_ms;
    hmput(t->map, k, s);
    return 1;
}

int longburst_feed_chunk(longburst_table *t, const uint8_t *key, const uint8_t *bytes, size_t len,
                         uint64_t now_ms) {
    if (!t || !key || !bytes) return BURST_FEED_REFUSED;
    longburst_series *s = table_get(t, key);
    if (!s) return BURST_FEED_NO_ENTRY;
    if (s->chunks_in >= s->chunk_count) return BURST_FEED_REFUSED;
    // Chunk i covers [i * c, min(total, (i + 1) * c)); the series was opened with
    // chunk_count = ceil(total / c), so every chunk below chunk_count starts inside total.
    const size_t c = s->chunk_size;
    auto chunk_len = [&](size_t i) { return i * c >= s->total ? 0 : std::min(c, s->total - i * c); };
    if (s->chunks_in > 0) {
        const size_t prev = s->chunks_in - 1u;
        if (len == chunk_len(prev) && std::memcmp(s->data + prev * c, bytes, len) == 0) {
            s->last_seen_ms = now_ms;
            return BURST_FEED_STORED;
        }
    }
    const size_t at = size_t(s->chunks_in) * c;
    if (len == 0 || len != chunk_len(s->chunks_in) || at + len > s->total) return BURST_FEED_REFUSED;
    std::memcpy(s->data + at, bytes, len);
    s->last_chunk_ms = s->last_seen_ms = now_ms;
    if (++s->chunks_in < s->chunk_count) return BURST_FEED_STORED;
    s->complete = 1;
    return BURST_FEED_COMPLETE;
}

longburst_series *longburst_get(longburst_table *t, const uint8_t *key) { return table_get(t, key); }

void longburst_close(longburst_table *t, const uint8_t *key) {
    if (t && key) table_remove(t, key_of(key));
}

int longburst_phase(uint64_t now_ms, uint64_t since_ms, uint64_t young_ms, uint64_t expiry_ms) {
    const uint64_t age = now_ms > since_ms ? now_ms - since_ms : 0;
    if (age < young_ms) return 0;
    return age < expiry_ms ? 1 : 2;
}

void longburst_tick(longburst_table *t, uint64_t now_ms, uint64_t idle_ms) { table_tick(t, now_ms, idle_ms); }
