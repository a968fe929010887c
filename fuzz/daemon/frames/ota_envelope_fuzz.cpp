// Envelope unwrapping on arbitrary received bytes. Byte 0 picks how the envelope is made: the
// bytes as they are, or a header byte followed by a real zstd frame of the rest (with or without
// the shared dictionary) with one byte of it changed, so that the decompressor's paths are
// reached too. Whatever comes out must lie inside the received bytes or the owned buffer, and
// a compressed envelope must never expand past the receive limit.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/frames/ota_dicts.h"
#include "daemon/frames/ota_envelope.h"

namespace {

std::vector<uint8_t> make_envelope(const uint8_t *data, size_t size) {
    if (size < 4 || (data[0] & 3) == 0) return std::vector<uint8_t>(data + (size ? 1 : 0), data + size);
    const uint8_t mode = data[0], header = data[1], flip_at = data[2], flip = data[3];
    const uint8_t *content = data + 4;
    const size_t n = size - 4;
    std::vector<uint8_t> env(2 + ZSTD_compressBound(n));
    env[0] = header;
    env[1] = flip;  // the tick byte when the header says so
    const size_t head = (header & 0x08) ? 2 : 1;
    size_t z;
    if (mode & 4) {
        ZSTD_CCtx *c = ZSTD_createCCtx();
        z = ZSTD_compress_usingDict(c, env.data() + head, env.size() - head, content, n, ota_dict_text1,
                                    ota_dict_text1_len, 1);
        ZSTD_freeCCtx(c);
    } else {
        z = ZSTD_compress(env.data() + head, env.size() - head, content, n, 1);
    }
    if (ZSTD_isError(z)) return {};
    env.resize(head + z);
    if (mode & 8) env[head + flip_at % z] ^= flip;
    if (mode & 16) env.push_back(flip);  // trailing byte after the frame
    return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> made = make_envelope(data, size);
    // Exactly the envelope, in a buffer of its own size, so reads past the end are caught.
    const size_t n = made.size();
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(raw, made.data(), n);
    ota_rx_payload r;
    if (ota_envelope_unwrap_rx(raw, n, &r) == 0) {
        if (r.kind == 0) std::abort();
        if (r.owned) {
            if (r.body_len >= OTA_RX_MAX_CLEARTEXT || r.body < r.owned) std::abort();
        } else if (r.body < raw || r.body + r.body_len > raw + n) {
            std::abort();
        }
        // Touch every body byte so the sanitizer sees any read outside the buffers.
        unsigned sum = 0;
        for (size_t i = 0; i < r.body_len; i++) sum += r.body[i];
        if (sum > 255u * OTA_RX_MAX_CLEARTEXT) std::abort();
    } else if (r.owned) {
        std::abort();  // a refusal leaves nothing allocated
    }
    ota_rx_payload_release(&r);
    std::free(raw);
    return 0;
}
