#include "tests/support/test_time.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Sets the sample clock as a test of a listed file starts (gtest makes the fixture after this).
struct sample_clock_files : ::testing::EmptyTestEventListener {
    std::set<std::string> files;
    void OnTestStart(const ::testing::TestInfo &info) override {
        if (info.file() && files.count(info.file())) test_sample_clock_on();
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
