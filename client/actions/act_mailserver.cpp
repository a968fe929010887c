/*
 * Queues the mailbox commands for the daemon and folds the answers into the record at
 * cs->mailserver, which also holds the status line. An action puts its progress text there and
 * passes a callback; a callback that learns only that a command went through reads
 * get_mailserver_status again, so the record follows the daemon and not a guess. The portal link
 * takes two commands: the ask raises link_waiting, and act_portal_link_tick, run every frame,
 * fetches the link once link_take is set or ends the wait. Codes and one-time links are wiped from
 * the buffers used here after use.
 */
#include "client/actions/act_mailserver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/actions/mail_domains.h"
#include "client/models/mailserver_model.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// Counted from link_asked_ms by act_portal_link_tick: a wait of exactly 30000 ms goes on, 30001 ms
// ends it.
constexpr int64_t PORTAL_LINK_WAIT_MS = 30000;

// Whole seconds on the link's clock, the fraction dropped: 12999 ms gives 12. Times kept from
// here, such as ota_cooldown_end_s, must be compared with this same clock.
int64_t now_s() { return zevra_link_now_ms() / 1000; }


void set_status(client_state *cs, const char *text) { mailserver_model_set_status(cs->mailserver, text); }

// The error goes to two places: the status line, where it replaces a progress text such as
// "Asking...", and a toast. The tag is handed to the toast.
void fail_status(client_state *cs, const char *err, const char *tag) {
    set_status(cs, err);
    cs_toast(cs, TOAST_ERROR, tag, err);
}

// A browser tab prepared before the link is asked for: the desktop opens links in a new tab by
// itself on Linux, so there is nothing to prepare or cancel.
void url_tab_prepare() {}
void url_tab_cancel() {}

// A failed read is dropped without a word and the record keeps its last values. This read follows
// other commands, which report their own errors.
void on_mailserver_status_resp(const char *answer, const char *err, void *user) {
    if (!err && answer) mailserver_model_apply_status(static_cast<client_state *>(user)->mailserver, answer);
}

// Shared by the commands whose answer holds nothing the panel uses: both registrations, the check,
// the fetch, the topics and the direct list subscription. Success only leads to a fresh status
// read, which brings in what the command changed.
void on_mailserver_simple_resp(const char *, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "messages", err);
        return;
    }
    act_mailserver_status(cs);
}

// Carries the settings slot along with the client state, because a callback gets one user pointer.
// It lives on the heap from act_mailserver_apply until the answer; on_mailserver_apply_resp frees
// it, or the sender does when the call was not queued.
struct apply_call {
    client_state *cs;
    void *slot;  // the settings ticket's slot the answer is recorded in, or null
};

// The slot is answered on both outcomes, otherwise the ticket handed to the caller would stay
// open. The delete comes last because the slot and the client state are read out of the record
// before it.
void on_mailserver_apply_resp(const char *, const char *err, void *user) {
    apply_call *a = static_cast<apply_call *>(user);
    if (err)
        cs_toast(a->cs, TOAST_ERROR, "messages", err);
    else
        act_mailserver_status(a->cs);
    client_seams_settings_ack_answer(a->slot, err == nullptr);
    delete a;
}

// A null error with a null answer still counts as a failure and gets a sentence of its own, so the
// model is handed only real answers. The time passed along is in whole seconds of the link clock.
void on_add_station_code_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) return fail_status(cs, err ? err : "The station did not answer.", "messages");
    mailserver_model_apply_station_code(cs->mailserver, answer, now_s());
}

