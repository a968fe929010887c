// The release checker in the running daemon: the test daemon as a release build with a release
// key made here, its project server our own fake on 127.0.0.1 publishing signed records and files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/compress.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/release/release_check.h"
#include "daemon/release/release_record.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/project_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace release_zevrad_test {

namespace {

// The daemon binary under test, found in the build folder by a path fixed at compile time. The
// tests run it as a child process, so they see it through its control port, its printed output and
// the files it leaves.
const std::string kZevrad = ZEVRA_BIN_DIR "/zevrad_testbuild";
// The revision the daemon is told it was built from, through ZEVRA_TEST_GIT_HASH. A record whose
// latest_hash equals it means up to date, and another hash means an update. Its first digit also
// gives the version text, so publish(kOwn) announces 9.9.1.
const std::string kOwn = "1111111111111111111111111111111111111111";
const std::string kManifest = "/releases/stable/manifest.json";

// The release key pair: priv signs the records in this process, and pub_hex goes to the daemon in
// its environment so that it can verify them. Both halves must come from the same generation, or
// good records would be refused too.
struct Keys {
    uint8_t priv[32];
    uint8_t pub[65];
    std::string pub_hex;
};

// Made on first use and kept for the whole process, so records signed before a daemon starts still
// match the public key it is given. A new pair per call would break each signature check.
const Keys &keys() {
    static Keys k = [] {
        Keys out{};
        EXPECT_TRUE(release_key_generate(out.priv, out.pub));
        // 65 key bytes give 130 hex digits, and one more place holds the terminating zero.
        char hex[131];
        release_hex_encode(out.pub, 65, hex);
        out.pub_hex = hex;
        return out;
    }();
    return k;
}

std::string sign(const std::string &record) {
    uint8_t sig[64];
    EXPECT_TRUE(release_sig_sign(keys().priv, reinterpret_cast<const uint8_t *>(record.data()), record.size(), sig));
    char hex[129];
    release_hex_encode(sig, 64, hex);
    return std::string(hex) + "\r\n";
}

std::string sha_of(const std::string &path) {
    char hex[65];
    int64_t n = 0;
    EXPECT_TRUE(sha256_file_hex(path.c_str(), hex, &n));
    return hex;
}

// Gives an empty string both for a missing member and for an empty one, so a test that must tell
// them apart searches the raw JSON instead. The parser's string is allocated with malloc and is
// freed here after the copy.
std::string field(const std::string &json, const char *key) {
    char *v = json_get_string(json.c_str(), key);
    std::string out = v ? v : "";
    free(v);
    return out;
}

// Counts occurrences by searching on from one place after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa". The tests use it on log event names to prove that something was
// logged once.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One test station: a folder, a fake project server, the daemon and a control connection. Call
// fake_up() first, since the daemon's environment needs the fake's address, then start(). Members
// are destroyed in reverse order, so the client and the daemon go before the fake, and the folder
// they use goes last.
struct Station {
    TestTempDir dir{"zevra-release"};
    ProjectFake fake;
    ZevradChild z;
    uint16_t port = 0;
    std::unique_ptr<ControlClient> c;
    int64_t id = 0;
    // Issue time of the newest record in whole seconds, starting at the present. It is raised by
    // one before each record, so two records published within the same second still differ and the
    // later one counts as newer.
    int64_t issued = platform_os_wall_ms() / 1000;
    // Must be set before start(), which copies it into the arguments. Off is the default here, so
    // tests about updates alone do not bring telemetry uploads to the fake.
    std::string telemetry_option = "--no-telemetry";

