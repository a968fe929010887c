// The receiver in a real zevrad: made and destroyed with the daemon, the bulk search mode from
// ZEVRA_BULK_FREE_SEARCH, and its row in the daemon record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/core/zevrad_record.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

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
    EXPECT_EQ(count_of(out, "Receiver created (sample_rate=12000 Hz, 6 channels, ring=524288 samples)"), 1u) << out;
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

}  // namespace
