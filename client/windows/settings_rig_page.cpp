/*
 * Keeps the state of the rig page in step with the station and sends the user's changes. On each
 * draw srig_visit asks the station for fresh data and srig_follow takes the configuration it
 * reports, without overwriting unsaved edits. The guided, manual and polling edits have separate
 * dirty flags, and sent, sent_valid and sent_ticket remember a configuration on its way.
 * srig_apply sends the changes or first opens the slow question, which srig_answer then finishes.
 * The rig edits stay marked until srig_follow sees the sent configuration come back or
 * srig_discard drops them.
 */
#include "client/windows/settings_rig_page.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/actions/act_rig.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/catprofile_model.h"
#include "client/models/first_run.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_settings_model.h"
#include "client/models/selftest_model.h"
#include "client/models/settings_edit_model.h"
#include "client/models/station_model.h"

// m_kind is an index into this table, and the string at that index is what gets sent. The first
// entry must stay "none", because seed_manual and srig_apply fall back to index 0 for a kind they
// do not know.
const char *const k_srig_manual_kinds[SRIG_MANUAL_KINDS] = {"none", "ptt-serial", "omnirig", "dummy"};

namespace {


// The size comes from the array type, so passing a plain pointer as dst does not compile. Text
// that is too long is cut, null becomes empty, and src must not overlap dst.
template <size_t N>
void copy_text(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

// The questions put to the station on entering the page; srig_visit runs them through
// rig_entry_asks.
const rig_entry_ask k_asks[] = {act_get_rig, act_list_rigs, act_list_serial_ports, act_get_radio_self_test,
                                act_get_rig_settings};

const rig_config *config_of(const client_state *cs) { return cs && cs->rigs ? &cs->rigs->config : nullptr; }

const rig_file_row *row_of(const client_state *cs, const char *radio) {
    return cs && cs->rigs ? rig_file_find(cs->rigs->files, cs->rigs->file_count, radio) : nullptr;
}

// Compared field by field. A field added to rig_config must be added here too, or a change in it
// alone would go unnoticed by srig_follow.
bool same_config(const rig_config &a, const rig_config &b) {
    return a.valid == b.valid && std::strcmp(a.kind, b.kind) == 0 && std::strcmp(a.device, b.device) == 0 &&
           std::strcmp(a.ini, b.ini) == 0 && std::strcmp(a.ptt_device, b.ptt_device) == 0 && a.baud == b.baud &&
           a.ptt_line == b.ptt_line && a.ptt_invert == b.ptt_invert && a.serial_dtr == b.serial_dtr &&
           a.serial_rts == b.serial_rts;
}

// Overwrites all the manual fields, so callers first make sure that no manual edit is pending. A
// kind missing from the table and a keying line outside 0 to 2 both become 0.
void seed_manual(srig_page *p, const rig_config *c) {
    p->m_kind = 0;
    for (int i = 0; i < SRIG_MANUAL_KINDS; i++)
        if (std::strcmp(c->kind, k_srig_manual_kinds[i]) == 0) p->m_kind = i;
    copy_text(p->m_dev, c->device);
    copy_text(p->m_ini, c->ini);
    copy_text(p->m_pdev, c->ptt_device);
    std::snprintf(p->m_baud, sizeof p->m_baud, "%d", int(c->baud));
    p->m_line = c->ptt_line >= 0 && c->ptt_line <= 2 ? c->ptt_line : 0;
    p->m_invert = c->ptt_invert;
}

void drop_sent(srig_page *p) {
    p->sent_valid = false;
    p->sent_ticket = 0;
}

// Sends the guided choice; what is missing, in words, when it cannot.
const char *apply_guided(srig_page *p, client_state *cs) {
    rig_params prm{};
    // The stored configuration and the rig file's row go in along with the choice. A text in
    // return means that something is missing, and then nothing is sent.
    const char *missing = rig_guided_to_params(&p->g, row_of(cs, p->g.radio), config_of(cs), &prm);
    if (missing) return missing;
    const uint32_t ticket = act_set_rig(cs, prm.kind, prm.device, prm.ini, prm.baud, prm.ptt_line, prm.ptt_invert,
                                            prm.ptt_device, prm.dtr, prm.rts);
    if (ticket == 0) return "Not connected to the station: nothing was applied. Your changes stay on the page.";
    // Only a send that got a ticket is remembered. The baud rate is cleared in the remembered
    // copy, so the later comparison with the station's configuration does not carry the value
    // sent. The flag dirty stays set, as srig_follow clears it once the station reports the
    // choice.
    p->sent = prm;
    p->sent.baud = 0;
    p->sent_valid = true;
    p->sent_ticket = int32_t(ticket);
    return nullptr;
}

// The whole text must be a number: "250" gives 250, while "250ms" and an empty text are refused.
// The range is left to the callers.
bool poll_number(const char *text, int *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end) return false;
    *out = int(v);
    return true;
}

}  // namespace


