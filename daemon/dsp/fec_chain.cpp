// FEC chain: padding, LDPC coding and interleaving of bulk payloads (see fec_chain.h).
#include "daemon/dsp/fec_chain.h"

#include <cstring>

#include "common/arena.h"

const uint8_t PI_DIGITS[FEC_PI_DIGITS_LEN] = {
    0x03, 0x14, 0x15, 0x92, 0x65, 0x35, 0x89, 0x79, 0x32, 0x38, 0x46, 0x26, 0x43, 0x38, 0x32, 0x79,
    0x50, 0x28, 0x84, 0x19, 0x71, 0x69, 0x39, 0x93, 0x75, 0x10, 0x58, 0x20, 0x97, 0x49, 0x44, 0x59,
    0x23, 0x07, 0x81, 0x64, 0x06, 0x28, 0x62, 0x08, 0x99, 0x86, 0x28, 0x03, 0x48, 0x25, 0x34, 0x21,
    0x17, 0x06, 0x79, 0x82, 0x14, 0x80, 0x86, 0x51, 0x32, 0x82, 0x30, 0x66, 0x47, 0x09, 0x38, 0x44,
    0x60, 0x95, 0x50, 0x58, 0x22, 0x31, 0x72, 0x53, 0x59, 0x40, 0x81, 0x28, 0x48, 0x11, 0x17, 0x45,
    0x02, 0x84, 0x10, 0x27, 0x01, 0x93, 0x85, 0x21, 0x10, 0x55, 0x59, 0x64, 0x46, 0x22, 0x94, 0x89,
    0x54, 0x93, 0x03, 0x81, 0x96, 0x44, 0x28, 0x81, 0x09, 0x75, 0x66, 0x59, 0x33, 0x44, 0x61, 0x28,
    0x47, 0x56, 0x48, 0x23, 0x37, 0x86, 0x78, 0x31, 0x65, 0x27, 0x12, 0x01, 0x90, 0x91, 0x45, 0x64,
    0x85, 0x66, 0x92, 0x34, 0x60, 0x34, 0x86, 0x10, 0x45, 0x43, 0x26, 0x64, 0x82, 0x13, 0x39, 0x36,
    0x07, 0x26, 0x02, 0x44, 0x08, 0x44, 0x03, 0x51, 0x03, 0x20, 0x71, 0x65, 0x7a, 0x39, 0x28, 0x48,
    0x03, 0x60, 0x89, 0x09, 0x31, 0x96, 0x02, 0x63, 0x01, 0x27, 0x2c, 0x34, 0x8e, 0x75, 0x64, 0x82,
    0x38, 0x28, 0x9c, 0x91, 0x72, 0x3f, 0x54, 0x7e, 0xb6, 0x20, 0x40, 0x98, 0x01, 0xa7, 0x80, 0xd6,
    0x9d, 0x02, 0x79, 0xb9, 0x7e, 0x11, 0x32, 0x92, 0x59, 0x17, 0x46, 0x62, 0xe3,
};

namespace {

enum : uint32_t { ZERO_MARK_BITS = 16 };

uint8_t pattern_bit(size_t i) { return (PI_DIGITS[(i / 8) % FEC_PI_DIGITS_LEN] >> (7 - i % 8)) & 1; }

arena *scratch_arena(const fec_chain *chain) {
    return chain->work_arena != nullptr ? chain->work_arena : chain->owner;
}

// Makes sure the output can take n bytes, taking a fresh buffer from the scratch arena if not.
bool ensure_output(arena *a, byte_array *out, size_t n) {
    if (out->data != nullptr && out->capacity >= n) return true;
    auto *data = (uint8_t *)arena_alloc(a, n);
    if (data == nullptr) return false;
    out->data = data;
    out->capacity = n;
    return true;
}

// Payload length in bytes behind the k data bits: the first zero byte pair followed by the rest of
// the pattern (or by nothing) ends the payload; without one the payload fills ceil(k/8) bytes.
size_t strip_pi_padding(const uint8_t *bits, size_t k, uint8_t *packed) {
    const size_t bytes = (k + 7) / 8;
    pack_bits(bits, packed, k);
    for (size_t j = 0; j + 1 < bytes && 8 * j + ZERO_MARK_BITS <= k; ++j) {
        if (packed[j] != 0 || packed[j + 1] != 0) continue;
        const size_t start = 8 * j + ZERO_MARK_BITS;
        bool match = true;
        for (size_t b = start; b < k && match; ++b) match = bits[b] == pattern_bit(b - start);
        if (match) return j;
    }
    return bytes;
}

bool make_rate(fec_chain *chain, uint32_t rate) {
    if (chain->encoders[rate] && chain->decoders[rate] && chain->interleavers[rate]) return true;
    ldpc_encoder *enc =
        chain->encoders[rate] ? chain->encoders[rate] : ldpc_encoder_create((int)rate, chain->owner);
    ldpc_decoder *dec =
        chain->decoders[rate] ? chain->decoders[rate] : ldpc_decoder_create((int)rate, chain->owner);
    interleaver *il = chain->interleavers[rate]
                          ? chain->interleavers[rate]
                          : interleaver_create(FEC_INTERLEAVER_ROWS, FEC_CODEWORD_BITS / FEC_INTERLEAVER_ROWS,
                                               chain->owner);
    chain->encoders[rate] = enc;
    chain->decoders[rate] = dec;
    chain->interleavers[rate] = il;
    return enc != nullptr && dec != nullptr && il != nullptr;
}

}  // namespace

