// The plain-words report, section by section.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

using ul = unsigned long;

// Formats a moment into its own buffer so that a print call can take `when(...).text` directly.
// The temporary lives until the end of the full expression, so the pointer is good for that one
// call and must not be stored. Since each object has its own buffer, two moments in the same call
// don't overwrite each other.
struct when {
    char text[60];
    when(const log_summary *s, int run, double t) { ls_fmt_moment(s, run, t, text, sizeof text); }
};
// Works like `when`, but for a bare number of seconds with no run attached, so it serves both for
// lengths of time and for offsets into a run. The same lifetime rule holds: use `.text` only
// within the expression that creates it.
struct span {
    char text[40];
    explicit span(double t) { ls_fmt_t(t, text, sizeof text); }
};

// Returns a pointer into `path`, not a copy, so the result lives only as long as the argument.
// Both separators count on every platform, because a log written on Windows may be read elsewhere:
// `C:\rigs\a.ini` gives `a.ini`. A path that ends in a separator gives an empty string. `path`
// must not be null.
const char *base_name(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

void head(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "Zevra log summary\n=================\nLog:");
    // The separator goes before every name but the first, and the space comes from the format
    // itself, so two files read "Log: a.log, b.log".
    for (int i = 0; i < s->file_count; i++) ls_sb_printf(sb, "%s %s", i ? "," : "", s->files[i]);
    ls_sb_printf(sb, "\n%lu lines read, %d run%s.", ul(s->lines_nonblank), s->run_count, ls_plural(s->run_count));
    if (s->cut_last_line) ls_sb_puts(sb, " The last line was cut off and was ignored.");
    if (s->lines_unparsed)
        ls_sb_printf(sb, " %lu line%s could not be read.", ul(s->lines_unparsed), ls_plural(s->lines_unparsed));
    ls_sb_puts(sb, "\n");
    if (s->lines_before_start)
        ls_sb_puts(sb, "This file starts in the middle of a run (its start-of-run line is missing).\n");
    // Either limit alone is enough to show the notice, because the counts further down then cover
    // only part of the file and would otherwise be read as totals.
    if (s->run_from > 1 || s->since_t > 0) ls_sb_puts(sb, "Only the part you asked for (--since) is counted below.\n");
}

// Prints one of three forms: no runs at all, a problem list, or "no problem" with any weak
// findings as notes. The empty case must come first, since a file without Zevra lines would
// otherwise fall through to the "No problem found" text.
void verdict(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nVERDICT\n");
    if (s->run_count == 0) {
        ls_sb_puts(sb,
                   "  This file holds no Zevra log lines. Is it the right file? (zevrad.log, from the\n"
                   "  Zevra data folder.)\n");
        return;
    }
    // Only entry 0 is tested, so this relies on the strongest verdict being first in the list. A
    // score of 30 or more makes it a problem; 29 or less leaves it a note under the "no problem"
    // text. `where_to_look` uses the same cutoff, and the two must move together or the sections
    // will disagree.
    if (s->verdict_count > 0 && s->verdicts[0].score > 29) {
        ls_sb_wrap(sb, "  ", "  ", s->verdicts[0].text);
        if (s->verdict_count > 1) ls_sb_puts(sb, "  Also:\n");
        // Once the lead verdict counts as a problem, the rest are listed whatever their score. The
        // second prefix is as wide as the first, so wrapped lines stay under the text and not
        // under the dash.
        for (int i = 1; i < s->verdict_count; i++) ls_sb_wrap(sb, "   - ", "     ", s->verdicts[i].text);
        return;
    }
    ls_sb_wrap(sb, "  ", "  ",
               "No problem found: Zevra started and ran, and the radio, the sound device and the receiver gave no "
               "trouble in this log.");
    for (int i = 0; i < s->verdict_count; i++) ls_sb_wrap(sb, "  Note: ", "        ", s->verdicts[i].text);
}

// Turns the logged stop reason into words for `runs`. An empty reason gives an empty string, which
// the caller tests to see whether a shutdown was begun at all. An unlisted reason is passed on as
// logged, so a new one still shows up. `size` must be at least 1, because the empty case writes
// the terminator without checking.
void stop_words(const ls_run &r, char *out, size_t size) {
    const char *reason = r.stop_reason;
    if (!reason[0])
        out[0] = '\0';
    else if (strcmp(reason, "sigint") == 0)
        text_copy(out, size, "stopped with Ctrl+C or the window's close");
    else if (strcmp(reason, "sigterm") == 0)
        text_copy(out, size, "asked to stop by the system or the program that started it");
    else if (strcmp(reason, "signal") == 0)
        text_copy(out, size, "asked to stop");
    else if (strcmp(reason, "loop_ended") == 0)
        text_copy(out, size, "it stopped by itself");
    else if (strcmp(reason, "start_failed") == 0)
        snprintf(out, size, "a part of Zevra did not start: %s", r.stop_failed[0] ? r.stop_failed : "unknown");
    else
        text_copy(out, size, reason);
}

