/*
 * Answers the control commands for the station's mail server: its settings, registration, sign-in
 * codes and links, mailbox checks, mailing lists, chat and status. The last function registers the
 * command table, and each handler ends in one reply or one error. Work leaves by two roads,
 * internet jobs through d->mail and radio requests through d->loop, and for these the reply says
 * only that the work was started, queued or sent. Settings go through d->store and are then
 * journaled to the cluster. Handlers that copy the gateway configuration, keys or codes wipe their
 * local buffers after the last use.
 */
#include "daemon/core/cmd_mailserver.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <mbedtls/platform_util.h>

#include "common/log.h"
#include "common/text.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/callsign.h"
#include "daemon/cluster/cluster.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Used where a part of the daemon that the command depends on (d->store, d->mail or d->loop) is
// still null, so the operator can simply try again.
constexpr const char kNotReady[] = "The station is not ready yet. Try again in a moment.";
constexpr const char kNotSaved[] = "The station could not save that.";

void answer_ok(zevrad_daemon *d) {
    ReplyObject r;
    r.str("type", "mailserver").flag("ok", true);
    command_send_response(d, r.text());
}

// The result word names a job that was started or queued. It says nothing about how that job ends,
// so a client must not read it as success of the work itself.
void answer_result(zevrad_daemon *d, const char *result) {
    ReplyObject r;
    r.str("type", "mailserver").str("result", result);
    command_send_response(d, r.text());
}

// Tests presence only, whatever the value. That lets a caller tell a switch sent as false from one
// that was left out, which command_arg_bool with a default of false cannot do.
bool has_arg(const command_request *req, const char *name) { return command_arg_find(req, name) != nullptr; }

// Stores a mail-server setting and hands it to the other members of the station's cluster.
bool store_setting(zevrad_daemon *d, const char *key, const char *value) {
    // The local store comes first and a failure stops here, so the cluster is not told of a value
    // this station failed to keep.
    if (!station_manager_setting_set(d->store, key, value)) return false;
    cluster_setting_journal(d, key, value);
    return true;
}

// Switches are stored as the texts "1" and "0", because the settings store takes strings.
bool store_flag(zevrad_daemon *d, const char *key, bool on) { return store_setting(d, key, on ? "1" : "0"); }

// Changes only what the request names: a missing url or switch leaves the stored value as it is.
void cmd_set_mailserver(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->store || !d->mail) return command_send_error(d, kNotReady);
    if (const std::string *url_in = command_arg_string(req, "url")) {
        std::string url = *url_in;
        while (!url.empty() && url.back() == '/') url.pop_back();
        // Measured after the slashes are gone: 255 characters plus one trailing slash still pass,
        // while 256 without a slash are refused.
        if (url.size() >= 256) return command_send_error(d, "set_mailserver: url too long (max 255 chars)");
        // Sign-in codes and links travel to this address: only https, or http to this computer,
        // and never a user name or password in it.
        if (!url.empty() && !msc_url_acceptable(url.c_str())) {
            return command_send_error(d, "set_mailserver: the address must start with https:// (or http:// to this "
                                         "computer) and carry no user name or password.");
        }
        // An empty address skips the check above but is stored all the same. That is how an
        // operator takes the station off its mail server.
        if (!store_setting(d, "mailserver.url", url.c_str())) {
            return command_send_error(d, kNotSaved);
        }
    }
    // Pairs each request parameter with the setting it is stored under. Both rows go through the
    // loop below, so a further gateway service that "enabled" should also switch needs only a row
    // here.
    struct role_row {
        const char *param;
        const char *key;
    } roles[] = {{"deposit_overheard", "mailserver.deposit_overheard"}, {"serve_heard", "mailserver.serve_heard"}};
    for (const auto &row : roles) {
        // A service named by itself wins over "enabled", and with neither present its setting
        // stays untouched. For example, enabled=true with serve_heard=false stores
        // deposit_overheard as "1" and serve_heard as "0", while deposit_overheard=true alone
        // leaves serve_heard as it was.
        bool own = has_arg(req, row.param);
        bool enabled = has_arg(req, "enabled");
        if (!own && !enabled) continue;
        bool on = own ? command_arg_bool(req, row.param, false) : command_arg_bool(req, "enabled", false);
        if (!store_flag(d, row.key, on)) return command_send_error(d, kNotSaved);
    }
    // Handled outside the loop because "enabled" must not switch it: relaying the mailbox check is
    // a separate opt-in.
    if (has_arg(req, "relay_check") &&
        !store_flag(d, "mailserver.relay_check", command_arg_bool(req, "relay_check", false))) {
        return command_send_error(d, kNotSaved);
    }
    // Keep this after the stores, so that a gateway start that reads the settings finds the new
    // values. It runs even when the request named no setting.
    mailgw_init(d->mail);
    answer_ok(d);
}

