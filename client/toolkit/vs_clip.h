// The toolkit's scissor over its one clip stack (client/toolkit/clip_stack.h): every change
// applies the rectangle in force, times the window scale and truncated to whole pixels, or ends
// scissoring when nothing clips. UI thread only.
#pragma once

#include "client/rl/rl.h"

// Empties the stack: nothing clips (the program's start, and a test's).
void vs_scissor_reset();
// Pushes a rectangle (toolkit units) and applies; end pops the last and applies.
void vs_scissor_begin(Rectangle r);
void vs_scissor_end();
// Puts the whole stack aside so a modal dialog draws over everything (the picture cache is told
// that drawing is no longer confined); resume brings it back.
void vs_scissor_suspend();
void vs_scissor_resume();
// Sets the scissor again from the stack (after something else changed it).
void vs_scissor_reapply();
