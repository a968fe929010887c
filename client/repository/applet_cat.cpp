// Package catalogues: row check, manifest reader and writer, merge and removal, icon pool.
#include "client/repository/applet_cat.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/payloads/applet_icon.h"
#include "common/payloads/applet_pkg.h"
#include "common/text.h"

namespace {

// Holds one copy of each distinct icon text. Nothing here frees or moves an entry, so rows can
// share the bare pointers, be copied by assignment and be cleared with memset without any
// ownership to settle.
const char *icon_pool[APPLET_CAT_ICON_POOL];
int icon_pool_count = 0;

void set_err(char *err, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, size_t cap, const char *fmt, ...) {
    if (!err || cap == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, cap, fmt, ap);
    va_end(ap);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_of(const char *s, size_t n, bool (*ok)(char)) {
    if (strlen(s) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (!ok(s[i])) return false;
    return true;
}

// Ignores case and needs 8 characters in both. The loop returns at the first difference or at a
// terminator, so a shorter text is never read past its end, and two empty ones do not count as
// equal.
bool same_hash8(const char *a, const char *b) {
    for (int i = 0; i < 8; i++)
        if (lower(a[i]) != lower(b[i]) || !a[i]) return false;
    return true;
}

// Copies a string value's unescaped text into a fixed field, cut to its width.
void copy_string(const json_value &v, char *dst, size_t cap) {
    if (v.kind != JSON_KIND_STRING) {
        dst[0] = '\0';
        return;
    }
    std::string s = json_string_text(v);
    text_copy(dst, cap, s.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
}

// Gives def for a value that is missing, of another kind or not readable as 64 bits. It returns
// def itself because a failed conversion may have written to out.
int64_t int_of(const json_value &v, int64_t def) {
    int64_t out = def;
    if (v.kind == JSON_KIND_NUMBER && json_value_int64(v, &out)) return out;
    return def;
}

}  // namespace

// One row object read member by member; the first member of a name counts.
bool applet_cat_row_from_json(const char *obj, size_t len, bool forms, applet_cat_row *row) {
    memset(row, 0, sizeof *row);
    json_walk w;
    if (!json_object_open(&w, obj, obj + len)) return false;
    unsigned seen = 0;
    json_value k, v;
    // Marks a member as met before its value is looked at. A first "version" holding text
    // therefore uses up the bit, and a later well-formed one is ignored.
    auto first = [&seen](unsigned bit) {
        if (seen & bit) return false;
        seen |= bit;
        return true;
    };
    while (json_object_next(&w, &k, &v)) {
        if (json_key_is(k, "name") && first(1u << 0)) copy_string(v, row->name, sizeof row->name);
        else if (json_key_is(k, "version") && first(1u << 1)) {
            // The range is tested at 64 bits, before narrowing: 4294967297 cut to 32 bits would
            // become 1 and pass. The 0 put in its place makes applet_cat_row_check refuse the row.
            int64_t n = int_of(v, 0);
            row->version = (n < 0 || n > APPLET_CAT_VERSION_MAX) ? 0 : static_cast<int32_t>(n);
        } else if (json_key_is(k, "title") && first(1u << 2)) copy_string(v, row->title, sizeof row->title);
        else if (json_key_is(k, "author") && first(1u << 3)) copy_string(v, row->author, sizeof row->author);
        else if (json_key_is(k, "summary") && first(1u << 4)) copy_string(v, row->summary, sizeof row->summary);
        else if (json_key_is(k, "sha256") && first(1u << 5)) {
            // A longer text must fail the check, never pass cut to 64.
            if (v.kind == JSON_KIND_STRING && v.len <= 64) copy_string(v, row->sha256, sizeof row->sha256);
            else if (v.kind == JSON_KIND_STRING && v.len > 0) strcpy(row->sha256, "-");
        } else if (json_key_is(k, "hash8") && first(1u << 6)) {
            // An overlong text becomes "-", which fails the hex test instead of passing as its
            // first 8 characters. If the row has a sha256, the check overwrites this field anyway.
            if (v.kind == JSON_KIND_STRING && v.len <= 8) copy_string(v, row->hash8, sizeof row->hash8);
            else if (v.kind == JSON_KIND_STRING) strcpy(row->hash8, "-");
        } else if (json_key_is(k, "bytes") && first(1u << 7)) row->bytes = int_of(v, 0);
        else if (json_key_is(k, "listed_unix") && first(1u << 8)) row->listed_unix = int_of(v, 0);
        else if (json_key_is(k, "builtin") && first(1u << 9))
            row->builtin = v.kind == JSON_KIND_BOOL && v.len == 4;
        else if (json_key_is(k, "needs") && first(1u << 10)) {
            // Unlike a bad version, a value out of range here does not cost the row; it is read as
            // 0.
            int64_t n = int_of(v, 0);
            row->needs = (n < 0 || n > INT32_MAX) ? 0 : static_cast<int32_t>(n);
        } else if (!forms && json_key_is(k, "icon") && first(1u << 11) && v.kind == JSON_KIND_STRING) {
            std::string s = json_string_text(v);
            row->icon = applet_cat_icon_keep(s.c_str());
        }
    }
    if (!row->title[0]) text_copy(row->title, sizeof row->title, row->name);
    return applet_cat_row_check(row, forms);
}

namespace {

// json_escape_string hands over a heap buffer, released here. If it returns null, nothing is added
// and the field comes out empty.
void append_escaped(std::string &out, const char *text) {
    char *e = json_escape_string(text);
    if (e) {
        out += e;
        free(e);
    }
}

}  // namespace

int64_t applet_cat_bytes_max(bool forms) { return forms ? APPLET_CAT_FORM_BYTES_MAX : APPLET_CAT_APPLET_BYTES_MAX; }

const char *applet_cat_extension(bool forms) { return forms ? ".zvform" : ".zvapp"; }

// Fills in fields as well as testing, so a row has to pass through here before its file or hash8
// is used. A sha256 must be 64 lower-case hex digits and then decides hash8; without one, hash8
// must stand by itself and may be upper case. Name "clock" with version 3 gives the file
// "clock-3.zvapp", or "clock-3.zvform" for a form. On false the derived fields may not be set.
bool applet_cat_row_check(applet_cat_row *row, bool forms) {
    if (!applet_pkg_name_ok(row->name)) return false;
    if (row->version < 1 || row->version > APPLET_CAT_VERSION_MAX) return false;
    if (row->bytes < 1 || row->bytes > applet_cat_bytes_max(forms)) return false;
    if (row->sha256[0]) {
        if (!all_of(row->sha256, 64, is_lower_hex)) return false;
        applet_cat_set_hash8(row);
    } else if (!all_of(row->hash8, 8, is_hex)) {
        return false;
    }
    snprintf(row->file, sizeof row->file, "%s-%d%s", row->name, row->version, applet_cat_extension(forms));
    return true;
}

bool applet_cat_parse_manifest_for(const char *text, bool forms, applet_cat *cat, char *err, size_t err_cap) {
    memset(cat, 0, sizeof *cat);
    cat->forms = forms;
    if (err && err_cap) err[0] = '\0';
    const char *array = forms ? "forms" : "applets";
    char quoted[16];
    snprintf(quoted, sizeof quoted, "\"%s\"", array);
    // A plain text search that turns down a body of another sort, such as an error page, or a list
    // of the other kind, before any member is read.
    if (!text || !strstr(text, quoted)) {
        set_err(err, err_cap, "the list from the server has no %s", array);
        return false;
    }
    // A list that names no format counts as format 1.
    int64_t format = int_of(json_member(text, "format"), 1);
    if (format != 1) {
        set_err(err, err_cap, "the list is in a newer format (%lld) than this client reads",
                static_cast<long long>(format));
        return false;
    }
    cat->generated_unix = int_of(json_member(text, "generated_unix"), 0);
    json_walk w;
    // When the member is there but is not an array, the result is a valid list without rows.
    if (!json_array_open(&w, json_member(text, array))) return true;
    json_value e;
    while (cat->count < APPLET_CAT_MAX_ROWS && json_array_next(&w, &e)) {
        if (e.kind != JSON_KIND_OBJECT) continue;
        // Each row is read straight into the next free slot, and count moves only if it passes. A
        // refused row is overwritten by the next one; the memset after the loop clears what the
        // last refused row left behind.
        applet_cat_row *row = &cat->rows[cat->count];
        if (applet_cat_row_from_json(e.begin, e.len, forms, row)) cat->count++;
    }
    memset(&cat->rows[cat->count], 0, sizeof cat->rows[0] * static_cast<size_t>(APPLET_CAT_MAX_ROWS - cat->count));
    return true;
}

bool applet_cat_parse_manifest(const char *text, applet_cat *cat, char *err, size_t err_cap) {
    return applet_cat_parse_manifest_for(text, false, cat, err, err_cap);
}

bool applet_cat_load_file(const char *path, bool forms, applet_cat *cat) {
    memset(cat, 0, sizeof *cat);
    cat->forms = forms;
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "catalogue %s not opened", path ? path : "(none)");
        return false;
    }
    char *buf = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // The size is tested before the allocation, and -1 from a failed seek or ftell is caught
    // first, so it is not turned into a huge unsigned number.
    bool ok = size >= 0 && static_cast<uint64_t>(size) <= APPLET_CAT_FILE_MAX && fseek(f, 0, SEEK_SET) == 0;
    if (ok) buf = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    ok = ok && buf && fread(buf, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    fclose(f);
    if (!ok) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "catalogue %s could not be read whole", path);
        free(buf);
        return false;
    }
    // The parser works on a terminated string and the file brings no terminator, which is why one
    // byte more was allocated.
    buf[size] = '\0';
    char err[128];
    ok = applet_cat_parse_manifest_for(buf, forms, cat, err, sizeof err);
    free(buf);
    if (!ok) log_write(LOG_WARN, LOG_CAT_GENERAL, "catalogue %s: %s", path, err);
    // applet_cat_apply compares answers with this date, so a stored list without one is treated as
    // no list at all.
    if (ok && cat->generated_unix <= 0) {
        log_write(LOG_INFO, LOG_CAT_GENERAL, "catalogue %s names no list date; left empty", path);
        ok = false;
    }
    // The parser may have filled rows before the date was found missing. On every failure the
    // caller gets an empty catalogue that still knows its kind.
    if (!ok) {
        memset(cat, 0, sizeof *cat);
        cat->forms = forms;
    }
    return ok;
}

