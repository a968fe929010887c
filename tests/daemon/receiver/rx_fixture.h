// Shared pieces of the receiver's tests: a receiver whose decode jobs land in a vector, and a
// reader of the structured log events written since a mark.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "tests/support/test_log.h"

// The log lines of one event written after the watch was made (newest 1024 lines looked at).
class LogWatch {
public:
    LogWatch() {
        test_log_take(LOG_ERROR);  // starts the logger with the test environment
        log_write(LOG_WARN, LOG_CAT_GENERAL, "%s", mark_.c_str());
    }
    std::vector<std::string> events(const std::string &event) const {
        std::vector<log_record> recs(1024);
        const size_t n = log_get_history(recs.data(), recs.size(), LOG_TRACE);
        size_t from = 0;
        for (size_t i = 0; i < n; i++)
            if (mark_ == recs[i].text) from = i + 1;
        std::vector<std::string> out;
        for (size_t i = from; i < n; i++) {
            const std::string text = recs[i].text;
            if (text.rfind(event, 0) == 0 && (text.size() == event.size() || text[event.size()] == ' '))
                out.push_back(text);
        }
        return out;
    }
    // Whether text holds "key=value".
    static bool has(const std::string &text, const std::string &kv) {
        return (" " + text + " ").find(" " + kv + " ") != std::string::npos;
    }

private:
    std::string mark_ = "--- receiver test mark " + std::to_string(reinterpret_cast<uintptr_t>(this)) + " ---";
};

// A receiver made with the daemon's settings; its jobs are kept in `jobs` (freed at the end).
struct RxFixture : ::testing::Test {
    receiver *rx = nullptr;
    std::vector<decode_job *> jobs;

    static void take_job(decode_job *job, void *user) { static_cast<RxFixture *>(user)->jobs.push_back(job); }

    receiver_config config(bool armed_only = true) {
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = take_job;
        c.user = this;
        c.bulk_armed_only = armed_only;
        return c;
    }
    void SetUp() override {
        const receiver_config c = config();
        rx = receiver_create(&c);
        ASSERT_NE(rx, nullptr);
    }
    void TearDown() override {
        receiver_destroy(rx);
        for (decode_job *j : jobs) decode_job_free(j);
    }
    void feed_zeros(size_t n) {
        std::vector<float> z(n, 0.0f);
        receiver_feed(rx, z.data(), n);
    }
    void feed_noise(size_t n, float rms, uint32_t seed = 7) {
        std::vector<float> x(n);
        uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
        for (float &v : x) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            v = rms * 1.7320508f * (float((s >> 40) & 0xFFFFFF) / float(0x800000) - 1.0f);
        }
        receiver_feed(rx, x.data(), n);
    }
    uint64_t head() const { return receiver_capture_head_abs(rx); }
};
