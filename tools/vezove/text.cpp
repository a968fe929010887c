/*
 * Builds the report's text: a growing string buffer with wrapping and JSON quoting, formats for
 * durations and clock times, plain-English meanings for serial errors, and the sentence that tells
 * one episode. Everything added to a buffer goes through sb_put, which asks sb_room for space
 * first. A failure there is remembered, not reported, so a caller can append freely and learn the
 * result once, from ls_sb_take. ls_episode_text draws on the time formats here and reads the
 * summary record without changing it.
 */
#include "tools/vezove/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "tools/vezove/summary.h"

namespace {

constexpr int k_wrap_columns = 78;
constexpr size_t k_piece = 1400;  // one formatted piece holds at most 1,399 characters

// Room for need more bytes and the NUL; false (and failed set) when it cannot be had.
bool sb_room(ls_sb *sb, size_t need) {
    // The extra byte is for the NUL, which len does not count. With no buffer yet, need = 5000
    // makes want 5001, and 4096 doubles once to 8192.
    const size_t want = sb->len + need + 1;
    if (want <= sb->cap) return true;
    size_t cap = sb->cap;
    if (!sb->buf) {
        cap = 4096;
        while (cap < want) cap *= 2;
    } else {
        while (cap < want) cap *= 2;
    }
    // The limit is compared with the doubled capacity, not with want. When realloc fails, the old
    // block stays valid and still belongs to sb, so buf is replaced only on success.
    char *grown = cap <= sb->max_cap ? static_cast<char *>(realloc(sb->buf, cap)) : nullptr;
    if (!grown) {
        sb->failed = true;
        return false;
    }
    if (!sb->buf) grown[0] = '\0';
    sb->buf = grown;
    sb->cap = cap;
    return true;
}

void sb_put(ls_sb *sb, const char *text, size_t n) {
    // A piece that finds no room is dropped whole. A later, shorter one may still fit, so the text
    // can have a gap; the failed mark makes ls_sb_take discard it.
    if (!sb_room(sb, n)) return;
    memcpy(sb->buf + sb->len, text, n);
    sb->len += n;
    sb->buf[sb->len] = '\0';
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    // Counts days from 1 March of year 0, so that a leap day falls at the end of a counted year.
    // Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that
    // year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March = 0, so 10 and 11 are January and February and belong to the
    // next calendar year. Day 306 gives mp = 10, day 1, month 1, and the year 369 + 1600 + 1 =
    // 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

// One dated event of an episode, kept with its time so that the clauses can be sorted before they
// are joined.
struct clause {
    double t;
    char text[200];
};

}  // namespace

void ls_format(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out, size, format, args);
    va_end(args);
    // Text that is too long is cut to fit and still terminated; only a formatting error leaves out
    // empty.
    if (n < 0 && size) out[0] = '\0';
}

void ls_sb_puts(ls_sb *sb, const char *text) {
    if (text) sb_put(sb, text, strlen(text));
}

void ls_sb_printf(ls_sb *sb, const char *format, ...) {
    char piece[k_piece];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) return;
    // The length is measured again because n is the length before any cut, which may be larger
    // than piece.
    sb_put(sb, piece, strlen(piece));
}

// Splits at spaces only, and runs of spaces become one. Width is counted in bytes, so non-ASCII
// text wraps early. Empty or null text still gives the first prefix and a newline.
void ls_sb_wrap(ls_sb *sb, const char *first, const char *next, const char *text) {
    ls_sb_puts(sb, first);
    size_t col = strlen(first);
    bool any = false;
    const char *p = text ? text : "";
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char *end = p;
        while (*end && *end != ' ') end++;
        const size_t n = static_cast<size_t>(end - p);
        if (any) {
            // At column 70 a word of 7 bytes ends exactly at 78 and stays; one of 8 moves to a new
            // line. A word too long for any line is never split.
            if (col + 1 + n <= size_t(k_wrap_columns)) {
                sb_put(sb, " ", 1);
                col += 1;
            } else {
                sb_put(sb, "\n", 1);
                ls_sb_puts(sb, next);
                col = strlen(next);
            }
        }
        sb_put(sb, p, n);
        col += n;
        any = true;
        p = end;
    }
    sb_put(sb, "\n", 1);
}

