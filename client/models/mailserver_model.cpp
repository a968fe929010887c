/*
 * Turns JSON answers and pushed events about the station's mailbox into fields of one
 * cs_mailserver, with a status sentence as the readable result. Answers go straight to an apply
 * function. Events go through mailserver_model_apply_event, which reads the fields that the
 * handlers use into one ms_event, then picks the handler by event name from a table. The handlers
 * share the model held in client_state, so what one leaves behind, such as a waiting flag or a
 * list count, decides what a later event does.
 */
#include "client/models/mailserver_model.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

// Returns null when memory runs out instead of throwing. The caller owns the result and hands it
// back to mailserver_model_destroy.
cs_mailserver *mailserver_model_create() { return new (std::nothrow) cs_mailserver; }

void mailserver_model_destroy(cs_mailserver *m) { delete m; }

void mailserver_model_set_status(cs_mailserver *m, const char *text) {
    if (m) text_copy(m->status, sizeof m->status, text ? text : "");
}

void mailserver_model_apply_status(cs_mailserver *mp, const char *answer) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    // An answer without the member keeps the address already held.
    if (json_member(answer, "url").kind != JSON_KIND_ABSENT) text_copy(m.url, sizeof m.url, model_text(answer, "url").c_str());
    struct flag_row {
        const char *key;
        bool cs_mailserver::*field;
    };
    // Pairs a JSON key with a pointer to the member it fills, so a new flag of this kind needs one
    // more row and no further code.
    static const flag_row k_flags[] = {
        {.key = "deposit_overheard", .field = &cs_mailserver::deposit_overheard},
        {.key = "serve_heard", .field = &cs_mailserver::serve_heard},
        {.key = "online", .field = &cs_mailserver::online},
        {.key = "relay_check", .field = &cs_mailserver::relay_check},
        {.key = "registered", .field = &cs_mailserver::registered},
        {.key = "advertising", .field = &cs_mailserver::advertising},
        {.key = "has_identity", .field = &cs_mailserver::has_identity},
        {.key = "register_waiting", .field = &cs_mailserver::register_waiting},
    };
    // The default is 0, so a flag missing from the answer is cleared, not kept. An answer
    // therefore has to carry the full set.
    for (const flag_row &f : k_flags) m.*f.field = json_get_bool(answer, f.key, 0) == 1;
    text_copy(m.key_mailbox, sizeof m.key_mailbox, model_text(answer, "key_mailbox").c_str());
    m.key_id = json_get_int64(answer, "key_id", 0);
    const std::string fp = model_text(answer, "identity_fp");
    // Unlike the key mailbox above, the fingerprint survives an answer that does not give one.
    if (!fp.empty()) text_copy(m.identity_fp, sizeof m.identity_fp, fp.c_str());
    m.waiting_since_ms = json_get_int64(answer, "register_waiting_since_ms", 0);
    m.status_loaded = true;
}

void mailserver_model_apply_station_code(cs_mailserver *mp, const char *answer, int64_t now_s) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    const std::string code = model_text(answer, "code"), mailbox = model_text(answer, "mailbox");
    if (!code.empty()) {
        text_copy(m.station_code, sizeof m.station_code, code.c_str());
        // The answer gives a duration and the model keeps an end time: now_s 1000 with valid_s 600
        // expires at 1600. Both are seconds, not the milliseconds used for the waiting time.
        m.station_code_expiry_s = now_s + json_get_int64(answer, "valid_s", 0);
    } else {
        // Code and expiry are dropped together, so no expiry outlives its code. The mailbox below
        // is replaced only when the answer names one.
        m.station_code[0] = '\0';
        m.station_code_expiry_s = 0;
    }
    if (!mailbox.empty()) text_copy(m.station_code_mailbox, sizeof m.station_code_mailbox, mailbox.c_str());
}

