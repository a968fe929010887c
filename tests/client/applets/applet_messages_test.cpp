// Applet messages inside one client: the payload zevra.applet_send builds, its checks, sending to
// the own callsign without a connection, the inbox of a stopped applet and its toast, and
// payloads for applets that are not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "common/text.h"
#include "common/payloads/payload_applet.h"
#include "tests/client/applets/applet_fixture.h"

namespace applet_messages_test {

// Sends applet messages without any connection and checks what is queued, what is delivered and
// which toasts appear. Messages enter in two ways: applet.send to the own callsign, or encoded
// bytes handed to applet_zevra_on_air as if they had been received. Both fill one inbox, which
// host_frame empties into running applets, four messages a frame. The receiver script notes each
// message in the Lua global got, where the tests read it back. Toasts collect in this vector,
// which each new Station clears.
std::vector<std::string> g_toasts;

// The seam takes a plain function pointer, which cannot capture a test's variables, so the toasts
// go to a global.
void on_toast(client_state *, int, const char *tag, const char *text) {
    g_toasts.push_back(std::string(tag) + "|" + text);
}

// Fields that are nil are left out, so the recorded text shows which ones arrived, in the fixed
// order of the list. The body is noted by its length, which keeps a 60,000 byte message readable
// in a failure.
const char *const kReceiver =
    "got = {}\n"
    "function applet.receive(from, msg)\n"
    "  local f = {}\n"
    "  for _, k in ipairs({'session', 'sequence', 'state_hash', 'version', 'version_ok'}) do\n"
    "    if msg[k] ~= nil then f[#f + 1] = k .. '=' .. tostring(msg[k]) end\n"
    "  end\n"
    "  got[#got + 1] = from .. '>' .. msg.to .. ':' .. #msg.body .. ':' .. table.concat(f, ';') .. ':' .. tostring(msg.snapshot)\n"
    "end\n";

// The station with its callsign, toasts recorded, and applets demo and quiet (not started).
struct Station {
    // Members are destroyed after the destructor's body has run, so the applet files outlive the
    // host that uses them.
    AppletTree t;
    client_state *cs = nullptr;
    applet_rec *demo = nullptr, *quiet = nullptr;

    Station() {
        g_toasts.clear();
        // The table starts zeroed, so every seam except toast is null.
        client_seams seams{};
        seams.toast = on_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&seams);
        cs = client_state_create();
        text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0AAA");
        applet_zevra_set_station(cs);
        applet_zevra_reset();
        AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + kReceiver);
        AppletTree::put(t.shipped, "quiet", std::string("applet.title = \"Quiet one\"\n") + kEvalMain + kReceiver);
        host_over(t);
        demo = applet_find("demo");
        quiet = applet_find("quiet");
        // Fatal assertions cannot be used in a constructor. A failure is only recorded here, so a
        // test that goes on to use an applet checks its pointer first.
        EXPECT_TRUE(demo && quiet);
        if (demo) {
            EXPECT_TRUE(applet_start(demo)) << applet_error(demo);
        }
    }
    // The applets are shut down while the station state still exists, and the station pointer is
    // cleared before that state is freed. In another order something could still reach freed
    // memory.
    ~Station() {
        applet_host_shutdown();
        applet_zevra_reset();
        applet_zevra_set_station(nullptr);
        client_state_destroy(cs);
        client_seams_install(nullptr);
    }
};

// A payload for the named applet with the sequence number given and a version.
std::vector<uint8_t> payload_for(const char *name, uint16_t sequence, uint16_t version) {
    // The flags name the optional fields that are filled in. The body is the single byte x, which
    // is why the receiver notes a length of 1 for these messages.
    applet_msg m{};
    m.id = applet_id(name);
    m.flags = APPLET_F_SEQUENCE | APPLET_F_VERSION;
    m.sequence = sequence;
    m.version = version;
    // 32 bytes are more than this small message needs; the encoder's return value then cuts the
    // buffer to the bytes written.
    std::vector<uint8_t> out(32);
    out.resize(payload_applet_encode(&m, reinterpret_cast<const uint8_t *>("x"), 1, out.data(), out.size()));
    return out;
}