void sb_json_str(ls_sb *sb, const char *text) {
    sb_put(sb, "\"", 1);
    const char *p = text ? text : "";
    size_t left = strlen(p);
    while (left > 0) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            char esc[8];
            if (c == '"' || c == '\\') {
                esc[0] = '\\';
                esc[1] = static_cast<char>(c);
                sb_put(sb, esc, 2);
            } else if (c == '\n') {
                sb_put(sb, "\\n", 2);
            } else if (c == '\t') {
                sb_put(sb, "\\t", 2);
            } else if (c < 0x20) {
                snprintf(esc, sizeof esc, "\\u%04x", c);
                sb_put(sb, esc, 6);
            } else {
                sb_put(sb, p, 1);
            }
            p++;
            left--;
            continue;
        }
        uint32_t cp = 0;
        // The loop needs n to be at least 1 and at most left, or it would stall or run past the
        // end.
        const size_t n = text_utf8_next(p, left, &cp);
        // The code point 0xfffd can come from bytes that do not decode or from a replacement
        // character really present in the text. Only the second is copied as it stands; the first
        // is written as an escape so the JSON stays valid UTF-8.
        const bool real_fffd = n == 3 && memcmp(p, "\xef\xbf\xbd", 3) == 0;
        if (cp == 0xfffd && !real_fffd)
            sb_put(sb, "\\ufffd", 6);
        else
            sb_put(sb, p, n);
        p += n;
        left -= n;
    }
    sb_put(sb, "\"", 1);
}

// Hands the text to the caller, who must release it with free. A buffer never written to gives an
// empty string, so null means that memory or the limit ran out. sb is left empty, with failed
// cleared, and can be used again.
char *ls_sb_take(ls_sb *sb) {
    char *text = sb->buf;
    if (!sb->failed && !text) {
        text = static_cast<char *>(malloc(1));
        if (text) text[0] = '\0';
    }
    if (sb->failed) {
        free(text);
        text = nullptr;
    }
    sb->buf = nullptr;
    sb->len = sb->cap = 0;
    sb->failed = false;
    return text;
}

void ls_sb_free(ls_sb *sb) {
    free(sb->buf);
    sb->buf = nullptr;
    sb->len = sb->cap = 0;
}

void ls_fmt_t(double x, char *out, size_t size) {
    // Written as a negated test so that NaN is caught along with the negative "absent" marks.
    if (!(x >= 0)) {
        snprintf(out, size, "-");
        return;
    }
    if (x < 10) {
        snprintf(out, size, "%.1f s", x);
        return;
    }
    // Rounding comes before the unit is chosen, so 599.6 becomes 600 and prints "10 min", not "600
    // s". 605 prints "10 min 5 s". From two hours up the seconds are dropped: 7265 prints "2 h 1
    // min".
    const long n = static_cast<long>(std::min(x, 1e15) + 0.5);
    if (n < 600)
        snprintf(out, size, "%ld s", n);
    else if (n >= 7200)
        snprintf(out, size, "%ld h %ld min", n / 3600, n % 3600 / 60);
    else if (n % 60 == 0)
        snprintf(out, size, "%ld min", n / 60);
    else
        snprintf(out, size, "%ld min %ld s", n / 60, n % 60);
}

