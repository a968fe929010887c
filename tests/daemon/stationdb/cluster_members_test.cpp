/*
 * Covers the table of cluster members and what is chosen from it: which member serves as gateway
 * and which one hears a station best. Both choices depend on how lately a member was seen, so the
 * tests place last-seen times relative to the current clock. Shadow copies, items kept on behalf
 * of another member, are checked for replacement, order and deletion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class ClusterMembersTest : public StationDbTest {
protected:
    // Fields left empty or zero mean "not given" to the upsert. The names are copied without a
    // length check, so they must fit the record's arrays.
    cluster_member_record member(const char *id, const char *label = "", int32_t port = 0) {
        cluster_member_record r{};
        std::strcpy(r.member_id, id);
        std::strcpy(r.label, label);
        r.port = port;
        return r;
    }
    // The member row is created first, since the seen time and the gateway flag are then set on it
    // by id.
    void add_seen(const char *id, int64_t seen_ms, bool gw) {
        cluster_member_record r = member(id);
        ASSERT_TRUE(station_manager_cluster_upsert(sm, &r, 1));
        ASSERT_TRUE(station_manager_cluster_seen(sm, id, seen_ms));
        if (gw) {
            ASSERT_TRUE(station_manager_cluster_set_gw(sm, id, 1));
        }
    }
    int64_t now() const { return platform_wall_ms(); }
};

TEST_F(ClusterMembersTest, UpsertKeepsStoredValuesForEmptyOnes) {
    cluster_member_record r = member("m1", "north", 5000);
    std::strcpy(r.host, "10.0.0.2");
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &r, 100));
    // The blank record must change nothing and the relabelled one only the label. Port, host and
    // the first added time, 100 rather than 999, have to survive both.
    cluster_member_record blank = member("m1");
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &blank, 999));
    cluster_member_record relabel = member("m1", "south");
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &relabel, 999));
    cluster_member_record out[2];
    ASSERT_EQ(station_manager_cluster_members(sm, out, 2), 1);
    EXPECT_STREQ(out[0].label, "south");
    EXPECT_EQ(out[0].port, 5000);
    EXPECT_STREQ(out[0].host, "10.0.0.2");
    EXPECT_EQ(out[0].added_ms, 100);
    cluster_member_record none = member("");
    EXPECT_FALSE(station_manager_cluster_upsert(sm, &none, 1));
}

TEST_F(ClusterMembersTest, SeenNeverGoesBack) {
    add_seen("m1", 5000, false);
    // An older time is reported as success but leaves the stored 5000 alone, so late news cannot
    // make a member look staler.
    EXPECT_TRUE(station_manager_cluster_seen(sm, "m1", 4000));
    EXPECT_EQ(raw->scalar("SELECT last_seen_ms FROM cluster_members"), 5000);
}

// The lowest id wins among gateways that are fresh enough. "0-nogw" sorts first but is no gateway,
// and "0-stale" was seen 600 s ago: too old for a 60 s limit, yet the winner once the limit is
// 6000 s.
TEST_F(ClusterMembersTest, GatewayChoiceByIdAmongFreshGateways) {
    int64_t t = now();
    add_seen("b-member", t, true);
    add_seen("9-member", t, true);
    add_seen("0-stale", t - 600000, true);
    add_seen("0-nogw", t, false);
    char out[17];
    struct {
        const char *exclude;
        int64_t max_age;
        const char *want;
    } cases[] = {
        {nullptr, 60000, "9-member"},
        {"9-member", 60000, "b-member"},
        {nullptr, 6000000, "0-stale"},
    };
    for (auto c : cases) {
        ASSERT_TRUE(station_manager_cluster_best_gateway(sm, c.max_age, c.exclude, out)) << c.want;
        EXPECT_STREQ(out, c.want);
    }
    ASSERT_TRUE(raw->exec("UPDATE cluster_members SET last_seen_ms=1"));
    EXPECT_FALSE(station_manager_cluster_best_gateway(sm, 60000, nullptr, out));
    // The buffer still held "0-stale" from the last case, so this shows that a failed search
    // empties it.
    EXPECT_STREQ(out, "");
}

TEST_F(ClusterMembersTest, BestHearerSkipsMembersNotSeenLately) {
    int64_t t = now();
    add_seen("m1", t, false);
    add_seen("m2", t - 600000, false);
    add_seen("m3", t, false);
    ASSERT_TRUE(
        station_manager_cluster_station_apply(sm, "{\"cs\":\"K1ABC\",\"snr\":-5,\"hage\":1}", "m1", nullptr));
    // The strongest report, 9 dB, belongs to the member last seen 600 s ago. The 60 s limit rules
    // it out, so the -5 of m1 wins.
    ASSERT_TRUE(
        station_manager_cluster_station_apply(sm, "{\"cs\":\"K1ABC\",\"snr\":9,\"hage\":1}", "m2", nullptr));
    ASSERT_TRUE(station_manager_cluster_station_apply(sm, "{\"cs\":\"K1ABC\",\"hage\":1,\"caps\":true}", "m3",
                                                      nullptr));
    char who[17];
    float snr = 0;
    // Starts as true so that the false expected from m1 proves the value was written.
    bool inet = true;
    ASSERT_TRUE(station_manager_cluster_hears(sm, "K1ABC", 600, 60000, who, &snr, &inet));
    EXPECT_STREQ(who, "m1");
    EXPECT_FLOAT_EQ(snr, -5);
    EXPECT_FALSE(inet);
    ASSERT_TRUE(raw->exec("DELETE FROM cluster_stations WHERE via_member='m1'"));
    ASSERT_TRUE(station_manager_cluster_hears(sm, "K1ABC", 600, 60000, who, &snr, &inet));
    EXPECT_STREQ(who, "m3");
    // A member without an SNR is chosen only when none with one is left, and the missing value is
    // handed back as NaN. Callers must test for that before comparing.
    EXPECT_TRUE(std::isnan(snr));
    EXPECT_TRUE(inet);
    EXPECT_FALSE(station_manager_cluster_hears(sm, "W9NONE", 600, 60000, who, &snr, &inet));
    EXPECT_TRUE(station_manager_cluster_clear(sm));
    EXPECT_FALSE(station_manager_cluster_hears(sm, "K1ABC", 600, 60000, who, &snr, &inet));
}

TEST_F(ClusterMembersTest, ShadowCopiesReplaceAndFetchInOrder) {
    arena *a = arena_create(0);
    cluster_shadow_item it{};
    std::strcpy(it.origin_member, "m2");
    it.body = (const uint8_t *)"mail";
    it.body_len = 4;
    it.client_msg_id = "";
    // The second 5 replaces the first, so three puts leave two copies, which are fetched by
    // ascending id: 3, then 5.
    for (int64_t id : {5, 3, 5}) {
        it.origin_id = id;
        ASSERT_TRUE(station_manager_cluster_shadow_put(sm, &it));
    }
    EXPECT_EQ(station_manager_cluster_shadow_count(sm), 2);
    it.body_len = 0;
    EXPECT_FALSE(station_manager_cluster_shadow_put(sm, &it));
    cluster_shadow_item out[4];
    ASSERT_EQ(station_manager_cluster_shadow_fetch(sm, "m2", a, out, 4), 2);
    EXPECT_EQ(out[0].origin_id, 3);
    // Stored as an empty string, the client id comes back as a null pointer, so readers must check
    // it before use.
    EXPECT_EQ(out[0].client_msg_id, nullptr);
    EXPECT_STREQ(out[0].dst, "");
    EXPECT_EQ(out[1].body_len, 4);
    EXPECT_TRUE(station_manager_cluster_shadow_delete(sm, "m2", 3));
    // Deleting again gives false: the result tells whether a row was removed.
    EXPECT_FALSE(station_manager_cluster_shadow_delete(sm, "m2", 3));
    EXPECT_FALSE(station_manager_cluster_shadow_delete(sm, "", 5));
    // The fetch was given this arena, so it is destroyed only after the last look at the fetched
    // items.
    arena_destroy(a);
}

}  // namespace
