// The shipped forms in temporary folders: a set made with GNU tar and zstd beside a VERSION file,
// unpacked into a forms folder only when it is newer, refused whole when it is missing, too big,
// damaged or without its version file, the old folder kept through a failed swap, and an older
// client's folder adopted only when the target is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/forms/forms_shipped.h"
#include "client/models/forms_library.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::sh;
using forms_fixture::write;

bool exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

class FormsShipped : public ::testing::Test {
protected:
    TestTempDir dir{"forms-shipped"};
    std::string exe, shipped, target;
    void SetUp() override {
        form_library_set_rename(nullptr);
        exe = dir.path + "/bin";
        shipped = exe + "/resources/winlink_forms";
        target = dir.path + "/data/forms/winlink";
        ASSERT_TRUE(write(exe + "/zevra-client", ""));
        ship("2.10", true);
    }
    void TearDown() override { form_library_set_rename(nullptr); }
    // The shipped folder: a set of version (with or without its version file) and VERSION.
    void ship(const std::string &version, bool with_version_file) {
        const std::string src = dir.path + "/src-" + version;
        if (with_version_file) {
            ASSERT_TRUE(write(src + "/Standard_Forms_Version.dat", version + "\r\n"));
        }
        ASSERT_TRUE(write(src + "/ICS/ICS213.txt", "Form: ICS213.html\r\nversion " + version + "\r\n"));
        ASSERT_TRUE(write(src + "/ICS/ICS213.html", "<p>" + version + "</p>"));
        ASSERT_TRUE(write(shipped + "/VERSION", version + "\n"));
        const auto r = sh("tar --format=ustar -cf set.tar * && zstd -q -f set.tar -o " + shipped +
                              "/Standard_Forms.tar.zst && rm set.tar",
                          dir.path, src);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    void install_old(const std::string &version) {
        ASSERT_TRUE(write(target + "/Standard_Forms_Version.dat", version + "\n"));
        ASSERT_TRUE(write(target + "/ICS/ICS213.txt", "old"));
    }
    int ensure(std::string *msg) {
        char m[512] = {};
        const int r = forms_shipped_ensure(shipped.c_str(), target.c_str(), m, sizeof m);
        *msg = m;
        return r;
    }
};

TEST_F(FormsShipped, FindsTheShippedFolderAndVersion) {
    EXPECT_EQ(forms_shipped_dir(exe.c_str()), shipped);
    char v[64];
    ASSERT_TRUE(forms_shipped_version(exe.c_str(), v, sizeof v));
    EXPECT_STREQ(v, "2.10");
    EXPECT_EQ(forms_shipped_dir((dir.path + "/nowhere").c_str()), "");
    EXPECT_FALSE(forms_shipped_version((dir.path + "/nowhere").c_str(), v, sizeof v));
}

TEST_F(FormsShipped, UnpacksANewerSetOnce) {
    install_old("2.9");
    std::string msg;
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_UNPACKED);
    EXPECT_EQ(msg, "Forms 2.10 unpacked");
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.html"), "<p>2.10</p>");
    std::string v;
    ASSERT_TRUE(forms_version_read(target.c_str(), &v));
    EXPECT_EQ(v, "2.10");
    EXPECT_FALSE(exists(target + ".new"));
    EXPECT_FALSE(exists(target + ".old"));
    // Equal versions: not unpacked again, even with the set's page changed on disk.
    ASSERT_TRUE(write(target + "/ICS/ICS213.html", "edited"));
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_INSTALLED);
    EXPECT_EQ(msg, "Forms 2.10 are installed");
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.html"), "edited");
    // The set's own version decides when VERSION says nothing.
    ASSERT_EQ(std::remove((shipped + "/VERSION").c_str()), 0);
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_INSTALLED);
    EXPECT_EQ(msg, "Forms 2.10 are installed");
}

TEST_F(FormsShipped, RefusedSetsLeaveTheOldFolder) {
    install_old("1.0");
    std::string msg;
    ship("3.0", false);
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_FAILED);
    EXPECT_EQ(msg, "The shipped forms have no Standard_Forms_Version.dat");
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.txt"), "old");

    const std::string set = shipped + "/Standard_Forms.tar.zst";
    ASSERT_TRUE(test_write_file(set, std::string(FORMS_SHIPPED_SET_MAX + 1, 'x')));
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_FAILED);
    EXPECT_EQ(msg, "The shipped forms are missing: " + set);
    ASSERT_TRUE(test_write_file(set, ""));
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_FAILED);
    EXPECT_EQ(msg, "The shipped forms are missing: " + set);
    ASSERT_TRUE(test_write_file(set, "not zstd at all"));
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_FAILED);
    EXPECT_EQ(msg, "The shipped forms did not open: not one zstd frame and nothing else");
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.txt"), "old");

    // A swap that fails puts the old folder back.
    ship("3.0", true);
    form_library_set_rename([](const char *from, const char *to) -> int {
        return std::string(from).size() > 4 &&
                       std::string(from).substr(std::string(from).size() - 4) == ".new"
                   ? -1
                   : std::rename(from, to);
    });
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_FAILED);
    EXPECT_EQ(msg, "The shipped forms could not be written to the data folder");
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.txt"), "old");
    EXPECT_FALSE(exists(target + ".new"));
    form_library_set_rename(nullptr);
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_UNPACKED);
    EXPECT_EQ(msg, "Forms 3.0 unpacked");
}

TEST_F(FormsShipped, AdoptsAnOlderClientsFolderOnlyWhenTheTargetIsMissing) {
    const std::string old = dir.path + "/data/form_library";
    ASSERT_TRUE(write(old + "/ICS/x.txt", "kept"));
    EXPECT_FALSE(forms_shipped_adopt(old.c_str(), target.c_str()));  // no version there
    ASSERT_TRUE(write(old + "/Standard_Forms_Version.dat", "2.11\n"));
    EXPECT_TRUE(forms_shipped_adopt(old.c_str(), target.c_str()));
    EXPECT_EQ(test_read_file(target + "/ICS/x.txt"), "kept");
    EXPECT_FALSE(exists(old));
    // Adopted 2.11 is newer than the shipped 2.10.
    std::string msg;
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_INSTALLED);
    EXPECT_EQ(msg, "Forms 2.11 are installed");
    ASSERT_TRUE(write(old + "/Standard_Forms_Version.dat", "9\n"));
    EXPECT_FALSE(forms_shipped_adopt(old.c_str(), target.c_str()));  // the target exists
    EXPECT_TRUE(exists(old));
}

// Forms an operator put in the folder by hand carry no version file: the shipped set is not
// swapped in over them (the swap would delete them), and the log line says why.
TEST_F(FormsShipped, FormsWithoutAVersionFileAreKept) {
    ASSERT_TRUE(write(target + "/Local/Shelter.txt", "Form: Shelter.html\n"));
    std::string msg;
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_KEPT);
    EXPECT_EQ(msg, "The shipped forms were not unpacked: " + target +
                       " holds forms without a version file, and they are kept");
    EXPECT_EQ(test_read_file(target + "/Local/Shelter.txt"), "Form: Shelter.html\n");
    EXPECT_FALSE(exists(target + "/ICS/ICS213.txt"));
    // Once the folder is gone the set unpacks as on a fresh client.
    ASSERT_EQ(std::system(("rm -r '" + target + "'").c_str()), 0);
    EXPECT_EQ(ensure(&msg), FORMS_SHIPPED_UNPACKED);
    EXPECT_EQ(test_read_file(target + "/ICS/ICS213.html"), "<p>2.10</p>");
}

}  // namespace
