// Wrapping of chat lines for the line log: a chat text split into segments with the toolkit's
// text layout, the first at the full width and the rest at the width minus a hanging indent,
// and the segment holding a byte offset. Pure functions; the segment arrays belong to the caller.
#pragma once

#include <cstdint>

#include "client/toolkit/vtl.h"

// The bytes [start, end) of one segment.
struct chat_seg {
    uint64_t start, end;
};

// Segments written (at most max; the last one allowed runs to the end of the text).
int chat_wrap(const char *text, float width, float indent, vtl_measure_fn measure, void *measure_user, chat_seg *segs,
              int max);
// The segment holding off: the first whose end is beyond it; an offset in the gap before a
// segment belongs to the one before; past all segments, the last (0 without segments).
int chat_seg_of(const chat_seg *segs, int count, uint64_t off);
