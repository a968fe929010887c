// Base map files ("ZVMP"), read the way the World Map reads its world.bin: whatever the bytes
// say, the reader reads nothing outside them and either loads nothing or loads every shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/map/vui_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 22)) return 0;
    const int loaded = vui_map_load_mem(data, size);
    if (loaded != (vui_map_loaded() ? 1 : 0)) abort();
    if (loaded && (vui_map_shape_count() < 1 || vui_map_city_count() > vui_map_shape_count())) abort();
    vui_map_unload();
    return 0;
}
