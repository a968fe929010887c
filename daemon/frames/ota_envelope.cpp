/*
 * Turns a message body into on-air bytes and back. Wrapping puts the kind byte in front of
 * anything but a chat line, compresses without and then with the shared dictionary, and records
 * the choice in the header bits. Unwrapping goes the other way: header, decompression if flagged,
 * then the kind from the text bit or the first cleartext byte. The two sides share nothing but the
 * header byte and the dictionary, so a change to one must be matched in the other. The sealed pair
 * only checks its arguments, logs and fails.
 */
#include "daemon/frames/ota_envelope.h"

#include <zstd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/compress.h"
#include "common/log.h"
#include "daemon/frames/ota_dicts.h"
#include "daemon/frames/payload_kind.h"

const char *const zevra_build_marker_transport_crypto = "zevra-build:transport_crypto=0";

namespace {

constexpr int k_level = 22;
constexpr int k_debug = LOG_DEBUG, k_info = LOG_INFO, k_warn = LOG_WARN;

// The attribute makes the compiler check callers' arguments against the format; 2 and 3 are the
// positions of fmt and of the first variable argument.
__attribute__((format(printf, 2, 3))) void ota_log(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vwrite(level, LOG_CAT_GENERAL, fmt, ap);
    va_end(ap);
}

constexpr const char *k_reserved = "ota_envelope: PAYLOAD_KIND_RESERVED (0) cannot be transmitted";
constexpr const char *k_ext = "ota_envelope: rx ext bit set (continuation byte not implemented); dropping";
constexpr const char *k_unavailable = "encryption is not available in this build";

// Exactly one zstd frame and nothing else: the frame magic, and the frame's own end at the
// end of the body (concatenated or skippable frames are refused).
bool one_zstd_frame(const uint8_t *body, size_t len) {
    if (len < 4) return false;
    uint32_t magic =
        uint32_t(body[0]) | uint32_t(body[1]) << 8 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 24;
    if (magic != ZSTD_MAGICNUMBER) return false;
    // The size found covers the first frame only, so bytes behind it make n smaller than len. This
    // call also accepts skippable frames, which is why the magic is compared first.
    size_t n = ZSTD_findFrameCompressedSize(body, len);
    return !ZSTD_isError(n) && n == len;
}

// Runs before the argument checks, so a caller that frees *out after a failure frees null.
void clear_out(uint8_t **out, size_t *out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
}

}  // namespace

// Each field is masked to its width, so an oversized value cannot spill into a neighbouring bit.
// Compressed text with a tick and dictionary 1 gives 0x01 + 0x04 + 0x08 + 0x20 = 0x2D.
uint8_t message_meta_pack(const message_meta *m) {
    if (!m) return 0;
    return uint8_t((m->compressed & 1) | (m->text & 1) << 2 | (m->has_tick & 1) << 3 | (m->dict_id & 3) << 5 |
                   (m->ext & 1) << 7);
}

// Bits 1 and 4 are ignored, so a header with them set reads like one without.
void message_meta_unpack(uint8_t b, message_meta *m) {
    if (!m) return;
    m->compressed = b & 1;
    m->text = (b >> 2) & 1;
    m->has_tick = (b >> 3) & 1;
    m->dict_id = (b >> 5) & 3;
    m->ext = (b >> 7) & 1;
}

int64_t message_envelope_encode(const message_meta *meta, uint8_t tick, const uint8_t *body, size_t body_len,
                                uint8_t *out, size_t cap) {
    if (!out || (!body && body_len > 0)) return -1;
    // Uses the same mask as message_meta_pack, so the tick byte is present exactly when bit 3 is
    // set.
    size_t head = (meta && (meta->has_tick & 1)) ? 2 : 1;
    // Comparing cap with head first keeps the subtraction from wrapping, and no sum with body_len
    // is needed that could overflow.
    if (cap < head || cap - head < body_len) return -1;
    out[0] = message_meta_pack(meta);
    if (head == 2) out[1] = tick;
    if (body_len) std::memcpy(out + head, body, body_len);
    return int64_t(head + body_len);
}

