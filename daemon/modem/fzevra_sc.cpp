/*
 * Builds the single-carrier burst, a lead-in tone, the sync word and codeword slots laid end to
 * end, and answers questions about its timing. Sample counts come from one geometry derived from
 * the parameters, so the renderer, the length helpers and the sync template agree. Blocks are
 * packed up to three to a slot, LDPC-encoded, interleaved and modulated slot by slot through
 * shared scratch buffers. Each segment is modulated separately, with a start phase computed from
 * its sample position so that the carrier runs on unbroken.
 */
#include "daemon/modem/fzevra_sc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "daemon/dsp/interleaver.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/modem/fzevra_sc_internal.h"
#include "daemon/modem/psk.h"

// Packed BCD of the first 32 decimal digits of pi.
const uint8_t FZEVRA_SYNC_BYTES[16] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93,
                                       0x23, 0x84, 0x62, 0x64, 0x33, 0x83, 0x27, 0x95};
const uint8_t FZEVRA_PI_FILL[8] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93};

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr float kMaxLeadMs = 2000.0f;
constexpr size_t kSyncBits = 128;

// Carrier phase at sample n of one oscillator started at sample 0.
float carrier_phase_at(uint64_t n, const fzevra_render_params *p) {
    // Reducing in double before the cast keeps the phase accurate late in the burst. With a 1500
    // Hz carrier at 12000 Hz, n = 3002 is 375.25 cycles, so the phase is pi / 2.
    return (float)std::fmod((double)n * kTwoPi * p->carrier_hz / p->sample_rate, kTwoPi);
}

void put_bits_msb(uint64_t value, int count, uint8_t *bits) {
    for (int i = 0; i < count; i++) bits[i] = (uint8_t)((value >> (count - 1 - i)) & 1);
}

// Rounds up: 4 blocks need 2 slots, 16 need 6.
size_t slots_for(size_t k) { return (k + FZEVRA_BLOCKS_PER_SLOT - 1) / FZEVRA_BLOCKS_PER_SLOT; }

// Modem for the carriage's QPSK at the parameters' rate and carrier; false without a pulse or when
// its samples per symbol disagree with the geometry's.
bool carriage_modem(psk_params *m, const fzevra_render_params *p, const fzevra_geom &g, arena *a,
                    uint64_t nbits) {
    sc_qpsk_params_init(m, p->symbol_rate, a, nbits);
    m->carrier_hz = p->carrier_hz;
    // The initialiser is not given sample_rate, so an unsuitable rate shows up here as a different
    // samples-per-symbol count. Going on would produce segments whose lengths do not match the
    // geometry.
    return m->taps && m->samples_per_symbol == g.sps && m->filter_len == g.filter_len;
}

size_t render(const uint8_t *blocks, size_t k, const fzevra_render_params *p, float *out, size_t capacity,
              arena *a, uint16_t kind) {
    fzevra_geom g;
    if (!blocks || !out || !a || !fzevra_geom_init(&g, p) || k < 1 || k > FZEVRA_MAX_BLOCKS) return 0;
    const size_t nslots = slots_for(k);
    const size_t total = g.lead_len + g.sync_len + nslots * g.slot_len;
    if (capacity < total || !ldpc_ru_get_sz(LDPC_SIZE_648, LDPC_RATE_1_2)) return 0;

    // Lead-in: a carrier tone faded in over 5 ms (or half the lead when shorter).
    const uint64_t fade = std::min<uint64_t>(g.lead_len / 2, (uint64_t)std::floor(p->sample_rate * 0.005));
    for (uint64_t i = 0; i < g.lead_len; i++) {
        float c = std::cos(carrier_phase_at(i, p));
        if (i < fade) c *= 0.5f * (1.0f - std::cos((float)M_PI * (float)i / (float)fade));
        out[i] = c;
    }

    psk_params m;
    if (!carriage_modem(&m, p, g, a, FZEVRA_CODE_BITS)) return 0;
    // Sized for a slot, the longest segment; at 10 samples per symbol the sync fills only 802 of
    // the 3402 entries.
    cf32 *scratch = (cf32 *)arena_alloc(a, g.slot_len * sizeof(cf32));
    uint8_t *info = (uint8_t *)arena_alloc(a, FZEVRA_INFO_BITS);
    uint8_t *codeword = (uint8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    uint8_t *coded = (uint8_t *)arena_alloc(a, FZEVRA_CODE_BITS);
    uint8_t *sync_bits = (uint8_t *)arena_alloc(a, kSyncBits);
    interleaver *il = fzevra_sc_interleaver(a);
    if (!scratch || !info || !codeword || !coded || !sync_bits || !il) return 0;

    // Each segment keeps the phase of one oscillator started at the first lead-in sample.
    unpack_bits(FZEVRA_SYNC_BYTES, sync_bits, kSyncBits);
    m.phase0 = carrier_phase_at(g.lead_len, p);
    if (psk_modulate(sync_bits, kSyncBits, scratch, g.slot_len, &m) != g.sync_len) return 0;
    for (uint64_t i = 0; i < g.sync_len; i++) out[g.lead_len + i] = scratch[i].re;

    for (size_t s = 0; s < nslots; s++) {
        const uint64_t start = g.lead_len + g.sync_len + s * g.slot_len;
        const size_t first = s * FZEVRA_BLOCKS_PER_SLOT;
        // The last slot takes what is left: 7 blocks go out as 3, 3 and 1. Each codeword carries
        // the total slot count beside its own block count.
        const size_t here = std::min<size_t>(k - first, FZEVRA_BLOCKS_PER_SLOT);
        fzevra_sc_info_bits(fzevra_count_byte_pack((unsigned)nslots, (unsigned)here),
                            blocks + first * FZEVRA_BLOCK_BYTES, here, kind, info);
        if (!fzevra_sc_encode(info, il, codeword, coded)) return 0;
        m.phase0 = carrier_phase_at(start, p);
        if (psk_modulate(coded, FZEVRA_CODE_BITS, scratch, g.slot_len, &m) != g.slot_len) return 0;
        for (uint64_t i = 0; i < g.slot_len; i++) out[start + i] = scratch[i].re;
    }
    return total;
}

}  // namespace

