// The shared forms store on real files in a temporary folder: installs checked against the list's
// row to the exact sentence, updates, the user's own file kept unless replacing, removals, edits
// seen by the checksum, the state file's exact line and the entries it skips, and the own forms
// found for submission.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/repository/applet_cat.h"
#include "client/repository/fsh_repo.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/client/forms/forms_fixture.h"
#include "tests/support/test_temp.h"

namespace fsh_repo_test {

// Builds a small valid form. The title decides the form's name, so Net check becomes net-check,
// while the label changes only the bytes and the checksum. Two calls with the same title and
// different labels thus give two versions of one form.
std::string form(const std::string &title, const std::string &label = "A") {
    return "zvform 1\nname: " + title + "\n[fields]\ntext a \"" + label + "\"\n[message]\n<var a>\n";
}

std::string sha(const std::string &s) {
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size(), hex);
    return hex;
}

// Fills only the three fields these tests need; the rest of the row stays zero.
applet_cat_row row(const std::string &name, int version, const std::string &sha256) {
    applet_cat_row r {};
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.version = version;
    std::snprintf(r.sha256, sizeof r.sha256, "%s", sha256.c_str());
    return r;
}

// Gives each test an empty shared forms store in its own temporary folder. The shared folder is
// not created here, so a first install also shows that the store can make it.
struct SharedFormsStore : ::testing::Test {
    TestTempDir t;
    std::unique_ptr<fsh_repo> r = std::make_unique<fsh_repo>();
    std::string folder, state;
    char msg[300] = {};
    void SetUp() override {
        folder = t.path + "/forms/mine/shared";
        state = t.path + "/shared_forms.json";
        fsh_repo_open(r.get(), folder.c_str(), state.c_str());
    }
    // Replacing is off unless a call asks for it, so a test that overwrites the user's file has to
    // say so.
    bool install(const std::string &data, const applet_cat_row &rw, bool replace = false) {
        return fsh_repo_install(r.get(), reinterpret_cast<const uint8_t *>(data.data()), data.size(), &rw, replace, msg,
                                sizeof msg);
    }
};

