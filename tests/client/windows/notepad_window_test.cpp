// The Notepad's document against real files in a test folder and the scripted daemon: what opens
// and how (a long text's start read only, a binary file refused, CRLF made LF, a missing file, a
// FIFO and a device refused at once),
// the station's log (asked for first, its end read only, never written, never read from another
// computer), saving (the questions before changes are lost or a changed file is overwritten, a
// shipped applet file refused and the operator's copy made, an own applet told), a failed save
// that leaves the file whole, a link saved through to its target, the find count; and the Lua
// aids over the applets' own lexer, linter and catalogue, on the real applet host: colours by
// token kind, a scan that restarts inside a very long line, the completion list's keys, a ".lua"
// alone, the lint row's Next and Go to line.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/applets/editor/lua_lint.h"
#include "client/applets/host/applet_host.h"
#include "client/models/models.h"
#include "client/models/nav_model.h"
#include "client/models/notepad_model.h"
#include "client/models/release_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_text_area.h"
#include "client/windows/file_pick.h"
#include "client/windows/notepad_lua.h"
#include "client/windows/notepad_window.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/xvfb.h"

namespace {

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void write_all(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The applets' folders on the real applet host: the shipped applet "logger" and the own applet
// "mylogger" titled "My Logger", neither open.
std::string g_shipped_dir, g_own_dir;

class Notepad : public ActionTest {
protected:
    std::string files;
    void SetUp() override {
        ActionTest::SetUp();
        notepad_window_reset();
        files = dir.path + "/files";
        std::filesystem::create_directories(files);
        g_shipped_dir = AppletTree::put(tree.shipped, "logger", "applet.title = 'Logger'\n");
        g_own_dir = AppletTree::put(tree.user, "mylogger", "applet.title = 'My Logger'\n");
        host_over(tree);
    }
    void TearDown() override {
        notepad_window_reset();
        applet_host_shutdown();
        applet_host_init(nullptr, nullptr);
        ActionTest::TearDown();
    }
    AppletTree tree;
    bool toasted(const std::string &text) const {
        for (const SeenToast &t : g_seen_toasts)
            if (t.text == text && t.tag == "notepad") return true;
        return false;
    }
    std::string text() const { return notepad_doc()->text; }
    std::string status() const {
        char buf[200];
        notepad_status_line(nullptr, cs, buf, sizeof buf);
        return buf;
    }
    // An edit as the text area makes it: the text changed, the cursor at its end.
    void type_text(const std::string &t) { notepad_type(t.c_str(), t.size()); }
};

TEST_F(Notepad, FilesOpenAsTheyAreOrNotAtAll) {
    struct file_case {
        const char *name;
        std::string bytes;
        bool opens;
        const char *toast;
        bool read_only, partial;
        std::string shown_prefix;
    };
    std::string big;
    for (int i = 0; big.size() < 300 * 1024; i++) big += "line " + std::to_string(i) + " of a long text file\n";
    const file_case cases[] = {
        {"long.txt", big, true, nullptr, true, true, "line 0 of a long text file\nline 1 "},
        {"binary.dat", std::string("abc\0def", 7), false, "That does not look like a text file, so Notepad did not open it.",
         false, false, ""},
        {"crlf.txt", "one\r\ntwo\r\nthree\n", true, nullptr, false, false, "one\ntwo\nthree\n"},
        {"missing.txt", "", false, "Could not open that file. Check the path.", false, false, ""},
    };
    write_all(files + "/before.txt", "the open document\n");
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen_toasts.clear();
        ASSERT_TRUE(notepad_load_path(cs, (files + "/before.txt").c_str(), false, false));
        const std::string path = files + "/" + c.name;
        if (std::strcmp(c.name, "missing.txt") != 0) write_all(path, c.bytes);
        EXPECT_EQ(notepad_load_path(cs, path.c_str(), false, false), c.opens);
        if (!c.opens) {
            EXPECT_TRUE(toasted(c.toast));
            EXPECT_EQ(text(), "the open document\n") << "the open document stays";
            EXPECT_STREQ(notepad_doc()->path, (files + "/before.txt").c_str());
            continue;
        }
        EXPECT_EQ(text().substr(0, c.shown_prefix.size()), c.shown_prefix);
        EXPECT_EQ(notepad_doc()->read_only, c.read_only);
        EXPECT_EQ(notepad_doc()->partial, c.partial);
    }
    // A FIFO nobody writes to and a device are refused at once (never waited on), the open
    // document staying.
    const std::string fifo = files + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &special : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(special);
        g_seen_toasts.clear();
        ASSERT_TRUE(notepad_load_path(cs, (files + "/before.txt").c_str(), false, false));
        EXPECT_FALSE(notepad_load_path(cs, special.c_str(), false, false));
        EXPECT_TRUE(
            toasted("That is not a plain file (a pipe, a device or a folder), so Notepad did not open it."));
        EXPECT_EQ(text(), "the open document\n");
    }
    // The long text shows its start, as much as the document holds, and says so.
    ASSERT_TRUE(notepad_load_path(cs, (files + "/long.txt").c_str(), false, false));
    EXPECT_LT(text().size(), size_t(131072));
    EXPECT_GT(text().size(), size_t(120000));
    EXPECT_EQ(status().substr(status().rfind('|') + 4), "Read only, part of the file");
    // CRLF is saved back as LF.
    ASSERT_TRUE(notepad_load_path(cs, (files + "/crlf.txt").c_str(), false, false));
    type_text(text() + "four\n");
    EXPECT_EQ(status().substr(status().rfind('|') + 4), "Not saved");
    ASSERT_TRUE(notepad_save_to(cs, (files + "/crlf.txt").c_str()));
    EXPECT_EQ(read_all(files + "/crlf.txt"), "one\ntwo\nthree\nfour\n");
    EXPECT_TRUE(toasted("Saved."));
    EXPECT_EQ(status(), "Line 5, column 1   |   19 bytes   |   Saved");
}

