#include "client/windows/people_tabs.h"

#include "client/core/client_seams.h"
#include "client/models/nav_model.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"

namespace {

void not_here_yet(Rectangle r, const char *what) {
    vs_text_r(what, int(r.x + 12), int(r.y + 12), VS_BODY, vs_rgb(vs_theme_cur()->text_dim));
}

}  // namespace

void qso_log_draw_body(client_state *, Rectangle r) { not_here_yet(r, "The logbook is not shown in this build yet."); }

void friends_draw_body(client_state *, Rectangle r) {
    not_here_yet(r, "The friends list is not shown in this build yet.");
}

bool qso_log_contact(client_state *cs, const char *) {
    nav_ask(cs, "stations:qso");
    return false;
}
