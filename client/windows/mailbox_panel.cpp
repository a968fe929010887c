/*
 * Draws the mailbox panel from top to bottom in one immediate-mode pass and returns the height it
 * used. Everything shown is read from the cs_mailserver model on each draw, and the typed code and
 * gateway live there too, so nothing is kept here between frames. A press is handled where its
 * button is drawn, mostly by calling an act_ function. The helpers ahead of the drawing turn model
 * fields and a given time into status text, a time left or a cooldown; the one that wipes expired
 * codes runs before any row is drawn, and the later rows rely on that.
 */
#include "client/windows/mailbox_panel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/actions/act_mailserver.h"
#include "client/actions/mail_domains.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/mailserver_model.h"
#include "client/models/nav_model.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "common/version.h"

namespace {

// Widget ids must differ among the widgets drawn in one frame. The held-mail and topic rows add
// their index to ID_FETCH and ID_SUB; those loops stop at 16 and 12 rows, well inside the 0x100
// between the two bases. Raising a row limit past 0x100 for held mail would run into the topic
// ids.
enum : vui_widget_id {
    ID_BASE = 0x4d420000,
    ID_CHECK = ID_BASE + 1,
    ID_CHECK_OTA = ID_BASE + 2,
    ID_TOPICS = ID_BASE + 3,
    ID_SETTINGS = ID_BASE + 4,
    ID_COPY_FP = ID_BASE + 5,
    ID_CODE = ID_BASE + 6,
    ID_REGISTER = ID_BASE + 7,
    ID_ASK = ID_BASE + 8,
    ID_GATEWAY = ID_BASE + 9,
    ID_ASK_THIS = ID_BASE + 10,
    ID_PORTAL = ID_BASE + 11,
    ID_OTP = ID_BASE + 12,
    ID_ADD_STATION = ID_BASE + 13,
    ID_COPY_STATION = ID_BASE + 14,
    ID_COPY_OTP = ID_BASE + 15,
    ID_OPEN_SIGNIN = ID_BASE + 16,
    ID_COPY_CODES = ID_BASE + 17,
    ID_REFRESH = ID_BASE + 18,
    ID_FETCH = ID_BASE + 0x100,  // + the held entry
    ID_SUB = ID_BASE + 0x200,    // + the topic
};

// The registration code: letters, digits, "-" and space.
const vchars_rule k_code_rule = {
    .allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789- ",
    .note = "A code: 8 letters and digits, like ABCD-2345",
    .shape = VCHARS_SHAPE_NONE,
    .fold = VCHARS_CASE_KEEP,
    .newline_to_blank = false,
    .max_len = 0,
};

// Height of one line in the given role, measured by wrapping a short sample in a width it cannot
// fill. "Ag" has both an ascender and a descender. Row heights and gaps are built from this value,
// so they follow the font rather than a fixed pixel size.
float line_h(int role = VS_BODY) { return float(vs_text_wrapped_h("Ag", 1000, role)); }
Color hint() { return vs_rgb(vs_theme_cur()->text_hint); }
Color text() { return vs_rgb(vs_theme_cur()->text); }

void toast(client_state *cs, const char *msg) { client_seams_toast(cs, 1, "messages", msg); }

// A drawing cursor: x and y are where the next item goes, w is the width text wraps in. text()
// moves y down by itself, while button() leaves the cursor alone so that several buttons can share
// a row; the caller then moves x for the next button and calls next_line() to end the row. w does
// not shrink when x moves right, so x has to be back at the left edge before text that may wrap.
struct flow {
    float x, y, w;
    float text(const char *t, Color c, int role = VS_BODY) {
        // A line that fits draws as it is (keeping its runs of blanks); a longer one wraps.
        int h = 0;
        // The width is checked only for text without a line break; text with one goes to the
        // wrapping call even when it is short. The one-line branch leaves h at 0, and the line
        // height is put in below.
        if (!strchr(t, '\n') && vs_text_w_r(t, role) <= int(w))
            vs_text_r(t, int(x), int(y), role, c);
        else
            h = vs_text_wrapped_r(t, int(x), int(y), int(w), role, c);
        // The larger of the drawn height and one line, so the single-line case and a blank string
        // still take up a full row; the 4 is the gap to the next item.
        y += fmaxf(float(h), line_h(role)) + 4;
        return y;
    }
    // Draws at the cursor without moving it and returns true on the frame of the press. A null tip
    // means no tooltip; a disabled button still gets its tip, which can then explain the state.
    bool button(vui_widget_id id, const char *label, float bw, const char *tip, bool enabled = true) {
        const Rectangle r{x, y, bw, line_h() + 10};
        const bool hit = vui_button_enabled(id, r, label, enabled);
        if (tip) vui_tooltip(id, r, tip);
        return hit;
    }
    // Ends a row of buttons: they are line_h() + 10 high, so this leaves 6 pixels below them.
    void next_line() { y += line_h() + 16; }
};

// Width of a label plus 24 pixels. Serves both as a button's width and as the offset from a plain
// label to the field or value beside it.
float label_w(const char *l) { return float(vs_text_w_r(l, VS_BODY) + 24); }

}  // namespace


