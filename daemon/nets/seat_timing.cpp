// The seat's small pure helpers: waits, acknowledgement steps, members'-choice arithmetic and
// heartbeat tests.
#include "daemon/nets/seat_timing.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// Places past 7 share the wait of place 7, so the result never exceeds 21000 ms.
uint32_t place_ms(uint32_t place) { return std::min<uint32_t>(place, 7) * 3000u; }

}  // namespace

// A named rival outranks the reason. The hash term stays below 750 ms, less than the 3000 ms
// between places, so stations at different places up to 7 cannot overlap. Place 2 with rival_hash
// 1000 gives 6000 + 250 + 3300 = 9550 ms.
uint32_t seat_repeat_wait_ms(uint8_t reason, bool rival_named, uint32_t place, uint32_t own_hash, uint32_t rival_hash) {
    if (rival_named) return place_ms(place) + rival_hash % 750 + 3300;
    if (reason == 2 || reason == 3) return place_ms(place) + own_hash % 750 + 300;
    return 300;
}

uint32_t seat_again_wait_ms(const char *why, uint32_t place, uint32_t hash) {
    if (why && std::strcmp(why, "for_edge") == 0) return place_ms(place) + hash % 750 + 300;
    return 300;
}

uint32_t seat_relay_window_ms(uint32_t place, uint32_t count) { return place_ms(place) + count * 681u + 2911u; }

// Members heard through a relay only switch the result on; they are no candidates for the maximum,
// yet the inner scan still counts them, and our own place, as lower. Places 1, 2, 3 with flags 0,
// 1, 0 and own place 1 give 2. On false, out is left untouched.
bool seat_relay_place_max(const uint8_t *places, const uint8_t *flags, int n, uint8_t own_place, uint32_t *out) {
    if (!places || !flags || n <= 0) return false;
    bool through_seen = false, counted = false;
    uint32_t best = 0;
    for (int i = 0; i < n; i++) {
        if (flags[i] & 0x04) continue;
        if (flags[i] & 0x01) {
            through_seen = true;
            continue;
        }
        if (places[i] == 0 || places[i] == own_place) continue;
        uint32_t lower = 0;
        for (int j = 0; j < n; j++)
            if (!(flags[j] & 0x04) && places[j] < places[i]) lower++;
        best = counted ? std::max(best, lower) : lower;
        counted = true;
    }
    if (!through_seen || !counted) return false;
    if (out) *out = best;
    return true;
}

int seat_ack_step(uint32_t resends, bool due) { return !due ? 0 : resends <= 1 ? 1 : 2; }

// Allows one more resend than seat_ack_step: with 2 resends made this still answers 1, where the
// other gives up.
int seat_ack_send_step(uint32_t resends, bool due) { return !due ? 0 : resends <= 2 ? 1 : 2; }

// Only kinds 2 to 5 double with each shift, so kind 5 with shift 1 waits 180000 ms plus extra_ms.
// The first wait of kind 0 ignores base_ms and extra_ms. The shift must stay below 64.
uint64_t seat_ack_wait_ms(uint32_t kind, uint32_t shift, uint64_t base_ms, uint64_t extra_ms) {
    if (kind == 0 && shift == 0) return 13000;
    if (kind >= 2 && kind <= 4) return (base_ms << shift) + extra_ms;
    if (kind == 5) return (90000ull << shift) + extra_ms;
    return base_ms + extra_ms;
}

// Kind 0 is valid and clears both flags; a kind above 2 leaves the outputs unwritten.
bool seat_goodbye_flags(uint32_t kind, uint8_t *a, uint8_t *b) {
    if (kind > 2) return false;
    if (a) *a = kind == 1;
    if (b) *b = kind == 2;
    return true;
}

// Exactly half is no minority: of 5, a count of 2 passes and 3 does not; of 4, a count of 2 does
// not.
bool seat_net_choice_minority(uint32_t count, uint32_t size) { return size > 2 && count != 0 && 2 * count < size; }

// One is taken off the count before both comparisons, so a size of 5 needs a count of 4 and fewer
// than 3 seats. The zero test comes first because count - 1 would wrap.
bool seat_net_choice_majority(uint32_t count, uint32_t seats, uint32_t size) {
    return count != 0 && size > 2 && size < 2 * (count - 1) && seats < count - 1;
}

bool seat_net_choice_whole(bool seated, uint8_t roster_count, uint8_t roster_top, uint8_t edition,
                           uint8_t note_edition) {
    if (seated) return true;
    // The cast turns a roster_top of 0 into 255, which is never below roster_count, so only 1 to
    // roster_count passes.
    return uint8_t(roster_top - 1) < roster_count && edition != 0 && edition == note_edition;
}

