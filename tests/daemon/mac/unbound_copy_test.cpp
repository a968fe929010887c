// Copies of a chat line near the floor: when a copy's presence frame is lost, the frames that
// name no sender (its opener and segments) are dropped by the lane's chain; they are held, so that
// the next copy, whose presence names the sender, is completed by what the first copy gave. A
// held copy is never delivered on its own, never completes another sender's line that happens to
// have the same size and CRC-16, lapses after its time and never holds more than a few copies.
// The frames are the senders' own short bursts, decoded from their air form and handed to the
// loop's frame router one by one on the burst's grid, a frame time apart on the sample clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/frames/announce.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/payload_kind.h"
#include "common/platform.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/rxsessions/rx_unbound.h"
#include "daemon/tx/tx_build.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_time.h"

namespace unbound_copy_test {

// This file's tests run on the sample clock (each in a process of its own).
static const bool g_sample_clock = test_sample_clock_for_file(__FILE__);

const tx_sender kA{.callsign = "A1AAA", .token = "FN31", .operator_present = 1};
const tx_sender kC{.callsign = "C1CCC", .token = "FN32", .operator_present = 1};
constexpr uint64_t kFrameMs = 681;  // one grid step of 8176 samples at 12 kHz

void advance_ms(uint64_t ms) { platform_sample_clock_advance_us(ms * 1000); }

std::vector<uint8_t> frame_of(const uint8_t *air) {
    std::vector<uint8_t> f(11);
    EXPECT_EQ(announce_air_decode(air, TX_AIR_LEN, f.data()), 0);
    return f;
}

struct Line {
    bytes body;
    tx_shortburst sb{};
};

// A line of body bytes from sender to B1BBB, its opener naming crc (the line's own when null).
Line line_of(const tx_sender &sender, const bytes &body, const uint16_t *crc = nullptr) {
    Line l;
    l.body = body;
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    const uint16_t own = message_crc(sender.callsign, "B1BBB", body);
    EXPECT_EQ(tx_transmission_build_shortburst(&l.sb, &sender, "B1BBB", env.data(), uint32_t(env.size()),
                                               crc ? crc : &own, nullptr),
              0);
    return l;
}

class UnboundCopy : public ::testing::Test {
protected:
    void SetUp() override {
        (void)g_sample_clock;
        ASSERT_TRUE(s.ok);
        loop = s.st.loop;
        advance_ms(5000);
    }
    // One copy on ANNOUNCE_1: its presence frame when with_presence, its opener when with_opener,
    // and the segments whose bit is set in heard, each a frame after the one before (a lost frame
    // keeps its place).
    // With presence_late the presence is found only after the opener, as the receiver finds the
    // frame before a decoded one when it looks beside it.
    void air(const Line &l, bool with_presence, uint16_t heard, bool with_opener = true, bool presence_late = false) {
        RxFrameOpts o{.lane = RX_LANE_ANNOUNCE_1};
        o.sync_abs = at;
        const auto frame = [&](const uint8_t *a, bool hear) {
            if (hear) rx_deliver(loop, frame_of(a), o);
            o.sync_abs += SB_GRID_STEP;
            advance_ms(kFrameMs);
            mac_tick_at(loop, platform_time_ms());  // the station's tick runs between frames
        };
        frame(l.sb.identity_air, with_presence && !presence_late);
        frame(l.sb.opener_air, with_opener);
        if (with_presence && presence_late) rx_deliver(loop, frame_of(l.sb.identity_air), RxFrameOpts{.lane = o.lane, .sync_abs = at});
        for (uint16_t i = 0; i < l.sb.frame_count; i++) frame(l.sb.frame_air[i], heard >> i & 1);
        // The ticks past the burst's end finish the lane (a session opened late ends late).
        for (int i = 0; i < 6; i++) {
            advance_ms(500);
            mac_tick_at(loop, platform_time_ms());
        }
        at = o.sync_abs + 12000 * 20;
    }
    // The lines delivered from sender with these bytes.
    std::string delivered(const char *sender, const bytes &body) {
        const std::string hex = test_hex(body.data(), body.size());
        return s.query("SELECT count(*) FROM messages WHERE sender = '" + std::string(sender) +
                       "' AND lower(hex(body)) = '" + hex + "'")[0];
    }
    std::string messages() { return s.query("SELECT count(*) FROM messages")[0]; }