void mailserver_model_apply_otp(cs_mailserver *mp, const char *answer, int64_t now_s) {
    if (!mp || !answer) return;
    cs_mailserver &m = *mp;
    const std::string code = model_text(answer, "code");
    // An empty code is copied too, which clears the old one; the expiry then becomes 0 to match.
    // Unlike the station code, mailbox and portal address are overwritten by each answer.
    text_copy(m.otp, sizeof m.otp, code.c_str());
    text_copy(m.otp_mailbox, sizeof m.otp_mailbox, model_text(answer, "mailbox").c_str());
    text_copy(m.otp_portal_url, sizeof m.otp_portal_url, model_text(answer, "portal_url").c_str());
    m.otp_expiry_s = code.empty() ? 0 : now_s + json_get_int64(answer, "valid_s", 0);
}

namespace {

// The order of these members is a contract: mailserver_model_apply_event fills them by position
// from its field list. A member added or moved here needs the same change in both lists there, or
// handlers read the wrong values without a compile error.
struct ms_event {
    json_value ok, unread, fetched, fetch_failed, key_id, keys, added, newest_ms, issued, codes_left, waiting,
        waiting_since_ms, gateway, unread_total, page, pages, entries, source, topics, topic, subscribed;
    char reason[256];
};

bool flag(const json_value &v, bool def) { return model_value_bool(v, def); }

// The bounds are those of a 32-bit int, so the cast does not cut off high bits.
int num(const json_value &v, int def) { return int(model_value_in(v, def, INT32_MIN, INT32_MAX)); }

void checked(client_state *cs, cs_mailserver &m, const ms_event &e) {
    // A missing "ok" counts as failure. The unread count from the last good check stays as it was.
    if (!flag(e.ok, false)) {
        std::snprintf(m.status, sizeof m.status, "Mail not checked. %s", e.reason);
        cs_toast(cs, TOAST_ERROR, "messages", "Mail not checked: see Mailbox (net)");
        return;
    }
    m.unread_at_server = num(e.unread, 0);
    const int fetched = num(e.fetched, 0), failed = num(e.fetch_failed, 0);
    // Failures are tested first so that a partial success is not reported as a full one: 3 fetched
    // and 1 failed names both numbers and the reason. The unread count is shown only when nothing
    // was fetched and nothing failed.
    if (failed > 0)
        std::snprintf(m.status, sizeof m.status, "Checked: %d fetched, %d could not be fetched: %s", fetched, failed, e.reason);
    else if (fetched < 1)
        std::snprintf(m.status, sizeof m.status, "Checked: %d unread at the mail server", m.unread_at_server);
    else
        std::snprintf(m.status, sizeof m.status, "Checked: %d fetched into your inbox", fetched);
}

void register_result(client_state *cs, cs_mailserver &m, const ms_event &e) {
    // A refusal changes the status line only; the registered flag, the key id and the waiting flag
    // keep their values.
    if (!flag(e.ok, false)) {
        std::snprintf(m.status, sizeof m.status,
                      "Not registered. %s This station made its own key pair; the mail server has not accepted it yet.",
                      e.reason);
        cs_toast(cs, TOAST_ERROR, "messages", "Not registered: see Mailbox (net) for why");
        return;
    }
    m.registered = true;
    m.key_id = model_value_int(e.key_id, 0);
    // Acceptance also ends the wait for a gateway, without needing a separate register_waiting
    // event.
    m.register_waiting = false;
    std::snprintf(m.status, sizeof m.status, "Registered: the mail server accepted this station's key (key #%d).",
                  int(m.key_id));
    cs_toast(cs, TOAST_SUCCESS, "messages", "Mail server: registered");
}

void station_keys(client_state *cs, cs_mailserver &m, const ms_event &e) {
    const int keys = num(e.keys, 0);
    // Without "added" the change gets a plain sentence and no toast; the warning is kept for a new
    // key.
    if (!flag(e.added, false)) {
        std::snprintf(m.status, sizeof m.status, "This mailbox's station keys changed: it now has %d.", keys);
        return;
    }
    // Either empty or text with its own leading space, so the sentence below reads correctly with
    // and without a time.
    char when[48] = "";
    const int64_t newest = model_value_int(e.newest_ms, 0);
    if (newest > 0) {
        // The event gives milliseconds and time_t here counts seconds, so the remainder is
        // dropped.
        const time_t t = time_t(newest / 1000);
        struct tm tm{};
        // When strftime returns 0 the array contents are undefined, so the text is emptied before
        // it is printed.
        if (gmtime_r(&t, &tm) && strftime(when, sizeof when, " at %Y-%m-%d %H:%M UTC", &tm) == 0) when[0] = '\0';
    }
    std::snprintf(m.status, sizeof m.status,
                  "A station key was added to this mailbox%s; it now has %d. If you did not add one, someone else can "
                  "pick up and send this mailbox's mail: see the Stations tab in the mail portal.",
                  when, keys);
    cs_toast(cs, TOAST_WARNING, "messages:mailbox", "A station key was added to your mailbox: see Mailbox (net)");
}

void signin_codes(client_state *cs, cs_mailserver &m, const ms_event &e) {
    // Cleared before the outcome is looked at, because a refusal ends the refresh just as new
    // codes do.
    m.refresh_in_flight = false;
    if (!flag(e.ok, false)) {
        std::snprintf(m.status, sizeof m.status, "No new sign-in codes. %s", e.reason);
        cs_toast(cs, TOAST_ERROR, "messages", "Sign-in codes not refreshed: see Mailbox (net)");
    } else if (flag(e.issued, false)) {
        std::snprintf(m.status, sizeof m.status,
                      "Five new sign-in codes: write them down (Mailbox (net), Sign-in codes). Any older ones no longer "
                      "work.");
        // Only newly issued codes settle the request; the two other outcomes leave this flag
        // alone.
        m.codes_requested = false;
    } else {
        const int left = num(e.codes_left, 0);
        std::snprintf(m.status, sizeof m.status,
                      "This mailbox already has %d unused sign-in code%s, made earlier or by another station of this "
                      "mailbox. Refresh codes makes five new ones here and retires those.",
                      left, left == 1 ? "" : "s");
    }
}

void portal_link(client_state *cs, cs_mailserver &m, const ms_event &e) {
    // A link event that arrives when no link is awaited is ignored, so it can neither raise a
    // toast nor set a flag.
    if (!m.link_waiting) return;
    if (flag(e.ok, false)) {
        // link_waiting stays set here: success only marks the link as ready to take, while a
        // failure below ends the wait itself.
        m.link_take = true;  // the portal link tick takes it
        return;
    }
    m.link_waiting = false;
    m.link_failed = true;
    std::snprintf(m.status, sizeof m.status, "No sign-in link. %s Sign in to the web portal makes a code instead.", e.reason);
    cs_toast(cs, TOAST_ERROR, "messages:mailbox", "No sign-in link: see Mailbox (net)");
}

void register_waiting(client_state *, cs_mailserver &m, const ms_event &e) {
    m.register_waiting = flag(e.waiting, false);
    m.waiting_since_ms = model_value_int(e.waiting_since_ms, 0);
    char gateway[16];
    model_value_copy(e.gateway, gateway, sizeof gateway);
    if (m.register_waiting)
        std::snprintf(m.status, sizeof m.status, "Waiting for a gateway: the station will ask the first one it hears.");
    else if (gateway[0])
        std::snprintf(m.status, sizeof m.status, "Heard %s: asked it to register this station.", gateway);
}

void list_ota(client_state *, cs_mailserver &m, const ms_event &e) {
    // A page that does not name its gateway keeps the name from an earlier one, which the status
    // line below then uses.
    if (e.gateway.kind != JSON_KIND_ABSENT) model_value_copy(e.gateway, m.listing_gateway, sizeof m.listing_gateway);
    m.listing_unread_total = num(e.unread_total, 0);
    m.listing_pages = num(e.pages, 0);
    // Page 0 starts the listing again and later pages add to it. An event without a page number
    // reads as page 0, so it also starts over.
    if (num(e.page, 0) == 0) m.listing_count = 0;
    json_walk w;
    json_value el;
    if (json_array_open(&w, e.entries)) {
        // 16 is the size of m.listing and must change with it. The count is tested before the next
        // element is taken, so pages of 10 and 10 entries fill 16 places and the rest are left
        // out.
        while (m.listing_count < 16 && json_array_next(&w, &el)) {
            // An element that is not an object is passed over before a place is taken, so it
            // leaves no blank row.
            if (el.kind != JSON_KIND_OBJECT) continue;
            model_field f[] = {{"from", {}}, {"subject", {}}, {"crc16", {}}, {"bytes", {}}};
            model_read_fields(el, f);
            cs_mail_listing_entry &x = m.listing[m.listing_count++];
            model_value_copy(f[0].value, x.from, sizeof x.from);
            model_value_copy(f[1].value, x.subject, sizeof x.subject);
            x.crc16 = num(f[2].value, 0);
            x.bytes = num(f[3].value, 0);
        }
    }
    // The total is the gateway's own number and can exceed the rows kept, for instance 20 held and
    // 16 shown.
    std::snprintf(m.status, sizeof m.status, "Listing from %s: %d held (%d shown)", m.listing_gateway,
                  m.listing_unread_total, m.listing_count);
}

void topics(client_state *, cs_mailserver &m, const ms_event &e) {
    model_value_copy(e.source, m.topics_source, sizeof m.topics_source);
    // Each event replaces the whole list, and this happens before "ok" is read, so a failure that
    // brings no topics leaves it empty.
    m.topic_count = 0;
    json_walk w;
    json_value el;
    if (json_array_open(&w, e.topics)) {
        // 12 is the size of m.topics; further lists are dropped and are not counted in the
        // sentence below.
        while (m.topic_count < 12 && json_array_next(&w, &el)) {
            if (el.kind != JSON_KIND_OBJECT) continue;
            model_field f[] = {{"topic", {}}, {"subscribers", {}}, {"subscribed", {}}};
            model_read_fields(el, f);
            cs_mail_topic &t = m.topics[m.topic_count++];
            char topic[64];
            model_value_copy(f[0].value, topic, sizeof topic);
            text_copy(t.topic, sizeof t.topic, topic, 32);
            t.subscribers = num(f[1].value, 0);
            t.subscribed = flag(f[2].value, false);
        }
    }
    // The default is true here, unlike in the other handlers: a topics event without "ok" is taken
    // as a good list.
    if (flag(e.ok, true))
        std::snprintf(m.status, sizeof m.status, "%d mailing list%s at the mail server (%s)", m.topic_count,
                      m.topic_count == 1 ? "" : "s", m.topics_source);
    else
        std::snprintf(m.status, sizeof m.status, "Mailing lists not listed. %s", e.reason);
}

void sub_result(client_state *, cs_mailserver &m, const ms_event &e) {
    if (e.topic.kind == JSON_KIND_ABSENT) return;
    char topic[64];
    model_value_copy(e.topic, topic, sizeof topic);
    if (flag(e.ok, false)) {
        const bool on = flag(e.subscribed, false);
        // Updates the list already held, so no new listing is needed. A topic that is not in it
        // changes only the status sentence.
        for (int i = 0; i < m.topic_count; i++)
            if (std::strcmp(m.topics[i].topic, topic) == 0) m.topics[i].subscribed = on;
        std::snprintf(m.status, sizeof m.status, "%s: now %s", topic, on ? "subscribed" : "unsubscribed");
    } else {
        std::snprintf(m.status, sizeof m.status, "%s: not changed. %s", topic, e.reason);
    }
}

void avail_ota(client_state *, cs_mailserver &m, const ms_event &e) {
    m.unread_at_server = num(e.unread, 0);
    char gateway[16];
    model_value_copy(e.gateway, gateway, sizeof gateway);
    // Without a gateway name the sentence begins with "A gateway" instead of a blank.
    std::snprintf(m.status, sizeof m.status, "%s reports %d mail waiting (delivery follows)",
                  gateway[0] ? gateway : "A gateway", m.unread_at_server);
}

struct ms_event_row {
    const char *event;
    void (*apply)(client_state *cs, cs_mailserver &m, const ms_event &e);
};

// Names are compared exactly, including case. A new event needs a row here, and a place in
// ms_event if its handler reads a field not yet listed there.
const ms_event_row k_ms_events[] = {
    {.event = "mailserver_checked", .apply = checked},
    {.event = "mailserver_register_result", .apply = register_result},
    {.event = "mailserver_station_keys", .apply = station_keys},
    {.event = "mailserver_signin_codes", .apply = signin_codes},
    {.event = "mailserver_portal_link", .apply = portal_link},
    {.event = "mailserver_register_waiting", .apply = register_waiting},
    {.event = "mail_list_ota", .apply = list_ota},
    {.event = "mail_topics", .apply = topics},
    {.event = "mail_list_sub_result", .apply = sub_result},
    {.event = "mail_avail_ota", .apply = avail_ota},
};

}  // namespace

