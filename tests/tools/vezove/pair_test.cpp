// Pair mode on made-up logs of two stations whose clocks differ: the offset and latency from the
// air, the matching rules (own echoes, third stations, the window), the report's sections and the
// link table's bins.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/vezove/vezove_harness.h"
#include "tools/vezove/pair.h"

namespace {

// Builds the logs of two stations in memory, feeds them to an ls_pair as index 0 (A) and index 1
// (B), and checks the clock estimate and the printed report. The helpers build on each other: at()
// writes one line, keyed() and decoded() the lines of one transmission or reception, make_logs()
// sets these on a known schedule, and pair_of() feeds both logs and finishes the pair. Offset and
// latency are put in by hand, so the expected figures are exact. The clock and the report are read
// after ls_pair_finish, and the deleter here frees the pair.
struct PairFree {
    void operator()(ls_pair *p) const { ls_pair_free(p); }
};
using Pair = std::unique_ptr<ls_pair, PairFree>;

// Only the stamp, level and category pass through the 64-byte buffer; the text is appended
// afterwards, so a long message is not cut.
std::string at(double t, const char *category, const std::string &text) {
    char head[64];
    snprintf(head, sizeof head, "[%.3f] [info ] [%-8s] ", t, category);
    return head + text + "\n";
}

// The UTC time given here is second 0 of the log. Two logs with the same start but stamps 10 s
// apart for the same moment therefore stand for clocks that differ by 10 s.
std::string start(const char *iso) {
    return std::string("[0.000] ==== start of run ") + iso +
           " UTC | zevrad 1.2 (linux-x86_64) git abc | the [seconds] on each line count from this start ====\n";
}

// t is the key-up itself, and the frame is named 0.2 s earlier. The report is expected to show t
// as the time of the transmission and the 12000 samples as 1.0 s.
std::string keyed(double t, const char *frame = "SB_DATA") {
    return at(t - 0.2, "proto_tx", std::string("tx_frame frame=bursts/") + frame) +
           at(t, "proto_tx", "tx_burst_keyed samples=12000");
}

// With a null from, no rx_station_recorded line follows, so the decode has no callsign tied to it.
// The snr argument changes the first line only; the second keeps 5.0, so the 7.0 dB expected for
// B's transmissions has to come from the first.
std::string decoded(double t, const char *from, double snr = 5) {
    char text[80];
    snprintf(text, sizeof text, "rx_frame_decoded ch=ANN0 snr_db=%.1f", snr);
    std::string s = at(t, "proto_rx", text);
    if (from) s += at(t + 0.01, "proto_rx", std::string("rx_station_recorded cs=") + from + " snr_db=5.0");
    return s;
}

// A's and B's logs: A keys at 20, 40, ... (n_ab of them heard by B), B keys at 30, 50, ...
// (n_ba heard by A); B's computer clock runs `offset` s ahead; a decode comes `latency` s after
// the key-up on the true clock.
struct Logs {
    std::string a, b;
};

// A's stamps are the true time and B's are shifted. With offset 10 and latency 1, A's key-up at 20
// is decoded at 31 in B's log, 11 s later, while B's key-up at true time 30 is stamped 40 and
// decoded at 31 in A's log, 9 s earlier. Half of 11 + 9 is the offset, 10; half of 11 - 9 is the
// latency, 1. One direction alone could not separate the two.
Logs make_logs(int n_ab, int n_ba, double offset, double latency, double end = 300, double a_also_keys = -1) {
    Logs l;
    l.a = start("2024-03-01T10:00:00Z") + at(0.01, "general", "Loaded persisted callsign: N0AAA");
    l.b = start("2024-03-01T10:00:00Z") + at(0.01, "general", "Loaded persisted callsign: N0BBB");
    std::vector<std::pair<double, std::string>> a, b;
    for (int i = 0; i < 4; i++) {
        const double ta = 20 + 20 * i, tb = 30 + 20 * i;
        a.push_back({ta, keyed(ta)});
        if (i < n_ab) b.push_back({ta + latency + offset, decoded(ta + latency + offset, "N0AAA")});
        b.push_back({tb + offset, keyed(tb + offset)});
        if (i < n_ba) a.push_back({tb + latency, decoded(tb + latency, "N0BBB", 7)});
    }
    if (a_also_keys >= 0) a.push_back({a_also_keys, keyed(a_also_keys)});
    // Events were added out of time order, and the extra key-up comes last whatever its time, so
    // both lists are sorted before being joined into a log.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (const auto &e : a) l.a += e.second;
    for (const auto &e : b) l.b += e.second;
    l.a += at(end, "general", "run_stopping reason=sigint") + "[" + std::to_string(end) + "] ==== end of run ====\n";
    l.b += at(end + offset, "general", "run_stopping reason=sigint") + "[" + std::to_string(end + offset) +
           "] ==== end of run ====\n";
    return l;
}

Pair pair_of(const Logs &l) {
    Pair p(ls_pair_new());
    const std::string *logs[2] = {&l.a, &l.b};
    for (int i = 0; i < 2; i++) {
        // The stream reads the string's own memory, so the Logs must stay alive until fclose. Mode
        // "rb" only reads, which is why casting away const does no harm here.
        FILE *f = fmemopen(const_cast<char *>(logs[i]->data()), logs[i]->size(), "rb");
        ls_pair_feed(p.get(), i, i ? "b/zevrad.log" : "a/zevrad.log", f);
        fclose(f);
    }
    ls_pair_finish(p.get());
    return p;
}

}  // namespace

