/*
 * Draws the report form and keeps a station-made preview in step with what the operator types and
 * ticks. The note, the choices and the record of what was last asked live in the release model,
 * while the window's own record holds only the editor and scroll state. Each draw first runs
 * feedback_frame, which takes up presets, empties a sent note, asks for a preview when one is due
 * and polls a report being sent; the widgets then read and write that same model. A tick or
 * keystroke made while drawing is therefore noticed by the next frame's check. Sending goes
 * through feedback_send, which tests again that a send is allowed.
 */
#include "client/windows/feedback_window.h"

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
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/notice_window.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"
#include "common/version.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x46420000,
    ID_PAGE = ID_BASE + 1,
    ID_MAIL,
    ID_NOTE,
    ID_SCROLL,
    ID_SEND,
    ID_BY_MAIL,
    // Stays last, because the part checkboxes use ID_PART + 0 to ID_PART + 7 and an id declared
    // after it would collide with them.
    ID_PART,  // one a part, up to 8
};

constexpr Color k_dark_red{176, 32, 32, 255}, k_green{16, 112, 32, 255};
constexpr int64_t PREVIEW_REST_MS = 500, SENDING_POLL_MS = 1000;

// The window's record: what it keeps from frame to frame, made and freed with the window. The
// note and the preview's bookkeeping are the release model's (draft), so that they outlive it.
struct feedback_window {
    // Caret and selection only: the text pointer is set again on each draw to the model's note
    // buffer.
    vui_text_area_edit edit{};
    vui_scroll scroll{};
    // Height measured by preview_body in the last frame and given to vui_scroll_begin in the next,
    // so the scroll range trails the content by one frame. It is 0 on the first.
    float content_h = 0;
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Flattens the flags into positional slots. The seen and asked copies in the draft are filled
// through this order and compared slot by slot, and feedback_send_enabled passes the same layout
// on, so a slot must keep its meaning. The mail route counts as a choice too (slot 4), which is
// why switching it leads to a new preview.
void choices_of(const cs_release &r, bool *out) {
    out[0] = r.attach_journal;
    out[1] = r.attach_audio;
    out[2] = r.attach_self_test;
    out[3] = r.attach_cat_profile;
    out[4] = r.send_by_mail;
    out[5] = r.attach_daemon_log;
    out[6] = r.attach_device_info;
}

// The choice a known part id is bound to, null for any other.
bool *choice_of_part(cs_release &r, const char *id) {
    // Pairs each part id with a pointer to the member flag, so that the checkbox can edit the
    // model in place. A new optional part needs a row here, one in fb_part_name and a slot in
    // choices_of; without a row here it is drawn as the fixed snapshot.
    const struct {
        const char *id;
        bool cs_release::*flag;
    } k[] = {{"journal", &cs_release::attach_journal},       {"audio", &cs_release::attach_audio},
             {"self_test", &cs_release::attach_self_test},   {"cat_profile", &cs_release::attach_cat_profile},
             {"daemon_log", &cs_release::attach_daemon_log}, {"device_info", &cs_release::attach_device_info}};
    for (const auto &e : k)
        if (!std::strcmp(e.id, id)) return &(r.*e.flag);
    return nullptr;
}

// Whether a preview is due now: the note and choices rested half a second and differ from the
// last request, or one was asked for.
bool preview_due(cs_release &r, const std::string &note, int64_t now_ms) {
    cs_report_draft &d = r.draft;
    bool choices[RL_CHOICES];
    choices_of(r, choices);
    // Any difference from the last frame restarts the rest period. With keys at 1000 and 1200 ms,
    // changed_ms ends at 1200 and the preview falls due at 1700. This has to run on every frame,
    // or a change would be timed late.
    if (note != d.seen_note || !rl_report_ask_same(choices, d.seen_choices)) {
        d.seen_note = note;
        std::copy(choices, choices + RL_CHOICES, d.seen_choices);
        d.changed_ms = now_ms;
    }
    // The asked copy means something only once asked_any is set; before that even an empty note
    // gets its first preview. A wanted preview skips this comparison but still waits out the rest
    // below.
    if (!r.preview_wanted && d.asked_any && note == d.asked_note && rl_report_ask_same(choices, d.asked_choices))
        return false;
    return now_ms - d.changed_ms >= PREVIEW_REST_MS;
}

// Draws at most 511 bytes of plain text and returns the y below it with a gap of 2, so calls can
// be chained down the page.
float wrapped(const std::string &text, float x, float y, float w, int role, Color c) {
    return y + float(vs_text_wrapped_r(ui_plain_text(text.c_str(), 511).c_str(), int(x), int(y), int(w), role, c)) + 2;
}

// The status line's text and colour; empty when none.
std::string status_line(const cs_release &r, Color *c, bool *offer_mail) {
    *offer_mail = false;
    // The order is the priority: an error hides the report's state, which hides the saved message,
    // which hides the hint to write something. Only the report's state can offer the mail route.
    if (r.error[0]) {
        *c = k_dark_red;
        return r.error;
    }
    if (r.report_state[0]) {
        char buf[512];
        const int mail = rl_report_outcome_text(r.report_state, r.report_error, buf, sizeof buf);
        const bool failed = !std::strcmp(r.report_state, "failed") || !std::strcmp(r.report_state, "kept") ||
                            !std::strcmp(r.report_state, "retrying");
        *c = failed ? k_dark_red : !std::strcmp(r.report_state, "sent") ? k_green : col(th()->text);
        *offer_mail = (failed || mail) && !r.send_by_mail;
        return buf;
    }
    if (r.fb_saved_message[0]) {
        *c = k_green;
        return r.fb_saved_message;
    }
    if (!r.draft.note[0] && !r.attach_cat_profile) {
        *c = col(th()->text);
        return "Write a note first (or tick a CAT profile report to send).";
    }
    return "";
}

// The attachments, the route and the preview in the scroll area; the content's height.
float preview_body(client_state *cs, cs_release &r, Rectangle in) {
    const float x = in.x, w = in.width;
    float y = ui_section_header(x, in.y, w, "What goes with it") + 4;
    if (r.fb_part_count == 0)
        y = wrapped(r.request_in_flight ? "Asking the station what a report carries..."
                                        : "The list appears here once you stop typing.",
                    x, y, w, VS_SMALL, col(th()->text_hint));
    // The limit of 8 matches the ids set aside from ID_PART on.
    for (int i = 0; i < r.fb_part_count && i < 8; i++) {
        const fb_part &p = r.fb_parts[i];
        bool *bound = choice_of_part(r, p.part_id);
        // An id without a flag counts as the snapshot. That gives three forms: a checkbox for an
        // offered part with a flag, a fixed line for an offered snapshot, and a greyed name
        // without a checkbox for whatever is not offered.
        const bool snapshot = !bound;
        if (p.offered && !snapshot) {
            vui_checkbox(ID_PART + i, Rectangle{x, y, w, ctl_h()}, fb_part_name(p.part_id), bound);
            y += ctl_h();
        } else if (snapshot && p.offered) {
            y = wrapped("Always: Station snapshot", x, y, w, VS_BODY, col(th()->text));
        } else {
            y = wrapped(fb_part_name(p.part_id), x, y, w, VS_BODY, col(th()->text_hint));
        }
        y = wrapped(p.part_words, x + 22, y, w - 30, VS_SMALL, p.offered ? col(th()->text) : col(th()->text_hint)) + 4;
    }
    if (r.fb_route_words[0]) {
        y = ui_section_header(x, y + 4, w, "How it goes") + 4;
        y = wrapped(r.fb_route_words, x, y, w, VS_BODY, r.fb_route_sends ? col(th()->text) : col(th()->tone_warn));
    }
    if (r.fb_preview_ready) {
        y = ui_section_header(x, y + 4, w, "Preview") + 4;
        char size[64], line[160];
        std::snprintf(size, sizeof size, "%lld byte%s", static_cast<long long>(r.fb_bytes), r.fb_bytes == 1 ? "" : "s");
        std::snprintf(line, sizeof line, "Your note exactly as it will be sent (%s%s):", size,
                      r.fb_truncated ? ", cut to the size limit" : "");
        y = wrapped(line, x, y, w, VS_BODY, col(th()->text));
        if (r.fb_changes[0]) y = wrapped(r.fb_changes, x, y, w, VS_SMALL, col(th()->tone_warn));
        const bool none = r.fb_preview.empty();
        const char *text = none ? "(no note)" : r.fb_preview.c_str();
        // Measured at the same width, w - 12, as the text is drawn with, so both wrap alike; the 8
        // is the margin of 4 above and below.
        const float h = notice_block_height(text, w - 12) + 8;
        const Rectangle box{x, y, w, h};
        vcr_DrawRectangleRec(box, col(th()->field));
        vcr_DrawRectangleLinesEx(box, 1, col(th()->bevel_dark));
        notice_draw_block(text, x + 6, y + 4, w - 12, none ? col(th()->text_hint) : col(th()->text), in.y - 2000,
                          in.y + in.height + 2000);
        y += h + 6;
        if (!r.fb_attach_text.empty() && !r.send_by_mail) {
            y = ui_section_header(x, y, w, "Attachments exactly as they will be sent") + 4;
            const float ah = notice_block_height(r.fb_attach_text.c_str(), w - 12) + 8;
            const Rectangle abox{x, y, w, ah};
            vcr_DrawRectangleRec(abox, col(th()->field));
            vcr_DrawRectangleLinesEx(abox, 1, col(th()->bevel_dark));
            notice_draw_block(r.fb_attach_text.c_str(), x + 6, y + 4, w - 12, col(th()->text));
            y += ah + 6;
        }
    }
    (void)cs;
    // The difference cancels the scroll position out of y, leaving the pure content height plus 10
    // at the end.
    return y - in.y + 10;
}

}  // namespace

