/*
 * Keeps the operator's forms as plain files and reads them afresh on each call. A scan walks the
 * folder, parses each form, adds the sender tags from ".origin" and sorts the result; the install
 * check uses that scan to choose between replacing a form and taking a free name. ".seq" and
 * ".origin" hold one "<word> <path>" line per record and are rewritten whole after each change, as
 * is the list of hidden forms. Writing or removing a form moves a shared change counter, whereas
 * edits to the side files alone do not.
 */
#include "client/forms/forms_mine.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/forms/zvform.h"
#include "common/log.h"
#include "common/text.h"

namespace {

constexpr size_t FORM_READ_MAX = 16385;  // a form file is read this far
constexpr size_t LINE_MAX_READ = 299;
constexpr int DEPTH_MAX = 4;  // folder levels below My forms that are walked
constexpr const char *EXT = ".zvform";
constexpr size_t EXT_LEN = 7;

// Plain and unlocked, so the functions that change it must stay on one thread. It starts at 0 in
// each run and is not stored.
uint64_t s_generation = 0;

bool ends_with_ext(const char *name) {
    const size_t n = std::strlen(name);
    // The strict comparison refuses a file called just ".zvform", which would leave an empty
    // title.
    return n > EXT_LEN && strcasecmp(name + n - EXT_LEN, EXT) == 0;
}

bool file_exists(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// The relative path of full below folder ("folder/..." with at least one more byte); null otherwise.
const char *rel_under(const char *folder, const char *full) {
    if (!folder || !full) return nullptr;
    const size_t n = std::strlen(folder);
    // The slash test keeps a sibling out: with folder "/a/mine", "/a/mine2/x" gives null and
    // "/a/mine/b/x" gives "b/x". The folder must come without a trailing slash. The result points
    // into full and lives only as long as it does.
    if (n == 0 || std::strncmp(full, folder, n) != 0 || full[n] != '/' || full[n + 1] == '\0') return nullptr;
    return full + n + 1;
}

std::string side_file(const char *folder, const char *name) { return std::string(folder) + "/" + name; }

// The lines of a small text file, each cut at its first CR or LF and at LINE_MAX_READ bytes.
std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    FILE *f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as no lines, so a side file that was not yet made simply
    // means no records.
    if (!f) return lines;
    char buf[LINE_MAX_READ + 2];
    while (std::fgets(buf, sizeof buf, f)) {
        const size_t len = std::strlen(buf);
        // Noted before the line end is cut off below, because afterwards a complete line and an
        // overlong one look alike.
        const bool whole = len > 0 && buf[len - 1] == '\n';
        buf[std::strcspn(buf, "\r\n")] = '\0';
        lines.emplace_back(buf);
        // The rest of an overlong line is not a line of its own.
        if (!whole && len == sizeof buf - 1) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
    }
    std::fclose(f);
    return lines;
}

bool write_lines(const std::string &path, const std::vector<std::string> &lines) {
    // No records means no file; one that was already absent counts as success.
    if (lines.empty()) return std::remove(path.c_str()) == 0 || errno == ENOENT;
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    const int rc = client_write_atomic(path.c_str(), (path + ".tmp").c_str(), text.data(), text.size(), 0644);
    if (rc != 0)
        log_write(LOG_WARN, LOG_CAT_GENERAL, "forms_mine_write_failed path=%s errno=%d", path.c_str(), rc);
    return rc == 0;
}

// A "<word> <path>" line: the word (no spaces) and the path; false when the line does not read so.
bool split_line(const std::string &line, std::string *word, std::string *path) {
    const size_t sp = line.find(' ');
    // Only the first space separates, so paths may hold spaces: "12 Trip report.zvform" gives "12"
    // and "Trip report.zvform". Both parts must be non-empty.
    if (sp == 0 || sp == std::string::npos || sp + 1 >= line.size()) return false;
    *word = line.substr(0, sp);
    *path = line.substr(sp + 1);
    return true;
}

// The stored fill count of a ".seq" line; false for a line that does not hold a count of 0 or more.
bool seq_line(const std::string &line, int *count, std::string *path) {
    std::string word;
    if (!split_line(line, &word, path)) return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    // The whole word must be a number, so "12x" fails at *end. The upper limit matters where long
    // is wider than int, as the value is narrowed just below.
    if (errno != 0 || end == word.c_str() || *end != '\0' || v < 0 || v > 0x7fffffff) return false;
    *count = static_cast<int>(v);
    return true;
}

// Goes depth first and appends to one shared list, so capacity limits the whole tree and not each
// folder. rel is the path so far, empty at the top, and is extended in step with folder.
void walk(const char *folder, const char *rel, int depth, std::vector<forms_mine_entry> *out, int capacity) {
    constexpr int LIST_MAX = 512;
    // On the heap because each level of the recursion holds its own list while the deeper ones
    // run.
    std::vector<client_dir_entry> list(LIST_MAX);
    const int n = client_list_dir(folder, list.data(), LIST_MAX);
    for (int i = 0; i < n && static_cast<int>(out->size()) < capacity; i++) {
        const client_dir_entry &e = list[static_cast<size_t>(i)];
        char full[512], sub[256];
        // snprintf returns the length it needed, so a path that would be cut is skipped instead of
        // naming some other file.
        if (std::snprintf(full, sizeof full, "%s/%s", folder, e.name) >= static_cast<int>(sizeof full))
            continue;
        if (std::snprintf(sub, sizeof sub, "%s%s%s", rel, rel[0] ? "/" : "", e.name) >=
            static_cast<int>(sizeof sub))
            continue;
        if (e.is_dir) {
            // The top folder is depth 0 and the last folder entered is depth 4; folders inside
            // that one are passed over.
            if (depth < DEPTH_MAX) walk(full, sub, depth + 1, out, capacity);
        } else if (ends_with_ext(e.name)) {
            // Zeroed, so the version, hash, error and origin read as 0 or empty until later steps
            // fill them.
            forms_mine_entry m{};
            text_copy(m.full_path, sizeof m.full_path, full);
            text_copy(m.rel_path, sizeof m.rel_path, sub);
            text_copy(m.title, sizeof m.title, e.name, std::strlen(e.name) - EXT_LEN, TEXT_CUT_UTF8);
            out->push_back(m);
        }
    }
}

// The header, parse result and content id of one listed form.
void read_entry(forms_mine_entry *m, form_doc *scratch) {
    FILE *f = std::fopen(m->full_path, "rb");
    std::string data(FORM_READ_MAX, '\0');
    const size_t got = f ? std::fread(data.data(), 1, data.size(), f) : 0;
    // The entry stays in the list with its file name as title, so the operator sees the form and
    // the reason.
    if (!f) {
        text_copy(m->error, sizeof m->error, "The file cannot be read.");
        return;
    }
    std::fclose(f);
    data.resize(got);
    zvform_info info{};
    zvform_error err{};
    // The full parse comes first. When it fails, the header is read alone, so a form with a broken
    // body still shows its name, category and version next to the error.
    bool have_header = zvform_parse(data.data(), data.size(), nullptr, scratch, &info, &err);
    if (!have_header) {
        text_copy(m->error, sizeof m->error, err.message);
        m->error_line = err.line;
        zvform_info head{};
        zvform_error ignored{};
        have_header = zvform_header(data.data(), data.size(), &head, &ignored);
        // Replaced only when the header read succeeded, so whatever the failed parse left in info
        // is not used.
        if (have_header) info = head;
    }
    if (have_header) {
        // A header without a name leaves the title that walk took from the file name.
        if (info.name[0]) text_copy(m->title, sizeof m->title, info.name);
        text_copy(m->category, sizeof m->category, info.category);
        text_copy(m->from, sizeof m->from, info.from_winlink);
        m->version = info.version;
    }
    // Taken over the bytes as read, so a form that does not parse has a content id too.
    zvform_hash8(data.data(), data.size(), m->hash);
}

void seq_drop(const char *folder, const char *rel) {
    const std::string file = side_file(folder, ".seq");
    std::vector<std::string> lines = read_lines(file), kept;
    bool found = false;
    for (const std::string &l : lines) {
        int n;
        std::string p;
        if (seq_line(l, &n, &p) && p == rel) {
            found = true;
            continue;
        }
        // Lines that do not read as a count are kept here; forms_mine_seq_used drops them.
        kept.push_back(l);
    }
    // The file is left untouched when it has no line for this form.
    if (found) write_lines(file, kept);
}

void put_message(char *message, size_t size, const char *fmt, const char *arg) {
    // fmt must hold exactly one %s, which arg fills.
    if (message && size) std::snprintf(message, size, fmt, arg);
}

}  // namespace

