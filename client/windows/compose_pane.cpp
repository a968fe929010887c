/*
 * Draws the mail composer and carries its buttons to the compose model and the act_compose calls.
 * compose_pane_draw runs each frame: it takes the map's answer, refreshes the estimate, draws
 * fields, body and foot from cs->compose, then an open question. The mail lives in cs->compose,
 * while compose_pane_state keeps what belongs to the view, such as cursors, open questions and the
 * body's edit buffer. File and area picks are answered later through tokens kept in the model. A
 * Send or Discard press may only open a question, whose answer then decides.
 */
#include "client/windows/compose_pane.h"
#include "client/windows/file_pick.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/actions/act_compose.h"
#include "client/actions/act_position.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/client_clock.h"
#include "client/models/clock_logic.h"
#include "client/models/compose_checks.h"
#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/models/stations_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/mail_window.h"
#include "common/text.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x43000000,
    ID_NEW = ID_BASE + 1,
    ID_TO,
    ID_CC_TOGGLE,
    ID_CC,
    ID_SUBJECT,
    ID_ATTACH,
    ID_AREA,
    ID_FROM_MAP,
    ID_FROM_MAP_MENU,
    ID_BODY,
    ID_VIA,
    ID_SEND,
    ID_SAVE,
    ID_DISCARD,
    ID_AREA_MINUS,
    ID_AREA_PLUS,
    ID_AREA_CLEAR,
    ID_SCROLL,
    ID_REMOVE = ID_BASE + 0x100,    // + the attachment's place
    // Room for two sets of 8, as draw_suggestions offers at most 8: To uses ID_SUGGEST up to + 7
    // and Cc + 8 up to + 15, so the two never share an id.
    ID_SUGGEST = ID_BASE + 0x180,   // + 8 under Cc
    ID_QUESTION = ID_BASE + 0x200,  // + 1, + 2 its buttons; + 0x10 the second question
};

// Indexed by the value stored in track.via and passed to compose_model_set_via, so the order has
// to match those constants.
const char *const k_via_labels[2] = {"Radio", "Internet (CMS)"};

const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }
void toast(client_state *cs, int level, const char *text) { cs_toast(cs, level, "messages:compose", text); }


bool field_line(vui_widget_id id, Rectangle r, vui_text_edit *e, char *buf, size_t cap, const char *hint) {
    // A new buffer drops the old cursor and selection, which would refer to other text; with the
    // same buffer they are kept from frame to frame.
    if (e->text != buf) *e = vui_text_edit{};
    e->text = buf;
    e->size = cap;
    return vui_text_input(id, r, e, hint) != 0;
}

// The body exists twice: as the model's string and as the fixed buffer the text area edits. If
// they differ at the start, the string wins and is copied in; after an edit the buffer is copied
// back. The comparison runs on each draw, so code that changes the string needs to tell the pane
// nothing.
bool field_area(compose_pane_state &p, vui_widget_id id, Rectangle r, std::string *text, const char *hint) {
    // Changed from outside (a reply, a draft, a clear): the editor takes the record's text.
    if (text->size() > COMPOSE_BODY_MAX || std::strlen(p.body) != text->size() ||
        std::memcmp(p.body, text->data(), text->size()) != 0) {
        const size_t n = std::min(text->size(), size_t(COMPOSE_BODY_MAX));
        std::memcpy(p.body, text->data(), n);
        p.body[n] = '\0';
        // A shorter text may have replaced a longer one: with the cursor at 40 and 12 new bytes,
        // cursor and anchor both go to 12, inside the text.
        if (p.body_edit.cursor > n) p.body_edit.cursor = p.body_edit.anchor = n;
    }
    p.body_edit.text = p.body;
    p.body_edit.size = sizeof p.body;
    p.body_edit.allow_wide = 1;
    p.body_edit.selection_menu = 1;
    if (vui_text_area(id, r, &p.body_edit, hint) == 0) return false;
    text->assign(p.body);
    return true;
}

