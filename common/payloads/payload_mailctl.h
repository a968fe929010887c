// Mail control messages (kind MAILCTL) between a station and its mail gateway: query,
// availability, get one, key registration and its answer, topics, delivery notices, and the
// waiting-mail list. Used by the mail gateway roles on any thread; pure functions over caller
// buffers. Encoders return the length written or -1; decoders 0 (or the type) or -1.
#pragma once
#include <cstddef>
#include <cstdint>

enum mailctl_type : uint8_t {
    MAILCTL_QRY = 1,
    MAILCTL_AVAIL = 2,
    MAILCTL_GET_ONE = 3,
    MAILCTL_REGISTER = 4,
    MAILCTL_REGISTERED = 5,
    MAILCTL_TOPICS_REQ = 6,
    MAILCTL_TOPICS_R = 7,
    MAILCTL_DELIVERED = 8,
    MAILCTL_MAIL_LIST = 9,
};

// Answers a registration may carry.
enum mailctl_reg_status : uint8_t {
    MAILCTL_REG_OK = 0,
    MAILCTL_REG_REFUSED = 1,
    MAILCTL_REG_ALREADY = 2,
    MAILCTL_REG_UNREACHABLE = 3,
};

constexpr int MAILCTL_TOPIC_NAME_MAX = 32;
constexpr int MAILCTL_TOPICS_MAX = 8;
constexpr int MAIL_LIST_MAX = 5;
constexpr int MAIL_LIST_SUBJ_MAX = 14;

struct mailctl_topic {
    char name[MAILCTL_TOPIC_NAME_MAX + 1];
    uint8_t subscribers;
};

struct mail_list_entry {
    uint16_t crc16;
    uint16_t units;  // size in 256-byte units, rounded up
    uint8_t from[6];
    uint8_t subj_len;
    char subj[MAIL_LIST_SUBJ_MAX + 1];
};

struct mail_list {
    uint8_t count;
    uint8_t unread_total;
    uint8_t page;  // high nibble pages, low nibble this page
    mail_list_entry entries[MAIL_LIST_MAX];
};

int payload_mailctl_encode_qry(uint32_t value, uint8_t byte, uint8_t *out, size_t cap);
int payload_mailctl_encode_avail(uint8_t unread, uint16_t units, uint8_t last, uint8_t *out, size_t cap);
int payload_mailctl_encode_get_one(const uint8_t *sender, uint16_t crc16, uint8_t *out, size_t cap);
// Refuses a key whose first byte is not 4 (uncompressed point).
int payload_mailctl_encode_register(const uint8_t *key65, uint8_t *out, size_t cap);
// The key travels only with status 0 and a key given; otherwise 65 zero bytes.
int payload_mailctl_encode_registered(uint8_t status, uint32_t key_id, const uint8_t *key65, uint8_t *out,
                                      size_t cap);
int payload_mailctl_encode_topics_req(uint8_t *out, size_t cap);
int payload_mailctl_encode_topics_r(const mailctl_topic *topics, int count, uint8_t *out, size_t cap);
int payload_mailctl_encode_delivered(const uint8_t *sender, uint16_t crc16, const uint8_t *addressee,
                                     uint8_t *out, size_t cap);
int payload_mail_list_encode(const mail_list *list, uint8_t *out, size_t cap);

// Reads the type byte and the fields of types 1, 2, 3 and 6 into the outputs given (any may be
// null); returns the type (1-8) or -1. Types 4, 5 and 7 are returned unchecked for their own
// decoders; 8 is checked for length only.
int payload_mailctl_decode(const uint8_t *in, size_t len, uint32_t *qry_value, uint8_t *avail_unread,
                           uint16_t *avail_units, uint8_t *byte_field, uint8_t *callsign, uint16_t *crc16);
// Refuses a key that is not a point on P-256.
int payload_mailctl_decode_register(const uint8_t *in, size_t len, uint8_t *key65);
// Refuses a non-zero key that is not a point on P-256; each output is optional.
int payload_mailctl_decode_registered(const uint8_t *in, size_t len, uint8_t *status, uint32_t *key_id,
                                      uint8_t *key65);
int payload_mailctl_decode_delivered(const uint8_t *in, size_t len, uint8_t *sender, uint16_t *crc16,
                                     uint8_t *addressee);
// Checks every announced topic (a name holding a zero byte is refused) and keeps the first
// cap; *count is the number kept.
int payload_mailctl_decode_topics_r(const uint8_t *in, size_t len, mailctl_topic *topics, int cap,
                                    int *count);
int payload_mail_list_decode(const uint8_t *in, size_t len, mail_list *list);