const char *forms_mine_dir() { return client_data_subdir("forms/mine"); }

int forms_mine_scan(const char *folder, forms_mine_entry *entries, int capacity) {
    if (!folder || !entries || capacity <= 0) return 0;
    std::vector<forms_mine_entry> found;
    // Capacity is applied during the walk, before sorting. With more forms than fit, the folder
    // order decides which are kept, not the category or title.
    walk(folder, "", 0, &found, capacity);
    // One large document serves all the forms in turn; its content is not used after each parse.
    auto scratch = std::make_unique<form_doc>();
    for (forms_mine_entry &m : found) read_entry(&m, scratch.get());
    // The last ".origin" line of a path gives its tag.
    for (const std::string &l : read_lines(side_file(folder, ".origin"))) {
        std::string tag, rel;
        if (!split_line(l, &tag, &rel)) continue;
        for (forms_mine_entry &m : found)
            if (rel == m.rel_path) text_copy(m.origin, sizeof m.origin, tag.c_str());
    }
    // The relative path settles ties. It differs for every file, so the order is the same from
    // scan to scan.
    std::sort(found.begin(), found.end(), [](const forms_mine_entry &a, const forms_mine_entry &b) {
        if (int c = strcasecmp(a.category, b.category)) return c < 0;
        if (int c = strcasecmp(a.title, b.title)) return c < 0;
        return std::strcmp(a.rel_path, b.rel_path) < 0;
    });
    std::copy(found.begin(), found.end(), entries);
    return static_cast<int>(found.size());
}

