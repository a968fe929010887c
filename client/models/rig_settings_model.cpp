/*
 * Parses the station's radio settings report into one rig_settings_model, words that model for the
 * screen, decides which buttons apply, and runs the reminder for a proposal still unanswered.
 * Answers and events share one parser, which replaces the model whole and works out pending last;
 * the texts, the button tests and the reminder then read the model without changing it. The
 * reminder is a small state machine advanced by rig_nag_tick, keyed by radio and proposal counts,
 * with a snooze that is written to disk and read back by rig_nag_load.
 */
#include "client/models/rig_settings_model.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "client/core/client_platform.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "common/json.h"
#include "common/text.h"

cs_rig_settings *rig_settings_model_create() { return new (std::nothrow) cs_rig_settings; }

void rig_settings_model_destroy(cs_rig_settings *m) { delete m; }

static void copy_member(const char *text, const char *key, char *out, size_t size) {
    char *v = json_get_string(text, key);
    text_copy(out, size, v);
    std::free(v);
}

// A missing key reads as false.
static bool flag(const char *text, const char *key) { return json_get_bool(text, key, 0) == 1; }
// Null equals nothing, not even another null, so callers can compare unchecked texts.
static bool is(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// ---- parse -----------------------------------------------------------------------------------------

struct row_fill {
    // Array, counter and capacity travel together so that row_one can fill both the setup rows and
    // the settings rows, which have their own limits.
    rig_setting_row *rows;
    int32_t *count;
    int cap;
};

// Rows beyond the capacity are dropped without failing the parse. The slot is reset before it is
// filled, so no value of an earlier row can remain in it.
static void row_one(const char *obj, void *ctx) {
    row_fill *f = static_cast<row_fill *>(ctx);
    if (*f->count >= f->cap) return;
    rig_setting_row &r = f->rows[(*f->count)++];
    r = rig_setting_row{};
    copy_member(obj, "setting", r.setting, sizeof r.setting);
    copy_member(obj, "value_text", r.value_text, sizeof r.value_text);
    copy_member(obj, "confidence", r.confidence, sizeof r.confidence);
    copy_member(obj, "status", r.status, sizeof r.status);
    r.raw_value = json_get_double(obj, "raw_value", 0);
    r.saved = flag(obj, "saved");
    r.saved_value = json_get_double(obj, "saved_value", 0);
    r.radio_now_read = flag(obj, "radio_now_read");
    r.radio_now = json_get_double(obj, "radio_now", 0);
    r.differs = flag(obj, "differs");
    r.value_table = flag(obj, "value_table");
    copy_member(obj, "radio_now_words", r.radio_now_words, sizeof r.radio_now_words);
    copy_member(obj, "wanted_words", r.wanted_words, sizeof r.wanted_words);
    copy_member(obj, "saved_words", r.saved_words, sizeof r.saved_words);
}

static void manual_one(const char *obj, void *ctx) {
    rig_settings_model *m = static_cast<rig_settings_model *>(ctx);
    if (m->manual_count >= RIG_MANUAL_ITEMS) return;
    rig_manual_item &it = m->manual[m->manual_count++];
    it = rig_manual_item{};
    copy_member(obj, "setting", it.setting, sizeof it.setting);
    copy_member(obj, "value_text", it.value_text, sizeof it.value_text);
    copy_member(obj, "menu_path", it.menu_path, sizeof it.menu_path);
    copy_member(obj, "why", it.why, sizeof it.why);
    copy_member(obj, "confidence", it.confidence, sizeof it.confidence);
    copy_member(obj, "when", it.when, sizeof it.when);
}

static void howto_one(const char *obj, void *ctx) {
    rig_settings_model *m = static_cast<rig_settings_model *>(ctx);
    if (m->howto_count >= RIG_HOWTOS) return;
    cs_howto_parse_one(obj, &m->howto[m->howto_count++]);
}

// Returns false and leaves the model untouched when settings_state is missing or empty; otherwise
// everything in the model is replaced, and fields missing from the JSON go back to empty, false or
// 0.
bool cs_rig_settings_parse(const char *json, rig_settings_model *m) {
    if (!m || !json) return false;
    char state[16];
    copy_member(json, "settings_state", state, sizeof state);
    if (!state[0]) return false;
    // The one value carried across the reset. It rises by one with each report taken in, so a
    // reader can notice a new report even when its contents are the same.
    const int32_t updates = m->updates;
    *m = rig_settings_model{};
    m->valid = true;
    m->updates = updates + 1;
    text_copy(m->settings_state, sizeof m->settings_state, state);
    m->waiting = flag(json, "waiting");
    m->record = flag(json, "record");
    m->record_n = json_get_int(json, "record_n", 0);
    m->record_ms = json_get_int64(json, "record_ms", 0);
    copy_member(json, "rig_file", m->rig_file, sizeof m->rig_file);
    copy_member(json, "settings_model", m->settings_model, sizeof m->settings_model);
    copy_member(json, "consent_answer", m->consent_answer, sizeof m->consent_answer);
    copy_member(json, "ask_reason", m->ask_reason, sizeof m->ask_reason);
    m->proposal_n = json_get_int(json, "proposal_n", 0);
    m->settings_other_model = flag(json, "settings_other_model");
    copy_member(json, "radio_id", m->radio_id, sizeof m->radio_id);
    copy_member(json, "setup_state", m->setup_state, sizeof m->setup_state);
    copy_member(json, "setup_answer", m->setup_answer, sizeof m->setup_answer);
    copy_member(json, "setup_ask_reason", m->setup_ask_reason, sizeof m->setup_ask_reason);
    m->setup_proposal_n = json_get_int(json, "setup_proposal_n", 0);
    m->cat_read_only = flag(json, "cat_read_only");
    m->mode_wanted = flag(json, "mode_wanted");
    m->mode_read = flag(json, "mode_read");
    m->mode_differs = flag(json, "mode_differs");
    copy_member(json, "mode_status", m->mode_status, sizeof m->mode_status);
    copy_member(json, "mode_now", m->mode_now, sizeof m->mode_now);
    copy_member(json, "mode_want", m->mode_want, sizeof m->mode_want);
    // The array counts start from the reset above; the callbacks add to them and do not clear
    // them.
    row_fill setup{m->setup, &m->setup_count, RIG_SETUP_ROWS};
    json_foreach_array_object(json, "setup_settings", row_one, &setup);
    row_fill rows{m->rows, &m->row_count, RIG_SETTING_ROWS};
    json_foreach_array_object(json, "auto_settings", row_one, &rows);
    json_foreach_array_object(json, "manual_settings", manual_one, m);
    json_foreach_array_object(json, "howto", howto_one, m);
    // Worked out last because it needs both states and both counts. A "proposed" state with a
    // count of 0 is not pending: there is nothing to answer. The cost text and the reminder both
    // depend on this flag.
    m->pending = (is(m->settings_state, "proposed") && m->proposal_n >= 1) ||
                 (is(m->setup_state, "proposed") && m->setup_proposal_n > 0);
    return true;
}

// After an error the last good report stays. Events come through here too, with no error, so they
// are parsed exactly like answers.
static void on_settings(client_state *cs, const char *answer, const char *err) {
    if (cs && cs->rig_settings && !err) cs_rig_settings_parse(answer, &cs->rig_settings->model);
}

static void on_settings_event(client_state *cs, const char *, const char *event) { on_settings(cs, event, nullptr); }

// ---- words -------------------------------------------------------------------------------------

const char *rig_setting_status_text(const char *s) {
    if (!s) return "";
    struct word {
        const char *status, *text;
    };
    static const word k_words[] = {
        {.status = "set", .text = "set"},
        {.status = "not_read", .text = "could not read"},
        {.status = "not_set", .text = "could not set"},
        {.status = "restored", .text = "put back"},
        {.status = "not_restored", .text = "could not put back"},
        {.status = "already", .text = "already set"},
        {.status = "proposed", .text = "waiting for you"},
        {.status = "withheld", .text = "left as it is"},
        {.status = "sent", .text = "sent; the radio did not answer the read-back"},
    };
    for (const word &w : k_words)
        if (is(s, w.status)) return w.text;
    // An empty or unknown status ends here; null gave "" above.
    return "not yet";
}

// The result may point into the row instead of buf, so callers must use the returned pointer and
// keep the row alive while they show it.
const char *rig_setting_radio_now_text(const rig_setting_row *r, char *buf, size_t size) {
    if (!buf || !size) return "";
    if (!r || !r->radio_now_read) return "could not read";
    // When nothing differs, the radio holds the wanted value, so the wanted value's own words
    // serve for both.
    if (!r->differs) return r->value_text;
    if (r->radio_now_words[0]) return r->radio_now_words;
    // Last resort, for a differing value without words: %g prints 1500 as "1500" and 0.25 as
    // "0.25".
    std::snprintf(buf, size, "%g", r->radio_now);
    return buf;
}

// Leaves buf empty when the radio's value was not read, as there is nothing to compare.
const char *rig_setting_cat_tooltip(const rig_setting_row *r, char *buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = 0;
    if (r && r->radio_now_read) std::snprintf(buf, size, "CAT value %g (Zevra's: %g)", r->radio_now, r->raw_value);
    return buf;
}

const char *rig_mode_words(const char *mode) {
    static char words[24];  // one buffer, overwritten by the next call
    if (!mode || !mode[0]) return "not read";
    size_t i = 0;
    // Stops at 23 characters to leave room for the terminator. The cast to unsigned char is needed
    // because toupper is undefined for negative char values.
    for (; mode[i] && i < sizeof words - 1; i++) words[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mode[i])));
    words[i] = 0;
    return words;
}

