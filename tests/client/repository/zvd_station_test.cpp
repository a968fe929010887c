// The fetch engine against a real zevrad whose applet source is our own web source on 127.0.0.1:
// the list fetched by the station, a 49152-byte package downloaded by it and copied to the client
// in pieces whose bytes, joined, have the listed SHA-256, and the install function handed exactly
// those bytes; the source switched off and on through the engine, and a refused switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "client/core/zevra_client.h"
#include "client/repository/zvd_fetch.h"
#include "common/json.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/client_driver.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

// The station is started with this password and both sign-in calls use it, so the two sides always
// agree.
const char STATION_PASSWORD[] = "s3cret-pass";

// Written by st_install and read once the fetch has ended. The bytes are a copy, so they can still
// be hashed after the install call has returned.
struct st_installed_t {
    int calls = 0;
    std::string bytes;
} g_st_installed;

// Nothing sets calls back to 0, so waiting for calls == 1 fits only the first finished fetch; a
// second fetch in this test would have to wait for 2 or clear this first.
struct st_done_t {
    int calls = 0;
    bool ok = false;
    std::string status;
} g_st_done;

// The length is passed explicitly, so a zero byte would not cut the copy short. The text put in
// msg is what the test later expects as the done hook's status.
bool st_install(zvd_install *in) {
    g_st_installed.calls++;
    g_st_installed.bytes.assign(reinterpret_cast<const char *>(in->bytes), in->len);
    snprintf(in->msg, sizeof in->msg, "%s installed.", in->row->name);
    return true;
}

void st_done(bool ok, const char *, const char *, const char *status) {
    g_st_done.calls++;
    g_st_done.ok = ok;
    g_st_done.status = status;
}

// One state for each kind, so the refused switch of the stray source is read apart from the
// applets' status.
zv_dist_state g_st_state, g_st_stray_state;
zv_dist_kind st_kind(zv_dist_state *state, const char *source_id) {
    zv_dist_kind k{};
    k.state = state;
    k.noun = "applet";
    k.robot = "the applet repository";
    k.title = "Applets";
    k.plural = k.plural_again = "applets";
    k.array_key = "applets";
    k.source_id = source_id;
    k.list_command = "list_applets";
    k.fetch_command = "fetch_applet";
    k.get_command = "get_applet";
    k.extension = ".zvapp";
    // The test's package is exactly this long, so the fetch runs right at the size limit.
    k.max_bytes = 49152;
    k.install = st_install;
    return k;
}
const zv_dist_kind ST_APPLETS = st_kind(&g_st_state, "zevra_applets");
const zv_dist_kind ST_STRAY = st_kind(&g_st_stray_state, "no_such_source");

// The fixed seed gives the same text on every run, and letters and digits alone can stand in a
// JSON string without escaping. The unsigned product wraps modulo 2^32: from 77 the first seed is
// 3366307586, its upper half is 51365, and 51365 % 62 = 29 picks 'D'. The -1 keeps the closing
// zero of k_chars out of the choice.
std::string st_letters(size_t n) {
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(n, 'a');
    uint32_t seed = 77;
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = k_chars[(seed >> 16) % (sizeof k_chars - 1)];
    }
    return s;
}

// 64 hex digits and the closing zero fill the buffer.
std::string st_sha(const std::string &b) {
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size(), hex);
    return hex;
}

// The escaped text is heap memory freed here after being copied; a null result becomes an empty
// quoted string.
std::string st_quoted(const std::string &text) {
    char *e = json_escape_string(text.c_str());
    const std::string q = "\"" + std::string(e ? e : "") + "\"";
    free(e);
    return q;
}

