// The rig-file update bookkeeping as tables: slugs and safe names, the decision between the
// versions a station has, the state file read back (and refused), the history's length, the
// set-aside name of an own copy and its name line.
#include "daemon/setup/rig_updates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

// 64 lower-case hex digits, the form in which the state file's parser accepts a hash.
const std::string kSha(64, 'a');

// A slug is the name without .ini, in lower case, with each run of other characters turned into
// one hyphen and none left at the ends. In "interfaces/Digi Rig (v2).ini" the slash, the blank and
// the " (" each become one hyphen, and the ")" at the end goes.
TEST(RigUpdates, SlugsAndSafeNames) {
    const struct {
        const char *file;
        const char *slug;  // null: none
    } slugs[] = {
        {"IC-7300.ini", "ic-7300"},
        {"interfaces/Digi Rig (v2).ini", "interfaces-digi-rig-v2"},
        {".ini", nullptr},
        {"--Yaesu__FT-991A--.ini", "yaesu-ft-991a"},
        {"abcdefghijklmnopqrstuvwxyz12.ini", nullptr},  // 28 characters
    };
    for (const auto &c : slugs) {
        // Room for 27 characters and the terminator. The 28-character name above therefore gets no
        // slug at all; it is not cut to fit.
        char out[28];
        const bool ok = rig_update_slug(c.file, out, sizeof out);
        EXPECT_EQ(ok, c.slug != nullptr) << c.file;
        if (ok && c.slug) {
            EXPECT_STREQ(out, c.slug) << c.file;
        }
    }
    // Windows device names are refused in either case and also with a further extension, as in
    // nul.backup.ini. The whole part before the first dot has to match, so console.ini passes, and
    // com0 is not among the refused names. Parent folders, brackets, a leading dot and an
    // upper-case extension are refused too, while one subfolder is fine.
    const struct {
        const char *file;
        bool ok;
    } files[] = {
        {"con.ini", false},     {"COM3.ini", false}, {"lpt9.ini", false},   {"a/../b.ini", false},
        {"x.INI", false},       {"rig[1].ini", false}, {".hidden.ini", false}, {"com0.ini", true},
        {"console.ini", true},  {"IC-7300.ini", true}, {"interfaces/Digi Rig (v2).ini", true},
        {"nul.backup.ini", false},
    };
    for (const auto &c : files) {
        // The slug is made from the same file, so an accepted name also shows that the two
        // functions agree. The IC-7610 check below covers a slug of another file.
        char slug[28] = "";
        rig_update_slug(c.file, slug, sizeof slug);
        EXPECT_EQ(rig_update_file_ok(c.file, slug), c.ok) << c.file;
    }
    EXPECT_FALSE(rig_update_file_ok("IC-7300.ini", "ic-7610")) << "a file must be its row's";
    EXPECT_FALSE(rig_update_name_ok("-x"));
    EXPECT_TRUE(rig_update_name_ok("x"));
}

