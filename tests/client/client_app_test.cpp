// The frame loop's model step against a scripted daemon on the replaced clock: what the first
// signed-in frame of a session sends, and the one lost-connection notice after the link gave up
// resuming; the pacing rules and the layout question's places as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/actions/act_chat.h"
#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_prefs.h"
#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/frame_pace.h"
#include "client/models/audio_notice.h"
#include "client/models/compose_model.h"
#include "client/models/logbook_model.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/notices_model.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/models/outbox_model.h"
#include "client/models/release_model.h"
#include "client/nav.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "common/base64.h"
#include "common/text.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

struct Toast {
    std::string kind, tag, text;
    int level;
};
std::vector<Toast> g_toasts;

void on_notify(client_state *, const char *kind, int level, const char *tag, const char *text) {
    g_toasts.push_back({kind ? kind : "", tag ? tag : "", text ? text : "", level});
}
void on_toast(client_state *cs, int level, const char *tag, const char *text) { on_notify(cs, "", level, tag, text); }

class ModelStep : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-app"};
    FakeDaemon fake;
    client_app *app = nullptr;
    std::vector<std::string> sent;  // command names in order
    std::vector<std::string> layouts;  // the decoded texts set_ui_layout carried

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        client_clock_install();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        g_toasts.clear();
        zevra_client_set_wake_cb(app->cs->link, client_wake_cb);
        app->cs->port = fake.port;
    }
    void TearDown() override {
        client_app_destroy(app);
        client_seams_install(nullptr);
    }
    // Frames, answering every command the fake receives, until it stays silent for quiet_ms.
    void pump(int quiet_ms = 100) {
        for (int quiet = 0; quiet < 4;) {
            update_model(app);
            std::string cmd;
            if (!fake.next_command(&cmd, quiet_ms)) {
                quiet++;
                continue;
            }
            quiet = 0;
            const std::string name = fake_command_name(cmd);
            sent.push_back(name);
            if (name == "set_ui_layout") layouts.push_back(layout_of(cmd));
            fake.answer(cmd, name == "auth" ? "{\"type\":\"auth\",\"client_id\":9}" : "{\"type\":\"ok\"}");
        }
    }
    static std::string layout_of(const std::string &cmd) {
        const std::string key = "\"layout\":\"";
        const size_t at = cmd.find(key);
        if (at == std::string::npos) return "?";
        const size_t from = at + key.size(), to = cmd.find('"', from);
        std::string out(to - from, '\0');
        const int64_t n = base64_decode(cmd.data() + from, to - from, out.data(), out.size());
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    int count(const std::string &name) const {
        int n = 0;
        for (const std::string &s : sent) n += s == name;
        return n;
    }
    void sign_in() {
        act_connect(app->cs);
        pump();
        ASSERT_EQ(app->cs->link_state, ZC_CONNECTED);
    }
};

TEST_F(ModelStep, TheFirstSignedInFrameAsksForEverythingOnce) {
    // The scripted daemon says nothing of a radio; the station is taken as one without a radio.
    np_standin_set_radio_state(1);
    sign_in();
    EXPECT_EQ(count("subscribe"), 27);
    const char *const refresh[] = {"get_status", "get_audio_backends", "get_outbox", "get_recent_stations", "get_links",
                                   "get_net", "get_messages", "list_mail", "get_pois", "get_config",
                                   "get_fzevra_config", "get_keying_config", "get_crypto_status", "get_mailserver_status",
                                   "get_emergency_codes", "list_overlay", "get_compose_claims", "cluster_status",
                                   "get_rig_settings", "get_rig"};
    int refreshes = 0;
    for (const char *r : refresh) refreshes += count(r);
    EXPECT_EQ(refreshes, 23);  // get_outbox, get_messages and list_mail twice each
    for (const char *doc : {"get_ui_layout", "get_map_objects", "list_qsos", "list_beacons", "list_friends"})
        EXPECT_EQ(count(doc), 1) << doc;
    // Later frames of the same session ask for none of it again.
    const size_t before = sent.size();
    for (int i = 0; i < 5; i++) pump(50);
    EXPECT_EQ(sent.size(), before);
    EXPECT_TRUE(app->subs_installed);
    // No complaint on the first frames; the one greeting of a station that has no radio set up yet
    // comes once.
    ASSERT_EQ(g_toasts.size(), 1u) << (g_toasts.empty() ? "" : g_toasts[0].text);
    EXPECT_EQ(g_toasts[0].tag, "first_run");
    EXPECT_EQ(g_toasts[0].text, "Zevra running, connect and set up a radio when ready.");
    np_standin_set_radio_state(-1);
}

