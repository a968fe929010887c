/*
 * Opens a local HTML book for the operator, preferring a copy in the client's data folder over the
 * file in the package, and can open the web address instead. manual_help_activate runs the whole
 * course: find the book, copy it out with its pictures, start the browser, and leave a result code
 * and paths in manual_open_state. The status text and the web copy offer are then worked out from
 * that state alone. Files and the browser are reached through the function pointers in manual_env,
 * so other functions can stand in for the system ones.
 */
#include "client/models/manual_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/client_platform.h"
#include "common/text.h"
#include "common/version.h"

namespace {

const char *const k_files[] = {"zevra_manual.html", "zevra_quickstart.html"};
const char *const k_words[] = {"manual", "quickstart"};

// Any number but 1 means book 0, so the index into k_files and k_words stays in range.
int book_of(int book) { return book == 1 ? 1 : 0; }

std::string web_host() {
    char host[128];
    zevra_build_web_host(host, sizeof host);
    return host;
}

bool sys_is_file(const char *path, void *) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool sys_stat(const char *path, int64_t *size, int64_t *mtime_ns, void *) {
    struct stat st{};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    *mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

int sys_list(const char *folder, char (*names)[128], int capacity, void *) {
    std::vector<client_dir_entry> entries(1024);
    const int n = client_list_dir(folder, entries.data(), int(entries.size()));
    if (n < 0) return -1;
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (entries[size_t(i)].is_dir || std::strlen(entries[size_t(i)].name) >= 128) continue;
        if (k < capacity) text_copy(names[k], 128, entries[size_t(i)].name);
        // Counts past the capacity without storing: with room for 3 and 5 files it fills 3 names
        // and returns 5, which lets the caller see that some did not fit.
        k++;
    }
    return k;
}

// Copies into "<to>.part" in blocks, gives it the source's times and renames it over the
// destination in one step (the old copy is never removed first).
bool sys_copy(const char *from, const char *to, void *) {
    // The part file lies beside the destination so that the final rename stays within one folder;
    // a rename across filesystems would fail.
    const std::string dest = to, part = dest + ".part";
    const size_t slash = dest.rfind('/');
    if (slash != std::string::npos && slash > 0 && client_make_dirs(dest.substr(0, slash).c_str()) != 0) return false;
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_TRUNC discards what an interrupted copy left. O_NOFOLLOW makes the open fail if the part
    // name is a symbolic link, instead of writing to its target.
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[16384];
    while (ok) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r == 0) break;
        // A read error gives -1, and testing r first keeps it from becoming a huge size. A short
        // write is treated as failure and not continued.
        ok = r > 0 && ::write(out, buf, size_t(r)) == r;
    }
    struct stat st{};
    if (ok && ::fstat(in, &st) == 0) {
        // manual_copy_stale compares these times, so the copy takes over the source's. This has to
        // follow the last write, which would set the modification time anew.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(out, times) == 0;
    }
    ::close(in);
    // close can report a late write error, so its result is checked before the rename lets the new
    // file replace the old.
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (ok) ok = std::rename(part.c_str(), to) == 0;
    if (!ok) ::unlink(part.c_str());
    return ok;
}

bool sys_absolute(const char *path, char *out, size_t size, void *) {
    // With a null buffer realpath allocates the result, which is freed here. A path too long for
    // out gives false and leaves out untouched, not cut.
    char *full = realpath(path, nullptr);
    if (!full) return false;
    const bool fits = std::strlen(full) < size;
    if (fits) text_copy(out, size, full);
    std::free(full);
    return fits;
}

bool sys_open(const char *what, void *) { return client_open_with_os(what) == 0; }

}  // namespace

// Fills in the file functions only; the folders and the open function are left for the caller to
// set.
void manual_env_system_files(manual_env *env) {
    env->is_file = sys_is_file;
    env->stat = sys_stat;
    env->list = sys_list;
    env->copy = sys_copy;
    env->absolute = sys_absolute;
}

