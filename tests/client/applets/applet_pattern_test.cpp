// The applets' counted string.find, match, gmatch and gsub against Lua's own, and a pattern that
// backtracks without end failing the applet instead of hanging.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_pattern_test {

// Every case returns one text describing all its results (or its error).
const char *const k_cases[] = {
    R"~(("hello world"):find("o w"))~",
    R"~(("hello world"):find("l+"))~",
    R"~(("hello"):find("l", 1, true))~",
    R"~(("a.b"):find(".", 1, true))~",
    R"~(("hello"):find("xyz"))~",
    R"~(("hello"):find("", 10))~",
    R"~(("hello"):find("", 6))~",
    R"~(("hello"):find("h", -10))~",
    R"~(("hello"):find("l", -2))~",
    R"~(("key = value"):match("(%w+)%s*=%s*(%w+)"))~",
    R"~(("  trim  "):match("^%s*(.-)%s*$"))~",
    R"~(("THE (quick) fox"):find("%((%a+)%)"))~",
    R"~(("f(a(b)c)d"):match("%b()"))~",
    R"~(("THE quick"):gsub("%f[%a]%a+", "X"))~",
    R"~(("hello world"):gsub("o", {o = "0"}))~",
    R"~(("abc"):gsub("%w", "%0%0"))~",
    R"~(("abc"):gsub("", "-"))~",
    R"~(("hello world"):gsub("(%w+)", "<%1>"))~",
    R"~(("x=1, y=2"):gsub("(%w+)=(%w+)", "%2=%1"))~",
    R"~(("abc"):gsub("b", function(c) return nil end))~",
    R"~(("abc"):gsub("b", function(c) return 7 end))~",
    R"~(("abc"):match("()b()"))~",
    R"~(("aaa"):gsub("a*", "-"))~",
    R"~(("hello"):gsub("l", "L", 1))~",
    R"~(("hello"):gsub("^h", "H"))~",
    R"~(("[test]"):match("^%[(.*)%]$"))~",
    R"~(("2024-01-15"):match("(%d+)-(%d+)-(%d+)"))~",
    R"~(("%d"):gsub("%%", "%%%%"))~",
    R"~(("a,b,,c"):gsub(",", ";"))~",
    R"~(("caf\xC3\xA9!"):match("[\128-\255]+"))~",
    R"~(("xAbCx"):match("%u+"))~",
    R"~(("test123"):match("^%a+%d+$"))~",
    R"~(("hello"):match(".-(l+)(.*)"))~",
    R"~(("abab"):find("(ab)%1"))~",
    R"~(("a-b_c"):match("[%w_%-]+"))~",
    R"~(("x]y"):match("[]x]+"))~",
    R"~(("^abc"):find("^^a"))~",
    R"~(("end$"):find("$", 1, true))~",
    R"~(("abc"):find("b()"))~",
    R"~(("a\0b"):find("\0"))~",
    R"~(("aXbXc"):match("[^X]+$"))~",
    R"~((function() local t = {} for w in ("one two  three"):gmatch("%a+") do t[#t + 1] = w end return table.concat(t, "|") end)())~",
    R"~((function() local t = {} for k, v in ("k1=v1;k2=v2"):gmatch("(%w+)=(%w+)") do t[#t + 1] = k .. v end return table.concat(t, "|") end)())~",
    R"~((function() local t = {} for p in ("abc"):gmatch("()") do t[#t + 1] = p end return table.concat(t, "|") end)())~",
    R"~((function() local t = {} for w in ("abcdef"):gmatch("%a", 4) do t[#t + 1] = w end return table.concat(t) end)())~",
    R"~(pcall(string.find, "x", "[a"))~",
    R"~(pcall(string.find, "x", "%"))~",
    R"~(pcall(string.gsub, "x", "x", "%2"))~",
    R"~(pcall(string.gsub, "x", "x", "%z"))~",
    R"~(pcall(string.find, "x", "(()"))~",
    R"~(pcall(string.find, "x", "%1"))~",
    R"~(pcall(string.find, "x", "%b"))~",
    R"~(pcall(string.find, "x", "%fx"))~",
    R"~(pcall(string.gsub, "x", "x", {x = {}}))~",
    R"~(pcall(string.rep("(", 40) .. "a" .. string.rep(")", 40), ""))~",
    R"~(pcall(string.find, string.rep("a", 300), string.rep("a?", 300) .. string.rep("a", 300)))~",
};

// pack writes each result as type:value, so the number 7 and the string 7 differ in the text. It
// counts with table.pack's n, which keeps nils: the results 'a', nil become string:a,nil:nil.
const char *const k_pack =
    "local function pack(...) local t = table.pack(...) local out = {} "
    "for i = 1, t.n do out[#out + 1] = type(t[i]) .. ':' .. tostring(t[i]) end return table.concat(out, ',') end ";

// Gives the reference answer from a fresh state that holds only Lua's standard libraries, so
// nothing of the applet host takes part. An expression that raises an error comes back as text
// too, marked with error:.
std::string plain_lua(const std::string &expr) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    const std::string code = std::string(k_pack) + "return pack(" + expr + ")";
    std::string out;
    if (luaL_dostring(L, code.c_str()) == LUA_OK)
        out = lua_tostring(L, -1);
    else
        out = std::string("error: ") + lua_tostring(L, -1);
    // The string behind lua_tostring belongs to the state, so it has been copied into out before
    // the state closes.
    lua_close(L);
    return out;
}

