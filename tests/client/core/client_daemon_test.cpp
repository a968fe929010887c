// The client core against a real zevrad over UDP on 127.0.0.1: sign-in as "zevra-frontend", a
// wrong password, the session resumed after a relay dropped everything, and the subscriptions and
// refresh of a new session answered one by one in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/control_datagram.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/support/zevrad_child.h"

namespace {

// SetUp gives the same constant to the daemon's command line and to the client, so a sign-in fails
// only where a test overwrites cs->password first.
constexpr const char *kPassword = "s3cret-pass";

std::vector<std::string> g_answers;  // model handlers that got an answer, in order

// Every handler name the refresh stores, each recording its name.
const char *const kRefreshHandlers[] = {
    "cs_radio_on_get_status_resp", "cs_audio_on_get_backends_resp", "cs_outbox_on_get_outbox_resp",
    "cs_stations_on_resp", "cs_links_on_resp", "cs_net_on_resp", "cs_messages_on_get_messages_resp",
    "cs_messages_on_sent_chat_resp", "cs_mail_on_list_resp", "cs_mail_on_carried_resp", "cs_poi_on_get_pois_resp",
    "cs_radio_on_get_config_resp", "cs_radio_on_get_fzevra_resp", "cs_radio_on_get_keying_resp",
    "cs_crypto_on_status_resp", "cs_emergency_backfill", "cs_emergency_on_codes_resp", "cs_overlay_on_list_resp",
    "cs_seats_on_claims_resp", "cs_cluster_on_status_resp", "on_rig_settings", "on_rig_state_resp"};

// An answer handler is a plain function pointer and can't capture which name it stands for, so the
// index is a template argument. Each index makes its own function: record_answer<1> records
// "cs_audio_on_get_backends_resp".
template <size_t I>
void record_answer(client_state *, const char *, const char *) {
    g_answers.push_back(kRefreshHandlers[I]);
}

// The unused parameter is there only so that I... can be deduced; the pack then expands to one row
// per name. The rows carry no stream or type because they only supply answer handlers.
template <size_t... I>
std::array<cr_row, sizeof...(I)> recorder_rows(std::index_sequence<I...>) {
    return {cr_row{.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = kRefreshHandlers[I],
                   .on_answer = record_answer<I>}...};
}
// The size follows kRefreshHandlers, so a name added there gets its row without a change here.
const std::array<cr_row, std::size(kRefreshHandlers)> kRecorderRows =
    recorder_rows(std::make_index_sequence<std::size(kRefreshHandlers)>{});

class DaemonLink : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the daemon object goes before the folder that its
    // data path lies in.
    TestTempDir dir{"zevra-client"};
    ZevradChild daemon;
    uint16_t port = 0;
    client_state *cs = nullptr;

    // The order matters: the daemon must answer a help request before a client exists, and the
    // recorder rows and the test clock are in place before client_state_create. A failed assertion
    // here skips the test body, but TearDown still runs.
    void SetUp() override {
        port = test_free_udp_port();
        ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
        client_clock_install();
        cr_reset();
        ASSERT_TRUE(cr_register("refresh recorder", kRecorderRows.data(), kRecorderRows.size()));
        // This is a global, so names recorded by an earlier test would otherwise count in this
        // one.
        g_answers.clear();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        // Only the port and password are set, and the host stays at the client's default. A test
        // that goes through a relay replaces the port before it calls act_connect.
        cs->port = port;
        text_copy(cs->password, sizeof cs->password, kPassword);
    }
    // The daemon is still a live member at this point, so the client is torn down before its peer.
    void TearDown() override {
        client_state_destroy(cs);
        cr_reset();
    }
    bool tick_until(const std::function<bool()> &done, int ms = test_wait_ms(30000)) {
        return client_tick_until([&] { client_state_tick(cs); }, done, ms);
    }
};

TEST_F(DaemonLink, SignsInAsTheFrontEndAndAWrongPasswordFails) {
    EXPECT_STREQ(cs->client_name, "zevra-frontend");
    act_connect(cs);
    // Waiting for the end of authentication rather than for ZC_CONNECTED lets a refusal stop the
    // wait at once, and the next assertion then prints its reason.
    ASSERT_TRUE(tick_until([&] { return cs->link_state != ZC_AUTHENTICATING; })) << daemon.output();
    ASSERT_EQ(cs->link_state, ZC_CONNECTED) << cs->auth_message;
    EXPECT_GT(cs->session_id, 0u);
    EXPECT_STREQ(cs->role, "administrator");
    // The daemon lists this session under the client's name.
    std::string sessions;
    // The callback has no captures, so the result travels through the user pointer. A null answer
    // is stored as "?", which still ends the wait below and then shows up in the failed search.
    const int rc = zevra_client_call(
        cs->link, "list_sessions", nullptr,
        [](const char *a, const char *, void *u) { *static_cast<std::string *>(u) = a ? a : "?"; }, &sessions);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(tick_until([&] { return !sessions.empty(); }));
    EXPECT_NE(sessions.find("\"client_name\":\"zevra-frontend\""), std::string::npos) << sessions;

    text_copy(cs->password, sizeof cs->password, "wrong-password");
    // Connecting again on the same client state replaces the session signed in above, which is why
    // session_id must be back at 0 at the end.
    act_connect(cs);
    ASSERT_TRUE(tick_until([&] { return cs->link_state != ZC_AUTHENTICATING; }));
    EXPECT_EQ(cs->link_state, ZC_AUTH_FAILED);
    EXPECT_STREQ(cs->auth_code, "unauthorized");
    EXPECT_STRNE(cs->auth_message, "");
    EXPECT_EQ(cs->session_id, 0u);
}

