// Package catalogues: the row check as a table of rows, list-level refusals, a manifest file with
// no list date, the writer read back (builtin and needs kept), the merge rules, removal in order,
// the icon pool's limit and the size texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/repository/applet_cat.h"
#include "tests/support/test_temp.h"

namespace {

// Feeds hand-written JSON lists and rows to the catalogue functions and compares the rows, refusal
// texts and written JSON that come out. The small builders below keep each case down to the field
// it is about. Catalogues are local to their test, while the icon pool is shared by the whole
// program. SHA begins with 01234567, which is therefore the hash8 expected wherever a row carries
// this full hash.
const std::string SHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each number gives a text of its own, padded to three hex digits: 0 gives "v1 #000 C0WW1" and 256
// gives "v1 #100 C0WW1".
std::string icon_text(int i) {
    char b[32];
    snprintf(b, sizeof b, "v1 #%03x C0WW1", i);
    return b;
}

// head is pasted in as it stands and so brings its own trailing comma; an empty head leaves the
// format out altogether. The list date is fixed and not 0.
std::string list_of(const std::string &array, const std::string &rows, const std::string &head = "\"format\": 1, ") {
    return "{" + head + "\"generated_unix\": 1700000000, \"" + array + "\": [" + rows + "]}";
}

// One row's JSON and whether the parser keeps it; forms picks both the array's name and the kind
// asked for, and with it the size limit.
struct row_case {
    const char *what;
    bool forms;
    std::string row;
    bool kept;
};

// Limits are tested on both sides: an applet of 49152 bytes is kept and one of 49153 is dropped,
// while a form may have 16384 but not 49152. Upper-case digits are taken in a hash8 but not in a
// sha256.
TEST(AppletCat, RowCheckTable) {
    const row_case cases[] = {
        {"plain applet", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"sha256\":\"" + SHA + "\"}", true},
        {"upper-case sha256", false,
         "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"sha256\":\"0123456789ABCDEF0123456789abcdef0123456789abcdef"
         "0123456789abcdef\"}",
         false},
        {"upper-case hash8, no sha256", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"hash8\":\"ABCDEF01\"}",
         true},
        {"short hash8", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"hash8\":\"abcdef0\"}", false},
        {"long sha256", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":100,\"sha256\":\"" + SHA + "0\"}", false},
        {"49152 bytes applet", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":49152,\"hash8\":\"abcdef01\"}", true},
        {"49153 bytes applet", false, "{\"name\":\"clock\",\"version\":2,\"bytes\":49153,\"hash8\":\"abcdef01\"}", false},
        {"49152 bytes form", true, "{\"name\":\"ics-213\",\"version\":2,\"bytes\":49152,\"hash8\":\"abcdef01\"}", false},
        {"16384 bytes form", true, "{\"name\":\"ics-213\",\"version\":2,\"bytes\":16384,\"hash8\":\"abcdef01\"}", true},
        {"no bytes", false, "{\"name\":\"clock\",\"version\":2,\"hash8\":\"abcdef01\"}", false},
        {"version 0", false, "{\"name\":\"clock\",\"version\":0,\"bytes\":1,\"hash8\":\"abcdef01\"}", false},
        {"version 1000000", false, "{\"name\":\"clock\",\"version\":1000000,\"bytes\":1,\"hash8\":\"abcdef01\"}",
         false},
        {"bad name", false, "{\"name\":\"Clock\",\"version\":1,\"bytes\":1,\"hash8\":\"abcdef01\"}", false},
        {"reserved name", false, "{\"name\":\"con\",\"version\":1,\"bytes\":1,\"hash8\":\"abcdef01\"}", false},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Not cleared here, so the kind and count checked below have to be set by the parser.
        applet_cat cat;
        char err[128];
        // A bad row is dropped without failing its list, so the parse succeeds for the dropped
        // cases as well and only the count tells them apart.
        ASSERT_TRUE(applet_cat_parse_manifest_for(list_of(c.forms ? "forms" : "applets", c.row).c_str(), c.forms,
                                                  &cat, err, sizeof err));
        EXPECT_EQ(cat.forms, c.forms);
        ASSERT_EQ(cat.count, c.kept ? 1 : 0);
        // A dropped row leaves rows[0] without a meaning, so nothing below may read it.
        if (!c.kept) continue;
        const applet_cat_row &r = cat.rows[0];
        // The "-2" is fixed because the kept cases all have version 2; a kept case with another
        // version would need its own expectation.
        EXPECT_EQ(std::string(r.file), std::string(r.name) + "-2" + (c.forms ? ".zvform" : ".zvapp"));
        EXPECT_STREQ(r.title, r.name);
        // Rows that came with only a hash8 have an empty sha256, and there is nothing to derive
        // the short hash from.
        if (r.sha256[0]) {
            EXPECT_STREQ(r.hash8, "01234567");
        }
    }
}

// The same catalogue goes through each call, so a later parse must replace what an earlier one
// left.
TEST(AppletCat, ListRefusals) {
    applet_cat cat;
    char err[128];
    EXPECT_FALSE(applet_cat_parse_manifest(list_of("applets", "", "\"format\": 2, ").c_str(), &cat, err, sizeof err));
    EXPECT_STREQ(err, "the list is in a newer format (2) than this client reads");
    // The format is left out here: a list without one is read, and only a newer number is refused.
    EXPECT_TRUE(applet_cat_parse_manifest(
        list_of("applets", "{\"name\":\"clock\",\"version\":3,\"bytes\":9,\"hash8\":\"abcdef01\"}", "").c_str(), &cat,
        err, sizeof err));
    EXPECT_EQ(cat.count, 1);
    EXPECT_EQ(cat.generated_unix, 1700000000);
    // The list holds applets but forms are asked for. The parse fails, yet the catalogue still
    // takes the kind asked for, as the check of cat.forms shows.
    EXPECT_FALSE(applet_cat_parse_manifest_for(list_of("applets", "").c_str(), true, &cat, err, sizeof err));
    EXPECT_STREQ(err, "the list from the server has no forms");
    EXPECT_TRUE(cat.forms);
    EXPECT_FALSE(applet_cat_parse_manifest("{\"format\": 1}", &cat, err, sizeof err));
    EXPECT_STREQ(err, "the list from the server has no applets");
}

// A date of 0 counts as no date, and a file without one is refused even though its row is good.
TEST(AppletCat, FileWithoutListDateLoadsEmpty) {
    std::string dir = test_temp_dir_until_exit("applet-cat");
    std::string path = dir + "/applets_catalog.json";
    const char *rows = "{\"name\":\"clock\",\"version\":3,\"bytes\":9,\"hash8\":\"abcdef01\"}";
    // The value serves twice: as the list date and as the number of rows expected, since date 0
    // loads none and date 1 loads the one row.
    for (int date : {0, 1}) {
        std::string text = "{\"format\": 1, \"generated_unix\": " + std::to_string(date) + ", \"applets\": [" + rows + "]}";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        // Closed before the load, since buffered bytes might not be in the file yet.
        fclose(f);
        applet_cat cat;
        EXPECT_EQ(applet_cat_load_file(path.c_str(), false, &cat), date == 1);
        EXPECT_EQ(cat.count, date);
    }
    applet_cat cat;
    // A missing file also gives an empty catalogue of the kind asked for, so a caller can use it
    // after a false return.
    EXPECT_FALSE(applet_cat_load_file((dir + "/none.json").c_str(), true, &cat));
    EXPECT_EQ(cat.count, 0);
    EXPECT_TRUE(cat.forms);
}

TEST(AppletCat, WrittenManifestReadsBack) {
    std::string icon = icon_text(0);
    // Two fields are wrong on purpose: the file name and the hash8 "ffffffff". The parser must
    // replace them with clock-3.zvapp and the first eight digits of the sha256.
    std::string rows = "{\"name\":\"clock\",\"version\":3,\"title\":\"A \\\"quoted\\\" clock\",\"author\":\"Zevra\","
                       "\"summary\":\"tick\\ntock\",\"file\":\"ignored.zvapp\",\"bytes\":4000,\"sha256\":\"" +
                       SHA + "\",\"hash8\":\"ffffffff\",\"listed_unix\":1690000000,\"builtin\":true,\"needs\":4,"
                             "\"install_as\":\"x\",\"icon\":\"" +
                       icon + "\"}, {\"name\":\"logbook\",\"version\":1,\"bytes\":10,\"hash8\":\"ABCDEF01\"}";
    applet_cat a;
    char err[128];
    ASSERT_TRUE(applet_cat_parse_manifest(list_of("applets", rows).c_str(), &a, err, sizeof err));
    ASSERT_EQ(a.count, 2);
    EXPECT_STREQ(a.rows[0].file, "clock-3.zvapp");
    EXPECT_STREQ(a.rows[0].hash8, "01234567");
    ASSERT_TRUE(applet_cat_icon(&a.rows[0]));
    EXPECT_EQ(std::string(applet_cat_icon(&a.rows[0])), icon);
    // The text is allocated for the caller, who frees it; the test copies it first.
    char *text = applet_cat_to_json(&a);
    ASSERT_TRUE(text);
    std::string t = text;
    free(text);
    // rfind with position 0 gives 0 only when the text starts with the expected part. This pins
    // the order and spacing of the fields up to listed_unix; the later ones are checked by reading
    // the text back.
    EXPECT_EQ(t.rfind("{\"format\": 1, \"generated_unix\": 1700000000, \"applets\": [{\"name\": \"clock\", \"version\": 3, "
                      "\"title\": \"A \\\"quoted\\\" clock\", \"author\": \"Zevra\", \"summary\": \"tick\\ntock\", "
                      "\"file\": \"clock-3.zvapp\", \"bytes\": 4000, \"sha256\": \"" +
                          SHA + "\", \"hash8\": \"01234567\", \"listed_unix\": 1690000000",
                      0),
              0u)
        << t;
    // The first line break is also the last character, so the manifest is one line and the break
    // inside the summary was written escaped.
    EXPECT_EQ(t.find('\n'), t.size() - 1);
    applet_cat b;
    ASSERT_TRUE(applet_cat_parse_manifest(t.c_str(), &b, err, sizeof err));
    ASSERT_EQ(b.count, 2);
    // Compares the bytes of the entire array, rows past the count included, so the parser must
    // clear what it does not fill. It also needs equal icon texts to give equal icon values, which
    // the pool provides by keeping each text once.
    EXPECT_EQ(memcmp(&a.rows, &b.rows, sizeof a.rows), 0);
    EXPECT_TRUE(b.rows[0].builtin);
    EXPECT_EQ(b.rows[0].needs, 4);
    EXPECT_STREQ(b.rows[0].title, "A \"quoted\" clock");
    EXPECT_EQ(b.rows[0].icon, a.rows[0].icon);
}

// Cleared first, so fields not named here, such as summary and seen_as_of, count as not given in a
// merge. Without a title the name is used, as the parser does.
applet_cat_row row(const char *name, int version, const char *sha, const char *hash8, const char *title = "") {
    applet_cat_row r;
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name);
    r.version = version;
    snprintf(r.sha256, sizeof r.sha256, "%s", sha);
    snprintf(r.hash8, sizeof r.hash8, "%s", hash8);
    snprintf(r.title, sizeof r.title, "%s", title[0] ? title : name);
    r.bytes = 100;
    return r;
}

