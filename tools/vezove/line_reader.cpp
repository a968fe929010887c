/*
 * Cuts run logs into lines, sorts each line into its run and hands it to the event dispatch.
 * ls_feed_file gathers lines from blocks and ls_feed_line takes a single one; both end in feed,
 * which reads the stamp, lets marker lines open or end a run, and matches the rest to a table row
 * for ls_handle. The position (file, line, run) lives in the log_summary and must be set before a
 * line is handled, so feed opens a placeholder run when no start marker came first. ls_kv and the
 * number readers serve this path and the dispatch alike.
 */
#include "tools/vezove/line_reader.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/text.h"
#include "tools/vezove/dispatch.h"
#include "tools/vezove/proto.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

// The rest of a longer line is dropped up to its newline; what was kept is still parsed as a whole
// line.
constexpr size_t k_line_max = 65534;  // characters kept of one line
// Both sides are cut to this length, so two longer keys with the same first 47 characters count as
// equal.
constexpr size_t k_key_compare = 47;  // field keys are compared on this many characters

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_'; }

// The value starting at v (after "=") copied into out; returns where the field ends.
const char *read_value(const char *v, char *out, size_t size) {
    // A null out just steps over the value. A value too long for out is cut, but reading goes on
    // to the field's end.
    size_t n = 0;
    const auto put = [&](char c) {
        if (out && n + 1 < size) out[n++] = c;
    };
    if (*v == '"') {
        v++;
        while (*v && *v != '"') {
            // Backslash and n become a newline; another escaped character stands for itself, so \"
            // does not end the value. The v[1] test keeps a trailing backslash from stepping past
            // the terminator.
            if (*v == '\\' && v[1]) {
                put(v[1] == 'n' ? '\n' : v[1]);
                v += 2;
                continue;
            }
            put(*v++);
        }
        if (*v == '"') v++;
    } else {
        while (*v && *v != ' ') put(*v++);
    }
    if (out && size) out[n] = '\0';
    return v;
}

// The four (five) event words that take one field's value into their key.
struct compound_word {
    const char *word;
    const char *field;
    // Characters kept of the value; one more must fit the value buffer in feed.
    size_t value_max;
};
const compound_word k_compound[] = {
    {.word = "hw_fault_event", .field = "kind", .value_max = 39},
    {.word = "mail_arrived", .field = "via", .value_max = 23},
    {.word = "audio_device", .field = "state", .value_max = 23},
    {.word = "audio_verdict", .field = "id", .value_max = 39},
    {.word = "audio_isolation", .field = "state", .value_max = 23},
};

// Slots are reused when there are more runs than LS_RUNS, so whatever is kept per run has to be
// reset here.
void clear_run_marks(log_summary *s, int r) {
    s->runs[r] = ls_run{};
    s->key_down_t[r] = -1;
    s->audio_up[r] = s->audio_known[r] = false;
    s->audio_down_line[r] = s->audio_down_file[r] = 0;
    s->audio_down_t[r] = 0;
    s->cat_up[r] = s->cat_known[r] = false;
    s->cat_lost_t[r] = 0;
    s->last_signal_t[r] = 0;
    s->signal_seen[r] = false;
}

// "zevrad <version> (<platform>) git <hash>" of a start marker.
void parse_banner(ls_run *r, const char *text) {
    const char *z = strstr(text, "zevrad ");
    if (!z) return;
    const char *v = z + 7;
    const char *git = strstr(v, " git ");
    if (git) {
        const char *h = git + 5;
        text_copy(r->git, sizeof r->git, h, strcspn(h, " "));
    }
    const char *end = git ? git : v + strlen(v);
    const char *open = nullptr;
    // The last '(' before the hash wins: "2.1 (beta) (arm64) git 4fe1c" gives version "2.1 (beta)"
    // and platform "arm64".
    for (const char *c = v; c < end; c++)
        if (*c == '(') open = c;
    if (!open) return;
    const char *vend = open;
    while (vend > v && vend[-1] == ' ') vend--;
    text_copy(r->version, sizeof r->version, v, static_cast<size_t>(vend - v));
    const char *close = strchr(open + 1, ')');
    if (close) text_copy(r->platform, sizeof r->platform, open + 1, static_cast<size_t>(close - open - 1));
}