// Between frames of a paced window the link does its own work: a queued command goes out and an
// answer equal to the last to the same reading is taken, neither asking for a frame; the first
// answer, news, asks for one.
TEST_F(ModelStep, BetweenPacedFramesTheLinkSendsAndTakesUnchangedAnswers) {
    sign_in();
    zevra_client *link = app->cs->link;
    zevra_client_set_pace(link, 30);
    static int answered = 0;
    answered = 0;
    auto counted = [](const char *, const char *, void *) { answered++; };
    const std::string levels = "{\"type\":\"audio_levels\",\"rx_rms_dbfs\":-40.0,\"tx_rms_dbfs\":-120.0}";
    auto answer_and_wait = [&](const std::string &cmd) {
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, levels);
        return client_tick_until([] {}, [&] { return client_wake_count() > wakes; }, test_wait_ms(10000));
    };
    struct Round {
        const char *name;
        bool frame;
    };
    const Round rounds[] = {{"the first levels are news", true}, {"the same levels again", false},
                            {"and again", false}};
    for (const Round &r : rounds) {
        const int before = answered;
        ASSERT_EQ(zevra_client_call(link, "get_audio_levels", nullptr, counted, nullptr), 0);
        EXPECT_FALSE(client_app_link_step(app)) << r.name << ": a queued command needs no frame to go out";
        std::string cmd;
        ASSERT_TRUE(fake.next_command(&cmd, test_wait_ms(5000))) << r.name;
        ASSERT_EQ(fake_command_name(cmd), "get_audio_levels");
        ASSERT_TRUE(answer_and_wait(cmd)) << r.name;
        EXPECT_EQ(client_app_link_step(app), r.frame) << r.name;
        if (r.frame) update_model(app);
        EXPECT_EQ(answered, before + 1) << r.name;
    }
    // Two queued: the unchanged answer to the first lets the second go between frames.
    ASSERT_EQ(zevra_client_call(link, "get_audio_levels", nullptr, counted, nullptr), 0);
    ASSERT_EQ(zevra_client_call(link, "get_audio_hw_levels", nullptr, counted, nullptr), 0);
    EXPECT_FALSE(client_app_link_step(app));
    std::string cmd;
    ASSERT_TRUE(fake.next_command(&cmd, test_wait_ms(5000)));
    ASSERT_TRUE(answer_and_wait(cmd));
    EXPECT_FALSE(client_app_link_step(app));
    ASSERT_TRUE(fake.next_command(&cmd, test_wait_ms(5000)));
    EXPECT_EQ(fake_command_name(cmd), "get_audio_hw_levels");
    ASSERT_TRUE(answer_and_wait(cmd));
    update_model(app);
    // Unpaced, even the same levels ask for their frame.
    zevra_client_set_pace(link, 0);
    ASSERT_EQ(zevra_client_call(link, "get_audio_levels", nullptr, counted, nullptr), 0);
    EXPECT_FALSE(client_app_link_step(app));
    ASSERT_TRUE(fake.next_command(&cmd, test_wait_ms(5000)));
    ASSERT_TRUE(answer_and_wait(cmd));
    EXPECT_TRUE(client_app_link_step(app));
}

// A stale outbox is asked for at most once a second; the mail lists are never polled (the mail
// model asks for them on its events).
TEST_F(ModelStep, StaleListsAreAskedForAtMostOnceASecond) {
    sign_in();
    sent.clear();
    app->cs->outbox->stale = true;
    client_app_timers(app, 100.0);
    app->cs->outbox->stale = true;  // stale again at once: waits for the second to pass
    client_app_timers(app, 100.5);
    pump();
    EXPECT_EQ(count("get_outbox"), 1);
    client_app_timers(app, 101.0);
    pump();
    EXPECT_EQ(count("get_outbox"), 2);
    EXPECT_EQ(count("list_mail"), 0);
}

