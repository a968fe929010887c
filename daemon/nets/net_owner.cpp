// Owner instructions, report subjects, help mode and wait notes as plain rules.
#include "daemon/nets/net_owner.h"

#include <cstring>
#include <iterator>

#include "common/log.h"

namespace {

// Holds small rules that decide from their arguments alone, without reading net state: instruction
// names, the four-bit period code, the report subject test and the three help decisions, which
// weigh the same facts. The wait notes at the end do keep state, in the caller's net_wait:
// net_wait_note is called repeatedly while a frame is held back, and net_wait_done closes the
// wait.
constexpr net_instruct_kind k_kinds[] = {
    {.kind = 0, .name = "?", .phrase = "change the net", .names_member = false},
    {.kind = NET_INSTRUCT_REMOVE, .name = "remove", .phrase = "remove a member", .names_member = true},
    {.kind = NET_INSTRUCT_ALTERNATE,
     .name = "alternate",
     .phrase = "name an alternate",
     .names_member = true},
    {.kind = NET_INSTRUCT_PERIOD,
     .name = "period",
     .phrase = "change the roll-call period",
     .names_member = false},
    {.kind = NET_INSTRUCT_HAND_OVER,
     .name = "hand_over",
     .phrase = "hand the net over",
     .names_member = true},
    {.kind = NET_INSTRUCT_CLOSE, .name = "close", .phrase = "close the net", .names_member = false},
    {.kind = NET_INSTRUCT_LEVEL, .name = "level", .phrase = "change the net's level", .names_member = false},
    {.kind = NET_INSTRUCT_REPORT, .name = "report", .phrase = "send a report", .names_member = false},
};

constexpr char k_report_prefix[] = "Net ";
constexpr char k_report_marker[] = ": report from net control ";
constexpr uint64_t k_wait_gap_ms = 2000;

}  // namespace

const net_instruct_kind *net_instruct_kind_of(uint8_t kind) {
    // The kind is used as the index, so a row must stand at the position of its own kind value.
    // Unknown kinds get row 0.
    return kind < std::size(k_kinds) ? &k_kinds[kind] : &k_kinds[0];
}

uint8_t net_period_code(uint32_t period_s) {
    if (period_s <= 150) return 0;
    if (period_s >= 600) return 15;
    // Rounds to the nearest 30 s step, halves upward: 194 gives 1 (180 s) and 195 gives 2 (210 s).
    // The limits above keep the subtraction from wrapping and the code within 0 to 15.
    return uint8_t((period_s - 135) / 30);
}

// Bits above the low four are ignored, so the result lies between 150 and 600 s.
uint32_t net_period_of_code(uint8_t code) { return uint32_t(code & 15u) * 30u + 150u; }

bool net_report_subject(const char *subject, size_t len) {
    constexpr size_t prefix = sizeof k_report_prefix - 1, marker = sizeof k_report_marker - 1;
    if (!subject || len < prefix + marker || std::memcmp(subject, k_report_prefix, prefix) != 0) return false;
    // The net's name may have any length, so the marker is searched for at each position after the
    // prefix. Nothing need follow it.
    for (size_t at = prefix; at + marker <= len; at++)
        if (std::memcmp(subject + at, k_report_marker, marker) == 0) return true;
    return false;
}

int net_help_mode_of(const net_help_facts *f) {
    if (!f->live) return 0;
    if (f->to_us) return 1;
    if (!f->member_here) return 2;
    if (f->sender_member) return 1;
    return f->addressee_member ? 1 : 2;
}

// Stricter than net_help_mode_of: a message with no tie to a net gets 0 here and 2 there. The
// reason is written for mode 0 as well.
int net_help_relay_of(const net_help_facts *f, const char **why) {
    const char *w = "no_net";
    int mode = 0;
    if (f->any_net && f->live) {
        if (f->to_us || (f->member_here && (f->sender_member || f->addressee_member))) {
            mode = 1;
            w = "own_net";
        } else if (f->addressee_net || f->sender_member || f->addressee_member) {
            mode = 2;
            w = "net_on";
        } else {
            w = "no_net_party";
        }
    }
    if (why) *why = w;
    return mode;
}

// True in exactly the cases where net_help_mode_of gives 2.
bool net_help_late_of(const net_help_facts *f) {
    if (!f->live || f->to_us) return false;
    if (f->member_here) return !f->sender_member && !f->addressee_member;
    return true;
}

void net_wait_note(net_wait *w, const char *what, const char *callsign, const char *why, uint64_t now_ms) {
    if (!w) return;
    why = why && *why ? why : "busy";
    // A gap of more than 2000 ms starts a new wait: notes at 1000 and 2500 belong together, one at
    // 4600 begins again.
    const bool fresh = w->start_ms == 0 || now_ms - w->last_ms > k_wait_gap_ms;
    // Compares only as much as the field can store, or a reason cut short would look changed at
    // each call and be logged again.
    const bool changed = std::strncmp(w->why, why, sizeof w->why - 1) != 0;
    if (fresh) w->start_ms = now_ms ? now_ms : 1;
    w->last_ms = now_ms;
    if (!fresh && !changed) return;
    std::strncpy(w->why, why, sizeof w->why - 1);
    w->why[sizeof w->why - 1] = '\0';
    const log_kv kv[] = {log_kv_str("what", what ? what : ""), log_kv_str("cs", callsign ? callsign : ""),
                         log_kv_str("why", why), log_kv_u64("held_ms", now_ms - w->start_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_frame_held", kv, std::size(kv));
}

void net_wait_done(net_wait *w, const char *what, const char *callsign, uint64_t now_ms) {
    if (!w) return;
    // A wait whose last note is too old has lapsed, so no end is logged, but the record is cleared
    // either way.
    if (w->start_ms && now_ms - w->last_ms <= k_wait_gap_ms) {
        const log_kv kv[] = {log_kv_str("what", what ? what : ""), log_kv_str("cs", callsign ? callsign : ""),
                             log_kv_u64("held_ms", now_ms - w->start_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_frame_held_end", kv, std::size(kv));
    }
    *w = net_wait{};
}
