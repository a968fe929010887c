/*
 * Draws the mail window afresh each frame, in a desktop layout (toolbar, folder tree, view) and a
 * phone layout (tabs, lists, full-screen reader), and acts on what is pressed in it. What is shown
 * lives in the mail model's view, `cs->mail->view`, while widget states, textures and projections
 * live in the window's record. A frame takes over pending navigation, rebuilds the outbox
 * projection, draws the current view and draws an open question last, on top. Presses go to the
 * public functions near the end, which change the view and start act_* requests; the results show
 * in later frames. The list cells get no more than the record, so its `cell_cs`, `cell_now` and,
 * for outbox rows, `list_idx` must be set before a list is drawn.
 */
#include "client/windows/mail_window.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>
#include <vector>

#include "client/actions/act_chat.h"
#include "client/actions/act_compose.h"
#include "client/actions/act_mailserver.h"
#include "client/actions/act_position.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdi_drag.h"
#include "client/desktop/vdicons.h"
#include "client/models/clock_logic.h"
#include "client/models/cluster_model.h"
#include "client/models/compose_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "client/models/mail_model.h"
#include "client/models/mail_view_prefs.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "client/models/station_clock.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/compose_pane.h"
#include "client/windows/forms_install.h"
#include "client/windows/mail_logic.h"
#include "client/windows/mail_image.h"
#include "client/windows/mail_list_view.h"
#include "client/windows/mailbox_panel.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// An attachment's image preview as a texture, made from the view's preview bytes on first draw.
struct preview_image {
    // Set before the decode is tried, so bytes that do not decode cost one attempt and not one per
    // frame.
    bool tried = false;
    // An id of 0 means no texture; images_clear unloads the others.
    Texture2D tex{};
};

// Must stay a power of two: the phone rows pick their text slot with `row & (PHONE_ROWS - 1)`. Row
// 300 uses slot 44, the same as row 44, so two rows 256 apart cannot both be on screen with their
// own texts.
enum { PHONE_ROWS = 256 };

// A pane of headings over a text's box (the reader, the outbox viewer): when the pane is too short
// for the headings and a few lines of the text, the whole pane scrolls, the text's box no taller
// than the pane, so at the pane's end the box and its own scroll bar are in view.
struct scroll_pane {
    vui_scroll scroll{};
    float head_h = 0;  // the headings, as the last frame measured them
    int64_t item = 0;  // the mail or row the scroll is of
};

// What scroll_pane_begin decided for this frame; the caller lays out inside `in` and hands the
// rest to scroll_pane_body_h.
struct scroll_pane_area {
    Rectangle in;  // where the headings start
    // When true a scroll area is open, and the caller must close it with vui_scroll_end.
    bool scrolls;
    float body_box;
};

// Decides whether the whole pane scrolls, from the headings' height of the frame before, as this
// frame's is not known yet. With a line height of 16 the text needs 6 * 16 + 12 = 108: headings of
// 200 make 308, so a pane of 250 scrolls and one of 400 does not. The caller must store the new
// `head_h` once its headings are drawn, or the choice stays stale.
scroll_pane_area scroll_pane_begin(int id, Rectangle r, scroll_pane *p, int64_t item) {
    // Another mail or row starts at the top. `head_h` is kept, so the first frame of the new item
    // is laid out with the old headings' height and the next one with its own.
    if (p->item != item) {
        p->scroll = vui_scroll{};
        p->item = item;
    }
    const float body_min = float(6 * vs_line_h(1) + 12);
    scroll_pane_area a;
    a.scrolls = p->head_h + body_min > r.height;
    a.body_box = std::min(body_min, r.height);
    a.in = a.scrolls ? vui_scroll_begin(id, r, &p->scroll, p->head_h + a.body_box) : r;
    return a;
}

// The text box's height when the headings end at y.
float scroll_pane_body_h(const scroll_pane_area &a, Rectangle r, float y) {
    // A scrolling pane has a fixed box; otherwise the text gets what is left. With r.y 100, height
    // 400 and headings ending at 250 that is 100 + 400 - 250 - 4 = 246. The result can be small or
    // negative when little is left, so the callers draw the text from 20 up.
    return a.scrolls ? a.body_box - 4 : r.y + r.height - y - 4;
}

// The window's record: the widgets' states and what a frame works with, made and freed with the
// window. What the window shows is the mail model's view (vw), which outlives it.
struct mail_window_record {
    // Owned by the record: made in mail_window_make and freed in mail_window_free.
    compose_pane_state *compose = nullptr;  // the composer's pane
    mail_lists lists;
    mail_thread thread;
    mail_outbox_proj proj;
    // The frame's client state and time, and the outbox rows the list shows, for the cells.
    client_state *cell_cs = nullptr;
    // Read once before a list is drawn, so the ages in its rows are counted from the same moment.
    int64_t cell_now = 0;
    // Borrowed from `proj`: maps a list row to an index in the outbox's rows.
    const int *list_idx = nullptr;
    bool phone = false;  // the lists are drawn for the phone: their columns in the phone's order
    int64_t images_mail = 0;  // the mail the images are of
    // Indexed like the view's `previews`, by the attachment's own index, not by its place on
    // screen.
    preview_image images[16];
    // The reader: the whole reader scrolls when the pane is too short; the body's view.
    scroll_pane reader_pane{};
    vui_text_area_edit reader_view{};
    // The mail `reader_view` was last set up for; when the id differs the view state is started
    // afresh.
    int64_t reader_shown = 0;
    // The Inbox's sort choice and the splits of the views.
    vui_dropdown_state sort_dd{};
    bool sort_seeded = false;
    // The part of the split view that goes to the list. Waiting and Sent share `outbox_split`, so
    // moving one moves the other.
    float inbox_split = 0.42f, carried_split = 0.42f, outbox_split = 0.45f, member_split = 0.42f;
    bool inbox_split_set = false, carried_split_set = false, member_split_set = false;  // moved by the operator
    // The outbox viewer's text and a member's mail body.
    vui_text_area_edit viewer_view{};
    // The record's own copy of the viewed text, which the text area points into; draw_viewer
    // refreshes it when the id or the text changes.
    std::string viewer_text;
    int64_t viewer_shown = 0;
    scroll_pane viewer_pane{};  // the whole viewer, when the pane is too short
    vui_text_area_edit member_view{};
    int64_t member_shown = 0;
    // The Mailbox (net) panel's scroll and height, and the mailbox choice.
    vui_scroll mailbox_scroll = {};
    // Measured while the panel is drawn and used as the scroll range one frame later.
    float mailbox_content_h = 0;
    vui_dropdown_state mailbox_dd{};
    // The phone's list and folder choice, and the row texts kept until the list is drawn.
    vui_scroll ph_scroll{};
    vui_dropdown_state ph_folder_dd{};
    char ph_folders[MAIL_PHONE_FOLDERS][24] = {};  // as the drop-down showed them last frame
    // How many entries of `ph_folders` hold a name; a pick made in the drop-down is checked
    // against it before it is used as an index.
    int ph_folder_n = 0;
    // The row list gets pointers into these, so the texts must outlive the row callback that wrote
    // them.
    char ph_title[PHONE_ROWS][48], ph_detail[PHONE_ROWS][200], ph_aside[PHONE_ROWS][32];
};

// Null for a null window and for a window without a record; the callers handle both.
mail_window_record *record_of(const vd_window *w) {
    return static_cast<mail_window_record *>(w ? w->record : nullptr);
}

// Widget ids of this window: a base per part, the row or item added.
enum : vui_widget_id {
    // Ranges must not overlap, or two widgets would answer to one id. When a part gets more
    // buttons or rows, check the distance to the next base.
    ID_BASE = 0x4d000000,
    ID_COMPOSE = ID_BASE + 1,
    ID_GET_MAIL,
    ID_FAV_ONLY,
    ID_SORT,
    ID_SENT_ALL,
    ID_READ_WRITE_TO,
    ID_READ_CHAT,
    ID_READ_BUTTONS = ID_BASE + 0x100,  // + the button's place
    // Sixteen attachments of four ids take 64, well inside the 0x200 up to ID_TREE. "Show form" of
    // the fourth attachment is ID_ATT + 4 * 3 + 3.
    ID_ATT = ID_BASE + 0x200,           // + 4 x the attachment index + the button
    ID_TREE = ID_BASE + 0x400,          // + the tree row
    // The lists are told apart by an offset: Inbox 0, Carried 0x100, Waiting 0x200, Sent 0x300,
    // Drafts 0x400 (0x480 on the phone), a member's mailbox 0x500.
    ID_LIST = ID_BASE + 0x800,          // list rows
    // Waiting's buttons start at 0, the viewer's is at 10, Sent's start at 0x20 and Drafts' at
    // 0x40.
    ID_OUTBOX_BUTTONS = ID_BASE + 0x1000,
    // The three questions are 0x10 apart; draw_question adds 1 and 2 for its buttons.
    ID_QUESTION = ID_BASE + 0x1100,
    ID_EMERG = ID_BASE + 0x1200,  // + 1 + the incident row
    ID_SPLIT_INBOX = ID_BASE + 0x1300,
    ID_SPLIT_CARRIED,
    ID_SPLIT_OUTBOX,  // + 1 for Sent
    ID_SPLIT_OUTBOX_SENT,
    ID_BODY_VIEW,
    ID_READER_SCROLL,
    ID_SPLIT_MEMBER,
    ID_MEMBER_BODY,
    ID_MAILBOX_DD,
    ID_VIEWER_BODY,
    ID_MAILBOX_SCROLL,
    ID_VIEWER_SCROLL,
    // Main tabs at 0, folder choice at 0x10, Inbox sub-tabs at 0x20, the two row lists at 0x30 and
    // 0x40, Sent's sub-tabs at 0x50, the bottom buttons from 0x60.
    ID_PHONE = ID_BASE + 0x2000,
};

// Exact, case-sensitive comparison; neither side may be null.
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }
float row_h() { return float(vs_metrics()->row_h); }

int64_t now_ms(const client_state *cs) {
    const int64_t t = station_time_station_now(cs);
    return t > 0 ? t : nt_device_ms();  // the station's clock, else this computer's
}

void toast(client_state *cs, int level, const char *tag, const char *text) { cs_toast(cs, level, tag, text); }

