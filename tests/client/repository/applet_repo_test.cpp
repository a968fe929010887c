// The applet store on real folders in a temporary folder: installs refused to the exact sentence,
// the operator's own folders and edits never written over unless forced, the state file's exact
// line and its rebuilding from the install markers, edits seen by the files hash, an install
// stopped after either rename leaving one whole applet, removal that never follows a link out,
// hiding, and the folder depth a package may have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/repository/applet_cat.h"
#include "client/repository/applet_repo.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/client/forms/forms_fixture.h"
#include "tests/support/test_temp.h"

namespace applet_repo_test {

namespace fs = std::filesystem;

// Packs main.lua and, when extra is not empty, lib/util.lua into the bytes of one package. The
// input rows only point into the strings passed in, so those must live until the pack call
// returns. The packed buffer comes back with its length and belongs to the caller, so it is copied
// into a string and then freed.
std::string package(const std::string &name, const std::string &main_lua, const std::string &extra = "") {
    std::vector<applet_pkg_input> in = {{"main.lua", reinterpret_cast<const uint8_t *>(main_lua.data()), main_lua.size()}};
    if (!extra.empty()) in.push_back({"lib/util.lua", reinterpret_cast<const uint8_t *>(extra.data()), extra.size()});
    size_t len = 0;
    char msg[200];
    uint8_t *p = applet_pkg_pack(name.c_str(), in.data(), int(in.size()), &len, msg, sizeof msg);
    EXPECT_NE(p, nullptr) << msg;
    std::string out(reinterpret_cast<char *>(p), len);
    std::free(p);
    return out;
}

// Gives the checksum as the catalogue rows carry it: 64 hex digits, with one more byte in the
// buffer for the terminator.
std::string sha(const std::string &s) {
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size(), hex);
    return hex;
}

// Builds a catalogue row from zeroed memory, so every field not set here, builtin among them,
// stays zero until a test sets it. An empty sha256 stands for a checksum that is not known yet.
applet_cat_row row(const std::string &name, int version, const std::string &sha256, const char *author = "n0aaa") {
    applet_cat_row r {};
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.version = version;
    std::snprintf(r.sha256, sizeof r.sha256, "%s", sha256.c_str());
    std::snprintf(r.author, sizeof r.author, "%s", author);
    return r;
}

// Gives each test its own store on an empty temporary folder. The folder object is declared before
// the store, so it is destroyed after it and the paths stay valid for as long as the store lives.
struct AppletStore : ::testing::Test {
    TestTempDir t;
    std::unique_ptr<applet_repo> r = std::make_unique<applet_repo>();
    std::string applets, data, state;
    char msg[300] = {};
    // A change to opts lasts for every later install of the same test, because install() always
    // passes this one member. A test that sets force must put the options back before it can
    // expect a refusal again.
    applet_install_opts opts {false, false, false, APPLET_API_LEVEL, nullptr, APPLET_FROM_STATION};
    // Only the applets folder is created. The data folder and the state file do not exist when the
    // store is first opened.
    void SetUp() override {
        applets = t.path + "/applets";
        data = t.path + "/applet_data";
        state = t.path + "/applets.json";
        fs::create_directories(applets);
        reopen();
    }
    // Opens the same object on the same three paths again, which makes the store read the disk as
    // it would after a restart. Entry pointers found earlier must be looked up again afterwards.
    void reopen() { applet_repo_open(r.get(), applets.c_str(), data.c_str(), state.c_str()); }
    bool install(const std::string &pkg, const applet_cat_row &rw) {
        return applet_repo_install(r.get(), reinterpret_cast<const uint8_t *>(pkg.data()), pkg.size(), &rw, &opts, msg,
                                   sizeof msg);
    }
};

const std::string MAIN = "applet.title = \"Weather\"\nfunction draw() end\n";

