// The rig-file backend: its exchanges over the CAT port (a command written, a value read, a
// status section asked), each judged for the wire log and held under the port's CAT lock with the
// pause after it; and the operations its table holds for what the rig file declares.
#include "daemon/rig/rig_omnirig.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_wire.h"

namespace {

// Size of the stack buffers that replies are read into. A longer length declared by the rig file
// is cut to this before the port is read.
constexpr int kReplyMax = 128;
// How much of the power answer op_get_power keeps for its printable form and for picking the power
// lines; read_value_raw cuts a longer answer to fit.
constexpr int kPowerRawMax = 64;
constexpr int kSettleMs = 80;  // after a setting or control write, before the input is flushed

// One radio's backend: the rig file's description, the table built from it, and what the radio
// last said about its sides and power. In the side fields -1 means not known, 0 means A or off,
// and 1 means B or on.
struct omnirig_backend {
    rig_backend base;  // first: the facade reaches the table through it
    rig_backend_ops table;
    omnirig_desc spec;
    int cat_pause_ms = 20;
    // Set by read_value_raw: true when the latest value read that got to the port succeeded with
    // an answer lacking the command's echo. A failed read sets it back to false.
    bool no_echo = false;
    char power_answer[48] = "";
    // Index of the line that fitted the last power answer. -2 means no answer has been judged yet,
    // -1 that the answer fitted no line; op_power_min_value reports the two differently.
    int power_set_line = -2, power_min_line = -2;
    // side_unanswered counts unanswered side reads while tx_side is still unknown and stops at 3,
    // which is where on_side_b gives up asking.
    int tx_side = -1, side_unanswered = 0;
    // The separate answers as the status sections gave them. sides_take combines them into
    // tx_side, rx_side and split, so a change to one of these has no effect until it runs.
    int pair_rx_b = -1, pair_tx_b = -1, vfo_b = -1, split_on = -1;
    int rx_side = -1, split = -1;
    // Dial of the receiving side while split is on, 0 when it is not known or does not apply.
    uint64_t split_rx_dial_hz = 0;
    // side_changes is a running count handed out by op_sides. The other three count misses in a
    // row, so that one lost answer does not wipe a known value but a second one does.
    int side_changes = 0, vfo_misses = 0, split_misses = 0, split_dial_failures = 0;
};

// This cast holds only while base stays the first member and the backend was made by
// rig_omnirig_create.
omnirig_backend *of(rig_backend *b) { return reinterpret_cast<omnirig_backend *>(b); }

// How long a read waits for the radio's answer: 500 ms unless a test shortens it (below 250 ms
// the serial port no longer stretches it for a radio it has seen answer late).
int read_ms() { return int(env_settings_get().rig_read_ms); }

// Zero or a negative time returns at once.
void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- exchanges ----

int command_write(omnirig_backend *b, rig_serial *port, const uint8_t *bytes, int len) {
    // Returns 0 when the bytes were written, -1 otherwise; no answer is read here, and the next
    // read flushes whatever came. The pause is slept with the lock still held, so another exchange
    // cannot reach the radio before it is over, and it is kept after a failed write too.
    if (!port || len <= 0) return -1;
    rig_serial_cat_lock(port);
    const int rc = rig_serial_write(port, bytes, size_t(len));
    sleep_ms(b->cat_pause_ms);
    rig_serial_cat_unlock(port);
    return rc == 0 ? 0 : -1;
}

int command_write(omnirig_backend *b, rig_serial *port, const omni_cmd &cmd) { return command_write(b, port, cmd.bytes, cmd.len); }

// A write whose effect the radio takes a moment to settle: whatever it answers meanwhile is
// dropped.
int settled_write(omnirig_backend *b, rig_serial *port, const omni_cmd &cmd) {
    // With the default pause of 20 ms the input is flushed about 100 ms after the write: 20 inside
    // command_write, then kSettleMs. The result is that of the write alone, and the wait and flush
    // follow a failed write as well.
    const int rc = command_write(b, port, cmd);
    sleep_ms(kSettleMs);
    rig_serial_cat_lock(port);
    rig_serial_flush_input(port);
    rig_serial_cat_unlock(port);
    return rc;
}

// The time logged runs from t0 to this call, so callers report before they sleep the pause;
// otherwise each exchange would look slower by that pause.
void report(rig_serial *port, int verdict, const uint8_t *cmd, int cmd_len, int reply_n, bool echo, uint64_t t0) {
    rig_wire_verdict(rig_serial_device(port), verdict, cmd, size_t(cmd_len > 0 ? cmd_len : 0), reply_n, echo,
                     int32_t(rig_wire_now_ms() - t0));
}

// READ_NOT_A_NUMBER means a complete answer came but did not decode. The swr flag in op_read_meter
// treats that differently from silence.
enum read_result { READ_OK = 0, READ_NO_ANSWER = -1, READ_NOT_A_NUMBER = -2 };

// Whether a reply ended by ';' can answer an ASCII command: such a dialect answers a read with the
// command's own letters ("EX064;" with "EX0641;"), so another command's answer ("IF...;") or an
// error ("?;") is none. Replies of other dialects are not judged here.
bool reply_is_answer(const uint8_t *cmd, int cmd_len, const uint8_t *reply, int n, uint8_t end) {
    // Anything not ended by ';' on both the command and the reply side is let through unjudged.
    if (end != ';' || cmd_len < 2 || cmd[cmd_len - 1] != ';') return true;
    // A byte outside printable ASCII marks a binary command that merely happens to end in the code
    // of ';', so it is let through as well.
    for (int i = 0; i < cmd_len; i++)
        if (cmd[i] < 0x20 || cmd[i] > 0x7e) return true;
    // For "EX064;" the head is the 5 bytes before the ';'. "EX0641;" has 7 bytes and starts with
    // them, so it passes; "?;" has 2 and fails on length before the compare could read past what
    // came.
    const int head = cmd_len - 1;
    return n > head && std::memcmp(reply, cmd, size_t(head)) == 0;
}

// Reads a declared value: its command written, its answer cut (a reply that came without the
// echo of its command is taken the command's length earlier) and decoded. The raw answer goes to
// raw (up to raw_cap) whenever one came.
int read_value_raw(omnirig_backend *b, rig_serial *port, const omni_read &r, double *x, uint8_t *raw = nullptr,
                   size_t raw_cap = 0, size_t *raw_len = nullptr) {
    // Cleared before any early return, because op_get_power takes a non-zero length as proof that
    // a new answer came.
    if (raw_len) *raw_len = 0;
    if (!r.valid || !port) return READ_NO_ANSWER;
    uint8_t reply[kReplyMax];
    int got = 0;
    bool ok = false, no_echo = false;
    int verdict = RIG_WIRE_TIMEOUT;
    // A copy, because the start of the value moves when the echo is missing, and the description
    // must keep its declared position for the next read.
    omni_value v = r.value;
    rig_serial_cat_lock(port);
    // Drops bytes left over from an earlier exchange, which would otherwise be taken for the start
    // of this answer.
    rig_serial_flush_input(port);
    const uint64_t t0 = rig_wire_now_ms();
    if (rig_serial_write(port, r.cmd, size_t(r.len)) != 0) {
        verdict = RIG_WIRE_WRITE_FAILED;
    } else if (r.reply_len <= 0) {
        // No declared length means the answer runs up to its end byte.
        got = rig_serial_read_until(port, reply, kReplyMax, r.reply_end, read_ms());
        // Only an answer that reached its end is one; a part of one is not, nor one that answers
        // another command.
        ok = got > 0 && reply[got - 1] == r.reply_end && reply_is_answer(r.cmd, r.len, reply, got, r.reply_end);
        // Bytes that came but do not make an answer are INVALID, silence is a TIMEOUT; the wire
        // log keeps the two apart.
        verdict = ok ? RIG_WIRE_VALID : got > 0 ? RIG_WIRE_INVALID : RIG_WIRE_TIMEOUT;
    } else {
        // may_lack_echo below asks that the value lie wholly after the echo and that something
        // remain once the echo is taken off; without that, moving the start back would point
        // before the reply.
        const int want = r.reply_len < kReplyMax ? r.reply_len : kReplyMax;
        // A length that counts the command's echo is met without it by a radio that sends none:
        // the shorter answer is read first, and the rest only when it began with the echo.
        const bool may_lack_echo = v.start >= r.len && want > r.len;
        // Example: a 6-byte command, a declared length of 17 and a value at 11. The first read
        // asks for 11 bytes, so a radio that sends no echo is not waited on for 6 bytes that will
        // not come.
        got = rig_serial_read(port, reply, size_t(may_lack_echo ? want - r.len : want), read_ms());
        if (may_lack_echo && got == want - r.len) {
            // Bytes that differ from the command mean no echo was sent, and the reply is already
            // complete. In the example the value is then decoded from 11 - 6 = 5. When the first
            // read is shorter than the command, only the bytes that came are compared.
            if (std::memcmp(reply, r.cmd, size_t(got < r.len ? got : r.len)) != 0) {
                ok = no_echo = true;
                v.start -= r.len;
            } else {
                // The reply began with the echo, so as many bytes as the command has are still
                // due: 11 + 6 = 17 in the example.
                const int more = rig_serial_read(port, reply + got, size_t(r.len), read_ms());
                if (more > 0) got += more;
            }
        }
        // Without the missing-echo case the full declared length is needed; a shorter reply is not
        // decoded, since the value could lie in the part that did not come.
        if (!no_echo) ok = got == want;
        verdict = ok ? RIG_WIRE_VALID : got > 0 ? RIG_WIRE_INVALID : RIG_WIRE_TIMEOUT;
    }
    // A failed read leaves a negative count, which must not reach the log or a size_t conversion.
    if (got < 0) got = 0;
    // A read cut short for a key intent is not judged (the radio was not given its time), and the
    // key does not wait for the pause after it.
    const bool cut = rig_serial_read_cut(port);
    if (!cut) {
        // Reported ahead of the pause so that the logged time is the radio's own.
        report(port, verdict, r.cmd, r.len, got, false, t0);
        sleep_ms(b->cat_pause_ms);
    }
    // The port is free from here on: decoding works on the local buffer.
    rig_serial_cat_unlock(port);
    b->no_echo = ok && no_echo;
    if (!ok) return READ_NO_ANSWER;
    // Copied before decoding, so a complete answer that is not a number still reaches the caller.
    // op_get_power needs this to pick a power line from an answer it cannot turn into watts.
    if (raw) {
        const size_t n = size_t(got) < raw_cap ? size_t(got) : raw_cap;
        std::memcpy(raw, reply, n);
        if (raw_len) *raw_len = n;
    }
    double value = 0;
    // Decodes with the local copy, whose start may have been moved back by the command's length.
    if (omni_value_decode(&v, reply, size_t(got), &value) != 0) return READ_NOT_A_NUMBER;
    if (x) *x = value;
    return READ_OK;
}

// Asks one STATUS section: the reply's length (judged for the wire log; an echo of the command is
// skipped), 0 when nothing came, -1 when nothing could be asked.
int status_exchange(omnirig_backend *b, rig_serial *port, int index, uint8_t *reply, size_t cap) {
    // An index of -1 is how the description marks a section it does not have, so it is refused
    // here rather than at every caller.
    if (!port || index < 0 || index >= b->spec.status_count) return -1;
    const omni_status &st = b->spec.status[index];
    if (st.cmd.len <= 0) return -1;
    rig_serial_cat_lock(port);
    rig_serial_flush_input(port);
    const uint64_t t0 = rig_wire_now_ms();
    // n stays -1 when the write fails or the section declares neither an ending nor a length; a
    // read that brings nothing makes it 0.
    int n = -1, verdict = RIG_WIRE_TIMEOUT;
    bool echo = false;
    if (rig_serial_write(port, st.cmd.bytes, size_t(st.cmd.len)) != 0) {
        verdict = RIG_WIRE_WRITE_FAILED;
    } else if (st.reply_end_len > 0) {
        // The port can stop on one byte, so the last byte of the declared ending is used; whether
        // the whole reply fits is judged afterwards.
        const uint8_t end = st.reply_end[st.reply_end_len - 1];
        n = rig_serial_read_until(port, reply, cap, end, read_ms());
        // A reply equal to the command byte for byte is its echo. The real answer is then read
        // into the same buffer, overwriting it, and silence after the echo is logged as ECHO
        // instead of TIMEOUT.
        if (n == st.cmd.len && std::memcmp(reply, st.cmd.bytes, size_t(n)) == 0) {
            echo = true;
            n = rig_serial_read_until(port, reply, cap, end, read_ms());
            if (n <= 0) verdict = RIG_WIRE_ECHO;
        }
        if (n <= 0) n = 0;
        if (n > 0) verdict = omni_status_reply_valid(&st, reply, size_t(n)) ? RIG_WIRE_VALID : RIG_WIRE_INVALID;
    } else if (st.reply_len > 0) {
        // A fixed-length reply is read in one go, limited to the caller's buffer. No echo is
        // looked for on this path.
        n = rig_serial_read(port, reply, size_t(st.reply_len) < cap ? size_t(st.reply_len) : cap, read_ms());
        if (n < 0) n = 0;
        if (n > 0) verdict = omni_status_reply_valid(&st, reply, size_t(n)) ? RIG_WIRE_VALID : RIG_WIRE_INVALID;
    }
    // As in read_value_raw, a read cut short is neither logged nor followed by the pause.
    if (!rig_serial_read_cut(port)) {
        report(port, verdict, st.cmd.bytes, st.cmd.len, n > 0 ? n : 0, echo, t0);
        sleep_ms(b->cat_pause_ms);
    }
    rig_serial_cat_unlock(port);
    // The length comes back for an INVALID reply too, so a positive result alone does not prove
    // that the reply fits the section.
    return n;
}

// A status section asked and its reply valid: the length, else 0.
int valid_status(omnirig_backend *b, rig_serial *port, int index, uint8_t *reply, size_t cap) {
    // Judges the reply once more, because status_exchange hands over its length whether or not it
    // was valid.
    const int n = status_exchange(b, port, index, reply, cap);
    return n > 0 && omni_status_reply_valid(&b->spec.status[index], reply, size_t(n)) ? n : 0;
}

// ---- sides ----

constexpr const char *kSideUnknown =
    "the radio did not answer every side read, so which side transmits is not known now: nothing was sent";

// Turns the separate answers into the transmitting side, the receiving side and split. It is
// called after every update of the answers, and does no port traffic.
void sides_take(omnirig_backend *b) {
    omni_side_answers a;
    a.rx_b = b->pair_rx_b;
    a.tx_b = b->pair_tx_b;
    a.vfo_b = b->vfo_b;
    a.split_on = b->split_on;
    int rx = -1, split = -1;
    const int tx = omnirig_sides_combine(&a, &rx, &split);
    // The answers do not settle the transmitting side, so the last known state is kept as it was.
    if (tx == -1) return;
    // Logged on a change, which includes the first time the side becomes known.
    if (tx != b->tx_side) {
        const log_kv kv[] = {log_kv_str("side", tx == 1 ? "b" : "a"),
                             log_kv_str("was", b->tx_side == 1 ? "b" : b->tx_side == 0 ? "a" : "not_read")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_tx_side", kv, std::size(kv));
    }
    // The receive dial stays only while split is on and both sides are what they were. In any
    // other case it was read from a side that may no longer be the receiving one. This must run
    // before the three fields below are overwritten.
    if (!(tx == b->tx_side && rx == b->rx_side && split == b->split && split == 1)) b->split_rx_dial_hz = 0;
    b->tx_side = tx;
    b->rx_side = rx;
    b->split = split;
}

// A section alone is not enough: without flags to match, its reply could not say which VFO is in
// use.
bool vfo_usable(const omnirig_desc &s) { return s.vfo_status >= 0 && s.vfo_flag_count > 0; }
bool split_usable(const omnirig_desc &s) { return s.split_status >= 0 && s.split_flag_count > 0; }

// Asks the one section that tells the side fastest and merges what it says. Returns 0 when the
// section answered the question, -1 otherwise; a miss leaves the remembered side alone.
int op_tx_side_read(rig_backend *be, rig_serial *port, int *side) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!s.has_sides) return -1;
    const int f = omnirig_side_fast_status(&s);
    if (f < 0) return -1;
    uint8_t reply[kReplyMax];
    const int n = status_exchange(b, port, f, reply, sizeof reply);
    omni_side_answers a;
    if (n > 0) omnirig_side_answers_add(&s, f, reply, size_t(n), &a);
    bool answered = false;
    // The pair section names both sides at once, so it is tried first; the plain VFO section is
    // the fallback when that is the fast one.
    if (f == s.vfo_pair_status && a.tx_b != -1) {
        answered = true;
        b->side_unanswered = 0;
        // The radio moved to another pair, so VFO and split answers read from other sections
        // describe the state before the move and are forgotten. Answers that come with this same
        // reply are kept, because they are refreshed just below. The first pair ever read differs
        // from -1 and so counts as a change too.
        if (a.rx_b != b->pair_rx_b || a.tx_b != b->pair_tx_b) {
            b->pair_rx_b = a.rx_b;
            b->pair_tx_b = a.tx_b;
            if (f != s.vfo_status) b->vfo_b = -1;
            if (f != s.split_status) b->split_on = -1;
            b->side_changes++;
            // The misses counted so far belong to the old pair; the new one starts with its full
            // tolerance.
            b->split_dial_failures = b->vfo_misses = b->split_misses = 0;
        }
        // Taken only when present: a reply without this answer must not erase one that another
        // section gave.
        if (a.vfo_b != -1) b->vfo_b = a.vfo_b;
        if (a.split_on != -1) b->split_on = a.split_on;
    } else if (f == s.vfo_status && a.vfo_b != -1) {
        answered = true;
        b->side_unanswered = 0;
        b->vfo_b = a.vfo_b;
        if (a.split_on != -1) b->split_on = a.split_on;
    }
    if (answered) {
        sides_take(b);
        // The side handed out is the remembered one after combining, not the raw answer of this
        // reply.
        if (side) *side = b->tx_side;
        return 0;
    }
    // Once a side has been known, a missed read is just a failure for this call; the warning below
    // is for a radio that has not told its side at all.
    if (b->tx_side != -1) return -1;
    // The counter goes up to 3 and stays there, so the warning is logged on the third miss and not
    // repeated until an answer resets the count.
    if (b->side_unanswered < 3 && ++b->side_unanswered == 3) {
        const log_kv kv[] = {log_kv_i32("reads", 3),
                             log_kv_str("why", "the radio does not answer which side transmits: dial and mode are read "
                                               "from side A, and the side is asked again only with the status reads")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_tx_side_unanswered", kv, std::size(kv));
    }
    return -1;
}

// The remembered side, without asking the radio; -1 when it is not known or the file declares no
// sides.
int op_tx_side(rig_backend *be) { return of(be)->spec.has_sides ? of(be)->tx_side : -1; }

// Reads one further side answer: 0 the VFO, 1 split, 2 the dial of the receiving side. Returns 0
// when it was read, 1 when there is nothing to ask, -1 when the radio did not give it;
// side_for_write relies on 1 not being a failure.
int op_side_detail_read(rig_backend *be, rig_serial *port, int which) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!s.has_sides) return -1;
    const int f = omnirig_side_fast_status(&s);
    uint8_t reply[kReplyMax];
    if (which == 2) {
        // A separate receive dial exists only when split is on and two known, different sides are
        // in use. With A on both sides, for example, the dial already read is the one received on.
        if (!(b->split == 1 && b->rx_side >= 0 && b->tx_side >= 0 && b->rx_side != b->tx_side)) {
            b->split_rx_dial_hz = 0;
            return 1;
        }
        const int section = omnirig_side_freq_status(&s, b->rx_side);
        if (section < 0) return 1;
        const int n = status_exchange(b, port, section, reply, sizeof reply);
        uint64_t hz = 0;
        // Bit 1 of the decode result says that the frequency was found; without it hz is not to be
        // used.
        if (n > 0 && (omnirig_side_decode(&s, b->rx_side, reply, size_t(n), nullptr, 0, &hz, nullptr) & 1)) {
            b->split_dial_failures = 0;
            b->split_rx_dial_hz = hz;
            return 0;
        }
        // One miss keeps the last dial, the second in a row clears it to 0 so that a stale
        // frequency is not shown.
        if (++b->split_dial_failures >= 2) b->split_rx_dial_hz = 0;
        return -1;
    }
    int section = -1;
    // When the VFO section is also the fast one, op_tx_side_read has already taken this answer,
    // and asking again would cost a second exchange.
    if (which == 0 && vfo_usable(s) && s.vfo_status != f) section = s.vfo_status;
    // Split is skipped likewise when it shares the VFO's section, since the call with which 0
    // handles both answers from that one reply. build_table uses the same condition for
    // RIG_CAP_SIDE_SPLIT_READ, so the two must be changed together.
    if (which == 1 && split_usable(s) && s.split_status != f && !(vfo_usable(s) && s.split_status == s.vfo_status))
        section = s.split_status;
    if (section < 0) return 1;
    const int n = status_exchange(b, port, section, reply, sizeof reply);
    omni_side_answers a;
    const int found = n > 0 ? omnirig_side_answers_add(&s, section, reply, size_t(n), &a) : 0;
    // This test and the one for split can both hold for a shared section, so they are independent
    // and not an else.
    if (section == s.vfo_status) {
        if (a.vfo_b != -1) {
            b->vfo_b = a.vfo_b;
            b->vfo_misses = 0;
        } else if (++b->vfo_misses >= 2) {
            b->vfo_b = -1;
        }
    }
    if (section == s.split_status) {
        if (a.split_on != -1) {
            b->split_on = a.split_on;
            b->split_misses = 0;
        } else if (++b->split_misses >= 2) {
            b->split_on = -1;
        }
    }
    // Run after a miss as well, because an answer that has just become unknown can change the
    // combined state.
    sides_take(b);
    return found > 0 ? 0 : -1;
}