srig_page *srig_page_shared() {
    // One page for the whole run, so edits survive leaving the page and coming back.
    static srig_page page;
    return &page;
}

int srig_frame(srig_page *p, client_state *cs, double wall, double now) {
    // A negative rs_drawn_at means that the radio settings were not drawn yet. Otherwise they
    // count as looked at for one second after the last draw.
    const bool looking = p && p->rs_drawn_at >= 0 && now - p->rs_drawn_at < 1.0;
    return rig_nag_tick(cs, wall, looking);
}

void srig_visit(srig_page *p, client_state *cs, double now, bool popup_open) {
    if (!p) return;
    // There is no event for leaving the page, so a gap in the draws stands for it. With seen at
    // 10.0, a draw at 10.5 belongs to the same visit and one at 11.2 starts a new one, which asks
    // everything again.
    if (now - p->seen > 1.0) p->entered = false;
    p->seen = now;
    if (!connected(cs)) return;
    if (!p->entered) {
        // Until the entry questions report that they are done, entered stays false and the next
        // frame tries again. Then all three timers start from now, so the periodic questions do
        // not follow at once.
        if (rig_entry_asks(&p->asked, k_asks, int(sizeof k_asks / sizeof k_asks[0]), cs)) {
            p->entered = true;
            p->asked = 0;
            p->last_poll = p->ports_poll = p->rigs_poll = now;
            rig_catalogue_info_stale(cs->rigs);
        }
    } else if (now - p->last_poll > 3.0) {
        if (act_rig_status(cs) == 0) p->last_poll = now;
    }
    // No new lists are requested while a drop-down is open, as a changed list would move the
    // entries under the user's pointer and a picked index could mean another entry.
    if (popup_open) return;
    // The && calls the action only when the time is up, and the timer moves on only if the action
    // reports success, so a failed request is tried again on the next frame.
    if (now - p->ports_poll > 4.0 && act_list_serial_ports(cs)) p->ports_poll = now;
    if (now - p->rigs_poll > 30.0 && act_list_rigs(cs)) p->rigs_poll = now;
}

float srig_idle_hz(const srig_page *p, const client_state *cs, double now) {
    // A rate of 2 means 0.5 seconds between frames, which is within the second that srig_visit
    // allows before it takes a draw for a new visit. Otherwise 0 asks for no frames on this page's
    // behalf.
    return p && connected(cs) && now - p->seen <= 1.0 ? 2.0f : 0.0f;
}

