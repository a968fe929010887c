/*
 * Turns command-line arguments into one printed report and an exit status. logsum_main parses the
 * options and picks a path: two named logs go to run_pair, one or none to run_single. Both let
 * ls_collect expand a path into its readable rotations, oldest first, feed those files in that
 * order into a record, finish it, and hand the rendered text to print. Finishing has to come after
 * the last file and before rendering. Records are freed by the function that made or asked for
 * them, so nothing is kept between calls.
 */
#include "tools/vezove/cmdline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/platform.h"
#include "common/text.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/pair.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"

// Printed with fputs, so the percent signs in %APPDATA% stand for themselves; a printf-style call
// would read them as formats. The text names the three rotations that ls_collect looks for, so the
// two change together.
const char *const ls_usage =
    "zevra-logsum: say in plain words what happened in an Zevra log.\n"
    "\n"
    "Usage: zevra-logsum [LOG | FOLDER] [options]\n"
    "       zevra-logsum A.log B.log\n"
    "\n"
    "  LOG       the zevrad.log file (or a folder that holds it). Without it the\n"
    "            default place is read:\n"
    "              Windows  %APPDATA%\\zevra\\zevrad.log\n"
    "              macOS    ~/Library/Application Support/zevra/zevrad.log\n"
    "              Linux    ~/.local/share/zevra/zevrad.log\n"
    "            Older rotations beside it (zevrad.log.3, .2, .1) are read first.\n"
    "\n"
    "  --since SECONDS   only the last SECONDS seconds of the newest run\n"
    "  --since run N     only run N and the runs after it\n"
    "  --json            the same facts for a program to read\n"
    "  --events          every event the log holds, with counts\n"
    "  --cat             the radio control traffic as a timeline: each query sent, the\n"
    "                    reply, whether it was valid, input the radio sent unasked, the\n"
    "                    port's lines and the key commands (needs a log recorded with\n"
    "                    Settings > Debugging > Record radio control traffic)\n"
    "  --pair A B        two stations' logs together (also: name two logs). Their\n"
    "                    clocks are lined up from the air, then one timeline of\n"
    "                    what each keyed and whether the other decoded it, and\n"
    "                    the link each way over time\n"
    "  --help            this text\n"
    "\n"
    "Send the whole log file with a problem report; this summary only helps you read it.\n";

namespace {

// Also written out as 520 in the header's declaration of ls_collect. The row length is part of the
// parameter's type, so both must change together.
constexpr size_t k_path = 520;

enum : int { EXIT_REPORT = 0, EXIT_USAGE = 1, EXIT_UNREADABLE = 2 };

enum report_kind { REPORT_TEXT, REPORT_JSON, REPORT_EVENTS };

// Opening alone is not proof: on Linux a folder opens for reading and fails only at the first
// read, so one byte is tried. An empty file gives no byte but no error either, and counts as
// readable.
bool readable(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char byte;
    const size_t got = fread(&byte, 1, 1, f);
    const bool ok = got == 1 || !ferror(f);
    fclose(f);
    return ok;
}

bool ends_with(const char *text, const char *end) {
    const size_t n = strlen(text), k = strlen(end);
    return n >= k && strcmp(text + n - k, end) == 0;
}

// Every named file fed in order into a new record, then finished; nullptr when memory fails.
log_summary *read_all(const ls_options *options, char names[][k_path], int count) {
    log_summary *s = ls_new(options);
    if (!s) return nullptr;
    for (int i = 0; i < count; i++) {
        FILE *f = fopen(names[i], "rb");
        if (!f) continue;
        ls_feed_file(s, names[i], f);
        fclose(f);
    }
    ls_finish(s);
    return s;
}

// Prints text to out and frees it; a text that could not be written whole is refused.
int print(char *text, FILE *out, FILE *err) {
    // The report builders' result comes straight here, so a null text is reported as memory
    // running out. Otherwise this function owns the text, which must come from malloc because free
    // releases it.
    if (!text) {
        fputs("zevra-logsum: out of memory\n", err);
        return EXIT_UNREADABLE;
    }
    fputs(text, out);
    free(text);
    return EXIT_REPORT;
}

int run_pair(const char *a, const char *b, FILE *out, FILE *err) {
    char names[2][LS_MAX_NAMES][k_path];
    int counts[2];
    const char *logs[2] = {a, b};
    for (int i = 0; i < 2; i++) {
        // Both logs are looked up before the pair is made, so a missing one ends with status 2 and
        // nothing to release.
        counts[i] = ls_collect(logs[i], names[i]);
        if (counts[i] == 0) {
            fprintf(err, "zevra-logsum: cannot read %s\n", logs[i]);
            return EXIT_UNREADABLE;
        }
    }
    ls_pair *pair = ls_pair_new();
    if (!pair) {
        fputs("zevra-logsum: out of memory\n", err);
        return EXIT_UNREADABLE;
    }
    for (int i = 0; i < 2; i++) {
        for (int k = 0; k < counts[i]; k++) {
            FILE *f = fopen(names[i][k], "rb");
            if (!f) continue;
            ls_pair_feed(pair, i, names[i][k], f);
            fclose(f);
        }
    }
    ls_pair_finish(pair);
    const int status = print(ls_pair_text(pair), out, err);
    ls_pair_free(pair);
    return status;
}

int run_single(const char *named, ls_options options, double since_s, report_kind kind, FILE *out, FILE *err) {
    char path[k_path];
    if (named) {
        text_copy(path, sizeof path, named);
    } else {
        char dir[k_path];
        if (platform_data_dir_path(dir, sizeof dir) != 0) {
            fputs("zevra-logsum: cannot work out where zevrad.log is; name the file on the command line.\n", err);
            return EXIT_USAGE;
        }
        // snprintf returns the length it wanted, so a result of sizeof path or more means the path
        // was cut. That is refused instead of looking for a file under a shortened name.
        if (snprintf(path, sizeof path, "%s/zevrad.log", dir) >= int(sizeof path)) {
            fputs("zevra-logsum: cannot work out where zevrad.log is; name the file on the command line.\n", err);
            return EXIT_USAGE;
        }
    }
    char names[LS_MAX_NAMES][k_path];
    const int count = ls_collect(path, names);
    if (count == 0) {
        fprintf(err, "zevra-logsum: cannot read %s\nName the log file on the command line, or run zevrad once so it "
                     "writes one.\n",
                path);
        return EXIT_UNREADABLE;
    }
    if (since_s > 0) {
        // A first pass finds the newest run and its length; the second counts its last seconds.
        log_summary *first = read_all(&options, names, count);
        if (!first) return EXIT_UNREADABLE;
        if (first->run_count > 0) {
            const double length = ls_last_run_seconds(first);
            // Run numbers start at 1, so the count of runs is also the newest run's number; a
            // larger N from --since run N is kept.
            options.run_from = std::max(first->run_count, options.run_from);
            // The cut-off is on the run's own clock. A run of 600 s with --since 120 gives 480; a
            // run of 90 s would give -30 and gets 0.001 instead, which keeps the cut-off above
            // zero and takes in practically the whole run.
            options.since_t = length - since_s > 0 ? length - since_s : 0.001;
        }
        ls_free(first);
    }
    log_summary *s = read_all(&options, names, count);
    if (!s) {
        fputs("zevra-logsum: out of memory\n", err);
        return EXIT_UNREADABLE;
    }
    char *text = kind == REPORT_JSON ? ls_json(s) : kind == REPORT_EVENTS ? ls_events_table(s) : ls_text(s);
    const int status = print(text, out, err);
    ls_free(s);
    return status;
}

}  // namespace