// The remembered answer is tested before the state, so "apply" gives its sentence whatever state
// the settings are in. The last sentence also serves a missing or invalid model.
const char *rig_settings_auto_heading(const rig_settings_model *m) {
    if (m && m->valid) {
        if (is(m->consent_answer, "apply"))
            return "Zevra sets these at every connect, as you chose. Restore puts your own values back.";
        if (is(m->consent_answer, "never") || is(m->settings_state, "withheld"))
            return "Zevra will not change this radio's settings.";
        if (is(m->settings_state, "applied")) return "Applied once, as you chose.";
    }
    return "Zevra proposes these settings for this radio. Nothing is written until you choose below.";
}

// Returns buf so that the functions below can fill it and return in one statement.
static const char *put(char *buf, size_t size, const char *text) {
    text_copy(buf, size, text);
    return buf;
}

const char *rig_setup_state_text(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = 0;
    // Without setup rows there is nothing to say, whatever setup_state holds.
    if (!m || !m->valid || m->setup_count == 0) return buf;
    const char *s = m->setup_state;
    if (is(s, "proposed")) {
        if (is(m->setup_ask_reason, "no_echo"))
            return put(buf, size, "The radio is not echoing CI-V; Zevra needs Echo Back on to read it. Nothing is written until you choose below.");
        if (is(m->setup_ask_reason, "no_answer"))
            return put(buf, size, "The radio did not answer Zevra's CAT reads. These are what Zevra needs to talk to it. Nothing is written until you choose below.");
        std::snprintf(buf, size, "Zevra proposes %d %s so it can talk to this radio. Nothing is written until you choose below.",
                      m->setup_proposal_n, m->setup_proposal_n == 1 ? "change" : "changes");
        return buf;
    }
    // The order matters: a waiting proposal is shown even on a radio marked read-only for CAT,
    // while that mark hides the in_place, applied and later states below.
    if (is(s, "withheld") || m->cat_read_only)
        return put(buf, size, "Zevra will not use CAT control on this radio: it writes nothing to it (no setting, mode, dial correction or power change). It still reads the radio, and keys it as set in Keying.");
    if (is(s, "in_place")) return put(buf, size, "Already set: Zevra can talk to this radio.");
    // The same state has two meanings: with "apply" remembered it is repeated at every connect,
    // otherwise it was done this once.
    if (is(s, "applied"))
        return put(buf, size, is(m->setup_answer, "apply")
                                  ? "Set at every connect, as you chose. Restore puts your own values back."
                                  : "Set once, as you chose.");
    if (is(s, "reading")) return put(buf, size, "Reading the radio (Zevra changes nothing while it reads)...");
    if (is(s, "applying")) return put(buf, size, "Saving the radio's own values, then setting Zevra's...");
    if (is(s, "restored")) return put(buf, size, "Your values are back on the radio.");
    return buf;
}

