/*
 * Installs, compares and removes single form files in one folder, with a table in memory that is
 * mirrored to a small JSON state file. fsh_repo_open must come first: it resets the store and
 * fills the table with a reader made for the flat shape that fsh_repo_save writes. An install
 * checks the bytes, renames the finished file into place and then records and saves it; a removal
 * deletes the file before the entry. Packing and listing the operator's own forms work from paths
 * alone and leave the store untouched.
 */
#include "client/repository/fsh_repo.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/repository/applet_cat.h"
#include "common/log.h"
#include "common/payloads/applet_pkg.h"
#include "common/payloads/crypto_keyring.h"
#include "common/payloads/zvform_pkg.h"
#include "common/payloads/pkg_text.h"
#include "common/text.h"

namespace {

// Limits forms and the state file alike. A full table of 128 entries at about 134 bytes each comes
// to some 17 KB, so the state file fits well within it.
constexpr size_t READ_MAX = 65536;

// The whole file when it is a regular file of at most READ_MAX bytes.
bool read_whole(const char *path, std::string *out) {
    out->clear();
    struct stat st {};
    // Refusing anything but a regular file keeps fopen away from pipes and devices, where it could
    // block.
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(READ_MAX)) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    out->resize(size_t(st.st_size));
    const size_t got = std::fread(out->data(), 1, out->size(), f);
    std::fclose(f);
    out->resize(got);
    // A short read counts as a failure, while an empty file succeeds with an empty string.
    return got == size_t(st.st_size);
}

bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The length is tested first, so the loop cannot run past the end. Both letter cases pass, which
// is why checksums are compared with strcasecmp.
bool hex64(const char *s) {
    if (std::strlen(s) != 64) return false;
    for (int i = 0; i < 64; i++)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The form's file path; empty when there is no folder, the name is refused or the path is too long.
std::string path_of(const fsh_repo *r, const char *name) {
    if (!r->folder[0] || !name || !applet_pkg_name_ok(name)) return "";
    std::string p = std::string(r->folder) + "/" + name + ".zvform";
    return p.size() < 1024 ? p : "";
}

using pkg_text::say;

// The text of a JSON string member of an entry object, or empty.
std::string entry_member(const std::string &obj, const char *key) {
    // The search includes the quotes, so a key is not found inside a longer word. From "version":
    // 12, "sha256": "ab" the key version yields 12 as text.
    const std::string k = std::string("\"") + key + "\"";
    size_t at = obj.find(k);
    if (at == std::string::npos) return "";
    at = obj.find(':', at + k.size());
    if (at == std::string::npos) return "";
    at++;
    while (at < obj.size() && obj[at] == ' ') at++;
    if (at < obj.size() && obj[at] == '"') {
        // The string ends at the next quote and escapes are not interpreted, which suits the
        // checksum, the one string read this way.
        const size_t end = obj.find('"', at + 1);
        return end == std::string::npos ? "" : obj.substr(at + 1, end - at - 1);
    }
    size_t end = at;
    while (end < obj.size() && (std::isdigit(static_cast<unsigned char>(obj[end])) || obj[end] == '-')) end++;
    return obj.substr(at, end - at);
}

// Broken structure ends the reading and keeps the entries taken so far, while a well-formed entry
// with bad values is only skipped.
void read_state(fsh_repo *r, const std::string &text) {
    size_t at = text.find("\"installed\"");
    if (at == std::string::npos) return;
    at = text.find('{', at);
    if (at == std::string::npos) return;
    at++;
    for (;;) {
        while (at < text.size() && (text[at] == '\n' || text[at] == ' ' || text[at] == ',')) at++;
        if (at >= text.size() || text[at] == '}' || text[at] != '"') return;
        const size_t kend = text.find('"', at + 1);
        // A key may have 27 characters at most, so that it fits name[28] with its terminator.
        if (kend == std::string::npos || kend - at - 1 >= 28) return;
        const std::string key = text.substr(at + 1, kend - at - 1);
        const size_t open = text.find('{', kend);
        // Without an opening brace, close becomes npos as well, so the next test covers both
        // cases. The longest entry text that fsh_repo_save writes is about 99 characters, well
        // under the limit of 255.
        const size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos || close - open - 1 > 255) return;
        const std::string obj = text.substr(open + 1, close - open - 1);
        // Moves past the entry before its values are judged, so the continue below goes on to the
        // next one and cannot loop on the same text.
        at = close + 1;
        const long version = std::strtol(entry_member(obj, "version").c_str(), nullptr, 10);
        const std::string sha = entry_member(obj, "sha256");
        // A missing version gives an empty text, which strtol turns into 0, so it is refused here
        // too. Once the table is full the remaining entries are passed over.
        if (r->count >= FSH_REPO_MAX || !applet_pkg_name_ok(key.c_str()) || version <= 0 || version > INT32_MAX ||
            !hex64(sha.c_str()))
            continue;
        fsh_repo_entry &e = r->installed[r->count++];
        text_copy(e.name, sizeof e.name, key.c_str());
        e.version = int32_t(version);
        text_copy(e.sha256, sizeof e.sha256, sha.c_str());
    }
}

