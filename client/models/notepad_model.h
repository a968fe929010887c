// The Notepad's editing model over a buffer the window owns: loading a file's bytes (line ends
// made line feeds, a file too long cut from its head or its end and then read-only), undo and
// redo of whole-text snapshots (one-character edits typed less than a second apart are one step),
// whether the text changed since it was loaded or saved and whether the file changed on disk,
// finding text without regard to letter case, and the name to show. UI thread only; one per
// Notepad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct notepad_snapshot {
    std::string text;
    size_t cursor = 0;
};

struct notepad_model {
    char *text = nullptr;
    size_t capacity = 0;  // bytes of text, the terminator included
    char path[512] = {};
    bool read_only = false, partial = false, from_end = false;
    uint32_t saved_hash = 0;
    bool changed = false;
    int64_t disk_time = 0, disk_size = 0;
    bool disk_valid = false;
    std::vector<notepad_snapshot> undo, redo;  // oldest first
    std::string shadow;                        // the text after the previous edit
    double last_edit_time = -1e9;
    bool last_edit_large = false;
};

// Load flags.
constexpr int NOTEPAD_READ_ONLY = 1, NOTEPAD_KEEP_END = 2, NOTEPAD_DROP_FIRST_LINE = 4;
constexpr int NOTEPAD_LINES_MAX = 14999;
constexpr int NOTEPAD_HISTORY_MAX = 50;
constexpr size_t NOTEPAD_HISTORY_BYTES = 4u * 1024 * 1024;

void notepad_init(notepad_model *m, char *buffer, size_t capacity);
void notepad_free(notepad_model *m);
// An empty, editable text without a path.
void notepad_new(notepad_model *m);
// A file's bytes into the buffer; false without capacity or bytes.
bool notepad_load(notepad_model *m, const char *path, const char *bytes, size_t size, int flags);
// The text was saved under path.
void notepad_mark_saved(notepad_model *m, const char *path);
// After every edit of the text by the window, with the cursor and the time in seconds.
void notepad_changed(notepad_model *m, size_t cursor, double now_s);
bool notepad_can_undo(const notepad_model *m);
bool notepad_can_redo(const notepad_model *m);
bool notepad_undo(notepad_model *m, size_t *cursor);
bool notepad_redo(notepad_model *m, size_t *cursor);
// Closing must ask about saving.
bool notepad_needs_ask(const notepad_model *m);
void notepad_set_stamp(notepad_model *m, int64_t time, int64_t size);
bool notepad_disk_changed(const notepad_model *m, int64_t time, int64_t size);
// The next (or previous) match of needle from a position, wrapping round; false when none.
bool notepad_find(const notepad_model *m, const char *needle, size_t from, bool forward, size_t *start, size_t *end,
                  bool *wrapped);
// The matches of needle (not overlapping); *number the 1-based number of the one starting at at.
int notepad_find_count(const notepad_model *m, const char *needle, size_t at, int *number);
// The file's name after its last separator; "Untitled" without one.
std::string notepad_display_name(const notepad_model *m);
// FNV-1a over a text.
uint32_t notepad_hash(const char *text);
