// The burst planners, merges, pours and both burst tables fed with air-borne counts, masks,
// frames, segments and chunks, one operation per input record. Nothing may write outside a
// buffer (the sanitizers watch), and the tables must stay within their capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/shortburst_plan.h"

namespace {

// Reads little pieces of the input; zeros once it runs out.
struct reader {
    // The cursor and the count of bytes left move together in every read, so p + n stays the end
    // of the input.
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    uint64_t u64() { return uint64_t(u32()) | uint64_t(u32()) << 32; }
    // Up to len bytes of the input itself.
    const uint8_t *bytes(size_t *len) {
        *len = *len < n ? *len : n;
        // The length has already been cut to what is left, so callers must use it as it stands
        // after the call: asking for 1000 with 10 left yields 10. The pointer aims into the input
        // itself and is not a copy.
        const uint8_t *b = p;
        p += *len;
        n -= *len;
        return b;
    }
};

// Two fixed answers for the profile source; cases 10 and 11 install one or the other by an input
// bit.
int32_t profile_fzevra() { return 1; }
int32_t profile_fdm() { return 0; }

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    // Keys differ only in a last byte of 0 to 7, so there are eight of them: as many as this table
    // holds and twice what the series table holds.
    inflight_table *inflight = inflight_table_create(8);
    longburst_table *series = longburst_table_create(4);
    std::vector<uint8_t> message(70000);
    // The segment list is carried from record to record: cases 2 and 13 to 15 replace it, cases 2,
    // 3 and 6 read it. It starts with one entry and is only replaced by a non-empty list, so it is
    // never empty.
    std::vector<bulk_segment> kept(1, bulk_segment{0, 1000});
    bulk_plan plan{}, next{};
    // Planned once up front, so a repair record that comes first already has a filled plan to work
    // from.
    bulk_plan_rx(4, 1, &plan);
    shortburst_plan sb{}, sb_next{};
    shortburst_plan_burst(50, &sb);
    uint64_t now = 0;
    // Each pass takes at least the operation byte, so the loop ends; a record cut short reads
    // zeros for the rest.
    while (in.n) {
        const uint8_t op = in.u8();
        // The top three bits pick the key and the low four the operation: 0xA7 is case 7 on the
        // key ending in 5.
        uint8_t key[6] = {1, 2, 3, 4, 5, uint8_t(op >> 5)};
        // Time never runs backwards; a record adds 0 to 255000.
        now += in.u8() * 1000u;
        switch (op & 15) {
            case 0: {  // a bulk opener's count and rung, as heard
                // Separate declarators are evaluated left to right, so the bytes are read in this
                // order. The count keeps its full range of 0 to 255.
                const int32_t layout = in.u8() & 1, count = in.u8(), top = in.u8() % 4;
                bulk_plan_rx_on(layout, count, top, &plan);
                break;
            }
            case 1: {  // a transmit plan
                const int32_t layout = in.u8() & 1;
                bulk_plan_burst_on(layout, in.u32() % 70000, in.u8() % 4, &plan);
                break;
            }
            case 2: {  // the next repair round from a heard mask
                bulk_segment items[BULK_MAX_ITEMS];
                uint32_t n = 0;
                int32_t rung = 0;
                if (bulk_retx_next(&plan, kept.data(), uint32_t(kept.size()), in.u64(), in.u8() & 1, &next,
                                   items, &n, &rung) == 0) {
                    check(n >= 1 && n <= BULK_MAX_ITEMS);
                    // Segments and plan are taken over together, so a later round repairs this
                    // one; on a refusal both stay as they were.
                    kept.assign(items, items + n);
                    plan = next;
                }
                break;
            }
            case 3: {  // a repair frame poured into the message
                size_t len = in.u16() % 1100;
                // Positions reach 79999 while the message holds 70000 bytes, so some pours start
                // beyond its end.
                const uint64_t pos = in.u32() % 80000;
                const uint8_t *b = in.bytes(&len);
                bulk_retx_pour_frame(kept.data(), uint32_t(kept.size()), pos, b, len, message.data(),
                                     message.size());
                break;
            }
            case 4: {  // a whole-frame merge
                size_t len = in.u16() % 4000;
                const int32_t count = in.u8(), top = in.u8() % 4;
                const uint64_t missing = in.u64();
                const uint32_t last = in.u16();
                const uint8_t *b = in.bytes(&len);
                uint32_t msg_len = 0;
                if (bulk_merge_retransmit(count, top, missing, last, b, len, message.data(), message.size(),
                                          &msg_len) == 0)
                    check(msg_len <= message.size());
                break;
            }
            case 5: {  // whole-frame repair plan and turn size
                bulk_segment segs[BULK_MAX_FRAMES];
                uint32_t n = 0;
                int32_t rung = 0;
                // The results are dropped here; unlike case 2, the current plan and segment list
                // stay unchanged.
                bulk_plan_retransmit(&plan, in.u64(), in.u8() & 1, &next, segs, &n, &rung);
                check(bulk_repair_turn_frames_on(in.u8() & 1, in.u8(), in.u8() % 4, in.u64(), in.u32()) <=
                      63);
                break;
            }
            case 6: {  // short bursts: plan, merge, repair round, pour
                shortburst_plan_burst(in.u8(), &sb);
                size_t len = in.u8();
                const uint16_t missing = in.u16();
                const uint8_t *b = in.bytes(&len);
                uint32_t out = 0;
                shortburst_merge_retransmit(in.u8(), missing, b, len, message.data(), 200, &out);
                bulk_segment items[SHORTBURST_MAX_ITEMS];
                uint32_t n = 0;
                // The segments may come from a bulk plan, since the list is shared. The next plan
                // is not kept: each record of this kind plans its burst afresh.
                if (shortburst_retx_next(&sb, kept.data(), uint32_t(kept.size()), in.u16(), &sb_next, items,
                                         &n) == 0)
                    check(n <= SHORTBURST_MAX_ITEMS);
                shortburst_retx_pour_frame(kept.data(), uint32_t(kept.size()), in.u16(), b, len,
                                           message.data(), 200);
                break;
            }
            case 7:
                inflight_open(inflight, key, in.u8() % 3, in.u8(), in.u8(), now);
                break;
            case 8: {
                size_t len = in.u16() % 1100;
                const uint32_t index = in.u8();
                const uint8_t *b = in.bytes(&len);
                inflight_feed(inflight, key, index, b, len, now);
                // No bit may be set at or above the frame count: with 5 frames only bits 0 to 4
                // may be. Counts of 64 and up are let through first, because shifting a 64-bit
                // value that far is undefined.
                if (inflight_burst *ib = inflight_get(inflight, key))
                    check(ib->frame_count >= 64 || ib->received >> ib->frame_count == 0);
                break;
            }
            case 9:
                inflight_tick(inflight, now, in.u32());
                inflight_close(inflight, in.u8() & 1 ? key : nullptr);
                break;
            case 10:
                shortburst_set_profile_source(in.u8() & 1 ? profile_fzevra : profile_fdm);
                longburst_open(series, key, in.u16() % 700, in.u16(), in.u8() % 6, now);
                break;
            case 11: {
                // Chosen again for each chunk, so a series opened under one profile can be fed
                // under the other.
                shortburst_set_profile_source(in.u8() & 1 ? profile_fzevra : profile_fdm);
                size_t len = in.u8();
                const uint8_t *b = in.bytes(&len);
                longburst_feed_chunk(series, key, b, len, now);
                if (longburst_series *s = longburst_get(series, key)) check(s->chunks_in <= s->chunk_count);
                break;
            }
            case 12:
                longburst_tick(series, now, in.u32());
                longburst_close(series, in.u8() & 1 ? key : nullptr);
                break;
            default: {
                const bulk_plan *p = &plan;
                bulk_segment segs[BULK_MAX_FRAMES];
                const uint32_t n = bulk_identity_segments(p, segs);
                if (n) kept.assign(segs, segs + n);
                static const std::vector<uint8_t> source(INFLIGHT_BULK_SLOT, 0x3C);
                // One pointer for each bit of the 64-bit mask, all to the same read-only frame, so
                // no entry is null.
                std::vector<const uint8_t *> frames(64, source.data());
                bulk_reassemble(p, in.u64(), frames.data(), message.data(), message.size());
                break;
            }
        }
        check(inflight_count(inflight) <= 8 && longburst_count(series) <= 4);
    }
    // The source is set outside both tables and one process runs many inputs; without this the
    // next input would start with the profile chosen here.
    shortburst_set_profile_source(nullptr);
    inflight_table_destroy(inflight);
    longburst_table_destroy(series);
    return 0;
}
