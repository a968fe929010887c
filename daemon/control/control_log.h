// Logging entry points of the control interface: plain lines and structured events with
// string, integer and boolean fields, forwarded to the process logger, and refusals of what a
// network source sent, which are rate-limited per source and overall so that junk cannot
// flood the run log. Any thread. Callers holding the control server's session lock use
// udp_server_log instead.
#pragma once

#include <cstdint>
#include <initializer_list>

enum ctl_level { CTL_TRACE = 0, CTL_DEBUG = 1, CTL_INFO = 2, CTL_WARN = 3, CTL_ERROR = 4 };
enum ctl_category { CTL_CAT_GENERAL = 0, CTL_CAT_SESSION = 12, CTL_CAT_CMD = 13 };

struct ctl_kv {
    const char *key;
    enum { STR, INT, BOOL } kind;
    const char *s;
    int64_t i;
    static ctl_kv str(const char *k, const char *v) { return {k, STR, v ? v : "", 0}; }
    static ctl_kv num(const char *k, int64_t v) { return {k, INT, nullptr, v}; }
    static ctl_kv flag(const char *k, bool v) { return {k, BOOL, nullptr, v ? 1 : 0}; }
};

// Test hook: every line also goes to fn (null removes it).
void ctl_log_set_observer(void (*fn)(int level, const char *text, void *user), void *user);

void ctl_log(int level, int category, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// ---- refusals ----
// The control server thread names the source of the datagram it is about to handle (a key
// from the sender's address; 0 for none) and the time on its clock. Lines this thread then
// writes with ctl_log_refusal count against that source.
void ctl_refusal_source(uint64_t source, int64_t now_ms);
// A line about something refused from the current source: written while the source's and the
// overall budgets last, otherwise only counted for the summary.
// Takes one line from the current source's and the overall refusal budgets: true when a refusal
// may be written now, false when it is only counted for the next summary. Any thread.
bool ctl_refusal_due();
void ctl_log_refusal(int level, int category, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Counts an answer withheld from a source without a session (reported in the summary).
void ctl_refusal_note_withheld();
// Writes the summary ("suppressed N ...", "withheld N ...") once its period has passed since the
// last one and something was counted. Called by the control server on every datagram and at
// least once a second while idle.
void ctl_refusal_flush(int64_t now_ms);
// Forgets every budget and count (a new control server starts afresh).
void ctl_refusal_reset();

void ctl_log_event(int level, int category, const char *event, std::initializer_list<ctl_kv> fields);