const char *rig_settings_state_text(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = 0;
    if (!m || !m->valid) return buf;
    const char *s = m->settings_state;
    // Waiting outranks the two states in which Zevra writes to the radio; in any other state the
    // flag is ignored and the state's own sentence is shown.
    if (m->waiting && (is(s, "applying") || is(s, "restoring"))) return put(buf, size, "Waiting for the transmission to end.");
    if (is(s, "reading")) return put(buf, size, "Reading the radio's settings (Zevra changes nothing while it reads)...");
    if (is(s, "proposed")) {
        std::snprintf(buf, size, "Zevra would change %d %s on this radio (below). Nothing has been changed: choose what Zevra may do.",
                      m->proposal_n, m->proposal_n == 1 ? "setting" : "settings");
        return buf;
    }
    // Both sentences mean that nothing is written; cat_read_only picks the one that points to the
    // setup answer above as the cause.
    if (is(s, "withheld"))
        return put(buf, size, m->cat_read_only
                                  ? "Zevra changes nothing on this radio: you chose never for its setup above. Set the radio by hand (the list below) if it does not work well."
                                  : "Zevra changes nothing on this radio and works with it as you set it. Set the radio by hand (the list below) if it does not work well.");
    if (is(s, "in_place")) return put(buf, size, "The radio already has every value Zevra wants: nothing to change.");
    if (is(s, "applying")) return put(buf, size, "Saving the radio's own values, then setting Zevra's...");
    if (is(s, "restoring")) return put(buf, size, "Putting the radio's own values back...");
    if (is(s, "no_store")) return put(buf, size, "Not set yet: the station has nowhere to save the radio's own values.");
    if (is(s, "not_saved"))
        return put(buf, size, "Not set: the radio's own values could not be saved, so Zevra changed nothing. See the station log.");
    if (is(s, "other_model")) {
        std::snprintf(buf, size, "Not set: these settings are for the %s, and the radio answers as another model. Set the radio up by hand (the list below).",
                      m->settings_model[0] ? m->settings_model : "other model");
        return buf;
    }
    if (is(s, "applied")) {
        // Counts rows that could not be read or set. With five rows, one not_read and one not_set,
        // plus a wanted mode that is not_set, this gives "3 of 6 could not be set"; with no
        // failures the same radio gives "All 6 set."
        int failed = 0;
        for (int i = 0; i < m->row_count; i++) failed += is(m->rows[i].status, "not_read") || is(m->rows[i].status, "not_set");
        // A wanted mode counts as one more item, here and in the total, although it has no row of
        // its own.
        if (m->mode_wanted && is(m->mode_status, "not_set")) failed++;
        const int total = m->row_count + (m->mode_wanted ? 1 : 0);
        if (failed)
            std::snprintf(buf, size, "%d of %d could not be set: set %s on the radio by hand.", failed, total,
                          failed == 1 ? "it" : "them");
        else
            std::snprintf(buf, size, "All %d set.", total);
        return buf;
    }
    if (is(s, "restored")) {
        // Values that could not be put back are counted from the rows alone; the mode does not
        // enter this count.
        int kept = 0;
        for (int i = 0; i < m->row_count; i++) kept += is(m->rows[i].status, "not_restored");
        if (kept)
            std::snprintf(buf, size, "%d could not be put back; they stay saved. Zevra's own are not set again until you set them.", kept);
        else
            put(buf, size, "Your settings are back on the radio. Zevra does not set its own again until you choose Apply once or Apply now and at every connect.");
        return buf;
    }
    return buf;
}

