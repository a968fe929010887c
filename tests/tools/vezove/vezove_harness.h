// Helpers of the log summariser's tests: a log given as text fed through the line reader into a
// finished record, the reports as strings, and the program run as a child process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tools/vezove/line_reader.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"

struct SummaryFree {
    void operator()(log_summary *s) const { ls_free(s); }
};
using Summary = std::unique_ptr<log_summary, SummaryFree>;

// The record after feeding text as the file "zevrad.log" (not yet finished).
inline Summary feed_text(const std::string &text, const ls_options *options = nullptr) {
    Summary s(ls_new(options));
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    if (text.empty()) f = fopen("/dev/null", "rb");
    ls_feed_file(s.get(), "zevrad.log", f);
    fclose(f);
    return s;
}

// The finished record of a log given as text.
inline Summary summarise(const std::string &text, const ls_options *options = nullptr) {
    Summary s = feed_text(text, options);
    ls_finish(s.get());
    return s;
}

inline std::string take(char *text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

inline std::string plain_report(const log_summary *s) { return take(ls_text(s)); }
inline std::string json_report(const log_summary *s) { return take(ls_json(s)); }
inline std::string events_report(const log_summary *s) { return take(ls_events_table(s)); }

// One run of a start marker (wall time 2024-03-01 10:00:00 UTC) and these lines; end marker at
// end_t when it is 0 or more.
inline std::string one_run(const std::vector<std::string> &lines, double end_t = -1) {
    std::string log =
        "[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 1.2 (linux-x86_64) git abcdef1 | the "
        "[seconds] on each line count from this start ====\n";
    for (const std::string &l : lines) log += l + "\n";
    if (end_t >= 0) {
        char end[96];
        snprintf(end, sizeof end, "[%.3f] ==== end of run 2024-03-01T11:00:00Z UTC ====\n", end_t);
        log += end;
    }
    return log;
}

// A structured line "[t] [level] [general ] text".
inline std::string line_at(double t, const char *level, const std::string &text) {
    char head[64];
    snprintf(head, sizeof head, "[%.3f] [%-5s] [general ] ", t, level);
    return head + text;
}

// The log with the time of every start-of-run marker moved by seconds (as if its computer's clock
// had been that much ahead).
inline std::string shift_starts(std::string log, int seconds) {
    const std::string mark = "==== start of run ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t iso = at + mark.size(), end = log.find(' ', iso);
        const time_t t = time_t(ls_parse_utc(log.substr(iso, end - iso).c_str()) + seconds);
        struct tm tm {};
        char moved[32];
        gmtime_r(&t, &tm);
        strftime(moved, sizeof moved, "%Y-%m-%dT%H:%M:%SZ", &tm);
        log.replace(iso, end - iso, moved);
    }
    return log;
}

struct LogsumRun {
    int status = -1;
    std::string out, err;
};

// Runs zevra-vezove with args (and env entries NAME=VALUE); its exit status and both outputs.
inline LogsumRun logsum_run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    static const std::string dir = test_temp_dir_until_exit("zevra-vezove-out");
    TestChild child;
    TestChildOptions options;
    options.split_stderr = true;
    options.env = env;
    LogsumRun r;
    if (!child.start(ZEVRA_BIN_DIR "/zevra-vezove", args, dir, options)) return r;
    r.status = child.wait_exit(60000);
    r.out = child.output();
    r.err = child.errors();
    return r;
}
