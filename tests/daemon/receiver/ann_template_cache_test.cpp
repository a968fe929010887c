// The process-wide cache of announce reference waveforms: eight carriers, then no more. The test
// empties the cache first, whatever the tests before it in the process asked of it.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "daemon/receiver/announce_rx_internal.h"

namespace {

TEST(AnnTemplateCache, EightCarriersAreKeptAndANinthFindsNothing) {
    announce_templates_forget();
    // Two workers asking for the same carrier at once get the one set.
    const announce_template_set *seen[2] = {};
    std::thread t1([&] { seen[0] = announce_templates(500.0f); });
    std::thread t2([&] { seen[1] = announce_templates(500.0f); });
    t1.join();
    t2.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(5, seen[0]->segment_count);
    const int64_t offsets[] = {0, 600, 2580, 4200, 5820}, lengths[] = {1080, 1080, 720, 720, 720};
    for (int s = 0; s < 5; s++) {
        EXPECT_EQ(offsets[s], seen[0]->offset[s]) << s;
        EXPECT_EQ(lengths[s], seen[0]->length[s]) << s;
    }

    std::vector<float> audio(12000, 0.0f);
    for (size_t i = 0; i < audio.size(); i++) audio[i] = std::sin(0.3f * float(i));
    arena *a = arena_create(size_t(4) << 20);
    int64_t s[1];
    for (int i = 1; i < 8; i++) {
        EXPECT_NE(nullptr, announce_templates(500.0f + 100.0f * float(i))) << i;
        EXPECT_EQ(1, search_starts(a, audio.data(), 12000, 0, 100, 1, 500.0f + 100.0f * float(i), 0.0f, s, nullptr));
    }
    EXPECT_EQ(nullptr, announce_templates(1700.0f));
    EXPECT_EQ(0, search_starts(a, audio.data(), 12000, 0, 100, 1, 1700.0f, 0.0f, s, nullptr));
    EXPECT_EQ(seen[0], announce_templates(500.0f));
    arena_destroy(a);
}

}  // namespace
