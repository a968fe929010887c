// The applet linter: reads an applet's main.lua as its author types it and lists findings with
// their lines: a compile error, names not defined, globals made inside functions, library members
// that do not exist, wrong argument counts, unknown ui options, request commands and event names,
// manifest fields the client cannot read without running the file, unused locals and locals that
// hide a library, unchecked nil locals, and bodies sent over the air that bits.schema would pack.
// It never runs the applet: it compiles it in a scratch state made as an applet's is, reads the
// compiled chunk for globals and otherwise works on the text with the lexer's spans. Caller's
// thread; the scratch state is closed before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

struct lint_item {
    int32_t line;   // from 1; 0 when unknown
    uint8_t error;  // 1 the file does not compile
    char text[203];
};

// The findings' count (may exceed cap); the first cap are stored sorted by line, an error before
// the warnings of its line; a repeat of a stored line and text is dropped and not counted. 0 when
// no Lua state can be made.
int lua_lint(const char *src, size_t len, lint_item *items, int cap);

// One read (kind 1) or write (kind 2) of a global name in compiled code; member: the constant key
// a read is indexed by at once (empty when none). depth 0 is the main chunk.
typedef void (*lint_global_fn)(int kind, const char *name, const char *member, int line, int depth, void *user);
// When the value at idx is a compiled Lua function: calls fn once per global access in it and in
// its nested functions and returns 1; otherwise 0 (also when the chunk is not Lua 5.4's).
int lua_scan_globals(lua_State *L, int idx, lint_global_fn fn, void *user);
