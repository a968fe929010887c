#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "daemon/stationdb/station_schema.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// Applies every script in the opening order on a raw connection; returns how many of the
// additions failed.
int apply_all(RawDb &db) {
    // Reused by the four script calls, so a message printed on failure belongs to the call just
    // made. The checks are EXPECT, so the later scripts still run after a failed one.
    std::string err;
    EXPECT_TRUE(station_schema_exec(db.db, STATION_SCHEMA_DDL, 0, &err)) << err;
    int failed = 0;
    // SQLite refuses to add a column that a table already has. Such failures are normal here, so
    // they are counted for the caller and do not fail the test. Each addition runs on its own, so
    // one refusal does not stop the next.
    for (size_t i = 0; i < station_schema_alter_count; ++i)
        if (!db.exec(station_schema_alters[i])) ++failed;
    EXPECT_TRUE(station_schema_exec(db.db, MESHCORE_CHAT_DDL, 0, &err)) << err;
    EXPECT_TRUE(station_schema_exec(db.db, INET_SOURCES_DDL, 0, &err)) << err;
    // The seed writes into the source tables, so their DDL has to come first. The number is the
    // time handed to the seed, and SeedRows expects it back as updated_ms.
    EXPECT_TRUE(station_schema_exec(db.db, INET_SOURCES_SEED, 1700000000000LL, &err)) << err;
    return failed;
}

// Compared as a whole set, so a table missing from the file and a table missing from this list
// both fail. A new table needs its name here and a higher literal count in the test below.
const char *const kTables[] = {"local",
                               "settings",
                               "markers",
                               "counters",
                               "stations",
                               "messages",
                               "relay_routes",
                               "relay_pending",
                               "aprs",
                               "links",
                               "uplink_outbox",
                               "outbox",
                               "decode_events",
                               "snr_history",
                               "notes",
                               "friends",
                               "beacons",
                               "qso_log",
                               "map_objects",
                               "overlay_objects",
                               "mail",
                               "mail_attachment",
                               "mail_held",
                               "mail_avail_heard",
                               "crypto_psk",
                               "peer_certs",
                               "cluster_members",
                               "cluster_journal",
                               "cluster_stations",
                               "cluster_links",
                               "cluster_shadow",
                               "meshcore_chat",
                               "meshcore_chat_acks",
                               "meshcore_chat_meta",
                               "source_def",
                               "source_data",
                               "inet_query"};

// Looked up one by one by name. Unlike the table list, this does not notice an index that exists
// in the file but is not named here.
const char *const kIndexes[] = {
    "idx_messages_content",  "idx_messages_emerg",    "idx_messages_crc16",      "idx_messages_outbox",
    "idx_relay_routes_dest", "idx_relay_pending_crc", "idx_relay_pending_peer",  "idx_links_subject",
    "idx_outbox_state",      "idx_snr_history_cs",    "idx_notes_target",        "idx_friends_owner",
    "idx_beacons_owner",     "idx_qso_owner_page",    "idx_mapobj_owner",        "idx_overlay_origin",
    "idx_mail_crc16",        "idx_mail_received",     "idx_mail_att_lookup",     "meshcore_chat_seq",
    "meshcore_chat_open",    "meshcore_chat_board",   "meshcore_chat_acks_code", "inet_query_kind",
    "inet_query_cell"};

}  // namespace

TEST(StationSchema, NewFileHasEveryTableIndexAndView) {
    // Declared before the connection on purpose: locals are destroyed in reverse order, so the
    // database is closed before its folder is removed.
    TempDir dir;
    RawDb db(dir.file("s.db"));
    EXPECT_EQ(apply_all(db), 45);  // 53 column additions less the 8 outbox columns

    // The name filter leaves out SQLite's own tables, such as sqlite_sequence, which appears once
    // a table uses AUTOINCREMENT.
    std::vector<std::string> tables = db.column_texts(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;");
    std::set<std::string> want(std::begin(kTables), std::end(kTables));
    EXPECT_EQ(tables.size(), 37u);
    EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), want);
    for (const char *ix : kIndexes) {
        std::string q =
            std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") + ix + "';";
        // scalar gives -999 when a query fails, so a broken query cannot be mistaken for a count.
        EXPECT_EQ(db.scalar(q.c_str()), 1) << ix;
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name='contacts';"), 1);
    EXPECT_EQ(db.text("PRAGMA journal_mode;"), "wal");
}

