// Completion and call hints for applet code: what can be completed at the cursor (a library's
// members after its name and a dot, a command or event name inside the first string of
// zevra.request or zevra.on), the catalogue rows that match, and the catalogue call whose
// argument list holds the cursor. Pure functions over the text; any thread.
#pragma once

#include <cstddef>

struct applet_api_row;

struct comp_context {
    char lib[24];        // a library, or "request" or "event"
    char prefix[48];     // what is typed of the name so far
    size_t prefix_start; // byte offset of the prefix
    size_t cursor;
};

struct comp_call {
    const applet_api_row *row;
    int arg;  // top-level commas before the cursor in the call's parentheses
};

// True when there is something to complete at the cursor; fills ctx.
bool lua_comp_context(const char *text, size_t len, size_t cursor, comp_context *ctx);
// The rows that match (may exceed cap), the first cap stored in table order.
int lua_comp_rows(const comp_context *ctx, const applet_api_row **rows, int cap);
// False with no rows or when a row's name equals the prefix (the word is complete).
bool lua_comp_worth_showing(const comp_context *ctx, const applet_api_row *const *rows, int count);
// True when the cursor is inside the argument list of a catalogue call; fills out.
bool lua_comp_call(const char *text, size_t len, size_t cursor, comp_call *out);