TEST(VezovePair, OffsetAndLatencyFromBothDirections) {
    Pair p = pair_of(make_logs(4, 4, 10, 1));
    const pair_clock *c = ls_pair_clock(p.get());
    ASSERT_TRUE(c->aligned) << c->status;
    EXPECT_EQ(c->matched_ab, 4);
    EXPECT_EQ(c->matched_ba, 4);
    EXPECT_NEAR(c->offset, 10, 1e-6);
    EXPECT_NEAR(c->latency, 1, 1e-6);
    // Each made-up transmission has exactly the same delay, so there is no spread to report.
    EXPECT_NEAR(c->uncertainty, 0, 1e-6);
    EXPECT_DOUBLE_EQ(c->drift, 0);
    const std::string text = take(ls_pair_text(p.get()));
    const std::string head =
        "Zevra log summary: two stations\n"
        "===============================\n"
        "A: N0AAA, a/zevrad.log\n"
        "B: N0BBB, b/zevrad.log\n"
        "\n"
        "CLOCKS\n"
        "  N0BBB's log clock is 10.00 s ahead of N0AAA's (plus or minus 0.00 s), found\n"
        "  from 4 transmissions of N0AAA that N0BBB decoded and 4 of N0BBB that N0AAA\n"
        "  decoded.\n"
        "  From a key-up on one station to the first decode on the other takes 1.00 s\n"
        "  (the spread of single transmissions: 0.00 s one way, 0.00 s the other).\n"
        "  This assumes decoding takes as long on both computers; a slower one biases\n"
        "  the offset by half the difference. The times below are on A's clock (UTC as\n"
        "  A's computer had it).\n"
        "\n"
        "STATION A (N0AAA): WHAT WENT WRONG\n"
        "  No problem found.\n"
        "\n"
        "STATION B (N0BBB): WHAT WENT WRONG\n"
        "  No problem found.\n"
        "\n"
        "TIMELINE OF THE TWO STATIONS (A's clock; each transmission, and whether the other decoded it)\n"
        "  10:00:20.0 A keyed 1.0 s: SB_DATA -> B decoded 1 of 1 frame, 5.0 dB\n"
        "  10:00:30.0 B keyed 1.0 s: SB_DATA -> A decoded 1 of 1 frame, 7.0 dB\n";
    // The report is compared word for word up to the second timeline row; later rows are left
    // open. That second row also proves the conversion to A's clock: B stamped its key-up 40 s,
    // and 40 - 10 gives 10:00:30.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("\nTHE LINK EACH WAY (transmissions keyed, how many the other decoded, and the median level "
                        "of the first frame decoded)\n"
                        "  from      A -> B                        B -> A                      \n"
                        "  10:00     4 keyed, 4 decoded, +5 dB     4 keyed, 4 decoded, +7 dB   \n"),
              std::string::npos)
        << text;
    // B behind A: the same words with "behind" and the positive size.
    Pair behind = pair_of(make_logs(4, 4, -10, 1));
    EXPECT_NE(take(ls_pair_text(behind.get())).find("N0BBB's log clock is 10.00 s behind N0AAA's"), std::string::npos);
}

TEST(VezovePair, TooFewMatchesKeepEachLogsOwnTime) {
    // B hears only two of A's four transmissions. The four matches the other way do not make up
    // for it, because the minimum of three holds for each direction.
    Pair p = pair_of(make_logs(2, 4, 10, 1));
    const pair_clock *c = ls_pair_clock(p.get());
    EXPECT_FALSE(c->aligned);
    const std::string text = take(ls_pair_text(p.get()));
    EXPECT_NE(text.find("\nCLOCKS\n  too few transmissions heard both ways to line the clocks up (2 from A heard\n"
                        "  by B, 4 from B heard by A; 3 each are needed)\n"
                        "  The timeline below uses each log's own start time as printed, which may be off.\n"),
              std::string::npos)
        << text;
    // Logs holding nothing but a start marker get a status of their own, not the "too few"
    // wording.
    Pair silent = pair_of(Logs{start("2024-03-01T10:00:00Z"), start("2024-03-01T10:00:00Z")});
    EXPECT_STREQ(ls_pair_clock(silent.get())->status, "neither log has a transmission in it");
}

