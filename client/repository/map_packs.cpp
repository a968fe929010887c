/*
 * Keeps the map packs of one folder as a sorted array of entries, takes files into that folder and
 * decides which bodies stay in memory. A scan reads headers and carries unchanged entries over
 * with their loaded bodies; the view step then loads bodies for packs in sight and unloads those
 * longest out of sight. An install is split in two: the checks and the write know nothing of the
 * store, and the adoption blanks the old entry and rescans. The threaded file install runs the
 * first half in a job and the second in its tick.
 */
#include "client/repository/map_packs.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "client/core/client_platform.h"
#include "client/repository/install_job.h"
#include "common/payloads/crypto_keyring.h"
#include "common/payloads/pkg_text.h"

using pkg_text::say;

namespace {

// The length test keeps name + n - 5 from pointing before the name. A leftover "x.zvpk.part" does
// not match, so a half-written file is not listed.
bool ends_with_zvpk(const char *name) {
    const size_t n = strlen(name);
    return n >= 5 && strcasecmp(name + n - 5, ".zvpk") == 0;
}

// The tables are freed before the record is overwritten, since the overwrite drops the pointers to
// them.
void entry_clear(map_packs_entry *e) {
    mappack_free(&e->pack);
    *e = map_packs_entry{};
}

// Moves an entry's contents (its pack's tables with it) and clears the source.
void entry_move(map_packs_entry *to, map_packs_entry *from) {
    *to = *from;
    *from = map_packs_entry{};
}

// The id becomes a file name in the folder, so nothing but a-z, 0-9 and '-' passes: no slash or
// dot can lead to another path. An empty id fails.
bool plain_id(const char *id) {
    if (!id[0]) return false;
    for (const char *p = id; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-')) return false;
    return true;
}

// The entry's name for sorting: its title, or its file name when it is unusable.
const char *sort_name(const map_packs_entry &e) { return e.unusable ? e.file_name : e.pack.title; }

}  // namespace

// The store lives as long as the process. The null test takes no lock, so even the first call
// belongs on the UI thread.
map_packs *client_map_packs() {
    static map_packs *s_store = nullptr;
    if (!s_store) {
        s_store = new map_packs;
        map_packs_init(s_store, client_data_subdir("mappacks"));
        map_packs_rescan(s_store);
    }
    return s_store;
}

void map_packs_init(map_packs *store, const char *folder) {
    if (!store) return;
    for (int i = 0; i < MAP_PACKS_MAX; i++) store->entries[i] = map_packs_entry{};
    store->count = 0;
    std::snprintf(store->folder, sizeof store->folder, "%s", folder ? folder : "");
    store->memory_budget = MAP_PACKS_BUDGET;
    store->touch_counter = 0;
    store->generation = 0;
    store->shown = true;
}

void map_packs_free(map_packs *store) {
    if (!store) return;
    for (int i = 0; i < store->count; i++) entry_clear(&store->entries[i]);
    store->count = 0;
    store->generation++;
}

// Builds the new list beside the old one, so that unchanged packs keep their loaded bodies. Entry
// pointers from before the call are stale afterwards. The name buffer is static, so two scans must
// not overlap.
int map_packs_rescan(map_packs *store) {
    if (!store) return 0;
    static client_dir_entry s_names[1024];
    int listed = store->folder[0] ? client_list_dir(store->folder, s_names, 1024) : 0;
    if (listed < 0) listed = 0;
    std::vector<map_packs_entry> *fresh = new std::vector<map_packs_entry>();
    fresh->reserve(MAP_PACKS_MAX);
    for (int i = 0; i < listed && (int)fresh->size() < MAP_PACKS_MAX; i++) {
        const client_dir_entry &d = s_names[i];
        if (d.is_dir || d.name[0] == '.' || !ends_with_zvpk(d.name)) continue;
        fresh->emplace_back();
        map_packs_entry &e = fresh->back();
        std::snprintf(e.file_name, sizeof e.file_name, "%s", d.name);
        char path[1024];
        std::snprintf(path, sizeof path, "%s/%s", store->folder, d.name);
        struct stat st {};
        if (stat(path, &st) == 0) {
            e.file_size = st.st_size;
            e.file_time = (int64_t)st.st_mtime;
        }
        map_packs_entry *old = nullptr;
        // An old entry is taken over when name, size and time all match. Unusable ones are left
        // out, so a file that failed or lost to a duplicate is read and judged anew.
        for (int k = 0; k < store->count && !old; k++) {
            map_packs_entry &o = store->entries[k];
            if (!o.unusable && o.file_name[0] && strcmp(o.file_name, e.file_name) == 0 && o.file_size == e.file_size &&
                o.file_time == e.file_time)
                old = &o;
        }
        if (old) {
            // The move empties the old slot, so the loop that clears the old entries below cannot
            // free tables the new entry now holds.
            entry_move(&e, old);
            e.body_failed = false;
            continue;
        }
        if (!mappack_load_file(path, true, &e.pack, e.status, sizeof e.status)) e.unusable = true;
    }
    for (int k = 0; k < store->count; k++) entry_clear(&store->entries[k]);
    // One file per pack id: the one named after it, else the later source date, else the first.
    const int n = (int)fresh->size();
    // A loser becomes unusable and drops out of the later pairs, which leaves one usable entry per
    // id. It keeps its pack id, so map_packs_remove finds its file too.
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < n; j++) {
            map_packs_entry &a = (*fresh)[i], &b = (*fresh)[j];
            if (a.unusable || b.unusable || strcmp(a.pack.pack_id, b.pack.pack_id) != 0) continue;
            char named[80];
            std::snprintf(named, sizeof named, "%s.zvpk", a.pack.pack_id);
            // With the id "alps", alps.zvpk beats alps-2.zvpk whatever their dates. When neither
            // name fits, the dates are compared as text, and equal ones leave the entry that comes
            // first in the listing.
            const bool a_named = strcmp(a.file_name, named) == 0, b_named = strcmp(b.file_name, named) == 0;
            bool a_wins;
            if (a_named != b_named)
                a_wins = a_named;
            else
                a_wins = strcmp(a.pack.source_date, b.pack.source_date) >= 0;
            map_packs_entry &win = a_wins ? a : b, &lose = a_wins ? b : a;
            lose.unusable = true;
            std::snprintf(lose.status, sizeof lose.status, "not used: %.150s holds the same pack", win.file_name);
        }
    }
    std::stable_sort(fresh->begin(), fresh->end(), [](const map_packs_entry &a, const map_packs_entry &b) {
        const int c = strcasecmp(sort_name(a), sort_name(b));
        return c != 0 ? c < 0 : strcmp(a.file_name, b.file_name) < 0;
    });
    for (int i = 0; i < n; i++) entry_move(&store->entries[i], &(*fresh)[i]);
    store->count = n;
    store->generation++;
    delete fresh;
    return n;
}