// Starts registration over the internet, with or without an add-a-station code. A missing code and
// an empty one mean the same thing. A code that is given must normalize, otherwise the command
// stops before anything is sent.
void cmd_mailserver_register_handler(zevrad_daemon *d, const command_request *req, arena *) {
    // Room for the eight characters of a normalized code and the terminator. It stays empty when
    // no code was typed, and the call further down tests for that.
    char code[9] = "";
    if (const std::string *typed = command_arg_string(req, "code"); typed && !typed->empty()) {
        bool ok = msv_auth_portal_otp_normalize(typed->c_str(), code);
        // Overwrites the typed code inside the request itself, before the outcome is looked at, so
        // a refused code is wiped too. The string keeps its length but holds only zero bytes from
        // here on; later code must use the normalized copy.
        mbedtls_platform_zeroize(const_cast<char *>(typed->data()), typed->size());
        if (!ok) {
            return command_send_error(d, "That is not an add-a-station code: it has 8 letters and digits, like "
                                         "ABCD-2345. Leave it empty unless this callsign's mailbox already has a "
                                         "station.");
        }
    }
    // Checked here so that a missing address gets its own message instead of the general one about
    // internet features not running.
    if (!d->mail || !mailgw_config(d->mail).url[0]) {
        return command_send_error(d, "No mail server address is set. Enter one (set_mailserver url) and Apply, then "
                                     "register.");
    }
    // A null code asks for registration without one. A true return means only that the request was
    // queued.
    bool queued = mailgw_register_async(d->mail, code[0] ? code : nullptr);
    mbedtls_platform_zeroize(code, sizeof code);
    if (!queued) {
        return command_send_error(d, "The station could not start the request: its internet features are not "
                                     "running.");
    }
    answer_result(d, "register_started");
}

// The two one-time codes the operator reads off the station.
struct code_family {
    // Selects the issuing function in issue_code, and also whether the reply carries the portal's
    // address.
    bool portal;
    const char *not_registered;
    const char *failure;
    // The event name for the log. The entry written with it holds the mailbox and the lifetime,
    // never the code.
    const char *log_event;
    const char *result;
};

// The code for another installation of the same callsign. Its reply has no portal_url, since the
// code is typed at the new station and not in a browser.
const code_family kAddStation = {
    .portal = false,
    .not_registered =
        "This station is not registered with a mail server yet, so it cannot make a code for another station.",
    .failure = "The station could not make a code.",
    .log_event = "mail_add_station_code_made",
    .result = "add_station_code",
};
const code_family kPortal = {
    .portal = true,
    .not_registered = "This station is not registered with a mail server yet, so it cannot make a sign-in code.",
    .failure = "The station could not make a sign-in code.",
    .log_event = "mail_portal_code_made",
    .result = "portal_otp",
};

// Depends on the stored address having no trailing slash, which cmd_set_mailserver takes care of.
std::string portal_url(zevrad_daemon *d) { return std::string(mailgw_config(d->mail).url) + "/portal/operator"; }

// Makes a one-time code from the station's mailbox key, the mailbox name and the present time,
// with no job posted to the mail server. Both kinds of code share these steps and differ only in
// what the code_family row says.
void issue_code(zevrad_daemon *d, const code_family &f) {
    uint8_t key[32];
    // The mailbox key doubles as the test for registration: without a gateway or a key there is
    // nothing to make a code from, and the family's own message explains that.
    if (!d->mail || !mailgw_our_mailkey(d->mail, key)) return command_send_error(d, f.not_registered);
    char mailbox[11];
    // The code is bound to the mailbox name derived from the callsign, so a station without a
    // valid callsign cannot have one. The key is already in memory at this point and has to be
    // wiped before leaving.
    if (!callsign_is_valid(d->config.callsign) || !callsign_mailbox(d->config.callsign, mailbox, sizeof mailbox)) {
        mbedtls_platform_zeroize(key, sizeof key);
        return command_send_error(d, "This station has no callsign set.");
    }
    char code[10];
    int valid = 0;
    int64_t now = msc_wall_ms();
    bool ok = f.portal ? msv_auth_portal_otp_issue(key, mailbox, now, code, &valid)
                       : msv_auth_station_otp_issue(key, mailbox, now, code, &valid);
    // The key is needed for this one call only. Wiping it before the result is checked covers
    // success and failure with a single line.
    mbedtls_platform_zeroize(key, sizeof key);
    if (!ok) return command_send_error(d, f.failure);
    // Only the mailbox and the lifetime in seconds are logged. Keep the code out of this list,
    // because it lets its holder sign in or join the mailbox until it is used or runs out.
    log_kv kv[] = {log_kv_str("mailbox", mailbox), log_kv_i32("valid_s", valid)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, f.log_event, kv, 2);
    {
        // The reply is built and sent inside its own block, while the code buffer still holds its
        // text; the wipe follows once the reply object is gone.
        ReplyObject r;
        r.str("type", "mailserver").str("result", f.result).str("code", code).str("mailbox", mailbox);
        if (f.portal) r.str("portal_url", portal_url(d).c_str());
        r.num("valid_s", valid);
        command_send_response(d, r.text());
    }
    mbedtls_platform_zeroize(code, sizeof code);
}

