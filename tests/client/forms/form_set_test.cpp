// Form sets made as the shipped ones are, with GNU tar in ustar format and the zstd tool, then
// changed the ways a damaged or hostile set would be: bytes after the frame, no recorded size, no
// end block, links, unsafe paths, a path twice, file sizes at the limit, header checksums; and
// the comparison of version texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/forms/form_set.h"
#include "client/models/forms_library.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::sh;
using forms_fixture::write;

// A set of the files under dir/src (names as given to tar, run there), compressed by zstd with
// the extra options; its bytes.
std::string make_set(const std::string &dir, const std::string &names, const std::string &tar_extra = "",
                     const std::string &zstd_extra = "") {
    const auto r = sh("tar --format=ustar " + tar_extra + " -cf " + dir + "/set.tar " + names +
                          " && zstd -q -f " + zstd_extra + " " + dir + "/set.tar -o " + dir + "/set.zst",
                      dir, dir + "/src");
    EXPECT_EQ(r.code, 0) << r.output;
    return test_read_file(dir + "/set.zst");
}

// The tar bytes compressed again after a change.
std::string recompress(const std::string &dir, const std::string &tar) {
    test_write_file(dir + "/changed.tar", tar);
    const auto r = sh("zstd -q -f changed.tar -o changed.zst", dir, dir);
    EXPECT_EQ(r.code, 0) << r.output;
    return test_read_file(dir + "/changed.zst");
}

std::string open_message(const std::string &bytes, form_set *set) {
    char msg[256] = "untouched";
    if (form_set_open(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), set, msg, sizeof msg))
        return "";
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->data, nullptr);
    return msg;
}

class FormSet : public ::testing::Test {
protected:
    TestTempDir dir{"forms-set"};
    std::string src;
    void SetUp() override {
        src = dir.path + "/src";
        ASSERT_TRUE(write(src + "/Standard_Forms_Version.dat", "2.10\r\n"));
        ASSERT_TRUE(write(src + "/ICS/ICS213.txt", "Form: ICS213.html\r\n"));
        ASSERT_TRUE(write(src + "/ICS/ICS213.html", std::string(700, 'h')));
        ASSERT_TRUE(write(src + "/ICS/empty.txt", ""));
    }
};

TEST_F(FormSet, OpensAGoodSet) {
    const std::string set_bytes = make_set(dir.path, "Standard_Forms_Version.dat ICS");
    form_set set;
    ASSERT_EQ(open_message(set_bytes, &set), "");
    EXPECT_EQ(set.count, 4);  // the folder entry adds nothing
    const form_set_file *page = form_set_find(&set, "ICS/ICS213.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(form_set_data(&set, page)), page->size),
              std::string(700, 'h'));
    EXPECT_EQ(form_set_find(&set, "ICS/empty.txt")->size, 0u);
    EXPECT_EQ(form_set_find(&set, "ICS"), nullptr);
    EXPECT_EQ(form_set_find(&set, "/ICS/ICS213.html"), nullptr);
    EXPECT_EQ(form_set_find(nullptr, "ICS/ICS213.html"), nullptr);
    form_set_free(&set);
    EXPECT_EQ(set.count, 0);
    form_set_free(nullptr);
}

TEST_F(FormSet, RefusesWhatIsNotOneRecordedFrame) {
    const std::string good = make_set(dir.path, "ICS");
    form_set set;
    EXPECT_EQ(open_message(good + "x", &set), "not one zstd frame and nothing else");
    EXPECT_EQ(open_message(good + good, &set), "not one zstd frame and nothing else");
    EXPECT_EQ(open_message(good.substr(0, 5), &set), "not one zstd frame and nothing else");
    EXPECT_EQ(open_message(make_set(dir.path, "ICS", "", "--no-content-size"), &set),
              "the frame does not record its size");
    // A frame without a content checksum opens; one that carries it is checked while it unpacks.
    EXPECT_EQ(open_message(make_set(dir.path, "ICS", "", "--no-check"), &set), "");
    EXPECT_NE(form_set_find(&set, "ICS/ICS213.html"), nullptr);
    form_set_free(&set);
    std::string damaged = good;
    damaged[damaged.size() - 1] = char(damaged.back() ^ 0x55);  // the checksum's last byte
    EXPECT_EQ(open_message(damaged, &set), "it does not unpack: the data is damaged");
}

TEST_F(FormSet, ChecksTheArchive) {
    // One file of 512 bytes: header, one data block, then the end blocks.
    ASSERT_TRUE(write(src + "/one/a.txt", std::string(512, 'a')));
    make_set(dir.path, "one/a.txt");
    const std::string tar = test_read_file(dir.path + "/set.tar");
    form_set set;
    EXPECT_EQ(open_message(recompress(dir.path, tar.substr(0, 1024)), &set), "the tar has no end");
    EXPECT_EQ(open_message(recompress(dir.path, tar.substr(0, 1536)), &set), "");  // one zero block is enough
    form_set_free(&set);
    EXPECT_EQ(open_message(recompress(dir.path, tar.substr(0, 900)), &set), "the tar is cut short");

    // Checksum fields written other ways.
    const auto with_checksum = [&](const std::string &field) {
        std::string t = tar;
        t.replace(148, 8, field);
        return recompress(dir.path, t);
    };
    unsigned sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? 32 : static_cast<unsigned char>(tar[size_t(i)]);
    char octal[16];
    snprintf(octal, sizeof octal, "%o", sum);
    const std::string digits = octal;
    ASSERT_LE(digits.size(), 5u);
    EXPECT_EQ(open_message(with_checksum(std::string(8 - digits.size() - 1, ' ') + digits + " "), &set), "");
    form_set_free(&set);
    EXPECT_EQ(open_message(with_checksum(std::string(digits.size() + 1 < 8 ? 1 : 0, '1') + "2x4" +
                                         std::string(4, ' ')),
                           &set),
              "a tar header is damaged");
    EXPECT_EQ(open_message(with_checksum("        "), &set), "a tar header is damaged");
    std::string bad_size = tar;
    bad_size.replace(124, 12, "12x4        ");
    EXPECT_EQ(open_message(recompress(dir.path, bad_size), &set),
              "a tar header is damaged");  // the checksum no longer fits
}