// Copies the remembered state without port traffic. Without declared sides out is left untouched,
// so the caller's defaults stand.
void op_sides(rig_backend *be, rig_sides *out) {
    omnirig_backend *b = of(be);
    if (!out || !b->spec.has_sides) return;
    out->tx_side = b->tx_side;
    out->rx_side = b->rx_side;
    out->split = b->split;
    out->split_rx_dial_hz = b->split_rx_dial_hz;
    out->side_changes = b->side_changes;
}

// The three side reads before a write that depends on the side. The side to write to: 0 A, 1 B,
// -1 when the write must be refused (*why set).
int side_for_write(omnirig_backend *b, rig_serial *port, const char **why) {
    // Saved first, because the reads below may replace tx_side, and the comparison needs the side
    // the caller's dial was read on.
    const int before = b->tx_side;
    const bool tx_ok = op_tx_side_read(&b->base, port, nullptr) == 0;
    const int d0 = op_side_detail_read(&b->base, port, 0);
    const int d1 = op_side_detail_read(&b->base, port, 1);
    // A detail read that returned 1 had nothing to ask and counts as answered.
    const bool all = tx_ok && d0 != -1 && d1 != -1;
    if (all) {
        // Example: the dial was read on A (0) and the radio now transmits on B (1). The frequency
        // was computed from A's dial, so writing it to B would put the radio in the wrong place. A
        // side that was unknown before has nothing to contradict.
        if (before != -1 && before != b->tx_side) {
            *why = "the transmitting side changed since the dial was read, so this frequency was worked out on the "
                   "other side: nothing was sent";
            return -1;
        }
    } else if (before != -1) {
        *why = kSideUnknown;
        return -1;
    }
    // Reached with a settled side, or when no side was known beforehand; an unknown side is then
    // written as A, as it is for a radio without sides.
    return b->tx_side == 1 ? 1 : 0;
}