void cmd_add_station_code(zevrad_daemon *d, const command_request *, arena *) { issue_code(d, kAddStation); }
void cmd_portal_otp(zevrad_daemon *d, const command_request *, arena *) { issue_code(d, kPortal); }

// The check and the codes refresh: a job on the worker once the station is registered.
void start_job(zevrad_daemon *d, bool (*post)(mail_gateway *), const char *result, const char *not_started) {
    // Without a gateway an empty configuration stands in, so has_url is false and the command ends
    // at the first error. For that reason post below is never called with a null gateway.
    msc_config c = d->mail ? mailgw_config(d->mail) : msc_config{};
    // The few values needed later are copied out first, because the wipe that follows clears the
    // whole structure, the mailbox name included.
    bool has_url = c.url[0], registered = c.registered, other = c.key_other_mailbox;
    std::string key_mailbox = c.mailbox;
    mbedtls_platform_zeroize(&c, sizeof c);
    if (!has_url) return command_send_error(d, "No mail server address is set.");
    // The order of the tests decides the message: no address first, then the normal case, then a
    // registration that belongs to another mailbox, and last no registration at all.
    if (registered) {
        if (!post(d->mail)) return command_send_error(d, not_started);
        return answer_result(d, result);
    }
    // Reached when the callsign was changed after registering. Naming the old mailbox shows the
    // operator why a station that did register is treated as unregistered.
    if (other) {
        return command_send_error(d, cmd_format("This station's registration is for the mailbox %s, and its callsign is "
                                                "now another one: register again for the new callsign (Mail, folder "
                                                "Mailbox (net)).",
                                                key_mailbox.c_str())
                                         .c_str());
    }
    command_send_error(d, "This station is not registered with the mail server yet.");
}

void cmd_mailserver_check(zevrad_daemon *d, const command_request *, arena *) {
    start_job(d, mailgw_check_async, "check_started", "The station could not start the check.");
}

// Asks the gateways in earshot to check this station's mailbox over the air.
void cmd_mail_check_ota(zevrad_daemon *d, const command_request *req, arena *) {
    // Stays 0, meaning no lower limit, when the argument is absent. When it is present it must be
    // a whole number from 0 to 4294967295, the full range of 32 bits, so the cast below loses
    // nothing.
    int64_t since = 0;
    if (command_arg_find(req, "since_zevra_s") &&
        !command_arg_whole(req, "since_zevra_s", 0, 4294967295LL, &since))
        return command_send_error(d, "since_zevra_s must be a whole number of seconds, 0 or more.");
    const bool detail = command_arg_bool(req, "detail", false);
    uint32_t ago = 0, wait = 0;
    // Without a running loop the query counts as failed and takes the general error path, where
    // ago and wait are not used.
    const int rc = d->loop ? sendq_mail_qry_send(d->loop, uint32_t(since), detail ? 1 : 0, &ago, &wait)
                           : SENDQ_QRY_FAILED;
    if (rc == SENDQ_QRY_THROTTLED) {
        // The fixed text takes about 110 characters and each number at most 10 digits, so the
        // message fits with room to spare.
        char text[200];
        std::snprintf(text, sizeof text,
                      "mail_check_ota: asked %u s ago; wait %u s. A gateway that hears your next announce will "
                      "offer any mail unprompted.",
                      ago, wait);
        return command_send_error(d, text);
    }
    // Anything other than sent or throttled ends here, so a new return code would be reported as a
    // failure until it is given a case of its own.
    if (rc != SENDQ_QRY_SENT) return command_send_error(d, "The station could not send the query.");
    ReplyObject r;
    r.str("type", "mailserver").str("result", "qry_keyed");
    // Rounds up to whole seconds, so a client that waits this long does not ask too early: 1500 ms
    // gives (1500 + 999) / 1000 = 2, and 2000 ms gives 2 as well.
    r.num("cooldown_s", int64_t((sendq_mail_qry_interval_ms() + 999) / 1000));
    command_send_response(d, r.text());
}

