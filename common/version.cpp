#include "common/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#ifndef ZEVRA_UPDATE_BASE_URL
#define ZEVRA_UPDATE_BASE_URL "https://zevra.org"
#endif

#ifndef ZEVRA_RELEASE_PUBKEY
#define ZEVRA_RELEASE_PUBKEY ""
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

namespace {

// The constants in use: the build's own, or the test daemon's from its environment.
struct build_values {
    const char *version = ZEVRA_VERSION;
    const char *channel = ZEVRA_CHANNEL;
    const char *git_hash = ZEVRA_GIT_HASH;
    const char *update_base_url = ZEVRA_UPDATE_BASE_URL;
    const char *release_pubkey = ZEVRA_RELEASE_PUBKEY;
};
build_values g_build;

void take(const char *name, const char **field) {
    const char *v = getenv(name);
    if (v) *field = v;  // the environment outlives every reader
}

}  // namespace

const char *zevra_build_version(void) { return g_build.version; }
const char *zevra_build_channel(void) { return g_build.channel; }
bool zevra_build_is_release(void) { return g_build.channel[0] != '\0'; }
const char *zevra_build_platform_tag(void) { return "linux-" ZEVRA_ARCH; }
const char *zevra_build_git_hash(void) { return g_build.git_hash; }
const char *zevra_build_dev_git(void) { return zevra_build_is_release() ? "" : g_build.git_hash; }
int64_t zevra_build_epoch_s(void) { return ZEVRA_BUILD_EPOCH_S; }
const char *zevra_build_update_base_url(void) { return g_build.update_base_url; }
const char *zevra_build_release_pubkey_hex(void) { return g_build.release_pubkey; }

const char *zevra_build_web_host(char *out, size_t size) {
    return zevra_url_host(zevra_build_update_base_url(), out, size);
}

const char *zevra_url_host(const char *url, char *out, size_t size) {
    if (!out || size == 0) return out;
    if (!url) url = "";
    const char *p = strstr(url, "://");
    p = p ? p + 3 : url;
    const char *end = p + strcspn(p, "/?#");
    for (const char *at = p; at < end; at++)
        if (*at == '@') p = at + 1;
    size_t n = strcspn(p, ":/?#");
    if (n >= size) n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
    return out;
}

void zevra_build_take_test_env(void) {
    take("ZEVRA_TEST_CHANNEL", &g_build.channel);
    take("ZEVRA_TEST_VERSION", &g_build.version);
    take("ZEVRA_TEST_GIT_HASH", &g_build.git_hash);
    take("ZEVRA_TEST_UPDATE_BASE_URL", &g_build.update_base_url);
    take("ZEVRA_TEST_RELEASE_PUBKEY", &g_build.release_pubkey);
}
