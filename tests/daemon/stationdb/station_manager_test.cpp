/*
 * Checks the station manager's life from opening a database file to closing it: creating the
 * schema, repairing an older layout, refusing bad files, and then its cleanup, settings, heard
 * rule, locking, kept statements and batches. Each test makes its own manager on a file in a fresh
 * temporary directory and mostly looks at the result through RawDb, a second connection, so it
 * sees what was really committed. Log messages are checked through the log history, which is why
 * logging is set up once for the whole suite. Calls that run several statements of their own are
 * wrapped in station_manager_lock and unlock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_manager_internal.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// Builds a file by hand with the sqlite3 command-line tool, the way an older version left it.
bool sqlite3_tool(const std::string &db, const std::string &script) {
    std::string sql = db + ".sql";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the tool reads the file. Passing the script by redirection keeps its quotes and line breaks
    // away from the shell; only the path is quoted there.
    std::ofstream(sql) << script;
    std::string cmd = "sqlite3 '" + db + "' < '" + sql + "'";
    return std::system(cmd.c_str()) == 0;
}

// Joins the name and SQL of every schema object, in name order, into one string that can be
// compared before and after an open. SQLite keeps no SQL text for the indexes it makes itself, and
// without COALESCE their NULL would make group_concat skip them silently.
std::string schema_text(RawDb &db) {
    return db.text(
        "SELECT group_concat(name || ':' || COALESCE(sql,''), '|') FROM "
        "(SELECT name, sql FROM sqlite_master ORDER BY name);");
}

bool history_has(const char *needle) { return log_history_has(needle, 256); }

// GoogleTest builds a new fixture object for each test, so no test sees another's database. path
// is initialised from dir and must stay declared after it, since members are initialised in
// declaration order.
class StationManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
    TempDir dir;
    std::string path = dir.file("station.db");
};

}  // namespace

TEST_F(StationManagerTest, NewFileIsComplete) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(station_manager_get_max_age(sm), 3600u);
    EXPECT_NE(station_manager_db(sm), nullptr);
    {
        RawDb db(path);
        // The exact number of tables, without SQLite's own. Adding a table to the schema or
        // removing one means changing this number.
        EXPECT_EQ(
            db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';"),
            37);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name='contacts';"), 1);
        // local holds a single row with id 1, which carries the schema version.
        EXPECT_EQ(db.text("SELECT id || ',' || schema_version FROM local;"), "1,1");
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM local;"), 1);
        // The tests that read or write through a second connection while the manager is open rely
        // on this mode, where readers and a writer do not block each other.
        EXPECT_EQ(db.text("PRAGMA journal_mode;"), "wal");
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM source_def WHERE origin='bundled';"), 6);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='captures';"), 0);
    }
    EXPECT_TRUE(history_has("Station manager: SQLite '"));
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, OpeningAgainChangesNothing) {
    station_manager_destroy(station_manager_create(path.c_str(), 3600));
    std::string before;
    long long seed_ms;
    {
        RawDb db(path);
        before = schema_text(db);
        // The sum changes if any seeded row is written again, even with the same content, which a
        // row count would not show.
        seed_ms = db.scalar("SELECT SUM(updated_ms) FROM source_def;");
    }
    // The other record life shows that this value leaves no trace in the schema.
    station_manager *sm = station_manager_create(path.c_str(), 60);
    ASSERT_NE(sm, nullptr);
    RawDb db(path);
    EXPECT_EQ(schema_text(db), before);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM source_def;"), 6);
    EXPECT_EQ(db.scalar("SELECT SUM(updated_ms) FROM source_def;"), seed_ms);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM local;"), 1);
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, OldLayoutIsRepaired) {
    // Each table stands for one kind of repair: messages lacks a column and is replaced, stations
    // and outbox gain columns, outbox and uplink_outbox hold stamps near zero, relay_pending mixes
    // monotonic stamps (row 1) with wall clock ones (row 2), and captures is to disappear.
    ASSERT_TRUE(sqlite3_tool(path, R"SQL(
CREATE TABLE messages (id INTEGER PRIMARY KEY, sender TEXT, receiver TEXT, is_emergency INTEGER DEFAULT 0,
  body BLOB, last_heard_ms INTEGER);
INSERT INTO messages(sender, receiver, is_emergency) VALUES('A','B',0),('A','B',1),('C','B',0);
CREATE TABLE stations (callsign TEXT PRIMARY KEY, grid TEXT, lat REAL, lon REAL, pos_valid INTEGER,
  last_heard INTEGER, first_heard INTEGER, frames_heard INTEGER DEFAULT 0);
INSERT INTO stations(callsign, grid, last_heard) VALUES('W1AW','FN31pr',1700000000);
CREATE TABLE outbox (id INTEGER PRIMARY KEY, client_msg_id TEXT, dst TEXT NOT NULL, cap_rate INTEGER NOT NULL,
  body BLOB NOT NULL, state INTEGER NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0, error TEXT, kind INTEGER NOT NULL DEFAULT 0, is_relay INTEGER NOT NULL DEFAULT 0);
INSERT INTO outbox(id,dst,cap_rate,body,state,created_ms,updated_ms) VALUES(1,'B',0,x'01',1,0,0),
  (2,'B',0,x'01',1,1700000000000,1700000000001);
CREATE TABLE uplink_outbox (id INTEGER PRIMARY KEY, kind INTEGER, state INTEGER, created_ms INTEGER, updated_ms INTEGER);
INSERT INTO uplink_outbox VALUES(1,0,0,3,5);
CREATE TABLE relay_pending (id INTEGER PRIMARY KEY AUTOINCREMENT, role INTEGER NOT NULL, crc16 INTEGER NOT NULL,
  peer_cs TEXT NOT NULL, dest_cs TEXT, tx_id INTEGER, status INTEGER, deadline_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL);
INSERT INTO relay_pending(id,role,crc16,peer_cs,deadline_ms,created_ms) VALUES(1,0,1,'P',42000,12000),
  (2,0,2,'P',1700000009000,1700000000000);
CREATE TABLE captures (id INTEGER PRIMARY KEY, data BLOB);
)SQL"));
    // The two readings around the open bracket the opening time, so a replaced stamp can be
    // checked without knowing its exact value.
    int64_t before_ms = platform_wall_ms();
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    int64_t after_ms = platform_wall_ms();
    RawDb db(path);
    // The old messages went, with their counts in the log; the table is the current one.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM messages;"), 0);
    std::vector<std::string> msg_cols = db.columns("messages");
    EXPECT_NE(std::find(msg_cols.begin(), msg_cols.end(), "emerg_call_kind"), msg_cols.end());
    EXPECT_TRUE(history_has("db_messages_dropped"));
    EXPECT_TRUE(history_has("rows=3 emergency_rows=1 ok=true"));
    // Missing columns were added; the row kept its values and reads group 0.
    std::vector<std::string> st_cols = db.columns("stations");
    for (const char *c : {"profile", "fm_caps", "snr_est", "heard_group", "heard_group_prev"})
        EXPECT_NE(std::find(st_cols.begin(), st_cols.end(), c), st_cols.end()) << c;
    // The added columns read 0 in the old row, while its grid is untouched.
    EXPECT_EQ(
        db.text("SELECT grid || ',' || heard_group || ',' || fm_caps FROM stations WHERE callsign='W1AW';"),
        "FN31pr,0,0");
    std::vector<std::string> out_cols = db.columns("outbox");
    // The old table had 12 columns, so 16 were added.
    EXPECT_EQ(out_cols.size(), 28u);
    EXPECT_NE(std::find(out_cols.begin(), out_cols.end(), "transport"), out_cols.end());
    // Pre-epoch stamps take the opening time; real ones stay.
    long long c1 = db.scalar("SELECT created_ms FROM outbox WHERE id=1;");
    EXPECT_GE(c1, before_ms);
    EXPECT_LE(c1, after_ms);
    // Both stamps of row 1 take the same value, so the message does not seem to have been updated
    // at another time than it was created.
    EXPECT_EQ(db.scalar("SELECT updated_ms FROM outbox WHERE id=1;"), c1);
    EXPECT_EQ(db.scalar("SELECT updated_ms FROM outbox WHERE id=2;"), 1700000000001LL);
    EXPECT_GE(db.scalar("SELECT created_ms FROM uplink_outbox WHERE id=1;"), before_ms);
    // Monotonic relay stamps moved onto the wall clock by the opening offset.
    int64_t off = station_manager_wall_offset_ms(sm);
    // Created at 12000 with its deadline at 42000, the row had 30 s to live, and adding the same
    // offset to both keeps that span.
    EXPECT_EQ(db.scalar("SELECT created_ms FROM relay_pending WHERE id=1;"), 12000 + off);
    EXPECT_EQ(db.scalar("SELECT deadline_ms FROM relay_pending WHERE id=1;"), 42000 + off);
    // Row 2 is already on the wall clock and must not be moved; adding the offset again would push
    // it far into the future.
    EXPECT_EQ(db.scalar("SELECT created_ms FROM relay_pending WHERE id=2;"), 1700000000000LL);
    EXPECT_EQ(db.scalar("SELECT body_len FROM relay_pending WHERE id=2;"), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='captures';"), 0);
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, CurrentMessagesAndHeardGroupsOnReopen) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    {
        RawDb db(path);
        // The counterpart to the old layout: a messages table that already has emerg_call_kind is
        // kept with its rows.
        ASSERT_TRUE(db.exec("INSERT INTO messages(sender,receiver,emerg_call_kind) VALUES('A','B',1);"));
        ASSERT_TRUE(
            db.exec("INSERT INTO stations(callsign,heard_group,heard_group_prev,last_heard) "
                    "VALUES('K1ABC',17,16,5);"));
    }
    station_manager_destroy(sm);
    sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    RawDb db(path);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM messages;"), 1);
    // Group numbers start again at 1 with each manager. A 17 left by the last run could later
    // match a group of this run that has nothing to do with it, so opening sets both columns to 0,
    // which does not count as heard.
    EXPECT_EQ(db.text("SELECT heard_group || ',' || heard_group_prev FROM stations WHERE callsign='K1ABC';"),
              "0,0");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM contacts;"), 1);
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, OpenFailures) {
    EXPECT_EQ(station_manager_create(nullptr, 3600), nullptr);
    // SQLite creates a missing file but not a missing directory, so this fails at the open itself.
    EXPECT_EQ(station_manager_create(dir.file("missing/dir/x.db").c_str(), 3600), nullptr);
    EXPECT_TRUE(history_has("Failed to open station DB '"));
    std::string junk = dir.file("junk.db");
    std::ofstream(junk) << std::string(4096, 'x');
    // SQLite does not read a file's header until the first statement, so opening the junk file
    // succeeds and the failure comes with the schema. That is why the log message differs from the
    // one above.
    EXPECT_EQ(station_manager_create(junk.c_str(), 3600), nullptr);
    EXPECT_TRUE(history_has("Failed to apply station schema"));
}

TEST_F(StationManagerTest, CleanupKeepsOwnRow) {
    // A record life of 0 turns cleanup off, so the old rows can be counted before any is removed.
    station_manager *sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(sm, nullptr);
    int64_t now = platform_wall_ms() / 1000;
    {
        RawDb db(path);
        // Ages in seconds are 7200, 3700 and 100, and ME has never been heard. Positions are valid
        // for OLD1 and NEW1, and only OLD2 is an emergency, which gives the 4, 2 and 1 below.
        std::string sql =
            "INSERT INTO stations(callsign,last_heard,pos_valid,is_emergency) VALUES"
            "('OLD1'," +
            std::to_string(now - 7200) + ",1,0),('OLD2'," + std::to_string(now - 3700) + ",0,1),('NEW1'," +
            std::to_string(now - 100) + ",1,0),('ME',0,0,0);";
        ASSERT_TRUE(db.exec(sql.c_str()));
    }
    // The callsign setting is what marks ME as the own row. By its last_heard of 0 it would
    // otherwise be the oldest of all.
    ASSERT_TRUE(station_manager_setting_set(sm, "callsign", "ME"));
    int total = -1, pos = -1, emerg = -1;
    station_manager_get_stats(sm, &total, &pos, &emerg);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(emerg, 1);
    station_manager_get_stats(sm, nullptr, nullptr, &emerg);
    EXPECT_EQ(station_manager_cleanup_old(sm), 0);  // limit 0: off
    station_manager_set_max_age(sm, 3600);
    EXPECT_EQ(station_manager_get_max_age(sm), 3600u);
    // Against 3600 s OLD1 and OLD2 are too old, OLD2 by just 100 s.
    EXPECT_EQ(station_manager_cleanup_old(sm), 2);
    EXPECT_TRUE(history_has("Cleanup: removed 2 old stations"));
    RawDb db(path);
    EXPECT_EQ(
        db.text("SELECT group_concat(callsign) FROM (SELECT callsign FROM stations ORDER BY callsign);"),
        "ME,NEW1");
    // The sweeps skip the table while nothing was written and nothing is due, but see a write by
    // another connection and a shorter record life at once.
    EXPECT_EQ(station_manager_cleanup_old(sm), 0);
    station_manager_get_stats(sm, &total, &pos, &emerg);
    EXPECT_EQ(total, 2);
    // This write goes through the other connection, so the manager is not told of it and has to
    // notice the change in the file before it may skip a sweep or reuse its counts.
    ASSERT_TRUE(db.exec(("INSERT INTO stations(callsign,last_heard,pos_valid,is_emergency) VALUES('OLD3'," +
                         std::to_string(now - 5000) + ",1,1);")
                            .c_str()));
    station_manager_get_stats(sm, &total, &pos, &emerg);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(emerg, 1);
    EXPECT_EQ(station_manager_cleanup_old(sm), 1);
    // NEW1 is at least 100 s old, so it stays under 3600 and goes under 90. A time worked out for
    // the next sweep under the old limit must not delay this one. Only ME is left.
    station_manager_set_max_age(sm, 90);
    EXPECT_EQ(station_manager_cleanup_old(sm), 1);
    station_manager_get_stats(sm, &total, &pos, &emerg);
    EXPECT_EQ(total, 1);
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, LinkContextAndStatementHelpers) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    // The buffer and dial start with other values, so the checks show that the getter writes both
    // even when no context has been set.
    char prof[16] = "junk";
    int64_t dial = -1;
    station_manager_get_link_context(sm, prof, sizeof prof, &dial);
    EXPECT_STREQ(prof, "");
    EXPECT_EQ(dial, 0);
    station_manager_set_link_context(sm, "FZEVRA-LONG", 14074000);
    station_manager_get_link_context(sm, prof, sizeof prof, &dial);
    // The manager keeps 7 characters of the profile and the terminator, however large the caller's
    // buffer is.
    EXPECT_STREQ(prof, "FZEVRA-");
    EXPECT_EQ(dial, 14074000);
    // A smaller buffer cuts the text further, to size minus one, and still ends it with a
    // terminator. The dial pointer may be null.
    char small[4];
    station_manager_get_link_context(sm, small, sizeof small, nullptr);
    EXPECT_STREQ(small, "FZE");
    station_manager_set_link_context(sm, nullptr, 0);
    station_manager_get_link_context(sm, prof, sizeof prof, nullptr);
    EXPECT_STREQ(prof, "");

    // The update helpers return the number of rows changed, so an id that matches nothing gives 0,
    // while a statement that cannot be prepared gives -1.
    EXPECT_EQ(sm_update_id(sm, "UPDATE outbox SET state=3 WHERE id=?;", 99), 0);
    EXPECT_EQ(sm_update_id(sm, "UPDATE nowhere SET x=1 WHERE id=?;", 1), -1);
    ASSERT_TRUE(station_manager_counter_add(sm, "c", 1));
    // ?1 is the new value and ?2 the expected one. The row changes from 1 to 41 only because it
    // still holds 1, and the result of 1 tells the caller that it did.
    EXPECT_EQ(sm_update_i64_id(sm, "UPDATE counters SET value=?1 WHERE name='c' AND value=?2;", 41, 1), 1);
    station_manager_lock(sm);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT value FROM counters WHERE name='c';"), 41);
    // A missing row and a broken statement both read as 0, so a caller cannot tell either from a
    // stored 0.
    EXPECT_EQ(sm_scalar_int(sm, "SELECT value FROM counters WHERE name='none';"), 0);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT nonsense"), 0);
    // The SQL functions over the heard-group rule: group 1 is current; NULL reads as group 0.
    EXPECT_EQ(sm_scalar_int(sm, "SELECT heard_counts(1, 0);"), 1);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT heard_counts(NULL, NULL);"), 0);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT heard_counts_ms(NULL);"), 0);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT heard_counts_s(strftime('%s','now'));"), 1);
    station_manager_unlock(sm);
    station_manager_destroy(sm);
}

TEST_F(StationManagerTest, HeardRuleThroughTheManager) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    uint32_t group = 0;
    int64_t dial = -1;
    // The first call finds the state it asks for and opens no new group: it returns false and
    // still fills in group and dial. The return value says whether a new group was started.
    EXPECT_FALSE(station_manager_heard_hold(sm, 1, &group, &dial));
    EXPECT_EQ(group, 1u);
    EXPECT_EQ(dial, 0);
    EXPECT_TRUE(station_manager_heard_hold(sm, 0, &group, nullptr));
    EXPECT_EQ(group, 2u);
    // The first dial frequency has nothing to differ from, so it is only noted. The second one is
    // a real change and starts group 3.
    EXPECT_FALSE(station_manager_heard_dial(sm, 7074000, 0, &group, &dial));
    EXPECT_EQ(dial, 7074000);
    EXPECT_TRUE(station_manager_heard_dial(sm, 14074000, 0, &group, &dial));
    EXPECT_EQ(group, 3u);
    int64_t now_ms = (int64_t)platform_time_ms();
    EXPECT_TRUE(station_manager_heard_counts_ms(sm, now_ms));
    // A stamp of 0 does not count as heard, whatever the current group is.
    EXPECT_FALSE(station_manager_heard_counts_ms(sm, 0));
    EXPECT_TRUE(station_manager_heard_counts_s(sm, platform_wall_ms() / 1000));
    EXPECT_GT(station_manager_heard_listen_from_ms(sm), 0);
    heard_rule copy;
    // Hands out a copy of the rule, with the group and dial set by the calls above.
    station_manager_heard_rule(sm, &copy);
    EXPECT_EQ(copy.current, 3u);
    EXPECT_EQ(copy.dial_now, 14074000);
    station_manager_destroy(sm);
}

// Every call here has to accept a null manager. Outputs are filled with neutral values instead of
// being left alone, which is why t, prof, dial and r.current start out with something else.
TEST_F(StationManagerTest, NullManagerGivesNeutralValues) {
    station_manager_destroy(nullptr);
    EXPECT_EQ(station_manager_db(nullptr), nullptr);
    station_manager_lock(nullptr);
    station_manager_unlock(nullptr);
    station_manager_set_max_age(nullptr, 5);
    EXPECT_EQ(station_manager_get_max_age(nullptr), 0u);
    EXPECT_EQ(station_manager_cleanup_old(nullptr), 0);
    int t = 7;
    station_manager_get_stats(nullptr, &t, nullptr, nullptr);
    EXPECT_EQ(t, 0);
    char prof[8] = "x";
    int64_t dial = 9;
    station_manager_get_link_context(nullptr, prof, sizeof prof, &dial);
    EXPECT_STREQ(prof, "");
    EXPECT_EQ(dial, 0);
    EXPECT_EQ(sm_scalar_int(nullptr, "SELECT 1;"), 0);
    // Without a manager the update helpers give their error value -1, whereas the scalar gives 0
    // as it does for a missing row.
    EXPECT_EQ(sm_update_id(nullptr, "SELECT 1;", 1), -1);
    EXPECT_EQ(sm_update_i64_id(nullptr, "SELECT 1;", 1, 2), -1);
    EXPECT_FALSE(station_manager_heard_hold(nullptr, 1, nullptr, nullptr));
    EXPECT_FALSE(station_manager_heard_dial(nullptr, 1, 0, nullptr, nullptr));
    // With no manager there is no group to compare with, so a nonzero stamp counts; 0 still does
    // not.
    EXPECT_TRUE(station_manager_heard_counts_ms(nullptr, 5));
    EXPECT_FALSE(station_manager_heard_counts_ms(nullptr, 0));
    EXPECT_EQ(station_manager_heard_listen_from_ms(nullptr), 0);
    heard_rule r;
    r.current = 9;
    station_manager_heard_rule(nullptr, &r);
    EXPECT_EQ(r.current, 0u);
}

TEST_F(StationManagerTest, ThreadsShareTheManager) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sm, t] {
            for (int i = 0; i < 200; ++i) {
                station_manager_counter_add(sm, "shared", 1);
                std::string key = "k" + std::to_string(t);
                station_manager_setting_set(sm, key.c_str(), std::to_string(i).c_str());
                // A caller with its own statements holds the lock across several calls.
                station_manager_lock(sm);
                // These functions must also work while the calling thread already holds the lock.
                // The thread has added to shared earlier in the same pass, so v is above 0 and
                // pairs grows by 1 each time.
                int64_t v = station_manager_counter_get(sm, "shared");
                station_manager_counter_add(sm, "pairs", v > 0 ? 1 : 0);
                station_manager_unlock(sm);
            }
        });
    for (auto &th : threads) th.join();
    // 4 threads times 200 passes make 800. A lost update in either counter would leave it lower.
    EXPECT_EQ(station_manager_counter_get(sm, "shared"), 800);
    EXPECT_EQ(station_manager_counter_get(sm, "pairs"), 800);
    char buf[16];
    // Only thread 3 writes k3, so its last value, from pass 199, is the one that stays.
    ASSERT_TRUE(station_manager_setting_get(sm, "k3", buf, sizeof buf));
    EXPECT_STREQ(buf, "199");
    station_manager_destroy(sm);
}

// The statements the manager keeps prepared: the same text in use twice at once gives two
// statements, a statement comes back reset with no bindings, and one left after a single row
// keeps no read open (another connection can still truncate the log).
TEST_F(StationManagerTest, KeptStatementsAreLentSafely) {
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    const char *sql = "SELECT v FROM kept WHERE v >= ?1 ORDER BY v;";
    station_manager_lock(sm);
    ASSERT_TRUE(sm_exec(sm, "CREATE TABLE kept(v INTEGER); INSERT INTO kept VALUES(1),(2),(3);"));
    {
        sm_stmt outer(sm, sql);
        // Bound to 2, outer will give the rows 2 and 3. It stands on the first of them while inner
        // is taken with the same text.
        outer.i64(1, 2);
        ASSERT_TRUE(outer.row());
        sm_stmt inner(sm, sql);
        ASSERT_TRUE(inner);
        inner.i64(1, 1);
        ASSERT_TRUE(inner.row());
        EXPECT_EQ(inner.col_i64(0), 1);
        // If both objects shared one statement, binding and stepping inner would have moved outer
        // off its row. It still reads 2 and goes on to 3.
        EXPECT_EQ(outer.col_i64(0), 2);
        ASSERT_TRUE(outer.row());
        EXPECT_EQ(outer.col_i64(0), 3);
    }
    {
        // Nothing is bound on purpose. Had the statement kept the 1 or 2 from the block above,
        // this would find rows.
        sm_stmt again(sm, sql);
        EXPECT_FALSE(again.row());  // v >= NULL: nothing
    }
    {
        sm_stmt halfway(sm, sql);
        halfway.i64(1, 1);
        // Left here with rows still to come. Unless the statement is reset when halfway goes out
        // of scope, its read transaction stays open.
        ASSERT_TRUE(halfway.row());
    }
    station_manager_unlock(sm);
    RawDb other(path);
    ASSERT_TRUE(other.exec("INSERT INTO kept VALUES(4);"));
    int frames = -1, done = -1;
    // The insert put something into the log to be moved. A truncating checkpoint needs all readers
    // to be finished with the log and returns SQLITE_BUSY if one is not, so SQLITE_OK shows that
    // halfway left none behind.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &done), SQLITE_OK);
    station_manager_destroy(sm);
}

// A batch is one transaction: its writes reach another connection together at its end (a batch
// inside a batch ends with the outer one), and its reads see one snapshot, not a write made
// meanwhile by another connection.
TEST_F(StationManagerTest, ABatchIsOneTransaction) {
    // A null manager begins no batch, and ending one on it does nothing.
    EXPECT_FALSE(station_manager_batch_begin(nullptr));
    station_manager_batch_end(nullptr);
    station_manager *sm = station_manager_create(path.c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    station_manager_lock(sm);
    ASSERT_TRUE(sm_exec(sm, "CREATE TABLE kept(v INTEGER);"));
    station_manager_unlock(sm);
    RawDb other(path);

    ASSERT_TRUE(station_manager_batch_begin(sm));
    EXPECT_TRUE(sm_exec(sm, "INSERT INTO kept VALUES(1);"));
    ASSERT_TRUE(station_manager_batch_begin(sm));
    EXPECT_TRUE(sm_exec(sm, "INSERT INTO kept VALUES(2);"));
    // Ends only the inner batch. Nothing is committed yet, so the other connection still counts 0
    // rows, and it sees both at once after the outer end.
    station_manager_batch_end(sm);
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM kept;"), 0);
    station_manager_batch_end(sm);
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM kept;"), 2);

    ASSERT_TRUE(station_manager_batch_begin(sm));
    // The first read inside the batch fixes the snapshot. It has to come before the other
    // connection's insert for the second count to show anything.
    EXPECT_EQ(sm_scalar_int(sm, "SELECT COUNT(*) FROM kept;"), 2);
    // This write succeeds while the batch is open because the batch has only read so far, and
    // SQLite allows a single writer at a time.
    ASSERT_TRUE(other.exec("INSERT INTO kept VALUES(3);"));
    EXPECT_EQ(sm_scalar_int(sm, "SELECT COUNT(*) FROM kept;"), 2);
    station_manager_batch_end(sm);
    station_manager_lock(sm);
    EXPECT_EQ(sm_scalar_int(sm, "SELECT COUNT(*) FROM kept;"), 3);
    // Nothing is left open: the manager's own transactions work as before.
    EXPECT_TRUE(sm_exec(sm, "BEGIN; INSERT INTO kept VALUES(4); COMMIT;"));
    station_manager_unlock(sm);
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM kept;"), 4);
    station_manager_destroy(sm);
}