void ls_fmt_utc(int64_t s, char *out, size_t size, bool with_date) {
    // Zero is the mark for a start time that is not valid, so it must not print as 1970.
    if (s <= 0) {
        snprintf(out, size, "?");
        return;
    }
    const long day_s = static_cast<long>(s % 86400);
    const long h = day_s / 3600, m = day_s % 3600 / 60, sec = day_s % 60;
    if (!with_date) {
        snprintf(out, size, "%02ld:%02ld:%02ld UTC", h, m, sec);
        return;
    }
    int64_t y = 0;
    unsigned mo = 0, d = 0;
    civil_from_days(s / 86400, &y, &mo, &d);
    snprintf(out, size, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(y), mo, d, h, m, sec);
}

void ls_fmt_moment(const log_summary *s, int run, double t, char *out, size_t size) {
    // A clock time needs a run that is kept and has a valid start; otherwise the time since the
    // run's start is printed. The upper bound on t keeps the cast in range. A start of 90061 and t
    // = 59.9 give 90120, printed "01:02:00 UTC".
    if (s && run >= 0 && run < LS_RUNS && s->runs[run].start_utc >= 1 && t >= 0 && t < 1e12) {
        ls_fmt_utc(s->runs[run].start_utc + static_cast<int64_t>(t), out, size, false);
        return;
    }
    ls_fmt_t(t, out, size);
}

bool ls_run_is_linux(const log_summary *s, int run) {
    return s && run >= 0 && run < LS_RUNS && strncmp(s->runs[run].platform, "linux", 5) == 0;
}

// Returns a static string that must not be freed, or "" when nothing matches. The run's platform
// matters because the same number differs between systems: 5 is access denied on Windows but an
// input/output error as an errno.
const char *ls_serial_gloss(const char *text, bool linux_run) {
    if (!text) return "";
    struct number_gloss {
        long number;
        const char *gloss;
    };
    static const number_gloss windows[] = {
        {.number = 2, .gloss = "Windows error 2: the port does not exist"},
        {.number = 5, .gloss = "Windows error 5, access denied: often another program holding the port, or an adapter in a bad state"},
        {.number = 22, .gloss = "Windows error 22: the device did not recognize the command"},
        {.number = 31, .gloss = "Windows error 31: a device attached to the system is not working"},
        {.number = 87, .gloss = "Windows error 87: a bad setting was sent to the port"},
        {.number = 121, .gloss = "Windows error 121: the USB serial adapter stopped answering"},
        {.number = 433, .gloss = "Windows error 433: the device does not exist (it was unplugged)"},
        {.number = 995, .gloss = "Windows error 995: the operation was canceled (the device went away)"},
        {.number = 1167, .gloss = "Windows error 1167: the device is not connected"},
    };
    // errno values, glossed as the texts the C library gives them are.
    static const number_gloss errnos[] = {
        {.number = 2, .gloss = "the port does not exist"},
        {.number = 5, .gloss = "input/output error: the radio's USB serial port stopped responding"},
        {.number = 13, .gloss = "permission denied: this user may not open the port"},
        {.number = 16, .gloss = "the port is in use by another program"},
        {.number = 19, .gloss = "no such device: the radio's USB serial port is gone"},
    };
    // Used when the message has no number, or one that its table lacks. These words are tried for
    // either platform.
    static const struct {
        const char *words;
        const char *gloss;
    } searches[] = {
        {.words = "Input/output error", .gloss = "input/output error: the radio's USB serial port stopped responding"},
        {.words = "No such device", .gloss = "no such device: the radio's USB serial port is gone"},
        {.words = "Permission denied", .gloss = "permission denied: this user may not open the port"},
        {.words = "Device or resource busy", .gloss = "the port is in use by another program"},
        {.words = "No such file", .gloss = "the port does not exist"},
    };
    const char *f = strstr(text, "failed: ");
    // "failed: " is 8 characters long, so f[8] is the first one after it, at worst the NUL.
    if (f && f[8] >= '0' && f[8] <= '9') {
        const long n = strtol(f + 8, nullptr, 10);
        if (linux_run) {
            for (const number_gloss &g : errnos)
                if (g.number == n) return g.gloss;
        } else {
            for (const number_gloss &g : windows)
                if (g.number == n) return g.gloss;
        }
    }
    for (const auto &s : searches)
        if (strstr(text, s.words)) return s.gloss;
    return "";
}

