/*
 * Keeps one pending update failure at a time, and decides when it is replaced, cleared, reported
 * or shown. A failure enters through release_failure_raise, which compares its key with the
 * pending one, and leaves when a newer record, a staged download or a start settles it. Reporting
 * runs in two steps: release_failure_report_due offers a waiting failure, then
 * release_failure_mark_reported stores its key so that a later return is not reported again.
 * Beside the failure, the state holds a hand-off, the build given to the installer, which
 * release_failure_on_start checks. The functions take no lock and save nothing themselves; the
 * caller does both, using release_failure_save after a change and release_failure_load to restore.
 */
#include "daemon/release/release_failure.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/release/release_record.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// The class settles precedence and clearing: a check failure cannot displace the other two, and a
// staged file clears the download class alone.
enum failure_class { CLASS_NONE, CLASS_CHECK, CLASS_DOWNLOAD, CLASS_INSTALL };

// The name is more than a label: it is stored in settings and starts the reported keys. After a
// rename, a failure saved under the old name loads as none.
struct failure_row {
    release_failure_kind kind;
    const char *name;
    failure_class cls;
    const char *reason;
};

// Indexed directly by kind, so the rows must stand in enum order. The assert below checks the
// number of rows, not their order.
const failure_row kKinds[] = {
    {.kind = RELEASE_FAIL_NONE, .name = "none", .cls = CLASS_NONE, .reason = ""},
    {.kind = RELEASE_FAIL_RECORD_REFUSED, .name = "record_refused", .cls = CLASS_CHECK,
     .reason = "the update record did not verify"},
    {.kind = RELEASE_FAIL_NO_DOWNLOAD, .name = "no_download", .cls = CLASS_DOWNLOAD,
     .reason = "no download for this computer"},
    {.kind = RELEASE_FAIL_DOWNLOAD_FAILED, .name = "download_failed", .cls = CLASS_DOWNLOAD,
     .reason = "the download did not finish"},
    {.kind = RELEASE_FAIL_DOWNLOAD_MISMATCH, .name = "download_mismatch", .cls = CLASS_DOWNLOAD,
     .reason = "the download failed its checksum"},
    {.kind = RELEASE_FAIL_STAGE_FAILED, .name = "stage_failed", .cls = CLASS_DOWNLOAD,
     .reason = "it could not be saved on this computer"},
    {.kind = RELEASE_FAIL_INSTALL_FAILED, .name = "install_failed", .cls = CLASS_INSTALL,
     .reason = "the installed copy could not be replaced"},
    {.kind = RELEASE_FAIL_INSTALL_BY_HAND, .name = "install_by_hand", .cls = CLASS_INSTALL,
     .reason = "this package is installed by hand"},
    {.kind = RELEASE_FAIL_NOT_INSTALLED, .name = "not_installed", .cls = CLASS_INSTALL,
     .reason = "the new version did not start"},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == RELEASE_FAIL_KIND_COUNT, "one row per failure kind");

// Indexed by release_feedback_state, whose number is also what gets saved, so existing values must
// keep their places.
const char *const kFeedbackNames[] = {"", "earlier", "waiting", "queued", "dropped"};

// Guards each index into kKinds, since a kind arrives as a plain int.
bool in_table(int kind) { return kind >= 0 && kind < RELEASE_FAIL_KIND_COUNT; }
failure_class class_of(int kind) { return in_table(kind) ? kKinds[kind].cls : CLASS_NONE; }

template <size_t N>
void put(char (&dst)[N], const char *src) {
    // N comes from the array type, so the limit follows the field when its size changes. A null
    // source is stored as empty text.
    text_copy(dst, N, src ? src : "");
}

// Plain ASCII ranges, independent of locale. A percent sign, space, colon or slash fails, which
// sends release_failure_file_name to its fallback name.
bool file_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The failure's own fields (kind, texts, episode); not its times of arising or its feedback state.
void take_fields(release_failure_state *s, const release_failure_state *from) {
    s->kind = from->kind;
    put(s->target_hash, from->target_hash);
    put(s->target_version, from->target_version);
    put(s->error, from->error);
    put(s->staged_path, from->staged_path);
    put(s->file_name, from->file_name);
    s->episode = from->episode;
}

