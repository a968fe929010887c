// The Notepad's Lua aids for an applet's source: keywords, strings, comments, numbers and the
// applet libraries' names coloured through the text area's span callback; the linter's problem
// shown in a row under the text with "Go to line" and "Next"; the completion list of library
// names as the operator types, and the call tip of the library call the cursor is in. The lexer,
// linter and catalogue are the applets' own (client/applets/editor). UI thread only; the state is
// this file's, one for the Notepad.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

#include "client/applets/editor/lua_lex.h"

struct vui_text_area_edit;
struct vui_text_span;
struct lint_item;

// The path ends in ".lua", any case: the text is coloured.
bool lua_hl_wanted(const char *path);
// A Lua file for the lint, the completion and the call tip: also longer than ".lua" alone.
bool lua_file_wanted(const char *path);

// The highlighting's cache: the lexer's states at line starts, the revision and length they are
// for, and the scans asked of the lexer: how many, where the last began and whether that was a
// line start (scanned in the state cached there) or a point within a long line (the plain state).
struct notepad_hl_cache {
    lualex_cache lex = {};
    uint32_t rev = 0;
    uint64_t len = 0;
    bool valid = false;
    uint32_t scans = 0;
    uint64_t scan_start = 0;
    bool scan_line_start = false;
};
// Nothing when the cache is valid for this revision; else the lexer's cache reset and this revision kept.
void lua_hl_sync(notepad_hl_cache *c, uint32_t rev);
// The text area's span callback (ctx: a notepad_hl_cache): the coloured tokens of [from, to).
int lua_hl_spans(void *ctx, const char *text, uint64_t len, uint64_t from, uint64_t to, vui_text_span *out, int cap);
// The colour of a lexer token kind; false for a kind drawn in the text colour.
bool lua_hl_colour(int kind, Color *out);

// One frame of the aids.
struct notepad_lua_frame {
    bool lua_file = false;  // lint, completion and call tip apply
    bool lint_row = false;  // a problem is shown under the text
    bool aids_ok = false;   // the window has the focus and no question is open
    bool list_open = false;
    bool text_focused = false;
    int goto_line = -1;     // a "Go to line" press: the line (1-based), 0 only the focus back
    bool focus_text = false;
};
// Before the buttons' row is laid out: the cache synced, the lint made when due, the list
// evaluated.
void notepad_lua_begin(notepad_lua_frame *f, const char *path, const char *text, uint32_t rev, double last_edit_s,
                       bool aids_ok);
// Installs the span callback (or takes it away) and tells the text area the list is open.
void notepad_lua_before_area(notepad_lua_frame *f, vui_text_area_edit *ta, bool text_focused);
// The keys of a frame the list takes while it is open.
struct notepad_lua_keys_in {
    bool down = false, up = false, escape = false, accept = false;  // accept: Tab or Enter
};
notepad_lua_keys_in notepad_lua_keys_now();
// The list's keys: Up, Down, Escape; Tab or Enter replaces the partial name with the chosen one
// when the text still fits cap: true with the cursor after it in *cursor.
bool notepad_lua_keys(notepad_lua_frame *f, const notepad_lua_keys_in &k, char *text, size_t cap,
                      vui_text_area_edit *ta, size_t *cursor);
// After an edit of the text area: remembered as typed when it was typed, not pasted, and moved the
// cursor by one (or forward over the characters of one busy frame, none a line feed) onto a name's
// character, a quote, "*" or "." (or to the text's start).
void notepad_lua_typed(const char *text, size_t cursor_before, size_t cursor_after, uint32_t rev, bool pasted);
// The lint row under the text area.
void notepad_lua_draw_lint(notepad_lua_frame *f, Rectangle row);
// The completion list, or else the call tip, at the caret.
void notepad_lua_draw_popups(notepad_lua_frame *f, const vui_text_area_edit *ta, Rectangle area, const char *text);

// Keeps the linter's findings (found may exceed what is kept) as the lint row's problems, the
// first one shown.
void notepad_lua_lint_take(const lint_item *items, int found);
// What the aids hold now, for tests: the lint problems kept and the one shown, the times the text
// was linted, the completion rows.
int notepad_lua_lint_count();
int notepad_lua_lint_runs();
int notepad_lua_lint_shown();
// The lint row's texts: the problem ("Does not compile: ..." and " (%d of %d)") and the button.
void notepad_lua_lint_texts(char *problem, size_t psize, char *button, size_t bsize);
void notepad_lua_lint_next();
// The "Go to line" press: the line to go to (0 when the problem has none).
int notepad_lua_lint_goto();
int notepad_lua_comp_count();
const char *notepad_lua_comp_name(int i);
int notepad_lua_comp_selected();
// The call tip's text of the last frame ("" none).
const char *notepad_lua_tip();
notepad_hl_cache *notepad_lua_hl();
void notepad_lua_reset();