// "Attach..." asks the File window; the file picked joins the attachments at a later frame.
void pick_file(client_state *cs) {
    cs->compose->picks.attach_token = file_pick_request(VUI_FD_OPEN, "Mail", "Attach file", nullptr, nullptr);
}
void take_picked_file(client_state *cs) {
    uint32_t &token = cs->compose->picks.attach_token;
    if (!token) return;
    file_pick_serve_test();
    char path[VUI_FD_PATH];
    const int got = file_pick_take(token, path, sizeof path);
    // 0 means no answer yet, so the token stays and the next frame asks again. Any other answer
    // ends the request, and only 1 with a path attaches a file.
    if (got == 0) return;
    token = 0;
    if (got == 1 && path[0] && !compose_model_attach(cs->compose, path))
        toast(cs, TOAST_WARNING, "Attachment limit reached");
}

// "From map...": all own objects or one group's, from a menu at the pointer.
void from_map_menu(compose_pane_state &p, client_state *cs) {
    int counts[8];
    // At most 8 groups come back, which with the entry for all objects fills the 9 labels. Menu
    // entry 3 is therefore from_map_groups[2].
    const int groups = map_objects_groups(cs->map_objects, p.from_map_groups, counts, 8);
    char labels[9][64];
    const char *items[9];
    std::snprintf(labels[0], sizeof labels[0], "All my objects (%d)", cs->map_objects->count);
    for (int i = 0; i < groups; i++)
        std::snprintf(labels[i + 1], sizeof labels[i + 1], "Group %.23s (%d)", p.from_map_groups[i], counts[i]);
    for (int i = 0; i <= groups; i++) items[i] = labels[i];
    vui_context_menu(ID_FROM_MAP_MENU, &p.from_map, items, groups + 1);
    const int picked = vui_context_menu_picked(&p.from_map);
    if (picked == 0) act_compose_from_map(cs, nullptr);
    else if (picked > 0 && picked <= groups) act_compose_from_map(cs, p.from_map_groups[picked - 1]);
}

void pick_area(client_state *cs) {
    cs->compose->picks.area_token = nav_model_ask_pick(cs->nav, "Compose", "click the center of the broadcast area");
}

// The map's answer to the area pick: a point sets the area (radius 50 km); either way the
// composer comes back.
void take_area_pick(client_state *cs) {
    const int answer = nav_model_pick_answer(cs->nav, cs->compose->picks.area_token);
    if (!answer) return;
    // The coordinates are read before nav_model_pick_done ends the pick. An answer other than 0 or
    // 1 leaves the area as it was.
    if (answer == 1) compose_model_area_pick(cs->compose, cs->nav->map_pick.lat, cs->nav->map_pick.lon);
    cs->compose->picks.area_token = 0;
    nav_model_pick_done(cs->nav);
    nav_model_open(cs->nav, "messages");
}

// The first address of an address line: up to 23 characters.
std::string first_address(const char *line) {
    // Leading separators are skipped, then characters are taken up to the next one: " ,AAA; BBB"
    // gives "AAA", and a line of separators gives an empty string.
    const char *p = line;
    while (*p == ' ' || *p == ',' || *p == ';') p++;
    std::string out;
    while (*p && *p != ' ' && *p != ',' && *p != ';' && out.size() < 23) out += *p++;
    return out;
}

// The heard row of a callsign, or null.
const cs_station_row *heard_row(const client_state *cs, const char *callsign) {
    if (!callsign || !callsign[0]) return nullptr;
    // Ignores case and returns the first match. The pointer leads into the model's own rows, so it
    // is not for keeping.
    for (int i = 0; i < cs->stations->count; i++)
        if (strcasecmp(cs->stations->rows[i].callsign, callsign) == 0) return &cs->stations->rows[i];
    return nullptr;
}

// Seconds since the callsign was last heard, -1 when never.
int64_t heard_age_s(const client_state *cs, const char *callsign) {
    const cs_station_row *r = heard_row(cs, callsign);
    if (!r || r->last_heard_ms <= 0) return -1;
    // Clamped at 0 for a clock that was set back since; heard at 10000 ms and now at 75500 ms
    // gives 65 seconds.
    return std::max<int64_t>(0, (nt_device_ms() - r->last_heard_ms) / 1000);
}

