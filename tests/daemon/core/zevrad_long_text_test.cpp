// Two real zevrad processes on the audio air (hub program, sample clock on): a message of ordinary
// text that does not compress to one frame (letters and digits from a seed) goes from A to B as
// bulk frames of mixed code rates, several segments for the longest one, and is delivered once,
// byte for byte, and acknowledged; with no noise and with white noise on the hub's fixed floor 6 dB
// below the bulk frames (the floor 14 dB under full scale; a bulk burst lies up to 8 dB under it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "daemon/core/zevrad_send.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

constexpr uint32_t kSeed = 4177;

// Bytes of the text on the air (its compression envelope with the send time a station stamps on
// it), or 0 when it cannot be wrapped.
size_t envelope_bytes(const std::string &text) {
    uint8_t *out = nullptr;
    size_t len = 0;
    const ota_tx_opts stamped{.has_tick = 1, .tick = 0};
    if (ota_envelope_wrap_for_tx(PAYLOAD_KIND_TEXT, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                 &stamped, &out, &len) != 0)
        return 0;
    std::free(out);
    return len;
}

// The longest text of these letters the station takes on and airs: no longer than a send may be,
// and its envelope behind the 2-byte message CRC within one bulk burst at the top code rate.
size_t longest_accepted() {
    const size_t room = bulk_burst_capacity(BULK_TOP_RUNG) - 2;
    size_t lo = 1, hi = std::min(4 * room, zevrad_send_max_bytes());
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        const size_t env = envelope_bytes(station_letters(mid, kSeed));
        if (env != 0 && env <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

struct LongTextCase {
    const char *name;
    size_t chars;  // 0: the longest accepted
    const char *noise_snr;
};

class ZevradLongText : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(ZevradLongText, IsDeliveredOnceAndAcknowledgedOnTheAudioAir) {
    const LongTextCase &c = GetParam();
    const std::string text = station_letters(c.chars ? c.chars : longest_accepted(), kSeed);
    // The frames of one burst at the top code rate the text takes on the air.
    bulk_plan plan{};
    ASSERT_EQ(bulk_plan_burst(uint32_t(envelope_bytes(text) + 2), BULK_TOP_RUNG, &plan), 0);

    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = c.noise_snr;
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    const std::string reply = a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"", 20000);
    ASSERT_NE(reply.find("queued"), std::string::npos) << reply;

    // Generous: the longest text is more than six minutes of air, and the machine may be loaded.
    ASSERT_TRUE(a.wait_event({"message_acked"}, test_wait_ms(1200000))) << a.all_seen() << station_pair_output(run);
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT CAST(body AS TEXT) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{text})
        << station_pair_output(run);
    // The row is marked sent before the acknowledgement is announced.
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT state FROM outbox"), std::vector<std::string>{"3"});
    // A text of several frames went as bulk frames of more than one code rate.
    if (plan.frame_count > 1) {
        const std::string out_a = run.nodes[0]->output();
        EXPECT_NE(out_a.find("frame=BULK ch=BULK off=17896 len=71808 rate=1/2"), std::string::npos) << out_a;
        EXPECT_NE(out_a.find("frame=BULK ch=BULK off=89704 len=71808 rate=3/4"), std::string::npos) << out_a;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZevradLongText,
                         ::testing::Values(LongTextCase{"chars600_quiet", 600, ""},
                                           LongTextCase{"chars600_plus6db", 600, "14"},
                                           LongTextCase{"chars1000_quiet", 1000, ""},
                                           LongTextCase{"chars1000_plus6db", 1000, "14"},
                                           LongTextCase{"chars1200_quiet", 1200, ""},
                                           LongTextCase{"chars1200_plus6db", 1200, "14"},
                                           LongTextCase{"chars2400_quiet", 2400, ""},
                                           LongTextCase{"chars2400_plus6db", 2400, "14"},
                                           LongTextCase{"longest_quiet", 0, ""},
                                           LongTextCase{"longest_plus6db", 0, "14"}),
                         [](const ::testing::TestParamInfo<LongTextCase> &p) { return p.param.name; });

}  // namespace
