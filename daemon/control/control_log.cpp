#include "daemon/control/control_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/rate_limit.h"
#include "daemon/control/udp_server_limits.h"

static std::atomic<void (*)(int, const char *, void *)> g_observer{nullptr};
static std::atomic<void *> g_observer_user{nullptr};

void ctl_log_set_observer(void (*fn)(int level, const char *text, void *user), void *user) {
    g_observer_user = user;
    g_observer = fn;
}

void ctl_log(int level, int category, const char *fmt, ...) {
    char line[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    log_neutralise_controls(line);
    if (auto fn = g_observer.load()) fn(level, line, g_observer_user.load());
    log_write(level, category, "%s", line);
}

void ctl_log_event(int level, int category, const char *event, std::initializer_list<ctl_kv> fields) {
    std::vector<log_kv> pairs;
    pairs.reserve(fields.size());
    for (const auto &f : fields) {
        if (f.kind == ctl_kv::STR)
            pairs.push_back(log_kv_str(f.key, f.s));
        else if (f.kind == ctl_kv::INT)
            pairs.push_back(log_kv_i64(f.key, f.i));
        else
            pairs.push_back(log_kv_bool(f.key, f.i != 0));
    }
    if (auto fn = g_observer.load()) {
        std::string line = event ? event : "log";
        for (const auto &f : fields) {
            line += ' ';
            line += f.key;
            line += '=';
            if (f.kind == ctl_kv::STR)
                line += f.s;
            else if (f.kind == ctl_kv::INT)
                line += std::to_string(f.i);
            else
                line += f.i ? "true" : "false";
        }
        fn(level, line.c_str(), g_observer_user.load());
    }
    log_write_kv(level, category, event, pairs.data(), pairs.size());
}

// ---- refusals ----

namespace {

struct refusal_state {
    std::mutex mu;
    rate_table sources;
    rate_bucket total;
    uint64_t suppressed = 0;
    uint64_t withheld = 0;
    int64_t period_start = 0;
    bool period_started = false;
};

refusal_state &refusals() {
    static refusal_state *st = [] {
        auto *r = new refusal_state();
        rate_table_init(&r->sources, UDP_RATE_SOURCES);
        return r;
    }();
    return *st;
}

thread_local uint64_t tl_source = 0;
thread_local int64_t tl_now_ms = 0;
thread_local bool tl_has_time = false;

int64_t refusal_now() { return tl_has_time ? tl_now_ms : static_cast<int64_t>(platform_time_ms()); }

}  // namespace

void ctl_refusal_source(uint64_t source, int64_t now_ms) {
    tl_source = source;
    tl_now_ms = now_ms;
    tl_has_time = true;
}

bool ctl_refusal_due() {
    refusal_state &st = refusals();
    const int64_t now = refusal_now();
    std::lock_guard<std::mutex> g(st.mu);
    if (!st.period_started) {
        st.period_start = now;
        st.period_started = true;
    }
    // Both budgets must allow it; the source's is taken only when the total has room too.
    rate_bucket *own = rate_table_bucket(&st.sources, tl_source, now);
    if (rate_bucket_has(&st.total, UDP_REFUSAL_LOG_TOTAL, 1, now) &&
        rate_bucket_take(own, UDP_REFUSAL_LOG_PER_SOURCE, 1, now)) {
        rate_bucket_take(&st.total, UDP_REFUSAL_LOG_TOTAL, 1, now);
        return true;
    }
    st.suppressed++;
    return false;
}

void ctl_log_refusal(int level, int category, const char *fmt, ...) {
    if (!ctl_refusal_due()) return;
    char line[LOG_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    ctl_log(level, category, "%s", line);
}

void ctl_refusal_note_withheld() {
    refusal_state &st = refusals();
    const int64_t now = refusal_now();
    std::lock_guard<std::mutex> g(st.mu);
    if (!st.period_started) {
        st.period_start = now;
        st.period_started = true;
    }
    st.withheld++;
}

void ctl_refusal_flush(int64_t now_ms) {
    refusal_state &st = refusals();
    uint64_t suppressed = 0, withheld = 0;
    int64_t span = 0;
    {
        std::lock_guard<std::mutex> g(st.mu);
        if (!st.period_started || now_ms - st.period_start < UDP_REFUSAL_SUMMARY_MS) return;
        suppressed = st.suppressed;
        withheld = st.withheld;
        span = now_ms - st.period_start;
        st.suppressed = 0;
        st.withheld = 0;
        st.period_started = false;
    }
    const long long secs = static_cast<long long>((span + 500) / 1000);
    if (suppressed > 0) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "control: suppressed %llu refusal log line%s in the last %lld s (more than %g a second from "
                "one source "
                "or %g from all)",
                static_cast<unsigned long long>(suppressed), suppressed == 1 ? "" : "s", secs,
                UDP_REFUSAL_LOG_PER_SOURCE.per_second, UDP_REFUSAL_LOG_TOTAL.per_second);
    }
    if (withheld > 0) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "control: withheld %llu answer%s to sources without a session in the last %lld s (over their "
                "answer "
                "budget)",
                static_cast<unsigned long long>(withheld), withheld == 1 ? "" : "s", secs);
    }
}

void ctl_refusal_reset() {
    refusal_state &st = refusals();
    std::lock_guard<std::mutex> g(st.mu);
    rate_table_init(&st.sources, UDP_RATE_SOURCES);
    st.total = rate_bucket{};
    st.suppressed = 0;
    st.withheld = 0;
    st.period_started = false;
}
