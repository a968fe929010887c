// The Rig control page's cycle against the scripted daemon: the visit's requests and refresh
// periods, the guided choice sent with set_rig and the page settling only when the station's
// configuration shows it, a refused one, the slow-class question, and the radio list's entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/actions/act_rig.h"
#include "client/models/catprofile_model.h"
#include "client/models/notif_tray.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_settings_model.h"
#include "client/models/selftest_model.h"
#include "client/models/settings_edit_model.h"
#include "client/models/station_model.h"
#include "client/windows/settings_rig_page.h"
#include "tests/client/actions/action_fixture.h"

namespace {

// Each test drives a fresh page through the srig_ functions and reads what reached the scripted
// daemon with drain() or next_named(). The add_ helpers write straight into the client's rig
// lists, so a test can offer radios and ports without a list request being answered first.
class RigPage : public ActionTest {
protected:
    srig_page page;

    void SetUp() override {
        ActionTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before the fixture goes on.
        if (HasFatalFailure()) return;
        // The current table is copied and only the two acknowledgement entries are replaced, so
        // the other seams set up by the base fixture stay in force.
        client_seams s = client_seams_get();
        s.settings_ack_begin = settings_ack_begin_cs;
        s.settings_ack_answer = settings_ack_answer_slot;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
    }
    void TearDown() override {
        ActionTest::TearDown();
    }
    // Every command the daemon receives until it falls silent, by name, each answered "ok".
    std::vector<std::string> drain() {
        std::vector<std::string> names;
        for (std::string cmd = next(150); !cmd.empty(); cmd = next(150)) {
            // The rig model asks the sound devices again itself when the radio may have changed.
            if (fake_command_name(cmd) != "get_audio_devices") names.push_back(fake_command_name(cmd));
            // The answer goes out for the skipped get_audio_devices as well; only its name is kept
            // from the result, so no request is left open behind a test.
            fake.answer(cmd, "{\"type\":\"ok\"}");
        }
        return names;
    }
    // Appends one row and does not check for room, so the caller keeps the count below
    // RIG_FILES_MAX. The keying number is stored as given, and cat_ptt is true only for keying 0.
    void add_file(const char *file, const char *name, int keying, int cat_keying, bool slow) {
        rig_file_row &r = cs->rigs->files[cs->rigs->file_count++];
        r = rig_file_row{};
        std::snprintf(r.file, sizeof r.file, "%s", file);
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.usable = true;
        r.keying = keying;
        r.cat_keying = cat_keying;
        r.audio_data = true;
        r.cat_ptt = keying == 0;
        r.cat_iface = r.key_iface = -1;
        r.slow = slow;
        cs->rigs->files_known = true;  // as the station's list of rig files would
    }
    void add_port(const char *path) {
        serial_port_row &p = cs->rigs->ports[cs->rigs->port_count++];
        p = serial_port_row{};
        std::snprintf(p.port_path, sizeof p.port_path, "%s", path);
    }
};

TEST_F(RigPage, AVisitAsksEachEntryOnceThenRefreshesAtItsPeriods) {
    // Frames every 0.5 s from t = 100 to t = 131.
    std::vector<std::pair<double, std::string>> seen;
    // Steps of 0.5 are exact in binary, so the times can be compared with == here and as whole
    // lists below. The limit of 131.01 lets the frame at 131 run.
    for (double t = 100; t <= 131.01; t += 0.5) {
        srig_visit(&page, cs, t, false);
        for (const std::string &n : drain()) seen.push_back({t, n});
    }
    std::vector<std::string> first;
    for (const auto &s : seen)
        if (s.first == 100) first.push_back(s.second);
    EXPECT_EQ(first, (std::vector<std::string>{"get_rig", "list_rigs", "list_serial_ports", "get_radio_self_test",
                                                "get_rig_settings"}));
    auto times_of = [&](const std::string &name) {
        std::vector<double> t;
        for (const auto &s : seen)
            if (s.second == name && s.first > 100) t.push_back(s.first);
        return t;
    };
    // On this half-second grid rig_status comes 3.5 s after the request before it and
    // list_serial_ports 4.5 s after. Both would next be due at 131.5, past the last frame.
    // list_rigs comes back once, 30.5 s after entry, and get_rig belongs to the entry alone.
    EXPECT_EQ(times_of("rig_status"), (std::vector<double>{103.5, 107, 110.5, 114, 117.5, 121, 124.5, 128}));
    EXPECT_EQ(times_of("list_serial_ports"), (std::vector<double>{104.5, 109, 113.5, 118, 122.5, 127}));
    EXPECT_EQ(times_of("list_rigs"), (std::vector<double>{130.5}));
    EXPECT_TRUE(times_of("get_rig").empty());

    // After more than a second without a draw a new visit asks the entry requests again; a popup
    // that is open holds the list refreshes back.
    srig_visit(&page, cs, 140, true);
    // The two list requests appear once each although the popup flag is true: the flag holds back
    // their periodic refresh, not the entry requests.
    const std::vector<std::string> again = drain();
    EXPECT_EQ(again, (std::vector<std::string>{"get_rig", "list_rigs", "list_serial_ports", "get_radio_self_test",
                                                "get_rig_settings"}));
}

TEST_F(RigPage, NothingIsAskedWhileDisconnectedAndConnectingStartsTheVisit) {
    client_state *off = client_state_create();
    ASSERT_NE(off, nullptr);
    ASSERT_TRUE(client_models_create(off));
    srig_page p2;
    srig_visit(&p2, off, 10, false);
    srig_visit(&p2, off, 10.5, false);
    // The visit must stay unentered while offline. If it were marked entered here, the entry
    // requests would be skipped once the link came up.
    EXPECT_FALSE(p2.entered);
    EXPECT_TRUE(drain().empty());
    client_models_destroy(off);
    client_state_destroy(off);
    // The connected state in the same frame enters the visit.
    srig_visit(&p2, cs, 11, false);
    // Only 0.5 s separate this frame from the last offline one, so it is the connection that
    // starts the visit and not the gap of more than a second that restarts one. The five commands
    // are the entry requests listed in the test above.
    EXPECT_TRUE(p2.entered);
    EXPECT_EQ(drain().size(), 5u);
}

// srig_edit_state gives 0 when the page matches the station, 1 when it holds an unsent change and
// 2 when a change was sent and the station does not show it yet. The test walks 0, 1, 2, 0 for an
// accepted choice and 1, 2, 1 for a refused one.
TEST_F(RigPage, ApplySendsTheChoiceAndSettlesOnlyWhenTheStationShowsIt) {
    add_file("IC-7300.ini", "Icom IC-7300", 0, 1, false);
    add_port("/dev/ttyUSB0");
    act_apply_rig_state(cs, "{\"type\":\"rig\",\"rig_kind\":\"none\",\"rig_device\":\"\",\"rig_ini\":\"\"}");
    srig_follow(&page, cs);
    EXPECT_EQ(srig_edit_state(&page, cs), 0);
    EXPECT_STREQ(page.g.radio, "none");

    srig_pick_radio(&page, cs, "IC-7300.ini");
    EXPECT_EQ(srig_edit_state(&page, cs), 1);
    EXPECT_NE(srig_check(&page, cs), nullptr);  // no port yet
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB0");
    EXPECT_EQ(srig_check(&page, cs), nullptr);
    srig_apply(&page, cs);
    const std::string cmd = next_named("set_rig");
    ASSERT_FALSE(cmd.empty());
    const std::string args = sent_args(cmd);
    // All nine keys have to be in the command, whatever their values; only the device and the rig
    // file are then checked by value.
    for (const char *key : {"kind", "device", "ini", "baud", "ptt_line", "ptt_invert", "ptt_device", "serial_dtr",
                            "serial_rts"})
        EXPECT_NE(args.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    EXPECT_NE(args.find("\"device\":\"/dev/ttyUSB0\""), std::string::npos);
    EXPECT_NE(args.find("\"ini\":\"IC-7300.ini\""), std::string::npos);
    EXPECT_EQ(srig_edit_state(&page, cs), 2);
    // The reply accepts the command but still reports the kind "none". The toast therefore appears
    // while the state stays 2, since acceptance alone does not settle the page.
    reply(cmd, "{\"type\":\"rig\",\"rig_kind\":\"none\"}");
    srig_follow(&page, cs);
    EXPECT_EQ(g_seen_toasts.back().text, "Rig configuration applied");
    EXPECT_EQ(srig_edit_state(&page, cs), 2);  // accepted, but the configuration is not there yet

    // The station's next configuration holds what was sent, at another baud: unchanged again.
    const std::string kind = args.substr(args.find("\"kind\":\"") + 8, args.find('"', args.find("\"kind\":\"") + 8) -
                                                                         (args.find("\"kind\":\"") + 8));
    // The kind is cut out of the command the page sent, 8 characters past the start of its key,
    // and echoed back. The test therefore holds for whichever kind the page picks for this radio.
    act_apply_rig_state(cs, ("{\"type\":\"rig\",\"rig_kind\":\"" + kind +
                             "\",\"rig_device\":\"/dev/ttyUSB0\",\"rig_ini\":\"IC-7300.ini\",\"rig_baud\":19200,"
                             "\"rig_ptt_line\":0,\"rig_serial_dtr\":\"auto\",\"rig_serial_rts\":\"auto\"}")
                                .c_str());
    srig_follow(&page, cs);
    EXPECT_EQ(srig_edit_state(&page, cs), 0);
    EXPECT_STREQ(page.g.radio, "IC-7300.ini");

    // A refused choice returns the page to changed with the choice kept.
    srig_pick_radio(&page, cs, "none");
    srig_apply(&page, cs);
    const std::string again = next_named("set_rig");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(srig_edit_state(&page, cs), 2);
    reply(again, "{\"type\":\"error\",\"error\":\"port busy\"}");
    EXPECT_EQ(g_seen_toasts.back().text, "The radio setting was not accepted: port busy");
    // The refusal alone moves the state from 2 back to 1; no srig_follow call is needed in
    // between. The daemon's error text ends up after the colon in the toast.
    EXPECT_EQ(srig_edit_state(&page, cs), 1);
    EXPECT_STREQ(page.g.radio, "none");
}

TEST_F(RigPage, ANewSlowRadioWithFmOnAsksFirst) {
    add_file("IC-7300.ini", "Icom IC-7300", 0, 1, false);
    add_file("SLOW-1.ini", "Slow One", 0, 1, true);
    add_port("/dev/ttyUSB0");
    add_port("/dev/ttyUSB1");
    act_apply_rig_state(cs, "{\"type\":\"rig\",\"rig_kind\":\"omnirig\",\"rig_device\":\"/dev/ttyUSB0\","
                            "\"rig_ini\":\"IC-7300.ini\"}");
    srig_follow(&page, cs);
    cs->station->fzevra_known = true;
    cs->station->fzevra_enabled = true;

    struct Case {
        int event;
        bool sends;
    };
    // Event 1 applies the choice and sends one command. Events 2 and 3 both go back to the radio
    // in use and send nothing.
    for (const Case c : {Case{1, true}, Case{2, false}, Case{3, false}}) {
        // Each round starts with a discard because the one before left something behind: a choice
        // already sent after event 1, an edited port after event 2.
        srig_discard(&page, cs);
        srig_pick_radio(&page, cs, "SLOW-1.ini");
        std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB1");
        srig_apply(&page, cs);
        EXPECT_EQ(page.slow, 1) << c.event;
        EXPECT_NE(std::string(page.slow_head).find("Slow One"), std::string::npos) << page.slow_head;
        // srig_apply has returned by now, so a command sent in spite of the open question would
        // show up in this drain.
        EXPECT_TRUE(drain().empty()) << "nothing goes out while the question is open";
        bool applied = false;
        srig_answer(&page, cs, c.event, &applied);
        EXPECT_EQ(page.slow, 0);
        EXPECT_EQ(applied, c.sends);
        const std::vector<std::string> out = drain();
        EXPECT_EQ(out.size(), c.sends ? 1u : 0u) << c.event;
        if (!c.sends) {
            // Going back undoes the radio only. The port still differs from the station's
            // /dev/ttyUSB0, which is why the page stays dirty.
            EXPECT_STREQ(page.g.radio, "IC-7300.ini");
            EXPECT_STREQ(page.g.port, "/dev/ttyUSB1");  // the picked port stays
            EXPECT_TRUE(page.dirty);
        }
    }

    // The same slow radio already in use applies at once.
    act_apply_rig_state(cs, "{\"type\":\"rig\",\"rig_kind\":\"omnirig\",\"rig_device\":\"/dev/ttyUSB1\","
                            "\"rig_ini\":\"SLOW-1.ini\"}");
    // The station now runs SLOW-1.ini on /dev/ttyUSB1, so only the port changes. The station flags
    // set earlier still hold, and it is the unchanged radio that keeps the question away.
    srig_discard(&page, cs);
    srig_pick_radio(&page, cs, "SLOW-1.ini");
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB0");
    srig_apply(&page, cs);
    EXPECT_EQ(page.slow, 0);
    EXPECT_EQ(drain(), (std::vector<std::string>{"set_rig"}));
}

TEST_F(RigPage, TheRadioListKeepsTheChosenRowAndNamesAMissingFile) {
    char file[32], name[32];
    // The loop would make 300 files but stops at RIG_FILES_MAX, which the expected words put at
    // 256: R000.ini to R255.ini, every second one with "odd" in its name.
    for (int i = 0; i < 300 && cs->rigs->file_count < RIG_FILES_MAX; i++) {
        std::snprintf(file, sizeof file, "R%03d.ini", i);
        std::snprintf(name, sizeof name, "Radio %03d%s", i, i % 2 ? " odd" : "");
        add_file(file, name, 0, 1, false);
    }
    std::vector<srig_radio_entry> e(SRIG_RADIO_ENTRIES);
    struct Case {
        const char *search, *chosen;
        int count;
        const char *last_value, *last_label, *words;
    };
    // Two fixed rows come first, then at most 128 matching files, which gives 130. R005 is among
    // the first 128, but R200 is not and is added at the end as row 131. With "odd" the 128
    // matches run up to R255; R200 does not match and is added, while R201 is already there. "r0"
    // matches the 100 files R000 to R099 whatever the case, and the stored GONE.ini follows as row
    // 103 with its "(not found)" label.
    const Case cases[] = {
        {"", "none", 130, "R127.ini", nullptr, "256 rig files."},
        {"", "R005.ini", 130, "R127.ini", nullptr, "256 rig files."},
        {"", "R200.ini", 131, "R200.ini", nullptr, "256 rig files."},
        {"odd", "R200.ini", 131, "R200.ini", nullptr, "128 of 256 rig files match."},
        {"odd", "R201.ini", 130, "R255.ini", nullptr, "128 of 256 rig files match."},
        {"r0", "GONE.ini", 2 + 100 + 1, "GONE.ini", "(not found) GONE.ini", "100 of 256 rig files match."},
    };
    for (const Case &c : cases) {
        const int n = srig_radio_entries(cs->rigs, c.search, c.chosen, e.data(), int(e.size()));
        EXPECT_EQ(n, c.count) << c.search << " " << c.chosen;
        // The two fixed rows head the list under every search, so "none" and "line-only" can be
        // picked even when the text matches neither.
        EXPECT_STREQ(e[0].value, "none");
        EXPECT_STREQ(e[1].value, "line-only");
        EXPECT_STREQ(e[n - 1].value, c.last_value) << c.search;
        if (c.last_label) {
            EXPECT_STREQ(e[n - 1].label, c.last_label);
        }
        char words[64];
        srig_radio_count_words(cs->rigs, c.search, words, sizeof words);
        EXPECT_STREQ(words, c.words);
    }
    // Until the station's list of rig files came, a stored file is not called missing.
    cs->rigs->file_count = 0;
    cs->rigs->files_known = false;
    const int n = srig_radio_entries(cs->rigs, "", "GONE.ini", e.data(), int(e.size()));
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(e[2].value, "GONE.ini");
    EXPECT_STREQ(e[2].label, "GONE.ini");
    EXPECT_FALSE(e[2].muted);
}

}  // namespace

namespace {

const char *const k_proposal =
    "{\"settings_state\":\"proposed\",\"proposal_n\":3,\"auto_settings\":["
    "{\"setting\":\"TX BPF\",\"status\":\"proposed\",\"radio_now_words\":\"narrow\",\"wanted_words\":\"wide\"}]}";

// Counts the reminder's toasts among all those seen so far, so an unchanged count later in a test
// means that no new one was raised.
int reminders() {
    int n = 0;
    for (const SeenToast &t : g_seen_toasts) n += t.tag == "settings:rig_settings";
    return n;
}

TEST_F(RigPage, TheReminderWaitsWhileTheSectionIsLookedAtAndClearsItsNotifications) {
    ASSERT_TRUE(cs_rig_settings_parse(k_proposal, &cs->rig_settings->model));
    // Two clocks run side by side: t0 counts the 1800 s between reminders, while the last argument
    // of srig_frame is compared with rs_drawn_at to tell whether the section is on screen.
    const double t0 = 1.8e9;
    page.rs_drawn_at = 50;
    // The reminder is raised here and starts its period, although the toast is held back because
    // the section was just drawn. That is why t0 + 1799 gives nothing and t0 + 1800 raises again,
    // this time with a toast, the last draw being 1851 s old.
    EXPECT_EQ(srig_frame(&page, cs, t0, 50.5), RIG_NAG_RAISE);  // drawn half a second ago: nothing shows
    EXPECT_EQ(reminders(), 0);
    EXPECT_EQ(srig_frame(&page, cs, t0 + 1799, 1900), RIG_NAG_NOTHING);
    EXPECT_EQ(srig_frame(&page, cs, t0 + 1800, 1901), RIG_NAG_RAISE);  // not looked at for long
    EXPECT_EQ(reminders(), 1);
    bool unread = false;
    for (int i = 0; i < cs->notifs->count; i++)
        unread |= cs->notifs->entries[i].unread && std::strcmp(cs->notifs->entries[i].tag, "settings:rig_settings") == 0;
    EXPECT_TRUE(unread);

    // Answered "Not now": the reminder stops and its notifications are read.
    ASSERT_TRUE(rig_nag_not_now(cs, t0 + 1900));
    EXPECT_EQ(srig_frame(&page, cs, t0 + 1901, 2000), RIG_NAG_NOTHING);
    EXPECT_EQ(reminders(), 1);
    for (int i = 0; i < cs->notifs->count; i++) {
        if (std::strcmp(cs->notifs->entries[i].tag, "settings:rig_settings") == 0) {
            EXPECT_FALSE(cs->notifs->entries[i].unread);
        }
    }
}

}  // namespace

namespace {

TEST_F(RigPage, SelfTestNeedsALiftedInhibitUnlessOneRuns) {
    // The configuration and callsign are in place first, so the first call finds nothing to ask
    // for and the inhibit is the only reason the second one can report.
    cs->station->config_known = true;
    std::snprintf(cs->station->callsign, sizeof cs->station->callsign, "K1ABC");
    EXPECT_EQ(srig_selftest_need(cs), nullptr);
    cs->station->tx_inhibited = true;
    const char *need = srig_selftest_need(cs);
    // This has to stop the test on null, because building a std::string from a null pointer in the
    // next line is undefined.
    ASSERT_NE(need, nullptr);
    EXPECT_NE(std::string(need).find("inhibited"), std::string::npos) << need;
    // The inhibit is still set here. The state "on_air" on a known self-test outweighs it, so the
    // operator can still get to a test that is under way.
    cs->selftest->known = true;
    std::snprintf(cs->selftest->state, sizeof cs->selftest->state, "on_air");
    EXPECT_EQ(srig_selftest_need(cs), nullptr);  // a running test stays reachable
}

TEST_F(RigPage, CatProfileStatusAskedAtOnceThenEveryTenSecondsUntilOneArrives) {
    client_state *off = client_state_create();
    ASSERT_NE(off, nullptr);
    ASSERT_TRUE(client_models_create(off));
    srig_page p2;
    EXPECT_FALSE(srig_catprofile_tick(&p2, off, 5));
    client_models_destroy(off);
    client_state_destroy(off);

    struct Step {
        double now;
        bool asks;
    };
    // The wait has to be longer than 10 s: after the request at 100, 110 is refused and 110.5
    // asks. The next wait counts from 110.5, so 115 is too early and 121 asks again.
    const Step steps[] = {{100, true}, {101, false}, {110, false}, {110.5, true}, {115, false}, {121, true}};
    for (const Step &s : steps) {
        EXPECT_EQ(srig_catprofile_tick(&p2, cs, s.now), s.asks) << s.now;
        // drain() answers with a plain "ok" that carries no profile, so the model stays without a
        // status and the asking goes on.
        const std::vector<std::string> out = drain();
        EXPECT_EQ(out, s.asks ? std::vector<std::string>{"get_rig_cat_profile"} : std::vector<std::string>{}) << s.now;
    }
    // Once a status has been parsed the tick stays quiet, even at 200, which is 79 s after the
    // last request.
    ASSERT_TRUE(catprofile_model_parse(cs->catprofile, "{\"profile_state\":\"idle\"}"));
    EXPECT_FALSE(srig_catprofile_tick(&p2, cs, 200));
    EXPECT_TRUE(drain().empty());
}

}  // namespace

namespace {

TEST_F(RigPage, KeyingPortOnTheCatPortIsRefusedAndANewRadioResetsTheKeying) {
    add_file("IC-7300.ini", "Icom IC-7300", 0, 1, false);  // keyed by its CAT command
    add_file("KEYED-2.ini", "Keyed Two", 2, 0, false);     // no CAT, keyed by DTR
    add_port("/dev/ttyUSB0");
    add_port("/dev/ttyUSB1");
    act_apply_rig_state(cs, "{\"type\":\"rig\",\"rig_kind\":\"none\"}");
    srig_follow(&page, cs);

    srig_pick_radio(&page, cs, "IC-7300.ini");
    EXPECT_EQ(page.g.ptt, 0);
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB0");
    // Set after the pick, because picking a radio overwrites the keying choice with the row's own
    // default.
    page.g.ptt = 3;  // RTS on another port, which is the CAT port itself
    std::snprintf(page.g.keyport, sizeof page.g.keyport, "/dev/ttyUSB0");
    const char *why = srig_check(&page, cs);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("keying port"), std::string::npos) << why;
    // srig_apply runs the same check itself: nothing is sent, and the page stays changed so that
    // the operator can correct the port.
    srig_apply(&page, cs);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(srig_edit_state(&page, cs), 1);

