// Account commands over real UDP: first against a control interface in this process (station
// database in a temporary folder), then against a running zevrad with the sqlite3 tool reading
// what it stored.
#include "daemon/core/cmd_accounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/core/command_registry.h"
#include "daemon/control/control_log.h"
#include "daemon/control/roles.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/core/control_log_lines.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

// Atomic because the test thread moves it on while the server thread reads it through fake_now. It
// is not reset between tests, so time keeps rising from one test to the next in the same process.
std::atomic<int64_t> g_now{80000000};
// The clock given to the UDP server. It stands still between sign-ins, so no session ages while a
// test runs its commands; sign_in is what moves it.
int64_t fake_now() { return g_now.load(); }

// The loopback address whose last number is n. The tests give their clients different numbers, so
// the sign-in throttle, which counts by address, treats them as separate seats.
std::string ip(int n) { return "127.0.0." + std::to_string(n); }

// The exact text of a plain error reply, with its members in the order type, error, code. The
// message goes in as it stands, so it must hold nothing that JSON would escape. Replies with
// further members, such as "command" or "required", are written out in full where they are
// expected.
std::string err(const std::string &code, const std::string &message) {
    return "{\"type\":\"error\",\"error\":\"" + message + "\",\"code\":\"" + code + "\"}";
}

// A control station in this process, built anew for each test, with its log lines collected and
// its clock under the test's control. Commands go through real datagrams, while the tests also
// look straight into the store and the log behind them.
class Accounts : public ::testing::Test {
protected:
    void SetUp() override {
        // Attached before the station starts, so lines logged during the start are collected too.
        ctl_log_set_observer(ControlLogLines::cb, &log);
        ASSERT_TRUE(st.start());
        // The server exists once start has succeeded, so its clock is replaced here, before any
        // test sends a request.
        udp_server_set_clock(st.cp->server, fake_now);
    }
    // Members are destroyed in reverse order, so log goes before st. Detaching the observer here
    // keeps the station from logging into a collector that is already gone.
    void TearDown() override { ctl_log_set_observer(nullptr, nullptr); }
    // Signs in from its own address (the sign-in throttle counts per address).
    uint32_t sign_in(ControlClient &c, const std::string &password, const std::string &name = "",
                     std::string *answer = nullptr) {
        // Moves the clock on before the attempt, so that repeated sign-ins from one address are
        // not held back by the throttle. The ten refused attempts of the broken-verifier test, all
        // from one address, depend on it.
        g_now += 11000;
        // Gives the new client id, or 0 when the sign-in is refused; the tests rely on that 0.
        // When answer is given it receives the raw reply, for checking the refusal code.
        return control_sign_in(c, password, name, answer);
    }
    // rest starts with the quoted command name and may go on with more members, without the
    // closing brace. With id 7 and rest "account_list" in its quotes, the request is
    // {"client_id":7,"command":"account_list"}.
    std::string cmd(ControlClient &c, uint32_t id, const std::string &rest) {
        return c.request("{\"client_id\":" + std::to_string(id) + ",\"command\":" + rest + "}", 5000);
    }
    // Reads a setting straight from the station's store, past the commands. The zeroed buffer
    // makes an untouched result read as empty, and its 256 bytes hold the largest stored account,
    // 255 bytes, with its end mark.
    std::string setting(const char *key) {
        char v[256] = {};
        station_manager_setting_get(st.sm, key, v, sizeof v);
        return v;
    }
    ControlStation st;
    ControlLogLines log;
};

// The refusal for an enabled account below administrator while no enabled administrator exists.
// The pieces join into one string that must match the reply byte for byte, spaces included.
const char kFirstAdmin[] =
    "The first account must be an administrator. Once any account exists, the station passwords no longer "
    "give "
    "administrator rights.";
// The refusal when account_set would demote or disable the last enabled administrator;
// account_delete has its own wording, below.
const char kLastAdminChange[] =
    "This is the last administrator account. Demoting or disabling it would leave the station with no "
    "administrator. "
    "Make another account an administrator first.";
const char kLastAdminDelete[] =
    "This is the last administrator account. Deleting it would leave the station with no administrator. Make "
    "another "
    "account an administrator first.";

}  // namespace

