// The toolkit's scissor: the clip stack of client/desktop applied to the drawing. Each change
// sets the scissor to the rectangle in force times the window scale (truncated to whole pixels),
// or ends scissoring when nothing clips. UI thread only; the stack is module-wide.
#pragma once

#include "client/rl/rl.h"

struct clip_stack;

// Pushes a rectangle (toolkit units) and applies; end pops the last and applies.
void vs_scissor_begin(Rectangle r);
void vs_scissor_end();
// Puts the whole stack aside so a modal dialog draws over everything (the picture cache is told
// that drawing is no longer confined); resume brings it back.
void vs_scissor_suspend();
void vs_scissor_resume();
// Sets the scissor again from the stack (after something else changed it).
void vs_scissor_reapply();
// The stack itself (tests, and the desktop that resets it each frame).
clip_stack *vs_clip();
