/*
 * Gives the client its child processes, folders, file writes and desktop hand-offs as plain calls
 * that answer with small codes or borrowed text. A client_child goes from client_spawn_child to a
 * wait, poll or stop, and its pid drops to 0 once nothing is left to reap, which turns later calls
 * on it into no-ops. Many failures leave a sentence in one shared buffer, read through
 * client_last_error. The lp_ functions only build and test paths; starting the daemon is left to
 * the caller.
 */
#include "client/core/client_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"

// Success never clears this text, so it means something only right after a call that failed and
// sets it. client_write_atomic does not set it; it returns the errno instead.
static char g_last_error[256];
static char g_exe_dir[4096];
static char g_config_dir[4096];
static char g_data_dir[4096];
static char g_subdir[4096];
static char g_temp_dir[4096];
static char g_home_dir[4096];

// Compares with ASCII letters folded to lower case, whatever the locale.
static int ascii_fold_cmp(const char *a, const char *b) {
    // Stops at the first difference or at the shared end, so a prefix sorts before the longer
    // name. Bytes are compared unsigned, which puts UTF-8 letters after ASCII. "B" against "a"
    // gives 1, although bytewise 'B' (66) is below 'a' (97).
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y || !x) return x < y ? -1 : x > y ? 1 : 0;
    }
}

static void set_error(const char *what, const char *object, int err) {
    std::snprintf(g_last_error, sizeof g_last_error, "%s %s: %s", what, object, platform_sock_strerror(err));
}

const char *client_last_error() { return g_last_error; }

// ---- children ----------------------------------------------------------------------------------

int client_spawn_child(const char *program, const char *const *args, client_child *c) {
    // A bare name is refused with ENOENT before any start is tried, so PATH never decides which
    // program runs.
    if (!program || !c || !std::strchr(program, '/')) {
        set_error("could not start", program ? program : "(none)", ENOENT);
        if (c) c->error = ENOENT;
        return -1;
    }
    const char *const none[] = {program, nullptr};
    const platform_child pid = platform_child_spawn(&program, 1, args ? args : none);
    if (!pid) {
        // On failure only the error field is written; pid and state keep what the caller had
        // there.
        c->error = errno;
        set_error("could not start", program, errno);
        return -1;
    }
    *c = client_child{.pid = pid, .state = CHILD_RUNNING, .exit_code = -1, .error = 0};
    return 0;
}

int client_wait_child(client_child *c) {
    if (!c || !c->pid) return -1;
    int code = -1;
    if (platform_child_wait(c->pid, 0xFFFFFFFFu, &code) == 0) {
        c->state = CHILD_ENDED;
        c->exit_code = code;
        c->pid = 0;
        return 0;
    }
    // The pid is kept here, so the caller can wait again; only a successful wait clears it.
    c->state = CHILD_WAIT_FAILED;
    c->error = errno;
    return -1;
}

bool client_child_alive(client_child *c) {
    if (!c || !c->pid) return false;
    int code = -1;
    const int r = platform_child_try_reap(c->pid, &code);
    // Zero means still running. A positive result brings the exit code, and a negative one also
    // counts as ended, with exit code -1.
    if (r == 0) return true;
    c->state = CHILD_ENDED;
    c->exit_code = r > 0 ? code : -1;
    // The system may give the number to another process once the child is reaped, so it must not
    // be kept for a later wait or stop.
    c->pid = 0;
    return false;
}

void client_stop_child(client_child *c, uint32_t wait_ms) {
    if (!c || !c->pid) return;
    platform_child_stop(c->pid);
    int code = -1;
    const int r = platform_child_wait(c->pid, wait_ms, &code);
    c->exit_code = r == 1 ? 1 : code;  // killed: it ends with 1, as an ended-by-force child should
    c->state = CHILD_ENDED;
    c->pid = 0;
}

int client_child_exit_status(const client_child *c, int *exit_code) {
    // A null child reads as running and leaves exit_code unwritten.
    if (!c) return CHILD_RUNNING;
    if (exit_code) *exit_code = c->exit_code;
    return c->state;
}

void client_close_child(client_child *c) {
    if (c) *c = client_child{};
}

// ---- folders -----------------------------------------------------------------------------------

