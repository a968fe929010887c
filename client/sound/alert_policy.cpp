/*
 * Turns the station's state into alert tones once a frame. The tick first judges the chosen
 * speaker, then updates the slots that remember heard calls between frames, and only then decides
 * on drills, the repeating alarm and the requested tones, since those steps read the verdict and
 * the slots. All of it lives in the caller's alert_sound, which must go through init first: plain
 * zeroes would read as ALERT_OK on the first output.
 */
#include "client/sound/alert_policy.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

constexpr int64_t kAlarmRepeatMs = 4000;
constexpr int64_t kErrorGapMs = 3000;
constexpr int64_t kFreshDrillMs = 900000;  // a drill first recorded longer ago does not sound
constexpr int64_t kLookingMs = 10000;

bool plays(const alert_sound *st) { return alert_dev_verdict_plays(st->verdict); }

// Null when chosen lies outside the list. The check matters because a shorter output list can
// arrive while chosen still holds an index found in the old one.
const sound_device *chosen_output(const alert_sound *st) {
    return st->chosen >= 0 && st->chosen < st->output_count ? &st->outputs[st->chosen] : nullptr;
}

void play_tone(const alert_sound *st, int tone, const sound_sink *sink) {
    const float gain = alert_gain(&st->settings, tone);
    if (gain <= 0 || !sink || !sink->play) return;
    sink->play(sink->ctx, tone, gain, chosen_output(st));
}

bool busy(const alert_inputs *in) { return in->same_host && in->mac_transmitting; }

alert_heard_slot *slot_of(alert_sound *st, const alert_heard_call &c) {
    for (alert_heard_slot &s : st->heard)
        if (s.used && s.seq == c.seq && s.crc16 == c.crc16) return &s;
    return nullptr;
}

// Matches this frame's calls to their slots, noting what changed, then frees the slots of calls
// that have left the list. A call that comes back later counts as new.
void track_heard(alert_sound *st, const alert_inputs *in, int64_t now) {
    bool listed[ALERT_HEARD_SLOTS] = {};
    for (int i = 0; i < in->heard_count; i++) {
        const alert_heard_call &c = in->heard[i];
        const bool not_drill = c.call_kind != 2;
        alert_heard_slot *s = slot_of(st, c);
        if (s) {
            if (not_drill && !s->not_drill) s->urgent = true;
            // Only the change to reopened counts. It makes a drill's tone due again, even for a
            // drill too old to sound when first tracked.
            if (c.reopened && !s->reopened) {
                s->urgent = true;
                s->drill_done = false;
            }
        } else {
            for (alert_heard_slot &f : st->heard)
                if (!f.used) {
                    s = &f;
                    break;
                }
            if (!s) continue;  // all slots taken: not tracked
            *s = alert_heard_slot{};
            s->used = true;
            s->seq = c.seq;
            s->crc16 = c.crc16;
            // Decided once, when the slot is taken. A drill heard at 1,000,000 and first tracked
            // at 1,900,000 is exactly 900,000 ms old and still counts as fresh; one ms later it
            // would not. A fresh drill held back by a transmission does not expire while it waits.
            s->urgent = not_drill || now - c.heard_at_ms <= kFreshDrillMs;
        }
        s->not_drill = not_drill;
        s->reopened = c.reopened;
        listed[s - st->heard] = true;
    }
    for (int i = 0; i < ALERT_HEARD_SLOTS; i++)
        if (st->heard[i].used && !listed[i]) st->heard[i] = alert_heard_slot{};
}

// A drill tone once: waits while the station transmits, else marks the drill done.
void drill_once(alert_sound *st, const alert_inputs *in, bool *done, const sound_sink *sink) {
    // Only a speaker that plays makes the drill wait. With sound off the drill is marked done in
    // silence, so it does not sound late when the speaker returns.
    if (plays(st) && busy(in)) return;
    if (plays(st) && in->kind_on[ALERT_KIND_DRILL]) play_tone(st, in->kind_tone[ALERT_KIND_DRILL], sink);
    *done = true;
}

}  // namespace

void alert_sound_init(alert_sound *st) {
    *st = alert_sound{};
    alert_settings_defaults(&st->settings);
    st->env.same_host = true;
    st->os_focused = true;
    st->chosen = -1;
    st->verdict = ALERT_NO_SPEAKER;
}

void alert_sound_set_outputs(alert_sound *st, const sound_device *rows, int count, bool listed) {
    st->output_count = count < 0 ? 0 : count > ALERT_OUTPUTS ? ALERT_OUTPUTS : count;
    if (st->output_count > 0) std::memcpy(st->outputs, rows, sizeof(sound_device) * static_cast<size_t>(st->output_count));
    st->outputs_listed = listed;
}

