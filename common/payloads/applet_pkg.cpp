/*
 * Reads and writes applet packages: one zstd frame around a text-led layout of a magic line, a
 * name line, file entries in strcmp order and a closing end line. Reading checks the frame and its
 * stated size, unpacks into one buffer owned by the record, then walks that buffer; file entries
 * point into it, so they last only until applet_pkg_free. Packing applies the same name, path,
 * order and size rules before it compresses. The lookups at the end scan the text of main.lua for
 * assigned values without running any Lua.
 */
#include "common/payloads/applet_pkg.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/compress.h"
#include "common/payloads/pkg_text.h"

namespace {

constexpr char kMagic[] = "ZVAPP 1\n";
// Length without the terminating zero, so the memcmp covers the line feed too and "ZVAPP 10" does
// not match.
constexpr size_t kMagicLen = 8;
constexpr int kPackLevel = 19;
constexpr size_t kSegmentMax = 64;
constexpr int kSegmentsMax = 4;
constexpr size_t kNeedsScan = 16384;

using pkg_text::is_alpha;
using pkg_text::is_blank;
using pkg_text::is_digit;
using pkg_text::lower;
using pkg_text::say;

// a is a slice of n characters with no terminator; b must already be lower case, since only a is
// lowered.
bool same_ignoring_case(const char *a, size_t n, const char *b) {
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != b[i]) return false;
    // b has to end exactly at n, otherwise "co" would match "con".
    return b[n] == 0;
}

// A device name the system reserves: the part before the first dot, 1 to 4 characters.
bool reserved_device(const char *s, size_t len) {
    size_t n = 0;
    while (n < len && s[n] != '.') n++;
    if (n < 1 || n > 4) return false;
    for (const char *dev : {"con", "prn", "aux", "nul"})
        if (same_ignoring_case(s, n, dev)) return true;
    // Only the part before the first dot counts: "com1.txt" gives n = 4, a digit at s[3] and the
    // stem "com", so it is reserved, while "console" has 7 characters and passes.
    return n == 4 && is_digit(s[3]) && (same_ignoring_case(s, 3, "com") || same_ignoring_case(s, 3, "lpt"));
}

bool segment_ok(const char *s, size_t n) {
    // Refusing a dot at either end also rules out "." and "..", so a path cannot climb out of its
    // folder. The length test comes first because s[0] and s[n - 1] need at least one character.
    if (n < 1 || n > kSegmentMax || s[0] == '.' || s[n - 1] == '.') return false;
    for (size_t i = 0; i < n; i++)
        if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '-' && s[i] != '_' && s[i] != '.') return false;
    return !reserved_device(s, n);
}

// Lowers both sides, unlike same_ignoring_case, as both are paths in whatever case they were
// written.
bool same_path_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops when either string ends; they are equal only if both ended together, so "lib"
    // and "lib/a" differ.
    return *a == *b;
}

// The next line of the content from pos: its length, or -1 when no line feed comes within
// the line limit or the line holds a zero byte.
long next_line(const uint8_t *c, size_t len, size_t pos) {
    // The extra one leaves room for the line feed, so a line of exactly APPLET_PKG_MAX_LINE bytes
    // is still accepted.
    size_t limit = std::min(len, pos + APPLET_PKG_MAX_LINE + 1);
    for (size_t i = pos; i < limit; i++) {
        if (c[i] == '\n') return (long)(i - pos);
        if (c[i] == 0) return -1;
    }
    return -1;
}

// A size written as plain decimal digits: no leading zero, refused once it passes the limit.
bool plain_size(const char *s, size_t n, size_t *out) {
    if (n == 0 || (n > 1 && s[0] == '0')) return false;
    size_t v = 0;
    for (size_t i = 0; i < n; i++) {
        // v is tested before each further digit, which stops a long run of digits from growing it
        // without bound. The last digit can still carry v past the limit; parse_content then
        // compares it with the bytes left.
        if (!is_digit(s[i]) || v > APPLET_PKG_MAX_CONTENT) return false;
        v = v * 10 + (size_t)(s[i] - '0');
    }
    *out = v;
    return true;
}

const char *kBadName = "the name \"%.40s\" is not 2-27 of a-z, 0-9 and '-' starting with a letter";
const char *kCapitals = "%.80s and %.80s differ only in capitals: one file on Windows and macOS";