int client_make_dirs(const char *path) {
    if (!path || !path[0]) return -1;
    std::string p = path;
    // Each prefix that ends before a '/' or at the end of the text is made in turn. "/a/b" gives
    // "/a" at i = 2 and "/a/b" at i = 4; starting at 1 skips the empty prefix before a leading
    // slash.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        const std::string part = p.substr(0, i);
        // EEXIST is the normal case for the upper folders and for repeated calls. New folders are
        // open to the owner only.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            set_error("could not make", part.c_str(), errno);
            return -1;
        }
    }
    return 0;
}

const char *client_exe_dir() {
    // Found once and kept for the life of the process, including the "." that stands for an
    // unknown path.
    if (g_exe_dir[0]) return g_exe_dir;
    char path[4096];
    if (platform_exe_path(path, sizeof path, "") != 0 || !path[0]) {
        text_copy(g_exe_dir, sizeof g_exe_dir, ".");
        return g_exe_dir;
    }
    char *slash = std::strrchr(path, '/');
    // A program directly under the root keeps the slash, so "/prog" gives "/" and not an empty
    // text; "/opt/x/prog" gives "/opt/x".
    if (slash == path) slash[1] = 0;
    else if (slash) *slash = 0;
    else text_copy(path, sizeof path, ".");
    text_copy(g_exe_dir, sizeof g_exe_dir, path);
    return g_exe_dir;
}

const char *client_config_dir() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. The environment is read on
    // every call, so a change takes effect at once.
    if (xdg && xdg[0] == '/')
        text_copy(g_config_dir, sizeof g_config_dir, (std::string(xdg) + "/zevra").c_str());
    else if (home && home[0])
        text_copy(g_config_dir, sizeof g_config_dir, (std::string(home) + "/.config/zevra").c_str());
    else
        text_copy(g_config_dir, sizeof g_config_dir, ".");
    client_make_dirs(g_config_dir);
    return g_config_dir;
}

const char *client_data_dir() {
    char base[4096];
    if (platform_default_data_dir(base, sizeof base) != 0) text_copy(base, sizeof base, ".");
    const std::string dir = std::string(base) + "/client_data";
    // Made once for the folder the settings name; a folder named anew (the settings read again
    // after the environment changed, as tests do) is the one used from then on.
    if (dir != g_data_dir) {
        text_copy(g_data_dir, sizeof g_data_dir, dir.c_str());
        client_make_dirs(g_data_dir);
    }
    return g_data_dir;
}

const char *client_data_subdir(const char *name) {
    text_copy(g_subdir, sizeof g_subdir, (std::string(client_data_dir()) + "/" + (name ? name : "")).c_str());
    client_make_dirs(g_subdir);
    return g_subdir;
}

const char *client_temp_dir() {
    const char *t = std::getenv("TMPDIR");
    text_copy(g_temp_dir, sizeof g_temp_dir, t && t[0] ? t : "/tmp");
    return g_temp_dir;
}

const char *client_home_dir() {
    const char *h = std::getenv("HOME");
    if (h && h[0]) return h;
    const passwd *pw = getpwuid(getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0]) {
        // getpwuid returns storage that its next call may overwrite, hence the copy.
        text_copy(g_home_dir, sizeof g_home_dir, pw->pw_dir);
        return g_home_dir;
    }
    return ".";
}

int client_list_dir(const char *folder, client_dir_entry *entries, int capacity) {
    if (!folder || !entries || capacity < 1) return -1;
    DIR *d = opendir(folder);
    if (!d) {
        set_error("could not list", folder, errno);
        return -1;
    }
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;  // hidden
        // The limit applies before the sort: with more entries than slots, the ones kept are those
        // readdir gave first.
        if (n >= capacity) break;
        client_dir_entry &out = entries[n++];
        text_copy(out.name, sizeof out.name, e->d_name);
        struct stat st;
        const std::string full = std::string(folder) + "/" + e->d_name;
        // stat follows links, so a link to a folder lists as a folder and a broken link as a file.
        out.is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    closedir(d);
    std::sort(entries, entries + n, [](const client_dir_entry &a, const client_dir_entry &b) {
        if (a.is_dir != b.is_dir) return a.is_dir > b.is_dir;
        const int folded = ascii_fold_cmp(a.name, b.name);
        // Names equal after folding, such as "Log" and "log", are settled bytewise, so the result
        // does not depend on the order readdir gave.
        return folded != 0 ? folded < 0 : std::strcmp(a.name, b.name) < 0;
    });
    return n;
}

