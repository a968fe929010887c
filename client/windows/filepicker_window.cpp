/*
 * Serves the pending file request in a dialog and reports the outcome. filepicker_draw compares
 * the shared request's token with the one in its own record: a new unanswered token loads the
 * places and opens the dialog, later frames only draw it, and a choice or a cancel is written back
 * under that token before the window closes. The asker collects the result from the shared record,
 * not from this window's.
 */
#include "client/windows/filepicker_window.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/release_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/windows/components.h"
#include "client/windows/file_pick.h"
#include "common/text.h"

namespace {

// The window's record: the dialog and the request it shows, made and freed with the window.
struct filepicker_window {
    uint32_t active = 0;  // the token of the request the dialog shows
    vui_filedialog fd{};
};

bool is_folder(const std::string &p) {
    struct stat st {};
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends one place and advances n. A missing folder or a full list is passed over silently, so
// the places after a missing one move up.
void add(vui_place *out, int max, int *n, const char *label, const std::string &folder, bool read_only) {
    if (*n >= max || !is_folder(folder)) return;
    vui_place &p = out[(*n)++];
    p = vui_place{};
    text_copy(p.label, sizeof p.label, label);
    text_copy(p.path, sizeof p.path, folder.c_str());
    p.read_only = read_only ? 1 : 0;
}

}  // namespace

void filepicker_title(const char *who, const char *title, char *out, size_t size) {
    // With a name the two parts get 36 bytes each, which with the 5 bytes of spaces and dash makes
    // at most 77; a title alone gets 76.
    if (who && who[0])
        std::snprintf(out, size, "%.36s \xe2\x80\x94 %.36s", who, title ? title : "");
    else if (title && title[0])
        std::snprintf(out, size, "%.76s", title);
    else
        std::snprintf(out, size, "File");
}

int filepicker_places(const client_state *cs, vui_place *out, int max) {
        int n = 0;
    max = max > 8 ? 8 : max;
    add(out, max, &n, "My applets", client_data_subdir("applets"), false);
    add(out, max, &n, "Applets that came with Zevra", applet_host_shipped_root(), true);
    add(out, max, &n, "Forms", client_data_subdir("forms"), false);
    const char *log = cs && cs->release ? cs->release->log_path : "";
    const char *slash = log ? std::strrchr(log, '/') : nullptr;
    // A log path of /var/log/a.log gives /var/log. A file directly under the root gives no place,
    // as its slash is the first character.
    if (slash && slash > log) add(out, max, &n, "Station logs", std::string(log, slash), false);
    return n;
}

void filepicker_draw(vd_window *w, client_state *cs, Rectangle r) {
    filepicker_window *recp = static_cast<filepicker_window *>(w ? w->record : nullptr);
    if (!recp || !cs) return;
    filepicker_window &rec = *recp;
    vui_file_pick *p = file_pick();
    // True once per request: active takes the token at once, so later frames do not reopen the
    // dialog and lose the operator's browsing. A newer request that arrives while one is shown has
    // another token and takes the dialog over.
    if (p->token && p->token != rec.active && p->result_token != p->token) {
        rec.active = p->token;
        vui_place places[8];
        const int n = filepicker_places(cs, places, 8);
        vui_filedialog_set_places(&rec.fd, places, n, applet_host_own_copy);
        vui_filedialog_open(&rec.fd, p->mode, p->start[0] ? p->start : nullptr,
                            p->filter[0] ? p->filter : nullptr, p->title[0] ? p->title : nullptr,
                            p->name[0] ? p->name : nullptr);
        // The present rectangle is kept in restore first. A window already maximized is left
        // alone, or its full size would overwrite the one kept.
        if (vs_metrics_finger() && !w->maximized) {
            w->restore = w->rect;
            w->maximized = true;
        }
    }
    filepicker_title(p->heading, p->title, w->title, sizeof w->title);
    if (!rec.active) {
        // Opened with no window asking: say what it is for rather than stand blank.
        const vs_theme *th = vs_theme_cur();
        vcr_DrawRectangleRec(r, vs_rgb(th->face));
        vs_text_wrapped_r(
            "No window is asking for a file now. This window opens by itself when one does: Mail's "
            "Attach..., Notepad's Open and Save, Standard Forms, and the Map's map pack file.",
            int(r.x + 12), int(r.y + 12), int(r.width - 24), VS_BODY, vs_rgb(th->text));
        return;
    }
    // Answered another way (the test hook) while shown: nothing is left to ask.
    if (p->result_token == rec.active) {
        rec.active = 0;
        components_close("filepicker");
        return;
    }
    const char *picked = nullptr;
    const int answer = vui_filedialog_draw_in(&rec.fd, r, &picked);
    if (answer == VUI_FD_NOTHING) return;
    p->result_token = rec.active;
    p->result_code = answer == VUI_FD_PICKED ? 1 : 2;
    text_copy(p->result_path, sizeof p->result_path, answer == VUI_FD_PICKED && picked ? picked : "");
    // With token 0 neither this window nor the test hook sees a waiting request. The asker matches
    // on result_token, which stays set.
    p->token = 0;
    rec.active = 0;
    components_close("filepicker");
}

// A failed allocation gives null, and filepicker_draw then returns without drawing.
void *filepicker_window_make(client_state *) { return new (std::nothrow) filepicker_window(); }

void filepicker_window_free(void *record) { delete static_cast<filepicker_window *>(record); }