// ---- frequency, mode, RIT ----

void freq_refused(uint64_t hz, const char *covers, const char *why) {
    const log_kv kv[] = {log_kv_u64("hz", hz), log_kv_str("covers", covers), log_kv_str("why", why)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_freq_refused", kv, std::size(kv));
}

int write_freq(omnirig_backend *b, rig_serial *port, const omni_cmd &cmd, const omni_value &v, uint64_t hz) {
    // Checked before coding, so a frequency outside the declared ranges fails with a logged reason
    // instead of a bare coding error.
    if (!omnirig_desc_freq_allowed(&b->spec, hz)) {
        char covers[200];
        omnirig_desc_freq_ranges_text(&b->spec, covers, sizeof covers);
        freq_refused(hz, covers,
                     "this rig file covers only those frequencies: its frequency command cannot carry this one, so "
                     "nothing was sent");
        return -1;
    }
    // The value is coded into a copy; the description's command stays as the template for the next
    // write.
    omni_cmd out = cmd;
    if (out.len <= 0 || omni_value_encode(&v, out.bytes, size_t(out.len), double(hz)) != 0) return -1;
    return command_write(b, port, out);
}

int op_set_freq(rig_backend *be, rig_serial *port, uint64_t hz) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    // Without declared sides no extra reads are made, and the plain frequency command is used.
    if (s.has_sides) {
        const char *why = nullptr;
        const int side = side_for_write(b, port, &why);
        if (side < 0) {
            freq_refused(hz, "", why);
            return -1;
        }
        // Sending the A command here would move a side that is not transmitting, so a missing B
        // command is a refusal and not a fallback.
        if (side == 1) {
            if (!s.can_set_freq_b) {
                freq_refused(hz, "",
                             "the radio transmits on its B side and the rig file has no B-side frequency set "
                             "([pmFreqB]): nothing was sent");
                return -1;
            }
            return write_freq(b, port, s.freq_b_set, s.freq_b_set_value, hz);
        }
    }
    if (!s.has_freq_set) return -1;
    return write_freq(b, port, s.freq_set, s.freq_set_value, hz);
}

