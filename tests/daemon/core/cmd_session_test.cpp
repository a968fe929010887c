/*
 * Drives a running station through client sockets and compares the daemon's JSON answers, log
 * lines and stored settings with expected text, from sign-in and throttling to accounts,
 * subscriptions and floods of wrong passwords. The fixture starts a station for each of its tests
 * and makes the server read its time from g_now, so a test lets windows and idle periods pass by
 * adding to that counter instead of sleeping. A client signs in first to get a client_id, which
 * cmd() then puts in front of the command it sends. Tests that check log lines attach an observer
 * before the traffic and take it off at the end.
 */
#include "daemon/core/cmd_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/control/control_log.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server_limits.h"
#include "daemon/control/verifiers.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/core/control_log_lines.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cmd_session_test {

namespace {

// Milliseconds, as the server's clock sees them. Tests only move it forward and nothing resets it,
// so its value when a test begins depends on which tests ran before: work with differences, not
// with absolute times. It is atomic because a test changes it while the server may be reading it
// through fake_now.
std::atomic<int64_t> g_now{50000000};
int64_t fake_now() { return g_now.load(); }

// GoogleTest builds a new object for each test, so each one starts its own ControlStation, while
// the global g_now carries its value over from the test before.
class Session : public ::testing::Test {
protected:
    // The clock is replaced before a test makes its first client, so sign-ins are timed by g_now
    // from the start. If the start fails, the fatal assertion makes GoogleTest skip the test body,
    // which is why the bodies use st.port and st.cp without checking them.
    void SetUp() override {
        ASSERT_TRUE(st.start());
        udp_server_set_clock(st.cp->server, fake_now);
    }
    zevrad_daemon *d() { return st.cp->daemon; }
    // Splices rest in unescaped after the id, so the caller passes whole key and value pairs
    // without braces: id 7 with "command":"logout" becomes {"client_id":7,"command":"logout"}. An
    // empty rest would leave a trailing comma. Since nothing is escaped, malformed bytes reach the
    // server as written, which the UTF-8 test depends on.
    std::string cmd(ControlClient &c, uint32_t id, const std::string &rest) {
        return c.request("{\"client_id\":" + std::to_string(id) + "," + rest + "}", 5000);
    }
    // Stores the salt, hash and iteration count made from the password, not the password itself.
    // Calling it again with the same name replaces the record, which is how a test changes a role
    // or suspends an account. The fatal assertions leave only this helper, not the test that
    // called it.
    void add_account(const char *name, int role, bool enabled, const char *password) {
        operator_account a{};
        std::snprintf(a.name, sizeof a.name, "%s", name);
        int it = 0;
        ASSERT_TRUE(auth_hash_make_parts(password, a.salt, sizeof a.salt, a.hash, sizeof a.hash, &it));
        a.iterations = it;
        a.role = role;
        a.enabled = enabled;
        std::snprintf(a.position, sizeof a.position, "desk 2");
        ASSERT_TRUE(account_store(d(), &a));
    }
    ControlStation st;
};

// Gives peers separate loopback source addresses, because sign-in tries are counted per source. n
// becomes the last octet and must not exceed 255.
std::string ip(int n) { return "127.0.0." + std::to_string(n); }

}  // namespace

TEST_F(Session, SignInAnswersAndNamesTheSession) {
    ControlClient c(st.port);
    std::string r;
    // The doubled backslash sends a JSON \t escape, which the server decodes to a tab. The listing
    // below shows the name as desk7, so tabs inside the name are dropped and spaces at either end
    // are trimmed.
    const uint32_t id = control_sign_in(c, "zevra", "  desk\\t7 \\t", &r);
    ASSERT_NE(id, 0u) << r;
    EXPECT_EQ(
        r, "{\"type\":\"auth_ok\",\"client_id\":" + std::to_string(id) +
               ",\"role\":\"administrator\",\"posture\":\"solo\",\"guest\":false,\"timeout_expiry_min\":30}");
    // The largest value of a signed 32-bit integer: a client that keeps the id in an int never
    // sees it turn negative.
    EXPECT_LE(id, 0x7fffffffu);
    r = cmd(c, id, "\"command\":\"list_sessions\"");
    EXPECT_NE(r.find("\"client_name\":\"desk7\""), std::string::npos) << r;
    // The listing reports the source the datagram came from, so it has to match the port this
    // socket was given.
    EXPECT_NE(r.find("\"addr\":\"127.0.0.1:" + std::to_string(c.local_port()) + "\""), std::string::npos)
        << r;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // answer begins with this text. Only the beginning is compared because the id that follows is
    // random.
    EXPECT_EQ(
        r.rfind("{\"type\":\"sessions\",\"count\":1,\"idle_timeout_min\":30,\"sessions\":[{\"client_id\":",
                0),
        0u);
    control_sign_in(c, "wrong", "", &r);
    EXPECT_EQ(
        r,
        "{\"type\":\"error\",\"error\":\"invalid password\",\"code\":\"unauthorized\",\"posture\":\"solo\"}");
    // Every accepted sign-in is a new session.
    const uint32_t id2 = control_sign_in(c, "zevra");
    EXPECT_NE(id2, 0u);
    EXPECT_NE(id2, id);
}

TEST_F(Session, ThrottleFiveSignInsPerTenSeconds) {
    ControlClient c(st.port);
    const int64_t t0 = g_now.load();
    std::string r;
    // Good and bad passwords count alike: tries 0, 2 and 4 are wrong, 1 and 3 are right, and
    // together they use up the five. The sixth, sent next, has the right password and is still
    // refused.
    for (int i = 0; i < 5; i++) control_sign_in(c, i % 2 ? "zevra" : "bad", "", &r);
    control_sign_in(c, "zevra", "", &r);
    EXPECT_EQ(r,
              "{\"type\":\"error\",\"error\":\"too many sign-in attempts from this address — wait a few "
              "seconds and try "
              "again\",\"code\":\"auth_throttled\"}");
    // Another address is not affected.
    ControlClient other(st.port, 1 << 20, "127.0.0.9");
    EXPECT_NE(control_sign_in(other, "zevra"), 0u);
    // g_now stood still during the tries, so they were all made at t0. At 10001 ms they are just
    // over ten seconds old and no longer count.
    g_now = t0 + 10001;
    EXPECT_NE(control_sign_in(c, "zevra"), 0u);
}

