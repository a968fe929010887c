// The event dispatch's handling of the sound device, the receiver, the network and the system.
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "tools/vezove/dispatch.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/summary.h"

namespace {

// The text between two marks of the message, when both are there in order.
void between(const char *m, const char *from, const char *to, char *out, size_t size) {
    // The search for the end mark starts past the first mark. With "capture=mic, playback=hp,
    // rate=48000" and the marks "capture=" and ", playback=", out becomes "mic". When either mark
    // is absent, out keeps what it held.
    const char *a = strstr(m, from);
    if (!a) return;
    a += strlen(from);
    const char *b = strstr(a, to);
    if (b) text_copy(out, size, a, static_cast<size_t>(b - a));
}

// A known lane name grows its count; a new one is added while there is room. nullptr when full.
ls_lane *lane_of(ls_lane *lanes, int *count, const char *name) {
    for (int i = 0; i < *count; i++)
        if (strcmp(lanes[i].name, name) == 0) return &lanes[i];
    // Known lanes are found above, so they go on counting when the table is full.
    if (*count >= LS_LANES) return nullptr;
    // Just the name is set here; the counters are taken to be zero already, since the callers add
    // to them straight away.
    ls_lane *l = &lanes[(*count)++];
    text_copy(l->name, sizeof l->name, name);
    return l;
}

// One note is kept per verdict id: a repeat raises the count, while hint, run and time stay those
// of the first sighting. A line without an id is ignored, and a new id is dropped once
// LS_AUDIO_NOTES are held.
void audio_verdict(log_summary *s, double t, const char *m, const event_row *row) {
    char id[40];
    if (!ls_kv(m, "id", id, sizeof id) || !id[0]) return;
    for (int i = 0; i < s->audio_note_count; i++) {
        if (strcmp(s->audio_notes[i].id, id) == 0) {
            s->audio_notes[i].count++;
            return;
        }
    }
    if (s->audio_note_count >= LS_AUDIO_NOTES) return;
    ls_audio_note &n = s->audio_notes[s->audio_note_count++];
    text_copy(n.id, sizeof n.id, id);
    // A compound row name means the table knows this very id, so its sentence serves as the hint.
    // Otherwise the hint comes from the line itself.
    if (strchr(row->name, '/') && row->gloss)
        text_copy(n.hint, sizeof n.hint, row->gloss);
    else
        ls_kv(m, "hint", n.hint, sizeof n.hint);
    n.count = 1;
    n.run = s->cur_run;
    n.t = t;
}

void audio_device(log_summary *s, double t, const char *m, const event_row *row, char *detail) {
    s->audio_events_seen = true;
    // ls_kv empties its output before searching, so a line lacking one of these fields clears the
    // name stored earlier.
    ls_kv(m, "backend", s->audio_backend, sizeof s->audio_backend);
    ls_kv(m, "capture", s->capture, sizeof s->capture);
    ls_kv(m, "playback", s->playback, sizeof s->playback);
    // The row must have a compound name such as "audio_device/lost"; without a '/' there is no
    // state to read.
    const char *state = strchr(row->name, '/') + 1;
    if (strcmp(state, "opened") == 0) {
        s->audio_opened++;
        ls_audio_state(s, true);
        // Opened again after the thread stopped, in the same run: the thread was restarted.
        if (s->audio_stop_run == s->cur_run) {
            // A stop with overruns=12 in run 3 and an open in run 3 add one restart and 12
            // overruns; an open in run 4 adds neither.
            s->audio_restarts++;
            s->audio_restart_overruns += s->audio_stop_overruns;
            // Cleared so that a second open does not count the same stop again.
            s->audio_stop_run = -1;
        }
    } else if (strcmp(state, "open_failed") == 0) {
        s->audio_open_failed++;
        ls_audio_state(s, false);
        ls_ep_event(s, EP_OTHER, t, false, 0);
        ls_kv(m, "error", detail, 128);
    } else if (strcmp(state, "lost") == 0) {
        s->audio_lost++;
        ls_audio_state(s, false);
        ls_ep_event(s, EP_SOUND_LOST, t, false, 0);
    } else if (strcmp(state, "back") == 0) {
        s->audio_reopened++;
        ls_audio_state(s, true);
        ls_ep_event(s, EP_SOUND_BACK, t, false, 0);
    }
}

}  // namespace