TEST(RigUpdates, DecisionBetweenTheVersionsOnTheStation) {
    // The facts below hold a pointer to this record, so it has to outlive the tables that use it.
    rig_update_record inst3{};
    std::strcpy(inst3.file, "ic-7300.ini");
    inst3.version = 3;
    // Fields a row doesn't name keep their defaults. The listed version is weighed against the one
    // the station has: shipped 2 and listed 3 gives install, or waiting while the file is in use.
    // An intact installed 3 beside a shipped 3 steps aside even though 4 is listed. An installed
    // file changed by hand counts as an own copy, and an own copy of unknown version is settled
    // once the kept version reaches the listed one.
    const struct {
        const char *what;
        rig_update_facts f;
        int action;
    } cases[] = {
        {"intact installed 3, shipped 3, listed 4",
         {.listed = true, .listed_version = 4, .shipped_version = 3, .installed = &inst3, .installed_intact = true},
         RIG_UPD_STEP_ASIDE},
        {"not listed", {.listed = false, .listed_version = 9, .shipped_version = 1}, RIG_UPD_CURRENT},
        {"listed version 0", {.listed = true, .listed_version = 0, .shipped_version = 1}, RIG_UPD_CURRENT},
        {"shipped 2, listed 3", {.listed = true, .listed_version = 3, .shipped_version = 2}, RIG_UPD_INSTALL},
        {"shipped 2, listed 3, in use",
         {.listed = true, .listed_version = 3, .shipped_version = 2, .in_use = true},
         RIG_UPD_WAITING_IN_USE},
        {"shipped unknown", {.listed = true, .listed_version = 3, .shipped_version = -1}, RIG_UPD_UNKNOWN},
        {"installed 3 intact, listed 3",
         {.listed = true, .listed_version = 3, .shipped_version = 2, .installed = &inst3, .installed_intact = true},
         RIG_UPD_CURRENT},
        {"installed 3 changed by hand, listed 4",
         {.listed = true, .listed_version = 4, .shipped_version = 2, .installed = &inst3, .installed_intact = false},
         RIG_UPD_OWN_COPY},
        {"own copy unknown version, kept 5, listed 5",
         {.listed = true, .listed_version = 5, .shipped_version = 2, .own_copy = true, .kept_version = 5},
         RIG_UPD_OWN_KEPT},
        {"own copy unknown version, kept 4, listed 5",
         {.listed = true, .listed_version = 5, .shipped_version = 2, .own_copy = true, .kept_version = 4},
         RIG_UPD_OWN_COPY},
        {"own copy of known version 2, listed 3",
         {.listed = true, .listed_version = 3, .own_copy = true, .own_version_known = true, .own_version = 2},
         RIG_UPD_INSTALL},
        {"own copy of known version 6, listed 5",
         {.listed = true, .listed_version = 5, .own_copy = true, .own_version_known = true, .own_version = 6},
         RIG_UPD_CURRENT},
    };
    // Compares the names of the actions, not their numbers, so a failure prints something
    // readable.
    for (const auto &c : cases) EXPECT_STREQ(rig_update_act_name(rig_update_decide(&c.f)), rig_update_act_name(c.action)) << c.what;

    rig_update_facts own{.own_copy = true, .own_version_known = true, .own_version = 7};
    EXPECT_EQ(rig_update_have_version(&own), 7);
    rig_update_facts inst{.shipped_version = 2, .installed = &inst3, .installed_intact = true};
    EXPECT_EQ(rig_update_have_version(&inst), 3);
    // An installed file that is no longer intact stops counting, and the answer falls back from
    // its 3 to the shipped 2.
    inst.installed_intact = false;
    EXPECT_EQ(rig_update_have_version(&inst), 2);

    const std::string b(64, 'b');
    // The last hash is looked up in the two pairs of hash and version before it, and the first
    // match wins: 3 when both match, 4 when only the second does. With the first flag false the
    // answer is 0 whatever the hashes say. The -1 below is the value the decision table treats as
    // shipped unknown.
    EXPECT_EQ(rig_update_shipped_version(false, kSha.c_str(), 3, kSha.c_str(), 4, kSha.c_str()), 0);
    EXPECT_EQ(rig_update_shipped_version(true, kSha.c_str(), 3, kSha.c_str(), 4, kSha.c_str()), 3);
    EXPECT_EQ(rig_update_shipped_version(true, kSha.c_str(), 3, b.c_str(), 4, kSha.c_str()), 4);
    EXPECT_EQ(rig_update_shipped_version(true, kSha.c_str(), 3, "", 4, ""), -1);

    // Transmitting comes before the other reasons. The third flag alone blocks nothing: it only
    // changes the wording from an exchange to the self test when the fourth is set as well.
    EXPECT_STREQ(rig_update_busy(true, false, true, false), "The radio is transmitting. Try again when it has finished.");
    EXPECT_STREQ(rig_update_busy(false, false, false, true),
                 "The station is in the middle of an exchange. Try again when the channel is quiet.");
    EXPECT_STREQ(rig_update_busy(false, false, true, true),
                 "The radio self test is running. Try again when it has finished.");
    // Null means not busy, so a caller must test for it before using the text.
    EXPECT_EQ(rig_update_busy(false, false, true, false), nullptr);
}

