/*
 * Computes the CRC that ties a body to its sender and addressee, and checks it or hands it out for
 * bulk and short-burst messages. The addressee chosen by msg_integrity_addressee is meant for
 * msg_integrity_crc, whose result the check functions compare with the expected value; the two
 * split functions pass the CRC on without checking it.
 */
#include "daemon/frames/msg_integrity.h"

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"

namespace {

constexpr uint32_t k_shortburst_max = 160;

}  // namespace

uint16_t msg_integrity_crc(const uint8_t *sender, const uint8_t *addressee, const uint8_t *body, size_t len) {
    if (!sender || (!body && len > 0)) return 0;
    uint16_t c = crc16_init();
    c = crc16_update(c, sender, PACKED_CALLSIGN_LEN);
    // A null from msg_integrity_addressee becomes the broadcast address here, so two callsigns
    // precede the body in every CRC.
    c = crc16_update(c, addressee ? addressee : CALLSIGN_BROADCAST_PACKED, PACKED_CALLSIGN_LEN);
    if (len) c = crc16_update(c, body, len);
    return crc16_final(c);
}

const uint8_t *msg_integrity_addressee(bool reserved_destination, const uint8_t *packed_destination) {
    if (!reserved_destination) return packed_destination;
    return (packed_destination && callsign_is_net(packed_destination)) ? packed_destination : nullptr;
}

bool msg_integrity_check(const uint8_t *sender, const uint8_t *addressee, const uint8_t *body, size_t len,
                         uint32_t expected) {
    return msg_integrity_crc(sender, addressee, body, len) == (expected & 0xFFFF);
}

int bulk_integrity_split(const uint8_t *message, size_t size, uint16_t *crc, const uint8_t **body,
                         size_t *body_len) {
    if (crc) *crc = 0;
    if (body) *body = nullptr;
    if (body_len) *body_len = 0;
    if (!message) return -1;
    if (size < 2) return -2;
    // The low byte comes first: bytes 0x34 0x12 give 0x1234.
    if (crc) *crc = uint16_t(message[0] | message[1] << 8);
    // Points into the caller's message, so it lives only as long as that buffer. A size of 2 gives
    // a body of length 0.
    if (body) *body = message + 2;
    if (body_len) *body_len = size - 2;
    return 0;
}

int shortburst_integrity_verify(uint16_t expected_crc, uint32_t announced_len, const uint8_t *body,
                                size_t size, const uint8_t *sender, const uint8_t *addressee) {
    // Refusing missing arguments first keeps the 0 that msg_integrity_crc returns for them out of
    // the comparison.
    if (!sender || (!body && size > 0)) return -1;
    if (announced_len < 1 || announced_len > k_shortburst_max) return -2;
    if (size != announced_len) return -3;
    return msg_integrity_check(sender, addressee, body, size, expected_crc) ? 0 : -4;
}

int shortburst_integrity_split(uint16_t crc, uint32_t announced_len, size_t size, uint16_t *crc_out) {
    if (crc_out) *crc_out = 0;
    if (announced_len < 1 || announced_len > k_shortburst_max) return -2;
    if (size != announced_len) return -3;
    if (crc_out) *crc_out = crc;
    return 0;
}