// A null name finds nothing. The pointer leads into the table itself, and fsh_repo_remove shifts
// entries, so do not hold it across a removal.
fsh_repo_entry *find(fsh_repo *r, const char *name) {
    for (int i = 0; name && i < r->count; i++)
        if (std::strcmp(r->installed[i].name, name) == 0) return &r->installed[i];
    return nullptr;
}

// The counter n is shared by the whole recursion, so room limits the total and not each folder.
// The starting folder is depth 0: a/b/c below it is still read, a/b/c/d is not.
void walk_own(const std::string &folder, int depth, fsh_own_form *out, int room, int *n) {
    constexpr int LIST_MAX = 256;
    // Kept on the heap because up to four of these lists exist at once during the recursion.
    std::vector<client_dir_entry> list(LIST_MAX);
    const int count = client_list_dir(folder.c_str(), list.data(), LIST_MAX);
    for (int i = 0; i < count && *n < room; i++) {
        const client_dir_entry &e = list[size_t(i)];
        const std::string full = folder + "/" + e.name;
        if (full.size() > 1023) continue;
        if (e.is_dir) {
            // Skips any folder named "shared", at every depth, because installed forms live in one
            // and are not the operator's own.
            if (depth < 3 && std::strcmp(e.name, "shared") != 0) walk_own(full, depth + 1, out, room, n);
            continue;
        }
        const size_t nl = std::strlen(e.name);
        // The length test keeps the pointer arithmetic inside the name and also drops a file
        // called just ".zvform".
        if (nl <= 7 || strcasecmp(e.name + nl - 7, ".zvform") != 0) continue;
        fsh_own_form &f = out[(*n)++];
        f = fsh_own_form {};
        text_copy(f.path, sizeof f.path, full.c_str());
        std::string data;
        // An unreadable form still takes a row, with its file name as title and the reason, so the
        // operator sees why it cannot be sent.
        if (!read_whole(full.c_str(), &data)) {
            text_copy(f.title, sizeof f.title, e.name, SIZE_MAX, TEXT_CUT_UTF8);
            text_copy(f.error, sizeof f.error, "the file could not be read.");
            continue;
        }
        // Normalizing works in place and can shorten the text, so from here on len is the valid
        // size and not data.size().
        const size_t len = zvform_pkg_normalize(reinterpret_cast<uint8_t *>(data.data()), data.size());
        f.valid = zvform_pkg_check(reinterpret_cast<const uint8_t *>(data.data()), len, f.title, sizeof f.title, f.name,
                                   sizeof f.name, f.error, sizeof f.error) == 1;
        if (!f.valid) text_copy(f.title, sizeof f.title, e.name, SIZE_MAX, TEXT_CUT_UTF8);
    }
}

}  // namespace

// Null paths become empty strings. An empty folder makes path_of fail, and with an empty state
// path nothing is loaded or saved.
void fsh_repo_open(fsh_repo *r, const char *folder, const char *state_path) {
    *r = fsh_repo {};
    text_copy(r->folder, sizeof r->folder, folder ? folder : "");
    text_copy(r->state_path, sizeof r->state_path, state_path ? state_path : "");
    std::string text;
    if (read_whole(r->state_path, &text)) read_state(r, text);
}

