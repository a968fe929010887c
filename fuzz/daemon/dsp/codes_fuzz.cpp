// The error-correction and excision entry points on arbitrary input: int8 channel values into the
// 648-bit LDPC decoder and the FEC chain, any block and length into rs_correct, 184 arbitrary floats
// (NaN, infinities) into the soft RS(23,11) decoder, any erasure list into the errors-and-erasures
// decoder, and non-finite spectra into the excision. Byte 0 picks the entry point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/fec_chain.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/nb_excise.h"
#include "daemon/dsp/rs.h"
#include "daemon/dsp/rs_soft.h"

namespace {

// n values of T from the input, repeated cyclically (zeros for an empty input).
template <typename T>
std::vector<T> values_from(const uint8_t *p, size_t size, size_t n) {
    std::vector<T> out(n, T{});
    // Bytes that do not fill a whole T are dropped: 10 bytes read as floats give have = 2 and the
    // output v0 v1 v0 v1 and so on. With have at 0 the loop must not run, as i % have would divide
    // by zero. The copy goes through memcpy since p may be unaligned.
    const size_t have = size / sizeof(T);
    for (size_t i = 0; have > 0 && i < n; ++i) std::memcpy(&out[i], p + (i % have) * sizeof(T), sizeof(T));
    return out;
}

// Built once and kept for the whole run. Members are initialised in the order they are declared,
// so a has to stay above the decoder and the chains that are made in it.
struct coders {
    arena *a = arena_create(0);
    ldpc_decoder *dec648 =
        ldpc_decoder_create_for_matrix(ldpc_get_matrix_sz(LDPC_SIZE_648, LDPC_RATE_1_2), 0, a);
    fec_chain *chains[FEC_RATE_COUNT] = {fec_chain_create(0, a), fec_chain_create(1, a),
                                         fec_chain_create(2, a)};
    // Kept apart from a, because it is reset between inputs and a reset of a would take the
    // decoders with it.
    arena *work = arena_create(0);
};

coders &shared() {
    static coders c;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // Modes 0 to 4 have their own case and 5 falls to the default. The second byte tunes the
    // chosen call.
    const uint8_t mode = data[0] % 6, arg = data[1];
    const uint8_t *p = data + 2;
    const size_t n = size - 2;
    coders &c = shared();
    rs_ensure_initialized();
    switch (mode) {
        case 0: {
            std::vector<int8_t> soft = values_from<int8_t>(p, n, 648);
            uint8_t out[324];
            ldpc_decode(c.dec648, soft.data(), out);
            break;
        }
        case 1: {
            fec_chain *chain = c.chains[arg % FEC_RATE_COUNT];
            fec_chain_set_work_arena(chain, c.work);
            // Resetting before each decode keeps the arena from growing from one input to the
            // next.
            arena_reset(c.work);
            std::vector<int8_t> soft = values_from<int8_t>(p, n, FEC_CODEWORD_BITS);
            byte_array out{};
            fec_decode_result res;
            fec_chain_decode_q(chain, soft.data(), soft.size(), &out, &res);
            break;
        }
        case 2: {
            std::vector<uint8_t> block(p, p + n);
            block.resize(300);
            // Ranges from -384 to 381: arg 0xFF gives -3, and 0x7F gives 381, more than the 300
            // bytes held here, so the length check has to come from rs_correct.
            const int32_t len = (int32_t)(int8_t)arg * 3;  // negative, small and over-long lengths
            rs_correct(block.data(), len, 12, arg & 1);
            break;
        }
        case 3: {
            std::vector<float> soft = values_from<float>(p, n, 184);
            // The fields share bits of arg. For example 0x68 gives chase_bits 0 and max_erasures
            // 13, one more than the 12 parity symbols of a (23,11) code, and its bit 0x40 is what
            // gets the config passed at all.
            rs_soft_config cfg{.chase_bits = arg % 8,
                               .max_erasures = (arg >> 3) % 14,
                               .max_distance_ratio = 0.4f,
                               .max_false_accept = (arg & 0x80) ? 1e-6 : 0.0};
            uint8_t out[23];
            rs_soft_stats stats;
            if (rs_soft_decode_23_11(soft.data(), (arg & 0x40) ? &cfg : nullptr, out, &stats) &&
                !rs_soft_is_codeword(out)) {
                __builtin_trap();  // a decoded block must be a codeword
            }
            break;
        }
        case 4: {
            uint8_t block[23] = {};
            std::memcpy(block, p, n < 23 ? n : 23);
            std::vector<int> erasures;
            // Bytes from the 23rd on become signed positions, so negative, too large and repeated
            // ones all occur, and up to 20 of them, beyond the 12 erasures that the parity can
            // fill.
            for (size_t i = 23; i < n && erasures.size() < 20; ++i) erasures.push_back((int)(int8_t)p[i]);
            if (rs_ea_decode_23_11(block, erasures.data(), (int)erasures.size()) >= 0 &&
                !rs_soft_is_codeword(block)) {
                __builtin_trap();
            }
            break;
        }
        default: {
            const size_t bins = 1024;
            std::vector<float> raw = values_from<float>(p, n, 2 * bins);
            std::vector<cf32> spectrum(bins);
            for (size_t i = 0; i < bins; ++i) spectrum[i] = {raw[2 * i], raw[2 * i + 1]};
            std::vector<float> work(2 * bins);
            // Either NaN or 0.25 to 31.75 Hz in half-hertz steps.
            const float bin_hz = (arg & 0x80) ? NAN : 0.25f + (float)(arg & 0x3F) * 0.5f;
            // The first line's edges come from the input and may be NaN or reversed; the second is
            // an ordinary band.
            const nb_line lines[2] = {{.low_hz = raw[0], .high_hz = raw[1]},
                                      {.low_hz = 50.0f, .high_hz = 900.0f}};
            // Bit 0 of arg is also the lowest bit of the first bin: an odd first bin comes with
            // bins after the work buffer, an even one with 0.
            nb_excise(spectrum.data(), arg % 16, bins - 1, bin_hz, work.data(), (arg & 1) ? bins : 0,
                      (arg & 2) ? lines : nullptr, (arg & 2) ? 2 : 0);
            nb_line found[8];
            std::vector<float> power(bins);
            for (size_t i = 0; i < bins; ++i) power[i] = raw[i];
            nb_find_lines(power.data(), 0, bins - 1, bin_hz, work.data(), found, 8);
            std::vector<float> audio(raw.begin(), raw.begin() + 700);
            nb_excise_real(audio.data(), audio.size(), 12000.0f, raw[2], raw[3], nullptr, 0);
            break;
        }
    }
    return 0;
}
