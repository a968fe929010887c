// The entry of the event dispatch and its common tail: counters, timeline notes and the
// hardware-fault episodes.
#include "tools/vezove/dispatch.h"

#include <cstring>
#include <initializer_list>

#include "common/text.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/proto.h"
#include "tools/vezove/summary.h"

namespace {

// Longest silence, in seconds, that still joins a repeat to its key's latest note; group_note
// widens it for lines that come at a slow, steady pace.
constexpr double k_note_gap_s = 90;
constexpr double k_episode_gap_s = 120;

// Minus one means "has not happened", because 0 is a real time on a run's clock and a real index
// into stuck_spans. ls_ep_event writes a time slot only while it is negative.
ls_episode cleared_episode() {
    ls_episode e{};
    e.t_timeout = e.t_write_failed = e.t_port_lost = e.t_refused = e.t_gave_up = e.t_port_back = -1;
    e.t_sound_lost = e.t_sound_back = e.t_usb_dropped = e.t_usb_back = -1;
    e.stuck_span = -1;
    e.first_keyed_t = -1;
    return e;
}

void new_note(log_summary *s, ls_counter *c, const event_row *row, int grade, double t, const char *detail,
              bool flag) {
    // A full table counts the loss and leaves latest_note alone, so later repeats may still fold
    // into the key's earlier note of the same run.
    if (s->note_count >= LS_NOTES) {
        s->notes_dropped++;
        return;
    }
    ls_note &n = s->notes[s->note_count];
    n = ls_note{};
    n.run = s->cur_run;
    n.first_t = n.last_t = t;
    n.count = 1;
    n.row = row;
    n.grade = grade;
    n.flag = flag;
    n.file = s->cur_file;
    n.line = s->cur_line;
    text_copy(n.key, sizeof n.key, c->key);
    text_copy(n.detail, sizeof n.detail, detail ? detail : "");
    c->latest_note = s->note_count++;
}

// Adds the line to the timeline notes: a spell of one key in one run.
void group_note(log_summary *s, ls_counter *c, const event_row *row, int grade, double t, const char *detail,
                bool flag) {
    if (c->latest_note >= 0) {
        ls_note &n = s->notes[c->latest_note];
        double gap = k_note_gap_s;
        // Three lines give a usable spacing. Five lines spread over 240 s are 60 s apart, so the
        // gap becomes 180 s. The limits join smoothly: a spacing of 30 s matches the default 90,
        // and 1200 s gives the ceiling of 3600.
        if (n.count >= 3) {
            const double spacing = (n.last_t - n.first_t) / (n.count - 1);
            if (spacing > 30) gap = spacing > 1200 ? 3600 : 3 * spacing;
        }
        if (n.run == s->cur_run) {
            // A key gets at most three notes in a run. After the third, a line beyond the gap
            // still folds in but marks the note as recurring.
            if (t - n.last_t <= gap || c->notes_this_run >= 3) {
                if (t - n.last_t > gap) n.recurring = true;
                n.count++;
                if (t > n.last_t) n.last_t = t;
                return;
            }
            c->notes_this_run++;
            new_note(s, c, row, grade, t, detail, flag);
            return;
        }
    }
    // notes_run holds the run number plus one, so a zero there matches no run, not even run 0.
    if (c->notes_run != s->cur_run + 1) {
        c->notes_run = s->cur_run + 1;
        c->notes_this_run = 1;
    } else {
        c->notes_this_run++;
    }
    new_note(s, c, row, grade, t, detail, flag);
}

// The detail of a generic graded row: the first of its detail, reason, why and error fields.
void generic_detail(const char *message, char *detail, size_t size) {
    char value[200];
    for (const char *key : {"detail", "reason", "why", "error"}) {
        if (!ls_kv(message, key, value, sizeof value)) continue;
        if (char *cut = strstr(value, " -- ")) *cut = '\0';
        text_copy(detail, size, value, 127);
        return;
    }
}

}  // namespace

void ls_count_line(log_summary *s, ls_counter *c, int level, double t, const event_row *row) {
    c->count++;
    if (level >= 0 && level <= 2) c->at_level[level]++;
    if (c->count == 1) {
        c->first_run = s->cur_run;
        c->row = row;
        c->first_t = t;
    }
    c->last_run = s->cur_run;
    c->last_t = t;
}

void ls_handle(log_summary *s, double t, int level, const char *message, const event_row *row, const char *key,
               bool structured) {
    int grade = row ? row->grade : 0;
    // Such a row is still counted at info level, but grade 0 keeps it out of the notes unless a
    // handler below changes it.
    if (row && (row->flags & ROW_WARN_ONLY) && level == LEVEL_INFO) grade = 0;
    char detail[200] = "";
    char counter_key[100];
    // A copy, because handlers may rewrite it: serial_error puts the error's wording into the key,
    // and hw_fault reads the kind from it.
    text_copy(counter_key, sizeof counter_key, key);
    bool flag = false;
    if (row) {
        // The order of the slot numbers does the routing: the SLOT_P range first, then both ends
        // go to the keying handler and the middle to the other one. A new slot must be numbered
        // inside the right range.
        if (row->slot >= SLOT_P_FIRST && row->slot <= SLOT_P_LAST) {
            ls_proto_event(s, t, message, row, key);
        } else if (row->slot <= SLOT_RIG_SET || row->slot >= SLOT_CAT_WIRE) {
            if (ls_dispatch_keying(s, t, level, message, row, &grade, detail, &flag, counter_key)) return;
        } else {
            ls_dispatch_other(s, t, level, message, row, &grade, detail);
        }
    }
    ls_counter *c = ls_count_slot(s, counter_key);
    if (!c) {
        s->lines_no_row++;
        return;
    }
    ls_count_line(s, c, level, t, row);
    if (row) {
        if (grade == 0) return;
        if (!detail[0] && structured && row->grade >= 2 && row->slot == SLOT_NONE)
            generic_detail(message, detail, sizeof detail);
        group_note(s, c, row, grade, t, detail, flag);
        return;
    }
    s->lines_no_row++;
    if (level == LEVEL_INFO) return;
    s->unnamed_problem_lines++;
    text_copy(detail, sizeof detail, structured ? message : key, 127);
    group_note(s, c, nullptr, level == LEVEL_WARN ? 1 : 2, t, detail, false);
}

