/*
 * Builds the JSON bodies of distress calls and acknowledgments and runs the state around sending
 * them, all kept in the shared cs_emergency record. A queued call goes through cs_emergency_sent,
 * which shows it as active at once; the handlers in ROWS then correct that picture as answers come
 * back. A refusal because of the inhibit opens a question, cs_emergency_inhibit_answer takes the
 * operator's yes or no, and a yes waits in state 2 until on_lifted or on_lift_failed ends it.
 * After the lift, cs_emergency_resent applies the state change of the repeated request. The
 * waiting field outlives the question, because these later steps still read it.
 */
#include "client/models/emergency_send.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/emergency_model.h"
#include "client/models/notify.h"
#include "client/models/station_model.h"
#include "common/json.h"
#include "common/text.h"

namespace {

constexpr int KIND_REAL = 1, KIND_DRILL = 2;

// The word goes into the call_kind field of both bodies, so these strings are part of the request
// format. A number outside 1 to 3 becomes "unset" and is not rejected.
const char *kind_word(int kind) {
    return kind == 1 ? "real" : kind == 2 ? "drill" : kind == 3 ? "conflict" : "unset";
}

void not_sent(const char *text) { np_toast(NP_EMERG_NOT_SENT, 3, text, "emergency:declare"); }

void open_question(cs_emergency *m, int waiting) {
    m->question_state = 1;
    m->waiting = waiting;
}

// cs_emergency_sent clears the drill choice as soon as a call is queued. When that call does not
// go out, the choice is set again from the kind last sent, so that a second try of a drill does
// not leave as a real call.
void drill_back(cs_emergency *m) { m->form.drill_choice = m->last_send_kind == KIND_DRILL; }

// ---- the answers the actions hand over ----

void on_send_replied(client_state *cs, const char *, const char *) {
    cs_emergency *m = cs->emergency;
    // The test keeps the count from going below zero on an extra reply. Zero matters elsewhere: it
    // is what lets cs_emergency_sent take a new snapshot and the refusal handlers change the own
    // call's state.
    if (m->sends_outstanding > 0) m->sends_outstanding--;
}

void on_send_refused(client_state *cs, const char *, const char *) {
    cs->emergency->own_active = false;
    cs->emergency->own_kind = 0;
}

void on_send_refused_real_armed(client_state *cs, const char *, const char *) {
    cs_emergency *m = cs->emergency;
    // While another send is unanswered, the own call stays as it is shown. This handler does not
    // lower the count itself; on_send_replied does.
    if (m->sends_outstanding > 0) return;
    m->own_active = true;
    m->own_kind = KIND_REAL;
}

// Handles a distress call refused by the inhibit. While a lift is under way (state 2) the refusal
// is ignored. If the open question is about something else, that question stays and the operator
// only gets a notice, since the record has room for one question at a time. Otherwise the question
// opens with waiting 0, or is simply set again if it was already open for a distress call.
void on_inhibit_refused(client_state *cs, const char *, const char *) {
    cs_emergency *m = cs->emergency;
    if (m->question_state == 2) return;
    if (m->question_state == 1 && m->waiting != 0) {
        not_sent("Distress call not sent: the station is inhibited.");
        return;
    }
    // Goes back to the snapshot cs_emergency_sent took before the first unanswered send. With
    // sends still out, the snapshot is left for a later answer.
    if (m->sends_outstanding == 0) {
        m->own_active = m->saved_active;
        m->own_kind = m->saved_kind;
    }
    open_question(m, 0);
}

// Shared by all-clears and acknowledgments: type is also the value stored in waiting, 1 for an
// all-clear and 2 for an acknowledgment, so the two numberings must stay the same.
void hold_refused(cs_emergency *m, int type) {
    if (m->question_state == 2) return;
    if (m->question_state == 1 && m->waiting != type) {
        not_sent(type == 1 ? "All-clear not sent: the station is inhibited."
                           : "Acknowledgment not sent: the station is inhibited.");
        return;
    }
    // Only an all-clear changed the own call beforehand, in cs_emergency_clearing, so only its
    // refusal has something to put back. An acknowledgment leaves the own call alone.
    if (type == 1) {
        m->own_active = m->pre_clear_active;
        m->own_kind = m->pre_clear_kind;
    }
    open_question(m, type);
}

void on_hold_refused_all_clear(client_state *cs, const char *, const char *) { hold_refused(cs->emergency, 1); }

void on_hold_refused_ack(client_state *cs, const char *, const char *) { hold_refused(cs->emergency, 2); }

// Serves both the plain and the hard "asked for" answers. An open or lifting question of another
// sort wins, and this one is then dropped without a notice.
void on_asked_for(client_state *cs, const char *answer, const char *) {
    cs_emergency *m = cs->emergency;
    if (m->question_state != 0) return;
    char *what = answer ? json_get_string(answer, "what") : nullptr;
    char *text = answer ? json_get_string(answer, "error") : nullptr;
    // A missing or unknown "what" counts as 0, a distress call.
    m->what = what && std::strcmp(what, "all_clear") == 0 ? 1 : what && std::strcmp(what, "ack") == 0 ? 2 : 0;
    // Copied before the frees below, since the record must not keep a pointer into the parsed
    // answer. An empty result makes cs_emergency_ask_text use its built-in sentence.
    text_copy(m->station_text, sizeof m->station_text, text ? text : "", sizeof m->station_text - 1, TEXT_CUT_UTF8);
    std::free(what);
    std::free(text);
    open_question(m, 3);
}

void on_lifted(client_state *cs, const char *, const char *) {
    cs_emergency *m = cs->emergency;
    // Only a lift under way is closed; a question that is still being asked stays open. The
    // waiting value is kept for cs_emergency_lift_resends and cs_emergency_resent.
    if (m->question_state == 2) m->question_state = 0;
}

void on_lift_failed(client_state *cs, const char *, const char *err) {
    cs_emergency *m = cs->emergency;
    // Closing the question leaves waiting unchanged, and the message and the drill choice below
    // both depend on it.
    m->question_state = 0;
    const char *why = err && err[0] ? err : "no reason given";
    char text[256];
    switch (m->waiting) {
        case 2:
            std::snprintf(text, sizeof text, "Acknowledgment NOT sent: the inhibit could not be lifted (%s).", why);
            break;
        case 4:
            std::snprintf(text, sizeof text, "The inhibit could not be lifted (%s): your distress call is still held.",
                          why);
            break;
        case 1:
            std::snprintf(text, sizeof text, "All-clear NOT sent: the inhibit could not be lifted (%s).", why);
            break;
        default:
            std::snprintf(text, sizeof text, "Distress call NOT sent: the inhibit could not be lifted (%s).", why);
            break;
    }
    // Only a distress call uses the drill choice, so the other requests leave the form as the
    // operator has it.
    if (m->waiting == 0) drill_back(m);
    not_sent(text);
}

// Each row binds one answer name to its handler and leaves the stream side null. The actions refer
// to these steps by name, so a renamed string has to change on both sides.
const cr_row ROWS[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_send_replied",
     .on_answer = on_send_replied},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_send_refused",
     .on_answer = on_send_refused},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_send_refused_real_armed",
     .on_answer = on_send_refused_real_armed},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_inhibit_refused",
     .on_answer = on_inhibit_refused},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_hold_refused_all_clear",
     .on_answer = on_hold_refused_all_clear},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_hold_refused_ack",
     .on_answer = on_hold_refused_ack},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_inhibit_on_asked_for",
     .on_answer = on_asked_for},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_inhibit_on_asked_for_hard",
     .on_answer = on_asked_for},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_inhibit_lifted",
     .on_answer = on_lifted},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_inhibit_lift_failed",
     .on_answer = on_lift_failed},
};

}  // namespace