// Sends a table of bad requests while the station has no account, checks that the store is still
// empty, then creates a first account at the very limits the table went over. The order matters:
// once an administrator exists, the first-account refusal could no longer be reached.
TEST_F(Accounts, CreateChecksEveryFieldAndTheFirstMustBeAdministrator) {
    ControlClient c(st.port, 1 << 20, ip(1).c_str());
    // With no account stored, the station password opens an administrator session, which is what
    // account_set needs.
    const uint32_t admin = sign_in(c, "zevra");
    ASSERT_NE(admin, 0u);
    // Mixed case on purpose: the account must be stored, answered and logged as "ops".
    const std::string name = "Ops";
    // args is added right after the command name, so each one that is not empty starts with a
    // comma. The closing brace comes from cmd.
    struct Case {
        std::string args;
        std::string want;
    };
    // Each round adds the six characters of one JSON escape, so the request carries 186 characters
    // that decode to 31. That passes the position limit, but the stored form writes the escapes
    // out again: about 113 bytes of key, salt and member names plus 186 make 299, over the 255
    // allowed. A plain position of 31 characters gives 144 and fits.
    std::string ctl31;
    for (int i = 0; i < 31; i++) ctl31 += "\\u0001";
    // Each row breaks one more rule than the checks before it let through. The name "ops x" also
    // lacks a password, so its answer shows that the name is checked first. Lengths are one over
    // the limit: 25 for the name, 32 for the position, 64 for the password. "Administrator" with a
    // capital is refused, so roles are matched by exact case although names are not. The missing
    // name and the wrong type of "enabled" get replies that also name the command.
    const Case cases[] = {
        {"",
         "{\"type\":\"error\",\"error\":\"required param 'name' (string) "
         "missing\",\"code\":\"missing_required\","
         "\"command\":\"account_set\"}"},
        {",\"name\":\"\"", err("bad_request", "account_set: missing 'name'")},
        {",\"name\":\"ops x\"",
         err("bad_account_name", "An account name is 1 to 24 characters: a-z, 0-9, underscore or hyphen.")},
        {",\"name\":\"" + std::string(25, 'a') + "\"",
         err("bad_account_name", "An account name is 1 to 24 characters: a-z, 0-9, underscore or hyphen.")},
        {",\"name\":\"ops\",\"role\":\"administrator\"",
         err("password_required", "A new account needs a password.")},
        {",\"name\":\"ops\",\"password\":\"\",\"role\":\"administrator\"",
         err("password_required", "A new account needs a password.")},
        {",\"name\":\"ops\",\"password\":\"pw\"",
         err("role_required", "A new account needs a role: operator, technician or administrator.")},
        {",\"name\":\"ops\",\"password\":\"pw\",\"role\":\"Administrator\"",
         err("bad_role", "The role must be operator, technician or administrator.")},
        {",\"name\":\"ops\",\"password\":\"pw\",\"role\":\"operator\"",
         err("first_account_must_be_admin", kFirstAdmin)},
        {",\"name\":\"ops\",\"password\":\"pw\",\"role\":\"administrator\",\"position\":\"" +
             std::string(32, 'p') + "\"",
         err("position_too_long", "The position text is too long (31 characters at most).")},
        {",\"name\":\"ops\",\"password\":\"" + std::string(64, 'w') + "\",\"role\":\"administrator\"",
         err("password_too_long", "The password is too long (63 characters at most).")},
        // 31 control characters fit the position but not the stored form (each is written as \u0001).
        {",\"name\":\"ops\",\"password\":\"pw\",\"role\":\"administrator\",\"position\":\"" + ctl31 + "\"",
         err("account_too_large",
             "This account's details are too long to share with the other stations (255 bytes at most). "
             "Shorten the "
             "position.")},
        {",\"name\":\"ops\",\"password\":\"pw\",\"role\":\"administrator\",\"enabled\":\"yes\"",
         "{\"type\":\"error\",\"error\":\"param 'enabled' expected bool, got non-numeric "
         "string\",\"code\":\"wrong_type\","
         "\"command\":\"account_set\"}"},
    };
    // All rows use the same session, so this also shows that a refused account_set does not end
    // it. A failing row prints its arguments.
    for (const auto &k : cases) EXPECT_EQ(cmd(c, admin, "\"account_set\"" + k.args), k.want) << k.args;
    // Nothing was stored by any of them.
    operator_account accs[ACCOUNTS_MAX];
    // Counts the accounts in the store itself, so a row written in spite of an error reply would
    // show here.
    EXPECT_EQ(account_list(st.cp->daemon, accs, ACCOUNTS_MAX), 0);

    // A mixed-case name makes the account "ops"; a 31-character position and a 63-character password fit.
    const std::string pos31(31, 'P'), pw63(63, 'w');
    // The first enabled administrator turns the posture to "org" in the same reply that reports
    // the account as created.
    EXPECT_EQ(cmd(c, admin,
                  "\"account_set\",\"name\":\"" + name + "\",\"password\":\"" + pw63 +
                      "\",\"role\":\"administrator\",\"position\":\"" + pos31 + "\""),
              "{\"type\":\"account_updated\",\"name\":\"ops\",\"role\":\"administrator\",\"enabled\":true,"
              "\"position\":\"" +
                  pos31 + "\",\"created\":true,\"posture\":\"org\"}");
    // The key and salt cannot be foretold, so the row is checked from its two ends: the opening of
    // "h", then everything from the iterations on. There "r":3 stands for administrator and "e":1
    // for enabled.
    const std::string row = setting("account.ops");
    EXPECT_EQ(row.rfind("{\"h\":\"", 0), 0u) << row;
    EXPECT_NE(row.find("\",\"i\":100000,\"r\":3,\"e\":1,\"p\":\"" + pos31 + "\"}"), std::string::npos) << row;
    EXPECT_EQ(row.find(pw63), std::string::npos);
    EXPECT_TRUE(log.has("account_stored account=ops role=administrator enabled=true"));
    // Neither the password nor the stored key ever reached the log.
    operator_account ops;
    // The stored key and salt are loaded to have the real values to look for in the log.
    ASSERT_TRUE(account_load(st.cp->daemon, "ops", &ops));
    EXPECT_FALSE(log.mentions(pw63));
    EXPECT_FALSE(log.mentions(ops.hash));
    EXPECT_FALSE(log.mentions(ops.salt));

    // With an account in place, a second account may be an operator.
    EXPECT_EQ(cmd(c, admin, "\"account_set\",\"name\":\"desk-2\",\"password\":\"pw2\",\"role\":\"operator\""),
              "{\"type\":\"account_updated\",\"name\":\"desk-2\",\"role\":\"operator\",\"enabled\":true,"
              "\"position\":\"\","
              "\"created\":true,\"posture\":\"org\"}");
}