void ls_ep_event(log_summary *s, int type, double t, bool keyed, double seconds_into_tx) {
    const bool opening = type == EP_TIMEOUT || type == EP_WRITE_FAILED || type == EP_PORT_LOST ||
                         type == EP_PORT_GIVEN_UP || type == EP_SOUND_LOST || type == EP_USB_DROPPED;
    ls_episode &e = s->ep;
    if (opening) {
        // Late events do not join: with the last event at 100 s, one at 190 s belongs to the
        // episode and one at 230 s does not, since 130 exceeds 120. An opening event then starts a
        // new episode.
        if (s->ep_open && t - e.last > k_episode_gap_s) ls_ep_close(s);
        if (!s->ep_open) {
            e = cleared_episode();
            e.keyed_at_open = keyed ? 1 : 0;
            e.start = t;
            e.run = s->cur_run;
            e.file = s->cur_file;
            e.line = s->cur_line;
            s->ep_open = true;
        }
    } else {
        // Recoveries and refusals cannot start an episode; they only extend an open one.
        if (!s->ep_open) return;
        if (t - e.last > k_episode_gap_s) {
            ls_ep_close(s);
            return;
        }
    }
    e.last = t;
    // Relies on the enum order: types up to EP_PORT_LOST are the timeout, the write failure and
    // the lost port.
    if (keyed && type <= EP_PORT_LOST && e.first_keyed_t < 0) {
        e.first_keyed_t = t;
        e.first_keyed_line = s->cur_line;
        e.first_keyed_file = s->cur_file;
    }
    if (keyed && seconds_into_tx > e.max_keyed_seconds) e.max_keyed_seconds = seconds_into_tx;
    const auto first = [t](double *slot) {
        if (*slot < 0) *slot = t;
    };
    switch (type) {
        case EP_TIMEOUT:
        case EP_WRITE_FAILED:
            first(type == EP_TIMEOUT ? &e.t_timeout : &e.t_write_failed);
            // A timeout or failed write is serious only while keyed; an episode made of unkeyed
            // ones alone is dropped by ls_ep_close.
            if (keyed) e.serious = e.keyed = true;
            break;
        case EP_PORT_LOST:
            first(&e.t_port_lost);
            e.serious = true;
            if (keyed) e.keyed = true;
            break;
        case EP_KEY_REFUSED:
            e.key_refusals++;
            break;
        case EP_ACCESS_REFUSED:
            first(&e.t_refused);
            break;
        case EP_PORT_BACK:
            first(&e.t_port_back);
            break;
        case EP_SOUND_BACK:
            first(&e.t_sound_back);
            break;
        case EP_USB_BACK:
            first(&e.t_usb_back);
            break;
        case EP_PORT_GIVEN_UP:
            first(&e.t_gave_up);
            e.serious = true;
            break;
        case EP_SOUND_LOST:
            first(&e.t_sound_lost);
            e.serious = true;
            break;
        case EP_USB_DROPPED:
            first(&e.t_usb_dropped);
            e.serious = true;
            break;
        case EP_OTHER_SERIAL:
            e.other_serial_errors++;
            break;
        default:
            break;
    }
}

void ls_ep_close(log_summary *s) {
    ls_episode &e = s->ep;
    if (s->ep_open && e.serious && s->episode_count < LS_EPISODES) {
        for (int i = s->stuck_span_count - 1; i >= 0; i--) {
            const ls_stuck_span &sp = s->stuck_spans[i];
            // One second of slack lets a keying that ended just before the first fault still
            // match: a span ending at 99.2 fits an episode starting at 100.
            if (sp.run == e.run && sp.start <= e.last && sp.end >= e.start - 1) {
                e.stuck_span = i;
                break;
            }
        }
        s->episodes[s->episode_count++] = e;
    }
    e = cleared_episode();
    s->ep_open = false;
}

void ls_audio_state(log_summary *s, bool up) {
    const int r = s->cur_run;
    if (r < 0) return;
    // Only the change to down is recorded, so repeats keep the first line and time. An unknown
    // state counts as up.
    if (!up && (s->audio_up[r] || !s->audio_known[r])) {
        s->audio_down_line[r] = s->cur_line;
        s->audio_down_file[r] = s->cur_file;
        s->audio_down_t[r] = s->runs[r].last_t;
    }
    s->audio_known[r] = true;
    s->audio_up[r] = up;
}