TEST(VezovePair, ThirdStationsAndOwnEchoesAreNeverMatched) {
    Logs l = make_logs(4, 4, 10, 1);
    // B hears a third station 0.8 s after each of A's key-ups (inside the window, ahead of A's own
    // decode), and A hears itself during its own transmissions.
    for (int i = 0; i < 4; i++) {
        // 10.8 is the 10 s offset plus 0.8 s, so N0CCC is the first station B decodes after each
        // key-up of A. Matching on time alone would measure 10.8 s instead of 11 and give an
        // offset of 9.9 and a latency of 0.9.
        l.b += decoded(20 + 20 * i + 10.8, "N0CCC");
        l.a += decoded(20 + 20 * i + 0.5, nullptr);
    }
    Pair p = pair_of(l);
    const pair_clock *c = ls_pair_clock(p.get());
    ASSERT_TRUE(c->aligned);
    EXPECT_NEAR(c->offset, 10, 1e-6);
    EXPECT_NEAR(c->latency, 1, 1e-6);
}

TEST(VezovePair, LinkBinsAreTenMinutesUpToFourHours) {
    const auto rows = [](double end) {
        // The extra key-up 100 s before the end puts a transmission in the last bin, so there is a
        // row whose label shows the bin width.
        Logs l = make_logs(4, 4, 0, 1, end, end - 100);
        Pair p = pair_of(l);
        return take(ls_pair_text(p.get()));
    };
    // The window runs from the first timed line (0 s) to the last (end).
    const std::string short_window = rows(14400);
    // Exactly four hours still gets ten-minute bins: the key-up at 14300 s is 13:58:20, which
    // falls in the bin starting 13:50.
    EXPECT_NE(short_window.find("  13:50     1 keyed, 0 decoded "), std::string::npos) << short_window;
    const std::string long_window = rows(14401);
    // One second more and the bins widen: 13:58:21 now falls in the bin labelled 13:30.
    EXPECT_NE(long_window.find("  13:30     1 keyed, 0 decoded "), std::string::npos) << long_window;
    EXPECT_EQ(long_window.find("  13:50 "), std::string::npos);
}

TEST(VezovePair, LogsThatDoNotOverlap) {
    Logs l = make_logs(4, 4, 0, 1);
    l.b = start("2024-03-02T10:00:00Z") + at(5, "general", "run_stopping reason=sigint");
    Pair p = pair_of(l);
    const std::string text = take(ls_pair_text(p.get()));
    EXPECT_NE(text.find("  The two logs do not cover the same time.\n"), std::string::npos) << text;
    // "  from " opens the link table's heading and also the clock section's count of matched
    // transmissions, so neither may appear.
    EXPECT_EQ(text.find("  from "), std::string::npos) << text;
}

// A pair reset after reading two logs reads the next two as a new pair does: same report, same
// clocks, nothing left of the logs before.
TEST(VezovePair, AResetPairReadsLikeANewOne) {
    // Repeats the steps of pair_of on a pair that is passed in, since pair_of makes a new one at
    // each call.
    auto feed = [](ls_pair *p, const Logs &l) {
        const std::string *logs[2] = {&l.a, &l.b};
        for (int i = 0; i < 2; i++) {
            FILE *f = fmemopen(const_cast<char *>(logs[i]->data()), logs[i]->size(), "rb");
            ls_pair_feed(p, i, i ? "b/zevrad.log" : "a/zevrad.log", f);
            fclose(f);
        }
        ls_pair_finish(p);
        return take(ls_pair_text(p));
    };
    // The first logs differ in offset sign, length and number of key-ups, so anything left over
    // from them would show in the second report.
    const Logs first = make_logs(4, 4, -10, 1, 600, 15), second = make_logs(4, 4, 10, 1);
    const std::string fresh = take(ls_pair_text(pair_of(second).get()));
    Pair reused(ls_pair_new());
    // Guards the test itself: if both inputs gave the same report, the equality after the reset
    // would prove nothing.
    EXPECT_NE(feed(reused.get(), first), fresh);
    ls_pair_reset(reused.get());
    EXPECT_EQ(feed(reused.get(), second), fresh);
    EXPECT_NEAR(ls_pair_clock(reused.get())->offset, 10, 1e-6);
}
