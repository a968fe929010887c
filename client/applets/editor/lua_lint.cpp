// The applet linter: compile in a scratch state, then the checks on the compiled globals and on
// the text, collected and sorted by line.
#include "client/applets/editor/lua_lint.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/applets/editor/applet_api.h"
#include "client/applets/editor/lua_lex.h"
#include "client/applets/host/applet_host.h"
#include "common/payloads/applet_icon.h"
#include "common/text.h"

namespace {

// A line of 0 means no known source line, and such a finding sorts ahead of the rest. The error
// flag is 1 for a compile failure and 0 for what the later checks report, so it separates a file
// that cannot load from one that merely looks doubtful.
struct finding {
    int32_t line;
    uint8_t error;
    std::string text;
};

struct lint_run {
    std::vector<finding> found;

    // The attribute counts the implicit this as argument 1, which makes f number 4 and the
    // variadic part number 5. Text beyond 511 bytes is cut by vsnprintf, so long names or
    // signatures shorten a message instead of overrunning buf.
    [[gnu::format(printf, 4, 5)]] void add(int line, bool error, const char *f, ...) {
        char buf[512];
        va_list ap;
        va_start(ap, f);
        std::vsnprintf(buf, sizeof buf, f, ap);
        va_end(ap);
        found.push_back({line, static_cast<uint8_t>(error ? 1 : 0), buf});
    }
};

// The compiler's message without its "main.lua:N: " prefix, and N (0 without a prefix).
void compile_error(lint_run *run, const char *msg) {
    // An empty or null message still has to yield a finding, otherwise a file that failed to
    // compile would come back with nothing reported.
    if (!msg || !msg[0]) {
        run->add(0, true, "the file does not compile");
        return;
    }
    int line = 0;
    const char *text = msg;
    static const char PREFIX[] = "main.lua:";
    // The prefix matches because lua_lint loads the source under the chunk name "@main.lua", and
    // Lua drops the "@" in its messages. The two strings have to change together, or errors would
    // lose their line.
    if (std::strncmp(msg, PREFIX, sizeof PREFIX - 1) == 0) {
        const char *p = msg + sizeof PREFIX - 1;
        int n = 0;
        const char *digits = p;
        while (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
        if (p > digits && p[0] == ':' && p[1] == ' ') {
            line = n;
            text = p + 2;
        }
    }
    // The message goes through "%s" because it can quote source text, and a percent sign in that
    // must not be read as a format.
    run->add(line, true, "%s", text);
}

}  // namespace

// ---- globals in the compiled chunk --------------------------------------------------------------
// The chunk lua_dump writes, read here because the interpreter's prototypes are not public: the
// 5.4 header, then per function its code, constants, upvalues, nested functions and debug
// information (line deltas, absolute lines, locals, upvalue names).

namespace {

// Functions nested deeper than this are left unscanned without a finding. read_proto has its own,
// higher limit, and going past that one rejects the whole chunk.
constexpr int SCAN_DEPTH_MAX = 200;
// Opcode numbers belong to one bytecode version. They hold here because read_header rejects a
// chunk with a different signature, so the two must be updated together.
constexpr uint8_t OP_GETTABUP = 11, OP_GETFIELD = 14, OP_SETTABUP = 15;
constexpr int ABS_LINE = -0x80;

// The part of a compiled function that the scan needs. const_type and const_str are parallel, with
// an empty string where the constant is not a string, and lines has one entry per instruction, so
// the index of a code entry is valid there too.
struct proto {
    int line_defined = 0;
    std::vector<uint32_t> code;
    std::vector<int> const_type;  // the constant's type tag
    std::vector<std::string> const_str;
    std::vector<std::string> upvalue_names;
    std::vector<int> lines;  // per instruction
    std::vector<std::unique_ptr<proto>> protos;
};

struct chunk_reader {
    const uint8_t *p, *end;
    // Once cleared, this is not set again, so reading may run on after a failure and be judged at
    // the end. After a failure size() returns 0, which makes later counts zero and strings empty
    // and lets the remaining loops finish at once.
    bool ok = true;

