// The Notepad ("notepad"): the client's plain-text editor over one document that lives for the
// program run. It opens and saves text files of this computer, notes, text forms and applet
// sources (shipped applet files read only), shows the station's own log read only when the
// station runs on this computer, asks before unsaved changes are lost, notices a file changed on
// disk, finds text and sends a text on as a mail. Saving goes through the client's atomic writer,
// so a failed save leaves the old file whole. Lua files get the Lua aids (notepad_lua.h). What it
// knows of applets (the applet a file belongs to, the shipped files, the operator's copy, the
// reload after a save) it asks the applet host (client/applets/host/applet_host.h). Other windows
// open a file at a line through notepad_request_open (client/models/nav_model.h).
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

struct client_state;
struct vd_window;
struct notepad_model;
struct vui_text_area_edit;

// The component's callbacks.
void notepad_window_draw(vd_window *w, client_state *cs, Rectangle content);
bool notepad_may_close(vd_window *w, client_state *cs);
void notepad_status_line(vd_window *w, client_state *cs, char *buf, int size);

// Raised at every successful save: a window that hands a file to the Notepad reloads when it moved.
uint32_t notepad_save_generation();

// The actions, as the buttons and the questions run them (tests call them too).
enum { NP_ACT_NEW = 1, NP_ACT_OPEN = 2, NP_ACT_RELOAD = 3, NP_ACT_LOG = 4, NP_ACT_CLOSE = 5 };
// Runs an action, asking first when unsaved changes would be lost.
void notepad_act(client_state *cs, int act, const char *path);
// Loads a file: tail keeps its end, station marks the station's own log. False (toasted, nothing
// changed) when it could not.
bool notepad_load_path(client_state *cs, const char *path, bool tail, bool station);
// Saves the text to path; false (toasted, the file as it was) when refused or failed.
bool notepad_save_to(client_state *cs, const char *path);
// The Save button: Save as without a file, the changed-on-disk question when it changed, else
// saved over the open file.
void notepad_save(client_state *cs);
// The find bar's step: forward or backward; next starts after the current match.
void notepad_find_step(const char *needle, bool forward, bool next);
// The find bar's count line ("" when the search text is empty).
void notepad_find_line(char *buf, size_t size);
void notepad_set_find(const char *needle);

// The document, for tests and the Lua aids.
notepad_model *notepad_doc();
vui_text_area_edit *notepad_edit();
// Sets the text as if typed (an edit: undo snapshot, revision raised); the cursor after it.
void notepad_type(const char *text, size_t cursor);
uint32_t notepad_revision();
bool notepad_is_log();
bool notepad_disk_changed_now();
// 1 the unsaved-changes question is open, 2 the changed-on-disk question, 0 none; the action
// asked about.
int notepad_question(int *act);
// Answers the open question: 1 the rightmost button's left neighbour's left one ("Save" or
// "Save over it"), 2 the middle ("Discard" or "Reload"), 3 "Stay".
void notepad_answer(client_state *cs, int button);
// The frame's requests: a Save as answer, another window's open request, a line to go to.
void notepad_take_requests(client_state *cs);
// "Make my copy and edit": the operator's copy of the shipped file made and opened.
void notepad_own_copy(client_state *cs);
// The disk check now, not at its once-a-second pace.
void notepad_check_disk();
// The pick the Notepad waits for (Open or Save as), 0 none.
uint32_t notepad_pick_pending(bool save);
// Back to the state at start (tests).
void notepad_window_reset();
