/*
 * Turns the counters and episodes gathered in a log_summary into scored sentences, kept in its
 * verdicts array with the highest score first. ls_draw_verdicts runs the rules in a fixed order,
 * and what they find goes through ls_add_verdict, which formats the text and inserts it by score.
 * Once the rules and ls_proto_finish are through, after_traffic rewords and downgrades some
 * entries and sorts the list again. The summary has to be complete before the call, and a second
 * call would add the sentences again, since nothing here empties the list.
 */
#include "tools/vezove/verdicts.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "tools/vezove/proto.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

// " in run N" when the log has more than one run.
void run_part(const log_summary *s, int run, char *out, size_t size) {
    // run counts from 0 while readers count from 1, so index 0 prints " in run 1". With a single
    // run the result is the empty string, which callers can put into a sentence unconditionally;
    // the size test guards the direct write to out[0].
    if (s->run_count > 1)
        snprintf(out, size, " in run %d", run + 1);
    else if (size)
        out[0] = '\0';
}

// Holds a formatted time so that a call can take moment(...).text as an argument without a named
// buffer. Such a temporary lives until the end of the full expression, long enough for the
// printf-style call, but its pointer must not be kept past that statement.
struct moment {
    char text[60];
    moment(const log_summary *s, int run, double t) { ls_fmt_moment(s, run, t, text, sizeof text); }
};

// Picks the episode with the longest keyed time among those that have a first_keyed_t, or nullptr
// when none has. The strict comparison keeps the earlier one on a tie: keyed times of 20, 45 and
// 45 seconds select the second.
const ls_episode *main_episode(const log_summary *s) {
    const ls_episode *best = nullptr;
    for (int i = 0; i < s->episode_count; i++) {
        const ls_episode &e = s->episodes[i];
        if (e.first_keyed_t < 0) continue;
        if (!best || e.max_keyed_seconds > best->max_keyed_seconds) best = &e;
    }
    return best;
}

// main must point into s->episodes, because it is told apart from the other episodes by address.
// The sentence describes main alone; the other keyed episodes are added as a count with their
// times.
void episode_verdict(log_summary *s, const ls_episode *main) {
    char sentence[900];
    ls_episode_text(s, main, sentence, sizeof sentence);
    int others = 0;
    char list[400] = "";
    size_t n = 0;
    for (int i = 0; i < s->episode_count; i++) {
        const ls_episode &e = s->episodes[i];
        if (&e == main || e.first_keyed_t < 0) continue;
        // At most four times are listed while others goes on counting, so six further episodes
        // give "6 more times" with four times in brackets. snprintf returns the length it wanted,
        // which can push n past the buffer after a cut; testing n first keeps the next sizeof list
        // - n from wrapping around.
        if (others < 4 && n < sizeof list) {
            char part[32];
            run_part(s, e.run, part, sizeof part);
            n += snprintf(list + n, sizeof list - n, "%s%s%s", others ? "; " : "",
                          moment(s, e.run, e.first_keyed_t).text, part);
        }
        others++;
    }
    char more[500] = "";
    if (others) snprintf(more, sizeof more, " It happened %d more time%s (%s).", others, ls_plural(others), list);
    ls_add_verdict(s, 100, main->run, main->first_keyed_file, main->first_keyed_line, main->first_keyed_t, "%s%s",
                   sentence, more);
}

