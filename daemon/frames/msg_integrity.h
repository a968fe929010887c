// The 16-bit integrity CRC of a message over its sender, its addressee and its body, which
// also names the message in the control frames and the station database; how bulk and
// short-burst carriers hold it. Pure functions, any thread; nothing is logged.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC-16 over sender[6], addressee[6] (the packed broadcast address when null) and the body;
// 0 when the sender is missing or the body is missing with a non-zero length.
uint16_t msg_integrity_crc(const uint8_t *sender, const uint8_t *addressee, const uint8_t *body, size_t len);
// The addressee to pass to the CRC: the destination itself when it is not reserved; when it is,
// the destination only if it is a net address, else null (broadcast and geocast count as
// broadcast).
const uint8_t *msg_integrity_addressee(bool reserved_destination, const uint8_t *packed_destination);
// True when the CRC equals the low 16 bits of expected.
bool msg_integrity_check(const uint8_t *sender, const uint8_t *addressee, const uint8_t *body, size_t len,
                         uint32_t expected);
// A bulk message: CRC (2 bytes little-endian) then the body. 0, -1 for a missing message, -2
// for a size under 2. Every output is optional and cleared first.
int bulk_integrity_split(const uint8_t *message, size_t size, uint16_t *crc, const uint8_t **body,
                         size_t *body_len);
// A short-burst message checked against its opener: 0 good; -1 missing sender, or missing body
// of non-zero size; -2 announced length outside 1..160; -3 size differs from it; -4 CRC mismatch.
int shortburst_integrity_verify(uint16_t expected_crc, uint32_t announced_len, const uint8_t *body,
                                size_t size, const uint8_t *sender, const uint8_t *addressee);
// 0 and the CRC written out; -2 for an announced length outside 1..160, -3 when size differs;
// on failure *crc_out (when given) is 0.
int shortburst_integrity_split(uint16_t crc, uint32_t announced_len, size_t size, uint16_t *crc_out);
