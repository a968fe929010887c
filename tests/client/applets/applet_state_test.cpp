// The state file: its bytes, writing only on change, and a damaged file set aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_state_test {

// Writes main.lua, brings the host up and starts the applet. GoogleTest's ASSERT macros need a
// function that returns void, so this one uses EXPECT and returns the record, possibly null, for
// the test to check. A test that calls it again shuts the host down first.
applet_rec *start_demo(const AppletTree &t, const std::string &main_lua) {
    AppletTree::put(t.shipped, "demo", main_lua);
    host_over(t);
    applet_rec *a = applet_find("demo");
    EXPECT_NE(a, nullptr);
    if (a) {
        EXPECT_TRUE(applet_start(a)) << applet_error(a);
    }
    return a;
}

// The inode number tells whether a file was replaced by a new one, which its contents alone do not
// show. A missing file gives 0.
ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(AppletState, SavingWritesTheHeaderAndTheEncodedTableOnceUntilItChanges) {
    AppletTree t;
    applet_rec *a = start_demo(t, "print('first', applet.__save_state({n = 5}))\n"
                                  "function applet.again() print('again', applet.__save_state({n = 5})) end\n"
                                  "function applet.change() print('change', applet.__save_state({n = 6}, 2)) end\n");
    ASSERT_NE(a, nullptr);
    const std::string path = t.data_root + "/demo/.state";
    const std::string file = test_read_file(path);
    // rfind with position 0 tests for a prefix. The second number is the version, the second
    // argument of __save_state: 0 when it is left out as here, 2 after the change below. The rest
    // of the line is not compared, as it holds the time of saving.
    ASSERT_EQ(file.rfind("zevra-state 1 0 ", 0), 0u) << file;
    const size_t nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string value = file.substr(nl + 1);
    // The length is given because the value holds zero bytes; built from the literal alone, the
    // string would end at the first of them.
    const std::string want("\x06\x05\x01\x00\x00\x00n\x03\x05\x00\x00\x00\x00\x00\x00\x00\x07", 17);
    EXPECT_EQ(value, want);
    EXPECT_EQ(std::string(applet_log(a)).rfind("first\ttrue\ttrue\t", 0), 0u) << applet_log(a);
    const ino_t before = inode_of(path);
    ASSERT_TRUE(applet_call(a, "again"));
    EXPECT_EQ(inode_of(path), before);  // not written again
    // The second result says whether a write took place: true for the first save, false when the
    // table is the same as the one already stored.
    EXPECT_NE(std::string(applet_log(a)).find("again\ttrue\tfalse"), std::string::npos) << applet_log(a);
    ASSERT_TRUE(applet_call(a, "change"));
    EXPECT_NE(inode_of(path), before);
    EXPECT_EQ(test_read_file(path).rfind("zevra-state 1 2 ", 0), 0u);
    applet_host_shutdown();
}

TEST(AppletState, ADamagedFirstLineIsSetAside) {
    AppletTree t;
    const std::string dir = t.data_root + "/demo";
    mkdir(dir.c_str(), 0755);
    const std::string value("\x06\x07", 2);
    // The two spaces before the time are the damage; the good file further down has one.
    const std::string damaged = "zevra-state 1 3  1700000000000\n" + value;
    const char *main_lua = "print(applet.__load_state())\n";
    // In the first turn .state.bad is free; in the second it is taken, so the next name is used.
    // .state is written anew in both turns because the load sets the damaged one aside.
    for (const char *aside : {".state.bad", ".state.bad.1"}) {
        test_write_file(dir + "/.state", damaged);
        applet_rec *a = start_demo(t, main_lua);
        ASSERT_NE(a, nullptr);
        const std::string want = std::string("nil\tthe saved applet.state has a damaged first line (kept as ") + aside +
                                 " in the data folder)";
        EXPECT_NE(std::string(applet_log(a)).find(want), std::string::npos) << applet_log(a);
        EXPECT_EQ(test_read_file(dir + "/" + aside), damaged);
        applet_host_shutdown();
    }
    // A good file loads with its version and time; one without the header with version 0.
    test_write_file(dir + "/.state", "zevra-state 1 3 1700000000000\n" + std::string("\x06\x05\x01\x00\x00\x00k\x02\x07", 9));
    applet_rec *a = start_demo(t, "local s, v, when = applet.__load_state()\nprint('good', s.k, v, when)\n");
    EXPECT_NE(std::string(applet_log(a)).find("good\ttrue\t3\t1700000000000"), std::string::npos) << applet_log(a);
    applet_host_shutdown();
    test_write_file(dir + "/.state", value);
    a = start_demo(t, "local s, v, when = applet.__load_state()\nprint('bare', type(s), v, when)\n");
    EXPECT_NE(std::string(applet_log(a)).find("bare\ttable\t0\tnil"), std::string::npos) << applet_log(a);
    applet_host_shutdown();
}

TEST(AppletState, ValuesThatCannotBeKept) {
    AppletTree t;
    // A refused value gives nil and a message instead of raising, so one run of main.lua gets
    // through all four. The last string is 8 x 1024 x 1024 bytes by itself, so with the table
    // around it the encoding is over the limit.
    applet_rec *a = start_demo(t, R"LUA(
print("function", applet.__save_state({f = print}))
local loop = {} loop.self = loop
print("loop", applet.__save_state(loop))
print("key", applet.__save_state({[{}] = 1}))
print("big", applet.__save_state({string.rep("x", 8388608)}))
)LUA");
    const std::string log = applet_log(a);
    EXPECT_NE(log.find("function\tnil\tapplet.state holds a function (only nil, booleans, numbers, strings and tables of "
                       "them)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("loop\tnil\tapplet.state holds tables nested too deep (or a table that holds itself)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("key\tnil\tapplet.state holds a table key that is not a number, string or boolean"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("big\tnil\tapplet.state holds larger than 8 MB"), std::string::npos) << log;
    applet_host_shutdown();
}

}  // namespace applet_state_test