bool freq_allowed(rig_backend *be, uint64_t hz) { return omnirig_desc_freq_allowed(&of(be)->spec, hz); }

void freq_cover(rig_backend *be, char *buf, size_t size) { omnirig_desc_freq_ranges_text(&of(be)->spec, buf, size); }

// Fills low and high in parallel, up to capacity entries, and returns how many were written; both
// arrays must hold that many.
int freq_ranges(rig_backend *be, uint64_t *low, uint64_t *high, int capacity) {
    const omnirig_desc &s = of(be)->spec;
    int n = 0;
    for (int i = 0; i < s.freq_range_count && i < OMNI_FREQ_RANGES && n < capacity; i++, n++) {
        low[n] = s.freq_range_low[i];
        high[n] = s.freq_range_high[i];
    }
    return n;
}

// Whether the radio transmits on B, asking for the side first when it is not known yet.
bool on_side_b(omnirig_backend *b, rig_serial *port) {
    if (!b->spec.has_sides) return false;
    // After three unanswered reads the side is no longer asked for here, which spares every dial
    // and mode read a timeout; side A is assumed until another caller's side read succeeds.
    if (b->tx_side == -1 && b->side_unanswered <= 2) op_tx_side_read(&b->base, port, nullptr);
    return b->tx_side == 1;
}

int op_get_freq(rig_backend *be, rig_serial *port, uint64_t *hz) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    uint8_t reply[kReplyMax];
    // On B the reply is judged by whether a frequency can be decoded from it; on A it must first
    // pass the section's own validity check.
    if (on_side_b(b, port)) {
        const int section = omnirig_side_freq_status(&s, 1);
        if (section < 0) return -1;
        const int n = status_exchange(b, port, section, reply, sizeof reply);
        uint64_t v = 0;
        if (n <= 0 || !(omnirig_side_decode(&s, 1, reply, size_t(n), nullptr, 0, &v, nullptr) & 1)) return -1;
        if (hz) *hz = v;
        return 0;
    }
    const int section = omnirig_side_freq_status(&s, 0);
    if (section < 0) return -1;
    const int n = valid_status(b, port, section, reply, sizeof reply);
    double x = 0;
    if (n <= 0 || omni_value_decode(&s.status[section].freq_value, reply, size_t(n), &x) != 0) return -1;
    // Rounds to whole hertz, so 14074000.4 gives 14074000. Zero and negative values become 0, and
    // values from 9.2e18 are capped first because llround has no defined result beyond the 64-bit
    // signed range.
    if (hz) *hz = x <= 0 ? 0 : x >= 9.2e18 ? uint64_t(INT64_MAX) : uint64_t(std::llround(x));
    return 0;
}

void mode_refused(uint32_t mode, const char *why) {
    const log_kv kv[] = {log_kv_str("mode", rig_mode_name(mode)), log_kv_str("why", why)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_mode_refused", kv, std::size(kv));
}

// The passband argument is ignored.
int op_set_mode(rig_backend *be, rig_serial *port, uint32_t mode, int) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    // Mode 0 is not a settable mode. The A-side command must exist even when the radio turns out
    // to transmit on B.
    if (mode < 1 || mode >= uint32_t(OMNI_MODES) || s.mode_set[mode].len <= 0) return -1;
    if (s.has_sides) {
        // The same three reads as side_for_write, but a side that changed in between is accepted:
        // a mode, unlike a frequency, was not worked out from the other side's dial.
        const int before = b->tx_side;
        const bool tx_ok = op_tx_side_read(be, port, nullptr) == 0;
        const int d0 = op_side_detail_read(be, port, 0);
        const int d1 = op_side_detail_read(be, port, 1);
        if (tx_ok && d0 != -1 && d1 != -1) {
            if (b->tx_side == 1) {
                if (s.side_b_mode_set[mode].len <= 0) {
                    mode_refused(mode, "the radio transmits on its B side and the rig file has no B-side command for "
                                       "this mode (side_b_command=): nothing was sent");
                    return -1;
                }
                return command_write(b, port, s.side_b_mode_set[mode]);
            }
        } else if (before != -1) {
            // The side was known and is now in doubt, so nothing is sent; if it had not been known
            // before, the A command below is used.
            mode_refused(mode, kSideUnknown);
            return -1;
        }
    }
    return command_write(b, port, s.mode_set[mode]);
}