TEST_F(Session, TableOf32AndIdleExpiry) {
    std::vector<uint32_t> ids;
    std::vector<std::unique_ptr<ControlClient>> clients;
    for (int i = 0; i < 32; i++) {
        // One address per client keeps the limit of five sign-ins per source out of the way. The
        // clock stands still, so the 32 sessions are of equal age when the table is full.
        clients.push_back(std::make_unique<ControlClient>(st.port, 1 << 16, ip(10 + i).c_str()));
        const uint32_t id = control_sign_in(*clients.back(), "zevra");
        ASSERT_NE(id, 0u) << i;
        ids.push_back(id);
    }
    // Ids are drawn at random: all distinct, none follows its predecessor.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 32u);
    // A random draw could hit its predecessor plus one by chance, but with 31 neighbouring pairs
    // and ids of 31 bits the odds are about 31 in two thousand million.
    int consecutive = 0;
    for (size_t i = 1; i < ids.size(); i++) consecutive += ids[i] == ids[i - 1] + 1;
    EXPECT_EQ(consecutive, 0);
    ControlClient late(st.port, 1 << 16, ip(60).c_str());
    std::string r;
    // A refused sign-in yields 0, which is therefore not a valid session id anywhere in these
    // tests.
    EXPECT_EQ(control_sign_in(late, "zevra", "", &r), 0u);
    EXPECT_EQ(r,
              "{\"type\":\"error\",\"error\":\"The station already has 32 clients signed in, the most it "
              "allows. Sign out "
              "of one you no longer use, then try again.\",\"code\":\"session_table_full\"}");
    // Keep all but the first alive; exactly 30 minutes idle is still live.
    g_now += 1800000;
    EXPECT_NE(cmd(*clients[0], ids[0], "\"command\":\"list_subscriptions\"").find("\"subscriptions\""),
              std::string::npos);
    // A command renews its session's idle time. Index 0 was renewed by the command above and 2 to
    // 31 are renewed here, so ids[1] alone still counts from its sign-in.
    for (int i = 2; i < 32; i++) cmd(*clients[i], ids[i], "\"command\":\"list_subscriptions\"");
    g_now += 1;  // session 1 now idle 1800001 ms
    // The table was full a moment ago, so this sign-in can succeed only because the expired
    // session gave up its place. The old id then gets the same answer as an id that was never
    // given out.
    EXPECT_NE(control_sign_in(late, "zevra"), 0u);
    EXPECT_EQ(cmd(*clients[1], ids[1], "\"command\":\"list_subscriptions\""),
              "{\"type\":\"error\",\"error\":\"client_id not found or expired — "
              "re-authenticate\",\"code\":\"unauthorized\"}");
}

TEST_F(Session, LogoutOwnAndOthers) {
    ControlClient c(st.port);
    const uint32_t admin = control_sign_in(c, "zevra");
    // Until an administrator password exists, the station password signs in as administrator. Once
    // it is set, the same password gives the operator role, while the session opened earlier keeps
    // its own. That is how one password provides both roles in this test.
    ASSERT_NE(cmd(c, admin, "\"command\":\"set_password\",\"role\":\"administrator\",\"password\":\"boss\"")
                  .find("\"password_updated\""),
              std::string::npos);
    const uint32_t op = control_sign_in(c, "zevra");
    // One socket can hold several sessions at once: the server tells them apart by client_id, not
    // by source alone.
    const uint32_t op2 = control_sign_in(c, "zevra");
    EXPECT_EQ(
        cmd(c, op, "\"command\":\"logout\",\"target_client_id\":" + std::to_string(op2)),
        "{\"type\":\"error\",\"error\":\"logging out ANOTHER session requires administrator\",\"code\":"
        "\"insufficient_role\",\"required\":\"administrator\",\"role\":\"operator\",\"command\":\"logout\"}");
    EXPECT_EQ(cmd(c, op, "\"command\":\"logout\",\"target_client_id\":" + std::to_string(op)),
              "{\"type\":\"logout_ok\",\"client_id\":" + std::to_string(op) + "}");
    EXPECT_EQ(cmd(c, admin, "\"command\":\"logout\",\"target_client_id\":" + std::to_string(op2)),
              "{\"type\":\"logout_ok\",\"client_id\":" + std::to_string(op2) + "}");
    // Ending a session twice is an error and not a repeated logout_ok, so a client can tell that
    // its request changed nothing.
    EXPECT_EQ(cmd(c, admin, "\"command\":\"logout\",\"target_client_id\":" + std::to_string(op2)),
              "{\"type\":\"error\",\"error\":\"That sign-in is already gone.\"}");
    // A target given as a numeric string is refused, and never ends the caller's own session.
    const uint32_t op3 = control_sign_in(c, "zevra");
    EXPECT_EQ(cmd(c, admin, "\"command\":\"logout\",\"target_client_id\":\"" + std::to_string(op3) + "\""),
              "{\"type\":\"error\",\"error\":\"param 'target_client_id' expected int, got string\",\"code\":"
              "\"wrong_type\",\"command\":\"logout\"}");
    // The target can still be logged out here, which shows that the refused request above had not
    // ended it either.
    EXPECT_EQ(cmd(c, admin, "\"command\":\"logout\",\"target_client_id\":" + std::to_string(op3)),
              "{\"type\":\"logout_ok\",\"client_id\":" + std::to_string(op3) + "}");
    // Four sessions were opened and three logged out. That the administrator's is the one left,
    // and still answers, shows that the refused logout did not fall back to the caller's own id.
    EXPECT_NE(cmd(c, admin, "\"command\":\"list_sessions\"").find("\"count\":1"), std::string::npos);
    EXPECT_NE(cmd(c, op3, "\"command\":\"list_subscriptions\"").find("\"code\":\"unauthorized\""),
              std::string::npos);
}

namespace {
// -1 means that the setter was not called. No request here sends that value, so it cannot be
// mistaken for a parsed one.
int64_t g_clock_unix_ms = -1, g_clock_uncertainty = -1;
// Takes the place of the station's clock setter, so the test never changes the machine's time. It
// records what the command read from the request and fills the five result pointers, so that the
// handler has defined values to report after the success it returns. The text buffer is left
// untouched.
bool fake_clock_set(int64_t unix_ms, int, int64_t uncertainty_ms, int64_t *old_ms, int64_t *new_ms,
                    int64_t *step_ms, bool *stepped, bool *internet, char *, size_t) {
    g_clock_unix_ms = unix_ms;
    g_clock_uncertainty = uncertainty_ms;
    *old_ms = 0;
    *new_ms = unix_ms;
    *step_ms = unix_ms;
    *stepped = false;
    *internet = false;
    return true;
}
}  // namespace

