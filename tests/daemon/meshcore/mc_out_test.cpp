// The send state of one MeshCore line, as one table of scripted lives: each row drives a line
// through ticks, posts, the radio's answers and acknowledgements on a clock of its own, checking
// each step's action and the visible state, then the line's end.
#include "daemon/meshcore/mc_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step: an event (or a post) after dt ms, with the radio ready or not, and what must come.
struct step {
    // Ticks, answers and acknowledgements go through mc_out_step as events. 'p' and 'm' have
    // functions of their own that give no action, so their rows expect MC_ACT_NONE.
    char what;  // 't' tick, 'p' posted, 'a' accepted, 'r' refused, 'l' lost, 'k' acknowledged, 'm' restart
    // Added to the clock before the step is played, so it is the time passed since the step
    // before.
    int64_t dt;
    bool ready;
    uint32_t action;  // MC_ACT_*
    int attempt;      // send: attempt of the action; -1 not checked
    // A refused step uses this field too, for the event's path_reset flag.
    bool flood;       // send: flood flag of the action; accepted: the event's flood flag
    uint32_t timeout; // accepted: the radio's estimate; failed: the reason
    int32_t state;    // visible state after the step
};

struct life {
    const char *what;
    bool direct;
    std::vector<step> steps;
    // A timeout or a refusal of a direct line uses up an attempt; a lost request and a refused
    // channel line don't. Flood attempts follow what the radio reports, not what was asked: the
    // second life asks for flood on its third try, but the radio answers without it, so the count
    // stays 0.
    int attempts, flood_attempts;  // at the end
};

// Attempt and flood matter only when the action is a send, reason only when it is a failure; in
// other rows the defaults go unread.
step T(int64_t dt, bool ready, uint32_t action, int32_t state, int attempt = -1, bool flood = false, uint32_t reason = 0) {
    return {'t', dt, ready, action, attempt, flood, reason, state};
}
step P(int32_t state = MC_MSG_SENDING) { return {'p', 0, true, MC_ACT_NONE, -1, false, 0, state}; }
step A(uint32_t estimate, bool flood, uint32_t action, int32_t state) { return {'a', 0, true, action, -1, flood, estimate, state}; }
// Here the flag says that the path was reset before the refusal. Such a refusal counts as a flood
// attempt, as in the life refused three times, which ends with 3 attempts and 1 by flood.
step R(bool path_reset, uint32_t action, int32_t state, uint32_t reason = 0) {
    return {'r', 0, true, action, -1, path_reset, reason, state};
}
step L(int32_t state) { return {'l', 0, true, MC_ACT_NONE, -1, false, 0, state}; }
step K(uint32_t action, int32_t state) { return {'k', 0, true, action, -1, false, 0, state}; }
// Stands for a daemon restart: ready is used only to read the visible state afterwards.
step M(bool ready, int32_t state) { return {'m', 0, ready, MC_ACT_NONE, -1, false, 0, state}; }

