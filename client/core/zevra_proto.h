// The client's datagram transport to one daemon's control port: one UDP socket connected to the
// daemon, a reader thread that joins fragmented answers and events and hands every whole message
// to the owner's frame callback, and a send path that cuts long command texts into fragments.
// Owned by the daemon link session (zevra_client), which makes a new transport for every sign-in
// and every resume attempt. The frame callback runs on the reader thread and owns what it gets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/client_clock.h"

struct zevra_proto;

// What the frame callback receives: types 1 to 3 as a NUL-terminated text, others as bytes.
// seq is 0 for a joined message. The callback owns data (free()).
struct zevra_proto_frame {
    uint8_t type;
    uint16_t seq;
    char *data;
    size_t len;
};
typedef void (*zevra_frame_cb)(zevra_proto_frame *frame, void *user);

// A running transport to host (null or empty: 127.0.0.1; a dotted address or a name) and port;
// null when the name does not resolve or the socket or thread cannot be made.
zevra_proto *zevra_proto_create(const char *host, uint16_t port, zevra_frame_cb cb, void *user);
// Stops the reader and frees; null is ignored.
void zevra_proto_destroy(zevra_proto *p);
// Sends one command text: one datagram up to 65,500 bytes, else 61,440-byte fragments. -1 for a
// null argument, a text over 4 MiB (nothing sent) or a datagram not sent whole.
int zevra_proto_send_cmd(zevra_proto *p, const char *text);
// True once a receive error said the daemon's host or network is unreachable, or the port refused
// or reset; never cleared. False for null.
bool zevra_proto_peer_dead(const zevra_proto *p);
bool zevra_proto_open(const zevra_proto *p);
// The datagram transport is never a stream transport.
bool zevra_proto_stream(const zevra_proto *p);
// The local port the socket is bound to (0 for null), for logs and tests.
uint16_t zevra_proto_local_port(const zevra_proto *p);
// "CMD", "RESP", "EVENT", "CMD_FRAG", "RESP_FRAG", "EVENT_FRAG", "AUDIO_TX", "AUDIO_RX", else "?".
const char *zevra_proto_type_name(int type);
