// The readers and pushers. A struct is read member by member in its C order: by name with a raw
// get, else by position; the first bad member is the one reported, against the argument the
// caller blames (the outer argument for a table nested in it or an element of an array).
#include "client/applets/rl/rl_values.h"

#include <lua.hpp>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void range_fail(lua_State *L, int arg, double lo, double hi) {
    char t[96];
    std::snprintf(t, sizeof t, "number out of range (%.0f to %.0f)", lo, hi);
    rl_arg_fail(L, arg, t);
}

// The value at slot must be a table, else "<shape> expected, got <type>" blaming arg.
void need_table(lua_State *L, int slot, int blame, const char *shape) {
    if (lua_type(L, slot) == LUA_TTABLE) return;
    char t[64];
    std::snprintf(t, sizeof t, "%s expected, got %s", shape, luaL_typename(L, slot));
    rl_arg_fail(L, blame, t);
}

// Pushes the member: by name, else (when that is nil) by position. key, when not 0, is the stack
// slot of the name already pushed (array readers push their names once).
int raw_field(lua_State *L, int slot, const char *name, int pos, int key = 0) {
    if (key) lua_pushvalue(L, key);
    else lua_pushstring(L, name);
    const int t = lua_rawget(L, slot);
    if (t != LUA_TNIL) return t;
    lua_pop(L, 1);
    return lua_rawgeti(L, slot, pos);
}

float fld(lua_State *L, int slot, int blame, const char *type, const char *name, int pos, int key = 0) {
    if (raw_field(L, slot, name, pos, key) != LUA_TNUMBER) {
        char t[128];
        std::snprintf(t, sizeof t, "%s needs a number in field '%s' (or position %d)", type, name, pos);
        rl_arg_fail(L, blame, t);
    }
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (!std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) {
        char t[128];
        std::snprintf(t, sizeof t, "%s field '%s' is not a finite number", type, name);
        rl_arg_fail(L, blame, t);
    }
    return float(v);
}

// An integer member; absent (or not a number) when optional: the default.
int ifld(lua_State *L, int slot, int blame, const char *type, const char *name, int pos, bool optional, int dflt) {
    if (raw_field(L, slot, name, pos) != LUA_TNUMBER) {
        lua_pop(L, 1);
        if (optional) return dflt;
        char t[128];
        std::snprintf(t, sizeof t, "%s needs a number in field '%s' (or position %d)", type, name, pos);
        rl_arg_fail(L, blame, t);
    }
    const double v = std::trunc(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) rl_arg_fail(L, blame, "integer field out of range");
    return int(v);
}

// Pushes the sub-table member (its slot is the top), else "<type> needs a table in field ...".
int sub(lua_State *L, int slot, int blame, const char *type, const char *name, int pos) {
    if (raw_field(L, slot, name, pos) != LUA_TTABLE) {
        char t[128];
        std::snprintf(t, sizeof t, "%s needs a table in field '%s' (or position %d)", type, name, pos);
        rl_arg_fail(L, blame, t);
    }
    return lua_gettop(L);
}

// keys: the slot of the names x, y, z pushed in a row, or 0.
Vector2 rd_Vector2(lua_State *L, int slot, int blame, int keys = 0) {
    need_table(L, slot, blame, "Vector2 table");
    Vector2 v;
    v.x = fld(L, slot, blame, "Vector2", "x", 1, keys);
    v.y = fld(L, slot, blame, "Vector2", "y", 2, keys ? keys + 1 : 0);
    return v;
}

Vector3 rd_Vector3(lua_State *L, int slot, int blame, int keys = 0) {
    need_table(L, slot, blame, "Vector3 table");
    Vector3 v;
    v.x = fld(L, slot, blame, "Vector3", "x", 1, keys);
    v.y = fld(L, slot, blame, "Vector3", "y", 2, keys ? keys + 1 : 0);
    v.z = fld(L, slot, blame, "Vector3", "z", 3, keys ? keys + 2 : 0);
    return v;
}

