// The daemon record in a real zevrad: start-up and stop order, ticks, exit codes, and the stored
// station state across restarts, seen through its output, real UDP clients and the sqlite3 tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "daemon/core/zevrad_record.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_record_test {

namespace {

// Runs real zevrad processes on a temporary data folder and judges them from outside, by printed
// lines, exit status, replies on the control port, the run log and rows read with sqlite3. A run
// is launched by start, and a reply to the help request shows that its control port is up.
// run_until_answering wraps one whole run, so a test can then read or change the settings table
// with that daemon gone and start again on the same folder. That stop, edit and restart cycle
// carries the tests of stored state. Output is checked with in_order where sequence matters and
// with a plain find where a line must be absent or may come at a free place.
const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// zevrad with its own data folder, --ws 0 --local-only and the arguments (the run log is kept).
bool start(ZevradChild &z, const std::string &data_dir, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--ws", "0", "--local-only"};
    // The caller's arguments go after the fixed ones, so each test names just what it changes.
    all.insert(all.end(), args.begin(), args.end());
    return z.start_with(kZevrad, data_dir, all);
}

// One run with --port port and the extra arguments, stopped as soon as zevrad answers; its output
// in *out.
void run_until_answering(const std::string &data_dir, uint16_t port, const std::vector<std::string> &extra,
                         std::string *out) {
    // Callers reuse one port over several runs, which works because each run has ended before the
    // next begins.
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    ZevradChild z;
    start(z, data_dir, args);
    ControlClient c(port);
    // A fatal failure here leaves only this function, with *out untouched, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    // Stopping before the copy below lets the text include the shutdown lines, and the daemon has
    // exited by the time a caller opens its database with sqlite3.
    EXPECT_EQ(z.stop(), 0);
    *out = z.output();
}

// Every piece appears in text, each after the one before; the first one missing is reported.
::testing::AssertionResult in_order(const std::string &text, const std::vector<std::string> &pieces) {
    size_t at = 0;
    for (const auto &p : pieces) {
        // The search begins where the last match ended, so matches cannot overlap: for the pieces
        // "ab" and "b", the text "ab" fails, since the second search starts at offset 2. Other
        // output between two pieces is allowed.
        const size_t f = text.find(p, at);
        if (f == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << p;
        at = f + p.size();
    }
    // An empty list of pieces also ends here, as a success.
    return ::testing::AssertionSuccess();
}

// A setting read with the sqlite3 tool; "<none>" when the row is missing.
std::string sqlite_setting(const std::string &db, const std::string &key) {
    // The inner SELECT gives NULL when no row matches, and coalesce turns that into the marker. A
    // row holding an empty text still comes back as "", so tests can tell a cleared setting from
    // one that was never stored. The key sits inside SQL quotes within shell quotes and must hold
    // neither kind.
    const std::string cmd = "sqlite3 '" + db + "' \"SELECT coalesce((SELECT value FROM settings WHERE key='" +
                            key + "'),'<none>')\"";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    std::string out;
    // Values longer than the buffer arrive in several pieces, which the loop joins. A password
    // verifier or a beacon record is therefore not cut at 511 characters.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The line end that sqlite3 prints has been trimmed by now, so callers can compare with the
    // bare value.
    return out;
}

// The SQL is placed between double quotes on a shell command line, so it must hold no double
// quote, dollar sign or backtick. JSON values go through sqlite_script instead.
void sqlite_exec(const std::string &db, const std::string &sql) {
    const std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Runs SQL through a file (the text may hold any quotes).
void sqlite_script(const std::string &db, const std::string &sql) {
    const std::string path = db + ".sql";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(path) << sql << "\n";
    // Feeding the file on standard input keeps the SQL out of the shell's parsing; only the two
    // paths still need to be free of single quotes.
    const std::string cmd = "sqlite3 '" + db + "' < '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << sql;
    // Reached only when sqlite3 succeeded; after a failure the script stays beside the database
    // until the temporary folder goes.
    std::filesystem::remove(path);
}

// Each test gets a new fixture, so stored state passes between runs inside one test but not
// between tests. The members build on one another in declaration order (tmp, dir, data, db) and
// must keep that order, because each initializer reads the one before it.
class ZevradRecord : public ::testing::Test {
protected:
    // With an empty dir, data would become "/data" at the root of the file system, and one test
    // removes that folder with everything in it.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    TestTempDir tmp{"zevra-record"};
    std::string dir = tmp.path;
    std::string data = dir + "/data";
    std::string db = data + "/zevra.db";
};

}  // namespace

// Every part is named once, and a part that starts threads says why a start failed and stops them.
TEST(ZevradParts, RowsAreNamedOnceAndStartedPartsStop) {
    std::set<std::string> names;
    for (size_t i = 0; i < ZEVRAD_PART_COUNT; i++) {
        const zevrad_part &p = ZEVRAD_PARTS[i];
        // Fatal, because the next line builds a std::string from the name, which must not be done
        // from a null pointer.
        ASSERT_NE(p.name, nullptr) << i;
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        // A part without a start function is not asked for a start_error or a stop.
        if (p.start) {
            EXPECT_NE(p.start_error, nullptr) << p.name;
            EXPECT_NE(p.stop, nullptr) << p.name;
        }
    }
}

TEST_F(ZevradRecord, StartsServesTicksAndStopsInOrderOnEachSignal) {
    // Both turns use the same data folder, which is wiped at the end of each. The second run must
    // find no database, or the expected "No persisted relay_policy" line would not be printed
    // again.
    for (int sig : {SIGINT, SIGTERM}) {
        const uint16_t port = test_free_udp_port();
        ZevradChild z;
        start(z, data, {"--port", std::to_string(port)});
        ControlClient c(port);
        // rfind with position 0 can match only at the start of the reply, so this is a prefix
        // test.
        ASSERT_EQ(control_wait_for_help(c).rfind("{\"req_id\":1,\"type\":\"help\"", 0), 0u) << z.output();
        // The control port answers before the loop may have started: the loop runs 600 ms at least.
        ASSERT_TRUE(z.wait_for_output("Event loop starting...", 30000)) << z.output();
        // This wait is also what makes the lower bound of 600 ms on the reported run time hold
        // further down.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(z.stop(sig), 0) << z.output();
        const std::string out = z.output();
        EXPECT_TRUE(in_order(
            out,
            {
                "test_hooks_active count=0 hooks=\"\"",
                "Event loop created: callsign=N0CALL, grid=AA00aa, main_queue=256, decoder_queue=128",
                "crypto_keyring_off",
                "No persisted relay_policy; defaulting to allow_bulk (3)",
                "Zevra daemon created: callsign=N0CALL, grid=AA00aa, port=" + std::to_string(port),
                "Starting UDP server thread...",
                "Starting timer thread (100ms interval)...",
                "Timer thread started: interval=100 ms",
                "Starting 2 decoder workers...",
                "Decoder worker 1 started",
                "Decoder worker 2 started",
                "All worker threads started, entering event loop...",
                "Event loop starting...",
                "Event loop stopped",
                "Stopping worker threads...",
                "Timer thread stopped",
                "All worker threads stopped",
                "Event loop destroyed: processed ",
                "Daemon stopped.\n",
            }))
            << out;
        // Both workers stop (in either order) before the timer thread.
        const size_t timer_stop = out.find("Timer thread stopped");
        // A line that is missing gives npos, the largest size_t, and so fails the comparison.
        // timer_stop itself is known to be present from the ordered list above.
        for (const char *w : {"Decoder worker 1 stopped: decoded=0, errors=0",
                              "Decoder worker 2 stopped: decoded=0, errors=0"})
            EXPECT_LT(out.find(w), timer_stop) << w << "\n" << out;
        // The UDP server thread may stop before or after the workers and the timer; it is held
        // only to the line that closes the whole stop.
        EXPECT_LT(out.find("UDP server thread stopped"), out.find("All worker threads stopped"));
        // Ticks every 100 ms: the loop handled ticks, never more than one per 100 ms it ran (a loaded
        // machine may delay them by any amount, so only their coming is asked of the lower side).
        unsigned long long processed = 0, ms = 0;
        const size_t at = out.find("Event loop destroyed: processed ");
        // Both numbers must be read: a changed wording of the line gives fewer than 2 conversions
        // and ends the test instead of comparing zeros.
        ASSERT_EQ(std::sscanf(out.c_str() + at, "Event loop destroyed: processed %llu messages in %llu ms",
                              &processed, &ms),
                  2);
        EXPECT_GE(ms, 600u);
        EXPECT_GE(processed, 1u) << out;
        // Integer division plus an allowance of three messages: a run of 640 ms may have handled
        // at most 6 + 3 = 9.
        EXPECT_LE(processed, ms / 100 + 3) << out;
        // The run log closes with its end marker.
        const std::string log = test_read_file(data + "/zevrad.log");
        const std::string reason = sig == SIGINT ? "sigint" : "sigterm";
        // The reason names the signal, and the empty failed field sets a requested stop apart from
        // a failed start, which fills it in.
        EXPECT_NE(log.find("run_stopping reason=" + reason + " failed=\"\""), std::string::npos) << log;
        const size_t end = log.find("==== end of run ");
        ASSERT_NE(end, std::string::npos) << log;
        // The first line end after the marker must be the last character of the file, so nothing
        // may be logged after the marker's line.
        EXPECT_EQ(log.find('\n', end), log.size() - 1);
        std::filesystem::remove_all(data);
    }
}

TEST_F(ZevradRecord, AFailedStartExitsNonZeroWithItsReason) {
    // The database path names a folder: the station database cannot open.
    std::filesystem::create_directories(data + "/taken.db");
    ZevradChild z;
    start(z, data,
          {"--port", std::to_string(test_free_udp_port()), "--db", data + "/taken.db", "--log-file",
           data + "/run.log"});
    // No signal is sent: the process has to end by itself, with status 1.
    EXPECT_EQ(z.wait_exit(), 1);
    const std::string out = z.output();
    EXPECT_TRUE(
        in_order(out, {"Event loop created", "Failed to create station manager", "Failed to create daemon"}))
        << out;
    // The failure comes while the daemon is being created, so no worker thread may have been
    // launched yet.
    EXPECT_EQ(out.find("Starting UDP server thread"), std::string::npos);
    const std::string log = test_read_file(data + "/run.log");
    // The run log must already be open when the database fails, since it has to carry the reason
    // and the end marker even for a start that never served anyone.
    EXPECT_NE(log.find("run_stopping reason=start_failed failed=create uptime_s=0"), std::string::npos)
        << log;
    EXPECT_NE(log.find("==== end of run "), std::string::npos);
}

// A daemon no client could reach is a failed start: the taken port is logged with what to do, and
// the start ends with status 1 before the event loop runs.
TEST_F(ZevradRecord, ATakenControlPortEndsTheStart) {
    const uint16_t port = test_free_udp_port();
    ZevradChild first, second;
    // The two daemons get separate database files, so the second cannot fail over a shared
    // database and the port is what they compete for.
    start(first, data, {"--port", std::to_string(port), "--db", data + "/a.db"});
    ControlClient c(port);
    // The first daemon must hold the port before the second starts; otherwise either of them could
    // win it.
    ASSERT_FALSE(control_wait_for_help(c).empty()) << first.output();
    start(second, data, {"--port", std::to_string(port), "--db", data + "/b.db"});
    EXPECT_EQ(second.wait_exit(60000), 1) << second.output();
    EXPECT_TRUE(in_order(second.output(), {"Failed to bind UDP port",
                                           "udp_server_not_listening why=bind_failed port=" +
                                               std::to_string(port) + " waited_ms=0",
                                           "The control port " + std::to_string(port) +
                                               " is already in use (another zevrad or program holds it): "
                                               "start zevrad with another port (--port N).",
                                           "Start failed: control_port"}))
        << second.output();
    EXPECT_EQ(second.output().find("Event loop starting..."), std::string::npos) << second.output();
    // The first daemon must come through the clash unharmed and still stop with status 0.
    EXPECT_EQ(first.stop(), 0);
}

// Three runs on one database: the first stores the command line values, the second starts without
// them and restores them, and the third overrides some and keeps the rest. The sqlite3 reads
// between runs check what was written, not just what was printed.
TEST_F(ZevradRecord, CommandLineIdentityAndPasswordAreStoredAndRestored) {
    const uint16_t port = test_free_udp_port();
    {
        std::string out;
        ASSERT_NO_FATAL_FAILURE(run_until_answering(
            data, port, {"--callsign", "W1AW", "--grid", "FN31pr", "--password", "first-pass"}, &out));
        EXPECT_TRUE(in_order(
            out, {"Callsign from CLI (overrides persisted): W1AW",
                  "Grid from CLI (overrides persisted): FN31pr", "Password from CLI (overrides persisted;",
                  "No persisted relay_policy; defaulting to allow_bulk (3)",
                  "Zevra daemon created: callsign=W1AW, grid=FN31pr"}))
            << out;
    }
    EXPECT_EQ(sqlite_setting(db, "callsign"), "W1AW");
    EXPECT_EQ(sqlite_setting(db, "grid"), "FN31pr");
    // No relay policy was given, yet the default of 3 is written to the database, which is why
    // later runs print it as loaded.
    EXPECT_EQ(sqlite_setting(db, "relay_policy"), "3");
    EXPECT_EQ(sqlite_setting(db, "cluster.set_ts.password"), "");
    const std::string verifier = sqlite_setting(db, "password");
    // The password must not be stored as typed, neither as the whole value nor, by the next check,
    // as a part of it.
    EXPECT_NE(verifier, "first-pass");
    EXPECT_EQ(verifier.find("first-pass"), std::string::npos);
    EXPECT_GT(verifier.size(), 20u);

    // A later start without them restores what was stored; the stored password signs in.
    {
        ZevradChild z;
        // No VOX notice, no telemetry notice.
        start(z, data, {"--port", std::to_string(port), "--audio", "null", "--no-telemetry"});
        ControlClient c(port);
        ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
        std::string r =
            c.request("{\"command\":\"auth\",\"password\":\"first-pass\",\"client_name\":\"t\"}", 5000);
        // A reply without client_id yields the default 0, so above zero means signed in and
        // exactly 0 means refused.
        const int64_t id = json_get_int64(r.c_str(), "client_id", 0);
        EXPECT_GT(id, 0) << r;
        // A real callsign: no "callsign_missing" notice is replayed on subscribing.
        c.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                       ",\"stream\":\"notifications\"}");
        ControlMessage m;
        ASSERT_TRUE(c.receive(&m));
        // In the test of an invalid callsign the notice is the first message after subscribing.
        // Finding the plain reply in that place here shows that no notice came ahead of it.
        EXPECT_EQ(m.text, "{\"type\":\"subscribed\",\"stream\":\"notifications\",\"newly_added\":true}");
        // The password that works on a fresh database must be refused once another one is stored.
        r = c.request("{\"command\":\"auth\",\"password\":\"zevra\"}", 5000);
        EXPECT_EQ(json_get_int64(r.c_str(), "client_id", 0), 0) << r;
        EXPECT_EQ(z.stop(), 0);
        const std::string out = z.output();
        // The closing line is expected to show the defaults N0CALL and AA00aa although W1AW and
        // FN31pr were loaded. It is no sign of the restored identity; the "Loaded persisted" lines
        // are.
        EXPECT_TRUE(in_order(
            out, {"Loaded persisted callsign: W1AW", "Loaded persisted grid: FN31pr",
                  "Loaded persisted password (verifier)", "Loaded persisted relay_policy: 3 (allow_bulk)",
                  "Zevra daemon created: callsign=N0CALL, grid=AA00aa"}))
            << out;
        EXPECT_EQ(out.find("Password from CLI"), std::string::npos);
    }
    EXPECT_EQ(sqlite_setting(db, "password"), verifier);  // untouched without --password

    // The command line wins again over what is stored.
    {
        ZevradChild z;
        // Only the callsign and password are given, so this run has to mix sources: those two from
        // the command line and the grid from the database.
        start(z, data, {"--port", std::to_string(port), "--callsign", "K1ABC", "--password", "second-pass", "--audio", "null"});
        ControlClient c(port);
        ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
        std::string r = c.request("{\"command\":\"auth\",\"password\":\"second-pass\"}", 5000);
        EXPECT_GT(json_get_int64(r.c_str(), "client_id", 0), 0) << r;
        // The replaced password must stop working at once, not only after another restart.
        r = c.request("{\"command\":\"auth\",\"password\":\"first-pass\"}", 5000);
        EXPECT_EQ(json_get_int64(r.c_str(), "client_id", 0), 0) << r;
        EXPECT_EQ(z.stop(), 0);
        EXPECT_TRUE(in_order(
            z.output(), {"Callsign from CLI (overrides persisted): K1ABC", "Loaded persisted grid: FN31pr",
                         "Password from CLI (overrides persisted;"}))
            << z.output();
    }
    EXPECT_EQ(sqlite_setting(db, "callsign"), "K1ABC");
    // The stored verifier has to change with the password, or the next plain start would bring the
    // old one back.
    EXPECT_NE(sqlite_setting(db, "password"), verifier);
    EXPECT_EQ(sqlite_setting(db, "password").find("second-pass"), std::string::npos);
}

TEST_F(ZevradRecord, StoredChoicesAreRestoredWithTheirLines) {
    const uint16_t port = test_free_udp_port();
    {
        std::string out;  // a first run makes the database
        ASSERT_NO_FATAL_FAILURE(run_until_answering(data, port, {}, &out));
    }
    // The entries of lines must appear in the given order; those of absent must appear nowhere in
    // the output.
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // The cases run in this order on one database and a setting stays until a later case replaces
    // it, so they cannot be reordered freely: the last case still reports profile=FZEVRA because
    // the one before stored fzevra_enabled=1. Several values are limited on loading: a beacon
    // interval of 10 becomes 30 s and 100000 becomes 86400 s, a vox_leader_ms of 5000 becomes
    // 2000, and 5 grid characters become 6. A beacon interval of -5 prints no line at all.
    const Case cases[] = {
        {{{"relay_policy", "0"}, {"aprs_beacon_s", "10"}, {"presence_grid_chars", "4"}},
         {"Loaded persisted relay_policy: 0 (listen_only)",
          "config_presence_grid_chars_set src=stored chars=4",
          "Loaded persisted aprs_beacon_s: 30 s (auto-beacon on)"},
         {}},
        {{{"relay_policy", "7"},
          {"aprs_beacon_s", "100000"},
          {"emergency_autorelay", "1"},
          {"presence_grid_chars", "5"}},
         {"Loaded persisted relay_policy: 7 (unknown)", "config_presence_grid_chars_set src=stored chars=6",
          "Loaded persisted emergency_autorelay: on",
          "Loaded persisted aprs_beacon_s: 86400 s (auto-beacon on)"},
         {}},
        {{{"aprs_beacon_s", "-5"},
          {"emergency_autorelay", "0"},
          {"audio_backend", "null"},
          {"audio_capture_device", "hw:1"}},
         {"Loaded persisted audio backend: null", "Loaded persisted capture device: hw:1",
          "Loaded persisted emergency_autorelay: off"},
         {"aprs_beacon_s:"}},
        {{{"fzevra_enabled", "1"},
          {"vox_enabled", "1"},
          {"vox_leader_ms", "5000"},
          {"fm_repeater", "1"},
          {"fm_repeater_lead_ms", "400"}},
         {"channel_access_profile profile=FZEVRA source=boot vox=true vox_leader_ms=2000",
          "fm_channel repeater=true repeater_lead_ms=400 source=boot"},
         {}},
        {{{"vox_enabled", "0"}, {"fm_repeater", "0"}},
         {"channel_access_profile profile=FZEVRA source=boot vox=false vox_leader_ms=0"},
         {"fm_channel"}},
    };
    for (const Case &k : cases) {
        // Keys and values are pasted into the SQL as they are, so a case must not use quotes in
        // them.
        for (const auto &[key, value] : k.settings)
            sqlite_exec(db,
                        "INSERT OR REPLACE INTO settings(key,value) VALUES('" + key + "','" + value + "')");
        std::string out;
        ASSERT_NO_FATAL_FAILURE(run_until_answering(data, port, {}, &out));
        EXPECT_TRUE(in_order(out, k.lines)) << out;
        for (const auto &a : k.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
        // Every case runs with a stored policy, including 0, which must count as a choice and not
        // as a missing one.
        EXPECT_EQ(out.find("No persisted relay_policy"), std::string::npos);
    }
}

TEST_F(ZevradRecord, AStoredCallsignThatIsNotValidRaisesItsNotice) {
    const uint16_t port = test_free_udp_port();
    {
        std::string out;  // a first run makes the database
        ASSERT_NO_FATAL_FAILURE(run_until_answering(data, port, {}, &out));
    }
    // The row is changed while no daemon runs, so the bad callsign is met on loading and does not
    // pass through the command line.
    sqlite_exec(db, "INSERT OR REPLACE INTO settings(key,value) VALUES('callsign','QQQQ')");
    ZevradChild z;
    start(z, data, {"--port", std::to_string(port)});
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    // No password was set on this database, so the default one signs in.
    const std::string r = c.request("{\"command\":\"auth\",\"password\":\"zevra\"}", 5000);
    const int64_t id = json_get_int64(r.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << r;
    c.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                   ",\"stream\":\"notifications\"}");
    ControlMessage m;
    ASSERT_TRUE(c.receive(&m));
    // A stored but unusable callsign has its own code, distinct from the one for a callsign that
    // was never set.
    EXPECT_NE(m.text.find("\"code\":\"callsign_invalid\""), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("callsign_missing"), std::string::npos) << m.text;
    EXPECT_EQ(z.stop(), 0);
    // The value is still loaded and logged as stored; the notice is raised in addition to that.
    EXPECT_NE(z.output().find("Loaded persisted callsign: QQQQ"), std::string::npos);
}

TEST_F(ZevradRecord, StoredDistressRecordsThatCannotBeUsedAreLoggedAndABadBeaconErased) {
    const uint16_t port = test_free_udp_port();
    {
        std::string out;
        ASSERT_NO_FATAL_FAILURE(run_until_answering(data, port, {}, &out));
        // Nothing stored: nothing said about either record.
        EXPECT_EQ(out.find("sos_"), std::string::npos) << out;
    }
    // 22 hex digits are 11 bytes, the length that goes with a frame_count of 1 in the cases below.
    const std::string frames22(22, 'a');  // a frame whose header says drill
    struct Case {
        std::string incident, beacon;
        std::string incident_line;  // empty: no line
        std::string beacon_line;    // what is said of the beacon
        bool beacon_erased;
    };
    // Each beacon differs from a usable one in one way: a frame_count of 16 with digits for one
    // frame, 21 digits instead of 22, a "g" among the digits at the right length, or a saved kind
    // that disagrees with the frames. The incident with seq 127 and crc16 65535 is accepted
    // without a line, while the other three are reported with their kind, or "unset" when the
    // record has none.
    const Case cases[] = {
        {R"({"seq":128,"crc16":5,"call_kind":"drill"})",
         R"({"seq":3,"crc16":9,"frame_count":16,"call_kind":"real","started_ms":5,"frames":")" + frames22 +
             R"("})",
         "sos_last_incident_not_restored kind=drill", "sos_beacon_resume_invalid why=frame_count", true},
        {R"({"seq":1,"crc16":5,"call_kind":"conflict"})",
         R"({"seq":3,"crc16":9,"frame_count":1,"call_kind":"real","started_ms":5,"frames":")" +
             frames22.substr(1) + R"("})",
         "sos_last_incident_not_restored kind=conflict", "sos_beacon_resume_invalid why=frames", true},
        {R"({"seq":1})",
         R"({"seq":3,"crc16":9,"frame_count":1,"call_kind":"drill","started_ms":5,"frames":"0g)" +
             frames22.substr(2) + R"("})",
         "sos_last_incident_not_restored kind=unset", "sos_beacon_resume_invalid why=frames", true},
        // Frames whose headers say drill under a saved real call: never aired, erased.
        {R"({"seq":127,"crc16":65535,"call_kind":"real"})",
         R"({"seq":3,"crc16":9,"frame_count":1,"call_kind":"real","started_ms":5,"frames":")" + frames22 +
             R"("})",
         "", "emerg_call_kind_conflict seq=3 crc16=9 had=real heard=drill where=beacon_resume", true},
        // A usable beacon comes back on the air as a resumed call.
        {R"({"seq":127,"crc16":65535,"call_kind":"real"})",
         R"({"seq":3,"crc16":9,"frame_count":1,"call_kind":"drill","started_ms":5,"frames":")" + frames22 +
             R"("})",
         "", "sos_beacon_resume seq=3", false},
    };
    for (const Case &k : cases) {
        // The records are JSON full of double quotes, so they go through sqlite_script. Both rows
        // are replaced in every case, so nothing is left over from the case before, not even a
        // beacon that was erased or written again.
        sqlite_script(db, "INSERT OR REPLACE INTO settings(key,value) VALUES('emerg_last_incident','" +
                              k.incident + "'),('emerg_beacon','" + k.beacon + "');");
        std::string out;
        ASSERT_NO_FATAL_FAILURE(run_until_answering(data, port, {}, &out));
        // An empty incident_line needs its own branch, because searching for an empty text matches
        // at offset 0 and would prove nothing.
        if (k.incident_line.empty())
            EXPECT_EQ(out.find("sos_last_incident_not_restored"), std::string::npos) << out;
        else
            EXPECT_NE(out.find(k.incident_line), std::string::npos) << out;
        EXPECT_NE(out.find(k.beacon_line), std::string::npos) << out;
        const std::string beacon = sqlite_setting(db, "emerg_beacon");
        if (k.beacon_erased)
            EXPECT_EQ(beacon, "") << out;
        else
            EXPECT_NE(beacon.find("\"seq\":3,"), std::string::npos) << beacon;  // written again by the arm
    }
}

}  // namespace zevrad_record_test
