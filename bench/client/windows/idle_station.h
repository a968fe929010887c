// What the client's CPU benchmarks against a real station share: an X server of the benchmark's
// own and a zevrad on its null sound system (password "pw") in one temporary folder, and a
// zevra-client signed in to it with a fresh text log there (this build's, or the one
// tests/support/bench_client.h names). Benchmark thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/bench_client.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

struct IdleStation {
    TestTempDir dir;
    Xvfb x;
    ZevradChild daemon;
    uint16_t port = 0;
    std::string log;

    explicit IdleStation(const char *prefix) : dir(prefix), log(dir.path + "/text.log") {}

    // "" once the X server runs and the station answers; else what failed.
    std::string start() {
        if (!x.start(dir.path, "1280x800x24")) return "Xvfb did not start";
        port = test_free_udp_port();
        if (!daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw", "--audio", "null"}))
            return "zevrad did not start";
        ControlClient probe(port);
        if (control_wait_for_help(probe).empty()) return "zevrad did not answer";
        return "";
    }

    // Starts the client on the X server, signed in, with its text log emptied and the given
    // options after the sign-in's; false when it did not start.
    bool client(TestChild *c, const std::vector<std::string> &options) {
        std::filesystem::remove(log);
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw",
                                         "--text-log", log};
        args.insert(args.end(), options.begin(), options.end());
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        return bench_client_start(c, args, dir.path, o);
    }
};