// Serves both the ask and the cancel of the wait, told apart by the "result" word. A word other
// than the three below leaves the status line as it was. The status is read again in each case, an
// unknown word included.
void on_register_ask_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) return fail_status(cs, err ? err : "The station did not answer.", "messages");
    const std::string result = answer_text(answer, "result");
    if (result == "register_ota_sent") {
        // The gateway may be missing from the answer; the text then reads "Asked a gateway to
        // register this station".
        std::string gw = answer_text(answer, "gateway");
        const std::string text = "Asked " + (gw.empty() ? std::string("a gateway") : gw) +
                                 " to register this station. Only this station's public key goes on the air; the "
                                 "answer comes back the same way.";
        set_status(cs, text.c_str());
    } else if (result == "register_ota_waiting") {
        set_status(cs, "No gateway heard yet. The station will ask the first one it hears, and keeps waiting through a "
                       "restart.");
    } else if (result == "register_ota_wait_canceled") {
        set_status(cs, "Stopped waiting for a gateway.");
    }
    act_mailserver_status(cs);
}

void on_portal_otp_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err || !answer) return fail_status(cs, err ? err : "The station did not answer.", "messages");
    mailserver_model_apply_otp(cs->mailserver, answer, now_s());
}

// Success means only that the request was accepted, so link_waiting stays up and the tick goes on
// waiting for the link. An error ends the wait here; otherwise the tick would later replace this
// message with its own text about a link that did not come.
void on_portal_link_resp(const char *, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (!err) return;
    cs->mailserver->link_waiting = false;
    url_tab_cancel();
    fail_status(cs, err, "messages:mailbox");
}

// The second half of the portal sign-in, after the tick saw link_take. The wait ends first, before
// the outcome is known, so that a failure here is not followed by the tick's timeout text.
void on_portal_link_take_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    cs->mailserver->link_waiting = false;
    if (err || !answer) {
        url_tab_cancel();
        fail_status(cs, err ? err : "The station did not answer.", "messages:mailbox");
        return;
    }
    // The link signs in once: it goes to the browser as one argument and nowhere else.
    char *url = json_get_string(answer, "url");
    // Three things must hold: the answer has a url, it is not empty, and the opener returns 0. If
    // one fails, the code goes on to the fallback text, which points to the one-time code.
    const bool opened = url && url[0] && client_open_url(url) == 0;
    if (url) {
        // The wipe must come before the free, since freed memory keeps its bytes. explicit_bzero
        // is used because a compiler may drop a plain memset on memory that is about to be freed.
        explicit_bzero(url, std::strlen(url));
        std::free(url);
    }
    if (opened) {
        const std::string text = "Opened the mail portal in your browser: press Sign in there to sign in to mailbox " +
                                 answer_text(answer, "mailbox") + ". The link works once, for ten minutes.";
        set_status(cs, text.c_str());
        cs_toast(cs, TOAST_SUCCESS, "messages:mailbox", "Opened the mail portal in your browser");
        return;
    }
    // The link has been wiped by now and cannot be tried again, so the text names the way in that
    // needs no browser on this device.
    set_status(cs, "This device could not open a browser for the mail portal. Use Sign in to the web portal for a code "
                   "instead.");
    cs_toast(cs, TOAST_ERROR, "messages:mailbox", "Could not open the browser: see Mailbox (net)");
    url_tab_cancel();
}

// Called once for each string in "codes". The record has five slots; a sixth code and later ones
// are ignored instead of being written past the array.
void signin_code_cb(const char *element, void *ctx) {
    cs_mailserver &m = *static_cast<cs_mailserver *>(ctx);
    if (m.signin_code_count >= 5) return;
    text_copy(m.signin_codes[m.signin_code_count++], sizeof m.signin_codes[0], element);
}

// An error leaves the codes on display as they are. An answer replaces the whole set.
void on_signin_codes_resp(const char *answer, const char *err, void *user) {
    if (err || !answer) return;
    cs_mailserver &m = *static_cast<client_state *>(user)->mailserver;
    // Cleared before filling, so a shorter list leaves nothing old behind: after five codes, an
    // answer with three leaves the last two slots zeroed and the count at 3.
    std::memset(m.signin_codes, 0, sizeof m.signin_codes);
    m.signin_code_count = 0;
    json_foreach_array_string(answer, "codes", signin_code_cb, &m);
    m.signin_made_ms = json_get_int64(answer, "made_ms", 0);
    const std::string url = answer_text(answer, "portal_url");
    // An answer without a portal address keeps the one already known.
    if (!url.empty()) text_copy(m.signin_portal_url, sizeof m.signin_portal_url, url.c_str());
}