int message_envelope_decode(const uint8_t *raw, size_t raw_len, message_meta *meta, uint8_t *tick,
                            const uint8_t **body, size_t *body_len) {
    if (!raw || !meta || !tick || !body || !body_len || raw_len == 0) return -1;
    // Unpacked into a local first, so the caller's outputs stay untouched when the tick byte is
    // missing.
    message_meta m;
    message_meta_unpack(raw[0], &m);
    if (m.has_tick && raw_len < 2) return -1;
    size_t head = m.has_tick ? 2 : 1;
    *meta = m;
    *tick = m.has_tick ? raw[1] : 0;
    *body = raw + head;
    *body_len = raw_len - head;
    return 0;
}

int ota_envelope_wrap_with(uint32_t kind, const uint8_t *body, size_t body_len, const ota_tx_opts *opts,
                           bool try_dict, uint8_t **out, size_t *out_len) {
    clear_out(out, out_len);
    if (!out || !out_len || (!body && body_len > 0)) return -1;
    if (kind == PAYLOAD_KIND_RESERVED) {
        ota_log(k_warn, "%s", k_reserved);
        return -1;
    }
    // Without this check the cast to one byte below would send kind 257 as kind 1.
    if (kind > 0xFF) {
        ota_log(k_warn, "ota_envelope: tx kind %u does not fit the kind byte", kind);
        return -1;
    }
    const bool text = kind == PAYLOAD_KIND_TEXT;

    // Cleartext: a chat line alone, any other kind behind its kind byte.
    const size_t clear_len = text ? body_len : body_len + 1;
    std::vector<uint8_t> clear;
    try {
        // An empty chat line has clear_len 0; one byte is still allocated so that data() gives a
        // usable address.
        clear.resize(clear_len ? clear_len : 1);
    } catch (const std::bad_alloc &) {
        ota_log(k_warn, "ota_envelope: tx cleartext OOM (%zu B)", clear_len);
        return -1;
    }
    if (text) {
        if (body_len) std::memcpy(clear.data(), body, body_len);
    } else if (payload_kind_encode(uint8_t(kind), body, body_len, clear.data(), clear_len) < 0) {
        return -1;
    }

    // Plain zstd when it helps; the cleartext itself otherwise.
    const size_t bound = compression_bound(COMPRESSION_ZSTD, clear_len);
    std::vector<uint8_t> cand;
    try {
        cand.resize(bound ? bound : 1);
    } catch (const std::bad_alloc &) {
        ota_log(k_warn, "ota_envelope: tx compress buf OOM (%zu B)", bound);
        return -1;
    }
    int compressed = 0;
    int64_t cand_len = compression_compress_if_helpful(COMPRESSION_ZSTD, k_level, nullptr, clear.data(),
                                                       clear_len, cand.data(), cand.size(), &compressed);
    if (cand_len < 0) {
        ota_log(k_warn, "ota_envelope: compress_if_helpful failed (%zu B)", clear_len);
        return -1;
    }

    // The shared dictionary, for the kinds that use it, when it beats the candidate.
    uint8_t dict_id = 0;
    const compression_dict *cd =
        (try_dict && ota_dicts_id_for_kind(kind) == 1) ? ota_dicts_cdict(1, k_level) : nullptr;
    if (cd) {
        std::vector<uint8_t> dz;
        try {
            dz.resize(cand.size());
        } catch (const std::bad_alloc &) {
            // Running out of memory here is no failure: the dictionary pass is skipped and the
            // candidate already made is sent.
            dz.clear();
        }
        if (!dz.empty()) {
            int64_t n = compression_compress(COMPRESSION_ZSTD, k_level, cd, clear.data(), clear_len,
                                             dz.data(), dz.size());
            // A tie keeps the candidate: 39 bytes replace 40, but 40 do not. A failed pass also
            // keeps it. The winner may replace an uncompressed candidate, so compressed is set
            // along with dict_id, which the receiver reads only when that bit is set.
            if (n > 0 && n < cand_len) {
                cand.swap(dz);
                cand_len = n;
                compressed = 1;
                dict_id = 1;
            }
        }
    }

    // Starts zeroed so that ext stays 0; the receiver drops an envelope with that bit set.
    message_meta meta{};
    meta.compressed = uint8_t(compressed);
    meta.text = text;
    meta.has_tick = (opts && opts->has_tick) ? 1 : 0;
    meta.dict_id = dict_id;
    const uint8_t tick = meta.has_tick ? opts->tick : 0;

    // Two bytes hold the longest head, header plus tick; without a tick one byte stays unused and
    // *out_len gives the true length. The buffer comes from malloc because the caller releases it
    // with free().
    const size_t env_cap = size_t(cand_len) + 2;
    auto *env = static_cast<uint8_t *>(std::malloc(env_cap));
    if (!env) {
        ota_log(k_warn, "ota_envelope: tx envelope buf OOM (%zu B)", env_cap);
        return -1;
    }
    int64_t env_len = message_envelope_encode(&meta, tick, cand.data(), size_t(cand_len), env, env_cap);
    if (env_len < 0) {
        std::free(env);
        ota_log(k_warn, "ota_envelope: envelope_encode failed");
        return -1;
    }
    if (compressed)
        ota_log(k_info, "ota_envelope: tx kind=%s %zu -> %zu B compressed (dict=%u, %.0f%%)",
                payload_kind_name(kind), clear_len, size_t(cand_len), unsigned(dict_id),
                clear_len ? 100.0 * double(cand_len) / double(clear_len) : 0.0);
    else
        ota_log(k_debug, "ota_envelope: tx kind=%s %zu B identity", payload_kind_name(kind), clear_len);
    *out = env;
    *out_len = size_t(env_len);
    return 0;
}