// Walks the unpacked content; 1 when it is a valid package, else 0 with the message.
int parse_content(applet_pkg *pkg, char *msg, size_t cap) {
    const uint8_t *c = pkg->content;
    size_t len = pkg->content_len;
    if (len < kMagicLen || memcmp(c, kMagic, kMagicLen) != 0) {
        say(msg, cap, "not an applet package (version 1)");
        return 0;
    }
    size_t pos = kMagicLen;
    long n = next_line(c, len, pos);
    // Also catches n = -1, so the length subtraction below cannot go negative.
    if (n < 5 || memcmp(c + pos, "name ", 5) != 0) {
        say(msg, cap, "no name line");
        return 0;
    }
    std::string name(reinterpret_cast<const char *>(c + pos + 5), (size_t)n - 5);
    if (!applet_pkg_name_ok(name.c_str())) {
        say(msg, cap, kBadName, name.c_str());
        return 0;
    }
    // strcpy relies on the name check above having bounded the length; next_line has already
    // refused zero bytes, so c_str() shows the whole name.
    strcpy(pkg->name, name.c_str());
    pos += (size_t)n + 1;
    bool has_main = false;
    for (;;) {
        n = next_line(c, len, pos);
        if (n < 0) {
            say(msg, cap, "a line is cut off or too long");
            return 0;
        }
        std::string line(reinterpret_cast<const char *>(c + pos), (size_t)n);
        pos += (size_t)n + 1;
        if (line == "end") {
            // The end line must close the content exactly, so nothing can trail behind it
            // unnoticed.
            if (pos != len) {
                say(msg, cap, "bytes after the end");
                return 0;
            }
            if (!has_main) {
                say(msg, cap, "no main.lua");
                return 0;
            }
            return 1;
        }
        if (line.compare(0, 5, "file ") != 0) {
            say(msg, cap, "unknown line \"%.40s\"", line.c_str());
            return 0;
        }
        // The size follows the last space. In "file main.lua 120" that is index 13, giving the
        // path "main.lua" and the size "120". In "file 120" the only space is index 4, inside the
        // keyword, so there is no size. A path with a space in it fails the path check.
        size_t sp = line.rfind(' ');
        if (sp < 5) {
            say(msg, cap, "a file line has no size");
            return 0;
        }
        std::string path = line.substr(5, sp - 5);
        if (!applet_pkg_path_ok(path.c_str())) {
            say(msg, cap, "the path \"%.80s\" is not allowed", path.c_str());
            return 0;
        }
        size_t size = 0;
        if (!plain_size(line.c_str() + sp + 1, line.size() - sp - 1, &size)) {
            say(msg, cap, "the size of %.80s is not a plain number", path.c_str());
            return 0;
        }
        if (pkg->count == APPLET_PKG_MAX_FILES) {
            say(msg, cap, "more than %d files", APPLET_PKG_MAX_FILES);
            return 0;
        }
        // Strictly ascending order makes comparing with the previous entry enough to catch an
        // exact repeat.
        if (pkg->count > 0 && strcmp(path.c_str(), pkg->files[pkg->count - 1].path) <= 0) {
            say(msg, cap, "%.80s is repeated or out of order", path.c_str());
            return 0;
        }
        // Names that differ only in case need not be neighbours: "A.lua", "B.lua", "a.lua" is
        // valid strcmp order, so every earlier entry is compared.
        for (int i = 0; i < pkg->count; i++) {
            if (same_path_ignoring_case(pkg->files[i].path, path.c_str())) {
                say(msg, cap, kCapitals, pkg->files[i].path, path.c_str());
                return 0;
            }
        }
        // pos never exceeds len here, so the subtraction cannot wrap, whereas pos + size might.
        if (size > len - pos) {
            say(msg, cap, "%.80s is cut off", path.c_str());
            return 0;
        }
        applet_pkg_file &f = pkg->files[pkg->count++];
        strcpy(f.path, path.c_str());
        f.data = c + pos;
        f.size = size;
        // The file's bytes are skipped by count, not searched, so they may hold zeros or lines
        // that look like headers. No line feed is added after them: the next header starts at the
        // very next byte.
        pos += size;
        if (path == "main.lua") has_main = true;
    }
}