TEST(RigUpdates, StateFileIsWrittenAndReadBackAndBadElementsSkipped) {
    auto s = std::make_unique<rig_update_state>();
    rig_update_record r{};
    std::strcpy(r.file, "ic-7300.ini");
    r.version = 4;
    std::strcpy(r.sha256, kSha.c_str());
    r.unix = 1700000000;
    std::strcpy(r.note, "new \"split\" mode");
    ASSERT_TRUE(rig_upd_put(s->installed, &s->installed_count, &r));
    r.version = 5;
    // The same file name replaces the record already held, so the count stays 1 and version 5 is
    // what gets written.
    ASSERT_TRUE(rig_upd_put(s->installed, &s->installed_count, &r));
    EXPECT_EQ(s->installed_count, 1);
    std::strcpy(r.file, "interfaces/digirig.ini");
    // The record is reused with its version and note, but without a hash. The kept list must carry
    // such a record through the file, while the parser drops an installed one whose hash is bad.
    r.sha256[0] = '\0';
    ASSERT_TRUE(rig_upd_put(s->kept, &s->kept_count, &r));
    rig_upd_hist_add(s.get(), "ic-7300.ini", 5, 1700000001, RIG_UPD_INSTALLED, "in");
    // The text belongs to the caller and is released with std::free.
    char *text = rig_upd_state_json(s.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).rfind("{\"ru_format\":1,\"ru_installed\":[{\"ru_file\":\"ic-7300.ini\",\"ru_version\":5,"
                                      "\"ru_sha256\":\"" + kSha + "\",\"ru_unix\":1700000000,",
                                      0),
              0u)
        << text;
    auto back = std::make_unique<rig_update_state>();
    ASSERT_TRUE(rig_upd_state_parse(text, back.get()));
    std::free(text);
    ASSERT_EQ(back->installed_count, 1);
    EXPECT_EQ(back->installed[0].version, 5);
    // The note contains quotation marks, so this checks that they are escaped on writing and
    // restored on reading.
    EXPECT_STREQ(back->installed[0].note, "new \"split\" mode");
    ASSERT_EQ(back->kept_count, 1);
    EXPECT_STREQ(back->kept[0].file, "interfaces/digirig.ini");
    ASSERT_EQ(back->history_count, 1);
    EXPECT_EQ(back->history[0].what, RIG_UPD_INSTALLED);

    // The length is the right 64, so only the upper-case letter can make this hash bad.
    const std::string upper = std::string(63, 'a') + "A";
    const struct {
        const char *what;
        std::string text;
        int installed, pending, kept, history;
    } files[] = {
        {"another format", "{\"ru_format\":2,\"ru_installed\":[{\"ru_file\":\"a.ini\",\"ru_version\":1,\"ru_sha256\":\"" + kSha + "\"}]}", 0, 0, 0, 0},
        {"not JSON", "nonsense", 0, 0, 0, 0},
        {"upper-case hash dropped from installed, emptied in kept",
         "{\"ru_format\":1,\"ru_installed\":[{\"ru_file\":\"a.ini\",\"ru_version\":1,\"ru_sha256\":\"" + upper +
             "\"}],\"ru_kept\":[{\"ru_file\":\"a.ini\",\"ru_version\":1,\"ru_sha256\":\"" + upper + "\"}]}",
         0, 0, 1, 0},
        {"unsafe names, version 0 and a repeat skipped",
         "{\"ru_format\":1,\"ru_pending\":[{\"ru_file\":\"con.ini\",\"ru_version\":1,\"ru_sha256\":\"" + kSha +
             "\"},{\"ru_file\":\"../x.ini\",\"ru_version\":1,\"ru_sha256\":\"" + kSha +
             "\"},{\"ru_file\":\"b.ini\",\"ru_version\":0,\"ru_sha256\":\"" + kSha +
             "\"},{\"ru_file\":\"b.ini\",\"ru_version\":2,\"ru_sha256\":\"" + kSha +
             "\"},{\"ru_file\":\"b.ini\",\"ru_version\":3,\"ru_sha256\":\"" + kSha + "\"}]}",
         0, 1, 0, 0},
        {"history of unknown events skipped",
         "{\"ru_format\":1,\"ru_history\":[{\"ru_file\":\"a.ini\",\"ru_what\":\"exploded\"},{\"ru_file\":\"a.ini\","
         "\"ru_what\":\"stepped_aside\"},{\"ru_file\":\"\",\"ru_what\":\"installed\"}]}",
         0, 0, 0, 1},
    };
    for (const auto &c : files) {
        // The state is not cleared between rows. The first row starts with the installed, kept and
        // history entries of the round trip and expects zeros, so a refused text must empty the
        // state too. The return value is not looked at: the counts are what the rows compare.
        rig_upd_state_parse(c.text.c_str(), back.get());
        EXPECT_EQ(back->installed_count, c.installed) << c.what;
        EXPECT_EQ(back->pending_count, c.pending) << c.what;
        EXPECT_EQ(back->kept_count, c.kept) << c.what;
        EXPECT_EQ(back->history_count, c.history) << c.what;
    }
    // These checks read what the last row of the table left behind, so the history row has to stay
    // last.
    EXPECT_STREQ(back->history[0].file, "a.ini");
    EXPECT_EQ(back->history[0].what, RIG_UPD_STEPPED_ASIDE);

    // A full list refuses another file but still replaces one it holds.
    auto full = std::make_unique<rig_update_state>();
    // Fills the list to its limit under distinct names, since a repeated name would replace a
    // record and leave a place free.
    for (int i = 0; i < RIG_UPD_MAX; i++) {
        rig_update_record x{};
        std::snprintf(x.file, sizeof x.file, "r%d.ini", i);
        x.version = 1;
        ASSERT_TRUE(rig_upd_put(full->pending, &full->pending_count, &x));
    }
    rig_update_record more{};
    std::strcpy(more.file, "extra.ini");
    EXPECT_FALSE(rig_upd_put(full->pending, &full->pending_count, &more));
    std::strcpy(more.file, "r7.ini");
    // This record has version 0, which rig_upd_put takes, although the parser skips a pending
    // element with that version.
    EXPECT_TRUE(rig_upd_put(full->pending, &full->pending_count, &more));
    // Dropping closes the gap and keeps the order: r1.ini moves to the front. A second drop of the
    // same name finds nothing and returns false.
    EXPECT_TRUE(rig_upd_drop(full->pending, &full->pending_count, "r0.ini"));
    EXPECT_STREQ(full->pending[0].file, "r1.ini");
    EXPECT_FALSE(rig_upd_drop(full->pending, &full->pending_count, "r0.ini"));
}

