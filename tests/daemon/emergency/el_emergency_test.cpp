// Heard distress calls on a real loop: frames posted as the decoder delivers them become one
// incident that is stored, logged, told to the operator and published; later passes, drills,
// copies that disagree on the drill flag and a fifth call.
#include <gtest/gtest.h>

#include <string>

#include "common/arena.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/stationdb/messages.h"
#include "daemon/calibration/calibration_wiring.h"
#include "tests/daemon/emergency/distress_station.h"

namespace {

// Adds nothing to the shared fixture; the name of its own gives these tests a separate suite.
class DistressRx : public DistressStation {};

TEST_F(DistressRx, ARealCallIsStoredLoggedToldAndPublishedOnce) {
    const built_burst b = make_call(42, EMERG_KIND_REAL);
    ASSERT_EQ(b.count, 3);
    // The second argument is a position in received samples, counted at 12000 a second: the later
    // pass below adds 12000 * 90 for 90 s.
    hear(b, 1000000);

    const auto got = log_events_named("emergency_received");
    // An ASSERT, since got[0] is read right below and must exist.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(log_event_field(got[0], "seq"), "42");
    EXPECT_EQ(log_event_int(got[0], "crc16"), b.crc16);
    // The id of the stored message; the published event and the database query further down must
    // both name this same row.
    const int64_t row = log_event_int(got[0], "row");
    EXPECT_GT(row, 0);
    EXPECT_EQ(log_event_field(got[0], "sev"), "1");
    EXPECT_EQ(log_event_field(got[0], "frames"), "3");
    EXPECT_EQ(log_event_field(got[0], "drill"), "false");
    EXPECT_EQ(log_event_field(got[0], "via"), "direct");

    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"emergency_received\"", &note));
    EXPECT_NE(note.find("\"severity\":\"critical\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"message\":\"EMERGENCY from N0AAA. Severity: Immediate threat to life (Mayday). Trouble: "
                        "Traumatic injury."),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("Position: 44.99998, -122.49993 (accuracy: ~50 m)."), std::string::npos) << note;
    EXPECT_NE(note.find("Message: LEG BROKEN"), std::string::npos) << note;

    std::string ev;
    ASSERT_TRUE(wait_event("\"type\":\"emergency_received\"", &ev));
    // Each part is searched for by itself, so the order of the fields in the event is free, while
    // a renamed field or a changed label fails.
    for (const char *part : {"\"call_kind\":\"real\"", "\"incident_seq\":42", "\"nature\":2",
                             "\"nature_label\":\"Traumatic injury\"", "\"env_label\":\"Mountain / vertical\"",
                             "\"severity_label\":\"Immediate threat to life (Mayday)\"", "\"position_valid\":true",
                             "\"identity\":\"N0AAA\"", "\"detail\":\"LEG BROKEN\""})
        EXPECT_NE(ev.find(part), std::string::npos) << part << " in " << ev;
    EXPECT_NE(ev.find("\"message_id\":" + std::to_string(row)), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"crc16\":" + std::to_string(b.crc16)), std::string::npos) << ev;

    arena *a = arena_create(1 << 16);
    message_filter filter{};
    filter.emergency_only = true;
    message_record rec[4];
    // There is room for four records though one is expected, so a call stored twice would show as
    // a count of 2 instead of being cut off.
    ASSERT_EQ(station_manager_get_messages(sm, &filter, a, rec, 4), 1);
    EXPECT_EQ(rec[0].id, row);
    EXPECT_EQ(rec[0].kind, 2);
    EXPECT_TRUE(rec[0].is_emergency);
    EXPECT_EQ(rec[0].channel, 0);
    EXPECT_EQ(rec[0].crc16, b.crc16);
    EXPECT_EQ(rec[0].emerg_seq, 42);
    // The tolerance of 0.00001 degrees is about a metre of latitude.
    EXPECT_NEAR(rec[0].emerg_lat, 44.99998, 0.00001);
    EXPECT_EQ(rec[0].emerg_nature, 2);
    EXPECT_EQ(rec[0].emerg_pos_uncertainty, 2);
    EXPECT_EQ(rec[0].emerg_call_kind, EMERG_KIND_REAL);
    EXPECT_STREQ(rec[0].emerg_identity, "N0AAA");
    EXPECT_STREQ(rec[0].emerg_detail, "LEG BROKEN");
    arena_destroy(a);

    // A second decode of one frame is dropped; a later pass publishes nothing more.
    hear(b, 1000000, 0, 1);
    EXPECT_EQ(ev_count("emerg_frame_second_decode"), 1u);
    // One placed a few samples before the first (the decodes of one frame end out of order) is
    // dropped too, and told as lying before it.
    hear(b, 1000000 - 12, 0, 1);
    // Must hold before the next line: otherwise ev_last would return the event of the first
    // repeat, which was heard at the very same position.
    ASSERT_EQ(ev_count("emerg_frame_second_decode"), 2u);
    // The copy was placed 12 samples (1 ms) early, so about -12 is expected; the bounds leave the
    // measured position some 12 samples of play either way.
    const int64_t before = log_event_int(ev_last("emerg_frame_second_decode"), "from_first", 0);
    EXPECT_LT(before, 0);
    EXPECT_GT(before, -24);
    advance_ms(90000);
    // Clock and sample position move on by the same 90 s, so this is a new pass and not another
    // decode of the first.
    hear(b, 1000000 + 12000 * 90);
    EXPECT_EQ(log_events_named("emergency_received").size(), 1u);
    EXPECT_EQ(events_containing("emergency_received"), 2u);  // the first notification and event only
    // Though it publishes nothing, the pass still renews the time the incident was last heard,
    // which decides who is evicted when the table is full.
    EXPECT_EQ(channel()->incidents[0].last_heard_ms, platform_time_ms());
}