// Asks a gateway for one mail of its list by the mail's sender and CRC-16.
void cmd_mail_fetch_ota(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *gateway = command_arg_string(req, "gateway");
    const std::string *sender = command_arg_string(req, "sender");
    // A CRC of 16 bits can be the same for two mails, which is why the sender is required along
    // with it. The range check makes the later cast to uint16_t exact.
    int64_t crc = -1;
    if (!gateway || gateway->empty() || !sender || sender->empty() ||
        !command_arg_whole(req, "crc16", 0, 65535, &crc))
        return command_send_error(
            d, "mail_fetch_ota: 'gateway' + 'sender' (callsigns) + 'crc16' (0..65535) required");
    // Both callsigns are cut to 10 characters, not refused, when they are longer. A missing loop
    // and a refusal by the queue give the same answer.
    if (!d->loop || !sendq_mailctl_get_one_send(d->loop, gateway->substr(0, 10).c_str(),
                                                sender->substr(0, 10).c_str(), uint16_t(crc)))
        return command_send_error(d, "The station could not queue that. Try again.");
    answer_result(d, "fetch_queued");
}

// Needs d->loop, which its caller has already checked. An empty or null gateway is left out of the
// reply instead of being sent as an empty text.
void answer_register_ota(zevrad_daemon *d, const char *result, const char *gateway) {
    ReplyObject r;
    r.str("type", "mailserver").str("result", result);
    if (gateway && gateway[0]) r.str("gateway", gateway);
    // Read when the reply is built, after the request or the cancellation was made, so it shows
    // the state that action left behind. A start time of 0 means that nothing is waiting.
    r.flag("register_waiting", sendq_register_waiting_since(d->loop) != 0);
    command_send_response(d, r.text());
}

// Registers through a gateway on the air: the one named, the one heard lately, or the first
// one heard from now on.
void cmd_mailserver_register_ota(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->loop) return command_send_error(d, kNotReady);
    // Cancel is handled first, so a gateway named in the same request is ignored. Cancelling with
    // no wait in progress is not an error and gets a result word of its own.
    if (command_arg_bool(req, "cancel", false)) {
        const bool was = sendq_register_wait_cancel(d->loop, "operator");
        return answer_register_ota(d, was ? "register_ota_wait_canceled" : "register_ota_not_waiting",
                                   nullptr);
    }
    constexpr const char kNotQueued[] = "The station could not queue that. Try again.";
    // A named gateway is asked directly and does not touch the waiting logic below. An empty name
    // counts as none.
    if (const std::string *named = command_arg_string(req, "gateway"); named && !named->empty()) {
        if (!callsign_is_valid(named->c_str()))
            return command_send_error(d, "The gateway is not a valid callsign.");
        const std::string gw = named->substr(0, 10);
        if (!sendq_mailctl_register_send(d->loop, gw.c_str())) return command_send_error(d, kNotQueued);
        return answer_register_ota(d, "register_ota_sent", gw.c_str());
    }
    // Ten characters and a terminator. It starts empty, so the reply names no gateway unless
    // sendq_register_ask fills one in.
    char gw[11] = "";
    // Negative means failure, 0 means that a gateway was asked, and a positive value means that
    // the station now waits to hear one.
    const int rc = sendq_register_ask(d->loop, gw);
    if (rc < 0) return command_send_error(d, kNotQueued);
    answer_register_ota(d, rc == 0 ? "register_ota_sent" : "register_ota_waiting", gw);
}

void cmd_signin_codes_refresh(zevrad_daemon *d, const command_request *, arena *) {
    start_job(d, mailgw_signin_codes_async, "signin_codes_refresh_started",
              "mailserver_signin_codes_refresh: the station could not start the request");
}

// Hands out the codes already held and asks the server for nothing. Without a store, or with
// nothing stored, the answer is still a success: an empty list and a made_ms of 0.
void cmd_signin_codes(zevrad_daemon *d, const command_request *, arena *) {
    std::vector<uint8_t> codes;
    if (d->store) msc_secret_get(d->store, "mailserver.signin_codes", &codes);
    std::string text(codes.begin(), codes.end());
    mbedtls_platform_zeroize(codes.data(), codes.size());
    std::string list = "[";
    // Turns the codes, separated by spaces, into a JSON list. With "K7 M2" the first space is at
    // 2, giving "K7" and at = 3; no further space is found, so end = 5 gives "M2", and at = 6 ends
    // the loop. The comma is added once the list holds more than its opening bracket. Nothing is
    // escaped, so this relies on codes without quotes or backslashes.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        list += (list.size() > 1 ? ",\"" : "\"") + text.substr(at, end - at) + "\"";
        at = end + 1;
    }
    list += "]";
    // Starts as "0" so that a missing store or setting still parses to a number.
    char made[24] = "0";
    if (d->store) station_manager_setting_get(d->store, "mailserver.signin_codes_ms", made, sizeof made);
    msc_config c = d->mail ? mailgw_config(d->mail) : msc_config{};
    char mailbox[11] = "";
    // After a change of callsign the registration still belongs to the old mailbox, so that name
    // is shown and not the one the present callsign would give.
    if (c.key_other_mailbox) {
        text_copy(mailbox, sizeof mailbox, c.mailbox);
    } else {
        callsign_mailbox(d->config.callsign, mailbox, sizeof mailbox);
    }
    {
        ReplyObject r;
        r.str("type", "mailserver").str("result", "signin_codes").raw("codes", list.c_str());
        // The time is reported only together with codes: an empty list gives 0 even if a time is
        // still stored.
        r.num("made_ms", text.empty() ? 0 : strtoll(made, nullptr, 10)).str("mailbox", mailbox);
        r.str("portal_url", portal_url(d).c_str()).flag("registered", c.registered);
        command_send_response(d, r.text());
    }
    // These wipes come last because the reply above still reads the configuration and both forms
    // of the codes.
    mbedtls_platform_zeroize(&c, sizeof c);
    mbedtls_platform_zeroize(text.data(), text.size());
    mbedtls_platform_zeroize(list.data(), list.size());
}

