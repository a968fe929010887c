#include "client/windows/about_window.h"
#include "client/windows/forms_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_release.h"
#include "client/core/client_clock.h"
#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/models/nav_model.h"
#include "client/models/release_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"
#include "common/version.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x41420000,
    ID_SCROLL = ID_BASE + 1,
    ID_FAIL_PAGE,
    ID_UPDATE_PAGE,
    ID_UPDATE_NOW,
    ID_GATE_FIELD,
    ID_GATE_BUTTON,
    ID_CHECK,
    ID_COPY_ID,
    ID_CLIPS,
    ID_DELETE,
    ID_NOTICE,
    ID_FEEDBACK,
};

constexpr Color k_dark_red{176, 32, 32, 255}, k_green{16, 112, 32, 255};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct about_window {
    vui_scroll scroll{};
    float content_h = 0;
    bool delete_asking = false;  // "Delete kept recordings" pressed once
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }

// One key/value row: the label muted and cut to its column, the value wrapped beside it; the y
// below the row.
float kv(float x, float y, float width, const char *label, const std::string &value, Color colour) {
    const float label_w = float(vs_tx(150));
    vs_text_fitted(label, int(x), int(y), int(label_w - 6), VS_BODY, col(th()->text_hint));
    const int h = vs_text_wrapped_r(ui_plain_text(value.c_str(), 511).c_str(), int(x + label_w), int(y),
                                    int(width - label_w), VS_BODY, colour);
    return y + float(std::max(vs_line_h(VS_BODY), h)) + 2;
}

float wrapped(const std::string &text, float x, float y, float w, int role, Color c) {
    return y + float(vs_text_wrapped_r(ui_plain_text(text.c_str(), 511).c_str(), int(x), int(y), int(w), role, c)) + 2;
}

void open_page(const std::string &address) { client_open_url(address.c_str()); }

float failed_install(const cs_release &r, float x, float y, float w) {
    y = ui_section_header(x, y, w, "The update could not be installed") + 4;
    const std::string text = r.install_fail_text[0]
                                 ? std::string(r.install_fail_text)
                                 : "The new release could not be installed here. Download it from the project's "
                                   "download page and install it by hand.";
    y = wrapped(text, x, y, w, VS_BODY, col(th()->tone_warn));
    if (r.install_fail_error[0]) y = wrapped(std::string("Error: ") + r.install_fail_error, x, y, w, VS_SMALL, col(th()->text));
    char fb[512];
    rl_fail_feedback_text(r.install_fail_feedback, r.notice_acknowledged, fb, sizeof fb);
    if (fb[0]) y = wrapped(fb, x, y, w, VS_SMALL, col(th()->text_hint));
    if (vui_button(ID_FAIL_PAGE, Rectangle{x, y + 2, 200, ctl_h()}, "Open the download page"))
        open_page(about_download_page(&r));
    return y + ctl_h() + 10;
}

