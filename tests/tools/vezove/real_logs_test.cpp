// Trimmed logs of real two-station runs (two daemons on the hub: one chat line from A to B, and
// ten lines each way): every warning or error word they hold is in the table (no OTHER block), each
// run is told with the daemon's own version line, the PROTOCOL section counts what was sent,
// acknowledged and received, and pair mode lines the two clocks up from the air.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/vezove/vezove_harness.h"

namespace {

std::string fixture(const char *name) {
    std::string path = ZEVRA_SOURCE_DIR;
    path += "/tests/tools/vezove/fixtures/";
    path += name;
    return path;
}

std::string report_of(const char *name) {
    const std::string log = test_read_file(fixture(name));
    EXPECT_FALSE(log.empty()) << name;
    return plain_report(summarise(log).get());
}

}  // namespace

TEST(VezoveRealLogs, EachLogIsToldWithoutUnknownWords) {
    const struct {
        const char *name;
        const char *messages;
        const char *peer;
    } cases[] = {
        {"one_line_a.log",
         "  Messages: 1 handed to the station to send; 1 acknowledged by the far\n    station; 0 failed; 0 canceled by "
         "the operator; 0 set aside to wait; 0\n    received for this station (0 acknowledgments sent).\n",
         "    N0BBB: heard 1 time, "},
        {"one_line_b.log",
         "  Messages: 0 handed to the station to send; 0 acknowledged by the far\n    station; 0 failed; 0 canceled by "
         "the operator; 0 set aside to wait; 1\n    received for this station (1 acknowledgments sent).\n",
         "    N0AAA: heard 3 times, "},
        {"ten_lines_a.log",
         "  Messages: 10 handed to the station to send; 10 acknowledged by the far\n    station; 0 failed; 0 canceled by "
         "the operator; 0 set aside to wait; 10\n    received for this station (10 acknowledgments sent).\n",
         "    N0BBB: heard 40 times, "},
        {"ten_lines_b.log",
         "  Messages: 10 handed to the station to send; 10 acknowledged by the far\n    station; 0 failed; 0 canceled by "
         "the operator; 0 set aside to wait; 10\n    received for this station (10 acknowledgments sent).\n",
         "    N0AAA: heard 40 times, "},
    };
    for (const auto &c : cases) {
        const std::string text = report_of(c.name);
        EXPECT_EQ(text.find("\nOTHER ("), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find("\nVERDICT\n  No problem found: "), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find("1 run.\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find(", ran "), std::string::npos) << c.name;
        EXPECT_NE(text.find("; ended with a normal\n         shutdown (asked to stop by the system or the program "
                            "that started\n         it).\n         zevrad 0.1.0 (linux-x64), build none\n"),
                  std::string::npos)
            << c.name << "\n" << text;
        EXPECT_NE(text.find(c.messages), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find(c.peer), std::string::npos) << c.name << "\n" << text;
    }
}

TEST(VezoveRealLogs, PairModeLinesTheClocksUp) {
    const LogsumRun r = logsum_run({"--pair", fixture("ten_lines_a.log"), fixture("ten_lines_b.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nCLOCKS\n  N0BBB's log clock is 0.00 s "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found\n  from 20 transmissions of N0AAA that N0BBB decoded and 20 of N0BBB that N0AAA\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nSTATION A (N0AAA): WHAT WENT WRONG\n  No problem found.\n"), std::string::npos) << r.out;

    // B's log as if B's computer clock ran 10 s ahead.
    TestTempDir dir("zevra-vezove");
    const std::string ahead = dir.path + "/ahead.log";
    ASSERT_TRUE(test_write_file(ahead, shift_starts(test_read_file(fixture("ten_lines_b.log")), 10)));
    const LogsumRun shifted = logsum_run({fixture("ten_lines_a.log"), ahead});
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    EXPECT_NE(shifted.out.find("\nCLOCKS\n  N0BBB's log clock is 10.00 s ahead of N0AAA's (plus or minus 0.00 s), found\n"),
              std::string::npos)
        << shifted.out;
    // Every transmission of each decoded by the other, in ten-minute bins of A's clock.
    EXPECT_NE(shifted.out.find("\n  from      A -> B                        B -> A                      \n"),
              std::string::npos)
        << shifted.out;
    EXPECT_NE(shifted.out.find("  05:30     4 keyed, 4 decoded, +0 dB     3 keyed, 3 decoded, +0 dB   \n"
                               "  05:40     16 keyed, 16 decoded, +0 dB   17 keyed, 17 decoded, +0 dB \n"),
              std::string::npos)
        << shifted.out;

    // One line each way is too few to line the clocks up.
    const LogsumRun one = logsum_run({fixture("one_line_a.log"), fixture("one_line_b.log")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\nCLOCKS\n  too few transmissions heard both ways to line the clocks up ("), std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("  The timeline below uses each log's own start time as printed, which may be off.\n"),
              std::string::npos)
        << one.out;
}