const char *rig_settings_consent_text(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = 0;
    // A radio with neither rows nor a wanted mode has nothing to consent to, so the text stays
    // empty.
    if (!m || !m->valid || (m->row_count == 0 && !m->mode_wanted)) return buf;
    if (is(m->consent_answer, "apply"))
        return put(buf, size, "Remembered for this radio: apply now and at every connect. Choose Ask again to be asked first next time.");
    if (is(m->consent_answer, "never"))
        return put(buf, size, "Remembered for this radio: never change its settings. Choose Ask again to see the list at every connect.");
    // Reached when neither "apply" nor "never" is remembered: ask_reason then explains why the
    // question is asked again, and without a known reason the general sentence is used.
    if (is(m->ask_reason, "list_changed"))
        return put(buf, size, "The list changed since you last answered (a new rig file), so Zevra asks again.");
    if (is(m->ask_reason, "radio_changed"))
        return put(buf, size, "A setting on the radio was changed by hand since you answered, so Zevra asks again.");
    return put(buf, size, "Nothing is remembered for this radio: Zevra asks before it changes anything.");
}

const char *rig_settings_review_text(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return "";
    // Adds up the halves that are really proposed: 3 settings and 2 setup changes give 5, but a
    // setup already in place adds nothing. With nothing proposed the sentence would say 0, so call
    // it for a pending model, as rig_nag_tick does.
    int n = 0;
    if (m && is(m->settings_state, "proposed"))
        n = m->proposal_n + (is(m->setup_state, "proposed") ? m->setup_proposal_n : 0);
    else if (m && is(m->setup_state, "proposed"))
        n = m->setup_proposal_n;
    std::snprintf(buf, size, "Zevra wants to change %d %s on your radio: review", n, n == 1 ? "setting" : "settings");
    return buf;
}

