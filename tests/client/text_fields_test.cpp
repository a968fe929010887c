// Text fields as the operator meets them: the desktop test program's "fields" window alone (--solo)
// under an X server of the test's own, driven by xdotool's keys, typing and clicks, read back from
// the text log, the X server's picture of the window and the X clipboard (read by a Tk child). A
// digits field keeps "12" of "12a" and shows its filter's note under it until it loses the focus; a
// number field steps with Up and Shift+Down and its "+" also focuses it; Ctrl+C copies a whole
// text, a password field shows one "*" per byte and copies nothing; Ctrl+A then typing replaces; an
// empty field shows its placeholder; the multi-line area stores a paste's CR LF and CR as LF.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace text_fields_test {

namespace {

const char *const k_program = ZEVRA_BIN_DIR "/zevra-desktop-test";
constexpr uint32_t k_fill = 0xf0e0c0, k_tooltip = 0xFFFFC8;

struct Session {
    TestTempDir dir{"zevra-tf"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start() {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/texts.log";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        return client.start(k_program, {"--no-connect", "--desktop", "--solo", "--open", "fields", "--text-log", log}, dir.path, o);
    }
    // Runs xdotool with the client's window as %1.
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
        return t.wait_exit(test_wait_ms(10000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    // A key with a modifier held across frames.
    bool chord(const std::string &mod, const std::string &key) {
        return xdo({"keydown", mod, "sleep", "0.1", "key", key, "sleep", "0.1", "keyup", mod});
    }
    bool logged(const std::string &line) const {
        std::ifstream f(log);
        std::string l;
        while (std::getline(f, l))
            if (l == line) return true;
        return false;
    }
    bool wait_logged(const std::string &line) const {
        for (int i = 0; i < test_wait_ms(30000) / 20; i++) {
            if (logged(line)) return true;
            usleep(20 * 1000);
        }
        return false;
    }
    template <typename F> bool shot_until(XwdShot *shot, F ok) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, shot) && shot->w == 1280 && shot->h == 800 && ok(*shot))
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    // Another program owns the X clipboard with text until it is stopped.
    bool own_clipboard(TestChild *t, const std::string &text) {
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "CLIP_TEXT=" + text};
        o.split_stderr = true;
        return t->start("/usr/bin/python3",
                        {"-c", "import os, sys, tkinter\nr = tkinter.Tk()\nr.withdraw()\nr.clipboard_clear()\n"
                               "r.clipboard_append(os.environ['CLIP_TEXT'])\nr.update()\nprint('owned', flush=True)\n"
                               "r.mainloop()"},
                        dir.path, o) &&
               t->wait_for_output("owned", test_wait_ms(20000));
    }
    // The X clipboard's text, as another program reads it.
    std::string clipboard() { return client_road::clipboard(x.name(), dir.path); }
};

// The top left of the window's content: the first pixel of its fill colour.
bool content_origin(const XwdShot &s, int *ox, int *oy) {
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
            if (s.at(x, y) == k_fill) return *ox = x, *oy = y, true;
    return false;
}

}  // namespace

