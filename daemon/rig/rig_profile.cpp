// The CAT profile's record, names, text helpers and plan; judging, summary and cancelling.
#include "daemon/rig/rig_profile.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_profile_internal.h"

namespace {

// Indexed directly by verdict value, so the rows must stand in the order of the RIG_VERDICT_
// constants. A constant added without a row would leave null pointers here, which the name and
// words functions would hand out.
const struct {
    const char *name, *words;
} VERDICTS[RIG_VERDICT_COUNT] = {
    {"pending", "not done"},     {"ok", "ok"},
    {"mismatch", "mismatch"},    {"timeout", "timeout"},
    {"refused", "refused by the radio"},
    {"not_supported", "not supported by the file"},
    {"not_readable", "not readable by CAT"},
    {"not_sent", "not sent (a write)"},
    {"skipped", "skipped"},
};

// Indexed by the group number the planners pass to add_step as a plain literal: 0 is "Identity", 4
// "Keying", 10 "Sent unasked". Moving an entry means changing those literals too.
const char *const GROUPS[] = {"Identity", "Status reads", "Frequency", "Mode", "Keying", "Power",
                              "Meters", "CAT setup", "Radio settings", "Settings set by hand",
                              "Sent unasked"};

// Indexed by profile state, in the order of the state constants; rig_profile_state_name falls back
// on the first entry.
const char *const STATES[] = {"idle", "running", "waiting_for_key", "done", "canceled"};

// Entry 0 stands for a format outside 1 to 8; rig_profile_value_words maps such values to it.
const char *const FORMATS[] = {"?", "text", "binary, low byte first", "binary, high byte first",
                               "BCD, low byte first", "signed BCD, low byte first",
                               "BCD, high byte first", "signed BCD, high byte first", "Yaesu signed"};

// Speeds a silent port is tried at, after the configured one.
const int SWEEP_SPEEDS[] = {9600, 4800, 19200, 38400, 57600, 115200};

// Plain ASCII from space to tilde. Control bytes and bytes from 0x80 up fail, which sends a binary
// command into the hex form.
bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Byte words of a command cut to a given width.
struct words {
    // The text lives inside the object. Most callers use a temporary, whose .text is valid until
    // the end of that full statement; a pointer kept longer would dangle.
    char text[96];
    // The width counts the terminator, so 24 leaves at most 23 characters. A width above the
    // buffer is brought down to 96.
    words(const uint8_t *b, size_t n, size_t width = 96) {
        rig_profile_bytes_words(b, n, text, width < sizeof text ? width : sizeof text);
    }
};

// Appends a step in running order, or gives null once the plan is full, so callers have to test
// the result before they write to it. The pointer leads into p->steps and stays good while later
// steps are added.
rig_profile_step *add_step(rig_profile *p, int kind, int group, const char *label, int index = 0) {
    if (p->profile_steps >= RIG_PROFILE_STEPS) return nullptr;
    rig_profile_step *s = &p->steps[p->profile_steps++];
    // Clearing leaves the verdict at 0, the "pending" row of VERDICTS, so a planner that sets no
    // verdict leaves the step to be carried out.
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->group = group;
    s->index = index;
    text_copy(s->label, sizeof s->label, label);
    return s;
}

// Takes null so that a planner can pass on what add_step gave without a test of its own. A null
// note leaves the step's present note alone.
void decide(rig_profile_step *s, int verdict, const char *note) {
    if (!s) return;
    s->verdict = verdict;
    if (note) text_copy(s->note, sizeof s->note, note);
}

int mode_command_count(const omnirig_desc &d) {
    int n = 0;
    // Mode 0 is left out, and the second bound keeps the index inside mode_set. Each comparison
    // adds 1 or 0. plan_modes_and_keying walks the same range, so the count agrees with the modes
    // it lists.
    for (int m = 1; m <= 9 && m < OMNI_MODES; m++) n += d.mode_set[m].len > 0;
    return n;
}

void plan_file_summary(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    rig_profile_step *s = add_step(p, RIG_STEP_FILE_SUMMARY, 0, "Rig file");
    if (!s) return;
    profile_fill(s->expected, "the file as Zevra reads it");
    profile_fill(s->result, "%s (%s)", p->rig_file, p->radio_name);
    const int modes = mode_command_count(d);
    // A power read alone is named as such; the combined wording needs omnirig_desc_has_power.
    const char *power = omnirig_desc_has_power(&d) ? "power read and set"
                        : d.power_read.valid       ? "a power read"
                                                   : "no power keys";
    profile_fill(s->note,
         "declares %d status read%s, %s, %d mode command%s, %s, %s, %s, %s%s%s%s, %d setup item%s, "
         "%d radio setting%s, %d setting%s set by hand",
         d.status_count, profile_plural(d.status_count), d.has_freq_set ? "a dial set" : "no dial set", modes,
         profile_plural(modes), d.tx_cmd.len > 0 ? "CAT keying" : "no CAT keying",
         d.ptt_status >= 0 ? "a keyed-state read" : "no keyed-state read", power,
         d.meter_alc.valid ? "ALC" : "no ALC", d.meter_po.valid ? ", PO" : "",
         d.meter_swr.valid ? ", SWR" : "", d.swr_flag.valid ? ", HI-SWR flag" : "", d.setup_count,
         profile_plural(d.setup_count), d.auto_count, profile_plural(d.auto_count), d.manual_count,
         profile_plural(d.manual_count));
    // Settled at planning time: rig_profile_plan gets here only after the file has been parsed.
    s->verdict = RIG_VERDICT_OK;
}

// Words for the keying tier of rig_control. Tiers 2 and 3 both key by CAT and differ in whether
// the radio answers the command; an unknown tier reads as no keying.
const char *tier_words(int tier) {
    switch (tier) {
    case 2: return "CAT (the radio does not answer the key command)";
    case 3: return "CAT (the radio answers the key command)";
    case 1: return "a keying line (RTS or DTR)";
    default: return "nothing (no CAT keying, no keying line)";
    }
}

// Sends nothing itself: the result comes from what rig_control already knows of the port, and the
// verdict is settled during planning.
void plan_port_speed(rig_profile *p, rig_control *rig) {
    rig_profile_step *s = add_step(p, RIG_STEP_PORT_SPEED, 0, "Port and speed");
    if (!s) return;
    const int start = rig_control_start_baud(rig);
    char others[96] = "";
    // The starting speed is left out since it is tried first. A start of 19200 gives "9600, 4800,
    // 38400, 57600, 115200"; a start outside the table leaves all six.
    for (int speed : SWEEP_SPEEDS)
        if (speed != start) profile_append(others, sizeof others, "%s%d", others[0] ? ", " : "", speed);
    profile_fill(s->expected, "CAT answers two frequency reads alike at one line speed (Zevra tries %d first, then %s)",
         start, others);
    // The missing port is tested first, as a silent or answered speed means nothing without one.
    if (!p->port[0]) {
        profile_fill(s->result, "no serial port");
        s->verdict = RIG_VERDICT_NOT_SUPPORTED;
    } else if (p->cat_silent) {
        profile_fill(s->result, "%s: CAT answered at no line speed", p->port);
        decide(s, RIG_VERDICT_TIMEOUT,
               "check the radio's CAT speed menu, that this is its CAT port, that the rig file is for "
               "this radio and that the radio is on");
    } else {
        profile_fill(s->result, "%s at %d baud", p->port, p->cat_baud);
        // Without this capability bit the speed is shown but cannot count as proved, because the
        // check rests on two frequency reads.
        if (rig_control_caps(rig) & 0x8) s->verdict = RIG_VERDICT_OK;
        else decide(s, RIG_VERDICT_NOT_SUPPORTED, "the file reads no frequency, so the speed is not checked");
    }
    // Appended after the branches, since each of them fills the result from its start.
    profile_append(s->result, sizeof s->result, "; keyed by %s", tier_words(rig_control_key_tier(rig)));
}

void plan_identity(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    rig_profile_step *s = add_step(p, RIG_STEP_IDENTITY, 0, "Identity query (;zevra: id=)");
    if (!s) return;
    // The step stays in the plan as not supported, so the report shows that the query was
    // considered.
    if (!d.has_id || d.id_cmd.len <= 0) {
        decide(s, RIG_VERDICT_NOT_SUPPORTED, "the file declares no identity query (;zevra: id=)");
        return;
    }
    profile_fill(s->expected, "send %s; expect", words(d.id_cmd.bytes, size_t(d.id_cmd.len)).text);
    // Replies are joined as "expect A (x) or B (y)". No further reply is begun once the text has
    // reached 239 characters; one begun earlier is cut by profile_append if it runs over.
    for (int i = 0; i < d.id_count && strlen(s->expected) < 240 - 1; i++)
        profile_append(s->expected, sizeof s->expected, "%s %s (%s)", i ? " or" : "",
               words(d.id_replies[i].bytes, size_t(d.id_replies[i].len)).text, d.id_labels[i]);
}

void plan_model_check(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    // Unlike the identity query, a file without this key gets no step at all.
    if (!d.has_settings_if) return;
    rig_profile_step *s = add_step(p, RIG_STEP_MODEL_CHECK, 0, "Model check (;zevra: settings_if=)");
    if (!s) return;
    profile_fill(s->expected, "send %s; expect %s (the radio settings are for %s)",
         words(d.settings_if_cmd.bytes, size_t(d.settings_if_cmd.len)).text,
         words(d.settings_if_reply.bytes, size_t(d.settings_if_reply.len)).text, d.settings_if_label);
}

// The status expectation of one section, cut to what fits inside another text.
struct status_words {
    // Used as a temporary like words: the text ends with the statement that made it. The 200
    // characters bound what a long status description can take from the text around it.
    char text[200];
    explicit status_words(const omni_status &st) { rig_profile_status_expect(&st, text, sizeof text); }
};

struct value_words {
    char text[96];
    explicit value_words(const omni_value &v) { rig_profile_value_words(&v, text, sizeof text); }
};

// Plans one step per [STATUS] section, then one each for frequency, VFO B and mode. Those three
// name the section that feeds them in index, so the same section can serve several steps.
void plan_status_and_reads(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    for (int i = 0; i < d.status_count && i < OMNI_STATUS_MAX; i++) {
        char label[96];
        // The label counts from 1 while index counts from 0: the first section is shown as
        // [STATUS1] and stored as 0. The precision keeps a long command from filling the label.
        snprintf(label, sizeof label, "[STATUS%d] %.80s", i + 1,
                 words(d.status[i].cmd.bytes, size_t(d.status[i].cmd.len)).text);
        rig_profile_step *s = add_step(p, RIG_STEP_STATUS_READ, 1, label, i);
        if (s) rig_profile_status_expect(&d.status[i], s->expected, sizeof s->expected);
    }

    // With two sides the dial depends on which side transmits, so the side read comes first. Other
    // files take the first section that carries a frequency.
    if (d.has_sides && d.vfo_pair_status >= 0) {
        rig_profile_step *s = add_step(p, RIG_STEP_FREQUENCY, 2,
                                       "Frequency (the transmitting side's, as Zevra reads it)");
        if (s)
            profile_fill(s->expected, "the side read %s; then the dial of the side that transmits",
                 status_words(d.status[d.vfo_pair_status]).text);
    } else {
        rig_profile_step *s = add_step(p, RIG_STEP_FREQUENCY, 2, "Frequency (VFO A, as Zevra reads it)");
        // Stays at -1 when no section has a frequency; the loop condition stops at the first hit.
        int at = -1;
        for (int i = 0; i < d.status_count && at < 0; i++)
            if (d.status[i].has_freq) at = i;
        if (s && at >= 0) {
            s->index = at;
            profile_fill(s->expected, "%s; the dial is %s", status_words(d.status[at]).text,
                 value_words(d.status[at].freq_value).text);
        } else {
            // Also reached when the plan is full and s is null, which decide ignores.
            decide(s, RIG_VERDICT_NOT_SUPPORTED, "the file reads no frequency");
        }
    }

    int b = -1;
    for (int i = 0; i < d.status_count && b < 0; i++)
        if (d.status[i].has_freq_b) b = i;
    // The step is added even when no section has VFO B, and index then falls back to 0 so that it
    // never holds -1.
    rig_profile_step *vb = add_step(p, RIG_STEP_VFO_B, 2, "Frequency (VFO B)", b < 0 ? 0 : b);
    if (vb && b >= 0)
        profile_fill(vb->expected, "%s; VFO B is %s", status_words(d.status[b]).text,
             value_words(d.status[b].freq_b_value).text);
    else
        decide(vb, RIG_VERDICT_NOT_SUPPORTED, "the file reads no VFO B (no [STATUS] value names pmFreqB)");

    rig_profile_step *m = add_step(p, RIG_STEP_MODE_READ, 3, "Mode read");
    // A status section alone is not enough: without mode flags an answer could not be turned into
    // a mode.
    if (m && d.mode_status >= 0 && d.mode_flag_count > 0) {
        m->index = d.mode_status;
        profile_fill(m->expected, "%s; the first of its %d mode flags that matches names the mode",
             status_words(d.status[d.mode_status]).text, d.mode_flag_count);
    } else {
        decide(m, RIG_VERDICT_NOT_SUPPORTED, "the file reads no mode (no [STATUS] flag names a mode)");
    }
}

void plan_modes_and_keying(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    rig_profile_step *t = add_step(p, RIG_STEP_MODE_TABLE, 3, "Mode table");
    if (t) {
        const int modes = mode_command_count(d);
        // Lists the modes that have a command. The separator depends on whether the text is still
        // empty, so a gap in the table, such as modes 1 and 4 only, leaves no stray comma.
        for (int m = 1; m <= 9 && m < OMNI_MODES; m++)
            if (d.mode_set[m].len > 0)
                profile_append(t->expected, sizeof t->expected, "%s%s %s", t->expected[0] ? ", " : "",
                       rig_mode_name(uint32_t(m)), words(d.mode_set[m].bytes, size_t(d.mode_set[m].len), 48).text);
        if (modes == 0) {
            decide(t, RIG_VERDICT_NOT_SUPPORTED, "the file sets no mode");
        } else {
            // Mode commands change the radio, so this step is settled here and no command follows
            // from it.
            t->verdict = RIG_VERDICT_NOT_SENT;
            profile_fill(t->note, "%d mode command%s (writes: the profile does not change the mode)%s", modes,
                 profile_plural(modes), d.dig_u_audio_data ? "; the file declares DIG_U the audio data mode" : "");
        }
    }

    rig_profile_step *k = add_step(p, RIG_STEP_KEYED_STATE, 4, "Keyed-state read (receiving)");
    if (k && d.ptt_status >= 0) {
        const omni_status &st = d.status[d.ptt_status];
        k->index = d.ptt_status;
        char pattern[160];
        rig_profile_pattern_words(st.tx_flag_mask, st.tx_flag_value, size_t(st.tx_flag_len), pattern, sizeof pattern);
        // A file may describe the keyed state by either flag. When it is pmRx, a match means
        // receiving, so the meaning has to be read together with tx_flag_is_tx and not from the
        // match alone.
        profile_fill(k->expected, "%s; %s %s means %s", status_words(st).text, st.tx_flag_is_tx ? "pmTx" : "pmRx",
             pattern, st.tx_flag_is_tx ? "transmitting" : "receiving");
    } else {
        decide(k, RIG_VERDICT_NOT_SUPPORTED, "the file reads no keyed state: Zevra cannot see a stuck key");
    }

    rig_profile_step *c = add_step(p, RIG_STEP_CAT_KEYING, 4, "CAT keying ([pmTx] / [pmRx])");
    // Both commands are required: a file that can key but not unkey by CAT is listed as not
    // supported here.
    if (c && d.tx_cmd.len > 0 && d.rx_cmd.len > 0) {
        profile_fill(c->expected, "key %s, unkey %s%s", words(d.tx_cmd.bytes, size_t(d.tx_cmd.len), 64).text,
             words(d.rx_cmd.bytes, size_t(d.rx_cmd.len), 64).text,
             d.tx_reply_len > 0 ? " (the radio answers each)" : "");
        decide(c, RIG_VERDICT_NOT_SENT, "sent only by the key tests below, with the operator's tick");
    } else {
        decide(c, RIG_VERDICT_NOT_SUPPORTED, "the file has no CAT keying (keyed by a line, or not at all)");
    }
}

void shape_words(const omni_reply_shape &sh, char *buf, size_t size) {
    // An empty shape puts no condition on the answer. Otherwise the width is held to 96 even for a
    // larger buffer.
    if (sh.len > 0) rig_profile_pattern_words(sh.mask, sh.value, size_t(sh.len), buf, size < 96 ? size : 96);
    else text_copy(buf, size, "any answer");
}

void plan_power(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    rig_profile_step *r = add_step(p, RIG_STEP_POWER_READ, 5, "Power read (;zevra: power_read=)");
    if (r && d.power_read.valid) rig_profile_read_expect(&d.power_read, r->expected, sizeof r->expected);
    else decide(r, RIG_VERDICT_NOT_SUPPORTED, "the file reads no power setting");

    bool shaped = false;
    // One line tied to an answer shape is enough to list all lines one by one, because which line
    // applies then depends on what the power read answers. Without shapes a single step covers
    // both set and lowest power.
    for (int i = 0; i < d.power_set_count; i++) shaped |= d.power_sets[i].shape.len > 0;
    for (int i = 0; i < d.power_min_count; i++) shaped |= d.power_mins[i].shape.len > 0;
    const char *note = "writes: the profile does not change the power";
    if (shaped) {
        // Runs on through both loops, so index stays unique among the power lines. Two set lines
        // and one lowest line get 0, 1 and 2, while their labels read "1 of 2", "2 of 2" and "1 of
        // 1".
        int line = 0;
        for (int i = 0; i < d.power_set_count; i++) {
            char label[96], shape[96];
            snprintf(label, sizeof label, "Power %s (;zevra: %s=, line %d of %d)", "set", "power_set", i + 1,
                     d.power_set_count);
            rig_profile_step *s = add_step(p, RIG_STEP_POWER_LINES, 5, label, line++);
            // A full plan stays full, so there is no point in trying the remaining lines.
            if (!s) return;
            shape_words(d.power_sets[i].shape, shape, sizeof shape);
            const omni_set &set = d.power_sets[i].set;
            profile_fill(s->expected, "set template %s, when the power read answers %s", words(set.cmd, size_t(set.len)).text,
                 shape);
            decide(s, RIG_VERDICT_NOT_SENT, note);
        }
        for (int j = 0; j < d.power_min_count; j++) {
            char label[96], shape[96];
            snprintf(label, sizeof label, "Power %s (;zevra: %s=, line %d of %d)", "lowest", "power_min", j + 1,
                     d.power_min_count);
            rig_profile_step *s = add_step(p, RIG_STEP_POWER_LINES, 5, label, line++);
            if (!s) return;
            shape_words(d.power_mins[j].shape, shape, sizeof shape);
            const omni_power_min &pm = d.power_mins[j];
            profile_fill(s->expected, "lowest power %s, read back as %g, when the power read answers %s",
                 words(pm.cmd.bytes, size_t(pm.cmd.len)).text, pm.watts, shape);
            decide(s, RIG_VERDICT_NOT_SENT, note);
        }
    } else if (d.power_set.valid || d.has_power_min) {
        // The file may have just one of the two; the other is then shown as "none".
        rig_profile_step *s = add_step(p, RIG_STEP_POWER_LINES, 5, "Power set (;zevra: power_set= / power_min=)");
        if (!s) return;
        profile_fill(s->expected, "set template %s; lowest power %s, read back as %g",
             d.power_set.valid ? words(d.power_set.cmd, size_t(d.power_set.len)).text : "none",
             d.has_power_min ? words(d.power_min_cmd.bytes, size_t(d.power_min_cmd.len)).text : "none",
             d.power_min_watts);
        decide(s, RIG_VERDICT_NOT_SENT, note);
    }
}

void plan_meters(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    // The position is stored as the step's index and also picks the extra text below: 2 is the SWR
    // meter, 3 the HI-SWR flag. A new row has to go with a change to the loop bound and to those
    // tests.
    const struct {
        const char *label;
        const omni_read *read;
    } meters[] = {
        {"ALC meter (;zevra: meter_alc=)", &d.meter_alc},
        {"Power-output meter (;zevra: meter_po=)", &d.meter_po},
        {"SWR meter (;zevra: meter_swr=)", &d.meter_swr},
        {"HI-SWR flag (;zevra: swr_flag=)", &d.swr_flag},
    };
    for (int i = 0; i < 4; i++) {
        rig_profile_step *s = add_step(p, RIG_STEP_METER, 6, meters[i].label, i);
        if (!s) return;
        if (!meters[i].read->valid) {
            decide(s, RIG_VERDICT_NOT_SUPPORTED, "the file declares no such meter");
            // An undeclared meter keeps its step, so the plan has four meter steps whatever the
            // file declares, as long as there is room.
            continue;
        }
        rig_profile_read_expect(meters[i].read, s->expected, sizeof s->expected);
        if (i == 2 && d.swr_point_count > 0) {
            profile_append(s->expected, sizeof s->expected, "; calibration");
            for (int k = 0; k < d.swr_point_count && k < OMNI_SWR_POINTS; k++) {
                char point[48];
                snprintf(point, sizeof point, " %g=%g", d.swr_raw[k], d.swr_value[k]);
                // Stops before a point that would not fit whole, since a cut number would read as
                // a different calibration. Raw 0 and 48 with values 1 and 1.5 appear as ";
                // calibration 0=1 48=1.5".
                if (strlen(s->expected) + strlen(point) >= sizeof s->expected) break;
                profile_append(s->expected, sizeof s->expected, "%s", point);
            }
            profile_append(s->expected, sizeof s->expected, " (%s)", d.swr_confidence);
        } else if (i == 3) {
            profile_append(s->expected, sizeof s->expected, "; 0 = not high, 1 = high (%s)", d.swr_flag_confidence);
        }
    }
}

void plan_settings(rig_profile *p) {
    const omnirig_desc &d = p->spec;
    // The count comes from the file's description and the second bound from the array, so neither
    // loop reads past its table.
    for (int i = 0; i < d.setup_count && i < OMNI_SETUPS; i++) {
        rig_profile_step *s = add_step(p, RIG_STEP_SETUP_ITEM, 7, d.setups[i].name, i);
        if (s) rig_profile_setting_expect(&d.setups[i], s->expected, sizeof s->expected);
    }
    for (int i = 0; i < d.auto_count && i < OMNI_AUTOS; i++) {
        rig_profile_step *s = add_step(p, RIG_STEP_RADIO_SETTING, 8, d.autos[i].name, i);
        if (s) rig_profile_setting_expect(&d.autos[i], s->expected, sizeof s->expected);
    }
    for (int i = 0; i < d.manual_count && i < OMNI_MANUALS; i++) {
        const omni_manual &m = d.manuals[i];
        rig_profile_step *s = add_step(p, RIG_STEP_SET_BY_HAND, 9, m.setting, i);
        if (!s) return;
        profile_fill(s->expected, "set by hand to %s", m.value_text);
        // Nothing can be asked of the radio here, so the verdict is final at once. The note says
        // where to find the setting or why it is not read.
        s->verdict = RIG_VERDICT_NOT_READABLE;
        if (m.menu_path[0]) profile_fill(s->note, "where: %s", m.menu_path);
        else profile_fill(s->note, "the file gives no CAT read for it");
    }
}

// Adds the steps that come last. The key tests belong to group 4 but run after group 10, so the
// order of the steps is not the order of the groups, and a display by group has to collect them.
void plan_tail(rig_profile *p) {
    rig_profile_step *u = add_step(p, RIG_STEP_UNASKED_BYTES, 10, "Bytes sent unasked");
    if (u)
        profile_fill(u->expected, "send nothing for %d ms; expect nothing back (auto information off, CI-V transceive off)",
             rig_profile_listen_ms());
    // Index 0 and 1 tell the two tests apart; the label shows them as 1 and 2.
    for (int i = 0; i < 2; i++) {
        char label[96];
        snprintf(label, sizeof label, "Key test %d of %d (1 s, no audio)", i + 1, 2);
        rig_profile_step *k = add_step(p, RIG_STEP_KEY_UP_TEST, 4, label, i);
        if (k)
            profile_fill(k->expected,
                 "the station keys the radio with no audio; the keyed state reads transmitting within %d ms "
                 "of the key command, receiving after the unkey",
                 RIG_PROFILE_KEYUP_SETTLE_MS);
    }
    // Quotes the same limit as the key tests, so a change of the constant reaches both texts.
    rig_profile_step *t = add_step(p, RIG_STEP_TXFLAG_TIMING, 4, "Transmit flag timing");
    if (t)
        profile_fill(t->expected,
             "transmitting read within %d ms of the key command (Zevra waits that long before it calls a "
             "key-up refused)",
             RIG_PROFILE_KEYUP_SETTLE_MS);
}

bool is_refusal_at(const uint8_t *b, size_t n, size_t i) {
    // Matches "?;", "E;" or "O;" only as a whole answer: at the start or right after a ";". In
    // "MODE;" the E follows a D and does not count. The bound on i + 1 comes before the read of
    // the next byte.
    return (b[i] == '?' || b[i] == 'E' || b[i] == 'O') && i + 1 < n && b[i + 1] == ';' &&
           (i == 0 || b[i - 1] == ';');
}

}  // namespace