int op_get_mode(rig_backend *be, rig_serial *port, uint32_t *mode, int *passband) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    const bool side_b = on_side_b(b, port);
    // The B side has its own status section and its own flags, so the section and the flag table
    // must be chosen by the same side_b.
    const int section = side_b ? s.side_b_status : s.mode_status;
    if (section < 0 || section >= s.status_count) return -1;
    uint8_t reply[kReplyMax];
    const int n = valid_status(b, port, section, reply, sizeof reply);
    if (n <= 0) return -1;
    const int m = side_b ? omni_mode_from_flags(s.side_b_mode_flags, s.side_b_mode_flag_count, reply, size_t(n))
                         : omni_mode_from_flags(s.mode_flags, s.mode_flag_count, reply, size_t(n));
    if (mode) *mode = uint32_t(m);
    // No width is read from the radio here, so 0 is reported.
    if (passband) *passband = 0;
    return 0;
}

int write_rit(omnirig_backend *b, rig_serial *port, int hz) {
    const omnirig_desc &s = b->spec;
    // RIT is switched on before the offset is sent. The result of this write is not looked at;
    // success is judged by the offset write.
    if (s.rit_on_cmd.len > 0) command_write(b, port, s.rit_on_cmd);
    omni_cmd cmd = s.rit_offset_cmd;
    if (cmd.len <= 0 || omni_value_encode(&s.rit_offset_value, cmd.bytes, size_t(cmd.len), hz) != 0) return -1;
    return command_write(b, port, cmd);
}

int op_set_rit(rig_backend *be, rig_serial *port, int hz) {
    omnirig_backend *b = of(be);
    return b->spec.has_rit_offset ? write_rit(b, port, hz) : -1;
}

// A dedicated zero command is preferred. Without one an offset of 0 is written, which also sends
// the RIT-on command if the file has one.
int op_clear_rit(rig_backend *be, rig_serial *port) {
    omnirig_backend *b = of(be);
    if (b->spec.rit_zero_cmd.len > 0) return command_write(b, port, b->spec.rit_zero_cmd);
    return b->spec.has_rit_offset ? write_rit(b, port, 0) : -1;
}

// ---- keying ----

int op_key(rig_backend *be, rig_serial *port, bool on) {
    // Returns 1 on success and 0 when the write failed. A missing command counts as success here,
    // whereas op_cat_unkey returns 0 for it.
    omnirig_backend *b = of(be);
    const omni_cmd &cmd = on ? b->spec.tx_cmd : b->spec.rx_cmd;
    if (cmd.len <= 0) return 1;
    return command_write(b, port, cmd) == 0 ? 1 : 0;
}

// Sends the receive command and returns 1 only when it was really written, so a caller can tell
// that the radio was told to stop.
int op_cat_unkey(rig_backend *be, rig_serial *port) {
    omnirig_backend *b = of(be);
    return b->spec.rx_cmd.len > 0 && command_write(b, port, b->spec.rx_cmd) == 0 ? 1 : 0;
}

bool op_get_ptt(rig_backend *be, rig_serial *port, bool *on) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (s.ptt_status < 0 || s.ptt_status >= s.status_count) return false;
    const omni_status &st = s.status[s.ptt_status];
    if (st.tx_flag_len <= 0) return false;
    uint8_t reply[kReplyMax];
    const int n = valid_status(b, port, s.ptt_status, reply, sizeof reply);
    // The flag spans tx_flag_len bytes, so a shorter reply cannot be compared and gives no PTT
    // state at all, not an "off".
    if (n < st.tx_flag_len) return false;
    const bool match = omni_mask_match(st.tx_flag_mask, st.tx_flag_value, st.tx_flag_len, reply, size_t(n));
    // The declared flag may describe transmit or receive. If it describes receive and matches, the
    // radio is not keyed.
    if (on) *on = st.tx_flag_is_tx ? match : !match;
    return true;
}

// ---- power and meters ----

int op_get_power(rig_backend *be, rig_serial *port, double *watts) {
    omnirig_backend *b = of(be);
    uint8_t raw[kPowerRawMax];
    size_t raw_len = 0;
    const int rc = read_value_raw(b, port, b->spec.power_read, watts, raw, sizeof raw, &raw_len);
    // Judged by whether an answer came, not by rc: an answer that is no number can still tell the
    // lines apart. When none came, the earlier answer and lines stay.
    if (raw_len > 0) {
        omni_reply_words(raw, raw_len, b->power_answer, sizeof b->power_answer);
        b->power_set_line = omnirig_power_set_pick(&b->spec, raw, raw_len);
        b->power_min_line = omnirig_power_min_pick(&b->spec, raw, raw_len);
    }
    return rc == READ_OK ? 0 : -1;
}

void no_power_line(const char *answer, const char *line) {
    const log_kv kv[] = {log_kv_str("answer", answer), log_kv_str("line", line),
                         log_kv_str("why", "the radio's answer to the power read fits none of the rig file's power "
                                           "lines: nothing was written")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_power_no_line", kv, std::size(kv));
}

// The power_set (or power_min) line that fits the radio's power answer, read first when the
// file's lines are told apart by their answer: the line, -2 when none fits (logged), -3 when the
// power could not be read.
int power_line(omnirig_backend *b, rig_serial *port, bool set) {
    // The file's lines do not depend on the answer, so the first is used without reading the
    // radio.
    if (!b->spec.power_reply_shaped) return 0;
    if (op_get_power(&b->base, port, nullptr) != 0) return -3;
    const int line = set ? b->power_set_line : b->power_min_line;
    // -1 is the pick's result for an answer that fits no line. Writing with a guessed line could
    // send a command of the wrong shape, so it is refused.
    if (line == -1) {
        no_power_line(b->power_answer, set ? "power_set" : "power_min");
        return -2;
    }
    return line < 0 ? 0 : line;
}

int op_set_power(rig_backend *be, rig_serial *port, double watts) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!s.power_set.valid) return -1;
    const int line = power_line(b, port, true);
    // Passes -2 and -3 on unchanged, so the caller can tell a line that does not fit from an
    // unread power.
    if (line < 0) return line;
    // A copy, since the power is coded into its command bytes below.
    omni_set set = s.power_sets[line].set;
    const omni_value &v = set.value;
    // The value as it appears in the field; the test for a fraction must look at this and not at
    // the watts. With mult 10, for example, 2.5 W is a whole 25.
    const double scaled = v.mult * watts + v.offset;
    if (v.format == OMNI_FMT_TEXT && v.len > 2 && watts >= 0 && std::fabs(scaled - std::round(scaled)) > 0.01) {
        // A fraction of a watt goes as one decimal, when the field holds it exactly.
        char text[40];
        // With a field of 4, 2.5 becomes "02.5" and fits. 100.5 becomes "100.5", 5 characters, and
        // is refused as unfit, because a longer text would overwrite the bytes after the field.
        const int n = std::snprintf(text, sizeof text, "%0*.1f", v.len, scaled);
        if (n != v.len || v.start + v.len > set.len) return RIG_POWER_UNFIT;
        std::memcpy(set.cmd + v.start, text, size_t(n));
    } else if (set.len <= 0 || omni_value_encode(&v, set.cmd, size_t(set.len), watts) != 0) {
        return RIG_POWER_UNFIT;
    }
    return command_write(b, port, set.cmd, set.len);
}

