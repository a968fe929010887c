/*
 * Keeps install and update entries newest first in a fixed array and turns them into tab-separated
 * text and back. Entries read from the file and entries added live both pass through push, which
 * shifts the array and cuts each field to its size. The text runs oldest first, so parsing leaves
 * the last line in place 0 and writing walks the array backwards. Two further functions rank what
 * is known of an applet or pack into a state number that updates_state_name turns into a word.
 */
#include "client/models/updates_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/client_platform.h"
#include "common/lent_table.h"
#include "common/text.h"

namespace {

// Tabs and line ends would split a line: they are kept as blanks.
void copy_field(char *dst, size_t size, const char *src) {
    text_copy(dst, size, src);
    for (char *p = dst; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
}

void push(updates_log_record *log, int64_t time_s, const char *kind, const char *name, const char *title,
          const char *result, const char *source, const char *message) {
    // At 40 entries keep is 39, so the oldest falls off and the count stays 40; at 5 entries all 5
    // move and the count becomes 6.
    const int keep = log->count < UPDATES_LOG_MAX ? log->count : UPDATES_LOG_MAX - 1;
    // Runs from the end down, or entry 0 would be copied over all the others.
    for (int i = keep; i > 0; i--) log->entries[i] = log->entries[i - 1];
    updates_log_entry &e = log->entries[0];
    e = updates_log_entry{};
    e.time = time_s;
    copy_field(e.kind, sizeof e.kind, kind);
    copy_field(e.name, sizeof e.name, name);
    copy_field(e.title, sizeof e.title, title && title[0] ? title : name);
    copy_field(e.result, sizeof e.result, result);
    copy_field(e.source, sizeof e.source, source);
    copy_field(e.message, sizeof e.message, message);
    log->count = keep + 1;
}

lent_copy<updates_hook_table> g_hooks{.name = "updates_hook_table"};

}  // namespace

bool updates_set_hooks(const updates_hook_table *table) { return g_hooks.install(table); }

const updates_hook_table &updates_hooks() { return g_hooks.get(); }

updates_log_record *updates_log() {
    static updates_log_record log;
    return &log;
}

std::string updates_log_default_path() { return std::string(client_data_dir()) + "/updates_log.txt"; }

void updates_log_open(updates_log_record *log, const char *path) {
    *log = updates_log_record{};
    text_copy(log->path, sizeof log->path, path);
    if (!log->path[0]) return;
    FILE *f = std::fopen(log->path, "rb");
    if (!f) return;
    std::vector<char> buf(22400 + 1, '\0');
    const size_t n = std::fread(buf.data(), 1, 22400, f);
    std::fclose(f);
    buf[n] = '\0';
    updates_log_parse(log, buf.data());
}

void updates_log_parse(updates_log_record *log, const char *text) {
    // The path lives inside the record that is about to be cleared, so it is set aside first.
    char path[sizeof log->path];
    text_copy(path, sizeof path, log->path);
    *log = updates_log_record{};
    text_copy(log->path, sizeof log->path, path);
    for (const char *p = text ? text : ""; *p;) {
        const char *nl = std::strchr(p, '\n');
        const size_t len = nl ? size_t(nl - p) : std::strlen(p);
        if (len > 559) {
            if (!nl) break;
            p = nl + 1;
            continue;
        }
        std::string line(p, len);
        p = nl ? nl + 1 : p + len;
        std::string f[7];
        size_t at = 0;
        int k = 0;
        // Six tabs are needed; whatever follows the sixth is the message, which may be empty.
        for (; k < 6; k++) {
            const size_t tab = line.find('\t', at);
            if (tab == std::string::npos) break;
            f[k] = line.substr(at, tab - at);
            at = tab + 1;
        }
        if (k < 6) continue;
        f[6] = line.substr(at);
        if (!f[6].empty() && f[6].back() == '\r') f[6].pop_back();
        char *end = nullptr;
        const long long t = std::strtoll(f[0].c_str(), &end, 10);
        // A damaged line costs only itself: the time must be a whole number above 0, and kind and
        // name must be there. An empty title passes, since push puts the name in its place.
        if (f[0].empty() || *end || t < 1 || f[1].empty() || f[2].empty()) continue;
        push(log, t, f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(), f[6].c_str());
    }
}

void updates_log_add(updates_log_record *log, int64_t time_s, const char *kind, const char *name, const char *title,
                     const char *result, const char *source, const char *message) {
    push(log, time_s, kind, name, title, result, source, message);
    if (!log->path[0]) return;
    const std::string text = updates_log_text(log);
    const std::string part = std::string(log->path) + ".part";
    // The new file is renamed over the old one in one step: a crash leaves one of the two.
    const int rc = client_write_atomic(log->path, part.c_str(), text.data(), text.size(), 0644);
    // The entry stays in memory after a failed save, and the next add writes it again with the
    // rest.
    if (rc != 0) std::fprintf(stderr, "[updates] could not save %s: %s\n", log->path, std::strerror(rc));
}

std::string updates_log_text(const updates_log_record *log) {
    std::string out;
    for (int i = log->count - 1; i >= 0; i--) {
        const updates_log_entry &e = log->entries[i];
        // The six text fields hold at most 478 characters together, so a line with its time and
        // tabs fits here and stays below the 559 that updates_log_parse accepts.
        char line[1024];
        std::snprintf(line, sizeof line, "%lld\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(e.time), e.kind, e.name,
                      e.title, e.result, e.source, e.message);
        out += line;
    }
    return out;
}

const char *updates_state_name(int state) {
    static const char *const k_names[] = {"current", "available",   "downloading", "failed",
                                          "edited",  "own",         "needs_newer", "not_listed"};
    return state >= 0 && state < 8 ? k_names[state] : k_names[0];
}

int updates_state_applet(int installed, int listed, int listed_needs_host, int host, bool downloading, bool failed,
                         bool edited, bool own) {
    // The first test that holds wins. With installed 3, listed 4, a needed host of 2 and a host of
    // 1 the result is 6, even for an edited applet; with a host of 2 it would be 4.
    if (downloading) return 2;
    if (own) return 5;
    if (listed < 1) return 7;
    if (installed >= listed) return 0;
    if (listed_needs_host > 0 && host > 0 && host < listed_needs_host) return 6;
    if (edited) return 4;
    if (failed) return 3;
    return 1;
}

int updates_state_pack(const char *installed_date, const char *listed_date, bool downloading, bool failed) {
    if (downloading) return 2;
    if (!listed_date || !listed_date[0]) return 7;
    // Dates are compared as text, which gives their true order only when both are written year
    // first with fixed widths.
    if (installed_date && installed_date[0] && std::strcmp(listed_date, installed_date) <= 0) return 0;
    if (failed) return 3;
    return 1;
}