// Pins column positions, not just names. ALTER TABLE ADD COLUMN puts a new column last, so
// reordering the additions can change the layout of a new file.
TEST(StationSchema, ColumnOrderOfANewFile) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    apply_all(db);
    std::vector<std::string> outbox = db.columns("outbox");
    const std::vector<std::string> tail = {"tick",      "aired_crc16",     "escrow_member", "escrow_released",
                                           "cms_copy",  "pickup_delivery", "via",           "via_role",
                                           "delivered", "author",          "transport"};
    // Must stop the test on a mismatch, because the next check steps back from the end. With 28
    // columns and 11 names in tail, the comparison starts at index 17; a shorter list could put it
    // before the beginning.
    ASSERT_EQ(outbox.size(), 28u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), outbox.end() - (long)tail.size()));
    EXPECT_EQ(outbox.front(), "id");

    std::vector<std::string> st = db.columns("stations");
    // Guards the fixed indexes below: 48 columns make 47 the last valid one.
    ASSERT_EQ(st.size(), 48u);
    EXPECT_EQ(st[0], "callsign");
    EXPECT_EQ(st[20], "snr_est");
    EXPECT_EQ(st[46], "heard_group");
    EXPECT_EQ(st[47], "heard_group_prev");
    std::vector<std::string> msg = db.columns("messages");
    ASSERT_EQ(msg.size(), 48u);
    EXPECT_EQ(msg[35], "emerg_call_kind");
    EXPECT_EQ(msg.back(), "written_ms");
    EXPECT_EQ(db.columns("cluster_shadow").size(), 8u);
    EXPECT_EQ(db.columns("links").back(), "advert_at");
}

TEST(StationSchema, SecondRunChangesNothing) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    apply_all(db);
    // Joins the stored CREATE text of the whole schema into one string. Adding a column rewrites
    // that text for its table, so even one late change shows up. Automatic indexes have NULL
    // there, which group_concat skips.
    std::string before =
        db.text("SELECT group_concat(sql, '|') FROM (SELECT sql FROM sqlite_master ORDER BY name);");
    long long rows = db.scalar("SELECT COUNT(*) FROM source_def;");
    EXPECT_EQ(apply_all(db), 55);  // every column addition fails; index and table find theirs
    EXPECT_EQ(db.text("SELECT group_concat(sql, '|') FROM (SELECT sql FROM sqlite_master ORDER BY name);"),
              before);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM source_def;"), rows);
}

TEST(StationSchema, AnOlderQsoIndexIsReplacedByThePagingOne) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    // The old layout has to exist before the scripts run. The main script must accept a qso_log
    // that is already there, since apply_all expects it to succeed.
    ASSERT_TRUE(db.exec("CREATE TABLE qso_log (owner_cs TEXT NOT NULL, qso_id INTEGER NOT NULL, qso_ms INTEGER NOT "
                        "NULL DEFAULT 0, PRIMARY KEY (owner_cs, qso_id));"));
    ASSERT_TRUE(db.exec("CREATE INDEX idx_qso_owner ON qso_log(owner_cs, qso_ms DESC);"));
    apply_all(db);
    // The composite primary key has an automatic index of its own, which the idx_ filter leaves
    // out. Had the old index survived, the result would hold two names joined by a comma.
    EXPECT_EQ(db.text("SELECT group_concat(name) FROM sqlite_master WHERE type='index' AND tbl_name='qso_log' AND "
                      "name LIKE 'idx_%';"),
              "idx_qso_owner_page");
}

