// The nested clip rectangles behind the toolkit's scissor calls: every window, scroll area and
// list pushes its rectangle before drawing its inside and pops it after; the rectangle in force is
// the intersection of all pushed ones. A modal dialog suspends the whole stack to draw over
// everything and resumes it afterwards. Rectangles are in toolkit units.
// UI thread only. The toolkit's scissor keeps the one stack the frame uses (client/toolkit/vs_clip.h);
// other records belong to their callers.
#pragma once

#include "client/rl/rl.h"

enum { VC_DEPTH = 16 };

struct clip_stack {
    Rectangle rects[VC_DEPTH];
    int depth;
    Rectangle saved[VC_DEPTH];  // the stack put aside by a suspend
    int saved_depth;
    bool suspended;
    // Pushes beyond VC_DEPTH: ignored, and their pops only count this down, so a pop never
    // removes a rectangle it did not push.
    int over;
    int saved_over;
};

// Empties the stack: no clipping.
void vc_reset(clip_stack *s);
// Pushes the rectangle cut to the one in force (a pushed rectangle outside it keeps a zero width
// or height, which clips everything). Beyond VC_DEPTH rectangles the push is only counted.
void vc_push(clip_stack *s, Rectangle r);
// Pops the last push; returns the depth left. A pop on an empty stack leaves it empty.
int vc_pop(clip_stack *s);
// The rectangle in force; false when nothing clips.
bool vc_effective(const clip_stack *s, Rectangle *out);
// Puts the stack aside so nothing clips (a second suspend is ignored); resume brings it back
// (ignored when not suspended).
void vc_suspend(clip_stack *s);
void vc_resume(clip_stack *s);