bool forms_mine_new_path(const char *folder, const char *name, char *path, size_t size) {
    if (!folder || !path || size == 0) return false;
    // Emptied before the first step that can fail. Later failures may leave a taken or cut-off
    // path here, so the return value decides whether it can be used.
    path[0] = '\0';
    if (client_make_dirs(folder) != 0) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "forms_mine_folder_failed path=%s errno=%d", folder, errno);
        return false;
    }
    char file[96];
    const size_t n = zvform_file_name(name ? name : "", file, sizeof file);
    // The file name ends in the extension, which is taken off so that the number can go before it:
    // "Trip.zvform" becomes "Trip 2.zvform".
    const std::string base(file, n >= EXT_LEN ? n - EXT_LEN : 0);
    if (std::snprintf(path, size, "%s/%s", folder, file) >= static_cast<int>(size)) return false;
    for (int k = 2; file_exists(path) && k <= 999; k++)
        if (std::snprintf(path, size, "%s/%s %d%s", folder, base.c_str(), k, EXT) >= static_cast<int>(size))
            return false;
    // Needed because the loop also ends after trying 999. Nothing is created, so the name is not
    // reserved until the caller writes the file.
    return !file_exists(path);
}

bool forms_mine_write(const char *path, const void *data, size_t len) {
    // Null data is accepted with length 0, which writes an empty file.
    if (!path || (!data && len)) return false;
    const char *slash = std::strrchr(path, '/');
    // A path without a slash, or with its only slash at the start, has no parent folder to make.
    if (slash && slash != path && client_make_dirs(std::string(path, slash).c_str()) != 0) return false;
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "forms_mine_write_failed path=%s errno=%d", path, errno);
        return false;
    }
    const bool wrote = std::fwrite(data, 1, len, f) == len;
    // Closed even after a failed write, so the handle is not leaked. The result counts because
    // buffered bytes may reach the disk only now, and a full disk can show up here.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "forms_mine_write_failed path=%s errno=%d", path, errno);
        return false;
    }
    s_generation++;
    return true;
}

