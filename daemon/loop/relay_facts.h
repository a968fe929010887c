// The answer facts of a relay request as the loop knows them: their numbering (the relay answer
// table's first facts, in its order) and the policy fact, read from the loop's own state. The
// frame routing and the held mail fill them; the relay engine decides over them. Loop thread only.
#pragma once
#include <cstdint>

struct event_loop;

// The answer facts of a relay request, one byte each, in the relay answer table's order.
enum el_relay_fact : int {
    RF_POLICY, RF_IS_NC, RF_GW_LOCAL, RF_GW_CLUSTER, RF_HAVE_STORE, RF_FETCH, RF_WANT_FWD, RF_MAIL_OK,
    RF_CLEAR_MAIL, RF_REQ_EMPTY, RF_REQ_IS_US, RF_DEST_EMPTY, RF_DEST_IS_US, RF_REQ_LISTED, RF_DEST_LISTED,
    RF_HOLD_PAIR, RF_HELD_LEN, RF_HELD_IS_MAIL, RF_DEST_HEARD_HELPER, RF_DEST_UNREACHED, RF_CLUSTER_HEARS,
    RF_TAKEN_SEEN, RF_DONE_FOUND, RF_DEST_HEARD_120, RF_NEVER_NOTED, RF_HOP_OF_KEPT, RF_HELD_WAIT_KEEPS,
    RF_CUSTODY_ARMED, RF_FETCH_BODY, RF_ASKER_HEARD_HELPER, RF_ASKER_UNREACHED, RF_MAC, RF_COUNT
};

// The relay policy with the inhibit and the FM repeater applied, as the answer facts take it:
// 0 listen only (also without a loop, with the sound gone or the transmitter inhibited), 1 relay
// off (also unknown, and any relaying through an FM repeater), 2 announce only, 3 bulk allowed.
uint8_t el_relay_policy_fact(event_loop *loop);
