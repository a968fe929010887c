// Zip extraction with archives the test writes: the marker's folder as root, unsafe paths refused
// (a table), encrypted and zip64 archives refused, the end record found behind the longest
// comment, damaged files and oversized entries refused; removing a tree unlinks a planted link
// without following it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/models/zip_extract.h"
#include "tests/client/zip_writer.h"
#include "tests/support/test_temp.h"

namespace {

// "Inflates" by copying: the test's deflated entries hold their data as is.
long copy_inflate(const uint8_t *in, size_t n, uint8_t *out, size_t expected) {
    // The smaller of the two sizes bounds the copy, so neither buffer is overrun. The return value
    // is the count actually produced, so input shorter than expected comes back as a short result.
    const size_t k = n < expected ? n : expected;
    std::memcpy(out, in, k);
    return long(k);
}
// Writes every byte but reports one fewer: for "abc" it returns 2 where 3 are expected. The CRC of
// the output would still match, so only a check of the returned length can refuse the entry.
long short_inflate(const uint8_t *in, size_t n, uint8_t *out, size_t expected) {
    return copy_inflate(in, n, out, expected) - 1;
}

// Each test gets its own fixture, and so its own temporary folder. The error buffer is shared by
// all calls within a test, so a message must be read before the next extraction.
class ZipExtract : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-zip"};
    char err[256] = {};
    // Returns the number of files written, or -1 with the reason left in err.
    int extract(const std::string &zip, const std::string &dest, const char *marker, zip_inflate_fn fn = copy_inflate) {
        return zip_extract_all(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(), dest.c_str(), marker, fn, err,
                               sizeof err);
    }
    bool exists(const std::string &p) {
        struct stat st{};
        // lstat looks at the name itself, so a symbolic link counts as present even when its
        // target is gone.
        return lstat(p.c_str(), &st) == 0;
    }
};

// The folder that holds the marker becomes the root: "top/forms/" is cut from the names, and
// entries outside it are skipped. In the last name "./" is dropped and the backslash separates
// folders, which gives ics/ics213.html.
TEST_F(ZipExtract, OnlyTheMarkersFolderIsWrittenWithoutItsName) {
    const std::string zip = make_zip({{.name = "top/readme.txt", .data = "x"},
                                      {.name = "top/forms/", .data = ""},
                                      {.name = "top/forms/Standard_Forms_Version.dat", .data = "1.2.3\n"},
                                      {.name = "top/forms/./ics\\ics213.html", .data = "<html>", .method = 8},
                                      {.name = "other/a.html", .data = "no"}});
    const std::string out = dir.path + "/out";
    // Two files are counted; the entry for the folder "top/forms/" itself is not.
    EXPECT_EQ(extract(zip, out, "Standard_Forms_Version.dat"), 2) << err;
    EXPECT_EQ(test_read_file(out + "/Standard_Forms_Version.dat"), "1.2.3\n");
    EXPECT_EQ(test_read_file(out + "/ics/ics213.html"), "<html>");
    EXPECT_FALSE(exists(out + "/readme.txt"));
    EXPECT_FALSE(exists(out + "/a.html"));
    EXPECT_FALSE(exists(out + "/other"));

    EXPECT_EQ(extract(zip, dir.path + "/none", "missing.dat"), -1);
    EXPECT_STREQ(err, "the archive does not contain: missing.dat");
    // Without a marker every entry is written.
    EXPECT_EQ(extract(zip, dir.path + "/all", nullptr), 4) << err;
    EXPECT_EQ(test_read_file(dir.path + "/all/other/a.html"), "no");
}

