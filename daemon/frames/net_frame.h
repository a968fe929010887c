// Net frames (family 7): net control's heartbeat and roll call, members' joins and check-ins,
// roster entries, tallies of missing members, roster requests and instructions; the tally
// builder and reader; net hashes; and the base-37 packing of net names. Fields travel as a
// bit stream over bytes 1-10, most significant bit first. Pure functions, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    NET_TYPE_HEARTBEAT = 0x70,
    NET_TYPE_CLOSING = 0x71,
    NET_TYPE_ROSTER = 0x72,
    NET_TYPE_JOIN = 0x73,
    NET_TYPE_JOIN_FOR = 0x74,  // join on behalf of another station
    NET_TYPE_ROLL = 0x75,
    NET_TYPE_CHECKIN = 0x76,
    NET_TYPE_TALLY = 0x77,  // 0x77..0x7A: tally kinds 7..10
    NET_TYPE_ROSTER_REQ = 0x7B,
    NET_TYPE_INSTRUCT = 0x7C,
};

// Tally kinds (the low nibble of the type).
enum : uint8_t {
    NET_TALLY_MISSING_LIST = 7,
    NET_TALLY_PRESENT_LIST = 8,  // members present between the roll's first and last
    NET_TALLY_MASK_LOW = 9,      // members 1..64
    NET_TALLY_MASK_HIGH = 10,    // members 65..127
};

enum : int32_t {
    NET_MAX_MEMBER = 127,
    NET_TALLY_LIST_MAX = 9,
    NET_NAME_MAX = 8,
};

struct net_heartbeat {
    uint8_t closing;  // 0x71: the net is closing
    uint8_t term;
    uint32_t period_s;  // roll-call period, 150..600 s in 30 s steps
    uint8_t roster;     // 0..127
    uint64_t name;      // packed net name
    uint8_t edition;
    uint8_t acting;
    uint8_t alt;
    uint8_t top;
    uint8_t delegated;  // carried when acting or closing
    uint8_t restored;   // carried otherwise
    uint8_t repeated;
    uint8_t safety_critical;
};

struct net_roster {
    uint8_t edition;
    uint8_t hash_check;
    uint8_t callsign[6];
    uint8_t number;  // 1..127
    uint8_t flags;   // 6 bits
    uint8_t orders_tag;
};

struct net_join {
    uint8_t on_behalf;  // 0x74: the callsign is the station joined for
    uint8_t callsign[6];
    uint32_t word;  // net_hash XOR (a 7-bit value << 25)
};

struct net_roll {
    uint32_t net_hash;
    uint8_t hash_check;
    uint8_t seq;
    uint8_t first;
    uint8_t last;
    uint8_t edition;
    uint8_t tag;
    uint8_t mail_tag;  // held-mail list tag
};

struct net_checkin {
    uint8_t callsign[6];
    uint8_t hash_check;
    uint8_t seq;
    uint8_t number;
    uint8_t late;    // slots late, saturated at 31
    uint8_t status;  // 6 bits
    uint8_t from_number;
};

struct net_tally {
    uint8_t kind;  // NET_TALLY_*
    uint8_t hash_check;
    uint8_t seq;
    uint8_t final;
    uint8_t more;  // another tally frame follows
    uint8_t tail_slots;
    uint8_t count;  // list kinds: entries in list
    uint8_t list[NET_TALLY_LIST_MAX];
    uint64_t mask;  // mask kinds
};

struct net_roster_req {
    uint8_t callsign[6];
    uint8_t hash_check;
    uint8_t for_number;  // 0 anyone
    uint8_t want;        // 2 orders, 3 held-mail list, else the roster
};

struct net_instruct {
    uint8_t callsign[6];
    uint8_t hash_check;
    uint8_t kind;  // 1..7
    uint8_t number;
    uint8_t value;  // 0..15
};

// Packers return 0, or -1 on a null argument or a field out of range; unpackers 0 or -1
// (type mismatches logged at error level, general category).
int pack_heartbeat(const net_heartbeat *rec, uint8_t *frame);
int unpack_heartbeat(const uint8_t *frame, net_heartbeat *rec);
int pack_net_roster(const net_roster *rec, uint8_t *frame);
int unpack_net_roster(const uint8_t *frame, net_roster *rec);
int pack_net_join(const net_join *rec, uint8_t *frame);
int unpack_net_join(const uint8_t *frame, net_join *rec);
int pack_net_roll(const net_roll *rec, uint8_t *frame);
int unpack_net_roll(const uint8_t *frame, net_roll *rec);
int pack_net_checkin(const net_checkin *rec, uint8_t *frame);
int unpack_net_checkin(const uint8_t *frame, net_checkin *rec);
int pack_net_tally(const net_tally *rec, uint8_t *frame);
int unpack_net_tally(const uint8_t *frame, net_tally *rec);
int pack_net_roster_req(const net_roster_req *rec, uint8_t *frame);
int unpack_net_roster_req(const uint8_t *frame, net_roster_req *rec);
int pack_net_instruct(const net_instruct *rec, uint8_t *frame);
int unpack_net_instruct(const uint8_t *frame, net_instruct *rec);

// Member sets: bit i of the 128-bit set (w[0] low, w[1] high) is member i + 1.
// Builds one or two tally records (out[2]) from the missing and present sets; returns how
// many (0..2). Member numbers run 1..127.
int net_tally_build(const uint64_t missing[2], const uint64_t present[2], bool force_mask, uint8_t hash_check,
                    uint8_t seq, uint8_t final, uint8_t tail_slots, net_tally out[2]);
// ORs the members a tally names as missing into set; true when no tally frame follows.
bool net_tally_missing(const net_tally *tally, uint8_t first, uint8_t last, uint64_t set[2]);

uint32_t net_hash_of(uint64_t net_id);
uint8_t net_hash_check(uint32_t net_hash);

// Net names: 1..8 letters or digits, not CQCQCQ or CQQTH (any case), packed base 37.
bool net_name_pack(const char *text, uint64_t *value);
// True and the name (empty for 0); false for a zero digit, over 8 digits or too small a buffer.
bool net_name_unpack(uint64_t value, char *text, size_t cap);
