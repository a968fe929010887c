// The file guard's depth and callbacks, the file name arguments, exports, the image and font
// limits and the sound admission.
#include "client/applets/rl/rl_guard.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/applets/host/applet_handle.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/rl/rl_kinds.h"
#include "client/applets/rl/rl_values.h"
#include "client/rl/rl_wave.h"
#include "client/sound/audio_probe.h"

namespace {

// Stands between raylib's file functions and the disk while an applet is running, and holds the
// argument checks that run before costly work. Entering the guard pushes an applet and installs
// four raylib callbacks; each callback asks guard_allows whether the path belongs to the current
// applet. Saving also needs an export to be open, so rl_export_begin and rl_export_end must
// bracket the call that writes. The size checks raise a Lua error before memory is taken, and
// sounds are probed before they are decoded.
constexpr int k_guard_stack = 8;
applet_rec *g_guard_stack[k_guard_stack];
int g_guard_n = 0;
int g_exporting = 0;

bool guard_allows(const char *path, bool ordinary) {
    applet_rec *a = rl_file_guard_current();
    if (!a || !path || !path[0]) return false;
    if (!applet_path_inside(a, path)) {
        TraceLog(LOG_WARNING, "applet file guard: refused %s (outside the applet's folders)", path);
        return false;
    }
    // Loads pass true, so folders, pipes, devices and files over the limit are refused before
    // reading. Saves pass false because their target may not exist yet.
    if (ordinary) {
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > RL_GUARD_FILE_MAX) {
            TraceLog(LOG_WARNING, "applet file guard: refused %s (not an ordinary file, or too large)", path);
            return false;
        }
    }
    return true;
}

unsigned char *guard_load_data(const char *name, int *size) {
    *size = 0;
    if (!guard_allows(name, true)) return nullptr;
    size_t n = 0;
    unsigned char *d = rl_file_read(name, RL_GUARD_FILE_MAX, &n);
    if (d) *size = int(n);
    return d;
}

char *guard_load_text(const char *name) {
    return guard_allows(name, true) ? rl_file_read_text(name, RL_GUARD_FILE_MAX) : nullptr;
}

bool guard_save_data(const char *name, void *data, int size) {
    // A negative size must stop here: as a size_t, -1 would become an enormous length.
    if (g_exporting <= 0 || size < 0 || !guard_allows(name, false)) return false;
    return rl_file_write(name, data, size_t(size));
}

bool guard_save_text(const char *name, const char *text) {
    if (g_exporting <= 0 || !text || !guard_allows(name, false)) return false;
    return rl_file_write(name, text, std::strlen(text));
}

void install(bool on) {
    // The callbacks are global to raylib; null puts its own file access back, so they stay set
    // only while the guard's depth is above zero.
    SetLoadFileDataCallback(on ? guard_load_data : nullptr);
    SetLoadFileTextCallback(on ? guard_load_text : nullptr);
    SetSaveFileDataCallback(on ? guard_save_data : nullptr);
    SetSaveFileTextCallback(on ? guard_save_text : nullptr);
}

// The limit itself passes; NaN fails, since every comparison with it is false.
bool in_image_space(float v) { return std::fabs(v) <= float(RL_IMAGE_COORD_MAX); }

}  // namespace

void rl_file_guard_enter(applet_rec *a) {
    if (g_guard_n < k_guard_stack) g_guard_stack[g_guard_n] = a;
    // The depth keeps counting past the array's 8 slots, so each leave still pairs with its enter
    // and the callbacks go only with the last one.
    if (g_guard_n++ == 0) install(true);
}

void rl_file_guard_leave(applet_rec *) {
    if (g_guard_n <= 0) return;
    if (--g_guard_n == 0) install(false);
}

applet_rec *rl_file_guard_current() {
    if (g_guard_n <= 0) return nullptr;
    return g_guard_stack[g_guard_n > k_guard_stack ? k_guard_stack - 1 : g_guard_n - 1];
}

bool rl_path(lua_State *L, int arg, char *buf, size_t size, bool optional) {
    if (optional && lua_isnoneornil(L, arg)) return false;
    applet_check_path(L, arg, buf, size);
    // The applet's own path wins over a file of the same name in the data folder. If neither
    // exists, buf keeps the first path and the result is still true: it means a name was given,
    // not that the file is there.
    if (FileExists(buf)) return true;
    char data[APPLET_PATH_MAX];
    const char *name = lua_tostring(L, arg);
    if (applet_data_path(applet_of(L), name, data, sizeof data) && FileExists(data))
        std::snprintf(buf, size, "%s", data);
    return true;
}

bool rl_path_out(lua_State *L, int arg, char *buf, size_t size, bool optional) {
    if (optional && lua_isnoneornil(L, arg)) return false;
    const char *name = luaL_checkstring(L, arg);
    if (!applet_data_path(applet_of(L), name, buf, size))
        rl_arg_fail(L, arg, "a plain file name for the applet's data folder (letters, digits, '-', '_', '.')");
    return true;
}

void rl_export_begin() { g_exporting++; }

void rl_export_end(lua_State *L, const char *path) {
    // Closed before anything can raise, because luaL_error does not return and would leave saving
    // allowed afterwards.
    if (g_exporting > 0) g_exporting--;
    if (applet_data_fits(applet_of(L))) return;
    // The quota is measured with the new file already written, so going over it means deleting
    // that file again.
    unlink(path);
    luaL_error(L, "the export was removed: the applet's data folder is full (64 MB, 256 files)");
}