void mailserver_model_apply_event(client_state *cs, const char *event) {
    cs_mailserver *m = cs ? cs->mailserver : nullptr;
    if (!m || !event) return;
    // The position in this list is the index used below: 0 is the name, 1 the reason text, and 2
    // to 22 fill ms_event in order. Append or insert with care, since an insertion shifts the
    // indexes after it.
    model_field f[] = {{"event", {}},      {"reason_text", {}},   {"ok", {}},           {"unread", {}},
                       {"fetched", {}},    {"fetch_failed", {}},  {"key_id", {}},       {"keys", {}},
                       {"added", {}},      {"newest_ms", {}},     {"issued", {}},       {"codes_left", {}},
                       {"waiting", {}},    {"waiting_since_ms", {}}, {"gateway", {}},   {"unread_total", {}},
                       {"page", {}},       {"pages", {}},         {"entries", {}},      {"source", {}},
                       {"topics", {}},     {"topic", {}},         {"subscribed", {}}};
    // The whole event text is wrapped as one object value, so model_read_fields can look up its
    // members as it does for list elements.
    model_read_fields(json_value{JSON_KIND_OBJECT, event, std::strlen(event)}, f);
    char name[40];
    model_value_copy(f[0].value, name, sizeof name);
    const ms_event_row *row = nullptr;
    for (const ms_event_row &r : k_ms_events)
        if (std::strcmp(r.event, name) == 0) row = &r;
    // An event without a row here is dropped before the model or the status line is touched.
    if (!row) return;
    ms_event e{f[2].value,  f[3].value,  f[4].value,  f[5].value,  f[6].value,  f[7].value,  f[8].value,
               f[9].value,  f[10].value, f[11].value, f[12].value, f[13].value, f[14].value, f[15].value,
               f[16].value, f[17].value, f[18].value, f[19].value, f[20].value, f[21].value, f[22].value, {}};
    model_value_copy(f[1].value, e.reason, sizeof e.reason);
    // Handlers print the reason straight into their sentences, so it is given a text here once
    // instead of being tested in each of them.
    if (!e.reason[0]) text_copy(e.reason, sizeof e.reason, "The station did not say why (see its log).");
    row->apply(cs, *m, e);
}

namespace {

void on_event(client_state *cs, const char *, const char *event) { mailserver_model_apply_event(cs, event); }

void on_status(client_state *cs, const char *answer, const char *err) {
    // A failed request leaves the model as it was, including status_loaded, so earlier values
    // remain on show.
    if (cs && !err && answer) mailserver_model_apply_status(cs->mailserver, answer);
}

// The first row routes the pushed stream to the event table, the second the status answer to the
// apply function; fields a row does not use are null.
const cr_row k_rows[] = {
    {.stream = "mailserver", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
    // Asked at every sign-in, so the Mail window and Get Mail know the station's standing at once.
    {.stream = nullptr,
     .type = nullptr,
     .on_event = nullptr,
     .answer = "cs_mailserver_on_status_resp",
     .on_answer = on_status},
};

}  // namespace

bool mailserver_model_register() { return cr_register("mailserver", k_rows); }