TEST_F(Session, StationTimeReadsNumbersAndRefusesNumericStrings) {
    st.cp->station_clock_set = fake_clock_set;
    ControlClient c(st.port);
    const uint32_t admin = control_sign_in(c, "zevra");
    g_clock_unix_ms = g_clock_uncertainty = -1;
    EXPECT_NE(cmd(c, admin,
                  "\"command\":\"set_station_time\",\"time_source\":\"device\",\"unix_ms\":1700000000123,"
                  "\"uncertainty_ms\":250")
                  .find("\"station_time_set\""),
              std::string::npos);
    // This value needs more than 32 bits, so the check would also catch a number cut to an int on
    // its way to the setter.
    EXPECT_EQ(g_clock_unix_ms, 1700000000123);
    EXPECT_EQ(g_clock_uncertainty, 250);
    // A number sent as a text is refused with the parameter's error, never read as 0.
    g_clock_unix_ms = g_clock_uncertainty = -1;
    EXPECT_EQ(cmd(c, admin,
                  "\"command\":\"set_station_time\",\"time_source\":\"device\",\"unix_ms\":\"1700000000123\","
                  "\"uncertainty_ms\":\"250\""),
              "{\"type\":\"error\",\"error\":\"param 'unix_ms' expected int, got string\",\"code\":\"wrong_type\","
              "\"command\":\"set_station_time\"}");
    // Still -1: the request was refused before the setter was reached, so a bad parameter cannot
    // move the clock.
    EXPECT_EQ(g_clock_unix_ms, -1);
    st.cp->station_clock_set = nullptr;
}

TEST_F(Session, PasswordTiers) {
    ControlClient c(st.port);
    const uint32_t admin = control_sign_in(c, "zevra");
    // The rows run in order against one station and build on each other. A technician password has
    // no effect while there is no administrator password, so it is set and then removed; after the
    // administrator password is set, the next technician password takes effect at once. The last
    // row names no role and changes the station password. Reordering the rows changes the expected
    // messages.
    struct Case {
        std::string args;
        std::string answer;
    } cases[] = {
        {"\"password\":\"\"", "{\"type\":\"error\",\"error\":\"The password cannot be empty.\"}"},
        {"\"password\":\"" + std::string(64, 'x') + "\"",
         "{\"type\":\"error\",\"error\":\"The password is too long (63 characters at most).\"}"},
        {"\"password\":\"t1\",\"role\":\"technician\"",
         "{\"type\":\"password_updated\",\"message\":\"Technician password set - it has NO effect until an "
         "administrator "
         "password is also set. Existing sessions stay valid.\"}"},
        {"\"password\":\"\",\"role\":\"technician\"",
         "{\"type\":\"password_updated\",\"message\":\"technician password removed - separation for that "
         "tier is off. "
         "Existing sessions stay valid.\"}"},
        {"\"password\":\"a1\",\"role\":\"administrator\"",
         "{\"type\":\"password_updated\",\"message\":\"administrator password set. Existing sessions stay "
         "valid until "
         "logout or timeout.\"}"},
        {"\"password\":\"t2\",\"role\":\"technician\"",
         "{\"type\":\"password_updated\",\"message\":\"technician password set. Existing sessions stay valid "
         "until "
         "logout or timeout.\"}"},
        {"\"password\":\"base2\"",
         "{\"type\":\"password_updated\",\"message\":\"Station password changed. Existing sessions stay "
         "valid until "
         "logout or timeout.\"}"},
    };
    // One session sends the whole table although the passwords change under it, which bears out
    // the answers' promise that existing sessions stay valid.
    for (const auto &k : cases)
        EXPECT_EQ(cmd(c, admin, "\"command\":\"set_password\"," + k.args), k.answer) << k.args;
    // Stored as verifiers only.
    char v[256];
    for (const char *key : {"password", "password_technician", "password_administrator"}) {
        ASSERT_TRUE(station_manager_setting_get(st.sm, key, v, sizeof v));
        EXPECT_TRUE(auth_hash_is_encoded(v)) << key;
    }
    std::string r;
    // The call names no role; the password alone selects the tier. Here a1 gives administrator, t2
    // gives technician and base2 gives operator, and the posture is solo_split because the tiers
    // now have separate passwords.
    control_sign_in(c, "a1", "", &r);
    EXPECT_NE(r.find("\"role\":\"administrator\",\"posture\":\"solo_split\""), std::string::npos) << r;
    control_sign_in(c, "t2", "", &r);
    EXPECT_NE(r.find("\"role\":\"technician\""), std::string::npos) << r;
    g_now += 20000;  // past the sign-in window
    control_sign_in(c, "base2", "", &r);
    EXPECT_NE(r.find("\"role\":\"operator\""), std::string::npos) << r;
    const uint32_t op = static_cast<uint32_t>(json_get_int64(r.c_str(), "client_id", 0));
    EXPECT_NE(cmd(c, op, "\"command\":\"set_password\",\"password\":\"x\"").find("\"insufficient_role\""),
              std::string::npos);
    // The station password was changed to base2 by the last row of the table, so the one the test
    // began with no longer opens a session.
    control_sign_in(c, "zevra", "", &r);
    EXPECT_NE(r.find("\"invalid password\""), std::string::npos);
}