void srig_follow(srig_page *p, client_state *cs) {
    const rig_config *c = config_of(cs);
    if (!p || !c) return;
    rig_config *taken = &p->taken;
    if (c->valid && !same_config(*c, *taken)) {
        *taken = *c;
        // seed_gen starts below 0 and the first configuration makes it 1: -1 goes to 0 and is then
        // set to 1. Later changes count on from there, 2, 3 and so forth.
        const bool first = p->seed_gen < 0;
        p->seed_gen++;
        if (first) p->seed_gen = 1;
        // If the new configuration is the one sent, the edits are done and their flags are
        // cleared. If it is another one, it is taken over only when no guided edit is pending, so
        // a change made elsewhere does not wipe the user's work.
        if (p->sent_valid && rig_params_stored(&p->sent, c)) {
            drop_sent(p);
            p->dirty = false;
            p->m_dirty = false;
            rig_guided_from_config(c, &p->g);
        } else if (!p->dirty) {
            rig_guided_from_config(c, &p->g);
        }
        // The manual fields follow by their own flag, so a guided edit does not hold them back.
        // With a manual edit pending m_seed_gen stays behind, and the fields are left as typed.
        if (p->m_seed_gen != p->seed_gen && !p->m_dirty) {
            seed_manual(p, c);
            p->m_seed_gen = p->seed_gen;
        }
    } else if (c->valid && p->sent_valid && rig_params_stored(&p->sent, c)) {
        // The station already holds what was sent (the same configuration came back).
        drop_sent(p);
        p->dirty = false;
        p->m_dirty = false;
    }
    // An empty radio would match no entry of the drop-down, so it becomes "none".
    if (!p->g.radio[0]) copy_text(p->g.radio, "none");
}

// Returns 0 for nothing to apply, 1 for changes waiting for Apply and 2 for a configuration sent
// and not yet confirmed. A polling edit alone gives 1. This is not a pure query: when the station
// has refused the ticket, the sent state is dropped and the answer goes back to 1, with the edits
// kept for another try.
int srig_edit_state(srig_page *p, client_state *cs) {
    if (!p) return 0;
    if (!p->dirty && !p->m_dirty) return p->p_dirty ? 1 : 0;
    if (!p->sent_valid) return 1;
    if (cs && cs->settings && se_ack_result(&cs->settings->ring, p->sent_ticket) < 0) {
        drop_sent(p);
        return 1;
    }
    return 2;
}

void srig_pending(const srig_page *p, const client_state *cs, rig_pending *out) {
    if (!out) return;
    const rig_file_row *rows = cs && cs->rigs ? cs->rigs->files : nullptr;
    const int count = cs && cs->rigs ? cs->rigs->file_count : 0;
    // A choice already sent is no longer pending, even though dirty stays set until the station
    // confirms it.
    const bool waiting = p && p->dirty && !p->sent_valid;
    rig_pending_view(p ? &p->g : nullptr, waiting ? 1 : 0, rows, count, config_of(cs), out);
}

const char *srig_check(const srig_page *p, client_state *cs) {
    if (!p) return nullptr;
    int ms = 0;
    // Both limits are allowed: 50 and 5000 pass, 49 and 5001 do not. An empty field passes as
    // well.
    if (p->p_dirty && p->poll[0] && (!poll_number(p->poll, &ms) || ms < 50 || ms > 5000))
        return "The radio polling interval is 50 to 5000 milliseconds (leave it empty to follow the rig file).";
    // The guided choice is not checked when srig_apply would send the manual fields in its place,
    // so its gaps cannot hold those back.
    if (!p->dirty || (p->m_dirty && p->manual_open)) return nullptr;
    rig_params prm{};
    return rig_guided_to_params(&p->g, row_of(cs, p->g.radio), config_of(cs), &prm);
}

void srig_slow_ctx(client_state *cs, rig_slow_ctx *ctx) {
    *ctx = rig_slow_ctx{};
    // The context was reset just above, so without a station the caller gets the defaults and not
    // values from an earlier call.
    const cs_station *st = cs ? cs->station : nullptr;
    if (!st) return;
    ctx->fm_on = st->fzevra_enabled;
    ctx->fm_from_rig = st->fzevra_from_rig;
    ctx->vox_leader_now = st->keying_effective_leader_ms > 0;
    ctx->vox_on = st->keying_vox;
    ctx->keying_from_rig = st->keying_from_rig;
}

