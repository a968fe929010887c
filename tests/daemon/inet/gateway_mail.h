// Mail as the fake mail server keeps it, for the gateway tests on the air.
#pragma once

#include <string>

#include "common/base64.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"

// A mail to the station (with a subject when one is given): the encoded payload in Base64.
inline std::string mail_to_b64(const std::string &to, const std::string &subject, const std::string &body) {
    payload_mail_record m{};
    m.version = 2;
    callsign_compress(to.c_str(), m.to[m.to_count++]);
    if (!subject.empty()) {
        m.flags |= MAIL_F_SUBJECT;
        m.subject = subject.c_str();
        m.subject_len = subject.size();
    }
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = uint32_t(body.size());
    uint8_t out[1024];
    const int n = payload_mail_encode(&m, out, sizeof out);
    char b64[2048];
    base64_encode(out, size_t(n > 0 ? n : 0), b64, sizeof b64);
    return b64;
}

// A mail to N0AAA.
inline std::string mail_for_a_b64(const std::string &subject, const std::string &body) {
    return mail_to_b64("N0AAA", subject, body);
}

// The fake mail server's state with two mails waiting for N0AAA, ids 21 ("first") and 22 ("second").
inline std::string two_mails_for_a_state(const std::string &first, const std::string &second) {
    return R"({"mail": [{"id": 21, "sender": "DL1XYZ", "subject": "first", "box": "N0AAA", )"
           R"("blob_b64": ")" +
           mail_for_a_b64("first", first) +
           R"("}, )"
           R"({"id": 22, "sender": "DL1XYZ", "subject": "second", "box": "N0AAA", )"
           R"("blob_b64": ")" +
           mail_for_a_b64("second", second) + R"("}]})";
}

inline std::string b64_of(const std::string &text) {
    char b64[2048];
    base64_encode(text.data(), text.size(), b64, sizeof b64);
    return b64;
}