// A line of text as drawn from the air: control bytes shown as blanks.
std::string air_text(const char *s) {
    // A null text gives an empty line, so callers need not test for it.
    std::string out = s ? s : "";
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be
    // negative, compare below 0x20 and be blanked. Tabs and line breaks do become blanks, which
    // keeps the text on its line.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// Draws the text fitted to w and returns the y for the next line, the role's line height plus 2
// further down, so that calls can be chained.
float text_line(const char *text, float x, float y, float w, int role, uint32_t colour) {
    vs_text_fitted(air_text(text).c_str(), int(x), int(y), int(w), role, col(colour));
    return y + float(vs_line_h(role)) + 2;
}

// The same over as many lines as the text needs inside w, so none of it is cut; the y under it.
float text_lines(const char *text, float x, float y, float w, int role, uint32_t colour) {
    // The height comes from the wrapping itself, so what follows moves down by as many lines as
    // were drawn.
    return y + float(vs_text_wrapped_r(air_text(text).c_str(), int(x), int(y), int(w), role, col(colour))) + 2;
}

// A button of its label's width plus padding in a left-to-right row that wraps inside the width.
struct button_row {
    // `left` is where a wrapped line starts again and `right` the limit; `x` and `y` are where the
    // next button goes.
    float left, x, y, right;
    // Places a button, then moves on by its width plus 6. With left 0, right 200 and three buttons
    // of 90, the first is at 0 and the second at 96; the third would run from 192 to 282, so it
    // goes to 0 one line down.
    bool button(vui_widget_id id, const char *label, float min_w = 70, const char *tip = nullptr) {
        float w = float(vs_text_w_r(label, 1)) + 20;
        if (w < min_w) w = min_w;
        // A button at the start of a line is not wrapped even when it is wider than the row;
        // wrapping it would just leave an empty line above it.
        if (x > left && x + w > right) {
            x = left;
            y += ctl_h() + 4;
        }
        const Rectangle r{x, y, w, ctl_h()};
        const bool hit = vui_button(id, r, label);
        if (tip) vui_tooltip(id, r, tip);
        x += w + 6;
        return hit;
    }
    // The y under the last line of buttons. One line's height is counted even when no button was
    // placed.
    float bottom() const { return y + ctl_h() + 6; }
};

// Reads the preferences once per view. The flag is set before the file is looked for, so without a
// path the defaults from mv_init stand and later calls do not try again.
void prefs_load(cs_mail_view &vw) {
    if (vw.prefs_loaded) return;
    vw.prefs_loaded = true;
    mv_init(&vw.prefs);
    char path[1024];
    if (mv_file_path(path, sizeof path)) mv_load(&vw.prefs, path);
}

// The mail row of the list with that id, or -1.
int row_of(const client_state *cs, int64_t id) {
    for (int i = 0; i < cs->mail->list_count; i++)
        if (cs->mail->list[i].id == id) return i;
    return -1;
}

// ---- previews ---------------------------------------------------------------------------------

void images_clear(mail_window_record &rec) {
    // Unloading needs the graphics context, so this is for the drawing code and for
    // mail_window_free, which checks for the window first.
    for (preview_image &im : rec.images) {
        if (im.tex.id) UnloadTexture(im.tex);
        // Clears `tried` along with the texture, so the slot is decoded anew for the next mail.
        im = preview_image{};
    }
}

// ---- the reader -------------------------------------------------------------------------------

void draw_attachments(mail_window_record &rec, client_state *cs, const cs_mail_open &m, float x, float *y, float w) {
    // Draws a name line, a row of buttons and a preview for each attachment, moving `*y` down as
    // it goes. The preview bytes come from the view, where mail_on_attach_preview puts them; this
    // function turns image bytes into textures and keeps those in the record.
    const cs_mail_view &vw = cs->mail->view;
    // The textures belong to the mail the previews were asked for. When that changes they are
    // dropped here, before a slot could show the former mail's picture.
    if (rec.images_mail != vw.att_prev_mail) {
        images_clear(rec);
        rec.images_mail = vw.att_prev_mail;
    }
    // Sixteen is the number of preview slots and of textures; later attachments are not listed.
    for (int i = 0; i < m.attachment_count && i < 16; i++) {
        const cs_mail_attachment &a = m.attachments[i];
        char line[160];
        std::snprintf(line, sizeof line, "%s  (%d B, %s)", air_text(a.name).c_str(), a.data_len,
                      a.mime_name[0] ? a.mime_name : "?");
        *y = text_line(line, x, *y, w, 1, th()->text);
        button_row br{x, x, *y, x + w};
        const vui_widget_id base = ID_ATT + 4 * i;
        // Saving is asynchronous: the press sends a request, and mail_on_attach_fetched stores the
        // file when the answer comes.
        if (br.button(base, "Save")) act_get_mail_attachment(cs, m.id, a.idx, mail_on_attach_fetched);
        // The name decides whether the button is offered at all. The name test comes first, so for
        // other files no button is drawn and its id stays unused.
        if (mail_offers_form_install(a.name) &&
            br.button(base + 1, "Install form", 70,
                      "Add this form to My forms in Standard Forms. If you already have a form of this name, you are "
                      "asked before it is replaced."))
            forms_install_from_mail(cs, m.id, a.idx, m.from);
        if (mail_offers_form_view(a.name) &&
            br.button(base + 3, "Show form", 70,
                      "Show the filled form as its sender saw it, in its viewer page in Standard Forms (the form must "
                      "be installed here too)."))
            forms_show_from_mail(cs, m.id, a.idx);
        if (a.mime_code == 10 &&
            br.button(base + 2, "Import to map", 70,
                      "Add these objects to the shared map picture (they appear on the World Map, origin = the sender)"))
            act_import_mail_overlay(cs, m.id, a.idx);
        *y = br.bottom();
        // Slots go by the attachment's own index, as in mail_reader_ask_previews, so an answer
        // appears under the attachment it is for even when the list order differs.
        const int idx = a.idx >= 0 && a.idx < 16 ? a.idx : i;
        const cs_mail_preview &s = vw.previews[idx];
        // State 1 is asked for, 2 has its bytes, 3 had an unusable answer. States 0 and 3 draw
        // nothing here, leaving the name and the buttons.
        if (s.state == 1) {
            *y = text_line("fetching preview...", x + 16, *y, w - 16, 0, th()->text_hint);
        } else if (s.state == 2) {
            if (a.mime_code == 1 || a.mime_code == 8 || a.mime_code == 9) {
                // The preview's width in characters, judged by a capital M in the small text. With
                // w 440 and an M of 8 that is (440 - 40) / 8 = 50; a measured width below 1 falls
                // back to 7 characters and avoids a division by zero.
                int mw = vs_text_w_r("M", 0);
                int width = mw < 1 ? 7 : int((w - 40) / float(mw));
                char text[8 * 260];
                mail_text_preview(s.data.data(), s.data.size(), width, text, sizeof text);
                // Cuts the buffer into lines in place by overwriting each line break. An empty
                // line in the middle still takes its row, while a break at the very end adds none.
                for (char *ln = text; ln && *ln;) {
                    char *nl = std::strchr(ln, '\n');
                    if (nl) *nl = '\0';
                    *y = text_line(ln, x + 16, *y, w - 16, 0, th()->text_dim);
                    ln = nl ? nl + 1 : nullptr;
                }
            } else if (a.mime_code == 10) {
                char sum[128];
                mail_overlay_summary(s.data.data(), s.data.size(), sum, sizeof sum);
                *y = text_line(sum, x + 16, *y, w - 16, 0, th()->text_dim);
            } else if (a.mime_code == 2 || a.mime_code == 3) {
                // The decode happens on the first frame that has the bytes; later frames draw the
                // kept texture.
                preview_image &ps = rec.images[idx];
                if (!ps.tried) {
                    ps.tried = true;
                    Image im = mail_image_decode(s.data.data(), s.data.size());
                    if (im.data) {
                        // The pixels are copied to the graphics card, so the decoded image is
                        // freed right after. If the decode failed, `tex.id` stays 0 and the hint
                        // below is drawn in each frame.
                        ps.tex = LoadTextureFromImage(im);
                        UnloadImage(im);
                    }
                }
                if (ps.tex.id && ps.tex.width > 0 && ps.tex.height > 0) {
                    // Fits the picture into the width and into 140 of height, keeping its shape. A
                    // 1000 x 700 picture with w 440 gets min(400 / 1000, 140 / 700) = 0.2 and is
                    // drawn 200 x 140.
                    float scale = std::min((w - 40) / float(ps.tex.width), 140.0f / float(ps.tex.height));
                    if (scale > 1) scale = 1;  // never enlarged
                    const Rectangle dst{x + 16, *y, float(ps.tex.width) * scale, float(ps.tex.height) * scale};
                    vcr_DrawTexturePro(ps.tex, Rectangle{0, 0, float(ps.tex.width), float(ps.tex.height)}, dst,
                                       Vector2{0, 0}, 0, WHITE);
                    *y += dst.height + 4;
                } else {
                    *y = text_line("no preview (undecodable image)", x + 16, *y, w - 16, 0, th()->text_hint);
                }
            }
        }
    }
}

// The reader under a list: the open mail when it is the row's, else a hint.
void draw_reader(mail_window_record &rec, client_state *cs, Rectangle r, const cs_mail_row *row, bool carried) {
    // Draws the headings, the actions, the attachments and the body from top to bottom, with y
    // carried along. The same reader serves the Inbox, the Carried folder and the phone; `carried`
    // leaves out the replies and the archive button.
    cs_mail_view &vw = cs->mail->view;
    vcr_DrawRectangleRec(r, col(th()->face));
    const cs_mail_open &m = cs->mail->open;
    float x = r.x + 6, w = r.width - 12;
    float y = r.y + 4;
    // Opening a mail is a request, so after a click the model can still hold the mail opened
    // before. Comparing ids keeps that one from being shown under the new row.
    if (!row || !m.loaded || m.id != row->id) {
        text_line("Select a mail above to read it.", x, y, w, 1, th()->text_hint);
        return;
    }
    // Called in each frame, but it returns at once unless this mail's previews have not been asked
    // for yet.
    mail_reader_ask_previews(cs);
    // The whole reader scrolls when it must, so Reply and the body are always in reach.
    const scroll_pane_area pane = scroll_pane_begin(ID_READER_SCROLL, r, &rec.reader_pane, m.id);
    // From here on the layout follows the scroll area, which is the pane itself when nothing
    // scrolls.
    const Rectangle in = pane.in;
    x = in.x + 6;
    w = in.width - 12;
    y = in.y + 4;
    char line[512];
    std::snprintf(line, sizeof line, "From: %s%s%s", m.from, m.from_display[0] ? " / " : "", m.from_display);
    // Measured on the text as text_line draws it, with control bytes blanked, so the buttons start
    // right behind the sender.
    const float from_w = float(vs_text_w_r(air_text(line).c_str(), 1));
    text_line(line, x, y, w, 1, th()->text);
    // The two buttons need 12 + 80 + 6 + 60 = 158 after the text, and 12 more stay free at the
    // edge. In a narrower pane they are left out, as "Reply" and the rest follow below.
    if (m.from[0] && from_w + 170 < w) {
        const float bx = x + from_w + 12;
        const Rectangle write_r{bx, y - 2, 80, ctl_h()}, chat_r{bx + 86, y - 2, 60, ctl_h()};
        vui_tooltip(ID_READ_WRITE_TO, write_r, "A new mail addressed to the sender.");
        vui_tooltip(ID_READ_CHAT, chat_r, "Open Chat on this station, to send it a chat line.");
        if (vui_button(ID_READ_WRITE_TO, write_r, "Write to")) {
            // A mail being written is not replaced: with unsaved text the press brings a message
            // and the composer is left alone.
            if (compose_model_unsaved(cs->compose)) {
                toast(cs, TOAST_ERROR, "messages", "Send or save the mail you are writing first.");
            } else {
                act_compose_to(cs, m.from);
                vw.composing = true;
            }
        }
        if (vui_button(ID_READ_CHAT, chat_r, "Chat")) act_chat_to(cs, m.from);
    }
    // Moves down by a control's height whether or not the buttons were drawn, so the lines below
    // stay in place when the width changes.
    y += ctl_h() + 2;
    const int64_t now = now_ms(cs);
    // Writes into the shared `line` and moves `y`. The times are in milliseconds, hence the
    // division by 1000 for localtime_r, and the age is counted from the station's time, not from
    // this computer's when the two differ.
    auto when = [&](const char *what, int64_t t) {
        char clock[48] = {}, ago[48];
        const time_t s = time_t(t / 1000);
        struct tm tm {};
        localtime_r(&s, &tm);
        std::strftime(clock, sizeof clock, "%H:%M, %d %b %Y", &tm);
        csq_ago(t, now, ago, sizeof ago);
        std::snprintf(line, sizeof line, "%s %s (%s)", what, clock, ago);
        y = text_line(line, x, y, w, 0, th()->text_hint);
    };
    if (m.written_ms > 0) when("Written", m.written_ms);
    if (m.received_ms > 0) when("Received", m.received_ms);
    // Looks in the operator's own outbox for an answer to this mail, found by the mail's crc16 and
    // sender, and shows how far that answer has got.
    if (const cs_outbox_row *ans = mail_own_answer_to(cs, m.crc16, m.from)) {
        char words[160];
        csq_state_words(*ans, words, sizeof words);
        std::snprintf(line, sizeof line, "You answered it: %s", words);
        y = text_line(line, x, y, w, 1, th()->text);
    }
    // Both parts give "author (position)", one alone stands by itself, and with neither the line
    // is emptied and skipped.
    if (m.author[0] && m.position[0])
        std::snprintf(line, sizeof line, "Operator: %s (%s)", m.author, m.position);
    else if (m.author[0] || m.position[0])
        std::snprintf(line, sizeof line, "Operator: %s", m.author[0] ? m.author : m.position);
    else
        line[0] = '\0';
    if (line[0]) y = text_line(line, x, y, w, 1, th()->text);
    // The count comes with the mail and can exceed the names kept, so the loop also stops at
    // CS_MAIL_NAMES.
    auto names = [&](const char *lead, const char (*list)[16], int n) {
        if (n <= 0) return;
        std::string s = lead;
        for (int i = 0; i < n && i < CS_MAIL_NAMES; i++) {
            if (i) s += ", ";
            s += list[i];
        }
        y = text_lines(s.c_str(), x, y, w, 1, th()->text);
    };
    names("To: ", m.to, m.to_count);
    names("Cc: ", m.cc, m.cc_count);
    std::snprintf(line, sizeof line, "Subject: %s", m.subject[0] ? m.subject : "(no subject)");
    y = text_lines(line, x, y, w, 2, th()->text);
    if (m.profile[0]) {
        const char *p = is(m.profile, "FZEVRA") ? "FM (FZevra)" : m.profile;
        // The frequency is in hertz and shown in megahertz: 14105000 becomes "14.1050 MHz".
        // Without one, just the profile is shown.
        if (m.dial_hz > 0)
            std::snprintf(line, sizeof line, "Via: %s @ %.4f MHz", p, double(m.dial_hz) / 1e6);
        else
            std::snprintf(line, sizeof line, "Via: %s", p);
        y = text_line(line, x, y, w, 1, th()->text);
    }

    button_row br{x, x, y, x + w};
    // Favorites are kept in this computer's preferences file, not in the mail row, so they are
    // looked up by key.
    const bool fav = mail_row_fav(mail_window_prefs(cs), *row);
    if (!carried) {
        if (br.button(ID_READ_BUTTONS + 0, "Reply")) mail_reader_reply(cs, false);
        if (br.button(ID_READ_BUTTONS + 1, "Reply All")) mail_reader_reply(cs, true);
    }
    // Setting `composing` makes the next frame draw the composer where the reader was.
    if (br.button(ID_READ_BUTTONS + 2, "Forward")) {
        act_compose_forward_open(cs);
        vw.composing = true;
    }
    if (!carried) {
        // A row without a folder name counts as Inbox; mail_reader_archive applies the same rule,
        // so the label and the move agree.
        const bool in_inbox = !row->folder[0] || is(row->folder, "inbox");
        if (br.button(ID_READ_BUTTONS + 3, in_inbox ? "Archive" : "To Inbox"))
            mail_reader_archive(cs, m.id, row->folder);
    }
    // Nothing is deleted yet: this stores the question, and draw_questions puts it up.
    if (br.button(ID_READ_BUTTONS + 4, "Delete", 70, "Delete this mail from this station (you are asked first)."))
        mail_reader_ask_delete(cs, m.id, carried, m.from[0] ? m.from : "?", m.subject);
    if (br.button(ID_READ_BUTTONS + 5, fav ? "Unfavorite" : "Favorite", 70,
                  "Mark this mail as a favorite (a * in the list), or take the mark off. \"Favorites only\" and the "
                  "Tag sort use it."))
        mail_reader_toggle_fav(cs);
    y = br.bottom();

    draw_attachments(rec, cs, m, x, &y, w);
    if (mail_body_truncated(m.body_len)) y = text_line("(mail truncated)", x, y, w, 1, th()->tone_bad);
    // The headings' height, with buttons and attachments, for scroll_pane_begin in the next frame.
    // A preview that arrives makes it grow, and the pane may start to scroll then.
    rec.reader_pane.head_h = y - in.y;
    // The full pane r is passed, not `in`: without scrolling the two are the same, and with
    // scrolling the fixed box is used.
    const float body_h = scroll_pane_body_h(pane, r, y);
    if (body_h >= 20) {
        // Read-only and selectable; back to the top for another mail.
        vui_text_area_edit &view = rec.reader_view;
        if (rec.reader_shown != m.id) {
            view = vui_text_area_edit{};
            rec.reader_shown = m.id;
        }
        // Points straight into the model's buffer, which the next opened mail overwrites; pointer
        // and size are set again in each frame, and `read_only` keeps typing out of it.
        view.text = cs->mail->open.body;
        view.size = sizeof cs->mail->open.body;
        view.read_only = 1;
        view.allow_wide = 1;
        view.selection_menu = 1;
        vui_text_area(ID_BODY_VIEW, Rectangle{x, y, w, body_h}, &view, "");
    }
    // Closes the area opened by scroll_pane_begin. The early return for "Select a mail" comes
    // before that call, so the two stay paired.
    if (pane.scrolls) vui_scroll_end();
}

// ---- the lists --------------------------------------------------------------------------------

const mail_list_column k_inbox_cols[] = {
    {.heading = "*", .width = 22},
    {.heading = "FROM", .width = 90, .filterable = true},
    {.heading = "SUBJECT", .width = 0, .filterable = true},
    {.heading = "RX", .width = 92},
    {.heading = "AT", .width = 28, .numeric = true},
};
// The position in this table is the column number mail_carried_cell receives; ph_carried_row asks
// for number 3, the RX column, directly. Changing the order means changing both.
const mail_list_column k_carried_cols[] = {
    {.heading = "FROM", .width = 90, .filterable = true},
    {.heading = "TO", .width = 90, .filterable = true},
    {.heading = "SUBJECT", .width = 0, .filterable = true},
    {.heading = "RX", .width = 92},
};

// The lists' cells; ctx: the record, which holds the frame's client state and time.
void inbox_cell(int row, int column, char *buf, size_t size, void *ctx) {
    // A list row is a place in the thread order, and `thread.idx` gives the mail's place in the
    // model's list. `depth`, kept by list row, tells the cell how deep in its thread the mail is.
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    const int i = rec.thread.idx[row];
    mail_inbox_cell(rec.cell_cs, mail_window_prefs(rec.cell_cs), rec.cell_cs->mail->list[i], rec.thread.depth[row],
                    column, rec.cell_now, buf, size);
}
// Uses the same mapping as inbox_cell, so the unread mark lands on the row whose text is shown.
bool inbox_unread(int row, void *ctx) {
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    return !rec.cell_cs->mail->list[rec.thread.idx[row]].read;
}
// Carried mail is not threaded, so the list row is the index in the model.
void carried_cell(int row, int column, char *buf, size_t size, void *ctx) {
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    mail_carried_cell(mail_window_prefs(rec.cell_cs), rec.cell_cs->mail->carried[row], column, rec.cell_now, buf, size);
}

// Order matters here: the thread is built first, the selection is translated into it, the list is
// drawn and a click applied, and then the reader is drawn for what is selected after the click.
void draw_inbox(mail_window_record &rec, client_state *cs, Rectangle r) {
    cs_mail_view &vw = cs->mail->view;
    mail_view_prefs *p = mail_window_prefs(cs);
    // Rebuilt in each frame from the folder and the preferences. A sort or favorites change made
    // below therefore shows in the list one frame later.
    mail_thread_build(cs, vw.mail_folder, p, &rec.thread);
    // The sort bar. In a pane too narrow for it the sort box gives up width (down to 120), so
    // that the favorites box is not cut at the pane's edge.
    const float bar_h = ctl_h() + 4, fav_w = float(vs_text_w_r("Favorites only", 1) + 30);
    float sort_w = 200;
    Rectangle fav_r{r.x + 280, r.y + 2, 150, ctl_h()};
    // The wide layout has fixed places. With a favorites box of 130 and a pane of 400, which is
    // under 410, the sort box gets 400 - 80 - 130 = 190 and the favorites box runs from 270 to
    // 400, the pane's edge.
    if (r.width < 280 + fav_w) {
        sort_w = std::max(120.0f, r.width - 80 - fav_w);
        fav_r = Rectangle{r.x + 80 + sort_w, r.y + 2, fav_w, ctl_h()};
    }
    vs_text_r("Sort by:", int(r.x) + 6, int(r.y + (bar_h - float(vs_text_h(1))) / 2), 1, col(th()->text));
    static const char *const k_sorts[] = {"Date", "Station", "Tag (favorites first)"};
    vui_dropdown_state &sort_dd = rec.sort_dd;
    // While the drop-down is open its own selection is left alone, or moving through the choices
    // would be undone in each frame.
    if (!rec.sort_seeded || !sort_dd.open) sort_dd.selected = p->sort;  // the saved choice shows
    rec.sort_seeded = true;
    const int sort = vui_dropdown(ID_SORT, Rectangle{r.x + 70, r.y + 2, sort_w, ctl_h()}, &sort_dd, k_sorts, 3);
    // The file is written when the choice really changed, not on each frame the drop-down reports
    // the current one.
    if (sort >= 0 && sort <= 2 && sort != p->sort) {
        p->sort = sort;
        mail_window_prefs_save(cs);
    }
    bool fav_only = p->favourites_only;
    if (vui_checkbox(ID_FAV_ONLY, fav_r, "Favorites only", &fav_only)) {
        p->favourites_only = fav_only;
        mail_window_prefs_save(cs);
    }
    vui_tooltip(ID_FAV_ONLY, fav_r, "List only the mail marked as a favorite. Mark one with Favorite in the reader.");
    Rectangle list, reader;
    vui_splitter_v_list(ID_SPLIT_INBOX, Rectangle{r.x, r.y + bar_h, r.width, r.height - bar_h}, &rec.inbox_split,
                        &rec.inbox_split_set, 0.42f, 6, &list, &reader);
    int sel = -1;
    // A one-time request from messages_open_mail. The mail is looked up again by id, as its row
    // may have moved if the list was refreshed since; the request is cleared even when the mail is
    // gone.
    if (vw.open_mail_id) {
        const int i = row_of(cs, vw.open_mail_id);
        if (i >= 0) mail_model_select(cs, i);
        vw.open_mail_id = 0;
    }
    // The model selects by list index and the sheet by thread row. The result stays -1 when the
    // selected mail is not in this folder or is hidden by the favorites filter.
    for (int k = 0; k < rec.thread.n; k++)
        if (rec.thread.idx[k] == cs->mail->selected) sel = k;
    // The cell callbacks read both, so they must be set before mail_list_draw.
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    const char *empty = p->favourites_only ? "No favorites here yet. Open a mail and press Favorite."
                                           : "No mail for this station in this folder.";
    const int hit = mail_list_draw(&rec.lists, ID_LIST, list, k_inbox_cols, 5, rec.thread.n, inbox_cell, inbox_unread,
                                   &rec, sel, mail_list_opts{.filters = true, .empty_text = empty});
    // A click under an open question is dropped, so the mail being asked about is not changed
    // behind it.
    if (hit >= 0 && !mail_window_question_open(cs)) mail_inbox_click(cs, rec.thread.idx[hit]);
    // Read after the click was handled. The bounds test covers both -1, for no selection, and a
    // list that has become shorter.
    const int s = cs->mail->selected;
    const cs_mail_row *row = s >= 0 && s < cs->mail->list_count ? &cs->mail->list[s] : nullptr;
    draw_reader(rec, cs, reader, row, false);
}

void draw_carried(mail_window_record &rec, client_state *cs, Rectangle r) {
    // Lists the mail held for other stations and shows the chosen one in the common reader,
    // without replies or archiving.
    const cs_mail_view &vw = cs->mail->view;
    float y = r.y + 4;
    y += float(vs_text_wrapped_r("Mail this station heard or holds for other stations. It is carried, not yours: read "
                                 "it here; answering it is the sender's and addressee's business.",
                                 int(r.x) + 6, int(y), int(r.width) - 12, 0, col(th()->text_hint))) +
         4;
    const cs_mail *m = cs->mail;
    // An empty list means "none" once it has been loaded, and "Loading..." before that.
    if (m->carried_count == 0) {
        text_line(m->carried_loaded ? "This station is carrying no mail for other stations." : "Loading...", r.x + 6, y,
                  r.width - 12, 1, th()->text);
        return;
    }
    Rectangle list, reader;
    vui_splitter_v_list(ID_SPLIT_CARRIED, Rectangle{r.x, y, r.width, r.y + r.height - y}, &rec.carried_split,
                        &rec.carried_split_set, 0.42f, 6, &list, &reader);
    // The selection is kept by id, so it stays with its mail when rows are added or removed. An id
    // that is no longer there leaves no row, and the reader shows its hint.
    int sel = -1;
    const cs_mail_row *row = nullptr;
    for (int i = 0; i < m->carried_count; i++)
        if (m->carried[i].id == vw.carried_sel_id) {
            sel = i;
            row = &m->carried[i];
        }
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    const int hit = mail_list_draw(&rec.lists, ID_LIST + 0x100, list, k_carried_cols, 4, m->carried_count, carried_cell,
                                   nullptr, &rec, sel, mail_list_opts{.filters = true});
    // `row` was found before the list was drawn, so the reader follows a click from the next frame
    // on.
    if (hit >= 0 && !mail_window_question_open(cs)) mail_carried_click(cs, hit);
    draw_reader(rec, cs, reader, row, true);
}

// ---- outbox views -----------------------------------------------------------------------------

const mail_list_column k_wait_cols[] = {
    {.heading = "STATE", .width = 236, .filterable = true}, {.heading = "TO", .width = 84, .filterable = true},
    {.heading = "WHAT", .width = -3, .filterable = true},   {.heading = "TYPE", .width = 64, .filterable = true},
    {.heading = "QUEUED", .width = 106},                    {.heading = "TRIES", .width = 48, .numeric = true},
    {.heading = "WHY", .width = -2, .filterable = true},    {.heading = "BYTES", .width = 56, .numeric = true},
};
// The same eight columns in the same order as k_wait_cols, apart from the heading of the time:
// both go through outbox_cell and phone_cols, which count on that order.
const mail_list_column k_sent_cols[] = {
    {.heading = "STATE", .width = 236, .filterable = true}, {.heading = "TO", .width = 84, .filterable = true},
    {.heading = "WHAT", .width = -3, .filterable = true},   {.heading = "TYPE", .width = 64, .filterable = true},
    {.heading = "SENT", .width = 106},                      {.heading = "TRIES", .width = 48, .numeric = true},
    {.heading = "WHY", .width = -2, .filterable = true},    {.heading = "BYTES", .width = 56, .numeric = true},
};
// The position here is the column number mail_draft_cell understands; k_draft_phone_of refers to
// these positions.
const mail_list_column k_draft_cols[] = {
    {.heading = "ID", .width = 50, .filterable = true, .numeric = true},
    {.heading = "TYPE", .width = 64, .filterable = true},
    {.heading = "DST", .width = 90, .filterable = true},
    {.heading = "BYTES", .width = 60, .numeric = true},
    {.heading = "UPDATED", .width = 90},
    {.heading = "WHY IT IS HERE", .width = 0, .filterable = true},
};


// The phone's Drafts columns: destination, why, type, updated, bytes, id (the desktop's 2, 5, 1,
// 4, 3, 0).
constexpr int k_draft_phone_of[] = {2, 5, 1, 4, 3, 0};
// Must stay in step with k_draft_phone_of. WHY is phone column 1, the table gives 5 there, and 5
// is "WHY IT IS HERE" on the desktop.
const mail_list_column k_draft_phone_cols[] = {
    {.heading = "FOR", .width = 90, .filterable = true},
    {.heading = "WHY", .width = 0, .filterable = true},
    {.heading = "TYPE", .width = 64, .filterable = true},
    {.heading = "UPDATED", .width = 90},
    {.heading = "BYTES", .width = 60, .numeric = true},
    {.heading = "ID", .width = 50, .filterable = true, .numeric = true},
};
// The Waiting and Sent columns in the phone's order.
const mail_list_column *phone_cols(const mail_list_column *desk) {
    // Static, so the pointer handed to the list stays valid after the return. There are two
    // arrays, so that Waiting and Sent do not overwrite each other's headings.
    static mail_list_column wait[8], sent[8];
    mail_list_column *out = desk == k_wait_cols ? wait : sent;
    // The order comes from csq_phone_col, which outbox_cell uses for the contents too, so headings
    // and cells cannot drift apart.
    for (int p = 0; p < 8; p++) out[p] = desk[csq_phone_col(p)];
    return out;
}

// The outbox row behind a list row. It needs `cell_cs` and `list_idx` set for the list being
// drawn, and a row inside that projection.
const cs_outbox_row &orow(const mail_window_record &rec, int row) {
    return rec.cell_cs->outbox->rows[size_t(rec.list_idx[row])];
}
void outbox_cell(int row, int column, char *buf, size_t size, void *ctx) {
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    // On the phone the column number is turned back into the desktop's, which is what csq_cell
    // expects.
    csq_cell(orow(rec, row), rec.phone ? csq_phone_col(column) : column, rec.cell_now, buf, size);
}
void draft_cell(int row, int column, char *buf, size_t size, void *ctx) {
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    // The range test keeps the lookup inside the six entries of the phone's table; other numbers
    // are passed on as they are.
    mail_draft_cell(orow(rec, row), rec.phone && column >= 0 && column < 6 ? k_draft_phone_of[column] : column,
                    rec.cell_now, buf, size);
}

// The position of the row with that outbox id in a projection, -1 when gone.
int proj_find(const client_state *cs, const int *idx, int n, int64_t id) {
    // An id of 0 means nothing is selected, so the loop does not even start and the result is -1.
    for (int k = 0; id && k < n; k++)
        if (cs->outbox->rows[size_t(idx[k])].id == id) return k;
    return -1;
}

bool outbox_has(const client_state *cs, int64_t id) {
    for (const cs_outbox_row &r : cs->outbox->rows)
        if (r.id == id) return true;
    return false;
}

// Shows one outbox message as it was sent: headings, its present state and the text. It follows
// draw_reader's scheme, with the headings measured for the next frame and the text last.
void draw_viewer(mail_window_record &rec, client_state *cs, Rectangle r) {
    cs_mail_view &vw = cs->mail->view;
    vcr_DrawRectangleRec(r, col(th()->face));
    const cs_outbox_view &v = cs->outbox->view;
    float x = r.x + 6, w = r.width - 12;
    float y = r.y + 4;
    // The model still holds another message, or neither text nor error has come yet. An error for
    // the right id passes on to the next test.
    if (v.id != vw.view_id || (!v.loaded && !v.error[0])) {
        text_line("Opening...", x, y, w, 1, th()->text);
        return;
    }
    char line[320];
    if (v.error[0]) {
        std::snprintf(line, sizeof line, "Could not open it: %s", v.error);
        text_line(line, x, y, w, 1, th()->tone_bad);
        return;
    }
    const scroll_pane_area pane = scroll_pane_begin(ID_VIEWER_SCROLL, r, &rec.viewer_pane, v.id);
    const Rectangle in = pane.in;
    x = in.x + 6;
    w = in.width - 12;
    y = in.y + 4;
    const Rectangle edit_r{x, y, 130, ctl_h()};
    vui_tooltip(ID_OUTBOX_BUTTONS + 10, edit_r,
                "Open a copy of this message in the composer to change it and send it again. This row stays in Sent "
                "as it is.");
    // Works on a copy and leaves the row as it is; the composer takes over the view from the next
    // frame.
    if (vui_button(ID_OUTBOX_BUTTONS + 10, edit_r, "Edit as new mail")) {
        act_compose_copy_of(cs, v.id);
        vw.composing = true;
    }
    y += ctl_h() + 4;
    // No field tells mail from chat here, so one filled mail field or an attachment decides. A
    // message with none of them gets the chat line.
    const bool mail = v.to[0] || v.subject[0] || v.cc[0] || v.attachment_count > 0;
    if (mail) {
        // Falls back from the address line to the station it was sent to, and then to "-".
        std::snprintf(line, sizeof line, "To: %s", v.to[0] ? v.to : v.dst[0] ? v.dst : "-");
        y = text_lines(line, x, y, w, 1, th()->text);
        if (v.cc[0]) {
            std::snprintf(line, sizeof line, "Cc: %s", v.cc);
            y = text_lines(line, x, y, w, 1, th()->text);
        }
        std::snprintf(line, sizeof line, "Subject: %s", v.subject[0] ? v.subject : "(no subject)");
        y = text_lines(line, x, y, w, 1, th()->text);
        if (v.attachment_count > 0) {
            std::snprintf(line, sizeof line, "%d attachment%s", v.attachment_count, v.attachment_count == 1 ? "" : "s");
            y = text_line(line, x, y, w, 1, th()->text);
        }
    } else {
        mail_viewer_chat_intro(v.dst, line, sizeof line);
        y = text_lines(line, x, y, w, 1, th()->text);
    }
    // The state comes from the live outbox row, not from the viewed copy, so it moves on while the
    // viewer is open. When the row is gone the lines are left out.
    for (const cs_outbox_row &row : cs->outbox->rows) {
        if (row.id != v.id) continue;
        char state[150], why[150], tip[160];
        csq_state_words(row, state, sizeof state);
        csq_reason_words(row, why, sizeof why);
        // The reason is joined with a full stop if there is one, else the state stands alone.
        std::snprintf(line, sizeof line, "%s%s%s", state, why[0] ? ". " : "", why);
        y = text_lines(line, x, y, w, 1, th()->text_hint);
        csq_time_tip(row, now_ms(cs), tip, sizeof tip);
        if (tip[0]) y = text_lines(tip, x, y, w, 0, th()->text_hint);
    }
    rec.viewer_pane.head_h = y - in.y;
    const float body_h = scroll_pane_body_h(pane, r, y);
    if (body_h >= 20) {
        vui_text_area_edit &view = rec.viewer_view;
        std::string &text = rec.viewer_text;
        if (rec.viewer_shown != v.id || text != v.text) {
            // If the text changed under the same id, the view state is kept and the operator's
            // place is not lost; another message starts afresh.
            view = rec.viewer_shown == v.id ? view : vui_text_area_edit{};
            rec.viewer_shown = v.id;
            text = v.text;
        }
        // Taken after the copy above, as assigning to the string can move its buffer. The size
        // counts the terminating zero.
        view.text = text.data();
        view.size = text.size() + 1;
        view.read_only = 1;
        view.allow_wide = 1;
        view.selection_menu = 1;
        vui_text_area(ID_VIEWER_BODY, Rectangle{x, y, w, body_h}, &view, "");
    }
    if (pane.scrolls) vui_scroll_end();
}

// Draws Waiting or Sent. The two differ in projection, selection, button ids, the checkbox and the
// filters, and share the rest, including the viewer beneath.
void draw_outbox_list(mail_window_record &rec, client_state *cs, Rectangle r, bool waiting) {
    cs_mail_view &vw = cs->mail->view;
    // Closes the viewer when its message has left the outbox, for example after a delete.
    if (vw.view_id && !outbox_has(cs, vw.view_id)) vw.view_id = 0;
    // A reference, so the clicks below change the selection of the list being shown and leave the
    // other's alone.
    int64_t &sel_id = waiting ? vw.wait_sel_id : vw.sent_sel_id;
    const int *idx = waiting ? rec.proj.wait : rec.proj.sent;
    const int n = waiting ? rec.proj.wait_n : rec.proj.sent_n;
    int sel = proj_find(cs, idx, n, sel_id);
    // The selected message has gone or moved on, for example from Waiting to Sent, so its buttons
    // must go too.
    if (sel < 0) sel_id = 0;
    const float x = r.x + 6;
    float y = r.y + 4;
    button_row br{x, x, y, r.x + r.width - 6};
    if (sel >= 0) {
        const cs_outbox_row &row = cs->outbox->rows[size_t(idx[sel])];
        const vui_widget_id b = ID_OUTBOX_BUTTONS + (waiting ? 0 : 0x20);
        // A set of MAIL_B_ bits telling which actions suit the row's state. "View" is offered
        // without asking it.
        const int offer = mail_outbox_buttons(row);
        if (br.button(b + 0, "View", 90,
                      "Read this message as it was sent. To change it and send it again, use \"Edit as new mail\" "
                      "there."))
            mail_outbox_press(cs, row.id, MAIL_B_VIEW);
        if ((offer & MAIL_B_DELETE) &&
            br.button(b + 1, "Delete", 90,
                      waiting ? "Forget this message: it is deleted and nothing more is sent for it"
                              : "Remove this row from the outbox"))
            mail_outbox_press(cs, row.id, MAIL_B_DELETE);
        if ((offer & MAIL_B_SEND_AS_MAIL) &&
            br.button(b + 2, "Send as mail", 110,
                      "This chat message was not delivered (expired). Open a mail to the same station with its text; "
                      "you review and send it."))
            mail_outbox_press(cs, row.id, MAIL_B_SEND_AS_MAIL);
        if ((offer & MAIL_B_ABORT) &&
            br.button(b + 3, "Abort", 90, "Abort this transmission or take it out of the queue (returns it to Drafts)"))
            mail_outbox_press(cs, row.id, MAIL_B_ABORT);
    }
    // Sent's checkbox sits beside the buttons or the hint when the pane is wide, else under them.
    const float cw = 280;
    // With cw at 280 the box stands beside the buttons from a width of 720 up; Waiting has no such
    // box.
    const bool box_beside = !waiting && r.width >= cw + 440;
    if (sel < 0) {
        const char *hint = waiting ? "Select a message to view it, or to abort it before it is sent."
                                   : "Select a message to view or delete it.";
        const int used = vs_text_wrapped_r(hint, int(x), int(y) + 4, int(r.width - 12 - (box_beside ? cw + 20 : 0)),
                                           1, col(th()->text_hint));
        // Sets the button row lower so that bottom() lands under a hint that wraps. With y 100, a
        // control height of 24 and 48 of text, br.y becomes 124 and bottom() 154, which is 100 +
        // 48 + 6; for one line of 16 the result would be 92, so 100 stands.
        br.y = std::max(br.y, y + 4 + float(used) + 2 - ctl_h() - 6);
    }
    if (!waiting) {
        Rectangle cb{r.x + r.width - cw - 6, y, cw, ctl_h()};
        if (!box_beside) {
            y = br.bottom();
            cb = Rectangle{x, y, cw, ctl_h()};
        }
        if (vui_checkbox(ID_SENT_ALL, cb, "Show carried and control traffic", &vw.sent_all))
            mail_outbox_project(cs, vw.sent_all, &rec.proj);
        vui_tooltip(ID_SENT_ALL, cb,
                    "Sent lists your own mail and chat. Tick this to see everything else that left this station too: "
                    "mail it carried for other stations, net notices, map objects and mail control messages.");
    }
    // Waiting and a box beside the buttons continue under the button row. A box placed underneath
    // has moved y below br.y, and the list then starts under the box.
    y = (waiting ? br.bottom() : (y > br.y ? y + ctl_h() + 6 : br.bottom()));
    Rectangle list{r.x, y, r.width, r.y + r.height - y}, viewer{};
    // Without an opened message the list keeps the whole height.
    if (vw.view_id)
        vui_splitter_v(ID_SPLIT_OUTBOX + (waiting ? 0 : 1), Rectangle{r.x, y, r.width, r.y + r.height - y},
                       &rec.outbox_split, 6, &list, &viewer);
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    rec.list_idx = idx;
    const char *empty =
        waiting ? "Nothing is waiting to send. A message you send waits here for its turn at the transmitter, while it "
                  "is on the air, and while a relay or gateway station has still to confirm it, then moves to Sent "
                  "with what became of it."
        : vw.sent_all ? ""
                           : "No mail or chat of yours has left this station yet. What it carried for other stations "
                             "and its control messages show with \"Show carried and control traffic\".";
    const mail_list_column *cols = waiting ? k_wait_cols : k_sent_cols;
    const int hit = mail_list_draw(&rec.lists, ID_LIST + (waiting ? 0x200 : 0x300), list,
                                   rec.phone ? phone_cols(cols) : cols, 8, n, outbox_cell, nullptr, &rec, sel,
                                   mail_list_opts{.filters = !waiting, .empty_text = empty});
    int hover_row = -1, hover_col = -1;
    Rectangle hover_cell{};
    // The time column is number 4 on the desktop and 6 in the phone's order. The row is checked
    // against n before it is used as an index.
    if (vui_sheet_hover_cell(ID_LIST + (waiting ? 0x200 : 0x300), &hover_row, &hover_col, &hover_cell) &&
        hover_col == (rec.phone ? 6 : 4) && hover_row >= 0 && hover_row < n) {
        char tip[200];
        csq_time_tip(cs->outbox->rows[size_t(idx[hover_row])], now_ms(cs), tip, sizeof tip);
        // Under the sheet's id: this tip takes the place of the cut cell's own text.
        if (tip[0]) vui_tooltip(ID_LIST + (waiting ? 0x200 : 0x300), hover_cell, tip);
    }
    // One click selects the row, and a double click also opens it: the request goes out here, and
    // the viewer says "Opening..." until the model has that id.
    if (hit >= 0) {
        const int64_t id = cs->outbox->rows[size_t(idx[hit])].id;
        if (mail_list_double_click(&rec.lists, ID_LIST + (waiting ? 0x200 : 0x300), hit)) {
            vw.view_id = id;
            act_view_outbox_item(cs, id);
        }
        sel_id = id;
    }
    if (vw.view_id) draw_viewer(rec, cs, viewer);
}

// Lists the drafts with Send, Edit and Delete for the selected one. The selection goes by id, as
// in the outbox lists.
void draw_drafts(mail_window_record &rec, client_state *cs, Rectangle r) {
    cs_mail_view &vw = cs->mail->view;
    const int *order = rec.proj.draft;  // the sheet shows them by id, newest first
    const int n = rec.proj.draft_n;
    int sel = proj_find(cs, order, n, vw.draft_sel_id);
    if (sel < 0) vw.draft_sel_id = 0;
    const float x = r.x + 6;
    button_row br{x, x, r.y + 4, r.x + r.width - 6};
    if (sel >= 0) {
        const int64_t id = vw.draft_sel_id;
        // The draft is sent as it was saved; a true result from act_send_draft brings up the
        // composer.
        if (br.button(ID_OUTBOX_BUTTONS + 0x40, "Send", 90,
                      "Transmit this draft as saved (keeps attachments)") &&
            act_send_draft(cs, id))
            vw.composing = true;
        if (br.button(ID_OUTBOX_BUTTONS + 0x41, "Edit", 90)) {
            act_edit_draft(cs, id);
            vw.composing = true;
        }
        if (br.button(ID_OUTBOX_BUTTONS + 0x42, "Delete", 90)) act_delete_outbox(cs, id);
    } else {
        const int used = vs_text_wrapped_r("Select a draft to edit or delete it (double-click opens it).", int(x),
                                           int(br.y) + 4, int(r.width - 12), 1, col(th()->text_hint));
        // Makes room for a wrapped hint in the way draw_outbox_list does.
        br.y = std::max(br.y, br.y + 4 + float(used) + 2 - ctl_h() - 6);
    }
    const float y = br.bottom();
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    rec.list_idx = order;
    // The phone's sheet has its own id because its columns are numbered differently: the ID column
    // it sorts by is 5 there and 0 on the desktop.
    const int hit = mail_list_draw(&rec.lists, ID_LIST + (rec.phone ? 0x480 : 0x400),
                                   Rectangle{r.x, y, r.width, r.y + r.height - y},
                                   rec.phone ? k_draft_phone_cols : k_draft_cols, 6, n, draft_cell, nullptr, &rec, sel,
                                   mail_list_opts{.sort_col = rec.phone ? 5 : 0, .sort_desc = true});
    if (hit >= 0) {
        const int64_t id = cs->outbox->rows[size_t(order[hit])].id;
        if (mail_list_double_click(&rec.lists, ID_LIST + (rec.phone ? 0x480 : 0x400), hit)) {
            act_edit_draft(cs, id);
            vw.composing = true;
        }
        vw.draft_sel_id = id;
    }
}

// ---- emergencies, mailbox -----------------------------------------------------------------------

void draw_emergencies(client_state *cs, Rectangle r) {
    // A sentence on the situation, up to six calls to press and a button. The calls are handled in
    // the Emergency window; from here it is just opened.
    char line[400];
    bool alarm = false;
    mail_emergencies_sentence(cs, line, sizeof line, &alarm);
    float y = r.y + 6;
    y += float(vs_text_wrapped_r(line, int(r.x) + 6, int(y), int(r.width) - 12, 1,
                                 col(alarm ? th()->tone_bad : th()->text))) +
         8;
    char rows[6][160];
    // For each row shown, the index of its incident in the emergency model, as the rows need not
    // be the first six incidents.
    int incident[6];
    const int n = mail_emergency_rows(cs, now_ms(cs), rows, incident, 6);
    for (int i = 0; i < n; i++) {
        const Rectangle rr{r.x + 6, y, r.width - 12, row_h()};
        // Counted from ID_EMERG + 1, since ID_EMERG itself is the button below the rows.
        const vui_tile_state t = vui_tile(ID_EMERG + 1 + i, rr, true);
        if (t.hovered) vcr_DrawRectangleRec(rr, col(th()->row_hover));
        text_line(rows[i], rr.x + 4, rr.y + (row_h() - float(vs_text_h(1))) / 2, rr.width - 8, 1, th()->tone_bad);
        if (t.clicked) {
            const cs_emergency_incident &e = cs->emergency->incidents[incident[i]];
            char tag[48];
            // Names the call to the other window by sequence number and crc16: 5 and 1234 give
            // "emergency:inc=5,1234".
            std::snprintf(tag, sizeof tag, "emergency:inc=%d,%d", e.seq, e.crc16);
            nav_ask(cs, tag);
        }
        y += row_h();
    }
    y += 6;
    const Rectangle open_r{r.x + 6, y, 200, ctl_h()};
    vui_tooltip(ID_EMERG, open_r,
                "Read, acknowledge, show on the map, stop or all-clear a call: all in the Emergency window");
    if (vui_button(ID_EMERG, open_r, "Open the Emergency window")) nav_ask(cs, "emergency:heard");
}

const mail_list_column k_member_cols[] = {
    {.heading = "FROM", .width = 90, .filterable = true},
    {.heading = "SUBJECT", .width = 0, .filterable = true},
    {.heading = "RX", .width = 92},
    {.heading = "AT", .width = 28, .numeric = true},
};

// Borrows the Inbox's cells for a member's rows, without preferences and at thread depth 0. Column
// 1 here becomes Inbox column 2, the subject, and column 3 becomes 4, the attachments.
void member_cell(int row, int column, char *buf, size_t size, void *ctx) {
    const mail_window_record &rec = *static_cast<const mail_window_record *>(ctx);
    const cs_mail_row &r = rec.cell_cs->mail->remote.rows[row];
    // The Inbox cells without the favourite column: sender, subject, age, attachments.
    static const int k_inbox_col[] = {1, 2, 3, 4};
    // The sender is written here as it stands, with "?" for an empty one.
    if (column == 0) {
        text_copy(buf, size, r.from[0] ? r.from : "?");
        return;
    }
    mail_inbox_cell(rec.cell_cs, nullptr, r, 0, k_inbox_col[column], rec.cell_now, buf, size);
}

// The member's mail read-only: its list above, the mail chosen below, no actions.
void draw_member_mailbox(mail_window_record &rec, client_state *cs, Rectangle r) {
    // Reads another cluster member's mail from `cs->mail->remote`, apart from this station's own
    // list and open mail. It checks in turn for a failed query, an empty list and a failed or
    // unfinished opening, and returns at the first that applies.
    const cs_mail_view &vw = cs->mail->view;
    const cs_mail_remote &rm = cs->mail->remote;
    const float x = r.x + 6, w = r.width - 12;
    float y = r.y + 4;
    // The member's id stands in until the cluster gives a label that is not empty.
    const char *label = vw.mailbox_member;
    for (const cs_cluster_member &m : cs->cluster->members)
        if (std::strcmp(m.member_id, vw.mailbox_member) == 0 && m.label[0]) label = m.label;
    char line[512];
    std::snprintf(line, sizeof line, "%s's mailbox - READ-ONLY (this station's view of a cluster member)", label);
    y = text_line(line, x, y, w, 2, th()->text);
    if (rm.error[0]) {
        std::snprintf(line, sizeof line, "Query failed: %s", rm.error);
        text_line(line, x, y, w, 1, th()->tone_bad);
        return;
    }
    if (rm.count == 0) {
        text_line(rm.pending ? "Fetching..." : "No mail in this member's mailbox.", x, y, w, 1, th()->text);
        return;
    }
    Rectangle list, reader;
    vui_splitter_v_list(ID_SPLIT_MEMBER, Rectangle{r.x, y, r.width, r.y + r.height - y}, &rec.member_split,
                        &rec.member_split_set, 0.42f, 6, &list, &reader);
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    const int hit = mail_list_draw(&rec.lists, ID_LIST + 0x500, list, k_member_cols, 4, rm.count, member_cell, nullptr,
                                   &rec, rm.selected, mail_list_opts{.filters = true});
    if (hit >= 0 && hit < rm.count) {
        // The model is told which row is being opened before the request goes out. No read mark is
        // sent, as the mailbox belongs to someone else.
        mail_model_remote_opening(cs, hit);
        act_get_mail_member(cs, vw.mailbox_member, rm.rows[hit].id);
    }
    vcr_DrawRectangleRec(reader, col(th()->face));
    const float rx = reader.x + 6, rw = reader.width - 12;
    float ry = reader.y + 4;
    const cs_mail_open &o = rm.open;
    if (rm.open_error[0]) {
        std::snprintf(line, sizeof line, "Open failed: %s", rm.open_error);
        text_line(line, rx, ry, rw, 1, th()->tone_bad);
        return;
    }
    // Shows the mail when the opened one is the selected row's; otherwise a former mail could
    // stand under a new selection.
    if (!(rm.selected >= 0 && rm.selected < rm.count && o.loaded && o.id == rm.rows[rm.selected].id)) {
        text_line(rm.open_pending ? "Opening..." : "Select a mail above to read it.", rx, ry, rw, 1, th()->text_hint);
        return;
    }
    std::snprintf(line, sizeof line, "From: %s%s%s", o.from, o.from_display[0] ? " / " : "", o.from_display);
    ry = text_line(line, rx, ry, rw, 1, th()->text);
    if (o.author[0] && o.position[0])
        std::snprintf(line, sizeof line, "Operator: %s (%s)", o.author, o.position);
    else if (o.author[0] || o.position[0])
        std::snprintf(line, sizeof line, "Operator: %s", o.author[0] ? o.author : o.position);
    else
        line[0] = '\0';
    if (line[0]) ry = text_line(line, rx, ry, rw, 1, th()->text);
    if (o.to_count > 0) {
        std::string to = "To: ";
        // Joins the names with commas and stops at CS_MAIL_NAMES, even if the count says more.
        for (int i = 0; i < o.to_count && i < CS_MAIL_NAMES; i++) to += std::string(i ? ", " : "") + o.to[i];
        ry = text_line(to.c_str(), rx, ry, rw, 1, th()->text);
    }
    std::snprintf(line, sizeof line, "Subject: %s", o.subject[0] ? o.subject : "(no subject)");
    ry = text_line(line, rx, ry, rw, 2, th()->text);
    for (int i = 0; i < o.attachment_count && i < 16; i++) {
        const cs_mail_attachment &a = o.attachments[i];
        std::snprintf(line, sizeof line, "attachment: %s  (%d B, %s)", a.name, a.data_len,
                      a.mime_name[0] ? a.mime_name : "?");
        ry = text_line(line, rx, ry, rw, 1, th()->text);
    }
    // From 24 up, the box gets at least 20 after its margin of 4; with less room the body is left
    // out.
    if (reader.y + reader.height - ry >= 24) {
        vui_text_area_edit &view = rec.member_view;
        // A new mail starts at the top and without the former one's selection.
        if (rec.member_shown != o.id) {
            view = vui_text_area_edit{};
            rec.member_shown = o.id;
        }
        view.text = cs->mail->remote.open.body;
        view.size = sizeof cs->mail->remote.open.body;
        view.read_only = 1;
        view.allow_wide = 1;
        view.selection_menu = 1;
        vui_text_area(ID_MEMBER_BODY, Rectangle{rx, ry, rw, reader.y + reader.height - ry - 4}, &view, "");
    }
}

// The Mailbox (net) panel in a scroll area; its height this frame sizes the next frame's range.
void draw_mailbox(mail_window_record &rec, client_state *cs, Rectangle r) {
    const Rectangle c = vui_scroll_begin(ID_MAILBOX_SCROLL, r, &rec.mailbox_scroll, rec.mailbox_content_h);
    // The 12 are the margins of 6 above and below the rows. In the first frame the range is still
    // 0, and the next has the measured height.
    rec.mailbox_content_h = draw_mailbox_rows(cs, c.x + 8, c.y + 6, c.width - 16) + 12;
    vui_scroll_end();
}

// ---- questions --------------------------------------------------------------------------------

// A modal question: its text and two buttons, the second rightmost; 1 or 2 for the button
// pressed, 2 also when it was closed otherwise.
int draw_question(vui_widget_id id, float w, float h, const char *title, const char *text, const char *yes,
                  const char *no) {
    // The modal clears this when it is closed in another way than by the two buttons.
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(id, w, h, title, &open);
    vs_text_wrapped_r(text, int(body.x) + 8, int(body.y) + 6, int(body.width) - 16, 1, col(th()->text));
    const float by = body.y + body.height - ctl_h() - 8;
    int answer = 0;
    // The buttons grow with their labels from 90 up and are laid out from the right edge, so a
    // long label pushes the first button to the left.
    const float yes_w = std::max(90.0f, float(vs_text_w_r(yes, 1)) + 24), no_w = std::max(90.0f, float(vs_text_w_r(no, 1)) + 24);
    if (vui_button(id + 1, Rectangle{body.x + body.width - no_w - yes_w - 16, by, yes_w, ctl_h()}, yes)) answer = 1;
    if (vui_button(id + 2, Rectangle{body.x + body.width - no_w - 8, by, no_w, ctl_h()}, no)) answer = 2;
    vui_modal_end();
    // Closing counts as the second answer, which the callers word as the harmless one. A button
    // pressed in the same frame takes precedence.
    if (!open && !answer) answer = 2;
    return answer;
}

// Shows at most one question at a time: deleting comes before the reply warning, and that before
// replacing a form. Both layouts call it after their view, so it lies on top.
void draw_questions(client_state *cs) {
    cs_mail_view &vw = cs->mail->view;
    int answer = 0;
    // The id is both the mark that the question is open and the mail it is about;
    // mail_reader_answer_delete clears it on either answer.
    if (vw.del_ask_id) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "The mail from %s, \"%s\", is deleted from this station. It cannot be brought back.",
                      air_text(vw.del_ask_from).c_str(),
                      vw.del_ask_subj[0] ? air_text(vw.del_ask_subj).c_str() : "(no subject)");
        answer = draw_question(ID_QUESTION, 420, 150, "Delete this mail?", text, "Delete", "Keep it");
        if (answer) mail_reader_answer_delete(cs, answer == 1);
    } else if (vw.claim_warn_open) {
        char text[160];
        std::snprintf(text, sizeof text, "%s is replying to this mail. Reply as well?", vw.claim_warn_op);
        answer = draw_question(ID_QUESTION + 0x10, 380, 140, "Already being answered", text, "Reply anyway", "Cancel");
        if (answer == 1) {
            // Goes on with what mail_reader_reply held back, using the remembered choice between
            // Reply and Reply All.
            act_compose_reply_open(cs, vw.claim_warn_all);
            vw.composing = true;
        }
        if (answer) vw.claim_warn_open = false;
    } else {
        char text[400];
        // This question is kept by the form install code, which fills in the text while it has one
        // to ask.
        if (forms_install_question(text, sizeof text)) {
            answer = draw_question(ID_QUESTION + 0x20, 460, 170, "Replace this form?", text, "Replace it", "Keep mine");
            if (answer) forms_install_answer(cs, answer == 1);
        }
    }
}

