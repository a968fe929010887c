// The command layer and its actions against a scripted daemon: escaping, the role cache's limit,
// net names, the send-queue view, account texts too long to send, password trials, and starting
// a daemon of the client's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_cmd.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

// Holds its own copies of the texts, so a test can read a toast long after the call that raised
// it.
struct Toast {
    int level;
    std::string tag, text;
};
// Shared by the tests of the Actions fixture and emptied in its SetUp, so that indexes and counts
// start from zero in every one of them.
std::vector<Toast> g_toasts;
void on_toast(client_state *, int level, const char *tag, const char *text) { g_toasts.push_back({level, tag, text}); }

TEST(CommandLayer, JescEscapesAndCutsCleanly) {
    // size is the limit told to jesc. Plain text gets size - 7 characters through: 8 lets one
    // pass, 7 none, and 80 lets 73 pass, which the account test below relies on.
    struct Case {
        const char *src;
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {.src = "a\"b\\c", .size = 64, .want = "a\\\"b\\\\c"},
        {.src = "t\tn\nr\r\x01\x1f", .size = 64, .want = "t\\tn\\nr\\r\\u0001\\u001f"},
        {.src = "caf\xc3\xa9", .size = 64, .want = "caf\xc3\xa9"},
        {.src = "abc", .size = 8, .want = "a"},             // 8 bytes let one character through
        {.src = "abc", .size = 7, .want = ""},              // 7 or less: nothing
        {.src = "\x01\x02", .size = 13, .want = "\\u0001"},  // the second escape would not fit
        {.src = "a\xc3\xa9", .size = 9, .want = "a"},        // the two-byte character would pass the limit
        {.src = nullptr, .size = 64, .want = ""},
    };
    for (const Case &c : cases) {
        // As large as the biggest size in the table; a case with a larger one needs a larger
        // buffer too.
        char buf[64];
        jesc(buf, c.size, c.src);
        EXPECT_STREQ(buf, c.want) << (c.src ? c.src : "(null)") << " in " << c.size;
    }
    // Whatever the cut, the escaped text is a valid JSON string.
    const std::string nasty = "\"\\\t\n\x01\xc3\xa9\xe2\x82\xac";
    // Starts at 8, the smallest size that lets a character through, and moves the cut byte by byte
    // across the quote, the backslash, the control characters and the two- and three-byte
    // characters. Half an escape at the end would swallow the closing quote.
    for (size_t n = 8; n < 40; n++) {
        const std::string obj = "{\"v\":\"" + jesc_text(nasty.c_str(), n) + "\"}";
        char *v = json_get_string(obj.c_str(), "v");
        EXPECT_NE(v, nullptr) << obj;
        // The text belongs to the caller; freeing null after a failed check does nothing.
        std::free(v);
    }
}

// Joins a real client state to a scripted daemon. Nothing moves by itself: a test ticks the
// client, takes the command that came out, answers it and ticks again until the answer shows.
class Actions : public ::testing::Test {
protected:
    FakeDaemon fake;
    client_state *cs = nullptr;

    // The clock and the toast seam are in place before the state is created, and the port is set
    // before any test connects.
    void SetUp() override {
        client_clock_install();
        client_seams s{};
        s.toast = on_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        g_toasts.clear();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = fake.port;
    }
    // The state goes first, while the toast seam is still installed, so a toast raised during its
    // end still finds its handler.
    void TearDown() override {
        client_state_destroy(cs);
        client_seams_install(nullptr);
    }
    void tick() { client_state_tick(cs); }
    // Gives up after the wait and returns false, so callers that depend on the condition assert
    // it.
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { tick(); }, done, test_wait_ms(10000));
    }
    // Ticks once, then waits for a command. An empty string means that none came, which the tests
    // also use to prove that nothing was sent. A command held back behind an unanswered one needs
    // repeated calls, as each call ticks just once.
    std::string next(int ms = test_wait_ms(5000)) {
        tick();
        std::string cmd;
        return fake.next_command(&cmd, ms) ? cmd : "";
    }
    // The id 5 given here comes back as client_id in later commands. An assertion that fails in
    // here ends this helper, not the test that called it.
    void sign_in() {
        act_connect(cs);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":5}");
        ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; }));
    }
};

