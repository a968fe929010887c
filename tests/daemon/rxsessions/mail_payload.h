// A mail payload ("net report") addressed to the given callsigns, as a station's own mail carries
// it; empty when a callsign does not pack. For tests of reply slots on both sides.
#pragma once

#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"

inline std::vector<uint8_t> mail_to(const std::vector<std::string> &to) {
    payload_mail_record m{};
    m.version = 2;
    static const char body[] = "net report";
    m.body = reinterpret_cast<const uint8_t *>(body);
    m.body_len = sizeof body - 1;
    for (const std::string &cs : to) {
        if (!callsign_compress(cs.c_str(), m.to[m.to_count])) return {};
        m.to_count++;
    }
    const int n = payload_mail_encoded_size(&m);
    std::vector<uint8_t> out(n > 0 ? size_t(n) : 0);
    if (n <= 0 || payload_mail_encode(&m, out.data(), out.size()) != n) return {};
    return out;
}
