// A scripted gpsd for tests: listens on 127.0.0.1 (a free port), takes one client at a time,
// reads its "?WATCH" command and then writes the report lines the test chooses; it can hang up on
// the client or stop listening (refuse). Single-threaded use from the test; nothing runs behind it.
#pragma once

#include <cstdint>
#include <string>

struct ScriptedGpsd {
    uint16_t port = 0;
    int listen_fd = -1;
    int client_fd = -1;
    std::string watch;  // what the client sent before its first newline

    ScriptedGpsd() = default;
    ScriptedGpsd(const ScriptedGpsd &) = delete;
    ScriptedGpsd &operator=(const ScriptedGpsd &) = delete;
    ~ScriptedGpsd();

    // Listens on a free port; false when no socket could be had.
    bool listen_any();
    // Accepts the next client and reads its first line into watch; false after timeout_ms.
    bool accept_watch(int timeout_ms);
    // Writes one report line (a newline is added).
    bool send_line(const std::string &line);
    // Closes the client's connection.
    void hang_up();
    // Stops listening: new connections are refused.
    void refuse();
};

// A TPV report line of mode 3 at lat, lon with the given extra members (",\"speed\":1.0", ...).
std::string scripted_tpv(double lat, double lon, const std::string &extra = "", int mode = 3);
