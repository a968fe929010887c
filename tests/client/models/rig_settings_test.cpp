// The radio settings model and its reminder (kept across a restart through rig_nag.txt), the rig
// summary and the attention badges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/attention_badges.h"
#include "client/models/emergency_model.h"
#include "client/models/mail_model.h"
#include "client/models/models.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/models/rig_settings_model.h"
#include "client/models/rig_summary.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace rig_settings_test {

// Runs the radio settings model from parsed JSON through its wording, its timed reminder and the
// badges that show it. The fixture gives each case its own data folder and a full client state,
// and replaces the toast output with a recorder, so a raised reminder can be counted and read
// back. Time is passed in as a number, which lets the reminder test cross a day and a restart
// without waiting. The rig summary needs no client state and is built from a plain input struct.
struct SeenNotice {
    int kind, level;
    std::string text, tag;
};
// Global because the hook is a plain function with no pointer to the fixture; SetUp empties it so
// that counts start at zero.
std::vector<SeenNotice> g_notices;

// Null text or tag is stored as an empty string, since building a std::string from null is
// undefined. The new size serves as the id, so the first notice gets 1 and no id is 0.
uint64_t record_toast(int kind, int level, const char *text, const char *tag, uint64_t) {
    g_notices.push_back({kind, level, text ? text : "", tag ? tag : ""});
    return g_notices.size();
}

// Nothing is proposed for the settings themselves and two changes for the setup. The radio id and
// both counts together form the key the reminder is remembered by.
const char *k_proposed =
    "{\"settings_state\":\"proposed\",\"proposal_n\":0,\"setup_state\":\"proposed\",\"setup_proposal_n\":2,"
    "\"radio_id\":\"IC-7300 #1234\",\"setup_settings\":[{\"setting\":\"CI-V echo\",\"status\":\"proposed\"}]}";