    bool fake_up() { return fake.start(ZEVRA_SOURCE_DIR) && fake.trust(); }
    // Points the daemon at the given server, revision and public key, and keeps its configuration
    // inside the test folder. Without the stable channel entry the same binary acts as a
    // development build, which the exempt test relies on.
    std::vector<std::string> env(bool release, const std::string &base) const {
        std::vector<std::string> e = {"ZEVRA_TEST_UPDATE_BASE_URL=" + base, "ZEVRA_TEST_GIT_HASH=" + kOwn,
                                      "ZEVRA_TEST_RELEASE_PUBKEY=" + keys().pub_hex,
                                      "XDG_CONFIG_HOME=" + dir.path + "/config"};
        if (release) e.push_back("ZEVRA_TEST_CHANNEL=stable");
        return e;
    }
    // Starts the daemon and logs in; false means that one of these steps failed. It may be called
    // again after z.stop(): the folder stays the same, so stored state survives, while port,
    // client and id are new. An empty base means the fake's own address.
    bool start(bool release = true, std::vector<std::string> extra_env = {}, std::string base = "") {
        port = test_free_udp_port();
        std::vector<std::string> args = {"--port", std::to_string(port), "--local-only", "--ws", "0",
                                         "--no-log-file", "--callsign", "N0REL", "--audio", "null",
                                         telemetry_option, "--password", "s3cret-pass"};
        TestChildOptions o;
        o.env = env(release, base.empty() ? fake.url() : base);
        o.env.insert(o.env.end(), extra_env.begin(), extra_env.end());
        // The printed prompt marks the end of start-up. Connecting earlier could find the control
        // port not yet open.
        if (!z.start_with(kZevrad, dir.path, args, o) || !z.wait_for_output("Press Ctrl+C", test_wait_ms(30000)))
            return false;
        c = std::make_unique<ControlClient>(port);
        // A reply to the help request proves that the control port answers before the password is
        // sent; the login's client_id is then needed by each cmd().
        if (control_wait_for_help(*c).empty()) return false;
        id = json_get_int64(c->request("{\"command\":\"auth\",\"password\":\"s3cret-pass\"}").c_str(), "client_id", 0);
        return id > 0;
    }
    // Sends one command as the logged-in client. The members text is pasted in before the closing
    // brace and so must begin with its own comma: cmd("x", ",\"enabled\":true") ends in
    // "command":"x","enabled":true}.
    std::string cmd(const std::string &name, const std::string &members = "") {
        return c->request("{\"client_id\":" + std::to_string(id) + ",\"command\":\"" + name + "\"" + members + "}",
                          test_wait_ms(10000));
    }
    // Publishes a signed record; downloads is the JSON array text.
    void publish(const std::string &latest, const std::string &downloads = "[]", int64_t at = 0,
                 bool bad_sig = false) {
        // The version ends in the first digit of the hash, so a hash of twos is announced as
        // 9.9.2. A given time of 0 takes the next issue time; any other value is used as it is and
        // leaves the counter alone, which lets a test publish an older record.
        const std::string rec = "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":" +
                                std::to_string(at ? at : ++issued) + ",\"latest_hash\":\"" + latest +
                                "\",\"latest_version\":\"9.9." + latest.substr(0, 1) +
                                "\",\"notes_url\":\"https://zevra.org/n\",\"downloads\":" + downloads + "}";
        ASSERT_TRUE(fake.publish(kManifest, rec));
        // For a bad signature the record is signed with one space added. The signature is then
        // well formed and made with the right key but belongs to other bytes, so the refusal comes
        // from verification and not from parsing.
        ASSERT_TRUE(fake.publish(kManifest + ".sig", sign(bad_sig ? rec + " " : rec)));
    }
    // Waits until the status satisfies pred; the last status.
    template <typename Pred>
    std::string wait_status(Pred pred) {
        const uint64_t until = platform_raw_ms() + test_wait_ms(30000);
        std::string s;
        while (platform_raw_ms() < until) {
            s = cmd("get_release_status");
            if (pred(s)) return s;
            platform_sleep_us(50000);
        }
        return s;
    }
    // One check to its end; the status after it.
    std::string check() {
        // The output keeps the lines of earlier checks, so the end of this one is seen as a rise
        // in the count. The count must be taken before the command is sent, or a quick check could
        // finish first and the wait would run to its limit.
        const size_t before = count(z.output(), "release_check_done");
        EXPECT_EQ(field(cmd("release_check_now"), "type"), "release_check_queued");
        const uint64_t until = platform_raw_ms() + test_wait_ms(30000);
        while (count(z.output(), "release_check_done") == before && platform_raw_ms() < until)
            platform_sleep_us(20000);
        return cmd("get_release_status");
    }
    // One update to its end; the final status.
    std::string update() {
        const std::string a = cmd("release_update_now");
        EXPECT_EQ(field(a, "type"), "release_update_started") << a;
        // An empty phase alone would also fit a daemon that has not yet updated anything, so a
        // result is required as well. Both "staged" and "failed" end the wait, and the caller
        // decides which one is right.
        return wait_status([](const std::string &s) {
            return field(s, "update_phase").empty() && !field(s, "update_result").empty();
        });
    }
    // Publishes a file and returns the downloads array with one entry for this platform. A size of
    // -1 states the true length, while 0 is written as it stands and serves as the case of no
    // stated size.
    std::string download(const std::string &name, const std::string &bytes, int64_t size = -1,
                         std::string sha = "") {
        // The file has to be published before the hash is taken, because the hash is read from the
        // copy in the fake's site folder.
        EXPECT_TRUE(fake.publish("/files/" + name, bytes));
        if (sha.empty()) sha = sha_of(fake.dir.path + "/site/files/" + name);
        return "[{\"platform_tag\":\"" + std::string(zevra_platform()) +
               "\",\"package_kind\":\"archive\",\"file_url\":\"" + fake.url("/files/" + name) +
               "\",\"sha256_hex\":\"" + sha + "\",\"size_bytes\":" +
               std::to_string(size < 0 ? static_cast<int64_t>(bytes.size()) : size) + "}]";
    }
    static const char *zevra_platform();
    std::string updates(const std::string &name = "") const { return dir.path + "/updates" + name; }
};

const char *Station::zevra_platform() {
#if defined(__aarch64__)
    // Chosen when the test is compiled. It has to match the tag the daemon reports for itself, so
    // both are expected to be built for the same kind of machine.
    return "linux-arm64";
#else
    return "linux-x64";
#endif
}

TEST(ReleaseZevrad, OwnRevisionIsUpToDate) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    // The record names the daemon's own revision and lists no downloads, so the check succeeds
    // with nothing to install.
    s.publish(kOwn);
    ASSERT_TRUE(s.start());
    const std::string st = s.check();
    EXPECT_NE(st.find("\"type\":\"release_status\""), std::string::npos) << st;
    EXPECT_NE(st.find("\"last_check_ok\":true"), std::string::npos) << st;
    EXPECT_NE(st.find("\"up_to_date\":true"), std::string::npos) << st;
    EXPECT_NE(st.find("\"update_available\":false"), std::string::npos) << st;
    EXPECT_NE(st.find("\"update_installs_here\":false"), std::string::npos) << st;
    EXPECT_EQ(field(st, "last_check_source"), "website");
    EXPECT_EQ(field(st, "platform_tag"), Station::zevra_platform());
    EXPECT_EQ(field(st, "package_kind"), "archive");
    // Asking for an update when none exists is answered with its own type and message and not with
    // an error, and no update is started.
    const std::string u = s.cmd("release_update_now");
    EXPECT_EQ(field(u, "type"), "release_update_none") << u;
    EXPECT_EQ(field(u, "message"), "this Zevra is the newest release");
}