    // Another radio takes its own default keying, even where the old choice would be allowed.
    srig_pick_radio(&page, cs, "KEYED-2.ini");
    EXPECT_EQ(page.g.ptt, 2);
    // A value set by hand that differs from the next radio's default. If the pick kept it, the
    // check below would find 1 instead of 0.
    page.g.ptt = 1;
    srig_pick_radio(&page, cs, "IC-7300.ini");
    EXPECT_EQ(page.g.ptt, 0);
}

TEST_F(RigPage, AnswerButtonsAndTheirConsent) {
    struct Case {
        bool may_apply, may_ask;
        const char *current;
        std::vector<std::string> answers;
    };
    // may_apply brings "apply", "once" and "never", and may_ask brings "ask", in that order. The
    // answer already in force is left out: with "apply" current three remain, and with "never"
    // current and no asking only "apply" and "once" do.
    const Case cases[] = {
        {true, true, "", {"apply", "once", "never", "ask"}},
        {true, true, "apply", {"once", "never", "ask"}},
        {true, false, "never", {"apply", "once"}},
        {false, true, "", {"ask"}},
        {false, false, "", {}},
    };
    for (const Case &c : cases) {
        srig_answer_button b[4];
        const int n = srig_answer_buttons(c.may_apply, c.may_ask, c.current, "Never (not on this radio)", b, 4);
        std::vector<std::string> got;
        for (int i = 0; i < n; i++) got.push_back(b[i].answer);
        EXPECT_EQ(got, c.answers) << c.current;
    }
    srig_answer_button b[4];
    // Has to hold before the labels are read, since only the first three entries are filled. The
    // wording of "never" is passed in by the caller, while "apply" has a fixed label.
    ASSERT_EQ(srig_answer_buttons(true, false, "", "Never (not on this radio)", b, 4), 3);
    EXPECT_STREQ(b[0].label, "Apply now and at every connect");
    EXPECT_STREQ(b[2].label, "Never (not on this radio)");

    // The call takes the group first and the answer second, while the command lists the answer
    // first. The exact string comparison would catch the two being swapped.
    ASSERT_TRUE(srig_consent(cs, "setup", "once"));
    const std::string cmd = next_named("rig_settings_consent");
    EXPECT_EQ(sent_args(cmd), "{\"answer\":\"once\",\"group\":\"setup\"}");
}

}  // namespace