TEST_F(AppletStore, InstallsRefusedToTheSentence) {
    // The third package differs only in its first line, which asks for applet API 6. The refusal
    // sentence below also names the level of this build, 5, so raising APPLET_API_LEVEL changes
    // what this test must expect.
    const std::string w = package("weather", MAIN), chat = package("chat", MAIN),
                      api6 = package("weather", "applet.needs = 6\n" + MAIN);
    const struct {
        std::string pkg;
        applet_cat_row rw;
        std::string said;
    } cases[] = {
        {w, row("weather", 1, ""), "Not installed: the full checksum of this applet is not known yet."},
        {w, row("weather", 1, std::string(64, '0')),
         "Not installed: the file is damaged or was changed on the way (its checksum does not match the list)."},
        {w, row("storm", 1, sha(w)), "Not installed: the package holds the applet weather, not storm."},
        {chat, row("chat", 2, sha(chat)), "Not installed: chat already comes with Zevra."},
        {api6, row("weather", 3, sha(api6)),
         "Not installed: weather version 3 needs a newer Zevra (it asks for applet API 6; this one has 5)."},
    };
    // Each row is meant to fail on one check only. The storm row, for example, carries the right
    // checksum, so the refusal comes from the name inside the package and not from damage.
    for (const auto &c : cases) {
        EXPECT_FALSE(install(c.pkg, c.rw));
        EXPECT_EQ(std::string(msg), c.said);
    }
    // A refusal must leave nothing on disk, not even an empty folder.
    EXPECT_FALSE(fs::exists(applets + "/weather"));

    // The operator's own folder of that name stays until they agree to replace it.
    ASSERT_TRUE(forms_fixture::write(applets + "/weather/main.lua", "-- mine\n"));
    EXPECT_FALSE(install(w, row("weather", 1, sha(w))));
    EXPECT_STREQ(msg, "Not installed: you already have an applet called weather of your own. It would be replaced.");
    opts.force = true;
    ASSERT_TRUE(install(w, row("weather", 1, sha(w))));
    EXPECT_STREQ(msg, "Installed weather version 1.");
    EXPECT_EQ(test_read_file(applets + "/weather/main.lua"), MAIN);

    // An update of a shipped applet never writes over the operator's own copy.
    opts = {false, true, true, APPLET_API_LEVEL, nullptr, APPLET_FROM_STATION};
    // This folder is written straight to disk and not through the store, which is what makes it
    // the operator's own copy.
    ASSERT_TRUE(forms_fixture::write(applets + "/rig/main.lua", "-- my rig\n"));
    const std::string rig = package("rig", MAIN);
    applet_cat_row rig_row = row("rig", 4, sha(rig));
    // The row helper has no argument for builtin, so the shipped applet is marked here.
    rig_row.builtin = true;
    EXPECT_FALSE(install(rig, rig_row));
    EXPECT_STREQ(msg, "Not updated: your own copy of rig is in your applets folder, and we never write over it.");
    // No chat folder was ever made in this test, so the refusal comes from chat being a shipped
    // name and not from anything found on disk.
    EXPECT_FALSE(applet_repo_remove(r.get(), "chat", false, msg, sizeof msg));
    EXPECT_STREQ(msg, "chat comes with Zevra and cannot be removed; it can be hidden.");
}

TEST_F(AppletStore, OnlyAnUntouchedPackageFromTheStationNamingZevraIsFromZevra) {
    struct cas {
        const char *author;
        int32_t source;
        bool edit;
        bool from_zevra;
    };
    // The first row meets all the conditions, and each of the others breaks exactly one: the
    // source, the untouched files or the author. A failure therefore points at a single condition.
    const cas cases[] = {
        {"Zevra", APPLET_FROM_STATION, false, true},
        {"Zevra", APPLET_FROM_MAIL, false, false},
        {"Zevra", APPLET_FROM_STATION, true, false},
        {"n0aaa", APPLET_FROM_STATION, false, false},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(std::string(c.author) + " " + std::to_string(c.source) + " " + std::to_string(c.edit));
        // Clears what the previous case left, so each one starts from a fresh install. The result
        // is ignored because on the first pass there is nothing to remove.
        applet_repo_remove(r.get(), "weather", false, msg, sizeof msg);
        opts.source = c.source;
        const std::string pkg = package("weather", MAIN);
        ASSERT_TRUE(install(pkg, row("weather", 1, sha(pkg), c.author))) << msg;
        // The stream is a temporary and closes at the end of this statement, so the added line is
        // on disk before the next check reads the folder.
        if (c.edit) std::ofstream(applets + "/weather/main.lua", std::ios::app) << "-- mine\n";
        EXPECT_EQ(applet_repo_from_zevra(r.get(), "weather"), c.from_zevra);
    }
}

