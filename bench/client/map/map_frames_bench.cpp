// The base map's pixels, for comparing two builds: the world map built at resources/map/world.bin
// drawn at 1280 x 800 under Xvfb in a table of views (heights from the whole world to a city,
// centres on either side of the date line, muted or not, cities on or off, a map off the window's
// edge, a narrow map, the window's scale, pans by part of a pixel and by whole pixels, an installed
// map pack's layer under it as the World Map window wires it at four heights), each at four dates
// of the sun, drawn whole and through the kept picture. Writes one line a frame: its
// number, what it shows and a hash of the screen's pixels. Run the program of each build and
// compare the lines (with no OUT they go to standard output, as `make bench` runs it); --dump N
// DIR also writes frame N's pixels (RGBA, top row first) into DIR, and --diff A B counts the
// pixels two dumps differ in and names the first few.
//   bench_client_map_map_frames [OUT [--dump N DIR]]
//   bench_client_map_map_frames --diff A B
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "client/map/map_colors.h"
#include "client/map/map_layer_packs.h"
#include "client/map/vui_map.h"
#include "client/repository/map_packs.h"
#include "client/toolkit/vs_text.h"
#include "tests/support/map_fixture.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

// The sun's date as the tool sets it: the map takes the subsolar point from the clock.
static time_t s_now = 0;
extern "C" time_t time(time_t *t) {
    if (t) *t = s_now;
    return s_now;
}

namespace {

constexpr int k_w = 1280, k_h = 800;

struct view_case {
    std::string name;
    Rectangle r;
    double clat, clon, degrees;  // degrees of latitude the map's height shows
    bool muted, cities;
    float camera;
    bool packs = false;  // the installed pack's layer under the map, as the window has it
};

// An installed pack around 48.4 N 11.4 E: streets of every class, water, places (one named as the
// base map's city there, which the layer then draws instead) and a sea line.
constexpr double k_pack_lat = 48.4, k_pack_lon = 11.4;

void install_pack(const std::string &data_dir) {
    const std::string packs = data_dir + "/client_data/mappacks";
    std::filesystem::create_directories(packs);
    zvpk_spec s;
    s.id = "frames-city";
    uint32_t seed = 7;
    auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int cell = 0; cell < 16; cell++) {
        zvpk_cell c;
        const double lat0 = 48 + 0.2 * (cell / 4), lon0 = 11 + 0.2 * (cell % 4);
        for (int f = 0; f < 120; f++) {
            std::vector<std::pair<double, double>> pts;
            double lat = lat0 + (rnd() % 20000) * 1e-5, lon = lon0 + (rnd() % 20000) * 1e-5;
            for (int k = 0; k < 30; k++) {
                pts.push_back({lat, lon});
                lat = std::min(lat0 + 0.1999, std::max(lat0, lat + ((int)(rnd() % 201) - 100) * 1e-5));
                lon = std::min(lon0 + 0.1999, std::max(lon0, lon + ((int)(rnd() % 201) - 100) * 1e-5));
            }
            if (f % 5 == 4) c.features.push_back(zvpk_line(1, 1, "River " + std::to_string(f % 9), pts));
            else c.features.push_back(zvpk_line(0, 1 + f % 7, "Street " + std::to_string(f % 40), pts));
        }
        c.features.push_back(zvpk_point(2, 1 + cell % 4, "Place " + std::to_string(cell), 1000 * cell, lat0 + 0.1, lon0 + 0.1));
        if (cell == 0) c.features.push_back(zvpk_line(4, 1, "", {{lat0 + 0.01, lon0}, {lat0 + 0.19, lon0 + 0.19}}));
        s.cells.push_back(c);
    }
    s.cells[14].features.push_back(zvpk_point(2, 1, "Munich", 1500000, 48.137, 11.575));
    test_write_file(packs + "/frames-city.zvpk", zvpk_write(s));
}

std::vector<view_case> views() {
    std::vector<view_case> out;
    const Rectangle full = {0, 0, k_w, k_h};
    const double heights[] = {170, 120, 90, 60, 50, 30, 20, 10, 5, 2, 0.5};
    struct centre {
        double lat, lon;
    };
    const centre centres[] = {{45, 10}, {0, 180}, {-20, -179.5}, {60, -100}, {-35, 140}};
    char name[128];
    for (double h : heights)
        for (const centre &c : centres) {
            std::snprintf(name, sizeof name, "h%g c%g,%g", h, c.lat, c.lon);
            out.push_back({name, full, c.lat, c.lon, h, false, true, 1});
        }
    for (double h : {170.0, 120.0, 50.0, 10.0, 2.0}) {
        std::snprintf(name, sizeof name, "h%g muted", h);
        out.push_back({name, full, 45, 10, h, true, true, 1});
        std::snprintf(name, sizeof name, "h%g no cities", h);
        out.push_back({name, full, 45, 10, h, false, false, 1});
        std::snprintf(name, sizeof name, "h%g offset", h);
        out.push_back({name, Rectangle{13, 27, 900, 600}, 30, -60, h, false, true, 1});
        std::snprintf(name, sizeof name, "h%g off the edge", h);
        out.push_back({name, Rectangle{-200, -100, k_w, k_h}, 10, 100, h, false, true, 1});
        std::snprintf(name, sizeof name, "h%g narrow", h);
        out.push_back({name, Rectangle{0, 0, 250, 780}, 50, 10, h, false, true, 1});
        std::snprintf(name, sizeof name, "h%g scale 2", h);
        out.push_back({name, Rectangle{0, 0, 640, 400}, 45, 10, h, false, true, 2});
        std::snprintf(name, sizeof name, "h%g scale 1.25", h);
        out.push_back({name, Rectangle{0, 0, 1024, 640}, 45, 10, h, false, true, 1.25f});
    }
    for (double km : {5.0, 20.0, 60.0, 300.0}) {
        std::snprintf(name, sizeof name, "pack %g km", km);
        view_case c{name, full, k_pack_lat, k_pack_lon, km / 110.574, false, true, 1};
        c.packs = true;
        out.push_back(c);
    }
    // Pans as a drag makes them: by part of a pixel and by whole pixels.
    for (double h : {170.0, 120.0, 60.0, 20.0, 5.0})
        for (int step = 1; step <= 4; step++) {
            const double px_deg = h / k_h;
            std::snprintf(name, sizeof name, "h%g pan %d part", h, step);
            out.push_back({name, full, 45 + step * 0.37 * px_deg, 10 - step * 0.61 * px_deg, h, false, true, 1});
            std::snprintf(name, sizeof name, "h%g pan %d whole", h, step);
            out.push_back({name, full, 45 - step * 3 * px_deg, 10 + step * 7 * px_deg, h, false, true, 1});
        }
    return out;
}

