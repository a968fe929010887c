/*
 * Keeps recorded clips as files in two folders: a clips folder that is pruned by age and total
 * size, and a frozen folder below it that pruning leaves alone. There is no index: each call scans
 * the folders anew, and the file name carries the id. Moving a clip between the folders by rename
 * is what freezes or releases it. Listing reads the clip headers for details, while sequence
 * numbers come from the names in both folders. The failure notes beside the clips are read into
 * records, newest first.
 */
#include "daemon/audio/clip_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "daemon/audio/capture_file.h"

namespace {

constexpr size_t kIdMax = 59;
const char kSuffix[] = ".zvac.zst";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;
const char kClipPrefix[] = "clip_";
constexpr size_t kNotesMax = 1048576;
constexpr size_t kCopyBlock = 16384;

// Uses lstat, so a symbolic link does not count as a regular file and links placed in the folders
// are neither listed nor pruned.
bool is_regular(const std::string &path, struct stat *st_out = nullptr) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st_out) *st_out = st;
    return true;
}

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The clip ids of a folder's "<id>.zvac.zst" regular files (only "clip_" ones when clips_only).
std::vector<std::string> ids_in(const char *dir, bool clips_only) {
    std::vector<std::string> ids;
    // An empty folder name or a folder that cannot be opened gives an empty list, the same as a
    // folder without clips.
    DIR *dp = dir[0] ? opendir(dir) : nullptr;
    if (!dp) return ids;
    while (const dirent *e = readdir(dp)) {
        const size_t n = std::strlen(e->d_name);
        // A name that is nothing but the suffix is skipped as well, because its id would be empty.
        if (n <= kSuffixLen || std::strcmp(e->d_name + n - kSuffixLen, kSuffix) != 0) continue;
        std::string id(e->d_name, n - kSuffixLen);
        if (!clip_store_id_ok(id.c_str()) || (clips_only && !starts_with(id.c_str(), kClipPrefix))) continue;
        if (is_regular(std::string(dir) + "/" + e->d_name)) ids.push_back(std::move(id));
    }
    closedir(dp);
    return ids;
}

std::string file_of(const char *dir, const std::string &id) { return std::string(dir) + "/" + id + kSuffix; }

// A clip's sequence number from its id "clip_%08u"; false for other ids.
bool seq_of(const std::string &id, uint32_t *seq) {
    if (!starts_with(id.c_str(), kClipPrefix)) return false;
    const char *digits = id.c_str() + std::strlen(kClipPrefix);
    if (!*digits) return false;
    uint64_t v = 0;
    // Testing the bound after every digit keeps v far below the limit of 64 bits however long the
    // digits run, so the multiplication cannot wrap.
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    *seq = static_cast<uint32_t>(v);
    return true;
}

// The number member "key": directly after the colon; absent for null, a quote or no number.
bool note_number(const std::string &line, const char *key, float *out) {
    // The opening quote is part of the search, so looking for snr_db does not stop at best_snr_db.
    const std::string quoted = std::string("\"") + key + "\":";
    const size_t at = line.find(quoted);
    if (at == std::string::npos) return false;
    const char *v = line.c_str() + at + quoted.size();
    // Without this test strtof would accept "nan" as a number.
    if (*v == 'n' || *v == '"') return false;
    char *end = nullptr;
    const float x = std::strtof(v, &end);
    if (end == v) return false;
    *out = x;
    return true;
}

void note_string(const char *line, const char *key, char *dst, size_t size) {
    const json_value v = json_member(line, key);
    if (v.kind == JSON_KIND_STRING) text_copy(dst, size, json_string_text(v).c_str());
}

// Turns one line of the notes into a record. Members that are missing leave zeros or empty
// strings, with the present flags telling a missing number from a real 0.
clip_failure_record parse_note(const std::string &line) {
    clip_failure_record r{};
    const char *text = line.c_str();
    r.wall_ms = json_get_int64(text, "t", 0);
    note_string(text, "channel", r.channel, sizeof r.channel);
    note_string(text, "mode", r.mode, sizeof r.mode);
    note_string(text, "stage", r.stage, sizeof r.stage);
    note_string(text, "why", r.why, sizeof r.why);
    note_string(text, "file", r.file, sizeof r.file);
    char audio[8] = "";
    note_string(text, "audio", audio, sizeof audio);
    r.audio_kept = std::strcmp(audio, "kept") == 0;
    const int summary = json_get_int(text, "summary", 0);
    r.summary = summary > 0;
    r.summary_count = summary;
    // The plain member wins; best_snr_db is tried when a line has no snr_db.
    r.snr_present = note_number(line, "snr_db", &r.snr_db) || note_number(line, "best_snr_db", &r.snr_db);
    r.score_present = note_number(line, "score", &r.score);
    r.offset_present = note_number(line, "offset_hz", &r.offset_hz);
    return r;
}

