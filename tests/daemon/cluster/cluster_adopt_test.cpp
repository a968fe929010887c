// A departed member's escrowed mail is adopted by the member holding the copies, at most sixteen
// a sweep in the order the departed member wrote them; a row already here is held, not sent twice;
// the returning origin reads "obx_adopted" from the journal and cedes its own row. Real station
// databases and a real (not running) event loop on a daemon record made here.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/cluster/cluster.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/control_log.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/mac/mac_route.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;

void observe(int, const char *text, void *) {
    std::lock_guard<std::mutex> g(g_mu);
    g_lines.emplace_back(text);
}

std::vector<std::string> logged(const std::string &part) {
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> out;
    for (const std::string &l : g_lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// One member of a cluster on its own database, with an event loop that is made but not run (the
// rows adopted are posted to it and wait there).
struct Member {
    TestTempDir tmp{"zevra-cluster-adopt"};
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    explicit Member(const char *id) {
        d->store = station_manager_create((tmp.path + "/zevra.db").c_str(), 0);
        event_loop_config cfg{"N0AAA", "FN31pr", 16, 16};
        d->loop = event_loop_create(&cfg);
        mac_attach(d->loop);
        event_loop_set_station_manager(d->loop, d->store);
        d->cluster = cluster_create(d);
        d->cluster->in_cluster = true;
        d->cluster->identity = true;
        std::snprintf(d->cluster->member_id, sizeof d->cluster->member_id, "%s", id);
        station_manager_journal_set_origin(d->store, id);
    }
    ~Member() {
        cluster_destroy(d->cluster);
        event_loop_destroy(d->loop);
        d->loop = nullptr;
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
    // Rows of (origin, 1..64) present here: adopting one again finds the row and inserts nothing.
    int outbox_rows_of(const char *origin, int64_t last) {
        int n = 0;
        for (int64_t oid = 1; oid <= last; oid++) {
            int inserted = -1;
            const uint8_t b = 'x';
            if (station_manager_outbox_adopt_insert(d->store, nullptr, "", 0, &b, 1, OUTBOX_KIND_MAIL, 0,
                                                    origin, oid, &inserted) > 0 &&
                inserted == 0)
                n++;
        }
        return n;
    }
};

class ClusterAdopt : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_lines.clear();
        }
        ctl_log_set_observer(observe, nullptr);
    }
    void TearDown() override { ctl_log_set_observer(nullptr, nullptr); }
};

const char *kDeparted = "dddddddddddddddd";

void put_shadow(station_manager *sm, int64_t oid, const std::string &body) {
    cluster_shadow_item s{};
    std::snprintf(s.origin_member, sizeof s.origin_member, "%s", kDeparted);
    s.origin_id = oid;
    s.client_msg_id = nullptr;
    s.dst = "";
    s.cap_rate = 0;
    s.kind = OUTBOX_KIND_MAIL;
    s.created_ms = 1000 + oid;
    s.body = reinterpret_cast<const uint8_t *>(body.data());
    s.body_len = int32_t(body.size());
    ASSERT_TRUE(station_manager_cluster_shadow_put(sm, &s));
}

TEST_F(ClusterAdopt, TwentyCopiesAreAdoptedSixteenAtATimeInTheOrderWritten) {
    Member b("bbbbbbbbbbbbbbbb");
    // Written out of order: the adoption still takes the lowest origin ids first.
    for (int64_t oid = 20; oid >= 1; oid--) put_shadow(b.d->store, oid, "mail body " + std::to_string(oid));

    EXPECT_EQ(cluster_adopt_departed(b.d, kDeparted), 16);
    const std::vector<std::string> first = logged("cluster_obx_adopted_origin");
    ASSERT_EQ(first.size(), 16u);
    for (int64_t oid = 1; oid <= 16; oid++) {
        EXPECT_NE(first[size_t(oid - 1)].find("oid=" + std::to_string(oid) + " "), std::string::npos)
            << first[size_t(oid - 1)];
        EXPECT_NE(first[size_t(oid - 1)].find("drive=air"), std::string::npos) << first[size_t(oid - 1)];
    }
    EXPECT_EQ(cluster_adopt_departed(b.d, kDeparted), 4);
    EXPECT_EQ(cluster_adopt_departed(b.d, kDeparted), 0);
    EXPECT_EQ(b.outbox_rows_of(kDeparted, 20), 20);

    // Every adoption is journaled for the origin, naming the adopter.
    cluster_journal_entry e[32];
    const int n = station_manager_journal_fetch(b.d->store, "bbbbbbbbbbbbbbbb", 0, e, 32);
    int adopted = 0;
    for (int i = 0; i < n; i++)
        if (std::string(e[i].kind) == "obx_adopted") {
            adopted++;
            EXPECT_NE(std::string(e[i].detail).find("\"by\":\"bbbbbbbbbbbbbbbb\""), std::string::npos)
                << e[i].detail;
        }
    EXPECT_EQ(adopted, 20);
}

TEST_F(ClusterAdopt, ARowAlreadyHereIsHeldNotSentAgain) {
    Member b("bbbbbbbbbbbbbbbb");
    const std::string body = "transferred before the departure";
    int inserted = 0;
    const int64_t id = station_manager_outbox_adopt_insert(
        b.d->store, nullptr, "", 0, reinterpret_cast<const uint8_t *>(body.data()), body.size(),
        OUTBOX_KIND_MAIL, 1000, kDeparted, 7, &inserted);
    ASSERT_GT(id, 0);
    ASSERT_EQ(inserted, 1);
    put_shadow(b.d->store, 7, body);

    EXPECT_EQ(cluster_adopt_departed(b.d, kDeparted), 1);
    const std::vector<std::string> lines = logged("cluster_obx_adopted_origin");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("drive=held"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("id=" + std::to_string(id)), std::string::npos) << lines[0];
    EXPECT_EQ(cluster_adopt_departed(b.d, kDeparted), 0) << "the copy is gone once adopted";
}

TEST_F(ClusterAdopt, TheReturningOriginCedesItsRow) {
    Member a(kDeparted);
    const std::string body = "mail that waited while A was away";
    const int64_t own =
        station_manager_outbox_add(a.d->store, nullptr, "", 0, reinterpret_cast<const uint8_t *>(body.data()),
                                   body.size(), OUTBOX_DEFERRED, OUTBOX_KIND_MAIL);
    ASSERT_GT(own, 0);
    const std::string detail = "{\"om\":\"" + std::string(kDeparted) + "\",\"oid\":" + std::to_string(own) +
                               ",\"by\":\"bbbbbbbbbbbbbbbb\"}";
    cluster_obx_journal_apply(a.d, "obx_adopted", detail.c_str());
    EXPECT_EQ(logged("mail_obx_ceded").size(), 1u);

    outbox_item item{};
    std::unique_ptr<arena, void (*)(arena *)> ar(arena_create(1 << 16), arena_destroy);
    ASSERT_EQ(station_manager_outbox_get(a.d->store, own, ar.get(), &item), 1);
    ASSERT_NE(item.error, nullptr);
    EXPECT_EQ(std::string(item.error), "adopted by bbbbbbbbbbbbbbbb while we were away");

    // Another member's adoption of a row not ours changes nothing here.
    const std::string other =
        "{\"om\":\"eeeeeeeeeeeeeeee\",\"oid\":" + std::to_string(own) + ",\"by\":\"b\"}";
    cluster_obx_journal_apply(a.d, "obx_adopted", other.c_str());
    EXPECT_EQ(logged("mail_obx_ceded").size(), 1u);
}

}  // namespace