// ---- the phone layout ---------------------------------------------------------------------------


// The tab a folder code is shown on: Sent for Waiting, Inbox for Carried and custom folders.
int phone_tab_of(int code) {
    // Several folders share a tab, so the tab alone does not give the folder; phone_choose_tab and
    // the sub-tabs decide which is meant.
    switch (code) {
        case MAIL_F_SENT:
        case MAIL_F_WAITING: return 1;
        case MAIL_F_DRAFTS: return 2;
        case MAIL_F_MAILBOX: return 3;
        case MAIL_F_EMERGENCIES: return 4;
        default: return 0;
    }
}

// The phone's rows; ctx: the record, which holds the frame's client state and time and keeps
// each row's texts until the list is drawn.
void ph_inbox_row(int row, void *ctx, vui_rowlist_row *out) {
    mail_window_record &rec = *static_cast<mail_window_record *>(ctx);
    client_state *cs = rec.cell_cs;
    // The slot for this row's texts; with PHONE_ROWS at 256, row 300 writes slot 44.
    const int k = row & (PHONE_ROWS - 1);
    const cs_mail_row &r = cs->mail->list[rec.thread.idx[row]];
    char op[32];
    // A star marks a favorite and the pencil a mail that another operator has claimed, both before
    // the sender.
    std::snprintf(rec.ph_title[k], sizeof rec.ph_title[k], "%s%s%s", mail_row_fav(mail_window_prefs(cs), r) ? "* " : "",
                  mail_claimed_by_other(cs, r.id, op, sizeof op) ? "\u270e " : "", r.from[0] ? r.from : "?");
    // Inbox column 2 is the subject, drawn with its thread depth, and column 3 the time received,
    // which takes none.
    mail_inbox_cell(cs, mail_window_prefs(cs), r, rec.thread.depth[row], 2, rec.cell_now, rec.ph_detail[k],
                    sizeof rec.ph_detail[k]);
    mail_inbox_cell(cs, mail_window_prefs(cs), r, 0, 3, rec.cell_now, rec.ph_aside[k], sizeof rec.ph_aside[k]);
    // Pointers into the record, not to locals: the list reads them after this function has
    // returned.
    out->title = rec.ph_title[k];
    out->subtitle = rec.ph_detail[k];
    out->note = rec.ph_aside[k];
    out->emphasis = r.read ? 0 : 1;
}

