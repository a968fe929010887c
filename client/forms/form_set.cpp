/*
 * Unpacks a zstd-compressed tar into one heap buffer and indexes its plain files without copying
 * their contents. Opening checks the frame and its recorded size before allocating, then walks the
 * tar headers in order and adds an entry only after its checksum, type, size and path have passed.
 * Lookups by path give an entry, and the entry's offset leads to its bytes inside the buffer.
 * Those pointers last until the set is freed, and a failed open leaves the set empty.
 */
#include "client/forms/form_set.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/compress.h"

namespace {

constexpr size_t BLOCK = 512;
constexpr uint64_t OCTAL_LIMIT = 1099511627776ull;  // 2^40: no field of ours reads larger

void say(char *msg, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void say(char *msg, size_t size, const char *fmt, ...) {
    if (!msg || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, size, fmt, ap);
    va_end(ap);
}

// An octal header field: leading spaces, one or more digits, then only NULs and spaces.
bool read_octal(const uint8_t *f, size_t n, uint64_t *out) {
    size_t i = 0;
    while (i < n && f[i] == ' ') i++;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < n && f[i] >= '0' && f[i] <= '7'; i++, digits++) {
        // Tested before the step, so v ends at 2^43 + 7 at most and cannot overflow.
        if (v > OCTAL_LIMIT) return false;
        v = v * 8 + (f[i] - '0');
    }
    // A field of only spaces or NULs is refused, not read as zero.
    if (digits == 0) return false;
    for (; i < n; i++)
        if (f[i] != 0 && f[i] != ' ') return false;
    *out = v;
    return true;
}

bool all_zero(const uint8_t *b) {
    for (size_t i = 0; i < BLOCK; i++)
        if (b[i]) return false;
    return true;
}

// A tar name that fills its whole field has no NUL, so the search stops at n.
size_t field_len(const uint8_t *f, size_t n) {
    const void *z = std::memchr(f, 0, n);
    return z ? size_t(static_cast<const uint8_t *>(z) - f) : n;
}

// Every failure after the frame check: the set is emptied (the message is already written).
bool fail(form_set *set, char *, size_t) {
    form_set_free(set);
    return false;
}

}  // namespace

// Each part is judged when its slash or the final NUL is reached. So a//b, a/ and ../a are
// refused, while a..b passes.
bool form_set_path_ok(const char *path) {
    if (!path || !path[0] || path[0] == '/') return false;
    const char *part = path;
    for (const char *p = path;; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == 0) {
            const size_t n = size_t(p - part);
            if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
                return false;
            if (c == 0) return true;
            part = p + 1;
            continue;
        }
        if (c < 32 || c == 127 || c == '\\') return false;
    }
}