// New events go in at the front. After 25 of them, version 25 is at index 0, version 2 at index
// 23, and version 1 has fallen off the end.
TEST(RigUpdates, HistoryKeepsTheNewest24) {
    auto s = std::make_unique<rig_update_state>();
    for (int i = 1; i <= 25; i++) rig_upd_hist_add(s.get(), "a.ini", i, i, RIG_UPD_INSTALLED, "");
    EXPECT_EQ(s->history_count, 24);
    EXPECT_EQ(s->history[0].version, 25);
    EXPECT_EQ(s->history[23].version, 2);
}

TEST(RigUpdates, OwnCopiesAreSetAsideUnderCustomNamesAndMarked) {
    std::set<std::string> taken;
    // The lambda captures nothing, so it can be passed as a plain function pointer. The set
    // reaches it through the user pointer.
    auto is_taken = [](void *user, const char *name) {
        return static_cast<std::set<std::string> *>(user)->count(name) > 0;
    };
    char out[96];
    // 85 letters, 7 for "-custom" and 4 for ".ini" make 96 characters, which with the terminator
    // is one byte more than the buffer of 96 holds.
    const std::string too_long = std::string(85, 'a') + ".ini";  // its set-aside name passes 95
    // The first name tried has no number, and counting starts at 2 when it is taken. The suffix
    // goes before the extension and the folder stays in front. A file without .ini gets no name.
    const struct {
        std::set<std::string> taken;
        const char *file;
        const char *name;  // null: none
    } cases[] = {
        {{}, "ic-7300.ini", "ic-7300-custom.ini"},
        {{"ic-7300-custom.ini"}, "ic-7300.ini", "ic-7300-custom-2.ini"},
        {{"ic-7300-custom.ini", "ic-7300-custom-2.ini"}, "ic-7300.ini", "ic-7300-custom-3.ini"},
        {{}, "interfaces/digirig.ini", "interfaces/digirig-custom.ini"},
        {{}, "x.txt", nullptr},
        {{}, too_long.c_str(), nullptr},
    };
    for (const auto &c : cases) {
        // The callback looks at this one set, so each row's names are copied into it before the
        // call.
        taken = c.taken;
        const bool ok = rig_update_custom_name(c.file, is_taken, &taken, out, sizeof out);
        EXPECT_EQ(ok, c.name != nullptr) << c.file;
        if (ok && c.name) {
            EXPECT_STREQ(out, c.name) << c.file;
        }
    }
    // Without a callback no name counts as taken, and the first one is used.
    EXPECT_TRUE(rig_update_custom_name("ic-7300.ini", nullptr, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "ic-7300-custom.ini");

    // The mark is appended to the name line and the line's own ending is kept, here \r\n. A line
    // already marked stays as it is, so marking twice is harmless. The name line counts only at
    // the start of a line; otherwise a new first line is made from the name passed in.
    const struct {
        std::string in, out;
    } marks[] = {
        {"[rig]\n;zevra: name=IC-7300\r\nx=1\n", "[rig]\n;zevra: name=IC-7300 (custom)\r\nx=1\n"},
        {";zevra: name=IC-7300 (custom)\nx=1\n", ";zevra: name=IC-7300 (custom)\nx=1\n"},
        {"[rig]\nx=1\n", ";zevra: name=Icom IC-7300 (custom)\n[rig]\nx=1\n"},
        {"a ;zevra: name=Z\n", ";zevra: name=Icom IC-7300 (custom)\na ;zevra: name=Z\n"},
    };
    for (const auto &m : marks) {
        size_t n = 0;
        // The length comes back through the last argument and the text is the caller's to free.
        char *t = rig_update_mark_custom(m.in.data(), m.in.size(), "Icom IC-7300", &n);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t, n), m.out);
        std::free(t);
    }
    // A name of 150 characters is refused with null, not shortened.
    EXPECT_EQ(rig_update_mark_custom("x", 1, std::string(150, 'n').c_str(), nullptr), nullptr);
}

}  // namespace