    uint8_t byte() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    bool take(void *out, size_t n) {
        // The comparison is made on the bytes left, not on p + n, so a huge n cannot form a
        // pointer past the buffer. A null out skips the bytes.
        if (static_cast<size_t>(end - p) < n) {
            ok = false;
            return false;
        }
        if (out) std::memcpy(out, p, n);
        p += n;
        return true;
    }
    // Sizes and counts: 7-bit groups, most significant first, the last with its top bit set.
    uint64_t size() {
        // Worked example: the bytes 0x01 0x80 give 1 first, then (1 << 7) | 0 = 128, and the top
        // bit of the second byte ends the number. Ten bytes without an end mark count as a damaged
        // chunk.
        uint64_t x = 0;
        for (int i = 0; i < 10 && ok; i++) {
            const uint8_t b = byte();
            x = (x << 7) | (b & 0x7F);
            if (b & 0x80) return x;
        }
        ok = false;
        return 0;
    }
    // A count of items at least min_bytes long each, refused when the chunk cannot hold them.
    size_t count(size_t min_bytes) {
        const uint64_t n = size();
        // Dividing the remaining bytes avoids the overflow that n * min_bytes could have. With 100
        // bytes left and items of 4, a count of 25 passes and 26 fails, so the resize calls that
        // use the result stay in proportion to the chunk.
        if (!ok || (min_bytes && n > static_cast<uint64_t>(end - p) / min_bytes)) {
            ok = false;
            return 0;
        }
        return static_cast<size_t>(n);
    }
    std::string str() {
        // The stored number is the length plus one, and 0 stands for no string. A stored 6 is
        // therefore followed by five bytes; no terminator is stored.
        const uint64_t n = size();
        if (!ok || n == 0) return {};
        if (n - 1 > static_cast<uint64_t>(end - p)) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(p), static_cast<size_t>(n - 1));
        p += n - 1;
        return s;
    }
};

// Checks that the chunk has the layout the rest of the reader assumes. The integer and the float
// are copied as raw memory and compared with known values, so a different byte order or number
// format is refused here instead of being misread later.
bool read_header(chunk_reader *r) {
    static const uint8_t sig[] = {0x1B, 'L', 'u', 'a', 0x54, 0x00, 0x19, 0x93, '\r', '\n', 0x1A, '\n', 4, 8, 8};
    uint8_t head[sizeof sig];
    if (!r->take(head, sizeof head) || std::memcmp(head, sig, sizeof sig) != 0) return false;
    int64_t i = 0;
    double n = 0;
    if (!r->take(&i, 8) || !r->take(&n, 8)) return false;
    if (i != 0x5678 || n != 370.5) return false;
    r->byte();  // the main function's upvalue count
    return r->ok;
}

// Reads one function and, by recursion, those nested in it. The fields have no tags or offsets, so
// each must be consumed in exactly this order even when its value is dropped; skipping one would
// shift everything after it. The result is usable only if r->ok still holds at the end.
std::unique_ptr<proto> read_proto(chunk_reader *r, int depth) {
    if (depth > 250) {
        r->ok = false;
        return nullptr;
    }
    auto f = std::make_unique<proto>();
    r->str();  // source
    f->line_defined = static_cast<int>(r->size());
    r->size();  // last line
    r->byte();  // parameters
    r->byte();  // vararg
    r->byte();  // stack size
    f->code.resize(r->count(4));
    for (uint32_t &ins : f->code) r->take(&ins, 4);
    const size_t nk = r->count(1);
    f->const_type.resize(nk);
    f->const_str.resize(nk);
    for (size_t i = 0; i < nk && r->ok; i++) {
        const int tt = r->byte();
        f->const_type[i] = tt;
        // The tag decides how many bytes follow: 3 and 19 have eight, 4 and 20 a string, and 0, 1
        // and 17 nothing. With an unknown tag the position of the next constant cannot be known,
        // so reading fails.
        if (tt == 3 || tt == 19)
            r->take(nullptr, 8);
        else if (tt == 4 || tt == 20)
            f->const_str[i] = r->str();
        else if (tt != 0 && tt != 1 && tt != 17)
            r->ok = false;
    }
    const size_t nup = r->count(3);
    r->take(nullptr, nup * 3);
    const size_t np = r->count(1);
    // Nested functions come before this function's own debug information, so the recursion has to
    // finish before the line deltas can be read.
    for (size_t i = 0; i < np && r->ok; i++) f->protos.push_back(read_proto(r, depth + 1));
    const size_t nli = r->count(1);
    std::vector<int8_t> deltas(nli);
    if (nli) r->take(deltas.data(), nli);
    const size_t nabs = r->count(2);
    std::vector<std::pair<uint64_t, int>> abs(nabs);
    for (auto &a : abs) {
        a.first = r->size();
        a.second = static_cast<int>(r->size());
    }
    const size_t nloc = r->count(3);
    for (size_t i = 0; i < nloc && r->ok; i++) {
        r->str();
        r->size();
        r->size();
    }
    const size_t nupn = r->count(1);
    for (size_t i = 0; i < nupn && r->ok; i++) f->upvalue_names.push_back(r->str());
    // Lines per instruction: deltas from the function's first line, with absolute lines where
    // a delta would not fit.
    f->lines.assign(f->code.size(), 0);
    int line = f->line_defined;
    size_t ai = 0;
    for (size_t pc = 0; pc < f->code.size() && pc < deltas.size(); pc++) {
        // The marker value is not a distance. The line comes from the first absolute entry that is
        // not before this instruction, and later deltas count on from it. ai only moves forward,
        // which relies on the entries being in instruction order.
        if (deltas[pc] == ABS_LINE) {
            while (ai < abs.size() && abs[ai].first < pc) ai++;
            if (ai < abs.size()) line = abs[ai].second;
        } else {
            line += deltas[pc];
        }
        f->lines[pc] = line;
    }
    return f;
}

// Lua compiles a global name as a field of the upvalue called _ENV, so this test tells global
// access from the use of other captured tables. It needs the upvalue names, which are part of the
// debug information.
bool is_env(const proto &f, unsigned up) { return up < f.upvalue_names.size() && f.upvalue_names[up] == "_ENV"; }

// Returns null for an index out of range or a constant that is not a string. The pointer refers
// into f and lives no longer than it does.
const std::string *string_const(const proto &f, unsigned k) {
    if (k >= f.const_type.size() || (f.const_type[k] != 4 && f.const_type[k] != 20)) return nullptr;
    return &f.const_str[k];
}

// Walks the instructions of one function, then its nested ones with depth + 1; depth 0 is the main
// chunk. fn gets kind 1 for a read and 2 for a write, and its strings are valid only during the
// call.
void scan_proto(const proto &f, int depth, lint_global_fn fn, void *user) {
    if (depth > SCAN_DEPTH_MAX) return;
    for (size_t pc = 0; pc < f.code.size(); pc++) {
        const uint32_t ins = f.code[pc];
        const uint8_t op = ins & 0x7F;
        // The operands sit at fixed bit positions: a in bits 7 to 14, b in 16 to 23, c in 24 to
        // 31. Bit 15 is a flag that does not matter here.
        const unsigned a = (ins >> 7) & 0xFF, b = (ins >> 16) & 0xFF, c = (ins >> 24) & 0xFF;
        if (op == OP_GETTABUP && is_env(f, b)) {
            const std::string *name = string_const(f, c);
            if (!name) continue;
            const char *member = "";
            // For ui.text the compiler loads ui into register a, and the next instruction fetches
            // the field "text" from that same register. Only this direct pair yields a member
            // name; if the table is used in another way, member stays empty and just the global is
            // reported.
            if (pc + 1 < f.code.size()) {
                const uint32_t next = f.code[pc + 1];
                if ((next & 0x7F) == OP_GETFIELD && ((next >> 16) & 0xFF) == a) {
                    const std::string *key = string_const(f, (next >> 24) & 0xFF);
                    if (key) member = key->c_str();
                }
            }
            fn(1, name->c_str(), member, f.lines[pc], depth, user);
        } else if (op == OP_SETTABUP && is_env(f, a)) {
            // In a write the operands shift: a is the upvalue and b the constant holding the name,
            // while a read has the upvalue in b and the name in c.
            const std::string *name = string_const(f, b);
            if (name) fn(2, name->c_str(), "", f.lines[pc], depth, user);
        }
    }
    for (const auto &p : f.protos)
        if (p) scan_proto(*p, depth + 1, fn, user);
}

// lua_dump may deliver the chunk in several pieces, so each is appended. Returning 0 tells it to
// go on.
int dump_writer(lua_State *, const void *p, size_t sz, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
    return 0;
}

}  // namespace

