// Build identity shared by every program: version, release channel, platform tag, source
// revision and the project's web server, fixed when the program is built (CMake cache values
// ZEVRA_CHANNEL, ZEVRA_GIT_HASH, ZEVRA_UPDATE_BASE_URL). Constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

const char *zevra_build_version(void);       // e.g. "0.1.0"
const char *zevra_build_channel(void);       // release channel; empty for development builds
bool zevra_build_is_release(void);           // true for release-channel builds
const char *zevra_build_platform_tag(void);  // "linux-x64" or "linux-arm64"
const char *zevra_build_git_hash(void);      // 40 hex characters, or empty
const char *zevra_build_dev_git(void);       // the revision of a development build; empty in a release
int64_t zevra_build_epoch_s(void);           // build time, Unix seconds
// Base address of the project's web server (release records, telemetry uploads), no trailing "/".
const char *zevra_build_update_base_url(void);
// The public key release records are checked with, as 130 hex digits; empty when the build has none.
const char *zevra_build_release_pubkey_hex(void);
// The host name of that address (what the telemetry notices name), cut to size; returns out.
const char *zevra_build_web_host(char *out, size_t size);
// The host name of any address ("scheme://[user@]host[:port]/..."), cut to size; returns out.
const char *zevra_url_host(const char *url, char *out, size_t size);

// The test daemon only (never installed): takes the build constants that are set among
// ZEVRA_TEST_CHANNEL, ZEVRA_TEST_VERSION, ZEVRA_TEST_GIT_HASH, ZEVRA_TEST_UPDATE_BASE_URL and
// ZEVRA_TEST_RELEASE_PUBKEY
// from the environment. Called once at the start of main, before any thread.
void zevra_build_take_test_env(void);
