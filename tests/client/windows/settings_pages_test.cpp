// The Settings pages against the scripted daemon: the tree's filter and focus keys, Apply's own
// checks (nothing sent when one fails), the station's commands with their tickets, a field waiting
// until the station shows the value, a refusal putting the field back, and the Connection page's
// password and reconnect.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/core/zevra_proto.h"
#include "client/core/client_prefs.h"
#include "client/models/clock_text.h"
#include "client/models/mailserver_model.h"
#include "client/models/notices_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/release_model.h"
#include "client/models/settings_edit_model.h"
#include "client/models/rig_model.h"
#include "client/models/station_clock.h"
#include "client/models/station_model.h"
#include "client/models/wwv_model.h"
#include "client/toolkit/vs_style.h"
#include "client/desktop/vdesktop.h"
#include "client/windows/components.h"
#include "client/windows/settings_display.h"
#include "client/windows/settings_notifs.h"
#include "client/windows/settings_pages.h"
#include "client/windows/settings_tree.h"
#include "client/windows/settings_window.h"
#include "client/windows/time_window.h"
#include "client/windows/waterfall_cfg.h"
#include "common/civil_date.h"
#include "tests/client/actions/action_fixture.h"

namespace settings_pages_test {

namespace {

// The rows array has room for ST_ROWS indexes, so an unfiltered list still fits. The labels are
// joined with a bar and no bar leads, so no match gives an empty string and one expected text
// checks both the rows and their order.
std::string labels_of(const client_state *cs, const char *filter) {
    int rows[ST_ROWS];
    const int n = st_filter_rows(cs, filter, rows);
    std::string out;
    for (int i = 0; i < n; i++) out += std::string(i ? "|" : "") + st_row_at(rows[i])->label;
    return out;
}

// Fixture for the tests that need a client state and a scripted station. It adds the Settings
// window's own state to what ActionTest sets up, and starts each test with the callsign N0AAA and
// the grid DM79, the values a discard is expected to bring back.
class SettingsPages : public ActionTest {
protected:
    // Row indexes of two pages, looked up by label in SetUp. The sp_page functions take such an
    // index, so a test keeps working when rows are added to the tree.
    int station = 0, connection = 0;
    // The base SetUp runs first because the steps after it use cs. The seams go in before the
    // window is reset and filled, and the page lookups come last.
    void SetUp() override {
        ActionTest::SetUp();
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        s.settings_ack_begin = settings_ack_begin_cs;
        s.settings_ack_answer = settings_ack_answer_slot;
        s.notif_defaults = np_defaults;
        s.notif_parse = np_parse;
        s.notif_clamp = np_clamp;
        s.notif_format = np_format;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        // Preferences are held outside the fixture and read again after this call. Without it a
        // choice made by one test could still be in force in the next.
        act_prefs_forget();
        // The fields, the selected row and the leave question are reached without a client state
        // argument, so they outlive a test. They are reset here and again in TearDown.
        settings_window_reset();
        // The model takes the station's values first, and the sync then copies them into the
        // fields. Until that sync the fields would have nothing of the station's to compare an
        // edit with.
        station_model_on_config(cs, "{\"callsign\":\"N0AAA\",\"grid\":\"DM79\"}", nullptr);
        sp_sync_fields(cs);
        station = st_page_named("Station");
        connection = st_page_named("Connection");
    }
    // Runs in the reverse order of SetUp: the window's state goes first, then what the base
    // fixture made.
    void TearDown() override {
        settings_window_reset();
        ActionTest::TearDown();
    }
    // Stands in for the operator's typing. se_set only puts the text in; se_edited then reports
    // the edit, as the toolkit's field would after a key.
    void type(se_field *f, const char *text) {
        se_set(f, text);
        se_edited(f);
    }
    // Compares whole texts against all toasts since g_seen_toasts was last cleared. A test that
    // expects a toast clears the list just before the action, or an earlier toast could satisfy
    // it.
    bool toasted(const std::string &text) const {
        for (const SeenToast &t : g_seen_toasts)
            if (t.text == text) return true;
        return false;
    }
};

}  // namespace

TEST(SettingsTree, FilterPortListsOnlyTheConnectionPageWithStationPort) {
    // A matching section brings its page along: "Connection" does not contain "port", yet it comes
    // first because "Station port" lies under it. The next check shows that case is ignored.
    EXPECT_EQ(labels_of(nullptr, "port"), "Connection|Station port");
    EXPECT_EQ(labels_of(nullptr, "PORT"), "Connection|Station port");
    // A page's label lists all its sections.
    EXPECT_EQ(labels_of(nullptr, "debug"), "Debugging|Radio control traffic");
    EXPECT_EQ(labels_of(nullptr, "no such words"), "");
    // Without a filter every shown row is listed; the Advanced page is not on a release build.
    int rows[ST_ROWS];
    // The two rows left out are the Advanced page and the section after it, the same pair that
    // TheAdvancedPageShowsOnlyOnADevelopmentBuild reaches as advanced and advanced + 1. A new row
    // on that page changes this number.
    EXPECT_EQ(st_filter_rows(nullptr, "", rows), ST_ROWS - 2);
}

// A focus key is a fixed word that other code can use to open Settings at a place. Some keys lead
// to a page and some to a section, so the labels are compared and not the indexes.
TEST(SettingsTree, FocusKeysOpenTheirSectionOrPage) {
    const struct {
        const char *key, *label;
    } cases[] = {
        {"callsign", "Callsign"},     {"levels", "Levels and Tune"}, {"connection", "Connection"},
        {"station", "Station"},       {"mailserver", "Mail server"}, {"rig_settings", "Rig control"},
        {"audio", "Sound devices"},   {"advanced", "Advanced"},      {"notifications", "What notifies you"},
    };
    for (const auto &c : cases) {
        const int row = st_focus_row(c.key);
        // This must stop the test, not just fail it: the next line looks up the row and reads its
        // label, which a negative index cannot give.
        ASSERT_GE(row, 0) << c.key;
        EXPECT_STREQ(st_row_at(row)->label, c.label) << c.key;
    }
    // An unknown key and an empty one both give -1, so a caller has to check the result before it
    // uses it as a row.
    EXPECT_EQ(st_focus_row("nonsense"), -1);
    EXPECT_EQ(st_focus_row(""), -1);
}

TEST_F(SettingsPages, TheAdvancedPageShowsOnlyOnADevelopmentBuild) {
    const int advanced = st_page_named("Advanced");
    EXPECT_FALSE(st_row_shown(cs, advanced)) << "no release status yet";
    // Two things decide: a release status must be held, and its build channel must be empty. The
    // test walks through no status, then "stable", then an empty channel, and only the last shows
    // the page.
    cs->release->status_held = true;
    std::strcpy(cs->release->build_channel, "stable");
    EXPECT_FALSE(st_row_shown(cs, advanced + 1));
    // "advanced" on a release build shows the Station page.
    settings_focus_leaf(cs, "advanced");
    // If the selected row is itself hidden, row 0 is taken in its place. The check therefore
    // accepts a selection left on the hidden row as long as the first row belongs to the Station
    // page.
    EXPECT_EQ(st_page_of(st_row_shown(cs, settings_selected_row()) ? settings_selected_row() : 0), station);
    cs->release->build_channel[0] = 0;
    EXPECT_TRUE(st_row_shown(cs, advanced));
    EXPECT_NE(labels_of(cs, "").find("Fake-OTA hub (testing)"), std::string::npos);
}

// Apply's own checks: the first that fails is toasted and nothing goes out.
TEST_F(SettingsPages, ApplyChecksRefuseBadValuesAndSendNothing) {
    sp_fields *f = sp_state();
    // Each text breaks one rule: "45.5 " has a trailing space, "12a" a trailing letter, 91 is past
    // the latitude limit, and 0 and 65536 lie just outside the port range. The gpsd port 70000
    // passes although it is out of range, because GPS is off.
    const struct {
        se_field *field;
        const char *text;
        bool station_page;
        const char *why;  // "" passes
    } cases[] = {
        {&f->lat, "45.5 ", true, "Position: latitude must be -90 to 90 and longitude -180 to 180."},
        {&f->lat, "91", true, "Position: latitude must be -90 to 90 and longitude -180 to 180."},
        {&f->alt, "12a", true, "Position: latitude must be -90 to 90 and longitude -180 to 180."},
        {&f->gps_port, "70000", true, ""},  // GPS off: the gpsd port is not counted
        {&f->port, "0", false, "Port: 1 to 65535."},
        {&f->port, "65536", false, "Port: 1 to 65535."},
        {&f->host, "", false, "Host: type the station's address."},
    };
    for (const auto &c : cases) {
        // Both pages are put back before each case. Otherwise the bad text of the case before
        // would still be there and could be the one refused.
        sp_page_discard(cs, station);
        sp_page_discard(cs, connection);
        // Latitude and longitude start as a valid pair so only the case's field decides.
        if (c.field == &f->alt) {
            type(&f->lat, "45.5");
            type(&f->lon, "-111");
        }
        // For the altitude case this comes after the valid pair, so "12a" is all that is left to
        // refuse.
        type(c.field, c.text);
        const int page = c.station_page ? station : connection;
        EXPECT_STREQ(sp_page_check(cs, page), c.why) << c.text;
        // A passing case stops at the check. Applying it could send a command, and the last line
        // of the test expects none from the whole table.
        if (c.why[0]) {
            g_seen_toasts.clear();
            EXPECT_FALSE(sp_page_apply(cs, page)) << c.text;
            EXPECT_TRUE(toasted(c.why)) << c.text;
            EXPECT_EQ(sp_page_state(cs, page), SE_NOT_APPLIED) << c.text;
        }
    }
    // next gives an empty string when no command arrives within its wait. One wait after the loop
    // covers all the cases, because a command sent by an earlier one would still be picked up
    // here.
    EXPECT_EQ(next(300), "") << "nothing was sent";
}

TEST_F(SettingsPages, ApplySendsTheStationCommandsAndWaitsForTheStation) {
    sp_fields *f = sp_state();
    type(&f->call, "N0BBB");
    type(&f->grid, "DM79AA");
    type(&f->lat, "45.5");
    type(&f->lon, "-111.25");
    EXPECT_EQ(sp_page_state(cs, station), SE_NOT_APPLIED);
    char list[400];
    // Four fields were typed but three names are listed: latitude and longitude share the section
    // "Position and GPS". The count is of names, not of fields.
    EXPECT_EQ(sp_page_changed_list(cs, station, list, sizeof list), 3);
    EXPECT_STREQ(list, "Callsign, Grid square, Position and GPS");
    ASSERT_TRUE(sp_page_apply(cs, station));
    // One command at a time: the station takes the callsign but refuses the grid.
    const std::string call = next_named("set_callsign");
    EXPECT_NE(call.find("\"callsign\":\"N0BBB\""), std::string::npos) << call;
    EXPECT_EQ(se_state(&f->call), SE_WAITING);
    // The grid already counts as waiting although its command has not gone out: Apply marks all
    // the changed fields together, not each one as it is sent.
    EXPECT_EQ(se_state(&f->grid), SE_WAITING);
    reply(call, "{\"type\":\"ok\"}");
    const std::string grid = next_named("set_grid");
    EXPECT_NE(grid.find("\"grid\":\"DM79AA\""), std::string::npos) << grid;
    // The refusal ends only the grid's own command. The position, which comes after it, is still
    // sent.
    reply(grid, "{\"type\":\"error\",\"error\":\"bad grid\"}");
    const std::string pos = next_named("set_position");
    // Six decimals and a whole altitude; the empty altitude goes as 0.
    EXPECT_NE(pos.find("\"lat\":45.500000,\"lon\":-111.250000,\"alt_m\":0"), std::string::npos) << pos;
    reply(pos, "{\"type\":\"ok\"}");
    // The fields take in the answers during this sync, so their states are read only after it.
    sp_sync_fields(cs);
    EXPECT_EQ(se_state(&f->grid), SE_NOT_APPLIED) << "a refusal puts the field back";
    // After a refusal the typed text stays for the operator to correct. The station's DM79 comes
    // back only with the discard further down.
    EXPECT_STREQ(f->grid.edit, "DM79AA");
    // Accepted, the callsign settles; the station's configuration then shows it.
    EXPECT_EQ(se_state(&f->call), SE_UNCHANGED);
    // This configuration names only the callsign. The grid the model holds stays DM79, which the
    // discard below depends on.
    station_model_on_config(cs, "{\"callsign\":\"N0BBB\"}", nullptr);
    sp_sync_fields(cs);
    EXPECT_STREQ(f->call.edit, "N0BBB");
    EXPECT_EQ(se_state(&f->call), SE_UNCHANGED);
    // Discard puts the station's grid back.
    sp_page_discard(cs, station);
    EXPECT_STREQ(f->grid.edit, "DM79");
    EXPECT_EQ(sp_page_state(cs, station), SE_UNCHANGED);
}

TEST_F(SettingsPages, ConnectionPageSendsThePasswordFirstThenReconnectsOnce) {
    sp_fields *f = sp_state();
    // A second scripted station on another port: the new target.
    FakeDaemon other;
    // The password has to travel over the present connection, since the station in use is the one
    // that must store it. If the reconnect came first, the command would miss that station.
    type(&f->newpass, "s3cret-pass");
    // The second station's port is known only at run time, so it is turned into text like
    // something typed.
    type(&f->port, std::to_string(other.port).c_str());
    ASSERT_TRUE(sp_page_apply(cs, connection));
    EXPECT_EQ(f->newpass.edit[0], '\0') << "the password is emptied once sent";
    const std::string pw = next_named("set_password");
    EXPECT_NE(pw.find("\"password\":\"s3cret-pass\",\"role\":\"operator\""), std::string::npos) << pw;
    // Apply has returned, yet the target is still the old port. The new one is taken after the
    // station has accepted the password.
    EXPECT_EQ(cs->port, fake.port) << "the reconnect waits for the password's answer";
    reply(pw, "{\"type\":\"ok\"}");
    // This sync does more than refresh fields: once it returns with the password accepted,
    // cs->port is the new target.
    sp_sync_fields(cs);
    EXPECT_EQ(cs->port, other.port);
    // One sign-in, on the new port, with the new password.
    std::string auth;
    // next_named and reply belong to the fixture's own station, so the second one is polled by
    // hand. The client is ticked between the polls, because without ticks it would neither connect
    // nor sign in.
    ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); }, [&] { return other.next_command(&auth, 20); },
                                  test_wait_ms(10000)));
    EXPECT_EQ(fake_command_name(auth), "auth");
    EXPECT_NE(auth.find("s3cret-pass"), std::string::npos);
    sp_sync_fields(cs);
    EXPECT_EQ(sp_page_state(cs, connection), SE_UNCHANGED) << "the target shows the new port";
}