int lua_scan_globals(lua_State *L, int idx, lint_global_fn fn, void *user) {
    // A C function has no bytecode to dump, so it is turned away together with anything that is
    // not a function.
    if (!L || !fn || lua_type(L, idx) != LUA_TFUNCTION || lua_iscfunction(L, idx)) return 0;
    std::string bytes;
    // lua_dump works on the function at the top of the stack, so a copy is pushed and later
    // popped, leaving the caller's stack as it was.
    lua_pushvalue(L, idx);
    // The last argument, 0, keeps the debug information. Stripped of it, the chunk would have no
    // upvalue names, is_env would never match and no global would be found.
    const int rc = lua_dump(L, dump_writer, &bytes, 0);
    lua_pop(L, 1);
    if (rc != 0) return 0;
    chunk_reader r{reinterpret_cast<const uint8_t *>(bytes.data()), reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size()};
    if (!read_header(&r)) return 0;
    const std::unique_ptr<proto> main = read_proto(&r, 0);
    // The callback runs only after the whole chunk has been read without error, so a caller that
    // gets 0 has received no partial results.
    if (!r.ok || !main) return 0;
    scan_proto(*main, 0, fn, user);
    return 1;
}

// ---- checks on the text -----------------------------------------------------------------------------

namespace {

// Uses beyond this number are dropped by collect_use without a message, which bounds the memory
// and time spent on one file.
constexpr int GLOBAL_USES_MAX = 8192;
constexpr int SPANS_MAX = 65536;
constexpr size_t MANIFEST_TEXT_MAX = 4194304;
constexpr size_t MEMBER_MAX = 39;

// For these libraries a member absent from the scratch environment is reported. applet is not
// among them: library_calls checks its members against the API table instead.
const char *const CHECKED_LIBS[] = {"rl",   "ui",   "zevra", "fs",   "string", "table", "math", "os",
                                    "utf8", "coroutine", "json", "util", "geo",  "bits",  "sfx"};
const char *const HIDE_LIBS[] = {"ui",   "zevra", "applet", "rl",   "json",  "util", "geo",      "fs",
                                 "bits", "sfx",   "help",   "string", "table", "math", "utf8", "coroutine"};
// The libraries whose calls are looked up in the API table. string, table and math are not here,
// so their argument counts are not checked.
const char *const CALL_LIBS[] = {"ui", "zevra", "applet", "rl", "json", "util", "geo", "fs", "sfx", "bits"};

template <size_t N>
bool listed(const char *const (&list)[N], const std::string &w) {
    for (const char *x : list)
        if (w == x) return true;
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct global_use {
    int kind, line, depth;
    std::string name, member;
};

void collect_use(int kind, const char *name, const char *member, int line, int depth, void *user) {
    auto *uses = static_cast<std::vector<global_use> *>(user);
    // name and member are copied into std::string below, since the scan frees the memory they
    // point to before the uses are examined.
    if (uses->size() >= static_cast<size_t>(GLOBAL_USES_MAX)) return;
    uses->push_back({kind, line, depth, name, member});
}

// The source with the bytes inside strings and comments marked, and its line starts.
struct source_text {
    const char *t;
    size_t n;
    // Has n entries and must be filled before a check runs. The checks search the plain text, and
    // this array is what lets them ignore a match inside a string or comment.
    std::vector<uint8_t> hidden;  // per byte: 0 code, else the lexer's kind (string or comment)
    std::vector<size_t> line_starts;

    int line_of(size_t pos) const {
        return static_cast<int>(std::upper_bound(line_starts.begin(), line_starts.end(), pos) - line_starts.begin());
    }
    bool code(size_t i) const { return i < n && !hidden[i]; }
    // Gives 0 past the end, so callers can look one or two bytes ahead without testing the length
    // first. It does not consult hidden; where that matters, callers ask code().
    char at(size_t i) const { return i < n ? t[i] : 0; }
    // Stays on the line and stops at a comment, unlike skip_space, which crosses line breaks and
    // comments.
    size_t skip_blanks(size_t i) const {
        while (i < n && blank(t[i])) i++;
        return i;
    }
    size_t skip_space(size_t i) const {
        while (i < n && (space(t[i]) || hidden[i] == LUALEX_COMMENT)) i++;
        return i;
    }
    // A whole word of code at i: not inside a string or comment, not part of a longer name.
    bool word_at(size_t i, const char *w) const {
        const size_t k = std::strlen(w);
        if (i + k > n || std::memcmp(t + i, w, k) != 0 || !code(i)) return false;
        if (i > 0 && lualex_name_char(t[i - 1])) return false;
        return !(i + k < n && lualex_name_char(t[i + k]));
    }
    std::string word_from(size_t i, size_t *end) const {
        size_t e = i;
        while (e < n && lualex_name_char(t[e])) e++;
        *end = e;
        return std::string(t + i, e - i);
    }
};

struct arg_span {
    size_t start, end;  // trimmed
};

bool opens_block(const source_text &s, size_t i, size_t *len) {
    // for and while are left out because their do already opens the block; listing them would
    // count one end against two openings. then, else and elseif neither open nor close a block.
    for (const char *w : {"function", "if", "do", "repeat"})
        if (s.word_at(i, w)) {
            *len = std::strlen(w);
            return true;
        }
    return false;
}
bool closes_block(const source_text &s, size_t i, size_t *len) {
    for (const char *w : {"end", "until"})
        if (s.word_at(i, w)) {
            *len = std::strlen(w);
            return true;
        }
    return false;
}

// The top-level arguments of the call whose "(" is at open; false when the list is not closed.
bool call_args(const source_text &s, size_t open, std::vector<arg_span> *args, size_t *close) {
    int depth = 0;
    size_t start = open + 1;
    args->clear();
    // Trims white space and comments from both ends, so the first and last byte of a span belong
    // to the argument itself. Later checks look at just those bytes to recognise a table, a string
    // or a call.
    auto push = [&](size_t a, size_t b) {
        while (a < b && (space(s.t[a]) || s.hidden[a] == LUALEX_COMMENT)) a++;
        while (b > a && (space(s.t[b - 1]) || s.hidden[b - 1] == LUALEX_COMMENT)) b--;
        args->push_back({a, b});
    };
    for (size_t i = open + 1; i < s.n; i++) {
        // Skipping strings and comments keeps a comma or bracket inside them from splitting an
        // argument. In f("a,b", 2) only the second comma is seen, giving two arguments.
        if (!s.code(i)) continue;
        const char c = s.t[i];
        size_t k = 0;
        if (c == '(' || c == '[' || c == '{') {
            depth++;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                if (c != ')') return false;
                push(start, i);
                // f() leaves one empty span, as does a list holding nothing but a comment.
                // Clearing it makes the count 0 instead of 1.
                if (args->size() == 1 && (*args)[0].start == (*args)[0].end) args->clear();
                *close = i;
                return true;
            }
            depth--;
        } else if (lualex_name_char(c) && (i == 0 || !lualex_name_char(s.t[i - 1]))) {
            // Blocks count as nesting just as brackets do. In f(function(a, b) return a, b end, 3)
            // the function raises depth to 1 and its end brings it back to 0, so only the comma
            // before 3 separates arguments and the result is two.
            if (opens_block(s, i, &k)) depth++;
            else if (closes_block(s, i, &k)) depth--;
            if (k) i += k - 1;
        } else if (c == ',' && depth == 0) {
            push(start, i);
            start = i + 1;
        }
    }
    return false;
}

// How the arguments of one form of a signature count: required, total, or unlimited.
struct sig_form {
    // required counts the parameters outside square brackets and total counts them all. When
    // unlimited is set, total is no upper bound.
    int required = 0, total = 0;
    bool unlimited = false;
};

// Reads the argument counts out of the signature text itself. For f(a, b [, c]) it gives required
// 2 and total 3. A signature may show the member several times with different parameters, and each
// occurrence becomes one form.
std::vector<sig_form> sig_forms(const char *sig, const char *member) {
    std::vector<sig_form> forms;
    const size_t ml = std::strlen(member);
    for (const char *p = std::strstr(sig, member); p; p = std::strstr(p + 1, member)) {
        if (p[ml] != '(') continue;
        // Refuses a match at the tail of a longer name, such as text( inside settext(, while a dot
        // before the name is accepted.
        if (p != sig && p[-1] != '.' && lualex_name_char(p[-1])) continue;
        sig_form f;
        int square = 0, nest = 0;
        bool expect = true;  // a parameter may start here
        for (const char *q = p + ml + 1; *q; q++) {
            const char c = *q;
            if (c == ')' && nest == 0) break;
            if (c == '[') {
                square++;
            } else if (c == ']') {
                square--;
            } else if (c == ',' && nest == 0) {
                expect = true;
            } else if (c == '(' || c == '{') {
                // A parameter written as a bracketed group, such as {x, y}, counts once. Raising
                // nest keeps its inner commas and names from counting as further parameters.
                if (expect && nest == 0) {
                    f.total++;
                    if (square == 0) f.required++;
                    expect = false;
                }
                nest++;
            } else if (c == ')' || c == '}') {
                nest--;
            } else if (c == '.' && q[1] == '.' && q[2] == '.') {
                if (nest == 0) f.unlimited = true;
                expect = false;
                q += 2;
            } else if (lualex_name_char(c) && expect && nest == 0) {
                f.total++;
                if (square == 0) f.required++;
                expect = false;
            }
        }
        forms.push_back(f);
    }
    return forms;
}

struct linter {
    source_text s;
    lint_run *run;