void runs(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nRUNS\n");
    const int kept = ls_runs_kept(s);
    const char *nine = "         ";
    for (int i = 0; i < kept; i++) {
        const ls_run &r = s->runs[i];
        char stop[80], end[200];
        stop_words(r, stop, sizeof stop);
        // The order of these tests decides the wording. A skipped run is named as such before its
        // other fields are looked at. After that, `ended` means the shutdown finished, while a
        // stop reason without `ended` means it began but its end was not logged. Only runs with
        // neither reach the guesses below.
        if (r.skipped)
            text_copy(end, sizeof end, "left out by --since");
        else if (r.ended && stop[0])
            snprintf(end, sizeof end, "ended with a normal shutdown (%s)", stop);
        else if (r.ended)
            text_copy(end, sizeof end, "ended with a normal shutdown");
        else if (stop[0])
            snprintf(end, sizeof end, "began to shut down (%s) but the log ends before the shutdown finished", stop);
        else if (i == kept - 1 && s->nul_bytes)
            text_copy(end, sizeof end,
                      "no shutdown line, and the file ends in blank padding (typical of a power cut or crash)");
        else if (i == kept - 1)
            text_copy(end, sizeof end, "no shutdown line yet: still running when the log was copied, or stopped hard");
        else
            text_copy(end, sizeof end, "stopped without a shutdown line (closed hard, crash or power loss)");
        char started[40], line[600];
        // A start time below 1 stands for "not known". It has to be caught here, or the run would
        // be shown with a date at the very start of the epoch.
        if (r.start_utc < 1)
            text_copy(started, sizeof started, "start time unknown");
        else
            ls_fmt_utc(r.start_utc, started, sizeof started, true);
        snprintf(line, sizeof line, "Run %d: started %s, ran %s; %s.", i + 1, started, span(r.last_t).text, end);
        ls_sb_wrap(sb, "  ", nine, line);
        if (r.version[0]) {
            // Each optional part brings its own punctuation, and an empty string prints nothing.
            // Version 1.2, platform linux and build abc give "zevrad 1.2 (linux), build abc";
            // without the platform it is "zevrad 1.2, build abc", with no empty brackets.
            snprintf(line, sizeof line, "zevrad %s%s%s%s%s%s", r.version, r.platform[0] ? " (" : "", r.platform,
                     r.platform[0] ? ")" : "", r.git[0] ? ", build " : "", r.git);
            ls_sb_wrap(sb, nine, nine, line);
        }
        if (r.rig_file[0] || r.rig_port[0]) {
            char setups[60] = "", baud[40] = "";
            if (r.rig_baud[0]) snprintf(baud, sizeof baud, " at %s baud", r.rig_baud);
            // `rig_setups` counts the set-ups after the first, hence the + 1: a value of 2 prints
            // "the last of 3 set-ups this run", and 0 prints nothing because there was just one.
            if (r.rig_setups) snprintf(setups, sizeof setups, " (the last of %d set-ups this run)", r.rig_setups + 1);
            snprintf(line, sizeof line, "Radio: %s%s%s%s%s%s", r.rig_file[0] ? "rig file " : "no rig file", r.rig_file,
                     r.rig_port[0] ? ", on " : "", r.rig_port, baud, setups);
            ls_sb_wrap(sb, nine, nine, line);
        }
    }
    // `run_count` can exceed the number of runs with details, as the `runs` array is treated as
    // holding at most LS_RUNS. This is why code elsewhere checks a run number against LS_RUNS
    // before indexing with it.
    if (s->run_count > LS_RUNS) ls_sb_printf(sb, "  (%d more runs not listed)\n", s->run_count - LS_RUNS);
}

void setup(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nSET-UP AS THE LOG SHOWS IT\n");
    // Remembers whether a radio or serial port was printed, so that the "no radio or sound set-up"
    // line further down appears only when it is true.
    bool radio = false;
    if (s->rig_kind[0]) {
        radio = true;
        if (strcmp(s->rig_kind, "none") == 0) {
            ls_sb_puts(sb, "  Radio control: none (Zevra cannot key or read the radio)\n");
        } else {
            // The backend name is the more exact one and is preferred; the kind is the fallback,
            // so the line is never printed with a blank value.
            const char *backend = s->rig_backend[0] ? s->rig_backend : s->rig_kind;
            if (strcmp(backend, "omnirig") == 0)
                ls_sb_puts(sb, "  Radio control: a rig file, talking CAT over the serial port\n");
            else
                ls_sb_printf(sb, "  Radio control: %s\n", backend);
            if (s->key_method[0]) {
                const char *m = s->key_method;
                // Starts out as the logged name, so a key method that matches none of the cases
                // below is still shown, just without an explanation.
                const char *words = m;
                if (strcmp(m, "line") == 0)
                    words = "a serial control line (RTS or DTR)";
                else if (strcmp(m, "cat-writeonly") == 0)
                    words = "a CAT command (sent, but the radio's key state is not read back)";
                else if (strcmp(m, "cat-validated") == 0)
                    words = "a CAT command, checked by reading the radio back";
                else if (strcmp(m, "vox") == 0)
                    words = "VOX (the radio keys itself from the sound)";
                ls_sb_wrap(sb, "  Key method: ", "              ", words);
            }
        }
        if (s->rig_file[0])
            ls_sb_printf(sb, "  Radio file: %s\n", base_name(s->rig_file));
        else
            ls_sb_puts(sb, "  Radio file: this log does not name it\n");
    }
    if (s->serial_port_count) {
        radio = true;
        std::string ports;
        for (int i = 0; i < s->serial_port_count; i++) ports += std::string(i ? ", " : "") + s->serial_ports[i];
        if (s->baud[0]) ports += std::string(", ") + s->baud + " baud";
        ls_sb_wrap(sb, "  Serial port: ", "      ", ports.c_str());
    }
    if (!s->audio_backend[0] && !s->capture[0]) {
        // Silence about sound alone is not reported here. The line is printed only if no radio, no
        // serial port and no mail server was seen either, that is, when this whole section would
        // otherwise be empty.
        if (!radio && !s->mail_server_seen) ls_sb_puts(sb, "  The log shows no radio or sound set-up.\n");
    } else {
        ls_sb_printf(sb, "  Sound: %s\n", s->audio_backend[0] ? s->audio_backend : "(backend not named)");
        if (s->capture[0]) ls_sb_printf(sb, "    listening on: %s\n", s->capture);
        if (s->playback[0]) ls_sb_printf(sb, "    transmitting through: %s\n", s->playback);
    }
    if (s->mail_server_seen) {
        if (s->mail_server[0])
            ls_sb_printf(sb, "  Mail server: %s\n", s->mail_server);
        else
            ls_sb_puts(sb, "  Mail server: not set up\n");
    }
}

