#include <gtest/gtest.h>
#include "common/version.h"
TEST(Version, IsSet) { EXPECT_STRNE(zevra_version_string, ""); }