// The text of main.lua, or none.
const applet_pkg_file *main_lua(const applet_pkg *pkg) { return applet_pkg_find(pkg, "main.lua"); }

}  // namespace

bool applet_pkg_name_ok(const char *name) {
    return pkg_text::name_rule_ok(name, APPLET_PKG_NAME_MAX, reserved_device);
}

// Shared by reader and packer. Allows 1 to 4 segments split by '/', each passing segment_ok; a
// leading, trailing or doubled slash yields an empty segment and is refused.
bool applet_pkg_path_ok(const char *path) {
    if (!path) return false;
    size_t n = strlen(path);
    if (n == 0 || n > APPLET_PKG_PATH_MAX) return false;
    int segments = 0;
    size_t start = 0;
    // Runs one step past the last character so that the end closes a segment like a slash does:
    // "lib/a.lua" is checked as "lib" (0, length 3) and "a.lua" (4, length 5).
    for (size_t i = 0; i <= n; i++) {
        if (i == n || path[i] == '/') {
            if (++segments > kSegmentsMax || !segment_ok(path + start, i - start)) return false;
            start = i + 1;
        }
    }
    return true;
}

// Releases the content and zeroes the record, which the caller still owns. A second call is
// harmless, but file pointers taken from the record are dead afterwards.
void applet_pkg_free(applet_pkg *pkg) {
    if (!pkg) return;
    free(pkg->content);
    memset(pkg, 0, sizeof *pkg);
}

// Returns 1 with a filled record, which the caller later passes to applet_pkg_free, or 0 with a
// message and the record zeroed, so nothing is left to free.
int applet_pkg_read(const uint8_t *file, size_t len, applet_pkg *pkg, char *msg, size_t msg_cap) {
    if (msg && msg_cap) msg[0] = 0;
    if (!pkg) {
        say(msg, msg_cap, "out of memory");
        return 0;
    }
    // Clears without freeing: a record still holding a package must go through applet_pkg_free
    // before it is reused.
    memset(pkg, 0, sizeof *pkg);
    if (!file) len = 0;
    if (len > APPLET_PKG_MAX_FILE) {
        say(msg, msg_cap, "the package is %zu bytes; at most %u", len, (unsigned)APPLET_PKG_MAX_FILE);
        return 0;
    }
    uint64_t size = 0;
    switch (compression_zstd_frame_check(file, len, &size)) {
        case COMPRESSION_FRAME_OK:
            break;
        case COMPRESSION_FRAME_NOT_ONE:
            say(msg, msg_cap, "not one zstd frame and nothing else");
            return 0;
        case COMPRESSION_FRAME_NO_SIZE:
            say(msg, msg_cap, "the frame does not record its size");
            return 0;
        case COMPRESSION_FRAME_NO_CHECKSUM:
            say(msg, msg_cap, "the frame has no checksum");
            return 0;
    }
    // The size recorded in the frame is checked before it decides the allocation.
    if (size > APPLET_PKG_MAX_CONTENT) {
        say(msg, msg_cap, "%llu bytes unpacked; at most %u", (unsigned long long)size, (unsigned)APPLET_PKG_MAX_CONTENT);
        return 0;
    }
    // malloc(0) may return null, which would be reported as lack of memory; with one byte, an
    // empty frame reaches parse_content and fails on the magic instead.
    pkg->content = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!pkg->content) {
        say(msg, msg_cap, "out of memory");
        return 0;
    }
    size_t got = ZSTD_decompress(pkg->content, (size_t)size, file, len);
    if (ZSTD_isError(got) || got != size) {
        say(msg, msg_cap, "it does not unpack: %s", ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short");
        applet_pkg_free(pkg);
        return 0;
    }
    pkg->content_len = got;
    if (!parse_content(pkg, msg, msg_cap)) {
        applet_pkg_free(pkg);
        return 0;
    }
    return 1;
}

// Exact, case-sensitive match. The result points into the record; a null record gives null, which
// the main.lua lookups rely on.
const applet_pkg_file *applet_pkg_find(const applet_pkg *pkg, const char *path) {
    if (!pkg || !path) return nullptr;
    for (int i = 0; i < pkg->count; i++)
        if (strcmp(pkg->files[i].path, path) == 0) return &pkg->files[i];
    return nullptr;
}

