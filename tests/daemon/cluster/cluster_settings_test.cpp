// Journaling a changed replicated setting on a cluster record over a real station database: keys
// that do not replicate and values too long to seal are refused with their log events, a sealed
// entry is written with its holder records, and after leaving and joining again this member's
// sequence continues above the highest it ever wrote.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/control_log.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_settings_test {

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;

void observe(int, const char *text, void *) {
    std::lock_guard<std::mutex> g(g_mu);
    g_lines.emplace_back(text);
}

size_t logged(const std::string &part) {
    std::lock_guard<std::mutex> g(g_mu);
    size_t n = 0;
    for (const std::string &l : g_lines) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

struct InCluster {
    TestTempDir tmp{"zevra-cluster-settings"};
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    const char *id = "aaaaaaaaaaaaaaaa";
    InCluster() {
        d->store = station_manager_create((tmp.path + "/zevra.db").c_str(), 0);
        d->cluster = cluster_create(d);
        d->cluster->in_cluster = true;
        d->cluster->identity = true;
        std::snprintf(d->cluster->member_id, sizeof d->cluster->member_id, "%s", id);
        for (int i = 0; i < 32; i++) d->cluster->secret[i] = uint8_t(i * 7);
        station_manager_journal_set_origin(d->store, id);
        ctl_log_set_observer(observe, nullptr);
    }
    ~InCluster() {
        ctl_log_set_observer(nullptr, nullptr);
        cluster_destroy(d->cluster);
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
    std::string setting(const char *key) {
        char v[256] = {};
        station_manager_setting_get(d->store, key, v, sizeof v);
        return v;
    }
};

TEST(ClusterSettings, JournalRefusesUnlistedKeysAndLongValues) {
    InCluster c;
    cluster_setting_journal(c.d, "account.Ops", "x");
    EXPECT_EQ(logged("cluster_setting_not_whitelisted"), 1u);
    cluster_setting_journal(c.d, "mailserver.url", std::string(256, 'u').c_str());
    EXPECT_EQ(logged("cluster_setting_seal_failed"), 1u);
    EXPECT_EQ(station_manager_journal_head(c.d->store, c.id), 0);

    cluster_setting_journal(c.d, "mailserver.url", std::string(255, 'u').c_str());
    EXPECT_EQ(logged("cluster_setting_journaled"), 1u);
    cluster_journal_entry e[2];
    ASSERT_EQ(station_manager_journal_fetch(c.d->store, c.id, 0, e, 2), 1);
    EXPECT_STREQ(e[0].kind, "setting");
    EXPECT_EQ(c.setting("cluster.set_org.mailserver.url"), c.id);
    EXPECT_EQ(c.setting("cluster.set_ts.mailserver.url"), std::to_string(e[0].ts_ms));
    // The entry opens with the cluster secret, for its own key only.
    char *n = json_get_string(e[0].detail, "n");
    char *ct = json_get_string(e[0].detail, "c");
    char value[256];
    EXPECT_TRUE(cluster_settings_unseal(c.d->cluster->secret, "mailserver.url", n, ct, value, sizeof value));
    EXPECT_EQ(std::string(value), std::string(255, 'u'));
    std::free(n);
    std::free(ct);

    // Outside a cluster nothing is journaled.
    c.d->cluster->in_cluster = false;
    cluster_setting_journal(c.d, "password", "verifier");
    EXPECT_EQ(station_manager_journal_head(c.d->store, c.id), 1);
}

TEST(ClusterSettings, SequenceContinuesAfterLeavingAndJoiningAgain) {
    InCluster c;
    for (int i = 0; i < 3; i++) cluster_setting_journal(c.d, "password", "verifier");
    EXPECT_EQ(station_manager_journal_head(c.d->store, c.id), 3);
    // Leaving empties the journal and the origin; joining again sets the origin anew.
    station_manager_journal_clear(c.d->store);
    station_manager_journal_set_origin(c.d->store, "");
    station_manager_journal_set_origin(c.d->store, c.id);
    cluster_setting_journal(c.d, "password", "verifier");
    EXPECT_EQ(station_manager_journal_head(c.d->store, c.id), 4);
}

}  // namespace

}  // namespace cluster_settings_test
