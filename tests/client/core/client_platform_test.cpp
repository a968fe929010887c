// The client's platform layer on Linux: arguments reach a child unchanged, stopping a child that
// ignores the request, reaping, folders, listings, links, and where the daemon is looked for.
#include "client/core/client_platform.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ClientPlatform, ArgumentsWithBlanksAndQuotesReachTheChildIntact) {
    TestTempDir dir("client-plat");
    const std::string out = dir.path + "/args";
    const char *const args[] = {"sh", "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"",
                                out.c_str(), "a", "b c", "say \"hi\"", "", "back\\slash\\", "tab\there", nullptr};
    client_child c;
    ASSERT_EQ(client_spawn_child("/bin/sh", args, &c), 0);
    ASSERT_EQ(client_wait_child(&c), 0);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(client_child_exit_status(&c, nullptr), CHILD_ENDED);
    EXPECT_EQ(slurp(out), "[a]\n[b c]\n[say \"hi\"]\n[]\n[back\\slash\\]\n[tab\there]\n");
    // Never a bare name looked up on the search path, and a missing program says why.
    EXPECT_EQ(client_spawn_child("sh", args, &c), -1);
    EXPECT_EQ(client_spawn_child("/nonexistent/zevrad", args, &c), -1);
    EXPECT_NE(std::string(client_last_error()).find("/nonexistent/zevrad"), std::string::npos) << client_last_error();
}

TEST(ClientPlatform, StoppingAChildThatIgnoresTheRequestKillsItAndReapsIt) {
    TestTempDir dir("client-plat");
    const std::string ready = dir.path + "/ready";
    const char *const args[] = {"sh", "-c", "trap '' TERM; : > \"$0\"; while :; do sleep 1; done", ready.c_str(),
                                nullptr};
    client_child c;
    ASSERT_EQ(client_spawn_child("/bin/sh", args, &c), 0);
    // Stopped only once it ignores the request (it says so by making its file).
    for (int i = 0; i < 20000 && !std::ifstream(ready).good(); i++) platform_sleep_us(1000);
    ASSERT_TRUE(std::ifstream(ready).good());
    EXPECT_TRUE(client_child_alive(&c));
    const platform_child pid = c.pid;
    client_stop_child(&c, 2000);
    int code = 0;
    EXPECT_EQ(client_child_exit_status(&c, &code), CHILD_ENDED);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(platform_child_try_reap(pid), -1);  // reaped: no longer a child of ours
    EXPECT_FALSE(client_child_alive(&c));

    // A child that ended: alive says false once with its exit code, then false without a child.
    const char *const quick[] = {"sh", "-c", "exit 7", nullptr};
    ASSERT_EQ(client_spawn_child("/bin/sh", quick, &c), 0);
    while (client_child_alive(&c)) platform_sleep_us(1000);
    EXPECT_EQ(c.exit_code, 7);
    EXPECT_EQ(c.pid, 0);
    EXPECT_FALSE(client_child_alive(&c));
}

TEST(ClientPlatform, FoldersListingsAndLinks) {
    TestTempDir dir("client-plat");
    ASSERT_EQ(client_make_dirs((dir.path + "/x/y/z").c_str()), 0);
    for (const char *f : {".hidden", "b", "a.txt"}) std::ofstream(dir.path + "/x/" + f) << "1";
    ASSERT_EQ(client_make_dirs((dir.path + "/x/A").c_str()), 0);
    client_dir_entry e[8];
    ASSERT_EQ(client_list_dir((dir.path + "/x").c_str(), e, 8), 4);
    EXPECT_STREQ(e[0].name, "A");
    EXPECT_STREQ(e[1].name, "y");
    EXPECT_STREQ(e[2].name, "a.txt");
    EXPECT_STREQ(e[3].name, "b");
    EXPECT_EQ(client_list_dir((dir.path + "/none").c_str(), e, 8), -1);
    EXPECT_EQ(client_list_dir((dir.path + "/x").c_str(), e, 0), -1);

    // Put back as they were when the test ends: a later test of this program must not make its
    // temporary folders in this one's, removed by then.
    const TestEnv env({{"ZEVRA_DATA_DIR", (dir.path + "/data").c_str()},
                       {"XDG_CONFIG_HOME", (dir.path + "/cfg").c_str()},
                       {"TMPDIR", dir.path.c_str()}});
    const char *first = client_data_subdir("one");
    const char *second = client_data_subdir("two");
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(second), dir.path + "/data/client_data/two");
    EXPECT_EQ(std::string(client_config_dir()), dir.path + "/cfg/zevra");
    EXPECT_EQ(std::string(client_temp_dir()), dir.path);

    EXPECT_EQ(client_open_url("ftp://example.org/file"), -1);
    EXPECT_EQ(client_open_url("/etc/passwd"), -1);
    EXPECT_EQ(client_open_url("file:///etc/passwd"), -1);
    EXPECT_EQ(client_open_with_os(""), -1);
}

