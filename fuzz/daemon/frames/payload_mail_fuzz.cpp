// Mail and bundle decoders on arbitrary bytes. A mail that decodes must encode again into no
// more bytes than it came in and decode to the same size, unless a received text is longer
// than the composer allows (the decoder accepts those); byte 0 picks the entry point.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/payloads/payload_mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    if (data[0] & 1) {
        const uint8_t *mails[MAIL_BUNDLE_MAX];
        size_t lens[MAIL_BUNDLE_MAX];
        int count = payload_mail_bundle_decode(p, n, mails, lens, MAIL_BUNDLE_MAX);
        for (int i = 0; i < count; i++) {
            payload_mail_record m;
            payload_mail_decode(mails[i], lens[i], &m);
        }
        return 0;
    }
    payload_mail_tag_prefix_len(p, n);
    payload_mail_record m;
    if (payload_mail_decode(p, n, &m) != 0) return 0;
    int want = payload_mail_encoded_size(&m);
    if (want == MAIL_E_ARG || want == MAIL_E_EMPTY)  // an over-long author, position, name or address
        return 0;
    if (want < 0 || (size_t)want > n) __builtin_trap();
    std::vector<uint8_t> out(want);
    if (payload_mail_encode(&m, out.data(), out.size()) != want) __builtin_trap();
    payload_mail_record again;
    if (payload_mail_decode(out.data(), out.size(), &again) != 0 || payload_mail_encoded_size(&again) != want)
        __builtin_trap();
    return 0;
}