TEST_F(SettingsPages, OnlyANewPasswordSignsInAgainWithIt) {
    sp_fields *f = sp_state();
    type(&f->newpass, "n3w-pass");
    ASSERT_TRUE(sp_page_apply(cs, connection));
    const std::string pw = next_named("set_password");
    // Stops here if the command did not come, since reply needs a command to answer.
    ASSERT_FALSE(pw.empty());
    reply(pw, "{\"type\":\"ok\"}");
    sp_sync_fields(cs);
    // The target did not change, so the new sign-in arrives at the same scripted station. It must
    // carry the new password, not the one the client connected with.
    const std::string auth = next_named("auth");
    EXPECT_NE(auth.find("\"password\":\"n3w-pass\""), std::string::npos) << auth;
}

TEST_F(SettingsPages, DisconnectedApplyOfPortAndPasswordChangesNothing) {
    sp_fields *f = sp_state();
    act_disconnect(cs);
    // The link state is polled through ticks until the disconnect shows. Applying earlier could
    // still find the station connected and take the other path.
    tick_until([&] { return cs->link_state != ZC_CONNECTED; });
    const uint16_t port = cs->port;
    type(&f->port, "9999");
    type(&f->newpass, "pw");
    g_seen_toasts.clear();
    // The page is applied as a whole or not at all. The password needs the station, so the port is
    // held back with it, and both edits stay to be applied later.
    EXPECT_FALSE(sp_page_apply(cs, connection));
    EXPECT_TRUE(toasted("Not connected to the station: nothing was applied. Your changes stay on the page."));
    EXPECT_EQ(cs->port, port) << "not even the port";
    EXPECT_EQ(sp_page_state(cs, connection), SE_NOT_APPLIED);
    EXPECT_STREQ(f->port.edit, "9999");
}