int client_write_atomic(const char *path, const char *tmp, const void *data, size_t len, unsigned mode) {
    // Null data is allowed with a length of 0 and writes an empty file. tmp must lie on the same
    // file system as path, or the rename fails.
    if (!path || !tmp || (!data && len)) return EINVAL;
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    // open reduces the mode by the umask and ignores it for a tmp left from an earlier run, so it
    // is set again here.
    fchmod(fd, static_cast<mode_t>(mode));
    int err = 0;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len && !err) {
        const ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes becomes EIO, since retrying it could loop for ever; a short write
        // just continues from done.
        if (n <= 0) err = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp, path) != 0) err = errno;
    if (err) {
        unlink(tmp);
        return err;
    }
    // The rename itself lasts only once the folder is on the disk.
    const char *slash = std::strrchr(path, '/');
    const std::string dir = !slash ? "." : slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a failure to flush the folder is not reported.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// ---- handing things to the desktop -------------------------------------------------------------

int client_open_with_os(const char *path) {
    if (!path || !path[0]) return -1;
    static const char *const places[] = {"/usr/local/bin/xdg-open", "/usr/bin/xdg-open"};
    for (const char *p : places) {
        if (access(p, X_OK) != 0) continue;
        // The path is one argument of its own, so spaces and shell characters in it need no
        // quoting.
        const char *const args[] = {"xdg-open", path, nullptr};
        client_child c;
        if (client_spawn_child(p, args, &c) != 0) return -1;
        client_wait_child(&c);  // xdg-open hands over and returns at once
        // A failed wait leaves exit_code at -1, so it counts as a failure here without a check of
        // its own.
        return c.exit_code == 0 ? 0 : -1;
    }
    set_error("could not open", path, ENOENT);
    return -1;
}

int client_open_url(const char *url) {
    if (!url || (std::strncmp(url, "https://", 8) != 0 && std::strncmp(url, "http://", 7) != 0)) return -1;
    // On failure the callee may have put the whole address into the last-error text; the set_error
    // below replaces it.
    const int rc = client_open_with_os(url);
    // A link may carry a one-time secret: the error text names no address.
    if (rc != 0) set_error("could not open", "the web address", ENOENT);
    return rc;
}

// ---- daemon launch candidates ------------------------------------------------------------------

const char *lp_own_flavor() { return "release"; }

// slots must hold LP_CANDIDATES entries: 1 beside the program, 4 build folders for each of 2
// flavours, and 2 system folders make 11. The order is the preference, so the own flavour comes
// before the other and the system folders come last.
int lp_candidates(const char *flavor, const char *dir, const char *name, char (*slots)[LP_SLOT_BYTES]) {
    const char *f = flavor ? flavor : "release";
    const char *o = std::strcmp(f, "release") == 0 ? "debug" : "release";
    const char *d = dir ? dir : ".";
    const char *n = name ? name : "zevrad";
    int k = 0;
    std::snprintf(slots[k++], LP_SLOT_BYTES, "%s/%s", d, n);
    for (const char *fl : {f, o}) {
        std::snprintf(slots[k++], LP_SLOT_BYTES, "%s/build/%s/%s", d, fl, n);
        std::snprintf(slots[k++], LP_SLOT_BYTES, "%s/../build/%s/%s", d, fl, n);
        std::snprintf(slots[k++], LP_SLOT_BYTES, "%s/../../build/%s/%s", d, fl, n);
        std::snprintf(slots[k++], LP_SLOT_BYTES, "%s/../../../build/%s/%s", d, fl, n);
    }
    std::snprintf(slots[k++], LP_SLOT_BYTES, "/usr/local/bin/%s", n);
    std::snprintf(slots[k++], LP_SLOT_BYTES, "/usr/bin/%s", n);
    return k;
}

const char *lp_pick(char (*slots)[LP_SLOT_BYTES], int count, bool (*test)(const char *path)) {
    for (int i = 0; i < count; i++)
        if (test && test(slots[i])) return slots[i];
    return nullptr;
}

bool lp_file_exists(const char *path) {
    struct stat st;
    // A link to a regular file passes and a folder of that name does not; the right to execute is
    // not tested.
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool client_phone_volume_full() { return false; }

bool client_phone_volume_keep(bool) { return false; }

bool client_usb_permission_ask(const char *) { return false; }
