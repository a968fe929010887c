// Decoded distress frames into whole bursts: second decodes of one frame are dropped, up to six
// bursts are kept in progress, and a completed burst is handed back parsed. Also the message
// CRC-16 that, with the seven-bit seq, names an incident everywhere. The assembler lives in the
// distress channel's loop record: event-loop thread only; the CRC functions are pure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/emergency_frame.h"

constexpr int EMERG_ASM_SLOTS = 6;
constexpr int EMERG_ASM_MEMORY = 16;
constexpr uint64_t EMERG_SECOND_DECODE_MS = 3968;

struct emergency_message {
    emergency_alert alert;
    uint8_t has_alert;
    uint8_t seq;
    uint8_t frame_count;
    uint8_t call_kind;  // 1 real, 2 drill, 3 the headers disagree
    uint8_t text_layout_ok;
    char text1[183];
    char text2[256];
    uint8_t is_ack;
    uint8_t ack_seq;
    uint16_t ack_crc16;
};

struct emergency_asm_slot {
    bool active, completed;
    uint8_t seq, count, call_kind;
    uint16_t received;
    uint8_t frames[EMERG_BURST_BYTES];
    uint64_t first_ms, last_ms;
};

struct emergency_asm_memory {
    bool valid;
    uint64_t time_ms;
    uint8_t frame[EMERG_FRAME_BYTES];
};

struct emergency_assembler {
    emergency_asm_slot slots[EMERG_ASM_SLOTS];
    uint64_t lifetime_ms;  // 0: incomplete bursts never expire
    emergency_asm_memory memory[EMERG_ASM_MEMORY];
    int memory_next;
};

void emergency_assembler_init(emergency_assembler *a, uint64_t lifetime_ms);
// True when the same bytes were taken within 3968 ms either side (*first_ms gets that time);
// otherwise the frame is remembered (the oldest of 16 goes) and the answer is false.
bool emergency_assembler_second_decode(emergency_assembler *a, const uint8_t *frame, uint64_t time_ms,
                                       uint64_t *first_ms);
bool emergency_frame_same_decode(const uint8_t *frame_a, uint64_t time_a, const uint8_t *frame_b, uint64_t time_b);
// -1 refused or the burst did not parse, 0 taken, 1 completed now (*out filled), 2 a frame of a
// burst already completed (nothing copied). A frame whose header matches a completed burst but
// whose bytes differ from the frame kept at its index (beyond frame 0's incident age, which the
// sender re-stamps) belongs to another burst.
int emergency_assembler_feed(emergency_assembler *a, const uint8_t *frame, uint64_t time_ms,
                             emergency_message *out);
void emergency_assembler_tick(emergency_assembler *a, uint64_t now_ms);

// The CRC-16 of the message as if it had that call kind (the incident age does not count); 0 for null.
uint16_t emergency_message_crc16_as(const emergency_message *m, uint8_t call_kind);
uint16_t emergency_message_crc16(const emergency_message *m);
// The message's hashed form: the packed alert (age as given), text1, a zero byte, text2 and the
// kind byte ("D" drill, "U" unset or conflict). Returns the length written (at most cap).
size_t emergency_message_body(const emergency_message *m, uint8_t call_kind, bool zero_age, uint8_t *out,
                              size_t cap);