TEST_F(Actions, TheRoleCacheAsksAtMost48NamesASession) {
    sign_in();
    // The first use of a name returns 0, unknown, and sends one help command. Answering it before
    // the next name keeps the names in step with the slots: cmd0 in slot 0, cmd47 in slot 47.
    for (int i = 0; i < 48; i++) {
        EXPECT_EQ(act_command_role(cs, ("cmd" + std::to_string(i)).c_str()), 0);
        const std::string help = next();
        ASSERT_EQ(fake_command_name(help), "help");
        EXPECT_NE(help.find("\"command_name\":\"cmd" + std::to_string(i) + "\""), std::string::npos);
        // The station's form: the command asked about in a list of one.
        fake.answer(help, "{\"type\":\"help\",\"command_count\":1,\"commands\":[{\"name\":\"cmd" + std::to_string(i) +
                              "\",\"description\":\"x\",\"role_required\":\"" + (i == 9 ? "none" : "technician") + "\"}]}");
        ASSERT_TRUE(tick_until([&] { return !cs->role_cache[i].waiting; }));
    }
    // From here the cache answers: 2 for a role above the operator's, 1 for a command open to this
    // one, 0 for unknown.
    EXPECT_EQ(act_command_role(cs, "cmd7"), 2);
    EXPECT_EQ(act_command_role(cs, "cmd9"), 1) << "a public command is every operator's";
    EXPECT_EQ(act_command_role(cs, "cmd48"), 0);
    // The silence also covers cmd7 and cmd9, whose roles came from the cache without a new
    // command.
    EXPECT_EQ(next(200), "");  // the 49th name sends nothing
}

TEST_F(Actions, ARoleAskThatFailsLeavesTheRoleUnknownAndIsAskedAgainThreeTimesAtMost) {
    sign_in();
    // The use that ends one pass sends the ask that the next pass takes. Pass 0 sends ask 1 and
    // then ask 2; pass 1 finds ask 2 waiting, sees it fail and sends ask 3; pass 2 sees ask 3
    // fail, and its last use sends nothing.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(act_command_role(cs, "set_password"), 0);
        const std::string help = next();
        ASSERT_EQ(fake_command_name(help), "help") << "ask " << i;
        fake.answer(help, "{\"type\":\"error\",\"error\":\"busy\",\"code\":\"rate_limited\"}");
        ASSERT_TRUE(tick_until([&] { return !cs->role_cache[0].waiting; }));
        // Unknown, never open to all; this use asks again until three asks have failed.
        EXPECT_EQ(act_command_role(cs, "set_password"), 0);
    }
    EXPECT_EQ(next(200), "") << "after three failed asks no more are sent";
    EXPECT_EQ(act_command_role(cs, "set_password"), 0);
}

TEST_F(Actions, NetNamesAreCleanedOrRefusedAndTheSendQueueKeeps32Rows) {
    sign_in();
    // Eight characters and the ending zero.
    char n[9];
    // Letters go to upper case, and the dash, the space and the question mark drop out, leaving
    // AB1XYZ9876, which is cut to eight characters.
    net_name_clean("ab-1 x?yz9876", n);
    EXPECT_STREQ(n, "AB1XYZ98");
    EXPECT_EQ(act_net_open(cs, "ab-1 x?yz9876"), 0);
    const std::string open = next();
    // The whole text is compared, so the order of the fields counts as well.
    EXPECT_EQ(open, "{\"command\":\"net_open\",\"client_id\":5,\"req_id\":2,\"name\":\"AB1XYZ98\"}");
    fake.answer(open, "{\"type\":\"net\",\"message\":\"open\"}");
    // Nothing is left of this name after cleaning, so the action returns -1 and raises a toast in
    // place of a command.
    EXPECT_EQ(act_net_join(cs, "-- !!", true), -1);
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0].text, "Virtual Net name: 1-8 letters or digits");
    EXPECT_EQ(g_toasts[0].tag, "nets");
    EXPECT_EQ(g_toasts[0].level, TOAST_ERROR);

    std::string answer = "{\"type\":\"send_queue\",\"depth\":40,\"queue\":[";
    for (int i = 0; i < 40; i++)
        answer += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) +
                  ",\"bytes\":5,\"age_ms\":9,\"dst\":\"N0BBB\",\"body_b64\":\"aGkJdGhlcmU=\"}";
    answer += "]}";
    // Handed straight to the parser, with no command or answer on the link.
    act_apply_send_queue(cs, answer.c_str());
    // The depth is the station's figure and stays 40, though the view has room for 32 rows.
    EXPECT_EQ(cs->send_queue_depth, 40);
    ASSERT_EQ(cs->send_queue_rows, 32);
    EXPECT_EQ(cs->send_queue[31].id, 32);
    EXPECT_STREQ(cs->send_queue[0].dst, "N0BBB");
    EXPECT_STREQ(cs->send_queue[0].preview, "hi there");  // the tab shown as a space

    // A bulletin with a tab and a carriage return still makes valid JSON.
    EXPECT_EQ(act_net_bulletin(cs, "one\ttwo\rthree \"q\""), 0);
    std::string b;
    // The refused join sent nothing, so the first command to arrive is the bulletin. The loop is
    // bounded, so a missing command fails the check below and doesn't hang the test.
    for (int i = 0; i < 100 && b.empty(); i++) b = next(100);  // once net_open's answer is in
    // Parsed back and compared with the original text, so the test doesn't depend on how the
    // characters were escaped.
    char *msg = json_get_string(b.c_str(), "message");
    ASSERT_NE(msg, nullptr) << b;
    EXPECT_STREQ(msg, "one\ttwo\rthree \"q\"");
    std::free(msg);
}