// Leaves the reported keys and the hand-off alone. The keys must outlive the failure, or the same
// one coming back would be reported a second time.
void clear_failure(release_failure_state *s) {
    s->kind = RELEASE_FAIL_NONE;
    s->target_hash[0] = s->target_version[0] = s->error[0] = s->staged_path[0] = s->file_name[0] = '\0';
    s->since = s->episode = 0;
    s->feedback = RELEASE_FEEDBACK_NONE;
}

// An empty handoff_hash is what marks that no hand-off is waiting; the other fields have no
// meaning without it.
void clear_handoff(release_failure_state *s) {
    s->handoff_hash[0] = s->handoff_from[0] = s->handoff_version[0] = '\0';
    s->handoff_starts = 0;
}

bool is_reported(const release_failure_state *s, const char *key) {
    for (int i = 0; i < s->reported_count; i++)
        if (strcmp(s->reported[i], key) == 0) return true;
    return false;
}

// Must run in the same order as the values array in release_failure_save, which pairs them by
// index; the assert there compares the counts only. release_failure_load spells the keys out
// again, so a renamed key has to change in both places.
const char *const kSettingKeys[] = {
    "release_fail.kind",          "release_fail.target_hash",     "release_fail.target_version",
    "release_fail.error",         "release_fail.staged_path",     "release_fail.file_name",
    "release_fail.since_s",       "release_fail.episode_s",       "release_fail.feedback",
    "release_fail.reported",      "release_fail.handoff_hash",    "release_fail.handoff_version",
    "release_fail.handoff_from",  "release_fail.handoff_starts",
};

// Without a manager each text is empty, which release_failure_load turns into a state with no
// failure.
std::string get(station_manager *sm, const char *key) {
    std::string out;
    if (sm) station_manager_setting_get_text(sm, key, &out);
    return out;
}

}  // namespace

// Zero bytes give kind none, feedback none, empty texts and no reported keys. This holds while the
// struct is plain data; a member such as std::string would break it.
void release_failure_state_init(release_failure_state *s) { memset(s, 0, sizeof *s); }

const char *release_failure_kind_name(int kind) { return in_table(kind) ? kKinds[kind].name : "none"; }
const char *release_failure_reason(int kind) { return in_table(kind) ? kKinds[kind].reason : ""; }
bool release_failure_is_check_kind(int kind) { return class_of(kind) == CLASS_CHECK; }
bool release_failure_is_download_kind(int kind) { return class_of(kind) == CLASS_DOWNLOAD; }
const char *release_feedback_name(int state) { return state >= 0 && state <= 4 ? kFeedbackNames[state] : ""; }

// The key decides whether two failures are the same. A refused record with episode 1700 gives
// "record_refused:ep1700", so a new episode is a new failure, while the other kinds are told apart
// by target hash. The longest hash key is 17 characters of name, a colon and 40 of hash, 58 in
// all, which fits the 64-byte buffers.
void release_failure_key(const release_failure_state *s, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!s || s->kind == RELEASE_FAIL_NONE || !in_table(s->kind)) return;
    if (release_failure_is_check_kind(s->kind))
        snprintf(buf, size, "%s:ep%lld", kKinds[s->kind].name, static_cast<long long>(s->episode));
    else
        snprintf(buf, size, "%s:%s", kKinds[s->kind].name, s->target_hash);
}