// Sums the per-reason counters instead of keeping a separate total, so the figure agrees with the
// breakdown that `keying` prints from the same array. `radio_control` uses it too, which keeps
// both sections on one number.
ul own_key_ups(const log_summary *s) {
    ul n = 0;
    for (uint32_t c : s->own_key_ups) n += c;
    return n;
}

void keying(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nKEYING (putting the radio on the air)\n");
    // The cast on the first operand makes the whole sum an unsigned long. That is what the %lu
    // formats need, and where that type is 64 bits wide it also keeps two large counters from
    // wrapping.
    const ul down = ul(s->key_down_ok) + s->key_down_failed, up = ul(s->key_up_ok) + s->key_up_failed;
    const ul hook = ul(s->ptt_hook_ok) + s->ptt_hook_failed, started = s->transmissions, own = own_key_ups(s);
    // `own` is left out of this test on purpose of meaning: an unkey sent by Zevra itself is no
    // request to transmit. A log with 3 such unkeys and nothing else says the radio was never
    // asked to transmit, and then mentions the 3.
    if (!down && !up && !hook && !started) {
        ls_sb_puts(sb, "  The radio was never asked to transmit in this log.\n");
        if (own)
            ls_sb_printf(sb, "  Zevra sent the radio %lu unkey command%s on its own (safety, shutdown).\n", own,
                         ls_plural(own));
        return;
    }
    if (started) ls_sb_printf(sb, "  Transmissions started: %lu\n", started);
    if (down)
        ls_sb_printf(sb, "  Key-down commands: %lu (%lu worked, %lu failed)\n", down, ul(s->key_down_ok),
                     ul(s->key_down_failed));
    if (up) ls_sb_printf(sb, "  Unkey commands: %lu (%lu worked, %lu failed)\n", up, ul(s->key_up_ok), ul(s->key_up_failed));
    if (hook)
        ls_sb_printf(sb, "  Keying through the sound device's PTT hook: %lu (%lu failed)\n", hook, ul(s->ptt_hook_failed));
    if (own) {
        // Indexed by unkey reason, so the order here must match the order of those reasons. If
        // UNKEY_REASONS grows without a phrase being added, the last slot is a null pointer that
        // would be handed to %s below.
        static const char *const words[UNKEY_REASONS] = {
            "sent again while the radio stayed keyed", "the keying line dropped to free a stuck radio",
            "as the radio's port went",                "when the radio came back",
            "before switching radios",                 "at shutdown",
            "for another reason"};
        std::string list;
        for (int i = 0; i < UNKEY_REASONS; i++) {
            if (!s->own_key_ups[i]) continue;
            char part[120];
            // The comma depends on whether the list is still empty, not on the index, because
            // reasons with a zero count are skipped. Counts of 2 for the first reason and 1 for
            // the sixth give "2 sent again while the radio stayed keyed, 1 at shutdown".
            snprintf(part, sizeof part, "%s%lu %s", list.empty() ? "" : ", ", ul(s->own_key_ups[i]), words[i]);
            list += part;
        }
        char line[1000];
        snprintf(line, sizeof line, "Unkey commands Zevra sent on its own: %lu (%s)%s", own, list.c_str(), "");
        ls_sb_wrap(sb, "  ", "    ", line);
        if (s->own_key_ups_failed) ls_sb_printf(sb, "    of which %lu failed\n", ul(s->own_key_ups_failed));
    }
    if (s->canceled)
        ls_sb_printf(sb, "  Transmissions canceled because the radio would not key: %lu\n", ul(s->canceled));
    if (s->longest_keyed_seconds > 0) {
        const int r = s->longest_keyed_run;
        char wall[40] = "", line[300];
        // The clock time is an extra. It needs a run number inside the array and a known start; if
        // either is missing, `wall` stays empty and the line shows only the offset into the run.
        // The cast drops the fraction of a second.
        if (r >= 0 && r < LS_RUNS && s->runs[r].start_utc >= 1)
            ls_fmt_utc(s->runs[r].start_utc + static_cast<int64_t>(s->longest_keyed_start), wall, sizeof wall, false);
        const char *failed = s->longest_key_up_failed ? "; its unkey command FAILED" : "";
        if (s->run_count > 1)
            snprintf(line, sizeof line, "Longest time keyed: %s (run %d, from %s%s%s)%s",
                     span(s->longest_keyed_seconds).text, r + 1, span(s->longest_keyed_start).text, wall[0] ? ", " : "",
                     wall, failed);
        else
            snprintf(line, sizeof line, "Longest time keyed: %s (from %s%s%s)%s", span(s->longest_keyed_seconds).text,
                     span(s->longest_keyed_start).text, wall[0] ? ", " : "", wall, failed);
        ls_sb_wrap(sb, "  ", "      ", line);
    }
    // The count guards the division for the average as well as the line itself; without a single
    // readback there is nothing to divide by.
    if (s->readback_count)
        ls_sb_printf(sb, "  Radio confirmed a key change by reading it back %lu times: %.0f ms on average, %lu ms at most\n",
                     ul(s->readback_count), s->readback_sum_ms / s->readback_count, ul(s->readback_max_ms));
    if (s->stuck)
        ls_sb_printf(sb, "  The radio stayed keyed after a transmission: %lu time%s; Zevra unkeyed it again %lu time%s\n",
                     ul(s->stuck), ls_plural(s->stuck), ul(s->unstuck), ls_plural(s->unstuck));
    // One or two failed key-downs in a row are not worth a line; from 3 on the streak is shown
    // with its first and last moment, both taken in the same run.
    if (s->worst_failed_streak > 2)
        ls_sb_printf(sb, "  Longest run of failed key-downs in a row: %lu (%s to %s)\n", ul(s->worst_failed_streak),
                     when(s, s->worst_streak_run, s->worst_streak_first_t).text,
                     when(s, s->worst_streak_run, s->worst_streak_last_t).text);
}