int ota_envelope_wrap_for_tx(uint32_t kind, const uint8_t *body, size_t body_len, const ota_tx_opts *opts,
                             uint8_t **out, size_t *out_len) {
    return ota_envelope_wrap_with(kind, body, body_len, opts, true, out, out_len);
}

int ota_envelope_unwrap_rx(const uint8_t *raw, size_t raw_len, ota_rx_payload *r) {
    if (!r) return -1;
    // Clearing first leaves owned null on the early failures, so releasing the record is still
    // allowed. Those failures keep raw and the header fields read so far, while failures at the
    // kind byte clear the whole record.
    std::memset(r, 0, sizeof *r);
    r->raw = raw;
    r->raw_len = raw_len;

    const uint8_t *body = nullptr;
    size_t body_len = 0;
    if (message_envelope_decode(raw, raw_len, &r->meta, &r->tick, &body, &body_len) != 0) return -1;
    r->has_tick = r->meta.has_tick;
    if (r->meta.ext) {
        ota_log(k_warn, "%s", k_ext);
        return -1;
    }

    const uint8_t *clear = body;
    size_t clear_len = body_len;
    if (r->meta.compressed) {
        const compression_dict *dd = nullptr;
        if (r->meta.dict_id != 0) {
            // Ids 2 and 3 fit the header's two bits but have no dictionary, so they end here, as
            // does id 1 when its form could not be built.
            dd = ota_dicts_ddict(r->meta.dict_id);
            if (!dd) {
                ota_log(k_warn, "ota_envelope: rx unknown compression dict id %u; dropping",
                        unsigned(r->meta.dict_id));
                return -1;
            }
        }
        if (!one_zstd_frame(body, body_len)) {
            ota_log(k_warn, "ota_envelope: rx zstd decompress failed (in=%zu B)", body_len);
            return -1;
        }
        // Takes the full limit whatever size the frame claims. At 1048577 bytes, a body of 1048576
        // still fits behind its kind byte.
        auto *buf = static_cast<uint8_t *>(std::malloc(OTA_RX_MAX_CLEARTEXT));
        if (!buf) {
            ota_log(k_warn, "ota_envelope: rx decompress OOM");
            return -1;
        }
        int64_t n = compression_decompress(COMPRESSION_ZSTD, dd, body, body_len, buf, OTA_RX_MAX_CLEARTEXT);
        if (n < 0) {
            std::free(buf);
            ota_log(k_warn, "ota_envelope: rx zstd decompress failed (in=%zu B)", body_len);
            return -1;
        }
        ota_log(k_info, "ota_envelope: rx decompressed %zu -> %d B", body_len, int(n));
        // Gives back the unused part of the large buffer. realloc may move the block, so clear is
        // set from buf only afterwards; if it fails, the old block is still valid and is kept.
        // Size 1 replaces 0 because realloc to 0 may free the block.
        if (auto *shrunk = static_cast<uint8_t *>(std::realloc(buf, n > 0 ? size_t(n) : 1))) buf = shrunk;
        // From here the record owns the buffer, so later failures free it through
        // ota_rx_payload_release.
        r->owned = buf;
        clear = buf;
        clear_len = size_t(n);
    }

    // Empty cleartext is accepted here as an empty chat line; without the text bit at least the
    // kind byte must be there.
    if (r->meta.text) {
        r->kind = PAYLOAD_KIND_TEXT;
        r->body = clear;
        r->body_len = clear_len;
        return 0;
    }
    uint8_t kind = 0;
    if (payload_kind_decode(clear, clear_len, &kind, &r->body, &r->body_len) != 0) {
        ota_log(k_warn, "ota_envelope: rx payload-kind decode failed (cleartext=%zu B)", clear_len);
        ota_rx_payload_release(r);
        return -1;
    }
    // Only RESERVED is refused: an unassigned value such as 5 is passed to the caller, and a kind
    // byte of 1 comes out as TEXT even without the text bit.
    if (kind == PAYLOAD_KIND_RESERVED) {
        ota_log(k_warn, "ota_envelope: rx payload kind = RESERVED (0); dropping");
        ota_rx_payload_release(r);
        return -1;
    }
    r->kind = kind;
    return 0;
}