// Gives one of two sentences, never both: three or more failures in a row give the detailed one at
// score 95, otherwise more than two canceled transmissions give the short one at 90. Two failures
// in a row with two cancellations give nothing.
void failed_keying_verdict(log_summary *s) {
    if (s->worst_failed_streak >= 3) {
        const int r = s->worst_streak_run;
        char part[32], serial[300] = "", port[160] = "";
        run_part(s, r, part, sizeof part);
        // The most frequent serial error stands for the whole log, the first stored winning a tie.
        // Its gloss is read with the platform of the run where that error first appeared, which
        // may differ from the run of the streak, because the same number means different things on
        // Linux and Windows.
        const ls_serial_kind *most = nullptr;
        for (int i = 0; i < s->serial_kind_count; i++)
            if (!most || s->serial_error_kinds[i].count > most->count) most = &s->serial_error_kinds[i];
        const char *gloss = most ? ls_serial_gloss(most->text, ls_run_is_linux(s, most->first_run)) : "";
        if (gloss[0]) snprintf(serial, sizeof serial, " The serial port kept answering with an error (%s).", gloss);
        // The bounds are tested before the per-run arrays are indexed. The sentence needs both a
        // known port state and a port that is down; an unknown state must not be reported as a
        // loss.
        if (r >= 0 && r < LS_RUNS && s->cat_known[r] && !s->cat_up[r])
            snprintf(port, sizeof port, " The serial port was lost at %s and never came back in that run.",
                     moment(s, r, s->cat_lost_t[r]).text);
        ls_add_verdict(s, 95, r, s->worst_streak_file, s->worst_streak_line, s->worst_streak_first_t,
                       "Zevra could not key the radio: %lu key-down requests in a row failed%s, from %s to %s.%s Each "
                       "transmission was canceled when the key command failed (%lu canceled in all), so none of them "
                       "went on the air.%s",
                       static_cast<unsigned long>(s->worst_failed_streak), part,
                       moment(s, r, s->worst_streak_first_t).text, moment(s, r, s->worst_streak_last_t).text, serial,
                       static_cast<unsigned long>(s->canceled), port);
    } else if (s->canceled > 2) {
        ls_add_verdict(s, 90, 0, 0, 0, 0,
                       "Zevra canceled %lu transmissions because the radio would not take the key command.",
                       static_cast<unsigned long>(s->canceled));
    }
}

// Merges all episodes with a USB drop into one verdict. Its place in the log and its run come from
// the first such episode, while the count and the times cover every run.
void usb_verdict(log_summary *s) {
    const ls_episode *first = nullptr;
    int count = 0;
    char times[400] = "";
    size_t n = 0;
    for (int i = 0; i < s->episode_count; i++) {
        const ls_episode &e = s->episodes[i];
        if (e.t_usb_dropped < 0) continue;
        if (!first) first = &e;
        // Only the first six times are written. The count goes on, and from the seventh drop the
        // sentence ends its list with ", ...".
        if (count < 6 && n < sizeof times)
            n += snprintf(times + n, sizeof times - n, "%s%s", count ? ", " : "", moment(s, e.run, e.t_usb_dropped).text);
        count++;
    }
    if (!first) return;
    char part[32];
    run_part(s, first->run, part, sizeof part);
    ls_add_verdict(s, 85, first->run, first->file, first->line, first->start,
                   "The radio dropped off the computer's USB connection %d time%s%s (at %s%s): its serial port and "
                   "sound card vanished together and the computer reset the connection. Check the USB cable, any hub "
                   "and the radio's USB power setting.",
                   count, ls_plural(count), part, times, count >= 7 ? ", ..." : "");
}

// Reports the kept runs whose sound device is known to be down at their end, and returns whether
// there were any. ls_draw_verdicts uses the result to leave out the milder lost-and-reopened
// sentence.
bool sound_verdict(log_summary *s) {
    int first = -1, count = 0;
    char list[120] = "";
    size_t n = 0;
    for (int r = 0; r < ls_runs_kept(s); r++) {
        if (s->runs[r].skipped || !s->audio_known[r] || s->audio_up[r]) continue;
        if (first < 0) first = r;
        char number[16];
        snprintf(number, sizeof number, "%s%d", count ? ", " : "", r + 1);
        // A number is added only if the list stays within 107 characters, so no run number is ever
        // cut in half. Run numbers rise and never get shorter, so once one does not fit, no later
        // one does either; count still includes them.
        if (n + strlen(number) <= 107) n += snprintf(list + n, sizeof list - n, "%s", number);
        count++;
    }
    if (first < 0) return false;
    // A named object rather than a temporary, because lost_at points into it and is used in later
    // statements.
    const moment lost(s, first, s->audio_down_t[first]);
    const char *lost_at = lost.text;
    if (s->run_count == 1)
        ls_add_verdict(s, 88, first, s->audio_down_file[first], s->audio_down_line[first], s->audio_down_t[first],
                       "No working sound device at the end of the log: it was lost at %s and did not come back, so "
                       "Zevra could neither hear nor transmit after that.",
                       lost_at);
    else
        ls_add_verdict(s, 88, first, s->audio_down_file[first], s->audio_down_line[first], s->audio_down_t[first],
                       "No working sound device at the end of run%s %s: Zevra could neither hear nor transmit (in run "
                       "%d the device was last lost at %s).",
                       ls_plural(count), list, first + 1, lost_at);
    return true;
}

