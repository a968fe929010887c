// The control log's lines gathered for tests: hand ControlLogLines::cb and the gatherer to
// ctl_log_set_observer. Lines may come from any thread while the test reads them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct ControlLogLines {
    std::mutex mu;
    std::vector<std::string> lines;

    static void cb(int, const char *text, void *user) {
        auto *self = static_cast<ControlLogLines *>(user);
        std::lock_guard<std::mutex> g(self->mu);
        self->lines.push_back(text);
    }
    // True when a line is exactly t.
    bool has(const std::string &t) {
        std::lock_guard<std::mutex> g(mu);
        for (const auto &l : lines)
            if (l == t) return true;
        return false;
    }
    // True when a line contains t.
    bool mentions(const std::string &t) {
        std::lock_guard<std::mutex> g(mu);
        for (const auto &l : lines)
            if (l.find(t) != std::string::npos) return true;
        return false;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(mu);
        return lines.size();
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu);
        lines.clear();
    }
};
