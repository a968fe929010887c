/*
 * Runs the telemetry export against small SQLite data and compares the JSON text it writes. The
 * row tests build tables in an in-memory database, and each call appends one named array to a
 * builder, from which the text is copied before the builder is freed. The settings test asks the
 * key filter directly, and the last test sends a real station store through the whole export to
 * see that filter applied. Expected strings are exact, so member order, number format and trailing
 * commas all count.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <string>

#include "common/json.h"
#include "daemon/release/tel_export.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"

namespace {

// A private in-memory database for each test, gone when the handle closes. The two tables carry
// just the columns that the cases below need, and their stamp columns have different names, which
// is why the export is told which column to compare.
struct Db {
    sqlite3 *db = nullptr;
    Db() {
        sqlite3_open(":memory:", &db);
        exec("CREATE TABLE mail (id INTEGER PRIMARY KEY, received_ms INTEGER, subject TEXT, body BLOB, "
             "payload BLOB, rx_via_inet INTEGER, score REAL, note TEXT);"
             "CREATE TABLE messages (id INTEGER PRIMARY KEY, last_heard_ms INTEGER, mine INTEGER, text TEXT);");
    }
    ~Db() { sqlite3_close(db); }
    void exec(const std::string &sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
};

// Gives back a fragment and not a whole document: the table's member with its trailing comma and
// no outer braces. The text is copied into the string before the builder that owns it is freed.
std::string rows(sqlite3 *db, const char *table, const char *column, int64_t cursor, int limit = 2000,
                 int *count = nullptr, int64_t *last = nullptr) {
    json_builder b;
    json_builder_create(&b, 256);
    int n = telemetry_export_rows(&b, db, table, column, cursor, limit, last);
    if (count) *count = n;
    std::string out = json_builder_finish(&b);
    json_builder_free(&b);
    return out;
}

TEST(TelExportRows, ValuesByStorageType) {
    Db d;
    // Blobs are written by content. The bytes of "hello" are valid UTF-8 and go out as text, 00 FF
    // becomes "AP8=" under a name ending in _b64, the lone C3 is cut-off UTF-8 and becomes "ww==",
    // and an empty blob stays an empty string. NULL columns are left out, while 1e999 overflows to
    // infinity, which JSON cannot hold, and so is written as null.
    d.exec("INSERT INTO mail VALUES (1, 100, 's', X'68656C6C6F', X'00FF', 0, 2.5, NULL);"
           "INSERT INTO mail VALUES (2, 101, 'a\"b', X'C3', X'', NULL, 1e999, 'x');");
    EXPECT_EQ(rows(d.db, "mail", "received_ms", 99),
              "\"mail\":[{\"id\":1,\"received_ms\":100,\"subject\":\"s\",\"body\":\"hello\",\"payload_b64\":\"AP8=\","
              "\"rx_via_inet\":0,\"score\":2.500},{\"id\":2,\"received_ms\":101,\"subject\":\"a\\\"b\","
              "\"body_b64\":\"ww==\",\"payload\":\"\",\"score\":null,\"note\":\"x\"}],");
}

TEST(TelExportRows, InternetMailWithheldAndOwnMessagesLeftOut) {
    Db d;
    // The mail row came over the internet (rx_via_inet is 1), so subject, body and payload must be
    // missing and a marker stands in their place. Of the messages, id 1 is the station's own and
    // id 3 sits exactly at the cursor used below.
    d.exec("INSERT INTO mail VALUES (7, 123, 'secret subject', X'41', X'42', 1, NULL, 'inbox');"
           "INSERT INTO messages VALUES (1, 50, 1, 'mine'), (2, 51, 0, 'heard'), (3, 10, 0, 'old');");
    EXPECT_EQ(rows(d.db, "mail", "received_ms", 0),
              "\"mail\":[{\"id\":7,\"received_ms\":123,\"rx_via_inet\":1,\"note\":\"inbox\","
              "\"body_withheld\":\"internet\"}],");
    // Starts at -1 so that the later checks for 0 prove the count was written.
    int n = -1;
    // Strictly newer than the cursor: the row at 10 is not exported with cursor 10.
    EXPECT_EQ(rows(d.db, "messages", "last_heard_ms", 10, 2000, &n),
              "\"messages\":[{\"id\":2,\"last_heard_ms\":51,\"mine\":0,\"text\":\"heard\"}],");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(rows(d.db, "messages", "last_heard_ms", 60, 2000, &n), "\"messages\":[],");
    EXPECT_EQ(n, 0);
    // A table that does not exist gives the same empty array as one without new rows, so the
    // document stays well formed.
    EXPECT_EQ(rows(d.db, "nosuch", "t", 0, 2000, &n), "\"nosuch\":[],");
    EXPECT_EQ(n, 0);
}

TEST(TelExportRows, LimitReportsTheLastRowWritten) {
    Db d;
    // Stamps run 10, 20, 30, 40, 50. With a limit of 3 the last stamp written is 30, and since the
    // cursor comparison is strict, passing 30 back as cursor would go on at 40.
    for (int i = 1; i <= 5; ++i) d.exec("INSERT INTO messages VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ", 0, 't');");
    int n = 0;
    int64_t last = 0;
    rows(d.db, "messages", "last_heard_ms", 0, 3, &n, &last);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(last, 30);
}

TEST(TelExportSettings, SecretLikeKeysWithheld) {
    struct Case {
        const char *key;
        bool self_test, exported;
    } cases[] = {
        {"telemetry.upload_secret", false, false}, {"mailserver.mailkey", false, false},
        {"mailserver.key_id", false, false},       {"mailserver.signin_codes", false, false},
        {"cluster.label", false, false},           {"account.bob", false, false},
        {"op_password", false, false},             {"key", false, false},
        {"radio_self_test", false, false},         {"radio_self_test", true, true},
        {"telemetry.install_id", false, true},     {"mailserver.mailbox", false, true},
        {"rig_device", false, true},               {"keying_interface", false, true},
        {"accounts.guest_lane", false, true},      {"ke", false, true},
    };
    // The withheld keys sit beside near misses that must pass: "key" against "ke" and
    // "keying_interface", "account.bob" against "accounts.guest_lane", "mailserver.mailkey"
    // against "mailserver.mailbox". The self-test result depends on the flag alone.
    for (const Case &c : cases) EXPECT_EQ(tel_setting_exported(c.key, c.self_test), c.exported) << c.key;
}

TEST(TelExportDb, ConfigCountersAndTables) {
    TestTempDir dir;
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 86400);
    ASSERT_NE(sm, nullptr);
    station_manager_setting_set(sm, "telemetry.upload_secret", "zevra-secret-value");
    station_manager_setting_set(sm, "rig_device", "/dev/ttyUSB0");
    station_manager_setting_set(sm, "radio_self_test", "{\"ok\":true}");
    json_builder b;
    json_builder_create(&b, 1024);
    json_builder_append(&b, "{");
    // The export writes members only, so the caller supplies both braces. With these flags the
    // tables object stays empty, and INT64_MAX comes back, as no table was cut at a row to
    // continue from.
    int64_t keep = export_db(sm, &b, 5999, false, true);
    json_builder_object_end(&b);
    std::string doc = json_builder_finish(&b);
    json_builder_free(&b);
    EXPECT_EQ(keep, INT64_MAX);
    EXPECT_EQ(doc.find("zevra-secret-value"), std::string::npos);
    EXPECT_NE(doc.find("\"rig_device\":\"/dev/ttyUSB0\""), std::string::npos);
    // The setting holds JSON text, but it is exported as an escaped string and not as a nested
    // object.
    EXPECT_NE(doc.find("\"radio_self_test\":\"{\\\"ok\\\":true}\""), std::string::npos);
    EXPECT_NE(doc.find("\"tables\":{}"), std::string::npos);
    EXPECT_NE(doc.find("\"counters\":{"), std::string::npos);
    station_manager_destroy(sm);
}

}  // namespace