float update_block(client_state *cs, const cs_release &r, float x, float y, float w) {
    const bool job = r.update_phase[0] != '\0';
    const bool result = r.update_result[0] && std::strcmp(r.update_result, "up_to_date") != 0;
    if (!r.update_available && !job && !r.update_result[0]) return y;
    y = ui_section_header(x, y, w, "Update") + 4;
    if (r.update_available || job) {
        char line[320];
        std::snprintf(line, sizeof line, "A newer Zevra release%s%s is out. Zevra does not install it by itself: press %s.",
                      r.newest_version[0] ? " " : "", r.newest_version,
                      r.update_installs_here ? "Update now" : "the button to open the download page");
        y = wrapped(line, x, y, w, VS_BODY, col(th()->tone_warn));
    }
    if (job) {
        const char *progress = r.update_message[0]                        ? r.update_message
                               : !std::strcmp(r.update_phase, "installing") ? "Installing the new release..."
                                                                            : "Downloading and checking the new release...";
        return wrapped(progress, x, y, w, VS_BODY, col(th()->text)) + 8;
    }
    if (r.update_available) {
        if (!r.update_installs_here) {
            if (vui_button(ID_UPDATE_PAGE, Rectangle{x, y + 2, 200, ctl_h()}, "Open the download page"))
                open_page(about_download_page(&r));
            y += ctl_h() + 6;
            y = wrapped("This copy is installed by hand: download the file for this computer and install it over this one.",
                        x, y, w, VS_SMALL, col(th()->tone_warn));
        } else {
            const int need = ui_cmd_need(cs, "release_update_now");
            if (ui_gate(cs, need) != 0) {
                y += ui_role_gate_row(cs, ID_GATE_FIELD, ID_GATE_BUTTON, x, y, w, need) + 4;
            } else {
                const Rectangle b{x, y + 2, 150, ctl_h()};
                if (vui_button(ID_UPDATE_NOW, b, "Update now")) act_release_update_now(cs);
                vui_tooltip(ID_UPDATE_NOW, b, "Download the new release, check it and install it");
                y += ctl_h() + 6;
            }
        }
    }
    if (result) {
        const bool installed = !std::strcmp(r.update_result, "installed");
        std::string text = r.update_message;
        if (installed)
            text += text.empty() ? "An installed update runs after Zevra is stopped and started again."
                                 : ". An installed update runs after Zevra is stopped and started again.";
        if (!text.empty()) y = wrapped(text, x, y, w, VS_SMALL, installed ? k_green : k_dark_red);
    }
    return y + 8;
}

float this_build(const cs_release &r, float x, float y, float w) {
    y = ui_section_header(x, y, w, "This build") + 4;
    const Color t = col(th()->text);
    y = kv(x, y, w, "Version", r.build_version[0] ? r.build_version : "(unknown)", t);
    y = kv(x, y, w, "Git hash", r.build_git_hash[0] ? r.build_git_hash : "(none: development build)", t);
    y = kv(x, y, w, "Release channel", r.build_channel[0] ? r.build_channel : "(unknown)", t);
    y = kv(x, y, w, "Platform", r.platform_tag[0] ? r.platform_tag : "-", t);
    y = kv(x, y, w, "Log file", r.log_path[0] ? r.log_path : "none", t);
    y = kv(x, y, w, "Forms", forms_whose_line(), t);
    return y + 8;
}

float updates(client_state *cs, const cs_release &r, float x, float y, float w) {
    y = ui_section_header(x, y, w, "Updates") + 4;
    const bool failed = r.last_check_utc > 0 && !r.last_check_ok;
    y = kv(x, y, w, "Last check", about_last_check_text(&r), failed ? k_dark_red : col(th()->text));
    char when[48];
    y = kv(x, y, w, "Last up to date", rl_utc_text(r.last_ok_utc, when, sizeof when), col(th()->text));
    if (r.newest_version[0] || r.newest_git_hash[0]) {
        char newest[96];
        std::snprintf(newest, sizeof newest, "%s %s", r.newest_version, r.newest_git_hash);
        y = kv(x, y, w, "Newest release", newest, col(th()->text));
    }
    if (vui_button(ID_CHECK, Rectangle{x, y + 6, 170, ctl_h()}, "Check for updates")) act_release_check_now(cs);
    return y + 6 + ctl_h() + 10;
}

// "Delete kept recordings": the first press asks (false), the second deletes (true), a third
// starts over.
bool delete_press(about_window &rec) {
    rec.delete_asking = !rec.delete_asking;
    return !rec.delete_asking;
}

