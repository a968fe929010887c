// The sound device swap's own refusals, on a bare daemon record: a swap while another holds the
// swap flag is refused with -2 and touches nothing; an unknown backend is refused with -1; the
// flag's hold on transmissions goes with the flag.
#include <gtest/gtest.h>

#include <string>

#include "daemon/setup/zevrad_audio.h"
#include "daemon/core/zevrad_record.h"

TEST(AudioSwap, RefusedWhileAnotherRunsOrForAnUnknownBackend) {
    zevrad_daemon d{};
    char msg[256];
    ASSERT_TRUE(zevrad_audio_swap_try(&d));
    EXPECT_FALSE(zevrad_audio_swap_try(&d)) << "the flag is taken once";
    EXPECT_EQ(zevrad_swap_audio_backend(&d, "null", "", "", "", msg, sizeof msg), -2);
    EXPECT_STREQ(msg, "another change of the sound device is under way; try again in a moment");
    EXPECT_EQ(d.audio_swap.load(), 1) << "a refused swap leaves the other's flag alone";
    zevrad_audio_hold_for_swap(&d);
    EXPECT_TRUE(zevrad_audio_swap_holds());
    zevrad_audio_swap_done(&d);
    EXPECT_FALSE(zevrad_audio_swap_holds()) << "the hold ends with the swap";

    EXPECT_EQ(zevrad_swap_audio_backend(&d, "pipewire", "", "", "", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "unknown backend 'pipewire'");
    EXPECT_EQ(zevrad_swap_audio_backend(&d, "", "", "", "", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "no backend given");
    EXPECT_EQ(d.audio_swap.load(), 0);
    EXPECT_STREQ(d.config.audio_backend, "") << "nothing changed";
}