// The clearing makes a second release harmless, since freeing null does nothing. Pointers taken
// into owned are dead afterwards; raw is never freed here.
void ota_rx_payload_release(ota_rx_payload *r) {
    if (!r) return;
    std::free(r->owned);
    std::memset(r, 0, sizeof *r);
}

// There is no fallback to ota_envelope_wrap_for_tx: a caller that asks for sealing gets an error
// and no buffer, not an envelope in cleartext.
int ota_envelope_seal(uint32_t kind, const uint8_t *body, size_t body_len, const ota_seal_opts *seal_opts,
                      const void *, const void *, uint8_t **out, size_t *out_len) {
    clear_out(out, out_len);
    if (!out || !out_len || !seal_opts || (!body && body_len > 0)) return -1;
    if (kind == PAYLOAD_KIND_RESERVED) {
        ota_log(k_warn, "%s", k_reserved);
        return -1;
    }
    ota_log(k_warn, "ota_envelope: tx refused: %s (mode %u requested)", k_unavailable,
            unsigned(seal_opts->mode));
    return -1;
}

int ota_envelope_open(const uint8_t *raw, size_t raw_len, const void *, const char *from, ota_rx_payload *r) {
    if (!r || !raw || raw_len == 0) return -1;
    std::memset(r, 0, sizeof *r);
    r->raw = raw;
    r->raw_len = raw_len;
    message_meta_unpack(raw[0], &r->meta);
    // Nothing behind the header is read, so the record claims neither text nor tick, in keeping
    // with its null body and tick 0.
    r->meta.text = 0;
    r->meta.has_tick = 0;
    if (r->meta.ext) {
        ota_log(k_warn, "%s", k_ext);
        return -1;
    }
    const log_kv kv[] = {log_kv_str("from", from ? from : ""), log_kv_str("why", k_unavailable)};
    // The last argument is the number of entries in kv and must change with the array.
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "rx_encrypted_unreadable", kv, 2);
    return -1;
}