fec_chain *fec_chain_create(int rate, arena *a) {
    if (a == nullptr || rate < LDPC_RATE_1_2 || rate > LDPC_RATE_5_6) return nullptr;
    auto *chain = (fec_chain *)arena_calloc(a, 1, sizeof(fec_chain));
    if (chain == nullptr) return nullptr;
    chain->owner = a;
    chain->rate = (uint32_t)rate;
    if (!make_rate(chain, chain->rate)) return nullptr;
    chain->encoder = chain->encoders[rate];
    chain->decoder = chain->decoders[rate];
    chain->il = chain->interleavers[rate];
    return chain;
}

void fec_chain_destroy(fec_chain *) {}

bool fec_chain_set_rate(fec_chain *chain, int rate) {
    if (chain == nullptr) return false;
    if (rate == (int)chain->rate) return true;
    if (rate < LDPC_RATE_1_2 || rate > LDPC_RATE_5_6 || !make_rate(chain, (uint32_t)rate)) return false;
    chain->rate = (uint32_t)rate;
    chain->encoder = chain->encoders[rate];
    chain->decoder = chain->decoders[rate];
    chain->il = chain->interleavers[rate];
    return true;
}

void fec_chain_set_work_arena(fec_chain *chain, arena *work) {
    if (chain != nullptr) chain->work_arena = work;
}

bool fec_chain_encode(fec_chain *chain, const byte_array *payload, byte_array *output) {
    if (chain == nullptr || payload == nullptr || output == nullptr) return false;
    if (payload->length > 0 && payload->data == nullptr) return false;
    const size_t k = (size_t)ldpc_get_k((int)chain->rate);
    if (payload->length > (k + 7) / 8) return false;
    arena *a = scratch_arena(chain);
    if (!ensure_output(a, output, FEC_CODEWORD_BYTES)) return false;
    // Scratch is released before returning, so a chain without a work arena does not grow.
    const arena_position mark = arena_mark(a);
    auto *data = (uint8_t *)arena_alloc(a, k);
    auto *cw = (uint8_t *)arena_alloc(a, FEC_CODEWORD_BITS);
    auto *spread = (uint8_t *)arena_alloc(a, FEC_CODEWORD_BITS);
    bool ok = data != nullptr && cw != nullptr && spread != nullptr;
    if (ok) {
        const size_t f = payload->length * 8 < k ? payload->length * 8 : k;
        if (f > 0) unpack_bits(payload->data, data, f);
        for (size_t i = f; i < k; ++i)
            data[i] = i < f + ZERO_MARK_BITS ? 0 : pattern_bit(i - f - ZERO_MARK_BITS);
        ok = ldpc_encode(chain->encoder, data, cw);
    }
    if (ok) {
        interleaver_interleave(chain->il, cw, spread);
        pack_bits(spread, output->data, FEC_CODEWORD_BITS);
        output->length = FEC_CODEWORD_BYTES;
    }
    arena_reset_to(a, mark);
    return ok;
}

bool fec_chain_decode_q(fec_chain *chain, const int8_t *soft, size_t count, byte_array *output,
                        fec_decode_result *result) {
    if (result != nullptr) *result = {.converged = 0, .padding_found = 0, .iterations = -1};
    if (chain == nullptr || soft == nullptr || output == nullptr || count < FEC_CODEWORD_BITS) return false;
    const size_t k = (size_t)ldpc_get_k((int)chain->rate), capacity = (k + 7) / 8;
    arena *a = scratch_arena(chain);
    if (!ensure_output(a, output, capacity)) return false;
    const arena_position mark = arena_mark(a);
    auto *ordered = (int8_t *)arena_alloc(a, FEC_CODEWORD_BITS);
    auto *bits = (uint8_t *)arena_alloc(a, k);
    auto *packed = (uint8_t *)arena_alloc(a, capacity);
    if (ordered == nullptr || bits == nullptr || packed == nullptr) {
        arena_reset_to(a, mark);
        return false;
    }
    interleaver_deinterleave_soft(chain->il, soft, ordered);
    const int iterations = ldpc_decode(chain->decoder, ordered, bits);
    const size_t length = strip_pi_padding(bits, k, packed);
    // Bits past k were packed as 0, so the packed bytes are the payload as it stands.
    std::memcpy(output->data, packed, length);
    output->length = length;
    if (result != nullptr) {
        *result = {.converged = (uint8_t)(iterations >= 0),
                   .padding_found = (uint8_t)(length < capacity),
                   .iterations = iterations};
    }
    arena_reset_to(a, mark);
    return true;
}

bool fec_chain_decode(fec_chain *chain, const int8_t *soft, size_t count, byte_array *output) {
    return fec_chain_decode_q(chain, soft, count, output, nullptr);
}

float fec_chain_get_overhead(const fec_chain *chain) {
    if (chain == nullptr) return 0.0f;
    const float k = (float)ldpc_get_k((int)chain->rate);
    return ((float)FEC_CODEWORD_BITS - k) / k;
}