void route_line(client_state *cs, float x, float *y, float w) {
    const cs_composer &c = *cs->compose;
    // Only the first To address decides the route text. f.addressee points into this string, so it
    // must stay alive until cpath_words has run.
    const std::string to = first_address(c.to);
    route_facts f;
    f.addressee = to.c_str();
    f.to_everyone = !to.empty() && to[0] == '0';
    f.internet_only = cs->compose->track.via == COMPOSE_VIA_INTERNET;
    f.server_path = cs->mailserver->online;
    f.heard_age_s = heard_age_s(cs, to.c_str());
    const cs_station_row *h = heard_row(cs, to.c_str());
    // With a valid estimate the link figures come from the composer; without one only the
    // station's heard row can supply a signal value, and the size facts keep their defaults.
    if (c.estimate_valid) {
        f.has_snr = c.link_known;
        f.snr_db = c.link_known ? c.link_snr_db : h ? h->snr : 0;
        f.size_known = !c.too_large;
        f.fits_at_all = c.fits;
        f.fits_path_now = c.fits_link;
        f.airtime_s = c.airtime_s;
    } else {
        f.has_snr = h && h->has_snr;
        f.snr_db = h ? h->snr : 0;
    }
    char text[320];
    int cls = 0;
    cpath_words(&f, text, sizeof text, &cls);
    if (!text[0]) return;
    const uint32_t colour = cls == 2 ? th()->tone_bad : cls == 1 ? th()->tone_warn : th()->text;
    *y += float(vs_text_wrapped_r(text, int(x), int(*y), int(w), 0, vs_rgb(colour))) + 4;
}

// The size line's text and colour ("" when there is none).
std::string size_line(const client_state *cs, uint32_t *colour) {
    // The first matching branch wins: internet, too large, pending, then the estimate for the air.
    // When none applies the text is empty and *colour is left alone, so the caller sets a default
    // first.
    const cs_composer &c = *cs->compose;
    char buf[160] = {};
    if (c.track.via == COMPOSE_VIA_INTERNET && !c.too_large) {
        if (c.estimate_valid && c.max_bulk_bytes > 0)
            std::snprintf(buf, sizeof buf, "%.1f / %.0f KB via internet (air cap)", c.compressed_bytes / 1024.0,
                          c.max_bulk_bytes / 1024.0);
        else
            std::snprintf(buf, sizeof buf, "via internet (air cap still applies)");
        *colour = c.estimate_valid && !c.fits ? th()->tone_bad : th()->tone_ok;
    } else if (c.too_large) {
        // The limit is rounded to whole KB by adding half of 1024: 50000 bytes give 50512 / 1024 =
        // 49. A limit below 1 is shown as 62.
        std::snprintf(buf, sizeof buf, "Attachment too large: %lld KB (max ~%d KB/mail)", (long long)c.raw_kib,
                      c.max_bulk_bytes < 1 ? 62 : (c.max_bulk_bytes + 512) / 1024);
        *colour = th()->tone_bad;
    } else if (c.estimate_pending) {
        std::snprintf(buf, sizeof buf, "estimating size...");
        *colour = th()->text_dim;
    } else if (c.estimate_valid && c.max_bulk_bytes > 0) {
        // A known link replaces the general limit with what that link can carry: 5120 compressed
        // bytes against 20480 achievable read "5.0 / 20 KB".
        const double limit = (c.link_known ? c.achievable_bytes : c.max_bulk_bytes) / 1024.0;
        int n = std::snprintf(buf, sizeof buf, "%.1f / %.0f KB", c.compressed_bytes / 1024.0, limit);
        // snprintf returns the length it wanted, not what it wrote, so n is checked against the
        // buffer before anything is appended; otherwise sizeof buf - n could wrap round to a huge
        // size.
        if (c.link_known && n > 0 && size_t(n) < sizeof buf)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), "  @%s (link %.0f dB)",
                               c.achievable_rate[0] ? c.achievable_rate : "?", double(c.link_snr_db));
        if (c.airtime_s > 0.5f && c.fits_link && n > 0 && size_t(n) < sizeof buf) {
            // Rounded to the nearest second: 75.4 becomes 75 and reads "~1m15s".
            const int s = int(c.airtime_s + 0.5f);
            if (s >= 60)
                std::snprintf(buf + n, sizeof buf - size_t(n), "  ~%dm%02ds", s / 60, s % 60);
            else
                std::snprintf(buf + n, sizeof buf - size_t(n), "  ~%ds", s);
        }
        *colour = c.fits && c.fits_link ? th()->tone_ok : c.fits ? th()->tone_warn : th()->tone_bad;
    }
    return buf;
}