// The pointer goes into the entries array, so it holds until the next rescan, which may put
// another pack in that slot.
map_packs_entry *map_packs_find(map_packs *store, const char *pack_id) {
    if (!store || !pack_id) return nullptr;
    for (int i = 0; i < store->count; i++)
        if (!store->entries[i].unusable && strcmp(store->entries[i].pack.pack_id, pack_id) == 0)
            return &store->entries[i];
    return nullptr;
}

bool map_packs_install_mem(map_packs *store, const uint8_t *bytes, size_t len, const char *checksum, char *msg,
                           size_t ms) {
    if (!store) return say(msg, ms, "Not installed: there is no map packs folder.");
    char hex[65] = "";
    // A hash that fails leaves the digest empty, which map_packs_write_checked refuses as a
    // mismatch.
    if (checksum && checksum[0] && map_packs_sha256_hex(bytes, len, hex) != 0) hex[0] = '\0';
    map_packs_written w;
    if (!map_packs_write_checked(store->folder, bytes, len, hex, checksum, &w, msg, ms)) return false;
    map_packs_adopt(store, &w);
    return true;
}

// The disk is touched after all the checks, so a refused pack leaves the installed one as it was.
// The digest is taken as the caller gives it and not computed again from the bytes.
bool map_packs_write_checked(const char *folder, const uint8_t *bytes, size_t len, const char *digest,
                             const char *checksum, map_packs_written *out, char *msg, size_t ms) {
    if (checksum && checksum[0] && (!digest || !digest[0] || strcasecmp(digest, checksum) != 0))
        return say(msg, ms, "Not installed: the file is damaged (its checksum does not match the list).");
    mappack trial;
    char err[256] = "";
    if (!mappack_load_mem(bytes, len, &trial, err, sizeof err))
        return say(msg, ms, "Not installed: this is not a map pack this version can read (%s).", err);
    char id[64], title[128];
    std::snprintf(id, sizeof id, "%s", trial.pack_id);
    std::snprintf(title, sizeof title, "%s", trial.title);
    mappack_free(&trial);
    if (!plain_id(id)) return say(msg, ms, "Not installed: the pack's name \"%.40s\" is not a plain file name.", id);
    if (!folder || !folder[0]) return say(msg, ms, "Not installed: there is no map packs folder.");
    client_make_dirs(folder);
    char target[700], part[720];
    std::snprintf(target, sizeof target, "%s/%s.zvpk", folder, id);
    std::snprintf(part, sizeof part, "%s.part", target);
    const bool existed = access(target, F_OK) == 0;
    // One rename over the old pack: a crash leaves the old file or the new one, never neither.
    if (client_write_atomic(target, part, bytes, len, 0644) != 0) {
        unlink(part);
        return say(msg, ms, "Not installed: could not write %.300s.", target);
    }
    if (out) std::snprintf(out->file_name, sizeof out->file_name, "%s.zvpk", id);
    char size[32];
    map_packs_format_bytes((int64_t)len, size, sizeof size);
    say(msg, ms, "%s %s (%s).", existed ? "Updated" : "Installed", title, size);
    return true;
}

