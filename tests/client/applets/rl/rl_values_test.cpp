// The rl library's readers and pushers on a plain Lua state: the shapes each struct takes (names
// before positions), the checks and their exact texts, arrays at their limit, nested tables
// blaming the outer argument, and what the pushers hand back.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/applets/rl/rl_values.h"

namespace rl_values_test {

namespace {

int l_v2(lua_State *L) {
    const Vector2 v = rl_checkVector2(L, 1);
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    return 2;
}
int l_col(lua_State *L) {
    const Color c = rl_checkColor(L, 1);
    for (int v : {c.r, c.g, c.b, c.a}) lua_pushinteger(L, v);
    return 4;
}
int l_int31(lua_State *L) {
    lua_pushinteger(L, rl_int(L, 1, 0, 31));
    return 1;
}
int l_float(lua_State *L) {
    lua_pushnumber(L, rl_float(L, 1));
    return 1;
}
int l_floatw(lua_State *L) {
    lua_pushnumber(L, rl_floatw(L, 1));
    return 1;
}
int l_str(lua_State *L) {
    size_t n = 0;
    rl_string(L, 1, 4096, &n);
    lua_pushinteger(L, lua_Integer(n));
    return 1;
}
int l_points(lua_State *L) {
    int n = -1;
    const Vector2 *p = rl_arrVector2(L, 1, &n);
    lua_pushinteger(L, n);
    lua_pushnumber(L, n > 0 ? p[n - 1].x : -1);
    return 2;
}
// arr2(t [, i, j]) and arr2b(_, t) (the array as argument 2), arr3(t), arrm(t): the elements i to j
// (all by default) read by the array reader, "x,y;x,y", then "|+1" when the reader left exactly its
// buffer on the stack.
template <typename T, T *(*read)(lua_State *, int, int *)>
int l_arr_at(lua_State *L, int arg) {
    const int top = lua_gettop(L);
    int n = -1;
    const T *p = read(L, arg, &n);
    const bool left_buffer = lua_gettop(L) == top + 1 && lua_type(L, -1) == LUA_TUSERDATA;
    const int from = arg == 1 && top >= 2 ? int(lua_tointeger(L, 2)) : 1;
    const int to = arg == 1 && top >= 3 ? int(lua_tointeger(L, 3)) : n;
    std::string out;
    for (int i = from; i >= 1 && i <= to && i <= n; i++) {
        float v[sizeof(T) / sizeof(float)];
        std::memcpy(v, &p[i - 1], sizeof v);
        if (!out.empty()) out += ';';
        for (size_t k = 0; k < sizeof v / sizeof *v; k++) {
            char t[32];
            std::snprintf(t, sizeof t, k ? ",%.9g" : "%.9g", double(v[k]));
            out += t;
        }
    }
    out += left_buffer ? "|+1" : "|stack";
    lua_pushstring(L, out.c_str());
    return 1;
}
int l_arr2(lua_State *L) { return l_arr_at<Vector2, rl_arrVector2>(L, 1); }
int l_arr2b(lua_State *L) { return l_arr_at<Vector2, rl_arrVector2>(L, 2); }
int l_arr3(lua_State *L) { return l_arr_at<Vector3, rl_arrVector3>(L, 1); }
int l_arrm(lua_State *L) { return l_arr_at<Matrix, rl_arrMatrix>(L, 1); }
int l_ints(lua_State *L) {
    int n = -1;
    const int *p = rl_arrInt(L, 1, 0, 1114111, &n);
    lua_pushinteger(L, n);
    lua_pushinteger(L, n > 0 ? p[0] : -1);
    return 2;
}
int l_mat(lua_State *L) {
    rl_pushMatrix(L, rl_checkMatrix(L, 1));
    return 1;
}
int l_cam(lua_State *L) {
    const Camera3D c = rl_checkCamera3D(L, 1);
    lua_pushinteger(L, c.projection);
    lua_pushnumber(L, c.target.x);
    lua_pushnumber(L, c.fovy);
    return 3;
}
int l_cam2(lua_State *L) {
    rl_pushCamera2D(L, rl_checkCamera2D(L, 1));
    return 1;
}
int l_npatch(lua_State *L) {
    const NPatchInfo n = rl_checkNPatchInfo(L, 1);
    lua_pushinteger(L, n.layout);
    lua_pushnumber(L, n.source.width);
    return 2;
}
int l_store(lua_State *L) {
    Camera3D c = rl_checkCamera3D(L, 1);
    c.fovy = 12;
    rl_storeCamera3D(L, 1, c);
    return 0;
}

// same2(t), same3(t), samem(t): the array read whole, against each element read alone by the
// struct reader, bit for bit: "n same" when all agree, else the first element that differs.
template <typename T, T *(*read_array)(lua_State *, int, int *), T (*read_one)(lua_State *, int)>
int l_same(lua_State *L) {
    int n = -1;
    const T *p = read_array(L, 1, &n);
    for (int i = 0; i < n; i++) {
        lua_rawgeti(L, 1, i + 1);
        const T one = read_one(L, lua_gettop(L));
        lua_pop(L, 1);
        if (std::memcmp(&one, &p[i], sizeof one) != 0) {
            lua_pushfstring(L, "element %d differs", i + 1);
            return 1;
        }
    }
    lua_pushfstring(L, "%d same", n);
    return 1;
}
int l_same2(lua_State *L) { return l_same<Vector2, rl_arrVector2, rl_checkVector2>(L); }
int l_same3(lua_State *L) { return l_same<Vector3, rl_arrVector3, rl_checkVector3>(L); }
int l_samem(lua_State *L) { return l_same<Matrix, rl_arrMatrix, rl_checkMatrix>(L); }

class Lua {
public:
    lua_State *L = luaL_newstate();
    Lua() {
        luaL_openlibs(L);
        const luaL_Reg fns[] = {{"v2", l_v2},       {"col", l_col},       {"int31", l_int31}, {"fl", l_float},
                                {"flw", l_floatw},  {"str", l_str},       {"pts", l_points},  {"ints", l_ints},
                                {"mat", l_mat},     {"cam", l_cam},       {"cam2", l_cam2},   {"npatch", l_npatch},
                                {"store", l_store}, {"arr2", l_arr2},     {"arr2b", l_arr2b}, {"arr3", l_arr3},
                                {"arrm", l_arrm},   {"same2", l_same2},   {"same3", l_same3}, {"samem", l_samem},
                                {nullptr, nullptr}};
        for (const luaL_Reg *f = fns; f->name; f++) lua_register(L, f->name, f->func);
    }
    ~Lua() { lua_close(L); }
    // The results of the expressions joined by "|", or "!" and the error.
    std::string eval(const std::string &src) {
        const std::string chunk = "local r = table.pack(" + src + ") local o = {} for i = 1, r.n do o[i] = tostring(r[i]) end "
                                  "return table.concat(o, '|')";
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=case") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string e = std::string("!") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return e;
        }
        std::string r = lua_tostring(L, -1);
        lua_pop(L, 1);
        return r;
    }
};

}  // namespace

