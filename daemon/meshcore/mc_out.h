// The send state of one outgoing MeshCore line: when to hand it to the radio, how long to wait for
// the radio's answer and the other station's acknowledgement, when to try again (the third try of
// a direct line asks for a path reset and flood) and when to give up. A pure step over a record
// kept in the line's database row; the chat engine feeds it one event at a time. Also the names
// of the visible line states and the split of a heard channel line into sender and text.
#pragma once

#include <cstddef>
#include <cstdint>

enum mc_out_phase : int32_t {
    MC_PHASE_READY = 0,
    MC_PHASE_POSTED = 1,
    MC_PHASE_AWAITING = 2,
    MC_PHASE_SENT = 3,
    MC_PHASE_ACKED = 4,
    MC_PHASE_FAILED = 5,
};

struct mc_out {
    bool direct;
    int32_t phase;
    uint8_t attempt;   // the attempt under way or last made, from 1
    uint8_t attempts;  // attempts that ended without success
    uint8_t flood_attempts;
    bool flood;
    bool refused;
    bool paused;
    int64_t deadline_ms;  // wall clock
    int64_t remaining_ms;
};

enum mc_out_event_kind : uint32_t { MC_EV_TICK = 0, MC_EV_ACCEPTED = 1, MC_EV_REFUSED = 2, MC_EV_LOST = 3, MC_EV_ACKED = 4 };

struct mc_out_event {
    uint32_t kind;
    bool flood;           // accepted: the radio sent it by flood
    uint32_t timeout_ms;  // accepted: the radio's own estimate
    bool path_reset;      // refused: the radio reset the path before this attempt
};

enum mc_out_action_kind : uint32_t { MC_ACT_NONE = 0, MC_ACT_SEND = 1, MC_ACT_SENT = 2, MC_ACT_ACKED = 3, MC_ACT_FAILED = 4 };

struct mc_out_action {
    uint32_t kind;
    uint8_t attempt;  // send: attempts already ended
    bool flood;       // send: reset the path and send by flood
    uint32_t reason;  // failed: 1 no acknowledgement, 2 refused
};

enum mc_msg_state : int32_t {
    MC_MSG_RECEIVED = 0,
    MC_MSG_QUEUED = 1,
    MC_MSG_WAITING_LINK = 2,
    MC_MSG_SENDING = 3,
    MC_MSG_AWAITING_ACK = 4,
    MC_MSG_SENT = 5,
    MC_MSG_ACKED = 6,
    MC_MSG_FAILED = 7,
};

constexpr int64_t MC_POSTED_WAIT_MS = 90000;
constexpr int64_t MC_ACK_WAIT_MAX_MS = 300000;

void mc_out_init(mc_out *s, bool direct);
mc_out_action mc_out_step(mc_out *s, const mc_out_event *ev, int64_t now_ms, bool ready);
uint8_t mc_out_posted(mc_out *s, int64_t now_ms);
void mc_out_resume(mc_out *s, int64_t now_ms);
int32_t mc_out_state(const mc_out *s, bool ready);

const char *mc_msg_state_name(int32_t state);  // "?" outside 0..7
int32_t mc_msg_state_parse(const char *name);  // 0 (received) for a missing or unknown name
bool mc_msg_state_final(int32_t state);

// A heard channel line "name: text": the name's length in *name_len and the text's offset in
// *offset; both 0 when the line has no name in front.
void mc_chat_split_sender(const char *text, size_t len, size_t *name_len, size_t *offset);