const char *fb_part_name(const char *part_id) {
    static const struct {
        const char *id, *name;
    } k[] = {{"journal", "Journal and messages"},       {"audio", "Recorded radio audio"},
             {"self_test", "Radio self test result"},   {"cat_profile", "Rig test: CAT profile report"},
             {"daemon_log", "Daemon log (last lines)"}, {"device_info", "Device and platform"}};
    // A null id skips the comparison and falls through to the snapshot's name.
    for (const auto &e : k)
        if (part_id && !std::strcmp(e.id, part_id)) return e.name;
    return "Station snapshot";
}

void feedback_window_reset(client_state *cs) {
    if (cs && cs->release) cs->release->draft = cs_report_draft{};
}

std::string feedback_note(const client_state *cs) { return cs && cs->release ? cs->release->draft.note : ""; }

void feedback_set_note(client_state *cs, const char *text) {
    if (!cs || !cs->release) return;
    char *note = cs->release->draft.note;
    // One byte is kept for the terminator, since the note is read as a C string throughout. A null
    // text empties it.
    text_copy(note, RL_NOTE_MAX, text ? text : "", RL_NOTE_MAX - 1, TEXT_CUT_UTF8);
}

bool feedback_send_enabled(const client_state *cs) {
    if (!cs || !cs->release) return false;
    const cs_release &r = *cs->release;
    bool choices[RL_CHOICES];
    choices_of(r, choices);
    // Until a preview has arrived the route is taken as able to send, so a missing preview alone
    // does not disable the button.
    return rl_report_may_send(r.draft.note, choices, r.fb_preview_ready ? r.fb_route_sends : true) && !r.sending;
}