// Walks one station from a single administrator to two and back to one. Each way of losing the
// last enabled one (demoting, disabling, deleting) must be refused, and the same requests must
// pass as soon as another enabled administrator stands in.
TEST_F(Accounts, LastEnabledAdministratorIsKept) {
    ControlClient c(st.port, 1 << 20, ip(2).c_str());
    uint32_t s = sign_in(c, "zevra");
    ASSERT_NE(cmd(c, s,
                  "\"account_set\",\"name\":\"chief\",\"password\":\"chief-pw\",\"role\":\"administrator\","
                  "\"position\":\"OPS CHIEF\"")
                  .find("\"created\":true"),
              std::string::npos);
    // The station password no longer opens an administrator session: sign in with the account.
    s = sign_in(c, "chief-pw", "chief");
    ASSERT_NE(s, 0u);
    // Kept as a string because it is sent three times: refused while the chief stands alone,
    // refused again beside a disabled deputy, and accepted once the deputy is enabled.
    const std::string demote = "\"account_set\",\"name\":\"chief\",\"role\":\"technician\"";
    const std::string disable = "\"account_set\",\"name\":\"chief\",\"enabled\":false";
    EXPECT_EQ(cmd(c, s, demote), err("last_administrator", kLastAdminChange));
    EXPECT_EQ(cmd(c, s, disable), err("last_administrator", kLastAdminChange));
    // The name is in capitals, so this also shows that account_delete folds case before it looks
    // for the account and counts administrators.
    EXPECT_EQ(cmd(c, s, "\"account_delete\",\"name\":\"CHIEF\""),
              err("last_administrator", kLastAdminDelete));
    // A disabled second administrator does not count.
    EXPECT_NE(cmd(c, s,
                  "\"account_set\",\"name\":\"deputy\",\"password\":\"dep-pw\",\"role\":\"administrator\","
                  "\"enabled\":false")
                  .find("\"enabled\":false,\"position\":\"\",\"created\":true"),
              std::string::npos);
    EXPECT_EQ(cmd(c, s, demote), err("last_administrator", kLastAdminChange));
    // Changing only the position keeps password, role and enabled flag.
    operator_account before, after;
    // The stored verifier is taken before and after a change that carries no password. An
    // unchanged key, salt and iteration count mean that the password was not derived again.
    ASSERT_TRUE(account_load(st.cp->daemon, "chief", &before));
    EXPECT_EQ(cmd(c, s, "\"account_set\",\"name\":\"Chief\",\"position\":\"NET CONTROL\""),
              "{\"type\":\"account_updated\",\"name\":\"chief\",\"role\":\"administrator\",\"enabled\":true,"
              "\"position\":"
              "\"NET CONTROL\",\"created\":false,\"posture\":\"org\"}");
    ASSERT_TRUE(account_load(st.cp->daemon, "chief", &after));
    EXPECT_STREQ(after.hash, before.hash);
    EXPECT_STREQ(after.salt, before.salt);
    EXPECT_EQ(after.iterations, before.iterations);

    // Once the deputy is an enabled administrator, the chief may be demoted, then deleted.
    EXPECT_NE(cmd(c, s, "\"account_set\",\"name\":\"deputy\",\"enabled\":true").find("\"enabled\":true"),
              std::string::npos);
    // The very request refused twice above. The position set in between is still in the reply, so
    // a change of role leaves the other fields alone.
    EXPECT_EQ(cmd(c, s, demote),
              "{\"type\":\"account_updated\",\"name\":\"chief\",\"role\":\"technician\",\"enabled\":true,"
              "\"position\":"
              "\"NET CONTROL\",\"created\":false,\"posture\":\"org\"}");
    // The chief's own session follows: it is a technician now.
    EXPECT_EQ(
        cmd(c, s, "\"account_list\""),
        "{\"type\":\"error\",\"error\":\"insufficient role for this command\",\"code\":\"insufficient_role\","
        "\"required\":\"administrator\",\"role\":\"technician\",\"command\":\"account_list\"}");
    EXPECT_TRUE(log.has("account_role_adopted account=chief role=technician"));
    // The deputy gets a client of its own, so that the chief's session on c stays open for the
    // checks after its account is deleted.
    ControlClient c2(st.port, 1 << 20, ip(3).c_str());
    const uint32_t dep = sign_in(c2, "dep-pw", "deputy");
    ASSERT_NE(dep, 0u);
    // The chief is a technician by now, which leaves the deputy as the last enabled administrator;
    // even its own request to delete itself is refused.
    EXPECT_EQ(cmd(c2, dep, "\"account_delete\",\"name\":\"deputy\""),
              err("last_administrator", kLastAdminDelete));
    EXPECT_EQ(cmd(c2, dep, "\"account_delete\",\"name\":\"chief\""),
              "{\"type\":\"account_deleted\",\"name\":\"chief\",\"posture\":\"org\"}");
    // Deleting twice is an error, not a silent success.
    EXPECT_EQ(cmd(c2, dep, "\"account_delete\",\"name\":\"chief\""),
              err("no_such_account", "There is no such account."));
    // A malformed name gets the same code as in account_set, but account_delete has its own
    // message.
    EXPECT_EQ(cmd(c2, dep, "\"account_delete\",\"name\":\"a b\""),
              err("bad_account_name", "account_delete: missing or malformed 'name'"));
    // The deleted account's session ends on its next command.
    EXPECT_EQ(cmd(c, s, "\"list_subscriptions\""),
              err("account_revoked", "your operator account was removed or suspended — re-authenticate"));
    EXPECT_TRUE(log.mentions("account_revoked account=chief"));
    // The first command after the deletion was told why and ended the session. From then on the
    // client id is simply unknown, so the second one gets the general answer.
    EXPECT_EQ(cmd(c, s, "\"list_subscriptions\""),
              err("unauthorized", "client_id not found or expired — re-authenticate"));
}