void start_run(log_summary *s, double t, const char *rest) {
    // The old run is closed while cur_run still names it, before its slot can be cleared for the
    // new one.
    if (s->cur_run >= 0) {
        ls_ep_close(s);
        ls_streak_end(s);
        ls_proto_run_end(s);
    }
    // Once the slots run out, each new run overwrites the last one, while run_count goes on
    // counting and may exceed LS_RUNS.
    const int r = s->run_count < LS_RUNS - 1 ? s->run_count : LS_RUNS - 1;
    s->run_count++;
    s->cur_run = r;
    clear_run_marks(s, r);
    ls_run &run = s->runs[r];
    const char *iso = rest + strlen("start of run ");
    text_copy(run.start_text, sizeof run.start_text, iso, strcspn(iso, " "));
    run.start_utc = ls_parse_utc(run.start_text);
    parse_banner(&run, rest);
    run.start_file = s->cur_file;
    run.start_line = s->cur_line;
    // Markers leave feed before its line counting, so the start line is counted here.
    run.line_count = 1;
    run.last_line = s->cur_line;
    run.last_t = t;
    // run_count is already raised, so runs number from 1: run_from 3 skips runs 1 and 2.
    run.skipped = s->run_from > 0 && s->run_count < s->run_from;
}

void marker(log_summary *s, double t, const char *p) {
    while (*p == '=') p++;
    while (*p == ' ') p++;
    if (strncmp(p, "start of run ", 13) == 0) {
        start_run(s, t, p);
    } else if (strncmp(p, "end of run ", 11) == 0 && s->cur_run >= 0) {
        ls_run &r = s->runs[s->cur_run];
        // cur_run stays, so lines after an end marker still go to this run until the next start.
        r.ended = true;
        if (t > r.last_t) r.last_t = t;
    }
}

// Takes slot 0 and counts as run 1, so a start marker that follows opens run 2.
void pseudo_run(log_summary *s) {
    s->run_count = 1;
    s->cur_run = 0;
    s->lines_before_start = true;
    clear_run_marks(s, 0);
    ls_run &r = s->runs[0];
    text_copy(r.version, sizeof r.version, "(start of run not in this file)");
    r.start_file = s->cur_file;
    r.start_line = s->cur_line;
    r.skipped = s->run_from > 1;
}

// Whether msg is a structured event line (see ls_feed_line); its word length in *word_len.
bool is_event_line(const char *msg, size_t *word_len) {
    // The first word must be lower-case letters, digits and underscores. It then counts when it
    // stands alone, when the next token holds '=', or when it has an underscore itself: "ready"
    // and "tick_late gap_ms=300" pass, "opening device" and "rig_serial: open" do not.
    if (!(msg[0] >= 'a' && msg[0] <= 'z')) return false;
    size_t n = 0;
    while (msg[n] && msg[n] != ' ') {
        if (!is_word_char(msg[n])) return false;
        n++;
    }
    *word_len = n;
    const char *next = msg + n;
    while (*next == ' ') next++;
    if (!*next) return true;
    const size_t token = strcspn(next, " ");
    if (memchr(next, '=', token)) return true;
    return memchr(msg, '_', n) != nullptr;
}