// A steady clock never steps back when the system time is changed, so the engine's ticks see time
// that only moves forward.
double st_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(FetchStation, APackageComesThroughTheStationWhole) {
    const std::string pkg = st_letters(49152);
    const std::string sha = st_sha(pkg);
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    const std::string list = "{\"format\":1,\"generated_unix\":1700000000,\"applets\":[{\"name\":\"wx-panel\","
                             "\"version\":3,\"title\":\"Weather panel\",\"file\":\"wx-panel-3.zvapp\",\"sha256\":\"" +
                             sha + "\",\"bytes\":49152}]}";
    // The list is itself JSON carried as a body string, so its quotes must be escaped; the package
    // goes in as it is.
    ASSERT_TRUE(web.script("{\"/cat/manifest.json\":{\"body\":" + st_quoted(list) + "},\"/cat/wx-panel-3.zvapp\":{\"body\":\"" +
                           pkg + "\"}}"));
    TestTempDir tmp{"zvd-station"};
    // Locals are destroyed in reverse order, so when an assertion returns early the station's
    // object goes before its directory and the web source.
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                        {"--db", tmp.path + "/zevra.db", "--password", STATION_PASSWORD, "--audio", "null", "--callsign",
                         "N0AAA"}));
    client_clock_install();
    zevra_client *c = zevra_client_create();
    ASSERT_NE(c, nullptr);
    zevra_client_set_wake_cb(c, client_wake_cb);
    ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", port, STATION_PASSWORD, "tester"), 0);
    auto tick = [&] {
        zevra_client_tick(c);
        zvd_fetch_tick(&ST_APPLETS, c, st_seconds());
        zvd_fetch_tick(&ST_STRAY, c, st_seconds());
    };
    auto until = [&](const std::function<bool()> &done) { return client_tick_until(tick, done, test_wait_ms(60000)); };
    // A station still starting does not answer yet: sign in again, as the client's reconnect would.
    ASSERT_TRUE(until([&] {
        const int state = zevra_client_state(c);
        if (state == ZC_TIMED_OUT || state == ZC_DISCONNECTED)
            zevra_client_connect(c, "127.0.0.1", port, STATION_PASSWORD, "tester");
        // This is the state read before any new sign-in, so a pass that signs in again returns
        // false and the wait goes on.
        return state == ZC_CONNECTED;
    }))
        << zevra_client_state(c) << " " << zevra_client_auth_message(c) << z.output();

    zvd_fetch_reset(&ST_APPLETS);
    zvd_fetch_set_done_hook(&ST_APPLETS, st_done);
    bool moved = false;
    const std::string where = "{\"source_id\":\"zevra_applets\",\"url_template\":\"" + web.url("/cat/manifest.json") + "\"}";
    // The callback writes through a pointer to moved, and only an answer without an error sets it;
    // a refusal leaves it false and the wait below fails.
    ASSERT_EQ(zevra_client_call(c, "set_inet_source", where.c_str(),
                                [](const char *, const char *err, void *u) { *static_cast<bool *>(u) = !err; }, &moved),
              0);
    ASSERT_TRUE(until([&] { return moved; })) << z.output();

    // Off and on again through the engine: the list follows each switch.
    zvd_fetch_set_source(&ST_APPLETS, c, false);
    // Seeing "off" first means the later "ready" cannot be left over from before the switch.
    ASSERT_TRUE(until([&] { return std::string(zvd_fetch_inet(&ST_APPLETS)->list_state) == "off"; }))
        << zvd_fetch_status(&ST_APPLETS);
    EXPECT_FALSE(zvd_fetch_inet(&ST_APPLETS)->source_on);
    zvd_fetch_set_source(&ST_APPLETS, c, true);
    ASSERT_TRUE(until([&] { return std::string(zvd_fetch_inet(&ST_APPLETS)->list_state) == "ready"; }))
        << zvd_fetch_inet(&ST_APPLETS)->list_state << " " << zvd_fetch_inet(&ST_APPLETS)->list_error;
    const zv_dist_inet *inet = zvd_fetch_inet(&ST_APPLETS);
    EXPECT_TRUE(inet->source_on);
    EXPECT_EQ(inet->cat.generated_unix, 1700000000);
    const applet_cat_row *row = applet_cat_find(&inet->cat, "wx-panel");
    ASSERT_TRUE(row);
    EXPECT_EQ(std::string(row->sha256), sha);
    EXPECT_STREQ(row->title, "Weather panel");

    // A copy by value keeps the wanted name, hash and size fixed while further ticks work on the
    // engine's list.
    const applet_cat_row wanted = *row;
    zvd_fetch_start(&ST_APPLETS, c, &wanted, "", 1);
    EXPECT_STREQ(zvd_fetch_current(&ST_APPLETS), "wx-panel");
    ASSERT_TRUE(until([&] { return g_st_done.calls == 1; })) << zvd_fetch_status(&ST_APPLETS) << z.output();
    EXPECT_TRUE(g_st_done.ok) << g_st_done.status;
    EXPECT_EQ(g_st_done.status, "wx-panel installed.");
    ASSERT_EQ(g_st_installed.calls, 1);
    EXPECT_EQ(st_sha(g_st_installed.bytes), sha);
    // Compared as a bool so that a mismatch does not print two 49152-byte strings.
    EXPECT_TRUE(g_st_installed.bytes == pkg);

    // A source the station does not know: the switch is refused in one sentence.
    zvd_fetch_reset(&ST_STRAY);
    zvd_fetch_set_source(&ST_STRAY, c, true);
    ASSERT_TRUE(until([&] { return zvd_fetch_status(&ST_STRAY)[0] != '\0'; }));
    // Searching backwards from position 0 can match only at the start, so 0 means the status
    // begins with this text.
    EXPECT_EQ(std::string(zvd_fetch_status(&ST_STRAY)).rfind("Could not change the applets source: ", 0), 0u)
        << zvd_fetch_status(&ST_STRAY);
    // Being longer than the prefix shows that a reason follows it.
    EXPECT_GT(strlen(zvd_fetch_status(&ST_STRAY)), strlen("Could not change the applets source: "));

    // Both states are globals that outlive the client, so they are reset while it still exists.
    zvd_fetch_reset(&ST_APPLETS);
    zvd_fetch_reset(&ST_STRAY);
    zevra_client_destroy(c);
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