// Returns a malloc'd buffer the caller frees with free(), or null with a message; *out_len is
// non-zero only on success.
uint8_t *applet_pkg_pack(const char *name, const applet_pkg_input *files, int count, size_t *out_len,
                         char *msg, size_t msg_cap) {
    if (out_len) *out_len = 0;
    if (msg && msg_cap) msg[0] = 0;
    if (!applet_pkg_name_ok(name)) {
        say(msg, msg_cap, kBadName, name ? name : "");
        return nullptr;
    }
    if (count < 1 || count > APPLET_PKG_MAX_FILES || !files || !out_len) {
        say(msg, msg_cap, "%d files; 1 to %d", count, APPLET_PKG_MAX_FILES);
        return nullptr;
    }
    try {
        std::vector<const applet_pkg_input *> order;
        for (int i = 0; i < count; i++) order.push_back(&files[i]);
        std::sort(order.begin(), order.end(), [](const applet_pkg_input *a, const applet_pkg_input *b) {
            // A null path sorts as an empty string, because strcmp must not see null; the path
            // check in the loop then refuses it.
            return strcmp(a->path ? a->path : "", b->path ? b->path : "") < 0;
        });
        // Counts the magic, "name " with its line feed (6), the name, and "end\n" (4): the name
        // "clock" gives 8 + 6 + 5 + 4 = 23.
        size_t estimate = kMagicLen + 6 + strlen(name) + 4;
        bool has_main = false;
        for (size_t i = 0; i < order.size(); i++) {
            const applet_pkg_input *f = order[i];
            if (!applet_pkg_path_ok(f->path)) {
                say(msg, msg_cap, "the path \"%.80s\" is not allowed", f->path ? f->path : "");
                return nullptr;
            }
            if (i > 0 && strcmp(order[i - 1]->path, f->path) == 0) {
                say(msg, msg_cap, "%.80s is given twice", f->path);
                return nullptr;
            }
            for (size_t k = 0; k < i; k++) {
                if (same_path_ignoring_case(order[k]->path, f->path)) {
                    say(msg, msg_cap, kCapitals, order[k]->path, f->path);
                    return nullptr;
                }
            }
            // Header cost with 8 places set aside for the size digits: "main.lua" adds 5 + 8 + 1 +
            // 8 + 1 = 23.
            estimate += 5 + strlen(f->path) + 1 + 8 + 1;
            // The min keeps the subtraction from wrapping once the estimate passes the limit.
            // Missing data with a non-zero size is turned away here as well.
            if (f->size > APPLET_PKG_MAX_CONTENT || (f->size > 0 && !f->data) ||
                f->size > APPLET_PKG_MAX_CONTENT - std::min(estimate, APPLET_PKG_MAX_CONTENT)) {
                say(msg, msg_cap, "more than %u bytes unpacked", (unsigned)APPLET_PKG_MAX_CONTENT);
                return nullptr;
            }
            estimate += f->size;
            if (strcmp(f->path, "main.lua") == 0) has_main = true;
        }
        if (!has_main) {
            say(msg, msg_cap, "no main.lua");
            return nullptr;
        }
        std::string content(kMagic);
        content += "name ";
        content += name;
        content += '\n';
        for (const applet_pkg_input *f : order) {
            content += "file ";
            content += f->path;
            content += ' ';
            content += std::to_string(f->size);
            content += '\n';
            content.append(reinterpret_cast<const char *>(f->data), f->size);
        }
        content += "end\n";
        // The exact length decides, as the running total was only an estimate.
        if (content.size() > APPLET_PKG_MAX_CONTENT) {
            say(msg, msg_cap, "%zu bytes unpacked; at most %u", content.size(),
                (unsigned)APPLET_PKG_MAX_CONTENT);
            return nullptr;
        }
        // The worst-case compressed size, so compression cannot fail for want of room.
        size_t bound = ZSTD_compressBound(content.size());
        uint8_t *out = static_cast<uint8_t *>(malloc(bound));
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        if (!out || !cctx) {
            free(out);
            ZSTD_freeCCtx(cctx);
            say(msg, msg_cap, "out of memory");
            return nullptr;
        }
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kPackLevel);
        // zstd leaves the checksum off by default, and applet_pkg_read refuses a frame without
        // one.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
        size_t n = ZSTD_compress2(cctx, out, bound, content.data(), content.size());
        ZSTD_freeCCtx(cctx);
        if (ZSTD_isError(n)) {
            free(out);
            say(msg, msg_cap, "it does not pack");
            return nullptr;
        }
        if (n > APPLET_PKG_MAX_FILE) {
            free(out);
            say(msg, msg_cap, "it packs to %zu bytes; at most %u, so that it fits one mail", n,
                (unsigned)APPLET_PKG_MAX_FILE);
            return nullptr;
        }
        *out_len = n;
        return out;
    } catch (const std::bad_alloc &) {
        say(msg, msg_cap, "out of memory");
        return nullptr;
    }
}

