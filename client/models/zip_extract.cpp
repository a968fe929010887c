/*
 * Unpacks a ZIP archive from memory in two passes over its central directory: the first, made only
 * when a marker is given, finds the folder to extract, and the second checks and writes each file.
 * An entry is decoded into its own buffer and compared with its size and CRC-32 before anything of
 * it reaches the disk. The passes share one directory walker, where a nonzero result from the
 * callback ends the walk and becomes the error. Parent folders are made just before each file is
 * written.
 */
#include "client/models/zip_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t NAME_MAX_BYTES = 1023;
// Both limits apply to the unpacked sizes the directory declares, so they are tested before a
// buffer is allocated: 64 MiB for one entry, 512 MiB for the sum.
constexpr uint32_t ENTRY_MAX = 64u * 1024 * 1024;
constexpr uint64_t TOTAL_MAX = 512ull * 1024 * 1024;

// Built byte by byte, so neither alignment nor the host's byte order matters. The caller must have
// checked that the bytes lie inside the buffer.
uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// Returns -1 in every case, so a caller can report and leave in one statement. At most 200 bytes
// of the name are printed.
int fail(char *err, size_t n, const char *reason, const std::string &name = std::string()) {
    if (err && n) {
        if (name.empty()) std::snprintf(err, n, "%s", reason);
        else std::snprintf(err, n, "%s: %.200s", reason, name.c_str());
    }
    return -1;
}

// A name below the root that may be written: not empty, not absolute, no drive colon, no "..".
bool safe_name(const std::string &name) {
    if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    // Tests one path component per turn: "a/../b" is refused, while "a..b" passes because the
    // whole component must be "..". The <= lets a trailing slash yield an empty last component,
    // which is harmless here.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool write_whole(const std::string &path, const uint8_t *p, size_t n) {
    // A regular file of our own: never through a link, never a link made.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        // A signal may interrupt the write before any byte is taken; that is retried, while
        // another error or a zero count ends the loop with done short of n.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    // The close comes first so the descriptor is released even after a short write, and its own
    // failure counts as a failed write.
    return close(fd) == 0 && done == n;
}

}  // namespace

uint32_t zip_crc32(const uint8_t *p, size_t n) {
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        built = true;
    }
    // Starting from all ones and inverting at the end is part of the standard CRC-32; empty input
    // gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

int zip_make_parents(const char *path) {
    if (!path) return -1;
    const std::string p = path;
    // Starts at 1 so the leading slash of an absolute path is not taken as an empty prefix. For
    // "/a/b/c.txt" it makes "/a" and then "/a/b"; the last component is left to the caller.
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/') continue;
        const std::string prefix = p.substr(0, i);
        struct stat st{};
        if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return -1;
            continue;
        }
        // EEXIST is accepted because the folder may have appeared between the stat and the mkdir.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int zip_remove_tree(const char *path) {
    if (!path) return -1;
    struct stat st{};
    // lstat describes a link itself, so a link to a folder goes to unlink below instead of being
    // descended into.
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
    int rc = 0;
    DIR *d = opendir(path);
    if (!d) return -1;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char child[1024];
        const int n = std::snprintf(child, sizeof child, "%s/%s", path, e->d_name);
        // A child that fails, or whose path does not fit, only marks the result; the loop goes on
        // and removes what it can.
        if (n < 0 || size_t(n) >= sizeof child || zip_remove_tree(child) != 0) rc = -1;
    }
    closedir(d);
    if (rmdir(path) != 0) rc = -1;
    return rc;
}