int op_set_power_min(rig_backend *be, rig_serial *port, double *watts) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!s.has_power_min) return -1;
    const int line = power_line(b, port, false);
    if (line < 0) return line;
    const omni_power_min &m = s.power_mins[line];
    // Handed out before the command is checked or sent, so the caller learns the minimum even when
    // the write fails.
    if (watts) *watts = m.watts;
    if (m.cmd.len <= 0) return -1;
    return command_write(b, port, m.cmd);
}

// Tells the minimum from the last power answer without asking the radio: -1 when no answer has
// been judged yet, -2 when the last one fitted no line.
int op_power_min_value(rig_backend *be, double *watts) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!s.has_power_min) return -1;
    int line = 0;
    if (s.power_reply_shaped) {
        if (b->power_min_line == -2) return -1;
        if (b->power_min_line == -1) return -2;
        line = b->power_min_line;
    }
    if (watts) *watts = s.power_mins[line].watts;
    return 0;
}

// Copies the last power answer in printable form, cut to the buffer; with no answer so far the
// buffer becomes an empty string and the result is -1.
int op_power_answer(rig_backend *be, char *buf, size_t size) {
    omnirig_backend *b = of(be);
    if (!buf || !size) return -1;
    std::snprintf(buf, size, "%s", b->power_answer);
    return b->power_answer[0] ? 0 : -1;
}

// Reads the SWR off the file's calibration points, in a straight line between neighbours and held
// at the end values outside them. With raw 0, 50, 100 standing for 1.0, 1.5, 3.0, a raw 75 gives
// 1.5 + 25/50 * 1.5 = 2.25. The raw points must rise; fewer than two points give 0.
double swr_of(const omnirig_desc &s, double raw) {
    const int n = s.swr_point_count;
    if (n < 2) return 0;
    if (raw <= s.swr_raw[0]) return s.swr_value[0];
    if (raw > s.swr_raw[n - 1]) return s.swr_value[n - 1];
    for (int k = 1; k < n; k++)
        if (raw <= s.swr_raw[k])
            return s.swr_value[k - 1] +
                   (raw - s.swr_raw[k - 1]) / (s.swr_raw[k] - s.swr_raw[k - 1]) * (s.swr_value[k] - s.swr_value[k - 1]);
    return s.swr_value[n - 1];
}

// meter is 0 for ALC, 1 for PO, 2 for SWR and 3 for the SWR flag. One the file does not declare
// fails inside read_value_raw without port traffic.
int op_read_meter(rig_backend *be, rig_serial *port, int meter, double *value) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    double x = 0;
    switch (meter) {
        case 0:
        case 1:
            if (read_value_raw(b, port, meter == 0 ? s.meter_alc : s.meter_po, &x) != READ_OK) return -1;
            break;
        case 2:
            if (read_value_raw(b, port, s.meter_swr, &x) != READ_OK) return -1;
            x = swr_of(s, x);
            break;
        case 3: {
            const int rc = read_value_raw(b, port, s.swr_flag, &x);
            if (rc == READ_NO_ANSWER) return -1;
            // Only a clean zero clears the flag: any other number, and an answer that is no
            // number, raise it, so an odd reply errs towards a warning.
            x = rc == READ_OK && x == 0 ? 0 : 1;
            break;
        }
        default: return -1;
    }
    if (value) *value = x;
    return 0;
}

// ---- settings ----


int op_settings_decl(rig_backend *be, rig_settings_decl *out) {
    const omnirig_desc &s = of(be)->spec;
    // With no out the call just tells how many setup entries there are.
    if (!out) return s.setup_count;
    out->auto_count = s.auto_count;
    out->manual_count = s.manual_count;
    out->howto_count = s.howto_count;
    out->rx_passband_count = s.rx_passband_count;
    // Copies the destination's full size, so both arrays must keep the same layout; the counts say
    // how many entries are meaningful.
    std::memcpy(out->rx_passbands, s.rx_passbands, sizeof out->rx_passbands);
    if (s.has_settings_if) std::memcpy(out->settings_if_label, s.settings_if_label, sizeof out->settings_if_label);
    for (int i = 0; i < s.auto_count; i++) omni_setting_decl_of(s.autos[i], &out->autos[i]);
    std::memcpy(out->manuals, s.manuals, sizeof out->manuals);
    std::memcpy(out->howtos, s.howtos, sizeof out->howtos);
    out->setup_count = s.setup_count;
    for (int i = 0; i < s.setup_count; i++) omni_setting_decl_of(s.setups[i], &out->setups[i]);
    return s.setup_count;
}

// One index covers both lists, autos first. With 3 autos and 2 setups, 2 is the last auto, 3 the
// first setup, and 5 gives null.
const omni_setting *setting_at(const omnirig_desc &s, int index) {
    if (index >= 0 && index < s.auto_count) return &s.autos[index];
    if (index >= s.auto_count && index < s.auto_count + s.setup_count) return &s.setups[index - s.auto_count];
    return nullptr;
}

// Whether a value survives the set command's coding exactly (within 1e-6); the coded command.
bool codes_back(const omni_set &set, double value, omni_cmd *out) {
    // out is filled before the check, so its content may be used only when the result is true.
    out->len = set.len;
    std::memcpy(out->bytes, set.cmd, sizeof out->bytes);
    double back = 0;
    // Codes the value and decodes it again. A 2.5 in a field that holds whole numbers cannot come
    // back as 2.5 and is rejected instead of being silently changed.
    return set.len > 0 && omni_value_encode(&set.value, out->bytes, size_t(set.len), value) == 0 &&
           omni_value_decode(&set.value, out->bytes, size_t(set.len), &back) == 0 && std::fabs(back - value) < 1e-6;
}

int op_read_setting(rig_backend *be, rig_serial *port, int index, double *value) {
    omnirig_backend *b = of(be);
    const omni_setting *st = setting_at(b->spec, index);
    double x = 0;
    omni_cmd coded;
    // A value that the set command could not write back exactly is treated as unread, so a value
    // handed out here can be restored later through op_write_setting.
    if (!st || read_value_raw(b, port, st->read, &x) != READ_OK || !codes_back(st->set, x, &coded)) return -1;
    if (value) *value = x;
    return 0;
}

int op_write_setting(rig_backend *be, rig_serial *port, int index, double value) {
    omnirig_backend *b = of(be);
    const omni_setting *st = setting_at(b->spec, index);
    omni_cmd coded;
    if (!st || !codes_back(st->set, value, &coded)) return -1;
    // Sends the very bytes that passed the check, then lets the radio settle.
    return settled_write(b, port, coded);
}

// Speaks of the latest read_value_raw that reached the port, whatever it read, so it must be asked
// right after the setting read it concerns.
bool op_last_read_no_echo(rig_backend *be) { return of(be)->no_echo; }

// Writes a command and reads a fixed number of bytes: the count, -1 when the write failed.
int ask(omnirig_backend *b, rig_serial *port, const omni_cmd &cmd, uint8_t *reply, int want, bool flush_after) {
    rig_serial_cat_lock(port);
    rig_serial_flush_input(port);
    int n = -1;
    if (rig_serial_write(port, cmd.bytes, size_t(cmd.len)) == 0) n = rig_serial_read(port, reply, size_t(want), read_ms());
    // The pause comes before the optional flush, so bytes that arrive during it are dropped as
    // well. These exchanges are not reported to the wire log.
    sleep_ms(b->cat_pause_ms);
    if (flush_after) rig_serial_flush_input(port);
    rig_serial_cat_unlock(port);
    return n;
}

