// The pre-release notice ("notice"): the project's notice for pre-release software and what the
// station reports to the project, both as the daemon words them, with the one question it asks
// per connection (accept the telemetry notice, or turn telemetry off after a confirmation). The
// emergency broadcast window ("emerg_abort") tells which own message an emergency cut. The text
// block they draw daemon text with (fixed-width lines, "===" lines as rules) serves the report
// window too. UI thread only.
#pragma once

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

enum { NOTICE_BLOCK_LINES = 4096 };

void notice_draw(vd_window *w, client_state *cs, Rectangle r);
void emerg_abort_draw(vd_window *w, client_state *cs, Rectangle r);
void icon_notice(Rectangle r);
// The height of a text block at width: fixed-width lines of the monospace role, long lines broken
// at blanks with their continuations indented, at most 4096 lines.
float notice_block_height(const char *text, float width);
// Draws the block from (x, y): a line of three or more "=" as a rule across the width, any other
// line as text (control bytes as blanks); its height. Lines outside view_top..view_bottom are
// left out.
float notice_draw_block(const char *text, float x, float y, float width, Color colour, float view_top = -1e9f,
                        float view_bottom = 1e9f);
// The block's layout alone (what both of the above do first): its line count at width.
int notice_block_layout(const char *text, float width);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *notice_window_make(client_state *cs);
void notice_window_free(void *record);
