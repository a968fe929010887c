// CRC-16/CCITT-FALSE (polynomial 0x1021, MSB first, preset 0xFFFF, no final XOR): the 16-bit
// integrity value of the on-air protocol. Any thread; the table is built once on first use.
// Shared by the daemon and the client.
#pragma once
#include <cstddef>
#include <cstdint>

// Builds the table if needed and returns the start value 0xFFFF.
uint16_t crc16_init();
// The state after the bytes; a null pointer or zero length returns the state unchanged.
// Needs the table: an incremental run always begins with crc16_init.
uint16_t crc16_update(uint16_t state, const void *data, size_t len);
// The final value of a state (there is no final XOR).
uint16_t crc16_final(uint16_t state);
// CRC of the bytes; 0 (not 0xFFFF) for a null pointer or zero length.
uint16_t crc16(const void *data, size_t len);
// True when the CRC equals expected; for a null pointer or zero length, only when expected is 0.
bool crc16_check(const void *data, size_t len, uint16_t expected);
