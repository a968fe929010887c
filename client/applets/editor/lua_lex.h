// A small restartable lexer over Lua source for the editor: it finds the spans of keywords,
// strings, comments, numbers and applet library names written as `name.`; names, operators and
// punctuation give no span. A state carries what spans lines (long strings and comments, short
// strings ended by a backslash-z escape), and a cache of states at line starts lets a redraw start
// near the lines it shows. The highlighting, the linter and completion share it. Any thread; a
// cache belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdint>

enum lualex_kind : int32_t {
    LUALEX_KEYWORD = 1,
    LUALEX_STRING = 2,
    LUALEX_COMMENT = 3,
    LUALEX_NUMBER = 4,
    LUALEX_LIBRARY = 5,
};

struct lualex_span {
    uint64_t start, end;  // byte offsets, end one past the last byte
    int32_t kind;         // lualex_kind
};

// The zero state is the state at a text's start.
struct lualex_state {
    uint8_t mode;      // 0 code, 1 long string, 2 long comment, 3 short string
    uint8_t quote;     // the open short string's quote
    uint8_t skipping;  // a backslash-z escape still skipping white space
    int32_t level;     // the open long bracket's number of "="
};

enum : uint8_t { LUALEX_CODE = 0, LUALEX_LONG_STRING = 1, LUALEX_LONG_COMMENT = 2, LUALEX_SHORT_STRING = 3 };

struct lualex_checkpoint {
    uint64_t offset;
    lualex_state state;
};

// Checkpoints at line starts at least 1024 bytes apart, the first at offset 0; zero-initialise.
struct lualex_cache {
    lualex_checkpoint *points;
    size_t count, cap;
};

// A byte of a Lua name: a letter, a digit or "_".
inline bool lualex_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Scans text[start, min(end, len)) from *state, stores at most cap spans in order (none with no
// array or a negative cap), leaves the state where the scan stopped and returns the spans stored.
int lualex_scan(const char *text, size_t len, size_t start, size_t end, lualex_state *state, lualex_span *spans,
                int cap);
// The state at offset (held to len), from the nearest checkpoint, adding checkpoints on the way;
// the zero state when the first checkpoint cannot be stored.
lualex_state lualex_state_at(lualex_cache *cache, const char *text, size_t len, size_t offset);
// Forgets the checkpoints and keeps their memory: call whenever the text changes.
void lualex_cache_reset(lualex_cache *cache);
// Frees the checkpoints and zeroes the cache.
void lualex_cache_free(lualex_cache *cache);