// Follows the posture through its three values: "solo" with no account and no tier password,
// "solo_split" once an administrator tier password is set, and "org" while an enabled account
// exists. On the way it closes and opens the guest lane, and at the end it goes back to
// "solo_split" by removing the accounts.
TEST_F(Accounts, ListPostureAndGuestAccess) {
    ControlClient c(st.port, 1 << 20, ip(4).c_str());
    uint32_t s = sign_in(c, "zevra");
    EXPECT_EQ(
        cmd(c, s, "\"account_list\""),
        "{\"type\":\"accounts\",\"count\":0,\"posture\":\"solo\",\"guest_access\":true,\"accounts\":[]}");
    // An administrator tier password makes the posture solo_split (and the base password an operator).
    ASSERT_NE(cmd(c, s, "\"set_password\",\"role\":\"administrator\",\"password\":\"tier-admin\"")
                  .find("password_updated"),
              std::string::npos);
    // The open session still manages accounts after the tier password is set; a fresh sign-in as
    // administrator needs the new password, as on the next line.
    EXPECT_NE(cmd(c, s, "\"account_list\"").find("\"posture\":\"solo_split\""), std::string::npos);
    s = sign_in(c, "tier-admin");
    // The position holds double quotes, so it has to be escaped again on its way out, both in this
    // reply and in the list below.
    EXPECT_EQ(cmd(c, s,
                  "\"account_set\",\"name\":\"zulu\",\"password\":\"zulu-pw\",\"role\":\"administrator\","
                  "\"position\":\"DESK \\\"Z\\\"\""),
              "{\"type\":\"account_updated\",\"name\":\"zulu\",\"role\":\"administrator\",\"enabled\":true,"
              "\"position\":"
              "\"DESK \\\"Z\\\"\",\"created\":true,\"posture\":\"org\"}");
    // Org posture: the tier password gives nothing above operator any more.
    s = sign_in(c, "zulu-pw", "ZULU");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(cmd(c, s,
                  "\"account_set\",\"name\":\"alpha\",\"password\":\"alpha-pw\",\"role\":\"operator\","
                  "\"enabled\":false"),
              "{\"type\":\"account_updated\",\"name\":\"alpha\",\"role\":\"operator\",\"enabled\":false,"
              "\"position\":\"\","
              "\"created\":true,\"posture\":\"org\"}");
    const std::string list = cmd(c, s, "\"account_list\"");
    // Alpha comes before zulu although zulu was created first. The suspended account is listed
    // too.
    EXPECT_EQ(
        list,
        "{\"type\":\"accounts\",\"count\":2,\"posture\":\"org\",\"guest_access\":true,\"accounts\":[{"
        "\"name\":"
        "\"alpha\",\"role\":\"operator\",\"enabled\":false,\"position\":\"\"},{\"name\":\"zulu\",\"role\":"
        "\"administrator\",\"enabled\":true,\"position\":\"DESK \\\"Z\\\"\"}]}");
    // Looks for the member names of the stored form and the name of the key derivation, so that no
    // part of a verifier slips into the list under any layout.
    for (const char *member : {"\"h\"", "\"s\"", "\"i\"", "pbkdf2"})
        EXPECT_EQ(list.find(member), std::string::npos);

    // A walk-up guest signs in with the station password while the guest lane is on.
    ControlClient g(st.port, 1 << 20, ip(5).c_str());
    std::string r;
    // No account is called "walk-up", so the name with the station password opens a guest session
    // instead of an account's. The reply is kept because the guest flag is in it.
    const uint32_t guest = sign_in(g, "zevra", "walk-up", &r);
    ASSERT_NE(guest, 0u) << r;
    EXPECT_NE(r.find("\"guest\":true"), std::string::npos);
    EXPECT_EQ(cmd(c, s, "\"set_guest_access\",\"enabled\":false"),
              "{\"type\":\"guest_access_updated\",\"guest_access\":false,\"posture\":\"org\",\"message\":"
              "\"Guest access "
              "OFF: only operator accounts can log in to this station.\"}");
    // The state is kept as a setting of its own, as the text "off", beside the account rows.
    EXPECT_EQ(setting("accounts.guest_lane"), "off");
    EXPECT_TRUE(log.has("accounts_guest_lane_set state=off"));
    // The guest's session ends on its next command; a new walk-up is refused.
    EXPECT_EQ(cmd(g, guest, "\"list_subscriptions\""),
              err("accounts_required",
                  "walk-up guest access was turned off on this station — sign in with an operator account"));
    // The returned id is not used here; the refusal code in the reply is what counts.
    sign_in(g, "zevra", "walk-up", &r);
    EXPECT_NE(r.find("\"code\":\"accounts_required\""), std::string::npos) << r;
    EXPECT_NE(cmd(c, s, "\"account_list\"").find("\"guest_access\":false"), std::string::npos);
    EXPECT_EQ(cmd(c, s, "\"set_guest_access\",\"enabled\":true"),
              "{\"type\":\"guest_access_updated\",\"guest_access\":true,\"posture\":\"org\",\"message\":"
              "\"Guest access ON: "
              "someone with the station password can log in as an operator without an account.\"}");
    EXPECT_EQ(cmd(c, s, "\"set_guest_access\""),
              "{\"type\":\"error\",\"error\":\"required param 'enabled' (bool) "
              "missing\",\"code\":\"missing_required\","
              "\"command\":\"set_guest_access\"}");
    // The lane works again at once, with no restart and for the same address that was refused
    // before.
    EXPECT_NE(sign_in(g, "zevra", "walk-up"), 0u);
    // An operator guest may not manage accounts.
    const uint32_t guest2 = sign_in(g, "zevra");
    EXPECT_NE(cmd(g, guest2, "\"account_list\"").find("\"code\":\"insufficient_role\""), std::string::npos);

    // Deleting the last accounts returns the station to solo_split (the administrator tier password is set).
    EXPECT_EQ(cmd(c, s, "\"account_delete\",\"name\":\"alpha\""),
              "{\"type\":\"account_deleted\",\"name\":\"alpha\",\"posture\":\"org\"}");
    // The guard is in the command. The direct call to account_delete in the store that follows has
    // no such check, which is how this test empties the station.
    EXPECT_EQ(cmd(c, s, "\"account_delete\",\"name\":\"zulu\""), err("last_administrator", kLastAdminDelete));
    // The last enabled administrator goes only through the store; the posture is solo_split again.
    ASSERT_TRUE(account_delete(st.cp->daemon, "zulu"));
    EXPECT_STREQ(accounts_posture_name(st.cp->daemon), "solo_split");
    // The session on c belonged to the deleted zulu, so a new one is opened with the tier
    // password, which gives administrator rights again now that the posture is not "org".
    s = sign_in(c, "tier-admin");
    // A suspended account alone does not make the station org; deleting it is allowed.
    EXPECT_EQ(cmd(c, s,
                  "\"account_set\",\"name\":\"kilo\",\"password\":\"kilo-pw\",\"role\":\"administrator\","
                  "\"enabled\":false"),
              "{\"type\":\"account_updated\",\"name\":\"kilo\",\"role\":\"administrator\",\"enabled\":false,"
              "\"position\":\"\",\"created\":true,\"posture\":\"solo_split\"}");
    // No enabled administrator exists, so an enabled non-administrator (which would make the station org
    // with nobody able to manage accounts) is refused, new or re-enabled; a suspended one is kept.
    const std::string first_admin = err("first_account_must_be_admin", kFirstAdmin);
    // Kilo is stored as an administrator but suspended, so it does not count: the rule asks for an
    // enabled administrator, not for any row with that role.
    EXPECT_EQ(cmd(c, s, "\"account_set\",\"name\":\"lima\",\"password\":\"lima-pw\",\"role\":\"operator\""),
              first_admin);
    EXPECT_NE(cmd(c, s,
                  "\"account_set\",\"name\":\"lima\",\"password\":\"lima-pw\",\"role\":\"technician\","
                  "\"enabled\":false")
                  .find("\"created\":true"),
              std::string::npos);
    // Enabling goes through the same check as creating; otherwise a suspended account could be
    // used to get round it in two steps.
    EXPECT_EQ(cmd(c, s, "\"account_set\",\"name\":\"lima\",\"enabled\":true"), first_admin);
    EXPECT_STREQ(accounts_posture_name(st.cp->daemon), "solo_split");
    EXPECT_EQ(cmd(c, s, "\"account_delete\",\"name\":\"lima\""),
              "{\"type\":\"account_deleted\",\"name\":\"lima\",\"posture\":\"solo_split\"}");
    // Kilo has the administrator role, but being suspended it is not the last enabled one, so the
    // guard lets it go.
    EXPECT_EQ(cmd(c, s, "\"account_delete\",\"name\":\"kilo\""),
              "{\"type\":\"account_deleted\",\"name\":\"kilo\",\"posture\":\"solo_split\"}");
}

