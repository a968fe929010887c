/*
 * Answers questions about the build from one global set of text constants, and composes the texts
 * derived from them. The macros give the defaults, g_build points at the values in use, and
 * zevra_build_take_test_env may repoint some of them at environment variables. That call has to
 * come before the getters: the pre-release version, the fallback privacy address and the notice
 * are each composed once, on first use, and do not follow later changes. Whether the channel is
 * empty decides between release and development behaviour throughout.
 */
#include "common/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifndef ZEVRA_VERSION
// Reported only by a development build that has no version text; a release without one gets a name
// made from date and hash.
#define ZEVRA_VERSION "0.1.0"
#endif
// A version text given to the build; empty: the pre-release form in a release build.
#ifndef ZEVRA_VERSION_TEXT
#define ZEVRA_VERSION_TEXT ""
#endif
#ifndef ZEVRA_CHANNEL
#define ZEVRA_CHANNEL ""
#endif
#ifndef ZEVRA_GIT_HASH
#define ZEVRA_GIT_HASH ""
#endif
#ifndef ZEVRA_BUILD_EPOCH_S
// Seconds since 1970 in UTC. Left at 0, the date part of a pre-release version reads 19700101.
#define ZEVRA_BUILD_EPOCH_S 0
#endif
#ifndef ZEVRA_UPDATE_BASE_URL
#define ZEVRA_UPDATE_BASE_URL "https://zevra.org"
#endif

#ifndef ZEVRA_RELEASE_PUBKEY
#define ZEVRA_RELEASE_PUBKEY ""
#endif
#ifndef ZEVRA_PRIVACY_URL
#define ZEVRA_PRIVACY_URL ""
#endif
#ifndef ZEVRA_PROJECT_MAILSERVER_URL
#define ZEVRA_PROJECT_MAILSERVER_URL "https://mail.zevra.net"
#endif
#ifndef ZEVRA_DEV_MAILBOX
#define ZEVRA_DEV_MAILBOX "devreports@zevra.net"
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
    // Holds the version text, not ZEVRA_VERSION; zevra_build_version chooses the fallback when it
    // is empty.
    const char *version = ZEVRA_VERSION_TEXT;
    const char *channel = ZEVRA_CHANNEL;
    const char *git_hash = ZEVRA_GIT_HASH;
    const char *update_base_url = ZEVRA_UPDATE_BASE_URL;
    const char *release_pubkey = ZEVRA_RELEASE_PUBKEY;
    const char *privacy_url = ZEVRA_PRIVACY_URL;
    const char *project_mailserver_url = ZEVRA_PROJECT_MAILSERVER_URL;
    const char *dev_mailbox = ZEVRA_DEV_MAILBOX;
};
// Read without a lock, which holds up because its one writer, zevra_build_take_test_env, runs
// before any thread starts.
build_values g_build;

// Keeps the pointer and copies nothing. A variable that is set but empty still counts: an empty
// ZEVRA_TEST_CHANNEL turns the build into a development one, while an unset one leaves the field
// alone.
void take(const char *name, const char **field) {
    const char *v = getenv(name);
    if (v) *field = v;  // the environment outlives every reader
}

// Gives 0 to 15 for either letter case, and -1 for anything else, which the caller must test
// before combining digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kRule[] = "======================================================================\n";

std::string make_notice() {
    std::string n = kRule;
    n += "  THIS IS A PRE-RELEASE OF ZEVRA\n";
    n += kRule;
    n += "\n"
         "  DO NOT RELY ON ZEVRA FOR ANY KIND OF SAFETY. NOT FOR YOUR LIFE,\n"
         "  NOT FOR ANYONE ELSE'S, NOT FOR PROPERTY. It is unfinished software.\n"
         "  Always keep another way to call for help.\n"
         "\n"
         "  How pre-releases work\n"
         "  - A release is one exact version of the source: master's git hash.\n"
         "  - Zevra does not update itself. It checks for a new release and\n"
         "    tells you; press Update now in About this build, and only then\n"
         "    does it download the new release and check it. The checked file\n"
         "    is kept in the updates folder beside the station database: stop\n"
         "    Zevra and install it from there. Zevra replaces none of its own\n"
         "    files.\n"
         "\n"
         "  What this station sends to the project\n"
         "  - Zevra gathers data on how it is used and on the problems it runs\n"
         "    into. About once an hour it sends the computer's type and memory,\n"
         "    how Zevra runs, the settings (never passwords or keys), what the\n"
         "    station heard and sent with exact times, and Zevra's event log,\n"
         "    message text included; mail that came from the internet goes\n"
         "    without its text.\n"
         "  - What is kept and for how long: ";
    // Asked for at run time, so the notice names the same page as the getter, including one
    // derived from a test base address.
    n += zevra_build_privacy_url();
    n += "\n"
         "  - A mail server, when you use one, also learns which version of\n"
         "    Zevra this station runs.\n"
         "  - Nothing is sent until you accept the telemetry notice. Turn it off\n"
         "    with --no-telemetry. Then problem reports from this station may go\n"
         "    unanswered.\n"
         "\n"
         "  Feedback\n"
         "  - Tell us what worked and what did not: in the client, Start > Help >\n"
         "    \"Send a report to the project\". From the command line use:\n"
         "        zevrad --feedback \"what you want to say\"\n"
         "        zevrad --feedback path/to/notes.txt\n"
         "    You see exactly what will be sent and confirm it first.\n";
    n += kRule;
    return n;
}

}  // namespace

