/*
 * Translates between the stored rig configuration, the choices the operator makes on a guided form
 * and the parameters an Apply needs, and words what an unapplied choice would change.
 * rig_guided_from_config and rig_guided_to_params are the two directions; the comparison and
 * preview functions are built on them. rig_pending_view describes the chosen radio and the one in
 * use through the same helper, and its result feeds the sentence functions and the decision
 * whether to ask before applying. The last part runs the question itself: a small state machine
 * whose state the caller holds, its heading and warning, and its layout. Apart from one reused
 * message buffer nothing is kept between calls.
 */
#include "client/models/rig_choice.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/text.h"

// A null a compares as unequal; b is not checked and must be a real string.
static bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }
// Null, empty and "none" all count as no radio chosen, so callers need not normalise the field
// first.
static bool no_radio(const char *radio) { return !radio || !radio[0] || is(radio, "none"); }

// The part of a path after its last "/" or backslash.
static const char *base_name(const char *path) {
    // The result points into path itself, so it lives no longer than path does; a path that ends
    // in a separator gives an empty name.
    if (!path) return "";
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

// Lists the keying choices to offer. The numbers are the ones rig_ptt_label words: 0 is CAT, 1 and
// 2 are RTS and DTR on the radio's own port, 3 and 4 the same lines on another port. A radio keyed
// by a line has no separate CAT port, so it gets 1 and 2 alone.
int rig_ptt_choices(const char *radio, const rig_file_row *row, int *out, int capacity) {
    int vals[5], n = 0;
    if (no_radio(radio)) return 0;
    if (is(radio, "line-only") || (row && row->keying != 0)) {
        vals[n++] = 1;
        vals[n++] = 2;
    } else {
        // CAT keying is offered when the file can do it, and first; with 1 to 4 after it that
        // makes five entries, the full size of vals.
        if (row && row->cat_ptt) vals[n++] = 0;
        for (int c = 1; c <= 4; c++) vals[n++] = c;
    }
    int k = 0;
    // Entries beyond capacity are dropped, and the return value counts what was written, so a null
    // out gives 0.
    for (int i = 0; i < n && out && k < capacity; i++) out[k++] = vals[i];
    return k;
}

// CAT keying wins over any line the file names. Without it DTR is picked if either keying field
// says 2: keying 0 with cat_keying 2 gives choice 2, while 0 with 0 falls back to RTS.
int rig_ptt_default(const char *radio, const rig_file_row *row) {
    if (!row) return 1;
    if (row->cat_ptt && !is(radio, "line-only")) return 0;
    return row->keying == 2 || row->cat_keying == 2 ? 2 : 1;
}

const char *rig_ptt_label(const char *radio, int choice) {
    if (is(radio, "line-only") && (choice == 1 || choice == 2)) return choice == 1 ? "RTS line" : "DTR line";
    switch (choice) {
    case 0: return "CAT command (from the rig file)";
    case 1: return "RTS line on the CAT port";
    case 2: return "DTR line on the CAT port";
    case 3: return "RTS line on another port";
    case 4: return "DTR line on another port";
    default: return "?";
    }
}

const char *rig_ptt_label_for(const char *radio, const rig_file_row *row, int choice) {
    // A file keyed by a line is not "line-only", so rig_ptt_label would speak of "the CAT port"
    // for a radio that has no CAT.
    if (row && row->keying != 0 && (choice == 1 || choice == 2)) return choice == 1 ? "RTS line" : "DTR line";
    return rig_ptt_label(radio, choice);
}

bool rig_ptt_other_port(int choice) { return choice == 3 || choice == 4; }

// Fills the form from the configuration. g is reset first, so fields not set below keep their
// defaults; a null config leaves radio at "none".
void rig_guided_from_config(const rig_config *c, rig_guided *g) {
    if (!g) return;
    *g = rig_guided{};
    text_copy(g->radio, sizeof g->radio, "none");
    if (!c) return;
    // The idle line states are copied before the valid check, so they reach the form even when the
    // rest of the record is not used.
    g->dtr = c->serial_dtr;
    g->rts = c->serial_rts;
    if (!c->valid) return;
    const bool line_kind = is(c->kind, "ptt-serial");
    // A "ptt-serial" configuration with a rig file is a radio keyed by a line and is shown under
    // its file name; without a file it is the bare "line-only" choice.
    if (is(c->kind, "omnirig") || (line_kind && c->ini[0]))
        text_copy(g->radio, sizeof g->radio, base_name(c->ini));
    else if (line_kind)
        text_copy(g->radio, sizeof g->radio, "line-only");
    else
        return;  // "none", "dummy" and any other kind: no rig control chosen
    text_copy(g->port, sizeof g->port, c->device);
    // The choice used when the configuration names no line: RTS for the serial-line kinds, CAT (0)
    // for a CAT radio.
    const int plain = is(g->radio, "line-only") || line_kind ? 1 : 0;
    // A keying device equal to the main device is treated as the same port, and keyport stays at
    // its default. With ptt_line 2, a different device gives choice 4 and the same device gives
    // choice 2.
    if (c->ptt_device[0] && std::strcmp(c->ptt_device, c->device) != 0) {
        text_copy(g->keyport, sizeof g->keyport, c->ptt_device);
        g->ptt = c->ptt_line == 1 ? 3 : c->ptt_line == 2 ? 4 : plain;
    } else {
        g->ptt = c->ptt_line == 1 ? 1 : c->ptt_line == 2 ? 2 : plain;
    }
}

// Each call that meets an unsupported radio overwrites this, so a returned message must be used or
// copied before the next one.
static char g_missing[480];  // the reused text of what is missing (UI thread only)

// Returns nullptr when the choices are complete, else the sentence to show. After a failure p
// holds at most the reset values and the two line states, so use it only on nullptr. row has to be
// the catalogue row for g->radio, because the file name sent comes from row.
const char *rig_guided_to_params(const rig_guided *g, const rig_file_row *row, const rig_config *c, rig_params *p) {
    if (!g || !p) return "Select your radio";
    *p = rig_params{};
    p->dtr = g->dtr;
    p->rts = g->rts;
    if (no_radio(g->radio)) {
        text_copy(p->kind, sizeof p->kind, "none");
        return nullptr;
    }
    bool line = is(g->radio, "line-only");
    if (!line) {
        if (!row) return "Select your radio";
        // Checked before usable so that the operator gets the specific reason and remedy instead
        // of the general message.
        if (row->unsupported[0]) {
            std::snprintf(g_missing, sizeof g_missing, "Zevra cannot use the %s: %s.%s%s", row->name, row->unsupported,
                          row->unsupported_fix[0] ? " " : "", row->unsupported_fix);
            return g_missing;
        }
        if (!row->usable) return "That rig file cannot be used (see the daemon log)";
        // A file keyed by a line joins the "line-only" path below; the checks inside this block
        // are for CAT radios.
        line = row->keying != 0;
        if (!line) {
            if (!g->port[0]) return "Select your serial port";
            if (rig_ptt_other_port(g->ptt)) {
                if (!g->keyport[0]) return "Select the keying port";
                // Equal ports would be read back from the configuration as choice 1 or 2, so the
                // form could not show the same choice again.
                if (std::strcmp(g->keyport, g->port) == 0)
                    return "The keying port is the CAT port: choose \"on the CAT port\"";
            } else if (g->ptt == 0 && !row->cat_ptt) {
                return "Choose how the radio is keyed";
            }
            text_copy(p->kind, sizeof p->kind, "omnirig");
            text_copy(p->device, sizeof p->device, g->port);
            text_copy(p->ini, sizeof p->ini, row->file);
        }
    }
    if (line) {
        if (!g->port[0]) return "Select your serial port";
        // There is no CAT command on this path and no second port to key on, which rules out 0, 3
        // and 4.
        if (g->ptt == 0 || rig_ptt_other_port(g->ptt)) return "Choose how the radio is keyed";
        text_copy(p->kind, sizeof p->kind, "ptt-serial");
        text_copy(p->device, sizeof p->device, g->port);
        // The ini field is what later tells the two kinds apart: empty for "line-only", the file
        // name for a radio with a rig file.
        text_copy(p->ini, sizeof p->ini, is(g->radio, "line-only") || !row ? "" : row->file);
    }
    // The port part of the choice is dropped here: 1 and 3 become RTS (1), 2 and 4 become DTR (2),
    // CAT becomes 0. The next step carries the other port separately.
    p->ptt_line = g->ptt == 1 || g->ptt == 3 ? 1 : g->ptt == 2 || g->ptt == 4 ? 2 : 0;
    if (rig_ptt_other_port(g->ptt)) text_copy(p->ptt_device, sizeof p->ptt_device, g->keyport);
    if (c && c->valid) {
        // The form has no inversion setting, so the stored one is carried over, but only while the
        // same line keys. An inverted RTS does not make a newly chosen DTR inverted.
        if (c->ptt_invert && p->ptt_line != 0 && p->ptt_line == c->ptt_line) p->ptt_invert = 1;
        // The stored baud rate belongs to one radio on one port; if either changes, baud keeps its
        // reset value.
        if (std::strcmp(c->device, p->device) == 0 && strcasecmp(base_name(c->ini), p->ini) == 0) p->baud = c->baud;
    }
    return nullptr;
}

// Baud is not compared, so a difference there alone still counts as stored. An invalid
// configuration matches nothing.
bool rig_params_stored(const rig_params *p, const rig_config *c) {
    if (!p || !c || !c->valid) return false;
    return is(p->kind, c->kind) && is(p->device, c->device) && is(p->ini, c->ini) && p->ptt_line == c->ptt_line &&
           p->ptt_invert == (c->ptt_invert ? 1 : 0) && p->dtr == c->serial_dtr && p->rts == c->serial_rts &&
           is(p->ptt_device, c->ptt_device);
}

// Undoes the radio, keying and keying port choices together, since they depend on each other. The
// main port and the two line states stay as the form has them.
void rig_guided_put_back_radio(rig_guided *g, const rig_config *c) {
    if (!g) return;
    rig_guided stored;
    rig_guided_from_config(c, &stored);
    text_copy(g->radio, sizeof g->radio, stored.radio);
    g->ptt = stored.ptt;
    text_copy(g->keyport, sizeof g->keyport, stored.keyport);
}

bool rig_guided_is_stored(const rig_guided *g, const rig_file_row *rows, int count, const rig_config *c) {
    if (!g || !c || !c->valid) return false;
    rig_params p;
    // Any message means the choices are incomplete, and incomplete choices cannot equal a stored
    // configuration.
    if (rig_guided_to_params(g, rig_file_find(rows, count, g->radio), c, &p)) return false;
    return rig_params_stored(&p, c);
}

// ---- a choice not applied yet --------------------------------------------------------------------

const rig_file_row *rig_in_use_file(const rig_config *c, const rig_file_row *rows, int count) {
    // A configuration without a rig file, such as a bare keying line, has no row to return.
    if (!c || !c->valid || !c->ini[0]) return nullptr;
    return rig_file_find(rows, count, base_name(c->ini));
}

// What the pending sentences compare for one radio. keying holds a RIG_KEYED_ value, not a choice
// number; cat means that CAT control can be used.
struct described {
    char name[96];
    int keying;
    bool cat, slow;
};

// Choice 0 comes out as nothing, because whether CAT can key depends on the rig file; describe
// corrects that case.
static int keying_of_choice(int ptt) {
    return ptt == 1 || ptt == 3 ? RIG_KEYED_RTS : ptt == 2 || ptt == 4 ? RIG_KEYED_DTR : RIG_KEYED_NOTHING;
}

// Used for both the chosen radio and the one in use, so that differences between the results come
// from the radios and not from two ways of reading them.
static described describe(const rig_guided *g, const rig_file_row *rows, int count) {
    described d{};
    if (no_radio(g->radio)) {
        text_copy(d.name, sizeof d.name, "no rig control");
        return d;
    }
    d.keying = keying_of_choice(g->ptt);
    if (is(g->radio, "line-only")) {
        text_copy(d.name, sizeof d.name, "a keying line only");
        const rig_file_row *row = rig_file_find(rows, count, g->radio);
        d.slow = row && row->slow;
        return d;
    }
    const rig_file_row *row = rig_file_find(rows, count, g->radio);
    // Without a catalogue row the file name stands in for the radio's name, and CAT and slow stay
    // false; choice 0 then counts as keyed by nothing.
    if (!row) {
        text_copy(d.name, sizeof d.name, g->radio);
        return d;
    }
    text_copy(d.name, sizeof d.name, row->name[0] ? row->name : row->file);
    d.slow = row->slow;
    // CAT is claimed only for a usable, supported file that is not keyed by a line. With choice 0
    // the radio then counts as CAT keyed if the file has a keying command, else as keyed by
    // nothing.
    if (row->keying == 0 && row->usable) {
        d.cat = !row->unsupported[0];
        if (g->ptt == 0) d.keying = row->cat_ptt && !row->unsupported[0] ? RIG_KEYED_CAT : RIG_KEYED_NOTHING;
    }
    return d;
}

// Fills the record that the sentence functions below read. Unless pending is exactly 1 it stays
// not valid, and they then leave their text empty.
void rig_pending_view(const rig_guided *g, int pending, const rig_file_row *rows, int count, const rig_config *c,
                      rig_pending *out) {
    if (!out) return;
    *out = rig_pending{};
    if (!g || pending != 1) return;
    out->valid = true;
    rig_params p;
    // Only success matters here and the message is dropped, yet the call can still overwrite the
    // shared message text that an earlier caller holds.
    out->complete = rig_guided_to_params(g, rig_file_find(rows, count, g->radio), c, &p) == nullptr;
    const described d = describe(g, rows, count);
    text_copy(out->name, sizeof out->name, d.name);
    out->keying = d.keying;
    out->cat = d.cat;
    out->slow = d.slow;
    rig_guided in_use;
    rig_guided_from_config(c, &in_use);
    const described u = describe(&in_use, rows, count);
    text_copy(out->in_use_name, sizeof out->in_use_name, u.name);
    out->in_use_keying = u.keying;
    out->in_use_cat = u.cat;
}

static void clear(char *buf, size_t size) {
    // The sentence functions call this first, so an early return leaves an empty string and not
    // the text of a previous call.
    if (buf && size) buf[0] = 0;
}

// Gives a text for incomplete choices too, with a different ending; the other pending sentences
// stay empty until the choices are complete.
void rig_pending_in_use_words(const rig_pending *p, const char *lead, char *buf, size_t size) {
    clear(buf, size);
    if (!buf || !size || !p || !p->valid) return;
    if (!lead || !lead[0]) lead = "This is about";
    if (p->complete)
        std::snprintf(buf, size, "Not applied yet: %s is chosen under Rig control. %s the radio in use (%s) until you press Apply.",
                      p->name, lead, p->in_use_name);
    else
        std::snprintf(buf, size,
                      "Not applied yet: %s is chosen under Rig control, and Apply needs the rest of its choices first. "
                      "%s the radio in use (%s) until then.",
                      p->name, lead, p->in_use_name);
}

static const char *keying_words(int k) {
    switch (k) {
    case RIG_KEYED_CAT: return "its CAT command";
    case RIG_KEYED_RTS: return "the RTS line of its serial port";
    case RIG_KEYED_DTR: return "the DTR line of its serial port";
    default: return "nothing";
    }
}

void rig_pending_vox_words(const rig_pending *p, bool fm_on, char *buf, size_t size) {
    clear(buf, size);
    if (!buf || !size || !p || !p->valid || !p->complete) return;
    const bool keyed = p->keying != RIG_KEYED_NOTHING, in_use_keyed = p->in_use_keying != RIG_KEYED_NOTHING;
    // Auto cares only whether something keys the radio. Going from RTS to CAT changes nothing for
    // VOX and gives no text; going from RTS to nothing does.
    if (keyed == in_use_keyed) return;
    if (keyed)
        std::snprintf(buf, size, "Not applied yet: with %s chosen under Rig control, Auto turns VOX keying off (the radio is keyed by %s).",
                      p->name, keying_words(p->keying));
    else
        std::snprintf(buf, size, "Not applied yet: with %s chosen under Rig control, Auto turns VOX keying on (nothing keys the radio)%s.",
                      p->name,
                      fm_on ? ", so the VOX leader airs before each transmission"
                            : "; the VOX leader airs only while FM mode is on");
}

void rig_pending_mode_words(const rig_pending *p, char *buf, size_t size) {
    clear(buf, size);
    // Speaks only when the choice gains or loses CAT; between two CAT radios there is nothing to
    // tell.
    if (!buf || !size || !p || !p->valid || !p->complete || p->cat == p->in_use_cat) return;
    if (p->cat)
        std::snprintf(buf, size,
                      "Not applied yet: %s, chosen under Rig control, is controlled by CAT: once you press Apply, Auto "
                      "follows its mode if the radio reports it.",
                      p->name);
    else
        std::snprintf(buf, size,
                      "Not applied yet: with %s chosen under Rig control there is no CAT, so Auto has no mode to follow.",
                      p->name);
}

// Says how Apply would change the station's slow class, which a slow radio or VOX keying can each
// cause. The caller supplies VOX before and after; the cases are sorted by whether the station is
// in the class now and what would hold it there afterwards.
void rig_pending_slow_words(const rig_pending *p, bool fm_on, bool in_use_slow, bool vox_now, bool vox_after, char *buf,
                            size_t size) {
    clear(buf, size);
    if (!buf || !size || !p || !p->valid || !p->complete) return;
    // Neither cause changes, so the class cannot change either.
    if (vox_after == vox_now && p->slow == in_use_slow) return;
    const char *n = p->name;
    if (!fm_on) {
        if (p->slow && !in_use_slow)
            std::snprintf(buf, size, "Not applied yet: %s, chosen under Rig control, is slow to hear on FM; that matters only while FM mode is on.", n);
        return;
    }
    const bool slow_class_now = in_use_slow || vox_now;
    // Neither cause remains after Apply. That is worth saying only if the station is in the class
    // now.
    if (!p->slow && !vox_after) {
        if (slow_class_now)
            std::snprintf(buf, size,
                          "Not applied yet: %s, chosen under Rig control, is not slow to hear and VOX keying will be "
                          "off: the station's slow class ends when you press Apply.",
                          n);
        return;
    }
    // Entering the class. The radio is named as the cause first; if it is not slow, VOX must be on
    // afterwards, since the case above has returned.
    if (!slow_class_now) {
        if (p->slow)
            std::snprintf(buf, size,
                          "Not applied yet: %s, chosen under Rig control, is slow to hear on FM. You are asked before it "
                          "applies; stations that talk to you then add a delay to each transmission to you.",
                          n);
        else
            std::snprintf(buf, size,
                          "Not applied yet: with %s chosen under Rig control, Auto turns VOX keying on, which puts the "
                          "station in the slow class. You are asked before it applies.",
                          n);
        return;
    }
    // Here VOX alone holds the class now, so a slow radio merely takes over or joins as the cause.
    if (!in_use_slow) {
        if (p->slow)
            std::snprintf(buf, size, "Not applied yet: %s, chosen under Rig control, is slow to hear too; the station stays in the slow class.", n);
        return;
    }
    // From here the radio in use is slow. A radio that is not slow leaves VOX as the remaining
    // cause; a slow one that ends VOX keeps the class by its file. If a slow one turns VOX on, no
    // text is written.
    if (!p->slow)
        std::snprintf(buf, size,
                      "Not applied yet: %s, chosen under Rig control, is not slow to hear, but VOX keying keeps the "
                      "station in the slow class.",
                      n);
    else if (vox_now && !vox_after)
        std::snprintf(buf, size,
                      "Not applied yet: with %s chosen under Rig control VOX keying will be off, but the radio's file "
                      "keeps the station in the slow class.",
                      n);
}

// When keying does not follow the rig, the operator's own VOX setting stands whatever radio is
// chosen. When it does, VOX comes on exactly when nothing keys the pending radio; a null p gives
// false.
bool slow_will_vox(const rig_pending *p, const rig_slow_ctx *ctx) {
    if (!ctx) return false;
    if (!ctx->keying_from_rig) return ctx->vox_on;
    return p && p->keying == RIG_KEYED_NOTHING;
}

bool vox_question(const rig_slow_ctx *ctx) { return ctx && (ctx->fm_on || ctx->fm_from_rig); }

bool slow_class_matters(const rig_slow_ctx *ctx) { return vox_question(ctx); }

bool fm_on_question(bool in_use_slow, const rig_slow_ctx *ctx) { return in_use_slow || (ctx && ctx->vox_leader_now); }

bool rig_slow_question_needed(const rig_config *c, const rig_file_row *row) {
    if (!row || !row->slow) return false;
    // With no rig file in use there is nothing to compare with, so a slow radio is asked about.
    if (!c || !c->valid || !c->ini[0]) return true;
    return std::strcmp(base_name(c->ini), row->file) != 0;  // the radio in use is not asked about again
}

// Decides whether Apply must ask first. vox_after is written before any return, so the caller can
// use it even when the answer is false.
bool rig_apply_question(const rig_pending *p, const rig_config *c, const rig_file_row *row, const rig_slow_ctx *ctx,
                        bool *vox_after) {
    const bool vox = slow_will_vox(p, ctx);
    if (vox_after) *vox_after = vox;
    // This also returns for a null ctx, which the last line relies on when it reads the fields.
    if (!vox_question(ctx)) return false;
    if (rig_slow_question_needed(c, row)) return true;
    // Without a newly chosen slow radio, the question is still needed when the choice itself would
    // switch VOX on; if the leader is already in use there is nothing new to ask.
    return ctx->keying_from_rig && vox && !ctx->vox_leader_now;
}

// One step of the question: state 0 is closed, 1 is open. Event 0 starts an apply, 1 confirms, 2
// and 3 drop it, and 4 closes from any state without reporting a drop. needed is read only for
// event 0 while closed.
int slow_ask_step(uint8_t *state, int event, bool needed) {
    if (!state) return SLOW_ASK_NOTHING;
    if (event == 4) {
        *state = 0;
        return SLOW_ASK_NOTHING;
    }
    if (*state == 0) {
        if (event != 0) return SLOW_ASK_NOTHING;
        // With nothing to ask the apply goes ahead at once and the state stays closed.
        if (!needed) return SLOW_ASK_APPLY;
        *state = 1;
        return SLOW_ASK_OPENED;
    }
    switch (event) {
    case 1:
        *state = 0;
        return SLOW_ASK_APPLY;
    case 2:
    case 3:
        *state = 0;
        return SLOW_ASK_DROPPED;
    // A second event 0 while the question is open lands here, so it neither applies nor opens it
    // again.
    default:
        return SLOW_ASK_NOTHING;
    }
}

// 0 means still waiting, 1 applied, 2 not applied. A confirmed question whose apply failed gives
// 2, the same as a dropped one.
int slow_ask_follow(bool asking, int last_action, bool applied) {
    if (asking) return 0;
    return last_action == SLOW_ASK_APPLY && applied ? 1 : 2;
}

int slow_ask_head(int kind, const char *name, char *buf, size_t size) {
    if (!buf || !size) return 0;
    if (!name || !name[0]) name = "this radio";
    int n;
    switch (kind) {
    case 1: n = std::snprintf(buf, size, "You chose %s. Nothing keys it, so VOX keying (Auto) turns on.", name); break;
    case 2: n = std::snprintf(buf, size, "You chose VOX keying."); break;
    case 3: n = std::snprintf(buf, size, "You turned FM mode on with %s.", name); break;
    default: n = std::snprintf(buf, size, "You chose %s.", name); break;
    }
    // snprintf returns the length it wanted, so this cuts it to what the buffer holds: a
    // 40-character sentence in a buffer of 10 returns 9.
    return n < 0 ? 0 : n >= static_cast<int>(size) ? static_cast<int>(size) - 1 : n;
}

const char *slow_class_warning_words(bool slow_to_key) {
    if (slow_to_key)
        return "This radio is slow to key and slow to hear. Every station that talks to you must add a delay to each "
               "transmission, and your transmissions hold the channel longer than they need to. On a busy channel that "
               "means fewer stations can use it. Use this radio only if you have no other choice; a radio with a data "
               "port and a push-to-talk line serves everyone better.";
    return "This radio is slow to hear: its receiver opens late, so every station that talks to you must add a delay to "
           "each transmission to you. On a busy channel that means fewer stations can use it. Use this radio only if "
           "you have no other choice; a radio that hears the start of a transmission serves everyone better.";
}

// Places heading, warning and two buttons. With gap1 12, gap2 8, head_h 20, warn_h 60 and line_h
// 30 side by side, warn_y is 40, text_h 116 and height 158.
void slow_ask_layout(slow_ask_layout_out *out, float width, float body_h, float pad, float gap1, float gap2,
                     float head_h, float warn_h, float line_h, float use_w, float other_w) {
    if (!out) return;
    *out = slow_ask_layout_out{};
    const float content = width - 2 * pad < 1 ? 1 : width - 2 * pad;
    // With width 300 and pad 10 there are 280 units: buttons of 120 and 130 plus a gap of 8 need
    // 258 and fit, while 160 and 130 need 298 and are stacked.
    out->stacked = gap2 + use_w + other_w > content;
    out->buttons_h = out->stacked ? 2 * line_h + gap2 : line_h;
    out->head_y = gap1;
    out->warn_y = gap1 + head_h + gap2;
    out->text_h = out->warn_y + warn_h + 2 * gap2;
    out->height = out->text_h + out->buttons_h + gap1;
    // A body_h of 0 or less means no limit. Otherwise the text area shrinks and scrolls while the
    // buttons keep their full height: in the example above, body_h 120 leaves text_h 78 and
    // scroll_h 50.
    if (body_h > 0 && out->height > body_h) {
        out->height = body_h;
        out->text_h = body_h - gap1 - out->buttons_h;
        if (out->text_h < 0) out->text_h = 0;
        out->scroll = true;
        out->scroll_y = gap1;
        out->scroll_h = out->text_h - 2 * gap2 - gap1 < 0 ? 0 : out->text_h - 2 * gap2 - gap1;
    }
    // Set after the shrinking, so the buttons follow the final text height and stay outside the
    // scrolled part.
    out->buttons_y = out->text_h;
    if (out->stacked) {
        out->use_x = out->other_x = pad;
        out->use_w = out->other_w = content;
        out->use_y = out->buttons_y;
        out->other_y = out->buttons_y + line_h + gap2;
    } else {
        out->other_w = other_w;
        out->use_w = use_w;
        // The pair is aligned right, placed from the right edge inwards: with content 280, pad 10
        // and widths 120 and 130, other_x is 160 and use_x is 32.
        out->other_x = pad + content - other_w;
        out->use_x = out->other_x - gap2 - use_w;
        out->use_y = out->other_y = out->buttons_y;
    }
}
