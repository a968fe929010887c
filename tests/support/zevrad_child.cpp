#include "tests/support/zevrad_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// True when a socket of this type can bind 127.0.0.1:port now (port 0: any; *got says which).
bool can_bind(int type, uint16_t port, uint16_t *got) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    socklen_t l = sizeof a;
    ok = ok && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l) == 0;
    close(fd);
    if (ok) *got = ntohs(a.sin_port);
    return ok;
}

// The lowest port the kernel hands out for a bind to port 0 or a connect (0 when unknown).
uint16_t ephemeral_low() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    return (in >> low) && low <= 65535 ? static_cast<uint16_t>(low) : 0;
}

// Whether this program now holds the port against every other test program: a lock on a file
// named for it in one folder of this user's, let go when the program ends. Two programs that
// drew the same free port before either child bound it would otherwise both start on it.
bool reserve_port(uint16_t port) {
    static std::vector<int> held;  // open to the end: the locks last as long as the program
    static const std::string dir = [] {
        std::string d = "/tmp/zevra-test-ports-" + std::to_string(getuid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    const int fd = open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no lock to be had: the draw alone decides, as before
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    held.push_back(fd);
    return true;
}

// A port drawn below the kernel's ephemeral range, so no socket bound to port 0 in the meantime
// (by any program on the machine) can take it before the child binds it; drawn at random, and
// held against the other test programs (reserve_port). Port 0's choice when the range leaves no
// room below it.
uint16_t free_port(int type) {
    constexpr uint16_t kFirst = 10000;
    static std::minstd_rand draw(static_cast<uint32_t>(getpid()) * 2654435761u ^
                                 static_cast<uint32_t>(std::random_device{}()));
    const uint16_t low = ephemeral_low();
    uint16_t got = 0;
    if (low > kFirst + 1000)
        for (int i = 0; i < 200; i++) {
            const uint16_t p = static_cast<uint16_t>(kFirst + draw() % (low - kFirst));
            if (can_bind(type, p, &got) && reserve_port(got)) return got;
        }
    return can_bind(type, 0, &got) ? got : 0;
}

}  // namespace

uint16_t test_free_udp_port() { return free_port(SOCK_DGRAM); }
uint16_t test_free_tcp_port() { return free_port(SOCK_STREAM); }

bool ZevradChild::start(const std::string &program, const std::string &data_dir, uint16_t port,
                        const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--local-only", "--ws",
                                     "0",      "--no-log-file"};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_with(program, data_dir, args);
}

bool ZevradChild::start_with(const std::string &program, const std::string &data_dir,
                             const std::vector<std::string> &args, TestChildOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    options.env.insert(options.env.begin(), "ZEVRA_DATA_DIR=" + data_dir);  // the caller's entries come after
    return TestChild::start(program, args, data_dir, options);
}
