// What keeps the rl library's functions inside what an applet may do: the file guard (every file
// the drawing layer reads during an applet's call must be an ordinary file inside that applet's
// folders; files are written only by the exports, as plain names in its data folder), the file
// name arguments, the size and coordinate checks of images and fonts, and the admission of sound
// data (probed before it is decoded). Every check raises a Lua error before the drawing layer is
// called. UI thread only; the guard's callbacks are the layer's, installed for the duration of
// the outermost applet call.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

struct lua_State;
struct applet_rec;

constexpr size_t RL_GUARD_FILE_MAX = 134217728;
constexpr int RL_IMAGE_COORD_MAX = 65536;
constexpr long long RL_FONT_ATLAS_MAX = RL_FONT_PIXELS_MAX;
constexpr unsigned long long RL_SOUND_DECODED_MAX = 134217728;

// Around every call into an applet (the host's guard hooks): the first entry installs the layer's
// file callbacks, the last leave removes them.
void rl_file_guard_enter(applet_rec *a);
void rl_file_guard_leave(applet_rec *a);
// The applet whose call the guard serves now (null outside applet calls).
applet_rec *rl_file_guard_current();

// A file to read, resolved into the applet's folder, or its data folder when only that holds the
// plain name; raises with the host's path texts. With optional set, nil or no argument gives
// false and no path.
bool rl_path(lua_State *L, int arg, char *buf, size_t size, bool optional);
// A file to write: a plain name in the applet's data folder, else the argument error "a plain file
// name for the applet's data folder (letters, digits, '-', '_', '.')".
bool rl_path_out(lua_State *L, int arg, char *buf, size_t size, bool optional);
// Around an export's write; the end removes the file and raises when the data folder is past its
// limits (64 MB, 256 files).
void rl_export_begin();
void rl_export_end(lua_State *L, const char *path);

// Size checks (argument errors on arg).
void rl_check_area(lua_State *L, int arg, double width, double height);
void rl_check_pixels(lua_State *L, int arg, double width, double height, double limit);
// The image changed in place at arg may become width x height in format within the size limits
// and the applet's graphics budget.
void rl_budget_image(lua_State *L, int arg, double width, double height, int format);
// Drawing into an image: coordinates of magnitude at most 65536.
void rl_img_v2(lua_State *L, int arg, Vector2 v);
void rl_img_rect(lua_State *L, int arg, Rectangle r);
void rl_img_points(lua_State *L, int arg, const Vector2 *points, int count, int limit);
// As rl_img_rect, then the rectangle's size as a new image's; the area.
long long rl_img_rect_size(lua_State *L, int arg, Rectangle r);
// glyphs below 1 count as the 95 of the default set.
void rl_check_font_atlas(lua_State *L, int arg, int size, int glyphs);

// Sound data admitted within seconds (one more of tolerance) and decoded; an empty wave when the
// decoder gave nothing (the caller reports it). Raises "<path>: <reason>" for what the probe
// refuses, a sound too long, or a decode that disagrees with its headers.
Wave rl_load_wave_file(lua_State *L, const char *path, int seconds);
Wave rl_load_wave_mem(lua_State *L, const char *type, const unsigned char *bytes, int len, int seconds,
                      const char *name);
