// The relay answer rows, their terms and the staged walk.
#include "daemon/rules/relay_answer_table.h"

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "daemon/rules/fact_string.h"

namespace {

// The shift is done in 64 bits because term numbers run up to 54; n must stay below 64.
constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

// "+n" requires term n, "-n" forbids it.
struct term_masks {
    uint64_t req, forb;
};
// Parses a condition string into the two masks holds() tests. "+0 -20" gives req = 0x1 and forb =
// 0x100000. Spaces only separate, and a sign other than '+' counts as forbidding, so each number
// needs its sign. Terms named in neither mask do not matter to the row.
constexpr term_masks terms(const char *s) {
    term_masks m{};
    while (*s) {
        if (*s == ' ') {
            s++;
            continue;
        }
        const char sign = *s++;
        int n = 0;
        while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
        (sign == '+' ? m.req : m.forb) |= bit(n);
    }
    return m;
}

// Builds a row of the keep check. A refusing row carries its reason as the refusal text and may
// overlap any later row of the stage; the one row built with refuses false has a null refusal,
// which terms_of reads as "this mail may be kept".
constexpr relay_answer_row X(uint32_t id, const char *cond, const char *reason, bool refuses) {
    const term_masks m = terms(cond);
    return {.id = id, .stage = RA_STAGE_X, .req = m.req, .forb = m.forb, .reason = reason,
            .note = refuses ? "held mail: the first failing keep condition refuses" : "", .refusal = refuses ? reason : nullptr,
            .role = 0, .reach = 0, .effect = 0, .drop_kind = 0, .log = nullptr, .why = nullptr, .group = 0,
            .shadows_all = refuses, .shadows = {}};
}
// Builds a row that picks the role. The ids in over are the later rows that may match along with
// this one, which all = true declares for the whole rest of the stage.
constexpr relay_answer_row R(uint32_t id, const char *cond, const char *reason, uint8_t role, const char *note = "",
                             bool all = false, std::initializer_list<uint8_t> over = {}) {
    const term_masks m = terms(cond);
    relay_answer_row r{.id = id, .stage = RA_STAGE_R, .req = m.req, .forb = m.forb, .reason = reason, .note = note,
                       .refusal = nullptr, .role = role, .reach = 0, .effect = 0, .drop_kind = 0, .log = nullptr,
                       .why = nullptr, .group = 0, .shadows_all = all, .shadows = {}};
    int i = 0;
    // Entries not filled stay 0, which no row uses as its id, so relay_answer_row_may_shadow can
    // skip them. The list has to fit the row's shadows array.
    for (uint8_t o : over) r.shadows[i++] = o;
    return r;
}
// Builds a row that turns the MAC fact and the role's candidacy into a reach; only
// RA_REACH_VOLUNTEER leads on to stages A and G.
constexpr relay_answer_row M(uint32_t id, const char *cond, const char *reason, uint8_t reach) {
    const term_masks m = terms(cond);
    return {.id = id, .stage = RA_STAGE_M, .req = m.req, .forb = m.forb, .reason = reason, .note = "",
            .refusal = nullptr, .role = 0, .reach = reach, .effect = 0, .drop_kind = 0, .log = nullptr, .why = nullptr,
            .group = 0, .shadows_all = false, .shadows = {}};
}
// Builds a row that says what happens to the reply slot. drop chooses the reason text given for a
// displaced answer: 0 none, 1 asked again or a newer request, 2 a result taking the place. A null
// log or why means the row has no such text.
constexpr relay_answer_row A(uint32_t id, const char *cond, const char *reason, uint8_t effect, uint8_t drop,
                             const char *log, const char *why, const char *note = "",
                             std::initializer_list<uint8_t> over = {}) {
    const term_masks m = terms(cond);
    relay_answer_row r{.id = id, .stage = RA_STAGE_A, .req = m.req, .forb = m.forb, .reason = reason, .note = note,
                       .refusal = nullptr, .role = 0, .reach = 0, .effect = effect, .drop_kind = drop, .log = log,
                       .why = why, .group = 0, .shadows_all = false, .shadows = {}};
    int i = 0;
    for (uint8_t o : over) r.shadows[i++] = o;
    return r;
}
// Builds a row that picks the group of reply places; it is read only after a stage A row that does
// not keep the slot.
constexpr relay_answer_row G(uint32_t id, const char *cond, const char *reason, uint8_t group) {
    const term_masks m = terms(cond);
    return {.id = id, .stage = RA_STAGE_G, .req = m.req, .forb = m.forb, .reason = reason, .note = "",
            .refusal = nullptr, .role = 0, .reach = 0, .effect = 0, .drop_kind = 0, .log = nullptr, .why = nullptr,
            .group = group, .shadows_all = false, .shadows = {}};
}

// The notes say why two rows of a stage may match together; relay_answer_row_may_shadow hands them
// out.
constexpr const char *k_result_note = "a delivered message is answered with the result whatever the offer rows say";
constexpr const char *k_kept_note = "a relay's hop of a mail we keep withdraws every offer";
constexpr const char *k_custody_note = "the gateway's custody withholds every offer to carry the same mail";
constexpr const char *k_nc_keeps_note = "net control keeps the mail while the destination is unheard for 120 s";
constexpr const char *k_for_held_note = "net control's for_held offer overrides the forwarder, backhaul and via_cms rows";
constexpr const char *k_via_cms_note = "via_cms only when nothing above made us a candidate";
constexpr const char *k_addressee_note = "the addressee answers for itself before any relay row";
constexpr const char *k_result_slot_note = "a result answer keeps a slot that is busy with another message";
constexpr const char *k_floor_note = "a score below the volunteer floor keeps the slot as it is";
constexpr const char *k_slot_held_note = "a slot in flight is kept before it could be replaced";
constexpr const char *k_silent_note = "a silent answer for a newer request keeps the armed one";

// Within a stage the first matching row wins, so order is part of the rules: row 57 takes a
// protected slot only because rows 52 to 56 did not keep it first. A row's id must equal its
// position plus one, since relay_answer_row_info indexes by it. Row 14 requires and forbids the
// exact opposite of rows 1 to 13, so some stage X row matches whatever the facts are. A new row
// moves the later ids, and with them the over lists and ROW_NAMES.
const relay_answer_row ROWS[] = {
    X(1, "-25", "no_store", true),
    X(2, "-26", "not_net_control", true),
    X(3, "+1", "listen_only", true),
    X(4, "-3", "relay_policy", true),
    X(5, "+13", "gateway", true),
    X(6, "+27", "no_callsign", true),
    X(7, "+28", "no_callsign", true),
    X(8, "+29", "own", true),
    X(9, "+30", "own", true),
    X(10, "-31", "sender_not_member", true),
    X(11, "-32", "addressee_not_member", true),
    X(12, "+33", "addressee_heard", true),
    X(13, "+34", "not_kept_before", true),
    X(14, "+3 +25 +26 +31 +32 -1 -13 -27 -28 -29 -30 -33 -34", "may_keep", false),
    R(15, "+1", "listen_only", RA_ROLE_NONE),
    R(16, "+4 +30 -0 -1 -27 -29", "addressee_holds_it", RA_ROLE_ADDRESSEE_REACK, k_addressee_note, true),
    R(17, "+30 -0 -1 -4 -27 -29", "addressee_lacks_it", RA_ROLE_ADDRESSEE_PRESENCE, k_addressee_note, true),
    R(18, "-1 -2", "relay_off", RA_ROLE_NONE),
    R(19, "+0 +3 +20 +21 -1", "fetch_holder", RA_ROLE_HOLDER_FETCH),
    R(20, "+0 -20", "fetch_no_body", RA_ROLE_NONE),
    R(21, "+0 +20 -21", "fetch_asker_not_heard", RA_ROLE_NONE),
    R(22, "+0 +20 +21 -3", "fetch_needs_allow_bulk", RA_ROLE_NONE),
    R(23, "+2 +16 -0 -1", "delivered_before", RA_ROLE_RESULT, k_result_note, false, {27, 28, 29, 30, 31, 32, 33}),
    R(24, "+18 +24 -0 -16", "already_kept", RA_ROLE_NONE, k_kept_note, false, {28, 29, 30, 31, 32, 33}),
    R(25, "+3 +4 +17 +19 -0 -16 -18", "nc_keeps", RA_ROLE_KEEP_HELD, k_nc_keeps_note, false, {27, 28, 32, 38, 39}),
    R(26, "+3 +9 +11 +17 -0 -4 -16 -18", "nc_lacks_it", RA_ROLE_FOR_HELD, k_for_held_note, false,
      {27, 30, 31, 33, 42}),
    R(27, "+23 -0 -16", "gateway_custody", RA_ROLE_NONE, k_custody_note, false, {28, 29, 30, 31, 32, 33}),
    R(28, "+3 +4 +8 -0 -1", "holder", RA_ROLE_HOLDER),
    R(29, "+2 +4 +5 +8 -0 -1 -3 -7", "holder_small", RA_ROLE_HOLDER),
    R(30, "+3 +8 +9 -0 -1 -4", "forwarder", RA_ROLE_FORWARDER, k_via_cms_note, false, {33}),
    R(31, "+3 +9 +12 -0 -1 -4 -8", "backhaul_forwarder", RA_ROLE_BACKHAUL_FORWARDER, k_via_cms_note, false, {33}),
    R(32, "+3 +4 +6 +12 -0 -1 -8", "backhaul_holder", RA_ROLE_BACKHAUL_HOLDER),
    R(33, "+3 +10 +14 -0 -1 -4 -15", "via_cms", RA_ROLE_VIA_CMS, k_via_cms_note, false, {40, 41, 42}),
    R(34, "+2 -0 -3 -4 -16", "announce_only_no_body", RA_ROLE_NONE),
    R(35, "+2 +4 -0 -3 -8 -16", "dest_not_heard", RA_ROLE_NONE),
    R(36, "+2 +4 +8 -0 -3 -5 -16", "announce_only_too_big", RA_ROLE_NONE),
    R(37, "+2 +4 +5 +7 +8 -0 -3 -16", "announce_only_mail", RA_ROLE_NONE),
    R(38, "+3 +4 -0 -8 -12 -16", "dest_not_heard", RA_ROLE_NONE),
    R(39, "+3 +4 +12 -0 -6 -8 -16", "backhaul_body_too_big", RA_ROLE_NONE),
    R(40, "+3 +8 -0 -4 -9 -16", "not_asked_to_forward", RA_ROLE_NONE),
    R(41, "+3 -0 -4 -8 -9 -16", "cannot_reach_dest", RA_ROLE_NONE),
    R(42, "+3 +9 -0 -4 -8 -12 -16", "cannot_reach_dest", RA_ROLE_NONE),
    M(43, "+37", "own_search_open", RA_REACH_BACKPATH_STUB),
    M(44, "+36 +38", "candidate", RA_REACH_VOLUNTEER),
    M(45, "+36 -38", "not_candidate", RA_REACH_UNROUTED),
    M(46, "-36 -37", "no_row_for_state", RA_REACH_UNROUTED),
    A(47, "+39 +46 -48", "result_slot_held", RA_EFFECT_KEEP, 0, "relay_done_answer_skipped", "slot_held",
      k_result_slot_note, {49}),
    A(48, "+39 +44 -48 -49", "result_slot_held", RA_EFFECT_KEEP, 0, "relay_done_answer_skipped", "slot_held",
      k_result_slot_note, {49}),
    A(49, "+39 +44", "result_over_protected", RA_EFFECT_REPLACE_PROTECTED, 2, "relay_done_answer_armed", nullptr),
    A(50, "+39 +45 -44", "result_over_armed", RA_EFFECT_REPLACE, 2, "relay_done_answer_armed", nullptr),
    A(51, "+39 -44 -45", "result_arm", RA_EFFECT_ARM, 2, "relay_done_answer_armed", nullptr),
    A(52, "+40 +50", "below_floor_backhaul", RA_EFFECT_KEEP, 0, "relay_offer_below_floor", nullptr, k_floor_note,
      {54, 55, 56, 57, 58, 59, 60}),
    A(53, "+41 +51", "below_floor_direct", RA_EFFECT_KEEP, 0, "relay_offer_below_floor", nullptr, k_floor_note,
      {54, 55, 56, 57, 58, 59, 60}),
    A(54, "+47 +48 -39", "same_message_held", RA_EFFECT_KEEP, 0, "relay_volunteer_slot_held", "same_message",
      k_slot_held_note, {57}),
    A(55, "+46 -39 -48", "slot_held", RA_EFFECT_KEEP, 0, "relay_volunteer_slot_held", "other_message",
      k_slot_held_note, {57}),
    A(56, "+44 -39 -48 -49", "slot_held", RA_EFFECT_KEEP, 0, "relay_volunteer_slot_held", "other_message",
      k_slot_held_note, {57}),
    A(57, "+44 -39", "over_protected", RA_EFFECT_REPLACE_PROTECTED, 1, nullptr, nullptr),
    A(58, "+45 +54 -39 -44 -48", "silent_for_newer", RA_EFFECT_KEEP, 0, "relay_offer_kept", "silent_for_newer",
      k_silent_note, {59}),
    A(59, "+45 -39 -44", "over_armed", RA_EFFECT_REPLACE, 1, nullptr, nullptr),
    A(60, "-39 -44 -45", "arm", RA_EFFECT_ARM, 1, nullptr, nullptr),
    G(61, "+39", "result_first_two", RA_GROUP_FIRST2),
    G(62, "+42 -39", "via_cms_late", RA_GROUP_LATE),
    G(63, "+43 -39", "for_held_late", RA_GROUP_LATE),
    G(64, "+52 -39 -42 -43", "member_helping_own_net", RA_GROUP_EARLY),
    G(65, "+53 -39 -42 -43", "others_while_net_on", RA_GROUP_LATE),
    G(66, "-39 -42 -43 -52 -53", "all_places", RA_GROUP_ALL),
};
constexpr int k_rows = int(std::size(ROWS));

// Indexed by row id. Entry 0 is "-", shown for a stage in which no row was taken; row 1 is "X2"
// and row 66 is "G7", so the short names do not follow the ids.
const char *const ROW_NAMES[] = {
    "-",   "X2",  "X3",  "X4",  "X5",  "X6",   "X7",  "X8",  "X9",  "X10", "X11", "X12", "X13", "X14",
    "X15", "R1",  "D1",  "D2",  "R2",  "F1",   "F2",  "F3",  "F4",  "R3",  "R4",  "R5",  "R6",  "R6c",
    "R7",  "R8",  "R9",  "R10", "R11", "R12",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",
    "S9",  "M1",  "M2",  "M3",  "M4",  "A2",   "A2h", "A3",  "A4",  "A5",  "A6",  "A7",  "A8s", "A8",
    "A8h", "A9",  "A10k", "A10", "A11", "G1",  "G3",  "G4",  "G5",  "G6",  "G7",
};
// One name per row plus the "-" entry. This catches a missing or surplus name but not two names
// swapped.
static_assert(std::size(ROW_NAMES) == size_t(k_rows) + 1);

// The index i must be the fact's RAF_ index: the name and value-count lookups use the position in
// FACTS, while the string reader goes by the byte offset into v.
#define FACT(i, n, k) {.name = n, .offset = offsetof(relay_answer_facts, v) + (i), .values = k}
constexpr fact_field FACTS[RAF_FACT_COUNT] = {
    FACT(0, "policy", 4),           FACT(1, "is_nc", 2),
    FACT(2, "gw_local", 2),         FACT(3, "gw_cluster", 2),
    FACT(4, "have_store", 2),       FACT(5, "fetch", 2),
    FACT(6, "want_fwd", 2),         FACT(7, "mail_ok", 2),
    FACT(8, "clear_mail", 2),       FACT(9, "req_empty", 2),
    FACT(10, "req_is_us", 2),       FACT(11, "dest_empty", 2),
    FACT(12, "dest_is_us", 2),      FACT(13, "req_listed", 2),
    FACT(14, "dest_listed", 2),     FACT(15, "hold_pair", 2),
    FACT(16, "held_len", 4),        FACT(17, "held_is_mail", 2),
    FACT(18, "dest_heard_helper", 2), FACT(19, "dest_unreached", 2),
    FACT(20, "cluster_hears", 2),   FACT(21, "taken_seen", 2),
    FACT(22, "done_found", 2),      FACT(23, "dest_heard_120", 2),
    FACT(24, "never_noted", 2),     FACT(25, "hop_of_kept", 2),
    FACT(26, "held_wait_keeps", 2), FACT(27, "custody_armed", 2),
    FACT(28, "fetch_body", 2),      FACT(29, "asker_heard_helper", 2),
    FACT(30, "asker_unreached", 2), FACT(31, "mac", 6),
    FACT(32, "slot", 11),           FACT(33, "same_crc", 2),
    FACT(34, "same_requester", 2),  FACT(35, "direct_below_floor", 2),
    FACT(36, "backhaul_below_floor", 2), FACT(37, "help_mode", 3),
    FACT(38, "new_silent", 2),
};
#undef FACT
// The version letter is computed from the field list, so a change to the facts can show up as
// another letter, and the assertion below then stops the build until the new one is written down.
constexpr fact_set FACT_SET{.fields = FACTS, .count = RAF_FACT_COUNT,
                            .version = fact_version_letter(FACTS, RAF_FACT_COUNT), .raw_out_of_range = false};
static_assert(FACT_SET.version == 'M', "the answer facts changed: their version letter moves with them");

// Terms 35 to 54: the only ones stages M, A and G read.
constexpr uint64_t k_late_terms = ((uint64_t(1) << 55) - 1) & ~((uint64_t(1) << 35) - 1);

// Terms 0 to 34 of the request facts (term 17 and 24 follow the stage X walk).
uint64_t request_terms(const uint8_t *f) {
    // Without a store, terms that rest on stored or heard data (4, 8, 12, 18, 20, 21, 22) are
    // forced off whatever their own facts say, so a stale fact cannot make this station a holder
    // or forwarder.
    const bool store = f[RAF_HAVE_STORE];
    // Policy 0 sets term 1, policy 2 sets term 2, and policy 3 sets terms 2 and 3. Policy 1 sets
    // none of them, which is how row 18 ("-1 -2") comes to answer "relay_off". Length class 1 sets
    // both term 5 and term 6, class 2 only term 6, so what passes the smaller limit also passes
    // the larger.
    const uint8_t p = f[RAF_POLICY], len = f[RAF_HELD_LEN];
    uint64_t t = 0;
    auto set = [&t](int n, bool on) { t |= on ? bit(n) : 0; };
    set(0, f[RAF_FETCH]);
    set(1, p == 0);
    set(2, p == 2 || p == 3);
    set(3, p == 3);
    set(4, store && f[RAF_HOLD_PAIR]);
    set(5, len == 1);
    set(6, len == 1 || len == 2);
    set(7, f[RAF_HELD_IS_MAIL]);
    set(8, store && f[RAF_DEST_HEARD_HELPER] && !f[RAF_DEST_UNREACHED]);
    set(9, f[RAF_WANT_FWD]);
    set(10, f[RAF_MAIL_OK]);
    set(11, f[RAF_CLEAR_MAIL]);
    set(12, store && f[RAF_CLUSTER_HEARS]);
    set(13, f[RAF_GW_LOCAL]);
    set(14, f[RAF_GW_LOCAL] || f[RAF_GW_CLUSTER]);
    set(15, f[RAF_TAKEN_SEEN]);
    set(16, f[RAF_DONE_FOUND]);
    set(18, store && f[RAF_HOP_OF_KEPT]);
    set(19, f[RAF_HELD_WAIT_KEEPS]);
    set(20, store && f[RAF_FETCH_BODY] && !f[RAF_REQ_EMPTY] && !f[RAF_REQ_IS_US]);
    set(21, store && f[RAF_ASKER_HEARD_HELPER] && !f[RAF_ASKER_UNREACHED]);
    set(22, store && f[RAF_IS_NC]);
    set(23, f[RAF_CUSTODY_ARMED]);
    set(25, store);
    set(26, f[RAF_IS_NC]);
    set(27, f[RAF_REQ_EMPTY]);
    set(28, f[RAF_DEST_EMPTY]);
    set(29, f[RAF_REQ_IS_US]);
    set(30, f[RAF_DEST_IS_US]);
    set(31, f[RAF_REQ_LISTED]);
    set(32, f[RAF_DEST_LISTED]);
    set(33, f[RAF_DEST_HEARD_120]);
    set(34, f[RAF_NEVER_NOTED]);
    return t;
}

// A result counts as a candidate, so it passes row 44 and reaches the slot rows like an offer. A
// role added later is a candidate too unless it is excluded here.
bool candidate_role(uint8_t role) {
    return role != RA_ROLE_NONE && role != RA_ROLE_KEEP_HELD && role != RA_ROLE_ADDRESSEE_REACK &&
           role != RA_ROLE_ADDRESSEE_PRESENCE;
}

// Terms 35 to 54 from the MAC, slot and scoring facts and the role.
uint64_t state_terms(const uint8_t *f, uint8_t role) {
    // MAC values 0, 2 and 4 set term 36 and value 5 sets term 37. Values 1 and 3 set neither, so
    // row 46 answers "no_row_for_state" and nothing is armed.
    const uint8_t mac = f[RAF_MAC], slot = f[RAF_SLOT];
    uint64_t t = 0;
    // Terms 40 and 41 tie each score floor to its own roles. The result, via_cms and for_held
    // roles set neither, so rows 52 and 53 cannot hold them back.
    auto set = [&t](int n, bool on) { t |= on ? bit(n) : 0; };
    set(35, mac == 0);
    set(36, mac == 0 || mac == 2 || mac == 4);
    set(37, mac == 5);
    set(38, candidate_role(role));
    set(39, role == RA_ROLE_RESULT);
    set(40, role == RA_ROLE_BACKHAUL_FORWARDER || role == RA_ROLE_BACKHAUL_HOLDER);
    set(41, role == RA_ROLE_HOLDER || role == RA_ROLE_HOLDER_FETCH || role == RA_ROLE_FORWARDER);
    set(42, role == RA_ROLE_VIA_CMS);
    set(43, role == RA_ROLE_FOR_HELD);
    set(44, relay_answer_slot_protected(slot));
    set(45, relay_answer_slot_pending(slot));
    set(46, relay_answer_slot_inflight(slot));
    set(47, relay_answer_slot_transfer(slot));
    set(48, f[RAF_SAME_CRC]);
    set(49, f[RAF_SAME_REQUESTER]);
    set(50, f[RAF_BACKHAUL_BELOW_FLOOR]);
    set(51, f[RAF_HAVE_STORE] && f[RAF_DIRECT_BELOW_FLOOR]);
    set(52, f[RAF_HELP_MODE] == 1);
    set(53, f[RAF_HELP_MODE] == 2);
    set(54, f[RAF_NEW_SILENT]);
    return t;
}

// A row matches when all its required terms are set and none of its forbidden ones is.
bool holds(const relay_answer_row &r, uint64_t t) { return (t & r.req) == r.req && (t & r.forb) == 0; }

// Walks the rows in table order and gives the first match of the stage, or null. The pointer is
// into ROWS and stays valid for the life of the program.
const relay_answer_row *first_row(uint8_t stage, uint64_t t) {
    for (const relay_answer_row &r : ROWS)
        if (r.stage == stage && holds(r, t)) return &r;
    return nullptr;
}

// The term sets each stage sees for a fact record: stages X and R, then M, A and G.
struct stage_terms {
    uint64_t request;
    uint64_t state;
    const relay_answer_row *x, *r;
};
// The order is fixed by what each step reads: stage X needs only the plain request terms, stage R
// also needs terms 17 and 24, and the state terms need the role from stage R.
stage_terms terms_of(const uint8_t *f) {
    stage_terms s{};
    s.request = request_terms(f);
    s.x = first_row(RA_STAGE_X, s.request);
    // Term 17 means that no keep condition failed, that is, row 14 was taken. Rows 25 and 26
    // require it to keep the mail or to offer for it.
    if (s.x && !s.x->refusal) s.request |= bit(17);
    if (s.request & bit(22)) s.request |= bit(24);
    s.r = first_row(RA_STAGE_R, s.request);
    // With no stage R row the role counts as none, so the state terms can still be built;
    // relay_answer_decide reports the failure itself.
    s.state = state_terms(f, s.r ? s.r->role : uint8_t(RA_ROLE_NONE)) & k_late_terms;
    return s;
}

// A number past the table gives "?", so printing an unexpected value cannot read outside the
// array.
const char *name_at(const char *const *names, size_t n, uint32_t v) { return v < n ? names[v] : "?"; }

}  // namespace