// An administrator on one client changes the account of an operator signed in on another. Nothing
// is sent to the operator's session; it takes up the new role, or ends, when its next command
// arrives.
TEST_F(Accounts, RevokedAndDemotedSessionsFollowOnTheirNextCommand) {
    ControlClient c(st.port, 1 << 20, ip(6).c_str());
    uint32_t s = sign_in(c, "zevra");
    ASSERT_NE(
        cmd(c, s, "\"account_set\",\"name\":\"boss\",\"password\":\"boss-pw\",\"role\":\"administrator\"")
            .find("account_updated"),
        std::string::npos);
    ASSERT_NE(cmd(c, s, "\"account_set\",\"name\":\"op1\",\"password\":\"op1-pw\",\"role\":\"operator\"")
                  .find("account_updated"),
              std::string::npos);
    s = sign_in(c, "boss-pw", "boss");
    ControlClient o(st.port, 1 << 20, ip(7).c_str());
    const uint32_t op = sign_in(o, "op1-pw", "op1");
    ASSERT_NE(op, 0u);
    // Promoted: the next command runs as technician (set_station_time needs technician).
    ASSERT_NE(
        cmd(c, s, "\"account_set\",\"name\":\"op1\",\"role\":\"technician\"").find("\"role\":\"technician\""),
        std::string::npos);
    EXPECT_NE(cmd(o, op, "\"list_sessions\"").find("\"role\":\"technician\",\"account\":\"op1\""),
              std::string::npos);
    EXPECT_TRUE(log.has("account_role_adopted account=op1 role=technician"));
    // Suspended: the session is torn down, and the account can no longer sign in.
    ASSERT_NE(cmd(c, s, "\"account_set\",\"name\":\"op1\",\"enabled\":false").find("\"enabled\":false"),
              std::string::npos);
    EXPECT_EQ(cmd(o, op, "\"list_sessions\""),
              err("account_revoked", "your operator account was removed or suspended — re-authenticate"));
    std::string r;
    // The client gets the general code account_auth_failed, while the reason, a disabled account,
    // is looked for in the log.
    EXPECT_EQ(sign_in(o, "op1-pw", "op1", &r), 0u);
    EXPECT_NE(r.find("\"code\":\"account_auth_failed\""), std::string::npos) << r;
    EXPECT_TRUE(log.has("account_auth_failed account=op1 reason=disabled"));
    // Enabled again with a new password: only the new one opens it.
    ASSERT_NE(cmd(c, s, "\"account_set\",\"name\":\"op1\",\"enabled\":true,\"password\":\"op1-new\"")
                  .find("\"enabled\":true"),
              std::string::npos);
    // The old password is tried first and must give 0. The new one then opens the account, so the
    // refusal came from the changed verifier and not from the suspension.
    EXPECT_EQ(sign_in(o, "op1-pw", "op1"), 0u);
    EXPECT_NE(sign_in(o, "op1-new", "op1"), 0u);
}