// Names at most two proposed rows, setup rows first, counts the rest, and ends with what waiting
// costs. Empty unless a proposal is pending.
const char *rig_settings_cost_text(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return "";
    buf[0] = 0;
    if (!m || !m->valid || !m->pending) return buf;
    char list[240] = {};
    size_t len = 0;
    // taken counts all proposed rows and listed the ones named; with four proposed rows the text
    // names two and adds " and 2 more".
    int taken = 0, listed = 0;
    bool filter = false;
    const rig_setting_row *groups[2] = {m->setup, m->rows};
    const int counts[2] = {m->setup_count, m->row_count};
    for (int g = 0; g < 2; g++)
        for (int i = 0; i < counts[g]; i++) {
            const rig_setting_row &r = groups[g][i];
            if (!is(r.status, "proposed")) continue;
            taken++;
            static const char *const k_filter[] = {"bpf", "bandwidth", "width", "filter", "audio"};
            // Runs before the limit of two names is checked, so a filter setting further down the
            // list still changes the ending. The match ignores case and finds the word anywhere in
            // the name, as in "TX Bandwidth".
            for (const char *w : k_filter) filter = filter || strcasestr(r.setting, w) != nullptr;
            if (listed >= 2) continue;
            char one[240];
            // The values are added when both sides have words; one side alone would make half a
            // comparison, so then the name stands by itself.
            if (r.radio_now_words[0] && r.wanted_words[0])
                std::snprintf(one, sizeof one, "%s%s (now %s, Zevra wants %s)", listed ? "; " : "", r.setting,
                              r.radio_now_words, r.wanted_words);
            else
                std::snprintf(one, sizeof one, "%s%s", listed ? "; " : "", r.setting);
            len += text_copy(list + len, sizeof list - len, one);
            listed++;
        }
    char more[32] = {};
    if (taken > listed) std::snprintf(more, sizeof more, " and %d more", taken - listed);
    // list is empty when the counts announce a change but no row has the status "proposed";
    // general words then take its place.
    std::snprintf(buf, size, "Not applied yet: %s%s. The radio keeps its own values until you answer, %s",
                  list[0] ? list : "the proposed settings", more,
                  filter ? "so a narrow transmit filter can cut off part of Zevra's signal."
                         : "so Zevra may not reach its full performance on this radio.");
    return buf;
}