Vector4 rd_Vector4(lua_State *L, int slot, int blame) {
    need_table(L, slot, blame, "Vector4 table");
    Vector4 v;
    v.x = fld(L, slot, blame, "Vector4", "x", 1);
    v.y = fld(L, slot, blame, "Vector4", "y", 2);
    v.z = fld(L, slot, blame, "Vector4", "z", 3);
    v.w = fld(L, slot, blame, "Vector4", "w", 4);
    return v;
}

Rectangle rd_Rectangle(lua_State *L, int slot, int blame) {
    need_table(L, slot, blame, "Rectangle table");
    Rectangle r;
    r.x = fld(L, slot, blame, "Rectangle", "x", 1);
    r.y = fld(L, slot, blame, "Rectangle", "y", 2);
    r.width = fld(L, slot, blame, "Rectangle", "width", 3);
    r.height = fld(L, slot, blame, "Rectangle", "height", 4);
    return r;
}

unsigned char colour_part(float v) {
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    return static_cast<unsigned char>(v + 0.5f);
}

Color rd_Color(lua_State *L, int slot, int blame) {
    need_table(L, slot, blame, "Color table");
    Color c;
    c.r = colour_part(fld(L, slot, blame, "Color", "r", 1));
    c.g = colour_part(fld(L, slot, blame, "Color", "g", 2));
    c.b = colour_part(fld(L, slot, blame, "Color", "b", 3));
    if (raw_field(L, slot, "a", 4) == LUA_TNUMBER) {
        lua_pop(L, 1);
        c.a = colour_part(fld(L, slot, blame, "Color", "a", 4));
    } else {
        lua_pop(L, 1);
        c.a = 255;
    }
    return c;
}

// Members in the matrix's memory order, each with its name's number (position number + 1).
constexpr int k_matrix_order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

const char *const k_matrix_names[16] = {"m0", "m4", "m8",  "m12", "m1", "m5", "m9",  "m13",
                                        "m2", "m6", "m10", "m14", "m3", "m7", "m11", "m15"};

// keys: the slot of the sixteen names pushed in memory order, or 0.
Matrix rd_Matrix(lua_State *L, int slot, int blame, int keys = 0) {
    need_table(L, slot, blame, "Matrix table");
    float v[16];
    for (int i = 0; i < 16; i++)
        v[i] = fld(L, slot, blame, "Matrix", k_matrix_names[i], k_matrix_order[i] + 1, keys ? keys + i : 0);
    Matrix m;
    static_assert(sizeof m == sizeof v);
    std::memcpy(&m, v, sizeof m);
    return m;
}

Camera3D rd_Camera3D(lua_State *L, int slot, int blame) {
    need_table(L, slot, blame, "Camera3D table");
    Camera3D c;
    c.position = rd_Vector3(L, sub(L, slot, blame, "Camera3D", "position", 1), blame);
    lua_pop(L, 1);
    c.target = rd_Vector3(L, sub(L, slot, blame, "Camera3D", "target", 2), blame);
    lua_pop(L, 1);
    c.up = rd_Vector3(L, sub(L, slot, blame, "Camera3D", "up", 3), blame);
    lua_pop(L, 1);
    c.fovy = fld(L, slot, blame, "Camera3D", "fovy", 4);
    c.projection = ifld(L, slot, blame, "Camera3D", "projection", 5, true, 0);
    return c;
}

// The numeric members of the table at slot el straight into dst, each by name (the names pushed
// from keys on) else by position, as raw_field and fld read them (the double Lua gives, then a
// float): false at the first member that is not a finite float, for the reader of one element to
// name it. The values stay on the stack; *top follows them, so that no call asks Lua where the
// top is. Lua reads an integer inline through lua_tointegerx, where lua_tonumberx converts it
// with a call of its own, so where the members are expected to be integers (Integers) that is
// tried first; a whole float reads the same that way, except -0.0, which reads as 0: a 0 that is
// not an integer is read as a float.
template <int N, bool Integers>
bool members_of(lua_State *L, int el, int keys, const int *pos, int *top, unsigned char *dst) {
    // One straight run of calls per element: unrolled, the reader's own instructions fall by a fifth.
#pragma GCC unroll 16
    for (int k = 0; k < N; k++) {
        lua_pushvalue(L, keys + k);
        int t = lua_rawget(L, el);
        ++*top;
        if (t == LUA_TNIL) {
            t = lua_rawgeti(L, el, pos[k]);
            ++*top;
        }
        if (t != LUA_TNUMBER) return false;
        float f;
        int is_int = 0;
        lua_Integer whole = 0;
        if constexpr (Integers) {
            whole = lua_tointegerx(L, *top, &is_int);
            if (is_int && whole == 0) is_int = lua_isinteger(L, *top);
        }
        if (is_int) {
            f = float(double(whole));  // an integer always fits a float
        } else {
            const double v = lua_tonumberx(L, *top, nullptr);
            if (!(std::fabs(v) <= double(FLT_MAX))) return false;  // NaN fails this too
            f = float(v);
        }
        std::memcpy(dst + k * sizeof f, &f, sizeof f);
    }
    return true;
}