bool release_failure_raise(release_failure_state *s, const release_failure_state *next, int64_t now) {
    if (!in_table(next->kind) || next->kind == RELEASE_FAIL_NONE) return false;
    const failure_class pending = class_of(s->kind);
    // A pending download or install failure concerns a known build and stays until it is settled;
    // a refused record must not hide it.
    if (class_of(next->kind) == CLASS_CHECK && (pending == CLASS_DOWNLOAD || pending == CLASS_INSTALL)) return false;
    // Both keys have to be built before take_fields overwrites the old failure.
    char old_key[64], new_key[64];
    release_failure_key(s, old_key, sizeof old_key);
    release_failure_key(next, new_key, sizeof new_key);
    if (s->kind != RELEASE_FAIL_NONE && strcmp(old_key, new_key) == 0) {
        // The same failure again keeps its since time and feedback state, so repeated attempts
        // neither restart its age nor cause another report. Error, staged path and episode are
        // refreshed too, but a difference in them does not count as a change.
        const bool changed =
            strcmp(s->target_version, next->target_version) != 0 || strcmp(s->file_name, next->file_name) != 0;
        take_fields(s, next);
        return changed;
    }
    take_fields(s, next);
    s->since = now;
    // The key may have been reported before another failure took its place. If A is reported, B
    // replaces it and A returns, A gets the earlier state and release_failure_report_due stays
    // false.
    s->feedback = is_reported(s, new_key) ? RELEASE_FEEDBACK_EARLIER : RELEASE_FEEDBACK_WAITING;
    return true;
}

bool release_failure_clear(release_failure_state *s) {
    // Read first, because clear_failure resets the kind.
    const bool was = s->kind != RELEASE_FAIL_NONE;
    clear_failure(s);
    return was;
}

bool release_failure_report_due(const release_failure_state *s, release_failure_state *copy) {
    if (s->kind == RELEASE_FAIL_NONE || s->feedback != RELEASE_FEEDBACK_WAITING) return false;
    // The copy carries the failure, its time and its feedback state; reported keys and hand-off
    // stay zero. It shares no memory with the record, so a report can be built from it after the
    // mutex is released.
    if (copy) {
        release_failure_state_init(copy);
        take_fields(copy, s);
        copy->since = s->since;
        copy->feedback = s->feedback;
    }
    return true;
}

// Marks whatever failure is pending at the time of the call, so the caller must make sure it is
// still the one it handed over. The key is stored even when the report was dropped, so a dropped
// report is not tried again.
void release_failure_mark_reported(release_failure_state *s, bool queued) {
    if (s->kind == RELEASE_FAIL_NONE) return;
    char key[64];
    release_failure_key(s, key, sizeof key);
    if (!is_reported(s, key)) {
        // A full list loses its oldest key: the seven later rows of 64 bytes move down one place
        // and the new key takes the last. A failure whose key has fallen out can be reported
        // again.
        if (s->reported_count == RELEASE_FAIL_REPORTED_MAX) {
            memmove(s->reported[0], s->reported[1], sizeof s->reported[0] * (RELEASE_FAIL_REPORTED_MAX - 1));
            s->reported_count--;
        }
        put(s->reported[s->reported_count++], key);
    }
    s->feedback = queued ? RELEASE_FEEDBACK_QUEUED : RELEASE_FEEDBACK_DROPPED;
}

bool release_failure_on_record(release_failure_state *s, const char *latest_hash) {
    const char *latest = latest_hash ? latest_hash : "";
    bool changed = false;
    // An accepted record settles a check failure whatever build it names. A download or install
    // failure goes only if its target is another build: one for build A stays while the record
    // names A and is cleared when it names B. A failure without a target hash stays.
    const failure_class cls = class_of(s->kind);
    if (cls == CLASS_CHECK || ((cls == CLASS_DOWNLOAD || cls == CLASS_INSTALL) && s->target_hash[0] &&
                               strcmp(s->target_hash, latest) != 0)) {
        clear_failure(s);
        changed = true;
    }
    // Judged apart from the failure, as a hand-off can wait with none pending. An empty latest
    // hash says nothing about the target, so the hand-off is kept.
    if (s->handoff_hash[0] && latest[0] && strcmp(s->handoff_hash, latest) != 0) {
        clear_handoff(s);
        changed = true;
    }
    return changed;
}

bool release_failure_on_staged(release_failure_state *s, const char *hash) {
    // Staging shows that the file arrived, not that it can be installed, so install failures are
    // left pending. A file for a different build settles nothing either.
    if (!release_failure_is_download_kind(s->kind) || !hash || strcmp(s->target_hash, hash) != 0) return false;
    clear_failure(s);
    return true;
}

