// The client's file dialog on real folders in a temporary home, in a real window with pushed
// input: the start folder, saving with a filter and over an existing file, places, pinned
// folders and their file, dropped paths, choosing a folder, hidden names, and the path field.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "client/core/client_platform.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui_filedialog.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_filedialog_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

// Entries stay until cleared, so a count here means "drawn since the last clear", not "drawn in
// the last frame". A text drawn twice keeps its later place.
std::map<std::string, Vector2> g_at;  // where each text was drawn last (its centre)
void note(const char *text, int x, int y, int role) {
    // A text 40 wide and 16 high drawn at (100, 20) is kept as (120, 28), a point inside its
    // button that can be pressed.
    g_at[text] = Vector2{float(x + vs_text_w_r(text, role) / 2), float(y + vs_text_h(role) / 2)};
}

// A file that can't be opened reads as "", the same as an empty one.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class FileDialog : public WindowFrames {
protected:
    TestTempDir home{"zevra-fd"};
    vui_filedialog *d = new vui_filedialog{};
    // The result of the latest frame only; another draw overwrites it, so it is checked before the
    // next step() or shown().
    int got = 0;
    // Not reset between frames: it means something only after a frame that returned VUI_FD_PICKED.
    const char *path = nullptr;
    const Rectangle k_r{0, 0, 620, 440};

    void SetUp() override {
        // Both variables are set before a dialog is opened, so Home and the pins file come from
        // the temporary folder and not from the user's own.
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_DATA_HOME", (home.path + "/data").c_str(), 1);
        open(640, 480);
        vs_text_note_set(note);
    }
    void TearDown() override {
        delete d;
        WindowFrames::TearDown();
    }
    std::string at(const std::string &rel) const { return home.path + "/" + rel; }
    // Makes missing parents too, as "a/b" needs. The assertion leaves only this helper; the test
    // itself goes on.
    void mk(const std::string &rel) { ASSERT_EQ(client_make_dirs(at(rel).c_str()), 0); }
    // Writes exactly one byte, which the list later shows as "1 bytes". The parent folder must
    // exist already, since a stream makes none and nothing is reported here.
    void touch(const std::string &rel) { std::ofstream(at(rel)) << "x"; }
    void step() {
        frame([&] {
            got = vui_filedialog_draw_in(d, k_r, &path);
        });
    }
    // Draws a real frame as well, so it sets got like step() does.
    std::string shown() {
        return texts([&] { got = vui_filedialog_draw_in(d, k_r, &path); });
    }
    // Presses the text's button (drawn last frame).
    void press_text(const std::string &text) {
        ASSERT_TRUE(g_at.count(text)) << "no " << text << " drawn";
        const Vector2 p = g_at[text];
        // The position is copied first, then the map is emptied, so that what it holds afterwards
        // was drawn by the two frames below.
        g_at.clear();
        move_to(int(p.x), int(p.y));
        press(int(p.x), int(p.y));
        // Press and release each get a frame of their own, so the button is seen held before it is
        // let go. The click's result is the one that the second step() leaves in got.
        step();
        release(int(p.x), int(p.y));
        step();
    }
};

TEST_F(FileDialog, AVanishedStartFolderOpensItsNearestParent) {
    mk("a/b");
    // Neither c nor d exists, so opening walks up from a/b/c/d/ to a/b. No frame is drawn: folder
    // and title are set by the open call alone.
    vui_filedialog_open(d, VUI_FD_OPEN, at("a/b/c/d/").c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(d->folder), at("a/b"));
    EXPECT_STREQ(d->title, "Open file");
}

TEST_F(FileDialog, SaveAddsTheFilterUnlessTheNameEndsWithItInAnyCase) {
    mk("w");
    const struct {
        // "test" lacks the ending and gets ".lua"; "TEST.LUA" has it in capitals and stays, rather
        // than becoming "TEST.LUA.lua".
        const char *name, *want;
    } rows[] = {{"test", "w/test.lua"}, {"TEST.LUA", "w/TEST.LUA"}};
    for (const auto &r : rows) {
        vui_filedialog_open(d, VUI_FD_SAVE, at("w").c_str(), ".lua", nullptr, r.name);
        step();
        press_text("Save");
        EXPECT_EQ(got, VUI_FD_PICKED) << r.name;
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), at(r.want));
        EXPECT_FALSE(vui_filedialog_is_open(d));
    }
}