TEST_F(Notepad, TheStationLogIsAskedForShownAtItsEndAndNeverWritten) {
    // Not known yet: the station is asked, and the operator told to press again.
    notepad_act(cs, NP_ACT_LOG, "");
    EXPECT_TRUE(toasted("Asking the station where its log file is. Press the button again in a moment."));
    EXPECT_FALSE(next_named("get_release_status").empty());
    // A log of 1 MB whose last 256 KiB begin inside a line.
    const std::string log = files + "/zevrad.log";
    std::string bytes;
    for (int i = 0; bytes.size() < 1024 * 1024; i++) bytes += "2026-12-28 log line number " + std::to_string(i) + "\n";
    write_all(log, bytes);
    text_copy(cs->release->log_path, sizeof cs->release->log_path, log.c_str());
    notepad_act(cs, NP_ACT_LOG, "");
    ASSERT_TRUE(notepad_is_log());
    EXPECT_TRUE(notepad_doc()->read_only);
    EXPECT_EQ(bytes.substr(bytes.size() - text().size()), text()) << "the log's end";
    EXPECT_EQ(text().rfind("2026-12-28 log line number ", 0), 0u) << "no partial first line";
    EXPECT_EQ(notepad_edit()->cursor, text().size()) << "at the end";
    // Never written: not the log, not its rotated file, not the read-only text over its own path.
    for (const std::string &p : {log, log + ".1"}) {
        g_seen_toasts.clear();
        EXPECT_FALSE(notepad_save_to(cs, p.c_str())) << p;
        EXPECT_TRUE(toasted("The station's own log file is never written. Pick another name.")) << p;
    }
    EXPECT_EQ(read_all(log), bytes);
    EXPECT_TRUE(notepad_save_to(cs, (files + "/copy.txt").c_str()));
    EXPECT_EQ(read_all(files + "/copy.txt"), text());
    EXPECT_FALSE(notepad_doc()->read_only) << "the copy is editable";
    // A station on another computer names a path of its own: nothing here is read.
    notepad_act(cs, NP_ACT_NEW, "");
    text_copy(cs->host, sizeof cs->host, "192.0.2.7");
    g_seen_toasts.clear();
    notepad_act(cs, NP_ACT_LOG, "");
    EXPECT_TRUE(toasted("That file is on the station's computer; this client cannot read it."));
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(notepad_is_log());
}