// Testing count >= size first keeps the unsigned subtraction from wrapping. A count of 3 out of 5
// gives place 2.
uint32_t seat_net_choice_place(uint32_t count, uint32_t size) {
    return count >= size ? 0 : std::min<uint32_t>(size - count, 3);
}

// Counts consecutive minority results for one holder; a new holder starts at 1. It stops at 255,
// since wrapping to 0 would look like a fresh run.
uint8_t seat_net_choice_run(uint8_t run, bool same_holder, bool minority) {
    if (!minority) return 0;
    if (!same_holder) return 1;
    return run == 255 ? 255 : uint8_t(run + 1);
}

bool seat_claim_net_choice(bool volunteering, bool restored) { return volunteering || restored; }

void seat_choice_watch(seat_choice_record *rec, int kind) {
    if (!rec) return;
    switch (kind) {
        case 0: *rec = {}; break;
        case 1: rec->asked = 1; break;
        case 2: rec->followed = 1; break;
        case 3:
            if (rec->count < 255) rec->count++;
            break;
        default: break;
    }
}

bool seat_choice_turned_down(const seat_choice_record *rec) {
    return rec && rec->asked && !rec->followed && rec->count != 0;
}

// Times at or after now count as just heard, which also protects the unsigned subtractions. With
// vacancy_ms 60000, a silence of 70000 gives 1 if a presence came 10000 ago, but from 120000 on
// the answer is 2 whatever the presence.
int seat_nc_vacant(uint64_t now, uint64_t vacancy_ms, uint64_t heard_ms, bool roll_running, uint64_t presence_ms) {
    if (heard_ms >= now || roll_running || now - heard_ms < vacancy_ms) return 0;
    if (presence_ms == 0 || (presence_ms < now && now - presence_ms >= vacancy_ms) || now - heard_ms >= 2 * vacancy_ms)
        return 2;
    return 1;
}

void seat_adopt_roles(bool has_net, bool acting, bool delegated, bool *acting_out, bool *delegated_out) {
    const bool a = has_net && acting;
    if (acting_out) *acting_out = a;
    if (delegated_out) *delegated_out = a && delegated;
}

// Without the seat only kind 2 counts, and nothing clears the restore. With it, kinds 2 and 3
// count but do not clear.
bool seat_member_sign(int kind, bool holding, bool *clears_restore) {
    bool counts = false, clears = false;
    if (!holding) {
        counts = kind == 2;
    } else if (kind == 0 || (kind >= 4 && kind <= 6)) {
        counts = clears = true;
    } else if (kind == 2 || kind == 3) {
        counts = true;
    }
    if (clears_restore) *clears_restore = clears;
    return counts;
}

bool seat_rival_recent(const char *rival, const char *stored_rival, uint64_t armed_ms, uint64_t aired_ms,
                       uint8_t mark, uint64_t now, uint64_t vacancy_ms) {
    if (!rival || !*rival || !stored_rival || !*stored_rival || strcasecmp(rival, stored_rival) != 0) return false;
    if (armed_ms == 0 || (now >= armed_ms && now - armed_ms >= vacancy_ms)) return false;
    // Once something aired at or after the arming, the rival stays recent only if bit 0 of mark is
    // set.
    const bool aired_since = aired_ms != 0 && aired_ms >= armed_ms;
    return !(aired_since && !(mark & 1));
}

bool seat_closed_note_ends(uint64_t noted_net, uint32_t noted_term, uint64_t heard_net, uint32_t heard_term,
                           bool acting, bool closing, bool repeat) {
    if (noted_net == 0 || noted_net != heard_net || acting || closing) return false;
    if (!repeat) return true;
    // Terms wrap modulo 16: noted 14 and heard 1 give 3, which is newer, while noted 1 and heard
    // 14 give 13, which is not. A non-repeat needs no term check.
    const uint32_t d = (heard_term - noted_term) & 15u;
    return d >= 1 && d <= 7;
}

bool seat_unattributed_is_nc(uint8_t mark, uint64_t seat_net, uint32_t seat_term, bool seat_acting,
                             uint64_t heard_net, uint32_t heard_term, bool heard_acting, bool heard_repeat) {
    return mark == 1 && seat_net != 0 && seat_net == heard_net && !heard_repeat && seat_acting == heard_acting &&
           seat_term == heard_term;
}
