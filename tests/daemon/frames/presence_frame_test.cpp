/*
 * Checks that presence frames survive packing and unpacking: beacon, RTS, CTS and ACK records
 * become 11 bytes, and the tests look at both the raw bytes and the record read back. The text
 * side is checked as well, since locators become 25-bit grid codes and tokens join a locator with
 * capability bits. The last test wraps frames in 23-byte air blocks and edits them in place. Tests
 * reuse one frame buffer from step to step, so statement order matters. Error log checks go
 * through a helper that consumes what it reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/presence_frame.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace presence_frame_test {

namespace {

// An array cannot be returned by value, so the six callsign bytes travel in a struct.
struct packed {
    uint8_t b[6];
};

// Uses EXPECT because ASSERT needs a void function. If the text is refused, the test is marked
// failed and carries on with the returned struct.
packed pack(const char *text) {
    packed p{};
    EXPECT_TRUE(callsign_compress(text, p.b)) << text;
    return p;
}

// The newest error-level log text ("" when none since the last call).
std::string last_error() {
    // The log is set up on the first call only, by whichever test gets here first; later calls
    // share it.
    static bool started = false;
    if (!started) {
        log_init(0);
        log_set_stdout_suppressed(true);
        started = true;
    }
    // Reads the newest error, then logs "-" as a marker. If the next call finds the marker on top,
    // nothing was logged in between and it returns "". Reading therefore uses the message up:
    // asking twice gives the text once.
    log_record rec[1];
    std::string text = log_get_history(rec, 1, LOG_ERROR) ? rec[0].text : "";
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "-");
    return text == "-" ? "" : text;
}

// A code that stands for no locator still decodes successfully, to an empty string. The longest
// locator needs 7 bytes with its terminator, so 16 is ample.
std::string grid_text(uint32_t code) {
    char out[16];
    EXPECT_TRUE(presence_grid_decode(code, out, sizeof out));
    return out;
}

}  // namespace

TEST(PresenceFrame, BeaconLayoutAndRoundTrip) {
    packed s = pack("K7ABC");
    presence_frame b{};
    b.type = PRESENCE_TYPE_BEACON;
    std::memcpy(b.sender, s.b, 6);
    // Only bits 3-6 of the capabilities are sent: 0x48 >> 3 = 9, the value expected below in the
    // top four bits of W.
    b.caps = 0x48;
    b.operator_present = 1;
    b.grid_code = presence_grid_encode("CN85pm");
    uint8_t f[11];
    ASSERT_EQ(pack_presence_frame(&b, f), 0);
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(0, std::memcmp(f + 1, s.b, 6));
    // W = caps in bits 31-28, operator bit 27, grid code below, big-endian.
    uint32_t w = uint32_t(f[7]) << 24 | f[8] << 16 | f[9] << 8 | f[10];
    EXPECT_EQ(w >> 28, 0x9u);
    EXPECT_EQ((w >> 27) & 1, 1u);
    EXPECT_EQ(w & 0x1FFFFFF, b.grid_code);
    presence_frame u{};
    ASSERT_EQ(unpack_presence_frame(f, &u), 0);
    EXPECT_EQ(u.caps, 0x48);
    EXPECT_EQ(u.operator_present, 1);
    EXPECT_EQ(grid_text(u.grid_code), "CN85pm");

    f[0] = 0x01;  // a beacon answering a reactive beacon reads the same
    EXPECT_EQ(unpack_presence_frame(f, &u), 0);
    EXPECT_EQ(u.type, 0x01);

    // The "no locator" code has to fit the 25-bit field like any other, while 0x2000000 is 2^25,
    // the first value that does not.
    b.grid_code = PRESENCE_GRID_NONE;
    EXPECT_EQ(pack_presence_frame(&b, f), 0);
    b.grid_code = 0x2000000;
    EXPECT_EQ(pack_presence_frame(&b, f), -1);
    b.grid_code = 0;
    // This packer takes beacon records only; the other types have packers of their own.
    b.type = PRESENCE_TYPE_RTS;
    EXPECT_EQ(pack_presence_frame(&b, f), -1);
    EXPECT_EQ(pack_presence_frame(nullptr, f), -1);

    // Wrong types: a family mismatch above 0x0F, silent refusal inside the family; record untouched.
    presence_frame keep{};
    // 77 is a sentinel: if a refused frame wrote to the record, it would not survive the loop.
    keep.grid_code = 77;
    // Result dropped on purpose. The call readies the log and lays down the marker, so an error
    // from the refused packs above cannot be taken for the first row's message.
    last_error();
    struct {
        uint8_t type;
        const char *log;
    } wrong[] = {{0x02, ""},
                 {0x0F, ""},
                 {0x10, "PRESENCE family mismatch: 0x10"},
                 {0x80, "PRESENCE family mismatch: 0x80"}};
    for (const auto &bad : wrong) {
        f[0] = bad.type;
        EXPECT_EQ(unpack_presence_frame(f, &keep), -1) << int(bad.type);
        EXPECT_EQ(keep.grid_code, 77u);
        EXPECT_EQ(last_error(), bad.log);
    }
}

TEST(PresenceFrame, GridCodes) {
    // Codes lie in three consecutive blocks. Six characters give 18*18*100*24*24 = 18662400 codes
    // from 0, four give 18*18*100 = 32400 more, and two give the last 324, ending at 18695123. The
    // block a code falls in thus tells how many characters to write back. Field letters stop at R,
    // which is why ZZ99 has no code.
    struct {
        const char *loc;
        uint32_t lo, hi;
        const char *back;
    } rows[] = {
        {"CN85pm", 0, 18662399, "CN85pm"},
        {"cn85PM", 0, 18662399, "CN85pm"},
        {"RR99xx", 18662399, 18662399, "RR99xx"},
        {"AA00aa", 0, 0, "AA00aa"},
        {"CN85", 18662400, 18694799, "CN85"},
        {"CN85p", 18662400, 18694799, "CN85"},
        {"CN85zz", 18662400, 18694799, "CN85"},  // invalid subsquare: the 4-character code
        {"CN85pm^48", 0, 18662399, "CN85pm"},    // a token: read up to '^'
        {"CN", 18694800, 18695123, "CN"},
        {"CN8", 18694800, 18695123, "CN"},
        {"CNx5", 18694800, 18695123, "CN"},  // invalid digits: the 2-character code
        {"RR", 18695123, 18695123, "RR"},
        {"C", PRESENCE_GRID_NONE, PRESENCE_GRID_NONE, ""},
        {"", PRESENCE_GRID_NONE, PRESENCE_GRID_NONE, ""},
        {"ZZ99", PRESENCE_GRID_NONE, PRESENCE_GRID_NONE, ""},
        {"^7F", PRESENCE_GRID_NONE, PRESENCE_GRID_NONE, ""},
    };
    for (const auto &r : rows) {
        uint32_t c = presence_grid_encode(r.loc);
        EXPECT_GE(c, r.lo) << r.loc;
        EXPECT_LE(c, r.hi) << r.loc;
        // Decoding gives the normalised spelling: upper-case field, lower-case subsquare.
        EXPECT_EQ(grid_text(c), r.back) << r.loc;
    }
    EXPECT_EQ(presence_grid_encode(nullptr), PRESENCE_GRID_NONE);
    // One past the last two-character code: decoding succeeds but yields no text.
    EXPECT_EQ(grid_text(18695124), "");
    // "AA00aa" needs seven bytes with its terminator, so six must be refused.
    char small[6];
    EXPECT_FALSE(presence_grid_decode(0, small, sizeof small));

    // Capabilities are two hex digits after '^' in either case, masked to bits 3-6: 0x7F gives
    // 0x78 and 0x0f gives 0x08. A single digit counts as no capabilities.
    EXPECT_EQ(presence_token_caps("CN85pm^7F"), 0x78);
    EXPECT_EQ(presence_token_caps("CN85pm^40"), 0x40);
    EXPECT_EQ(presence_token_caps("CN85pm^0f"), 0x08);
    EXPECT_EQ(presence_token_caps("CN85pm"), 0);
    EXPECT_EQ(presence_token_caps("CN85pm^4"), 0);
    EXPECT_EQ(presence_token_caps(nullptr), 0);
}

TEST(PresenceFrame, TokenNormalisesTheGridAndAddsTheCapabilities) {
    struct Case {
        const char *grid;
        uint8_t caps;
        int chars;
        const char *token;
    };
    // The grid is cut to the longest valid form within the character limit, so FN3 falls back to
    // FN. A '^' suffix already in the input is dropped, and only the caps argument decides the new
    // one: 0x40 | 0x28 gives ^68. Without capabilities there is no '^', and without a valid grid
    // the token may be the suffix alone.
    const Case cases[] = {
        {"FN31pr", 0, 6, "FN31pr"},    {"fn31PR", 0, 6, "FN31pr"},      {"FN31pr", 0, 4, "FN31"},
        {"FN3", 0, 6, "FN"},           {"FN31zz", 0, 6, "FN31"},        {"F", 0, 6, ""},
        {"", 0, 6, ""},                {nullptr, 0, 6, ""},             {"ZZ12", 0, 6, ""},
        {"FNx1", 0, 6, "FN"},          {"FN31pr^28", 0, 6, "FN31pr"},   {"FN31^40", 0x40, 6, "FN31^40"},
        {"FN31pr", 0x40 | 0x28, 6, "FN31pr^68"}, {"", 0x40, 4, "^40"},  {"rr99xx", 0x08, 6, "RR99xx^08"},
        {"FN31prab", 0, 6, "FN31pr"},
    };
    for (const Case &c : cases) {
        char out[PRESENCE_TOKEN_SIZE];
        // With the buffer full of '#', an empty token matches only if the call wrote the
        // terminator itself.
        std::memset(out, '#', sizeof out);
        const char *end = presence_token_write(c.grid, c.caps, c.chars, out);
        EXPECT_STREQ(out, c.token) << (c.grid ? c.grid : "(null)");
        // The return value points at the terminator, so a caller can append there.
        EXPECT_EQ(end, out + std::strlen(out));
        // What a receiver reads back.
        EXPECT_EQ(presence_token_caps(out), c.caps & PRESENCE_CAPS_MASK) << out;
        EXPECT_EQ(presence_grid_encode(out), presence_grid_encode(c.token)) << out;
    }
}

TEST(PresenceFrame, RtsCtsAck) {
    packed s = pack("W1AW"), peer = pack("K7ABC");
    // Stations are addressed by the CRC of the six compressed bytes, not of the callsign text.
    const uint16_t to = crc16(peer.b, 6);
    uint8_t f[11];

    presence_rts rts{};
    std::memcpy(rts.sender, s.b, 6);
    rts.caps = 0x7F;  // only bits 3-6 reach the air
    rts.to_id = to;
    rts.frames = 63;
    rts.unit = 1;
    ASSERT_EQ(pack_presence_rts(&rts, f), 0);
    EXPECT_EQ(f[0], 0x02);
    // Capabilities, address, frame count and unit take 4 + 16 + 6 + 1 = 27 of the 32 bits after
    // the sender, which leaves five spare.
    EXPECT_EQ(f[10] & 0x1F, 0);  // bits 4-0 are 0
    presence_rts ru{};
    ASSERT_EQ(unpack_presence_rts(f, &ru), 0);
    EXPECT_EQ(ru.caps, 0x78);
    EXPECT_EQ(ru.to_id, to);
    EXPECT_EQ(ru.frames, 63);
    EXPECT_EQ(ru.unit, 1);
    // An RTS announces 1 to 63 frames. The values just outside are refused, not clamped.
    for (uint8_t bad : {uint8_t(0), uint8_t(64)}) {
        rts.frames = bad;
        EXPECT_EQ(pack_presence_rts(&rts, f), -1);
    }
    rts.frames = 1;
    rts.unit = 2;
    EXPECT_EQ(pack_presence_rts(&rts, f), -1);

    presence_cts cts{};
    std::memcpy(cts.sender, s.b, 6);
    cts.to_id = to;
    // Zero frames is valid in a CTS, unlike in an RTS.
    cts.frames = 0;
    cts.heard = 3;
    cts.unit = 1;
    cts.ceiling = 2;
    ASSERT_EQ(pack_presence_cts(&cts, f), 0);
    EXPECT_EQ(f[0], 0x03);
    EXPECT_EQ(f[10] & 1, 0);
    presence_cts cu{};
    ASSERT_EQ(unpack_presence_cts(f, &cu), 0);
    EXPECT_EQ(cu.heard, 3);
    EXPECT_EQ(cu.unit, 1);
    EXPECT_EQ(cu.ceiling, 2);
    EXPECT_EQ(cu.to_id, to);
    f[10] |= 0x06;  // a received ceiling of 3 reads as 0
    ASSERT_EQ(unpack_presence_cts(f, &cu), 0);
    EXPECT_EQ(cu.ceiling, 0);
    cts.ceiling = 3;
    EXPECT_EQ(pack_presence_cts(&cts, f), -1);
    cts.ceiling = 0;
    cts.heard = 4;
    EXPECT_EQ(pack_presence_cts(&cts, f), -1);
    cts.heard = 0;
    cts.frames = 64;
    EXPECT_EQ(pack_presence_cts(&cts, f), -1);
    EXPECT_EQ(unpack_presence_cts(f, &cu), 0);  // f still holds the CTS above
    // Changing byte 0 alone moves the same bytes from one unpacker to the other: the type byte
    // decides who accepts a frame.
    f[0] = 0x02;
    EXPECT_EQ(unpack_presence_cts(f, &cu), -1);
    EXPECT_EQ(unpack_presence_rts(f, &ru), 0);
    f[0] = 0x03;
    EXPECT_EQ(unpack_presence_rts(f, &ru), -1);

    presence_ack ack{};
    ack.type = PRESENCE_TYPE_ACK;
    std::memcpy(ack.sender, s.b, 6);
    ack.caps = 0x40;
    ack.msg_crc = 0xBEEF;
    ack.chunks_left = 3;
    ack.heard = 2;
    ack.asker_id = 0xA5;
    ASSERT_EQ(pack_presence_ack(&ack, f), 0);
    EXPECT_EQ(f[0], 0x04);
    EXPECT_EQ(f[10], 0xA5);
    presence_ack au{};
    ASSERT_EQ(unpack_presence_ack(f, &au), 0);
    EXPECT_EQ(au.msg_crc, 0xBEEF);
    EXPECT_EQ(au.chunks_left, 3);
    EXPECT_EQ(au.heard, 2);
    EXPECT_EQ(au.caps, 0x40);
    // The count of chunks left has two bits, so 3 is the largest that fits.
    ack.chunks_left = 4;
    EXPECT_EQ(pack_presence_ack(&ack, f), -1);
    f[0] = 0x00;
    // Clears the log first, because the refused pack above may have left an error. Unlike the RTS
    // unpacker, the ACK unpacker logs even a type from inside the family.
    last_error();
    EXPECT_EQ(unpack_presence_ack(f, &au), -1);
    EXPECT_EQ(last_error(), "PRESENCE ACK type mismatch: 0x00");
    f[0] = 0x02;
    EXPECT_EQ(unpack_presence_rts(f, &ru), 0);
    f[0] = 0x03;
    EXPECT_EQ(unpack_presence_rts(f, &ru), -1);  // inside the family: no log line
    EXPECT_EQ(last_error(), "");

    uint8_t cs[6] = {};
    // The sender sits in bytes 1-6 throughout the family, so the callsign can be read for a type
    // as high as 0x0F; 0x10 is outside and refused.
    f[0] = 0x0F;
    EXPECT_EQ(presence_frame_callsign(f, cs), 0);
    EXPECT_EQ(0, std::memcmp(cs, s.b, 6));
    f[0] = 0x10;
    EXPECT_EQ(presence_frame_callsign(f, cs), -1);
}

TEST(PresenceFrame, RewritesInsideAnAirBlock) {
    packed s = pack("W1AW"), asker = pack("K7ABC");
    presence_ack ack{};
    ack.type = PRESENCE_TYPE_ACK;
    std::memcpy(ack.sender, s.b, 6);
    ack.msg_crc = 0x1234;
    ack.heard = 1;
    uint8_t f[11], air[23];
    ASSERT_EQ(pack_presence_ack(&ack, f), 0);
    ASSERT_EQ(announce_air_encode(f, air), 0);

    const uint16_t asker_crc = crc16(asker.b, 6);
    ASSERT_EQ(announce_ack_set_asker(air, asker_crc), 0);
    ASSERT_EQ(announce_reply_set_heard(air, 6), 0);  // 6 & 3 = 2
    uint8_t back[11];
    // Decoding verifies the block, so this passes only if both rewrites also renewed its check
    // bytes. The second rewrite depends on that too, since it refuses a broken block.
    ASSERT_EQ(announce_air_decode(air, 23, back), 0);
    presence_ack au{};
    ASSERT_EQ(unpack_presence_ack(back, &au), 0);
    // Byte 10 has room for the low half of the asker's CRC only.
    EXPECT_EQ(au.asker_id, asker_crc & 0xFF);
    EXPECT_EQ(au.heard, 2);
    EXPECT_EQ(au.msg_crc, 0x1234);

    // A beacon is left alone, byte for byte.
    presence_frame b{};
    // The type stays 0 from the initialiser, which is the beacon type. For such a frame both
    // rewrites return 0: nothing to change is not an error.
    std::memcpy(b.sender, s.b, 6);
    b.grid_code = presence_grid_encode("FN31");
    ASSERT_EQ(pack_presence_frame(&b, f), 0);
    ASSERT_EQ(announce_air_encode(f, air), 0);
    uint8_t before[23];
    std::memcpy(before, air, 23);
    EXPECT_EQ(announce_ack_set_asker(air, asker_crc), 0);
    EXPECT_EQ(announce_reply_set_heard(air, 3), 0);
    EXPECT_EQ(0, std::memcmp(before, air, 23));

    // A dNAK takes the heard level in bits 2-1 of byte 10; the asker rewrite leaves it alone.
    std::memset(f, 0, 11);
    f[0] = 0x23;
    // 0xF9 is 1111 1001, with bits 2-1 clear. Heard level 1 sets bit 1 and gives 0xFB; the bits
    // around the field must stay.
    f[10] = 0xF9;
    ASSERT_EQ(announce_air_encode(f, air), 0);
    std::memcpy(before, air, 23);
    EXPECT_EQ(announce_ack_set_asker(air, asker_crc), 0);
    EXPECT_EQ(0, std::memcmp(before, air, 23));
    ASSERT_EQ(announce_reply_set_heard(air, 1), 0);
    ASSERT_EQ(announce_air_decode(air, 23, back), 0);
    EXPECT_EQ(back[10], 0xFB);

    // A block whose CRC bytes are broken is refused and stays as it was.
    ASSERT_EQ(pack_presence_ack(&ack, f), 0);
    ASSERT_EQ(announce_air_encode(f, air), 0);
    for (int i = 11; i < 23; i++) air[i] ^= 0xFF;
    // The copy is taken after the damage, so the comparison shows that the refused calls neither
    // changed nor repaired the block.
    std::memcpy(before, air, 23);
    EXPECT_EQ(announce_ack_set_asker(air, asker_crc), -1);
    EXPECT_EQ(announce_reply_set_heard(air, 1), -1);
    EXPECT_EQ(0, std::memcmp(before, air, 23));
    EXPECT_EQ(announce_ack_set_asker(nullptr, 1), -1);
}

}  // namespace presence_frame_test