bool fzevra_geom_init(fzevra_geom *g, const fzevra_render_params *p) {
    if (!g || !p) return false;
    // The negated comparisons also catch NaN. Nothing is written to g until the rates have passed,
    // so a refused record leaves it unchanged.
    if (!(p->sample_rate > 0) || !(p->symbol_rate > 0) || !std::isfinite(p->sample_rate) ||
        !std::isfinite(p->symbol_rate) || !std::isfinite(p->carrier_hz))
        return false;
    const double sps = std::round((double)p->sample_rate / (double)p->symbol_rate);
    if (!(sps >= 1) || sps > 1e6) return false;
    g->sps = (uint64_t)sps;
    // With 10 samples per symbol the pulse is 81 samples, the sync 802 and a slot 3402. The
    // renderer compares the modulator's output with these lengths, so the two must change
    // together.
    g->filter_len = 8 * g->sps + 1;
    g->sync_len = 80 * g->sps + 2;
    g->slot_len = 340 * g->sps + 2;
    // NaN is turned into 0 first, because clamp would let it through to the integer cast.
    float lead = std::isnan(p->lead_ms) ? 0.0f : std::clamp(p->lead_ms, 0.0f, kMaxLeadMs);
    g->lead_len = (uint64_t)((double)p->sample_rate * 0.001 * lead + 0.5);
    return true;
}

void fzevra_sc_info_bits(uint8_t count_byte, const uint8_t *blocks, size_t nblocks, uint16_t kind,
                         uint8_t *info) {
    // The buffer is reused between slots and a short last slot leaves block positions unwritten,
    // so old bits must be cleared. The layout is 8 count bits, 3 * 88 block bits, 16 kind bits and
    // 36 fill bits, 324 in all; nblocks must therefore not exceed 3.
    std::memset(info, 0, FZEVRA_INFO_BITS);
    put_bits_msb(count_byte, 8, info);
    if (blocks && nblocks > 0) unpack_bits(blocks, info + 8, 8 * FZEVRA_BLOCK_BYTES * nblocks);
    put_bits_msb(kind, 16, info + FZEVRA_KIND_BIT);
    unpack_bits(FZEVRA_PI_FILL, info + FZEVRA_FILL_BIT, FZEVRA_FILL_BITS);
}

interleaver *fzevra_sc_interleaver(arena *a) {
    const uint32_t rows = interleaver_depth_for_n(FZEVRA_CODE_BITS);
    // This is a whole-number division, so rows has to divide the codeword length for the
    // interleaver to cover all of it.
    return interleaver_create(rows, FZEVRA_CODE_BITS / rows, a);
}

bool fzevra_sc_encode(const uint8_t *info, const interleaver *il, uint8_t *codeword, uint8_t *coded) {
    const ldpc_ru *ru = ldpc_ru_get_sz(LDPC_SIZE_648, LDPC_RATE_1_2);
    if (!ru || !il || !ldpc_ru_encode(ru, info, codeword)) return false;
    interleaver_interleave(il, codeword, coded);
    return true;
}