// Returns 1 when the reply equals the declared one, 0 when something else came, -1 when nothing
// did.
int op_settings_model_check(rig_backend *be, rig_serial *port) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!port || !s.has_settings_if) return -1;
    uint8_t reply[OMNI_CMD_MAX];
    const int n = ask(b, port, s.settings_if_cmd, reply, s.settings_if_reply.len, true);
    if (n <= 0) return -1;
    return n == s.settings_if_reply.len && std::memcmp(reply, s.settings_if_reply.bytes, size_t(n)) == 0 ? 1 : 0;
}

// Returns the matching reply's position counted from 1, so that 0 can mean an answer that fits
// none; -1 means no answer.
int op_id_check(rig_backend *be, rig_serial *port) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (!port || !s.has_id) return -1;
    uint8_t reply[OMNI_CMD_MAX];
    // The length of the first declared reply decides how much is read for all of them.
    const int n = ask(b, port, s.id_cmd, reply, s.id_replies[0].len, false);
    if (n <= 0) return -1;
    for (int k = 0; k < s.id_count; k++) {
        const omni_cmd &want = s.id_replies[k];
        if (n == want.len && std::memcmp(reply, want.bytes, size_t(n)) == 0) return k + 1;
        // The radio did not echo the command: the answer is the reply without it.
        const int rest = want.len - s.id_cmd.len;
        // Example: a declared reply of 8 bytes that starts with the 3-byte command also matches a
        // reply of 5 bytes equal to its last 5.
        if (want.len > s.id_cmd.len && std::memcmp(want.bytes, s.id_cmd.bytes, size_t(s.id_cmd.len)) == 0 && n == rest &&
            std::memcmp(reply, want.bytes + s.id_cmd.len, size_t(rest)) == 0)
            return k + 1;
    }
    return 0;
}

// Returns 1 when the radio's mode source is the one the file wants, 0 when it is another, -1 when
// no number could be read.
int op_mode_source_check(rig_backend *be, rig_serial *port) {
    omnirig_backend *b = of(be);
    double x = 0;
    if (read_value_raw(b, port, b->spec.mode_source, &x) != READ_OK) return -1;
    return x == b->spec.mode_source_code ? 1 : 0;
}

int op_firmware_read(rig_backend *be, rig_serial *port, char *buf, size_t size) {
    omnirig_backend *b = of(be);
    const omni_read &r = b->spec.firmware_read;
    if (!r.valid || !buf || !size || !port) return -1;
    uint8_t reply[kReplyMax];
    rig_serial_cat_lock(port);
    rig_serial_flush_input(port);
    int n = -1;
    if (rig_serial_write(port, r.cmd, size_t(r.len)) == 0) {
        if (r.reply_len > 0) {
            const int want = r.reply_len < kReplyMax ? r.reply_len : kReplyMax;
            n = rig_serial_read(port, reply, size_t(want), read_ms());
            // A part of a fixed-length reply is no answer: the text could be cut in the middle.
            if (n < want) n = -1;
        } else {
            n = rig_serial_read_until(port, reply, kReplyMax, r.reply_end, read_ms());
        }
    }
    sleep_ms(b->cat_pause_ms);
    rig_serial_flush_input(port);
    rig_serial_cat_unlock(port);
    const omni_value &v = r.value;
    // The text must lie within what was received, and the caller's buffer needs one byte more than
    // the text for the closing zero.
    if (n <= 0 || v.start < 0 || v.start + v.len > n || size_t(v.len) >= size) return -1;
    if (!reply_is_answer(r.cmd, r.len, reply, n, ';')) return -1;
    // Refuses the whole text at the first unprintable byte, so nothing binary reaches the caller
    // as a string.
    for (int i = 0; i < v.len; i++)
        if (reply[v.start + i] < 32 || reply[v.start + i] > 126) return -1;
    // Trailing blanks that pad the field are cut, so "1.05  " gives "1.05"; a field of blanks
    // alone is a failure, not an empty version.
    int len = v.len;
    while (len > 0 && reply[v.start + len - 1] == ' ') len--;
    if (len == 0) return -1;
    std::memcpy(buf, reply + v.start, size_t(len));
    buf[len] = '\0';
    return 0;
}

int op_status_query(rig_backend *be, rig_serial *port, int index, char *reply, size_t size) {
    omnirig_backend *b = of(be);
    if (index < 0 || index >= b->spec.status_count || b->spec.status[index].cmd.len <= 0) return -1;
    // The bytes go to the caller as they came, with no closing zero added and valid or not; the
    // result is their count.
    return status_exchange(b, port, index, reinterpret_cast<uint8_t *>(reply), size);
}

// ---- controls ----

int op_control_decl(rig_backend *be, rig_control_decl *out, int capacity) {
    const omnirig_desc &s = of(be)->spec;
    if (!out || capacity <= 0) return 0;
    const int n = s.control_count < capacity ? s.control_count : capacity;
    for (int i = 0; i < n; i++) {
        const omni_control &c = s.controls[i];
        rig_control_decl &d = out[i];
        std::memcpy(d.name, c.name, sizeof d.name);
        d.kind = c.kind;
        std::memcpy(d.label, c.label, sizeof d.label);
        std::memcpy(d.text, c.text, sizeof d.text);
        d.transmits = c.transmits;
        d.readable = c.readable;
        d.has_stop = c.has_stop;
        std::memcpy(d.confidence, c.confidence, sizeof d.confidence);
        d.value_count = c.value_count;
        std::memcpy(d.codes, c.codes, sizeof d.codes);
        std::memcpy(d.labels, c.labels, sizeof d.labels);
        std::memcpy(d.also_codes, c.also_codes, sizeof d.also_codes);
    }
    return n;
}

int op_control_read(rig_backend *be, rig_serial *port, int index, int *value) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (index < 0 || index >= s.control_count || !s.controls[index].readable) return -1;
    const omni_control &c = s.controls[index];
    double x = 0;
    // A control's code must be a whole number from 0 to 9999; testing that before the cast keeps
    // int(x) exact.
    if (read_value_raw(b, port, c.read, &x) != READ_OK || x != std::floor(x) || x < 0 || x > 9999) return -1;
    int code = int(x);
    // Some radios report one choice under several codes. If choice k has code 2 and also-code 5,
    // an answer of 5 is returned as 2, the code that op_control_write accepts. A code the file
    // does not list is returned as it is.
    for (int k = 0; k < c.value_count && k < OMNI_CONTROL_VALUES; k++)
        for (int a = 0; a < 3; a++)
            if (c.also_codes[k][a] == code) code = c.codes[k];
    if (value) *value = code;
    return 0;
}

int op_control_write(rig_backend *be, rig_serial *port, int index, int value) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (index < 0 || index >= s.control_count) return -1;
    const omni_control &c = s.controls[index];
    int which = -1;
    for (int k = 0; k < c.value_count && k < OMNI_CONTROL_VALUES; k++)
        if (c.codes[k] == value) which = k;
    // A value the file does not list is refused before anything is sent; also-codes are not
    // accepted for writing.
    if (which < 0) return -1;
    if (c.value_cmds[which].len <= 0) return -1;
    return settled_write(b, port, c.value_cmds[which]);
}

