/*
 * Covers the station state carried in a snapshot, from storing a sample to writing it as JSON. A
 * box keeps the latest published sample with its time and hands out copies, and the renderer turns
 * such a copy into a member whose age is counted from that time. Both halves are driven with
 * made-up clock values, so nothing waits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/json.h"
#include "daemon/release/tel_state.h"

namespace {

tel_state sample() {
    tel_state s{};
    s.relay_configured = 3;
    s.relay_effective = 7;
    // The counter has 16 bits, so 65537 wraps to 1, the value expected in the rendered text.
    s.audio_reopens = static_cast<uint16_t>(65537);
    strcpy(s.audio_in, "in \"quoted\" \\dev");
    strcpy(s.keying, "none");
    strcpy(s.callsign, "N0CALL");
    strcpy(s.net_role, "silent");
    for (int i = 0; i < 10; ++i) s.outbox[i] = i;
    return s;
}

// The renderer writes one member, so the braces around it come from here.
std::string render(const tel_state *s, bool have, int64_t now) {
    json_builder b;
    json_builder_create(&b, 256);
    json_builder_append(&b, "{");
    telemetry_state_render(&b, s, have, now);
    json_builder_object_end(&b);
    std::string out = json_builder_finish(&b);
    json_builder_free(&b);
    return out;
}

TEST(TelStateBox, StoresChangesAtOnceAndRestampsAfterMaxAge) {
    tel_state_box *box = tel_state_box_create();
    ASSERT_NE(box, nullptr);
    tel_state out{};
    out.callsign[0] = 'Z';
    EXPECT_FALSE(tel_state_box_copy(box, &out));
    EXPECT_EQ(out.callsign[0], 'Z');  // untouched
    EXPECT_FALSE(tel_state_box_publish(box, nullptr, 1000, 60000));
    tel_state s = sample();
    EXPECT_TRUE(tel_state_box_publish(box, &s, 1000, 60000));
    // The caller's sample still has time 0 while the stored one has 1000, so the time is not part
    // of the comparison. At an age of 59999 nothing is stored, and at exactly 60000 the same
    // sample gets a new time.
    EXPECT_FALSE(tel_state_box_publish(box, &s, 1000 + 59999, 60000));
    ASSERT_TRUE(tel_state_box_copy(box, &out));
    EXPECT_EQ(out.sample_ms, 1000);
    EXPECT_TRUE(tel_state_box_publish(box, &s, 1000 + 60000, 60000));
    ASSERT_TRUE(tel_state_box_copy(box, &out));
    EXPECT_EQ(out.sample_ms, 61000);
    // A change is stored at once; a clock stepped back keeps an unchanged sample.
    s.inhibited = 1;
    EXPECT_TRUE(tel_state_box_publish(box, &s, 61001, 60000));
    // Time 10 is before the stored 61001, so the sample does not count as old.
    EXPECT_FALSE(tel_state_box_publish(box, &s, 10, 60000));
    tel_state_box_destroy(box);
}

TEST(TelStateRender, UnknownBeforeAnySample) {
    // No sample is needed when the flag says there is none.
    EXPECT_EQ(render(nullptr, false, 5), "{\"state\":{\"known\":false}}");
}

TEST(TelStateRender, MembersInOrder) {
    tel_state s = sample();
    s.sample_ms = 1000;
    // Relay value 3 has a name, while 7 falls back to "unknown". The reason for an inhibited
    // transmitter is absent here because it is not inhibited.
    EXPECT_EQ(render(&s, true, 1500),
              "{\"state\":{\"age_ms\":500,\"tx\":{\"inhibited\":false},\"relay\":{\"configured\":\"allow_bulk\","
              "\"effective\":\"unknown\"},\"audio\":{\"in\":\"in \\\"quoted\\\" \\\\dev\",\"out\":\"\",\"backend\":\"\","
              "\"open\":false,\"reopens\":1},\"rig\":{\"ptt\":\"none\",\"device_lost\":false},\"callsign\":\"N0CALL\","
              "\"net\":{\"name\":\"\",\"role\":\"silent\",\"control\":\"\"},\"outbox\":[0,1,2,3,4,5,6,7,8,9]}}");
    struct Case {
        uint8_t cause;
        const char *why;
    } cases[] = {{0, "unknown"}, {1, "launch"}, {2, "operator"}, {9, "unknown"}};
    // Causes without a name, 0 as well as 9, are written as "unknown".
    for (const Case &c : cases) {
        s.inhibited = 1;
        s.inhibit_cause = c.cause;
        EXPECT_NE(render(&s, true, 500).find(std::string("\"why\":\"") + c.why + "\""), std::string::npos);
    }
    // A clock stepped back past the sample: age 0.
    EXPECT_NE(render(&s, true, 500).find("\"age_ms\":0,"), std::string::npos);
}

}  // namespace