// Like ph_inbox_row, but indexed straight into the carried list and without an unread mark. The
// second line names the addressee, as the mail is for someone else.
void ph_carried_row(int row, void *ctx, vui_rowlist_row *out) {
    mail_window_record &rec = *static_cast<mail_window_record *>(ctx);
    client_state *cs = rec.cell_cs;
    const int k = row & (PHONE_ROWS - 1);
    const cs_mail_row &r = cs->mail->carried[row];
    std::snprintf(rec.ph_title[k], sizeof rec.ph_title[k], "%s%s", mail_row_fav(mail_window_prefs(cs), r) ? "* " : "",
                  r.from[0] ? r.from : "?");
    std::snprintf(rec.ph_detail[k], sizeof rec.ph_detail[k], "to %s: %s", r.addressee[0] ? r.addressee : "?",
                  r.subject[0] ? air_text(r.subject).c_str() : "(no subject)");
    mail_carried_cell(mail_window_prefs(cs), r, 3, rec.cell_now, rec.ph_aside[k], sizeof rec.ph_aside[k]);
    out->title = rec.ph_title[k];
    out->subtitle = rec.ph_detail[k];
    out->note = rec.ph_aside[k];
    out->emphasis = 0;
}

// A strip of tabs, each its label's width plus 32 (at least 64), or equal widths on a touch
// screen or when the labels do not fit; the one tapped, else -1. The flashing tab's band is drawn
// when lit.
int phone_tabs(vui_widget_id id, Rectangle r, const char *const *labels, int n, int selected, int flashing, bool lit) {
    // Room for eight tabs; the loops stop there, so a longer strip needs a larger array.
    float widths[8];
    float total = 0;
    for (int i = 0; i < n && i < 8; i++) total += widths[i] = std::max(64.0f, float(vs_text_w_r(labels[i], 1)) + 32);
    // Five tabs at the least width of 64 need 320. In a strip of 300 they do not fit, so each gets
    // 300 / 5 = 60.
    const bool equal = vs_metrics_finger() || total > r.width;
    int hit = -1;
    float tx = r.x;
    for (int i = 0; i < n && i < 8; i++) {
        const float tw_box = equal ? r.width / float(n) : widths[i];
        const Rectangle t{tx, r.y, tw_box - 2, r.height};
        tx += tw_box;
        // The alarm band is painted over the selection colour, so a call shows on the current tab
        // too.
        const bool sel = i == selected, band = i == flashing && lit;
        vcr_DrawRectangleRec(t, col(band ? th()->tone_bad : sel ? th()->select : th()->field));
        // A label too wide for its tab takes the smaller text.
        const int role = float(vs_text_w_r(labels[i], 1)) + 8 <= t.width ? 1 : 0;
        const float tw = float(vs_text_w_r(labels[i], role));
        vs_text_fitted(labels[i], int(t.x + std::max(4.0f, (t.width - tw) / 2)),
                       int(t.y + (t.height - float(vs_text_h(role))) / 2), int(t.width - 8), role,
                       col(sel || band ? th()->select_text : th()->text));
        // Counts on release, after a press on the same tab; the result is the tab's place, from 0.
        if (vui_widget_press_release(id + i, t)) hit = i;
    }
    return hit;
}