TEST_F(Session, AccountsAndGuestLane) {
    // One enabled account is enough to turn the posture from solo to org, which changes how the
    // sign-ins below are judged.
    add_account("ops", ROLE_TECHNICIAN, true, "opspw");
    ControlClient c(st.port);
    std::string r;
    // The client name sent with the sign-in also selects the account, whatever its case: OPS finds
    // ops, and the answer gives the name as stored.
    const uint32_t acc = control_sign_in(c, "opspw", "OPS", &r);
    EXPECT_EQ(
        r,
        "{\"type\":\"auth_ok\",\"client_id\":" + std::to_string(acc) +
            ",\"role\":\"technician\",\"posture\":\"org\",\"guest\":false,\"account\":\"ops\",\"position\":"
            "\"desk 2\",\"timeout_expiry_min\":30}");
    // A name that belongs to an account is held to that account's password. The station password
    // is refused here and does not fall back to a guest session.
    control_sign_in(c, "zevra", "ops", &r);
    EXPECT_EQ(r,
              "{\"type\":\"error\",\"error\":\"that account name and password do not match\",\"code\":"
              "\"account_auth_failed\",\"posture\":\"org\"}");
    // This name contains a space, which account names cannot have, so it matches no account. With
    // the station password it opens a guest session in the operator role.
    const uint32_t guest = control_sign_in(c, "zevra", "walk up", &r);
    EXPECT_NE(r.find("\"role\":\"operator\",\"posture\":\"org\",\"guest\":true"), std::string::npos) << r;
    // Moves the three tries made so far out of the ten-second window, so that the sign-ins below
    // are judged by their password and lane and not by the throttle.
    g_now += 20000;
    control_sign_in(c, "nope", "", &r);
    EXPECT_EQ(
        r,
        "{\"type\":\"error\",\"error\":\"invalid password\",\"code\":\"unauthorized\",\"posture\":\"org\"}");

    // The account's role changes: its session follows on the next command.
    add_account("ops", ROLE_ADMINISTRATOR, true, "opspw");
    r = cmd(c, acc, "\"command\":\"list_sessions\"");
    EXPECT_NE(r.find("\"role\":\"administrator\",\"account\":\"ops\""), std::string::npos) << r;
    // Guest lane closed: the guest session is ended, and walk-ups are refused whatever the password.
    ASSERT_TRUE(accounts_set_guest_lane(d(), false));
    // The ended guest session is told the reason with a code of its own, not with the general
    // answer for an unknown id, so the client can ask for an account.
    EXPECT_EQ(cmd(c, guest, "\"command\":\"list_subscriptions\""),
              "{\"type\":\"error\",\"error\":\"walk-up guest access was turned off on this station — sign in "
              "with an "
              "operator account\",\"code\":\"accounts_required\"}");
    // The password is wrong too, yet the answer speaks of the closed lane: a walk-up learns
    // nothing about the password once guests are off.
    control_sign_in(c, "nope", "", &r);
    EXPECT_NE(r.find("\"code\":\"accounts_required\""), std::string::npos) << r;
    // A suspended account loses its session.
    add_account("ops", ROLE_ADMINISTRATOR, false, "opspw");
    EXPECT_EQ(
        cmd(c, acc, "\"command\":\"list_subscriptions\""),
        "{\"type\":\"error\",\"error\":\"your operator account was removed or suspended — re-authenticate\","
        "\"code\":\"account_revoked\"}");
}

// A plain TEST without the fixture: decoding a record and normalizing a name work on text alone
// and need no station.
TEST(AccountRecords, DecodeRules) {
    operator_account a;
    EXPECT_TRUE(account_decode(
        "ops", "{\"h\":\"abc\",\"s\":\"xyz\",\"i\":100000,\"r\":2,\"e\":1,\"p\":\"net\"}", &a));
    EXPECT_EQ(a.role, 2);
    EXPECT_TRUE(a.enabled);
    EXPECT_STREQ(a.position, "net");
    // The refused records differ from the good one in the value that matters: an i of 0, an r of 4
    // and an empty h. Refusing them here keeps a damaged setting from becoming a usable account.
    EXPECT_FALSE(account_decode("ops", "{\"h\":\"abc\",\"s\":\"xyz\",\"i\":0,\"r\":2,\"e\":1}", &a));
    EXPECT_FALSE(account_decode("ops", "{\"h\":\"abc\",\"s\":\"xyz\",\"i\":5,\"r\":4,\"e\":1}", &a));
    EXPECT_FALSE(account_decode("ops", "{\"h\":\"\",\"s\":\"xyz\",\"i\":5,\"r\":1}", &a));
    // Room for 24 characters and the terminating null. The name of 25 letters below would need 26
    // bytes and is refused, not cut, since a cut name could match a different account.
    char out[25];
    // Letters are lowered while digits, the underscore and the hyphen stay. A space makes the
    // whole name invalid instead of being dropped.
    EXPECT_TRUE(account_name_normalize("Ops_2-x", out, sizeof out));
    EXPECT_STREQ(out, "ops_2-x");
    EXPECT_FALSE(account_name_normalize("ops x", out, sizeof out));
    EXPECT_FALSE(account_name_normalize(std::string(25, 'a').c_str(), out, sizeof out));
}

TEST_F(Session, SubscriptionsAndNoticeReplay) {
    ControlClient c(st.port);
    const uint32_t id = control_sign_in(c, "zevra");
    EXPECT_EQ(cmd(c, id, "\"command\":\"subscribe\",\"stream\":\"log\""),
              "{\"type\":\"subscribed\",\"stream\":\"log\",\"newly_added\":true}");
    EXPECT_EQ(cmd(c, id, "\"command\":\"subscribe\",\"stream\":\"log\""),
              "{\"type\":\"subscribed\",\"stream\":\"log\",\"newly_added\":false}");
    const std::string s40(40, 's');
    EXPECT_EQ(cmd(c, id, "\"command\":\"subscribe\",\"stream\":\"" + s40 + "\""),
              "{\"type\":\"error\",\"error\":\"subscribe: session not found "
              "(re-authenticate)\",\"code\":\"unauthorized\","
              "\"stream\":\"" +
                  s40 + "\"}");
    // Sets the limit from both sides: a name of 31 bytes is added, which returns 1, and one of 32
    // is refused with -2.
    EXPECT_EQ(udp_server_subscribe(st.cp->server, id, std::string(31, 'a').c_str()), 1);
    EXPECT_EQ(udp_server_subscribe(st.cp->server, id, std::string(32, 'a').c_str()), -2);
    // The stream log and the name of 31 letters hold two places, and s2 to s31 take the other
    // thirty, which fills the 32 exactly. The refused names took none.
    for (int i = 2; i < 32; i++)
        ASSERT_EQ(udp_server_subscribe(st.cp->server, id, ("s" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(
        cmd(c, id, "\"command\":\"subscribe\",\"stream\":\"more\""),
        "{\"type\":\"error\",\"error\":\"subscribe: session at max subscriptions\",\"code\":\"subs_full\","
        "\"stream\":\"more\",\"max\":32}");
    EXPECT_EQ(cmd(c, id, "\"command\":\"unsubscribe\",\"stream\":\"log\""),
              "{\"type\":\"unsubscribed\",\"stream\":\"log\",\"removed\":true}");
    EXPECT_EQ(cmd(c, id, "\"command\":\"unsubscribe\",\"stream\":\"log\""),
              "{\"type\":\"unsubscribed\",\"stream\":\"log\",\"removed\":false}");
    // log was the first entry. Finding s31 at the head shows that a removal fills the gap with the
    // last entry instead of shifting the rest, so the listing does not keep the order of
    // subscription.
    std::string r = cmd(c, id, "\"command\":\"list_subscriptions\"");
    // The last name moved into the first place.
    EXPECT_EQ(r.rfind("{\"type\":\"subscriptions\",\"count\":31,\"streams\":[\"s31\",\"" +
                          std::string(31, 'a') + "\",\"s2\"",
                      0),
              0u)
        << r;

    // Two active notices reach a new "notifications" subscriber before its answer.
    udp_server_blocking_raise(
        st.cp->server, "callsign_missing",
        "No callsign is set. The station will not transmit or send beacons until you set one in "
        "Settings.");
    // Both notices are raised before the second client signs in, so they can reach it only by
    // being replayed, not as live events.
    udp_server_blocking_raise(st.cp->server, "clock_looks_off", "The clock looks off.");
    ControlClient c2(st.port);
    const uint32_t id2 = control_sign_in(c2, "zevra");
    // Sent without waiting for one answer, because three messages come back and the order in which
    // they arrive is what the test checks.
    c2.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id2) +
                    ",\"stream\":\"notifications\"}");
    std::vector<std::string> got;
    ControlMessage m;
    while (got.size() < 3 && c2.receive(&m)) got.push_back(m.text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0],
              "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"blocking\",\"severity\":"
              "\"critical\","
              "\"code\":\"callsign_missing\",\"message\":\"No callsign is set. The station will not transmit "
              "or send "
              "beacons until you set one in Settings.\",\"state\":\"raised\",\"blocks_tx\":true}");
    EXPECT_NE(got[1].find("\"code\":\"clock_looks_off\""), std::string::npos);
    // Both notices were raised with just a code and a text, so the server itself works out
    // blocks_tx: true for the missing callsign, false for the clock.
    EXPECT_NE(got[1].find("\"blocks_tx\":false"), std::string::npos);
    EXPECT_EQ(got[2], "{\"type\":\"subscribed\",\"stream\":\"notifications\",\"newly_added\":true}");
    // The first session did not get them.
    EXPECT_FALSE(c.receive(&m, 100));
}

