// Form sets: the container in which a whole collection of standard forms is shipped, a POSIX
// ustar archive compressed as exactly one zstd frame. Read into memory with strict checks (one
// frame that records its size, sizes and counts within limits, good header checksums, only plain
// files and folders, safe relative paths, no path twice) and looked up by path. The caller owns
// the set; entries and data pointers live until form_set_free. Any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t FORM_SET_UNPACKED_MAX = 50331648;  // 48 MiB
constexpr size_t FORM_SET_FILE_MAX = 2097152;       // 2 MiB
constexpr int FORM_SET_FILES_MAX = 2000;
constexpr size_t FORM_SET_PATH_MAX = 256;

struct form_set_file {
    char path[FORM_SET_PATH_MAX + 1];
    size_t offset;  // of its first byte in the unpacked archive
    size_t size;
};

struct form_set {
    int count;
    form_set_file *files;
    uint8_t *data;  // the whole unpacked archive
    size_t size;
};

// Reads a set; false with the set empty and the reason in msg (when msg_size > 0).
bool form_set_open(const uint8_t *bytes, size_t len, form_set *set, char *msg, size_t msg_size);
// The entry with exactly that path, or null.
const form_set_file *form_set_find(const form_set *set, const char *path);
// The entry's first byte; its size says how many are its.
const uint8_t *form_set_data(const form_set *set, const form_set_file *file);
// Frees the table and the data and empties the record; a null set is ignored.
void form_set_free(form_set *set);
// True for a relative path of safe components (no empty, "." or ".." part, no leading "/",
// no control character, DEL or backslash).
bool form_set_path_ok(const char *path);
