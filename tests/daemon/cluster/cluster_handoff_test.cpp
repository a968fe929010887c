// Hand-offs to a member that is down or answers oddly: a deposit is tried twice and then given
// up; an escrow offer nobody takes leaves the row for the next sweep; a mail-server read whose
// verified result does not fit the caller's buffer is refused. The member calling is a daemon
// record made here on a real station database with the cluster's jobs on a real internet worker;
// the other member is a scripted control port on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/json.h"
#include "daemon/cluster/cluster.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/control_log.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/cluster_oracle.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_handoff_test {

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

bool wait_logged(const std::string &part, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (logged(part) == 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const char *kOwn = "aaaaaaaaaaaaaaaa";
const char *kPeer = "pppppppppppppppp";

// This member, in a cluster whose secret the test knows, with one other member at the fake port.
struct Member {
    TestTempDir tmp{"zevra-cluster-handoff"};
    zevrad_daemon *d = zevrad_record_bare_create(nullptr);
    inet_worker *worker = inet_worker_create();
    std::vector<uint8_t> secret = std::vector<uint8_t>(32, 0x5a);
    explicit Member(uint16_t peer_port) {
        d->store = station_manager_create((tmp.path + "/zevra.db").c_str(), 0);
        std::snprintf(d->config.callsign, sizeof d->config.callsign, "N0AAA");
        d->cluster = cluster_create(d);
        d->cluster->in_cluster = true;
        d->cluster->identity = true;
        std::snprintf(d->cluster->member_id, sizeof d->cluster->member_id, "%s", kOwn);
        std::memcpy(d->cluster->secret, secret.data(), 32);
        d->cluster->jobs = cluster_jobs_create(worker);
        d->running = true;
        station_manager_journal_set_origin(d->store, kOwn);
        cluster_member_record row{};
        std::snprintf(row.member_id, sizeof row.member_id, "%s", kPeer);
        std::snprintf(row.label, sizeof row.label, "peer");
        std::snprintf(row.host, sizeof row.host, "127.0.0.1");
        row.port = peer_port;
        station_manager_cluster_upsert(d->store, &row, 1);
    }
    ~Member() {
        d->running = false;
        cluster_jobs_stop(d->cluster->jobs);
        inet_worker_stop(worker);
        cluster_destroy(d->cluster);
        inet_worker_destroy(worker);
        station_manager_destroy(d->store);
        zevrad_record_bare_destroy(d);
    }
    std::string callsign() { return zevrad_identity_get(d).callsign; }
};

class ClusterHandoff : public ::testing::Test {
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

// Commands of that name the fake received until silence (each attempt is one command).
int commands_named(FakeDaemon &fake, const std::string &name, int quiet_ms) {
    int n = 0;
    std::string text;
    while (fake.next_command(&text, quiet_ms))
        if (fake_command_name(text) == name) n++;
    return n;
}

TEST_F(ClusterHandoff, ADepositToAGatewayThatNeverAnswersIsTriedTwiceThenGivenUp) {
    FakeDaemon gateway;
    Member a(gateway.port);
    const std::vector<uint8_t> blob(40960, 'M');
    cluster_dep_send(a.d, kPeer, "N0SND", 0x1234, blob.data(), blob.size());
    EXPECT_EQ(commands_named(gateway, "cluster_dep", test_wait_ms(4000)), 2);
    EXPECT_TRUE(wait_logged("cluster_dep_send_failed", test_wait_ms(10000)));
    EXPECT_EQ(logged("cluster_dep_sent"), 0u);

    // Over the ceiling nothing is sent at all.
    const std::vector<uint8_t> over(40961, 'M');
    cluster_dep_send(a.d, kPeer, "N0SND", 0x1235, over.data(), over.size());
    EXPECT_EQ(commands_named(gateway, "cluster_dep", 500), 0);
}

TEST_F(ClusterHandoff, AnEscrowOfferToAStoppedHolderLeavesTheRowForTheNextSweep) {
    FakeDaemon holder;
    holder.close_port();
    Member a(holder.port);
    const std::string body = "escrowed mail";
    const int64_t id =
        station_manager_outbox_add(a.d->store, nullptr, "", 0, reinterpret_cast<const uint8_t *>(body.data()),
                                   body.size(), OUTBOX_DEFERRED, OUTBOX_KIND_MAIL);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(station_manager_outbox_set_escrow(a.d->store, id, kPeer));
    arena *ar = arena_create(4096);
    outbox_item item{};
    EXPECT_EQ(station_manager_outbox_next_unescrowed_mail(a.d->store, ar, &item), 0);

    cluster_obx_escrow(a.d, kPeer, id, nullptr, "", 0, OUTBOX_KIND_MAIL, 0,
                       reinterpret_cast<const uint8_t *>(body.data()), body.size());
    EXPECT_TRUE(wait_logged("mail_obx_escrow_offer_failed", test_wait_ms(15000)));
    arena_reset(ar);
    ASSERT_EQ(station_manager_outbox_next_unescrowed_mail(a.d->store, ar, &item), 1);
    EXPECT_EQ(item.id, id);
    arena_destroy(ar);
}

// The gateway's signed answer to a read, with a result of the length asked.
std::string cms_answer(const std::vector<uint8_t> &secret, const std::string &callsign,
                       const std::string &request, const std::string &result) {
    char n[33] = {};
    json_get_string_key_strict(request.c_str(), "n", n, sizeof n);
    const uint32_t ts = cluster_oracle_epoch_now();
    const std::string mac = cluster_oracle_mac(
        secret, callsign, kOwn, ts,
        std::string(kPeer) + "\ncms_resp\n" + n + "\n" + cluster_oracle_sha256_hex(result));
    char *escaped = json_escape_string(result.c_str());
    const std::string out = "{\"type\":\"cms_resp\",\"member_id\":\"" + std::string(kPeer) +
                            "\",\"ts\":" + std::to_string(ts) + ",\"mac\":\"" + mac + "\",\"result\":\"" +
                            escaped + "\"" + "}";
    std::free(escaped);
    return out;
}

TEST_F(ClusterHandoff, AReadResultLongerThanTheCallersBufferIsRefused) {
    FakeDaemon gateway;
    Member a(gateway.port);
    const std::string result =
        "{\"ok\":true,\"sender\":\"N0SND\",\"blob\":\"" + std::string(3000, 'Q') + "\"}";
    const struct {
        const char *name;
        size_t cap;
        bool ok;
    } cases[] = {
        {"room for the result and its end", result.size() + 1, true},
        {"one byte short", result.size(), false},
    };
    for (const auto &c : cases) {
        std::vector<char> out(c.cap, 0);
        bool got = false;
        std::jthread caller([&] {
            got = cluster_cms_call(a.d, kPeer, "fetch", "{\"target\":\"N0AAA\",\"id\":7}", out.data(), c.cap);
        });
        std::string request;
        ASSERT_TRUE(gateway.next_command(&request, test_wait_ms(5000))) << c.name;
        gateway.answer(request, cms_answer(a.secret, a.callsign(), request, result));
        caller.join();
        EXPECT_EQ(got, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(out.data()), result);
        }
    }
}

}  // namespace

}  // namespace cluster_handoff_test
