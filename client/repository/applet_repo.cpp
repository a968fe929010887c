/*
 * Keeps the record of installed and hidden applets, and puts applet folders in place, checks,
 * packs and deletes them. The record lives in memory in the caller's applet_repo and on disk in
 * two forms: one JSON state file, and a marker inside each installed folder. Opening reads the
 * state file, then finishes or undoes half-done installs, then lets the markers correct the
 * record, and the later steps rely on that order. An install builds a complete staging folder and
 * swaps it in by renames, so that the next opening can resolve a stop at either rename. A hash
 * over the files, stored at install, later tells whether a folder was edited, which in turn
 * decides whether an update may replace it.
 */
#include "client/repository/applet_repo.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/repository/applet_cat.h"
#include "client/models/zip_extract.h"
#include "common/payloads/applet_icon.h"
#include "common/payloads/crypto_keyring.h"
#include "common/payloads/pkg_text.h"
#include "common/text.h"

namespace {

constexpr size_t STATE_MAX = 32u << 20;
constexpr size_t TREE_BYTES_MAX = 32u << 20;
// Reaching this many files ends the walk with an error, so a tree holds at most 4096 files.
constexpr int TREE_FILES_MAX = 4096;
// The walk starts at depth 0 in the applet's own folder, so a/b/c/file is accepted, while a folder
// a/b/c/d fails the whole walk even when it is empty.
constexpr int FOLDER_LEVELS_MAX = 3;  // as deep as a package path may go
// Name of the one-line file that stage writes into each installed folder and read_marker reads
// back. Changing it would hide the markers of applets already installed.
constexpr const char *MARKER = ".zevra-install";
// Names that belong to applets coming with the client. An install under one of them is accepted
// only as a shipped update, and a removal only while an installed version lies over the shipped
// one.
constexpr const char *const SHIPPED[] = {"toolbox", "checkers", "viradudari", "meshcore",
                                         "chat",    "rig",      "updates",    "diagnostics"};

// Test switch that makes applet_repo_install return early: 1 stops once the old folder is moved
// away, 2 once the new one is in place but the old one is not yet deleted. Both leave the disk as
// an interrupted install would, for resolve_staging to handle; 0 is normal running.
int s_stop_after = 0;

using pkg_text::say;

// Uses lstat, so a symbolic link to a folder does not count as a folder.
bool is_dir(const std::string &p) {
    struct stat st {};
    return !p.empty() && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also true for a plain file or a dangling link, because lstat looks at the name itself. An
// install needs that: whatever holds the name would be in the way of the rename.
bool exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// Reads a regular file whole, following links. A file above max is refused before it is opened,
// and one that became shorter since the size was taken gives false. An empty file is a success
// with empty text.
bool read_file(const std::string &path, size_t max, std::string *out) {
    out->clear();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > max) return false;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->resize(size_t(st.st_size));
    const size_t got = std::fread(out->data(), 1, out->size(), f);
    std::fclose(f);
    return got == out->size();
}

bool write_file(const std::string &path, const void *data, size_t len) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(data, 1, len, f) == len;
    // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a failed
    // write. It is called first in the expression so that the file is closed after a short write
    // too.
    return std::fclose(f) == 0 && wrote;
}

// Plain joining; the name is not checked here.
std::string folder_of(const applet_repo *r, const char *name) { return std::string(r->applets) + "/" + name; }