// The header members of a listed clip.
void read_clip_header(const std::string &path, clip_store_entry *e) {
    char *header = nullptr;
    if (!ac_header_file(path.c_str(), &header)) return;
    e->start_wall_ms = json_get_int64(header, "start_wall_ms", 0);
    e->end_wall_ms = json_get_int64(header, "end_wall_ms", 0);
    note_string(header, "outcome", e->outcome, sizeof e->outcome);
    note_string(header, "channel", e->channel, sizeof e->channel);
    note_string(header, "mode", e->mode, sizeof e->mode);
    note_string(header, "stage", e->stage, sizeof e->stage);
    const json_value snr = json_member(header, "snr_db_3k");
    double db = 0.0;
    e->snr_present = snr.kind == JSON_KIND_NUMBER && json_value_double(snr, &db);
    e->snr_db = static_cast<float>(db);
    // The header text was allocated by ac_header_file and is released here.
    std::free(header);
}

struct stored_clip {
    std::string id;
    bool frozen;
    struct stat st;
};

// Gathers the clips of both folders, frozen ones first. The frozen folder may hold files with any
// valid id, while the clips folder counts just the "clip_" ones.
std::vector<stored_clip> stored_clips(const clip_store *s) {
    std::vector<stored_clip> all;
    for (const bool frozen : {true, false}) {
        const char *dir = frozen ? s->frozen_dir : s->clips_dir;
        for (std::string &id : ids_in(dir, !frozen)) {
            stored_clip c{.id = std::move(id), .frozen = frozen, .st = {}};
            // The file is looked at again to get its size and time, and is dropped if it vanished
            // since the folder was read.
            if (is_regular(file_of(dir, c.id), &c.st)) all.push_back(std::move(c));
        }
    }
    return all;
}

}  // namespace

void clip_store_dirs(const char *db_path, clip_store *out) {
    if (!out) return;
    *out = clip_store{};
    const std::string path = db_path && db_path[0] ? db_path : "zevra.db";
    const size_t slash = path.rfind('/');
    // A path without a slash uses the current folder, and "/data/zevra.db" gives "/data/clips".
    // For "/zevra.db" the part before the slash is empty, which yields "/clips".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::snprintf(out->clips_dir, sizeof out->clips_dir, "%s/clips", dir.c_str());
    std::snprintf(out->frozen_dir, sizeof out->frozen_dir, "%s/clips/frozen", dir.c_str());
}