TEST(AppletMessages, SendChecksItsFieldsAndBuildsTheSmallestPayload) {
    Station s;
    ASSERT_NE(s.demo, nullptr);
    // A body hint once per run, for readable text of 12 bytes or more.
    applet_eval(s.demo, "applet.send('N0AAA', {body = ' {\"move\": \"e2e4\"}'})");
    // This body is long enough for a hint as well, but the JSON message before it has used up the
    // one hint of the run. The count of 17 in the log includes the leading space of that first
    // body.
    applet_eval(s.demo, "applet.send('N0AAA', {body = 'another text body'})");
    const std::string log = applet_log(s.demo);
    EXPECT_NE(log.find("applet.send: this message's body is 17 bytes of JSON text. Packed with bits.schema, numbers, "
                       "choices and flags usually take a fraction of that on the air: help(\"bits\")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("bytes of text"), std::string::npos) << log;
    // This frame delivers the two hint messages, so got can be emptied and the counts below start
    // from zero.
    host_frame(0.1);
    applet_eval(s.demo, "rawset(_G, 'got', {})");
    const std::string v = std::to_string(applet_version(s.demo));
    struct Case {
        const char *src;
        const char *want;
        int payload;  // the inbox entry's length when the send went to the own callsign, else -1
    };
    // The lengths add up from 5 fixed bytes, 2 for each number field and the body. With version,
    // session, sequence and state_hash that is 5 + 4 * 2 = 13, and snapshot adds nothing. A
    // message given as a plain string carries no version. The body 12 is sent as the two
    // characters of its text.
    static const Case cases[] = {
        {"applet.send('N0AAA', {body = 'xyz', version = false})", "true", 5 + 3},
        {"applet.send('N0AAA', 'xyz')", "true", 5 + 3},
        {"applet.send('n0aaa', {body = 'xyz', session = 1, sequence = 2, state = {}, snapshot = true})", "true", 13 + 3},
        {"applet.send('N0AAA', {body = 12, state_hash = 65535})", "true", 7 + 2 + 2},
        {"applet.send('N0AAA', {body = string.rep('b', 60000)})", "true", 7 + 60000},
        {"applet.send('N0AAA', {session = 65536})", "!case:1: zevra.applet_send: session must be from 0 to 65535", -1},
        {"applet.send('N0AAA', {session = -1})", "!case:1: zevra.applet_send: session must be from 0 to 65535", -1},
        {"applet.send('N0AAA', {session = 2.5})", "!case:1: zevra.applet_send: session must be a whole number", -1},
        {"applet.send('N0AAA', {sequence = 3.0})", "!case:1: zevra.applet_send: sequence must be a whole number", -1},
        {"applet.send('N0AAA', {state_hash = 70000})", "!case:1: zevra.applet_send: state_hash must be from 0 to 65535", -1},
        {"select(2, pcall(applet.send, 'N0AAA', {body = string.rep('b', 60001)})):match('body larger than 60,000 bytes') ~= nil",
         "true", -1},
        {"select(2, pcall(applet.send, 'N0AAA', {body = {}})):match('body must be a string') ~= nil", "true", -1},
        {"select(2, pcall(applet.send, 'N0 AAA', 'x')):match(\"a callsign %(letters, digits, '/' or '%-', at most 15%)\") ~= nil",
         "true", -1},
        {"applet.send('N0BBB', 'x')", "nil|not connected to the station|offline", -1},
    };
    for (const Case &c : cases) {
        // New entries go to the end of the inbox, so the count before a send is also the index of
        // the entry it adds.
        const int before = applet_zevra_inbox_count();
        EXPECT_EQ(applet_eval(s.demo, c.src), c.want) << c.src;
        // A refused or offline send must leave nothing behind in the inbox.
        if (c.payload < 0) {
            EXPECT_EQ(applet_zevra_inbox_count(), before) << c.src;
        } else {
            ASSERT_EQ(applet_zevra_inbox_count(), before + 1) << c.src;
            EXPECT_EQ(applet_zevra_inbox_len(before), static_cast<size_t>(c.payload)) << c.src;
        }
    }
    // Delivered four a frame, oldest first, with to as the sender wrote it.
    host_frame(0.1);
    EXPECT_EQ(applet_eval(s.demo, "#got, got[1], got[3]"),
              "4|N0AAA>N0AAA:3::false|n0aaa>n0aaa:3:session=1;sequence=2;state_hash=64522;version=" + v +
                  ";version_ok=true:true");
    // Five sends were accepted and a frame delivers four, so the 60,000 byte message comes in this
    // second frame.
    host_frame(0.1);
    EXPECT_EQ(applet_eval(s.demo, "#got, got[5]"), "5|N0AAA>N0AAA:60000:version=" + v + ";version_ok=true:false");
    EXPECT_EQ(applet_zevra_inbox_count(), 0);
}

TEST(AppletMessages, AStoppedAppletKeepsTheNewest32AndGetsThemFourAFrameOldestFirst) {
    Station s;
    ASSERT_NE(s.quiet, nullptr);
    // The applet is started here only to learn its version; it is stopped again before the first
    // message arrives.
    ASSERT_TRUE(applet_start(s.quiet)) << applet_error(s.quiet);
    const uint16_t version = applet_version(s.quiet);
    const std::string v = std::to_string(version);
    applet_stop(s.quiet);
    // 33 messages meet a limit of 32, so sequence 1 is pushed out and got[1] later shows sequence
    // 2. The last message has the lowest bit of its version flipped, which must arrive as
    // version_ok=false.
    for (uint16_t seq = 1; seq <= 33; seq++) {
        const std::vector<uint8_t> p = payload_for("quiet", seq, seq == 33 ? static_cast<uint16_t>(version ^ 1) : version);
        applet_zevra_on_air("N0BBB", "N0AAA", p.data(), p.size());
    }
    EXPECT_EQ(applet_zevra_inbox_count(), 32);
    // One toast for the burst; it opens the applet's window.
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0], "lua-quiet|Quiet one: a message from N0BBB");
    host_frame(0.1);
    EXPECT_EQ(applet_zevra_inbox_count(), 32);  // not running: they wait
    ASSERT_TRUE(applet_start(s.quiet)) << applet_error(s.quiet);
    host_frame(0.1);
    EXPECT_EQ(applet_eval(s.quiet, "#got, got[1], got[4]"),
              "4|N0BBB>N0AAA:1:sequence=2;version=" + v + ";version_ok=true:false|N0BBB>N0AAA:1:sequence=5;version=" + v +
                  ";version_ok=true:false");
    // 4 of the 32 have been delivered, and 7 frames of 4 bring the remaining 28.
    for (int i = 0; i < 7; i++) host_frame(0.1);
    EXPECT_EQ(applet_eval(s.quiet, "#got, got[32]"),
              "32|N0BBB>N0AAA:1:sequence=33;version=" + std::to_string(version ^ 1) + ";version_ok=false:false");
    EXPECT_EQ(applet_zevra_inbox_count(), 0);
}