// Covers the errors on the port first, then a tally of the commands sent, then a short account of
// recorded traffic if there is some. The tally reuses the sums and `own_key_ups` that `keying`
// uses, so a change to how they are counted has to be made in both places.
void radio_control(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nRADIO CONTROL (the serial port to the radio)\n");
    if (s->serial_errors) {
        ls_sb_printf(sb, "  Serial errors: %lu\n", ul(s->serial_errors));
        ul listed = 0;
        for (int i = 0; i < s->serial_kind_count; i++) {
            const ls_serial_kind &k = s->serial_error_kinds[i];
            listed += k.count;
            ls_sb_printf(sb, "    %lu x %s\n", ul(k.count), k.text);
            // The explanation depends on the operating system, so it is looked up for the run in
            // which this error first appeared. An empty result means there is none, and the raw
            // error text then stands alone.
            const char *gloss = ls_serial_gloss(k.text, ls_run_is_linux(s, k.first_run));
            if (gloss[0]) ls_sb_printf(sb, "        %s\n", gloss);
            // A single error gets one moment, several get the first and the last. The run number
            // is named only when the log holds more than one run, as it would tell the reader
            // nothing otherwise.
            if (k.count == 1 && s->run_count > 1)
                ls_sb_printf(sb, "        in run %d at %s\n", k.first_run + 1, when(s, k.first_run, k.first_t).text);
            else if (k.count == 1)
                ls_sb_printf(sb, "        at %s\n", when(s, k.first_run, k.first_t).text);
            else if (s->run_count > 1)
                ls_sb_printf(sb, "        first in run %d at %s, last in run %d at %s\n", k.first_run + 1,
                             when(s, k.first_run, k.first_t).text, k.last_run + 1, when(s, k.last_run, k.last_t).text);
            else
                ls_sb_printf(sb, "        first at %s, last at %s\n", when(s, k.first_run, k.first_t).text,
                             when(s, k.last_run, k.last_t).text);
        }
        // Accounts for errors that have no entry in the list of kinds. With 10 errors and listed
        // kinds of 4 and 3, it prints "3 more of other kinds", so the parts add up to the total
        // above. The comparison also keeps the unsigned subtraction from going below zero.
        if (s->serial_kind_count == 0 || listed < s->serial_errors)
            ls_sb_printf(sb, "    %lu more of other kinds\n", s->serial_kind_count ? ul(s->serial_errors) - listed : ul(s->serial_errors));
    }
    if (!s->serial_errors && !s->cat_timeouts && !s->cat_write_failures && !s->port_lost && !s->cat_gave_up && !s->usb_gone) {
        ls_sb_puts(sb, "  No serial-port errors.\n");
    } else {
        ls_sb_printf(sb, "  The radio stopped answering: %lu time%s\n", ul(s->cat_timeouts), ls_plural(s->cat_timeouts));
        ls_sb_printf(sb, "  Serial port lost: %lu; Zevra gave up on it: %lu; reconnected: %lu\n", ul(s->port_lost),
                     ul(s->cat_gave_up), ul(s->reconnected));
        if (s->refused)
            ls_sb_printf(sb, "  Reopening the port was refused (access denied): %lu time%s\n", ul(s->refused),
                         ls_plural(s->refused));
        const ul usb = ul(s->usb_gone) + s->usb_resets;
        if (usb) ls_sb_printf(sb, "  The radio's USB connection dropped or was reset: %lu event%s\n", usb, ls_plural(usb));
    }
    if (s->key_down_refused || s->key_up_refused) {
        char line[300];
        snprintf(line, sizeof line, "Key commands the radio did not take: %lu key-down, %lu unkey%s", ul(s->key_down_refused),
                 ul(s->key_up_refused), s->key_up_refused ? " (a failed unkey can leave the radio on the air)" : "");
        ls_sb_wrap(sb, "  ", "    ", line);
    }
    ls_sb_puts(sb, "  What Zevra sent to your radio (only what the log names):\n");
    // Set by every row that is printed below, so "nothing" appears only if the tally really stayed
    // empty. A new kind of row has to set it too.
    bool any = false;
    // Prints the failures under the row just written and is silent for zero. It must be called
    // directly after its row, since the text "of which" refers to the line above.
    const auto failed_line = [&](ul failed) {
        if (failed) ls_sb_printf(sb, "            of which %lu failed\n", failed);
    };
    const ul down = ul(s->key_down_ok) + s->key_down_failed, up = ul(s->key_up_ok) + s->key_up_failed;
    const ul hook = ul(s->ptt_hook_ok) + s->ptt_hook_failed, own = own_key_ups(s);
    if (down) {
        ls_sb_printf(sb, "    %6lu  key down (transmit on)%s\n", down, "");
        failed_line(s->key_down_failed);
        any = true;
    }
    if (up) {
        ls_sb_printf(sb, "    %6lu  unkey (transmit off)\n", up);
        failed_line(s->key_up_failed);
        any = true;
    }
    if (hook) {
        ls_sb_printf(sb, "    %6lu  PTT through the sound device's hook\n", hook);
        any = true;
    }
    if (own) {
        ls_sb_printf(sb, "    %6lu  unkey sent on Zevra's own (safety: stuck radio, lost port, shutdown)\n", own);
        failed_line(s->own_key_ups_failed);
        any = true;
    }
    for (int i = 0; i < s->write_count; i++) {
        ls_sb_printf(sb, "    %6lu  %s\n", ul(s->writes[i].count), s->writes[i].text);
        failed_line(s->writes[i].failed);
        any = true;
    }
    if (!any) ls_sb_puts(sb, "    nothing\n");
    // Any trace of recorded traffic, or even just a health window, opens this part. Without such
    // records the line would be a row of zeros that looks like a measured result.
    if (s->exchanges || s->wire_lines || s->serial_state_lines || s->health_ok || s->health_degraded || s->health_failing) {
        ls_sb_printf(sb,
                     "  radio control traffic recorded: %lu exchanges, %lu invalid, %lu timeouts, %lu bytes unsolicited; "
                     "see --cat\n",
                     ul(s->exchanges), ul(s->echoes) + s->invalid + s->write_failed, ul(s->timeouts), ul(s->dropped_bytes));
        if (s->terminal_text_events)
            ls_sb_wrap(sb, "  ", "  ",
                       "Input that looks like terminal text arrived from the radio unasked (see --cat): a radio that "
                       "falls into its terminal menu sends a screen like that.");
        if (s->health_degraded || s->health_failing)
            ls_sb_printf(sb, "  Health windows: %lu ok, %lu degraded, %lu failing.\n", ul(s->health_ok),
                         ul(s->health_degraded), ul(s->health_failing));
    }
}