// Whether every member of the element at el, as members_of left them above it, is an integer.
template <int N>
bool all_integers(lua_State *L, int el) {
    int slot = el;
    for (int k = 0; k < N; k++) {
        if (lua_type(L, ++slot) == LUA_TNIL) ++slot;  // no name: the position follows
        if (!lua_isinteger(L, slot)) return false;
    }
    return true;
}

constexpr int k_room = 256;  // stack slots for the elements read between two empties

// Reads elements from *i on into buf while the stack has room for one more (k_room slots above
// base) and the array lasts, then empties the stack to base. An element is read with as few
// calls into Lua as its rules allow, its members stored straight into the buffer; an element
// that fails is read again by its type's own reader, which raises the error that names it.
// Returns whether the last element's members were all integers, for the next batch to expect.
template <typename T, T (*read)(lua_State *, int, int, int), bool Integers>
bool batch_of(lua_State *L, int arg, int keys, const int *pos, int base, lua_Unsigned *i, lua_Unsigned n,
              T *buf) {
    constexpr int n_names = int(sizeof(T) / sizeof(float));
    constexpr int k_each = 1 + 2 * n_names;  // at most pushed for one element
    static_assert(k_each <= k_room);
    int top = base;
    int el = 0;
    lua_Unsigned j = *i;
    for (; j < n && top <= base + k_room - k_each; j++) {
        el = ++top;
        const int t = lua_rawgeti(L, arg, lua_Integer(j + 1));
        if (t == LUA_TTABLE &&
            members_of<n_names, Integers>(L, el, keys, pos, &top, reinterpret_cast<unsigned char *>(&buf[j])))
            continue;
        lua_settop(L, el);
        buf[j] = read(L, el, arg, keys);
        top = el;
    }
    const bool integers = el != 0 && top > el && all_integers<n_names>(L, el);
    lua_settop(L, base);
    *i = j;
    return integers;
}

// The member names are pushed once above the buffer and dropped at the end, so each element
// costs no string lookups of its own. The elements are read in batches, each emptying the stack
// at its end; a batch expects integers where the last element of the one before was all integers
// (points computed in whole numbers are), else floats.
template <typename T, T (*read)(lua_State *, int, int, int)>
T *array_of(lua_State *L, int arg, int *count, const char *shape, const char *const *names, const int *pos) {
    constexpr int n_names = int(sizeof(T) / sizeof(float));
    static_assert(sizeof(T) == n_names * sizeof(float));
    arg = lua_absindex(L, arg);
    need_table(L, arg, arg, shape);
    const lua_Unsigned n = lua_rawlen(L, arg);
    if (n > lua_Unsigned(RL_ARRAY_MAX)) rl_arg_fail(L, arg, "array too long (limit 65536)");
    T *buf = static_cast<T *>(lua_newuserdatauv(L, sizeof(T) * (n ? n : 1), 0));
    luaL_checkstack(L, n_names + k_room + 4, "array names");
    const int keys = lua_gettop(L) + 1;
    for (int k = 0; k < n_names; k++) lua_pushstring(L, names[k]);
    const int base = lua_gettop(L);
    bool integers = false;
    for (lua_Unsigned i = 0; i < n;)
        integers = integers ? batch_of<T, read, true>(L, arg, keys, pos, base, &i, n, buf)
                            : batch_of<T, read, false>(L, arg, keys, pos, base, &i, n, buf);
    lua_settop(L, base - n_names);
    *count = int(n);
    return buf;
}

