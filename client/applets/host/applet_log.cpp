// The applet log: lines to standard error with the applet's name, at most 50 a second, and the
// last 8 KB of lines kept in the record for the applet's window.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/applets/host/applet_internal.h"

// The whole second the lines are counted in: the host clock's when one is set (the client's
// window clock, replaced in tests), else the calendar's.
static int64_t log_second() {
    if (g_clock) return static_cast<int64_t>(std::floor(g_clock()));
    return static_cast<int64_t>(time(nullptr));
}

static void keep_line(applet_rec *a, const char *line) {
    size_t n = std::strlen(line);
    if (n > 4096) n = 4096;
    const size_t cap = sizeof a->log_text;
    size_t len = a->log_len;
    // Drop whole lines from the front until text, separator, line and terminator fit.
    while (len > 0 && len + 1 + n + 1 > cap) {
        const char *nl = static_cast<const char *>(std::memchr(a->log_text, '\n', len));
        if (!nl) {
            len = 0;
            break;
        }
        const size_t drop = static_cast<size_t>(nl - a->log_text) + 1;
        std::memmove(a->log_text, a->log_text + drop, len - drop);
        len -= drop;
    }
    if (len > 0) a->log_text[len++] = '\n';
    std::memcpy(a->log_text + len, line, n);
    len += n;
    a->log_text[len] = 0;
    a->log_len = len;
}

void applet_log_line(applet_rec *a, const char *line) {
    if (!a) return;
    if (!line) line = "";
    const int64_t sec = log_second();
    bool print = true;
    if (sec == a->log_second) {
        a->log_lines++;
        print = a->log_lines <= 50;
    } else {
        if (a->log_lines > 50)
            std::fprintf(stderr, "zevra-client: applet %s: (%d more lines not copied here)\n", a->name, a->log_lines - 50);
        a->log_second = sec;
        a->log_lines = 1;
    }
    if (print) {
        size_t n = std::strlen(line);
        if (n > 400) n = 400;
        std::fprintf(stderr, "zevra-client: applet %s: %.*s\n", a->name, static_cast<int>(n), line);
        std::fflush(stderr);
    }
    keep_line(a, line);
}

const char *applet_log(const applet_rec *a) { return a ? a->log_text : ""; }
