// Bounded byte cursors the payload codecs read and write with: every read and write checks
// the room left and turns the cursor's `ok` off at the first overrun, after which reads give
// 0 and writes do nothing. Header-only, no state beyond the cursor; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct byte_reader {
    const uint8_t *p;
    size_t len;
    size_t pos = 0;
    bool ok = true;

    size_t left() const { return ok ? len - pos : 0; }
    // The next n bytes, or null (and ok off) when fewer remain.
    const uint8_t *take(size_t n) {
        if (!ok || n > len - pos) {
            ok = false;
            return nullptr;
        }
        const uint8_t *at = p + pos;
        pos += n;
        return at;
    }
    uint8_t u8() {
        const uint8_t *b = take(1);
        return b ? b[0] : 0;
    }
    uint16_t le16() {
        const uint8_t *b = take(2);
        return b ? (uint16_t)(b[0] | b[1] << 8) : 0;
    }
    uint32_t le32() {
        const uint8_t *b = take(4);
        return b ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24 : 0;
    }
    uint16_t be16() {
        const uint8_t *b = take(2);
        return b ? (uint16_t)(b[0] << 8 | b[1]) : 0;
    }
    uint32_t be32() {
        const uint8_t *b = take(4);
        return b ? (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3] : 0;
    }
    // A signed 24-bit two's complement number.
    int32_t be24s() {
        const uint8_t *b = take(3);
        if (!b) return 0;
        int32_t v = b[0] << 16 | b[1] << 8 | b[2];
        return v & 0x800000 ? v - 0x1000000 : v;
    }
};

struct byte_writer {
    uint8_t *p;
    size_t cap;
    size_t pos = 0;
    bool ok = true;

    uint8_t *room(size_t n) {
        if (!ok || n > cap - pos) {
            ok = false;
            return nullptr;
        }
        uint8_t *at = p + pos;
        pos += n;
        return at;
    }
    void bytes(const void *src, size_t n) {
        uint8_t *b = room(n);
        if (b && n) memcpy(b, src, n);
    }
    void zeros(size_t n) {
        uint8_t *b = room(n);
        if (b && n) memset(b, 0, n);
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void le16(uint16_t v) {
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        bytes(b, 2);
    }
    void le32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        bytes(b, 4);
    }
    void be16(uint16_t v) {
        uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 2);
    }
    void be32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        bytes(b, 4);
    }
    void be24(int32_t v) {
        uint32_t u = (uint32_t)v & 0xFFFFFF;
        uint8_t b[3] = {(uint8_t)(u >> 16), (uint8_t)(u >> 8), (uint8_t)u};
        bytes(b, 3);
    }
};