TEST_F(Notepad, UnsavedChangesAndChangedFilesAreAskedAbout) {
    // An untitled text's Save asks for a name, "note.txt" offered.
    type_text("a note");
    notepad_save(cs);
    ASSERT_NE(notepad_pick_pending(true), 0u);
    EXPECT_STREQ(file_pick()->name, "note.txt");
    EXPECT_STREQ(file_pick()->title, "Save as");
    // New asks; Stay keeps everything.
    notepad_act(cs, NP_ACT_NEW, "");
    int act = 0;
    ASSERT_EQ(notepad_question(&act), 1);
    EXPECT_EQ(act, NP_ACT_NEW);
    notepad_answer(cs, 3);
    EXPECT_EQ(notepad_question(nullptr), 0);
    EXPECT_EQ(text(), "a note");
    // Closing asks too; Discard lets the next close through.
    EXPECT_FALSE(notepad_may_close(nullptr, cs));
    ASSERT_EQ(notepad_question(&act), 1);
    EXPECT_EQ(act, NP_ACT_CLOSE);
    notepad_answer(cs, 2);
    EXPECT_TRUE(notepad_may_close(nullptr, cs));
    // A file another program changed: Save asks, "Save over it" writes.
    const std::string path = files + "/shared.txt";
    write_all(path, "first\n");
    ASSERT_TRUE(notepad_load_path(cs, path.c_str(), false, false));
    type_text("mine\n");
    write_all(path, "theirs, longer\n");
    notepad_check_disk();
    ASSERT_TRUE(notepad_disk_changed_now());
    notepad_save(cs);
    ASSERT_EQ(notepad_question(nullptr), 2);
    notepad_answer(cs, 1);
    EXPECT_EQ(read_all(path), "mine\n");
    // Again, and "Reload" gives the edits up.
    type_text("mine again\n");
    write_all(path, "theirs once more\n");
    notepad_check_disk();
    notepad_save(cs);
    ASSERT_EQ(notepad_question(nullptr), 2);
    notepad_answer(cs, 2);
    EXPECT_EQ(text(), "theirs once more\n");
    EXPECT_FALSE(notepad_doc()->changed);
}

TEST_F(Notepad, ShippedFilesAreRefusedAndAnOwnAppletIsTold) {
    const std::string shipped = g_shipped_dir + "/main.lua";
    write_all(shipped, "applet.title = 'Shipped'\n");
    ASSERT_TRUE(notepad_load_path(cs, shipped.c_str(), false, false));
    EXPECT_TRUE(notepad_doc()->read_only);
    EXPECT_FALSE(notepad_save_to(cs, shipped.c_str()));
    EXPECT_TRUE(toasted("That file came with Zevra and is read only. Use Make my copy and edit, then save the copy."));
    EXPECT_EQ(read_all(shipped), "applet.title = 'Shipped'\n");
    // "Make my copy and edit": a failure says which, a copy made opens in its place. No copy can be
    // made while something else holds its name among the own applets.
    const std::string copy_dir = tree.user + "/logger";
    write_all(copy_dir, "in the way");
    notepad_own_copy(cs);
    EXPECT_TRUE(toasted("Could not make your copy of that file."));
    EXPECT_STREQ(notepad_doc()->path, shipped.c_str());
    std::filesystem::remove(copy_dir);
    notepad_own_copy(cs);
    EXPECT_STREQ(notepad_doc()->path, (copy_dir + "/main.lua").c_str());
    EXPECT_FALSE(notepad_doc()->read_only);
    // A copy that lacks the file: said so, the shipped file stays open.
    std::filesystem::remove(copy_dir + "/main.lua");
    ASSERT_TRUE(notepad_load_path(cs, shipped.c_str(), false, false));
    notepad_own_copy(cs);
    EXPECT_TRUE(toasted("Your copy of this applet has no such file. Look in My applets."));
    EXPECT_STREQ(notepad_doc()->path, shipped.c_str());
    // The own applet's file: saved, and the operator told where to see it while the applet is not
    // open (nothing to reload); once it runs, a save reloads it.
    const std::string own = g_own_dir + "/main.lua";
    write_all(own, "applet.title = 'My Logger'\n");
    ASSERT_TRUE(notepad_load_path(cs, own.c_str(), false, false));
    type_text("applet.title = 'My Logger'\n-- changed\n");
    const uint32_t gen = notepad_save_generation();
    const int reloads = applet_host_reload_count();
    ASSERT_TRUE(notepad_save_to(cs, own.c_str()));
    EXPECT_EQ(notepad_save_generation(), gen + 1);
    EXPECT_TRUE(toasted("Saved. Open My Logger to see it."));
    EXPECT_EQ(applet_host_reload_count(), reloads);
    ASSERT_TRUE(applet_start(applet_find("mylogger")));
    g_seen_toasts.clear();
    type_text("applet.title = 'My Logger'\n-- changed again\n");
    ASSERT_TRUE(notepad_save_to(cs, own.c_str()));
    EXPECT_EQ(applet_host_reload_count(), reloads + 1) << "the applet is told";
    EXPECT_TRUE(toasted("Saved."));
    EXPECT_EQ(applet_run(applet_find("mylogger")), APPLET_RUNNING);
}

