// The toolkit's scissor: every change applies the clip stack's rectangle in force, times the
// window scale and truncated to whole pixels, or ends scissoring when nothing clips. The stack
// itself belongs to the desktop, which lends it here at start-up; until then nothing clips.
// UI thread only.
#pragma once

#include "client/rl/rl.h"

// The clip stack's operations on its one instance, as the desktop lends them.
struct vs_clip_ops {
    void (*push)(Rectangle r);
    void (*pop)();
    bool (*effective)(Rectangle *out);  // false when nothing clips
    void (*suspend)();
    void (*resume)();
};

// Takes the stack's operations (the table must outlive its use; null gives it back: nothing
// clips). A second, different table while one is lent is refused and logged; false then.
bool vs_clip_lend(const vs_clip_ops *ops);

// Pushes a rectangle (toolkit units) and applies; end pops the last and applies.
void vs_scissor_begin(Rectangle r);
void vs_scissor_end();
// Puts the whole stack aside so a modal dialog draws over everything (the picture cache is told
// that drawing is no longer confined); resume brings it back.
void vs_scissor_suspend();
void vs_scissor_resume();
// Sets the scissor again from the stack (after something else changed it).
void vs_scissor_reapply();