bool forms_mine_install_check(const char *folder, const char *data, size_t len, forms_mine_install_info *info,
                              char *message, size_t message_size) {
    if (!info) return false;
    *info = forms_mine_install_info{};
    if (message && message_size) message[0] = '\0';
    auto scratch = std::make_unique<form_doc>();
    zvform_info head{};
    zvform_error err{};
    // The form must parse completely; a readable header is not enough for an install.
    if (!data || !zvform_parse(data, len, nullptr, scratch.get(), &head, &err)) {
        put_message(message, message_size, "This form file does not open: %s",
                    data ? err.message : "no data");
        return false;
    }
    text_copy(info->name, sizeof info->name, head.name);
    info->version = head.version;
    zvform_hash8(data, len, info->hash);
    std::vector<forms_mine_entry> mine(FORMS_MINE_MAX);
    const int n = forms_mine_scan(folder, mine.data(), FORMS_MINE_MAX);
    for (int i = 0; i < n; i++) {
        const forms_mine_entry &m = mine[static_cast<size_t>(i)];
        // Compares with the listed title, which is the file name where no header name could be
        // read. If several forms share the name, the first in scan order becomes the target.
        if (strcasecmp(m.title, info->name) != 0) continue;
        info->exists = true;
        text_copy(info->target, sizeof info->target, m.full_path);
        info->existing_version = m.version;
        text_copy(info->existing_hash, sizeof info->existing_hash, m.hash);
        // Equal content ids tell the caller that installing would change nothing; the target is
        // filled in all the same.
        info->same = std::strcmp(m.hash, info->hash) == 0;
        return true;
    }
    // No form has this name, so the target is a free path and the existing_ fields stay zero or
    // empty.
    return forms_mine_new_path(folder, info->name, info->target, sizeof info->target);
}

bool forms_mine_install_write(const void *data, size_t len, const forms_mine_install_info *info) {
    // Expects the info that forms_mine_install_check filled; an empty target is refused. An
    // existing form at the target is overwritten without a question.
    return info && info->target[0] && forms_mine_write(info->target, data, len);
}

bool forms_mine_origin_set(const char *folder, const char *full_path, const char *tag) {
    const char *rel = rel_under(folder, full_path);
    if (!rel) return false;
    const std::string file = side_file(folder, ".origin");
    std::vector<std::string> kept;
    for (const std::string &l : read_lines(file)) {
        std::string t, p;
        // All earlier lines of this form go, so setting a tag replaces the old one and a null tag
        // clears it.
        if (split_line(l, &t, &p) && p == rel) continue;
        kept.push_back(l);
    }
    if (tag && tag[0] && kept.size() < static_cast<size_t>(FORMS_MINE_MAX)) {
        // A tag is one word of at most 15 bytes.
        std::string word(tag, std::min<size_t>(std::strcspn(tag, " \t\r\n"), 15));
        if (!word.empty()) kept.push_back(word + " " + rel);
    }
    return write_lines(file, kept);
}

int forms_mine_seq_next(const char *folder, const char *rel_path) {
    if (!folder || !rel_path) return 1;
    int stored = 0;
    for (const std::string &l : read_lines(side_file(folder, ".seq"))) {
        int n;
        std::string p;
        // Only looks: repeated calls give the same number until forms_mine_seq_used stores a fill.
        // An unknown form gives 1, then 2 after its first counted fill.
        if (seq_line(l, &n, &p) && p == rel_path) stored = n;
    }
    return stored + 1;
}

void forms_mine_seq_used(const char *folder, const char *rel_path) {
    if (!folder || !rel_path || !rel_path[0]) return;
    const std::string file = side_file(folder, ".seq");
    std::vector<std::string> lines;
    bool found = false;
    for (const std::string &l : read_lines(file)) {
        int n;
        std::string p;
        if (!seq_line(l, &n, &p)) continue;
        if (p == rel_path && !found) {
            // At the largest int the count stays where it is, because one more would overflow.
            n = n < 0x7fffffff ? n + 1 : n;
            found = true;
        } else if (p == rel_path) {
            // Further lines of the same form are dropped, so the rewritten file holds one count
            // for it.
            continue;
        }
        lines.push_back(std::to_string(n) + " " + p);
    }
    if (!found && lines.size() < static_cast<size_t>(FORMS_MINE_MAX))
        lines.push_back(std::string("1 ") + rel_path);
    write_lines(file, lines);
}

