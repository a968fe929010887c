// The world map widget: one call a frame draws a pannable, zoomable world map into a rectangle
// and handles the pointer over it. It draws the base map read once from "map/world.bin" (borders,
// coasts, lakes, rivers, world roads, cities), then the caller's underlay (the map pack layer),
// the cities, the night shade with the terminator, the caller's markers, a crosshair with the
// position readout, a status strip and a scale bar. It pans by drag and scroll and zooms by wheel
// and pinch about the pointer. Everything under the markers is drawn into a render texture of the
// screen's size, kept while nothing it shows changes and put back each frame; so are the markers
// but the live ones (into a transparent one), and a layer the caller draws over them. The caller
// owns the view record (one per map window); the loaded base map and those textures are
// process-wide, from vui_map_load at start-up to vui_map_unload at exit. UI thread only.
//
// The base map file, little-endian: "ZVMP", a version (0 to 3 read alike), a shape count of at
// least 1, then shape records of kind (1 byte), class (1 byte), name length (2 bytes), point count
// (4 bytes), the name (UTF-8, no terminator) and the points (float longitude, float latitude).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/map/map_proj.h"
#include "client/rl/rl.h"

enum vui_map_kind : uint8_t {
    VUI_MAP_COUNTRY = 0,
    VUI_MAP_COAST = 1,
    VUI_MAP_LAKE = 2,
    VUI_MAP_STATE = 3,
    VUI_MAP_RIVER = 4,
    VUI_MAP_CITY = 5,
    VUI_MAP_WORLD_ROAD = 6,
};

struct vui_map_view {
    double clat = 0, clon = 0;  // kept within [-85, 85] and [-180, 180] by the widget
    double zoom = 0;            // pixels per degree of latitude; 0 or less: a new view
    bool dragging = false;
    float drag_x = 0, drag_y = 0;
    double drag_lon = 0, drag_lat = 0;
    int32_t selected = -1;      // the selected marker, -1 for none
    bool has_ref = false;       // a reference point (the station's own position)
    double ref_lat = 0, ref_lon = 0;
    bool show_cities = true;
    // Drawn after the base map's lines, before the cities; may be null.
    void (*underlay)(void *user, vui_map_view *view, Rectangle r) = nullptr;
    void *user = nullptr;
    // Installed packs have data in view: base roads and cities left out, other lines faint.
    bool muted = false;
    // Asked before a city is drawn: true when a pack already drew that place; may be null.
    bool (*place_drawn)(void *user, const char *name, float x, float y) = nullptr;
    // Areas on top of the map that keep the pointer, and that its readout keeps clear of (width 0
    // or less: none).
    Rectangle blocked[4] = {};
    // Changes whenever the underlay would draw differently in the same view.
    uint64_t underlay_key = 0;
};

struct vui_map_marker {
    double lat = 0, lon = 0;
    Color color = {255, 255, 255, 255};
    const char *label = nullptr;
    int32_t kind = 0;  // the caller's own
    double range_m = 0;  // 0 or less: no range circle
    bool live = false;   // changes every frame (a pulse): drawn over the others, never kept
};

// Loads the base map once (null: "map/world.bin"), looking beside the program and in the
// resource folders too; 1 when loaded (also when it already was), 0 when not. A missing file,
// a short or unreadable one and a bad header print one line on standard error; a record that
// runs past the end loads nothing silently.
int vui_map_load(const char *path);
// The same from the file's bytes (the caller keeps them), telling nothing; 1 when loaded, also
// when one already was.
int vui_map_load_mem(const uint8_t *bytes, size_t size);
void vui_map_unload();
bool vui_map_loaded();
// Shapes and cities of the loaded map.
int vui_map_shape_count();
int vui_map_city_count();

// Draws and handles one frame; the marker clicked this frame, else -1 (also for a null view, when
// nothing is drawn). With the pointer over the map, the position under it goes to the outputs.
int vui_map(int32_t id, Rectangle r, vui_map_view *view, const vui_map_marker *markers, int marker_count,
            double *out_lat, double *out_lon);
// The status strip's height along the bottom of the map's rectangle.
constexpr float VUI_MAP_STRIP_H = 18;
// The part of the map's rectangle above its status strip: what a caller draws over the map stays
// inside it, so that the strip's text and scale bar read clearly.
inline Rectangle vui_map_open_area(Rectangle r) {
    return Rectangle{r.x, r.y, r.width, r.height > VUI_MAP_STRIP_H ? r.height - VUI_MAP_STRIP_H : 0};
}
void vui_map_proj(map_proj *out, const vui_map_view *view, Rectangle r);
Vector2 vui_map_project(const vui_map_view *view, Rectangle r, double lat, double lon);
void vui_map_unproject(const vui_map_view *view, Rectangle r, Vector2 p, double *lat, double *lon);
float vui_map_seam_px(const vui_map_view *view, Rectangle r);
void vui_map_circle_px(const vui_map_view *view, Rectangle r, double lat, double metres, float *rx, float *ry);
// The layers under the markers are drawn into a picture kept while the view, the rectangle, the
// colours, the switches, the underlay's key and the sun stay the same, and put back from it each
// frame (on by default); off draws them every frame. The count of times they were drawn.
// Both kept pictures (this one and the layer's below) follow the switch.
void vui_map_keep_still(bool on);
// Frees the kept pictures (each of the screen's size) that no frame drew in the last idle_s
// seconds: the map's window closed. A map shown again draws into new ones.
void vui_map_free_unseen(double idle_s);
uint64_t vui_map_still_draws();
// A layer the caller draws over the markers, after vui_map in the same frame, with the map's clip
// begun: drawn into a transparent picture of its own, kept while the view (as for the still
// layers) and the caller's key stay the same, and put back over the screen each frame; drawn
// directly in a frame that changed them. The key must change whenever draw would draw
// differently in the same view. The count of times the layer was drawn.
void vui_map_layer_kept(int32_t id, Rectangle r, const vui_map_view *view, uint64_t key, void (*draw)(void *user),
                        void *user);
uint64_t vui_map_layer_draws();
// One line per band of degrees shown that has samples, when draw statistics are on.
void vui_map_stats_report();
