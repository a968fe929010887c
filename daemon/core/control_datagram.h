// Wire format of the control protocol: the 5-byte datagram header, the fragment subheader,
// reassembly of fragmented texts, and the "req_id" / "stream" member insertions.
// Pure code with no sockets and no locks: the control server thread owns its reassembler;
// test clients use the same reassembler for fragmented responses and events.
// Every returned std::string is owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
constexpr size_t CTRL_MAX_SINGLE_BODY = 65502;    // largest unfragmented body the daemon sends
constexpr size_t CTRL_CLIENT_FRAG_THRESHOLD = 65500;
constexpr size_t CTRL_PIECE_BYTES = 61440;
constexpr unsigned CTRL_MAX_FRAGMENTS = 69;
constexpr size_t CTRL_LOGICAL_CAP = 4194304;      // 4 MiB per JSON text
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
bool ctrl_header_read(const uint8_t* data, size_t size, ctrl_header* out);
void ctrl_frag_write(uint8_t out[CTRL_FRAG_SUBHEADER_BYTES], uint16_t msg_id, uint16_t idx, uint16_t count);
// False when the body is shorter than the subheader.
bool ctrl_frag_read(const uint8_t* body, size_t size, ctrl_frag_header* out);
// Number of fragments a text of len bytes is cut into (ceil(len / 61440)).
size_t ctrl_fragment_count(size_t len);
// True when (idx, count, piece length) may belong to a message of at most 4 MiB.
bool ctrl_fragment_valid(uint16_t idx, uint16_t count, size_t piece_len);

// One message being put together from its fragments.
struct ctrl_reasm_slot {
  bool active = false;
  uint16_t msg_id = 0;
  uint64_t sender = 0;
  uint16_t count = 0;
  uint16_t received = 0;
  int64_t last_ms = 0;
  size_t length = 0;
  std::vector<char> text;
  std::vector<uint8_t> have;
};

// Reassembly of fragmented texts for one receiver; senders are told apart by a 64-bit key
// (the daemon uses IPv4 address and port, a client the datagram type).
struct ctrl_reasm {
  ctrl_reasm_slot slots[CTRL_REASM_SLOTS];
  void (*warn)(void* user, const char* text) = nullptr;  // wire-fault log lines
  void* warn_user = nullptr;
};

enum ctrl_reasm_result { CTRL_REASM_PENDING = 0, CTRL_REASM_COMPLETE = 1, CTRL_REASM_REFUSED = -1 };

// Feeds the body of one fragment datagram. COMPLETE puts the whole text in *out.
// REFUSED covers every wire fault; each is reported through the warn callback.
ctrl_reasm_result ctrl_reasm_feed(ctrl_reasm* r, uint64_t sender, const uint8_t* body, size_t size,
                                  int64_t now_ms, std::string* out);
// Frees every slot's buffer.
void ctrl_reasm_clear(ctrl_reasm* r);

// The text with "req_id":id inserted right after the opening brace (a comma follows unless
// the object was empty). Used only when text starts with "{" and id >= 0.
std::string ctrl_insert_req_id(const char* text, size_t len, int64_t req_id);
// True when a "stream" key starts within the first 48 bytes of text.
bool ctrl_has_stream_key(const char* text, size_t len);
// The text rebuilt with a first member "stream":<stream> before the publisher's members.
std::string ctrl_insert_stream(const char* text, size_t len, const char* stream);
// Appends the text JSON-escaped (no quotes) to out, with the escapes of the JSON builder.
void ctrl_json_escape_append(std::string* out, const char* s);