const manual_env *manual_env_system() {
    static manual_env env;
    static bool made = false;
    if (!made) {
        env.exe_dir = client_exe_dir();
        env.copy_dir = std::string(client_data_dir()) + "/manual";
        manual_env_system_files(&env);
        env.open = sys_open;
        made = true;
    }
    return &env;
}

const char *manual_book_file(int book) { return k_files[book_of(book)]; }

const char *manual_book_name(int book) { return k_words[book_of(book)]; }

std::string manual_book_url(int book) { return "https://" + web_host() + "/" + manual_book_file(book); }

// Places are tried in number order: the packaged folder first, then documentation folders above
// the program, then two relative to the working directory. False for place 5 is what ends the loop
// in manual_find.
bool manual_candidate(const manual_env *env, int book, int place, char *out, size_t size) {
    const char *e = env && !env->exe_dir.empty() ? env->exe_dir.c_str() : ".";
    const char *f = manual_book_file(book);
    switch (place) {
        case 0: std::snprintf(out, size, "%s/resources/manual/%s", e, f); return true;
        case 1: std::snprintf(out, size, "%s/../../../docs/manual/%s", e, f); return true;
        case 2: std::snprintf(out, size, "%s/../../../../docs/manual/%s", e, f); return true;
        case 3: std::snprintf(out, size, "docs/manual/%s", f); return true;
        case 4: std::snprintf(out, size, "../docs/manual/%s", f); return true;
        default: return false;
    }
}

int manual_find(const manual_env *env, int book, char *out, size_t size) {
    char place[1024];
    for (int i = 0; manual_candidate(env, book, i, place, sizeof place); i++) {
        if (!env->is_file || !env->is_file(place, env->user)) continue;
        // If no absolute form can be had, the path is handed out as it was tried.
        if (!env->absolute || !env->absolute(place, out, size, env->user)) text_copy(out, size, place);
        return i;
    }
    return -1;
}

bool manual_copy_stale(int64_t src_size, int64_t src_mtime, int64_t copy_size, int64_t copy_mtime) {
    // With a source of 500 bytes and time 20, a copy of 500 bytes at 20 or later is kept; one at
    // 19, or one of 499 bytes at any time, is replaced.
    return src_size != copy_size || copy_mtime < src_mtime;
}

namespace {

// 1 copied, 0 already up to date, -1 failed.
int copy_one(const manual_env *env, const std::string &from, const std::string &to) {
    if (from.size() >= 1024 || to.size() >= 1024) return -1;
    int64_t ss = 0, sm = 0, cs = 0, cm = 0;
    if (!env->stat(from.c_str(), &ss, &sm, env->user)) return -1;
    // A missing copy makes this stat fail, which leads to copying just as a stale one does.
    if (env->stat(to.c_str(), &cs, &cm, env->user) && !manual_copy_stale(ss, sm, cs, cm)) return 0;
    return env->copy(from.c_str(), to.c_str(), env->user) ? 1 : -1;
}

}  // namespace

bool manual_copy_out(const manual_env *env, const char *src, int *copied) {
    if (copied) *copied = 0;
    if (!env || env->copy_dir.empty() || !env->stat || !env->copy || !env->list || !src) return false;
    int n = 0;
    for (const char *f : k_files) {
        const std::string from = std::string(src) + "/" + f;
        int64_t size = 0, mtime = 0;
        // A book missing from the source folder is skipped, not treated as a failure, so a package
        // with one book still works.
        if (!env->stat(from.c_str(), &size, &mtime, env->user)) continue;
        const int rc = copy_one(env, from, env->copy_dir + "/" + f);
        if (rc < 0) return false;
        n += rc;
    }
    const std::string img = std::string(src) + "/img";
    // One slot more than allowed, so that a full list can be told from one that is too long.
    char names[MANUAL_IMG_MAX + 1][128];
    const int pictures = env->list(img.c_str(), names, MANUAL_IMG_MAX + 1, env->user);
    // Too many pictures refuse the copy as a whole. A negative count passes this test and skips
    // the loop, so a picture folder that cannot be listed still leaves the books copied and the
    // result true.
    if (pictures > MANUAL_IMG_MAX) return false;
    for (int i = 0; i < pictures; i++) {
        const int rc = copy_one(env, img + "/" + names[i], env->copy_dir + "/img/" + names[i]);
        if (rc < 0) return false;
        n += rc;
    }
    if (copied) *copied = n;
    return true;
}

