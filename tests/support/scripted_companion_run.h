// The scripted companion radio (tests/support/scripted_companion.py) run for a test: it starts
// socat with a pty pair of which the station opens <dir>/radio, answers the companion protocol and
// prints a line per frame it gets. A test steers it through its control FIFO. Single-threaded
// use; stopped (with its socat) when it goes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct ScriptedCompanion {
    TestTempDir dir{"zevra-companion"};
    TestChild child;
    std::string port;  // the name the station opens

    // Starts the script of the source tree with the extra switches (--silent, --clock-ahead,
    // --channel 3:#zevra, ...); true once it says it is ready.
    bool start(const std::string &source_dir, const std::vector<std::string> &args = {});
    // One control line ("channel 0 hello", "hangup", ...); false when the FIFO cannot be written.
    bool control(const std::string &line);
    // How many output lines begin with text.
    size_t count(const std::string &text) const;
    // True once at least n output lines begin with text, within timeout_ms.
    bool wait_count(const std::string &text, size_t n, int timeout_ms) const;
    std::string output() const { return child.output(); }
};
