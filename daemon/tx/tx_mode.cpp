// The transmission mode rows and their guards.
#include "daemon/tx/tx_mode.h"

#include <cstdio>

#include "daemon/rules/fact_string.h"
#include "daemon/rules/link_curves.h"

namespace {

// A guard's answer: holds, fails, or needs a fact not gathered yet.
constexpr int NEED_NONE = -1;
struct guard_result {
    bool holds;
    int need = NEED_NONE;
};

enum txm_guard : uint32_t {
    G_EMPTY,
    G_SB_BELOW_FLOOR,
    G_LB_BELOW_FLOOR,
    G_BELOW_FLOOR,
    G_TINY,
    G_SB_MARGINAL,
    G_SB_BULK_BUSY,
    G_SB_CROSSOVER,
    G_SB_FZEVRA,
    G_FM_CONTROL_SHORTER,
    G_FM_BULK,
    G_BROADCAST_MULTI,
    G_HF_BROADCAST_OVER_CAP,
    G_BULK_1FRAME_GOOD,
    G_FM_BROADCAST_LONGBURST,
    G_FZEVRA_BROADCAST_OVER_SB,
    G_GAP,
    G_MULTI_GOOD,
    G_MAIL_GATEWAY_FIRST,
    G_MULTI_UNMEASURED,
    G_ALWAYS,
};

struct txm_row {
    uint32_t id;
    const char *name;
    uint32_t guard;
    const char *guard_name;
    uint32_t mode;
    uint32_t top_rate;
    const char *reason;
};

#define ROW(n, g, m, r, why)                                                                          \
    {                                                                                                 \
        .id = n, .name = "TXM-" #n, .guard = g, .guard_name = #g, .mode = TX_MODE_##m, .top_rate = r, \
        .reason = why                                                                                 \
    }
const txm_row RULES[] = {
    ROW(1, G_EMPTY, UNSUPPORTED, TX_RATE_1_2, "empty payload"),
    ROW(2, G_SB_BELOW_FLOOR, SHORTBURST, TX_RATE_1_2,
        "<=160 B below the floor - estimate may be stale, attempt at 1/2; failure is the retry ladder's "
        "business"),
    ROW(3, G_LB_BELOW_FLOOR, LONGBURST, TX_RATE_1_2,
        "161-601 B below the floor - asked first; on a go, one robust series; silence escalates to the relay "
        "search, which invites forwarders"),
    ROW(4, G_BELOW_FLOOR, UNSUPPORTED, TX_RATE_1_2, "link below announce floor (-9 dB@3k) - relay or queue"),
    ROW(5, G_TINY, SHORTBURST, TX_RATE_1_2, "tiny payload - bulk's fixed 5.98 s frame is pure waste"),
    ROW(6, G_SB_MARGINAL, SHORTBURST, TX_RATE_1_2,
        "<=160 B on a marginal/unknown link - announce frames decode to -9 dB@3k"),
    ROW(7, G_SB_BULK_BUSY, SHORTBURST, TX_RATE_1_2,
        "<=160 B and bulk region busy - keep it free, use an announce channel"),
    ROW(8, G_SB_CROSSOVER, SHORTBURST, TX_RATE_1_2,
        "<= airtime parity - comparable time, cheaper spectrum, more robust"),
    ROW(9, G_SB_FZEVRA, SHORTBURST, TX_RATE_1_2,
        "FZEVRA <=120 B - the SC carriage shortburst beats a 2.8 s OFDM frame"),
    ROW(21, G_FM_CONTROL_SHORTER, LONGBURST, TX_RATE_1_2,
        "FM 121-240 B between bulk stations - the control longburst takes less air than an OFDM frame"),
    ROW(10, G_FM_BULK, BULK, TX_RATE_5_6,
        "FM fast tier: both stations OFDM-class - contact-based bulk (threshold channel, no SNR gate)"),
    ROW(11, G_BROADCAST_MULTI, BULK, TX_RATE_1_2,
        "broadcast >160 B - no per-link estimate; robust bulk 1/2 (longburst is directed-only, relay is "
        "directed)"),
    ROW(12, G_HF_BROADCAST_OVER_CAP, UNSUPPORTED, TX_RATE_1_2,
        "broadcast > one segment (6028 B at 1/2) - a broadcast can never answer checkpoints, so past one "
        "segment "
        "it airs blind with all-or-nothing delivery; direct it or shorten it"),
    ROW(13, G_BULK_1FRAME_GOOD, BULK, TX_RATE_1_2,
        "fits one 1/2 OFDM frame on a good link - ~6x byte-efficient"),
    ROW(14, G_FM_BROADCAST_LONGBURST, LONGBURST, TX_RATE_1_2,
        "FM broadcast 121-480 B - longburst fire-and-forget (threshold channel; one shared band, nothing to "
        "pollute)"),
    ROW(15, G_FZEVRA_BROADCAST_OVER_SB, UNSUPPORTED, TX_RATE_1_2,
        "FM broadcast >480 B - the fast tier is class-gated and would exclude the floor class by "
        "construction; "
        "direct it or shorten it"),
    ROW(16, G_GAP, LONGBURST, TX_RATE_1_2,
        "161-601 B on a weak/unknown link - longburst (the bounded one-bulk-frame gap-filler)"),
    ROW(17, G_MULTI_GOOD, BULK, TX_RATE_5_6,
        ">601 B, good link - multi-frame, high cap ramps, fewer 5.98 s frames"),
    ROW(20, G_MAIL_GATEWAY_FIRST, UNSUPPORTED, TX_RATE_5_6,
        ">601 B mail, link not measured, a gateway is known - the mailserver first"),
    ROW(18, G_MULTI_UNMEASURED, BULK, TX_RATE_5_6,
        ">601 B, link not measured - the RTS asks first; the CTS's hearing decides"),
    ROW(19, G_ALWAYS, UNSUPPORTED, TX_RATE_1_2,
        ">1 bulk frame and link too weak for bulk - wait or request a relay (no long announce-band "
        "transfers; "
        "auto-relay TBD)"),
};
#undef ROW
constexpr int kRows = sizeof RULES / sizeof RULES[0];
static_assert(kRows == 21);

constexpr fact_field FACT_NAMES[TXM_FACT_COUNT] = {
    {.name = "len_band", .offset = offsetof(txm_facts, v) + TXM_LEN_BAND, .values = 11},
    {.name = "link", .offset = offsetof(txm_facts, v) + TXM_LINK, .values = 4},
    {.name = "bulk_busy", .offset = offsetof(txm_facts, v) + TXM_BULK_BUSY, .values = 2},
    {.name = "broadcast", .offset = offsetof(txm_facts, v) + TXM_BROADCAST, .values = 2},
    {.name = "fzevra", .offset = offsetof(txm_facts, v) + TXM_FZEVRA, .values = 2},
    {.name = "self_ofdm", .offset = offsetof(txm_facts, v) + TXM_SELF_OFDM, .values = 2},
    {.name = "peer_ofdm", .offset = offsetof(txm_facts, v) + TXM_PEER_OFDM, .values = 2},
    {.name = "mail_first", .offset = offsetof(txm_facts, v) + TXM_MAIL_FIRST, .values = 2},
    {.name = "gateway_known", .offset = offsetof(txm_facts, v) + TXM_GATEWAY_KNOWN, .values = 2},
};
constexpr fact_set TXM_FACT_SET{.fields = FACT_NAMES,
                                .count = TXM_FACT_COUNT,
                                .version = fact_version_letter(FACT_NAMES, TXM_FACT_COUNT),
                                .raw_out_of_range = false};
constexpr uint32_t kAllKnown = (1u << TXM_FACT_COUNT) - 1;

guard_result eval(uint32_t guard, const uint8_t *v, uint32_t known) {
    const int len = v[TXM_LEN_BAND], link = v[TXM_LINK];
    const bool busy = v[TXM_BULK_BUSY], bc = v[TXM_BROADCAST], fz = v[TXM_FZEVRA];
    const bool both_ofdm = v[TXM_SELF_OFDM] && v[TXM_PEER_OFDM];
    const int sb_band = fz ? 3 : 4;  // the short-burst limit: 120 B on FZevra, 160 B elsewhere
    switch (guard) {
        case G_EMPTY:
            return {len == 0};
        case G_SB_BELOW_FLOOR:
            return {!fz && len <= 4 && link == 1};
        case G_LB_BELOW_FLOOR:
            return {!bc && !fz && len <= 7 && link == 1};
        case G_BELOW_FLOOR:
            return {!fz && link == 1};
        case G_TINY:
            return {len <= 1};
        case G_SB_MARGINAL:
            return {len <= sb_band && link != 3};
        case G_SB_BULK_BUSY:
            return {len <= sb_band && busy};
        case G_SB_CROSSOVER:
            return {len <= 2};
        case G_SB_FZEVRA:
            return {fz && len <= 3};
        case G_FM_CONTROL_SHORTER:
            return {fz && both_ofdm && !bc && (len == 4 || len == 5)};
        case G_FM_BULK:
            return {fz && both_ofdm && len <= 9};
        case G_BROADCAST_MULTI:
            return {(!fz || both_ofdm) && bc && len <= 8};
        case G_HF_BROADCAST_OVER_CAP:
            return {!fz && bc && len >= 9};
        case G_BULK_1FRAME_GOOD:
            return {(!fz || both_ofdm) && len <= 7 && link == 3};
        case G_FM_BROADCAST_LONGBURST:
            return {fz && bc && len <= 6};
        case G_FZEVRA_BROADCAST_OVER_SB:
            return {fz && bc};
        case G_GAP:
            return {len <= (fz ? 6 : 7)};
        case G_MULTI_GOOD:
            return {(!fz || both_ofdm) && link == 3};
        case G_MAIL_GATEWAY_FIRST:
            if (fz || bc || link != 0) return {false};
            if (!(known & (1u << TXM_MAIL_FIRST))) return {false, TXM_MAIL_FIRST};
            if (!v[TXM_MAIL_FIRST]) return {false};
            if (!(known & (1u << TXM_GATEWAY_KNOWN))) return {false, TXM_GATEWAY_KNOWN};
            return {v[TXM_GATEWAY_KNOWN] == 1};
        case G_MULTI_UNMEASURED:
            return {!fz && !bc && link == 0};
        case G_ALWAYS:
            return {true};
        default:
            return {false};
    }
}

const txm_row *row_by_id(uint32_t id) {
    for (const txm_row &r : RULES)
        if (r.id == id) return &r;
    return nullptr;
}

// The highest length band of a message that fits one bulk frame at rate 1/2 (601 bytes).
constexpr uint8_t k_one_frame_band = 7;

uint8_t len_band_of(uint32_t length) {
    static const uint32_t upper[] = {0, 60, 100, 120, 160, 240, 480, 601, 6028, 63804};
    for (uint8_t band = 0; band < sizeof upper / sizeof upper[0]; band++)
        if (length <= upper[band]) return band;
    return 10;
}

}  // namespace

