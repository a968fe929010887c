/*
 * Sends radio, keying, tuning and time-check commands over the client link and feeds the answers
 * into the models. Reads mostly go through call_parse, which hands the answer to a named model
 * parser. Many changes go through call_press, which shows a failure as a toast and on success
 * usually asks for the state again, so the models hold what the station reports and not what was
 * requested. A return value tells only whether the request was taken; the outcome arrives in the
 * callback. Callback records hold a bare client_state pointer, so that object must outlive pending
 * calls.
 */
#include "client/actions/act_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/actions/act_common.h"
#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/rig_model.h"
#include "common/json.h"
#include "common/text.h"

namespace {

const char *const RIG_TAG = "settings:rig";

// Failures are dropped without a toast, and the last applied rig state stays in place.
void on_rig_state_resp(const char *answer, const char *err, void *user) {
    if (err || !answer) return;
    act_apply_rig_state(static_cast<client_state *>(user), answer);
}

// The answer goes to the model's parser named.
struct parse_call {
    client_state *cs;
    // Kept as a bare pointer until the answer comes, so it must outlive the call. Callers pass
    // string literals, which also lets on_press hand its own parser on and then delete its record.
    const char *parser;
};

// Owns the record once the call was accepted, and frees it on failure as well. An error leaves the
// model as it was, with nothing shown.
void on_model_parse(const char *answer, const char *err, void *user) {
    parse_call *p = static_cast<parse_call *>(user);
    if (!err && answer) model_step(p->cs, p->parser, answer, nullptr);
    delete p;
}

// True means the request was accepted, not that an answer was parsed. Ownership of the record
// passes to on_model_parse only when the client returns 0; on any other result it is freed here.
bool call_parse(client_state *cs, const char *name, const char *args, const char *parser) {
    if (!cs) return false;
    parse_call *p = new (std::nothrow) parse_call{cs, parser};
    if (!p) return false;
    if (zevra_client_call(cs->link, name, args, on_model_parse, p) == 0) return true;
    delete p;
    return false;
}

// A failure is told with its tag; success asks for the fresh state.
struct press_call {
    client_state *cs;
    const char *tag;
    // With refresh and parser set, success requests refresh and parses that answer. With refresh
    // alone, the new answer is applied as rig state. With parser alone, the command's own answer
    // is parsed. For example, "get_rig" with a null parser ends in on_rig_state_resp.
    const char *refresh;
    const char *parser;
};

// Any non-null err counts as failure, even an empty one, and then no refresh is sent.
void on_press(const char *answer, const char *err, void *user) {
    press_call *p = static_cast<press_call *>(user);
    if (err) {
        (void)answer;
        cs_toast(p->cs, TOAST_ERROR, p->tag, err);
    } else if (!p->refresh && p->parser) {
        // The answer is the fresh state itself.
        if (answer) model_step(p->cs, p->parser, answer, nullptr);
    } else if (p->refresh) {
        // The follow-up request gets a record of its own, so deleting p below doesn't affect it.
        // If it can't be sent, the model keeps its earlier state.
        if (p->parser)
            call_parse(p->cs, p->refresh, nullptr, p->parser);
        else
            act_call(p->cs, p->refresh, nullptr, on_rig_state_resp);
    }
    delete p;
}

// Returns 0 when the request was accepted, -1 for a null state or failed allocation, otherwise the
// client's own code. As in call_parse, the record is freed here only if the client did not take
// it.
int call_press(client_state *cs, const char *name, const char *args, const char *tag, const char *refresh,
               const char *parser) {
    if (!cs) return -1;
    press_call *p = new (std::nothrow) press_call{cs, tag, refresh, parser};
    if (!p) return -1;
    const int rc = zevra_client_call(cs->link, name, args, on_press, p);
    if (rc != 0) delete p;
    return rc;
}

struct set_rig_call {
    client_state *cs;
    void *slot;  // the settings model's ticket slot, or null
};

// Settles the ticket that act_set_rig opened, then reports the result. On success the answer is
// itself the new rig state, so no second get_rig is needed.
void on_set_rig_resp(const char *answer, const char *err, void *user) {
    set_rig_call *c = static_cast<set_rig_call *>(user);
    if (answer || err) client_seams_settings_ack_answer(c->slot, err == nullptr);
    if (err) {
        // A sign-out is kept out of the log, but the toast below still appears.
        if (!zevra_client_err_is_sign_out(err)) std::fprintf(stderr, "[action] error: %s\n", err);
        char text[160];
        // The fixed wording takes 36 of the 159 usable bytes, so an error longer than 123 bytes is
        // cut off.
        std::snprintf(text, sizeof text, "The radio setting was not accepted: %s", err);
        cs_toast(c->cs, TOAST_ERROR, RIG_TAG, text);
    } else {
        cs_toast(c->cs, TOAST_SUCCESS, RIG_TAG, "Rig configuration applied");
        if (answer) act_apply_rig_state(c->cs, answer);
    }
    delete c;
}

// Any value other than 1 or 2 becomes "auto", so 0 and out-of-range values don't force the line.
const char *line_word(int state) { return state == 1 ? "low" : state == 2 ? "high" : "auto"; }

// Handles refusals only; an accepted tune needs nothing here. The answer can accompany an error
// and carry a "code" that decides how the refusal is shown.
void tune_resp_handler(const char *answer, const char *err, void *user) {
    if (!err) return;
    client_state *cs = static_cast<client_state *>(user);
    // The string is allocated by the JSON helper and must be freed, so it is copied first. A
    // missing code becomes an empty string and takes the plain error path.
    char *code = answer ? json_get_string(answer, "code") : nullptr;
    const std::string c = code ? code : "";
    std::free(code);
    // The outbox is busy: the audio-levels model asks the operator whether to hold it.
    if (c == "outbox_busy") {
        model_step(cs, "cs_tune_on_refused", answer, err);
        return;
    }
    const bool role = c == "insufficient_role";
    // A role refusal is filed under the people settings only when the posture number is 2;
    // otherwise it goes with the radio settings.
    const char *tag = role && cs_posture_number(cs->posture) == 2 ? "organization:people" : RIG_TAG;
    char text[240];
    // The refusal wording is tried only for a role refusal. If it yields nothing, or the code is
    // another one, the raw error is shown, or "Tune refused" when that is empty.
    if (!role || !cs_refusal_text(answer, err, text, sizeof text, cs)) text_copy(text, sizeof text, err[0] ? err : "Tune refused");
    cs_toast(cs, TOAST_ERROR, tag, text);
}

void fzevra_set_error_handler(const char *, const char *err, void *user) {
    if (err) cs_toast(static_cast<client_state *>(user), TOAST_ERROR, "settings:fzevra", err);
}

void keying_set_error_handler(const char *, const char *err, void *user) {
    if (err) cs_toast(static_cast<client_state *>(user), TOAST_ERROR, "settings:keying", err);
}

// Builds a one-key object, such as {"vox":true}. The key is not escaped, so pass only plain
// literal names.
std::string flag_args(const char *key, bool on) {
    return std::string("{\"") + key + "\":" + (on ? "true" : "false") + "}";
}

std::string int_args(const char *key, int64_t v) { return std::string("{\"") + key + "\":" + std::to_string(v) + "}"; }

// An empty error string counts as success here, unlike in the other handlers, and the answer is
// passed on without a null check.
void on_rig_updates(const char *answer, const char *err, void *user) {
    if (err && err[0]) return;
    rig_model_updates_answer(static_cast<client_state *>(user), answer);
}

}  // namespace