TEST(McOut, LivesOfLines) {
    // An estimate of 10000 ms is waited on for 12000 ms, so 11999 ms changes nothing and 1 ms more
    // sends again. The pauses add up the same way: 7000 ms pass before the radio is found away,
    // the 30000 ms without it don't count, and 4999 + 1 ms complete the 12000. After the restart
    // 2000 ms are used up, the next 60000 are not counted, and 9999 + 1 ms finish the wait.
    const std::vector<life> lives = {
        {"direct acknowledged at once",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0, false), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          K(MC_ACT_ACKED, MC_MSG_ACKED), T(100000, true, MC_ACT_NONE, MC_MSG_ACKED)},
         0, 0},
        {"direct never acknowledged: three tries of 12 s, the third by flood",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0, false), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(11999, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(1, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false), P(),
          A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(12000, true, MC_ACT_SEND, MC_MSG_SENDING, 2, true), P(),
          A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(11999, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(1, true, MC_ACT_FAILED, MC_MSG_FAILED, -1, false, 1)},
         3, 0},
        {"a long estimate waits 300 s at most",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), A(400000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(299999, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(1, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false)},
         1, 0},
        {"sent by flood twice without acknowledgement fails after two tries",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), A(10000, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(12000, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false), P(), A(10000, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(12000, true, MC_ACT_FAILED, MC_MSG_FAILED, -1, false, 1)},
         2, 2},
        {"the wait stands still while the radio is away",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(7000, false, MC_ACT_NONE, MC_MSG_WAITING_LINK), T(30000, false, MC_ACT_NONE, MC_MSG_WAITING_LINK),
          T(0, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(4999, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(1, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false)},
         1, 0},
        {"direct refused three times gives up as refused",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), R(false, MC_ACT_NONE, MC_MSG_SENDING),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false), P(), R(false, MC_ACT_NONE, MC_MSG_SENDING),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 2, true), P(), R(true, MC_ACT_FAILED, MC_MSG_FAILED, 2)},
         3, 1},
        {"channel line refused fails at once",
         false,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), R(false, MC_ACT_FAILED, MC_MSG_FAILED, 2)},
         0, 0},
        {"channel line lost, then unanswered for 90 s, is sent again each time, then sent",
         false,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), L(MC_MSG_QUEUED), T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(),
          T(89999, true, MC_ACT_NONE, MC_MSG_SENDING), T(1, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(),
          A(0, false, MC_ACT_SENT, MC_MSG_SENT), T(1000, true, MC_ACT_NONE, MC_MSG_SENT)},
         0, 0},
        {"a dropped request is sent again with the same attempt number",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(12000, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false), P(), L(MC_MSG_SENDING),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 1, false)},
         1, 0},
        {"a late acknowledgement turns a failed line into an acknowledged one",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), R(false, MC_ACT_NONE, MC_MSG_SENDING),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 1), P(), R(false, MC_ACT_NONE, MC_MSG_SENDING),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 2, true), P(), R(false, MC_ACT_FAILED, MC_MSG_FAILED, 2),
          K(MC_ACT_ACKED, MC_MSG_ACKED), K(MC_ACT_NONE, MC_MSG_ACKED)},
         3, 0},
        {"a new line waits for its radio, then shows queued",
         true,
         {T(0, false, MC_ACT_NONE, MC_MSG_WAITING_LINK), T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0)},
         0, 0},
        {"a restart turns a posted line ready with its attempt and pauses an awaiting one",
         true,
         {T(0, true, MC_ACT_SEND, MC_MSG_QUEUED, 0), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(12000, true, MC_ACT_SEND, MC_MSG_SENDING, 1), P(), M(false, MC_MSG_WAITING_LINK),
          T(0, true, MC_ACT_SEND, MC_MSG_SENDING, 1), P(), A(10000, false, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(2000, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK), M(false, MC_MSG_WAITING_LINK),
          T(60000, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK), T(9999, true, MC_ACT_NONE, MC_MSG_AWAITING_ACK),
          T(1, true, MC_ACT_SEND, MC_MSG_SENDING, 2, true)},
         2, 0},
    };
    for (const life &lf : lives) {
        mc_out s;
        mc_out_init(&s, lf.direct);
        // Time moves only by the rows' dt, so waits of 90 s or 300 s cost the test nothing.
        int64_t now = 1700000000000;
        int i = 0;
        for (const step &st : lf.steps) {
            now += st.dt;
            // Names the life, the step's index from 0 and its letter, since all rows share the
            // same checks below.
            const std::string at = std::string(lf.what) + ", step " + std::to_string(i++) + " '" + st.what + "'";
            mc_out_action act{};
            mc_out_event ev{};
            switch (st.what) {
            case 't': ev.kind = MC_EV_TICK; break;
            case 'a': ev = {MC_EV_ACCEPTED, st.flood, st.timeout, false}; break;
            // The row's flood field goes into the last member, path_reset, while for an accepted
            // event it goes into the flood member.
            case 'r': ev = {MC_EV_REFUSED, false, 0, st.flood}; break;
            case 'l': ev.kind = MC_EV_LOST; break;
            case 'k': ev.kind = MC_EV_ACKED; break;
            default: break;
            }
            if (st.what == 'p') {
                // A post returns the number of the try counted from 1, while the action's attempt
                // counts from 0. Posting doesn't raise attempts itself, so the comparison holds
                // whichever side is worked out first.
                EXPECT_EQ(mc_out_posted(&s, now), s.attempts + 1) << at;
            } else if (st.what == 'm') {
                mc_out_resume(&s, now);
            } else {
                act = mc_out_step(&s, &ev, now, st.ready);
            }
            // For 'p' and 'm' steps act is still zeroed from its declaration and counts as no
            // action.
            EXPECT_EQ(act.kind, st.action) << at;
            if (st.action == MC_ACT_SEND) {
                if (st.attempt >= 0) {
                    EXPECT_EQ(act.attempt, st.attempt) << at;
                }
                // Checked for each send, even where the attempt is not, so a row that leaves flood
                // out expects a send without it.
                EXPECT_EQ(act.flood, st.flood) << at;
            }
            if (st.action == MC_ACT_FAILED) {
                EXPECT_EQ(act.reason, st.timeout) << at;
            }
            // Compared by name so that a mismatch prints words instead of numbers. Readiness is
            // passed in because the same line shows waiting_link while the radio is away. A send
            // action alone doesn't change what is shown: a line with no attempt used up stays
            // queued until it is posted, and a retry already shows sending.
            EXPECT_STREQ(mc_msg_state_name(mc_out_state(&s, st.ready)), mc_msg_state_name(st.state)) << at;
        }
        EXPECT_EQ(s.attempts, lf.attempts) << lf.what;
        EXPECT_EQ(s.flood_attempts, lf.flood_attempts) << lf.what;
    }
}