const char *const k_xyz[3] = {"x", "y", "z"};
constexpr int k_xyz_pos[3] = {1, 2, 3};
// The matrix members' positions, in memory order.
constexpr std::array<int, 16> k_matrix_pos = [] {
    std::array<int, 16> p{};
    for (int i = 0; i < 16; i++) p[size_t(i)] = k_matrix_order[i] + 1;
    return p;
}();

void set_num(lua_State *L, const char *k, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, k);
}

void set_int(lua_State *L, const char *k, lua_Integer v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, k);
}

void set_sub(lua_State *L, const char *k) { lua_setfield(L, -2, k); }

}  // namespace

void rl_arg_fail(lua_State *L, int arg, const char *text) {
    luaL_argerror(L, arg, text);
    std::abort();  // luaL_argerror does not return
}

double rl_num(lua_State *L, int arg) {
    if (lua_type(L, arg) != LUA_TNUMBER) luaL_typeerror(L, arg, "number");
    const double v = lua_tonumber(L, arg);
    if (!std::isfinite(v)) rl_arg_fail(L, arg, "number must be finite");
    return v;
}

int rl_int(lua_State *L, int arg, double lo, double hi) {
    const double v = std::trunc(rl_num(L, arg));
    if (v < lo || v > hi) range_fail(L, arg, lo, hi);
    return int(v);
}

unsigned int rl_uint(lua_State *L, int arg, double hi) {
    const double v = std::trunc(rl_num(L, arg));
    if (v < 0 || v > hi) range_fail(L, arg, 0, hi);
    return static_cast<unsigned int>(v);
}

float rl_float(lua_State *L, int arg) {
    const double v = rl_num(L, arg);
    if (std::fabs(v) > 1e9) rl_arg_fail(L, arg, "number too large (limit 1e9)");
    return float(v);
}

float rl_floatw(lua_State *L, int arg) {
    const double v = rl_num(L, arg);
    if (std::fabs(v) > double(FLT_MAX)) rl_arg_fail(L, arg, "number too large for a float");
    return float(v);
}

float rl_floatr(lua_State *L, int arg, double lo, double hi) {
    const double v = rl_num(L, arg);
    if (v < lo || v > hi) range_fail(L, arg, lo, hi);
    return float(v);
}

double rl_double(lua_State *L, int arg) { return rl_num(L, arg); }

const char *rl_string(lua_State *L, int arg, size_t max, size_t *len) {
    size_t n = 0;
    const char *s = luaL_checklstring(L, arg, &n);
    if (max && n > max) rl_arg_fail(L, arg, "string too long");
    if (len) *len = n;
    return s;
}

Vector2 rl_checkVector2(lua_State *L, int arg) { return rd_Vector2(L, lua_absindex(L, arg), arg); }
Vector3 rl_checkVector3(lua_State *L, int arg) { return rd_Vector3(L, lua_absindex(L, arg), arg); }
Vector4 rl_checkVector4(lua_State *L, int arg) { return rd_Vector4(L, lua_absindex(L, arg), arg); }
Color rl_checkColor(lua_State *L, int arg) { return rd_Color(L, lua_absindex(L, arg), arg); }
Rectangle rl_checkRectangle(lua_State *L, int arg) { return rd_Rectangle(L, lua_absindex(L, arg), arg); }
Matrix rl_checkMatrix(lua_State *L, int arg) { return rd_Matrix(L, lua_absindex(L, arg), arg); }
Camera3D rl_checkCamera3D(lua_State *L, int arg) { return rd_Camera3D(L, lua_absindex(L, arg), arg); }

Camera2D rl_checkCamera2D(lua_State *L, int arg) {
    const int slot = lua_absindex(L, arg);
    need_table(L, slot, arg, "Camera2D table");
    Camera2D c;
    c.offset = rd_Vector2(L, sub(L, slot, arg, "Camera2D", "offset", 1), arg);
    lua_pop(L, 1);
    c.target = rd_Vector2(L, sub(L, slot, arg, "Camera2D", "target", 2), arg);
    lua_pop(L, 1);
    c.rotation = fld(L, slot, arg, "Camera2D", "rotation", 3);
    c.zoom = fld(L, slot, arg, "Camera2D", "zoom", 4);
    return c;
}

