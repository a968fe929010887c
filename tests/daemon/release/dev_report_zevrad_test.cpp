// A development build's problem report in the running daemon: the test daemon off the simulated
// air, its project mail server our own fake on 127.0.0.1 (HTTPS), its project web server another.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/project_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace dev_report_zevrad_test {

namespace {

// One test drives a child daemon over its control port through preview, refused sends, a delivered
// report, a server refusal and a report with a telemetry snapshot. DevStation starts the two fake
// servers, then the daemon pointed at them, and logs in; feedback() submits, settled() polls until
// the report is finished, and reports() shows what reached the mail server. The steps build on
// each other: report numbers run 1, 2, 3 and the mail server's list keeps growing, so a step added
// or moved changes the numbers expected after it.
const std::string kZevrad = ZEVRA_BIN_DIR "/zevrad_testbuild";
constexpr char kWrong[] = "the attachments are not the ones that were shown; ask for the preview again";

// A missing key reads as an empty string, so a comparison on it fails with a message instead of
// crashing. The string from json_get_string is the caller's to free.
std::string field(const std::string &json, const char *key) {
    char *v = json_get_string(json.c_str(), key);
    std::string out = v ? v : "";
    free(v);
    return out;
}

// Opens the file read-only because the daemon is still using it. A missing file, table or key
// gives an empty string. The value is copied out before the statement is finalized, since SQLite's
// text pointer dies with it, and the handle is closed even after a failed open, as SQLite may hand
// one out then too.
std::string db_setting(const std::string &db, const char *key) {
    sqlite3 *h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT value FROM settings WHERE key = ?;", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

// Members are destroyed in reverse order: the client goes before the child daemon, the daemon
// before the fakes, and the directory that holds its database last. Keep that order when adding
// members.
struct DevStation {
    TestTempDir dir{"zevra-devreport"};
    InetFake mail;
    ProjectFake web;
    ZevradChild z;
    uint16_t port = 0;
    std::unique_ptr<ControlClient> c;
    int64_t id = 0;

    // The fakes have to run before the daemon starts, because their URLs reach it through its
    // environment. False is returned at the first step that fails.
    bool start() {
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!mail.start(ZEVRA_SOURCE_DIR, fo) || !web.start(ZEVRA_SOURCE_DIR) || !web.trust() ||
            !mail.trust_also())
            return false;
        port = test_free_udp_port();
        TestChildOptions o;
        // The fixed commit hash and mailbox are there so that the test can look for them word for
        // word in the preview and the mail.
        o.env = {"ZEVRA_TEST_PROJECT_MAILSERVER_URL=" + mail.url(),
                 "ZEVRA_TEST_UPDATE_BASE_URL=" + web.url(),
                 "ZEVRA_TEST_GIT_HASH=abcdef0123456789abcdef0123456789abcdef01",
                 "ZEVRA_TEST_DEV_MAILBOX=devbox@test.invalid",
                 "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_PHONE_VOLUME_FILE=" + dir.path + "/volume"};
        // The first two numbers are the level and its maximum: 7 of 15 is 46.7 percent, which the
        // preview shows as 47%.
        if (!test_write_file(dir.path + "/volume", "7 15 0 0\n")) return false;
        const std::vector<std::string> args = {
            "--port",        std::to_string(port), "--local-only", "--ws",    "0",
            "--no-log-file", "--callsign",         "N0DEV",        "--audio", "null",
            "--password",    "s3cret-pass"};
        if (!z.start_with(kZevrad, dir.path, args, o) ||
            !z.wait_for_output("Press Ctrl+C", test_wait_ms(30000)))
            return false;
        c = std::make_unique<ControlClient>(port);
        if (control_wait_for_help(*c).empty()) return false;
        // The login yields the client id that every later request carries; a refused login leaves
        // it at 0, and start() fails.
        id = json_get_int64(c->request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}").c_str(),
                            "client_id", 0);
        return id > 0;
    }
    // The members are pasted in as raw JSON after the command, so they must begin with a comma and
    // be escaped already.
    std::string feedback(const std::string &members) {
        return c->request(
            "{\"client_id\":" + std::to_string(id) + ",\"command\":\"submit_feedback\"" + members + "}",
            test_wait_ms(10000));
    }
    std::string status() {
        return c->request("{\"client_id\":" + std::to_string(id) +
                          ",\"command\":\"get_field_telemetry_status\"}");
    }
    // Waits until the report's state leaves "sending"; the last status.
    std::string settled(int64_t seq) {
        const uint64_t until = platform_raw_ms() + test_wait_ms(30000);
        std::string s;
        while (platform_raw_ms() < until) {
            s = status();
            // The number must match as well as the state, or the finished state of an earlier
            // report could be taken for this one's.
            if (json_get_int64(s.c_str(), "report_seq", -1) == seq && field(s, "report_state") != "sending")
                break;
            platform_sleep_us(50000);
        }
        // On a timeout this is the last status seen, possibly still "sending", so the caller's
        // check fails and prints it.
        return s;
    }
    // The dev_report requests the mail server got, oldest first.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        // The command travels as JSON inside a JSON string, so its quotes carry a backslash. Both
        // spacings after the colon are accepted.
        for (const std::string &r : mail.requests())
            if (r.find("\\\"command\\\": \\\"dev_report\\\"") != std::string::npos ||
                r.find("\\\"command\\\":\\\"dev_report\\\"") != std::string::npos)
                out.push_back(r);
        return out;
    }
};

