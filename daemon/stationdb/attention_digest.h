// The attention digest: unread mail, the latest texts to this station and unanswered distress
// calls, gathered in one pass under the manager's lock into a fixed-size record with every text
// cut to its field and made safe to print. Called once a second by the attention file writer;
// the record is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

struct station_manager;

struct attention_mail {
    int64_t id;
    int64_t received_ms;
    char sender[16];
    char subject[64];
};

struct attention_text {
    int64_t id;
    int64_t last_heard_ms;
    char sender[16];
    bool to_me;  // addressed to this station rather than to everyone
    char body[100];
};

struct attention_emergency {
    int32_t seq;
    int32_t crc16;
    int64_t first_heard_ms;
    char kind[12];  // "real", "drill" or "unconfirmed"
    char identity[48];
};

struct attention_digest {
    char callsign[16];
    int32_t unread_mail;
    int32_t mail_count;
    attention_mail mail[3];
    int32_t text_count;
    attention_text texts[5];
    int32_t emergency_open;  // open calls that are not drills
    int32_t emergency_count;
    attention_emergency emergencies[4];
};

// Fills the digest; 1, or 0 without a manager or digest. A null callsign reads as empty.
int station_manager_attention_collect(station_manager *sm, const char *own_callsign, attention_digest *out);
// Copies text into a field of the given size: control bytes become spaces and a cut never
// leaves half a UTF-8 character.
void attention_copy_text(char *dst, size_t size, const char *src, size_t src_len);
