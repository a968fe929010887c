// A running zevrad keeps the attention file of ZEVRA_ATTENTION_FILE: written at start, and again
// with a line heard once it is in the station database; a watcher never finds the temporary file
// in place of the real one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True once the file holds the part (polled: the file is the daemon's only output here).
bool wait_file_holds(const std::string &path, const std::string &part, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (read_file(path).find(part) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(ZevradAttention, TheFileFollowsALineHeard) {
    TestTempDir tmp{"zevra-attention"};
    const std::string file = tmp.path + "/attention.json";
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    TestChildOptions env;
    env.env.push_back(std::string("ZEVRA_ATTENTION_FILE=").append(file));
    const std::string program = ZEVRA_BIN_DIR "/zevrad", db_path = tmp.path + "/zevra.db";
    const std::vector<std::string> args = {"--port", std::to_string(port), "--local-only", "--ws", "0",
                                           "--no-log-file", "--db", db_path, "--callsign", "N0AAA", "--audio",
                                           "null"};
    ASSERT_TRUE(z.start_with(program, tmp.path, args, env));
    ASSERT_TRUE(wait_file_holds(file, "\"callsign\":\"N0AAA\",\"unread_mail\":0", test_wait_ms(30000))) << z.output();

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO messages (crc16, sender, receiver, kind, length, body, complete, "
                           "first_heard_ms, last_heard_ms, mine, emerg_call_kind) VALUES (4660, 'N0BBB', 'N0AAA', 1, 5, "
                           "CAST('hello' AS BLOB), 1, 1, 1, 0, 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_TRUE(wait_file_holds(file, "\"from\":\"N0BBB\",\"to_us\":true,\"body\":\"hello\"", test_wait_ms(30000)))
        << read_file(file) << z.output();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_NE(z.output().find("attention_state_written unread_mail=0 texts=1 emerg_open=0"), std::string::npos)
        << z.output();
}

}  // namespace
