// Icon finder, checker and renderer on arbitrary text. Byte 0 picks the render size; an icon
// that checks clean must render.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/payloads/applet_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int render_size = data[0] + 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    char found[APPLET_ICON_MAX_TEXT + 1];
    int line = 0;
    applet_icon_find(text.data(), text.size(), found, sizeof found, &line);
    applet_icon icon;
    size_t pos = 0;
    if (applet_icon_parse(text.c_str(), &icon, &pos) != ICON_OK) return 0;
    std::vector<uint8_t> px((size_t)render_size * render_size * 4);
    if (!applet_icon_render(&icon, render_size, 0x808080, px.data())) __builtin_trap();
    return 0;
}