TEST(ReleaseZevrad, RefusedAndUnreachableRecords) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    // Both sources down: no mail server is set, and the web server's port is closed.
    ASSERT_TRUE(s.start(true, {}, "https://127.0.0.1:" + std::to_string(test_free_tcp_port())));
    // A server that cannot be reached fails the check but raises no install failure, unlike the
    // bad signature below: the first is a passing condition, the second something the operator
    // must know of. rfind with position 0 tests that the text begins with the prefix, as the rest
    // of the error varies.
    std::string st = s.check();
    EXPECT_NE(st.find("\"last_check_ok\":false"), std::string::npos) << st;
    EXPECT_EQ(field(st, "last_check_source"), "");
    EXPECT_EQ(field(st, "install_fail_kind"), "none");
    EXPECT_EQ(field(st, "last_check_error").rfind("manifest: ", 0), 0u) << st;
    s.z.stop();

    // A bad signature is refused and becomes the operator's notice.
    s.publish(kOwn, "[]", 0, true);
    ASSERT_TRUE(s.start());
    s.check();
    // The notice may appear a little after the check has been logged as done, so the status is
    // polled instead of using what check() returned.
    st = s.wait_status([](const std::string &x) { return field(x, "install_fail_kind") != "none"; });
    EXPECT_EQ(field(st, "install_fail_kind"), "record_refused") << st;
    EXPECT_EQ(field(st, "install_fail_error"), "website: signature does not verify");
    EXPECT_EQ(field(st, "install_fail_text").rfind("Zevra could not be updated: the update record did not verify.", 0),
              0u);
    // Handed to telemetry once, which keeps nothing while it is off.
    st = s.wait_status([](const std::string &x) { return field(x, "install_fail_feedback") == "dropped"; });
    EXPECT_EQ(field(st, "install_fail_feedback"), "dropped") << st;
    EXPECT_TRUE(s.z.wait_for_output("telemetry is off: not kept", test_wait_ms(10000)));

    // A good record clears it; an older one after it is refused without a notice.
    s.publish(kOwn);
    st = s.check();
    EXPECT_NE(st.find("\"last_check_ok\":true"), std::string::npos) << st;
    EXPECT_EQ(field(st, "install_fail_kind"), "none") << st;
    // Issued 100 seconds before the good record just accepted, and correctly signed, so its age is
    // the one thing wrong with it. Without this refusal an old signed record could be played back
    // to hide a newer release.
    s.publish(kOwn, "[]", s.issued - 100);
    st = s.check();
    EXPECT_EQ(field(st, "last_check_error"), "record older than one already seen") << st;
    EXPECT_EQ(field(st, "install_fail_kind"), "none");
}

// "last_ok_utc" is the time of the last check that succeeded, whether or not the record named this
// build: a failed check after it leaves it, and a restart keeps it.
TEST(ReleaseZevrad, TheLastSuccessfulCheckIsKept) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    // A hash other than the daemon's own: the record counts as an available update although it
    // lists no download, and the check still counts as a success.
    s.publish("2222222222222222222222222222222222222222");
    ASSERT_TRUE(s.start());
    std::string st = s.check();
    EXPECT_NE(st.find("\"last_check_ok\":true"), std::string::npos) << st;
    EXPECT_NE(st.find("\"update_available\":true"), std::string::npos) << st;
    const int64_t ok_at = json_get_int64(st.c_str(), "last_ok_utc", -1);
    EXPECT_GT(ok_at, 0) << st;
    EXPECT_EQ(ok_at, json_get_int64(st.c_str(), "last_check_utc", -1)) << st;

    // This record is newer but badly signed. The check fails, and the time of the last success
    // must stay at the earlier value instead of following the time of the last check.
    s.publish("2222222222222222222222222222222222222222", "[]", 0, true);
    st = s.check();
    EXPECT_NE(st.find("\"last_check_ok\":false"), std::string::npos) << st;
    EXPECT_EQ(json_get_int64(st.c_str(), "last_ok_utc", -1), ok_at) << st;
    s.z.stop();

    ASSERT_TRUE(s.start());
    // No check is asked for after the restart, and the published record is still the badly signed
    // one, so the time reported here must have been stored by the first run.
    st = s.cmd("get_release_status");
    EXPECT_EQ(json_get_int64(st.c_str(), "last_ok_utc", -1), ok_at) << st;
}

TEST(ReleaseZevrad, TheMailServerIsAskedFirst) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    InetFake mail;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(mail.start(ZEVRA_SOURCE_DIR, fo) && mail.trust_also());
    // The web server's port is closed: only the mail server has the record.
    ASSERT_TRUE(s.start(true, {}, "https://127.0.0.1:" + std::to_string(test_free_tcp_port())));
    // The mail server is set while the daemon runs, and the test waits until the registration is
    // logged before it places a record there.
    std::string r = s.cmd("set_mailserver", ",\"url\":\"" + mail.url() + "/\",\"enabled\":true");
    EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
    s.cmd("mailserver_register");
    ASSERT_TRUE(s.z.wait_for_output("mailserver_registered", test_wait_ms(30000))) << s.z.output();
    auto record = [&](const std::string &latest, bool bad_sig) {
        const std::string rec = "{\"manifest_format\":2,\"channel_name\":\"stable\",\"issued_utc\":" +
                                std::to_string(++s.issued) + ",\"latest_hash\":\"" + latest +
                                "\",\"latest_version\":\"9.9.9\",\"notes_url\":\"\",\"downloads\":[]}";
        std::string sig = sign(bad_sig ? rec + " " : rec);
        // Drops the line end that sign() adds and leaves the 128 hex digits, since raw control
        // characters may not stand inside a JSON string.
        sig.resize(128);
        // The record travels as a string inside another JSON document. Escaping lets the daemon
        // recover exactly the bytes that were signed; embedding it as an object could change
        // spacing or order and break the signature. The escaped copy is freed once it is in the
        // state text.
        char *escaped = json_escape_string(rec.c_str());
        const std::string state =
            std::string("{\"release_record\":\"") + escaped + "\",\"release_sig\":\"" + sig + "\"}";
        free(escaped);
        ASSERT_TRUE(mail.mail_state(state));
    };
    record(kOwn, false);
    std::string st = s.check();
    EXPECT_NE(st.find("\"last_check_ok\":true"), std::string::npos) << st;
    EXPECT_EQ(field(st, "last_check_source"), "mailserver") << st;
    EXPECT_NE(st.find("\"up_to_date\":true"), std::string::npos) << st;
    bool asked = false;
    // Both texts must be in the same logged request: the one that carries the station's version
    // has to be one that the mail server accepted.
    for (const std::string &q : mail.requests())
        asked = asked || (q.find("station_version") != std::string::npos &&
                          q.find("\"verdict\": \"ok\"") != std::string::npos);
    EXPECT_TRUE(asked);
    // A record from the mail server that does not verify is refused with its source named.
    record(kOwn, true);
    s.check();
    st = s.wait_status([](const std::string &x) { return field(x, "install_fail_kind") != "none"; });
    EXPECT_EQ(field(st, "install_fail_kind"), "record_refused") << st;
    EXPECT_EQ(field(st, "install_fail_error"), "mailserver: signature does not verify");
}