namespace {

// A command allowed for a revoked account or a closed guest lane (as distress traffic is).
void emergency_probe(zevrad_daemon *d, const command_request *, arena *) {
    // No further members are passed, so the whole reply is {"type":"probe_ok"}, which the test
    // compares exactly.
    command_send_success(d, "probe_ok", nullptr);
}
// The values are given by position and must keep the order of the fields of command_descriptor. At
// namespace scope the descriptor outlives each station, whose registry is handed its address.
const command_descriptor kEmergencyProbe = {
    "emergency_probe", "test", "session", emergency_probe, nullptr, 0, false, 0, true};

}  // namespace

// Signs in an account and a walk-up guest, then takes away the right of both to be there. The
// probe command must still be answered for each, while an ordinary command ends their sessions.
TEST_F(Accounts, EmergencyLaneStaysOpenForRevokedSeats) {
    // Added before any request, while the server thread waits for its first datagram.
    ASSERT_EQ(command_registry_add(st.cp->registry, &kEmergencyProbe), 0);
    ControlClient c(st.port, 1 << 20, ip(11).c_str());
    uint32_t s = sign_in(c, "zevra");
    ASSERT_NE(
        cmd(c, s, "\"account_set\",\"name\":\"boss\",\"password\":\"boss-pw\",\"role\":\"administrator\"")
            .find("account_updated"),
        std::string::npos);
    ASSERT_NE(cmd(c, s, "\"account_set\",\"name\":\"op1\",\"password\":\"op1-pw\",\"role\":\"operator\"")
                  .find("account_updated"),
              std::string::npos);
    s = sign_in(c, "boss-pw", "boss");
    ControlClient o(st.port, 1 << 20, ip(12).c_str()), g(st.port, 1 << 20, ip(13).c_str());
    // Both sign in before the account is deleted and the lane is closed; afterwards neither could
    // open a session.
    const uint32_t op = sign_in(o, "op1-pw", "op1");
    const uint32_t guest = sign_in(g, "zevra", "walk-up");
    ASSERT_NE(op, 0u);
    ASSERT_NE(guest, 0u);
    ASSERT_NE(cmd(c, s, "\"account_delete\",\"name\":\"op1\"").find("account_deleted"), std::string::npos);
    ASSERT_NE(cmd(c, s, "\"set_guest_access\",\"enabled\":false").find("guest_access_updated"),
              std::string::npos);
    // Both may still send distress traffic, each time logged...
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(cmd(o, op, "\"emergency_probe\""), "{\"type\":\"probe_ok\"}");
        EXPECT_EQ(cmd(g, guest, "\"emergency_probe\""), "{\"type\":\"probe_ok\"}");
    }
    EXPECT_TRUE(log.has("account_revoked_emergency_allowed account=op1 command=emergency_probe"));
    EXPECT_TRUE(log.has("guest_closed_emergency_allowed command=emergency_probe"));
    // ...but nothing else: their next ordinary command ends the session.
    EXPECT_EQ(cmd(o, op, "\"list_subscriptions\""),
              err("account_revoked", "your operator account was removed or suspended — re-authenticate"));
    EXPECT_EQ(cmd(g, guest, "\"list_subscriptions\""),
              err("accounts_required",
                  "walk-up guest access was turned off on this station — sign in with an operator account"));
}

// Takes the verifier of a working account and stores it under other names, each copy damaged in
// one place. The right password must fail on all of them and still open the intact account, so the
// damage is what refuses it.
TEST_F(Accounts, BrokenStoredVerifiersNeverMatch) {
    ControlClient c(st.port, 1 << 20, ip(8).c_str());
    const uint32_t s = sign_in(c, "zevra");
    ASSERT_NE(
        cmd(c, s, "\"account_set\",\"name\":\"good\",\"password\":\"right-pw\",\"role\":\"administrator\"")
            .find("account_updated"),
        std::string::npos);
    operator_account good;
    ASSERT_TRUE(account_load(st.cp->daemon, "good", &good));
    const std::string h = good.hash, salt = good.salt;
    // The same salt and key with a broken form: each copy must refuse the right password.
    struct Case {
        // Doubles as the account name at sign-in and the end of the settings key, so it must keep
        // to the rules for account names.
        const char *name;
        std::string value;
    };
    // Role and enabled flag are good in all rows but the last, so a refusal comes from the
    // verifier. The iterations are zero, negative, absent, text, or one short of 100000. "bad-key"
    // keeps the length of 44 characters with invalid ones at the end, while "short-key" stops at
    // 40. The salt is doubled or absent, and the last row has a role number past administrator's
    // 3.
    const Case cases[] = {
        {"zero-iter", "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"i\":0,\"r\":3,\"e\":1,\"p\":\"\"}"},
        {"neg-iter", "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"i\":-100000,\"r\":3,\"e\":1,\"p\":\"\"}"},
        {"no-iter", "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"r\":3,\"e\":1,\"p\":\"\"}"},
        {"text-iter",
         "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"i\":\"100000\",\"r\":3,\"e\":1,\"p\":\"\"}"},
        {"other-iter", "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"i\":99999,\"r\":3,\"e\":1,\"p\":\"\"}"},
        {"bad-key",
         "{\"h\":\"" + h.substr(0, 40) + "!!!=\",\"s\":\"" + salt + "\",\"i\":100000,\"r\":3,\"e\":1}"},
        {"short-key",
         "{\"h\":\"" + h.substr(0, 40) + "\",\"s\":\"" + salt + "\",\"i\":100000,\"r\":3,\"e\":1}"},
        {"long-salt", "{\"h\":\"" + h + "\",\"s\":\"" + salt + salt + "\",\"i\":100000,\"r\":3,\"e\":1}"},
        {"no-salt", "{\"h\":\"" + h + "\",\"i\":100000,\"r\":3,\"e\":1}"},
        {"bad-role", "{\"h\":\"" + h + "\",\"s\":\"" + salt + "\",\"i\":100000,\"r\":4,\"e\":1}"},
    };
    // Written straight into the settings, since account_set would derive a sound verifier of its
    // own.
    for (const auto &k : cases) {
        ASSERT_TRUE(
            station_manager_setting_set(st.sm, (std::string("account.") + k.name).c_str(), k.value.c_str()));
    }
    // A new client for each row, all from one address; sign_in moves the clock between them.
    for (const auto &k : cases) {
        ControlClient t(st.port, 1 << 20, ip(9).c_str());
        std::string r;
        EXPECT_EQ(sign_in(t, "right-pw", k.name, &r), 0u) << k.name << ": " << r;
    }
    // The intact account still opens with it; the broken rows are not listed.
    ControlClient t(st.port, 1 << 20, ip(10).c_str());
    // The counterpart of the loop above: the same password on the undamaged row opens a session.
    const uint32_t ok = sign_in(t, "right-pw", "good");
    ASSERT_NE(ok, 0u);
    const std::string list = cmd(t, ok, "\"account_list\"");
    EXPECT_EQ(list.rfind("{\"type\":\"accounts\",\"count\":", 0), 0u) << list;
    for (const auto &k : cases) {
        // A row is listed when it can be decoded. That holds for "other-iter", "bad-key" and
        // "short-key", whose faults show up at the password check, and not for the other seven.
        // All ten were refused at sign-in. The closing quote in the search keeps a longer name
        // from matching.
        const bool listed = list.find(std::string("\"name\":\"") + k.name + "\"") != std::string::npos;
        // Only the row whose iterations merely differ still decodes (and then fails the check).
        EXPECT_EQ(listed, std::string(k.name) == "other-iter" || std::string(k.name) == "bad-key" ||
                              std::string(k.name) == "short-key")
            << k.name;
    }
}