void rl_check_area(lua_State *L, int arg, double width, double height) {
    // The product is taken in doubles and cannot overflow an int. 8192 x 1024 is 8,388,608 pixels
    // and passes; 8192 x 8192 is 67,108,864 and fails although each side is allowed.
    if (width < 1 || height < 1 || width > RL_IMAGE_SIDE_MAX || height > RL_IMAGE_SIDE_MAX ||
        width * height > double(RL_IMAGE_PIXELS_MAX))
        rl_arg_fail(L, arg, "size out of range (1 to 8192 each side, 16 million pixels)");
}

void rl_check_pixels(lua_State *L, int arg, double width, double height, double limit) {
    if (width * height > limit) rl_arg_fail(L, arg, "image has too many pixels for this function");
}

void rl_budget_image(lua_State *L, int arg, double width, double height, int format) {
    if (width < 1 || height < 1 || width > RL_IMAGE_SIDE_MAX || height > RL_IMAGE_SIDE_MAX ||
        width * height > double(RL_IMAGE_PIXELS_MAX))
        rl_arg_fail(L, arg, "the result would be too large (8192 each side, 16 million pixels)");
    // Formats 1 to 24 are raylib's pixel formats; others count as 0 bytes. A 1024 x 1024 image in
    // format 7 (four bytes a pixel) asks for 4,194,304 bytes. The side checks above keep the casts
    // to int in range.
    const int bytes = format >= 1 && format <= 24 ? GetPixelDataSize(int(width), int(height), format) : 0;
    if (!applet_handle_gpu_room(L, arg, &rl_ht_Image, bytes > 0 ? bytes : 0))
        rl_arg_fail(L, arg, "the result would use more memory than the applet may hold");
}

void rl_img_v2(lua_State *L, int arg, Vector2 v) {
    if (!in_image_space(v.x) || !in_image_space(v.y))
        rl_arg_fail(L, arg, "coordinate out of range for drawing into an image (65536)");
}

void rl_img_rect(lua_State *L, int arg, Rectangle r) {
    if (!in_image_space(r.x) || !in_image_space(r.y) || !in_image_space(r.width) || !in_image_space(r.height))
        rl_arg_fail(L, arg, "rectangle out of range for drawing into an image (65536)");
}

void rl_img_points(lua_State *L, int arg, const Vector2 *points, int count, int limit) {
    // The count is tested first, which bounds the loop; an empty array passes.
    if (count > limit) rl_arg_fail(L, arg, "too many points for drawing into an image");
    for (int i = 0; i < count; i++) rl_img_v2(L, arg, points[i]);
}

long long rl_img_rect_size(lua_State *L, int arg, Rectangle r) {
    // Must come before the area check, whose comparisons a NaN would slip past. Sides are then cut
    // to whole pixels: 10.9 x 3.5 gives 10 x 3 and returns 30, while a width of 0.9 becomes 0 and
    // is refused.
    rl_img_rect(L, arg, r);
    const double w = std::trunc(r.width), h = std::trunc(r.height);
    rl_check_area(L, arg, w, h);
    return (long long)(w * h);
}

void rl_check_font_atlas(lua_State *L, int arg, int size, int glyphs) {
    // No glyph count means 95 glyphs. Each is counted as a square of size + 4, so size 32 gives 95
    // x 36 x 36 = 123,120.
    const double n = glyphs < 1 ? 95 : glyphs;
    if (n * (double(size) + 4) * (double(size) + 4) > double(RL_FONT_ATLAS_MAX))
        rl_arg_fail(L, arg, "the font atlas would be too large (fewer glyphs or a smaller size)");
}

namespace {

// Probes, decodes and checks the decode against the probe; shown names the sound in errors.
Wave admit_wave(lua_State *L, const char *type, unsigned char *bytes, int len, int seconds, const char *shown,
                bool owned) {
    audio_probe_info info{};
    char reason[160];
    if (!audio_probe(type, bytes, size_t(len), RL_SOUND_DECODED_MAX, &info, reason, sizeof reason)) {
        // luaL_error jumps out of the function, so owned bytes are released before every raise.
        // The reason text is in a local array and does not depend on them.
        if (owned) UnloadFileData(bytes);
        luaL_error(L, "%s: %s", shown, reason);
    }
    // One second of slack is allowed: at 44,100 Hz and a limit of 10 seconds, up to 485,100 frames
    // pass.
    if (info.frames > uint64_t(info.sample_rate) * uint64_t(seconds + 1)) {
        if (owned) UnloadFileData(bytes);
        luaL_error(L, "%s: longer than %d seconds", shown, seconds);
    }
    Wave w = LoadWaveFromMemory(type, bytes, len);
    if (owned) UnloadFileData(bytes);
    // A failed decode raises nothing here; the caller gets a Wave with null data and has to test
    // for it.
    if (!w.data) return w;
    if (w.channels > 2 || w.frameCount > info.frames) {
        UnloadWave(w);
        luaL_error(L, "%s: the sound is not what its headers say", shown);
    }
    return w;
}

}  // namespace

Wave rl_load_wave_file(lua_State *L, const char *path, int seconds) {
    const char *type = GetFileExtension(path);
    int len = 0;
    unsigned char *bytes = LoadFileData(path, &len);
    // An empty file counts as unreadable. UnloadFileData accepts null, so both cases share this
    // path.
    if (!bytes || len <= 0) {
        UnloadFileData(bytes);
        luaL_error(L, "%s: cannot read the file", path);
    }
    return admit_wave(L, type, bytes, len, seconds, path, true);
}

Wave rl_load_wave_mem(lua_State *L, const char *type, const unsigned char *bytes, int len, int seconds,
                      const char *name) {
    // The cast only fits the shared parameter: with owned false, admit_wave never frees the
    // caller's bytes.
    return admit_wave(L, type, const_cast<unsigned char *>(bytes), len, seconds, name, false);
}