void srig_apply(srig_page *p, client_state *cs) {
    // State 2 also stops here, so pressing Apply twice does not send the same configuration twice.
    if (!p || srig_edit_state(p, cs) != 1) return;
    // The interval goes first because the steps below return early, for instance when the slow
    // question opens. An empty field is sent as 0, which is how the rig file's value is asked for.
    // On failure p_dirty stays set and the next Apply tries again.
    if (p->p_dirty) {
        int ms = 0;
        if (!p->poll[0]) {
            if (act_set_rig_poll(cs, 0) == 0) p->p_dirty = false;
        } else if (poll_number(p->poll, &ms) && ms >= 50 && ms <= 5000) {
            if (act_set_rig_poll(cs, ms) == 0) p->p_dirty = false;
        }
    }
    // One Apply sends one configuration. If both sides have edits, the manual one wins while its
    // section is open and the guided one otherwise.
    if (p->m_dirty && (p->manual_open || !p->dirty)) {
        rig_params prm{};
        copy_text(prm.kind, k_srig_manual_kinds[p->m_kind >= 0 && p->m_kind < SRIG_MANUAL_KINDS ? p->m_kind : 0]);
        copy_text(prm.device, p->m_dev);
        copy_text(prm.ini, p->m_ini);
        copy_text(prm.ptt_device, p->m_pdev);
        prm.ptt_line = p->m_line;
        prm.ptt_invert = p->m_invert ? 1 : 0;
        // The manual section has no controls for these two lines, so the values set under Serial
        // lines are sent along.
        prm.dtr = p->g.dtr;
        prm.rts = p->g.rts;
        // A text that does not begin with a number gives 0. The rate is passed on directly and not
        // put into prm, so the remembered copy has baud 0, just as in apply_guided.
        const int baud = std::atoi(p->m_baud);
        const uint32_t ticket = act_set_rig(cs, prm.kind, prm.device, prm.ini, baud, prm.ptt_line, prm.ptt_invert,
                                            prm.ptt_device, prm.dtr, prm.rts);
        if (ticket) {
            p->sent = prm;
            p->sent_valid = true;
            p->sent_ticket = int32_t(ticket);
        }
        return;
    }
    if (!p->dirty) return;
    rig_pending pend{};
    const rig_file_row *rows = cs && cs->rigs ? cs->rigs->files : nullptr;
    const int count = cs && cs->rigs ? cs->rigs->file_count : 0;
    // The 1 marks the choice as pending, which holds here because dirty was tested above.
    rig_pending_view(&p->g, 1, rows, count, config_of(cs), &pend);
    rig_slow_ctx ctx{};
    srig_slow_ctx(cs, &ctx);
    bool vox_after = false;
    const rig_file_row *row = row_of(cs, p->g.radio);
    const bool needed = rig_apply_question(&pend, config_of(cs), row, &ctx, &vox_after);
    const int action = slow_ask_step(&p->slow, 0, needed);
    // Nothing is sent yet. The key and the heading are stored on the page for srig_dialog to draw
    // on later frames, and the choice is sent only from srig_answer.
    if (action == SLOW_ASK_OPENED) {
        p->slow_key = vox_after;
        const bool slow_file = rig_slow_question_needed(config_of(cs), row);
        slow_ask_head(slow_file ? 0 : 1, pend.name, p->slow_head, sizeof p->slow_head);
        return;
    }
    if (action == SLOW_ASK_APPLY || action == SLOW_ASK_NOTHING) {
        const char *missing = apply_guided(p, cs);
        if (missing) cs_toast(cs, 3, "settings", missing);
    }
}