// Adds formatted text after what buf holds, so buf must hold a terminated string, if only an empty
// one. Text that does not fit is cut and still terminated, and a full buffer is left as it is.
void profile_append(char *buf, size_t size, const char *fmt, ...) {
    // Bounded, so a buffer without a terminator gives len == size and the next test returns before
    // anything is written.
    const size_t len = strnlen(buf, size);
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
}

// A number out of range reads as "pending" here and as "not done" in the words.
const char *rig_profile_verdict_name(int verdict) {
    return verdict >= 0 && verdict < RIG_VERDICT_COUNT ? VERDICTS[verdict].name : VERDICTS[0].name;
}
const char *rig_profile_verdict_words(int verdict) {
    return verdict >= 0 && verdict < RIG_VERDICT_COUNT ? VERDICTS[verdict].words : VERDICTS[0].words;
}
const char *rig_profile_group_words(int group) {
    // Unlike verdict and state, an unknown group gets "?" because entry 0 is a real group.
    return group >= 0 && group < int(std::size(GROUPS)) ? GROUPS[group] : "?";
}
const char *rig_profile_state_name(int state) {
    return state >= 0 && state < int(std::size(STATES)) ? STATES[state] : STATES[0];
}

// Shows bytes as quoted text when all are printable, else as hex: 46 41 3B becomes "FA;" in
// quotes, FE FE 94 stays FE FE 94. One unprintable byte turns the whole command to hex.
void rig_profile_bytes_words(const uint8_t *bytes, size_t n, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!bytes || n == 0) {
        text_copy(buf, size, "(nothing)");
        return;
    }
    bool text = true;
    for (size_t i = 0; i < n && text; i++) text = printable(bytes[i]);
    if (text) {
        // The precision gives the length, since the bytes carry no terminator.
        snprintf(buf, size, "\"%.*s\"", int(n), reinterpret_cast<const char *>(bytes));
        return;
    }
    size_t len = 0;
    // A further byte needs up to four places: blank, two digits and terminator. Stopping there
    // keeps the added length true and cuts between bytes; a buffer of 8 shows "FE FE" and not half
    // of a third byte.
    for (size_t i = 0; i < n && size - len >= 4; i++)
        len += size_t(snprintf(buf + len, size - len, "%s%02X", i ? " " : "", bytes[i]));
}