TEST_F(FormSet, RefusesLinksAndUnsafePaths) {
    form_set set;
    ASSERT_EQ(symlink("ICS213.html", (src + "/ICS/link.html").c_str()), 0);
    EXPECT_EQ(open_message(make_set(dir.path, "ICS"), &set),
              "the set holds an entry that is not a plain file or folder");
    ASSERT_EQ(unlink((src + "/ICS/link.html").c_str()), 0);
    ASSERT_EQ(link((src + "/ICS/ICS213.html").c_str(), (src + "/ICS/hard.html").c_str()), 0);
    EXPECT_EQ(open_message(make_set(dir.path, "ICS"), &set),
              "the set holds an entry that is not a plain file or folder");
    ASSERT_EQ(unlink((src + "/ICS/hard.html").c_str()), 0);
    // GNU tar's own format writes a name over 100 bytes as a long-name entry before the file.
    const std::string long_name = "ICS/" + std::string(110, 'n') + ".txt";
    ASSERT_TRUE(write(src + "/" + long_name, "long"));
    EXPECT_EQ(open_message(make_set(dir.path, long_name, "--format=gnu"), &set),
              "the set holds an entry that is not a plain file or folder");
    ASSERT_EQ(unlink((src + "/" + long_name).c_str()), 0);
    ASSERT_TRUE(write(dir.path + "/outside.txt", "x"));
    EXPECT_EQ(open_message(make_set(dir.path, "ICS ../outside.txt", "-P"), &set),
              "a file has a path we do not accept");
    EXPECT_EQ(open_message(make_set(dir.path, "ICS " + dir.path + "/outside.txt", "-P"), &set),
              "a file has a path we do not accept");
    EXPECT_EQ(
        open_message(make_set(dir.path, "ICS/ICS213.txt ICS/empty.txt", "--transform=s,empty,ICS213,"), &set),
        "a path appears twice: ICS/ICS213.txt");
    // A long path is split between the prefix and the name field, and read whole.
    const std::string deep =
        "Standard_Forms/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/form.txt";
    ASSERT_TRUE(write(src + "/" + deep, "deep"));
    ASSERT_EQ(open_message(make_set(dir.path, deep), &set), "");
    EXPECT_NE(form_set_find(&set, deep.c_str()), nullptr);
    form_set_free(&set);

    const struct {
        const char *path;
        bool ok;
    } paths[] = {{"a/b.txt", true}, {"a//b", false},    {"a/", false},   {"./a", false},
                 {"a/../b", false}, {"a\\b", false},    {"a\tb", false}, {"/a", false},
                 {"..", false},     {"a.b/c..d", true}, {"", false},     {"a\x7f", false}};
    for (const auto &p : paths) EXPECT_EQ(form_set_path_ok(p.path), p.ok) << p.path;
}

TEST_F(FormSet, FileSizeLimit) {
    form_set set;
    ASSERT_TRUE(write(src + "/big/limit.bin", std::string(FORM_SET_FILE_MAX, 'z')));
    ASSERT_EQ(open_message(make_set(dir.path, "big"), &set), "");
    EXPECT_EQ(form_set_find(&set, "big/limit.bin")->size, FORM_SET_FILE_MAX);
    form_set_free(&set);
    ASSERT_TRUE(write(src + "/big/limit.bin", std::string(FORM_SET_FILE_MAX + 1, 'z')));
    EXPECT_EQ(open_message(make_set(dir.path, "big"), &set), "a file is 2097153 bytes; at most 2097152");
}

TEST(FormSetVersion, ComparesVersionTexts) {
    const struct {
        const char *a, *b;
        int cmp;
    } cases[] = {
        {"2.10", "2.9", 1},
        {"2.9", "2.10", -1},
        {"1.0", "1", 0},
        {"1", "1.0.0", 0},
        {"2024.11.2", "2024.11.10", -1},
        {"1.2.3.4.5.6", "1.2.3.4.5.5", 1},
        {"1.2.3.4.5.6.7", "0", -1},
        {"1..2", "0", -1},
        {"1.", "0", -1},
        {"v1", "0", -1},
        {"1000001", "0", -1},
        {"1000000", "999999", 1},
        {"", "x", 0},
        {nullptr, "1", -1},
        {"1 ", "1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(forms_version_cmp(c.a, c.b), c.cmp) << (c.a ? c.a : "null") << " vs " << c.b;
}

}  // namespace
