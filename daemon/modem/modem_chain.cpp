/*
 * Maps modem mode numbers to parameters and table values, chains bursts, and picks a spectral
 * region with an air-time estimate. To transmit, modulate_burst_len sizes the output, and
 * modulate_burst checks the capacity against it, writes the preamble and appends the segments,
 * setting up and freeing parameters around each one it does not skip. To receive, demodulate_burst
 * works on a private copy: gain control, preamble search, frequency correction, then 8-FSK
 * decisions. Nothing is kept between calls except constant tables, whose row order must follow the
 * mode and region numbers.
 */
#include "daemon/modem/modem_chain.h"

#include <cmath>
#include <cstring>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/dsp/agc.h"
#include "daemon/dsp/fft_scratch.h"
#include "daemon/modem/preamble.h"

namespace {

constexpr float kSampleRate = 12000.0f;
constexpr uint64_t kScratchBits = 192;
// The OFDM set-up of mode 4: 50 Hz spacing asked for, 28 carriers.
constexpr float kOfdmSpacingHz = 50.0f;
constexpr int32_t kOfdmCarriers = 28;
// Every frame is taken to carry a preamble of this length.
constexpr float kEstimatePreambleMs = 177.0f;

struct modem_mode_row {
    const char *name;
    int32_t bits_per_symbol;
    float symbol_rate;
};

// Row i is mode i; any other mode reads like row 1.
const modem_mode_row MODEM_MODES[] = {
    {.name = "NB8FSK", .bits_per_symbol = 3, .symbol_rate = 6.25f},
    {.name = "UNKNOWN", .bits_per_symbol = 2, .symbol_rate = 50.0f},
    {.name = "QPSK", .bits_per_symbol = 2, .symbol_rate = 200.0f},
    {.name = "8PSK", .bits_per_symbol = 3, .symbol_rate = 300.0f},
    {.name = "OFDM", .bits_per_symbol = 48, .symbol_rate = 50.0f},
};
constexpr uint32_t kModeCount = sizeof MODEM_MODES / sizeof MODEM_MODES[0];

const modem_mode_row &mode_row(uint32_t mode) {
    // Callers' negative modes arrive as huge unsigned values, so this one upper-bound test covers
    // them too: -1 becomes 4294967295 and reads row 1.
    return MODEM_MODES[mode < kModeCount ? mode : (uint32_t)MODEM_MODE_BPSK];
}

// spectral_region_select indexes this by SPECTRAL_* value, so the order is fixed. Each row must
// fill the union member its mode uses, rate_hz for mode 0 and count otherwise, because the
// duration estimate chooses by mode.
const spectral_region SPECTRAL_REGIONS[] = {
    {.region = SPECTRAL_EMERGENCY,
     .center_hz = 325.0f,
     .bandwidth_hz = 50.0f,
     .mode = MODEM_MODE_NB8FSK,
     .fec_index = 0,
     .rate_or_carriers = {.rate_hz = 6.25f},
     .shape_param = 6.25f,
     .guard_fraction = 0.0f},
    {.region = SPECTRAL_ANNOUNCE,
     .center_hz = 900.0f,
     .bandwidth_hz = 400.0f,
     .mode = MODEM_MODE_QPSK,
     .fec_index = 0,
     .rate_or_carriers = {.count = 200},
     .shape_param = 0.35f,
     .guard_fraction = 0.0f},
    {.region = SPECTRAL_BULK,
     .center_hz = 2200.0f,
     .bandwidth_hz = 1400.0f,
     .mode = MODEM_MODE_OFDM,
     .fec_index = 1,
     .rate_or_carriers = {.count = 28},
     .shape_param = 50.0f,
     .guard_fraction = 0.25f},
};

// Neighbouring ranges share an edge, and both ends count as inside, so 350 Hz belongs to regions 0
// and 1, and 1500 Hz to 1 and 2.
struct region_range {
    const char *name;
    float lo_hz, hi_hz;
};

// Row i is region i.
const region_range REGION_RANGES[] = {
    {.name = "EMERGENCY", .lo_hz = 300.0f, .hi_hz = 350.0f},
    {.name = "ANNOUNCE", .lo_hz = 350.0f, .hi_hz = 1500.0f},
    {.name = "BULK", .lo_hz = 1500.0f, .hi_hz = 2900.0f},
};

// Guards the indexing of REGION_RANGES; a region added to the table needs this upper bound raised
// as well.
bool known_region(int32_t region) { return region >= 0 && region <= SPECTRAL_BULK; }

// Samples a segment adds behind the preamble (0 for the modes the chain leaves silent).
size_t segment_len(int32_t mode, uint64_t nbits) {
    if (mode == MODEM_MODE_NB8FSK) {
        fsk_params p;
        // Only the symbol geometry is needed to compute a length, so no arena or scratch bits are
        // given.
        nb8fsk_params_init(&p, kSampleRate, nullptr, 0);
        return fsk_modulated_len(&p, nbits);
    }
    if (mode == MODEM_MODE_QPSK || mode == MODEM_MODE_8PSK) {
        psk_params p;
        psk_params_init(&p, mode, nullptr, 0);
        size_t n = psk_modulated_len(&p, nbits);
        psk_params_free(&p);
        return n;
    }
    // BPSK and OFDM end here, matching modulate_burst, which has no modulator call for them. The
    // two mode lists must change together, or the capacity check stops fitting what is written.
    return 0;
}

// Multiplies before dividing: 100 * 12000 / 1000 = 1200 samples. This must agree with the length
// preamble_create produces, since modulate_burst checks capacity with this figure but copies
// pre.length samples.
size_t preamble_len() { return (size_t)MODEM_CHAIN_PREAMBLE_MS * (size_t)kSampleRate / 1000; }

}  // namespace