void rig_profile_pattern_words(const uint8_t *mask, const uint8_t *value, size_t n, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!mask || !value || n == 0) {
        text_copy(buf, size, "\"\"");
        return;
    }
    // The text form needs positions that are either ignored (mask 0) or compared in full (mask
    // 255) with a printable value. A partly masked byte cannot be shown as one character, so it
    // forces hex.
    bool text = true;
    for (size_t i = 0; i < n && text; i++)
        text = mask[i] == 0 || (mask[i] == 255 && printable(value[i]));
    size_t len = 0;
    // Adds a piece whole or not at all and carries the terminator along, so buf is a valid string
    // at any point where the function gives up.
    auto put = [&](const char *s) {
        const size_t k = strlen(s);
        if (len + k >= size) return false;
        memcpy(buf + len, s, k + 1);
        len += k;
        return true;
    };
    if (text) {
        if (!put("\"")) return;
        for (size_t i = 0; i < n; i++) {
            // An ignored position shows as a dot: F, A, an ignored byte and ";" give "FA.;" in
            // quotes. A literal dot in the pattern looks the same.
            const char c[2] = {mask[i] ? char(value[i]) : '.', '\0'};
            if (!put(c)) return;
        }
        put("\"");
        return;
    }
    for (size_t i = 0; i < n; i++) {
        char pair[4];
        snprintf(pair, sizeof pair, "%s", "..");
        // Ignored bytes keep the ".." and others show their value, as in FE FE .. FD. For a partly
        // masked byte just the value is shown, not the mask.
        if (mask[i]) snprintf(pair, sizeof pair, "%02X", value[i]);
        if ((i && !put(" ")) || !put(pair)) return;
    }
}

