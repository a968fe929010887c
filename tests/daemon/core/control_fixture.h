// A real control interface for tests and benchmarks: a station database in a temporary folder,
// the control plane on an ephemeral port of 127.0.0.1 (its handlers get the plane's own bare
// daemon record), and helpers to sign in.
#pragma once

#include <string>

#include "common/json.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/udp_server.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_temp.h"

struct ControlStation {
    TestTempDir tmp{"zevra-control"};  // removed after the station is stopped
    std::string dir = tmp.path;
    std::string db = dir + "/zevra.db";
    station_manager *sm = nullptr;
    control_plane *cp = nullptr;
    uint16_t port = 0;

    // Opens (or reopens) the database and starts the control plane; false on any failure.
    bool start(const char *cli_password = nullptr) {
        if (dir.empty()) return false;
        sm = station_manager_create(db.c_str(), 3600);
        if (!sm) return false;
        control_plane_config cfg;
        cfg.store = sm;
        cfg.db_path = db.c_str();
        cfg.port = 0;
        cfg.cli_password = cli_password;
        cp = control_plane_create(&cfg);
        if (!cp) return false;
        if (!control_plane_start(cp)) return false;
        port = udp_server_bound_port(cp->server);
        return true;
    }

    void stop() {
        control_plane_destroy(cp);
        cp = nullptr;
        station_manager_destroy(sm);
        sm = nullptr;
    }

    ~ControlStation() { stop(); }
};

// Signs in; the client id, or 0 with the answer in *answer.
inline uint32_t control_sign_in(ControlClient &c, const std::string &password, const std::string &name = "",
                                std::string *answer = nullptr) {
    std::string cmd = "{\"command\":\"auth\",\"password\":\"" + password + "\"";
    if (!name.empty()) cmd += ",\"client_name\":\"" + name + "\"";
    cmd += "}";
    std::string r = c.request(cmd, 5000);
    if (answer) *answer = r;
    const int64_t id = json_get_int64(r.c_str(), "client_id", 0);
    return id > 0 ? static_cast<uint32_t>(id) : 0;
}