// Walks the stages R, X, M, A and G, copying each taken row's id and outcome to out and stopping
// as soon as the answer is settled. The result depends on the facts alone. out is reset first, so
// fields of stages not reached keep their defaults; null facts leave it at that, with no failure
// reported.
void relay_answer_decide(const relay_answer_facts *facts, relay_answer_out *out) {
    if (!out) return;
    *out = relay_answer_out{};
    if (!facts) return;
    const uint8_t *f = facts->v;
    const stage_terms st = terms_of(f);
    const uint64_t t = st.request;
    // No row for the facts is reported as a failure with the stage's number (1 for R up to 4 for
    // G) instead of falling back to some role.
    if (!st.r) {
        out->failed = true;
        out->failed_stage = 1;
        return;
    }
    const uint8_t role = st.r->role;
    out->role = role;
    out->row_r = st.r->id;
    out->role_reason = st.r->reason;
    out->candidate = candidate_role(role);
    out->forwards = role == RA_ROLE_FORWARDER || role == RA_ROLE_BACKHAUL_FORWARDER || role == RA_ROLE_VIA_CMS ||
                    role == RA_ROLE_FOR_HELD;
    out->via_cms = role == RA_ROLE_VIA_CMS;
    out->for_held = role == RA_ROLE_FOR_HELD;
    out->result = role == RA_ROLE_RESULT;
    out->backhaul = role == RA_ROLE_BACKHAUL_FORWARDER || role == RA_ROLE_BACKHAUL_HOLDER;
    out->held = role == RA_ROLE_FOR_HELD || role == RA_ROLE_KEEP_HELD;
    // A fetch is judged by whether the asker is heard (term 21), any other request by whether the
    // destination is (term 8). The fetch branch leaves the keep check out of the answer, so row_x
    // stays unset.
    if (t & bit(0)) {
        out->event = "rx_relay_fetch_request";
        out->hears = t & bit(21);
    } else {
        out->event = "rx_relay_request";
        out->hears = t & bit(8);
        // Tells a destination that was heard but is marked unreached from one not heard at all;
        // hears is false for both.
        out->heard_unreached = f[RAF_HAVE_STORE] && f[RAF_DEST_HEARD_HELPER] && f[RAF_DEST_UNREACHED];
        // A message already delivered is answered with its result, so the question of keeping it
        // is not raised.
        if (role != RA_ROLE_RESULT) {
            out->held_checked = true;
            // This return comes before stage M, so reach, effect and group stay unset as well.
            if (!st.x) {
                out->failed = true;
                return;
            }
            out->row_x = st.x->id;
            out->refusal = st.x->refusal;
            out->nc_store = t & bit(24);
            // For net control with a store, a relay's hop of a mail it keeps sets nc_hop_kept and
            // leaves keep_wait alone. Otherwise keep_wait says that the message is held (term 4)
            // and that no keep condition failed (term 17).
            if ((t & bit(24)) && (t & bit(18)))
                out->nc_hop_kept = true;
            else
                out->keep_wait = (t & bit(4)) && (t & bit(17));
        }
    }
    const relay_answer_row *m = first_row(RA_STAGE_M, st.state);
    if (!m) {
        out->failed = true;
        out->failed_stage = 2;
        return;
    }
    out->reach = m->reach;
    out->row_m = m->id;
    // Only a volunteer touches the reply slot; for the other reaches effect, drop and group keep
    // their defaults.
    if (m->reach != RA_REACH_VOLUNTEER) return;
    // Row 44 lets only MAC values 0, 2 and 4 come this far, so busy here means 2 or 4.
    out->mac_busy = f[RAF_MAC] != 0;
    const relay_answer_row *a = first_row(RA_STAGE_A, st.state);
    if (!a) {
        out->failed = true;
        out->failed_stage = 3;
        return;
    }
    out->effect = a->effect;
    out->row_a = a->id;
    out->effect_log = a->log;
    out->effect_why = a->why;
    out->effect_reason = a->reason;
    if (a->drop_kind == 2) out->drop_reason = "volunteer_place_cleared";
    // Term 48 (same message) picks the wording. Slot 8 asked again for the same message passes
    // rows 54 to 56, is replaced by row 57, and reads "asked_again".
    if (a->drop_kind == 1) out->drop_reason = st.state & bit(48) ? "asked_again" : "newer_request";
    // An answer is dropped only if one was pending in the slot. Slot 4 replaced by row 57 has
    // none, so drop stays false although drop_reason is filled: test drop before using the reason.
    out->drop = a->drop_kind != 0 && (st.state & bit(45));
    // A kept slot gets no new answer, so there is no reply place to choose.
    if (a->effect == RA_EFFECT_KEEP) return;
    const relay_answer_row *g = first_row(RA_STAGE_G, st.state);
    if (!g) {
        out->failed = true;
        out->failed_stage = 4;
        return;
    }
    out->group = g->group;
    out->row_g = g->id;
}

