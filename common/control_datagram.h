// Wire format of the control protocol, shared by the daemon, its test clients and the bridge:
// the 5-byte datagram header, the fragment subheader, cutting a text into fragments,
// reassembly of fragmented texts, and the "req_id" / "stream" member insertions.
// Pure code with no sockets and no locks: each receiving thread owns its reassembler (the
// control server thread, a test client, the bridge's poll loop for one browser).
// Every returned std::string and handed-over buffer is owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum : uint8_t {
    CTRL_TYPE_CMD = 0x01,
    CTRL_TYPE_RESP = 0x02,
    CTRL_TYPE_EVENT = 0x03,
    CTRL_TYPE_CMD_FRAG = 0x04,
    CTRL_TYPE_RESP_FRAG = 0x05,
    CTRL_TYPE_EVENT_FRAG = 0x06,
    CTRL_TYPE_AUDIO_TX = 0x10,
    CTRL_TYPE_AUDIO_RX = 0x11,
};

constexpr size_t CTRL_HEADER_BYTES = 5;
constexpr size_t CTRL_FRAG_SUBHEADER_BYTES = 8;
constexpr size_t CTRL_DATAGRAM_MAX = 65507;  // largest UDP payload over IPv4
constexpr size_t CTRL_MAX_SINGLE_BODY = CTRL_DATAGRAM_MAX - CTRL_HEADER_BYTES;  // 65502
constexpr size_t CTRL_CLIENT_FRAG_THRESHOLD = 65500;
constexpr size_t CTRL_PIECE_BYTES = 61440;
constexpr unsigned CTRL_MAX_FRAGMENTS = 69;
constexpr size_t UDP_MAX_LOGICAL = 4194304;  // 4 MiB per JSON text
constexpr size_t CTRL_RECV_BUFFER = 65535;
constexpr int CTRL_REASM_SLOTS = 4;
constexpr int64_t CTRL_REASM_IDLE_MS = 5000;

struct ctrl_header {
    uint8_t type;
    uint16_t seq;
    uint16_t len;
};

struct ctrl_frag_header {
    uint16_t msg_id;
    uint16_t idx;
    uint16_t count;
};

// Writes the 5 header bytes (big-endian seq and len).
void ctrl_header_write(uint8_t out[CTRL_HEADER_BYTES], uint8_t type, uint16_t seq, uint16_t len);
// False when fewer than 5 bytes are given.
bool ctrl_header_read(const uint8_t *data, size_t size, ctrl_header *out);
void ctrl_frag_write(uint8_t out[CTRL_FRAG_SUBHEADER_BYTES], uint16_t msg_id, uint16_t idx, uint16_t count);
// False when the body is shorter than the subheader.
bool ctrl_frag_read(const uint8_t *body, size_t size, ctrl_frag_header *out);
// Number of fragments a text of len bytes is cut into (ceil(len / 61440)).
size_t ctrl_fragment_count(size_t len);
// Writes the body of fragment idx of a text cut into count fragments: the subheader, then the
// text's piece idx. out holds CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES; returns the bytes
// written.
size_t ctrl_fragment_build(uint8_t *out, uint16_t msg_id, size_t idx, size_t count, const void *text,
                           size_t len);
// True when (idx, count, piece length) may belong to a message of at most text_cap bytes.
bool ctrl_fragment_valid(uint16_t idx, uint16_t count, size_t piece_len, size_t text_cap = UDP_MAX_LOGICAL);

// One message being put together from its fragments.
struct ctrl_reasm_slot {
    bool active = false;
    uint16_t msg_id = 0;
    uint64_t sender = 0;
    uint16_t count = 0;
    uint16_t received = 0;
    int64_t last_ms = 0;             // time of the latest fragment
    size_t length = 0;               // text length, known once the last index arrived
    std::unique_ptr<uint8_t[]> buf;  // headroom, then count pieces of 61440 bytes
    uint8_t have[CTRL_MAX_FRAGMENTS] = {};
};

