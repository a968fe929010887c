// Announce frames (11 bytes, byte 0 = family << 4 | subtype) and their 23-byte air blocks,
// coded with the announce short polar code: encoding, hard decoding, soft decoding with
// phase-rotation recovery, and the code-fit measure the receiver uses to judge a detection.
// Pure functions on caller buffers, any thread (decoder workers, receiver, transmitter, loop).
// The family packers of each frame kind live in their own modules and fill announce frames.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t {
    ANNOUNCE_FRAME_LEN = 11,
    ANNOUNCE_AIR_LEN = 23,
    ANNOUNCE_SOFT_VALUES = 184,  // 92 QPSK pairs, in air order
    ANNOUNCE_SOFT_PAIRS = 92,
};

// Families (high nibble of the type byte).
enum : uint8_t {
    ANNOUNCE_FAMILY_PRESENCE = 0x0,
    ANNOUNCE_FAMILY_RELAY = 0x1,
    ANNOUNCE_FAMILY_BULK = 0x2,
    ANNOUNCE_FAMILY_SHORT_BURST = 0x3,
    ANNOUNCE_FAMILY_APRS = 0x4,
    ANNOUNCE_FAMILY_GEO = 0x5,
    ANNOUNCE_FAMILY_HELLO = 0x6,
    ANNOUNCE_FAMILY_NET = 0x7,
};

// Recovery codes of announce_air_decode_soft: the turn the decoder applied to succeed.
enum : int {
    ANNOUNCE_RECOVERY_DIRECT = 0,
    ANNOUNCE_RECOVERY_TURN_1 = 1,  // whole block turned by one quarter turn
    ANNOUNCE_RECOVERY_TURN_2 = 2,  // half turn
    ANNOUNCE_RECOVERY_TURN_3 = 3,  // three quarter turns
    ANNOUNCE_RECOVERY_JUMP_1 = 5,  // tail from the phase jump turned by one quarter turn
    ANNOUNCE_RECOVERY_JUMP_3 = 7,  // tail turned by three quarter turns
};

// Name of a frame by its type byte ("PRESENCE/ACK", "BULK/SB_OPENER", "ANNOUNCE", ...).
const char *announce_frame_name(uint8_t first_byte);

// A frame of type 0x80 or above is never routed.
inline uint8_t announce_family(uint8_t type) { return (uint8_t)(type >> 4); }
inline uint8_t announce_subtype(uint8_t type) { return (uint8_t)(type & 0x0F); }

// Writes the 23-byte air block of an 11-byte frame; 0, or -1 for a null pointer.
int announce_air_encode(const uint8_t *frame, uint8_t *out);

// Hard-decodes an air block (list decoding, so a few wrong bits are corrected) into frame[11];
// 0, or -1 (logged) for a null pointer, a length other than 23 or a CRC failure.
// On failure frame is not to be used.
int announce_air_decode(const uint8_t *air, size_t length, uint8_t *frame);

// Soft-decodes soft[184] (pairs = I, Q of each QPSK symbol; positive favours bit 0) into
// frame[11], trying list-8 decoding, then whole-block turns 1, 3, 2, then a phase jump.
// True on success; *recovery (when not null) gets an ANNOUNCE_RECOVERY_* code, 0 on failure.
bool announce_air_decode_soft(const float *soft, uint8_t *frame, int *recovery);

// Fit of soft[2*pairs] to the announce code for judging a detection: -infinity for a null
// pointer or fewer than 92 pairs; else the SC fit (sc) or the list-8 fit with the bar.
float announce_code_fit(const float *soft, int pairs, bool sc, float bar);

// QPSK coherence 0..1 of pairs[92*2] (magnitude of the mean normalised 4th power);
// 0 for a null pointer or when every pair is zero.
float announce_quadrant_coherence(const float *pairs);

// Rewrites a frame inside an air block in place: hard-decodes air[23] (on a CRC failure logs
// and returns -1, block unchanged), lets edit change the frame (edit returns 1 when it changed
// it, 0 when the frame is not its kind, -1 to refuse), and encodes it back when changed.
// Returns 0 when changed or not its kind (block unchanged), -1 otherwise.
int announce_air_rewrite(uint8_t *air, int (*edit)(uint8_t *frame, void *ctx), void *ctx);