// The notice under "Body:", "" when none applies.
std::string body_notice(const client_state *cs) {
    const cs_composer &c = *cs->compose;
    char buf[256] = {};
    // One notice at a time, the body limit first, then the over-size estimate. The fit notice is
    // returned only while the body still has the length it was made for, so an edit that changes
    // the length drops it.
    if (c.body.size() > CS_BODY_LIMIT)
        cs_body_over_text(c.body.size(), CS_BODY_LIMIT, buf, sizeof buf);
    else if (c.estimate_valid && !c.fits && c.max_bulk_bytes > 0 && c.compressed_bytes > c.max_bulk_bytes)
        cs_burst_over_text(c.compressed_bytes, c.max_bulk_bytes, buf, sizeof buf);
    else if (c.fit_notice[0] && int64_t(c.body.size()) == c.fit_len)
        return c.fit_notice;
    return buf;
}

// A modal question: its text, a dimmed line, and two buttons, the second rightmost; 1 or 2 for
// the button pressed, 2 also when it was closed otherwise.
int draw_question(vui_widget_id id, float w, float h, const char *title, const char *text, const char *dim,
                  const char *yes, const char *no) {
    // Set afresh on each call; when the modal comes back closed without a button press, that
    // becomes answer 2. The caller keeps the flag that the question is open and stops calling once
    // it is answered.
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(id, w, h, title, &open);
    float y = body.y + 6;
    y += float(vs_text_wrapped_r(text, int(body.x) + 8, int(y), int(body.width) - 16, 1, vs_rgb(th()->text))) + 4;
    if (dim) vs_text_wrapped_r(dim, int(body.x) + 8, int(y), int(body.width) - 16, 1, vs_rgb(th()->text_dim));
    const float by = body.y + body.height - ctl_h() - 8;
    const float yes_w = std::max(90.0f, float(vs_text_w_r(yes, 1)) + 24), no_w = std::max(90.0f, float(vs_text_w_r(no, 1)) + 24);
    int answer = 0;
    // Placed from the right edge: in a 440-pixel body with two 90-pixel buttons, yes starts at 244
    // and no at 342, 8 pixels apart.
    if (vui_button(id + 1, Rectangle{body.x + body.width - no_w - yes_w - 16, by, yes_w, ctl_h()}, yes)) answer = 1;
    if (vui_button(id + 2, Rectangle{body.x + body.width - no_w - 8, by, no_w, ctl_h()}, no)) answer = 2;
    vui_modal_end();
    if (!open && !answer) answer = 2;
    return answer;
}

}  // namespace

compose_pane_state *compose_pane_make() { return new (std::nothrow) compose_pane_state(); }

void compose_pane_free(compose_pane_state *p) { delete p; }

void compose_start_new(compose_pane_state *p, client_state *cs) {
    // Both questions were about the mail being left, so they close even when the act starts no new
    // one; the composer gets the focus only if it does.
    if (p) p->discard_open = p->everyone_open = false;
    if (act_compose_start_new(cs)) messages_focus_compose(cs);
}

void compose_close(compose_pane_state *p, client_state *cs) {
    if (p) p->discard_open = p->everyone_open = false;
    act_compose_close(cs);
}

void compose_send_pressed(compose_pane_state *p, client_state *cs) {
    // The act returns true when the to-everyone question has to be asked first;
    // compose_answer_everyone then does the sending.
    if (act_compose_send_pressed(cs) && p) p->everyone_open = true;
}

void compose_discard_pressed(compose_pane_state *p, client_state *cs) {
    if (compose_model_has_content(cs->compose)) {
        if (p) p->discard_open = true;
        return;
    }
    act_compose_discard(cs);
    messages_leave_compose(cs);
}

void compose_answer_everyone(compose_pane_state *p, client_state *cs, bool send) {
    // Not sending puts the keyboard in To: the flag is acted on at the end of compose_pane_draw.
    if (p) p->everyone_open = false;
    if (send)
        act_compose_send_now(cs);
    else if (p)
        p->focus_to = true;
}

void compose_answer_discard(compose_pane_state *p, client_state *cs, bool discard) {
    if (p) p->discard_open = false;
    if (!discard) return;
    act_compose_discard(cs);
    messages_leave_compose(cs);
    toast(cs, TOAST_SUCCESS, "The mail was discarded.");
}