TEST(StationSchema, ConstraintsHold) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    apply_all(db);
    // Deleting a mail deletes its attachments (foreign keys on for this connection).
    ASSERT_TRUE(
        db.exec("INSERT INTO mail(id,received_ms,sender_cs,addressee_cs,version,flags,zevra_channel)"
                " VALUES(1,1,'A','B',1,0,0);"));
    // The insert is asserted because the later count of 0 proves a cascade only if an attachment
    // was there to delete.
    ASSERT_TRUE(db.exec(
        "INSERT INTO mail_attachment(mail_id,idx,name,mime_code,data,data_len) VALUES(1,0,'x',0,x'00',1);"));
    // SQLite keeps the foreign key switch per connection, and RawDb does not set it. The cascade
    // therefore depends on the scripts having run on this same connection.
    ASSERT_TRUE(db.exec("DELETE FROM mail WHERE id=1;"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM mail_attachment;"), 0);
    // Real-or-drill kind is 0..3.
    EXPECT_TRUE(db.exec("INSERT INTO messages(emerg_call_kind) VALUES(3);"));
    // Same statement as the accepted one with only the value changed, so the refusal comes from
    // the range limit.
    EXPECT_FALSE(db.exec("INSERT INTO messages(emerg_call_kind) VALUES(4);"));
    // One local row only.
    EXPECT_TRUE(db.exec("INSERT INTO local(id,schema_version) VALUES(1,1);"));
    // Fails as a duplicate id. The next insert uses a free id and must fail too, which shows that
    // the table takes no id but 1. The first insert succeeding also shows that the scripts leave
    // this row to others.
    EXPECT_FALSE(db.exec("INSERT INTO local(id,schema_version) VALUES(1,1);"));
    EXPECT_FALSE(db.exec("INSERT INTO local(id,schema_version) VALUES(2,1);"));
}

TEST(StationSchema, SeedRows) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    apply_all(db);
    // The expected values of one seeded source; refresh is in seconds, like the refresh_s column
    // it is compared with.
    struct Row {
        const char *id;
        const char *kind;
        int refresh;
        int version;
        int enabled;
    };
    const Row rows[] = {
        {"nws_obs", "weather_obs", 600, 1, 1},       {"wttr_now", "weather_obs", 1800, 1, 1},
        {"zevra_mappacks", "map_packs", 3600, 2, 1}, {"zevra_applets", "applets", 3600, 2, 1},
        {"zevra_forms", "shared_forms", 3600, 1, 0}, {"zevra_rigs", "rig_files", 3600, 1, 1},
    };
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM source_def;"), 6);
    for (const Row &r : rows) {
        // Packs seven columns into one text, so one comparison covers the row. For nws_obs it is
        // weather_obs|600|1|1|bundled|GET|1700000000000. A NULL in any column makes the whole text
        // NULL, which text returns as empty, so that fails as well.
        std::string q =
            std::string(
                "SELECT output_kind || '|' || refresh_s || '|' || catalog_version || '|' || enabled"
                " || '|' || origin || '|' || http_method || '|' || updated_ms FROM source_def WHERE id='") +
            r.id + "';";
        std::string want = std::string(r.kind) + "|" + std::to_string(r.refresh) + "|" +
                           std::to_string(r.version) + "|" + std::to_string(r.enabled) +
                           "|bundled|GET|1700000000000";
        EXPECT_EQ(db.text(q.c_str()), want) << r.id;
    }
    EXPECT_EQ(db.text("SELECT url_template FROM source_def WHERE id='nws_obs';")
                      .find("/stations/{station_id}/observations/latest") != std::string::npos,
              true);
    // Gives 1 only if all three columns hold well-formed JSON; a NULL among them cannot produce 1.
    EXPECT_EQ(
        db.scalar("SELECT json_valid(headers_json) AND json_valid(params_json) AND json_valid(extractor_json)"
                  " FROM source_def WHERE id='wttr_now';"),
        1);
    // The extracted value is itself a JSON path, kept as plain text to be applied to the source's
    // reply.
    EXPECT_EQ(
        db.text("SELECT json_extract(extractor_json,'$.fields.pres_pa') FROM source_def WHERE id='nws_obs';"),
        "$.properties.barometricPressure.value");
    EXPECT_EQ(db.text("SELECT json_extract(headers_json,'$.Accept') FROM source_def WHERE id='nws_obs';"),
              "application/geo+json");
}

// Puts three older rows in place before seeding and checks which of their columns the seed may
// change.
TEST(StationSchema, SeedRaisesOnlyBundledOlderRows) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    std::string err;
    ASSERT_TRUE(station_schema_exec(db.db, INET_SOURCES_DDL, 0, &err)) << err;
    // An older catalog: applets at version 1 and off, map packs refreshing weekly, and an
    // edited forms row that the operator owns now.
    ASSERT_TRUE(
        db.exec("INSERT INTO "
                "source_def(id,name,output_kind,url_template,extractor_json,refresh_s,origin,catalog_version,"
                "enabled,updated_ms)"
                " VALUES('zevra_applets','A','applets','u','{}',604800,'bundled',1,0,5),"
                " ('zevra_mappacks','M','map_packs','u','{}',604800,'bundled',1,0,5),"
                " ('zevra_forms','F','shared_forms','u','{}',604800,'local',1,0,5);"));
    // Seeds with time 9 while the rows carry 5, so the source of a timestamp can be told apart.
    ASSERT_TRUE(station_schema_exec(db.db, INET_SOURCES_SEED, 9, &err)) << err;
    // Enabled goes from 0 to 1, the version from 1 to 2 and the refresh from 604800 to 3600, yet
    // updated_ms stays 5: raising a row does not restamp it.
    EXPECT_EQ(db.text("SELECT enabled||','||catalog_version||','||refresh_s||','||updated_ms FROM source_def "
                      "WHERE id='zevra_applets';"),
              "1,2,3600,5");
    EXPECT_EQ(db.text("SELECT enabled||','||catalog_version||','||refresh_s FROM source_def WHERE "
                      "id='zevra_mappacks';"),
              "1,2,3600");
    // The row of local origin keeps its switch, version and weekly refresh.
    EXPECT_EQ(
        db.text(
            "SELECT enabled||','||catalog_version||','||refresh_s FROM source_def WHERE id='zevra_forms';"),
        "0,1,604800");
    // Three rows were there and the seed adds the three missing ones, with no duplicates.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM source_def;"), 6);
}

TEST(StationSchema, ExecReportsErrors) {
    TempDir dir;
    RawDb db(dir.file("s.db"));
    std::string err;
    // The first statement is valid and the second names a table that does not exist, so an error
    // after a good start must still be reported, with the table's name in the text.
    EXPECT_FALSE(station_schema_exec(db.db, "CREATE TABLE t(a); INSERT INTO nope VALUES(1);", 0, &err));
    EXPECT_NE(err.find("nope"), std::string::npos);
    EXPECT_FALSE(station_schema_exec(nullptr, "SELECT 1;", 0, &err));
    // Text without any statement counts as success, not as an error.
    EXPECT_TRUE(station_schema_exec(db.db, "  -- only a comment\n", 0, &err));
}
