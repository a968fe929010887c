/*
 * Decides, one event at a time, whether an outgoing line is sent, waits, is tried again or gives
 * up. A send action leaves the record ready, so later ticks repeat it until mc_out_posted marks
 * the hand-over. The radio's answer then ends a channel line, or starts a direct line's wait for
 * its acknowledgement, whose expiry counts one failed attempt. All send state sits in the caller's
 * record, which mc_out_resume makes fit to continue after a break.
 */
#include "daemon/meshcore/mc_out.h"

#include <cstring>

namespace {

mc_out_action fail(mc_out *s, uint32_t reason) {
    s->phase = MC_PHASE_FAILED;
    return {.kind = MC_ACT_FAILED, .attempt = 0, .flood = false, .reason = reason};
}

mc_out_action send(uint8_t attempt, bool flood) {
    return {.kind = MC_ACT_SEND, .attempt = attempt, .flood = flood, .reason = 0};
}

constexpr mc_out_action kNone{};

// A line in phase ready: send when the radio is ready, or give up after its tries.
mc_out_action ready_rule(mc_out *s, bool ready) {
    if (!s->direct) return ready ? send(s->attempts, false) : kNone;
    // A direct line ends after three failed attempts, or after two that went by flood; refused
    // still tells how the last one ended.
    if (s->attempts > 2 || (s->flood && s->flood_attempts > 1)) return fail(s, s->refused ? 2 : 1);
    return ready ? send(s->attempts, s->attempts == 2 && !s->flood) : kNone;
}

mc_out_action tick(mc_out *s, int64_t now, bool ready) {
    switch (s->phase) {
    case MC_PHASE_POSTED:
        if (now < s->deadline_ms) return kNone;
        // An unanswered hand-over is not counted as a failed attempt, so the next post gets the
        // same attempt number.
        s->phase = MC_PHASE_READY;
        s->attempt = s->attempts;
        return ready_rule(s, ready);
    case MC_PHASE_AWAITING:
        if (!ready) {
            if (!s->paused) {
                s->paused = true;
                // The wait stands still while the radio is not ready: with a deadline of 10000 and
                // the pause at 7000, 3000 remain, and a return at 50000 moves the deadline to
                // 53000.
                s->remaining_ms = s->deadline_ms > now ? s->deadline_ms - now : 0;
            }
            return kNone;
        }
        if (s->paused) {
            s->deadline_ms = now + s->remaining_ms;
            s->paused = false;
        }
        if (now < s->deadline_ms) return kNone;
        s->attempts++;
        s->refused = false;
        s->phase = MC_PHASE_READY;
        if (s->flood) {
            s->flood_attempts++;
            if (s->attempts > 2 || s->flood_attempts > 1) return fail(s, 1);
            return send(s->attempts, false);
        }
        if (s->attempts > 2) return fail(s, 1);
        return send(s->attempts, s->attempts == 2);
    case MC_PHASE_READY:
        return ready_rule(s, ready);
    default:
        return kNone;
    }
}

}  // namespace

void mc_out_init(mc_out *s, bool direct) {
    *s = mc_out{};
    s->direct = direct;
}