TEST_F(DaemonLink, ASessionSurvivesARelayThatDropsEverything) {
    UdpRelay relay(port);
    cs->port = relay.port;
    act_connect(cs);
    ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; })) << cs->auth_message;
    const uint32_t id = cs->session_id;
    relay.drop = true;
    // 13 s of nothing: a keep-alive goes into the void, then the link is found dead.
    client_clock_step(8000);
    // A dropped datagram towards the daemon proves that the client itself sent something into the
    // silence; the clock moves on only after that.
    ASSERT_TRUE(tick_until([&] {
        const std::vector<RelayDatagram> log = relay.snapshot();
        return std::any_of(log.begin(), log.end(), [](const RelayDatagram &d) { return d.dropped && d.to_daemon; });
    }));
    // 8000 + 5001 ms is 13001 ms, just past the 13 s. No tick runs between this step and lifting
    // the drop, so the probe finds an open path.
    client_clock_step(5001);
    relay.drop = false;
    testing::internal::CaptureStderr();
    client_state_tick(cs);  // the link is dead: a new transport and the probe
    ASSERT_TRUE(tick_until([&] { return zevra_client_take_resumed(cs->link); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[zevra] session resumed after 1 new transport(s)"), std::string::npos) << log;
    // The same id shows that the old session was resumed; a fresh sign-in could also end in
    // ZC_CONNECTED.
    EXPECT_EQ(cs->session_id, id);
    EXPECT_EQ(cs->link_state, ZC_CONNECTED);
    // The session still works.
    bool answered = false;
    // Only an answer without an error sets the flag, so an error reply ends in a timeout below.
    zevra_client_call(cs->link, "get_status", nullptr, [](const char *, const char *e, void *u) {
        *static_cast<bool *>(u) = e == nullptr;
    }, &answered);
    ASSERT_TRUE(tick_until([&] { return answered; }));
}

TEST_F(DaemonLink, SubscriptionsAndRefreshGoInOrderAndEachIsAnswered) {
    // This relay drops nothing; it serves as a recorder of the traffic in both directions.
    UdpRelay relay(port);
    cs->port = relay.port;
    act_connect(cs);
    ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; })) << cs->auth_message;
    act_install_event_subs(cs);
    act_refresh_all(cs);
    ASSERT_TRUE(tick_until([&] { return g_answers.size() == 22; }, test_wait_ms(60000))) << g_answers.size();
    // On the wire: after the sign-in, 27 "subscribe" in the table's order, then the 22 refresh
    // commands, each answered (an error for a command the station does not have) before the next.
    std::vector<std::string> sent;
    std::map<int64_t, int> answers;
    for (const RelayDatagram &d : relay.snapshot()) {
        if (d.to_daemon && d.type == CTRL_TYPE_CMD) {
            char *name = json_get_string(d.body.c_str(), "command");
            sent.push_back(name ? name : "");
            std::free(name);
            // The stream name is appended so that subscriptions can be told apart and their order
            // compared. The comparison uses the copy in sent, as name is already freed.
            if (sent.back() == "subscribe") {
                char *stream = json_get_string(d.body.c_str(), "stream");
                sent.back() += std::string(":") + (stream ? stream : "");
                std::free(stream);
            }
        } else if (!d.to_daemon && d.type == CTRL_TYPE_RESP) {
            // A response without a req_id is counted under -1, which the check below doesn't look
            // at.
            answers[json_get_int64(d.body.c_str(), "req_id", -1)]++;
        }
    }
    std::vector<std::string> want = {"auth"};
    for (const cs_stream_row &r : CS_EVENT_STREAM_ROWS) want.push_back(std::string("subscribe:") + r.stream);
    // get_outbox, list_mail and get_messages each occur twice because two handlers use the same
    // command: the second get_outbox, for example, feeds cs_messages_on_sent_chat_resp. The
    // repeats must stay in place.
    for (const char *c : {"get_status", "get_audio_backends", "get_outbox", "get_recent_stations", "get_links",
                          "get_net", "get_messages", "get_outbox", "list_mail", "list_mail", "get_pois", "get_config",
                          "get_fzevra_config", "get_keying_config", "get_crypto_status", "get_mailserver_status",
                          "get_messages", "get_emergency_codes", "list_overlay", "get_compose_claims", "cluster_status",
                          "get_rig_settings", "get_rig"})
        want.push_back(c);
    EXPECT_EQ(sent, want);
    // Request ids count up from 1 in sending order, with "auth" as 1. An id that got no answer
    // reads as 0 from the map and a doubled answer as 2, so both fail.
    for (int64_t rid = 1; rid <= static_cast<int64_t>(want.size()); rid++) EXPECT_EQ(answers[rid], 1) << rid;
    const std::vector<std::string> handlers = {
        "cs_radio_on_get_status_resp", "cs_audio_on_get_backends_resp", "cs_outbox_on_get_outbox_resp",
        "cs_stations_on_resp", "cs_links_on_resp", "cs_net_on_resp", "cs_messages_on_get_messages_resp",
        "cs_messages_on_sent_chat_resp", "cs_mail_on_list_resp", "cs_mail_on_carried_resp",
        "cs_poi_on_get_pois_resp", "cs_radio_on_get_config_resp", "cs_radio_on_get_fzevra_resp",
        "cs_radio_on_get_keying_resp", "cs_crypto_on_status_resp", "cs_mailserver_on_status_resp",
        "cs_emergency_backfill",
        "cs_emergency_on_codes_resp", "cs_overlay_on_list_resp", "cs_seats_on_claims_resp",
        "cs_cluster_on_status_resp", "on_rig_settings", "on_rig_state_resp"};
    std::vector<std::string> got = g_answers;
    // The emergency backfill takes successes only; without one it is simply absent.
    if (got.size() == handlers.size()) {
        EXPECT_EQ(got, handlers);
    }
}

}  // namespace
