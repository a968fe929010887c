/*
 * Passes datagrams between two loopback sockets on a background thread: down_ faces the client,
 * up_ the daemon. The constructor opens both and publishes the port before it starts run(), which
 * logs a datagram first and then forwards it unless drop is set. The destructor stops and joins
 * that thread before it closes the sockets, so run() never polls a closed descriptor.
 */
#include "tests/support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/control_datagram.h"

static int loopback_socket(uint16_t connect_port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one, which the constructor reads back
    // with getsockname().
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return fd;
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // A connected socket lets run() use plain send() and receives only from the daemon's address.
    if (connect_port) {
        a.sin_port = htons(connect_port);
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    return fd;
}

UdpRelay::UdpRelay(uint16_t daemon_port) {
    down_ = loopback_socket(0);
    up_ = loopback_socket(daemon_port);
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(down_, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay() {
    running_ = false;
    thread_.join();
    close(down_);
    close(up_);
}

std::vector<RelayDatagram> UdpRelay::snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

void UdpRelay::run() {
    std::string buf(70000, '\0');
    sockaddr_in client{};
    bool have_client = false;
    while (running_) {
        pollfd p[2] = {{.fd = down_, .events = POLLIN, .revents = 0}, {.fd = up_, .events = POLLIN, .revents = 0}};
        // The timeout brings the loop back to running_ about every 100 ms when no traffic comes.
        if (poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t l = sizeof from;
            const ssize_t n = recvfrom(p[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &l);
            // Also catches the -1 of a failed receive, and keeps the body length below from going
            // negative.
            if (n < static_cast<ssize_t>(CTRL_HEADER_BYTES)) continue;
            // Read once, so the log entry and the forwarding agree even if the test changes drop
            // in between.
            const bool dropped = drop.load();
            {
                std::lock_guard<std::mutex> lock(mu_);
                log_.push_back(RelayDatagram{.to_daemon = i == 0, .type = static_cast<uint8_t>(buf[0]),
                                             .body = buf.substr(CTRL_HEADER_BYTES, static_cast<size_t>(n) - CTRL_HEADER_BYTES),
                                             .dropped = dropped});
            }
            if (dropped) continue;
            if (i == 0) {
                // Not reached while dropping, so a client's new port is learned only from a
                // datagram that is forwarded.
                client = from;
                have_client = true;
                send(up_, buf.data(), static_cast<size_t>(n), 0);
            } else if (have_client) {
                sendto(down_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&client), sizeof client);
            }
        }
    }
}