// Epoch 1587340800 with a hash starting "ABCDEF01" gives "pre-20200420-abcdef01". A longer result
// than size allows is cut and still terminated.
const char *zevra_build_prerelease_version(int64_t epoch_s, const char *git_hash, char *out, size_t size) {
    if (!out || size == 0) return out;
    const time_t when = static_cast<time_t>(epoch_s);
    struct tm tm {};
    // UTC, so the same build gets the same name in every time zone.
    gmtime_r(&when, &tm);
    char date[16];
    strftime(date, sizeof date, "%Y%m%d", &tm);
    char hash8[9] = "";
    const size_t n = git_hash ? strlen(git_hash) : 0;
    // The length test sits in the loop condition: a hash under 8 characters copies nothing, hash8
    // stays empty and the dash is dropped with it.
    for (size_t i = 0; n >= 8 && i < 8; i++) {
        const char c = git_hash[i];
        hash8[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    snprintf(out, size, "pre-%s%s%s", date, hash8[0] ? "-" : "", hash8);
    return out;
}

const char *zevra_build_version(void) {
    if (g_build.version[0]) return g_build.version;
    if (!zevra_build_is_release()) return ZEVRA_VERSION;
    // The full form takes 4 + 8 + 1 + 8 = 21 characters and a terminator. Buffer and pointer are
    // static because callers keep the returned address; the text is made on the first call that
    // gets here.
    static char pre[40];
    static const char *made =
        zevra_build_prerelease_version(zevra_build_epoch_s(), g_build.git_hash, pre, sizeof pre);
    return made;
}
const char *zevra_build_channel(void) { return g_build.channel; }
bool zevra_build_is_release(void) { return g_build.channel[0] != '\0'; }
// The two literals are joined at compile time, so ZEVRA_ARCH has to stay a string literal; on
// x86-64 this gives "linux-x64".
const char *zevra_build_platform_tag(void) { return "linux-" ZEVRA_ARCH; }
const char *zevra_build_git_hash(void) { return g_build.git_hash; }
const char *zevra_build_dev_git(void) { return zevra_build_is_release() ? "" : g_build.git_hash; }
int64_t zevra_build_epoch_s(void) { return ZEVRA_BUILD_EPOCH_S; }
const char *zevra_build_update_base_url(void) { return g_build.update_base_url; }
// Two hex digits make one byte, so 65 bytes need exactly 130 characters; "04" becomes 0 << 4 | 4 =
// 4. Use out only after true, since a bad digit further on stops the loop with earlier bytes
// already written.
bool zevra_build_release_pubkey(uint8_t out[65]) {
    const char *hex = g_build.release_pubkey;
    if (!out || strlen(hex) != 130) return false;
    for (int i = 0; i < 65; i++) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out[0] == 0x04;
}

const char *zevra_build_privacy_url(void) {
    if (g_build.privacy_url[0]) return g_build.privacy_url;
    // The base address must not end in a slash, or the result would have two. The static string
    // keeps the returned pointer valid.
    static const std::string page = std::string(zevra_build_update_base_url()) + "/privacy/";
    return page.c_str();
}

const char *zevra_build_project_mailserver_url(void) { return g_build.project_mailserver_url; }
const char *zevra_build_dev_mailbox(void) { return g_build.dev_mailbox; }

const char *prerelease_notice_text(void) {
    // Built on the first call and kept, so the pointer stays valid for later callers.
    static const std::string notice = make_notice();
    return notice.c_str();
}

const char *prerelease_dev_note_text(void) {
    // A development build reports to the development telemetry once its notice is accepted: the
    // note says so, as the notice beside it in the client does.
    return "zevrad: development build. It never checks for updates; it reports to the project's development "
           "telemetry only once you accept the telemetry notice, and sends a problem report only when you "
           "send one.";
}

const char *prerelease_notice_for_build(void) {
    return zevra_build_is_release() ? prerelease_notice_text() : prerelease_dev_note_text();
}

const char *zevra_build_web_host(char *out, size_t size) {
    return zevra_url_host(zevra_build_update_base_url(), out, size);
}

const char *zevra_url_host(const char *url, char *out, size_t size) {
    if (!out || size == 0) return out;
    if (!url) url = "";
    const char *p = strstr(url, "://");
    p = p ? p + 3 : url;
    // Bounds the search for "@", so one in the path or query is not taken for the end of a user
    // part.
    const char *end = p + strcspn(p, "/?#");
    for (const char *at = p; at < end; at++)
        if (*at == '@') p = at + 1;
    size_t n = strcspn(p, ":/?#");
    // Leaves room for the terminator: a 10-character host with size 8 is cut to 7.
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
    take("ZEVRA_TEST_PROJECT_MAILSERVER_URL", &g_build.project_mailserver_url);
    take("ZEVRA_TEST_DEV_MAILBOX", &g_build.dev_mailbox);
}