modem_params *modem_params_init(modem_params *out, uint32_t mode, arena *a) {
    if (!out) return out;
    std::memset(out, 0, sizeof *out);
    if (mode == MODEM_MODE_NB8FSK) {
        nb8fsk_params_init(&out->params.fsk, kSampleRate, a, kScratchBits);
    } else if (mode >= MODEM_MODE_BPSK && mode <= MODEM_MODE_8PSK) {
        psk_params_init(&out->params.psk, (int32_t)mode, a, kScratchBits);
    } else if (mode == MODEM_MODE_OFDM) {
        // 50 Hz is only the requested spacing; with the 256-point symbol the carriers really sit
        // 12000 / 256 = 46.875 Hz apart.
        out->params.ofdm = ofdm_params_init(kSampleRate, kOfdmSpacingHz, kOfdmCarriers, a);
    }
    out->mode = (int32_t)mode;
    return out;
}

// The stored mode says which union member is live, so it must not be altered between init and
// free. Mode 0 needs no release step here.
void modem_params_free(modem_params *p) {
    if (!p) return;
    if (p->mode >= MODEM_MODE_BPSK && p->mode <= MODEM_MODE_8PSK) psk_params_free(&p->params.psk);
    if (p->mode == MODEM_MODE_OFDM) ofdm_params_free(&p->params.ofdm);
}

int32_t modem_bits_per_symbol(uint32_t mode) { return mode_row(mode).bits_per_symbol; }
float modem_symbol_rate(uint32_t mode) { return mode_row(mode).symbol_rate; }
const char *modem_mode_name(uint32_t mode) { return mode_row(mode).name; }

size_t modulate_burst_len(const modem_burst *b) {
    if (!b || b->segment_count > MODEM_BURST_MAX_SEGMENTS) return 0;
    size_t n = preamble_len();
    // Bit pointers are not looked at, so a segment with null bits still counts here although
    // modulate_burst skips it; the length is then an upper bound.
    for (uint64_t i = 0; i < b->segment_count; i++) n += segment_len(b->modes[i], b->nbits[i]);
    return n;
}