TEST_F(ModelStep, AChangedLogbookIsSavedOnceItSettlesAndAtClose) {
    sign_in();
    client_state *cs = app->cs;
    cs_qso q;
    text_copy(q.callsign, sizeof q.callsign, "N0QSO");
    cs->logbook->qsos.push_back(q);
    cs->logbook->unsaved = true;
    cs->logbook->changed_ms = zevra_link_now_ms();
    EXPECT_TRUE(client_app_save_pending(app));
    sent.clear();
    // Before the station's log was first read no save replaces it, in time or at close.
    cs->logbook->loaded = false;
    client_clock_step(2000);
    client_app_timers(app, 190.0);
    EXPECT_FALSE(client_app_shutdown_saves(app));
    pump();
    EXPECT_EQ(count("set_qso_log"), 0);
    cs->logbook->loaded = true;
    cs->logbook->changed_ms = zevra_link_now_ms();
    // Within 2 s of the change nothing goes; then one save, and at most one a second.
    client_app_timers(app, 200.0);
    pump();
    EXPECT_EQ(count("set_qso_log"), 0);
    client_clock_step(2000);
    client_app_timers(app, 202.0);
    pump();
    EXPECT_EQ(count("set_qso_log"), 1);
    EXPECT_FALSE(cs->logbook->unsaved);
    cs->logbook->unsaved = true;
    client_app_timers(app, 202.5);
    pump();
    EXPECT_EQ(count("set_qso_log"), 1);
    // An ADIF import holds the flag while its contacts go one by one: the whole log is not sent.
    cs->logbook->importing = true;
    client_app_timers(app, 210.0);
    EXPECT_FALSE(client_app_shutdown_saves(app));
    pump();
    EXPECT_EQ(count("set_qso_log"), 1);
    // At close a changed logbook leaves before the link signs out.
    cs->logbook->importing = false;
    EXPECT_TRUE(client_app_shutdown_saves(app));
    pump();
    EXPECT_EQ(count("set_qso_log"), 2);
    EXPECT_FALSE(client_app_shutdown_saves(app));
}

namespace {
void draw_none(vd_window *, client_state *, Rectangle) {}
}  // namespace

// The desktop's layout goes 2 s after its last change, at most once a second, marked fresh until
// a text with a window was saved; kinds that are not saved never appear; the phone layout saves
// nothing; at close a changed desktop goes once more.
TEST_F(ModelStep, TheLayoutIsSavedOnceItSettlesAndMarkedFreshUntilAWindowWent) {
    static vcomponent plain{}, quiet{};
    plain.id = "plain";
    plain.draw = draw_none;
    quiet.id = "quiet";
    quiet.draw = draw_none;
    quiet.not_saved = true;
    vdesktop *d = client_desktop();
    vdesktop_register_component(d, &plain);
    vdesktop_register_component(d, &quiet);
    sign_in();
    ASSERT_TRUE(app->layout_loaded);
    EXPECT_TRUE(app->no_saved_desktop) << "the fake station holds no layout";
    EXPECT_TRUE(app->defaults_pending);
    EXPECT_FALSE(d->dirty);
    sent.clear();

    vdesktop_open(d, &quiet);
    EXPECT_TRUE(d->dirty);
    EXPECT_TRUE(client_app_save_pending(app));
    client_app_timers(app, 300.0);
    pump();
    EXPECT_EQ(count("set_ui_layout"), 0) << "not within 2 s of the change";
    client_clock_step(2000);
    client_app_timers(app, 302.0);
    pump();
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].rfind("{\"v\":1,\"fresh\":true,\"windows\":[],\"icons\":[", 0), 0u) << layouts[0];
    EXPECT_EQ(layouts[0].find("quiet"), std::string::npos);
    EXPECT_FALSE(d->dirty);

    // Changed again at once: the next save waits out its second as well as the 2 s.
    vdesktop_open(d, &plain);
    client_clock_step(2000);
    client_app_timers(app, 302.5);
    pump();
    EXPECT_EQ(layouts.size(), 1u);
    client_app_timers(app, 303.0);
    pump();
    ASSERT_EQ(layouts.size(), 2u);
    EXPECT_EQ(layouts[1].rfind("{\"v\":1,\"windows\":[{\"id\":\"plain\",", 0), 0u) << layouts[1];
    EXPECT_FALSE(app->no_saved_desktop);

    // With the window closed the mark stays gone.
    vdesktop_close(d, vdesktop_find(d, "plain"));
    vdesktop_mark_dirty(d);
    client_clock_step(2000);
    client_app_timers(app, 310.0);
    pump();
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_EQ(layouts[2].rfind("{\"v\":1,\"windows\":[],", 0), 0u) << layouts[2];

    // The phone layout neither saves nor keeps the desktop waiting.
    app->phone = true;
    vdesktop_mark_dirty(d);
    client_clock_step(2000);
    client_app_timers(app, 320.0);
    pump();
    EXPECT_EQ(layouts.size(), 3u);
    EXPECT_FALSE(d->dirty);
    EXPECT_FALSE(client_app_shutdown_saves(app));
    app->phone = false;

    // At close a changed desktop goes once more; an unchanged one does not.
    vdesktop_open(d, &plain);
    EXPECT_TRUE(client_app_shutdown_saves(app));
    pump();
    ASSERT_EQ(layouts.size(), 4u);
    EXPECT_NE(layouts[3].find("\"id\":\"plain\""), std::string::npos);
    EXPECT_FALSE(client_app_shutdown_saves(app));
}