// The Inbox tab's list or the Carried sub-tab's, and a tap that starts reading.
void phone_inbox(mail_window_record &rec, client_state *cs, Rectangle r) {
    // Draws the two sub-tabs and the list of the chosen one. A tap on a mail opens it as on the
    // desktop and also switches to the full-screen reader.
    cs_mail_view &vw = cs->mail->view;
    const char *labels[2];
    char carried[32];
    const int cn = cs->mail->carried_count;
    if (cn > 0) std::snprintf(carried, sizeof carried, "Carried (%d)", cn);
    else text_copy(carried, sizeof carried, "Carried");
    labels[0] = "Inbox";
    labels[1] = carried;
    const float th_h = ctl_h();
    const int tab = phone_tabs(ID_PHONE + 0x20, Rectangle{r.x, r.y, r.width, th_h}, labels, 2, vw.phone_carried ? 1 : 0, -1, false);
    // Set before the list is drawn, so the tapped sub-tab shows in the same frame.
    if (tab >= 0 && !mail_window_question_open(cs)) vw.phone_carried = tab == 1;
    Rectangle list{r.x, r.y + th_h + 4, r.width, r.height - th_h - 4};
    rec.cell_cs = cs;
    rec.cell_now = now_ms(cs);
    if (vw.phone_carried) {
        if (cn == 0) {
            text_line(cs->mail->carried_loaded ? "This station is carrying no mail for other stations." : "Loading...",
                      list.x + 6, list.y + 4, list.width - 12, 1, th()->text);
            return;
        }
        const int hit = vui_rowlist(ID_PHONE + 0x30, list, &rec.ph_scroll, cn, ph_carried_row, &rec);
        if (hit >= 0 && !mail_window_question_open(cs)) {
            mail_carried_click(cs, hit);
            vw.phone_reading = true;
            // The mail being read is remembered by id. phone_reader compares it with the current
            // selection to notice when the mail has gone.
            vw.phone_open_id = cs->mail->carried[hit].id;
        }
        return;
    }
    mail_view_prefs *p = mail_window_prefs(cs);
    // Built before the row list, since ph_inbox_row and the tap below look rows up in it.
    mail_thread_build(cs, vw.mail_folder, p, &rec.thread);
    if (rec.thread.n == 0) {
        vs_text_wrapped_r("No mail here yet. A gateway offers your mail when it next hears you; Get Mail asks now.",
                          int(list.x) + 6, int(list.y) + 4, int(list.width) - 12, 1, col(th()->text));
        return;
    }
    const int hit = vui_rowlist(ID_PHONE + 0x40, list, &rec.ph_scroll, rec.thread.n, ph_inbox_row, &rec);
    if (hit >= 0 && !mail_window_question_open(cs)) {
        const int i = rec.thread.idx[hit];
        mail_inbox_click(cs, i);
        vw.phone_reading = true;
        vw.phone_open_id = cs->mail->list[i].id;
    }
}