TEST(DevReportZevrad, PreviewSendRefusalsAndTheServersAnswers) {
    DevStation s;
    ASSERT_TRUE(s.start()) << s.z.output();
    const std::string ticks = ",\"attach_journal\":false,\"attach_audio\":false";
    // Without "confirm" the request only previews; nothing is sent.
    const std::string p = s.feedback(",\"text\":\"the radio froze\"" + ticks);
    EXPECT_EQ(field(p, "type"), "feedback_preview") << p;
    EXPECT_EQ(field(p, "report_route"), "dev_direct");
    EXPECT_NE(field(p, "route_words").find("development mailbox devbox@test.invalid"), std::string::npos)
        << p;
    const int64_t bytes = json_get_int64(p.c_str(), "attach_bytes", -1);
    const std::string shown = field(p, "attach_text");
    ASSERT_GT(bytes, 0) << p;
    // The byte count announced must be exactly that of the text shown, since the client sends this
    // number back when confirming.
    EXPECT_EQ(static_cast<int64_t>(shown.size()), bytes);
    EXPECT_EQ(shown.rfind("=== Device and platform ===\nplatform: linux-", 0), 0u) << shown;
    EXPECT_NE(shown.find("git abcdef0123456789abcdef0123456789abcdef01\n"), std::string::npos);
    EXPECT_NE(shown.find("\nos: Linux "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\naudio: backend null, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nphone media volume: 47% (7 of 15)\nphone volume note: The phone"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\nrig as set: kind "), std::string::npos) << shown;
    EXPECT_NE(p.find("\"part_id\":\"daemon_log\",\"offered\":false,\"ticked\":false,\"part_bytes\":0,"
                     "\"part_words\":\"No log file: this daemon writes none.\""),
              std::string::npos)
        << p;

    // A send whose ticks or sizes differ from the preview's is refused and nothing leaves.
    const std::string sizes = ",\"expect_attach_bytes\":" + std::to_string(bytes);
    // The size is the preview's own here and only the device tick is changed, so the ticks are
    // compared by themselves and not just through the size.
    EXPECT_EQ(field(s.feedback(",\"text\":\"the radio froze\",\"confirm\":true,\"attach_device_info\":false" +
                               ticks + sizes),
                    "error"),
              kWrong);
    EXPECT_EQ(field(s.feedback(",\"text\":\"the radio froze\",\"confirm\":true" + ticks +
                               ",\"expect_attach_bytes\":" + std::to_string(bytes + 1)),
                    "error"),
              kWrong);
    EXPECT_TRUE(s.reports().empty());

    // As shown: the mail goes to the development mailbox and the status follows it to "sent".
    std::string r = s.feedback(",\"text\":\"the radio froze\",\"confirm\":true" + ticks + sizes);
    EXPECT_EQ(field(r, "type"), "feedback_saved") << r;
    EXPECT_EQ(field(r, "report_route"), "dev_direct");
    // The reply's snapshot number is what the status later gives as report_seq, so it is the
    // number to wait for.
    const int64_t first = json_get_int64(r.c_str(), "snapshot", 0);
    EXPECT_EQ(first, 1);
    std::string st = s.settled(first);
    EXPECT_EQ(field(st, "report_state"), "sent") << st;
    std::vector<std::string> got = s.reports();
    ASSERT_EQ(got.size(), 1u);
    const std::string install = db_setting(s.dir.path + "/zevra.db", "devfb.install_id");
    // This must stop the test: with an empty id the search for "dev installation: " below would
    // match any mail that has the line.
    ASSERT_EQ(install.size(), 32u);
    const std::string body = got[0];
    // Quotes are escaped once and line breaks inside the mail text twice, because the text is a
    // string within the command, which is itself a string in the request.
    for (const std::string &want :
         {std::string("\\\"to\\\":\\\"devbox@test.invalid\\\""), std::string("\\\"type\\\":\\\"feedback\\\""),
          std::string("\\\"from\\\":\\\"N0DEV\\\""), std::string("\\\"req_id\\\":1"),
          std::string("channel: dev\\\\ngit: abcdef0123456789abcdef0123456789abcdef01\\\\n"),
          "dev installation: " + install, std::string("the radio froze\\\\n\\\\n=== Device and platform ==="),
          std::string("-- \\\\nSent by hand from a development build of Zevra.\\\\n")})
        EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;

    // The server's refusal reaches the status; the installation id is the one made at first.
    ASSERT_TRUE(s.mail.mail_state(R"({"dev_report": {"status": 429, "code": "too_many_dev_reports"}})"));
    // No expected size is given, so this send is not held to the earlier preview.
    r = s.feedback(",\"text\":\"again\",\"confirm\":true" + ticks);
    EXPECT_EQ(json_get_int64(r.c_str(), "snapshot", 0), 2) << r;
    st = s.settled(2);
    EXPECT_EQ(field(st, "report_state"), "failed") << st;
    EXPECT_EQ(field(st, "report_error"), "too many reports from here today; try tomorrow");
    got = s.reports();
    // The refused report counts too: the server received it before answering 429.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find("dev installation: " + install), std::string::npos);
    EXPECT_EQ(db_setting(s.dir.path + "/zevra.db", "devfb.install_id"), install);
    EXPECT_TRUE(s.z.wait_for_output("dev_report_upload", test_wait_ms(5000)));

    // With the journal ticked the development telemetry takes one snapshot, which the mail names:
    // the station records once its operator has accepted the telemetry notice.
    ASSERT_TRUE(s.mail.mail_state("{}"));
    const std::string accepted = s.c->request("{\"client_id\":" + std::to_string(s.id) +
                                              ",\"command\":\"set_field_telemetry\",\"acknowledge_notice\":true}");
    ASSERT_NE(accepted.find("\"notice_acknowledged\":true"), std::string::npos) << accepted;
    // The journal tick is left out rather than set, so it keeps its default, unlike in the sends
    // above that turned it off.
    r = s.feedback(",\"text\":\"with the journal\",\"confirm\":true,\"attach_audio\":false");
    EXPECT_EQ(json_get_int64(r.c_str(), "snapshot", 0), 3) << r;
    st = s.settled(3);
    EXPECT_EQ(field(st, "report_state"), "sent") << st;
    got = s.reports();
    ASSERT_EQ(got.size(), 3u);
    const std::string tel_id = field(st, "install_id");
    ASSERT_EQ(tel_id.size(), 32u) << st;
    // The snapshot number follows the id as digits padded with zeros. Only seven zeros are
    // matched, which leaves the last digit open, since the recording takes snapshots of its own.
    EXPECT_NE(got[2].find("telemetry snapshot: " + tel_id + "/0000000"), std::string::npos) << got[2];
    // The recording's start snapshot and the report's go up (on a busy machine in either order,
    // or with another snapshot of the recording between them).
    ASSERT_TRUE(s.web.wait_requests(2, test_wait_ms(30000)));
    std::string report;
    // Each round waits for one more upload and searches all of them again. If the report comes
    // third, the round for two finds nothing and the round for three does. After four uploads, or
    // a wait that runs out, the text stays empty and the check below fails.
    for (size_t n = 2; report.empty() && n <= 4; n++) {
        if (!s.web.wait_requests(n, test_wait_ms(30000))) break;
        const std::vector<std::string> got_web = s.web.requests();
        for (size_t i = 0; i < got_web.size() && report.empty(); i++)
            if (got_web[i].find("with the journal") != std::string::npos) report = got_web[i];
    }
    EXPECT_NE(report.find("/api/telemetry/v1/dev/upload"), std::string::npos) << report;
}

}  // namespace

}  // namespace dev_report_zevrad_test
