// The rig-file folders: the folder list, listing with the first folder winning, resolving a name
// (only files inside the folders are read), choosing a file for a rig kind, and the interface
// files with the operator's sound-card levels saved into the station's own folder and taken out.
#include "daemon/rig/rig_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/rig/iface_files.h"
#include "daemon/rig/rig_control.h"
#include "tests/support/log_events.h"
#include "tests/support/test_temp.h"

namespace {

// Fills throwaway folders with small rig and interface files, then checks what the calls return
// and what they leave on disk. The fixture makes three empty folders a, b and c; tests pass them
// in order of priority, and saved levels land in the first one. Most calls take the folders as an
// argument, while the folder-list test changes the shared list and empties it at its end. kCat is
// a text with a frequency command and both keying commands, enough for a file to count as usable
// with CAT keying.
const char *const kCat = "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n[pmTx]\nCommand=(TX;)\n[pmRx]\nCommand=(RX;)\n";

class RigFolders : public ::testing::Test {
protected:
    TestTempDir root{"zevra-rigdirs"};
    std::string a, b, c;
    // A failed ASSERT here keeps the test body from running, so no test works on a folder that was
    // not made.
    void SetUp() override {
        log_events_start();
        a = root.path + "/a";
        b = root.path + "/b";
        c = root.path + "/c";
        for (const std::string &d : {a, b, c}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    }
    // The ASSERT leaves just this helper: the test goes on after a failed write, and its later
    // checks fail too.
    void put(const std::string &dir, const std::string &name, const std::string &text) {
        ASSERT_TRUE(test_write_file(dir + "/" + name, text)) << name;
    }
    // Takes pointers because the result points into the caller's strings: a list of std::string
    // would hold copies that die after the call. The strings must outlive the vector and stay
    // unchanged while it is used.
    std::vector<const char *> dirs(std::initializer_list<const std::string *> list) {
        std::vector<const char *> out;
        for (const std::string *d : list) out.push_back(d->c_str());
        return out;
    }
};

TEST(RigFolderList, EmptyAndRepeatedFoldersDropped) {
    const char *in[] = {"a", "", "b", "a", "c"};
    rig_files_set_dirs(in, 5);
    const char *got[RIG_FILES_MAX_DIRS] = {};
    // Five entries go in; the empty one and the second "a" fall out, and the rest keep their
    // order.
    ASSERT_EQ(rig_files_dirs(got, RIG_FILES_MAX_DIRS), 3);
    EXPECT_STREQ(got[0], "a");
    EXPECT_STREQ(got[1], "b");
    EXPECT_STREQ(got[2], "c");
    // With no room the count is 0, not the number of folders that are set.
    EXPECT_EQ(rig_files_dirs(got, 0), 0);

    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("d" + std::to_string(i));
    // Pointers are taken after names is complete: a push_back that reallocates moves the strings,
    // and short ones keep their text inside the object.
    std::vector<const char *> many;
    for (const std::string &n : names) many.push_back(n.c_str());
    rig_files_set_dirs(many.data(), int(many.size()));
    ASSERT_EQ(rig_files_dirs(got, RIG_FILES_MAX_DIRS), RIG_FILES_MAX_DIRS);
    // Of d0 to d9 the first ones stay and the surplus is dropped from the end.
    EXPECT_STREQ(got[7], "d7");
    // The list outlives this test, so it is emptied here and not left with folders that do not
    // exist.
    rig_files_set_dirs(nullptr, 0);
    EXPECT_EQ(rig_files_dirs(got, RIG_FILES_MAX_DIRS), 0);
}

TEST_F(RigFolders, ListingFirstFolderWinsSortedWithUnusableAndKeyingRows) {
    put(a, "Zeta.ini", std::string(";zevra: name=Alpha radio\n") + kCat);
    // Differs from Zeta.ini in letter case alone, so it counts as the same file and the one in
    // folder a hides it.
    put(c, "zeta.INI", std::string(";zevra: name=From the third folder\n") + kCat);
    put(a, ".hidden.ini", kCat);
    put(a, "notes.txt", kCat);
    put(b, "broken.ini", ";zevra: unusable=needs a cable it does not have\n;zevra: unusable_fix=buy the cable\n");
    put(b, "Keyer.ini", ";zevra: keying=line|dtr|measured\n;zevra: fm_class=slow_hear|slow\n");
    put(c, "empty.ini", "");
    put(c, "half.ini", "[pmTx]\nCommand=(TX;)\n");
    // A folder that does not exist is passed over, and the folders after it are still listed.
    const std::string missing = root.path + "/missing";
    auto folders = dirs({&a, &missing, &b, &c});
    std::vector<rig_file_entry> rows(16);
    const int n = rig_files_list_in(folders.data(), int(folders.size()), rows.data(), int(rows.size()));
    // Eight files were written; the second zeta, the hidden file and the .txt file give no row,
    // which leaves five.
    ASSERT_EQ(n, 5);
    // Sorted by name: "Alpha radio", "broken", "empty", "half", "Keyer".
    EXPECT_STREQ(rows[0].rig_name, "Alpha radio");
    EXPECT_STREQ(rows[0].rig_file, "Zeta.ini");
    EXPECT_EQ(rows[0].dir_index, 0);
    EXPECT_TRUE(rows[0].rig_usable);
    EXPECT_TRUE(rows[0].cat_ptt);
    EXPECT_EQ(rows[0].rig_path, a + "/Zeta.ini");
    EXPECT_STREQ(rows[1].rig_name, "broken");
    EXPECT_FALSE(rows[1].rig_usable);
    EXPECT_STREQ(rows[1].rig_error, "UNSUPPORTED");
    EXPECT_STREQ(rows[1].rig_unsupported, "needs a cable it does not have");
    EXPECT_STREQ(rows[1].rig_unsupported_fix, "buy the cable");
    EXPECT_STREQ(rows[2].rig_name, "empty");
    EXPECT_FALSE(rows[2].rig_usable);
    EXPECT_STREQ(rows[2].rig_error, "INI_NOT_FOUND");
    // The file has a keying command but no frequency command, a different error from the empty
    // file's.
    EXPECT_STREQ(rows[3].rig_error, "INI_NO_FREQ");
    // Last although a capital K comes before a small b in byte order: the sort ignores case.
    EXPECT_STREQ(rows[4].rig_name, "Keyer");
    // A file without one CAT command is still usable when it names a keying line; dtr is reported
    // as 2.
    EXPECT_TRUE(rows[4].rig_usable);
    EXPECT_EQ(rows[4].rig_keying, 2);
    EXPECT_TRUE(rows[4].rig_fm_class);
    // The caller's capacity bounds the rows.
    EXPECT_EQ(rig_files_list_in(folders.data(), int(folders.size()), rows.data(), 2), 2);
}

TEST_F(RigFolders, ResolveOnlyInsideTheFolders) {
    put(b, "radio.ini", kCat);
    put(c, "radio.ini", kCat);
    // Lies beside the three folders, so it exists and can be read, yet none of the rows that name
    // it may find it.
    put(root.path, "outside.ini", kCat);
    auto folders = dirs({&a, &b, &c});
    const int n = int(folders.size());
    char out[640];
    // A bare name takes the first folder that has it, here b. A full path picks its own file, so
    // a/../c/radio.ini gives the one in c although b comes earlier.
    struct row {
        std::string name;
        int result;
        std::string path;  // out after the call
    } rows[] = {
        {"radio.ini", 1, b + "/radio.ini"},
        {b + "/radio.ini", 1, b + "/radio.ini"},
        {a + "/../c/radio.ini", 1, c + "/radio.ini"},
        {"nothing.ini", 0, "nothing.ini"},
        {root.path + "/outside.ini", 0, root.path + "/outside.ini"},
        {a + "/../outside.ini", 0, a + "/../outside.ini"},
        {"../outside.ini", 0, "../outside.ini"},
        {"", 0, ""},
    };
    for (const row &r : rows) {
        // Emptied for each row, so the count below belongs to this name alone.
        log_events_clear();
        EXPECT_EQ(rig_files_resolve_in(folders.data(), n, r.name.c_str(), out, sizeof out), r.result) << r.name;
        char real[4096];
        // A found file comes back as its real path, with ".." and links resolved, so the expected
        // path goes through realpath too. A name that is not found comes back as it was given.
        const std::string want = r.result && realpath(r.path.c_str(), real) ? std::string(real) : r.path;
        EXPECT_EQ(std::string(out), want) << r.name;
        const auto lines = log_events_named("rig_file_not_found");
        // An empty name also gives 0 but is no failed search, so no event is expected for it.
        if (r.result == 0 && !r.name.empty()) {
            ASSERT_EQ(lines.size(), 1u) << r.name;
            EXPECT_EQ(log_event_text(lines[0], "file"), r.name);
            EXPECT_EQ(log_event_int(lines[0], "dirs"), 3);
        } else if (r.result == 1) {
            EXPECT_TRUE(lines.empty()) << r.name;
        }
    }
}

TEST_F(RigFolders, ChoosingAFileForARigKind) {
    put(a, "cat.ini", std::string(";zevra: keying=line|rts|measured\n") + kCat);
    put(a, "keyer.ini", ";zevra: keying=line|dtr|measured\n");
    put(a, "gone.ini", ";zevra: unusable=\n");
    put(a, "broken.ini", "");
    // kind and line go in as the operator's choice and may be changed by the call; the _after
    // fields hold what must come out.
    struct row {
        const char *file;
        int kind, line;            // chosen
        int result, kind_after, line_after, keep;
        const char *reason;
    } rows[] = {
        {"cat.ini", RIG_KIND_OMNIRIG, 0, RIG_FILE_CAT, RIG_KIND_OMNIRIG, 1, 1, ""},
        {"cat.ini", RIG_KIND_OMNIRIG, 2, RIG_FILE_CAT, RIG_KIND_OMNIRIG, 2, 1, ""},
        {"keyer.ini", RIG_KIND_OMNIRIG, 0, RIG_FILE_KEYING_ONLY, RIG_KIND_PTT_SERIAL, 2, 1, ""},
        {"keyer.ini", RIG_KIND_OMNIRIG, 1, RIG_FILE_KEYING_ONLY, RIG_KIND_PTT_SERIAL, 1, 1, ""},
        {"gone.ini", RIG_KIND_OMNIRIG, 0, RIG_FILE_UNUSABLE, RIG_KIND_OMNIRIG, 0, 1, "this radio cannot be used with Zevra"},
        {"broken.ini", RIG_KIND_PTT_SERIAL, 1, RIG_FILE_UNREADABLE, RIG_KIND_PTT_SERIAL, 1, 0, ""},
        {"broken.ini", RIG_KIND_OMNIRIG, 0, RIG_FILE_UNREADABLE, RIG_KIND_OMNIRIG, 0, 1, ""},
    };
    for (const row &r : rows) {
        // keep and reason start with values no row expects, so a call that leaves them unwritten
        // fails.
        int kind = r.kind, line = r.line, keep = -1;
        char reason[160] = "x";
        const std::string path = a + "/" + r.file;
        EXPECT_EQ(rig_files_choose(path.c_str(), &kind, &line, &keep, reason, sizeof reason), r.result) << r.file;
        EXPECT_EQ(kind, r.kind_after) << r.file;
        // The file's line fills in when none was chosen: keyer.ini turns 0 into 2 (dtr) but leaves
        // a chosen 1 alone, and cat.ini turns 0 into 1 (rts) but leaves 2.
        EXPECT_EQ(line, r.line_after) << r.file;
        // The one row with keep 0 is the unreadable file under serial keying; the same file under
        // the OmniRig kind gives 1.
        EXPECT_EQ(keep, r.keep) << r.file;
        EXPECT_STREQ(reason, r.reason) << r.file;
    }
    // The quick reads count the facts of keying-only and unusable files too.
    char note[200];
    EXPECT_EQ(rig_files_fm_slow_hear("", note, sizeof note), 0);
    // Has no CAT commands, so these facts must be read without the file passing as a usable rig.
    put(a, "fm.ini", ";zevra: unusable=no\n;zevra: fm_class=slow_hear|slow to hear\n;zevra: freq_range=144000000-148000000\n");
    EXPECT_EQ(rig_files_fm_slow_hear((a + "/fm.ini").c_str(), note, sizeof note), 1);
    EXPECT_STREQ(note, "slow to hear");
    uint64_t lows[8], highs[8];
    ASSERT_EQ(rig_files_freq_ranges((a + "/fm.ini").c_str(), lows, highs, 8), 1);
    EXPECT_EQ(highs[0], 148000000u);
}

// ---- interface files and the operator's levels ----

std::string card_file(const char *vidpid, const std::string &extra = "") {
    // The USB id is put in after "usb=", and extra goes after the last line. The shipped capture
    // level for Mic is 40, the number later tests look for.
    return std::string(";zevra: name=Shipped card\n;zevra: interface=audio|audio|audio-in,audio-out|-|usb=") + vidpid +
           "|the card|maker|inferred\n;zevra: sound_level=capture|Mic|40|shipped|maker|inferred\n" + extra;
}

TEST_F(RigFolders, InterfaceFilesListedOnlyWithAUsbId) {
    ASSERT_EQ(mkdir((a + "/interfaces").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/interfaces").c_str(), 0755), 0);
    put(a + "/interfaces", "card.ini", card_file("0d8c:0012"));
    // Same file name as in folder a but another USB id, so a lookup by 1111:2222 shows whether the
    // hidden file leaks through.
    put(b + "/interfaces", "card.ini", card_file("1111:2222"));
    put(b + "/interfaces", "noid.ini", ";zevra: interface=audio|audio|audio-in|-|alsa=CODEC|x|y|inferred\n");
    put(b + "/interfaces", "keyer.ini",
        ";zevra: interface=audio|audio|audio-in|-|usb=0d8c:0013|x|y|inferred\n"
        ";zevra: interface=key|key-audio|audio-out|-|-|x|y|inferred\n;zevra: key_audio=150|300|tone|manual|measured\n");
    auto folders = dirs({&a, &b});
    std::vector<iface_file> list(8);
    const int n = iface_files_list_in(folders.data(), 2, list.data(), 8);
    // Four files give two rows: the second card.ini is hidden by the first, and noid.ini names its
    // card by ALSA name without a USB id.
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].file_name, "keyer.ini");
    EXPECT_STREQ(list[1].name, "Shipped card");
    EXPECT_EQ(list[1].usb_vid, 0x0d8c);  // from the first folder
    ASSERT_NE(iface_files_match_usb(list.data(), n, 0x0d8c, 0x0012), nullptr);
    EXPECT_EQ(iface_files_match_usb(list.data(), n, 0x1111, 0x2222), nullptr);
    // With the flag false the file is found by its name without .ini; with true the USB id
    // decides. 0d8c:0012 is a listed card but has no key_audio line, so it gives null.
    const iface_file *k = iface_files_key_audio(list.data(), n, false, 0, 0, "keyer");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->key_audio_lead_ms, 150);
    EXPECT_EQ(iface_files_key_audio(list.data(), n, true, 0x0d8c, 0x0012, ""), nullptr);
    EXPECT_NE(iface_files_key_audio(list.data(), n, true, 0x0d8c, 0x0013, ""), nullptr);
    // Asked for as "MIC" and found as "Mic": control names are compared without case.
    const iface_level *lv = iface_file_level(&list[1], true, "MIC");
    ASSERT_NE(lv, nullptr);
    EXPECT_EQ(lv->level, 40);
    iface_file one{};
    EXPECT_TRUE(iface_files_by_name_in(folders.data(), 2, "card", &one));
    EXPECT_EQ(one.usb_vid, 0x0d8c);
    EXPECT_FALSE(iface_files_by_name_in(folders.data(), 2, "../card", &one));
}

TEST_F(RigFolders, SavingLevelsRefusals) {
    auto folders = dirs({&a});
    char path[512], err[200];
    int made = -1;
    // Five entries, so that the count of 5 below stays inside the array.
    const card_level five[5] = {};
    struct row {
        int count;
        const char *err;
    } rows[] = {{0, "there is no level to save"}, {5, "an interface file holds at most 4 levels"}};
    for (const row &r : rows) {
        EXPECT_FALSE(iface_save_levels_in(folders.data(), 1, 0x1234, 0x5678, "Card", five, r.count, path, sizeof path,
                                          &made, err, sizeof err));
        EXPECT_STREQ(err, r.err);
    }
    // The bar separates the fields of a sound_level line: written as it is, "Mic|Boost" would put
    // Boost where the level belongs.
    const card_level bad[1] = {{.capture = true, .control = "Mic|Boost", .level = 3}};
    EXPECT_FALSE(iface_save_levels_in(folders.data(), 1, 0x1234, 0x5678, "Card", bad, 1, path, sizeof path, &made, err,
                                      sizeof err));
    EXPECT_STREQ(err, "a control name cannot be written into the file");
    const std::string empty;
    const char *none[] = {empty.c_str()};
    const card_level good[1] = {{.capture = true, .control = "Mic", .level = 3}};
    EXPECT_FALSE(iface_save_levels_in(none, 1, 0x1234, 0x5678, "Card", good, 1, path, sizeof path, &made, err, sizeof err));
    EXPECT_STREQ(err, "the station has no folder of its own for rig files");
}

TEST_F(RigFolders, NewCardFileSavedTwiceThenCleared) {
    auto folders = dirs({&a, &b});
    char path[512], err[200] = "";
    int made = -1;
    const card_level first[2] = {{.capture = true, .control = "Mic", .level = 30},
                                 {.capture = false, .control = "Speaker", .level = 70}};
    // Folder a has no interfaces folder yet, so the save must make it. The card name holds just a
    // control character and a bar, which leaves nothing to name a file with, and the USB id takes
    // its place.
    ASSERT_TRUE(iface_save_levels_in(folders.data(), 2, 0x0d8c, 0x0012, "\x01|", first, 2, path, sizeof path, &made, err,
                                     sizeof err))
        << err;
    // made tells how the file came about: 2 for a new one, 0 when the station's own file was there
    // already, 1 for a copy of a shipped one.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(std::string(path), a + "/interfaces/USB sound card 0d8c-0012.ini");
    const std::string text = test_read_file(path);
    // rfind from position 0 can match at the start alone, so this checks that the text begins with
    // the name line.
    EXPECT_EQ(text.rfind(";zevra: name=USB sound card 0d8c:0012\n", 0), 0u) << text;
    EXPECT_NE(text.find(";zevra: sound_level=playback|Speaker|70|Saved by the operator from Settings > Radio > Sound "
                        "card levels.|the operator's own level|manual-verified\n"),
              std::string::npos)
        << text;
    // No side file with the suffix .new may stay behind after a save.
    EXPECT_NE(access((std::string(path) + ".new").c_str(), F_OK), 0);

    // Saved again: the new levels replace the old ones.
    const card_level second[1] = {{.capture = true, .control = "Mic", .level = 55}};
    // The card is called "Card" this time, yet no second file is made: the USB id finds the first
    // one.
    ASSERT_TRUE(iface_save_levels_in(folders.data(), 2, 0x0d8c, 0x0012, "Card", second, 1, path, sizeof path, &made, err,
                                     sizeof err))
        << err;
    EXPECT_EQ(made, 0);
    iface_file f{};
    ASSERT_TRUE(iface_file_load(path, &f));
    // One level, not two: Speaker was not in the second save, so the set is replaced and not
    // merged.
    ASSERT_EQ(f.level_count, 1);
    EXPECT_EQ(f.levels[0].level, 55);

    // The program's own file goes whole.
    char out[512];
    EXPECT_EQ(iface_clear_levels_in(folders.data(), 2, 0x0d8c, 0x0012, out, sizeof out, err, sizeof err), 1);
    EXPECT_NE(access(path, F_OK), 0);
    // Nothing of the operator's is left, so a second clear gives 0 and is no error.
    EXPECT_EQ(iface_clear_levels_in(folders.data(), 2, 0x0d8c, 0x0012, out, sizeof out, err, sizeof err), 0);
}

TEST_F(RigFolders, ShippedFileCopiedThenClearedOrRestored) {
    ASSERT_EQ(mkdir((b + "/interfaces").c_str(), 0755), 0);
    put(b + "/interfaces", "shipped.ini", card_file("0d8c:0012"));
    auto folders = dirs({&a, &b});
    char path[512], err[200] = "", out[512];
    int made = -1;
    const card_level mine[1] = {{.capture = true, .control = "Mic", .level = 77}};
    // The match lies in folder b, so it is copied under its own file name into a, and the level
    // goes into the copy.
    ASSERT_TRUE(iface_save_levels_in(folders.data(), 2, 0x0d8c, 0x0012, "Card", mine, 1, path, sizeof path, &made, err,
                                     sizeof err))
        << err;
    EXPECT_EQ(made, 1);
    EXPECT_EQ(std::string(path), a + "/interfaces/shipped.ini");
    // An unchanged copy is removed: the shipped file is in force again.
    EXPECT_EQ(iface_clear_levels_in(folders.data(), 2, 0x0d8c, 0x0012, out, sizeof out, err, sizeof err), 1);
    EXPECT_NE(access(path, F_OK), 0);

    // An edited copy keeps the edit and gets the shipped levels back.
    ASSERT_TRUE(iface_save_levels_in(folders.data(), 2, 0x0d8c, 0x0012, "Card", mine, 1, path, sizeof path, &made, err,
                                     sizeof err));
    // One added line is enough to make the copy differ from the shipped file, so it can no longer
    // just be deleted.
    std::string edited = test_read_file(path) + "; my own note\n";
    ASSERT_TRUE(test_write_file(path, edited));
    // 2 means the file stays and was rewritten; 1 means it was removed.
    EXPECT_EQ(iface_clear_levels_in(folders.data(), 2, 0x0d8c, 0x0012, out, sizeof out, err, sizeof err), 2) << err;
    const std::string text = test_read_file(path);
    EXPECT_NE(text.find("; my own note\n"), std::string::npos);
    EXPECT_NE(text.find(";zevra: sound_level=capture|Mic|40|shipped|maker|inferred\n"), std::string::npos);
    // Searched with its bars, so that a 77 elsewhere in the text would not count.
    EXPECT_EQ(text.find("|77|"), std::string::npos);
}

TEST(IfaceText, NamesAndLines) {
    char name[128];
    iface_new_card_file_name("My Card/2 (USB)", 0x0d8c, 0x0012, name, sizeof name);
    EXPECT_STREQ(name, "My Card2 (USB) 0d8c-0012.ini");  // the slash goes, the rig-file characters stay
    char text[2048];
    // 0x10000 is one above the largest 16-bit USB id, 0xffff.
    EXPECT_FALSE(iface_text_new_card("Card", 0x10000, 1, text, sizeof text));
    ASSERT_TRUE(iface_text_new_card("Card", 0x0d8c, 0x0012, text, sizeof text));
    EXPECT_TRUE(iface_text_made_by_zevra(text));
    // Forty bytes are too few for the text, and the call fails instead of passing off a cut text
    // as whole.
    EXPECT_FALSE(iface_text_new_card("Card", 0x0d8c, 0x0012, text, 40));
    char put[4096];
    const card_level l[1] = {{.capture = false, .control = "PCM", .level = 12}};
    // "line one" has no line end; one is added, or the added comment would run on from it.
    ASSERT_TRUE(iface_text_put_levels("line one", l, 1, put, sizeof put));
    EXPECT_STREQ(put,
                 "line one\n;; Your own levels, saved from Settings > Radio > Sound card levels (\"Save as my default\"). "
                 "\"Use the shipped levels\" there takes them out again.\n;zevra: sound_level=playback|PCM|12|Saved by the "
                 "operator from Settings > Radio > Sound card levels.|the operator's own level|manual-verified\n");
    char stripped[4096];
    iface_text_strip_levels(put, stripped, sizeof stripped);
    // Both added lines go, the comment and the level, but the line end stays, so the result is not
    // quite the text that went in.
    EXPECT_STREQ(stripped, "line one\n");
}

}  // namespace