void act_apply_rig_state(client_state *cs, const char *answer) { rig_model_apply(cs, answer); }

bool act_get_rig(client_state *cs) { return act_call(cs, "get_rig", nullptr, on_rig_state_resp) == 0; }

// Called every frame. The model is asked whether a request is due only while connected, and it
// judges by session and time, so most of the pacing lies there.
void act_rig_updates_frame(client_state *cs, double now_s) {
    if (!cs || !cs->link || zevra_client_state(cs->link) != ZC_CONNECTED) return;
    if (!rig_model_updates_due(cs->rig, cs->session_id, now_s)) return;
    act_call(cs, "list_rig_updates", "{\"auto_refresh\":true}", on_rig_updates);
}
int act_rig_status(client_state *cs) { return act_call(cs, "rig_status", nullptr, on_rig_state_resp); }
bool act_list_rigs(client_state *cs) { return call_parse(cs, "list_rigs", nullptr, "cs_rig_files_parse"); }

bool act_get_rig_file(client_state *cs, const char *name) {
    if (!name || !name[0]) return false;
    return call_parse(cs, "get_rig_file", ("{\"ini\":\"" + jesc_text(name, 200) + "\"}").c_str(), "cs_rig_info_parse");
}

bool act_list_serial_ports(client_state *cs) { return call_parse(cs, "list_serial_ports", nullptr, "cs_serial_ports_parse"); }

