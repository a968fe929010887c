// The presence family of announce frames (types 0x00-0x04): the presence beacon that leads
// every transmission, the ask to send (RTS), the grant (CTS) and the acknowledgement (ACK);
// the beacon's grid code; and the rewrites of an ACK (or dNAK) inside an encoded air block.
// Layout: type, sender's packed callsign (bytes 1-6), a big-endian 32-bit word W (bytes 7-10)
// whose bits 31-28 are the capability flags. Pure functions on caller buffers, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    PRESENCE_TYPE_BEACON = 0x00,
    PRESENCE_TYPE_BEACON_REPLY = 0x01,  // answers a reactive beacon; same layout
    PRESENCE_TYPE_RTS = 0x02,
    PRESENCE_TYPE_CTS = 0x03,
    PRESENCE_TYPE_ACK = 0x04,
};

enum : uint8_t {
    PRESENCE_CAPS_MASK = 0x78,    // caps bits 3-6 travel as W bits 28-31
    PRESENCE_CAP_GATEWAY = 0x40,  // internet or mail gateway
};

// Grid code of the beacon: 6-character locators 0..18662399, 4-character 18662400..18694799,
// 2-character 18694800..18695123, no locator 0x1FFFFFF.
inline constexpr uint32_t PRESENCE_GRID_NONE = 0x1FFFFFF;

struct presence_frame {
    uint8_t type;  // 0x00 or 0x01
    uint8_t sender[6];
    uint8_t caps;
    uint8_t operator_present;
    uint32_t grid_code;
};

struct presence_rts {
    uint8_t type;
    uint8_t sender[6];
    uint8_t caps;
    uint16_t to_id;  // CRC-16 of the packed callsign of the station asked
    uint8_t frames;  // 1..63
    uint8_t unit;    // 1 long-burst chunks, 0 bulk frames
};

struct presence_cts {
    uint8_t type;
    uint8_t sender[6];
    uint8_t caps;
    uint16_t to_id;  // CRC-16 of the packed callsign of the asker being granted
    uint8_t frames;  // 0..63
    uint8_t heard;   // 0..3
    uint8_t unit;
    uint8_t ceiling;  // highest bulk rung accepted, 0..2
};

struct presence_ack {
    uint8_t type;
    uint8_t sender[6];
    uint8_t caps;
    uint16_t msg_crc;     // integrity CRC of the message acknowledged
    uint8_t chunks_left;  // 0..3, saturated
    uint8_t heard;        // 0..3
    uint8_t asker_id;     // low 8 bits of the CRC-16 of the asker's packed callsign
};

// Packers clear all 11 bytes, check ranges before writing, and return 0 or -1.
// Unpackers check the type and fill the record only when every check passes; 0 or -1.
int pack_presence_frame(const presence_frame *rec, uint8_t *frame);    // type 0x00/0x01, grid <= 0x1FFFFFF
int unpack_presence_frame(const uint8_t *frame, presence_frame *rec);  // logs a type above 0x0F
int pack_presence_rts(const presence_rts *rec, uint8_t *frame);        // frames 1..63, unit 0..1
int unpack_presence_rts(const uint8_t *frame, presence_rts *rec);
int pack_presence_cts(const presence_cts *rec, uint8_t *frame);    // frames, heard, unit, ceiling in range
int unpack_presence_cts(const uint8_t *frame, presence_cts *rec);  // a ceiling of 3 reads as 0
int pack_presence_ack(const presence_ack *rec, uint8_t *frame);    // chunks_left, heard <= 3
int unpack_presence_ack(const uint8_t *frame, presence_ack *rec);  // logs any type but 0x04
// Copies the sender (bytes 1-6) of any frame of type 0x00-0x0F.
int presence_frame_callsign(const uint8_t *frame, uint8_t *callsign);

// Rewrite an ACK inside a 23-byte air block (decode, change, encode). 0 when changed or when
// the block holds another kind of frame (left unchanged); -1 when the block fails its CRC.
// The asker is the CRC-16 of the asker's packed callsign; its low 8 bits are stored.
int announce_ack_set_asker(uint8_t *air, uint16_t asker);
// Rewrites the heard level (level & 3) of an ACK or of a dNAK (type 0x23).
int announce_reply_set_heard(uint8_t *air, uint32_t level);

// The grid code of a locator (read up to the end or up to '^'; either case).
uint32_t presence_grid_encode(const char *locator);
// The locator of a grid code: upper-case field, digits, lower-case subsquare; empty for a code
// above the 2-character range. False for a missing output or cap < 7.
bool presence_grid_decode(uint32_t code, char *out, size_t cap);
// The capability flags of a presence token ("<grid>^<two hex digits>"): the digits AND 0x78;
// 0 when there are none.
uint8_t presence_token_caps(const char *token);
// Writes the presence token of a locator (read up to its end or '^'; either case) into out (at
// least PRESENCE_TOKEN_SIZE bytes): the grid normalised to 0, 2, 4 or at most chars (4 or 6)
// characters, then '^' and caps as two lower-case hex digits when caps is not 0. Returns the
// pointer to the terminating NUL. A locator that does not start with a field gives no grid.
constexpr size_t PRESENCE_TOKEN_SIZE = 10;
char *presence_token_write(const char *locator, uint8_t caps, int chars, char *out);