size_t compose_last_token_start(const char *line) {
    // In "AAA, BB" the last separator is the space at 4, so the result is 5. A line ending in a
    // separator gives its length, an empty token, and a null line gives 0.
    size_t at = 0;
    for (size_t i = 0; line && line[i]; i++)
        if (std::strchr("\t\n\r ,;", line[i])) at = i + 1;
    return at;
}

int compose_suggestions(const client_state *cs, const char *line, char (*out)[16], int max) {
    char prefix[16];
    text_copy(prefix, sizeof prefix, line + compose_last_token_start(line), 15);
    // An empty token has plen 0, which matches every callsign, so an empty line or one just
    // completed offers the whole list up to max.
    const size_t plen = std::strlen(prefix);
    int n = 0;
    auto listed = [&](const char *call) {
        for (int k = 0; k < n; k++)
            if (strcasecmp(out[k], call) == 0) return true;
        return false;
    };
    auto offer = [&](const char *call, bool skip_listed) {
        if (n >= max || !call[0] || strncasecmp(call, prefix, plen) != 0) return;
        if (skip_listed && listed(call)) return;
        text_copy(out[n++], 16, call);
    };
    // Friends come first and keep their order; a heard station already offered as a friend is
    // skipped, ignoring case.
    for (const cs_friend &f : cs->friends->rows) offer(f.callsign, false);
    for (int i = 0; i < cs->stations->count; i++) offer(cs->stations->rows[i].callsign, true);
    return n;
}

void compose_take_suggestion(char *line, size_t cap, const char *callsign) {
    const size_t at = compose_last_token_start(line);
    // Built in a separate string before the line is overwritten. "AAA, BB" with BBB becomes "AAA,
    // BBB, ", and the trailing separator starts an empty token for the next address.
    std::string s(line, at);
    s += callsign;
    s += ", ";
    text_copy(line, cap, s.c_str());
}

namespace {

// The suggestion buttons under an address line while it has the keyboard; the y below them.
float draw_suggestions(client_state *cs, vui_widget_id base, char *line, size_t cap, float x, float y, float w) {
    char calls[8][16];
    const int n = compose_suggestions(cs, line, calls, 8);
    if (n == 0) return y;
    float bx = x, by = y;
    int row = 0;
    for (int i = 0; i < n; i++) {
        char ago[32], label[176];
        cpath_heard_ago(heard_age_s(cs, calls[i]), ago, sizeof ago);
        std::snprintf(label, sizeof label, "%s \xc2\xb7 %s", calls[i], ago);
        const float bw = float(vs_text_w_r(label, 1)) + 16;
        // The bx > x test lets a button wider than the row stand at its start instead of leaving
        // an empty row above it.
        if (bx > x && bx + bw > x + w) {
            if (++row == 2) break;  // two rows at most
            bx = x;
            by += ctl_h() + 2;
        }
        if (vui_button(base + i, Rectangle{bx, by, bw, ctl_h()}, label)) compose_take_suggestion(line, cap, calls[i]);
        bx += bw + 4;
    }
    return by + ctl_h() + 4;
}

// What the Via way cannot do while the station is not registered with a mailserver; null when
// it is.
const char *via_warning(const client_state *cs, int via) {
    if (cs->mailserver->registered) return nullptr;
    return via == COMPOSE_VIA_INTERNET ? "needs Mailbox registration" : "not registered - relays won't carry this";
}

}  // namespace