// Only a failure is handled. The new codes are not in this answer, so success leaves
// refresh_in_flight up; a failure must lower it, as no new codes are coming.
void on_signin_refresh_resp(const char *, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (!err) return;
    cs->mailserver->refresh_in_flight = false;
    fail_status(cs, err, "messages");
}

void on_mail_check_ota_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        cs_toast(cs, TOAST_ERROR, "messages", err);
        return;
    }
    // A missing answer or member counts as no cooldown and leaves an earlier end time in place.
    // With the clock at 100 s and a cooldown_s of 60 the end is set to 160 s.
    const int64_t cool = answer ? json_get_int64(answer, "cooldown_s", 0) : 0;
    if (cool > 0) cs->mailserver->ota_cooldown_end_s = now_s() + cool;
    act_mailserver_status(cs);
}

// Makes a whole JSON string, quotes included, so callers must not add their own. Null gives an
// empty string, and n is the limit handed to jesc_text.
std::string quoted(const char *text, size_t n) { return "\"" + jesc_text(text ? text : "", n) + "\""; }

}  // namespace

int act_mailserver_status(client_state *cs) {
    return act_call(cs, "get_mailserver_status", nullptr, on_mailserver_status_resp);
}

// Returns the ticket the settings page can follow, or 0 when nothing was sent. A null url is sent
// as an empty one.
uint32_t act_mailserver_apply(client_state *cs, const char *url, bool deposit_overheard, bool serve_heard,
                              bool relay_check) {
    if (!cs) return 0;
    char *e = json_escape_string(url ? url : "");
    const std::string args = std::string("{\"url\":\"") + (e ? e : "") + "\",\"deposit_overheard\":" +
                             (deposit_overheard ? "true" : "false") + ",\"serve_heard\":" +
                             (serve_heard ? "true" : "false") + ",\"relay_check\":" + (relay_check ? "true" : "false") +
                             "}";
    // json_escape_string hands over a heap string; args holds its own copy by now, so it can be
    // freed before the call.
    std::free(e);
    // The four settings wait on one ticket for the station's answer.
    void *slot = nullptr;
    // The slot has to exist before the call, because the callback needs it. From here on each path
    // must answer it: the callback does once the call is queued, the failure path below does
    // otherwise.
    const int32_t ticket = client_seams_settings_ack_begin(cs, &slot);
    apply_call *a = new (std::nothrow) apply_call{cs, slot};
    // A return of 0 passes ownership of the record to the callback, so it must not be touched
    // after that. In the other case it is still ours: delete accepts the null of a failed
    // allocation, and the slot is answered as failed.
    if (a && zevra_client_call(cs->link, "set_mailserver", args.c_str(), on_mailserver_apply_resp, a) == 0)
        return uint32_t(ticket);
    delete a;
    client_seams_settings_ack_answer(slot, false);
    return 0;
}

int act_mailserver_register(client_state *cs) {
    cs_mailserver &m = *cs->mailserver;
    // Remembered now because typed_code is already wiped when the status text is chosen below.
    const bool with_code = m.typed_code[0] != '\0';
    std::string args = with_code ? "{\"code\":" + quoted(m.typed_code, 64) + "}" : "";
    const int rc = act_call(cs, "mailserver_register", with_code ? args.c_str() : nullptr, on_mailserver_simple_resp);
    // The code is a secret of the mailbox: nothing keeps it once it went out.
    explicit_bzero(m.typed_code, sizeof m.typed_code);
    // The command text holds a second copy of the code, so it is wiped too. Both wipes run even
    // when the call was not queued, and the code must then be typed again.
    explicit_bzero(args.data(), args.size());
    set_status(cs, with_code ? "Registering over the internet, with the add-a-station code..."
                             : "Registering over the internet...");
    return rc;
}

