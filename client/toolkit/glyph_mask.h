// The client's 18 named line glyphs (radio, mail, settings, ...), each a short list of shapes on a
// 16 x 16 unit design grid, and the antialiased alpha mask of any square pixel size made from the
// signed distance to those shapes. Pure functions over constant tables; any thread. The icon
// drawers (icons.h) turn a mask into a texture or draw the same shapes as vectors.
#pragma once

#include <cstdint>

enum {
    GLYPH_SEGMENT = 0,  // q1..q4: end points; a stroke with rounded ends
    GLYPH_DISC = 1,     // q1, q2 centre, q3 radius; filled
    GLYPH_RING = 2,     // q1, q2 centre, q3 radius; an outline stroke
    GLYPH_ARC = 3,      // as the ring, q4..q5 start and end angle in degrees, clockwise (y down)
    GLYPH_POLYGON = 4,  // q1, q2 the fan's hub; from q3 on up to 10 points (x, y); filled
    GLYPH_BOX = 5,      // q1, q2 top-left corner, q3, q4 width and height; filled
    GLYPH_CUT_BOX = 6,  // as the box, removed from the union of all other shapes
};
enum { GLYPH_COUNT = 18, GLYPH_VALUES = 22, GLYPH_POLY_POINTS = 10 };

// One shape in design units (x right, y down). Segment, disc, ring and arc coordinates name grid
// cells (their centres lie at value + 0.5); polygon points and box corners are used as they are.
struct glyph_prim {
    uint8_t kind;
    uint8_t points;  // polygons only
    float q[GLYPH_VALUES];
};

int glyph_count();
// The glyph's name, or null for an index outside 0 .. 17.
const char *glyph_name(int index);
// The index of the glyph with exactly that name (case matters), -1 for none or null.
int glyph_find(const char *name);
// Writes the glyph's shapes (the first ones that fit capacity); their count, or -1 for a null
// out, a capacity below 1 or an index out of range.
int glyph_prims(int index, glyph_prim *out, int capacity);
// Fills out (size x size bytes, rows from the top) with the glyph's coverage; weight thickens
// every shape by that many design units. Does nothing for a null out or size below 1.
void glyph_mask(const glyph_prim *prims, int count, int size, float weight, uint8_t *out);
// Distance from p to the segment a-b.
float seg_dist(float px, float py, float ax, float ay, float bx, float by);
