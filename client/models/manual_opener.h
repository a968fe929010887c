// Opening the user manual or the quick start (two HTML books installed with the client, pictures
// in "img" beside them) in the system's web browser: the books are found in the installation,
// copied with their pictures into the client's data folder (so a package that goes away keeps
// them working), and handed to the system; the copy on the project's web site is offered when a
// book is missing or no browser starts. Every file and system operation goes through a table, so
// the finding and copying work on any table. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct manual_env {
    std::string exe_dir;   // the program's folder
    std::string copy_dir;  // where the books are copied to; empty: not copied
    bool (*is_file)(const char *path, void *user) = nullptr;
    bool (*stat)(const char *path, int64_t *size, int64_t *mtime_ns, void *user) = nullptr;
    // The plain files of folder (names under 128 characters); -1 when it cannot be read.
    int (*list)(const char *folder, char (*names)[128], int capacity, void *user) = nullptr;
    bool (*copy)(const char *from, const char *to, void *user) = nullptr;
    bool (*absolute)(const char *path, char *out, size_t size, void *user) = nullptr;
    bool (*open)(const char *path_or_address, void *user) = nullptr;
    void *user = nullptr;
};

struct manual_open_state {
    int result = 0;  // 0 nothing yet, 1 opened, 2 not installed, 3 no browser, 4 web opened, 5 no browser for it
    int book = 0;
    char path[1024] = {};
    char address[128] = {};
    bool copy_failed = false;
    char copy_dir[512] = {};
};

constexpr int MANUAL_IMG_MAX = 64;

// The system's table: the program's folder, "manual" in the client's data folder, the files, and
// the system's opener (xdg-open with the path as one argument).
const manual_env *manual_env_system();
// Fills the file operations of a table (stat, is_file, absolute, copy, list) with the system's.
void manual_env_system_files(manual_env *env);
// Book 0 the manual, 1 the quick start (any other: 0).
const char *manual_book_file(int book);
const char *manual_book_name(int book);
std::string manual_book_url(int book);
// The place-th path a book is looked for at (0..4); false after the last.
bool manual_candidate(const manual_env *env, int book, int place, char *out, size_t size);
// The place the book was found at (its absolute path in out), -1 when nowhere.
int manual_find(const manual_env *env, int book, char *out, size_t size);
// Copies the books and pictures of folder src into copy_dir where they are not up to date;
// false on any failure (more than 64 pictures among them). *copied counts the files copied.
bool manual_copy_out(const manual_env *env, const char *src, int *copied);
// A copy must be made again: sizes differ or the copy is older.
bool manual_copy_stale(int64_t src_size, int64_t src_mtime, int64_t copy_size, int64_t copy_mtime);
// Action 0 opens the manual, 1 the quick start, 2 the project's home page, 3 the web copy of the
// book last tried.
void manual_help_activate(manual_open_state *st, const manual_env *env, int action);
// The line shown under the manual bar.
std::string manual_help_status_text(const manual_open_state *st);
bool manual_help_offers_web_copy(const manual_open_state *st);