// Nothing is escaped while writing, and read_state ends a key at the next quote, so a name in the
// table must never contain one.
bool fsh_repo_save(const fsh_repo *r) {
    if (!r->state_path[0]) return false;
    std::string text = "{\"installed\": {";
    for (int i = 0; i < r->count; i++) {
        const fsh_repo_entry &e = r->installed[i];
        if (i) text += ", ";
        text += std::string("\"") + e.name + "\": {\"version\": " + std::to_string(e.version) + ", \"sha256\": \"" +
                e.sha256 + "\"}";
    }
    text += "}}\n";
    const std::string tmp = std::string(r->state_path) + ".tmp";
    // The text is written under the temporary name beside the state file. The result is 0 or an
    // error number that strerror can explain.
    const int rc = client_write_atomic(r->state_path, tmp.c_str(), text.data(), text.size(), 0644);
    if (rc != 0) log_write(LOG_WARN, LOG_CAT_GENERAL, "shared forms state %s not written: %s", r->state_path, std::strerror(rc));
    return rc == 0;
}

const fsh_repo_entry *fsh_repo_find(const fsh_repo *r, const char *name) {
    // The cast lets one search serve both uses; the result goes out as const again.
    return find(const_cast<fsh_repo *>(r), name);
}

bool fsh_repo_file_exists(const fsh_repo *r, const char *name) {
    const std::string p = path_of(r, name);
    return !p.empty() && is_file(p);
}

bool fsh_repo_edited(const fsh_repo *r, const char *name) {
    const fsh_repo_entry *e = fsh_repo_find(r, name);
    if (!e) return false;
    std::string data;
    // A file that is missing, or has grown past READ_MAX, counts as edited, because it can no
    // longer be shown to match.
    if (!read_whole(path_of(r, name).c_str(), &data)) return true;
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(data.data()), data.size(), hex);
    return strcasecmp(hex, e->sha256) != 0;
}

// A null row counts as not installed. With version 5 installed, a row at 4 or 5 gives 1 and a row
// at 6 gives 2.
int fsh_cat_state(const fsh_repo *r, const applet_cat_row *row) {
    const fsh_repo_entry *e = row ? fsh_repo_find(r, row->name) : nullptr;
    if (!e) return 0;
    return e->version >= row->version ? 1 : 2;
}

// All checks on the bytes, the name and an existing file come before the first write, so a refusal
// leaves disk and table unchanged. A null row returns false without a message.
bool fsh_repo_install(fsh_repo *r, const uint8_t *data, size_t len, const applet_cat_row *row, bool replace,
                      char *msg, size_t msg_size) {
        if (!row) return false;
    char hex[65];
    // Hashes the bytes exactly as received. The same bytes are written to disk, so fsh_repo_edited
    // can later hash the file and compare it with this value.
    map_packs_sha256_hex(data, len, hex);
    if (!row->sha256[0]) {
        pkg_text::say(msg, msg_size, "Not installed: the full checksum of this form is not known yet.");
        return false;
    }
    if (strcasecmp(hex, row->sha256) != 0) {
        pkg_text::say(msg, msg_size, "Not installed: the file is damaged or was changed on the way (its checksum does not match the list).");
        return false;
    }
    char title[64], name[28], why[160];
    if (zvform_pkg_check(data, len, title, sizeof title, name, sizeof name, why, sizeof why) != 1) {
        pkg_text::say(msg, msg_size, "Not installed: %s", why);
        return false;
    }
    // The name inside the form must be the listed one, since the file name and the table entry are
    // both taken from the row.
    if (std::strcmp(name, row->name) != 0) {
        pkg_text::say(msg, msg_size, "Not installed: the file holds the form %s, not %s.", name, row->name);
        return false;
    }
    const std::string path = path_of(r, row->name);
    if (path.empty()) {
        pkg_text::say(msg, msg_size, "Not installed: this client has no folder for shared forms.");
        return false;
    }
    // Whether this is an update depends on the table, not on the disk. The replace flag matters
    // only for a file the table does not know; an installed form is overwritten even if it was
    // edited, so callers ask fsh_repo_edited first if that matters.
    const bool update = find(r, row->name) != nullptr;
    if (!update && is_file(path) && !replace) {
        pkg_text::say(msg, msg_size, "Not installed: you already have a form file called %s.zvform in the shared folder. It would be replaced.",
            row->name);
        return false;
    }
    client_make_dirs(r->folder);
    // The partial file lies in the same folder, so the rename stays within one file system.
    const std::string part = path + ".part";
    FILE *f = std::fopen(part.c_str(), "wb");
    const bool wrote = f && std::fwrite(data, 1, len, f) == len;
    // Buffered data may reach the disk only at fclose, so a full disk can show up here first. The
    // file is closed even after a short write, before it is removed.
    const bool closed = f && std::fclose(f) == 0;
    if (!wrote || !closed) {
        std::remove(part.c_str());
        pkg_text::say(msg, msg_size, "Not installed: could not write the form's file (is the disk full?).");
        return false;
    }
    // rename replaces the old file in one step, so the form is never missing.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        pkg_text::say(msg, msg_size, "Not installed: could not put the form in place (is it open in another program?).");
        return false;
    }
    const char *done = update ? "Updated" : "Installed";
    fsh_repo_entry *e = find(r, row->name);
    // With 128 entries already present a new form gets none and e stays null. The form's file is
    // in place by then, so the call still returns true and the message tells the operator about
    // the list.
    if (!e && r->count < FSH_REPO_MAX) e = &r->installed[r->count++];
    if (e) {
        text_copy(e->name, sizeof e->name, row->name);
        e->version = row->version;
        text_copy(e->sha256, sizeof e->sha256, hex);
    }
    if (!e || !fsh_repo_save(r)) {
        pkg_text::say(msg, msg_size, "%s %s version %d, but the list of installed shared forms could not be saved: after a restart it shows as your own.",
            done, title, row->version);
        return true;
    }
    pkg_text::say(msg, msg_size, "%s %s version %d.", done, title, row->version);
    return true;
}