// Runs the keep check alone. No stage X row reads term 17 or 24, so the plain request terms give
// the same row as the full decision. Null means the mail may be kept; null facts give
// "relay_answer_no_row" and row id 0.
const char *relay_answer_refusal(const relay_answer_facts *facts, uint32_t *row_id) {
    const relay_answer_row *x = facts ? first_row(RA_STAGE_X, request_terms(facts->v)) : nullptr;
    if (row_id) *row_id = x ? x->id : 0;
    return x ? x->refusal : "relay_answer_no_row";
}

// Reduces the slot's flags to one state, and the order of the tests sets which flag wins. A
// transfer outranks a handoff, which outranks a stashed selection, and all three outrank the hold.
// With stashed and awaiting_handoff set and nothing armed the state is RA_SLOT_AWAITING_HANDOFF;
// with armed set too it is RA_SLOT_PROTECTED_PENDING.
uint8_t relay_answer_slot_classify(bool active, bool armed, bool armed_is_result, bool transfer, bool stashed,
                                   bool awaiting_handoff, bool hold_recorded, bool inside_hold) {
    if (!active) return RA_SLOT_IDLE;
    if (transfer || stashed || awaiting_handoff) {
        if (armed) return transfer ? RA_SLOT_TRANSFER_PENDING : RA_SLOT_PROTECTED_PENDING;
        if (transfer) return RA_SLOT_TRANSFER_ACTIVE;
        return awaiting_handoff ? RA_SLOT_AWAITING_HANDOFF : RA_SLOT_SELECT_STASHED;
    }
    if (hold_recorded && inside_hold) return armed ? RA_SLOT_HOLD_PENDING : RA_SLOT_OFFERED_HOLD;
    // armed_is_result counts only here, outside any hold or handoff; the pending states above do
    // not tell a result from an offer.
    if (armed) return armed_is_result ? RA_SLOT_RESULT_ARMED : RA_SLOT_ARMED;
    // Active, but with nothing armed and no hold running.
    return RA_SLOT_SPENT;
}

