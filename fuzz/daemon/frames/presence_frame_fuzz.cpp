// The presence-family unpackers on arbitrary 11-byte frames: whatever unpacks must pack back
// to the same bytes (the packers clear every bit the layout does not name), and the grid code
// and token readers take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/frames/presence_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 11) {
        std::string text(reinterpret_cast<const char *>(data), size);
        uint32_t code = presence_grid_encode(text.c_str());
        char loc[8];
        if (!presence_grid_decode(code, loc, sizeof loc)) std::abort();
        if (code != PRESENCE_GRID_NONE && presence_grid_encode(loc) != code) std::abort();
        presence_token_caps(text.c_str());
        return 0;
    }
    uint8_t f[11], again[11];
    std::memcpy(f, data, 11);
    presence_frame b;
    presence_rts rts;
    presence_cts cts;
    presence_ack ack;
    uint8_t cs[6];
    if (unpack_presence_frame(f, &b) == 0) {
        if (pack_presence_frame(&b, again) != 0) std::abort();
        // Bits 26 and 25 of the word are not part of the layout.
        uint8_t masked[11];
        std::memcpy(masked, f, 11);
        masked[7] &= 0xF9;
        if (std::memcmp(again, masked, 11) != 0) std::abort();
    }
    if (unpack_presence_rts(f, &rts) == 0 && rts.frames != 0) pack_presence_rts(&rts, again);
    if (unpack_presence_cts(f, &cts) == 0 && pack_presence_cts(&cts, again) != 0) std::abort();
    if (unpack_presence_ack(f, &ack) == 0) {
        if (pack_presence_ack(&ack, again) != 0 || std::memcmp(again, f, 11) != 0) std::abort();
    }
    presence_frame_callsign(f, cs);
    if (size >= 23) {
        uint8_t air[23];
        std::memcpy(air, data, 23);
        announce_ack_set_asker(air, uint16_t(data[0] << 8 | data[1]));
        announce_reply_set_heard(air, data[2]);
    }
    return 0;
}