TEST(TextFields, KeysClicksAndTheClipboardOnOneFieldOfEachKind) {
    Session s;
    ASSERT_TRUE(s.start()) << "Xvfb or the program did not start";
    XwdShot shot;
    int ox = 0, oy = 0;
    ASSERT_TRUE(s.shot_until(&shot, [&](const XwdShot &p) { return content_origin(p, &ox, &oy); }))
        << s.client.errors();
    auto field_y = [&](int i) { return oy + 10 + 40 * i + 12; };
    const int fx = ox + 60;
    EXPECT_TRUE(s.wait_logged("Digits")) << "an empty unfocused field shows its placeholder";
    EXPECT_TRUE(s.wait_logged("Search words"));
    EXPECT_TRUE(s.wait_logged("******")) << "one star per byte of the password";
    EXPECT_FALSE(s.logged("s3cret"));

    // Digits: "12a" keeps "12"; the note shows under the field.
    ASSERT_TRUE(s.click(fx, field_y(0)));
    ASSERT_TRUE(s.xdo({"type", "12a"}));
    ASSERT_TRUE(s.wait_logged("Digits only")) << "the typing reached the field";
    EXPECT_TRUE(s.wait_logged("12"));
    EXPECT_FALSE(s.logged("12a"));
    const int below_x = ox + 12, below_y = oy + 10 + 24 + 4;
    EXPECT_TRUE(s.shot_until(&shot, [&](const XwdShot &p) { return p.at(below_x, below_y) == k_tooltip; }))
        << std::hex << shot.at(below_x, below_y);
    // A click on the window's empty part takes the focus: the note goes at once.
    ASSERT_TRUE(s.click(ox + 400, oy + 300));
    EXPECT_TRUE(s.shot_until(&shot, [&](const XwdShot &p) { return p.at(below_x, below_y) == k_fill; }))
        << std::hex << shot.at(below_x, below_y);

    // Number holding 9: Up 10, Shift+Down 0 then -10; away, then "+": -9, and the field has the focus.
    ASSERT_TRUE(s.click(fx, field_y(1)));
    ASSERT_TRUE(s.xdo({"key", "Up"}));
    ASSERT_TRUE(s.wait_logged("10"));
    ASSERT_TRUE(s.chord("shift", "Down"));
    EXPECT_TRUE(s.wait_logged("0"));
    ASSERT_TRUE(s.chord("shift", "Down"));
    EXPECT_TRUE(s.wait_logged("-10"));
    ASSERT_TRUE(s.click(ox + 400, oy + 300));
    ASSERT_TRUE(s.click(ox + 10 + 240 - 3, field_y(1)));
    EXPECT_TRUE(s.wait_logged("-9"));
    ASSERT_TRUE(s.xdo({"key", "Up"}));
    EXPECT_TRUE(s.wait_logged("-8")) << "the + button focused its field";

    // Ctrl+C without a selection copies the whole text; from a password nothing.
    ASSERT_TRUE(s.click(fx, field_y(2)));
    ASSERT_TRUE(s.chord("ctrl", "c"));
    std::string clip;
    for (int i = 0; i < test_wait_ms(20000) / 100 && clip != "CQ DX de N0CALL"; i++) {
        clip = s.clipboard();
        if (clip != "CQ DX de N0CALL") usleep(100 * 1000);
    }
    EXPECT_EQ(clip, "CQ DX de N0CALL");
    ASSERT_TRUE(s.click(fx, field_y(3)));
    ASSERT_TRUE(s.chord("ctrl", "c"));
    // What a copy would have done is seen by then: a marker typed after it into the plain field.
    ASSERT_TRUE(s.click(fx, field_y(4)));
    ASSERT_TRUE(s.xdo({"type", "done"}));
    ASSERT_TRUE(s.wait_logged("done"));
    EXPECT_EQ(s.clipboard(), "CQ DX de N0CALL") << "the password was not copied";

    // Ctrl+A then typing replaces.
    ASSERT_TRUE(s.click(fx, field_y(2)));
    ASSERT_TRUE(s.chord("ctrl", "a"));
    ASSERT_TRUE(s.xdo({"type", "W1AW"}));
    EXPECT_TRUE(s.wait_logged("W1AW")) << test_read_file(s.log);

    // The multi-line area below the fields takes another program's "a CR LF b CR c" as three lines.
    EXPECT_TRUE(s.wait_logged("Notes")) << "its placeholder";
    TestChild owner;
    ASSERT_TRUE(s.own_clipboard(&owner, "a\r\nb\rc")) << owner.errors();
    ASSERT_TRUE(s.click(fx, oy + 10 + 40 * 5 + 50));
    ASSERT_TRUE(s.chord("ctrl", "v"));
    EXPECT_TRUE(s.wait_logged("c"));
    EXPECT_TRUE(s.logged("a"));
    EXPECT_TRUE(s.logged("b"));
    owner.signal(SIGTERM);
    owner.wait_exit(test_wait_ms(10000));

    s.client.signal(SIGTERM);
    EXPECT_EQ(s.client.wait_exit(test_wait_ms(30000)), 0) << s.client.errors();
}

}  // namespace text_fields_test