// A required, non-empty text parameter, else null after answering usage.
const std::string *required(zevrad_daemon *d, const command_request *req, const char *name, const char *usage) {
    // On failure the error has already been sent, so a caller must return without answering again.
    const std::string *v = command_arg_string(req, name);
    if (v && !v->empty()) return v;
    command_send_error(d, usage);
    return nullptr;
}

void cmd_chat_post(zevrad_daemon *d, const command_request *req, arena *) {
    const char *usage = "chat_post: 'channel' + 'text' required";
    const std::string *channel = required(d, req, "channel", usage);
    // The text is looked up only if the channel was there. This keeps a request lacking both from
    // being answered twice, and the single test below covers either one missing.
    const std::string *text = channel ? required(d, req, "text", usage) : nullptr;
    if (!text) return;
    // Longer values are cut without an error, the channel to 35 bytes and the text to 512.
    if (!mailgw_chat_post_async(d->mail, channel->substr(0, 35).c_str(), text->substr(0, 512).c_str())) {
        return command_send_error(d, "Posting needs the mail server set up: an address entered and this station "
                                     "registered (Mail, folder Mailbox (net)).");
    }
    answer_result(d, "chat_post_started");
}

void cmd_chat_fetch(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *channel = required(d, req, "channel", "chat_fetch: 'channel' required");
    if (!channel) return;
    // Without after_seq the fetch begins at 0, the start of the scrollback the server still has.
    if (!mailgw_chat_fetch_async(d->mail, channel->substr(0, 35).c_str(), command_arg_int(req, "after_seq", 0))) {
        return command_send_error(d, "Reading needs the mail server set up: an address entered and this station "
                                     "registered (Mail, folder Mailbox (net)).");
    }
    answer_result(d, "chat_fetch_started");
}

void cmd_list_subscribe(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *topic = required(d, req, "topic", "list_subscribe: 'topic' required");
    if (!topic) return;
    // A request without "subscribe" subscribes; only an explicit false removes the callsign from
    // the list.
    if (!mailgw_list_sub_async(d->mail, topic->c_str(), command_arg_bool(req, "subscribe", true))) {
        return command_send_error(d, cmd_format("Subscribing needs internet registration. A station with no internet "
                                                "mails 'subscribe' to %s@lists.zevra.radio instead.",
                                                topic->c_str())
                                         .c_str());
    }
    answer_result(d, "list_sub_started");
}

void cmd_mail_topics(zevrad_daemon *d, const command_request *req, arena *) {
    const char *via = "internet";
    // The internet is tried first, and a gateway in the request is used only when that job cannot
    // be started. Without a loop neither way is tried. The reply's "via" tells the client which
    // one was taken.
    if (!d->loop || !mailgw_topics_async(d->mail)) {
        const std::string *gw = command_arg_string(req, "gateway");
        if (!d->loop || !gw || gw->empty() ||
            !sendq_mailctl_topics_send(d->loop, gw->substr(0, 10).c_str())) {
            return command_send_error(d,
                                      "This station is not registered for internet checks, and no gateway "
                                      "callsign was given for checking over the air.");
        }
        via = "ota";
    }
    ReplyObject r;
    r.str("type", "mailserver").str("result", "topics_requested").str("via", via);
    command_send_response(d, r.text());
}

bool post_portal_link(mail_gateway *g) { return mailgw_portal_link_async(g); }