void txm_facts_from_ctx(const txm_context *ctx, txm_facts *facts) {
    if (!facts) return;
    *facts = txm_facts{};
    if (!ctx) return;
    facts->v[TXM_LEN_BAND] = len_band_of(ctx->length);
    uint8_t link = 0;
    if (ctx->link_known) {
        const bool one_frame = facts->v[TXM_LEN_BAND] <= k_one_frame_band;
        // Several frames: asked for unless the readings show the link under the message's curve;
        // the addressee's estimate decides the ask.
        const float bulk_from = one_frame ? link_bulk_one_frame_db()
                                          : link_bulk_refuse_db(link_bulk_frames(ctx->length), ctx->readings);
        link = ctx->margin_db < link_floor_db() ? 1 : ctx->margin_db >= bulk_from ? 3 : 2;
        if (link == 2 && !one_frame && ctx->kept == 1) link = 3;
    }
    facts->v[TXM_LINK] = link;
    facts->v[TXM_BULK_BUSY] = ctx->bulk_busy != 0;
    facts->v[TXM_BROADCAST] = ctx->broadcast != 0;
    facts->v[TXM_FZEVRA] = ctx->fzevra != 0;
    facts->v[TXM_SELF_OFDM] = ctx->self_ofdm != 0;
    facts->v[TXM_PEER_OFDM] = ctx->peer_ofdm != 0;
    facts->known = 0x7F;
}