// A loaded text is applied (not with --solo, not in the phone layout); a fresh one makes the
// default windows due instead.
TEST_F(ModelStep, ALoadedLayoutIsAppliedUnlessFreshSoloOrPhone) {
    static vcomponent plain{};
    plain.id = "plain";
    plain.draw = draw_none;
    vdesktop *d = client_desktop();
    vdesktop_register_component(d, &plain);
    const std::string text =
        "{\"v\":1,\"windows\":[{\"id\":\"plain\",\"x\":11,\"y\":12,\"w\":300,\"h\":200,\"min\":false,"
        "\"max\":false,\"snap\":2,\"z\":4,\"rx\":1,\"ry\":2,\"rw\":310,\"rh\":210}],\"icons\":[],\"ui_scale\":1.000}";
    const struct {
        bool solo, phone, fresh;
        int windows;
        bool defaults;
    } rows[] = {{false, false, false, 1, false}, {true, false, false, 0, false}, {false, true, false, 0, false},
                {false, false, true, 0, true}};
    for (const auto &r : rows) {
        vdesktop_close_component(d, "plain");
        app->opt.solo = r.solo;
        app->phone = r.phone;
        app->defaults_pending = app->no_saved_desktop = false;
        std::string t = text;
        if (r.fresh) t.insert(7, "\"fresh\":true,");
        vdesktop_mark_dirty(d);
        on_layout_loaded(app, t);
        EXPECT_EQ(d->count, r.windows) << r.solo << r.phone << r.fresh;
        EXPECT_EQ(app->defaults_pending, r.defaults);
        EXPECT_EQ(app->no_saved_desktop, r.defaults);
        EXPECT_FALSE(d->dirty);
        if (r.windows) {
            const vd_window &w = d->windows[0];
            EXPECT_TRUE(w.snapped);
            EXPECT_EQ(w.snap_kind, 2);
            EXPECT_EQ(w.rect.x, 11);
            EXPECT_EQ(w.restore.width, 310);
            EXPECT_EQ(w.z, 4);
        }
    }
}