TEST_F(Notepad, AFailedSaveLeavesTheFileWholeAndALinkIsSavedThrough) {
    // A link: the target gets the text and keeps its mode, the link stays a link.
    const std::string target = files + "/target.txt", link = files + "/link.txt";
    write_all(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(notepad_load_path(cs, link.c_str(), false, false));
    type_text("new\n");
    ASSERT_TRUE(notepad_save_to(cs, link.c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(target), "new\n");
    struct stat sb {};
    ASSERT_EQ(::stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);

    // A full disk and a folder that takes no writing: a small file system of our own.
    const std::string small = files + "/small";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    const std::string kept = small + "/kept.txt";
    const std::string old_bytes(40 * 1024, 'o');
    write_all(kept, old_bytes);
    ASSERT_TRUE(notepad_load_path(cs, kept.c_str(), false, false));
    type_text(std::string(60 * 1024, 'n'));
    g_seen_toasts.clear();
    EXPECT_FALSE(notepad_save_to(cs, kept.c_str()));
    EXPECT_TRUE(toasted("Could not write the whole file. The disk may be full."));
    EXPECT_EQ(read_all(kept), old_bytes) << "byte for byte the old file";
    ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    g_seen_toasts.clear();
    type_text("short\n");
    EXPECT_FALSE(notepad_save_to(cs, kept.c_str()));
    EXPECT_TRUE(toasted("Could not save: Read-only file system."));
    EXPECT_EQ(read_all(kept), old_bytes);
    EXPECT_TRUE(notepad_doc()->changed) << "the text stays unsaved";
    ::umount(small.c_str());
}

TEST_F(Notepad, FindCountsTheMatchesAndSaysWhenItWrapped) {
    type_text("one cat, two Cat, three CAT, four cat, five cat.");
    notepad_edit()->cursor = notepad_edit()->anchor = 0;
    notepad_set_find("cat");
    notepad_find_step("cat", true, false);
    notepad_find_step("cat", true, true);
    char line[96];
    notepad_find_line(line, sizeof line);
    EXPECT_STREQ(line, "2 of 5");
    for (int i = 0; i < 3; i++) notepad_find_step("cat", true, true);
    notepad_find_step("cat", true, true);
    notepad_find_line(line, sizeof line);
    EXPECT_STREQ(line, "1 of 5. Search wrapped.");
    notepad_find_step("dog", true, false);
    notepad_find_line(line, sizeof line);
    EXPECT_STREQ(line, "No match");
}

TEST_F(Notepad, AnotherWindowOpensAFileAtALine) {
    const std::string path = g_own_dir + "/main.lua";
    std::string src;
    for (int i = 1; i <= 50; i++) src += "-- line " + std::to_string(i) + "\n";
    write_all(path, src);
    notepad_request_open(cs, path.c_str(), 40);
    EXPECT_STREQ(cs->nav->open_request, "notepad");
    notepad_take_requests(cs);
    EXPECT_STREQ(notepad_doc()->path, path.c_str());
    EXPECT_EQ(text().substr(notepad_edit()->cursor, 11), "-- line 40\n");
    // A path longer than the Notepad holds is refused, not cut to another file's name.
    const std::string long_path = files + "/" + std::string(600, 'a') + ".txt";
    notepad_request_open(cs, long_path.c_str(), 0);
    notepad_take_requests(cs);
    EXPECT_TRUE(toasted("That path is too long for Notepad. Pick a shorter one."));
    EXPECT_STREQ(notepad_doc()->path, path.c_str());
}

// ---- the Lua aids ---------------------------------------------------------------------------------

TEST_F(Notepad, TokensGetTheirKindsColours) {
    const std::string src = "if \"s\" -- c\n12 ui.y end";
    notepad_hl_cache cache;
    lua_hl_sync(&cache, 1);
    vui_text_span spans[16];
    const int n = lua_hl_spans(&cache, src.c_str(), src.size(), 0, src.size(), spans, 16);
    struct want {
        const char *text;
        Color c;
    };
    const want wants[] = {{"if", {16, 16, 112, 255}},  {"\"s\"", {10, 98, 42, 255}}, {"-- c", {106, 106, 106, 255}},
                          {"12", {154, 68, 0, 255}},   {"ui", {138, 30, 158, 255}},  {"end", {16, 16, 112, 255}}};
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(wants[i].text);
        EXPECT_EQ(src.substr(spans[i].start, spans[i].end - spans[i].start), wants[i].text);
        EXPECT_EQ(std::memcmp(&spans[i].colour, &wants[i].c, sizeof(Color)), 0);
    }
    // A row in the middle of a line of 20,000 characters: the scan starts 8192 bytes before the
    // row in the plain state, not at the far line start.
    const std::string longline = "s = [[\n" + std::string(20000, 'x') + "\n]]";
    const size_t row = 7 + 12000;
    const uint32_t scans = cache.scans;
    lua_hl_spans(&cache, longline.c_str(), longline.size(), row, row + 80, spans, 16);
    ASSERT_EQ(cache.scans, scans + 1);
    EXPECT_EQ(cache.scan_start, row - 8192);
    EXPECT_FALSE(cache.scan_line_start);
    // A row 100 bytes into the line starts at the line start, in the cached state: inside the
    // long string.
    const int in_string = lua_hl_spans(&cache, longline.c_str(), longline.size(), 107, 187, spans, 16);
    EXPECT_EQ(cache.scan_start, 7u);
    EXPECT_TRUE(cache.scan_line_start);
    ASSERT_EQ(in_string, 1);
    EXPECT_EQ(std::memcmp(&spans[0].colour, &wants[1].c, sizeof(Color)), 0) << "a string's colour";
}

TEST_F(Notepad, TheCompletionListOpensOnATypedLetterAndTabTakesTheName) {
    const std::string path = g_own_dir + "/main.lua";
    write_all(path, "");
    ASSERT_TRUE(notepad_load_path(cs, path.c_str(), false, false));
    vui_text_area_edit *ta = notepad_edit();
    auto frame = [&](notepad_lua_keys_in keys, size_t *took) {
        notepad_lua_frame f;
        notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), -1e9, true);
        notepad_lua_before_area(&f, ta, true);
        return notepad_lua_keys(&f, keys, notepad_doc()->text, 131072, ta, took) || f.list_open;
    };
    // The text as it stands after one more character typed at its end.
    auto typed = [&](const std::string &t) {
        type_text(t);
        notepad_lua_typed(notepad_doc()->text, ta->cursor - 1, ta->cursor, notepad_revision(), false);
    };
    size_t took = 0;
    typed("ui");
    EXPECT_FALSE(frame({}, &took)) << "no library's name and dot yet";
    typed("ui.butt");
    ASSERT_TRUE(frame({}, &took));
    ASSERT_EQ(notepad_lua_comp_count(), 2);
    EXPECT_STREQ(notepad_lua_comp_name(0), "button");
    EXPECT_STREQ(notepad_lua_comp_name(1), "button_w");
    EXPECT_EQ(ta->completing, 1) << "the list has the keys";
    // Down wraps round the two rows; Tab takes the chosen name and types no tab.
    frame({.down = true}, &took);
    EXPECT_EQ(notepad_lua_comp_selected(), 1);
    frame({.down = true}, &took);
    EXPECT_EQ(notepad_lua_comp_selected(), 0);
    ASSERT_TRUE(frame({.accept = true}, &took));
    EXPECT_STREQ(notepad_doc()->text, "ui.button");
    EXPECT_EQ(took, 9u);
    // Escape closes the list; it stays closed until the next typed character.
    typed("ui.button\nui.bu");
    ASSERT_TRUE(frame({}, &took));
    frame({.escape = true}, &took);
    EXPECT_FALSE(frame({}, &took));
    EXPECT_FALSE(frame({}, &took));
    typed("ui.button\nui.but");
    EXPECT_TRUE(frame({}, &took));
    // The whole name typed: nothing left to offer.
    typed("ui.button\nui.button");
    EXPECT_FALSE(frame({}, &took));
    // Three keys typed in one slow frame still open the list; the same three pasted do not.
    type_text("ui.button\nui.button\nui.bu");
    notepad_lua_typed(notepad_doc()->text, ta->cursor - 3, ta->cursor, notepad_revision(), false);
    EXPECT_TRUE(frame({}, &took));
    type_text("ui.button\nui.button\nui.bu\nui.bu");
    notepad_lua_typed(notepad_doc()->text, ta->cursor - 3, ta->cursor, notepad_revision(), true);
    EXPECT_FALSE(frame({}, &took));
}