bool emergency_send_register() { return cr_register("emergency sending", ROWS); }

int cs_emergency_send_body(char *buf, size_t size, int kind, int environment, int nature, int severity, int pob_class,
                           int mobility, int position_source, int position_uncertainty, const char *identity,
                           const char *detail, double lat, double lon) {
    // Without room for even the ending NUL nothing is written; in all other cases buf is a valid
    // string from here on, also on failure.
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    char coords[64] = "";
    // The fragment carries its own trailing comma, so it can be left out whole without breaking
    // the JSON around it. Latitude 51.5 and longitude -0.12 give "lat":51.500000,"lon":-0.120000,
    // and one NaN drops both.
    if (!std::isnan(lat) && !std::isnan(lon)) std::snprintf(coords, sizeof coords, "\"lat\":%.6f,\"lon\":%.6f,", lat, lon);
    const struct {
        const char *name;
        int value;
    } codes[] = {{"environment", environment},        {"nature", nature},     {"severity", severity},
                 {"pob_class", pob_class},            {"mobility", mobility}, {"position_source", position_source},
                 {"position_uncertainty", position_uncertainty}};
    std::string run;
    // Zero is a real code and is sent; only negative ones are skipped. Environment -1, nature 2
    // and severity 0 yield "nature":2,"severity":0, with the comma again belonging to the entry.
    for (const auto &c : codes)
        if (c.value >= 0) run += "\"" + std::string(c.name) + "\":" + std::to_string(c.value) + ",";
    if (run.size() >= 256) return -1;
    char *id = json_escape_string(identity ? identity : "");
    char *de = json_escape_string(detail ? detail : "");
    // One of the two may have been allocated, so both are freed; free accepts null.
    if (!id || !de) {
        std::free(id);
        std::free(de);
        return -1;
    }
    const int n = std::snprintf(buf, size, "{\"call_kind\":\"%s\",%s%s\"identity\":\"%s\",\"detail\":\"%s\"}",
                                kind_word(kind), coords, run.c_str(), id, de);
    std::free(id);
    std::free(de);
    // snprintf returns the length the whole body needs, without the NUL. A length equal to size
    // already means a cut body, so a 2304-byte buffer holds at most 2303 characters. The buffer is
    // emptied so that half a JSON object cannot be sent by mistake.
    if (n < 0 || size_t(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

// Works like cs_emergency_send_body: length on success, -1 with an empty buffer when the text does
// not fit or escaping fails. A null contact is sent as an empty string.
int cs_emergency_ack_body(char *buf, size_t size, int kind, int incident_seq, int crc16, const char *contact) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    char *c = json_escape_string(contact ? contact : "");
    if (!c) return -1;
    const int n = std::snprintf(buf, size, "{\"call_kind\":\"%s\",\"incident_seq\":%d,\"crc16\":%d,\"contact\":\"%s\"}",
                                kind_word(kind), incident_seq, crc16, c);
    std::free(c);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

// Turns the form's position choice into the source number of the body: choice 0 becomes source 1,
// choice 1 becomes source 2, and no usable position is source 0. A chosen position that is missing
// does not fall back to the other one. The uncertainty is passed on only together with a position,
// otherwise it stays -1 and is left out.
int cs_emergency_form_body(const client_state *cs, int kind, char *buf, size_t size) {
    if (!cs || !cs->emergency) return -1;
    const cs_emergency_form &f = cs->emergency->form;
    int source = 0, uncertainty = -1;
    double lat = NAN, lon = NAN;
    if (f.position_choice == 0 && cs->own_position_set) {
        source = 1;
        lat = cs->own_lat;
        lon = cs->own_lon;
        uncertainty = f.position_uncertainty;
    } else if (f.position_choice == 1 && !std::isnan(f.entered_lat) && !std::isnan(f.entered_lon)) {
        source = 2;
        lat = f.entered_lat;
        lon = f.entered_lon;
        uncertainty = f.position_uncertainty;
    }
    return cs_emergency_send_body(buf, size, kind, f.environment, f.nature, f.severity, f.pob_class, f.mobility, source,
                                  uncertainty, f.identity, f.detail, lat, lon);
}

int cs_emergency_new_kind(const cs_emergency *m) { return m && m->form.drill_choice ? KIND_DRILL : KIND_REAL; }

// Call it once for each queued send, since each call raises the count that one reply lowers.
int cs_emergency_sent(cs_emergency *m, int kind) {
    if (!m) return 0;
    // The snapshot is taken only for the first of several overlapping sends. If two calls are
    // queued from an idle state, the second one sees own_active already true; saving that would
    // make a refusal bring back a call that never went out.
    if (m->sends_outstanding == 0) {
        m->saved_active = m->own_active;
        m->saved_kind = m->own_kind;
    }
    m->own_active = true;
    m->sends_outstanding++;
    m->own_kind = kind;
    // The drill choice holds for one call. The next one is real unless the operator chooses again.
    m->form.drill_choice = false;
    return m->sends_outstanding;
}

// The copy has to come before own_active is cleared, because hold_refused restores from it when
// the all-clear is refused. own_kind is left for the caller: cs_emergency_resent sets it to 0
// afterwards.
void cs_emergency_clearing(cs_emergency *m) {
    if (!m) return;
    m->pre_clear_active = m->own_active;
    m->pre_clear_kind = m->own_kind;
    m->all_clear_pass = 0;
    m->own_active = false;
}

bool cs_emergency_inhibit_asking(const cs_emergency *m) { return m && m->question_state == 1; }

void cs_emergency_ask_resumed(cs_emergency *m) {
    if (m && m->question_state == 0 && m->own_active) open_question(m, 4);
}

// Covers both asking and lifting. Questions about other requests stay open, because only waiting 4
// depends on the call still being held.
void cs_emergency_close_held_question(cs_emergency *m) {
    if (m && m->question_state != 0 && m->waiting == 4) m->question_state = 0;
}

// Starts from the distress call wording, which also serves waiting 0 and a null record, and
// replaces only what differs. The question may point into m's station_text, so use the result
// before the record changes or is destroyed; the other texts are string literals.
emergency_ask_texts cs_emergency_ask_text(const cs_emergency *m) {
    static const char *const LIFT_Q = "Station is inhibited from transmitting. Check radio. Disable inhibit and transmit?";
    emergency_ask_texts t{.title = "Station is inhibited", .question = LIFT_Q,
                          .note = "Your distress call has not been sent yet.", .confirm = "Disable inhibit and transmit",
                          .cancel = "Cancel"};
    if (!m) return t;
    switch (m->waiting) {
        case 1:
            t.note = "Your all-clear has not been sent yet.";
            break;
        case 2:
            t.note = "Your acknowledgment has not been sent yet.";
            break;
        case 3:
            t.confirm = "Inhibit anyway";
            t.cancel = "Do not inhibit";
            if (m->what == 1) {
                t.title = "All-clear is being sent";
                t.question = "Your all-clear is being sent. Inhibit stops it from going out. Inhibit anyway?";
                t.note = "It goes on when you lift the inhibit.";
            } else if (m->what == 2) {
                t.title = "Acknowledgment is armed";
                t.question =
                    "Your acknowledgment of a distress call is armed. Inhibit stops it from going out. Inhibit anyway?";
                t.note = "It stays armed, and goes on when you lift the inhibit.";
            } else {
                t.title = "Distress call is repeating";
                t.question = "A distress call is repeating. Inhibit stops it from going out. Inhibit anyway?";
                t.note = "It stays armed, and goes on when you lift the inhibit.";
            }
            // The station's own sentence replaces just the question. Title, note and buttons still
            // follow from what, so they keep matching the transmission concerned.
            if (m->station_text[0]) t.question = m->station_text;
            break;
        case 4:
            t.title = "Distress call is waiting";
            t.question =
                "A distress call from before the restart is waiting. Station is inhibited from transmitting. Check "
                "radio. Disable inhibit and transmit?";
            t.note = "Until you lift the inhibit it stays armed and nothing is sent.";
            break;
        default:
            break;
    }
    return t;
}

// A yes to waiting 3 ends the question at once, since the inhibit is to be switched on and nothing
// has to be lifted. Any other yes moves to state 2, which blocks further questions until the lift
// is answered. A no closes the question and tells the operator what did not happen.
int cs_emergency_inhibit_answer(cs_emergency *m, bool yes) {
    if (!m || m->question_state != 1) return EMERGENCY_DO_NOTHING;
    if (yes && m->waiting == 3) {
        m->question_state = 0;
        return EMERGENCY_INHIBIT_ANYWAY;
    }
    if (yes) {
        m->question_state = 2;
        return EMERGENCY_LIFT_THEN_SEND;
    }
    m->question_state = 0;
    switch (m->waiting) {
        case 0:
            // Forgets the kept request, so a call the operator declined is no longer there to be
            // repeated by a later resend.
            m->last_command[0] = m->last_args[0] = '\0';
            drill_back(m);
            not_sent("Distress call not sent: the station is inhibited.");
            break;
        case 1:
        case 2:
            m->last_command[0] = m->last_args[0] = '\0';
            not_sent(m->waiting == 1 ? "All-clear not sent: the station is inhibited."
                                     : "Acknowledgment not sent: the station is inhibited.");
            break;
        case 3:
            // The kept request is left alone here: the operator chose to let the transmission go
            // on.
            not_sent("Inhibit not switched on: your emergency transmission is still going out.");
            break;
        default:
            not_sent("Your distress call is held: the station is inhibited.");
            break;
    }
    return EMERGENCY_DO_NOTHING;
}

// Meant for the raw inputs of one moment: confirm wins if it arrives together with cancel or
// escape, and escape counts as a no. With no question open all three are ignored.
int cs_emergency_ask_input(cs_emergency *m, bool confirm, bool cancel, bool escape) {
    if (!cs_emergency_inhibit_asking(m)) return EMERGENCY_DO_NOTHING;
    if (confirm) return cs_emergency_inhibit_answer(m, true);
    if (cancel || escape) return cs_emergency_inhibit_answer(m, false);
    return EMERGENCY_DO_NOTHING;
}

bool cs_emergency_lift_resends(const cs_emergency *m) { return m && m->waiting != 4; }

// Follows cs_emergency_lift_resends and applies the state change the first try would have made. An
// acknowledgment (waiting 2) changes nothing in either case, since it never touches the own call.
void cs_emergency_resent(cs_emergency *m, bool queued) {
    if (!m) return;
    if (!queued) {
        if (m->waiting == 0) drill_back(m);
        return;
    }
    if (m->waiting == 0) {
        // cs_emergency_sent clears the drill choice, but what the form holds now belongs to the
        // next new call, not to this repeat, so it is saved and put back.
        const bool keep = m->form.drill_choice;
        cs_emergency_sent(m, m->last_send_kind);
        m->form.drill_choice = keep;
    } else if (m->waiting == 1) {
        cs_emergency_clearing(m);
        // Set after cs_emergency_clearing, which has to copy the old kind for a possible refusal
        // first.
        m->own_kind = 0;
    }
}

// Asks about a held call at most once per connection. The first report of a call held by the
// inhibit opens the question if the own call is active; the same report again returns early, so an
// operator who said no is not asked anew. cs_emergency_connection_lost resets config_seen and so
// allows one more question.
void cs_emergency_config_seen(cs_emergency *m, bool held, bool held_inhibit) {
    if (!m) return;
    m->beacon_held = held;
    m->held_inhibited = held && held_inhibit;
    if (!held) {
        m->held_no_audio = false;
        m->held_inhibited = false;
        cs_emergency_close_held_question(m);
        m->config_seen = true;
    } else if (held_inhibit) {
        if (m->config_seen) return;
        // Marked as seen even if no question opens below, for instance because own_active is still
        // false. cs_emergency_ask_resumed can then open it later.
        m->config_seen = true;
        if (m->question_state == 0 && m->own_active) open_question(m, 4);
    } else {
        // Held for a reason other than the inhibit: lifting the inhibit would not release the
        // call, so a question offering that is closed.
        cs_emergency_close_held_question(m);
        m->config_seen = true;
    }
}

bool cs_emergency_would_interrupt(const client_state *cs) {
    if (!cs || !cs->emergency || !cs->station || cs->emergency->own_active) return false;
    return std::strcmp(cs->station->mac_state, "TX_TRANSMISSION") == 0;
}

void cs_emergency_connection_lost(cs_emergency *m) {
    if (m) m->config_seen = false;
}

// Updates the held state between configuration reports. With held true it leaves held_inhibited as
// cs_emergency_config_seen last set it, and the question about a held call survives only if that
// flag is still true.
void cs_emergency_set_held(cs_emergency *m, bool held) {
    if (!m) return;
    m->beacon_held = held;
    if (!held) {
        m->held_no_audio = false;
        m->held_inhibited = false;
    }
    if (m->question_state != 0 && m->waiting == 4 && (!held || !m->held_inhibited)) m->question_state = 0;
}

// Makes the same choices as cs_emergency_form_body, so that the window's advice matches what is
// sent; change the two together.
bool cs_emergency_has_position(const client_state *cs) {
    if (!cs || !cs->emergency) return false;
    const cs_emergency_form &f = cs->emergency->form;
    if (f.position_choice == 0) return cs->own_position_set;
    if (f.position_choice == 1) return !std::isnan(f.entered_lat) && !std::isnan(f.entered_lon);
    return false;
}

// Ranks by position first, then by what is wrong, then by who calls. Without a record it returns 3
// and leaves buf untouched; buf may also be null when only the rank is wanted.
int cs_emergency_findability(const client_state *cs, char *buf, size_t size) {
    if (!cs || !cs->emergency) return 3;
    const cs_emergency_form &f = cs->emergency->form;
    const bool pos = cs_emergency_has_position(cs), detail = f.detail[0] != '\0', who = f.identity[0] != '\0';
    // Nature 0 does not count as saying what is wrong, although the body does send it.
    const bool what = f.nature > 0 || detail;
    int r;
    const char *s;
    if (pos && what && who) {
        r = 0;
        s = "Ready to send.";
    } else if (pos && what) {
        r = 0;
        s = "Looks good. Nothing in the call says who you are unless you type it: add a name or callsign.";
    } else if (pos) {
        r = 1;
        s = "Position only. Adding what's wrong (nature) and any detail speeds the right response.";
    } else if (detail) {
        r = 2;
        s = "No position - rescuers cannot locate you directly. Describe where you are in the detail field.";
    } else if (who) {
        r = 3;
        s = "NO POSITION and no detail - rescuers will have only the identity you typed. Add anything you can.";
    } else {
        r = 3;
        s = "NO POSITION, no detail and no identity - rescuers will get no name or callsign at all. Add anything you "
            "can.";
    }
    if (buf && size) text_copy(buf, size, s);
    return r;
}

int cs_emergency_unsendable(const char *charset, const char *identity, const char *detail, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    if (!charset || !charset[0] || !buf || !size) return 0;
    std::string list;
    int added = 0;
    for (const char *text : {identity, detail}) {
        for (const char *p = text; p && *p;) {
            const unsigned char lead = static_cast<unsigned char>(*p);
            size_t n = 1;
            // Gathers the continuation bytes of a UTF-8 character, so that it is listed whole: the
            // bytes C3 A9 give n = 2. The NUL is not a continuation byte, which stops the loop at
            // the end of a cut-off text.
            if (lead >= 0xC0)
                while (n < 7 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) n++;
            const std::string ch(p, n);
            p += n;
            bool ok = false;
            // Only single bytes can be in the set; a multi-byte character is reported without a
            // lookup. Lowercase letters are tested as capitals, so "a" passes when the set has
            // "A", but a reported letter is listed as typed.
            if (n == 1) {
                char c = char(lead);
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                ok = std::strchr(charset, c) != nullptr;
            }
            if (ok) continue;
            // Blanks on both sides make the search match a whole entry of the list, so a repeated
            // character is listed and counted once.
            const std::string needle = " " + ch + " ";
            if ((" " + list + " ").find(needle) != std::string::npos) continue;
            const std::string grown = list.empty() ? ch : list + " " + ch;
            // A character that does not fit is skipped and not counted, so the result is the
            // number listed. With size 4, "# @" fits (3 characters and the NUL) and a third entry
            // does not.
            if (grown.size() + 1 > size) continue;
            list = grown;
            added++;
        }
    }
    text_copy(buf, size, list.c_str());
    return added;
}

// Before the station has given its character set, text_charset is empty and the result is 0, so
// nothing is reported as unsendable.
int cs_emergency_form_unsendable(const cs_emergency *m, char *buf, size_t size) {
    if (!m) {
        if (buf && size) buf[0] = '\0';
        return 0;
    }
    return cs_emergency_unsendable(m->text_charset, m->form.identity, m->form.detail, buf, size);
}
