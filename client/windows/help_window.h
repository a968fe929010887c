// The Help window ("help"): a fixed tree of 32 topics grouped like the start menu, the chosen
// topic's text (copy and share on the secondary button or Ctrl+C), and the manual bar that opens
// the installed manual or quick start in a web browser, the project's web page and the set-up
// window. Every window's "?" and the navigation tag "help:<id>" open it at that window's topic.
// UI thread only; the tree, selection, splitter and manual opener's state last for the run.
#pragma once

#include <string>
#include <vector>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;

enum { HELP_TOPICS = 32, HELP_TREE_ROWS = 41 };

void help_window_draw(vd_window *w, client_state *cs, Rectangle r);
void help_window_draw_phone(vd_window *w, client_state *cs, Rectangle r);
// Back on a phone: true when it closed a shown topic.
bool help_window_phone_back(vd_window *w, client_state *cs);
// Selects the topic of a window kind in the Help window w: the kind's own topic, "Lua applets" for
// "applets" and any other "lua-" id, else "Overview"; its group opens. The window's draw does it
// when the nav model's focus asks Help for a window ("help:<id>").
void help_focus_component(vd_window *w, const char *component_id);
// The tree row selected in w (-1 none) and the topic it shows (0 none or a header).
int help_selected_row(const vd_window *w);
int help_selected_topic(const vd_window *w);
// A topic's text; "Pick a topic on the left.\n" for any id outside 1..32.
std::string help_topic_body(int topic);
// The short description of a menu group; null for any other name.
const char *help_group_blurb(const char *group);
// The lines a paragraph wraps into at width: words split at blanks; a word that would make a
// line wider starts the next one (its leading blanks dropped) unless the line is still empty.
std::vector<std::string> help_wrap_paragraph(const char *text, int width, int (*measure)(const char *, void *),
                                             void *ctx);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *help_window_make(client_state *cs);
void help_window_free(void *record);