// One line for the mail server's state. The order of the tests matters: until the status is loaded
// an empty address means nothing, so loading is reported first, and a null model counts as still
// loading. Output is cut to the buffer's size.
void mailbox_status_line(const cs_mailserver *m, char *buf, size_t size) {
    if (!m || !m->status_loaded) {
        snprintf(buf, size, "Loading mailserver status...");
    } else if (!m->url[0]) {
        snprintf(buf, size, "No mail server address set: the project's is filled in below; Apply to use it.");
    } else {
        // The three additions are independent, and each begins with its own comma, so any
        // combination reads as one list after the registered or NOT registered part.
        snprintf(buf, size, "%s   %s%s%s%s", m->url, m->registered ? "registered" : "NOT registered",
                 m->deposit_overheard ? ", deposits mail it overhears" : "",
                 m->serve_heard ? ", serves stations it hears" : "",
                 m->advertising ? ", showing internet on the air" : "");
    }
}

// Words the time left, rounded so that it never reads zero: 0 to 59 seconds, or a negative value,
// gives "1 more minute". Up to 90 whole minutes it counts minutes, so 90 reads "91 more minutes";
// from 91 it changes to hours, where (91 + 60) / 60 gives "2 more hours" and 1439 minutes gives
// 24.
void mailbox_time_left(int64_t seconds_left, char *buf, size_t size) {
    const int64_t minutes = seconds_left > 0 ? seconds_left / 60 : 0;
    if (minutes > 90) {
        snprintf(buf, size, "%d more hours", int((minutes + 60) / 60));
    } else {
        const int n = int(minutes + 1);
        snprintf(buf, size, "%d more minute%s", n, n == 1 ? "" : "s");
    }
}

// Wipes the add-a-station code and the one-time code once their end is reached; a code that ends
// at second 100 is already gone at 100. now_s must come from the same clock as the stored ends. An
// empty first character is how the drawing knows that there is no code, so the whole buffer is
// zeroed and the mailbox name and the end go with it.
void mailbox_forget_expired(cs_mailserver *m, int64_t now_s) {
    if (!m) return;
    if (m->station_code[0] && m->station_code_expiry_s <= now_s) {
        // The clipboard is emptied only when it still holds exactly this code, so anything copied
        // since is left alone. The comparison has to come before the memset, which destroys the
        // text it compares with.
        const char *clip = GetClipboardText();
        if (clip && !strcmp(clip, m->station_code)) vin_clipboard_set("");
        memset(m->station_code, 0, sizeof m->station_code);
        m->station_code_mailbox[0] = 0;
        m->station_code_expiry_s = 0;
    }
    if (m->otp[0] && m->otp_expiry_s <= now_s) {
        memset(m->otp, 0, sizeof m->otp);
        m->otp_mailbox[0] = 0;
        m->otp_expiry_s = 0;
    }
}