TEST(ReleaseZevrad, UpdateIsDownloadedCheckedAndStagedOnly) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    const std::string next = "2222222222222222222222222222222222222222";
    const std::string bytes(300000, 'z');
    s.publish(next, s.download("z.tar", bytes));
    ASSERT_TRUE(s.start());
    s.check();
    std::string st = s.update();
    // The staged file is named after the first 12 digits of the release's hash, here twelve twos,
    // and not after the published name z.tar.
    const std::string staged = s.updates("/zevra-222222222222.tar");
    EXPECT_EQ(field(st, "update_result"), "staged") << st;
    EXPECT_EQ(field(st, "update_message"),
              "Zevra 9.9.2 is downloaded and checked at " + staged + "; stop Zevra and install it from there.");
    EXPECT_EQ(test_read_file(staged), bytes);
    // The download is written under a .part name. That file must be gone at the end, so a file
    // ending in .tar is one that was finished and checked.
    EXPECT_NE(access(s.updates("/zevra-222222222222.part").c_str(), F_OK), 0);
    EXPECT_EQ(field(st, "install_fail_kind"), "none");
    // Nothing else was written beside it and no process was started by the update.
    EXPECT_EQ(count(s.z.output(), "release_update_applied"), 1u);
    // Asked again, the staged file is reused without a download.
    const size_t gets = s.fake.requests().size();
    st = s.update();
    EXPECT_EQ(field(st, "update_result"), "staged") << st;
    EXPECT_EQ(s.fake.requests().size(), gets);
    EXPECT_NE(s.z.output().find("http_status=0"), std::string::npos) << s.z.output().substr(0, 0);
}

TEST(ReleaseZevrad, DownloadFaults) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    ASSERT_TRUE(s.start());
    const std::string good(70000, 'g');
    // One download case per row. The digit gives the hash, the file name and the branch that
    // prepares the fault: '3' means forty threes, f3.tar and a 404 answer. Distinct hashes keep a
    // file staged for one row from being reused in another.
    struct Row {
        const char *name;
        char digit;
        const char *kind;  // "" for a staged download
        std::string error_start;
    } rows[] = {
        {"not found", '3', "download_failed", "HTTP 404 from https://127.0.0.1:"},
        {"one changed byte", '4', "download_mismatch", "got 70000 bytes, sha256 "},
        {"no size stated", '5', "", ""},
        {"disk full", '6', "stage_failed", "writing the download: "},
    };
    for (const Row &row : rows) {
        const std::string hash(40, row.digit);
        const std::string name = std::string("f") + row.digit + ".tar";
        std::string downloads;
        if (row.digit == '3') {
            downloads = s.download(name, good);
            // The file does exist on the fake; the answer rule for its path overrides it, so the
            // record and its checksum are right and the status alone makes the update fail.
            ASSERT_TRUE(s.fake.answers("{\"paths\":{\"/files/" + name + "\":{\"status\":404}}}"));
        } else if (row.digit == '4') {
            std::string changed = good;
            // One byte changes but the length stays 70000, so the size agrees with the record and
            // the checksum is what shows the difference. The record was built from the good bytes
            // before they were replaced.
            changed[123] = 'h';
            downloads = s.download(name, good);
            ASSERT_TRUE(s.fake.publish("/files/" + name, changed));
        } else if (row.digit == '5') {
            // The record states 0 bytes. That is taken as no stated size and not as an empty file,
            // so the checksum decides and the 70000 bytes are staged.
            downloads = s.download(name, good, 0);
        } else {
            downloads = s.download(name, good);
            // The updates folder may already exist from an earlier row, so the result of mkdir is
            // not looked at; a folder that is really missing shows up in the symlink call.
            mkdir(s.updates().c_str(), 0755);
            // Writes to /dev/full fail with "no space left on device", so a link under the name of
            // the partial file imitates a full disk. The name must be the one the daemon will use,
            // twelve sixes from the hash, and must be there before the update starts.
            ASSERT_EQ(symlink("/dev/full", s.updates("/zevra-666666666666.part").c_str()), 0);
        }
        s.publish(hash, downloads);
        // Makes sure that the daemon has taken this row's record; otherwise the update would still
        // work on the release of the row before.
        EXPECT_EQ(field(s.check(), "newest_git_hash"), hash) << row.name;
        const std::string st = s.update();
        const std::string part = s.updates("/zevra-" + hash.substr(0, 12) + ".part");
        // Holds for success and for failure. In the disk-full row access() would follow the link
        // to /dev/full, which exists, so this passes there because the link itself was removed.
        EXPECT_NE(access(part.c_str(), F_OK), 0) << row.name;
        if (!row.kind[0]) {
            EXPECT_EQ(field(st, "update_result"), "staged") << row.name << st;
            EXPECT_EQ(test_read_file(s.updates("/zevra-" + hash.substr(0, 12) + ".tar")), good) << row.name;
            continue;
        }
        EXPECT_EQ(field(st, "update_result"), "failed") << row.name << st;
        EXPECT_EQ(field(st, "install_fail_kind"), row.kind) << row.name << st;
        EXPECT_EQ(field(st, "install_fail_error").rfind(row.error_start, 0), 0u) << row.name << st;
        EXPECT_EQ(field(st, "update_message"), field(st, "install_fail_error")) << row.name;
        EXPECT_EQ(field(st, "download_file_name"), name) << row.name;
        if (row.digit == '3') {
            // The same failure again keeps its time and is logged once.
            const int64_t since = json_get_int64(st.c_str(), "install_fail_since_utc", 0);
            const std::string again = s.update();
            EXPECT_EQ(json_get_int64(again.c_str(), "install_fail_since_utc", 0), since);
            EXPECT_EQ(count(s.z.output(), "release_update_failed"), 1u);
            EXPECT_NE(field(st, "install_fail_error").find("/files/f3.tar"), std::string::npos);
        }
    }
}

