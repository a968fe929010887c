// The control port's intake: the receive thread drains the socket into it as datagrams come, so a
// flood fills this bounded queue (the busiest sender's oldest datagram goes first) instead of the
// kernel's, where a stop would be lost with the rest. The server thread takes one datagram at a
// time in the order they came, except that a stop (tune_stop, stop_rig_control,
// cancel_transmission, set_tx_inhibit) with nothing of its sender's before it goes ahead of every
// other, once per 100 ms per sender. Push from one thread, take from another; the intake owns what
// it queues and hands a taken datagram's bytes to the caller.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct udp_intake;

struct udp_intake_item {
    sockaddr_in from{};
    std::vector<uint8_t> bytes;  // the datagram as it came, head included
    bool stop = false;           // a stop command
    uint64_t seq = 0;            // its place in the order they came
};

// Null when memory runs out.
udp_intake *udp_intake_create();
void udp_intake_destroy(udp_intake *q);
// A datagram as received, for a push (the intake copies it).
struct udp_intake_datagram {
    sockaddr_in from;
    const uint8_t *data;
    size_t n;
};
// Queues copies of count datagrams; while the queue is full the busiest sender's oldest datagram is
// dropped (counted).
void udp_intake_push(udp_intake *q, const udp_intake_datagram *d, int count);
// The next datagram by the rule above; false when none came within wait_ms or the intake was woken.
bool udp_intake_take(udp_intake *q, udp_intake_item *out, int wait_ms, int64_t now_ms);
// Ends a take that waits (the server stops).
void udp_intake_wake(udp_intake *q);
// Datagrams dropped from the queue since the last call (the count starts again).
uint64_t udp_intake_dropped_take(udp_intake *q);
// Whether a datagram is a single-datagram command naming a stop.
bool udp_intake_is_stop(const uint8_t *data, size_t n);