void cat_timeline(const log_summary *s, ls_sb *sb) {
    if (!s->cat_mode) return;
    ls_sb_puts(sb, "\nRADIO CONTROL TRAFFIC (recorded with Settings > Debugging)\n");
    ls_sb_puts(sb, "\n  Timeline (seconds into the run; sent / reply / verdict):\n");
    // `lines_total` counts all the lines and `cat_kept` those still held. With 5000 lines and 2000
    // kept, the note says 3000 were left out, so the reader knows the timeline doesn't start at
    // the beginning.
    if (ul(s->cat_kept) < s->lines_total)
        ls_sb_printf(sb, "  (the %lu oldest lines are left out; the newest %d follow)\n", ul(s->lines_total) - s->cat_kept,
                     s->cat_kept);
    // No run has the number -1, so the first entry always differs from it and a log with several
    // runs gets its heading even before run 0.
    int last_run = -1;
    for (int i = 0; i < s->cat_kept; i++) {
        const cat_entry *e = ls_cat_line(s, i);
        if (s->run_count > 1 && e->run != last_run) ls_sb_printf(sb, "  -- run %d --\n", e->run + 1);
        last_run = e->run;
        if (e->kind == CAT_DROPPED) {
            ls_sb_printf(sb, "  %9.3f  >>> DROPPED %d bytes the radio sent unasked: %s\n", e->t, e->bytes, e->reply);
            if (e->terminal_text)
                ls_sb_wrap(sb, "             ", "             ",
                           "This looks like terminal text (line breaks or a long run of it): the radio may have fallen "
                           "into its terminal menu, which a CR or LF byte sent to it can do.");
        } else if (e->kind == CAT_EXCHANGE) {
            // A command that expects no answer has a form of its own; in the general form below it
            // would read "reply (none)" and look like a radio that failed to answer.
            if (strcmp(e->verdict, "sent") == 0) {
                ls_sb_printf(sb, "  %9.3f  sent %s  (no reply asked)\n", e->t, e->sent);
            } else if (strcmp(e->verdict, "unsolicited") == 0) {
                ls_sb_printf(sb, "  %9.3f  UNSOLICITED %d bytes: %s\n", e->t, e->bytes, e->reply);
            } else {
                char ms[24] = "";
                // A negative value means no time was measured and leaves the text empty. Zero is a
                // real result and prints as ", 0 ms".
                if (e->ms >= 0) snprintf(ms, sizeof ms, ", %d ms", e->ms);
                ls_sb_printf(sb, "  %9.3f  sent %s  reply %s  %s%s\n", e->t, e->sent, e->reply[0] ? e->reply : "(none)",
                             e->verdict, ms);
            }
            if (e->note[0]) ls_sb_printf(sb, "             %s\n", e->note);
        } else {
            ls_sb_printf(sb, "  %9.3f  %s\n", e->t, e->note);
        }
    }
    if (s->cat_kept == 0) ls_sb_puts(sb, "  (nothing recorded)\n");
}

void sound(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nSOUND DEVICE\n");
    ls_sb_printf(sb, "  Opened: %lu; lost: %lu; reopened: %lu; could not open: %lu\n", ul(s->audio_opened),
                 ul(s->audio_lost), ul(s->audio_reopened), ul(s->audio_open_failed));
    // These counters are looked up by key text and not through fields, so the strings must match
    // the keys the events are counted under, letter for letter. The compiler can't catch a key
    // that was renamed on one side only.
    const ul short_reads = ls_count_n(s, "hw_fault_event/audio_short_read");
    const ul xruns = ls_count_n(s, "hw_fault_event/audio_xrun");
    const ul short_writes = ls_count_n(s, "hw_fault_event/audio_short_write");
    const ul read_errors = ls_count_n(s, "hw_fault_event/audio_read_error");
    // The same trouble can be counted under two keys, as a hardware fault event and as an event of
    // its own. Both are added, so the reader sees one figure.
    const ul underruns = ul(ls_count_n(s, "hw_fault_event/audio_tx_underrun")) + ls_count_n(s, "audio_tx_underrun");
    const ul silent = ls_count_n(s, "hw_fault_event/tx_no_audio");
    if (!short_reads && !xruns && !short_writes && !read_errors && !underruns && !silent) {
        ls_sb_puts(sb, "  No short reads, dropouts or playback gaps.\n");
    } else {
        if (short_reads) ls_sb_printf(sb, "  Short reads (the card gave less audio than expected): %lu\n", short_reads);
        if (read_errors) ls_sb_printf(sb, "  Read errors: %lu\n", read_errors);
        if (xruns) ls_sb_printf(sb, "  Buffer overruns or underruns: %lu\n", xruns);
        if (short_writes) ls_sb_printf(sb, "  Short writes: %lu\n", short_writes);
        if (underruns) ls_sb_printf(sb, "  Playback ran dry during a transmission: %lu\n", underruns);
        if (silent) ls_sb_printf(sb, "  Transmissions that went out with no audio: %lu\n", silent);
    }
    if (s->audio_restarts == 0) {
        ls_sb_puts(sb, "  The audio thread was not restarted.\n");
    } else {
        ls_sb_printf(sb, "  The audio thread stopped and restarted %lu time%s", ul(s->audio_restarts),
                     ls_plural(s->audio_restarts));
        if (s->audio_restart_overruns)
            ls_sb_printf(sb, " (%lu input overruns counted when it stopped)", ul(s->audio_restart_overruns));
        ls_sb_puts(sb, "\n");
    }
    if (s->audio_note_count) {
        ls_sb_puts(sb, "  What Zevra itself concluded about the audio:\n");
        for (int i = 0; i < s->audio_note_count; i++) {
            const ls_audio_note &n = s->audio_notes[i];
            ls_sb_printf(sb, "   - at %s%s:\n", when(s, n.run, n.t).text, n.count >= 2 ? " (repeated)" : "");
            // The hint is the readable conclusion; the bare id takes its place when there is none,
            // so that no entry is left with a heading and no text.
            ls_sb_wrap(sb, "     ", "     ", n.hint[0] ? n.hint : n.id);
        }
    }
}