TEST_F(AppletStore, TheStateFileIsOneLineAndComesBackFromTheMarkers) {
    // The extra file puts lib/util.lua in the package, which the rename step at the end of this
    // test needs.
    const std::string w = package("weather", MAIN, "return 1\n");
    ASSERT_TRUE(install(w, row("weather", 2, sha(w), "N0AAA-1")));
    ASSERT_TRUE(applet_repo_hide(r.get(), "checkers"));
    const applet_repo_entry *e = applet_repo_find(r.get(), "weather");
    ASSERT_NE(e, nullptr);
    // The package checksum is computed independently here, but the files hash is taken from the
    // entry itself. This comparison therefore proves the layout of the line and not how that hash
    // is made.
    EXPECT_EQ(test_read_file(state), "{\"installed\": {\"weather\": {\"version\": 2, \"sha256\": \"" + sha(w) +
                                         "\", \"files_hash\": \"" + e->files_hash +
                                         "\", \"author\": \"N0AAA-1\", \"source\": \"station\"}}, \"hidden\": [\"checkers\"]}\n");
    EXPECT_EQ(std::string(e->files_hash).size(), 16u);
    // Copied because e points into the store, and the reopen below fills the store anew.
    const std::string hash = e->files_hash;

    // With the state file gone, the reopen has only the marker in the applet's folder to go by.
    fs::remove(state);
    reopen();
    e = applet_repo_find(r.get(), "weather");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->version, 2);
    // The author does not survive the rebuilding, while the version and the files hash do.
    EXPECT_STREQ(e->author, "");
    EXPECT_EQ(std::string(e->files_hash), hash);
    EXPECT_TRUE(fs::exists(state));

    // Edits, additions and renames show; the marker alone does not.
    EXPECT_FALSE(applet_repo_edited(r.get(), "weather"));
    ASSERT_TRUE(test_write_file(applets + "/weather/.zevra-install", test_read_file(applets + "/weather/.zevra-install")));
    EXPECT_FALSE(applet_repo_edited(r.get(), "weather"));
    // Each step makes one kind of change: new contents, an added file, a renamed file. The install
    // at the top of the loop must first bring back a whole, unedited folder, or a change left by
    // the step before would hide a miss in this one.
    for (int step = 0; step < 3; step++) {
        reopen();
        ASSERT_TRUE(install(w, row("weather", 2, sha(w))));
        ASSERT_FALSE(applet_repo_edited(r.get(), "weather"));
        if (step == 0) {
            ASSERT_TRUE(test_write_file(applets + "/weather/main.lua", MAIN + "-- x\n"));
        } else if (step == 1) {
            // The added file is empty, so it can only show if the hash covers names as well as
            // contents.
            ASSERT_TRUE(test_write_file(applets + "/weather/new.lua", ""));
        } else {
            // The bytes stay the same and only the name changes.
            fs::rename(applets + "/weather/lib/util.lua", applets + "/weather/lib/other.lua");
        }
        EXPECT_TRUE(applet_repo_edited(r.get(), "weather")) << step;
    }
}

// An install swaps folders with two renames, and the hook makes it fail after the first or the
// second. The reopen then has to clear the working folders and settle on one version.
TEST_F(AppletStore, AnInstallStoppedAfterEitherRenameLeavesOneWholeApplet) {
    const std::string v1 = package("weather", MAIN), v2 = package("weather", MAIN + "-- two\n");
    ASSERT_TRUE(install(v1, row("weather", 1, sha(v1))));
    for (int stop : {1, 2}) {
        applet_repo_test_stop_after_rename(stop);
        EXPECT_FALSE(install(v2, row("weather", 2, sha(v2))));
        // The hook takes no store and keeps its value, so it is switched off before anything else
        // runs.
        applet_repo_test_stop_after_rename(0);
        reopen();
        const std::string main = test_read_file(applets + "/weather/main.lua");
        // Either version is accepted, since what counts is that the file is whole. The second pass
        // may also start from version 2 if the first one ended there.
        EXPECT_TRUE(main == MAIN || main == MAIN + "-- two\n") << stop;
        EXPECT_FALSE(fs::exists(applets + "/.old-weather")) << stop;
        EXPECT_FALSE(fs::exists(applets + "/.install-weather")) << stop;
        // The recorded version must agree with the files really found, so the expected number is
        // derived from main.lua: 1 for the old text, 2 for the new.
        EXPECT_EQ(applet_repo_find(r.get(), "weather")->version, main == MAIN ? 1 : 2) << stop;
    }
}