// Reassembly of fragmented texts for one receiver; senders are told apart by a 64-bit key
// (the daemon uses IPv4 address and port, a client or the bridge the datagram type).
// Wire faults are reported through warn as "fragment rejected (...)", "reassembly expired
// (...)" and the like; the receiver puts its own words in front.
// A new message takes a free slot, else one silent for longer than idle_ms; when all are busy
// it is dropped, or, with evict_when_busy (the daemon, whose senders are strangers), it evicts
// the busy slot idle longest, preferring senders that favoured() does not name, so nobody can
// keep large messages out by holding the slots.
struct ctrl_reasm {
    ctrl_reasm_slot slots[CTRL_REASM_SLOTS];
    int64_t idle_ms = CTRL_REASM_IDLE_MS;  // a slot silent for longer may be expired or taken
    size_t text_cap = UDP_MAX_LOGICAL;     // longest whole text accepted
    size_t headroom = 0;                   // free bytes kept before each text (see ctrl_reasm_text)
    bool one_slot_per_sender = false;      // a sender's new message replaces its unfinished one
    bool evict_when_busy = false;          // all slots busy: take one rather than drop the fragment
    void (*warn)(void *user, const char *text) = nullptr;  // wire-fault log lines
    void *warn_user = nullptr;
    bool (*favoured)(void *user, uint64_t sender) = nullptr;  // slots kept longest when evicting
    void *favoured_user = nullptr;
};

// A completed text, handed over without a copy: bytes [headroom, headroom + length) of buf;
// the headroom before it is the receiver's to write a head into.
struct ctrl_reasm_text {
    std::unique_ptr<uint8_t[]> buf;
    size_t length = 0;
};

enum ctrl_reasm_result {
    CTRL_REASM_PENDING = 0,
    CTRL_REASM_COMPLETE = 1,
    CTRL_REASM_REFUSED = -1,
    CTRL_REASM_TOO_LARGE = -2,  // the last fragment of a message longer than text_cap
};

// Feeds the body of one fragment datagram. COMPLETE hands the whole text over in *out.
// REFUSED covers every wire fault (each reported through warn) and a failed allocation.
// TOO_LARGE: the last fragment of a message over text_cap (or over 69 fragments) arrived; it is
// reported once, the message is discarded and out->length holds its length, so the receiver
// can tell the sender. Other fragments of a message over 69 fragments are refused unreported.
ctrl_reasm_result ctrl_reasm_feed(ctrl_reasm *r, uint64_t sender, const uint8_t *body, size_t size,
                                  int64_t now_ms, ctrl_reasm_text *out);
// The same, with the completed text copied into *out.
ctrl_reasm_result ctrl_reasm_feed(ctrl_reasm *r, uint64_t sender, const uint8_t *body, size_t size,
                                  int64_t now_ms, std::string *out);
// Expires every slot whose latest fragment is more than idle_ms old (each reported).
void ctrl_reasm_expire(ctrl_reasm *r, int64_t now_ms);
// Frees every slot's buffer.
void ctrl_reasm_clear(ctrl_reasm *r);

// The error answer to a command longer than the UDP_MAX_LOGICAL cap, as the daemon and the bridge
// give it: "command too large (<length> bytes); the limit is <cap> bytes", code "command_too_large".
std::string ctrl_too_large_text(size_t length);
// The text with "req_id":id inserted right after the opening brace (a comma follows unless
// the object was empty). Used only when text starts with "{" and id >= 0.
std::string ctrl_insert_req_id(const char *text, size_t len, int64_t req_id);
// True when a "stream" key (not a value) starts within the first 48 bytes of text.
bool ctrl_has_stream_key(const char *text, size_t len);
// The text rebuilt with a first member "stream":<stream> before the publisher's members.
std::string ctrl_insert_stream(const char *text, size_t len, const char *stream);
// Appends the text JSON-escaped (no quotes) to out, with the escapes of the JSON builder.
void ctrl_json_escape_append(std::string *out, const char *s);