class RigSettings : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-rigset"};
    std::optional<TestEnv> env;
    client_state *cs = nullptr;

    void SetUp() override {
        // This case's data folder, the settings read again (and put back when it ends).
        env.emplace("ZEVRA_DATA_DIR", (dir.path + "/data").c_str());
        g_notices.clear();
        // Set before the client is made, so that no notice raised from then on gets past the
        // recorder.
        np_toast_hook(record_toast);
        cs = make();
    }
    void TearDown() override {
        drop(cs);
        // The hook and the installed preferences are process-wide and would otherwise carry over
        // into the next test. The environment goes back last, after the client that used the
        // folder is gone.
        np_toast_hook(nullptr);
        np_install(nullptr);
        env.reset();
    }
    // Gives back either a state with its models or null; if the models cannot be made, the
    // half-built state is destroyed here.
    static client_state *make() {
        client_state *c = client_state_create();
        if (c && !client_models_create(c)) {
            client_state_destroy(c);
            return nullptr;
        }
        return c;
    }
    // Models go first, because destroying them still takes the state as its argument.
    static void drop(client_state *c) {
        client_models_destroy(c);
        client_state_destroy(c);
    }
    // Returns the raw bytes so that tabs and the line end can be compared; a file that cannot be
    // opened reads as an empty string.
    std::string nag_file() const {
        std::ifstream f(dir.path + "/data/client_data/rig_nag.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(RigSettings, ProposalIsPendingAndTheReviewCountsIt) {
    rig_settings_model &m = cs->rig_settings->model;
    EXPECT_FALSE(cs_rig_settings_parse("{\"proposal_n\":3}", &m)) << "no settings_state";
    EXPECT_FALSE(m.valid);
    ASSERT_TRUE(cs_rig_settings_parse(k_proposed, &m));
    EXPECT_TRUE(m.pending);
    char buf[400];
    // The count adds both proposals, 0 settings and 2 setup changes.
    EXPECT_STREQ(rig_settings_review_text(&m, buf, sizeof buf), "Zevra wants to change 2 settings on your radio: review");
    EXPECT_STREQ(rig_setup_state_text(&m, buf, sizeof buf),
                 "Zevra proposes 2 changes so it can talk to this radio. Nothing is written until you choose below.");
    EXPECT_TRUE(rig_setup_can_apply(&m));

    // Applied: two of five rows and the wanted mode could not be set.
    ASSERT_TRUE(cs_rig_settings_parse(
        "{\"settings_state\":\"applied\",\"mode_wanted\":true,\"mode_status\":\"not_set\",\"auto_settings\":["
        "{\"setting\":\"a\",\"status\":\"set\"},{\"setting\":\"b\",\"status\":\"not_set\"},{\"setting\":\"c\",\"status\":\"set\"},"
        "{\"setting\":\"d\",\"status\":\"not_set\"},{\"setting\":\"e\",\"status\":\"already\"}]}",
        &m));
    // Only accepted messages count: the proposal and this one make 2, and the refused first
    // message adds nothing.
    EXPECT_EQ(m.updates, 2);
    // The wanted mode counts as one more item beside the five rows. Rows b and d and the mode
    // failed, hence 3 of 6; "already" is not a failure.
    EXPECT_STREQ(rig_settings_state_text(&m, buf, sizeof buf), "3 of 6 could not be set: set them on the radio by hand.");
    EXPECT_TRUE(rig_settings_can_apply(&m));

    // What waiting costs: two rows listed, the rest counted; a filter row names the narrow filter.
    ASSERT_TRUE(cs_rig_settings_parse(
        "{\"settings_state\":\"proposed\",\"proposal_n\":3,\"auto_settings\":["
        "{\"setting\":\"TX BPF\",\"status\":\"proposed\",\"radio_now_words\":\"narrow\",\"wanted_words\":\"wide\"},"
        "{\"setting\":\"USB MOD level\",\"status\":\"proposed\"},{\"setting\":\"AGC\",\"status\":\"proposed\"}]}",
        &m));
    EXPECT_STREQ(rig_settings_cost_text(&m, buf, sizeof buf),
                 "Not applied yet: TX BPF (now narrow, Zevra wants wide); USB MOD level and 1 more. The radio keeps its "
                 "own values until you answer, so a narrow transmit filter can cut off part of Zevra's signal.");
    // Modes are shown in capitals, and an empty one means the radio's mode has not been read.
    EXPECT_STREQ(rig_mode_words("usb-d"), "USB-D");
    EXPECT_STREQ(rig_mode_words(""), "not read");
}

TEST_F(RigSettings, ReminderRaisedAgainSnoozedAndKeptAcrossARestart) {
    ASSERT_TRUE(cs_rig_settings_parse(k_proposed, &cs->rig_settings->model));
    // A whole number of seconds, 1800000000, which makes the times written to the file easy to
    // follow.
    const double t0 = 1.8e9;
    EXPECT_EQ(rig_nag_tick(cs, t0), RIG_NAG_RAISE);
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].kind, np_kind_find("rig_proposal"));
    EXPECT_EQ(g_notices[0].level, 2);
    EXPECT_EQ(g_notices[0].tag, "settings:rig_settings");
    // A badge of -1 is a mark without a number; 0 is no badge.
    EXPECT_EQ(attn_badge_settings(cs), -1);
    EXPECT_EQ(rig_nag_tick(cs, t0 + 1799), RIG_NAG_NOTHING);
    // An unanswered reminder comes back after 1800 seconds, counted from the last time it was
    // raised, and not one second earlier.
    EXPECT_EQ(rig_nag_tick(cs, t0 + 1800), RIG_NAG_RAISE);
    EXPECT_EQ(g_notices.size(), 2u);

    // "Not now": a day's snooze, written as one line.
    ASSERT_TRUE(rig_nag_not_now(cs, t0 + 1900.4));
    // The end is 1800000000 + 1900.4 + 86400, written without its fraction. After the tab comes
    // the key: radio id, settings count 0 and setup count 2, joined by "#".
    EXPECT_EQ(nag_file(), "1800088300\tIC-7300 #1234#0#2\n");
    EXPECT_EQ(rig_nag_tick(cs, t0 + 1901), RIG_NAG_NOTHING);
    EXPECT_EQ(attn_badge_settings(cs), 0);

    // A restart of the client keeps the snooze.
    drop(cs);
    cs = make();
    ASSERT_NE(cs, nullptr);
    ASSERT_TRUE(cs_rig_settings_parse(k_proposed, &cs->rig_settings->model));
    // More than 1800 seconds have passed since the last notice, so only the snooze read back from
    // the file can be holding it.
    EXPECT_EQ(rig_nag_tick(cs, t0 + 5000), RIG_NAG_NOTHING);
    EXPECT_EQ(g_notices.size(), 2u);
    // A changed proposal count raises it at once.
    std::string changed = k_proposed;
    // The 20 characters replaced are the quoted name, the colon and the old digit.
    changed.replace(changed.find("\"setup_proposal_n\":2"), 20, "\"setup_proposal_n\":3");
    ASSERT_TRUE(cs_rig_settings_parse(changed.c_str(), &cs->rig_settings->model));
    // The key now ends in "#0#3", which no longer matches the snoozed "#0#2", so the snooze does
    // not cover it.
    EXPECT_EQ(rig_nag_tick(cs, t0 + 5001), RIG_NAG_RAISE);
    // The snooze ends a day later for the snoozed proposal too.
    ASSERT_TRUE(cs_rig_settings_parse(k_proposed, &cs->rig_settings->model));
    EXPECT_EQ(rig_nag_tick(cs, t0 + 1900.4 + 86400), RIG_NAG_RAISE);
    // No proposal: a standing reminder is cleared.
    ASSERT_TRUE(cs_rig_settings_parse("{\"settings_state\":\"in_place\"}", &cs->rig_settings->model));
    // CLEAR is reported once, while a reminder stands; the next tick has nothing left to clear.
    EXPECT_EQ(rig_nag_tick(cs, t0 + 90000), RIG_NAG_CLEAR);
    EXPECT_EQ(rig_nag_tick(cs, t0 + 90001), RIG_NAG_NOTHING);

    rig_nag n{};
    // A line needs a time above zero, a tab and a key that is not empty. The key may hold "#"
    // itself, as only the tab separates the two.
    struct Line {
        const char *text;
        bool ok;
    } lines[] = {{"100\tkey#1#0\n", true}, {"0\tkey\n", false}, {"100 key\n", false}, {"100\t\n", false}, {"x\tkey", false}};
    for (const Line &l : lines) EXPECT_EQ(rig_nag_snooze_parse(&n, l.text), l.ok) << l.text;
}

