// The client's own file dialog, drawn inside a rectangle its host window gives it: open a file,
// save one (asking before overwriting) or choose a folder. A side bar of places (the client's own
// folders, "This computer" with the root, "Home", pinned favourites), the current folder with Up
// and Pin or Unpin, its entries with sizes, the name field, and the accept and Cancel buttons.
// Files shipped with the client are read only: opening one there first makes the operator's copy.
// Dropped files are taken as picks. Also the file path field: a text input with a "..." button
// that asks for a pick. UI thread only; the records are the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"

enum { VUI_FD_ENTRIES = 512, VUI_FD_FAVS = 12, VUI_FD_PLACES = 8, VUI_FD_PATH = 1024, VUI_FD_NAME = 256 };
enum { VUI_FD_OPEN = 0, VUI_FD_SAVE = 1, VUI_FD_FOLDER = 2 };
// Results of a frame.
enum { VUI_FD_NOTHING = 0, VUI_FD_PICKED = 1, VUI_FD_CANCELLED = 2 };

struct vui_place {
    char label[64];
    char path[VUI_FD_PATH];
    uint8_t read_only;  // holds files shipped with the client
};

struct vui_fd_entry {
    char name[VUI_FD_NAME];
    int32_t is_dir;
};

// Makes the operator's copy of a shipped file: 0 with the copy's path in out, 2 when the own
// copy exists but lacks that file, anything else on failure.
typedef int (*vui_make_copy_fn)(const char *src, char *out, size_t size);

struct vui_filedialog {
    uint8_t open;
    int32_t mode;
    char title[256];
    char filter[16];  // a name ending such as ".lua"; empty: every file
    char folder[VUI_FD_PATH];
    char name[VUI_FD_NAME];
    vui_fd_entry entries[VUI_FD_ENTRIES];
    int64_t sizes[VUI_FD_ENTRIES];  // -1 for folders and unreadable sizes
    int32_t count;
    uint8_t reload;
    char fav_path[VUI_FD_FAVS][VUI_FD_PATH];
    char fav_label[VUI_FD_FAVS][256];
    int32_t fav_count;
    uint8_t fav_loaded;
    vui_place places[VUI_FD_PLACES];
    int32_t place_count;
    vui_make_copy_fn make_copy;
    char message[160];
    vui_list_state side;
    int32_t side_hl;
    vui_list_state files;
    uint8_t ask_overwrite;
    char overwrite_path[VUI_FD_PATH];
    char result[VUI_FD_PATH];
    int32_t result_code;
    char picked[VUI_FD_PATH];
};

void vui_filedialog_open(vui_filedialog *d, int mode, const char *start, const char *filter, const char *title,
                         const char *name);
void vui_filedialog_set_places(vui_filedialog *d, const vui_place *places, int count, vui_make_copy_fn make_copy);
// Draws the open dialog: VUI_FD_PICKED (*out, when given, the path, valid until the next pick),
// VUI_FD_CANCELLED, or VUI_FD_NOTHING (also for a closed dialog).
int vui_filedialog_draw_in(vui_filedialog *d, Rectangle r, const char **out);
bool vui_filedialog_is_open(const vui_filedialog *d);
// Offers a dropped path to an open dialog; true when taken.
bool vui_filedialog_offer_drop(vui_filedialog *d, const char *path);
// The favourites file ("<client data>/file_favorites.txt").
const char *vui_filedialog_favorites_path();
// The dialog's side-bar entries (kind 0 heading, 1 place, 2 home, 3 favourite, 4 root) of the
// last frame and the Up button's state, for hosts and tests.
int vui_filedialog_side_count();
const char *vui_filedialog_side_label(int i);
bool vui_filedialog_up_enabled();
bool vui_filedialog_pin_shown();

// A request for the file-picker window and its answer; the client keeps one.
struct vui_file_pick {
    uint32_t token;  // the request's token (0 none)
    int32_t mode;
    char heading[40];
    char title[64];
    char start[VUI_FD_PATH];
    char filter[16];
    char name[VUI_FD_NAME];  // the name a save suggests
    uint32_t result_token;  // written back with the answer
    int32_t result_code;    // 1 picked, 2 cancelled
    char result_path[VUI_FD_PATH];
};

// A path field: 1 on a frame the path changed (typed or picked). Rects of 74 and wider get a
// "..." button that posts a request into *pick with a new token kept in *token.
int vui_filepath_field(vui_widget_id id, Rectangle r, char *buf, size_t size, const char *placeholder,
                       vui_file_pick *pick, uint32_t *token, int mode, const char *filter, const char *heading,
                       const char *title);
