// Helpers shared by the loop's tests: quiet logging with a readable history, waiting for a
// condition another thread makes true.
#pragma once
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

inline void loop_test_log_init() {
    log_init(4096);
    log_set_stdout_suppressed(true);
}

// Every record in the history whose text contains `needle`.
inline std::vector<std::string> loop_test_logged(const char *needle) {
    static log_record records[4096];
    size_t n = log_get_history(records, 4096, LOG_TRACE);
    std::vector<std::string> hits;
    for (size_t i = 0; i < n; ++i)
        if (std::strstr(records[i].text, needle)) hits.emplace_back(records[i].text);
    return hits;
}

// Polls cond every millisecond for up to ms milliseconds; true as soon as it holds.
template <class F>
bool loop_test_wait_for(F cond, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}