bool form_set_open(const uint8_t *bytes, size_t len, form_set *set, char *msg, size_t msg_size) {
    if (msg && msg_size) msg[0] = 0;
    if (!set) return false;
    // Overwrites whatever the set held, so a set already open must be freed first. From here on
    // form_set_free can be called at any failure.
    std::memset(set, 0, sizeof *set);
    uint64_t content = 0;
    // A content checksum, when the frame carries one, is checked while it unpacks; the tar
    // headers carry their own.
    switch (compression_zstd_frame_check(bytes, len, &content)) {
        case COMPRESSION_FRAME_OK:
        case COMPRESSION_FRAME_NO_CHECKSUM:
            break;
        case COMPRESSION_FRAME_NOT_ONE:
            say(msg, msg_size, "not one zstd frame and nothing else");
            return false;
        case COMPRESSION_FRAME_NO_SIZE:
            say(msg, msg_size, "the frame does not record its size");
            return false;
    }
    if (content > FORM_SET_UNPACKED_MAX) {
        say(msg, msg_size, "%llu bytes unpacked; at most %u", static_cast<unsigned long long>(content),
            unsigned(FORM_SET_UNPACKED_MAX));
        return false;
    }
    // Empty content still asks for one byte, as malloc(0) may return null, which here means out of
    // memory.
    set->data = static_cast<uint8_t *>(std::malloc(content ? size_t(content) : 1));
    if (!set->data) {
        say(msg, msg_size, "out of memory");
        return false;
    }
    const int64_t got =
        compression_decompress(COMPRESSION_ZSTD, nullptr, bytes, len, set->data, size_t(content));
    if (got != int64_t(content)) {
        say(msg, msg_size, "it does not unpack: %s", got < 0 ? "the data is damaged" : "short");
        return fail(set, msg, msg_size);
    }
    set->size = size_t(content);
    int room = 0;
    for (size_t h = 0;;) {
        // The second test catches h + BLOCK wrapping round. Past this point a whole block lies at
        // h.
        if (h + BLOCK > set->size || h + BLOCK < h) {
            say(msg, msg_size, "the tar has no end");
            return fail(set, msg, msg_size);
        }
        const uint8_t *hd = set->data + h;
        // The first zero block ends the set; whatever follows it is not read.
        if (all_zero(hd)) return true;
        uint64_t sum = 0, want = 0, size = 0;
        if (!read_octal(hd + 148, 8, &want)) {
            say(msg, msg_size, "a tar header is damaged");
            return fail(set, msg, msg_size);
        }
        // The checksum's own 8 bytes count as spaces, the way tar computes it.
        for (size_t i = 0; i < BLOCK; i++) sum += (i >= 148 && i < 156) ? 32 : hd[i];
        if (sum != want) {
            say(msg, msg_size, "a tar header is damaged");
            return fail(set, msg, msg_size);
        }
        if (!read_octal(hd + 124, 12, &size)) {
            say(msg, msg_size, "a tar size is not a number");
            return fail(set, msg, msg_size);
        }
        const uint8_t type = hd[156];
        if (type == '5') {
            h += BLOCK;
            continue;
        }
        if (type != '0' && type != 0) {
            say(msg, msg_size, "the set holds an entry that is not a plain file or folder");
            return fail(set, msg, msg_size);
        }
        if (size > FORM_SET_FILE_MAX) {
            say(msg, msg_size, "a file is %zu bytes; at most %u", size_t(size), unsigned(FORM_SET_FILE_MAX));
            return fail(set, msg, msg_size);
        }
        // File data fills whole blocks: size 0 stays 0, 1 gives 512 and 513 gives 1024.
        const size_t padded = (size_t(size) + BLOCK - 1) / BLOCK * BLOCK;
        // The subtraction cannot go below zero, because the test at the top of the loop showed
        // that h + BLOCK is within the size.
        if (padded > set->size - h - BLOCK) {
            say(msg, msg_size, "the tar is cut short");
            return fail(set, msg, msg_size);
        }
        if (set->count >= FORM_SET_FILES_MAX) {
            say(msg, msg_size, "more than %d files", FORM_SET_FILES_MAX);
            return fail(set, msg, msg_size);
        }
        // The longest join is 155 + 1 + 100 bytes and a NUL, 257 in all, and it is built before
        // its length is checked, so FORM_SET_PATH_MAX must stay at 97 or more.
        char path[FORM_SET_PATH_MAX + 160];
        const size_t nl = field_len(hd, 100);
        size_t pl = 0;
        // A long path is split over two fields: prefix "a/b" and name "c.txt" are joined as
        // "a/b/c.txt".
        if (hd[345]) {
            const size_t prefix = field_len(hd + 345, 155);
            std::memcpy(path, hd + 345, prefix);
            path[prefix] = '/';
            pl = prefix + 1;
        }
        std::memcpy(path + pl, hd, nl);
        pl += nl;
        path[pl] = 0;
        if (pl == 0 || pl > FORM_SET_PATH_MAX || std::strlen(path) != pl || !form_set_path_ok(path)) {
            say(msg, msg_size, "a file has a path we do not accept");
            return fail(set, msg, msg_size);
        }
        if (form_set_find(set, path)) {
            say(msg, msg_size, "a path appears twice: %s", path);
            return fail(set, msg, msg_size);
        }
        if (set->count == room) {
            const int next = room == 0 ? 512 : room == 512 ? 1024 : FORM_SET_FILES_MAX;
            auto *grown =
                static_cast<form_set_file *>(std::realloc(set->files, size_t(next) * sizeof(form_set_file)));
            // Kept apart from set->files, since a failed realloc leaves the old block allocated
            // and fail still has to free it.
            if (!grown) {
                say(msg, msg_size, "out of memory");
                return fail(set, msg, msg_size);
            }
            set->files = grown;
            room = next;
        }
        form_set_file &f = set->files[set->count++];
        std::memcpy(f.path, path, pl + 1);
        f.offset = h + BLOCK;
        f.size = size_t(size);
        h += BLOCK + padded;
    }
}

const form_set_file *form_set_find(const form_set *set, const char *path) {
    if (!set || !path) return nullptr;
    for (int i = 0; i < set->count; i++)
        if (std::strcmp(set->files[i].path, path) == 0) return &set->files[i];
    return nullptr;
}

// The bytes are not NUL-terminated, so read no more than file->size of them. The entry must come
// from this same set, as its offset means nothing in another buffer.
const uint8_t *form_set_data(const form_set *set, const form_set_file *file) {
    return set && file && set->data ? set->data + file->offset : nullptr;
}

void form_set_free(form_set *set) {
    if (!set) return;
    std::free(set->files);
    std::free(set->data);
    // Zeroing makes a second call harmless and lets lookups on a freed set find nothing.
    std::memset(set, 0, sizeof *set);
}
