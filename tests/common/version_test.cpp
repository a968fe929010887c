#include <gtest/gtest.h>

#include <cstring>

#include "common/version.h"

TEST(Version, BuildIdentity) {
    EXPECT_STRNE(zevra_build_version(), "");
    EXPECT_EQ(strncmp(zevra_build_platform_tag(), "linux-", 6), 0);
    size_t hash = strlen(zevra_build_git_hash());
    EXPECT_TRUE(hash == 0 || hash == 40);
    EXPECT_EQ(zevra_build_is_release(), zevra_build_channel()[0] != '\0');
    EXPECT_GT(zevra_build_epoch_s(), 1600000000);
}