TEST_F(Notepad, ALuaNameAloneIsColouredButNotLinted) {
    EXPECT_TRUE(lua_hl_wanted("/x/.lua"));
    EXPECT_TRUE(lua_hl_wanted("/x/Main.LUA"));
    EXPECT_FALSE(lua_file_wanted("/x/.lua"));
    EXPECT_FALSE(lua_file_wanted(".lua"));
    EXPECT_TRUE(lua_file_wanted("/x/a.lua"));
    const std::string path = files + "/.lua";
    write_all(path, "ui.b");
    ASSERT_TRUE(notepad_load_path(cs, path.c_str(), false, false));
    const int runs = notepad_lua_lint_runs();
    notepad_lua_frame f;
    notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), -1e9, true);
    notepad_lua_before_area(&f, notepad_edit(), true);
    EXPECT_NE(notepad_edit()->span_fn, nullptr) << "coloured";
    EXPECT_FALSE(f.lint_row);
    EXPECT_EQ(notepad_lua_lint_runs(), runs);
    EXPECT_FALSE(f.list_open);
}

TEST_F(Notepad, NextCyclesTheProblemsAndLineZeroReadsLineOne) {
    const std::string path = g_own_dir + "/main.lua";
    write_all(path, "x = 1\n");
    ASSERT_TRUE(notepad_load_path(cs, path.c_str(), false, false));
    notepad_lua_frame f;
    notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), -1e9, true);
    // Three findings of the linter: one that does not compile, one on line 5, one with no line.
    const lint_item found[] = {{.line = 4, .error = 1, .text = "problem 1"},
                               {.line = 5, .error = 0, .text = "problem 2"},
                               {.line = 0, .error = 0, .text = "problem 3"}};
    notepad_lua_lint_take(found, 3);
    notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), -1e9, true);
    ASSERT_TRUE(f.lint_row);
    char problem[300], button[40];
    const char *want[] = {"Does not compile: problem 1 (1 of 3)", "problem 2 (2 of 3)", "problem 3 (3 of 3)",
                          "Does not compile: problem 1 (1 of 3)"};
    for (const char *w : want) {
        notepad_lua_lint_texts(problem, sizeof problem, button, sizeof button);
        EXPECT_STREQ(problem, w);
        if (std::strstr(w, "problem 3")) {
            EXPECT_STREQ(button, "Go to line 1");
            EXPECT_EQ(notepad_lua_lint_goto(), 0) << "only the focus";
        }
        notepad_lua_lint_next();
    }
    notepad_lua_lint_texts(problem, sizeof problem, button, sizeof button);
    EXPECT_STREQ(button, "Go to line 5");
    // Not lint again while typing: only after the text rested.
    const int calls = notepad_lua_lint_runs();
    type_text("x = 2\n");
    notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), GetTime(), true);
    EXPECT_EQ(notepad_lua_lint_runs(), calls);
    notepad_lua_begin(&f, notepad_doc()->path, notepad_doc()->text, notepad_revision(), GetTime() - 1, true);
    EXPECT_EQ(notepad_lua_lint_runs(), calls + 1);
}


