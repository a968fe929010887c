// Writers of the map's two file formats for tests and benchmarks: base map files (magic "ZVMP":
// a 12-byte header and shape records of kind, class, name and float longitude/latitude points)
// and map packs (magic "ZVPK": fixed header, texts, cell index and one zstd frame of the body).
// They write what they are told, also what a reader must refuse (a pack id of 64 bytes, a frame
// without checksum), so the tests patch or choose the faults. Single-threaded use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- base map ----
struct zvmp_shape {
    uint8_t kind = 1;  // 0 country, 1 coast, 2 lake, 3 state, 4 river, 5 city, 6 world road
    uint8_t cls = 0;
    std::string name;
    std::vector<std::pair<float, float>> points;  // longitude, latitude in degrees
};
// The file: "ZVMP", the version, the shape count, then the records back to back.
std::string zvmp_write(const std::vector<zvmp_shape> &shapes, uint32_t version = 3);

// ---- map packs ----
struct zvpk_feature {
    uint8_t layer = 0;  // 0 roads, 1 water, 2 places, 3 sea marks, 4 sea lines
    uint8_t cls = 1;
    std::string name;   // empty: no name
    uint32_t value = 0; // places and sea marks
    std::vector<std::pair<int32_t, int32_t>> points;  // latitude, longitude in 1e-4 degree
};
struct zvpk_cell {
    std::vector<zvpk_feature> features;
    bool box_given = false;  // else the box of its points
    int32_t south = 0, west = 0, north = 0, east = 0;
};
struct zvpk_spec {
    std::string id = "test-pack", title = "Test pack", source = "tests", source_date = "2026-01-01",
                builder = "map_fixture", license = "Test data, no rights reserved.", attribution = "Test data";
    uint32_t cell_size = 500;
    bool box_given = false;  // else the union of the cells' boxes
    int32_t south = 0, west = 0, north = 0, east = 0;
    bool checksum = true;   // the zstd frame carries a content checksum
    std::vector<zvpk_cell> cells;
};
// The whole pack file. Names go into the string table in order of first use.
std::string zvpk_write(const zvpk_spec &spec);
// A road (line) feature of the given class through points (latitude, longitude in degrees).
zvpk_feature zvpk_line(uint8_t layer, uint8_t cls, const std::string &name,
                       const std::vector<std::pair<double, double>> &points);
// A pack of one cell holding n places at one point (degrees), the smallest each can be (3 header
// bytes, 2 coordinate bytes): its body of 5 n bytes is streamed through zstd, never held whole,
// and compresses to almost nothing (10^8 places: about 34 KB).
std::string zvpk_write_places(uint32_t n, double lat = 50.0, double lon = 10.0);
// A place or sea mark at one point (degrees).
zvpk_feature zvpk_point(uint8_t layer, uint8_t cls, const std::string &name, uint32_t value, double lat, double lon);