void feedback_send(client_state *cs) {
    if (feedback_send_enabled(cs)) act_feedback_send(cs, cs->release->draft.note);
}

void feedback_frame(client_state *cs, int64_t now_ms) {
    if (!cs || !cs->release) return;
    cs_release &r = *cs->release;
    cs_report_draft &d = r.draft;
    // The navigation's presets: "feedback:cat" ticks the CAT profile, "feedback:mail" the mail route.
    if (cs->nav && !std::strcmp(cs->nav->focus.window, "feedback")) {
        act_report_dialog_open(cs, !std::strcmp(cs->nav->focus.detail, "cat"), !std::strcmp(cs->nav->focus.detail, "mail"));
        nav_model_focus_taken(cs->nav);
        // Marks the set-up as done, so the plain opening below does not run after the presets and
        // replace them.
        d.set_up = true;
    }
    if (!d.set_up) {
        d.set_up = true;
        act_report_dialog_open(cs, false, false);
    }
    // A confirmed send empties the note, once.
    if (r.fb_saved) {
        // Cleared together with the note: left set, it would wipe whatever is typed next on every
        // frame. It comes before the note is copied, so the preview check already sees the empty
        // text.
        r.fb_saved = false;
        d.note[0] = '\0';
    }
    const std::string note = d.note;
    // preview_due is called first on purpose, since it also tracks changes and must run while a
    // request is in flight. A preview that falls due meanwhile is asked for once the request has
    // ended.
    if (preview_due(r, note, now_ms) && !r.request_in_flight) {
        d.asked_any = true;
        d.asked_note = note;
        choices_of(r, d.asked_choices);
        act_feedback_preview(cs, note);
    }
    // A negative polled_ms means not polled yet, so the first poll goes out at once and later ones
    // at least 1000 ms apart.
    if (!std::strcmp(r.report_state, "sending") && (d.polled_ms < 0 || now_ms - d.polled_ms >= SENDING_POLL_MS)) {
        d.polled_ms = now_ms;
        act_get_field_telemetry_status(cs);
    }
}

