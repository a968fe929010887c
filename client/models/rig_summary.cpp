/*
 * Turns the rig state and the radio settings model into the words a page can show: a status line
 * and three lists of graded lines. rig_summary_input_from flattens the client state into an input
 * record; rig_summary_build reads that record alone, so it runs on hand-made input too, and
 * rig_summary_attention and rig_summary_more_default_open judge the same record. Nothing is kept
 * between calls: each build starts from an empty summary. The input must be filled first, and it
 * points into the live settings model, so it must not outlive that.
 */
#include "client/models/rig_summary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/core/client_state.h"
#include "client/models/rig_model.h"
#include "common/text.h"

// Null-safe text equality: a null on either side is unequal, even null against null, so callers
// can pass optional strings unchecked.
static bool is(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// The attribute has the compiler check the arguments against fmt: the format is parameter 4 and
// its values start at parameter 5.
__attribute__((format(printf, 4, 5))) static int add(rig_summary_list *l, int level, bool detail, const char *fmt, ...) {
    // A full list drops further lines silently, so the order of the add calls decides which lines
    // survive.
    if (!l || l->count >= RIG_SUMMARY_LINES) return 0;
    rig_summary_line &line = l->lines[l->count++];
    va_list ap;
    va_start(ap, fmt);
    // The size bound cuts a long text to 319 characters and keeps its ending zero.
    const int n = std::vsnprintf(line.text, sizeof line.text, fmt, ap);
    va_end(ap);
    line.level = level;
    line.detail = detail;
    return n < 0 ? 0 : n;
}

// Strips the folder and the ".ini" ending, in any letter case: "rigs/base.INI" gives "base". Both
// slash kinds count as separators on every platform. A null file gives an empty name.
void rig_summary_radio_name(const char *rig_file, char *buf, size_t size) {
    if (!buf || !size) return;
    const char *b = rig_file ? rig_file : "";
    for (const char *p = b; *p; p++)
        if (*p == '/' || *p == '\\') b = p + 1;
    text_copy(buf, size, b);
    const size_t n = std::strlen(buf);
    // Strictly more than 4, so a file named just ".ini" keeps its name instead of becoming empty.
    if (n > 4 && strcasecmp(buf + n - 4, ".ini") == 0) buf[n - 4] = 0;
}

// True for a port name that should still mean the same adapter after a replug. rig_summary_build
// words its advice by this: a stable port is looked for again, a bare one has to be chosen by the
// operator.
bool rig_summary_port_is_stable(const char *port) {
    if (!port || !port[0]) return false;
    static const char *const k_stable[] = {"/dev/serial/by-id/", "usb:", "/dev/cu.usbserial-"};
    for (const char *s : k_stable) {
        const size_t n = std::strlen(s);
        // The prefix alone is not enough, something must follow it: "usb:" is refused, "usb:1"
        // passes.
        if (std::strncmp(port, s, n) == 0 && port[n]) return true;
    }
    // "COM" needs at least one digit and nothing but digits after it: "COM12" passes, while "COM"
    // and "COM3x" fail. Names such as "/dev/ttyUSB0" end here as not stable.
    if (std::strncmp(port, "COM", 3) != 0 || !port[3]) return false;
    for (const char *p = port + 3; *p; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

void rig_summary_status_words(const char *backend, const char *radio_name, const char *key_tier, bool keyed, char *buf,
                              size_t size) {
    if (!buf || !size) return;
    const char *name = radio_name && radio_name[0] ? radio_name : "the radio";
    char first[96];
    // A missing backend reads the same as "none". Any name not listed here counts as a CAT
    // backend.
    if (!backend || !backend[0] || is(backend, "none"))
        text_copy(first, sizeof first, "no rig control");
    else if (is(backend, "dummy"))
        text_copy(first, sizeof first, "the test rig (no radio)");
    else if (is(backend, "ptt-serial"))
        text_copy(first, sizeof first, name);
    else
        std::snprintf(first, sizeof first, "%s, by CAT", name);
    // No tier at all is worded as VOX, and a tier that is neither VOX nor a serial line as CAT.
    // With radio "base", a CAT backend, tier "ptt" and keyed set, the line is "Rig: base, by CAT;
    // keyed by a serial line  [KEYED]".
    const char *second = !key_tier || !key_tier[0] || is(key_tier, "vox") ? "nothing keys the radio (VOX)"
                         : is(key_tier, "line") || is(key_tier, "ptt")   ? "keyed by a serial line"
                                                                         : "keyed by CAT";
    std::snprintf(buf, size, "Rig: %s; %s%s", first, second, keyed ? "  [KEYED]" : "");
}

// 0 unknown, 1 USB, 2 FM; fm_on is ignored until fm_known is set.
int rig_work_mode(bool fm_known, bool fm_on) { return !fm_known ? 0 : fm_on ? 2 : 1; }

bool rig_manual_applies(const char *when, int work_mode) {
    // Items without a mode, and all items while the mode is unknown, apply: when in doubt an item
    // is shown rather than hidden. A mode word other than "fm" or "usb" also applies, by the last
    // return.
    if (!when || !when[0] || work_mode == 0) return true;
    if (is(when, "fm")) return work_mode == 2;
    if (is(when, "usb")) return work_mode == 1;
    return true;
}

// Any word but "usb" is headed FM, so this is meant for items that carry a mode: "usb" with 3
// gives "For USB (3)".
void rig_manual_group_heading(const char *when, int count, char *buf, size_t size) {
    if (buf && size) std::snprintf(buf, size, "For %s (%d)", is(when, "usb") ? "USB" : "FM", count);
}

void rig_summary_input_from(const client_state *cs, int work_mode, rig_summary_input *in) {
    if (!in) return;
    *in = rig_summary_input{};
    // Set before the null check on cs, so the mode survives without a client state. The other
    // fields are then zero, which reads as no rig chosen.
    in->work_mode = work_mode;
    if (!cs) return;
    if (const cs_rig *r = cs->rig) {
        in->rig_known = r->received;
        text_copy(in->backend, sizeof in->backend, r->backend);
        text_copy(in->key_tier, sizeof in->key_tier, r->key_tier);
        text_copy(in->device, sizeof in->device, r->device);
        // Without a rig file the name stays empty, and rig_summary_build says "the radio" instead.
        if (r->rig_file[0]) rig_summary_radio_name(r->rig_file, in->radio_name, sizeof in->radio_name);
        in->can_set_freq = r->can_set_freq;
        in->cat_baud = static_cast<int32_t>(r->cat_baud);
        in->poll_in_force_ms = static_cast<int32_t>(r->poll_in_force_ms);
        in->device_lost = r->device_lost;
        in->cat_silent = r->cat_silent;
        in->rig_waiting = r->waiting;
        in->self_test_meter = r->self_test_meter;
        in->self_test_power = r->self_test_power;
        in->auto_retune = r->auto_retune;
    }
    // Borrowed, not copied: the pointer is good only as long as cs keeps its settings record.
    if (cs->rig_settings) in->settings = &cs->rig_settings->model;
}

// A backend name counts only once the rig state has been received; before that the page reads as
// if no rig were chosen.
static bool rig_chosen(const rig_summary_input *in) {
    return in->rig_known && in->backend[0] && !is(in->backend, "none");
}

void rig_summary_build(const rig_summary_input *in, rig_summary *out) {
    if (!out) return;
    *out = rig_summary{};
    if (!in) return;
    const char *name = in->radio_name[0] ? in->radio_name : "the radio";
    const bool slot = !rig_summary_port_is_stable(in->device);
    // A model that holds no parsed answer yet is treated like no model, so its zero counts are
    // never read as facts.
    const rig_settings_model *s = in->settings && in->settings->valid ? in->settings : nullptr;
    rig_summary_list *l = &out->by_itself;
    if (rig_chosen(in)) {
        // One problem line at most, the most basic cause first: a lost port hides the waiting and
        // the silent state.
        if (in->device_lost)
            add(l, RIG_LINE_PROBLEM, false,
                slot ? "The port of %s is gone. Zevra tries the same port name again; if another adapter took it, choose the port by its full name under More."
                     : "The port of %s is gone. Zevra looks for it again by itself and connects when it is back.",
                name);
        else if (in->rig_waiting)
            add(l, RIG_LINE_PROBLEM, false,
                slot ? "%s is not connected yet. Zevra does not wait for a bare port name (another adapter could take it): plug the radio in, then choose its port by its full name under More."
                     : "%s is not connected yet. Zevra connects to it by itself when it shows up.",
                name);
        else if (in->cat_silent)
            add(l, RIG_LINE_PROBLEM, false, "%s is not answering over CAT.", name);
        if (in->can_set_freq) {
            add(l, RIG_LINE_NORMAL, false, "Talks to %s over CAT and follows its dial and mode.", name);
            if (in->cat_baud > 0 && in->poll_in_force_ms > 0)
                add(l, RIG_LINE_SECONDARY, true, "At %d baud, asking every %d ms.", in->cat_baud, in->poll_in_force_ms);
            else if (in->cat_baud > 0)
                add(l, RIG_LINE_SECONDARY, true, "At %d baud.", in->cat_baud);
            else if (in->poll_in_force_ms >= 1)
                add(l, RIG_LINE_SECONDARY, true, "Asking every %d ms.", in->poll_in_force_ms);
        }
        // Matches by prefix, so a tier that merely begins with "cat" takes this branch too.
        if (std::strncmp(in->key_tier, "cat", 3) == 0)
            add(l, RIG_LINE_NORMAL, false, "Keys the radio by CAT, only while Zevra transmits.");
        else if (is(in->key_tier, "line") || is(in->key_tier, "ptt"))
            add(l, RIG_LINE_NORMAL, false, "Keys the radio with a serial line, only while Zevra transmits.");
        else
            add(l, RIG_LINE_SECONDARY, false, "Nothing keys the radio (VOX or by hand).");
        if (slot)
            add(l, RIG_LINE_SECONDARY, false,
                "The port is named by a slot, so after an unplug Zevra cannot tell the radio from another adapter. Choosing the port by its full name under More fixes that.");
        else
            add(l, RIG_LINE_SECONDARY, true, "Finds the same radio again if its USB port is unplugged and plugged back in.");
        if (in->self_test_meter)
            add(l, RIG_LINE_SECONDARY, true, "Reads the radio's ALC and power meters during Tune and the self test.");

        l = &out->with_yes;
        if (s) {
            // A waiting proposal goes before the stored answer, since it needs the operator now.
            // The number joins both groups: 1 set-up change and 3 settings show as (4).
            if (s->pending)
                add(l, RIG_LINE_PROBLEM, false,
                    "Changes to the radio's own settings are waiting for your answer (%d). Nothing is written until you choose.",
                    s->setup_proposal_n + s->proposal_n);
            else if (is(s->consent_answer, "apply"))
                add(l, RIG_LINE_NORMAL, false,
                    "Sets the radio's own settings at every connect, as you chose; your own values are saved first and can be put back.");
            else if (is(s->consent_answer, "never"))
                add(l, RIG_LINE_NORMAL, false, "Never changes this radio's settings, as you chose.");
            else if (s->row_count > 0 || s->setup_count > 0)
                add(l, RIG_LINE_NORMAL, false, "Changes the radio's own settings only after you say yes.");
            else
                add(l, RIG_LINE_SECONDARY, false, "This radio's file asks Zevra to change none of its settings.");
        }
        add(l, RIG_LINE_NORMAL, false, "Keys the radio for the key test, Tune and the self test only when you press them.");
        if (in->self_test_power)
            add(l, RIG_LINE_NORMAL, false, "Lowers the radio's power for the self test only if you tick that box.");
        // Retuning needs both the operator's choice and a radio whose frequency can be set;
        // otherwise the text says the dial is left alone.
        if (in->auto_retune && in->can_set_freq)
            add(l, RIG_LINE_NORMAL, false,
                "Corrects the dial by a few hertz when other stations agree we are off, as you chose, and tells you each time.");
        else
            add(l, RIG_LINE_SECONDARY, true,
                "Dial correction is off: Zevra never moves the dial by itself. When other stations agree your radio is off, it tells you which way to turn it.");
    } else {
        add(l, RIG_LINE_NORMAL, false, "No rig control is chosen: Zevra sends nothing to a radio. Choose your radio under More.");
        add(&out->with_yes, RIG_LINE_SECONDARY, false, "Nothing is written to a radio.");
    }

    l = &out->by_hand;
    // Does not depend on a chosen rig: items held by a valid model are listed either way.
    if (s && s->manual_count > 0) {
        int applying = 0;
        const char *other_when = "";
        for (int i = 0; i < s->manual_count; i++) {
            const rig_manual_item &it = s->manual[i];
            if (!rig_manual_applies(it.when, in->work_mode)) {
                out->hand_other_mode++;
                // In USB only "fm" items are skipped and in FM only "usb" ones, so the last
                // skipped word stands for all of them in the heading.
                other_when = it.when;
                continue;
            }
            // Counts every applying item but prints the first four. Of 7 items with 1 for the
            // other mode, 6 apply: 4 are printed and hand_more becomes 2.
            if (applying++ < 4) add(l, RIG_LINE_NORMAL, false, "%s: %s", it.setting, it.value_text);
        }
        out->hand_more = applying > 4 ? applying - 4 : 0;
        if (out->hand_other_mode >= 1) {
            char heading[32];
            rig_manual_group_heading(other_when, out->hand_other_mode, heading, sizeof heading);
            add(l, RIG_LINE_SECONDARY, false, "%s is under More: it does not apply to the mode you are in.", heading);
        }
        // When every item belongs to the other mode, applying is 0 and neither closing line is
        // added; the heading line above already points to More.
        if (out->hand_more > 0)
            add(l, RIG_LINE_SECONDARY, false, "and %d more under More, each with where to find it on the radio.", out->hand_more);
        else if (applying > 0)
            add(l, RIG_LINE_SECONDARY, false, "Where to find each one on the radio, and why, is under More.");
    } else {
        add(l, RIG_LINE_SECONDARY, false, "%s",
            rig_chosen(in) ? "This radio's file lists nothing to set by hand." : "Choose a radio under More to see what to set on it.");
    }
}

// A lost port or a waiting proposal asks for attention; a radio that is silent or not connected
// yet does not.
bool rig_summary_attention(const rig_summary_input *in) {
    if (!in || !rig_chosen(in)) return false;
    return in->device_lost || (in->settings && in->settings->valid && in->settings->pending);
}

// Opens More when there is something to do there: no rig chosen yet, a lost port to choose again,
// or a proposal to answer.
bool rig_summary_more_default_open(const rig_summary_input *in) {
    if (!in || !in->rig_known || !rig_chosen(in) || in->device_lost) return true;
    return in->settings && in->settings->valid && in->settings->pending;
}