size_t fzevra_carriage_render(const uint8_t *blocks, size_t k, const fzevra_render_params *p, float *out,
                              size_t capacity, arena *a) {
    return render(blocks, k, p, out, capacity, a, FZEVRA_KIND_NORMAL);
}

size_t fzevra_carriage_render_emergency(const uint8_t *blocks, size_t k, const fzevra_render_params *p,
                                        float *out, size_t capacity, arena *a) {
    // Only the upper limit is tested here; k = 0 is refused by render.
    if (k > FZEVRA_BLOCKS_PER_SLOT) return 0;
    return render(blocks, k, p, out, capacity, a, FZEVRA_KIND_EMERGENCY);
}

fzevra_render_params *fzevra_emergency_carriage_params(fzevra_render_params *out,
                                                       const fzevra_render_params *in) {
    if (!out || !in) return out;
    *out = *in;
    // Set after the copy, so it replaces the given rate. in and out may be the same record.
    out->symbol_rate = 1200.0f;
    return out;
}

size_t fzevra_carriage_render_samples(size_t k, const fzevra_render_params *p) {
    fzevra_geom g;
    if (k < 1 || k > FZEVRA_MAX_BLOCKS || !fzevra_geom_init(&g, p)) return 0;
    return g.lead_len + g.sync_len + slots_for(k) * g.slot_len;
}

float fzevra_carriage_air_ms(size_t k, const fzevra_render_params *p) {
    const size_t n = fzevra_carriage_render_samples(k, p);
    return n == 0 ? 0.0f : (float)((double)n * 1000.0 / p->sample_rate);
}

size_t fzevra_carriage_span_from_sync(size_t k, const fzevra_render_params *p) {
    fzevra_geom g;
    if (k < 1 || k > FZEVRA_MAX_BLOCKS || !fzevra_geom_init(&g, p)) return 0;
    return slots_for(k) * g.slot_len;
}

uint32_t fzevra_carriage_dispatch_ms(size_t n, const fzevra_render_params *p) {
    fzevra_geom g;
    if (n < 1 || n > FZEVRA_MAX_SLOTS || !fzevra_geom_init(&g, p)) return 0;
    const uint64_t rate = (uint64_t)p->sample_rate;
    // A rate between 0 and 1 can pass the geometry check but truncates to 0 here, which would
    // divide by zero.
    if (rate == 0) return 0;
    // The lead-in is not counted and fractions are dropped: one slot at 12000 Hz is (3402 + 802) *
    // 1000 / 12000 = 350.3, so 350.
    return (uint32_t)((n * g.slot_len + g.sync_len) * 1000 / rate);
}

size_t fzevra_carriage_codeword_stride(const fzevra_render_params *p) {
    fzevra_geom g;
    return fzevra_geom_init(&g, p) ? g.slot_len : 0;
}

size_t fzevra_carriage_payload_offset(const fzevra_render_params *) { return 0; }

uint8_t fzevra_count_byte_pack(unsigned slots, unsigned blocks) {
    // 6 slots and 1 block give 0xC1. A slot count above 7 would lose its upper bits in the cast,
    // so the caller has to keep the range.
    return (uint8_t)((slots << 5) | (blocks & 0x1F));
}

bool fzevra_count_byte_unpack(uint8_t byte, unsigned *slots, unsigned *blocks) {
    const unsigned s = byte >> 5;
    // The mask 0x1C catches block counts of 4 and more, which no codeword can hold.
    if (s == 0 || s == 7 || (byte & 0x1C)) return false;
    if (slots) *slots = s;
    if (blocks) *blocks = byte & 0x1F;
    return true;
}

size_t fzevra_sync_generate(const fzevra_render_params *p, cf32 *out, size_t capacity) {
    fzevra_geom g;
    if (!out || !fzevra_geom_init(&g, p) || capacity < g.sync_len) return 0;
    // There is no arena parameter, so a temporary one of 512 KiB is made. The modem is set up from
    // it, so it is destroyed only after modulation, on success and failure alike.
    arena *a = arena_create(0x80000);
    if (!a) return 0;
    psk_params m;
    size_t n = 0;
    uint8_t bits[kSyncBits];
    unpack_bits(FZEVRA_SYNC_BYTES, bits, kSyncBits);
    if (carriage_modem(&m, p, g, a, kSyncBits)) {
        // Phase 0 keeps the template independent of the lead-in; the sync inside a burst starts at
        // the carrier phase of its own position instead.
        m.phase0 = 0.0f;
        n = psk_modulate(bits, kSyncBits, out, capacity, &m);
    }
    arena_destroy(a);
    return n == g.sync_len ? n : 0;
}