    bool ends_with(const arg_span &a, const char *w) const {
        const size_t k = std::strlen(w);
        return a.end - a.start >= k && std::memcmp(s.t + a.end - k, w, k) == 0;
    }
    std::string text(const arg_span &a) const { return std::string(s.t + a.start, a.end - a.start); }

    void check_count(const char *lib, const std::string &member, const applet_api_row &row, size_t member_at,
                     const std::vector<arg_span> &args) {
        const std::vector<sig_form> forms = sig_forms(row.sig, member.c_str());
        // A signature without a readable parameter list says nothing about counts, so the call
        // passes.
        if (forms.empty()) return;
        const int given = static_cast<int>(args.size());
        bool expands = false;
        if (!args.empty()) {
            const arg_span &last = args.back();
            // A final call or ... can supply any number of values, so too few written arguments
            // prove nothing. Parentheses around a call cut it to one value in Lua, hence the test
            // on the first byte. Too many written arguments are still reported.
            expands = last.start < last.end &&
                      (ends_with(last, "...") || (ends_with(last, ")") && s.t[last.start] != '('));
        }
        for (const sig_form &f : forms)
            if ((f.required <= given || expands) && (f.unlimited || f.total >= given)) return;
        // One matching form is enough to accept the call. If none fits, the message describes the
        // first: with required 2 and total 3, one argument reads "at least 2" and four read "at
        // most 3".
        const sig_form &f = forms[0];
        const bool fewer = given < f.required;
        const int count = fewer ? f.required : f.total;
        run->add(s.line_of(member_at), false, "%s.%s takes %s %d argument%s, this call gives %d: %s", lib, member.c_str(),
                 fewer ? "at least" : "at most", count, count == 1 ? "" : "s", given, row.sig);
    }

    // A short string literal at a: its body (at most 63 bytes, no backslash or line break).
    bool literal(size_t a, size_t end, std::string *out) const {
        if (a >= end || (s.t[a] != '"' && s.t[a] != '\'')) return false;
        const char q = s.t[a];
        for (size_t i = a + 1; i < end; i++) {
            const char c = s.t[i];
            if (c == q) {
                if (i - a - 1 > 63) return false;
                *out = std::string(s.t + a + 1, i - a - 1);
                // True only when the closing quote ends the argument, so "a" .. x is not taken for
                // the literal "a". out may already be written when this returns false, so it must
                // not be used then.
                return i + 1 == end;
            }
            if (c == '\\' || c == '\n' || c == '\r') return false;
        }
        return false;
    }