int srig_answer(srig_page *p, client_state *cs, int event, bool *applied) {
    if (applied) *applied = false;
    if (!p) return SLOW_ASK_NOTHING;
    // Event 0 is used by srig_apply to open the question, so the events passed in here are the
    // dialog's answers, which are above 0.
    const int action = slow_ask_step(&p->slow, event, true);
    if (action == SLOW_ASK_APPLY) {
        // The connection may have gone while the question was open, so it is tested again before
        // sending. *applied then means that the choice was sent, not that the station has stored
        // it.
        const char *missing = connected(cs)
                                  ? apply_guided(p, cs)
                                  : "Not connected to the station: nothing was applied. Your changes stay on the page.";
        if (!missing) {
            if (applied) *applied = true;
        } else {
            cs_toast(cs, 3, "settings", missing);
        }
    } else if (action == SLOW_ASK_DROPPED) {
        // Declining puts back the radio but not necessarily the other edits, so dirty is worked
        // out anew by comparing the choice with the stored configuration and is not simply
        // cleared.
        const rig_config *c = config_of(cs);
        if (c) rig_guided_put_back_radio(&p->g, c);
        const rig_file_row *rows = cs && cs->rigs ? cs->rigs->files : nullptr;
        const int count = cs && cs->rigs ? cs->rigs->file_count : 0;
        p->dirty = !rig_guided_is_stored(&p->g, rows, count, c);
    }
    return action;
}

void srig_discard(srig_page *p, client_state *cs) {
    if (!p) return;
    // The flags and the sent state go first, so a late confirmation is not matched against the
    // restored fields. Without a valid configuration there is nothing to restore, and the fields
    // keep their text but no longer count as edits.
    p->p_dirty = p->m_dirty = p->dirty = false;
    drop_sent(p);
    p->poll[0] = 0;
    const rig_config *c = config_of(cs);
    if (c && c->valid) {
        rig_guided_from_config(c, &p->g);
        seed_manual(p, c);
    }
    if (!p->g.radio[0]) copy_text(p->g.radio, "none");
}

void srig_pick_radio(srig_page *p, client_state *cs, const char *radio) {
    if (!p || !radio) return;
    // The radio is stored before the keying default is looked up, as that depends on the new
    // radio's row. The ports are kept. The argument must not be p->g.radio itself, since the copy
    // may not overlap.
    copy_text(p->g.radio, radio);
    p->g.ptt = rig_ptt_default(p->g.radio, row_of(cs, p->g.radio));
    p->dirty = true;
    drop_sent(p);
}

int srig_radio_entries(const cs_rigs *rigs, const char *search, const char *chosen, srig_radio_entry *out,
                       int capacity) {
    if (!out || capacity <= 0) return 0;
    if (capacity > SRIG_RADIO_ENTRIES) capacity = SRIG_RADIO_ENTRIES;
    int n = 0;
    // Entries beyond the capacity are dropped silently, so n never exceeds it. Value and label are
    // copied, and only the label is blanked, because the value must still match the file name.
    auto add = [&](const char *value, const char *label, bool muted) {
        if (n >= capacity) return;
        copy_text(out[n].value, value);
        copy_text(out[n].label, label);
        // Names come from rig files: control bytes are drawn as blanks.
        for (char *c = out[n].label; *c; c++)
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
        out[n].muted = muted;
        n++;
    };
    add("none", "No rig control (VOX or manual keying)", false);
    add("line-only", "Keying line only, no CAT (RTS / DTR)", false);
    const int file_count = rigs ? rigs->file_count : 0;
    int keep[RIG_FILES_MAX];
    // keep receives indexes into rigs->files, not rows. The limit takes off the two entries
    // already added, so the matches cannot overrun out.
    const int shown = rigs ? rig_filter(rigs->files, file_count, search, keep, std::min(int(SRIG_RADIO_ROWS), capacity - n)) : 0;
    bool chosen_shown = false;
    char label[128];
    for (int i = 0; i < shown; i++) {
        const rig_file_row *r = &rigs->files[keep[i]];
        rig_file_label(r, label, sizeof label);
        add(r->file, label, rig_file_muted(r));
        if (chosen && strcasecmp(r->file, chosen) == 0) chosen_shown = true;
    }
    // A chosen radio that the search filters out is added at the end, so that the drop-down can
    // still show the current choice. The two fixed choices are already at the top.
    if (!chosen || !chosen[0] || strcmp(chosen, "none") == 0 || strcmp(chosen, "line-only") == 0) return n;
    if (chosen_shown) return n;
    const rig_file_row *row = rigs ? rig_file_find(rigs->files, file_count, chosen) : nullptr;
    if (row) {
        rig_file_label(row, label, sizeof label);
        add(row->file, label, rig_file_muted(row));
    } else if (rigs && rigs->files_known) {
        std::snprintf(label, sizeof label, "(not found) %s", chosen);
        add(chosen, label, true);
    } else {
        add(chosen, chosen, false);  // the station's list has not come yet
    }
    return n;
}