// The full-screen reader of the open mail; false when reading ended (the mail went, was moved or
// deleted).
bool phone_reader(mail_window_record &rec, client_state *cs, Rectangle r) {
    const cs_mail_view &vw = cs->mail->view;
    if (vw.phone_carried) {
        const cs_mail *m = cs->mail;
        for (int i = 0; i < m->carried_count; i++)
            if (m->carried[i].id == vw.phone_open_id) {
                // The mail is still listed but no longer selected, as after a delete was
                // confirmed, so reading ends without waiting for the list to be refreshed.
                if (vw.carried_sel_id != vw.phone_open_id) return false;  // the reader let it go
                draw_reader(rec, cs, r, &m->carried[i], true);
                return true;
            }
        return false;
    }
    const int i = row_of(cs, vw.phone_open_id);
    // Archiving and deleting set the selection to -1, so the ids no longer meet here and
    // draw_phone goes back to the list.
    if (i < 0 || cs->mail->selected != i) return false;
    draw_reader(rec, cs, r, &cs->mail->list[i], false);
    return true;
}

// Makes a tab's folder current and asks for the data that folder needs. Changing tabs ends
// reading.
void phone_choose_tab(client_state *cs, int tab) {
    cs_mail_view &vw = cs->mail->view;
    vw.phone_reading = false;
    switch (tab) {
        case 0:
            vw.folder = MAIL_F_INBOX;
            // Coming from another tab leads to the main Inbox, not to the custom folder that was
            // open before.
            text_copy(vw.mail_folder, sizeof vw.mail_folder, "inbox");
            act_list_mail(cs);
            break;
        case 1:
            // Waiting belongs to this tab as well, so it is not replaced by Sent.
            if (vw.folder != MAIL_F_SENT && vw.folder != MAIL_F_WAITING) vw.folder = MAIL_F_SENT;
            break;
        case 2: vw.folder = MAIL_F_DRAFTS; break;
        case 3:
            vw.folder = MAIL_F_MAILBOX;
            act_mailserver_status(cs);
            break;
        case 4:
            vw.folder = MAIL_F_EMERGENCIES;
            // Choosing the tab also opens the Emergency window; draw_phone leaves out taps on the
            // current tab, so this happens once per change.
            nav_ask(cs, "emergency:heard");
            break;
        default: break;
    }
}