void compose_pane_draw(compose_pane_state *pp, client_state *cs, Rectangle r) {
    if (!pp) return;
    compose_pane_state &p = *pp;
    // Comes before the fields are drawn, so an area picked on the map shows in this frame; the
    // tracking and the estimate are then brought up to date before the texts that use them are
    // measured.
    take_area_pick(cs);
    compose_model_track(cs->compose);
    act_compose_estimate_tick(cs, zevra_link_now_ms());
    cs_composer &c = *cs->compose;
    vcr_DrawRectangleRec(r, vs_rgb(th()->face));
    // Via and the Discard, Save Draft and Send buttons stay at the pane's foot, always in reach,
    // and so does the body above them: when the pane is too short for the fields and a body of a
    // few lines, the body keeps those lines (its heading beside it, as the fields' are) and the
    // fields scroll in the room left over it.
    // The warning of a station not registered goes beside Via, on two lines there when one does not
    // hold it, or on lines of its own under Via when even two do not: the whole of it is read.
    const char *via_note = via_warning(cs, c.track.via);
    // 16 for the margins and 180 for what stands before the warning: 40 for the label, 132 for the
    // list and 8 of gap. A pane 400 wide leaves 204.
    const int note_beside = int(r.width) - 16 - 180;
    const bool note_wraps = via_note && vs_text_w_r(via_note, 0) > note_beside;
    const bool note_under = note_wraps && float(vs_text_wrapped_h(via_note, note_beside, 0)) > ctl_h() + 6;
    const float note_h = note_under ? float(vs_text_wrapped_h(via_note, int(r.width) - 16, 0)) + 4 : 0;
    // Two control rows and 18 pixels of gaps, 6 each above, between and below: 66 with 24-pixel
    // controls and no warning under Via.
    const float foot_h = 2 * ctl_h() + 18 + note_h;
    const Rectangle top{r.x, r.y, r.width, std::max(ctl_h(), r.height - foot_h)};
    const float body_min = float(3 * vs_line_h(1) + 12);
    const float lw = 64;
    const std::string notice = body_notice(cs);
    // The notice's height under the heading, and beside it.
    const auto notice_h = [&](float width) {
        return notice.empty() ? 0.0f : float(vs_text_wrapped_h(notice.c_str(), int(width), 0)) + 2;
    };
    // fields_h is the height measured when the fields were last drawn, so a change in their height
    // takes effect here one frame later.
    const bool scrolls = p.fields_h + float(vs_line_h(1)) + 2 + notice_h(top.width - 16) + body_min + 6 > top.height;
    const Rectangle over_body{top.x, top.y, top.width,
                              std::max(ctl_h(), top.height - notice_h(top.width - 16 - lw) - body_min - 6)};
    const Rectangle fields = scrolls ? vui_scroll_begin(ID_SCROLL, over_body, &p.scroll, p.fields_h) : top;
    float x = fields.x + 8, w = fields.width - 16;
    float y = fields.y + 6;

    static const char *const k_titles[] = {"New mail", "Reply", "Reply all", "Forward", "Editing draft"};
    vs_text_r(k_titles[c.mode >= 0 && c.mode <= 4 ? c.mode : 0], int(x), int(y) + 2, 2, vs_rgb(th()->text));
    const Rectangle new_r{x + w - 60, y, 60, ctl_h()};
    vui_tooltip(ID_NEW, new_r, "Start a new mail. The one you were writing is saved in Drafts.");
    if (vui_button(ID_NEW, new_r, "New")) compose_start_new(&p, cs);
    y += ctl_h() + 6;

    auto label = [&](const char *text) {
        vs_text_r(text, int(x), int(y + (ctl_h() - float(vs_text_h(1))) / 2), 1, vs_rgb(th()->text));
    };
    label("To:");
    field_line(ID_TO, Rectangle{x + lw, y, w - lw - 50, ctl_h()}, &p.to, c.to, sizeof c.to,
               "callsign(s), 0CQCQCQ, or 0<net>");
    if (vui_button(ID_CC_TOGGLE, Rectangle{x + w - 44, y, 44, ctl_h()}, c.show_cc ? "Cc-" : "Cc+"))
        compose_model_toggle_cc(cs->compose);
    y += ctl_h() + 4;
    if (c.show_cc) {
        label("Cc:");
        field_line(ID_CC, Rectangle{x + lw, y, w - lw, ctl_h()}, &p.cc, c.cc, sizeof c.cc, "carbon copy");
        y += ctl_h() + 4;
    }
    label("Subject:");
    field_line(ID_SUBJECT, Rectangle{x + lw, y, w - lw, ctl_h()}, &p.subject, c.subject, sizeof c.subject,
               "subject");
    y += ctl_h() + 6;
    // The heard stations that match the address being typed, and the route the mail would take:
    // below the address lines and Subject, so that what typing in To shows never moves a field
    // from under the pointer.
    if (vui_has_focus(ID_TO)) y = draw_suggestions(cs, ID_SUGGEST, c.to, sizeof c.to, x + lw, y, w - lw);
    if (c.show_cc && vui_has_focus(ID_CC))
        y = draw_suggestions(cs, ID_SUGGEST + 8, c.cc, sizeof c.cc, x + lw, y, w - lw);
    if (!c.area_armed) {
        route_line(cs, x, &y, w);
    } else {
        char area[96];
        std::snprintf(area, sizeof area, "Area CQ: %.4f, %.4f", c.area_lat, c.area_lon);
        vs_text_r(area, int(x), int(y) + 4, 1, vs_rgb(th()->tone_bad));
        float bx = x + float(vs_text_w_r(area, 1)) + 10;
        if (w < float(vs_text_w_r(area, 1)) + 182) {
            y += ctl_h() + 2;
            bx = x;
        }
        if (vui_button(ID_AREA_MINUS, Rectangle{bx, y, 28, ctl_h()}, "-")) compose_model_area_radius(cs->compose, -10);
        char radius[32];
        std::snprintf(radius, sizeof radius, "r=%.0f km", c.area_radius_km);
        vs_text_r(radius, int(bx) + 34, int(y) + 4, 1, vs_rgb(th()->text));
        if (vui_button(ID_AREA_PLUS, Rectangle{bx + 100, y, 28, ctl_h()}, "+")) compose_model_area_radius(cs->compose, 10);
        if (vui_button(ID_AREA_CLEAR, Rectangle{bx + 134, y, 56, ctl_h()}, "Clear")) compose_model_area_clear(cs->compose);
        y += ctl_h() + 4;
    }

    float bx = x;
    // Lays the buttons in a row and wraps when the next would pass the right edge; bx and y are
    // captured by reference, so later code goes on from the last row.
    auto button = [&](vui_widget_id id, const char *text) {
        const float bw = float(vs_text_w_r(text, 1)) + 20;
        if (bx > x && bx + bw > x + w) {
            bx = x;
            y += ctl_h() + 4;
        }
        const bool hit = vui_button(id, Rectangle{bx, y, bw, ctl_h()}, text);
        bx += bw + 6;
        return hit;
    };
    // Taken before the attachment list is drawn, so the new file shows in this frame.
    take_picked_file(cs);
    if (button(ID_ATTACH, "Attach...")) pick_file(cs);
    if (button(ID_AREA, c.area_armed ? "Re-pick area..." : "Broadcast area (CQ)...")) pick_area(cs);
    if (button(ID_FROM_MAP, "From map...") && act_compose_from_map_ready(cs)) {
        p.from_map.open = 1;
        p.from_map.x = vin_pos().x;
        p.from_map.y = vin_pos().y;
    }
    // Called on each draw, not just on the press, because the menu stays open over several frames
    // and its pick is read inside.
    from_map_menu(p, cs);
    // bx has already moved on by the button's width and 6, so both are taken off again: a
    // 100-pixel button at 200 leaves bx at 306, and 306 - 6 - 100 is 200.
    vui_tooltip(ID_FROM_MAP, Rectangle{bx - 6 - float(vs_text_w_r("From map...", 1)) - 20, y,
                                       float(vs_text_w_r("From map...", 1)) + 20, ctl_h()},
                "Attach my map objects (recipient imports them to their map)");
    uint32_t size_colour = th()->text;
    const std::string size = size_line(cs, &size_colour);
    if (!size.empty())
        vs_text_r(size.c_str(), int(x + w) - vs_text_w_r(size.c_str(), 1), int(y) + 4, 1, vs_rgb(size_colour));
    y += ctl_h() + 6;

    for (size_t i = 0; i < c.attachments.size() && i < size_t(COMPOSE_ATTACH_MAX); i++) {
        const std::string &path = c.attachments[i];
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        vs_text_fitted(name.c_str(), int(x), int(y) + 3, int(w) - 40, 1, vs_rgb(th()->text));
        if (vui_button(ID_REMOVE + int(i), Rectangle{x + w - 28, y, 28, ctl_h() - 4}, "x")) {
            // The removal shifts the list and invalidates path, so the loop stops; the rest is
            // drawn again next frame.
            compose_model_remove_attachment(cs->compose, i);
            break;
        }
        y += ctl_h();
    }

    // Measured from fields.y, so the scroll place does not alter it; the next frame's scroll
    // decision and scroll height use it.
    p.fields_h = y - fields.y;
    float body_x = x;
    if (scrolls) {
        vui_scroll_end();
        // From here the coordinates are the pane's again, not the scrolled content's; the body
        // starts where the scroll area ends, lw to the right of its heading.
        x = top.x + 8;
        w = top.width - 16;
        y = over_body.y + over_body.height;
        body_x = x + lw;
    }
    vs_text_r("Body:", int(x), int(y) + (scrolls ? 4 : 0), 1, vs_rgb(th()->text));
    if (!scrolls) y += float(vs_line_h(1)) + 2;
    if (!notice.empty())
        y += float(vs_text_wrapped_r(notice.c_str(), int(body_x), int(y), int(w - (body_x - x)), 0,
                                     vs_rgb(th()->tone_bad))) +
             2;
    const float body_h = std::max(body_min, top.y + top.height - y - 6);
    field_area(p, ID_BODY, Rectangle{body_x, y, w - (body_x - x), body_h}, &c.body, "type your mail...");

    // Via and the buttons, at the foot: toasts keep clear of it (Send stays in sight and in reach).
    x = r.x + 8;
    w = r.width - 16;
    y = top.y + top.height + 6;
    vui_toast_keep_clear(Rectangle{r.x, top.y + top.height, r.width, r.y + r.height - top.y - top.height});
    label("Via:");
    vui_dropdown_state &via_dd = p.via_dd;
    // The list is drawn at the frame's end: a pick there comes first, then the record's way.
    const int picked = vui_dropdown_take_pick(&via_dd);
    via_dd.selected = picked >= 0 ? picked : c.track.via;
    const Rectangle via_r{x + 40, y, 132, ctl_h()};
    int via = vui_dropdown(ID_VIA, via_r, &via_dd, k_via_labels, 2);
    if (via < 0 || via > 1) via = COMPOSE_VIA_RADIO;
    vui_tooltip(ID_VIA, via_r,
                "Radio: over the air (direct / relay / gateway pickup). Internet: hand the mail straight to the "
                "mailserver");
    compose_model_set_via(cs->compose, via);
    if (const char *note = via_warning(cs, via)) {
        const Color ink = vs_rgb(th()->tone_bad);
        if (note_under) vs_text_wrapped_r(note, int(x), int(y + ctl_h()) + 4, int(w), 0, ink);
        else if (vs_text_w_r(note, 0) > note_beside) vs_text_wrapped_r(note, int(x) + 180, int(y), int(w) - 180, 0, ink);
        else vs_text_r(note, int(x) + 180, int(y) + 4, 0, ink);
    }
    y += ctl_h() + 6 + note_h;
    // Two gaps of 8 come off first: a width of 316 gives buttons of 100 at 0, 108 and 216.
    const float third = (w - 16) / 3;
    const Rectangle discard_r{x, y, third, ctl_h()};
    vui_tooltip(ID_DISCARD, discard_r,
                "Throw this mail away without sending it (you are asked first). The window's X keeps it instead: it "
                "saves it in Drafts.");
    if (vui_button(ID_DISCARD, discard_r, "Discard")) compose_discard_pressed(&p, cs);
    if (vui_button(ID_SAVE, Rectangle{x + third + 8, y, third, ctl_h()}, "Save Draft")) act_compose_save_draft(cs);
    if (vui_button(ID_SEND, Rectangle{x + 2 * (third + 8), y, third, ctl_h()}, c.area_armed ? "Broadcast" : "Send"))
        compose_send_pressed(&p, cs);

    int answer = 0;
    if (p.everyone_open) {
        answer = draw_question(ID_QUESTION, 460, 190, "Send this to everyone (CQ)?",
                               "Nothing is in To, so this mail goes to everyone who hears it (0CQCQCQ).",
                               "To send it to one station, go back and put its callsign in To.", "Send to everyone",
                               "Back to the mail");
        if (answer) compose_answer_everyone(&p, cs, answer == 1);
    } else if (p.discard_open) {
        answer = draw_question(ID_QUESTION + 0x10, 440, c.draft_id > 0 ? 170 : 150, "Discard this mail?",
                               "What you wrote here is deleted and not sent.",
                               c.draft_id > 0 ? "The copy you saved earlier stays in Drafts." : nullptr, "Discard",
                               "Keep writing");
        if (answer) compose_answer_discard(&p, cs, answer == 1);
    }
    // Done after the questions, so "Back to the mail" moves the focus in the same frame; the flag
    // is cleared so that later frames leave the focus alone.
    if (p.focus_to) {
        vui_set_focus(ID_TO);
        p.focus_to = false;
    }
    compose_model_frame_end(cs->compose);
}