// These four tests use the slot numbers themselves, in the order of relay_answer_slot_name, so
// renumbering the states means changing them too. Protected is 4 to 10; in flight leaves out the
// two hold states, 4 and 10.
bool relay_answer_slot_protected(uint8_t slot) { return slot >= 4 && slot <= 10; }
bool relay_answer_slot_inflight(uint8_t slot) { return slot >= 5 && slot <= 9; }
bool relay_answer_slot_transfer(uint8_t slot) { return slot == 7 || slot == 9; }
// The states in which an answer is still armed. Slots 0 and 3 are neither pending nor protected,
// which is what the plain arm rows 51 and 60 ask for.
bool relay_answer_slot_pending(uint8_t slot) { return slot == 1 || slot == 2 || (slot >= 8 && slot <= 10); }

// Gives 1 only for a pending ask that is not nested.
int relay_answer_first_ask_want_fwd(bool ask_pending, bool nested) { return ask_pending && !nested ? 1 : 0; }

const char *relay_answer_row_name(uint32_t id) { return name_at(ROW_NAMES, std::size(ROW_NAMES), id); }

// The name lists here and below are indexed by the value, so a new role, effect, group, reach or
// slot state needs its name at the same position.
const char *relay_answer_role_name(uint32_t v) {
    static const char *const n[] = {"none",     "holder",   "holder_fetch", "forwarder",       "backhaul_forwarder",
                                    "backhaul_holder", "via_cms", "for_held", "keep_held", "result",
                                    "addressee_reack", "addressee_presence"};
    return name_at(n, std::size(n), v);
}
const char *relay_answer_effect_name(uint32_t v) {
    static const char *const n[] = {"none", "keep", "arm", "replace", "replace_protected"};
    return name_at(n, std::size(n), v);
}
const char *relay_answer_group_name(uint32_t v) {
    static const char *const n[] = {"none", "all", "early", "late", "first2"};
    return name_at(n, std::size(n), v);
}
const char *relay_answer_reach_name(uint32_t v) {
    static const char *const n[] = {"none", "volunteer", "backpath_stub", "unrouted"};
    return name_at(n, std::size(n), v);
}
const char *relay_answer_slot_name(uint32_t v) {
    static const char *const n[] = {"idle",          "armed",           "result_armed",      "spent",
                                    "offered_hold",  "select_stashed",  "awaiting_handoff",  "transfer_active",
                                    "protected_pending", "transfer_pending", "hold_pending"};
    return name_at(n, std::size(n), v);
}