TEST_F(ZipExtract, RefusalsTable) {
    // An end record followed by 70000 bytes lies further from the end than the 65535 bytes a
    // 16-bit comment length can state.
    const std::string big(70000, 'c');
    struct Case {
        const char *what;
        std::string zip;
        const char *marker;
        zip_inflate_fn fn;
        std::string error;
    };
    std::string cut = make_zip({{.name = "a", .data = "abc"}});
    // Every record moves down by one byte while the end record keeps the old offset. The local
    // header, name and data take 30 + 1 + 3 = 34 bytes, so the file list is said to start at 34
    // but now starts at 33.
    cut.erase(0, 1);
    // The encrypted row also claims a size far over the 64 MiB limit, so its message shows that
    // encryption is reported ahead of size. The rows with 0xFFFF and 0xFFFFFFFF use the values by
    // which a zip says that the real number is in a zip64 record.
    const Case cases[] = {
        {"dot-dot", make_zip({{.name = "f/M", .data = "1"}, {.name = "f/a/../../x", .data = "2"}}), "M", copy_inflate,
         "the archive holds an unsafe path: f/a/../../x"},
        {"leading slash", make_zip({{.name = "f/M", .data = "1"}, {.name = "f//etc/x", .data = "2"}}), "M", copy_inflate,
         "the archive holds an unsafe path: f//etc/x"},
        {"drive colon", make_zip({{.name = "f/M", .data = "1"}, {.name = "f/c:x", .data = "2"}}), "M", copy_inflate,
         "the archive holds an unsafe path: f/c:x"},
        {"encrypted", make_zip({{.name = "a", .data = "abc", .flags = 1, .usize_override = 0x7FFFFFFF}}), nullptr,
         copy_inflate, "the archive is encrypted"},
        {"zip64 count", make_zip({{.name = "a", .data = "abc"}}, "", 0xFFFF), nullptr, copy_inflate,
         "zip64 archives are not supported"},
        {"zip64 size", make_zip({{.name = "a", .data = "abc", .usize_override = 0xFFFFFFFF}}), nullptr, copy_inflate,
         "zip64 archives are not supported"},
        {"crc", make_zip({{.name = "a", .data = "abc", .bad_crc = true}}), nullptr, copy_inflate,
         "damaged file in the archive: a"},
        {"stored sizes differ", make_zip({{.name = "a", .data = "abc", .usize_override = 4}}), nullptr, copy_inflate,
         "damaged file in the archive: a"},
        {"inflate one short", make_zip({{.name = "a", .data = "abc", .method = 8}}), nullptr, short_inflate,
         "damaged file in the archive: a"},
        {"over 64 MiB", make_zip({{.name = "a", .data = "abc", .usize_override = 64 * 1024 * 1024 + 1}}), nullptr,
         copy_inflate, "the archive is too large: a"},
        {"method", make_zip({{.name = "a", .data = "abc", .method = 12}}), nullptr, copy_inflate,
         "unsupported compression in: a"},
        {"comment too far", make_zip({{.name = "a", .data = "abc"}}) + big, nullptr, copy_inflate, "not a zip archive"},
        {"too short", "PK", nullptr, copy_inflate, "not a zip archive"},
        {"directory cut", cut, nullptr, copy_inflate, "the archive's file list is damaged"},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A folder for each row keeps files left by one case from affecting the next.
        const std::string out = dir.path + "/r" + std::to_string(i++);
        EXPECT_EQ(extract(c.zip, out, c.marker, c.fn), -1) << c.what;
        EXPECT_EQ(std::string(err), c.error) << c.what;
    }
    // Without its "f/", the dot-dot entry is a/../../x, which from r0 would land here, beside the
    // destination folder.
    EXPECT_FALSE(exists(dir.path + "/x"));
}

// 65535 is the most the 16-bit length field holds. The end record is 22 bytes, so it starts 65557
// bytes before the end of the archive.
TEST_F(ZipExtract, TheLongestCommentStillFindsTheEndRecord) {
    const std::string zip = make_zip({{.name = "a.txt", .data = "hello"}}, std::string(65535, 'z'));
    EXPECT_EQ(extract(zip, dir.path + "/c", nullptr), 1) << err;
    EXPECT_EQ(test_read_file(dir.path + "/c/a.txt"), "hello");
}

TEST_F(ZipExtract, RemovingATreeUnlinksAPlantedLinkWithoutFollowingIt) {
    const std::string outside = dir.path + "/precious";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(outside + "/keep.txt", "mine"));
    const std::string old = dir.path + "/forms.old";
    // Only the folders above the last name are made, so "file" itself can be written next.
    ASSERT_EQ(zip_make_parents((old + "/sub/deep/file").c_str()), 0);
    ASSERT_TRUE(test_write_file(old + "/sub/deep/file", "f"));
    // One link leads to a folder and one to a file, since a removal that followed either would
    // destroy data outside the tree.
    ASSERT_EQ(symlink(outside.c_str(), (old + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (old + "/filelink").c_str()), 0);
    EXPECT_EQ(zip_remove_tree(old.c_str()), 0);
    EXPECT_FALSE(exists(old));
    EXPECT_EQ(test_read_file(outside + "/keep.txt"), "mine");
    // A tree that does not exist counts as removed, so callers need not check first.
    EXPECT_EQ(zip_remove_tree((dir.path + "/never").c_str()), 0);

    // A file where a folder must go is refused.
    ASSERT_TRUE(test_write_file(dir.path + "/plain", "p"));
    EXPECT_EQ(zip_make_parents((dir.path + "/plain/x").c_str()), -1);
}

}  // namespace