int act_mailserver_add_station_code(client_state *cs) {
    return act_call(cs, "mailserver_add_station_code", nullptr, on_add_station_code_resp);
}

// The same daemon command is used in three ways: "{}" leaves the choice of gateway open, "cancel"
// ends the wait for one, and act_mailserver_register_ota names one. The first two share a callback
// that reads the "result" word.
int act_mailserver_register_ask(client_state *cs) {
    set_status(cs, "Asking a gateway to register this station...");
    return act_call(cs, "mailserver_register_ota", "{}", on_register_ask_resp);
}

int act_mailserver_register_wait_cancel(client_state *cs) {
    return act_call(cs, "mailserver_register_ota", "{\"cancel\":true}", on_register_ask_resp);
}

int act_mailserver_register_ota(client_state *cs) {
    const char *gw = cs->mailserver->typed_gateway;
    // Only the length is checked: "AB" is refused with a toast, while any three characters go on
    // to the daemon.
    if (std::strlen(gw) < 3) {
        cs_toast(cs, TOAST_ERROR, "messages:mailbox", "Enter the callsign of a gateway you can hear");
        return -1;
    }
    // The fixed words take 32 characters, so a gateway of up to 47 fits. A longer one loses the
    // end of the status text only; the command is built separately.
    char text[80];
    std::snprintf(text, sizeof text, "Registering over the air via %s...", gw);
    set_status(cs, text);
    return act_call(cs, "mailserver_register_ota", ("{\"gateway\":" + quoted(gw, 64) + "}").c_str(),
                    on_mailserver_simple_resp);
}

int act_mailserver_portal_otp(client_state *cs) {
    return act_call(cs, "mailserver_portal_otp", nullptr, on_portal_otp_resp);
}

int act_mailserver_portal_link(client_state *cs) {
    url_tab_prepare();
    // The mark and the time are set together and before the call. With the time of an earlier
    // request still in place, the tick would give up the new one in the next frame.
    cs->mailserver->link_waiting = true;
    cs->mailserver->link_asked_ms = zevra_link_now_ms();
    set_status(cs, "Asking the mail server for a sign-in link...");
    return act_call(cs, "mailserver_portal_link", nullptr, on_portal_link_resp);
}

int act_mailserver_portal_link_take(client_state *cs) {
    return act_call(cs, "mailserver_portal_link_take", nullptr, on_portal_link_take_resp);
}

// Reads the codes the daemon holds. The refresh below asks the mail server for new ones but takes
// none from its answer, so the codes must be read again afterwards.
int act_mailserver_signin_codes(client_state *cs) {
    cs->mailserver->codes_requested = true;
    return act_call(cs, "mailserver_signin_codes", nullptr, on_signin_codes_resp);
}

int act_mailserver_signin_codes_refresh(client_state *cs) {
    cs->mailserver->refresh_in_flight = true;
    set_status(cs, "Asking the mail server for five new sign-in codes...");
    return act_call(cs, "mailserver_signin_codes_refresh", nullptr, on_signin_refresh_resp);
}

int act_mailserver_check(client_state *cs) {
    set_status(cs, "Checking via internet...");
    return act_call(cs, "mailserver_check", nullptr, on_mailserver_simple_resp);
}

int act_mail_check_ota(client_state *cs) {
    set_status(cs, "Asked the net to check our mailbox...");
    return act_call(cs, "mail_check_ota", "{\"detail\":true}", on_mail_check_ota_resp);
}