Ray rl_checkRay(lua_State *L, int arg) {
    const int slot = lua_absindex(L, arg);
    need_table(L, slot, arg, "Ray table");
    Ray r;
    r.position = rd_Vector3(L, sub(L, slot, arg, "Ray", "position", 1), arg);
    lua_pop(L, 1);
    r.direction = rd_Vector3(L, sub(L, slot, arg, "Ray", "direction", 2), arg);
    lua_pop(L, 1);
    return r;
}

BoundingBox rl_checkBoundingBox(lua_State *L, int arg) {
    const int slot = lua_absindex(L, arg);
    need_table(L, slot, arg, "BoundingBox table");
    BoundingBox b;
    b.min = rd_Vector3(L, sub(L, slot, arg, "BoundingBox", "min", 1), arg);
    lua_pop(L, 1);
    b.max = rd_Vector3(L, sub(L, slot, arg, "BoundingBox", "max", 2), arg);
    lua_pop(L, 1);
    return b;
}

NPatchInfo rl_checkNPatchInfo(lua_State *L, int arg) {
    const int slot = lua_absindex(L, arg);
    need_table(L, slot, arg, "NPatchInfo table");
    NPatchInfo n;
    n.source = rd_Rectangle(L, sub(L, slot, arg, "NPatchInfo", "source", 1), arg);
    lua_pop(L, 1);
    n.left = ifld(L, slot, arg, "NPatchInfo", "left", 2, false, 0);
    n.top = ifld(L, slot, arg, "NPatchInfo", "top", 3, false, 0);
    n.right = ifld(L, slot, arg, "NPatchInfo", "right", 4, false, 0);
    n.bottom = ifld(L, slot, arg, "NPatchInfo", "bottom", 5, false, 0);
    n.layout = ifld(L, slot, arg, "NPatchInfo", "layout", 6, true, 0);
    return n;
}

Vector2 *rl_arrVector2(lua_State *L, int arg, int *count) {
    return array_of<Vector2, rd_Vector2>(L, arg, count, "array of Vector2", k_xyz, k_xyz_pos);
}

Vector3 *rl_arrVector3(lua_State *L, int arg, int *count) {
    return array_of<Vector3, rd_Vector3>(L, arg, count, "array of Vector3", k_xyz, k_xyz_pos);
}

Matrix *rl_arrMatrix(lua_State *L, int arg, int *count) {
    return array_of<Matrix, rd_Matrix>(L, arg, count, "array of Matrix", k_matrix_names, k_matrix_pos.data());
}

int *rl_arrInt(lua_State *L, int arg, double lo, double hi, int *count) {
    arg = lua_absindex(L, arg);
    need_table(L, arg, arg, "array of integers");
    const lua_Unsigned n = lua_rawlen(L, arg);
    if (n > lua_Unsigned(RL_ARRAY_MAX)) rl_arg_fail(L, arg, "array too long (limit 65536)");
    int *buf = static_cast<int *>(lua_newuserdatauv(L, sizeof(int) * (n ? n : 1), 0));
    for (lua_Unsigned i = 0; i < n; i++) {
        if (lua_rawgeti(L, arg, lua_Integer(i + 1)) != LUA_TNUMBER) rl_arg_fail(L, arg, "array entries must be numbers");
        const double v = std::trunc(lua_tonumber(L, -1));
        lua_pop(L, 1);
        if (!(v >= lo && v <= hi)) range_fail(L, arg, lo, hi);
        buf[i] = int(v);
    }
    *count = int(n);
    return buf;
}

void rl_pushVector2(lua_State *L, Vector2 v) {
    lua_createtable(L, 0, 2);
    set_num(L, "x", v.x);
    set_num(L, "y", v.y);
}

