// The rl library's file guard on real folders: names resolved into the applet's folder or its
// data folder, files outside the applet's folders and oversized ones refused with their log lines,
// writes only by an export and only within the data folder's limits, the guard's depth across
// nested calls, and sound data admitted within its length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_lib.h"
#include "client/rl/rl_wave.h"
#include "tests/client/applets/applet_fixture.h"

namespace rl_guard_test {

namespace {

// load(name): the bytes read through the guard (or nil) and the path the name resolved to.
int l_load(lua_State *L) {
    // rl_path checks argument 1 and fills the buffer with the resolved path; for a bad name it
    // raises a Lua error, so the lines below run with a usable path.
    char path[1024];
    rl_path(L, 1, path, sizeof path, false);
    int n = 0;
    unsigned char *d = LoadFileData(path, &n);
    if (d) lua_pushinteger(L, n);
    else lua_pushnil(L);
    // Called for a failed load too: raylib's unload is a plain free, which ignores null.
    UnloadFileData(d);
    // The path goes back even when the load gave nil, so a case can tell a refused read from a
    // wrong resolution, as in 'nil|<dir>/big.bin'.
    lua_pushstring(L, path);
    return 2;
}
// raw(path): what a loader reading a file named inside another file gets.
int l_raw(lua_State *L) {
    // No rl_path here: the string goes to LoadFileData as it stands, so a refusal can come from
    // the guard alone. That separates fraw, which returns false, from fload, which raises an
    // argument error.
    int n = 0;
    unsigned char *d = LoadFileData(luaL_checkstring(L, 1), &n);
    lua_pushboolean(L, d != nullptr);
    UnloadFileData(d);
    return 1;
}
// The same save as l_export but without the begin and end calls around it, so the two differ in
// nothing but whether an export is open.
int l_save(lua_State *L) {
    char path[1024];
    rl_path_out(L, 1, path, sizeof path, false);
    char text[] = "saved";
    // The length 5 leaves out the terminating zero of "saved".
    lua_pushboolean(L, SaveFileData(path, text, 5));
    return 1;
}
int l_export(lua_State *L) {
    char path[1024];
    rl_path_out(L, 1, path, sizeof path, false);
    char text[] = "exported";
    // The write has to sit between begin and end: outside that pair SaveFileData returns false, as
    // fsave shows.
    rl_export_begin();
    const bool ok = SaveFileData(path, text, 8);
    // Checks the data folder after the write. Over the limits it removes the file and raises a Lua
    // error, so the result below is pushed only for an export that stays.
    rl_export_end(L, path);
    lua_pushboolean(L, ok);
    return 1;
}
int l_wave(lua_State *L) {
    char path[1024];
    rl_path(L, 1, path, sizeof path, false);
    // 300 is the longest length in seconds. An unreadable, overlong or wrongly named file raises
    // an error inside the call, which is why w is used without a check.
    Wave w = rl_load_wave_file(L, path, 300);
    lua_pushinteger(L, w.frameCount);
    UnloadWave(w);
    return 1;
}

// A mono 8-bit WAV of that many seconds at 8000 Hz, its samples all there.
std::string wav_seconds(int seconds) {
    // One byte per sample and one channel make 8000 bytes a second, so 301 seconds give 2408000
    // bytes, which is also the frame count.
    const uint32_t data = uint32_t(seconds) * 8000;
    std::string w = "RIFF";
    auto le = [&](uint32_t v, int n) {
        // Lowest byte first, as WAV wants: le(8000, 4) appends 40 1F 00 00 in hex.
        for (int i = 0; i < n; i++) w.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data chunk's header make 36, then the samples.
    le(36 + data, 4);
    w += "WAVEfmt ";
    // In order: chunk size 16, PCM, one channel, sample rate, bytes per second, bytes per frame,
    // bits per sample. The last four must agree with each other and with the data size above.
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
    w += "data";
    le(data, 4);
    // Unsigned 8-bit samples are silent at 128, not at 0.
    w.append(data, char(128));
    return w;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ftruncate sets the length without writing the bytes, so a 200 MiB file costs next to no disk
// space. A failed assertion here leaves this helper, not the calling test.
void sparse_file(const std::string &path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

}  // namespace

class RlGuard : public ::testing::Test {
protected:
    AppletTree t;
    applet_rec *a = nullptr;
    std::string dir, data;
    void SetUp() override {
        dir = AppletTree::put(t.shipped, "demo", std::string(kEvalMain));
        data = t.data_root + "/demo";
        applet_rl_register();
        host_over(t);
        a = applet_find("demo");
        // A failed assertion in SetUp skips the test body, so the tests use a without checking it;
        // TearDown still runs.
        ASSERT_TRUE(a && applet_start(a));
        const luaL_Reg fns[] = {{"fload", l_load}, {"fraw", l_raw}, {"fsave", l_save}, {"fexport", l_export}, {"fwave", l_wave}};
        for (const luaL_Reg &f : fns) applet_add_global(a, f.name, f.func);
        // The result is ignored because the folder may already exist. It has to be there before a
        // test writes into it directly.
        mkdir(data.c_str(), 0755);
    }
    void TearDown() override { applet_host_shutdown(); }
    // Returned values come back joined by '|', and an error comes back as '!' and its message.
    std::string eval(const std::string &src) { return applet_eval(a, src); }
};

TEST_F(RlGuard, NamesResolveIntoTheAppletsFoldersAndOutsideFilesAreRefused) {
    test_write_file(data + "/pic.png", "from the data folder");
    // The applet's folder has no pic.png yet, so the data folder's 20 bytes are found; the 3-byte
    // file written next then hides them.
    EXPECT_EQ(eval("fload('pic.png')"), "20|" + data + "/pic.png");
    test_write_file(dir + "/pic.png", "own");
    EXPECT_EQ(eval("fload('pic.png')"), "3|" + dir + "/pic.png") << "the applet's folder comes first";
    EXPECT_EQ(eval("fload('../x.png')"),
              "!case:1: bad argument #1 to 'fload' ('../x.png' is not a file name inside the applet's folder (no '..', "
              "no absolute path))");
    // A link inside the folder to a file outside: refused as an argument, and by the guard for a
    // loader that reads the path it names.
    const std::string outside = t.tmp.path + "/secret.txt";
    test_write_file(outside, "secret");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link.png").c_str()), 0);
    EXPECT_EQ(eval("fload('link.png')"),
              "!case:1: bad argument #1 to 'fload' ('link.png' leads outside the applet's folder or is not a plain file)");
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval("fraw('" + dir + "/link.png')"), "false");
    EXPECT_EQ(eval("fraw('" + outside + "')"), "false");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("applet file guard: refused " + dir + "/link.png (outside the applet's folders)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("applet file guard: refused " + outside + " (outside the applet's folders)"), std::string::npos);
    // Between applet calls the client reads files as it likes.
    int n = 0;
    // Called from the test rather than through eval, so no applet call is open and the 6 bytes of
    // "secret" are read.
    unsigned char *d = LoadFileData(outside.c_str(), &n);
    EXPECT_EQ(n, 6);
    UnloadFileData(d);
}

TEST_F(RlGuard, AFileOfMoreThan128MiBIsRefusedAndOneOfExactlyThatPasses) {
    sparse_file(dir + "/big.bin", 200 * 1048576);
    // 128 * 1048576, the largest size still let through.
    sparse_file(dir + "/edge.bin", 134217728);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval("fload('big.bin')"), "nil|" + dir + "/big.bin");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("applet file guard: refused " + dir + "/big.bin (not an ordinary file, or too large)"),
              std::string::npos)
        << log;
    // The inner parentheses cut fload's two results to the first, which drops the path.
    EXPECT_EQ(eval("(fload('edge.bin'))"), "134217728");
}

TEST_F(RlGuard, OnlyExportsWriteAndAFullDataFolderTakesTheExportBack) {
    EXPECT_EQ(eval("fsave('plain.txt')"), "false");
    EXPECT_FALSE(exists(data + "/plain.txt")) << "a save outside an export writes nothing";
    EXPECT_EQ(eval("fexport('../x.png')"),
              "!case:1: bad argument #1 to 'fexport' (a plain file name for the applet's data folder (letters, digits, "
              "'-', '_', '.'))");
    EXPECT_EQ(eval("fexport('out.png')"), "true");
    EXPECT_EQ(test_read_file(data + "/out.png"), "exported");
    // out.png is already there, so f1 to f255 bring the folder to exactly 256 files. The next new
    // name would be the 257th.
    for (int i = 1; i < 256; i++) test_write_file(data + "/f" + std::to_string(i), "");
    EXPECT_EQ(eval("fexport('out.png')"), "true") << "replacing a file keeps 256";
    EXPECT_EQ(eval("fexport('one_more.png')"),
              "!case:1: the export was removed: the applet's data folder is full (64 MB, 256 files)");
    EXPECT_FALSE(exists(data + "/one_more.png"));
}

TEST_F(RlGuard, NestedCallsKeepTheGuardUntilTheOutermostLeaves) {
    const std::string outside = t.tmp.path + "/outside.txt";
    test_write_file(outside, "x");
    applet_rec *others[9];
    for (int i = 0; i < 9; i++) others[i] = applet_at(0);
    testing::internal::CaptureStderr();
    for (applet_rec *r : others) rl_file_guard_enter(r);
    EXPECT_EQ(rl_file_guard_current(), others[7]);
    int n = 0;
    // Nine enters are undone by eight leaves here and one after the loop. The load comes before
    // each leave, so it runs at depths 9 down to 2, and the one after the loop at depth 1.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(LoadFileData(outside.c_str(), &n), nullptr) << "still guarded at depth " << 9 - i;
        rl_file_guard_leave(nullptr);
    }
    EXPECT_EQ(LoadFileData(outside.c_str(), &n), nullptr);
    rl_file_guard_leave(nullptr);
    unsigned char *d = LoadFileData(outside.c_str(), &n);
    EXPECT_NE(d, nullptr) << "no guard at depth 0";
    UnloadFileData(d);
    rl_file_guard_leave(nullptr);  // at depth 0: nothing
    EXPECT_EQ(rl_file_guard_current(), nullptr);
    // Captured so that the refusals logged above don't clutter the test output; the text itself is
    // dropped.
    testing::internal::GetCapturedStderr();
}

TEST_F(RlGuard, SoundDataIsAdmittedWithinItsLengthAndProbedFirst) {
    test_write_file(dir + "/301.wav", wav_seconds(301));
    test_write_file(dir + "/302.wav", wav_seconds(302));
    // A sound WAV of one second, so the refusal below comes from the mixed-case extension and not
    // from the contents.
    test_write_file(dir + "/odd.Wav", wav_seconds(1));
    // The limit passed is 300, yet 301 seconds are admitted and 302 are not; the two files pin the
    // edge between them.
    EXPECT_EQ(eval("fwave('301.wav')"), std::to_string(301 * 8000));
    EXPECT_EQ(eval("fwave('302.wav')"), "!case:1: " + dir + "/302.wav: longer than 300 seconds");
    EXPECT_EQ(eval("fwave('odd.Wav')"), "!case:1: " + dir + "/odd.Wav: sound files must be WAV, OGG, MP3 or QOA");
    // A name found in neither folder still resolves, to the applet's own folder, and the failure
    // comes from the wave loader.
    EXPECT_EQ(eval("fwave('none.wav')"), "!case:1: " + dir + "/none.wav: cannot read the file");
}

}  // namespace rl_guard_test
