// Little- and big-endian integer reads and writes at a byte pointer, for the frame and payload
// codecs. Header-only; the caller owns the bounds.
#pragma once
#include <cstdint>

// Each cast keeps the low byte, so 0x1234 is stored as 34 12.
inline void put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void put_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift: a byte of 0x80 or more moved up 24 places as a plain int
// would reach the sign bit.
inline uint32_t get_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get_le64(const uint8_t *p) {
    uint64_t v = 0;
    // Runs from the highest byte down, so p[0] is shifted in last and ends in the low bits.
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
inline void put_be16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline uint16_t get_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// Bits above 23 are dropped without notice, so the caller limits or masks the value.
inline void put_be24(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
// The result is 0..0xFFFFFF with no sign extension; a signed reader does that itself.
inline uint32_t get_be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline uint32_t get_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
