// The desktop icons: up to 40 launchers (open a window kind) and mail shortcuts (open one mail)
// on the work area's grid. This file keeps the list, its labels, its placement on the grid, the
// line-up and restore steps and the icons part of the saved layout. One list per program (the
// program has one desktop). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

enum { VDI_MAX = 40, VDI_REF = 24, VDI_LABEL = 40 };
enum { VDI_LAUNCHER = 0, VDI_MAIL = 1 };

struct desk_icon {
    int32_t kind;          // VDI_LAUNCHER or VDI_MAIL
    char ref[VDI_REF];     // the window kind's id, or the mail id in decimal
    char label[VDI_LABEL]; // the operator's label (cleaned), may be empty
    int32_t col, row;      // the wanted cell
    int32_t uid;           // unique for the run, never 0
};

// Empties the list and adds the six default launchers down column 0.
void vdi_defaults();
// Appends an icon with a new uid and a cleaned label; its index, or -1 when the list is full.
int vdi_add(int kind, const char *ref, const char *label, int col, int row);
// Removes one icon keeping the others' order; an index outside the list does nothing.
void vdi_delete(int index);
int vdi_count();
const desk_icon *vdi_at(int index);
int vdi_find_uid(int uid);
// Sets a new label (cleaned); false when the cleaned text equals the label already held.
bool vdi_set_label(int index, const char *label);
void vdi_set_wanted(int index, int col, int row);

// A label as it is stored: at most 39 bytes cut at a character boundary, control bytes, quotes,
// braces, brackets and backslashes turned into spaces.
void vdi_clean_label(char *dst, size_t size, const char *src);

// Places every icon on a grid of cols by rows: wanted cells first in list order, then the nearest
// free cell; with none free the last cell. The cells stay until the next placing.
void vdi_place(int cols, int rows);
// The cell an icon took at the last placing (-1, -1 before any).
void vdi_placed(int index, int *col, int *row);
// Icon i wants column i / rows, row i % rows.
void vdi_line_up(int rows);
// Adds each default launcher that is missing at the free cell nearest its default place, on a
// grid of cols by rows; stops at the first that finds no cell. True when any was added.
bool vdi_restore_launchers(int cols, int rows);

// The icons array of the saved layout ("[]" for none); nothing for a buffer of 2 bytes or less.
void vdi_serialize(char *buf, size_t size);
// Replaces the icons with the text's "icons" array; without one the icons stay.
void vdi_apply_layout(const char *text);

struct vdesktop;
struct client_state;

// The icons under the windows: pictures (the kind's icon, else a letter tile), the selection and
// labels in up to two lines. Runs in the desktop's drawing pass, before the windows.
void vdi_draw(vdesktop *d, client_state *cs);
// Above the windows, in the desktop's drawing pass: the icons' context menus, the icon dragged or
// the item carried under the pointer (greyed off the bare desktop) and the broken-shortcut
// question.
void vdi_draw_overlay(vdesktop *d);
// The icon at a point (tested last to first on each cell's hit box), or -1.
int vdi_icon_at(vdesktop *d, Vector2 p);
// The pointer over the bare desktop: press selects, a second press within 0.5 s on the same icon
// opens it, a press moved more than 6 units drags it to the nearest free cell on release.
void vdi_desktop_input(vdesktop *d, client_state *cs);
// A gesture is under way (the desktop hands it the pointer until release).
bool vdi_busy();
void vdi_continue(vdesktop *d);
// Enter opens, Delete removes, F2 renames the selected icon (no window focused, no widget with
// the keys); in the rename field Escape keeps the label, Enter or leaving the field stores it.
void vdi_keys(vdesktop *d, client_state *cs);
// The "emergency" launcher is under the point (opened even while a dialog blocks the rest).
bool vdi_emergency_icon_at(vdesktop *d, Vector2 p);
// Opens an icon: a launcher asks the frame loop for its window kind.
void vdi_open(vdesktop *d, client_state *cs, int index);
// The selected icon's uid (0 none).
int vdi_selected();
// An item carried onto the desktop (a program dragged out of the start menu, a mail offered by
// its window) while the button is held: released over the bare desktop it becomes an icon in the
// free cell nearest the pointer, selected; with 40 icons the desktop says it is full. Released
// elsewhere nothing is added. The label may be empty.
void vdi_carry_begin(vdesktop *d, int kind, const char *ref, const char *label);
bool vdi_carrying();
// What the program lends the icons: opening one mail of the station's list by its id (answers 0
// shown, 1 no longer in the station's mail, 2 not known yet). Without it mail shortcuts open nothing.
void vdi_lend_open_mail(int (*open_mail)(client_state *cs, int64_t mail_id));
// The icon the broken-shortcut question asks about (its uid, 0 while none is open).
int vdi_problem_uid();
