// Reply-slot rules: placement, timing, the sender's table and the routes.
#include "daemon/rules/reply_slots.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/zevra_constants.h"
#include "daemon/frames/callsign.h"

namespace {

// The first reply slot opens later behind a bulk burst than behind a short one; both delays count
// from the end of the air.
constexpr uint64_t kFirstAfterBulkMs = 650;
constexpr uint64_t kFirstAfterShortMs = 500;
// A window opens this long before its key time, clamped at zero in reply_slot_window_at.
constexpr uint64_t kOpenEarlyMs = 150;
constexpr uint64_t kReplyAirMs = 700;
constexpr uint64_t kRepairHoldMs = 22000;

// An index outside the array gives "?", so the name functions at the end accept any int.
const char *name_in(const char *const *names, int count, int i) {
    return i >= 0 && i < count ? names[i] : "?";
}

// The callsign of a valid recipient entry into out (11 bytes); false for anything else.
bool recipient_text(const uint8_t *packed, char *out) {
    if (callsign_is_reserved(packed)) return false;
    char text[16] = "";
    if (!callsign_decompress(packed, text, sizeof text)) return false;
    const size_t n = std::strlen(text);
    // The limit of 10 characters keeps the copy, with its terminator, inside the caller's 11
    // bytes.
    if (n == 0 || n > 10 || !callsign_is_valid(text)) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// Compares by mailbox only when both sides yield one; otherwise the whole texts must match,
// ignoring case.
bool same_mailbox(const char *a, const char *b) {
    char ma[16], mb[16];
    if (callsign_mailbox(a, ma, sizeof ma) && callsign_mailbox(b, mb, sizeof mb))
        return strcasecmp(ma, mb) == 0;
    return strcasecmp(a, b) == 0;
}

// Visits the "to" then the copy entries (at most 16 each).
template <typename F>
void each_entry(const payload_mail_record *m, F f) {
    // Clamped here as well as in payload_mail_record_tidy, because a record may arrive without
    // having been tidied.
    const int to = std::min<int>(m->to_count, REPLY_LIST_MAX),
              cc = std::min<int>(m->cc_count, REPLY_LIST_MAX);
    for (int i = 0; i < to; i++) f(m->to[i]);
    for (int i = 0; i < cc; i++) f(m->cc[i]);
}

// Keeps the order of the remaining entries, which matters because slot positions follow list
// order. Removing the last entry moves zero bytes.
void remove_at(uint8_t (*list)[6], uint8_t *count, int i) {
    std::memmove(list[i], list[i + 1], static_cast<size_t>(*count - i - 1) * 6);
    (*count)--;
}

// Counts the newest unbroken run of lapsed asks by walking ask numbers downward. An ask still open
// is passed over; a confirmed one ends the run. With ask 1 confirmed and asks 2 and 3 lapsed the
// run is 2; once ask 3 is confirmed it is 0.
void recount_lapsed(reply_slot_table *t) {
    uint8_t run = 0;
    for (int n = t->asks_made; n >= 1; n--) {
        int slot = -1;
        for (int i = 0; i < t->count && slot < 0; i++)
            if (t->ask_numbers[i] == n) slot = i;
        if (slot < 0) break;
        if (t->states[slot] == SLOT_NOT_CONFIRMED)
            run++;
        else if (t->states[slot] != SLOT_ASKED)
            break;
    }
    t->lapsed_run = run;
}

// Asking needs at least one reason, and stops after two lapsed asks in a row. A later confirmation
// can shorten the run and allow asking again.
bool may_ask(const reply_slot_table *t) {
    return (t->reason_confirmed || t->reason_say_again || t->reason_fzevra) && t->lapsed_run < 2;
}

bool any_in(const reply_slot_table *t, uint8_t state) {
    for (int i = 0; i < t->count; i++)
        if (t->states[i] == state) return true;
    return false;
}

// The lowest index wins, so asks go out in list order; a silent slot with a zero heard value is
// never picked.
int first_silent_heard(const reply_slot_table *t) {
    for (int i = 0; i < t->count; i++)
        if (t->states[i] == SLOT_SILENT && t->heard[i]) return i;
    return -1;
}

bool slot_ok(const reply_slot_table *t, int slot) { return t && slot >= 0 && slot < t->count; }

}  // namespace

// Positions count only valid entries, so own_slot is a reply position and not a raw list index.
// For entries A, an invalid one, then B, with own B: recipients is 2 and own_slot is 1.
void mail_list_place(mail_list_placement *out, const payload_mail_record *mail, const char *own) {
    if (!out) return;
    *out =
        mail_list_placement{.recipients = 0, .own_slot = -1, .own_mailbox = 0, .others = 0, .broadcast = 0};
    if (!mail) return;
    const bool have_own = own && own[0];
    int position = 0;
    each_entry(mail, [&](const uint8_t *e) {
        // Tested before the validity filter, so an entry that takes no position can still set the
        // flag.
        if (callsign_is_broadcast(e)) out->broadcast = 1;
        char text[11];
        if (!recipient_text(e, text)) return;
        if (out->recipients < 255) out->recipients++;
        if (have_own) {
            // The slot needs the full callsign and keeps the first match, while own_mailbox needs
            // only the mailbox. A station can therefore have own_mailbox 1 and own_slot -1.
            if (out->own_slot < 0 && strcasecmp(text, own) == 0) out->own_slot = position;
            if (same_mailbox(text, own))
                out->own_mailbox = 1;
            else
                out->others = 1;
        } else {
            out->others = 1;
        }
        position++;
    });
}

// Clamps the counts, drops repeats, then drops our own callsign if someone else remains. A
// callsign in both lists stays in "to", since the copies are checked against the finished "to"
// list.
void payload_mail_record_tidy(payload_mail_record *m, const char *own) {
    if (!m) return;
    m->to_count = std::min<uint8_t>(m->to_count, REPLY_LIST_MAX);
    m->cc_count = std::min<uint8_t>(m->cc_count, REPLY_LIST_MAX);
    // The index stays put after a removal, because the next entry has moved into its place.
    for (int i = 1; i < m->to_count;) {
        bool repeat = false;
        for (int j = 0; j < i && !repeat; j++) repeat = std::memcmp(m->to[i], m->to[j], 6) == 0;
        if (repeat)
            remove_at(m->to, &m->to_count, i);
        else
            i++;
    }
    for (int i = 0; i < m->cc_count;) {
        bool repeat = false;
        for (int j = 0; j < m->to_count && !repeat; j++) repeat = std::memcmp(m->cc[i], m->to[j], 6) == 0;
        for (int j = 0; j < i && !repeat; j++) repeat = std::memcmp(m->cc[i], m->cc[j], 6) == 0;
        if (repeat)
            remove_at(m->cc, &m->cc_count, i);
        else
            i++;
    }
    uint8_t own_packed[6];
    if (!own || !callsign_compress(own, own_packed)) return;
    // As the sole recipient, our own callsign stays, so the mail is never left without one. The
    // ext entries count as recipients here too.
    if (m->to_count + m->cc_count + m->ext_count < 2) return;
    // One removal is enough: the passes above left each packed callsign at most once across both
    // lists.
    for (int i = 0; i < m->to_count; i++)
        if (std::memcmp(m->to[i], own_packed, 6) == 0) return remove_at(m->to, &m->to_count, i);
    for (int i = 0; i < m->cc_count; i++)
        if (std::memcmp(m->cc[i], own_packed, 6) == 0) return remove_at(m->cc, &m->cc_count, i);
}

// A body that fails to decode counts as not being to several.
int reply_slots_mail_to_several(const uint8_t *body, size_t len) {
    if (!body || len == 0) return 0;
    payload_mail_record mail;
    if (payload_mail_decode(body, len, &mail) != 0) return 0;
    mail_list_placement p;
    mail_list_place(&p, &mail, nullptr);
    return p.recipients > 1 ? 1 : 0;
}

int mail_send_to_everyone(const payload_mail_record *mail, const char *destination) {
    if (!destination || !destination[0] || std::strcmp(destination, CALLSIGN_BROADCAST) == 0) return 1;
    if (!mail || destination[0] == '0') return 0;
    mail_list_placement p;
    // The destination is passed as the "own" callsign, so own_slot tells whether it is one of the
    // listed recipients.
    mail_list_place(&p, mail, destination);
    return p.own_slot >= 0 && p.recipients > 1 ? 1 : 0;
}

// A stable insertion sort, largest time first, with times of zero or less kept behind in their
// given order. Times 0, 50, 0, 90 put the entries in order 3, 1, 0, 2. Afterwards heard_ms no
// longer lines up with the moved entries.
void reply_order_heard_first(uint8_t (*entries)[6], const int64_t *heard_ms, int n) {
    if (!entries || !heard_ms || n < 2) return;
    // Sorted on a copy of the times, so the caller's times stay with their indices as given.
    int64_t times[REPLY_LIST_MAX * 2];
    // Bounds the work to the local array; entries beyond it keep their places.
    n = std::min(n, REPLY_LIST_MAX * 2);
    std::copy(heard_ms, heard_ms + n, times);
    for (int i = 1; i < n; i++) {
        if (times[i] <= 0) continue;
        int j = i;
        while (j > 0 && (times[j - 1] <= 0 || times[j - 1] < times[i])) j--;
        if (j == i) continue;
        uint8_t e[6];
        std::memcpy(e, entries[i], 6);
        const int64_t t = times[i];
        std::memmove(entries[j + 1], entries[j], static_cast<size_t>(i - j) * 6);
        std::memmove(times + j + 1, times + j, static_cast<size_t>(i - j) * sizeof times[0]);
        std::memcpy(entries[j], e, 6);
        times[j] = t;
    }
}

int reply_slots_count(int n) { return std::clamp(n, 0, REPLY_SLOTS_MAX); }

// A count named by the opener is used as given; only the count derived from recipients is clamped.
int reply_slots_rx_count(bool opener_named, int opener_count, int recipients) {
    return opener_named ? opener_count : reply_slots_count(recipients);
}

int reply_slots_apply(bool enabled, bool enabled_again, int recipients) {
    return enabled && enabled_again && recipients > 1 ? 1 : 0;
}

uint64_t reply_slot_first_after_air_ms(bool bulk) { return bulk ? kFirstAfterBulkMs : kFirstAfterShortMs; }

// No slots means no span at all, not even the delay before the first slot.
uint64_t reply_slots_span_ms(bool bulk, int slots) {
    return slots <= 0 ? 0
                      : reply_slot_first_after_air_ms(bulk) + static_cast<uint64_t>(slots) * REPLY_SLOT_MS;
}

uint64_t reply_slots_end_ms(uint64_t base, int slots, uint64_t slot_ms) {
    // A negative count is raised to zero before the cast, which would otherwise turn it into a
    // huge unsigned number.
    return base + static_cast<uint64_t>(std::max(slots, 0)) * slot_ms;
}

// With base 10000, index 2 and slot_ms 1000: open 11850, key 12000, key_by 12300, end 13000.
void reply_slot_window_at(reply_slot_window *out, uint64_t base, int index, uint64_t slot_ms) {
    if (!out) return;
    const uint64_t start = base + static_cast<uint64_t>(std::max(index, 0)) * slot_ms;
    out->open = start < kOpenEarlyMs ? 0 : start - kOpenEarlyMs;
    out->key = start;
    // The latest start still leaves room for a 700 ms reply within the slot; a slot no longer than
    // that leaves only the key time itself.
    out->key_by = start + (slot_ms > kReplyAirMs ? slot_ms - kReplyAirMs : 0);
    out->end = start + slot_ms;
}

// Waits for the air, the extra time and all slots to pass, then one more second.
uint64_t reply_slots_say_again_due_ms(uint64_t end_of_air, int slots, uint64_t extra) {
    return end_of_air + extra + static_cast<uint64_t>(std::max(slots, 0)) * REPLY_SLOT_MS + 1000;
}

int reply_slot_air_fits(uint64_t air_ms) { return air_ms <= kReplyAirMs ? 1 : 0; }

// The order of tests sets the priority: an own emergency outranks everything, and a reply too long
// for the slot is reported even before the window opens. Both ends, open and key_by, still allow
// keying. While may_key is false the answer is wait, until key_by has passed and it becomes late.
int reply_slot_key_pick(const reply_slot_key_input *in) {
    if (!in) return SLOT_KEY_WAIT;
    if (in->own_emergency) return SLOT_KEY_OWN_EMERGENCY;
    if (!in->air_fits) return SLOT_KEY_AIR_TOO_LONG;
    if (in->now > in->key_by) return SLOT_KEY_LATE;
    if (in->now < in->open) return SLOT_KEY_WAIT;
    return in->may_key ? SLOT_KEY : SLOT_KEY_WAIT;
}

// Returns 1 when there is no burst number or the burst was keyed, 0 while the completed number is
// still below it, and 2 when completion has reached it without keying.
int reply_slots_airing(uint32_t burst_seq, bool keyed, uint32_t completed_seq) {
    if (burst_seq == 0 || keyed) return 1;
    return completed_seq < burst_seq ? 0 : 2;
}

// The repair window adds 22 seconds and holds even when all have confirmed. With hold_until 100000
// the hold ends at 100000 normally and at 122000 in repair. A hold_until of 0 means no hold.
int reply_slots_holds_broadcast(bool slots_mail, bool all_confirmed, bool repair_window, uint64_t now,
                                uint64_t hold_until) {
    if (hold_until == 0 || !slots_mail) return 0;
    if (!repair_window && all_confirmed) return 0;
    return now < hold_until + (repair_window ? kRepairHoldMs : 0) ? 1 : 0;
}

// Returns the table capacity whatever n is, even for a null table.
int reply_slots_table_init(reply_slot_table *t, int n) {
    if (t) {
        *t = reply_slot_table{};
        t->count = static_cast<uint8_t>(std::clamp(n, 0, REPLY_TABLE_MAX));
    }
    return REPLY_TABLE_MAX;
}

// Uses the same filter and order as mail_list_place, so slot indices agree with its positions. The
// result is the full recipient count, which can exceed t->count when the slots are capped.
int reply_slots_table_build(reply_slot_table *t, const payload_mail_record *mail, const char *own) {
    if (!t) return 0;
    reply_slots_table_init(t, 0);
    if (!mail) return 0;
    mail_list_placement p;
    mail_list_place(&p, mail, nullptr);
    t->count = static_cast<uint8_t>(reply_slots_count(p.recipients));
    int filled = 0;
    each_entry(mail, [&](const uint8_t *e) {
        char text[11];
        if (filled >= t->count || !recipient_text(e, text)) return;
        std::memcpy(t->callsigns[filled], text, sizeof text);
        // Our own entry keeps its slot but starts confirmed, so it is never asked.
        if (own && strcasecmp(text, own) == 0) t->states[filled] = SLOT_CONFIRMED;
        filled++;
    });
    return p.recipients;
}

// Ends the waiting phase: only silent slots can be asked, so without this step
// reply_slots_next_ask finds none among those still waiting.
int reply_slots_slots_over(reply_slot_table *t) {
    if (!t) return 0;
    for (int i = 0; i < t->count; i++)
        if (t->states[i] == SLOT_WAITING) t->states[i] = SLOT_SILENT;
    return t->count;
}

int reply_slots_confirm(reply_slot_table *t, int slot, bool force) {
    if (!slot_ok(t, slot) || t->states[slot] == SLOT_CONFIRMED) return 0;
    const uint8_t was = t->states[slot];
    t->states[slot] = SLOT_CONFIRMED;
    // A confirmation that was not the answer to an ask gives a reason to ask the others. One from
    // an asked or lapsed slot does so only with force.
    if (was == SLOT_WAITING || was == SLOT_SILENT || was == SLOT_NOT_ASKED || force) t->reason_confirmed = 1;
    recount_lapsed(t);
    return 1;
}

// Confirms every slot with that callsign. Returns -1 when none matches, 0 when all matches were
// already confirmed, otherwise the number newly confirmed.
int reply_slots_ack(reply_slot_table *t, const char *callsign, bool force) {
    if (!t || !callsign || !callsign[0] || t->count == 0) return -1;
    int matched = 0, confirmed = 0;
    for (int i = 0; i < t->count; i++) {
        if (strcasecmp(t->callsigns[i], callsign) != 0) continue;
        matched++;
        const uint8_t was = t->states[i];
        if (was == SLOT_CONFIRMED) {
            // Unlike reply_slots_confirm, force counts here even for a slot already confirmed.
            if (force) t->reason_confirmed = 1;
            continue;
        }
        t->states[i] = SLOT_CONFIRMED;
        if (was == SLOT_WAITING || was == SLOT_SILENT || was == SLOT_NOT_ASKED) t->reason_confirmed = 1;
        recount_lapsed(t);
        confirmed++;
    }
    return matched ? confirmed : -1;
}

// Only one ask may be open at a time; the next waits until it is confirmed, lapses or is taken
// back.
int reply_slots_next_ask(const reply_slot_table *t) {
    if (!t || t->count == 0 || !may_ask(t) || any_in(t, SLOT_ASKED)) return -1;
    return first_silent_heard(t);
}

void reply_slots_asked(reply_slot_table *t, int slot) {
    if (!slot_ok(t, slot) || t->states[slot] != SLOT_SILENT) return;
    t->states[slot] = SLOT_ASKED;
    // Numbers start at 1, so 0 marks a slot without an ask, and the count stops at 255 instead of
    // wrapping.
    if (t->asks_made < 255) t->asks_made++;
    t->ask_numbers[slot] = t->asks_made;
}

// A lapsed slot is not asked again, but a later confirmation can still change it. The second lapse
// in a row stops further asking.
void reply_slots_ask_lapsed(reply_slot_table *t, int slot) {
    if (!slot_ok(t, slot) || t->states[slot] != SLOT_ASKED) return;
    t->states[slot] = SLOT_NOT_CONFIRMED;
    recount_lapsed(t);
}

void reply_slots_ask_unaired(reply_slot_table *t, int slot) {
    if (!slot_ok(t, slot) || t->states[slot] != SLOT_ASKED) return;
    t->states[slot] = SLOT_SILENT;
    // Only the newest number can be given back without leaving a gap, at which recount_lapsed
    // would stop. If this was ask 2, the count returns to 1 and the next ask is 2 again.
    if (t->ask_numbers[slot] != 0 && t->ask_numbers[slot] == t->asks_made) t->asks_made--;
    t->ask_numbers[slot] = 0;
    recount_lapsed(t);
}

// Closes slots that were never asked; an open ask is left to be confirmed or to lapse.
int reply_slots_finish(reply_slot_table *t) {
    if (!t) return 0;
    for (int i = 0; i < t->count; i++)
        if (t->states[i] == SLOT_WAITING || t->states[i] == SLOT_SILENT) t->states[i] = SLOT_NOT_ASKED;
    return t->count;
}

// A null or empty table counts as all confirmed.
int reply_slots_all_confirmed(const reply_slot_table *t) {
    if (!t) return 1;
    for (int i = 0; i < t->count; i++)
        if (t->states[i] != SLOT_CONFIRMED) return 0;
    return 1;
}

// Slots still waiting or asked keep the round open. Without leave to ask, it is done even if
// silent stations were heard.
int reply_slots_done_asking(const reply_slot_table *t) {
    if (!t) return 1;
    if (any_in(t, SLOT_WAITING) || any_in(t, SLOT_ASKED)) return 0;
    if (!may_ask(t)) return 1;
    return first_silent_heard(t) < 0 ? 1 : 0;
}

// Reopens finished slots whose station has a heard value, and returns 1 only if one can be asked
// now. Otherwise reply_slots_finish closes them again, so no slot stays silent without an ask to
// follow.
int reply_slots_late(reply_slot_table *t) {
    if (!t || t->count == 0 || reply_slots_all_confirmed(t)) return 0;
    bool reopened = false;
    for (int i = 0; i < t->count; i++) {
        if (t->states[i] == SLOT_NOT_ASKED && t->heard[i]) {
            t->states[i] = SLOT_SILENT;
            reopened = true;
        }
    }
    if (!reopened) return 0;
    if (reply_slots_next_ask(t) >= 0) return 1;
    reply_slots_finish(t);
    return 0;
}

int reply_slots_mail_done(bool all_confirmed, bool ended) { return all_confirmed || ended ? 1 : 0; }

// Returns the heard value of the first unconfirmed slot that has one; since it is nonzero, it also
// serves as a yes.
uint8_t reply_slots_reair_everyone(const reply_slot_table *t) {
    if (!t) return 0;
    for (int i = 0; i < t->count; i++)
        if (t->states[i] != SLOT_CONFIRMED && t->heard[i]) return t->heard[i];
    return 0;
}

// Picks 1 only for mail naming others and neither our mailbox nor a broadcast; keep overrides
// that.
int mail_file_pick(const mail_list_placement *p, bool keep) {
    if (!p || keep || p->own_mailbox || p->broadcast) return 0;
    return p->others;
}

// Mail to several goes to everyone only when asked for; otherwise it takes the gateway, or waits
// while none is known. Other mail falls back to everyone.
int mail_reair_route(bool to_several, bool reair_everyone, bool gateway_known) {
    if (to_several && reair_everyone) return REAIR_EVERYONE;
    if (gateway_known) return REAIR_GATEWAY;
    return to_several ? REAIR_WAIT : REAIR_EVERYONE;
}

// Airing now outranks the rest; only mail to several is ever held, and only while no gateway is
// known.
int mail_bcast_route(bool air_now, bool to_several, bool gateway_known) {
    if (air_now) return BCAST_AIR;
    if (!to_several) return BCAST_ORDINARY;
    return gateway_known ? BCAST_TO_GATEWAY : BCAST_HOLD;
}

// Names are found by position, so their order must follow the state values and the count passed
// must match the array. The same holds for the name functions below.
const char *reply_slot_state_name(int state) {
    static const char *const names[] = {"waiting", "confirmed",     "silent",
                                        "asked",   "not_confirmed", "not_asked"};
    return name_in(names, 6, state);
}

const char *reply_slot_key_name(int key) {
    static const char *const names[] = {"wait", "key", "late", "own_emergency", "air_too_long"};
    return name_in(names, 5, key);
}

const char *mail_reair_route_name(int route) {
    static const char *const names[] = {"everyone", "gateway", "wait"};
    return name_in(names, 3, route);
}

const char *mail_bcast_route_name(int route) {
    static const char *const names[] = {"air", "to_gateway", "hold", "ordinary"};
    return name_in(names, 4, route);
}