// The leave question names what changed; "Stay on this page" keeps the edits, "Discard" puts the
// station's values back and goes on.
TEST_F(SettingsPages, TheLeaveQuestionNamesTheChangesAndDiscardRestoresTheStation) {
    sp_fields *f = sp_state();
    settings_focus_leaf(cs, "callsign");
    type(&f->call, "N0CCC");
    // Moving to a section of another page while an edit is unapplied opens the question in place
    // of the move. The callsign and the levels belong to different pages, so this counts as
    // leaving.
    settings_focus_leaf(cs, "levels");
    char text[600];
    settings_ask_text(cs, text, sizeof text);
    EXPECT_STREQ(text, "You changed Callsign on the Station page and did not apply it.");
    // Answer 3 is to stay: the question closes, and the selection and the edits remain as they
    // were.
    settings_ask_answer(cs, 3);
    EXPECT_FALSE(settings_ask_open());
    // A second edit on the same page makes the next question list both labels and end in "them"
    // rather than "it".
    type(&f->grid, "DM80");
    settings_focus_leaf(cs, "levels");
    ASSERT_TRUE(settings_ask_open());
    settings_ask_text(cs, text, sizeof text);
    EXPECT_STREQ(text, "You changed Callsign, Grid square on the Station page and did not apply them.");
    settings_ask_answer(cs, 3);
    EXPECT_EQ(st_page_of(settings_selected_row()), station) << "stayed";
    EXPECT_STREQ(f->call.edit, "N0CCC");
    settings_focus_leaf(cs, "levels");
    ASSERT_TRUE(settings_ask_open());
    // Answer 2 is to discard. It restores the station's values and then completes the move that
    // was held up, so the selection ends on "Levels and Tune" with no second call.
    settings_ask_answer(cs, 2);
    EXPECT_FALSE(settings_ask_open());
    EXPECT_STREQ(f->call.edit, "N0AAA");
    EXPECT_STREQ(f->grid.edit, "DM79");
    EXPECT_NE(sp_page_state(cs, station), SE_NOT_APPLIED);
    EXPECT_STREQ(st_row_at(settings_selected_row())->label, "Levels and Tune");
    // With no question open the text is empty, even though the buffer still held the last question
    // before the call.
    settings_ask_text(cs, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(SettingsPages, LeavingAPageWithUnappliedEditsAsksFirst) {
    sp_fields *f = sp_state();
    settings_focus_leaf(cs, "callsign");
    type(&f->call, "N0CCC");
    settings_focus_leaf(cs, "levels");
    // The question opens but the selection does not move yet, so the operator sees the page it is
    // about.
    EXPECT_TRUE(settings_ask_open());
    EXPECT_EQ(st_page_of(settings_selected_row()), station) << "the Station page stays until answered";
    char list[400];
    EXPECT_EQ(sp_page_changed_list(cs, station, list, sizeof list), 1);
    EXPECT_STREQ(list, "Callsign");
    // A field only waiting for the station asks nothing.
    settings_window_reset();
    sp_sync_fields(cs);
    settings_focus_leaf(cs, "callsign");
    type(&f->call, "N0CCC");
    ASSERT_TRUE(sp_page_apply(cs, station));
    // Applied but not yet answered, the edit is no longer the operator's to lose. That is why the
    // move below goes through without a question.
    EXPECT_EQ(se_state(&f->call), SE_WAITING);
    settings_focus_leaf(cs, "levels");
    EXPECT_FALSE(settings_ask_open());
    EXPECT_STREQ(st_row_at(settings_selected_row())->label, "Levels and Tune");
}

TEST_F(SettingsPages, MailPageShowsTheStationsAddressAndAppliesOnOneTicket) {
    sp_fields *f = sp_state();
    const int mail = st_page_named("Mail");
    // The model is filled in by hand in place of an answer from the station. The overheard choice
    // is set to true so that the command below can show it being carried along unchanged.
    cs->mailserver->status_loaded = true;
    cs->mailserver->deposit_overheard = true;
    // A station without an address shows none, and nothing counts as changed: the project's
    // server is only the field's hint.
    sp_sync_fields(cs);
    EXPECT_STREQ(f->ms_url.edit, "");
    EXPECT_EQ(sp_sec_state(cs, 25), SE_UNCHANGED);
    EXPECT_EQ(sp_page_state(cs, mail), SE_UNCHANGED);
    // Address and a choice changed: one set_mailserver with all four, and one ticket for them.
    type(&f->ms_url, "https://mail.example.net");
    // The choice is held as text like the other fields: "1" goes out as relay_check true.
    type(&f->ms_rc, "1");
    ASSERT_TRUE(sp_page_apply(cs, mail));
    const std::string cmd = next_named("set_mailserver");
    EXPECT_NE(sent_args(cmd).find("\"url\":\"https://mail.example.net\""), std::string::npos) << cmd;
    // The command carries all four settings, not just the edited two. The untouched ones come from
    // what the station reported, so applying an address does not switch off another choice.
    EXPECT_NE(cmd.find("\"deposit_overheard\":true"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find("\"serve_heard\":false"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find("\"relay_check\":true"), std::string::npos) << cmd;
    // Both fields hold the same ticket, so the one answer decides for both. With separate tickets
    // one of them would wait for an answer that never comes.
    EXPECT_EQ(f->ms_url.ticket, f->ms_rc.ticket);
    EXPECT_GT(f->ms_url.ticket, 0);
    EXPECT_EQ(sp_sec_state(cs, 25), SE_WAITING);
    EXPECT_EQ(next(300), "") << "one command only";
    // A refusal returns both changed fields to not applied.
    reply(cmd, "{\"type\":\"error\",\"error\":\"no\"}");
    sp_sync_fields(cs);
    EXPECT_EQ(se_state(&f->ms_url), SE_NOT_APPLIED);
    EXPECT_EQ(se_state(&f->ms_rc), SE_NOT_APPLIED);
    EXPECT_STREQ(f->ms_url.edit, "https://mail.example.net");
}

TEST_F(SettingsPages, GpsdBoxAndAutoBeaconSendAtOnce) {
    sp_fields *f = sp_state();
    // Sets the starting point: GPS off, port 2947 and a beacon every 900 seconds. The edits below
    // differ from all three.
    station_model_on_config(cs, "{\"gps_enabled\":false,\"gps_port\":2947,\"aprs_beacon_interval_s\":900}", nullptr);
    sp_sync_fields(cs);
    // With an edited port, ticking the box sends the new port with the toggle.
    type(&f->gps_port, "2950");
    // The box does not wait for Apply. It takes the port as edited, 2950, because switching GPS on
    // with the stored 2947 would use a port the operator has just replaced.
    sp_gps_toggle(cs, true);
    const std::string gps = next_named("set_gps");
    EXPECT_NE(gps.find("\"enabled\":true,\"host\":\"127.0.0.1\",\"port\":2950"), std::string::npos) << gps;
    // The port went out with the toggle, so its field waits for the station as it would after an
    // Apply.
    EXPECT_EQ(se_state(&f->gps_port), SE_WAITING);
    reply(gps, "{\"type\":\"ok\"}");
    // The auto beacon: sent at once, never twice for the same value before the station shows it.
    EXPECT_TRUE(sp_beacon_pick(cs, 300));
    const std::string beacon = next_named("set_aprs_beacon");
    EXPECT_NE(beacon.find("\"interval_s\":300"), std::string::npos) << beacon;
    reply(beacon, "{\"type\":\"ok\"}");
    // The station still reports 900, so comparing with its value alone would send 300 again. The
    // value last sent is remembered as well, and the pick is turned down.
    EXPECT_FALSE(sp_beacon_pick(cs, 300));
    EXPECT_EQ(next(300), "");
    // The station's own value is not sent back; a new one forgets what was sent.
    station_model_on_config(cs, "{\"aprs_beacon_interval_s\":300}", nullptr);
    sp_sync_fields(cs);
    EXPECT_FALSE(sp_beacon_pick(cs, 300));
    // Zero is a value like any other here: it differs from the 300 now in force, so it is sent.
    EXPECT_TRUE(sp_beacon_pick(cs, 0));
    EXPECT_NE(next_named("set_aprs_beacon").find("\"interval_s\":0"), std::string::npos);
}

TEST(SettingsClock, DifferenceInWords) {
    // The difference is the station's clock less this device's, so a positive one means the
    // station is ahead. Exactly 2000 ms either way still counts as good, and 3000 ms does not.
    const struct {
        int64_t diff_ms;
        bool good;
        const char *text;
    } cases[] = {
        {1500, true, "none to speak of (within 2 seconds)"},
        {-2000, true, "none to speak of (within 2 seconds)"},
        {3000, false, "the station is 3 seconds ahead of this device"},
        {-3000, false, "the station is 3 seconds behind this device"},
    };
    for (const auto &c : cases) {
        char buf[160];
        // Starts as the opposite of the expected result, so a function that left it untouched
        // would fail the case.
        bool good = !c.good;
        sp_clock_difference(c.diff_ms, buf, sizeof buf, &good);
        EXPECT_EQ(good, c.good) << c.diff_ms;
        EXPECT_STREQ(buf, c.text) << c.diff_ms;
    }
}

// The notification table edits the record in force and writes notifications.cfg at once.
TEST_F(SettingsPages, NotificationChoicesAreSavedAtOnce) {
    const std::string file = dir.path + "/config/zevra/notifications.cfg";
    notif_prefs *p = act_notif_prefs();
    const int mail = np_kind_find("mail_arrived"), log_contact = np_kind_find("log_contact");
    // A kind that is not found would give a negative index, and the calls below use the index
    // directly.
    ASSERT_GE(mail, 0);
    ASSERT_GE(log_contact, 0);
    // Takes the record, the kind and the tone's index, and the file is read straight after with no
    // separate save. The file stores the short word "drill", not the label shown in the list.
    settings_notifs_pick_tone(p, mail, 1);  // "Drill note"
    EXPECT_NE(test_read_file(file).find("mail_arrived.tone=drill\n"), std::string::npos) << test_read_file(file);
    settings_notifs_set(p, log_contact, NP_CH_POPUP, true);
    EXPECT_NE(test_read_file(file).find("log_contact.popup=1\n"), std::string::npos) << test_read_file(file);
    // Restoring also writes the file. The pop-up is written out as 0 rather than left out, and the
    // tone picked above no longer appears.
    settings_notifs_restore(p);
    EXPECT_FALSE(np_on_in(p, log_contact, NP_CH_POPUP));
    EXPECT_NE(test_read_file(file).find("log_contact.popup=0\n"), std::string::npos) << test_read_file(file);
    EXPECT_EQ(test_read_file(file).find("mail_arrived.tone=drill"), std::string::npos);
    // A distress call's boxes are locked, with their reason.
    EXPECT_STREQ(settings_notifs_lock_tip(np_kind_find("emerg_call")), "A distress call must always reach you.");
    EXPECT_STREQ(settings_notifs_lock_tip(log_contact), "Always on");
    // Stacked below 830 wide or on a touch preset.
    EXPECT_TRUE(settings_notifs_stacked(829, false));
    EXPECT_FALSE(settings_notifs_stacked(830, false));
    EXPECT_TRUE(settings_notifs_stacked(1200, true));
}

// The Display sections follow the stored values the first time they are drawn.
TEST_F(SettingsPages, DisplaySectionsReplaceValuesNotInTheirLists) {
    // A saved pop-up time of 15 s is not in the list: stored as automatic in display.cfg.
    std::filesystem::create_directories(dir.path + "/config/zevra");
    // The file has to be written before the record is forgotten, because the next use of the
    // settings reads it.
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\ntoast_seconds=15\n";
    act_prefs_forget();
    // Loading keeps 15 as it stands. The list is applied only when the section follows the value,
    // so a value off the list can be in force until then.
    ASSERT_EQ(act_display_cfg()->toast_seconds, 15);
    settings_display_part display;
    settings_display_popup_follow(&display);
    // Automatic is -1 in the record and the word "auto" in the file.
    EXPECT_EQ(act_display_cfg()->toast_seconds, -1);
    EXPECT_NE(test_read_file(dir.path + "/config/zevra/display.cfg").find("toast_seconds=auto"), std::string::npos)
        << test_read_file(dir.path + "/config/zevra/display.cfg");
    // A scale of 1.1 becomes 100% and the desktop is asked to save its layout.
    const float before = vs_ui_scale();
    vs_ui_scale_set(1.1f);
    // Static, so it is not destroyed when the test ends, and a pointer to it held elsewhere would
    // still be good.
    static vdesktop desk;
    components_register_all(&desk);
    // Cleared after the components are registered, so that the flag checked below can come only
    // from the change of scale.
    desk.dirty = false;
    // Returns true when it had to change the scale and false when the value is already in the
    // list, so drawing again does not ask for another save.
    EXPECT_TRUE(settings_display_size_follow(&display));
    EXPECT_FLOAT_EQ(vs_ui_scale(), 1.0f);
    EXPECT_EQ(settings_display_layout_saves(&display), 1);
    EXPECT_TRUE(desk.dirty) << "the desktop saves its layout";
    EXPECT_FALSE(settings_display_size_follow(&display)) << "once in the list it stays";
    vs_ui_scale_set(before);
    // 1.2495 is near enough to count as 125%, while 1.2 is not near any row and falls back to
    // 100%. So does 0.5, but 3.5 gives 300%, so values above the list are treated differently from
    // those below it.
    const struct {
        float scale;
        const char *label;
    } rows[] = {{0.5f, "100%"}, {0.75f, "75%"}, {1.0f, "100%"}, {1.2f, "100%"}, {1.2495f, "125%"}, {3.5f, "300%"}};
    for (const auto &r : rows)
        EXPECT_STREQ(settings_display_scale_label(settings_display_scale_row(r.scale)), r.label) << r.scale;
}

// The Waterfall section edits the waterfall's own settings file: a rate off the list follows the
// nearest, a rate the record holds that the list lacks is stored as "10 a second" when drawn.
TEST_F(SettingsPages, WaterfallSectionStoresViewAndRate) {
    const std::string file = dir.path + "/config/zevra/waterfall.cfg";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(file) << "view=isometric\nfps=12\nspeed=3\n";
    // The file was written behind the record's back, so the record is dropped and the next wf_cfg
    // call reads the new text.
    wf_cfg_forget();
    EXPECT_EQ(wf_cfg()->view, 1);
    // Reading already moves the rate to the nearest in the list: the file's 12 becomes 10.
    EXPECT_EQ(wf_cfg()->fps, 10);
    EXPECT_FLOAT_EQ(wf_cfg()->speed, 3.0f);
    // Puts 12 straight into the record, past the rounding done on reading. This is the one way
    // here to reach the case where the section itself has to correct the rate.
    wf_cfg()->fps = 12;
    settings_display_part display;
    settings_display_waterfall_follow(&display);
    EXPECT_EQ(wf_cfg()->fps, 10);
    EXPECT_NE(test_read_file(file).find("fps=10\n"), std::string::npos) << test_read_file(file);
    // The correction rewrites the file, and the other settings in it must survive that.
    EXPECT_NE(test_read_file(file).find("view=isometric\n"), std::string::npos) << test_read_file(file);
    // Another rate in the record is followed by the drop-down, not overwritten.
    wf_cfg()->fps = 30;
    settings_display_waterfall_follow(&display);
    EXPECT_EQ(wf_cfg()->fps, 30);
    // The rows stand for 5, 10, 15 and 30 a second. A rate off the list shows row 1, so 0 shows as
    // 10 here, although the file reader turns fps=0 into 5.
    const struct {
        int fps, row;
    } rows[] = {{5, 0}, {10, 1}, {15, 2}, {30, 3}, {12, 1}, {0, 1}};
    for (const auto &r : rows) EXPECT_EQ(settings_display_rate_row(r.fps), r.row) << r.fps;
    // The history a 300-line picture shows, in words.
    char words[32];
    // 300 lines at speed 3 give 90 seconds, a tenth of a second for each line and each step of
    // speed.
    wf_time_words(wf_time_shown_s(3.0, 300), words, sizeof words);
    EXPECT_STREQ(words, "1 min 30 s");
    wf_cfg_forget();
}

TEST(WaterfallCfg, FileValuesAreClampedAndDurationsWorded) {
    // Each row's other columns show the defaults: view 0, palette 0, 10 a second, -80 dB, speed 1.
    // The rate goes to the nearest listed one, so 22 gives 15 and 23 gives 30. The floor is held
    // to -120 to -20 and the speed to 1 to 60, but a palette out of range falls back to 0. The
    // view's name must match in case, and spaces around the equals sign make the line ignored.
    const struct {
        const char *text;
        int view, palette, fps;
        float floor_db, speed;
    } files[] = {
        {"fps=12\n", 0, 0, 10, -80, 1},          {"fps=22\n", 0, 0, 15, -80, 1},
        {"fps=23\n", 0, 0, 30, -80, 1},          {"fps=0\n", 0, 0, 5, -80, 1},
        {"floor_db=-150\n", 0, 0, 10, -120, 1},  {"floor_db=0\r\n", 0, 0, 10, -20, 1},
        {"speed=0.5\n", 0, 0, 10, -80, 1},       {"speed=100\n", 0, 0, 10, -80, 60},
        {"palette=7\n", 0, 0, 10, -80, 1},       {"palette=-1\npalette2=3\n", 0, 0, 10, -80, 1},
        {"view=Isometric\n", 0, 0, 10, -80, 1},  {"view = isometric\n", 0, 0, 10, -80, 1},
        {"view=isometric\npalette=2\nfloor_db=-55.5\nspeed=4\nfps=30\n", 1, 2, 30, -55.5f, 4},
    };
    for (const auto &f : files) {
        wf_settings s{};
        wf_cfg_parse(&s, f.text);
        EXPECT_EQ(s.view, f.view) << f.text;
        EXPECT_EQ(s.palette, f.palette) << f.text;
        EXPECT_EQ(s.fps, f.fps) << f.text;
        EXPECT_FLOAT_EQ(s.floor_db, f.floor_db) << f.text;
        EXPECT_FLOAT_EQ(s.speed, f.speed) << f.text;
    }
    char buf[256];
    // The order here is the struct's own, with the rate last, unlike the columns of the table
    // above.
    wf_settings s{1, 2, -55.5f, 4, 30};
    wf_cfg_format(&s, buf, sizeof buf);
    EXPECT_STREQ(buf, "view=isometric\npalette=2\nfloor_db=-55.5\nspeed=4.0\nfps=30\n");
    // Seconds are rounded before they are split, so 59.6 reads "1 min" and not "60 s". Long times
    // are given in whole minutes: 629 s is 10.48 minutes and reads 10, 630 s is 10.5 and reads 11.
    // A negative time reads as zero.
    const struct {
        double seconds;
        const char *words;
    } words[] = {{45.4, "45 s"}, {59.6, "1 min"}, {90, "1 min 30 s"}, {629, "10 min"}, {630, "11 min"}, {-3, "0 s"}};
    for (const auto &w : words) {
        wf_time_words(w.seconds, buf, sizeof buf);
        EXPECT_STREQ(buf, w.words) << w.seconds;
    }
    // A speed below 1 counts as 1, so 0.5 gives 300 tenths of a second, 30 s and not 15. A
    // negative number of lines gives 0.
    EXPECT_DOUBLE_EQ(wf_time_shown_s(0.5, 300), 30.0);
    EXPECT_DOUBLE_EQ(wf_time_shown_s(2, -5), 0.0);
}

TEST_F(SettingsPages, TimeZoneIsAnEditOfTheDisplayPage) {
    sp_fields *f = sp_state();
    const int display = st_page_named("Display");
    // The mode alone is not enough: "zone" needs a name too, and the check refuses the page until
    // one is typed.
    type(&f->tz_mode, "zone");
    EXPECT_EQ(sp_page_state(cs, display), SE_NOT_APPLIED);
    g_seen_toasts.clear();
    EXPECT_FALSE(sp_page_apply(cs, display));
    EXPECT_TRUE(toasted("Time zone: type a zone name such as America/Denver."));
    // No zone database here: any name is taken, and the display settings keep it.
    type(&f->tz_name, "America/Denver");
    act_disconnect(cs);  // a local setting: applied without the station
    tick_until([&] { return cs->link_state != ZC_CONNECTED; });
    ASSERT_TRUE(sp_page_apply(cs, display));
    EXPECT_EQ(act_display_cfg()->time_zone, TZ_NAMED);
    EXPECT_STREQ(act_display_cfg()->time_zone_name, "America/Denver");
    EXPECT_NE(test_read_file(dir.path + "/config/zevra/display.cfg").find("America/Denver"), std::string::npos);
    sp_sync_fields(cs);
    EXPECT_EQ(sp_page_state(cs, display), SE_UNCHANGED) << "settles once the settings show it";
}

TEST_F(SettingsPages, ClosingWithUnappliedEditsShowsThePageAndAsks) {
    settings_focus_leaf(cs, "callsign");
    EXPECT_TRUE(settings_window_may_close(nullptr, cs)) << "nothing changed";
    // The edit is on the Display page while the selected row is on the Station page. The refusal
    // to close therefore has to move the selection, so the operator sees what is unapplied.
    type(&sp_state()->tz_mode, "local");
    EXPECT_FALSE(settings_window_may_close(nullptr, cs));
    EXPECT_TRUE(settings_ask_open());
    EXPECT_EQ(st_page_of(settings_selected_row()), st_page_named("Display"));
}

TEST_F(SettingsPages, DebuggingAndAdvancedPagesApplyTheirFields) {
    sp_fields *f = sp_state();
    // Marks the radio's state as reported, so that the sync fills the wire log field with "0" and
    // the edit to "1" is a change from something known.
    cs->rig->received = true;
    sp_sync_fields(cs);
    EXPECT_STREQ(f->dbg_wire.edit, "0");
    type(&f->dbg_wire, "1");
    ASSERT_TRUE(sp_page_apply(cs, st_page_named("Debugging")));
    const std::string wire = next_named("set_cat_wire_log");
    EXPECT_NE(wire.find("true"), std::string::npos) << wire;
    reply(wire, "{\"type\":\"ok\"}");
    type(&f->hub, "127.0.0.1:16942");
    // The page is applied by its index, and its row need not be listed: this test sets no release
    // status, which is what the tree needs to show it.
    ASSERT_TRUE(sp_page_apply(cs, st_page_named("Advanced")));
    const std::string hub = next_named("set_audio_backend");
    EXPECT_NE(hub.find("\"null\""), std::string::npos) << hub;
    EXPECT_NE(hub.find("127.0.0.1:16942"), std::string::npos) << hub;
}

TEST(TimeWindow, PollIntervalsAndTheFirstPage) {
    // Without a connection nothing is asked, however long it has been. With nothing received yet
    // the question is due at once. After that the wait is 10 seconds, or 1 when fast, and the
    // exact limit already counts as due.
    const struct {
        bool connected, received, fast;
        double since;
        bool due;
    } polls[] = {
        {false, false, false, 100, false}, {true, false, false, 0, true}, {true, true, false, 9.9, false},
        {true, true, false, 10, true},     {true, true, true, 0.9, false}, {true, true, true, 1.0, true},
    };
    for (const auto &p : polls)
        EXPECT_EQ(time_poll_due(p.connected, p.received, p.fast, p.since), p.due) << p.connected << p.received
                                                                                  << p.fast << " " << p.since;
    // After a press the dialog gives the station 2 seconds. At 2.1 the first page returns only if
    // the start time is still the one seen at the press; a change from 0 to 7 means that a run did
    // begin, even if it is already over.
    const struct {
        bool running, pressed;
        double since_press;
        int64_t started, at_press;
        bool first;
    } pages[] = {
        {false, false, 0, 0, 0, true},   {true, false, 0, 5, 0, false},  {false, true, 1.9, 0, 0, false},
        {false, true, 2.1, 0, 0, true},  {false, true, 2.1, 7, 0, false},
    };
    for (const auto &p : pages)
        EXPECT_EQ(time_dialog_first_page(p.running, p.pressed, p.since_press, p.started, p.at_press), p.first)
            << p.running << p.pressed << " " << p.since_press;
}

TEST_F(SettingsPages, TimeWindowPollsAndAStartNotTakenShowsTheFirstPageAgain) {
    time_window_reset(cs);
    // The time is passed in, so the test moves the clock by hand and the 10 second waits take no
    // real time.
    time_window_tick(cs, 100.0);
    std::string cmd = next_named("get_wwv_check");
    ASSERT_FALSE(cmd.empty());
    reply(cmd, "{\"type\":\"ok\",\"state\":\"idle\",\"running\":false,\"started_ms\":0}");
    // The answer reaches the check's model by its registered name; here it is handed over directly.
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"idle\",\"running\":false,\"started_ms\":0}", 100.0));
    ASSERT_TRUE(cs->wwv->received);
    time_window_tick(cs, 105.0);
    EXPECT_EQ(next(200), "") << "not before 10 s";
    time_window_tick(cs, 110.0);
    cmd = next_named("get_wwv_check");
    ASSERT_FALSE(cmd.empty()) << "every 10 s";
    reply(cmd, "{\"type\":\"ok\",\"state\":\"idle\",\"running\":false,\"started_ms\":0}");
    // Start, which the daemon does not take: the dialog waits 2 s, then shows its first page.
    time_window_open_dialog(cs);
    reply(next_named("get_wwv_check"), "{\"type\":\"ok\",\"state\":\"idle\",\"running\":false}");
    time_window_press_start(cs, 120.0);
    const std::string start = next_named("wwv_check");
    EXPECT_NE(start.find("\"action\":\"start\""), std::string::npos) << start;
    reply(start, "{\"type\":\"error\",\"error\":\"no radio\"}");
    // One second after the press at 120.0 the dialog still waits, even though the refusal is
    // already in.
    EXPECT_FALSE(time_window_first_page(cs, 121.0));
    // With the dialog open the state is asked every second.
    time_window_tick(cs, 121.5);
    EXPECT_FALSE(next_named("get_wwv_check").empty());
    // Now 2.5 seconds have passed with no run started, so the dialog goes back to its first page.
    EXPECT_TRUE(time_window_first_page(cs, 122.5));
    time_window_reset(cs);
}

// The station's clock-looks-off notice offers what helps: WWV when the radio is on HF, the clock
// set from this computer on FM, this computer's own settings when the station runs here unchecked.
TEST_F(SettingsPages, TimeWindowClockNoticeOffersWhatHelps) {
    char text[400];
    // Starts at -1, which is none of the offers, so the 0 expected further down must have been
    // written by the call.
    int offer = -1;
    EXPECT_FALSE(time_clock_notice(cs, 100, text, sizeof text, &offer)) << "no notice, nothing shown";
    // The last argument raises the notice when true and clears it when false, as the end of the
    // test does.
    notices_model_local(cs, "clock_looks_off", "", true);
    ASSERT_TRUE(time_clock_notice(cs, 100, text, sizeof text, &offer));
    EXPECT_STREQ(text, "This station's clock looks off.");
    EXPECT_EQ(offer, 0) << "no WWV state yet: no button";
    // On HF the offer is WWV, 1, even for a station on this computer. On FM the host decides: a
    // local one gives 3, this computer's own settings, and any other gives 2. The local names are
    // matched without regard to case, and "::1" counts as one.
    const struct {
        const char *status, *host;
        int offer;
    } rows[] = {
        {"{\"state\":\"idle\",\"fm\":false}", "localhost", 1},
        {"{\"state\":\"idle\",\"fm\":true}", "LocalHost", 3},
        {"{\"state\":\"idle\",\"fm\":true}", "::1", 3},
        {"{\"state\":\"idle\",\"fm\":true}", "station.example", 2},
    };
    // The loop overwrites the host in the client state, so the real one is kept and put back after
    // it.
    const std::string host = cs->host;
    for (const auto &r : rows) {
        ASSERT_TRUE(cs_wwv_parse(cs->wwv, r.status, 100));
        std::snprintf(cs->host, sizeof cs->host, "%s", r.host);
        ASSERT_TRUE(time_clock_notice(cs, 100, text, sizeof text, &offer)) << r.status << r.host;
        EXPECT_EQ(offer, r.offer) << r.status << " " << r.host;
    }
    std::snprintf(cs->host, sizeof cs->host, "%s", host.c_str());
    // Nothing while a check runs.
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"listening\",\"running\":true,\"started_ms\":5}", 100));
    EXPECT_FALSE(time_clock_notice(cs, 100, text, sizeof text, &offer));
    notices_model_local(cs, "clock_looks_off", "", false);
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"idle\"}", 100));
    EXPECT_FALSE(time_clock_notice(cs, 100, text, sizeof text, &offer)) << "cleared";
}