TEST(RlValues, EachShapeReadsAsItsStructOrFailsWithItsText) {
    Lua lua;
    const struct {
        const char *src, *want;
    } rows[] = {
        {"v2({10, 20})", "10.0|20.0"},
        {"v2({x = 10, y = 20})", "10.0|20.0"},
        {"v2({x = 10, 20, 30})", "10.0|30.0"},
        {"v2({x = '10', y = 0})", "!case:1: bad argument #1 to 'v2' (Vector2 needs a number in field 'x' (or position 1))"},
        {"v2({x = false, 5, 6})", "!case:1: bad argument #1 to 'v2' (Vector2 needs a number in field 'x' (or position 1))"},
        {"v2({x = 1e39, y = 0})", "!case:1: bad argument #1 to 'v2' (Vector2 field 'x' is not a finite number)"},
        {"v2({x = 1e30, y = 0})", "1.0000000150475e+30|0.0"},
        {"v2(5)", "!case:1: bad argument #1 to 'v2' (Vector2 table expected, got number)"},
        {"fl(1e30)", "!case:1: bad argument #1 to 'fl' (number too large (limit 1e9))"},
        {"fl(1e9), fl(-1e9)", "1000000000.0|-1000000000.0"},
        {"fl(0/0)", "!case:1: bad argument #1 to 'fl' (number must be finite)"},
        {"fl('5')", "!case:1: bad argument #1 to 'fl' (number expected, got string)"},
        {"flw(1e30)", "1.0000000150475e+30"},
        {"flw(1e39)", "!case:1: bad argument #1 to 'flw' (number too large for a float)"},
        {"col({300, -5, 127.5})", "255|0|128|255"},
        {"col({r = 1, g = 2, b = 3, a = 4})", "1|2|3|4"},
        {"col({1, 2, 3, 'x'})", "1|2|3|255"},
        {"int31(31.9), int31(-0.5)", "31|0"},
        {"int31(32)", "!case:1: bad argument #1 to 'int31' (number out of range (0 to 31))"},
        {"cam({position = {0, 0, 0}, target = {1, 2, 3}, up = {0, 1, 0}, fovy = 45})", "0|1.0|45.0"},
        {"cam({{0, 0, 0}, {4, 2, 3}, {0, 1, 0}, 45, 1})", "1|4.0|45.0"},
        {"cam({{0, 0, 0}, {4, 2, 3}, {0, 1, 0}, 45, 2^31})", "!case:1: bad argument #1 to 'cam' (integer field out of range)"},
        {"cam({{0, 0, 0}, {'a', 2, 3}, {0, 1, 0}, 45})",
         "!case:1: bad argument #1 to 'cam' (Vector3 needs a number in field 'x' (or position 1))"},
        {"cam({{0, 0, 0}, 7, {0, 1, 0}, 45})",
         "!case:1: bad argument #1 to 'cam' (Camera3D needs a table in field 'target' (or position 2))"},
        {"npatch({{0, 0, 30, 20}, 1, 2, 3, 4})", "0|30.0"},
        {"npatch({{0, 0, 30, 20}, 1, 2, 3})",
         "!case:1: bad argument #1 to 'npatch' (NPatchInfo needs a number in field 'bottom' (or position 5))"},
        {"str(string.rep('a', 4096))", "4096"},
        {"str(string.rep('a', 4097))", "!case:1: bad argument #1 to 'str' (string too long)"},
        {"str(12)", "2"},
    };
    for (const auto &r : rows) EXPECT_EQ(lua.eval(r.src), r.want) << r.src;
}