// Blanks the name of the entry whose file was replaced, so the rescan cannot match it and reads
// the new file. Size and time alone would not tell: the time is in whole seconds, and two versions
// can be equally long.
void map_packs_adopt(map_packs *store, const map_packs_written *w) {
    if (!store || !w) return;
    for (int i = 0; i < store->count; i++)
        if (strcmp(store->entries[i].file_name, w->file_name) == 0) {
            mappack_free(&store->entries[i].pack);
            store->entries[i].file_name[0] = 0;
        }
    map_packs_rescan(store);
}

bool map_packs_write_file(const char *folder, const char *path, map_packs_written *out, char *msg, size_t ms) {
    struct stat st {};
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return say(msg, ms, "Not installed: cannot open %.300s.", path ? path : "");
    if ((uint64_t)st.st_size > MAPPACK_BODY_MAX)
        return say(msg, ms, "Not installed: the file is too large to be a map pack.");
    FILE *f = fopen(path, "rb");
    if (!f) return say(msg, ms, "Not installed: cannot open %.300s.", path);
    std::vector<uint8_t> bytes((size_t)st.st_size);
    const bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    if (!ok) return say(msg, ms, "Not installed: cannot read %.300s.", path);
    // No checksum goes with a file from a path. An empty file gets this far and is refused by the
    // reader as too short.
    return map_packs_write_checked(folder, bytes.data(), bytes.size(), nullptr, nullptr, out, msg, ms);
}

bool map_packs_install_file(map_packs *store, const char *path, char *msg, size_t ms) {
    map_packs_written w;
    if (!map_packs_write_file(store ? store->folder : nullptr, path, &w, msg, ms)) return false;
    map_packs_adopt(store, &w);
    return true;
}

namespace {

// The pack file being installed from the operator's path.
struct file_install {
    install_job *job = nullptr;
    map_packs *store = nullptr;
    char words[400] = {};  // "Installing <name>..." while it runs, then the result
} s_file;

}  // namespace