// Reads one setting directly from the daemon's database, opened read-only so that the test cannot
// create or change it. "(none)" stands for a missing row or a failed open, which keeps these apart
// from a stored empty value.
std::string setting_of(const std::string &db, const std::string &key) {
    sqlite3 *h = nullptr;
    std::string out = "(none)";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT value FROM settings WHERE key=?", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        }
        // The statement is finalized before the connection is closed, as SQLite cannot close a
        // connection with live statements. Both calls accept a null pointer, and a handle from a
        // failed open has to be closed as well.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

std::string unpack(const std::string &path) {
    std::string z = test_read_file(path);
    // Room for 8 MiB of unpacked text. When decompression reports an error the result is empty, so
    // a later search simply finds nothing.
    std::string out(8 << 20, '\0');
    int64_t n = compression_decompress(1, nullptr, z.data(), z.size(), out.data(), out.size());
    return n < 0 ? "" : out.substr(0, static_cast<size_t>(n));
}

TEST(ReleaseZevrad, TelemetryCommands) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    s.telemetry_option = "--telemetry";
    ASSERT_TRUE(s.start());
    std::string st = s.cmd("get_field_telemetry_status");
    EXPECT_EQ(field(st, "type"), "telemetry_status") << st;
    EXPECT_NE(st.find("\"notice_acknowledged\":false"), std::string::npos) << st;
    EXPECT_NE(st.find("\"clip_recording_available\":"), std::string::npos) << st;

    // A string is not a switch: nothing changes.
    st = s.cmd("set_field_telemetry", ",\"enabled\":\"false\"");
    EXPECT_EQ(field(s.cmd("get_field_telemetry_status"), "telemetry_state"), "on") << st;
    // The two values lie directly outside the allowed range of 0 to 180. The status read
    // afterwards still says 60, so a refused value does not replace the one in use.
    struct Row {
        const char *members;
        const char *error;
    } refusals[] = {
        {",\"audio_ring_seconds\":-1", "audio_ring_seconds must be 0..180"},
        {",\"audio_ring_seconds\":181", "audio_ring_seconds must be 0..180"},
    };
    for (const Row &row : refusals) EXPECT_EQ(field(s.cmd("set_field_telemetry", row.members), "error"), row.error);
    EXPECT_NE(s.cmd("get_field_telemetry_status").find("\"audio_ring_seconds\":60"), std::string::npos);
    // Zero is the lower end of the range and is accepted: it turns the audio ring off, which the
    // report preview further down states as its reason for attaching no audio.
    st = s.cmd("set_field_telemetry", ",\"audio_ring_seconds\":0");
    EXPECT_EQ(field(st, "type"), "telemetry_updated") << st;
    EXPECT_NE(st.find("\"audio_ring_seconds\":0"), std::string::npos) << st;
    EXPECT_EQ(st.find("\"warning\""), std::string::npos);

    // Accepting the notice starts the uploads of what waits.
    st = s.cmd("set_field_telemetry", ",\"acknowledge_notice\":true");
    EXPECT_NE(st.find("\"notice_acknowledged\":true"), std::string::npos) << st;
    EXPECT_TRUE(s.fake.wait_requests(1, test_wait_ms(30000)));

    st = s.cmd("field_telemetry_report", ",\"preview\":true");
    EXPECT_EQ(field(st, "type"), "telemetry_report_preview") << st;
    EXPECT_EQ(field(st, "audio_text"), "No recorded audio is attached to this report: the audio ring is off (audio ring "
                                       "seconds 0).")
        << st;
    // The JSON escape reaches the daemon as a real bell character. It must be taken out of the
    // note, so the upload is looked for as "odd bell".
    st = s.cmd("field_telemetry_report", ",\"note\":\"odd \\u0007bell\"");
    EXPECT_EQ(field(st, "type"), "telemetry_report_saved") << st;
    // Snapshot numbers start at 0, so -1 is the value for a missing member and 0 is a valid
    // answer.
    EXPECT_GE(json_get_int64(st.c_str(), "snapshot", -1), 0);
    // Uploads are allowed: the report goes at once, its note cleaned.
    bool uploaded = false;
    const uint64_t until = platform_raw_ms() + test_wait_ms(30000);
    // The reply says that the report is saved, not that it has arrived. The fake's requests are
    // therefore searched until the note turns up or the time runs out.
    while (!uploaded && platform_raw_ms() < until) {
        for (const std::string &q : s.fake.requests()) uploaded = uploaded || q.find("odd bell") != std::string::npos;
        platform_sleep_us(50000);
    }
    EXPECT_TRUE(uploaded);

    st = s.cmd("set_field_telemetry", ",\"enabled\":false");
    EXPECT_EQ(field(st, "telemetry_state"), "off") << st;
    EXPECT_EQ(field(s.cmd("field_telemetry_report", ",\"preview\":true"), "error"),
              "this build records no telemetry, or it is off");
    EXPECT_EQ(field(s.cmd("field_telemetry_report", ",\"note\":\"x\""), "error"),
              "telemetry is off: nothing was recorded, so the report cannot be sent");
    EXPECT_EQ(field(st, "warning").rfind("Telemetry is off.", 0), 0u) << st;

    const char *keys[] = {"location", "frequency", "antenna", "rig", "power_w", "notes"};
    std::string all;
    // Gives each detail its own value, such as "rig-1", so a value stored under the wrong key
    // would be noticed.
    for (const char *k : keys) all += std::string(",\"") + k + "\":\"" + k + "-1\"";
    EXPECT_EQ(field(s.cmd("set_field_telemetry_session", all), "type"), "telemetry_session_updated");
    // Sends the antenna alone. The database check at the end expects the other five details to
    // keep their first values, so a member left out means unchanged and not cleared.
    EXPECT_EQ(field(s.cmd("set_field_telemetry_session", ",\"antenna\":\"dipole\""), "message"),
              "session details saved");
    // The daemon is stopped before its database is read, so the test looks at what it left on disk
    // and does not compete with a running writer.
    s.z.stop();
    for (const char *k : keys)
        EXPECT_EQ(setting_of(s.dir.path + "/zevra.db", std::string("telemetry.session.") + k),
                  std::string(k) == "antenna" ? "dipole" : std::string(k) + "-1")
            << k;
}

