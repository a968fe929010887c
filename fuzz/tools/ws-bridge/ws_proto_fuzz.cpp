// Bytes from a browser's socket: request heads and WebSocket frames must never be read or
// written outside their buffers, whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/ws-bridge/ws_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Frame parsing unmasks in place: give it its own copy, exactly as long as the input.
    std::vector<uint8_t> buf(data, data + size);
    ws_frame f{};
    if (ws_parse_frame(buf.data(), buf.size(), &f) == 0) {
        if (f.total_len > size || f.header_len > f.total_len) __builtin_trap();
    }

    const char *head = reinterpret_cast<const char *>(data);
    char key[64];
    if (ws_handshake_parse(head, size, key) == 0) {
        if (std::memchr(key, 0, sizeof key) == nullptr) __builtin_trap();
        char reply[256];
        ws_handshake_response(key, reply, sizeof reply);
    }
    char value[32];
    find_header(head, size, "Host", value, sizeof value);
    const char *hosts[] = {"127.0.0.1", "localhost"};
    ws_same_site(head, size, hosts, 2, 8489);

    uint8_t out[64];
    ws_build_frame(1, data, size, out, sizeof out);
    return 0;
}
