// The Mailbox (net) panel drawn in a real window under an X server of the test's own from the
// mail server record as the station's answers fill it: the first line before and after the
// status, the notice for a key registered under the old callsign, the portal code's time left,
// the radio check's spacing, codes forgotten when they run out (and the clipboard emptied only
// while it still holds exactly that code), and "Copy codes" disabled without codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/mailserver_model.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/mailbox_panel.h"
#include "common/text.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace mailbox_panel_test {

namespace {

// Matches the "1000x1400x24" screen that SetUp asks for, so the window fills it. frame() starts
// the panel at 10, 10 and makes it k_w - 20 = 980 wide, which leaves 10 pixels at either side.
constexpr int k_w = 1000, k_h = 1400;

// One text as it was drawn, with the position it was drawn at; click() aims the pointer by that
// position.
struct Drawn {
    std::string text;
    int x, y;
};
// Global because the text hook is a plain function with no context argument. frame() empties it
// first, so it describes the latest frame alone.
std::vector<Drawn> g_drawn;
// A null text is skipped, since building a std::string from null is undefined.
void note(const char *text, int x, int y, int) {
    if (text) g_drawn.push_back({text, x, y});
}
// Toasts pile up over a whole test and are cleared in SetUp, so a test can check that none came as
// well as how many did.
std::vector<std::string> g_toasts;
void on_toast(client_state *, int, const char *, const char *text) { g_toasts.push_back(text); }

class MailboxPanel : public ::testing::Test {
protected:
    // Declared before the X server, and so destroyed after it: members go in reverse order, and
    // the server is started with this directory's path.
    TestTempDir dir{"zevra-mailbox"};
    Xvfb x;
    // Taken when the fixture is built, before SetUp runs; TearDown goes back to it before the
    // temporary directory member is destroyed.
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(test_window_open(&x, dir.path, "1000x1400x24", k_w, k_h, "mailbox test"));
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        vs_text_note_set(note);
        client_seams s{};
        s.toast = on_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        g_toasts.clear();
    }
    // Runs even when an ASSERT in SetUp stopped it half way, hence the checks on cs and on the
    // window. The hooks come out before the state is destroyed, and the fonts are unloaded while
    // the window still exists.
    void TearDown() override {
        vs_text_note_set(nullptr);
        client_seams_install(nullptr);
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    // Draws the panel once from the current record. Input is polled before the toolkit's frame
    // begins, so an event sent between two calls is seen by the second. Pointers got from find()
    // are stale after this, because g_drawn is rebuilt.
    void frame() {
        g_drawn.clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->face));
        vui_begin_frame();
        draw_mailbox_rows(cs, 10, 10, k_w - 20);
        vui_end_frame();
        EndDrawing();
    }
    // Exact match on a whole drawn text, first one in drawing order. The pointer leads into
    // g_drawn and holds until the next frame().
    const Drawn *find(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return &d;
        return nullptr;
    }
    bool drew(const std::string &t) const { return find(t) != nullptr; }
    // A text anywhere in what was drawn, wrapped lines joined by a blank.
    bool drew_part(const std::string &t) const {
        // Lines "a b" and "c" become "a b c ", so a phrase broken by wrapping is still found.
        std::string all;
        for (const Drawn &d : g_drawn) all += d.text + " ";
        return all.find(t) != std::string::npos;
    }
    // Move, press and release get a frame apiece, so the panel sees them as separate steps of one
    // click. A label that was not drawn ends this helper with a fatal failure, but the calling
    // test carries on.
    void click(const std::string &t) {
        frame();
        const Drawn *d = find(t);
        ASSERT_NE(d, nullptr) << t;
        // A point just inside the text from its top left corner, copied out now because the next
        // frame() clears the entry d points to.
        const int px = d->x + 4, py = d->y + 6;
        vui_events::move_to(px, py);
        frame();
        vui_events::press(px, py);
        frame();
        vui_events::release(px, py);
        frame();
    }
};

