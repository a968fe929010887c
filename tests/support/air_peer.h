// A hand-driven simulated-air hub for tests and benchmarks of the null backend: a UDP socket on
// 127.0.0.1 that learns a node's address from the datagrams it sends and answers with air
// datagrams built by the caller. Single-threaded use; the owner closes it by destruction.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct AirPeer {
    int fd = -1;
    uint16_t port = 0;
    sockaddr_in node{};  // where the last datagram came from
    bool node_known = false;

    AirPeer();
    ~AirPeer();
    AirPeer(const AirPeer &) = delete;
    AirPeer &operator=(const AirPeer &) = delete;

    std::string address() const;  // "127.0.0.1:<port>"
    // The next datagram within timeout_ms (empty on time-out); remembers its sender.
    std::vector<uint8_t> receive(int timeout_ms = 2000);
    // The next datagram of this type, skipping others (empty on time-out).
    std::vector<uint8_t> receive_type(uint32_t type, int timeout_ms = 2000);
    void send(const std::vector<uint8_t> &datagram) const;  // to the node
    // Acts as node `number` of the hub at 127.0.0.1:hub_port: the hub becomes the peer and is
    // sent this node's hello.
    void join_hub(uint32_t number, uint16_t hub_port);
    // An LB_AIR_AUDIO of count samples (the given ones, else zeros) with sequence seq.
    static std::vector<uint8_t> air_audio(uint32_t seq, uint32_t count,
                                          const std::vector<float> &samples = {});
};