void ls_episode_text(const log_summary *s, const ls_episode *e, char *out, size_t size) {
    // At most 8 clauses can be added, since the loss of the port and giving up on it exclude each
    // other. Check this size when adding another kind.
    clause cl[10];
    int n = 0;
    // Each format must hold two %s, first for the time and then for extra, even when extra is
    // empty. A negative time means the event did not happen and adds nothing.
    const auto add = [&](double t, const char *format, const char *extra) {
        if (t < 0) return;
        char when[40];
        ls_fmt_moment(s, e->run, t, when, sizeof when);
        cl[n].t = t;
        snprintf(cl[n].text, sizeof cl[n].text, format, when, extra);
        n++;
    };
    add(e->t_timeout, "the radio's serial port stopped answering at %s%s",
        e->keyed ? " while the radio was keyed (transmitting)" : "");
    add(e->t_write_failed, "writes to it began failing at %s%s", "");
    add(e->t_port_lost, "the port was lost at %s%s", "");
    if (e->t_port_lost < 0) add(e->t_gave_up, "Zevra gave up on the port at %s%s", "");
    add(e->t_refused, "reopening it was refused (access denied) at %s%s", "");
    add(e->t_usb_dropped, "the radio's USB connection dropped at %s%s", "");
    add(e->t_sound_lost, "the sound device was lost at %s%s", "");
    add(e->t_port_back, "the port came back at %s%s", "");
    add(e->t_sound_back, "the sound device came back at %s%s", "");
    // A stable sort keeps events with equal times in the order added above, so a port lost and
    // regained at the same time is still told as lost first.
    std::stable_sort(cl, cl + n, [](const clause &a, const clause &b) { return a.t < b.t; });

    char sentence[1200];
    size_t len = 0;
    const auto put = [&](const char *text) {
        const size_t k = strlen(text);
        // One byte is held back for the NUL; text beyond 1199 characters is cut.
        const size_t room = sizeof sentence - 1 - len;
        const size_t take = k < room ? k : room;
        memcpy(sentence + len, text, take);
        len += take;
        sentence[len] = '\0';
    };
    sentence[0] = '\0';
    // Run numbers are shown from 1, so run index 2 reads "In run 3: ". With a single run there is
    // no such opening, and the first clause gets the capital instead.
    if (s->run_count > 1) {
        char head[32];
        snprintf(head, sizeof head, "In run %d: ", e->run + 1);
        put(head);
    } else if (n > 0 && cl[0].text[0] >= 'a' && cl[0].text[0] <= 'z') {
        cl[0].text[0] = static_cast<char>(cl[0].text[0] - 'a' + 'A');
    }
    for (int i = 0; i < n; i++) {
        if (i) put("; ");
        put(cl[i].text);
    }
    put(".");
    char tail[300];
    tail[0] = '\0';
    // A recorded stuck span takes precedence over the counted keyed time, so only one of the two
    // tails appears. The index is checked against the spans held.
    if (e->stuck_span >= 0 && e->stuck_span < s->stuck_span_count) {
        const ls_stuck_span &sp = s->stuck_spans[e->stuck_span];
        char length[40], from[40];
        ls_fmt_t(sp.end - sp.start, length, sizeof length);
        ls_fmt_moment(s, sp.run, sp.start, from, sizeof from);
        snprintf(tail, sizeof tail,
                 " The radio was keyed for %s (from %s) and the unkey command failed, so it may have stayed keyed.",
                 length, from);
    } else if (e->max_keyed_seconds > 0.5) {
        snprintf(tail, sizeof tail, " Zevra counted the radio as keyed for up to %.0f s while it could not reach it.",
                 e->max_keyed_seconds);
    }
    put(tail);
    text_copy(out, size, sentence);
}