int ls_collect(const char *path, char names[][k_path]) {
    char p[k_path];
    text_copy(p, sizeof p, path);
    // A path that already names a rotation is read alone, without its siblings.
    if (ends_with(p, ".1") || ends_with(p, ".2") || ends_with(p, ".3")) {
        if (!readable(p)) return 0;
        text_copy(names[0], k_path, p);
        return 1;
    }
    if (!ends_with(p, ".log")) {
        char folder[k_path];
        // A folder name that does not leave room for the log's own name is no folder of the log.
        if (snprintf(folder, sizeof folder, "%s/zevrad.log", p) < int(sizeof folder) && readable(folder))
            text_copy(p, sizeof p, folder);
    }
    int count = 0;
    // Counting down from 3 puts the oldest rotation first, and the live log is added last, so
    // lines are fed in time order. With .2 and .1 present the names become .2, .1, then the log
    // itself. Gaps in the numbering are passed over.
    for (int d = 3; d >= 1 && count < LS_MAX_NAMES; d--) {
        char older[k_path];
        if (snprintf(older, sizeof older, "%s.%d", p, d) < int(sizeof older) && readable(older))
            text_copy(names[count++], k_path, older);
    }
    if (count < LS_MAX_NAMES && readable(p)) text_copy(names[count++], k_path, p);
    return count;
}

int logsum_main(int argc, char **argv, FILE *out, FILE *err) {
    ls_options options{};
    double since_s = 0;
    report_kind kind = REPORT_TEXT;
    bool json = false, events = false, pair = false;
    const char *names[2] = {nullptr, nullptr};
    int named = 0;
    const auto usage_error = [err](const char *text, const char *value = nullptr) {
        fprintf(err, text, value);
        return EXIT_USAGE;
    };
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0 || strcmp(a, "/?") == 0) {
            fputs(ls_usage, out);
            return EXIT_REPORT;
        } else if (strcmp(a, "--json") == 0) {
            json = true;
        } else if (strcmp(a, "--events") == 0) {
            events = true;
        } else if (strcmp(a, "--cat") == 0) {
            options.cat_mode = true;
        } else if (strcmp(a, "--pair") == 0) {
            pair = true;
        } else if (strcmp(a, "--version") == 0) {
            fputs("zevra-logsum 1\n", out);
            return EXIT_REPORT;
        } else if (strcmp(a, "--since") == 0) {
            if (i + 1 >= argc) return usage_error("zevra-logsum: --since needs SECONDS or \"run N\"\n");
            const char *v = argv[++i];
            if (strcmp(v, "run") == 0) {
                // atoi gives 0 for text that does not start with a number, so "--since run x" and
                // run 0 are both refused here.
                if (i + 1 >= argc || atoi(argv[i + 1]) < 1)
                    return usage_error("zevra-logsum: --since run needs a run number (1, 2, ...)\n");
                options.run_from = atoi(argv[++i]);
            } else {
                since_s = atof(v);
                // Written as a negated comparison so that NaN, which atof can return, is refused
                // along with zero, negatives and plain text.
                if (!(since_s > 0)) return usage_error("zevra-logsum: --since needs a number of seconds above 0\n");
            }
        } else if (a[0] == '-' && a[1]) {
            return usage_error("zevra-logsum: unknown option %s (try --help)\n", a);
        } else {
            if (named == 2) return usage_error("zevra-logsum: at most two logs can be named (try --help)\n");
            names[named++] = a;
        }
    }
    // Two names select the pair report with or without --pair; the flag by itself only makes fewer
    // than two names an error.
    if (named == 2) return run_pair(names[0], names[1], out, err);
    if (pair) return usage_error("zevra-logsum: --pair needs two logs\n");
    // --json wins when --events is given too.
    if (json)
        kind = REPORT_JSON;
    else if (events)
        kind = REPORT_EVENTS;
    return run_single(names[0], options, since_s, kind, out, err);
}