mc_out_action mc_out_step(mc_out *s, const mc_out_event *ev, int64_t now, bool ready) {
    switch (ev->kind) {
    case MC_EV_TICK:
        return tick(s, now, ready);
    case MC_EV_ACCEPTED:
        if (s->phase != MC_PHASE_POSTED) return kNone;
        if (!s->direct) {
            s->phase = MC_PHASE_SENT;
            return {.kind = MC_ACT_SENT, .attempt = 0, .flood = false, .reason = 0};
        }
        s->phase = MC_PHASE_AWAITING;
        s->refused = false;
        s->paused = false;
        s->flood = ev->flood;
        {
            // Adds a fifth to the radio's estimate, 10000 giving 12000, capped at five minutes; 64
            // bits keep the product from overflowing.
            const int64_t wait = int64_t(ev->timeout_ms) * 6 / 5;
            s->deadline_ms = now + (wait < MC_ACK_WAIT_MAX_MS ? wait : MC_ACK_WAIT_MAX_MS);
        }
        return kNone;
    case MC_EV_REFUSED:
        if (s->phase != MC_PHASE_POSTED) return kNone;
        if (!s->direct) return fail(s, 2);
        s->attempts++;
        s->refused = true;
        s->phase = MC_PHASE_READY;
        // After a path reset this refused attempt already counts as a flood one.
        if (ev->path_reset) s->flood = true;
        if (s->flood) {
            s->flood_attempts++;
            if (s->attempts > 2 || s->flood_attempts > 1) return fail(s, 2);
        } else if (s->attempts > 2) {
            return fail(s, 2);
        }
        return kNone;
    case MC_EV_LOST:
        if (s->phase != MC_PHASE_POSTED) return kNone;
        s->phase = MC_PHASE_READY;
        s->attempt = s->attempts;
        return kNone;
    case MC_EV_ACKED:
        // An acknowledgement counts in any other phase, so a late one turns even a failed direct
        // line into an acked one.
        if (!s->direct || s->phase == MC_PHASE_ACKED) return kNone;
        s->phase = MC_PHASE_ACKED;
        s->paused = false;
        return {.kind = MC_ACT_ACKED, .attempt = 0, .flood = false, .reason = 0};
    default:
        return kNone;
    }
}

uint8_t mc_out_posted(mc_out *s, int64_t now) {
    s->phase = MC_PHASE_POSTED;
    s->attempt = uint8_t(s->attempts + 1);
    s->deadline_ms = now + MC_POSTED_WAIT_MS;
    return s->attempt;
}

void mc_out_resume(mc_out *s, int64_t now) {
    if (s->phase == MC_PHASE_POSTED) {
        s->phase = MC_PHASE_READY;
        s->attempt = s->attempts;
    } else if (s->phase == MC_PHASE_AWAITING && !s->paused) {
        // An already paused wait keeps its saved remainder; the next tick with the radio ready
        // restarts it.
        s->paused = true;
        s->remaining_ms = s->deadline_ms > now ? s->deadline_ms - now : 0;
    }
}

int32_t mc_out_state(const mc_out *s, bool ready) {
    switch (s->phase) {
    case MC_PHASE_SENT: return MC_MSG_SENT;
    case MC_PHASE_ACKED: return MC_MSG_ACKED;
    case MC_PHASE_FAILED: return MC_MSG_FAILED;
    default: break;
    }
    if (!ready) return MC_MSG_WAITING_LINK;
    if (s->phase == MC_PHASE_POSTED) return MC_MSG_SENDING;
    if (s->phase == MC_PHASE_AWAITING) return MC_MSG_AWAITING_ACK;
    // A line whose first hand-over was lost has both counters at 0 and shows as queued again.
    return s->attempt == 0 && s->attempts == 0 ? MC_MSG_QUEUED : MC_MSG_SENDING;
}

namespace {
// The order must match mc_msg_state, and the bounds 7 and 8 below must follow its length.
const char *const STATE_NAMES[] = {"received", "queued", "waiting_link", "sending", "awaiting_ack", "sent", "acked", "failed"};
}

const char *mc_msg_state_name(int32_t state) { return state >= 0 && state <= 7 ? STATE_NAMES[state] : "?"; }

int32_t mc_msg_state_parse(const char *name) {
    if (!name) return 0;
    for (int32_t i = 0; i < 8; i++)
        if (std::strcmp(name, STATE_NAMES[i]) == 0) return i;
    return 0;
}

bool mc_msg_state_final(int32_t state) {
    return state == MC_MSG_RECEIVED || state == MC_MSG_SENT || state == MC_MSG_ACKED || state == MC_MSG_FAILED;
}

void mc_chat_split_sender(const char *text, size_t len, size_t *name_len, size_t *offset) {
    *name_len = 0;
    *offset = 0;
    if (!text || len < 3) return;
    // The first ": " wins and the name takes 1 to 32 bytes: "Al: hi" gives length 2 and offset 4.
    for (size_t i = 1; i <= 32 && i + 1 < len; i++) {
        if (text[i] == ':' && text[i + 1] == ' ') {
            *name_len = i;
            *offset = i + 2;
            return;
        }
    }
}
