// WebSocket server side (RFC 6455) for the bridge: recognising an upgrade request, the accept
// key, the same-site check on browser upgrades, and reading and writing frames.
// Pure functions over caller buffers, called by the bridge's poll loop; they log nothing.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest receive buffer of one connection; a frame that needs more can never complete.
constexpr size_t WS_RX_CAP = 4194341;

struct ws_frame {
    uint32_t opcode;    // low 4 bits of the first byte
    size_t header_len;  // bytes before the payload, masking key included
    uint64_t payload_len;
    uint64_t total_len;  // header plus payload
    uint8_t fin;         // the first byte's top bit (reported, not used)
};

// 1 and the value (cut to out_size - 1, always terminated) when a line starting with the name
// (any letter case) immediately followed by a colon is found; 0 when not.
int find_header(const char *req, size_t len, const char *name, char *out, size_t out_size);

// 1 when the request head is not complete yet, 0 for a valid upgrade (key copied into key_out,
// which holds at least 64 bytes), -1 when it is not an upgrade or an argument is null.
int ws_handshake_parse(const char *buf, size_t len, char *key_out);

// Length of the "101 Switching Protocols" reply written to out, 0 when it cannot be built.
size_t ws_handshake_response(const char *key, char *out, size_t out_size);

// 0 when a whole frame is at the front of buf (a masked payload is unmasked in place), 1 when
// more bytes are needed, -1 on null arguments.
int ws_parse_frame(uint8_t *buf, size_t avail, ws_frame *f);

// Length of the unmasked, final frame written to out; 0 when it does not fit or on bad arguments.
size_t ws_build_frame(uint32_t opcode, const void *payload, size_t len, uint8_t *out, size_t out_size);

// Writes the header of an unmasked, final frame for a payload of len bytes into out (at most
// 10 bytes); returns its length.
size_t ws_frame_header(uint32_t opcode, uint64_t len, uint8_t *out);

// Same-site rule for browser upgrades. own_hosts are the host texts under which this bridge
// is reached on the connection (its local IPv4 address, and "localhost" on loopback), port its
// listening port. A request without an Origin header passes (a program, not a page). With an
// Origin, both the Origin ("http://host[:port]") and the Host header must name one of the own
// hosts and the port. 1 allowed, 0 refused.
int ws_same_site(const char *req, size_t len, const char *const *own_hosts, int n_hosts, int port);
