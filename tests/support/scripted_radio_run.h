// The scripted radio (tools/scripted-radio) run for a test: started with its own process group
// (its socat ends with it) on a port name in a folder of its own or a given one, waited for, and
// read back: the commands it got in order, with their times on the monotonic clock; told through
// its control FIFO when to start transmitting by itself or to turn split on. Its fixture rig file is
// tests/support/scripted_radio.ini. Single-threaded use; stopped when it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct ScriptedRadioCommand {
    uint64_t t_us = 0;  // when it came (CLOCK_MONOTONIC)
    std::string text;   // the command with its ";"
    bool ignored = false;
};

struct ScriptedRadio {
    TestTempDir dir{"zevra-radio"};
    TestChild child;
    std::string port;  // the name the station opens
    std::string control;  // its control FIFO

    // Starts bin_dir/zevra-scripted-radio with --port (port_path, or <dir>/radio when empty) and
    // the extra switches; true once it says it is ready.
    bool start(const std::string &bin_dir, const std::vector<std::string> &args = {},
               const std::string &port_path = "");
    // Ends it (and its socat) with SIGTERM to its group.
    void stop();
    std::vector<ScriptedRadioCommand> commands() const;
    // The commands it got as one text ("FA;IF;TX;...").
    std::string joined() const;
    size_t count(const std::string &command) const;
    // The radio transmits by itself from t_us (CLOCK_MONOTONIC, the commands' clock) on: true once
    // it has taken the line. Then it lets go: the moment it did (0 when it did not answer).
    bool self_tx_at(uint64_t t_us);
    uint64_t self_tx_off();
    // The operator turns split on at the radio: true once it has taken the line.
    bool split_on();
    // True once it got the command at least n times within timeout_ms.
    bool wait_command(const std::string &command, size_t n = 1, int timeout_ms = 10000) const;
    std::string output() const { return child.output(); }
};

// The fixture rig file's path in the source tree.
std::string scripted_radio_fixture(const std::string &source_dir);
// Sections to add to the fixture for a radio with two sides: the transmit VFO read as a VFO pair
// (the receiver stays on A) and the B side's dial.
const char *scripted_radio_sides_sections();
