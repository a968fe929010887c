// The applet linter over sources of each kind of finding, in a scratch state with the client's
// libraries, and the reader of compiled chunks pinned to the packaged Lua.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/applets/editor/lua_lint.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/rl_lib.h"
#include "client/applets/window/applet_ui.h"

namespace lua_lint_test {

struct found {
    int line;
    bool error;
    std::string text;
};

// Registration happens once per process however many tests call this, and the flag makes the later
// calls return at once.
void libraries() {
    static bool done = false;
    if (done) return;
    done = true;
    applet_libs_register();
    applet_host_add_lib("ui", applet_open_ui);
    applet_rl_register();
}

// The linter may find more than fits, so the copy stops at the smaller of n and cap, while count
// receives the full number.
std::vector<found> lint(const std::string &src, int cap = 32, int *count = nullptr) {
    libraries();
    std::vector<lint_item> items(static_cast<size_t>(cap));
    const int n = lua_lint(src.data(), src.size(), items.data(), cap);
    if (count) *count = n;
    std::vector<found> out;
    for (int i = 0; i < n && i < cap; i++) out.push_back({items[i].line, items[i].error != 0, items[i].text});
    return out;
}

// A clean source gives an empty string, which lets a test compare against "" and print the
// findings when it fails. A finding reads like "7 E unexpected symbol near '='", with W for a
// warning.
std::string show(const std::vector<found> &f) {
    std::string s;
    for (const found &x : f) s += std::to_string(x.line) + (x.error ? " E " : " W ") + x.text + "\n";
    return s;
}

TEST(LuaLint, FindingsOfEachKind) {
    struct Case {
        const char *src;
        std::vector<found> want;
    };
    // A syntax error comes alone and as an error; the rest are warnings. The bounds for a call
    // come from its signature: ui.button has five required arguments and one optional, so 3 is too
    // few and 7 too many, but a call such as rect() in last place may give several values and is
    // let through. A wrong option is reported on the line of its key, not of the call. "local ui =
    // ui" is accepted where "local json = 1" is not, and the same undefined name twice on a line
    // gives one finding.
    const Case cases[] = {
        {"local a = 1\nprint(a)\n\n\n\n\nlocal x = = 2\n", {{7, true, "unexpected symbol near '='"}}},
        {"count = 1\nfunction bump()\n  count = count + 1\nend\n", {}},
        {"function bump()\n  total = 1\nend\n",
         {{2, false, "new global 'total' inside a function: declare it at the top of main.lua, or make it local"}}},
        {"print(totl)\n", {{1, false, "'totl' is not defined (a typo, or a local used outside its block?)"}}},
        {"function applet.draw(w, h)\n  ui.buton(1, 2, 3, 4, 'ok')\nend\n", {{2, false, "ui.buton does not exist"}}},
        {"function applet.draw()\n  ui.button(1, 2, 3)\nend\n",
         {{2, false, "ui.button takes at least 5 arguments, this call gives 3: ui.button(x, y, w, h, label [, opts])"}}},
        {"function applet.draw()\n  ui.button(1, 2, 3, 4, 'a', {}, 7)\nend\n",
         {{2, false, "ui.button takes at most 6 arguments, this call gives 7: ui.button(x, y, w, h, label [, opts])"}}},
        {"local function rect() return 1, 2, 3, 4 end\nfunction applet.draw()\n  ui.button(1, 2, rect())\nend\n", {}},
        {"function applet.draw()\n  ui.button(1, 2, 3, 4, 'go', {\n    enabeld = true })\nend\n",
         {{3, false, "ui.button has no option 'enabeld' (did you mean 'enabled'?)"}}},
        {"function applet.draw()\n  ui.button(1, 2, 3, 4, 'go', { zzzz = true })\nend\n",
         {{2, false, "ui.button has no option 'zzzz'; its options: key enabled"}}},
        {"zevra.on(\"chta\", function(e) end)\n", {{1, false, "zevra.on: 'chta' is not an event name (did you mean chat?)"}}},
        {"local function f(e) end\nzevra.on(\"chta\", f)\n", {{2, false, "zevra.on: 'chta' is not an event name (did you mean chat?)"}}},
        {"zevra.on(\"chat_*\", function(e) end)\nzevra.on(\"radio\", function(e) end)\n", {}},
        {"zevra.request(\"get_stauts\", {}, function() end)\n",
         {{1, false, "zevra.request: 'get_stauts' is not a command open to applets (did you mean get_status?)"}}},
        {"zevra.request(\"reboot_station\", {}, function() end)\n",
         {{1, false, "zevra.request: 'reboot_station' is not a command open to applets (help(\"request\") lists them)"}}},
        {"-- ui.buton(1) and totl\nlocal s = \"ui.buton(1) totl zevra.on('chta')\"\nprint(s)\n", {}},
        {"local json = 1\nprint(json)\n", {{1, false, "the local 'json' hides the json library from here on"}}},
        {"local ui = ui\nprint(ui)\n", {}},
        {"local unused = 1\n", {{1, false, "the local 'unused' is never used"}}},
        {"function f(zevra)\n  return zevra\nend\nprint(f)\n",
         {{1, false, "the parameter 'zevra' hides the zevra library inside this function"}}},
        {"applet.tilte = \"x\"\n", {{1, false, "applet.tilte is not an applet setting or call (did you mean applet.title?)"}}},
        {"local room = applet.room({})\nfunction applet.receive(from, msg)\n  applet.send(from, {body = \"n=\" .. msg.body})\nend\nprint(room)\n",
         {{3, false,
           "applet.send: this body is text; numbers, choices and flags packed with bits.schema take a fraction of the airtime "
           "(help(\"bits\"))"}}},
        {"local schema = bits.schema({})\nfunction go(to, t)\n  applet.send(to, {body = schema:pack(t)})\nend\n", {}},
        {"local cfg\nfunction show()\n  print(cfg.name)\nend\nfunction ok()\n  if cfg then print(cfg.name) end\nend\n",
         {{3, false,
           "'cfg' starts as nil at the top of the file and is indexed here with no check for it in this function (if cfg then "
           "... end)"}}},
        {"applet.title = (\"x\")\n",
         {{1, false, "applet.title is read without running the file: write it as applet.title = \"...\" on a line of its own"}}},
        {"applet.icon = \"a\\\\b\"\napplet.icon = \"x\"\n",
         {{1, false,
           "applet.icon is refused (char): the icon holds a character it may not (letters, digits, + / , # and spaces only); "
           "the letter tile shows instead"},
          {2, false, "a second applet.icon: the client reads only the first, on line 1"}}},
        {"applet.icon = (\"x\")\n",
         {{1, false,
           "applet.icon is read without running the file: write it as applet.icon = \"...\" at the start of a line, at most "
           "1024 characters, no backslash"}}},
        {"local function helper() end\nhelper()\nlocal x <const> = 5\nprint(x)\n", {}},
        {"local a, b = 1\nprint(a)\n", {{1, false, "the local 'b' is never used"}}},
        {"function applet.draw(w, h)\n  local c = ui.column(0, 0, w, {gap = 4, bottom = h})\n  c:button('Go', {fill = true})\nend\n",
         {}},
        {"print(x)  print(x)\n", {{1, false, "'x' is not defined (a typo, or a local used outside its block?)"}}},
    };
    for (const Case &c : cases) {
        const std::vector<found> got = lint(c.src);
        // The count is asserted so that the loop cannot index past the shorter list, and the
        // message shows what was found.
        ASSERT_EQ(got.size(), c.want.size()) << c.src << "\ngot:\n" << show(got);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].line, c.want[i].line) << c.src;
            EXPECT_EQ(got[i].error, c.want[i].error) << c.src;
            EXPECT_EQ(got[i].text, c.want[i].text) << c.src;
        }
    }
}

