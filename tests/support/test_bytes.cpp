/*
 * Turns bytes into hex text and makes repeatable test data; the bits are the bytes of the same
 * seed with all but the lowest bit cleared.
 */
#include "tests/support/test_bytes.h"

#include <random>

std::string test_hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        // High half first: 0x2f gives "2", then "f".
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::vector<uint8_t> test_random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

std::vector<uint8_t> test_random_bits(size_t n, uint32_t seed) {
    std::vector<uint8_t> bits = test_random_bytes(n, seed);
    for (uint8_t &b : bits) b &= 1;
    return bits;
}
