/*
 * Drives the run log with two hand-set clocks, then reads the written file back as text. The
 * fixture points both clocks at globals, so a test moves time by adding to them and can compare
 * whole lines exactly. One clock yields the seconds in brackets, the other the dates in the marker
 * lines. Tests open the log under a large or small cap, write records, and inspect the file and
 * its ".1" neighbour, which holds the previous generation. The logger is process-wide state, so it
 * is prepared before each test and the file is closed afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "tests/support/test_temp.h"

namespace {

// Both clocks count milliseconds and move only when a test changes them. Advancing one without the
// other is how a test imitates a clock being set.
uint64_t g_log_ms = 0;
int64_t g_wall_ms = 0;
uint64_t test_clock() { return g_log_ms; }
int64_t test_wall() { return g_wall_ms; }

// A file that cannot be opened reads as an empty string, so its absence surfaces as a failed
// comparison in the caller.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// getline drops the newline and adds no empty entry for a final one, so the size equals the number
// of lines written.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

class RunFile : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        dir = test_temp_dir_until_exit("zevra_runlog");
        path = dir + "/zevrad.log";
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ, so the local time in the marks equals the UTC
        // time in parentheses.
        tzset();
        log_init(64);
        log_set_stdout_suppressed(true);
        log_clear_publish_sinks();
        // Starts away from zero on purpose: a first stamp of [0.000] then shows that seconds count
        // from the opening of the file, not from the clock's own origin.
        g_log_ms = 1000000;
        g_wall_ms = 1700000000000LL;  // 2023-11-14T22:13:20Z
        log_set_clock(test_clock);
        log_set_utc_clock(test_wall);
    }
    void TearDown() override {
        // Some tests have closed the file already, so closing twice has to be harmless. This call
        // also covers a test that stops early at an ASSERT.
        log_run_file_close();
    }
};

}  // namespace

TEST_F(RunFile, MarkersAndRecordLines) {
    ASSERT_EQ(log_run_file_open(path.c_str(), 1 << 20, "zevrad 1.0 (linux-x64) git abc"), 1);
    char got[600];
    log_run_file_path(got, sizeof got);
    EXPECT_EQ(path, got);
    g_log_ms += 12034;
    g_wall_ms += 12034;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "hello");
    log_write(LOG_DEBUG, LOG_CAT_GENERAL, "below info: not in the run log");
    log_kv kv = log_kv_str("path", "/x");
    log_write_kv(LOG_WARN, LOG_CAT_SESSION, "ev", &kv, 1);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "two\nlines");
    log_run_file_close();
    log_run_file_path(got, sizeof got);
    EXPECT_STREQ(got, "");

    auto lines = lines_of(read_file(path));
    // Two opening markers, four lines from the three accepted records, and the end marker. The
    // debug record adds nothing.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "[0.000] ==== start of run 2023-11-14T22:13:20Z UTC | zevrad 1.0 (linux-x64) git abc | "
              "the [seconds] on each line count from this start ====");
    EXPECT_EQ(lines[1], "[0.000] ==== time 2023-11-14 22:13:20 UTC (22:13:20Z) ====");
    EXPECT_EQ(lines[2], "[12.034] [info ] [general] hello");
    // Key-value records pad the category to eight characters, while plain records pad it to seven,
    // hence "[session ]" here and "[general]" above.
    EXPECT_EQ(lines[3], "[12.034] [warn ] [session ] ev path=/x");
    EXPECT_EQ(lines[4], "[12.034] [info ] [general] two");
    // The newline inside the message is written as it is, so the second half stands on a line
    // without stamp or level.
    EXPECT_EQ(lines[5], "lines");
    EXPECT_EQ(lines[6], "[12.034] ==== end of run 2023-11-14T22:13:32Z UTC ====");
}

TEST_F(RunFile, TimeMarksOnHourChangeAndClockJump) {
    ASSERT_EQ(log_run_file_open(path.c_str(), 1 << 20, "label"), 1);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "a");
    g_log_ms += 1000;
    g_wall_ms += 1000;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "b");  // same hour: no mark
    g_wall_ms += 999;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "c");  // 999 ms apart: no mark
    // The wall clock has now gained 999 + 2000 = 2999 ms on the log clock, which is still at
    // 1.000. The wall time reads 22:13:23.999, shown as 22:13:23 in the mark.
    g_wall_ms += 2000;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "d");  // clock set: jump mark
    // Both clocks advance by the same hour, so their distance is unchanged and the mark carries no
    // note about a set clock.
    g_log_ms += 3600000;
    g_wall_ms += 3600000;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "e");  // new hour: plain mark
    log_run_file_close();
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[2].find("] a"), std::string::npos);
    EXPECT_NE(lines[3].find("] b"), std::string::npos);
    EXPECT_NE(lines[4].find("] c"), std::string::npos);
    EXPECT_EQ(lines[5],
              "[1.000] ==== time 2023-11-14 22:13:23 UTC (22:13:23Z) | the station's clock was set ====");
    EXPECT_NE(lines[6].find("] d"), std::string::npos);
    EXPECT_EQ(lines[7], "[3601.000] ==== time 2023-11-14 23:13:23 UTC (23:13:23Z) ====");
    EXPECT_NE(lines[8].find("] e"), std::string::npos);
}

TEST_F(RunFile, RotationAtCap) {
    ASSERT_EQ(log_run_file_open(path.c_str(), 1000, "label"), 1);
    std::string filler(60, 'f');
    int written = 0;
    struct stat st;
    // The loop ends once the rename has produced the older file. The two opening lines take 174
    // bytes and each record 91, so the tenth record brings the size to 1084 and passes the cap of
    // 1000. The bound of 100 stops the test if rotation never happens.
    while (stat((path + ".1").c_str(), &st) != 0 && written < 100) {
        log_write(LOG_INFO, LOG_CAT_GENERAL, "%03d %s", written, filler.c_str());
        written++;
    }
    ASSERT_LT(written, 100);
    auto older = lines_of(read_file(path + ".1"));
    std::string last_older = older.back();
    // Rebuilds the three-digit number of the last record, such as "009" after ten writes. It must
    // be in the older file, since rotation follows the write that reaches the cap.
    EXPECT_NE(
        last_older.find(std::to_string(written - 1).insert(0, 3 - std::to_string(written - 1).size(), '0')),
        std::string::npos);
    // The older generation reached the cap with its last line.
    EXPECT_GE(read_file(path + ".1").size(), 1000u);
    // Without its last line and that line's newline the file was still below the cap, so rotation
    // did not come a record late.
    EXPECT_LT(read_file(path + ".1").size() - last_older.size() - 1, 1000u);
    auto fresh = lines_of(read_file(path));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(
        fresh[0],
        "[0.000] ==== continued 2023-11-14T22:13:20Z UTC | label | the earlier lines of this run are in " +
            path + ".1 ====");
    EXPECT_TRUE(starts_with(fresh[1], "[0.000] ==== time "));
}

TEST_F(RunFile, EveryContinuedFileRepeatsTheRunsHeader) {
    ASSERT_EQ(log_run_file_open(path.c_str(), 4000, "label"), 1);
    log_kv kv[] = {log_kv_str("version", "1.2"), log_kv_i64("pid", 77)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "run_started", kv, 2);
    // Ends the part that is repeated: the record written between opening and this call reappears
    // in each continued file as a "run header" line, and later records do not.
    log_run_file_header_end();
    // Three generations of junk: the original file and its first continuation are long gone.
    std::string filler(60, 'j');
    // This makes 150 records of 91 bytes, 13650 in all, which is more than three times the cap.
    for (int i = 0; i < 3 * 4000 / 80; i++)
        log_write(LOG_WARN, LOG_CAT_GENERAL, "%03d %s", i, filler.c_str());
    for (const std::string &file : {path, path + ".1"}) {
        auto lines = lines_of(read_file(file));
        ASSERT_GE(lines.size(), 4u) << file;
        EXPECT_TRUE(starts_with(lines[0], "[0.000] ==== continued ")) << file;
        EXPECT_TRUE(starts_with(lines[1], "[0.000] ==== time ")) << file;
        EXPECT_EQ(lines[2],
                  "[0.000] ==== run header | start of run 2023-11-14T22:13:20Z UTC | label | the [seconds] "
                  "on each line count from this start ====")
            << file;
        EXPECT_EQ(lines[3],
                  "[0.000] ==== run header | [info ] [general ] run_started version=1.2 pid=77 ====")
            << file;
        EXPECT_TRUE(starts_with(lines[4], "[0.000] [warn ] [general] ")) << file;
    }
}

TEST_F(RunFile, FailedRenameRetriesAfterAnEighthOfTheCap) {
    // A non-empty directory in the older generation's place cannot be replaced.
    ASSERT_EQ(mkdir((path + ".1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((path + ".1/keep").c_str(), 0755), 0);
    ASSERT_EQ(log_run_file_open(path.c_str(), 1000, "label"), 1);
    std::string filler(60, 'f');
    // Twenty records of 87 bytes pass the cap and leave enough output after it for a second
    // attempt.
    for (int i = 0; i < 20; i++) log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", filler.c_str());
    std::string text = read_file(path);
    size_t first = text.find("could not rename this file to " + path +
                             ".1 at 2023-11-14T22:13:20Z UTC; trying again after 125 more bytes");
    ASSERT_NE(first, std::string::npos);
    // The next try came 125 bytes later (the marker itself counts), announced the same way.
    size_t second = text.find("could not rename", first + 10);
    ASSERT_NE(second, std::string::npos);
    // Distances are taken between line starts, so the first marker's own length is included.
    size_t line_start = text.rfind('\n', first) + 1;
    size_t second_start = text.rfind('\n', second) + 1;
    EXPECT_GE(second_start - line_start, 125u);
    // The extra 250 bytes allow for whole lines overshooting the 125 byte step.
    EXPECT_LT(second_start - line_start, 125u + 250u);
}

// An eighth of 5 is 0 in integer division, so the retry step has to be raised to 1.
TEST_F(RunFile, TinyCapStepsOneByte) {
    ASSERT_EQ(mkdir((path + ".1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((path + ".1/keep").c_str(), 0755), 0);
    ASSERT_EQ(log_run_file_open(path.c_str(), 5, "l"), 1);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "x");
    EXPECT_NE(read_file(path).find("trying again after 1 more bytes"), std::string::npos);
}

TEST_F(RunFile, OpeningFullFileRotatesFirst) {
    {
        std::ofstream f(path);
        f << std::string(2000, 'o') << "\n";
    }
    ASSERT_EQ(log_run_file_open(path.c_str(), 1000, "label"), 1);
    // The old content moves aside whole, 2000 characters and a newline. The new file opens with
    // "start of run", not "continued", because those bytes belong to an earlier run.
    EXPECT_EQ(read_file(path + ".1").size(), 2001u);
    EXPECT_TRUE(starts_with(read_file(path), "[0.000] ==== start of run "));
}

TEST_F(RunFile, PathLimits) {
    EXPECT_EQ(log_run_file_open(nullptr, 10, "l"), 0);
    EXPECT_EQ(log_run_file_open("", 10, "l"), 0);
    // Folders deep enough to make paths of 511 and 512 characters.
    std::string base = dir;
    // Each round adds 51 characters, so the loop stops between 400 and 450 and the last name stays
    // at 111 characters or fewer, within the usual limit for one path component.
    while (base.size() < 400) {
        base += "/" + std::string(50, 'd');
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    }
    std::string ok = base + "/" + std::string(511 - base.size() - 1, 'n');
    std::string too_long = base + "/" + std::string(512 - base.size() - 1, 'n');
    ASSERT_EQ(ok.size(), 511u);
    ASSERT_EQ(too_long.size(), 512u);
    EXPECT_EQ(log_run_file_open(too_long.c_str(), 1000, "l"), 0);
    EXPECT_EQ(log_run_file_open(ok.c_str(), 1000, "l"), 1);
    log_run_file_close();
    EXPECT_EQ(log_run_file_open((dir + "/missing/x.log").c_str(), 1000, "l"), 0);
    // Filled beforehand so that an empty result proves the call wrote to the buffer, even though
    // the last opening failed.
    char got[16] = "junk";
    log_run_file_path(got, sizeof got);
    EXPECT_STREQ(got, "");
}
