// The frame chain of an announce lane.
#include <gtest/gtest.h>

#include <vector>

#include "daemon/rules/frame_chain.h"
#include "daemon/mac/mac_sm.h"

namespace {

// Defaults give the easy frame, one with a fresh binding, on the grid and with extra at 0, so a
// case spells out only what it departs from: in(FC_BULK_OPENER, 0) is a stale opener and
// in(FC_BULK_OPENER, 0, 1) one that is stale and off grid as well.
frame_chain_input in(uint32_t kind, uint8_t fresh = 1, uint8_t off_grid = 0) {
    return frame_chain_input{.kind = kind, .extra = 0, .bind_fresh = fresh, .off_grid = off_grid};
}

// Each case is one step taken alone from a given state, with the whole result compared. The pairs
// matter most: the same opener in the presence state lands on row 37 and emits when the binding is
// fresh, but on row 38 and is dropped when it is stale. An unknown kind or state gives row 0, a
// drop, and the state handed back as it came, even when that is 7.
TEST(FrameChain, Steps) {
    struct step_case {
        const char *what;
        uint32_t state;
        frame_chain_input input;
        uint32_t row, action, next, event;
        // would_match is 1 only where being off grid is what stops the frame. Off-grid short-burst
        // data sets it; the off-grid opener with a stale binding does not, because it lands on row
        // 38 just as it would on the grid.
        uint8_t would_match, no_row;
    } cases[] = {
        {"opener without a binding", FC_STATE_NONE, in(FC_BULK_OPENER), 18, FC_ACT_DROP, FC_STATE_NONE,
         FRAME_CHAIN_NO_EVENT, 0, 0},
        {"opener after a stale binding", FC_STATE_PRESENCE, in(FC_BULK_OPENER, 0), 38, FC_ACT_DROP,
         FC_STATE_PRESENCE, FRAME_CHAIN_NO_EVENT, 0, 0},
        {"opener on a fresh binding", FC_STATE_PRESENCE, in(FC_BULK_OPENER), 37, FC_ACT_CONSUME_BIND_EMIT,
         FC_STATE_NONE, MAC_EV_RX_BULK_OPENER, 0, 0},
        {"off-grid short-burst data", FC_STATE_SB_OPENER_OPEN, in(FC_SHORTBURST_DATA, 0, 1), 79, FC_ACT_DROP,
         FC_STATE_SB_OPENER_OPEN, FRAME_CHAIN_NO_EVENT, 1, 0},
        {"off-grid opener that is stale anyway", FC_STATE_PRESENCE, in(FC_BULK_OPENER, 0, 1), 38, FC_ACT_DROP,
         FC_STATE_PRESENCE, FRAME_CHAIN_NO_EVENT, 0, 0},
        {"checkpoint consumes without an event", FC_STATE_PRESENCE, in(FC_BULK_CKPT), 69,
         FC_ACT_CONSUME_BIND_EMIT, FC_STATE_NONE, FRAME_CHAIN_NO_EVENT, 0, 0},
        {"manifest carries the binding", FC_STATE_PRESENCE, in(FC_BULK_LONGBURST), 39, FC_ACT_EMIT_CARRY_BIND,
         FC_STATE_PRESENCE, MAC_EV_RX_LONGBURST_MANIFEST, 0, 0},
        {"ask becomes an RTS", FC_STATE_PRESENCE, in(FC_BULK_ASK), 73, FC_ACT_CONSUME_BIND_EMIT,
         FC_STATE_NONE, MAC_EV_RX_RTS, 0, 0},
        {"session close keeps a binding", FC_STATE_PRESENCE, in(FC_SESSION_CLOSED), 77, FC_ACT_DROP,
         FC_STATE_PRESENCE, FRAME_CHAIN_NO_EVENT, 0, 0},
        {"binding lapses", FC_STATE_PRESENCE, in(FC_WINDOW_ELAPSED), 76, FC_ACT_CLEAR_BIND, FC_STATE_NONE,
         FRAME_CHAIN_NO_EVENT, 0, 0},
        {"geopoll keeps an open chain", FC_STATE_SB_OPENER_OPEN, in(FC_GEO_GEOPOLL), 81, FC_ACT_EMIT_NO_BIND,
         FC_STATE_SB_OPENER_OPEN, MAC_EV_RX_PRESENCE_GEOPOLL, 0, 0},
        {"unknown kind", FC_STATE_PRESENCE, in(29), 0, FC_ACT_DROP, FC_STATE_PRESENCE, FRAME_CHAIN_NO_EVENT,
         0, 1},
        {"unknown state", 7, in(FC_PRESENCE_BEACON), 0, FC_ACT_DROP, 7, FRAME_CHAIN_NO_EVENT, 0, 1},
    };
    for (const auto &c : cases) {
        const frame_chain_result r = frame_chain_sm_step(c.state, &c.input);
        EXPECT_EQ(r.row, c.row) << c.what;
        EXPECT_EQ(r.action, c.action) << c.what;
        EXPECT_EQ(r.next, c.next) << c.what;
        EXPECT_EQ(r.event, c.event) << c.what;
        EXPECT_EQ(r.would_match_on_grid, c.would_match) << c.what;
        EXPECT_EQ(r.no_row, c.no_row) << c.what;
    }
    // A null input is dropped with the state kept, like an unknown kind, but no_row stays 0: that
    // flag marks a lookup that found no row, not a call without a frame.
    const frame_chain_result r = frame_chain_sm_step(FC_STATE_PRESENCE, nullptr);
    EXPECT_EQ(r.action, static_cast<uint32_t>(FC_ACT_DROP));
    EXPECT_EQ(r.next, static_cast<uint32_t>(FC_STATE_PRESENCE));
    EXPECT_EQ(r.no_row, 0);
}

// Follows one short burst from start to end: the beacon emits on row 1, the opener on row 41, the
// data on row 78, and the close ends the chain on row 107 with no event. The same close straight
// after a beacon would be dropped on row 77 with the binding kept.
TEST(FrameChain, ShortBurstRunsBindOpenDataClose) {
    const frame_chain_input road[] = {in(FC_PRESENCE_BEACON), in(FC_BULK_SB_OPENER), in(FC_SHORTBURST_DATA),
                                      in(FC_SESSION_CLOSED)};
    std::vector<uint32_t> rows, events;
    uint32_t state = FC_STATE_NONE;
    for (const auto &f : road) {
        const frame_chain_result r = frame_chain_sm_step(state, &f);
        rows.push_back(r.row);
        events.push_back(r.event);
        // Each step starts from the state the last one returned, as the step function takes the
        // state as an argument. Without this carry the opener would meet no binding.
        state = r.next;
    }
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 41, 78, 107}));
    EXPECT_EQ(events, (std::vector<uint32_t>{MAC_EV_RX_PRESENCE_AUTO_OP, MAC_EV_RX_SB_OPENER,
                                             MAC_EV_RX_SHORTBURST, FRAME_CHAIN_NO_EVENT}));
    EXPECT_EQ(state, static_cast<uint32_t>(FC_STATE_NONE));
}

TEST(FrameChain, EveryKindHasARowInEveryState) {
    // The bound is written out, so a fourth state would go unchecked until it is raised; the name
    // check for state 3 below would then fail as a reminder.
    for (uint32_t s = 0; s < 3; s++) {
        for (uint32_t k = 0; k < FC_KIND_COUNT; k++) {
            // Stale and off grid together: even a frame with nothing in its favour must be dropped
            // by a row, not by falling off the table.
            frame_chain_input i = in(k, 0, 1);
            EXPECT_EQ(frame_chain_sm_step(s, &i).no_row, 0)
                << frame_chain_state_name(s) << " " << frame_chain_kind_name(k);
        }
    }
    EXPECT_STREQ(frame_chain_kind_name(29), "?");
    EXPECT_STREQ(frame_chain_action_name(7), "CLEAR_BIND");
    EXPECT_STREQ(frame_chain_state_name(3), "?");
}

}  // namespace