    RxStation s{"B1BBB", false};
    event_loop *loop = nullptr;
    uint64_t at = 1000000;
};

uint16_t all_of(const Line &l) { return uint16_t((1u << l.sb.frame_count) - 1); }

// Copies of A1AAA's line, some without their presence frame: what each copy gave, and after
// which copy the line is delivered (0: none of them delivers it).
TEST_F(UnboundCopy, ACopyWithoutItsPresenceCompletesALaterCopyOfTheLine) {
    struct copy {
        bool presence;
        uint16_t segments;
        uint64_t after_ms = 20000;  // from the copy before
        bool opener = true;
        bool presence_late = false;
    };
    struct copy_case {
        const char *name;
        std::vector<copy> copies;
        size_t delivered_by;
    };
    const copy_case cases[] = {
        {.name = "together whole", .copies = {{false, 0x0b}, {true, 0x16}}, .delivered_by = 2},
        {.name = "each gives one", .copies = {{false, 0x01}, {true, 0x1e}}, .delivered_by = 2},
        {.name = "together still short", .copies = {{false, 0x01}, {true, 0x16}}, .delivered_by = 0},
        {.name = "the first lapsed", .copies = {{false, 0x0b}, {true, 0x16, RX_UNBOUND_SPAN_MS + 5000}},
         .delivered_by = 0},
        {.name = "the second's opener lost too", .copies = {{false, 0x0b}, {true, 0x16, 20000, false}},
         .delivered_by = 2},
        {.name = "with what the second left kept", .copies = {{false, 0x12}, {true, 0x04}, {true, 0x09}},
         .delivered_by = 3},
        {.name = "its presence found after its opener", .copies = {{true, 0x1f, 0, true, true}}, .delivered_by = 1},
        {.name = "and the copy before without it", .copies = {{false, 0x03}, {true, 0x1c, 20000, true, true}},
         .delivered_by = 2},
        {.name = "two without their presence", .copies = {{false, 0x03}, {false, 0x18}, {true, 0x04}},
         .delivered_by = 3},
    };
    uint32_t seed = 300;
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.name);
        const Line l = line_of(kA, noise(44, ++seed));
        ASSERT_EQ(l.sb.frame_count, 5);
        LogSince log;
        for (size_t i = 0; i < c.copies.size(); i++) {
            SCOPED_TRACE(i + 1);
            if (i) advance_ms(c.copies[i].after_ms);
            air(l, c.copies[i].presence, c.copies[i].segments, c.copies[i].opener, c.copies[i].presence_late);
            const bool due = c.delivered_by && i + 1 >= c.delivered_by;
            EXPECT_EQ(delivered("A1AAA", l.body), due ? "1" : "0") << log.dump();
        }
        // A copy whole by itself needs nothing held.
        const bool whole = c.delivered_by && c.copies[c.delivered_by - 1].segments == all_of(l);
        EXPECT_EQ(log.count({"rx_sb_unbound_joined", "from=A1AAA"}), c.delivered_by && !whole ? 1 : 0) << log.dump();
        // The next copy, whole, delivers what is still missing, once.
        advance_ms(20000);
        air(l, true, all_of(l));
        EXPECT_EQ(delivered("A1AAA", l.body), "1") << log.dump();
        advance_ms(RX_UNBOUND_SPAN_MS);
    }
}

// A line kept in part after its first copy and then delivered whole by its next copy leaves
// nothing kept: a kept part left behind would stand for the opener of the sender's next line
// whenever that line's opener is lost, and take its segments for the line already delivered.
TEST_F(UnboundCopy, ALineDeliveredByAWholeCopyLeavesNothingKept) {
    const Line first = line_of(kA, noise(44, 61));
    const Line next = line_of(kA, noise(44, 62));
    LogSince log;
    air(first, true, 0x16);
    ASSERT_NE(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);
    advance_ms(20000);
    air(first, true, all_of(first));
    EXPECT_EQ(delivered("A1AAA", first.body), "1");
    EXPECT_EQ(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);
    // The next line: its first copy kept in part, its second without its opener.
    advance_ms(20000);
    air(next, true, 0x0b);
    advance_ms(20000);
    air(next, true, 0x14, false);
    EXPECT_EQ(delivered("A1AAA", next.body), "1") << log.dump();
    EXPECT_EQ(log.count({"rx_repeat_of_delivered_heard"}), 0) << log.dump();
}

// C1CCC's line to us has the size and CRC-16 of A1AAA's (the opener names it) but other bytes:
// its copy, heard without a presence, gives A1AAA's copy exactly the segments it missed, yet the
// line they make does not check against A1AAA, so nothing is delivered for A1AAA until its own
// next copy; C1CCC's bytes are never delivered under any name.
TEST_F(UnboundCopy, AnotherSendersLineOfTheSameSizeAndCrcCompletesNothing) {
    const Line a = line_of(kA, noise(44, 41));
    const uint16_t crc = message_crc("A1AAA", "B1BBB", a.body);
    const Line c = line_of(kC, noise(44, 42), &crc);
    ASSERT_EQ(a.sb.frame_count, 5);
    ASSERT_EQ(c.sb.frame_count, 5);
    LogSince log;
    air(c, false, 0x09);
    advance_ms(20000);
    air(a, true, 0x16);
    EXPECT_EQ(messages(), "0") << log.dump();
    EXPECT_EQ(log.count({"rx_sb_unbound_joined"}), 0) << log.dump();
    EXPECT_EQ(log.count({"rx_sb_unbound_not_theirs", "from=A1AAA"}), 1) << log.dump();
    EXPECT_NE(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr) << "A1AAA's copy is kept in part for its repair";
    advance_ms(20000);
    air(a, true, all_of(a));
    EXPECT_EQ(delivered("A1AAA", a.body), "1") << log.dump();
    EXPECT_EQ(messages(), "1");
}

// Copies of many lines heard without their presence: a few are held, the newest, and none past
// their time; the newest still completes its line's next copy.
TEST_F(UnboundCopy, HeldCopiesAreFewAndLapse) {
    std::vector<Line> lines;
    for (uint32_t i = 0; i < 3 * RX_UNBOUND_KEPT; i++) {
        lines.push_back(line_of(kA, noise(44, 500 + i)));
        air(lines.back(), false, 0x0b);
        EXPECT_LE(rx_unbound_count(loop, platform_time_ms()), RX_UNBOUND_KEPT);
    }
    EXPECT_EQ(rx_unbound_count(loop, platform_time_ms()), RX_UNBOUND_KEPT);
    air(lines.back(), true, 0x16);
    EXPECT_EQ(delivered("A1AAA", lines.back().body), "1");
    EXPECT_EQ(messages(), "1");
    advance_ms(RX_UNBOUND_SPAN_MS + 1000);
    EXPECT_EQ(rx_unbound_count(loop, platform_time_ms()), 0);
}

}  // namespace unbound_copy_test