bool fsh_repo_remove(fsh_repo *r, const char *name, char *msg, size_t msg_size) {
        fsh_repo_entry *e = find(r, name);
    if (!e) {
        pkg_text::say(msg, msg_size, "Not removed: %s was not installed from the catalog.", name ? name : "");
        return false;
    }
    const std::string path = path_of(r, name);
    // A failed delete matters only if the file is still there. One the operator already deleted
    // does not stop the entry from being removed.
    if (!path.empty() && std::remove(path.c_str()) != 0 && is_file(path)) {
        pkg_text::say(msg, msg_size, "Not removed: the file %s could not be deleted (is it open in another program?).", path.c_str());
        return false;
    }
    // Copied before the shift, because memmove overwrites the entry, and the caller's name may
    // point into it as well.
    std::string removed = e->name;
    const int at = int(e - r->installed);
    // Closes the gap and keeps the order: with 5 entries and at 1, the 5 - 1 - 1 = 3 entries
    // behind it move down by one. For the last entry nothing is moved.
    std::memmove(&r->installed[at], &r->installed[at + 1], sizeof r->installed[0] * size_t(r->count - 1 - at));
    r->count--;
    fsh_repo_save(r);
    pkg_text::say(msg, msg_size, "Removed %s.", removed.c_str());
    return true;
}

// Runs the same normalizing and check as the listing, so a form shown there as valid packs unless
// its file has changed since. The length is set to 0 first, so it stays 0 on every failure.
uint8_t *fsh_pack(const char *path, size_t *out_len, char *title, size_t title_size, char *name, size_t name_size,
                  char *err, size_t err_size) {
    if (out_len) *out_len = 0;
    std::string data;
    if (!read_whole(path, &data)) {
        say(err, err_size, "the file could not be read.");
        return nullptr;
    }
    const size_t len = zvform_pkg_normalize(reinterpret_cast<uint8_t *>(data.data()), data.size());
    char why[160];
    if (zvform_pkg_check(reinterpret_cast<const uint8_t *>(data.data()), len, title, title_size, name, name_size, why,
                         sizeof why) != 1) {
        say(err, err_size, "%s", why);
        return nullptr;
    }
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    uint8_t *out = static_cast<uint8_t *>(std::malloc(len ? len : 1));
    if (!out) {
        say(err, err_size, "the file could not be read.");
        return nullptr;
    }
    std::memcpy(out, data.data(), len);
    if (out_len) *out_len = len;
    return out;
}

// Only the rows counted by the result are written; forms found after room is used up are left out.
int fsh_list_own(const char *folder, fsh_own_form *out, int room) {
    if (!folder || !out || room <= 0 || !is_folder(folder)) return 0;
    int n = 0;
    walk_own(folder, 0, out, room, &n);
    return n;
}
