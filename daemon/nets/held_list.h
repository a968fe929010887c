// The net's held-mail list: the small document net control builds from its held-mail rows, posts
// to the net and advertises by a one-byte tag in its roll calls, and the choice of the member
// that keeps custody of the held bodies beside net control. Pure; loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t HELD_LIST_HEAD = 14;
constexpr size_t HELD_LIST_ENTRY = 14;
constexpr int HELD_LIST_MAX_ENTRIES = 10;
constexpr size_t HELD_LIST_MAX_BYTES = HELD_LIST_HEAD + HELD_LIST_ENTRY * HELD_LIST_MAX_ENTRIES;
constexpr uint8_t HELD_LIST_KIND = 2;

struct held_list_entry {
    char addressee[16];
    char author[16];
    uint16_t crc16;
};

struct held_list_doc {
    uint64_t net_packed;
    char custodian[16];  // "" when none is named (or it does not unpack)
    held_list_entry entries[HELD_LIST_MAX_ENTRIES];
    uint8_t count;
};

// Builds the document from rows (in order, skipping a row whose callsigns do not pack, at most 10
// entries) into out (HELD_LIST_MAX_BYTES). Its length; 0 when no row made an entry.
size_t held_list_build(uint64_t net_packed, const char *custodian, const held_list_entry *rows, int n,
                       uint8_t *out);
// The 14-byte document of no entries that a former net control hands back.
size_t held_list_build_empty(uint64_t net_packed, uint8_t *out);
// At least 14 bytes, kind 2, at most 10 entries and exactly 14 + 14 n bytes.
bool held_list_valid(const uint8_t *doc, size_t len);
// False for an invalid document.
bool held_list_parse(const uint8_t *doc, size_t len, held_list_doc *out);
// The CRC-16 of the document folded to a byte (255 when its two bytes are equal); 0 for none.
uint8_t held_list_tag(const uint8_t *doc, size_t len);
// The document has an entry of this addressee, author and CRC (callsigns ignore case).
bool held_list_names(const held_list_doc *doc, const char *addressee, const char *author, uint16_t crc16);

// What the loop keeps of held mail while a net is set (part of the net record, cleared with it).
struct held_heard {
    char callsign[16];
    uint64_t at_ms;  // 0: free
};
struct held_try {
    int64_t row_id;
    uint16_t crc16;
    uint64_t heard_at;
};
struct held_delivery {
    uint8_t active;
    uint32_t corr_id;
    uint16_t crc16;
    int32_t row_state;
    int64_t tx_id;
    int64_t out_id;  // the delivery's own outbox row
    uint64_t queued_ms;
    char to[16], orig[16], gw[16];
    uint8_t first_try;
};
// A close notice in flight to a gateway: the server's copy of a held mail that was delivered here
// is closed. After a failure the next waits for its back-off and a gateway heard afresh.
struct held_close {
    uint8_t active;
    uint32_t corr_id;
    uint16_t crc16;
    int64_t out_id;
    uint64_t queued_ms;
    char gateway[16], to[16], orig[16];
    uint8_t failures;
    uint64_t failed_ms;
    uint64_t next_try_ms;
};
// An armed answer to a relay request for a member's mail: phase 0 nobody else answered, 1 the
// requester selected a relay, 2 another station offered, 3 a relay reported it delivered.
struct held_answer {
    uint8_t active, phase;
    uint16_t crc16;
    char author[16], addressee[16];
    uint64_t armed_ms, due_ms;
    uint32_t kind;
};
// A mail refused here for its body: later requests for it are refused too.
struct held_refused {
    char author[16];
    uint16_t crc16;
};
// A delivery of a held mail by another station, overheard: cleared when its addressee acknowledges.
struct held_overheard {
    uint8_t active;
    char addressee[16], author[16];
    uint16_t crc16, body_crc, hop_crc;
    uint64_t expires_ms;
};
// The fetch of a held body this station lacks: asked for on the air (the relay request's fetch
// form), the best offer by SNR selected, the mail filed when it arrives. One at a time.
enum : uint8_t { HELD_FETCH_IDLE = 0, HELD_FETCH_WANTED = 1, HELD_FETCH_ASKED = 2, HELD_FETCH_SELECTED = 3 };
constexpr int HELD_FETCH_RECEIVED = 10;
struct held_fetch_got {
    char author[16];
    uint16_t crc16;
};
struct held_fetch {
    uint8_t state;
    uint8_t wait_hearing;  // ended without the mail: the next waits for the author or net control
    uint16_t crc16;
    char author[16], addressee[16];
    uint8_t entropy;
    uint64_t not_before_ms, slot_ms, last_step_ms;
    int32_t lane;  // of the request: 1-3 announce lanes, 4 bulk, 5 bulk announce
    uint64_t request_seq, window_end_ms;
    uint8_t offer_heard;
    uint8_t best_packed[6];
    char best[16];
    int8_t best_snr;
    uint64_t select_at_ms, deadline_ms;
    held_fetch_got received[HELD_FETCH_RECEIVED];
    uint32_t received_next;
    uint32_t wants;
};
// What the held mail asks the send side to do (arm a courier carry, queue a TAKEN notice, close a
// mailbox copy), kept until the caller above hands it to the send side.
enum : uint8_t { HELD_ASK_CARRY = 1, HELD_ASK_TAKEN = 2, HELD_ASK_OVERHEARD = 3 };
constexpr int HELD_ASKS_MAX = 72;
struct held_ask {
    uint8_t kind;
    uint8_t status;  // TAKEN: the notice's status
    bool settles;    // TAKEN: the list waits for it; a notice not queued settles it
    char author[16], addressee[16], gateway[16];
    uint16_t crc16, body_crc;  // body_crc: the overheard delivery's second CRC
    uint64_t since_ms;         // TAKEN: the request it answers, 0 for a plain notice
};