    void check_event_or_command(const std::string &member, const std::vector<arg_span> &args) {
        if (args.empty()) return;
        std::string name;
        // A name built at run time cannot be judged from the text, so only plain literals are
        // looked up.
        if (!literal(args[0].start, args[0].end, &name)) return;
        const int line = s.line_of(args[0].start);
        if (member == "request") {
            if (applet_api_find("request", name.c_str())) return;
            if (const applet_api_row *near = applet_api_nearest("request", "command", name.c_str()))
                run->add(line, false, "zevra.request: '%s' is not a command open to applets (did you mean %s?)", name.c_str(),
                         near->name);
            else
                run->add(line, false, "zevra.request: '%s' is not a command open to applets (help(\"request\") lists them)%s",
                         name.c_str(), "");
        } else {
            // An empty name, or one ending in "*", passes unchecked. An unknown event is reported
            // only if a similar name exists, whereas an unknown request is reported either way.
            if (name.empty() || name.back() == '*' || applet_api_find("event", name.c_str())) return;
            if (const applet_api_row *near = applet_api_nearest("event", "event", name.c_str()))
                run->add(line, false, "zevra.on: '%s' is not an event name (did you mean %s?)", name.c_str(), near->name);
        }
    }

    void check_options(const std::string &member, const applet_api_row &row, const std::vector<arg_span> &args) {
        if (args.empty() || !std::strstr(row.sig, "opts")) return;
        const arg_span &last = args.back();
        // Only a table written out in the call can be inspected; options held in a variable pass
        // unchecked.
        if (last.end - last.start < 2 || s.t[last.start] != '{' || s.t[last.end - 1] != '}') return;
        int depth = 0;
        // True where a new field may begin, at the start and after a comma or semicolon at depth
        // 0. It keeps names inside values from being taken for options: in {w = a, h = b} only w
        // and h are looked up.
        bool field_start = true;
        for (size_t i = last.start + 1; i + 1 < last.end; i++) {
            if (!s.code(i)) continue;
            const char c = s.t[i];
            if (c == '{' || c == '(' || c == '[') {
                depth++;
                field_start = false;
            } else if (c == '}' || c == ')' || c == ']') {
                depth--;
            } else if ((c == ',' || c == ';') && depth == 0) {
                field_start = true;
            } else if (lualex_name_char(c) && field_start && depth == 0) {
                field_start = false;
                size_t e = 0;
                const std::string name = s.word_from(i, &e);
                const size_t eq = s.skip_space(e);
                // Needs a single "=" after the name, so a positional value and a comparison such
                // as a == b are not read as an option.
                if (s.at(eq) == '=' && s.at(eq + 1) != '=' && !applet_api_option_known(name.c_str())) {
                    if (const char *near = applet_api_option_nearest(name.c_str()))
                        run->add(s.line_of(i), false, "ui.%s has no option '%s' (did you mean '%s'?)", member.c_str(),
                                 name.c_str(), near);
                    else
                        run->add(s.line_of(i), false, "ui.%s has no option '%s'; its options: %s", member.c_str(), name.c_str(),
                                 row.opts[0] ? row.opts : "key");
                }
                i = e - 1;
            } else if (!space(c)) {
                field_start = false;
            }
        }
    }

    // The body of a message sent over the air, when bits.schema would carry it in far fewer bits.
    void airtime_hint(const arg_span &arg, const char *call) {
        arg_span body = arg;
        if (body.start >= body.end) return;
        // A table argument is a message with fields, and only its top-level body field matters.
        // The search narrows body to that field's value; without one there is nothing to judge.
        if (s.t[body.start] == '{') {
            bool found = false;
            int depth = 0;
            for (size_t i = body.start + 1; i < body.end && !found; i++) {
                if (!s.code(i)) continue;
                const char c = s.t[i];
                if (c == '{' || c == '(' || c == '[') depth++;
                else if (c == '}' || c == ')' || c == ']') depth--;
                else if (depth == 0 && s.word_at(i, "body")) {
                    const size_t eq = s.skip_space(i + 4);
                    if (s.at(eq) != '=' || s.at(eq + 1) == '=') continue;
                    size_t v = s.skip_space(eq + 1), e = v;
                    int d = 0;
                    // The value runs to the next comma or semicolon at its own depth, or to the
                    // table's closing brace, which the bound leaves out.
                    for (; e < body.end - 1; e++) {
                        if (!s.code(e)) continue;
                        const char x = s.t[e];
                        if (x == '{' || x == '(' || x == '[') d++;
                        else if (x == '}' || x == ')' || x == ']') d--;
                        else if (d == 0 && (x == ',' || x == ';')) break;
                    }
                    while (e > v && space(s.t[e - 1])) e--;
                    body = {v, e};
                    found = true;
                }
            }
            if (!found) return;
        }
        while (body.end > body.start && space(s.t[body.end - 1])) body.end--;
        if (body.start >= body.end) return;
        const std::string b = text(body);
        // These calls already produce compact bytes, so finding one anywhere in the body silences
        // the hint.
        for (const char *packed : {"bits.", ":pack(", "string.pack", "string.char"})
            if (b.find(packed) != std::string::npos) return;
        if (b == "\"\"" || b == "''") return;
        // One call of a named function over the whole body: its result is unknown here.
        size_t e = 0;
        if (lualex_name_char(b[0])) {
            size_t p = 0;
            while (p < b.size() && (lualex_name_char(b[p]) || b[p] == '.' || b[p] == ':')) p++;
            std::vector<arg_span> inner;
            size_t close = 0;
            // Holds only if the closing parenthesis is the last byte of the body, that is, if the
            // body is one call. encode(x) ends the check here, while encode(x) .. "," goes on, as
            // does a call to one of the four functions below.
            if (p < b.size() && b[p] == '(' && call_args(s, body.start + p, &inner, &close) && close + 1 == body.end) {
                const std::string fn = b.substr(0, p);
                if (fn != "json.encode" && fn != "string.format" && fn != "tostring" && fn != "table.concat") return;
            }
        }
        (void)e;
        const char *what = nullptr;
        if (b.find("json.encode") != std::string::npos) {
            what = "JSON text";
        } else {
            bool has_literal = false;
            for (size_t i = body.start; i < body.end; i++)
                if (s.hidden[i] == LUALEX_STRING) has_literal = true;
            if (has_literal || b.find("string.format") != std::string::npos || b.find("tostring(") != std::string::npos ||
                b.find("..") != std::string::npos)
                what = "text";
        }
        // A plain variable or a number reaches this point with what still null, and stays silent
        // because its content is not visible in the text.
        if (!what) return;
        run->add(s.line_of(body.start), false,
                 "%s: this body is %s; numbers, choices and flags packed with bits.schema take a fraction of the airtime "
                 "(help(\"bits\"))",
                 call, what);
    }