bool map_packs_file_install(map_packs *store, const char *path) {
    if (!store || !path || !path[0] || s_file.job) return false;
    const char *slash = strrchr(path, '/');
    // Copies for the job's thread: the caller's path may be gone by the time it runs, and the
    // store belongs to the UI thread.
    const std::string folder = store->folder, file = path;
    char why[120];
    s_file.job = install_job_start(
        [folder, file](void *kept, char *msg, size_t msg_size) {
            return map_packs_write_file(folder.c_str(), file.c_str(), new (kept) map_packs_written, msg, msg_size);
        },
        why, sizeof why);
    if (!s_file.job) {
        snprintf(s_file.words, sizeof s_file.words, "Not installed: %s.", why);
        return false;
    }
    s_file.store = store;
    snprintf(s_file.words, sizeof s_file.words, "Installing %.300s...", slash ? slash + 1 : path);
    return true;
}

bool map_packs_file_busy() { return s_file.job != nullptr; }

const char *map_packs_file_words() { return s_file.words; }

// The outcome is copied out before the job is freed, and clearing the pointer lets another install
// start. A failed install changes the words and leaves the store alone.
void map_packs_file_tick() {
    if (!install_job_done(s_file.job)) return;
    map_packs_written written;
    if (install_job_outcome(s_file.job, s_file.words, sizeof s_file.words, &written, sizeof written))
        map_packs_adopt(s_file.store, &written);
    install_job_free(s_file.job);
    s_file.job = nullptr;
}

// The outcome is not adopted: a file the job did write shows up at the next rescan.
void map_packs_file_reset() {
    install_job_free(s_file.job);
    s_file = file_install{};
}

bool map_packs_remove(map_packs *store, const char *pack_id, char *msg, size_t ms) {
    if (!store || !pack_id) return say(msg, ms, "There is no installed pack named %.60s.", pack_id ? pack_id : "");
    char title[128] = "";
    int removed = 0;
    // Goes over unusable entries as well, because a duplicate left in the folder would become the
    // usable pack at the next scan.
    for (int i = 0; i < store->count; i++) {
        map_packs_entry &e = store->entries[i];
        if (!e.file_name[0] || strcmp(e.pack.pack_id, pack_id) != 0) continue;
        if (!e.unusable || !title[0]) std::snprintf(title, sizeof title, "%s", e.pack.title);
        char path[1024];
        std::snprintf(path, sizeof path, "%s/%s", store->folder, e.file_name);
        if (unlink(path) != 0) {
            say(msg, ms, "Could not remove %.300s.", path);
            // Files removed before this one are gone already, so the list is rebuilt on failure
            // too.
            map_packs_rescan(store);
            return false;
        }
        removed++;
    }
    if (!removed) return say(msg, ms, "There is no installed pack named %.60s.", pack_id);
    say(msg, ms, "Removed %s.", title);
    map_packs_rescan(store);
    return true;
}

// Touching edges count as meeting. The view is tried at its own place and shifted by 360 degrees
// each way: a view from 170 to 190 shifted by -360 is -190 to -170, which meets a cell from -175
// to -172.
bool map_packs_cell_in_view(const mappack_cell *cell, double south, double north, double west, double east) {
    const double cs = cell->box.south * 1e-4, cn = cell->box.north * 1e-4;
    const double cw = cell->box.west * 1e-4, ce = cell->box.east * 1e-4;
    if (south > cn || north < cs) return false;
    if (east - west >= 360.0) return true;
    for (int k = -1; k <= 1; k++)
        if (ce >= west + 360.0 * k && cw <= east + 360.0 * k) return true;
    return false;
}

namespace {

// Unloads the least recently seen bodies out of this frame's view until the loaded bodies hold
// at most limit bytes (or none out of view is left).
void unload_out_of_view(map_packs *store, uint64_t limit) {
    while (map_packs_loaded_bytes(store) > limit) {
        map_packs_entry *oldest = nullptr;
        for (int i = 0; i < store->count; i++) {
            map_packs_entry &e = store->entries[i];
            // An entry marked with the current counter is in view this frame and is passed over
            // even when the limit is exceeded.
            if (!e.pack.body_loaded || e.last_touched == store->touch_counter) continue;
            if (!oldest || e.last_touched < oldest->last_touched) oldest = &e;
        }
        if (!oldest) break;
        mappack_unload_body(&oldest->pack);
    }
}

// A body that needs more than the whole budget: refused, with the reason in the status.
void refuse_over_budget(map_packs_entry *e, uint64_t budget) {
    char need[32], all[32];
    map_packs_format_bytes((int64_t)e->pack.body_need, need, sizeof need);
    map_packs_format_bytes((int64_t)budget, all, sizeof all);
    say(e->status, sizeof e->status, "the pack needs %s of memory, more than the %s map packs may use", need,
        all);
    e->body_failed = true;
}

}  // namespace