TEST_F(MailboxPanel, FirstLineBeforeAndAfterTheStatusAndTheOldCallsignsNotice) {
    frame();
    EXPECT_TRUE(drew("Loading mailserver status..."));
    EXPECT_TRUE(drew("This station is not registered.")) << "drawn from the empty record";
    // Gives the station its new callsign first; the status below then names a different
    // key_mailbox, and that difference brings up the notice.
    station_model_on_config(cs, R"({"type":"ok","callsign":"N0NEW","grid":"FN31"})", nullptr);
    mailserver_model_apply_status(cs->mailserver, R"({"type":"ok","url":"https://mail.example.net","registered":false,)"
                                                  R"("key_mailbox":"N0OLD","deposit_overheard":true})");
    ASSERT_TRUE(cs->mailserver->status_loaded);
    frame();
    EXPECT_FALSE(drew("Loading mailserver status..."));
    EXPECT_TRUE(drew("https://mail.example.net   NOT registered, deposits mail it overhears"));
    EXPECT_TRUE(drew("This station is not registered for this callsign."));
    EXPECT_TRUE(drew_part("registered for the mailbox N0OLD, and its callsign is now N0NEW."));
}

// Minutes are the whole minutes plus one: 307 s gives 5 + 1 = 6, 5400 s gives 90 + 1 = 91, and 30
// s gives 0 + 1 = 1, in the singular. At 91 minutes the words change to hours, rounded up, so 91
// and 100 minutes both read as 2.
TEST_F(MailboxPanel, PortalCodeTimeLeftWords) {
    const struct {
        int64_t seconds;
        const char *words;
    } cases[] = {{100 * 60, "2 more hours"}, {5 * 60 + 7, "6 more minutes"}, {91 * 60, "2 more hours"},
                 {90 * 60, "91 more minutes"}, {30, "1 more minute"}};
    for (const auto &c : cases) {
        char buf[48];
        mailbox_time_left(c.seconds, buf, sizeof buf);
        EXPECT_STREQ(buf, c.words) << c.seconds;
    }
}

TEST_F(MailboxPanel, RadioCheckIsSpacedByTheAnswersCooldown) {
    cs->mailserver->status_loaded = true;
    click("Check via radio");
    // Compares the whole list, so a click that queued the command twice would fail too.
    EXPECT_EQ(zevra_client_queued_args(cs->link, "mail_check_ota"), std::vector<std::string>{"{\"detail\":true}"});
    const int64_t now_ms = zevra_link_now_ms();
    cs->mailserver->ota_cooldown_end_s = now_ms / 1000 + 30;
    // The division drops the milliseconds: at 5900 ms the end is 5 + 30 = 35 s, which is 29.1 s
    // away. Either 29 or 30 is therefore accepted.
    const int left = mailbox_cooldown_left(cs->mailserver, now_ms);
    EXPECT_GE(left, 29);
    EXPECT_LE(left, 30);
    frame();
    EXPECT_FALSE(drew("Check via radio"));
    bool asked = false;
    // Checks the start and end of the label but not the seconds between them, which depend on when
    // the frame is drawn.
    for (const Drawn &d : g_drawn) asked |= d.text.rfind("Asked (", 0) == 0 && d.text.back() == ')';
    EXPECT_TRUE(asked);
    // An end already past must bring the button back and count as 0 left, not as a negative
    // number.
    cs->mailserver->ota_cooldown_end_s = now_ms / 1000 - 1;
    frame();
    EXPECT_TRUE(drew("Check via radio"));
    EXPECT_EQ(mailbox_cooldown_left(cs->mailserver, now_ms), 0);
}

