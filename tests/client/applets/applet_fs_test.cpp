// The data folder and the fs library on real files: sizes, counts, names, leftovers and assets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_fs_test {

// The applet's log lines after a start of main_lua, which prints its results.
std::string run_and_log(const AppletTree &t, const std::string &main_lua, applet_rec **out = nullptr) {
    // The applet is written before host_over so that it can be found right after set-up. The host
    // is left running for the caller, which has to call applet_host_shutdown itself.
    AppletTree::put(t.shipped, "demo", main_lua);
    host_over(t);
    applet_rec *a = applet_find("demo");
    // EXPECT with an early return stands in for ASSERT_NE, because gtest's fatal assertions work
    // only in functions that return void.
    EXPECT_NE(a, nullptr);
    if (!a) return "";
    EXPECT_TRUE(applet_start(a)) << applet_error(a);
    if (out) *out = a;
    // The return type turns the log into a string of its own, so callers can still read it after
    // the host has been shut down.
    return applet_log(a);
}

TEST(AppletFs, SizesCountsAndNames) {
    AppletTree t;
    // 8388608 bytes is exactly 8 MB and is accepted; one byte more is refused. "big" and f1 to
    // f255 make 256 files, so f256 would be the 257th, while writing f1 again adds no file and
    // still works. Removing f2 then leaves 255. Bad arguments raise, hence pcall, with select(2,
    // ...) keeping only the message; a full folder or a missing file comes back as nil and a text.
    const std::string log = run_and_log(t, R"LUA(
local big = string.rep("x", 8388608)
print("8 MB:", fs.write("big", big))
print("one more:", select(2, pcall(fs.write, "big2", big .. "y")))
big = nil
for i = 1, 255 do assert(fs.write("f" .. i, "") , "file " .. i) end
print("257th:", fs.write("f256", "z"))
print("overwrite:", fs.write("f1", "again"))
print("dot:", select(2, pcall(fs.write, ".secret", "")))
print("device:", select(2, pcall(fs.write, "con", "")))
print("missing:", fs.read("nothere"))
print("read:", fs.read("f1"))
print("count:", #fs.list())
print("removed:", fs.remove("f2"), #fs.list())
)LUA");
    EXPECT_NE(log.find("8 MB:\ttrue"), std::string::npos) << log;
    EXPECT_NE(log.find("one more:\tbad argument #2 to 'fs.write' (larger than 8 MB)"), std::string::npos) << log;
    EXPECT_NE(log.find("257th:\tnil\tthe applet's folder holds 256 files already"), std::string::npos) << log;
    EXPECT_NE(log.find("overwrite:\ttrue"), std::string::npos) << log;
    const std::string name_text = "a plain file name: letters, digits, '-', '_' and '.', not starting with '.'";
    EXPECT_NE(log.find("dot:\tbad argument #1 to 'fs.write' (" + name_text + ")"), std::string::npos) << log;
    // "con" consists of allowed letters only, so the character rule alone would let it through; it
    // is refused as a device name on Windows, with the same text as a leading dot.
    EXPECT_NE(log.find("device:\tbad argument #1 to 'fs.write' (" + name_text + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("missing:\tnil\tnothere: No such file or directory"), std::string::npos) << log;
    EXPECT_NE(log.find("read:\tagain"), std::string::npos) << log;
    EXPECT_NE(log.find("count:\t256"), std::string::npos) << log;
    EXPECT_NE(log.find("removed:\ttrue\t255"), std::string::npos) << log;
    EXPECT_EQ(test_read_file(t.data_root + "/demo/big").size(), 8388608u);
    // A refused write leaves no content behind under its name.
    EXPECT_TRUE(test_read_file(t.data_root + "/demo/big2").empty());
    applet_host_shutdown();
}

TEST(AppletFs, ALeftoverOfAnInterruptedWriteIsGoneAfterTheNextStart) {
    AppletTree t;
    // The data folder is filled before the applet's first start, as if an earlier run had been cut
    // off in the middle of a write.
    mkdir((t.data_root + "/demo").c_str(), 0755);
    test_write_file(t.data_root + "/demo/.a.txt.part", "half");
    // This name also starts with a dot but does not end in ".part". The clean-up has to tell the
    // two apart, or it would delete data that must last from one start to the next.
    test_write_file(t.data_root + "/demo/.state", "kept");
    test_write_file(t.data_root + "/demo/a.txt", "whole");
    run_and_log(t, "print(fs.read('a.txt'))\n");
    EXPECT_NE(access((t.data_root + "/demo/.a.txt.part").c_str(), F_OK), 0);
    EXPECT_EQ(test_read_file(t.data_root + "/demo/.state"), "kept");
    EXPECT_EQ(test_read_file(t.data_root + "/demo/a.txt"), "whole");
    applet_host_shutdown();
}

TEST(AppletFs, AssetsStayInsideTheAppletsFolder) {
    AppletTree t;
    const std::string dir = t.shipped + "/demo";
    // The folder is made here because the link and the asset must be in place before the start;
    // the mkdir inside AppletTree::put then finds it existing, and its result is ignored.
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/pics").c_str(), 0755);
    test_write_file(dir + "/pics/a.txt", "inside");
    test_write_file(t.tmp.path + "/secret.txt", "outside");
    // The link's own name is plain and holds no "..", so checking the name is not enough: the
    // refusal has to come from where the link leads.
    ASSERT_EQ(symlink((t.tmp.path + "/secret.txt").c_str(), (dir + "/out.txt").c_str()), 0);
    const std::string log = run_and_log(t, R"LUA(
print("inside:", fs.asset("pics/a.txt"))
print("link:", select(2, pcall(fs.asset, "out.txt")))
print("parent:", select(2, pcall(fs.asset, "../x")))
print("absolute:", select(2, pcall(fs.asset, "/etc/passwd")))
print("missing:", fs.asset("none.txt"))
)LUA");
    EXPECT_NE(log.find("inside:\tinside"), std::string::npos) << log;
    EXPECT_NE(log.find("link:\tbad argument #1 to 'fs.asset' ('out.txt' leads outside the applet's folder or is not a plain "
                       "file)"),
              std::string::npos)
        << log;
    // The text ends in two brackets: the first closes "(no '..'", the second closes the one opened
    // after 'fs.asset' in the expected messages below.
    const std::string not_inside = "is not a file name inside the applet's folder (no '..', no absolute path))";
    EXPECT_NE(log.find("parent:\tbad argument #1 to 'fs.asset' ('../x' " + not_inside), std::string::npos) << log;
    EXPECT_NE(log.find("absolute:\tbad argument #1 to 'fs.asset' ('/etc/passwd' " + not_inside), std::string::npos) << log;
    EXPECT_NE(log.find("missing:\tnil\tnone.txt: No such file or directory"), std::string::npos) << log;
    applet_host_shutdown();
}

TEST(AppletFs, SavedTablesComeBack) {
    AppletTree t;
    // math.type shows that the number kinds survive the round trip: 1 comes back as an integer and
    // 2.5 as a float. A value that cannot be kept raises, while a file that is no saved table
    // gives nil and a message. The junk goes in through fs.write, so both kinds of call see the
    // same files.
    const std::string log = run_and_log(t, R"LUA(
print("save:", fs.save_table("t", {a = 1, b = {true, "x", 2.5}}))
local v = fs.load_table("t")
print("load:", v.a, v.b[1], v.b[2], v.b[3], math.type(v.a), math.type(v.b[3]))
print("function:", select(2, pcall(fs.save_table, "u", {f = print})))
fs.write("junk", "not a table")
print("junk:", fs.load_table("junk"))
)LUA");
    EXPECT_NE(log.find("save:\ttrue"), std::string::npos) << log;
    EXPECT_NE(log.find("load:\t1\ttrue\tx\t2.5\tinteger\tfloat"), std::string::npos) << log;
    EXPECT_NE(log.find("function:\tfs.save_table: cannot keep a function (only nil, booleans, numbers, strings and "
                       "tables of them)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("junk:\tnil\tjunk: not a saved table"), std::string::npos) << log;
    applet_host_shutdown();
}

// Modules are plain files read with a size limit, and a name never stops at a NUL byte: in
// zevra-applet-run, which a FIFO module must not hold.
TEST(AppletFs, ModulesArePlainFilesOfBoundedSizeAndNamesHoldNoNul) {
    AppletTree t;
    // The raw string leaves \0 as two characters, and Lua turns them into the NUL byte. The names
    // are chosen so that cutting them at the NUL would show: "small\0x" would load small.lua,
    // "small.lua\0.png" would read it as an asset, and "x\0y" would write a file called x.
    const std::string dir = AppletTree::put(t.shipped, "demo", R"LUA(
print("fifo:", select(2, pcall(require, "pipe")))
print("big:", select(2, pcall(require, "big")))
print("missing:", select(2, pcall(require, "nothere")))
print("nul module:", select(2, pcall(require, "small\0x")))
print("nul write:", select(2, pcall(fs.write, "x\0y", "z")))
print("nul read:", select(2, pcall(fs.read, "small.lua\0")))
print("nul asset:", select(2, pcall(fs.asset, "small.lua\0.png")))
print("small:", require("small"))
)LUA");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait without
    // end.
    ASSERT_EQ(mkfifo((dir + "/pipe.lua").c_str(), 0644), 0);
    // 5 MB of text is past the limit of 4194304 bytes, but the module is valid Lua otherwise, so
    // only its size can make it fail.
    test_write_file(dir + "/big.lua", "return '" + std::string(5 * 1024 * 1024, 'x') + "'\n");
    test_write_file(dir + "/small.lua", "return 'fine'\n");
    const RunResult r = run_applet(t, "demo");
    // The failing calls are all inside pcall, so the applet itself succeeds and the program ends
    // with 0.
    EXPECT_EQ(r.status, 0) << r.text;
    const std::string p = "zevra-client: applet demo: ";
    const std::string nul = "a name cannot hold a NUL byte)";
    for (const std::string &want :
         {p + "fifo:\tmodule 'pipe' is not a plain file (pipe.lua)",
          p + "big:\tmodule 'big' is larger than 4194304 bytes (big.lua)",
          p + "missing:\tmodule 'nothere' not found (looked for nothere.lua)",
          p + "nul module:\tbad argument #1 to 'require' (" + nul, p + "nul write:\tbad argument #1 to 'fs.write' (" + nul,
          p + "nul read:\tbad argument #1 to 'fs.read' (" + nul, p + "nul asset:\tbad argument #1 to 'fs.asset' (" + nul,
          p + "small:\tfine"})
        EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
    // A write whose name had been cut at the NUL would have left this file.
    EXPECT_NE(access((t.data_root + "/demo/x").c_str(), F_OK), 0);
}

}  // namespace applet_fs_test