TEST_F(Actions, AccountFieldsTooLongAreNotSent) {
    sign_in();
    // Each command is answered, so the next one goes.
    auto take = [&] {
        // Returns an empty string after 100 tries without a command, and answers just what it
        // took.
        std::string cmd;
        for (int i = 0; i < 100 && cmd.empty(); i++) cmd = next(100);
        if (!cmd.empty()) fake.answer(cmd, "{\"type\":\"account_updated\",\"name\":\"x\"}");
        return cmd;
    };
    // Plain letters need no escape, so what is lost is lost to the length alone: 79 letters go in
    // and 73 come out.
    const std::string position(79, 'p'), password(150, 'w');
    EXPECT_EQ(act_account_set(cs, "alice", "operator", position.c_str(), password.c_str(), true, true), 0);
    const std::string sent = take();
    EXPECT_EQ(fake_command_name(sent), "account_set");
    EXPECT_NE(sent.find("\"position\":\"" + std::string(73, 'p') + "\""), std::string::npos);  // text (80)
    // Even fully escaped, the bounded fields fit the 512-byte object.
    const std::string quoted(150, '"');
    // Every quote takes two bytes once escaped, the worst case for the quote-filled name, position
    // and password.
    EXPECT_EQ(act_account_set(cs, std::string(60, '"').c_str(), "operator", quoted.c_str(), quoted.c_str(), true, true), 0);
    EXPECT_EQ(fake_command_name(take()), "account_set");
    // One toast for each of the two answers. The second answer may not have been read yet, hence
    // the wait.
    ASSERT_TRUE(tick_until([&] { return g_toasts.size() == 2; }));
    // The name in the toast is the answer's 'x', not the 'alice' of the call.
    EXPECT_EQ(g_toasts[0].text, "Updated account 'x' (?)");
    // An empty position clears it; none leaves it out.
    act_account_set(cs, "bob", "", "", "", false, false);
    // The closing brace in the search proves that position is the last field: the empty role and
    // password were left out.
    EXPECT_NE(take().find("\"name\":\"bob\",\"position\":\"\"}"), std::string::npos);
    act_account_set(cs, "bob", "", nullptr, "", false, false);
    EXPECT_NE(take().find("\"name\":\"bob\"}"), std::string::npos);
}

TEST_F(Actions, APasswordTrialFallsBackOrKeepsTheNewOne) {
    // Set before signing in, as this is the password the trial has to fall back to.
    text_copy(cs->password, sizeof cs->password, "old-pass");
    sign_in();
    act_sign_in_with(cs, "bad-pass");
    std::string auth;
    ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    // Changing the password may send a logout ahead of the new sign-in, so one is skipped if it
    // comes.
    if (fake_command_name(auth) == "logout") {
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    }
    EXPECT_NE(auth.find("\"password\":\"bad-pass\""), std::string::npos);
    fake.answer(auth, "{\"type\":\"error\",\"error\":\"invalid password\",\"code\":\"unauthorized\"}");
    ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_AUTH_FAILED; }));
    // The outcome is settled by this call, made once the link has reached its end state: it raises
    // the toast, puts the old password back and starts signing in with it.
    act_sign_in_tick(cs);
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0].text, "That password did not sign in; signing back in with the one you had.");
    EXPECT_EQ(g_toasts[0].tag, "connect");
    EXPECT_STREQ(cs->password, "old-pass");
    ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    EXPECT_NE(auth.find("\"password\":\"old-pass\""), std::string::npos);
    fake.answer(auth, "{\"type\":\"auth\",\"client_id\":6}");
    ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; }));

    act_sign_in_with(cs, "new-pass");
    ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    if (fake_command_name(auth) == "logout") {
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    }
    fake.answer(auth, "{\"type\":\"auth\",\"client_id\":7}");
    ASSERT_TRUE(tick_until([&] { return cs->link_state == ZC_CONNECTED; }));
    act_sign_in_tick(cs);
    // Two in all: signing back in with the old password raised no toast of its own.
    ASSERT_EQ(g_toasts.size(), 2u);
    EXPECT_EQ(g_toasts[1].text, "Signed in with that password.");
    // An empty fallback marks the trial as over, so a later refusal has no old password to return
    // to.
    EXPECT_STREQ(cs->trial_fallback, "");
    EXPECT_STREQ(cs->password, "new-pass");
}