TEST(RigSummary, PortsListsAndStatus) {
    // A name is stable if it follows the adapter: COM with digits and nothing after them, a by-id
    // path, or "usb:" with something behind it. /dev/ttyUSB0 only says which slot was free.
    struct Port {
        const char *name;
        bool stable;
    } ports[] = {{"COM7", true}, {"COM", false}, {"COM7a", false}, {"/dev/ttyUSB0", false},
                 {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true}, {"usb:", false}, {"usb:1-2", true}, {"", false}};
    for (const Port &p : ports) EXPECT_EQ(rig_summary_port_is_stable(p.name), p.stable) << p.name;

    rig_summary_input in{};
    rig_summary out;
    rig_summary_build(&in, &out);
    ASSERT_EQ(out.by_itself.count, 1);
    EXPECT_STREQ(out.by_itself.lines[0].text, "No rig control is chosen: Zevra sends nothing to a radio. Choose your radio under More.");
    EXPECT_TRUE(rig_summary_more_default_open(&in));

    in.rig_known = true;
    snprintf(in.backend, sizeof in.backend, "omnirig");
    snprintf(in.key_tier, sizeof in.key_tier, "cat");
    snprintf(in.device, sizeof in.device, "/dev/ttyUSB0");
    in.can_set_freq = true;
    in.poll_in_force_ms = 175;
    in.work_mode = 2;
    rig_settings_model m{};
    std::string manual = "{\"settings_state\":\"in_place\",\"manual_settings\":[";
    // Makes S0 to S5, with a comma before each but the first. The row added after the loop applies
    // only to USB, which is not the mode set in work_mode.
    for (int i = 0; i < 6; i++) manual += std::string(i ? "," : "") + "{\"setting\":\"S" + std::to_string(i) + "\",\"value_text\":\"on\"}";
    manual += ",{\"setting\":\"U\",\"value_text\":\"x\",\"when\":\"usb\"}]}";
    ASSERT_TRUE(cs_rig_settings_parse(manual.c_str(), &m));
    // The input holds a pointer to m, so the later change of m.pending is seen without setting it
    // again.
    in.settings = &m;
    rig_summary_build(&in, &out);
    EXPECT_STREQ(out.by_itself.lines[1].text, "Asking every 175 ms.");
    EXPECT_TRUE(out.by_itself.lines[1].detail);
    EXPECT_STREQ(out.by_itself.lines[3].text,
                 "The port is named by a slot, so after an unplug Zevra cannot tell the radio from another adapter. "
                 "Choosing the port by its full name under More fixes that.");
    // The list holds S0 to S3, one line for the USB row and one for the rest. S4 and S5 are that
    // rest, so hand_more is 2 and the USB row is not counted in it.
    ASSERT_EQ(out.by_hand.count, 6);
    EXPECT_STREQ(out.by_hand.lines[3].text, "S3: on");
    EXPECT_STREQ(out.by_hand.lines[4].text, "For USB (1) is under More: it does not apply to the mode you are in.");
    EXPECT_STREQ(out.by_hand.lines[5].text, "and 2 more under More, each with where to find it on the radio.");
    EXPECT_EQ(out.hand_more, 2);
    // The advice about the port name does not call for attention by itself; a pending proposal
    // does.
    EXPECT_FALSE(rig_summary_attention(&in));
    m.pending = true;
    EXPECT_TRUE(rig_summary_attention(&in));
    EXPECT_TRUE(rig_summary_more_default_open(&in));

    char status[200];
    rig_summary_status_words("omnirig", "IC-7300", "cat", true, status, sizeof status);
    EXPECT_STREQ(status, "Rig: IC-7300, by CAT; keyed by CAT  [KEYED]");
    rig_summary_status_words("dummy", "", "", false, status, sizeof status);
    EXPECT_STREQ(status, "Rig: the test rig (no radio); nothing keys the radio (VOX)");
    char name[64];
    // Both the folder before the backslash and the ending are cut, the ending in any letter case.
    rig_summary_radio_name("C:\\rigs\\FT-991A.INI", name, sizeof name);
    EXPECT_STREQ(name, "FT-991A");
}