// Refuses a link that would travel in the clear, then leaves the rest to start_job, which reads
// the configuration again and answers for a missing registration.
void cmd_portal_link(zevrad_daemon *d, const command_request *, arena *) {
    msc_config c = d->mail ? mailgw_config(d->mail) : msc_config{};
    bool has_url = c.url[0], registered = c.registered, private_url = msc_url_private(c.url);
    mbedtls_platform_zeroize(&c, sizeof c);
    if (!has_url) {
        return command_send_error(d, "No mail server address is set, so the station cannot fetch a sign-in link. Use "
                                     "Sign in to the web portal for a code instead.");
    }
    // Applies to registered stations only. An unregistered one goes on to start_job, so it first
    // hears that it has to register, which is its nearer problem.
    if (registered && !private_url) {
        return command_send_error(d, "The mail server address does not start with https://, so a sign-in link would "
                                     "cross the internet where anyone on the way can read it. Use Sign in to the web "
                                     "portal for a code instead, or set an https:// address in Settings > Mail.");
    }
    start_job(d, post_portal_link, "portal_link_started", "The station could not start the request. Try again.");
}

// Second half of the portal link: hands over what the earlier request fetched. Taking it empties
// the slot, so a repeated call gets the error even while the link would still be valid.
void cmd_portal_link_take(zevrad_daemon *d, const command_request *, arena *) {
    // The call below is given no sizes, so these arrays must be as large as the longest link and
    // mailbox name it writes.
    char url[352], mailbox[11];
    int valid = 0;
    if (!d->mail || !mailgw_portal_link_take(d->mail, url, mailbox, &valid)) {
        return command_send_error(d, "No sign-in link is waiting on this station (it was taken, or it ran out). Press "
                                     "Open the portal again.");
    }
    // Records that a link was taken, for which mailbox and for how long it holds. The link stays
    // out of the log because it signs in whoever opens it.
    log_kv kv[] = {log_kv_str("mailbox", mailbox), log_kv_i32("valid_s", valid)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_portal_link_taken", kv, 2);
    {
        ReplyObject r;
        r.str("type", "mailserver").str("result", "portal_link").str("url", url).str("mailbox", mailbox);
        r.num("valid_s", valid);
        command_send_response(d, r.text());
    }
    mbedtls_platform_zeroize(url, sizeof url);
}

// Reports the gateway's state as it is now, under the type "mailserver_status" and not the
// "mailserver" the other replies use, so clients can tell them apart.
void cmd_get_mailserver_status(zevrad_daemon *d, const command_request *, arena *) {
    mailgw_status s;
    mailgw_status_fill(d->mail, &s);
    ReplyObject r;
    r.str("type", "mailserver_status").str("url", s.url).flag("deposit_overheard", s.deposit_overheard);
    r.flag("serve_heard", s.serve_heard).flag("online", s.online).flag("relay_check", s.relay_check);
    r.flag("registered", s.registered).num("key_id", s.key_id).str("key_mailbox", s.key_mailbox);
    r.flag("advertising", s.advertising).num("last_ok_ms", s.last_ok_ms);
    r.flag("has_identity", s.has_identity).str("identity_fp", s.identity_fp);
    // Read once, so that the flag and the time in the reply always agree; 0 stands for no wait,
    // and also for a station whose loop is not running.
    const int64_t waiting_since = d->loop ? sendq_register_waiting_since(d->loop) : 0;
    r.flag("register_waiting", waiting_since != 0).num("register_waiting_since_ms", waiting_since);
    command_send_response(d, r.text());
}

// std::size accepts a real array but not a pointer, so passing the wrong thing here fails to
// compile instead of giving a wrong count.
#define COUNT(a) static_cast<int>(std::size(a))

// None of these is marked as required, because cmd_set_mailserver acts on whatever is present.
const command_param kSetParams[] = {
    {.name = "url", .type = "string", .description = "Mail server base URL (https://, or http:// to this computer)"},
    {.name = "deposit_overheard",
     .type = "bool",
     .description = "Deposit mail we overhear: take overheard mail (pickup broadcasts, transfers, a mail we hold "
                    "when a relay is asked for) to the mail server"},
    {.name = "serve_heard",
     .type = "bool",
     .description = "Offer to check and serve mail to stations we overhear: show the internet flag, answer mailbox "
                    "checks, offer and deliver mail, take mail handed to us, register a station over the air"},
    {.name = "enabled",
     .type = "bool",
     .description = "Both gateway services at once (deposit_overheard and serve_heard; either one named beside it "
                    "wins)"},
    {.name = "relay_check",
     .type = "bool",
     .description = "Opt-in: relay our mailbox check through a known gateway when nobody answers in earshot"},
};

// The default texts repeat what the handler does by itself when an argument is absent, here 0 and
// false. Change both places together, or the described default and the real one drift apart.
const command_param kCheckOtaParams[] = {
    {.name = "since_zevra_s",
     .type = "int",
     .description = "List mail deposited after this Zevra-epoch second (0 = everything unarchived)",
     .default_value = "0"},
    {.name = "detail",
     .type = "bool",
     .description = "Also request a MAIL_LIST detail listing (senders/subjects/crc16 handles for selective "
                    "fetch via mail_fetch_ota)",
     .default_value = "false"},
};

// The handler also checks these itself, including that the texts are not empty and that crc16 lies
// between 0 and 65535.
const command_param kFetchOtaParams[] = {
    {.name = "gateway",
     .type = "string",
     .description = "The gateway that listed the mail (MAIL_LIST source)",
     .required = true},
    {.name = "sender",
     .type = "string",
     .description = "The callsign of the mail's sender, as the same listing gives it",
     .required = true},
    {.name = "crc16",
     .type = "int",
     .description = "The mail's on-air identity from the detail listing",
     .required = true},
};

const command_param kRegisterOtaParams[] = {
    {.name = "gateway",
     .type = "string",
     .description =
         "Optional: a named gateway (CAPS_INET station) to ask. Without it the station asks the gateway "
         "heard most recently, or waits for the first one heard"},
    {.name = "cancel",
     .type = "bool",
     .description = "true = stop waiting for a gateway",
     .default_value = "false"},
};

const command_param kTopicsParams[] = {
    {.name = "gateway",
     .type = "string",
     .description =
         "OTA fallback: a CMS gateway to ask via MAILCTL when this station is not internet-registered"},
};

const command_param kRegisterParams[] = {
    {.name = "code",
     .type = "string",
     .description = "Optional: an add-a-station code (8 letters and digits) for a callsign whose mailbox already has "
                    "a station: made by that station (mailserver_add_station_code) or in the mail portal"},
};

const command_param kChatPostParams[] = {
    {.name = "channel", .type = "string", .description = "CMS chat room name ([a-z0-9._-] <= 32 chars)", .required = true},
    {.name = "text", .type = "string", .description = "The chat line (1..512 bytes)", .required = true},
};

const command_param kChatFetchParams[] = {
    {.name = "channel", .type = "string", .description = "CMS chat room name ([a-z0-9._-] <= 32 chars)", .required = true},
    {.name = "after_seq",
     .type = "int",
     .description = "Return rows with seq greater than this (0 = from the start of the retained scrollback)",
     .default_value = "0"},
};

const command_param kListSubParams[] = {
    {.name = "topic",
     .type = "string",
     .description = "The mailing-list topic, the local part of the list's mail address",
     .required = true},
    {.name = "subscribe", .type = "bool", .description = "true = subscribe (default), false = unsubscribe",
     .default_value = "true"},
};

// Ties each command name to its handler, parameters and role. An entry that names no role or
// parameters takes the descriptor's defaults, so check the role when adding one. The initializers
// must follow the order in which the descriptor declares its fields.
const command_descriptor kMailserverCommands[] = {
    {.name = "set_mailserver",
     .help =
         "Configure the Zevra mailserver connection. The station's own mail uses it whenever an address is "
         "set "
         "and the station is registered; the two gateway services are separate switches. STATION-WIDE: when "
         "this daemon is in a cluster the change replicates (sealed) to every member — it is not a "
         "per-daemon "
         "setting",
     .category = "mailserver",
     .handler = cmd_set_mailserver,
     .params = kSetParams,
     .param_count = COUNT(kSetParams)},
    {.name = "mailserver_register",
     .help = "Register this callsign at the mailserver (async; result on the 'mailserver' stream)",
     .category = "mailserver",
     .handler = cmd_mailserver_register_handler,
     .params = kRegisterParams,
     .param_count = COUNT(kRegisterParams)},
    {.name = "mailserver_add_station_code",
     .help = "A one-time code that lets another installation of this callsign join this station's mailbox: "
             "typed at "
             "the new station when it registers over the internet. Made from the mailbox key; works once, "
             "for about "
             "15 minutes. Returns code, mailbox, valid_s",
     .category = "mailserver",
     .handler = cmd_add_station_code},
    {.name = "mailserver_check",
     .help = "Check our own CMS mailbox now (async; result on the 'mailserver' stream)",
     .category = "mailserver",
     .handler = cmd_mailserver_check,
     .role = ROLE_OPERATOR},
    {.name = "mail_check_ota",
     .help = "Ask any gateway in earshot to check our CMS mailbox (keys RELAY/MAIL_QRY; delivery follows "
             "automatically)",
     .category = "mailserver",
     .handler = cmd_mail_check_ota,
     .params = kCheckOtaParams,
     .param_count = COUNT(kCheckOtaParams),
     .role = ROLE_OPERATOR},
    {.name = "mail_fetch_ota",
     .help = "Fetch ONE held mail by crc16 from a gateway (directed MAILCTL; relays beyond earshot)",
     .category = "mailserver",
     .handler = cmd_mail_fetch_ota,
     .params = kFetchOtaParams,
     .param_count = COUNT(kFetchOtaParams),
     .role = ROLE_OPERATOR},
    {.name = "mailserver_register_ota",
     .help =
         "Register this callsign at the mail server THROUGH a gateway, over the air (no internet needed "
         "here). "
         "With no gateway named: ask the one heard most recently, or wait for the first one heard (result "
         "register_ota_waiting; the wait shows on the 'mailserver' stream and survives a restart)",
     .category = "mailserver",
     .handler = cmd_mailserver_register_ota,
     .params = kRegisterOtaParams,
     .param_count = COUNT(kRegisterOtaParams)},
    {.name = "mailserver_portal_otp",
     .help = "A one-time code for signing in to the mail portal (web mail) as this station's mailbox. Made "
             "from the "
             "mailbox key; works once, for up to 24 hours. Returns code, mailbox, portal_url, valid_s",
     .category = "mailserver",
     .handler = cmd_portal_otp,
     .role = ROLE_OPERATOR},
    {.name = "mailserver_signin_codes",
     .help = "The five one-time codes for signing in to the mail portal that this station holds (made at "
             "registration or by mailserver_signin_codes_refresh), for the operator to write down; each "
             "works once. "
             "Returns codes, made_ms, mailbox, portal_url",
     .category = "mailserver",
     .handler = cmd_signin_codes,
     .role = ROLE_OPERATOR},
    {.name = "mailserver_signin_codes_refresh",
     .help =
         "Ask the mail server for five new one-time portal sign-in codes; the old five stop working (async; "
         "result mailserver_signin_codes on the 'mailserver' stream, then read them with "
         "mailserver_signin_codes)",
     .category = "mailserver",
     .handler = cmd_signin_codes_refresh,
     .role = ROLE_OPERATOR},
    {.name = "mail_topics",
     .help =
         "List the CMS's mailing-list topics (internet when registered, else via 'gateway' over the air). "
         "Result = 'mail_topics' event",
     .category = "mailserver",
     .handler = cmd_mail_topics,
     .params = kTopicsParams,
     .param_count = COUNT(kTopicsParams),
     .role = ROLE_OPERATOR},
    {.name = "list_subscribe",
     .help = "(Un)subscribe this callsign to a mailing list over the internet. RF-only stations mail "
             "'subscribe' to "
             "the list address (<topic>@lists.zevra.radio) instead",
     .category = "mailserver",
     .handler = cmd_list_subscribe,
     .params = kListSubParams,
     .param_count = COUNT(kListSubParams),
     .role = ROLE_OPERATOR},
    {.name = "chat_post",
     .help =
         "Post a chat line into a CMS chat channel over the internet (needs mailserver registration). Result "
         "arrives as chat_posted on the mailserver stream",
     .category = "mailserver",
     .handler = cmd_chat_post,
     .params = kChatPostParams,
     .param_count = COUNT(kChatPostParams),
     .role = ROLE_OPERATOR},
    {.name = "chat_fetch",
     .help = "Poll a CMS chat channel's scrollback over the internet (rows with seq > after_seq, oldest "
             "first, <=50 "
             "per call). Result arrives as chat_rows on the mailserver stream",
     .category = "mailserver",
     .handler = cmd_chat_fetch,
     .params = kChatFetchParams,
     .param_count = COUNT(kChatFetchParams),
     .role = ROLE_OPERATOR},
    {.name = "mailserver_portal_link",
     .help =
         "Ask the mail server for a one-time link that opens the mail portal signed in as this station's "
         "mailbox "
         "(async, internet; result mailserver_portal_link on the 'mailserver' stream, without the link; then "
         "take it with mailserver_portal_link_take). Works once, for ten minutes",
     .category = "mailserver",
     .handler = cmd_portal_link,
     .role = ROLE_OPERATOR},
    {.name = "mailserver_portal_link_take",
     .help = "The sign-in link mailserver_portal_link fetched, handed out once (the station keeps no copy). "
             "Returns "
             "url, mailbox, valid_s",
     .category = "mailserver",
     .handler = cmd_portal_link_take,
     .role = ROLE_OPERATOR},
    {.name = "get_mailserver_status",
     .help = "Live mailserver gateway state",
     .category = "mailserver",
     .handler = cmd_get_mailserver_status,
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_mailserver_register(command_registry *r) {
    // Overwritten by each add, so -1 would come back only from an empty table.
    int rc = -1;
    // The loop variable has to stay a reference: the registry is given its address, which must be
    // that of the static table entry and not of a copy that ends with the iteration.
    for (const auto &desc : kMailserverCommands) rc = command_registry_add(r, &desc);
    return rc;
}
