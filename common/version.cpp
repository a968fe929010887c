#include "common/version.h"

#ifndef ZEVRA_VERSION
#define ZEVRA_VERSION "0.1.0"
#endif
#ifndef ZEVRA_CHANNEL
#define ZEVRA_CHANNEL ""
#endif
#ifndef ZEVRA_GIT_HASH
#define ZEVRA_GIT_HASH ""
#endif
#ifndef ZEVRA_BUILD_EPOCH_S
#define ZEVRA_BUILD_EPOCH_S 0
#endif

#if defined(__x86_64__)
#define ZEVRA_ARCH "x64"
#elif defined(__aarch64__)
#define ZEVRA_ARCH "arm64"
#elif defined(__i386__)
#define ZEVRA_ARCH "x86"
#elif defined(__arm__)
#define ZEVRA_ARCH "arm"
#else
#define ZEVRA_ARCH "unknown"
#endif

const char *zevra_build_version(void) { return ZEVRA_VERSION; }
const char *zevra_build_channel(void) { return ZEVRA_CHANNEL; }
bool zevra_build_is_release(void) { return ZEVRA_CHANNEL[0] != '\0'; }
const char *zevra_build_platform_tag(void) { return "linux-" ZEVRA_ARCH; }
const char *zevra_build_git_hash(void) { return ZEVRA_GIT_HASH; }
int64_t zevra_build_epoch_s(void) { return ZEVRA_BUILD_EPOCH_S; }