TEST_F(Session, SaturatedAccountListMeansOrg) {
    // Written directly as settings rows, one more than the list can hold. Each has e set to 0, so
    // none of these accounts is enabled.
    for (int i = 0; i < 65; i++) {
        const std::string key = "account.user" + std::to_string(i);
        ASSERT_TRUE(station_manager_setting_set(st.sm, key.c_str(),
                                                "{\"h\":\"x\",\"s\":\"y\",\"i\":1,\"r\":1,\"e\":0}"));
    }
    operator_account accs[ACCOUNTS_MAX];
    // Too many rows give -1, not a shortened list. The station then cannot tell whether an enabled
    // account is among them, and the posture becomes org even though here none is.
    EXPECT_EQ(account_list(d(), accs, ACCOUNTS_MAX), -1);
    EXPECT_TRUE(accounts_org_posture(d()));
    EXPECT_STREQ(accounts_posture_name(d()), "org");
    // One row fewer lists them all (disabled accounts: solo again).
    ASSERT_TRUE(station_manager_setting_set(st.sm, "account.user64", ""));
    // Writing an empty value takes the row out of the list. 65 rows become 64, the list is
    // complete again, and with no enabled account in it the posture returns to solo.
    EXPECT_EQ(account_list(d(), accs, ACCOUNTS_MAX), 64);
    EXPECT_STREQ(accounts_posture_name(d()), "solo");
}

namespace {
// Holds the log's mutex for the whole scan, because the observer may append a line while the test
// is counting.
size_t lines_starting(ControlLogLines &log, const std::string &prefix) {
    std::lock_guard<std::mutex> g(log.mu);
    size_t n = 0;
    for (const auto &l : log.lines) n += l.rfind(prefix, 0) == 0;
    return n;
}
// The search resumes one character after each hit, so overlapping matches are counted: aa occurs
// twice in aaa. An empty what would match at every position and return the text's length plus one.
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}
}  // namespace

TEST_F(Session, OnlyAdministratorsSeeOtherSessionsIds) {
    ControlClient admin_c(st.port), op_c(st.port, 1 << 20, "127.0.0.2");
    const uint32_t admin = control_sign_in(admin_c, "zevra", "boss");
    ASSERT_NE(
        cmd(admin_c, admin, "\"command\":\"set_password\",\"role\":\"administrator\",\"password\":\"a1\"")
            .find("\"password_updated\""),
        std::string::npos);
    const uint32_t op = control_sign_in(op_c, "zevra", "desk");
    ASSERT_NE(op, 0u);
    const std::string seen_by_op = cmd(op_c, op, "\"command\":\"list_sessions\"");
    EXPECT_NE(seen_by_op.find("\"count\":2"), std::string::npos) << seen_by_op;
    // The operator sees both sessions in the count but only one id, its own. An id is what a
    // command is sent under, so those of other sessions are held back from a caller who is not an
    // administrator.
    EXPECT_EQ(occurrences(seen_by_op, "\"client_id\""), 1u) << seen_by_op;
    EXPECT_NE(seen_by_op.find("{\"client_id\":" + std::to_string(op) + ",\"client_name\":\"desk\""),
              std::string::npos);
    EXPECT_NE(seen_by_op.find("{\"client_name\":\"boss\""), std::string::npos) << seen_by_op;
    // Searches for the bare digits, not for a key with its value, so the id would also be found if
    // it appeared under another field name.
    EXPECT_EQ(seen_by_op.find(std::to_string(admin)), std::string::npos) << seen_by_op;
    const std::string seen_by_admin = cmd(admin_c, admin, "\"command\":\"list_sessions\"");
    EXPECT_EQ(occurrences(seen_by_admin, "\"client_id\""), 2u) << seen_by_admin;
    EXPECT_NE(seen_by_admin.find("\"client_id\":" + std::to_string(op)), std::string::npos) << seen_by_admin;
}

