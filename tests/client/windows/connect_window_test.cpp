// The Connect window drawn in a real window under an X server of the test's own and typed into
// with keyboard events: the port takes only port numbers, Connect writes 8488 back over one that
// is not, "Start local daemon" only for this computer's addresses, "Save password" ticking
// "Remember host/port", and the status line of each link state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/connect_window.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/window_record.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace connect_window_test {

namespace {

constexpr int k_w = 700, k_h = 600;

// One piece of text the window drew, with the position it was given. Tests check the text and aim
// clicks by the position, so no button coordinates are written into them.
struct Drawn {
    std::string text;
    int x, y;
};
std::vector<Drawn> g_drawn;
// Runs as the text hook from SetUp until TearDown. The null check matters because building a
// std::string from a null pointer is undefined.
void note(const char *text, int x, int y, int) {
    if (text) g_drawn.push_back({text, x, y});
}

// Queues text as SDL delivers typed characters, apart from key events. The event's text buffer has
// a fixed size and snprintf cuts what does not fit, so retype sends one character at a time.
void type_text(const char *s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = vui_events::window_id();
    snprintf(e.text.text, sizeof e.text.text, "%s", s);
    vui_events::push(e);
}

class ConnectWindow : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-connectwin"};
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;
    // Members are destroyed after TearDown in reverse order, so win goes before the X server and
    // the folder.
    TestWindow win{connect_window_make, connect_window_free};

    void SetUp() override {
        // Set before the client state and models exist, so a configuration path they take from
        // this variable lies in the test's own folder.
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        // A failed ASSERT leaves SetUp early, but gtest still runs TearDown, which therefore
        // checks cs and the window before using them.
        ASSERT_TRUE(test_window_open(&x, dir.path, "700x600x24", k_w, k_h, "connect test"));
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        vs_text_note_set(note);
    }
    void TearDown() override {
        vs_text_note_set(nullptr);
        if (cs) {
            // The link ends first and the models go next, while the cs they are handed still
            // exists.
            client_state_unlink(cs);
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        // Fonts go while the window is still open, because raylib's CloseWindow takes the GL
        // context with it.
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    // Draws one whole frame. Events pushed beforehand are taken in by PollInputEvents, and g_drawn
    // is emptied first, so afterwards it holds this frame's text alone.
    void frame() {
        g_drawn.clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->desktop));
        vui_begin_frame();
        connect_window_draw(win.get(), cs, Rectangle{0, 0, float(k_w), float(k_h)});
        vui_end_frame();
        EndDrawing();
    }
    // Compares the whole string, so "Connect" does not match "Disconnect"; of equal texts the
    // first drawn wins. The pointer is good until the next frame() empties g_drawn.
    const Drawn *find(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return &d;
        return nullptr;
    }
    bool drew(const std::string &t) const { return find(t) != nullptr; }
    // Move, press and release each get their own frame, so the window sees the pointer arrive
    // before the button goes down and sees it held before it comes up.
    void click_at(int px, int py) {
        vui_events::move_to(px, py);
        frame();
        vui_events::press(px, py);
        frame();
        vui_events::release(px, py);
        frame();
    }
    void click(const std::string &t) {
        frame();
        const Drawn *d = find(t);
        ASSERT_NE(d, nullptr) << t;
        // The coordinates are read from d before click_at runs, as its first frame clears the
        // record d points into.
        click_at(d->x + 4, d->y + 6);
    }
    // Clicks into the field right of a label, selects all of it and types over it.
    void retype(const char *label, const char *text) {
        frame();
        const Drawn *d = find(label);
        ASSERT_NE(d, nullptr) << label;
        // The fields share a left edge set by the widest label, so the width of the clicked label
        // alone would not do. If the widest is 60 pixels, the click lands 92 to the right of the
        // label's x.
        int lw = 0;
        for (const char *l : {"Host:", "Port:", "Password:", "Name:", "Position:"}) lw = std::max(lw, vs_text_w_r(l, VS_BODY));
        click_at(d->x + lw + 12 + 20, d->y + 4);
        vui_events::key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
        vui_events::key(SDL_KEYDOWN, SDL_SCANCODE_A);
        frame();
        // Both keys are released and a frame drawn before typing, so the characters do not arrive
        // with Ctrl held. The first one replaces the selection; with an empty text the old content
        // stays.
        vui_events::key(SDL_KEYUP, SDL_SCANCODE_A);
        vui_events::key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
        frame();
        // A frame per character makes the window read each partial value: "9123" passes through 9,
        // 91 and 912. Sending single bytes suits ASCII text only.
        for (const char *p = text; *p; p++) {
            const char one[2] = {*p, 0};
            type_text(one);
            frame();
        }
        frame();
    }
};