// Ids become file names, so this is what keeps a path inside its folder: a slash is not among the
// allowed characters, and ".." is refused anywhere in the id. The length must be 1 to 59.
bool clip_store_id_ok(const char *id) {
    if (!id) return false;
    const size_t n = std::strlen(id);
    if (n < 1 || n > kIdMax || std::strstr(id, "..")) return false;
    for (size_t i = 0; i < n; i++) {
        const char c = id[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool clip_store_path(const clip_store *s, const char *id, char *path, size_t size) {
    if (!s || !path || size == 0 || !clip_store_id_ok(id)) return false;
    std::string found;
    // The frozen folder is asked first, so it wins if both hold the id. An id without the "clip_"
    // prefix can be found there alone.
    if (s->frozen_dir[0] && is_regular(file_of(s->frozen_dir, id))) {
        found = file_of(s->frozen_dir, id);
    } else if (starts_with(id, kClipPrefix) && is_regular(file_of(s->clips_dir, id))) {
        found = file_of(s->clips_dir, id);
    } else {
        return false;
    }
    text_copy(path, size, found.c_str());
    return true;
}

// Copies into a temporary name next to dst and renames it once everything is written, so a
// half-written copy never stands under the final name. On failure the temporary file is removed.
bool clip_store_copy_file(const char *src, const char *dst) {
    if (!src || !dst) return false;
    const int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const std::string tmp = std::string(dst) + ".tmp";
    // O_TRUNC clears what an earlier broken copy may have left, and O_NOFOLLOW refuses to write
    // through a symbolic link of that name.
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[kCopyBlock];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // A short write counts as a failure, as on a full disk.
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    // The close comes first in the condition so that it runs even after an error; its result
    // matters because some write errors show up only then.
    ok = close(out) == 0 && ok;
    ok = ok && ac_rename_noreplace(tmp.c_str(), dst);
    if (!ok) unlink(tmp.c_str());
    return ok;
}

int clip_store_failures(const char *clips_dir, clip_failure_record *out, int capacity, int *total) {
    if (total) *total = 0;
    if (!out || capacity <= 0 || !clips_dir) return 0;
    // The newest capacity notes in a ring; older ones are only counted.
    std::vector<clip_failure_record> ring(static_cast<size_t>(capacity));
    uint64_t read = 0;
    // The older file is read first, so notes enter the ring from oldest to newest.
    for (const char *name : {"failures.1.jsonl", "failures.jsonl"}) {
        const std::string path = std::string(clips_dir) + "/" + name;
        struct stat st;
        // A file of more than 1048576 bytes is passed over whole, which bounds the memory used for
        // the text.
        if (!is_regular(path, &st) || st.st_size <= 0 || static_cast<size_t>(st.st_size) > kNotesMax) continue;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        std::string text(static_cast<size_t>(st.st_size), '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        for (size_t at = 0; at < text.size();) {
            size_t lf = text.find('\n', at);
            if (lf == std::string::npos) lf = text.size();
            // Lines that do not start with a brace are neither parsed nor counted. A last line
            // without a line feed is still taken.
            if (text[at] == '{') ring[read++ % ring.size()] = parse_note(text.substr(at, lf - at));
            at = lf + 1;
        }
    }
    const uint64_t n = std::min<uint64_t>(read, static_cast<uint64_t>(capacity));
    // Walks back from the newest. With capacity 3 and 5 notes read, the slots are 4 % 3 = 1, then
    // 0, then 2, giving notes 4, 3 and 2 counted from 0.
    for (uint64_t i = 0; i < n; i++) out[i] = ring[(read - 1 - i) % ring.size()];
    if (total) *total = static_cast<int>(std::min<uint64_t>(read, INT32_MAX));
    return static_cast<int>(n);
}

// Marks what to remove without touching any file: first everything older than max_age_s, then the
// oldest of the rest until the kept bytes plus adding fit the budget. Returns the number of marks.
// A max_age_s below 1 turns the age rule off.
int clip_prune_plan(const clip_prune_entry *entries, int count, int64_t now_s, int64_t budget, int64_t max_age_s,
                    int64_t adding, uint8_t *marks) {
    if (!entries || !marks || count <= 0) return 0;
    int marked = 0;
    int64_t kept = 0;
    for (int i = 0; i < count; i++) {
        marks[i] = max_age_s >= 1 && now_s - entries[i].time > max_age_s ? 1 : 0;
        marked += marks[i];
        if (!marks[i]) kept += entries[i].bytes;
    }
    // With a budget of 100, adding 30 and files of 50, 40 and 20 from old to new, 140 is too much;
    // marking the 50 leaves 90 and the loop ends.
    while (adding + kept > budget) {
        int oldest = -1;
        for (int i = 0; i < count; i++)
            if (!marks[i] && (oldest < 0 || entries[i].time < entries[oldest].time)) oldest = i;
        // When adding alone exceeds the budget, everything ends up marked and the loop must stop
        // here.
        if (oldest < 0) break;
        marks[oldest] = 1;
        marked++;
        kept -= entries[oldest].bytes;
    }
    return marked;
}

// Returns up to capacity entries, newest first, while total gets the full number. Every clip's
// header is read before sorting, as the order depends on the start time.
int clip_store_list(const clip_store *s, clip_store_entry *out, int capacity, int *total) {
    if (total) *total = 0;
    if (!s) return 0;
    std::vector<clip_store_entry> all;
    for (const stored_clip &c : stored_clips(s)) {
        clip_store_entry e{};
        text_copy(e.id, sizeof e.id, c.id.c_str());
        e.bytes = static_cast<int64_t>(c.st.st_size);
        e.frozen = c.frozen;
        read_clip_header(file_of(c.frozen ? s->frozen_dir : s->clips_dir, c.id), &e);
        // The file time is in seconds, the entry in milliseconds.
        if (e.start_wall_ms == 0) e.start_wall_ms = static_cast<int64_t>(c.st.st_mtime) * 1000;
        all.push_back(e);
    }
    std::sort(all.begin(), all.end(), [](const clip_store_entry &a, const clip_store_entry &b) {
        if (a.start_wall_ms != b.start_wall_ms) return a.start_wall_ms > b.start_wall_ms;
        // Equal times fall back to the id, highest first, so the order does not change from call
        // to call.
        return std::strcmp(a.id, b.id) > 0;
    });
    if (total) *total = static_cast<int>(all.size());
    const int n = out && capacity > 0 ? std::min(capacity, static_cast<int>(all.size())) : 0;
    std::copy_n(all.begin(), n, out);
    return n;
}

// Moves the newest count clips into the frozen folder, up to CLIP_STORE_HELD_MAX files held there.
// Clips already frozen use up places in that count: if two of the newest five are held, at most
// three are moved.
int clip_store_freeze(const clip_store *s, int count, int *held) {
    if (held) *held = 0;
    if (!s || !s->frozen_dir[0]) return 0;
    std::vector<clip_store_entry> newest(static_cast<size_t>(std::clamp(count, 0, CLIP_STORE_HELD_MAX)));
    const int listed = clip_store_list(s, newest.data(), static_cast<int>(newest.size()), nullptr);
    int holding = static_cast<int>(ids_in(s->frozen_dir, false).size());
    int frozen = 0;
    // The result is not tested: an existing folder is the normal case, and if the folder is truly
    // missing the renames below fail and count nothing.
    if (listed > 0) mkdir(s->frozen_dir, 0755);
    for (int i = 0; i < listed && holding < CLIP_STORE_HELD_MAX; i++) {
        if (newest[i].frozen) continue;
        if (ac_rename_noreplace(file_of(s->clips_dir, newest[i].id).c_str(),
                                file_of(s->frozen_dir, newest[i].id).c_str())) {
            frozen++;
            holding++;
        }
    }
    if (held) *held = holding;
    return frozen;
}

// Puts the "clip_" files back, where pruning applies to them again by their unchanged file time.
// Files with other ids stay frozen, since the clips folder would not list them.
int clip_store_release(const clip_store *s) {
    if (!s || !s->frozen_dir[0]) return 0;
    int released = 0;
    for (const std::string &id : ids_in(s->frozen_dir, true))
        released += ac_rename_noreplace(file_of(s->frozen_dir, id).c_str(), file_of(s->clips_dir, id).c_str());
    return released;
}

// Looks in both folders so that the number of a frozen clip is not given out again: with 7 in
// clips and 12 frozen the answer is 13. An empty store starts at 0, and so does one whose highest
// number is UINT32_MAX.
uint32_t clip_store_next_seq(const clip_store *s) {
    if (!s) return 0;
    bool any = false;
    uint32_t highest = 0;
    for (const stored_clip &c : stored_clips(s)) {
        uint32_t seq = 0;
        if (!seq_of(c.id, &seq)) continue;
        highest = any ? std::max(highest, seq) : seq;
        any = true;
    }
    return any && highest < UINT32_MAX ? highest + 1 : 0;
}

// Makes room for adding bytes in the clips folder. Frozen clips are not scanned, so they neither
// count toward the budget nor get removed.
int clip_store_prune(const clip_store *s, int64_t now_s, int64_t adding) {
    if (!s) return 0;
    std::vector<std::string> ids = ids_in(s->clips_dir, true);
    std::vector<clip_prune_entry> entries;
    std::vector<std::string> kept_ids;
    for (std::string &id : ids) {
        struct stat st;
        if (!is_regular(file_of(s->clips_dir, id), &st)) continue;
        entries.push_back({.bytes = static_cast<int64_t>(st.st_size), .time = static_cast<int64_t>(st.st_mtime)});
        // Pushed together with the entry, so a mark's position leads back to the right id even
        // when a vanished file was skipped.
        kept_ids.push_back(std::move(id));
    }
    std::vector<uint8_t> marks(entries.size());
    if (clip_prune_plan(entries.data(), static_cast<int>(entries.size()), now_s, CLIP_STORE_BUDGET_BYTES,
                        CLIP_STORE_MAX_AGE_S, adding, marks.data()) == 0)
        return 0;
    int removed = 0;
    for (size_t i = 0; i < marks.size(); i++)
        if (marks[i]) removed += unlink(file_of(s->clips_dir, kept_ids[i]).c_str()) == 0;
    return removed;
}

// Frozen clips go too when held is true, including those without the "clip_" prefix. Other files,
// such as the failure notes, remain because ids_in does not list them.
int clip_store_delete(const clip_store *s, bool held) {
    if (!s) return 0;
    int removed = 0;
    for (const std::string &id : ids_in(s->clips_dir, true))
        removed += unlink(file_of(s->clips_dir, id).c_str()) == 0;
    if (held && s->frozen_dir[0])
        for (const std::string &id : ids_in(s->frozen_dir, false))
            removed += unlink(file_of(s->frozen_dir, id).c_str()) == 0;
    return removed;
}
