// The status page of the Station window: who this station is, who is signed in and what they may
// do, what the radio is doing, how the frequency calibration stands, the relay policy, the
// outbox, the net, the cluster membership and the connection, in one scrolling page drawn from
// the client state. Its one action is "Review radio settings". UI thread only; the page's scroll
// offset and content height are a status_page the window showing it keeps.
#pragma once

#include "client/rl/rl.h"
#include "client/toolkit/vui_scroll.h"

struct client_state;

// The page's own state between frames.
struct status_page {
    vui_scroll scroll{};
    float content_h = 0;
};

// Draws the page inside r (a vertical scroll area; this frame's content height sizes the next
// frame's scroll range).
void status_draw_body(client_state *cs, status_page *page, Rectangle r);
// One row: the label in the dim colour at x, the value word-wrapped from x + label_w across
// max(40, page_w - label_w), bold when emphasised; the y below the row (at least one line).
float status_kv(float page_w, float x, float y, float label_w, const char *label, const char *value, Color colour, bool emphasis);
