// Distress calls heard: sixteen incidents keyed by (seq, crc16), a drill heard again as real,
// the backfill after connecting (at most 32 told, oldest remembered last, none told twice), the
// light's words, the aborted own message and the "(via ?)" repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/notices_model.h"
#include "tests/client/models/model_fixture.h"

namespace {

using EmergencyIncidents = ModelTest;

std::string received(int seq, int crc, const char *kind, const std::string &extra = "") {
    return "{\"type\":\"emergency_received\",\"incident_seq\":" + std::to_string(seq) + ",\"crc16\":" + std::to_string(crc) +
           ",\"call_kind\":\"" + kind + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

std::string backfill_row(int seq, const char *kind, int64_t heard) {
    return "{\"is_emergency\":true,\"emerg_seq\":" + std::to_string(seq) + ",\"crc16\":" + std::to_string(1000 + seq) +
           ",\"emerg_call_kind\":\"" + kind + "\",\"emerg_identity\":\"N0S" + std::to_string(seq) +
           "\",\"first_heard_ms\":" + std::to_string(heard) + ",\"last_heard_ms\":" + std::to_string(heard) + "}";
}

TEST_F(EmergencyIncidents, SixteenAreKeptAndTheSeventeenthReplacesTheLeastRecentlyHeard) {
    for (int i = 0; i < 16; i++) event("emergency", received(i, 7, "real"));
    ASSERT_EQ(cs->emergency->incident_count, 16);
    for (int i = 0; i < 16; i++) cs->emergency->incidents[i].last_heard_ms = 1000 + i;
    cs->emergency->incidents[5].last_heard_ms = 10;  // heard longest ago
    event("emergency", received(99, 7, "real", "\"identity\":\"N0XYZ\""));
    EXPECT_EQ(cs->emergency->incident_count, 16);
    EXPECT_EQ(cs->emergency->incidents[5].seq, 99);
    EXPECT_STREQ(cs->emergency->incidents[5].identity, "N0XYZ");
    // The same seq with another check value is another incident.
    event("emergency", received(99, 8, "real"));
    EXPECT_EQ(cs->emergency->incidents[0].seq, 99);
    EXPECT_EQ(cs->emergency->incidents[0].crc16, 8);
}

TEST_F(EmergencyIncidents, ADrillReportedAgainAsRealBecomesConflictAndAsksAgain) {
    event("emergency", received(1, 2, "drill"));
    emergency_incidents_mark_seen(cs->emergency, 1, 2);
    ASSERT_TRUE(cs->emergency->incidents[0].seen);
    event("emergency", received(1, 2, "real", "\"via\":\"N0RLY\""));
    EXPECT_EQ(cs->emergency->incidents[0].kind, 3);
    EXPECT_FALSE(cs->emergency->incidents[0].seen);
    EXPECT_EQ(cs->emergency->incidents[0].copies, 2);
    EXPECT_EQ(cs->emergency->incidents[0].relay_count, 1);
    // A real call heard again as a drill is conflict too, but keeps its seen mark.
    event("emergency", received(2, 2, "real"));
    emergency_incidents_mark_seen(cs->emergency, 2, 2);
    event("emergency", received(2, 2, "drill"));
    EXPECT_EQ(cs->emergency->incidents[1].kind, 3);
    EXPECT_TRUE(cs->emergency->incidents[1].seen);
    // Clearing an unknown call changes nothing; acknowledging one makes it, acknowledged.
    event("emergency", "{\"type\":\"emergency_cleared\",\"incident_seq\":50,\"crc16\":1,\"call_kind\":\"real\"}");
    EXPECT_EQ(cs->emergency->incident_count, 2);
    event("emergency", "{\"type\":\"emergency_acknowledged\",\"incident_seq\":50,\"crc16\":1,\"call_kind\":\"real\","
                       "\"acked_by\":\"N0ACK\"}");
    ASSERT_EQ(cs->emergency->incident_count, 3);
    EXPECT_TRUE(cs->emergency->incidents[2].acknowledged);
    EXPECT_STREQ(cs->emergency->incidents[2].ack_by, "N0ACK");
}

TEST_F(EmergencyIncidents, ABackfillTellsAtMost32OldestRememberedLastAndNoneTwice) {
    std::string answer_text = "{\"messages\":[";
    for (int i = 0; i < 40; i++) answer_text += (i ? "," : "") + backfill_row(i, "real", 1000 + i);
    answer_text += "]}";
    // Few enough to stay in the table: a second table's worth would replace the first ones.
    std::string small = "{\"messages\":[" + backfill_row(1, "drill", 500) + "," + backfill_row(2, "real", 600) + "," +
                        backfill_row(3, "bogus", 700) + "]}";
    answer("cs_emergency_backfill", small);
    ASSERT_EQ(g_model_toasts.size(), 3u);  // the unknown kind's one-time toast, then the two critical ones
    // The missing kind is told once per run, and the unconfirmed call is told first (remembered last).
    EXPECT_EQ(toasts_of("station_notice"), 1);
    EXPECT_EQ(g_model_toasts[1].text.rfind("EMERGENCY STATUS UNCONFIRMED", 0), 0u);
    EXPECT_EQ(g_model_toasts[2].text,
              "EMERGENCY from N0S2 (heard before this client connected). Position: not given.");
    EXPECT_EQ(g_model_toasts[1].kind, "emerg_call");
    g_model_toasts.clear();
    answer("cs_emergency_backfill", small);
    EXPECT_TRUE(g_model_toasts.empty());

    // Forty rows, 37 of them new (1, 2 and 3 are known): the first 32 new ones are remembered
    // (0 and 4..34), but the table keeps only the 16 heard last (24..39), so 34 down to 24 are told.
    answer("cs_emergency_backfill", answer_text);
    ASSERT_EQ(g_model_toasts.size(), 11u);
    EXPECT_NE(g_model_toasts.front().text.find("from N0S34 "), std::string::npos);
    EXPECT_NE(g_model_toasts.back().text.find("from N0S24 "), std::string::npos);
}

TEST_F(EmergencyIncidents, TheLightsWordsByLevel) {
    struct Case {
        const char *events[2];
        const char *text;
    };
    const Case cases[] = {
        {{nullptr, nullptr}, "Emergency: no open calls. Click to open the Emergency window, where you can declare one."},
        {{"drill", "drill"}, "DRILL DRILL DRILL - NOT A REAL EMERGENCY (2 drill calls open). Click to open the Emergency window."},
        {{"conflict", "drill"},
         "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING (1 call). Click to open the "
         "Emergency window."},
        {{"real", "drill"}, "EMERGENCY: 1 open distress call. Click to open the Emergency window."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        cs->emergency->incident_count = 0;
        for (int i = 0; i < 2; i++)
            if (c.events[i]) event("emergency", received(i, 1, c.events[i], "\"identity\":\" n0abc/p mobile\""));
        char buf[256];
        emergency_incidents_light_text(cs->emergency, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(emergency_incidents_light_station(cs, "N0ABC/P"), 3);
    EXPECT_EQ(emergency_incidents_light_station(cs, "N0ABC"), 0);
    EXPECT_EQ(emergency_incidents_open_count(cs->emergency), 1);
}

TEST_F(EmergencyIncidents, AnAbortedOwnMessageWaitsForItsWindow) {
    event("emergency", "{\"type\":\"own_tx_aborted\",\"aborted_id\":0}");
    EXPECT_EQ(cs->emergency->abort_pending_id, 0);
    event("emergency", "{\"type\":\"own_tx_aborted\",\"aborted_id\":42}");
    EXPECT_EQ(cs->emergency->abort_pending_id, 42);
    EXPECT_TRUE(emergency_model_take_abort(cs->emergency));
    EXPECT_EQ(cs->emergency->abort_shown_id, 42);
}

TEST(EmergencyViaText, TheUnidentifiedRelayIsNamedWhileTheTextFits) {
    struct Case {
        const char *text;
        size_t cap;
        const char *fixed;
    };
    const Case cases[] = {
        {"a (via ?) b (via ?)", 256, "a (via an unidentified station) b (via an unidentified station)"},
        {"a (via ?) b (via ?)", 42, "a (via an unidentified station) b (via ?)"},
        {"a (via ?)", 30, "a (via ?)"},
        {"a (via ?)", 32, "a (via an unidentified station)"},
        {"no relay", 16, "no relay"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        char buf[256];
        std::strcpy(buf, c.text);
        emerg_via_text_fix(buf, c.cap);
        EXPECT_STREQ(buf, c.fixed);
    }
}

TEST_F(EmergencyIncidents, TheCodesTablesAndAVersionMismatch) {
    answer("cs_emergency_on_codes_resp",
           "{\"environment\":[{\"code\":0,\"label\":\"Land\"},{\"code\":2,\"label\":\"Sea\"},{\"code\":16,\"label\":\"x\"},"
           "{\"code\":-1,\"label\":\"y\"}],\"severity\":[{\"code\":1,\"label\":\"Life at risk\"}],"
           "\"text_charset\":\"ABC\"}");
    EXPECT_EQ(cs->emergency->code_counts[0], 3);
    EXPECT_STREQ(cs->emergency->code_labels[0][2], "Sea");
    EXPECT_STREQ(cs->emergency->code_labels[0][1], "");
    EXPECT_EQ(cs->emergency->code_counts[2], 2);
    EXPECT_EQ(cs->emergency->code_counts[1], 0);
    EXPECT_STREQ(cs->emergency->text_charset, "ABC");
    // The list widgets' pointers: one per code up to the count, each at its label, none beyond.
    EXPECT_EQ(cs->emergency->code_label_ptrs[0][2], cs->emergency->code_labels[0][2]);
    EXPECT_STREQ(cs->emergency->code_label_ptrs[0][1], "");
    EXPECT_EQ(cs->emergency->code_label_ptrs[0][3], nullptr);
    EXPECT_EQ(cs->emergency->code_label_ptrs[1][0], nullptr);
    // A later answer with fewer codes leaves no pointer past its count.
    answer("cs_emergency_on_codes_resp", "{\"environment\":[{\"code\":0,\"label\":\"Land\"}]}");
    EXPECT_EQ(cs->emergency->code_counts[0], 1);
    EXPECT_STREQ(cs->emergency->code_label_ptrs[0][0], "Land");
    EXPECT_EQ(cs->emergency->code_label_ptrs[0][2], nullptr);
    // A lost link is asked again; any other refusal is a version mismatch, kept as a blocking notice.
    EXPECT_TRUE(cr_answer(cs, "cs_emergency_on_codes_resp", nullptr, "disconnected"));
    EXPECT_EQ(cs->notices->blocking_count, 0);
    EXPECT_TRUE(cr_answer(cs, "cs_emergency_on_codes_resp", nullptr, "unknown command"));
    ASSERT_EQ(cs->notices->blocking_count, 1);
    EXPECT_STREQ(cs->notices->blocking[0].code, "emergency_codes_mismatch");
    EXPECT_STREQ(cs->notices->blocking[0].message,
                 "The client and the station are different versions, so the emergency window cannot show its choice "
                 "labels (unknown command).");
}

TEST_F(EmergencyIncidents, MarkersAndTheOwnCallsAttention) {
    event("emergency", received(4, 1, "real", "\"position_valid\":true,\"lat\":51.5,\"lon\":-0.1,\"identity\":\"N0ABC\""));
    event("emergency", received(5, 1, "drill"));
    char buf[160];
    EXPECT_EQ(emergency_incidents_marker(cs->emergency->incidents[0], buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "SOS #4 N0ABC");
    EXPECT_EQ(emergency_incidents_marker(cs->emergency->incidents[1], buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    event("emergency", "{\"type\":\"emergency_cleared\",\"incident_seq\":4,\"crc16\":1,\"call_kind\":\"drill\"}");
    EXPECT_EQ(emergency_incidents_marker(cs->emergency->incidents[0], nullptr, 0), 3);  // now a conflict
    emergency_incidents_marker(cs->emergency->incidents[0], buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("#4 N0ABC [ALL CLEAR]"), std::string::npos);

    event("emergency", "{\"type\":\"beacon_armed\",\"call_kind\":\"drill\"}");
    emergency_incidents_mark_own_seen(cs->emergency);
    EXPECT_TRUE(cs->emergency->own_seen);
    cs->emergency->own_kind = 1;  // the configuration now says real
    emergency_incidents_own_seen_update(cs->emergency, true, 2);
    EXPECT_FALSE(cs->emergency->own_seen);
    event("emergency", "{\"type\":\"beacon_dearmed\"}");
    emergency_incidents_mark_own_seen(cs->emergency);
    EXPECT_FALSE(cs->emergency->own_seen);
}

}  // namespace