const char *relay_answer_fact_name(int index) {
    return index >= 0 && index < RAF_FACT_COUNT ? FACTS[index].name : "?";
}
int relay_answer_fact_values(int index) { return index >= 0 && index < RAF_FACT_COUNT ? FACTS[index].values : 0; }

uint8_t relay_answer_fact_get(const relay_answer_facts *facts, int index) {
    return facts && index >= 0 && index < RAF_FACT_COUNT ? facts->v[index] : 0;
}
// A null record or an index out of range is ignored without a sign to the caller. The value is
// stored as given, so the caller keeps it below relay_answer_fact_values(index).
void relay_answer_fact_set(relay_answer_facts *facts, int index, uint8_t value) {
    if (facts && index >= 0 && index < RAF_FACT_COUNT) facts->v[index] = value;
}

// Writes "name=value" pairs separated by spaces and returns the full length, as snprintf does,
// even when the buffer is too short. A null buffer only measures.
int relay_answer_facts_format(const relay_answer_facts *facts, char *buf, size_t size) {
    if (!facts) return 0;
    int total = 0;
    for (int i = 0; i < RAF_FACT_COUNT; i++) {
        // Once the text has outgrown the buffer, at stops at size and the room left is 0, so later
        // pieces are counted but not written. With size 10, "policy=3" fills 8 bytes, the next
        // piece gets 2 (a space and the terminator), and the rest get none.
        const size_t at = size_t(total) < size ? size_t(total) : size;
        const int n = std::snprintf(buf ? buf + at : nullptr, buf ? size - at : 0, "%s%s=%u", i ? " " : "",
                                    FACTS[i].name, unsigned(facts->v[i]));
        if (n < 0) break;
        total += n;
    }
    return total;
}

