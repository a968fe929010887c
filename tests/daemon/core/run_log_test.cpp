/*
 * Checks where the run log goes, which word names the reason for a stop, the build banner, and the
 * lines a run leaves in its log. The first three tests compare returned text with literals or with
 * the build's own values. The last drives the shared logger in order: sink registered, log opened
 * in a temporary directory, start and stop noted, file closed, then its text read back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/version.h"
#include "daemon/core/run_log.h"
#include "tests/support/test_temp.h"

TEST(RunLog, PathRules) {
    struct row {
        const char *log_file;
        const char *db;
        const char *want;
    } rows[] = {
        {nullptr, "/data/zevra.db", "/data/zevrad.log"},
        {nullptr, "/radio/field.db", "/radio/field.zevrad.log"},
        {nullptr, "station", "station.zevrad.log"},
        {nullptr, "Zevra.DB", "Zevra.DB.zevrad.log"},
        {nullptr, "/data/", "/data/zevrad.log"},
        {nullptr, ".db", ".db.zevrad.log"},
        {"", "zevra.db", "zevrad.log"},
        {nullptr, nullptr, "zevrad.log"},
        {"/var/log/z/run.log", "/data/zevra.db", "/var/log/z/run.log"},
        {nullptr, "D:\\radio\\field.db", "D:\\radio\\field.zevrad.log"},
    };
    // An explicit log path wins, and an empty one counts as none. Otherwise the name follows the
    // database: zevra.db gives plain zevrad.log beside it, field.db gives field.zevrad.log. The
    // suffix match is case-sensitive, and a bare ".db" keeps its whole name.
    for (auto &r : rows) {
        char buf[600];
        EXPECT_EQ(run_log_resolve(r.log_file, false, r.db, buf, sizeof buf), 1) << r.want;
        EXPECT_STREQ(buf, r.want);
    }
    // The junk shows that a disabled log also clears the buffer.
    char buf[600] = "junk";
    EXPECT_EQ(run_log_resolve("/x.log", true, "/d/zevra.db", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // The limit is on the path, not this 600-byte buffer: 511 characters pass, 512 are refused.
    std::string long_path(512, 'a');
    EXPECT_EQ(run_log_resolve(long_path.c_str(), false, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(run_log_resolve(long_path.substr(0, 511).c_str(), false, nullptr, buf, sizeof buf), 1);
}

TEST(RunLog, StopReasons) {
    EXPECT_STREQ(run_log_stop_reason(2, ""), "sigint");
    EXPECT_STREQ(run_log_stop_reason(15, nullptr), "sigterm");
    EXPECT_STREQ(run_log_stop_reason(-1, ""), "signal");
    EXPECT_STREQ(run_log_stop_reason(0, ""), "loop_ended");
    // A named failed part outranks the signal number.
    EXPECT_STREQ(run_log_stop_reason(2, "timer_thread"), "start_failed");
}

TEST(RunLog, BannerNamesTheBuild) {
    char buf[256];
    run_log_banner(buf, sizeof buf);
    std::string want = std::string("zevrad ") + zevra_build_version() +
                       (zevra_build_channel()[0] ? std::string(" ") + zevra_build_channel() : "") + " (" +
                       zevra_build_platform_tag() + ") git " +
                       (zevra_build_git_hash()[0] ? zevra_build_git_hash() : "none (development build)");
    EXPECT_EQ(buf, want);
}

namespace {
std::string g_last;
// Each publish overwrites the last, so g_last holds just the newest event.
void keep(const char *json, size_t n) { g_last.assign(json, n); }
}  // namespace

TEST(RunLog, StartAndStopEvents) {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_add_publish_sink(keep);
    TestTempDir tmp("zevra_runlog_core");
    const std::string dir = tmp.path;
    std::string db = dir + "/zevra.db";
    ASSERT_EQ(run_log_start(nullptr, false, db.c_str(), 4096), 1);
    run_log_note_start(db.c_str());
    run_log_note_stop("sigterm", nullptr, 42);
    log_run_file_close();
    FILE *f = fopen((dir + "/zevrad.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[4096] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    std::string log(text, n);
    EXPECT_NE(log.find("log_file_open path=" + dir + "/zevrad.log max_bytes=4096"), std::string::npos);
    EXPECT_NE(log.find("run_started version=" + std::string(zevra_build_version()) + " channel="),
              std::string::npos);
    EXPECT_NE(log.find(" pid="), std::string::npos);
    EXPECT_NE(log.find(" db=" + db), std::string::npos);
    EXPECT_NE(log.find("run_stopping reason=sigterm failed=\"\" uptime_s=42"), std::string::npos);

    // A run log that cannot be opened is reported and changes nothing else.
    EXPECT_EQ(run_log_start((dir + "/missing/x.log").c_str(), false, nullptr, 4096), 0);
    EXPECT_NE(g_last.find("\"event\":\"log_file_failed\""), std::string::npos);
    // Disabled returns 0 like a failed open, even with a usable database path.
    EXPECT_EQ(run_log_start(nullptr, true, db.c_str(), 4096), 0);
}
