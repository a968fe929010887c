// The receiver in a real zevrad: made and destroyed with the daemon, the bulk search mode from
// ZEVRA_BULK_FREE_SEARCH, and its row in the daemon record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/audio/null_audio.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/announce.h"
#include "tests/support/air_peer.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_receiver_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) n++;
    return n;
}

std::string run_once(const std::string &data, const std::vector<std::string> &env) {
    ZevradChild z;
    TestChildOptions opt;
    opt.env = env;
    const uint16_t port = test_free_udp_port();
    EXPECT_TRUE(z.start_with(kZevrad, data, {"--ws", "0", "--local-only", "--no-log-file", "--port", std::to_string(port)},
                             opt));
    EXPECT_TRUE(z.wait_for_output("Event loop starting...", 10000)) << z.output();
    EXPECT_EQ(z.stop(), 0) << z.output();
    return z.output();
}

TEST(ZevradReceiver, MadeAtStartAndDestroyedAtStop) {
    TestTempDir tmp{"zevra-rx"};
    const std::string out = run_once(tmp.path + "/data", {});
    EXPECT_EQ(count_of(out, "Receiver created (sample_rate=12000 Hz, 6 channels, ring=1769472 samples)"), 1u) << out;
    EXPECT_EQ(count_of(out, "Receiver destroyed"), 1u) << out;
    EXPECT_EQ(count_of(out, "bulk_free_search_enabled"), 0u);
    EXPECT_LT(out.find("Receiver created"), out.find("Decoder worker 1 started"));
    EXPECT_LT(out.find("Decoder worker 1 stopped"), out.find("Receiver destroyed"));
}

TEST(ZevradReceiver, FreeBulkSearchIsLoggedOnce) {
    TestTempDir tmp{"zevra-rx"};
    const std::string out = run_once(tmp.path + "/data", {"ZEVRA_BULK_FREE_SEARCH=1"});
    EXPECT_EQ(count_of(out, "bulk_free_search_enabled"), 1u) << out;
    const std::string off = run_once(tmp.path + "/data2", {"ZEVRA_BULK_FREE_SEARCH=0"});
    EXPECT_EQ(count_of(off, "bulk_free_search_enabled"), 0u) << off;
}

// A receiver that cannot be made fails the start with this line (the record's failure path, exit 1,
// is the same for every part).
TEST(ZevradReceiver, ItsRowNamesTheStartFailure) {
    const zevrad_part *row = nullptr;
    for (size_t i = 0; i < ZEVRAD_PART_COUNT; i++)
        if (std::strcmp(ZEVRAD_PARTS[i].name, "receiver") == 0) row = &ZEVRAD_PARTS[i];
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->create, nullptr);
    ASSERT_NE(row->destroy, nullptr);
    EXPECT_STREQ(row->create_error, "Failed to create receiver");
}

// One bundle of the frames air (one 512-sample block) with the given records.
std::vector<uint8_t> frames_bundle(uint32_t seq, const std::vector<std::vector<uint8_t>> &records) {
    std::vector<uint8_t> dg(AIR_FRAMES_HEAD_BYTES, 0);
    lb_put_head(dg.data(), LB_AIR_FRAMES, 0, seq, 16);
    lb_put_u64(dg.data() + 20, seq);
    lb_put_u32(dg.data() + 32, uint32_t(records.size()));
    for (const auto &r : records) dg.insert(dg.end(), r.begin(), r.end());
    return dg;
}

std::vector<uint8_t> air_record(uint8_t kind, uint8_t lane, int32_t position, int32_t span, uint64_t key,
                                const uint8_t *payload, uint16_t len) {
    std::vector<uint8_t> h(AIR_FRAME_HEAD_BYTES, 0);
    h[0] = kind;
    h[1] = lane;
    h[2] = 1;
    lb_put_u32(h.data() + 4, uint32_t(position));
    lb_put_u32(h.data() + 8, uint32_t(span));
    lb_put_u64(h.data() + 12, key);
    lb_put_f32(h.data() + 20, 15.0f);
    lb_put_u16(h.data() + 24, len);
    h.insert(h.end(), payload, payload + len);
    return h;
}

// Another station's announce reaches this daemon over the frames air: it is dispatched on its lane,
// decoded from the carried air block, and no job goes without its frame.
TEST(ZevradReceiver, AnAnnounceHeardOnTheFramesAirIsDispatchedAndDecoded) {
    TestTempDir tmp{"zevra-rx"};
    AirPeer hub;
    ZevradChild z;
    TestChildOptions opt;
    opt.env = {"MULTI_LOOPBACK_AIR=frames"};
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(z.start_with(kZevrad, tmp.path + "/data",
                             {"--ws", "0", "--local-only", "--no-log-file", "--port", std::to_string(port), "--audio",
                              "null", "--loopback", hub.address(), "--node", "2"},
                             opt));
    ASSERT_FALSE(hub.receive_type(LB_HELLO, 10000).empty()) << z.output();
    const uint8_t frame[11] = {0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t air[23];
    announce_air_encode(frame, air);
    const uint64_t key = (1ull << 32) | 1;
    uint32_t seq = 1;
    for (int i = 0; i < 8; i++) hub.send(frames_bundle(seq++, {}));
    hub.send(frames_bundle(seq++, {air_record(1, 2, 208, 8040, key, nullptr, 0), air_record(2, 2, 208, 8040, key, air, 23)}));
    for (int i = 0; i < 40; i++) {
        hub.receive(500);
        hub.send(frames_bundle(seq++, {}));
    }
    EXPECT_TRUE(z.wait_for_output("rx_frame_decoded", 5000)) << z.output();
    EXPECT_EQ(z.stop(), 0);
    const std::string out = z.output();
    EXPECT_EQ(count_of(out, "rx_dispatch ch=ANNOUNCE_1"), 1u) << out;
    EXPECT_EQ(count_of(out, "lair_job_without_result"), 0u) << out;
}

}  // namespace

}  // namespace zevrad_receiver_test