TEST_F(Session, AnIdWorksOnlyFromTheSourceThatHoldsIt) {
    ControlLogLines log;
    // The observer is given a pointer to a local object. It has to be taken off before the test
    // returns, or later log lines would be written through a pointer to a destroyed log.
    ctl_log_set_observer(ControlLogLines::cb, &log);
    // The first two share an address and differ only in port, while the third has another address.
    // The cases below need both kinds of foreign source.
    ControlClient owner(st.port), neighbour(st.port), other_host(st.port, 1 << 20, "127.0.0.5");
    const uint32_t admin = control_sign_in(owner, "zevra", "owner");
    const uint32_t mine = control_sign_in(neighbour, "zevra", "neighbour");
    ASSERT_NE(admin, 0u);
    ASSERT_NE(mine, 0u);
    // One text serves for an id held by someone else and for an id that does not exist, so the
    // answer does not reveal that a session is there. Only the log tells them apart, by
    // other_source or unknown_or_expired.
    const std::string refused =
        "{\"type\":\"error\",\"error\":\"client_id not found or expired — "
        "re-authenticate\",\"code\":\"unauthorized\"}";
    // The neighbour is refused because its port already belongs to its own session, not merely
    // because the port differs: further down, a free port of the same address is accepted.
    struct Case {
        const char *who;
        ControlClient *from;
        bool accepted;
    } cases[] = {
        {"another host", &other_host, false},
        {"another port of the host, held by another session", &neighbour, false},
        {"the owner's own source", &owner, true},
    };
    for (const auto &k : cases) {
        // Emptied for each case, so that a refusal logged by the previous one cannot satisfy or
        // spoil the checks of the next.
        log.clear();
        const std::string r = cmd(*k.from, admin, "\"command\":\"list_subscriptions\"");
        if (k.accepted) {
            EXPECT_NE(r.find("\"subscriptions\""), std::string::npos) << k.who << ": " << r;
            EXPECT_FALSE(log.mentions("client_id_refused")) << k.who;
        } else {
            EXPECT_EQ(r, refused) << k.who;
            EXPECT_TRUE(log.mentions("client_id_refused client_id=" + std::to_string(admin))) << k.who;
            EXPECT_TRUE(log.mentions("reason=other_source")) << k.who;
        }
    }
    // A peer whose port changed (a new socket no session holds) keeps its session, and its events follow.
    ControlClient moved(st.port);
    EXPECT_NE(cmd(moved, admin, "\"command\":\"subscribe\",\"stream\":\"log\"").find("\"subscribed\""),
              std::string::npos);
    // Published without naming a client: the server looks up the subscribers and sends to the
    // source it holds for the session. The event arrives at the moved socket because the subscribe
    // command above updated that source.
    udp_server_publish(st.cp->server, "log", "{\"type\":\"event\",\"x\":1}");
    ControlMessage m;
    ASSERT_TRUE(moved.receive(&m, 2000));
    // The server puts the stream name in front of the published object's own keys, so a publisher
    // need not include it.
    EXPECT_EQ(m.text, "{\"stream\":\"log\",\"type\":\"event\",\"x\":1}");
    // Now the old port is not the session's any more, yet no one holds it: the owner follows back.
    EXPECT_NE(cmd(owner, admin, "\"command\":\"list_subscriptions\"").find("\"subscriptions\""),
              std::string::npos);
    // An unknown id is refused and logged too.
    log.clear();
    EXPECT_EQ(cmd(owner, 12345, "\"command\":\"list_subscriptions\""), refused);
    EXPECT_TRUE(log.mentions("client_id_refused client_id=12345"));
    EXPECT_TRUE(log.mentions("reason=unknown_or_expired"));
    ctl_log_set_observer(nullptr, nullptr);
}

TEST_F(Session, RefusedIdsAreLoggedAtALimitedRate) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    ControlClient c(st.port);
    // Refused ids take lines from the source's refusal budget like every other refusal.
    const size_t burst = static_cast<size_t>(UDP_REFUSAL_LOG_PER_SOURCE.burst);
    // Twenty different ids, none of them signed in, from one source. The clock stands still, so
    // the budget does not refill and exactly burst lines are written.
    for (int i = 0; i < 20; i++) cmd(c, 1000 + i, "\"command\":\"list_subscriptions\"");
    EXPECT_EQ(lines_starting(log, "client_id_refused"), burst);
    EXPECT_FALSE(log.mentions("suppressed"));
    // The summary comes with the first datagram after its period, and the budget is back.
    g_now += UDP_REFUSAL_SUMMARY_MS;
    // This one request does two things: it brings out the summary of what was held back, and it is
    // itself refused and logged. With a burst of 5, say, the summary would count 15 and the log
    // would hold 6 lines.
    cmd(c, 999, "\"command\":\"list_subscriptions\"");
    EXPECT_TRUE(log.mentions("control: suppressed " + std::to_string(20 - burst) + " refusal log lines"));
    EXPECT_EQ(lines_starting(log, "client_id_refused"), burst + 1);
    ctl_log_set_observer(nullptr, nullptr);
}

// A refused command and a refused sign-in name the address and port they came from, as a refused
// client id does, so that an operator can tell which program or browser it was.
TEST_F(Session, RefusalsNameTheirSource) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    ControlClient c(st.port, 1 << 16, ip(61).c_str());
    const std::string from = "from=" + ip(61) + " port=" + std::to_string(c.local_port());
    EXPECT_NE(c.request("{\"command\":\"get_outbox\"}").find("\"code\":\"unauthorized\""), std::string::npos);
    // The request carries no client_id at all, and the log shows that as 0.
    EXPECT_TRUE(log.mentions("command_refused command=get_outbox code=unauthorized client_id=0 " + from))
        << log.lines.back();
    std::string r;
    control_sign_in(c, "wrong", "", &r);
    EXPECT_NE(r.find("\"invalid password\""), std::string::npos) << r;
    EXPECT_TRUE(log.mentions("auth_denied code=")) << log.lines.back();
    // The test does not fix what stands between the event's name and its source, so it looks for
    // one line that holds both. Two separate checks could be satisfied by two different lines,
    // such as the refused command above.
    bool named = false;
    for (const std::string &l : log.lines) named = named || (l.find("auth_denied") != std::string::npos &&
                                                             l.find(from) != std::string::npos);
    EXPECT_TRUE(named) << "the refused sign-in does not name " << from;
    ctl_log_set_observer(nullptr, nullptr);
}

// A command refused for want of a client_id is logged like any other refusal: with its name and
// code, within the source's refusal budget, the rest counted in the summary.
TEST_F(Session, CommandsWithoutAClientIdAreLoggedAtALimitedRate) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    ControlClient c(st.port);
    EXPECT_EQ(c.request("{\"command\":\"get_outbox\"}"),
              "{\"type\":\"error\",\"error\":\"missing 'client_id' — call 'auth' first\",\"code\":\"unauthorized\"}");
    EXPECT_TRUE(log.mentions("command_refused command=get_outbox code=unauthorized client_id=0")) << log.lines.back();
    const size_t burst = static_cast<size_t>(UDP_REFUSAL_LOG_PER_SOURCE.burst);
    for (int i = 0; i < 20; i++) c.request("{\"command\":\"list_subscriptions\"}");
    // Counts the first refusal, get_outbox, along with the loop's: it drew on the same budget and
    // took one of the burst's lines.
    EXPECT_EQ(lines_starting(log, "command_refused"), burst);
    g_now += UDP_REFUSAL_SUMMARY_MS;
    c.request("{\"command\":\"send\"}");
    // 21 commands were refused before the clock moved, one get_outbox and 20 in the loop, and
    // burst of them were logged. The rest are in the summary, which this last command sets off.
    EXPECT_TRUE(log.mentions("control: suppressed " + std::to_string(20 + 1 - burst) + " refusal log lines"));
    ctl_log_set_observer(nullptr, nullptr);
}

