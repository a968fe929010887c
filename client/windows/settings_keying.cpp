/*
 * Decides when the FM, key test, relay and leader controls may send something to the station, and
 * keeps the state those decisions need in a skey_page. The checks work on plain values, while the
 * functions that send take the client_state and send nothing without a connected link. Switching
 * FM on either yields a send code for the caller or opens a question that is answered later. Typed
 * leader fields stay marked dirty until the call that sends them returns nonzero.
 */
#include "client/windows/settings_keying.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/station_model.h"

const char *const k_skey_relay_words[SKEY_RELAY_CHOICES] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
const char *const k_skey_relay_labels[SKEY_RELAY_CHOICES] = {
    "Listen only (listen_only)", "Carry nobody's traffic (relay_off)", "Short messages only (announce_only)",
    "Everything, mail too (allow_bulk)"};

int skey_relay_choice(const char *policy) {
    for (int i = 0; policy && i < SKEY_RELAY_CHOICES; i++)
        if (std::strcmp(policy, k_skey_relay_words[i]) == 0) return i;
    // A null policy skips the loop and ends here together with unknown words.
    return 3;
}

namespace {

// A whole number from 0 to 2000 (blanks around it allowed).
bool in_range(const char *text) {
    if (!text) return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it found no digits, so an empty field is refused instead
    // of read as 0.
    if (end == text) return false;
    while (*end == ' ') end++;
    // "250 " passes, "250x" stops at the x and fails; a number too big for long is clamped by
    // strtol and still fails the upper limit.
    return *end == 0 && v >= 0 && v <= 2000;
}

}  // namespace

const char *skey_check(bool leader_editable, const char *leader, bool repeater, const char *lead_in) {
    if (leader_editable && !in_range(leader)) return "VOX leader: 0 to 2000 ms.";
    if (repeater && !in_range(lead_in)) return "Repeater lead-in: 0 to 2000 ms.";
    return nullptr;
}

bool skey_poll_due(bool running, double pressed_at, double last_poll, double now) {
    // Pressed at 10.0 with the last poll at 10.0, the next polls fall due from 10.25 on, and the
    // window shuts after 13.0 unless a test is running.
    const bool window = running || (pressed_at >= 0 && now - pressed_at <= 3.0 + 1e-6);
    return window && now - last_poll >= 0.25 - 1e-6;  // frame times add up with rounding
}

int skey_fm_toggle(skey_fm_ask *q, bool on, const rig_file_row *in_use, const rig_slow_ctx *ctx) {
    if (!on || !q) return SKEY_FM_SEND_OFF;
    const bool slow = in_use && in_use->slow;
    const int action = slow_ask_step(&q->state, 0, fm_on_question(slow, ctx));
    if (action != SLOW_ASK_OPENED) return SKEY_FM_SEND_ON;
    q->slow_key = ctx && ctx->vox_leader_now;
    // When the radio isn't slow, only the station's own VOX leader can have raised the question,
    // so that is named; slow implies a row, so in_use is not null past the first test.
    const char *name = !slow ? "VOX keying" : in_use->name[0] ? in_use->name : in_use->file;
    slow_ask_head(3, name, q->head, sizeof q->head);
    return SKEY_FM_ASKED;
}

namespace {

bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

}  // namespace

skey_page *skey_page_shared() {
    static skey_page page;
    return &page;
}

bool skey_key_test_press(skey_key_test *k, client_state *cs, bool running, double now) {
    if (!k || !connected(cs)) return false;
    if (running) return act_tune_stop(cs) == 0;
    // Here 0 counts as success, whereas skey_apply_leaders takes nonzero as success.
    if (act_key_test(cs) != 0) return false;
    k->pressed_at = now;
    k->last_poll = now;
    return true;
}

bool skey_key_test_frame(skey_key_test *k, client_state *cs, bool running, double now) {
    if (!k || !connected(cs) || !skey_poll_due(running, k->pressed_at, k->last_poll, now)) return false;
    act_rig_status(cs);
    act_get_audio_levels(cs, false);
    k->last_poll = now;
    return true;
}

uint32_t skey_relay_apply(client_state *cs, int choice) {
    if (!connected(cs) || choice < 0 || choice >= SKEY_RELAY_CHOICES) return 0;
    return act_set_relay_policy(cs, k_skey_relay_words[choice]);
}

const char *skey_apply_leaders(skey_page *p, client_state *cs) {
    if (!p || !cs) return nullptr;
    const cs_station *st = cs->station;
    const bool leader_editable = st && st->keying_vox && !st->keying_from_rig;
    const bool repeater = st && st->fzevra_repeater;
    const char *why = skey_check(leader_editable && p->leader_dirty, p->leader, repeater && p->lead_in_dirty,
                                 p->lead_in);
    std::snprintf(p->refused, sizeof p->refused, "%s", why ? why : "");
    if (why || !connected(cs)) return why;
    // The flag drops only on a nonzero result, so a value that was not sent stays in the field for
    // another Apply. atoi is enough because skey_check has already passed the text.
    if (leader_editable && p->leader_dirty && act_set_keying_vox_leader(cs, std::atoi(p->leader)) != 0)
        p->leader_dirty = false;
    if (repeater && p->lead_in_dirty && act_set_fzevra_repeater_lead(cs, std::atoi(p->lead_in)) != 0)
        p->lead_in_dirty = false;
    return nullptr;
}
