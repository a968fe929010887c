/*
 * Maps message types to names for display and releases payloads by the type that says how they
 * were built.
 */
#include "daemon/loop/loop_message.h"

#include <cstdlib>

#include "daemon/receiver/decode_job.h"

// Indexed by the type number, so entries must stay in enum order; the nulls hold the places of the
// unused numbers 3, 10 and 17.
static const char *const k_type_names[LOOP_MSG_TYPE_COUNT] = {
    "LOOP_MSG_SHUTDOWN",
    "LOOP_MSG_TIMER_TICK",
    "LOOP_MSG_UDP_COMMAND",
    nullptr,
    "LOOP_MSG_AUDIO_READY",
    "LOOP_MSG_DECODE_JOB",
    "LOOP_MSG_FRAME_DECODED",
    "LOOP_MSG_FRAME_UNDECODED",
    "LOOP_MSG_DETECT_NO_DECODE",
    "LOOP_MSG_STATION_HEARD",
    nullptr,
    "LOOP_MSG_BURST_DONE",
    "LOOP_MSG_TX_REFUSED",
    "LOOP_MSG_TX_CANCEL",
    "LOOP_MSG_TX_ABORT",
    "LOOP_MSG_CLIENT_SEND",
    "LOOP_MSG_OPERATOR_ID",
    nullptr,
    "LOOP_MSG_TX_INHIBIT",
    "LOOP_MSG_RELAY_POLICY",
    "LOOP_MSG_BEACON_NOW",
    "LOOP_MSG_TUNE_START",
    "LOOP_MSG_TUNE_STOP",
    "LOOP_MSG_SELFTEST_START",
    "LOOP_MSG_SELFTEST_STOP",
    "LOOP_MSG_SELFTEST_READINGS",
    "LOOP_MSG_RELAY_REQUEST",
    "LOOP_MSG_EMERGENCY_ARM",
    "LOOP_MSG_EMERGENCY_DEARM",
    "LOOP_MSG_EMERGENCY_ACK",
    "LOOP_MSG_EMERGENCY_ALL_CLEAR",
    "LOOP_MSG_NET_CLOSE",
    "LOOP_MSG_NET_OP",
    "LOOP_MSG_APRS_ONESHOT",
    "LOOP_MSG_BEACON_ONESHOT",
    "LOOP_MSG_MAIL_ANNOUNCE",
    "LOOP_MSG_INET_REQUEST",
    "LOOP_MSG_NET_HEARD",
};

const char *loop_msg_type_name(uint32_t type) {
    if (type >= LOOP_MSG_TYPE_COUNT || !k_type_names[type]) return "?";
    return k_type_names[type];
}

void loop_message_free_payload(loop_message *msg) {
    if (!msg || !msg->payload) return;
    switch (msg->type) {
        case LOOP_MSG_DECODE_JOB:
            decode_job_free(static_cast<decode_job *>(msg->payload));
            break;
        case LOOP_MSG_FRAME_DECODED:
            decoded_frame_free(static_cast<decoded_frame *>(msg->payload));
            break;
        // Any other type must carry one flat malloc or calloc block; a payload that owns further
        // memory needs its own case, or that memory leaks.
        default:
            std::free(msg->payload);
            break;
    }
    // With the pointer cleared, a second call on the same message frees nothing.
    msg->payload = nullptr;
}