TEST_F(FileDialog, AnExistingNameAsksAndCancelKeepsTheDialogAndTheName) {
    mk("w");
    touch("w/test.lua");
    vui_filedialog_open(d, VUI_FD_SAVE, at("w").c_str(), ".lua", nullptr, "test");
    step();
    press_text("Save");
    // The typed name is "test", yet the question comes: the existing file is looked for after
    // ".lua" was added.
    EXPECT_EQ(got, VUI_FD_NOTHING);
    const std::string q = shown();
    EXPECT_NE(q.find("Overwrite?"), std::string::npos);
    EXPECT_NE(q.find("\"test.lua\" already exists."), std::string::npos);
    press_text("Cancel");
    EXPECT_TRUE(vui_filedialog_is_open(d));
    EXPECT_EQ(d->ask_overwrite, 0);
    // Still the name as typed, without the filter's ending, so the next Save starts from the same
    // input.
    EXPECT_STREQ(d->name, "test");
    EXPECT_NE(shown().find("Save as:"), std::string::npos) << "the dialog again";
    press_text("Save");
    // Draws the question so that the place of "Replace" is noted before it is pressed.
    shown();
    press_text("Replace");
    EXPECT_EQ(got, VUI_FD_PICKED);
    EXPECT_EQ(std::string(path), at("w/test.lua"));
}

TEST_F(FileDialog, APlaceFolderHasUpDisabledAndNoPin) {
    mk("apps/one");
    vui_place pl{};
    std::snprintf(pl.label, sizeof pl.label, "My applets");
    std::snprintf(pl.path, sizeof pl.path, "%s", at("apps").c_str());
    vui_filedialog_set_places(d, &pl, 1, nullptr);
    vui_filedialog_open(d, VUI_FD_OPEN, at("apps").c_str(), nullptr, nullptr, nullptr);
    step();
    EXPECT_FALSE(vui_filedialog_up_enabled());
    EXPECT_FALSE(vui_filedialog_pin_shown());
    EXPECT_EQ(g_at.count("Pin"), 0u);
    EXPECT_STREQ(vui_filedialog_side_label(0), "Zevra files");
    vui_filedialog_open(d, VUI_FD_OPEN, at("apps/one").c_str(), nullptr, nullptr, nullptr);
    step();
    EXPECT_TRUE(vui_filedialog_up_enabled()) << "inside a place the way up is open";
    // at("") is the home folder with a slash at its end, here a folder that is not a place.
    vui_filedialog_open(d, VUI_FD_OPEN, at("").c_str(), nullptr, nullptr, nullptr);
    step();
    EXPECT_TRUE(vui_filedialog_pin_shown());
}

