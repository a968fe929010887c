// The window-picture cache's questions that the toolkit asks before the cache exists.
// UI thread only.
#pragma once

// Drawing is about to leave the window's rectangle (a modal dialog draws over everything), so the
// window's picture cannot be kept. No picture is kept yet: nothing to do.
void vcache_unconfined();
