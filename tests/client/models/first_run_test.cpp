// The set-up checklist from the station models' facts, the typed identity's checks, the layout's
// freshness mark and the welcome marker; and against a real zevrad on its defaults (inhibited,
// null sound, no rig, no callsign) the rows it shows and the once-per-connection raise.
#include "client/models/first_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/models/levels_model.h"
#include "client/models/notices_model.h"
#include "client/models/release_model.h"
#include "client/models/rig_model.h"
#include "client/models/selftest_model.h"
#include "client/models/station_model.h"
#include "common/text.h"
#include "tests/client/models/model_fixture.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace first_run_test {
namespace {

// Fills the station, rig, levels, release and notices models directly, then has fr_rows turn them
// into the checklist, so each test can remove one fact from a finished station and see which row
// changes. The rows are a snapshot and must be built again after every change. The plain tests
// below need no client state: they check the typed identity, the layout text and the welcome file.
// The last test replaces the hand-made facts with answers from a running daemon, driven by ticks.
class FirstRun : public ModelTest {
protected:
    // Indexes start at 0 while the sentences count steps from 1, so "Needs step 3" in a detail
    // points to rows[2].
    fr_row rows[FR_ROWS];
    // A station set up in every step: each test then takes one fact away.
    void all_done() {
        // Without a connected link every row says only that there is no station, whatever the
        // other models hold.
        cs->link_state = ZC_CONNECTED;
        cs_station &st = *cs->station;
        st.config_known = true;
        text_copy(st.callsign, sizeof st.callsign, "K1ABC");
        text_copy(st.grid, sizeof st.grid, "FN42");
        st.tx_inhibited = false;
        cs_rig &rig = *cs->rig;
        rig.received = true;
        text_copy(rig.key_tier, sizeof rig.key_tier, "cat-validated");
        rig.ptt_read = true;
        cs_levels &lv = *cs->levels;
        lv.known = true;
        lv.audio_open = true;
        text_copy(lv.level_backend, sizeof lv.level_backend, "alsa");
        text_copy(lv.rx_device, sizeof lv.rx_device, "USB Audio");
        // The key test and the tune leave separate marks; KeyTestRefusalDroppedByATune clears only
        // the first and keeps the tune's.
        lv.key_test_went_on_air = true;
        lv.key_test_keyed_reported = true;
        lv.tune_went_on_air = true;
        cs->release->health_known = true;
        cs->release->telemetry_known = true;
        text_copy(cs->release->telemetry_state, sizeof cs->release->telemetry_state, "on");
        cs->release->notice_acknowledged = true;
        // The self-test result goes in through its answer handler, so the verdict is stored the
        // way a station's reply would store it.
        answer("cs_selftest_parse", "{\"state\":\"done\",\"result\":{\"verdict\":\"supported\",\"text\":\"Fine.\"}}");
    }
    // Appends to the notices without looking for the same code, so the order of calls is the order
    // in the list.
    void blocking(const char *code, const char *message) {
        cs_blocking_notice &b = cs->notices->blocking[cs->notices->blocking_count++];
        text_copy(b.code, sizeof b.code, code);
        text_copy(b.message, sizeof b.message, message);
    }
    void build() { fr_rows(cs, rows); }
};

TEST_F(FirstRun, EveryStepDoneThenOneLeft) {
    all_done();
    build();
    for (const fr_row &r : rows) EXPECT_EQ(r.state, FR_DONE) << r.index << ": " << r.detail;
    EXPECT_STREQ(fr_close_label(rows), "Done");
    EXPECT_STREQ(rows[0].detail, "K1ABC, grid FN42.");
    // No transmit device was filled in, and the row shows that as the system default instead of
    // leaving a gap.
    EXPECT_STREQ(rows[4].detail, "Receive: USB Audio. Transmit: (system default).");
    EXPECT_EQ(rows[3].action, FR_ACT_KEY_TEST);  // nothing stops a key test
    // One fact removed costs exactly one row: 7 of the 8 stay done, and the close button changes
    // from "Done" to "Later".
    cs->release->notice_acknowledged = false;
    build();
    EXPECT_EQ(fr_done_count(rows), 7);
    EXPECT_STREQ(fr_close_label(rows), "Later");
    EXPECT_EQ(rows[7].state, FR_TODO);
    // The models keep their facts when the link goes, yet no row may go on showing them.
    cs->link_state = 0;
    build();
    for (const fr_row &r : rows) EXPECT_STREQ(r.detail, "Not connected to a station.");
}

TEST_F(FirstRun, IdentityStep) {
    all_done();
    struct Case {
        const char *call, *grid;
        int state;
        const char *detail;
    } cases[] = {
        {"", "FN42", FR_TODO, "No callsign yet: the station cannot transmit without one."},
        {"n0call", "FN42", FR_TODO, "No callsign yet: the station cannot transmit without one."},
        {"K1ABC", "aa00AA", FR_TODO, nullptr},
        {"K1ABC", "", FR_DONE, "K1ABC. No grid square yet: other stations cannot put you on their maps."},
    };
    // The placeholder callsign and grid are recognised in any mix of case. A missing grid still
    // leaves the step done, while the placeholder grid does not, since it would give a wrong
    // place.
    for (const Case &c : cases) {
        text_copy(cs->station->callsign, sizeof cs->station->callsign, c.call);
        text_copy(cs->station->grid, sizeof cs->station->grid, c.grid);
        build();
        EXPECT_EQ(rows[0].state, c.state) << c.call << " " << c.grid;
        if (c.detail) {
            EXPECT_STREQ(rows[0].detail, c.detail);
        } else {
            // Only the start is compared here, so the advice that follows may change freely.
            EXPECT_EQ(std::string(rows[0].detail).rfind("K1ABC. The grid square is still the placeholder AA00aa", 0), 0u);
        }
    }
    text_copy(cs->station->grid, sizeof cs->station->grid, "FN42");
    // Two notices at once: the invalid callsign decides the row although the missing one was added
    // first. Its message is empty, so the code is shown in its place.
    blocking("callsign_missing", "No callsign set.");
    blocking("callsign_invalid", "");
    build();
    EXPECT_EQ(rows[0].state, FR_PROBLEM);
    EXPECT_STREQ(rows[0].detail, "callsign_invalid");
}

TEST_F(FirstRun, KeyTestRefusalDroppedByATune) {
    all_done();
    cs_levels &lv = *cs->levels;
    lv.key_test_went_on_air = false;
    // The key test and the tune share these fields, and tune_kind says whose result they hold. The
    // row may quote tune_end only while the kind is "key_test".
    text_copy(lv.tune_kind, sizeof lv.tune_kind, "key_test");
    text_copy(lv.tune_end_why, sizeof lv.tune_end_why, "refused");
    text_copy(lv.tune_end, sizeof lv.tune_end, "the channel is busy");
    build();
    EXPECT_EQ(rows[3].state, FR_PROBLEM);
    EXPECT_STREQ(rows[3].detail, "The last key test was refused: the channel is busy.");
    // The tune takes over the shared fields, but tune_end still reads "the channel is busy". The
    // row must go back to not tried and not blame the key test for it.
    text_copy(lv.tune_kind, sizeof lv.tune_kind, "tune");
    text_copy(lv.tune_end_why, sizeof lv.tune_end_why, "finished");
    build();
    EXPECT_EQ(rows[3].state, FR_TODO);
    EXPECT_EQ(std::string(rows[3].detail).rfind("Not tried yet", 0), 0u) << rows[3].detail;
    // An empty keying tier needs step 2; an inhibited station needs step 3.
    cs->rig->key_tier[0] = '\0';
    build();
    EXPECT_EQ(rows[3].state, FR_NEEDS_EARLIER);
    EXPECT_EQ(rows[1].state, FR_TODO);
    // With keying back, the inhibit is the next obstacle, so the same row now points to step 3
    // instead of step 2.
    text_copy(cs->rig->key_tier, sizeof cs->rig->key_tier, "line");
    cs->station->tx_inhibited = true;
    build();
    EXPECT_STREQ(rows[3].detail, "Needs step 3 first: an inhibited station refuses the key test.");
    EXPECT_STREQ(rows[2].label, "Let the station transmit");
    EXPECT_STREQ(rows[1].detail, "Keyed by the keying line.");
    // Starts as null so that the check below proves the call itself set the tag.
    const char *tag = nullptr;
    EXPECT_STREQ(fr_test_needs(cs, false, &tag), "Let the station transmit first: it is inhibited (the taskbar's switch).");
    EXPECT_STREQ(tag, "first_run");
}

TEST_F(FirstRun, DetailCutOnACharacterBoundary) {
    all_done();
    // A blocking message of 300 two-byte characters is cut to whole characters within 639 bytes.
    std::string msg;
    // 600 bytes in all, so a cut at an arbitrary byte could fall inside a character.
    for (int i = 0; i < 300; i++) msg += "\xc3\xa9";
    cs_blocking_notice &b = cs->notices->blocking[cs->notices->blocking_count++];
    text_copy(b.code, sizeof b.code, "callsign_invalid");
    std::memcpy(b.message, msg.c_str(), sizeof b.message - 2);
    b.message[sizeof b.message - 1] = '\0';
    build();
    const size_t n = std::strlen(rows[0].detail);
    EXPECT_LE(n, 639u);
    // Each character takes two bytes, so an odd length would mean that half of one was left at the
    // end.
    EXPECT_EQ(n % 2, 0u);
}

TEST(FirstRunWords, IdentityChecks) {
    struct Case {
        const char *call, *grid, *want;
    } cases[] = {
        {"", "FN42", "Type your callsign."},
        {"N0call", "", "N0CALL is the placeholder: type your own callsign."},
        {"K1ABCDEFGHIJK", "", "That callsign is too long."},
        {"K1ABC", "FN42", nullptr},
        {"K1ABC", "", nullptr},
        {"K1ABC", "aa00AA", "AA00aa is the placeholder"},
        {"K1ABC", "FN4", "The grid square looks like DM12 or DM12ab"},
    };
    for (const Case &c : cases) {
        // Null means the identity can be used; otherwise the result is the sentence to show. An
        // empty grid is accepted, but one that is typed must be well formed and not the
        // placeholder.
        const char *got = fr_identity_check(c.call, c.grid);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.call << " " << c.grid;
        } else {
            ASSERT_NE(got, nullptr) << c.call << " " << c.grid;
            EXPECT_EQ(std::string(got).rfind(c.want, 0), 0u) << got;
        }
    }
    EXPECT_FALSE(fr_sound_changed("alsa", "a", "b", "", "x", "y"));
    // A different sound system counts as a change even when both devices are the same. For the
    // null system the device names make no difference.
    EXPECT_TRUE(fr_sound_changed("alsa", "a", "b", "pulse", "a", "b"));
    EXPECT_FALSE(fr_sound_changed("null", "", "", "null", "x", "y"));
    // A null device name compares like an empty one: it differs from "b" but not from "".
    EXPECT_TRUE(fr_sound_changed("alsa", "a", nullptr, "alsa", "a", "b"));
    EXPECT_FALSE(fr_sound_changed("alsa", "a", nullptr, "alsa", "a", ""));
    EXPECT_TRUE(fr_defaults_due(true, true, false, true, false));
    EXPECT_FALSE(fr_defaults_due(true, false, true, true, false));
    EXPECT_TRUE(fr_defaults_due(true, false, true, false, false));
    // Not every step has a window to go to, so callers must expect null here.
    EXPECT_EQ(fr_nav_tag(2), nullptr);
    EXPECT_STREQ(fr_nav_tag(7), "notice");
    // The wanted width of 900 does not fit, so it becomes 500 less a margin of 16 on each side,
    // 468. The height of 200 fits and is centred: (300 - 200) / 2 = 50.
    const fr_rect r = fr_place(fr_rect{.x = 0, .y = 0, .w = 500, .h = 300}, 900, 200, 300, 100, 16);
    EXPECT_EQ(r.w, 468);
    EXPECT_EQ(r.x, 16);
    EXPECT_EQ(r.y, 50);
}