// Returns the ticket that on_set_rig_resp will settle, or 0 when nothing was sent. A missing kind
// returns before a ticket is opened, so there is nothing to settle. With dtr 1 and rts 0 the
// arguments end in "serial_dtr":"low","serial_rts":"auto".
uint32_t act_set_rig(client_state *cs, const char *kind, const char *device, const char *rig_file, int baud,
                     int ptt_line, int ptt_invert, const char *ptt_device, int dtr, int rts) {
    if (!cs || !kind || !kind[0]) return 0;
    const std::string args = "{\"kind\":\"" + jesc_text(kind, 64) + "\",\"device\":\"" + jesc_text(device, 600) +
                             "\",\"ini\":\"" + jesc_text(rig_file, 600) + "\",\"baud\":" + std::to_string(baud) +
                             ",\"ptt_line\":" + std::to_string(ptt_line) + ",\"ptt_invert\":" +
                             std::to_string(ptt_invert) + ",\"ptt_device\":\"" + jesc_text(ptt_device, 600) +
                             "\",\"serial_dtr\":\"" + line_word(dtr) + "\",\"serial_rts\":\"" + line_word(rts) + "\"}";
    void *slot = nullptr;
    // The ticket is opened before the call because the callback record must carry its slot.
    const uint32_t ticket = static_cast<uint32_t>(client_seams_settings_ack_begin(cs, &slot));
    set_rig_call *c = new (std::nothrow) set_rig_call{cs, slot};
    if (c && zevra_client_call(cs->link, "set_rig", args.c_str(), on_set_rig_resp, c) == 0) return ticket;
    // Reached when allocation or sending failed. No callback will come, so the ticket is settled
    // as failed here; otherwise it would stay pending.
    delete c;
    client_seams_settings_ack_answer(slot, false);
    return 0;
}

int act_set_rig_auto_retune(client_state *cs, bool on) {
    return call_press(cs, "set_rig_auto_retune", flag_args("auto_retune", on).c_str(), RIG_TAG, "get_rig", nullptr);
}

int act_set_rig_poll(client_state *cs, int ms) {
    return call_press(cs, "set_rig_poll", int_args("poll_ms", ms).c_str(), RIG_TAG, "get_rig", nullptr);
}

uint32_t act_set_cat_wire_log(client_state *cs, bool on) {
    return act_call_tracked(cs, "set_cat_wire_log", flag_args("record_cat", on).c_str(), false);
}

bool act_get_rig_settings(client_state *cs) { return call_parse(cs, "get_rig_settings", nullptr, "cs_rig_settings_parse"); }

int act_rig_settings_apply(client_state *cs) {
    return call_press(cs, "rig_settings_apply", nullptr, RIG_TAG, "get_rig_settings", "cs_rig_settings_parse");
}

