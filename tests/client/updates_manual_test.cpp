// The updates log and the manual opener with real files in a temporary client data folder: a 41st
// entry keeps 40 and the file lists them oldest first, malformed lines are skipped; the manual is
// copied once (same size, copy not older), 65 pictures make the copy fail with its status line, no
// browser offers the web copy, and the system's opener spawns xdg-open with the path as one
// argument (a stand-in bound over it in a private mount namespace records its argument vector).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/models/manual_opener.h"
#include "client/models/updates_log.h"
#include "common/version.h"
#include "tests/support/test_temp.h"

namespace {

int count_lines(const std::string &s) {
    // Counts line ends, not lines, so a last line without its newline would be missed; a count of
    // 40 also shows that each record was terminated.
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(UpdatesLog, AFortyFirstEntryKeepsFortyOldestFirstInTheFile) {
    TestTempDir dir("zevra-ul");
    const std::string path = dir.path + "/updates_log.txt";
    updates_log_record *log = updates_log();
    // Opening a path where no file exists yet gives an empty log, and later additions are written
    // to that path.
    updates_log_open(log, path.c_str());
    EXPECT_EQ(log->count, 0);
    // Times run from 1001 to 1041. The tab in the title and the newline in the last text would
    // break the file's format of one tab-separated line per entry, so both must come back as
    // spaces. Only the last entry has an empty title.
    for (int i = 1; i <= 41; i++)
        updates_log_add(log, 1000 + i, "applet", ("app" + std::to_string(i)).c_str(), i == 41 ? "" : "Title\tx",
                        "installed", "internet", "line\none");
    EXPECT_EQ(log->count, 40);
    // In memory the newest entry comes first, the reverse of the file. The 41st addition pushed
    // out app1, so the last slot holds app2.
    EXPECT_STREQ(log->entries[0].name, "app41");
    EXPECT_STREQ(log->entries[0].title, "app41");  // no title: the name
    EXPECT_STREQ(log->entries[1].title, "Title x");
    EXPECT_STREQ(log->entries[39].name, "app2");
    const std::string file = test_read_file(path);
    EXPECT_EQ(count_lines(file), 40);
    // rfind with position 0 matches only at the start of the text, so this proves that the oldest
    // kept entry is the first line.
    EXPECT_EQ(file.rfind("1002\tapplet\tapp2\tTitle x\tinstalled\tinternet\tline one\n", 0), 0u) << file;
    EXPECT_NE(file.find("1041\tapplet\tapp41\tapp41\tinstalled\tinternet\tline one\n"), std::string::npos);
    // No ".part" file may be left beside the log once an entry has been saved.
    struct stat st{};
    EXPECT_NE(stat((path + ".part").c_str(), &st), 0);

    // Read back, with malformed lines among them.
    ASSERT_TRUE(test_write_file(path, file + "5\tapplet\tx\ty\tz\tw\n0\tapplet\tn\tt\tr\ts\tm\n7\t\tn\tt\tr\ts\tm\n"));
    // The three added lines have six fields instead of seven, a time of 0 and an empty second
    // field. The count alone would not prove they were skipped, since the log is capped at 40;
    // app41 still being first does.
    updates_log_open(log, path.c_str());
    EXPECT_EQ(log->count, 40);
    EXPECT_STREQ(log->entries[0].name, "app41");
    // The same record is reused, so opening a missing file must also clear the entries read
    // before.
    updates_log_open(log, (dir.path + "/missing.txt").c_str());
    EXPECT_EQ(log->count, 0);
}

TEST(UpdatesLog, StatesByTheirFirstRule) {
    // The order of the rules matters. Equal versions give "current" even with 9 against 2 in the
    // next pair; with an older version that pair gives "needs_newer" ahead of the edited flags,
    // and those count only once the 9 becomes 0.
    EXPECT_STREQ(updates_state_name(updates_state_applet(3, 3, 9, 2, false, false, false, false)), "current");
    EXPECT_STREQ(updates_state_name(updates_state_applet(2, 3, 9, 2, false, true, true, false)), "needs_newer");
    EXPECT_STREQ(updates_state_name(updates_state_applet(2, 3, 0, 2, false, true, true, false)), "edited");
    EXPECT_STREQ(updates_state_name(updates_state_applet(2, 0, 0, 2, false, false, false, false)), "not_listed");
    EXPECT_STREQ(updates_state_name(updates_state_pack("2024-01-02", "2024-01-03", false, false)), "available");
    EXPECT_STREQ(updates_state_name(updates_state_pack("2024-01-03", "2024-01-03", false, true)), "current");
    // A number outside the known states falls back to "current".
    EXPECT_STREQ(updates_state_name(42), "current");
}

// An installation with the manual and n pictures, and a table over the real files whose opener
// records what it was given.
class Manual : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-man"};
    manual_env env;
    // Static because the opener and copier below capture nothing and can reach only static
    // members. The values outlive a test, so SetUp resets them.
    static std::vector<std::string> opened;
    static int copies;
    static bool browser;

    void SetUp() override {
        opened.clear();
        copies = 0;
        browser = true;
        // Fills the whole table with the real file functions first; only the paths, the opener and
        // the copier are replaced afterwards.
        manual_env_system_files(&env);
        env.exe_dir = dir.path + "/my install";
        env.copy_dir = dir.path + "/data/manual";
        env.open = [](const char *what, void *) {
            opened.push_back(what);
            return browser;
        };
        // Counts the attempt, then hands over to the real copier from a fresh table, since
        // env.copy now points here and calling it would recurse.
        env.copy = [](const char *from, const char *to, void *) {
            copies++;
            manual_env sys;
            manual_env_system_files(&sys);
            return sys.copy(from, to, nullptr);
        };
    }
    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void install(int pictures) {
        const std::string m = env.exe_dir + "/resources/manual";
        ASSERT_EQ(client_make_dirs((m + "/img").c_str()), 0);
        ASSERT_TRUE(test_write_file(m + "/zevra_manual.html", std::string(5000, 'm')));
        for (int i = 0; i < pictures; i++) ASSERT_TRUE(test_write_file(m + "/img/p" + std::to_string(i) + ".png", "png"));
    }
    std::string host() {
        char h[128];
        return zevra_build_web_host(h, sizeof h);
    }
};
std::vector<std::string> Manual::opened;
int Manual::copies = 0;
bool Manual::browser = true;

TEST_F(Manual, TheCopyIsMadeOnceAndOpened) {
    install(3);
    manual_open_state st;
    // A book number out of range falls back to the manual's file name.
    EXPECT_STREQ(manual_book_file(7), "zevra_manual.html");
    manual_help_activate(&st, &env, 0);
    ASSERT_EQ(st.result, 1) << manual_help_status_text(&st);
    // One page and three pictures.
    EXPECT_EQ(copies, 4);
    const std::string copy = env.copy_dir + "/zevra_manual.html";
    EXPECT_EQ(std::string(st.path), copy);
    EXPECT_EQ(opened, std::vector<std::string>{copy});
    struct stat a{}, b{};
    ASSERT_EQ(stat((env.exe_dir + "/resources/manual/zevra_manual.html").c_str(), &a), 0);
    ASSERT_EQ(stat(copy.c_str(), &b), 0);
    EXPECT_EQ(a.st_size, b.st_size);
    // Both times are joined into nanoseconds, so a copy made within the same second as its source
    // is still compared correctly.
    EXPECT_FALSE(manual_copy_stale(a.st_size, a.st_mtim.tv_sec * 1000000000LL + a.st_mtim.tv_nsec, b.st_size,
                                   b.st_mtim.tv_sec * 1000000000LL + b.st_mtim.tv_nsec));
    EXPECT_EQ(manual_help_status_text(&st), "Opened the manual: " + copy + ". If it does not show, open the copy on " + host() + ".");
    manual_help_activate(&st, &env, 0);
    EXPECT_EQ(copies, 4);  // up to date: nothing copied again
    EXPECT_EQ(st.result, 1);
    // The quick start is not installed.
    manual_help_activate(&st, &env, 1);
    // Result 2 means the book is not installed; the web copy is offered instead.
    EXPECT_EQ(st.result, 2);
    EXPECT_TRUE(manual_help_offers_web_copy(&st));
}

TEST_F(Manual, SixtyFivePicturesFailTheCopyAndNoBrowserOffersTheWebCopy) {
    install(65);
    manual_open_state st;
    manual_help_activate(&st, &env, 0);
    // The copy failing does not fail the opening: the result is still 1, with the installed page
    // opened and copy_failed changing the status line.
    ASSERT_EQ(st.result, 1);
    EXPECT_TRUE(st.copy_failed);
    const std::string installed = env.exe_dir + "/resources/manual/zevra_manual.html";
    EXPECT_EQ(std::string(st.path), installed);
    EXPECT_EQ(manual_help_status_text(&st), "Opened the manual from the package: " + installed + ". It could not be copied to " +
                                                env.copy_dir +
                                                ", so it may stop working once the client closes. If it does not show, "
                                                "open the copy on " + host() + ".");
    browser = false;
    manual_help_activate(&st, &env, 0);
    EXPECT_EQ(st.result, 3);
    EXPECT_TRUE(manual_help_offers_web_copy(&st));
    // Choice 3 opens the web copy through the same opener. With no browser that ends in result 5,
    // which shows the address as text and no longer offers the web copy, as that has just failed.
    manual_help_activate(&st, &env, 3);
    EXPECT_EQ(st.result, 5);
    EXPECT_EQ(std::string(st.address), "https://" + host() + "/zevra_manual.html");
    EXPECT_EQ(manual_help_status_text(&st), "Could not start a web browser. The address is https://" + host() + "/zevra_manual.html");
    EXPECT_FALSE(manual_help_offers_web_copy(&st));
}

TEST_F(Manual, TheSystemOpenerSpawnsXdgOpenWithThePathAsOneArgument) {
    install(1);
    const std::string record = dir.path + "/argv";
    const std::string stand_in = dir.path + "/xdg-open";
    // Writes the argument count first, then each argument on its own line, so a path split in two
    // would show up in the count.
    ASSERT_TRUE(test_write_file(stand_in, "#!/bin/sh\necho $# > '" + record + "'\nprintf '%s\\n' \"$@\" >> '" + record + "'\n"));
    ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
    // The mount change is made in a child process so that the test program keeps its own view of
    // the file system.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit on each path, so the fixture's destructors do not run there and
    // remove the temporary folder the parent still needs. Mounts are made private before the bind,
    // or it could spread to the parent's namespace. Code 77 reports that the setup was refused.
    if (pid == 0) {
        // A private mount namespace with the stand-in bound over the system's xdg-open.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(stand_in.c_str(), "/usr/bin/xdg-open", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        // A copy of the system's table, so that changing the two folders does not touch the shared
        // one; its opener stays the real one.
        manual_env sys = *manual_env_system();
        sys.exe_dir = env.exe_dir;
        sys.copy_dir = env.copy_dir;
        manual_open_state st;
        manual_help_activate(&st, &sys, 0);
        // The 10 keeps a wrong result apart from success and lets the exit code name it: result 3
        // leaves as 13.
        _exit(st.result == 1 ? 0 : 10 + st.result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Needs the right to create and change mounts, and an existing xdg-open to bind over;
    // otherwise the test is skipped, not failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_read_file(record), "1\n" + env.copy_dir + "/zevra_manual.html\n");
}

}  // namespace
