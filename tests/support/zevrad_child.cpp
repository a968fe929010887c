#include "tests/support/zevrad_child.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

static uint16_t free_port(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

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
