// A UDP relay on 127.0.0.1 between a client and a daemon's control port, for link tests: it
// forwards both ways (answers go to the client address heard last, so a client on a new port is
// followed), keeps a log of every datagram, and drops everything while told to. Runs its own
// thread; the test reads the log under the relay's lock through snapshot().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RelayDatagram {
    bool to_daemon = false;
    uint8_t type = 0;
    std::string body;
    bool dropped = false;
};

struct UdpRelay {
    uint16_t port = 0;  // where the client connects
    std::atomic<bool> drop{false};

    explicit UdpRelay(uint16_t daemon_port);
    ~UdpRelay();
    UdpRelay(const UdpRelay &) = delete;
    UdpRelay &operator=(const UdpRelay &) = delete;
    std::vector<RelayDatagram> snapshot();

private:
    int down_ = -1, up_ = -1;
    std::atomic<bool> running_{true};
    std::mutex mu_;
    std::vector<RelayDatagram> log_;
    std::thread thread_;
    void run();
};