TEST(RlValues, ArraysUpToTheirLimitAndTheirElementsBlameTheArray) {
    Lua lua;
    EXPECT_EQ(lua.eval("(function() local t = {} for i = 1, 65536 do t[i] = {i, 0} end return pts(t) end)()"),
              "65536|65536.0");
    EXPECT_EQ(lua.eval("(function() local t = {} for i = 1, 65537 do t[i] = {i, 0} end return pts(t) end)()"),
              "!case:1: bad argument #1 to 'pts' (array too long (limit 65536))");
    EXPECT_EQ(lua.eval("pts({})"), "0|-1.0");
    EXPECT_EQ(lua.eval("pts({{1, 2}, {x = 1}})"),
              "!case:1: bad argument #1 to 'pts' (Vector2 needs a number in field 'y' (or position 2))");
    EXPECT_EQ(lua.eval("pts({{1, 2}, 3})"), "!case:1: bad argument #1 to 'pts' (Vector2 table expected, got number)");
    // Each element by the member rules: the name wins, got raw, and must be a finite number.
    EXPECT_EQ(lua.eval("pts({{1, 2}, {x = 7, 1, 2}})"), "2|7.0");
    EXPECT_EQ(lua.eval("pts({setmetatable({3, 4}, {__index = {x = 9}})})"), "1|3.0");
    EXPECT_EQ(lua.eval("pts({{1, 2}, {x = false, 5, 6}})"),
              "!case:1: bad argument #1 to 'pts' (Vector2 needs a number in field 'x' (or position 1))");
    EXPECT_EQ(lua.eval("pts({{1, 2}, {1, 0 / 0}})"), "!case:1: bad argument #1 to 'pts' (Vector2 field 'y' is not a finite number)");
    EXPECT_EQ(lua.eval("ints({65.7, 66})"), "2|65");
    EXPECT_EQ(lua.eval("ints({65, 'x'})"), "!case:1: bad argument #1 to 'ints' (array entries must be numbers)");
    EXPECT_EQ(lua.eval("ints({1114112})"), "!case:1: bad argument #1 to 'ints' (number out of range (0 to 1114111))");
    EXPECT_EQ(lua.eval("ints('abc')"), "!case:1: bad argument #1 to 'ints' (array of integers expected, got string)");
}