// Parses one line held in line[0..n), which it may change in place.
void feed(log_summary *s, char *line, size_t n, bool cut) {
    // Blank and unreadable lines count too, so the number matches the file.
    s->cur_line++;
    bool cr = false;
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) {
        if (line[n - 1] == '\r') cr = true;
        n--;
    }
    // Writes at line[n], so callers must leave one spare byte after the text.
    line[n] = '\0';
    if (cr) s->lines_crlf++;
    if (n == 0) return;
    s->lines_nonblank++;
    // A cut line is noted but not parsed, as its last value may be incomplete.
    if (cut) {
        s->cut_last_line = true;
        return;
    }
    double t = 0;
    const char *p = ls_parse_stamp(line, &t);
    if (!p) {
        s->lines_unparsed++;
        return;
    }
    while (*p == ' ') p++;
    if (strncmp(p, "====", 4) == 0) {
        marker(s, t, p);
        return;
    }
    if (s->cur_run < 0) pseudo_run(s);
    ls_run &run = s->runs[s->cur_run];
    run.line_count++;
    // Stamps may go backwards; last_t keeps the highest.
    if (t > run.last_t) run.last_t = t;
    run.last_line = s->cur_line;
    // Skipped runs and lines before since_t still add to the run's line count, but reach no
    // handler.
    if (run.skipped) return;
    if (s->since_t > 0 && t < s->since_t) return;

    int level = LEVEL_INFO;
    // Only the beginning is compared, so "[warning]" is a warning too; other tags leave the level
    // at info. A second bracketed tag is passed over.
    if (*p == '[' && strchr(p, ']')) {
        if (strncmp(p + 1, "warn", 4) == 0)
            level = LEVEL_WARN;
        else if (strncmp(p + 1, "error", 5) == 0)
            level = LEVEL_ERROR;
        p = strchr(p, ']') + 1;
        while (*p == ' ') p++;
        if (*p == '[') {
            const char *close = strchr(p, ']');
            if (close) {
                p = close + 1;
                if (*p == ' ') p++;
            }
        }
    }
    const char *msg = p;
    size_t word_len = 0;
    if (is_event_line(msg, &word_len)) {
        char word[64];
        text_copy(word, sizeof word, msg, word_len);
        char key[80];
        text_copy(key, sizeof key, word);
        for (const compound_word &c : k_compound) {
            if (strcmp(word, c.word) != 0) continue;
            char value[48];
            // A missing field leaves value empty and the key as "word/".
            ls_kv(msg, c.field, value, c.value_max + 1);
            ls_format(key, sizeof key, "%s/%s", word, value);
        }
        const event_row *row = ls_event_find(key);
        // An unlisted value falls back to the bare word's row, while ls_handle still gets the
        // compound key.
        if (!row && strchr(key, '/')) row = ls_event_find(word);
        ls_handle(s, t, level, msg, row, key, true);
        return;
    }
    const event_row *row = ls_text_find(msg);
    if (row) {
        ls_handle(s, t, level, msg, row, row->name, false);
        return;
    }
    char shape[61];
    shape[0] = '~';
    size_t k = 0;
    // Digits become '#', so "Slot 12 busy" and "Slot 47 busy" share one counter. 59 characters,
    // the '~' and the terminator fill shape exactly.
    for (; k < 59 && msg[k]; k++) shape[k + 1] = is_digit(msg[k]) ? '#' : msg[k];
    shape[k + 1] = '\0';
    // Unknown text at info level is just counted; a warning or error goes to ls_handle without a
    // row.
    if (level == LEVEL_INFO) {
        s->info_text_unmatched++;
        ls_counter *c = ls_count_slot(s, shape);
        if (c)
            ls_count_line(s, c, level, t, nullptr);
        else
            s->lines_no_row++;
        return;
    }
    ls_handle(s, t, level, msg, nullptr, shape, false);
}

}  // namespace

const char *ls_parse_stamp(const char *p, double *t) {
    // The form is checked by hand because strtod would also take signs, exponents and "inf".
    // "[12.5] x" gives 12.5 and returns the text after ']'; on failure *t is untouched.
    if (p[0] != '[' || !is_digit(p[1])) return nullptr;
    const char *q = p + 1;
    while (is_digit(*q)) q++;
    if (*q == '.') {
        q++;
        while (is_digit(*q)) q++;
    }
    if (*q != ']') return nullptr;
    *t = strtod(p + 1, nullptr);
    return q + 1;
}

void ls_feed_line(log_summary *s, const char *line, bool cut) {
    const size_t n = strlen(line);
    // feed changes its line in place, hence the copy.
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy) return;
    memcpy(copy, line, n + 1);
    feed(s, copy, n, cut);
    free(copy);
}

