// Own copies of shipped applets, the change watch that reloads an edited applet, and versions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_copies_test {

// Each test builds a temporary AppletTree, writes applets into it, sets the host up with host_over
// and only then looks applets up by name. Edits are plain writes to disk, so the host learns of
// them in one of three ways: a rescan, the watch that runs as host_frame moves the test clock, or
// a direct applet_host_file_saved. The outcome is read back from the applet's run state,
// generation, version and log, or from the files themselves. The host calls take no host argument,
// so every test ends with applet_host_shutdown before the next one sets up its own.
TEST(AppletCopies, AnOwnCopyIsMarkedAndStaysUntouchedUntilAFileChanges) {
    AppletTree t;
    const std::string shipped = AppletTree::put(t.shipped, "demo", "applet.title = 'Demo'\n");
    mkdir((shipped + "/lib").c_str(), 0755);
    test_write_file(shipped + "/lib/x.lua", "return 1\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_make_editable(a));
    const std::string own = t.user + "/demo";
    EXPECT_EQ(std::string(applet_dir(a)), own);
    EXPECT_EQ(test_read_file(own + "/lib/x.lua"), "return 1\n");
    // regex_match must cover the whole file: exactly 16 lowercase hex digits and one newline, with
    // nothing before or after.
    EXPECT_TRUE(std::regex_match(test_read_file(own + "/.shipped"), std::regex("[0-9a-f]{16}\n")));
    EXPECT_TRUE(applet_copy_untouched(a));
    EXPECT_FALSE(applet_shipped_newer(a));
    EXPECT_FALSE(applet_make_editable(a));  // it has one already
    test_write_file(own + "/lib/x.lua", "return 2\n");
    EXPECT_FALSE(applet_copy_untouched(a));
    // The shipped side changes after the copy was taken, so the copy is now both edited and
    // behind. The rescan comes before the question, which was still answered with false above.
    test_write_file(shipped + "/main.lua", "applet.title = 'Demo 2'\n");
    applet_host_rescan();
    EXPECT_TRUE(applet_shipped_newer(a));
    applet_host_back_to_shipped(a);
    EXPECT_EQ(std::string(applet_dir(a)), shipped);
    EXPECT_EQ(test_read_file(own + "/lib/x.lua"), "return 2\n");  // the copy stays on disk
    applet_host_shutdown();
}

TEST(AppletCopies, EditingARunningAppletsFileReloadsItWithinTheWatch) {
    AppletTree t;
    const std::string dir = AppletTree::put(t.user, "demo", "print('run one')\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    host_frame(0.1);
    // Both counters are read after the first frame, so the checks below measure only what the edit
    // causes.
    const int gen = applet_generation(a);
    const int reloads = applet_host_reload_count();
    test_write_file(dir + "/main.lua", "print('run two, longer')\n");
    // At most 11 frames of 0.1 s pass, 1.1 s on the test clock and no real waiting. The loop stops
    // at the first new generation, so gen + 1 means that one edit gave one reload.
    for (int i = 0; i < 11 && applet_generation(a) == gen; i++) host_frame(0.1);
    EXPECT_EQ(applet_generation(a), gen + 1);
    EXPECT_EQ(applet_host_reload_count(), reloads + 1);
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    EXPECT_NE(std::string(applet_log(a)).find("run two, longer"), std::string::npos);
    // A failed applet starts again once its file changes.
    test_write_file(dir + "/main.lua", "error('broken')\n");
    // The reload runs the broken main.lua, so the applet goes from running to failed without any
    // call to applet_start.
    for (int i = 0; i < 11 && applet_run(a) != APPLET_FAILED; i++) host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    test_write_file(dir + "/main.lua", "print('mended again')\n");
    for (int i = 0; i < 11 && applet_run(a) != APPLET_RUNNING; i++) host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    applet_host_shutdown();
}

TEST(AppletCopies, ReloadCarriesTheSavedValue) {
    AppletTree t;
    AppletTree::put(t.user, "demo",
                    "local count = 0\n"
                    "function applet.load(v) count = (v or 0) + 1 print('count ' .. count) end\n"
                    "function applet.save() return count end\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    ASSERT_TRUE(applet_reload(a));
    ASSERT_TRUE(applet_reload(a));
    // The first start passes no saved value, so count is 0 + 1 = 1; each reload hands save's
    // result to load, giving 2 and then 3. Comparing the whole log also shows that a reload keeps
    // the earlier lines.
    EXPECT_EQ(std::string(applet_log(a)), "count 1\ncount 2\ncount 3");
    applet_host_shutdown();
}

TEST(AppletCopies, FoldersWithTheSameFilesHaveTheSameVersion) {
    AppletTree t;
    const std::string main_lua = "applet.title = 'Same'\n";
    const std::string one = AppletTree::put(t.user, "one", main_lua);
    const std::string two = AppletTree::put(t.user, "two", main_lua);
    const std::string three = AppletTree::put(t.user, "three", main_lua);
    for (const std::string &d : {one, two, three}) test_write_file(d + "/Rules.lua", "return {}\n");
    // One extra space, in a file other than main.lua, is the only difference between three and the
    // other two, and it must be enough to change the version.
    test_write_file(three + "/Rules.lua", "return {} \n");
    mkdir((two + "/sub").c_str(), 0755);
    test_write_file(two + "/sub/extra.lua", "ignored\n");  // subfolders do not count
    test_write_file(two + "/notes.txt", "ignored too\n");
    host_over(t);
    applet_rec *a = applet_find("one"), *b = applet_find("two"), *c = applet_find("three");
    ASSERT_TRUE(applet_start(a));
    ASSERT_TRUE(applet_start(b));
    ASSERT_TRUE(applet_start(c));
    EXPECT_EQ(applet_version(a), applet_version(b));
    EXPECT_NE(applet_version(a), applet_version(c));
    applet_host_shutdown();
}

TEST(AppletCopies, TheNotepadsSaveRestartsAFailedAppletAtOnce) {
    AppletTree t;
    const std::string dir = AppletTree::put(t.user, "demo", "error('broken')\n");
    AppletTree::put(t.user, "idle", "");
    host_over(t);
    applet_rec *a = applet_find("demo");
    // main.lua runs during the start, so its error makes applet_start itself return false and
    // leaves the applet failed, not stopped.
    EXPECT_FALSE(applet_start(a));
    EXPECT_EQ(applet_owning(dir.c_str()), nullptr);  // the folder itself is no file of it
    EXPECT_EQ(applet_owning((dir + "/main.lua").c_str()), a);
    test_write_file(dir + "/main.lua", "print('mended')\n");
    EXPECT_NE(applet_host_file_saved((dir + "/main.lua").c_str()), 0);
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    EXPECT_EQ(applet_host_file_saved((t.user + "/idle/main.lua").c_str()), 0);  // stopped: nothing
    EXPECT_EQ(applet_run(applet_find("idle")), APPLET_STOPPED);
    // The watch does not reload it a second time for the same save.
    const int gen = applet_generation(a);
    // 12 frames are 1.2 s on the test clock, longer than the 11 frames within which the watch is
    // expected to notice an edit, so a second reload would show up here.
    for (int i = 0; i < 12; i++) host_frame(0.1);
    EXPECT_EQ(applet_generation(a), gen);
    applet_host_shutdown();
}

}  // namespace applet_copies_test