// Copies the first usable quoted title, cut to cap - 1 bytes and terminated. Lines whose value
// does not fit the pattern are passed over and the search goes on; when it returns false, out is
// untouched.
bool applet_pkg_title(const applet_pkg *pkg, char *out, size_t cap) {
    const applet_pkg_file *f = main_lua(pkg);
    if (!f || !out || cap == 0) return false;
    const char *t = reinterpret_cast<const char *>(f->data);
    size_t len = f->size, pos = 0;
    static const char kKey[] = "applet.title";
    const size_t key_len = sizeof kKey - 1;
    while (pos < len) {
        size_t end = pos;
        while (end < len && t[end] != '\n') end++;
        size_t i = pos;
        while (i < end && is_blank(t[i])) i++;
        // 14 is the 12 characters of the key plus at least two more for '=' and a quote.
        if (end - i >= 14 && memcmp(t + i, kKey, key_len) == 0) {
            size_t k = i + key_len;
            while (k < end && is_blank(t[k])) k++;
            if (k < end && t[k] == '=') {
                k++;
                while (k < end && is_blank(t[k])) k++;
                if (k < end && (t[k] == '"' || t[k] == '\'')) {
                    char q = t[k++];
                    // The value ends at the first quote of the same kind on the line; backslash
                    // escapes are not interpreted.
                    size_t close = k;
                    while (close < end && t[close] != q) close++;
                    if (close < end) {
                        size_t n = std::min(close - k, cap - 1);
                        memcpy(out, t + k, n);
                        out[n] = 0;
                        return true;
                    }
                }
            }
        }
        pos = end + 1;
    }
    return false;
}

// The first line that starts with the key decides: a missing '=' or a value that does not start
// with a digit returns 0 instead of searching on, unlike applet_pkg_title.
int applet_needs_in_text(const char *text, size_t len) {
    if (!text) return 0;
    static const char kKey[] = "applet.needs";
    const size_t key_len = sizeof kKey - 1;
    // The name is looked for in the first 16384 bytes; its value may run past them.
    const size_t scan = std::min(len, kNeedsScan);
    for (size_t at = 0; at + key_len <= scan; at++) {
        if (memcmp(text + at, kKey, key_len) != 0) continue;
        // Steps back over blanks to make sure the key opens its line, so a mention after other
        // text, such as "-- applet.needs", is skipped.
        size_t b = at;
        while (b > 0 && is_blank(text[b - 1])) b--;
        if (b > 0 && text[b - 1] != '\n') continue;
        size_t k = at + key_len;
        while (k < len && is_blank(text[k])) k++;
        if (k >= len || text[k] != '=') return 0;
        k++;
        while (k < len && is_blank(text[k])) k++;
        if (k >= len || !is_digit(text[k])) return 0;
        // Digits are taken while v is at most 99999, so the result has at most six significant
        // digits: "1234567" stops at 123456. Whatever follows the digits is ignored.
        int v = 0;
        while (k < len && is_digit(text[k]) && v <= 99999) v = v * 10 + (text[k++] - '0');
        return v;
    }
    return 0;
}

// Gives 0 alike for a null record, no main.lua and no usable value.
int applet_pkg_needs(const applet_pkg *pkg) {
    const applet_pkg_file *f = main_lua(pkg);
    return f ? applet_needs_in_text(reinterpret_cast<const char *>(f->data), f->size) : 0;
}