// Returns 0 when the stop command was written, 1 when the control has none, -1 on failure. It
// skips the settle time of op_control_write, so a stop is not followed by that extra wait.
int op_control_stop(rig_backend *be, rig_serial *port, int index) {
    omnirig_backend *b = of(be);
    const omnirig_desc &s = b->spec;
    if (index < 0 || index >= s.control_count) return -1;
    const omni_cmd &stop = s.controls[index].stop_cmd;
    if (stop.len <= 0) return 1;
    return command_write(b, port, stop) == 0 ? 0 : -1;
}

int op_poll_ms(rig_backend *be) { return of(be)->spec.poll_ms; }

// -1 tells the caller that the file does not set this time, which keeps a declared 0 distinct.
int op_tx_validation_ms(rig_backend *be) {
    const omnirig_desc &s = of(be)->spec;
    return s.tx_validation_set ? s.tx_validation_ms : -1;
}

// Frees the whole backend, table included, so neither the pointer nor its ops may be used
// afterwards.
void op_destroy(rig_backend *be) { delete of(be); }

// The table for what the file can carry out, and its capability mask.
void build_table(omnirig_backend *b) {
    const omnirig_desc &s = b->spec;
    rig_backend_ops &t = b->table;
    // Cleared first, so an operation that the file cannot carry out stays null and its capability
    // bit stays off.
    t = {};
    t.name = "omnirig";
    uint32_t caps = 0;
    t.poll_ms = op_poll_ms;
    t.tx_validation_ms = op_tx_validation_ms;
    t.destroy = op_destroy;
    if (s.has_freq_set) {
        t.set_freq = op_set_freq;
        t.freq_allowed = freq_allowed;
        t.freq_cover = freq_cover;
        t.freq_ranges = freq_ranges;
        caps |= RIG_CAP_SET_FREQ;
    }
    if (omnirig_side_freq_status(&s, 0) >= 0) {
        t.get_freq = op_get_freq;
        caps |= RIG_CAP_GET_FREQ;
    }
    for (int m = 1; m < OMNI_MODES; m++)
        if (s.mode_set[m].len > 0) {
            // One settable mode is enough to offer the operation; op_set_mode refuses the modes
            // that have no command.
            t.set_mode = op_set_mode;
            caps |= RIG_CAP_SET_MODE;
        }
    if (s.mode_status >= 0 && s.mode_flag_count > 0) {
        t.get_mode = op_get_mode;
        caps |= RIG_CAP_GET_MODE;
    }
    // Either command is enough for the pair of operations; with just the zero command op_set_rit
    // returns -1 while op_clear_rit works.
    if (s.has_rit_offset || s.rit_zero_cmd.len > 0) {
        t.set_rit = op_set_rit;
        t.clear_rit = op_clear_rit;
        caps |= RIG_CAP_RIT;
    }
    // Both commands are required: a radio that could be keyed but not unkeyed over CAT must not be
    // offered for keying.
    if (s.tx_cmd.len > 0 && s.rx_cmd.len > 0) {
        t.key = op_key;
        caps |= RIG_CAP_KEY;
    }
    if (s.ptt_status >= 0) {
        t.get_ptt = op_get_ptt;
        caps |= RIG_CAP_PTT_READ;
    }
    if (omnirig_desc_has_power(&s)) {
        t.get_power = op_get_power;
        t.set_power = op_set_power;
        t.set_power_min = op_set_power_min;
        t.power_min_value = op_power_min_value;
        t.power_answer = op_power_answer;
        caps |= RIG_CAP_POWER;
    }
    if (s.power_read.valid && s.power_in_watts) caps |= RIG_CAP_POWER_WATTS;
    // The four meters share one operation, so it is set when at least one is declared, and the
    // bits say which of them can be read.
    const uint32_t meters[] = {s.meter_alc.valid ? RIG_CAP_ALC : 0u, s.meter_po.valid ? RIG_CAP_PO : 0u,
                               s.meter_swr.valid ? RIG_CAP_SWR : 0u, s.swr_flag.valid ? RIG_CAP_SWR_FLAG : 0u};
    for (uint32_t bit : meters)
        if (bit) {
            t.read_meter = op_read_meter;
            caps |= bit;
        }
    // Manual settings alone are declared but have nothing to read or write over the port, so the
    // next block leaves them out.
    if (s.auto_count > 0 || s.manual_count > 0 || s.setup_count > 0) {
        t.settings_decl = op_settings_decl;
        caps |= RIG_CAP_SETTINGS;
    }
    if (s.auto_count > 0 || s.setup_count > 0) {
        t.read_setting = op_read_setting;
        t.write_setting = op_write_setting;
        t.last_read_no_echo = op_last_read_no_echo;
        if (s.has_settings_if) t.settings_model_check = op_settings_model_check;
    }
    if (s.control_count > 0) {
        t.control_decl = op_control_decl;
        t.control_read = op_control_read;
        t.control_write = op_control_write;
        t.control_stop = op_control_stop;
        // Offered with the controls and independent of t.key, which needs a transmit command as
        // well; without a receive command it returns 0.
        t.cat_unkey = op_cat_unkey;
        caps |= RIG_CAP_CONTROLS;
    }
    if (s.status_count > 0) t.status_query = op_status_query;
    if (s.mode_source.valid) t.mode_source_check = op_mode_source_check;
    if (s.has_id) t.id_check = op_id_check;
    if (s.firmware_read.valid) {
        t.firmware_read = op_firmware_read;
        caps |= RIG_CAP_FIRMWARE;
    }
    if (s.has_sides) {
        t.tx_side_read = op_tx_side_read;
        t.tx_side = op_tx_side;
        t.side_detail_read = op_side_detail_read;
        t.sides = op_sides;
        caps |= RIG_CAP_SIDES;
        const int f = omnirig_side_fast_status(&s);
        const bool vfo_own = vfo_usable(s) && s.vfo_status != f;
        // Announced only when the answer needs an exchange of its own; otherwise
        // op_side_detail_read would just return 1.
        if (vfo_own) caps |= RIG_CAP_SIDE_VFO_READ;
        if (split_usable(s) && s.split_status != f && !(vfo_own && s.split_status == s.vfo_status))
            caps |= RIG_CAP_SIDE_SPLIT_READ;
    }
    t.caps = caps;
}

}  // namespace

// Copies what describes the setting but not its read and set commands. Text is copied by the
// destination's size, so the arrays of both types must stay equally long.
void omni_setting_decl_of(const omni_setting &st, omni_setting_decl *d) {
    std::memcpy(d->name, st.name, sizeof d->name);
    std::memcpy(d->label, st.label, sizeof d->label);
    d->value = st.value;
    std::memcpy(d->confidence, st.confidence, sizeof d->confidence);
    std::memcpy(d->signature, st.signature, sizeof d->signature);
    std::memcpy(d->tables, st.tables, sizeof d->tables);
}

// Builds a backend from a parsed description, or returns null when there is none or memory ran
// out. The caller owns the result and frees it through the table's destroy.
rig_backend *rig_omnirig_create(const omnirig_desc *spec, int cat_pause_ms) {
    if (!spec) return nullptr;
    auto *b = new (std::nothrow) omnirig_backend;
    if (!b) return nullptr;
    b->spec = *spec;
    // A pause below 1 ms is replaced by the default of 20.
    b->cat_pause_ms = cat_pause_ms >= 1 ? cat_pause_ms : 20;
    // The table is derived from spec and read through base.ops, so spec must be filled first. ops
    // points into this same object, which therefore must not be copied or moved.
    build_table(b);
    b->base.ops = &b->table;
    const log_kv kv[] = {log_kv_str("name", "omnirig"), log_kv_u32("caps", b->table.caps)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_omnirig_create", kv, std::size(kv));
    return &b->base;
}