int map_packs_touch_view(map_packs *store, double south, double north, double west, double east) {
    if (!store) return 0;
    // Raised before the marking, so marks of earlier frames count as out of view from here on.
    store->touch_counter++;
    if (!store->shown || store->count == 0) return 0;
    int in_view = 0;
    uint64_t held = 0;  // by bodies in view this frame, which stay
    map_packs_entry *wanted[MAP_PACKS_MAX];
    int wanted_count = 0;
    for (int i = 0; i < store->count; i++) {
        map_packs_entry &e = store->entries[i];
        if (e.unusable) continue;
        // The pack's box is a cheap first test. A pack can pass it and still have no cell in view,
        // for its cells need not fill the box.
        mappack_cell whole{};
        whole.box = e.pack.box;
        if (!map_packs_cell_in_view(&whole, south, north, west, east)) continue;
        bool cell = false;
        for (uint32_t c = 0; c < e.pack.cell_count && !cell; c++)
            cell = map_packs_cell_in_view(&e.pack.cells[c], south, north, west, east);
        if (!cell) continue;
        e.last_touched = store->touch_counter;
        in_view++;
        if (e.pack.body_loaded)
            held += mappack_body_memory(&e.pack);
        else if (!e.body_failed)
            wanted[wanted_count++] = &e;
    }
    // A body is loaded only into the room the bodies in view leave, so the loaded bodies stay
    // within the budget once those out of view are unloaded; one that needs more than the whole
    // budget is refused, one that needs more than the room waits until the view leaves room.
    const uint64_t budget = store->memory_budget;
    for (int k = 0; k < wanted_count; k++) {
        map_packs_entry &e = *wanted[k];
        const uint64_t room = budget > held ? budget - held : 0;
        // body_need starts as the least the header implies and becomes the exact figure once a
        // decode has counted the points, so a body can pass here and still prove too large in the
        // load.
        if (e.pack.body_need > budget) {
            refuse_over_budget(&e, budget);
            continue;
        }
        if (e.pack.body_need > room) continue;
        // With a budget of 192 MiB and 150 held in view, room is 42: a body that needs 60 waits,
        // while for one that needs 30 the out-of-view bodies are cut until the loaded ones hold at
        // most 162.
        unload_out_of_view(store, budget - e.pack.body_need);
        char path[1024];
        std::snprintf(path, sizeof path, "%s/%s", store->folder, e.file_name);
        // After a failure body_need tells the cases apart. Above the budget, the body is refused;
        // within the room, size was not the cause and the body is not tried again until a rescan;
        // in between, nothing is set, and a later view that leaves more room tries again.
        if (mappack_load_file_body(path, &e.pack, room, e.status, sizeof e.status))
            held += mappack_body_memory(&e.pack);
        else if (e.pack.body_need > budget)
            refuse_over_budget(&e, budget);
        else if (e.pack.body_need <= room)
            e.body_failed = true;
    }
    // A decode can need more than the least that was cleared for it, so the loaded total is
    // brought back to the budget here.
    unload_out_of_view(store, budget);
    return in_view;
}

uint64_t map_packs_loaded_bytes(const map_packs *store) {
    uint64_t n = 0;
    for (int i = 0; store && i < store->count; i++) n += mappack_body_memory(&store->entries[i].pack);
    return n;
}