// The phone's frame. The composer and the reader each take the whole content and return early,
// with the questions still drawn; otherwise come the tabs, the view and the two bottom buttons.
void draw_phone(mail_window_record &rec, client_state *cs, Rectangle content) {
    cs_mail_view &vw = cs->mail->view;
    // Set in each frame, as mail_window_draw clears it: the shared outbox and draft lists then use
    // the phone's column order.
    rec.phone = true;
    vcr_DrawRectangleRec(content, col(th()->face));
    // Taken before the view is chosen, so a folder or mail asked for elsewhere shows in this
    // frame.
    mail_window_take_nav(cs);
    // Needed before the tabs, as the Drafts and Waiting counts come from it.
    mail_outbox_project(cs, vw.sent_all, &rec.proj);
    if (vw.mailbox_member[0]) mail_select_mailbox(cs, "");  // no member's mailbox on the phone
    // The Carried folder lives as the Inbox tab's second sub-tab here.
    if (vw.folder == MAIL_F_CARRIED) {
        vw.folder = MAIL_F_INBOX;
        vw.phone_carried = true;
    }
    if (vw.composing) {
        vw.phone_reading = false;
        compose_pane_draw(rec.compose, cs, content);
        draw_questions(cs);
        return;
    }
    // Carried mail passes this test too, as it is read under the Inbox folder with `phone_carried`
    // set.
    if (vw.phone_reading && vw.folder == MAIL_F_INBOX) {
        if (phone_reader(rec, cs, content)) {
            draw_questions(cs);
            return;
        }
        vw.phone_reading = false;
    }
    vw.phone_reading = false;  // any other view ends reading

    // The tabs.
    char inbox[24], drafts[24], emerg[24];
    const int unread = mail_inbox_unread(cs), nd = rec.proj.draft_n,
              calls = emergency_incidents_open_count(cs->emergency);
    if (unread > 0) std::snprintf(inbox, sizeof inbox, "Inbox (%d)", unread);
    else text_copy(inbox, sizeof inbox, "Inbox");
    if (nd > 0) std::snprintf(drafts, sizeof drafts, "Drafts (%d)", nd);
    else text_copy(drafts, sizeof drafts, "Drafts");
    if (calls > 0) std::snprintf(emerg, sizeof emerg, "Emergency (%d!)", calls);
    else text_copy(emerg, sizeof emerg, "Emergency");
    const char *labels[5] = {inbox, "Sent", drafts, "Mailbox", emerg};
    const bool flash = ev_flash(cs->emergency);
    const bool lit = flash && ev_flash_phase(double(zevra_link_now_ms()) / 1000.0);
    // Without input no new frame might come, and the blinking would stop.
    if (flash) vui_request_frame();
    const float x = content.x, w = content.width;
    float y = content.y + 4;
    const int current = phone_tab_of(vw.folder);
    const int tab = phone_tabs(ID_PHONE, Rectangle{x + 4, y, w - 8, ctl_h() + 6}, labels, 5, current, 4, lit);
    // A tap on the current tab does nothing, so it neither reloads a list nor opens the Emergency
    // window again.
    if (tab >= 0 && tab != current && !mail_window_question_open(cs)) phone_choose_tab(cs, tab);
    y += ctl_h() + 12;

    // The folder choice of the Inbox tab.
    const float bottom_h = ctl_h() + 8;
    // Keeps the strip for Compose and Get Mail free at the bottom.
    const float view_bottom = content.y + content.height - bottom_h;
    if (vw.folder == MAIL_F_INBOX && !vw.phone_carried) {
        // The pick is an index into the names shown in the last frame, so it must be taken before
        // mail_phone_folders fills `ph_folders` again; afterwards the same number could mean
        // another folder.
        const int pick = vui_dropdown_take_pick(&rec.ph_folder_dd);
        if (pick >= 0 && pick < rec.ph_folder_n && !mail_window_question_open(cs)) {
            text_copy(vw.mail_folder, sizeof vw.mail_folder, rec.ph_folders[pick]);
            act_list_mail(cs);
        }
        rec.ph_folder_n = mail_phone_folders(cs, vw.mail_folder, rec.ph_folders);
        // With a single folder there is nothing to choose, and the view gets the space.
        if (rec.ph_folder_n >= 2) {
            const char *names[MAIL_PHONE_FOLDERS];
            int shown = 0;
            for (int i = 0; i < rec.ph_folder_n; i++) {
                names[i] = rec.ph_folders[i];
                if (is(rec.ph_folders[i], vw.mail_folder)) shown = i;
            }
            // Follows the folder that is shown, except while the list is open and the operator is
            // choosing.
            if (!rec.ph_folder_dd.open) rec.ph_folder_dd.selected = shown;
            const float lw = float(vs_text_w_r("Folder:", 1)) + 8;
            vs_text_r("Folder:", int(x) + 6, int(y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
            vui_dropdown(ID_PHONE + 0x10, Rectangle{x + 6 + lw, y, w - 12 - lw, ctl_h()}, &rec.ph_folder_dd, names,
                         rec.ph_folder_n);
            y += ctl_h() + 6;
        }
    }

    // The view of the tab.
    const Rectangle view{x, y, w, view_bottom - y};
    switch (vw.folder) {
        case MAIL_F_INBOX: phone_inbox(rec, cs, view); break;
        case MAIL_F_SENT:
        case MAIL_F_WAITING: {
            // A phone has no room for list and viewer together: an opened message replaces the
            // sub-tabs and the list until going back clears `view_id`.
            if (!vw.view_id) {
                const char *sub[2];
                char waiting[32];
                if (rec.proj.wait_n > 0) std::snprintf(waiting, sizeof waiting, "Waiting (%d)", rec.proj.wait_n);
                else text_copy(waiting, sizeof waiting, "Waiting");
                sub[0] = waiting;
                sub[1] = "Sent";
                const int st = phone_tabs(ID_PHONE + 0x50, Rectangle{view.x, view.y, view.width, ctl_h()}, sub, 2,
                                          vw.folder == MAIL_F_WAITING ? 0 : 1, -1, false);
                if (st >= 0 && !mail_window_question_open(cs)) vw.folder = st == 0 ? MAIL_F_WAITING : MAIL_F_SENT;
                // Uses the folder as the sub-tab tap above may just have changed it.
                draw_outbox_list(rec, cs,
                                 Rectangle{view.x, view.y + ctl_h() + 4, view.width, view.height - ctl_h() - 4},
                                 vw.folder == MAIL_F_WAITING);
            } else {
                draw_viewer(rec, cs, view);
            }
            break;
        }
        case MAIL_F_DRAFTS: draw_drafts(rec, cs, view); break;
        case MAIL_F_EMERGENCIES: draw_emergencies(cs, view); break;
        default: draw_mailbox(rec, cs, view); break;
    }

    // Compose and Get Mail, half the width each.
    const float by = content.y + content.height - ctl_h() - 4, half = (w - 12) / 2;
    if (vui_button(ID_PHONE + 0x60, Rectangle{x + 4, by, half, ctl_h()}, "Compose") && !mail_window_question_open(cs)) {
        compose_start_new(rec.compose, cs);
        vw.composing = true;
    }
    if (vui_button(ID_PHONE + 0x61, Rectangle{x + 8 + half, by, half, ctl_h()}, "Get Mail") &&
        !mail_window_question_open(cs)) {
        // Asks for new mail and refreshes the list from the station; mail that arrives later needs
        // a later refresh.
        act_get_mail_now(cs);
        act_list_mail(cs);
    }
    draw_questions(cs);
}

}  // namespace



// ---- the window's public face -------------------------------------------------------------------


mail_window_state *mail_window(client_state *cs) { return &cs->mail->view; }

// Drops the view as a whole: selections, open questions, previews and the loaded preferences. The
// next mail_window_prefs reads the file again.
void mail_window_reset(client_state *cs) { cs->mail->view = cs_mail_view{}; }

// The way to the preferences for all the code here, since it loads them on first use. The pointer
// leads into the view and must not be kept beyond it.
mail_view_prefs *mail_window_prefs(client_state *cs) {
    prefs_load(cs->mail->view);
    return &cs->mail->view.prefs;
}

void mail_window_prefs_save(client_state *cs) {
    char path[1024];
    // Without a path the change still holds for the session, in memory.
    if (mv_file_path(path, sizeof path)) mv_save(mail_window_prefs(cs), path);
}

// True for the delete question and the reply warning. The lists, tabs and toolbar ask this before
// acting on a press.
bool mail_window_question_open(const client_state *cs) {
    const cs_mail_view &vw = cs->mail->view;
    return vw.del_ask_id != 0 || vw.claim_warn_open;
}

void messages_focus_compose(client_state *cs) { cs->mail->view.composing = true; }
// Just leaves the composer's pane; closing what is being written is compose_close's work, as in
// mail_window_on_close.
void messages_leave_compose(client_state *cs) { cs->mail->view.composing = false; }

// Switches the view by name and returns whether the name is known. Names must match exactly;
// custom mail folders and the emergencies are not among them and give false with nothing changed.
bool messages_focus_folder(client_state *cs, const char *name) {
    cs_mail_view &vw = cs->mail->view;
    struct folder_name {
        const char *name;
        int code;
    };
    static const folder_name k_names[] = {
        {.name = "waiting", .code = MAIL_F_WAITING}, {.name = "sent", .code = MAIL_F_SENT},
        {.name = "drafts", .code = MAIL_F_DRAFTS},   {.name = "carried", .code = MAIL_F_CARRIED},
        {.name = "mailbox", .code = MAIL_F_MAILBOX},
    };
    if (!name) return false;
    // The folder is left as it is, so it shows again when the composer is done.
    if (is(name, "compose")) {
        vw.composing = true;
        return true;
    }
    if (is(name, "inbox")) {
        vw.composing = false;
        vw.folder = MAIL_F_INBOX;
        text_copy(vw.mail_folder, sizeof vw.mail_folder, "inbox");
        return true;
    }
    for (const folder_name &f : k_names)
        if (is(name, f.name)) {
            vw.composing = false;
            vw.folder = f.code;
            return true;
        }
    return false;
}

// Returns 0 when the mail is being opened, 1 when it is not in the list, and 2 when that cannot be
// told: not connected, list not loaded, or a list of 200 rows or more without it.
int messages_open_mail(client_state *cs, int64_t mail_id) {
    cs_mail_view &vw = cs->mail->view;
    const cs_mail *m = cs->mail;
    if (cs->link_state != ZC_CONNECTED || !m->list_loaded) return 2;
    const int i = row_of(cs, mail_id);
    if (i < 0) return m->list_count >= 200 ? 2 : 1;
    const cs_mail_row &r = m->list[i];
    vw.composing = false;
    vw.folder = MAIL_F_INBOX;
    // Shows the folder the mail lies in; in another folder the list would not contain it and
    // nothing would appear selected.
    text_copy(vw.mail_folder, sizeof vw.mail_folder, r.folder[0] ? r.folder : "inbox");
    mail_model_select(cs, i);
    // Selected once here by row and once more by id in draw_inbox, in case the list changes before
    // the window is drawn.
    vw.open_mail_id = mail_id;
    act_get_mail(cs, mail_id);
    if (!r.read) act_mark_read(cs, mail_id, true);
    nav_model_open(cs->nav, "messages");
    return 0;
}

// Takes over what other windows asked for: a folder by name, or the mail of a station. Both
// layouts call it at the start of a frame.
void mail_window_take_nav(client_state *cs) {
    const cs_nav_focus &f = cs->nav->focus;
    if (is(f.window, "messages")) {
        if (f.detail[0]) messages_focus_folder(cs, f.detail);
        // Marked as taken even when the name was unknown, or the request would be tried again in
        // each frame.
        nav_model_focus_taken(cs->nav);
    }
    const char *from = cs->messages->pending_from;
    // Waits for the list, as picking from an unloaded one would find nothing. After that the
    // request is finished whether or not a mail was found.
    if (from[0] && cs->mail->list_loaded) {
        const int64_t id = mv_pick_from(cs->mail->list, cs->mail->list_count, from);
        if (id) messages_open_mail(cs, id);
        messages_model_mail_from_done(cs->messages);
    }
}

// Switches between this station's mailbox, given as null or "", and a cluster member's.
void mail_select_mailbox(client_state *cs, const char *member_id) {
    cs_mail_view &vw = cs->mail->view;
    const char *id = member_id ? member_id : "";
    // Choosing the present mailbox again does nothing, so repeated calls neither clear the remote
    // view nor send another request.
    if (std::strcmp(id, vw.mailbox_member) == 0) return;
    // Copies at most 16 characters, the length of a member id in the window's own list (17 bytes
    // with the terminating zero).
    text_copy(vw.mailbox_member, sizeof vw.mailbox_member, id, 16);
    mail_model_remote_view(cs, id);
    if (id[0]) act_list_mail_member(cs, id);
}

// Carries out one button for one outbox row. `button` is a single MAIL_B_ value, not a combination
// as mail_outbox_buttons returns; others are ignored.
void mail_outbox_press(client_state *cs, int64_t id, int button) {
    cs_mail_view &vw = cs->mail->view;
    switch (button) {
        case MAIL_B_VIEW:
            // The id is set before the answer is there; draw_viewer compares it with the model's
            // and says "Opening..." until they agree.
            vw.view_id = id;
            act_view_outbox_item(cs, id);
            break;
        case MAIL_B_DELETE:
            act_delete_outbox(cs, id);
            break;
        case MAIL_B_SEND_AS_MAIL:
            act_chat_row_as_mail(cs, id);
            vw.composing = true;
            break;
        case MAIL_B_ABORT:
            act_cancel_transmission_id(cs, id);
            break;
        default:
            break;
    }
}

namespace {

// What a press in the folder tree does. The composer is left and a member's mailbox closed first,
// since both are drawn in place of a folder and would hide the choice.
void tree_choose(mail_window_record *rec, client_state *cs, int code) {
    cs_mail_view &vw = cs->mail->view;
    vw.composing = false;
    // The record can be missing when the choice comes through mail_tree_choose; then there is no
    // list to scroll.
    if (rec) mail_list_scroll_top(&rec->lists, ID_LIST);
    mail_select_mailbox(cs, "");
    if (code >= MAIL_F_CUSTOM) {
        char custom[MAIL_CUSTOM_MAX][24];
        const int n = mail_custom_folders(cs, custom, MAIL_CUSTOM_MAX);
        // A custom folder's code is MAIL_F_CUSTOM plus its place in the list. With two folders
        // left, place 2 no longer exists, and the folder stays as it was.
        if (code - MAIL_F_CUSTOM >= n) return;
        vw.folder = MAIL_F_INBOX;
        text_copy(vw.mail_folder, sizeof vw.mail_folder, custom[code - MAIL_F_CUSTOM]);
        act_list_mail(cs);
    } else if (code == MAIL_F_EMERGENCIES) {
        // The Emergency window opens the first time the folder is chosen, not again while current.
        if (vw.folder != MAIL_F_EMERGENCIES) nav_ask(cs, "emergency:heard");
        vw.folder = code;
    } else if (code == MAIL_F_INBOX) {
        vw.folder = MAIL_F_INBOX;
        text_copy(vw.mail_folder, sizeof vw.mail_folder, "inbox");
        act_list_mail(cs);
    } else if (code >= 0) {
        // Negative codes reach no branch and change no folder.
        vw.folder = code;
        if (code == MAIL_F_MAILBOX) act_mailserver_status(cs);
    }
}

}  // namespace

// For callers without the window at hand; the record is looked up under the window's component
// name.
void mail_tree_choose(client_state *cs, int code) {
    tree_choose(static_cast<mail_window_record *>(components_record("messages")), cs, code);
}

// Selects by id and asks for the mail. A row outside the list is ignored.
void mail_carried_click(client_state *cs, int row) {
    cs_mail_view &vw = cs->mail->view;
    if (row < 0 || row >= cs->mail->carried_count) return;
    vw.carried_sel_id = cs->mail->carried[row].id;
    act_get_mail(cs, vw.carried_sel_id);  // carried mail is never marked read
}

void mail_inbox_click(client_state *cs, int i) {
    if (i < 0 || i >= cs->mail->list_count) return;
    const cs_mail_row &r = cs->mail->list[i];
    // Selection comes at once and the text later; draw_reader bridges the gap by comparing ids.
    mail_model_select(cs, i);
    act_get_mail(cs, r.id);
    // Sent for unread rows alone, so clicking a read mail again causes no further request.
    if (!r.read) act_mark_read(cs, r.id, true);
    // The row may be carried onto the desktop as a shortcut to this mail.
    char ref[24], from[64];
    // The shortcut carries the id as decimal text; its label is the subject, or the sender when
    // there is none.
    std::snprintf(ref, sizeof ref, "%" PRId64, r.id);
    std::snprintf(from, sizeof from, "Mail from %s", r.from);
    vdi_offer(VDI_MAIL, ref, r.subject[0] ? r.subject : from);
}

// Starts a reply to the open mail unless another operator has claimed it. Then the name and the
// kind of reply are stored, and draw_questions asks before going on.
void mail_reader_reply(client_state *cs, bool reply_all) {
    cs_mail_view &vw = cs->mail->view;
    const cs_mail_open &m = cs->mail->open;
    char op[32];
    if (mail_claimed_by_other(cs, m.id, op, sizeof op)) {
        vw.claim_warn_open = true;
        text_copy(vw.claim_warn_op, sizeof vw.claim_warn_op, op);
        vw.claim_warn_all = reply_all;
        return;
    }
    act_compose_reply_open(cs, reply_all);
    vw.composing = true;
}

// Moves between Inbox and archive, from the folder the row is in now; a mail in a custom folder
// goes to the Inbox.
void mail_reader_archive(client_state *cs, int64_t id, const char *folder_now) {
    const bool in_inbox = !folder_now || !folder_now[0] || is(folder_now, "inbox");
    act_move_mail(cs, id, in_inbox ? "archive" : "inbox");
    // The mail leaves the folder shown, so the selection is dropped; on the phone that also ends
    // reading.
    mail_model_select(cs, -1);
}

// Stores what the question needs and no more. Sender and subject are copied, so the text stays
// right if another mail is opened meanwhile.
void mail_reader_ask_delete(client_state *cs, int64_t id, bool carried, const char *from, const char *subject) {
    cs_mail_view &vw = cs->mail->view;
    vw.del_ask_id = id;
    vw.del_ask_carried = carried;
    text_copy(vw.del_ask_from, sizeof vw.del_ask_from, from);
    text_copy(vw.del_ask_subj, sizeof vw.del_ask_subj, subject);
}

void mail_reader_answer_delete(client_state *cs, bool remove) {
    cs_mail_view &vw = cs->mail->view;
    // The id test makes an answer without an open question harmless.
    if (remove && vw.del_ask_id) {
        // The selection is dropped together with the request, without waiting for an answer, so
        // the reader does not stay on a mail being deleted.
        act_delete_mail(cs, vw.del_ask_id);
        if (vw.del_ask_carried)
            vw.carried_sel_id = 0;
        else
            mail_model_select(cs, -1);
    }
    vw.del_ask_id = 0;
}

// Works on the open mail. The mark is kept under a key made of sender, crc16 and id, and the file
// is written when mv_set_fav reports a change.
void mail_reader_toggle_fav(client_state *cs) {
    const cs_mail_open &m = cs->mail->open;
    mail_view_prefs *p = mail_window_prefs(cs);
    char key[40];
    mv_key(key, m.from, m.crc16, m.id);
    if (mv_set_fav(p, key, !mv_is_fav(p, key))) mail_window_prefs_save(cs);
}

// Asks for the previews of a newly opened mail and returns how many requests went out.
// `att_prev_mail` makes it happen once per mail, though draw_reader calls it in each frame.
int mail_reader_ask_previews(client_state *cs) {
    const cs_mail_open &m = cs->mail->open;
    cs_mail_view &vw = cs->mail->view;
    if (!m.loaded || m.id == vw.att_prev_mail) return 0;
    // Emptied before the new id is stored, so the slots under that id hold nothing of the former
    // mail.
    for (cs_mail_preview &p : vw.previews) p = cs_mail_preview{};
    vw.att_prev_mail = m.id;
    int asked = 0;
    for (int i = 0; i < m.attachment_count && i < 16; i++) {
        const cs_mail_attachment &a = m.attachments[i];
        // Indexes outside 0 to 15 have no slot; type and size decide whether a preview is worth
        // fetching.
        if (a.idx < 0 || a.idx > 15 || !mail_preview_allowed(a.mime_code, a.data_len)) continue;
        // A result of 0 means the request is on its way; otherwise the slot stays empty and no
        // waiting text is shown.
        if (act_get_mail_attachment(cs, m.id, a.idx, mail_on_attach_preview) == 0) {
            vw.previews[a.idx].state = 1;
            asked++;
        }
    }
    return asked;
}

// Puts the answer's bytes into the slot for its index. `user` is the client state.
void mail_on_attach_preview(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer || !cs) return;  // the slot keeps "fetching preview..." until another mail opens
    cs_mail_view &vw = cs->mail->view;
    // A missing field reads as -1, which the test below turns away.
    const int64_t mail_id = json_get_int64(answer, "mail_id", -1);
    const int idx = json_get_int(answer, "idx", -1);
    // An answer can come after another mail was opened; without the id test its bytes would appear
    // under the wrong mail.
    if (mail_id != vw.att_prev_mail || idx < 0 || idx > 15) return;
    cs_mail_preview &s = vw.previews[idx];
    // State 2 has bytes to show. State 3 marks an answer that could not be used, so the waiting
    // text goes away and no preview is drawn.
    s.state = act_attachment_bytes(answer, &s.data) ? 2 : 3;
    if (s.state == 3) s.data.clear();
}