// Both words are reduced to fixed sets, so they need no escaping. An unknown or null answer
// becomes "ask", and any group but "setup" becomes "settings": "later" with a null group sends
// {"answer":"ask","group":"settings"}.
int act_rig_settings_consent_group(client_state *cs, const char *group, const char *answer) {
    const bool known = answer && (std::strcmp(answer, "apply") == 0 || std::strcmp(answer, "once") == 0 ||
                                  std::strcmp(answer, "never") == 0);
    const char *g = group && std::strcmp(group, "setup") == 0 ? "setup" : "settings";
    const std::string args = std::string("{\"answer\":\"") + (known ? answer : "ask") + "\",\"group\":\"" + g + "\"}";
    return call_press(cs, "rig_settings_consent", args.c_str(), RIG_TAG, "get_rig_settings", "cs_rig_settings_parse");
}

int act_rig_settings_consent(client_state *cs, const char *answer) {
    return act_rig_settings_consent_group(cs, "settings", answer);
}

int act_rig_settings_restore(client_state *cs) {
    return call_press(cs, "rig_settings_restore", nullptr, RIG_TAG, "get_rig_settings", "cs_rig_settings_parse");
}

bool act_get_rig_cat_profile(client_state *cs) {
    return call_parse(cs, "get_rig_cat_profile", nullptr, "cs_catprofile_parse");
}

int act_rig_cat_profile_start(client_state *cs, bool key_test, bool include_usb_serial) {
    const std::string args = std::string("{\"action\":\"start\",\"key_test\":") + (key_test ? "true" : "false") +
                             ",\"include_usb_serial\":" + (include_usb_serial ? "true" : "false") + "}";
    return call_press(cs, "rig_cat_profile", args.c_str(), "diagnostics:catprofile", "get_rig_cat_profile",
                      "cs_catprofile_parse");
}

int act_rig_cat_profile_cancel(client_state *cs) {
    return call_press(cs, "rig_cat_profile", "{\"action\":\"cancel\"}", "diagnostics:catprofile", "get_rig_cat_profile",
                      "cs_catprofile_parse");
}

bool act_get_radio_self_test(client_state *cs) {
    return call_parse(cs, "get_radio_self_test", nullptr, "cs_selftest_parse");
}

int act_radio_self_test(client_state *cs, bool manual_test, bool lower_power) {
    const std::string args = std::string("{\"manual_test\":") + (manual_test ? "true" : "false") +
                             ",\"lower_power\":" + (lower_power ? "true" : "false") + "}";
    return call_press(cs, "radio_self_test", args.c_str(), "diagnostics:selftest", "get_radio_self_test",
                      "cs_selftest_parse");
}

int act_radio_self_test_cancel(client_state *cs) {
    return act_call(cs, "radio_self_test_cancel", nullptr, toast_error_handler);
}

int act_radio_self_test_readings(client_state *cs, const char *text) {
    return call_press(cs, "radio_self_test_readings", ("{\"readings\":\"" + jesc_text(text, 512) + "\"}").c_str(),
                      "diagnostics:selftest", "get_radio_self_test", "cs_selftest_parse");
}

bool act_get_wwv_check(client_state *cs) { return call_parse(cs, "get_wwv_check", nullptr, "cs_wwv_parse"); }

// A null or empty action means "start". No refresh is named, so on_press parses the command's own
// answer; the two functions below work the same way.
int act_wwv_check(client_state *cs, const char *action) {
    const std::string args = "{\"action\":\"" + jesc_text(action && action[0] ? action : "start", 64) + "\"}";
    return call_press(cs, "wwv_check", args.c_str(), "time", nullptr, "cs_wwv_parse");
}

// The default action here is "hourly", not "start", since this form carries an on/off value.
int act_wwv_check_on(client_state *cs, const char *action, bool on) {
    const std::string args = "{\"action\":\"" + jesc_text(action && action[0] ? action : "hourly", 64) +
                             "\",\"on\":" + (on ? "true" : "false") + "}";
    return call_press(cs, "wwv_check", args.c_str(), "time", nullptr, "cs_wwv_parse");
}