    void library_calls() {
        for (const char *lib : CALL_LIBS) {
            const size_t ll = std::strlen(lib);
            for (const char *p = std::strstr(s.t, lib); p && static_cast<size_t>(p - s.t) < s.n; p = std::strstr(p + 1, lib)) {
                const size_t at = static_cast<size_t>(p - s.t);
                if (!s.word_at(at, lib)) continue;
                // A library name after a dot or colon is a field or method of something else, as
                // in app.ui.text, and not the library.
                if (at > 0 && (s.t[at - 1] == '.' || s.t[at - 1] == ':')) continue;
                size_t i = s.skip_blanks(at + ll);
                // Two dots are a concatenation of the name, not a member access.
                if (s.at(i) != '.' || s.at(i + 1) == '.') continue;
                i = s.skip_blanks(i + 1);
                if (!lualex_name_char(s.at(i))) continue;
                size_t me = 0;
                const std::string member = s.word_from(i, &me);
                if (member.size() > MEMBER_MAX) continue;
                const size_t member_at = i;
                const size_t open = s.skip_blanks(me);
                const bool call = s.at(open) == '(';
                std::vector<arg_span> args;
                size_t close = 0;
                const bool have_args = call && call_args(s, open, &args, &close);
                const applet_api_row *row = applet_api_find(lib, member.c_str());
                if (std::strcmp(lib, "applet") == 0) {
                    if (member == "send" && have_args && args.size() >= 2) airtime_hint(args[1], "applet.send");
                    // Done before the test for a call, because many uses of applet are settings
                    // such as applet.title = "...", which have no argument list.
                    if (!row)
                        if (const applet_api_row *near = applet_api_nearest("applet", nullptr, member.c_str()))
                            run->add(s.line_of(member_at), false,
                                     "applet.%s is not an applet setting or call (did you mean applet.%s?)", member.c_str(),
                                     near->name);
                }
                if (!have_args) continue;
                if (row && std::strcmp(row->kind, "fn") == 0 && std::strchr(row->sig, '('))
                    check_count(lib, member, *row, member_at, args);
                if (std::strcmp(lib, "zevra") == 0) {
                    if (member == "applet_send" && args.size() >= 2) airtime_hint(args[1], "zevra.applet_send");
                    if (member == "request" || member == "on") check_event_or_command(member, args);
                }
                if (std::strcmp(lib, "ui") == 0 && row) check_options(member, *row, args);
            }
        }
        // A session's send, whatever the session is called.
        for (const char *p = std::strstr(s.t, ":send"); p && static_cast<size_t>(p - s.t) < s.n; p = std::strstr(p + 1, ":send")) {
            const size_t at = static_cast<size_t>(p - s.t);
            // The byte after ":send" must not continue the name, so a method such as :sender is
            // passed over.
            if (!s.code(at) || lualex_name_char(s.at(at + 5))) continue;
            const size_t open = s.skip_blanks(at + 5);
            std::vector<arg_span> args;
            size_t close = 0;
            if (s.at(open) == '(' && call_args(s, open, &args, &close) && !args.empty())
                airtime_hint(args[0], "session:send");
        }
    }

    // Whole-word occurrences of name in code, outside [from, to).
    bool used_elsewhere(const std::string &name, size_t from, size_t to) const {
        // Works on words and ignores scope: another local or a field of the same name also counts
        // as a use. A report that a local is unused therefore means the name occurs nowhere else
        // in the code.
        for (const char *p = std::strstr(s.t, name.c_str()); p && static_cast<size_t>(p - s.t) < s.n;
             p = std::strstr(p + 1, name.c_str())) {
            const size_t at = static_cast<size_t>(p - s.t);
            if (at >= from && at < to) continue;
            if (s.word_at(at, name.c_str())) return true;
        }
        return false;
    }

    size_t line_start(size_t pos) const {
        while (pos > 0 && s.t[pos - 1] != '\n') pos--;
        return pos;
    }
    size_t line_end(size_t pos) const {
        while (pos < s.n && s.t[pos] != '\n') pos++;
        return pos;
    }

    // Every later indented line that indexes a top-level local that starts as nil, with no check
    // for it in its function.
    void nil_indexes(const std::string &name, size_t after) {
        // Assigned at column 0 somewhere: the author sets it up before use.
        for (size_t ls = 0; ls < s.n; ls = line_end(ls) + 1) {
            if (s.n - ls > name.size() && std::memcmp(s.t + ls, name.data(), name.size()) == 0 && s.code(ls) &&
                !lualex_name_char(s.at(ls + name.size()))) {
                const size_t eq = s.skip_blanks(ls + name.size());
                if (s.at(eq) == '=' && s.at(eq + 1) != '=') return;
            }
        }
        // At most 20 findings per name, so one unguarded variable in a long file does not flood
        // the list.
        int reported = 0;
        for (const char *p = std::strstr(s.t + after, name.c_str()); p && reported < 20 && static_cast<size_t>(p - s.t) < s.n;
             p = std::strstr(p + 1, name.c_str())) {
            const size_t at = static_cast<size_t>(p - s.t);
            if (!s.word_at(at, name.c_str())) continue;
            const size_t ls = line_start(at);
            if (ls == at || !blank(s.t[ls])) continue;  // only indented lines
            const char next = s.at(at + name.size());
            const bool indexed = next == ':' || next == '[' || (next == '.' && s.at(at + name.size() + 1) != '.');
            if (!indexed) continue;
            // The enclosing function: the nearest earlier line with less indentation that holds
            // "function" and is at least 8 bytes long.
            size_t indent = 0;
            while (blank(s.at(ls + indent))) indent++;
            // If no such line turns up this stays 0, and the search for a check covers the file
            // from its start.
            size_t fn_start = 0;
            for (size_t l = ls; l > 0;) {
                l = line_start(l - 1);
                size_t ind = 0;
                while (blank(s.at(l + ind))) ind++;
                const size_t le = line_end(l);
                if (ind < indent && le - l >= 8 && std::string(s.t + l, le - l).find("function") != std::string::npos) {
                    fn_start = l;
                    break;
                }
            }
            if (!checked_between(name, fn_start, at)) {
                run->add(s.line_of(at), false,
                         "'%s' starts as nil at the top of the file and is indexed here with no check for it in this "
                         "function (if %s then ... end)",
                         name.c_str(), name.c_str());
                reported++;
            }
        }
    }

