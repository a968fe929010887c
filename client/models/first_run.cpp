/*
 * Turns the client's copy of the station state into a setup checklist of eight steps, each with a
 * state, a sentence and a button. fr_rows fills the rows from a fixed table, and then one step
 * function per row judges its own part of a shared facts snapshot, the first matching condition
 * deciding. fr_test_needs applies the same facts to say what still blocks a test, and the key test
 * row uses it to choose its button. A few flags in the client state decide once per connection
 * whether to raise the window, and fr_connection_lost resets them. The rest checks typed values,
 * marks a layout text, places a rectangle and keeps the welcome page's words and its seen file.
 */
#include "client/models/first_run.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/levels_model.h"
#include "client/models/notices_model.h"
#include "client/models/release_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_model.h"
#include "client/models/rig_settings_model.h"
#include "client/models/selftest_model.h"
#include "client/models/station_model.h"
#include "common/maidenhead.h"
#include "common/text.h"

cs_first_run *first_run_create() { return new (std::nothrow) cs_first_run; }

void first_run_destroy(cs_first_run *m) { delete m; }

namespace {

const char *const WAITING = "Waiting for the station's answer.";
const char *const SOUND_NOT_OPEN = "The sound device is not open: choose the radio's sound card and press Apply.";
const char *const INHIBITED = "Let the station transmit first: it is inhibited (the taskbar's switch).";
const char *const CHOOSE_SOUND =
    "Choose the radio's sound device first (Sound devices), then Apply: the sound device is not open.";
const char *const ALC = "Press Tune and set the radio's drive so its ALC is just not acting.";
const char *const TUNING = "Tuning now: set the radio's drive so its ALC is just not acting.";

// Position is meaning here: fr_rows pairs entry i with a step function by index, and the sentences
// that say "step 2" or "step 3" mean entries 1 and 2. Moving an entry means changing both. These
// are the starting values; a step may replace the label, tag or action in its own row.
const struct {
    const char *title, *label, *label_short, *tag;
    int32_t action;
} k_rows[FR_ROWS] = {
    {"Callsign and grid", "Save", "Save", "settings:callsign", FR_ACT_SAVE_IDENTITY},
    {"Rig control and keying", "Open Rig control", "Open", "settings:rig", FR_ACT_OPEN},
    {"Lift the transmit inhibit", "Let the station transmit", "Lift", nullptr, FR_ACT_OPEN},
    {"Test the keying (no audio)", "Open Test the keying", "Open", "settings:keytest", FR_ACT_OPEN},
    {"Sound device", "Use these devices", "Use", "settings:devices", FR_ACT_USE_SOUND},
    {"Transmit level, with Tune", "Open Levels and Tune", "Open", "settings:levels", FR_ACT_OPEN},
    {"Radio self test", "Open the self test", "Open", "diagnostics:selftest", FR_ACT_OPEN},
    {"Reports to the project (telemetry)", "Open the notice", "Open", "notice", FR_ACT_OPEN},
};

bool is(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
bool empty(const char *s) { return !s || !s[0]; }

// The format attribute makes the compiler check the arguments after fmt against it, as it does for
// printf.
void set(fr_row &r, int state, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set(fr_row &r, int state, const char *fmt, ...) {
    r.state = state;
    // Formatted at full length first, so that the cut to the row's size is made by text_copy in
    // its UTF-8 mode and not by vsnprintf, which could split a character.
    char tmp[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    text_copy(r.detail, sizeof r.detail, tmp, FR_DETAIL - 1, TEXT_CUT_UTF8);
}

// The facts every step reads.
struct facts {
    const client_state *cs;
    // A true flag also vouches for its pointer: config, inhibited and fm imply st is set,
    // rig_known implies rig, and levels_known and null_backend imply lv. The steps rely on this
    // when they dereference without a null test.
    bool config, inhibited, fm, rig_known, levels_known, null_backend;
    const cs_station *st;
    const cs_rig *rig;
    const cs_levels *lv;
};

// Needs a non-null cs, so callers test connected() first. The snapshot holds pointers into the
// client state, not copies, and is meant for use within one call.
facts read_facts(const client_state *cs) {
    facts f{};
    f.cs = cs;
    f.st = cs->station;
    f.rig = cs->rig;
    f.lv = cs->levels;
    f.config = f.st && f.st->config_known;
    // False also means "not known yet"; a step that must tell the two apart tests config first.
    f.inhibited = f.config && f.st->tx_inhibited;
    f.fm = f.st && f.st->fzevra_enabled;
    f.rig_known = f.rig && f.rig->received;
    f.levels_known = f.lv && f.lv->known;
    f.null_backend = f.levels_known && is(f.lv->level_backend, "null");
    return f;
}

// The blocking entry of a code, or null.
const cs_blocking_notice *blocking(const client_state *cs, const char *code) {
    if (!cs->notices) return nullptr;
    // The scan stops at eight entries even if the count says more, which keeps the index in
    // bounds.
    for (int i = 0; i < cs->notices->blocking_count && i < 8; i++)
        if (is(cs->notices->blocking[i].code, code)) return &cs->notices->blocking[i];
    return nullptr;
}
// Falls back to the bare code when the notice has no message, so the row is not left without a
// reason. b must not be null.
const char *said(const cs_blocking_notice *b) { return b->message[0] ? b->message : b->code; }

bool verdict(const client_state *cs, const char *id) {
    // Unknown health gives false, the same as "verdict absent". A caller that treats absence as
    // good news must check health_known itself, as step_sound does before it reports the devices
    // as done.
    if (!cs->release || !cs->release->health_known) return false;
    for (int i = 0; i < cs->release->verdict_count; i++)
        if (is(cs->release->verdict_ids[i], id)) return true;
    return false;
}

// Appends the rig file's how-to line for a control, when it fits.
void hint_add_howto(const client_state *cs, fr_row &r, const char *control) {
    // Call after set(), since it extends the detail already in the row. The hint goes in whole or
    // not at all: if the joined text would exceed FR_DETAIL - 1 bytes, the row keeps its first
    // sentence rather than a hint cut in half.
    if (!cs->rig_settings) return;
    char line[512];
    const char *h = rig_howto_line(&cs->rig_settings->model, control, line, sizeof line);
    if (empty(h)) return;
    const std::string more = std::string(r.detail) + " " + h + ".";
    if (more.size() <= FR_DETAIL - 1) text_copy(r.detail, sizeof r.detail, more.c_str());
}

void step_identity(const facts &f, fr_row &r) {
    const char *call = f.st ? f.st->callsign : "";
    const char *grid = f.st ? f.st->grid : "";
    // Waits only when there is nothing to judge. A callsign already held is judged even before the
    // configuration is known, while a blank one with the configuration known goes on to the "No
    // callsign yet" answer.
    if (!f.config && empty(call)) return set(r, FR_WAITING, "%s", WAITING);
    if (fr_callsign_is_placeholder(call))
        return set(r, FR_TODO, "No callsign yet: the station cannot transmit without one.");
    // Looked up after the placeholder test, so a blank or N0CALL callsign reads as a step to do
    // and not as a problem. An invalid callsign notice takes precedence over a missing one.
    const cs_blocking_notice *b = blocking(f.cs, "callsign_invalid");
    if (!b) b = blocking(f.cs, "callsign_missing");
    if (b) return set(r, FR_PROBLEM, "%s", said(b));
    // Must come before the grid[0] test: the placeholder is not blank and would otherwise count as
    // done.
    if (strcasecmp(grid, "AA00aa") == 0)
        return set(r, FR_TODO,
                   "%s. The grid square is still the placeholder AA00aa, which puts this station at the South Pole. "
                   "Not sure of it? Open the World Map and hold the cursor over where you are: the grid square there "
                   "is shown beside the cursor. Right-click there and choose \"Set my position here\" to make it this "
                   "station's.",
                   call);
    if (grid[0]) return set(r, FR_DONE, "%s, grid %s.", call, grid);
    set(r, FR_DONE, "%s. No grid square yet: other stations cannot put you on their maps.", call);
}

// Faults are tested before the keying tier, because the tier can still name a working method while
// the port is lost or the radio is silent. Moving the tier tests up would show such a radio as
// done.
void step_rig(const facts &f, fr_row &r) {
    if (!f.rig_known) return set(r, FR_WAITING, "%s", WAITING);
    if (f.rig->keying_note[0])
        return set(r, FR_PROBLEM,
                   "VOX is not supported on HF: choose your radio's rig file (keying by CAT) or a keying line (RTS or "
                   "DTR).");
    if (f.rig->device_lost) return set(r, FR_PROBLEM, "The radio's serial port has gone (DEVICE LOST).");
    if (f.rig->cat_silent) return set(r, FR_PROBLEM, "The radio stopped answering (CAT SILENT).");
    // The order of the codes is their priority: the first one found gives the text, and later ones
    // stay unseen until it clears.
    for (const char *code : {"vox_unsupported", "rig_fault", "ptt_fail", "tx_keying_failed"})
        if (const cs_blocking_notice *b = blocking(f.cs, code)) return set(r, FR_PROBLEM, "%s", said(b));
    // An unanswered settings proposal holds the step back even when keying works. The row's button
    // is redirected to the review page, replacing the Rig control label and tag from the table.
    if (f.cs->rig_settings && f.cs->rig_settings->model.valid && f.cs->rig_settings->model.pending) {
        const int n = f.cs->rig_settings->model.proposal_n;
        r.label = "Review radio settings";
        r.label_short = "Review";
        r.tag = "settings:rig_settings";
        return set(r, FR_TODO,
                   "Radio settings waiting for your review: Zevra wants to change %d %s on your radio and writes "
                   "nothing until you answer.",
                   n, n == 1 ? "setting" : "settings");
    }
    const char *tier = f.rig->key_tier;
    if (is(tier, "line")) {
        const int line = f.cs->rigs ? f.cs->rigs->config.ptt_line : 0;
        return set(r, FR_DONE, "Keyed by the %s line.", line == 1 ? "RTS" : line == 2 ? "DTR" : "keying");
    }
    if (is(tier, "cat-validated")) return set(r, FR_DONE, "Keyed by CAT; the radio answers the transmit command.");
    if (is(tier, "cat-writeonly"))
        return set(r, FR_DONE, "Keyed by CAT (the radio does not answer the transmit command).");
    // Reached when the tier is none of the three above, for example "vox" or blank. With the FM
    // profile that is enough; without it the step is still to do.
    if (f.fm) return set(r, FR_DONE, "Keyed by VOX (the FM profile).");
    set(r, FR_TODO, "No keying yet: choose your radio's rig file or a keying line.");
}

void step_inhibit(const facts &f, fr_row &r) {
    // Set before the waiting return, so the button follows the inhibit flag the client holds even
    // while the detail line still waits for the configuration.
    r.label = fr_inhibit_button(f.cs);
    r.label_short = fr_inhibit_button_short(f.cs);
    if (!f.config) return set(r, FR_WAITING, "%s", WAITING);
    if (f.st->tx_inhibited)
        return set(r, FR_TODO,
                   "Until then the station only listens. It holds your own distress call too (its repeats, an "
                   "all-clear and an acknowledgment as well); Zevra asks before lifting it.");
    set(r, FR_DONE,
        "The station may transmit and works by itself. Inhibit it again to change frequency or retune an amplifier.");
}

// Works in two parts: the first chain picks the state and sentence, the second picks the button. A
// test that went on air is judged before the rig and inhibit conditions, so its outcome stays
// visible if those change later.
void step_key_test(const facts &f, fr_row &r) {
    const bool running = f.lv && cs_key_test_running(f.lv);
    if (running) {
        set(r, FR_TODO, "Keying now: watch the radio switch to transmit.");
    } else if (f.lv && f.lv->key_test_went_on_air) {
        // A radio that cannot report transmitting is counted as done on the keying alone, since
        // the missing report proves nothing. For a radio that can report, silence is a problem.
        if (f.rig && !f.rig->ptt_read)
            set(r, FR_DONE, "Keyed for a second. This radio does not report transmitting: its TX light should have "
                            "come on.");
        else if (f.lv->key_test_keyed_reported)
            set(r, FR_DONE, "The radio keyed and reported transmitting.");
        else
            set(r, FR_PROBLEM, "The radio never reported transmitting: check the keying (step 2).");
    } else if (!f.rig_known) {
        set(r, FR_WAITING, "%s", WAITING);
    } else if (empty(f.rig->key_tier) || is(f.rig->key_tier, "vox")) {
        set(r, FR_NEEDS_EARLIER, "Needs step 2 first: nothing keys the radio yet.");
    } else if (f.inhibited) {
        set(r, FR_NEEDS_EARLIER, "Needs step 3 first: an inhibited station refuses the key test.");
    } else if (f.lv && is(f.lv->tune_kind, "key_test") && is(f.lv->tune_end_why, "refused") && f.lv->tune_end[0]) {
        set(r, FR_PROBLEM, "The last key test was refused: %s.", f.lv->tune_end);
    } else {
        set(r, FR_TODO, "Not tried yet: keys the radio for a second with no audio, before any sound is set up.");
        hint_add_howto(f.cs, r, "tx_light");
    }
    // With nothing in the way the button starts the test directly. Otherwise it keeps the table's
    // action, which opens the test's own page. The tag filled in here is not used.
    const char *tag = nullptr;
    if (running) {
        r.action = FR_ACT_KEY_STOP;
        r.label = r.label_short = "Stop";
    } else if (!fr_test_needs(f.cs, false, &tag)) {
        r.action = FR_ACT_KEY_TEST;
        r.label = "Test the keying";
        r.label_short = "Test";
    }
}

// Specific causes come before general ones: a lost device, then no choice made, then a failed
// open, and after those what the level report says. The first match is the one shown.
void step_sound(const facts &f, fr_row &r) {
    if (const cs_blocking_notice *b = blocking(f.cs, "audio_device_lost")) return set(r, FR_PROBLEM, "%s", said(b));
    if (verdict(f.cs, "audio_device_not_chosen"))
        return set(r, FR_TODO,
                   "Not chosen yet: Zevra is listening to the computer's default input, which may be a microphone and "
                   "not the radio.");
    if (verdict(f.cs, "audio_device_failed")) return set(r, FR_PROBLEM, "%s", SOUND_NOT_OPEN);
    if (!f.levels_known) return set(r, FR_WAITING, "%s", WAITING);
    if (!f.lv->audio_open) return set(r, FR_PROBLEM, "%s", SOUND_NOT_OPEN);
    if (f.lv->rx_zero_flag)
        return set(r, FR_PROBLEM,
                   "The sound card sends only digital silence: lower its capture level (Settings > Radio > Sound card "
                   "levels).");
    if (f.null_backend)
        return set(r, FR_PROBLEM,
                   "No sound hardware (the null sound system, for testing): the station cannot hear or key the radio.");
    // verdict() above also answers false while health is unknown, so without this wait a device
    // that was never chosen could show as done.
    if (!f.cs->release || !f.cs->release->health_known) return set(r, FR_WAITING, "%s", WAITING);
    // Both names blank gives the short sentence. If one is blank, that side alone reads "(system
    // default)".
    if (!f.lv->rx_device[0] && !f.lv->tx_device[0]) return set(r, FR_DONE, "Chosen and open.");
    set(r, FR_DONE, "Receive: %s. Transmit: %s.", f.lv->rx_device[0] ? f.lv->rx_device : "(system default)",
        f.lv->tx_device[0] ? f.lv->tx_device : "(system default)");
}

void step_tune(const facts &f, fr_row &r) {
    const bool on = f.levels_known && is(f.lv->tune_state, "on_air");
    // Not set when Tune's own hold already reads "inhibited"; the row then goes on to the block
    // reason or the Tune prompt instead of pointing back to step 3.
    const bool inh = f.inhibited && f.lv && !is(f.lv->tune_hold, "inhibited");
    auto tuning = [&] {
        set(r, FR_TODO, "%s", TUNING);
        hint_add_howto(f.cs, r, "alc");
    };
    // Reads f.lv without a test, so it may be called only where f.lv is known to be set, as in the
    // two branches below.
    auto tuned = [&] {
        set(r, FR_DONE, "Tuned (TX level %.0f dB). Tune again after any change to the radio's drive.",
            (double)f.lv->tx_level_db);
    };
    auto press = [&] {
        set(r, FR_TODO, "%s", ALC);
        hint_add_howto(f.cs, r, "alc");
    };
    // The went-on-air flag outlasts the tune itself, so the row stays done until
    // fr_connection_lost clears it.
    if (f.lv && f.lv->tune_went_on_air) return on ? tuning() : tuned();
    if (f.lv && is(f.lv->tune_end_why, "finished")) {
        if (on) return tuning();
        // A finished key test sends no audio and so says nothing about the level. With kind
        // "key_test" and end "finished", the code falls through to the inhibit and block tests;
        // with another kind the step is done.
        if (!is(f.lv->tune_kind, "key_test")) return tuned();
    } else if (on) {
        return tuning();
    }
    // The second half covers a missing levels model, for which inh is false by its definition.
    if (inh || (!f.lv && f.inhibited)) return set(r, FR_NEEDS_EARLIER, "Needs step 3 first: an inhibited station refuses Tune.");
    if (f.levels_known && f.lv->tune_block[0]) return set(r, FR_PROBLEM, "Tune is refused now: %s.", f.lv->tune_block);
    press();
}

void step_self_test(const facts &f, fr_row &r) {
    const cs_selftest *m = f.cs->selftest;
    if (m && m->known && selftest_running(m)) return set(r, FR_TODO, "The self test is running.");
    // Inhibition matters only while there is no result. Once the self test has one, it stays on
    // show whatever the inhibit switch does later.
    if (m && m->known && !m->has_result) {
        if (f.inhibited)
            return set(r, FR_NEEDS_EARLIER, "Needs step 3 first: an inhibited station refuses the self test.");
        set(r, FR_TODO,
            "Not run yet: about ten seconds at the radio's lowest power, into a dummy load or on a clear frequency.");
        return hint_add_howto(f.cs, r, "power");
    }
    // A result is shown even if known is false; waiting is for no model, or for neither an answer
    // nor a result.
    if (!m || !m->has_result) return set(r, FR_WAITING, "%s", WAITING);
    char line[700];
    selftest_result_line(m, line, sizeof line);
    set(r, is(m->verdict, "supported") ? FR_DONE : FR_PROBLEM, "%s", line);
}

void step_telemetry(const facts &f, fr_row &r) {
    const cs_release *t = f.cs->release;
    if (!t || !t->telemetry_known) return set(r, FR_WAITING, "%s", WAITING);
    if (is(t->telemetry_state, "exempt")) return set(r, FR_DONE, "Not used by this build.");
    // Turning telemetry off completes the step as much as accepting does: done here means
    // answered, not that reports are sent.
    if (is(t->telemetry_state, "off"))
        return set(r, FR_DONE, "Answered: telemetry turned off. Problem reports from this station will go unanswered.");
    if (t->notice_acknowledged) return set(r, FR_DONE, "Notice accepted.");
    set(r, FR_TODO, "NOT accepted yet: nothing is uploaded. Read the notice, then Accept or Turn telemetry off.");
}

// Covers a null client state too, so code after a true answer may dereference cs.
bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

}  // namespace

void fr_rows(const client_state *cs, fr_row rows[FR_ROWS]) {
    if (!rows) return;
    // Each row is reset before it is filled, so nothing from an earlier call survives, such as the
    // "Review" label of a proposal since answered. The table strings are shared by pointer, not
    // copied.
    for (int i = 0; i < FR_ROWS; i++) {
        rows[i] = fr_row{};
        rows[i].index = i;
        rows[i].title = k_rows[i].title;
        rows[i].label = k_rows[i].label;
        rows[i].label_short = k_rows[i].label_short;
        rows[i].tag = k_rows[i].tag;
        rows[i].action = k_rows[i].action;
    }
    if (!connected(cs)) {
        // Without a connection the held state may be stale, so no step judges it; the rows keep
        // their titles and buttons.
        for (int i = 0; i < FR_ROWS; i++) set(rows[i], FR_WAITING, "Not connected to a station.");
        return;
    }
    const facts f = read_facts(cs);
    // The index must match the entry in k_rows: rows[3] has the key test's title and so must get
    // step_key_test.
    step_identity(f, rows[0]);
    step_rig(f, rows[1]);
    step_inhibit(f, rows[2]);
    step_key_test(f, rows[3]);
    step_sound(f, rows[4]);
    step_tune(f, rows[5]);
    step_self_test(f, rows[6]);
    step_telemetry(f, rows[7]);
}

// Null rows count as none done. Waiting and needs-earlier rows do not count either, so seven done
// of eight still closes with "Later".
int fr_done_count(const fr_row rows[FR_ROWS]) {
    int n = 0;
    for (int i = 0; rows && i < FR_ROWS; i++) n += rows[i].state == FR_DONE;
    return n;
}

const char *fr_close_label(const fr_row rows[FR_ROWS]) { return fr_done_count(rows) == FR_ROWS ? "Done" : "Later"; }

// Gives the table's tag, not one a step has put in its row, such as the radio settings review.
// Null for an index out of range and for the inhibit row, which has no page.
const char *fr_nav_tag(int index) { return index < 0 || index >= FR_ROWS ? nullptr : k_rows[index].tag; }

// Null means nothing known stands in the way; otherwise the text names the first obstacle and *tag
// the place to clear it. The order is connection, callsign, keying, inhibit, sound. The key test
// passes needs_sound false and skips the sound check. A null tag pointer is accepted.
const char *fr_test_needs(const client_state *cs, bool needs_sound, const char **tag) {
    const char *dummy = nullptr;
    if (!tag) tag = &dummy;
    *tag = nullptr;
    if (!connected(cs)) return "Not connected to the station.";
    const facts f = read_facts(cs);
    auto needs = [&](const char *text, const char *t) {
        *tag = t;
        return text;
    };
    // False while the levels are unknown, so a missing report does not block a test.
    const bool device_closed = f.levels_known && !f.lv->audio_open;
    if (f.config && fr_callsign_is_placeholder(f.st->callsign))
        return needs("Set the callsign first (Settings > Station): the station never transmits without one.",
                     "settings:callsign");
    // With no rig report the keying cannot be judged, so that question is skipped and the inhibit
    // and the sound device are still checked.
    if (!f.rig_known) {
        if (f.inhibited) return needs(INHIBITED, "first_run");
        if (needs_sound && device_closed) return needs(CHOOSE_SOUND, "settings:devices");
        return nullptr;
    }
    if (!empty(f.rig->key_tier) && !is(f.rig->key_tier, "vox")) {
        if (f.inhibited) return needs(INHIBITED, "first_run");
        if (!needs_sound) return nullptr;
    } else {
        // No keying, or VOX. VOX needs sound to key, so the soundless key test stops here in every
        // case. A test with sound goes on under the FM profile or the null sound system: tier
        // "vox" with FM on, no inhibit and an open device returns null.
        if (!needs_sound || (!f.fm && !f.null_backend))
            return needs("Set the keying first: choose your radio, its port and its keying under Rig control, then "
                         "Apply.",
                         "settings:rig");
        if (f.inhibited) return needs(INHIBITED, "first_run");
    }
    if (device_closed) return needs(CHOOSE_SOUND, "settings:devices");
    return nullptr;
}

bool fr_callsign_is_placeholder(const char *callsign) { return empty(callsign) || strcasecmp(callsign, "N0CALL") == 0; }

// Returns the first complaint to show, or null when both fields are acceptable. A blank or null
// grid is accepted, since a station may run without one.
const char *fr_identity_check(const char *callsign, const char *grid) {
    if (empty(callsign)) return "Type your callsign.";
    if (fr_callsign_is_placeholder(callsign)) return "N0CALL is the placeholder: type your own callsign.";
    if (std::strlen(callsign) > 12) return "That callsign is too long.";
    // Tested ahead of the format check because AA00aa has the two letters, two digits, two letters
    // shape of a real grid square.
    if (grid && strcasecmp(grid, "AA00aa") == 0)
        return "AA00aa is the placeholder: type your own grid square. Not sure of it? Open the World Map and hold the "
               "cursor over where you are: the grid square there is shown beside the cursor. Right-click there and "
               "choose \"Set my position here\" to make it this station's.";
    if (!empty(grid) && !grid_is_valid(grid))
        return "The grid square looks like DM12 or DM12ab: two letters, two digits, then two more letters and two "
               "more digits if you know them.";
    return nullptr;
}

// Compares byte for byte, so a change of case alone counts as a change. A blank grid field means
// "leave it" and is not a change, whatever the station holds.
bool fr_identity_changed(const client_state *cs, const char *callsign, const char *grid) {
    const char *own = cs && cs->station ? cs->station->callsign : "";
    const char *own_grid = cs && cs->station ? cs->station->grid : "";
    if (std::strcmp(callsign ? callsign : "", own) != 0) return true;
    return !empty(grid) && std::strcmp(grid, own_grid) != 0;
}

bool fr_sound_changed(const char *cur_backend, const char *cur_capture, const char *cur_playback, const char *backend,
                      const char *capture, const char *playback) {
    auto s = [](const char *p) { return p ? p : ""; };
    // No backend chosen means nothing to apply. A different backend is a change by itself; for the
    // same one the two device names decide, except with "null", which has no devices to compare.
    // Null and blank names are equal.
    if (empty(backend)) return false;
    if (std::strcmp(backend, s(cur_backend)) != 0) return true;
    if (is(backend, "null")) return false;
    return std::strcmp(s(capture), s(cur_capture)) != 0 || std::strcmp(s(playback), s(cur_playback)) != 0;
}

// The value the button sends: false lifts the inhibit, true sets it. With no station it is true,
// the cautious side. The two label functions use the same condition, so the wording and the effect
// must be changed together.
bool fr_inhibit_press_value(const client_state *cs) { return !(cs && cs->station && cs->station->tx_inhibited); }
const char *fr_inhibit_button(const client_state *cs) {
    return cs && cs->station && cs->station->tx_inhibited ? "Let the station transmit" : "Inhibit again";
}
const char *fr_inhibit_button_short(const client_state *cs) {
    return cs && cs->station && cs->station->tx_inhibited ? "Lift" : "Inhibit";
}

void fr_layout_arrived(client_state *cs) {
    if (cs && cs->first_run) cs->first_run->layout_arrived = true;
}

// Answers true at most once per connection, and only after both the layout and the configuration
// have arrived, in either order. Until then it returns false without deciding, so it can be called
// repeatedly.
bool fr_take_raise(client_state *cs) {
    if (!connected(cs) || !cs->first_run || !cs->station) return false;
    cs_first_run &m = *cs->first_run;
    if (m.raise_decided || !m.layout_arrived || !cs->station->config_known) return false;
    // Marked before the answer is given, so a station found able to transmit uses up the decision
    // too: inhibiting it later does not raise the window.
    m.raise_decided = true;
    return cs->station->tx_inhibited;
}

void fr_connection_lost(client_state *cs) {
    if (!cs) return;
    // The old configuration would otherwise let fr_take_raise decide on the next connection from
    // the last one's inhibit flag. Resetting the first-run model likewise makes it wait for a new
    // layout.
    if (cs->station) cs->station->config_known = false;
    if (cs->first_run) *cs->first_run = cs_first_run{};
    if (cs->levels) cs->levels->tune_went_on_air = false;
}

// Pending defaults wait for the raise decision and then for the window to close or the steps to be
// done. With the window open and steps left this is false; closing it or finishing the last step
// makes it true. Having no host skips the wait.
bool fr_defaults_due(bool pending, bool no_host, bool raise_decided, bool window_open, bool all_done) {
    return pending && (no_host || (raise_decided && (all_done || !window_open)));
}

// A plain text search, so it depends on the exact spelling without spaces that
// fr_layout_mark_fresh inserts.
bool fr_layout_is_fresh(const char *layout) { return layout && std::strstr(layout, "\"fresh\":true") != nullptr; }

bool fr_layout_mark_fresh(char *layout, size_t capacity) {
    static const char head[] = "{\"v\":1,\"windows\":[", mark[] = "\"fresh\":true,";
    // The exact opening is required because the insertion point is a fixed offset. It also
    // prevents a second mark: once marked, the text no longer begins with this head, and the call
    // returns false with the layout unchanged.
    if (!layout || std::strncmp(layout, head, sizeof head - 1) != 0) return false;
    const size_t len = std::strlen(layout), add = sizeof mark - 1;  // 13 bytes, and the terminator
    // Checked before anything moves. The 20 characters of {"v":1,"windows":[]} need 20 + 13 + 1 =
    // 34 bytes.
    if (capacity < len + add + 1) return false;
    const size_t at = 7;  // after {"v":1,
    // The tail moves first, terminator included, or the mark would overwrite it; the ranges
    // overlap, hence memmove. For a length of 20, 14 bytes go from offset 7 to offset 20.
    std::memmove(layout + at + add, layout + at, len - at + 1);
    std::memcpy(layout + at, mark, add);
    return true;
}

// Centres the wanted size in the work area, shrunk to leave the margin. The minimum size wins over
// the area: with work 300 wide at x 0 and a minimum of 400, w is 400 and x would be -50. It is
// then pulled back to 0, so the overhang falls on the right and the top left corner stays visible.
fr_rect fr_place(fr_rect work, int want_w, int want_h, int min_w, int min_h, int margin) {
    fr_rect r{};
    r.w = std::min(work.w - 2 * margin, want_w);
    if (r.w < min_w) r.w = min_w;
    r.h = std::min(work.h - 2 * margin, want_h);
    if (r.h < min_h) r.h = min_h;
    r.x = work.x + (work.w - r.w) / 2;
    r.y = work.y + (work.h - r.h) / 2;
    if (r.x < work.x) r.x = work.x;
    if (r.y < work.y) r.y = work.y;
    return r;
}

const char *wl_paragraph(int index) {
    static const char *const k[] = {
        "Every Android version, and every phone, is a little different. We did our best to make Zevra work on all of "
        "them, but other things on the phone can get in the way of the station in ways Zevra cannot control.",
        "For the best reliability on the air, the station should probably have an Android device of its own.",
        "In general you can still use the phone as normal while it stays connected to the radio and the station runs. "
        "Expect some problems if you do: a phone call, another app's sound or a Bluetooth device can take the radio's "
        "audio away or put something else on it. Zevra tells you in words when it notices one of these, but it cannot "
        "always stop it.",
        "If something goes wrong, please report it. A report tells the project what the phone, the radio and Zevra "
        "were doing, and it is how the next version gets better.",
        "You can open this page again from Help.",
    };
    // The 5 must match the number of paragraphs above. Null past the end lets a caller loop until
    // it gets null.
    return index >= 0 && index < 5 ? k[index] : nullptr;
}

const char *wl_report_pointer() {
    return "To send a report, open Help and choose \"Send a report to the project\", or press the button below.";
}

bool wl_should_raise(bool phone_edition, bool seen) { return phone_edition && !seen; }

// Returns buf so the call can be used in place; with a null buffer or zero size nothing is
// written. A blank folder means the current directory.
char *wl_seen_path(char *buf, size_t size, const char *folder) {
    if (buf && size) std::snprintf(buf, size, "%s/android_welcome_seen", empty(folder) ? "." : folder);
    return buf;
}

// The file's existence is the whole answer and its contents are not read. A file that cannot be
// opened counts as not seen, so the page is shown again.
bool wl_seen_load(const char *path) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool wl_seen_save(const char *path) {
    if (!path) return false;
    // The temporary name is the target's with ".tmp" added, which keeps it in the same folder. The
    // 5 is the length of "seen" and its newline.
    return client_write_atomic(path, (std::string(path) + ".tmp").c_str(), "seen\n", 5, 0644) == 0;
}