TEST(LuaLint, SortedByLineAndCountedPastTheCapacity) {
    std::string src;
    for (int i = 40; i >= 1; i--) src += "print(undefined_" + std::to_string(i) + ")\n";
    int count = 0;
    const std::vector<found> got = lint(src, 32, &count);
    // The return value is the full 40 even though 32 were stored, and those kept are the ones from
    // the first 32 lines.
    EXPECT_EQ(count, 40);
    ASSERT_EQ(got.size(), 32u);
    for (int i = 0; i < 32; i++) EXPECT_EQ(got[static_cast<size_t>(i)].line, i + 1);
    EXPECT_EQ(got[0].text, "'undefined_40' is not defined (a typo, or a local used outside its block?)");
    // With no array and a capacity of 0 the call serves purely to count.
    EXPECT_EQ(lua_lint(src.data(), src.size(), nullptr, 0), 40);
}

// The applets that come with the client lint clean: the catalogue and the checks agree with the
// libraries as real applets use them.
TEST(LuaLint, TheShippedAppletsLintClean) {
    const std::filesystem::path root = std::filesystem::path(ZEVRA_SOURCE_DIR) / "client/resources/applets";
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".lua") continue;
        std::ifstream f(e.path());
        std::stringstream text;
        text << f.rdbuf();
        // Comparing the shown text with an empty string puts each finding into the failure
        // message, next to the path of the applet.
        EXPECT_EQ(show(lint(text.str())), "") << e.path();
        files++;
    }
    // If the folder held no Lua files the loop would pass without checking anything, so at least
    // two must have been read.
    EXPECT_GE(files, 2);
}

