#include "tests/support/test_log.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace {

const char k_marker[] = "--- test_log marker ---";

// Starts the logger before the first test runs (not during static initialisation, when the
// logger itself may not be constructed yet), so the first line a test provokes is kept.
struct logger_env : ::testing::Environment {
    void SetUp() override {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
};
::testing::Environment *const g_logger_env = ::testing::AddGlobalTestEnvironment(new logger_env);

}  // namespace

std::string test_log_take(int level, int *category) {
    log_record rec[1];
    std::string text;
    if (log_get_history(rec, 1, level) == 1) {
        text = rec[0].text;
        if (category) *category = rec[0].category;
    }
    log_write(level, LOG_CAT_GENERAL, "%s", k_marker);
    return text == k_marker ? "" : text;
}
