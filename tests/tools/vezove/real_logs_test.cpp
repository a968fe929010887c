// Trimmed logs of real two-station runs (two daemons on the hub: one chat line from A to B, and
// ten lines each way): every warning or error word they hold is in the table (no OTHER block), each
// run is told with the daemon's own version line, the PROTOCOL section counts what was sent,
// acknowledged and received, and pair mode lines the two clocks up from the air.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// The section of a report from its heading's line to the next heading (a line in capitals).
std::string section_of(const std::string &report, const std::string &heading) {
    const size_t at = report.find("\n" + heading);
    if (at == std::string::npos) return "";
    const size_t end = report.find("\n\n", at + 1);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The timeline's entries, each joined back into one line.
std::vector<std::string> timeline_entries(const std::string &report) {
    std::vector<std::string> out;
    std::istringstream in(section_of(report, "TIMELINE OF THE TWO STATIONS"));
    std::string line;
    std::getline(in, line);  // the heading
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.rfind("                  ", 0) == 0 && !out.empty())
            out.back() += " " + line.substr(line.find_first_not_of(' '));
        else if (line.rfind("  ", 0) == 0)
            out.push_back(line.substr(2));
    }
    return out;
}

int count_with(const std::vector<std::string> &lines, const std::string &a, const std::string &b = "") {
    int n = 0;
    for (const std::string &l : lines) n += l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    return n;
}

}  // namespace

// Two logs of a long message that failed on a weak path (the simulated air, A's signal at B near
// the bulk frames' floor, B's at A strong): B said go each time and A sent the message each time;
// B heard each try but missed frames and asked for them again (DNAK), and A heard those answers.
// What each station's verdict says is what the timeline shows: an answer every time (no "no
// answer", no "did not decode them"), every go-ahead used (no "did not use its turn"), as many
// DNAKs as the timeline holds, and no time-of-day advice for a simulated air.
TEST(VezoveRealLogs, AFailedWeakExchangeIsToldAsItsTimelineShowsIt) {
    const LogsumRun r = logsum_run({fixture("weak_bulk_a.log"), fixture("weak_bulk_b.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> timeline = timeline_entries(r.out);
    ASSERT_FALSE(timeline.empty()) << r.out;
    const int dnaks = count_with(timeline, "B keyed", "CTS + DNAK -> A decoded 2 of 2");
    ASSERT_GE(dnaks, 2) << r.out;
    EXPECT_EQ(count_with(timeline, "B received a whole"), 0) << "the message never came whole";
    // Each go-ahead B gave was followed by A's long message, never by another ask first.
    int gos = 0;
    for (size_t i = 0; i < timeline.size(); i++) {
        if (timeline[i].find("B N0AAA asked for a turn: this station answers go") == std::string::npos) continue;
        gos++;
        size_t next = i + 1;
        while (next < timeline.size() && timeline[next].find("A keyed") == std::string::npos) next++;
        ASSERT_LT(next, timeline.size());
        EXPECT_NE(timeline[next].find("OPENER"), std::string::npos) << timeline[next];
    }
    EXPECT_GE(gos, 2);
    // The levels shown are measured ones: a frame without a level adds none.
    EXPECT_EQ(count_with(timeline, "-127"), 0) << r.out;

    const std::string a = section_of(r.out, "STATION A (N0AAA): WHAT WENT WRONG");
    const std::string b = section_of(r.out, "STATION B (N0BBB): WHAT WENT WRONG");
    EXPECT_NE(a.find("A long message to N0BBB did not get through: N0BBB answered " + std::to_string(dnaks) +
                     " of its bulk\n  transmissions with a DNAK"),
              std::string::npos)
        << a;
    EXPECT_NE(b.find("N0AAA's long message never came whole: " + std::to_string(dnaks) + " times"), std::string::npos)
        << b;
    for (const std::string &v : {a, b}) {
        for (const char *wrong : {"got no answer", "did not decode them", "did not use its turn", "said go each time",
                                  "another time of day", "No problem found"})
            EXPECT_EQ(v.find(wrong), std::string::npos) << wrong << "\n" << v;
        EXPECT_NE(v.find("simulated one of zevra-air-hub"), std::string::npos) << v;
    }
    // Each log alone gives its station's verdict as well.
    for (const auto &[log, said] : {std::pair<const char *, std::string>{"weak_bulk_a.log", "A long message to N0BBB"},
                                    {"weak_bulk_b.log", "N0AAA's long message never came whole"}}) {
        const std::string verdict = section_of(report_of(log), "VERDICT");
        EXPECT_NE(verdict.find(said), std::string::npos) << log << "\n" << verdict;
        EXPECT_EQ(verdict.find("another time of day"), std::string::npos) << log << "\n" << verdict;
    }
}