// A computer has no phone media volume: setting it to full or keeping it there does nothing.
TEST(ClientPlatform, ADesktopHasNoPhoneVolumeToSet) {
    EXPECT_FALSE(client_phone_volume_full());
    EXPECT_FALSE(client_phone_volume_keep(true));
    EXPECT_FALSE(client_phone_volume_keep(false));
}

TEST(ClientPlatform, HomeIsHomeElseTheUserDatabasesFolder) {
    TestTempDir dir("client-home");
    const TestEnv home("HOME", dir.path.c_str());  // put back when the test ends
    EXPECT_EQ(std::string(client_home_dir()), dir.path);
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string want = pw->pw_dir && pw->pw_dir[0] ? pw->pw_dir : ".";
    for (const char *value : {"", static_cast<const char *>(nullptr)}) {
        if (value) setenv("HOME", value, 1);
        else unsetenv("HOME");
        EXPECT_EQ(std::string(client_home_dir()), want) << (value ? "an empty HOME" : "no HOME");
    }
}

TEST(ClientPlatform, NamesEqualButForCaseAreListedBytewise) {
    TestTempDir dir("client-plat");
    // Lower case made first, so the folder's own order is no help.
    for (char c = 'a'; c <= 't'; c++) {
        std::ofstream(dir.path + "/" + c + "k") << "1";
        std::ofstream(dir.path + "/" + static_cast<char>(c - 'a' + 'A') + "k") << "1";
    }
    std::ofstream(dir.path + "/_z") << "1";
    client_dir_entry e[64];
    ASSERT_EQ(client_list_dir(dir.path.c_str(), e, 64), 41);
    EXPECT_STREQ(e[0].name, "_z");  // letters fold to lower case, which sorts after '_'
    for (int i = 0; i < 20; i++) {
        const char upper[3] = {static_cast<char>('A' + i), 'k', 0};
        const char lower[3] = {static_cast<char>('a' + i), 'k', 0};
        EXPECT_STREQ(e[1 + 2 * i].name, upper);
        EXPECT_STREQ(e[2 + 2 * i].name, lower);
    }
}

TEST(ClientPlatform, TheAtomicWriterReplacesTheFileWhole) {
    TestTempDir dir("client-plat");
    const std::string path = dir.path + "/f.txt", tmp = dir.path + "/f.txt.tmp";
    ASSERT_EQ(client_write_atomic(path.c_str(), tmp.c_str(), "old", 3, 0644), 0);
    // A second name for the old file keeps the old text: the new one came by a rename.
    ASSERT_EQ(link(path.c_str(), (dir.path + "/before").c_str()), 0);
    ASSERT_EQ(client_write_atomic(path.c_str(), tmp.c_str(), "new text", 8, 0600), 0);
    EXPECT_EQ(slurp(path), "new text");
    EXPECT_EQ(slurp(dir.path + "/before"), "old");
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string lost = dir.path + "/no/such/folder/f";
    EXPECT_EQ(client_write_atomic(lost.c_str(), (lost + ".tmp").c_str(), "x", 1, 0644), ENOENT);
    EXPECT_EQ(slurp(path), "new text");
}

TEST(ClientPlatform, DaemonCandidatesStayUnderTheProgramFolderAndTheSystemFolders) {
    char slots[LP_CANDIDATES][LP_SLOT_BYTES];
    ASSERT_EQ(lp_candidates(nullptr, "/opt/z/bin", nullptr, slots), 11);
    const char *want[] = {"/opt/z/bin/zevrad",
                          "/opt/z/bin/build/release/zevrad",
                          "/opt/z/bin/../build/release/zevrad",
                          "/opt/z/bin/../../build/release/zevrad",
                          "/opt/z/bin/../../../build/release/zevrad",
                          "/opt/z/bin/build/debug/zevrad",
                          "/opt/z/bin/../build/debug/zevrad",
                          "/opt/z/bin/../../build/debug/zevrad",
                          "/opt/z/bin/../../../build/debug/zevrad",
                          "/usr/local/bin/zevrad",
                          "/usr/bin/zevrad"};
    for (int i = 0; i < 11; i++) EXPECT_STREQ(slots[i], want[i]);
    EXPECT_EQ(lp_pick(slots, 11, [](const char *p) { return std::string(p).find("debug") != std::string::npos; }),
              slots[5]);
    EXPECT_EQ(lp_pick(slots, 11, [](const char *) { return false; }), nullptr);
    EXPECT_STREQ(lp_own_flavor(), "release");
}

}  // namespace
