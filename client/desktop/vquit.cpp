// The quit request and its questions.
#include "client/desktop/vquit.h"

#include <cmath>

#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/net_model.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"

namespace {

// Each value is the base for one dialog, and the buttons inside it take base + 1 to + 3. Keep the
// bases at least four apart so that no two widgets share an id.
constexpr vui_widget_id k_id_signing = 0x7A5E0001, k_id_net = 0x7A5E0010, k_id_stop = 0x7A5E0020;

// The link's millisecond clock in seconds, the unit of sign_off_at and the VQUIT_ limits.
double now_s() { return double(zevra_link_now_ms()) / 1000.0; }

// The link must be up as well as self non-zero, so a link lost during the sign-off wait counts as
// no longer being net control and the shorter limit applies.
bool net_control(client_state *cs) {
    return cs && cs->link_state == ZC_CONNECTED && cs->net && cs->net->self != 0;
}

// After the net-control step: the stop-daemon question when this client started the daemon.
void after_net_control(vdesktop *d, client_state *cs) {
    // Reached from a plain request, from "Leave silently" and from the end of the sign-off wait.
    // quit_modal_open is set to 1 again because vquit_draw takes a 0 there as Cancel.
    if (cs && act_daemon_was_spawned(cs)) {
        d->ask_stop_daemon = true;
        d->quit_modal_open = 1;
    } else {
        d->quit_now = true;
    }
}

// Three lines of the question at role 1, from 16 in and 10 below the title bar.
void lines(Rectangle body, const char *const text[3]) {
    const Color ink = vs_rgb(vs_theme_cur()->text);
    for (int k = 0; k < 3; k++)
        vs_text_r(text[k], int(body.x + 13), int(body.y + 10 + float(k * vs_line_h(VS_BODY))), VS_BODY, ink);
}

// The buttons' row, 36 above the dialog's bottom (the body ends 3 above it).
float button_y(Rectangle body) { return body.y + body.height + 3 - 36; }

}  // namespace

void vdesktop_request_quit(vdesktop *d, client_state *cs) {
    if (!d) return;
    // A second request while a question or the sign-off wait is up changes nothing, so closing the
    // window twice does not skip the answer.
    if (vquit_asking(d)) return;
    if (net_control(cs)) {
        d->ask_net_control = true;
        d->quit_modal_open = 1;
        return;
    }
    // With a null cs neither question applies and quit_now is set at once.
    after_net_control(d, cs);
}

void vdesktop_quit_unasked(vdesktop *d, client_state *cs) {
    if (!d) return;
    // Any question still showing is dropped first, so quit_now is set with no dialog state left
    // behind.
    vquit_clear(d);
    if (cs && act_daemon_was_spawned(cs)) act_daemon_stop(cs);
    d->quit_now = true;
}

bool vquit_asking(const vdesktop *d) { return d->ask_net_control || d->ask_stop_daemon || d->signing_off; }

// Leaves quit_now alone, and does not take back a sign-off that act_ncv_close has already begun.
void vquit_clear(vdesktop *d) {
    d->ask_net_control = d->ask_stop_daemon = d->signing_off = false;
    d->quit_modal_open = 0;
}

void vquit_draw(vdesktop *d, client_state *cs) {
    const vs_theme *th = vs_theme_cur();
    // Handled before the two questions because the end of the wait may raise the stop-daemon
    // question, which the last block then draws in the same frame.
    if (d->signing_off) {
        const double waited = now_s() - d->sign_off_at;
        const bool still = net_control(cs);
        // With limits of 8 and 3 seconds: still net control at 5 s keeps waiting, up to 8 s; net
        // control gone at 1 s waits on until 3 s.
        const bool done = waited >= VQUIT_SIGN_OFF_MAX_S || (!still && waited >= VQUIT_SIGN_OFF_AFTER_S);
        uint8_t open = 1;
        if (!done) {
            const Rectangle body = vui_modal_begin(k_id_signing, 320, 104, "Signing off", &open);
            vs_text_r("Keying the net-control sign-off...", int(body.x + 13), int(body.y + 19), VS_BODY, vs_rgb(th->text));
            vs_text_r("(quits automatically when it airs)", int(body.x + 13), int(body.y + 39), VS_BODY, vs_rgb(th->text_dim));
            vui_modal_end();
        }
        // Closing this box does not cancel the quit: open is a local flag, and a 0 in it ends the
        // wait early and goes on to the daemon step.
        if (done || !open) {
            d->signing_off = false;
            after_net_control(d, cs);
        }
        if (!d->ask_stop_daemon) return;
    }
    if (d->ask_net_control) {
        const Rectangle body = vui_modal_begin(k_id_net, 420, 176, "Net control", &d->quit_modal_open);
        const char *const text[3] = {"This station is currently net control.", "Sign off so another station can take over",
                                     "promptly, or leave the Virtual Net silently?"};
        lines(body, text);
        // x0 is the dialog's left edge, 3 outside the body, and body.width + 6 its full width. At
        // 420 wide, Cancel starts at x0 + 420 - 16 - 70 = x0 + 334.
        const float y = button_y(body), x0 = body.x - 3;
        const Rectangle sign{x0 + 16, y, 140, 26}, leave{x0 + 164, y, 130, 26},
            cancel{x0 + body.width + 6 - 16 - 70, y, 70, 26};
        const bool sign_off = vui_button(k_id_net + 1, sign, "Sign off & quit");
        vui_tooltip(k_id_net + 1, sign, "Air one goodbye so a member takes over within seconds");
        const bool silent = vui_button(k_id_net + 2, leave, "Leave silently");
        vui_tooltip(k_id_net + 2, leave,
                    "No sign-off; a member takes over after three and a half cycles of silence (17.5 minutes at the normal "
                    "period)");
        const bool cancelled = vui_button(k_id_net + 3, cancel, "Cancel");
        vui_modal_end();
        if (sign_off) {
            d->ask_net_control = false;
            if (cs) act_ncv_close(cs);
            // The start time is stored together with the flag, since the next frame measures the
            // wait from it.
            d->signing_off = true;
            d->sign_off_at = now_s();
        } else if (silent) {
            d->ask_net_control = false;
            after_net_control(d, cs);
        } else if (cancelled || !d->quit_modal_open) {
            // Cancel or the dialog's own close drops the whole quit, so the daemon question does
            // not follow.
            vquit_clear(d);
        }
        return;
    }
    if (d->ask_stop_daemon) {
        const Rectangle body = vui_modal_begin(k_id_stop, 380, 168, "Quit Zevra", &d->quit_modal_open);
        const char *const text[3] = {"This client started the local daemon.", "Stop it too, or leave it running in the",
                                     "background?"};
        lines(body, text);
        const float y = button_y(body), x0 = body.x - 3;
        const bool stop = vui_button(k_id_stop + 1, {x0 + 16, y, 120, 26}, "Stop & quit");
        const bool leave = vui_button(k_id_stop + 2, {x0 + 144, y, 120, 26}, "Leave running");
        const bool cancelled = vui_button(k_id_stop + 3, {x0 + body.width + 6 - 16 - 70, y, 70, 26}, "Cancel");
        vui_modal_end();
        if (stop || leave) {
            // "Leave running" skips this call and quits all the same.
            if (stop && cs) act_daemon_stop(cs);
            vquit_clear(d);
            d->quit_now = true;
        } else if (cancelled || !d->quit_modal_open) {
            vquit_clear(d);
        }
    }
}