// The unit changes at 1024, 1048576 and 1073741824: 1536 gives "2 KB" and 1572864 gives "1.5 MB".
// The -1 of a file without a known size gives "?".
void map_packs_format_bytes(int64_t size, char *buf, size_t bs) {
    if (size < 0)
        say(buf, bs, "?");
    else if (size < 1024)
        say(buf, bs, "%lld bytes", (long long)size);
    else if (size < 1048576)
        say(buf, bs, "%.0f KB", size / 1024.0);
    else if (size >= 1073741824)
        say(buf, bs, "%.2f GB", size / 1073741824.0);
    else
        say(buf, bs, "%.1f MB", size / 1048576.0);
}

void map_packs_cover_free(map_packs_cover *cover) {
    if (!cover) return;
    free(cover->bits);
    *cover = map_packs_cover{};
}

// The first pass finds the box round all cells, the second marks the squares. With no cells or no
// memory the cover stays empty, and map_packs_cover_has answers false.
void map_packs_cover_build(const map_packs *store, map_packs_cover *cover) {
    if (!cover) return;
    map_packs_cover_free(cover);
    bool any = false;
    int64_t s = 0, w = 0, n = 0, e = 0;
    for (int i = 0; store && i < store->count; i++) {
        const map_packs_entry &en = store->entries[i];
        if (en.unusable || en.body_failed) continue;
        for (uint32_t c = 0; c < en.pack.cell_count; c++) {
            const mappack_box &b = en.pack.cells[c].box;
            if (!any) {
                s = b.south, w = b.west, n = b.north, e = b.east;
                any = true;
            }
            s = std::min<int64_t>(s, b.south), w = std::min<int64_t>(w, b.west);
            n = std::max<int64_t>(n, b.north), e = std::max<int64_t>(e, b.east);
        }
    }
    if (!any) return;
    // Squares start at 0.05 degree and double until the grid fits 8388608 bits, 1 MiB. The whole
    // earth gives 3601 by 7201 at 500, too many, and 1801 by 3601 at 1000, which fits.
    int64_t size = 500, rows = 0, cols = 0;
    for (;;) {
        rows = (n - s) / size + 1;
        cols = (e - w) / size + 1;
        if (rows * cols <= 8388608) break;
        size *= 2;
    }
    cover->bits = static_cast<uint8_t *>(calloc((size_t)((rows * cols + 7) / 8), 1));
    if (!cover->bits) return;
    cover->south = (int32_t)s, cover->west = (int32_t)w, cover->size = (int32_t)size;
    cover->rows = (int32_t)rows, cover->cols = (int32_t)cols;
    for (int i = 0; i < store->count; i++) {
        const map_packs_entry &en = store->entries[i];
        if (en.unusable || en.body_failed) continue;
        for (uint32_t c = 0; c < en.pack.cell_count; c++) {
            const mappack_cell &cell = en.pack.cells[c];
            if (cell.feature_count == 0) continue;
            // Both ends are included, so a square the cell merely touches is marked whole. From
            // offset 700 to 1200 at size 500 that is rows 1 and 2.
            const int64_t r0 = (cell.box.south - s) / size, r1 = (cell.box.north - s) / size;
            const int64_t c0 = (cell.box.west - w) / size, c1 = (cell.box.east - w) / size;
            for (int64_t r = r0; r <= r1; r++)
                for (int64_t k = c0; k <= c1; k++) {
                    // Rows follow one another: with 10 columns, row 2 and column 3 give bit 23,
                    // which is bit 7 of byte 2.
                    const int64_t bit = r * cols + k;
                    cover->bits[bit / 8] |= (uint8_t)(1u << (bit % 8));
                }
        }
    }
}

bool map_packs_cover_has(const map_packs_cover *cover, int32_t lat, int32_t lon) {
    if (!cover || !cover->bits || cover->size <= 0) return false;
    const int64_t dr = (int64_t)lat - cover->south, dc = (int64_t)lon - cover->west;
    // Tested before the division, which rounds towards zero: an offset of -200 at size 500 would
    // otherwise land in row 0.
    if (dr < 0 || dc < 0) return false;
    const int64_t r = dr / cover->size, c = dc / cover->size;
    if (r >= cover->rows || c >= cover->cols) return false;
    const int64_t bit = r * cover->cols + c;
    return cover->bits[bit / 8] & (1u << (bit % 8));
}