void rig_profile_hz_words(double hz, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Rounds to whole hertz, halves away from zero.
    const long long v = std::llround(hz);
    // The negation is done in unsigned arithmetic because the lowest long long has no positive
    // counterpart and negating it directly would overflow.
    unsigned long long a = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char digits[32];
    snprintf(digits, sizeof digits, "%llu", a);
    char grouped[48];
    size_t g = 0;
    const size_t nd = strlen(digits);
    if (v < 0) grouped[g++] = '-';
    for (size_t i = 0; i < nd; i++) {
        // A comma goes in wherever a multiple of three digits is left, but not in front. 14074000
        // has 8 digits, so commas come before digits 2 and 5 counted from 0: 14,074,000 Hz. Twenty
        // digits, six commas and a sign still fit in grouped.
        if (i && (nd - i) % 3 == 0) grouped[g++] = ',';
        grouped[g++] = digits[i];
    }
    grouped[g] = '\0';
    snprintf(buf, size, "%s Hz", grouped);
}

void rig_profile_value_words(const omni_value *v, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Keeps an unknown format number from indexing past FORMATS.
    const int f = v->format >= 1 && v->format <= 8 ? v->format : 0;
    snprintf(buf, size, "the value at byte %d, %d byte%s, %s", v->start, v->len, profile_plural(v->len), FORMATS[f]);
}

