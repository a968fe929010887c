// Byte helpers for tests: lower-case hex text of a buffer, and seeded random bytes for messages
// that must come back byte for byte. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string test_hex(const uint8_t *bytes, size_t n);
// n bytes from a Mersenne twister seeded with seed (the same seed gives the same bytes).
std::vector<uint8_t> test_random_bytes(size_t n, uint32_t seed);
// n bits, one per byte (0 or 1), from the same generator.
std::vector<uint8_t> test_random_bits(size_t n, uint32_t seed);