// cur_run must name a run, since it indexes the per-run arrays; feed opens one if need be before a
// line is handled. detail must hold 128 bytes and stays untouched for slots with nothing to add.
// *grade is changed only by a failed update check.
void ls_dispatch_other(log_summary *s, double t, int, const char *m, const event_row *row, int *grade, char *detail) {
    const int r = s->cur_run;
    char value[200];
    switch (row->slot) {
        case SLOT_AUDIO_THREAD_START:
            // The offset 30 is the length just compared, so the backend name is the rest of the
            // line.
            if (strncmp(m, "Audio thread: opening backend=", 30) == 0)
                text_copy(s->audio_backend, sizeof s->audio_backend, m + 30);
            if (strncmp(m, "Audio thread started:", 21) == 0) {
                between(m, "capture=", ", playback=", s->capture, sizeof s->capture);
                between(m, ", playback=", ", rate=", s->playback, sizeof s->playback);
            }
            break;
        case SLOT_AUDIO_THREAD_STOP: {
            // A stop is a restart only when the thread opens the device again in this run; the
            // stop of a station shutting down is none.
            const char *o = strstr(m, "overruns=");
            // Held until an open follows in the same run; a later stop overwrites it. strtoul ends
            // at the first non-digit, so "overruns=12, x" gives 12.
            s->audio_stop_run = s->cur_run;
            s->audio_stop_overruns = o ? static_cast<uint32_t>(strtoul(o + 9, nullptr, 10)) : 0;
            break;
        }
        // This slot and the next move the up or down state and nothing more; audio_lost and
        // audio_reopened are counted in audio_device.
        case SLOT_AUDIO_THREAD_LOST:
            ls_audio_state(s, false);
            break;
        case SLOT_AUDIO_THREAD_BACK:
            ls_audio_state(s, true);
            break;
        case SLOT_AUDIO_OPENED:
            s->audio_opened++;
            ls_audio_state(s, true);
            break;
        case SLOT_AUDIO_OPEN_FAILED:
            // A row matched by a free-text beginning does not add to the failure count, though it
            // still marks the device down and adds the event.
            if (!(row->flags & ROW_PREFIX)) s->audio_open_failed++;
            ls_audio_state(s, false);
            ls_ep_event(s, EP_OTHER, t, false, 0);
            ls_kv(m, "error", detail, 128);
            break;
        case SLOT_AUDIO_VERDICT:
            audio_verdict(s, t, m, row);
            break;
        case SLOT_AUDIO_DEVICE:
            audio_device(s, t, m, row, detail);
            break;
        case SLOT_LANE_FLOOD: {
            s->lane_flood_reports++;
            // Three reports of which one has first=true make three reports but one episode.
            if (kv_bool(m, "first")) s->flood_episodes++;
            ls_kv(m, "ch", value, 24);
            // The totals are raised before this, so they stay complete even when the lane table is
            // full.
            if (ls_lane *l = lane_of(s->flood_lanes, &s->flood_lane_count, value)) l->count++;
            break;
        }
        case SLOT_LANE_FLOOD_CLEARED:
            s->flood_cleared++;
            break;
        case SLOT_RX_DISPATCH:
        case SLOT_FRAME_DECODED:
            if (row->slot == SLOT_RX_DISPATCH)
                s->sync_hits++;
            else
                s->decoded++;
            // Both slots move the run's last signal time. signal_seen tells a signal at time 0
            // from no signal at all.
            s->last_signal_t[r] = t;
            s->signal_seen[r] = true;
            break;
        case SLOT_ANNOUNCE_RETRY: {
            s->announce_retries++;
            // A missing cpu_us reads as 0: the retry still counts, but the sum and the slowest
            // stay as they are.
            const double us = kv_num(m, "cpu_us");
            s->announce_cpu_us_sum += us;
            if (us > s->announce_slowest_us) s->announce_slowest_us = static_cast<uint32_t>(us);
            break;
        }
        case SLOT_FALSE_STARTS: {
            const uint32_t n = static_cast<uint32_t>(kv_num(m, "false_starts"));
            s->false_starts += n;
            s->false_start_decoded += static_cast<uint32_t>(kv_num(m, "decoded"));
            ls_kv(m, "ch", value, 24);
            if (ls_lane *l = lane_of(s->false_start_lanes, &s->false_start_lane_count, value)) {
                // Two lines for one ch with false_starts=3 and 5 give count 8, windows 2 and most
                // 5.
                l->count += n;
                l->windows++;
                if (n > l->most) l->most = n;
            }
            break;
        }
        case SLOT_DECODER_QUEUE_FULL:
            s->decoder_queue_full++;
            break;
        case SLOT_TICK_LATE: {
            const uint32_t gap = static_cast<uint32_t>(kv_num(m, "gap_ms"));
            // The old value is tested, so the first late tick alone sets the run and time below.
            if (s->late_ticks++ == 0) {
                s->late_tick_first_run = r;
                s->late_tick_first_t = t;
            }
            // Strictly greater, so of equal gaps the earliest stays the worst.
            if (gap > s->late_tick_worst_ms) {
                s->late_tick_worst_ms = gap;
                s->late_tick_worst_run = r;
                s->late_tick_worst_t = t;
            }
            snprintf(detail, 128, "up to %lu ms", static_cast<unsigned long>(gap));
            break;
        }
        case SLOT_UPDATE_CHECK:
            if (kv_bool(m, "ok")) {
                s->update_check_ok++;
            } else {
                s->update_check_failed++;
                // Read into value first, so a failure without an error text keeps the last known
                // error, which detail then repeats.
                if (ls_kv(m, "error", value, sizeof value) && value[0])
                    text_copy(s->update_check_error, sizeof s->update_check_error, value);
                *grade = 2;
                text_copy(detail, 128, s->update_check_error);
            }
            break;
        case SLOT_TELEMETRY_FAILED:
            s->telemetry_failed++;
            if (ls_kv(m, "error", value, 160) && value[0])
                text_copy(s->telemetry_error, sizeof s->telemetry_error, value);
            text_copy(detail, 128, s->telemetry_error);
            break;
        case SLOT_TELEMETRY_OK:
            s->telemetry_ok++;
            break;
        case SLOT_MAIL_SERVER:
            s->mail_server_seen = true;
            // The latest such line wins, and one without a url leaves mail_server empty.
            ls_kv(m, "url", s->mail_server, sizeof s->mail_server);
            s->mail_server_enabled = kv_bool(m, "enabled");
            break;
        case SLOT_MAIL_RELAY_FAILURE:
            s->mail_relay_failures++;
            break;
        case SLOT_EMERGENCY:
            s->emergency_lines++;
            break;
        case SLOT_RUN_STOPPING:
            ls_kv(m, "reason", s->runs[r].stop_reason, sizeof s->runs[r].stop_reason);
            ls_kv(m, "failed", s->runs[r].stop_failed, sizeof s->runs[r].stop_failed);
            break;
        default:
            break;
    }
}
