// The message envelope every on-air message body travels in: a header byte, an optional
// send-tick byte, and the cleartext or exactly one zstd frame of it (with the shared text
// dictionary for the kinds that use it). The MAC executor and the internet proxy wrap; the
// receive sessions unwrap. Reentrant, any thread. Wrapping returns a heap buffer the caller
// frees with free(); an unwrapped body points into the caller's bytes or into `owned`, which
// the caller frees (ota_rx_payload_release does both jobs).
#pragma once
#include <cstddef>
#include <cstdint>

// The header byte unpacked: bit 0 compressed, bit 2 text, bit 3 tick present, bits 5-6
// dictionary id, bit 7 extension (never sent; dropped on receipt). Bits 1 and 4 are always 0.
struct message_meta {
    uint8_t compressed;
    uint8_t text;
    uint8_t has_tick;
    uint8_t dict_id;
    uint8_t ext;
};

// The caller's tick option for wrapping; a missing record means no tick.
struct ota_tx_opts {
    uint8_t has_tick;
    uint8_t tick;
};

struct ota_rx_payload {
    uint32_t kind;
    const uint8_t *body;
    size_t body_len;
    uint8_t *owned;  // decompressed cleartext, or null; the caller frees it
    message_meta meta;
    uint8_t has_tick;
    uint8_t tick;
    const uint8_t *raw;
    size_t raw_len;
};

// Largest cleartext a received envelope may expand to: 1 MiB + 1 bytes.
inline constexpr size_t OTA_RX_MAX_CLEARTEXT = 1048577;

// Read by nobody: records that envelope encryption is switched off in this build.
extern const char *const zevra_build_marker_transport_crypto;

uint8_t message_meta_pack(const message_meta *meta);
void message_meta_unpack(uint8_t byte, message_meta *meta);

// Writes header, tick (only when meta->has_tick) and body; the total length, or -1 when out
// is missing, cap is too small, or body is missing with body_len > 0. No meta: header 0.
int64_t message_envelope_encode(const message_meta *meta, uint8_t tick, const uint8_t *body, size_t body_len,
                                uint8_t *out, size_t cap);
// Unpacks the header, takes the tick when bit 3 is set (else *tick = 0), points body behind
// the header. -1 for a missing pointer, raw_len 0, or bit 3 set with raw_len 1.
int message_envelope_decode(const uint8_t *raw, size_t raw_len, message_meta *meta, uint8_t *tick,
                            const uint8_t **body, size_t *body_len);

// Wraps one message for the air. 0 and a new heap envelope (*out, *out_len), or -1 (logged)
// with both cleared; kind 0 is refused.
int ota_envelope_wrap_for_tx(uint32_t kind, const uint8_t *body, size_t body_len, const ota_tx_opts *opts,
                             uint8_t **out, size_t *out_len);
// The same with the dictionary pass switched off (try_dict false); for measurements.
int ota_envelope_wrap_with(uint32_t kind, const uint8_t *body, size_t body_len, const ota_tx_opts *opts,
                           bool try_dict, uint8_t **out, size_t *out_len);

// Reads one received envelope; 0 when a body of a kind other than RESERVED came out, else -1
// (logged) with nothing left allocated. Never allocates more than OTA_RX_MAX_CLEARTEXT, and
// refuses a compressed body that is not exactly one zstd frame.
int ota_envelope_unwrap_rx(const uint8_t *raw, size_t raw_len, ota_rx_payload *result);
// Frees `owned` and clears the record; nothing for null.
void ota_rx_payload_release(ota_rx_payload *result);

// What a sealed send asks for; only the mode is read (to name it in the refusal).
struct ota_seal_opts {
    uint32_t mode;
};

// Sealed variants: encryption is not available in this build, so both always fail (logged).
int ota_envelope_seal(uint32_t kind, const uint8_t *body, size_t body_len, const ota_seal_opts *seal_opts,
                      const void *unused1, const void *unused2, uint8_t **out, size_t *out_len);
int ota_envelope_open(const uint8_t *raw, size_t raw_len, const void *unused, const char *from,
                      ota_rx_payload *result);