void receiver(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nRECEIVER\n");
    const double covered = s->time_covered;
    ls_sb_printf(sb, "  Time covered: %s\n", span(covered).text);
    if (s->sync_hits) {
        ls_sb_printf(sb, "  Signals that looked like a start of transmission: %lu", ul(s->sync_hits));
        // A rate is given only for more than a minute of log. This avoids dividing by zero and
        // blowing up a few hits in some seconds into a large rate. 90 hits in 1800 seconds give
        // 3.0 per minute.
        if (covered > 60) ls_sb_printf(sb, " (about %.1f per minute)", s->sync_hits * 60.0 / covered);
        ls_sb_printf(sb, "; frames actually decoded: %lu\n", ul(s->decoded));
        // The floor of 20 keeps a handful of hits from being called noise. With 3 frames decoded,
        // 4 x 3 is only 12, so it takes 21 hits; with 10 decoded the limit is 40 and it takes 41.
        if (s->sync_hits > std::max<uint32_t>(20, 4 * s->decoded))
            ls_sb_puts(sb,
                       "  Most of them did not decode (false starts, usually noise); Zevra holds its own transmitter "
                       "back briefly for each.\n");
    }
    for (int r = 0; r < ls_runs_kept(s); r++) {
        const ls_run &run = s->runs[r];
        if (run.skipped || run.last_t < 1800) continue;
        // The quiet stretch runs from the last signal to the end of the run, or over the whole run
        // if no signal was seen at all. `last_signal_t` is read only when `signal_seen` is set.
        const double quiet = s->signal_seen[r] ? run.last_t - s->last_signal_t[r] : run.last_t;
        // The silence must last an hour and also make up half the run. In a run of 7200 s with the
        // last signal at 3000 s, the 4200 s of quiet are reported. In one of 10000 s with the last
        // signal at 5500 s, 4500 s pass the hour but not the half, and nothing is said.
        if (quiet < 3600 || quiet < run.last_t / 2) continue;
        if (s->signal_seen[r])
            ls_sb_printf(sb, "  Run %d: no received signal at all was logged after %s (the last %s of the run).\n", r + 1,
                         when(s, r, s->last_signal_t[r]).text, span(quiet).text);
        else
            ls_sb_printf(sb, "  Run %d: no received signal was logged at all in its %s.\n", r + 1, span(run.last_t).text);
    }
    if (s->false_starts) {
        char line[300];
        int n = snprintf(line, sizeof line,
                         "False starts (the receiver heard what looked like a start of a transmission and nothing "
                         "decoded): %lu",
                         ul(s->false_starts));
        // `snprintf` returns the length it wanted, not what it wrote, and a negative number on
        // failure. Both are checked before the rate is appended at `line + n`, as a length past
        // the buffer would make the address and the remaining size wrong.
        if (covered >= 60 && n > 0 && size_t(n) < sizeof line)
            snprintf(line + n, sizeof line - n, ", about %.1f per minute", s->false_starts * 60.0 / covered);
        ls_sb_wrap(sb, "  ", "    ", line);
        for (int i = 0; i < s->false_start_lane_count; i++) {
            const ls_lane &l = s->false_start_lanes[i];
            snprintf(line, sizeof line, "%s: %lu in %lu minute%s that had any, at most %lu in one minute", l.name,
                     ul(l.count), ul(l.windows), ls_plural(l.windows), ul(l.most));
            ls_sb_wrap(sb, "    ", "      ", line);
        }
    }
    if (s->announce_retries)
        ls_sb_printf(sb, "  Announce retries: %lu (slowest %.0f ms of processing)\n", ul(s->announce_retries),
                     s->announce_slowest_us / 1000.0);
    if (s->lane_flood_reports) {
        ls_sb_printf(sb, "  Announce channels flooded with failed decodes: %lu one-minute reports in %lu episode%s (",
                     ul(s->lane_flood_reports), ul(s->flood_episodes), ls_plural(s->flood_episodes));
        for (int i = 0; i < s->flood_lane_count; i++)
            ls_sb_printf(sb, "%s%s %lu", i ? ", " : "", s->flood_lanes[i].name, ul(s->flood_lanes[i].count));
        ls_sb_puts(sb, ")\n");
        ls_sb_wrap(sb, "    ", "    ",
                   "That is the signature of voice, static crashes or interference on the channel. It does not mean "
                   "the computer was too slow.");
    } else {
        ls_sb_puts(sb, "  No channel was flooded with failed decodes.\n");
    }
    if (s->decoder_queue_full)
        ls_sb_printf(sb, "  This computer could not keep up with the receiver: the decoder queue was full %lu time%s.\n",
                     ul(s->decoder_queue_full), ls_plural(s->decoder_queue_full));
    if (s->late_ticks)
        ls_sb_printf(sb, "  The program's clock tick ran late %lu time%s, worst %.1f s at %s\n", ul(s->late_ticks),
                     ls_plural(s->late_ticks), s->late_tick_worst_ms / 1000.0,
                     when(s, s->late_tick_worst_run, s->late_tick_worst_t).text);
    if (!s->decoder_queue_full && !s->late_ticks)
        ls_sb_puts(sb, "  The computer kept up: no decoder overflow and no late clock ticks.\n");
    if (s->emergency_lines)
        ls_sb_printf(sb, "  Emergency traffic: %lu line%s about it in this log.\n", ul(s->emergency_lines),
                     ls_plural(s->emergency_lines));
}

