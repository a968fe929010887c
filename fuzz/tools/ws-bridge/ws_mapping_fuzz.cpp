// Datagrams as the daemon's socket hands them to the bridge: single messages pass through,
// response and event fragments are put together in the four slots, whatever their heads say.
#include <cstddef>
#include <cstdint>

#include "tools/ws-bridge/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One browser record kept across inputs, like a connection across datagrams; it has no
    // socket, so every frame stays queued until the queue's own limit drops the oldest.
    static bridge_client c;
    static bool ready = false;
    static uint64_t now = 0;
    if (!ready) {
        client_init(&c);
        ready = true;
    }
    if (size < 1) return 0;
    now += data[0] * 50u;
    daemon_datagram_one(&c, data + 1, size - 1, now);
    if (data[0] == 0xff) reasm_expire(&c, now);
    if (c.tx_end > (64u << 20)) client_init(&c);
    return 0;
}