// The Notepad drawn in a real window and typed into with keyboard events.
class NotepadTyped : public Notepad {
protected:
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();
    void SetUp() override {
        Notepad::SetUp();
        ASSERT_TRUE(test_window_open(&x, dir.path, "700x500x24", 700, 500, "notepad test"));
    }
    void TearDown() override {
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
        Notepad::TearDown();
    }
    void frame() {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->desktop));
        vui_begin_frame();
        notepad_window_draw(nullptr, cs, Rectangle{0, 0, 700, 500});
        vui_end_frame();
        EndDrawing();
    }
};

// A key typed and Ctrl+S pressed before the next frame (a slow frame, a fast typist): the key is
// typed, not taken as a shortcut, and what is saved has it.
TEST_F(NotepadTyped, CtrlSOnTheFrameOfTheLastKeysSavesThem) {
    const std::string path = files + "/typed.txt";
    write_all(path, "abc");
    ASSERT_TRUE(notepad_load_path(cs, path.c_str(), false, false));
    frame();
    vui_events::press(350, 350);
    frame();
    vui_events::release(350, 350);
    frame();
    vui_events::key(SDL_KEYDOWN, SDL_SCANCODE_D);
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.windowID = vui_events::window_id();
    std::snprintf(t.text.text, sizeof t.text.text, "d");
    vui_events::push(t);
    vui_events::key(SDL_KEYUP, SDL_SCANCODE_D);
    vui_events::key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    vui_events::tap_key(SDL_SCANCODE_S);
    vui_events::key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
    frame();
    frame();
    EXPECT_EQ(text(), "abcd");
    EXPECT_EQ(read_all(path), "abcd");
}

}  // namespace