void ls_feed_file(log_summary *s, const char *path, FILE *file) {
    if (s->file_count < LS_FILES) {
        text_copy(s->files[s->file_count], LS_PATH_MAX, path ? path : "", LS_PATH_MAX - 1);
        s->cur_file = s->file_count++;
    } else {
        // Files beyond LS_FILES share the last index, under the path already stored there.
        s->cur_file = LS_FILES - 1;
    }
    // Line numbers restart per file but cur_run carries over, so a file without a start marker
    // continues the previous file's run.
    s->cur_line = 0;
    size_t cap = 4096, len = 0;
    constexpr size_t k_block = 1 << 16;
    char *buf = static_cast<char *>(malloc(cap));
    char *block = static_cast<char *>(malloc(k_block));
    if (!buf || !block) {
        free(buf);
        free(block);
        return;
    }
    size_t got = 0;
    while ((got = fread(block, 1, k_block, file)) > 0) {
        for (size_t i = 0; i < got; i++) {
            const char c = block[i];
            // Dropped, since a zero byte would end the line early for the string functions.
            if (c == '\0') {
                s->nul_bytes++;
                continue;
            }
            if (c == '\n') {
                feed(s, buf, len, false);
                len = 0;
                continue;
            }
            if (len >= k_line_max) continue;
            // Keeps the spare byte feed needs. Doubling from 4096 stops at 65536, enough for
            // k_line_max.
            if (len + 1 >= cap) {
                char *grown = static_cast<char *>(realloc(buf, cap * 2));
                if (!grown) {
                    // A failed realloc leaves buf valid, so the partial line is noted as cut
                    // before reading stops.
                    feed(s, buf, len, true);
                    free(buf);
                    free(block);
                    return;
                }
                buf = grown;
                cap *= 2;
            }
            buf[len++] = c;
        }
    }
    size_t k = 0;
    while (k < len && (buf[k] == ' ' || buf[k] == '\r')) k++;
    // Text after the last newline counts as a line cut off in writing.
    if (k < len) feed(s, buf, len, true);
    free(buf);
    free(block);
}

// The first field with the key wins. A miss returns false with out empty; a field with an empty
// value returns true, so callers that need text also test value[0].
bool ls_kv(const char *message, const char *key, char *out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!message || !key) return false;
    size_t klen = strlen(key);
    if (klen > k_key_compare) klen = k_key_compare;
    const char *p = message;
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) return false;
        const char *start = p;
        while (*p && *p != ' ' && *p != '=') p++;
        if (*p != '=') {
            while (*p && *p != ' ') p++;
            continue;
        }
        size_t tlen = static_cast<size_t>(p - start);
        if (tlen > k_key_compare) tlen = k_key_compare;
        const bool match = tlen == klen && memcmp(start, key, klen) == 0;
        // Values of other keys are stepped over whole, so key=value text inside quotes is not
        // taken for a field.
        p = read_value(p + 1, match ? out : nullptr, size);
        if (match) return true;
    }
}

bool kv_bool(const char *message, const char *key) {
    char v[16];
    // Exactly "true" counts; "1", "TRUE" and a missing field are false.
    return ls_kv(message, key, v, sizeof v) && strcmp(v, "true") == 0;
}

double ls_number(const char *text) {
    const char *p = text;
    if (*p == '-' || *p == '+') p++;
    const char *digits = p;
    while (is_digit(*p)) p++;
    if (*p == '.') {
        p++;
        while (is_digit(*p)) p++;
    }
    // A lone sign or dot gives 0. Text after the number is ignored: "300ms" is 300 and "0x10" is
    // 0.
    if (p == digits || (p == digits + 1 && *digits == '.')) return 0;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '-' || *e == '+') e++;
        // An 'e' without digits after it is not an exponent, so "5em" is 5.
        if (is_digit(*e)) {
            while (is_digit(*e)) e++;
            p = e;
        }
    }
    char number[64];
    text_copy(number, sizeof number, text, static_cast<size_t>(p - text));
    return strtod(number, nullptr);
}

double kv_num(const char *message, const char *key) {
    char v[48];
    // A missing field and a written 0 look the same to the caller.
    if (!ls_kv(message, key, v, sizeof v)) return 0;
    return ls_number(v);
}

int64_t ls_parse_utc(const char *text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // 0 stands for unreadable; text after the seconds is ignored.
    if (!text || sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return 0;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return 0;
    // Days from civil (proleptic Gregorian, 400-year eras).
    const int64_t yy = static_cast<int64_t>(y) - (mo <= 2 ? 1 : 0);
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;
    // Years start in March, which puts the leap day last. 2000-03-01 has era 5 and doy 0, so days
    // is 5 * 146097 - 719468 = 11017 since 1970-01-01.
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + static_cast<int64_t>(h) * 3600 + static_cast<int64_t>(mi) * 60 + sec;
}