void srig_radio_count_words(const cs_rigs *rigs, const char *search, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const int total = rigs ? rigs->file_count : 0;
    // A search of blanks and tabs alone counts as empty and gives the plain total.
    bool typed = false;
    for (const char *c = search ? search : ""; *c; c++)
        if (*c != ' ' && *c != '\t') typed = true;
    if (!typed) {
        std::snprintf(buf, size, "%d rig files.", total);
        return;
    }
    int keep[RIG_FILES_MAX];
    // All matches are counted here, while the list stops at SRIG_RADIO_ROWS, so the count can be
    // larger than the number of entries shown. With 7 hits among 120 files the text is "7 of 120
    // rig files match."
    const int match = rigs ? rig_filter(rigs->files, total, search, keep, RIG_FILES_MAX) : 0;
    std::snprintf(buf, size, "%d of %d rig files match.", match, total);
}

const char *srig_selftest_need(const client_state *cs) {
    // While a self test runs its needs are not judged, and null lets the page keep its button
    // enabled.
    if (!cs || selftest_running(cs->selftest)) return nullptr;
    return fr_test_needs(cs, false, nullptr);
}

bool srig_catprofile_tick(srig_page *p, client_state *cs, double now) {
    if (!p || !cs) return false;
    // The check works in whole milliseconds and the page in seconds: 12.5 becomes 12500. cp_asked
    // moves only after a request went out, so a failed one is due again on the next call.
    if (!catprofile_ask_due(cs->catprofile, connected(cs), int64_t(now * 1000.0), int64_t(p->cp_asked * 1000.0)))
        return false;
    if (!act_get_rig_cat_profile(cs)) return false;
    p->cp_asked = now;
    return true;
}

// Offers the answers that would change something. With may_apply and the current answer "apply",
// the buttons are "Apply once" and the never label; with "never" they are the two apply buttons.
// "Apply once" is offered whatever the current answer is. The second string of each button is what
// srig_consent sends.
int srig_answer_buttons(bool may_apply, bool may_ask, const char *current, const char *never_label,
                        srig_answer_button *out, int capacity) {
    if (!out) return 0;
    const char *now = current ? current : "";
    int n = 0;
    auto add = [&](const char *label, const char *answer) {
        if (n < capacity) out[n++] = srig_answer_button{label, answer};
    };
    if (may_apply && std::strcmp(now, "apply") != 0) add("Apply now and at every connect", "apply");
    if (may_apply) add("Apply once", "once");
    if (may_apply && std::strcmp(now, "never") != 0) add(never_label ? never_label : "Never", "never");
    if (may_ask) add("Ask again", "ask");
    return n;
}

bool srig_consent(client_state *cs, const char *group, const char *answer) {
    // The && keeps the action from being called without a connection, and a true result means that
    // it returned 0.
    return connected(cs) && act_rig_settings_consent_group(cs, group, answer) == 0;
}