// Each clock row says where its time comes from; WWV's row carries the check's result.
TEST_F(SettingsPages, TimeWindowClockRowsSayWhereEachTimeComesFrom) {
    char text[600];
    int tone = -1;
    // A result of 0 means that the line has no clock to show yet; the calls below give more than 0
    // once the station has reported its time.
    EXPECT_EQ(time_station_line(cs, 0, text, sizeof text, &tone), 0);
    EXPECT_STREQ(text, "waiting for the station to report its clock");
    station_time_on_status(cs, "{\"station_time_ms\":1790000000000,\"time_set_by\":\"internet\"}");
    const int64_t device = nt_device_ms();
    EXPECT_GT(time_station_line(cs, device, text, sizeof text, &tone), 0);
    // Searching backwards from position 0 matches only at the start of the text. The rest depends
    // on the device's clock and is left unchecked.
    EXPECT_EQ(std::string(text).rfind("last set from a computer that had checked internet time. ", 0), 0u) << text;
    // The tone grades the source: 2 for a time that goes back to the internet, 1 for one set by
    // hand.
    EXPECT_EQ(tone, 2);
    station_time_on_status(cs, "{\"station_time_ms\":1790000000000,\"time_set_by\":\"operator\"}");
    time_station_line(cs, device, text, sizeof text, &tone);
    EXPECT_EQ(std::string(text).rfind("last set by hand. ", 0), 0u) << text;
    EXPECT_EQ(tone, 1);

    EXPECT_EQ(time_wwv_line(cs, 100, text, sizeof text, &tone), 0);
    EXPECT_STREQ(text, "not checked yet: choose WWV by radio below");
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"listening\",\"running\":true,\"message\":\"Listening on 10 MHz.\"}",
                             100));
    time_wwv_line(cs, 100, text, sizeof text, &tone);
    EXPECT_STREQ(text, "Listening on 10 MHz.");
    EXPECT_EQ(tone, 0);
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"idle\",\"end\":\"failed\",\"message\":\"WWV was not heard.\"}", 100));
    // A check that failed leaves its message but no time, so the result stays 0 as it was before
    // any check.
    EXPECT_EQ(time_wwv_line(cs, 100, text, sizeof text, &tone), 0);
    EXPECT_STREQ(text, "WWV was not heard.");
    ct_zone_set(0, "");
    // The radio's error agrees in both units: -3.5 Hz at 10,000,000 Hz is -0.35 ppm. The sign
    // becomes the word "low" for the hertz and stays a minus for the ppm.
    ASSERT_TRUE(cs_wwv_parse(cs->wwv,
                             "{\"state\":\"idle\",\"end\":\"done\",\"confirmed\":true,\"utc_now_ms\":1790000000000,"
                             "\"ended_ms\":1790000000000,\"wwv_minus_station_ms\":-2500,\"time_set_tried\":true,"
                             "\"time_set_ok\":true,\"carrier\":true,\"carrier_hz\":10000000,\"err_hz\":-3.5,"
                             "\"ppm\":-0.35,\"ppm_ok\":true}",
                             100));
    EXPECT_GT(time_wwv_line(cs, 100, text, sizeof text, &tone), 0);
    EXPECT_EQ(tone, 2);
    char at[32];
    // The expected hour and minute come from the same formatter as the row, so the text does not
    // depend on the zone in force.
    ct_hm_z(1790000000000, at, sizeof at);
    EXPECT_EQ(std::string(text), std::string("checked at ") + at +
                                     ". The station's clock was set from it. The radio's dial reads 3.50 Hz low at 10 "
                                     "MHz (-0.350 ppm): within the 1.5 ppm Zevra needs.");
}