int zip_extract_all(const uint8_t *data, size_t size, const char *dest, const char *marker, zip_inflate_fn inflate,
                    char *err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    if (!data || !dest || !inflate || size < 22) return fail(err, err_size, "not a zip archive");
    // The end record, searched backwards over the longest comment.
    size_t eocd = SIZE_MAX;
    // 65557 is the 22-byte end record plus the longest comment, 65535 bytes. The loop starts at
    // size - 22, the last place a whole record fits; an archive of exactly 22 bytes is tested at
    // offset 0.
    const size_t lowest = size >= 65557 ? size - 65557 : 0;
    for (size_t i = size - 22 + 1; i-- > lowest;)
        if (le32(data + i) == 0x06054b50u) {
            eocd = i;
            break;
        }
    if (eocd == SIZE_MAX) return fail(err, err_size, "not a zip archive");
    const uint32_t entries = le16(data + eocd + 10);
    const uint32_t dir_size = le32(data + eocd + 12), dir_offset = le32(data + eocd + 16);
    if (entries == 0xFFFF || dir_offset == 0xFFFFFFFFu) return fail(err, err_size, "zip64 archives are not supported");
    // Added in 64 bits, since two 32-bit values could wrap and slip under size.
    if (uint64_t(dir_offset) + dir_size > size) return fail(err, err_size, "the archive is cut short");

    // Walks the central directory; each(name, entry) until it returns false.
    auto walk = [&](auto &&each) -> int {
        size_t p = dir_offset;
        for (uint32_t i = 0; i < entries; i++) {
            // Checked on each turn because the previous entry's lengths moved p, possibly beyond
            // the buffer; 46 is the fixed part of a directory entry.
            if (p + 46 > size || le32(data + p) != 0x02014b50u)
                return fail(err, err_size, "the archive's file list is damaged");
            const size_t name_len = le16(data + p + 28), extra = le16(data + p + 30), comment = le16(data + p + 32);
            if (p + 46 + name_len > size) return fail(err, err_size, "the archive's file list is damaged");
            if (name_len > NAME_MAX_BYTES) return fail(err, err_size, "a file name in the archive is too long");
            std::string name(reinterpret_cast<const char *>(data + p + 46), name_len);
            // Done before the callback sees the name, so the marker match and the path check both
            // work with one separator.
            for (char &c : name)
                if (c == '\\') c = '/';
            // Zero means carry on, also for an entry the callback skipped.
            const int rc = each(name, data + p);
            if (rc != 0) return rc;
            p += 46 + name_len + extra + comment;
        }
        return 0;
    };

    std::string root;
    if (marker && marker[0]) {
        const size_t mlen = std::strlen(marker);
        bool found = false;
        const int rc = walk([&](const std::string &name, const uint8_t *) {
            // The first match wins. With marker "bin/app", the entry "pkg/bin/app" gives the root
            // "pkg/", and "pkg/mybin/app" is turned down below because the match does not begin at
            // a component. A match at the start of the name leaves the root empty, which selects
            // the whole archive.
            if (found || name.size() < mlen || name.compare(name.size() - mlen, mlen, marker) != 0) return 0;
            const size_t at = name.size() - mlen;
            if (at != 0 && name[at - 1] != '/') return 0;
            if (at > NAME_MAX_BYTES) return 0;
            root = name.substr(0, at);
            found = true;
            return 0;
        });
        if (rc != 0) return rc;
        if (!found) return fail(err, err_size, "the archive does not contain", marker);
    }

    int written = 0;
    uint64_t total = 0;
    const int rc = walk([&](const std::string &name, const uint8_t *c) {
        // Folder entries are skipped; folders come into being only as parents of files, so empty
        // ones are not created.
        if (name.empty() || name.back() == '/') return 0;
        if (name.compare(0, root.size(), root) != 0) return 0;
        const std::string below = name.substr(root.size());
        // Checked after the root is taken off, as this remainder is what gets joined to dest.
        if (!safe_name(below)) return fail(err, err_size, "the archive holds an unsafe path", name);
        const uint32_t flags = le16(c + 8), method = le16(c + 10), crc = le32(c + 16);
        const uint32_t csize = le32(c + 20), usize = le32(c + 24), local = le32(c + 42);
        if (flags & 1) return fail(err, err_size, "the archive is encrypted");
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu) return fail(err, err_size, "zip64 archives are not supported");
        total += usize;
        if (usize > ENTRY_MAX || total > TOTAL_MAX) return fail(err, err_size, "the archive is too large", name);
        if (uint64_t(local) + 30 > size || le32(data + local) != 0x04034b50u)
            return fail(err, err_size, "damaged entry", name);
        // The name and extra lengths come from the local header, because its extra field may
        // differ in length from the directory's. With local 100, a name of 5 and an extra of 4,
        // the data starts at 139.
        const uint64_t start = uint64_t(local) + 30 + le16(data + local + 26) + le16(data + local + 28);
        if (start + csize > size) return fail(err, err_size, "the archive is cut short at", name);
        // An empty file still gets a one-byte buffer, and a failed allocation comes back as null
        // to be reported instead of thrown.
        uint8_t *out = new (std::nothrow) uint8_t[usize ? usize : 1];
        if (!out) return fail(err, err_size, "out of memory unpacking", name);
        bool good;
        if (method == 0) {
            // A stored entry is a plain copy, so both sizes must agree before usize bytes are read
            // from the archive.
            good = csize == usize;
            if (good) std::memcpy(out, data + start, usize);
        } else if (method == 8) {
            good = inflate(data + start, csize, out, usize) == long(usize);
        } else {
            delete[] out;
            return fail(err, err_size, "unsupported compression in", name);
        }
        // The CRC is computed only when decoding filled the buffer, and from here on each way out
        // must free it.
        if (!good || zip_crc32(out, usize) != crc) {
            delete[] out;
            return fail(err, err_size, "damaged file in the archive", name);
        }
        char path[2048];
        const int n = std::snprintf(path, sizeof path, "%s/%s", dest, below.c_str());
        if (n < 0 || size_t(n) >= sizeof path || zip_make_parents(path) != 0) {
            delete[] out;
            return fail(err, err_size, "could not create a folder for", below);
        }
        const bool ok = write_whole(path, out, usize);
        delete[] out;
        if (!ok) return fail(err, err_size, "could not write", below);
        written++;
        return 0;
    });
    return rc != 0 ? -1 : written;
}