bool rig_setup_can_apply(const rig_settings_model *m) {
    if (!m || !m->valid || m->setup_count == 0) return false;
    // A withheld setup can still be applied while it has changes to make, so an earlier refusal
    // can be undone. After a restore the count is not asked for.
    return ((is(m->setup_state, "proposed") || is(m->setup_state, "withheld")) && m->setup_proposal_n >= 1) ||
           is(m->setup_state, "restored");
}

// Asking again makes sense when an answer is remembered; without one, Zevra asks anyway.
bool rig_setup_can_ask_again(const rig_settings_model *m) {
    return m && m->valid && m->setup_count > 0 && (is(m->setup_answer, "apply") || is(m->setup_answer, "never"));
}

bool rig_settings_can_apply(const rig_settings_model *m) {
    // Refusing CAT writes for the radio rules out these settings too, so cat_read_only wins over
    // every state below.
    if (!m || !m->valid || (m->row_count == 0 && !m->mode_wanted) || m->cat_read_only) return false;
    const char *s = m->settings_state;
    if ((is(s, "proposed") || is(s, "withheld")) && m->proposal_n > 0) return true;
    // These states can be tried again whatever the proposal count says.
    if (is(s, "restored") || is(s, "other_model") || is(s, "not_saved")) return true;
    if (!is(s, "applied")) return false;
    // After "applied" the button comes back when something failed, so one row that was not read or
    // not set is enough to offer another try.
    for (int i = 0; i < m->row_count; i++)
        if (is(m->rows[i].status, "not_read") || is(m->rows[i].status, "not_set")) return true;
    return is(m->mode_status, "not_set");
}

bool rig_settings_can_ask_again(const rig_settings_model *m) {
    return m && m->valid && (is(m->consent_answer, "apply") || is(m->consent_answer, "never"));
}

// Needs the saved record of the radio's own values, and is off while a restore is already running.
bool rig_settings_can_restore(const rig_settings_model *m) {
    return m && m->valid && m->record && !is(m->settings_state, "restoring");
}

// An entry with empty text is passed over, so a later entry for the same step can still match. A
// null control ends the loop before it starts and finds nothing.
static const rig_howto *howto_find(const rig_howto *list, int count, const char *control) {
    for (int i = 0; control && i < count; i++)
        if (is(list[i].step, control) && list[i].text[0]) return &list[i];
    return nullptr;
}

// Passes a failed search on as null, which lets a caller tell "no instructions" from an empty
// line.
static const char *howto_words(const rig_howto *h, char *buf, size_t size) {
    if (!h || !buf || !size) return nullptr;
    std::snprintf(buf, size, "On this radio: %s (%s, %s)", h->text, rig_confidence_words(h->confidence), h->source);
    return buf;
}

const char *rig_howto_text(const rig_settings_model *m, const char *control, const char **source,
                           const char **confidence) {
    const rig_howto *h = m ? howto_find(m->howto, m->howto_count, control) : nullptr;
    // On failure the two outputs are left unwritten. On success all three pointers lead into the
    // model and their text changes with the next report.
    if (!h) return nullptr;
    if (source) *source = h->source;
    if (confidence) *confidence = h->confidence;
    return h->text;
}