TEST(FirstRunWords, LayoutFreshness) {
    const std::string text = "{\"v\":1,\"windows\":[]}";
    char buf[64];
    std::strcpy(buf, text.c_str());
    EXPECT_FALSE(fr_layout_is_fresh(buf));
    // The mark "fresh":true, adds 13 characters and the terminator needs one more byte. A capacity
    // of size + 13 is therefore refused, with the text unchanged, and size + 14 is just enough.
    EXPECT_FALSE(fr_layout_mark_fresh(buf, text.size() + 13));
    EXPECT_EQ(std::string(buf), text);
    ASSERT_TRUE(fr_layout_mark_fresh(buf, text.size() + 14));
    EXPECT_STREQ(buf, "{\"v\":1,\"fresh\":true,\"windows\":[]}");
    EXPECT_TRUE(fr_layout_is_fresh(buf));
    std::strcpy(buf, "{\"v\":2,\"windows\":[]}");
    // A layout of another version is not marked, even though there is plenty of room.
    EXPECT_FALSE(fr_layout_mark_fresh(buf, sizeof buf));
}

TEST(FirstRunWords, WelcomeMarker) {
    TestTempDir dir{"zevra-welcome"};
    char path[512];
    EXPECT_STREQ(wl_seen_path(path, sizeof path, ""), "./android_welcome_seen");
    wl_seen_path(path, sizeof path, dir.path.c_str());
    // A file that does not exist reads as not seen, so this check has to come before the save.
    EXPECT_FALSE(wl_seen_load(path));
    EXPECT_TRUE(wl_should_raise(true, false));
    ASSERT_TRUE(wl_seen_save(path));
    EXPECT_TRUE(wl_seen_load(path));
    // Binary mode compares the bytes as stored, with no translation of line ends.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "seen\n");
    EXPECT_FALSE(wl_should_raise(false, false));
    // Missing folders are not created; the save reports failure instead.
    EXPECT_FALSE(wl_seen_save((dir.path + "/no/such/folder/x").c_str()));
    // The paragraphs are numbered 0 to 4, and null marks the end.
    EXPECT_EQ(wl_paragraph(5), nullptr);
    EXPECT_STREQ(wl_paragraph(4), "You can open this page again from Help.");
}