void rl_pushVector3(lua_State *L, Vector3 v) {
    lua_createtable(L, 0, 3);
    set_num(L, "x", v.x);
    set_num(L, "y", v.y);
    set_num(L, "z", v.z);
}

void rl_pushVector4(lua_State *L, Vector4 v) {
    lua_createtable(L, 0, 4);
    set_num(L, "x", v.x);
    set_num(L, "y", v.y);
    set_num(L, "z", v.z);
    set_num(L, "w", v.w);
}

void rl_pushColor(lua_State *L, Color c) {
    lua_createtable(L, 0, 4);
    set_int(L, "r", c.r);
    set_int(L, "g", c.g);
    set_int(L, "b", c.b);
    set_int(L, "a", c.a);
}

void rl_pushRectangle(lua_State *L, Rectangle r) {
    lua_createtable(L, 0, 4);
    set_num(L, "x", r.x);
    set_num(L, "y", r.y);
    set_num(L, "width", r.width);
    set_num(L, "height", r.height);
}

void rl_pushMatrix(lua_State *L, Matrix m) {
    float v[16];
    std::memcpy(v, &m, sizeof v);
    lua_createtable(L, 0, 16);
    for (int i = 0; i < 16; i++) set_num(L, k_matrix_names[i], v[i]);
}

void rl_pushCamera2D(lua_State *L, Camera2D c) {
    lua_createtable(L, 0, 4);
    rl_pushVector2(L, c.offset);
    set_sub(L, "offset");
    rl_pushVector2(L, c.target);
    set_sub(L, "target");
    set_num(L, "rotation", c.rotation);
    set_num(L, "zoom", c.zoom);
}

void rl_pushCamera3D(lua_State *L, Camera3D c) {
    lua_createtable(L, 0, 5);
    rl_pushVector3(L, c.position);
    set_sub(L, "position");
    rl_pushVector3(L, c.target);
    set_sub(L, "target");
    rl_pushVector3(L, c.up);
    set_sub(L, "up");
    set_num(L, "fovy", c.fovy);
    set_int(L, "projection", c.projection);
}

void rl_pushRay(lua_State *L, Ray r) {
    lua_createtable(L, 0, 2);
    rl_pushVector3(L, r.position);
    set_sub(L, "position");
    rl_pushVector3(L, r.direction);
    set_sub(L, "direction");
}

void rl_pushRayCollision(lua_State *L, RayCollision c) {
    lua_createtable(L, 0, 4);
    lua_pushboolean(L, c.hit);
    lua_setfield(L, -2, "hit");
    set_num(L, "distance", c.distance);
    rl_pushVector3(L, c.point);
    set_sub(L, "point");
    rl_pushVector3(L, c.normal);
    set_sub(L, "normal");
}

void rl_pushBoundingBox(lua_State *L, BoundingBox b) {
    lua_createtable(L, 0, 2);
    rl_pushVector3(L, b.min);
    set_sub(L, "min");
    rl_pushVector3(L, b.max);
    set_sub(L, "max");
}

void rl_pushNPatchInfo(lua_State *L, NPatchInfo n) {
    lua_createtable(L, 0, 6);
    rl_pushRectangle(L, n.source);
    set_sub(L, "source");
    set_int(L, "left", n.left);
    set_int(L, "top", n.top);
    set_int(L, "right", n.right);
    set_int(L, "bottom", n.bottom);
    set_int(L, "layout", n.layout);
}

void rl_pushfloat3(lua_State *L, const float *values, int count) {
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; i++) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, i + 1);
    }
}

void rl_storeCamera3D(lua_State *L, int idx, Camera3D c) {
    idx = lua_absindex(L, idx);
    const struct {
        const char *name;
        Vector3 v;
    } parts[] = {{"position", c.position}, {"target", c.target}, {"up", c.up}};
    for (const auto &p : parts) {
        lua_pushstring(L, p.name);
        rl_pushVector3(L, p.v);
        lua_rawset(L, idx);
    }
    lua_pushliteral(L, "fovy");
    lua_pushnumber(L, c.fovy);
    lua_rawset(L, idx);
    lua_pushliteral(L, "projection");
    lua_pushinteger(L, c.projection);
    lua_rawset(L, idx);
}