// Returns a malloc buffer that the caller frees, or null when memory runs out. Title, author and
// summary are escaped; name, file, hashes and icon go out as they stand, so the writer depends on
// the checks made when they were taken in. The assembly fields and seen_as_of are not written, so
// a half-assembled list does not carry on after a reload.
char *applet_cat_to_json(const applet_cat *cat) {
    std::string out;
    try {
        char num[64];
        // A starting guess that saves regrowth: 10 rows reserve 5376 bytes, and longer text still
        // fits because the string grows.
        out.reserve(256 + static_cast<size_t>(cat->count) * 512);
        snprintf(num, sizeof num, "%lld", static_cast<long long>(cat->generated_unix));
        out += "{\"format\": 1, \"generated_unix\": ";
        out += num;
        out += cat->forms ? ", \"forms\": [" : ", \"applets\": [";
        for (int i = 0; i < cat->count; i++) {
            const applet_cat_row &r = cat->rows[i];
            if (i) out += ", ";
            out += "{\"name\": \"";
            out += r.name;
            snprintf(num, sizeof num, "\", \"version\": %d, \"title\": \"", r.version);
            out += num;
            append_escaped(out, r.title);
            out += "\", \"author\": \"";
            append_escaped(out, r.author);
            out += "\", \"summary\": \"";
            append_escaped(out, r.summary);
            out += "\", \"file\": \"";
            out += r.file;
            snprintf(num, sizeof num, "\", \"bytes\": %lld, \"sha256\": \"", static_cast<long long>(r.bytes));
            out += num;
            out += r.sha256;
            out += "\", \"hash8\": \"";
            out += r.hash8;
            snprintf(num, sizeof num, "\", \"listed_unix\": %lld, \"builtin\": %s, \"needs\": %d",
                     static_cast<long long>(r.listed_unix), r.builtin ? "true" : "false", r.needs);
            out += num;
            if (r.icon) {
                out += ", \"icon\": \"";
                out += r.icon;
                out += "\"";
            }
            out += "}";
        }
        out += "]}\n";
    } catch (...) {
        return nullptr;
    }
    char *text = static_cast<char *>(malloc(out.size() + 1));
    if (text) memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

// False has one meaning, a new name with no room left. A row older than the held one is ignored
// and still gives true.
bool applet_cat_merge(applet_cat *cat, const applet_cat_row *row) {
    applet_cat_row *held = applet_cat_find(cat, row->name);
    if (!held) {
        if (cat->count >= APPLET_CAT_MAX_ROWS) return false;
        cat->rows[cat->count++] = *row;
        return true;
    }
    int64_t seen = held->seen_as_of > row->seen_as_of ? held->seen_as_of : row->seen_as_of;
    // A newer version replaces the whole row, empty fields included, so a summary or hash of the
    // old version is not shown with the new one. Only the higher seen_as_of is carried over.
    if (held->version < row->version) {
        *held = *row;
        held->seen_as_of = seen;
        return true;
    }
    if (held->version > row->version) return true;
    // For equal versions the full hash is taken only if it agrees with the short one already held:
    // "1A2B3C4D" accepts a sha256 starting "1a2b3c4d", while any other start leaves the held hash
    // alone.
    if (!held->sha256[0] && row->sha256[0] && (!held->hash8[0] || same_hash8(held->hash8, row->sha256))) {
        text_copy(held->sha256, sizeof held->sha256, row->sha256);
        applet_cat_set_hash8(held);
    }
    if (!held->hash8[0]) text_copy(held->hash8, sizeof held->hash8, row->hash8);
    // From here on details only fill gaps; a value already held for this version is not
    // overwritten.
    if (!held->summary[0]) text_copy(held->summary, sizeof held->summary, row->summary);
    if (!held->icon) held->icon = row->icon;
    if (!held->author[0]) text_copy(held->author, sizeof held->author, row->author);
    if (held->bytes == 0) held->bytes = row->bytes;
    if (held->listed_unix == 0) held->listed_unix = row->listed_unix;
    // A title equal to the name was put in for want of a real one, so a row that has a real title
    // may supply it.
    if (strcmp(held->title, held->name) == 0 && strcmp(row->title, row->name) != 0)
        text_copy(held->title, sizeof held->title, row->title);
    held->seen_as_of = seen;
    return true;
}

// Keeps the order of the remaining rows: taking out index 1 of 5 moves three rows down, then the
// freed last slot is cleared. Row pointers from applet_cat_find may point at another row
// afterwards. The name may lie inside the row being removed, as in applet_cat_apply, because it is
// not read again after the move.
bool applet_cat_remove(applet_cat *cat, const char *name) {
    for (int i = 0; i < cat->count; i++) {
        if (strcmp(cat->rows[i].name, name) != 0) continue;
        memmove(&cat->rows[i], &cat->rows[i + 1], sizeof cat->rows[0] * static_cast<size_t>(cat->count - i - 1));
        cat->count--;
        memset(&cat->rows[cat->count], 0, sizeof cat->rows[0]);
        return true;
    }
    return false;
}

// The pointer leads into the catalogue's own array. A null name finds nothing.
applet_cat_row *applet_cat_find(applet_cat *cat, const char *name) {
    for (int i = 0; name && i < cat->count; i++)
        if (strcmp(cat->rows[i].name, name) == 0) return &cat->rows[i];
    return nullptr;
}

const applet_cat_row *applet_cat_find(const applet_cat *cat, const char *name) {
    // The cast is sound because the other overload only reads, and its result is const again on
    // return.
    return applet_cat_find(const_cast<applet_cat *>(cat), name);
}

const char *applet_cat_icon(const applet_cat_row *row) { return row ? row->icon : nullptr; }

// Known texts are looked up before the pool's limit is tested, so icons already held still resolve
// when it is full. A new one must pass applet_icon_ok, and null means the row goes without an
// icon.
const char *applet_cat_icon_keep(const char *text) {
    if (!text || !text[0]) return nullptr;
    for (int i = 0; i < icon_pool_count; i++)
        if (strcmp(icon_pool[i], text) == 0) return icon_pool[i];
    if (icon_pool_count >= APPLET_CAT_ICON_POOL || !applet_icon_ok(text)) return nullptr;
    char *copy = strdup(text);
    if (!copy) return nullptr;
    icon_pool[icon_pool_count++] = copy;
    return copy;
}

// Without a sha256 the existing hash8 stays, since it is then the one hash the row has.
void applet_cat_set_hash8(applet_cat_row *row) {
    if (!row->sha256[0]) return;
    for (int i = 0; i < 8; i++) row->hash8[i] = lower(row->sha256[i]);
    row->hash8[8] = '\0';
}

void applet_repo_format_bytes(int64_t size, char *buf, size_t buf_size) {
    // 1023 gives "1023 bytes", 1024 gives "1.0 KB" and 1536 gives "1.5 KB". There is no larger
    // unit, so 1048576 gives "1024.0 KB".
    if (size <= 1023) snprintf(buf, buf_size, "%lld bytes", static_cast<long long>(size));
    else snprintf(buf, buf_size, "%.1f KB", static_cast<double>(size) / 1024.0);
}

// Every word of the filter must occur somewhere in the name, title or summary, in any order and
// ignoring case. "wall clo" finds the name "clock" with the title "Wall clock". The fields are
// joined by spaces and a word holds none, so a match cannot run from one field into the next. A
// null or blank filter matches every row.
bool applet_cat_row_matches(const applet_cat_row *row, const char *filter) {
    if (!row) return false;
    const std::string all = std::string(row->name) + " " + row->title + " " + row->summary;
    const char *p = filter ? filter : "";
    while (*p) {
        while (*p == ' ') p++;
        const size_t n = std::strcspn(p, " ");
        // Reached when only spaces were left; without it, trailing blanks would be searched for as
        // an empty word.
        if (n == 0) break;
        bool found = false;
        for (size_t i = 0; i + n <= all.size() && !found; i++) found = strncasecmp(all.c_str() + i, p, n) == 0;
        if (!found) return false;
        p += n;
    }
    return true;
}
