/*
 * Queues the distress, all-clear, acknowledgement and transmit-inhibit commands, and turns each
 * refusal into a model step, a toast or a log entry. A distress, all-clear or acknowledgement
 * request is stored in cs->emergency before it is queued, so that when the station refuses it
 * because of the inhibit, the same text can go out again later. That path runs from the refusal
 * through a model step to the operator's answer, then the lifting of the inhibit, then the resend.
 * Return values tell only whether a command was queued; the station's verdict arrives later in the
 * callbacks.
 */
#include "client/actions/act_emergency.h"

#include <cstdlib>
#include <cstring>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// Station refusals and requests that never left the client are reported under this one
// notification kind.
const char *const NOT_SENT = "emerg_not_sent";


// An answer that is null or carries no "code" matches nothing. json_get_string hands over an
// allocated string, so it is freed here on both outcomes.
bool code_is(const char *answer, const char *code) {
    char *c = answer ? json_get_string(answer, "code") : nullptr;
    const bool yes = c && std::strcmp(c, code) == 0;
    std::free(c);
    return yes;
}

void remember(client_state *cs, const char *command, const char *args, int kind) {
    emergency_model_remember(cs->emergency, command, args, kind);
}

// A refusal that needs confirmation is not an error for the log: it becomes a question to the
// operator. Other errors are logged, and success needs no step here.
void inhibit_resp_ask(const char *answer, const char *err, client_state *cs, bool hard) {
    if (!err) return;
    if (code_is(answer, "emergency_inhibit_needs_confirm")) {
        // Stored before the model step, because act_emergency_inhibit_anyway reads it once the
        // operator has answered and must repeat the same kind of inhibit.
        cs->emergency->hard_question = hard;
        model_step(cs, hard ? "cs_emergency_inhibit_on_asked_for_hard" : "cs_emergency_inhibit_on_asked_for", answer, err);
        return;
    }
    log_error_handler(answer, err, cs);
}

void set_tx_inhibit_resp(const char *answer, const char *err, void *user) {
    inhibit_resp_ask(answer, err, static_cast<client_state *>(user), false);
}

// The user pointer carries only the client state, so the hard and the ordinary inhibit need a
// callback each to tell them apart.
void set_tx_inhibit_hard_resp(const char *answer, const char *err, void *user) {
    inhibit_resp_ask(answer, err, static_cast<client_state *>(user), true);
}

// The "replied" step comes first, on success and failure alike, so the model counts the answer
// before it learns of a refusal. An inhibit refusal then stops without a toast, because the model
// takes it up and the remembered request may still go. Other refusals get their own step, a log
// entry and a toast.
void send_emergency_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    model_step(cs, "cs_emergency_send_replied", answer, err);
    if (!err) return;
    if (code_is(answer, "emergency_refused_inhibit")) {
        model_step(cs, "cs_emergency_inhibit_refused", answer, err);
        return;
    }
    model_step(cs, code_is(answer, "emergency_refused_real_armed") ? "cs_emergency_send_refused_real_armed"
                                                                    : "cs_emergency_send_refused",
               answer, err);
    log_error_handler(answer, err, cs);
    toast_refusal_kind(answer, err, cs, NOT_SENT);
}

// kind is 1 for an all-clear and 2 for an acknowledgement; it only picks which model step hears
// that the inhibit held the request back.
void held_or_toast_resp(const char *answer, const char *err, client_state *cs, int kind) {
    if (!err) return;
    if (code_is(answer, "emergency_refused_inhibit")) {
        model_step(cs, kind == 1 ? "cs_emergency_hold_refused_all_clear" : "cs_emergency_hold_refused_ack", answer, err);
        return;
    }
    log_error_handler(answer, err, cs);
    toast_refusal_kind(answer, err, cs, NOT_SENT);
}

void all_clear_resp(const char *answer, const char *err, void *user) {
    held_or_toast_resp(answer, err, static_cast<client_state *>(user), 1);
}

void acknowledge_resp(const char *answer, const char *err, void *user) {
    held_or_toast_resp(answer, err, static_cast<client_state *>(user), 2);
}

void lift_inhibit_then_send_resp(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    // No error but no answer either still counts as a failed lift: the request is resent only once
    // the station has confirmed that the inhibit is off.
    if (err || !answer) {
        model_step(cs, "cs_emergency_inhibit_lift_failed", answer, err ? err : "the station did not answer");
        return;
    }
    // The inhibit is off: the waiting request goes again, unchanged (a held call resumes by itself).
    model_step(cs, "cs_emergency_inhibit_lifted", answer, nullptr);
    if (!cs_emergency_lift_resends(cs->emergency)) return;
    // The flag is up only while the resend is being queued, so code reached from there can tell it
    // from a fresh request. It must drop before cs_emergency_resent is told whether the queueing
    // worked.
    cs->emergency->resending = true;
    const bool queued = act_emergency_resend(cs);
    cs->emergency->resending = false;
    cs_emergency_resent(cs->emergency, queued);
}

}  // namespace

int act_set_tx_inhibit(client_state *cs, bool on) {
    return act_call(cs, "set_tx_inhibit", on ? "{\"inhibit\":true}" : "{\"inhibit\":false}", set_tx_inhibit_resp);
}

int act_tx_switch_press(client_state *cs, int choice) {
    switch (choice) {
        case 1:
            return act_set_tx_inhibit(cs, true);
        case 2:
            return act_set_tx_inhibit(cs, false);
        case 3:
            return act_call(cs, "set_tx_inhibit", "{\"inhibit\":true,\"hard\":true}", set_tx_inhibit_hard_resp);
        default:
            return -1;
    }
}