TEST_F(RigSettings, BadgesFollowTheirKindsChannels) {
    cs_mail *mail = cs->mail;
    const struct {
        const char *folder;
        bool read;
    } rows[] = {{"inbox", false}, {"inbox", false}, {"inbox", true}, {"sent", false}};
    for (const auto &r : rows) {
        // Rows go straight into the model's list, and the count must grow with them. Of the four,
        // only the first two are both unread and in the inbox.
        cs_mail_row &row = mail->list[mail->list_count++];
        snprintf(row.folder, sizeof row.folder, "%s", r.folder);
        row.read = r.read;
    }
    EXPECT_EQ(attn_badge_mail(cs), 2) << "unread Inbox mail only";
    notif_prefs p;
    np_defaults(&p);
    np_set(&p, np_kind_find("mail_arrived"), NP_CH_BADGE, false);
    // The emergency badge is switched off as well, so the open call below shows that its mark does
    // not depend on this preference.
    np_set(&p, np_kind_find("emerg_call"), NP_CH_BADGE, false);
    np_install(&p);
    EXPECT_EQ(attn_badge_mail(cs), 0) << "the kind's badge channel is off";

    EXPECT_EQ(attn_badge_emergency(cs), 0);
    cs->emergency->incidents[0].kind = 1;
    cs->emergency->incident_count = 1;
    EXPECT_EQ(attn_badge_emergency(cs), -1) << "the mark stays while a call is open";
    cs->emergency->incidents[0].acknowledged = true;
    EXPECT_EQ(attn_badge_emergency(cs), 0);

    // The first number selects the form of the badge: 1 shows the count of 4, 0 a mark without a
    // number, and -1 nothing even though 4 are waiting.
    EXPECT_EQ(attn_badge_chat(cs, 1, 4), 4);
    EXPECT_EQ(attn_badge_chat(cs, 0, 4), -1);
    EXPECT_EQ(attn_badge_chat(cs, -1, 4), 0);
    EXPECT_EQ(attn_badge_notifications(cs), 0);
    cs_notify(cs, 2, "Something", "settings", "x", false, 1.0);
    EXPECT_EQ(attn_badge_notifications(cs), 1);
}

}  // namespace rig_settings_test