TEST_F(FileDialog, PinsAreWrittenTheThirteenthDoesNothingUnpinRewrites) {
    for (int i = 0; i < 13; i++) mk("f" + std::to_string(i));
    const std::string fav = vui_filedialog_favorites_path();
    for (int i = 0; i < 12; i++) {
        vui_filedialog_open(d, VUI_FD_OPEN, at("f" + std::to_string(i)).c_str(), nullptr, nullptr, nullptr);
        step();
        if (i == 0) {
            EXPECT_EQ(d->fav_count, 1) << "Home to begin with";
        }
        // Home counts as one, so f0 to f10 bring the count to 12 and the loop ends at f11 without
        // pinning it.
        if (d->fav_count >= 12) break;
        press_text("Pin");
    }
    ASSERT_EQ(d->fav_count, 12);
    std::string file = slurp(fav);
    // One line for each pin: the folder's last name, a tab, the full path.
    EXPECT_NE(file.find("f0\t" + at("f0") + "\n"), std::string::npos) << file;
    vui_filedialog_open(d, VUI_FD_OPEN, at("f12").c_str(), nullptr, nullptr, nullptr);
    step();
    press_text("Pin");
    EXPECT_EQ(d->fav_count, 12) << "a 13th pin does nothing";
    EXPECT_EQ(slurp(fav), file);
    vui_filedialog_open(d, VUI_FD_OPEN, at("f3").c_str(), nullptr, nullptr, nullptr);
    step();
    press_text("Unpin");
    EXPECT_EQ(d->fav_count, 11);
    file = slurp(fav);
    // No other folder's name begins with "f3", so a plain search is enough; "f1" would also be
    // found in f10.
    EXPECT_EQ(file.find(at("f3")), std::string::npos);
    EXPECT_NE(file.find(at("f4")), std::string::npos);
    // A fresh record reads the file back.
    vui_filedialog *other = new vui_filedialog{};
    vui_filedialog_open(other, VUI_FD_OPEN, at("").c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(other->fav_count, 11);
    delete other;
}

TEST_F(FileDialog, ADroppedFolderIsEnteredADroppedFileIsPicked) {
    mk("x/inner");
    touch("x/inner/log.adi");
    vui_filedialog_open(d, VUI_FD_OPEN, at("x").c_str(), nullptr, nullptr, nullptr);
    step();
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.windowID = window_id();
    // SDL leaves the dropped name to the receiver, to be freed with SDL_free, so it has to come
    // from SDL's own allocator.
    e.drop.file = SDL_strdup(at("x/inner").c_str());
    push(e);
    step();
    EXPECT_EQ(std::string(d->folder), at("x/inner"));
    EXPECT_TRUE(vui_filedialog_is_open(d));
    // The first string was handed over with its event, so this one needs a new copy; the other
    // fields are used again.
    e.drop.file = SDL_strdup(at("x/inner/log.adi").c_str());
    push(e);
    step();
    EXPECT_EQ(got, VUI_FD_PICKED);
    EXPECT_EQ(std::string(path), at("x/inner/log.adi"));
}

TEST_F(FileDialog, ChooseFolderListsFoldersOnlyAndHiddenNamesNever) {
    mk("c/sub");
    mk("c/.secret");
    touch("c/file.txt");
    touch("c/.profile");
    vui_filedialog_open(d, VUI_FD_FOLDER, at("c").c_str(), nullptr, nullptr, nullptr);
    std::string s = shown();
    EXPECT_NE(s.find("sub/"), std::string::npos);
    EXPECT_EQ(s.find("file.txt"), std::string::npos);
    EXPECT_EQ(s.find(".secret"), std::string::npos);
    // Nothing in the list is selected, so the answer is the open folder c itself and not c/sub.
    press_text("Choose");
    EXPECT_EQ(got, VUI_FD_PICKED);
    EXPECT_EQ(std::string(path), at("c"));
    // The same folder in the open mode: file.txt now shows, so the mode had left it out, while
    // .profile stays hidden in both.
    vui_filedialog_open(d, VUI_FD_OPEN, at("c").c_str(), nullptr, nullptr, nullptr);
    s = shown();
    EXPECT_NE(s.find("file.txt"), std::string::npos);
    EXPECT_NE(s.find("1 bytes"), std::string::npos);
    EXPECT_EQ(s.find(".profile"), std::string::npos);
}

TEST_F(FileDialog, APathFieldUnder74PixelsHasNoButton) {
    char buf[256] = "";
    vui_file_pick pick{};
    uint32_t token = 0;
    const struct {
        float w;
        bool button;
    } rows[] = {{73, false}, {74, true}};
    for (const auto &r : rows) {
        // Without this the button of an earlier draw would be counted for the row.
        g_at.clear();
        const std::string s = texts([&] {
            vui_filepath_field(40, Rectangle{10, 10, r.w, 24}, buf, sizeof buf, "path", &pick, &token, 0, nullptr,
                               nullptr, nullptr);
        });
        EXPECT_EQ(g_at.count("..."), r.button ? 1u : 0u) << r.w << ": " << s;
    }
    // The button asks for a pick; the answer with its token fills the field.
    std::snprintf(buf, sizeof buf, "%s", "/var/log/x.txt");
    auto field = [&] {
        got = vui_filepath_field(40, Rectangle{10, 10, 200, 24}, buf, sizeof buf, "path", &pick, &token, 0, ".txt",
                                 nullptr, nullptr);
    };
    // This frame replaces the button's place left by the 74 wide row with that of the 200 wide
    // field, before the pointer goes there.
    frame(field);
    const Vector2 b = g_at["..."];
    move_to(int(b.x), int(b.y));
    press(int(b.x), int(b.y));
    frame(field);
    release(int(b.x), int(b.y));
    frame(field);
    // Zero means no request is waiting; the click must have set a token, or the answer below would
    // have nothing to match.
    ASSERT_NE(token, 0u);
    EXPECT_EQ(pick.token, token);
    EXPECT_STREQ(pick.start, "/var/log");
    EXPECT_STREQ(pick.title, "Select file");
    // The test answers in the dialog's stead: the token ties the result to this field, and code 1
    // marks a path as picked.
    pick.result_token = token;
    pick.result_code = 1;
    std::snprintf(pick.result_path, sizeof pick.result_path, "/tmp/picked.txt");
    frame(field);
    EXPECT_EQ(got, 1);
    EXPECT_STREQ(buf, "/tmp/picked.txt");
    // Taking the answer ends the request.
    EXPECT_EQ(token, 0u);
}

}  // namespace

}  // namespace vui_filedialog_test