// Counters in counter-table order.
template <typename F>
void each_counter(const log_summary *s, F f) {
    // A slot with an empty key is unused and is stepped over; it does not end the scan, so the
    // table may have gaps. The callback can't stop the loop either: a caller that has enough
    // simply returns at once for the remaining counters.
    for (int i = 0; i < LS_COUNTER_SLOTS; i++)
        if (s->counters[i].key[0]) f(s->counters[i]);
}

// True if the event was logged at least once at level 1 or 2. Occurrences at level 0 don't count,
// so an event that is only ever informational stays out of the two warning sections.
bool warned(const ls_counter &c) { return c.at_level[1] || c.at_level[2]; }

void mail(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nMAIL, RELAY AND INTERNET\n");
    bool any = false;
    each_counter(s, [&](const ls_counter &c) {
        // Counters without a table row have a null `row`, so this test must come before its slot
        // is read.
        if (!c.row || c.row->slot != SLOT_MAIL_RELAY_FAILURE) return;
        ls_sb_printf(sb, "  %lu x %s (first at %s)\n", ul(c.count), c.row->gloss, when(s, c.first_run, c.first_t).text);
        any = true;
    });
    if (!any) ls_sb_puts(sb, "  No mail or relay failures.\n");
    if (s->update_check_ok || s->update_check_failed)
        ls_sb_printf(sb, "  Update check: %lu reached the server, %lu failed%s%s\n", ul(s->update_check_ok),
                     ul(s->update_check_failed), s->update_check_error[0] ? ": " : "", s->update_check_error);
    if (s->telemetry_ok || s->telemetry_failed)
        ls_sb_printf(sb, "  Usage report upload: %lu worked, %lu failed%s%s\n", ul(s->telemetry_ok), ul(s->telemetry_failed),
                     s->telemetry_error[0] ? ": " : "", s->telemetry_error);
    // Suspects the internet connection only if no update check got through. One that did reach the
    // server proves there was a connection at least once, and failed uploads then need another
    // explanation.
    if (s->update_check_failed && !s->update_check_ok && s->telemetry_failed)
        ls_sb_puts(sb, "  Both fail the same way, which points to this computer having no working internet when they ran.\n");
}

void other_and_known(const log_summary *s, ls_sb *sb) {
    if (s->unnamed_problem_lines) {
        ls_sb_puts(sb, "\nOTHER (warnings and errors the summary has no name for)\n");
        int shown = 0;
        each_counter(s, [&](const ls_counter &c) {
            // No row means the summary has no name for the event. The list stops at 8 entries to
            // keep the section short, taking them in table order and not by how often they
            // occurred.
            if (c.row || !warned(c) || shown >= 8) return;
            // A leading '~' in the key is a mark and not part of the name, so it is skipped for
            // display; `group_words` does the same.
            ls_sb_printf(sb, "  %lu x %s (first at %s)\n", ul(c.count), c.key[0] == '~' ? c.key + 1 : c.key,
                         when(s, c.first_run, c.first_t).text);
            shown++;
        });
    }
    bool head = false;
    each_counter(s, [&](const ls_counter &c) {
        if (!c.row || !(c.row->flags & ROW_KNOWN_WARNING) || !warned(c)) return;
        // The heading is printed with the first match, not beforehand, so the section vanishes
        // entirely when nothing qualifies. The local `head` is only this flag and hides the
        // function of that name here.
        if (!head) ls_sb_puts(sb, "\nKNOWN WARNINGS THE SUMMARY DOES NOT EXPLAIN (counted only)\n");
        head = true;
        ls_sb_printf(sb, "  %lu x %s (first at %s)\n", ul(c.count), c.key, when(s, c.first_run, c.first_t).text);
    });
}