// Receives the attachment asked for with "Save" and hands name and bytes to act_save_attachment.
// Unlike a preview it does not depend on which mail is open.
void mail_on_attach_fetched(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) {
        toast(cs, TOAST_ERROR, "messages", "Attachment fetch failed");
        return;
    }
    // The returned strings belong to this function and must be freed on each way out.
    char *name = json_get_string(answer, "name");
    std::string bytes;
    char *b64 = json_get_string(answer, "data_b64");
    // Just the presence of the data is tested here; act_attachment_bytes decodes it from the
    // answer itself.
    const bool have = name && b64;
    std::free(b64);
    if (!have) {
        std::free(name);
        toast(cs, TOAST_ERROR, "messages", "Attachment malformed");
        return;
    }
    if (!act_attachment_bytes(answer, &bytes)) bytes.clear();
    act_save_attachment(cs, name, bytes.data(), bytes.size());
    // Freed after saving, which still reads the name.
    std::free(name);
}

// Gives a slot's state and, where asked for, its bytes. The pointer is borrowed from the view and
// ends when the slot is refilled or cleared; an index outside 0 to 15 returns 0 and leaves the
// outputs untouched.
int mail_preview_state(const client_state *cs, int idx, const char **data, size_t *len) {
    if (idx < 0 || idx > 15) return 0;
    const cs_mail_preview &p = cs->mail->view.previews[idx];
    if (data) *data = p.data.data();
    if (len) *len = p.data.size();
    return p.state;
}

// Closes the composer while the record still exists. Record and textures are released later, in
// mail_window_free.
void mail_window_on_close(vd_window *w, client_state *cs) {
    mail_window_record *rec = record_of(w);
    compose_close(rec ? rec->compose : nullptr, cs);
    cs->mail->view.composing = false;
}

void mail_status_line(vd_window *, client_state *cs, char *buf, int size) {
    // The size arrives signed; zero or less is caught before it would turn into a huge size_t.
    if (size > 0) mail_status_text(cs, buf, size_t(size));
}

// The desktop's frame: toolbar, folder tree, then one view at the right. Presses in toolbar and
// tree are handled before the view is drawn, so it shows the new choice in the same frame.
void mail_window_draw(vd_window *w, client_state *cs, Rectangle content) {
    mail_window_record *recp = record_of(w);
    if (!recp) return;
    mail_window_record &rec = *recp;
    cs_mail_view &vw = cs->mail->view;
    // The same record can be drawn in either layout; the flag is set per frame so the shared lists
    // use the right columns.
    rec.phone = false;
    vcr_DrawRectangleRec(content, col(th()->face));
    mail_window_take_nav(cs);
    mail_outbox_project(cs, vw.sent_all, &rec.proj);

    // Toolbar.
    const float x = content.x + 6;
    float y = content.y + 4;
    if (vui_button(ID_COMPOSE, Rectangle{x, y, 90, ctl_h()}, "Compose") && !mail_window_question_open(cs)) {
        compose_start_new(rec.compose, cs);
        vw.composing = true;
    }
    const Rectangle get_r{x + 96, y, 90, ctl_h()};
    vui_tooltip(ID_GET_MAIL, get_r,
                "Check the CMS mailbox: via internet when registered here, else over the air (any gateway in earshot "
                "answers). Over the air this keys a transmission, and you rarely need it: a gateway offers your mail "
                "unprompted when it next hears you. Details in the Mailbox folder.");
    if (vui_button(ID_GET_MAIL, get_r, "Get Mail") && !mail_window_question_open(cs)) {
        act_get_mail_now(cs);
        act_list_mail(cs);
    }
    // The mailbox choice: this station's, or a live cluster member's (read-only).
    char ids[16][17], labels[16][48];
    // One more than the sixteen members, for "Local" at the front.
    const char *entries[17];
    const int members = mail_mailbox_members(cs, ids, labels, 16);
    // Without live members the drop-down disappears, so a member's mailbox still open must be
    // closed here.
    if (members == 0) {
        if (vw.mailbox_member[0]) mail_select_mailbox(cs, "");
    } else {
        vui_dropdown_state &dd = rec.mailbox_dd;
        entries[0] = "Local";
        int shown = 0;
        for (int i = 0; i < members; i++) {
            entries[i + 1] = labels[i];
            // Shifted by one because entry 0 is "Local": the member at index 1 is entry 2.
            if (std::strcmp(ids[i], vw.mailbox_member) == 0) shown = i + 1;
        }
        if (vw.mailbox_member[0] && shown == 0) mail_select_mailbox(cs, "");  // the member left
        if (!dd.open) dd.selected = shown;
        const Rectangle dd_r{content.x + content.width - 174, y, 168, ctl_h()};
        vs_text_r("Mailbox:", int(dd_r.x) - vs_text_w_r("Mailbox:", 1) - 6, int(y + (ctl_h() - float(vs_text_h(1))) / 2),
                  1, col(th()->text));
        const int pick = vui_dropdown(ID_MAILBOX_DD, dd_r, &dd, entries, members + 1);
        // Entry 0 gives the empty id for this station, and entry 2 gives ids[1].
        if (pick != shown && pick >= 0 && pick <= members && !mail_window_question_open(cs))
            mail_select_mailbox(cs, pick == 0 ? "" : ids[pick - 1]);
    }
    y += ctl_h() + 6;

    // Folder tree.
    mail_tree_row tree[MAIL_TREE_MAX];
    const int n = mail_folder_tree(cs, &rec.proj, emergency_incidents_open_count(cs->emergency), tree, MAIL_TREE_MAX);
    float frac = 0.24f;
    float need = 0;
    // Typical longest labels with two-digit counts. They set a least width, so the tree does not
    // jump wider whenever a count changes.
    static const char *const k_widest[] = {"Carried for others (99)", "Waiting to send (99)", "Emergencies (9!)",
                                           "Mailbox (net)"};
    for (const char *s : k_widest) need = std::max(need, float(vs_text_w_r(s, 1)));
    for (int i = 0; i < n; i++) need = std::max(need, float(vs_text_w_r(tree[i].label, 1)));
    need += 66 + float(vs_metrics()->scrollbar_w);
    // The tree takes 0.24 of the width, more if its labels need it, and at most 0.45. A need of
    // 180 gives 0.3 at a width of 600; at 1000 it is 0.18, so 0.24 stays; at 300 it is 0.6 and is
    // cut to 0.45.
    if (need / content.width > frac) frac = std::min(0.45f, need / content.width);
    const Rectangle pane{content.x, y, content.width * frac, content.y + content.height - y};
    vcr_DrawRectangleRec(pane, col(th()->field));
    char custom[MAIL_CUSTOM_MAX][24];
    // Custom rows carry a code, not a name. The names are fetched to tell which of them is the
    // folder shown.
    mail_custom_folders(cs, custom, MAIL_CUSTOM_MAX);
    for (int i = 0; i < n; i++) {
        const Rectangle rr{pane.x, pane.y + float(i) * row_h(), pane.width, row_h()};
        bool shown = false;
        // While the composer or a member's mailbox fills the view, no folder is marked as current.
        if (!vw.composing && !vw.mailbox_member[0]) {
            if (tree[i].code == MAIL_F_INBOX)
                shown = vw.folder == MAIL_F_INBOX && is(vw.mail_folder, "inbox");
            else if (tree[i].code >= MAIL_F_CUSTOM)
                shown = vw.folder == MAIL_F_INBOX && is(vw.mail_folder, custom[tree[i].code - MAIL_F_CUSTOM]);
            else
                shown = tree[i].code == vw.folder;
        }
        if (shown) vcr_DrawRectangleRec(rr, col(th()->select));
        bool light = false;
        if (tree[i].code == MAIL_F_EMERGENCIES && ev_flash(cs->emergency)) {
            // A call needs attention: a red band, on for the first 0.6 s of every 1.2 s.
            light = ev_flash_phase(double(zevra_link_now_ms()) / 1000.0);
            if (light) vcr_DrawRectangleRec(rr, col(th()->tone_bad));
            // Asked for in the dark half as well, or the band would not come on again without
            // input.
            vui_request_frame();
        }
        text_line(tree[i].label, rr.x + 6 + 14 * float(tree[i].depth), rr.y + (row_h() - float(vs_text_h(1))) / 2,
                  rr.width - 12, tree[i].depth == 0 ? 2 : 1, shown || light ? th()->select_text : th()->text);
        // The first row is a heading and cannot be chosen. The press is taken before the question
        // test, so it is used up even when a question blocks it.
        if (i == 0 || !vui_widget_press_release(ID_TREE + i, rr) || mail_window_question_open(cs)) continue;
        tree_choose(&rec, cs, tree[i].code);
    }

    // The view.
    const Rectangle view{pane.x + pane.width + 4, y, content.width - pane.width - 4, pane.height};
    // The composer comes before a member's mailbox, and that before the folder, which keeps its
    // value and returns when the others close.
    if (vw.composing) {
        compose_pane_draw(rec.compose, cs, view);
    } else if (vw.mailbox_member[0]) {
        draw_member_mailbox(rec, cs, view);
    } else {
        switch (vw.folder) {
            case MAIL_F_INBOX: draw_inbox(rec, cs, view); break;
            case MAIL_F_SENT: draw_outbox_list(rec, cs, view, false); break;
            case MAIL_F_DRAFTS: draw_drafts(rec, cs, view); break;
            case MAIL_F_EMERGENCIES: draw_emergencies(cs, view); break;
            case MAIL_F_WAITING: draw_outbox_list(rec, cs, view, true); break;
            case MAIL_F_CARRIED: draw_carried(rec, cs, view); break;
            default: draw_mailbox(rec, cs, view); break;
        }
    }
    draw_questions(cs);
}

void mail_window_draw_phone(vd_window *w, client_state *cs, Rectangle content) {
    mail_window_record *rec = record_of(w);
    // Without a record there are no widget states to draw with, so nothing is drawn.
    if (rec) draw_phone(*rec, cs, content);
}

// Goes back one step per call: out of the composer, then out of the reader, then out of the outbox
// viewer. False means there was nothing to leave here, and the caller may do its own going back.
bool mail_window_phone_back(vd_window *w, client_state *cs) {
    cs_mail_view &vw = cs->mail->view;
    if (vw.composing) {
        mail_window_record *rec = record_of(w);
        compose_close(rec ? rec->compose : nullptr, cs);
        vw.composing = false;
        return true;
    }
    if (vw.phone_reading) {
        vw.phone_reading = false;
        return true;
    }
    if (vw.view_id) {
        vw.view_id = 0;
        return true;
    }
    return false;
}

bool mail_phone_reading(const client_state *cs) { return cs->mail->view.phone_reading; }

// Makes the record and its composer, or neither: if the composer cannot be made the record is
// deleted and null returned. mail_window_free is the counterpart.
void *mail_window_make(client_state *) {
    mail_window_record *rec = new (std::nothrow) mail_window_record();
    if (!rec) return nullptr;
    rec->compose = compose_pane_make();
    if (!rec->compose) {
        delete rec;
        return nullptr;
    }
    return rec;
}

// Accepts null. The composer is freed before the record that points to it.
void mail_window_free(void *record) {
    mail_window_record *rec = static_cast<mail_window_record *>(record);
    if (!rec) return;
    // The textures go with the window while the program's window still holds them.
    if (IsWindowReady()) images_clear(*rec);
    compose_pane_free(rec->compose);
    delete rec;
}