uint64_t fnv(const std::vector<uint8_t> &px) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : px) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::vector<uint8_t> frame(const view_case &c, vui_map_view &v) {
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    Camera2D cam{};
    cam.zoom = c.camera;
    BeginMode2D(cam);
    vui_map(1, c.r, &v, nullptr, 0, nullptr, nullptr);
    EndMode2D();
    std::vector<uint8_t> px = rl_screen_rgba();
    EndDrawing();
    return px;
}

bool read_file(const char *path, std::vector<uint8_t> *out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

int diff(const char *a, const char *b) {
    std::vector<uint8_t> pa, pb;
    if (!read_file(a, &pa) || !read_file(b, &pb) || pa.size() != pb.size()) {
        std::fprintf(stderr, "cannot compare %s and %s\n", a, b);
        return 2;
    }
    int n = 0;
    for (size_t i = 0; i < pa.size(); i += 4) {
        if (std::memcmp(&pa[i], &pb[i], 4) == 0) continue;
        if (n++ < 20)
            std::printf("(%zu,%zu) %d,%d,%d,%d / %d,%d,%d,%d\n", (i / 4) % k_w, (i / 4) / k_w, pa[i], pa[i + 1], pa[i + 2],
                        pa[i + 3], pb[i], pb[i + 1], pb[i + 2], pb[i + 3]);
    }
    std::printf("%d pixels differ\n", n);
    return n ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--diff") == 0) return diff(argv[2], argv[3]);
    if (argc > 2 && !(argc == 5 && std::strcmp(argv[2], "--dump") == 0)) {
        std::fprintf(stderr, "usage: %s [OUT [--dump N DIR]] | --diff A B\n", argv[0]);
        return 2;
    }
    const int dump = argc == 5 ? std::atoi(argv[3]) : -1;
    // The pack store reads its folder when first asked.
    TestTempDir data("map-frames");
    install_pack(data.path);
    setenv("ZEVRA_DATA_DIR", data.path.c_str(), 1);
    RlWindow win;
    if (!win.open(k_w, k_h)) {
        std::fprintf(stderr, "no window under Xvfb\n");
        return 1;
    }
    const std::string here = std::filesystem::current_path();
    if (chdir(ZEVRA_BIN_DIR) != 0 || !vs_fonts_load() || chdir(here.c_str()) != 0)
        std::fprintf(stderr, "the client's fonts are not in " ZEVRA_BIN_DIR "/resources/fonts\n");
    if (!vui_map_load(ZEVRA_BIN_DIR "/resources/map/world.bin")) {
        std::fprintf(stderr, "no world.bin built (gmt missing): nothing to compare\n");
        return 0;
    }
    map_theme_set(0);
    map_packs_touch_view(client_map_packs(), 47.9, 49, 10.9, 11.9);
    FILE *out = argc >= 2 ? std::fopen(argv[1], "w") : stdout;
    if (!out) return 1;
    // An equinox (the sun over the equator), both solstices and a day between, at four hours.
    const time_t dates[4] = {1774017960, 1782012600, 1797811200 + 18 * 3600 + 1234, 1788220800 + 3 * 3600};
    const std::vector<view_case> table = views();
    int index = 0;
    for (time_t date : dates) {
        s_now = date;
        for (const view_case &c : table) {
            for (int kept = 0; kept < 2; kept++, index++) {
                vui_map_keep_still(kept == 1);
                vui_map_view v;
                v.clat = c.clat;
                v.clon = c.clon;
                v.zoom = c.r.height / c.degrees;
                v.muted = c.muted;
                v.show_cities = c.cities;
                if (c.packs) {
                    v.underlay = map_layer_packs_underlay;
                    v.place_drawn = map_layer_packs_place_drawn;
                    v.underlay_key = map_layer_packs_key();
                    v.muted = map_layer_packs_covers(&v, c.r);
                }
                std::vector<uint8_t> px = frame(c, v);
                // Kept: the frame after a change draws on the screen, the next into the picture
                // and puts it back, the one after puts it back alone.
                if (kept) {
                    frame(c, v);
                    px = frame(c, v);
                }
                std::fprintf(out, "%d %ld %s %s %016llx\n", index, (long)date, c.name.c_str(), kept ? "kept" : "whole",
                             (unsigned long long)fnv(px));
                if (index == dump) {
                    const std::string path = std::string(argv[4]) + "/frame-" + std::to_string(index) + ".rgba";
                    FILE *f = std::fopen(path.c_str(), "wb");
                    if (f) {
                        std::fwrite(px.data(), 1, px.size(), f);
                        std::fclose(f);
                    }
                }
            }
        }
    }
    if (out != stdout) std::fclose(out);
    std::printf("%d frames\n", index);
    return 0;
}
