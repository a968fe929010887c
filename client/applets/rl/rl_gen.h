// How one row of the wrapper table becomes a Lua function: the row names the drawing layer's
// function, a policy (drawing needs a canvas; checks over several arguments; a re-measure of a
// handle changed in place; an export around the call) and one reader per Lua argument, which
// turns it into the function's C argument or arguments (an array gives the pointer and its count).
// The wrapper reads the arguments left to right, runs the policy's checks, calls the function and
// pushes its result by the result's C type. The compiler checks every row against the layer's
// declaration. Only the rl library's own files include this; UI thread, inside applet calls.
#pragma once

#include <lua.hpp>

#include <climits>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/applets/host/applet_handle.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_kinds.h"
#include "client/applets/rl/rl_values.h"

namespace rlg {

// ---- readers: read(L, arg) gives a tuple of the C arguments ----

struct I {
    static std::tuple<int> read(lua_State *L, int a) { return {rl_int(L, a, INT_MIN, INT_MAX)}; }
};
template <long long lo, long long hi> struct IR {
    static std::tuple<int> read(lua_State *L, int a) { return {rl_int(L, a, double(lo), double(hi))}; }
};
struct U {
    static std::tuple<unsigned> read(lua_State *L, int a) { return {rl_uint(L, a, 4294967295.0)}; }
};
struct F {
    static std::tuple<float> read(lua_State *L, int a) { return {rl_float(L, a)}; }
};
struct FW {
    static std::tuple<float> read(lua_State *L, int a) { return {rl_floatw(L, a)}; }
};
template <int lo, int hi> struct FR {
    static std::tuple<float> read(lua_State *L, int a) { return {rl_floatr(L, a, lo, hi)}; }
};
struct D {
    static std::tuple<double> read(lua_State *L, int a) { return {rl_double(L, a)}; }
};
template <size_t max = 1048576> struct S {
    static std::tuple<const char *> read(lua_State *L, int a) { return {rl_string(L, a, max)}; }
};

// A file name resolved into a buffer that lives as long as the call; null when an optional one
// was not given.
struct path_buf {
    char p[1024];
    bool given;
    operator const char *() const { return given ? p : nullptr; }
};
struct Path {
    static std::tuple<path_buf> read(lua_State *L, int a) {
        path_buf b;
        b.given = rl_path(L, a, b.p, sizeof b.p, false);
        return {b};
    }
};
struct PathOpt {
    static std::tuple<path_buf> read(lua_State *L, int a) {
        path_buf b;
        b.given = rl_path(L, a, b.p, sizeof b.p, true);
        return {b};
    }
};
struct PathOut {
    static std::tuple<path_buf> read(lua_State *L, int a) {
        path_buf b;
        b.given = rl_path_out(L, a, b.p, sizeof b.p, false);
        return {b};
    }
};
// A folder name inside the applet's folders.
struct DirPath {
    static std::tuple<path_buf> read(lua_State *L, int a);
};

struct V2 {
    static std::tuple<Vector2> read(lua_State *L, int a) { return {rl_checkVector2(L, a)}; }
};
struct V3 {
    static std::tuple<Vector3> read(lua_State *L, int a) { return {rl_checkVector3(L, a)}; }
};
struct V4 {
    static std::tuple<Vector4> read(lua_State *L, int a) { return {rl_checkVector4(L, a)}; }
};
struct Col {
    static std::tuple<Color> read(lua_State *L, int a) { return {rl_checkColor(L, a)}; }
};
struct Rect {
    static std::tuple<Rectangle> read(lua_State *L, int a) { return {rl_checkRectangle(L, a)}; }
};
struct Mat {
    static std::tuple<Matrix> read(lua_State *L, int a) { return {rl_checkMatrix(L, a)}; }
};
struct Cam2 {
    static std::tuple<Camera2D> read(lua_State *L, int a) { return {rl_checkCamera2D(L, a)}; }
};
struct Cam3 {
    static std::tuple<Camera3D> read(lua_State *L, int a) { return {rl_checkCamera3D(L, a)}; }
};
struct RayR {
    static std::tuple<Ray> read(lua_State *L, int a) { return {rl_checkRay(L, a)}; }
};
struct BBox {
    static std::tuple<BoundingBox> read(lua_State *L, int a) { return {rl_checkBoundingBox(L, a)}; }
};
struct NPatch {
    static std::tuple<NPatchInfo> read(lua_State *L, int a) { return {rl_checkNPatchInfo(L, a)}; }
};

struct ArrV2 {
    static std::tuple<const Vector2 *, int> read(lua_State *L, int a) {
        int n = 0;
        const Vector2 *p = rl_arrVector2(L, a, &n);
        return {p, n};
    }
};
struct ArrV3 {
    static std::tuple<Vector3 *, int> read(lua_State *L, int a) {
        int n = 0;
        Vector3 *p = rl_arrVector3(L, a, &n);
        return {p, n};
    }
};
struct ArrMat {
    static std::tuple<const Matrix *, int> read(lua_State *L, int a) {
        int n = 0;
        const Matrix *p = rl_arrMatrix(L, a, &n);
        return {p, n};
    }
};
template <long long lo, long long hi, bool optional = false> struct ArrI {
    static std::tuple<const int *, int> read(lua_State *L, int a) {
        if (optional && lua_isnoneornil(L, a)) return {nullptr, 0};
        int n = 0;
        const int *p = rl_arrInt(L, a, double(lo), double(hi), &n);
        return {p, n};
    }
};

// Handles by value (a Texture2D may be a TextureView) and the objects inside them.
struct HImage {
    static std::tuple<Image> read(lua_State *L, int a) { return {rl_checkImage(L, a)}; }
};
struct HTex {
    static std::tuple<Texture2D> read(lua_State *L, int a) { return {rl_checkTexture2D(L, a)}; }
};
struct HRT {
    static std::tuple<RenderTexture2D> read(lua_State *L, int a) { return {rl_checkRenderTexture2D(L, a)}; }
};
struct HFont {
    static std::tuple<Font> read(lua_State *L, int a) { return {rl_checkFont(L, a)}; }
};
struct HShader {
    static std::tuple<Shader> read(lua_State *L, int a) { return {rl_checkShader(L, a)}; }
};
struct HMesh {
    static std::tuple<Mesh> read(lua_State *L, int a) { return {rl_checkMesh(L, a)}; }
};
struct HMaterial {
    static std::tuple<Material> read(lua_State *L, int a) { return {rl_checkMaterial(L, a)}; }
};
struct HModel {
    static std::tuple<Model> read(lua_State *L, int a) { return {rl_checkModel(L, a)}; }
};
struct HAnim {
    static std::tuple<ModelAnimation> read(lua_State *L, int a) { return {rl_checkModelAnimation(L, a)}; }
};
struct HWave {
    static std::tuple<Wave> read(lua_State *L, int a) { return {rl_checkWave(L, a)}; }
};
struct PImage {
    static std::tuple<Image *> read(lua_State *L, int a) { return {rl_ptrImage(L, a)}; }
};
struct PTex {
    static std::tuple<Texture2D *> read(lua_State *L, int a) { return {rl_ptrTexture2D(L, a)}; }
};
struct PMesh {
    static std::tuple<Mesh *> read(lua_State *L, int a) { return {rl_ptrMesh(L, a)}; }
};
struct PMaterial {
    static std::tuple<Material *> read(lua_State *L, int a) { return {rl_ptrMaterial(L, a)}; }
};
struct PWave {
    static std::tuple<Wave *> read(lua_State *L, int a) { return {rl_ptrWave(L, a)}; }
};

// Drawing into an image: positions, rectangles and point arrays held to the image's space.
struct IV2 {
    static std::tuple<Vector2> read(lua_State *L, int a) {
        const Vector2 v = rl_checkVector2(L, a);
        rl_img_v2(L, a, v);
        return {v};
    }
};
struct IRect {
    static std::tuple<Rectangle> read(lua_State *L, int a) {
        const Rectangle r = rl_checkRectangle(L, a);
        rl_img_rect(L, a, r);
        return {r};
    }
};
struct IRectSize {
    static std::tuple<Rectangle> read(lua_State *L, int a) {
        const Rectangle r = rl_checkRectangle(L, a);
        rl_img_rect_size(L, a, r);
        return {r};
    }
};
template <int limit> struct IPts {
    static std::tuple<const Vector2 *, int> read(lua_State *L, int a) {
        int n = 0;
        const Vector2 *p = rl_arrVector2(L, a, &n);
        rl_img_points(L, a, p, n, limit);
        return {p, n};
    }
};
// A source image no larger than limit pixels.
template <long long limit> struct PixLimit {
    static std::tuple<Image> read(lua_State *L, int a) {
        const Image im = rl_checkImage(L, a);
        rl_check_pixels(L, a, im.width, im.height, double(limit));
        return {im};
    }
};

// The bounds the table names most often.
using Segments = IR<0, 1024>;        // segment, side, ring and slice counts
using Side = IR<1, 8192>;            // a new image's or render texture's side
using ImgCoord = IR<-65536, 65536>;  // integer coordinates when drawing into an image
using ImgFloat = FR<-65536, 65536>;  // float radius and scale when drawing into an image
using Radius = IR<0, 8192>;          // a radius when drawing into an image
using Thick = IR<0, 256>;            // a line's thickness when drawing into an image
using TextSize = IR<1, 256>;         // the size of text made in or drawn into an image
using TextSizeF = FR<1, 256>;
using Spacing = FR<-256, 256>;
using ImgText = S<256>;
using Codepoints = ArrI<0, 1114111>;
using Pad = IR<0, 3>;  // a gamepad's number

// ---- policies ----

struct P {
    static constexpr bool draw = false;
    static constexpr int export_at = -1;
    template <class T> static void check(lua_State *, T &) {}
    static void after(lua_State *) {}
};
struct Draw : P {
    static constexpr bool draw = true;
};
// The first two C arguments are a new image's or render texture's width and height.
struct AreaWH : P {
    template <class T> static void check(lua_State *L, T &t) { rl_check_area(L, 1, std::get<0>(t), std::get<1>(t)); }
};
template <const applet_handle_type *K> struct Regauge : P {
    static void after(lua_State *L) { applet_handle_regauge(L, 1, K); }
};
// ImageResize and ImageResizeNN: the new size, then the memory it takes.
struct Resize : Regauge<&rl_ht_Image> {
    template <class T> static void check(lua_State *L, T &t) {
        rl_check_area(L, 2, std::get<1>(t), std::get<2>(t));
        rl_budget_image(L, 1, std::get<1>(t), std::get<2>(t), std::get<0>(t)->format);
    }
};
// ImageFormat: the same size in the new format.
struct Reformat : Regauge<&rl_ht_Image> {
    template <class T> static void check(lua_State *L, T &t) {
        const Image *im = std::get<0>(t);
        rl_budget_image(L, 1, im->width, im->height, std::get<1>(t));
    }
};
// ImageRotate: a square whose side is the width and height together, before the image is touched.
struct Rotate : Regauge<&rl_ht_Image> {
    template <class T> static void check(lua_State *L, T &t) {
        const Image *im = std::get<0>(t);
        const double side = double(im->width) + double(im->height);
        rl_budget_image(L, 1, side, side, im->format);
    }
};
// LoadFontEx: the atlas of fontSize (argument 2) for the code points given.
struct FontAtlas : P {
    template <class T> static void check(lua_State *L, T &t) { rl_check_font_atlas(L, 2, std::get<1>(t), std::get<3>(t)); }
};
// The exports: the file name is C argument 1.
struct Export : P {
    static constexpr int export_at = 1;
};

// ---- results ----

inline void push(lua_State *L, bool v, const char *) { lua_pushboolean(L, v); }
inline void push(lua_State *L, int v, const char *) { lua_pushinteger(L, v); }
inline void push(lua_State *L, long v, const char *) { lua_pushinteger(L, v); }
inline void push(lua_State *L, unsigned v, const char *) { lua_pushinteger(L, lua_Integer(v)); }
inline void push(lua_State *L, float v, const char *) { lua_pushnumber(L, v); }
inline void push(lua_State *L, double v, const char *) { lua_pushnumber(L, v); }
inline void push(lua_State *L, const char *v, const char *) {
    if (v) lua_pushstring(L, v);
    else lua_pushnil(L);
}
inline void push(lua_State *L, Vector2 v, const char *) { rl_pushVector2(L, v); }
inline void push(lua_State *L, Vector3 v, const char *) { rl_pushVector3(L, v); }
inline void push(lua_State *L, Vector4 v, const char *) { rl_pushVector4(L, v); }
inline void push(lua_State *L, Color v, const char *) { rl_pushColor(L, v); }
inline void push(lua_State *L, Rectangle v, const char *) { rl_pushRectangle(L, v); }
inline void push(lua_State *L, Matrix v, const char *) { rl_pushMatrix(L, v); }
inline void push(lua_State *L, Ray v, const char *) { rl_pushRay(L, v); }
inline void push(lua_State *L, RayCollision v, const char *) { rl_pushRayCollision(L, v); }
inline void push(lua_State *L, BoundingBox v, const char *) { rl_pushBoundingBox(L, v); }
inline void push(lua_State *L, float3 v, const char *) { rl_pushfloat3(L, v.v, 3); }
inline void push(lua_State *L, float16 v, const char *) { rl_pushfloat3(L, v.v, 16); }
inline void push(lua_State *L, Image v, const char *fn) { rl_pushImage(L, v, fn); }
inline void push(lua_State *L, Texture2D v, const char *fn) { rl_pushTexture2D(L, v, fn); }
inline void push(lua_State *L, RenderTexture2D v, const char *fn) { rl_pushRenderTexture2D(L, v, fn); }
inline void push(lua_State *L, Font v, const char *fn) { rl_pushFont(L, v, fn); }
inline void push(lua_State *L, Shader v, const char *fn) { rl_pushShader(L, v, fn); }
inline void push(lua_State *L, Mesh v, const char *fn) { rl_pushMesh(L, v, fn); }
inline void push(lua_State *L, Material v, const char *fn) { rl_pushMaterial(L, v, fn); }
inline void push(lua_State *L, Wave v, const char *fn) { rl_pushWave(L, v, fn); }

// ---- the wrapper ----

template <typename... R, size_t... Is> auto read_all(lua_State *L, std::index_sequence<Is...>) {
    // A braced list is evaluated left to right: argument 1 is read (and guarded) before 2.
    std::tuple<decltype(R::read(L, 0))...> parts{R::read(L, int(Is) + 1)...};
    return std::apply([](auto &&...p) { return std::tuple_cat(std::move(p)...); }, std::move(parts));
}

template <auto Fn, typename Pol, typename... R> int gen(lua_State *L, const char *name) {
    if constexpr (Pol::draw) rl_need_canvas(L);
    // Missing arguments become nil, so an array's buffer pushed above them is never read as one.
    if (lua_gettop(L) < int(sizeof...(R))) lua_settop(L, int(sizeof...(R)));
    auto args = read_all<R...>(L, std::index_sequence_for<R...>{});
    Pol::check(L, args);
    using result = decltype(std::apply(Fn, args));
    if constexpr (Pol::export_at >= 0) {
        rl_export_begin();
        const bool ok = std::apply(Fn, args);
        rl_export_end(L, std::get<Pol::export_at>(args));
        lua_pushboolean(L, ok);
        return 1;
    } else if constexpr (std::is_void_v<result>) {
        std::apply(Fn, args);
        Pol::after(L);
        return 0;
    } else {
        auto r = std::apply(Fn, args);
        Pol::after(L);
        push(L, r, name);
        return 1;
    }
}

// The Unload functions of the handle kinds.
template <const applet_handle_type *K> int unload(lua_State *L) {
    rl_unloadHandle(L, 1, K);
    return 0;
}

}  // namespace rlg

// The generated functions' table (sorted by name) and its size.
extern const luaL_Reg *const applet_rl_gen_funcs;
extern const int applet_rl_gen_count;
