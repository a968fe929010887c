// The decoded mail the mail store takes in: header fields, packed To and Cc callsigns, outside
// addresses, optional texts, body and attachments. Texts are bytes with a length (no
// terminator) pointing into the caller's buffers, which outlive the call that stores them.
// Filled by the receive path from the mail payload decoder.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t MAIL_FLAG_SUBJECT = 0x01;
constexpr uint8_t MAIL_FLAG_REPLY = 0x02;
constexpr uint8_t MAIL_FLAG_DISPLAY = 0x04;
constexpr uint8_t MAIL_FLAG_ATTACHMENTS = 0x08;
constexpr uint8_t MAIL_FLAG_OUTSIDE = 0x10;
constexpr uint8_t MAIL_FLAG_AUTHOR = 0x40;

struct mail_store_text {
    const char *data;
    size_t len;
};

struct mail_store_attachment {
    mail_store_text name;
    uint32_t mime_code;
    const uint8_t *data;
    uint32_t data_len;
};

struct mail_store_record {
    uint8_t version;
    uint8_t flags;
    uint8_t to_count;  // 0 to 16
    uint8_t cc_count;  // 0 to 16
    uint32_t date_s;   // seconds since the program's epoch; 0 when undated
    uint8_t to[16][6];
    uint8_t cc[16][6];
    uint8_t ext_count;  // outside (e-mail) addresses, 0 to 8
    mail_store_text ext_to[8];
    uint16_t in_reply_to_crc16;
    mail_store_text from_display;
    mail_store_text subject;
    mail_store_text author;
    mail_store_text position;
    const uint8_t *body;
    uint32_t body_len;
    uint8_t attachment_count;  // 0 to 16
    mail_store_attachment attachments[16];
};