// ---- inside a running zevrad ----

namespace {

// Runs the sqlite3 tool on a database; its standard output.
std::string sqlite(const std::string &db, const std::string &sql) {
    // The shell sees the path in single quotes and the SQL in double quotes, so neither may
    // contain its own kind of quote; the SQL uses single quotes for its strings. Error output
    // joins the result, so a failed query shows up in the comparison instead of passing as an
    // empty answer.
    const std::string command = "sqlite3 '" + db + "' \"" + sql + "\" 2>&1";
    std::string out;
    // When the tool cannot be started the result stays empty. Otherwise each row ends with a
    // newline and its columns are parted by "|", which is why a count of nothing is expected as
    // "0\n".
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// A real zevrad process on a temporary folder. start may be called again after a stop: the folder
// and its database stay, so the second run sees what the first one stored.
class AccountsZevrad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    // Starts zevrad on a fresh port and waits until it answers.
    void start() {
        // A new port on each start, so clients made for an earlier run cannot reach the new one
        // and the test has to create others.
        port = test_free_udp_port();
        ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", dir, port, {"--password", "station-pw"}));
        // The help command is answered without signing in, which makes it fit for finding out that
        // the daemon is ready. A failed assertion here leaves start but not the test that called
        // it.
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << z.output();
    }
    std::string cmd(ControlClient &c, uint32_t id, const std::string &rest) {
        return c.request("{\"client_id\":" + std::to_string(id) + ",\"command\":" + rest + "}", 5000);
    }
    TestTempDir tmp{"zevra-accounts"};
    // Set from tmp, and db from dir in turn, so the three must stay declared in this order.
    std::string dir = tmp.path;
    std::string db = dir + "/zevra.db";
    uint16_t port = 0;
    ZevradChild z;  // declared after the folder, so it ends before the folder goes
};

}  // namespace

