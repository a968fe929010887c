// Relay and mail announce frames (family 1): relay request, offer, select, relay-for, result
// and handoff, which move a message through a third station, and the mail taken, query,
// available and get frames of the mail gateways. Pure functions on caller buffers, any thread
// (the relay engine and mail roles pack, the event loop unpacks). Packers clear the frame and
// fail only on null arguments; unpackers log a type mismatch and fill nothing on failure.
#pragma once
#include <cstdint>

enum : uint8_t {
    RELAY_TYPE_REQUEST = 0x10,
    RELAY_TYPE_OFFER = 0x11,
    RELAY_TYPE_SELECT = 0x12,
    RELAY_TYPE_FOR = 0x13,
    RELAY_TYPE_RESULT = 0x14,
    MAIL_TYPE_TAKEN = 0x18,
    MAIL_TYPE_QUERY = 0x19,
    MAIL_TYPE_AVAIL = 0x1A,
    MAIL_TYPE_GET = 0x1B,
    RELAY_TYPE_HANDOFF = 0x1C,
};

struct relay_request {
    uint8_t type;
    uint8_t dest[6];  // the destination the message could not reach
    uint16_t msg_crc;
    uint8_t want_fwd;  // flags: one bit each on the air
    uint8_t for_held;
    uint8_t clear_mail;
    uint8_t mail_ok;
};

struct relay_offer {
    uint8_t type;
    uint16_t msg_crc;
    int8_t snr_to_dest_db;
    uint8_t offer;
    uint8_t need_body;  // 1: the offering station lacks the body; length and fingerprint 0
    uint16_t body_len;
    uint32_t body_fp;
};

struct relay_select {
    uint8_t type;
    uint8_t relay[6];
    uint16_t msg_crc;
};

struct relay_for {
    uint8_t type;
    uint8_t dest[6];  // carry destination
    uint16_t msg_crc;
    uint8_t probe;
};

struct relay_result {
    uint8_t type;
    uint16_t msg_crc;
    uint8_t result;  // 0 delivered, else failed
};

struct relay_handoff {
    uint8_t type;
    uint8_t to[6];
    uint16_t msg_crc;
};

struct mail_taken {
    uint8_t type;
    uint8_t courier[6];
    uint16_t mail_crc;
    uint8_t status;  // 0..3
};

struct mail_qry {
    uint8_t type;
    uint32_t since_zevra_s;  // program-epoch seconds
    uint8_t detail;
};

// Each returns 0, or -1 on a null argument or (unpackers) a type mismatch.
int pack_relay_request(const relay_request *rec, uint8_t *frame);
int unpack_relay_request(const uint8_t *frame, relay_request *rec);
int pack_relay_offer(const relay_offer *rec, uint8_t *frame);
int unpack_relay_offer(const uint8_t *frame, relay_offer *rec);
int pack_relay_select(const relay_select *rec, uint8_t *frame);
int unpack_relay_select(const uint8_t *frame, relay_select *rec);
int pack_relay_for(const relay_for *rec, uint8_t *frame);
int unpack_relay_for(const uint8_t *frame, relay_for *rec);
int pack_relay_result(const relay_result *rec, uint8_t *frame);
int unpack_relay_result(const uint8_t *frame, relay_result *rec);
int pack_relay_handoff(const relay_handoff *rec, uint8_t *frame);
int unpack_relay_handoff(const uint8_t *frame, relay_handoff *rec);
int pack_mail_taken(const mail_taken *rec, uint8_t *frame);
int unpack_mail_taken(const uint8_t *frame, mail_taken *rec);
int pack_mail_qry(const mail_qry *rec, uint8_t *frame);
int unpack_mail_qry(const uint8_t *frame, mail_qry *rec);
// Mail available and mail get travel as their own 11 bytes: the record is the frame.
int pack_mail_avail(const uint8_t *rec, uint8_t *frame);
int unpack_mail_avail(const uint8_t *frame, uint8_t *rec);
int pack_mail_get(const uint8_t *rec, uint8_t *frame);
int unpack_mail_get(const uint8_t *frame, uint8_t *rec);