void release_failure_handoff(release_failure_state *s, const char *hash, const char *running, const char *version) {
    // An invalid hash leaves any earlier hand-off as it was. A valid one replaces it and starts
    // the count again from zero.
    if (!release_hash_valid(hash)) return;
    put(s->handoff_hash, hash);
    put(s->handoff_from, running);
    put(s->handoff_version, version);
    s->handoff_starts = 0;
}

bool release_failure_handoff_waiting(const release_failure_state *s, const char *hash) {
    return s->handoff_hash[0] && hash && strcmp(s->handoff_hash, hash) == 0;
}

// Call once per program start, since each call counts as one. Take a hand-off from build A to B:
// the first start still on A counts 1, and the second counts 2 and raises not_installed for B. A
// start on B ends the hand-off without a failure, and so does one on a third build C.
bool release_failure_on_start(release_failure_state *s, const char *running, int64_t now) {
    const char *run = running ? running : "";
    bool changed = false;
    // Running the target settles a pending failure of whatever kind, even if the build was put
    // there by hand.
    if (s->kind != RELEASE_FAIL_NONE && s->target_hash[0] && strcmp(s->target_hash, run) == 0) {
        clear_failure(s);
        changed = true;
    }
    if (!s->handoff_hash[0]) return changed;
    // With no known starting build, the second test is skipped and a start on anything but the
    // target is counted.
    if (strcmp(s->handoff_hash, run) == 0 || (s->handoff_from[0] && strcmp(s->handoff_from, run) != 0)) {
        clear_handoff(s);
        return true;
    }
    s->handoff_starts++;
    // One start on the old build is tolerated. The result is true because the raised count has to
    // be saved, or the next start would count from the old number.
    if (s->handoff_starts < 2) return true;
    // Starting from a zeroed state leaves staged path and file name empty, so those of an older
    // failure do not carry over.
    release_failure_state next;
    release_failure_state_init(&next);
    next.kind = RELEASE_FAIL_NOT_INSTALLED;
    put(next.target_hash, s->handoff_hash);
    put(next.target_version, s->handoff_version);
    snprintf(next.error, sizeof next.error, "Zevra %s was installed, but %d starts later this computer still runs %.12s",
             s->handoff_version[0] ? s->handoff_version : "(update)", s->handoff_starts, run[0] ? run : "(no hash)");
    // Has to follow the message above, which still reads the version and the count.
    clear_handoff(s);
    release_failure_raise(s, &next, now);
    return true;
}

const char *release_download_page_url(void) {
    // Built on first use and kept for the life of the program, so the returned pointer stays
    // valid.
    static const std::string url = std::string(zevra_build_update_base_url()) + "/download";
    return url.c_str();
}

void release_failure_file_name(const char *url_or_path, const char *platform_tag, int package_kind, char *buf,
                               size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (url_or_path && url_or_path[0]) {
        const char *slash = strrchr(url_or_path, '/');
        // Takes the part after the last slash, up to a query or fragment: "/files/new.zip?x=1"
        // gives "new.zip".
        const char *name = slash ? slash + 1 : url_or_path;
        const size_t n = strcspn(name, "?#");
        // A name that does not fit with its terminator is refused, not cut, since a cut name would
        // match no real file. An empty name, from text ending in a slash, is refused too.
        bool ok = n > 0 && n < size;
        for (size_t i = 0; ok && i < n; i++) ok = file_name_char(name[i]);
        if (ok) {
            memcpy(buf, name, n);
            buf[n] = '\0';
            return;
        }
    }
    // The fallback is built from the platform tag. The AppImage name drops the "linux-" prefix, so
    // "linux-x86_64" ends in "x86_64.AppImage", while the archive for the same tag keeps it and
    // ends in "linux-x86_64.tar.xz".
    const char *tag = platform_tag && platform_tag[0] ? platform_tag : "unknown";
    if (package_kind == RELEASE_KIND_APPIMAGE)
        snprintf(buf, size, "Zevra-%s.AppImage", strncmp(tag, "linux-", 6) == 0 ? tag + 6 : tag);
    else if (strncmp(tag, "windows-", 8) == 0 || strncmp(tag, "macos-", 6) == 0)
        snprintf(buf, size, "Zevra-%s.zip", tag);
    else if (strncmp(tag, "openbsd-", 8) == 0)
        snprintf(buf, size, "Zevra-%s.tar.gz", tag);
    else
        snprintf(buf, size, "Zevra-%s.tar.xz", tag);
}