// Weighs a failed port opening at start by whether it could have delayed a message, using the run
// in which the counter first rose.
void boot_port_verdict(log_summary *s) {
    const ls_counter *c = ls_count_of(s, "rig_boot_open_failed");
    if (!c || !c->count) return;
    const int p = c->first_run;
    if (p < 0 || p >= LS_RUNS) return;
    const ls_run &run = s->runs[p];
    // The failure counts as harmless to traffic when the port opened later and either no message
    // moved in the run or the first one moved after that. With the failure at 2 s, the opening at
    // 10 s and the first message at 40 s, the verdict scores 33 and says 8 s; with the first
    // message at 5 s it scores 78.
    const bool opened_first =
        run.port_opened_after_t > 0 && (!s->proto.moved[p] || run.port_opened_after_t < s->proto.first_move[p]);
    if (opened_first) {
        char later[40];
        ls_fmt_t(run.port_opened_after_t - run.boot_open_failed_t, later, sizeof later);
        ls_add_verdict(s, 33, p, 0, 0, c->first_t,
                       "The radio's serial port could not be opened when Zevra started; it opened %s later, before "
                       "the first message, so no message was held up by it.",
                       later);
    } else {
        ls_add_verdict(s, 78, p, 0, 0, c->first_t,
                       "The radio's serial port could not be opened when Zevra started (%lu time%s): is the radio "
                       "plugged in, switched on, and the right port chosen?",
                       static_cast<unsigned long>(c->count), ls_plural(c->count));
    }
}

// Adds at most one verdict for a failed start and one for a missing end, each for the earliest run
// it applies to; the break after each keeps one repeated fault from filling the list.
void run_end_verdicts(log_summary *s) {
    const int kept = ls_runs_kept(s);
    for (int r = 0; r < kept; r++) {
        const ls_run &run = s->runs[r];
        if (run.skipped || strcmp(run.stop_reason, "start_failed") != 0) continue;
        ls_add_verdict(s, 85, r, run.start_file, run.last_line, run.last_t,
                       "Run %d could not start: a part of Zevra did not start (%s).", r + 1,
                       run.stop_failed[0] ? run.stop_failed : "not named");
        break;
    }
    for (int r = 0; r < kept; r++) {
        const ls_run &run = s->runs[r];
        if (run.skipped || run.ended) continue;
        // Being followed by another run proves that a run is over, so a missing end line is enough
        // there. For the last kept run it is not: a verdict then also needs a stop reason, NUL
        // bytes or a cut last line, and without any of these nothing is said.
        const bool last = r == kept - 1;
        const char *hard =
            "Run %d stopped without a clean shutdown (the log has no shutdown line): the program was closed hard, "
            "crashed, or the computer lost power.";
        if (run.stop_reason[0])
            ls_add_verdict(s, 45, r, run.start_file, run.last_line, run.last_t,
                           "Run %d was asked to stop (%s) but its shutdown did not finish: the log ends before the "
                           "end-of-run line.",
                           r + 1, run.stop_reason);
        else if (!last)
            ls_add_verdict(s, 50, r, run.start_file, run.last_line, run.last_t, hard, r + 1);
        else if (s->nul_bytes)
            ls_add_verdict(s, 55, r, run.start_file, run.last_line, run.last_t,
                           "Run %d has no shutdown line and the log file ends in blank padding: the computer lost "
                           "power or the program crashed while it was running.",
                           r + 1);
        else if (s->cut_last_line)
            ls_add_verdict(s, 55, r, run.start_file, run.last_line, run.last_t, hard, r + 1);
        break;
    }
}