// A null or empty body, or one that would not fit last_args with its terminator, is refused with a
// toast before anything is remembered, so the previous remembered request stays intact.
bool act_send_emergency(client_state *cs, const char *body, int call_kind) {
    if (!cs) return false;
    if (!body || !body[0] || std::strlen(body) >= sizeof cs->emergency->last_args) {
        cs_notify_toast(cs, NOT_SENT, TOAST_ERROR, "emergency:declare", "Emergency NOT sent: the request could not be built.");
        return false;
    }
    // Remembered before queueing, so the stored copy is in place whenever a refusal arrives.
    remember(cs, "send_emergency", body, call_kind);
    if (act_call(cs, "send_emergency", body, send_emergency_resp) != 0) {
        cs_notify_toast(cs, NOT_SENT, TOAST_ERROR, "emergency:declare", "Emergency NOT sent: the request could not be queued.");
        return false;
    }
    return true;
}

bool act_send_all_clear(client_state *cs) {
    if (!cs) return false;
    remember(cs, "send_all_clear", "{}", 0);
    return act_call(cs, "send_all_clear", "{}", all_clear_resp) == 0;
}

bool act_acknowledge_emergency(client_state *cs, const char *body, int call_kind) {
    if (!cs) return false;
    if (!body || !body[0] || std::strlen(body) >= 512) {
        cs_notify_toast(cs, NOT_SENT, TOAST_ERROR, "emergency:heard",
                        "Acknowledgment NOT sent: the request could not be built.");
        return false;
    }
    remember(cs, "acknowledge_emergency", body, call_kind);
    return act_call(cs, "acknowledge_emergency", body, acknowledge_resp) == 0;
}

// The callback is chosen from the remembered command name, so a resent request has its refusal
// handled just as the first attempt did. Nothing remembered gives false. The stored request is
// left as it is, so it can be resent again.
bool act_emergency_resend(client_state *cs) {
    if (!cs || !cs->emergency->last_command[0]) return false;
    const char *name = cs->emergency->last_command;
    zevra_client_cb cb = std::strcmp(name, "send_all_clear") == 0          ? all_clear_resp
                         : std::strcmp(name, "acknowledge_emergency") == 0 ? acknowledge_resp
                                                                            : send_emergency_resp;
    if (act_call(cs, name, cs->emergency->last_args, cb) != 0) {
        cs_notify_toast(cs, NOT_SENT, TOAST_ERROR, "emergency:declare", "Emergency NOT sent: the request could not be queued.");
        return false;
    }
    return true;
}

int act_emergency_lift_inhibit_then_send(client_state *cs) {
    const int rc = act_call(cs, "set_tx_inhibit", "{\"inhibit\":false}", lift_inhibit_then_send_resp);
    // The same model step reports a lift that was never queued and one the station refused, so the
    // waiting request learns of both.
    if (rc != 0 && cs) model_step(cs, "cs_emergency_inhibit_lift_failed", nullptr, "the request could not be queued");
    return rc;
}

int act_emergency_inhibit_anyway(client_state *cs) {
    if (!cs) return -1;
    return act_call(cs, "set_tx_inhibit",
                    cs->emergency->hard_question ? "{\"inhibit\":true,\"hold_sos\":true,\"hard\":true}"
                                            : "{\"inhibit\":true,\"hold_sos\":true}",
                    log_error_handler);
}

int act_emergency_send_form(client_state *cs, bool update) {
    if (!cs) return 0;
    const int kind = update ? cs->emergency->own_kind : cs_emergency_new_kind(cs->emergency);
    char body[EMERGENCY_BODY_MAX];
    const bool built = cs_emergency_form_body(cs, kind, body, sizeof body) > 0;
    // A form that could not be built is passed on as null, so act_send_emergency raises the toast
    // and there is one place that reports it.
    if (!act_send_emergency(cs, built ? body : nullptr, kind)) return 0;
    return cs_emergency_sent(cs->emergency, kind);
}

bool act_emergency_all_clear(client_state *cs) {
    if (!cs) return false;
    // Must run before the send, while the model still holds the call as it was.
    cs_emergency_clearing(cs->emergency);
    return act_send_all_clear(cs);
}

int act_emergency_answer(client_state *cs, bool yes) {
    if (!cs) return -1;
    switch (cs_emergency_inhibit_answer(cs->emergency, yes)) {
        // The model decides what the answer means. Anything but these two results queues nothing
        // and returns 0, which is also what a successfully queued command returns.
        case EMERGENCY_LIFT_THEN_SEND:
            return act_emergency_lift_inhibit_then_send(cs);
        case EMERGENCY_INHIBIT_ANYWAY:
            return act_emergency_inhibit_anyway(cs);
        default:
            return 0;
    }
}

int act_emergency_cancel(client_state *cs) {
    if (!cs) return -1;
    const int rc = act_cancel_emergency(cs);
    cs->emergency->own_active = false;
    return rc;
}

int act_cancel_emergency(client_state *cs) { return act_call(cs, "cancel_emergency", nullptr, log_error_handler); }

int act_set_emergency_autorelay(client_state *cs, bool on) {
    return act_call(cs, "set_emergency_autorelay", on ? "{\"enabled\":true}" : "{\"enabled\":false}", log_error_handler);
}

int act_get_emergency_codes(client_state *cs) {
    return act_call_model(cs, "get_emergency_codes", nullptr, "cs_emergency_on_codes_resp");
}

int act_get_emergency_stations(client_state *cs) {
    return act_call(cs, "get_emergency_stations", nullptr, log_error_handler);
}