    bool checked_between(const std::string &name, size_t from, size_t to) const {
        static const char *const before[] = {"if", "not", "elseif", "while", "and", "or", "return"};
        static const char *const after[] = {"and", "or", "then"};
        // Looks for the name in a position that suggests it was tested or set: next to one of the
        // listed words, compared, assigned, or followed by a comma. It stops before to, so the
        // indexed use itself is not considered; return x.y alone is no check of x.
        for (const char *p = std::strstr(s.t + from, name.c_str()); p && static_cast<size_t>(p - s.t) < to;
             p = std::strstr(p + 1, name.c_str())) {
            const size_t at = static_cast<size_t>(p - s.t);
            if (!s.word_at(at, name.c_str())) continue;
            const size_t e = s.skip_blanks(at + name.size());
            for (const char *w : after)
                if (s.word_at(e, w)) return true;
            const char c = s.at(e), d = s.at(e + 1);
            if ((c == '~' && d == '=') || (c == '=' && d == '=') || c == '=' || c == ',') return true;
            size_t b = at;
            while (b > 0 && blank(s.t[b - 1])) b--;
            size_t ws = b;
            while (ws > 0 && lualex_name_char(s.t[ws - 1])) ws--;
            if (ws < b) {
                const std::string w(s.t + ws, b - ws);
                for (const char *g : before)
                    if (w == g) return true;
            }
        }
        return false;
    }

    void locals() {
        for (size_t at = 0; at + 5 <= s.n; at++) {
            if (s.t[at] != 'l' || !s.word_at(at, "local")) continue;
            size_t i = s.skip_blanks(at + 5);
            const bool is_function = s.word_at(i, "function");
            if (is_function) i = s.skip_blanks(i + 8);
            std::vector<std::string> names;
            // Collects the names of local a, b or the single name of local function f, stepping
            // over attributes such as <const>. It takes at most 16 names and stops at one longer
            // than 63 bytes.
            while (names.size() < 16 && lualex_name_char(s.at(i))) {
                size_t e = 0;
                const std::string name = s.word_from(i, &e);
                if (name.size() > 63) break;
                names.push_back(name);
                i = s.skip_blanks(e);
                if (s.at(i) == '<') {
                    while (i < s.n && s.t[i] != '>' && s.t[i] != '\n') i++;
                    i = s.skip_blanks(i + 1);
                }
                if (is_function || s.at(i) != ',') break;
                i = s.skip_blanks(i + 1);
            }
            if (names.empty()) continue;
            // Ends after the names and before any "=", so the initial value lies outside the range
            // that used_elsewhere ignores. In local x = x the second x counts as a use.
            const size_t stmt_end = i;
            const bool has_value = !is_function && s.at(i) == '=' && s.at(i + 1) != '=';
            size_t value = has_value ? s.skip_blanks(i + 1) : 0;
            const bool value_nil = has_value && s.word_at(value, "nil");
            const bool starts_nil = !is_function && (!has_value || value_nil);
            const int line = s.line_of(at);
            const bool column0 = at == 0 || s.t[at - 1] == '\n';
            for (const std::string &name : names) {
                // A leading underscore exempts a name from the three checks below.
                if (name[0] == '_') continue;
                if (listed(HIDE_LIBS, name)) {
                    // local ui = ui keeps the library under its own name, so nothing is hidden.
                    const bool same = names.size() == 1 && has_value && s.word_at(value, name.c_str());
                    if (!same) run->add(line, false, "the local '%s' hides the %s library from here on", name.c_str(), name.c_str());
                }
                if (!used_elsewhere(name, at, stmt_end)) run->add(line, false, "the local '%s' is never used%s", name.c_str(), "");
                if (column0 && starts_nil) nil_indexes(name, stmt_end);
            }
        }
    }

    void parameters() {
        for (size_t at = 0; at + 8 <= s.n; at++) {
            if (s.t[at] != 'f' || !s.word_at(at, "function")) continue;
            // The search for the parameter list ends with the line, so names that continue on the
            // next line are not examined.
            const size_t le = line_end(at);
            size_t open = at + 8;
            while (open < le && s.t[open] != '(') open++;
            if (open >= le || !s.code(open)) continue;
            for (size_t i = open + 1; i < le && s.t[i] != ')';) {
                if (!lualex_name_char(s.t[i])) {
                    i++;
                    continue;
                }
                size_t e = 0;
                const std::string name = s.word_from(i, &e);
                if (listed(HIDE_LIBS, name))
                    run->add(s.line_of(i), false, "the parameter '%s' hides the %s library inside this function", name.c_str(),
                             name.c_str());
                i = e;
            }
        }
    }

