// Telemetry in the running daemon: the test daemon (build constants from ZEVRA_TEST_ variables)
// with its project server set to our own fake on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/compress.h"
#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/project_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tel_zevrad_test {

namespace {

// ZEVRA_BIN_DIR has to be a string literal, because the path is built by joining adjacent
// literals.
const std::string kZevrad = ZEVRA_BIN_DIR "/zevrad_testbuild";

// One station under test: its directory, the fake project server and the daemon process. fake_up()
// has to succeed before start(), which passes the fake's URL to the daemon. start() can be called
// again after the process has ended, and since the directory stays the same, the new run finds
// what the last one stored; the tests for later runs depend on that. Members are destroyed in
// reverse order, so the process object goes before the server and the directory it uses.
struct Daemon {
    TestTempDir dir{"zevra-tel-daemon"};
    ProjectFake fake;
    ZevradChild z;
    uint16_t port = 0;

    bool fake_up() { return fake.start(ZEVRA_SOURCE_DIR) && fake.trust(); }
    bool start(const std::vector<std::string> &extra, const std::vector<std::string> &env = {}) {
        // Each run picks its port anew, so a client has to be built from r.port after start(), and
        // not kept across a restart.
        port = test_free_udp_port();
        std::vector<std::string> args = {"--port", std::to_string(port), "--local-only", "--ws", "0",
                                         "--no-log-file", "--callsign", "N0TEL", "--audio", "null"};
        args.insert(args.end(), extra.begin(), extra.end());
        TestChildOptions o;
        // The 200 ms tick keeps the waits for journal and uploads short, and the config home
        // inside the temporary directory keeps a user's own configuration out of the run.
        o.env = {"ZEVRA_TEST_UPDATE_BASE_URL=" + fake.url(), "ZEVRA_TELEMETRY_TICK_MS=200",
                 "XDG_CONFIG_HOME=" + dir.path + "/config"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        // Success means the ready line was seen, not just that the process was launched. The
        // banner checks read output() straight after this, so they rely on their text being
        // printed before that line.
        return z.start_with(kZevrad, dir.path, args, o) && z.wait_for_output("Press Ctrl+C", test_wait_ms(30000));
    }
    // The name is appended unchanged, so it needs its leading slash; without a name the result is
    // the telemetry directory itself.
    std::string tel(const std::string &name = "") const { return dir.path + "/telemetry" + name; }
    std::string spool(int n) const {
        char name[32];
        // Numbers are padded to eight digits: spool(1) ends in /spool/00000001.json.zst.
        snprintf(name, sizeof name, "/spool/%08d.json.zst", n);
        return tel(name);
    }
};

std::string unpack(const std::string &path) {
    std::string z = test_read_file(path);
    // The output buffer is fixed at 64 MiB (64 << 20 bytes), which bounds the size of a snapshot
    // these tests can unpack.
    std::string out(64 << 20, '\0');
    int64_t n = compression_decompress(1, nullptr, z.data(), z.size(), out.data(), out.size());
    // A decompression error becomes an empty text, so a later search for an expected member fails.
    // Otherwise the buffer is cut to the n bytes written, dropping the zero padding.
    return n < 0 ? "" : out.substr(0, static_cast<size_t>(n));
}

// Gives only the permission bits, so a directory and a file compare alike. A failed stat gives 0,
// which matches neither 0700 nor 0600.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Everything telemetry kept or sent: its files (unpacked when compressed; an uploaded snapshot
// leaves a gap in the spool) and the requests the project server had, as one text.
std::string kept_texts(const Daemon &r) {
    std::string all = test_read_file(r.tel("/journal.jsonl"));
    // Tries numbers 0 to 63 instead of stopping at the first missing file, since later snapshots
    // can still be there after a gap.
    for (int n = 0; n < 64; n++)
        if (access(r.spool(n).c_str(), F_OK) == 0) all += unpack(r.spool(n));
    for (const std::string &q : r.fake.requests()) all += q;
    return all;
}

// Follows one run through consent: traffic before it, acceptance, the start snapshot, traffic
// after it, then the shutdown snapshot. The two messages carry distinct marker texts, so a search
// over everything kept shows which side of the consent was recorded.
TEST(TelZevrad, FreshStationRecordsNothingBeforeConsent) {
    Daemon r;
    ASSERT_TRUE(r.fake_up());
    ASSERT_TRUE(r.start({"--password", "s3cret-pass"}));
    EXPECT_NE(
        r.z.output().find("  Telemetry: waiting for your consent: nothing is recorded or sent to the project "
                          "until you accept the notice below.\n"),
        std::string::npos)
        << r.z.output();
    EXPECT_NE(r.z.output().find("  Notice:   This development build reports to"), std::string::npos);
    // A client that subscribes to the notifications finds the blocking telemetry notice up.
    ControlClient c(r.port);
    ASSERT_FALSE(control_wait_for_help(c).empty());
    const std::string auth = c.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}");
    // The default 0 stands for a missing member, so the check below also catches a refused login.
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    // Commands go on a client of their own: the first one hears the notifications.
    ControlClient k(r.port);
    const int64_t kid =
        json_get_int64(k.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}").c_str(), "client_id", 0);
    ASSERT_GT(kid, 0);
    // Wraps the members in an object with this client's id, so callers pass a comma-separated list
    // without braces.
    auto cmd = [&](const std::string &members) {
        return k.request("{\"client_id\":" + std::to_string(kid) + "," + members + "}", test_wait_ms(15000));
    };
    c.send_command("{\"client_id\":" + std::to_string(id) + ",\"command\":\"subscribe\",\"stream\":\"notifications\"}");
    std::string notice;
    ControlMessage m;
    // Other messages are skipped until the notice turns up. If receive gives up first, notice
    // stays empty and the check below fails.
    while (notice.empty() && c.receive(&m, test_wait_ms(10000)))
        if (m.text.find("\"code\":\"telemetry_notice\"") != std::string::npos) notice = m.text;
    EXPECT_NE(notice.find("\"disposition\":\"blocking\""), std::string::npos) << notice;
    // Traffic before the notice is accepted: nothing of it is kept, then or later.
    EXPECT_NE(cmd("\"command\":\"send\",\"dst\":\"N0XYZ\",\"message\":\"before-consent-4711\"").find("Message held"),
              std::string::npos);
    // Not even the telemetry directory may exist before consent.
    EXPECT_NE(access(r.tel().c_str(), F_OK), 0);
    const std::string accepted = cmd("\"command\":\"set_field_telemetry\",\"acknowledge_notice\":true");
    EXPECT_NE(accepted.find("\"notice_acknowledged\":true"), std::string::npos) << accepted;
    // Waiting for the start snapshot before sending again puts the second message after it, which
    // is why that text is looked for in the shutdown snapshot.
    ASSERT_TRUE(r.z.wait_for_output("telemetry_snapshot", test_wait_ms(20000)));
    EXPECT_NE(cmd("\"command\":\"send\",\"dst\":\"N0XYZ\",\"message\":\"after-consent-0815\"").find("Message held"),
              std::string::npos);
    // The journal reaches its file on a tick.
    std::string journal;
    // Polls up to 2000 times with 10 ms pauses, about 20 seconds, and ends at the first non-empty
    // read.
    for (int i = 0; i < 2000 && journal.empty(); ++i) {
        usleep(10000);
        journal = test_read_file(r.tel("/journal.jsonl"));
    }
    ASSERT_FALSE(journal.empty());
    // rfind with position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(journal.rfind("{\"wall_ms\":", 0), 0u);
    EXPECT_TRUE(access(r.tel("/running").c_str(), F_OK) == 0);
    EXPECT_EQ(mode_of(r.tel()), 0700u);
    EXPECT_EQ(mode_of(r.tel("/journal.jsonl")), 0600u);
    EXPECT_EQ(mode_of(r.spool(0)), 0600u);
    std::string doc = unpack(r.spool(0));
    // The compared prefix stops at the opening quote of install_id, leaving its value open.
    // Sequence number 0 agrees with the file number.
    EXPECT_EQ(doc.rfind("{\"snapshot_format\":1,\"snap_seq\":0,\"snap_reason\":\"start\",\"operator_note\":\"\","
                        "\"install_id\":\"",
                        0),
              0u)
        << doc.substr(0, 200);
    const char *order[] = {"\"callsign\":\"N0TEL\"", "\"since_ms\":", "\"until_ms\":", "\"build\":{", "\"clock\":{",
                           "\"system\":{\"os_name\":\"Linux\"", "\"process\":{", "\"state\":{", "\"audio_diag\":{",
                           "\"session\":{", "\"config\":{", "\"counters\":{", "\"tables\":{\"messages\":[",
                           "\"journal\":["};
    size_t at = 0;
    // Each search starts where the last member was found, so a member that is present but too
    // early in the document fails as well.
    for (const char *member : order) {
        size_t p = doc.find(member, at);
        ASSERT_NE(p, std::string::npos) << member;
        at = p;
    }
    EXPECT_EQ(doc.back(), '}');
    r.z.stop();
    // A clean stop leaves the "shutdown" snapshot and no running marker.
    const std::string last = unpack(r.spool(1));
    EXPECT_NE(last.find("\"snap_reason\":\"shutdown\""), std::string::npos);
    EXPECT_NE(last.find("after-consent-0815"), std::string::npos) << "traffic after consent is recorded";
    EXPECT_NE(access(r.tel("/running").c_str(), F_OK), 0);
    const std::string kept = kept_texts(r);
    EXPECT_EQ(kept.find("before-consent-4711"), std::string::npos) << "traffic before consent was recorded";
    // The operator's password reaches no telemetry file.
    EXPECT_EQ(kept.find("s3cret-pass"), std::string::npos);
    // The files are also searched as they lie on disk, in addition to the unpacked text above.
    for (const std::string &f : {r.tel("/journal.jsonl"), r.spool(0), r.spool(1)})
        EXPECT_EQ(test_read_file(f).find("s3cret-pass"), std::string::npos) << f;
}

// Two runs share one directory: the first fills the spool while the server answers 503, the second
// has to deliver it in order.
TEST(TelZevrad, AcceptedTelemetryUploadsTheSnapshotsWaitingFirst) {
    Daemon r;
    ASSERT_TRUE(r.fake_up());
    // Accepted, but the server is away for the first run: its snapshots wait in the spool.
    ASSERT_TRUE(r.fake.answers("{\"default\":{\"status\":503}}"));
    ASSERT_TRUE(r.start({"--telemetry-ok"}));
    ASSERT_TRUE(r.z.wait_for_output("telemetry_snapshot", test_wait_ms(20000)));
    r.z.stop();
    // Requests from the first run stay in the fake's list, so their count is the offset at which
    // the second run's begin.
    const size_t first = r.fake.requests().size();
    ASSERT_TRUE(r.fake.answers("{\"default\":{\"status\":200}}"));
    // No flag this time: the acceptance given in the first run has to be remembered.
    ASSERT_TRUE(r.start({}));
    EXPECT_NE(r.z.output().find("  Telemetry: on: this station reports what it does to the project at "),
              std::string::npos)
        << r.z.output();
    ASSERT_TRUE(r.fake.wait_requests(first + 3, test_wait_ms(30000)));
    ASSERT_TRUE(r.z.wait_for_output("telemetry_uploaded", test_wait_ms(20000)));
    auto reqs = r.fake.requests();
    // The last run's start and shutdown snapshots go first, then this run's start.
    const char *reasons[] = {"\\\"snap_reason\\\":\\\"start\\\"", "\\\"snap_reason\\\":\\\"shutdown\\\"",
                             "\\\"snap_reason\\\":\\\"start\\\""};
    for (size_t i = 0; i < 3; ++i) {
        const std::string &q = reqs[first + i];
        EXPECT_NE(q.find("\"path\": \"/api/telemetry/v1/dev/upload\""), std::string::npos);
        // Numbering continues across runs: 0 and 1 come from the first run, 2 from the second.
        EXPECT_NE(q.find("[\"X-Zevra-Snapshot\", \"" + std::to_string(i) + "\"]"), std::string::npos) << q.substr(0, 600);
        EXPECT_NE(q.find(reasons[i]), std::string::npos) << i;
    }
}

TEST(TelZevrad, NoTelemetryStoresOffAndRecordsNothing) {
    Daemon r;
    ASSERT_TRUE(r.fake_up());
    ASSERT_TRUE(r.start({"--no-telemetry"}));
    EXPECT_NE(
        r.z.output().find("  Telemetry: off: nothing of this station is recorded or sent to the project "
                          "(--telemetry turns it on).\n  !! Telemetry is off."),
        std::string::npos)
        << r.z.output();
    r.z.stop();
    EXPECT_NE(access(r.tel().c_str(), F_OK), 0);
    // Kept across runs.
    ASSERT_TRUE(r.start({}));
    // The second start has no flag, so "off" can only come from the stored choice.
    EXPECT_NE(r.z.output().find("  Telemetry: off: "), std::string::npos) << r.z.output();
    r.z.stop();
    EXPECT_NE(access(r.tel().c_str(), F_OK), 0);
}

// The snapshot has to exist before the kill, so that the killed run leaves number 0 and the next
// start writes number 1.
TEST(TelZevrad, KilledDaemonStartsNextWithAnUncleanExitSnapshot) {
    Daemon r;
    ASSERT_TRUE(r.fake_up());
    ASSERT_TRUE(r.start({"--no-telemetry"}));
    r.z.stop();
    ASSERT_TRUE(r.fake.answers("{\"default\":{\"status\":503}}"));  // the snapshots stay in the spool
    ASSERT_TRUE(r.start({"--telemetry", "--telemetry-ok"}));
    ASSERT_TRUE(r.z.wait_for_output("telemetry_snapshot", test_wait_ms(20000)));
    // SIGKILL cannot be caught, so the daemon gets no chance to write a shutdown snapshot or
    // remove its running marker.
    r.z.signal(SIGKILL);
    r.z.wait_exit();
    ASSERT_TRUE(r.start({}));
    ASSERT_TRUE(r.z.wait_for_output("start_after_unclean_exit", test_wait_ms(20000)));
    r.z.stop();
    EXPECT_NE(unpack(r.spool(1)).find("\"snap_reason\":\"start_after_unclean_exit\""), std::string::npos);
    EXPECT_NE(unpack(r.spool(1)).find("\"previous_run_unclean\":true"), std::string::npos);
}

}  // namespace