int act_mail_fetch_ota(client_state *cs, const char *gateway, const char *sender, int crc16) {
    char text[80];
    std::snprintf(text, sizeof text, "Fetching the mail from %s...", sender ? sender : "");
    set_status(cs, text);
    // The checksum goes out as a plain decimal number: 0x1F2E is sent as 7982. A null gateway or
    // sender becomes an empty string.
    const std::string args = "{\"gateway\":" + quoted(gateway, 64) + ",\"sender\":" + quoted(sender, 64) +
                             ",\"crc16\":" + std::to_string(crc16) + "}";
    return act_call(cs, "mail_fetch_ota", args.c_str(), on_mailserver_simple_resp);
}

int act_mail_topics(client_state *cs) {
    set_status(cs, "Asking for the mailing-list topics...");
    const char *gw = cs->mailserver->listing_gateway;
    // Without a chosen gateway the member is left out altogether, not sent as an empty name.
    const std::string args = gw[0] ? "{\"gateway\":" + quoted(gw, 64) + "}" : "{}";
    return act_call(cs, "mail_topics", args.c_str(), on_mailserver_simple_resp);
}

// There are two routes, and both need the registration, which is therefore checked before anything
// is built. With a server address the daemon gets a list_subscribe command; without one a mail is
// sent to the list itself.
int act_list_subscribe(client_state *cs, const char *topic, bool subscribe) {
    cs_mailserver &m = *cs->mailserver;
    if (!m.registered) {
        cs_toast(cs, TOAST_ERROR, "messages",
                 "Mailing lists need a mailserver registration - register in the Mailbox panel first (needs internet "
                 "once).");
        set_status(cs, "Lists need a mailserver registration");
        return -1;
    }
    const std::string t = topic ? topic : "";
    int rc;
    bool command_mail = false;
    if (m.url[0]) {
        rc = act_call(cs, "list_subscribe",
                      ("{\"topic\":" + quoted(t.c_str(), 128) + ",\"subscribe\":" + (subscribe ? "true" : "false") + "}")
                          .c_str(),
                      on_mailserver_simple_resp);
    } else {
        // Without a mail server address the list server is asked by a command mail.
        command_mail = true;
        // The topic is the local part of the address: "news" becomes "news@" followed by the
        // mailing-list domain. The word in the body tells joining from leaving.
        const std::string to = t + "@" + MAILING_LIST_DOMAIN;
        rc = act_call(cs, "send_mail",
                      ("{\"dst\":\"0CQCQCQ\",\"to\":[" + quoted(to.c_str(), 200) + "],\"body\":\"" +
                       (subscribe ? "subscribe" : "unsubscribe") + "\"}")
                          .c_str(),
                      log_error_handler);
    }
    // For the topic "news" by command mail this reads "Subscribing to news (command mail
    // queued)...".
    const std::string status = std::string(subscribe ? "Subscribing to" : "Unsubscribing from") + " " + t +
                               (command_mail ? " (command mail queued)" : "") + "...";
    set_status(cs, status.c_str());
    return rc;
}

// Acts on flags raised elsewhere in the record. Each flag is lowered before its work is done, so
// one request leads to one action and not to one per frame.
void act_portal_link_tick(client_state *cs) {
    cs_mailserver &m = *cs->mailserver;
    if (m.link_cancel_tab) {
        m.link_cancel_tab = false;
        url_tab_cancel();
    }
    if (m.link_take) {
        m.link_take = false;
        act_mailserver_portal_link_take(cs);
        // Leaving here keeps the timeout below from ending the wait in the very frame that takes
        // the link.
        return;
    }
    // Lowering link_waiting makes this message appear once instead of in each later frame.
    if (m.link_waiting && zevra_link_now_ms() - m.link_asked_ms > PORTAL_LINK_WAIT_MS) {
        m.link_waiting = false;
        url_tab_cancel();
        set_status(cs, "The mail server did not send a sign-in link. Press Open the portal again, or use Sign in to the "
                       "web portal for a code.");
    }
}

int act_get_mail_now(client_state *cs) {
    if (cs->mailserver->registered && cs->mailserver->url[0]) return act_mailserver_check(cs);
    return act_mail_check_ota(cs);
}