// The end of the value (object or array) opening at text[at]: the index after its matching
// close, counting brackets outside strings; npos when it does not close.
size_t value_end(const std::string &text, size_t at) {
    // Only brackets of the opening kind are counted, so text[at] must be { or [. For {"a": [1]}
    // starting at 0 the square brackets are passed over, depth returns to 0 at index 9 and the
    // result is 10.
    const char open = text[at], close = open == '{' ? '}' : ']';
    int depth = 0;
    bool in_str = false;
    for (size_t i = at; i < text.size(); i++) {
        const char c = text[i];
        if (in_str) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                i++;
            else if (c == '"')
                in_str = false;
        } else if (c == '"') {
            in_str = true;
        } else if (c == open) {
            depth++;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// A JSON string starting at text[at] ('"'), unescaped; the index after it in *next.
std::string string_at(const std::string &text, size_t at, size_t *next) {
    std::string s;
    size_t i = at + 1;
    for (; i < text.size() && text[i] != '"'; i++) {
        // An escape is reduced to the character after the backslash: \" gives a quote, but \n
        // gives the letter n. An unclosed string runs to the end of the text, and the next index
        // then lies one past its size.
        if (text[i] == '\\' && i + 1 < text.size()) i++;
        s += text[i];
    }
    *next = i + 1;
    return s;
}

size_t skip(const std::string &text, size_t at, const char *chars) {
    while (at < text.size() && std::strchr(chars, text[at])) at++;
    return at;
}

// The value of a member of a flat object: a string's text or a number's digits.
std::string member(const std::string &obj, const char *key) {
    // The key is searched with its quotes, so "version" does not match inside a longer key. From
    // {"version": 12} the result is the text 12. A missing key, or a value such as true or null,
    // gives an empty text, which the version check in read_state turns into 0 and drops.
    const std::string k = std::string("\"") + key + "\"";
    const size_t at = obj.find(k);
    if (at == std::string::npos) return "";
    size_t v = skip(obj, at + k.size(), " \t\r\n:");
    if (v < obj.size() && obj[v] == '"') return string_at(obj, v, &v);
    size_t e = v;
    while (e < obj.size() && (std::isdigit(static_cast<unsigned char>(obj[e])) || obj[e] == '-')) e++;
    return obj.substr(v, e - v);
}

// Exactly n digits, lower case only; an upper-case A to F is refused.
bool lower_hex(const std::string &s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

// Returns a pointer into the installed array, or null for a null or unknown name. A removal shifts
// the array, so the pointer must not be kept across one.
applet_repo_entry *find(applet_repo *r, const char *name) {
    for (int i = 0; name && i < r->count; i++)
        if (std::strcmp(r->installed[i].name, name) == 0) return &r->installed[i];
    return nullptr;
}

// Adds the rows of the state text to a record that was just cleared. The two lists are read
// independently: a damaged or absent "installed" part still lets "hidden" be read.
void read_state(applet_repo *r, const std::string &text) {
    size_t at = text.find("\"installed\"");
    if (at != std::string::npos) {
        // 11 is the length of "installed" with its two quotes; the 8 used for "hidden" further
        // down is counted the same way.
        at = skip(text, at + 11, " \t\r\n:");
        const size_t end = at < text.size() && text[at] == '{' ? value_end(text, at) : std::string::npos;
        if (end != std::string::npos) {
            size_t i = at + 1;
            while (r->count < APPLET_REPO_MAX) {
                const size_t q = text.find('"', i);
                // After the last row the next quote found belongs to whatever follows the object,
                // such as the "hidden" key, so the position is compared with the end.
                if (q == std::string::npos || q >= end) break;
                size_t after = 0;
                const std::string key = string_at(text, q, &after);
                const size_t o = skip(text, after, " \t\r\n:");
                // A value that is not an object stops the reading of this list; the rows taken so
                // far stay.
                if (o >= end || text[o] != '{') break;
                const size_t oe = value_end(text, o);
                if (oe == std::string::npos || oe > end) break;
                const std::string obj = text.substr(o, oe - o);
                // Moves past the row before it is judged, so that the continue below goes on with
                // the next row instead of reading this one again.
                i = oe;
                const long version = std::strtol(member(obj, "version").c_str(), nullptr, 10);
                // A row with a bad name or a version outside 1 to INT32_MAX is dropped alone. An
                // absent version arrives as 0 and falls out here too.
                if (key.size() > 27 || !applet_pkg_name_ok(key.c_str()) || version <= 0 || version > INT32_MAX) continue;
                applet_repo_entry &e = r->installed[r->count++];
                e = applet_repo_entry {};
                text_copy(e.name, sizeof e.name, key.c_str());
                e.version = int32_t(version);
                text_copy(e.sha256, sizeof e.sha256, member(obj, "sha256").c_str(), 64);
                text_copy(e.files_hash, sizeof e.files_hash, member(obj, "files_hash").c_str(), 16);
                text_copy(e.author, sizeof e.author, member(obj, "author").c_str(), 15);
                // Anything other than "mail", a missing source included, counts as the station.
                e.source = member(obj, "source") == "mail" ? APPLET_FROM_MAIL : APPLET_FROM_STATION;
            }
        }
    }
    at = text.find("\"hidden\"");
    if (at == std::string::npos) return;
    at = skip(text, at + 8, " \t\r\n:");
    const size_t end = at < text.size() && text[at] == '[' ? value_end(text, at) : std::string::npos;
    // string_at moves i past each name, which is what advances this loop. When the list does not
    // open with [ or does not close, end is npos and the loop does not start.
    for (size_t i = at + 1; end != std::string::npos && r->hidden_count < APPLET_REPO_HIDDEN_MAX;) {
        const size_t q = text.find('"', i);
        if (q == std::string::npos || q >= end) break;
        const std::string name = string_at(text, q, &i);
        if (applet_pkg_name_ok(name.c_str())) text_copy(r->hidden[r->hidden_count++], sizeof r->hidden[0], name.c_str());
    }
}

// Folders left by an install that stopped half-way: the applet's folder is made whole again
// (its previous copy put back when it is missing) and the rest removed.
void resolve_staging(const applet_repo *r) {
    DIR *d = opendir(r->applets);
    if (!d) return;
    // The names are collected before anything is renamed or deleted, because changing a folder
    // while readdir goes through it may skip or repeat entries.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) {
        const bool old = n.rfind(".old-", 0) == 0, staging = n.rfind(".install-", 0) == 0;
        if (!old && !staging) continue;
        // 5 and 9 are the lengths of ".old-" and ".install-", the prefixes applet_repo_install
        // uses.
        const std::string name = n.substr(old ? 5 : 9);
        const std::string dest = folder_of(r, name.c_str()), path = std::string(r->applets) + "/" + n;
        // A previous copy without its applet folder means the install stopped between its two
        // renames, so the copy goes back. If the folder exists, the new version had already
        // arrived and the copy is deleted. A staging folder is deleted in either case, since it
        // may be incomplete. A failed rename falls through to the deletion.
        if (old && applet_pkg_name_ok(name.c_str()) && !exists(dest)) {
            if (std::rename(path.c_str(), dest.c_str()) == 0) continue;
        }
        zip_remove_tree(path.c_str());
    }
}

// The marker's version, checksum and files hash; false for a marker that does not count.
bool read_marker(const std::string &folder, int *version, std::string *sha, std::string *files, int *source) {
    std::string text;
    if (!read_file(folder + "/" + MARKER, 4096, &text)) return false;
    // stage builds the marker in a 160-byte buffer, so its text has at most 159 characters;
    // anything beyond that is ignored.
    text.resize(std::min<size_t>(text.size(), 159));
    char s[80] = {}, h[40] = {}, src[16] = {};
    const int got = std::sscanf(text.c_str(), "%d %79s %39s %15s", version, s, h, src);
    // Version, checksum and files hash must all be present and well formed. The fourth word may be
    // missing, and the source is then the station.
    if (got < 3 || *version <= 0 || !lower_hex(s, 64) || std::strlen(h) != 16) return false;
    *sha = s;
    *files = h;
    *source = std::strcmp(src, "mail") == 0 ? APPLET_FROM_MAIL : APPLET_FROM_STATION;
    return true;
}

// Brings the record in line with the folders on disk. An install puts the folder in place before
// it saves the list, so after a stop in between the marker knows the newer version and wins over
// the state file.
void adopt_markers(applet_repo *r) {
    std::vector<client_dir_entry> list(256);
    const int n = client_list_dir(r->applets, list.data(), 256);
    bool changed = false;
    for (int i = 0; i < n; i++) {
        const client_dir_entry &e = list[size_t(i)];
        if (!e.is_dir || !applet_pkg_name_ok(e.name)) continue;
        int version = 0, source = 0;
        std::string sha, files;
        if (!read_marker(folder_of(r, e.name), &version, &sha, &files, &source)) continue;
        applet_repo_entry *have = find(r, e.name);
        // An entry that already agrees is left alone, which also keeps its author.
        if (have && have->version == version && sha == have->sha256) continue;
        if (!have) {
            // With a full list no new applet is adopted, but the loop goes on, because entries
            // already listed can still be corrected.
            if (r->count >= APPLET_REPO_MAX) continue;
            have = &r->installed[r->count++];
            *have = applet_repo_entry {};
            text_copy(have->name, sizeof have->name, e.name);
        }
        // The marker carries no author: a corrected entry keeps the one it had, and a newly
        // adopted one has none, so applet_repo_from_zevra is false for it.
        have->version = version;
        text_copy(have->sha256, sizeof have->sha256, sha.c_str());
        text_copy(have->files_hash, sizeof have->files_hash, files.c_str());
        have->source = source;
        changed = true;
    }
    // Written only when something differed. If the save fails, the next opening finds the same
    // difference and tries again.
    if (changed) applet_repo_save(r);
}

// Reads a folder and its subfolders into t, with paths relative to root. Any breach of a limit or
// unreadable item ends the whole walk with a reason in msg. On false, t still holds the files read
// so far, and the caller must free it.
bool walk(const std::string &root, const std::string &rel, int depth, applet_tree *t, char *msg, size_t msg_size) {
    if (depth > FOLDER_LEVELS_MAX) {
        say(msg, msg_size, "folders go more than %d deep in %s", FOLDER_LEVELS_MAX, rel.empty() ? "." : rel.c_str());
        return false;
    }
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    std::vector<client_dir_entry> list(512);
    const int n = client_list_dir(folder.c_str(), list.data(), 512);
    if (n < 0) {
        say(msg, msg_size, "could not read the folder %s", folder.c_str());
        return false;
    }
    for (int i = 0; i < n; i++) {
        const client_dir_entry &e = list[size_t(i)];
        const std::string full = folder + "/" + e.name, sub = rel.empty() ? std::string(e.name) : rel + "/" + e.name;
        if (full.size() > 1023) {
            say(msg, msg_size, "a path is too long");
            return false;
        }
        if (e.is_dir) {
            if (!walk(root, sub, depth + 1, t, msg, msg_size)) return false;
            continue;
        }
        if (t->count >= TREE_FILES_MAX) {
            say(msg, msg_size, "more than %d files", TREE_FILES_MAX);
            return false;
        }
        if (sub.size() > APPLET_PKG_PATH_MAX) {
            say(msg, msg_size, "the file name %s is too long", sub.c_str());
            return false;
        }
        std::string data;
        // The limit for one file equals the limit for the tree, so a single oversized file is
        // refused before its bytes are read; the running total below catches many smaller ones.
        if (!read_file(full, TREE_BYTES_MAX, &data)) {
            say(msg, msg_size, "could not read %s", sub.c_str());
            return false;
        }
        t->total += data.size();
        if (t->total > TREE_BYTES_MAX) {
            say(msg, msg_size, "the folder is larger than 32 MB");
            return false;
        }
        // The array doubles from 32, reaching the limit of 4096 after seven doublings. A failed
        // realloc leaves the old array valid, so t stays consistent and can be freed as usual.
        if (t->count == t->capacity) {
            const int cap = t->capacity ? t->capacity * 2 : 32;
            auto *grown = static_cast<applet_pkg_input *>(std::realloc(t->files, sizeof(applet_pkg_input) * size_t(cap)));
            if (!grown) {
                say(msg, msg_size, "out of memory");
                return false;
            }
            t->files = grown;
            t->capacity = cap;
        }
        char *path = strdup(sub.c_str());
        // malloc(0) may return null, which would look like running out of memory, so an empty file
        // gets one byte.
        auto *bytes = static_cast<uint8_t *>(std::malloc(data.size() ? data.size() : 1));
        if (!path || !bytes) {
            std::free(path);
            std::free(bytes);
            say(msg, msg_size, "out of memory");
            return false;
        }
        std::memcpy(bytes, data.data(), data.size());
        // From here the tree owns both blocks and applet_tree_free releases them. Until this line
        // they belong to this function, which is why the failure branch above frees them itself.
        t->files[t->count++] = applet_pkg_input {path, bytes, data.size()};
    }
    return true;
}

// The files hash of the applet's folder now; false when it cannot be read.
bool folder_hash(const std::string &folder, char out[17]) {
    // The tree is freed after a failed read as well, since the walk may have stopped with files
    // already in it.
    applet_tree t;
    char msg[200];
    const bool ok = applet_tree_read(folder.c_str(), &t, msg, sizeof msg);
    if (ok) applet_repo_files_hash(t.files, t.count, out);
    applet_tree_free(&t);
    return ok;
}

// Letters, digits, "/" and "-" only.
bool author_ok(const char *a) {
    // An empty author passes. The rule matters because applet_repo_save writes the author into
    // JSON without escaping, where a quote or backslash would break the state file.
    for (; *a; a++)
        if (!std::isalnum(static_cast<unsigned char>(*a)) && *a != '/' && *a != '-') return false;
    return true;
}

// Writes the package's files and the marker into the staging folder.
bool stage(const std::string &staging, const applet_pkg &pkg, const applet_cat_row *row, const char *sha,
           const char *files_hash, int source) {
    if (client_make_dirs(staging.c_str()) != 0) return false;
    for (int i = 0; i < pkg.count; i++) {
        const applet_pkg_file &f = pkg.files[i];
        const std::string path = staging + "/" + f.path;
        // The staging folder's own slash guarantees a match. For img/a.png the folder made is
        // staging/img; for main.lua it is staging itself.
        const size_t slash = path.rfind('/');
        if (client_make_dirs(path.substr(0, slash).c_str()) != 0 || !write_file(path, f.data, f.size)) return false;
    }
    char marker[160];
    std::snprintf(marker, sizeof marker, "%d %s %s %s\n", row->version, sha, files_hash,
                  source == APPLET_FROM_MAIL ? "mail" : "station");
    // The marker goes in last, once all files are written, so a staging folder holding a complete
    // marker also holds the complete applet.
    return write_file(staging + "/" + MARKER, marker, std::strlen(marker));
}

}  // namespace


void applet_repo_test_stop_after_rename(int n) { s_stop_after = n; }

// Starts from an empty record; null paths become empty ones. An unreadable state file is no error,
// since the markers can bring back the installed entries, though not the hidden names.
void applet_repo_open(applet_repo *r, const char *applets, const char *data, const char *state_path) {
    *r = applet_repo {};
    text_copy(r->applets, sizeof r->applets, applets ? applets : "");
    text_copy(r->data, sizeof r->data, data ? data : "");
    text_copy(r->state_path, sizeof r->state_path, state_path ? state_path : "");
    std::string text;
    if (read_file(r->state_path, STATE_MAX, &text)) read_state(r, text);
    // Without an applets folder the record from the state file is kept, but nothing on disk is
    // resolved or adopted.
    if (!r->applets[0]) return;
    // Must come before the markers are read: a copy put back here has its own marker, and
    // adopt_markers then records the version that is really in place.
    resolve_staging(r);
    adopt_markers(r);
}

// Writes the whole record as one line, for example {"installed": {}, "hidden": ["rig"]}. Nothing
// is escaped, which relies on names keeping the package name rule and on installs filtering the
// author. False without a state path or when the write fails.
bool applet_repo_save(const applet_repo *r) {
    if (!r->state_path[0]) return false;
    std::string t = "{\"installed\": {";
    for (int i = 0; i < r->count; i++) {
        const applet_repo_entry &e = r->installed[i];
        if (i) t += ", ";
        t += std::string("\"") + e.name + "\": {\"version\": " + std::to_string(e.version) + ", \"sha256\": \"" +
             e.sha256 + "\", \"files_hash\": \"" + e.files_hash + "\", \"author\": \"" + e.author +
             "\", \"source\": \"" + (e.source == APPLET_FROM_MAIL ? "mail" : "station") + "\"}";
    }
    t += "}, \"hidden\": [";
    for (int i = 0; i < r->hidden_count; i++) t += std::string(i ? ", " : "") + "\"" + r->hidden[i] + "\"";
    t += "]}\n";
    return client_write_atomic(r->state_path, (std::string(r->state_path) + ".tmp").c_str(), t.data(), t.size(),
                               0644) == 0;
}

const applet_repo_entry *applet_repo_find(const applet_repo *r, const char *name) {
    // The cast only lets one search serve both kinds of caller; find changes nothing, and the
    // result is const again.
    return find(const_cast<applet_repo *>(r), name);
}

bool applet_repo_folder_exists(const applet_repo *r, const char *name) {
    return name && applet_pkg_name_ok(name) && r->applets[0] && is_dir(folder_of(r, name));
}

// Compares the folder's present hash with the one stored at install, reading every file, so it is
// costly for a large applet. False for an applet without an entry or a folder.
bool applet_repo_edited(const applet_repo *r, const char *name) {
    const applet_repo_entry *e = applet_repo_find(r, name);
    if (!e || !applet_repo_folder_exists(r, name)) return false;
    char now[17];
    // A folder that cannot be read counts as edited, so an update without force does not replace
    // what could not be compared.
    return !folder_hash(folder_of(r, name), now) || std::strcmp(now, e->files_hash) != 0;
}

// The author is a word taken from the list, so it counts only while the files still match their
// install. The hashing stands last, behind the cheap tests.
bool applet_repo_from_zevra(const applet_repo *r, const char *name) {
    const applet_repo_entry *e = applet_repo_find(r, name);
    // A package that came by mail crossed the air unauthenticated: whatever author it names, it
    // is never taken as the project's.
    return e && e->source != APPLET_FROM_MAIL && std::strcmp(e->author, "Zevra") == 0 &&
           applet_repo_folder_exists(r, name) && !applet_repo_edited(r, name);
}

// The comparison is exact: "Zevra" gives "from Zevra", while "zevra" gives "by zevra". A null or
// empty author gives an empty text.
void applet_repo_maker_words(const char *author, char *out, size_t size) {
    if (!author || !author[0])
        say(out, size, "%s", "");
    else if (std::strcmp(author, "Zevra") == 0)
        say(out, size, "from Zevra");
    else
        say(out, size, "by %s", author);
}

bool applet_repo_shipped_name(const char *name) {
    for (const char *s : SHIPPED)
        if (name && std::strcmp(s, name) == 0) return true;
    return false;
}

bool applet_repo_is_hidden(const applet_repo *r, const char *name) {
    for (int i = 0; name && i < r->hidden_count; i++)
        if (std::strcmp(r->hidden[i], name) == 0) return true;
    return false;
}

// Hiding a name twice is a success and adds no second row. True means hidden in memory; the result
// of the save is not passed on.
bool applet_repo_hide(applet_repo *r, const char *name) {
    if (!name || !applet_pkg_name_ok(name)) return false;
    if (applet_repo_is_hidden(r, name)) return true;
    if (r->hidden_count >= APPLET_REPO_HIDDEN_MAX) return false;
    text_copy(r->hidden[r->hidden_count++], sizeof r->hidden[0], name);
    applet_repo_save(r);
    return true;
}

bool applet_repo_unhide(applet_repo *r, const char *name) {
    for (int i = 0; name && i < r->hidden_count; i++) {
        if (std::strcmp(r->hidden[i], name) != 0) continue;
        // Closes the gap and keeps the order: with 5 names and i at 1, the 3 names behind it move
        // down by one.
        std::memmove(r->hidden[i], r->hidden[i + 1], sizeof r->hidden[0] * size_t(r->hidden_count - 1 - i));
        r->hidden_count--;
        return applet_repo_save(r);
    }
    // A name that was not hidden, or a null one, is a success without any write.
    return true;
}

// Checks the package, writes it to a staging folder and swaps that in. Refusals before the first
// rename leave an existing applet folder as it was. Each refusal puts a sentence in msg, except
// for a null row or opts. True means the files are in place, even if the list could not be saved;
// msg then says so.
bool applet_repo_install(applet_repo *r, const uint8_t *bytes, size_t len, const applet_cat_row *row,
                         const applet_install_opts *opts, char *msg, size_t msg_size) {
    if (!row || !opts) return false;
    char sha[65];
    map_packs_sha256_hex(bytes, len, sha);
    if (!row->sha256[0]) {
        say(msg, msg_size, "Not installed: the full checksum of this applet is not known yet.");
        return false;
    }
    // Compared before the package is parsed, so bytes that differ from the listed ones never reach
    // the reader. Letter case is ignored.
    if (strcasecmp(sha, row->sha256) != 0) {
        say(msg, msg_size, "Not installed: the file is damaged or was changed on the way (its checksum does not match the list).");
        return false;
    }
    applet_pkg pkg {};
    char why[200];
    if (applet_pkg_read(bytes, len, &pkg, why, sizeof why) != 1) {
        say(msg, msg_size, "Not installed: %s.", why);
        return false;
    }
    // Frees the package on every return below. The file list made later only points into its
    // memory, so the guard has to outlive the staging step.
    struct pkg_guard {
        applet_pkg *p;
        ~pkg_guard() { applet_pkg_free(p); }
    } guard {&pkg};
    const char *name = row->name;
    // The folder and the entry are named after the row, so a package naming another applet would
    // end up under the wrong name.
    if (std::strcmp(pkg.name, name) != 0) {
        say(msg, msg_size, "Not installed: the package holds the applet %s, not %s.", pkg.name, name);
        return false;
    }
    bool shipped_update = opts->shipped_update;
    if (applet_repo_shipped_name(name) || opts->shipped) {
        // Replacing an applet that comes with the client takes two agreeing signs: the caller asks
        // for a shipped update and the row is marked builtin.
        if (!opts->shipped_update || !row->builtin) {
            say(msg, msg_size, "Not installed: %s already comes with Zevra.", name);
            return false;
        }
        shipped_update = true;
    }
    const int needs = applet_pkg_needs(&pkg);
    // An API level of 0 or less turns this test off. With level 4 a package needing 5 is refused
    // and one needing 4 passes.
    if (opts->api_level > 0 && needs > opts->api_level) {
        say(msg, msg_size, "Not installed: %s version %d needs a newer Zevra (it asks for applet API %ld; this one has %d).",
            name, row->version, long(needs), opts->api_level);
        return false;
    }
    // The callback is optional; without one the folder counts as touched, which is the cautious
    // answer.
    const bool untouched = opts->untouched && opts->untouched(name);
    if (shipped_update) {
        // A folder without an entry was not installed from here, so it is taken as the user's own
        // unless the callback says it is untouched. opts->force does not lift this refusal, only
        // the one for edited files below.
        if (applet_repo_folder_exists(r, name) && !applet_repo_find(r, name) && !untouched) {
            say(msg, msg_size, "Not updated: your own copy of %s is in your applets folder, and we never write over it.", name);
            return false;
        }
        if (!opts->force && applet_repo_edited(r, name)) {
            say(msg, msg_size, "Not updated: %s was edited while the update came, and we never write over your changes.", name);
            return false;
        }
    }
    if (!r->applets[0]) {
        say(msg, msg_size, "Not installed: this client has no applets folder.");
        return false;
    }
    // Taken before the entry is created further down; afterwards a first install could no longer
    // be told from an update.
    const bool update = applet_repo_find(r, name) != nullptr;
    const std::string dest = folder_of(r, name);
    // Something of that name without an entry is the user's own. It is replaced only with force,
    // or by a shipped update whose folder is reported untouched.
    if (!update && exists(dest) && !(shipped_update && untouched) && !opts->force) {
        say(msg, msg_size, "Not installed: you already have an applet called %s of your own. It would be replaced.", name);
        return false;
    }
    // Both lie beside the applet's folder, so the swap is a rename within one directory and copies
    // nothing. resolve_staging recognises them by these prefixes.
    const std::string staging = std::string(r->applets) + "/.install-" + name, old = std::string(r->applets) + "/.old-" + name;
    // Leftovers must go first: old files would mix with the new ones in staging, and a rename onto
    // a folder that is not empty fails.
    zip_remove_tree(staging.c_str());
    zip_remove_tree(old.c_str());
    std::vector<applet_pkg_input> files;
    for (int i = 0; i < pkg.count; i++) files.push_back({pkg.files[i].path, pkg.files[i].data, pkg.files[i].size});
    char files_hash[17];
    // Hashed from the package's files rather than read back from disk, so the marker and the entry
    // hold the value that applet_repo_edited later compares with the folder.
    applet_repo_files_hash(files.data(), int(files.size()), files_hash);
    if (!stage(staging, pkg, row, sha, files_hash, opts->source)) {
        zip_remove_tree(staging.c_str());
        say(msg, msg_size, "Not installed: could not write the applet's files (is the disk full?).");
        return false;
    }
    if (exists(dest)) {
        // From this rename until the next one succeeds the applet has no folder under its name. A
        // stop in that gap is repaired by resolve_staging, which moves the copy back.
        if (std::rename(dest.c_str(), old.c_str()) != 0) {
            zip_remove_tree(staging.c_str());
            say(msg, msg_size, "Not installed: the old copy of %s could not be moved away (is it open in another program?).", name);
            return false;
        }
        if (s_stop_after == 1) return false;
    }
    if (std::rename(staging.c_str(), dest.c_str()) != 0) {
        // Puts the previous version back, so a failed swap does not leave the user without the
        // applet.
        if (exists(old)) std::rename(old.c_str(), dest.c_str());
        zip_remove_tree(staging.c_str());
        say(msg, msg_size, "Not installed: could not put the applet in place.");
        return false;
    }
    if (s_stop_after == 2) return false;
    // The old copy is deleted only once the new folder is in place; until then it is the way back.
    zip_remove_tree(old.c_str());

    const char *done = update ? "Updated" : "Installed";
    applet_repo_entry *e = find(r, name);
    if (!e && r->count < APPLET_REPO_MAX) {
        e = &r->installed[r->count++];
        *e = applet_repo_entry {};
    }
    // The list is full. The files are already in place, so the install counts as done and only the
    // message tells of the missing entry.
    if (!e) {
        say(msg, msg_size, "%s %s version %d, but the list of installed applets could not be saved: after a restart it shows as your own.",
            done, name, row->version);
        return true;
    }
    text_copy(e->name, sizeof e->name, name);
    e->version = row->version;
    text_copy(e->sha256, sizeof e->sha256, sha);
    text_copy(e->files_hash, sizeof e->files_hash, files_hash);
    // An author with other characters is stored as empty instead of failing the install.
    text_copy(e->author, sizeof e->author, author_ok(row->author) ? row->author : "", 15);
    e->source = opts->source;
    // A failed save is tried once more before the user is told.
    const bool saved = applet_repo_save(r) || applet_repo_save(r);
    if (!saved)
        say(msg, msg_size, "%s %s version %d, but the list of installed applets could not be saved: after a restart it shows as your own.",
            done, name, row->version);
    else if (shipped_update)
        say(msg, msg_size, "Updated %s (from Zevra) to version %d.", name, row->version);
    else
        say(msg, msg_size, "%s %s version %d.", done, name, row->version);
    return true;
}

// Deletes the applet's folder and entry, and on request its saved data. A folder without an entry,
// such as the user's own applet, is deleted too. A shipped name is accepted only while an
// installed version has an entry, and the shipped applet runs again afterwards.
bool applet_repo_remove(applet_repo *r, const char *name, bool remove_data, char *msg, size_t msg_size) {
    if (!name || !applet_pkg_name_ok(name)) {
        say(msg, msg_size, "Not removed: %s is not an applet name.", name ? name : "");
        return false;
    }
    const bool shipped = applet_repo_shipped_name(name);
    applet_repo_entry *e = find(r, name);
    if (shipped && !e) {
        say(msg, msg_size, "%s comes with Zevra and cannot be removed; it can be hidden.", name);
        return false;
    }
    // The folder goes before the entry. If deleting fails, the entry stays and the removal can be
    // tried again.
    if (applet_repo_folder_exists(r, name) && !applet_repo_remove_tree(folder_of(r, name).c_str())) {
        say(msg, msg_size, "Not removed: the folder of %s could not be deleted (is a file in it open?).", name);
        return false;
    }
    if (e) {
        const int at = int(e - r->installed);
        // The entries behind the gap move down by one, so e no longer points at the removed applet
        // after this line.
        std::memmove(&r->installed[at], &r->installed[at + 1], sizeof r->installed[0] * size_t(r->count - 1 - at));
        r->count--;
        applet_repo_save(r);
    }
    if (remove_data && r->data[0]) {
        const std::string saved = std::string(r->data) + "/" + name;
        // is_dir does not follow links, so a link in place of the data folder is left alone.
        if (is_dir(saved)) applet_repo_remove_tree(saved.c_str());
    }
    if (shipped)
        say(msg, msg_size, "%s runs as it came with Zevra again.", name);
    else
        say(msg, msg_size, "Removed %s%s.", name, remove_data ? " and its saved data" : "");
    return true;
}

bool applet_repo_remove_tree(const char *folder) { return folder && zip_remove_tree(folder) == 0; }

bool applet_tree_read(const char *folder, applet_tree *t, char *msg, size_t msg_size) {
    // Frees what t held before reading, so t must be an empty or earlier filled tree, never
    // uninitialised memory.
    applet_tree_free(t);
    return walk(folder, "", 0, t, msg, msg_size);
}

// Frees every path and content, then the array, so it may only be given trees that own their
// memory, as walk builds them. A list that borrows memory, like the one in applet_repo_install,
// must not come here. The tree is left empty, which makes a second call harmless.
void applet_tree_free(applet_tree *t) {
    for (int i = 0; i < t->count; i++) {
        std::free(const_cast<char *>(t->files[i].path));
        std::free(const_cast<uint8_t *>(t->files[i].data));
    }
    std::free(t->files);
    *t = applet_tree {};
}

// Builds a package from the applet's folder, or returns null with the reason in msg. The icon line
// in main.lua is tested before packing, so a bad icon is reported with its line number.
uint8_t *applet_repo_pack(const applet_repo *r, const char *name, size_t *out_len, char *msg, size_t msg_size) {
    if (out_len) *out_len = 0;
    if (!name || !applet_pkg_name_ok(name)) {
        say(msg, msg_size, "the name %s breaks the rules: 2 to 27 characters, a-z, 0-9 and -, starting with a letter",
            name ? name : "");
        return nullptr;
    }
    if (!applet_repo_folder_exists(r, name)) {
        say(msg, msg_size, "there is no folder for %s", name);
        return nullptr;
    }
    applet_tree t;
    if (!applet_tree_read(folder_of(r, name).c_str(), &t, msg, msg_size)) {
        applet_tree_free(&t);
        return nullptr;
    }
    for (int i = 0; i < t.count; i++) {
        // The whole relative path is compared, so lib/main.lua is not examined.
        if (std::strcmp(t.files[i].path, "main.lua") != 0) continue;
        char icon[1025];
        int line = 0;
        const int found = applet_icon_find(reinterpret_cast<const char *>(t.files[i].data), t.files[i].size, icon,
                                           sizeof icon, &line);
        // 2 means an icon line was found that is not a plain quoted string, and 1 means its text
        // is in icon. With any other result packing goes on without an icon check.
        if (found == 2) {
            say(msg, msg_size, "main.lua line %d: applet.icon must be a plain quoted string at the start of a line", line);
            applet_tree_free(&t);
            return nullptr;
        }
        if (found == 1) {
            size_t pos = 0;
            const int err = applet_icon_parse(icon, nullptr, &pos);
            if (err != 0) {
                say(msg, msg_size, "main.lua line %d: applet.icon is refused (%s)", line, applet_icon_err_word(err));
                applet_tree_free(&t);
                return nullptr;
            }
        }
    }
    uint8_t *out = applet_pkg_pack(name, t.files, t.count, out_len, msg, msg_size);
    applet_tree_free(&t);
    return out;
}

// Hashes the files as one text and keeps the first 16 hexadecimal digits. A file a.txt holding abc
// adds a.txt, a line feed, 3, a line feed and abc; the size marks where the content ends and the
// next path begins. The stored hashes depend on this layout, so changing it would make every
// installed applet look edited.
void applet_repo_files_hash(const applet_pkg_input *files, int count, char out[17]) {
    std::vector<const applet_pkg_input *> sorted;
    for (int i = 0; i < count; i++) sorted.push_back(&files[i]);
    // Sorted by path, so the order in which a folder or package lists its files does not change
    // the hash. Only pointers are sorted; the caller's array stays as it is.
    std::sort(sorted.begin(), sorted.end(),
              [](const applet_pkg_input *a, const applet_pkg_input *b) { return std::strcmp(a->path, b->path) < 0; });
    std::string all;
    try {
        for (const applet_pkg_input *f : sorted) {
            char head[300];
            std::snprintf(head, sizeof head, "%s\n%zu\n", f->path, f->size);
            all += head;
            all.append(reinterpret_cast<const char *>(f->data), f->size);
        }
    } catch (const std::bad_alloc &) {
        // When memory runs out the caller still gets a terminated text of 16 characters instead of
        // an unset buffer.
        std::memset(out, '0', 16);
        out[16] = '\0';
        return;
    }
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(all.data()), all.size(), hex);
    text_copy(out, 17, hex, 16);
}