float telemetry(about_window &rec, client_state *cs, cs_release &r, float x, float y, float w) {
    y = ui_section_header(x, y, w, "Reports to the project (telemetry)") + 4;
    const bool off = !std::strcmp(r.telemetry_state, "off");
    y = kv(x, y, w, "State", about_telemetry_state_text(&r), r.telemetry_known && off ? k_dark_red : col(th()->text));
    if (!r.telemetry_known) return y + 8;
    const float label_w = float(vs_tx(150));
    if (std::strcmp(r.telemetry_state, "exempt") != 0) {
        if (r.notice_acknowledged) y = kv(x, y, w, "Notice", "accepted", col(th()->text));
        else if (off) y = kv(x, y, w, "Notice", "answered: telemetry turned off", col(th()->text));
        else y = kv(x, y, w, "Notice", "NOT accepted yet: nothing is uploaded", col(th()->tone_warn));
        char when[48], line[256];
        std::snprintf(line, sizeof line, "%lld taken, %lld waiting, %lld sent this run; last upload %s",
                      static_cast<long long>(r.snapshots_taken), static_cast<long long>(r.snapshots_waiting),
                      static_cast<long long>(r.snapshots_uploaded_this_run),
                      rl_utc_text(r.last_upload_utc, when, sizeof when));
        y = kv(x, y, w, "Snapshots", line, col(th()->text));
        if (r.audio_ring_seconds >= 0) {
            if (r.audio_ring_seconds == 0)
                std::snprintf(line, sizeof line, "none kept (audio ring off)");
            else
                std::snprintf(line, sizeof line, "the last %d s (%d s held now), sent only with a report",
                              r.audio_ring_seconds, r.audio_ring_held_seconds);
            y = kv(x, y, w, "Recorded audio", line, col(th()->text));
        }
        if (r.upload_error[0]) y = kv(x, y, w, "Upload error", r.upload_error, k_dark_red);
        y = kv(x, y, w, "Installation id", r.install_id, col(th()->text));
        if (vui_button(ID_COPY_ID, Rectangle{x + label_w, y, 120, ctl_h()}, "Copy id")) vui_copy_text(r.install_id);
        vs_text_r("Quote it to request deletion.", int(x + label_w + 130),
                  int(y + (ctl_h() - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL, col(th()->text_hint));
        y += ctl_h() + 6;
    }
    if (r.clip_recording_available) {
        char line[160];
        if (r.clip_recording)
            std::snprintf(line, sizeof line, "On: %d kept on this computer (never sent unless telemetry is on)", r.clips_kept);
        else
            std::snprintf(line, sizeof line, "OFF: nothing new is recorded; %d still kept", r.clips_kept);
        y = kv(x, y, w, "Failed-frame recordings", line, r.clip_recording ? col(th()->text) : col(th()->tone_warn));
        const char *toggle = r.clip_recording ? "Stop recording failed frames" : "Record failed frames";
        const float tw = float(vs_text_w_r(toggle, VS_BODY)) + 20;
        if (vui_button(ID_CLIPS, Rectangle{x + label_w, y, tw, ctl_h()}, toggle))
            act_set_clip_recording(cs, !r.clip_recording);
        if (r.clips_kept > 0) {
            const char *del = rec.delete_asking ? "Delete them now? Click again" : "Delete kept recordings";
            const float dw = float(vs_text_w_r(del, VS_BODY)) + 20;
            if (vui_button(ID_DELETE, Rectangle{x + label_w + tw + 8, y, dw, ctl_h()}, del) && delete_press(rec))
                act_delete_captures(cs);
        }
        y += ctl_h() + 6;
    }
    return y + 8;
}

// Everything below the title: the sections and the bottom row; the content's height.
float body(about_window &rec, client_state *cs, cs_release &r, Rectangle in) {
    const float x = in.x, w = in.width;
    float y = in.y;
    // The station names the kind of the last failed installation, "none" when there is none.
    if (r.install_fail_kind[0] && std::strcmp(r.install_fail_kind, "none") != 0) y = failed_install(r, x, y, w);
    y = update_block(cs, r, x, y, w);
    y = this_build(r, x, y, w);
    y = updates(cs, r, x, y, w);
    y = telemetry(rec, cs, r, x, y, w);
    if (vui_button(ID_NOTICE, Rectangle{x, y, 190, ctl_h()}, "Pre-release notice")) {
        r.notice_on_request = true;
        r.notice_page = 0;
        nav_model_open(cs->nav, "notice");
    }
    if (vui_button(ID_FEEDBACK, Rectangle{x + 198, y, 230, ctl_h()}, "Send a report to the project"))
        nav_model_focus(cs->nav, "feedback", -1, "");
    return y + ctl_h() + 10 - in.y;
}

}  // namespace

bool release_about_recently_drawn(const client_state *cs, int64_t now_ms) {
    const int64_t drawn = cs && cs->release ? cs->release->about_drawn_ms : -1;
    return drawn >= 0 && now_ms - drawn < 1000;
}

std::string about_last_check_text(const cs_release *r) {
    if (!r || r->last_check_utc <= 0) return "never checked";
    char when[48];
    std::string s = rl_utc_text(r->last_check_utc, when, sizeof when);
    s += r->last_check_ok ? ", ok" : ", FAILED";
    if (r->last_check_source[0]) s += std::string(", via ") + r->last_check_source;
    if (!r->last_check_ok && r->last_check_error[0]) s += std::string(" - ") + r->last_check_error;
    return s;
}

const char *about_telemetry_state_text(const cs_release *r) {
    if (!r || !r->telemetry_known) return "not known yet";
    if (!std::strcmp(r->telemetry_state, "on")) return "On";
    if (!std::strcmp(r->telemetry_state, "off")) return "OFF: problem reports from this station will go unanswered";
    return "Not used by this build";
}

bool about_delete_press(vd_window *w) {
    about_window *rec = static_cast<about_window *>(w ? w->record : nullptr);
    return rec && delete_press(*rec);
}

bool about_delete_asking(const vd_window *w) {
    const about_window *rec = static_cast<const about_window *>(w ? w->record : nullptr);
    return rec && rec->delete_asking;
}

std::string about_download_page(const cs_release *r) {
    if (r && r->download_page_url[0]) return r->download_page_url;
    return std::string(zevra_build_update_base_url()) + "/download/";
}

void about_draw(vd_window *win, client_state *cs, Rectangle r) {
    about_window *recp = static_cast<about_window *>(win ? win->record : nullptr);
    if (!recp) return;
    about_window &rec = *recp;
    if (cs && cs->release) cs->release->about_drawn_ms = zevra_link_now_ms();
    vcr_DrawRectangleRec(r, col(th()->face));
    if (!cs || !cs->release || cs->link_state != ZC_CONNECTED) {
        vs_text_r("Not connected to a daemon.", int(r.x + 10), int(r.y + 10), VS_BODY, col(th()->text));
        return;
    }
    cs_release &rel = *cs->release;
    if (!rel.status_held) {
        vs_text_wrapped_r(
            "No release information from the daemon yet. (A daemon older than the pre-release system cannot answer.)",
            int(r.x + 10), int(r.y + 10), int(r.width - 20), VS_BODY, col(th()->text));
        return;
    }
    const Rectangle area{r.x + 10, r.y + 10, r.width - 20, r.height - 20};
    // Copy and share what the window shows: the frame is drawn once more into the capture.
    if (vui_mouse_in(area) && vin_pressed(1)) vui_selection_menu_open(ID_SCROLL, 0);
    const int pick = vui_selection_menu_pick(ID_SCROLL);
    static char captured[16384];
    if (pick >= 0) vs_text_capture_begin(captured, sizeof captured);
    const Rectangle in = vui_scroll_begin(ID_SCROLL, area, &rec.scroll, rec.content_h);
    rec.content_h = body(rec, cs, rel, Rectangle{in.x, in.y, in.width - 4, in.height});
    vui_scroll_end();
    if (pick >= 0) {
        vs_text_capture_end();
        vui_selection_menu_apply(pick, captured);
    }
}

void icon_about(Rectangle r) { icon_letter_tile(r, Color{32, 80, 160, 255}, "i", 0, 1); }

void *about_window_make(client_state *) { return new (std::nothrow) about_window(); }

void about_window_free(void *record) { delete static_cast<about_window *>(record); }