const char *rig_howto_line(const rig_settings_model *m, const char *control, char *buf, size_t size) {
    return m ? howto_words(howto_find(m->howto, m->howto_count, control), buf, size) : nullptr;
}

const char *rig_info_howto_line(const rig_info *info, const char *control, char *buf, size_t size) {
    return info ? howto_words(howto_find(info->howto, info->howto_count, control), buf, size) : nullptr;
}

// ---- the reminder -------------------------------------------------------------------------------

void rig_nag_key(const rig_settings_model *m, char *buf, size_t size) {
    if (!buf || !size) return;
    if (!m) {
        buf[0] = 0;
        return;
    }
    char key[300];
    // The key names a proposal by radio and counts, for example "id#3#0". Another radio or another
    // count makes a new key, which ends a snooze and lets the reminder speak at once; a different
    // list with the same counts keeps the key.
    std::snprintf(key, sizeof key, "%s#%d#%d", m->radio_id, m->proposal_n, m->setup_proposal_n);
    text_copy(buf, size, key);
}

bool rig_nag_snoozed(const rig_nag *n, const rig_settings_model *m, double now) {
    // An empty snooze key means no snooze. Without this test, a null model's empty key would match
    // it.
    if (!n || !n->snooze_key[0]) return false;
    char key[300];
    rig_nag_key(m, key, sizeof key);
    return std::strcmp(key, n->snooze_key) == 0 && now < n->snooze_until;
}

// Called repeatedly with the current time. RAISE asks the caller to notify and CLEAR is returned
// once, when a standing reminder ends through an answer, an invalid model or a snooze.
int rig_nag_step(rig_nag *n, const rig_settings_model *m, double now) {
    if (!n) return RIG_NAG_NOTHING;
    if (!m || !m->valid || !m->pending || rig_nag_snoozed(n, m, now)) {
        const bool was = n->raised;
        n->raised = false;
        // Forgetting the last key makes the next proposal raise at once, even if it is the same
        // one as before.
        n->last_key[0] = 0;
        n->last_time = 0;
        return was ? RIG_NAG_CLEAR : RIG_NAG_NOTHING;
    }
    n->raised = true;
    char key[300];
    rig_nag_key(m, key, sizeof key);
    // The same proposal is repeated after half an hour: raised at 100, it stays quiet until 1900.
    // A changed key does not wait.
    if (std::strcmp(key, n->last_key) == 0 && now - n->last_time < 1800.0) return RIG_NAG_NOTHING;
    text_copy(n->last_key, sizeof n->last_key, key);
    n->last_time = now;
    return RIG_NAG_RAISE;
}

void rig_nag_snooze(rig_nag *n, const rig_settings_model *m, double now) {
    if (!n) return;
    rig_nag_key(m, n->snooze_key, sizeof n->snooze_key);
    // One day from now. The time is saved and compared again in a later run, so now must come from
    // a clock that carries on between runs.
    n->snooze_until = now + 86400.0;
}

void rig_nag_snooze_format(const rig_nag *n, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    // With no snooze set the text stays empty. %.0f writes whole seconds without a decimal point,
    // so reading it back does not depend on the locale.
    if (n && n->snooze_key[0]) std::snprintf(buf, size, "%.0f\t%s\n", n->snooze_until, n->snooze_key);
}

// Accepts a time, a tab and a key, the form rig_nag_snooze_format writes. n is changed after all
// checks have passed, so a damaged line leaves the present snooze as it was.
bool rig_nag_snooze_parse(rig_nag *n, const char *line) {
    if (!n || !line) return false;
    char *end = nullptr;
    const double until = std::strtod(line, &end);
    // Turns down a line with no number, one without the tab straight after it, and times that are
    // zero, negative, NaN or infinite. NaN fails because the test is written as !(until > 0).
    if (end == line || *end != '\t' || !(until > 0) || !std::isfinite(until)) return false;
    const char *key = end + 1;
    const size_t len = std::strcspn(key, "\r\n");
    // 299 characters is the longest key that rig_nag_key can build in its 300-byte buffer.
    if (len < 1 || len > 299) return false;
    std::memcpy(n->snooze_key, key, len);
    n->snooze_key[len] = 0;
    n->snooze_until = until;
    return true;
}