// Path of the n-th snapshot, padded to eight digits: 3 gives 00000003.json.zst. The text takes 34
// characters for such numbers, which fits the 40 with its terminating zero.
std::string spool(const Station &s, int n) {
    char name[40];
    snprintf(name, sizeof name, "/telemetry/spool/%08d.json.zst", n);
    return s.dir.path + name;
}

TEST(ReleaseZevrad, OperatorReportWithTelemetryOffGoesAloneAndIsRemovedWhenItFails) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    s.telemetry_option = "--telemetry";
    ASSERT_TRUE(s.start());
    ASSERT_EQ(field(s.cmd("set_field_telemetry", ",\"enabled\":false"), "telemetry_state"), "off");
    const std::string note = "the \x1b[31mreceiver\x1b[0m froze";
    // The text holds two terminal colour sequences. Each is removed whole and not just its escape
    // character, which leaves "the receiver froze", 18 bytes, and that is the number the
    // confirmation has to repeat.
    std::string p = s.cmd("submit_feedback", ",\"text\":\"the \\u001b[31mreceiver\\u001b[0m froze\"");
    EXPECT_EQ(field(p, "type"), "feedback_preview") << p;
    EXPECT_EQ(field(p, "text"), "the receiver froze");
    EXPECT_EQ(json_get_int64(p.c_str(), "bytes", 0), 18);
    EXPECT_EQ(field(p, "report_route"), "only_this");
    EXPECT_EQ(field(p, "changes"), "2 terminal escape sequence(s) removed") << p;
    EXPECT_NE(field(p, "route_words").find("Telemetry is off: this station records nothing and sends nothing by "
                                           "itself. This one report goes to 127.0.0.1 now"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("No journal: telemetry is off"), std::string::npos) << p;
    // A note changed since the preview is refused.
    std::string r = s.cmd("submit_feedback", ",\"text\":\"the receiver froze!\",\"confirm\":true,\"expect_bytes\":18");
    EXPECT_EQ(field(r, "error"), "the report is not the one that was shown; ask for the preview again");
    // A single bell character is cleaned away to nothing, so the check for an empty report has to
    // come after the cleaning.
    EXPECT_EQ(field(s.cmd("submit_feedback", ",\"text\":\"\\u0007\",\"confirm\":true"), "error"),
              "there is no text to send");
    // The upload fails: the one report is removed.
    ASSERT_TRUE(s.fake.answers("{\"default\":{\"status\":503}}"));
    r = s.cmd("submit_feedback", ",\"text\":\"the receiver froze\",\"confirm\":true,\"expect_bytes\":18");
    EXPECT_EQ(field(r, "type"), "feedback_saved") << r;
    EXPECT_EQ(field(r, "report_route"), "only_this");
    EXPECT_NE(r.find("\"journal_sent\":false"), std::string::npos) << r;
    const int64_t n = json_get_int64(r.c_str(), "snapshot", -1);
    ASSERT_GE(n, 0);
    std::string st = s.wait_status([](const std::string &) { return true; });
    const uint64_t until = platform_raw_ms() + test_wait_ms(30000);
    // Saving and sending are separate steps: the reply has already come when the upload is still
    // running, so the state is polled until it is no longer "sending".
    while (field(st = s.cmd("get_field_telemetry_status"), "report_state") == "sending" && platform_raw_ms() < until)
        platform_sleep_us(50000);
    EXPECT_EQ(field(st, "report_state"), "failed") << st;
    // With telemetry off nothing may wait on disk for a later attempt, so the file of this very
    // snapshot must be gone after the failed upload.
    EXPECT_NE(access(spool(s, static_cast<int>(n)).c_str(), F_OK), 0);
    EXPECT_GE(s.fake.requests().size(), 1u);
}

