// How the applets' rl library turns Lua arguments into the drawing layer's C values and its
// results back into Lua values: one reader per C type, with its checks and exact refusal texts,
// and one pusher per result. A reader raises a Lua error at once (an argument error naming the
// argument) and never returns a partial value; it leaves nothing on the stack, except the array
// readers, whose buffer is a userdata left on top until the wrapper returns. Struct members may
// be given by name or by position (the name wins). UI thread, inside applet calls.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct lua_State;

constexpr int RL_ARRAY_MAX = 65536;

// Raises the argument error on arg with the text (never returns).
[[noreturn]] void rl_arg_fail(lua_State *L, int arg, const char *text);

// ---- scalars ----
// A Lua number that is finite (neither infinite nor NaN): the base of the numeric readers.
double rl_num(lua_State *L, int arg);
// Truncated toward zero and within lo..hi: "number out of range (lo to hi)".
int rl_int(lua_State *L, int arg, double lo, double hi);
unsigned int rl_uint(lua_State *L, int arg, double hi);
// Drawing quantities: magnitude at most 1e9 ("number too large (limit 1e9)").
float rl_float(lua_State *L, int arg);
// Arithmetic: magnitude at most the largest float ("number too large for a float").
float rl_floatw(lua_State *L, int arg);
// Within lo..hi, not truncated.
float rl_floatr(lua_State *L, int arg, double lo, double hi);
double rl_double(lua_State *L, int arg);
// A string (a number as its text); with max not 0 at most max bytes ("string too long").
const char *rl_string(lua_State *L, int arg, size_t max, size_t *len = nullptr);

// ---- structs (tables) ----
Vector2 rl_checkVector2(lua_State *L, int arg);
Vector3 rl_checkVector3(lua_State *L, int arg);
Vector4 rl_checkVector4(lua_State *L, int arg);
Color rl_checkColor(lua_State *L, int arg);
Rectangle rl_checkRectangle(lua_State *L, int arg);
Matrix rl_checkMatrix(lua_State *L, int arg);
Camera2D rl_checkCamera2D(lua_State *L, int arg);
Camera3D rl_checkCamera3D(lua_State *L, int arg);
Ray rl_checkRay(lua_State *L, int arg);
BoundingBox rl_checkBoundingBox(lua_State *L, int arg);
NPatchInfo rl_checkNPatchInfo(lua_State *L, int arg);

// ---- arrays (the buffer lives in a userdata left on the stack; count 0 for an empty table) ----
Vector2 *rl_arrVector2(lua_State *L, int arg, int *count);
Vector3 *rl_arrVector3(lua_State *L, int arg, int *count);
Matrix *rl_arrMatrix(lua_State *L, int arg, int *count);
int *rl_arrInt(lua_State *L, int arg, double lo, double hi, int *count);

// ---- pushers (new tables with named members) ----
void rl_pushVector2(lua_State *L, Vector2 v);
void rl_pushVector3(lua_State *L, Vector3 v);
void rl_pushVector4(lua_State *L, Vector4 v);
void rl_pushColor(lua_State *L, Color c);
void rl_pushRectangle(lua_State *L, Rectangle r);
void rl_pushMatrix(lua_State *L, Matrix m);
void rl_pushCamera2D(lua_State *L, Camera2D c);
void rl_pushCamera3D(lua_State *L, Camera3D c);
void rl_pushRay(lua_State *L, Ray r);
void rl_pushRayCollision(lua_State *L, RayCollision c);
void rl_pushBoundingBox(lua_State *L, BoundingBox b);
void rl_pushNPatchInfo(lua_State *L, NPatchInfo n);
// A Lua array of count numbers.
void rl_pushfloat3(lua_State *L, const float *values, int count);
// Writes the camera back into the caller's table at idx, by name.
void rl_storeCamera3D(lua_State *L, int idx, Camera3D c);
