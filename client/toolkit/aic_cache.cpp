/*
 * Finds or assigns the slot for an icon key by a linear search. aic_lookup looks for the exact key
 * first, then for an unused slot, then for the one used longest ago. A new key also counts against
 * the frame's allowance, which starts again when the frame number changes.
 */
#include "client/toolkit/aic_cache.h"

#include <cstdlib>
#include <cstring>

uint64_t aic_hash(const char *text) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (const char *p = text; p && *p; p++) {
        h ^= uint8_t(*p);
        h *= 0x100000001B3ull;
    }
    return h;
}

int aic_lookup(aic_cache *c, const char *text, int size, int colour, int frame, bool *is_new, bool *replaced) {
    if (is_new) *is_new = false;
    if (replaced) *replaced = false;
    if (!c || !text || !text[0]) return AIC_NONE;
    if (frame != c->frame) {
        c->frame = frame;
        c->made = 0;
    }
    const uint64_t h = aic_hash(text);
    for (int i = 0; i < AIC_SLOTS; i++) {
        aic_entry &e = c->e[i];
        // The hash only spares string compares; strcmp decides, so two texts with the same hash
        // stay apart.
        if (e.used && e.hash == h && e.size == size && e.colour == colour && e.text && !std::strcmp(e.text, text)) {
            e.last_frame = frame;
            return i;
        }
    }
    int slot = -1;
    for (int i = 0; i < AIC_SLOTS && slot < 0; i++)
        if (!c->e[i].used) slot = i;
    if (slot < 0)
        for (int i = 0; i < AIC_SLOTS; i++) {
            if (c->e[i].last_frame == frame) continue;
            if (slot < 0 || c->e[i].last_frame < c->e[slot].last_frame) slot = i;
        }
    if (slot < 0) return AIC_NONE;
    if (c->made >= AIC_NEW_PER_FRAME) return AIC_LATER;
    const size_t len = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (!copy) return AIC_NONE;
    std::memcpy(copy, text, len + 1);
    aic_entry &e = c->e[slot];
    if (replaced) *replaced = e.used != 0;
    // The new copy exists by now, so running out of memory leaves the old entry whole.
    std::free(e.text);
    e = aic_entry{1, h, copy, size, colour, frame};
    c->made++;
    if (is_new) *is_new = true;
    return slot;
}

void aic_free(aic_cache *c) {
    if (!c) return;
    for (aic_entry &e : c->e) std::free(e.text);
    *c = aic_cache{};
}