    void manifest() {
        if (s.n > MANIFEST_TEXT_MAX) return;
        const std::string src(s.t, s.n);
        for (const char *field : {"applet.title", "applet.menu"}) {
            const size_t at = src.find(field);
            if (at == std::string::npos) continue;
            char buf[256];
            // A field the scanner can read needs no advice; the value in buf is not used.
            if (applet_scan_field(src.c_str(), field, buf, sizeof buf)) continue;
            run->add(s.line_of(at), false, "%s is read without running the file: write it as %s = \"...\" on a line of its own",
                     field, field);
        }
        char icon[APPLET_ICON_MAX_TEXT + 1];
        int icon_line = 0;
        const int found = applet_icon_find(s.t, s.n, icon, sizeof icon, &icon_line);
        if (found == 2) {
            run->add(icon_line, false,
                     "applet.icon is read without running the file: write it as applet.icon = \"...\" at the start of a line, "
                     "at most 1024 characters, no backslash");
        } else if (found == 1) {
            size_t pos = 0;
            const int rc = applet_icon_parse(icon, nullptr, &pos);
            if (rc != ICON_OK)
                run->add(icon_line, false, "applet.icon is refused (%s): %s; the letter tile shows instead",
                         applet_icon_err_word(rc), applet_icon_err_text(rc));
        }
        if (found == 0) return;
        // A second icon line: the client reads only the first.
        for (size_t ls = 0; ls < s.n; ls = line_end(ls) + 1) {
            const size_t i = s.skip_blanks(ls);
            // Lines up to the icon already found are skipped, or that icon would be reported as
            // its own duplicate.
            if (s.line_of(i) <= icon_line) continue;
            if (s.n - i > 11 && std::memcmp(s.t + i, "applet.icon", 11) == 0) {
                // The next byte must be a blank or "=", so a longer name such as applet.icons does
                // not match.
                const char c = s.at(i + 11);
                if (c == ' ' || c == '\t' || c == '=') {
                    run->add(s.line_of(i), false, "a second applet.icon: the client reads only the first, on line %d", icon_line);
                    break;
                }
            }
        }
    }
};

bool in_env(lua_State *L, const std::string &name) {
    // The raw lookup ignores metatables. The linted chunk is compiled but never called, so the
    // table holds what the scratch state came with and none of the file's own globals. The final
    // pop removes both the value and the table.
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    const bool there = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 2);
    return there;
}

// The environment's library is a table without that member.
bool member_missing(lua_State *L, const std::string &lib, const std::string &member) {
    lua_pushglobaltable(L);
    lua_pushlstring(L, lib.data(), lib.size());
    // Stays false when the library itself is absent or is not a table, so no claim about a member
    // is made in that case.
    bool missing = false;
    if (lua_rawget(L, -2) == LUA_TTABLE) {
        lua_pushlstring(L, member.data(), member.size());
        missing = lua_rawget(L, -2) == LUA_TNIL;
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return missing;
}

void check_globals(lua_State *L, lint_run *run) {
    std::vector<global_use> uses;
    // Expects the compiled chunk on top of the stack. If the scan fails, no findings about globals
    // are added.
    if (!lua_scan_globals(L, -1, collect_use, &uses)) return;
    // Filled completely before any use is judged, because a function may mention a global that the
    // main chunk assigns further down. Only assignments at depth 0 count; one made inside a
    // function leads to the "new global" finding instead.
    std::set<std::string> defined;
    for (const global_use &u : uses)
        if (u.kind == 2 && u.depth == 0) defined.insert(u.name);
    for (const global_use &u : uses) {
        if (!in_env(L, u.name) && !defined.count(u.name)) {
            if (u.kind == 1)
                run->add(u.line, false, "'%s' is not defined (a typo, or a local used outside its block?)%s", u.name.c_str(), "");
            else if (u.depth >= 1)
                run->add(u.line, false, "new global '%s' inside a function: declare it at the top of main.lua, or make it local%s",
                         u.name.c_str(), "");
        }
        if (u.kind == 1 && !u.member.empty() && listed(CHECKED_LIBS, u.name) && member_missing(L, u.name, u.member))
            run->add(u.line, false, "%s.%s does not exist", u.name.c_str(), u.member.c_str());
    }
}

}  // namespace

int lua_lint(const char *src, size_t len, lint_item *items, int cap) {
    lua_State *L = applet_scratch_state();
    // Without a scratch state nothing is checked, and the result is the same 0 as for a file with
    // no findings.
    if (!L) return 0;
    lint_run run;
    if (!src) len = 0;
    // Mode "t" accepts source text only and refuses a precompiled chunk. When compiling fails,
    // that one error is the whole result, since the other checks assume a file that compiles.
    if (luaL_loadbufferx(L, src ? src : "", len, "@main.lua", "t") != LUA_OK) {
        compile_error(&run, lua_tostring(L, -1));
    } else {
        check_globals(L, &run);
        // The text checks read a terminated copy, with the bytes of strings and comments marked.
        std::string copy(src ? src : "", len);
        // The linter keeps pointers into copy and run, so both must outlive it. The terminator of
        // copy matters as well, because the checks search with strstr.
        linter lt{{copy.c_str(), len, std::vector<uint8_t>(len, 0), {}}, &run};
        lt.s.line_starts.push_back(0);
        for (size_t i = 0; i < len; i++)
            if (copy[i] == '\n') lt.s.line_starts.push_back(i + 1);
        std::vector<lualex_span> spans(SPANS_MAX);
        lualex_state st{};
        const int n = lualex_scan(copy.c_str(), len, 0, len, &st, spans.data(), SPANS_MAX);
        for (int i = 0; i < n; i++)
            if (spans[i].kind == LUALEX_STRING || spans[i].kind == LUALEX_COMMENT)
                std::memset(lt.s.hidden.data() + spans[i].start, spans[i].kind, spans[i].end - spans[i].start);
        lt.manifest();
        lt.library_calls();
        lt.locals();
        lt.parameters();
    }
    // The findings own their text, so the state can be closed before they are sorted and copied
    // out.
    applet_scratch_close(L);

    // Errors come before hints on the same line, and the stable sort leaves equal entries in the
    // order in which the checks found them.
    std::stable_sort(run.found.begin(), run.found.end(), [](const finding &a, const finding &b) {
        if (a.line != b.line) return a.line < b.line;
        return a.error > b.error;
    });
    int count = 0;
    // Pointers into run.found, which must not change from here on. An undefined name used twice on
    // one line gives two identical findings, and only the first is kept.
    std::vector<const finding *> kept;
    for (const finding &f : run.found) {
        bool repeat = false;
        for (const finding *k : kept)
            if (k->line == f.line && k->text == f.text) repeat = true;
        if (repeat) continue;
        kept.push_back(&f);
        // The count goes on after the array is full or when items is null. With 12 findings and
        // room for 10, ten are written and 12 is returned, so a caller must limit its own loop to
        // cap.
        if (items && count < cap) {
            items[count].line = f.line;
            items[count].error = f.error;
            text_copy(items[count].text, 200, f.text.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
        }
        count++;
    }
    return count;
}