// An end marker takes precedence over the fixed length: when the section has both, just the marker
// is named. The pattern is added only when the section validates its answer.
void rig_profile_status_expect(const omni_status *st, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char back[128], like[168] = "";
    if (st->reply_end_len > 0)
        snprintf(back, sizeof back, "an answer ending %s", words(st->reply_end, size_t(st->reply_end_len), 24).text);
    else
        snprintf(back, sizeof back, "%d bytes back", st->reply_len);
    if (st->validate_len > 0) {
        char pattern[160];
        rig_profile_pattern_words(st->validate_mask, st->validate_value, size_t(st->validate_len), pattern,
                                  sizeof pattern);
        snprintf(like, sizeof like, " like %s", pattern);
    }
    snprintf(buf, size, "send %s; expect %s%s", words(st->cmd.bytes, size_t(st->cmd.len)).text, back, like);
}

void rig_profile_read_expect(const omni_read *r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Kept as a named object because both forms of the text below use it.
    const words cmd(r->cmd, size_t(r->len));
    char value[96];
    rig_profile_value_words(&r->value, value, sizeof value);
    // A length of at least 1 means a reply of fixed size; otherwise the reply runs to its end
    // byte.
    if (r->reply_len >= 1) {
        snprintf(buf, size, "send %s; expect %d bytes back (the echo of the command first, where the radio echoes), %s",
                 cmd.text, r->reply_len, value);
        return;
    }
    char end[8];
    // A printable end byte such as ";" is shown in quotes, others as two hex digits, for example
    // FD.
    if (printable(r->reply_end)) snprintf(end, sizeof end, "\"%c\"", r->reply_end);
    else snprintf(end, sizeof end, "%02X", r->reply_end);
    snprintf(buf, size, "send %s; expect an answer ending %s, %s", cmd.text, end, value);
}

