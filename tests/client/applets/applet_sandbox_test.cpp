// The sandbox as zevra-applet-run builds it: what an applet state holds and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_sandbox_test {

// Compares whole lines, not parts: a line of the run must equal the prefix plus the text to its
// last character. The prefix names the applet, so nothing matches for an applet that is not called
// demo.
bool has_line(const RunResult &r, const std::string &line) {
    return std::find(r.lines.begin(), r.lines.end(), "zevra-client: applet demo: " + line) != r.lines.end();
}

// The script prints one labelled line per probe, and the checks below look for those lines. Probes
// that raise run under pcall, and select(2, ...) picks the error message, so the script goes on to
// the next one.
TEST(AppletSandbox, TheStateHoldsOnlyWhatAnAppletMayUse) {
    AppletTree t;
    const std::string dir = AppletTree::put(t.shipped, "demo", R"LUA(
local missing = {}
for _, name in ipairs({"io", "debug", "package", "dofile", "loadfile"}) do
  if rawget(_G, name) ~= nil then missing[#missing + 1] = name end
end
print("present: " .. table.concat(missing, ","))
print("dump: " .. tostring(rawget(string, "dump")))
local keys = {}
for k in pairs(os) do keys[#keys + 1] = k end
table.sort(keys)
print("os: " .. table.concat(keys, ","))
local f, err = load(string.char(27) .. "Lua" .. string.char(84, 0))
print("binary: " .. tostring(f) .. " " .. err)
print("gc: " .. select(2, pcall(setmetatable, {}, {__gc = print})))
print("index only: " .. type(setmetatable({}, {__index = {}})))
print("rep ok: " .. #string.rep("x", 16777216))
print("rep: " .. select(2, pcall(string.rep, "x", 16777217)))
print("undefined: " .. select(2, pcall(function() return x end)))
print("raw: " .. tostring(rawget(_G, "x")))
local u1 = require("lib.util")
local u2 = require("lib.util")
print("require: " .. tostring(u1 == u2) .. " " .. u1.loads())
print("dots: " .. select(2, pcall(require, "..x")))
print("colon: " .. select(2, pcall(require, "c:x")))
print("locked: " .. tostring(getmetatable(_G)) .. " " .. tostring(getmetatable("")))
function applet.draw() end
)LUA");
    // main.lua runs inside run_applet, so lib/util.lua has to be in place before that call. The
    // module counts its own runs in the global LOADS; rawget reads it, since a plain read of an
    // undefined global raises an error.
    mkdir((dir + "/lib").c_str(), 0755);
    test_write_file(dir + "/lib/util.lua", "local n = 0\nLOADS = (rawget(_G, 'LOADS') or 0) + 1\n"
                                           "return { loads = function() return tostring(LOADS) end }\n");
    const RunResult r = run_applet(t, "demo");
    EXPECT_EQ(r.status, 0) << r.text;
    // Nothing after the colon means that none of the five names was found: despite its name, the
    // table missing collects those that exist.
    EXPECT_TRUE(has_line(r, "present: ")) << r.text;
    EXPECT_TRUE(has_line(r, "dump: nil")) << r.text;
    EXPECT_TRUE(has_line(r, "os: clock,date,difftime,time")) << r.text;
    EXPECT_TRUE(has_line(r, "binary: nil attempt to load a binary chunk (mode is 't')")) << r.text;
    EXPECT_TRUE(has_line(r, "gc: applets cannot use __gc (a finalizer runs where we cannot stop it)")) << r.text;
    EXPECT_TRUE(has_line(r, "index only: table")) << r.text;
    EXPECT_TRUE(has_line(r, "rep ok: 16777216")) << r.text;
    EXPECT_TRUE(has_line(r, "rep: string.rep count above 16777216")) << r.text;
    EXPECT_TRUE(has_line(r, "undefined: main.lua:18: 'x' is not defined (a typo, or a local used outside its block?)"))
        << r.text;
    EXPECT_TRUE(has_line(r, "raw: nil")) << r.text;
    // The same table comes back twice and LOADS is still 1, so the second require did not run the
    // module again.
    EXPECT_TRUE(has_line(r, "require: true 1")) << r.text;
    EXPECT_TRUE(has_line(r, "dots: module name '..x' is not a file inside the applet's folder")) << r.text;
    EXPECT_TRUE(has_line(r, "colon: module name 'c:x' is not a file inside the applet's folder")) << r.text;
    EXPECT_TRUE(has_line(r, "locked: locked locked")) << r.text;
}

TEST(AppletSandbox, ANewGlobalAfterMainLuaFails) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo",
                    "count = 0\n"
                    "function applet.__tick() count = count + 1\n"
                    "  if count == 2 then fresh = 1 end end\n");
    // count reaches 2 in the second tick, and there the assignment to fresh fails; five frames
    // leave room for that. Assigning to count is allowed because main.lua created it while it ran.
    const RunResult r = run_applet(t, "demo", {"--frames", "5"});
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_TRUE(has_line(r, "main.lua:3: new global 'fresh' after main.lua ran (declare it at the top of main.lua, "
                            "or make it local)"))
        << r.text;
}

}  // namespace applet_sandbox_test