// Plays down findings from the time after a run's last message had moved. They get an introductory
// clause and score 31, which puts them below nearly all the rules here but above the failed update
// check at 30.
void after_traffic(log_summary *s) {
    for (int i = 0; i < s->verdict_count; i++) {
        ls_verdict &v = s->verdicts[i];
        // Entries at 31 or less are already low enough and keep their text. This also stops a
        // reworded entry from getting the clause a second time.
        if (v.score <= 31 || !ls_after_traffic(s, v.run, v.t)) continue;
        const double moved = s->proto.last_move[v.run];
        char when[60];
        // The move time is an offset in seconds into the run, so it becomes a wall time only when
        // the start is known; a start of 0 would give a meaningless clock time.
        if (s->runs[v.run].start_utc > 0)
            ls_fmt_utc(s->runs[v.run].start_utc + static_cast<int64_t>(moved), when, sizeof when, false);
        else
            ls_fmt_t(moved, when, sizeof when);
        char text[900];
        // Built in a separate buffer because v.text is itself an argument; formatting straight
        // into it would overwrite the source while it is being read.
        ls_format(text, sizeof text, "After the last message of the run had moved (at %s), with nothing left to send: %s",
                  when, v.text);
        text_copy(v.text, sizeof v.text, text);
        v.score = 31;
    }
    // Scores were changed in place, so the descending order that ls_add_verdict relies on has to
    // be restored. The stable sort keeps entries of equal score in the order they had.
    std::stable_sort(s->verdicts, s->verdicts + s->verdict_count,
                     [](const ls_verdict &a, const ls_verdict &b) { return a.score > b.score; });
}

}  // namespace

// Keeps the array sorted by insertion. With scores 100, 85, 85 and 60, a new 85 lands at index 3
// and the 60 moves to 4. The returned pointer names a slot, not a verdict: a later insertion or
// the final sort can put another entry there. Text longer than the slot is cut.
ls_verdict *ls_add_verdict(log_summary *s, int score, int run, int file, int line, double t, const char *format, ...) {
    int at = 0;
    while (at < s->verdict_count && s->verdicts[at].score >= score) at++;
    if (at >= LS_VERDICTS) return nullptr;
    // In a full list the last slot is overwritten by the shift, which is how the lowest entry
    // drops out. The shift comes before the formatting, so the arguments must not point into the
    // text of a stored verdict.
    const int last = s->verdict_count < LS_VERDICTS ? s->verdict_count : LS_VERDICTS - 1;
    for (int i = last; i > at; i--) s->verdicts[i] = s->verdicts[i - 1];
    if (s->verdict_count < LS_VERDICTS) s->verdict_count++;
    ls_verdict &v = s->verdicts[at];
    v.score = score;
    v.run = run;
    v.file = file;
    v.line = line;
    v.t = t;
    va_list args;
    va_start(args, format);
    vsnprintf(v.text, sizeof v.text, format, args);
    va_end(args);
    return &v;
}

