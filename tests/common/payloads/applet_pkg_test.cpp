/*
 * Tests reading and packing of applet packages: a small text-headed container of files inside a
 * single zstd frame. The refusal tables build a content or frame with a fault, run it through
 * read_bytes() and compare the message word for word, which makes the messages and the order of
 * the checks part of the contract. The packing tests go the other way and read the result back,
 * and one package is made by the zstd command line tool so that the reader is not tested only
 * against the project's own code. The title and needs scanners are checked on main.lua texts that
 * are packed and read first.
 */
#include "common/payloads/applet_pkg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zstd_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One zstd frame of the content with the chosen header flags.
Bytes frame(const std::string &content, bool checksum = true, bool size = true, int level = 3) {
    const std::string f = test_zstd_frame(content, checksum, size, level);
    EXPECT_FALSE(f.empty());
    return Bytes(f.begin(), f.end());
}

// The smallest content that reads: magic line, name line, one empty main.lua and the end line. A
// file's bytes follow its line directly, exactly as many as the line says, with no newline added.
const std::string kMinimal = "ZVAPP 1\nname ab\nfile main.lua 0\nend\n";

struct ReadResult {
    int ok;
    std::string msg;
};

ReadResult read_bytes(const Bytes &file) {
    applet_pkg pkg;
    // A refusal that writes no message shows up as "unset" in the comparison.
    char msg[256] = "unset";
    int ok = applet_pkg_read(file.data(), file.size(), &pkg, msg, sizeof msg);
    // Called after a failed read too, so the reader must leave pkg in a state that can be freed,
    // although it was not initialised here.
    applet_pkg_free(&pkg);
    return {ok, ok ? "" : msg};
}

