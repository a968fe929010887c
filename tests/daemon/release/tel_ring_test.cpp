/*
 * Exercises the bounded line ring that holds journal text, and the table that decides where a
 * report goes. The ring evicts its oldest lines when either its byte or its line limit is reached,
 * and it can be emptied once: taking or resolving its lines ends its use. The route tests are pure
 * functions of a few flags.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "daemon/release/tel_internal.h"

namespace {

TEST(TelRing, RefusesBadShapes) {
    EXPECT_EQ(tel_ring_create(15, 10), nullptr);
    EXPECT_EQ(tel_ring_create(64, 0), nullptr);
}

TEST(TelRing, EvictsOldestPastTheLineLimitAndTakesOnce) {
    // 501 lines of at most 10 bytes with their newline need about 5 KB of the 64 KB, so the line
    // limit alone causes the single eviction.
    tel_ring *r = tel_ring_create(65536, 500);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 501; ++i) {
        std::string line = "{\"n\":" + std::to_string(i) + "}";
        ASSERT_TRUE(tel_ring_add(r, line.data(), line.size()));
    }
    size_t total = 0;
    uint64_t evicted = 0;
    char *text = tel_ring_take(r, &total, &evicted);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(evicted, 1u);
    // The length comes from total, which includes the newline after each line. The caller owns the
    // returned buffer and frees it.
    std::string s(text, total);
    free(text);
    EXPECT_EQ(s.rfind("{\"n\":1}\n", 0), 0u);  // line 0 went
    EXPECT_NE(s.find("{\"n\":500}\n"), std::string::npos);
    // Taking the text closes the ring for good: later lines are refused, and a second take finds
    // nothing.
    EXPECT_TRUE(tel_ring_closed(r));
    EXPECT_FALSE(tel_ring_add(r, "{}", 2));
    EXPECT_EQ(tel_ring_take(r, &total, &evicted), nullptr);
    tel_ring_destroy(r);
}

TEST(TelRing, WrapsAroundBytesAndRefusesTooLongLines) {
    tel_ring *r = tel_ring_create(64, 100);
    ASSERT_NE(r, nullptr);
    // 61 bytes and a newline would be 62, yet a ring of 64 refuses them, so the longest line is
    // shorter than the byte size suggests.
    EXPECT_FALSE(tel_ring_add(r, std::string(61, 'x').data(), 61));
    for (int i = 0; i < 20; ++i) {
        // The 20 lines come to 310 bytes with newlines, several times the ring's size, so writing
        // must pass the end and evict. The last is 15 characters and a newline, hence the 16
        // compared below.
        std::string line = "line" + std::to_string(i) + "-abcdefgh";
        ASSERT_TRUE(tel_ring_add(r, line.data(), line.size()));
    }
    size_t total = 0;
    uint64_t evicted = 0;
    char *text = tel_ring_take(r, &total, &evicted);
    ASSERT_NE(text, nullptr);
    std::string s(text, total);
    free(text);
    EXPECT_GT(evicted, 0u);
    EXPECT_EQ(s.substr(s.size() - 16), "line19-abcdefgh\n");
    EXPECT_EQ(s.find("line0-"), std::string::npos);
    tel_ring_destroy(r);
}

TEST(TelRing, ResolvePutsLinesInFrontOfTheBuffer) {
    tel_ring *r = tel_ring_create(1024, 10);
    tel_ring_add(r, "{\"a\":1}", 7);
    char buf[32] = "{\"b\":2}\n";
    size_t used = 8;
    uint64_t ev = 0;
    bool missed = true;
    // The result is the number of bytes put in front: 7 characters and a newline make 8, and used
    // grows from 8 to 16.
    EXPECT_EQ(tel_ring_resolve(r, true, buf, &used, sizeof buf, &ev, &missed), 8u);
    EXPECT_FALSE(missed);
    EXPECT_EQ(std::string(buf, used), "{\"a\":1}\n{\"b\":2}\n");
    tel_ring_destroy(r);
    // Lines that do not fit are dropped and said so.
    r = tel_ring_create(1024, 10);
    tel_ring_add(r, "{\"a\":1}", 7);
    // Only 2 of the 32 bytes are free now, too few for the 8 that the line needs.
    used = 30;
    EXPECT_EQ(tel_ring_resolve(r, true, buf, &used, sizeof buf, &ev, &missed), 0u);
    EXPECT_TRUE(missed);
    tel_ring_destroy(r);
}

TEST(TelRoutes, Table) {
    struct Case {
        bool exempt, sim, enabled, started, ack;
        int route;
        const char *name;
    } cases[] = {
        {true, false, true, true, true, 0, "refused"},       {false, true, false, true, true, 1, "refused"},
        {false, false, true, false, true, 2, "refused"},     {false, true, true, true, false, 3, "local_only"},
        {false, false, true, true, true, 4, "with_waiting"}, {false, false, false, false, false, 5, "only_this"},
        {false, false, true, true, false, 5, "only_this"},
        // On, the notice not accepted: nothing is recorded, so a report goes alone.
        {false, false, true, false, false, 5, "only_this"},  {false, true, true, false, false, 2, "refused"},
    };
    // Routes 0 to 2 refuse and 3 to 5 send. Exempt wins over everything else. With simulated air a
    // started, enabled station stays local even without the notice accepted, and a station that is
    // enabled and accepted but not started is refused.
    for (const Case &c : cases) {
        int route = tel_report_route(c.exempt, c.sim, c.enabled, c.started, c.ack);
        EXPECT_EQ(route, c.route);
        EXPECT_STREQ(tel_report_route_name(route), c.name);
        EXPECT_EQ(tel_report_route_sends(route), c.route >= 3);
    }
    EXPECT_STREQ(tel_upload_path(true), "/api/telemetry/v1/dev/upload");
    EXPECT_STREQ(tel_upload_path(false), "/api/telemetry/v1/upload");
    EXPECT_FALSE(tel_auto_upload_allowed(true, true, true));
    EXPECT_TRUE(tel_auto_upload_allowed(false, true, true));
}

}  // namespace