bool forms_mine_remove(const char *folder, const char *full_path, char *message, size_t message_size) {
    const char *rel = rel_under(folder, full_path);
    // All three must hold before anything is deleted: below the folder, the form extension, and no
    // ".." anywhere. The last is needed because the prefix test alone would let
    // "<folder>/../x.zvform" pass.
    if (!rel || !ends_with_ext(full_path) || std::strstr(full_path, "..")) {
        put_message(message, message_size, "Not removed: %s is not a form file in My forms.",
                    full_path ? full_path : "");
        return false;
    }
    // A failed delete is an error only while the file still exists; if it is already gone, its
    // records are still cleared below.
    if (std::remove(full_path) != 0 && file_exists(full_path)) {
        put_message(message, message_size,
                    "Not removed: the file %s could not be deleted (is it open in another program?).",
                    full_path);
        return false;
    }
    const std::string rel_copy(rel);
    // Without this, a new form saved later at the same path would inherit the old sender tag and
    // fill count. A failure here does not change the result, since the form itself is gone.
    forms_mine_origin_set(folder, full_path, nullptr);
    seq_drop(folder, rel_copy.c_str());
    s_generation++;
    if (message && message_size) message[0] = '\0';
    return true;
}

// Watchers keep the last value they saw and compare for inequality; the size of the step means
// nothing.
uint64_t forms_mine_generation() { return s_generation; }
// For changes that do not go through forms_mine_write or forms_mine_remove, which move the counter
// themselves.
void forms_mine_changed() { s_generation++; }

void forms_hidden_load(forms_hidden_list *list, const char *path) {
    if (!list) return;
    // Reset before reading because the duplicate test below searches the list while it is being
    // filled.
    list->count = 0;
    if (!path) return;
    for (const std::string &l : read_lines(path)) {
        if (list->count >= FORMS_HIDDEN_MAX) break;
        // Paths over 255 bytes would not fit a slot with their terminator, and a cut path would
        // name another form.
        if (l.empty() || l.size() > 255 || forms_hidden_has(list, l.c_str())) continue;
        text_copy(list->paths[list->count++], sizeof list->paths[0], l.c_str());
    }
}

bool forms_hidden_save(const forms_hidden_list *list, const char *path) {
    if (!list || !path) return false;
    std::vector<std::string> lines(list->paths, list->paths + list->count);
    return write_lines(path, lines);
}

bool forms_hidden_has(const forms_hidden_list *list, const char *rel_path) {
    if (!list || !rel_path) return false;
    for (int i = 0; i < list->count; i++)
        if (std::strcmp(list->paths[i], rel_path) == 0) return true;
    return false;
}

bool forms_hidden_set(forms_hidden_list *list, const char *rel_path, bool hide) {
    if (!list || !rel_path) return false;
    if (hide) {
        const size_t n = std::strlen(rel_path);
        // The list is stored one path per line, so a line break inside a path would split it when
        // loaded again.
        if (n == 0 || n > 255 || std::strpbrk(rel_path, "\r\n")) return false;
        // Tested before the limit, so hiding a form that is already hidden succeeds even when the
        // list is full.
        if (forms_hidden_has(list, rel_path)) return true;
        if (list->count >= FORMS_HIDDEN_MAX) return false;
        text_copy(list->paths[list->count++], sizeof list->paths[0], rel_path);
        return true;
    }
    for (int i = 0; i < list->count; i++) {
        if (std::strcmp(list->paths[i], rel_path) != 0) continue;
        // Closes the gap and keeps the order: with 5 paths and i = 1, the 3 behind it move down.
        // For the last one nothing moves.
        std::memmove(list->paths[i], list->paths[i + 1],
                     sizeof list->paths[0] * static_cast<size_t>(list->count - 1 - i));
        list->count--;
        return true;
    }
    // Showing a path that was not hidden is a success, as the wanted state already holds.
    return true;
}
