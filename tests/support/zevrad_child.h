// Runs the real zevrad as a child process for tests: its own data folder (ZEVRA_DATA_DIR, so the
// station database is <folder>/zevra.db), a control port on 127.0.0.1, no web bridge, and its
// output captured in a file of that folder. Stopped with SIGTERM (and reaped) by stop(); killed
// if still running when it goes. Single-threaded use; the test owns the data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_child.h"

// A UDP port of 127.0.0.1 that was free a moment ago, drawn below the kernel's ephemeral range so
// that sockets bound to port 0 meanwhile cannot take it, and held to the end of this program
// against every other test program drawing ports this way (and against a second draw here).
uint16_t test_free_udp_port();
// The same for TCP.
uint16_t test_free_tcp_port();

struct ZevradChild : TestChild {
    // Starts program (tests pass ZEVRA_BIN_DIR "/zevrad") with --port port --local-only --ws 0
    // --no-log-file and the extra arguments.
    bool start(const std::string &program, const std::string &data_dir, uint16_t port,
               const std::vector<std::string> &extra = {});
    // Starts program with exactly these arguments and ZEVRA_DATA_DIR = data_dir (made when missing),
    // plus the options' environment; the output goes to a file in data_dir.
    bool start_with(const std::string &program, const std::string &data_dir,
                    const std::vector<std::string> &args, TestChildOptions options = {});
};