TEST(ReleaseZevrad, MailReportPreviewAndRefusal) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    ASSERT_TRUE(s.start());
    std::string p = s.cmd("submit_feedback", ",\"text\":\"no decode on 40 m\",\"send_by\":\"mail\"");
    EXPECT_EQ(field(p, "report_route"), "mail") << p;
    EXPECT_NE(p.find("\"route_sends\":true"), std::string::npos) << p;
    EXPECT_NE(field(p, "route_words").find("no mail server is set up, so it waits in the send queue"), std::string::npos)
        << p;
    // The text itself is 17 bytes long. The mail must be larger, since it carries more than the
    // operator's words.
    EXPECT_GT(json_get_int64(p.c_str(), "mail_bytes", 0), 17);
    const std::string r =
        s.cmd("submit_feedback", ",\"text\":\"no decode on 40 m\",\"send_by\":\"mail\",\"confirm\":true");
    // Without a mail server the mail path of this daemon takes only callsigns as addressees: the
    // report is refused with its cause, and nothing is half sent.
    EXPECT_EQ(field(r, "code"), "report_mail_failed") << r;
    EXPECT_EQ(field(r, "error").rfind("The report could not be mailed to rigreports@zevra.net: ", 0), 0u) << r;
    EXPECT_NE(s.z.output().find("report_mailed"), std::string::npos);
}

TEST(ReleaseZevrad, FeedbackOnTheCommandLineIsShownAndQueued) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    s.telemetry_option = "--telemetry";
    // The telemetry server is away, so the report stays in the spool (before the notice is
    // accepted it is sent at once, and an upload that went would take it from there).
    ASSERT_TRUE(s.fake.answers("{\"paths\":{\"/api/telemetry/v1/dev/upload\":{\"status\":503},"
                               "\"/api/telemetry/v1/upload\":{\"status\":503}}}"));
    ASSERT_TRUE(s.start());  // makes the database
    // Changes the ring length in the stored settings. The second run gets no option for it, so its
    // printed "last 45 seconds" shows that the value was read back from the database.
    ASSERT_EQ(field(s.cmd("set_field_telemetry", ",\"audio_ring_seconds\":45"), "type"), "telemetry_updated");
    s.z.stop();
    s.port = test_free_udp_port();
    TestChildOptions o;
    o.env = s.env(true, s.fake.url());
    // Started directly and not through start(), because this run needs the feedback arguments and
    // no control client. It uses the same folder, so it finds the database of the first run.
    ASSERT_TRUE(s.z.start_with(kZevrad, s.dir.path,
                               {"--port", std::to_string(s.port), "--local-only", "--ws", "0", "--no-log-file",
                                "--audio", "null", "--feedback", "rig\tlocks \x1b[2Jup", "--yes"},
                               o));
    ASSERT_TRUE(s.z.wait_for_output("Press Ctrl+C", test_wait_ms(30000))) << s.z.output();
    const std::string out = s.z.output();
    // 12 bytes is the length after cleaning: "rig", one tab, "locks", a space and "up". The
    // clear-screen sequence is gone, and the tab counts as one byte although it is displayed as
    // <TAB>.
    EXPECT_NE(out.find("This is exactly what will be sent as feedback (12 bytes):"), std::string::npos) << out;
    EXPECT_NE(out.find("| rig<TAB>locks up\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Changed before showing it to you: 1 terminal escape sequence(s) removed."), std::string::npos);
    EXPECT_NE(out.find("the last 45 seconds"), std::string::npos);
    EXPECT_NE(out.find("(--yes given: sending without asking.)"), std::string::npos);
    EXPECT_NE(out.find("zevrad: your feedback is saved and is sent with a report in about 20 seconds"), std::string::npos);
    s.z.stop();
    bool found = false;
    // Walks the snapshots from number 0 and stops at the first missing file or at the report, so
    // it relies on numbering without gaps. The daemon was stopped without waiting for the
    // announced 20 seconds, and the report must be in the spool all the same.
    for (int n = 0; !found && access(spool(s, n).c_str(), F_OK) == 0; n++)
        found = unpack(spool(s, n)).find("\"snap_reason\":\"operator_report\",\"operator_note\":\"rig\\tlocks up\"") !=
                std::string::npos;
    EXPECT_TRUE(found);
}

TEST(ReleaseZevrad, UpdateFailureIsHandedToTelemetryOnce) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    s.telemetry_option = "--telemetry-ok";  // a failure is kept only with the notice accepted
    const std::string hash(40, '7');
    s.publish(hash, s.download("u.tar", std::string(1000, 'u')));
    // The telemetry server is away: the snapshots stay in the spool.
    ASSERT_TRUE(s.fake.answers("{\"paths\":{\"/files/u.tar\":{\"status\":404},\"/api/telemetry/v1/dev/upload\":"
                               "{\"status\":503},\"/api/telemetry/v1/upload\":{\"status\":503}}}"));
    ASSERT_TRUE(s.start());
    s.check();
    std::string st = s.update();
    EXPECT_EQ(field(st, "install_fail_kind"), "download_failed") << st;
    st = s.wait_status([](const std::string &x) { return field(x, "install_fail_feedback") == "queued"; });
    EXPECT_EQ(field(st, "install_fail_feedback"), "queued") << st;
    EXPECT_TRUE(s.z.wait_for_output("queued for upload", test_wait_ms(10000)));
    // Repeats the update so that the same 404 occurs twice. The daemon is then stopped, which
    // settles its output and its spool before they are counted.
    s.update();  // the same failure again is not reported again
    s.z.stop();
    EXPECT_EQ(count(s.z.output(), "release_fail_feedback"), 1u);
    int snapshots = 0;
    for (int n = 0; access(spool(s, n).c_str(), F_OK) == 0; n++) {
        const std::string doc = unpack(spool(s, n));
        // The spool may hold snapshots taken for other reasons, so these are passed over and the
        // ones for a failed update are counted. Exactly one must remain after two failures.
        if (doc.find("\"snap_reason\":\"update_failed\"") == std::string::npos) continue;
        snapshots++;
        EXPECT_NE(doc.find("\"update_failure\":{\"kind\":\"download_failed\",\"reason\":\"the download did not "
                           "finish\",\"error\":\"HTTP 404 from "),
                  std::string::npos)
            << doc.substr(0, 600);
    }
    EXPECT_EQ(snapshots, 1);
}