TEST_F(ModelStep, ALostStationIsReportedOnceAfterTheLinkGaveUpResuming) {
    sign_in();
    fake.close_port();
    const std::string lost = "Lost the connection to the station. The client keeps trying to sign in again.";
    auto lost_count = [&] {
        int n = 0;
        for (const Toast &t : g_toasts) n += t.kind == "connection_lost";
        return n;
    };
    // While the link resumes (up to 60 s) nothing is said.
    bool left = false;
    for (int step = 0; step < 200 && !left; step++) {
        client_clock_step(500);
        update_model(app);
        left = app->cs->link_state != ZC_CONNECTED;
        if (!left) {
            EXPECT_EQ(lost_count(), 0) << "at " << step * 500 << " ms";
        }
    }
    ASSERT_TRUE(left);
    ASSERT_EQ(lost_count(), 1);
    for (const Toast &t : g_toasts)
        if (t.kind == "connection_lost") {
            EXPECT_EQ(t.text, lost);
            EXPECT_EQ(t.tag, "connect");
            EXPECT_EQ(t.level, TOAST_ERROR);
        }
    // The reconnect controller keeps trying; the notice is not repeated.
    int connects = 0;
    for (int step = 0; step < 120; step++) {
        client_clock_step(500);
        const int before = app->cs->reconnect.attempts;
        update_model(app);
        connects += app->cs->reconnect.attempts > before;
    }
    EXPECT_GE(connects, 3);
    EXPECT_TRUE(app->cs->reconnect.reconnecting);
    EXPECT_EQ(lost_count(), 1);
}

// The program's audio set-up notice, by what is known of the radio: kept pending while that is not
// known, dropped while the station has no radio, shown once one is set up; a repeat updates the
// toast still shown in place and raises none anew.
TEST_F(ModelStep, TheAudioNoticeWaitsForTheRadioAndARepeatOnlyUpdates) {
    client_state *cs = app->cs;
    vui_toast_reset();
    auto shown = [] {
        std::vector<std::string> texts;
        for (int i = 0; i < VUI_TOASTS; i++)
            if (const vui_toast *t = vui_toast_slot(i); t && t->active && std::string(t->nav) == "diagnostics:health")
                texts.emplace_back(t->text);
        return texts;
    };
    auto text_of = [](int count) {
        char t[192];
        an_text(count, t, sizeof t);
        return std::string(t);
    };
    struct Case {
        const char *name;
        int radio_state, due, count;
        int due_after;
        std::vector<std::string> toasts;
    };
    const Case cases[] = {
        {"readiness not known: kept", 0, AN_RAISE, 2, AN_RAISE, {}},
        {"no radio yet: dropped", 1, AN_RAISE, 2, AN_NOTHING, {}},
        {"no radio, a repeat: dropped", 1, AN_UPDATE, 2, AN_NOTHING, {}},
        {"a radio: shown", 2, AN_RAISE, 2, AN_NOTHING, {text_of(2)}},
        {"a repeat: the same toast updated", 2, AN_UPDATE, 3, AN_NOTHING, {text_of(3)}},
    };
    for (const Case &c : cases) {
        cs->notices->radio_state = c.radio_state;
        cs->release->notice_due = c.due;
        cs->release->notice_due_count = c.count;
        client_app_audio_notice(cs);
        EXPECT_EQ(cs->release->notice_due, c.due_after) << c.name;
        EXPECT_EQ(shown(), c.toasts) << c.name;
    }
    // Once the toast has gone, a repeat raises none.
    vui_toast_dismiss_all();
    cs->release->notice_due = AN_UPDATE;
    client_app_audio_notice(cs);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(cs->release->notice_due, AN_NOTHING);
}

// The program's navigation carries out the chat action: a chat with a callsign opens the chat window.
TEST(ModelStepNavigate, AChatToACallsignAsksForTheChatWindow) {
    TestTempDir dir("zevra-app-nav");
    setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    act_chat_to(app->cs, "");
    client_navigate_asked(app->cs);  // the frame's serve carries out what was asked
    EXPECT_STREQ(app->cs->nav->open_request, "") << "no callsign, nothing asked";
    act_chat_to(app->cs, "K1ABC");
    client_navigate_asked(app->cs);
    EXPECT_STREQ(app->cs->nav->open_request, "lua-chat");
    client_app_destroy(app);
    client_seams_install(nullptr);
}

// The program hands its share hook to the toolkit: the selection menu's sharing writes a mail.
TEST(ModelStepShare, TheToolkitsSharingPutsTheTextInAMail) {
    TestTempDir dir("zevra-app-share");
    setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
    vui_share_hook_set(nullptr);
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(vui_share_available());
    vui_share_text("meet at the shelter");
    EXPECT_EQ(app->cs->compose->body, "meet at the shelter");
    client_navigate_asked(app->cs);  // the frame's serve carries out what was asked
    EXPECT_STREQ(app->cs->nav->open_request, "messages");
    client_app_destroy(app);
    client_seams_install(nullptr);
    vui_share_hook_set(nullptr);
}

