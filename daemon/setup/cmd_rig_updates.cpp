/*
 * Compares the rig files on a fetched list with those this station holds, and lets an operator
 * install a newer one, keep an own copy or swap that copy out. Both commands and the hook that
 * runs after a list arrives start from evaluate_locked, which turns a listed row into facts and a
 * decision; act_locked then carries out a requested action. Folder paths, update records and the
 * known-version lists are shared under s_mu, which functions ending in _locked expect to be held.
 * first_use_locked has to run before any of them is used. Downloads, reopening the radio and
 * startup repair are built around that same state.
 */
#include "daemon/setup/cmd_rig_updates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/control/cmd_format.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/control/zv_dist_cmd.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/setup/cmd_rig.h"
#include "daemon/setup/cmd_rig_internal.h"
#include "daemon/setup/rig_updates.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr char kHost[] = "zevra.org";
// Limit passed when an operator's copy is read in set_aside. It is four times kRigFileMax, so a
// copy that grew through editing can still be moved.
constexpr size_t kCopyMax = 262144;
// Limit for reading a download back at install time. It equals max_bytes in CMD_RIG_UPDATES_KIND,
// and the two have to change together, or a file could be accepted for download and then not be
// read here.
constexpr size_t kRigFileMax = 65536;

// Guarded by its own mutex, s_engine.mu, and not by s_mu. The code here lets go of one before it
// takes the other, so there is no lock order between them to get wrong.
zv_dist_cmd_state s_engine;

// A row of the release catalog or of the saved list, as far as the update rules need it.
struct known_row {
    std::string name, sha256, install_as;
    // Above zero in each row read_known returns, which leaves 0 free to mean that no version is
    // known.
    int32_t version = 0;
};

// Everything below is under s_mu.
std::mutex s_mu;
// Folder of the operator's own copies, folder of the updates the station installed, and folder of
// the downloads with the saved list.
std::string s_rigs, s_updates, s_catalog;  // resolved once
bool s_dirs_set = false;
bool s_state_loaded = false;
// The copy of updates.json in memory. A change to it reaches the disk only through save_locked.
rig_update_state s_state;
// The first flag is set even when the catalog cannot be read, so it is looked for once. The second
// tells whether the read worked and is reported as release_catalog.
bool s_release_loaded = false, s_release_read = false;
std::vector<known_row> s_release;
// Filled by startup_locked. Until that has run it is empty and version_by_sha finds nothing in it.
std::vector<known_row> s_saved;

int64_t now_unix() { return static_cast<int64_t>(std::time(nullptr)); }

// Puts the three folders beside the database; the first call decides and later paths are ignored.
// "/data/zevra.db" gives "/data/rigs", "/zevra.db" gives "/rigs", and a bare "zevra.db" gives the
// relative "rigs".
void resolve_dirs(const char *db_path) {
    if (s_dirs_set) return;
    s_dirs_set = true;
    const char *db = db_path && db_path[0] ? db_path : "zevra.db";
    const char *slash = std::strrchr(db, '/');
    const std::string dir = !slash        ? ""
                            : slash == db ? "/"
                                          : std::string(db, static_cast<size_t>(slash - db));
    auto in = [&dir](const char *name) {
        return dir.empty() ? std::string(name) : dir == "/" ? "/" + std::string(name) : dir + "/" + name;
    };
    s_rigs = in("rigs");
    s_updates = in("rigs-updates");
    s_catalog = in("rig-catalog");
}

// stat follows symbolic links, so a link to a regular file counts, while a folder or a dangling
// link does not.
bool regular_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The SHA-256 of a regular file; false when there is none or it cannot be read.
bool hash_of(const std::string &path, std::string *sha) {
    // Room for 64 hex digits and the closing zero. *sha keeps its old value when the result is
    // false.
    char hex[65];
    if (!regular_file(path) || !zv_dist_sha256_file(path.c_str(), hex, nullptr)) return false;
    *sha = hex;
    return true;
}

// A missing member and one of another type both come back as an empty string, so the caller has
// one case to check.
std::string text_of(const json_value &obj, const char *key) {
    const json_value v = json_member_in(obj.begin, obj.begin + obj.len, key);
    return v.kind == JSON_KIND_STRING ? json_string_text(v) : "";
}

