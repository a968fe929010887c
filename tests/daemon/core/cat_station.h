// One real zevrad keying the scripted radio on its pty pair (tools/scripted-radio): the radio
// started and stored as the station's rig, the station started on its data folder with a
// signed-in client on its notifications, and what the tests read back from both. Single-threaded.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/rig/rig_key_mark.h"
#include "tests/daemon/core/cat_rig_store.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// One station (listen-only unless told otherwise), with a signed-in client on its notifications.
struct CatStation {
    TestTempDir dir{"zevrad-cat"};
    ZevradChild z;
    ScriptedRadio radio;
    StationOperator op;
    uint16_t port = 0;
    std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";  // a benchmark may run another build's

    bool start(const std::vector<std::string> &radio_args = {}, const std::string &rig_file = "",
               const std::vector<std::pair<std::string, std::string>> &more = {},
               const std::vector<std::string> &station_args = {}) {
        return prepare(radio_args, rig_file, more) && launch(station_args);
    }
    // The radio started and stored as the rig of the station, which is not started yet.
    bool prepare(const std::vector<std::string> &radio_args = {}, const std::string &rig_file = "",
                 const std::vector<std::pair<std::string, std::string>> &more = {}) {
        if (!radio.start(ZEVRA_BIN_DIR, radio_args)) return false;
        return cat_rig_store(dir.path + "/data", radio.port, rig_file, more);
    }
    // Starts the station (again) on its data folder and signs a fresh client in.
    bool launch(const std::vector<std::string> &station_args = {}) {
        port = test_free_udp_port();
        std::vector<std::string> args = {"--audio", "null",       "--callsign",
                                         "W1AW",    "--password", STATION_PAIR_PASSWORD};
        args.insert(args.end(), station_args.begin(), station_args.end());
        if (!z.start(zevrad, dir.path + "/data", port, args)) return false;
        op = StationOperator();
        if (!op.sign_in(port)) return false;
        op.subscribe("notifications");
        return true;
    }
    // The radio keyed by the station (allowed to transmit): by its own first transmission, or by a
    // key test asked for when none came yet. True once the radio got a key-up.
    bool keyed_by_station() {
        // A key test is taken once the tune machine sees the radio.
        if (!z.wait_for_output("tune_block why=none", 30000)) return false;
        if (radio.count("TX;") == 0) op.cmd("\"command\":\"key_test\"");
        return radio.wait_command("TX;", 1, 30000);
    }
    std::string mark() const {
        char path[512];
        rig_key_mark_path((dir.path + "/data/zevra.db").c_str(), path, sizeof path);
        return path;
    }
    std::string why() { return "radio:\n" + radio.joined() + "\n" + z.output(); }
};

// CLOCK_MONOTONIC in microseconds: the clock of the scripted radio's command lines.
inline uint64_t cat_monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// A client that signs in now and hears the notices still standing.
inline bool cat_late_client_hears(uint16_t port, const std::vector<std::string> &parts, std::string *seen) {
    StationOperator late;
    if (!late.sign_in(port)) return false;
    late.subscribe("notifications");
    const bool heard = late.wait_event(parts, 10000);
    *seen = late.all_seen();
    return heard;
}

// The radio's first answer to the station from command `from` on: "TX;" or "RX;" (empty when
// neither came within timeout_ms).
inline std::string cat_first_key_command(const ScriptedRadio &radio, size_t from, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto cmds = radio.commands();
        for (size_t i = from; i < cmds.size(); i++)
            if (cmds[i].text == "TX;" || cmds[i].text == "RX;") return cmds[i].text;
        if (std::chrono::steady_clock::now() >= end) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The commands the radio got from `from` on, as one text.
inline std::string cat_joined_from(const ScriptedRadio &radio, size_t from) {
    std::string out;
    const auto cmds = radio.commands();
    for (size_t i = from; i < cmds.size(); i++) out += cmds[i].text;
    return out;
}

// The index of the first command `text` at or after `from` (npos when none).
inline size_t cat_command_at(const std::vector<ScriptedRadioCommand> &cmds, const std::string &text,
                             size_t from) {
    for (size_t i = from; i < cmds.size(); i++)
        if (cmds[i].text == text) return i;
    return std::string::npos;
}

// The time of the radio's nth command `text` (0 when it has not come).
inline uint64_t cat_nth_command_us(const ScriptedRadio &radio, const std::string &text, size_t n) {
    size_t seen = 0;
    for (const ScriptedRadioCommand &c : radio.commands())
        if (c.text == text && ++seen == n) return c.t_us;
    return 0;
}