// A typed date and time: the hint until it is one, then the UTC it stands for; the hourly
// correction starts only for a radio Zevra tunes, but can always be stopped.
TEST_F(SettingsPages, TimeWindowTypedTimeHourlyButtonAndTheSourceOfARun) {
    // With the zone set to 0 the typed time is taken as UTC, so the expected value below needs no
    // offset.
    ct_zone_set(0, "");
    char text[300];
    int64_t ms = 0;
    // 30 February has the right form but is not a day in the calendar, so it gets the same hint as
    // text that is no date at all.
    EXPECT_FALSE(time_typed_line("2026-02-30", "14:03", text, sizeof text, &ms));
    EXPECT_STREQ(text, "Not a date and time yet: write the date as 2026-11-20 and the time as 14:03 or 14:03:30.");
    ASSERT_TRUE(time_typed_line("2026-11-20", "14:03:30", text, sizeof text, &ms));
    // Built from the day number and the time of day: 14:03:30 is 50,610 seconds, or 50,610,000 ms
    // into the day.
    EXPECT_EQ(ms, days_from_civil(2026, 11, 20) * 86400000LL + (14 * 3600 + 3 * 60 + 30) * 1000LL);
    EXPECT_EQ(std::string(text).rfind("That is 2026-11-20 14:03:30", 0), 0u) << text;
    // Starting needs a radio that can be tuned, but the third case shows that an hourly correction
    // already on can be stopped without one. Neither works without a connection or the permission.
    const struct {
        bool connected, may, hourly_on, can_tune, enabled;
    } hourly[] = {
        {true, true, false, false, false}, {true, true, false, true, true},  {true, true, true, false, true},
        {false, true, true, true, false},  {true, false, true, true, false},
    };
    for (const auto &h : hourly)
        EXPECT_EQ(time_hourly_enabled(h.connected, h.may, h.hourly_on, h.can_tune), h.enabled)
            << h.connected << h.may << h.hourly_on << h.can_tune;
    // A running check selects the WWV source once per run.
    time_window_reset(cs);
    EXPECT_EQ(time_window_source(cs), 0);
    // The start time tells one run from another, so 5000 stands for this run until a different one
    // is reported.
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"listening\",\"running\":true,\"started_ms\":5000}", 100));
    time_window_tick(cs, 100);
    EXPECT_EQ(time_window_source(cs), 2);
    const char *running = "{\"type\":\"ok\",\"state\":\"listening\",\"running\":true,\"started_ms\":5000}";
    std::string ask = next_named("get_wwv_check");
    ASSERT_FALSE(ask.empty());
    reply(ask, running);
    // While a check runs the station is asked every second.
    time_window_tick(cs, 100.5);
    // Half a second is too soon for the next question; at 101 a full second has passed and the
    // tick asks again.
    EXPECT_EQ(next(200), "");
    time_window_source_set(cs, 1);
    time_window_tick(cs, 101);
    ask = next_named("get_wwv_check");
    ASSERT_FALSE(ask.empty());
    reply(ask, running);
    EXPECT_EQ(time_window_source(cs), 1) << "the operator's choice stands during the same run";
    // A new start time is a new run, so the next tick selects WWV again over the choice made
    // during the last one.
    ASSERT_TRUE(cs_wwv_parse(cs->wwv, "{\"state\":\"listening\",\"running\":true,\"started_ms\":9000}", 102));
    time_window_tick(cs, 102);
    EXPECT_EQ(time_window_source(cs), 2);
    time_window_reset(cs);
}

}  // namespace settings_pages_test
