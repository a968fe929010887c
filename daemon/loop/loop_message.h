// The loop message: the 32-byte unit of the event loop's main and decoder queues, copied by value,
// and the one table of message types for the whole daemon. Any thread builds and posts messages;
// a posted payload belongs to the handler of its type, which frees it (the poster frees it when the
// post fails). Payloads are allocated with malloc/calloc and released with loop_message_free_payload.
#pragma once
#include <cstdint>

enum loop_msg_type : uint32_t {
    LOOP_MSG_SHUTDOWN = 0,
    LOOP_MSG_TIMER_TICK = 1,
    LOOP_MSG_UDP_COMMAND = 2,
    LOOP_MSG_AUDIO_READY = 4,
    LOOP_MSG_DECODE_JOB = 5,
    LOOP_MSG_FRAME_DECODED = 6,
    LOOP_MSG_FRAME_UNDECODED = 7,
    LOOP_MSG_DETECT_NO_DECODE = 8,
    LOOP_MSG_STATION_HEARD = 9,
    LOOP_MSG_BURST_DONE = 11,
    LOOP_MSG_TX_REFUSED = 12,
    LOOP_MSG_TX_CANCEL = 13,
    LOOP_MSG_TX_ABORT = 14,
    LOOP_MSG_CLIENT_SEND = 15,
    LOOP_MSG_OPERATOR_ID = 16,
    LOOP_MSG_TX_INHIBIT = 18,
    LOOP_MSG_RELAY_POLICY = 19,
    LOOP_MSG_BEACON_NOW = 20,
    LOOP_MSG_TUNE_START = 21,
    LOOP_MSG_TUNE_STOP = 22,
    LOOP_MSG_SELFTEST_START = 23,
    LOOP_MSG_SELFTEST_STOP = 24,
    LOOP_MSG_SELFTEST_READINGS = 25,
    LOOP_MSG_RELAY_REQUEST = 26,
    LOOP_MSG_EMERGENCY_ARM = 27,
    LOOP_MSG_EMERGENCY_DEARM = 28,
    LOOP_MSG_EMERGENCY_ACK = 29,
    LOOP_MSG_EMERGENCY_ALL_CLEAR = 30,
    LOOP_MSG_NET_CLOSE = 31,
    LOOP_MSG_NET_OP = 32,
    LOOP_MSG_APRS_ONESHOT = 33,
    LOOP_MSG_BEACON_ONESHOT = 34,
    LOOP_MSG_MAIL_ANNOUNCE = 35,
    LOOP_MSG_INET_REQUEST = 36,
    LOOP_MSG_NET_HEARD = 37,
    LOOP_MSG_TYPE_COUNT = 38
};

struct loop_message {
    uint32_t type;     // loop_msg_type
    void *payload;     // heap record or null; see the ownership rule above
    uint64_t arg;      // payload size in bytes, or a value when there is no payload
    uint64_t time_ms;  // monotonic time of posting, 0 when unset
};
static_assert(sizeof(loop_message) == 32, "a loop message is 32 bytes");

// Name of a type ("LOOP_MSG_TIMER_TICK"); "?" for a number without a type.
const char *loop_msg_type_name(uint32_t type);

// Frees a message's payload and whatever the payload owns for its type (a decoded frame's bytes,
// a decode job's samples and logical frame), then clears msg->payload. Null msg is ignored.
void loop_message_free_payload(loop_message *msg);