void txm_fact_set(txm_facts *facts, int index, uint8_t value) {
    if (!facts || index < 0 || index >= TXM_FACT_COUNT) return;
    facts->v[index] = value;
    facts->known |= 1u << index;
}

bool txm_fact_known(const txm_facts *facts, int index) {
    return facts && index >= 0 && index < TXM_FACT_COUNT && ((facts->known >> index) & 1u);
}

int txm_decide(const txm_facts *facts, uint32_t *row_id) {
    if (!facts) {
        if (row_id) *row_id = 0;
        return -1;
    }
    for (const txm_row &r : RULES) {
        const guard_result g = eval(r.guard, facts->v, facts->known);
        if (g.need != NEED_NONE) return g.need;
        if (g.holds) {
            if (row_id) *row_id = r.id;
            return -1;
        }
    }
    if (row_id) *row_id = 0;
    return -1;
}

uint32_t txm_decide_all(const txm_facts *facts) {
    if (!facts) return 0;
    for (const txm_row &r : RULES)
        if (eval(r.guard, facts->v, kAllKnown).holds) return r.id;
    return 0;
}

void txm_row_decision(txm_decision *out, uint32_t row_id) {
    if (!out) return;
    const txm_row *r = row_by_id(row_id);
    if (!r) {
        *out = {.mode = TX_MODE_UNSUPPORTED, .top_rate = TX_RATE_1_2, .reason = "no context", .row_id = 0};
        return;
    }
    *out = {.mode = r->mode, .top_rate = r->top_rate, .reason = r->reason, .row_id = r->id};
}