// The refusals run first, while the store is empty, so the check after them can prove that none of
// them left a file. The install and the update that follow build on each other.
TEST_F(SharedFormsStore, InstallsAreCheckedAgainstTheListToTheSentence) {
    const std::string f = form("Net check");
    const struct {
        applet_cat_row rw;
        std::string data, said;
    } cases[] = {
        {row("net-check", 1, ""), f, "Not installed: the full checksum of this form is not known yet."},
        {row("net-check", 1, std::string(64, 'a')), f,
         "Not installed: the file is damaged or was changed on the way (its checksum does not match the list)."},
        {row("other", 1, sha(f)), f, "Not installed: the file holds the form net-check, not other."},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(install(c.data, c.rw));
        EXPECT_EQ(std::string(msg), c.said);
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/net-check.zvform"));
    // The checksum is the right one for this incomplete form, so the install gets past that check
    // and fails on the contents. Only the start of the sentence is compared, because the rest
    // gives the detail of what is wrong with the form.
    const std::string bad = "zvform 1\n";
    EXPECT_FALSE(install(bad, row("net-check", 1, sha(bad))));
    EXPECT_EQ(std::string(msg).rfind("Not installed: ", 0), 0u) << msg;

    ASSERT_TRUE(install(f, row("net-check", 1, sha(f))));
    EXPECT_STREQ(msg, "Installed Net check version 1.");
    EXPECT_EQ(test_read_file(folder + "/net-check.zvform"), f);
    // The same title with another label gives the same name and a new checksum. The update needs
    // no replace flag, because the file on disk is the one the store itself installed.
    const std::string g = form("Net check", "B");
    ASSERT_TRUE(install(g, row("net-check", 2, sha(g))));
    EXPECT_STREQ(msg, "Updated Net check version 2.");
    EXPECT_EQ(test_read_file(state), "{\"installed\": {\"net-check\": {\"version\": 2, \"sha256\": \"" + sha(g) + "\"}}}\n");
    // Version 2 is installed by now, so a row offering version 1 counts as installed (1) and a row
    // offering version 3 counts as an update (2). The newer row has no checksum, which this answer
    // does not need.
    EXPECT_EQ(fsh_cat_state(r.get(), &cases[0].rw), 1);
    const applet_cat_row newer = row("net-check", 3, "");
    EXPECT_EQ(fsh_cat_state(r.get(), &newer), 2);
}

TEST_F(SharedFormsStore, TheUsersOwnFileIsKeptUnlessReplacingAndHandCopiesAreNotRemoved) {
    const std::string f = form("Net check");
    // The file is written past the store, so no entry exists for it. That is why both the install
    // and the removal below refuse to touch it.
    ASSERT_TRUE(forms_fixture::write(folder + "/net-check.zvform", "mine"));
    EXPECT_FALSE(install(f, row("net-check", 1, sha(f))));
    EXPECT_STREQ(msg, "Not installed: you already have a form file called net-check.zvform in the shared folder. It would be replaced.");
    EXPECT_FALSE(fsh_repo_remove(r.get(), "net-check", msg, sizeof msg));
    EXPECT_STREQ(msg, "Not removed: net-check was not installed from the catalog.");
    // Replacing also makes the form the store's own: it now has an entry, and the file matches the
    // recorded checksum.
    ASSERT_TRUE(install(f, row("net-check", 1, sha(f)), true));
    EXPECT_NE(fsh_repo_find(r.get(), "net-check"), nullptr);
    EXPECT_FALSE(fsh_repo_edited(r.get(), "net-check"));

    // One added newline is enough, since the whole file goes into the checksum.
    ASSERT_TRUE(forms_fixture::write(folder + "/net-check.zvform", f + "\n"));
    EXPECT_TRUE(fsh_repo_edited(r.get(), "net-check"));
    std::filesystem::remove(folder + "/net-check.zvform");
    // A file that has gone missing counts as edited, while a name that was never installed does
    // not.
    EXPECT_TRUE(fsh_repo_edited(r.get(), "net-check"));
    EXPECT_FALSE(fsh_repo_edited(r.get(), "never"));

    // The file was deleted above, yet the removal still succeeds and clears the entry.
    ASSERT_TRUE(fsh_repo_remove(r.get(), "net-check", msg, sizeof msg));
    EXPECT_STREQ(msg, "Removed net-check.");
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(test_read_file(state), "{\"installed\": {}}\n");
}

TEST_F(SharedFormsStore, TheStateFileSkipsBadEntriesAndStopsAtLongKeys) {
    const std::string good(64, 'b');
    // Only the first entry is good and read. The next two are skipped, one for a checksum of 63
    // digits and one for version 0. The key of 28 characters is longer than a name may be and ends
    // the reading, so the last entry is lost although it is valid in itself.
    ASSERT_TRUE(test_write_file(state, "{\"installed\": {\"one\": {\"version\": 3, \"sha256\": \"" + good +
                                           "\"}, \"short\": {\"version\": 1, \"sha256\": \"" + std::string(63, 'c') +
                                           "\"}, \"zero\": {\"version\": 0, \"sha256\": \"" + good + "\"}, \"" +
                                           std::string(28, 'k') + "\": {\"version\": 1, \"sha256\": \"" + good +
                                           "\"}, \"late\": {\"version\": 1, \"sha256\": \"" + good + "\"}}}\n"));
    // The fixture opened the store before this file existed, so it must be opened again to read
    // it.
    fsh_repo_open(r.get(), folder.c_str(), state.c_str());
    ASSERT_EQ(r->count, 1);
    EXPECT_STREQ(r->installed[0].name, "one");
    EXPECT_EQ(r->installed[0].version, 3);
}

TEST_F(SharedFormsStore, OwnFormsAreFoundThreeLevelsDownOutsideTheSharedFolder) {
    const std::string mine = t.path + "/forms/mine";
    ASSERT_TRUE(forms_fixture::write(mine + "/top.zvform", form("Top")));
    ASSERT_TRUE(forms_fixture::write(mine + "/a/b/c/deep.zvform", form("Deep")));
    // The folder d is a fourth level below the start, one deeper than the search goes.
    ASSERT_TRUE(forms_fixture::write(mine + "/a/b/c/d/too-deep.zvform", form("Too deep")));
    // Forms under shared came from the catalogue and are not the user's own, so this one must not
    // be listed.
    ASSERT_TRUE(forms_fixture::write(mine + "/shared/installed.zvform", form("Installed")));
    // The extension is matched whatever its case. A form that cannot be read is still listed, with
    // its file name in place of a title and marked as not valid.
    ASSERT_TRUE(forms_fixture::write(mine + "/broken.ZVFORM", "zvform 1\n"));
    std::vector<fsh_own_form> own(16);
    // The call returns how many of the 16 slots it filled, and the list is cut to that number.
    own.resize(size_t(fsh_list_own(mine.c_str(), own.data(), 16)));
    std::vector<std::string> titles;
    for (const auto &o : own) titles.push_back(o.title);
    // Folders are read in no fixed order, so the titles are sorted before comparing. Capitals sort
    // before small letters, which puts broken.ZVFORM last.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string> {"Deep", "Top", "broken.ZVFORM"}));
    for (const auto &o : own) EXPECT_EQ(o.valid, std::string(o.title) != "broken.ZVFORM") << o.title << o.error;

    size_t len = 0;
    char title[64], name[28], err[160];
    // The file has Windows line ends. Packing must turn them into plain newlines, so that the same
    // form gives the same bytes and checksum whichever editor saved it.
    ASSERT_TRUE(forms_fixture::write(mine + "/crlf.zvform", "zvform 1\r\nname: Crlf\r\n[fields]\r\ntext a \"A\"\r\n[message]\r\nx\r\n"));
    uint8_t *packed = fsh_pack((mine + "/crlf.zvform").c_str(), &len, title, sizeof title, name, sizeof name, err, sizeof err);
    ASSERT_NE(packed, nullptr) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(packed), len), "zvform 1\nname: Crlf\n[fields]\ntext a \"A\"\n[message]\nx\n");
    EXPECT_STREQ(name, "crlf");
    // The packed bytes belong to the caller, who frees them with free.
    std::free(packed);
    EXPECT_EQ(fsh_pack((mine + "/none.zvform").c_str(), &len, title, sizeof title, name, sizeof name, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "the file could not be read.");
}

}  // namespace fsh_repo_test