void release_failure_notice(const release_failure_state *s, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!s || s->kind == RELEASE_FAIL_NONE) return;
    const char *file = s->file_name[0] ? s->file_name : "the file for this computer";
    // The target version is optional, so the second wording avoids a gap where it would stand.
    if (s->target_version[0])
        snprintf(buf, size, "Zevra %s could not be installed: %s. Download the new version from %s (%s).",
                 s->target_version, release_failure_reason(s->kind), release_download_page_url(), file);
    else
        snprintf(buf, size, "Zevra could not be updated: %s. Download the latest version from %s (%s).",
                 release_failure_reason(s->kind), release_download_page_url(), file);
}

// Writes a complete object of its own. A null context, or a null text in it, becomes an empty
// string, so the members stay the same. Builder errors are looked at once, at the end.
bool release_failure_feedback_json(const release_failure_state *s, const release_failure_context *c, json_builder *b) {
    auto v = [](const char *p) { return p ? p : ""; };
    json_builder_object_start(b);
    json_builder_add_string(b, "kind", release_failure_kind_name(s->kind));
    json_builder_add_string(b, "reason", release_failure_reason(s->kind));
    json_builder_add_string(b, "error", s->error);
    json_builder_add_string(b, "target_version", s->target_version);
    json_builder_add_string(b, "target_git_hash", s->target_hash);
    json_builder_add_string(b, "latest_version", v(c ? c->latest_version : nullptr));
    json_builder_add_string(b, "latest_git_hash", v(c ? c->latest_hash : nullptr));
    json_builder_add_string(b, "running_version", v(c ? c->running_version : nullptr));
    json_builder_add_string(b, "running_git_hash", v(c ? c->running_hash : nullptr));
    json_builder_add_string(b, "platform_tag", v(c ? c->platform_tag : nullptr));
    json_builder_add_string(b, "package_kind", v(c ? c->package_kind : nullptr));
    json_builder_add_string(b, "staged_path", s->staged_path);
    json_builder_add_string(b, "file_name", s->file_name);
    json_builder_add_string(b, "download_page_url", release_download_page_url());
    json_builder_add_int64(b, "since_utc", s->since);
    json_builder_object_end(b);
    return !b->failed;
}

void release_failure_status_json(const release_failure_state *s, const char *notice, const char *file_name,
                                 json_builder *b) {
    // Adds members to an object the caller has already opened. They are written even with nothing
    // pending, as empty or zero, so a reader finds the same set each time.
    const bool pending = s->kind != RELEASE_FAIL_NONE;
    json_builder_add_string(b, "install_fail_kind", release_failure_kind_name(s->kind));
    json_builder_add_string(b, "install_fail_text", pending && notice ? notice : "");
    json_builder_add_string(b, "install_fail_error", pending ? s->error : "");
    json_builder_add_int64(b, "install_fail_since_utc", pending ? s->since : 0);
    json_builder_add_string(b, "install_fail_staged_path", pending ? s->staged_path : "");
    json_builder_add_string(b, "install_fail_feedback", pending ? release_feedback_name(s->feedback) : "");
    json_builder_add_string(b, "download_page_url", release_download_page_url());
    json_builder_add_string(b, "download_file_name", file_name ? file_name : "");
}

