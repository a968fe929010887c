// Net message texts on arbitrary bytes; byte 0 picks the entry point. A body taken as said again
// names an origin that packs, its text lies inside the body, and the form built again from the
// origin and the text is as long as the body; a net address gives a name of 1 to 8 characters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/frames/callsign.h"
#include "daemon/nets/net_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    if (data[0] & 1) {
        const std::string dest(reinterpret_cast<const char *>(p), n);
        char name[9];
        uint64_t packed = 0;
        if (net_msg_net_of(dest.c_str(), name, sizeof name, &packed)) {
            const size_t len = std::strlen(name);
            if (len < 1 || len > 8 || packed == 0) __builtin_trap();
        }
        return 0;
    }
    char origin[11];
    size_t at = 0;
    if (!net_msg_said_again_parse(p, n, origin, sizeof origin, &at)) return 0;
    uint8_t packed[6];
    if (at > n || !callsign_compress(origin, packed)) __builtin_trap();
    uint8_t again[NET_MSG_AGAIN_MAX];
    const size_t m = net_msg_said_again_form(origin, p + at, n - at, again, sizeof again);
    if (m != 0 && m != n) __builtin_trap();
    net_msg_id(origin, p + at, n - at);
    return 0;
}
