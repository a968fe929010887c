/*
 * Drives one download through g_job, the state that the calls and the answer callbacks share.
 * form_library_start asks the daemon to fetch, form_library_tick repeats the question while it is
 * still fetching, and once the archive is ready each chunk's answer asks for the next until
 * install unpacks it. Unpacking goes to a ".new" folder beside the target, so the installed forms
 * are touched only by the final swap. Version texts are read and compared here too, which lets
 * install refuse an older set.
 */
#include "client/models/forms_library.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

namespace {

constexpr const char *VERSION_FILE = "Standard_Forms_Version.dat";
constexpr int64_t ARCHIVE_MAX = 64 * 1024 * 1024;
constexpr int CHUNK = 45000;

// The phase decides which answer counts: on_poll_resp acts only in WAITING, on_chunk_resp only in
// RECEIVING. in_flight keeps the tick from asking again before the last answer came, and offset
// counts the archive bytes filled so far.
struct form_library_job {
    int phase = FORM_LIB_IDLE;
    char status[256] = {};
    std::string target;
    zip_inflate_fn inflate = nullptr;
    zevra_client *link = nullptr;
    std::vector<uint8_t> archive;
    int64_t archive_bytes = 0, archive_unix = 0, offset = 0;
    bool in_flight = false;
    double next_poll = 0;
    int restarts = 0;
    uint32_t generation = 0;
    uintptr_t serial = 0;  // answers of an earlier download are dropped
};

form_library_job g_job;
int (*g_rename)(const char *, const char *) = std::rename;

void set_status(const char *text) { text_copy(g_job.status, sizeof g_job.status, text); }

// Swapping with an empty vector gives the memory back; clear() would keep the capacity, up to 64
// MiB.
void drop_archive() { std::vector<uint8_t>().swap(g_job.archive); }

void fail(const std::string &reason) {
    drop_archive();
    g_job.phase = FORM_LIB_FAILED;
    g_job.in_flight = false;
    std::snprintf(g_job.status, sizeof g_job.status, "Forms not installed: %s",
                  reason.empty() ? "unknown error" : reason.c_str());
}

std::string text_of(const char *answer, const char *key) {
    char *v = answer ? json_get_string(answer, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

bool exists(const std::string &p) {
    struct stat st{};
    return lstat(p.c_str(), &st) == 0;
}

void on_poll_resp(const char *answer, const char *err, void *user);
void on_chunk_resp(const char *answer, const char *err, void *user);

// The serial travels as the callback's user value, so an answer can be matched to the download
// that asked. A full queue ends the download at once, since no answer would come to move it on.
void send(const char *args, zevra_client_cb cb) {
    g_job.in_flight = true;
    if (zevra_client_call(g_job.link, "get_form_library", args, cb, reinterpret_cast<void *>(g_job.serial)) != 0)
        fail("the request queue is full");
}

void ask_chunk() {
    char args[64];
    std::snprintf(args, sizeof args, "{\"offset\":%lld,\"length\":%d}", static_cast<long long>(g_job.offset), CHUNK);
    send(args, on_chunk_resp);
}

void install() {
    const std::string &t = g_job.target;
    const std::string fresh = t + ".new";
    // An earlier run may have left this folder behind, and its files would mix with the new ones.
    zip_remove_tree(fresh.c_str());
    char err[256];
    const int files = zip_extract_all(g_job.archive.data(), g_job.archive.size(), fresh.c_str(), VERSION_FILE,
                                      g_job.inflate, err, sizeof err);
    drop_archive();
    if (files < 0) {
        zip_remove_tree(fresh.c_str());
        return fail(err);
    }
    std::string have, got;
    // The refusal needs both versions readable and the new one strictly earlier. Equal versions
    // install again, and a target without a version file takes whatever arrived.
    if (forms_version_read(fresh.c_str(), &got) && forms_version_read(t.c_str(), &have) &&
        forms_version_cmp(got.c_str(), have.c_str()) < 0) {
        zip_remove_tree(fresh.c_str());
        return fail("the forms here (" + have + ") are newer than the ones Winlink serves (" + got + ")");
    }
    if (!forms_folder_swap(t.c_str())) return fail("could not move the new forms into place");
    g_job.generation++;
    g_job.phase = FORM_LIB_INSTALLED;
    std::snprintf(g_job.status, sizeof g_job.status, "Forms installed (%d files)", files);
}

void on_poll_resp(const char *answer, const char *err, void *user) {
    if (reinterpret_cast<uintptr_t>(user) != g_job.serial || g_job.phase != FORM_LIB_WAITING) return;
    g_job.in_flight = false;
    if (err) return fail(err);
    const std::string state = text_of(answer, "fetch_state");
    if (state == "failed") {
        const std::string why = text_of(answer, "fetch_error");
        return fail(why.empty() ? "unknown error" : why);
    }
    // The phase stays WAITING with nothing in flight, which lets a later tick ask again.
    if (state == "fetching") return;
    if (state != "ready") return fail("the daemon gave no state for the forms archive");
    g_job.archive_bytes = json_get_int64(answer, "archive_bytes", 0);
    g_job.archive_unix = json_get_int64(answer, "archive_unix", 0);
    g_job.offset = 0;
    if (g_job.archive_bytes < 1 || g_job.archive_bytes > ARCHIVE_MAX)
        return fail("the daemon reported an archive of an impossible size");
    g_job.archive.assign(size_t(g_job.archive_bytes), 0);
    g_job.phase = FORM_LIB_RECEIVING;
    set_status("Receiving forms from the daemon: 0%");
    ask_chunk();
}

void on_chunk_resp(const char *answer, const char *err, void *user) {
    if (reinterpret_cast<uintptr_t>(user) != g_job.serial || g_job.phase != FORM_LIB_RECEIVING) return;
    g_job.in_flight = false;
    if (err) return fail(err);
    const int64_t at = json_get_int64(answer, "chunk_offset", -1);
    const int64_t bytes = json_get_int64(answer, "chunk_bytes", -1);
    // Size and time together identify the archive. They are checked before the chunk's range so
    // that a replaced archive starts over instead of failing as a misfit; a second change ends the
    // download.
    if (json_get_int64(answer, "archive_unix", 0) != g_job.archive_unix ||
        json_get_int64(answer, "archive_bytes", 0) != g_job.archive_bytes) {
        drop_archive();
        if (++g_job.restarts > 1) return fail("the archive kept changing while it was being read");
        g_job.phase = FORM_LIB_WAITING;
        g_job.next_poll = 0;
        set_status("Asking Winlink's server for the forms...");
        return;
    }
    const char *misfit = "the daemon sent a chunk that does not fit the archive";
    // Chunks must arrive in sequence because offset is the only record of what is filled. An
    // archive of 100,000 bytes is asked for at 0, 45,000 and 90,000, and the last chunk may hold
    // at most 10,000. An empty chunk would leave offset still and repeat the same request.
    if (bytes <= 0 || at != g_job.offset || at + bytes > g_job.archive_bytes) return fail(misfit);
    char *b64 = json_get_string(answer, "chunk_b64");
    const int64_t got = b64 ? base64_decode(b64, std::strlen(b64), g_job.archive.data() + at, size_t(bytes)) : -1;
    std::free(b64);
    if (got != bytes) return fail(misfit);
    g_job.offset += bytes;
    if (g_job.offset >= g_job.archive_bytes) return install();
    std::snprintf(g_job.status, sizeof g_job.status, "Receiving forms from the daemon: %d%%",
                  int(g_job.offset * 100 / g_job.archive_bytes));
    ask_chunk();
}

}  // namespace

std::string form_library_folder() { return std::string(client_data_subdir("forms")) + "/winlink"; }

// True means the download was taken on, not that it will succeed: a full request queue also
// returns true and shows as FORM_LIB_FAILED with its status.
bool form_library_start(zevra_client *link, const char *target, zip_inflate_fn inflate) {
    if (!link || !target || !target[0] || !inflate || form_library_busy()) return false;
    drop_archive();
    g_job.target = target;
    g_job.inflate = inflate;
    g_job.link = link;
    g_job.restarts = 0;
    g_job.phase = FORM_LIB_WAITING;
    g_job.in_flight = true;
    g_job.next_poll = 0;
    g_job.serial++;
    set_status("Asking Winlink's server for the forms...");
    if (zevra_client_call(link, "fetch_form_library", nullptr, on_poll_resp, reinterpret_cast<void *>(g_job.serial)) != 0)
        fail("the request queue is full");
    return true;
}

void form_library_tick(zevra_client *link, double now_s) {
    if (g_job.phase != FORM_LIB_WAITING || g_job.in_flight || link != g_job.link) return;
    // Zero means no time is set yet, since neither start nor a restart knows the clock. The first
    // tick only sets it, so the first poll goes out about a second later.
    if (g_job.next_poll == 0) {
        g_job.next_poll = now_s + 1.0;
        return;
    }
    if (now_s < g_job.next_poll) return;
    g_job.next_poll = now_s + 1.0;
    send(nullptr, on_poll_resp);
}

int form_library_phase() { return g_job.phase; }

bool form_library_busy() { return g_job.phase == FORM_LIB_WAITING || g_job.phase == FORM_LIB_RECEIVING; }

const char *form_library_status() { return g_job.status; }

uint32_t form_library_generation() { return g_job.generation; }

// The serial is carried over and raised, so answers still on their way do not match the cleared
// job. The generation goes back to 0.
void form_library_reset() {
    const uintptr_t serial = g_job.serial;
    g_job = form_library_job{};
    g_job.serial = serial + 1;
}

void form_library_set_rename(int (*rename_fn)(const char *, const char *)) { g_rename = rename_fn ? rename_fn : std::rename; }

bool forms_folder_swap(const char *target) {
    const std::string t = target ? target : "", fresh = t + ".new", old = t + ".old";
    if (t.empty()) return false;
    zip_remove_tree(old.c_str());
    const bool had = exists(t);
    if ((had && g_rename(t.c_str(), old.c_str()) != 0) || g_rename(fresh.c_str(), t.c_str()) != 0) {
        // If the first rename failed, the target still has its name and nothing is moved back; if
        // the second failed, the name is free and the old folder takes it again.
        if (had && !exists(t)) g_rename(old.c_str(), t.c_str());
        zip_remove_tree(fresh.c_str());
        return false;
    }
    zip_remove_tree(old.c_str());
    return true;
}

bool forms_version_text(const char *bytes, size_t n, std::string *version) {
    version->clear();
    // The limit counts bytes read, blanks included, not characters kept. "1.0 \r\n" gives "1.0",
    // and a text that begins with a line end gives no version.
    for (size_t i = 0; bytes && i < n && i < 63 && bytes[i] != '\r' && bytes[i] != '\n'; i++)
        if (bytes[i] != ' ' && bytes[i] != '\t') *version += bytes[i];
    return !version->empty();
}

bool forms_version_file(const char *path, std::string *version) {
    version->clear();
    if (!path) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char head[64] = {};
    const size_t n = std::fread(head, 1, 63, f);
    std::fclose(f);
    return forms_version_text(head, n, version);
}

bool forms_version_read(const char *folder, std::string *version) {
    version->clear();
    if (!folder) return false;
    return forms_version_file((std::string(folder) + "/" + VERSION_FILE).c_str(), version);
}

namespace {

// The parts of a version text: 1 to 6 runs of digits joined by single dots, each at most
// 1,000,000, nothing else; false when it is not one.
bool parse_version(const char *v, long parts[6], int *count) {
    *count = 0;
    if (!v || !(*v >= '0' && *v <= '9')) return false;
    for (const char *p = v;;) {
        // Checked at the start of each part, this refuses a seventh part as well as a dot with no
        // digit after it, as in "1." or "1..2".
        if (*count == 6 || !(*p >= '0' && *p <= '9')) return false;
        long x = 0;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + (*p++ - '0');
            // Testing after each digit stops a long run before x can overflow.
            if (x > 1000000) return false;
        }
        parts[(*count)++] = x;
        if (*p == 0) return true;
        if (*p != '.') return false;
        p++;
    }
}

}  // namespace

int forms_version_cmp(const char *a, const char *b) {
    long pa[6], pb[6];
    int na, nb;
    const bool ra = parse_version(a, pa, &na), rb = parse_version(b, pb, &nb);
    if (!ra || !rb) return ra == rb ? 0 : ra ? 1 : -1;
    for (int i = 0; i < 6; i++) {
        // Parts compare as numbers, so "1.0.230" is later than "1.0.9" (230 against 9), and "1.0"
        // equals "1.0.0".
        const long x = i < na ? pa[i] : 0, y = i < nb ? pb[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}
