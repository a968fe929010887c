// Environment settings given to one test: the variables are set (or unset, for a null value) in
// this process, so the daemons it starts inherit them, and the settings record is read again; when
// the holder goes each is put back as it was and the record read again. Made before any thread
// that reads the settings starts and gone after it ended (a fixture holds it in a std::optional
// member when its threads end in TearDown). Single-threaded use.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct TestEnv {
    explicit TestEnv(std::initializer_list<std::pair<const char *, const char *>> vars);
    TestEnv(const char *name, const char *value) : TestEnv({{name, value}}) {}
    ~TestEnv();
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

private:
    struct Old {
        std::string name, value;
        bool was_set;
    };
    std::vector<Old> olds_;
};