TEST_F(Session, ClientNamesAreStoredAsValidUtf8) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    // The UTF-8 bytes of U+FFFD, the replacement character, which takes the place of input that
    // cannot be decoded.
    const std::string fffd = "\xEF\xBF\xBD";
    // Neither 0xFF nor a lone 0x80 can begin a character, so each is replaced by itself, while two
    // bytes of an unfinished three-byte character become one replacement. When adding rows, mind
    // that a hex escape in C++ runs on through following hex digits: z ends it here, a letter from
    // a to f would not.
    struct Case {
        const char *why;
        std::string sent, stored;
    } cases[] = {
        {"stray bytes", "desk\xFF\x80z", "desk" + fffd + fffd + "z"},
        {"a sequence cut short", "net \xE2\x82", "net " + fffd},
        // 20 two-byte letters are 40 bytes: the name is cut to whole letters within 31 bytes.
        {"cut on a letter boundary",
         [] {
             std::string e;
             for (int i = 0; i < 20; i++) e += "\xC3\xA9";
             return e;
         }(),
         [] {
             // Fifteen letters take 30 bytes. The sixteenth would end at byte 32, and a plain cut
             // at 31 would leave half of it, which is no longer valid UTF-8.
             std::string e;
             for (int i = 0; i < 15; i++) e += "\xC3\xA9";
             return e;
         }()},
    };
    for (const auto &k : cases) {
        ControlClient c(st.port);
        log.clear();
        const uint32_t id = control_sign_in(c, "zevra", k.sent);
        ASSERT_NE(id, 0u) << k.why;
        const std::string r = cmd(c, id, "\"command\":\"list_sessions\"");
        EXPECT_NE(r.find("{\"client_id\":" + std::to_string(id) + ",\"client_name\":\"" + k.stored + "\","),
                  std::string::npos)
            << k.why << ": " << r;
        // The log gets the repaired name too, so malformed bytes from a client do not end up in
        // the log lines.
        EXPECT_TRUE(log.has("Session created: client_id=" + std::to_string(id) + " name='" + k.stored + "'"))
            << k.why;
    }
    // Stream names too: the answer and the listing carry the repaired name.
    ControlClient c(st.port);
    const uint32_t id = control_sign_in(c, "zevra");
    // 0xC3 announces a two-byte character, but the parenthesis after it cannot be its second byte.
    // Only the 0xC3 is replaced and the parenthesis survives.
    EXPECT_EQ(cmd(c, id, "\"command\":\"subscribe\",\"stream\":\"x\xC3(\""),
              "{\"type\":\"subscribed\",\"stream\":\"x" + fffd + "(\",\"newly_added\":true}");
    EXPECT_EQ(cmd(c, id, "\"command\":\"list_subscriptions\""),
              "{\"type\":\"subscriptions\",\"count\":1,\"streams\":[\"x" + fffd + "(\"]}");
    // The same malformed name is sent again and still finds its entry: it is repaired in the same
    // way before it is compared with the stored one.
    EXPECT_EQ(cmd(c, id, "\"command\":\"unsubscribe\",\"stream\":\"x\xC3(\""),
              "{\"type\":\"unsubscribed\",\"stream\":\"x" + fffd + "(\",\"removed\":true}");
    ctl_log_set_observer(nullptr, nullptr);
}

// On this machine's own addresses every program and every local browser behind the bridge
// speaks from 127.0.0.1: each socket is its own source there, so a program guessing passwords
// cannot lock the operator's client out. Elsewhere (a browser on another machine, which the
// bridge gives a loopback address of 127.1.0.0 and above) every port of the address is one
// source, so reconnecting does not buy new tries.
TEST_F(Session, EachLocalSocketIsASourceAndEveryPortOfAnAddressElsewhereIsOne) {
    struct Case {
        const char *address;
        bool second_socket_signs_in;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.0.3.4", true}, {"127.1.0.7", false}, {"127.200.9.9", false}};
    for (const Case &c : cases) {
        ControlClient guesser(st.port, 1 << 16, c.address), other(st.port, 1 << 16, c.address);
        std::string r;
        for (int i = 0; i < 5; i++) control_sign_in(guesser, "bad", "", &r);
        // The right password is refused here, which proves that the guesser's limit is in force
        // before the second socket is tried. Without this check, a sign-in from the second socket
        // would say nothing.
        EXPECT_EQ(control_sign_in(guesser, "zevra", "", &r), 0u) << c.address;
        EXPECT_NE(r.find("too many sign-in attempts from this address"), std::string::npos) << c.address << r;
        const uint32_t id = control_sign_in(other, "zevra", "", &r);
        EXPECT_EQ(id != 0, c.second_socket_signs_in) << c.address << ": " << r;
    }
}

TEST_F(Session, BeyondTheGlobalBudgetSignInsAreRefusedUnhashed) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    // At this rate a new token takes 1000 seconds, so the budget does not refill while the test
    // runs and the three tokens set below are all there are.
    st.cp->budget.limit.per_second = 0.001;
    // last_ms comes from platform_raw_ms and not from g_now, so that no false stretch of elapsed
    // time is credited to the bucket when it next refills.
    st.cp->budget.bucket = rate_bucket{.tokens = 3, .last_ms = static_cast<int64_t>(platform_raw_ms()), .primed = true};
    std::vector<std::unique_ptr<ControlClient>> peers;
    std::string r;
    // Three peers from three addresses take one token each, which empties the station's budget
    // while no source comes near its own limit.
    for (int i = 0; i < 3; i++) {
        peers.push_back(std::make_unique<ControlClient>(st.port, 1 << 16, ip(20 + i).c_str()));
        EXPECT_NE(control_sign_in(*peers.back(), "zevra", "", &r), 0u) << r;
    }
    ControlClient late(st.port, 1 << 16, ip(30).c_str());
    log.clear();
    // Written out instead of using the helper, so that it can carry a req_id. The answer has to
    // return it even though the password was never looked at.
    r = late.request("{\"command\":\"auth\",\"password\":\"zevra\",\"req_id\":7}");
    EXPECT_EQ(r,
              "{\"req_id\":7,\"type\":\"error\",\"error\":\"too many sign-in attempts at this station from "
              "other addresses just now — wait a few seconds and try again\",\"code\":\"auth_throttled\"}");
    EXPECT_TRUE(log.mentions("auth_throttled"));
    EXPECT_TRUE(log.mentions("limit=station"));
    EXPECT_FALSE(log.mentions("auth_ok"));
    // With neither auth_ok nor auth_denied in the log, the request was turned away before its
    // password was judged.
    EXPECT_FALSE(log.mentions("auth_denied"));
    // Refusals for the budget do not use up the source's own five tries.
    for (int i = 0; i < 6; i++) control_sign_in(late, "zevra", "", &r);
    EXPECT_NE(r.find("\"auth_throttled\""), std::string::npos) << r;
    // The late peer has now been refused seven times at one standing moment of g_now. Had those
    // counted as its own tries, it would be past five and this single token would not help it.
    st.cp->budget.bucket.tokens = 1;
    EXPECT_NE(control_sign_in(late, "zevra", "", &r), 0u) << r;
    ctl_log_set_observer(nullptr, nullptr);
}

