// One real zevrad for the command tests, on a temporary data folder (null audio, held at launch so
// every send waits in the queue): its station database may be seeded before it starts; a client
// signed in with the station password (administrator on a solo station), sessions of each role
// once the station's role passwords are set, and a runner for tables of request and answer.
// Single-threaded; the fixture owns the daemon and its folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

#define COMMAND_STATION_TECH_PASSWORD  "tech-pass-1"
#define COMMAND_STATION_ADMIN_PASSWORD "admin-pass-1"

// One request and what its answer must hold (every part, in any order).
struct CommandCase {
    std::string request;                // members without braces: "\"command\":\"x\",\"a\":1"
    std::vector<std::string> expected;  // parts the answer holds
};

class CommandStation : public ::testing::Test {
protected:
    // Starts zevrad (N0AAA unless extra names another callsign); seed writes into its database first.
    void start(const std::function<void(station_manager *)> &seed = nullptr,
               std::vector<std::string> extra = {}) {
        db = tmp.path + "/zevra.db";
        if (seed) {
            station_manager *sm = station_manager_create(db.c_str(), 0);
            ASSERT_NE(sm, nullptr);
            seed(sm);
            station_manager_destroy(sm);
        }
        port = test_free_udp_port();
        std::vector<std::string> args = {"--db", db, "--password", STATION_PAIR_PASSWORD, "--audio", "null"};
        bool named = false;
        for (const std::string &a : extra) named = named || a == "--callsign";
        if (!named) args.insert(args.end(), {"--callsign", "N0AAA"});
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port, args));
        ASSERT_TRUE(op.sign_in(port)) << z.output();
    }

    std::string cmd(const std::string &body) { return op.cmd(body); }

    // Sets the technician and administrator passwords: from then on the station password signs in
    // operators.
    void split_roles() {
        ASSERT_NE(cmd("\"command\":\"set_password\",\"role\":\"technician\",\"password\":"
                      "\"" COMMAND_STATION_TECH_PASSWORD "\"")
                      .find("\"type\":\"password_updated\""),
                  std::string::npos);
        ASSERT_NE(cmd("\"command\":\"set_password\",\"role\":\"administrator\",\"password\":"
                      "\"" COMMAND_STATION_ADMIN_PASSWORD "\"")
                      .find("\"type\":\"password_updated\""),
                  std::string::npos);
    }

    // A new session signed in with that password (and account name).
    std::unique_ptr<StationOperator> session(const std::string &password = STATION_PAIR_PASSWORD,
                                             const std::string &name = "t") {
        auto s = std::make_unique<StationOperator>();
        EXPECT_TRUE(s->sign_in(port, password, name)) << z.output();
        return s;
    }

    // Runs each case through the client; a failure names the request and its answer.
    static void run_cases(StationOperator &who, const std::vector<CommandCase> &cases) {
        for (const CommandCase &c : cases) {
            const std::string r = who.cmd(c.request);
            for (const std::string &part : c.expected)
                EXPECT_NE(r.find(part), std::string::npos)
                    << c.request << "\n -> " << r << "\n missing " << part;
        }
    }

    // Each request (a valid one, so that only the role can refuse it) is answered for a session of
    // the command's role and refused for one a role below: insufficient_role, or unauthorized
    // without a session for an operator's command. Sets the role passwords first.
    void check_roles(const std::vector<std::pair<std::string, int>> &requests) {
        split_roles();
        const char *passwords[] = {STATION_PAIR_PASSWORD, COMMAND_STATION_TECH_PASSWORD,
                                   COMMAND_STATION_ADMIN_PASSWORD};
        std::unique_ptr<StationOperator> by_role[3];
        for (int i = 0; i < 3; i++) by_role[i] = session(passwords[i]);
        for (const auto &[request, role] : requests) {
            const std::string allowed = by_role[role - 1]->cmd(request);
            EXPECT_FALSE(has(allowed, "\"code\":\"insufficient_role\"") ||
                         has(allowed, "\"code\":\"unauthorized\""))
                << request << " -> " << allowed;
            const std::string below = role > 1 ? by_role[role - 2]->cmd(request) : without_session(request);
            EXPECT_TRUE(has(below, role > 1 ? "\"code\":\"insufficient_role\"" : "\"code\":\"unauthorized\""))
                << request << " -> " << below;
        }
    }

    // Sends a request without a session: every command here needs one.
    std::string without_session(const std::string &body) {
        return op.c->request("{" + body + "}", test_wait_ms(20000));
    }

    // Waits until the daemon's output holds text n times (it logs as it goes); false after ms.
    bool wait_output(const std::string &text, size_t n = 1, int ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            const std::string out = z.output();
            size_t count = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) count++;
            if (count >= n) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A setting of the station database, read after the daemon stopped ("" when absent).
    std::string stored_setting(const char *key) {
        station_manager *sm = station_manager_create(db.c_str(), 0);
        EXPECT_NE(sm, nullptr);
        char v[600] = "";
        if (sm) station_manager_setting_get(sm, key, v, sizeof v);
        station_manager_destroy(sm);
        return v;
    }

    // The number after "key": in a JSON text (-1 when absent).
    static int64_t number_after(const std::string &json, const std::string &key, size_t from = 0) {
        const size_t at = json.find("\"" + key + "\":", from);
        return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 3));
    }
    static bool has(const std::string &json, const std::string &part) {
        return json.find(part) != std::string::npos;
    }

    TestTempDir tmp{"zevra-cmd"};
    std::string db;
    uint16_t port = 0;
    ZevradChild z;
    StationOperator op;
};
