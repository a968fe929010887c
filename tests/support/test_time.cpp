#include "tests/support/test_time.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Sets the sample clock as a test of a listed file starts (gtest makes the fixture after this)
// and takes it off as the test ends, so that in a program run whole in one process each test
// runs on its own clock, and the stations later tests start do not inherit it.
struct sample_clock_files : ::testing::EmptyTestEventListener {
    std::set<std::string> files;
    bool set_here = false;
    void OnTestStart(const ::testing::TestInfo &info) override {
        if (!info.file() || !files.count(info.file()) || platform_sample_clock_enabled()) return;
        set_here = true;
        setenv("ZEVRA_SAMPLE_CLOCK", "1", 1);
        platform_sample_clock_test_set(true);
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        if (!set_here) return;
        set_here = false;
        unsetenv("ZEVRA_SAMPLE_CLOCK");
        platform_sample_clock_test_set(false);
    }
};

}  // namespace

bool test_sample_clock_for_file(const char *file) {
    static sample_clock_files *listener = [] {
        auto *l = new sample_clock_files;
        ::testing::UnitTest::GetInstance()->listeners().Append(l);  // owned by gtest from here
        return l;
    }();
    listener->files.insert(file);
    return true;
}
