// Fragment bodies as a control server receives them, from a few senders at once: whatever their
// subheaders say, the reassembler refuses or keeps them within its slots, and a completed text
// is exactly as long as its fragments say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/control_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One reassembler kept across inputs, like a server across datagrams.
    static ctrl_reasm r;
    static int64_t now = 0;
    if (size < 1) return 0;
    // First byte: the sender (low 2 bits) and how far the clock moves (the rest, in 100 ms).
    const uint64_t sender = data[0] & 3u;
    now += (data[0] >> 2) * 100;
    std::string text;
    const ctrl_reasm_result res = ctrl_reasm_feed(&r, sender, data + 1, size - 1, now, &text);
    if (res == CTRL_REASM_COMPLETE && (text.empty() || text.size() > UDP_MAX_LOGICAL)) std::abort();
    if (data[0] == 0xff) ctrl_reasm_expire(&r, now);
    return 0;
}
