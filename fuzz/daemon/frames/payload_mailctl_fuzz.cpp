// Mail control and mail list decoders on arbitrary bytes: the generic decoder, each per-type
// decoder and the topic and list readers, with re-encoding of what decodes.
#include <cstddef>
#include <cstdint>

#include "common/payloads/payload_mailctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t v;
    uint8_t unread, byte, pc[6], key[65], status, sender[6], to[6];
    uint16_t units, crc;
    uint32_t key_id;
    payload_mailctl_decode(data, size, &v, &unread, &units, &byte, pc, &crc);
    payload_mailctl_decode(data, size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    payload_mailctl_decode_register(data, size, key);
    payload_mailctl_decode_registered(data, size, &status, &key_id, key);
    payload_mailctl_decode_delivered(data, size, sender, &crc, to);
    mailctl_topic topics[MAILCTL_TOPICS_MAX];
    int count = 0;
    uint8_t out[1024];
    if (payload_mailctl_decode_topics_r(data, size, topics, MAILCTL_TOPICS_MAX, &count) == 0 &&
        payload_mailctl_encode_topics_r(topics, count, out, sizeof out) < 0)
        __builtin_trap();
    mail_list list;
    if (payload_mail_list_decode(data, size, &list) == 0) {
        int n = payload_mail_list_encode(&list, out, sizeof out);
        if (n < 0 || (size_t)n > size) __builtin_trap();
    }
    return 0;
}
