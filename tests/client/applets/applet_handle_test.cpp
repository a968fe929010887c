// Handles and the graphics budget over a kind made for the test ("Blob": a size it counts and a
// count of frees), in a real applet state: the budget at push and after a change in place, the
// unloaded and type errors, the locked metatable, giving an object away and collection.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "client/applets/host/applet_handle.h"
#include "tests/client/applets/applet_fixture.h"

namespace handle_budget_test {

namespace {

// Drives handles from Lua through small C functions added to a running applet, so refusals,
// messages and accounting are seen as an applet meets them. No graphics memory is taken:
// blob_gauge reports the size a blob claims, and blob_unload only counts frees in g_frees. The
// fixture resets that count and starts a new applet for each test, then shuts the host down.
// Handles that must outlive one eval are kept in the Lua table T, so later lines of a test depend
// on what earlier ones left there.
struct blob {
    int64_t bytes;
};
int g_frees = 0;

void blob_unload(void *) { g_frees++; }
int64_t blob_gauge(const void *o) { return static_cast<const blob *>(o)->bytes; }
// True means that one value was pushed for the field. False is returned with nothing pushed, and
// the script then gets the "has no field" error.
bool blob_member(lua_State *L, void *o, const char *key) {
    if (std::string(key) != "bytes") return false;
    lua_pushinteger(L, static_cast<blob *>(o)->bytes);
    return true;
}
const applet_handle_type k_blob{"Blob", sizeof(blob), blob_unload, blob_member, blob_gauge};
// Same size and same functions for gauge and unload as k_blob, so a check that accepted one for
// the other would go unnoticed by layout; only the type itself tells them apart.
const applet_handle_type k_other{"Other", sizeof(blob), blob_unload, nullptr, blob_gauge};

int l_make(lua_State *L) {
    const blob b{luaL_checkinteger(L, 1)};
    // A missing second argument reads as false, so make(n) gives a Blob and make(n, true) an
    // Other.
    applet_handle_push(L, lua_toboolean(L, 2) ? &k_other : &k_blob, &b);
    return 1;
}
int l_unload(lua_State *L) {
    applet_handle_unload(L, 1, &k_blob);
    return 0;
}
int l_check(lua_State *L) {
    lua_pushinteger(L, static_cast<blob *>(applet_handle_check(L, 1, &k_blob))->bytes);
    return 1;
}
int l_grow(lua_State *L) {
    blob *b = static_cast<blob *>(applet_handle_check(L, 1, &k_blob));
    const int64_t to = luaL_checkinteger(L, 2);
    // The room is asked for the new total size, not for the increase.
    if (!applet_handle_gpu_room(L, 1, &k_blob, to)) lua_pushboolean(L, 0);
    else lua_pushboolean(L, 1);
    // Only a true third argument changes the object, and it does so even when the answer was no,
    // which lets a test go past the budget on purpose. If applet_handle_regauge raises, the pushed
    // answer is never returned.
    if (lua_toboolean(L, 3)) {
        b->bytes = to;
        applet_handle_regauge(L, 1, &k_blob);
    }
    return 1;
}
int l_disown(lua_State *L) {
    applet_handle_disown(L, 1, &k_blob);
    return 0;
}
int l_used(lua_State *L) {
    lua_pushinteger(L, applet_gpu_used(applet_of(L)));
    return 1;
}

// Starts the eval applet and adds the test's functions to its globals.
applet_rec *blob_applet(AppletTree &t) {
    // T is created by main.lua itself, so the expressions run later only have to set fields in it.
    AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + "T = {}\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    if (!a || !applet_start(a)) return nullptr;
    const luaL_Reg fns[] = {{"make", l_make},   {"unload", l_unload}, {"check", l_check}, {"grow", l_grow},
                            {"disown", l_disown}, {"used", l_used}};
    for (const luaL_Reg &f : fns) applet_add_global(a, f.name, f.func);
    return a;
}

constexpr int64_t MiB = 1048576;

}  // namespace

class AppletHandle : public ::testing::Test {
protected:
    AppletTree t;
    applet_rec *a = nullptr;
    void SetUp() override {
        g_frees = 0;
        a = blob_applet(t);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // applet; TearDown still runs.
        ASSERT_NE(a, nullptr);
    }
    void TearDown() override { applet_host_shutdown(); }
    std::string eval(const std::string &src) { return applet_eval(a, src); }
};

TEST_F(AppletHandle, TheBudgetRefusesTheObjectThatDoesNotFitAndKeepsTheOthers) {
    // The eval applet accepts only expressions, so statements are wrapped in a function that is
    // called on the spot. Four objects of 60 MB make 240; 17 more would be 257 and are refused,
    // while 16 more reach exactly 256 and fit.
    EXPECT_EQ(eval("(function() T.keep = {} for i = 1, 4 do T.keep[i] = make(60 * 1048576) end return used() end)()"),
              std::to_string(240 * MiB));
    EXPECT_EQ(eval("make(17 * 1048576)"), "!case:1: graphics memory limit reached (256 MB) loading a Blob");
    EXPECT_EQ(g_frees, 1) << "the refused object is freed";
    EXPECT_EQ(eval("check(T.keep[1]), T.keep[4].bytes, used()"),
              std::to_string(60 * MiB) + "|" + std::to_string(60 * MiB) + "|" + std::to_string(240 * MiB));
    EXPECT_EQ(eval("make(16 * 1048576) ~= nil, used()"), "true|" + std::to_string(256 * MiB));
}

// The rows run in order in one applet: the first stores T.h already unloaded, and the rows that
// use T.h rely on it. The brackets round the last pcall cut its results down to the first, leaving
// out the message.
TEST_F(AppletHandle, UnloadedHandlesTypeErrorsAndTheLockedMetatable) {
    const struct {
        const char *src, *want;
    } rows[] = {
        {"(function() T.h = make(10) unload(T.h) return used() end)()", "0"},
        {"unload(T.h)", "!case:1: bad argument #1 to 'unload' (Blob was already unloaded)"},
        {"check(T.h)", "!case:1: bad argument #1 to 'check' (Blob was unloaded)"},
        {"T.h.bytes", "!case:1: Blob was unloaded"},
        {"tostring(T.h), tostring(make(1))", "Blob (unloaded)|Blob"},
        {"check(5)", "!case:1: bad argument #1 to 'check' (Blob expected, got number)"},
        {"check(make(1, true))", "!case:1: bad argument #1 to 'check' (Blob expected, got Other)"},
        {"make(1).nothing", "!case:1: Blob has no field 'nothing'"},
        {"getmetatable(make(1)), getmetatable(make(1, true))", "locked|locked"},
        {"(pcall(setmetatable, make(1), {}))", "false"},
    };
    for (const auto &r : rows) EXPECT_EQ(eval(r.src), r.want) << r.src;
}

TEST_F(AppletHandle, AChangeInPlaceIsChargedAndPastTheBudgetUnloadsTheObject) {
    EXPECT_EQ(eval("(function() T.a1 = make(100 * 1048576) T.a2 = make(100 * 1048576) return used() end)()"),
              std::to_string(200 * MiB));
    // The object's present 100 MB do not count against its new size: with T.a2's 100, 156 makes
    // 256 and fits, while 157 makes 257 and does not. Without a third argument nothing changes in
    // these calls.
    EXPECT_EQ(eval("grow(T.a1, 156 * 1048576), grow(T.a1, 157 * 1048576), grow(T.a1, 257 * 1048576)"), "true|false|false");
    EXPECT_EQ(eval("grow(T.a1, 150 * 1048576, true), used()"), "true|" + std::to_string(250 * MiB));
    // 200 + 100 is past 256. The change has already been made by then, so the object is unloaded
    // and an error raised; the 100 MB still in use below are T.a2's.
    EXPECT_EQ(eval("grow(T.a1, 200 * 1048576, true)"),
              "!case:1: graphics memory limit reached (256 MB): the Blob was unloaded");
    EXPECT_EQ(g_frees, 1);
    EXPECT_EQ(eval("tostring(T.a1), used()"), "Blob (unloaded)|" + std::to_string(100 * MiB));
    EXPECT_EQ(eval("grow(T.a1, 1)"), "!case:1: bad argument #1 to 'grow' (Blob was unloaded)");
}

TEST_F(AppletHandle, AGivenAwayObjectIsNotFreedAndACollectedOneIs) {
    // Giving an object away takes its size off the count and leaves the handle looking unloaded,
    // but the free function is not called: the object now belongs to whoever took it.
    EXPECT_EQ(eval("(function() T.d = make(5 * 1048576) disown(T.d) return used(), tostring(T.d) end)()"), "0|Blob (unloaded)");
    EXPECT_EQ(eval("disown(T.d)"), "!case:1: bad argument #1 to 'disown' (Blob was unloaded)");
    EXPECT_EQ(g_frees, 0);
    EXPECT_EQ(eval("(function() local x = make(3 * 1048576) x = nil collectgarbage() return used() end)()"), "0");
    EXPECT_EQ(g_frees, 1);
    // Closing the state collects what is still held; the slot's count falls back to 0.
    EXPECT_EQ(eval("(function() T.kept = make(7 * 1048576) return used() end)()"), std::to_string(7 * MiB));
    applet_stop(a);
    EXPECT_EQ(applet_gpu_used(a), 0);
    // One free for the collected x and one for T.kept. T.d was given away, so closing the state
    // does not free it.
    EXPECT_EQ(g_frees, 2);
}

}  // namespace handle_budget_test
