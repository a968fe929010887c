/*
 * Turns an icon's text into a texture on its first draw and reuses it on later ones. The draw call
 * asks the cache for a slot by text, pixel size and colour. The texture array runs parallel to the
 * cache's slots, so both must be emptied together.
 */
#include "client/toolkit/vui_applet_icon.h"

#include <cmath>
#include <cstdlib>

#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "common/payloads/applet_icon.h"

namespace {

aic_cache s_cache{};
Texture2D s_tex[AIC_SLOTS] = {};
uint64_t s_parses = 0;

void render_into(int slot, const char *text, int size, uint32_t colour) {
    // Emptied first, so a failed allocation, parse or render leaves id 0, which applet_icon_draw
    // reports as false.
    s_tex[slot] = Texture2D{};
    applet_icon *icon = static_cast<applet_icon *>(std::malloc(sizeof(applet_icon)));
    uint8_t *px = static_cast<uint8_t *>(std::malloc(size_t(size) * size_t(size) * 4));
    s_parses++;
    if (icon && px && applet_icon_parse(text, icon, nullptr) == ICON_OK && applet_icon_render(icon, size, colour, px)) {
        Image im{};
        im.data = px;
        im.width = size;
        im.height = size;
        im.mipmaps = 1;
        im.format = PIXELFORMAT_UNCOMPRESSED_R8G8B8A8;
        s_tex[slot] = vcr_LoadTextureFromImage(im);
        if (s_tex[slot].id != 0) vcr_SetTextureFilter(s_tex[slot], TEXTURE_FILTER_POINT);
    }
    std::free(px);
    std::free(icon);
}

}  // namespace

const aic_cache *applet_icon_cache() { return &s_cache; }
Texture2D applet_icon_texture(int slot) { return slot >= 0 && slot < AIC_SLOTS ? s_tex[slot] : Texture2D{}; }
uint64_t applet_icon_parses() { return s_parses; }

void applet_icon_unload() {
    vcr_rlDrawRenderBatchActive();  // no batched draw is left holding one
    for (Texture2D &t : s_tex)
        if (t.id != 0) {
            vcr_UnloadTexture(t);
            t = Texture2D{};
        }
    aic_free(&s_cache);
}

bool applet_icon_draw(const char *text, Rectangle r) {
    if (!text || !text[0] || r.width <= 0 || r.height <= 0) return false;
    const float side = r.width < r.height ? r.width : r.height;
    // A side of 24 at a scale of 1.5 gives 36 pixels. Past 256 the texture stops growing and is
    // stretched to the side.
    long px = std::lround(double(side) * double(icon_fit_scale()));
    if (px < 1) px = 1;
    if (px > 256) px = 256;
    const int size = int(px);
    const uint32_t colour = vs_theme_cur()->text & 0xFFFFFFu;
    bool is_new = false, replaced = false;
    const int slot = aic_lookup(&s_cache, text, size, int(colour), vui_frame_no(), &is_new, &replaced);
    // The cache put this icon off, so another frame is requested to try again.
    if (slot == AIC_LATER) {
        vui_request_frame();
        return false;
    }
    if (slot < 0) return false;
    // The slot still holds the evicted icon's texture. It must go before render_into overwrites
    // the handle, or it would leak.
    if (replaced && s_tex[slot].id != 0) {
        vcr_UnloadTexture(s_tex[slot]);
        s_tex[slot] = Texture2D{};
    }
    if (is_new) render_into(slot, text, size, colour);
    if (s_tex[slot].id == 0) return false;
    const Rectangle dest{r.x + (r.width - side) / 2, r.y + (r.height - side) / 2, side, side};
    vcr_DrawTexturePro(s_tex[slot], Rectangle{0, 0, float(size), float(size)}, dest, Vector2{0, 0}, 0,
                       Color{255, 255, 255, 255});
    return true;
}
