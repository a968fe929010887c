// The layer's file functions and their callbacks, the plain reads and writes beneath them, file
// queries and the log line.
#include "client/rl/rl_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/platform.h"

namespace {

// Null means no callback. The public load and save functions test their pointer on every call, so
// a change takes effect from the next call. A callback that wants the file itself must use the
// rl_file_ functions, as calling back into the public one would recurse.
LoadFileDataCallback g_load_data = nullptr;
LoadFileTextCallback g_load_text = nullptr;
SaveFileDataCallback g_save_data = nullptr;
SaveFileTextCallback g_save_text = nullptr;

// The layer's own loaders take files up to this size when no callback narrows it.
constexpr size_t k_plain_max = size_t(INT_MAX);

}  // namespace

void SetLoadFileDataCallback(LoadFileDataCallback callback) { g_load_data = callback; }
void SetLoadFileTextCallback(LoadFileTextCallback callback) { g_load_text = callback; }
void SetSaveFileDataCallback(SaveFileDataCallback callback) { g_save_data = callback; }
void SetSaveFileTextCallback(SaveFileTextCallback callback) { g_save_text = callback; }

unsigned char *rl_file_read(const char *path, size_t max, size_t *size) {
    *size = 0;
    if (!path || !path[0]) return nullptr;
    uint64_t file_size = 0;
    const int fd = platform_open_plain_file(path, &file_size);
    if (fd < 0) return nullptr;
    // Compared as 64 bits before the narrowing to size_t, so a huge size cannot wrap round to a
    // small one.
    if (file_size > max) {
        close(fd);
        return nullptr;
    }
    const size_t len = size_t(file_size);
    // One byte for an empty file: malloc(0) may return null, which would look like a failure. An
    // empty file thus gives a non-null pointer and size 0.
    auto *data = static_cast<unsigned char *>(std::malloc(len ? len : 1));
    size_t got = 0;
    while (data && got < len) {
        const ssize_t n = read(fd, data + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file here means the file shrank after its size was taken; got then falls short
        // of len and the whole read fails.
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (!data || got != len) {
        std::free(data);
        return nullptr;
    }
    *size = len;
    return data;
}

bool rl_file_write(const char *path, const void *data, size_t size) {
    if (!path || !path[0] || (!data && size)) return false;
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing comes first so that it happens after a short write too. It also flushes the buffer,
    // so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

unsigned char *LoadFileData(const char *fileName, int *dataSize) {
    if (dataSize) *dataSize = 0;
    if (g_load_data) return g_load_data(fileName, dataSize);
    size_t n = 0;
    unsigned char *d = rl_file_read(fileName, k_plain_max, &n);
    if (d && dataSize) *dataSize = int(n);
    return d;
}

// A load callback's buffer ends up here as well, so it must come from malloc.
void UnloadFileData(unsigned char *data) { std::free(data); }

char *rl_file_read_text(const char *path, size_t max) {
    size_t n = 0;
    unsigned char *d = rl_file_read(path, max, &n);
    if (!d) return nullptr;
    // Kept apart from d because a failed realloc leaves the old block to be freed. A 5-byte file
    // grows to 6 bytes, with the zero at t[5].
    auto *t = static_cast<char *>(std::realloc(d, n + 1));
    if (!t) {
        std::free(d);
        return nullptr;
    }
    t[n] = 0;
    return t;
}

char *LoadFileText(const char *fileName) {
    if (g_load_text) return g_load_text(fileName);
    // One less than the limit, so the text and its zero together stay within INT_MAX bytes.
    return rl_file_read_text(fileName, k_plain_max - 1);
}

void UnloadFileText(char *text) { std::free(text); }

bool SaveFileData(const char *fileName, void *data, int dataSize) {
    if (g_save_data) return g_save_data(fileName, data, dataSize);
    // The sign is tested before the cast, which would turn -1 into an enormous size.
    return dataSize >= 0 && rl_file_write(fileName, data, size_t(dataSize));
}

bool SaveFileText(const char *fileName, const char *text) {
    if (g_save_text) return g_save_text(fileName, text);
    return text && rl_file_write(fileName, text, std::strlen(text));
}

bool FileExists(const char *fileName) {
    struct stat st;
    return fileName && stat(fileName, &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const char *dirPath) {
    struct stat st;
    return dirPath && stat(dirPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty file also gives 0, so this cannot tell it from a missing one.
int GetFileLength(const char *fileName) {
    struct stat st;
    if (!fileName || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size > INT_MAX ? INT_MAX : int(st.st_size);
}

long GetFileModTime(const char *fileName) {
    struct stat st;
    if (!fileName || stat(fileName, &st) != 0) return 0;
    return long(st.st_mtime);
}

const char *GetFileExtension(const char *fileName) {
    if (!fileName) return nullptr;
    const char *slash = std::strrchr(fileName, '/');
    const char *base = slash ? slash + 1 : fileName;
    const char *dot = std::strrchr(base, '.');
    // The result points into fileName. "a.d/x.tar.gz" gives ".gz", while "a.d/x" and ".profile"
    // give null.
    return dot && dot != base ? dot : nullptr;
}

const char *GetApplicationDirectory() {
    static char dir[4096];
    if (!dir[0]) {
        // readlink writes no terminator, so room is left for it.
        const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 2);
        // dir is still empty here, so the next call tries again.
        if (n <= 0) return "./";
        dir[n] = 0;
        char *slash = std::strrchr(dir, '/');
        if (slash) slash[1] = 0;
    }
    return dir;
}

void TraceLog(int logLevel, const char *text, ...) {
    static const char *const k_words[] = {"", "trace: ", "debug: ", "", "warning: ", "error: ", "fatal: "};
    // Keeps the index inside k_words; level 3 passes and prints without a word.
    if (logLevel < 1 || logLevel > 6 || !text) return;
    char line[2048];
    va_list ap;
    va_start(ap, text);
    std::vsnprintf(line, sizeof line, text, ap);
    va_end(ap);
    std::fprintf(stderr, "[rl] %s%s\n", k_words[logLevel], line);
}