static const char *const k_nag_text = "Radio settings proposal waiting for your answer";
// The toast and the tray entry both carry this tag, and nag_read finds the entries by it, so the
// three must agree.
static const char *const k_nag_tag = "settings:rig_settings";

// The reminder's notifications in the tray are read once it no longer stands.
static void nag_read(client_state *cs) {
    if (!cs->notifs) return;
    for (int i = 0; i < cs->notifs->count; i++)
        if (std::strcmp(cs->notifs->entries[i].tag, k_nag_tag) == 0) cs->notifs->entries[i].unread = false;
}

// The state machine moves on even while the user is looking: a RAISE is then returned without a
// toast or tray entry, and the next one for the same proposal is due half an hour later.
int rig_nag_tick(client_state *cs, double now, bool looking) {
    if (!cs || !cs->rig_settings) return RIG_NAG_NOTHING;
    const int step = rig_nag_step(&cs->rig_settings->nag, &cs->rig_settings->model, now);
    if (step == RIG_NAG_CLEAR) nag_read(cs);
    if (step == RIG_NAG_RAISE && !looking) {
        char text[160];
        rig_settings_review_text(&cs->rig_settings->model, text, sizeof text);
        // The toast has a fixed text, while the tray entry gets the sentence with the number of
        // changes.
        np_toast(np_kind_find("rig_proposal"), 2, k_nag_text, k_nag_tag);
        cs_notify(cs, 2, text, k_nag_tag, "rig_proposal", true, now);
    }
    return step;
}

static std::string nag_path() { return std::string(client_data_dir()) + "/rig_nag.txt"; }

// Snoozes the present proposal for a day. False can mean that the file was not written; the snooze
// still holds in memory for this run.
bool rig_nag_not_now(client_state *cs, double now) {
    if (!cs || !cs->rig_settings) return false;
    rig_nag &n = cs->rig_settings->nag;
    rig_nag_snooze(&n, &cs->rig_settings->model, now);
    // Cleared here, so the next rig_nag_step sees no standing reminder and returns nothing instead
    // of CLEAR. That is why the tray entries are marked as read right below.
    n.raised = false;
    nag_read(cs);
    // Holds the longest key of 299 characters together with the time, the tab and the line end.
    char line[340];
    rig_nag_snooze_format(&n, line, sizeof line);
    const std::string path = nag_path();
    if (client_write_atomic(path.c_str(), (path + ".tmp").c_str(), line, std::strlen(line), 0644) != 0) {
        std::fprintf(stderr, "[rig] the radio settings reminder's snooze was not saved to %s: %s\n", path.c_str(),
                     client_last_error());
        return false;
    }
    return true;
}

// A file that is missing, empty or unreadable as a snooze leaves the reminder without one, so it
// simply asks again.
void rig_nag_load(client_state *cs) {
    if (!cs || !cs->rig_settings) return;
    FILE *f = std::fopen(nag_path().c_str(), "rb");
    if (!f) return;
    char line[400];
    // Reads one byte less than the buffer holds, to leave room for the terminator that the parser
    // needs.
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    rig_nag_snooze_parse(&cs->rig_settings->nag, line);
}

static const cr_row k_rows[] = {
    {.stream = "rig_settings", .type = nullptr, .on_event = on_settings_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "on_rig_settings", .on_answer = on_settings},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_rig_settings_parse", .on_answer = on_settings},
};

bool rig_settings_model_register() { return cr_register("rig settings", k_rows); }