void alert_sound_note_activity(alert_sound *st, int64_t ms) { st->activity_ms = ms; }

void alert_sound_set_os_focused(alert_sound *st, bool focused) { st->os_focused = focused; }

bool alert_sound_operator_looking(const alert_sound *st, bool view_focused, int64_t now_ms) {
    // An activity_ms of 0 means no activity was noted yet, which must not count as looking.
    return view_focused && st->os_focused && st->activity_ms > 0 && now_ms - st->activity_ms <= kLookingMs;
}

int alert_sound_check_candidate(const alert_sound *st, const alert_inputs *in, const sound_device *output, char *buf,
                                size_t size) {
    alert_env env = st->env;
    env.same_host = in->same_host;
    return alert_device_check(in->tx, output, &env, buf, size);
}

int alert_sound_evaluate(alert_sound *st, const alert_inputs *in) {
    st->chosen = -1;
    const alert_settings &s = st->settings;
    if (!s.device_name[0]) {
        st->verdict = ALERT_NO_SPEAKER;
        text_copy(st->verdict_text, sizeof st->verdict_text,
                  "No speaker is chosen. The client never guesses one: a sound sent to the radio's sound device "
                  "would key the transmitter. Choose the speaker in Settings > Alerts.");
        return st->verdict;
    }
    // A matching id wins. The name is tried when no id is saved or no output carries it, and among
    // equal names the first listed is taken.
    if (s.device_id[0])
        for (int i = 0; i < st->output_count && st->chosen < 0; i++)
            if (std::strcmp(st->outputs[i].id, s.device_id) == 0) st->chosen = i;
    for (int i = 0; i < st->output_count && st->chosen < 0; i++)
        if (std::strcmp(st->outputs[i].name, s.device_name) == 0) st->chosen = i;
    if (st->chosen < 0) {
        st->verdict = ALERT_NOT_CONNECTED;
        std::snprintf(st->verdict_text, sizeof st->verdict_text,
                      st->outputs_listed ? "The speaker you chose (\"%s\") is not connected."
                                         : "Looking for the speaker you chose (\"%s\").",
                      s.device_name);
        return st->verdict;
    }
    st->verdict = alert_sound_check_candidate(st, in, &st->outputs[st->chosen], st->verdict_text,
                                              sizeof st->verdict_text);
    return st->verdict;
}

// The candidate is judged before the settings change, so a refusal keeps the earlier speaker. Only
// the settings in memory change here; nothing is saved to disk.
bool alert_sound_pick(alert_sound *st, const alert_inputs *in, const sound_device *output, char *buf, size_t size) {
    if (output) {
        const int v = alert_sound_check_candidate(st, in, output, buf, size);
        if (!alert_dev_verdict_plays(v)) return false;
        text_copy(st->settings.device_name, sizeof st->settings.device_name, output->name);
        text_copy(st->settings.device_id, sizeof st->settings.device_id, output->id);
    } else {
        st->settings.device_name[0] = st->settings.device_id[0] = 0;
        // Lets the next tick announce that sound is off even if that was already told.
        st->off_told = false;
    }
    alert_sound_evaluate(st, in);
    return true;
}

// Returns 1 or 0, not a count. The first tracked call that passes the filter settles the answer,
// because track_heard makes every tracked non-drill call urgent. It therefore relies on tracking
// having run on the same inputs.
int heard_urgent_unseen(const alert_sound *st, const alert_inputs *in) {
    for (int i = 0; i < in->heard_count; i++) {
        const alert_heard_call &c = in->heard[i];
        if (c.seen || c.cleared || c.call_kind == 2) continue;
        for (const alert_heard_slot &s : st->heard)
            if (s.used && s.seq == c.seq && s.crc16 == c.crc16) return s.urgent ? 1 : 0;
    }
    return 0;
}

bool alert_sound_alarm_active(const alert_sound *st, const alert_inputs *in) {
    const bool own = in->own_call_active && !in->own_call_seen && in->own_call_kind != 2;
    return own || heard_urgent_unseen(st, in) != 0;
}

bool alert_sound_applet_target(const alert_sound *st, sound_device *out, float *volume) {
    if (!plays(st)) return false;
    const sound_device *c = chosen_output(st);
    if (!c) return false;
    if (out) *out = *c;
    if (volume) *volume = static_cast<float>(st->settings.master_pct) / 100.0f;
    return true;
}