TEST_F(MailboxPanel, ExpiredCodesAreForgottenAndTheClipboardEmptiedOnlyWhenItHoldsTheCode) {
    // The first pass leaves both codes empty, so they are filled in again for the second.
    for (bool still_there : {true, false}) {
        cs_mailserver *m = cs->mailserver;
        text_copy(m->station_code, sizeof m->station_code, "WXYZ-2345");
        text_copy(m->otp, sizeof m->otp, "123456");
        m->station_code_expiry_s = 1000;
        m->otp_expiry_s = 1000;
        ASSERT_TRUE(vin_clipboard_set(still_there ? "WXYZ-2345" : "something else"));
        mailbox_forget_expired(m, 999);
        EXPECT_STREQ(m->station_code, "WXYZ-2345") << "not yet";
        // The expiry second itself counts as expired: 999 keeps the codes, 1000 drops them.
        mailbox_forget_expired(m, 1000);
        EXPECT_STREQ(m->station_code, "");
        EXPECT_STREQ(m->otp, "");
        const char *clip = GetClipboardText();
        // A null clipboard is read as empty text. In the second pass the operator's own text must
        // survive.
        EXPECT_STREQ(clip ? clip : "", still_there ? "" : "something else");
    }
}

TEST_F(MailboxPanel, CopyCodesIsDisabledWithoutCodes) {
    cs_mailserver *m = cs->mailserver;
    m->status_loaded = true;
    m->registered = true;
    m->codes_requested = true;
    ASSERT_TRUE(vin_clipboard_set("untouched"));
    // The label is drawn even while the button is disabled, so click() finds it and really presses
    // there; the proof is that no toast comes and the clipboard stays as it was.
    click("Copy codes");
    EXPECT_TRUE(g_toasts.empty());
    EXPECT_STREQ(GetClipboardText(), "untouched");
    m->signin_code_count = 5;
    for (int i = 0; i < 5; i++) snprintf(m->signin_codes[i], sizeof m->signin_codes[i], "CODE-%d", i);
    click("Copy codes");
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(g_toasts.size(), 1u);
    EXPECT_EQ(g_toasts[0], "Copied the five sign-in codes.");
    EXPECT_STREQ(GetClipboardText(), "CODE-0\nCODE-1\nCODE-2\nCODE-3\nCODE-4\n");
}

// The one-time portal code, the add-a-station code and the five sign-in codes are drawn for the
// operator to read, but never written to the text log.
TEST_F(MailboxPanel, CodesAreDrawnButNeverReachTheTextLog) {
    cs_mailserver *m = cs->mailserver;
    m->status_loaded = true;
    m->registered = true;
    m->codes_requested = true;
    // The expiries are set 600 s ahead of the link's clock, so the codes are still current when
    // the frame is drawn.
    const int64_t now_s = zevra_link_now_ms() / 1000;
    text_copy(m->station_code, sizeof m->station_code, "WXYZ-2345");
    text_copy(m->station_code_mailbox, sizeof m->station_code_mailbox, "N0AAA");
    m->station_code_expiry_s = now_s + 600;
    text_copy(m->otp, sizeof m->otp, "918273");
    text_copy(m->otp_mailbox, sizeof m->otp_mailbox, "N0AAA");
    text_copy(m->otp_portal_url, sizeof m->otp_portal_url, "https://mail.example/portal");
    m->otp_expiry_s = now_s + 600;
    m->signin_code_count = 5;
    for (int i = 0; i < 5; i++) snprintf(m->signin_codes[i], sizeof m->signin_codes[i], "SIGNIN-%d", i);
    const std::string log = dir.path + "/text.log";
    ASSERT_TRUE(vs_text_log_open(log.c_str()));
    frame();
    // Moves the log off the file after a single frame, before the file is read back.
    vs_text_log_open("/dev/null");
    EXPECT_TRUE(drew_part("WXYZ-2345") && drew_part("918273") && drew("SIGNIN-0") && drew("SIGNIN-4"))
        << "drawn for the operator";
    std::string text;
    {
        FILE *f = fopen(log.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    // Shows that the panel's text did reach the log; without this an empty log would pass the
    // search for the codes below.
    EXPECT_NE(text.find("Copy codes"), std::string::npos) << text;
    // The prefix "SIGNIN-" covers all five sign-in codes at once.
    for (const char *secret : {"WXYZ-2345", "918273", "SIGNIN-"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace

}  // namespace mailbox_panel_test