TEST_F(AppletStore, RemovingTakesALinkNotWhatItPointsTo) {
    const std::string w = package("weather", MAIN);
    ASSERT_TRUE(install(w, row("weather", 1, sha(w))));
    const std::string outside = t.path + "/keep.txt";
    ASSERT_TRUE(test_write_file(outside, "precious"));
    // The link sits inside the applet's folder but its target lies beside the applets folder, so a
    // removal that followed links would destroy the target.
    ASSERT_EQ(symlink(outside.c_str(), (applets + "/weather/link.txt").c_str()), 0);
    ASSERT_TRUE(forms_fixture::write(data + "/weather/saved.txt", "s"));
    // The true argument asks for the saved data to go as well, which the sentence below confirms.
    ASSERT_TRUE(applet_repo_remove(r.get(), "weather", true, msg, sizeof msg));
    EXPECT_STREQ(msg, "Removed weather and its saved data.");
    EXPECT_FALSE(fs::exists(applets + "/weather"));
    EXPECT_FALSE(fs::exists(data + "/weather"));
    EXPECT_EQ(test_read_file(outside), "precious");
    EXPECT_EQ(applet_repo_find(r.get(), "weather"), nullptr);
}

TEST_F(AppletStore, HidingSixteenAndSavingOnce) {
    // Fills every hidden slot with a different name, app0x, app1x and so on, so that the next new
    // name has no room.
    for (int i = 0; i < APPLET_REPO_HIDDEN_MAX; i++) ASSERT_TRUE(applet_repo_hide(r.get(), ("app" + std::to_string(i) + "x").c_str()));
    EXPECT_FALSE(applet_repo_hide(r.get(), "one-more"));
    // With the file deleted, any save would bring it back. Its absence after the repeated hide
    // proves that nothing was written.
    fs::remove(state);
    EXPECT_TRUE(applet_repo_hide(r.get(), "app0x"));  // already hidden: nothing saved
    EXPECT_FALSE(fs::exists(state));
    EXPECT_TRUE(applet_repo_unhide(r.get(), "app0x"));
    EXPECT_FALSE(applet_repo_is_hidden(r.get(), "app0x"));
}

TEST_F(AppletStore, PackedFoldersGoThreeLevelsDownAtMost) {
    ASSERT_TRUE(forms_fixture::write(applets + "/deep/main.lua", MAIN));
    // The folders a, b and c are the three levels allowed below the applet's own folder, and the
    // file in the third is still packed.
    ASSERT_TRUE(forms_fixture::write(applets + "/deep/a/b/c/ok.lua", "x"));
    size_t len = 0;
    uint8_t *p = applet_repo_pack(r.get(), "deep", &len, msg, sizeof msg);
    ASSERT_NE(p, nullptr) << msg;
    std::free(p);
    // The folder d is a fourth level. The refusal names that folder and not the file in it.
    ASSERT_TRUE(forms_fixture::write(applets + "/deep/a/b/c/d/far.lua", "x"));
    EXPECT_EQ(applet_repo_pack(r.get(), "deep", &len, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "folders go more than 3 deep in a/b/c/d");
    // The capital B alone breaks the name rule. The name none, tried next, obeys it and fails only
    // because it has no folder.
    EXPECT_EQ(applet_repo_pack(r.get(), "Bad", &len, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "the name Bad breaks the rules: 2 to 27 characters, a-z, 0-9 and -, starting with a letter");
    EXPECT_EQ(applet_repo_pack(r.get(), "none", &len, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "there is no folder for none");
}

}  // namespace applet_repo_test
