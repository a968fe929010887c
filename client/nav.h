// Navigation tags: "id" or "id:argument" (each at most 31 characters) point the operator at a
// window and what it is to show. client_navigate writes the client state's open request (the
// frame loop opens that window on its next frame) and the details the window reads; a few tags
// act without opening anything. An unknown id or a bad argument never fails loudly. UI thread.
#pragma once

struct client_state;

void client_navigate(client_state *cs, const char *tag);
// Carries out the tags the parts below the program asked for (nav_ask, client/models/nav_model.h),
// in the order asked; the frame's serve calls it before it opens the window asked for.
void client_navigate_asked(client_state *cs);
