// One real zevrad (N0AAA, null audio) for command tests, started without --transmit-at-start so
// that the launch inhibit holds every line in the send queue, and a signed-in control client.
// Single-threaded; the fixture owns the daemon and its data folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// The answer to a chat line sent while the launch inhibit holds the queue.
inline const std::string kHeldLine =
    "{\"type\":\"send\",\"message\":\"Message held: transmit is inhibited; it goes when Inhibit is lifted\"}";

class HeldStation : public ::testing::Test {
protected:
    void SetUp() override {
        port = test_free_udp_port();
        ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                            {"--db", tmp.path + "/zevra.db", "--password", STATION_PAIR_PASSWORD, "--callsign",
                             "N0AAA", "--audio", "null"}));
        ASSERT_TRUE(op.sign_in(port)) << z.output();
    }
    std::string cmd(const std::string &body) { return op.cmd(body); }
    // The send queue once it holds what is looked for: a sent line reaches the queue through the
    // loop, a moment after the command has answered.
    std::string queue_with(const std::string &what) {
        std::string q;
        for (int i = 0; i < 500; i++) {
            q = cmd("\"command\":\"get_send_queue\"");
            if (q.find(what) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return q;
    }
    // The number after "key": in a JSON text (-1 when absent).
    static int64_t number_after(const std::string &json, const std::string &key, size_t from = 0) {
        const size_t at = json.find("\"" + key + "\":", from);
        return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 3));
    }
    uint16_t port = 0;
    TestTempDir tmp{"zevra-held"};
    ZevradChild z;
    StationOperator op;
};