void timeline(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nTIMELINE (notable events, repeats folded)\n");
    std::vector<const ls_note *> notes;
    for (int i = 0; i < s->note_count; i++)
        if (s->notes[i].grade) notes.push_back(&s->notes[i]);
    // Runs are compared before times, because times count from the start of each run: 5 s into run
    // 2 comes after 4000 s into run 1.
    const auto by_time = [](const ls_note *a, const ls_note *b) {
        return a->run != b->run ? a->run < b->run : a->first_t < b->first_t;
    };
    size_t left_out = 0;
    if (notes.size() > 30) {
        // Puts the highest grades first so that the cut to 30 drops the least important notes.
        // Within one grade the earlier notes come first and survive. Of 35 notes, the last 5 in
        // this order go and are reported as left out.
        std::stable_sort(notes.begin(), notes.end(), [&](const ls_note *a, const ls_note *b) {
            return a->grade != b->grade ? a->grade > b->grade : by_time(a, b);
        });
        left_out = notes.size() - 30;
        notes.resize(30);
    }
    // Needed after the cut, which leaves the notes ordered by grade, and equally when there was no
    // cut. Being stable, it keeps notes of the same moment in their existing order.
    std::stable_sort(notes.begin(), notes.end(), by_time);
    for (const ls_note *n : notes) {
        char wall[40] = "", runs[24] = "", words[400], repeat[200] = "", line[800];
        if (n->run >= 0 && n->run < LS_RUNS && s->runs[n->run].start_utc >= 1)
            ls_fmt_utc(s->runs[n->run].start_utc + static_cast<int64_t>(n->first_t), wall, sizeof wall, false);
        if (s->run_count > 1) snprintf(runs, sizeof runs, "run %d, ", n->run + 1);
        group_words(s, n, words, sizeof words);
        // From 5 occurrences on, a recurring note also gets its average spacing. There is one gap
        // fewer than there are events: 5 events between 100 s and 500 s are 400 / 4, about every
        // 100 s. The count test also keeps the divisor above zero.
        if (n->recurring && n->count > 4)
            ls_format(repeat, sizeof repeat, ", then again, x%lu between %s and %s (about every %s)", ul(n->count),
                     when(s, n->run, n->first_t).text, when(s, n->run, n->last_t).text,
                     span((n->last_t - n->first_t) / (n->count - 1)).text);
        else if (n->count > 1)
            snprintf(repeat, sizeof repeat, ", x%lu between %s and %s", ul(n->count), when(s, n->run, n->first_t).text,
                     when(s, n->run, n->last_t).text);
        snprintf(line, sizeof line, "%s%s%s(%s%s): %s%s", wall, wall[0] ? " " : "", "", runs, span(n->first_t).text,
                 words, repeat);
        ls_sb_wrap(sb, "  ", "      ", line);
    }
    if (left_out) ls_sb_printf(sb, "  (%d lesser lines left out; --events lists every count)\n", int(left_out));
    if (notes.empty()) ls_sb_puts(sb, "  Nothing notable.\n");
    if (s->notes_dropped) ls_sb_printf(sb, "  (%lu further bursts were not tracked)\n", ul(s->notes_dropped));
}

void where_to_look(const log_summary *s, ls_sb *sb) {
    ls_sb_puts(sb, "\nWHERE TO LOOK\n");
    ls_sb_wrap(sb, "  Log file: ", "            ", s->file_count ? s->files[s->file_count - 1] : "");
    int shown = 0;
    for (int i = 0; i < s->verdict_count && shown < 3; i++) {
        const ls_verdict &v = s->verdicts[i];
        // Skips what is too weak to be called a problem in `verdict`, and whatever can't be
        // pointed to: a verdict without a line number, or with a file index outside the list,
        // which would read past `files`.
        if (v.score <= 29 || v.line <= 0 || v.file < 0 || v.file >= s->file_count) continue;
        // The wording goes by the place in the verdict list and not by what was printed so far. If
        // the first verdict has no line to point to, the next one is still called "Another
        // problem".
        ls_sb_printf(sb, "  %s: line %ld of %s (run %d, %s)\n", i == 0 ? "The main problem starts" : "Another problem starts",
                     long(v.line), base_name(s->files[v.file]), v.run + 1, when(s, v.run, v.t).text);
        shown++;
    }
    ls_sb_puts(sb, "  Please send the whole log file (and zevrad.log.1 beside it, if there is one) with your report.\n");
}

}  // namespace

// Overwrites control characters in place with '?', so that text copied from a log can't move the
// cursor or send escape sequences when shown on a terminal. Newlines stay, tabs and carriage
// returns do not. Bytes from 0x80 up are left alone, so UTF-8 text survives; this needs the
// unsigned pointer, as a signed char would make them negative and below 0x20. A null `text` is
// accepted.
void ls_neutralise_report(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; p++)
        if ((*p < 0x20 && *p != '\n') || *p == 0x7f) *p = '?';
}

// Chooses the words for one timeline note. The order of the cases matters: notes without a known
// description come first, since every later branch reads `row->gloss`. Output is cut to `size` by
// `snprintf`.
void group_words(const log_summary *s, const ls_note *n, char *out, size_t size) {
    const event_row *row = n->row;
    if (!row || !row->gloss) {
        snprintf(out, size, "Not in the summary's table: %s", n->detail[0] == '~' ? n->detail + 1 : n->detail);
    } else if (row->slot == SLOT_SERIAL_ERROR) {
        if (!n->detail[0]) {
            snprintf(out, size, "%s", row->gloss);
            return;
        }
        const char *gloss = ls_serial_gloss(n->detail, ls_run_is_linux(s, n->run));
        if (gloss[0])
            snprintf(out, size, "Serial port error: %s (%s)", n->detail, gloss);
        else
            snprintf(out, size, "Serial port error: %s", n->detail);
    } else if (n->flag && row->slot == SLOT_HW_FAULT && !strstr(n->key, "key_failed")) {
        snprintf(out, size, "%s, while the radio was keyed", row->gloss);
    } else if (row->slot != SLOT_HW_FAULT && n->detail[0]) {
        snprintf(out, size, "%s (%s)", row->gloss, n->detail);
    } else {
        snprintf(out, size, "%s", row->gloss);
    }
}

// Builds the whole report in one buffer; the order of the calls is the order of the sections. The
// size limit has to be set before the first of them appends anything. The finished text is taken
// out of the buffer and returned, and nothing here frees it, so that is up to the caller.
char *ls_text(const log_summary *s, size_t max_cap) {
    ls_sb sb;
    sb.max_cap = max_cap;
    head(s, &sb);
    verdict(s, &sb);
    runs(s, &sb);
    setup(s, &sb);
    keying(s, &sb);
    radio_control(s, &sb);
    cat_timeline(s, &sb);
    sound(s, &sb);
    receiver(s, &sb);
    proto_text(s, &sb);
    mail(s, &sb);
    other_and_known(s, &sb);
    timeline(s, &sb);
    where_to_look(s, &sb);
    char *text = ls_sb_take(&sb);
    // Runs once over the finished text, after the last section, so it covers every string taken
    // from the log without each section having to do it. Text added after this point would not be
    // filtered.
    ls_neutralise_report(text);
    return text;
}