void transmission_choose_mode(txm_decision *out, const txm_context *ctx) {
    if (!out) return;
    if (!ctx) {
        txm_row_decision(out, 0);
        return;
    }
    txm_facts f;
    txm_facts_from_ctx(ctx, &f);
    txm_fact_set(&f, TXM_MAIL_FIRST, 0);
    txm_fact_set(&f, TXM_GATEWAY_KNOWN, 0);
    txm_row_decision(out, txm_decide_all(&f));
    if (ctx->link_known) out->top_rate = link_top_rate(ctx->margin_db, out->top_rate);
}

int txm_row_count() { return kRows; }
uint32_t txm_row_id_at(int index) { return index >= 0 && index < kRows ? RULES[index].id : 0; }

const char *txm_row_name(uint32_t row_id) {
    const txm_row *r = row_by_id(row_id);
    return r ? r->name : "";
}

const char *txm_fact_name(int index) {
    return index >= 0 && index < TXM_FACT_COUNT ? FACT_NAMES[index].name : "?";
}

int txm_row_describe(uint32_t row_id, char *buf, size_t size) {
    const txm_row *r = row_by_id(row_id);
    if (!r || !buf || size == 0) return -1;
    const int n = std::snprintf(buf, size, "%s\t%s\t%s\t%s", r->guard_name, tx_mode_name(r->mode),
                                tx_top_rate_name(r->top_rate), r->reason);
    return n < 0 ? -1 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

char txm_facts_version() { return TXM_FACT_SET.version; }

size_t txm_facts_pack(const txm_facts *facts, char *out, size_t capacity) {
    return fact_string_pack(TXM_FACT_SET, facts, facts ? facts->known : 0, out, capacity);
}

int txm_facts_unpack(const char *text, txm_facts *facts) {
    return facts ? fact_string_read(TXM_FACT_SET, text, facts, &facts->known) : 0;
}

int txm_facts_other_version(const char *text) { return fact_string_other_version(TXM_FACT_SET, text); }

const char *tx_mode_name(uint32_t mode) {
    static const char *const names[] = {"SHORTBURST", "LONGBURST", "BULK", "UNSUPPORTED"};
    return mode < 4 ? names[mode] : "?";
}

const char *tx_top_rate_name(uint32_t rate) {
    static const char *const names[] = {"1/2", "3/4", "5/6"};
    return rate < 3 ? names[rate] : "?";
}