void release_failure_save(const release_failure_state *s, station_manager *sm) {
    if (!sm) return;
    // The longest 64-bit number takes 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char num[4][24];
    snprintf(num[0], sizeof num[0], "%lld", static_cast<long long>(s->since));
    snprintf(num[1], sizeof num[1], "%lld", static_cast<long long>(s->episode));
    snprintf(num[2], sizeof num[2], "%d", s->feedback);
    snprintf(num[3], sizeof num[3], "%d", s->handoff_starts);
    std::string reported;
    for (int i = 0; i < s->reported_count; i++) {
        // Counts one more for the separating space, except before the first key. Eight keys of 63
        // characters and seven spaces make 511, so a full list stays within the limit.
        const size_t add = strlen(s->reported[i]) + (reported.empty() ? 0 : 1);
        if (reported.size() + add > 519) break;
        if (!reported.empty()) reported += ' ';
        reported += s->reported[i];
    }
    // Empty values are written too, so that a cleared failure overwrites what was saved before.
    // The kind goes out by name and the feedback state by number.
    const char *values[] = {s->kind == RELEASE_FAIL_NONE ? "" : release_failure_kind_name(s->kind),
                            s->target_hash, s->target_version, s->error, s->staged_path, s->file_name, num[0],
                            num[1], num[2], reported.c_str(), s->handoff_hash, s->handoff_version,
                            s->handoff_from, num[3]};
    static_assert(sizeof values / sizeof values[0] == sizeof kSettingKeys / sizeof kSettingKeys[0]);
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++)
        station_manager_setting_set(sm, kSettingKeys[i], values[i]);
}

void release_failure_load(release_failure_state *s, station_manager *sm) {
    release_failure_state_init(s);
    const std::string kind = get(sm, "release_fail.kind");
    // A name no row knows leaves the kind at none from the init above.
    for (const failure_row &row : kKinds)
        if (kind == row.name) s->kind = row.kind;
    put(s->target_hash, get(sm, "release_fail.target_hash").c_str());
    put(s->target_version, get(sm, "release_fail.target_version").c_str());
    put(s->error, get(sm, "release_fail.error").c_str());
    put(s->staged_path, get(sm, "release_fail.staged_path").c_str());
    put(s->file_name, get(sm, "release_fail.file_name").c_str());
    s->since = strtoll(get(sm, "release_fail.since_s").c_str(), nullptr, 10);
    s->episode = strtoll(get(sm, "release_fail.episode_s").c_str(), nullptr, 10);
    s->feedback = atoi(get(sm, "release_fail.feedback").c_str());
    // An out-of-range number becomes none here and, if the failure survives the checks below,
    // waiting.
    if (s->feedback < 0 || s->feedback > 4) s->feedback = 0;
    put(s->handoff_hash, get(sm, "release_fail.handoff_hash").c_str());
    put(s->handoff_version, get(sm, "release_fail.handoff_version").c_str());
    put(s->handoff_from, get(sm, "release_fail.handoff_from").c_str());
    s->handoff_starts = atoi(get(sm, "release_fail.handoff_starts").c_str());
    if (s->handoff_starts < 0) s->handoff_starts = 0;
    // A download or install failure needs a target hash, because its key and the rules that clear
    // it depend on one. A check failure may lack it, but a hash that is present must be valid.
    const failure_class cls = class_of(s->kind);
    if (s->kind == RELEASE_FAIL_NONE || (s->target_hash[0] && !release_hash_valid(s->target_hash)) ||
        ((cls == CLASS_DOWNLOAD || cls == CLASS_INSTALL) && !s->target_hash[0]))
        clear_failure(s);
    else if (s->feedback == RELEASE_FEEDBACK_NONE)
        s->feedback = RELEASE_FEEDBACK_WAITING;
    // The starting build may be empty, as release_failure_on_start allows for that; a malformed
    // hash in either field drops the whole hand-off.
    if ((s->handoff_hash[0] && !release_hash_valid(s->handoff_hash)) ||
        (s->handoff_from[0] && !release_hash_valid(s->handoff_from)))
        clear_handoff(s);
    const std::string reported = get(sm, "release_fail.reported");
    size_t pos = 0;
    while (pos < reported.size() && s->reported_count < RELEASE_FAIL_REPORTED_MAX) {
        size_t end = reported.find(' ', pos);
        if (end == std::string::npos) end = reported.size();
        // Skips empty pieces from doubled spaces, and pieces too long for a row: cut short, a key
        // would match nothing and still use up a place.
        if (end > pos && end - pos < 64) put(s->reported[s->reported_count++], reported.substr(pos, end - pos).c_str());
        pos = end + 1;
    }
}