TEST_F(ConnectWindow, PortTakesOnlyPortNumbersAndConnectRefusesOneThatIsNone) {
    frame();
    EXPECT_TRUE(drew("Status: disconnected"));
    retype("Port:", "9123");
    EXPECT_EQ(cs->port, 9123);
    for (const char *bad : {"0", "70000"}) {
        // Puts a known port back, since the round before may have left another one in cs->port.
        retype("Port:", "9123");
        ASSERT_EQ(cs->port, 9123);
        // "7000" on the way to "70000" is a port; "0" and "70000" are not and leave it.
        retype("Port:", bad);
        EXPECT_STREQ(cs->port_text, bad);
        EXPECT_EQ(cs->port, strcmp(bad, "0") == 0 ? 9123 : 7000) << bad;
        // Connect says the port is none and tries nothing: it never becomes another port.
        click("Connect");
        // The click's last frame handles the release; one more lets a message set during it be
        // drawn.
        frame();
        EXPECT_STREQ(cs->port_text, bad);
        EXPECT_FALSE(cs->operator_connection_change) << bad;
        EXPECT_TRUE(drew((std::string("The port must be a whole number from 1 to 65535, not \"") + bad +
                          "\". Nothing was tried.")
                             .c_str()))
            << bad;
    }
    retype("Port:", "9124");
    click("Connect");
    EXPECT_EQ(cs->port, 9124);
    EXPECT_TRUE(cs->operator_connection_change) << "the connection is the operator's";
    // Ends the connection attempt the valid port began. TearDown calls client_state_unlink again,
    // so it has to bear a second call.
    client_state_unlink(cs);
    cs->link_state = 0;
    EXPECT_EQ(connect_port_of("65535"), 65535);
    // One above the highest port and an empty text both give 0, which is how connect_port_of says
    // there is no port.
    EXPECT_EQ(connect_port_of("65536"), 0);
    EXPECT_EQ(connect_port_of(""), 0);
}

TEST_F(ConnectWindow, StartLocalDaemonOnlyForThisComputer) {
    const struct {
        const char *host;
        bool offered;
    } cases[] = {{"LocalHost", true}, {"::1", true}, {"127.0.0.1", true}, {"127.0.1.1", false}, {"192.0.2.7", false}};
    for (const auto &c : cases) {
        text_copy(cs->host, sizeof cs->host, c.host);
        frame();
        EXPECT_EQ(drew("Start local daemon"), c.offered) << c.host;
        EXPECT_TRUE(drew("Connect")) << c.host;
    }
    // The host is a local one again, so the missing button below is due to the link state alone.
    text_copy(cs->host, sizeof cs->host, "127.0.0.1");
    cs->link_state = ZC_CONNECTED;
    frame();
    EXPECT_TRUE(drew("Disconnect"));
    EXPECT_FALSE(drew("Start local daemon"));
}

TEST_F(ConnectWindow, SavePasswordTicksRememberHostPort) {
    frame();
    ASSERT_FALSE(cs->remember_target);
    click("Save password");
    EXPECT_TRUE(cs->save_password);
    EXPECT_TRUE(cs->remember_target);
    click("Remember host/port");  // cannot be unticked while the password is saved
    EXPECT_TRUE(cs->remember_target);
    // Unticking this leaves "Remember host/port" ticked, which is why one more click on that box
    // turns it off.
    click("Save password");
    EXPECT_FALSE(cs->save_password);
    click("Remember host/port");
    EXPECT_FALSE(cs->remember_target);
}