char relay_answer_facts_version() { return FACT_SET.version; }

// Packs the version letter and one character per fact: 40 characters for the 39 facts, so a buffer
// needs 41 bytes. The full length is returned even when the text was cut or out is null, so a
// result of size or more means it did not fit.
size_t relay_answer_facts_pack(const relay_answer_facts *facts, char *out, size_t size) {
    const size_t full = RAF_FACT_COUNT + 1;
    if (!out || size == 0) return full;
    const size_t n = size - 1 < full ? size - 1 : full;
    // Character i holds fact i - 1, as the letter takes position 0. One base-36 digit is enough
    // for slot state 10, and the remainder keeps the index inside the digit set. Null facts pack
    // as zeros.
    for (size_t i = 0; i < n; i++)
        out[i] = i == 0 ? FACT_SET.version : FACT_DIGITS[(facts ? facts->v[i - 1] : 0) % 36];
    out[n] = '\0';
    return full;
}

int relay_answer_facts_unpack(const char *text, relay_answer_facts *facts) {
    return facts ? fact_string_read(FACT_SET, text, facts, nullptr) : 0;
}

bool relay_answer_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text) != 0; }

// Writes the taken rows in the order X/R/M/A/G. A fetch served from the store with an idle MAC, an
// empty slot, no score below its floor and help mode 0 reads "-/F1/M2/A11/G7"; the "-" is there
// because a fetch records no keep row.
int relay_answer_rows_format(const relay_answer_out *out, char *buf, size_t size) {
    if (!out) return -1;
    return std::snprintf(buf, buf ? size : 0, "%s/%s/%s/%s/%s", relay_answer_row_name(out->row_x),
                         relay_answer_row_name(out->row_r), relay_answer_row_name(out->row_m),
                         relay_answer_row_name(out->row_a), relay_answer_row_name(out->row_g));
}

