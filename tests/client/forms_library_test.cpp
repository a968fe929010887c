// The forms library download against the scripted daemon, with archives the test writes: polls
// about a second apart while the station fetches, chunks of 45,000 bytes with the progress shown,
// an archive that changes once restarts and twice fails, an older set is refused, and a failed
// swap leaves the installed forms in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "client/models/forms_library.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/client/zip_writer.h"

namespace {

// Runs the forms download against a daemon whose answers the tests write. A start sends
// fetch_form_library, ticks then poll with get_form_library until the answer says ready, and after
// that the same command carries an offset and a length until the archive is complete and is
// swapped into the target folder. The archive's time stamp goes with each chunk, which is how a
// changed archive is noticed. The download's state is global, so the fixture resets it before a
// test. Entries are copied instead of decompressed, never past the expected size, which keeps
// archive sizes predictable.
long copy_inflate(const uint8_t *in, size_t n, uint8_t *out, size_t expected) {
    const size_t k = n < expected ? n : expected;
    std::memcpy(out, in, k);
    return long(k);
}

// A forms archive of exactly size bytes holding this version.
std::string forms_zip(const std::string &version, size_t size) {
    // Builds the archive with a page of pad bytes, so its total size can be adjusted through that
    // page alone.
    const auto build = [&](size_t pad) {
        return make_zip({{.name = "forms/Standard_Forms_Version.dat", .data = version + "\r\n"},
                         {.name = "forms/ICS/ics213.html", .data = std::string(pad, 'h')}});
    };
    // Measures the archive with an empty page, then fills the rest: if the empty one took 300
    // bytes, a size of 3000 would give a page of 2700. The size asked for must not be below the
    // empty archive's, or the unsigned subtraction wraps to a huge length.
    const size_t base = build(0).size();
    return build(size - base);
}

// Allocates by the library's size estimate, then cuts the string to the count really written, so
// no spare bytes end up inside the JSON reply.
std::string b64(const std::string &s) {
    std::string out(base64_encoded_size(s.size()), '\0');
    const int64_t n = base64_encode(s.data(), s.size(), out.data(), out.size());
    out.resize(size_t(n));
    return out;
}

// Gives the tests a clock they move themselves, a target folder inside the test's own directory,
// and builders for the daemon's replies.
class FormsLibrary : public ActionTest {
protected:
    // The tests' own seconds, advanced by poll, so waiting for the next poll does not take that
    // long in real time.
    double now = 100.0;
    std::string target;
    // The base goes first because the target folder is checked against its temporary directory.
    // The reset also lets a test expect generation 1 after its first install.
    void SetUp() override {
        ActionTest::SetUp();
        form_library_reset();
        form_library_set_rename(nullptr);
        // The client's data folder of this test.
        target = form_library_folder();
        // A search from position 0 matches just a prefix. If this check or the next fails, the
        // test body does not run, so no swap touches a folder outside the test's directory.
        ASSERT_EQ(target.rfind(dir.path + "/data/", 0), 0u) << target;
        ASSERT_EQ(target.substr(target.size() - 14), "/forms/winlink");
    }
    // Puts the normal rename back, so the failing one cannot reach the next test.
    void TearDown() override {
        form_library_set_rename(nullptr);
        ActionTest::TearDown();
    }
    // Ticks the download on the test's clock in steps of 0.05 s until a command comes; its time.
    std::string poll(double *at) {
        // At most 200 steps, which is 10 seconds of test time. If no command comes, the result is
        // an empty string and the time is left unset.
        for (int i = 0; i < 200; i++) {
            now += 0.05;
            form_library_tick(cs->link, now);
            std::string cmd = next(20);
            if (!cmd.empty()) {
                *at = now;
                return cmd;
            }
        }
        return "";
    }
    // Size and stamp describe the archive that later chunks are compared with; passing a different
    // stamp is how a test pretends the archive changed.
    std::string ready(const std::string &zip, int64_t unix_s) {
        return "{\"type\":\"form_library\",\"fetch_state\":\"ready\",\"archive_bytes\":" + std::to_string(zip.size()) +
               ",\"archive_unix\":" + std::to_string(unix_s) + "}";
    }
    std::string chunk(const std::string &zip, int64_t unix_s, size_t off, size_t len) {
        // Cuts the part at the archive's end: with 100000 bytes, a request for 45000 at 90000 gets
        // 10000, and chunk_bytes reports that real length.
        const std::string part = zip.substr(off, len);
        return "{\"type\":\"form_library_chunk\",\"chunk_offset\":" + std::to_string(off) +
               ",\"chunk_bytes\":" + std::to_string(part.size()) + ",\"archive_unix\":" + std::to_string(unix_s) +
               ",\"archive_bytes\":" + std::to_string(zip.size()) + ",\"chunk_b64\":\"" + b64(part) + "\"}";
    }
    // Serves the chunk requests of zip until the download ends; the statuses seen on the way.
    std::vector<std::string> serve(const std::string &zip, int64_t unix_s, std::vector<std::string> *args = nullptr) {
        std::vector<std::string> seen;
        // Ends when the phase moves on, whether to installed, failed or back to waiting. The break
        // covers a client that stops asking while still receiving, which would otherwise loop
        // forever.
        while (form_library_phase() == FORM_LIB_RECEIVING) {
            const std::string cmd = next_named("get_form_library");
            if (cmd.empty()) break;
            if (args) args->push_back(sent_args(cmd));
            const size_t off = size_t(json_get_int64(cmd.c_str(), "offset", 0));
            reply(cmd, chunk(zip, unix_s, off, size_t(json_get_int64(cmd.c_str(), "length", 0))));
            // Read after the reply has been handled, so entry i is the status that chunk i led to.
            seen.push_back(form_library_status());
        }
        return seen;
    }
    // Brings a first version into place for tests that need one. 3000 bytes fit in a single chunk.
    // A failed assertion here ends just this helper, and the calling test carries on.
    void install(const std::string &version) {
        const std::string zip = forms_zip(version, 3000);
        ASSERT_TRUE(form_library_start(cs->link, target.c_str(), copy_inflate));
        reply(next_named("fetch_form_library"), ready(zip, 1));
        serve(zip, 1);
        ASSERT_EQ(form_library_phase(), FORM_LIB_INSTALLED) << form_library_status();
    }
};

TEST_F(FormsLibrary, FivePollsThenThreeChunksInstall) {
    const std::string zip = forms_zip("1.0.4", 100000);
    ASSERT_EQ(zip.size(), 100000u);
    ASSERT_TRUE(form_library_start(cs->link, target.c_str(), copy_inflate));
    // The refused second start must not disturb the first, whose status and command are checked
    // next.
    EXPECT_FALSE(form_library_start(cs->link, target.c_str(), copy_inflate));  // one at a time
    EXPECT_STREQ(form_library_status(), "Asking Winlink's server for the forms...");
    const std::string fetching = "{\"type\":\"form_library\",\"fetch_state\":\"fetching\"}";
    reply(next_named("fetch_form_library"), fetching);
    std::vector<double> times;
    // Four answers say still fetching and the fifth says ready, so five polls give four gaps to
    // measure.
    for (int i = 0; i < 5; i++) {
        double at = 0;
        const std::string cmd = poll(&at);
        ASSERT_EQ(fake_command_name(cmd), "get_form_library");
        EXPECT_EQ(sent_args(cmd), "{}") << cmd;
        times.push_back(at);
        reply(cmd, i < 4 ? fetching : ready(zip, 1700000000));
    }
    // The clock moves in steps of 0.05, so a gap of one second can land a step late; the bounds
    // leave room for that and for rounding.
    for (size_t i = 1; i < times.size(); i++) {
        EXPECT_GE(times[i] - times[i - 1], 0.99);
        EXPECT_LE(times[i] - times[i - 1], 1.11);
    }
    EXPECT_EQ(form_library_phase(), FORM_LIB_RECEIVING);
    std::vector<std::string> args;
    const std::vector<std::string> seen = serve(zip, 1700000000, &args);
    // The full length is requested even for the last chunk, where 10000 bytes remain. The daemon's
    // answer decides how much arrives.
    EXPECT_EQ(args, (std::vector<std::string>{"{\"offset\":0,\"length\":45000}", "{\"offset\":45000,\"length\":45000}",
                                              "{\"offset\":90000,\"length\":45000}"}));
    ASSERT_EQ(seen.size(), 3u);
    // 45000 of 100000 bytes is 45%, two chunks make 90%, and the last reply already installs, so
    // 100% is never seen.
    EXPECT_EQ(seen[0], "Receiving forms from the daemon: 45%");
    EXPECT_EQ(seen[1], "Receiving forms from the daemon: 90%");
    EXPECT_EQ(seen[2], "Forms installed (2 files)");
    EXPECT_EQ(form_library_generation(), 1u);
    std::string version;
    EXPECT_TRUE(forms_version_read(target.c_str(), &version));
    EXPECT_EQ(version, "1.0.4");
    const std::string page = test_read_file(target + "/ICS/ics213.html");
    // The page is the archive minus its overhead, so over 99000 bytes of it, all 'h' as checked
    // next, shows the three chunks were joined in order.
    EXPECT_GT(page.size(), 99000u);
    EXPECT_EQ(page.find_first_not_of('h'), std::string::npos);
}

// One change sends the download back to polling with the new archive; a second change ends it, so
// an archive that keeps changing cannot hold it in a loop.
TEST_F(FormsLibrary, AnArchiveChangingOnceRestartsAndTwiceFails) {
    const std::string a = forms_zip("2.0", 50000), b = forms_zip("2.1", 60000);
    ASSERT_TRUE(form_library_start(cs->link, target.c_str(), copy_inflate));
    reply(next_named("fetch_form_library"), ready(a, 10));
    // The first chunk comes from another archive: back to polling.
    reply(next_named("get_form_library"), chunk(b, 11, 0, 45000));
    EXPECT_EQ(form_library_phase(), FORM_LIB_WAITING);
    double at = 0;
    const std::string cmd = poll(&at);
    ASSERT_EQ(fake_command_name(cmd), "get_form_library");
    reply(cmd, ready(b, 11));
    // Stamp 12 differs from the 11 just announced, which makes this the second change of the same
    // download.
    reply(next_named("get_form_library"), chunk(a, 12, 0, 45000));
    EXPECT_EQ(form_library_phase(), FORM_LIB_FAILED);
    EXPECT_STREQ(form_library_status(), "Forms not installed: the archive kept changing while it was being read");
    std::string version;
    EXPECT_FALSE(forms_version_read(target.c_str(), &version));
}

TEST_F(FormsLibrary, AnOlderSetIsRefusedAndTheInstalledOneStays) {
    install("3.2.10");
    const std::string old = forms_zip("3.2.9", 4000);
    ASSERT_TRUE(form_library_start(cs->link, target.c_str(), copy_inflate));
    reply(next_named("fetch_form_library"), ready(old, 5));
    serve(old, 5);
    EXPECT_EQ(form_library_phase(), FORM_LIB_FAILED);
    EXPECT_STREQ(form_library_status(),
                 "Forms not installed: the forms here (3.2.10) are newer than the ones Winlink serves (3.2.9)");
    std::string version;
    EXPECT_TRUE(forms_version_read(target.c_str(), &version));
    EXPECT_EQ(version, "3.2.10");
    EXPECT_EQ(test_read_file(target + ".new"), "");
    // Still 1 from the first install: a refused set does not count as a change of the forms.
    EXPECT_EQ(form_library_generation(), 1u);
}

// Kept outside the test because the rename hook is a plain function and cannot carry state of its
// own.
int g_renames = 0;
// The second rename of a swap (the new folder into place) fails as a full disk would.
int failing_second_rename(const char *from, const char *to) {
    // Only the second call fails. Later ones go through, so the old folder can be moved back.
    if (++g_renames == 2) {
        errno = ENOSPC;
        return -1;
    }
    return std::rename(from, to);
}

TEST_F(FormsLibrary, AFailedSwapLeavesTheOldFormsInPlace) {
    install("4.0");
    // Cleared after the install, so the count starts with the swap under test.
    g_renames = 0;
    form_library_set_rename(failing_second_rename);
    const std::string zip = forms_zip("4.1", 5000);
    ASSERT_TRUE(form_library_start(cs->link, target.c_str(), copy_inflate));
    reply(next_named("fetch_form_library"), ready(zip, 7));
    serve(zip, 7);
    EXPECT_EQ(form_library_phase(), FORM_LIB_FAILED);
    EXPECT_STREQ(form_library_status(), "Forms not installed: could not move the new forms into place");
    std::string version;
    EXPECT_TRUE(forms_version_read(target.c_str(), &version));
    EXPECT_EQ(version, "4.0");
    struct stat st{};
    // Neither the unpacked new folder nor the set-aside old one may remain. lstat also finds a
    // symbolic link left under that name.
    EXPECT_NE(lstat((target + ".new").c_str(), &st), 0);
    EXPECT_NE(lstat((target + ".old").c_str(), &st), 0);
}

// The version is the first line without the blanks around it; a blank first line counts as no
// version. The order goes part by part as numbers, so 9 is below 10, and 2 beats 1.9.9 at the
// first part although it has fewer.
TEST(FormsVersion, LinesAndOrder) {
    TestTempDir dir("zevra-fv");
    struct Case {
        const char *file;
        bool has;
        const char *version;
    } cases[] = {{" 1.2\r\nnext", true, "1.2"}, {" \t \r\n", false, ""}, {"1.0.3", true, "1.0.3"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(test_write_file(dir.path + "/Standard_Forms_Version.dat", c.file));
        std::string v;
        EXPECT_EQ(forms_version_read(dir.path.c_str(), &v), c.has) << c.file;
        EXPECT_EQ(v, c.version);
    }
    EXPECT_LT(forms_version_cmp("3.2.9", "3.2.10"), 0);
    EXPECT_EQ(forms_version_cmp("1.0", "1.0"), 0);
    EXPECT_GT(forms_version_cmp("2", "1.9.9"), 0);
}

}  // namespace