// The rows of a release catalog or saved list that pass the update rules, at most max.
std::vector<known_row> read_known(const std::string &path, size_t max, bool *read) {
    std::vector<known_row> rows;
    std::string text;
    *read = zv_dist_read_file(path, RIG_UPD_STATE_FILE_MAX, &text);
    // From here on *read stays true: a file without a usable "rigs" array gives no rows but still
    // counts as read.
    if (!*read) return rows;
    json_walk w;
    const json_value list = json_member(text.c_str(), "rigs");
    if (list.kind != JSON_KIND_ARRAY || !json_array_open(&w, list)) return rows;
    json_value el;
    // The limit counts accepted rows, so refused ones do not use up room.
    while (json_array_next(&w, &el) && rows.size() < max) {
        if (el.kind != JSON_KIND_OBJECT) continue;
        known_row r;
        r.name = text_of(el, "name");
        r.sha256 = text_of(el, "sha256");
        r.install_as = text_of(el, "install_as");
        // Stays 0 when the member is missing or is not a number, and the check below then drops
        // the row.
        int64_t version = 0;
        const json_value v = json_member_in(el.begin, el.begin + el.len, "version");
        if (v.kind == JSON_KIND_NUMBER) json_value_int64(v, &version);
        // The upper bound keeps the cast below exact: 2147483648 is refused instead of turning
        // into a negative version. The hash is checked for its length alone.
        if (!rig_update_name_ok(r.name.c_str()) ||
            !rig_update_file_ok(r.install_as.c_str(), r.name.c_str()) || version <= 0 ||
            version > INT32_MAX || r.sha256.size() != 64)
            continue;
        r.version = static_cast<int32_t>(version);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Writes s_state to updates.json. Text that could not be built counts as a failed save, and free
// accepts the null. A failure is logged here, and install_locked also uses the result to back out.
bool save_locked() {
    zv_dist_make_folder(s_updates);
    const std::string path = s_updates + "/updates.json";
    char *text = rig_upd_state_json(&s_state);
    const bool ok = text && zv_dist_write_whole(path, text);
    std::free(text);
    if (!ok) {
        const log_kv kv[] = {log_kv_str("path", path.c_str())};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_update_state_save_failed", kv, std::size(kv));
    }
    return ok;
}

// Replaces whatever s_state held. When the file cannot be read the station starts with no records,
// and startup_locked can rebuild some of them from the files on disk.
void load_state_locked() {
    std::string text;
    if (!zv_dist_read_file(s_updates + "/updates.json", RIG_UPD_STATE_FILE_MAX, &text))
        s_state = rig_update_state{};
    else
        rig_upd_state_parse(text.c_str(), &s_state);
    s_state_loaded = true;
}

// The folders, the state file and the release catalog, each once.
void first_use_locked(const char *db_path) {
    // Has to come first, because the path of the state file is built from s_updates.
    resolve_dirs(db_path);
    if (!s_state_loaded) load_state_locked();
    if (!s_release_loaded) {
        s_release_loaded = true;
        std::string path;
        if (zv_dist_bundled_path("rigs.json", &path))
            s_release = read_known(path, RIG_UPD_MAX, &s_release_read);
    }
}

// The first row wins when a name occurs twice. The pointer leads into the vector, so it is good
// only until that vector is filled again; for s_release and s_saved that means while s_mu is held.
const known_row *first_for(const std::vector<known_row> &rows, const std::string &file) {
    for (const known_row &r : rows)
        if (r.install_as == file) return &r;
    return nullptr;
}

// The version a file of this hash has: the listed row's, the release catalog's, then the saved
// list's; 0 when none knows it.
int32_t version_by_sha(const std::string &file, const std::string &sha, const zv_dist_cmd_row *row) {
    // Name and hash both have to match. If the release catalog has version 3 with another hash and
    // the saved list has version 4 with this hash, the answer is 4. The row may be null, as at
    // startup, when there is no list to compare with.
    if (row && row->sha256 == sha) return static_cast<int32_t>(row->version);
    const known_row *rel = first_for(s_release, file);
    if (rel && rel->sha256 == sha) return rel->version;
    const known_row *saved = first_for(s_saved, file);
    if (saved && saved->sha256 == sha) return saved->version;
    return 0;
}

// The first rig folder other than the station's two holding the file, with its hash.
bool shipped_copy(const std::string &file, std::string *sha) {
    const char *dirs[RIG_FILES_MAX_DIRS];
    const int n = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    for (int i = 0; i < n; i++) {
        // The station's folders are recognised by comparing text, so they have to be spelled here
        // as rig_files_dirs spells them. Without this skip an own copy or an update would pass for
        // the shipped file.
        if (s_rigs == dirs[i] || s_updates == dirs[i]) continue;
        if (hash_of(std::string(dirs[i]) + "/" + file, sha)) return true;
    }
    return false;
}

// One listed rig file against what the station has.
struct rig_eval {
    // A copy, so the evaluation does not depend on the list it came from.
    zv_dist_cmd_row row;
    rig_update_facts facts;
    // Either the saved record or, for an adopted file, one made up during the evaluation. The
    // latter is not in s_state until after_manifest or an install puts a record there.
    rig_update_record installed{};
    bool has_installed = false, adopted = false;
    // Hashes of the own, updated and shipped copies; each stays empty when there is no such file.
    std::string own_sha, upd_sha, shipped_sha;
    // Whether s_state lists the file as waiting, and for which version. status_word compares that
    // version with the listed one.
    bool pending = false;
    int32_t pending_version = 0;
    int decision = RIG_UPD_CURRENT;
    rig_eval() = default;
    rig_eval(const rig_eval &) = delete;  // facts.installed points into the record
};

// Gathers the facts on one row and asks rig_update_decide for the verdict. It reads s_state
// without changing it, even when it adopts a file. Pass a fresh rig_eval each time: flags such as
// has_installed are set here but not cleared.
void evaluate_locked(const zv_dist_cmd_row &row, bool in_use, rig_eval *e) {
    e->row = row;
    const std::string &file = row.install_as;
    const known_row *rel = first_for(s_release, file);
    const bool shipped = shipped_copy(file, &e->shipped_sha);
    // Further down, 0 is read as no shipped copy and -1 as a shipped copy whose version is not
    // known.
    const int32_t shipped_version = rig_update_shipped_version(
        shipped, e->shipped_sha.c_str(), rel ? rel->version : 0, rel ? rel->sha256.c_str() : "",
        static_cast<int32_t>(row.version), row.sha256.c_str());
    bool intact = false;
    const rig_update_record *rec = rig_upd_find(s_state.installed, s_state.installed_count, file.c_str());
    // A recorded file with the recorded hash is intact; with another hash it counts as installed
    // but changed by hand. A file with no record is adopted if its hash is known and otherwise
    // sets no flag. A record whose file is gone does not count as installed.
    if (hash_of(s_updates + "/" + file, &e->upd_sha)) {
        if (rec) {
            e->installed = *rec;
            e->has_installed = true;
            intact = e->upd_sha == rec->sha256;
        } else if (const int32_t v = version_by_sha(file, e->upd_sha, &row); v > 0) {
            // A file of a known hash the station has no record of: taken as the station's own.
            text_copy(e->installed.file, sizeof e->installed.file, file.c_str());
            text_copy(e->installed.sha256, sizeof e->installed.sha256, e->upd_sha.c_str());
            e->installed.version = v;
            e->installed.unix = now_unix();
            e->has_installed = intact = e->adopted = true;
        }
    }
    rig_update_facts &f = e->facts;
    f = rig_update_facts{};
    f.listed = true;
    f.listed_version = static_cast<int32_t>(row.version);
    f.shipped_version = shipped_version;
    f.installed = e->has_installed ? &e->installed : nullptr;
    f.installed_intact = intact;
    f.own_copy = hash_of(s_rigs + "/" + file, &e->own_sha);
    // The own copy gets its version by hash. With version 5 listed and version 3 in the release
    // catalog, a copy identical to the latter is version 3. After a one-byte edit it matches
    // nothing and its version is unknown, which later keeps install_locked from deleting it.
    if (f.own_copy) {
        f.own_version_known = true;
        if (e->own_sha == row.sha256)
            f.own_version = static_cast<int32_t>(row.version);
        else if (rel && e->own_sha == rel->sha256)
            f.own_version = rel->version;
        else if (rec && e->own_sha == rec->sha256)
            f.own_version = rec->version;
        else if (shipped && shipped_version > 0 && e->own_sha == e->shipped_sha)
            f.own_version = shipped_version;
        else
            f.own_version_known = false;
    }
    const rig_update_record *kept = rig_upd_find(s_state.kept, s_state.kept_count, file.c_str());
    // 0 means the operator has not chosen to keep an own copy of this file.
    f.kept_version = kept ? kept->version : 0;
    const rig_update_record *pend = rig_upd_find(s_state.pending, s_state.pending_count, file.c_str());
    e->pending = pend != nullptr;
    e->pending_version = pend ? pend->version : 0;
    f.in_use = in_use;
    // Comes last, since the verdict rests on all the facts filled in above.
    e->decision = rig_update_decide(&f);
}

void log_installed(const std::string &file, int32_t version, bool in_use) {
    const log_kv kv[] = {log_kv_str("rig_file", file.c_str()), log_kv_i32("version", version),
                         log_kv_bool("in_use", in_use)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_update_installed", kv, std::size(kv));
}

void log_adopted(const std::string &file, int32_t version) {
    const log_kv kv[] = {log_kv_str("rig_file", file.c_str()), log_kv_i32("version", version)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_update_adopted", kv, std::size(kv));
}

// Puts the station's update of a file aside for the shipped copy that caught up.
void step_aside_locked(const std::string &file, int32_t version, int32_t shipped_version) {
    // Removing the update is what leaves the shipped copy to be found. The records go with it, as
    // they would otherwise describe a file that is no longer there.
    std::remove((s_updates + "/" + file).c_str());
    rig_upd_drop(s_state.installed, &s_state.installed_count, file.c_str());
    rig_upd_drop(s_state.pending, &s_state.pending_count, file.c_str());
    // The history gets the version now in use: an update at 4 overtaken by a shipped 5 is entered
    // as 5, while the log line carries both.
    rig_upd_hist_add(&s_state, file.c_str(), shipped_version, now_unix(), RIG_UPD_STEPPED_ASIDE, "");
    // Writes the whole state, so changes the caller made earlier go to disk as well.
    save_locked();
    const log_kv kv[] = {log_kv_str("rig_file", file.c_str()), log_kv_i32("version", version),
                         log_kv_i32("shipped_version", shipped_version)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_update_stepped_aside", kv, std::size(kv));
}

// Builds the path from the folder and extension that CMD_RIG_UPDATES_KIND names, so they have to
// agree. A row "abc" at version 3 is rig-catalog/abc-3.ini.
std::string download_path(const zv_dist_cmd_row &row) {
    return cmd_format("%s/%s-%lld.ini", s_catalog.c_str(), row.name.c_str(),
                      static_cast<long long>(row.version));
}

std::string cut(const std::string &s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// Writes the downloaded version of a row into rigs-updates; "" when it is in, else why not.
std::string install_locked(const rig_eval &e, bool in_use, int event, const std::string &note) {
    // The order matters: check the download and the target, save the record, write the file,
    // remove the own copy, then clear the other marks. With the record saved first, a stop before
    // a new file is written leaves a record without a file, which startup_locked drops.
    const zv_dist_cmd_row &row = e.row;
    const std::string &file = row.install_as;
    std::string sha;
    // Hashed again at this point, because the file may have changed on disk since it was
    // downloaded.
    if (!hash_of(download_path(row), &sha) || sha != row.sha256)
        return "the downloaded file is missing or damaged; it is fetched again with the next list";
    const std::string target = s_updates + "/" + file;
    std::string there;
    if (hash_of(target, &there)) {
        const rig_update_record *rec = rig_upd_find(s_state.installed, s_state.installed_count, file.c_str());
        // The second half is needed for use_new, which drops the saved record before it calls
        // here: e.installed still holds the hash of the file that may be overwritten. A file
        // edited by hand matches neither and is refused below.
        const bool ours = (rec && there == rec->sha256) || (e.has_installed && there == e.installed.sha256);
        if (!ours && version_by_sha(file, there, &row) <= 0)
            return "a file of that name in rigs-updates is not one the station put there; it was left alone";
    }
    std::string bytes;
    // Hashing and reading are separate passes over the file, so the length is compared with the
    // listed size before the bytes are used.
    if (!zv_dist_read_file(download_path(row), kRigFileMax, &bytes) ||
        bytes.size() != static_cast<size_t>(row.bytes))
        return "the downloaded file could not be read";
    rig_update_record prev{};
    const rig_update_record *old = rig_upd_find(s_state.installed, s_state.installed_count, file.c_str());
    const bool had = old != nullptr;
    // Copied by value, because rig_upd_put may overwrite the entry that old points to.
    if (had) prev = *old;
    rig_update_record rec{};
    text_copy(rec.file, sizeof rec.file, file.c_str());
    rec.version = static_cast<int32_t>(row.version);
    text_copy(rec.sha256, sizeof rec.sha256, row.sha256.c_str());
    rec.unix = now_unix();
    text_copy(rec.note, sizeof rec.note, cut(row.summary, RIG_UPD_NOTE_MAX).c_str());
    // Fails when there is no room for another record. Nothing has been changed by then.
    if (!rig_upd_put(s_state.installed, &s_state.installed_count, &rec))
        return cmd_format("the station keeps track of at most %d updated rig files", RIG_UPD_MAX);
    // Puts back the installed record in memory only: the earlier one if there was one, otherwise
    // none. Writing that to disk is left to the caller.
    auto undo = [&]() {
        if (had)
            rig_upd_put(s_state.installed, &s_state.installed_count, &prev);
        else
            rig_upd_drop(s_state.installed, &s_state.installed_count, file.c_str());
    };
    // No file has been touched yet, so restoring the memory is enough.
    if (!save_locked()) {
        undo();
        return cmd_format("the station could not save its record of rig file updates in %.200s",
                          s_updates.c_str());
    }
    zv_dist_make_folder(s_updates);
    // The name may carry the "interfaces/" prefix, and that folder has to exist before the file is
    // written.
    if (file.rfind("interfaces/", 0) == 0) zv_dist_make_folder(s_updates + "/interfaces");
    // The new record is already on disk here, so undoing it takes a second save.
    if (!zv_dist_write_whole(target, bytes)) {
        undo();
        save_locked();
        return cmd_format("could not write %.200s", target.c_str());
    }
    // An own copy of a known version gives way to the update, unless it changed since.
    std::string own;
    // The copy is hashed once more and compared with the hash from the evaluation, so an edit made
    // in between keeps it from being deleted. A copy of unknown version stays where it is.
    if (e.facts.own_copy && e.facts.own_version_known && hash_of(s_rigs + "/" + file, &own) &&
        own == e.own_sha)
        std::remove((s_rigs + "/" + file).c_str());
    // The installed version settles both a waiting update and an earlier choice to keep an own
    // copy.
    rig_upd_drop(s_state.pending, &s_state.pending_count, file.c_str());
    rig_upd_drop(s_state.kept, &s_state.kept_count, file.c_str());
    rig_upd_hist_add(&s_state, file.c_str(), rec.version, rec.unix, event,
                     cut(note.empty() ? row.summary : note, RIG_UPD_NOTE_MAX).c_str());
    // The first save held the new installed record; this one adds the cleared marks and the
    // history.
    save_locked();
    log_installed(file, rec.version, in_use);
    return "";
}

// A name is taken by a file in the station's folders, or by a readable one in another rig folder.
bool name_taken(void *, const char *name) {
    // In the station's folders the mere presence of a file is enough, readable or not, since
    // writing over it would lose it. The unused first parameter is there for the callback form
    // rig_update_custom_name calls.
    if (regular_file(s_rigs + "/" + name) || regular_file(s_updates + "/" + name)) return true;
    const char *dirs[RIG_FILES_MAX_DIRS];
    const int n = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    std::string sha;
    for (int i = 0; i < n; i++)
        if (s_rigs != dirs[i] && s_updates != dirs[i] && hash_of(std::string(dirs[i]) + "/" + name, &sha))
            return true;
    return false;
}

// Moves one of the operator's copies to "<stem>-custom.ini" in the rigs folder; its new name, or
// "" when it could not be moved.
std::string set_aside(const std::string &from, const std::string &file) {
    std::string text;
    if (!zv_dist_read_file(from, kCopyMax, &text)) return "";
    // For "interfaces/abc.ini" the last slash is at 10, so the name starts at 11 and the stem is
    // "abc". Without a slash, npos + 1 wraps to 0 and the whole name is taken.
    std::string base = file.substr(file.find_last_of('/') + 1);
    // Relies on the name ending in ".ini"; a name shorter than four characters would make the size
    // wrap.
    base.resize(base.size() - 4);  // ".ini"
    size_t len = 0;
    // Returns a buffer this function owns. It is copied with its explicit length and then freed.
    char *marked = rig_update_mark_custom(text.data(), text.size(), base.c_str(), &len);
    if (!marked) return "";
    const std::string out(marked, len);
    std::free(marked);
    char name[RIG_UPD_FILE_MAX + 1];
    if (!rig_update_custom_name(file.c_str(), name_taken, nullptr, name, sizeof name)) return "";
    zv_dist_make_folder(s_rigs);
    if (file.rfind("interfaces/", 0) == 0) zv_dist_make_folder(s_rigs + "/interfaces");
    // The new file is written before the old one is removed, so a failed write leaves the
    // operator's copy where it was.
    if (!zv_dist_write_whole(s_rigs + "/" + name, out)) return "";
    std::remove(from.c_str());
    return name;
}

// Keeps the bare name, cutting at either kind of slash: "/srv/rigs/abc.ini" and "C:\rigs\abc.ini"
// both give "abc.ini". An empty setting stays empty.
std::string in_use_file(zevrad_daemon *d) {
    const std::string ini = rig_stored_setting(d, "rig_ini");
    const size_t at = ini.find_last_of("/\\");
    return at == std::string::npos ? ini : ini.substr(at + 1);
}

// Files under "interfaces/" count as used whenever a rig file is set, whichever it is. With
// "abc.ini" set, "interfaces/x.ini" is in use and "def.ini" is not.
bool row_in_use(const std::string &in_use, const std::string &file) {
    return !in_use.empty() && (file == in_use || file.rfind("interfaces/", 0) == 0);
}

const char *db_path_of(zevrad_daemon *d) { return d ? d->config.db_path : nullptr; }

// Why the file the radio uses cannot change now, or null.
const char *busy_now(zevrad_daemon *d, bool in_use) {
    // A file the radio does not use, or a radio that is not open, leaves nothing to disturb, so
    // there is no refusal.
    if (!in_use || !d || !d->rig) return nullptr;
    rig_snapshot snap;
    rig_thread_snapshot(d->rig, &snap);
    const bool transmitting = d->loop && event_loop_transmitting(d->loop);
    // Without an event loop the station counts as idle, so that alone does not block a change.
    const bool idle = !d->loop || event_loop_mac_state(d->loop) == MAC_STATE_IDLE;
    const bool selftest = d->loop && selftest_run_busy(calibration_of(d->loop));
    return rig_update_busy(snap.keyed != 0, transmitting, idle, selftest);
}

const char *status_word(const rig_eval &e) {
    const int state = e.row.download_state;
    switch (e.decision) {
        case RIG_UPD_CURRENT:
            // "updated" needs an intact update with no own copy beside it; otherwise a file that
            // needs nothing is just "current".
            return e.has_installed && e.facts.installed_intact && !e.facts.own_copy ? "updated" : "current";
        // The download state is looked at first, so a running or failed download hides the other
        // words. "waiting_in_use" also needs a waiting entry for the listed version: with 4
        // waiting and 5 listed the word is "available".
        case RIG_UPD_INSTALL:
        case RIG_UPD_WAITING_IN_USE:
            if (state == ZV_DIST_FETCHING) return "downloading";
            if (state == ZV_DIST_FAILED) return "failed";
            if (e.decision == RIG_UPD_WAITING_IN_USE && e.pending &&
                e.pending_version == e.facts.listed_version)
                return "waiting_in_use";
            return "available";
        default:
            return rig_update_act_name(e.decision);
    }
}

// Falls back to the file name, as the history may mention files that have left the list.
std::string title_of(const std::vector<zv_dist_cmd_row> &rows, const char *file) {
    for (const zv_dist_cmd_row &r : rows)
        if (r.install_as == file) return r.title;
    return file;
}

void cmd_list_rig_updates(zevrad_daemon *d, const command_request *req, arena *) {
    bool enabled = false;
    std::string url;
    if (!zv_dist_cmd_refresh(&CMD_RIG_UPDATES_KIND, d, req, &enabled, &url)) return;
    const std::vector<zv_dist_cmd_row> rows = zv_dist_cmd_rows(&CMD_RIG_UPDATES_KIND);
    const std::string in_use = in_use_file(d);
    ReplyObject r;
    r.str("type", "rig_updates").flag("source_enabled", enabled).str("manifest_url", url.c_str());
    if (enabled) {
        // This lock ends with the block, before s_mu is taken.
        std::lock_guard<std::mutex> g(s_engine.mu);
        zv_dist_manifest_members(r, &s_engine);
    } else {
        zv_dist_manifest_members(r, nullptr);
    }
    std::lock_guard<std::mutex> g(s_mu);
    first_use_locked(db_path_of(d));
    r.str("rig_in_use", in_use.c_str()).flag("release_catalog", s_release_read);
    // Counts each row that needs nothing, including those left out of the answer below, so it can
    // be larger than the number of entries in "rigs".
    int current = 0;
    if (enabled && !rows.empty()) {
        json_builder arr{};
        json_builder_create(&arr, 16384);
        json_builder_array_start(&arr);
        bool ok = true;
        for (const zv_dist_cmd_row &row : rows) {
            const bool used = row_in_use(in_use, row.install_as);
            auto e = std::make_unique<rig_eval>();
            evaluate_locked(row, used, e.get());
            if (e->decision == RIG_UPD_CURRENT) current++;
            const bool updated = e->has_installed && e->facts.installed_intact && !e->facts.own_copy;
            // Leaves out files with nothing to report. A current file is still shown if it came as
            // an update or is the rig file in use; a current interface file is not shown merely
            // for counting as used.
            if (e->decision == RIG_UPD_CURRENT && !updated && row.install_as != in_use) continue;
            const rig_update_facts &f = e->facts;
            ReplyObject o;
            // rig_from looks for an own copy first, then an update, then a shipped file. A file
            // with both an own copy and an update is therefore reported as "station".
            o.str("rig_file", row.install_as.c_str())
                .str("rig_name", row.title.c_str())
                .str("rig_author", row.author.c_str())
                .str("rig_status", status_word(*e))
                .num("rig_have_version", rig_update_have_version(&f))
                .num("rig_new_version", row.version)
                .num("rig_shipped_version", f.shipped_version)
                .str("rig_change", row.summary.c_str())
                .flag("rig_in_use", used)
                .str("rig_from", f.own_copy               ? "station"
                                 : e->has_installed       ? "update"
                                 : f.shipped_version != 0 ? "bundled"
                                                          : "none");
            if (e->has_installed)
                o.num("rig_updated_unix", e->installed.unix).num("rig_updated_version", e->installed.version);
            o.str("rig_download", zv_dist_state_word(row.download_state));
            if (row.download_state == ZV_DIST_FAILED) o.str("rig_error", row.download_error.c_str());
            if (f.kept_version != 0) o.num("rig_kept_version", f.kept_version);
            // One entry without text turns the whole answer into an error, so a shortened list
            // does not pass for a complete one.
            const char *t = o.text();
            if (t)
                json_builder_add_element(&arr, t);
            else
                ok = false;
        }
        json_builder_array_end(&arr);
        const char *t = json_builder_finish(&arr);
        if (t && ok) r.raw("rigs", t);
        // Freed before the check, so the error path releases the builder too.
        json_builder_free(&arr);
        if (!t || !ok) return command_send_error(d, "The rig file list did not fit one answer.");
    }
    r.num("rigs_listed", enabled ? static_cast<int64_t>(rows.size()) : 0).num("rigs_current", current);
    std::vector<const rig_update_event *> hist;
    // These pointers lead into s_state, which is why s_mu is held until the reply has been built.
    for (int i = 0; i < s_state.history_count; i++) hist.push_back(&s_state.history[i]);
    r.objects("rig_history", hist.data(), static_cast<int>(hist.size()),
              [&rows](ReplyObject &o, const rig_update_event *ev) {
                  o.str("hist_file", ev->file)
                      .str("hist_name", title_of(rows, ev->file).c_str())
                      .num("hist_version", ev->version)
                      .num("hist_unix", ev->unix)
                      .str("hist_what", rig_upd_event_name(ev->what))
                      .str("hist_note", ev->note);
              });
    if (!r.text()) return command_send_error(d, "The rig file list did not fit one answer.");
    command_send_response(d, r.text());
}

// What rig_update did: the message, or an error.
struct update_outcome {
    // The error wins: when it is set, cmd_rig_update sends it and drops the message.
    std::string message, error;
    // Set when the file in use was replaced, so the radio has to load it again.
    bool reopen = false;
    bool fetch = false;  // start the download (after the lock is let go)
};

// Carries out one action and reports through the returned value. It neither replies, downloads nor
// reopens the radio, since s_mu is held. The action name has been checked by the caller, so what
// is neither keep_mine nor install is use_new.
update_outcome act_locked(zevrad_daemon *d, const rig_eval &e, const std::string &action, bool used,
                          bool downloaded) {
    const zv_dist_cmd_row &row = e.row;
    const char *title = row.title.c_str();
    const int version = static_cast<int>(row.version);
    update_outcome out;
    // The radio free and the file here: true. Otherwise out holds the refusal, or the download is
    // started (nothing goes in by itself: the operator presses again once the file is here).
    auto may_put_in = [&]() {
        // Comes before the download check, so a busy radio also refuses a press that would merely
        // have started the download.
        if (const char *why = busy_now(d, used)) {
            out.error = why;
            return false;
        }
        if (downloaded) return true;
        out.fetch = true;
        out.message = cmd_format("Downloading %s version %d. Press again once it is in.", title, version);
        return false;
    };
    if (action == "keep_mine") {
        if (e.decision != RIG_UPD_OWN_COPY && e.decision != RIG_UPD_OWN_KEPT) {
            out.error = cmd_format("There is no copy of your own of %s to keep.", title);
            return out;
        }
        rig_update_record rec{};
        text_copy(rec.file, sizeof rec.file, row.install_as.c_str());
        // Stores the listed version and not that of the own copy. Keeping an old copy while 5 is
        // listed records 5, which evaluate_locked later passes on as kept_version.
        rec.version = version;
        rec.unix = now_unix();
        rig_upd_put(s_state.kept, &s_state.kept_count, &rec);
        rig_upd_hist_add(&s_state, rec.file, version, rec.unix, RIG_UPD_KEPT_OWN, "");
        save_locked();
        out.message = cmd_format("Your own %s stays in use. A newer version than %d will be shown again.",
                                 title, version);
        return out;
    }
    if (action == "install") {
        // Here "install" means going back to the shipped file. Nothing has to be downloaded for
        // that, so the busy check is the one condition.
        if (e.decision == RIG_UPD_STEP_ASIDE) {
            if (const char *why = busy_now(d, used)) {
                out.error = why;
                return out;
            }
            step_aside_locked(row.install_as, e.installed.version, e.facts.shipped_version);
            out.message = cmd_format("%s: the rig file that came with this Zevra (version %d) is used again.",
                                     title, e.facts.shipped_version);
            out.reopen = used;
            return out;
        }
        // A waiting update is accepted too, because the operator's request is the consent it was
        // waiting for; a busy radio still refuses it.
        if (e.decision != RIG_UPD_INSTALL && e.decision != RIG_UPD_WAITING_IN_USE) {
            out.error = cmd_format("%s has no update to install.", title);
            return out;
        }
        // On false, out already holds the refusal or the request to download.
        if (!may_put_in()) return out;
        out.error = install_locked(e, used, RIG_UPD_INSTALLED, "");
        if (out.error.empty()) {
            out.message = cmd_format("%s version %d is in.", title, version);
            out.reopen = used;
        }
        return out;
    }
    // use_new
    if (e.decision != RIG_UPD_OWN_COPY && e.decision != RIG_UPD_OWN_KEPT) {
        out.error = cmd_format("%s has no copy of your own to set aside.", title);
        return out;
    }
    if (!may_put_in()) return out;
    // There can be two copies to save: one in the rigs folder and an update that was edited in
    // place. An intact update is not among them, since it holds no work of the operator.
    std::vector<std::string> from;
    if (e.facts.own_copy) from.push_back(s_rigs + "/" + row.install_as);
    if (e.has_installed && !e.facts.installed_intact) from.push_back(s_updates + "/" + row.install_as);
    std::vector<std::string> names;
    for (const std::string &path : from) {
        const std::string name = set_aside(path, row.install_as);
        // A copy moved earlier in the loop stays moved under its new name, and the message differs
        // according to whether there was one.
        if (name.empty()) {
            out.error =
                cmd_format("Your copy of %s could not be set aside%s.", title,
                           names.empty() ? "; nothing was changed" : " whole (one copy was kept beside it)");
            return out;
        }
        names.push_back(name);
    }
    // If an edited update was moved, the old record describes a file that is gone. Dropping it
    // also means that undo in install_locked has no earlier record to bring back.
    rig_upd_drop(s_state.installed, &s_state.installed_count, row.install_as.c_str());
    const std::string note = names.size() == 2   ? cmd_format("Your copies are kept as %s and %s.",
                                                              names[0].c_str(), names[1].c_str())
                             : names.size() == 1 ? cmd_format("Your copy is kept as %s.", names[0].c_str())
                                                 : std::string();
    out.error = install_locked(e, used, RIG_UPD_OWN_MOVED, note);
    if (out.error.empty()) {
        out.message =
            cmd_format("%s version %d is in.%s%s", title, version, note.empty() ? "" : " ", note.c_str());
        out.reopen = used;
    }
    return out;
}

void cmd_rig_update(zevrad_daemon *d, const command_request *req, arena *) {
    bool enabled = false;
    std::string url;
    // Passes no request, so unlike the list command this one hands over no refresh arguments.
    if (!zv_dist_cmd_refresh(&CMD_RIG_UPDATES_KIND, d, nullptr, &enabled, &url)) return;
    const std::string *file = command_arg_string(req, "rig_file");
    const std::string *action = command_arg_string(req, "action");
    if (!file || file->empty() || !action)
        return command_send_error(
            d, "rig_update: 'rig_file' and 'action' (install, keep_mine, use_new) required");
    if (*action != "install" && *action != "keep_mine" && *action != "use_new")
        return command_send_error(d, "rig_update: 'action' is install, keep_mine or use_new");
    // A copy of the list. row points into it and stays good after the lock is let go.
    const std::vector<zv_dist_cmd_row> rows = zv_dist_cmd_rows(&CMD_RIG_UPDATES_KIND);
    const zv_dist_cmd_row *row = nullptr;
    for (const zv_dist_cmd_row &r : rows)
        if (r.install_as == *file) row = &r;
    if (!row)
        return command_send_error(
            d,
            cmd_format("That rig file is not on the list from %s. Check for updates first.", kHost).c_str());
    const bool used = row_in_use(in_use_file(d), row->install_as);
    std::string path;
    const bool downloaded = zv_dist_cmd_package_path(&CMD_RIG_UPDATES_KIND, row->name, row->version, &path);
    update_outcome out;
    {
        // Held for evaluating and acting only. Starting a download and reopening the radio come
        // after the block, so neither runs with this non-recursive mutex held.
        std::lock_guard<std::mutex> g(s_mu);
        first_use_locked(db_path_of(d));
        auto e = std::make_unique<rig_eval>();
        evaluate_locked(*row, used, e.get());
        out = act_locked(d, *e, *action, used, downloaded);
    }
    // When the download cannot start, the reason is in out.error, and the text announcing the
    // download is dropped.
    if (out.fetch && !zv_dist_cmd_start_fetch(&CMD_RIG_UPDATES_KIND, d, row->name, row->version, &out.error))
        out.message.clear();
    if (!out.error.empty()) return command_send_error(d, out.error.c_str());
    if (out.reopen) {
        char why[400] = "";
        // The file is already in place, so a failed reopen does not turn the answer into an error;
        // its reason is added to the message.
        if (cmd_rig_reopen_stored(d, why, sizeof why))
            out.message += " The radio was opened again with it.";
        else
            out.message += std::string(" ") + why;
    }
    ReplyObject r;
    r.str("type", "rig_update").str("rig_file", file->c_str()).str("message", out.message.c_str());
    command_send_response(d, r.text());
}

// After a fetched list: files of a known hash are adopted, updates a shipped file caught up with
// step aside, and newer versions are downloaded. Nothing is installed here.
void after_manifest(const zv_dist_cmd_kind *k, zevrad_daemon *d, bool) {
    const std::vector<zv_dist_cmd_row> rows = zv_dist_cmd_rows(k);
    const std::string in_use = in_use_file(d);
    // Points into rows, which outlives it. Filled under the lock and worked through after the lock
    // is let go.
    std::vector<const zv_dist_cmd_row *> wanted;
    {
        std::lock_guard<std::mutex> g(s_mu);
        first_use_locked(db_path_of(d));
        for (const zv_dist_cmd_row &row : rows) {
            const bool used = row_in_use(in_use, row.install_as);
            auto e = std::make_unique<rig_eval>();
            evaluate_locked(row, used, e.get());
            // The record is stored before the step below, which may drop it again. If there is no
            // room for it, the file stays as it is and is evaluated anew after the next list.
            if (e->adopted && rig_upd_put(s_state.installed, &s_state.installed_count, &e->installed)) {
                save_locked();
                log_adopted(row.install_as, e->installed.version);
            }
            // A file in use is left alone here; the operator can switch it with the install
            // action.
            if (e->decision == RIG_UPD_STEP_ASIDE && !used)
                step_aside_locked(row.install_as, e->installed.version, e->facts.shipped_version);
            // A finished download needs no other, and a failed one is not started again from here.
            if ((e->decision == RIG_UPD_INSTALL || e->decision == RIG_UPD_WAITING_IN_USE) &&
                row.download_state != ZV_DIST_READY && row.download_state != ZV_DIST_FAILED)
                wanted.push_back(&row);
        }
    }
    for (const zv_dist_cmd_row *row : wanted) {
        std::string err;
        // One refused download is logged and the rest still get their turn.
        if (zv_dist_cmd_start_fetch(k, d, row->name, row->version, &err)) continue;
        const log_kv kv[] = {log_kv_str("rig_file", row->install_as.c_str()), log_kv_str("why", err.c_str())};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_update_skipped", kv, std::size(kv));
    }
}

// Every .ini file of a folder, named as in the rig directories (prefix then name).
std::vector<std::string> ini_files(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> out;
    // The deleter closes the folder on each way out and is not called when opendir returned null.
    std::unique_ptr<DIR, int (*)(DIR *)> dh(opendir(dir.c_str()), closedir);
    if (!dh) return out;
    while (const dirent *ent = readdir(dh.get())) {
        const std::string name = ent->d_name;
        // The shortest name that passes has five characters, such as "a.ini". The dot test also
        // removes "." and "..", and the ending is compared by case, so "A.INI" is passed over.
        if (name.size() < 5 || name[0] == '.' || name.compare(name.size() - 4, 4, ".ini") != 0) continue;
        const std::string file = prefix + name;
        // The limit applies to the name with its prefix, and "interfaces/" takes 11 characters of
        // it.
        if (file.size() <= RIG_UPD_FILE_MAX) out.push_back(file);
    }
    return out;
}

void startup_locked() {
    // Reads the file again even if first_use_locked has just done so, so startup works from what
    // is on disk.
    load_state_locked();
    bool read = false;
    // Has to be filled before the loops below, which look up versions in it.
    s_saved = read_known(s_catalog + "/manifest.json", ZV_DIST_MAX_ROWS, &read);
    bool changed = false;
    // Pending updates are not installed by themselves: a rig file goes in use only when the
    // operator says so.
    if (s_state.pending_count > 0) {
        // Setting the count to zero is enough to discard the entries.
        s_state.pending_count = 0;
        changed = true;
    }
    for (const char *sub : {"", "interfaces/"}) {
        for (const std::string &file : ini_files(s_updates + "/" + sub, sub)) {
            // Files with a record are left to the second loop, which compares them with it.
            if (rig_upd_find(s_state.installed, s_state.installed_count, file.c_str())) continue;
            std::string sha;
            if (!hash_of(s_updates + "/" + file, &sha)) continue;
            const int32_t v = version_by_sha(file, sha, nullptr);
            // A file of unknown hash gets no record, and install_locked will later refuse to write
            // over it.
            if (v <= 0) continue;
            rig_update_record rec{};
            text_copy(rec.file, sizeof rec.file, file.c_str());
            text_copy(rec.sha256, sizeof rec.sha256, sha.c_str());
            rec.version = v;
            rec.unix = now_unix();
            if (!rig_upd_put(s_state.installed, &s_state.installed_count, &rec)) continue;
            log_adopted(file, v);
            changed = true;
        }
    }
    // Runs from the end, because dropping an entry shortens the list; the entries still to be
    // visited keep their places.
    for (int i = s_state.installed_count - 1; i >= 0; i--) {
        // A copy, since dropping the entry would change what a reference shows.
        const rig_update_record rec = s_state.installed[i];
        std::string sha;
        if (!hash_of(s_updates + "/" + rec.file, &sha)) {
            rig_upd_drop(s_state.installed, &s_state.installed_count, rec.file);
            changed = true;
            continue;
        }
        if (sha != rec.sha256) continue;  // the operator changed it
        std::string shipped_sha;
        if (!shipped_copy(rec.file, &shipped_sha)) continue;
        const known_row *rel = first_for(s_release, rec.file);
        const known_row *saved = first_for(s_saved, rec.file);
        const int32_t shipped = rig_update_shipped_version(
            true, shipped_sha.c_str(), rel ? rel->version : 0, rel ? rel->sha256.c_str() : "",
            saved ? saved->version : 0, saved ? saved->sha256.c_str() : "");
        // With an update at 4, a shipped 4 or 5 takes over and a shipped 3 does not. A shipped
        // file of unknown version takes over only when its hash equals the update's, and is then
        // entered with the update's version.
        if ((shipped == -1 && shipped_sha == rec.sha256) || shipped >= rec.version) {
            step_aside_locked(rec.file, rec.version, shipped == -1 ? rec.version : shipped);
            changed = false;  // saved by the step
        }
    }
    if (changed) save_locked();
}

// Works on true arrays only; on a pointer it would divide the pointer's size by that of one
// element.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kListParams[] = {
    {.name = "refresh",
     .type = "bool",
     .description = "true: fetch the list from the server again first (only when the source is on).",
     .default_value = "false"},
    {.name = "auto_refresh",
     .type = "bool",
     .description =
         "true: fetch the list again only when it is due (the first ask after the station starts, then "
         "once per the source's refresh_s; 10 minutes after a failed fetch). After each list the station "
         "downloads the rig files that are newer than its own; rig_update puts them in.",
     .default_value = "false"},
};

const command_param kUpdateParams[] = {
    {.name = "rig_file",
     .type = "string",
     .description = "The rig file's name from list_rig_updates.",
     .required = true},
    {.name = "action",
     .type = "string",
     .description =
         "install: put the newer version in now (for the radio in use: the radio is opened again with "
         "it; refused while it transmits). keep_mine: keep the operator's own copy (this version is not "
         "offered again). use_new: the operator's own copy is kept as <name>-custom.ini and the newer "
         "version is used.",
     .required = true},
};

const command_descriptor kCommands[] = {
    {.name = "list_rig_updates",
     .help =
         "The rig files from zevra.org that have something to say on this station: rigs [{ rig_file, "
         "rig_name, "
         "rig_status (available, downloading, updated, waiting_in_use, own_copy, own_kept, failed, unknown, "
         "current), rig_have_version, rig_new_version, rig_shipped_version, rig_change (what changed), "
         "rig_in_use, rig_from (station, update, bundled, none), rig_updated_unix, rig_download (the listed "
         "version's download: none, fetching, ready, failed), rig_error }], rigs_listed, rigs_current, "
         "rig_in_use, release_catalog (a list came with this Zevra), and rig_history [{ hist_file, "
         "hist_name, "
         "hist_version, hist_unix, hist_what (installed, waiting, stepped_aside, kept_own, own_moved, "
         "failed), "
         "hist_note }], newest first. manifest_state as list_applets.",
     .category = "inet_sources",
     .handler = cmd_list_rig_updates,
     .params = kListParams,
     .param_count = COUNT(kListParams),
     .role = ROLE_OPERATOR},
    {.name = "rig_update",
     .help = "Acts on one rig file update from list_rig_updates. A file not downloaded yet starts "
             "downloading (press "
             "again once it is in). Answers { type = \"rig_update\", rig_file, message } or an error with "
             "the reason.",
     .category = "radio",
     .handler = cmd_rig_update,
     .params = kUpdateParams,
     .param_count = COUNT(kUpdateParams),
     .role = ROLE_TECHNICIAN},
};

}  // namespace

// Ties the rig files to the shared list and download code. The folder and extension have to agree
// with resolve_dirs and download_path, which build the same paths themselves. The two checks are
// those read_known applies, so listed and saved rows meet the same rules.
const zv_dist_cmd_kind CMD_RIG_UPDATES_KIND = {
    .state = &s_engine,
    .noun = "rig file",
    .list_key = "rigs",
    .list_type = "rig_catalog",
    .item_type = "rig_catalog_file",
    .source_id = "zevra_rigs",
    .source_name = "Zevra rig files",
    .switch_on_where = "Updates",
    .folder = "rig-catalog",
    .extension = ".ini",
    .list_command = "list_rig_updates",
    .fetch_command = "rig_update",
    .get_command = "list_rig_updates",
    .max_bytes = 65536,
    .icons = false,
    .name_ok = rig_update_name_ok,
    .install_ok = rig_update_file_ok,
    .after_manifest = after_manifest,
    .log = {.manifest_started = "rigs_manifest_fetch_started",
            .manifest_failed = "rigs_manifest_failed",
            .manifest_fetched = "rigs_manifest_fetched",
            .manifest_count_key = "rigs",
            .rows_refused = "rigs_manifest_rows_refused",
            .fetch_started = "rig_file_fetch_started",
            .fetch_failed = "rig_file_fetch_failed",
            .fetched = "rig_file_fetched"},
};

// Hands the registry the address of each entry, so kCommands has to keep static storage. One
// failure makes the result -1 but does not stop the others from being added.
int cmd_rig_updates_register(command_registry *r) {
    int rc = 0;
    for (const command_descriptor &desc : kCommands)
        if (command_registry_add(r, &desc) != 0) rc = -1;
    return rc;
}

// Returns true in any case: an unreadable state file or a failed save does not hold up the start.
bool rig_updates_startup(zevrad_daemon *d) {
    rig_updates_startup_at(db_path_of(d));
    return true;
}

// Needs just the database path and no daemon. The folders and the release catalog have to be in
// place before startup_locked, which reads from both.
void rig_updates_startup_at(const char *db_path) {
    std::lock_guard<std::mutex> g(s_mu);
    first_use_locked(db_path);
    startup_locked();
}