TEST(AppletPkg, MinimalPackageReads) {
    Bytes f = frame(kMinimal);
    applet_pkg pkg;
    char msg[128];
    ASSERT_EQ(applet_pkg_read(f.data(), f.size(), &pkg, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(pkg.name, "ab");
    ASSERT_EQ(pkg.count, 1);
    const applet_pkg_file *m = applet_pkg_find(&pkg, "main.lua");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size, 0u);
    // Lookup is by exact case, even though two names differing only in case may not share a
    // package.
    EXPECT_EQ(applet_pkg_find(&pkg, "Main.lua"), nullptr);
    applet_pkg_free(&pkg);
    // Freeing also clears the content pointer, and a null package is accepted.
    EXPECT_EQ(pkg.content, nullptr);
    applet_pkg_free(nullptr);
}

// Every refusal of the content, word for word.
TEST(AppletPkg, ContentRefusalsTable) {
    struct Case {
        std::string content;
        const char *msg;
    };
    const std::string head = "ZVAPP 1\nname ab\n";
    // Paths must rise strictly in byte order, so a repeat and a wrong order share one message.
    // Capitals sort before small letters, which is why Main.lua followed by main.lua passes the
    // order check and reaches the one for case. In the "cut off" row 5 bytes are announced but
    // only the 4 of the end line are left. The row with a zero byte gives its length, since a
    // plain literal would stop at that byte.
    const Case cases[] = {
        {"ZVAPP 2\nname ab\nend\n", "not an applet package (version 1)"},
        {"ZVAPP", "not an applet package (version 1)"},
        {"ZVAPP 1\nnam ab\nend\n", "no name line"},
        {"ZVAPP 1\nname " + std::string(330, 'a') + "\nend\n", "no name line"},
        {"ZVAPP 1\nname Ab\nend\n", "the name \"Ab\" is not 2-27 of a-z, 0-9 and '-' starting with a letter"},
        {head + "file main.lua 0\n", "a line is cut off or too long"},
        {head + "file main.lua 0\nend", "a line is cut off or too long"},
        {head + "file main.lua 1\nx" + std::string("end\0\n", 5), "a line is cut off or too long"},
        {head + "file main.lua 0\nend\nx", "bytes after the end"},
        {head + "file a.lua 0\nend\n", "no main.lua"},
        {head + "file main.lua\nend\n", "a file line has no size"},
        {head + "file a//b.lua 0\nend\n", "the path \"a//b.lua\" is not allowed"},
        {head + "file main.lua 007\nend\n", "the size of main.lua is not a plain number"},
        {head + "file main.lua 1x\nend\n", "the size of main.lua is not a plain number"},
        {head + "file main.lua 99999999\nend\n", "the size of main.lua is not a plain number"},
        {head + "file main.lua \nend\n", "the size of main.lua is not a plain number"},
        {head + "file b.lua 0\nfile a.lua 0\nend\n", "a.lua is repeated or out of order"},
        {head + "file main.lua 0\nfile main.lua 0\nend\n", "main.lua is repeated or out of order"},
        {head + "file Main.lua 0\nfile main.lua 0\nend\n",
         "Main.lua and main.lua differ only in capitals: one file on Windows and macOS"},
        {head + "file main.lua 5\nend\n", "main.lua is cut off"},
        {head + "lua main.lua 0\nend\n", "unknown line \"lua main.lua 0\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        ReadResult r = read_bytes(frame(c.content));
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.msg, c.msg);
    }
}

TEST(AppletPkg, TooManyFiles) {
    std::string c = "ZVAPP 1\nname ab\n";
    for (int i = 0; i < 129; i++) {
        char p[32];
        // Three digits with leading zeros keep the names in order, so the count is the first thing
        // wrong. There is no main.lua either, but the 129th file is reported before that is looked
        // at.
        snprintf(p, sizeof p, "f%03d.lua", i);
        c += std::string("file ") + p + " 0\n";
    }
    c += "end\n";
    EXPECT_EQ(read_bytes(frame(c)).msg, "more than 128 files");
}

TEST(AppletPkg, FrameRefusalsTable) {
    Bytes good = frame(kMinimal);
    Bytes two = good;
    // zstd's own decompress call accepts frames placed one after the other, so the reader has to
    // refuse this itself.
    two.insert(two.end(), good.begin(), good.end());
    // A skippable frame: its magic number with the low byte first, the length 4, and four bytes of
    // payload. It is valid zstd but holds no content.
    Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
    // One byte over the limit. The size is checked before the bytes are taken for a frame, as
    // zeros would otherwise give the message about the frame.
    Bytes big(APPLET_PKG_MAX_FILE + 1, 0);
    Bytes broken = good;
    // The checksum is the last four bytes of the frame, so the data before it still unpacks and
    // only the comparison at the end fails.
    broken[broken.size() - 1] ^= 0xFF;  // the checksum
    struct Case {
        const char *name;
        Bytes file;
        const char *msg;
    };
    // The content size and the checksum are optional in zstd, but a package needs both. The row
    // with too much content is one repeated letter, which packs far below the file limit, so it is
    // the unpacked size that is refused.
    const Case cases[] = {
        {"too large", big, "the package is 49153 bytes; at most 49152"},
        {"empty", Bytes(), "not one zstd frame and nothing else"},
        {"five bytes", Bytes(good.begin(), good.begin() + 5), "not one zstd frame and nothing else"},
        {"two frames", two, "not one zstd frame and nothing else"},
        {"trailing byte",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "not one zstd frame and nothing else"},
        {"skippable frame", skippable, "not one zstd frame and nothing else"},
        {"no size", frame(kMinimal, true, false), "the frame does not record its size"},
        {"no checksum", frame(kMinimal, false, true), "the frame has no checksum"},
        {"too much content", frame(std::string(APPLET_PKG_MAX_CONTENT + 1, 'a')),
         "2097153 bytes unpacked; at most 2097152"},
        {"bad checksum", broken, "it does not unpack: Restored data doesn't match checksum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = read_bytes(c.file);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.msg, c.msg);
    }
}

TEST(AppletPkg, NameAndPathRules) {
    struct Case {
        const char *text;
        bool name_ok, path_ok;
    };
    // A name has 2 to 27 characters; a path has at most four parts. Windows device names are
    // refused in either case and also with an extension, as in aux.lua, while nul-x and comx are
    // ordinary names. A part may not start or end with a dot.
    const Case cases[] = {
        {"ab", true, true},
        {"a", false, true},
        {"1ab", false, true},
        {"Ab", false, true},
        {"a_b", false, true},
        {"abcdefghijklmnopqrstuvwxyz0", true, true},
        {"abcdefghijklmnopqrstuvwxyz01", false, true},
        {"con", false, false},
        {"com1", false, false},
        {"LPT9", false, false},
        {"nul-x", true, true},
        {"aux.lua", false, false},
        {"comx", true, true},
        {"a/b/c/d.lua", false, true},
        {"a/b/c/d/e.lua", false, false},
        {".hidden", false, false},
        {"dir./x", false, false},
        {"a//b", false, false},
        {"", false, false},
        {"a b", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(applet_pkg_name_ok(c.text), c.name_ok) << c.text;
        EXPECT_EQ(applet_pkg_path_ok(c.text), c.path_ok) << c.text;
    }
    // 64 characters is the longest single part.
    EXPECT_TRUE(applet_pkg_path_ok(std::string(64, 'x').c_str()));
    EXPECT_FALSE(applet_pkg_path_ok(std::string(65, 'x').c_str()));
    std::string long_path;
    // Four parts of 64 and three slashes make 4 * 64 + 3 = 259.
    for (char c : {'a', 'b', 'c', 'd'}) long_path += (long_path.empty() ? "" : "/") + std::string(64, c);
    EXPECT_TRUE(applet_pkg_path_ok(long_path.c_str()));  // the longest path: 259 characters
    EXPECT_FALSE(applet_pkg_name_ok(nullptr));
    EXPECT_FALSE(applet_pkg_path_ok(nullptr));
}

TEST(AppletPkg, PackingIsIndependentOfOrderAndReadsBack) {
    const std::string main_lua = "applet.title = 'Net log'\napplet.needs = 2\nprint('hi')\n";
    const std::string util = std::string(3000, 'u');
    // Given out of order, with an empty file whose data pointer is null.
    std::vector<applet_pkg_input> files = {
        {.path = "lib/util.lua", .data = reinterpret_cast<const uint8_t *>(util.data()), .size = util.size()},
        {.path = "main.lua",
         .data = reinterpret_cast<const uint8_t *>(main_lua.data()),
         .size = main_lua.size()},
        {.path = "icon.txt", .data = nullptr, .size = 0},
    };
    size_t n1 = 0, n2 = 0;
    char msg[128];
    uint8_t *a = applet_pkg_pack("net-log", files.data(), 3, &n1, msg, sizeof msg);
    ASSERT_NE(a, nullptr) << msg;
    // The two swaps turn util, main, icon into icon, util, main, which is sorted order. Both calls
    // must then produce the same bytes.
    std::swap(files[0], files[2]);
    std::swap(files[1], files[2]);
    uint8_t *b = applet_pkg_pack("net-log", files.data(), 3, &n2, msg, sizeof msg);
    ASSERT_NE(b, nullptr) << msg;
    EXPECT_EQ(Bytes(a, a + n1), Bytes(b, b + n2));
    EXPECT_STREQ(files[0].path, "icon.txt");  // the caller's array is left as given

    applet_pkg pkg;
    ASSERT_EQ(applet_pkg_read(a, n1, &pkg, msg, sizeof msg), 1) << msg;
    EXPECT_STREQ(pkg.name, "net-log");
    ASSERT_EQ(pkg.count, 3);
    // The reader lists the files in path order, whatever order they were packed from.
    EXPECT_STREQ(pkg.files[0].path, "icon.txt");
    EXPECT_STREQ(pkg.files[1].path, "lib/util.lua");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pkg.files[1].data), pkg.files[1].size), util);
    char title[32];
    ASSERT_TRUE(applet_pkg_title(&pkg, title, sizeof title));
    EXPECT_STREQ(title, "Net log");
    EXPECT_EQ(applet_pkg_needs(&pkg), 2);
    applet_pkg_free(&pkg);
    // The packed bytes belong to the caller and are released with free().
    free(a);
    free(b);
}

