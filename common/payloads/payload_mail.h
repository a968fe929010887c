// The mail payload (kind MAIL) and the mail bundle (kind MAIL_BUNDLE): sizing, encoding and
// decoding of structured mails, attachment type names. Called by the mail commands, the send
// path, receive delivery and the mail gateway on any thread; pure functions over caller
// buffers. A decoded record points into the bytes it came from, which must outlive it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MAIL_MAX_TO = 16;
constexpr int MAIL_MAX_CC = 16;
constexpr int MAIL_MAX_EXT_TO = 8;
constexpr int MAIL_MAX_ATTACHMENTS = 16;
constexpr uint32_t MAIL_MAX_BODY = 0xFFFFF;
constexpr int MAIL_BUNDLE_MAX = 8;

// Presence bits of the flags byte.
enum payload_mail_flag : uint8_t {
    MAIL_F_SUBJECT = 0x01,
    MAIL_F_REPLY_TO = 0x02,
    MAIL_F_FROM_DISPLAY = 0x04,
    MAIL_F_ATTACHMENTS = 0x08,
    MAIL_F_EXT_TO = 0x10,
    MAIL_F_TAG = 0x20,
    MAIL_F_AUTHOR = 0x40,
};

// Results: 0 or a length; the codes below on failure.
enum payload_mail_result {
    MAIL_E_ARG = -1,        // missing argument or a field out of its range
    MAIL_E_ROOM = -2,       // output too small, or a size beyond 2^31 - 1
    MAIL_E_MALFORMED = -3,  // truncated or malformed input
    MAIL_E_VERSION = -4,    // unknown version or bundle format
    MAIL_E_EMPTY = -5,      // a field whose flag is set is empty
};

struct payload_mail_attachment {
    const char *name;
    size_t name_len;     // 1 to 255
    uint32_t mime_code;  // only the low byte travels
    const uint8_t *data;
    uint32_t data_len;
};

// Texts are bytes with a length and no terminator.
struct payload_mail_record {
    uint8_t version;  // 1-15 encoded, only 2 decoded
    uint8_t flags;
    uint8_t to_count, cc_count;
    uint32_t date_s;
    uint8_t to[MAIL_MAX_TO][6];
    uint8_t cc[MAIL_MAX_CC][6];
    uint8_t ext_count;
    const char *ext_to[MAIL_MAX_EXT_TO];
    size_t ext_to_len[MAIL_MAX_EXT_TO];
    uint16_t in_reply_to_crc16;
    const char *from_display;
    size_t from_display_len;
    const char *subject;
    size_t subject_len;
    const char *author;
    size_t author_len;
    const char *position;
    size_t position_len;
    const uint8_t *body;
    uint32_t body_len;
    uint8_t attachment_count;
    payload_mail_attachment attachments[MAIL_MAX_ATTACHMENTS];
    uint16_t tag;
};

// The exact length payload_mail_encode will write, or the validation error, or -2.
int payload_mail_encoded_size(const payload_mail_record *m);
// The length written, or -1 without output, the validation error, or -2 when out runs short.
int payload_mail_encode(const payload_mail_record *m, uint8_t *out, size_t cap);
// Clears and fills m from the bytes; 0, -1, -3 or -4. A mail that carries a tag ends with it.
int payload_mail_decode(const uint8_t *in, size_t len, payload_mail_record *m);
// The length of the prefix the mail tag covers (len - 2) when the tag flag is set and len > 3.
int payload_mail_tag_prefix_len(const uint8_t *in, size_t len);
// The MIME name of an attachment type code; a static text.
const char *payload_mail_mime_name(uint32_t code);

// Bundle size, or -1 for a count outside 1-8, missing lengths or a length outside 1-65535.
int payload_mail_bundle_size(const size_t *lens, int count);
// The bundle length written, -1 as sizing or for a missing mail or output, -2 for too little room.
int payload_mail_bundle_encode(const uint8_t *const *mails, const size_t *lens, int count, uint8_t *out,
                               size_t cap);
// The number of mails, pointing into the bundle; -1 missing argument or a count of 0 or above
// cap, -3 malformed, -4 an unknown format.
int payload_mail_bundle_decode(const uint8_t *in, size_t len, const uint8_t **mails, size_t *lens, int cap);