// Odd but valid code and every cut of it: the linter answers each without running past the text.
TEST(LuaLint, OddCodeAndEveryCutOfIt) {
    // The lines mix brackets inside strings and comments, calls with spread-out names, attributes
    // on locals and an unfinished table, so that a cut can land in the middle of any of these.
    const std::string odd =
        "local t = ui . button\n"
        "ui.button(1, 2, 3, 4, [==[ ) ]==], {[1] = 2, [\"x\"] = 3; y = {z = 1}})\n"
        "zevra.on('', function() end) zevra.request('', nil, nil)\n"
        "applet.send('N0AAA', {body = })\n"
        "local a <close> = nil local b <const>, c = 1\n"
        "s = ('x'):rep(3) .. #t .. 0x1p4 .. 1e-3\n"
        "function q(...) return ... end ui.text(q(1, 2, 3, 4))\n"
        "x = function() if a then return end repeat until true end\n"
        "session:send({body = string.format('%d', 1)}) applet.send(a, {body = json.encode(t)})\n"
        "--[[ ui.buton( ]] print(--[=[ ) ]=] b, c)\n";
    lint_item items[4];
    // The cut moves by three bytes at a time, from the empty text up to the full length at most.
    for (size_t cut = 0; cut <= odd.size(); cut += 3) {
        libraries();
        // The length passed is shorter than the buffer, and what follows it is more source and not
        // a terminator, so the linter has to stop by the length alone.
        const int n = lua_lint(odd.data(), cut, items, 4);
        EXPECT_GE(n, 0) << cut;
        // The text has ten lines and ends in a feed, so the highest line a finding can name is the
        // empty eleventh.
        for (int i = 0; i < n && i < 4; i++) EXPECT_LE(items[i].line, 11) << cut;
    }
    // The whole text compiles only without its broken fourth line.
    std::string whole = odd;
    // The nine characters of "{body = }" are replaced by a table that has a value, which removes
    // the syntax error.
    whole.replace(whole.find("{body = }"), 9, "{body = 1}");
    EXPECT_FALSE(lint(whole).empty());
    // A first finding that is only a warning shows that the text now compiles and the other checks
    // were reached.
    EXPECT_FALSE(lint(whole)[0].error) << show(lint(whole));
}

// The reader of compiled chunks: the packaged Lua must be 5.4, and every access is seen with its
// line, depth and the member read at once.
TEST(LuaLint, CompiledChunkReaderOnThePackagedLua) {
    // The layout of compiled code differs between Lua versions, so the reader is tied to this one
    // and the test stops here on another.
    ASSERT_EQ(LUA_VERSION_NUM, 504);
    lua_State *L = luaL_newstate();
    const char *src = "x = 1\nlocal t = ui.button\nfunction f()\n  return function() y = ui.text end\nend\n";
    // The chunk is loaded but not run, so ui need not exist in this state. The compiled function
    // stays on top of the stack, where the scan finds it at -1.
    ASSERT_EQ(luaL_loadbufferx(L, src, std::strlen(src), "@main.lua", "t"), LUA_OK);
    std::vector<std::string> seen;
    // The lambda captures nothing so that it can be passed as a plain function pointer, and the
    // vector travels through the user argument.
    auto fn = [](int kind, const char *name, const char *member, int line, int depth, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::to_string(kind) + " " + name + "." + member + " " +
                                                               std::to_string(line) + " " + std::to_string(depth));
    };
    EXPECT_EQ(lua_scan_globals(L, -1, fn, &seen), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"2 x. 1 0", "1 ui.button 2 0", "2 f. 3 0", "1 ui.text 4 2", "2 y. 4 2"}));
    // A C function has no compiled Lua code to read and the number below is no function at all, so
    // the scan answers 0 for both.
    lua_pushcfunction(L, [](lua_State *) { return 0; });
    EXPECT_EQ(lua_scan_globals(L, -1, fn, &seen), 0);
    lua_pushinteger(L, 3);
    EXPECT_EQ(lua_scan_globals(L, -1, fn, &seen), 0);
    lua_close(L);
}

}  // namespace lua_lint_test