int relay_answer_row_count() { return k_rows; }

// Row ids start at 1, so 0 and ids past the table give null.
const relay_answer_row *relay_answer_row_info(uint32_t id) {
    return id >= 1 && id <= uint32_t(k_rows) ? &ROWS[id - 1] : nullptr;
}

uint8_t relay_answer_row_table(uint32_t id) {
    const relay_answer_row *r = relay_answer_row_info(id);
    return r ? r->stage : uint8_t(RA_STAGE_NONE);
}

// Describes a row by its masks in hex and the outcome its stage decides: row 20 reads "R req=1
// forb=100000 role=none". An unknown id empties the buffer and returns -1.
int relay_answer_row_describe(uint32_t id, char *buf, size_t size) {
    const relay_answer_row *r = relay_answer_row_info(id);
    if (!r) {
        if (buf && size) buf[0] = '\0';
        return -1;
    }
    // printf's %s must not be given a null pointer, and refusal, log and why may be null.
    auto s = [](const char *t) { return t ? t : "-"; };
    char head[64];
    // The stage number indexes the letters, so their order must follow the stage values. Two full
    // 64-bit masks take 46 bytes with the terminator, which fits head.
    std::snprintf(head, sizeof head, "%c req=%llx forb=%llx ", "XRMAG"[r->stage], (unsigned long long)r->req,
                  (unsigned long long)r->forb);
    switch (r->stage) {
    case RA_STAGE_X: return std::snprintf(buf, buf ? size : 0, "%srefusal=%s", head, s(r->refusal));
    case RA_STAGE_R: return std::snprintf(buf, buf ? size : 0, "%srole=%s", head, relay_answer_role_name(r->role));
    case RA_STAGE_M: return std::snprintf(buf, buf ? size : 0, "%sreach=%s", head, relay_answer_reach_name(r->reach));
    case RA_STAGE_A:
        return std::snprintf(buf, buf ? size : 0, "%seffect=%s drop=%u log=%s why=%s", head,
                             relay_answer_effect_name(r->effect), unsigned(r->drop_kind), s(r->log), s(r->why));
    default: return std::snprintf(buf, buf ? size : 0, "%sgroup=%s", head, relay_answer_group_name(r->group));
    }
}