int act_wwv_set_year(client_state *cs, int year) {
    return call_press(cs, "wwv_check", ("{\"action\":\"set_year\",\"year\":" + std::to_string(year) + "}").c_str(),
                      "time", nullptr, "cs_wwv_parse");
}

// A duration below 1 becomes 20 seconds. The hold flag is sent only when set: 0 with hold_outbox
// gives {"seconds":20,"hold_outbox":true}. Without it, an "outbox_busy" refusal makes
// tune_resp_handler pass the question to the model.
int act_tune(client_state *cs, int seconds, bool hold_outbox) {
    std::string args = "{\"seconds\":" + std::to_string(seconds < 1 ? 20 : seconds);
    if (hold_outbox) args += ",\"hold_outbox\":true";
    args += "}";
    return act_call(cs, "tune", args.c_str(), tune_resp_handler);
}

// The return value covers only the audio-levels request; an error from the key test itself goes to
// toast_error_handler.
int act_key_test(client_state *cs) {
    act_call(cs, "key_test", nullptr, toast_error_handler);
    return act_call_model(cs, "get_audio_levels", nullptr, "cs_audio_levels_on_resp");
}

int act_tune_stop(client_state *cs) { return act_call(cs, "tune_stop", nullptr, toast_error_handler); }

int act_get_fzevra_config(client_state *cs) {
    return act_call_model(cs, "get_fzevra_config", nullptr, "cs_radio_on_get_fzevra_resp");
}
// Each of these setters sends only its own key. An error is shown as a toast, and no fresh
// configuration is requested afterwards.
int act_set_fzevra_enabled(client_state *cs, bool on) {
    return act_call(cs, "set_fzevra_config", flag_args("enabled", on).c_str(), fzevra_set_error_handler);
}
int act_set_fzevra_from_rig(client_state *cs, bool on) {
    return act_call(cs, "set_fzevra_config", flag_args("from_rig", on).c_str(), fzevra_set_error_handler);
}
int act_set_fzevra_ofdm_capable(client_state *cs, bool on) {
    return act_call(cs, "set_fzevra_config", flag_args("ofdm_capable", on).c_str(), fzevra_set_error_handler);
}
int act_set_fzevra_repeater(client_state *cs, bool on) {
    return act_call(cs, "set_fzevra_config", flag_args("repeater", on).c_str(), fzevra_set_error_handler);
}
uint32_t act_set_fzevra_repeater_lead(client_state *cs, int ms) {
    return act_call_tracked(cs, "set_fzevra_config", int_args("repeater_lead_ms", ms).c_str(), false);
}
int act_get_keying_config(client_state *cs) {
    return act_call_model(cs, "get_keying_config", nullptr, "cs_radio_on_get_keying_resp");
}
int act_set_keying_vox(client_state *cs, bool on) {
    return act_call(cs, "set_keying_config", flag_args("vox", on).c_str(), keying_set_error_handler);
}
int act_set_keying_from_rig(client_state *cs, bool on) {
    return act_call(cs, "set_keying_config", flag_args("from_rig", on).c_str(), keying_set_error_handler);
}
uint32_t act_set_keying_vox_leader(client_state *cs, int ms) {
    return act_call_tracked(cs, "set_keying_config", int_args("vox_leader_ms", ms).c_str(), false);
}
// A null or empty policy is sent as "allow_bulk".
uint32_t act_set_relay_policy(client_state *cs, const char *policy) {
    const std::string args = "{\"policy\":\"" + jesc_text(policy && policy[0] ? policy : "allow_bulk", 64) + "\"}";
    return act_call_tracked(cs, "set_relay_policy", args.c_str(), false);
}

int act_get_self_test_with_rig(client_state *cs) {
    // The first result is stored so that both requests go out even if this one fails; joining the
    // calls directly with && would skip the second. Returns 0 only when both were accepted.
    const bool rig = act_get_rig(cs);
    return act_get_radio_self_test(cs) && rig ? 0 : -1;
}
