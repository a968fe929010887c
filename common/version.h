// Build identity shared by every program: version, release channel, platform tag, source
// revision, the project's servers, pages and mailboxes and the release key, fixed when the program
// is built (CMake cache values ZEVRA_CHANNEL, ZEVRA_GIT_HASH, ZEVRA_UPDATE_BASE_URL, ...), and the
// notice a release build prints at every start. Constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A release build made without a version text: "pre-YYYYMMDD-hash8" (build date, UTC); else e.g. "0.1.0".
const char *zevra_build_version(void);
const char *zevra_build_channel(void);       // release channel; empty for development builds
bool zevra_build_is_release(void);           // true for release-channel builds
const char *zevra_build_platform_tag(void);  // "linux-x64" or "linux-arm64"
const char *zevra_build_git_hash(void);      // 40 hex characters, or empty
const char *zevra_build_dev_git(void);       // the revision of a development build; empty in a release
int64_t zevra_build_epoch_s(void);           // build time, Unix seconds
// Base address of the project's web server (release records, telemetry uploads), no trailing "/".
const char *zevra_build_update_base_url(void);
// The public key release records are checked with (65 bytes, an uncompressed P-256 point); false
// when the build carries none (empty, not hexadecimal, or not beginning 0x04).
bool zevra_build_release_pubkey(uint8_t out[65]);
// The project's privacy page (what telemetry keeps and for how long).
const char *zevra_build_privacy_url(void);
// The project's mail server (development problem reports go to its "/api"), no trailing "/".
const char *zevra_build_project_mailserver_url(void);
// The project's development mailbox, where development problem reports go.
const char *zevra_build_dev_mailbox(void);
// "pre-YYYYMMDD-hash8" of a build time and a source revision into out (the date alone when the
// revision is shorter than 8 characters); returns out.
const char *zevra_build_prerelease_version(int64_t epoch_s, const char *git_hash, char *out, size_t size);

// The pre-release notice a release build prints at every start, the one line a development build
// prints instead, and the one of the two for this build.
const char *prerelease_notice_text(void);
const char *prerelease_dev_note_text(void);
const char *prerelease_notice_for_build(void);
// The host name of that address (what the telemetry notices name), cut to size; returns out.
const char *zevra_build_web_host(char *out, size_t size);
// The host name of any address ("scheme://[user@]host[:port]/..."), cut to size; returns out.
const char *zevra_url_host(const char *url, char *out, size_t size);

// True in a build made with the address or thread sanitizer, which runs the code several times
// slower: waits on real time that such a build can outlast are made longer there.
constexpr bool zevra_build_sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The test daemon only (never installed): takes the build constants that are set among
// ZEVRA_TEST_CHANNEL, ZEVRA_TEST_VERSION, ZEVRA_TEST_GIT_HASH, ZEVRA_TEST_UPDATE_BASE_URL,
// ZEVRA_TEST_RELEASE_PUBKEY, ZEVRA_TEST_PROJECT_MAILSERVER_URL and ZEVRA_TEST_DEV_MAILBOX
// from the environment. Called once at the start of main, before any thread.
void zevra_build_take_test_env(void);