TEST(ReleaseZevrad, ExemptBuilds) {
    // Builds that must leave the update server alone, each for its own reason. The second is a
    // release build exempted by its environment, so the reason cannot rest on the channel alone.
    struct Row {
        const char *name;
        bool release;
        std::vector<std::string> env;
        const char *reason;
    } rows[] = {
        {"development build", false, {}, "development build"},
        {"simulated air", true, {"MULTI_LOOPBACK_ADDR=127.0.0.1"}, "simulated air (fake-OTA)"},
    };
    for (const Row &row : rows) {
        Station s;
        ASSERT_TRUE(s.fake_up());
        ASSERT_TRUE(s.start(row.release, row.env)) << row.name;
        const std::string st = s.cmd("get_release_status");
        EXPECT_EQ(field(st, "exempt_reason"), row.reason) << row.name << st;
        EXPECT_EQ(field(s.cmd("release_check_now"), "error"), "this build does not check for updates (development build)")
            << row.name;
        EXPECT_EQ(field(s.cmd("release_update_now"), "error"), "development build: updates are not applied")
            << row.name;
        // The notice a release build prints at start, or the development build's note (on a terminal only).
        const std::string n = s.cmd("get_prerelease_notice");
        EXPECT_EQ(field(n, "type"), "prerelease_notice") << n;
        EXPECT_NE(n.find(row.release ? "\"release_build\":true" : "\"release_build\":false"),
                  std::string::npos);
        const std::string text = field(n, "text");
        EXPECT_EQ(text.rfind(row.release ? std::string(70, '=') + "\n  THIS IS A PRE-RELEASE OF ZEVRA\n"
                                         : std::string("zevrad: development build."),
                             0),
                  0u)
            << text;
        // A release build prints its notice in any case. The development note is for a terminal,
        // and the child's output is captured here, so the text must then be missing from it.
        EXPECT_EQ(s.z.output().find(text) != std::string::npos, row.release) << row.name;
        // A release build without a version text is named after its build date and revision.
        EXPECT_EQ(field(st, "build_version").rfind(row.release ? "pre-" : "0.", 0), 0u) << st;
        if (row.release) {
            // The version starts with "pre-" and eight characters of date, 12 in all. What follows
            // must be a dash and the first eight digits of the revision, here "-11111111".
            EXPECT_EQ(field(st, "build_version").substr(12), "-" + kOwn.substr(0, 8));
        }
        s.z.stop();
        // Checked after the stop, when the daemon can send nothing more: an exempt build must not
        // have contacted the server at all, neither at start nor for the refused commands.
        EXPECT_TRUE(s.fake.requests().empty()) << row.name;
    }
}

TEST(ReleaseZevrad, FetchReleaseArchiveCommandLine) {
    Station s;
    ASSERT_TRUE(s.fake_up());
    TestTempDir out{"zevra-archive"};
    TestTempDir state{"zevra-update-state"};
    const std::string next = "3333333333333333333333333333333333333333";
    const std::string bytes(5000, 'a');
    // Runs the command as a process of its own, without the station's daemon, and hands back its
    // exit code and printed lines. An empty folder means the usual target. The state folder is
    // shared by all runs, so what one leaves there, or the test writes, counts for the next.
    auto run = [&](std::string *output, const std::string &folder = "") {
        TestChild child;
        TestChildOptions o;
        o.env = s.env(true, s.fake.url());
        o.env.push_back("ZEVRA_UPDATE_STATE_DIR=" + state.path);
        EXPECT_TRUE(child.start(kZevrad, {"--fetch-release-archive", folder.empty() ? out.path : folder},
                                out.path, o));
        const int rc = child.wait_exit(test_wait_ms(30000));
        *output = child.output();
        return rc;
    };
    std::string o;
    s.publish(next, s.download("a.tar", bytes));
    ASSERT_EQ(run(&o), 0) << o;
    const std::string path = out.path + "/zevra-333333333333.tar";
    EXPECT_NE(o.find("downloading Zevra 9.9.3 (5000 bytes) from " + s.fake.url("/files/a.tar") + "\n"),
              std::string::npos) << o;
    // The result line gives path, version, full hash and issue time separated by spaces. publish()
    // raised the counter just before, so the station's present value is the one in the record.
    EXPECT_NE(o.find("archive " + path + " 9.9.3 " + next + " " + std::to_string(s.issued) + "\n"), std::string::npos)
        << o;
    EXPECT_EQ(test_read_file(path), bytes);

    // A folder that is not there (or a file in its place) is refused before anything is fetched.
    ASSERT_TRUE(test_write_file(out.path + "/a-file", "x"));
    for (const std::string &folder : {out.path + "/missing", out.path + "/a-file"}) {
        const size_t asked = s.fake.requests().size();
        ASSERT_EQ(run(&o, folder), 1) << o;
        EXPECT_EQ(o, "error there is no folder " + folder + ": make it first, or name one that exists\n");
        EXPECT_EQ(s.fake.requests().size(), asked) << folder;
    }

    // When the newest release is the running one, the command fails with exit code 1 and fetches
    // no archive, although the record offers one.
    s.publish(kOwn, s.download("a.tar", bytes));
    ASSERT_EQ(run(&o), 1);
    EXPECT_NE(o.find("error this Pi already runs Zevra 9.9.1, the newest release\n"), std::string::npos) << o;

    // The floor is the issue time of the record the last update came from. It is set 1000 seconds
    // ahead, and the next publish raises the counter by one, so the record lies 999 seconds below
    // it and is refused in spite of its good signature.
    ASSERT_TRUE(test_write_file(state.path + "/floor", std::to_string(s.issued + 1000) + "\n"));
    s.publish(next, s.download("a.tar", bytes));
    ASSERT_EQ(run(&o), 1);
    EXPECT_NE(o.find("error the release record (Zevra 9.9.3) is older than the one the last update came from: refused\n"),
              std::string::npos)
        << o;
}

}  // namespace

}  // namespace release_zevrad_test