TEST(AppletMessages, MeAndGeoMeReadTheStationState) {
    Station s;
    ASSERT_NE(s.demo, nullptr);
    EXPECT_EQ(applet_eval(s.demo, "zevra.me().callsign, zevra.me().has_position, geo.me()"), "N0AAA|false|nil");
    // The position is set after the applet has started, so geo.me has to read the station state at
    // each call.
    s.cs->own_position_set = true;
    s.cs->own_lat = 32.5;
    s.cs->own_lon = -117.25;
    EXPECT_EQ(applet_eval(s.demo, "geo.me()"), "32.5|-117.25");
    EXPECT_EQ(applet_eval(s.demo, "zevra.hash(nil), zevra.hash(false), applet.hash({})"), "57840|11838|64522");
}

TEST(AppletMessages, ToastsComeAtMostOnceInTenSecondsAndUnknownAppletsAreDropped) {
    Station s;
    const std::vector<uint8_t> p = payload_for("quiet", 1, 0);
    applet_zevra_on_air("N0BBB", "N0AAA", p.data(), p.size());
    // The clock moves exactly 10 seconds on, and the second message still raises no toast. Half a
    // second later the third does, so a suppressed toast does not start the wait again.
    g_test_now += 10.0;
    applet_zevra_on_air("N0CCC", "N0AAA", p.data(), p.size());
    g_test_now += 0.5;
    applet_zevra_on_air("N0DDD", "N0AAA", p.data(), p.size());
    EXPECT_EQ(g_toasts, (std::vector<std::string>{"lua-quiet|Quiet one: a message from N0BBB",
                                                  "lua-quiet|Quiet one: a message from N0DDD"}));
    const int before = applet_zevra_inbox_count();
    // This payload is well formed but names an applet that does not exist. The junk after it is 3
    // bytes long, less than the 5 fixed bytes of a message. Neither may add an entry or a toast.
    const std::vector<uint8_t> ghost = payload_for("ghost", 1, 0);
    applet_zevra_on_air("N0BBB", "N0AAA", ghost.data(), ghost.size());
    const uint8_t junk[3] = {1, 2, 3};
    applet_zevra_on_air("N0BBB", "N0AAA", junk, sizeof junk);
    EXPECT_EQ(applet_zevra_inbox_count(), before);
    EXPECT_EQ(g_toasts.size(), 2u);
}

}  // namespace applet_messages_test