// Runs the daemon twice on one folder. The first run creates accounts, suspends one and closes the
// guest lane, while the sqlite3 tool reads the rows; after the stop its output and files are
// searched for passwords, and the second run must show the same accounts and lane.
TEST_F(AccountsZevrad, StoredAsVerifiersAndKeptAcrossARestart) {
    start();
    ControlClient c(port, 1 << 20, ip(51).c_str());
    // The seat and account commands follow the session commands, in their order, with their roles.
    // Padded: before signing in an answer is at most eight times its request.
    const std::string help = c.request("{\"command\":\"help\",\"pad\":\"" + std::string(16000, ' ') + "\"}");
    // If list_sessions were missing, at would be npos, the largest value, and the first comparison
    // below would fail.
    size_t at = help.find("\"name\":\"list_sessions\"");
    for (const char *name :
         {"claim_compose", "get_compose_claims", "send_station_chat", "get_station_chat", "account_set",
          "account_delete", "account_list", "set_guest_access", "subscribe"}) {
        const size_t next = help.find(std::string("\"name\":\"") + name + "\"");
        ASSERT_NE(next, std::string::npos) << name;
        EXPECT_GT(next, at) << name;
        // Moving on with each name makes the loop check the order and not just the presence. Other
        // commands may stand in between.
        at = next;
    }
    EXPECT_NE(
        help.find(
            "guest-access state. Never returns credentials. Administrator only\",\"category\":\"session\","
            "\"role_required\":\"administrator\"}"),
        std::string::npos);
    EXPECT_NE(help.find("Each row: from, client_id, text, ms. Reply: {type:\\\"station_chat\\\", count, "
                        "rows}\",\"category\":"
                        "\"session\",\"role_required\":\"operator\"}"),
              std::string::npos);
    std::string r;
    // Calls control_sign_in directly: the daemon is another process with its own clock, which
    // g_now cannot move.
    uint32_t s = control_sign_in(c, "station-pw", "", &r);
    ASSERT_NE(s, 0u) << r;
    EXPECT_NE(r.find("\"role\":\"administrator\",\"posture\":\"solo\""), std::string::npos) << r;
    EXPECT_EQ(
        cmd(c, s, "\"account_set\",\"name\":\"chief\",\"password\":\"chief-secret-1\",\"role\":\"operator\""),
        err("first_account_must_be_admin", kFirstAdmin));
    EXPECT_EQ(
        cmd(c, s,
            "\"account_set\",\"name\":\"Chief\",\"password\":\"chief-secret-1\",\"role\":\"administrator\","
            "\"position\":\"OPS CHIEF\""),
        "{\"type\":\"account_updated\",\"name\":\"chief\",\"role\":\"administrator\",\"enabled\":true,"
        "\"position\":"
        "\"OPS CHIEF\",\"created\":true,\"posture\":\"org\"}");
    ASSERT_NE(
        cmd(c, s, "\"account_set\",\"name\":\"op1\",\"password\":\"op1-secret-2\",\"role\":\"operator\"")
            .find("\"created\":true"),
        std::string::npos);

    // The sqlite3 tool sees verifiers only: salt, key and 100000 iterations, never the password.
    const std::string rows =
        sqlite(db, "SELECT key, value FROM settings WHERE key LIKE 'account.%' ORDER BY key;");
    // The rows come sorted by key, so the chief's is the first line, ahead of op1's.
    const std::string chief_row = rows.substr(0, rows.find('\n'));
    ASSERT_EQ(chief_row.rfind("account.chief|{\"h\":\"", 0), 0u) << rows;
    // "account.chief|" is 14 characters and the opening of "h" another 6, so the key starts at 20.
    // Its 44 characters end at 64, the 7 that lead to the salt end at 71, and the salt's 24 end at
    // 95, where the fixed rest of the row begins.
    const std::string hash = chief_row.substr(20, 44);
    EXPECT_EQ(chief_row.substr(64, 7), "\",\"s\":\"") << chief_row;
    EXPECT_EQ(chief_row.substr(95), "\",\"i\":100000,\"r\":3,\"e\":1,\"p\":\"OPS CHIEF\"}") << chief_row;
    EXPECT_NE(rows.find("\naccount.op1|{\"h\":\""), std::string::npos) << rows;
    // Both account passwords contain the word searched for, so one query over all settings, not
    // just the account rows, covers them.
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM settings WHERE value LIKE '%secret%';"), "0\n");

    // The operator account signs in; suspended, its session ends on its next command.
    ControlClient o(port, 1 << 20, ip(52).c_str());
    const uint32_t op = control_sign_in(o, "op1-secret-2", "OP1", &r);
    ASSERT_NE(op, 0u) << r;
    EXPECT_NE(r.find("\"role\":\"operator\",\"posture\":\"org\",\"guest\":false,\"account\":\"op1\""),
              std::string::npos);
    ASSERT_NE(cmd(c, s, "\"account_set\",\"name\":\"op1\",\"enabled\":false").find("\"enabled\":false"),
              std::string::npos);
    EXPECT_EQ(cmd(o, op, "\"list_subscriptions\""),
              err("account_revoked", "your operator account was removed or suspended — re-authenticate"));
    // Suspending changes "e" to 0 and leaves the iterations and the operator role, "r":1, in
    // place.
    const std::string op1_row = sqlite(db, "SELECT value FROM settings WHERE key = 'account.op1';");
    EXPECT_NE(op1_row.find("\",\"i\":100000,\"r\":1,\"e\":0,\"p\":\"\"}\n"), std::string::npos) << op1_row;
    EXPECT_NE(cmd(c, s, "\"set_guest_access\",\"enabled\":false").find("\"guest_access\":false"),
              std::string::npos);
    EXPECT_EQ(sqlite(db, "SELECT value FROM settings WHERE key = 'accounts.guest_lane';"), "off\n");
    // Stopped before its output and files are searched, so nothing is written during the search;
    // the exit status must be 0.
    EXPECT_EQ(z.stop(), 0);
    // Neither a password nor a stored key reached the daemon's output or the database files.
    const std::string out = z.output();
    EXPECT_NE(out.find("account_stored"), std::string::npos) << out;  // the changes were logged
    // The chief's stored key is searched for in the output alone. The database has to contain it,
    // so the files below are checked for the passwords only.
    for (const std::string &secret : {std::string("chief-secret-1"), std::string("op1-secret-2"), hash}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
    // SQLite's write-ahead log can hold changes that are not yet in the main file, so both are
    // searched.
    for (const char *suffix : {"", "-wal"}) {
        const std::string bytes = test_read_file(db + suffix);
        EXPECT_EQ(bytes.find("chief-secret-1"), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("op1-secret-2"), std::string::npos) << suffix;
    }

    // After a restart the accounts and the closed guest lane are still there.
    start();
    ControlClient c2(port, 1 << 20, ip(53).c_str());
    // The station password without a name would be a walk-up sign-in, and the lane closed in the
    // first run refuses it.
    control_sign_in(c2, "station-pw", "", &r);
    EXPECT_EQ(
        r,
        "{\"type\":\"error\",\"error\":\"this station requires an account login; a walk-up cannot use this "
        "station\",\"code\":\"accounts_required\",\"posture\":\"org\"}");
    s = control_sign_in(c2, "chief-secret-1", "chief", &r);
    ASSERT_NE(s, 0u) << r;
    EXPECT_EQ(
        cmd(c2, s, "\"account_list\""),
        "{\"type\":\"accounts\",\"count\":2,\"posture\":\"org\",\"guest_access\":false,\"accounts\":[{"
        "\"name\":"
        "\"chief\",\"role\":\"administrator\",\"enabled\":true,\"position\":\"OPS CHIEF\"},{\"name\":\"op1\","
        "\"role\":\"operator\",\"enabled\":false,\"position\":\"\"}]}");
    // The right password still fails, because the suspension was stored along with the account.
    EXPECT_EQ(control_sign_in(c2, "op1-secret-2", "op1", &r), 0u);
    EXPECT_NE(r.find("\"code\":\"account_auth_failed\""), std::string::npos) << r;
    EXPECT_EQ(z.stop(), 0);
}