TEST(FramePace, TheClientsNeedsRaiseTheWaitRate) {
    struct Case {
        const char *name;
        frame_pace_needs needs;
        double wait_in, cap_in;
        double wait, cap;
    };
    auto needs = [](auto set) {
        frame_pace_needs n;
        set(n);
        return n;
    };
    const Case cases[] = {
        {"idle", needs([](frame_pace_needs &) {}), 0, 30, 0, 30},
        {"text focus", needs([](frame_pace_needs &n) { n.text_focus = true; }), 0, 30, 6, 30},
        {"banner changes in 0.5 s", needs([](frame_pace_needs &n) { n.banner_next_s = 0.5; }), 0, 30, 2, 30},
        {"banner changes now", needs([](frame_pace_needs &n) { n.banner_next_s = 0; }), 0, 30, 100, 30},
        {"banner, faster need", needs([](frame_pace_needs &n) { n.banner_next_s = 0.5, n.text_focus = true; }), 0, 30, 6,
         30},
        {"banner, unfocused", needs([](frame_pace_needs &n) { n.banner_next_s = 0.25, n.focused = false; }), 0, 30, 2,
         2},
        {"a still toast fades in 2.5 s", needs([](frame_pace_needs &n) { n.toast_next_s = 2.5; }), 0, 30, 0.4, 30},
        {"a toast fades now", needs([](frame_pace_needs &n) { n.toast_next_s = 0; }), 0, 30, 100, 30},
        {"save pending", needs([](frame_pace_needs &n) { n.save_pending = true; }), 0, 30, 5, 30},
        {"alarm", needs([](frame_pace_needs &n) { n.alarm = true; }), 0, 30, 2, 30},
        {"applets reloaded", needs([](frame_pace_needs &n) { n.applets_reloaded = true; }), 0, 30, 30, 30},
        {"a window's idle rate", needs([](frame_pace_needs &n) { n.windows_idle_hz = 12; }), 0, 30, 12, 30},
        {"the clock's next second in 0.25 s", needs([](frame_pace_needs &n) { n.clock_next_s = 0.25; }), 0, 30, 4, 30},
        // A window or an applet asking a frame a second has it from the clock's tick.
        {"the clock ticks for a 1 Hz window",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.5, n.windows_idle_hz = 1, n.applets_hz = 1; }), 0, 30, 2, 30},
        {"a 1 Hz window without a clock", needs([](frame_pace_needs &n) { n.windows_idle_hz = 1; }), 0, 30, 1, 30},
        // Frames of a faster window fall on the clock's second split evenly (0.1, 0.3, 0.5 s from
        // now), the first at least three quarters of its period away.
        {"a faster window beside the clock",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.5, n.windows_idle_hz = 5; }), 0, 30, 1 / 0.3, 30},
        {"3 a second, the tick just drawn: the next third",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.75, n.windows_idle_hz = 3, n.read_after_s = 0.25; }), 0,
         30, 3, 30},
        {"3 a second, a third too near: the one after",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.5, n.windows_idle_hz = 3, n.read_after_s = 0.25; }), 0,
         30, 1 / (0.75 - 1.0 / 3), 30},
        {"an applet's 4 a second on the tick",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.625, n.applets_hz = 4; }), 0, 30, 1 / 0.375, 30},
        {"an uneven rate beside the clock stands",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.5, n.windows_idle_hz = 3.33; }), 0, 30, 3.33, 30},
        {"a 3 Hz window without a clock", needs([](frame_pace_needs &n) { n.windows_idle_hz = 3; }), 0, 30, 3, 30},
        // The tick and the toast count from the frame's start, as the wait does.
        {"the clock's next second, read late in the frame",
         needs([](frame_pace_needs &n) { n.clock_next_s = 0.2, n.read_after_s = 0.05; }), 0, 30, 4, 30},
        {"the tick read just before it", needs([](frame_pace_needs &n) { n.clock_next_s = 0, n.read_after_s = 0.04; }),
         0, 30, 25, 30},
        {"a toast's fade, read late in the frame",
         needs([](frame_pace_needs &n) { n.toast_next_s = 2.45, n.read_after_s = 0.05; }), 0, 30, 0.4, 30},
        {"never lowered", needs([](frame_pace_needs &n) { n.save_pending = true; }), 30, 30, 30, 30},
        {"resuming, 500 ms", needs([](frame_pace_needs &n) { n.resuming = true, n.wake_in_ms = 500; }), 0, 30, 2, 30},
        {"resuming, due now", needs([](frame_pace_needs &n) { n.resuming = true, n.wake_in_ms = 0; }), 0, 30, 20, 30},
        {"resuming, unfocused", needs([](frame_pace_needs &n) { n.resuming = true, n.wake_in_ms = 0, n.focused = false; }),
         0, 30, 2, 2},
        {"unfocused, fast input", needs([](frame_pace_needs &n) { n.focused = false; }), 60, 60, 2, 2},
        {"unfocused idle sleeps", needs([](frame_pace_needs &n) { n.focused = false; }), 0, 30, 0, 2},
    };
    for (const Case &c : cases) {
        double wait = c.wait_in, cap = c.cap_in;
        frame_pace_raise(c.needs, &wait, &cap);
        EXPECT_DOUBLE_EQ(wait, c.wait) << c.name;
        EXPECT_DOUBLE_EQ(cap, c.cap) << c.name;
    }
}

