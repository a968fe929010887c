// aa-run as a child process over recordings it reads: raw silence, band-limited noise against a
// rig file's passband, and a capture file with a keyed burst heard back on the receive side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/audio/capture_file.h"
#include "tests/support/test_child.h"
#include "tests/support/test_signals.h"
#include "tests/support/test_temp.h"

namespace {

const std::string kAaRun = std::string(ZEVRA_BIN_DIR) + "/aa-run";

// The samples' bytes as they lie in memory, two per sample in the machine's own byte order.
std::string raw_of(const std::vector<int16_t> &s) {
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// Runs aa-run with args; its exit code and standard output.
int run(const TestTempDir &dir, const std::vector<std::string> &args, std::string *out) {
    TestChild c;
    TestChildOptions o;
    o.split_stderr = true;
    // A program that does not start gives -1 and leaves *out as it was, so a test must check the
    // code before it trusts the text.
    if (!c.start(kAaRun, args, dir.path, o)) return -1;
    const int code = c.wait_exit(20000);
    *out = c.output();
    return code;
}

// Scales by 32768 and rounds: 0.5 becomes 16384. Samples must stay under 1.0, which would give
// 32768, one more than an int16_t holds.
std::vector<int16_t> s16_of(const std::vector<float> &x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); i++) out[i] = static_cast<int16_t>(std::lround(x[i] * 32768.0f));
    return out;
}

// The same silence at two lengths: one 60 s window raises no verdict, two windows in a row raise
// input_dead_quiet.
TEST(AaRun, SilenceWindowsAndDeadQuiet) {
    TestTempDir dir;
    struct Case {
        size_t seconds;
        const char *expect;
        bool raised;
    };
    for (const Case &c : {Case{60, "\"windows\":1,\"window_s\":60", false}, Case{120, "\"windows\":2,\"window_s\":60", true}}) {
        const std::string path = dir.path + "/silence" + std::to_string(c.seconds) + ".raw";
        // 24000 bytes are one second: 12000 samples of two bytes. The 60 s file is thus 1,440,000
        // zero bytes.
        test_write_file(path, std::string(c.seconds * 24000, '\0'));
        std::string out;
        ASSERT_EQ(run(dir, {path}, &out), 0) << out;
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        EXPECT_NE(out.find("\"rms_dbfs\":-200.000"), std::string::npos);
        if (!c.raised) {
            EXPECT_NE(out.find("\"verdicts\":[]"), std::string::npos);
            continue;
        }
        // The match stops before the value of since_wall_ms, so the test does not depend on it.
        EXPECT_NE(out.find("\"verdicts\":[{\"id\":\"input_dead_quiet\",\"severity\":\"warning\",\"since_wall_ms\":"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\"held\":2,\"of\":2,"), std::string::npos);
        EXPECT_NE(out.find("\"hint\":\"The receive audio is silent (peak -200 dBFS): check the radio's USB audio "
                           "output level, the computer's capture volume and mute, and that the right sound device is "
                           "selected.\""),
                  std::string::npos)
            << out;
    }
    // Exit code 2 answers a call that cannot be carried out: no file named, a file that is not
    // there, or a range that does not parse. The last uses the silence file that was read without
    // error above, so the range alone is at fault.
    std::string out;
    EXPECT_EQ(run(dir, {}, &out), 2);
    EXPECT_EQ(run(dir, {dir.path + "/missing.raw"}, &out), 2);
    EXPECT_EQ(run(dir, {"--range", "bad", dir.path + "/silence60.raw"}, &out), 2);
}

// The range asked for, 2600 to 3200 Hz, reaches 500 Hz past the rig's measured upper edge of 2700
// Hz. The finding is therefore an info that names the rig's limits.
TEST(AaRun, FilterLimitOfTheRigFile) {
    TestTempDir dir;
    const std::string path = dir.path + "/noise.raw";
    // 1,440,000 samples are 120 s at 12000 a second, two windows of 60 s.
    test_write_file(path, raw_of(s16_of(test_band_noise(2 * 720000, 310.0, 2650.0, 0.03, 5))));
    std::string out;
    ASSERT_EQ(run(dir, {"--range", "bulk:2600:3200", "--rig", "USB:300:2700:measured", path}, &out), 0) << out;
    EXPECT_NE(out.find("{\"id\":\"rx_filter_known_limit\",\"severity\":\"info\","), std::string::npos) << out;
    EXPECT_NE(out.find("\"rig_mode\":\"USB\",\"rig_lo_hz\":300,\"rig_hi_hz\":2700,"), std::string::npos) << out;
}

// Builds a recording whose answer is known: two seconds of noise sent, and the same noise received
// 20 dB weaker and 240 samples late. The analysis must find one burst and that delay.
TEST(AaRun, CaptureFileWithABurstHeardBack) {
    TestTempDir dir;
    // The fixed seed makes the same noise on each run. Its spread of 0.1 of full scale leaves ten
    // deviations before a sample would overflow.
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0.0, 0.1);
    std::vector<int16_t> tx(24000), rx(60000, 0);
    for (int16_t &v : tx) v = static_cast<int16_t>(std::lround(g(rng) * 32768.0));
    // Sending starts at receive sample 12000, one second in. The echo fills samples 12240 to
    // 36239, well inside the 60000 received.
    for (size_t i = 0; i < tx.size(); i++) rx[12000 + 240 + i] = static_cast<int16_t>(tx[i] / 10);
    const std::string path = dir.path + "/burst.zvac.zst";
    // The sample counts in the header text repeat the sizes passed beside it, so all of them must
    // change together.
    ac_writer *w = ac_writer_open(path.c_str(), "{\"fmt\":2,\"rate\":12000,\"format\":\"s16le\",\"rx_samples\":60000,\"tx_samples\":24000}", rx.size(), tx.size());
    ASSERT_NE(w, nullptr);
    // Receive samples go in first, then the transmitted ones, in the order of the counts given at
    // opening.
    ASSERT_TRUE(ac_writer_put(w, rx.data(), rx.size()));
    ASSERT_TRUE(ac_writer_put(w, tx.data(), tx.size()));
    int64_t bytes = 0;
    // Closed before aa-run starts, so that the program reads a finished file.
    ASSERT_TRUE(ac_writer_close(w, &bytes));
    const std::string marks = dir.path + "/marks.txt";
    // The marks use the receive side's sample positions: 12000 here is the start the echo was
    // placed against, and the key goes up at 36512, after the echo has ended.
    test_write_file(marks, "# one burst\nkey_down 12000\ntx 12000 24000\nkey_up 36512 aired\n");
    std::string out;
    ASSERT_EQ(run(dir, {"--marks", marks, path}, &out), 0) << out;
    EXPECT_NE(out.find("\"bursts_total\":1,"), std::string::npos) << out;
    // 240 samples at 12000 a second are 20 ms.
    EXPECT_NE(out.find("\"self_hear_delay_ms\":20.000"), std::string::npos) << out;
    const json_value analysis = json_member(out.c_str(), "analysis");
    EXPECT_EQ(analysis.kind, JSON_KIND_OBJECT);
    // Overwrites the marks with an unknown word while the recording stays as it was, so exit code
    // 2 comes from the marks.
    test_write_file(marks, "key_sideways 5\n");
    EXPECT_EQ(run(dir, {"--marks", marks, path}, &out), 2);
}

}  // namespace
