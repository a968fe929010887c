// Overlay decoder on arbitrary bytes; whatever decodes must encode again. Byte 0 sets the
// capacity (1 to 64), so objects beyond it are checked but not kept.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/payloads/payload_overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int cap = data[0] % OVERLAY_MAX_OBJECTS + 1;
    std::vector<overlay_object> objs(cap);
    int n = overlay_decode(data + 1, size - 1, objs.data(), cap);
    if (n > cap) __builtin_trap();
    if (n > 0) {
        std::vector<uint8_t> out(n * 400 + 2);
        if (overlay_encode(objs.data(), n, out.data(), out.size()) < 0) __builtin_trap();
    }
    return 0;
}