TEST(AppletPkg, PackingRefusalsTable) {
    const uint8_t x = 'x';
    struct Case {
        const char *name;
        std::vector<applet_pkg_input> files;
        const char *msg;
    };
    // The last row claims more bytes than x has, so the packer must refuse by the sizes alone,
    // before it reads any data. In the row with two spellings main.lua is given first, yet the
    // message names MAIN.lua first, as in sorted order.
    const Case cases[] = {
        {"Bad",
         {{"main.lua", &x, 1}},
         "the name \"Bad\" is not 2-27 of a-z, 0-9 and '-' starting with a letter"},
        {nullptr,
         {{"main.lua", &x, 1}},
         "the name \"\" is not 2-27 of a-z, 0-9 and '-' starting with a letter"},
        {"ok", {}, "0 files; 1 to 128"},
        {"ok", {{"main.lua", &x, 1}, {"a/../b", &x, 1}}, "the path \"a/../b\" is not allowed"},
        {"ok", {{"main.lua", &x, 1}, {"main.lua", &x, 1}}, "main.lua is given twice"},
        {"ok",
         {{"main.lua", &x, 1}, {"MAIN.lua", &x, 1}},
         "MAIN.lua and main.lua differ only in capitals: one file on Windows and macOS"},
        {"ok", {{"a.lua", &x, 1}}, "no main.lua"},
        {"ok", {{"main.lua", &x, APPLET_PKG_MAX_CONTENT + 1}}, "more than 2097152 bytes unpacked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        char msg[256] = "";
        // Starts at 7 to show that a refusal sets the size to 0.
        size_t n = 7;
        EXPECT_EQ(applet_pkg_pack(c.name, c.files.data(), (int)c.files.size(), &n, msg, sizeof msg), nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_STREQ(msg, c.msg);
    }
    // Random bytes do not shrink: 60 KiB of them cannot fit one mail.
    Bytes noise(60000);
    uint32_t s = 1;
    for (auto &v : noise) {
        s = s * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of this generator repeat quickly and could be
        // compressed.
        v = (uint8_t)(s >> 24);
    }
    applet_pkg_input big[] = {{"main.lua", noise.data(), noise.size()}};
    char msg[128];
    size_t n = 0;
    EXPECT_EQ(applet_pkg_pack("ok", big, 1, &n, msg, sizeof msg), nullptr);
    // The packed size stands between these two pieces of the message and depends on the
    // compressor, so only the text around it is compared.
    EXPECT_EQ(std::string(msg).substr(0, 12), "it packs to ");
    EXPECT_NE(std::string(msg).find("at most 49152, so that it fits one mail"), std::string::npos);
}

TEST(AppletPkg, MadeByTheZstdTool) {
    TestTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string main_lua = "applet.needs = 12\n";
    // The size in the file line is taken from the text itself, here 18 bytes, since a wrong number
    // would shift where the end line is looked for.
    std::string content = "ZVAPP 1\nname from-disk\nfile main.lua " + std::to_string(main_lua.size()) + "\n" +
                          main_lua + "end\n";
    ASSERT_TRUE(test_write_file(dir.path + "/content", content));
    TestChild child;
    // --check adds the checksum the reader insists on. The input is a regular file, so the tool
    // knows its length and records it in the frame header, which it could not do for piped data.
    ASSERT_TRUE(child.start("/usr/bin/zstd",
                            {"-19", "--check", "-q", "-o", dir.path + "/a.zvapp", dir.path + "/content"},
                            dir.path));
    ASSERT_EQ(child.wait_exit(), 0) << child.output();
    std::string file = test_read_file(dir.path + "/a.zvapp");
    applet_pkg pkg;
    char msg[128];
    ASSERT_EQ(
        applet_pkg_read(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &pkg, msg, sizeof msg),
        1)
        << msg;
    EXPECT_STREQ(pkg.name, "from-disk");
    EXPECT_EQ(applet_pkg_needs(&pkg), 12);
    applet_pkg_free(&pkg);
}

TEST(AppletPkg, TitleAndNeedsScanners) {
    struct Case {
        const char *text;
        const char *title;  // null: none
        int needs;
    };
    // Only blanks may stand before the field name, and the first line that assigns the field
    // decides: needs = x gives 0 although a good line follows. Text after the closing quote is
    // ignored, and the other kind of quote may appear inside. At most six digits are read, so
    // 1234567 becomes 123456.
    const Case cases[] = {
        {"  applet.title = 'Net log'\n", "Net log", 0},
        {"applet.titles = 'x'\n", nullptr, 0},
        {"applet.title=\"Tabs\"\n", "Tabs", 0},
        {"\tapplet.title\t=\t\"It's\"\n", "It's", 0},
        {"applet.title = 'open\n", nullptr, 0},
        {"x = 1\napplet.title = 'no'x\napplet.title = \"second\"\n", "no", 0},
        {"applet.needs = 3\n", nullptr, 3},
        {"x applet.needs = 3\n", nullptr, 0},
        {"applet.needs = x\napplet.needs = 4\n", nullptr, 0},
        {"  applet.needs=999999\n", nullptr, 999999},
        {"applet.needs = 1234567\n", nullptr, 123456},
        {"applet.needs\n", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string body = c.text;
        applet_pkg_input f[] = {{"main.lua", reinterpret_cast<const uint8_t *>(body.data()), body.size()}};
        char msg[128];
        size_t n = 0;
        uint8_t *file = applet_pkg_pack("ab", f, 1, &n, msg, sizeof msg);
        ASSERT_NE(file, nullptr) << msg;
        applet_pkg pkg;
        ASSERT_EQ(applet_pkg_read(file, n, &pkg, msg, sizeof msg), 1) << msg;
        // Released before the scanners run, so pkg must not point into the packed bytes.
        free(file);
        char title[64];
        bool has = applet_pkg_title(&pkg, title, sizeof title);
        EXPECT_EQ(has, c.title != nullptr);
        // The title is compared only if one was found and one was expected; the line above already
        // reports a mismatch.
        if (has && c.title) {
            EXPECT_STREQ(title, c.title);
        }
        EXPECT_EQ(applet_pkg_needs(&pkg), c.needs);
        applet_pkg_free(&pkg);
    }
    // The title is cut to the capacity; needs are looked for in the first 16384 bytes only.
    std::string t = "applet.title = 'abcdefgh'\n";
    applet_pkg_input f[] = {{"main.lua", reinterpret_cast<const uint8_t *>(t.data()), t.size()}};
    char msg[64];
    size_t n = 0;
    uint8_t *file = applet_pkg_pack("ab", f, 1, &n, msg, sizeof msg);
    applet_pkg pkg;
    ASSERT_EQ(applet_pkg_read(file, n, &pkg, msg, sizeof msg), 1);
    free(file);
    // Room for three characters and the terminator. Unlike the icon text, a title that is too long
    // is shortened and still counts as found.
    char small[4];
    ASSERT_TRUE(applet_pkg_title(&pkg, small, sizeof small));
    EXPECT_STREQ(small, "abc");
    applet_pkg_free(&pkg);
    std::string late(16384, '\n');
    late += "applet.needs = 5\n";
    // The assignment starts at offset 16384, the first byte that is not looked at.
    EXPECT_EQ(applet_needs_in_text(late.data(), late.size()), 0);
    // Dropping 20 newlines moves it to 16364, and its 17 bytes end at 16381, inside the searched
    // part.
    EXPECT_EQ(applet_needs_in_text(late.data() + 20, late.size() - 20), 5);
}

}  // namespace