// Seconds until the next radio check is allowed, or 0 when it is allowed now, the model is null or
// no cooldown was set. The end is in seconds and now_ms in milliseconds, both on one clock.
int mailbox_cooldown_left(const cs_mailserver *m, int64_t now_ms) {
    if (!m || m->ota_cooldown_end_s <= 0) return 0;
    const int64_t left_ms = m->ota_cooldown_end_s * 1000 - now_ms;
    // Rounds up, so the count reaches 0 only when the wait is truly over: 1 ms left shows 1, 1000
    // ms shows 1 and 1001 ms shows 2. Rounding down would offer the button up to a second early.
    return left_ms > 0 ? int((left_ms + 999) / 1000) : 0;
}

// Draws all rows from (x, y) in the given width and returns the height they took, so the caller
// can place or scroll what follows; 0 when there is no model. Input is handled in the same pass,
// so a press may change the model while later rows are still to be drawn.
float draw_mailbox_rows(client_state *cs, float x, float y, float width) {
    cs_mailserver *m = cs ? cs->mailserver : nullptr;
    if (!m) return 0;
    // The codes' ends and the radio check's spacing are kept on the link's clock.
    const int64_t now_ms = zevra_link_now_ms();
    // Must run before anything is drawn: the code rows below test only whether a code is present,
    // and take its remaining time to be above zero. The same now_ms serves the whole pass, so a
    // code cannot expire between this call and its row.
    mailbox_forget_expired(m, now_ms / 1000);
    const float top = y;
    flow f{x, y, width};
    char line[1024];

    mailbox_status_line(m, line, sizeof line);
    f.text(line, hint());
    // An empty status is drawn as a blank, which keeps its row, so the buttons below do not jump
    // when a message comes or goes.
    f.text(m->status[0] ? m->status : " ", hint());

    // Checks for waiting mail.
    if (f.button(ID_CHECK, "Check via internet", 170,
                 "Ask the mailserver directly (needs internet + registration on this station)"))
        act_mailserver_check(cs);
    {
        // Second button of the row, placed by hand: 170 wide like the first, starting 180 to the
        // right, which leaves a gap of 10.
        const Rectangle r{f.x + 180, f.y, 170, line_h() + 10};
        // During the cooldown a plain bevel with the countdown is drawn in the button's place, so
        // there is nothing to press and no second transmission can be started from here. It has
        // the same rectangle and tooltip id as the button, so the row keeps its layout.
        if (const int left = mailbox_cooldown_left(m, now_ms)) {
            vs_draw_raised_bevel(r);
            snprintf(line, sizeof line, "Asked (%ds)", left);
            vs_text_r(line, int(r.x + 10), int(r.y + 5), VS_BODY, vs_rgb(vs_theme_cur()->text_dim));
            vui_tooltip(ID_CHECK_OTA, r,
                        "Already asked. Each radio check is a transmission, so they are spaced out. You will hear "
                        "back on your own if any gateway has your mail.");
        } else {
            const bool hit = vui_button(ID_CHECK_OTA, r, "Check via radio");
            vui_tooltip(ID_CHECK_OTA, r,
                        "Key a MAIL_QRY: any gateway in earshot checks the mailserver for you and delivers what "
                        "waits. You rarely need this - see below.");
            if (hit) act_mail_check_ota(cs);
        }
    }
    f.next_line();
    f.text("You don't need to ask. New mail finds you two ways:\n- over the air: a gateway hears your periodic "
           "announce, checks the mailserver for you, and offers whatever is waiting;\n- over the internet: this "
           "station checks for itself, if online.\nAsk only when you're expecting something right now.",
           hint());

    // Mail held at the server, as a gateway listed it.
    if (m->listing_gateway[0] && m->listing_count > 0) {
        // The total is the count the gateway reported and can be larger than the number of rows,
        // which stop at 16.
        snprintf(line, sizeof line, "Held at the CMS (via %s, %d total):", m->listing_gateway,
                 m->listing_unread_total);
        f.text(line, text());
        for (int i = 0; i < m->listing_count && i < 16; i++) {
            const cs_mail_listing_entry &e = m->listing[i];
            snprintf(line, sizeof line, "%-8s %-18s %6d B", e.from, e.subject[0] ? e.subject : "(no subject)",
                     e.bytes);
            vs_text_r(line, int(f.x), int(f.y + 5), VS_MONO, text());
            const Rectangle b{f.x + width - 80, f.y, 80, line_h() + 10};
            // The mail is named to the gateway by its sender and crc16, not by its row number; the
            // row index only keeps the button ids apart.
            if (vui_button(ID_FETCH + i, b, "Fetch"))
                act_mail_fetch_ota(cs, m->listing_gateway, e.from, e.crc16);
            f.next_line();
        }
    }

    // Mailing lists.
    {
        char tip[256];
        snprintf(tip, sizeof tip,
                 "List the CMS's mailing lists (internet when registered, else via the last gateway heard). Posting "
                 "= mail to <topic>@%s",
                 MAILING_LIST_DOMAIN);
        // The button is always there; the rows under it appear once the model holds topics, 12 at
        // most.
        if (f.button(ID_TOPICS, "Mailing lists...", 170, tip)) act_mail_topics(cs);
        f.next_line();
        for (int i = 0; i < m->topic_count && i < 12; i++) {
            const cs_mail_topic &t = m->topics[i];
            snprintf(line, sizeof line, "%-24s %3d subscriber%s%s", t.topic, t.subscribers,
                     t.subscribers == 1 ? "" : "s", t.subscribed ? "  [subscribed]" : "");
            vs_text_r(line, int(f.x), int(f.y + 5), VS_MONO, text());
            const char *label = t.subscribed ? "Unsubscribe" : "Subscribe";
            const Rectangle b{f.x + width - 110, f.y, 110, line_h() + 10};
            // Asks for the opposite of the state shown. The label and the [subscribed] mark are
            // read from the model, so they change when t.subscribed does, not through the press
            // itself.
            if (vui_button(ID_SUB + i, b, label)) act_list_subscribe(cs, t.topic, !t.subscribed);
            f.next_line();
        }
    }

    f.text("The server address, \"Deposit mail we overhear\", \"Offer to check and serve mail\" and the relayed mail "
           "check are in Settings > Mail.",
           hint());
    if (f.button(ID_SETTINGS, "Open Settings > Mail", label_w("Open Settings > Mail"), nullptr))
        nav_ask(cs, "settings:mailserver");
    f.next_line();

    // The station key.
    vs_text_r("Station key:", int(f.x), int(f.y), VS_BODY, text());
    {
        // The label did not move the cursor, so the value goes on the same line, to the right of
        // it.
        const float kx = f.x + label_w("Station key:");
        // Both the flag and a non-empty fingerprint are needed before the key is shown or can be
        // copied.
        if (m->has_identity && m->identity_fp[0]) {
            if (m->registered)
                snprintf(line, sizeof line, "%s -- accepted by the mail server (key #%lld)", m->identity_fp,
                         static_cast<long long>(m->key_id));
            else
                snprintf(line, sizeof line, "%s -- made by this station; the mail server has not accepted it yet",
                         m->identity_fp);
            vs_text_r(line, int(kx), int(f.y), VS_BODY, text());
            f.y += line_h() + 4;
            if (f.button(ID_COPY_FP, "Copy fingerprint", label_w("Copy fingerprint"), nullptr)) {
                vin_clipboard_set(m->identity_fp);
                toast(cs, "Copied the station key's fingerprint.");
            }
            f.next_line();
        } else {
            vs_text_r("none yet -- this station makes its own the first time you register", int(kx), int(f.y),
                      VS_BODY, hint());
            f.y += line_h() + 8;
        }
    }

    // Registration.
    if (!m->registered) {
        // The notice is at most 470 wide and narrows with the panel.
        const float bw = fminf(470, width);
        const char *title;
        // A mailbox name while unregistered means that the station did register, but for a mailbox
        // other than the present callsign's; without one it has no registration to mention.
        if (m->key_mailbox[0]) {
            // The station model's callsign is preferred; the copy in the client state is used when
            // there is no station model or its callsign is empty.
            const char *call = cs->station && cs->station->callsign[0] ? cs->station->callsign : cs->station_callsign;
            title = "This station is not registered for this callsign.";
            snprintf(line, sizeof line,
                     "This station registered for the mailbox %s, and its callsign is now %s. Register again, below, "
                     "for the new callsign's mailbox. If you change back to %s, the old registration works again.",
                     m->key_mailbox, call, m->key_mailbox);
        } else {
            title = "This station is not registered.";
            snprintf(line, sizeof line,
                     "You can still send mail directly to anyone who hears you. But no relay station will carry it "
                     "to the mail server, and mail waiting for you cannot be picked up. Register once, below. No "
                     "password needed.");
        }
        // The box is measured before it is drawn, since its fill has to lie under the text. The 20
        // is 6 above the title, 4 between title and body and 10 below. The wrap width, bw - 16,
        // must match the one in the drawing call below, or the text would not fit the box.
        const float th = float(vs_text_wrapped_h(line, int(bw - 16), VS_BODY)) + line_h() + 20;
        const Rectangle box{f.x, f.y, bw, th};
        vcr_DrawRectangleRec(box, vs_rgb(vs_theme_cur()->tone_warn));
        vs_text_r(title, int(box.x + 8), int(box.y + 6), VS_BOLD, vs_rgb(vs_theme_cur()->text));
        vs_text_wrapped_r(line, int(box.x + 8), int(box.y + 10 + line_h()), int(bw - 16), VS_BODY,
                          vs_rgb(vs_theme_cur()->text));
        f.y += th + 8;
        vs_text_r("Code:", int(f.x), int(f.y + 5), VS_BODY, text());
        // The edit record is built again on each frame and only points at the model's buffer, so
        // the typed code lasts between frames in the model. The gateway field below works the same
        // way.
        vui_text_edit e{};
        e.text = m->typed_code;
        e.size = sizeof m->typed_code;
        e.filter = &k_code_rule;
        vui_text_input(ID_CODE, Rectangle{f.x + label_w("Code:"), f.y, 140, line_h() + 10}, &e, "ABCD-2345");
        f.next_line();
        f.text("Only when this callsign's mailbox already has a station: a code from that station (Mail, folder "
               "Mailbox (net), Add another station) or from the mail portal (Stations tab). Leave it empty otherwise.",
               hint());
    }
    // Registration stays on offer once registered, under another label but the same id. The Code
    // field above is drawn only while unregistered.
    const char *reg = m->registered ? "Re-register (internet)" : "Register (internet)";
    if (f.button(ID_REGISTER, reg, label_w(reg),
                 "Uses the mail server URL above. Your station sends only its PUBLIC key; the mailbox key is computed "
                 "at both ends and never travels."))
        act_mailserver_register(cs);
    f.next_line();
    // Either "Stop waiting" or "Ask a gateway" is drawn, never both, which is why they can share
    // ID_ASK. The else-if both draws the second button and tests its press, so its condition must
    // not be evaluated while waiting.
    if (m->register_waiting) {
        f.text("Waiting for a gateway: the station asks the first one it hears.", hint());
        if (f.button(ID_ASK, "Stop waiting", label_w("Stop waiting"), nullptr))
            act_mailserver_register_wait_cancel(cs);
    } else if (f.button(ID_ASK, "Ask a gateway to register this station",
                        label_w("Ask a gateway to register this station"),
                        "No internet here? A gateway you can hear registers this station for you. Only this station's "
                        "PUBLIC key goes on the air, so nothing secret is transmitted (legal on the amateur bands). If "
                        "none has been heard yet, the station waits and asks the first one it hears.")) {
        act_mailserver_register_ask(cs);
    }
    f.next_line();
    {
        vs_text_r("Gateway:", int(f.x), int(f.y + 5), VS_BODY, text());
        vui_text_edit e{};
        e.text = m->typed_gateway;
        e.size = sizeof m->typed_gateway;
        e.filter = &vchars_callsign;
        const float gx = f.x + label_w("Gateway:");
        vui_text_input(ID_GATEWAY, Rectangle{gx, f.y, 140, line_h() + 10}, &e, "callsign you can hear");
        const Rectangle b{gx + 150, f.y, label_w("Ask this gateway"), line_h() + 10};
        const bool hit = vui_button(ID_ASK_THIS, b, "Ask this gateway");
        vui_tooltip(ID_ASK_THIS, b, "Register through this one gateway instead of the first one heard.");
        if (hit) {
            // Stops an empty or very short entry before anything is asked: "AB" gives the toast,
            // three characters go on to the action. The action is handed no callsign, only the
            // client state.
            if (strlen(m->typed_gateway) < 3)
                client_seams_toast(cs, 2, "messages", "Enter the callsign of a gateway you can hear");
            else
                act_mailserver_register_ota(cs);
        }
        f.next_line();
    }

    // The portal, for a registered station.
    if (m->registered) {
        // While a link is being fetched the button is disabled and says so, so a second press
        // cannot ask for another link. The width is fixed at 170, and the button beside it does
        // not move when the label changes.
        const char *open = m->link_waiting ? "Opening..." : "Open the portal";
        if (f.button(ID_PORTAL, open, 170,
                     "Opens the mail portal in your browser, ready to sign in to this station's mailbox: press Sign "
                     "in on the page. The station fetches a one-time link from the mail server over the internet; it "
                     "works once, for ten minutes, and is never sent over the air.",
                     !m->link_waiting))
            act_mailserver_portal_link(cs);
        // From here x steps past each button to put the next one on the same row.
        f.x += 180;
        if (f.button(ID_OTP, "Sign in to the web portal", label_w("Sign in to the web portal"),
                     "For signing in on another device: makes a one-time code from this station's mailbox key. Type "
                     "it on the portal's sign-in page with your callsign. It works once, and for 24 hours, and needs "
                     "no internet here. Once signed in you can set a password there for signing in without the "
                     "client."))
            act_mailserver_portal_otp(cs);
        f.x += label_w("Sign in to the web portal") + 10;
        if (f.button(ID_ADD_STATION, "Add another station", label_w("Add another station"),
                     "Another installation of this callsign (a field laptop, a new computer) has its own station key, "
                     "and the mail server refuses it until you vouch for it. This makes a one-time code for that: "
                     "type it at the new station, in Code, before Register. It works once, for about 15 minutes, and "
                     "is never sent over the air."))
            act_mailserver_add_station_code(cs);
        // Back to the left edge before the row ends; the text below wraps from f.x in the full
        // width and would run out on the right otherwise.
        f.x = x;
        f.next_line();
        const int64_t now_s = now_ms / 1000;
        if (m->station_code[0]) {
            // Above zero here, because expired codes were wiped at the top of this pass. Whole
            // minutes plus one are shown: 899 seconds gives 14 and reads "15 more minutes", 59
            // gives 0 and reads "1 more minute".
            const int64_t left = m->station_code_expiry_s - now_s;
            const int minutes = int(left / 60);
            snprintf(line, sizeof line,
                     "Add-a-station code %s for mailbox %s: type it at the new station, in Code, then Register "
                     "(internet). Works once, for %d more minute%s.",
                     m->station_code, m->station_code_mailbox, minutes + 1, minutes >= 1 ? "s" : "");
            // The hold is set just around the line that carries a code and released right after
            // it. Keep the pair together: a return between the two calls would leave the hold on
            // for everything drawn later. The one-time code and the sign-in codes below are
            // bracketed in the same way.
            vs_text_log_hold(true);
            f.text(line, text());
            vs_text_log_hold(false);
            if (f.button(ID_COPY_STATION, "Copy code", label_w("Copy code"), nullptr)) {
                vin_clipboard_set(m->station_code);
                toast(cs, "Copied the add-a-station code.");
            }
            f.next_line();
        }
        if (m->otp[0]) {
            char left[48];
            mailbox_time_left(m->otp_expiry_s - now_s, left, sizeof left);
            snprintf(line, sizeof line, "Code %s for mailbox %s, at %s. Works once, for %s.", m->otp, m->otp_mailbox,
                     m->otp_portal_url, left);
            vs_text_log_hold(true);
            f.text(line, text());
            vs_text_log_hold(false);
            if (f.button(ID_COPY_OTP, "Copy code", label_w("Copy code"), nullptr)) vin_clipboard_set(m->otp);
            f.x += label_w("Copy code") + 10;
            // The button is evaluated first, so it is drawn even without an address; a press then
            // does nothing. With the two conditions swapped, the button would vanish when the
            // address is empty.
            if (f.button(ID_OPEN_SIGNIN, "Open the sign-in page", label_w("Open the sign-in page"), nullptr) &&
                m->otp_portal_url[0])
                client_open_url(m->otp_portal_url);
            f.x = x;
            f.next_line();
        }
        // Asks for the sign-in codes from within the drawing, the first time a registered
        // station's panel is shown. codes_requested is what stops the call from being repeated on
        // every frame; it is not set here.
        if (!m->codes_requested) act_mailserver_signin_codes(cs);
        // Until the model has a portal address for these codes, the project's own address is
        // shown.
        const char *portal = m->signin_portal_url[0] ? m->signin_portal_url : zevra_build_project_mailserver_url();
        f.text("Sign-in codes:", text());
        if (m->signin_code_count <= 0) {
            snprintf(line, sizeof line,
                     "None on this station. Refresh codes asks the mail server for five, for signing in at %s without "
                     "the client.",
                     portal);
            f.text(line, hint());
        } else {
            snprintf(line, sizeof line, "Write these down: each works once to sign in at %s", portal);
            f.text(line, hint());
            vs_text_log_hold(true);
            for (int i = 0; i < m->signin_code_count && i < 5; i++) f.text(m->signin_codes[i], text(), VS_MONO);
            vs_text_log_hold(false);
        }
        // Greyed out while there are no codes, so the clipboard cannot be overwritten with an
        // empty string.
        if (f.button(ID_COPY_CODES, "Copy codes", label_w("Copy codes"), nullptr, m->signin_code_count > 0)) {
            std::string all;
            // One code to a line, each ending in a line break, under the same limit of five as the
            // rows above, so what is copied is what was shown.
            for (int i = 0; i < m->signin_code_count && i < 5; i++) all += std::string(m->signin_codes[i]) + "\n";
            vin_clipboard_set(all.c_str());
            toast(cs, "Copied the five sign-in codes.");
        }
        f.x += label_w("Copy codes") + 10;
        const char *refresh = m->refresh_in_flight ? "Asking..." : "Refresh codes";
        // The width comes from the longer "Refresh codes" even while "Asking..." is shown, so the
        // button keeps its size. It is disabled until the answer is in, because a refresh replaces
        // the codes already written down.
        if (f.button(ID_REFRESH, refresh, label_w("Refresh codes"),
                     "Five new codes from the mail server (needs the internet now). The five you have stop working.",
                     !m->refresh_in_flight))
            act_mailserver_signin_codes_refresh(cs);
        f.x = x;
        f.next_line();
    }
    f.text("Mail addressed to you waits at the server; any gateway that hears you can deliver it.", hint());
    // The cursor's whole travel, including the gap under the last text. Any row added above must
    // move f.y, or the caller's height would come out too small.
    return f.y - top;
}