// Only the clock asks for the next frame when nothing else would wake the loop: anything that
// needs frames of its own (a toast, a window's idle rate, a text cursor) or the toolkit's own
// pace makes the frame a whole one.
TEST(FramePace, TheClockAloneAsksForTheFrameOnlyWhenNothingElseWould) {
    auto needs = [](auto set) {
        frame_pace_needs n;
        n.clock_next_s = 0.5;
        set(n);
        return n;
    };
    struct Case {
        const char *name;
        frame_pace_needs needs;
        double toolkit_wait;
        bool clock_only;
    };
    const Case cases[] = {
        {"the clock alone", needs([](frame_pace_needs &) {}), 0, true},
        {"no clock shown", needs([](frame_pace_needs &n) { n.clock_next_s = -1; }), 0, false},
        {"the toolkit still paced", needs([](frame_pace_needs &) {}), 30, false},
        {"a toast shown", needs([](frame_pace_needs &n) { n.toast_next_s = 2; }), 0, false},
        {"the banner flashing", needs([](frame_pace_needs &n) { n.banner_next_s = 0.4; }), 0, false},
        {"a window's 1 Hz from the tick", needs([](frame_pace_needs &n) { n.windows_idle_hz = 1; }), 0, false},
        {"an applet's background rate", needs([](frame_pace_needs &n) { n.applets_hz = 0.5; }), 0, false},
        {"a text cursor", needs([](frame_pace_needs &n) { n.text_focus = true; }), 0, false},
        {"a save pending", needs([](frame_pace_needs &n) { n.save_pending = true; }), 0, false},
        {"an alarm", needs([](frame_pace_needs &n) { n.alarm = true; }), 0, false},
        {"unfocused", needs([](frame_pace_needs &n) { n.focused = false; }), 0, true},
    };
    for (const Case &c : cases) EXPECT_EQ(frame_pace_clock_only(c.needs, c.toolkit_wait), c.clock_only) << c.name;
}