TEST_F(Session, CommandsAreAnsweredWhileSignInsAreChecked) {
    // Wrong passwords from many peers, sent without waiting; then another session asks for help.
    ControlClient helper(st.port);
    const uint32_t id = control_sign_in(helper, "zevra");
    ASSERT_NE(id, 0u);
    std::vector<std::unique_ptr<ControlClient>> peers;
    for (int i = 0; i < 16; i++) {
        // Each peer has its own address and tries once, so no source's limit can explain a refusal
        // below.
        peers.push_back(std::make_unique<ControlClient>(st.port, 1 << 16, ip(40 + i).c_str()));
        peers.back()->send_command(
            "{\"command\":\"auth\",\"password\":\"wrong\",\"req_id\":" + std::to_string(i) + "}");
    }
    const std::string r = cmd(helper, id, "\"command\":\"help\",\"command_name\":\"auth\"");
    EXPECT_NE(r.find("\"type\":\"help\""), std::string::npos) << r;
    // The help answer came while the checks were still waiting for the verifier.
    std::vector<std::string> answers(peers.size());
    int checked_before = 0;
    for (size_t i = 0; i < peers.size(); i++) {
        ControlMessage m;
        // A wait of 0 takes only what has already arrived, which gives a picture of how many
        // checks were finished when the help answer came.
        if (peers[i]->receive(&m, 0)) {
            answers[i] = m.text;
            checked_before += m.text.find("\"invalid password\"") != std::string::npos;
        }
    }
    // Some may have finished by then, since checking goes on alongside the commands. Had the help
    // request waited its turn behind the sign-ins, the number would be higher.
    EXPECT_LT(checked_before, 4);
    // Every sign-in is answered with its own req_id: checked, or refused unhashed once 8 wait.
    int checked = 0;
    for (size_t i = 0; i < peers.size(); i++) {
        ControlMessage m;
        // Answers picked up in the first pass are kept; only the peers still without one wait
        // here.
        if (answers[i].empty() && peers[i]->receive(&m, 10000)) answers[i] = m.text;
        // The req_id is the peer's own index, so an answer delivered to the wrong peer fails the
        // comparison.
        const std::string head = "{\"req_id\":" + std::to_string(i) + ",\"type\":\"error\",\"error\":";
        const bool wrong = answers[i].rfind(head + "\"invalid password\"", 0) == 0;
        const bool throttled = answers[i].rfind(head + "\"the station is still checking other sign-ins", 0) == 0;
        EXPECT_TRUE(wrong || throttled) << answers[i];
        checked += wrong;
    }
    // A lower bound only: places come free as checks finish, so more sign-ins than the queue holds
    // at one time may get through.
    EXPECT_GE(checked, AUTH_VERIFIER_QUEUE);
}

// Wrong passwords from 32 addresses, each inside its own limit, while an operator signs in from
// another: failing sources draw on the station's budget only above its reserve and leave the
// verifier's last places free, so every one of the operator's sign-ins goes through.
TEST_F(Session, AnOperatorSignsInDuringAWrongPasswordFloodFrom32Addresses) {
    const std::string wrong = "{\"command\":\"auth\",\"password\":\"wrong guess\",\"client_name\":\"flood\"}";
    std::vector<std::unique_ptr<ControlClient>> flood;
    for (int i = 0; i < 32; i++)
        flood.push_back(std::make_unique<ControlClient>(st.port, 1 << 20, ("127.0.5." + std::to_string(i + 1)).c_str()));
    // Every address fails once: from then on the station counts it as failing.
    for (auto &c : flood) EXPECT_NE(c->request(wrong, 10000).find("invalid password"), std::string::npos);
    ControlClient op(st.port, 1 << 20, ip(200).c_str());
    int refused = 0;
    // The operator signs in once per turn and the clock moves past the window in between, so its
    // own limit never comes into play. Its five sessions also stay far below the table's 32.
    for (int k = 0; k < 5; k++) {
        g_now += AUTH_THROTTLE_WINDOW_MS + 1;  // every address may try five times again
        // Five rounds from 32 addresses put 160 wrong sign-ins in front of the operator's in each
        // turn, with no address going over its own five.
        for (int round = 0; round < 5; round++)
            for (auto &c : flood) c->send_command(wrong);
        // Its check waits behind the flood's few (a loaded machine takes its time over each).
        const std::string r = op.request("{\"command\":\"auth\",\"password\":\"zevra\",\"client_name\":\"op\"}", 60000);
        EXPECT_NE(r.find("\"type\":\"auth_ok\""), std::string::npos) << k << ": " << r;
        // The flood's answers: checked, or refused by the limit that refused them.
        for (auto &c : flood) {
            // Reads each socket until it stays silent for 20 ms, so that answers from this turn do
            // not pile up behind those of the next.
            ControlMessage m;
            while (c->receive(&m, 20)) refused += m.text.find("auth_throttled") != std::string::npos;
        }
    }
    // At least one wrong sign-in must have met a limit. Otherwise the flood was never heavy enough
    // to compete, and the operator's success would prove nothing.
    EXPECT_GT(refused, 0);
}

}  // namespace cmd_session_test