TEST_F(FirstRun, AgainstARealStationOnItsDefaults) {
    TestTempDir dir{"zevra-first-run"};
    ZevradChild daemon;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw-station"}));
    // A separate control connection waits until the daemon answers, so the client's own connect
    // does not run into a station that is still starting.
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    client_clock_install();
    // The clock and the wake callback are in place before connecting, because the link starts its
    // work at that call.
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = port;
    text_copy(cs->password, sizeof cs->password, "pw-station");
    zevra_client_connect(cs->link, cs->host, cs->port, cs->password, cs->client_name);
    // Nothing reaches the models on its own: each wait below calls this to move the answers from
    // the link into them.
    auto tick = [&] { client_state_tick(cs); };
    ASSERT_TRUE(client_tick_until(tick, [&] { return cs->link_state == ZC_CONNECTED; }, test_wait_ms(30000)))
        << cs->auth_message;
    // Subscribing before the refresh means a change made between the two still arrives as an
    // event.
    act_install_event_subs(cs);
    act_refresh_all(cs);
    ASSERT_TRUE(client_tick_until(tick, [&] { return cs->station->config_known; }, test_wait_ms(30000)))
        << daemon.output();
    build();
    EXPECT_STREQ(rows[0].detail, "No callsign yet: the station cannot transmit without one.");
    EXPECT_EQ(std::string(rows[2].detail).rfind("Until then the station only listens.", 0), 0u) << rows[2].detail;
    // The raise waits for the layout's answer too, then answers once for the connection.
    EXPECT_FALSE(fr_take_raise(cs));
    // The configuration is already known, so the layout's arrival is the last thing the raise
    // waits for. Taking it uses it up, and the second call gives false.
    fr_layout_arrived(cs);
    EXPECT_TRUE(fr_take_raise(cs));
    EXPECT_FALSE(fr_take_raise(cs));

    // Once the rig and sound answers are in.
    act_call_model(cs, "get_audio_levels", nullptr, "cs_audio_levels_on_resp");
    act_call_model(cs, "get_audio_health", nullptr, "cs_release_on_health");
    // Three answers feed the rows checked next, and they may come in any order. Waiting also for
    // the link to have no work pending keeps a late one from changing the models afterwards.
    ASSERT_TRUE(client_tick_until(tick, [&] {
        return cs->rig->received && cs->levels->known && cs->release->health_known && !zevra_client_work_pending(cs->link);
    }, test_wait_ms(30000))) << daemon.output();
    build();
    // Row 3 names step 2 although the station is inhibited as well: the earliest obstacle is told
    // first.
    EXPECT_STREQ(rows[3].detail, "Needs step 2 first: nothing keys the radio yet.");
    EXPECT_STREQ(rows[4].detail,
                 "No sound hardware (the null sound system, for testing): the station cannot hear or key the radio.")
        << "backend " << cs->levels->level_backend;

    // A callsign and a grid: step 1 is done at the next configuration event.
    act_set_callsign(cs, "N0AAA");
    act_set_grid(cs, "FN42");
    // The rows are rebuilt on every pass, as they do not follow the models. The grid is waited for
    // separately because a callsign alone already makes step 1 done, and the detail checked below
    // would then lack the grid.
    ASSERT_TRUE(client_tick_until(tick, [&] {
        build();
        return rows[0].state == FR_DONE && std::strcmp(cs->station->grid, "FN42") == 0;
    }, test_wait_ms(30000))) << rows[0].detail;
    EXPECT_STREQ(rows[0].detail, "N0AAA, grid FN42.");
}

}  // namespace
}  // namespace first_run_test