TEST(FramePace, InputAndActivityPaceTheFrames) {
    frame_pace p;
    double wait = -1, cap = -1;
    frame_pace_in in;
    in.refresh_hz = 60;
    frame_pace_step(&p, 10.0, in, &wait, &cap);
    EXPECT_EQ(wait, 0);  // idle: sleep until an event
    EXPECT_EQ(cap, 30);
    in.held = true;
    frame_pace_step(&p, 11.0, in, &wait, &cap);
    EXPECT_EQ(wait, 60);
    EXPECT_EQ(cap, 60);
    in.held = false;
    frame_pace_step(&p, 11.4, in, &wait, &cap);  // within the 0.5 s grace
    EXPECT_EQ(wait, 60);
    frame_pace_step(&p, 11.6, in, &wait, &cap);  // grace over, window open until 11.75 at most
    EXPECT_EQ(wait, 0);
    in.activity = true;
    frame_pace_step(&p, 12.0, in, &wait, &cap);
    EXPECT_EQ(wait, 30);
    in.activity = false;
    in.hover_only = true;
    frame_pace_step(&p, 12.2, in, &wait, &cap);
    EXPECT_EQ(wait, 30);
    EXPECT_EQ(cap, 20);
    frame_pace_step(&p, 12.5, in, &wait, &cap);
    EXPECT_EQ(wait, 0);
    in.hover_only = false;
    in.refresh_hz = 144;  // outside 24..60: 60
    in.wheel = true;
    frame_pace_step(&p, 13.0, in, &wait, &cap);
    EXPECT_EQ(wait, 60);
    in.refresh_hz = 25;  // at least 30
    frame_pace_step(&p, 13.1, in, &wait, &cap);
    EXPECT_EQ(wait, 30);
}

TEST(LayoutQuestion, ButtonsFitTheScreen) {
    struct Case {
        int w, h;
        int title_y, button_h, first_y, width;
    };
    const Case cases[] = {
        {.w = 1280, .h = 800, .title_y = 119, .button_h = 150, .first_y = 199, .width = 520},
        {.w = 390, .h = 629, .title_y = 33, .button_h = 150, .first_y = 113, .width = 358},
        {.w = 390, .h = 628, .title_y = 33, .button_h = 150, .first_y = 113, .width = 358},
        {.w = 400, .h = 500, .title_y = 32, .button_h = 108, .first_y = 112, .width = 368},
        {.w = 300, .h = 343, .title_y = 31, .button_h = 56, .first_y = 111, .width = 268},
        {.w = 300, .h = 300, .title_y = 16, .button_h = 56, .first_y = 96, .width = 268},
    };
    for (const Case &c : cases) {
        const layout_question_geom g = layout_question_place(c.w, c.h);
        EXPECT_EQ(g.title_y, c.title_y) << c.w << "x" << c.h;
        EXPECT_EQ(g.note_y, c.title_y + 26);
        EXPECT_EQ(g.button_h, c.button_h) << c.w << "x" << c.h;
        EXPECT_EQ(g.button_y[0], c.first_y);
        EXPECT_EQ(g.button_y[2] - g.button_y[1], c.button_h + 16);
        EXPECT_EQ(g.button_w, c.width);
        EXPECT_EQ(g.button_x, (c.w - c.width) / 2);
    }
}

}  // namespace

namespace {

// The program's one road for a notice: its kind's channels say whether it is listed and shown.
TEST(NoticeRoad, AKindsChannelsDecideTheListAndTheToast) {
    TestTempDir dir{"zevra-notice-road"};
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    act_prefs_forget();
    client_app *app = client_app_create();
    ASSERT_NE(app, nullptr);
    client_state *cs = app->cs;
    struct Case {
        const char *kind;
        bool listed, shown;
    };
    const Case cases[] = {{"mail_sent", true, false}, {"mail_failed", true, true}, {"log_contact", false, false},
                          {"no_such_kind", true, true}};
    for (const Case &c : cases) {
        const int before = cs->notifs->count;
        vui_toast_reset();
        cs_notify_toast(cs, c.kind, TOAST_WARNING, "messages", "a notice");
        bool shown = false;
        for (int i = 0; i < VUI_TOASTS; i++) {
            const vui_toast *t = vui_toast_slot(i);
            shown = shown || (t && t->active && t->level == TOAST_WARNING && std::string(t->text) == "a notice" &&
                              std::string(t->nav) == "messages");
        }
        EXPECT_EQ(cs->notifs->count - before, c.listed ? 1 : 0) << c.kind;
        EXPECT_EQ(shown, c.shown) << c.kind;
    }
    EXPECT_STREQ(cs->notifs->entries[0].tag, "messages");
    client_app_destroy(app);
    client_seams_install(nullptr);
    act_prefs_forget();
}

}  // namespace