// Says whether the table declares that the earlier row may match together with the later one and
// win by order. It reads only the declaration, not the conditions. note is written only when the
// answer is true.
bool relay_answer_row_may_shadow(uint32_t earlier, uint32_t later, const char **note) {
    const relay_answer_row *a = relay_answer_row_info(earlier), *b = relay_answer_row_info(later);
    if (!a || !b || a->stage != b->stage || earlier >= later) return false;
    bool listed = a->shadows_all;
    for (uint8_t o : a->shadows) listed = listed || (o != 0 && o == later);
    if (listed && note) *note = a->note;
    return listed;
}

// Lists all rows of a stage that match, not just the one taken, so overlaps can be held against
// relay_answer_row_may_shadow. The return value counts every match, even those beyond capacity;
// ids may be null to count only.
int relay_answer_matching_rows(uint8_t stage, const relay_answer_facts *facts, uint32_t *ids, int capacity) {
    if (!facts || stage >= RA_STAGE_NONE) return 0;
    const stage_terms st = terms_of(facts->v);
    const uint64_t t = stage <= RA_STAGE_R ? st.request : st.state;
    int n = 0;
    for (const relay_answer_row &r : ROWS)
        if (r.stage == stage && holds(r, t)) {
            if (ids && n < capacity) ids[n] = r.id;
            n++;
        }
    return n;
}

// Compares only what a stage decides, not the reason: rows 20 and 21 are the same outcome (no
// role), while rows 54 and 55 differ in their why text.
bool relay_answer_rows_same_outcome(uint32_t a, uint32_t b) {
    const relay_answer_row *x = relay_answer_row_info(a), *y = relay_answer_row_info(b);
    if (!x || !y || x->stage != y->stage) return false;
    // Texts are compared by content, as equal literals need not share an address. Two nulls are
    // equal, and the null test comes first because a string_view must not be built from null.
    auto same = [](const char *p, const char *q) { return p == q || (p && q && std::string_view(p) == q); };
    switch (x->stage) {
    case RA_STAGE_X: return same(x->refusal, y->refusal);
    case RA_STAGE_R: return x->role == y->role;
    case RA_STAGE_M: return x->reach == y->reach;
    case RA_STAGE_A:
        return x->effect == y->effect && x->drop_kind == y->drop_kind && same(x->log, y->log) && same(x->why, y->why);
    default: return x->group == y->group;
    }
}