size_t modulate_burst(const modem_burst *b, cf32 *out, size_t out_capacity, arena *a) {
    if (!b || !out || !a) return 0;
    size_t need = modulate_burst_len(b);
    // A zero length also stands for too many segments, so the loop below cannot run past the
    // burst's arrays.
    if (need == 0 || need > out_capacity) return 0;
    arena_position start = arena_mark(a);
    preamble pre;
    preamble_create(&pre, MODEM_CHAIN_PREAMBLE_MS, MODEM_CHAIN_PREAMBLE_HZ, a);
    size_t n = 0;
    if (pre.samples) {
        std::memcpy(out, pre.samples, pre.length * sizeof(cf32));
        n = pre.length;
    }
    for (uint64_t i = 0; i < b->segment_count; i++) {
        int32_t mode = b->modes[i];
        if (!b->bits[i] || b->nbits[i] == 0) continue;
        // Marked after the preamble and rewound per segment, so the scratch of successive segments
        // does not add up in the arena.
        arena_position seg = arena_mark(a);
        modem_params mp;
        modem_params_init(&mp, (uint32_t)(mode < 0 ? kModeCount : mode), a);
        if (mode == MODEM_MODE_NB8FSK)
            n += fsk_modulate(b->bits[i], b->nbits[i], out + n, out_capacity - n, &mp.params.fsk);
        else if (mode == MODEM_MODE_QPSK || mode == MODEM_MODE_8PSK)
            n += psk_modulate(b->bits[i], b->nbits[i], out + n, out_capacity - n, &mp.params.psk);
        modem_params_free(&mp);
        arena_reset_to(a, seg);  // the segment's scratch is not needed any more
    }
    arena_reset_to(a, start);
    return n;
}

int demodulate_burst(const cf32 *input, size_t count, modem_burst *result, arena *a) {
    if (!input || !result || !a || count == 0) return 0;
    fft_scratch scratch(nullptr);
    cf32 *x = scratch.take<cf32>(count);
    if (!x) return 0;
    // Gain control and frequency correction both work in place, and the caller's input is const.
    std::memcpy(x, input, count * sizeof(cf32));
    agc g;
    agc_init(&g, 1.0f);
    agc_process(&g, x, count);
    preamble pre;
    preamble_create(&pre, MODEM_CHAIN_PREAMBLE_MS, MODEM_CHAIN_PREAMBLE_HZ, a);
    preamble_detection det;
    detect_preamble(&det, x, count, &pre);
    if (!det.found) return 0;
    // Has to precede demodulation: the 8-FSK tones are only 6.25 Hz apart, so a small offset would
    // move energy into a neighbouring tone.
    correct_frequency_offset(x, count, det.freq_offset_hz);
    size_t start = (size_t)det.position + pre.length;
    // Nothing follows the preamble. Returning here also keeps the unsigned count - start from
    // wrapping.
    if (start >= count) return 0;
    fsk_params p;
    nb8fsk_params_init(&p, kSampleRate, nullptr, 0);
    // Dividing first drops a partial last symbol. With 1920 samples per symbol (12000 / 6.25) and
    // 3 bits, 10000 samples give 5 symbols and 15 bits.
    size_t cap = (count - start) / p.samples_per_symbol * FSK_BITS_PER_SYMBOL;
    if (cap == 0) return 0;
    auto *soft = static_cast<float *>(arena_alloc(a, cap * sizeof(float)));
    auto *bits = static_cast<uint8_t *>(arena_alloc(a, cap));
    if (!soft || !bits) return 0;
    size_t nsoft = 0;
    fsk_demodulate(x + start, count - start, soft, cap, &nsoft, &p);
    // Negative means 1; exactly zero reads as 0.
    for (size_t i = 0; i < nsoft; i++) bits[i] = soft[i] < 0.0f ? 1 : 0;
    // Cleared only after the last failure return, so a failed call leaves result untouched. The
    // arena is not rewound, because the returned bits live in it.
    std::memset(result, 0, sizeof *result);
    result->segment_count = 1;
    result->modes[0] = MODEM_MODE_NB8FSK;
    result->bits[0] = bits;
    result->nbits[0] = nsoft;
    return 1;
}