// 0 when not installed or for a null row, 1 when the installed version is at least the listed one,
// 2 when the list has a newer one. Installed 3 against listed 4 gives 2.
int applet_cat_state(const applet_repo *r, const applet_cat_row *row) {
    const applet_repo_entry *e = row ? applet_repo_find(r, row->name) : nullptr;
    if (!e) return 0;
    return e->version >= row->version ? 1 : 2;
}

// Every condition has to hold, and the state must be exactly "ready"; a null state gives false.
bool applet_builtin_list_ok(bool connected, bool list_present, bool source_on, bool list_shipped, bool auto_refresh,
                            const char *state) {
    return connected && list_present && source_on && !list_shipped && auto_refresh && state &&
           std::strcmp(state, "ready") == 0;
}

// Chooses between the shipped and the listed version: 0 does nothing, 1 takes the row, 2 means the
// shipped version is at least as new as the installed one. With shipped 4, installed 5 and row 6
// the result is 1; with shipped 5 and installed 5 it is 2.
int applet_builtin_decide(const applet_repo_entry *installed, bool edited, bool own_changed, int shipped_version,
                          const applet_cat_row *row, int api_level) {
    // Comes first, so edited files block result 2 as well. own_changed counts only while nothing
    // is installed, and a negative shipped version means no decision.
    if ((!installed && own_changed) || edited || shipped_version < 0) return 0;
    if (installed && shipped_version >= installed->version) return 2;
    // A row without a checksum is passed over because applet_repo_install would refuse it. An API
    // level below 1 turns the needs test off.
    if (!row || !row->builtin || !row->sha256[0] || (api_level >= 1 && api_level < row->needs)) return 0;
    // The installed version lies over the shipped one and is the one to beat. With nothing
    // installed, shipped 4 and row 4 give 0, since only a higher version counts.
    const int have = installed ? installed->version : shipped_version;
    return row->version > have ? 1 : 0;
}