TEST(McOut, StateNamesAndSplits) {
    // The order is that of the state numbers 0 to 7, and names and numbers must convert both ways.
    const char *names[] = {"received", "queued", "waiting_link", "sending", "awaiting_ack", "sent", "acked", "failed"};
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_STREQ(mc_msg_state_name(i), names[i]);
        EXPECT_EQ(mc_msg_state_parse(names[i]), i);
    }
    EXPECT_STREQ(mc_msg_state_name(8), "?");
    // Names it doesn't know, and null, become 0, the number of "received".
    EXPECT_EQ(mc_msg_state_parse("bogus"), 0);
    EXPECT_EQ(mc_msg_state_parse(nullptr), 0);
    // Final means that there is nothing left to send, so a received line counts as well. Failed is
    // final too, yet a late acknowledgement can still turn it into acked, as one of the lives
    // above shows.
    const bool finals[] = {true, false, false, false, false, true, true, true};
    for (int32_t i = 0; i < 8; i++) EXPECT_EQ(mc_msg_state_final(i), finals[i]) << names[i];

    struct row {
        std::string line;
        // The offset is where the text starts, past the colon and the space: in "AB: hi" the colon
        // is at 2 and the text at 4. Both 0 means that no sender was found and the whole line is
        // text.
        size_t name_len, offset;
    } rows[] = {
        {"AB: hi", 2, 4},
        {": hi there", 0, 0},
        {"a:b:c no space", 0, 0},
        {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn: late", 0, 0},  // the colon at index 33
        {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn: ok", 32, 34},
        {"ab:", 0, 0},
        {"ab: ", 2, 4},
        {"x: y: z", 1, 3},
    };
    // A sender is 1 to 32 bytes followed by a colon and a space. An empty name, a colon without
    // its space or a name of 33 bytes gives no split. In "x: y: z" the first colon counts and the
    // rest belongs to the text, and "ab: " has a sender with an empty text.
    for (const row &r : rows) {
        // Set to 99 so that the rows expecting 0 prove that the function writes both values even
        // when it finds no sender.
        size_t name_len = 99, offset = 99;
        mc_chat_split_sender(r.line.data(), r.line.size(), &name_len, &offset);
        EXPECT_EQ(name_len, r.name_len) << r.line;
        EXPECT_EQ(offset, r.offset) << r.line;
    }
}

}  // namespace
