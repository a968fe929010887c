// CRC-16/CCITT-FALSE, table-driven, byte at a time.
#include "common/payloads/crc16.h"

#include <array>

namespace {

// Entry i: the register after shifting byte i through eight steps of division by 0x1021.
// Built at compile time, so every entry point (crc16_update included) finds it ready.
constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t r = (uint16_t)(i << 8);
        for (int b = 0; b < 8; ++b) r = (uint16_t)((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        t[(size_t)i] = r;
    }
    return t;
}

constexpr std::array<uint16_t, 256> crc16_table = make_table();

}  // namespace

uint16_t crc16_init() { return 0xFFFF; }

uint16_t crc16_update(uint16_t state, const void *data, size_t len) {
    if (!data || len == 0) return state;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint16_t crc = state;
    for (size_t i = 0; i < len; ++i) crc = (uint16_t)((crc << 8) ^ crc16_table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_final(uint16_t state) { return state; }

uint16_t crc16(const void *data, size_t len) {
    if (!data || len == 0) return 0;
    return crc16_final(crc16_update(crc16_init(), data, len));
}

bool crc16_check(const void *data, size_t len, uint16_t expected) { return crc16(data, len) == expected; }