// Actions 0 and 1 open that book from disk, 2 opens the web site's front page, and 3 the web copy
// of the book last chosen; others change nothing. Results are 1 opened, 2 not found, 3 browser not
// started, 4 web address opened, 5 web address not opened.
void manual_help_activate(manual_open_state *st, const manual_env *env, int action) {
    if (!st || !env) return;
    if (action == 2 || action == 3) {
        // Action 3 keeps the path and copy flag of the earlier attempt, since it follows on from
        // that book.
        if (action == 2) {
            st->path[0] = '\0';
            st->copy_failed = false;
        }
        const std::string address = action == 2 ? "https://" + web_host() + "/" : manual_book_url(st->book);
        text_copy(st->address, sizeof st->address, address.c_str());
        st->result = env->open && env->open(st->address, env->user) ? 4 : 5;
        return;
    }
    if (action != 0 && action != 1) return;
    st->book = action;
    st->address[0] = '\0';
    st->copy_failed = false;
    text_copy(st->copy_dir, sizeof st->copy_dir, env->copy_dir.c_str());
    if (manual_find(env, action, st->path, sizeof st->path) < 0) {
        st->result = 2;
        return;
    }
    if (!env->copy_dir.empty()) {
        const std::string found = st->path;
        const size_t slash = found.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : found.substr(0, slash);
        const std::string copy = env->copy_dir + "/" + manual_book_file(action);
        char full[1024];
        // The copy is used only if the whole set came across and the book is really there.
        // Otherwise st->path still names the package file, which is opened instead, and
        // copy_failed makes the status text say so.
        if (manual_copy_out(env, folder.c_str(), nullptr) && env->is_file && env->is_file(copy.c_str(), env->user)) {
            if (!env->absolute || !env->absolute(copy.c_str(), full, sizeof full, env->user))
                text_copy(full, sizeof full, copy.c_str());
            text_copy(st->path, sizeof st->path, full);
        } else {
            st->copy_failed = true;
        }
    }
    st->result = env->open && env->open(st->path, env->user) ? 1 : 3;
}

std::string manual_help_status_text(const manual_open_state *st) {
    const std::string w = manual_book_name(st->book), h = web_host();
    switch (st->result) {
        case 1:
            if (!st->copy_failed) return "Opened the " + w + ": " + st->path + ". If it does not show, open the copy on " + h + ".";
            return "Opened the " + w + " from the package: " + st->path + ". It could not be copied to " + st->copy_dir +
                   ", so it may stop working once the client closes. If it does not show, open the copy on " + h + ".";
        case 2:
            return "The " + w +
                   " is not in this installation (it belongs in resources/manual/ next to the client). Open the copy on " + h +
                   " instead.";
        case 3: {
            std::string s = "Could not start a web browser for the " + w + ". Open " + st->path + " by hand, or the copy on " +
                            h + ".";
            if (st->copy_failed) s += std::string(" (It could not be copied to ") + st->copy_dir + ".)";
            return s;
        }
        case 4: return std::string("Opened ") + st->address + " in your web browser.";
        case 5: return std::string("Could not start a web browser. The address is ") + st->address;
        default: return "";
    }
}

// Results 1 to 3 come from opening a local book; 4 and 5 already concern a web address, so
// offering one again would add nothing.
bool manual_help_offers_web_copy(const manual_open_state *st) { return st->result >= 1 && st->result <= 3; }