void rig_profile_setting_expect(const omni_setting *s, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char read[240];
    rig_profile_read_expect(&s->read, read, sizeof read);
    // The value is encoded into a copy, so the template in the description keeps its original
    // bytes.
    uint8_t cmd[OMNI_CMD_MAX];
    // An empty or oversized template gives 0, which makes the copy below harmless and leads to the
    // "does not fit" text.
    const size_t n = s->set.len > 0 && s->set.len <= OMNI_CMD_MAX ? size_t(s->set.len) : 0;
    memcpy(cmd, s->set.cmd, n);
    char written[96];
    if (n > 0 && omni_value_encode(&s->set.value, cmd, n, s->value) == 0)
        rig_profile_bytes_words(cmd, n, written, sizeof written);
    else
        text_copy(written, sizeof written, "(Zevra's value does not fit the template)");
    snprintf(buf, size, "%s; Zevra's value %s would be written as %s (not sent)", read, s->label, written);
}

int rig_profile_plan(rig_profile *p, rig_control *rig, bool key_test, int64_t started_ms) {
    // Wipes the whole record, earlier results included, so whatever the caller wants from the last
    // profile has to be taken before this call.
    memset(p, 0, sizeof *p);
    p->profile_state = RIG_PROFILE_RUNNING;
    p->key_test = key_test;
    p->started_ms = started_ms;
    // -1 keeps an unset time apart from a measured 0 ms.
    p->txflag_ms[0] = p->txflag_ms[1] = -1;
    text_copy(p->rig_file, sizeof p->rig_file, rig_control_rig_file(rig));
    text_copy(p->port, sizeof p->port, rig_control_device(rig));
    p->cat_silent = rig_control_cat_silent(rig);
    // A silent port has no proven speed, so 0 is stored and not the last one tried.
    p->cat_baud = p->cat_silent ? 0 : rig_control_cat_baud(rig);
    text_copy(p->ini_path, sizeof p->ini_path, rig_control_ini_path(rig));

    // The file is parsed again into the profile's own spec, and the planners read that copy. The
    // path is tested first because there is nothing to parse without one.
    const char *why = nullptr;
    if (!p->ini_path[0]) why = "this radio has no rig file: there is nothing to profile";
    else if (omnirig_parse_file_ex(p->ini_path, &p->spec, nullptr) != 0) why = "the rig file could not be read again";
    // Ends the profile before it begins: the state is done with no steps, start and end times are
    // equal, and the result is 0 with the reason in why_ended.
    if (why) {
        text_copy(p->why_ended, sizeof p->why_ended, why);
        p->profile_state = RIG_PROFILE_DONE;
        p->ended_ms = started_ms;
        const log_kv kv[] = {log_kv_str("rig", p->rig_file), log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_nothing", kv, std::size(kv));
        return 0;
    }
    // A file that gives no radio name is shown by its file name; this has to be set before the
    // file summary, which prints it.
    text_copy(p->radio_name, sizeof p->radio_name, p->spec.name[0] ? p->spec.name : p->rig_file);

    // The order of these calls is the order of the steps. The summary comes first and supplies the
    // label set at the end; the tail comes last so that the reads are done before the radio is
    // keyed.
    plan_file_summary(p);
    plan_port_speed(p, rig);
    plan_identity(p);
    plan_model_check(p);
    plan_status_and_reads(p);
    plan_modes_and_keying(p);
    plan_power(p);
    plan_meters(p);
    plan_settings(p);
    plan_tail(p);

    const log_kv kv[] = {log_kv_str("rig", p->rig_file), log_kv_i32("steps", p->profile_steps),
                         log_kv_bool("key_test", p->key_test)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_planned", kv, std::size(kv));
    text_copy(p->profile_label, sizeof p->profile_label, p->steps[0].label);
    return 1;
}

// Tells apart why an answer failed: no bytes is a timeout, a recognised refusal is refused, other
// bytes are a mismatch. An accepted answer is not looked at further.
int rig_profile_judge(bool answered_ok, const rig_trace_record *trace) {
    if (answered_ok) return RIG_VERDICT_OK;
    uint8_t b[256];
    // No trace counts as nothing received.
    const size_t n = trace ? rig_trace_join(trace, RIG_TRACE_RECEIVED, b, int(sizeof b)) : 0;
    if (n == 0) return RIG_VERDICT_TIMEOUT;
    // The shortest refusal has two bytes, so a single one can only be a mismatch.
    if (n == 1) return RIG_VERDICT_MISMATCH;
    for (size_t i = 0; i + 1 < n; i++)
        if (is_refusal_at(b, n, i)) return RIG_VERDICT_REFUSED;
    if (n < 6) return RIG_VERDICT_MISMATCH;
    // A CI-V refusal is FE FE, two address bytes, FA, FD; the addresses are not compared. Trying
    // all offsets also finds it behind an echo of the command, as when the sent frame comes back
    // before FE FE E0 94 FA FD. The length test above makes sure six bytes are there.
    for (size_t i = 0; i + 5 < n; i++)
        if (b[i] == 0xFE && b[i + 1] == 0xFE && b[i + 4] == 0xFA && b[i + 5] == 0xFD) return RIG_VERDICT_REFUSED;
    return RIG_VERDICT_MISMATCH;
}

void rig_profile_summarize(rig_profile *p) {
    // Counts and problems are rebuilt from the steps, so calling this again after more steps are
    // judged does not count any twice.
    memset(p->counts, 0, sizeof p->counts);
    p->n_problems = 0;
    for (int i = 0; i < p->profile_steps && i < RIG_PROFILE_STEPS; i++) {
        const rig_profile_step &s = p->steps[i];
        if (s.verdict >= 0 && s.verdict < RIG_VERDICT_COUNT) p->counts[s.verdict]++;
        const bool problem = s.verdict == RIG_VERDICT_MISMATCH || s.verdict == RIG_VERDICT_TIMEOUT ||
                             s.verdict == RIG_VERDICT_REFUSED;
        // The problem list may fill up while the counts go on, so n_problems can be lower than the
        // sum of mismatches, timeouts and refusals.
        if (!problem || p->n_problems >= RIG_PROFILE_PROBLEMS) continue;
        char *line = p->problems[p->n_problems++];
        const size_t cap = sizeof p->problems[0];
        line[0] = '\0';
        // Gives "label: words (note)", or "label: words" without brackets when the step has no
        // note.
        profile_append(line, cap, "%s: %s%s%s", s.label, rig_profile_verdict_words(s.verdict), s.note[0] ? " (" : "",
                       s.note);
        if (s.note[0] && strlen(line) + 1 < cap) profile_append(line, cap, ")");
    }
}

void rig_profile_cancel(rig_profile *p, const char *reason, int64_t wall_ms) {
    // An idle or finished profile is left untouched, so a second cancel does not replace the first
    // reason or end time.
    if (p->profile_state != RIG_PROFILE_RUNNING && p->profile_state != RIG_PROFILE_WAITING_FOR_KEY) return;
    const char *why = reason && reason[0] ? reason : "canceled";
    for (int i = 0; i < p->profile_steps && i < RIG_PROFILE_STEPS; i++) {
        rig_profile_step &s = p->steps[i];
        // Steps already judged keep their verdict and note; the results gathered before the cancel
        // stay in the report.
        if (s.verdict != RIG_VERDICT_PENDING) continue;
        s.verdict = RIG_VERDICT_SKIPPED;
        profile_fill(s.note, "not done: %s", why);
    }
    // This has to look at next_step before it is moved below. Standing at the unasked-bytes step
    // means the trace may be listening, and it would otherwise go on after the profile has ended.
    if (p->next_step < p->profile_steps && p->steps[p->next_step].kind == RIG_STEP_UNASKED_BYTES) rig_trace_end();
    // Past the last step, so nothing is left to run.
    p->next_step = p->profile_steps;
    p->profile_state = RIG_PROFILE_CANCELED;
    p->key_test_wanted = false;
    p->ended_ms = wall_ms;
    p->profile_label[0] = '\0';
    text_copy(p->why_ended, sizeof p->why_ended, why);
    // Comes after the steps are marked, so the counts include the skipped ones and none remains
    // pending.
    rig_profile_summarize(p);
    const log_kv kv[] = {log_kv_str("why", p->why_ended)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_canceled", kv, std::size(kv));
}
