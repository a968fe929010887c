// Build identity shared by every program: version, release channel, platform tag and source
// revision, fixed when the program is built (CMake cache values ZEVRA_CHANNEL, ZEVRA_GIT_HASH).
// Constants; any thread.
#pragma once

#include <cstdint>

const char *zevra_build_version(void);       // e.g. "0.1.0"
const char *zevra_build_channel(void);       // release channel; empty for development builds
bool zevra_build_is_release(void);           // true for release-channel builds
const char *zevra_build_platform_tag(void);  // e.g. "linux-x64"
const char *zevra_build_git_hash(void);      // 40 hex characters, or empty
int64_t zevra_build_epoch_s(void);           // build time, Unix seconds