// Every shape an element of a point, vector or matrix array may take, read as one struct of its
// type would read it (the name wins over the position, both raw, a finite number each), and each
// refusal with its text, blaming the array's argument; the reader leaves only its buffer.
TEST(RlValues, ArrayElementsOfEveryShapeReadAsTheirStruct) {
    Lua lua;
    const std::string bad1 = "!case:1: bad argument #1 to 'arr2' (";
    const struct {
        const char *src;
        std::string want;
    } rows[] = {
        {"arr2({})", "|+1"},
        {"arr2({{1, 2}, {3, 4}})", "1,2;3,4|+1"},
        {"arr2({{x = 1, y = 2}, {y = -4, x = 3.5}})", "1,2;3.5,-4|+1"},
        {"arr2({{x = 7, 1, 2}, {y = 9, 1, 2}, {x = 5, y = 6, 1, 2}})", "7,2;1,9;5,6|+1"},
        {"arr2({{1, 2}, {x = 3, y = 4}, {x = 5, 0, 6}, {7, 8}})", "1,2;3,4;5,6;7,8|+1"},
        {"arr2({{[1.0] = 1, [2.0] = 2}, {2^53, -0.25}})", "1,2;9.00719925e+15,-0.25|+1"},
        {"arr2({{1, 2, 3, z = 4, X = 5, ['1'] = 9}})", "1,2|+1"},
        {"arr2({{3.4028234663852886e38, -3.4028234663852886e38}})", "3.40282347e+38,-3.40282347e+38|+1"},
        {"arr2({setmetatable({3, 4}, {__index = {x = 9, y = 8}})})", "3,4|+1"},
        {"arr2({setmetatable({1, 2}, {__index = function() error('looked up') end})})", "1,2|+1"},
        {"arr2(setmetatable({}, {__len = function() return 3 end, __index = function() return {1, 2} end}))", "|+1"},
        // Positions given as [1] = and [2] = in a constructor lie in the table's hash among the
        // names. Here [2] is pushed to the hash's last node by a key that takes its node first, so
        // a walk after key 2 finds nothing (unless the name hashes to that node, rarely in all
        // five sizes for both names) while x or y lies before it: the names still win.
        {"(function() local t = {} for k = 2, 6 do local m = (1 << k) - 1 for _, name in ipairs({'x', 'y'}) do "
         "local parts = {'[' .. (m + 2) .. '] = 0', '[2] = -1'} "
         "for j = 3, m - 3 do parts[#parts + 1] = '[' .. j .. '] = 0' end "
         "parts[#parts + 1] = '[1] = -1' parts[#parts + 1] = name .. ' = ' .. k "
         "t[#t + 1] = load('return {' .. table.concat(parts, ', ') .. '}')() end end "
         "return arr2(t, 1, 2), same2(t) end)()",
         "2,-1;-1,2|+1|10 same"},
        // A hole inside the raw length is read raw too: the array's __index never fills it.
        {"arr2(setmetatable({{1, 2}, nil, {3, 4}}, {__index = function() return {9, 9} end}))",
         bad1 + "Vector2 table expected, got nil)"},
        {"arr2({{['1'] = 1, ['2'] = 2}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({setmetatable({}, {__index = {1, 2, x = 1, y = 2}})})",
         bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({{x = false, 1, 2}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({{y = '2', 1, 2}})", bad1 + "Vector2 needs a number in field 'y' (or position 2))"},
        {"arr2({{'1', 2}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({{1, {}}})", bad1 + "Vector2 needs a number in field 'y' (or position 2))"},
        {"arr2({{1}})", bad1 + "Vector2 needs a number in field 'y' (or position 2))"},
        {"arr2({{x = 1}})", bad1 + "Vector2 needs a number in field 'y' (or position 2))"},
        {"arr2({{}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({{1, 2}, {nil, 2}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({{0 / 0, 1}})", bad1 + "Vector2 field 'x' is not a finite number)"},
        {"arr2({{1, math.huge}})", bad1 + "Vector2 field 'y' is not a finite number)"},
        {"arr2({{-1e39, 0}})", bad1 + "Vector2 field 'x' is not a finite number)"},
        {"arr2({{x = 1e39, 1, 2}})", bad1 + "Vector2 field 'x' is not a finite number)"},
        {"arr2({{x = 'a', 1, 0 / 0}})", bad1 + "Vector2 needs a number in field 'x' (or position 1))"},
        {"arr2({5})", bad1 + "Vector2 table expected, got number)"},
        {"arr2({{1, 2}, 'ab'})", bad1 + "Vector2 table expected, got string)"},
        {"arr2({{1, 2}, true})", bad1 + "Vector2 table expected, got boolean)"},
        {"arr2(5)", bad1 + "array of Vector2 expected, got number)"},
        {"arr2b(0, {{1, 2}, {3, 4}})", "1,2;3,4|+1"},
        {"arr2b(0, {{1, 2}, {3}})", "!case:1: bad argument #2 to 'arr2b' (Vector2 needs a number in field 'y' (or position 2))"},
        {"arr2b(0, 'points')", "!case:1: bad argument #2 to 'arr2b' (array of Vector2 expected, got string)"},
        // Long arrays: a named element, and a bad one, deep in the array.
        {"(function() local t = {} for i = 1, 5000 do t[i] = {i, -i} end t[4321] = {x = 1.5, 7, 8} "
         "return arr2(t, 4320, 4322) end)()",
         "4320,-4320;1.5,8;4322,-4322|+1"},
        {"(function() local t = {} for i = 1, 5000 do t[i] = {i, -i} end t[4999] = {4999, y = 'no'} return arr2(t) end)()",
         bad1 + "Vector2 needs a number in field 'y' (or position 2))"},
        {"(function() local t = {} for i = 1, 5000 do t[i] = {x = i, y = -i} end t[2500] = {1, 1 / 0} "
         "return arr2(t) end)()",
         bad1 + "Vector2 field 'y' is not a finite number)"},
        {"arr3({{1, 2, 3}, {x = 1, y = 2, z = 3}, {z = 9, 1, 2, 3}, {4, y = 5, 6, 7}})", "1,2,3;1,2,3;1,2,9;4,5,7|+1"},
        {"arr3({{1, 2, 3}, {1, 2}})", "!case:1: bad argument #1 to 'arr3' (Vector3 needs a number in field 'z' (or position 3))"},
        {"arr3({{1, 2, 3}, {1, 2, z = 0 / 0}})", "!case:1: bad argument #1 to 'arr3' (Vector3 field 'z' is not a finite number)"},
        {"arr3({{1, 2, 3}, 0})", "!case:1: bad argument #1 to 'arr3' (Vector3 table expected, got number)"},
        // Matrix members in memory order m0, m4, m8, m12, m1, ...; position N is mN-1.
        {"arrm({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}})",
         "1,5,9,13,2,6,10,14,3,7,11,15,4,8,12,16|+1"},
        {"arrm({{m0 = 1, m1 = 2, m2 = 3, m3 = 4, m4 = 5, m5 = 6, m6 = 7, m7 = 8, m8 = 9, m9 = 10, m10 = 11, "
         "m11 = 12, m12 = 13, m13 = 14, m14 = 15, m15 = 16}, {m5 = 99, m15 = -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
         "13, 14, 15, 16}})",
         "1,5,9,13,2,6,10,14,3,7,11,15,4,8,12,16;1,5,9,13,2,99,10,14,3,7,11,15,4,8,12,-1|+1"},
        {"arrm({{1, 2, 3}})", "!case:1: bad argument #1 to 'arrm' (Matrix needs a number in field 'm4' (or position 5))"},
        {"arrm({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, m15 = true}})",
         "!case:1: bad argument #1 to 'arrm' (Matrix needs a number in field 'm15' (or position 16))"},
    };
    for (const auto &r : rows) EXPECT_EQ(lua.eval(r.src), r.want) << r.src;
}

// Every kind of number a member may hold (integers and floats, whole or not, signed zeros, the
// integer limits, an integer that a float rounds differently when it goes through a double first),
// after every other kind in the same member and beside it in the other, by position, by name and
// mixed: each element read in an array is, bit for bit, the element read alone.
TEST(RlValues, ArrayNumbersOfEveryKindReadAsTheStructReaderReadsThem) {
    Lua lua;
    const std::string kinds = "local v = {0, -0.0, 0.0, 1, -1, 3.0, -3.0, 0.5, -2.75, 16777217, 2^24 + 1, "
                              "(1 << 53) + 1, (1 << 62) + (1 << 38) + 1, math.maxinteger, math.mininteger, "
                              "2^63, -2^63, 1e30, -3.4028234663852886e38, 1e-40, 7, 7.25} ";
    const struct {
        const char *build, *want;
    } rows[] = {
        // each kind after each kind, in x and in y
        {"local t = {} for i = 1, #v do for j = 1, #v do "
         "t[#t + 1] = {v[i], v[j]} t[#t + 1] = {v[j], v[i]} end end return same2(t)",
         "968 same"},
        {"local t = {} for i = 1, #v do for j = 1, #v do "
         "t[#t + 1] = {x = v[i], y = v[j]} t[#t + 1] = {v[i], y = v[j]} t[#t + 1] = {x = v[j], 0, v[i]} "
         "end end return same2(t)",
         "1452 same"},
        // long runs of one kind, then the other, across the reader's batches
        {"local t = {} for r = 1, 4 do for i = 1, #v do for k = 1, 300 do "
         "t[#t + 1] = {v[i], v[(i + r) % #v + 1]} end end end return same2(t)",
         "26400 same"},
        {"local t = {} for i = 1, #v do for j = 1, #v do t[#t + 1] = {v[i], v[j], v[(i + j) % #v + 1]} "
         "t[#t + 1] = {z = v[i], v[j], y = v[i], 5} end end return same3(t)",
         "968 same"},
        {"local t = {} for i = 1, #v do local m = {} for k = 1, 16 do m[k] = v[(i + k) % #v + 1] end "
         "t[#t + 1] = m t[#t + 1] = {m0 = v[i], m5 = v[(i * 3) % #v + 1], table.unpack(m)} end "
         "return samem(t)",
         "44 same"},
        // each kind after a run of whole-number vectors and matrices
        {"local t = {} for i = 1, #v do for r = 1, 40 do t[#t + 1] = {r, -r, 2 * r} end "
         "t[#t + 1] = {v[i], v[i], v[i]} end return same3(t)",
         "902 same"},
        {"local t = {} for i = 1, #v do "
         "for r = 1, 10 do t[#t + 1] = {1, 0, 0, r, 0, 1, 0, -r, 0, 0, 1, 0, 0, 0, 0, 1} end "
         "local m = {} for k = 1, 16 do m[k] = v[i] end t[#t + 1] = m end return samem(t)",
         "242 same"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(lua.eval("(function() " + kinds + r.build + " end)()"), r.want) << r.build;
    // A bad member after a run of integers or of floats is still the one reported.
    const std::string bad = "!case:1: bad argument #1 to 'arr2' (";
    EXPECT_EQ(lua.eval("(function() local t = {} for i = 1, 300 do t[i] = {i, -i} end t[301] = {1, 0 / 0} "
                       "return arr2(t) end)()"),
              bad + "Vector2 field 'y' is not a finite number)");
    EXPECT_EQ(lua.eval("(function() local t = {} for i = 1, 300 do t[i] = {i, -i} end t[301] = {'1', 2} "
                       "return arr2(t) end)()"),
              bad + "Vector2 needs a number in field 'x' (or position 1))");
    EXPECT_EQ(lua.eval("(function() local t = {} for i = 1, 300 do t[i] = {i + 0.5, 1} end "
                       "t[301] = {1, 2^128} return arr2(t) end)()"),
              bad + "Vector2 field 'y' is not a finite number)");
}

TEST(RlValues, PushersGiveNamedMembersAndMatricesKeepTheirOrder) {
    Lua lua;
    // m<N> is position N+1, so a plain array lists m0 to m15; pushed back, every member is named.
    EXPECT_EQ(lua.eval("(function() local m = mat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) "
                       "return m.m0, m.m4, m.m12, m.m15, m[1] end)()"),
              "1.0|5.0|13.0|16.0|nil");
    EXPECT_EQ(lua.eval("mat({1, 2, 3})"),
              "!case:1: bad argument #1 to 'mat' (Matrix needs a number in field 'm4' (or position 5))");
    EXPECT_EQ(lua.eval("(function() local c = cam2({offset = {1, 2}, target = {3, 4}, rotation = 5, zoom = 2}) "
                       "return c.offset.y, c.target.x, c.zoom, c[1] end)()"),
              "2.0|3.0|2.0|nil");
    // A camera given by positions gains the named members, which win on the next read.
    EXPECT_EQ(lua.eval("(function() local c = {{0, 0, 0}, {1, 2, 3}, {0, 1, 0}, 45} store(c) "
                       "return c.fovy, c.target.y, c.projection, select(3, cam(c)) end)()"),
              "12.0|2.0|0|12.0");
}

}  // namespace rl_values_test
