// Packed callsigns (up to 9 characters in base 39 as a 48-bit big-endian number in 6 bytes),
// reserved addresses (texts beginning with '0': broadcast, geocast, nets), the station callsign
// rule, mailbox names and the CQ-call tests. Used by the frame codecs, commands, the station
// database and the protocol engine alike: pure functions on caller buffers, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/zevra_constants.h"

enum : int32_t {
    PACKED_CALLSIGN_LEN = 6,
    CALLSIGN_MAX_CHARS = 9,
    CALLSIGN_TEXT_CAP = 11,  // smallest output capacity accepted by the text writers
};

// Alphabet of the packed form: value = index (space 0, '0'..'9' 1..10, 'A'..'Z' 11..36, '/', '-').
extern const char BASE39_CHARS[40];

// Broadcast and geocast addresses, text and packed (the broadcast text, CALLSIGN_BROADCAST, is
// in common/zevra_constants.h).
#define CALLSIGN_GEOCAST "0CQQTH"
extern const uint8_t CALLSIGN_BROADCAST_PACKED[6];
extern const uint8_t CALLSIGN_GEOCAST_PACKED[6];

// Station callsign rule: 3..9 of letters, digits, '/', '-'; not starting with '/', '-', '0';
// at least one letter and one digit. False for null.
bool callsign_is_valid(const char *text);
// True for null, empty, or "N0CALL" in any case.
bool callsign_is_placeholder(const char *text);
// The station's form in place: letters in capitals, as callsigns are written (null is left).
void callsign_format(char *text);

// Packs any token of 1..9 alphabet characters (either case) into out[6]; false otherwise.
bool callsign_compress_token(const char *text, uint8_t *out);
// Packs only a valid station callsign; false otherwise.
bool callsign_compress(const char *text, uint8_t *out);
// Unpacks 6 bytes into text (trailing spaces cut); false for null, cap < 11 or an
// out-of-range value. Six zero bytes give the empty text (success).
bool callsign_decompress(const uint8_t *packed, char *out, size_t cap);

bool callsign_is_broadcast(const uint8_t *packed);
bool callsign_is_geocast(const uint8_t *packed);
// Packed text begins with '0'.
bool callsign_is_reserved(const uint8_t *packed);
// Reserved, neither broadcast nor geocast.
bool callsign_is_net(const uint8_t *packed);
// First character is '0'.
bool callsign_str_is_reserved(const char *text);
// '0' plus at least one character, and not exactly "0CQCQCQ" or "0CQQTH".
bool callsign_str_is_net(const char *text);
// Usable destination: a reserved text of 2..9 characters that packs, or a valid callsign.
bool callsign_addressee_ok(const char *text);
// Writes the net name (text after the leading '0') of a net address; true when non-empty.
// The output is always emptied first (cap > 0).
bool callsign_net_name(const uint8_t *packed, char *out, size_t cap);
// Writes the mailbox name of a callsign (prefix, suffix and SSID dropped; at most 10
// characters); false for null or cap < 11.
bool callsign_mailbox(const char *text, char *out, size_t cap);

// Broadcast destination and bit 2 of the message meta byte set.
bool bcast_is_cq_call(const uint8_t *dest_packed, uint8_t meta);
// As bcast_is_cq_call, but a broadcast whose first segment is missing counts as a CQ call.
bool bcast_is_cq_call_kept(const uint8_t *dest_packed, bool first_segment_present, uint8_t meta);
// The meta-byte test when text equals "0CQCQCQ" ignoring case.
bool bcast_is_cq_call_token(const char *dest_text, uint8_t meta);
