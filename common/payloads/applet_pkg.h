// Applet packages (.zvapp): one zstd frame holding a text header, the applet's files and an
// end line. Reading checks every rule and keeps the unpacked files in memory (it writes no
// file and runs nothing); packing builds the frame from files in memory. Also the name and
// path rules and the title and API level read from main.lua. Used by the shared repository on
// any thread; pure functions over caller buffers. A read package owns its content until
// applet_pkg_free; a packed file is a heap buffer the caller frees with free().
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t APPLET_PKG_MAX_FILE = 49152;       // bytes of the package file
constexpr size_t APPLET_PKG_MAX_CONTENT = 2097152;  // bytes unpacked
constexpr int APPLET_PKG_MAX_FILES = 128;
constexpr size_t APPLET_PKG_MAX_LINE = 323;  // characters before a line feed
constexpr size_t APPLET_PKG_NAME_MAX = 27;
constexpr size_t APPLET_PKG_PATH_MAX = 259;

struct applet_pkg_file {
    char path[APPLET_PKG_PATH_MAX + 1];
    const uint8_t *data;  // into the package's content
    size_t size;
};

struct applet_pkg {
    char name[APPLET_PKG_NAME_MAX + 1];
    int count;
    applet_pkg_file files[APPLET_PKG_MAX_FILES];
    uint8_t *content;  // owned; released by applet_pkg_free
    size_t content_len;
};

// A file handed to the packer; left unchanged.
struct applet_pkg_input {
    const char *path;
    const uint8_t *data;
    size_t size;
};

// 1 when the bytes are a valid package (pkg then owns the content); 0 with the reason in msg
// (cut to msg_cap) and pkg cleared.
int applet_pkg_read(const uint8_t *file, size_t len, applet_pkg *pkg, char *msg, size_t msg_cap);
// Frees the content and clears the record; null is allowed.
void applet_pkg_free(applet_pkg *pkg);
// The file with exactly this path, or null.
const applet_pkg_file *applet_pkg_find(const applet_pkg *pkg, const char *path);
// A new heap buffer holding the package file (*out_len bytes), or null with the reason in msg.
uint8_t *applet_pkg_pack(const char *name, const applet_pkg_input *files, int count, size_t *out_len,
                         char *msg, size_t msg_cap);
// True and the title (cut to cap - 1) when main.lua assigns applet.title a quoted text.
bool applet_pkg_title(const applet_pkg *pkg, char *out, size_t cap);
// The API level main.lua assigns to applet.needs, or 0.
int applet_pkg_needs(const applet_pkg *pkg);
int applet_needs_in_text(const char *text, size_t len);
bool applet_pkg_name_ok(const char *name);
bool applet_pkg_path_ok(const char *path);
