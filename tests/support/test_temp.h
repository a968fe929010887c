// Temporary folders and whole files for tests and benchmarks: a fresh folder under the temporary
// root (TMPDIR when it names an absolute folder, else /tmp) that is removed with everything in it
// when its owner goes (or when the test program ends), and whole-file reads and writes.
// Single-threaded use.
#pragma once

#include <string>

// TMPDIR when it is an absolute path, else "/tmp"; without a trailing slash.
std::string test_temp_root();

struct TestTempDir {
    std::string path;  // empty when the folder could not be made

    // A new folder <temporary root>/<prefix>-XXXXXX.
    explicit TestTempDir(const char *prefix = "zevra-test");
    // Removes the folder and everything in it.
    ~TestTempDir();
    TestTempDir(const TestTempDir &) = delete;
    TestTempDir &operator=(const TestTempDir &) = delete;
};

// A new folder <temporary root>/<prefix>-XXXXXX that stays until the test program ends; the
// temporary root itself when none could be made.
std::string test_temp_dir_until_exit(const char *prefix);

// The whole file; empty when it cannot be read.
std::string test_read_file(const std::string &path);
// Writes (replaces) the whole file; false when it cannot be written.
bool test_write_file(const std::string &path, const std::string &data);