// The frames' measured offsets wait for the burst to name its sender, then count for it.
TEST_F(DistressRx, TheCallsOffsetsCountForItsSender) {
    // Set before the burst is heard, so that its frames carry this offset.
    heard_offset_hz = 6.0f;
    const built_burst b = make_call(43, EMERG_KIND_REAL);
    hear(b, 1000000);
    ASSERT_EQ(log_events_named("emergency_received").size(), 1u);
    const oc_state &st = *offset_watch_consensus(calibration_of(loop));
    int found = -1;
    // Slots whose last_heard is zero are skipped as unused; found stays -1 when the sender has no
    // entry, and the ASSERT below then stops it being used as an index.
    for (int i = 0; i < OC_STATIONS; i++)
        if (st.stations[i].last_heard && std::string(st.stations[i].call) == "N0AAA") found = i;
    ASSERT_GE(found, 0);
    // One measurement for each frame, three here: those that came before the sender was known are
    // not lost.
    EXPECT_EQ(st.stations[found].count, uint32_t(b.count));
    EXPECT_FLOAT_EQ(st.stations[found].ring[0].offset_hz, 6.0f);
}

TEST_F(DistressRx, ADrillIsANotice) {
    hear(make_call(7, EMERG_KIND_DRILL), 500000);
    EXPECT_TRUE(ev_seen("emergency_received", {{"drill", "true"}, {"seq", "7"}}));
    std::string note;
    ASSERT_TRUE(wait_event("\"code\":\"emergency_drill_received\"", &note));
    EXPECT_NE(note.find("\"severity\":\"notice\""), std::string::npos) << note;
    EXPECT_NE(note.find("DRILL DRILL DRILL - NOT A REAL EMERGENCY from N0AAA."), std::string::npos) << note;
}

TEST_F(DistressRx, CopiesThatDisagreeOnTheDrillFlagMakeOneUnconfirmedIncident) {
    const built_burst real = make_call(9, EMERG_KIND_REAL);
    built_burst drill = real;
    // Rewrites the headers of the copy under the same seq 9, so the two bursts differ in the drill
    // flag but still belong to one incident.
    ASSERT_TRUE(emergency_burst_reheader(drill.f, drill.count, 9, EMERG_KIND_DRILL));
    hear(real, 200000);
    advance_ms(80000);
    hear(drill, 200000 + 12000 * 80);
    EXPECT_EQ(log_events_named("emergency_received").size(), 1u);
    ASSERT_EQ(ev_count("emerg_call_kind_conflict"), 1u);
    // "heard" gives the kind after merging, not the drill flag of the second copy.
    EXPECT_TRUE(ev_seen("emerg_call_kind_conflict", {{"had", "real"}, {"heard", "conflict"}, {"where", "pass"}}));
    EXPECT_EQ(channel()->incidents[0].call_kind, EMERG_KIND_CONFLICT);
    // The second slot stays free: the disagreeing copy joined the first incident instead of
    // opening one.
    EXPECT_FALSE(channel()->incidents[1].in_use);
    EXPECT_TRUE(wait_event("\"code\":\"emergency_unconfirmed\""));
    EXPECT_TRUE(wait_event("\"type\":\"emergency_call_kind\""));
    // The stored row says so too.
    arena *a = arena_create(1 << 16);
    message_filter filter{};
    filter.emergency_only = true;
    message_record rec[2];
    ASSERT_EQ(station_manager_get_messages(sm, &filter, a, rec, 2), 1);
    EXPECT_EQ(rec[0].emerg_call_kind, EMERG_KIND_CONFLICT);
    arena_destroy(a);
}

TEST_F(DistressRx, AFifthIncidentEvictsTheLeastRecentlyHeard) {
    std::vector<built_burst> calls;
    for (uint8_t s = 1; s <= 5; s++) calls.push_back(make_call(s, EMERG_KIND_REAL, "N0AAA", ("CALL " + std::to_string(s)).c_str()));
    uint64_t at = 100000;
    // The clock moves 1 s before each call, so the four last-heard times differ and their order is
    // certain; the sample position moves ten frames, which keeps the bursts apart.
    for (int i = 0; i < 4; i++) {
        advance_ms(1000);
        hear(calls[size_t(i)], at);
        at += 10 * k_frame_samples;
    }
    // Call 1 heard again (a later pass): call 2 is now the least recently heard.
    advance_ms(60000);
    hear(calls[0], at + 12000 * 60);
    advance_ms(1000);
    hear(calls[4], at + 12000 * 70);
    std::vector<int> seqs;
    for (const emergency_incident &i : channel()->incidents) seqs.push_back(i.in_use ? i.seq : -1);
    // Slots keep their places: 1, 2, 3, 4 becomes 1, 5, 3, 4 because call 5 takes over the slot of
    // call 2. A free slot would read -1.
    EXPECT_EQ(seqs, (std::vector<int>{1, 5, 3, 4}));
    // Five calls, five reports: the second hearing of call 1 adds none.
    EXPECT_EQ(log_events_named("emergency_received").size(), 5u);
}

TEST_F(DistressRx, BadFramesAreLoggedAndSkipped) {
    built_burst b = make_call(3, EMERG_KIND_REAL);
    // Frames lie 11 bytes apart, so this is the first byte of the second frame. With three frames
    // the valid indexes are 0 to 2.
    b.f[11 * 1 + 0] = 0x33;  // frame 1 says index 3 of 3
    hear(b, 300000);
    EXPECT_TRUE(ev_seen("emerg_frame_struct_invalid", {{"rule", "index"}}));
    // Frames 0 and 2 are intact, yet they do not make a reported call without the one between
    // them.
    EXPECT_EQ(log_events_named("emergency_received").size(), 0u);
}

}  // namespace
