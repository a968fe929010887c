// The applet icon cache: which of 128 texture slots holds the rendering of an icon text at a
// pixel size and colour. Slots used in the current frame are kept, otherwise the least recently
// used is handed over; at most 4 new renderings start in one frame so a menu full of applets
// does not stall it. Keeps only the keys (and a copy of each text); the textures live in the
// caller's parallel array. UI thread only; the caller owns the record (aic_free frees the copies).
#pragma once

#include <cstdint>

enum { AIC_SLOTS = 128, AIC_NEW_PER_FRAME = 4 };

// lookup answers besides a slot index
enum { AIC_NONE = -1, AIC_LATER = -2 };

struct aic_entry {
    uint8_t used;
    uint64_t hash;
    char *text;  // heap copy
    int32_t size;
    int32_t colour;  // 0xRRGGBB
    int32_t last_frame;
};

struct aic_cache {
    aic_entry e[AIC_SLOTS];
    int32_t frame;
    int32_t made;  // new entries in this frame
};

uint64_t aic_hash(const char *text);
// The slot for this key; AIC_NONE (no text, every slot used this frame, no memory) or AIC_LATER
// (this frame's new renderings are taken: ask for another frame). *is_new: the slot was just
// taken for this key (render into it); *replaced: it held another icon (unload that first).
int aic_lookup(aic_cache *c, const char *text, int size, int colour, int frame, bool *is_new, bool *replaced);
// Frees the text copies and empties the cache.
void aic_free(aic_cache *c);