// The call order matters where scores are equal, since the earlier verdict stays in front: a USB
// drop at 85 is listed before a failed start at 85. Rules that concern the log as a whole pass
// run, file, line and time as 0.
void ls_draw_verdicts(log_summary *s) {
    // A run the log does not hold: nothing was counted, and the verdict says so rather than that
    // all went well.
    if (s->run_count > 0 && s->run_from > s->run_count) {
        char ask[40];
        if (s->run_count == 1)
            text_copy(ask, sizeof ask, "--since run 1");
        else
            snprintf(ask, sizeof ask, "--since run 1 to %d", s->run_count);
        ls_add_verdict(s, 100, s->run_count - 1, 0, 0, 0,
                       "This log holds %d run%s, so --since run %d leaves nothing of it to count: ask for a run it "
                       "holds (%s).",
                       s->run_count, ls_plural(s->run_count), s->run_from, ask);
    }
    const ls_episode *main = main_episode(s);
    if (main) episode_verdict(s, main);
    failed_keying_verdict(s);
    usb_verdict(s);
    // A lost port gets its own sentence only when there is no keyed episode and no USB loss.
    if (s->port_lost > 0 && !main && s->usb_gone == 0)
        ls_add_verdict(s, 75, 0, 0, 0, 0, "The radio's serial port was lost %lu time%s; Zevra reconnected %lu time%s.",
                       static_cast<unsigned long>(s->port_lost), ls_plural(s->port_lost),
                       static_cast<unsigned long>(s->reconnected), ls_plural(s->reconnected));
    const bool no_sound = sound_verdict(s);
    boot_port_verdict(s);
    if (s->audio_lost > 0 && !no_sound)
        ls_add_verdict(s, 60, 0, 0, 0, 0, "The sound device was lost %lu time%s and reopened %lu time%s.",
                       static_cast<unsigned long>(s->audio_lost), ls_plural(s->audio_lost),
                       static_cast<unsigned long>(s->audio_reopened), ls_plural(s->audio_reopened));
    if (s->tx_underruns > 0)
        ls_add_verdict(s, 70, 0, 0, 0, 0,
                       "Playback ran dry during %lu transmission%s, leaving gaps of silence on the air.",
                       static_cast<unsigned long>(s->tx_underruns), ls_plural(s->tx_underruns));
    // Scores 80 when some transmission was not followed by a successful unkeying, otherwise 65:
    // three stuck and two unkeyed give 80, three and three give 65.
    if (s->stuck > 0)
        ls_add_verdict(s, s->unstuck < s->stuck ? 80 : 65, 0, 0, 0, 0,
                       "The radio stayed keyed after %lu transmission%s ended; Zevra unkeyed it again %lu time%s.",
                       static_cast<unsigned long>(s->stuck), ls_plural(s->stuck),
                       static_cast<unsigned long>(s->unstuck), ls_plural(s->unstuck));
    run_end_verdicts(s);
    if (s->decoder_queue_full > 0)
        ls_add_verdict(s, 68, 0, 0, 0, 0,
                       "This computer could not keep up with the receiver: the decoder queue was full %lu time%s and "
                       "received audio was thrown away.",
                       static_cast<unsigned long>(s->decoder_queue_full), ls_plural(s->decoder_queue_full));
    // Needs at least three late ticks and a worst delay above 999 ms, so a few short delays stay
    // unmentioned. A worst delay of 1500 ms is printed as 1.5 s.
    if (s->late_ticks > 2 && s->late_tick_worst_ms > 999) {
        char part[32];
        run_part(s, s->late_tick_worst_run, part, sizeof part);
        ls_add_verdict(s, 40, s->late_tick_worst_run, 0, 0, s->late_tick_worst_t,
                       "The program's clock tick ran late %lu times, worst by %.1f s at %s%s: the computer was busy "
                       "or paused.",
                       static_cast<unsigned long>(s->late_ticks), s->late_tick_worst_ms / 1000.0,
                       moment(s, s->late_tick_worst_run, s->late_tick_worst_t).text, part);
    }
    if (s->lane_flood_reports > 0)
        ls_add_verdict(s, 45, 0, 0, 0, 0,
                       "Noise on the air: on %lu one-minute windows nearly every announce detection failed to decode "
                       "(voice, static crashes or interference on the channel). That is not the computer being slow.",
                       static_cast<unsigned long>(s->lane_flood_reports));
    if (s->mail_relay_failures > 0)
        ls_add_verdict(s, 38, 0, 0, 0, 0, "%lu mail or relay step%s failed (see the mail section).",
                       static_cast<unsigned long>(s->mail_relay_failures), ls_plural(s->mail_relay_failures));
    // A single successful check rules out the offline conclusion, however many others failed.
    if (s->update_check_failed > 0 && s->update_check_ok == 0)
        ls_add_verdict(s, 30, 0, 0, 0, 0,
                       "The update check never reached the server (%s), so this computer looks offline.",
                       s->update_check_error[0] ? s->update_check_error : "no answer");
    if (s->unnamed_problem_lines > 0)
        ls_add_verdict(s, 32, 0, 0, 0, 0, "%lu warning or error line%s the summary has no name for (see \"other\").",
                       static_cast<unsigned long>(s->unnamed_problem_lines), ls_plural(s->unnamed_problem_lines));
    // This has to precede after_traffic, which can only downgrade verdicts already in the list.
    // Which entries fit was settled by their scores at insertion; one pushed out earlier does not
    // return when another is downgraded.
    ls_proto_finish(s);
    after_traffic(s);
}