spectral_region *spectral_region_select(spectral_region *out, int32_t region, bool override) {
    if (!out) return out;
    if (override) {
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Selected EMERGENCY region (override)");
        *out = SPECTRAL_REGIONS[SPECTRAL_EMERGENCY];
    } else if (region == SPECTRAL_EMERGENCY) {
        *out = SPECTRAL_REGIONS[SPECTRAL_EMERGENCY];
    } else if (region == SPECTRAL_BULK) {
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Selected BULK region (OFDM)");
        *out = SPECTRAL_REGIONS[SPECTRAL_BULK];
    } else {
        // Unknown numbers also land here, whereas spectral_region_name calls them UNKNOWN and
        // spectral_region_contains_freq rejects them.
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "Selected ANNOUNCE region (QPSK)");
        *out = SPECTRAL_REGIONS[SPECTRAL_ANNOUNCE];
    }
    return out;
}

const char *spectral_region_name(int32_t region) {
    return known_region(region) ? REGION_RANGES[region].name : "UNKNOWN";
}

float spectral_region_estimate_duration(const spectral_region *r, uint64_t payload_bytes) {
    if (!r) return 0.0f;
    float b = 8.0f * (float)payload_bytes;
    float rate = r->rate_or_carriers.rate_hz;
    int32_t count = r->rate_or_carriers.count;
    float payload;
    // Each case yields milliseconds before coding overhead, or -1 when the record has no usable
    // rate. The mode decides which reading of the union counts.
    switch (r->mode) {
        case MODEM_MODE_NB8FSK:
            payload = rate > 0.0f ? b * 333.33334f / rate : -1.0f;  // three bits per symbol
            break;
        case MODEM_MODE_BPSK:
            payload = count > 0 ? b * 1000.0f / (float)count : -1.0f;
            break;
        case MODEM_MODE_QPSK:
            payload = count > 0 ? b * 1000.0f / (2.0f * (float)count) : -1.0f;
            break;
        case MODEM_MODE_8PSK:
            payload = count > 0 ? b * 1000.0f / (3.0f * (float)count) : -1.0f;
            break;
        case MODEM_MODE_OFDM: {
            // The BULK row gives 50 / 1.25 * 28 = 1120 carrier symbols per second. At two bits
            // each, 100 bytes take 800 * 500 / 1120 = 357 ms.
            float data_rate = r->shape_param / (1.0f + r->guard_fraction) * (float)count;
            payload = data_rate > 0.0f && std::isfinite(data_rate) ? b * 500.0f / data_rate : -1.0f;
            break;
        }
        default:
            log_write(LOG_WARN, LOG_CAT_GENERAL, "Unknown modem mode %d in duration estimate", r->mode);
            return kEstimatePreambleMs;
    }
    // Written negated so that NaN would be caught along with the -1 marker; an empty payload gives
    // 0 and passes.
    if (!(payload >= 0.0f)) {
        // A hand-made record with no rate would divide by zero: count the preamble alone.
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "Modem mode %d has no usable rate in duration estimate; counting the preamble only",
                  r->mode);
        return kEstimatePreambleMs;
    }
    // Overhead stretches the payload only, not the preamble: 100 bytes on BULK become 357 * 1.33 =
    // 475 ms, 652 ms in total.
    float overhead = r->fec_index == 0 ? 2.0f : r->fec_index == 1 ? 1.33f : r->fec_index == 2 ? 1.2f : 1.0f;
    payload *= overhead;
    log_write(LOG_DEBUG, LOG_CAT_GENERAL,
              "Estimated frame duration: %.1f ms (preamble=%.1f, payload=%.1f, FEC overhead=%.2fx)",
              (double)(kEstimatePreambleMs + payload), (double)kEstimatePreambleMs, (double)payload,
              (double)overhead);
    return kEstimatePreambleMs + payload;
}

float spectral_region_bandwidth(const spectral_region *r) { return r ? r->bandwidth_hz : 0.0f; }

bool spectral_region_contains_freq(int32_t region, float freq_hz) {
    if (!known_region(region)) return false;
    // A NaN frequency fails both comparisons and gives false.
    return freq_hz >= REGION_RANGES[region].lo_hz && freq_hz <= REGION_RANGES[region].hi_hz;
}
