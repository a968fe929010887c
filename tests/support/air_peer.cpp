#include "tests/support/air_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/audio/null_audio.h"

AirPeer::AirPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
}

AirPeer::~AirPeer() {
    if (fd >= 0) ::close(fd);
}

void AirPeer::join_hub(uint32_t number, uint16_t hub_port) {
    node = sockaddr_in{};
    node.sin_family = AF_INET;
    node.sin_port = htons(hub_port);
    node.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    node_known = true;
    std::vector<uint8_t> hello(LB_HEAD_BYTES);
    lb_put_head(hello.data(), LB_HELLO, number, 0, 0);
    send(hello);
}

std::string AirPeer::address() const { return "127.0.0.1:" + std::to_string(port); }

std::vector<uint8_t> AirPeer::receive(int timeout_ms) {
    static thread_local std::vector<uint8_t> buf(70000);
    socklen_t len = sizeof node;
    // Most datagrams are already queued: try once before waiting.
    ssize_t got =
        ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&node), &len);
    if (got < 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        len = sizeof node;
        got = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&node), &len);
    }
    if (got < 0) return {};
    node_known = true;
    return std::vector<uint8_t>(buf.begin(), buf.begin() + got);
}

std::vector<uint8_t> AirPeer::receive_type(uint32_t type, int timeout_ms) {
    for (;;) {
        std::vector<uint8_t> dg = receive(timeout_ms);
        if (dg.empty() || (dg.size() >= LB_HEAD_BYTES && lb_get_u32(dg.data() + 4) == type)) return dg;
    }
}

void AirPeer::send(const std::vector<uint8_t> &datagram) const {
    if (!node_known) return;
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&node), sizeof node);
}

std::vector<uint8_t> AirPeer::air_audio(uint32_t seq, uint32_t count, const std::vector<float> &samples) {
    std::vector<uint8_t> dg(LB_HEAD_BYTES + 4 * static_cast<size_t>(count), 0);
    lb_put_head(dg.data(), LB_AIR_AUDIO, 0, seq, count);
    for (size_t i = 0; i < samples.size() && i < count; i++)
        lb_put_f32(dg.data() + LB_HEAD_BYTES + 4 * i, samples[i]);
    return dg;
}