TEST_F(ConnectWindow, StatusLineOfEachLinkState) {
    text_copy(cs->host, sizeof cs->host, "127.0.0.1");
    cs->port = 9555;
    const struct {
        int state;
        const char *code;
        const char *line;
    } cases[] = {
        {ZC_CONNECTED, "", "Status: connected"},
        {ZC_AUTHENTICATING, "", "Status: authenticating"},
        {ZC_AUTH_FAILED, "", "Status: sign-in refused"},
        {ZC_AUTH_FAILED, "session_table_full",
         "Status: sign-in refused: the station has as many clients signed in as it allows"},
        {ZC_TIMED_OUT, "", "Status: timed-out (no daemon answering at 127.0.0.1:9555)"},
        {ZC_DISCONNECTED, "", "Status: disconnected"},
    };
    for (const auto &c : cases) {
        cs->link_state = c.state;
        // Written for each case, so the session_table_full code does not linger into the rows
        // after it.
        text_copy(cs->auth_code, sizeof cs->auth_code, c.code);
        char line[240];
        Color col{};
        connect_status_line(cs, line, sizeof line, &col);
        EXPECT_STREQ(line, c.line);
        // The same line must also reach the screen in one piece, as drew compares whole texts.
        frame();
        EXPECT_TRUE(drew(c.line)) << c.line;
    }
}

TEST_F(ConnectWindow, ThePasswordNeverReachesTheTextLog) {
    const std::string log = dir.path + "/text.log";
    ASSERT_TRUE(vs_text_log_open(log.c_str()));
    text_copy(cs->password, sizeof cs->password, "hunter2-Secret");
    frame();
    // The frames up to this click draw the password masked and the later ones in clear, so the log
    // covers both forms.
    click("show");
    frame();
    EXPECT_TRUE(drew("hunter2-Secret")) << "shown on screen while ticked";
    // Points the log elsewhere, so the file is no longer written to when it is read back.
    vs_text_log_open("/dev/null");
    std::string text;
    {
        FILE *f = fopen(log.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    // Proves the log was recording; an empty file would pass the two checks below.
    EXPECT_NE(text.find("Password:"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // The password has 14 characters and so has this row of stars: not even its length may show in
    // the log.
    EXPECT_EQ(text.find("**************"), std::string::npos) << text;
}

TEST_F(ConnectWindow, TheInlineSignInRowsMaskNeverReachesTheTextLog) {
    const std::string log = dir.path + "/gate.log";
    ASSERT_TRUE(vs_text_log_open(log.c_str()));
    text_copy(cs->posture, sizeof cs->posture, "solo_split");
    text_copy(cs->role, sizeof cs->role, "operator");
    // The id matches the one given to ui_role_gate_row below, which ties the typed text to that
    // row.
    ui_role_gate_type(0x7777, "abc123", 0);
    float used = 0;
    g_drawn.clear();
    // The frame is built by hand because frame() draws the Connect window, while here the sign-in
    // row stands alone.
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    vui_begin_frame();
    used = ui_role_gate_row(cs, 0x7777, 0x7778, 10, 10, 500, 3);
    vui_end_frame();
    EndDrawing();
    vs_text_log_open("/dev/null");
    ASSERT_GT(used, 0) << "the row is drawn for a control that needs more";
    // Six stars for the six characters of "abc123", so the log check below looks for something
    // that was really drawn.
    EXPECT_TRUE(drew("******")) << "the mask is on screen";
    std::string text;
    if (FILE *f = fopen(log.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    EXPECT_NE(text.find("Sign in"), std::string::npos) << text;
    EXPECT_EQ(text.find("******"), std::string::npos) << text;
    // The typed text is kept outside cs, so destroying the client state would not clear it for a
    // later test.
    ui_role_gate_wipe();
}

}  // namespace

}  // namespace connect_window_test
