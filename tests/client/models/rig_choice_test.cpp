// The guided rig choice turned into set_rig parameters, the choice filled from the stored
// configuration, the pending view's notes, and the slow-class question.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/models/rig_choice.h"

namespace rig_choice_test {

rig_file_row file(const char *name, bool cat_ptt, int keying = 0, int cat_keying = 0, bool slow = false) {
    rig_file_row r{};
    snprintf(r.file, sizeof r.file, "%s", name);
    snprintf(r.name, sizeof r.name, "%s radio", name);
    r.usable = true;
    r.cat_ptt = cat_ptt;
    r.keying = keying;
    r.cat_keying = cat_keying;
    r.slow = slow;
    return r;
}

// The keying choice is a number: 0 is by CAT, 1 and 2 are the RTS and DTR lines on the chosen
// port, 3 and 4 are the same two lines on keyport.
rig_guided guided(const char *radio, const char *port, int ptt, const char *keyport = "") {
    rig_guided g{};
    snprintf(g.radio, sizeof g.radio, "%s", radio);
    snprintf(g.port, sizeof g.port, "%s", port);
    snprintf(g.keyport, sizeof g.keyport, "%s", keyport);
    g.ptt = ptt;
    return g;
}

// The ptt_line values are 0 for none, 1 for RTS and 2 for DTR. A keying choice on another port is
// stored as one of these lines plus a ptt_device, not as a number of its own.
rig_config config(const char *kind, const char *device, const char *ini, int ptt_line, int baud = 0,
                  bool invert = false, const char *ptt_device = "") {
    rig_config c{};
    c.valid = true;
    snprintf(c.kind, sizeof c.kind, "%s", kind);
    snprintf(c.device, sizeof c.device, "%s", device);
    snprintf(c.ini, sizeof c.ini, "%s", ini);
    snprintf(c.ptt_device, sizeof c.ptt_device, "%s", ptt_device);
    c.ptt_line = ptt_line;
    c.baud = baud;
    c.ptt_invert = invert;
    return c;
}

TEST(RigChoice, GuidedChoicesToParameters) {
    const rig_file_row cat = file("ic7300.ini", true);
    const rig_file_row cat_no_ptt = file("old.ini", false, 0, 2);
    const rig_file_row line_file = file("signalink.ini", false, 1);
    // The row stays usable with a CAT transmit command, so the unsupported text alone must be what
    // refuses it.
    rig_file_row broken = file("x.ini", true);
    snprintf(broken.unsupported, sizeof broken.unsupported, "it needs a newer firmware");
    snprintf(broken.unsupported_fix, sizeof broken.unsupported_fix, "Update the radio.");
    // The last three fields are compared only when missing is null; in the other rows they are
    // fillers.
    struct Case {
        rig_guided g;
        const rig_file_row *row;
        const char *missing;  // null: complete
        const char *kind;
        const char *ini;
        // Choices 3 and 4 fold back to a line: choice 4 with COM8 as keying port gives ptt_line 2.
        // A file keyed by a line takes only choices 1 and 2, so choice 3 is turned down even with
        // a second port given. Choice 0 needs a CAT transmit command in the file, and a file name
        // without a row counts as no radio chosen.
        int ptt_line;
    } cases[] = {
        {guided("none", "", 0), nullptr, nullptr, "none", "", 0},
        {guided("", "", 0), nullptr, nullptr, "none", "", 0},
        {guided("signalink.ini", "/dev/ttyUSB0", 3, "/dev/ttyUSB1"), &line_file, "Choose how the radio is keyed", "", "", 0},
        {guided("signalink.ini", "/dev/ttyUSB0", 1), &line_file, nullptr, "ptt-serial", "signalink.ini", 1},
        {guided("line-only", "", 1), nullptr, "Select your serial port", "", "", 0},
        {guided("line-only", "/dev/pts/3", 2), nullptr, nullptr, "ptt-serial", "", 2},
        {guided("ic7300.ini", "", 0), &cat, "Select your serial port", "", "", 0},
        {guided("ic7300.ini", "COM7", 0), &cat, nullptr, "omnirig", "ic7300.ini", 0},
        {guided("ic7300.ini", "COM7", 3), &cat, "Select the keying port", "", "", 0},
        {guided("ic7300.ini", "COM7", 4, "COM7"), &cat, "The keying port is the CAT port: choose \"on the CAT port\"", "", "", 0},
        {guided("ic7300.ini", "COM7", 4, "COM8"), &cat, nullptr, "omnirig", "ic7300.ini", 2},
        {guided("old.ini", "COM7", 0), &cat_no_ptt, "Choose how the radio is keyed", "", "", 0},
        {guided("nothere.ini", "COM7", 1), nullptr, "Select your radio", "", "", 0},
        {guided("x.ini", "COM7", 0), &broken, "Zevra cannot use the x.ini radio: it needs a newer firmware. Update the radio.", "", "", 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        rig_params p;
        // No stored configuration is passed, so nothing can be carried over from one;
        // StoredConfigurationAndItsBaud covers that.
        const char *missing = rig_guided_to_params(&c.g, c.row, nullptr, &p);
        if (c.missing) {
            // Must be an ASSERT: the comparison below needs a real string.
            ASSERT_NE(missing, nullptr) << "case " << i;
            EXPECT_STREQ(missing, c.missing) << "case " << i;
        } else {
            // The streamed text is evaluated only if the check fails, and then missing is not
            // null.
            EXPECT_EQ(missing, nullptr) << "case " << i << ": " << missing;
            EXPECT_STREQ(p.kind, c.kind) << "case " << i;
            EXPECT_STREQ(p.ini, c.ini) << "case " << i;
            EXPECT_EQ(p.ptt_line, c.ptt_line) << "case " << i;
        }
        i++;
    }
    // The table does not compare ports, so this checks that the two are not swapped: the CAT port
    // stays in device and the keying port goes to ptt_device.
    rig_params p;
    const rig_guided other = guided("ic7300.ini", "COM7", 4, "COM8");
    rig_guided_to_params(&other, &cat, nullptr, &p);
    EXPECT_STREQ(p.ptt_device, "COM8");
    EXPECT_STREQ(p.device, "COM7");
}

TEST(RigChoice, KeyingChoicesAndDefaults) {
    const rig_file_row cat = file("ic7300.ini", true);
    const rig_file_row no_ptt_dtr = file("old.ini", false, 0, 2);
    const rig_file_row no_ptt = file("old2.ini", false);
    int out[8];
    EXPECT_EQ(rig_ptt_choices("none", nullptr, out, 8), 0);
    // All five keying choices are offered, with CAT first. A file without a CAT transmit command
    // loses choice 0 and keeps four, and "line-only" has just the two lines on its own port.
    ASSERT_EQ(rig_ptt_choices("ic7300.ini", &cat, out, 8), 5);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(rig_ptt_choices("old.ini", &no_ptt_dtr, out, 8), 4);
    for (int k = 0; k < 4; k++) EXPECT_NE(out[k], 0) << "a file without a CAT transmit command never offers choice 0";
    EXPECT_EQ(rig_ptt_choices("line-only", nullptr, out, 8), 2);
    EXPECT_EQ(rig_ptt_default("ic7300.ini", &cat), 0);
    // Without a CAT transmit command the file's cat_keying decides, here 2 for DTR. When that is 0
    // as well, the default is RTS.
    EXPECT_EQ(rig_ptt_default("old.ini", &no_ptt_dtr), 2);
    EXPECT_EQ(rig_ptt_default("old2.ini", &no_ptt), 1);
    EXPECT_STREQ(rig_ptt_label("line-only", 1), "RTS line");
    EXPECT_STREQ(rig_ptt_label("ic7300.ini", 4), "DTR line on another port");
    // A number outside the choices gives "?" rather than a null pointer, so it can be printed
    // directly.
    EXPECT_STREQ(rig_ptt_label("ic7300.ini", 9), "?");
}

TEST(RigChoice, StoredConfigurationAndItsBaud) {
    rig_guided g;
    // The test rig has no entry of its own in the guided choice and shows as "none".
    const rig_config dummy = config("dummy", "", "", 0);
    rig_guided_from_config(&dummy, &g);
    EXPECT_STREQ(g.radio, "none");
    // A keying line with no ini file is what "line-only" stands for in a stored configuration.
    const rig_config line = config("ptt-serial", "/dev/ttyUSB0", "", 2);
    rig_guided_from_config(&line, &g);
    EXPECT_STREQ(g.radio, "line-only");
    EXPECT_EQ(g.ptt, 2);
    const rig_config other = config("omnirig", "COM7", "C:\\rigs\\ic7300.ini", 1, 0, false, "COM9");
    rig_guided_from_config(&other, &g);
    EXPECT_STREQ(g.radio, "ic7300.ini");
    EXPECT_EQ(g.ptt, 3);
    EXPECT_STREQ(g.keyport, "COM9");

    // The stored radio on the stored port keeps its baud and invert; another port finds its own.
    const rig_file_row cat = file("ic7300.ini", true);
    // Baud 19200 and the inverted line have no field in the guided choice, so they can reach the
    // parameters only through this configuration.
    const rig_config stored = config("omnirig", "/dev/serial/by-id/usb-icom", "ic7300.ini", 1, 19200, true);
    rig_params p;
    rig_guided same = guided("ic7300.ini", "/dev/serial/by-id/usb-icom", 1);
    ASSERT_EQ(rig_guided_to_params(&same, &cat, &stored, &p), nullptr);
    EXPECT_EQ(p.baud, 19200);
    EXPECT_EQ(p.ptt_invert, 1);
    EXPECT_TRUE(rig_params_stored(&p, &stored));
    EXPECT_TRUE(rig_guided_is_stored(&same, &cat, 1, &stored));
    rig_guided moved = guided("ic7300.ini", "/dev/ttyUSB3", 1);
    ASSERT_EQ(rig_guided_to_params(&moved, &cat, &stored, &p), nullptr);
    // Baud 0 here means the old port's speed was not carried over, which also makes the parameters
    // differ from the stored ones.
    EXPECT_EQ(p.baud, 0);
    EXPECT_FALSE(rig_params_stored(&p, &stored));
    // A stored full path never compares as stored against the bare file name.
    const rig_config full = config("omnirig", "/dev/ttyUSB3", "/usr/share/zevra/rigs/ic7300.ini", 0);
    rig_guided again = guided("ic7300.ini", "/dev/ttyUSB3", 0);
    EXPECT_FALSE(rig_guided_is_stored(&again, &cat, 1, &full));
    // Putting the stored radio back keeps the port.
    rig_guided_put_back_radio(&moved, &full);
    EXPECT_STREQ(moved.radio, "ic7300.ini");
    EXPECT_STREQ(moved.port, "/dev/ttyUSB3");
    // The keying comes back with the radio: choice 1 is replaced by 0, as the configuration has no
    // keying line.
    EXPECT_EQ(moved.ptt, 0);
}

TEST(RigChoice, SlowClassQuestion) {
    const rig_file_row slow = file("ft60.ini", true, 0, 0, true);
    const rig_file_row quick = file("ic7300.ini", true);
    const rig_config in_use_slow = config("omnirig", "COM7", "ft60.ini", 0);
    const rig_config in_use_quick = config("omnirig", "COM7", "ic7300.ini", 0);
    EXPECT_FALSE(rig_slow_question_needed(&in_use_slow, &slow)) << "the slow radio already in use asks nothing";
    EXPECT_TRUE(rig_slow_question_needed(&in_use_quick, &slow));
    EXPECT_FALSE(rig_slow_question_needed(&in_use_quick, &quick));

    rig_pending p;
    const rig_file_row rows[] = {slow, quick};
    rig_guided g = guided("ft60.ini", "COM7", 0);
    // The view finds the chosen file among the rows and works out both the parameters and what
    // would key the radio; choice 0 gives RIG_KEYED_CAT.
    rig_pending_view(&g, 1, rows, 2, &in_use_quick, &p);
    ASSERT_TRUE(p.valid && p.complete);
    EXPECT_TRUE(p.slow);
    EXPECT_EQ(p.keying, RIG_KEYED_CAT);
    const rig_slow_ctx fm{.fm_on = true, .fm_from_rig = false, .vox_leader_now = false, .vox_on = false, .keying_from_rig = true};
    const rig_slow_ctx fm_off{};
    // Starts true so that the call is seen to write it: the slow-radio question leaves VOX off.
    bool vox_after = true;
    EXPECT_TRUE(rig_apply_question(&p, &in_use_quick, &slow, &fm, &vox_after));
    EXPECT_FALSE(vox_after);
    // The same pending radio asks nothing once FM is off.
    EXPECT_FALSE(rig_apply_question(&p, &in_use_quick, &slow, &fm_off, &vox_after));
    char note[400];
    rig_pending_slow_words(&p, false, false, false, false, note, sizeof note);
    EXPECT_STREQ(note, "Not applied yet: ft60.ini radio, chosen under Rig control, is slow to hear on FM; that matters only while FM mode is on.");
    rig_pending_in_use_words(&p, "The key test keys", note, sizeof note);
    EXPECT_STREQ(note, "Not applied yet: ft60.ini radio is chosen under Rig control. The key test keys the radio in use (ic7300.ini radio) until you press Apply.");

    // A radio nothing keys, with keying following the rig on FM: the VOX question.
    rig_guided none_keys = guided("line-only", "COM7", 1);
    // Copies the finished view and changes only what keys the radio; the null row below keeps the
    // slow-radio question out of it.
    rig_pending vp = p;
    vp.keying = RIG_KEYED_NOTHING;
    EXPECT_TRUE(rig_apply_question(&vp, &in_use_quick, nullptr, &fm, &vox_after));
    EXPECT_TRUE(vox_after);
    // If VOX already leads, applying changes nothing about it, so there is nothing to ask.
    rig_slow_ctx airs = fm;
    airs.vox_leader_now = true;
    EXPECT_FALSE(rig_apply_question(&vp, &in_use_quick, nullptr, &airs, &vox_after));
    (void)none_keys;

    // The question's state machine: no set_rig while it is open; the close control drops it.
    struct Step {
        int event;
        bool needed;
        int action;
        uint8_t state;
    } steps[] = {
        {0, true, SLOW_ASK_OPENED, 1}, {0, true, SLOW_ASK_NOTHING, 1}, {3, false, SLOW_ASK_DROPPED, 0},
        {0, false, SLOW_ASK_APPLY, 0}, {0, true, SLOW_ASK_OPENED, 1},  {1, false, SLOW_ASK_APPLY, 0},
        {0, true, SLOW_ASK_OPENED, 1}, {2, false, SLOW_ASK_DROPPED, 0}, {0, true, SLOW_ASK_OPENED, 1},
        {4, false, SLOW_ASK_NOTHING, 0}, {1, false, SLOW_ASK_NOTHING, 0}, {9, true, SLOW_ASK_NOTHING, 0},
    };
    // The state carries over from row to row, so the order of the steps matters: a second press of
    // Apply does nothing only because the first one left the question open.
    uint8_t state = 0;
    int k = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(slow_ask_step(&state, s.event, s.needed), s.action) << "step " << k;
        EXPECT_EQ(state, s.state) << "step " << k;
        k++;
    }
    // The first argument overrides the action: the same APPLY that gives 1 below gives 0 here.
    EXPECT_EQ(slow_ask_follow(true, SLOW_ASK_APPLY, true), 0);
    EXPECT_EQ(slow_ask_follow(false, SLOW_ASK_APPLY, true), 1);
    EXPECT_EQ(slow_ask_follow(false, SLOW_ASK_DROPPED, false), 2);
    char head[120];
    slow_ask_head(1, nullptr, head, sizeof head);
    EXPECT_STREQ(head, "You chose this radio. Nothing keys it, so VOX keying (Auto) turns on.");
}

TEST(RigChoice, QuestionLayout) {
    slow_ask_layout_out l;
    // Side by side, right-aligned.
    slow_ask_layout(&l, 500, 0, 10, 8, 6, 40, 100, 24, 120, 110);
    EXPECT_FALSE(l.stacked);
    EXPECT_FLOAT_EQ(l.warn_y, 8 + 40 + 6);
    EXPECT_FLOAT_EQ(l.text_h, 54 + 100 + 12);
    EXPECT_FLOAT_EQ(l.height, 166 + 24 + 8);
    // The right edge is 500 - 10 = 490, so the 110 wide button starts at 380 and the 120 wide one,
    // a gap of 6 before it, at 254.
    EXPECT_FLOAT_EQ(l.other_x + l.other_w, 490);
    EXPECT_FLOAT_EQ(l.use_x + l.use_w + 6, l.other_x);
    // Stacked when they do not fit, and a short body scrolls the text.
    slow_ask_layout(&l, 200, 150, 10, 8, 6, 40, 100, 24, 120, 110);
    EXPECT_TRUE(l.stacked);
    // The inner width is 200 - 20 = 180, too little for 120 + 6 + 110 = 236, so each button gets a
    // row and the full width.
    EXPECT_FLOAT_EQ(l.use_w, 180);
    EXPECT_FLOAT_EQ(l.other_y, l.use_y + 24 + 6);
    EXPECT_TRUE(l.scroll);
    EXPECT_FLOAT_EQ(l.height, 150);
    // Two buttons of 24 and the gap take 54 and the margin 8, leaving 88 of the 150 for text. The
    // scrolled part is 88 - 12 - 8 = 68, less than the heading and warning need.
    EXPECT_FLOAT_EQ(l.text_h, 150 - 8 - (48 + 6));
    EXPECT_FLOAT_EQ(l.scroll_h, l.text_h - 12 - 8);
}

}  // namespace rig_choice_test