float feedback_idle_hz(vd_window *, client_state *cs) {
    if (!cs || !cs->release || cs->link_state != ZC_CONNECTED) return 0;
    const cs_release &r = *cs->release;
    const bool due = r.draft.note != r.draft.asked_note || r.preview_wanted;
    // The rest period and the polling advance only when a frame runs, so frames are requested at 4
    // a second while either is pending. At 250 ms apart, a preview is noticed about a quarter
    // second late at most.
    return r.request_in_flight || due || !std::strcmp(r.report_state, "sending") ? 4.0f : 0.0f;
}

void feedback_draw(vd_window *vdw, client_state *cs, Rectangle r) {
    feedback_window *recp = static_cast<feedback_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return;
    feedback_window &rec = *recp;
    vcr_DrawRectangleRec(r, col(th()->face));
    // Returning here also skips feedback_frame, so no preview or status is asked for without a
    // connection.
    if (!cs || !cs->release || cs->link_state != ZC_CONNECTED) {
        vs_text_r("Not connected to a daemon.", int(r.x + 10), int(r.y + 10), VS_BODY, col(th()->text));
        return;
    }
    cs_release &rel = *cs->release;
    feedback_frame(cs, zevra_link_now_ms());
    const float x = r.x + 10, w = r.width - 20;
    float y = wrapped("Tell the project what worked and what did not. The preview below follows what you type and "
                      "tick and shows exactly what is sent, and how.",
                      x, r.y + 10, w, VS_BODY, col(th()->text));
    // What each report sends, with the page that explains it.
    const std::string page = rel.fb_report_page[0] ? rel.fb_report_page : zevra_build_privacy_url();
    const float bw = float(vs_text_w_r("Open the page", VS_BODY)) + 20;
    char line[192];
    std::snprintf(line, sizeof line, "What each report sends: %s", ui_plain_text(page.c_str(), 95).c_str());
    vs_text_fitted(line, int(x), int(y + (ctl_h() - float(vs_text_h(VS_SMALL))) / 2), int(w - bw - 8), VS_SMALL,
                   col(th()->text_hint));
    if (vui_button(ID_PAGE, Rectangle{x + w - bw, y, bw, ctl_h()}, "Open the page")) client_open_url(page.c_str());
    y += ctl_h() + 4;
    vui_checkbox(ID_MAIL, Rectangle{x, y, w, ctl_h()}, "Send by Zevra mail instead", &rel.send_by_mail);
    y += ctl_h() + 4;
    vs_text_r("Your note", int(x), int(y), VS_BOLD, col(th()->text));
    y += float(vs_line_h(VS_BOLD)) + 2;
    const float bottom = r.y + r.height - 10 - ctl_h();
    // A share of the space left, but never under three control heights. With a control height of
    // 24, 500 free gives 140 - 44 = 96, while 400 gives 68 and is raised to 72.
    const float note_h = std::max(3 * ctl_h(), 0.28f * (bottom - y) - ctl_h() - 20);
    char *note = rel.draft.note;
    rec.edit.text = note;
    rec.edit.size = RL_NOTE_MAX;
    rec.edit.allow_wide = 1;
    // The note can shrink outside the editor, as when a confirmed send empties it: a caret at 40
    // would then lie past the end of a text of length 0.
    if (rec.edit.cursor > std::strlen(note)) rec.edit.cursor = rec.edit.anchor = 0;
    vui_text_area(ID_NOTE, Rectangle{x, y, w, note_h}, &rec.edit, "what happened, what you expected, what you were doing...");
    y += note_h + 6;

    // The status line above the buttons, the preview between.
    Color sc = col(th()->text);
    bool offer_mail = false;
    const std::string status = status_line(rel, &sc, &offer_mail);
    // Measured with the same 511 byte limit, width and role that wrapped uses, so the space
    // reserved fits the text. The layout works upward from the buttons, and the preview takes what
    // remains, at least 20.
    const float status_h =
        status.empty() ? 0 : float(vs_text_wrapped_h(ui_plain_text(status.c_str(), 511).c_str(), int(w), VS_SMALL)) + 4;
    const float status_y = bottom - 6 - status_h;
    const Rectangle area{x, y, w, std::max(20.0f, status_y - y - 4)};
    const Rectangle in = vui_scroll_begin(ID_SCROLL, area, &rec.scroll, rec.content_h);
    rec.content_h = preview_body(cs, rel, Rectangle{in.x, in.y, in.width - 4, in.height});
    vui_scroll_end();
    if (!status.empty()) wrapped(status, x, status_y, w, VS_SMALL, sc);

    const Rectangle send{x + w - 150, bottom, 150, ctl_h()};
    if (offer_mail) {
        const float mw = float(vs_text_w_r("Send it by Zevra mail instead", VS_BODY)) + 20;
        if (vui_button(ID_BY_MAIL, Rectangle{send.x - 8 - mw, bottom, mw, ctl_h()}, "Send it by Zevra mail instead")) {
            // Switches the route and clears the old outcome, so the status line and this offer go
            // away. If the note is empty, the previewed text is put back so there is something to
            // mail, and a fresh preview is requested for the new route.
            rel.send_by_mail = true;
            rel.report_snapshot = -1;
            rel.report_state[0] = '\0';
            if (!note[0]) feedback_set_note(cs, rel.fb_preview.c_str());
            rel.preview_wanted = true;
        }
    }
    if (vui_button_enabled(ID_SEND, send, rel.send_by_mail ? "Send by mail" : "Send", feedback_send_enabled(cs)))
        feedback_send(cs);
}

void icon_feedback(Rectangle r) { icon_letter_tile(r, Color{48, 128, 64, 255}, "R", 0, 0); }

// Gives null when memory runs out, which feedback_draw accepts by drawing nothing.
void *feedback_window_make(client_state *) { return new (std::nothrow) feedback_window(); }

void feedback_window_free(void *record) { delete static_cast<feedback_window *>(record); }
