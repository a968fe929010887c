// Font files from an applet's folder, baked the way the applets' fonts are (FreeType, no window):
// whatever the bytes hold, a bake either fails or gives every glyph asked for with its atlas
// rectangle inside the atlas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/rl/rl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // The first byte picks the size: 4 to 67 pixels.
    const int font_size = 4 + (data[0] & 63);
    Font f{};
    Image atlas{};
    if (!rl_font_bake_foreign(data + 1, int(size - 1), font_size, nullptr, 0, &f, &atlas)) return 0;
    if (f.glyphCount != 95 || !atlas.data) abort();
    for (int i = 0; i < f.glyphCount; i++) {
        const Rectangle r = f.recs[i];
        if (r.x < 0 || r.y < 0 || r.x + r.width > float(atlas.width) || r.y + r.height > float(atlas.height)) abort();
    }
    rl_font_free_glyphs(&f);
    UnloadImage(atlas);
    return 0;
}