// Carries the source in and the result out through the one untyped pointer that applet_protected
// takes.
struct chunk_run {
    std::string code;
    std::string out;
};

// Runs as a C function inside the applet's protected call and finds the chunk_run pointer as its
// first argument. Load and run errors both leave by a Lua error, which may jump straight past this
// frame; the strings therefore belong to the caller and no local here needs a destructor.
int run_chunk(lua_State *L) {
    chunk_run *c = static_cast<chunk_run *>(lua_touserdata(L, 1));
    if (luaL_loadstring(L, c->code.c_str()) != LUA_OK) lua_error(L);
    lua_call(L, 0, 1);
    // pack returns the result of table.concat, so the value on top is a string and not nil.
    c->out = lua_tostring(L, -1);
    return 0;
}

TEST(AppletPattern, SameResultsAsLuasOwn) {
    AppletTree t;
    // An empty main.lua is enough: the test needs only the string functions that an applet's state
    // is given.
    AppletTree::put(t.shipped, "demo", "");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    for (const char *expr : k_cases) {
        chunk_run c{std::string(k_pack) + "return pack(" + expr + ")", ""};
        ASSERT_TRUE(applet_protected(a, run_chunk, &c, "a test")) << expr << ": " << applet_error(a);
        // Both sides load the same text with luaL_loadstring, so the chunk name and line in an
        // error message agree as well. That lets the malformed patterns be compared word for word.
        EXPECT_EQ(c.out, plain_lua(expr)) << expr;
    }
    applet_host_shutdown();
}

TEST(AppletPattern, APatternThatBacktracksWithoutEndRunsOutOfSteps) {
    AppletTree t;
    // Each of the 20 a* items can take any share of the 100,000 letters. As there is no b to find,
    // a matcher has to try every way of sharing them out before it can give up.
    AppletTree::put(t.shipped, "demo",
                    "function applet.__tick()\n"
                    "  return (\"a\"):rep(100000):find((\"a*\"):rep(20) .. \"b\")\n"
                    "end\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    // One frame runs the tick, and host_frame must return from it with the applet marked as
    // failed.
    host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    const std::string err = applet_error(a);
    // rfind with position 0 tests whether the text begins with the string. Only the beginning is
    // compared, so the amount named after the words stopped after is left open; main.lua:2 is the
    // line that calls find.
    EXPECT_EQ(err.rfind("main.lua:2: a timer, a task or a change watch ran too long: stopped after ", 0), 0u) << err;
    applet_host_shutdown();
}

}  // namespace applet_pattern_test
