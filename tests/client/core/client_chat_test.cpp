// The main road from client to client: two real stations on the simulated audio air (the hub and
// the sample clock), a client core signed in to each. A's operator sends a chat line to N0BBB:
// it shows at once, A's tx_status follows it on the air, and B's client receives the line from
// N0AAA with its text, each event reaching the rows registered for its stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/act_operate.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/text.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_time.h"

namespace {

struct Seen {
    const client_state *cs;
    std::string what;  // "local:<sender>:<dst>:<text>" or "event:<stream>:<text>"
};
std::vector<Seen> g_seen;

uint32_t on_local(client_state *cs, const char *sender, const char *dst, const char *text, int64_t, int64_t) {
    g_seen.push_back({cs, std::string("local:") + sender + ":" + dst + ":" + text});
    return uint32_t(g_seen.size());
}
void on_event(client_state *cs, const char *stream, const char *event) {
    g_seen.push_back({cs, std::string("event:") + stream + ":" + event});
}

const cr_row k_rows[] = {
    {.stream = "messages", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "tx_status", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

size_t find_seen(const client_state *cs, const std::vector<std::string> &parts) {
    for (size_t i = 0; i < g_seen.size(); i++) {
        if (g_seen[i].cs != cs) continue;
        bool all = true;
        for (const std::string &p : parts) all = all && g_seen[i].what.find(p) != std::string::npos;
        if (all) return i;
    }
    return std::string::npos;
}

client_state *client_for(uint16_t port) {
    client_state *cs = client_state_create();
    if (!cs) return nullptr;
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = port;
    text_copy(cs->password, sizeof cs->password, STATION_PAIR_PASSWORD);
    return cs;
}

TEST(ClientChat, ALineFromOneClientReachesTheOtherStationsClient) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b)) << run.hub.output() << station_pair_output(run);
    cr_reset();
    ASSERT_TRUE(cr_register("chat test", k_rows));
    client_seams seams{};
    seams.messages_add_local = on_local;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&seams);
    client_state *ca = client_for(run.ports[0]), *cb = client_for(run.ports[1]);
    ASSERT_TRUE(ca && cb);
    auto tick_both = [&] {
        client_state_tick(ca);
        client_state_tick(cb);
    };
    zevra_client_connect(ca->link, ca->host, ca->port, ca->password, ca->client_name);
    zevra_client_connect(cb->link, cb->host, cb->port, cb->password, cb->client_name);
    ASSERT_TRUE(client_tick_until(tick_both, [&] { return ca->link_state == ZC_CONNECTED && cb->link_state == ZC_CONNECTED; },
                                  test_wait_ms(30000)))
        << ca->auth_message << " / " << cb->auth_message;
    for (client_state *cs : {ca, cb}) act_install_event_subs(cs);
    // Both subscribed before the line goes: wait until neither link has commands waiting.
    ASSERT_TRUE(client_tick_until(tick_both, [&] { return !zevra_client_work_pending(ca->link) && !zevra_client_work_pending(cb->link); },
                                  test_wait_ms(30000)));
    // One get_status answered on each means every subscribe before it was answered too.
    int pending = 2;
    for (client_state *cs : {ca, cb})
        zevra_client_call(cs->link, "get_status", nullptr, [](const char *, const char *, void *u) { --*static_cast<int *>(u); },
                          &pending);
    ASSERT_TRUE(client_tick_until(tick_both, [&] { return pending == 0; }, test_wait_ms(30000)));

    const size_t before = g_seen.size();
    ASSERT_EQ(act_send_chat(ca, "N0BBB", "hello from A"), 0);
    // The local echo is there at once, before any answer or event.
    ASSERT_EQ(g_seen.size(), before + 1);
    EXPECT_EQ(g_seen.back().what, "local:me:N0BBB:hello from A");

    char b64[64];
    base64_encode(reinterpret_cast<const uint8_t *>("hello from A"), 12, b64, sizeof b64);
    ASSERT_TRUE(client_tick_until(tick_both, [&] {
        return find_seen(cb, {"event:messages:", "\"sender\":\"N0AAA\"", b64}) != std::string::npos;
    }, test_wait_ms(60000))) << station_pair_output(run);
    const size_t tx = find_seen(ca, {"event:tx_status:", "\"state\":\"queued\""});
    ASSERT_NE(tx, std::string::npos);
    EXPECT_GT(tx, before);  // after the local echo
    EXPECT_TRUE(client_tick_until(tick_both, [&] {
        return find_seen(ca, {"event:tx_status:", "\"state\":\"sent\""}) != std::string::npos;
    }, test_wait_ms(30000)));
    client_state_destroy(ca);
    client_state_destroy(cb);
    cr_reset();
    client_seams_install(nullptr);
}

}  // namespace