void alert_sound_tick(alert_sound *st, const alert_inputs *in, int64_t now, const sound_sink *sink) {
    alert_sound_evaluate(st, in);
    // One notice for each fall from playing to silent; no word while the station has not said yet.
    const bool undecided = st->verdict == ALERT_WAIT || (st->verdict == ALERT_NOT_CONNECTED && !st->outputs_listed);
    // An undecided frame leaves off_told untouched, so a short wait neither gives a notice nor
    // makes a second one due.
    if (!undecided) {
        if (plays(st)) {
            st->off_told = false;
        } else if (!st->off_told) {
            std::snprintf(st->notice, sizeof st->notice, "Alert sound is off. %s", st->verdict_text);
            st->off_told = st->notice_pending = true;
        }
    }
    track_heard(st, in, now);
    if (in->own_call_active && !st->own_prev) st->own_drill_done = false;
    st->own_prev = in->own_call_active;
    if (!st->tone_seen_ready) {
        // Requests made before the policy ran are never played.
        std::memcpy(st->tone_seen, in->tone_requests, sizeof st->tone_seen);
        st->tone_seen_ready = true;
    }
    const bool on_air = busy(in);

    for (int i = 0; i < in->heard_count; i++) {
        const alert_heard_call &c = in->heard[i];
        if (c.call_kind != 2 || c.seen || c.cleared) continue;
        alert_heard_slot *s = slot_of(st, c);
        if (s && s->urgent && !s->drill_done) drill_once(st, in, &s->drill_done, sink);
    }
    if (in->own_call_active && !in->own_call_seen && in->own_call_kind == 2 && !st->own_drill_done)
        drill_once(st, in, &st->own_drill_done, sink);

    const bool heard = heard_urgent_unseen(st, in) != 0;
    const bool own = in->own_call_active && !in->own_call_seen && in->own_call_kind != 2;
    if (!heard && !own) {
        // Zero means no alarm is running, so the next call sounds without waiting out the rest of
        // the 4 s.
        st->last_alarm_ms = 0;
    } else if (((heard && in->kind_on[ALERT_KIND_CALL]) || (own && in->kind_on[ALERT_KIND_OWN])) && plays(st) &&
               !on_air && (st->last_alarm_ms == 0 || now - st->last_alarm_ms >= kAlarmRepeatMs)) {
        play_tone(st, in->kind_tone[heard ? ALERT_KIND_CALL : ALERT_KIND_OWN], sink);
        // The time moves on only when the alarm was due and allowed. After one at 10,000 the next
        // is due at 14,000; if the station is on the air until 15,200 it sounds then, and the
        // following one is due at 19,200.
        st->last_alarm_ms = now;
    }

    // A request shows as a counter that differs from the value last seen, so a jump from 4 to 7
    // plays one tone.
    for (int tone = 1; tone <= 5; tone++) {
        if (in->tone_requests[tone] == st->tone_seen[tone]) continue;
        if (!plays(st)) {
            st->tone_seen[tone] = in->tone_requests[tone];  // dropped
            continue;
        }
        // tone_seen stays behind here, so the request is found again on the next frame.
        if (on_air) continue;  // they wait
        st->tone_seen[tone] = in->tone_requests[tone];
        if (tone == ALERT_TONE_ERROR) {
            // The request is already marked as seen, so an error inside the gap is dropped, not
            // delayed: after one played at 10,000, one at 12,000 is lost and one at 13,000 plays.
            if (st->last_error_ms != 0 && now - st->last_error_ms < kErrorGapMs) continue;
            st->last_error_ms = now;
        }
        play_tone(st, tone, sink);
    }
}

const char *alert_sound_take_notice(alert_sound *st) {
    if (!st->notice_pending) return nullptr;
    st->notice_pending = false;
    return st->notice;
}

bool alert_sound_test(alert_sound *st, const alert_inputs *in, int tone, const sound_sink *sink) {
    alert_sound_evaluate(st, in);
    if (!plays(st) || busy(in) || !sink || !sink->play) return false;
    float gain = alert_gain(&st->settings, tone);
    // alert_gain gives 0 for a tone outside 1 to 5; a test still plays it at the master level.
    if (gain <= 0) gain = static_cast<float>(st->settings.master_pct) / 100.0f;
    sink->play(sink->ctx, tone, gain, chosen_output(st));
    return true;
}

// Words the verdict stored by the last evaluation and does not judge the speaker itself.
void alert_sound_status_line(const alert_sound *st, char *buf, size_t size) {
    if (!plays(st)) {
        std::snprintf(buf, size, "Alert sound is off. %s", st->verdict_text);
        return;
    }
    const sound_device *c = chosen_output(st);
    std::snprintf(buf, size, "Alert sound is on: %s.", c ? c->name : st->settings.device_name);
}
