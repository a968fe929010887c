// Applet message decoder on arbitrary bytes; a message that decodes encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/payloads/payload_applet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    applet_msg m;
    if (!payload_applet_decode(data, size, &m)) return 0;
    std::vector<uint8_t> out(size);
    if (payload_applet_encode(&m, m.body, m.body_len, out.data(), out.size()) != size ||
        memcmp(out.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