TEST_F(Actions, StartingADaemonWhenThePortIsHeldOnlyConnects) {
    // Checked first because the rest depends on it: the scripted daemon must be seen as holding
    // the port.
    ASSERT_TRUE(act_port_in_use("127.0.0.1", fake.port));
    act_daemon_start(cs);
    EXPECT_FALSE(act_daemon_was_spawned(cs));
    // The sign-in reaches the daemon that already holds the port, and no process is counted as the
    // client's own.
    std::string auth;
    ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
    EXPECT_EQ(fake_command_name(auth), "auth");
}

// Uses a real zevrad process, so it stands outside the fixture and sets up its own clock and
// state.
TEST(LocalDaemon, StartsZevradOnTheTargetPortAndConnects) {
    TestTempDir dir("client-daemon");
    // Set and read again here, whatever the tests before it read, and put back when it ends.
    const TestEnv env({{"ZEVRA_DATA_DIR", dir.path.c_str()}, {"ZEVRA_DEFAULT_PASSWORD", "local-pass"}});
    // The daemon is looked for beside the client's program only.
    const std::string beside = std::string(client_exe_dir()) + "/zevrad";
    // A program already in place is used as it is; otherwise a link to the built one is made.
    if (access(beside.c_str(), X_OK) != 0) {
        ASSERT_EQ(symlink(ZEVRA_BIN_DIR "/zevrad", beside.c_str()), 0);
    }
    client_clock_install();
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    EXPECT_STREQ(cs->password, "local-pass");  // the client's default is the daemon's
    // A free port matters: on a held one act_daemon_start would just connect, as the test above
    // shows.
    cs->port = test_free_udp_port();
    // The started daemon's status must name this callsign, which ties the answer at the end to
    // this very start.
    text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0LOC");
    act_daemon_start(cs);
    ASSERT_TRUE(act_daemon_was_spawned(cs));
    // The daemon needs time before it answers, so every pass ticks the link and polls for a
    // connection until one succeeds.
    ASSERT_TRUE(client_tick_until([&] {
        client_state_tick(cs);
        act_daemon_poll_connect(cs);
        // The deadline is in client time: keep it alive while the daemon starts on a loaded machine.
        if (cs->autoconnect_deadline_ms) cs->autoconnect_deadline_ms = client_clock_now() + 10000;
        // A try that timed out is dropped, so that a later pass can begin another. Client time is
        // stepped on while a sign-in is under way.
        if (cs->link_state == ZC_TIMED_OUT) zevra_client_disconnect(cs->link);
        if (cs->link_state == ZC_AUTHENTICATING) client_clock_step(100);
    }, [&] { return cs->link_state == ZC_CONNECTED; }, test_wait_ms(60000)));
    std::string status;
    // The callback captures nothing and reaches status through the user pointer, so status must
    // outlive the call. A null answer becomes "?", which ends the wait and then fails the callsign
    // check with that text shown.
    zevra_client_call(cs->link, "get_status", nullptr,
                      [](const char *a, const char *, void *u) { *static_cast<std::string *>(u) = a ? a : "?"; }, &status);
    ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); }, [&] { return !status.empty(); }, test_wait_ms(30000)));
    EXPECT_NE(status.find("N0LOC"), std::string::npos) << status;
    // Stops the process while its data directory still exists and the state is alive; the link
    // must be down afterwards too.
    act_daemon_stop(cs);
    EXPECT_FALSE(act_daemon_was_spawned(cs));
    EXPECT_EQ(zevra_client_state(cs->link), ZC_DISCONNECTED);
    client_state_destroy(cs);
}

}  // namespace
