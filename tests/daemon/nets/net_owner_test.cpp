// The owner's rules as tables: instruction kinds, period codes, report subjects and help mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/nets/net_owner.h"

namespace {

// Each of the kinds 1 to 7 must bring back a row carrying that same kind, so a row added or moved
// out of number order fails in the loop.
TEST(NetOwner, InstructionKindsAreRowsInTheirPlace) {
    for (uint8_t k = 1; k <= 7; k++) EXPECT_EQ(net_instruct_kind_of(k)->kind, k);
    EXPECT_STREQ(net_instruct_kind_of(NET_INSTRUCT_REMOVE)->phrase, "remove a member");
    EXPECT_STREQ(net_instruct_kind_of(NET_INSTRUCT_HAND_OVER)->name, "hand_over");
    EXPECT_TRUE(net_instruct_kind_of(NET_INSTRUCT_ALTERNATE)->names_member);
    EXPECT_FALSE(net_instruct_kind_of(NET_INSTRUCT_PERIOD)->names_member);
    // Numbers outside 1 to 7 still give a row that can be dereferenced, with the name "?" and a
    // general phrase, not null.
    for (uint8_t k : {0, 8, 255}) {
        EXPECT_STREQ(net_instruct_kind_of(k)->name, "?");
        EXPECT_STREQ(net_instruct_kind_of(k)->phrase, "change the net");
    }
}

TEST(NetOwner, PeriodCodes) {
    // The rows fit rounding to the nearest step of 30 above 150: 194 is 44 above and gives 1, 195
    // is 45 above and gives 2. Below 150 the code stays 0, and above 600 it stays 15.
    const struct {
        uint32_t period;
        uint8_t code;
    } rows[] = {{0, 0},   {100, 0}, {150, 0},  {164, 0},  {165, 1},  {180, 1}, {194, 1},
                {195, 2}, {210, 2}, {585, 15}, {599, 15}, {600, 15}, {900, 15}};
    for (const auto &r : rows) EXPECT_EQ(net_period_code(r.period), r.code) << r.period;
    // Every code survives being turned into a period and back. The other direction loses detail:
    // 585 and 900 both become 15, which reads back as 600.
    for (uint8_t c = 0; c < 16; c++) EXPECT_EQ(net_period_code(net_period_of_code(c)), c);
    EXPECT_EQ(net_period_of_code(15), 600u);
}

TEST(NetOwner, ReportSubjects) {
    const struct {
        const char *subject;
        bool report;
    } rows[] = {
        {"Net : report from net control ", true},  // the bare 30 bytes
        {"Net TEST: report from net control N0BBB", true},
        {"Net TEST: report from net control ", true},
        {"Net : report from net control", false},  // 29 bytes
        {"net TEST: report from net control N0BBB", false},
        {"Net: report from net control N0BBB", false},  // the marker starts before byte 4
        {"Net TEST report from net control N0BBB", false},
        {"Re: Net TEST: report from net control N0BBB", false},
        {"", false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(net_report_subject(r.subject, std::strlen(r.subject)), r.report) << r.subject;
    // A null subject is refused even when the length given with it is long enough for a match.
    EXPECT_FALSE(net_report_subject(nullptr, 40));
    // Only the given length counts.
    const char *s = "Net TEST: report from net control N0BBB";
    // "Net TEST" is 8 bytes and the marker with its closing space is 26, so a match needs 34; at
    // 33 that space is cut off.
    EXPECT_FALSE(net_report_subject(s, 33));
}

// Without a live net the mode is 0. It is 1 when the call is to us, or when this station is a
// member and so is the sender or the addressee. The other live rows give 2, where relaying needs a
// member as sender or a net as addressee.
TEST(NetOwner, HelpMode) {
    // any_net, live, to_us, member_here, sender_member, addressee_member, addressee_net
    const struct {
        net_help_facts f;
        int mode, relay;
        const char *why;
        bool late;
    } rows[] = {
        {{false, false, false, false, false, false, false}, 0, 0, "no_net", false},
        {{true, false, true, true, true, true, false}, 0, 0, "no_net", false},
        {{true, true, true, false, false, false, false}, 1, 1, "own_net", false},
        {{true, true, false, true, true, false, false}, 1, 1, "own_net", false},
        {{true, true, false, true, false, true, false}, 1, 1, "own_net", false},
        {{true, true, false, true, false, false, false}, 2, 0, "no_net_party", true},
        {{true, true, false, true, false, false, true}, 2, 2, "net_on", true},
        {{true, true, false, false, true, false, false}, 2, 2, "net_on", true},
        {{true, true, false, false, false, false, false}, 2, 0, "no_net_party", true},
    };
    int i = 0;
    for (const auto &r : rows) {
        // Cleared for each row, so a call that sets no reason fails instead of passing on the
        // previous row's text.
        const char *why = nullptr;
        EXPECT_EQ(net_help_mode_of(&r.f), r.mode) << i;
        EXPECT_EQ(net_help_relay_of(&r.f, &why), r.relay) << i;
        EXPECT_STREQ(why, r.why) << i;
        EXPECT_EQ(net_help_late_of(&r.f), r.late) << i;
        i++;
    }
}

TEST(NetOwner, WaitNotesStartOnceAndEndAfterAWait) {
    net_wait w{};
    net_wait_note(&w, "instruct", "N0BBB", "roll_hold", 1000);
    EXPECT_EQ(w.start_ms, 1000u);
    net_wait_note(&w, "instruct", "N0BBB", "roll_hold", 2500);
    EXPECT_EQ(w.start_ms, 1000u);
    EXPECT_STREQ(w.why, "roll_hold");
    // A changed reason replaces the old one within the same wait; 500 ms have passed since the
    // last note.
    net_wait_note(&w, "instruct", "N0BBB", "mac_busy", 3000);
    EXPECT_STREQ(w.why, "mac_busy");
    net_wait_note(&w, "instruct", "N0BBB", "mac_busy", 9000);  // over 2 s since the last note: a new wait
    EXPECT_EQ(w.start_ms, 9000u);
    // Ending the wait puts the start back to 0, the value it had before the first note.
    net_wait_done(&w, "instruct", "N0BBB", 9100);
    EXPECT_EQ(w.start_ms, 0u);
}

}  // namespace
