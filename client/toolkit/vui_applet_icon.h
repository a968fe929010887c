// Applets' icons on the desktop: an icon's drawing text rendered once into a square texture of
// the needed pixel size in the theme's text colour, kept in the 128-slot applet icon cache, and
// drawn centred in a rectangle. False when nothing was drawn, so the caller draws its own
// fallback (a letter tile). UI thread only; the textures belong to this module.
#pragma once

#include "client/rl/rl.h"
#include "client/toolkit/aic_cache.h"

bool applet_icon_draw(const char *text, Rectangle r);
// The cache and the texture of a slot (for tests and the icon views' own checks).
const aic_cache *applet_icon_cache();
Texture2D applet_icon_texture(int slot);
// Icon texts parsed so far (a text that does not parse is not parsed again).
uint64_t applet_icon_parses();
// Unloads the icons' textures and empties the cache (before the window closes).
void applet_icon_unload();