namespace {

// The sound backend's device list reaches the environment of a report's snapshot.
TEST(TelZevrad, AReportCarriesTheSoundBackendsDevices) {
    Daemon r;
    ASSERT_TRUE(r.fake_up());
    const std::string conf = r.dir.path + "/test.conf";
    // Both devices are defined in this file on null plugins, so the test needs no sound hardware;
    // playback goes to a file.
    ASSERT_TRUE(test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + r.dir.path +
                                          "/out.raw\" format \"raw\" }\npcm.zevra_in { type null }\n"));
    ASSERT_TRUE(r.start({"--password", "s3cret-pass"}, {"ZEVRA_ALSA_CONF=" + conf}));
    ControlClient c(r.port);
    ASSERT_FALSE(control_wait_for_help(c).empty());
    const int64_t id = json_get_int64(
        c.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}").c_str(), "client_id", 0);
    ASSERT_GT(id, 0);
    // Commands go on a client of their own: the first one hears the notifications.
    ControlClient k(r.port);
    const int64_t kid =
        json_get_int64(k.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}").c_str(), "client_id", 0);
    ASSERT_GT(kid, 0);
    auto cmd = [&](const std::string &members) {
        return k.request("{\"client_id\":" + std::to_string(kid) + "," + members + "}", test_wait_ms(15000));
    };
    ASSERT_TRUE(r.z.wait_for_output("Audio device watch started", test_wait_ms(30000)));
    const std::string swapped =
        cmd("\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"capture_device\":\"zevra_in\","
            "\"playback_device\":\"zevra_out\"");
    ASSERT_NE(swapped.find("\"type\":\"audio_backend_set\""), std::string::npos) << swapped;
    // The reply alone is not taken as the end of the swap; the report is requested only once the
    // log says it is complete.
    ASSERT_TRUE(r.z.wait_for_output("Audio backend swap complete: alsa", test_wait_ms(30000)));
    const std::string saved = cmd("\"command\":\"field_telemetry_report\",\"note\":\"which devices?\"");
    // The default is -1 because 0 is a valid snapshot number.
    const int64_t n = json_get_int64(saved.c_str(), "snapshot", -1);
    ASSERT_GE(n, 0) << saved;
    const std::string doc = unpack(r.spool(static_cast<int>(n)));
    const size_t env = doc.find("\"environment\":{");
    ASSERT_NE(env, std::string::npos) << doc.substr(0, 300);
    // Each search starts from the previous match, which ties the device list to the environment
    // and the device to that list.
    const size_t list = doc.find("\"backend_devices\":[{\"name\":\"", env);
    ASSERT_NE(list, std::string::npos);
    EXPECT_NE(doc.find("\"id\":\"zevra_in\",\"default\":false,\"direction\":3,\"max_rate\":", list),
              std::string::npos)
        << doc.substr(list, 400);
    // The clock's synchronisation stays unknown.
    EXPECT_NE(doc.find("\"clock\":{\"wall_ms\":"), std::string::npos);
    EXPECT_NE(doc.find("\"sync_known\":false,\"ntp_synced\":false"), std::string::npos);
}

}  // namespace

}  // namespace tel_zevrad_test
