/*
 * Fills the gaps of kept messages and tracks what is still missing. The bulk and short-burst entry
 * points wrap one record in a block_view, differing in their range limit, and share one check and
 * one join. The map of missing ranges decides which buffer bytes count as received: those are
 * compared with new data, the others are filled. A message is complete when the map is empty, and
 * for bulk also when its length is known. The sweep frees records left idle too long.
 */
#include "daemon/air/kept_partials.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "daemon/air/air_record.h"

namespace {

// The block map and buffer with the form's range limit, so that one check and one join serve both.
struct block_view {
    uint8_t state;
    uint8_t *data;
    uint64_t data_size;
    bulk_segment *ranges;
    uint16_t *count;
    int capacity;
};

// The view points into the record, so what block_join writes through it changes the record itself.
block_view view_of(rx_kept_partial *rec, int capacity) {
    return block_view{rec->state, rec->data, rec->data_size, rec->missing, &rec->range_count, capacity};
}

// The end is computed in 64 bits, so a range reaching the top of the 32-bit space does not wrap to
// a small number.
bool in_missing(const block_view &v, uint64_t p) {
    for (int i = 0; i < *v.count; ++i)
        if (p >= v.ranges[i].offset && p < uint64_t(v.ranges[i].offset) + v.ranges[i].len) return true;
    return false;
}

int block_check(const block_view &v, uint64_t pos, const uint8_t *bytes, size_t n) {
    // The position is tested first so that the subtraction cannot go below zero; comparing n with
    // the room left also avoids an overflow in pos + n.
    if (!v.state || !v.data || !bytes || n == 0 || pos > v.data_size || n > v.data_size - pos)
        return RXKP_NOT_APPLICABLE;
    // Bytes inside a missing range have nothing to be compared with; a single difference in a
    // received byte refuses the whole range.
    for (size_t i = 0; i < n; ++i)
        if (!in_missing(v, pos + i) && v.data[pos + i] != bytes[i]) return RXKP_CONFLICT;
    return RXKP_OK;
}

// Builds the new map aside and changes the record only once it is known to fit, so a conflict or a
// full map leaves data and map as they were. Each missing range keeps what lies outside the new
// bytes: missing offset 100 length 50, filled at 110 with 20 bytes, leaves 100 length 10 and 130
// length 20.
int block_join(const block_view &v, uint64_t pos, const uint8_t *bytes, size_t n) {
    int checked = block_check(v, pos, bytes, n);
    if (checked != RXKP_OK) return checked;
    const uint64_t end = pos + n;
    bulk_segment next[RXKPB_MAX_RANGES];
    int count = 0;
    for (int i = 0; i < *v.count; ++i) {
        const bulk_segment r = v.ranges[i];
        const uint64_t r_end = uint64_t(r.offset) + r.len;
        bulk_segment pieces[2];
        int k = 0;
        if (r_end <= pos || r.offset >= end) {
            pieces[k++] = r;
        } else {
            if (r.offset < pos) pieces[k++] = bulk_segment{r.offset, uint32_t(pos - r.offset)};
            if (r_end > end) pieces[k++] = bulk_segment{uint32_t(end), uint32_t(r_end - end)};
        }
        // Tested before the copy, which also keeps next within bounds, as both capacities are at
        // most RXKPB_MAX_RANGES.
        if (count + k > v.capacity) return RXKP_MAP_FULL;
        for (int j = 0; j < k; ++j) next[count++] = pieces[j];
    }
    // The data must be copied before the map is replaced, because in_missing still reads the old
    // map here.
    for (size_t i = 0; i < n; ++i)
        if (in_missing(v, pos + i)) v.data[pos + i] = bytes[i];
    std::memcpy(v.ranges, next, sizeof(bulk_segment) * count);
    *v.count = uint16_t(count);
    return RXKP_OK;
}

bool is_for_sender(const rx_kept_partial *rec, const uint8_t *sender6) {
    return rec && rec->state && sender6 && std::memcmp(rec->sender, sender6, 6) == 0;
}

bool same_identity(const rx_kept_partial *rec, const uint8_t *sender, const uint8_t *target, uint8_t kind) {
    return is_for_sender(rec, sender) && target && std::memcmp(rec->target, target, 6) == 0 && rec->kind == kind;
}

// Resetting the whole record also nulls the data pointer, so clearing it again frees nothing.
void clear(rx_kept_partial *rec) {
    if (!rec) return;
    std::free(rec->data);
    *rec = rx_kept_partial{};
}

}  // namespace

void rxkpb_clear(rx_kept_partial *rec) {
    clear(rec);
}

void rxkpsb_clear(rx_kept_partial *rec) {
    clear(rec);
}

