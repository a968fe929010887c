/*
 * Plays the server's side of a gpsd connection over a loopback socket, driven step by step by the
 * test. listen_any comes first, then accept_watch for a client, then send_line as often as wanted;
 * a descriptor of -1 means closed throughout.
 */
#include "tests/support/scripted_gpsd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/platform.h"

ScriptedGpsd::~ScriptedGpsd() {
    hang_up();
    refuse();
}

bool ScriptedGpsd::listen_any() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one and getsockname reads back which.
    socklen_t len = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 4) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    port = ntohs(a.sin_port);
    return true;
}

bool ScriptedGpsd::accept_watch(int timeout_ms) {
    // Only one client is held at a time: the previous one is dropped even if no new one comes.
    hang_up();
    watch.clear();
    const uint64_t until = platform_raw_ms() + uint64_t(timeout_ms);
    pollfd p{listen_fd, POLLIN, 0};
    if (listen_fd < 0 || poll(&p, 1, timeout_ms) <= 0) return false;
    client_fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_fd < 0) return false;
    while (platform_raw_ms() < until) {
        pollfd c{client_fd, POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop check the deadline, which covers both the
        // accept and the line.
        if (poll(&c, 1, 50) <= 0) continue;
        char ch;
        // A client that closes before its newline ends the wait early. Reading single bytes leaves
        // whatever follows the newline unread.
        if (read(client_fd, &ch, 1) != 1) return false;
        if (ch == '\n') return true;
        watch += ch;
    }
    return false;
}

bool ScriptedGpsd::send_line(const std::string &line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a vanished client into a false result instead of a SIGPIPE that would end
    // the test process.
    return client_fd >= 0 && send(client_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

void ScriptedGpsd::hang_up() {
    if (client_fd >= 0) close(client_fd);
    client_fd = -1;
}

void ScriptedGpsd::refuse() {
    if (listen_fd >= 0) close(listen_fd);
    listen_fd = -1;
}

std::string scripted_tpv(double lat, double lon, const std::string &extra, int mode) {
    char text[256];
    // extra lands inside the object, so it must bring its own leading comma. The whole report has
    // to fit in 255 characters, as snprintf cuts off the rest.
    std::snprintf(text, sizeof text, "{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":%d,\"lat\":%.7f,\"lon\":%.7f%s}",
                  mode, lat, lon, extra.c_str());
    return text;
}
