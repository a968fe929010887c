/*
 * Exercises the small key and value stores of the station manager: settings, per-account markers,
 * counters, decode events and the scrub of old values. Each test gets a manager on a new file and
 * calls the public functions on it. Where the interface cannot show or set up something, a RawDb
 * opens the same file beside the manager to change rows or read them. The expected results also
 * fix how callers tell a refusal from an empty answer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// Owns the folder and the manager. TearDown runs before the members are destroyed, so the manager
// is gone before its files are removed.
class SettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
    void SetUp() override {
        sm = station_manager_create(dir.file("s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override { station_manager_destroy(sm); }
    TempDir dir;
    station_manager *sm = nullptr;

    // Returns the keys in the order the listing gave them, 32 at most. An error result below zero
    // yields an empty list, the same as no match.
    std::vector<std::string> keys(const char *prefix) {
        setting_row rows[32];
        int n = station_manager_setting_list_prefix(sm, prefix, rows, 32);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(rows[i].key);
        return out;
    }
};

}  // namespace

TEST_F(SettingsTest, SetGetAndDeleteByEmptyValue) {
    char buf[64];
    // False means the key is not there. Further down, a key holding NULL gives true with an empty
    // text, so the two cases stay distinct.
    EXPECT_FALSE(station_manager_setting_get(sm, "grid", buf, sizeof buf));
    ASSERT_TRUE(station_manager_setting_set(sm, "grid", "FN31pr"));
    ASSERT_TRUE(station_manager_setting_get(sm, "grid", buf, sizeof buf));
    EXPECT_STREQ(buf, "FN31pr");
    ASSERT_TRUE(station_manager_setting_set(sm, "grid", "JO62"));
    ASSERT_TRUE(station_manager_setting_get(sm, "grid", buf, sizeof buf));
    EXPECT_STREQ(buf, "JO62");
    char tiny[3];
    // Three bytes hold two characters and the terminator, so JO62 comes back as JO. The call still
    // returns true, so a caller gets no sign of the cut.
    ASSERT_TRUE(station_manager_setting_get(sm, "grid", tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "JO");
    // With size 0 there is no room even for the terminator, so the call is refused.
    EXPECT_FALSE(station_manager_setting_get(sm, "grid", buf, 0));
    EXPECT_FALSE(station_manager_setting_get(sm, "grid", nullptr, 8));
    // A null value stores NULL, read back as the empty text; the key exists.
    ASSERT_TRUE(station_manager_setting_set(sm, "grid", nullptr));
    ASSERT_TRUE(station_manager_setting_get(sm, "grid", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(station_manager_setting_set(sm, nullptr, "x"));
}

TEST_F(SettingsTest, ValuesAreDataNotSql) {
    // The quote would end a string literal if the text were pasted into a statement. It serves as
    // key and as value, and then its start is used as a prefix, so set, get and listing are all
    // covered.
    const char *evil = "x'); DROP TABLE settings; --";
    ASSERT_TRUE(station_manager_setting_set(sm, evil, evil));
    char buf[64];
    ASSERT_TRUE(station_manager_setting_get(sm, evil, buf, sizeof buf));
    EXPECT_STREQ(buf, evil);
    EXPECT_EQ(keys("x'").size(), 1u);
}

// Each pair of similar keys has one that a LIKE pattern would match by accident if the prefix were
// not escaped.
TEST_F(SettingsTest, PrefixListingIsLiteral) {
    station_manager_setting_set(sm, "account.alice", "v1");
    station_manager_setting_set(sm, "account.bob", "v2");
    // Stored with an empty value, so listings leave it out: nine keys are set here, but eight are
    // counted below.
    station_manager_setting_set(sm, "account.old", "");
    station_manager_setting_set(sm, "accountXfoo", "v3");
    station_manager_setting_set(sm, "a_b", "1");
    station_manager_setting_set(sm, "aXb", "1");
    station_manager_setting_set(sm, "p%q", "1");
    station_manager_setting_set(sm, "pzq", "1");
    station_manager_setting_set(sm, "back\\slash", "1");
    EXPECT_EQ(keys("account."), (std::vector<std::string>{"account.alice", "account.bob"}));
    // As a wildcard, the underscore would also match aXb and the account keys.
    EXPECT_EQ(keys("a_"), (std::vector<std::string>{"a_b"}));
    EXPECT_EQ(keys("p%"), (std::vector<std::string>{"p%q"}));
    // One backslash in the actual text. It has to be matched as itself and not act on the
    // character after it.
    EXPECT_EQ(keys("back\\"), (std::vector<std::string>{"back\\slash"}));
    EXPECT_EQ(keys("").size(), 8u);  // every non-empty setting
    EXPECT_EQ(keys(nullptr).size(), 8u);
    setting_row rows[2];
    // The row limit caps the result, and the return value is the number of rows given, not the
    // number that match.
    EXPECT_EQ(station_manager_setting_list_prefix(sm, "", rows, 2), 2);
    EXPECT_EQ(station_manager_setting_list_prefix(sm, "", rows, 0), 0);
    std::string v(300, 'v');
    station_manager_setting_set(sm, "long", v.c_str());
    ASSERT_EQ(station_manager_setting_list_prefix(sm, "long", rows, 2), 1);
    // A listed value is cut to 255 characters without an error, so a longer one cannot be read
    // whole from a listing.
    EXPECT_EQ(std::string(rows[0].value), std::string(255, 'v'));
}

TEST_F(SettingsTest, LongPrefixesAreCutNotSplit) {
    std::string base(189, 'k');
    station_manager_setting_set(sm, (base + "tail").c_str(), "1");
    // 189 plain characters fit whole; one more is cut away and still matches.
    EXPECT_EQ(keys(base.c_str()).size(), 1u);
    // The prefix is 192 characters long and its zzz does not occur in the stored key. It matches
    // because only the first 189 characters are used.
    EXPECT_EQ(keys((base + "zzz").c_str()).size(), 1u);
    // An escape that would be split by the cut gives no rows at all.
    std::string split(188, 'k');
    // Escaping turns the underscore into two characters, so 188 + 2 = 190 is one more than fits.
    // The stored key has a k in this place, so an underscore taken as a wildcard would wrongly
    // give a row.
    split += "_";
    EXPECT_EQ(keys(split.c_str()).size(), 0u);
}

TEST_F(SettingsTest, MarkerRules) {
    // Keys and scopes follow the same rules except for the empty text, which is no key but is a
    // valid scope meaning all markers.
    struct Case {
        const char *key;
        bool key_ok;
        bool scope_ok;
    };
    // Named variables, because the table keeps pointers into these strings. The lengths sit on
    // both sides of the limit of 96.
    const std::string k96(96, 'm'), k97(97, 'm');
    // Quotes, backslashes, control characters and bytes above ASCII are refused. The last entry
    // holds the space and the tilde, the two ends of the printable ASCII range.
    const Case cases[] = {
        {"seen.msg", true, true},    {"", false, true},
        {k96.c_str(), true, true},   {k97.c_str(), false, false},
        {"a\"b", false, false},      {"a\\b", false, false},
        {"tab\there", false, false}, {"caf\xc3\xa9", false, false},
        {" ~", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(marker_key_valid(c.key), c.key_ok) << c.key;
        EXPECT_EQ(marker_scope_valid(c.key), c.scope_ok) << c.key;
    }
    EXPECT_FALSE(marker_key_valid(nullptr));
}

TEST_F(SettingsTest, MarkerSetStatuses) {
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "seen.msg", 5), MARKER_STORED);
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "seen.msg", 5), MARKER_UNCHANGED);
    RawDb db(dir.file("s.db"));
    // Sets the time back to 1 so that the next store visibly renews it; two real times could fall
    // in the same millisecond.
    ASSERT_TRUE(db.exec("UPDATE markers SET updated_ms=1 WHERE key='seen.msg';"));
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "seen.msg", 6), MARKER_STORED);
    EXPECT_GT(db.scalar("SELECT updated_ms FROM markers WHERE key='seen.msg';"), 1);
    EXPECT_EQ(station_manager_marker_set(sm, "ops", std::string(97, 'k').c_str(), 1), MARKER_INVALID_KEY);
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "a\"b", 1), MARKER_INVALID_KEY);
    EXPECT_EQ(station_manager_marker_set(nullptr, "ops", "k", 1), MARKER_FAILED);
    // A null account is the empty account.
    EXPECT_EQ(station_manager_marker_set(sm, nullptr, "g", 1), MARKER_STORED);
    EXPECT_EQ(station_manager_marker_set(sm, "", "g", 1), MARKER_UNCHANGED);
}

TEST_F(SettingsTest, MarkerLimitPerAccount) {
    RawDb db(dir.file("s.db"));
    // Fills the account to its limit of 1024 in one statement, with keys k1 to k1024 and value 0.
    ASSERT_TRUE(
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1024) "
                "INSERT INTO markers(account,key,value,updated_ms) SELECT 'ops','k'||i,0,0 FROM n;"));
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "new", 1), MARKER_FULL);
    // A full account refuses new keys only. k7 changes from 0 to 1 and is stored, while k8 is
    // given the 0 it already has.
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "k7", 1), MARKER_STORED);
    EXPECT_EQ(station_manager_marker_set(sm, "ops", "k8", 0), MARKER_UNCHANGED);
    EXPECT_EQ(station_manager_marker_set(sm, "other", "new", 1), MARKER_STORED);
}

TEST_F(SettingsTest, MarkerListAndClear) {
    // mail.2 is written before mail.1 to show that the listing sorts by key. mailbox shares the
    // letters but not the dot, so the scope mail. must pass it by.
    for (const char *k : {"mail.2", "mail.1", "mailbox", "chat.1"})
        station_manager_marker_set(sm, "ops", k, 3);
    station_manager_marker_set(sm, "guest", "mail.9", 1);
    marker_row rows[8];
    ASSERT_EQ(station_manager_marker_list(sm, "ops", "mail.", rows, 8), 2);
    EXPECT_STREQ(rows[0].key, "mail.1");
    EXPECT_STREQ(rows[1].key, "mail.2");
    EXPECT_EQ(rows[1].value, 3);
    EXPECT_EQ(station_manager_marker_list(sm, "ops", nullptr, rows, 8), 4);
    EXPECT_EQ(station_manager_marker_list(sm, "ops", "MAIL.", rows, 8), 0);  // case matters
    EXPECT_EQ(station_manager_marker_list(sm, "ops", "%", rows, 8), 0);      // no patterns
    EXPECT_EQ(station_manager_marker_list(sm, "ops", "", rows, 2), 2);
    // An invalid scope or a missing array gives -1, whereas a valid scope without matches gives 0.
    EXPECT_EQ(station_manager_marker_list(sm, "ops", "a\"", rows, 8), -1);
    EXPECT_EQ(station_manager_marker_list(sm, "ops", "", nullptr, 8), -1);

    // Clearing refuses the empty scope that listing accepts, so a forgotten scope cannot wipe a
    // whole account.
    EXPECT_EQ(station_manager_marker_clear(sm, "ops", ""), -1);
    EXPECT_EQ(station_manager_marker_clear(sm, "ops", nullptr), -1);
    EXPECT_EQ(station_manager_marker_clear(sm, "ops", "mail."), 2);
    EXPECT_EQ(station_manager_marker_list(sm, "ops", nullptr, rows, 8), 2);  // mailbox, chat.1
    // The guest's mail.9 fits the cleared scope but belongs to another account, so it stays.
    EXPECT_EQ(station_manager_marker_list(sm, "guest", nullptr, rows, 8), 1);
}

TEST_F(SettingsTest, Counters) {
    // A counter that was never written reads as 0. So does a null manager, so the value alone does
    // not tell them apart.
    EXPECT_EQ(station_manager_counter_get(sm, "frames"), 0);
    EXPECT_TRUE(station_manager_counter_add(sm, "frames", 3));
    EXPECT_TRUE(station_manager_counter_add(sm, "frames", 4));
    EXPECT_EQ(station_manager_counter_get(sm, "frames"), 7);
    EXPECT_FALSE(station_manager_counter_add(nullptr, "frames", 1));
    EXPECT_EQ(station_manager_counter_get(nullptr, "frames"), 0);
}

TEST_F(SettingsTest, DecodeEventsFollowTheSwitch) {
    // The result has three meanings: 0 when recording is off, as it is in a new file, a positive
    // id when a row was stored, and -1 on failure.
    EXPECT_EQ(station_manager_decode_event(sm, 1, 2, 3, 4, -5.5, 12.5, 7, 1, "W1AW"), 0);
    RawDb db(dir.file("s.db"));
    // The switch is changed in the file behind the running manager, which must follow it without
    // being reopened.
    ASSERT_TRUE(db.exec("UPDATE local SET rec_decode_events=1;"));
    int64_t id = station_manager_decode_event(sm, 1, 2, 3, 4, -5.5, 12.5, 7, 1, "W1AW");
    EXPECT_GT(id, 0);
    // Ties each argument to its column by giving the neighbours different values. The fractions .5
    // are exact in binary, so they print unchanged.
    EXPECT_EQ(db.text("SELECT ts||','||channel||','||modem||','||result||','||snr||','||freq_offset_hz||','||"
                      "ldpc_iters||','||frame_index||','||sender FROM decode_events;"),
              "1,2,3,4,-5.5,12.5,7,1,W1AW");
    EXPECT_EQ(station_manager_decode_event(nullptr, 1, 2, 3, 4, 0, 0, 0, 0, nullptr), -1);
}

TEST_F(SettingsTest, ScrubLeavesNoOldValueInTheFile) {
    // Long and distinctive, 77 characters, so that finding it in the raw bytes cannot be chance.
    std::string secret = "plain-secret-" + std::string(64, 'Q');
    ASSERT_TRUE(station_manager_setting_set(sm, "password", secret.c_str()));
    // Replacing a value does not by itself erase the old bytes, which can remain in free space or
    // in the write-ahead log until the scrub.
    ASSERT_TRUE(station_manager_setting_set(sm, "password", "verifier"));
    ASSERT_TRUE(station_manager_scrub(sm));
    std::string bytes;
    // Both files are read while the manager is still open, because closing the last connection
    // normally makes SQLite remove the log. A missing file adds no bytes.
    for (const char *name : {"s.db", "s.db-wal"}) {
        std::ifstream f(dir.file(name), std::ios::binary);
        bytes.append((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    char buf[32];
    // The scrub must remove only the old bytes; the current value has to survive it.
    ASSERT_TRUE(station_manager_setting_get(sm, "password", buf, sizeof buf));
    EXPECT_STREQ(buf, "verifier");
    EXPECT_FALSE(station_manager_scrub(nullptr));
}