TEST(AppletCat, MergeRules) {
    applet_cat cat;
    memset(&cat, 0, sizeof cat);
    applet_cat_row v2 = row("clock", 2, "", "deadbeef");
    v2.seen_as_of = 50;
    ASSERT_TRUE(applet_cat_merge(&cat, &v2));
    applet_cat_row v3 = row("clock", 3, "", "01234567", "Clock");
    v3.seen_as_of = 10;
    // The newer version takes over the row, but seen_as_of keeps the larger of the two values: 50
    // stays although v3 brings 10.
    ASSERT_TRUE(applet_cat_merge(&cat, &v3));
    ASSERT_EQ(cat.count, 1);
    EXPECT_EQ(cat.rows[0].version, 3);
    EXPECT_STREQ(cat.rows[0].title, "Clock");
    EXPECT_EQ(cat.rows[0].seen_as_of, 50);
    // Merging an older version returns true and changes neither version nor hash, so true does not
    // mean that the row was taken.
    ASSERT_TRUE(applet_cat_merge(&cat, &v2));
    EXPECT_EQ(cat.rows[0].version, 3);
    EXPECT_STREQ(cat.rows[0].hash8, "01234567");

    // The same version: a sha256 that disagrees with the held hash8 is not taken.
    applet_cat_row other = row("clock", 3, "ffffffff89abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "ffffffff");
    snprintf(other.summary, sizeof other.summary, "a summary");
    // The hashes are left out, but the rest of the row still counts: the empty summary is filled
    // in.
    ASSERT_TRUE(applet_cat_merge(&cat, &other));
    EXPECT_STREQ(cat.rows[0].sha256, "");
    EXPECT_STREQ(cat.rows[0].hash8, "01234567");
    EXPECT_STREQ(cat.rows[0].summary, "a summary");
    applet_cat_row agree = row("clock", 3, SHA.c_str(), "01234567", "Other");
    // This sha256 starts with the held hash8 and fills the empty field. At the same version a
    // title already held stays, so "Other" does not replace "Clock".
    ASSERT_TRUE(applet_cat_merge(&cat, &agree));
    EXPECT_EQ(std::string(cat.rows[0].sha256), SHA);
    EXPECT_STREQ(cat.rows[0].title, "Clock");

    // A full catalogue refuses new rows and still updates held ones.
    for (int i = 1; i < APPLET_CAT_MAX_ROWS; i++) {
        // The clock row already takes one place, so the loop starts at 1 and ends with the
        // catalogue exactly full.
        char name[16];
        snprintf(name, sizeof name, "app-%d", i);
        applet_cat_row r = row(name, 1, "", "abcdef01");
        ASSERT_TRUE(applet_cat_merge(&cat, &r));
    }
    applet_cat_row extra = row("extra", 1, "", "abcdef01");
    EXPECT_FALSE(applet_cat_merge(&cat, &extra));
    applet_cat_row v4 = row("clock", 4, "", "abcdef01");
    // A newer version of a held row needs no free place and is written where the row stands, at
    // index 0.
    EXPECT_TRUE(applet_cat_merge(&cat, &v4));
    EXPECT_EQ(cat.rows[0].version, 4);

    EXPECT_TRUE(applet_cat_remove(&cat, "app-1"));
    EXPECT_FALSE(applet_cat_remove(&cat, "app-1"));
    EXPECT_EQ(cat.count, APPLET_CAT_MAX_ROWS - 1);
    // Removal closes the gap and keeps the order: app-2 moves from index 2 to 1, and app-255 from
    // 255 to 254, the new last row.
    EXPECT_STREQ(cat.rows[1].name, "app-2");
    EXPECT_STREQ(cat.rows[APPLET_CAT_MAX_ROWS - 2].name, "app-255");
    EXPECT_EQ(applet_cat_find(&cat, "app-1"), nullptr);
    // The pointer is to the row in place, so a removal can put another row behind a pointer found
    // earlier.
    EXPECT_EQ(applet_cat_find(&cat, "app-2"), &cat.rows[1]);
}

// Every icon text of this program comes from icon_text(), so the pool's fill is known here
// whatever order the cases run in.
TEST(AppletCat, IconPoolHolds256Texts) {
    // If an earlier case already kept this text, the pool returns that entry and uses no new
    // place, so the count below holds either way.
    const char *first = applet_cat_icon_keep(icon_text(0).c_str());
    ASSERT_TRUE(first);
    for (int i = 1; i < APPLET_CAT_ICON_POOL; i++) ASSERT_TRUE(applet_cat_icon_keep(icon_text(i).c_str())) << i;
    // Texts 0 to 255 fill the pool, so number 256 is the first without a place.
    EXPECT_EQ(applet_cat_icon_keep(icon_text(256).c_str()), nullptr);
    // A text already held is still found when the pool is full, at the same address as before.
    EXPECT_EQ(applet_cat_icon_keep(icon_text(0).c_str()), first);
    EXPECT_EQ(applet_cat_icon_keep(""), nullptr);
    EXPECT_EQ(applet_cat_icon_keep("v2 Bt"), nullptr);
    EXPECT_EQ(applet_cat_icon(nullptr), nullptr);
}

// The unit changes at 1024, not 1000, and KB has one decimal: 49152 / 1024 gives 48.0.
TEST(AppletCat, SizeTexts) {
    const struct {
        int64_t size;
        const char *text;
    } cases[] = {{0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {49152, "48.0 KB"}};
    for (const auto &c : cases) {
        char b[32];
        applet_repo_format_bytes(c.size, b, sizeof b);
        EXPECT_STREQ(b, c.text);
    }
}

}  // namespace