bool rxkpb_is_for_sender(const rx_kept_partial *rec, const uint8_t *sender6) {
    return is_for_sender(rec, sender6);
}

bool rxkpsb_is_for_sender(const rx_kept_partial *rec, const uint8_t *sender6) {
    return is_for_sender(rec, sender6);
}

bool rxkpb_same_message(const rx_kept_partial *rec, const uint8_t *sender, const uint8_t *target,
                        uint8_t kind, uint16_t g1, uint16_t segments, uint32_t g3) {
    return same_identity(rec, sender, target, kind) && rec->msg_crc16 == g1 && rec->frame_count == segments &&
           rec->top_rung == int32_t(g3);
}

bool rxkpsb_same_message(const rx_kept_partial *rec, const uint8_t *sender, const uint8_t *target,
                         uint8_t kind, uint32_t g1, uint16_t g2) {
    return same_identity(rec, sender, target, kind) && rec->size == g1 && rec->msg_crc16 == g2;
}

int rxkpb_check_range(const rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n) {
    if (!rec) return RXKP_NOT_APPLICABLE;
    // The cast is only needed to build the view; block_check writes nothing through it.
    return block_check(view_of(const_cast<rx_kept_partial *>(rec), RXKPB_MAX_RANGES), pos, bytes, n);
}

int rxkpsb_check_range(const rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n) {
    if (!rec) return RXKP_NOT_APPLICABLE;
    return block_check(view_of(const_cast<rx_kept_partial *>(rec), RXKPSB_MAX_RANGES), pos, bytes, n);
}

int rxkpb_join_range(rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n) {
    if (!rec) return RXKP_NOT_APPLICABLE;
    return block_join(view_of(rec, RXKPB_MAX_RANGES), pos, bytes, n);
}

int rxkpsb_join_range(rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n) {
    if (!rec) return RXKP_NOT_APPLICABLE;
    return block_join(view_of(rec, RXKPSB_MAX_RANGES), pos, bytes, n);
}

// Cuts the map to the message's real end, compacting it in place and keeping its order. With n
// 400, a missing range at 300 of length 200 shrinks to 100, and one at 600 is dropped. The buffer
// and data_size stay as they are.
void rxkpb_set_known_len(rx_kept_partial *rec, uint32_t n) {
    if (!rec || rec->state != 1 || n == 0) return;
    int kept = 0;
    for (int i = 0; i < rec->range_count; ++i) {
        bulk_segment r = rec->missing[i];
        if (r.offset >= n) continue;
        if (uint64_t(r.offset) + r.len > n) r.len = n - r.offset;
        rec->missing[kept++] = r;
    }
    rec->range_count = uint16_t(kept);
    rec->known_len = n;
}

// An empty map is not enough for bulk: until the length is known, the end of the message is not
// settled.
bool rxkpb_is_complete(const rx_kept_partial *rec) {
    return rec && rec->state && rec->data && rec->range_count == 0 && rec->known_len != 0;
}

bool rxkpsb_is_complete(const rx_kept_partial *rec) {
    return rec && rec->state && rec->data && rec->range_count == 0;
}

// A last update equal to or later than now is not stale, which also keeps the unsigned subtraction
// from wrapping. The limit itself is still kept: at 600000 ms a record stays, at 600001 it goes.
bool rx_kept_partial_is_stale(uint8_t state, uint64_t last_update, uint64_t now, uint64_t max_age) {
    return state == 1 && last_update < now && now - last_update > max_age;
}

namespace {

int sweep_stale(rx_kept_partial *recs, const char *mode, uint64_t now, void (*clear_fn)(rx_kept_partial *)) {
    int evicted = 0;
    for (int i = 0; i < RXKP_SLOTS; ++i) {
        rx_kept_partial *rec = &recs[i];
        if (!rx_kept_partial_is_stale(rec->state, rec->last_update_ms, now, RXKP_STALE_MS)) continue;
        // Logged before the clear, which wipes sender_text.
        log_kv kv[] = {log_kv_str("mode", mode), log_kv_str("from", rec->sender_text)};
        log_write_kv(LOG_INFO, LOG_CAT_ARQ, "darq_kept_partial_stale_evicted", kv, 2);
        clear_fn(rec);
        ++evicted;
    }
    return evicted;
}

}  // namespace

int air_kept_partials_sweep(event_loop *loop, uint64_t now) {
    air_record *air = air_record_of(loop);
    if (!air) return 0;
    return sweep_stale(air->kept_bulk, "bulk", now, rxkpb_clear) + sweep_stale(air->kept_sb, "sb", now, rxkpsb_clear);
}