struct held_list_state {
    uint8_t current_tag, advertised_tag, last_posted_tag;
    uint8_t post_due, posted_any;
    uint8_t taken_pending;
    uint64_t taken_at_ms;
    uint8_t seated, restored, fetch_on_roll, held_the_list;
    char from[16], custodian[16], custody_ended_to[16];
    uint8_t doc[HELD_LIST_MAX_BYTES];
    uint8_t doc_len;
    // Delivery by the custodian: stations heard lately, tries per hearing, the one in flight.
    held_heard heard[32];
    held_try tries[16];
    held_delivery delivery;
    held_close close;
    uint64_t gateway_heard_ms;  // a gateway's presence last heard (0: never)
    uint64_t next_sweep_ms;
    // Answers armed for relay requests and the mails refused for their body.
    held_answer answers[4];
    held_refused refused[16];
    uint8_t refused_next;
    held_overheard overheard[8];
    held_fetch fetch;
    // A member's hand-over of the mail it keeps to net control: the target, the outbox row and a
    // copy of what was handed, and the custodial count last published.
    char hand_target[16];
    int64_t hand_out_id;
    uint8_t hand_doc[HELD_LIST_MAX_BYTES];
    uint8_t hand_doc_len, hand_failed, custodial_published;
    uint64_t next_hold_check_ms;
    // Asks for the send side, oldest first.
    held_ask asks[HELD_ASKS_MAX];
    uint8_t ask_count;
};

// A roster member as the custodian choice sees it.
struct held_custodian_member {
    const char *callsign;
    uint8_t flags;         // roster flags (0x04: left the net)
    int alt_rank;          // alternate rank, 0 for none
    int64_t heard_age_ms;  // since last heard here, -1 never
    bool heard_counts;     // its hearing counts under the heard-group rule
};

// The custodian among members (roster order): never this station nor the addressee of a listed
// row nor a member that left; an alternate of rank 1 first, else the previous custodian while it
// was heard within 120 s, else the member heard last (ties to the smaller callsign). The index,
// or -1 for none; *prev_left tells whether the previous custodian counts as gone.
int held_custodian_pick(const held_custodian_member *members, int n, const char *own, const char *prev,
                        const held_list_entry *rows, int row_count, bool have_db, bool *prev_left);
